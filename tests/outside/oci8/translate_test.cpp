// The translator's rules as tables of Oracle text and the PostgreSQL text it must become.
#include "outside/oci8/translate.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "outside/oci8/lexer.h"

namespace vek::oci8 {
namespace {

// Tables "t" and "u" carry the hidden rowid column, "plain" does not.
class FakeCatalog : public Catalog {
 public:
  // The key is the name as the statement gives it, so "t" and "vek.t" both resolve to the full
  // name "vek.t", the form that ExpansionRecordsTheTablesItRead expects in depends. The column
  // list is what a star expands to. The flag decides whether it must: SELECT * FROM plain stays as
  // it is, but plain's star is spelled out too once it stands beside t.
  std::optional<TableColumns> columns(const std::string& name) override {
    ++lookups;
    static const std::map<std::string, TableColumns> kTables = {
        {"t", {"vek.t", {"a", "b"}, true}},
        {"u", {"vek.u", {"a", "c"}, true}},
        {"vek.t", {"vek.t", {"a", "b"}, true}},
        {"plain", {"vek.plain", {"x"}, false}},
    };
    auto it = kTables.find(name);
    // Tables such as x, y and versions are unknown here on purpose of no entry, so cases that use
    // them show rules that work without any column list.
    if (it == kTables.end()) return std::nullopt;
    return it->second;
  }
  // s has an index on (gx, gy, ...) with an integer gx.
  std::vector<IndexLead> leading_index_columns(const std::string& name) override {
    // One index lead names the leading column, the column after it and the type its generated
    // values are cast to. IndexRangesAlsoGiveTheirValues uses the bare and the schema-qualified
    // spelling, so both must answer.
    if (name == "s" || name == "gis.s") return {{"gx", "gy", "numeric(38,0)"}};
    // Table t ends up here: it has no such index, so the same range on gx and gy must come through
    // unchanged.
    return {};
  }
  // d declares its key columns NOT NULL, note does not.
  std::set<std::string> not_null_columns(const std::string& name) override {
    // The column n of d is left out of the set, which is why NOT IN (SELECT n FROM d) has to stay
    // as written while k and s may be rewritten.
    if (name == "d" || name == "gis.d") return {"k", "s"};
    return {};
  }
  int lookups = 0;
};

// One rule by example. The right-hand text holds all resulting statements in the order they run,
// joined by " ; ".
struct Case {
  const char* oracle;
  const char* postgres;
};

// Runs each case against a fresh catalog and compares the whole text exactly, spacing included. A
// change in how tokens are joined therefore shows up here even when the SQL means the same, as
// with "- 1" or "sdo_box (w)" in the tables below. A failed case does not stop the ones after it.
void check(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // All cases fail on the same EXPECT line, so the trace is what tells which Oracle text was at
    // fault.
    SCOPED_TRACE(cases[i].oracle);
    FakeCatalog cat;
    Translation t = translate(cases[i].oracle, &cat);
    std::string all;
    // The separator goes in only once something has been collected. CREATE TABLE y, for example,
    // gives the table, then " ; ", then the add_rowid call, so the order of statements is checked
    // along with their text.
    for (const std::string& s : t.statements) all += (all.empty() ? "" : " ; ") + s;
    EXPECT_EQ(all, cases[i].postgres);
  }
}

TEST(Translate, QueryRules) {
  // ROWNUM limits are turned into row counts: < 2 lets only row 1 through and gives LIMIT 1, while
  // < 2.5 lets 1 and 2 through and gives LIMIT 2. A bound too large for a 64-bit count is capped
  // at 9000000000000000000. With ORDER BY the limit moves into a subquery, because Oracle numbers
  // rows before it sorts them; a LIMIT after the sort would pick other rows. The subquery takes
  // the table's name, so outer references still resolve.
  static const Case kCases[] = {
      {"SELECT a FROM x WHERE b = ''", "SELECT a FROM x WHERE b = NULL"},
      {"SELECT * FROM t", "SELECT t.a, t.b FROM t"},
      {"SELECT * FROM plain", "SELECT * FROM plain"},
      {"SELECT * FROM t x, plain p WHERE x.a = p.x", "SELECT x.a, x.b, p.x FROM t x, plain p WHERE x.a = p.x"},
      {"SELECT x.*, 1 FROM t x", "SELECT x.a, x.b, 1 FROM t x"},
      {"SELECT ROWID, a FROM t WHERE ROWID = :r", "SELECT ROWID, a FROM t WHERE ROWID = $1"},
      {"SELECT a FROM x MINUS SELECT a FROM y", "SELECT a FROM x EXCEPT SELECT a FROM y"},
      {"SELECT UNIQUE owner FROM x", "SELECT DISTINCT owner FROM x"},
      {"SELECT /*+ INDEX(x i) */ a FROM x", "SELECT a FROM x"},
      {"SELECT a FROM x WHERE ROWNUM <= 10", "SELECT a FROM x LIMIT 10"},
      // limits as written: fractions, and numbers beyond any count
      {"SELECT a FROM x WHERE ROWNUM < 2.5", "SELECT a FROM x LIMIT 2"},
      {"SELECT a FROM x WHERE ROWNUM <= 99999999999999999999999",
       "SELECT a FROM x LIMIT 9000000000000000000"},
      {"SELECT a FROM x WHERE b = 1 AND ROWNUM < 2 ORDER BY a",
       "SELECT a FROM (SELECT * FROM x WHERE b = 1 LIMIT 1) x ORDER BY a"},
      {"SELECT ROWNUM, a FROM x", "SELECT CAST(row_number() OVER () AS numeric), a FROM x"},
      {"SELECT s.NEXTVAL FROM DUAL", "SELECT nextval('s') FROM DUAL"},
      {"SELECT vek.s.CURRVAL FROM DUAL", "SELECT currval('vek.s') FROM DUAL"},
      {"SELECT SYSDATE, USER FROM DUAL",
       "SELECT CAST(statement_timestamp() AS timestamp(0)), CAST(upper(current_user) AS "
       "varchar(30)) FROM DUAL"},
      {"SELECT a FROM (SELECT a FROM x)", "SELECT a FROM (SELECT a FROM x) vek_sq1"},
      {"SELECT a FROM x WHERE (a, b) IN ((1, 2), (3, 4))",
       "SELECT a FROM x WHERE (a, b) IN ((1, 2), (3, 4))"},
      {"SELECT a FROM x WHERE b = 1 FOR UPDATE OF x.a NOWAIT",
       "SELECT a FROM x WHERE b = 1 FOR UPDATE OF x NOWAIT"},
      {"SELECT a FROM x FOR UPDATE ORDER BY a", "SELECT a FROM x ORDER BY a FOR UPDATE"},
      {"SELECT column_value FROM TABLE(:ids)", "SELECT column_value FROM unnest($1) vek_sq1"},
      {"SELECT v.constraint FROM x v", "SELECT v.\"constraint\" FROM x v"},
      {"SELECT a FROM versions outer WHERE outer.a = 1",
       "SELECT a FROM versions \"outer\" WHERE \"outer\".a = 1"},
      {"UPDATE versions outer SET p = (SELECT inner.v FROM versions inner WHERE outer.n = "
       "inner.n)",
       "UPDATE versions \"outer\" SET p = (SELECT \"inner\".v FROM versions \"inner\" WHERE "
       "\"outer\".n = \"inner\".n)"},
      {"SELECT \"NAME\", \"Mixed\" FROM \"T2\"", "SELECT \"name\", \"Mixed\" FROM \"t2\""},
      {"SELECT HEXTORAW('0A'), EMPTY_BLOB() FROM DUAL",
       "SELECT pg_catalog.decode('0A', 'hex'), CAST('' AS vek_oci8.blob) FROM DUAL"},
      {"SELECT CAST(a AS NUMBER(10)) FROM x", "SELECT CAST(a AS numeric(10)) FROM x"},
      {"SELECT a FROM x WHERE vek.Version_Util.in_lineage (x.s) > 0 AND f(a) = s.g(b)",
       "SELECT a FROM x WHERE vek.version_util__in_lineage(x.s) > 0 AND f(a) = s.g(b)"},
  };
  // The array decays to a pointer in the call, so its length is passed along; std::size takes it
  // from the table, and a new case needs no other change.
  check(kCases, std::size(kCases));
}

// A closed range on an index's leading integer column beside a condition on its second
// column also gets the range's values; other ranges stay as they are.
// Oracle Spatial: the window filter keeps the index's box expression and asks, once per
// execution, for the spatial index of the FROM item the column belongs to; the index type's
// DDL and the package functions go to the stand-in's routines.
TEST(Translate, OracleSpatial) {
  // The table goes into the regclass literal as written, since regclass folds unquoted names
  // itself and needs the quotes of "Mixed". The column is compared as plain text, so it must be
  // folded first: SHAPE becomes 'shape', while "Geo" keeps its case. The whole replacement sits in
  // parentheses, so its inner OR cannot mix with conditions beside it, such as AND a = 1.
  // ANYINTERACT adds an exact st_intersects test to the box test, because overlapping boxes do not
  // prove that the shapes meet.
  static const Case kCases[] = {
      {"SELECT F_.fid FROM vek.f7 F_ WHERE mdsys.sdo_filter(F_.points, w,'querytype=window') = 'TRUE'",
       "SELECT F_.fid FROM vek.f7 F_ WHERE (vek_oci8.sdo_box (F_.points) OPERATOR(vek_gis.&&) "
       "vek_oci8.sdo_box (w) AND (EXISTS (SELECT 1 FROM vek_oci8.sdo_indexed_columns WHERE table_oid = 'vek.f7'::regclass AND column_name = 'points') OR vek_oci8.sdo_no_index()))"},
      {"SELECT 1 FROM GIS.ROADS WHERE MDSYS.SDO_FILTER(GIS.ROADS.SHAPE, w, 'querytype=window') = 'TRUE' AND a = 1",
       "SELECT 1 FROM GIS.ROADS WHERE (vek_oci8.sdo_box (GIS.ROADS.SHAPE) OPERATOR(vek_gis.&&) "
       "vek_oci8.sdo_box (w) AND (EXISTS (SELECT 1 FROM vek_oci8.sdo_indexed_columns WHERE table_oid = 'GIS.ROADS'::regclass AND column_name = 'shape') OR vek_oci8.sdo_no_index())) AND a = 1"},
      {"SELECT 1 FROM \"Mixed\" WHERE (sdo_filter(\"Geo\", w, 'querytype=window') = 'TRUE')",
       "SELECT 1 FROM \"Mixed\" WHERE ((vek_oci8.sdo_box (\"Geo\") OPERATOR(vek_gis.&&) "
       "vek_oci8.sdo_box (w) AND (EXISTS (SELECT 1 FROM vek_oci8.sdo_indexed_columns WHERE table_oid = "
       "'\"Mixed\"'::regclass AND column_name = 'Geo') OR vek_oci8.sdo_no_index())))"},
      // a view or subquery has no index to ask for
      {"SELECT 1 FROM (SELECT g FROM t) b WHERE mdsys.sdo_filter(b.g, w, 'querytype=window') = 'TRUE'",
       "SELECT 1 FROM (SELECT g FROM t) b WHERE (vek_oci8.sdo_box (b.g) OPERATOR(vek_gis.&&) "
       "vek_oci8.sdo_box (w))"},
      {"SELECT 1 FROM t WHERE sdo_relate(g, w, 'mask=ANYINTERACT querytype=window') = 'TRUE'",
       "SELECT 1 FROM t WHERE (vek_oci8.sdo_box (g) OPERATOR(vek_gis.&&) vek_oci8.sdo_box (w) AND "
       "vek_gis.st_intersects(vek_oci8.sdo_geom (g), vek_oci8.sdo_geom (w) ) AND "
       "(EXISTS (SELECT 1 FROM vek_oci8.sdo_indexed_columns WHERE table_oid = 't'::regclass AND column_name = 'g') OR vek_oci8.sdo_no_index()))"},
      {"SELECT MDSYS.SDO_TUNE.extent_of('GIS.ROADS','SHAPE') FROM DUAL",
       "SELECT mdsys.sdo_tune__extent_of ('GIS.ROADS', 'SHAPE') FROM DUAL"},
      {"CREATE INDEX GIS.A12_IX1 ON GIS.ROADS(SHAPE) INDEXTYPE IS MDSYS.SPATIAL_INDEX "
       "PARAMETERS('SDO_LEVEL = 6,SDO_MAXLEVEL = 30')",
       "SELECT vek_oci8.sdo_create_index('GIS.ROADS', 'a12_ix1', 'shape', 'SDO_LEVEL = 6,SDO_MAXLEVEL = 30')"},
      {"CREATE INDEX A1 ON t(\"Geo\") INDEXTYPE IS MDSYS.SPATIAL_INDEX",
       "SELECT vek_oci8.sdo_create_index('t', 'a1', 'Geo', NULL)"},
      {"ALTER INDEX A12_IX1 REBUILD PARAMETERS ('SDO_LEVEL = 8')",
       "SELECT vek_oci8.sdo_rebuild_index('A12_IX1', 'SDO_LEVEL = 8')"},
  };
  check(kCases, std::size(kCases));
}

TEST(Translate, IndexRangesAlsoGiveTheirValues) {
  // With gx between 3 and 9 the series yields 3, 4, 5, 6, 7, 8, 9. CEIL and FLOOR pull fractional
  // bounds inwards, so 2.5 to 4.5 would give 3 and 4; nothing is lost, because gx holds integers
  // only. The original range stays in place and the list is added to it. With single values for
  // gx, a condition on gy can narrow the index search as well. The unchanged cases lack an upper
  // bound on gx, a condition on the index's second column, or the index itself.
  static const Case kCases[] = {
      {"SELECT p.id FROM gis.s p WHERE p.gx >= :1 AND p.gx <= :2 AND p.gy >= :3 AND p.gy <= :4",
       "SELECT p.id FROM gis.s p WHERE p.gx >= $1 AND p.gx <= $2 AND p.gy >= $3 AND p.gy <= $4 "
       "AND p.gx = ANY (ARRAY (SELECT CAST (generate_series (CEIL (CAST ( $1 AS NUMERIC)), FLOOR "
       "(CAST ( $2 AS NUMERIC))) AS numeric(38,0))))"},
      {"SELECT id FROM s WHERE gx >= 3 AND gx <= 9 AND gy = 4",
       "SELECT id FROM s WHERE gx >= 3 AND gx <= 9 AND gy = 4 AND gx = ANY (ARRAY (SELECT CAST "
       "(generate_series (CEIL (CAST ( 3 AS NUMERIC)), FLOOR (CAST ( 9 AS NUMERIC))) AS "
       "numeric(38,0))))"},
      {"SELECT id FROM s WHERE gx >= 3 AND gy <= 9 AND gy >= 4",
       "SELECT id FROM s WHERE gx >= 3 AND gy <= 9 AND gy >= 4"},
      {"SELECT id FROM s WHERE gx >= 3 AND gx <= 9 AND emaxx >= 4",
       "SELECT id FROM s WHERE gx >= 3 AND gx <= 9 AND emaxx >= 4"},
      {"SELECT id FROM t WHERE gx >= 3 AND gx <= 9 AND gy >= 4",
       "SELECT id FROM t WHERE gx >= 3 AND gx <= 9 AND gy >= 4"},
  };
  check(kCases, std::size(kCases));
}

// NOT IN over NOT NULL columns of one table becomes the anti-join plus NOT IN itself for a
// null outer value; anything the rewrite could change the meaning of stays as written.
TEST(Translate, NotInOverNotNullColumnsIsAnAntiJoin) {
  // NOT IN is never true once the subquery yields a null, whereas NOT EXISTS just ignores that
  // row, so the selected columns must be NOT NULL. The second branch keeps NOT IN for a null outer
  // value, which passes only when the subquery is empty. The outer value needs a qualifier because
  // a bare id moved inside could be taken for a column of d; d.id would likewise bind to the inner
  // d. The subquery's own condition is put in parentheses, as in (s = 0), so that the added AND
  // applies to all of it.
  static const Case kCases[] = {
      {"SELECT b.id FROM x b WHERE b.id NOT IN (SELECT /*+ HASH_AJ */ k FROM gis.d WHERE s = 0)",
       "SELECT b.id FROM x b WHERE ((b.id IS DISTINCT FROM NULL AND NOT EXISTS (SELECT 1 FROM "
       "gis.d WHERE (s = 0) AND k = b.id)) OR ((b.id IS NOT DISTINCT FROM NULL) AND b.id NOT IN "
       "(SELECT k FROM gis.d WHERE s = 0)))"},
      {"SELECT a.id FROM y a WHERE (a.id, a.st) NOT IN (SELECT k, s FROM d dd) AND a.z = 1",
       "SELECT a.id FROM y a WHERE ((a.id IS DISTINCT FROM NULL AND a.st IS DISTINCT FROM NULL "
       "AND NOT EXISTS (SELECT 1 FROM d dd WHERE k = a.id AND s = a.st)) OR ((a.id IS NOT "
       "DISTINCT FROM NULL OR a.st IS NOT DISTINCT FROM NULL) AND (a.id, a.st) NOT IN (SELECT "
       "k, s FROM d dd))) AND a.z = 1"},
      // a nullable column, an unqualified or computed outer value, a qualifier the subquery
      // reuses, more than one table, a grouped subquery: as written
      {"SELECT b.id FROM x b WHERE b.id NOT IN (SELECT n FROM d)",
       "SELECT b.id FROM x b WHERE b.id NOT IN (SELECT n FROM d)"},
      {"SELECT id FROM x WHERE id NOT IN (SELECT k FROM d)",
       "SELECT id FROM x WHERE id NOT IN (SELECT k FROM d)"},
      {"SELECT b.id FROM x b WHERE 1 + b.id NOT IN (SELECT k FROM d)",
       "SELECT b.id FROM x b WHERE 1 + b.id NOT IN (SELECT k FROM d)"},
      {"SELECT d.id FROM x d WHERE d.id NOT IN (SELECT k FROM d)",
       "SELECT d.id FROM x d WHERE d.id NOT IN (SELECT k FROM d)"},
      {"SELECT b.id FROM x b WHERE b.id NOT IN (SELECT k FROM d, e)",
       "SELECT b.id FROM x b WHERE b.id NOT IN (SELECT k FROM d, e)"},
      {"SELECT b.id FROM x b WHERE b.id NOT IN (SELECT k FROM d GROUP BY k)",
       "SELECT b.id FROM x b WHERE b.id NOT IN (SELECT k FROM d GROUP BY k)"},
      {"SELECT b.id FROM x b WHERE b.id NOT IN (1, 2)",
       "SELECT b.id FROM x b WHERE b.id NOT IN (1, 2)"},
  };
  check(kCases, std::size(kCases));
}

TEST(Translate, OuterJoins) {
  // A condition like b.kind = 5 has to go to ON: left in WHERE it would drop the rows of a that
  // found no partner, as b.kind is null there. Plain commas become CROSS JOIN, because JOIN binds
  // tighter than a comma and the ON of c could not see a otherwise. In the last case b exists only
  // in t, so the FROM order u, p, t turns into p, t, u.
  static const Case kCases[] = {
      // the marked side's conditions, constants included, move to ON
      {"SELECT a.x, b.y FROM a, b WHERE a.id = b.id(+) AND b.kind(+) = 5 AND a.z = 1",
       "SELECT a.x, b.y FROM a LEFT JOIN b ON a.id = b.id AND b.kind = 5 WHERE a.z = 1"},
      {"SELECT s.n FROM states s, lineages l, versions v WHERE s.id = l.id(+) AND "
       "l.vid = v.vid(+)",
       "SELECT s.n FROM states s LEFT JOIN lineages l ON s.id = l.id LEFT JOIN versions v ON "
       "l.vid = v.vid"},
      {"SELECT 1 FROM a, b, c WHERE a.k = c.k(+) AND a.j = b.j",
       "SELECT 1 FROM a CROSS JOIN b LEFT JOIN c ON a.k = c.k WHERE a.j = b.j"},
      // a marked column without qualifier belongs to the one FROM table that has it
      {"SELECT t.b, u.c FROM t, u WHERE t.a = u.a(+) AND c(+) = 5",
       "SELECT t.b, u.c FROM t LEFT JOIN u ON t.a = u.a AND c = 5"},
      {"SELECT b FROM t, u WHERE b = c(+)", "SELECT b FROM t LEFT JOIN u ON b = c"},
      // bare columns order the joins too: u's condition needs t, which is joined first
      {"SELECT 1 FROM u, plain p, t WHERE b = u.c(+) AND p.x = t.b(+)",
       "SELECT 1 FROM plain p LEFT JOIN t ON p.x = t.b LEFT JOIN u ON b = u.c"},
  };
  check(kCases, std::size(kCases));
}

// Outer joins Oracle refuses before it runs anything, with its own numbers.
TEST(Translate, OuterJoinsOracleRefuses) {
  // A zero means translate reports no error of its own. A marked column inside OR, or tested
  // against a list of several values, gives 1719; OR and IN over unmarked columns are fine even
  // when the query has an outer join elsewhere. A bare marked column found in two FROM tables
  // gives 918.
  static const struct {
    const char* oracle;
    int ora;
  } kCases[] = {
      {"SELECT 1 FROM t, u WHERE t.a = u.a(+) OR t.b = 1", 1719},
      {"SELECT 1 FROM t, u WHERE t.b = 1 AND (t.a = u.a(+) OR u.c(+) = 2)", 1719},
      {"SELECT 1 FROM t, u WHERE t.a = u.a AND u.c(+) IN (1, 2)", 1719},
      {"SELECT 1 FROM t, u WHERE t.b = u.c(+) AND a(+) = 1", 918},  // a: in t and in u
      {"SELECT 1 FROM t, u WHERE t.a = u.a(+) AND t.b IN (1, 2)", 0},
      {"SELECT 1 FROM t, u WHERE t.a = u.a(+) AND (t.b = 1 OR t.b = 2)", 0},
      {"SELECT 1 FROM t, (SELECT 1 AS k FROM DUAL) s WHERE t.a = k(+)", 0},  // left to the server
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.oracle);
    FakeCatalog cat;
    // Only the error number is compared here; the translated text of the accepted cases is not
    // looked at.
    EXPECT_EQ(translate(c.oracle, &cat).ora, c.ora);
  }
}

// Conditions that are values, which Oracle reports as an invalid relational operator.
TEST(Translate, ConditionsWithoutRelationalOperator) {
  // The flag is true if some condition, at any depth, ends up as a value without a comparison:
  // operands of AND, OR and NOT, conditions in parentheses, subqueries and HAVING all count. Texts
  // that are broken in another way must give false, or they would be reported under the wrong
  // error. The last case shows that text with $1 and JOIN ... ON is accepted as input too.
  static const struct {
    const char* sql;
    bool bare;
  } kCases[] = {
      {"SELECT a FROM t WHERE a", true},
      {"SELECT a FROM t WHERE a b", true},
      {"SELECT a FROM t WHERE a = 1 AND b", true},
      {"SELECT a FROM t WHERE NOT a", true},
      {"SELECT a FROM t WHERE (a)", true},
      {"DELETE FROM t WHERE a > 1 OR c", true},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b + 1)", true},
      {"SELECT a, count(*) FROM t GROUP BY a HAVING count(*)", true},
      {"SELECT a FROM t WHERE a = 1 b = 2", false},  // a stray word after a comparison
      {"SELECT a FROM t WHERE a = 1 AND", false},    // a missing operand
      {"SELECT a FROM t WHERE a BETWEEN 1 AND 2 AND NOT EXISTS (SELECT 1 FROM u)", false},
      {"SELECT a FROM t WHERE (a, b) IN ((1, 2)) AND (b IS NOT NULL OR c LIKE 'x%')", false},
      {"SELECT a FROM t LEFT JOIN u ON t.a = u.a WHERE t.b <> $1 ORDER BY a", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(bare_condition(c.sql), c.bare);
  }
}

TEST(Translate, DmlRules) {
  // Without a column list, an INSERT into t gets one, so the values go to the declared columns and
  // not to the hidden rowid; plain has none and stays as written. PostgreSQL has no LIMIT on
  // UPDATE or DELETE, so the rows are picked by ctid in a subquery. ROWNUM = 1 gives LIMIT 1, but
  // = with a larger number gives LIMIT 0: the first row is always number 1, fails the test, and no
  // row ever gets further. For SET seq = ROWNUM the WHERE moves inside, so only matching rows are
  // numbered.
  static const Case kCases[] = {
      {"INSERT INTO t VALUES (:a, :b)", "INSERT INTO t(a, b) VALUES ($1, $2)"},
      {"INSERT INTO plain VALUES (1)", "INSERT INTO plain VALUES (1)"},
      {"INSERT INTO t SELECT * FROM u", "INSERT INTO t(a, b) SELECT u.a, u.c FROM u"},
      {"INSERT INTO t (a, b) VALUES (:x, :x) RETURNING ROWID INTO :rid",
       "INSERT INTO t(a, b) VALUES ($1, $1) RETURNING ROWID"},
      {"UPDATE t SET a = :v WHERE b = :w AND c = :v", "UPDATE t SET a = $1 WHERE b = $2 AND c = $1"},
      {"UPDATE t SET seq = ROWNUM WHERE a = 1",
       "UPDATE t SET seq = vek_rn.vek_n FROM (SELECT ctid AS vek_ctid, row_number() OVER () AS "
       "vek_n FROM t WHERE a = 1) vek_rn WHERE t.ctid = vek_rn.vek_ctid"},
      {"DELETE FROM t WHERE a = 1 AND ROWNUM <= 100",
       "DELETE FROM t WHERE t.ctid IN (SELECT ctid AS vek_ctid FROM t WHERE a = 1 LIMIT 100)"},
      {"DELETE FROM t WHERE a > 3 AND ROWNUM = 222222222222222222222222222",
       "DELETE FROM t WHERE t.ctid IN (SELECT ctid AS vek_ctid FROM t WHERE a > 3 LIMIT 0)"},
      {"UPDATE t x SET a = 2 WHERE ROWNUM = 1",
       "UPDATE t x SET a = 2 WHERE x.ctid IN (SELECT ctid AS vek_ctid FROM t x LIMIT 1)"},
      // an alias of the target gets AS; listed columns lose the alias or the table's name
      {"INSERT INTO t a (a.a, t.b) VALUES (:x, :y)", "INSERT INTO t AS a(a, b) VALUES ($1, $2)"},
      {"INSERT INTO vek.t a SELECT a, c FROM u", "INSERT INTO vek.t AS a(a, b) SELECT a, c FROM u"},
      {"INSERT INTO plain p (x) SELECT 1 FROM DUAL", "INSERT INTO plain AS p(x) SELECT 1 FROM DUAL"},
      {"INSERT INTO x (id, s) VALUES (s.NEXTVAL, '')",
       "INSERT INTO x(id, s) VALUES (nextval('s'), NULL)"},
      // assigned columns lose the table's name or alias; the values keep theirs
      {"UPDATE vek.x a SET a.k = -1, vek.x.v = a.v || 'z' WHERE a.rowid > (SELECT MIN(b.rowid) "
       "FROM x b WHERE b.k = a.k)",
       "UPDATE vek.x a SET k = - 1, v = a.v || 'z' WHERE a.rowid > (SELECT MIN(b.rowid) FROM x b "
       "WHERE b.k = a.k)"},
      {"UPDATE x a SET (a.k, a.v) = (SELECT k, v FROM y WHERE y.k = a.k)",
       "UPDATE x a SET (k, v) = (SELECT k, v FROM y WHERE y.k = a.k)"},
  };
  check(kCases, std::size(kCases));
}

TEST(Translate, DdlRules) {
  // Each new table gets the rowid column after its own columns, followed by a call to add_rowid.
  // DATE becomes timestamp(0) because an Oracle DATE carries the time to the second. An index
  // loses its schema, since PostgreSQL puts it in the schema of its table and refuses a qualified
  // name. Checks such as check_index_columns, check_foreign_key and check_grant come before the
  // statement they guard. The grant option is dropped for PUBLIC, which PostgreSQL does not allow
  // to hold one. A view's star is written out, which keeps rowid out of the view.
  static const Case kCases[] = {
      {"CREATE TABLE x (id INTEGER NOT NULL, n NUMBER(10,2), f FLOAT(22), s VARCHAR2(80), "
       "c CHAR(1), d DATE, l LONG RAW, b BLOB, k CLOB, r ROWID, g NUMBER) PCTFREE 10 "
       "INITRANS 4 STORAGE (INITIAL 64K NEXT 64K) TABLESPACE users NOLOGGING",
       "CREATE TABLE x(id numeric(38) NOT NULL, n numeric(10, 2), f vek_oci8.float_22, s "
       "varchar(80), c char(1), d timestamp(0), l vek_oci8.long_raw, b vek_oci8.blob, k "
       "vek_oci8.clob, r vek_oci8.ora_rowid, g numeric, rowid vek_oci8.ora_rowid NOT NULL "
       "DEFAULT vek_oci8.new_rowid()) ; SELECT vek_oci8.add_rowid('x')"},
      {"CREATE TABLE y (a NUMBER(38), CONSTRAINT y_pk PRIMARY KEY (a) USING INDEX TABLESPACE "
       "idx STORAGE (INITIAL 1M) PCTFREE 0)",
       "CREATE TABLE y(a numeric(38), CONSTRAINT y_pk PRIMARY KEY(a), rowid vek_oci8.ora_rowid "
       "NOT NULL DEFAULT vek_oci8.new_rowid()) ; SELECT vek_oci8.add_rowid('y')"},
      {"CREATE TABLE e (row_id ROWID, constraint VARCHAR2(30))",
       "CREATE TABLE e(row_id vek_oci8.ora_rowid, \"constraint\" varchar(30), rowid "
       "vek_oci8.ora_rowid NOT NULL DEFAULT vek_oci8.new_rowid()) ; SELECT "
       "vek_oci8.add_rowid('e')"},
      {"CREATE UNIQUE INDEX vek.x_ix ON vek.x (a, b DESC) PCTFREE 0 STORAGE (INITIAL 1M) "
       "TABLESPACE idx NOLOGGING",
       "SELECT vek_oci8.check_index_columns('vek.x', 'x_ix', ARRAY['a','b']::text[]) ; "
       "CREATE UNIQUE INDEX x_ix ON vek.x(a, b DESC)"},
      {"CREATE SEQUENCE s START WITH 1 INCREMENT BY 1 NOCACHE ORDER NOCYCLE NOMAXVALUE",
       "CREATE SEQUENCE s START WITH 1 INCREMENT BY 1 NO CYCLE NO MAXVALUE"},
      {"ALTER TABLE x ADD (a NUMBER(5), b VARCHAR2(10) NOT NULL)",
       "ALTER TABLE x ADD COLUMN a numeric(5), ADD COLUMN b varchar(10) NOT NULL"},
      {"ALTER TABLE x MODIFY (a NUMBER(10) NOT NULL, b NULL)",
       "ALTER TABLE x ALTER COLUMN a TYPE numeric(10), ALTER COLUMN a SET NOT NULL, ALTER COLUMN "
       "b DROP NOT NULL"},
      {"ALTER TABLE x DROP PRIMARY KEY CASCADE", "SELECT vek_oci8.drop_primary_key('x', true)"},
      {"ALTER TABLE x DISABLE CONSTRAINT x_pk", "SELECT vek_oci8.disable_constraint('x', 'x_pk', false)"},
      {"ALTER TABLE o.f1 DISABLE PRIMARY KEY CASCADE",
       "SELECT vek_oci8.disable_constraint('o.f1', NULL, true)"},
      {"ALTER TABLE x ENABLE CONSTRAINT A1_FK1 EXCEPTIONS INTO o.VEK_EXCEPTIONS",
       "SELECT vek_oci8.enable_constraint('x', 'a1_fk1', 'o.VEK_EXCEPTIONS')"},
      {"ALTER TABLE o.F1 ADD CONSTRAINT F1_PK PRIMARY KEY (FID) USING INDEX PCTFREE 0 "
       "EXCEPTIONS INTO o.VEK_EXCEPTIONS",
       "SELECT vek_oci8.add_constraint('o.F1', 'f1_pk', 'PRIMARY KEY(FID)', 'o.VEK_EXCEPTIONS')"},
      {"ALTER TABLE b ADD CONSTRAINT A1_FK1 FOREIGN KEY (shape) REFERENCES o.F1",
       "SELECT vek_oci8.check_foreign_key('b', 'FOREIGN KEY(shape) REFERENCES o.F1') ; "
       "SELECT vek_oci8.add_constraint('b', 'a1_fk1', 'FOREIGN KEY(shape) REFERENCES o.F1', NULL)"},
      {"RENAME a TO b", "ALTER TABLE a RENAME TO b"},
      {"TRUNCATE TABLE x DROP STORAGE", "TRUNCATE TABLE x"},
      {"ANALYZE TABLE x COMPUTE STATISTICS", "ANALYZE x ; SELECT pg_stat_force_next_flush()"},
      {"ANALYZE TABLE x DELETE STATISTICS", "ANALYZE x ; SELECT pg_stat_force_next_flush()"},
      {"GRANT SELECT, INSERT ON x TO PUBLIC WITH GRANT OPTION",
       "SELECT vek_oci8.check_grant(true, 'x', 'SELECT, INSERT', 'PUBLIC') ; "
       "GRANT SELECT, INSERT ON x TO PUBLIC ; "
       "SELECT vek_oci8.grant_sequence_use(true, 'x', 'SELECT, INSERT', 'PUBLIC') ; "
       "SELECT vek_oci8.grant_schema_usage('PUBLIC')"},
      {"GRANT SELECT ON vek.x TO gis WITH GRANT OPTION",
       "SELECT vek_oci8.check_grant(true, 'vek.x', 'SELECT', 'gis') ; "
       "GRANT SELECT ON vek.x TO gis WITH GRANT OPTION ; "
       "SELECT vek_oci8.grant_sequence_use(true, 'vek.x', 'SELECT', 'gis')"},
      {"GRANT SELECT ANY TABLE TO gis", "GRANT pg_read_all_data TO gis"},
      {"GRANT CREATE SESSION, CREATE TABLE TO gis", ""},
      {"DROP TABLE x CASCADE CONSTRAINTS", "DROP TABLE x CASCADE"},
      {"CREATE OR REPLACE VIEW v AS SELECT * FROM t",
       "SELECT vek_oci8.replace_view('v', 'SELECT t.a, t.b FROM t')"},
      {"CREATE VIEW v (x, y) AS SELECT a, 'it''s' FROM u WITH READ ONLY",
       "CREATE VIEW v(x, y) AS SELECT a, 'it''s' FROM u"},
  };
  check(kCases, std::size(kCases));
}

TEST(Translate, BindsAndKinds) {
  FakeCatalog cat;
  // :B and :b are one bind, as names are compared in upper case, so the three placeholders need
  // two parameters: "B" as $1 and "1" as $2. The :1 is a name here, not a position.
  Translation t = translate("SELECT a FROM x WHERE b = :B AND c = :1 AND d = :b", &cat);
  EXPECT_EQ(t.kind, StmtKind::kSelect);
  EXPECT_EQ(t.oci_type, 1);
  EXPECT_EQ(t.params, (std::vector<std::string>{"B", "1"}));
  // bind by position counts placeholders of the text: the third is the first again
  EXPECT_EQ(t.occurrences, (std::vector<int>{0, 1, 0}));

  // The value in RETURNING ... INTO comes back from the server, so :rid must not be counted among
  // the values sent.
  t = translate("INSERT INTO t (a) VALUES (:a) RETURNING ROWID INTO :rid", &cat);
  EXPECT_EQ(t.returning, std::vector<std::string>{"RID"});
  // The -1 keeps the place of :rid in the text's count of placeholders without pointing to a
  // parameter.
  EXPECT_EQ(t.occurrences, (std::vector<int>{0, -1}));

  struct KindCase {
    const char* sql;
    StmtKind kind;
    int oci_type;
  };
  // Kind and oci_type are separate answers. The PL/SQL kind spans several types, which follow the
  // leading word: BEGIN 8, DECLARE 9, CREATE 5, DROP 6, ALTER 7. CREATE TABLE shares the 5 with
  // CREATE PACKAGE BODY and differs only in kind. Transaction control and LOCK have type 0, so
  // they can be told apart by kind alone.
  static const KindCase kKinds[] = {
      {"BEGIN vek.vek_util.x(:a); END;", StmtKind::kPlsql, 8},
      {"DECLARE n NUMBER; BEGIN NULL; END;", StmtKind::kPlsql, 9},
      {"CREATE OR REPLACE PACKAGE BODY p AS END;", StmtKind::kPlsql, 5},
      {"CREATE OR REPLACE TRIGGER tr BEFORE INSERT ON x BEGIN NULL; END;", StmtKind::kPlsql, 5},
      {"DROP PACKAGE p", StmtKind::kPlsql, 6},
      {"ALTER TRIGGER tr DISABLE", StmtKind::kPlsql, 7},
      {"UPDATE x SET a = 1", StmtKind::kUpdate, 2},
      {"DELETE FROM x", StmtKind::kDelete, 3},
      {"CREATE TABLE q (a NUMBER)", StmtKind::kDdl, 5},
      {"COMMIT", StmtKind::kCommit, 0},
      {"ROLLBACK TO SAVEPOINT sp1", StmtKind::kRollbackTo, 0},
      {"SAVEPOINT sp1", StmtKind::kSavepoint, 0},
      {"SET TRANSACTION USE ROLLBACK SEGMENT rbs1", StmtKind::kSetTransaction, 0},
      {"LOCK TABLE version IN EXCLUSIVE MODE NOWAIT", StmtKind::kLock, 0},
  };
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.sql);
    Translation r = translate(k.sql, &cat);
    EXPECT_EQ(r.kind, k.kind);
    EXPECT_EQ(r.oci_type, k.oci_type);
  }
  EXPECT_EQ(translate("SET TRANSACTION USE ROLLBACK SEGMENT rbs1", &cat).use_rollback_segment,
            "rbs1");
  // The word SAVEPOINT is optional in ROLLBACK TO; the table above has the long form, this is the
  // short one.
  EXPECT_EQ(translate("ROLLBACK TO sp1", &cat).savepoint, "sp1");
}

TEST(Translate, OneStatementPerCall) {
  FakeCatalog cat;
  struct SeparatorCase {
    const char* sql;
    int ora;
  };
  // The rule looks at separators between tokens, so one inside parentheses is refused as well.
  // DROP TRIGGER and GRANT EXECUTE count as PL/SQL elsewhere, yet they have no body and get no
  // exemption; only blocks and units being created may hold semicolons. The trailing one may
  // follow comments and a line break.
  static const SeparatorCase kCases[] = {
      {"CREATE TABLE a (x NUMBER); CREATE TABLE b (y NUMBER)", 911},
      {"SELECT 1 FROM dual; DELETE FROM t", 911},
      {"INSERT INTO t (a) VALUES (1); DROP TABLE t", 911},
      {"UPDATE t SET a = 1; COMMIT", 911},
      {"GRANT SELECT ON t TO u; GRANT DELETE ON t TO u", 911},
      {"COMMIT; DROP TABLE t", 911},
      {"DROP TRIGGER tr; DROP TABLE t", 911},
      {"GRANT EXECUTE ON p TO u; DROP TABLE t", 911},
      {"SELECT (1; 2) FROM dual", 911},
      // separators inside literals, quoted names and comments, and a trailing one, are text
      {"SELECT 'a; b', \"c;d\" FROM dual /* ; */ -- ;\n;", 0},
      {"CREATE TABLE a (x VARCHAR2(5) DEFAULT ';');", 0},
      // the bodies of blocks and stored units hold their own
      {"BEGIN NULL; NULL; END;", 0},
      {"CREATE OR REPLACE TRIGGER tr BEFORE INSERT ON x FOR EACH ROW BEGIN :new.a := 1; END;", 0},
      {"CREATE PACKAGE p AS PROCEDURE x; END p;", 0},
  };
  for (const SeparatorCase& c : kCases) {
    SCOPED_TRACE(c.sql);
    const Translation t = translate(c.sql, &cat);
    EXPECT_EQ(t.ora, c.ora);
    if (c.ora != 0) {
      // A refused text must not leave its first half behind: with "COMMIT; DROP TABLE t" a caller
      // that ran the statements would otherwise commit before seeing the error.
      EXPECT_TRUE(t.statements.empty());
    }
  }
}

TEST(Translate, StoredUnitsHaveNoPlaceholders) {
  // :new, :old and any other colon name in a stored unit's text belong to the unit
  for (const char* sql :
       {"CREATE OR REPLACE TRIGGER tr AFTER DELETE ON f FOR EACH ROW BEGIN "
        "DELETE FROM b WHERE id = :old.fid; END;",
        "CREATE OR REPLACE TRIGGER tr INSTEAD OF UPDATE ON v FOR EACH ROW BEGIN "
        "UPDATE t SET a = :NEW.a WHERE k = :Old.k; END;",
        "CREATE PROCEDURE p (a IN NUMBER) IS BEGIN NULL; END;", "DROP TRIGGER tr",
        "GRANT EXECUTE ON p TO PUBLIC"}) {
    SCOPED_TRACE(sql);
    // A null catalog is accepted, and nothing in these texts needs a column list.
    const Translation t = translate(sql, nullptr);
    // This holds for DROP TRIGGER and GRANT EXECUTE too, although neither contains PL/SQL code:
    // they are about stored units and are handled with them.
    EXPECT_EQ(t.kind, StmtKind::kPlsql);
    EXPECT_TRUE(t.params.empty());
    EXPECT_TRUE(t.occurrences.empty());
  }
  // An anonymous block, unlike a stored unit, does take binds. The second :a is the same bind as
  // the first, so three placeholders give two names.
  EXPECT_EQ(translate("BEGIN p(:a, :b, :a); END;", nullptr).params,
            (std::vector<std::string>{"A", "B"}));
}

TEST(Translate, PasswordsStayOutOfTheStatements) {
  struct PasswordCase {
    const char* sql;
    const char* statement;
    const char* role;
  };
  // The statement carries the marker $vek_password$ where the password belongs; the password
  // itself travels in a field of its own. The role is given without its quotes but in its exact
  // case, while the statement keeps the quotes that PostgreSQL needs for a mixed-case name.
  static const PasswordCase kCases[] = {
      {"CREATE USER scott IDENTIFIED BY tiger", "CREATE ROLE scott LOGIN PASSWORD $vek_password$",
       "scott"},
      {"ALTER USER \"Mixed\" IDENTIFIED BY \"Se'cret\"",
       "ALTER ROLE \"Mixed\" PASSWORD $vek_password$", "Mixed"},
  };
  for (const PasswordCase& c : kCases) {
    SCOPED_TRACE(c.sql);
    const Translation t = translate(c.sql, nullptr);
    EXPECT_TRUE(t.holds_password);
    EXPECT_EQ(t.statements.at(0), c.statement);
    EXPECT_EQ(t.password_role, c.role);
    // All statements are searched, not just the first. For the quoted password only the part after
    // the quote mark is looked for, because an SQL literal would double that mark and a search for
    // the whole password would miss it.
    for (const std::string& s : t.statements) {
      EXPECT_EQ(s.find("tiger"), std::string::npos);
      EXPECT_EQ(s.find("cret"), std::string::npos);
    }
  }
  // The password is the text between the double quotes, with its case and its single quote
  // untouched and nothing escaped yet.
  EXPECT_EQ(translate("ALTER USER \"Mixed\" IDENTIFIED BY \"Se'cret\"", nullptr).password,
            "Se'cret");
  EXPECT_FALSE(translate("CREATE TABLE t (a NUMBER)", nullptr).holds_password);
}

TEST(Translate, ExpansionRecordsTheTablesItRead) {
  FakeCatalog cat;
  Translation t = translate("SELECT * FROM t, u WHERE t.a = u.a", &cat);
  // The full names from the catalog are recorded, not the spelling in the query. The expanded text
  // contains a copy of both column lists, so it is only right as long as the columns of these
  // tables stay the same.
  EXPECT_EQ(t.depends, (std::set<std::string>{"vek.t", "vek.u"}));
  EXPECT_EQ(t.statements.at(0), "SELECT t.a, t.b, u.a, u.c FROM t, u WHERE t.a = u.a");
}

// Texts Oracle takes are never refused as syntax errors, whatever their parentheses, literals
// and comments hold; the number a refused text would get is kept for the server's refusal.
TEST(Translate, SyntaxErrorsOnlyWhereTheTokensShowThem) {
  // Parentheses count only as tokens: those in a string, a comment or a quoted name would upset a
  // plain count of characters. Empty argument lists, the (+) mark and nested parentheses in DDL
  // must pass as well.
  static const char* const kTaken[] = {
      "SELECT count(*) FROM t WHERE a IN (SELECT b FROM u WHERE c = ')(')",
      "SELECT a /* ( */ FROM t -- )\n WHERE a = 1",
      "SELECT \"A(\" FROM t",
      "SELECT f() FROM t",
      "SELECT a FROM t x, u y WHERE x.a = y.a (+) ORDER BY a NULLS FIRST",
      "INSERT INTO t (a, b) VALUES (1, 'it''s')",
      "CREATE TABLE c (a NUMBER(5, 2) DEFAULT (1), CHECK (a > (0)))",
      "SELECT DISTINCT a FROM t",
  };
  for (const char* sql : kTaken) {
    SCOPED_TRACE(sql);
    const Translation t = translate(sql, nullptr);
    EXPECT_EQ(t.ora, 0);
    EXPECT_FALSE(t.statements.empty());
  }
  struct Refused {
    const char* sql;
    int ora;     // refused before the server sees it (0: sent)
    int syntax;  // the number when the server refuses it
  };
  // An unbalanced parenthesis or an open literal is certain from the tokens alone, so it is
  // refused at once and both numbers agree. The number for a surplus closing parenthesis depends
  // on the statement: 933 in a query, 922 in CREATE TABLE. A text such as "a =" is still sent, and
  // its 936 is used only if the server refuses it. GROUP without BY shows that there may be no
  // number to offer at all.
  static const Refused kRefused[] = {
      {"SELECT a FROM t WHERE (a = 1", 907, 907},
      {"SELECT a FROM t WHERE a = 1)", 933, 933},
      {"CREATE TABLE c (a NUMBER))", 922, 922},
      {"SELECT a FROM t WHERE b = 'x", 1756, 1756},
      {"SELECT UNIQUE FROM t", 936, 936},
      {"SELECT a FROM t WHERE a =", 0, 936},
      {"DELETE FROM WHERE a = 1", 0, 903},
      {"SELECT a b c FROM t", 0, 923},
      {"SELECT a FROM t x y", 0, 933},
      {"SELECT a FROM t GROUP a", 0, 0},
  };
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.sql);
    const Translation t = translate(r.sql, nullptr);
    EXPECT_EQ(t.ora, r.ora);
    EXPECT_EQ(t.syntax, r.syntax);
    // A text is either refused or sent: statements is empty exactly when ora is set, while a
    // syntax number alone does not hold anything back.
    EXPECT_EQ(t.statements.empty(), r.ora != 0);
  }
}

TEST(Lexer, LiteralsCommentsAndQuotedNamesStayWhole) {
  std::vector<Token> toks = lex("SELECT 'it''s -- no', \"A b\" /* c */ FROM x -- end\n(+)");
  // The seven are SELECT, the string, the comma, the quoted name, FROM, x and (+); comments yield
  // no tokens. ASSERT is needed because the lines below index into the vector and would run past
  // its end if it were shorter.
  ASSERT_EQ(toks.size(), 7u);
  EXPECT_EQ(toks[1].kind, Tok::kString);
  // The value is the content without its outer quotes and with the doubled quote made single; the
  // -- inside is text and starts no comment.
  EXPECT_EQ(toks[1].value, "it's -- no");
  EXPECT_EQ(toks[3].kind, Tok::kQuoted);
  EXPECT_EQ(toks[3].value, "A b");
  EXPECT_TRUE(toks[6].op("(+)"));
  // Oracle allows blanks inside the outer join mark, so the lexer joins the three characters into
  // one token with a uniform text. Code that looks for (+) has just one spelling to match.
  EXPECT_EQ(lex("a ( + ) b").at(1).text, "(+)");
  // The colon belongs to the bind's token but not to its name, and the upper-case form is what
  // makes :B and :b equal.
  EXPECT_EQ(lex(":new_value").at(0).upper, "NEW_VALUE");
}

TEST(Names, FoldAsOracleFolds) {
  // Oracle stores an unquoted name in upper case and PostgreSQL in lower case, so "ABC" in quotes
  // means the same object as plain abc and must be lowered. A mixed-case name matches no unquoted
  // one on either side and stays as it is.
  EXPECT_EQ(pg_identifier("\"ABC\""), "\"abc\"");
  EXPECT_EQ(pg_identifier("\"Abc\""), "\"Abc\"");
  EXPECT_EQ(pg_identifier("abc"), "abc");
  // This is the way back: an all-lower-case PostgreSQL name is shown in upper case, as Oracle
  // would report it, and mixed case is again left alone.
  EXPECT_EQ(oracle_name("layers"), "LAYERS");
  EXPECT_EQ(oracle_name("Mixed"), "Mixed");
}

}  // namespace
}  // namespace vek::oci8

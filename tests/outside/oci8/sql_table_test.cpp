// Real statements of the system run through the stand-in on the private database, in order,
// each with its expected Oracle number (0 for success) and, for queries, its rows; then one
// triggering statement per Oracle number the stand-in maps.
#include <gtest/gtest.h>

#include "tests/outside/oci8/oci_fixture.h"
#include "tests/support/test_support.h"

namespace vek::test {
namespace {

// Runs SQL through an OCI session and compares the Oracle error number that comes back and, for
// queries that succeed, the rows. The first four tests are lists of steps played by run_steps on
// one owner session, so a step may lean on the tables, rows, sequence values and transaction state
// left by the steps above it. The remaining tests use several logins side by side: one sets up
// tables, grants or disabled constraints, another tries to use them, and the first, or a superuser
// query, then checks what was left. Small helpers stop a statement at prepare or wrap it in a
// PL/SQL literal.
struct Step {
  // Not owned: the entries point at string literals, which outlive the vector. A query must start
  // with the uppercase word SELECT, because run_steps picks its path by that prefix.
  const char* sql;
  int ora;
  // Cells are text and std::nullopt stands for SQL NULL, so a count of two is written "2". Rows
  // are compared in order, so a step that expects several of them needs an ORDER BY.
  Rows rows;  // compared for queries when ora is 0
};

// Checks use EXPECT, so a failing step does not stop the list. Steps further down that need its
// table or row may then fail as well, and the first failure reported is the one to look at. Taking
// the session by reference keeps all steps in the same login and transaction.
void run_steps(OciSession& s, const std::vector<Step>& steps) {
  for (const Step& st : steps) {
    // Every step fails at the same source position, so the statement text in the trace is what
    // tells one failure from another.
    SCOPED_TRACE(st.sql);
    const std::string sql = st.sql;
    // rfind with position 0 can only match at the very start, which makes this a prefix test. An
    // INSERT ... SELECT therefore goes to exec, and so would a query with a leading blank or in
    // lowercase, whose rows would then go unchecked.
    const bool query = sql.rfind("SELECT", 0) == 0;
    if (query) {
      Rows rows;
      const int ora = s.query(sql, rows);
      EXPECT_EQ(ora, st.ora) << s.message();
      // Rows mean something only when success was both expected and obtained. An unexpected number
      // has already been reported by the line above, and comparing rows too would just add a
      // second failure.
      if (ora == 0 && st.ora == 0) {
        EXPECT_EQ(rows, st.rows);
      }
    } else {
      EXPECT_EQ(s.exec(sql), st.ora) << s.message();
    }
  }
}

VEK_DATABASE_SUITE(SqlTable);

TEST(SqlTable, StatementsOfTheSystem) {
  // Statements name their tables both bare and as vek.something and expect to reach the same
  // object, so the login has to be the one whose own schema is VEK.
  OciSession s = OciSession::owner();
  ASSERT_EQ(s.status(), OCI_SUCCESS);
  // The expected rows follow from the inserts above them. In the log file part, MINUS takes {101}
  // from {100, 101} and adds only (3, 100); both garbage deletes then keep data id 1, the sole id
  // in vek_logfiles, with its 2 rows. In the multiversion part, d7 marks object 2 in state 1 as
  // deleted, so the anti-join returns 1 and 3, and the ROWID update for state 1 touches object 1
  // alone. In the versions part, ROWNUM runs 1, 2, so new_id becomes 100 and 101.
  const std::vector<Step> steps = {
      // storage clauses, constraint with USING INDEX storage
      {"CREATE TABLE layers (layer_id INTEGER NOT NULL, owner VARCHAR2(32), table_name "
       "VARCHAR2(160), srid INTEGER, CONSTRAINT layers_pk PRIMARY KEY (layer_id) USING INDEX "
       "PCTFREE 0 INITRANS 4 STORAGE (INITIAL 64K) TABLESPACE users) PCTFREE 10 PCTUSED 80 "
       "INITRANS 2 MAXTRANS 255 STORAGE (INITIAL 128K NEXT 128K MINEXTENTS 1 MAXEXTENTS 100 "
       "PCTINCREASE 0) TABLESPACE users NOLOGGING",
       0, {}},
      {"CREATE TABLE raster_columns (rastercolumn_id INTEGER, srid INTEGER) TABLESPACE users", 0,
       {}},
      {"CREATE TABLE vek_logfiles (logfile_name VARCHAR2(64), logfile_data_id INTEGER, "
       "session_tag INTEGER, flags INTEGER)",
       0, {}},
      {"CREATE TABLE vek_logfile_data (logfile_data_id INTEGER NOT NULL, vek_row_id INTEGER NOT "
       "NULL) PCTFREE 0",
       0, {}},
      {"CREATE INDEX vek_logfile_data_ix ON vek_logfile_data (logfile_data_id, vek_row_id) "
       "PCTFREE 0 STORAGE (INITIAL 16K) NOLOGGING",
       0, {}},
      {"CREATE SEQUENCE r_seq START WITH 1 INCREMENT BY 1 NOCACHE NOCYCLE", 0, {}},
      {"INSERT INTO layers VALUES (1, 'VEK', 'ROADS', 4326)", 0, {}},
      {"INSERT INTO layers (layer_id, owner, table_name, srid) VALUES (2, 'VEK', 'RIVERS', 0)", 0,
       {}},
      {"INSERT INTO raster_columns VALUES (10, 4326)", 0, {}},
      // the (+) join of the spatial-reference count
      {"SELECT COUNT(DISTINCT a.layer_id) + COUNT(DISTINCT b.rastercolumn_id) FROM layers a, "
       "raster_columns b WHERE a.srid = b.srid (+) AND a.srid = (SELECT srid FROM layers WHERE "
       "layer_id = 1)",
       0, {{"2"}}},
      {"SELECT COUNT(DISTINCT a.layer_id) + COUNT(DISTINCT b.rastercolumn_id) FROM layers a, "
       "raster_columns b WHERE a.srid = b.srid (+) AND a.srid = (SELECT srid FROM layers WHERE "
       "layer_id = 2)",
       0, {{"1"}}},
      // hints, row-value IN, ROWNUM, sequences
      {"SELECT /*+ INDEX(layers layers_pk) */ layer_id FROM layers WHERE layer_id = 1", 0,
       {{"1"}}},
      {"SELECT layer_id FROM layers WHERE (owner, table_name) IN (('VEK', 'ROADS'), ('VEK', "
       "'LAKES'))",
       0, {{"1"}}},
      {"SELECT table_name FROM vek.layers WHERE ROWNUM = 1 AND layer_id = 2", 0, {{"RIVERS"}}},
      {"SELECT r_seq.NEXTVAL FROM DUAL", 0, {{"1"}}},
      {"SELECT vek.r_seq.CURRVAL FROM DUAL", 0, {{"1"}}},
      // log files: MINUS, SELECT UNIQUE and the (+) garbage delete
      {"INSERT INTO vek_logfiles VALUES ('L1', 1, 7, 2)", 0, {}},
      {"INSERT INTO vek_logfile_data VALUES (1, 100)", 0, {}},
      {"INSERT INTO vek_logfile_data VALUES (1, 101)", 0, {}},
      {"INSERT INTO vek_logfile_data VALUES (2, 101)", 0, {}},
      {"INSERT INTO vek.vek_logfile_data (logfile_data_id,vek_row_id)   SELECT 3, vek_row_id     "
       "FROM vek.vek_logfile_data    WHERE logfile_data_id = 1  MINUS   SELECT 3, vek_row_id    "
       "FROM vek.vek_logfile_data    WHERE logfile_data_id = 2",
       0, {}},
      {"SELECT vek_row_id FROM vek_logfile_data WHERE logfile_data_id = 3", 0, {{"100"}}},
      {"DELETE FROM vek.vek_logfile_data WHERE logfile_data_id IN ( SELECT UNIQUE "
       "b.logfile_data_id FROM vek.vek_logfiles a, vek.vek_logfile_data b WHERE "
       "a.logfile_data_id(+) = b.logfile_data_id AND a.logfile_data_id IS NULL )",
       0, {}},
      {"SELECT logfile_data_id, count(*) FROM vek_logfile_data GROUP BY logfile_data_id", 0,
       {{"1", "2"}}},
      // the same garbage delete as a correlated NOT EXISTS
      {"INSERT INTO vek_logfile_data VALUES (5, 100)", 0, {}},
      {"DELETE FROM vek.vek_logfile_data b WHERE NOT EXISTS ( SELECT 1 FROM vek.vek_logfiles a "
       "WHERE a.logfile_data_id = b.logfile_data_id )",
       0, {}},
      {"SELECT logfile_data_id, count(*) FROM vek_logfile_data GROUP BY logfile_data_id", 0,
       {{"1", "2"}}},
      {"DELETE FROM vek_logfiles WHERE session_tag = 7 AND ( flags = 2 OR flags = 4 )", 0, {}},
      // multiversion views: adds minus deletes through (+) anti-joins
      {"CREATE TABLE a7 (objectid INTEGER, vek_state_id INTEGER)", 0, {}},
      {"CREATE TABLE d7 (vek_deletes_row_id INTEGER, vek_state_id INTEGER, deleted_at INTEGER)",
       0, {}},
      {"INSERT INTO a7 VALUES (1, 1)", 0, {}},
      {"INSERT INTO a7 VALUES (2, 1)", 0, {}},
      {"INSERT INTO a7 VALUES (3, 2)", 0, {}},
      {"INSERT INTO d7 VALUES (2, 1, 5)", 0, {}},
      {"SELECT b.objectid FROM a7 b,(SELECT vek_deletes_row_id,vek_state_id FROM d7 WHERE "
       "deleted_at IN (5)) d WHERE b.vek_state_id IN (1,2) AND b.objectid = "
       "d.vek_deletes_row_id(+) AND b.vek_state_id = d.vek_state_id(+) AND d.vek_state_id IS "
       "NULL ORDER BY 1",
       0, {{"1"}, {"3"}}},
      {"UPDATE a7 SET vek_state_id = 9 WHERE ROWID IN (SELECT a.ROWID FROM a7 a, (SELECT "
       "vek_deletes_row_id,vek_state_id FROM   d7 WHERE  deleted_at IN (5)) d WHERE "
       "a.vek_state_id IN (1) AND a.objectid = d.vek_deletes_row_id(+) AND a.vek_state_id = "
       "d.vek_state_id(+) AND d.vek_state_id IS NULL)",
       0, {}},
      {"SELECT objectid FROM a7 WHERE vek_state_id = 9", 0, {{"1"}}},
      // versions upgrade: RENAME, INSERT ... SELECT ROWNUM, ADD (...), ROWNUM updates, outer/inner
      {"CREATE TABLE versions (name VARCHAR2(32), owner VARCHAR2(32), status INTEGER, state_id "
       "INTEGER, description VARCHAR2(64), parent_name VARCHAR2(32), parent_owner VARCHAR2(32), "
       "creation_time DATE, CONSTRAINT versions_uk UNIQUE (name, owner))",
       0, {}},
      {"INSERT INTO versions VALUES ('DEFAULT', 'VEK', 1, 0, 'the default', NULL, NULL, "
       "SYSDATE)",
       0, {}},
      {"INSERT INTO versions VALUES ('CHILD', 'VEK', 1, 3, NULL, 'DEFAULT', 'VEK', SYSDATE)", 0,
       {}},
      {"RENAME versions TO versions_80_temp", 0, {}},
      {"ALTER TABLE versions_80_temp       DROP CONSTRAINT versions_uk", 0, {}},
      {"CREATE TABLE versions (name VARCHAR2(64), owner VARCHAR2(32), version_id INTEGER, status "
       "INTEGER, state_id INTEGER, description VARCHAR2(64), parent_name VARCHAR2(64), "
       "parent_owner VARCHAR2(32), parent_version_id INTEGER, creation_time DATE)",
       0, {}},
      {"INSERT INTO versions SELECT name,owner,ROWNUM,status,       state_id,description,       "
       "parent_name,parent_owner,       NULL,creation_time FROM   versions_80_temp",
       0, {}},
      {"UPDATE versions outer SET    parent_version_id =          (SELECT inner.version_id       "
       "    FROM   versions inner          WHERE  outer.parent_name = inner.name AND           "
       "      outer.parent_owner = inner.owner)",
       0, {}},
      {"SELECT name, parent_version_id FROM versions ORDER BY version_id", 0,
       {{"DEFAULT", std::nullopt}, {"CHILD", "1"}}},
      {"ALTER TABLE versions ADD       (new_id  INTEGER NULL,       other_id INTEGER NULL)", 0,
       {}},
      {"UPDATE versions SET    new_id = (100 - 1) + ROWNUM", 0, {}},
      {"SELECT min(new_id), max(new_id) FROM versions", 0, {{"100", "101"}}},
      {"ALTER TABLE versions      MODIFY (new_id NOT NULL)", 0, {}},
      {"DROP TABLE versions_80_temp", 0, {}},
      // RETURNING ROWID (the text of an insert with the row id read back)
      {"INSERT INTO raster_columns (rastercolumn_id, srid) VALUES (11, 0)", 0, {}},
      {"SELECT count(*) FROM raster_columns WHERE ROWID IN (SELECT ROWID FROM raster_columns)", 0,
       {{"2"}}},
      // dictionary views with Oracle's names
      {"SELECT table_name FROM user_tables WHERE table_name LIKE 'RASTER%'", 0,
       {{"RASTER_COLUMNS"}}},
      {"SELECT column_name, data_type, data_length, data_precision, nullable FROM "
       "user_tab_columns WHERE table_name = 'LAYERS' ORDER BY column_id",
       0,
       {{"LAYER_ID", "NUMBER", "22", "38", "N"},
        {"OWNER", "VARCHAR2", "32", std::nullopt, "Y"},
        {"TABLE_NAME", "VARCHAR2", "160", std::nullopt, "Y"},
        {"SRID", "NUMBER", "22", "38", "Y"}}},
      {"SELECT constraint_type, search_condition FROM user_constraints WHERE table_name = "
       "'LAYERS' ORDER BY constraint_type",
       0, {{"C", "\"LAYER_ID\" IS NOT NULL"}, {"P", std::nullopt}}},
      {"SELECT index_name, uniqueness FROM user_indexes WHERE table_name = 'VEK_LOGFILE_DATA'", 0,
       {{"VEK_LOGFILE_DATA_IX", "NONUNIQUE"}}},
      {"SELECT column_name, column_position FROM user_ind_columns WHERE index_name = "
       "'VEK_LOGFILE_DATA_IX' ORDER BY column_position",
       0, {{"LOGFILE_DATA_ID", "1"}, {"VEK_ROW_ID", "2"}}},
      {"SELECT table_type FROM all_catalog WHERE owner = 'VEK' AND table_name = 'R_SEQ'", 0,
       {{"SEQUENCE"}}},
      {"SELECT count(*) FROM user_segments WHERE segment_name = 'LAYERS'", 0, {{"1"}}},
      {"SELECT * FROM dual", 0, {{"X"}}},
  };
  run_steps(s, steps);
}

// Setup steps expecting 0 sit between the failing ones, because many numbers need a particular
// state first: 1427 needs two rows in e_parent, 2292 and 2449 need a child row that refers to it,
// and 2296 needs a NULL already stored in e_nn.
TEST(SqlTable, OneTriggeringStatementPerOracleNumber) {
  OciSession s = OciSession::owner();
  ASSERT_EQ(s.status(), OCI_SUCCESS);
  // The closing count of 2 is ids 1 and 2. Every other insert into e_parent must be refused and
  // leave nothing behind: the duplicate id 1, the row without an id, 12345 in NUMBER(3), -1
  // against the check c > 0, and the seven characters of 'toolong' in VARCHAR2(5). The delete of
  // id 1 must fail too. A new step that adds or removes a row there changes this count.
  const std::vector<Step> steps = {
      {"CREATE TABLE e_parent (id NUMBER(10) PRIMARY KEY, name VARCHAR2(5), n NUMBER(3), c "
       "NUMBER CHECK (c > 0))",
       0, {}},
      {"CREATE TABLE e_child (p NUMBER(10) REFERENCES e_parent (id))", 0, {}},
      {"INSERT INTO e_parent (id) VALUES (1)", 0, {}},
      {"INSERT INTO e_parent (id) VALUES (2)", 0, {}},
      {"INSERT INTO e_child VALUES (1)", 0, {}},
      {"INSERT INTO e_parent (id) VALUES (1)", 1, {}},
      {"FOO BAR", 900, {}},
      {"SELECT nosuchcolumn FROM e_parent", 904, {}},
      {"SELECT nosuchfunction(1) FROM DUAL", 904, {}},
      // an outer join on a column named without its table
      {"SELECT id, p FROM e_parent, e_child WHERE id = p(+) ORDER BY id", 0,
       {{"1", "1"}, {"2", std::nullopt}}},
      {"SELECT p.id FROM e_parent p, e_parent q WHERE p.id = q.id(+) AND n(+) > 0", 918, {}},
      {"SELECT id FROM e_parent WHERE n = 1 AND name", 920, {}},
      {"SELECT p.id FROM e_parent p, e_child c WHERE p.id = c.p(+) OR p.n = 1", 1719, {}},
      {"SELECT 1 FROM DUAL WHERE SYSDATE = 1", 932, {}},
      {"SELECT * FROM nosuchtable", 942, {}},
      {"CREATE TABLE e_parent (a NUMBER)", 955, {}},
      {"CREATE TABLE e_dup (a NUMBER, a NUMBER)", 957, {}},
      {"INSERT INTO e_parent (name) VALUES ('x')", 1400, {}},
      {"CREATE INDEX e_parent_ix ON e_parent (id)", 1408, {}},
      {"CREATE INDEX e_parent_n ON e_parent (n)", 0, {}},
      // a name already taken is reported before the column list
      {"CREATE INDEX e_parent_n ON e_parent (n)", 955, {}},
      {"DROP INDEX nosuchindex", 1418, {}},
      {"SELECT (SELECT id FROM e_parent) FROM DUAL", 1427, {}},
      {"ALTER TABLE e_parent ADD (name VARCHAR2(10))", 1430, {}},
      {"INSERT INTO e_parent (id, n) VALUES (3, 12345)", 1438, {}},
      {"SELECT 1 / 0 FROM DUAL", 1476, {}},
      {"SELECT to_number('abc') FROM DUAL", 1722, {}},
      {"GRANT SELECT ON e_parent TO nosuchuser", 1917, {}},
      {"SELECT nosuchseq.NEXTVAL FROM DUAL", 2289, {}},
      {"DROP SEQUENCE nosuchseq", 2289, {}},
      {"INSERT INTO e_parent (id, c) VALUES (4, -1)", 2290, {}},
      {"INSERT INTO e_child VALUES (99)", 2291, {}},
      {"DELETE FROM e_parent WHERE id = 1", 2292, {}},
      {"CREATE TABLE e_nn (a NUMBER)", 0, {}},
      {"INSERT INTO e_nn VALUES (NULL)", 0, {}},
      {"ALTER TABLE e_nn MODIFY (a NOT NULL)", 2296, {}},
      {"ALTER TABLE e_nn DROP PRIMARY KEY", 2441, {}},
      {"ALTER TABLE e_nn DROP CONSTRAINT nosuchconstraint", 2443, {}},
      {"DROP TABLE e_parent", 2449, {}},
      {"CREATE SEQUENCE e_seq", 0, {}},
      {"SELECT e_seq.CURRVAL FROM DUAL", 8002, {}},
      {"SELECT to_date('2024-13-45', 'YYYY-MM-DD') FROM DUAL", 1861, {}},
      {"ALTER TABLE e_nn ADD CONSTRAINT e_nn_c1 CHECK (a IS NULL OR a > 0)", 0, {}},
      {"ALTER TABLE e_nn ADD CONSTRAINT e_nn_c1 CHECK (a > 1)", 2264, {}},
      {"ALTER TABLE e_nn DISABLE PRIMARY KEY", 2432, {}},
      {"ALTER TABLE e_nn DISABLE CONSTRAINT nosuchconstraint", 2431, {}},
      {"ALTER TABLE e_nn ENABLE CONSTRAINT nosuchconstraint", 2430, {}},
      {"INSERT INTO e_parent (id, name) VALUES (5, 'toolong')", 12899, {}},
      {"BEGIN nosuchprocedure(1); END;", 6550, {}},
      {"BEGIN raise_application_error(-20005, 'refused'); END;", 20005, {}},
      // after all these failures the transaction still holds the good rows
      {"SELECT count(*) FROM e_parent", 0, {{"2"}}},
  };
  run_steps(s, steps);
}

// Constraints validated once and left disabled, with the offending rows in an exceptions table.
TEST(SqlTable, ConstraintsWithExceptionsTable) {
  OciSession s = OciSession::owner();
  ASSERT_EQ(s.status(), OCI_SUCCESS);
  // f1 starts as 1, 2, 2, so adding the key fails and both rows with 2 are listed, not just the
  // second. ROWNUM = 1 deletes one of them, after which the key fits. DISABLE ... CASCADE turns
  // off the foreign key of b1 as well, which is why a second 1 in f1 and the 'late' row with 9 are
  // accepted. Enabling the primary key again needs the extra 1 removed first, and the foreign key
  // has to be enabled by its own statement, which then finds 'late'. The exceptions table is
  // emptied between runs because a new run adds to what it holds.
  const std::vector<Step> steps = {
      {"CREATE TABLE vek.VEK_EXCEPTIONS (row_id rowid, owner varchar2(30), table_name "
       "varchar2(30), constraint varchar2(30)) STORAGE (initial 10K next 10K minextents 2 "
       "maxextents 249)",
       0, {}},
      {"CREATE TABLE f1 (fid NUMBER(10))", 0, {}},
      {"INSERT INTO f1 VALUES (1)", 0, {}},
      {"INSERT INTO f1 VALUES (2)", 0, {}},
      {"INSERT INTO f1 VALUES (2)", 0, {}},
      {"ALTER TABLE vek.f1 ADD CONSTRAINT F1_PK PRIMARY KEY (FID)  USING INDEX PCTFREE 0 "
       "EXCEPTIONS INTO vek.VEK_EXCEPTIONS",
       2437, {}},
      {"SELECT owner, table_name, constraint, count(*) FROM vek_exceptions GROUP BY owner, "
       "table_name, constraint",
       0, {{"VEK", "F1", "F1_PK", "2"}}},
      {"DELETE FROM f1 WHERE ROWID IN (SELECT row_id FROM vek_exceptions) AND ROWNUM = 1", 0, {}},
      {"DELETE FROM vek_exceptions", 0, {}},
      {"ALTER TABLE vek.f1 ADD CONSTRAINT F1_PK PRIMARY KEY (FID) EXCEPTIONS INTO "
       "vek.VEK_EXCEPTIONS",
       0, {}},
      {"ALTER TABLE vek.f1 ADD CONSTRAINT F1_PK PRIMARY KEY (FID)", 2260, {}},
      {"CREATE TABLE b1 (name VARCHAR2(10), shape NUMBER(10))", 0, {}},
      {"INSERT INTO b1 VALUES ('ok', 1)", 0, {}},
      {"INSERT INTO b1 VALUES ('orphan', 3)", 0, {}},
      {"ALTER TABLE b1 ADD CONSTRAINT A1_FK1 FOREIGN KEY (shape) REFERENCES vek.f1 EXCEPTIONS "
       "INTO vek.VEK_EXCEPTIONS",
       2298, {}},
      {"SELECT b.name FROM b1 b, vek_exceptions e WHERE b.ROWID = e.row_id", 0, {{"orphan"}}},
      {"DELETE FROM b1 WHERE shape = 3", 0, {}},
      {"ALTER TABLE b1 ADD CONSTRAINT A1_FK1 FOREIGN KEY (shape) REFERENCES vek.f1", 0, {}},
      {"ALTER TABLE b1 ADD CONSTRAINT A1_FK1 FOREIGN KEY (shape) REFERENCES vek.f1", 2275, {}},
      // validated once, then left disabled with its dependants
      {"ALTER TABLE vek.f1 DISABLE PRIMARY KEY CASCADE", 0, {}},
      {"INSERT INTO f1 VALUES (1)", 0, {}},
      {"INSERT INTO b1 VALUES ('late', 9)", 0, {}},
      {"SELECT count(*) FROM user_constraints WHERE table_name IN ('F1', 'B1') AND "
       "constraint_type IN ('P', 'R') AND status = 'ENABLED'",
       0, {{"0"}}},
      {"SELECT count(*) FROM user_constraints WHERE table_name IN ('F1', 'B1') AND "
       "constraint_type IN ('P', 'R') AND status = 'DISABLED'",
       0, {{"2"}}},
      {"ALTER TABLE vek.f1 ENABLE PRIMARY KEY", 2437, {}},
      {"DELETE FROM f1 WHERE fid = 1 AND ROWNUM = 1", 0, {}},
      {"ALTER TABLE vek.f1 ENABLE PRIMARY KEY", 0, {}},
      {"DELETE FROM vek_exceptions", 0, {}},
      {"ALTER TABLE b1 ENABLE CONSTRAINT A1_FK1 EXCEPTIONS INTO vek.VEK_EXCEPTIONS", 2298, {}},
      {"SELECT b.name FROM b1 b, vek_exceptions e WHERE b.ROWID = e.row_id", 0, {{"late"}}},
  };
  run_steps(s, steps);
}

// A foreign key that fails validation leaves its offending rows listed, committed as DDL
// commits (the caller's rollback after the failure keeps them), whatever the key's form.
TEST(SqlTable, ForeignKeyValidationListsItsOffendingRows) {
  OciSession s = OciSession::owner();
  ASSERT_EQ(s.status(), OCI_SUCCESS);
  // Joining on ROWID proves that the listed row ids lead back to real rows of fk_child. The
  // ordering, constraint first and then name, fixes the order once two constraints have listed the
  // same row.
  const char* listed =
      "SELECT b.name, e.constraint FROM fk_child b, fk_exceptions e WHERE b.ROWID = e.row_id "
      "ORDER BY e.constraint, b.name";
  // The COMMIT ahead of the first ALTER leaves the later ROLLBACK nothing to undo but the work of
  // the ALTER itself. The parent rows are (1, NULL) and (2, 1). Against fid, the child values 1
  // and NULL pass and 3 is listed. Against k, the value 1 is found in the second row, and 3 must
  // still be listed although k also holds a NULL; a plain NOT IN over (NULL, 1) would yield NULL
  // for 3 and miss it. The failed keys must not remain, which the count of 'R' constraints checks,
  // and the primary key can then be disabled without CASCADE.
  const std::vector<Step> steps = {
      {"CREATE TABLE fk_exceptions (row_id rowid, owner varchar2(30), table_name varchar2(30), "
       "constraint varchar2(30))",
       0, {}},
      {"CREATE TABLE fk_parent (fid NUMBER(10), k NUMBER(10), CONSTRAINT fk_parent_pk PRIMARY KEY "
       "(fid), CONSTRAINT fk_parent_uk UNIQUE (k))",
       0, {}},
      {"INSERT INTO fk_parent VALUES (1, NULL)", 0, {}},
      {"INSERT INTO fk_parent VALUES (2, 1)", 0, {}},
      {"CREATE TABLE fk_child (name VARCHAR2(10), shape NUMBER(10))", 0, {}},
      {"INSERT INTO fk_child VALUES ('ok', 1)", 0, {}},
      {"INSERT INTO fk_child VALUES ('orphan', 3)", 0, {}},
      {"INSERT INTO fk_child VALUES ('none', NULL)", 0, {}},
      {"COMMIT", 0, {}},
      {"ALTER TABLE fk_child ADD CONSTRAINT C_FK1 FOREIGN KEY (shape) REFERENCES vek.fk_parent "
       "EXCEPTIONS INTO vek.fk_exceptions",
       2298, {}},
      {"ROLLBACK", 0, {}},
      {listed, 0, {{"orphan", "C_FK1"}}},
      // a parent key with a NULL in it matches nothing; 'ok' (1) is no parent here
      {"ALTER TABLE fk_child ADD CONSTRAINT C_FK2 FOREIGN KEY (shape) REFERENCES fk_parent (k) "
       "EXCEPTIONS INTO fk_exceptions",
       2298, {}},
      {listed, 0, {{"orphan", "C_FK1"}, {"orphan", "C_FK2"}}},
      {"DELETE FROM fk_exceptions", 0, {}},
      // without a name the key gets one of Oracle's kind, which the rows carry
      {"ALTER TABLE fk_child ADD FOREIGN KEY (shape) REFERENCES fk_parent EXCEPTIONS INTO "
       "fk_exceptions",
       2298, {}},
      {"SELECT b.name, substr(e.constraint, 1, 5) FROM fk_child b, fk_exceptions e WHERE b.ROWID "
       "= e.row_id",
       0, {{"orphan", "SYS_C"}}},
      {"SELECT count(*) FROM user_constraints WHERE table_name = 'FK_CHILD' AND constraint_type = "
       "'R'",
       0, {{"0"}}},
      // no key to refer to
      {"ALTER TABLE fk_parent DISABLE PRIMARY KEY", 0, {}},
      {"ALTER TABLE fk_child ADD CONSTRAINT C_FK3 FOREIGN KEY (shape) REFERENCES fk_parent "
       "EXCEPTIONS INTO fk_exceptions",
       2270, {}},
  };
  run_steps(s, steps);
  // the rows are there for every session
  OciSession other = OciSession::owner();
  // The steps end with a single listed row, the orphan under the generated name: the earlier
  // entries were deleted, and the last ALTER stops with 2270 before listing anything. No COMMIT
  // was sent after that row was written, so another session can see it only because DDL commits.
  EXPECT_EQ(other.query("SELECT count(*) FROM fk_exceptions"), (Rows{{"1"}}));
}

// The Oracle number OCIStmtPrepare gives for sql (0 when it succeeds).
int prepare_ora(OciSession& s, const std::string& sql) {
  OCIStmt* st = nullptr;
  OCIHandleAlloc(s.env, reinterpret_cast<dvoid**>(&st), OCI_HTYPE_STMT, 0, nullptr);
  // Only the prepare is done, never an execute, so a number returned here was raised at prepare.
  // The errors are written to s.err, not to the statement, so they can still be read after the
  // statement handle is freed.
  const sword status = OCIStmtPrepare(st, s.err, reinterpret_cast<const text*>(sql.c_str()),
                                      static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  return status == OCI_SUCCESS ? 0 : s.ora();
}

// Here s owns the tables and gives or takes privileges, while u is a second login whose statements
// are checked. Both sessions stay open throughout, so a change made by s has to reach a session of
// u that was already connected.
TEST(SqlTable, PrivilegesOfAnotherUser) {
  OciSession s = OciSession::owner();
  ASSERT_EQ(s.status(), OCI_SUCCESS);
  // The name handed back is the one to use in GRANT, REVOKE and the login, not the argument
  // "privs".
  const std::string gis = Database::get().create_role("privs", "pw2");
  ASSERT_EQ(s.exec("CREATE TABLE p_open (a NUMBER)"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE p_closed (a NUMBER)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO p_open VALUES (1)"), 0);
  ASSERT_EQ(s.exec("GRANT SELECT ON p_open TO " + gis), 0);
  // The row inserted into p_open must be committed before u, a separate session, can read it.
  ASSERT_EQ(s.exec("COMMIT"), 0);
  OciSession u(gis, "pw2");
  ASSERT_EQ(u.status(), OCI_SUCCESS) << u.message();
  EXPECT_EQ(u.query("SELECT a FROM vek.p_open"), (Rows{{"1"}}));
  // a privilege on the table, but not this one: 1031; no privilege at all: 942; both at
  // prepare, also where the table is only read in a subquery
  EXPECT_EQ(u.exec("INSERT INTO vek.p_open VALUES (2)"), 1031);
  EXPECT_EQ(u.exec("SELECT a FROM vek.p_closed"), 942);
  EXPECT_EQ(prepare_ora(u, "INSERT INTO vek.p_open VALUES (2)"), 1031);
  EXPECT_EQ(prepare_ora(u, "SELECT a FROM vek.p_closed"), 942);
  // The outer table is readable to u, so the 942 can only come from p_closed inside the subquery.
  EXPECT_EQ(prepare_ora(u, "SELECT a FROM vek.p_open WHERE a IN (SELECT a FROM vek.p_closed)"),
            942);
  // Neither :a nor :b is bound, so the refusal cannot depend on bind values; the missing UPDATE
  // privilege is found from the text alone.
  EXPECT_EQ(prepare_ora(u, "UPDATE vek.p_open SET a = :a WHERE a = :b"), 1031);
  // a grant takes effect at the next prepare; a revoke is still found at execute
  ASSERT_EQ(s.exec("GRANT INSERT ON p_open TO " + gis), 0);
  // Prepared but not executed, so p_open still holds its one row, which the view query further
  // down relies on.
  EXPECT_EQ(prepare_ora(u, "INSERT INTO vek.p_open VALUES (2)"), 0);
  // The statement is handled by hand here because the REVOKE has to fall between its prepare and
  // its execute, which neither prepare_ora nor exec allows.
  OCIStmt* ins = nullptr;
  // Kept in a named string because OCI expects the statement text to stay valid until the
  // statement has been executed.
  const std::string insert = "INSERT INTO vek.p_open VALUES (3)";
  OCIHandleAlloc(u.env, reinterpret_cast<dvoid**>(&ins), OCI_HTYPE_STMT, 0, nullptr);
  ASSERT_EQ(OCIStmtPrepare(ins, u.err, reinterpret_cast<const text*>(insert.c_str()),
                           static_cast<ub4>(insert.size()), OCI_NTV_SYNTAX, OCI_DEFAULT),
            OCI_SUCCESS);
  ASSERT_EQ(s.exec("REVOKE INSERT ON p_open FROM " + gis), 0);
  // The prepare succeeded while INSERT was granted, so this refusal shows that the privilege is
  // checked again at execute.
  EXPECT_EQ(OCIStmtExecute(u.svc, ins, u.err, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(u.ora(), 1031);
  OCIHandleFree(ins, OCI_HTYPE_STMT);
  // Only SELECT may remain in the list: the INSERT privilege that was granted and revoked above
  // must be gone.
  EXPECT_EQ(u.query("SELECT owner, table_name, privilege FROM all_tab_privs_recd WHERE "
                    "table_name = 'P_OPEN'"),
            (Rows{{"VEK", "P_OPEN", "SELECT"}}));
  // a replaced view may change its columns and keeps its grants
  ASSERT_EQ(s.exec("CREATE OR REPLACE VIEW p_view AS SELECT a FROM p_open"), 0);
  ASSERT_EQ(s.exec("GRANT SELECT ON p_view TO " + gis), 0);
  // The new column goes in front of a, which PostgreSQL's own CREATE OR REPLACE VIEW refuses,
  // since it only lets columns be added at the end. Dropping and creating the view would lose the
  // grant made just above, and the next query, run by u without a new GRANT, would then fail.
  ASSERT_EQ(s.exec("CREATE OR REPLACE VIEW p_view AS SELECT 'x' AS tag, a FROM p_open"), 0);
  EXPECT_EQ(u.query("SELECT tag, a FROM vek.p_view"), (Rows{{"x", "1"}}));
  // the user's own tables live in its own schema
  EXPECT_EQ(u.exec("CREATE TABLE mine (a NUMBER)"), 0);
  // User_tables lists what the login owns and not what it may read, so the tables of VEK that u
  // can query must not show up.
  EXPECT_EQ(u.query("SELECT table_name FROM user_tables"), (Rows{{"MINE"}}));
}

// A disabled constraint's definition is kept for its table's owner alone: another login can
// neither read, replace nor remove it through the keeping functions, and a relation that does
// not exist is refused rather than passed.
TEST(SqlTable, KeptConstraintsBelongToTheirTablesOwner) {
  Database& db = Database::get();
  const std::string alice = db.create_role("keeper_a", "pw-a");
  const std::string mallory = db.create_role("keeper_m", "pw-m");
  OciSession a(alice, "pw-a");
  ASSERT_EQ(a.status(), OCI_SUCCESS) << a.message();
  ASSERT_EQ(a.exec("CREATE TABLE kept (id NUMBER(10), CONSTRAINT kept_pk PRIMARY KEY (id))"), 0);
  // Disabling takes the key off the table and puts its definition in the keeping store, which is
  // what the attempts below aim at.
  ASSERT_EQ(a.exec("ALTER TABLE kept DISABLE PRIMARY KEY"), 0);
  ASSERT_EQ(a.exec("COMMIT"), 0);
  const SqlResult oid = db.super("SELECT '" + alice + ".kept'::regclass::oid");
  ASSERT_TRUE(oid.ok && oid.rows.size() == 1) << oid.message;
  // The relation is passed by number, for example 16400::oid::regclass. Casting a schema-qualified
  // name would make PostgreSQL look the schema up with the rights of the second login and could
  // fail there, before the function under test is reached.
  const std::string rel = *oid.rows[0][0] + "::oid::regclass";
  struct Attempt {
    const char* what;
    std::string sql;
  };
  // Read and remove call the same function and differ only in the last argument. The last attempt
  // uses a constraint name that was never kept, so its refusal must come from who owns the table
  // and not from an entry that already exists.
  const Attempt attempts[] = {
      {"read", "SELECT * FROM vek_oci8.take_constraint(" + rel + ", 'kept_pk', false)"},
      {"remove", "SELECT * FROM vek_oci8.take_constraint(" + rel + ", 'kept_pk', true)"},
      {"replace", "SELECT vek_oci8.keep_constraint(" + rel + ", 'kept_pk', 'CHECK (false)', 'c')"},
      {"find", "SELECT vek_oci8.kept_primary_key(" + rel + ")"},
      {"plant", "SELECT vek_oci8.keep_constraint(" + rel + ", 'other', 'CHECK (false)', 'c')"},
  };
  for (const Attempt& t : attempts) {
    SCOPED_TRACE(t.what);
    const SqlResult r = db.as(mallory, "pw-m", t.sql);
    EXPECT_FALSE(r.ok);
    // The number is checked as well as the failure, so a call that breaks for another reason, such
    // as a wrong argument type, does not count as refused.
    EXPECT_NE(r.message.find("ORA-01031"), std::string::npos) << r.message;
  }
  // Object id 0 belongs to no relation, so there is no owner to compare with. The expected answer
  // is 942 and not 1031.
  for (const char* missing : {"SELECT * FROM vek_oci8.take_constraint(0, 'kept_pk', false)",
                              "SELECT vek_oci8.keep_constraint(0, 'x', 'CHECK (true)', 'c')"}) {
    SCOPED_TRACE(missing);
    const SqlResult r = db.as(mallory, "pw-m", missing);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("ORA-00942"), std::string::npos) << r.message;
  }
  // The owner's definition is whole: enabling adds exactly the primary key again.
  EXPECT_EQ(a.exec("ALTER TABLE kept ENABLE PRIMARY KEY"), 0) << a.message();
  EXPECT_EQ(a.query("SELECT constraint_name, constraint_type FROM user_constraints WHERE "
                    "table_name = 'KEPT' AND constraint_type = 'P'"),
            (Rows{{"KEPT_PK", "P"}}));
  EXPECT_EQ(a.exec("INSERT INTO kept VALUES (1)"), 0);
  EXPECT_EQ(a.exec("INSERT INTO kept VALUES (1)"), 1);
}

// text with its quotes doubled, for inside a literal
std::string doubled(const std::string& text) {
  std::string out;
  // Turns it's into it''s. Both branches of the conditional must have the same type, so the single
  // character is made into a string as well.
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out;
}

// A PL/SQL block that runs sql as it stands.
std::string immediate(const std::string& sql) {
  // Literals inside sql end up doubled: SELECT 'x' becomes EXECUTE IMMEDIATE 'SELECT ''x''', and
  // the block gives the inner statement back with its single quotes.
  return "BEGIN EXECUTE IMMEDIATE '" + doubled(sql) + "'; END;";
}

// The constraint keepers run with their own role's rights and look the caller's rights up in
// the catalog: a temporary table of the caller's named like a catalog table, which claims
// that every relation belongs to the caller, changes nothing for any of them, and a kept
// definition therefore cannot be replaced by one that grants the table away when its owner
// enables it again.
TEST(SqlTable, ConstraintKeepersReadTheCatalogNotTheCallersTables) {
  Database& db = Database::get();
  const std::string alice = db.create_role("shadow_a", "pw-a");
  const std::string mallory = db.create_role("shadow_m", "pw-m");
  OciSession a(alice, "pw-a");
  ASSERT_EQ(a.status(), OCI_SUCCESS) << a.message();
  // The default of 7 is there for the keep_written attempt, which passes '8' for column id; the
  // dictionary query at the end must still show 7.
  ASSERT_EQ(a.exec("CREATE TABLE vt (id NUMBER(10) DEFAULT 7, CONSTRAINT vt_pk PRIMARY KEY (id))"),
            0)
      << a.message();
  ASSERT_EQ(
      a.exec("CREATE TABLE vc (id NUMBER(10), CONSTRAINT vc_fk FOREIGN KEY (id) REFERENCES vt)"), 0)
      << a.message();
  ASSERT_EQ(a.exec("INSERT INTO vt VALUES (1)"), 0);
  // CASCADE is needed to have two kept definitions, vt_pk on vt and vc_fk on vc, because the
  // attempts below address one through rel and the other through crel.
  ASSERT_EQ(a.exec("ALTER TABLE vt DISABLE PRIMARY KEY CASCADE"), 0) << a.message();
  ASSERT_EQ(a.exec("COMMIT"), 0);
  const SqlResult oid = db.super("SELECT '" + alice + ".vt'::regclass::oid");
  ASSERT_TRUE(oid.ok && oid.rows.size() == 1) << oid.message;
  const std::string rel = *oid.rows[0][0] + "::oid::regclass";
  const SqlResult child = db.super("SELECT '" + alice + ".vc'::regclass::oid");
  ASSERT_TRUE(child.ok && child.rows.size() == 1) << child.message;
  const std::string crel = *child.rows[0][0] + "::oid::regclass";

  OciSession m(mallory, "pw-m");
  ASSERT_EQ(m.status(), OCI_SUCCESS) << m.message();
  // PostgreSQL looks in the temporary schema before pg_catalog unless the search path says
  // otherwise, so an unqualified pg_class would find this table. Joining with the one role named
  // current_user gives each relation a single row with the caller as its owner. Temporary tables
  // belong to one session, so the attempts must run through m and not through a new login.
  ASSERT_EQ(
      m.exec(immediate("CREATE TEMPORARY TABLE pg_class AS SELECT c.oid, c.relname, "
                       "c.relnamespace, c.relkind, r.oid AS relowner FROM pg_catalog.pg_class c, "
                       "pg_catalog.pg_roles r WHERE r.rolname = current_user")),
      0)
      << m.message();
  // The keepers run as another role, which could not read this table without the grant. A lookup
  // that did reach it would then stop with a permission error instead of believing its rows, and
  // the test would prove less.
  ASSERT_EQ(m.exec(immediate("GRANT SELECT ON pg_temp.pg_class TO PUBLIC")), 0) << m.message();
  // A key definition with a second statement behind it. Had keep_constraint stored it, enabling
  // the key would run the GRANT with the table owner's rights, which the has_table_privilege query
  // at the end would show.
  const std::string grant_away = "PRIMARY KEY (id); GRANT DELETE ON " + alice + ".vt TO " + mallory;
  struct Attempt {
    const char* routine;
    std::string sql;
  };
  const Attempt attempts[] = {
      {"check_constraint_caller", "SELECT vek_oci8.check_constraint_caller(" + rel + ")"},
      {"keep_constraint",
       "SELECT vek_oci8.keep_constraint(" + rel + ", 'vt_pk', '" + doubled(grant_away) + "', 'p')"},
      {"take_constraint",
       "SELECT definition FROM vek_oci8.take_constraint(" + rel + ", 'vt_pk', false)"},
      {"take_constraint (remove)",
       "SELECT definition FROM vek_oci8.take_constraint(" + crel + ", 'vc_fk', true)"},
      {"kept_primary_key", "SELECT vek_oci8.kept_primary_key(" + rel + ")"},
      {"kept_references",
       "SELECT count(*) FROM vek_oci8.kept_references(" + rel + ", '" + alice + ".vt')"},
      {"keep_written",
       "SELECT vek_oci8.keep_written(" + rel + ", ARRAY['d'], ARRAY['id'], ARRAY['8'])"},
  };
  for (const Attempt& t : attempts) {
    SCOPED_TRACE(t.routine);
    EXPECT_EQ(m.exec(immediate(t.sql)), 1031) << m.message();
  }
  // Ends the second login's transaction, so that anything an attempt had changed would be visible
  // to the checks that follow from other sessions.
  ASSERT_EQ(m.exec("COMMIT"), 0);
  // Alice's kept definitions are hers as she kept them: the key comes back as it was, and
  // Mallory holds nothing on her table.
  EXPECT_EQ(a.exec("ALTER TABLE vt ENABLE PRIMARY KEY"), 0) << a.message();
  // Must come after the primary key of vt is enabled, because a foreign key needs an enabled key
  // to refer to.
  EXPECT_EQ(a.exec("ALTER TABLE vc ENABLE CONSTRAINT vc_fk"), 0) << a.message();
  EXPECT_EQ(a.exec("INSERT INTO vt VALUES (1)"), 1);
  EXPECT_EQ(a.query("SELECT data_default FROM user_tab_columns WHERE table_name = 'VT'"),
            (Rows{{"7"}}));
  const SqlResult may =
      db.super("SELECT has_table_privilege('" + mallory + "', '" + alice + ".vt', 'DELETE')");
  ASSERT_TRUE(may.ok) << may.message;
  // PostgreSQL writes a false boolean as "f".
  EXPECT_EQ(may.rows, (Rows{{"f"}}));
}

// A kept definition adds one constraint, whoever wrote it: a second statement or a second
// action of the ALTER TABLE behind it is refused before anything runs, while separators and
// commas inside literals, quoted names and parentheses are part of the one constraint.
TEST(SqlTable, EnablingAddsOneConstraintOnly) {
  Database& db = Database::get();
  const std::string alice = db.create_role("onecon_a", "pw-a");
  const std::string mallory = db.create_role("onecon_m", "pw-m");
  OciSession a(alice, "pw-a");
  ASSERT_EQ(a.status(), OCI_SUCCESS) << a.message();
  // The check on name has a semicolon inside a literal. Enabling it at the end of the test shows
  // that such a semicolon is not taken for the end of a statement.
  ASSERT_EQ(a.exec("CREATE TABLE oc (id NUMBER(10), name VARCHAR2(20), "
                   "CONSTRAINT oc_pk PRIMARY KEY (id), CONSTRAINT oc_name CHECK (name <> ';'))"),
            0)
      << a.message();
  ASSERT_EQ(a.exec("ALTER TABLE oc DISABLE PRIMARY KEY"), 0) << a.message();
  ASSERT_EQ(a.exec("ALTER TABLE oc DISABLE CONSTRAINT oc_name"), 0) << a.message();
  ASSERT_EQ(a.exec("COMMIT"), 0);
  const std::string rel = "'" + alice + ".oc'::regclass";
  // Each entry ends the single constraint in a different way: a second statement, a second ALTER
  // TABLE action after a top-level comma, a real semicolon after one hidden in a comment, a
  // closing parenthesis too many with the rest commented out, and a dollar quote that is never
  // closed. The scan therefore has to skip comments and quotes, yet notice everything that follows
  // them.
  const std::string refused[] = {
      "PRIMARY KEY (id); GRANT DELETE ON " + alice + ".oc TO " + mallory,
      "PRIMARY KEY (id), OWNER TO " + mallory,
      "PRIMARY KEY (id) /* ; */ ; GRANT DELETE ON " + alice + ".oc TO " + mallory,
      "PRIMARY KEY (id)) ; GRANT DELETE ON " + alice + ".oc TO " + mallory + " --",
      "PRIMARY KEY (id) $q$",
  };
  for (const std::string& definition : refused) {
    SCOPED_TRACE(definition);
    // Written straight into the store by the superuser, past keep_constraint and its ownership
    // check, so the refusal that follows has to come from the step that enables the constraint.
    const SqlResult plant =
        db.super("UPDATE vek_oci8.disabled_constraint SET definition = '" + doubled(definition) +
                 "' WHERE conrelid = " + rel + " AND conname = 'oc_pk'");
    ASSERT_TRUE(plant.ok) << plant.message;
    EXPECT_EQ(a.exec("ALTER TABLE oc ENABLE PRIMARY KEY"), 911) << a.message();
    // Clears whatever the failed ALTER left open before the next definition is tried; its result
    // does not matter.
    a.exec("ROLLBACK");
    // One query covers both kinds of side effect: the DELETE privilege that the GRANT entries
    // would give, and the table's owner, which OWNER TO would change.
    const SqlResult state = db.super(
        "SELECT has_table_privilege('" + mallory + "', " + rel +
        ", 'DELETE'), "
        "(SELECT r.rolname FROM pg_class c JOIN pg_roles r ON r.oid = c.relowner WHERE c.oid = " +
        rel + ")");
    ASSERT_TRUE(state.ok) << state.message;
    EXPECT_EQ(state.rows, (Rows{{"f", alice}}));
  }
  // The loop leaves its last refused text in the store, so a plain key definition has to go back
  // before the key can be enabled.
  ASSERT_TRUE(db.super("UPDATE vek_oci8.disabled_constraint SET definition = 'PRIMARY KEY (id)' "
                       "WHERE conrelid = " +
                       rel + " AND conname = 'oc_pk'")
                  .ok);
  EXPECT_EQ(a.exec("ALTER TABLE oc ENABLE PRIMARY KEY"), 0) << a.message();
  EXPECT_EQ(a.exec("ALTER TABLE oc ENABLE CONSTRAINT oc_name"), 0) << a.message();
  // The value ';' breaks the check and gives 2290, so no row with id 1 is stored. That is why the
  // next insert of id 1 succeeds and only the one after it is a duplicate.
  EXPECT_EQ(a.exec("INSERT INTO oc VALUES (1, ';')"), 2290);
  EXPECT_EQ(a.exec("INSERT INTO oc VALUES (1, 'a')"), 0);
  EXPECT_EQ(a.exec("INSERT INTO oc VALUES (1, 'b')"), 1);
}

}  // namespace
}  // namespace vek::test

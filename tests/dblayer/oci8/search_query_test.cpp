// Stream query set-up and the statements it builds, on layers made with plain SQL in the
// test program's database: the texts for the storage kinds and query forms (each one also
// prepared and described by the set-up), the order of the set-up's checks, the refusal of
// client texts that are not one expression or not column names, and the constraint setters.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/search/search_query.h"
#include "dblayer/oci8/version/version_query.h"
#include "tests/dblayer/oci8/query_fixture.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_layer.h"
#include "vek/db_stream_query.h"
#include "vek/db_stream_segments.h"
#include "vek/dbtune.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::query::Query;
using vek::test::query::upper;

// The answer the session's registration callback gives for whichever table is asked about. The
// callback captures nothing, so this has to be a global, and a test can change it while its
// session is open.
TQ_REGINFO g_registration{};

// Runs one statement as the superuser, or as vek with the owner password. The assertion leaves
// only this function, so a failed statement is recorded against the test while the caller goes on
// to its next step.
void run(const std::string& sql, bool as_vek = false) {
  Database& db = Database::get();
  auto r = as_vek ? db.as("vek", db.owner_password(), sql) : db.super(sql);
  ASSERT_TRUE(r.ok) << sql << ": " << r.message;
}

// Layers 9201..9205 of the owner role: LONG RAW, BLOB, SDO_GEOMETRY column, NORMALIZED and
// a load-only LONG RAW layer, each with its business table and feature table.
class StreamQuery : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share these tables and layer rows. The role comes first,
  // then the system tables, then the role's own tables, and last the rows that register them as
  // layers.
  static void SetUpTestSuite() {
    Database& db = Database::get();
    owner_ = db.create_role("qyown", "pw");
    {
      auto admin = vek::test::open_owner_session();
      const DBTUNE_SYSTAB_CONFIG storage{};
      // The exists calls return 0 when the table is there, so a non-zero result leads to the
      // create. A database that already has the system tables keeps them.
      if (DB_instance_spatial_ref_table_exists(admin.get()) != 0) {
        ASSERT_EQ(DB_instance_spatial_ref_table_create(admin.get(), &storage), 0);
      }
      if (DB_instance_layers_table_exists(admin.get()) != 0) {
        ASSERT_EQ(DB_instance_layers_table_create(admin.get(), &storage), 0);
      }
    }
    const std::string o = owner_;
    {
      // The owner's tables, made through the database layer as the server makes them.
      DB_HOST_CONFIG c = vek::test::host_config();
      DB_SESSION* raw = nullptr;
      ASSERT_EQ(DB_instance_open("", o.c_str(), "pw", &c, &raw), 0);
      // From here the handle closes with the block, before the layer rows are written through
      // other connections.
      vek::test::SessionPtr owner(raw);
      // The area column is also in the business tables, so a query that joins the two must qualify
      // it. The names numofpts and eminx exist only here, which lets tests force a query to need
      // the feature table.
      const std::string features =
          " (fid INTEGER, numofpts INTEGER, entity INTEGER, points LONG RAW, area FLOAT(64),"
          " len FLOAT(64), eminx FLOAT(64))";
      std::vector<std::string> ddl;
      // All five business tables have the same columns. Only the layer's storage flags make the
      // set-up treat shape as a feature id, a geometry column or a geometry table key.
      for (const char* t : {"roads", "parcels", "sdocol", "norm", "loaded"})
        ddl.push_back(std::string("CREATE TABLE ") + t +
                      " (name VARCHAR2(20), shape INTEGER, objectid INTEGER, area FLOAT(64))");
      // Only the LONG RAW and BLOB layers get an F table, named by layer id. SDOCOL keeps its
      // shape in the business table and NORM uses norm_sdogeom.
      for (int id : {9201, 9202, 9205}) ddl.push_back("CREATE TABLE F" + std::to_string(id) + features);
      ddl.push_back("CREATE TABLE norm_sdogeom (sdo_gid INTEGER, sdo_eseq INTEGER, sdo_etype "
                    "INTEGER, sdo_seq INTEGER)");
      ddl.push_back("CREATE TABLE docs (name VARCHAR2(20), body LONG RAW, objectid INTEGER)");
      // Made in the owner's schema because the log file query reads its row ids from the owner's
      // VEK_LOGFILE_DATA.
      ddl.push_back("CREATE TABLE vek_logfile_data (logfile_data_id INTEGER, vek_row_id INTEGER)");
      // The adds and deletes tables of roads as versioned table 5.
      ddl.push_back("CREATE TABLE A5 (name VARCHAR2(20), shape INTEGER, objectid INTEGER, "
                    "area FLOAT(64), vek_state_id INTEGER)");
      ddl.push_back("CREATE TABLE D5 (vek_state_id INTEGER, vek_deletes_row_id INTEGER, "
                    "deleted_at INTEGER)");
      // docs as versioned table 6.
      ddl.push_back("CREATE TABLE A6 (name VARCHAR2(20), body LONG RAW, objectid INTEGER, "
                    "vek_state_id INTEGER)");
      ddl.push_back("CREATE TABLE D6 (vek_state_id INTEGER, vek_deletes_row_id INTEGER, "
                    "deleted_at INTEGER)");
      for (const std::string& sql : ddl)
        ASSERT_EQ(db_sda_execute_immediate(owner.get(), sql.c_str(), 1, DB_EXEC_DDL), 0) << sql;
    }
    // Rows left by an earlier run would clash with the inserts below. The layers go before the
    // spatial reference whose srid they carry.
    run("DELETE FROM vek.layers WHERE layer_id BETWEEN 9201 AND 9299", true);
    run("DELETE FROM vek.spatial_references WHERE srid = 9200", true);
    run("INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits,"
        " falsem, munits, srtext) VALUES (9200, 0, 0, 1000, 0, 1, 0, 1, 'UNKNOWN')",
        true);
    // The extra bit on 9205 is the sole difference in flags from 9201 and is what makes its set-up
    // fail with TQ_LAYER_LOAD_ONLY.
    const struct {
      int id;
      const char* table;
      int flags;
    } layers[] = {{9201, "ROADS", DB_STORAGE_LONG_RAW},
                  {9202, "PARCELS", DB_STORAGE_BLOB},
                  {9203, "SDOCOL", DB_STORAGE_SDO_COLUMN},
                  {9204, "NORM", DB_STORAGE_NORMALIZED},
                  {9205, "LOADED", DB_STORAGE_LONG_RAW | 0x100000}};
    // Owner, table and column are stored in upper case although the tests ask for roads and shape
    // in lower case, so each lookup also covers the folding of names.
    for (const auto& l : layers)
      run("INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags,"
          " layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid,"
          " base_layer_id) VALUES (" + std::to_string(l.id) + ", '" + upper(o) + "', '" +
          l.table + "', 'SHAPE', " + std::to_string(l.flags) + ", 0, 100, 0, 0, 0, 0, 10, 10, 1,"
          " 9200, 0)",
          true);
  }

  // Gives each test its own session and default registration, so a layer held by one test's
  // session or a flag it changed does not reach the next.
  void SetUp() override {
    g_registration = TQ_REGINFO{};
    // With this flag the set-up looks for a layer on the queried table. Tests that want no lookup
    // set the flags to 0.
    g_registration.object_flags = TQ_REG_LAYER_TABLE;
    vek::db::store(g_registration.rowid_column, 32, "OBJECTID");
    DB_HOST_CONFIG c = vek::test::host_config();
    c.layer_cache_slots = 10;
    // Copies the global at the time of the call, not when the session opens, and ignores the table
    // name. ROADS and DOCS therefore get the same registration, with OBJECTID as row-id column.
    c.registration_callback = [](void*, const char*, void* out) {
      *static_cast<TQ_REGINFO*>(out) = g_registration;
      return 0;
    };
    DB_SESSION* s = nullptr;
    ASSERT_EQ(DB_instance_open("", owner_.c_str(), "pw", &c, &s), 0)
        << DB_instance_get_xerr(s).message;
    session_.reset(s);
    // Built statements write the owner in upper case, so the expected texts need this form and not
    // the role name used to log in.
    O_ = upper(owner_);
  }

  // Streams are locals of a test body, so they are gone before the fixture releases the session
  // they were made on.
  vek::test::StreamPtr stream() { return vek::test::make_stream(session_.get(), O_.c_str()); }

  // O stands for the owner in expected texts.
  std::string expand(std::string text) const {
    // Searches from the start after each replacement, which ends because the owner name does not
    // itself contain the mark. With owner ABC, "{O}.ROADS , {O}.F9201" becomes "ABC.ROADS ,
    // ABC.F9201".
    for (std::size_t at = text.find("{O}"); at != std::string::npos; at = text.find("{O}"))
      text.replace(at, 3, O_);
    return text;
  }

  // Static because the suite set-up, which has no fixture object, fills it once for the tests that
  // follow.
  static inline std::string owner_;
  vek::test::SessionPtr session_;
  std::string O_;
};
VEK_DATABASE_SUITE(StreamQuery);

// Texts are compared to the last blank, so a change in the spacing of the builder fails here even
// when the SQL means the same.
TEST_F(StreamQuery, BuildsTheStatementOfEachFormAndPreparesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::string> tables;
    // Given with or without a leading WHERE in any letter case. The builder drops that word and
    // puts its own "where (...)" around the rest, leaving literals as written.
    std::string where;
    // A mask of shape types, where 0 means no filter. On the BLOB layer 0x10 becomes ENTITY = 8 or
    // 264 (8 + 256), and on the NORMALIZED layer 0x4 becomes SDO_ETYPE = 4.
    int32_t shape_types;
    // The trailing clause goes after the where clause, and its column name comes out in upper
    // case: "ORDER BY name" ends as "ORDER BY NAME".
    std::string by;
    std::string expected;
    // ATTRIBUTES_WITH_SHAPES is expected where attributes and shape are read through a join to an
    // F table. Shape alone, a shape kept in the business table, and row ids of the NORMALIZED
    // layer all stay PLAIN.
    int32_t method;
  };
  // The (+) on the feature side makes an outer join, so a row whose shape has no feature still
  // comes back. The area case shows the qualifying: plain "area" would fit both ROADS and F9201,
  // so it is written ROADS.area.
  const Case cases[] = {
      {"attributes with shapes",
       {"name", "shape"},
       {"roads"},
       "",
       0,
       "",
       "select  name,  shape,   SHAPE.fid,SHAPE.numofpts,SHAPE.entity,SHAPE.points,SHAPE.rowid "
       "from  {O}.ROADS , {O}.F9201 SHAPE where SHAPE.FID(+) = {O}.ROADS.SHAPE",
       DB_QUERY_ATTRIBUTES_WITH_SHAPES},
      {"shape only", {"shape"}, {"roads"}, "", 0, "", "select  shape from  {O}.ROADS ",
       DB_QUERY_PLAIN},
      {"attributes with a where clause",
       {"name"},
       {"roads"},
       "name = 'it''s'",
       0,
       "",
       "select  name from  {O}.ROADS  where (name = 'it''s')",
       DB_QUERY_PLAIN},
      {"leading where in any case",
       {"name"},
       {"roads"},
       "  WhErE name = 'a'",
       0,
       "ORDER BY name",
       "select  name from  {O}.ROADS  where (name = 'a') ORDER BY NAME",
       DB_QUERY_PLAIN},
      {"shape attribute qualified with the table",
       {"area", "shape"},
       {"roads"},
       "",
       0,
       "",
       "select  ROADS.area,  shape,   SHAPE.fid,SHAPE.numofpts,SHAPE.entity,SHAPE.points,"
       "SHAPE.rowid from  {O}.ROADS , {O}.F9201 SHAPE where SHAPE.FID(+) = {O}.ROADS.SHAPE",
       DB_QUERY_ATTRIBUTES_WITH_SHAPES},
      {"star on a BLOB layer with a shape-type filter",
       {"*"},
       {"parcels"},
       "",
       0x10,
       "",
       "select  PARCELS.*,   SHAPE.fid,SHAPE.numofpts,SHAPE.entity,SHAPE.points,SHAPE.rowid "
       "from  {O}.PARCELS , {O}.F9202 SHAPE where (SHAPE.ENTITY = 8  OR SHAPE.ENTITY = 264 )"
       " and SHAPE.FID(+) = {O}.PARCELS.SHAPE",
       DB_QUERY_ATTRIBUTES_WITH_SHAPES},
      {"shape column in the business table",
       {"name", "shape", "area"},
       {"sdocol"},
       "",
       0,
       "",
       "select  name,  shape,  0,  {O}.SDOCOL.OBJECTID from  {O}.SDOCOL ",
       DB_QUERY_PLAIN},
      {"row ids of a NORMALIZED layer with its shape-type filter",
       {"TQ_ROW_ID", "name"},
       {"norm"},
       "",
       0x4,
       "",
       // SDO_ETYPE is a column of the geometry table: the describe rebuilds with the join.
       "select  UNIQUE  {O}.NORM.SHAPE TQ_ROW_ID,  name from  {O}.NORM , {O}.NORM_SDOGEOM SHAPE "
       "where (SDO_ETYPE = 4 ) and SHAPE.SDO_GID(+) = {O}.NORM.SHAPE",
       DB_QUERY_PLAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query q(c.columns, c.tables, c.where, c.shape_types, c.by);
    auto s = stream();
    ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, nullptr, nullptr), 0)
        << DB_stream_get_xerr(s.get()).message;
    // Must stop the test here, since building a std::string from a null pointer in the next check
    // is undefined.
    ASSERT_NE(s->query.whole.text, nullptr);
    EXPECT_EQ(std::string(s->query.whole.text), expand(c.expected));
    EXPECT_EQ(s->query_method, c.method);
    EXPECT_EQ(s->query.query_stream, 1);
  }
}

// The first part runs the whole set-up with a log file. The second builds only the where clause
// from row-lock settings written straight into the stream.
TEST_F(StreamQuery, LogFileAndRowLockFiltersJoinTheQuery) {
  TQ_LOGINFO log{};
  vek::db::store(log.name, sizeof log.name, (O_ + ".LOG1").c_str());
  vek::db::store(log.target_table, sizeof log.target_table, "roads");
  // Written into the subquery as a literal. DISTINCT there keeps a row id that was logged twice
  // from doubling the joined row.
  log.logfile_data_id = 42;
  log.flags = 2;
  // The log's own registration names the business table column that is matched with vek_row_id.
  vek::db::store(log.registration.rowid_column, 32, "OBJECTID");
  Query q({"name"}, {"roads"});
  auto s = stream();
  ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, &log, nullptr), 0)
      << DB_stream_get_xerr(s.get()).message;
  EXPECT_EQ(std::string(s->query.whole.text),
            expand("select  /*+  ORDERED INDEX({O}.VEK_LOGFILE_DATA {O}.VEK_LOGFILE_DATA_IDX1) "
                   "INDEX({O}.VEK_LOGFILE_DATA {O}.VEK_LOGFILE_DATA_IDX2) */  name from  "
                   "(SELECT DISTINCT vek_row_id FROM {O}.VEK_LOGFILE_DATA WHERE "
                   "{O}.VEK_LOGFILE_DATA.logfile_data_id = 42) LF_,  {O}.ROADS  where  "
                   "(LF_.vek_row_id = {O}.ROADS.OBJECTID)"));

  // Row-lock filters, with the stream user's quotes doubled.
  const struct {
    // Going by the texts, 0x20 asks for rows the user has locked, 0x40 for rows locked by others
    // and 0x80 for unlocked rows. 0x20 with 0x40 needs no user test, and all three together let
    // every row through, so no filter is written.
    int32_t flags;
    const char* filter;
  } locks[] = {
      {0x20, " where ( (EXISTS (select ROW_ID from L7 where ROW_ID = T.OBJECTID and USER_NAME = "
             "'O''B')) )"},
      {0x20 | 0x40, " where ( (EXISTS (select ROW_ID from L7 where ROW_ID = T.OBJECTID)) )"},
      {0x40 | 0x80, " where ( (EXISTS (select ROW_ID from L7 where ROW_ID = T.OBJECTID and "
                    "USER_NAME != 'O''B')) OR (NOT EXISTS (select ROW_ID from L7 where ROW_ID = "
                    "T.OBJECTID)) )"},
      {0x20 | 0x40 | 0x80, ""},
  };
  for (const auto& l : locks) {
    SCOPED_TRACE(l.flags);
    // A quote inside the user name would end the SQL literal early, so O'B has to come out as
    // 'O''B'.
    auto ls = vek::test::make_stream(session_.get(), "O'B");
    // Stores the query alone, without the full set-up. The suite makes no table L7, so the test
    // stays with building the text and does not go through the set-up that prepares it.
    ASSERT_EQ(db_stream_set_queryinfo(ls.get(), &q.info), 0);
    ls->row_locks.flags = l.flags;
    ls->row_locks.enabled = 1;
    ls->row_locks.set_up = 1;
    vek::db::store(ls->row_locks.lock_table, DB_NAME_SIZE, "L7");
    vek::db::store(ls->row_locks.table, DB_NAME_SIZE, "T");
    vek::db::store(ls->row_locks.rowid_column, 32, "OBJECTID");
    // The call needs places for its results, but the test looks only at the where clause kept in
    // the stream.
    const char* text = nullptr;
    int32_t shape = 0;
    int32_t binds = 0;
    ASSERT_EQ(S_build_query_sql(ls.get(), nullptr, nullptr, &text, &shape, nullptr, &binds), 0);
    // The case with all three flags may leave no where text at all, and null is read as the empty
    // string it expects.
    EXPECT_EQ(std::string(ls->query.where.text != nullptr ? ls->query.where.text : ""), l.filter);
  }
}

TEST_F(StreamQuery, VersionedTablesReadThroughTheirAliasAndLiteralsStayAsWritten) {
  DB_MV_TABLE_ENTRY entry{};
  vek::db::store(entry.table_name, sizeof entry.table_name, "roads");
  // Picks the adds and deletes tables by number: 5 gives A5 and D5 in the generated view.
  entry.registration_id = 5;
  vek::db::store(entry.alias, sizeof entry.alias, "V5");
  vek::db::store(entry.rowid_column, sizeof entry.rowid_column, "OBJECTID");
  // The entry takes non-const char pointers, so the name sits in a local array that lives as long
  // as the spec is used.
  char name[] = "NAME";
  char* columns[] = {name};
  entry.columns = columns;
  entry.column_count = 1;
  // The list of states to read. It is copied into each IN (...) of the view, so "0" gives
  // VEK_STATE_ID IN (0) and DELETED_AT IN (0).
  char lineage[] = "0";
  DB_MV_QUERY_SPEC spec{};
  spec.kind = 3;
  spec.source_lineage = lineage;
  spec.entries = &entry;
  spec.entry_count = 1;
  // Holds the table prefix in two letter cases outside quotes and twice inside them. Both outer
  // ones must become V5. while 'ROADS.NAME' and 'roads.x' keep their text, or the query would
  // compare with other values.
  Query q({"name"}, {"roads"}, "roads.name = 'ROADS.NAME' OR ROADS.name <> 'roads.x'");
  auto s = stream();
  ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, &spec, nullptr, nullptr), 0)
      << DB_stream_get_xerr(s.get()).message;
  // The view has two halves: table rows without a matching delete, then rows of A5 in the listed
  // states that D5 does not delete. The select list and where clause see only the alias V5.
  EXPECT_EQ(std::string(s->query.whole.text),
            expand("select  V5.NAME from  (SELECT /*+  */ b.NAME FROM (SELECT "
                   "VEK_DELETES_ROW_ID,VEK_STATE_ID FROM {O}.D5 WHERE VEK_STATE_ID = 0 AND "
                   "DELETED_AT IN (0)) d, {O}.ROADS b WHERE b.OBJECTID = "
                   "d.VEK_DELETES_ROW_ID(+) AND d.VEK_STATE_ID IS NULL UNION ALL SELECT a.NAME "
                   " FROM  {O}.A5 a  WHERE (a.OBJECTID,a.VEK_STATE_ID /* 2nd Oracle bug work "
                   "around. */) NOT IN (SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID,VEK_STATE_ID "
                   "FROM {O}.D5 WHERE DELETED_AT IN (0)) AND a.VEK_STATE_ID IN (0) ) V5  "
                   "where (V5.name = 'ROADS.NAME' OR V5.name <> 'roads.x')"));
  // The from clause on the business table is kept beside the versioned one and does not name the
  // view.
  EXPECT_EQ(std::string(s->query.plain_from.text), expand("from  {O}.ROADS "));
  // Only a prefix that starts a name is replaced. In a.roads.x it follows a dot and stays, roads.y
  // becomes V.y, and the double-quoted name is left alone. The search list includes the dot and
  // the replacement list does not.
  EXPECT_EQ(db_rewrite_prefixes("a.roads.x = roads.y AND \"ROADS.Z\" = 1", {"ROADS."}, {"V"}),
            "a.roads.x = V.y AND \"ROADS.Z\" = 1");
}

TEST_F(StreamQuery, ClientTextsThatAreNotOneExpressionOrColumnNamesAreRefused) {
  // The builder puts the where text in parentheses, so "x) OR (1=1" would read as two expressions
  // and "--" would swallow the closing one. Doubled quotes inside a literal are still one
  // expression and pass.
  const struct {
    // A star is accepted after a table name, as in roads.*, but not before a column, as in *.name.
    // The pseudo column TQ_ROW_ID passes too.
    std::vector<std::string> columns;
    std::string where;
    std::string by;
    int rc;
  } cases[] = {
      {{"name"}, "x) OR (1=1", "", TQ_INVALID_ARGUMENT},
      {{"name"}, "1=1; DROP TABLE t", "", TQ_INVALID_ARGUMENT},
      {{"name"}, "a = 1 -- c", "", TQ_INVALID_ARGUMENT},
      {{"name"}, "name = 'it''s'", "", 0},
      {{"a); DROP"}, "", "", TQ_INVALID_ARGUMENT},
      {{"name", "*.name"}, "", "", TQ_INVALID_ARGUMENT},
      {{"roads.*", "TQ_ROW_ID"}, "", "", 0},
      {{"name"}, "", "ORDER BY name) UNION (SELECT 1", TQ_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    // The trace uses the first column, so a case needs at least one.
    SCOPED_TRACE(c.columns[0] + " / " + c.where + " / " + c.by);
    Query q(c.columns, {"roads"}, c.where, 0, c.by);
    auto s = stream();
    EXPECT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, nullptr, nullptr), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(s->query.whole.text, nullptr);  // nothing was built or run
    }
  }
}

// Each case is built to fail at one check with its own code. The last part reuses a stream that
// already holds a layer.
TEST_F(StreamQuery, SetUpChecksInTheirOrder) {
  TQ_LOGINFO other_table{};
  vek::db::store(other_table.target_table, sizeof other_table.target_table, "parcels");
  TQ_LOGINFO layer_ids{};
  vek::db::store(layer_ids.target_table, sizeof layer_ids.target_table, "roads");
  // With this flag the log holds ids of a layer. Layer 7 is not the 9201 that roads.shape leads
  // to, hence the mismatch.
  layer_ids.flags = 4;
  layer_ids.layer_id = 7;
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::string> tables;
    const TQ_LOGINFO* log;
    // Written into the stream before the set-up, together with the registration id. Flag 0x20 with
    // id 0 stops at the registration check. Flag 0x80 with id 3 gets past it and stops because row
    // locking was not prepared.
    int32_t lock_flags;
    int32_t registration_id;
    int rc;
  };
  const Case cases[] = {
      {"two layers named", {"roads.shape", "parcels.shape"}, {"roads", "parcels"}, nullptr, 0,
       0, TQ_LAYER_MISMATCH},
      {"log target outside the query", {"name"}, {"roads"}, &other_table, 0, 0,
       TQ_LAYER_NOT_IN_QUERY},
      {"log of another layer's ids", {"shape"}, {"roads"}, &layer_ids, 0, 0, TQ_LAYER_MISMATCH},
      {"row-lock filter without a registration", {"name"}, {"roads"}, nullptr, 0x20, 0,
       TQ_TABLE_NOT_REGISTERED},
      {"row-lock filter without row locking", {"name"}, {"roads"}, nullptr, 0x80, 3,
       TQ_ROW_LOCK_NOT_PREPARED},
      {"load-only layer", {"shape"}, {"loaded"}, nullptr, 0, 0, TQ_LAYER_LOAD_ONLY},
      {"missing column, no layer", {"nosuch"}, {"roads"}, nullptr, 0, 0, TQ_COLUMN_NOEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag stays off once cleared, so this case has to remain last in the table. One placed
    // after it would run without a layer lookup.
    if (std::string(c.name) == "missing column, no layer") g_registration.object_flags = 0;
    Query q(c.columns, c.tables);
    auto s = stream();
    s->row_locks.flags = c.lock_flags;
    s->filters.reginfo.registration_id = c.registration_id;
    EXPECT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, c.log, nullptr), c.rc);
    // Whichever check fails, the stream is left without a statement text.
    EXPECT_EQ(s->query.whole.text, nullptr);
  }
  g_registration.object_flags = TQ_REG_LAYER_TABLE;
  // A query of another layer than the one the stream holds.
  auto s = stream();
  Query roads({"shape"}, {"roads"});
  ASSERT_EQ(DB_stream_init_query_layer(s.get(), &roads.info, nullptr, nullptr, nullptr), 0);
  // Has to use the same stream: the layer it took from roads is 9201, and PARCELS is 9202. A
  // stream without a layer accepts PARCELS, as the BLOB case of the first test shows.
  Query parcels({"shape"}, {"parcels"});
  EXPECT_EQ(DB_stream_init_query_layer(s.get(), &parcels.info, nullptr, nullptr, nullptr),
            TQ_LAYER_NOT_IN_QUERY);
}

// The name eminx is not a column of ROADS, so a statement on that table alone cannot be described.
// The set-up then adds the join to F9201 and takes the layer from it.
TEST_F(StreamQuery, ColumnOfTheFeatureTableRebuildsWithTheOuterJoin) {
  Query q({"name", "eminx"}, {"roads"});
  auto s = stream();
  g_registration.object_flags = 0;  // the set-up looks for no layer: the join finds it
  ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, nullptr, nullptr), 0)
      << DB_stream_get_xerr(s.get()).message;
  EXPECT_EQ(s->query.outer_join, 1);
  // Guards the read of layer_id below, as the set-up began without a layer.
  ASSERT_NE(s->layer, nullptr);
  EXPECT_EQ(s->layer->layer_id, 9201);
  // Although the feature table is joined, none of its shape columns are selected, because the
  // caller asked only for name and eminx.
  EXPECT_EQ(std::string(s->query.whole.text),
            expand("select  name,  eminx from  {O}.ROADS , {O}.F9201 SHAPE where "
                   "SHAPE.FID(+) = {O}.ROADS.SHAPE"));
}

TEST_F(StreamQuery, SpatialConstraintSwitchesOnForAnEnvelopeAndKeepsFiltersOnFailure) {
  Query q({"name", "shape"}, {"roads"});
  auto s = stream();
  ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, nullptr, nullptr), 0);
  // The stream keeps this pointer, as the check after the failed call shows, so the array must
  // stay alive while the stream uses its filters.
  TQ_FILTER roads[1] = {};
  vek::db::store(roads[0].table, sizeof roads[0].table, "roads");
  vek::db::store(roads[0].spatial_column, sizeof roads[0].spatial_column, "shape");
  // Values run minx, miny, maxx, maxy. Equal corners such as 5,5,5,5 still count as an envelope. A
  // minimum above its maximum on either axis (6 > 5) switches the constraint off and stores the
  // empty envelope INT_MAX, INT_MAX, 0, 0.
  const struct {
    ENVELOPE envelope;
    int32_t on;
    ENVELOPE stored;
  } cases[] = {{{1, 2, 3, 4}, 1, {1, 2, 3, 4}},
               {{5, 5, 5, 5}, 1, {5, 5, 5, 5}},
               {{6, 0, 5, 9}, 0, {INT_MAX, INT_MAX, 0, 0}},
               {{0, 6, 9, 5}, 0, {INT_MAX, INT_MAX, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.envelope.minx);
    ASSERT_EQ(DB_stream_set_spatial_constraints(s.get(), 1, roads, c.envelope, 9), 0);
    EXPECT_EQ(s->search.spatial_constraint, c.on);
    EXPECT_EQ(s->query.envelope.minx, c.stored.minx);
    EXPECT_EQ(s->query.envelope.maxy, c.stored.maxy);
    // The filters are stored even when the envelope switches the constraint off.
    EXPECT_EQ(s->filters.block.count, 1);
  }
  // The loop's last case left the constraint off. This valid envelope turns it on again, so the
  // failed call below has something it could wrongly clear.
  ASSERT_EQ(DB_stream_set_spatial_constraints(s.get(), 1, roads, ENVELOPE{1, 1, 2, 2}, 0), 0);
  TQ_FILTER other[1] = {};
  vek::db::store(other[0].table, sizeof other[0].table, "parcels");
  EXPECT_EQ(DB_stream_set_spatial_constraints(s.get(), 1, other, ENVELOPE{0, 0, 1, 1}, 0),
            TQ_LAYER_NOT_IN_QUERY);
  EXPECT_EQ(s->filters.block.filters, roads);  // the earlier filters and constraint stay
  EXPECT_EQ(s->search.spatial_constraint, 1);
  EXPECT_EQ(s->layer->layer_id, 9201);
  // A new set-up switches the constraint off and tests the filters again.
  ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(s->search.spatial_constraint, 0);
  // Filters that yield no layer on a stream without one.
  auto bare = stream();
  // Zeroed, so it names no table, and the stream has had no set-up to give it a layer. This fails
  // with a different code from a filter that names another layer.
  TQ_FILTER nameless[1] = {};
  EXPECT_EQ(DB_stream_set_spatial_constraints(bare.get(), 1, nameless, ENVELOPE{0, 0, 1, 1}, 0),
            TQ_NO_LAYER_FOR_FILTERS);
}

TEST_F(StreamQuery, RasterConstraintReplacesAndFreesTheOneBefore) {
  auto s = stream();
  // The stream takes ownership and frees the constraint itself, so it comes from the C allocator
  // and the test must not free either one.
  auto* first = static_cast<TQ_RASCONSTRAINT*>(std::calloc(1, sizeof(TQ_RASCONSTRAINT)));
  auto* second = static_cast<TQ_RASCONSTRAINT*>(std::calloc(1, sizeof(TQ_RASCONSTRAINT)));
  EXPECT_EQ(DB_stream_set_raster_constraint(s.get(), first, 1, 2), 0);
  EXPECT_EQ(DB_stream_set_raster_constraint(s.get(), second, 3, 4), 0);  // LSan: first freed
  EXPECT_EQ(s->raster.constraint, second);
  // The last argument is the row offset, and the 4 of the second call has replaced the earlier 2.
  EXPECT_EQ(s->query.raster_row_offset, 4);
}

}  // namespace

// Calls the single rebuilding steps directly after an ordinary set-up, so each changed statement
// can be compared without running it. Each block has its own streams.
TEST_F(StreamQuery, ExecuteTimeFormsRebuildThePreparedStatement) {
  // A filter of the layer gives a query without its shape column the layer.
  TQ_FILTER filter{};
  vek::db::store(filter.table, sizeof filter.table, "roads");
  vek::db::store(filter.spatial_column, sizeof filter.spatial_column, "SHAPE");
  filter.filter_type = TQ_FILTER_SHAPE;
  {
    // Filters without the shape column: the column is added and the order kept.
    Query q({"name"}, {"roads"}, "", 0, "ORDER BY name");
    auto s = stream();
    // The minimum lies above the maximum, so no spatial constraint is switched on and the call
    // only attaches the filter. It comes before the set-up because the query names no shape
    // column.
    ASSERT_EQ(DB_stream_set_spatial_constraints(s.get(), 1, &filter, ENVELOPE{1, 1, 0, 0}, 0), 0);
    ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(S_add_shape_column(s.get()), 0) << DB_stream_get_xerr(s.get()).message;
    // The added column is fully qualified and goes at the end of the list, so the caller's own
    // column positions do not move.
    EXPECT_EQ(std::string(s->query.whole.text),
              expand("select  name , {O}.ROADS.SHAPE from  {O}.ROADS  ORDER BY NAME"));
    // The new text has been prepared as well, not just stored.
    EXPECT_NE(s->query.stmt.stmt, nullptr);
  }
  {
    // A log of row ids: its row-id column is added once, unless it is listed.
    TQ_LOGINFO log{};
    vek::db::store(log.target_table, sizeof log.target_table, "roads");
    vek::db::store(log.registration.rowid_column, 32, "OBJECTID");
    Query q({"name"}, {"roads"});
    auto s = stream();
    ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(S_add_log_rowid_column(s.get(), &log), 0) << DB_stream_get_xerr(s.get()).message;
    // The appended column takes its table name from the log's target as written there, hence roads
    // in lower case.
    EXPECT_EQ(std::string(s->query.whole.text),
              expand("select  name , roads.OBJECTID from  {O}.ROADS "));
    EXPECT_EQ(s->query.rowid_column_appended, 1);
    Query listed({"objectid", "name"}, {"roads"});
    auto t = stream();
    ASSERT_EQ(DB_stream_init_query_layer(t.get(), &listed.info, nullptr, nullptr, nullptr), 0);
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(DB_stream_describe_sql(t.get(), nullptr, &count, &defs, nullptr), 0);
    ASSERT_EQ(S_add_log_rowid_column(t.get(), &log), 0);
    // The query says objectid and the log OBJECTID, yet it is found as the first column, counted
    // from 0, and nothing is appended.
    EXPECT_EQ(t->query.rowid_column, 0);
    EXPECT_EQ(t->query.rowid_column_appended, 0);
  }
  {
    // Shapes read apart from the join: method 5 over the business table alone.
    Query q({"name", "shape"}, {"roads"});
    auto s = stream();
    ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(s->query_method, DB_QUERY_ATTRIBUTES_WITH_SHAPES);
    ASSERT_EQ(S_drop_feature_join(s.get()), 0) << DB_stream_get_xerr(s.get()).message;
    EXPECT_EQ(std::string(s->query.whole.text), expand("select  name,  shape  from  {O}.ROADS  "));
    EXPECT_EQ(s->query_method, DB_QUERY_PLAIN);
    // The shape column is still in the list but now comes back as the plain id in ROADS, so it no
    // longer counts as the spatial column.
    EXPECT_EQ(s->attributes.spatial_column_selected, 0);
    // A where clause on a feature-table column keeps the join.
    Query on_features({"name", "shape"}, {"roads"}, "numofpts > 2");
    auto t = stream();
    ASSERT_EQ(DB_stream_init_query_layer(t.get(), &on_features.info, nullptr, nullptr, nullptr), 0);
    // Returns success without changing anything: numofpts exists only in F9201, so the where
    // clause would fail without the join.
    ASSERT_EQ(S_drop_feature_join(t.get()), 0);
    EXPECT_EQ(t->query_method, DB_QUERY_ATTRIBUTES_WITH_SHAPES);
  }
  {
    // The id-list statement: one placeholder per array row, numbered from 0.
    Query q({"name"}, {"roads"}, "name <> 'x'");
    auto s = stream();
    ASSERT_EQ(DB_stream_set_spatial_constraints(s.get(), 1, &filter, ENVELOPE{1, 1, 0, 0}, 0), 0);
    ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, nullptr, nullptr), 0);
    // Set by hand here, since the id-list statement is prepared on its own and not as part of an
    // execute.
    db_attr_arrays(s.get())->by_id_list = 1;
    // The call passes 3, but the text still has 100 placeholders, so one prepared statement can
    // serve lists of different lengths.
    ASSERT_EQ(S_prepare_fidlist_query(s.get(), 3), 0) << DB_stream_get_xerr(s.get()).message;
    std::string expected = expand(
        "SELECT /*+ INDEX({O}.ROADS A9201_IX1) */  name  , {O}.ROADS.SHAPE from  {O}.ROADS  "
        "where (name <> 'x') and {O}.ROADS.SHAPE in (");
    // Gives " :fid0,  :fid1, " and so on up to " :fid99) ", where the last one closes the list in
    // place of a comma.
    for (int i = 0; i < 100; ++i) expected += " :fid" + std::to_string(i) + (i < 99 ? ", " : ") ");
    EXPECT_EQ(std::string(s->query.fidlist_sql.text), expected);
    // The caller listed only name, so the shape id was added by the preparation and is marked as
    // not the caller's.
    EXPECT_EQ(s->query.id_column_appended, 1);
    EXPECT_EQ(s->attributes.spatial_column_selected, 1);
  }
}

TEST_F(StreamQuery, LongRawColumnsReadByRowIdPlainAndVersioned) {
  {
    Query q({"*"}, {"docs"});
    auto s = stream();
    ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, nullptr, nullptr, nullptr), 0)
        << DB_stream_get_xerr(s.get()).message;
    // The LONG RAW value is read by a second statement that finds its row again, which is why the
    // main query also selects the rowid.
    EXPECT_EQ(std::string(s->query.blob_sql.text),
              expand("SELECT BODY from  {O}.DOCS  WHERE {O}.DOCS.rowid = :rowid0"));
    // The star is spelled out as column names here, while the BLOB layer's query keeps PARCELS.*.
    EXPECT_EQ(std::string(s->query.whole.text),
              expand("select  NAME,  BODY,  OBJECTID,  {O}.DOCS.rowid from  {O}.DOCS "));
    ASSERT_EQ(s->query.long_raw_count, 1);
    // Positions count from 0, so BODY, the second column, is 1.
    EXPECT_EQ(s->query.long_raw[0].position, 1);
  }
  {
    DB_MV_TABLE_ENTRY entry{};
    vek::db::store(entry.table_name, sizeof entry.table_name, "docs");
    entry.registration_id = 6;
    vek::db::store(entry.alias, sizeof entry.alias, "V6");
    vek::db::store(entry.rowid_column, sizeof entry.rowid_column, "OBJECTID");
    char c1[] = "NAME", c2[] = "BODY", c3[] = "OBJECTID";
    char* columns[] = {c1, c2, c3};
    entry.columns = columns;
    entry.column_count = 3;
    entry.union_rowid = 1;  // a LONG RAW row is found again by its table's rowid and state
    char lineage[] = "0";
    DB_MV_QUERY_SPEC spec{};
    spec.kind = 3;
    spec.source_lineage = lineage;
    spec.entries = &entry;
    spec.entry_count = 1;
    Query q({"name", "body"}, {"docs"});
    auto s = stream();
    ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, &spec, nullptr, nullptr), 0)
        << DB_stream_get_xerr(s.get()).message;
    // The first half looks in the table, the second in A6 by row and state. Both use the name
    // :rowid0 for the row id. The state test is needed because A6 can hold one row in several
    // states.
    EXPECT_EQ(std::string(s->query.blob_sql.text),
              expand("SELECT body from  {O}.DOCS  WHERE {O}.DOCS.OBJECTID = :rowid0 UNION ALL "
                     "SELECT body FROM {O}.A6 WHERE {O}.A6.OBJECTID = :rowid0 AND "
                     "{O}.A6.VEK_STATE_ID = :state_id0"));
    // The select list over the state's view of the table: the row-id column and the state id
    // follow the caller's columns; the view itself is the versioning's generated text.
    const std::string whole = s->query.whole.text;
    // A search backwards from position 0 can match only at the start, so this tests how the text
    // begins.
    EXPECT_EQ(whole.rfind(expand("select  V6.NAME,  V6.BODY,  V6.OBJECTID,  V6.VEK_STATE_ID from  "
                                 "(SELECT"),
                          0),
              0U)
        << whole;
    EXPECT_NE(whole.find(expand("{O}.A6 a")), std::string::npos) << whole;
    // Five characters is the length of ") V6 ", the end of the view and its alias.
    EXPECT_EQ(whole.substr(whole.size() - 5), ") V6 ") << whole;
    EXPECT_EQ(s->query.union_rowid, 1);
    // These two marks tell the caller's columns from the ones added to find the LONG RAW row
    // again.
    EXPECT_EQ(s->query.rowid_column_appended, 1);
    EXPECT_EQ(s->query.state_id_column_appended, 1);
  }
}

TEST_F(StreamQuery, VersionedLongRawComesFromTheTableOrItsAddsTableByRowAndState) {
  // Docs as versioned table 6 read in state 0: row 1 in the table, row 2 added in state 0,
  // and a version of row 1 in state 7 that state 0 does not see; the blob statement must take
  // each value from where the row came from, in the row's state.
  using vek::test::query::Bytes;
  using vek::test::query::hex;
  // Fills byte i with (i * k + k) & 0xff, so k = 3 starts 3, 6, 9. A different k for each body
  // makes a value from the wrong row show up in the comparison.
  const auto pattern = [](std::size_t n, unsigned k) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * k + k) & 0xff);
    return b;
  };
  // Each body is longer than the 60000-byte slot used in the fetch, so none fits and the segment
  // calls are needed.
  const Bytes base = pattern(70000, 3), added = pattern(65000, 5), hidden = pattern(61000, 11);
  // The suite's tests share these tables, so rows from an earlier run of this test are removed
  // before the exact row count is checked.
  run("DELETE FROM " + owner_ + ".docs");
  run("DELETE FROM " + owner_ + ".a6");
  run("INSERT INTO " + owner_ + ".docs (name, body, objectid) VALUES ('base', " + hex(base) +
      ", 1)");
  // The hidden row has the same objectid 1 as the base row and differs only in state 7. A blob
  // statement that ignored the state could return its bytes for the base row.
  run("INSERT INTO " + owner_ + ".a6 (name, body, objectid, vek_state_id) VALUES ('added', " +
      hex(added) + ", 2, 0), ('hidden', " + hex(hidden) + ", 1, 7)");
  DB_MV_TABLE_ENTRY entry{};
  vek::db::store(entry.table_name, sizeof entry.table_name, "docs");
  entry.registration_id = 6;
  vek::db::store(entry.alias, sizeof entry.alias, "V6");
  vek::db::store(entry.rowid_column, sizeof entry.rowid_column, "OBJECTID");
  char c1[] = "NAME", c2[] = "BODY", c3[] = "OBJECTID";
  char* columns[] = {c1, c2, c3};
  entry.columns = columns;
  entry.column_count = 3;
  entry.union_rowid = 1;
  char lineage[] = "0";
  DB_MV_QUERY_SPEC spec{};
  spec.kind = 3;
  spec.source_lineage = lineage;
  spec.entries = &entry;
  spec.entry_count = 1;
  Query q({"name", "body"}, {"docs"});
  auto s = stream();
  ASSERT_EQ(DB_stream_init_query_layer(s.get(), &q.info, &spec, nullptr, nullptr), 0)
      << DB_stream_get_xerr(s.get()).message;
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(DB_stream_describe_sql(s.get(), nullptr, &count, &defs, nullptr), 0)
      << DB_stream_get_xerr(s.get()).message;
  // The row-id and state columns added for the blob statement are not reported, so the value and
  // indicator arrays need only two places.
  ASSERT_EQ(count, 2);
  char name[64] = {};
  Bytes slot(60000);
  // Length first, then the buffer. The fetch overwrites the length.
  TQ_BLOB_INFO blob{0, slot.data()};
  void* values[2] = {name, &blob};
  int16_t indicators[2] = {};
  int32_t row_id = 0;
  ASSERT_EQ(DB_stream_execute_query(s.get(), 0, 0, values), 0)
      << DB_stream_get_xerr(s.get()).message;
  std::map<std::string, Bytes> got;
  // Any non-zero result ends the loop, an error as well as the end of the rows. The count of two
  // afterwards catches a loop that stopped early.
  while (DB_stream_fetch_row(s.get(), 0, values, indicators, nullptr, &row_id) == 0) {
    // The value did not fit in the slot, so the fetch gives -1 for its length and the bytes must
    // be read in segments.
    EXPECT_EQ(blob.length, -1) << name;
    Bytes value, buffer(40000);
    int32_t length = -1;
    // The base body takes three calls: 40000, 30000, then 0 for the end. The limit of ten stops
    // the loop if the 0 does not come.
    for (int calls = 0; calls < 10; ++calls) {
      ASSERT_EQ(DB_stream_get_blob_segment(s.get(), 1, 40000, &length, buffer.data()), 0)
          << DB_stream_get_xerr(s.get()).message;
      if (length == 0) break;
      // Only length bytes are valid: the last segment is shorter than the buffer, which still
      // holds bytes from the one before.
      value.insert(value.end(), buffer.begin(), buffer.begin() + length);
    }
    // Kept by name because UNION ALL promises no order between table rows and added rows.
    got[name] = value;
  }
  EXPECT_EQ(got.size(), 2u);
  // A missing row gives an empty value here, so the comparison fails and nothing is read out of
  // bounds.
  EXPECT_TRUE(got["base"] == base);
  EXPECT_TRUE(got["added"] == added);
}

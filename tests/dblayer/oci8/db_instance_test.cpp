// The instance schema on the test program's own database: stored packages, the system-table
// pass, the VERSION row, old layouts, the DBTUNE table, the compress log and the statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test;

// The name goes into the query as it stands and must be in lower case, which is how PostgreSQL
// stores the unquoted names of these tables.
bool table_exists(const std::string& name) {
  return one("SELECT count(*) FROM pg_tables WHERE schemaname = 'vek' AND tablename = '" + name +
             "'") == "1";
}

int ddl(DB_SESSION* s, const std::string& sql) { return exec(s, sql, DB_EXEC_DDL); }

// Runs the pass with built-in storage, returning its result and what it printed.
std::pair<int, std::string> run_pass(DB_SESSION* s) {
  // A zeroed record has a hit count of 0, the sign that nothing was configured, so the pass falls
  // back on its built-in storage clauses.
  DBTUNE_SYSTAB_CONFIG storage{};
  testing::internal::CaptureStderr();
  const int rc = DB_instance_system_tables_create(s, &storage);
  return {rc, testing::internal::GetCapturedStderr()};
}

// Packages loaded and the schema created, as a fresh instance gets it.
void bootstrap(DB_SESSION* s) {
  // The result -1 proves that the schema starts without packages. A failed ASSERT in here ends
  // only this helper, and the calling test carries on with its next statement.
  ASSERT_EQ(DB_instance_stored_procedures_exists(s), -1);
  testing::internal::CaptureStderr();
  const int loaded = DB_instance_stored_procedures_create(s);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded, 0) << printed;
  auto [rc, out] = run_pass(s);
  ASSERT_EQ(rc, 0) << out;
}

// ---------------------------------------------------------------------------------------
// A fresh instance

class InstanceSchema : public HomeSessionTest {};

VEK_DATABASE_SUITE(InstanceSchema);

TEST_F(InstanceSchema, FreshBootstrapWritesTheFirstRowsAndGrants) {
  ASSERT_EQ(DB_instance_stored_procedures_exists(s()), -1);
  ASSERT_EQ(DB_instance_stored_procedures_create(s()), 0);
  EXPECT_EQ(DB_instance_stored_procedures_exists(s()), 0);

  auto [rc, out] = run_pass(s());
  ASSERT_EQ(rc, 0) << out;
  // The order in which the tables must be reported. The first entry carries its whole line, the
  // others get the common ending added in the loop.
  const char* order[] = {"VERSION table created...", "SPATIAL_REFERENCES", "GEOMETRY_COLUMNS",
                         "LAYERS", "METADATA", "RASTER_COLUMNS", "TABLE_REGISTRY", "STATES",
                         "VERSIONS", "MVTABLES_MODIFIED", "STATE_LINEAGES", "LOCATORS"};
  std::size_t at = 0;
  for (const char* name : order) {
    SCOPED_TRACE(name);
    const std::string line =
        std::string(name).find("...") != std::string::npos ? name : std::string(name) + " table created...";
    // Each search starts where the previous line was found, so a table reported too early is
    // missed and the test fails.
    const std::size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << out;
    at = found;
  }

  RELEASE release{};
  ASSERT_EQ(DB_instance_get_release(s(), &release), 0);
  EXPECT_EQ(release.major, 8);
  EXPECT_EQ(release.minor, 1);
  EXPECT_EQ(release.bug_fix, 1);
  EXPECT_EQ(release.release_number, 81100);
  EXPECT_NE(release.description[0], '\0');

  // State 0 is the root of all states: it is its own parent and is already closed.
  EXPECT_EQ(one("SELECT owner || ',' || parent_state_id || ',' || (closing_time IS NOT NULL) "
                "FROM vek.states WHERE state_id = 0"),
            "VEK,0,true");
  EXPECT_EQ(one("SELECT name || ',' || owner || ',' || version_id || ',' || status || ',' || "
                "state_id || ',' || description || ',' || coalesce(parent_name, '-') || ',' || "
                "coalesce(parent_version_id::text, '-') FROM vek.versions"),
            "DEFAULT,VEK,1,1,0,Instance default version.,-,-");
  EXPECT_EQ(one("SELECT string_agg(state_id || ':' || lineage_id, ' ') FROM vek.state_lineages"),
            "0:0");
  // The variables start at -1, so a maximum of 0 can only have come from the call. State 0 and
  // version 1 exist already, while the locator table is empty and also reports 0.
  int32_t max_state = -1;
  EXPECT_EQ(DB_instance_get_max_state_id(s(), &max_state), 0);
  EXPECT_EQ(max_state, 0);
  int32_t max_version = -1;
  EXPECT_EQ(DB_instance_get_max_version_id(s(), &max_version), 0);
  EXPECT_EQ(max_version, 1);
  int32_t max_locator = -1;
  EXPECT_EQ(DB_instance_get_max_locator_id(s(), &max_locator), 0);
  EXPECT_EQ(max_locator, 0);

  for (const char* table : {"spatial_references", "geometry_columns", "layers", "metadata",
                            "raster_columns", "table_registry", "states", "versions",
                            "mvtables_modified", "state_lineages", "locators"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(one(std::string("SELECT has_table_privilege('public', 'vek.") + table +
                  "', 'SELECT')"),
              "t");
  }
  // VERSION is the one table of the schema that other users may not read.
  EXPECT_EQ(one("SELECT has_table_privilege('public', 'vek.version', 'SELECT')"), "f");

  // A second pass finds everything in place.
  auto [again, printed] = run_pass(s());
  EXPECT_EQ(again, 0);
  // Silence is part of the contract: a pass that finds nothing to do prints nothing.
  EXPECT_EQ(printed, "");
}

// A plain user can open a session, but each administrative call must fail with -88 before it
// changes anything. The table and package counts at the end check that nothing was made.
TEST_F(InstanceSchema, OperationsOfTheAdministratorRefuseOtherUsers) {
  const std::string role = Database::get().create_role("schema_user", "pw");
  DB_SESSION* raw = nullptr;
  const DB_HOST_CONFIG config = host_config();
  ASSERT_EQ(DB_instance_open("", role.c_str(), "pw", &config, &raw), 0)
      << DB_instance_get_xerr(raw).message;
  // The pointer takes over the open session here, so a check that fails later cannot leak it.
  SessionPtr user(raw);
  DBTUNE_SYSTAB_CONFIG storage{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_system_tables_create(user.get(), &storage), -88);
  EXPECT_EQ(DB_instance_stored_procedures_create(user.get()), -88);
  EXPECT_EQ(DB_instance_compress_log_start(user.get(), 0), -88);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(table_exists("version"));
  EXPECT_EQ(one("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                "WHERE n.nspname = 'vek'"),
            "0");
}

TEST_F(InstanceSchema, ReleaseOutsideTheFamilyStopsThePassBeforeAnyTable) {
  struct Case {
    int32_t release;
    int expected;
  };
  // The limits of the accepted family: 81000 to 81999 pass, while the neighbours 80000 and 82000
  // are refused.
  const Case cases[] = {{80000, -88}, {82000, -88}, {81000, 0}, {81999, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    // Every round starts without any tables. The results are ignored because the first round finds
    // nothing to drop.
    DB_instance_release_table_drop(s());
    // The reverse of the order of creation, so a table goes before the ones it was built upon.
    for (const char* t : {"locators", "state_lineages", "mvtables_modified", "versions", "states",
                          "table_registry", "raster_columns", "metadata", "layers",
                          "geometry_columns", "spatial_references"})
      DB_table_drop(s(), t);
    // Only the last number changes between rounds, and it alone decides. The parts stay 8.0.0, so
    // the refusal names Release 8.0.0 even when the number is 82000.
    RELEASE release{8, 0, 0, "old", c.release};
    DBTUNE_SYSTAB_CONFIG storage{};
    ASSERT_EQ(DB_instance_release_table_create(s(), &release, &storage), 0);
    // The table is there now, so making it again must fail with -89.
    EXPECT_EQ(DB_instance_release_table_create(s(), &release, &storage), -89);
    auto [rc, out] = run_pass(s());
    EXPECT_EQ(rc, c.expected) << out;
    // A refused release must stop the pass before SPATIAL_REFERENCES, the first table made after
    // VERSION.
    EXPECT_EQ(table_exists("spatial_references"), c.expected == 0);
    if (c.expected != 0) {
      EXPECT_NE(out.find("Previous VEK Server Release 8.0.0 is not compatible with the current "
                         "Release 8.1.1."),
                std::string::npos)
          << out;
    }
  }
}

TEST_F(InstanceSchema, VersionRowReadsUpdatesAndEmptyTable) {
  RELEASE got{};
  // The VERSION table does not exist yet, which gives -88. An existing table without a row gives
  // 1403 further down.
  EXPECT_EQ(DB_instance_get_release(s(), &got), -88);
  RELEASE release{8, 1, 1, "first", 81100};
  ASSERT_EQ(DB_instance_release_table_create(s(), &release, nullptr), 0);
  RELEASE next{8, 1, 2, "second", 81200};
  // The row is found by its old release number. An update that matches no row still counts as
  // success, so the caller cannot tell from the result whether anything changed.
  EXPECT_EQ(DB_instance_update_release(s(), 12345, &next), 0);  // no row matches
  EXPECT_EQ(DB_instance_update_release(s(), 81100, &next), 0);
  ASSERT_EQ(db_commit(s()), 0);
  ASSERT_EQ(DB_instance_get_release(s(), &got), 0);
  EXPECT_EQ(got.release_number, 81200);
  EXPECT_STREQ(got.description, "second");
  ASSERT_EQ(ddl(s(), "DELETE FROM version"), 0);
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(DB_instance_get_release(s(), &got), 1403);
  auto [rc, out] = run_pass(s());
  // The pass needs the row to judge the release. Without it, it ends with the same 1403 and does
  // not assume a fresh instance.
  EXPECT_EQ(rc, 1403);
  EXPECT_NE(out.find("ERROR getting VEK server Release. (1403)."), std::string::npos) << out;
}

// ---------------------------------------------------------------------------------------
// Older layouts

TEST_F(InstanceSchema, OlderCatalogueLayoutsAreBroughtUpToDate) {
  bootstrap(s());
  // LAYERS without base_layer_id, TABLE_REGISTRY without imv_view_name, the old metadata
  // table holding two rows in place of METADATA.
  ASSERT_EQ(ddl(s(), "ALTER TABLE layers DROP COLUMN base_layer_id"), 0);
  // The layer row that follows refers to srid 1, so this row has to exist first.
  ASSERT_EQ(ddl(s(), "INSERT INTO spatial_references (srid, falsex, falsey, xyunits, "
                          "falsez, zunits, falsem, munits, srtext) VALUES (1, 0, 0, 1, 0, 1, 0, "
                          "1, 'x')"),
            0);
  // One row in LAYERS shows what value the added base_layer_id gets in rows that are already
  // there.
  ASSERT_EQ(ddl(s(), "INSERT INTO layers (layer_id, owner, table_name, spatial_column, "
                          "eflags, layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, "
                          "cdate, srid) VALUES (3, 'U', 'T', 'S', 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1)"),
            0);
  ASSERT_EQ(ddl(s(), "ALTER TABLE table_registry DROP COLUMN imv_view_name"), 0);
  ASSERT_EQ(ddl(s(), "DROP TABLE metadata"), 0);
  ASSERT_EQ(ddl(s(), "CREATE TABLE vekmetadata (record_id INTEGER NOT NULL, object_name "
                          "VARCHAR2(32) NOT NULL, object_owner VARCHAR2(32) NOT NULL, "
                          "object_type INTEGER NOT NULL, class_name VARCHAR2(32), property "
                          "VARCHAR2(32), value VARCHAR2(255), description VARCHAR2(65), "
                          "creation_date DATE NOT NULL)"),
            0);
  ASSERT_EQ(ddl(s(), "INSERT INTO vekmetadata VALUES (1, 'A', 'U', 1, NULL, NULL, 'x', "
                          "NULL, SYSDATE)"),
            0);
  // Record ids 1 and 9 leave a gap, so the maximum of 9 checked at the end shows that the ids were
  // copied and not numbered afresh.
  ASSERT_EQ(ddl(s(), "INSERT INTO vekmetadata VALUES (9, 'B', 'U', 1, NULL, NULL, 'y', "
                          "NULL, SYSDATE)"),
            0);
  ASSERT_EQ(db_commit(s()), 0);

  // A copy that fails leaves both tables; the next pass finishes the migration.
  {
    // The text has the form error number, which matching statement, and a piece of that statement.
    // Here the first copy out of vekmetadata fails with 1650. The fault ends with the enclosing
    // block, so the next pass runs undisturbed.
    ScopedEnv fault("VEKDB_OCI8_FAULTS", "1650@1:select * from VEK.vekmetadata");
    auto [failed, printed] = run_pass(s());
    EXPECT_NE(failed, 0) << printed;
  }
  EXPECT_TRUE(table_exists("vekmetadata"));
  EXPECT_TRUE(table_exists("metadata"));
  auto [rc, out] = run_pass(s());
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("being created"), std::string::npos) << out;
  // The existing layer got 0 as its base_layer_id when the column was added.
  EXPECT_EQ(one("SELECT string_agg(base_layer_id::text, ',') FROM vek.layers"), "0");
  EXPECT_EQ(DB_instance_registry_table_exists(s()), 0);
  EXPECT_FALSE(table_exists("vekmetadata"));
  int32_t id = 0;
  EXPECT_EQ(DB_instance_get_max_metadata_id(s(), &id), 0);
  EXPECT_EQ(id, 9);
}

TEST_F(InstanceSchema, UnknownLayoutsStopThePass) {
  bootstrap(s());
  // There is no upgrade for a missing layer_mask, so the pass must give up with -1 instead of
  // working on a table it does not know.
  ASSERT_EQ(ddl(s(), "ALTER TABLE layers DROP COLUMN layer_mask"), 0);
  auto [rc, out] = run_pass(s());
  EXPECT_EQ(rc, -1);
  EXPECT_NE(out.find("Need to upgrade VEK table schema."), std::string::npos) << out;

  // LAYERS is still broken at this point. GEOMETRY_COLUMNS is checked before it, so its own
  // message must appear and the one about LAYERS must not.
  ASSERT_EQ(ddl(s(), "DROP TABLE geometry_columns"), 0);
  ASSERT_EQ(ddl(s(), "CREATE TABLE geometry_columns (f_table_catalog INTEGER)"), 0);
  auto [rc2, out2] = run_pass(s());
  EXPECT_EQ(rc2, -1);
  EXPECT_NE(out2.find("Inconsistent data type in GEOMETRY_COLUMNS table."), std::string::npos)
      << out2;
  EXPECT_EQ(out2.find("Need to upgrade"), std::string::npos) << out2;
}

// ---------------------------------------------------------------------------------------
// The 8.0 layouts of the state and version tables

// Replaces the state and version tables of a bootstrapped schema by their 8.0 forms: four
// states with varLONG lineages (lengths 0, 1, 2, 2), three versions with names of 32, and
// the old state sequence standing at 10.
void make_80_schema(DB_SESSION* s) {
  // The statements run in this order: the new tables and the new sequence go first, then the old
  // ones take their place with their rows. The names of versions have 32 characters here, and
  // neither versions nor parents have ids.
  const char* steps[] = {
      "DROP TABLE state_lineages",
      "DROP TABLE states",
      "DROP SEQUENCE state_id_generator_nc",
      "CREATE SEQUENCE state_id_generator START WITH 10",
      "CREATE TABLE states (state_id INTEGER NOT NULL, owner VARCHAR2(32) NOT NULL, "
      "creation_time DATE NOT NULL, closing_time DATE, lineage_length INTEGER NOT NULL, "
      "lineage LONG RAW)",
      "INSERT INTO states VALUES (0, 'VEK', SYSDATE, SYSDATE, 0, HEXTORAW('00'))",
      "INSERT INTO states VALUES (1, 'U', SYSDATE, SYSDATE, 1, HEXTORAW('0100'))",
      "INSERT INTO states VALUES (2, 'U', SYSDATE, NULL, 2, HEXTORAW('020001'))",
      "INSERT INTO states VALUES (3, 'U', SYSDATE, NULL, 2, HEXTORAW('020001'))",
      "DROP TABLE versions",
      "CREATE TABLE versions (name VARCHAR2(32) NOT NULL, owner VARCHAR2(32) NOT NULL, status "
      "INTEGER NOT NULL, state_id INTEGER NOT NULL, description VARCHAR2(65), parent_name "
      "VARCHAR2(32), parent_owner VARCHAR2(32), creation_time DATE NOT NULL, CONSTRAINT "
      "versions_uk UNIQUE (name, owner))",
      "INSERT INTO versions VALUES ('DEFAULT', 'VEK', 1, 0, NULL, NULL, NULL, SYSDATE)",
      "INSERT INTO versions VALUES ('CHILD', 'U', 0, 2, NULL, 'DEFAULT', 'VEK', SYSDATE)",
      "INSERT INTO versions VALUES ('GRAND', 'U', 0, 3, 'x', 'CHILD', 'U', SYSDATE)",
  };
  // Runs one statement at a time and names it in the trace, so a failure points at the step that
  // caused it.
  for (const char* sql : steps) {
    SCOPED_TRACE(sql);
    ASSERT_EQ(ddl(s, sql), 0) << DB_instance_get_xerr(s).message;
  }
  ASSERT_EQ(db_commit(s), 0);
}

TEST_F(InstanceSchema, An80SchemaIsUpgradedWithItsLineagesAndVersionIds) {
  bootstrap(s());
  make_80_schema(s());

  auto [rc, out] = run_pass(s());
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("STATE_LINEAGES table created..."), std::string::npos) << out;
  // n states with lineage lengths L1..Ln give n + L1 + ... + Ln pairs.
  EXPECT_EQ(one("SELECT string_agg(state_id || ':' || lineage_id, ' ' ORDER BY state_id, "
                "lineage_id) FROM vek.state_lineages"),
            "0:0 1:0 1:1 2:0 2:1 2:2 3:0 3:1 3:3");
  // States made after the upgrade no longer record a lineage length, so the NOT NULL of the old
  // layout has to go.
  EXPECT_EQ(one("SELECT is_nullable FROM information_schema.columns WHERE table_schema = 'vek' "
                "AND table_name = 'states' AND column_name = 'lineage_length'"),
            "YES");
  // The new sequence takes over where the old one stood. Starting lower could hand out the id of
  // an existing state again.
  EXPECT_EQ(one("SELECT start_value FROM pg_sequences WHERE schemaname = 'vek' AND "
                "sequencename = 'state_id_generator_nc'"),
            "10");
  // Ids are given out from 1 on, and each parent's id is found through its name and owner: GRAND
  // names CHILD, which got 2.
  EXPECT_EQ(one("SELECT string_agg(name || '=' || version_id || '<' || "
                "coalesce(parent_version_id::text, '-'), ' ' ORDER BY version_id) FROM "
                "vek.versions"),
            "DEFAULT=1<- CHILD=2<1 GRAND=3<2");
  EXPECT_EQ(one("SELECT character_maximum_length FROM information_schema.columns WHERE "
                "table_schema = 'vek' AND table_name = 'versions' AND column_name = 'name'"),
            "64");
  // The old rows wait in this table while versions is rebuilt, and it goes once they are back.
  EXPECT_FALSE(table_exists("versions_80_temp"));

  auto [again, printed] = run_pass(s());
  EXPECT_EQ(again, 0);
  EXPECT_EQ(printed, "");
}

TEST_F(InstanceSchema, AStoppedVersionsUpgradeResumesFromTheKeptRows) {
  bootstrap(s());
  make_80_schema(s());
  {
    // Stops the upgrade at the worst moment: the old versions table has been replaced and the copy
    // back from the kept rows fails.
    ScopedEnv fault("VEKDB_OCI8_FAULTS", "1650@1:INSERT INTO versions SELECT");
    auto [rc, out] = run_pass(s());
    EXPECT_NE(rc, 0) << out;
  }
  EXPECT_TRUE(table_exists("versions_80_temp"));
  // All three versions must still be in the side table, since at this point it may be the only
  // place that holds them.
  EXPECT_EQ(one("SELECT count(*) FROM vek.versions_80_temp"), "3");

  auto [rc, out] = run_pass(s());
  ASSERT_EQ(rc, 0) << out;
  EXPECT_FALSE(table_exists("versions_80_temp"));
  // The resumed upgrade gives the same ids as one that was never stopped.
  EXPECT_EQ(one("SELECT string_agg(name || '=' || version_id, ' ' ORDER BY version_id) FROM "
                "vek.versions"),
            "DEFAULT=1 CHILD=2 GRAND=3");
}

TEST_F(InstanceSchema, AFailedLineageCountIsReportedAndLeavesNoHalfTable) {
  bootstrap(s());
  make_80_schema(s());
  {
    // The query that adds up the lineage lengths fails with 1555.
    ScopedEnv fault("VEKDB_OCI8_FAULTS", "1555@1:SUM (lineage_length)");
    auto [rc, out] = run_pass(s());
    EXPECT_EQ(rc, -1) << out;
    // A failed query must not be mistaken for an empty STATES table, which would have a message of
    // its own.
    EXPECT_EQ(out.find("No states found"), std::string::npos) << out;
  }
  EXPECT_FALSE(table_exists("state_lineages"));
  auto [rc, out] = run_pass(s());
  ASSERT_EQ(rc, 0) << out;
  // Four states with lengths 0, 1, 2 and 2 give 4 + 0 + 1 + 2 + 2 = 9 pairs.
  EXPECT_EQ(one("SELECT count(*) FROM vek.state_lineages"), "9");
}

TEST_F(InstanceSchema, AFailedLineageIndexLeavesNoEmptyTableForTheNextPass) {
  bootstrap(s());
  make_80_schema(s());
  {
    // The failure comes after the table itself was made. If an empty table stayed behind, the next
    // pass would find it in place and leave the lineages out.
    ScopedEnv fault("VEKDB_OCI8_FAULTS", "1650@1:CREATE INDEX lineage_id_idx");
    auto [rc, out] = run_pass(s());
    EXPECT_NE(rc, 0) << out;
  }
  auto [rc, out] = run_pass(s());
  ASSERT_EQ(rc, 0) << out;
  // The complete set of pairs shows that the second pass filled the table anew.
  EXPECT_EQ(one("SELECT string_agg(state_id || ':' || lineage_id, ' ' ORDER BY state_id, "
                "lineage_id) FROM vek.state_lineages"),
            "0:0 1:0 1:1 2:0 2:1 2:2 3:0 3:1 3:3");
}

// A lineage whose recorded length promises more ids than its bytes hold is refused; nothing
// is read past the lineage fetched.
TEST_F(InstanceSchema, ALineageShorterThanItsLengthIsRefused) {
  bootstrap(s());
  make_80_schema(s());
  // The recorded length is 70000 while the lineage holds a single byte, so trusting the length
  // would read far beyond the data.
  ASSERT_EQ(ddl(s(), "UPDATE states SET lineage_length = 70000, lineage = HEXTORAW('00') "
                          "WHERE state_id = 3"),
            0);
  ASSERT_EQ(db_commit(s()), 0);
  auto [rc, out] = run_pass(s());
  EXPECT_NE(rc, 0) << out;
  // The refusal must also leave no table that a later pass could take for complete.
  EXPECT_FALSE(table_exists("state_lineages"));
}

TEST_F(InstanceSchema, AStoppedVersionIdUpgradeIsFinishedByTheNextPass) {
  bootstrap(s());
  // This is a layout between the two others: the names have 64 characters already, but the id
  // columns are missing. All rows point at state 0, the only state a bootstrapped schema has.
  for (const char* sql : {
           "DROP TABLE versions",
           "CREATE TABLE versions (name VARCHAR2(64) NOT NULL, owner VARCHAR2(32) NOT NULL, "
           "status INTEGER NOT NULL, state_id INTEGER NOT NULL, description VARCHAR2(65), "
           "parent_name VARCHAR2(64), parent_owner VARCHAR2(32), creation_time DATE NOT NULL, "
           "CONSTRAINT versions_uk UNIQUE (name, owner))",
           "INSERT INTO versions VALUES ('DEFAULT', 'VEK', 1, 0, NULL, NULL, NULL, SYSDATE)",
           "INSERT INTO versions VALUES ('CHILD', 'U', 0, 0, NULL, 'DEFAULT', 'VEK', SYSDATE)",
           "INSERT INTO versions VALUES ('GRAND', 'U', 0, 0, NULL, 'CHILD', 'U', SYSDATE)",
       }) {
    SCOPED_TRACE(sql);
    ASSERT_EQ(ddl(s(), sql), 0) << DB_instance_get_xerr(s()).message;
  }
  ASSERT_EQ(db_commit(s()), 0);
  {
    // The fault hits the statement that fills version_id, so the next pass meets a table whose
    // upgrade was begun but not completed.
    ScopedEnv fault("VEKDB_OCI8_FAULTS", "1650@1:UPDATE versions SET    version_id");
    auto [rc, out] = run_pass(s());
    EXPECT_NE(rc, 0) << out;
  }
  auto [rc, out] = run_pass(s());
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(one("SELECT string_agg(name || '=' || coalesce(version_id::text, '-') || '<' || "
                "coalesce(parent_version_id::text, '-'), ' ' ORDER BY name) FROM vek.versions"),
            "CHILD=2<1 DEFAULT=1<- GRAND=3<2");
  // version_id becomes mandatory in the end, which is only possible once every row has its value.
  EXPECT_EQ(one("SELECT is_nullable FROM information_schema.columns WHERE table_schema = 'vek' "
                "AND table_name = 'versions' AND column_name = 'version_id'"),
            "NO");
}

// A new STATES or VERSIONS table whose first row or grant failed is made again by the next
// pass, not taken for a finished one.
TEST_F(InstanceSchema, AStoppedStateOrVersionTableCreationIsRedoneByTheNextPass) {
  // One way to stop the creation: the table to drop, the statement that fails, and a query that
  // yields t once the table is complete.
  struct Case {
    const char* table;
    const char* fault;
    const char* check;
  };
  // Each table is stopped at two points, first at its initial row and then at the grant to all
  // users. In both the table exists already, so its mere existence does not prove that it is
  // finished.
  const Case cases[] = {
      {"states", "1650@1:INSERT INTO VEK.states", "SELECT count(*) = 1 FROM vek.states WHERE "
                                                  "state_id = 0"},
      {"states", "1031@1:GRANT SELECT ON states", "SELECT has_table_privilege('public', "
                                                  "'vek.states', 'SELECT')"},
      {"versions", "1650@1:INSERT INTO VEK.versions", "SELECT count(*) = 1 FROM vek.versions "
                                                      "WHERE name = 'DEFAULT'"},
      {"versions", "1031@1:GRANT SELECT ON versions", "SELECT has_table_privilege('public', "
                                                      "'vek.versions', 'SELECT')"},
  };
  bootstrap(s());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The schema is complete after every round, so dropping this one table makes the pass create
    // just that one again.
    ASSERT_EQ(ddl(s(), std::string("DROP TABLE ") + c.table), 0);
    ASSERT_EQ(db_commit(s()), 0);
    {
      ScopedEnv fault("VEKDB_OCI8_FAULTS", c.fault);
      auto [rc, out] = run_pass(s());
      EXPECT_NE(rc, 0) << out;
    }
    auto [rc, out] = run_pass(s());
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(one(c.check), "t");
  }
}

TEST_F(InstanceSchema, ModifiedTableUpgradeWithoutForeignKeysChangesNothing) {
  bootstrap(s());
  // A freshly made table has no foreign keys to remove, and that is a success, not an error.
  EXPECT_EQ(DB_instance_modified_table_upgrade(s()), 0);
  EXPECT_EQ(DB_instance_modified_table_exists(s()), 0);
  // -37 is the answer for tables that do not exist, as in the other existence checks.
  EXPECT_EQ(DB_instance_has_dbs_tables(s()), -37);
}

// ---------------------------------------------------------------------------------------
// Stored packages

class StoredPackages : public HomeSessionTest {};

VEK_DATABASE_SUITE(StoredPackages);

TEST_F(StoredPackages, OneOutdatedPackageIsReloadedAndItsFollowersRecompiled) {
  bootstrap(s());
  // Only one package is taken away, yet the check covers the whole set and must report -1.
  ASSERT_EQ(ddl(s(), "DROP PACKAGE sref_util"), 0);
  ASSERT_EQ(DB_instance_stored_procedures_exists(s()), -1);
  ASSERT_EQ(DB_instance_stored_procedures_create(s()), 0);
  EXPECT_EQ(DB_instance_stored_procedures_exists(s()), 0);
  EXPECT_EQ(db_package_release(s(), "sref_util"), 1001);
  // An unknown package has release 0, so a missing package reads as older than any release
  // expected.
  EXPECT_EQ(db_package_release(s(), "no_such_util"), 0);
}

// The product's nine packages carry the releases the library expects; the two installed
// beside them are checked and loaded apart; a release an earlier build of the files carried
// above the expected one is replaced by the current files, any other newer one is kept.
TEST_F(StoredPackages, ReleasesOfTheProductsAndTheOtherPackages) {
  bootstrap(s());
  // These numbers have to change together with the package files and the releases the library
  // expects.
  const std::pair<const char*, int> releases[] = {
      {"vek_util", 1012},         {"registry_util", 1006}, {"version_util", 1026},
      {"sref_util", 1001},        {"layers_util", 1005},   {"rastercolumns_util", 1001},
      {"metadata_util", 1003},    {"locator_util", 1005},  {"dbtune_util", 1000},
      {"version_user_ddl", 1002}, {"sdo_util", 1000}};
  for (const auto& [name, release] : releases)
    EXPECT_EQ(db_package_release(s(), name), release) << name;

  // sdo_util is one of the two packages beside the product's nine. Its absence alone must still be
  // noticed and repaired.
  ASSERT_EQ(ddl(s(), "DROP PACKAGE sdo_util"), 0);
  EXPECT_EQ(DB_instance_stored_procedures_exists(s()), -1);
  ASSERT_EQ(DB_instance_stored_procedures_create(s()), 0);
  EXPECT_EQ(DB_instance_stored_procedures_exists(s()), 0);
  EXPECT_EQ(db_package_release(s(), "sdo_util"), 1000);

  // Installs a version_util that has nothing but the release constant, which is all the check
  // looks at.
  const auto install = [&](int release) {
    return ddl(s(),
               "CREATE OR REPLACE PACKAGE version_util AS C_package_release CONSTANT "
               "PLS_INTEGER := " +
                   std::to_string(release) + "; END version_util;");
  };
  // 1027 is above the expected 1026 but is the one newer release that must be replaced. 1030,
  // tried next, is newer as well and has to stay.
  ASSERT_EQ(install(1027), 0);
  EXPECT_EQ(DB_instance_stored_procedures_exists(s()), -1);
  ASSERT_EQ(DB_instance_stored_procedures_create(s()), 0);
  EXPECT_EQ(db_package_release(s(), "version_util"), 1026);
  ASSERT_EQ(install(1030), 0);
  EXPECT_EQ(DB_instance_stored_procedures_exists(s()), 0);
  EXPECT_EQ(db_package_release(s(), "version_util"), 1030);
  // A kept newer release is not overwritten by a load, so the package must be dropped to get 1026
  // back.
  ASSERT_EQ(ddl(s(), "DROP PACKAGE version_util"), 0);
  ASSERT_EQ(DB_instance_stored_procedures_exists(s()), -1);
  ASSERT_EQ(DB_instance_stored_procedures_create(s()), 0);
  EXPECT_EQ(db_package_release(s(), "version_util"), 1026);
}

TEST_F(StoredPackages, UnreadableSourcesStopTheLoad) {
  bootstrap(s());
  const auto lib = home_.path() / "lib";

  // An outdated package whose .sps file cannot be read stays installed as it was.
  ASSERT_EQ(ddl(s(), "CREATE OR REPLACE PACKAGE locator_util AS C_package_release "
                          "CONSTANT PLS_INTEGER := 1000; END locator_util;"),
            0);
  // The file is moved aside and not deleted, because it is put back before the second half of the
  // test.
  std::filesystem::rename(lib / "locator_util.sps", lib / "locator_util.sps.away");
  ASSERT_EQ(DB_instance_stored_procedures_exists(s()), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_stored_procedures_create(s()), -79);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Unable to load package locator_util, file " + (lib / "locator_util.sps").string() +
                     " not found or badly formatted."),
            std::string::npos)
      << out;
  // Release 1000 is still there: the source is read before the installed package is touched, so a
  // missing file costs nothing.
  EXPECT_EQ(db_package_release(s(), "locator_util"), 1000);
  std::filesystem::rename(lib / "locator_util.sps.away", lib / "locator_util.sps");

  // A body that cannot be read takes its freshly loaded .sps part with it.
  std::filesystem::remove(lib / "registry_util.spb");
  ASSERT_EQ(ddl(s(), "DROP PACKAGE registry_util"), 0);
  ASSERT_EQ(DB_instance_stored_procedures_exists(s()), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_stored_procedures_create(s()), -79);
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("registry_util.spb not found or badly formatted."), std::string::npos) << out;
  // Release 0 means no package at all. A specification without its body would look current to the
  // check and then fail when called.
  EXPECT_EQ(db_package_release(s(), "registry_util"), 0);
}

TEST_F(StoredPackages, TheTerminatingSlashLineIsNotSent) {
  struct Case {
    const char* name;
    const char* text;
    int expected;
  };
  // The four endings a source file can have. The last one ends in a comment whose final character
  // is a slash, and it must not be taken for the terminating line.
  const Case cases[] = {
      {"slash line", "CREATE OR REPLACE PACKAGE p_one AS x CONSTANT PLS_INTEGER := 1; END;\n/\n", 0},
      {"no slash", "CREATE OR REPLACE PACKAGE p_two AS x CONSTANT PLS_INTEGER := 1; END;\n", 0},
      {"slash after text", "CREATE OR REPLACE PACKAGE p_three AS x CONSTANT PLS_INTEGER := 1; END; /", 0},
      {"comment ending in slash",
       "CREATE OR REPLACE PACKAGE p_four AS x CONSTANT PLS_INTEGER := 4/2; END;\n/* c */", 0},
  };
  vek::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "p.sps";
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before it is loaded.
    std::ofstream(path) << c.text;
    EXPECT_EQ(db_package_load_file(s(), path.c_str()), c.expected);
  }
  EXPECT_EQ(db_package_load_file(s(), (dir.path() / "missing.sps").c_str()), -79);
}

// ---------------------------------------------------------------------------------------
// DBTUNE table, compress log, statistics refresh

class DbtuneTable : public SessionTest {};

VEK_DATABASE_SUITE(DbtuneTable);

TEST_F(DbtuneTable, CreatedWithBuiltInOrConfiguredClausesAndGranted) {
  EXPECT_EQ(DB_instance_dbtune_table_exists(s()), -37);
  auto storage = std::make_unique<DBTUNE_SYSTAB_CONFIG>();
  // Readings of the configuration elsewhere in these tests give 100 or more when clauses were
  // found, so this value marks the hand-made record as configured.
  storage->hit_count = 100;
  vek::db::store(storage->B_STORAGE, sizeof storage->B_STORAGE, " PCTFREE 10");
  ASSERT_EQ(DB_instance_dbtune_table_create(s(), "ignored", storage.get()), 0);
  EXPECT_EQ(DB_instance_dbtune_table_exists(s()), 0);
  EXPECT_EQ(one("SELECT has_table_privilege('public', 'vek.dbtune', 'SELECT')"), "t");
  testing::internal::CaptureStderr();
  // The table exists by now, so a second creation fails with -51. The message it prints is
  // captured to keep it out of the test output.
  EXPECT_EQ(DB_instance_dbtune_table_create(s(), "ignored", nullptr), -51);
  testing::internal::GetCapturedStderr();
}

class CompressLog : public HomeSessionTest {};

VEK_DATABASE_SUITE(CompressLog);

TEST_F(CompressLog, StartCreatesTheLogAndFinishClosesTheRow) {
  bootstrap(s());
  // Finishing without a running compress gives -14 but must leave the session's last error as it
  // was.
  const TQ_ERROR before = DB_instance_get_xerr(s());
  EXPECT_EQ(DB_instance_compress_log_finish(s(), "DONE"), -14);
  EXPECT_EQ(DB_instance_get_xerr(s()).error_code, before.error_code);

  ASSERT_EQ(DB_instance_compress_log_start(s(), 1), 0) << DB_instance_get_xerr(s()).message;
  EXPECT_TRUE(table_exists("compress_log"));
  // The process and server ids come from the host's side. The start count is 1 because a fresh
  // schema holds just state 0.
  EXPECT_EQ(one("SELECT vek_id || ',' || server_id || ',' || direct_connect || ',' || "
                "start_state_count || ',' || compress_status FROM vek.compress_log"),
            "4242,7,Y,1,IN PROGRESS");
  // The apostrophe would end an SQL literal early, so finding the text unchanged below shows that
  // it is passed on properly.
  ASSERT_EQ(DB_instance_compress_log_finish(s(), "it's done"), 0);
  // The row is closed already, so there is nothing in progress left to finish.
  EXPECT_EQ(DB_instance_compress_log_finish(s(), "again"), -14);
  EXPECT_EQ(one("SELECT compress_status || ',' || end_state_count || ',' || (compress_end IS NOT "
                "NULL) FROM vek.compress_log"),
            "it's done,1,true");

  // A new process id stands for another server process starting its own compress. It passes 0, so
  // its row is marked as not connected directly.
  HostCalls::process_id = 4243;
  ASSERT_EQ(DB_instance_compress_log_start(s(), 0), 0);
  EXPECT_EQ(one("SELECT count(*) FROM vek.compress_log WHERE direct_connect = 'N'"), "1");
}

class SystemTableStats : public HomeSessionTest {};

VEK_DATABASE_SUITE(SystemTableStats);

TEST_F(SystemTableStats, NamesAreCheckedAndMapped) {
  bootstrap(s());
  struct Case {
    const char* table;
    int expected;
  };
  // A well-formed name that is no system table gives -37. Text that is not a table name of the
  // expected form gives -66, including an empty one.
  const Case cases[] = {{"VEK.STATE_LINEAGES", 0},
                        {"no_such_table", -37},
                        {"states; drop table layers", -66},
                        {"a.b.c", -66},
                        {"", -66}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(DB_instance_update_system_table_stats(s(), c.table), c.expected);
  }
  EXPECT_TRUE(table_exists("layers"));
  // Null stands for all system tables. After one of them is dropped the call must still succeed,
  // so a missing table is passed over here although naming one is an error.
  EXPECT_EQ(DB_instance_update_system_table_stats(s(), nullptr), 0);
  ASSERT_EQ(ddl(s(), "DROP TABLE state_lineages"), 0);
  EXPECT_EQ(DB_instance_update_system_table_stats(s(), nullptr), 0);
}

VEK_DATABASE_SUITE(TableDrop);

TEST(TableDrop, NamesAreCheckedBeforeAnythingIsSent) {
  TempHome home;
  SessionPtr s = open_owner_session();
  ASSERT_TRUE(s);
  ASSERT_EQ(exec(s.get(), "CREATE TABLE drop_me (a NUMBER)"), 0);
  ASSERT_EQ(exec(s.get(), "CREATE TABLE keep_me (a NUMBER)"), 0);
  struct Case {
    std::string table;
    int expected;
  };
  // Each refused text would drop more than one plain name or is not a plain name. The one with 161
  // characters is too long. The valid name stands last, so drop_me exists through all the
  // refusals.
  const Case cases[] = {{"no_such_table", -37},
                        {"drop_me, keep_me", -66},
                        {"drop_me; drop table keep_me", -66},
                        {"drop_me cascade constraints", -66},
                        {"vek.keep_me.x", -66},
                        {"\"KEEP_ME\"", -66},
                        {"", -66},
                        {std::string(161, 'k'), -66},
                        {"VEK.DROP_ME", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(DB_table_drop(s.get(), c.table.c_str()), c.expected);
  }
  EXPECT_FALSE(table_exists("drop_me"));
  // keep_me appears in several refused texts, so its survival shows that none of them reached the
  // database.
  EXPECT_TRUE(table_exists("keep_me"));
  EXPECT_EQ(DB_table_drop(s.get(), "keep_me"), 0);
}

VEK_DATABASE_SUITE(DebugEcho);

// With VEKVERBOSE set, statements are echoed to stderr. One that sets a password must be replaced
// by a fixed text, even when it fails and its error is printed too.
TEST(DebugEcho, AStatementThatSetsAPasswordIsNeverShown) {
  TempHome home;
  SessionPtr s = open_owner_session();
  ASSERT_TRUE(s);
  ScopedEnv verbose("VEKVERBOSE", "1");
  // The first user does not exist and the second exists already, so both statements fail and
  // change nothing.
  for (const char* sql : {"ALTER USER no_such_user IDENTIFIED BY topsecret1",
                          "CREATE USER vek IDENTIFIED BY topsecret1"}) {
    SCOPED_TRACE(sql);
    testing::internal::CaptureStderr();
    const int rc = db_sda_execute_immediate(s.get(), sql, 1, DB_EXEC_DDL);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(rc, 0);
    EXPECT_EQ(printed.find("topsecret1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("<a statement with a password>"), std::string::npos) << printed;
  }
  // Any other statement is echoed as it stands.
  testing::internal::CaptureStderr();
  EXPECT_NE(db_sda_execute_immediate(s.get(), "DROP TABLE no_such_table_77", 1, DB_EXEC_DDL), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no_such_table_77"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Instance statistics

class InstanceStatistics : public HomeSessionTest {};

VEK_DATABASE_SUITE(InstanceStatistics);

TEST_F(InstanceStatistics, CountsAndNumberSetsOverManyLayers) {
  bootstrap(s());
  int32_t count = -1;
  EXPECT_EQ(DB_instance_get_layer_count(s(), &count), 0);
  EXPECT_EQ(count, 0);

  ASSERT_TRUE(Database::get()
                  .super("INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, "
                         "falsez, zunits, falsem, munits, srtext) VALUES (1, 0, 0, 1, 0, 1, 0, "
                         "1, 'x')")
                  .ok);
  // 250 layers arrive in calls of 100, 100 and 50 rows.
  auto r = Database::get().super(
      "INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags, "
      "layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid, base_layer_id) "
      "SELECT g, 'U', 'T' || g, 'S', 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0 FROM "
      "generate_series(1, 250) g");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(DB_instance_get_layer_count(s(), &count), 0);
  EXPECT_EQ(count, 250);

  TQS_BITMAP* set = nullptr;
  // With layer ids 1 to 250 in the table, bits 0 to 249 must be set and the remaining 50 of the
  // 300 clear.
  ASSERT_EQ(DB_instance_get_layer_number_bitmap(s(), 300, &set), 0);
  ASSERT_NE(set, nullptr);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TQS_Bitmap_Test(set, i) != 0, i < 250);
  }
  TQS_Bitmap_Destroy(set);
  // Reset after the destroy, so the null check below tells whether the failing call handed out a
  // set.
  set = nullptr;
  // The set has to hold 250 layers. One bit too few gives -28 and no set, never one that is cut
  // short.
  EXPECT_EQ(DB_instance_get_layer_number_bitmap(s(), 249, &set), -28);
  EXPECT_EQ(set, nullptr);

  EXPECT_EQ(DB_instance_get_rascol_count(s(), &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(DB_instance_get_rascol_number_bitmap(s(), 8, &set), 0);
  TQS_Bitmap_Destroy(set);
  EXPECT_EQ(DB_instance_get_state_count(s(), &count), 0);
  EXPECT_EQ(count, 1);
}

TEST_F(InstanceStatistics, MetadataCountTakesOneBalancedCondition) {
  bootstrap(s());
  auto r = Database::get().super(
      "INSERT INTO vek.metadata (record_id, object_name, object_owner, object_type, prop_value, "
      "creation_date) VALUES (1, 'ROADS', 'U', 1, 'X', now()), (2, 'ROADS', 'U', 2, 'a;b', "
      "now()), (3, 'RIVERS', 'U', 1, 'Y', now())");
  ASSERT_TRUE(r.ok) << r.message;
  struct Case {
    const char* where;
    int expected;
    int32_t count;
  };
  // A semicolon inside a quoted literal is data and passes, while one outside starts a second
  // statement and is refused. The case with ) OR ( has as many closing as opening brackets, yet it
  // closes one before any is open, so comparing totals would not be enough.
  const Case cases[] = {
      {nullptr, 0, 3},
      {"   ", 0, 3},
      {"WHERE object_type = 1", 0, 2},
      {"  where   object_type = 1", 0, 2},
      {"object_type = 1", 0, 2},
      {"prop_value = 'a;b'", 0, 1},
      {"object_type = 1; DELETE FROM vek.metadata", -66, 0},
      {"object_type = 1 -- comment", -66, 0},
      {"object_type = 1 /* x */", -66, 0},
      {"(object_type = 1", -66, 0},
      {"object_type = 1) OR (1 = 1", -66, 0},
      {"prop_value = 'open", -66, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where == nullptr ? "null" : c.where);
    // Starts at -1, so the 0 expected for refused conditions shows that the call clears the count
    // even when it fails.
    int32_t count = -1;
    EXPECT_EQ(DB_instance_get_metadata_count(s(), c.where, &count), c.expected);
    EXPECT_EQ(count, c.count);
  }
  EXPECT_EQ(one("SELECT count(*) FROM vek.metadata"), "3");
  int32_t count = -1;
  // roads in lower case finds the two rows stored as ROADS.
  EXPECT_EQ(DB_instance_get_metadata_count_by_table(s(), "roads", &count), 0);
  EXPECT_EQ(count, 2);
  // The quotes stay part of the name that is searched for. Were they taken as SQL, the condition
  // would be true for all three rows.
  EXPECT_EQ(DB_instance_get_metadata_count_by_table(s(), "x' OR 'a' = 'a", &count), 0);
  EXPECT_EQ(count, 0);
}

// The result points at the first character of the condition, or is null when nothing is left.
TEST(WhereClause, SkipsBlanksAndOneLeadingWhere) {
  struct Case {
    const char* text;
    const char* rest;
  };
  // WHERE is skipped only as a whole word, so whereabouts stays intact. In the sixth case the
  // blanks on both sides of the keyword go as well, and just a remains.
  const Case cases[] = {{nullptr, nullptr},   {"", nullptr},          {" \t ", nullptr},
                        {"where ", nullptr},  {"WHERE a = 1", "a = 1"}, {" \twhere \t a", "a"},
                        {"whereabouts", "whereabouts"}, {"a = 1", "a = 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "null" : c.text);
    const char* rest = db_sql_skip_where(c.text);
    if (c.rest == nullptr) {
      EXPECT_EQ(rest, nullptr);
    } else {
      ASSERT_NE(rest, nullptr);
      EXPECT_STREQ(rest, c.rest);
    }
  }
}

// ---------------------------------------------------------------------------------------
// System-table storage clauses

class SystemTableStorage : public HomeSessionTest {};

VEK_DATABASE_SUITE(SystemTableStorage);

TEST_F(SystemTableStorage, FromTheDbtuneFileWhenThereIsNoTable) {
  auto storage = std::make_unique<DBTUNE_SYSTAB_CONFIG>();
  // Two DATA_DICTIONARY blocks: only the first counts, parameter names in any case.
  std::ofstream(home_.path() / "etc" / "two.vek")
      << "##DEFAULTS\nB_STORAGE \"PCTFREE 1\"\nEND\n"
      << "##DATA_DICTIONARY\nstates_table \"INITRANS 7\"\nEND\n"
      << "##DATA_DICTIONARY\nSTATES_TABLE \"INITRANS 9\"\nB_STORAGE \"PCTFREE 3\"\nEND\n";
  ASSERT_EQ(DB_read_system_tab_storage_config(s(), "DATA_DICTIONARY", "two.vek",
                                              storage.get()),
            0);
  EXPECT_GE(storage->hit_count, 100);
  EXPECT_STREQ(storage->STATES_TABLE, "INITRANS 7");
  // The DATA_DICTIONARY block read has no B_STORAGE. Neither the DEFAULTS block of the file nor
  // the second DATA_DICTIONARY block may supply one.
  EXPECT_STREQ(storage->B_STORAGE, "");

  // The record still holds the values of the reading before, so a hit count of 0 shows that it was
  // reset.
  ASSERT_EQ(DB_read_system_tab_storage_config(s(), "NO_SUCH_KEYWORD", "two.vek",
                                              storage.get()),
            0);
  EXPECT_EQ(storage->hit_count, 0);

  // No installation directory: -287, an open transaction rolled back, the record all zero.
  ASSERT_EQ(ddl(s(), "CREATE TABLE scratch_rows (n INTEGER)"), 0);
  // Left uncommitted on purpose: this is the open transaction that the failing call has to roll
  // back.
  ASSERT_EQ(db_sda_execute_immediate(s(), "INSERT INTO scratch_rows VALUES (1)", 0,
                                     DB_EXEC_NORMAL),
            0);
  {
    ScopedEnv no_home("VEKHOME", std::nullopt);
    // Filled with x so that the comparison with a zeroed record proves that the call cleared all
    // of it before failing.
    std::memset(storage.get(), 'x', sizeof *storage);
    EXPECT_EQ(DB_read_system_tab_storage_config(s(), "DATA_DICTIONARY", "dbtune.vek",
                                                storage.get()),
              -287);
  }
  const DBTUNE_SYSTAB_CONFIG zero{};
  EXPECT_EQ(std::memcmp(storage.get(), &zero, sizeof zero), 0);
  EXPECT_EQ(one("SELECT count(*) FROM vek.scratch_rows"), "0");
}

TEST_F(SystemTableStorage, FromTheDbtuneTableWhenItExists) {
  ASSERT_EQ(DB_instance_dbtune_table_create(s(), "dbtune.vek", nullptr), 0);
  ASSERT_TRUE(Database::get()
                  .super("INSERT INTO vek.dbtune VALUES ('DEFAULTS', 'B_STORAGE', 'PCTFREE 2'), "
                         "('DEFAULTS', 'B_INDEX_USER', 'INITRANS 3')")
                  .ok);
  auto storage = std::make_unique<DBTUNE_SYSTAB_CONFIG>();
  ASSERT_EQ(DB_read_system_tab_storage_config(s(), "DATA_DICTIONARY", "dbtune.vek",
                                              storage.get()),
            0);
  // DEFAULTS rows alone do not count as a configuration: the hit count stays 0 and their clauses
  // are not taken over.
  EXPECT_EQ(storage->hit_count, 0);
  EXPECT_STREQ(storage->B_STORAGE, "");

  ASSERT_TRUE(Database::get()
                  .super("INSERT INTO vek.dbtune VALUES ('DATA_DICTIONARY', 'STATES_TABLE', "
                         "'INITRANS 6')")
                  .ok);
  ASSERT_EQ(DB_read_system_tab_storage_config(s(), "DATA_DICTIONARY", "dbtune.vek",
                                              storage.get()),
            0);
  EXPECT_GE(storage->hit_count, 100);
  EXPECT_STREQ(storage->STATES_TABLE, "INITRANS 6");
  // Once DATA_DICTIONARY has a row of its own, DEFAULTS fills in the common clauses it lacks.
  // VERSIONS_TABLE, named by neither, stays empty.
  EXPECT_STREQ(storage->B_STORAGE, "PCTFREE 2");
  EXPECT_STREQ(storage->B_INDEX_USER, "INITRANS 3");
  EXPECT_STREQ(storage->VERSIONS_TABLE, "");
}

// Takes clauses from the file through the whole pass, so a clause that makes a CREATE statement
// invalid shows up here. The helper run_pass cannot be used because it passes an empty record.
TEST_F(SystemTableStorage, ConfiguredClausesReachTheTables) {
  auto storage = std::make_unique<DBTUNE_SYSTAB_CONFIG>();
  ASSERT_EQ(DB_read_system_tab_storage_config(s(), "DATA_DICTIONARY", "dbtune.vek",
                                              storage.get()),
            0);
  ASSERT_GE(storage->hit_count, 100);
  ASSERT_EQ(DB_instance_stored_procedures_exists(s()), -1);
  ASSERT_EQ(DB_instance_stored_procedures_create(s()), 0);
  testing::internal::CaptureStderr();
  const int rc = DB_instance_system_tables_create(s(), storage.get());
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, 0) << out;
  for (const char* table : {"spatial_references", "layers", "states", "versions",
                            "mvtables_modified", "state_lineages", "locators", "version"}) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(table_exists(table));
  }
  // The lineage of state 0 is the only row a fresh schema has.
  EXPECT_EQ(one("SELECT count(*) FROM vek.state_lineages"), "1");
}

// ---------------------------------------------------------------------------------------
// The session's layer cache

VEK_DATABASE_SUITE(LayerCache);

TEST(LayerCache, SlotsAndTheFirstBlockAreMadeAtOpenAndFreedAtClose) {
  struct Case {
    int32_t slots;
    int32_t capacity;
  };
  // A request below five is raised to five, the size of the first block, so 3 gives 5. Larger
  // requests are kept, and 0 means no cache at all.
  const Case cases[] = {{0, 0}, {3, 5}, {5, 5}, {12, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots);
    SessionPtr s = open_owner_session(host_config(0, c.slots));
    ASSERT_TRUE(s);
    const DB_LAYER_CACHE& cache = s->layer_cache;
    EXPECT_EQ(cache.slot_capacity, c.capacity);
    EXPECT_EQ(cache.used, 0);
    if (c.slots == 0) {
      EXPECT_EQ(cache.slots, nullptr);
      continue;
    }
    EXPECT_EQ(cache.blocks, 1);
    for (int32_t i = 0; i < c.capacity; ++i) {
      SCOPED_TRACE(i);
      // Only the first block of five is allocated at open. With 12 slots, slots 5 to 11 stay null
      // until they are needed. A layer id of -1 marks a slot as free.
      if (i < 5) {
        ASSERT_NE(cache.slots[i], nullptr);
        EXPECT_EQ(cache.slots[i]->layer_id, -1);
        ASSERT_NE(cache.slots[i]->coordref, nullptr);
        EXPECT_NE(cache.slots[i]->coordref->srtext, nullptr);
        EXPECT_EQ(cache.stamps[i], 0);
      } else {
        EXPECT_EQ(cache.slots[i], nullptr);
      }
    }
    // The work buffers the layer catalog allocates go at close with the cache.
    s->layer_batch_area = std::malloc(20672);
    // These are made with malloc because the session takes them over and releases them itself. The
    // reference to the pointer stores each buffer in the session.
    for (int16_t*& indicators : s->layer_batch_indicators)
      indicators = static_cast<int16_t*>(std::malloc(16));
    // Called by hand while the session can still be inspected. The pointers must be null
    // afterwards, or the regular close at the end of the round would free the buffers a second
    // time.
    db_session_free_buffers(s.get());
    EXPECT_EQ(s->layer_batch_area, nullptr);
    EXPECT_EQ(s->layer_batch_indicators[5], nullptr);
  }
}

}  // namespace

// The instance schema on the test program's own database: stored packages, the system-table
// pass, the VERSION row, old layouts, the DBTUNE table, the compress log and the statistics.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dblayer/oci8/db_instance.h"
#include "dblayer/oci8/db_sda.h"
#include "dblayer/oci8/db_session.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::ScopedEnv;
using vek::test::TempHome;

int32_t g_pid = 4242;
int process_info(void*, void* record) {
  static_cast<int32_t*>(record)[0] = g_pid;
  static_cast<int32_t*>(record)[1] = 7;
  return 0;
}
int process_lookup(void*, int32_t, void*) { return 0; }
int registration(void*, const char*, void*) { return 0; }
int registration_by_id(void*, int32_t, void*) { return 0; }
void rollback_notice(void*) {}

DB_HOST_CONFIG host_config() {
  DB_HOST_CONFIG config{};
  config.process_info_callback = process_info;
  config.process_lookup_callback = process_lookup;
  config.registration_callback = registration;
  config.registration_by_id_callback = registration_by_id;
  config.rollback_callback = rollback_notice;
  return config;
}

struct SessionCloser {
  void operator()(DB_SESSION* s) const { DB_instance_close(s); }
};
using Session = std::unique_ptr<DB_SESSION, SessionCloser>;

Session open_admin() {
  DB_SESSION* s = nullptr;
  const DB_HOST_CONFIG config = host_config();
  const int rc = DB_instance_open_as_dba(Database::get().owner_password().c_str(), &config, &s);
  EXPECT_EQ(rc, 0) << DB_instance_get_xerr(s).message;
  return Session(s);
}

std::string one(const std::string& sql) {
  auto r = Database::get().super(sql);
  EXPECT_TRUE(r.ok) << sql << ": " << r.message;
  if (!r.ok || r.rows.empty() || r.rows[0].empty()) return "<none>";
  return r.rows[0][0].value_or("<null>");
}

bool table_exists(const std::string& name) {
  return one("SELECT count(*) FROM pg_tables WHERE schemaname = 'vek' AND tablename = '" + name +
             "'") == "1";
}

int exec(DB_SESSION* s, const std::string& sql) {
  return db_sda_execute_immediate(s, sql.c_str(), 0, DB_EXEC_DDL);
}

// Runs the pass with built-in storage, returning its result and what it printed.
std::pair<int, std::string> run_pass(DB_SESSION* s) {
  DBTUNE_SYSTAB_CONFIG storage{};
  testing::internal::CaptureStderr();
  const int rc = DB_instance_system_tables_create(s, &storage);
  return {rc, testing::internal::GetCapturedStderr()};
}

// Packages loaded and the schema created, as a fresh instance gets it.
void bootstrap(DB_SESSION* s) {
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

TEST(InstanceSchema, FreshBootstrapWritesTheFirstRowsAndGrants) {
  TempHome home;
  Session s = open_admin();
  ASSERT_TRUE(s);
  ASSERT_EQ(DB_instance_stored_procedures_exists(s.get()), -1);
  ASSERT_EQ(DB_instance_stored_procedures_create(s.get()), 0);
  EXPECT_EQ(DB_instance_stored_procedures_exists(s.get()), 0);

  auto [rc, out] = run_pass(s.get());
  ASSERT_EQ(rc, 0) << out;
  const char* order[] = {"VERSION table created...", "SPATIAL_REFERENCES", "GEOMETRY_COLUMNS",
                         "LAYERS", "METADATA", "RASTER_COLUMNS", "TABLE_REGISTRY", "STATES",
                         "VERSIONS", "MVTABLES_MODIFIED", "STATE_LINEAGES", "LOCATORS"};
  std::size_t at = 0;
  for (const char* name : order) {
    SCOPED_TRACE(name);
    const std::string line =
        std::string(name).find("...") != std::string::npos ? name : std::string(name) + " table created...";
    const std::size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << out;
    at = found;
  }

  RELEASE release{};
  ASSERT_EQ(DB_instance_get_release(s.get(), &release), 0);
  EXPECT_EQ(release.major, 8);
  EXPECT_EQ(release.minor, 1);
  EXPECT_EQ(release.bug_fix, 1);
  EXPECT_EQ(release.release_number, 81100);
  EXPECT_NE(release.description[0], '\0');

  EXPECT_EQ(one("SELECT owner || ',' || parent_state_id || ',' || (closing_time IS NOT NULL) "
                "FROM vek.states WHERE state_id = 0"),
            "VEK,0,true");
  EXPECT_EQ(one("SELECT name || ',' || owner || ',' || version_id || ',' || status || ',' || "
                "state_id || ',' || description || ',' || coalesce(parent_name, '-') FROM "
                "vek.versions"),
            "DEFAULT,VEK,1,1,0,Instance default version.,-");
  EXPECT_EQ(one("SELECT string_agg(state_id || ':' || lineage_id, ' ') FROM vek.state_lineages"),
            "0:0");
  int32_t max_state = -1;
  EXPECT_EQ(DB_instance_get_max_state_id(s.get(), &max_state), 0);
  EXPECT_EQ(max_state, 0);
  int32_t max_version = -1;
  EXPECT_EQ(DB_instance_get_max_version_id(s.get(), &max_version), 0);
  EXPECT_EQ(max_version, 1);
  int32_t max_locator = -1;
  EXPECT_EQ(DB_instance_get_max_locator_id(s.get(), &max_locator), 0);
  EXPECT_EQ(max_locator, 0);

  for (const char* table : {"spatial_references", "geometry_columns", "layers", "metadata",
                            "raster_columns", "table_registry", "states", "versions",
                            "mvtables_modified", "state_lineages", "locators"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(one(std::string("SELECT has_table_privilege('public', 'vek.") + table +
                  "', 'SELECT')"),
              "t");
  }
  EXPECT_EQ(one("SELECT has_table_privilege('public', 'vek.version', 'SELECT')"), "f");

  // A second pass finds everything in place.
  auto [again, printed] = run_pass(s.get());
  EXPECT_EQ(again, 0);
  EXPECT_EQ(printed, "");
}

TEST(InstanceSchema, OperationsOfTheAdministratorRefuseOtherUsers) {
  TempHome home;
  const std::string role = Database::get().create_role("schema_user", "pw");
  DB_SESSION* raw = nullptr;
  const DB_HOST_CONFIG config = host_config();
  ASSERT_EQ(DB_instance_open("", role.c_str(), "pw", &config, &raw), 0)
      << DB_instance_get_xerr(raw).message;
  Session s(raw);
  DBTUNE_SYSTAB_CONFIG storage{};
  DBTUNE_FAILED_ROW failed{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_instance_system_tables_create(s.get(), &storage), -88);
  EXPECT_EQ(DB_instance_stored_procedures_create(s.get()), -88);
  EXPECT_EQ(DB_instance_compress_log_start(s.get(), 0), -88);
  EXPECT_EQ(DB_instance_import_dbtune(s.get(), "dbtune.vek", &failed), -88);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(table_exists("version"));
  EXPECT_EQ(one("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                "WHERE n.nspname = 'vek'"),
            "0");
}

TEST(InstanceSchema, ReleaseOutsideTheFamilyStopsThePassBeforeAnyTable) {
  struct Case {
    int32_t release;
    int expected;
  };
  const Case cases[] = {{80000, -88}, {82000, -88}, {81000, 0}, {81999, 0}};
  TempHome home;
  Session s = open_admin();
  ASSERT_TRUE(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    DB_instance_release_table_drop(s.get());
    for (const char* t : {"locators", "state_lineages", "mvtables_modified", "versions", "states",
                          "table_registry", "raster_columns", "metadata", "layers",
                          "geometry_columns", "spatial_references"})
      DB_table_drop(s.get(), t);
    RELEASE release{8, 0, 0, "old", c.release};
    DBTUNE_SYSTAB_CONFIG storage{};
    ASSERT_EQ(DB_instance_release_table_create(s.get(), &release, &storage), 0);
    EXPECT_EQ(DB_instance_release_table_create(s.get(), &release, &storage), -89);
    auto [rc, out] = run_pass(s.get());
    EXPECT_EQ(rc, c.expected) << out;
    EXPECT_EQ(table_exists("spatial_references"), c.expected == 0);
    if (c.expected != 0) {
      EXPECT_NE(out.find("Previous VEK Server Release 8.0.0 is not compatible with the current "
                         "Release 8.1.1."),
                std::string::npos)
          << out;
    }
  }
}

TEST(InstanceSchema, VersionRowReadsUpdatesAndEmptyTable) {
  Session s = open_admin();
  ASSERT_TRUE(s);
  RELEASE got{};
  EXPECT_EQ(DB_instance_get_release(s.get(), &got), -88);
  RELEASE release{8, 1, 1, "first", 81100};
  ASSERT_EQ(DB_instance_release_table_create(s.get(), &release, nullptr), 0);
  RELEASE next{8, 1, 2, "second", 81200};
  EXPECT_EQ(DB_instance_update_release(s.get(), 12345, &next), 0);  // no row matches
  EXPECT_EQ(DB_instance_update_release(s.get(), 81100, &next), 0);
  ASSERT_EQ(db_commit(s.get()), 0);
  ASSERT_EQ(DB_instance_get_release(s.get(), &got), 0);
  EXPECT_EQ(got.release_number, 81200);
  EXPECT_STREQ(got.description, "second");
  ASSERT_EQ(exec(s.get(), "DELETE FROM version"), 0);
  ASSERT_EQ(db_commit(s.get()), 0);
  EXPECT_EQ(DB_instance_get_release(s.get(), &got), 1403);
  auto [rc, out] = run_pass(s.get());
  EXPECT_EQ(rc, 1403);
  EXPECT_NE(out.find("ERROR getting VEK server Release. (1403)."), std::string::npos) << out;
}

// ---------------------------------------------------------------------------------------
// Older layouts

TEST(InstanceSchema, OlderCatalogueLayoutsAreBroughtUpToDate) {
  TempHome home;
  Session s = open_admin();
  ASSERT_TRUE(s);
  bootstrap(s.get());
  // LAYERS without base_layer_id, TABLE_REGISTRY without imv_view_name, the old metadata
  // table holding two rows in place of METADATA.
  ASSERT_EQ(exec(s.get(), "ALTER TABLE layers DROP COLUMN base_layer_id"), 0);
  ASSERT_EQ(exec(s.get(), "INSERT INTO spatial_references (srid, falsex, falsey, xyunits, "
                          "falsez, zunits, falsem, munits, srtext) VALUES (1, 0, 0, 1, 0, 1, 0, "
                          "1, 'x')"),
            0);
  ASSERT_EQ(exec(s.get(), "INSERT INTO layers (layer_id, owner, table_name, spatial_column, "
                          "eflags, layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, "
                          "cdate, srid) VALUES (3, 'U', 'T', 'S', 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1)"),
            0);
  ASSERT_EQ(exec(s.get(), "ALTER TABLE table_registry DROP COLUMN imv_view_name"), 0);
  ASSERT_EQ(exec(s.get(), "DROP TABLE metadata"), 0);
  ASSERT_EQ(exec(s.get(), "CREATE TABLE vekmetadata (record_id INTEGER NOT NULL, object_name "
                          "VARCHAR2(32) NOT NULL, object_owner VARCHAR2(32) NOT NULL, "
                          "object_type INTEGER NOT NULL, class_name VARCHAR2(32), property "
                          "VARCHAR2(32), value VARCHAR2(255), description VARCHAR2(65), "
                          "creation_date DATE NOT NULL)"),
            0);
  ASSERT_EQ(exec(s.get(), "INSERT INTO vekmetadata VALUES (1, 'A', 'U', 1, NULL, NULL, 'x', "
                          "NULL, SYSDATE)"),
            0);
  ASSERT_EQ(exec(s.get(), "INSERT INTO vekmetadata VALUES (9, 'B', 'U', 1, NULL, NULL, 'y', "
                          "NULL, SYSDATE)"),
            0);
  ASSERT_EQ(db_commit(s.get()), 0);

  auto [rc, out] = run_pass(s.get());
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("being created"), std::string::npos) << out;
  EXPECT_EQ(one("SELECT string_agg(base_layer_id::text, ',') FROM vek.layers"), "0");
  EXPECT_EQ(DB_instance_registry_table_exists(s.get()), 0);
  EXPECT_FALSE(table_exists("vekmetadata"));
  int32_t id = 0;
  EXPECT_EQ(DB_instance_get_max_metadata_id(s.get(), &id), 0);
  EXPECT_EQ(id, 9);
}

TEST(InstanceSchema, UnknownLayoutsStopThePass) {
  TempHome home;
  Session s = open_admin();
  ASSERT_TRUE(s);
  bootstrap(s.get());
  ASSERT_EQ(exec(s.get(), "ALTER TABLE layers DROP COLUMN layer_mask"), 0);
  auto [rc, out] = run_pass(s.get());
  EXPECT_EQ(rc, -1);
  EXPECT_NE(out.find("Need to upgrade VEK table schema."), std::string::npos) << out;

  ASSERT_EQ(exec(s.get(), "DROP TABLE geometry_columns"), 0);
  ASSERT_EQ(exec(s.get(), "CREATE TABLE geometry_columns (f_table_catalog INTEGER)"), 0);
  auto [rc2, out2] = run_pass(s.get());
  EXPECT_EQ(rc2, -1);
  EXPECT_NE(out2.find("Inconsistent data type in GEOMETRY_COLUMNS table."), std::string::npos)
      << out2;
  EXPECT_EQ(out2.find("Need to upgrade"), std::string::npos) << out2;
}

}  // namespace

// The table registry on the private database: the scan across batches and its end states,
// the writers' NULL binds and the mapping of the package's :sql_code, the largest row id of
// plain and versioned tables, the select check, the load from LAYERS, emptying the versioning
// tables, and the dependent tables of a registration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dblayer/oci8/registry/registry.h"
#include "tests/dblayer/oci8/dbtune_fixture.h"
#include "vek/db_instance.h"
#include "vek/db_table.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::exec;

// An owner session with TABLE_REGISTRY, MVTABLES_MODIFIED and the registry package.
class Registry : public vek::test::dbtune::DbtuneTest {
 protected:
  // A fatal assertion in the base SetUp only returns from that function, so the check for it has
  // to follow at once; otherwise the steps below would run on a session that was never set up.
  void SetUp() override {
    DbtuneTest::SetUp();
    if (HasFatalFailure()) return;
    const std::filesystem::path lib = home_.path() / "lib";
    // The specification goes in before the body, since a package body only compiles against an
    // existing specification. Loading both for each test also puts the real body back after a test
    // that replaced it.
    for (const char* f : {"registry_util.sps", "registry_util.spb"})
      vek::test::dbtune::load_package(s(), lib / f);
    const DBTUNE_SYSTAB_CONFIG storage{};
    // The exists calls return 0 when the table is there, so a nonzero result leads to the create.
    if (DB_instance_registry_table_exists(s()) != 0) {
      ASSERT_EQ(DB_instance_registry_table_create(s(), &storage), 0) << s()->xerr.message;
    }
    if (DB_instance_modified_table_exists(s()) != 0) {
      ASSERT_EQ(DB_instance_modified_table_create(s(), &storage), 0) << s()->xerr.message;
    }
    // Rows left by an earlier test would break the row counts and the id sequences expected below.
    ASSERT_EQ(exec(s(), "DELETE FROM vek.table_registry"), 0);
  }

  // Fields not set here stay zero or empty, so description, config_keyword and registration_date
  // are blank unless a test fills them. The row id column and minimum id 5 are set whatever the
  // flags say, which lets a test show that the flags decide what gets stored.
  static TQ_REGINFO registration(int32_t id, const char* table, int32_t flags) {
    TQ_REGINFO reg{};
    reg.registration_id = id;
    vek::db::store(reg.owner, sizeof reg.owner, "VEK");
    vek::db::store(reg.table_name, sizeof reg.table_name, table);
    vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "OBJECTID");
    reg.object_flags = flags;
    reg.minimum_id = 5;
    return reg;
  }

  static std::string one(const std::string& sql) {
    auto r = Database::get().super(sql);
    EXPECT_TRUE(r.ok) << sql << ": " << r.message;
    if (!r.ok || r.rows.empty() || r.rows[0].empty()) return "<none>";
    return r.rows[0][0].value_or("<null>");
  }
};
VEK_DATABASE_SUITE(Registry);

TEST_F(Registry, ScanReadsEveryRowAcrossBatchesThenEnds) {
  TQ_REGINFO reg{};
  // The second argument selects the step: 1 opens the scan and reads the first row, 0 reads the
  // next one. On the empty table the opening call already returns TQ_FINISHED and leaves no scan
  // open, so the next read reports TQ_SCAN_NOT_OPEN again.
  EXPECT_EQ(DB_registration_scan(s(), 0, &reg), TQ_SCAN_NOT_OPEN);
  EXPECT_EQ(DB_registration_scan(s(), 1, &reg), TQ_FINISHED);
  EXPECT_EQ(DB_registration_scan(s(), 0, &reg), TQ_SCAN_NOT_OPEN);

  // Rows go in from 101 down to 1, so reading them back as 1 to 101 shows that the scan orders by
  // id and does not just follow insertion order.
  for (int i = 101; i >= 1; --i) {
    // Only row 7 has its optional columns filled. Row 8 is read next into the same struct, so text
    // left over from row 7 would show up there.
    const std::string extra = i == 7 ? ", 'OBJECTID', 'roads', 'KW', 9, 'ROADS_MV'"
                                     : ", NULL, NULL, NULL, NULL, NULL";
    ASSERT_EQ(exec(s(), "INSERT INTO vek.table_registry (registration_id, table_name, owner, "
                        "object_flags, registration_date, rowid_column, description, "
                        "config_keyword, minimum_id, imv_view_name) VALUES (" +
                            std::to_string(i) + ", 'T" + std::to_string(i) + "', 'GIS', 4, " +
                            std::to_string(1000 + i) + extra + ")"),
              0)
        << s()->xerr.message;
  }
  std::vector<int32_t> ids;
  int rc = DB_registration_scan(s(), 1, &reg);
  while (rc == 0) {
    ids.push_back(reg.registration_id);
    EXPECT_STREQ(reg.tag, "ReG");
    // The date is derived from the id, for example 1007 for row 7, so a column value taken from
    // another row of the batch would not match.
    EXPECT_EQ(reg.registration_date, static_cast<uint32_t>(1000 + reg.registration_id));
    if (reg.registration_id == 7) {
      EXPECT_STREQ(reg.rowid_column, "OBJECTID");
      EXPECT_STREQ(reg.description, "roads");
      EXPECT_STREQ(reg.config_keyword, "KW");
      EXPECT_EQ(reg.minimum_id, 9u);
      EXPECT_STREQ(reg.imv_view_name, "ROADS_MV");
    } else if (reg.registration_id == 8) {
      EXPECT_STREQ(reg.rowid_column, "");
      EXPECT_STREQ(reg.description, "");
      EXPECT_STREQ(reg.config_keyword, "");
      // A NULL minimum id reads back as 1, whereas the NULL text columns read back as empty
      // strings.
      EXPECT_EQ(reg.minimum_id, 1u);  // stored NULL
      EXPECT_STREQ(reg.imv_view_name, "");
    }
    rc = DB_registration_scan(s(), 0, &reg);
  }
  EXPECT_EQ(rc, TQ_FINISHED);
  ASSERT_EQ(ids.size(), 101u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int32_t>(i + 1));
  EXPECT_EQ(DB_registration_scan(s(), 0, &reg), TQ_SCAN_NOT_OPEN);
  // A restart while open starts over.
  ASSERT_EQ(DB_registration_scan(s(), 1, &reg), 0);
  // Moving on to row 2 first makes the restart visible: a scan that merely continued would return
  // 3 and not 1.
  ASSERT_EQ(DB_registration_scan(s(), 0, &reg), 0);
  ASSERT_EQ(DB_registration_scan(s(), 1, &reg), 0);
  EXPECT_EQ(reg.registration_id, 1);
}

TEST_F(Registry, WritersBindNullsAsTheFlagsSay) {
  // Flag 4 without flag 1 means no row id column, so "OBJECTID" and 5 in the struct must still be
  // stored as NULL. The empty description becomes NULL too.
  TQ_REGINFO plain = registration(11, "ROADS", 4);
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &plain), 0) << s()->xerr.message;
  // The writers leave the commit to the caller; it comes before one(), which does not read through
  // s().
  ASSERT_EQ(db_oci_commit(s()), 0);
  EXPECT_EQ(one("SELECT coalesce(rowid_column, 'NULL') || ' ' || coalesce(minimum_id::text, "
                "'NULL') || ' ' || coalesce(description, 'NULL') FROM vek.table_registry WHERE "
                "registration_id = 11"),
            "NULL NULL NULL");
  TQ_REGINFO with_rowid = registration(12, "PARCELS", 1);
  // The apostrophe must arrive unchanged, which it would not if the text were pasted into an SQL
  // literal.
  vek::db::store(with_rowid.description, sizeof with_rowid.description, "it's");
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &with_rowid), 0) << s()->xerr.message;
  ASSERT_EQ(db_oci_commit(s()), 0);
  // With flag 1 the insert stores the minimum id 5. The struct's date is still zero, so the large
  // stored date must be filled in on the way to the table.
  EXPECT_EQ(one("SELECT rowid_column || ' ' || minimum_id || ' ' || description || ' ' || "
                "(registration_date > 1000000000) FROM vek.table_registry WHERE "
                "registration_id = 12"),
            "OBJECTID 5 it's true");
  // Flag 1 without flag 2: the update stores NULL as the minimum id.
  with_rowid.minimum_id = 8;
  ASSERT_EQ(DB_sp_registry_def_update(s(), &with_rowid), 0) << s()->xerr.message;
  ASSERT_EQ(db_oci_commit(s()), 0);
  EXPECT_EQ(one("SELECT coalesce(minimum_id::text, 'NULL') FROM vek.table_registry WHERE "
                "registration_id = 12"),
            "NULL");
  // Flags 1 and 2 together make the update keep the minimum id, so 8 is stored this time.
  with_rowid.object_flags = 3;
  ASSERT_EQ(DB_sp_registry_def_update(s(), &with_rowid), 0);
  ASSERT_EQ(db_oci_commit(s()), 0);
  EXPECT_EQ(one("SELECT minimum_id FROM vek.table_registry WHERE registration_id = 12"), "8");

  // The new name is passed in lower case and stored in upper case.
  ASSERT_EQ(DB_sp_registry_def_change_table_name(s(), 12, "lots"), 0) << s()->xerr.message;
  ASSERT_EQ(db_oci_commit(s()), 0);
  EXPECT_EQ(one("SELECT table_name FROM vek.table_registry WHERE registration_id = 12"), "LOTS");
  ASSERT_EQ(db_registry_clear_modified(s(), 12), 0) << s()->xerr.message;
  ASSERT_EQ(DB_sp_registry_def_delete(s(), 12), 0) << s()->xerr.message;
  ASSERT_EQ(db_oci_commit(s()), 0);
  // Registration 11 is the one left, so the delete touched only id 12.
  EXPECT_EQ(one("SELECT count(*) FROM vek.table_registry"), "1");

  // The package raises its own codes as application errors.
  EXPECT_EQ(DB_sp_registry_def_delete(s(), 99), TQ_ROW_NOT_FOUND);
  const TQ_ERROR err = DB_instance_get_xerr(s());
  // A code raised by the package itself is returned as a product code, with no database code
  // beside it. The second message carries the id that was not found.
  EXPECT_EQ(err.dbms_code, 0);
  EXPECT_STREQ(err.message, "Error executing stored procedure vek.registry_util.delete_registration");
  EXPECT_NE(std::string(err.message2).find("99"), std::string::npos) << err.message2;
}

TEST_F(Registry, TheSqlCodeOfTheBlockMapsToProductCodes) {
  // A body whose delete raises what the id asks for.
  ASSERT_EQ(exec(s(),
                 "CREATE OR REPLACE PACKAGE BODY registry_util AS "
                 "PROCEDURE insert_registration (registration IN registration_record_t) IS "
                 "BEGIN NULL; END insert_registration; "
                 "PROCEDURE update_registration (registration IN registration_record_t) IS "
                 "BEGIN NULL; END update_registration; "
                 "PROCEDURE delete_registration (wanted_id IN INTEGER) IS BEGIN "
                 "IF wanted_id = 1400 THEN INSERT INTO vek.table_registry (registration_id) "
                 "VALUES (1400); ELSE raise_application_error (-wanted_id, 'raised'); END IF; "
                 "END delete_registration; "
                 "PROCEDURE change_registration_table_name (new_table_name IN VARCHAR2, "
                 "wanted_id IN INTEGER) IS BEGIN NULL; END change_registration_table_name; "
                 "PROCEDURE clear_registration_modified (wanted_id IN INTEGER) IS BEGIN NULL; "
                 "END clear_registration_modified; END registry_util;",
                 true),
            0)
      << s()->xerr.message;
  // Application errors from -20001 to -20998 have 20000 added: -20998 becomes -998 and -20001
  // becomes -1. The neighbours on both sides, -20000 and -20999, are not mapped; like the NOT NULL
  // violation -1400, they give -51 and keep the original number in dbms_code.
  const struct {
    int32_t id;
    int code;
    int32_t dbms;
  } cases[] = {{20998, -998, 0}, {20001, -1, 0}, {20000, -51, -20000},
               {20999, -51, -20999}, {1400, -51, -1400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(DB_sp_registry_def_delete(s(), c.id), c.code);
    const TQ_ERROR err = DB_instance_get_xerr(s());
    EXPECT_EQ(err.error_code, c.code);
    EXPECT_EQ(err.dbms_code, c.dbms);
    EXPECT_STREQ(err.message,
                 "Error executing stored procedure vek.registry_util.delete_registration");
    EXPECT_STRNE(err.message2, "");
  }
}

TEST_F(Registry, LargestRowIdOfPlainAndVersionedTables) {
  // The drops clear tables of an earlier run. Their results are ignored because the tables may not
  // exist.
  exec(s(), "DROP TABLE vek.rg_roads", DB_EXEC_DDL);
  exec(s(), "DROP TABLE vek.a31", DB_EXEC_DDL);
  ASSERT_EQ(exec(s(), "CREATE TABLE vek.rg_roads (objectid INTEGER, name VARCHAR2(10))", DB_EXEC_DDL), 0);
  ASSERT_EQ(exec(s(), "CREATE TABLE vek.a31 (objectid INTEGER, sde_state_id INTEGER)", DB_EXEC_DDL), 0);
  // Flag 8 marks the table as versioned, and the id 31 leads to the table a31.
  TQ_REGINFO reg = registration(31, "RG_ROADS", 1 | 8);
  // Starting at 99 shows that the call itself writes 0 when both tables are empty.
  uint32_t max = 99;
  EXPECT_EQ(DB_registered_table_get_max_rowid(s(), &reg, &max), 0) << s()->xerr.message;
  EXPECT_EQ(max, 0u);
  ASSERT_EQ(exec(s(), "INSERT INTO vek.rg_roads VALUES (40, 'a')"), 0);
  ASSERT_EQ(exec(s(), "INSERT INTO vek.a31 VALUES (55, 1)"), 0);
  // This id is left out of the maximum for the versioned table, so the result is 55, the larger of
  // 40 and 55.
  ASSERT_EQ(exec(s(), "INSERT INTO vek.a31 VALUES (2136997888, 1)"), 0);
  EXPECT_EQ(DB_registered_table_get_max_rowid(s(), &reg, &max), 0);
  EXPECT_EQ(max, 55u);
  // Without flag 8 only the base table counts, so the 55 in a31 no longer matters.
  reg.object_flags = 1;
  EXPECT_EQ(DB_registered_table_get_max_rowid(s(), &reg, &max), 0);
  EXPECT_EQ(max, 40u);
  // The value is above 2147483647, the largest signed 32-bit number, so the result has to stay
  // unsigned all the way.
  ASSERT_EQ(exec(s(), "INSERT INTO vek.rg_roads VALUES (3000000000, 'b')"), 0);
  EXPECT_EQ(DB_registered_table_get_max_rowid(s(), &reg, &max), 0);
  EXPECT_EQ(max, 3000000000u);

  EXPECT_EQ(DB_registration_verify_table(s(), &reg), 0) << s()->xerr.message;
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "NOPE");
  EXPECT_EQ(DB_registration_verify_table(s(), &reg), TQ_COLUMN_NOEXIST);
  reg.object_flags = 3;  // the system's row id: the table alone is checked
  EXPECT_EQ(DB_registration_verify_table(s(), &reg), 0);
  TQ_REGINFO missing = registration(32, "RG_NONE", 0);
  EXPECT_EQ(DB_registration_verify_table(s(), &missing), TQ_TABLE_NOEXIST);
  // Text that cannot be a column name is refused as an argument.
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "x) FROM t --");
  EXPECT_EQ(DB_registered_table_get_max_rowid(s(), &reg, &max), TQ_INVALID_ARGUMENT);
}

TEST_F(Registry, DependentTablesAndEmptyingTheVersioningTables) {
  // E41 is dropped and not created again, because the last part of the test depends on its
  // absence.
  for (const char* t : {"vek.a41", "vek.d41", "vek.e41"}) exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
  ASSERT_EQ(exec(s(), "CREATE TABLE vek.a41 (objectid INTEGER)", DB_EXEC_DDL), 0);
  ASSERT_EQ(exec(s(), "CREATE TABLE vek.d41 (objectid INTEGER)", DB_EXEC_DDL), 0);
  TQ_REGINFO reg = registration(41, "RG_PARCELS", 8);
  char** names = nullptr;
  int32_t count = 0;
  ASSERT_EQ(DB_registration_get_dependent_tables(s(), &reg, "RG_PARCELS", &names, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "A41");
  EXPECT_STREQ(names[1], "D41");
  // The caller owns the result: each name is freed first, then the array that holds them.
  for (int32_t i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);

  ASSERT_EQ(exec(s(), "INSERT INTO vek.a41 VALUES (1)"), 0);
  ASSERT_EQ(exec(s(), "INSERT INTO vek.d41 VALUES (1)"), 0);
  {
    // The variable is unset for this block only, so the missing E41 does not matter and the call
    // succeeds.
    vek::test::ScopedEnv equivs("VEKEQUIVS", std::nullopt);
    EXPECT_EQ(DB_registered_table_truncate(s(), &reg), 0) << s()->xerr.message;
  }
  EXPECT_EQ(one("SELECT count(*) FROM vek.a41"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM vek.d41"), "0");
  // With equivalence tables on, the missing E41 fails, after A41 and D41 were emptied.
  ASSERT_EQ(exec(s(), "INSERT INTO vek.d41 VALUES (1)"), 0);
  vek::test::ScopedEnv equivs("VEKEQUIVS", "1");
  EXPECT_EQ(DB_registered_table_truncate(s(), &reg), TQ_TABLE_NOEXIST);
  // A41 was already empty, so the fresh row in D41 is what shows that the tables before E41 were
  // emptied despite the error.
  EXPECT_EQ(one("SELECT count(*) FROM vek.d41"), "0");
}

TEST_F(Registry, LoadFromLayersMakesOneRegistrationPerLayer) {
  const DBTUNE_SYSTAB_CONFIG storage{};
  if (DB_instance_spatial_ref_table_exists(s()) != 0) {
    ASSERT_EQ(DB_instance_spatial_ref_table_create(s(), &storage), 0);
  }
  if (DB_instance_layers_table_exists(s()) != 0) {
    ASSERT_EQ(DB_instance_layers_table_create(s(), &storage), 0);
  }
  // Both layers below use srid 9200, so the spatial reference is inserted first.
  ASSERT_EQ(exec(s(), "INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, "
                      "zunits, falsem, munits, srtext) VALUES (9200, 0, 0, 1000, 0, 1, 0, 1, "
                      "'UNKNOWN')"),
            0);
  for (int id : {9201, 9202})
    ASSERT_EQ(exec(s(), "INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, "
                        "eflags, layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, "
                        "cdate, srid, base_layer_id, description, layer_config) VALUES (" +
                            std::to_string(id) + ", 'GIS', 'L" + std::to_string(id) +
                            "', 'SHAPE', 16777216, 0, 1, 0, 0, 0, 0, 1, 1, 777, 9200, 0, 'd', "
                            "'DEFAULTS')"),
              0)
        << s()->xerr.message;
  // This older registration must be gone after the load, which replaces the contents of the
  // registry and does not add to them.
  TQ_REGINFO stale = registration(5, "OLD", 0);
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &stale), 0);
  int32_t count = 0;
  ASSERT_EQ(DB_registry_load_from_layers(s(), 1, &count), 0) << s()->xerr.message;
  ASSERT_EQ(db_oci_commit(s()), 0);
  EXPECT_EQ(count, 2);
  // New ids count from 1 in layer order and do not reuse the layer ids. The date 777 comes from
  // the layer's cdate, and each registration gets object flags 4.
  EXPECT_EQ(one("SELECT string_agg(registration_id || ':' || table_name || ':' || object_flags "
                "|| ':' || registration_date, ',' ORDER BY registration_id) FROM "
                "vek.table_registry"),
            "1:L9201:4:777,2:L9202:4:777");
}

}  // namespace

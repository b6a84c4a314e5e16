// Row operations on versioned tables: row states, delete entries and adds rows, the modified
// flag, index twins, rows copied between sibling states and restored, equivalences with and
// without "VEKEQUIVS"; every working log file is gone afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "tests/dblayer/oci8/mvtable_fixture.h"
#include "tests/support/db_host.h"
#include "tests/support/version_model.h"
#include "vek/db_instance.h"
#include "vek/db_layer_tables.h"
#include "vek/db_log.h"
#include "vek/db_mvtable.h"
#include "vek/db_registry.h"
#include "vek/db_version.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::exec;

constexpr int32_t kRegistration = 9303;

class VersionRows : public vek::test::HomeSessionTest {
 protected:
  void SetUp() override {
    HomeSessionTest::SetUp();
    // Layer lookups go through the session's layer cache.
    session_ = vek::test::open_owner_session(vek::test::host_config(0, 5));
    ASSERT_TRUE(session_);
    static const bool ready = [this] {
      const bool instance = vek::test::make_instance(s());
      // The log-file tables take their storage from the instance's keyword table.
      vek::test::Database& db = vek::test::Database::get();
      const auto made = db.as("vek", db.owner_password(),
                              "CREATE TABLE IF NOT EXISTS vek.dbtune (keyword varchar(32) NOT "
                              "NULL, parameter_name varchar(32) NOT NULL, config_string "
                              "varchar(2048), UNIQUE (keyword, parameter_name))");
      EXPECT_TRUE(made.ok) << made.message;
      EXPECT_TRUE(db.super("GRANT SELECT ON vek.dbtune TO PUBLIC").ok);
      int rc = 0;
      if (instance && DB_log_system_tables_exist(s()) != 0) rc = DB_log_system_tables_create(s());
      EXPECT_EQ(rc, 0);
      return instance && rc == 0;
    }();
    ASSERT_TRUE(ready);
    ASSERT_EQ(DB_log_init(s()), 0);
  }
  void TearDown() override {
    DB_log_end(s());
    HomeSessionTest::TearDown();
  }
  int32_t number(const std::string& sql) { return vek::test::mvtable::number(s(), sql); }
  int32_t child(int32_t parent) { return vek::test::mvtable::child(s(), parent); }
  // What the state sees through the multiversion view: row id -> value.
  std::map<int32_t, int32_t> seen(int32_t state) {
    EXPECT_EQ(exec(s(), "BEGIN vek.version_util.set_current_state (" + std::to_string(state) +
                            "); END;"),
              0);
    DB_SDA sda;
    db_sda_init(s(), &sda);
    sda.define_slots = 2;
    int32_t r = 0, v = 0;
    std::map<int32_t, int32_t> out;
    EXPECT_EQ(db_sda_prepare_stmt(&sda, "SELECT r, v FROM mvt_r_mv"), 0);
    db_sda_define_by_pos(&sda, 1, &r, sizeof r, SQLT_INT, nullptr, nullptr, nullptr);
    db_sda_define_by_pos(&sda, 2, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr);
    EXPECT_EQ(db_sda_execute_stmt(&sda, 0, DB_EXEC_NORMAL), 0) << s()->xerr.message;
    while (db_sda_fetch_stmt(&sda, 1) == 0) out[r] = v;
    db_sda_free(&sda);
    return out;
  }
  // What the state sees through mvt_l's view: row id -> value.
  std::map<int32_t, int32_t> seen_in(int32_t state) {
    std::map<int32_t, int32_t> out;
    set_current(state);
    for (const auto& [r, v] : vek::test::mvtable::pairs(s(), "SELECT r, v FROM mvt_l_mv"))
      out[r] = v;
    return out;
  }
  void set_current(int32_t state) {
    ASSERT_EQ(DB_state_set_current(s(), state), 0) << s()->xerr.message;
  }
  int32_t logs() {
    TQ_LOGINFO* list = nullptr;
    int32_t count = -1;
    EXPECT_EQ(DB_log_get_by_owner(s(), nullptr, &list, &count), 0) << s()->xerr.message;
    std::free(list);
    return count;
  }
  // A versioned table mvt_r (r, v) with rows 1..5 of values 10..50 and its view.
  TQ_REGINFO make_table(bool equivs) {
    if (equivs)
      setenv("VEKEQUIVS", "1", 1);
    else
      unsetenv("VEKEQUIVS");
    exec(s(), "DROP VIEW mvt_r_mv", DB_EXEC_DDL);
    for (const char* t : {"A9303", "D9303", "E9303"})
      exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
    EXPECT_EQ(vek::test::make_table(s(), "mvt_r", "r INTEGER NOT NULL, v INTEGER"), 0);
    for (int i = 1; i <= 5; ++i)
      EXPECT_EQ(exec(s(), "INSERT INTO mvt_r VALUES (" + std::to_string(i) + ", " +
                              std::to_string(i * 10) + ")"),
                0);
    TQ_REGINFO reg{};
    reg.registration_id = kRegistration;
    vek::db::store(reg.owner, sizeof reg.owner, "VEK");
    vek::db::store(reg.table_name, sizeof reg.table_name, "MVT_R");
    vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "R");
    vek::db::store(reg.imv_view_name, sizeof reg.imv_view_name, "MVT_R_MV");
    reg.object_flags = TQ_REG_ROWID_COLUMN;
    reg.minimum_id = 1;
    DB_sp_registry_def_delete(s(), kRegistration);
    EXPECT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
    EXPECT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << s()->xerr.message;
    reg.object_flags |= TQ_REG_MULTIVERSION;
    EXPECT_EQ(DB_registered_table_create_imv_view(s(), &reg), 0) << s()->xerr.message;
    EXPECT_EQ(exec(s(), "COMMIT"), 0);
    return reg;
  }
  // A new version of row in state, replacing the version of parent_state, through the row
  // operations (the adds row by plain SQL, as the hosts' stream inserts write it).
  void replace(const TQ_REGINFO& reg, int32_t row, int32_t value, int32_t parent_state,
               int32_t state) {
    ASSERT_EQ(DB_registered_table_insert_delete_row(s(), &reg, row, parent_state, state), 0)
        << s()->xerr.message;
    ASSERT_EQ(exec(s(), "INSERT INTO A9303 VALUES (" + std::to_string(row) + ", " +
                            std::to_string(value) + ", " + std::to_string(state) + ")"),
              0);
  }
};
VEK_DATABASE_SUITE(VersionRows);

TEST_F(VersionRows, RowStatesDeletesAndIndexTwins) {
  const TQ_REGINFO reg = make_table(false);
  const int32_t s1 = child(0);
  const std::string l1 = "0," + std::to_string(s1);
  replace(reg, 2, 21, 0, s1);
  ASSERT_EQ(DB_registered_table_insert_delete_row(s(), &reg, 3, 0, s1), 0);
  ASSERT_EQ(exec(s(), "INSERT INTO A9303 VALUES (7, 70, " + std::to_string(s1) + ")"), 0);
  struct Case {
    const char* lineage;
    int32_t row;
    int rc;
    int32_t state;
  };
  const Case cases[] = {
      {l1.c_str(), 1, 0, 0},                     // a base row nobody replaced
      {l1.c_str(), 2, 0, s1},                    // replaced in the lineage
      {"0", 2, 0, 0},                            // the base lineage sees the base version
      {l1.c_str(), 3, TQ_ROW_NOT_FOUND, -1},     // deleted and not added again
      {l1.c_str(), 7, 0, s1},                    // added by the state
      {"0", 7, TQ_ROW_NOT_FOUND, -1},            // not yet in the base
      {l1.c_str(), 99, TQ_ROW_NOT_FOUND, -1},    // no such row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lineage) + " row " + std::to_string(c.row));
    int32_t state = -1, fid = 5;
    EXPECT_EQ(DB_registered_table_get_row_state(s(), &reg, 0, c.lineage, c.row, &state, &fid),
              c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(fid, -1);  // no layer
    }
  }
  // One adds row goes; the other versions stay.
  ASSERT_EQ(DB_registered_table_delete_adds_row(s(), &reg, 0, 7, s1, -1), 0) << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9303"), 1);
  // A duplicate delete entry breaks the key: -51 with the Oracle error.
  EXPECT_EQ(DB_registered_table_insert_delete_row(s(), &reg, 3, 0, s1), TQ_DBMS_ERROR);
  EXPECT_NE(s()->xerr.dbms_code, 0);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);

  // The modified flag: NULL first frees nothing; then the state's row, once.
  EXPECT_EQ(DB_registered_table_mark_modified(s(), nullptr, nullptr), 0);
  TQ_STATEINFO state{};
  state.state_id = s1;
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(DB_registered_table_mark_modified(s(), &reg, &state), 0) << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM vek.mvtables_modified WHERE registration_id = 9303 AND "
                   "state_id = " + std::to_string(s1)),
            1);
  EXPECT_EQ(DB_registered_table_mark_modified(s(), &reg, nullptr), 0);

  // Indexes: a unique one is refused before anything is made; the twin follows on A<n>; a
  // missing twin is dropped fine.
  const auto indexes = [&](const char* table) {
    return number(std::string("SELECT COUNT(*) FROM USER_INDEXES WHERE table_name = '") + table +
                  "' AND index_name LIKE 'MVT_R_V%'");
  };
  EXPECT_EQ(DB_registered_table_create_index(s(), &reg, "v", 1, 0, "mvt_r_vu", ""),
            TQ_MV_UNIQUE_INDEX);
  EXPECT_EQ(indexes("MVT_R"), 0);
  ASSERT_EQ(DB_registered_table_create_index(s(), &reg, "v", 0, 0, "mvt_r_v1", ""), 0)
      << s()->xerr.message;
  EXPECT_EQ(indexes("MVT_R"), 1);
  const auto twin = [](const char* index) {
    char name[64] = {};
    db_adds_index_name(index, name, sizeof name);
    return std::string(name);
  };
  const auto twins = [&](const char* index) {
    return number("SELECT COUNT(*) FROM USER_INDEXES WHERE table_name = 'A9303' AND "
                  "index_name = UPPER('" + twin(index) + "')");
  };
  EXPECT_EQ(twins("mvt_r_v1"), 1);
  // Without its twin the index drops fine.
  ASSERT_EQ(exec(s(), "DROP INDEX " + twin("mvt_r_v1"), DB_EXEC_DDL), 0);
  ASSERT_EQ(DB_registered_table_drop_index(s(), &reg, "mvt_r_v1"), 0) << s()->xerr.message;
  EXPECT_EQ(indexes("MVT_R"), 0);
  // Several at once: a unique one refuses them all.
  char v[] = "V";
  char* names[] = {v};
  int32_t ascending[] = {1};
  TQ_INDEX_DEF defs[2] = {};
  for (int i = 0; i < 2; ++i) {
    defs[i].column_count = 1;
    defs[i].column_names = names;
    defs[i].ascending = ascending;
  }
  vek::db::store(defs[0].index_name, sizeof defs[0].index_name, "MVT_R_V2");
  vek::db::store(defs[1].index_name, sizeof defs[1].index_name, "MVT_R_V3");
  defs[1].unique = 1;
  EXPECT_EQ(DB_registered_table_create_indexes(s(), &reg, 2, defs, ""), TQ_MV_UNIQUE_INDEX);
  EXPECT_EQ(indexes("MVT_R"), 0);
  ASSERT_EQ(DB_registered_table_create_indexes(s(), &reg, 1, defs, ""), 0) << s()->xerr.message;
  EXPECT_EQ(indexes("MVT_R"), 1);
  EXPECT_EQ(twins("MVT_R_V2"), 1);
  TQ_REGINFO other = reg;
  vek::db::store(other.owner, sizeof other.owner, "SOMEONE");
  EXPECT_EQ(DB_registered_table_drop_index(s(), &other, "MVT_R_V2"), TQ_NO_PERMISSIONS);
  ASSERT_EQ(DB_registered_table_drop_index(s(), &reg, "MVT_R_V2"), 0) << s()->xerr.message;
  EXPECT_EQ(indexes("MVT_R"), 0);
  EXPECT_EQ(twins("MVT_R_V2"), 0);
  ASSERT_EQ(exec(s(), "BEGIN vek.version_util.set_current_state (0); END;"), 0);
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
}

// Rows copied from a state into its sibling, equivalences recorded and removed, and the
// sibling's rows restored; with and without the equivalence table.
TEST_F(VersionRows, CopyRestoreAndEquivalences) {
  for (const bool equivs : {false, true}) {
    SCOPED_TRACE(equivs ? "VEKEQUIVS" : "no VEKEQUIVS");
    const TQ_REGINFO reg = make_table(equivs);
    const int32_t s1 = child(0);
    const int32_t s3 = child(0);
    const std::string l1 = "0," + std::to_string(s1), l3 = "0," + std::to_string(s3);
    replace(reg, 2, 21, 0, s1);
    ASSERT_EQ(DB_registered_table_insert_delete_row(s(), &reg, 3, 0, s1), 0);
    replace(reg, 5, 55, 0, s3);
    ASSERT_EQ(exec(s(), "COMMIT"), 0);
    const int32_t before = logs();
    const auto base = seen(0);
    // Rows 2 (replaced in s1), 4 and 5 (base versions in s1; s3 replaced 5), 3 (deleted in
    // s1: the source sees nothing, so s3 keeps it) and 99 (nowhere).
    const int32_t rows[] = {2, 3, 4, 5, 99};
    ASSERT_EQ(DB_registered_table_copy_state_rows(s(), &reg, s1, l1.c_str(), s3, l3.c_str(),
                                                  rows, 5),
              0)
        << s()->xerr.message;
    std::map<int32_t, int32_t> expected = base;
    expected[2] = 21;
    EXPECT_EQ(seen(s3), expected);
    EXPECT_EQ(number("SELECT COUNT(*) FROM A9303 WHERE vek_state_id = " + std::to_string(s3)),
              3);
    if (equivs) {
      // Each copy names the version it came from and the target version it replaced.
      EXPECT_EQ(number("SELECT COUNT(*) FROM E9303 WHERE equivalence_state_id = " +
                       std::to_string(s3)),
                3);
      EXPECT_EQ(number("SELECT COUNT(*) FROM E9303 WHERE equivalence_state_id = " +
                       std::to_string(s1)),
                3);
    } else {
      EXPECT_EQ(number("SELECT COUNT(*) FROM E9303"), -1);
    }
    // Copying again replaces the copies instead of adding to them.
    ASSERT_EQ(DB_registered_table_copy_state_rows(s(), &reg, s1, l1.c_str(), s3, l3.c_str(),
                                                  rows, 5),
              0)
        << s()->xerr.message;
    EXPECT_EQ(seen(s3), expected);
    EXPECT_EQ(number("SELECT COUNT(*) FROM A9303 WHERE vek_state_id = " + std::to_string(s3)),
              3);

    // Equivalences of row 1 between the two states, both ways, then removed.
    const int32_t one[] = {1};
    const std::string e_count = "SELECT COUNT(*) FROM E9303 WHERE vek_row_id = 1";
    ASSERT_EQ(DB_registered_table_equivalence_rows(s(), &reg, s1, l1.c_str(), s3, l3.c_str(),
                                                   one, 1, 1),
              0)
        << s()->xerr.message;
    EXPECT_EQ(number(e_count), equivs ? 2 : -1);
    ASSERT_EQ(DB_registered_table_unequivalence_rows(s(), &reg, s1, l1.c_str(), s3, l3.c_str(),
                                                     one, 1, 0),
              0)
        << s()->xerr.message;
    EXPECT_EQ(number(e_count), equivs ? 1 : -1);
    ASSERT_EQ(DB_registered_table_unequivalence_rows(s(), &reg, s1, l1.c_str(), s3, l3.c_str(),
                                                     one, 1, 1),
              0);
    EXPECT_EQ(number(e_count), equivs ? 0 : -1);

    // Restoring s3's rows 2 and 5: it shows the base again for them; row 4 stays a copy.
    const int32_t restore[] = {2, 5};
    ASSERT_EQ(DB_registered_table_restore_rows(s(), &reg, s3, restore, 2), 0)
        << s()->xerr.message;
    EXPECT_EQ(seen(s3), base);
    EXPECT_EQ(number("SELECT COUNT(*) FROM A9303 WHERE vek_state_id = " + std::to_string(s3)),
              1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM D9303 WHERE deleted_at = " + std::to_string(s3)), 1);
    if (equivs) {
      EXPECT_EQ(number("SELECT COUNT(*) FROM E9303 WHERE vek_row_id IN (2, 5)"), 0);
    }
    // The source state saw nothing of it.
    expected = base;
    expected[2] = 21;
    expected.erase(3);
    EXPECT_EQ(seen(s1), expected);
    EXPECT_EQ(logs(), before);
    ASSERT_EQ(exec(s(), "COMMIT"), 0);
    ASSERT_EQ(exec(s(), "BEGIN vek.version_util.set_current_state (0); END;"), 0);
    ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
  }
  unsetenv("VEKEQUIVS");
}

// A failing statement after the first change rolls back what the operation wrote and
// leaves no working log file.
TEST_F(VersionRows, FailedCopyRollsBack) {
  const TQ_REGINFO reg = make_table(false);
  const int32_t s1 = child(0);
  const int32_t s3 = child(0);
  const std::string l1 = "0," + std::to_string(s1), l3 = "0," + std::to_string(s3);
  replace(reg, 2, 21, 0, s1);
  replace(reg, 4, 44, 0, s3);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  const int32_t before = logs();
  const int32_t rows[] = {2, 4};
  {
    vek::test::ScopedEnv fault("VEKDB_OCI8_FAULTS", "1555@1:INSERT INTO VEK.A9303 SELECT");
    EXPECT_EQ(DB_registered_table_copy_state_rows(s(), &reg, s1, l1.c_str(), s3, l3.c_str(),
                                                  rows, 2),
              TQ_DBMS_ERROR);
  }
  EXPECT_EQ(s()->xerr.dbms_code, 1555);
  EXPECT_EQ(number("SELECT v FROM A9303 WHERE r = 4 AND vek_state_id = " + std::to_string(s3)),
            44);
  EXPECT_EQ(number("SELECT COUNT(*) FROM D9303 WHERE deleted_at = " + std::to_string(s3)), 1);
  EXPECT_EQ(logs(), before);
  // An empty lineage is a statement the database refuses.
  EXPECT_EQ(DB_registered_table_copy_state_rows(s(), &reg, s1, "", s3, l3.c_str(), rows, 2),
            TQ_DBMS_ERROR);
  EXPECT_EQ(logs(), before);
  ASSERT_EQ(exec(s(), "BEGIN vek.version_util.set_current_state (0); END;"), 0);
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
}

// Converting a versioned table's LONG RAW column to BLOB with object flag 0x80 makes its
// multiversion view again over the new column: the view reads the values of both tables.
TEST_F(VersionRows, BinaryConversionMakesTheViewAgain) {
  unsetenv("VEKEQUIVS");
  exec(s(), "DROP VIEW mvt_b_mv", DB_EXEC_DDL);
  for (const char* t : {"A9304", "D9304"}) exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
  ASSERT_EQ(vek::test::make_table(s(), "mvt_b", "r INTEGER NOT NULL, b LONG RAW"), 0);
  ASSERT_EQ(exec(s(), "INSERT INTO mvt_b VALUES (1, HEXTORAW('0102'))", DB_EXEC_COMMIT), 0);
  TQ_REGINFO reg{};
  reg.registration_id = 9304;
  vek::db::store(reg.owner, sizeof reg.owner, "VEK");
  vek::db::store(reg.table_name, sizeof reg.table_name, "MVT_B");
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "R");
  vek::db::store(reg.imv_view_name, sizeof reg.imv_view_name, "MVT_B_MV");
  reg.object_flags = TQ_REG_ROWID_COLUMN;
  reg.minimum_id = 1;
  DB_sp_registry_def_delete(s(), reg.registration_id);
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << s()->xerr.message;
  reg.object_flags |= TQ_REG_MULTIVERSION;
  ASSERT_EQ(DB_registered_table_create_imv_view(s(), &reg), 0) << s()->xerr.message;
  const int32_t s1 = child(0);
  ASSERT_EQ(exec(s(), "INSERT INTO A9304 VALUES (2, HEXTORAW('0304'), " + std::to_string(s1) +
                          ")",
                 DB_EXEC_COMMIT),
            0);
  TQ_REGINFO flagged = reg;
  flagged.object_flags |= 0x80;
  ASSERT_EQ(DB_convert_binary_table(s(), nullptr, 1, flagged), 0) << s()->xerr.message;
  ASSERT_EQ(exec(s(), "BEGIN vek.version_util.set_current_state (" + std::to_string(s1) +
                          "); END;"),
            0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mvt_b_mv WHERE b IS NOT NULL"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mvt_b_mv WHERE r = 2 AND b IS NOT NULL"), 1);
  ASSERT_EQ(exec(s(), "BEGIN vek.version_util.set_current_state (0); END;"), 0);
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
}

// A versioned layer table: the features that state removal, the folds, copied and restored
// rows and a removed adds row free are deleted, those some version still holds stay, and no
// working log file is left.
TEST_F(VersionRows, LayerFeaturesFreedByFoldsGo) {
  unsetenv("VEKEQUIVS");
  constexpr int32_t kLayer = 9305;
  vek::test::layers::Instance::get();  // the spatial reference the layer names
  exec(s(), "DROP VIEW mvt_l_mv", DB_EXEC_DDL);
  for (const char* t : {"A9305", "D9305"}) exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
  DB_layer_drop_tables(s(), kLayer);
  ASSERT_EQ(vek::test::make_table(s(), "mvt_l", "r INTEGER NOT NULL, shape INTEGER"), 0);
  vek::test::layers::Layer layer(kLayer, DB_STORAGE_LONG_RAW, "VEK", "MVT_L");
  std::vector<int32_t> made;
  vek::test::layers::enable_layer(s(), layer, made);
  ASSERT_FALSE(HasFatalFailure());
  TQ_REGINFO reg{};
  reg.registration_id = kLayer;
  vek::db::store(reg.owner, sizeof reg.owner, "VEK");
  vek::db::store(reg.table_name, sizeof reg.table_name, "MVT_L");
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "R");
  reg.object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_LAYER_TABLE;
  reg.minimum_id = 1;
  DB_sp_registry_def_delete(s(), reg.registration_id);
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << s()->xerr.message;
  reg.object_flags |= TQ_REG_MULTIVERSION;
  const auto feature = [&](int32_t fid) {
    ASSERT_EQ(exec(s(), "INSERT INTO F9305 (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, "
                        "area, len, points) VALUES (" + std::to_string(fid) +
                            ", 1, 1, 0, 0, 0, 0, 0, 0, NULL)"),
              0)
        << s()->xerr.message;
    ASSERT_EQ(exec(s(), "INSERT INTO S9305 VALUES (" + std::to_string(fid) + ", 0, 0, 0, 0, 0, " +
                            std::to_string(fid) + ")"),
              0)
        << s()->xerr.message;
  };
  const auto adds = [&](int32_t row, int32_t fid, int32_t state) {
    feature(fid);
    ASSERT_EQ(exec(s(), "INSERT INTO A9305 VALUES (" + std::to_string(row) + ", " +
                            std::to_string(fid) + ", " + std::to_string(state) + ")"),
              0);
  };
  const auto fids = [&] {
    std::set<int32_t> out;
    DB_SDA sda;
    db_sda_init(s(), &sda);
    sda.define_slots = 1;
    int32_t fid = 0;
    db_sda_prepare_stmt(&sda, "SELECT f.fid FROM F9305 f, S9305 x WHERE f.fid = x.sp_fid");
    db_sda_define_by_pos(&sda, 1, &fid, sizeof fid, SQLT_INT, nullptr, nullptr, nullptr);
    if (db_sda_execute_stmt(&sda, 0, DB_EXEC_NORMAL) == 0)
      while (db_sda_fetch_stmt(&sda, 1) == 0) out.insert(fid);
    db_sda_free(&sda);
    return out;
  };
  for (int32_t r = 1; r <= 3; ++r) {
    feature(r);
    ASSERT_EQ(exec(s(), "INSERT INTO mvt_l VALUES (" + std::to_string(r) + ", " +
                            std::to_string(r) + ")"),
              0);
  }
  const int32_t s1 = child(0), s2 = child(0);
  const std::string l1 = "0," + std::to_string(s1);
  ASSERT_EQ(DB_registered_table_insert_delete_row(s(), &reg, 1, 0, s1), 0);
  adds(1, 11, s1);
  adds(7, 12, s1);
  adds(8, 13, s2);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  const int32_t before = logs();
  int32_t state = -1, fid = -1;
  ASSERT_EQ(DB_registered_table_get_row_state(s(), &reg, 0, l1.c_str(), 1, &state, &fid), 0)
      << s()->xerr.message;
  EXPECT_EQ(state, s1);
  EXPECT_EQ(fid, 11);

  // A removed state's feature goes.
  ASSERT_EQ(DB_registered_table_remove_state(s(), &reg, s2), 0) << s()->xerr.message;
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  EXPECT_EQ(fids(), (std::set<int32_t>{1, 2, 3, 11, 12}));
  // Folding state 1 into the base frees the base row's old feature.
  ASSERT_EQ(DB_registered_table_make_state_base(s(), &reg, s1, 0, l1.c_str(),
                                                std::to_string(s1).c_str()),
            0)
      << s()->xerr.message;
  EXPECT_EQ(fids(), (std::set<int32_t>{2, 3, 11, 12}));
  EXPECT_EQ(number("SELECT shape FROM mvt_l WHERE r = 1"), 11);

  // Row 2 in two siblings: copying s3's version over s4's own frees s4's feature; restoring
  // s3 keeps the feature the copy still holds; removing that copy's adds row frees it.
  const int32_t s3 = child(0), s4 = child(0);
  const std::string l3 = "0," + std::to_string(s3), l4 = "0," + std::to_string(s4);
  ASSERT_EQ(DB_registered_table_insert_delete_row(s(), &reg, 2, 0, s3), 0);
  adds(2, 14, s3);
  ASSERT_EQ(DB_registered_table_insert_delete_row(s(), &reg, 2, 0, s4), 0);
  adds(2, 15, s4);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  const int32_t two[] = {2};
  ASSERT_EQ(DB_registered_table_copy_state_rows(s(), &reg, s3, l3.c_str(), s4, l4.c_str(), two,
                                                1),
            0)
      << s()->xerr.message;
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  EXPECT_EQ(fids(), (std::set<int32_t>{2, 3, 11, 12, 14}));
  ASSERT_EQ(DB_registered_table_restore_rows(s(), &reg, s3, two, 1), 0) << s()->xerr.message;
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  EXPECT_EQ(fids(), (std::set<int32_t>{2, 3, 11, 12, 14}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9305 WHERE vek_state_id = " + std::to_string(s3)), 0);

  // Trimming s4 into its child s5: the row s4 added and s5 deleted goes with its feature.
  const int32_t s5 = child(s4);
  adds(9, 16, s4);
  ASSERT_EQ(DB_registered_table_insert_delete_row(s(), &reg, 9, s4, s5), 0);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  const std::string chain = std::to_string(s4) + "," + std::to_string(s5);
  ASSERT_EQ(DB_registered_table_trim_states(s(), &reg, s5, 0, chain.c_str(),
                                            std::to_string(s4).c_str()),
            0)
      << s()->xerr.message;
  EXPECT_EQ(fids(), (std::set<int32_t>{2, 3, 11, 12, 14}));
  ASSERT_EQ(DB_registered_table_delete_adds_row(s(), &reg, kLayer, 2, s5, 14), 0)
      << s()->xerr.message;
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  EXPECT_EQ(fids(), (std::set<int32_t>{2, 3, 11, 12}));
  // A feature the base table holds stays.
  ASSERT_EQ(exec(s(), "INSERT INTO A9305 VALUES (3, 3, " + std::to_string(s5) + ")"), 0);
  ASSERT_EQ(DB_registered_table_delete_adds_row(s(), &reg, kLayer, 3, s5, 3), 0)
      << s()->xerr.message;
  EXPECT_EQ(fids(), (std::set<int32_t>{2, 3, 11, 12}));
  EXPECT_EQ(logs(), before);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
  for (int32_t id : made) DB_layer_drop_tables(s(), id);
}

// Row ids from the hosts' blocks and from two sessions' view inserts never meet, a rollback
// included, and stay below the largest id the registry allows; after a rollback the current
// state is set again.
TEST_F(VersionRows, HostBlocksAndViewInsertsNeverMeet) {
  const TQ_REGINFO reg = make_table(false);
  const int32_t s1 = child(0);
  vek::test::SessionPtr other = vek::test::open_owner_session(vek::test::host_config(0, 5));
  ASSERT_TRUE(other);
  std::vector<std::pair<int32_t, int32_t>> blocks;  // [first, last]
  for (int32_t starting : {1, 0, 0}) {
    int32_t first = 0;
    ASSERT_EQ(DB_registered_table_get_rowid_block(s(), &reg, starting, &first), 0)
        << s()->xerr.message;
    EXPECT_EQ(first % 1000, 0);
    EXPECT_GT(first, 5);  // above the table's ids
    blocks.emplace_back(first, first + 999);
  }
  std::set<int32_t> view_ids;
  int32_t value = 100;
  const auto view_insert = [&](DB_SESSION* session) {
    ASSERT_EQ(exec(session, "INSERT INTO mvt_r_mv (r, v, vek_state_id) VALUES (1, " +
                                std::to_string(value++) + ", 0)"),
              0)
        << session->xerr.message;
  };
  for (DB_SESSION* session : {s(), other.get()}) {
    ASSERT_EQ(DB_state_set_current(session, s1), 0) << session->xerr.message;
    for (int i = 0; i < 3; ++i) view_insert(session);
  }
  // A rollback takes the state back: the host sets it again.
  ASSERT_EQ(exec(other.get(), "ROLLBACK"), 0);
  ASSERT_EQ(DB_state_set_current(other.get(), s1), 0);
  view_insert(other.get());
  ASSERT_EQ(exec(other.get(), "COMMIT"), 0);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  int32_t block = 0;
  ASSERT_EQ(DB_registered_table_get_rowid_block(s(), &reg, 0, &block), 0);
  blocks.emplace_back(block, block + 999);
  {
    DB_SDA sda;
    db_sda_init(s(), &sda);
    sda.define_slots = 2;
    int32_t id = 0, state = 0;
    ASSERT_EQ(db_sda_prepare_stmt(&sda, "SELECT r, vek_state_id FROM A9303"), 0);
    db_sda_define_by_pos(&sda, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr);
    db_sda_define_by_pos(&sda, 2, &state, sizeof state, SQLT_INT, nullptr, nullptr, nullptr);
    ASSERT_EQ(db_sda_execute_stmt(&sda, 0, DB_EXEC_NORMAL), 0);
    while (db_sda_fetch_stmt(&sda, 1) == 0) {
      view_ids.insert(id);
      EXPECT_EQ(state, s1);
    }
    db_sda_free(&sda);
  }
  EXPECT_EQ(view_ids.size(), 4u);  // three of the first session, one after the rollback
  for (int32_t id : view_ids) {
    EXPECT_GT(id, 5);
    EXPECT_LT(id, 2136997887);
    for (const auto& [first, last] : blocks) EXPECT_FALSE(id >= first && id <= last) << id;
  }
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t j = i + 1; j < blocks.size(); ++j)
      EXPECT_NE(blocks[i].first, blocks[j].first);
  other.reset();
  ASSERT_EQ(DB_state_set_current(s(), 0), 0);
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
}

}  // namespace

namespace {

// Adopting the row-id column moves the blocks past the ids in use and the minimum id, so the
// next block never hands out a row's id again.
TEST_F(VersionRows, AddingTheRowIdColumnRaisesTheBlocks) {
  const TQ_REGINFO versioned = make_table(false);
  struct Case {
    int32_t largest_above;  // the table's largest id, above the next block's first id
    int32_t minimum_above;  // the minimum id, likewise
  };
  for (const Case& c : {Case{5000, 0}, Case{0, 7000}}) {
    SCOPED_TRACE(std::to_string(c.largest_above) + "/" + std::to_string(c.minimum_above));
    int32_t next = 0;
    ASSERT_EQ(DB_registered_table_get_rowid_block(s(), &versioned, 0, &next), 0);
    next += 1000;  // the first id of the block after it
    ASSERT_EQ(vek::test::make_table(s(), "mvt_id", "r INTEGER NOT NULL, v INTEGER"), 0);
    ASSERT_EQ(
        exec(s(), "INSERT INTO mvt_id VALUES (" + std::to_string(next + c.largest_above) + ", 1)"),
        0);
    ASSERT_EQ(exec(s(), "COMMIT"), 0);
    TQ_REGINFO reg{};
    reg.registration_id = 9306;
    vek::db::store(reg.owner, sizeof reg.owner, "VEK");
    vek::db::store(reg.table_name, sizeof reg.table_name, "MVT_ID");
    vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "R");
    reg.object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK;
    reg.minimum_id = static_cast<uint32_t>(next + c.minimum_above);
    ASSERT_EQ(DB_registered_table_add_rowid_column(s(), &reg), 0) << s()->xerr.message;
    int32_t first = 0;
    ASSERT_EQ(DB_registered_table_get_rowid_block(s(), &reg, 0, &first), 0);
    EXPECT_GT(first, next + c.largest_above);
    EXPECT_GT(static_cast<uint32_t>(first), reg.minimum_id);
  }
  exec(s(), "DROP TABLE mvt_id", DB_EXEC_DDL);
  ASSERT_EQ(DB_registered_table_multiversion(s(), &versioned, 0), 0) << s()->xerr.message;
}

// The business table's own index on the row-id column, unique or not and whatever its name,
// is the adds table's row-id index: it gets no twin (a unique one would refuse the switch);
// the other indexes get theirs.
TEST_F(VersionRows, TheRowIdIndexHasNoTwin) {
  for (const char* kind : {"UNIQUE INDEX", "INDEX"}) {
    SCOPED_TRACE(kind);
    unsetenv("VEKEQUIVS");
    exec(s(), "DROP VIEW mvt_r_mv", DB_EXEC_DDL);
    for (const char* t : {"A9303", "D9303"}) exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
    ASSERT_EQ(vek::test::make_table(s(), "mvt_r", "r INTEGER NOT NULL, v INTEGER"), 0);
    ASSERT_EQ(exec(s(), std::string("CREATE ") + kind + " mvt_r_own ON mvt_r (r)", DB_EXEC_DDL), 0);
    ASSERT_EQ(exec(s(), "CREATE INDEX mvt_r_vx ON mvt_r (v)", DB_EXEC_DDL), 0);
    TQ_REGINFO reg{};
    reg.registration_id = kRegistration;
    vek::db::store(reg.owner, sizeof reg.owner, "VEK");
    vek::db::store(reg.table_name, sizeof reg.table_name, "MVT_R");
    vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "R");
    reg.object_flags = TQ_REG_ROWID_COLUMN;
    reg.minimum_id = 1;
    DB_sp_registry_def_delete(s(), kRegistration);
    ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
    ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << s()->xerr.message;
    const auto on_adds = [&](const char* index) {
      char twin[64] = {};
      db_adds_index_name(index, twin, sizeof twin);
      return number(std::string("SELECT COUNT(*) FROM USER_INDEXES WHERE table_name = 'A9303' "
                                "AND index_name = UPPER('") +
                    twin + "')");
    };
    EXPECT_EQ(on_adds("mvt_r_own"), 0);
    EXPECT_EQ(on_adds("mvt_r_vx"), 1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM USER_INDEXES WHERE table_name = 'A9303' AND "
                     "index_name = 'A9303_ROWID_IX1'"),
              1);
    ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
  }
}

// About 200 seeded edits in a state tree 0 -> 1 -> {2, 3}, each made either through the row
// operations (delete entries and adds rows, as the hosts' streams write them) or through the
// view's INSTEAD OF triggers in the current state, and after each one the edited state's view
// equals the reference model's; then rows copied between the siblings and restored,
// equivalences, state 1 folded into the base and a chain trimmed, checked the same way; with
// and without "VEKEQUIVS".
TEST_F(VersionRows, EditsThroughTheViewAndTheRowOperationsFollowTheModel) {
  constexpr int32_t kId = 9307;
  for (const bool equivs : {false, true}) {
    SCOPED_TRACE(equivs ? "VEKEQUIVS" : "no VEKEQUIVS");
    if (equivs)
      setenv("VEKEQUIVS", "1", 1);
    else
      unsetenv("VEKEQUIVS");
    exec(s(), "DROP VIEW mvt_e_mv", DB_EXEC_DDL);
    for (const char* t : {"A9307", "D9307", "E9307"})
      exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
    ASSERT_EQ(vek::test::make_table(s(), "mvt_e", "r INTEGER NOT NULL, v INTEGER"), 0);
    TQ_REGINFO reg{};
    reg.registration_id = kId;
    vek::db::store(reg.owner, sizeof reg.owner, "VEK");
    vek::db::store(reg.table_name, sizeof reg.table_name, "MVT_E");
    vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "R");
    vek::db::store(reg.imv_view_name, sizeof reg.imv_view_name, "MVT_E_MV");
    reg.object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK;
    reg.minimum_id = 1;
    vek::test::VersionModel m("VEK.MVT_E", "VEK.A9307", "VEK.D9307");
    std::vector<std::string> sql;
    for (int32_t r = 1; r <= 30; ++r) m.add_base(r, r * 10, &sql);
    for (const std::string& q : sql) ASSERT_EQ(exec(s(), q), 0) << q;
    DB_sp_registry_def_delete(s(), kId);
    ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
    ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << s()->xerr.message;
    reg.object_flags |= TQ_REG_MULTIVERSION;
    ASSERT_EQ(DB_registered_table_create_imv_view(s(), &reg), 0) << s()->xerr.message;
    ASSERT_EQ(exec(s(), "COMMIT"), 0);

    const auto seen = [&](int32_t state) {
      set_current(state);
      return vek::test::mvtable::pairs(s(), "SELECT r, v FROM mvt_e_mv");
    };
    const auto model_view = [&](int32_t state) {
      return vek::test::mvtable::model_pairs(m, state);
    };
    const auto run = [&](const std::string& q) {
      ASSERT_EQ(exec(s(), q), 0) << q << s()->xerr.message;
    };
    const std::string adds = "A9307";
    const int32_t logs_before = logs();
    std::mt19937 random(equivs ? 3902 : 3901);
    int32_t next_value = 5000;
    int32_t block = 0, block_left = 0;
    // One edit of state: an insert, an update or a delete, through the row operations (even
    // steps) or the view (odd steps).
    const auto edit = [&](int32_t state, int step) {
      const auto& rows = m.view(state);
      const int what = rows.empty() ? 0 : static_cast<int>(random() % 3);
      const bool by_view = step % 2 == 1;
      const int32_t value = next_value++;
      int32_t row = 0;
      if (what != 0) {
        auto it = rows.begin();
        std::advance(it, static_cast<long>(random() % rows.size()));
        row = it->first;
      }
      if (by_view) {
        set_current(state);
        if (what == 0) {
          run("INSERT INTO mvt_e_mv (r, v, vek_state_id) VALUES (1, " + std::to_string(value) +
              ", 0)");
          // The trigger took a new row id: the row of the unique value.
          const int32_t made =
              number("SELECT r FROM " + adds + " WHERE v = " + std::to_string(value));
          ASSERT_GT(made, 30);
          m.insert(state, made, value, &sql);
        } else if (what == 1) {
          run("UPDATE mvt_e_mv SET v = " + std::to_string(value) +
              " WHERE r = " + std::to_string(row));
          m.update(state, row, value, &sql);
        } else {
          run("DELETE FROM mvt_e_mv WHERE r = " + std::to_string(row));
          m.erase(state, row, &sql);
        }
        return;
      }
      const std::string st = std::to_string(state);
      if (what == 0) {
        if (block_left == 0) {
          ASSERT_EQ(DB_registered_table_get_rowid_block(s(), &reg, block == 0, &block), 0)
              << s()->xerr.message;
          block_left = 1000;
        }
        const int32_t made = block + (1000 - block_left--);
        run("INSERT INTO " + adds + " (r, v, vek_state_id) VALUES (" + std::to_string(made) + ", " +
            std::to_string(value) + ", " + st + ")");
        m.insert(state, made, value, &sql);
        return;
      }
      const int32_t owner = rows.at(row).state;
      if (owner == state) {
        if (what == 1) {
          run("UPDATE " + adds + " SET v = " + std::to_string(value) +
              " WHERE r = " + std::to_string(row) + " AND vek_state_id = " + st);
          m.update(state, row, value, &sql);
        } else {
          ASSERT_EQ(DB_registered_table_delete_adds_row(s(), &reg, 0, row, state, -1), 0)
              << s()->xerr.message;
          m.erase(state, row, &sql);
        }
        return;
      }
      ASSERT_EQ(DB_registered_table_insert_delete_row(s(), &reg, row, owner, state), 0)
          << s()->xerr.message;
      if (what == 1) {
        run("INSERT INTO " + adds + " (r, v, vek_state_id) VALUES (" + std::to_string(row) + ", " +
            std::to_string(value) + ", " + st + ")");
        m.update(state, row, value, &sql);
      } else {
        m.erase(state, row, &sql);
      }
    };
    const auto add_state = [&](int32_t parent) {
      const int32_t made = child(parent);
      m.add_state(parent, made);
      return made;
    };
    const int32_t s1 = add_state(0);
    int step = 0;
    const auto edits = [&](int32_t state, int count) {
      for (int i = 0; i < count; ++i, ++step) {
        edit(state, step);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(seen(state), model_view(state)) << "state " << state << ", step " << step;
      }
    };
    edits(s1, 70);
    ASSERT_FALSE(HasFatalFailure());
    const int32_t s2 = add_state(s1);
    const int32_t s3 = add_state(s1);
    edits(s2, 65);
    edits(s3, 65);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(exec(s(), "COMMIT"), 0);
    for (int32_t st : {0, s1, s2, s3}) EXPECT_EQ(seen(st), model_view(st)) << "state " << st;

    // Ten rows of s2 (some it deleted, one nowhere) copied into s3, then five restored.
    const auto lineage = [&](int32_t st) {
      std::string out;
      for (int32_t id : m.lineage(st)) out += (out.empty() ? "" : ",") + std::to_string(id);
      return out;
    };
    std::vector<int32_t> picked;
    for (int32_t r = 1; r <= 30; r += 3) picked.push_back(r);
    picked.push_back(999999);
    ASSERT_EQ(DB_registered_table_copy_state_rows(s(), &reg, s2, lineage(s2).c_str(), s3,
                                                  lineage(s3).c_str(), picked.data(),
                                                  static_cast<int32_t>(picked.size())),
              0)
        << s()->xerr.message;
    for (int32_t r : picked) {
      const auto from = m.view(s2).find(r);
      if (from == m.view(s2).end()) continue;  // the source sees nothing: s3 keeps its own
      if (m.view(s3).count(r) != 0)
        m.update(s3, r, from->second.value, &sql);
      else
        m.insert(s3, r, from->second.value, &sql);
    }
    EXPECT_EQ(seen(s3), model_view(s3));
    EXPECT_EQ(seen(s2), model_view(s2));
    const std::vector<int32_t> restored(picked.begin(), picked.begin() + 5);
    ASSERT_EQ(DB_registered_table_restore_rows(s(), &reg, s3, restored.data(), 5), 0)
        << s()->xerr.message;
    for (int32_t r : restored) {
      const auto parent = m.view(s1).find(r);
      if (parent != m.view(s1).end()) {
        if (m.view(s3).count(r) != 0)
          m.update(s3, r, parent->second.value, &sql);
        else
          m.insert(s3, r, parent->second.value, &sql);
      } else if (m.view(s3).count(r) != 0) {
        m.erase(s3, r, &sql);
      }
    }
    EXPECT_EQ(seen(s3), model_view(s3));

    // Equivalences of two rows the copy did not touch, both ways, then removed: the views do
    // not change.
    const int32_t pair[] = {2, 3};
    const std::string e_count = "SELECT COUNT(*) FROM E9307 WHERE vek_row_id IN (2, 3)";
    ASSERT_EQ(DB_registered_table_equivalence_rows(s(), &reg, s2, lineage(s2).c_str(), s3,
                                                   lineage(s3).c_str(), pair, 2, 1),
              0)
        << s()->xerr.message;
    // One row per version each state sees of the two.
    int32_t versions = 0;
    for (int32_t st : {s2, s3})
      for (int32_t r : pair) versions += static_cast<int32_t>(m.view(st).count(r));
    EXPECT_EQ(number(e_count), equivs ? versions : -1);
    ASSERT_EQ(DB_registered_table_unequivalence_rows(s(), &reg, s2, lineage(s2).c_str(), s3,
                                                     lineage(s3).c_str(), pair, 2, 1),
              0)
        << s()->xerr.message;
    EXPECT_EQ(number(e_count), equivs ? 0 : -1);
    ASSERT_EQ(exec(s(), "COMMIT"), 0);
    for (int32_t st : {s2, s3}) EXPECT_EQ(seen(st), model_view(st)) << "state " << st;

    // State 1 into the base, given as the sub-select of its lineage: the base shows what s1
    // showed, s2 and s3 what they showed.
    const std::string l1 =
        "SELECT l.lineage_id FROM VEK.state_lineages l WHERE l.state_id = " + std::to_string(s1) +
        " AND l.lineage_id <> 0";
    const auto base_expected = model_view(s1);
    ASSERT_EQ(DB_registered_table_make_state_base(s(), &reg, s1, 0, l1.c_str(),
                                                  std::to_string(s1).c_str()),
              0)
        << s()->xerr.message;
    EXPECT_EQ(seen(0), base_expected);
    EXPECT_EQ(seen(s2), model_view(s2));
    EXPECT_EQ(seen(s3), model_view(s3));

    // A child of s2 edited through the view, then s2 trimmed into it.
    const int32_t s4 = add_state(s2);
    edits(s4, 10);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(exec(s(), "COMMIT"), 0);
    const std::string chain = std::to_string(s2) + "," + std::to_string(s4);
    ASSERT_EQ(DB_registered_table_trim_states(s(), &reg, s4, 0, chain.c_str(),
                                              std::to_string(s2).c_str()),
              0)
        << s()->xerr.message;
    ASSERT_EQ(DB_sp_states_def_trim_lineage(s(), s4, s1, s4), 0) << s()->xerr.message;
    ASSERT_EQ(exec(s(), "COMMIT"), 0);
    EXPECT_EQ(seen(s4), model_view(s4));
    EXPECT_EQ(seen(s3), model_view(s3));
    EXPECT_EQ(number("SELECT COUNT(*) FROM A9307 WHERE vek_state_id = " + std::to_string(s2)), 0);
    EXPECT_EQ(logs(), logs_before);  // no working log file left
    set_current(0);
    ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
  }
  unsetenv("VEKEQUIVS");
}

// With row locking, the view's update and delete triggers refuse a row another user holds
// locked (-20049, nothing written), and let through rows the session user holds or nobody
// holds.
TEST_F(VersionRows, TheViewRefusesRowsLockedByAnotherUser) {
  unsetenv("VEKEQUIVS");
  exec(s(), "DROP VIEW mvt_l_mv", DB_EXEC_DDL);
  for (const char* t : {"A9308", "D9308", "L9308"})
    exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
  ASSERT_EQ(vek::test::make_table(s(), "mvt_l", "r INTEGER NOT NULL, v INTEGER"), 0);
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(exec(s(), "INSERT INTO mvt_l VALUES (" + std::to_string(i) + ", " +
                            std::to_string(i * 10) + ")"),
              0);
  // The row-lock table as the trigger reads it: a lock of row 2 by another user, of row 3 by
  // the session user.
  ASSERT_EQ(vek::test::make_table(s(), "L9308", "row_id INTEGER NOT NULL, user_name VARCHAR2(32)"),
            0);
  ASSERT_EQ(exec(s(), "INSERT INTO L9308 VALUES (2, 'SOMEONE')"), 0);
  ASSERT_EQ(exec(s(), "INSERT INTO L9308 VALUES (3, USER)"), 0);
  TQ_REGINFO reg{};
  reg.registration_id = 9308;
  vek::db::store(reg.owner, sizeof reg.owner, "VEK");
  vek::db::store(reg.table_name, sizeof reg.table_name, "MVT_L");
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "R");
  vek::db::store(reg.imv_view_name, sizeof reg.imv_view_name, "MVT_L_MV");
  reg.object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_ROW_LOCKING;
  reg.minimum_id = 1;
  DB_sp_registry_def_delete(s(), reg.registration_id);
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << s()->xerr.message;
  reg.object_flags |= TQ_REG_MULTIVERSION;
  ASSERT_EQ(DB_registered_table_create_imv_view(s(), &reg), 0) << s()->xerr.message;
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  const int32_t s1 = child(0);
  set_current(s1);
  for (const char* edit :
       {"UPDATE mvt_l_mv SET v = 0 WHERE r = 2", "DELETE FROM mvt_l_mv WHERE r = 2"}) {
    SCOPED_TRACE(edit);
    EXPECT_EQ(exec(s(), edit), 20049);
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9308") + number("SELECT COUNT(*) FROM D9308"), 0);
  ASSERT_EQ(exec(s(), "UPDATE mvt_l_mv SET v = 31 WHERE r = 3"), 0) << s()->xerr.message;
  ASSERT_EQ(exec(s(), "DELETE FROM mvt_l_mv WHERE r = 4"), 0) << s()->xerr.message;
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  EXPECT_EQ(seen_in(s1), (std::map<int32_t, int32_t>{{1, 10}, {2, 20}, {3, 31}}));
  set_current(0);
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
  exec(s(), "DROP TABLE L9308", DB_EXEC_DDL);
}

}  // namespace

// Multiversioned tables: versioning switched on and off, the multiversion view's texts, edits
// through the view and its INSTEAD OF triggers in a child state, state removal and the
// table's locators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/db_sda.h"
#include "dblayer/oci8/db_session.h"
#include "dblayer/oci8/version_imv.h"
#include "tests/support/db_host.h"
#include "vek/db_instance.h"
#include "vek/db_mvtable.h"
#include "vek/db_registry.h"
#include "vek/db_version.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::exec;

constexpr int32_t kRegistration = 9301;

TQ_REGINFO S_registration(int32_t flags) {
  TQ_REGINFO reg{};
  reg.registration_id = kRegistration;
  vek::db::store(reg.owner, sizeof reg.owner, "VEK");
  vek::db::store(reg.table_name, sizeof reg.table_name, "MVT_A");
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "OBJECTID");
  vek::db::store(reg.imv_view_name, sizeof reg.imv_view_name, "MVT_A_MV");
  reg.object_flags = flags;
  reg.minimum_id = 1;
  return reg;
}

class MvTable : public vek::test::HomeSessionTest {
 protected:
  // The instance's packages and system tables, made once per program.
  void SetUp() override {
    HomeSessionTest::SetUp();
    static const bool ready = [this] {
      if (DB_instance_stored_procedures_exists(s()) != 0) {
        EXPECT_EQ(DB_instance_stored_procedures_create(s()), 0);
      }
      DBTUNE_SYSTAB_CONFIG storage{};
      const int rc = DB_instance_system_tables_create(s(), &storage);
      EXPECT_EQ(rc, 0);
      return rc == 0;
    }();
    ASSERT_TRUE(ready);
  }
  // One integer from a query, -1 when it fails.
  int32_t number(const std::string& sql) {
    DB_SDA sda;
    db_sda_init(s(), &sda);
    sda.define_slots = 1;
    int32_t v = -1;
    if (db_sda_prepare_stmt(&sda, sql.c_str()) != 0 ||
        db_sda_define_by_pos(&sda, 1, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr) != 0 ||
        db_sda_execute_stmt(&sda, 1, DB_EXEC_EXACT_FETCH) != 0)
      v = -1;
    db_sda_free(&sda);
    return v;
  }
  std::set<std::string> names(const std::string& sql) {
    DB_SDA sda;
    db_sda_init(s(), &sda);
    sda.define_slots = 1;
    char name[21] = {};
    std::set<std::string> out;
    if (db_sda_prepare_stmt(&sda, sql.c_str()) == 0 &&
        db_sda_define_by_pos(&sda, 1, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr) ==
            0 &&
        db_sda_execute_stmt(&sda, 0, DB_EXEC_NORMAL) == 0)
      while (db_sda_fetch_stmt(&sda, 1) == 0) out.insert(name);
    db_sda_free(&sda);
    return out;
  }
  int32_t child(int32_t parent) {
    std::vector<unsigned char> lineage(8);
    unsigned char* end = TQS_encode_varLONG(parent, lineage.data() + 1);
    lineage[0] = static_cast<unsigned char>(end - lineage.data() - 1);
    TQ_STATEINFO record{};
    record.lineage_length = 1;
    record.lineage = lineage.data();
    int32_t id = 0;
    EXPECT_EQ(DB_sp_states_def_insert(s(), &record, &id), 0) << s()->xerr.message;
    EXPECT_EQ(exec(s(), "COMMIT"), 0);
    return id;
  }
  void set_state(int32_t state) {
    ASSERT_EQ(exec(s(), "BEGIN vek.version_util.set_current_state (" + std::to_string(state) +
                            "); END;"),
              0);
  }
};

TEST_F(MvTable, ViewEditsBecomeVersionsOfTheCurrentState) {
  exec(s(), "DROP VIEW mvt_a_mv", DB_EXEC_DDL);
  for (const char* t : {"A9301", "D9301", "E9301"}) exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
  ASSERT_EQ(vek::test::make_table(s(), "mvt_a", "name VARCHAR2(20), objectid INTEGER NOT NULL"),
            0);
  ASSERT_EQ(exec(s(), "INSERT INTO mvt_a VALUES ('a', 1)"), 0);
  ASSERT_EQ(exec(s(), "INSERT INTO mvt_a VALUES ('b', 2)"), 0);
  ASSERT_EQ(exec(s(), "INSERT INTO mvt_a VALUES ('c', 3)", DB_EXEC_COMMIT), 0);
  TQ_REGINFO reg = S_registration(TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK);
  DB_sp_registry_def_delete(s(), kRegistration);
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
  // The view needs a multiversioned table.
  EXPECT_EQ(DB_registered_table_create_imv_view(s(), &reg), TQ_TABLE_NOT_MULTIVERSION);
  unsetenv("VEKEQUIVS");
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM D9301"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM E9301"), -1);  // no equivalence table without VEKEQUIVS
  reg.object_flags |= TQ_REG_MULTIVERSION;
  ASSERT_EQ(DB_registered_table_create_imv_view(s(), &reg), 0) << s()->xerr.message;

  const int32_t s1 = child(0);
  set_state(s1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mvt_a_mv"), 3);
  // An insert takes a new row id and the current state, whatever the statement gave.
  ASSERT_EQ(exec(s(), "INSERT INTO mvt_a_mv (name, objectid, vek_state_id) VALUES ('d', 2, 77)"),
            0)
      << s()->xerr.message;
  const int32_t new_id = number("SELECT objectid FROM A9301 WHERE name = 'd'");
  EXPECT_GE(new_id, 1000);
  EXPECT_EQ(number("SELECT vek_state_id FROM A9301 WHERE name = 'd'"), s1);
  // An update of a base row adds a version and hides the old one; a second one changes the
  // new version in place.
  ASSERT_EQ(exec(s(), "UPDATE mvt_a_mv SET name = 'B' WHERE objectid = 2"), 0) << s()->xerr.message;
  ASSERT_EQ(exec(s(), "UPDATE mvt_a_mv SET name = 'BB' WHERE objectid = 2"), 0) << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301 WHERE objectid = 2"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM D9301 WHERE vek_state_id = 0 AND vek_deletes_row_id = 2 "
                   "AND deleted_at = " + std::to_string(s1)),
            1);
  // A delete of a base row adds a deletes row; of the state's own row removes its adds row.
  ASSERT_EQ(exec(s(), "DELETE FROM mvt_a_mv WHERE objectid = 1"), 0) << s()->xerr.message;
  ASSERT_EQ(exec(s(), "DELETE FROM mvt_a_mv WHERE name = 'd'"), 0) << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301 WHERE name = 'd'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM D9301"), 2);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  EXPECT_EQ(names("SELECT name FROM mvt_a_mv"), (std::set<std::string>{"BB", "c"}));
  // The base state still shows the base rows.
  set_state(0);
  EXPECT_EQ(names("SELECT name FROM mvt_a_mv"), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM mvt_a"), 3);

  // Removing the state takes its rows from both tables; only id lists are taken.
  EXPECT_EQ(DB_registered_table_remove_state_list(s(), &reg, "1; DROP TABLE mvt_a"),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_registered_table_remove_state_list(s(), &reg, ""), TQ_DBMS_ERROR);
  ASSERT_EQ(DB_registered_table_remove_state(s(), &reg, s1), 0) << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM D9301"), 0);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);

  // Off: the versioning tables and the view go.
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301"), -1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mvt_a_mv"), -1);
  EXPECT_EQ(DB_registered_table_drop_column(s(), &reg, "name"), TQ_DBMS_NOT_SUPPORTED);
}

TEST_F(MvTable, TriggerRowsFollowTheLayerLocksAndEquivalences) {
  char c1[] = "NAME", c2[] = "SHAPE", c3[] = "OBJECTID", c4[] = "VEK_STATE_ID";
  char* columns[] = {c1, c2, c3, c4};
  TQ_LAYERINFO spatial{};
  spatial.layer_id = 9399;
  vek::db::store(spatial.spatial_column, sizeof spatial.spatial_column, "SHAPE");
  vek::db::store(spatial.owner, sizeof spatial.owner, "VEK");
  TQ_LAYERINFO sdo = spatial;
  sdo.layer_flags = 0x8000000;
  struct Case {
    const char* name;
    const TQ_LAYERINFO* layer;
    int32_t flags;
    bool equivs;
    bool spatial_rows, lock_rows, equivalence_rows;
  };
  const Case cases[] = {
      {"plain", nullptr, 0, false, false, false, false},
      {"spatial layer", &spatial, 0, false, true, false, false},
      {"SDO_GEOMETRY layer", &sdo, 0, false, false, false, false},
      {"row locks", nullptr, TQ_REG_ROW_LOCKING, false, false, true, false},
      {"equivalences", nullptr, 0, true, false, false, true},
      {"all", &spatial, TQ_REG_ROW_LOCKING, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.equivs) {
      setenv("VEKEQUIVS", "1", 1);
    } else {
      unsetenv("VEKEQUIVS");
    }
    const TQ_REGINFO reg = S_registration(TQ_REG_MULTIVERSION | c.flags);
    for (int32_t kind : {DB_IMV_INSERT, DB_IMV_DELETE, DB_IMV_UPDATE}) {
      char* text = nullptr;
      ASSERT_EQ(db_sql_gen_imv_trigger(s(), &reg, c.layer, columns, 4, kind, 0, &text), 0);
      const std::string t = text;
      std::free(text);
      EXPECT_EQ(t.find("'spatial column'); ") != std::string::npos,
                c.spatial_rows && kind != DB_IMV_DELETE)
          << t;
      EXPECT_EQ(t.find("lock_check_cursor") != std::string::npos,
                c.lock_rows && kind != DB_IMV_INSERT)
          << t;
      EXPECT_EQ(t.find("DELETE FROM VEK.E9301 ") != std::string::npos,
                c.equivalence_rows && kind != DB_IMV_INSERT)
          << t;
      EXPECT_EQ(t.find("shape_ref_cursor") != std::string::npos,
                c.spatial_rows && kind != DB_IMV_INSERT)
          << t;
      if (c.spatial_rows && kind != DB_IMV_INSERT) {
        EXPECT_NE(t.find("DELETE FROM VEK.S9399 WHERE  sp_fid = :old.SHAPE; "), std::string::npos);
      }
    }
  }
  unsetenv("VEKEQUIVS");
  // The whole texts of a plain table's insert and update triggers.
  const TQ_REGINFO reg = S_registration(TQ_REG_MULTIVERSION);
  char* text = nullptr;
  ASSERT_EQ(db_sql_gen_imv_trigger(s(), &reg, nullptr, columns, 4, DB_IMV_INSERT, 0, &text), 0);
  EXPECT_STREQ(text,
               "CREATE OR REPLACE TRIGGER VEK.V9301_INSERT INSTEAD OF INSERT ON VEK.MVT_A_MV FOR "
               "EACH ROW DECLARE current_state vek.version_util.state_id_t := "
               "vek.version_util.current_state; BEGIN vek.version_util.current_version_writable; "
               "INSERT INTO VEK.A9301 VALUES (:new.NAME,:new.SHAPE,vek.version_user_ddl."
               "next_row_id ('VEK',9301),current_state); vek.version_util.flag_mvtable_modified "
               "(9301,current_state); END;");
  std::free(text);
  text = nullptr;
  ASSERT_EQ(db_sql_gen_imv_trigger(s(), &reg, nullptr, columns, 4, DB_IMV_UPDATE, 0, &text), 0);
  EXPECT_STREQ(text,
               "CREATE OR REPLACE TRIGGER VEK.V9301_UPDATE INSTEAD OF UPDATE ON VEK.MVT_A_MV FOR "
               "EACH ROW DECLARE current_state vek.version_util.state_id_t := "
               "vek.version_util.current_state; BEGIN vek.version_util.current_version_writable; "
               "IF :old.vek_state_id != current_state THEN INSERT INTO VEK.A9301 VALUES "
               "(:new.NAME,:new.SHAPE,:old.OBJECTID,current_state); INSERT INTO VEK.D9301 VALUES "
               "(:old.vek_state_id, :old.OBJECTID,current_state); ELSE UPDATE VEK.A9301 SET NAME "
               "= :new.NAME,SHAPE = :new.SHAPE WHERE OBJECTID = :old.OBJECTID AND vek_state_id = "
               ":old.vek_state_id; END IF; vek.version_util.flag_mvtable_modified "
               "(9301,current_state); END;");
  std::free(text);
  // A fixed buffer too small for the text; a kind without a trigger makes nothing.
  char small[64];
  char* into = small;
  EXPECT_EQ(db_sql_gen_imv_view(s(), &reg, columns, 4, sizeof small, &into),
            TQ_TEXT_BUFFER_TOO_SMALL);
  text = nullptr;
  EXPECT_EQ(db_sql_gen_imv_trigger(s(), &reg, nullptr, columns, 4, 3, 0, &text), 0);
  EXPECT_STREQ(text, "");
  std::free(text);
}

}  // namespace

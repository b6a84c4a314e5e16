// Multiversioned tables: versioning switched on and off, the multiversion view's texts, edits
// through the view and its INSTEAD OF triggers in a child state, state removal and the
// table's locators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/version/version_imv.h"
#include "tests/dblayer/oci8/mvtable_fixture.h"
#include "tests/support/db_host.h"
#include "tests/support/version_model.h"
#include "vek/db_instance.h"
#include "vek/db_mvtable.h"
#include "vek/db_registry.h"
#include "vek/db_row_lock.h"
#include "vek/db_version.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::exec;

// The number is part of the names spelled out in the tests: tables A9301, D9301 and E9301 and
// triggers V9301_INSERT and V9301_UPDATE. Changing it means changing those SQL texts and the
// expected trigger texts as well.
constexpr int32_t kRegistration = 9301;

// Fills a record in memory and writes nothing to the database; a test that needs the registry row
// inserts it itself. The braces zero the fields that are not set here. Tests on other tables start
// from this record and overwrite the id and the names.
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

// The multiversion view shows the rows of whichever state the session has set, so a test calls
// set_state before it reads the view. The helpers work on the fixture's own session, so they also
// see its uncommitted edits.
class MvTable : public vek::test::HomeSessionTest {
 protected:
  // The instance's packages and system tables, made once per program.
  void SetUp() override {
    HomeSessionTest::SetUp();
    // A function-local static is initialised once, with the session of the first test that gets
    // here. Later tests reuse the stored answer: after a failed set-up each of them stops at the
    // assertion below without another attempt.
    static const bool ready = vek::test::make_instance(s());
    ASSERT_TRUE(ready);
  }
  // One integer from a query, -1 when it fails.
  int32_t number(const std::string& sql) { return vek::test::mvtable::number(s(), sql); }
  // Collects the first column as a set, so row order and duplicates play no part in the
  // comparison. A failed query gives an empty set, which differs from the non-empty sets the tests
  // expect.
  std::set<std::string> names(const std::string& sql) {
    DB_SDA sda;
    db_sda_init(s(), &sda);
    sda.define_slots = 1;
    // Holds the 20 characters of the VARCHAR2(20) column and the terminating zero that SQLT_STR
    // adds.
    char name[21] = {};
    std::set<std::string> out;
    // The chain stops at the first step that fails, so nothing is fetched from a statement that
    // was not prepared, defined and executed. The fetch loop ends at the first nonzero code, be it
    // the end of the rows or an error.
    if (db_sda_prepare_stmt(&sda, sql.c_str()) == 0 &&
        db_sda_define_by_pos(&sda, 1, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr) ==
            0 &&
        db_sda_execute_stmt(&sda, 0, DB_EXEC_NORMAL) == 0)
      while (db_sda_fetch_stmt(&sda, 1) == 0) out.insert(name);
    // Reached on the failing paths too, because the chain above falls through instead of
    // returning.
    db_sda_free(&sda);
    return out;
  }
  int32_t child(int32_t parent) { return vek::test::mvtable::child(s(), parent); }
  // A failed assertion returns from this helper only. The test is marked as failed but its next
  // line still runs, with the session in the state it had before.
  void set_state(int32_t state) {
    ASSERT_EQ(exec(s(), "BEGIN vek.version_util.set_current_state (" + std::to_string(state) +
                            "); END;"),
              0);
  }
};
VEK_DATABASE_SUITE(MvTable);

// Follows one table through its whole life: registered, versioned, edited in a child state,
// cleared of that state, given a new view and made plain again. Each count rests on the edits
// before it, so a step cannot be moved or dropped alone.
TEST_F(MvTable, ViewEditsBecomeVersionsOfTheCurrentState) {
  // Clears what an earlier run may have left. The results are ignored because on a fresh database
  // none of these exist.
  exec(s(), "DROP VIEW mvt_a_mv", DB_EXEC_DDL);
  for (const char* t : {"A9301", "D9301", "E9301"}) exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
  ASSERT_EQ(vek::test::make_table(s(), "mvt_a", "name VARCHAR2(20), objectid INTEGER NOT NULL"),
            0);
  ASSERT_EQ(exec(s(), "INSERT INTO mvt_a VALUES ('a', 1)"), 0);
  ASSERT_EQ(exec(s(), "INSERT INTO mvt_a VALUES ('b', 2)"), 0);
  // The commit on the last insert ends the transaction that holds all three rows.
  ASSERT_EQ(exec(s(), "INSERT INTO mvt_a VALUES ('c', 3)", DB_EXEC_COMMIT), 0);
  TQ_REGINFO reg = S_registration(TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK);
  // Makes room for the insert that follows; the result is ignored because there may be no such
  // record yet.
  DB_sp_registry_def_delete(s(), kRegistration);
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
  // The view needs a multiversioned table.
  EXPECT_EQ(DB_registered_table_create_imv_view(s(), &reg), TQ_TABLE_NOT_MULTIVERSION);
  // The variable may be set in the environment the tests run in. It has to go before versioning is
  // switched on, or the check for a missing E9301 below would not hold.
  unsetenv("VEKEQUIVS");
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM D9301"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM E9301"), -1);  // no equivalence table without VEKEQUIVS
  // The flag is set by hand in the local record, because that record, and not a fresh read of the
  // registry, is what the following calls receive.
  reg.object_flags |= TQ_REG_MULTIVERSION;
  ASSERT_EQ(DB_registered_table_create_imv_view(s(), &reg), 0) << s()->xerr.message;

  // The database chooses the number of the new state, so the expectations below use s1 and no
  // literal.
  const int32_t s1 = child(0);
  set_state(s1);
  // Nothing has been edited in the child yet, so it shows the three base rows.
  EXPECT_EQ(number("SELECT COUNT(*) FROM mvt_a_mv"), 3);
  // An insert takes a new row id and the current state, whatever the statement gave.
  ASSERT_EQ(exec(s(), "INSERT INTO mvt_a_mv (name, objectid, vek_state_id) VALUES ('d', 2, 77)"),
            0)
      << s()->xerr.message;
  // The statement gave id 2, which base row 'b' already has, and state 77, which is not the
  // current one. The row is looked up by its name because neither value is expected to be stored.
  const int32_t new_id = number("SELECT objectid FROM A9301 WHERE name = 'd'");
  // The bound also rules out the given id 2 and the -1 that number returns for a failed query.
  EXPECT_GE(new_id, 1000);
  EXPECT_EQ(number("SELECT vek_state_id FROM A9301 WHERE name = 'd'"), s1);
  // An update of a base row adds a version and hides the old one; a second one changes the
  // new version in place.
  ASSERT_EQ(exec(s(), "UPDATE mvt_a_mv SET name = 'B' WHERE objectid = 2"), 0) << s()->xerr.message;
  // The first update met row 2 with state 0, unlike s1, and so wrote an adds row and a deletes
  // row. Now the view shows the row with state s1, the two states match, and the trigger changes
  // that adds row. This leaves one row for id 2 in A9301 where a second insert would make two.
  ASSERT_EQ(exec(s(), "UPDATE mvt_a_mv SET name = 'BB' WHERE objectid = 2"), 0) << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301 WHERE objectid = 2"), 1);
  // A deletes row names the version it hides by its state and row id, here state 0 for the base
  // row, and in deleted_at the state in which it is hidden.
  EXPECT_EQ(number("SELECT COUNT(*) FROM D9301 WHERE vek_state_id = 0 AND vek_deletes_row_id = 2 "
                   "AND deleted_at = " + std::to_string(s1)),
            1);
  // A delete of a base row adds a deletes row; of the state's own row removes its adds row.
  ASSERT_EQ(exec(s(), "DELETE FROM mvt_a_mv WHERE objectid = 1"), 0) << s()->xerr.message;
  ASSERT_EQ(exec(s(), "DELETE FROM mvt_a_mv WHERE name = 'd'"), 0) << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301 WHERE name = 'd'"), 0);
  // One deletes row comes from the update of row 2 and one from the delete of row 1. Deleting 'd'
  // adds none, since that version belonged to s1 itself.
  EXPECT_EQ(number("SELECT COUNT(*) FROM D9301"), 2);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  // Row 1 is hidden, row 2 is replaced by its version in s1, row 3 was never touched and 'd' is
  // gone again.
  EXPECT_EQ(names("SELECT name FROM mvt_a_mv"), (std::set<std::string>{"BB", "c"}));
  // The base state still shows the base rows.
  set_state(0);
  EXPECT_EQ(names("SELECT name FROM mvt_a_mv"), (std::set<std::string>{"a", "b", "c"}));
  // Edits through the view go to A9301 and D9301; the base table keeps its three rows.
  EXPECT_EQ(number("SELECT COUNT(*) FROM mvt_a"), 3);

  // Removing the state takes its rows from both tables; only id lists are taken.
  EXPECT_EQ(DB_registered_table_remove_state_list(s(), &reg, "1; DROP TABLE mvt_a"),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_registered_table_remove_state_list(s(), &reg, ""), TQ_DBMS_ERROR);
  ASSERT_EQ(DB_registered_table_remove_state(s(), &reg, s1), 0) << s()->xerr.message;
  // Only s1 ever wrote to these tables, so they are empty now. A result of -1 would mean that the
  // tables themselves were gone.
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM D9301"), 0);
  ASSERT_EQ(exec(s(), "COMMIT"), 0);

  // The view made again over itself takes the place of the old one and its triggers.
  ASSERT_EQ(DB_registered_table_create_imv_view(s(), &reg), 0) << s()->xerr.message;
  // One trigger for each kind of edit: insert, update and delete. Another number would mean that
  // making the view again had lost some or left old ones beside the new.
  EXPECT_EQ(number("SELECT COUNT(*) FROM user_triggers WHERE table_name = 'MVT_A_MV'"), 3);
  // The removal took this table's rows of s1, but the state can still be made current. That allows
  // an insert to try out the new triggers.
  set_state(s1);
  ASSERT_EQ(exec(s(), "INSERT INTO mvt_a_mv (name, objectid) VALUES ('e', 9)"), 0)
      << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301 WHERE name = 'e'"), 1);
  // Takes the trial row back out of A9301 before versioning is switched off.
  ASSERT_EQ(exec(s(), "ROLLBACK"), 0);
  set_state(0);

  // Off: the versioning tables and the view go.
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
  // The -1 of a failed query shows that the table no longer exists; an empty table would give 0.
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9301"), -1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM mvt_a_mv"), -1);
  EXPECT_EQ(DB_registered_table_drop_column(s(), &reg, "name"), TQ_DBMS_NOT_SUPPORTED);
}

// The privileges of grantee on the owner's table as "S", "U", "I", "D" in that order.
std::string S_privileges(const std::string& grantee, const std::string& table) {
  std::string held;
  // The loop fixes the order of the letters, so expected strings have to be written in it, as in
  // "SID". The four words begin with different letters, which lets the first one stand for the
  // privilege.
  for (const char* p : {"SELECT", "UPDATE", "INSERT", "DELETE"})
    if (vek::test::one("SELECT has_table_privilege('" + grantee + "', 'vek." + table + "', '" + p +
                       "')") == "t")
      held += p[0];
  return held;
}

// Grants and revokes on a table with versioning and row locking, each checked on four tables: the
// table itself, A9302, D9302 and L9302. FoldsKeepWhatEveryStateSees uses the number 9302 too, and
// both tests first drop the A and D tables that may be left.
TEST_F(MvTable, GrantsReachTheVersioningAndRowLockTables) {
  unsetenv("VEKEQUIVS");
  for (const char* t : {"A9302", "D9302", "E9302", "L9302"})
    exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
  ASSERT_EQ(vek::test::make_table(s(), "mvt_g", "name VARCHAR2(20), objectid INTEGER NOT NULL"), 0);
  // Starts from the MVT_A record and keeps its owner and row id column; the id and the table name
  // are replaced below.
  TQ_REGINFO reg = S_registration(TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK | TQ_REG_ROW_LOCKING);
  reg.registration_id = 9302;
  vek::db::store(reg.table_name, sizeof reg.table_name, "MVT_G");
  // No view is made in this test, and without this line the record would still name the view of
  // MVT_A.
  reg.imv_view_name[0] = '\0';
  DB_sp_registry_def_delete(s(), reg.registration_id);
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << s()->xerr.message;
  // Both the versioning tables and the lock table have to exist before the grant below, which is
  // expected to reach all of them.
  ASSERT_EQ(DB_row_lock_table_create(s(), &reg), 0) << s()->xerr.message;
  reg.object_flags |= TQ_REG_MULTIVERSION;
  const std::string grantee = vek::test::second_role().name;
  constexpr int32_t kAll =
      TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE | TQ_REG_PRIV_INSERT | TQ_REG_PRIV_DELETE;

  // One edit privilege carries all three to the versioning tables; the row-lock table gets
  // what was asked.
  ASSERT_EQ(DB_registered_table_grant_access(s(), &reg, TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE, 0,
                                             grantee.c_str()),
            0)
      << s()->xerr.message;
  EXPECT_EQ(S_privileges(grantee, "mvt_g"), "SU");
  // An edit through the view may insert an adds row, change it in place, remove it or write a
  // deletes row. Whoever may only update the table therefore needs insert and delete here as well.
  EXPECT_EQ(S_privileges(grantee, "a9302"), "SUID");
  EXPECT_EQ(S_privileges(grantee, "d9302"), "SUID");
  EXPECT_EQ(S_privileges(grantee, "l9302"), "SU");

  // Revokes: the versioning tables keep the edit privileges while the record still holds one
  // that is not revoked.
  const struct {
    // What the record's permissions say when the revoke is called. This is not what the database
    // holds at that moment, which is all four privileges in each case.
    int32_t held;
    int32_t revoked;
    const char* table;
    const char* versioning;
    const char* locks;
  } cases[] = {
      {TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE | TQ_REG_PRIV_INSERT, TQ_REG_PRIV_UPDATE, "SID",
       "SUID", "SID"},
      {TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE, TQ_REG_PRIV_SELECT, "UID", "UID", "UID"},
      {kAll, kAll, "", "", ""},
  };
  // In the first case INSERT stays in the record after UPDATE is revoked, so A9302 and D9302 keep
  // SUID while the table itself drops to SID. In the second UPDATE stays and only SELECT goes,
  // which leaves UID on all of them. In the third no edit privilege is left and the versioning
  // tables lose everything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revoked);
    // Grants all four again in each round, so a case does not depend on what the one before it
    // revoked.
    ASSERT_EQ(DB_registered_table_grant_access(s(), &reg, kAll, 0, grantee.c_str()), 0)
        << s()->xerr.message;
    // Set after the grant and right before the revoke, which weighs the edit privileges held here
    // against the ones being taken away.
    reg.permissions = c.held;
    ASSERT_EQ(DB_registered_table_revoke_access(s(), &reg, c.revoked, grantee.c_str()), 0)
        << s()->xerr.message;
    EXPECT_EQ(S_privileges(grantee, "mvt_g"), c.table);
    EXPECT_EQ(S_privileges(grantee, "a9302"), c.versioning);
    EXPECT_EQ(S_privileges(grantee, "d9302"), c.versioning);
    EXPECT_EQ(S_privileges(grantee, "l9302"), c.locks);
  }

  // Refusals come back at once, before any grant.
  EXPECT_EQ(DB_registered_table_grant_access(s(), &reg, 2, 0, "x; DROP TABLE mvt_g"),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_registered_table_grant_access(s(), nullptr, 2, 0, grantee.c_str()),
            TQ_NULL_ARGUMENT);
  // The last case above revoked everything, so an empty string shows that the two refused calls
  // granted nothing. This needs the case that revokes all four to stay last.
  EXPECT_EQ(S_privileges(grantee, "a9302"), "");
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
  // The lock table was made by a call of its own and is removed by a statement of its own.
  exec(s(), "DROP TABLE L9302", DB_EXEC_DDL);
}

// Looks only at the texts that the generator returns; none of them is executed, and the record is
// not inserted into the registry. The loop searches for the marks of each feature, and the end of
// the test compares two whole texts.
TEST_F(MvTable, TriggerRowsFollowTheLayerLocksAndEquivalences) {
  // Arrays instead of literals, because the generator takes pointers to non-const characters.
  // Their order is the order of the values in the generated INSERT statements.
  char c1[] = "NAME", c2[] = "SHAPE", c3[] = "OBJECTID", c4[] = "VEK_STATE_ID";
  char* columns[] = {c1, c2, c3, c4};
  TQ_LAYERINFO spatial{};
  // The id returns in the name of the table S9399 that the delete and update texts are searched
  // for.
  spatial.layer_id = 9399;
  vek::db::store(spatial.spatial_column, sizeof spatial.spatial_column, "SHAPE");
  vek::db::store(spatial.owner, sizeof spatial.owner, "VEK");
  // The same layer with one more flag bit. The case that uses it expects this bit alone to keep
  // the spatial statements out.
  TQ_LAYERINFO sdo = spatial;
  sdo.layer_flags = 0x8000000;
  struct Case {
    const char* name;
    const TQ_LAYERINFO* layer;
    int32_t flags;
    bool equivs;
    // Whether the feature is expected at all. The checks below combine each of these with the kind
    // of trigger, as no feature's mark appears in all three kinds.
    bool spatial_rows, lock_rows, equivalence_rows;
  };
  // The single-feature cases show that each one brings only its own statements, and the last case
  // that they can stand together in one text.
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
    // Both branches write the variable, so a case does not inherit the setting of the one before
    // it.
    if (c.equivs) {
      setenv("VEKEQUIVS", "1", 1);
    } else {
      unsetenv("VEKEQUIVS");
    }
    const TQ_REGINFO reg = S_registration(TQ_REG_MULTIVERSION | c.flags);
    for (int32_t kind : {DB_IMV_INSERT, DB_IMV_DELETE, DB_IMV_UPDATE}) {
      char* text = nullptr;
      // With a null pointer and size 0 the generator allocates the text itself, and the caller
      // releases it with free.
      ASSERT_EQ(db_sql_gen_imv_trigger(s(), &reg, c.layer, columns, 4, kind, 0, &text), 0);
      const std::string t = text;
      std::free(text);
      // Expected for insert and update but not for delete, which brings no new shape.
      EXPECT_EQ(t.find("'spatial column'); ") != std::string::npos,
                c.spatial_rows && kind != DB_IMV_DELETE)
          << t;
      // An inserted row gets a fresh id, so the check for locks is expected only where an existing
      // row is changed or deleted.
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
        // The feature row is found through the old shape value, the one that the edited version
        // referred to.
        EXPECT_NE(t.find("DELETE FROM VEK.S9399 WHERE  sp_fid = :old.SHAPE; "), std::string::npos);
      }
    }
  }
  // The last case left the variable set, while the texts compared below contain no equivalence
  // statements.
  unsetenv("VEKEQUIVS");
  // The whole texts of a plain table's insert and update triggers.
  const TQ_REGINFO reg = S_registration(TQ_REG_MULTIVERSION);
  char* text = nullptr;
  ASSERT_EQ(db_sql_gen_imv_trigger(s(), &reg, nullptr, columns, 4, DB_IMV_INSERT, 0, &text), 0);
  // The INSERT names no columns, so its values stand in column order. The row id comes from
  // next_row_id and the state from current_state, in place of whatever the statement gave. The
  // check that the version is writable stands before the first write, and the mark that the table
  // was modified after the last.
  EXPECT_STREQ(text,
               "CREATE OR REPLACE TRIGGER VEK.V9301_INSERT INSTEAD OF INSERT ON VEK.MVT_A_MV FOR "
               "EACH ROW DECLARE current_state vek.version_util.state_id_t := "
               "vek.version_util.current_state; BEGIN vek.version_util.current_version_writable; "
               "INSERT INTO VEK.A9301 VALUES (:new.NAME,:new.SHAPE,vek.version_user_ddl."
               "next_row_id ('VEK',9301),current_state); vek.version_util.flag_mvtable_modified "
               "(9301,current_state); END;");
  std::free(text);
  // The pointer still holds the address just freed, and has to be null again before the generator
  // is asked to allocate.
  text = nullptr;
  ASSERT_EQ(db_sql_gen_imv_trigger(s(), &reg, nullptr, columns, 4, DB_IMV_UPDATE, 0, &text), 0);
  // A version of another state gets a new adds row and a deletes row; a version of the current
  // state is changed in place. Both branches keep :old.OBJECTID, so an update through the view
  // cannot give a row another id.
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
  // The generator takes the address of a pointer, so the fixed buffer is passed through one. A
  // nonzero size tells it how much room there is.
  char* into = small;
  EXPECT_EQ(db_sql_gen_imv_view(s(), &reg, columns, 4, sizeof small, &into),
            TQ_TEXT_BUFFER_TOO_SMALL);
  text = nullptr;
  EXPECT_EQ(db_sql_gen_imv_trigger(s(), &reg, nullptr, columns, 4, 3, 0, &text), 0);
  EXPECT_STREQ(text, "");
  // The empty text is returned as a string of its own as well, so it is freed like the others.
  std::free(text);
}

// Seeded edits in a state tree 0 -> 1 -> 2, 1 -> 3, written as plain SQL beside the
// reference model, then the folds; after each step every state's view through the
// multiversion view equals the model's.
TEST_F(MvTable, FoldsKeepWhatEveryStateSees) {
  unsetenv("VEKEQUIVS");
  exec(s(), "DROP VIEW mvt_f_mv", DB_EXEC_DDL);
  for (const char* t : {"A9302", "D9302", "mvt_f_ref"}) exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
  // The row id is r, v is the value the model follows, and b is there for the LONG RAW check
  // alone.
  ASSERT_EQ(vek::test::make_table(s(), "mvt_f", "r INTEGER NOT NULL, v INTEGER, b LONG RAW"), 0);
  TQ_REGINFO reg{};
  reg.registration_id = 9302;
  vek::db::store(reg.owner, sizeof reg.owner, "VEK");
  vek::db::store(reg.table_name, sizeof reg.table_name, "MVT_F");
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "R");
  vek::db::store(reg.imv_view_name, sizeof reg.imv_view_name, "MVT_F_MV");
  // TQ_REG_ROWID_BY_VEK is left out because the test gives the row ids itself: 1 to 20 for base
  // rows and from 100 on for inserted ones.
  reg.object_flags = TQ_REG_ROWID_COLUMN;
  reg.minimum_id = 1;
  DB_sp_registry_def_delete(s(), reg.registration_id);
  ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 1), 0) << s()->xerr.message;
  reg.object_flags |= TQ_REG_MULTIVERSION;
  ASSERT_EQ(DB_registered_table_create_imv_view(s(), &reg), 0) << s()->xerr.message;

  // The model changes its own picture at once and only collects the SQL. The statements run later
  // in one go, while each new edit can already be chosen from the rows its state shows.
  vek::test::VersionModel m("VEK.MVT_F", "VEK.A9302", "VEK.D9302");
  std::vector<std::string> sql;
  for (int32_t r = 1; r <= 20; ++r) m.add_base(r, r * 10, &sql);
  // The fixed seed and generator give the same edits in each run, so a failure can be repeated.
  std::mt19937 random(39);
  int32_t next_row = 100;
  const auto edit = [&](int32_t state, int count) {
    for (int i = 0; i < count; ++i) {
      const auto& rows = m.view(state);
      const int what = static_cast<int>(random() % 3);
      // 0 inserts, 1 updates and 2 deletes. A state that shows no rows can only take an insert,
      // and the remainder by rows.size() below would otherwise divide by zero.
      if (what == 0 || rows.empty()) {
        m.insert(state, next_row++, static_cast<int32_t>(random() % 1000), &sql);
        continue;
      }
      auto it = rows.begin();
      std::advance(it, static_cast<long>(random() % rows.size()));
      // The id is copied first, since the update or erase that follows may change the map the
      // iterator points into.
      const int32_t row = it->first;
      if (what == 1)
        m.update(state, row, static_cast<int32_t>(random() % 1000), &sql);
      else
        m.erase(state, row, &sql);
    }
  };
  std::map<int32_t, int32_t> id;  // model state -> database state
  // The parent has to be known already: looking up a missing one in the map would create an entry
  // 0 and quietly hang the new state under the base.
  const auto add_state = [&](int32_t parent) {
    const int32_t made = child(id[parent]);
    id[made] = made;
    m.add_state(parent, made);
    return made;
  };
  id[0] = 0;
  const int32_t s1 = add_state(0);
  edit(s1, 60);
  // State 1 has all its edits by now, so both children start from the same rows and differ only by
  // their own edits.
  const int32_t s2 = add_state(s1);
  const int32_t s3 = add_state(s1);
  edit(s2, 70);
  edit(s3, 70);
  // The recorded order matters, because a later statement may change a version that an earlier one
  // wrote.
  for (const std::string& q : sql) ASSERT_EQ(exec(s(), q), 0) << q;
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  // Leaves the session in the state it was asked about; nothing here sets the old one again.
  const auto seen = [&](int32_t state) {
    set_state(state);
    return vek::test::mvtable::pairs(s(), "SELECT r, v FROM mvt_f_mv");
  };
  const auto model_view = [&](int32_t state) { return vek::test::mvtable::model_pairs(m, state); };
  // View and model have to agree before any fold, so that a later difference can be put down to
  // the fold.
  for (int32_t st : {0, s1, s2, s3}) EXPECT_EQ(seen(st), model_view(st)) << "state " << st;

  // A LONG RAW value of 1 MiB + 1 bytes on a row state 1 wrote, and the same in a reference.
  const int32_t long_row = [&] {
    // Only a version that state 1 wrote itself has a row in A9302 under its number, which the
    // UPDATE below needs. The -1 for no such row is caught by the assertion that follows.
    for (const auto& [row, version] : m.view(s1))
      if (version.state == s1) return row;
    return -1;
  }();
  ASSERT_GT(long_row, 0);
  ASSERT_EQ(vek::test::make_table(s(), "mvt_f_ref", "b LONG RAW"), 0);
  std::vector<unsigned char> value(1048577);
  // The bytes run 3, 10, 17 and so on and repeat only after 256 steps, because 7 is odd. A piece
  // moved by anything but a multiple of 256 therefore changes the value.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>(i * 7 + 3);
  for (const std::string& q :
       {"UPDATE A9302 SET b = :1 WHERE r = " + std::to_string(long_row) +
            " AND vek_state_id = " + std::to_string(s1),
        std::string("INSERT INTO mvt_f_ref (b) VALUES (:1)")}) {
    DB_SDA sda;
    db_sda_init(s(), &sda);
    sda.bind_slots = 1;
    ASSERT_EQ(db_sda_prepare_stmt(&sda, q.c_str()), 0);
    // The length is passed explicitly, since the value contains zero bytes.
    ASSERT_EQ(db_sda_bind_by_pos(&sda, 1, value.data(), static_cast<int32_t>(value.size()), SQLT_LBI,
                                 nullptr, nullptr),
              0);
    ASSERT_EQ(db_sda_execute_stmt(&sda, 1, DB_EXEC_COMMIT), 0) << s()->xerr.message;
    db_sda_free(&sda);
  }

  // State 1 folded into the base: the base shows what state 1 showed, its children see
  // what they saw, and the LONG RAW value arrived whole.
  const std::string l1 = std::to_string(s1);
  EXPECT_EQ(DB_registered_table_make_state_base(s(), &reg, s1, 0, "", l1.c_str()), TQ_DBMS_ERROR);
  ASSERT_EQ(DB_registered_table_make_state_base(s(), &reg, s1, 0, l1.c_str(), l1.c_str()), 0)
      << s()->xerr.message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9302 WHERE vek_state_id = " + l1), 0);
  // The model is not folded along: it still keeps state 1 apart, so the new base is compared with
  // the model's state 1 and not with its state 0.
  EXPECT_EQ(seen(0), model_view(s1));
  EXPECT_EQ(seen(s2), model_view(s2));
  EXPECT_EQ(seen(s3), model_view(s3));
  // The 1 needs both the row in the base table and a value equal to the reference.
  EXPECT_EQ(number("SELECT COUNT(*) FROM mvt_f f, mvt_f_ref x WHERE f.r = " +
                   std::to_string(long_row) + " AND f.b = x.b"),
            1);

  // State 3's net changes copied into a new child of state 2: a failure of the second
  // statement leaves nothing behind; then the copy.
  const int32_t s4 = add_state(s2);
  const std::string changes = std::to_string(s3);
  // The lineage the copies land in, without the new state, whose versions the deletes
  // must not reach.
  const std::string target = "0," + l1 + "," + std::to_string(s2);
  {
    // The fault is tied to this block, so the same call after it runs without the fault.
    vek::test::ScopedEnv fault("VEKDB_OCI8_FAULTS", "1555@1:D3 WHERE B.R = D3.VEK_DELETES_ROW_ID");
    EXPECT_EQ(DB_registered_table_copy_changes(s(), &reg, s4, changes.c_str(), target.c_str()),
              TQ_DBMS_ERROR);
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9302 WHERE vek_state_id = " + std::to_string(s4)), 0);
  ASSERT_EQ(DB_registered_table_copy_changes(s(), &reg, s4, changes.c_str(), target.c_str()), 0)
      << s()->xerr.message;
  // The copy happens in the database only and the model knows nothing of it, so the expected rows
  // are put together from its states 1, 2 and 3.
  vek::test::VersionModel::Result expected;
  {
    std::map<int32_t, int32_t> rows;
    for (const auto& [row, version] : m.view(s2)) rows[row] = version.value;
    const auto& base = m.view(s1);
    const auto& three = m.view(s3);
    // State 1 is the parent of both branches. A row it showed that state 3 deleted or rewrote
    // leaves the result, even if state 2 had changed it; the next loop puts in whatever state 3
    // wrote. If state 3 set row 5 to 70, row 5 ends as 70, while a row changed only in state 2
    // keeps that value.
    for (const auto& [row, version] : base)
      if (three.count(row) == 0 || three.at(row).state == s3) rows.erase(row);
    for (const auto& [row, version] : three)
      if (version.state == s3) rows[row] = version.value;
    for (const auto& [row, v] : rows) expected.emplace_back(row, v);
  }
  EXPECT_EQ(seen(s4), expected);
  // State 2 trimmed into state 4: state 4 sees the same, state 2 keeps no rows.
  const std::string chain = std::to_string(s2) + "," + std::to_string(s4);
  ASSERT_EQ(DB_registered_table_trim_states(s(), &reg, s4, 0, chain.c_str(),
                                            std::to_string(s2).c_str()),
            0)
      << s()->xerr.message;
  EXPECT_EQ(seen(s4), expected);
  EXPECT_EQ(number("SELECT COUNT(*) FROM A9302 WHERE vek_state_id = " + std::to_string(s2)), 0);
  // State 3 lies on the other branch, outside the trimmed chain, and has to look as before.
  EXPECT_EQ(seen(s3), model_view(s3));
  // The last call of seen left the session in state 3; it returns to the base before versioning is
  // switched off.
  set_state(0);
  ASSERT_EQ(DB_registered_table_multiversion(s(), &reg, 0), 0) << s()->xerr.message;
}

}  // namespace

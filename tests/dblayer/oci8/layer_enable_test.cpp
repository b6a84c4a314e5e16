// Spatially enabling a business table on the database: the cascade trigger's rules on a user's
// table enabled from the administrator's session, the grants a layer fans out and takes back,
// the refusal of a column that already holds values, the largest feature id, and truncation
// while the spatial-column nulling is not linked in.
#include <gtest/gtest.h>

#include <string>

#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/layer/layer_enable.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::SessionPtr;
using vek::test::open_owner_session;
using namespace vek::test::layers;

// Runs the layer enabling calls against a live database and checks them by catalog queries and row
// contents. The statements under test go through the administrator's session, while one() and
// super() act as the superuser on the side, so a change has to be committed before they can see
// it. Each fixture test makes a business table, then registers and enables a layer with an id of
// its own; the id lands in made_, from which TearDown drops the trigger and the layer tables. The
// trigger-text test at the end needs no database and compares generated SQL only.
class LayerEnable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Layer records name the owner in upper case, while the catalog queries need the lower-case
    // name that unquoted identifiers fold to. The first get() also makes the shared instance, so
    // the system tables exist before the session below is opened.
    gis_ = TableOwner::get().upper;
    schema_ = TableOwner::get().lower;
    session_ = open_owner_session(vek::test::host_config(0, 5));
    // A failure here skips the test body but not TearDown; made_ is then still empty, so nothing
    // is called with the null session.
    ASSERT_TRUE(session_);
  }
  void TearDown() override {
    for (int32_t id : made_) {
      // The trigger goes first because its body names F<n> and S<n>. The results are ignored, as a
      // test may have dropped its trigger itself, which the one for layer 82 does.
      DB_layer_drop_user_trigger(s(), id);
      DB_layer_drop_tables(s(), id);
    }
  }
  DB_SESSION* s() const { return session_.get(); }
  std::string err() const { return DB_instance_get_xerr(session_.get()).message; }

  // A table of the second user, whose tables the administrator may alter and grant.
  void user_table(const std::string& table, const std::string& columns = "id integer") {
    TableOwner::get().table(table, columns);
  }
  // The id is added to made_ once F<n> and S<n> exist and before the business table is altered, so
  // a failed enabling is still cleaned up.
  void enable(Layer& layer) { enable_layer(s(), layer, made_); }
  // Returns 0 or the Oracle error number, such as 20014 from the trigger. The work stays in the
  // session's open transaction until db_commit or db_rollback.
  int run(const std::string& sql) {
    return db_sda_execute_immediate(s(), sql.c_str(), 0, DB_EXEC_NORMAL);
  }

  std::string gis_;
  std::string schema_;
  SessionPtr session_;
  // Holds only ids that went through enable(); a layer that was merely registered must be removed
  // by its test.
  std::vector<int32_t> made_;
};
VEK_DATABASE_SUITE(LayerEnable);

TEST_F(LayerEnable, TriggerKeepsFeaturesAndBusinessRowsInStep) {
  user_table("parcels");
  // The id fixes the names used below: F81, S81 and the index a81_ix1.
  Layer layer(81, 0x1000000, gis_, "PARCELS");
  enable(layer);
  // The column was added, the trigger and the unique index made in the owner's schema.
  EXPECT_EQ(one("SELECT count(*) FROM information_schema.columns WHERE table_schema = '" +
                schema_ + "' AND table_name = 'parcels' AND column_name = 'shape'"),
            "1");
  // tgisinternal leaves out triggers that the database makes for constraints, so the count is that
  // of the cascade trigger alone.
  EXPECT_EQ(one("SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN "
                "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = '" + schema_ +
                "' AND c.relname = 'parcels' AND NOT t.tgisinternal"),
            "1");
  EXPECT_NE(relations(schema_, "a81_ix1"), "");

  const std::string f = gis_ + ".F81";
  const std::string t = gis_ + ".PARCELS";
  // Features come first because the trigger refuses a shape without one. 18 and 99 stay absent so
  // that the refused statements have values to name.
  for (int fid : {17, 19, 21}) {
    ASSERT_EQ(run("INSERT INTO " + f + " (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, "
                  "area, len) VALUES (" + std::to_string(fid) + ", 1, 1, 0, 0, 1, 1, 0, 0)"),
              0)
        << err();
    // Each feature also gets its S81 row, so the cascade can be checked in both tables.
    ASSERT_EQ(run("INSERT INTO " + gis_ + ".S81 (sp_fid, gx, gy, eminx, eminy, emaxx, emaxy) "
                  "VALUES (" + std::to_string(fid) + ", 0, 0, 0, 0, 1, 1)"),
              0)
        << err();
  }
  // The statements build on each other and must keep their order. Row 1 holds 17, so setting 18
  // gives 20013 although feature 18 is missing too: the ban on changing a value wins over the
  // existence check. Row 3 holds NULL, so 18 gives 20014 and 21 is accepted. Nulling row 1 then
  // removes feature 17, and deleting row 4 removes 19, which leaves 21.
  struct Case {
    const char* sql;
    int ora;              // expected Oracle number of the statement, 0 for success
    const char* features; // F<n> fids afterwards
  } cases[] = {
      {"INSERT INTO %T (id, shape) VALUES (1, 17)", 0, "17,19,21"},
      {"INSERT INTO %T (id, shape) VALUES (2, 99)", 20014, "17,19,21"},
      {"INSERT INTO %T (id, shape) VALUES (3, NULL)", 0, "17,19,21"},
      {"INSERT INTO %T (id, shape) VALUES (4, 19)", 0, "17,19,21"},
      {"UPDATE %T SET shape = 18 WHERE id = 1", 20013, "17,19,21"},
      {"UPDATE %T SET shape = 18 WHERE id = 3", 20014, "17,19,21"},
      {"UPDATE %T SET shape = 21 WHERE id = 3", 0, "17,19,21"},
      {"UPDATE %T SET shape = NULL WHERE id = 1", 0, "19,21"},
      {"DELETE FROM %T WHERE id = 4", 0, "21"},
  };
  for (const Case& c : cases) {
    std::string sql = c.sql;
    // Every statement holds one %T; without it find would return npos and replace would throw.
    sql.replace(sql.find("%T"), 2, t);
    SCOPED_TRACE(sql);
    EXPECT_EQ(run(sql), c.ora) << err();
    // Makes the statement's effect visible to the superuser's queries that follow.
    db_commit(s());
    // string_agg over no rows yields NULL, which coalesce turns into an empty list.
    EXPECT_EQ(one("SELECT coalesce(string_agg(fid::text, ',' ORDER BY fid), '') FROM " +
                  schema_ + ".f81"),
              c.features);
    EXPECT_EQ(one("SELECT coalesce(string_agg(sp_fid::text, ',' ORDER BY sp_fid), '') FROM " +
                  schema_ + ".s81"),
              c.features);
  }
  // The texts the trigger raises name the new value.
  EXPECT_EQ(run("UPDATE " + t + " SET shape = 17 WHERE id = 3"), 20013);
  // Row 3 holds 21 at this point, so finding 17 in the text proves that the new value is reported
  // and not the old one.
  EXPECT_NE(err().find("Cannot update spatial column value 17 to non-NULL value."),
            std::string::npos)
      << err();
  db_rollback(s());

  // A column that holds values is refused; an existing empty column is enabled again (its
  // trigger replaced, its index made anew).
  EXPECT_EQ(DB_layer_alter_user_table(s(), &layer.info, nullptr), TQ_SPATIAL_COLUMN_NOT_EMPTY);
  // Row 3 is the one row still holding a value, 21; nulling it empties the column and takes the
  // last feature with it.
  ASSERT_EQ(run("UPDATE " + t + " SET shape = NULL"), 0) << err();
  db_commit(s());
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".f81"), "0") << "NULL takes the feature";
  // Without this step the index from the first enabling could satisfy the check after the second
  // one.
  ASSERT_EQ(DB_layer_disable_attr_indices(s(), 81), 0) << err();
  EXPECT_EQ(DB_layer_alter_user_table(s(), &layer.info, nullptr), 0) << err();
  EXPECT_NE(relations(schema_, "a81_ix1"), "");

  // Truncation empties F<n>, nulls the spatial column and makes the trigger again.
  ASSERT_EQ(run("INSERT INTO " + f + " (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, "
                "area, len) VALUES (21, 1, 1, 0, 0, 1, 1, 0, 0)"),
            0)
      << err();
  // Accepted because feature 21 was put back just before. S81 got no row for it, so the trigger
  // looks for the value in F81 alone.
  ASSERT_EQ(run("UPDATE " + t + " SET shape = 21 WHERE id = 3"), 0) << err();
  db_commit(s());
  TQ_REGINFO registration{};
  EXPECT_EQ(DB_layer_truncate(s(), 81, &registration), 0) << err();
  // No db_commit stands between the truncation and this query, so DB_layer_truncate has to leave
  // its work committed.
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".f81"), "0");
  // count(shape) skips NULLs, so 0 means that no row holds a value, not that the business rows are
  // gone.
  EXPECT_EQ(one("SELECT count(shape) FROM " + t), "0");
  // The trigger is back: a value without its feature is refused.
  EXPECT_EQ(run("UPDATE " + t + " SET shape = 19 WHERE id = 3"), 20014);
  db_rollback(s());
}

TEST_F(LayerEnable, TriggerSwitchesAndTheLoadOnlyLayer) {
  user_table("loads");
  // The bit 0x100000 sets this layer apart from the others here; with it, enabling leaves the
  // trigger off and makes no index.
  Layer layer(82, 0x1000000 | 0x100000, gis_, "LOADS");
  enable(layer);
  // Load-only: the trigger is there but disabled, and no index was made.
  EXPECT_EQ(one("SELECT t.tgenabled FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
                "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = '" + schema_ +
                "' AND c.relname = 'loads' AND NOT t.tgisinternal"),
            "D");
  // In LIKE the underscore matches any one character, so this covers every table or index whose
  // name is a82 and at least one character more.
  EXPECT_EQ(relations(schema_, "a82_"), "");
  EXPECT_EQ(run("INSERT INTO " + gis_ + ".LOADS (id, shape) VALUES (1, 5)"), 0) << err();
  db_rollback(s());
  // Base name and layer id are passed apart; the trigger's own name joins them, as in
  // SPCOL_DEL_CASCADE_12 for layer 12. The insert that passed before is now refused, since F82 has
  // no feature 5.
  EXPECT_EQ(db_enable_user_trigger(s(), gis_.c_str(), "SPCOL_DEL_CASCADE", 82), 0) << err();
  EXPECT_EQ(run("INSERT INTO " + gis_ + ".LOADS (id, shape) VALUES (1, 5)"), 20014);
  db_rollback(s());
  EXPECT_EQ(DB_layer_drop_user_trigger(s(), 82), 0) << err();
  EXPECT_EQ(DB_layer_drop_user_trigger(s(), 82), 0) << "a missing trigger is no failure";
  // Switching off a trigger that was just dropped succeeds as well.
  EXPECT_EQ(db_disable_user_trigger(s(), gis_.c_str(), "SPCOL_DEL_CASCADE", 82), 0);
}

TEST_F(LayerEnable, GrantsFanOutToTheLayerTablesAndAreTakenBack) {
  user_table("granted");
  Layer layer(83, 0x1000000, gis_, "GRANTED");
  enable(layer);
  const std::string grantee = vek::test::second_role().name;
  // Gives the grantee's rights on one table in alphabetical order, or an empty string for none, so
  // the cases can compare plain text.
  auto rights = [&](const std::string& table) {
    return one("SELECT coalesce(string_agg(privilege_type, ',' ORDER BY privilege_type), '') "
               "FROM information_schema.role_table_grants WHERE grantee = '" + grantee +
               "' AND table_schema = '" + schema_ + "' AND table_name = '" + table + "'");
  };
  // A grant of 4 or 8 brings SELECT along, and its revoke takes back the rest but leaves SELECT,
  // which only 2 removes. Grant 4 gives UPDATE on the business table but all four rights on F83
  // and S83, because an edited shape replaces rows there.
  struct Case {
    int32_t grant;
    int32_t revoke;
    const char* business;  // rights after the grant
    const char* own;       // on f83 and s83 after the grant
    const char* business_after;  // after the revoke
    const char* own_after;
  } cases[] = {
      {4, 4, "SELECT,UPDATE", "DELETE,INSERT,SELECT,UPDATE", "SELECT", "SELECT"},
      {8, 8, "INSERT,SELECT", "INSERT,SELECT", "SELECT", "SELECT"},
      {2, 2, "SELECT", "SELECT", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grant);
    ASSERT_EQ(DB_layer_grant_access(s(), &layer.info, c.grant, 0, grantee.c_str()), 0) << err();
    EXPECT_EQ(rights("granted"), c.business);
    EXPECT_EQ(rights("f83"), c.own);
    EXPECT_EQ(rights("s83"), c.own);
    ASSERT_EQ(DB_layer_revoke_access(s(), &layer.info, c.revoke, grantee.c_str()), 0) << err();
    EXPECT_EQ(rights("granted"), c.business_after);
    EXPECT_EQ(rights("f83"), c.own_after);
    EXPECT_EQ(rights("s83"), c.own_after);
    // Takes away the SELECT left by the first two cases so that the next one starts from no
    // rights. After the third case nothing is left to revoke, hence the unchecked result.
    DB_layer_revoke_access(s(), &layer.info, 2, grantee.c_str());
  }
  // The second role reads the layer's tables with what it was given (the schema's usage is
  // the stand-in's own need).
  super("GRANT USAGE ON SCHEMA " + schema_ + " TO " + grantee);
  ASSERT_EQ(DB_layer_grant_access(s(), &layer.info, 2, 0, grantee.c_str()), 0) << err();
  SessionPtr second = vek::test::open_user_session();
  ASSERT_TRUE(second);
  EXPECT_EQ(db_sda_execute_immediate(second.get(), ("SELECT fid FROM " + gis_ + ".F83").c_str(),
                                     0, DB_EXEC_NORMAL),
            0);
  // With 2 granted the role may read F83 but not change it; 1031 is Oracle's number for
  // insufficient privileges.
  EXPECT_EQ(db_sda_execute_immediate(
                second.get(), ("DELETE FROM " + gis_ + ".F83").c_str(), 0, DB_EXEC_NORMAL),
            1031);
  // The administrator's own SELECT: granting to oneself is no failure either.
  EXPECT_EQ(DB_layer_grant_vek_privileges(s(), &layer.info, 1), 0) << err();
  // This layer is neither registered nor enabled, and no such table was made, so the grant has to
  // report the missing table.
  Layer missing(84, 0x1000000, gis_, "NO_SUCH_TABLE");
  EXPECT_EQ(DB_layer_grant_vek_privileges(s(), &missing.info, 1), TQ_TABLE_NOEXIST);
}

TEST_F(LayerEnable, LargestFeatureIdAndTheAnnotationColumn) {
  user_table("fids");
  Layer layer(85, 0x1000000, gis_, "FIDS");
  enable(layer);
  // Starting from -1 shows that the 0 for an empty table was written by the call.
  int32_t max = -1;
  EXPECT_EQ(DB_layer_get_max_fid(s(), 85, &max), 0) << err();
  EXPECT_EQ(max, 0) << "an empty feature table";
  // The ids have a gap, so 4000 can only be the maximum and not the row count of 2.
  super("INSERT INTO " + schema_ + ".f85 (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, "
        "area, len) VALUES (7, 1, 1, 0, 0, 1, 1, 0, 0), (4000, 1, 1, 0, 0, 1, 1, 0, 0)");
  EXPECT_EQ(DB_layer_get_max_fid(s(), 85, &max), 0) << err();
  EXPECT_EQ(max, 4000);
  user_table("fids_sdo");
  Layer sdo(86, 0x8000000, gis_, "FIDS_SDO");
  // The LAYERS row is enough here: the storage kind is refused, so no F86 is needed.
  sdo.register_row();
  EXPECT_EQ(DB_layer_get_max_fid(s(), 86, &max), TQ_INVALID_LAYER_STORAGE);
  // enable() was not used for layer 86, so TearDown would not deal with it.
  super("DELETE FROM vek.layers WHERE layer_id = 86");

  EXPECT_EQ(DB_layer_add_anno_column(s(), 85), 0) << err();
  EXPECT_EQ(DB_layer_add_anno_column(s(), 85), 0) << "the column exists";
  EXPECT_EQ(one("SELECT count(*) FROM information_schema.columns WHERE table_schema = '" +
                schema_ + "' AND table_name = 'f85' AND column_name = 'anno_text'"),
            "1");
  // The call takes neither session nor layer, so its refusal cannot depend on them.
  EXPECT_EQ(DB_layer_delete_anno_column(), TQ_ANNOTATION_NOT_REMOVABLE);
}

TEST(LayerTriggerText, QualifiesEveryObjectWithTheLayerOwner) {
  TQ_LAYERINFO layer{};
  layer.layer_id = 12;
  layer.layer_flags = 0x1000000;
  vek::db::store(layer.owner, sizeof layer.owner, "GIS");
  vek::db::store(layer.table_name, sizeof layer.table_name, "ROADS");
  vek::db::store(layer.spatial_column, sizeof layer.spatial_column, "SHAPE");
  const std::string sql = db_layer_trigger_text(layer);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(sql.rfind("CREATE OR REPLACE TRIGGER GIS.SPCOL_DEL_CASCADE_12\n           AFTER "
                      "INSERT OR DELETE OR UPDATE OF SHAPE ON GIS.ROADS\n",
                      0),
            0u)
      << sql;
  EXPECT_NE(sql.find("DELETE FROM GIS.F12 WHERE GIS.F12.fid = :old.SHAPE;\n    DELETE FROM "
                     "GIS.S12 WHERE GIS.S12.sp_fid = :old.SHAPE\n;"),
            std::string::npos);
  // A comparison with NULL is not true in SQL, so 17 to 18 meets the condition, while NULL to 21
  // and 17 to NULL both pass it by.
  EXPECT_NE(sql.find("IF UPDATING AND (:new.SHAPE != :old.SHAPE AND :old.SHAPE IS NOT NULL)"),
            std::string::npos);
  EXPECT_NE(sql.find("does not exist in VEK feature table GIS.F12.');\nEND;"), std::string::npos);
}

}  // namespace

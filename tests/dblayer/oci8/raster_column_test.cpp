// The raster-column catalogue and a column's tables on the database: planned columns checked,
// catalogue rows written through the package and read back by id, by name and as a listing,
// the four tables with their index, trigger, views and grants, load mode, truncation and
// dropping, and a creation that fails halfway leaving nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/dblayer/oci8/raster_fixture.h"
#include "vek/db_instance.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::raster;

using RasterColumn = RasterTest;
VEK_DATABASE_SUITE(RasterColumn);

TEST_F(RasterColumn, VerifyTableRefusesUnusableColumns) {
  user_table("rverify", "id integer, ras integer, nn integer NOT NULL, txt varchar2(10)");
  struct Case {
    const char* owner;
    const char* table;
    const char* column;
    int expected;
  } cases[] = {
      {"", "rverify", "ras", 0},           // an existing nullable INTEGER column
      {"", "rverify", "absent", 0},        // a column still to be added
      {"", "rverify", "nn", TQ_COLUMN_NOT_NULLABLE},
      {"", "rverify", "txt", TQ_INVALID_COLUMN_TYPE},
      {"", "rverify", "RVERIFY", TQ_INVALID_RASTER_COLUMN},
      {"someone", "rverify", "ras", TQ_NOT_TABLE_OWNER},
      {"", "rmissing", "ras", TQ_TABLE_NOEXIST},
      {"", "rverify;drop", "ras", TQ_INVALID_ARGUMENT},
      {"", "rverify", "ras or 1=1", TQ_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    Column col(1, c.owner, c.table, c.column);
    EXPECT_EQ(DB_rastercolumn_verify_table(s(), &col.info), c.expected) << err();
    // An empty owner is the session user's.
    if (c.owner[0] == '\0' && c.expected != TQ_INVALID_ARGUMENT) {
      EXPECT_EQ(std::string(col.info.owner), user_);
    }
  }
}

TEST_F(RasterColumn, CatalogueRowsReadBackByIdNameAndListing) {
  Column a(4101, user_, "RCAT", "RAS");
  a.info.raster_column_mask = 0x300;
  std::strcpy(a.info.config_keyword, "");
  make_column(a, "id integer, ras2 integer");
  Column b(4102, user_, "RCAT", "RAS2");
  b.info.coordref = nullptr;  // no spatial reference: srid NULL
  std::strcpy(b.info.description, "second");
  ASSERT_EQ(DB_sp_rastercolumn_def_insert(s(), &b.info), 0) << err();
  made_.push_back(4102);
  db_commit(s());
  // database_name NULL and cdate now, whatever the record held.
  EXPECT_EQ(one("SELECT count(*) FROM vek.raster_columns WHERE rastercolumn_id = 4101 AND "
                "database_name IS NULL AND description IS NULL AND srid = 4242 AND cdate > 0"),
            "1");

  Column out(0, "", "");
  std::strcpy(out.info.tag, "RaS");
  ASSERT_EQ(DB_rastercolumn_get_info_by_id(s(), nullptr, 4101, &out.info), 0) << err();
  EXPECT_STREQ(out.info.tag, "RaS");
  EXPECT_EQ(out.info.raster_column_id, 4101);
  EXPECT_STREQ(out.info.description, "");
  EXPECT_STREQ(out.info.owner, user_.c_str());
  EXPECT_STREQ(out.info.table_name, "RCAT");
  EXPECT_STREQ(out.info.raster_column, "RAS");
  EXPECT_EQ(out.info.privileges, 30);
  EXPECT_EQ(out.info.raster_column_mask, 0x300);
  ASSERT_NE(out.info.coordref, nullptr);
  EXPECT_EQ(out.info.coordref->srid, kSrid);
  EXPECT_EQ(out.info.coordref->falsex, -4242.0);
  EXPECT_EQ(out.info.coordref->xyunits, 1000.0);
  EXPECT_STREQ(out.info.coordref->srtext, "UNKNOWN");

  // Without a spatial reference, or without an object to fill, the pointer becomes null.
  Column out2(0, "", "");
  ASSERT_EQ(DB_rastercolumn_get_info_by_id(s(), nullptr, 4102, &out2.info), 0) << err();
  EXPECT_EQ(out2.info.coordref, nullptr);
  EXPECT_STREQ(out2.info.description, "second");
  TQ_RASCOLINFO bare{};
  ASSERT_EQ(DB_rastercolumn_get_info_by_id(s(), nullptr, 4101, &bare), 0);
  EXPECT_EQ(bare.coordref, nullptr);
  super("UPDATE vek.raster_columns SET minimum_id = NULL WHERE rastercolumn_id = 4101");
  ASSERT_EQ(DB_rastercolumn_get_info_by_id(s(), nullptr, 4101, &bare), 0);
  EXPECT_EQ(bare.minimum_id, 1);
  EXPECT_EQ(DB_rastercolumn_get_info_by_id(s(), nullptr, 4199, &bare), TQ_RASTER_COLUMN_NOEXIST);

  // By name: owner from the name, else from the argument; the column may be omitted only
  // when the table has one raster column.
  const std::string qualified = user_ + ".rcat";
  EXPECT_EQ(DB_rastercolumn_get_info_by_name(s(), nullptr, qualified.c_str(), "ras2", "x", &bare),
            0);
  EXPECT_EQ(bare.raster_column_id, 4102);
  EXPECT_EQ(DB_rastercolumn_get_info_by_name(s(), nullptr, "rcat", "ras", user_.c_str(), &bare), 0);
  EXPECT_EQ(bare.raster_column_id, 4101);
  EXPECT_EQ(DB_rastercolumn_get_info_by_name(s(), nullptr, "rcat", "ras", "x", &bare),
            TQ_RASTER_COLUMN_NOEXIST);
  EXPECT_EQ(DB_rastercolumn_get_info_by_name(s(), nullptr, qualified.c_str(), nullptr, "", &bare),
            TQ_MULTIPLE_RASTER_COLUMNS);
  EXPECT_EQ(DB_rastercolumn_get_info_by_name(s(), nullptr, "rcat", nullptr, "", &bare),
            TQ_NULL_ARGUMENT);
  ASSERT_EQ(DB_sp_rastercolumn_def_delete(s(), 4102), 0) << err();
  EXPECT_EQ(DB_rastercolumn_get_info_by_name(s(), nullptr, qualified.c_str(), nullptr, "", &bare),
            0);
  EXPECT_EQ(bare.raster_column_id, 4101);

  // Update and rename through the package; a package refusal comes back as its own code.
  std::strcpy(a.info.description, "images");
  a.info.raster_column_mask = TQ_RASCOL_LOAD_MODE;
  ASSERT_EQ(DB_sp_rastercolumn_def_update(s(), &a.info), 0) << err();
  ASSERT_EQ(DB_sp_rastercolumn_def_rename(s(), 4101, "rcat2"), 0) << err();
  ASSERT_EQ(DB_rastercolumn_get_info_by_id(s(), nullptr, 4101, &bare), 0);
  EXPECT_STREQ(bare.description, "images");
  EXPECT_STREQ(bare.table_name, "RCAT2");
  EXPECT_EQ(bare.raster_column_mask, TQ_RASCOL_LOAD_MODE);
  ASSERT_EQ(DB_sp_rastercolumn_def_rename(s(), 4101, "rcat"), 0) << err();
  EXPECT_EQ(DB_sp_rastercolumn_def_delete(s(), 4199), TQ_ROW_NOT_FOUND);
  EXPECT_EQ(DB_instance_get_xerr(s()).dbms_code, 0);
  EXPECT_STREQ(DB_instance_get_xerr(s()).message,
               "Error executing stored procedure vek.rastercolumns_util.delete_rastercolumn");

  // The listing walks every column by id and ends with -4.
  ASSERT_EQ(DB_sp_rastercolumn_def_insert(s(), &b.info), 0) << err();
  std::string ids;
  TQ_RASCOLINFO row{};
  for (int rc = DB_rastercolumn_first(s(), &row); rc != TQ_FINISHED;
       rc = DB_rastercolumn_next(s(), &row)) {
    ASSERT_TRUE(rc == 0 || rc == TQ_NO_PERMISSIONS) << rc << err();
    if (row.raster_column_id == 4101 || row.raster_column_id == 4102)
      ids += std::to_string(row.raster_column_id) + ":" + std::to_string(row.privileges) + " ";
  }
  EXPECT_EQ(ids, "4101:30 4102:30 ");
  EXPECT_EQ(DB_rastercolumn_next(s(), &row), TQ_FINISHED);
  db_commit(s());
}

TEST_F(RasterColumn, ViewColumnsOfABase) {
  Column base(4111, user_, "RVIEWBASE");
  make_column(base);
  int32_t n = -1;
  int32_t* ids = nullptr;
  ASSERT_EQ(DB_view_rastercolumn_get_ids(s(), 4111, &n, &ids), 0) << err();
  EXPECT_EQ(n, 1);  // a base column is its own base
  std::free(ids);
  Column view(4112, user_, "RVIEWBASE", "RAS_V");
  view.info.base_raster_column_id = 4111;
  ASSERT_EQ(DB_sp_rastercolumn_def_insert(s(), &view.info), 0) << err();
  made_.push_back(4112);
  db_commit(s());
  ASSERT_EQ(DB_view_rastercolumn_get_ids(s(), 4111, &n, &ids), 0) << err();
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ids[0] + ids[1], 4111 + 4112);
  std::free(ids);
  ASSERT_EQ(DB_view_rastercolumn_get_ids(s(), 4119, &n, &ids), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ids, nullptr);

  ASSERT_EQ(DB_rastercolumn_create_views(s(), 4112, "RVIEWBASE", 4111), 0) << err();
  ASSERT_EQ(run("INSERT INTO " + user_ + ".VEK_RAS_4111 (raster_id) VALUES (7)"), 0) << err();
  db_commit(s());
  EXPECT_EQ(count(table("vek_ras_", 4112)), "1");
  EXPECT_EQ(objects(4112), "vek_blk_4112,vek_bnd_4112,vek_ras_4112");  // no auxiliary view
  EXPECT_GT(DB_rastercolumn_create_views(s(), 4112, "RVIEWBASE", 4111), 0);
  ASSERT_EQ(DB_rastercolumn_drop_views(s(), 4112), 0) << err();
  EXPECT_EQ(DB_rastercolumn_drop_views(s(), 4112), 0);
}

TEST_F(RasterColumn, TablesTriggerLoadModeTruncateAndDrop) {
  Column c(4121, user_, "RTAB");
  make_column(c);
  EXPECT_EQ(objects(4121),
            "vek_aux_4121,vek_aux_4121_uk,vek_blk_4121,vek_blk_4121_uk,vek_bnd_4121,"
            "vek_bnd_4121_uk1,vek_bnd_4121_uk2,vek_ras_4121,vek_ras_4121_uk");
  const std::string t = user_ + ".RTAB";
  const std::string ras = user_ + ".VEK_RAS_4121";
  for (int id : {10, 11, 12})
    ASSERT_EQ(run("INSERT INTO " + ras + " (raster_id) VALUES (" + std::to_string(id) + ")"), 0);
  db_commit(s());
  struct Case {
    const char* sql;
    int ora;            // the statement's result: 0, or the Oracle number
    const char* flags;  // raster ids whose raster_flags the trigger set
  } cases[] = {
      {"INSERT INTO %T (id, ras) VALUES (1, 10)", 0, ""},
      {"INSERT INTO %T (id, ras) VALUES (2, 99)", 20015, ""},
      {"INSERT INTO %T (id, ras) VALUES (3, NULL)", 0, ""},
      {"UPDATE %T SET ras = 11 WHERE id = 3", 0, ""},
      {"UPDATE %T SET ras = 12 WHERE id = 1", 20015, ""},
      {"UPDATE %T SET ras = NULL WHERE id = 1", 0, "10"},
      {"DELETE FROM %T WHERE id = 3", 0, "10,11"},
  };
  for (const Case& k : cases) {
    std::string sql = k.sql;
    sql.replace(sql.find("%T"), 2, t);
    SCOPED_TRACE(sql);
    EXPECT_EQ(run(sql), k.ora) << err();
    db_commit(s());
    EXPECT_EQ(one("SELECT coalesce(string_agg(raster_id::text, ',' ORDER BY raster_id), '') FROM " +
                  table("vek_ras_", 4121) + " WHERE raster_flags = raster_id"),
              k.flags);
  }
  EXPECT_EQ(run("INSERT INTO " + t + " (id, ras) VALUES (5, 77)"), 20015);
  EXPECT_NE(err().find("Integrity error on raster layer, invalid raster id 77."),
            std::string::npos)
      << err();
  db_rollback(s());

  // A column holding values cannot be defined again; an empty one can (the trigger remade).
  ASSERT_EQ(run("INSERT INTO " + t + " (id, ras) VALUES (6, 12)"), 0);
  db_commit(s());
  EXPECT_EQ(DB_rastercolumn_alter_user_table(s(), &c.info, nullptr), TQ_INVALID_RASTER_COLUMN);

  // Load mode: no trigger, no block index; back to normal mode brings both back.
  ASSERT_EQ(DB_rastercolumn_set_load_mode(s(), &c.info, nullptr, 1), 0) << err();
  EXPECT_EQ(objects(4121).find("vek_blk_4121_uk"), std::string::npos);
  EXPECT_EQ(run("INSERT INTO " + t + " (id, ras) VALUES (7, 98)"), 0) << err();
  db_rollback(s());
  ASSERT_EQ(DB_rastercolumn_set_load_mode(s(), &c.info, nullptr, 0), 0) << err();
  EXPECT_NE(objects(4121).find("vek_blk_4121_uk"), std::string::npos);
  EXPECT_EQ(run("INSERT INTO " + t + " (id, ras) VALUES (7, 98)"), 20015);
  db_rollback(s());

  // Truncation empties the tables and the column and keeps the trigger.
  ASSERT_EQ(DB_rastercolumn_truncate_tables(s(), &c.info, nullptr), 0) << err();
  EXPECT_EQ(count(table("vek_ras_", 4121)), "0");
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".rtab WHERE ras IS NOT NULL"), "0");
  EXPECT_EQ(run("INSERT INTO " + t + " (id, ras) VALUES (8, 10)"), 20015);
  db_rollback(s());

  // Another session's lock stops the drop before anything goes; a missing block table does
  // not stop it.
  SessionPtr other = open_user_session(Role{schema_, kPassword});
  ASSERT_TRUE(other);
  ASSERT_EQ(db_sda_execute_immediate(other.get(), ("LOCK TABLE " + user_ +
                                                   ".VEK_AUX_4121 IN EXCLUSIVE MODE").c_str(),
                                     0, DB_EXEC_NORMAL),
            0);
  EXPECT_EQ(DB_rastercolumn_drop_tables(s(), 4121), TQ_RASTER_TABLES_LOCKED);
  EXPECT_NE(objects(4121).find("vek_ras_4121"), std::string::npos);
  db_rollback(other.get());
  ASSERT_EQ(run("DROP TABLE " + user_ + ".VEK_BLK_4121"), 0);
  EXPECT_EQ(DB_rastercolumn_drop_tables(s(), 4121), 0) << err();
  EXPECT_EQ(objects(4121), "");
}

TEST_F(RasterColumn, CreationThatFailsLeavesNothingBehind) {
  super("INSERT INTO vek.dbtune VALUES ('RBADAUX', 'AUX_STORAGE', 'NOT A CLAUSE (') "
        "ON CONFLICT DO NOTHING");
  Column c(4131, user_, "RFAIL");
  std::strcpy(c.info.config_keyword, "RBADAUX");
  user_table("RFAIL", "id integer");
  ASSERT_EQ(DB_sp_rastercolumn_def_insert(s(), &c.info), 0) << err();
  made_.push_back(4131);
  db_commit(s());
  EXPECT_EQ(DB_rastercolumn_create_tables(s(), 4131, "RFAIL"), TQ_DBMS_ERROR);
  EXPECT_NE(DB_instance_get_xerr(s()).dbms_code, 0);
  EXPECT_EQ(objects(4131), "");
  // A keyword without rows of its own fails before any statement runs.
  std::strcpy(c.info.config_keyword, "RNOSUCH");
  ASSERT_EQ(DB_sp_rastercolumn_def_update(s(), &c.info), 0) << err();
  db_commit(s());
  EXPECT_EQ(DB_rastercolumn_create_tables(s(), 4131, "RFAIL"), TQ_DBTUNE_KEYWORD_NOT_FOUND);
  EXPECT_EQ(objects(4131), "");
}

TEST_F(RasterColumn, GrantsReachTheRasterTablesAndAnotherUserReadsThroughThem) {
  Column c(4141, user_, "RGRANT");
  make_column(c);
  ASSERT_EQ(run("INSERT INTO " + user_ + ".VEK_RAS_4141 (raster_id) VALUES (1)"), 0);
  db_commit(s());
  const vek::test::Role& other = vek::test::second_role();
  // The stand-in's schemas want USAGE where the other DBMS has none to give.
  super("GRANT USAGE ON SCHEMA " + schema_ + " TO " + other.name);
  SessionPtr o = open_user_session(other, vek::test::host_config(0, 5));
  ASSERT_TRUE(o);
  std::string name = user_ + ".RGRANT";
  TQ_RASCOLINFO info{};
  // SELECT on the user table alone is not enough.
  ASSERT_EQ(run("GRANT SELECT ON " + name + " TO " + other.name), 0) << err();
  EXPECT_EQ(DB_rastercolumn_get_info_by_name(o.get(), nullptr, name.c_str(), nullptr, "", &info),
            TQ_NO_PERMISSIONS);
  EXPECT_EQ(info.raster_column_id, 4141);  // the record is filled all the same
  // UPDATE alone: SELECT and UPDATE on the table, all four rights on the raster tables.
  ASSERT_EQ(DB_rastercolumn_grant_access(s(), &c.info, 4, 0, other.name.c_str()), 0) << err();
  ASSERT_EQ(DB_rastercolumn_get_info_by_name(o.get(), nullptr, name.c_str(), nullptr, "", &info), 0)
      << DB_instance_get_xerr(o.get()).message;
  EXPECT_EQ(info.privileges, 2 | 4);
  const std::string grants =
      "SELECT string_agg(privilege_type, ',' ORDER BY privilege_type) FROM "
      "information_schema.role_table_grants WHERE grantee = '" + other.name +
      "' AND table_schema = '" + schema_ + "' AND table_name = ";
  EXPECT_EQ(one(grants + "'rgrant'"), "SELECT,UPDATE");
  EXPECT_EQ(one(grants + "'vek_blk_4141'"), "DELETE,INSERT,SELECT,UPDATE");
  // The other user's rows go through the trigger too.
  EXPECT_EQ(db_sda_execute_immediate(o.get(), ("UPDATE " + name + " SET ras = 5").c_str(), 0,
                                     DB_EXEC_NORMAL),
            0);  // no rows yet
  ASSERT_EQ(run("INSERT INTO " + name + " (id) VALUES (1)"), 0);
  db_commit(s());
  EXPECT_EQ(db_sda_execute_immediate(o.get(), ("UPDATE " + name + " SET ras = 5").c_str(), 0,
                                     DB_EXEC_NORMAL),
            20015);
  db_rollback(o.get());
  EXPECT_EQ(db_sda_execute_immediate(o.get(), ("UPDATE " + name + " SET ras = 1").c_str(), 0,
                                     DB_EXEC_NORMAL),
            0)
      << DB_instance_get_xerr(o.get()).message;
  db_commit(o.get());
  // DELETE alone is DELETE everywhere; revoking UPDATE takes INSERT and DELETE from the
  // raster tables as well.
  ASSERT_EQ(DB_rastercolumn_revoke_access(s(), &c.info, 4, other.name.c_str()), 0) << err();
  EXPECT_EQ(one(grants + "'vek_blk_4141'"), "SELECT");
  ASSERT_EQ(DB_rastercolumn_grant_access(s(), &c.info, 16, 0, other.name.c_str()), 0) << err();
  EXPECT_EQ(one(grants + "'rgrant'"), "DELETE,SELECT");
  EXPECT_EQ(one(grants + "'vek_aux_4141'"), "DELETE,SELECT");
  EXPECT_EQ(DB_rastercolumn_grant_access(s(), &c.info, 2, 0, "x; drop table y"),
            TQ_INVALID_ARGUMENT);
}

}  // namespace

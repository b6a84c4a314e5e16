// A new layer's record checked and completed, the load-only and normal I/O modes (the loaded
// data checked by the constraints, the grid index rebuilt), column statistics with their
// histograms, the nulling of a spatial column, the LAYERS migration and view layer ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_catalog.h"
#include "vek/db_layer_verify.h"
#include "vek/db_table_stats.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::SessionPtr;
using vek::test::open_owner_session;
using namespace vek::test::layers;

class LayerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    gis_ = Instance::get().gis();
    schema_ = Instance::get().gis_lower();
    session_ = open_owner_session(vek::test::host_config(0, 5));
    ASSERT_TRUE(session_);
  }
  void TearDown() override {
    for (int32_t id : made_) DB_layer_drop_tables(s(), id);
  }
  DB_SESSION* s() { return session_.get(); }
  std::string err() {
    const TQ_ERROR e = DB_instance_get_xerr(s());
    return std::string(e.message) + " / " + e.message2;
  }
  // A table of the administrator's own, through the call interface.
  void vek_table(const std::string& name, const std::string& columns) {
    vek::test::exec(s(), "CREATE TABLE " + name + " (" + columns + ")", DB_EXEC_DDL);
  }
  std::string gis_;
  std::string schema_;
  SessionPtr session_;
  std::vector<int32_t> made_;
};

TEST_F(LayerCheck, VerifyTableRules) {
  vek_table("VT", "id integer, shape integer, fixed integer NOT NULL, label varchar2(10)");
  super("INSERT INTO vek.dbtune VALUES ('LOBKW', 'GEOMETRY_STORAGE', 'VEKLOB'), ('LOWKW', "
        "'GEOMETRY_STORAGE', 'vekbinary') ON CONFLICT DO NOTHING");
  const struct {
    const char* table;
    const char* column;
    int32_t flags;
    const char* keyword;
    int rc;
    int32_t flags_after;
  } cases[] = {
      {"VT", "SHAPE", 0, "", 0, 0},
      {"vek.vt", "shape", 0, "LOBKW", 0, 0x10000000},
      {"VT", "SHAPE", 0, "LOWKW", 0, 0},  // lower case names no kind
      {"VT", "SHAPE", 0x1000000, "LOBKW", 0, 0x1000000},
      {"VT", "SHAPE", 0, "NOSUCHKW", TQ_DBTUNE_KEYWORD_EMPTY, 0},
      {"GIS_OTHER.VT", "SHAPE", 0, "", TQ_NOT_TABLE_OWNER, 0},
      {"VT", "MY-SHAPE", 0, "", TQ_INVALID_SPATIAL_COLUMN, 0},
      {"VT", "#S", 0, "", TQ_INVALID_SPATIAL_COLUMN, 0},
      {"VT", "vt", 0, "", TQ_INVALID_SPATIAL_COLUMN, 0},
      {"VT", "SH'APE", 0, "", TQ_INVALID_SPATIAL_COLUMN, 0},
      {"VT", "LABEL", 0x1000000, "", TQ_INVALID_COLUMN_TYPE, 0x1000000},
      {"VT", "FIXED", 0x1000000, "", TQ_COLUMN_NOT_NULLABLE, 0x1000000},
      {"VT", "NEWCOL", 0x1000000, "", 0, 0x1000000},
      {"VT", "NEWCOL", 0x1000000 | 0x20000000, "", TQ_COLUMN_NOEXIST, 0x1000000 | 0x20000000},
      // A lone SDO_GEOMETRY feature-table bit becomes the SDO_GEOMETRY column bit.
      {"VT", "LABEL", 0x4000000, "", 0, 0x8000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.column + " " + c.keyword);
    Layer layer(71, c.flags, "VEK", c.table);
    std::strcpy(layer.info.spatial_column, c.column);
    std::strcpy(layer.info.config_keyword, c.keyword);
    EXPECT_EQ(DB_layer_verify_table(s(), &layer.info), c.rc) << err();
    if (c.rc != 0) continue;
    EXPECT_EQ(layer.info.layer_flags, c.flags_after);
    EXPECT_STREQ(layer.info.table_name, "VT");
  }
}

TEST(LayerVerify, SpatialIndexParameters) {
  Instance::get();
  SessionPtr s = open_owner_session(vek::test::host_config(0, 5));
  const struct {
    int32_t flags;
    double g1, g2, g3;
    int rc;
    int32_t flags_after;
    double g1_after;
  } cases[] = {
      {0, 10, 0, 0, 0, 0x1000000, 10},
      {0x10000000, 10, 40, 0, 0, 0x10000000, 10},
      {0x1000000, -3, 0, 0, TQ_SPATIAL_INDEX_NOT_BUILT, 0x1000000 | 0x40000000, -1.0},
      {0x1000000, 0, 0, 0, TQ_SPATIAL_INDEX_NOT_BUILT, 0x1000000 | 0x40000000, -1.0},
      {0x1000000, -1, 0, 0, 0, 0x1000000 | 0x40000000, -1.0},
      {0x1000000 | 0x100000, 10, 0, 0, 0, 0x1000000 | 0x100000 | 0x40000000, 10},
      {0x1000000, 0.1, 0, 0, TQ_INVALID_GRID_SIZE, 0x1000000, 0.1},  // 100 system units
      {0x1000000, 10, 20, 0, TQ_INVALID_GRID_SIZE, 0x1000000, 10},   // not three times
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.g1));
    Layer layer(72, c.flags, "VEK", "VT", c.g1, c.g2, c.g3);
    EXPECT_EQ(DB_layer_verify(s.get(), &layer.info), c.rc);
    EXPECT_EQ(layer.info.layer_flags, c.flags_after);
    EXPECT_EQ(layer.info.grid_sizes[0], c.g1_after);
  }
  // An SDO_GEOMETRY column layer asks for an R-tree instead of a grid.
  Layer sdo(73, 0x8000000, "VEK", "VT", 10, 0, 0);
  EXPECT_EQ(DB_layer_verify_spatial_index_parameters(&sdo.info), 0);
  EXPECT_EQ(sdo.info.grid_sizes[0], -2.0);
  sdo.info.grid_sizes[0] = -7;
  EXPECT_EQ(DB_layer_verify_spatial_index_parameters(&sdo.info), TQ_INVALID_INDEX_TYPE);
}

// ---- I/O modes --------------------------------------------------------------------------------

// The layers of the second user, whose tables the administrator may alter.
class IoMode : public LayerCheck {
 protected:
  void SetUp() override {
    LayerCheck::SetUp();
    gis_ = TableOwner::get().upper;
    schema_ = TableOwner::get().lower;
  }
  void TearDown() override {
    for (int32_t id : made_) DB_layer_drop_user_trigger(s(), id);
    LayerCheck::TearDown();
  }
  // A VEKBINARY layer on ROADS with F<n> holding fids 1..count and one business row per fid.
  void make(Layer& layer, int count) {
    TableOwner::get().table("roads", "id integer, shape integer");
    enable_layer(s(), layer, made_);
    const std::string f = schema_ + ".f" + std::to_string(layer.info.layer_id);
    super("INSERT INTO " + f + " (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, area, len) "
          "SELECT g, 1, 8, g * 13 % 500, g * 29 % 500, g * 13 % 500 + 3, g * 29 % 500 + 3, 0, 0 "
          "FROM generate_series(1, " + std::to_string(count) + ") g");
    super("INSERT INTO " + schema_ + ".roads SELECT g, g FROM generate_series(1, " +
          std::to_string(count) + ") g");
    reg_ = TQ_REGINFO{};
    reg_.registration_id = 1;
    std::strcpy(reg_.owner, gis_.c_str());
    std::strcpy(reg_.table_name, "ROADS");
    reg_.object_flags = 4;
  }
  std::string indexes(int32_t id) {
    const std::string n = std::to_string(id);
    return relations(schema_, "a" + n + "_") + "|" + relations(schema_, "f" + n + "_") + "|" +
           relations(schema_, "s" + n + "_");
  }
  std::string trigger(int32_t id) {
    return one("SELECT tgenabled FROM pg_trigger WHERE tgname = 'spcol_del_cascade_" +
               std::to_string(id) + "'");
  }
  TQ_REGINFO reg_{};
};

TEST_F(IoMode, LoadOnlyAndBackRebuildsTheGridIndex) {
  Layer layer(81, 0x1000000, gis_, "ROADS", 10.0);
  make(layer, 300);
  const std::string all = indexes(81);
  EXPECT_EQ(all, "a81_ix1|f81_area_ix2,f81_len_ix3,f81_uk1|s81_ix1,s81_ix2") << all;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg_), 0) << err();
    EXPECT_EQ(indexes(81), "||");
    EXPECT_EQ(trigger(81), "D");
  }
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg_), 0) << err();
  EXPECT_EQ(indexes(81), all);
  EXPECT_EQ(trigger(81), "O");
  EXPECT_EQ(one("SELECT count(DISTINCT sp_fid) FROM " + schema_ + ".s81"), "300");
  // Both keys were checked, then left disabled.
  EXPECT_EQ(one("SELECT count(*) FROM pg_constraint WHERE conname IN ('f81_pk', 'a81_fk1')"),
            "0");
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".vek_exceptions"), "0");
  // Normal again: the keys are added (or enabled) once more and the exceptions table emptied.
  super("INSERT INTO " + schema_ + ".vek_exceptions (\"constraint\") VALUES ('old')");
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg_), 0) << err();
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".vek_exceptions"), "0");
}

TEST_F(IoMode, NormalModeReportsTheRowsThatBreakAConstraint) {
  const struct {
    int32_t id;
    const char* broken;   // what the load left behind
    const char* name;     // in the error text
    const char* kept_pk;  // F<n>_PK left behind
    bool listed;          // the offending row in VEK_EXCEPTIONS
  } cases[] = {
      // The database stand-in does not list foreign-key rows yet (it cannot find the parent
      // key's columns there).
      {86, "INSERT INTO %B VALUES (999, 999)", "A86_FK1", "1", false},
      {82, "INSERT INTO %F (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, area, len) VALUES "
           "(7, 1, 8, 0, 0, 1, 1, 0, 0)",
       "F82_PK", "0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer(c.id, 0x1000000, gis_, "ROADS", 10.0);
    make(layer, 20);
    ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg_), 0) << err();
    std::string sql = c.broken;
    const std::string f = schema_ + ".f" + std::to_string(c.id);
    if (auto at = sql.find("%F"); at != std::string::npos) sql.replace(at, 2, f);
    if (auto at = sql.find("%B"); at != std::string::npos) sql.replace(at, 2, schema_ + ".roads");
    super(sql);
    EXPECT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg_), TQ_DBMS_ERROR);
    EXPECT_NE(std::string(DB_instance_get_xerr(s()).message).find(c.name), std::string::npos)
        << err();
    if (c.listed) {
      EXPECT_NE(one("SELECT count(*) FROM " + schema_ + ".vek_exceptions"), "0") << err();
    }
    EXPECT_EQ(one("SELECT count(*) FROM pg_constraint WHERE conname = 'f" +
                  std::to_string(c.id) + "_pk'"),
              c.kept_pk);
    DB_layer_drop_user_trigger(s(), c.id);
  }
}

TEST_F(IoMode, GridSizeMinusOneAndMultiversionedTables) {
  Layer layer(83, 0x1000000, gis_, "ROADS", -1.0);
  make(layer, 10);
  TableOwner::get().table("a1", "id integer, shape integer");
  reg_.object_flags = 4 | 8;
  ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg_), 0) << err();
  EXPECT_EQ(trigger(83), "O");  // multiversioned: the trigger stays
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg_), 0) << err();
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".s83"), "0");
  EXPECT_EQ(relations(schema_, "s83_"), "");
  EXPECT_EQ(relations(schema_, "f83_"), "f83_area_ix2,f83_len_ix3,f83_uk1");
  // A layer both NORMALIZED and SDO_GEOMETRY column is refused.
  Layer odd(84, 0x8000000 | 0x800000, gis_, "ROADS");
  EXPECT_EQ(DB_layer_set_load_only_mode(s(), &odd.info, &reg_), TQ_IOMODE_SWITCH_REFUSED);
  EXPECT_EQ(DB_instance_get_xerr(s()).dbms_code, TQ_IOMODE_SWITCH_REFUSED);
  EXPECT_EQ(DB_layer_set_normal_io_mode(s(), &odd.info, &reg_), TQ_IOMODE_SWITCH_REFUSED);
}

TEST_F(IoMode, AFailedExceptionsTableStepGivesADbmsError) {
  Layer layer(85, 0x1000000, gis_, "ROADS", 10.0);
  make(layer, 5);
  // The name is taken by an object that cannot be emptied.
  super("CREATE SEQUENCE " + schema_ + ".vek_exceptions");
  const int rc = DB_layer_set_normal_io_mode(s(), &layer.info, &reg_);
  super("DROP SEQUENCE " + schema_ + ".vek_exceptions");
  EXPECT_EQ(rc, TQ_DBMS_ERROR);
  EXPECT_GT(DB_instance_get_xerr(s()).dbms_code, 0) << err();
}

}  // namespace

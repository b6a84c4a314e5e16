// A new layer's record checked and completed, the load-only and normal I/O modes (the loaded
// data checked by the constraints, the grid index rebuilt), column statistics with their
// histograms, the nulling of a spatial column, the LAYERS migration and view layer ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_catalog.h"
#include "vek/db_layer_tables.h"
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
VEK_DATABASE_SUITE(LayerCheck);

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

// NORMALIZED layers: the grid sizes go; tables made elsewhere mark the layer external, and a
// layer still on the default coordinate reference takes it and its envelope from their rows.
TEST_F(LayerCheck, NormalizedTablesFoundBesideTheBusinessTable) {
  vek_table("NV", "id integer, shape integer");
  for (const char* t : {"nv_sdolayer", "nv_sdodim", "nv_sdogeom", "nv_sdoindex"})
    super(std::string("DROP TABLE IF EXISTS vek.") + t);
  const struct {
    bool tables;
    bool default_reference;
    int32_t flags_after;
    double minx_after;  // envelope
  } cases[] = {
      {false, true, 0x800000, 0.0},
      {true, false, 0x800000 | 0x8000000, 0.0},
      {true, true, 0x800000 | 0x8000000, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tables) + " " + std::to_string(c.default_reference));
    if (c.tables && relations("vek", "nv_sdo") == "") {
      vek_table("NV_SDOLAYER", "sdo_ordcnt integer, sdo_level integer");
      vek_table("NV_SDODIM", "sdo_dimnum integer, sdo_lb float, sdo_ub float, sdo_tolerance float");
      vek_table("NV_SDOGEOM", "sdo_gid integer, sdo_eseq integer, sdo_etype integer, sdo_seq "
                "integer, sdo_x1 float, sdo_y1 float");
      vek_table("NV_SDOINDEX", "sdo_gid integer, sdo_code raw(10)");
      super("INSERT INTO vek.nv_sdolayer VALUES (2, 4)");
      super("INSERT INTO vek.nv_sdogeom VALUES (1, 0, 1, 0, 10, 20), (2, 0, 1, 0, 110, 220)");
    }
    Layer layer(74, 0x800000, "VEK", "nv", 10.0, 0, 0);
    std::strcpy(layer.info.spatial_column, "SHAPE");
    if (c.default_reference) SgCoordRefSetXY(layer.info.coordref, 0.0, 0.0, 1.0);
    ASSERT_EQ(DB_layer_verify_table(s(), &layer.info), 0) << err();
    EXPECT_EQ(layer.info.layer_flags, c.flags_after);
    EXPECT_EQ(layer.info.grid_sizes[0], 0.0);
    EXPECT_EQ(layer.info.envelope.minx, c.minx_after);
    if (c.flags_after == 0x800000) continue;
    double x = 0, y = 0, units = 0;
    SgCoordRefGetXY(layer.info.coordref, &x, &y, &units);
    if (c.default_reference) {
      EXPECT_EQ(layer.info.envelope.maxy, 220.0);
      EXPECT_LE(x, 10.0);
      EXPECT_GT(units, 1.0);
    } else {
      EXPECT_EQ(x, -1000.0);
      EXPECT_EQ(units, 1000.0);
    }
  }
  db_commit(s());
  for (const char* t : {"nv_sdolayer", "nv_sdodim", "nv_sdogeom", "nv_sdoindex"})
    super(std::string("DROP TABLE IF EXISTS vek.") + t);
}

VEK_DATABASE_SUITE(LayerVerify);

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

// ---- SDO_GEOMETRY column layers ---------------------------------------------------------------

class SdoColumnLayer : public LayerCheck {
 protected:
  void SetUp() override {
    LayerCheck::SetUp();
    vek_table("SDOLV", "id integer, shape MDSYS.SDO_GEOMETRY");
  }
  void TearDown() override {
    vek::test::exec(s(), "DELETE FROM USER_SDO_GEOM_METADATA WHERE table_name = 'SDOLV'",
                    DB_EXEC_COMMIT);
    LayerCheck::TearDown();
  }
  // The column's metadata row: X 0..1000, Y 0..500 with the tolerances given.
  void metadata(double tolerance_x, double tolerance_y) {
    DB_SDO_GEOM_METADATA md = shape_metadata("VEK", "SDOLV", {"X", 0.0, 1000.0, tolerance_x},
                                             {"Y", 0.0, 500.0, tolerance_y});
    ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(s(), &md, 0), 0) << err();
    db_commit(s());
  }
  std::string index_count(int32_t id) {
    return one("SELECT count(*) FROM vek_oci8.all_indexes WHERE index_name = 'A" +
               std::to_string(id) + "_IX1'");
  }
  std::string metadata_rows() {
    int32_t count = -1;
    EXPECT_EQ(vek::db::select_int(s(), "SELECT count(*) FROM USER_SDO_GEOM_METADATA WHERE "
                                        "table_name = 'SDOLV'", &count), 0);
    return std::to_string(count);
  }
};
VEK_DATABASE_SUITE(SdoColumnLayer);

// The coordinate reference follows the metadata row's dimensions: units from the larger
// range at factor 6 (or lower for a coarse tolerance), rounded down to a multiple of 10.
TEST_F(SdoColumnLayer, VerifyTakesTheReferenceFromTheMetadataRow) {
  const struct {
    bool row;
    double tolerance_x, tolerance_y;
    int32_t flags;
    double units;  // 1000 when the layer keeps its own
  } cases[] = {
      {false, 0, 0, 0x8000000, 1000.0},
      {true, 0.0005, 0.5, 0x8000000 | 0x20, 1000.0},
      {true, 0.0005, 0.5, 0x8000000, 357910.0},    // 2147483647 / 6000, down to ...10
      {true, 0.0, 0.0, 0x8000000, 357910.0},       // no tolerance: 0.0005
      {true, 0.00001, 0.005, 0x8000000, 357910.0}, // the finer tolerance still covers a unit
      {true, 0.0000025, 0.5, 0x8000000, 429490.0},  // factor 5: 2147483647 / 5000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tolerance_x) + " " + std::to_string(c.flags));
    vek::test::exec(s(), "DELETE FROM USER_SDO_GEOM_METADATA WHERE table_name = 'SDOLV'",
                    DB_EXEC_COMMIT);
    if (c.row) metadata(c.tolerance_x, c.tolerance_y);
    Layer layer(75, c.flags, "VEK", "sdolv", -2.0);
    std::strcpy(layer.info.spatial_column, "shape");
    ASSERT_EQ(DB_layer_verify(s(), &layer.info), 0) << err();
    EXPECT_STREQ(layer.info.table_name, "SDOLV");
    EXPECT_STREQ(layer.info.spatial_column, "SHAPE");
    double x = 0, y = 0, units = 0;
    SgCoordRefGetXY(layer.info.coordref, &x, &y, &units);
    EXPECT_EQ(units, c.units);
    if (c.units == 1000.0) continue;
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(layer.info.envelope.maxx, 1000.0);
    EXPECT_EQ(layer.info.envelope.maxy, 500.0);
  }
}

TEST_F(SdoColumnLayer, IoModesDropAndRebuildTheSpatialIndex) {
  Layer layer(76, 0x8000000, "VEK", "SDOLV", 10.0);  // a grid request: an R-tree here
  layer.info.envelope = {0.0, 0.0, 800.0, 400.0};
  TQ_REGINFO reg{};
  reg.registration_id = 1;
  std::strcpy(reg.owner, "VEK");
  std::strcpy(reg.table_name, "SDOLV");
  reg.object_flags = 4;
  ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg), 0) << err();
  // Normal mode makes the missing metadata row from the layer's envelope, then the index.
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg), 0) << err();
  EXPECT_EQ(metadata_rows(), "1");
  DB_SDO_GEOM_METADATA md{};
  ASSERT_EQ(db_sqltype_select_sdo_geom_metadata(s(), "VEK", "SDOLV", "SHAPE", 0, &md), 0) << err();
  EXPECT_EQ(md.dims[0].upper, 800.0);
  EXPECT_EQ(md.dims[1].upper, 400.0);
  EXPECT_EQ(index_count(76), "1");
  ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg), 0) << err();
  EXPECT_EQ(index_count(76), "0");
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg), 0) << err();
  EXPECT_EQ(index_count(76), "1");
  EXPECT_EQ(metadata_rows(), "1");  // the row there is kept
  // No index asked for: normal mode leaves the column without one.
  layer.info.grid_sizes[0] = -1.0;
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg), 0) << err();
  EXPECT_EQ(index_count(76), "0");
  // Parameters the index cannot take are refused before anything is dropped.
  layer.info.grid_sizes[0] = 1.0;
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg), 0) << err();
  layer.info.grid_sizes[0] = -3.0;
  layer.info.grid_sizes[1] = -1.0;
  EXPECT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg), TQ_INVALID_INDEX_PARAM);
  EXPECT_EQ(index_count(76), "1");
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
VEK_DATABASE_SUITE(IoMode);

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
  // A switch that fails half way makes again every index it dropped, and reports the failure.
  const char* faults[] = {"1652@1:S81_ix2 on", "1652@1:F81_LEN_IX3 ON", "1652@1:A81_IX1 on"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg_), 0) << err();
    {
      vek::test::ScopedEnv inject("VEKDB_OCI8_FAULTS", fault);
      testing::internal::CaptureStderr();
      EXPECT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg_), TQ_DBMS_ERROR);
      testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(DB_instance_get_xerr(s()).dbms_code, 1652) << err();
    EXPECT_EQ(indexes(81), all);
  }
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

// ---- NORMALIZED layers ------------------------------------------------------------------------

// A NORMALIZED layer on PARCELS of the second user: the four tables made with bounds from a
// keyword, the business table spatially enabled, one point geometry per fid 1..count.
class NormalizedIoMode : public IoMode {
 protected:
  void SetUp() override {
    Instance::get();
    // Before the session opens: it reads the keywords once.
    super("DELETE FROM vek.dbtune WHERE keyword = 'IONORM'");
    super("INSERT INTO vek.dbtune VALUES ('IONORM', 'SDO_LB_1', '0'), ('IONORM', 'SDO_UB_1', "
          "'1000'), ('IONORM', 'SDO_LB_2', '0'), ('IONORM', 'SDO_UB_2', '1000'), "
          "('IONORM', 'SDO_TOLERANCE_1', '0.0005')");
    IoMode::SetUp();
  }
  void TearDown() override {
    db_commit(s());
    for (const char* t : {"parcels", "pview", "half"})
      for (const char* suffix : {"_sdogeom", "_sdolayer", "_sdoindex", "_sdodim"})
        super("DROP TABLE IF EXISTS " + schema_ + "." + t + suffix + " CASCADE");
    made_.clear();
    IoMode::TearDown();
  }
  void make_normalized(Layer& layer, int count) {
    TableOwner::get().table("parcels", "id integer, shape integer");
    layer.register_row();
    ASSERT_EQ(DB_layer_create_tables(s(), layer.info.layer_id, "PARCELS", 0, 0, 0, "IONORM"), 0)
        << err();
    ASSERT_EQ(DB_layer_alter_user_table(s(), &layer.info, nullptr), 0) << err();
    made_.push_back(layer.info.layer_id);
    add_geometry(1, count);
    reg_ = TQ_REGINFO{};
    reg_.registration_id = 1;
    std::strcpy(reg_.owner, gis_.c_str());
    std::strcpy(reg_.table_name, "PARCELS");
    reg_.object_flags = 4;
  }
  void add_geometry(int first, int last) {
    const std::string range =
        "generate_series(" + std::to_string(first) + ", " + std::to_string(last) + ") g";
    super("INSERT INTO " + schema_ + ".parcels_sdogeom (sdo_gid, sdo_eseq, sdo_etype, sdo_seq, "
          "sdo_x1, sdo_y1) SELECT g, 0, 1, 0, g * 7 % 1000, g * 11 % 1000 FROM " + range);
    super("INSERT INTO " + schema_ + ".parcels SELECT g, g FROM " + range);
  }
  std::string views(const std::string& prefix) {
    return one("SELECT coalesce(string_agg(viewname, ',' ORDER BY viewname), '') FROM pg_views "
               "WHERE schemaname = '" + schema_ + "' AND viewname LIKE '" + prefix + "%'");
  }
};
VEK_DATABASE_SUITE(NormalizedIoMode);

TEST_F(NormalizedIoMode, LoadOnlyAndBackRebuildsTheTileIndex) {
  Layer layer(91, 0x800000, gis_, "PARCELS", 0.0);
  std::strcpy(layer.info.config_keyword, "IONORM");
  make_normalized(layer, 40);
  const std::string all = relations(schema_, "parcels_") + "|" + relations(schema_, "a91_");
  EXPECT_EQ(all,
            "parcels_codex_,parcels_geom_,parcels_gidx_,parcels_sdodim,parcels_sdogeom,"
            "parcels_sdoindex,parcels_sdolayer|a91_ix1");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg_), 0) << err();
    EXPECT_EQ(relations(schema_, "parcels_") + "|" + relations(schema_, "a91_"),
              "parcels_sdodim,parcels_sdogeom,parcels_sdoindex,parcels_sdolayer|");
    EXPECT_EQ(trigger(91), "D");
  }
  // Rows loaded meanwhile have no tiles until the layer is back in normal mode.
  add_geometry(41, 60);
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg_), 0) << err();
  EXPECT_EQ(relations(schema_, "parcels_") + "|" + relations(schema_, "a91_"), all);
  EXPECT_EQ(trigger(91), "O");
  EXPECT_EQ(one("SELECT count(DISTINCT sdo_gid) FROM " + schema_ + ".parcels_sdoindex"), "60");
  // Multiversioned: the trigger is left alone and the adds table loses and gets its index.
  TableOwner::get().table("a1", "id integer, shape integer");
  reg_.object_flags = 4 | 8;
  ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg_), 0) << err();
  EXPECT_EQ(trigger(91), "O");
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg_), 0) << err();
  EXPECT_EQ(relations(schema_, "parcels_") + "|" + relations(schema_, "a91_"), all + ",a91_ix1_a");
}

TEST_F(NormalizedIoMode, AFailedSwitchKeepsTheTilesAndMakesTheIndexesAgain) {
  Layer layer(92, 0x800000, gis_, "PARCELS", 0.0);
  make_normalized(layer, 10);
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg_), 0) << err();
  const auto indexes = [&] {
    return relations(schema_, "parcels_") + "|" + relations(schema_, "a92_");
  };
  const std::string all = indexes();
  // A failed index statement half way.
  const char* faults[] = {"1652@1:PARCELS_CODEX_ ON", "1652@1:A92_IX1 on"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg_), 0) << err();
    {
      vek::test::ScopedEnv inject("VEKDB_OCI8_FAULTS", fault);
      testing::internal::CaptureStderr();
      EXPECT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg_), TQ_DBMS_ERROR);
      testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(DB_instance_get_xerr(s()).dbms_code, 1652) << err();
    EXPECT_EQ(indexes(), all);
  }
  // A tile index that cannot be rebuilt keeps its tiles.
  ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg_), 0) << err();
  super("INSERT INTO " + schema_ + ".parcels_sdodim VALUES (3, 0, 1, 0.5, 'Z')");
  EXPECT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg_), TQ_SDO_DIMENSION_ROWS);
  EXPECT_EQ(one("SELECT count(DISTINCT sdo_gid) FROM " + schema_ + ".parcels_sdoindex"), "10");
  EXPECT_EQ(indexes(), all);
}

TEST_F(NormalizedIoMode, ViewLayersOverTheFourTables) {
  Layer layer(93, 0x800000, gis_, "PARCELS", 0.0);
  make_normalized(layer, 5);
  TableOwner::get().table("pview", "id integer, shape integer");
  ASSERT_EQ(DB_layer_create_views(s(), 94, "PVIEW", 0x800000, 93, 0, gis_.c_str(), "PARCELS"), 0)
      << err();
  EXPECT_EQ(views("pview_"), "pview_sdodim,pview_sdogeom,pview_sdoindex,pview_sdolayer");
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".pview_sdogeom"), "5");
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".pview_sdodim"), "2");
  // The views go with the view layer.
  Layer view(94, 0x800000, gis_, "PVIEW", 0.0);
  view.register_row();
  ASSERT_EQ(DB_layer_drop_views(s(), 94, "PVIEW", 0x800000), 0) << err();
  EXPECT_EQ(views("pview_"), "");
  super("DELETE FROM vek.layers WHERE layer_id = 94");
  // A base with two of its four tables: the views made before the failure are dropped again.
  TableOwner::get().table("half_sdogeom", "sdo_gid integer");
  TableOwner::get().table("half_sdolayer", "sdo_ordcnt integer");
  EXPECT_EQ(DB_layer_create_views(s(), 94, "PVIEW", 0x800000, 95, 0, gis_.c_str(), "HALF"),
            TQ_DBMS_ERROR);
  EXPECT_EQ(views("pview_"), "");
  // Names that cannot go into DDL.
  EXPECT_EQ(DB_layer_create_views(s(), 94, "PVIEW", 0x800000, 95, 0, gis_.c_str(),
                                  "HALF_SDOGEOM; DROP TABLE X"),
            TQ_TABLE_NOEXIST);
}

}  // namespace

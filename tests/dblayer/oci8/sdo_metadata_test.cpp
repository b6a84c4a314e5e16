// Oracle Spatial geometry metadata and the Oracle Spatial index of SDO_GEOMETRY column layers:
// rows where each server release keeps them, the record a layer builds, the PARAMETERS text of
// the index, and the index statements with their failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/registry/registry_table_copy.h"
#include "dblayer/oci8/sdo/sdo_index.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "outside/vekgeom/vekgeom.h"
#include "tests/support/db_host.h"
#include "vek/db_layer_tables.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::exec;
using vek::test::HostCalls;
using vek::test::one;

DBTUNE_LAYER_CONFIG unset_config() {
  DBTUNE_LAYER_CONFIG c{};
  S_init_layer_config(&c);
  return c;
}

TQ_LAYERINFO layer_of(int32_t id, const char* table, const char* column, int32_t flags) {
  TQ_LAYERINFO l{};
  l.layer_id = id;
  l.layer_flags = flags;
  std::snprintf(l.owner, sizeof l.owner, "VEK");
  std::snprintf(l.table_name, sizeof l.table_name, "%s", table);
  std::snprintf(l.spatial_column, sizeof l.spatial_column, "%s", column);
  return l;
}

DB_SDO_GEOM_METADATA record_of(const char* table, int32_t dims, int32_t srid) {
  DB_SDO_GEOM_METADATA md{};
  std::snprintf(md.owner, sizeof md.owner, "VEK");
  std::snprintf(md.table_name, sizeof md.table_name, "%s", table);
  std::snprintf(md.column_name, sizeof md.column_name, "SHAPE");
  const char* names[4] = {"X", "Y", "Z", "M"};
  for (int32_t k = 0; k < dims; ++k) {
    std::snprintf(md.dims[k].name, sizeof md.dims[k].name, "%s", names[k]);
    md.dims[k].lower = -10.0 * (k + 1);
    md.dims[k].upper = 100.5 * (k + 1);
    md.dims[k].tolerance = k < 2 ? 0.0005 : 0.00005;
  }
  md.dim_count = dims;
  md.srid = srid;
  return md;
}

class SdoMetadata : public vek::test::SessionTest {
 protected:
  void TearDown() override {
    exec(s(), "DROP TABLE SDO_GEOM_METADATA", DB_EXEC_DDL);
    exec(s(), "DELETE FROM USER_SDO_GEOM_METADATA WHERE table_name LIKE 'SDOMD%'", DB_EXEC_COMMIT);
    SessionTest::TearDown();
  }
};
VEK_DATABASE_SUITE(SdoMetadata);

// Each release index writes where it reads: the product's own table below 7, the view from 7,
// the srid from 8 (NULL for none); three and four dimensions read back in order.
TEST_F(SdoMetadata, RowsGoWhereTheReleaseKeepsThem) {
  ASSERT_EQ(db_sdo_geom_metadata_table_create(s()), 0) << DB_instance_get_xerr(s()).message;
  EXPECT_EQ(db_sdo_geom_metadata_table_create(s()), 0);  // it exists: no failure
  struct Case {
    int32_t release;
    const char* table;
    int32_t dims;
    int32_t srid;
    int32_t srid_read;
    const char* where;  // the table the superuser finds the row in
  };
  const Case cases[] = {
      {6, "SDOMD6", 2, 8307, 0, "vek.sdo_geom_metadata"},
      {7, "SDOMD7", 3, 8307, 0, "mdsys.sdo_geom_metadata_table"},
      {8, "SDOMD8", 4, 8307, 8307, "mdsys.sdo_geom_metadata_table"},
      {8, "SDOMD8N", 2, 0, 0, "mdsys.sdo_geom_metadata_table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const DB_SDO_GEOM_METADATA md = record_of(c.table, c.dims, c.srid);
    ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(s(), &md, c.release), 0)
        << DB_instance_get_xerr(s()).message;
    ASSERT_EQ(exec(s(), "COMMIT"), 0);
    const std::string table_column = std::string(c.where).find("mdsys") != std::string::npos
                                         ? "sdo_table_name"
                                         : "table_name";
    EXPECT_EQ(one("SELECT count(*) FROM " + std::string(c.where) + " WHERE " + table_column +
                  " = '" + c.table + "'"),
              "1");
    DB_SDO_GEOM_METADATA back{};
    ASSERT_EQ(db_sqltype_select_sdo_geom_metadata(s(), "vek", c.table, "SHAPE", c.release, &back),
              0)
        << DB_instance_get_xerr(s()).message;
    EXPECT_STREQ(back.table_name, c.table);
    EXPECT_STREQ(back.owner, "vek");
    EXPECT_EQ(back.srid, c.srid_read);
    ASSERT_EQ(back.dim_count, c.dims);
    for (int32_t k = 0; k < c.dims; ++k) {
      EXPECT_STREQ(back.dims[k].name, md.dims[k].name);
      EXPECT_DOUBLE_EQ(back.dims[k].lower, md.dims[k].lower);
      EXPECT_DOUBLE_EQ(back.dims[k].upper, md.dims[k].upper);
      EXPECT_DOUBLE_EQ(back.dims[k].tolerance, md.dims[k].tolerance);
    }
    // replaced under the same name, then deleted: the next read finds no row
    EXPECT_EQ(db_sdo_geom_metadata_replace(s(), &md, c.release), 0);
    EXPECT_EQ(db_sqltype_delete_sdo_geom_metadata(s(), "VEK", c.table, "SHAPE", c.release), 0);
    EXPECT_EQ(db_sqltype_select_sdo_geom_metadata(s(), "VEK", c.table, "SHAPE", c.release, &back),
              TQ_SDO_METADATA_NOT_FOUND);
  }
  // another owner's row is read through ALL_SDO_GEOM_METADATA with the owner bound
  const DB_SDO_GEOM_METADATA md = record_of("SDOMDX", 2, 0);
  ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(s(), &md, 8), 0);
  DB_SDO_GEOM_METADATA back{};
  EXPECT_EQ(db_sqltype_select_sdo_geom_metadata(s(), "NOBODY", "SDOMDX", "SHAPE", 8, &back),
            TQ_SDO_METADATA_NOT_FOUND);
  // a name with a quote is a value, never text of the statement
  EXPECT_EQ(db_sqltype_select_sdo_geom_metadata(s(), "VEK", "SDOMDX' OR 'A' = 'A", "SHAPE", 8,
                                                &back),
            TQ_SDO_METADATA_NOT_FOUND);
  EXPECT_EQ(db_sqltype_delete_sdo_geom_metadata(s(), "VEK", "X' OR 'A' = 'A", "SHAPE", 8), 0);
  EXPECT_EQ(db_sqltype_select_sdo_geom_metadata(s(), "VEK", "SDOMDX", "SHAPE", 8, &back), 0);
}

// Only the end of rows is "no row": a read that fails (the own table of release 6 missing)
// reports the failure with its DBMS error; the delete of a missing table is no failure.
TEST_F(SdoMetadata, FailedReadIsNotAMissingRow) {
  DB_SDO_GEOM_METADATA back{};
  EXPECT_EQ(db_sqltype_select_sdo_geom_metadata(s(), "VEK", "SDOMD1", "SHAPE", 6, &back),
            TQ_DBMS_ERROR);
  EXPECT_EQ(DB_instance_get_xerr(s()).dbms_code, 942);
  EXPECT_EQ(db_sqltype_delete_sdo_geom_metadata(s(), "VEK", "SDOMD1", "SHAPE", 6), 0);
}

// The record a layer builds: bounds from the coordinate reference (2147483647.0 for units of
// at most 1 over an origin above 1) or the envelope, the keyword's values where it sets them,
// Z and M elements with their default names and tolerances.
TEST(SdoMetadataBuild, BoundsNamesAndTolerances) {
  COORDREF c{};
  c.falsex = -100;
  c.falsey = -200;
  c.xyunits = 1000;
  c.falsez = -5;
  c.zunits = 10;
  c.falsem = 0;
  c.munits = 100;
  TQ_LAYERINFO layer = layer_of(12, "ROADS", "SHAPE", 0x10000 | 0x80000);
  layer.coordref = &c;
  layer.envelope = {1, 2, 3, 4};
  DBTUNE_LAYER_CONFIG config = unset_config();
  config.SDO_TOLERANCE_2 = 0.25;
  std::snprintf(config.SDO_DIMNAME_1, sizeof config.SDO_DIMNAME_1, "Easting");
  DB_SDO_GEOM_METADATA md{};
  ASSERT_EQ(db_sqltype_build_sdo_geom_metadata(nullptr, &layer, &config, 1, &md), 0);
  ASSERT_EQ(md.dim_count, 4);
  EXPECT_STREQ(md.dims[0].name, "Easting");
  EXPECT_STREQ(md.dims[1].name, "");
  EXPECT_DOUBLE_EQ(md.dims[0].lower, -100);
  EXPECT_NEAR(md.dims[0].upper, 2147383.647, 1e-6);
  EXPECT_NEAR(md.dims[1].upper, 2147283.647, 1e-6);
  EXPECT_DOUBLE_EQ(md.dims[0].tolerance, 0.0005);
  EXPECT_DOUBLE_EQ(md.dims[1].tolerance, 0.25);
  EXPECT_STREQ(md.dims[2].name, "DEFAULT_3D");
  EXPECT_NEAR(md.dims[2].upper, -5 + 214748364.7, 1e-6);
  EXPECT_DOUBLE_EQ(md.dims[2].tolerance, 0.00005);
  EXPECT_STREQ(md.dims[3].name, "M");
  EXPECT_EQ(md.keyword_bounds, 0);
  // the envelope instead, with the keyword's own X bounds
  config.SDO_LB_1 = -1000;
  config.SDO_UB_1 = 1000;
  ASSERT_EQ(db_sqltype_build_sdo_geom_metadata(nullptr, &layer, &config, 0, &md), 0);
  EXPECT_DOUBLE_EQ(md.dims[0].lower, -1000);
  EXPECT_DOUBLE_EQ(md.dims[0].upper, 1000);
  EXPECT_DOUBLE_EQ(md.dims[1].lower, 2);
  EXPECT_DOUBLE_EQ(md.dims[1].upper, 4);
  // units of 1 with an origin above 1: the upper bound is the largest system value
  c.xyunits = 1;
  c.falsex = 5;
  c.falsey = 0.5;
  layer.layer_flags = 0;
  ASSERT_EQ(db_sqltype_build_sdo_geom_metadata(nullptr, &layer, &config, 1, &md), 0);
  EXPECT_EQ(md.dim_count, 2);
  EXPECT_DOUBLE_EQ(md.dims[1].upper, 0.5 + 2147483647.0);
  config.SDO_LB_1 = config.SDO_UB_1 = -1.0;
  ASSERT_EQ(db_sqltype_build_sdo_geom_metadata(nullptr, &layer, &config, 1, &md), 0);
  EXPECT_DOUBLE_EQ(md.dims[0].upper, 2147483647.0);
}

// The PARAMETERS text of each index kind, as the layer's grid sizes and keyword give it.
TEST(SdoIndexParameters, TextOfEachKind) {
  struct Case {
    const char* what;
    double g0, g1, g2;
    int32_t flags;
    int32_t numtiles;
    const char* gtype;
    const char* shape;
    int expected_rc;
    const char* text;
  };
  const Case cases[] = {
      {"keyword kind", 0, 0, 0, 0x10, -1, "", "", 0,
       "SDO_LEVEL = 6,SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100')"},
      {"keyword with tiles", 0, 0, 0, 0x10, 12, "", "", 0,
       "SDO_LEVEL = 6,SDO_NUMTILES = 12,SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100')"},
      {"hybrid", -4, 8, 12, 0x10, -1, "", "", 0,
       "SDO_LEVEL = 8,SDO_NUMTILES = 12,SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100')"},
      {"fixed", -3, 7, 0, 0x10, -1, "", "", 0,
       "SDO_LEVEL = 7,SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100')"},
      {"r-tree", -2, 0, 0, 0x10, -1, "", "", 0, "SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100')"},
      {"point-only layer", -2, 0, 0, 0x2, -1, "POINT", "", 0,
       "SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100,LAYER_GTYPE = POINT')"},
      {"free text", -2, 0, 0, 0x10, -1, "POINT", "SDO_RTR_PCTFREE=10", 0,
       "SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100, SDO_RTR_PCTFREE=10')"},
      {"no index", -1, 0, 0, 0x10, -1, "", "", 0, ""},
      {"own grid", 100, 0, 0, 0x10, -1, "", "", TQ_INVALID_INDEX_TYPE, ""},
      {"unknown kind", -7, 0, 0, 0x10, -1, "", "", TQ_INVALID_INDEX_TYPE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQ_LAYERINFO layer = layer_of(12, "ROADS", "SHAPE", c.flags);
    layer.grid_sizes[0] = c.g0;
    layer.grid_sizes[1] = c.g1;
    layer.grid_sizes[2] = c.g2;
    DBTUNE_LAYER_CONFIG config = unset_config();
    db_sdo_index_defaults(&config);
    config.SDO_NUMTILES = c.numtiles;
    std::snprintf(config.SDO_LAYER_GTYPE, sizeof config.SDO_LAYER_GTYPE, "%s", c.gtype);
    std::snprintf(config.SDO_INDEX_SHAPE, sizeof config.SDO_INDEX_SHAPE, "%s", c.shape);
    std::string text;
    EXPECT_EQ(db_sqltype_index_params(text, &layer, &config), c.expected_rc);
    EXPECT_EQ(text, c.text);
  }
}

// The index statements on a real SDO_GEOMETRY column: created with its parameters, a second
// creation no failure, a layer without index dropping it (also when it never existed), a
// failed drop reported with its number and the caller's work rolled back.
TEST_F(SdoMetadata, IndexIsCreatedDroppedAndItsFailuresReported) {
  ASSERT_EQ(vek::test::make_table(s(), "SDOMD_ROADS", "id INTEGER, shape MDSYS.SDO_GEOMETRY"), 0);
  TQ_LAYERINFO layer = layer_of(931, "SDOMD_ROADS", "SHAPE", 0x8000000 | 0x10);
  DB_SDO_GEOM_METADATA md = record_of("SDOMD_ROADS", 2, 0);
  DBTUNE_LAYER_CONFIG config = unset_config();
  db_sdo_index_defaults(&config);
  auto create = [&] { return db_sqltype_create_index(s(), &layer, &config); };
  // without metadata the server refuses the index with its own number
  EXPECT_EQ(create(), 29855);
  EXPECT_NE(std::string(DB_instance_get_xerr(s()).message).find("(MDSYS.SPATIAL_INDEX)"),
            std::string::npos)
      << DB_instance_get_xerr(s()).message;
  ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(s(), &md, 8), 0);
  ASSERT_EQ(exec(s(), "COMMIT", DB_EXEC_NORMAL), 0);
  layer.grid_sizes[0] = -4;
  layer.grid_sizes[1] = 8;
  layer.grid_sizes[2] = 12;
  ASSERT_EQ(create(), 0) << DB_instance_get_xerr(s()).message;
  EXPECT_EQ(one("SELECT parameters FROM vek_oci8.all_indexes WHERE index_name = 'A931_IX1'"),
            "SDO_LEVEL = 8,SDO_NUMTILES = 12,SDO_MAXLEVEL = 30,SDO_COMMIT_INTERVAL = 100");
  EXPECT_EQ(create(), 0);  // 29879: there already
  // a failed drop: its number, and the host told of the rollback
  layer.grid_sizes[0] = -1.5;  // truncates to -1: no index
  {
    vek::test::ScopedEnv fault("VEKDB_OCI8_FAULTS", "54@1-9:DROP INDEX A931_IX1");
    const int rollbacks = HostCalls::rollbacks;
    EXPECT_EQ(create(), 54);
    EXPECT_EQ(HostCalls::rollbacks, rollbacks + 1);
    EXPECT_EQ(DB_instance_get_xerr(s()).error_code, 54);
  }
  EXPECT_EQ(create(), 0);
  EXPECT_EQ(one("SELECT count(*) FROM vek_oci8.all_indexes WHERE index_name = 'A931_IX1'"), "0");
  EXPECT_EQ(create(), 0);  // gone already: 1418 is no failure
  layer.layer_flags |= 0x20;
  EXPECT_EQ(db_sqltype_drop_index(s(), &layer), 0);
  // from a parameter text (the keyword's empty SDO_INDEX_SHAPE gives one blank)
  EXPECT_EQ(db_sqltype_create_index_by_param(s(), "SDOMD_ROADS", "A932_IX1", "SHAPE", " ",
                                             "DEFAULTS"),
            0)
      << DB_instance_get_xerr(s()).message;
  EXPECT_EQ(one("SELECT parameters FROM vek_oci8.all_indexes WHERE index_name = 'A932_IX1'"), " ");
  EXPECT_EQ(db_sqltype_create_index_by_param(s(), "SDOMD_ROADS", "A933_IX1", "SHAPE",
                                             "SDO_LEVEL = 4", "DEFAULTS"),
            TQ_DBMS_ERROR);  // a second spatial index on the column
  exec(s(), "DROP TABLE SDOMD_ROADS", DB_EXEC_DDL);
}

}  // namespace

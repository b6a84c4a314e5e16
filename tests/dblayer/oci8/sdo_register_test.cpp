// Oracle Spatial tables taken over as layers: discovery over a user's geometry tables (one a
// layer already, a versioning delta table, one of the system's feature tables, an empty one,
// a quoted mixed-case one), registration through the stored package with its three catalogue
// rows, the column extent that fits a plane when the tolerance is too fine, and the failures
// each step reports.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dblayer/oci8/sdo/sdo_diminfo.h"
#include "dblayer/oci8/sdo/sdo_extent.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_envelope.h"
#include "vek/db_layer_sdo.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::HostCalls;
using vek::test::Role;
using vek::test::ScopedEnv;
using vek::test::SessionPtr;
using namespace vek::test::layers;

constexpr int32_t kRoom = 16;
constexpr int32_t kSdoColumn = 0x8000000;
constexpr int32_t kAlways = kSdoColumn | 0x40000 | 0x20 | 0x400000;

// The discovery's three caller arrays, the first record pointing at the first reference.
struct Discovered {
  std::vector<TQ_LAYERINFO> layers = std::vector<TQ_LAYERINFO>(kRoom);
  std::vector<COORDREF> refs = std::vector<COORDREF>(kRoom);
  std::unique_ptr<char[][1024]> texts = std::make_unique<char[][1024]>(kRoom);
  int32_t count = kRoom;
  Discovered() {
    layers[0].coordref = &refs[0];
    refs[0].srtext = texts[0];
  }
  int run(DB_SESSION* s) {
    count = kRoom;
    return DB_layer_discover_spatial_tables(s, layers.data(), refs.data(), texts.get(), &count);
  }
  // The filled records by table name.
  std::map<std::string, const TQ_LAYERINFO*> by_table() const {
    std::map<std::string, const TQ_LAYERINFO*> m;
    for (int32_t i = 0; i < count; ++i)
      m[layers[static_cast<size_t>(i)].table_name] = &layers[static_cast<size_t>(i)];
    return m;
  }
};

class SdoRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    Instance::get();
    owner_ = TableOwner::get().upper;
    schema_ = TableOwner::get().lower;
    HostCalls::registration = TQ_REGINFO{};
    session_ = vek::test::open_owner_session(vek::test::host_config(0, 5));
    ASSERT_TRUE(session_);
    user_ = vek::test::open_user_session(Role{schema_, kPassword});
    ASSERT_TRUE(user_);
  }
  DB_SESSION* s() const { return session_.get(); }
  std::string err() const { return DB_instance_get_xerr(s()).message; }

  // The owner's geometry table with values (SDO_GEOMETRY constructor texts) and its metadata
  // row: dims dimensions X 0..1000, Y 0..500 (then Z, M), names as given.
  void geometry_table(const std::string& table, const std::vector<std::string>& values,
                      int32_t dims = 2, const char* first_name = "X",
                      const std::string& columns = "id integer, shape mdsys.sdo_geometry") {
    TableOwner::get().table(table, columns);
    int id = 1;
    for (const std::string& v : values) {
      ASSERT_EQ(vek::test::exec(user_.get(),
                                "INSERT INTO " + table + " (id, shape) VALUES (" +
                                    std::to_string(id++) + ", " + v + ")",
                                DB_EXEC_COMMIT),
                0)
          << DB_instance_get_xerr(user_.get()).message;
    }
    metadata_row(table, "SHAPE", dims, first_name);
  }
  void metadata_row(const std::string& table, const char* column, int32_t dims,
                    const char* first_name = "X", double tolerance = 0.005, int32_t srid = 0) {
    DB_SDO_GEOM_METADATA md{};
    md.srid = srid;
    vek::db::store(md.owner, sizeof md.owner, owner_.c_str());
    vek::db::store(md.table_name, sizeof md.table_name, table.c_str());
    vek::db::store(md.column_name, sizeof md.column_name, column);
    const char* names[4] = {first_name, first_name, "Z", "M"};
    const double upper[4] = {1000, 500, 100, 100};
    for (int32_t k = 0; k < dims; ++k) {
      vek::db::store(md.dims[k].name, sizeof md.dims[k].name, names[k]);
      md.dims[k].upper = upper[k];
      md.dims[k].tolerance = tolerance;
    }
    md.dim_count = dims;
    ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(user_.get(), &md, 8), 0)
        << DB_instance_get_xerr(user_.get()).message;
    ASSERT_EQ(vek::test::exec(user_.get(), "COMMIT"), 0);
  }

  std::string owner_;
  std::string schema_;
  SessionPtr session_;
  SessionPtr user_;
};
VEK_DATABASE_SUITE(SdoRegister);

const std::string kPoint =
    "MDSYS.SDO_GEOMETRY(2001, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 1, 1), "
    "MDSYS.SDO_ORDINATE_ARRAY(10, 20))";
const std::string kPolygonZ =
    "MDSYS.SDO_GEOMETRY(3003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 1003, 1), "
    "MDSYS.SDO_ORDINATE_ARRAY(0, 0, 1, 10, 0, 1, 10, 10, 1, 0, 0, 1))";

// Only geometry columns that are no layer yet and hold a first row come back, each described
// from its first shape and its metadata row: a layer's table, a delta table (its dimensions
// carry the marker), the system's own feature table F7 and an empty table are passed over;
// a table named like a feature table without its columns and a quoted mixed-case table are
// probed.
TEST_F(SdoRegister, DiscoveryDescribesTheTablesThatAreNoLayerYet) {
  geometry_table("SDOREG_A", {kPolygonZ, kPoint}, 3);
  geometry_table("SDOREG_B", {kPoint});
  geometry_table("SDOREG_LAYER", {kPoint});
  Layer registered(611, kSdoColumn | 2, owner_, "SDOREG_LAYER");
  registered.register_row();
  geometry_table("ASDOREG12", {kPoint}, 2, kSdoDeltaTableMarker);
  geometry_table("SDOREG_EMPTY", {});
  geometry_table("F9", {kPoint});
  TableOwner::get().table(
      "F7",
      "fid integer, numofpts integer, entity integer, eminx float, eminy float, emaxx "
      "float, emaxy float, eminz float, emaxz float, min_measure float, max_measure float, "
      "area float, len float, points mdsys.sdo_geometry");
  ASSERT_EQ(vek::test::exec(user_.get(), "INSERT INTO F7 (fid, points) VALUES (1, " + kPoint + ")",
                            DB_EXEC_COMMIT),
            0);
  metadata_row("F7", "POINTS", 2);
  // A table whose name keeps its case, probed under that name.
  for (const std::string& sql :
       {"CREATE TABLE " + schema_ + ".\"SdoRegMixed\" (shape mdsys.sdo_geometry)",
        "GRANT ALL ON " + schema_ + ".\"SdoRegMixed\" TO vek"}) {
    auto r = Database::get().as(schema_, kPassword, sql);
    ASSERT_TRUE(r.ok) << r.message;
  }
  ASSERT_EQ(vek::test::exec(user_.get(), "INSERT INTO \"SdoRegMixed\" VALUES (" + kPolygonZ + ")",
                            DB_EXEC_COMMIT),
            0)
      << DB_instance_get_xerr(user_.get()).message;
  metadata_row("SdoRegMixed", "SHAPE", 4);

  Discovered d;
  ASSERT_EQ(d.run(s()), 0) << err();
  const auto found = d.by_table();
  std::string names;
  for (const auto& [name, layer] : found) names += name + " ";
  EXPECT_EQ(names, "F9 SDOREG_A SDOREG_B SdoRegMixed ");

  struct Expect {
    const char* table;
    int32_t flags;
    const char* description;
  };
  const Expect expected[] = {
      {"SDOREG_A", kAlways | 0x10000 | 0x10, "Oracle Spatial 2D with Elevation"},
      {"SDOREG_B", kAlways | 2, "Oracle Spatial 2D SDOREG_B"},
      {"SdoRegMixed", kAlways | 0x10000 | 0x10, "Oracle Spatial 2D with Elevation and Measure"},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.table);
    ASSERT_EQ(found.count(e.table), 1u);
    const TQ_LAYERINFO& l = *found.at(e.table);
    EXPECT_EQ(l.layer_flags, e.flags);
    EXPECT_STREQ(l.description, e.description);
    EXPECT_STREQ(l.owner, owner_.c_str());
    EXPECT_STREQ(l.spatial_column, "SHAPE");
    EXPECT_STREQ(l.config_keyword, "DEFAULTS");
    EXPECT_DOUBLE_EQ(l.grid_sizes[0], 0.0);
    // The reference and envelope come from the metadata's dimensions.
    ASSERT_NE(l.coordref, nullptr);
    EXPECT_STREQ(l.coordref->srtext, "UNKNOWN");
    EXPECT_DOUBLE_EQ(l.envelope.maxx, 1000.0);
    EXPECT_DOUBLE_EQ(l.envelope.maxy, 500.0);
    EXPECT_DOUBLE_EQ(l.coordref->xyunits, 357910.0);
  }
  // Every filled record has a reference and text of its own.
  for (size_t i = 0; i < static_cast<size_t>(d.count); ++i) {
    EXPECT_EQ(d.layers[i].coordref, &d.refs[i]);
    EXPECT_EQ(d.refs[i].srtext, d.texts[i]);
  }
  // Room for one record examines one row.
  Discovered one_room;
  one_room.count = 1;
  ASSERT_EQ(DB_layer_discover_spatial_tables(s(), one_room.layers.data(), one_room.refs.data(),
                                             one_room.texts.get(), &one_room.count),
            0);
  EXPECT_LE(one_room.count, 1);
}

// A table whose metadata names an Oracle srid is described with Oracle's text of that system;
// an srid Oracle does not know leaves the text UNKNOWN.
TEST_F(SdoRegister, DiscoveryTakesTheTextOfAKnownOracleSrid) {
  TableOwner::get().table("SDOREG_WGS", "id integer, shape mdsys.sdo_geometry");
  TableOwner::get().table("SDOREG_NOSRS", "id integer, shape mdsys.sdo_geometry");
  for (const char* table : {"SDOREG_WGS", "SDOREG_NOSRS"}) {
    ASSERT_EQ(vek::test::exec(user_.get(),
                              std::string("INSERT INTO ") + table + " VALUES (1, " + kPoint + ")",
                              DB_EXEC_COMMIT),
              0);
  }
  metadata_row("SDOREG_WGS", "SHAPE", 2, "X", 0.005, 8307);
  metadata_row("SDOREG_NOSRS", "SHAPE", 2, "X", 0.005, 999999);
  char wgs84[SG_COORDREF_TEXT_SIZE] = {};
  ASSERT_EQ(db_sqltype_select_cs_srs_text(s(), 8307, wgs84, sizeof wgs84), 0) << err();
  const std::string before = one("SELECT count(*) FROM vek.spatial_references");

  Discovered d;
  ASSERT_EQ(d.run(s()), 0) << err();
  const auto found = d.by_table();
  ASSERT_EQ(found.count("SDOREG_WGS"), 1u);
  ASSERT_EQ(found.count("SDOREG_NOSRS"), 1u);
  EXPECT_STREQ(found.at("SDOREG_WGS")->coordref->srtext, wgs84);
  EXPECT_STREQ(found.at("SDOREG_NOSRS")->coordref->srtext, "UNKNOWN");
  // Describing a table changes no spatial reference.
  EXPECT_EQ(one("SELECT count(*) FROM vek.spatial_references"), before);
}

// Registration writes the LAYERS, GEOMETRY_COLUMNS and TABLE_REGISTRY rows in one call; the
// table is then a layer and no longer discovered. A second registration of the same layer
// comes back as the package's error; an empty table name is refused before anything runs.
TEST_F(SdoRegister, RegistrationWritesItsThreeCatalogueRows) {
  geometry_table("SDOREG_R", {kPoint});
  Discovered d;
  ASSERT_EQ(d.run(s()), 0) << err();
  const auto found = d.by_table();
  ASSERT_EQ(found.count("SDOREG_R"), 1u);
  TQ_LAYERINFO layer = *found.at("SDOREG_R");
  layer.layer_id = 621;
  TQ_REGINFO reg{};
  reg.registration_id = 622;
  ASSERT_EQ(DB_layer_register_spatial_table(s(), &layer, reg), 0) << err();
  ASSERT_EQ(vek::test::exec(s(), "COMMIT"), 0);
  EXPECT_EQ(
      one("SELECT owner || ' ' || table_name || ' ' || spatial_column || ' ' || eflags || "
          "' ' || description FROM vek.layers WHERE layer_id = 621"),
      owner_ + " SDOREG_R SHAPE " + std::to_string(kAlways | 2) + " Oracle Spatial 2D SDOREG_R");
  EXPECT_EQ(one("SELECT storage_type || ' ' || geometry_type || ' ' || f_table_name || ' ' || "
                "g_table_name FROM vek.geometry_columns WHERE f_table_schema = '" +
                owner_ + "' AND f_table_name = 'SDOREG_R'"),
            "2 7 SDOREG_R SDOREG_R");
  EXPECT_EQ(one("SELECT object_flags || ' ' || table_name || ' ' || coalesce(rowid_column, "
                "'-') FROM vek.table_registry WHERE registration_id = 622"),
            "4 SDOREG_R -");
  ASSERT_EQ(d.run(s()), 0) << err();
  EXPECT_EQ(d.by_table().count("SDOREG_R"), 0u);

  testing::internal::CaptureStderr();
  const int again = DB_layer_register_spatial_table(s(), &layer, reg);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(again, TQ_DBMS_ERROR);
  EXPECT_STREQ(DB_instance_get_xerr(s()).message,
               "Error executing stored procedure vek.sdo_util.register_layer");
  ASSERT_EQ(vek::test::exec(s(), "ROLLBACK"), 0);

  TQ_LAYERINFO blank = layer;
  vek::db::store(blank.table_name, sizeof blank.table_name, "  \t ");
  EXPECT_EQ(DB_layer_register_spatial_table(s(), &blank, reg), TQ_INVALID_LAYER_NAME);

  for (const std::string& sql :
       {std::string("DELETE FROM vek.geometry_columns WHERE f_table_name = 'SDOREG_R'"),
        std::string("DELETE FROM vek.layers WHERE layer_id = 621"),
        std::string("DELETE FROM vek.table_registry WHERE registration_id = 622")})
    super(sql);
}

// A failing statement ends the discovery with -51 and its Oracle error: the discovery query,
// a table's probe, and the read of its metadata row (a failed read is no missing row).
TEST_F(SdoRegister, InjectedFailuresEndTheDiscoveryReported) {
  geometry_table("SDOREG_F", {kPoint});
  const char* faults[] = {"54@1:M.OWNER,M.TABLE_NAME,M.COLUMN_NAME", "54@1:WHERE ROWNUM = 1",
                          "54@1:DIMINFO ,SRID FROM ALL_SDO_GEOM_METADATA"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    ScopedEnv inject("VEKDB_OCI8_FAULTS", fault);
    Discovered d;
    testing::internal::CaptureStderr();
    const int rc = d.run(s());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, TQ_DBMS_ERROR);
    EXPECT_EQ(DB_instance_get_xerr(s()).dbms_code, 54);
  }
  // The metadata read on its own: only the end of rows is "no row".
  ScopedEnv inject("VEKDB_OCI8_FAULTS", "54@1:FROM ALL_SDO_GEOM_METADATA");
  DB_SDO_GEOM_METADATA md{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(db_sqltype_select_sdo_geom_metadata(s(), owner_.c_str(), "SDOREG_F", "SHAPE", 8, &md),
            TQ_DBMS_ERROR);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(DB_instance_get_xerr(s()).dbms_code, 54);
  EXPECT_EQ(DB_instance_get_xerr(s()).error_code, TQ_DBMS_ERROR);
}

// A tolerance finer than a unit at every factor fits the plane to the shapes the column holds:
// the extent (SDO_TUNE.EXTENT_OF) becomes envelope and false origin; an empty column keeps the
// row's bounds.
TEST_F(SdoRegister, TooFineAToleranceTakesTheColumnExtent) {
  geometry_table("SDOREG_X",
                 {"MDSYS.SDO_GEOMETRY(2001, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 1, 1), "
                  "MDSYS.SDO_ORDINATE_ARRAY(-5, 7))",
                  "MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 2, 1), "
                  "MDSYS.SDO_ORDINATE_ARRAY(1, 2, 35, 17))"});
  TQ_ENVELOPE e{};
  ASSERT_EQ(db_sqltype_column_extent(s(), owner_.c_str(), "SDOREG_X", "SHAPE", &e), 0) << err();
  EXPECT_DOUBLE_EQ(e.minx, -5.0);
  EXPECT_DOUBLE_EQ(e.miny, 2.0);
  EXPECT_DOUBLE_EQ(e.maxx, 35.0);
  EXPECT_DOUBLE_EQ(e.maxy, 17.0);
  EXPECT_EQ(db_sqltype_column_extent(s(), owner_.c_str(), "SDOREG_X'||'", "SHAPE", &e),
            TQ_INVALID_SPATIAL_COLUMN);

  struct Case {
    const char* table;
    double minx, miny, maxx;
  };
  geometry_table("SDOREG_XE", {});
  const Case cases[] = {{"SDOREG_X", -5.0, 2.0, 35.0}, {"SDOREG_XE", 0.0, 0.0, 1000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    DB_SDO_GEOM_METADATA md =
        shape_metadata(owner_, c.table, {"X", 0, 1000, 1e-12}, {"Y", 0, 500, 1e-12});
    Layer layer(631, kSdoColumn, owner_, c.table);
    ASSERT_EQ(db_sqltype_set_coordref_from_diminfo(s(), &md, &layer.info), 0) << err();
    EXPECT_DOUBLE_EQ(layer.info.envelope.minx, c.minx);
    EXPECT_DOUBLE_EQ(layer.info.envelope.miny, c.miny);
    EXPECT_DOUBLE_EQ(layer.info.envelope.maxx, c.maxx);
    EXPECT_DOUBLE_EQ(layer.info.coordref->falsex, c.minx);
    EXPECT_GE(layer.info.coordref->xyunits, 1.0);
  }
}

// The layer extent of both SDO_GEOMETRY storages comes from Oracle Spatial: the business
// table's column, or the feature table's objects through a procedure made for the call and
// dropped after it.
TEST_F(SdoRegister, LayerExtentsOfBothSdoStorages) {
  const std::string line =
      "MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 2, 1), "
      "MDSYS.SDO_ORDINATE_ARRAY(3, 4, 30, 40))";
  geometry_table("SDOREG_E", {line});
  TableOwner::get().table("F655", "fid integer, points mdsys.sdo_geometry");
  ASSERT_EQ(
      vek::test::exec(user_.get(), "INSERT INTO F655 VALUES (1, " + line + ")", DB_EXEC_COMMIT), 0);
  struct Case {
    int32_t id;
    int32_t flags;
    const char* table;
  };
  const Case cases[] = {{654, kSdoColumn, "SDOREG_E"}, {655, 0x4000000, "SDOREG_E"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Layer layer(c.id, c.flags | 4, owner_, c.table);
    TQ_ENVELOPE e{};
    double z0 = -1, z1 = -1;
    ASSERT_EQ(DB_layer_calculate_envelope(s(), &layer.info, nullptr, nullptr, 0, &e, &z0, &z1), 0)
        << err();
    EXPECT_DOUBLE_EQ(e.minx, 3.0);
    EXPECT_DOUBLE_EQ(e.miny, 4.0);
    EXPECT_DOUBLE_EQ(e.maxx, 30.0);
    EXPECT_DOUBLE_EQ(e.maxy, 40.0);
    EXPECT_DOUBLE_EQ(z0, 0.0);
    EXPECT_DOUBLE_EQ(z1, 0.0);
  }
  EXPECT_EQ(one("SELECT count(*) FROM pg_proc WHERE proname LIKE 'vek_sdo_get_layer_extent%'"),
            "0");
}

}  // namespace

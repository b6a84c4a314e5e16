// SDO_GEOMETRY column layers through the streams: shapes written by an insert stream into a
// real MDSYS.SDO_GEOMETRY column and read back by a query stream, byte for byte; the point
// form of point-only layers; nil shapes and NULL values; curves kept from a fetch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/db_stream.h"
#include "dblayer/oci8/sdo_metadata.h"
#include "dblayer/oci8/sdo_sqltype_stream.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "tests/dblayer/oci8/query_fixture.h"
#include "vek/db_stream_insert.h"
#include "vek/db_stream_query.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::SessionPtr;
using vek::test::StreamPtr;
using vek::test::query::Query;
using namespace vek::test::layers;

constexpr int32_t kSdoColumn = 0x8000000;
constexpr int32_t kZ = 0x10000;
constexpr int32_t kM = 0x80000;
constexpr int32_t kAllShapes = 0x2 | 0x4 | 0x8 | 0x10 | 0x40000;

int32_t g_next_id = 1;

using Bytes = std::vector<unsigned char>;

// A compressed shape made by the geometry library from coordinates.
struct Feature {
  TQS_COMP_FEATURE f{};
  Feature() = default;
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;
  ~Feature() { TQS_comp_feature_free(&f); }
  Bytes bytes() const {
    const int32_t size = TQS_get_compressed_buffer_size(&f);
    if (size <= 0) return {};
    return Bytes(f.buffer, f.buffer + size);
  }
};

// What a case builds into a shape of the layer's reference (0 or a geometry-library code).
using Build = std::function<int(FEATURE_STRUCT*)>;

struct Case {
  const char* name;
  Build build;  // empty: a NULL shape
};

int point(FEATURE_STRUCT* s, double x, double y, const double* z = nullptr,
          const double* m = nullptr) {
  const SG_POINT p{x, y};
  return SgShapeGeneratePoint(1, &p, z, m, s);
}

Bytes compress(FEATURE_STRUCT* shape, int32_t bits, TQS_COMP_FEATURE& f) {
  EXPECT_EQ(TQS_comp_feature_alloc(&f, shape->numofpts, bits, 1), 0);
  EXPECT_EQ(ZirShapeMemcpy(&f.shape, shape), 0);
  EXPECT_EQ(TQS_feature_compress(&f, bits), 0);
  const int32_t size = TQS_get_compressed_buffer_size(&f);
  return size > 0 ? Bytes(f.buffer, f.buffer + size) : Bytes{};
}

class SdoColumn : public ::testing::Test {
 protected:
  void SetUp() override {
    Instance::get();
    owner_ = TableOwner::get().upper;
    schema_ = TableOwner::get().lower;
    host_ = vek::test::host_config(0, 5);
    host_.next_fid_callback = [](void*, int32_t, int32_t) { return g_next_id++; };
    session_ = vek::test::open_owner_session(host_);
    ASSERT_TRUE(session_);
    session_->global_privileges = 2 | 4 | 8 | 16;
    session_->global_privileges_read = 1;
  }
  void TearDown() override {
    stream_.reset();
    session_.reset();
  }
  DB_SESSION* s() const { return session_.get(); }
  std::string err() const {
    return std::string(DB_instance_get_xerr(s()).message) + " / " +
           (stream_ ? DB_stream_get_xerr(stream_.get()).message : "");
  }
  // The owner's table with an SDO_GEOMETRY column, its LAYERS row, and the registration the
  // host answers with (ID as the row-id column).
  void make(Layer& layer) {
    const std::string t = layer.info.table_name;
    TableOwner::get().table(t, "id numeric(9), shape mdsys.sdo_geometry");
    layer.register_row();
    TQ_REGINFO reg{};
    reg.registration_id = layer.info.layer_id + 1000;
    reg.object_flags = TQ_REG_LAYER_TABLE;
    vek::db::store(reg.owner, sizeof reg.owner, owner_.c_str());
    vek::db::store(reg.table_name, sizeof reg.table_name, t.c_str());
    vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "ID");
    vek::test::HostCalls::registration = reg;
    if (layer.info.layer_flags & kZ) SgCoordRefSetZ(layer.info.coordref, 0, 1);
    if (layer.info.layer_flags & kM) SgCoordRefSetM(layer.info.coordref, 0, 1);
  }
  int start_insert(const char* table, int32_t array_size, int32_t buffered) {
    DB_STREAM* st = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = array_size;
    options.attribute_buffer_size = 1 << 16;
    options.shape_buffer_size = 1 << 16;
    if (int rc = DB_stream_init(&st, s(), "VEK", "T", options); rc != 0) return rc;
    stream_.reset(st);
    char id[] = "ID";
    char shape[] = "SHAPE";
    char* names[2] = {id, shape};
    const std::string qualified = owner_ + "." + table;
    TQ_REGINFO reg = vek::test::HostCalls::registration;
    if (int rc = DB_stream_init_insert_table(st, qualified.c_str(), &reg, 0, 2, names, nullptr); rc != 0)
      return rc;
    TQ_COLUMN_DEF defs[2] = {};
    defs[0].column_type = TQ_INTEGER;
    defs[0].size = 4;
    defs[1].column_type = TQ_SHAPE;
    return DB_stream_init_array_insert(st, 2, defs, buffered);
  }
  int insert(int32_t id, TQS_COMP_FEATURE* shape, int32_t buffered) {
    int16_t indicators[2] = {2, static_cast<int16_t>(shape != nullptr ? 2 : 1)};
    void* values[2] = {&id, shape};
    return DB_stream_execute_insert_table(stream_.get(), indicators, values, buffered, 0);
  }
  // Each row's id with its shape's compressed bytes (empty for a NULL shape) in id order.
  struct Fetched {
    int32_t id;
    int16_t indicator;
    int32_t entity;
    Bytes bytes;
    int32_t has_cad;
  };
  std::vector<Fetched> fetch_all(const char* table, std::string where = "") {
    std::vector<Fetched> out;
    StreamPtr st = vek::test::make_stream(s(), owner_.c_str());
    Query q({"ID", "SHAPE"}, {owner_ + "." + table}, std::move(where), 0, "ORDER BY ID");
    EXPECT_EQ(DB_stream_init_query_layer(st.get(), &q.info, nullptr, nullptr, nullptr), 0)
        << DB_stream_get_xerr(st.get()).message;
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    EXPECT_EQ(DB_stream_describe_sql(st.get(), nullptr, &count, &defs, nullptr), 0)
        << DB_stream_get_xerr(st.get()).message;
    unsigned char id_cell[64] = {};
    TQS_COMP_FEATURE shape{};
    void* values[2] = {id_cell, &shape};
    auto id_of = [&] {
      if (count > 0 && defs[0].size == 8) {
        int64_t v = 0;
        std::memcpy(&v, id_cell, sizeof v);
        return static_cast<int32_t>(v);
      }
      int32_t v = 0;
      std::memcpy(&v, id_cell, sizeof v);
      return v;
    };
    int16_t indicators[2] = {};
    EXPECT_EQ(DB_stream_execute_query(st.get(), 0, 0, values), 0)
        << DB_stream_get_xerr(st.get()).message;
    int32_t row_id = 0;
    for (;;) {
      const int rc = DB_stream_fetch_row(st.get(), 0, values, indicators, nullptr, &row_id);
      if (rc == TQ_FINISHED) break;
      EXPECT_EQ(rc, 0) << DB_stream_get_xerr(st.get()).message;
      if (rc != 0) break;
      Fetched f{id_of(), indicators[1], shape.shape.entity, {}, TQS_comp_feature_has_cad(&shape)};
      const int32_t size = TQS_get_compressed_buffer_size(&shape);
      if (size > 0) f.bytes.assign(shape.buffer, shape.buffer + size);
      out.push_back(std::move(f));
    }
    TQS_comp_feature_free(&shape);
    return out;
  }
  std::string rows(const std::string& sql) {
    auto r = Database::get().super(sql);
    EXPECT_TRUE(r.ok) << sql << ": " << r.message;
    std::string out;
    for (const auto& row : r.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) out += (c ? "|" : "") + row[c].value_or("-");
      out += ";";
    }
    return out;
  }
  // Writes every case through an insert stream (ids from 1), reads them back and checks the
  // bytes; the layer's flags are the compress bits.
  void round_trip(Layer& layer, const std::vector<Case>& cases, int32_t array_size,
                  int32_t buffered) {
    make(layer);
    const char* table = layer.info.table_name;
    ASSERT_EQ(start_insert(table, array_size, buffered), 0) << err();
    std::vector<Bytes> written;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      Feature f;
      if (cases[i].build) {
        FEATURE_STRUCT* shape = nullptr;
        ASSERT_EQ(SgShapeCreate(layer.info.coordref, &shape), 0);
        ASSERT_EQ(cases[i].build(shape), 0);
        written.push_back(compress(shape, layer.info.layer_flags, f.f));
        SgShapeFree(shape);
        ASSERT_EQ(insert(static_cast<int32_t>(i) + 1, &f.f, buffered), 0) << err();
      } else {
        written.emplace_back();
        ASSERT_EQ(insert(static_cast<int32_t>(i) + 1, nullptr, buffered), 0) << err();
      }
    }
    if (buffered != 0) {
      ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
    }
    stream_.reset();
    ASSERT_EQ(db_commit(s()), 0);
    const std::vector<Fetched> back = fetch_all(table);
    ASSERT_EQ(back.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(back[i].id, static_cast<int32_t>(i) + 1);
      if (!cases[i].build) {
        EXPECT_EQ(back[i].indicator, TQS_INDICATOR_NULL);
        EXPECT_EQ(back[i].entity, 0);
        continue;
      }
      EXPECT_EQ(back[i].indicator, TQS_INDICATOR_VALUE);
      EXPECT_EQ(back[i].bytes, written[i]);
    }
  }

  std::string owner_, schema_;
  DB_HOST_CONFIG host_{};
  SessionPtr session_;
  StreamPtr stream_;
};

// Coordinates of the layers' reference (origin -1000, 1000 units per coordinate unit).
const std::vector<SG_POINT> kLine = {{1, 1}, {2, 3}, {4, 2}, {5, 5}};
const std::vector<SG_POINT> kHoled = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0},
                                      {2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}};

int holed_polygon(FEATURE_STRUCT* s, const double* z = nullptr, const double* m = nullptr) {
  const int32_t parts[1] = {0};
  return SgShapeGeneratePolygon(static_cast<int32_t>(kHoled.size()), 1, parts, kHoled.data(), z,
                                m, s);
}

TEST_F(SdoColumn, EveryShapeKindReadsBackAsItWasWritten) {
  Layer layer(9401, kSdoColumn | kAllShapes, TableOwner::get().upper, "SDOXY");
  const std::vector<Case> cases = {
      {"point", [](FEATURE_STRUCT* s) { return point(s, 3.5, -2.25); }},
      {"multipoint",
       [](FEATURE_STRUCT* s) {
         const SG_POINT p[3] = {{1, 1}, {2, 5}, {-3, 4}};
         return SgShapeGeneratePoint(3, p, nullptr, nullptr, s);
       }},
      {"line",
       [](FEATURE_STRUCT* s) {
         const int32_t parts[1] = {0};
         return SgShapeGenerateSimpleLine(4, 1, parts, kLine.data(), nullptr, nullptr, s);
       }},
      {"two lines",
       [](FEATURE_STRUCT* s) {
         const SG_POINT p[5] = {{0, 0}, {1, 0}, {1, 1}, {7, 7}, {8, 9}};
         const int32_t parts[2] = {0, 3};
         return SgShapeGenerateSimpleLine(5, 2, parts, p, nullptr, nullptr, s);
       }},
      {"polygon with a hole", [](FEATURE_STRUCT* s) { return holed_polygon(s); }},
      {"two polygons",
       [](FEATURE_STRUCT* s) {
         const SG_POINT p[10] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0},
                                 {5, 5}, {5, 7}, {7, 7}, {7, 5}, {5, 5}};
         const int32_t parts[2] = {0, 5};
         return SgShapeGeneratePolygon(10, 2, parts, p, nullptr, nullptr, s);
       }},
      {"nil", [](FEATURE_STRUCT*) { return 0; }},
      {"NULL", {}},
  };
  // Three rows a batch: the array execute carries rows of different kinds.
  round_trip(layer, cases, 3, 1);
  // Stored as Oracle Spatial stores them: element info and ordinates, no point.
  EXPECT_EQ(rows("SELECT id, (shape).sdo_gtype, (shape).sdo_point IS NULL, (shape).sdo_elem_info::text "
                 "FROM " + schema_ + ".sdoxy WHERE id IN (1, 2, 5, 7) ORDER BY id"),
            "1|2001|t|{1,1,1};2|2005|t|{1,1,3};5|2003|t|{1,1003,1,11,2003,1};7|2000|t|-;");
  EXPECT_EQ(rows("SELECT (shape).sdo_ordinates::text FROM " + schema_ + ".sdoxy WHERE id = 1"),
            "{3.5,-2.25};");
}

TEST_F(SdoColumn, MeasuresAndHeightsTravelPerVertex) {
  const double z[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const double m[10] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  struct LayerCase {
    int32_t id;
    const char* table;
    int32_t bits;
    const double* z;
    const double* m;
  } layers[] = {{9402, "SDOZ", kZ, z, nullptr},
                {9403, "SDOM", kM, nullptr, m},
                {9404, "SDOZM", kZ | kM, z, m}};
  for (const LayerCase& l : layers) {
    SCOPED_TRACE(l.table);
    Layer layer(l.id, kSdoColumn | kAllShapes | l.bits, TableOwner::get().upper, l.table);
    const double* zs = l.z;
    const double* ms = l.m;
    const std::vector<Case> cases = {
        {"point", [zs, ms](FEATURE_STRUCT* s) { return point(s, 1, 2, zs, ms); }},
        {"line",
         [zs, ms](FEATURE_STRUCT* s) {
           const int32_t parts[1] = {0};
           return SgShapeGenerateSimpleLine(4, 1, parts, kLine.data(), zs, ms, s);
         }},
        {"polygon with a hole", [zs, ms](FEATURE_STRUCT* s) { return holed_polygon(s, zs, ms); }},
    };
    // Row mode: one execute per row.
    round_trip(layer, cases, 1, 0);
  }
  const std::string dims = "(shape).sdo_gtype, cardinality((shape).sdo_ordinates)";
  EXPECT_EQ(rows("SELECT " + dims + " FROM " + schema_ + ".sdoz WHERE id = 2"), "3002|12;");
  EXPECT_EQ(rows("SELECT " + dims + " FROM " + schema_ + ".sdom WHERE id = 3"), "3003|30;");
  EXPECT_EQ(rows("SELECT " + dims + " FROM " + schema_ + ".sdozm WHERE id = 2"), "4002|16;");
}

TEST_F(SdoColumn, PointOnlyLayersWriteThePointForm) {
  Layer layer(9405, kSdoColumn | 0x2, TableOwner::get().upper, "SDOPT");
  const std::vector<Case> cases = {
      {"point", [](FEATURE_STRUCT* s) { return point(s, 12.5, 7); }},
      {"second point", [](FEATURE_STRUCT* s) { return point(s, -4, 0.125); }},
  };
  round_trip(layer, cases, 10, 1);
  EXPECT_EQ(rows("SELECT id, (shape).sdo_gtype, (shape).sdo_point::text, (shape).sdo_elem_info IS NULL "
                 "FROM " + schema_ + ".sdopt ORDER BY id"),
            "1|2001|(12.5,7,)|t;2|2001|(-4,0.125,)|t;");
}

TEST_F(SdoColumn, StoredValuesReadAsShapes) {
  Layer layer(9406, kSdoColumn | kAllShapes, TableOwner::get().upper, "SDORAW");
  make(layer);
  // Values written elsewhere: an SDO_POINT, a NULL object, an empty one, a line whose first
  // element is of type 0, and an arc.
  const std::string t = owner_ + ".SDORAW";
  const char* values[] = {
      "1, MDSYS.SDO_GEOMETRY(2001, NULL, MDSYS.SDO_POINT_TYPE(3, 4, NULL), NULL, NULL)",
      "2, NULL",
      "3, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, NULL, NULL)",
      "4, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 0, 57, 3, 2, 1), "
      "MDSYS.SDO_ORDINATE_ARRAY(9, 9, 1, 1, 2, 2))",
      "5, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 2, 2), "
      "MDSYS.SDO_ORDINATE_ARRAY(0, 0, 1, 1, 2, 0))",
  };
  for (const char* v : values) {
    const std::string sql = "INSERT INTO " + t + " (id, shape) VALUES (" + v + ")";
    ASSERT_EQ(db_sda_execute_immediate(s(), sql.c_str(), 1, DB_EXEC_NORMAL), 0) << sql << err();
  }
  const std::vector<Fetched> back = fetch_all("SDORAW");
  ASSERT_EQ(back.size(), 5u);
  auto expect = [&](std::size_t i, const Build& build) {
    FEATURE_STRUCT* shape = nullptr;
    ASSERT_EQ(SgShapeCreate(layer.info.coordref, &shape), 0);
    ASSERT_EQ(build(shape), 0);
    Feature f;
    EXPECT_EQ(back[i].bytes, compress(shape, layer.info.layer_flags & ~0x600000, f.f)) << i;
    SgShapeFree(shape);
  };
  expect(0, [](FEATURE_STRUCT* s) { return point(s, 3, 4); });
  // NULL and empty: nil shapes, the NULL one with its indicator.
  EXPECT_EQ(back[1].indicator, TQS_INDICATOR_NULL);
  EXPECT_EQ(back[1].entity, 0);
  EXPECT_EQ(back[2].indicator, TQS_INDICATOR_VALUE);
  EXPECT_EQ(back[2].entity, 0);
  expect(3, [](FEATURE_STRUCT* s) {
    const SG_POINT p[2] = {{1, 1}, {2, 2}};
    const int32_t parts[1] = {0};
    return SgShapeGenerateSimpleLine(2, 1, parts, p, nullptr, nullptr, s);
  });
  // The arc: densified, with its curve kept as CAD bytes.
  EXPECT_GT(back[4].entity, 0);
  EXPECT_EQ(back[4].has_cad, 1);
}

TEST_F(SdoColumn, ACurveFetchedAndWrittenBackKeepsItsArc) {
  Layer layer(9407, kSdoColumn | kAllShapes, TableOwner::get().upper, "SDOARC");
  make(layer);
  const std::string t = owner_ + ".SDOARC";
  const std::string sql = "INSERT INTO " + t +
                          " (id, shape) VALUES (1, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, "
                          "MDSYS.SDO_ELEM_INFO_ARRAY(1, 2, 2), MDSYS.SDO_ORDINATE_ARRAY(0, 0, 1, 1, 2, 0)))";
  ASSERT_EQ(db_sda_execute_immediate(s(), sql.c_str(), 1, DB_EXEC_NORMAL), 0) << err();
  // Fetch it into a feature, then write that feature as row 2: the arc goes back as an arc
  // (one compound element of one arc, the three arc points), not as its densified line.
  StreamPtr st = vek::test::make_stream(s(), owner_.c_str());
  Query q({"ID", "SHAPE"}, {t});
  ASSERT_EQ(DB_stream_init_query_layer(st.get(), &q.info, nullptr, nullptr, nullptr), 0);
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(DB_stream_describe_sql(st.get(), nullptr, &count, &defs, nullptr), 0);
  unsigned char id_cell[64] = {};
  Feature fetched;
  void* values[2] = {id_cell, &fetched.f};
  int16_t indicators[2] = {};
  int32_t row_id = 0;
  ASSERT_EQ(DB_stream_execute_query(st.get(), 0, 0, values), 0);
  ASSERT_EQ(DB_stream_fetch_row(st.get(), 0, values, indicators, nullptr, &row_id), 0)
      << DB_stream_get_xerr(st.get()).message;
  st.reset();
  ASSERT_EQ(start_insert("SDOARC", 1, 0), 0) << err();
  ASSERT_EQ(insert(2, &fetched.f, 0), 0) << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(rows("SELECT (shape).sdo_elem_info::text, (shape).sdo_ordinates::text FROM " + schema_ +
                 ".sdoarc WHERE id = 2"),
            "{1,4,1,1,2,2}|{0,0,1,1,2,0};");
}

// A rectangle filter of the layer's reference on its table.
struct Window {
  TQS_COMP_FEATURE value{};
  TQ_FILTER filter{};
  ENVELOPE envelope{};
  Window(const TQ_LAYERINFO& layer, const TQ_ENVELOPE& e, int32_t method) {
    FEATURE_STRUCT* shape = nullptr;
    SgShapeCreate(layer.coordref, &shape);
    SgShapeGenerateRectangle(&e, shape);
    EXPECT_EQ(TQS_comp_feature_alloc(&value, shape->numofpts, 0, 1), 0);
    ZirShapeMemcpy(&value.shape, shape);
    envelope = shape->envelope;
    SgShapeFree(shape);
    EXPECT_EQ(TQS_feature_compress(&value, 0), 0);
    // The arrays as the filter tests read them (compressing left differences there).
    EXPECT_EQ(TQS_feature_uncompress(1, &value), 0);
    value.shape.envelope = envelope;
    vek::db::store(filter.table, sizeof filter.table, layer.table_name);
    vek::db::store(filter.spatial_column, sizeof filter.spatial_column, layer.spatial_column);
    filter.filter_type = TQ_FILTER_SHAPE;
    filter.shape = &value;
    filter.search_method = method;
    filter.truth = 1;
  }
  ~Window() { TQS_comp_feature_free(&value); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
};

class SdoColumnSearch : public SdoColumn {
 protected:
  // The ids a query of ID and SHAPE gives with the window as its filter: through the Oracle
  // Spatial filter (constrained) or by testing every row (no search envelope). The code of
  // the first failing call, or 0.
  int search(const char* table, Window& w, bool constrained, std::set<int32_t>& ids) {
    StreamPtr st = vek::test::make_stream(s(), owner_.c_str());
    Query q({"ID", "SHAPE"}, {owner_ + "." + table});
    if (int rc = DB_stream_init_query_layer(st.get(), &q.info, nullptr, nullptr, nullptr); rc != 0)
      return rc;
    const ENVELOPE none{1, 1, 0, 0};
    if (int rc = DB_stream_set_spatial_constraints(st.get(), 1, &w.filter,
                                                   constrained ? w.envelope : none, 0);
        rc != 0)
      return rc;
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    if (int rc = DB_stream_describe_sql(st.get(), nullptr, &count, &defs, nullptr); rc != 0) return rc;
    int32_t id = 0;
    TQS_COMP_FEATURE shape{};
    void* values[2] = {&id, &shape};
    int16_t indicators[2] = {};
    int rc = DB_stream_execute_query(st.get(), 0, 0, values);
    int32_t row_id = 0;
    while (rc == 0) {
      rc = DB_stream_fetch_row(st.get(), 0, values, indicators, nullptr, &row_id);
      if (rc == 0) ids.insert(id);
    }
    TQS_comp_feature_free(&shape);
    return rc == TQ_FINISHED ? 0 : rc;
  }
};

TEST_F(SdoColumnSearch, WindowSearchFindsWhatTestingEveryRowFinds) {
  Layer layer(9410, kSdoColumn | kAllShapes, TableOwner::get().upper, "SDOWIN", -2.0);
  make(layer);
  // Squares of side 3 every 10 units on an 8 x 5 grid, with a point and a diagonal line in
  // each cell.
  ASSERT_EQ(start_insert("SDOWIN", 16, 1), 0) << err();
  int32_t next = 1;
  for (int32_t i = 0; i < 40; ++i) {
    const double x = (i % 8) * 10.0, y = (i / 8) * 10.0;
    const Build builds[3] = {
        [x, y](FEATURE_STRUCT* s) {
          const SG_POINT p[5] = {{x, y}, {x, y + 3}, {x + 3, y + 3}, {x + 3, y}, {x, y}};
          const int32_t parts[1] = {0};
          return SgShapeGeneratePolygon(5, 1, parts, p, nullptr, nullptr, s);
        },
        [x, y](FEATURE_STRUCT* s) { return point(s, x + 5, y + 5); },
        [x, y](FEATURE_STRUCT* s) {
          const SG_POINT p[2] = {{x + 6, y + 9}, {x + 9, y + 6}};
          const int32_t parts[1] = {0};
          return SgShapeGenerateSimpleLine(2, 1, parts, p, nullptr, nullptr, s);
        }};
    for (const Build& b : builds) {
      FEATURE_STRUCT* shape = nullptr;
      ASSERT_EQ(SgShapeCreate(layer.info.coordref, &shape), 0);
      ASSERT_EQ(b(shape), 0);
      Feature f;
      compress(shape, layer.info.layer_flags, f.f);
      SgShapeFree(shape);
      ASSERT_EQ(insert(next++, &f.f, 1), 0) << err();
    }
  }
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  {
    // Without a spatial index the Oracle Spatial filter fails.
    Window w(layer.info, TQ_ENVELOPE{0, 0, 20, 20}, SM_ENVP);
    std::set<int32_t> ids;
    EXPECT_EQ(search("SDOWIN", w, true, ids), TQ_SPATIAL_OPERATOR_ERROR);
  }
  DB_SDO_GEOM_METADATA metadata{};
  vek::db::store(metadata.owner, sizeof metadata.owner, owner_.c_str());
  vek::db::store(metadata.table_name, sizeof metadata.table_name, "SDOWIN");
  vek::db::store(metadata.column_name, sizeof metadata.column_name, "SHAPE");
  metadata.dim_count = 2;
  metadata.dims[0] = {"X", -1000, 3000, 0.0005};
  metadata.dims[1] = {"Y", -1000, 3000, 0.0005};
  {
    // The table owner's metadata row, which the index needs.
    SessionPtr owner = vek::test::open_user_session(vek::test::Role{schema_, kPassword}, host_);
    ASSERT_TRUE(owner);
    ASSERT_EQ(db_get_dbms_release(owner.get()), 0);
    ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(owner.get(), &metadata, owner->release_index), 0);
    ASSERT_EQ(db_commit(owner.get()), 0);
  }
  ASSERT_EQ(DB_sqltype_create_index(s(), &layer.info), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  const struct {
    TQ_ENVELOPE box;
    int32_t method;
    std::size_t at_least;
  } windows[] = {{{0, 0, 20, 20}, SM_ENVP, 9},
                 {{1, 1, 2, 2}, SM_AI, 1},
                 {{4.5, 4.5, 15.5, 5.5}, SM_AI, 2},  // two points
                 {{7, 7, 8, 8}, SM_AI, 1},       // on the line's envelope and the line
                 {{6.5, 6.5, 7.2, 7.2}, SM_AI, 0},  // in the line's envelope beside the line
                 {{200, 200, 300, 300}, SM_ENVP, 0}};
  for (const auto& c : windows) {
    SCOPED_TRACE(c.box.minx);
    Window w(layer.info, c.box, c.method);
    std::set<int32_t> searched, tested;
    ASSERT_EQ(search("SDOWIN", w, true, searched), 0) << err();
    ASSERT_EQ(search("SDOWIN", w, false, tested), 0) << err();
    EXPECT_EQ(searched, tested);
    EXPECT_GE(searched.size(), c.at_least);
    if (c.at_least == 0) {
      EXPECT_TRUE(searched.empty());
    }
  }
  // Every shape of the cells (0,0), (1,0), (0,1) and (1,1) and nothing else.
  Window w(layer.info, TQ_ENVELOPE{0, 0, 19, 19}, SM_ENVP);
  std::set<int32_t> ids;
  ASSERT_EQ(search("SDOWIN", w, true, ids), 0);
  const std::set<int32_t> expected = {1, 2, 3, 4, 5, 6, 25, 26, 27, 28, 29, 30};
  EXPECT_EQ(ids, expected);
}

TEST(SdoGtype, KindFollowsTheRelease) {
  const struct {
    int32_t gtype, release, kind;
  } cases[] = {{2001, 8, 1}, {3003, 7, 3}, {4007, 10, 7}, {2001, 6, 2001}, {5, 8, 5}, {1999, 8, 1999}};
  for (const auto& c : cases)
    EXPECT_EQ(db_sqltype_gtype_kind(c.gtype, c.release), c.kind) << c.gtype << " " << c.release;
}

}  // namespace

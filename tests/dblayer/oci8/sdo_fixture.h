// SDO_GEOMETRY layers through the streams, shared by the column and feature-table tests:
// compressed shapes made from coordinates, an insert stream and a query stream over a layer's
// business table, window filters and the ids a window search finds.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "tests/dblayer/oci8/query_fixture.h"
#include "vek/db_log.h"
#include "vek/db_stream_insert.h"
#include "vek/db_stream_query.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"

namespace vek::test::sdo {

using vek::test::Database;
using vek::test::SessionPtr;
using vek::test::StreamPtr;
using vek::test::query::Query;
using namespace vek::test::layers;

constexpr int32_t kSdoColumn = 0x8000000;
constexpr int32_t kZ = 0x10000;
constexpr int32_t kM = 0x80000;
constexpr int32_t kAllShapes = 0x2 | 0x4 | 0x8 | 0x10 | 0x40000;

inline int32_t g_next_id = 1;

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

inline int point(FEATURE_STRUCT* s, double x, double y, const double* z = nullptr,
                 const double* m = nullptr) {
  const SG_POINT p{x, y};
  return SgShapeGeneratePoint(1, &p, z, m, s);
}

inline Bytes compress(FEATURE_STRUCT* shape, int32_t bits, TQS_COMP_FEATURE& f) {
  EXPECT_EQ(TQS_comp_feature_alloc(&f, shape->numofpts, bits, 1), 0);
  EXPECT_EQ(ZirShapeMemcpy(&f.shape, shape), 0);
  EXPECT_EQ(TQS_feature_compress(&f, bits), 0);
  const int32_t size = TQS_get_compressed_buffer_size(&f);
  return size > 0 ? Bytes(f.buffer, f.buffer + size) : Bytes{};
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

// A holed square moved by d on both axes, and a line, beside the annotation cases.
inline int holed_polygon_at(FEATURE_STRUCT* s, double d);
inline const std::vector<SG_POINT> kLineAt = {{11, 11}, {12, 13}, {14, 12}, {15, 15}};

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
  virtual void make(Layer& layer) {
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
    if (int rc = DB_stream_init_insert_table(st, qualified.c_str(), &reg, 0, 2, names, nullptr);
        rc != 0)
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
  // Squares of side 3 every 10 units on an 8 x 5 grid, with a point and a diagonal line in
  // each cell, into the started insert as rows next, next + 1, ...
  void insert_cell_grid(const Layer& layer, int32_t& next) {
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

  // The ids a query of ID and SHAPE gives with the window as its filter (in the state of spec
  // when there is one, over the rows of log when there is one): through the Oracle Spatial
  // filter (constrained) or by testing every row (no search envelope). The code of the first
  // failing call, or 0; a failing fetch leaves the stream's message in search_error_.
  // With more tables (the layer's first) and a where text when given.
  int search(const char* table, Window& w, bool constrained, std::set<int32_t>& ids,
             DB_MV_QUERY_SPEC* spec = nullptr, const TQ_LOGINFO* log = nullptr,
             const std::vector<std::string>& others = {}, const std::string& where = "") {
    StreamPtr st = vek::test::make_stream(s(), owner_.c_str());
    std::vector<std::string> tables{owner_ + "." + table};
    tables.insert(tables.end(), others.begin(), others.end());
    Query q({"ID", "SHAPE"}, tables, where);
    if (int rc = DB_stream_init_query_layer(st.get(), &q.info, spec, log, nullptr); rc != 0)
      return rc;
    const ENVELOPE none{1, 1, 0, 0};
    if (int rc = DB_stream_set_spatial_constraints(st.get(), 1, &w.filter,
                                                   constrained ? w.envelope : none, 0);
        rc != 0)
      return rc;
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    if (int rc = DB_stream_describe_sql(st.get(), nullptr, &count, &defs, nullptr); rc != 0)
      return rc;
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
    if (rc != TQ_FINISHED) search_error_ = DB_stream_get_xerr(st.get()).message;
    TQS_comp_feature_free(&shape);
    return rc == TQ_FINISHED ? 0 : rc;
  }

  // The feature ids a query of SHAPE alone delivers under the window (in the state of spec
  // when there is one).
  std::set<int32_t> shapes(const char* table, Window& w, DB_MV_QUERY_SPEC* spec = nullptr) {
    std::set<int32_t> fids;
    StreamPtr st = vek::test::make_stream(s(), owner_.c_str());
    Query q({"SHAPE"}, {owner_ + "." + table});
    TQS_COMP_FEATURE shape{};
    void* values[1] = {&shape};
    int16_t indicators[1] = {};
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    int32_t row_id = 0;
    EXPECT_EQ(DB_stream_init_query_layer(st.get(), &q.info, spec, nullptr, nullptr), 0);
    EXPECT_EQ(DB_stream_set_spatial_constraints(st.get(), 1, &w.filter, w.envelope, 0), 0);
    EXPECT_EQ(DB_stream_describe_sql(st.get(), nullptr, &count, &defs, nullptr), 0);
    int rc = DB_stream_execute_query(st.get(), 0, 0, values);
    EXPECT_EQ(rc, 0) << DB_stream_get_xerr(st.get()).message;
    while (rc == 0) {
      rc = DB_stream_fetch_row(st.get(), 0, values, indicators, nullptr, &row_id);
      if (rc == 0) fids.insert(shape.shape.fid);
    }
    EXPECT_EQ(rc, TQ_FINISHED) << DB_stream_get_xerr(st.get()).message;
    TQS_comp_feature_free(&shape);
    return fids;
  }
  // Annotation and CAD beside the objects: a case's shape with an annotation text and CAD bytes
  // (either may be absent), and the rows read back with the annotation's text.
  struct AnnoCase {
    const char* name;
    Build build;       // empty: a NULL shape
    const char* text;  // null: no annotation
    Bytes cad;         // empty: no CAD bytes
  };
  struct AnnoFetched {
    int32_t id;
    int16_t indicator;
    Bytes bytes;
    std::string text;
  };
  static Bytes annotated(FEATURE_STRUCT* shape, int32_t bits, const AnnoCase& c,
                         TQS_COMP_FEATURE& f) {
    EXPECT_EQ(TQS_comp_feature_alloc(&f, shape->numofpts, bits, 1), 0);
    EXPECT_EQ(ZirShapeMemcpy(&f.shape, shape), 0);
    bits &= ~(TQS_SHAPE_HAS_ANNO | TQS_SHAPE_HAS_CAD);
    if (c.text != nullptr) {
      EXPECT_EQ(TQS_anno_create(&f.anno), 0);
      std::snprintf(f.anno->text, sizeof f.anno->text, "%s", c.text);
      f.anno->ints[0] = 3;
      f.anno->doubles[3] = 12.5;
      bits |= TQS_SHAPE_HAS_ANNO;
    }
    if (!c.cad.empty()) {
      f.cad = static_cast<TQ_CAD*>(std::calloc(1, sizeof(TQ_CAD)));
      std::memcpy(f.cad->tag, TQ_CAD_TAG, sizeof f.cad->tag);
      f.cad->data = static_cast<unsigned char*>(std::malloc(c.cad.size()));
      std::memcpy(f.cad->data, c.cad.data(), c.cad.size());
      f.cad->size = f.cad->capacity = static_cast<int32_t>(c.cad.size());
      bits |= TQS_SHAPE_HAS_CAD;
    }
    EXPECT_EQ(TQS_feature_compress(&f, bits), 0);
    const int32_t size = TQS_get_compressed_buffer_size(&f);
    return size > 0 ? Bytes(f.buffer, f.buffer + size) : Bytes{};
  }
  // Genuine CAD bytes: the CAD marker, then n bytes of payload.
  static Bytes cad_bytes(int32_t n) {
    Bytes b = {0xAC, 0xDB, 0x91, 0x3A};
    for (int32_t i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(i * 7 + 1));
    return b;
  }
  // Writes every case through an insert stream (ids from 1, in row mode) and gives the bytes
  // written.
  std::vector<Bytes> write_annotated(Layer& layer, const std::vector<AnnoCase>& cases) {
    std::vector<Bytes> written;
    EXPECT_EQ(start_insert(layer.info.table_name, 4, 1), 0) << err();
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      Feature f;
      if (!cases[i].build) {
        written.emplace_back();
        EXPECT_EQ(insert(static_cast<int32_t>(i) + 1, nullptr, 1), 0) << err();
        continue;
      }
      FEATURE_STRUCT* shape = nullptr;
      EXPECT_EQ(SgShapeCreate(layer.info.coordref, &shape), 0);
      EXPECT_EQ(cases[i].build(shape), 0);
      written.push_back(annotated(shape, layer.info.layer_flags, cases[i], f.f));
      SgShapeFree(shape);
      EXPECT_EQ(insert(static_cast<int32_t>(i) + 1, &f.f, 1), 0) << err();
    }
    EXPECT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
    stream_.reset();
    EXPECT_EQ(db_commit(s()), 0);
    return written;
  }
  // Makes the log system tables when they are missing and starts the session's log files.
  void start_logs() {
    if (DB_log_system_tables_exist(s()) != 0) {
      ASSERT_EQ(DB_log_system_tables_create(s()), 0) << err();
    }
    ASSERT_EQ(DB_log_init(s()), 0);
  }
  // Writes ids to a new log file name over the layer's table and SHAPE column (flags say
  // whether they are the table's row ids or the layer's ids), under registration. Gives the
  // record as written, carrying the log file's data id, and the record as stored.
  void write_log_file(const char* name, uint32_t flags, const Layer& layer,
                      const TQ_REGINFO& registration, const std::vector<int32_t>& ids,
                      TQ_LOGINFO& log, TQ_LOGINFO& stored) {
    log = TQ_LOGINFO{};
    std::memcpy(log.tag, TQ_LOGINFO_TAG, sizeof log.tag);
    vek::db::store(log.name, sizeof log.name, name);
    vek::db::store(log.target_table, sizeof log.target_table,
                   (owner_ + "." + layer.info.table_name).c_str());
    log.flags = flags;
    log.layer_id = layer.info.layer_id;
    vek::db::store(log.target_column, sizeof log.target_column, "SHAPE");
    log.registration = registration;
    int32_t fd = 0;
    ASSERT_EQ(DB_log_open(s(), &log, 3, &fd), 0) << err();
    ASSERT_EQ(DB_log_add_id_list(s(), fd, ids.data(), static_cast<int32_t>(ids.size())), 0)
        << err();
    ASSERT_EQ(DB_log_close(s(), fd), 0) << err();
    stored = TQ_LOGINFO{};
    ASSERT_EQ(DB_log_get_by_name(s(), name, &stored), 0) << err();
    log.logfile_data_id = stored.logfile_data_id;
  }
  // ID and SHAPE of every row in id order, the shape read into a record with an annotation;
  // with a window, the rows the Oracle Spatial window search delivers.
  // With into, the first row's shape stays there and the rest is not read.
  // In the state of spec when there is one, and under where when it is given.
  std::vector<AnnoFetched> fetch_annotated(const char* table, Window* w = nullptr,
                                           TQS_COMP_FEATURE* into = nullptr,
                                           DB_MV_QUERY_SPEC* spec = nullptr,
                                           const std::string& where = "") {
    std::vector<AnnoFetched> out;
    StreamPtr st = vek::test::make_stream(s(), owner_.c_str());
    Query q({"ID", "SHAPE"}, {owner_ + "." + table}, where, 0, "ORDER BY ID");
    EXPECT_EQ(DB_stream_init_query_layer(st.get(), &q.info, spec, nullptr, nullptr), 0)
        << DB_stream_get_xerr(st.get()).message;
    if (w != nullptr) {
      EXPECT_EQ(DB_stream_set_spatial_constraints(st.get(), 1, &w->filter, w->envelope, 0), 0)
          << DB_stream_get_xerr(st.get()).message;
    }
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    EXPECT_EQ(DB_stream_describe_sql(st.get(), nullptr, &count, &defs, nullptr), 0)
        << DB_stream_get_xerr(st.get()).message;
    int32_t id = 0;
    TQS_COMP_FEATURE own{};
    TQS_COMP_FEATURE& shape = into != nullptr ? *into : own;
    if (shape.anno == nullptr) {
      EXPECT_EQ(TQS_anno_create(&shape.anno), 0);
    }
    // Cells for the columns the query appended (the row-id and annotation columns).
    const auto n = static_cast<std::size_t>(count > 2 ? count : 2);
    std::vector<std::vector<unsigned char>> cells(n, std::vector<unsigned char>(512));
    std::vector<void*> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = cells[i].data();
    values[0] = &id;
    values[1] = &shape;
    std::vector<int16_t> indicators(n);
    int rc = DB_stream_execute_query(st.get(), 0, 0, values.data());
    EXPECT_EQ(rc, 0) << DB_stream_get_xerr(st.get()).message;
    int32_t row_id = 0;
    while (rc == 0) {
      rc = DB_stream_fetch_row(st.get(), 0, values.data(), indicators.data(), nullptr, &row_id);
      if (rc != 0) break;
      AnnoFetched f{id, indicators[1], {}, shape.anno->text};
      const int32_t size = TQS_get_compressed_buffer_size(&shape);
      if (indicators[1] == TQS_INDICATOR_VALUE && size > 0)
        f.bytes.assign(shape.buffer, shape.buffer + size);
      out.push_back(std::move(f));
      if (into != nullptr) return out;
    }
    EXPECT_EQ(rc, TQ_FINISHED) << DB_stream_get_xerr(st.get()).message;
    TQS_comp_feature_free(&own);
    return out;
  }
  // The cases every annotation test writes: annotation text, CAD bytes, both, neither, NULL.
  static std::vector<AnnoCase> anno_cases() {
    return {
        {"area with a label",
         [](FEATURE_STRUCT* s) { return holed_polygon_at(s, 0); },
         "Main Street",
         {}},
        {"line with CAD bytes",
         [](FEATURE_STRUCT* s) {
           const int32_t parts[1] = {0};
           return SgShapeGenerateSimpleLine(4, 1, parts, kLineAt.data(), nullptr, nullptr, s);
         },
         nullptr, cad_bytes(40)},
        {"point with both", [](FEATURE_STRUCT* s) { return point(s, 20.5, 21.25); }, "P",
         cad_bytes(3000)},
        {"area with neither",
         [](FEATURE_STRUCT* s) { return holed_polygon_at(s, 30); },
         nullptr,
         {}},
        {"NULL", {}, nullptr, {}},
    };
  }

  std::string owner_, schema_;
  std::string search_error_;  // the message of the last search whose fetch failed
  DB_HOST_CONFIG host_{};
  SessionPtr session_;
  StreamPtr stream_;
};

// Coordinates of the layers' reference (origin -1000, 1000 units per coordinate unit).
inline const std::vector<SG_POINT> kLine = {{1, 1}, {2, 3}, {4, 2}, {5, 5}};
inline const std::vector<SG_POINT> kHoled = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0},
                                             {2, 2}, {4, 2},  {4, 4},   {2, 4},  {2, 2}};

inline int holed_polygon(FEATURE_STRUCT* s, const double* z = nullptr, const double* m = nullptr) {
  const int32_t parts[1] = {0};
  return SgShapeGeneratePolygon(static_cast<int32_t>(kHoled.size()), 1, parts, kHoled.data(), z, m,
                                s);
}

inline int holed_polygon_at(FEATURE_STRUCT* s, double d) {
  std::vector<SG_POINT> p = kHoled;
  for (SG_POINT& v : p) {
    v.x += d;
    v.y += d;
  }
  const int32_t parts[1] = {0};
  return SgShapeGeneratePolygon(static_cast<int32_t>(p.size()), 1, parts, p.data(), nullptr,
                                nullptr, s);
}

using SdoColumnSearch = SdoColumn;

// A column layer with annotation and CAD: the business table's TQ_ANNO_CAD_DATA holds the
// shape's header and annotation-and-CAD tail, TQ_ANNO_TEXT the label; both come back into the
// feature by plain fetch and by window search, byte for byte.
class SdoColumnAnno : public SdoColumn {
 protected:
  SessionPtr owner_session() {
    return vek::test::open_user_session(vek::test::Role{schema_, kPassword}, host_);
  }
  void make(Layer& layer) override {
    SdoColumn::make(layer);
    SessionPtr owner = owner_session();
    ASSERT_TRUE(owner);
    const std::string sql = "ALTER TABLE " + owner_ + "." + layer.info.table_name +
                            " ADD (TQ_ANNO_CAD_DATA BLOB, TQ_ANNO_TEXT VARCHAR2(256))";
    ASSERT_EQ(db_sda_execute_immediate(owner.get(), sql.c_str(), 0, DB_EXEC_DDL), 0) << sql;
  }
  // The owner's metadata row and the layer's Oracle Spatial index, for window searches.
  void index(Layer& layer) {
    DB_SDO_GEOM_METADATA metadata = shape_metadata(
        owner_, layer.info.table_name, {"X", -1000, 3000, 0.0005}, {"Y", -1000, 3000, 0.0005});
    SessionPtr owner = owner_session();
    ASSERT_TRUE(owner);
    ASSERT_EQ(db_get_dbms_release(owner.get()), 0);
    ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(owner.get(), &metadata, owner->release_index), 0);
    ASSERT_EQ(db_commit(owner.get()), 0);
    ASSERT_EQ(DB_sqltype_create_index(s(), &layer.info), 0) << err();
    ASSERT_EQ(db_commit(s()), 0);
  }
};

}  // namespace vek::test::sdo

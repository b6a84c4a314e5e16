// Window searches over a grid layer on the database: points, lines and polygons on all three
// levels, 200 seeded windows with envelope, intersects (must and must not hold) and two-filter
// sets, each window's delivered fids against the filters applied to every source shape and,
// for intersects, against PostGIS on a mirror table; and the plans the level statement gets
// on the stand-in, custom and generic.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/search/search_batch.h"
#include "dblayer/oci8/search/search_cursor.h"
#include "outside/oci8/translate.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "tests/dblayer/oci8/query_fixture.h"
#include "vek/db_stream.h"
#include "vek/db_stream_query.h"
#include "vek/db_layer_tables.h"
#include "vek/tqs_filter.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::layers;

// System units: origin (-1000, -1000) and 1000 units per layer unit, as the fixture's layers.
double to_layer(int32_t v) { return v / 1000.0 - 1000.0; }

struct Source {
  int32_t fid;
  int kind;  // 0 point, 1 line, 2 polygon
  std::vector<SG_POINT> points;
  TQS_COMP_FEATURE value{};
};

std::string hex(const unsigned char* p, int32_t n) {
  static const char* d = "0123456789abcdef";
  std::string s = "'\\x";
  for (int32_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s + "'";
}

void make_shape(Source& s) {
  FEATURE_STRUCT* shape = nullptr;
  SgShapeCreate(nullptr, &shape);
  const int32_t n = static_cast<int32_t>(s.points.size());
  const int32_t first[1] = {0};
  if (s.kind == 0) SgShapeGeneratePoint(1, s.points.data(), nullptr, nullptr, shape);
  if (s.kind == 1) SgShapeGenerateSimpleLine(n, 1, first, s.points.data(), nullptr, nullptr, shape);
  if (s.kind == 2) SgShapeGeneratePolygon(n, 1, first, s.points.data(), nullptr, nullptr, shape);
  ZirShapeMemcpy(&s.value.shape, shape);
  SgShapeFree(shape);
  s.value.shape.fid = s.fid;
}

std::vector<Source> make_sources(uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int32_t> where(0, 400'000);
  // Extents that land on levels 1, 2 and 3 of grid {10000, 40000, 160000}.
  const int32_t sizes[] = {3000, 30000, 120000};
  std::vector<Source> out;
  for (int32_t i = 0; i < 150; ++i) {
    Source s;
    s.fid = i + 1;
    s.kind = i % 3;
    const double x = where(gen), y = where(gen), r = sizes[(i / 3) % 3];
    if (s.kind == 0) {
      s.points = {{x, y}};
    } else if (s.kind == 1) {
      s.points = {{x, y}, {x + r, y + r / 3}, {x + r / 2, y + r}};
    } else {
      s.points = {{x, y}, {x + r, y}, {x + r, y + r / 2}, {x + r / 3, y + r}, {x, y}};
    }
    make_shape(s);
    out.push_back(std::move(s));
  }
  return out;
}

std::string wkt(const Source& s) {
  auto xy = [](const SG_POINT& p) {
    return std::to_string(static_cast<int64_t>(p.x)) + " " + std::to_string(static_cast<int64_t>(p.y));
  };
  std::string out = s.kind == 0 ? "POINT(" : s.kind == 1 ? "LINESTRING(" : "POLYGON((";
  for (std::size_t i = 0; i < s.points.size(); ++i) out += (i ? "," : "") + xy(s.points[i]);
  return out + (s.kind == 2 ? "))" : ")");
}

struct Filter {
  TQS_COMP_FEATURE value{};
  ~Filter() { TQS_comp_feature_free(&value); }
};

TQ_FILTER rectangle(const ENVELOPE& e, int32_t method, int32_t truth, Filter& holder) {
  FEATURE_STRUCT* shape = nullptr;
  SgShapeCreate(nullptr, &shape);
  const TQ_ENVELOPE c{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)};
  SgShapeGenerateRectangle(&c, shape);
  ZirShapeMemcpy(&holder.value.shape, shape);
  SgShapeFree(shape);
  TQ_FILTER f{};
  f.filter_type = TQ_FILTER_SHAPE;
  f.shape = &holder.value;
  f.search_method = method;
  f.truth = truth;
  return f;
}

DB_SEARCH_SQL_PARTS layer_parts(const Layer& layer) {
  DB_SEARCH_SQL_PARTS p;
  p.method = 3;
  p.layer_id = layer.info.layer_id;
  p.owner = layer.info.owner;
  p.table = layer.info.table_name;
  p.spatial_column = "SHAPE";
  p.feature_table = p.owner + ".F" + std::to_string(p.layer_id);
  p.index_table = p.owner + ".S" + std::to_string(p.layer_id);
  p.bare_table = p.owner + "." + p.table;
  return p;
}

class SearchWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gis_ = new std::string(Instance::get().gis());
    // The host registers the business table as a layer's.
    vek::test::HostCalls::registration = TQ_REGINFO{};
    vek::test::HostCalls::registration.object_flags = TQ_REG_LAYER_TABLE;
    session_ = vek::test::open_owner_session(vek::test::host_config(0, 5)).release();
    layer_ = new Layer(63, 0x1000016, *gis_, "ROADS", 10.0, 40.0, 160.0);
    layer_->register_row();
    DB_layer_drop_tables(session_, 63);
    ASSERT_EQ(DB_layer_create_tables(session_, 63, "ROADS", 0, 0, 0, ""), 0);
    sources_ = new std::vector<Source>(make_sources(29));
    std::string values;
    for (Source& s : *sources_) {
      Source copy;
      copy.kind = s.kind;
      copy.fid = s.fid;
      copy.points = s.points;
      make_shape(copy);
      ASSERT_EQ(TQS_feature_compress(&copy.value, 0), 0);
      const ENVELOPE& e = s.value.shape.envelope;
      values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(s.fid) + ", " +
                std::to_string(copy.value.shape.numofpts) + ", " +
                std::to_string(copy.value.shape.entity) + ", " + std::to_string(to_layer(e.minx)) +
                ", " + std::to_string(to_layer(e.miny)) + ", " + std::to_string(to_layer(e.maxx)) +
                ", " + std::to_string(to_layer(e.maxy)) + ", 0, 0, " +
                hex(copy.value.buffer, TQS_get_compressed_buffer_size(&copy.value)) + ")";
      TQS_comp_feature_free(&copy.value);
    }
    const std::string schema = Instance::get().gis_lower();
    super("INSERT INTO " + schema + ".f63 (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, "
          "area, len, points) VALUES " + values);
    ASSERT_EQ(DB_layer_generate_spix(session_, &layer_->info, 1), 0);
    ASSERT_EQ(DB_layer_enable_spix_indices(session_, 63), 0);
    // The business rows of the stream query, one per feature, and the rights a stream needs
    // on the layer's tables (VEK made them in GIS's schema).
    super("DELETE FROM " + schema + ".roads");
    // Columns as the DBMS's INTEGER makes them, so the stream describes the shape column as
    // the layer's; a name and a class for the attribute rows.
    super("ALTER TABLE " + schema + ".roads ALTER COLUMN id TYPE numeric(38), ALTER COLUMN "
          "shape TYPE numeric(38), ADD COLUMN IF NOT EXISTS name varchar(20), ADD COLUMN IF NOT "
          "EXISTS class numeric(38)");
    super("INSERT INTO " + schema + ".roads (id, shape, name, class) SELECT fid, fid, 'r' || fid, "
          "fid % 4 FROM " + schema + ".f63");
    // The layer's tables belong to the schema they stand in, as the DBMS would have them, so
    // that the layer record the session caches anew carries VEK's rights on them.
    super("ALTER TABLE " + schema + ".f63 OWNER TO " + schema);
    super("ALTER TABLE " + schema + ".s63 OWNER TO " + schema);
    super("GRANT ALL ON " + schema + ".f63, " + schema + ".s63 TO vek");
    db_layer_cache_remove(session_, 63);

  }
  static void TearDownTestSuite() {
    const std::string schema = Instance::get().gis_lower();
    super("DELETE FROM " + schema + ".roads");
    super("ALTER TABLE " + schema + ".f63 OWNER TO vek");
    super("ALTER TABLE " + schema + ".s63 OWNER TO vek");
    DB_layer_drop_tables(session_, 63);
    for (Source& s : *sources_) TQS_comp_feature_free(&s.value);
    delete sources_;
    delete layer_;
    DB_instance_close(session_);
    delete gis_;
  }

  static std::vector<int32_t> search(DB_SEARCH_STATEMENT& cursor, DB_SEARCH_QUERY& q,
                                     const ENVELOPE& window, TQS_FILTER_BLOCK* block, int* end) {
    const int32_t grid[3] = {10000, 40000, 160000};
    std::vector<int32_t> out;
    TQS_COMP_FEATURE shape{};
    *end = db_search_start(q, cursor, 63, 3, grid, window, 16, 16, block->count);
    while (*end == 0) {
      *end = db_get_spix_fidlist(q, cursor, block);
      if (*end != 0) break;
      *end = db_search_test_batch(q, block, [&](int32_t i, TQS_COMP_FEATURE** f) {
        *f = &shape;
        return cursor.feature(q.row_of_id[static_cast<std::size_t>(i)], &shape);
      });
      for (int32_t p; *end == 0 && (p = db_next_search_feature(q, 0, nullptr)) >= 0;)
        out.push_back(q.ids[static_cast<std::size_t>(p)]);
    }
    TQS_comp_feature_free(&shape);
    return out;
  }

  static inline std::string* gis_ = nullptr;
  static inline DB_SESSION* session_ = nullptr;
  static inline Layer* layer_ = nullptr;
  static inline std::vector<Source>* sources_ = nullptr;
};
VEK_DATABASE_SUITE(SearchWindows);

TEST_F(SearchWindows, DeliveredFidsEqualTheFiltersOverEverySourceShape) {
  // The PostGIS mirror of the shapes, in the baseline database.
  const char* baseline = std::getenv("VEKDB_BASELINE_DATABASE");
  ASSERT_NE(baseline, nullptr);
  vek::test::Database& db = vek::test::Database::get();
  const std::string mirror = "mirror_" + std::to_string(::getpid());
  std::string rows;
  for (const Source& s : *sources_)
    rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(s.fid) + ", '" + wkt(s) + "')";
  auto r = db.super("CREATE TABLE " + mirror + " (id integer, geom geometry); INSERT INTO " +
                        mirror + " SELECT id, ST_GeomFromText(w) FROM (VALUES " + rows + ") v(id, w)",
                    baseline);
  ASSERT_TRUE(r.ok) << r.message;

  DB_SEARCH_STATEMENT cursor(session_, layer_parts(*layer_));
  DB_SEARCH_QUERY q;
  std::mt19937 gen(200);
  std::uniform_int_distribution<int32_t> where(0, 520'000);  // system units are never negative
  std::uniform_int_distribution<int32_t> side(0, 60'000);
  int compared_with_postgis = 0;
  for (int w = 0; w < 200; ++w) {
    const int32_t x = where(gen), y = where(gen);
    const ENVELOPE window{x, y, x + side(gen), y + side(gen)};
    const int kind = w % 4;
    Filter h1, h2;
    std::vector<TQ_FILTER> filters;
    if (kind == 0) filters.push_back(rectangle(window, SM_ENVP, 1, h1));
    if (kind == 1) filters.push_back(rectangle(window, SM_ET_OR_AI, 1, h1));
    if (kind == 2) {
      // Must not hold: the search envelope stays the window of a must-hold envelope filter.
      filters.push_back(rectangle(window, SM_ENVP, 1, h1));
      const ENVELOPE inner{x + 2000, y + 2000, x + 12000, y + 12000};
      filters.push_back(rectangle(inner, SM_AI, 0, h2));
    }
    if (kind == 3) {
      filters.push_back(rectangle(window, SM_ET_OR_AI, 1, h1));
      const ENVELOPE half{x, y, x + (window.maxx - x) / 2, window.maxy};
      filters.push_back(rectangle(half, SM_ENVP, 1, h2));
    }
    SG_FEATURE_SPEC* specs = nullptr;
    const int32_t n = static_cast<int32_t>(filters.size());
    ASSERT_EQ(TQS_generate_feature_specs(n, filters.data(), &specs), 0);
    TQS_FILTER_BLOCK block{static_cast<int16_t>(n), filters.data(), 0, specs, nullptr};
    int end = 0;
    std::vector<int32_t> got = search(cursor, q, window, &block, &end);
    EXPECT_EQ(end, TQ_FINISHED) << "window " << w;
    std::set<int32_t> expected;
    for (Source& s : *sources_) {
      // The same two tests without the index: the envelope, then the shape.
      std::vector<int32_t> marks(static_cast<std::size_t>(n), 0);
      int32_t* m = marks.data();
      int32_t passed = 0, id = 0;
      const TQS_INDEX_ROW row{s.fid, 0, 0, s.value.shape.envelope};
      ASSERT_EQ(TQS_test_envelopes(1, &row, &block, &m, &passed, &id), 0);
      if (passed == 0) continue;
      passed = 0;
      ASSERT_EQ(TQS_test_features(1, &s.value, nullptr, 0, &block, &m, &passed, &id), 0);
      if (passed == 1) expected.insert(s.fid);
    }
    TQS_free_feature_specs(n, filters.data(), specs);
    std::multiset<int32_t> delivered(got.begin(), got.end());
    EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()), expected) << "window " << w;
    EXPECT_EQ(delivered.size(), expected.size()) << "a fid twice, window " << w;
    if (kind == 1) {
      r = db.super("SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM " + mirror +
                       " WHERE ST_Intersects(geom, ST_MakeEnvelope(" + std::to_string(window.minx) +
                       ", " + std::to_string(window.miny) + ", " + std::to_string(window.maxx) +
                       ", " + std::to_string(window.maxy) + "))",
                   baseline);
      ASSERT_TRUE(r.ok) << r.message;
      std::string ours;
      for (int32_t fid : expected) ours += (ours.empty() ? "" : ",") + std::to_string(fid);
      EXPECT_EQ(ours, r.rows[0][0].value_or(""))
          << "window " << w << ": " << window.minx << " " << window.miny << " " << window.maxx
          << " " << window.maxy;
      ++compared_with_postgis;
    }
  }
  EXPECT_EQ(compared_with_postgis, 50);
  db.super("DROP TABLE " + mirror, baseline);
}

// The translator's view of the catalogue, as the stand-in's connection answers it: the leading
// integer-valued columns of multi-column indexes.
class PlanCatalog : public vek::oci8::Catalog {
 public:
  std::optional<vek::oci8::TableColumns> columns(const std::string&) override {
    return std::nullopt;
  }
  std::vector<vek::oci8::IndexLead> leading_index_columns(const std::string& name) override {
    auto r = vek::test::Database::get().super(
        "SELECT a1.attname, a2.attname, format_type(a1.atttypid, a1.atttypmod) FROM pg_index i JOIN pg_attribute a1 ON a1.attrelid = "
        "i.indrelid AND a1.attnum = i.indkey[0] JOIN pg_attribute a2 ON a2.attrelid = i.indrelid "
        "AND a2.attnum = i.indkey[1] WHERE i.indrelid = to_regclass('" + name +
        "') AND i.indnkeyatts > 1 AND (a1.atttypid IN ('int2'::regtype, 'int4'::regtype, "
        "'int8'::regtype) OR (a1.atttypid = 'numeric'::regtype AND a1.atttypmod >= 4 AND "
        "((a1.atttypmod - 4) & 65535) = 0))");
    std::vector<vek::oci8::IndexLead> out;
    for (const auto& row : r.rows)
      out.push_back({row[0].value_or(""), row[1].value_or(""), row[2].value_or("")});
    return out;
  }
};

TEST_F(SearchWindows, LevelStatementsReadTheIndexBoundedByTheWindow) {
  // A larger layer of its own, so that the planner has a choice to make.
  Layer big(64, 0x1000000, *gis_, "ROADS", 10.0, 0.0, 0.0);
  big.register_row();
  DB_layer_drop_tables(session_, 64);
  ASSERT_EQ(DB_layer_create_tables(session_, 64, "ROADS", 0, 0, 0, ""), 0);
  const std::string schema = Instance::get().gis_lower();
  super("INSERT INTO " + schema + ".f64 (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, area, "
        "len) SELECT g, 1, 1, 0, 0, 0, 0, 0, 0 FROM generate_series(1, 60000) g");
  super("INSERT INTO " + schema + ".s64 SELECT g, (g % 300), (g / 300), (g % 300) * 10000, "
        "(g / 300) * 10000, (g % 300) * 10000 + 50, (g / 300) * 10000 + 50 FROM "
        "generate_series(1, 60000) g");
  super("ANALYZE " + schema + ".f64");
  super("ANALYZE " + schema + ".s64");
  PlanCatalog catalog;
  for (int32_t method : {3, 5}) {
    DB_SEARCH_SQL_PARTS parts = layer_parts(big);
    parts.method = method;
    std::string text;
    ASSERT_EQ(db_search_statement_text(parts, &text), 0);
    const vek::oci8::Translation t = vek::oci8::translate(text, &catalog);
    ASSERT_EQ(t.statements.size(), 1u) << text;
    for (const char* mode : {"force_custom_plan", "force_generic_plan"}) {
      SCOPED_TRACE(std::string(mode) + ", method " + std::to_string(method));
      auto r = vek::test::Database::get().super(
          "SET search_path = " + schema + ", public; SET plan_cache_mode = " + mode +
          "; PREPARE p AS " + t.statements[0] +
          "; EXPLAIN EXECUTE p(100, 102, 40, 41, 1020000, 410050, 1000000, 400000)");
      ASSERT_TRUE(r.ok) << r.message << "\n" << t.statements[0];
      std::string plan;
      for (const auto& row : r.rows) plan += row[0].value_or("") + "\n";
      EXPECT_NE(plan.find("s64_ix1"), std::string::npos) << plan;
      EXPECT_NE(plan.find("gx = ANY"), std::string::npos) << plan << t.statements[0];
      EXPECT_EQ(plan.find("Seq Scan on s64"), std::string::npos) << plan;
      if (method == 3) {
        EXPECT_NE(plan.find("f64_uk1"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("Seq Scan on f64"), std::string::npos) << plan;
      }
    }
  }
  DB_layer_drop_tables(session_, 64);
}

// The same search through the stream calls, for each form a query can take: shapes only,
// shapes with attribute rows read by id list, joined attribute rows under a where clause,
// attribute rows without the shape. Every delivered row is its feature's (its id, its name),
// each once, exactly the features the filter passes (and the where clause keeps), then -4.
TEST_F(SearchWindows, StreamQueryDeliversTheSearchedShapes) {
  // The plan test's layer took the table's LAYERS row.
  layer_->register_row();
  // The same tables as a layer of lines and areas, as a view layer (its methods raised to
  // the joined ones), as a point layer (each feature the point of its index row) and as a
  // layer whose features are read by id after the index rows.
  struct Variant {
    const char* name;
    int32_t flags;
    int32_t base_layer_id;
    bool points;
    std::size_t forms;  // the layer's table sets up the first forms
  };
  const Variant variants[] = {{"areas", 0x1000016, 0, false, 4},
                              {"view", 0x1000016, 1, false, 4},
                              {"points", 0x1000002, 0, true, 4},
                              {"by id", 0x1800016, 0, false, 1}};
  // A layer flagged so reads its features from the table its flags name.
  const std::string schema = Instance::get().gis_lower();
  super("CREATE OR REPLACE VIEW " + schema + ".roads_sdogeom AS SELECT * FROM " + schema + ".f63");
  super("ALTER VIEW " + schema + ".roads_sdogeom OWNER TO " + schema);
  super("GRANT SELECT ON " + schema + ".roads_sdogeom TO vek");
  for (const Variant& variant : variants) {
  SCOPED_TRACE(variant.name);
  super("UPDATE vek.layers SET eflags = " + std::to_string(variant.flags) +
        ", base_layer_id = " + std::to_string(variant.base_layer_id) + " WHERE layer_id = 63");
  db_layer_cache_remove(session_, 63);
  DB_STREAM* raw = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 7;
  options.shape_buffer_size = 1 << 16;
  ASSERT_EQ(DB_stream_init(&raw, session_, gis_->c_str(), "ROADS", options), 0);
  vek::test::StreamPtr s(raw);
  struct Form {
    std::vector<std::string> columns;
    std::string where;
    bool shape;
    int32_t skipped_class;  // the where clause drops features of that class (fid % 4), or -1
  };
  const Form forms[] = {
      {{"SHAPE"}, "", true, -1},
      {{"SHAPE", "NAME"}, "", true, -1},
      {{"NAME", "SHAPE"}, "CLASS <> 1", true, 1},
      {{"NAME", "ID"}, "", false, -1},
  };
  const ENVELOPE windows[] = {{100000, 100000, 220000, 260000}, {0, 0, 400000, 400000},
                              {7, 7, 9, 9}};
  for (std::size_t f = 0; f < variant.forms; ++f) {
    const Form& form = forms[f];
    for (const ENVELOPE& window : windows) {
      SCOPED_TRACE(form.columns[0] + (form.columns.size() > 1 ? "," + form.columns[1] : "") +
                   " where '" + form.where + "', window " + std::to_string(window.minx));
      vek::test::query::Query query(form.columns, {*gis_ + ".ROADS"}, form.where);
      ASSERT_EQ(DB_stream_init_query_layer(s.get(), &query.info, nullptr, nullptr, nullptr), 0);
      Filter holder;
      TQ_FILTER filters[1] = {rectangle(window, SM_ET_OR_AI, 1, holder)};
      // A stream's filter names the layer it applies to.
      vek::db::store(filters[0].table, sizeof filters[0].table, (*gis_ + ".ROADS").c_str());
      vek::db::store(filters[0].spatial_column, sizeof filters[0].spatial_column, "SHAPE");
      ASSERT_EQ(DB_stream_set_spatial_constraints(s.get(), 1, filters, window, 0), 0);
      int16_t count = 0;
      TQ_COLUMN_DEF* defs = nullptr;
      ASSERT_EQ(DB_stream_describe_sql(s.get(), nullptr, &count, &defs, nullptr), 0);
      ASSERT_EQ(count, static_cast<int16_t>(form.columns.size()));
      TQS_COMP_FEATURE shape{};
      std::vector<std::vector<char>> cells(form.columns.size(), std::vector<char>(64, 0));
      std::vector<void*> values;
      int name_at = -1;
      for (int16_t k = 0; k < count; ++k) {
        values.push_back(defs[k].column_type == TQ_SHAPE ? static_cast<void*>(&shape)
                                                         : cells[static_cast<std::size_t>(k)].data());
        if (form.columns[static_cast<std::size_t>(k)] == "NAME") name_at = k;
      }
      ASSERT_EQ(defs[form.shape ? (form.columns[0] == "SHAPE" ? 0 : 1) : 0].column_type == TQ_SHAPE,
                form.shape);
      std::vector<int16_t> indicators(values.size(), 0);
      ASSERT_EQ(DB_stream_execute_query(s.get(), 0, 0, values.data()), 0);
      std::multiset<int32_t> got;
      int32_t row_id = 0;
      int rc = 0;
      while ((rc = DB_stream_fetch_row(s.get(), 0, values.data(), indicators.data(), nullptr,
                                       &row_id)) == 0) {
        const int32_t fid = form.shape ? shape.shape.fid : row_id;
        got.insert(fid);
        if (form.shape) {
          EXPECT_EQ(row_id, fid);
          // The delivered points, decoded.
          ASSERT_EQ(TQS_feature_uncompress(1, &shape), 0);
          ASSERT_EQ(TQS_calc_notransmit_fields(&shape), 0);
          const ENVELOPE& e = shape.shape.envelope;
          const ENVELOPE& source = (*sources_)[static_cast<std::size_t>(fid - 1)].value.shape.envelope;
          const ENVELOPE want = variant.points
                                    ? ENVELOPE{source.maxx, source.maxy, source.maxx, source.maxy}
                                    : source;
          EXPECT_TRUE(e.minx == want.minx && e.miny == want.miny && e.maxx == want.maxx &&
                      e.maxy == want.maxy)
              << "fid " << fid;
        }
        if (name_at >= 0) {
          EXPECT_EQ(std::string(cells[static_cast<std::size_t>(name_at)].data()),
                    "r" + std::to_string(fid));
        }
      }
      EXPECT_EQ(rc, TQ_FINISHED);
      // The filter over every source shape.
      SG_FEATURE_SPEC* specs = nullptr;
      ASSERT_EQ(TQS_generate_feature_specs(1, filters, &specs), 0);
      TQS_FILTER_BLOCK block{1, filters, 0, specs, nullptr};
      std::set<int32_t> expected;
      for (Source& source : *sources_) {
        if (source.fid % 4 == form.skipped_class) continue;
        Source point;
        if (variant.points) {
          point.fid = source.fid;
          const ENVELOPE& e = source.value.shape.envelope;
          point.points = {{double(e.maxx), double(e.maxy)}};
          make_shape(point);
        }
        TQS_COMP_FEATURE& value = variant.points ? point.value : source.value;
        int32_t mark = 0;
        int32_t* m = &mark;
        int32_t passed = 0, id = 0;
        const TQS_INDEX_ROW row{source.fid, 0, 0, value.shape.envelope};
        ASSERT_EQ(TQS_test_envelopes(1, &row, &block, &m, &passed, &id), 0);
        if (passed == 1) {
          ASSERT_EQ(TQS_test_features(1, &value, nullptr, 0, &block, &m, &passed, &id), 0);
          if (passed == 1) expected.insert(source.fid);
        }
        TQS_comp_feature_free(&point.value);
      }
      TQS_free_feature_specs(1, filters, specs);
      // The stream keeps the filters it was given until the next set-up.
      DB_stream_set_spatial_constraints(s.get(), 0, nullptr, ENVELOPE{1, 1, 0, 0}, 0);
      EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()), expected);
      EXPECT_EQ(got.size(), expected.size());
      TQS_comp_feature_free(&shape);
    }
  }
  }
  layer_->register_row();
  db_layer_cache_remove(session_, 63);
  super("DROP VIEW " + schema + ".roads_sdogeom");
}

}  // namespace

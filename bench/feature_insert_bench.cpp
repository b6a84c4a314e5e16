// Loading polygons with two attributes through a buffered insert stream (array 250) into a
// layer in normal I/O mode (F<n> and S<n> indexes, the cascade trigger and the spatial-column
// index in place), beside PostGIS COPY of the same rows into a table with a GiST index in the
// baseline database of the same cluster. Rows: VEK_BENCH_ROWS (default 10000, the CI smoke).
// Prints features per second of both and their ratio.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/polygon_gen.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "outside/vekgeom/vekgeom.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_session.h"
#include "vek/db_stream_insert.h"
#include "vek/tqs_shape.h"

namespace {

// Both benchmarks read one cached polygon vector, so they load identical data, and each leaves its
// rate in a global that main reads after the runs. The stream side prepares its session, catalog
// rows and layer tables once, on the first call to session(), and reuses them. The COPY side opens
// its own connection and works in a table named after the process. Catalog set-up, shape
// compression and the building of the COPY text come before the timed loops, which cover the load
// and its commit.
constexpr int32_t kLayer = 901;
// Must agree with xyunits 1000 and the zero offsets of the spatial reference that session()
// inserts: coordinate 12.345 becomes 12345.
constexpr double kUnits = 1000.0;  // system units per coordinate unit, origin 0
double g_system_rate = 0;
double g_copy_rate = 0;

// atoi gives 0 for text without a leading number, so an unset, non-numeric, zero or negative
// setting falls back to 10000.
int rows() {
  const char* text = std::getenv("VEK_BENCH_ROWS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 10000;
}

const std::vector<vek::bench::Polygon>& polygons() {
  static const std::vector<vek::bench::Polygon> p = vek::bench::make_polygons(rows());
  return p;
}

// Nothing here catches the exception, so a failed set-up statement ends the program instead of
// yielding a figure.
void super(const std::string& sql, const std::string& db = {}) {
  auto r = vek::test::Database::get().super(sql, db);
  if (!r.ok) throw std::runtime_error(sql + ": " + r.message);
}

// Handed out by next_fid_callback; each pass sets it back to 1 once the tables are empty.
int32_t g_next_fid = 1;

// Answers lookups by name and by id alike and ignores its arguments, since only one table is
// registered. The insert benchmark also calls it directly for its own TQ_REGINFO.
int registration(void*, const char*, void* out) {
  auto* reg = static_cast<TQ_REGINFO*>(out);
  *reg = TQ_REGINFO{};
  reg->registration_id = 1;
  std::snprintf(reg->owner, sizeof reg->owner, "VEK");
  std::snprintf(reg->table_name, sizeof reg->table_name, "BENCH_POLY");
  reg->object_flags = TQ_REG_LAYER_TABLE;
  return 0;
}

// Static initialisation runs the lambda once. The temporary home is declared first so that it
// exists before the session is opened.
DB_SESSION* session() {
  static vek::test::TempHome home;  // the stored packages' sources
  static DB_SESSION* s = [] {
    DB_HOST_CONFIG config{};
    config.layer_cache_slots = 5;
    config.process_info_callback = [](void*, void* record) {
      static_cast<int32_t*>(record)[0] = 4301;
      static_cast<int32_t*>(record)[2] = 1;
      return 0;
    };
    config.process_lookup_callback = [](void*, int32_t, void*) { return -1; };
    config.registration_callback = registration;
    config.registration_by_id_callback = [](void* d, int32_t, void* out) {
      return registration(d, "", out);
    };
    config.rollback_callback = [](void*) {};
    config.next_fid_callback = [](void*, int32_t, int32_t) { return g_next_fid++; };
    DB_SESSION* opened = vek::bench::open_owner_with_catalog(config);
    super("CREATE TABLE IF NOT EXISTS vek.dbtune (keyword varchar(32) NOT NULL, parameter_name "
          "varchar(32) NOT NULL, config_string varchar(2048))");
    super("INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, "
          "falsem, munits, srtext) VALUES (7, 0, 0, 1000, 0, 1, 0, 1, 'UNKNOWN')");
    db_sda_execute_immediate(opened, "CREATE TABLE VEK.BENCH_POLY (id INTEGER, name "
                             "VARCHAR2(32))", 0, DB_EXEC_DDL);
    // The layer: areas in LONG RAW, grid 250 (radius 5 to 100: at most 4 cells a feature).
    super("INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags, "
          "layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid, "
          "base_layer_id) VALUES (901, 'VEK', 'BENCH_POLY', 'SHAPE', " +
          std::to_string(0x1000000 | 0x10) + ", 0, 250, 0, 0, 0, 0, 1000000, 1000000, 0, 7, 0)");
    if (DB_layer_create_tables(opened, kLayer, "BENCH_POLY", 0, 0, 0, "") != 0)
      throw std::runtime_error(std::string("layer tables: ") +
                               DB_instance_get_xerr(opened).message);
    // Repeats by hand the id, flags, owner, table and column of the vek.layers row above; change
    // both together.
    TQ_LAYERINFO layer{};
    layer.layer_id = kLayer;
    layer.layer_flags = 0x1000000 | 0x10;
    std::snprintf(layer.owner, sizeof layer.owner, "VEK");
    std::snprintf(layer.table_name, sizeof layer.table_name, "BENCH_POLY");
    std::snprintf(layer.spatial_column, sizeof layer.spatial_column, "SHAPE");
    if (DB_layer_alter_user_table(opened, &layer, nullptr) != 0)
      throw std::runtime_error(std::string("enabling: ") + DB_instance_get_xerr(opened).message);
    return opened;
  }();
  return s;
}

// The compressed shapes the client would send, made once.
struct Features {
  std::vector<TQS_COMP_FEATURE> shapes;
  Features() {
    const auto& p = polygons();
    // Sized once and not grown afterwards, so the element addresses given to the stream stay
    // valid.
    shapes.resize(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      TQS_COMP_FEATURE& f = shapes[i];
      f = TQS_COMP_FEATURE{};
      TQS_comp_feature_alloc(&f, 17, 0, 1);
      FEATURE_STRUCT& s = f.shape;
      s.numofpts = 17;
      s.entity = SG_AREA_SHAPE;
      // Starts inside out, so the first point sets all four bounds.
      ENVELOPE e{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
      for (int k = 0; k < 17; ++k) {
        // Adding 0.5 before the truncating cast rounds to the nearest unit for coordinates that
        // are not negative: 12.3456 gives 12346.1, stored as 12346.
        const POINT pt{static_cast<int32_t>(p[i].x[k] * kUnits + 0.5),
                       static_cast<int32_t>(p[i].y[k] * kUnits + 0.5)};
        s.points[k] = pt;
        e = ENVELOPE{std::min(e.minx, pt.x), std::min(e.miny, pt.y), std::max(e.maxx, pt.x),
                     std::max(e.maxy, pt.y)};
      }
      s.envelope = e;
      // Taken from the circle of the polygon's radius, not from the vertices. Length scales by
      // kUnits once and area twice: radius 5 gives about 31416 and 78.5 million.
      s.area = M_PI * p[i].radius * p[i].radius * kUnits * kUnits;
      s.length = 2 * M_PI * p[i].radius * kUnits;
      TQS_feature_compress(&f, 0);
      // Set again so that the stream gets the envelope of the rounded points, whatever compression
      // leaves in the field.
      s.envelope = e;
    }
  }
  ~Features() {
    for (auto& f : shapes) TQS_comp_feature_free(&f);
  }
};

const Features& features() {
  static const Features f;
  return f;
}

void BM_InsertStreamBuffered(benchmark::State& state) {
  // Fetching the session and the shapes here keeps their one-time cost out of the timed loop.
  DB_SESSION* s = session();
  const Features& f = features();
  const auto& p = polygons();
  // A second clock beside the library's timer. It stops after the commit, before the stream is
  // freed, and main's ratio is built on it.
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    super("TRUNCATE vek.s901, vek.f901, vek.bench_poly");
    g_next_fid = 1;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    DB_STREAM* st = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = 250;
    options.attribute_buffer_size = 1 << 20;
    options.shape_buffer_size = 1 << 20;
    DB_stream_init(&st, s, "VEK", "B", options);
    char id[] = "ID", name[] = "NAME", shape[] = "SHAPE";
    // Names, definitions, indicators and values all follow this column order.
    char* names[3] = {id, name, shape};
    TQ_REGINFO reg{};
    registration(nullptr, "", &reg);
    // Each later step runs only while rc is 0, so the first failure stops the load and its code
    // survives to the check at the end.
    int rc = DB_stream_init_insert_table(st, "VEK.BENCH_POLY", &reg, 0, 3, names,
                                         [](void*, int32_t, ENVELOPE, int32_t) { return 0; });
    TQ_COLUMN_DEF defs[3] = {};
    defs[0].column_type = TQ_INTEGER;
    defs[1].column_type = TQ_STRING;
    defs[1].size = 32;
    defs[2].column_type = TQ_SHAPE;
    if (rc == 0) rc = DB_stream_init_array_insert(st, 3, defs, 1);
    for (std::size_t i = 0; rc == 0 && i < p.size(); ++i) {
      int32_t value = p[i].id;
      int16_t indicators[3] = {2, 2, 2};
      // These pointers refer to locals of this pass, so the stream must be done with them when the
      // call returns.
      void* values[3] = {&value, const_cast<char*>(p[i].name.c_str()),
                         const_cast<TQS_COMP_FEATURE*>(&f.shapes[i])};
      rc = DB_stream_execute_insert_table(st, indicators, values, 1, 0);
    }
    // Rows that do not fill an array are still pending: of 10100 rows in arrays of 250, the last
    // 100. They must go out before the commit to belong to it.
    if (rc == 0) rc = DB_stream_flush_buffered_inserts(st);
    if (rc == 0) rc = db_commit(s);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0)
      state.SkipWithError((std::string("insert stream: ") + DB_stream_get_xerr(st).message + " / " +
                           DB_instance_get_xerr(s).message)
                              .c_str());
    // Releases what the stream holds, then the handle itself. The error text above has to be read
    // before this.
    DB_stream_free(st);
    std::free(st);
  }
  // Counts what the last pass left, or -1 if the query fails. At four cells a feature, 10000
  // features give at most 40000.
  const auto count = vek::test::Database::get().super("SELECT count(*) FROM vek.s901");
  state.counters["grid_rows"] = count.ok ? std::atof(count.rows[0][0]->c_str()) : -1;
  state.counters["features_per_second"] = benchmark::Counter(
      static_cast<double>(p.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  g_system_rate = static_cast<double>(p.size()) * static_cast<double>(state.iterations()) / seconds;
}
// Real time is used because much of the work happens in the database server, which this process's
// CPU time would miss.
BENCHMARK(BM_InsertStreamBuffered)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keys and values run in parallel up to the null key. libpq treats a null value, as from an unset
// variable, as not given and uses its default. The caller must call PQfinish.
PGconn* baseline() {
  vek::test::Database& db = vek::test::Database::get();
  const std::string pw = db.owner_password();
  const char* name = std::getenv("VEKDB_BASELINE_DATABASE");
  const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {std::getenv("VEKDB_SOCKET_DIR"), std::getenv("VEKDB_PORT"),
                          name != nullptr ? name : "vek_postgis", "vek", pw.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  return c;
}

void exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  // The status is saved before the result is cleared; the message comes from the connection, so it
  // is still available.
  const ExecStatusType st = PQresultStatus(r);
  PQclear(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    throw std::runtime_error(sql + ": " + PQerrorMessage(c));
}

void BM_PostgisCopy(benchmark::State& state) {
  const auto& p = polygons();
  PGconn* c = baseline();
  const std::string table = "bench_poly_" + std::to_string(getpid());
  // Removes a table left by an earlier process that had the same id.
  exec(c, "DROP TABLE IF EXISTS " + table);
  exec(c, "CREATE TABLE " + table + " (id integer, name varchar(32), geom geometry(Polygon))");
  exec(c, "CREATE INDEX " + table + "_gix ON " + table + " USING gist (geom)");
  // The COPY text the client would send, made once.
  std::string data;
  char number[64];
  for (const auto& g : p) {
    // COPY's text format splits on tabs and newlines, and the name goes in unescaped, so it must
    // hold neither of these nor a backslash.
    data += std::to_string(g.id) + "\t" + g.name + "\tPOLYGON((";
    for (int k = 0; k < 17; ++k) {
      // Three decimals match the 1000 units per coordinate unit on the stream side.
      std::snprintf(number, sizeof number, "%s%.3f %.3f", k > 0 ? "," : "", g.x[k], g.y[k]);
      data += number;
    }
    data += "))\n";
  }
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    exec(c, "TRUNCATE " + table);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    exec(c, "BEGIN");
    PGresult* started = PQexec(c, ("COPY " + table + " (id, name, geom) FROM STDIN").c_str());
    if (PQresultStatus(started) != PGRES_COPY_IN) state.SkipWithError(PQerrorMessage(c));
    PQclear(started);
    // The whole text goes in one call whose length is an int, so it must stay below 2 GiB.
    if (PQputCopyData(c, data.data(), static_cast<int>(data.size())) != 1 ||
        PQputCopyEnd(c, nullptr) != 1)
      state.SkipWithError(PQerrorMessage(c));
    // The server's verdict on the rows arrives only here, after the end of the data was sent.
    PGresult* r = PQgetResult(c);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
    PQclear(r);
    exec(c, "COMMIT");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["features_per_second"] = benchmark::Counter(
      static_cast<double>(p.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  g_copy_rate = static_cast<double>(p.size()) * static_cast<double>(state.iterations()) / seconds;
  exec(c, "DROP TABLE " + table);
  PQfinish(c);
}
BENCHMARK(BM_PostgisCopy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stays silent when a benchmark filter skipped the COPY run, which also avoids dividing by zero.
  if (g_copy_rate > 0)
    std::printf("insert stream / PostGIS COPY: %.0f / %.0f features per second, ratio %.3f\n",
                g_system_rate, g_copy_rate, g_system_rate / g_copy_rate);
  return 0;
}

// An update stream that gives half of a layer's features a new shape and attribute (F<n> rows
// rewritten under their ids, their grid rows replaced, the business rows updated by ROWID) and
// a delete by where text of the other half (the cascade trigger removing their feature and
// grid rows), beside libpq running the same updates and deletes on the same tables; and the
// same update on a NORMALIZED layer (the features' <t>_SDOGEOM rows deleted and written again
// under their ids, the layer tiled again) beside libpq running the same deletes, inserts,
// tiling call and update. Each run is rolled back. Rows: VEK_BENCH_ROWS (default 3000, the CI
// smoke; the NORMALIZED layer takes a third of them). Prints rows per second of both and their
// ratios.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_libpq.h"
#include "bench/bench_session.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_session.h"
#include "vek/db_stream_edit.h"
#include "vek/db_stream_insert.h"
#include "vek/tqs_shape.h"

namespace {

constexpr int32_t kLayer = 902;
constexpr int32_t kNormalizedLayer = 904;
// update stream, libpq update, delete stream, libpq delete, the NORMALIZED update and libpq's
double g_rate[6] = {};

int rows() {
  const char* text = std::getenv("VEK_BENCH_ROWS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 3000;
}

// Rows of the NORMALIZED layer: a lattice of 100 columns 9 units apart.
int normalized_rows() { return std::clamp(rows() / 3, 1, 10000); }

void super(const std::string& sql) {
  auto r = vek::test::Database::get().super(sql);
  if (!r.ok) throw std::runtime_error(sql + ": " + r.message);
}

int32_t g_next_fid = 1;

// The registration of a table (BENCH_EDIT unless another is named).
int registration(void*, const char* table, void* out) {
  auto* reg = static_cast<TQ_REGINFO*>(out);
  *reg = TQ_REGINFO{};
  const bool normalized = table != nullptr && std::strstr(table, "BENCH_NUPD") != nullptr;
  reg->registration_id = normalized ? 3 : 2;
  std::snprintf(reg->owner, sizeof reg->owner, "VEK");
  std::snprintf(reg->table_name, sizeof reg->table_name, normalized ? "BENCH_NUPD" : "BENCH_EDIT");
  reg->object_flags = TQ_REG_LAYER_TABLE;
  return 0;
}

// A square of side d (10 units unless given) at (x, y) in system units (1000 a unit), its
// points coded into the buffer (which differences them in place) unless only the points are
// wanted.
struct Square {
  TQS_COMP_FEATURE f{};
  Square(int32_t x, int32_t y, int32_t d = 10000, bool coded = true) {
    TQS_comp_feature_alloc(&f, 5, 0, 1);
    FEATURE_STRUCT& s = f.shape;
    s.numofpts = 5;
    s.entity = SG_AREA_SHAPE;
    const POINT ring[5] = {{x, y}, {x + d, y}, {x + d, y + d}, {x, y + d}, {x, y}};
    std::memcpy(s.points, ring, sizeof ring);
    s.envelope = ENVELOPE{x, y, x + d, y + d};
    s.area = static_cast<double>(d) * d;
    s.length = 4.0 * d;
    if (!coded) return;
    TQS_feature_compress(&f, 0);
    s.envelope = ENVELOPE{x, y, x + d, y + d};
  }
  ~Square() { TQS_comp_feature_free(&f); }
};

DB_STREAM* new_stream(DB_SESSION* s) {
  DB_STREAM* st = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 250;
  options.attribute_buffer_size = 1 << 20;
  options.shape_buffer_size = 1 << 20;
  DB_stream_init(&st, s, "VEK", "B", options);
  return st;
}

void free_stream(DB_STREAM* st) {
  DB_stream_free(st);
  std::free(st);
}

// n rows into table: feature i a square of the side at offset + (i % 100, i / 100) x spacing
// (system units), TYPE i % 10. Committed.
int load(DB_SESSION* session, const char* table, int32_t n, int32_t spacing, int32_t side,
         int32_t offset, bool coded) {
  DB_STREAM* st = new_stream(session);
  char id[] = "ID", type[] = "TYPE", shape[] = "SHAPE";
  char* names[3] = {id, type, shape};
  TQ_REGINFO reg{};
  registration(nullptr, table, &reg);
  int rc = DB_stream_init_insert_table(st, table, &reg, 0, 3, names,
                                       [](void*, int32_t, ENVELOPE, int32_t) { return 0; });
  TQ_COLUMN_DEF defs[3] = {};
  defs[0].column_type = TQ_INTEGER;
  defs[1].column_type = TQ_INTEGER;
  defs[2].column_type = TQ_SHAPE;
  if (rc == 0) rc = DB_stream_init_array_insert(st, 3, defs, 1);
  for (int32_t i = 0; rc == 0 && i < n; ++i) {
    Square sq((i % 100) * spacing + offset, (i / 100) * spacing + offset, side, coded);
    int32_t t = i % 10;
    int16_t ind[3] = {2, 2, 2};
    void* values[3] = {&i, &t, &sq.f};
    rc = DB_stream_execute_insert_table(st, ind, values, 1, 0);
  }
  if (rc == 0) rc = DB_stream_flush_buffered_inserts(st);
  if (rc == 0) rc = db_commit(session);
  if (rc != 0) std::fprintf(stderr, "%s: %d %s\n", table, rc, DB_stream_get_xerr(st).message);
  free_stream(st);
  return rc;
}

DB_SESSION* session() {
  static vek::test::TempHome home;
  static DB_SESSION* s = [] {
    DB_HOST_CONFIG config{};
    config.layer_cache_slots = 5;
    config.process_info_callback = [](void*, void* record) {
      static_cast<int32_t*>(record)[0] = 4302;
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
    opened->global_privileges = 2 | 4 | 8 | 16;
    opened->global_privileges_read = 1;
    // The keyword table is the owner's, so that the layer tables can read it.
    vek::test::Database& db = vek::test::Database::get();
    if (auto r = db.as("vek", db.owner_password(),
                       "CREATE TABLE IF NOT EXISTS vek.dbtune (keyword varchar(32) NOT NULL, "
                       "parameter_name varchar(32) NOT NULL, config_string varchar(2048))");
        !r.ok)
      throw std::runtime_error("dbtune: " + r.message);
    super(
        "INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext) VALUES (8, 0, 0, 1000, 0, 1, 0, 1, 'UNKNOWN')");
    db_sda_execute_immediate(opened, "CREATE TABLE VEK.BENCH_EDIT (id INTEGER, type INTEGER)", 0,
                             DB_EXEC_DDL);
    super(
        "INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags, "
        "layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid, "
        "base_layer_id) VALUES (902, 'VEK', 'BENCH_EDIT', 'SHAPE', " +
        std::to_string(0x1000000 | 0x10) + ", 0, 250, 0, 0, 0, 0, 1000000, 1000000, 0, 8, 0)");
    if (DB_layer_create_tables(opened, kLayer, "BENCH_EDIT", 0, 0, 0, "") != 0)
      throw std::runtime_error(std::string("layer tables: ") +
                               DB_instance_get_xerr(opened).message);
    TQ_LAYERINFO layer{};
    layer.layer_id = kLayer;
    layer.layer_flags = 0x1000000 | 0x10;
    std::snprintf(layer.owner, sizeof layer.owner, "VEK");
    std::snprintf(layer.table_name, sizeof layer.table_name, "BENCH_EDIT");
    std::snprintf(layer.spatial_column, sizeof layer.spatial_column, "SHAPE");
    if (DB_layer_alter_user_table(opened, &layer, nullptr) != 0)
      throw std::runtime_error(std::string("enabling: ") + DB_instance_get_xerr(opened).message);
    if (load(opened, "VEK.BENCH_EDIT", rows(), 300000, 10000, 0, true) != 0)
      throw std::runtime_error("loading the layer");
    // The NORMALIZED layer: dimensions 0 .. 1000, eight pairs per row, tiles at level 6, a
    // spatial reference of its own.
    super(
        "INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, "
        "falsem, munits, srtext) VALUES (9, 0, 0, 1000, 0, 1, 0, 1, 'UNKNOWN')");
    const char* keyword[][2] = {{"SDO_LB_1", "0"},          {"SDO_UB_1", "1000"},
                                {"SDO_LB_2", "0"},          {"SDO_UB_2", "1000"},
                                {"SDO_TOLERANCE_1", "0.5"}, {"SDO_ORDCNT", "16"},
                                {"SDO_NUMTILES", "6"}};
    for (const auto& k : keyword)
      super(std::string("INSERT INTO vek.dbtune VALUES ('BENCHNUPD', '") + k[0] + "', '" + k[1] +
            "')");
    db_sda_execute_immediate(
        opened, "CREATE TABLE VEK.BENCH_NUPD (id INTEGER, type INTEGER, shape INTEGER)", 0,
        DB_EXEC_DDL);
    super(
        "INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags, "
        "layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid, "
        "base_layer_id, layer_config) VALUES (904, 'VEK', 'BENCH_NUPD', 'SHAPE', " +
        std::to_string(0x800000 | 0x10) + ", 0, 0, 0, 0, 0, 0, 1000, 1000, 0, 9, 0, 'BENCHNUPD')");
    if (DB_layer_create_tables(opened, kNormalizedLayer, "BENCH_NUPD", 0, 0, 0, "BENCHNUPD") != 0)
      throw std::runtime_error(std::string("NORMALIZED layer tables: ") +
                               DB_instance_get_xerr(opened).message);
    if (load(opened, "VEK.BENCH_NUPD", normalized_rows(), 9000, 5000, 1000, false) != 0)
      throw std::runtime_error("loading the NORMALIZED layer");
    for (const char* t : {"bench_nupd", "bench_nupd_sdogeom", "bench_nupd_sdoindex"})
      super(std::string("VACUUM ANALYZE vek.") + t);
    return opened;
  }();
  return s;
}

double elapsed(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives the rows of TYPE < 5 of table TYPE 42 and the square through one update stream.
void update_half(benchmark::State& state, const char* table, Square& moved, double* rate) {
  DB_SESSION* s = session();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    DB_STREAM* st = new_stream(s);
    char type[] = "TYPE", shape[] = "SHAPE";
    char* names[2] = {type, shape};
    int rc = DB_stream_init_update_table(st, table, 2, names, strdup("TYPE < 5"));
    TQ_COLUMN_DEF defs[2] = {};
    defs[0].column_type = TQ_INTEGER;
    defs[1].column_type = TQ_SHAPE;
    if (rc == 0) rc = DB_stream_init_update_buffer(st, 2, defs);
    int32_t value = 42;
    int16_t ind[2] = {2, 2};
    void* values[2] = {&value, &moved.f};
    if (rc == 0) rc = DB_stream_execute_update_table(st, ind, values, 0);
    seconds += elapsed(start);
    if (rc != 0)
      state.SkipWithError(
          (std::string("update stream: ") + DB_stream_get_xerr(st).message).c_str());
    free_stream(st);
    db_oci_rollback(s);
  }
  const int32_t n = std::strstr(table, "BENCH_NUPD") != nullptr ? normalized_rows() : rows();
  *rate = n / 2.0 * static_cast<double>(state.iterations()) / seconds;
  state.counters["rows_per_second"] = *rate;
}

void BM_UpdateStream(benchmark::State& state) {
  Square moved(50000, 50000);
  update_half(state, "VEK.BENCH_EDIT", moved, &g_rate[0]);
}
BENCHMARK(BM_UpdateStream)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DeleteWhere(benchmark::State& state) {
  DB_SESSION* s = session();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    DB_STREAM* st = new_stream(s);
    const int rc = DB_stream_delete_where(st, "VEK.BENCH_EDIT", "TYPE >= 5");
    seconds += elapsed(start);
    if (rc != 0)
      state.SkipWithError((std::string("delete: ") + DB_stream_get_xerr(st).message).c_str());
    free_stream(st);
    db_oci_rollback(s);
  }
  g_rate[2] = rows() / 2.0 * static_cast<double>(state.iterations()) / seconds;
  state.counters["rows_per_second"] = g_rate[2];
}
BENCHMARK(BM_DeleteWhere)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  PQclear(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    throw std::runtime_error(sql + ": " + PQerrorMessage(c));
}

// Runs the statements by libpq inside a transaction rolled back after each run; rate gets n
// rows per second.
void libpq_run(benchmark::State& state, const std::vector<std::string>& statements, int32_t n,
               double* rate) {
  session();
  PGconn* c = vek::bench::owner_libpq();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    exec(c, "BEGIN");
    for (const std::string& sql : statements) exec(c, sql);
    seconds += elapsed(start);
    exec(c, "ROLLBACK");
  }
  *rate = n * static_cast<double>(state.iterations()) / seconds;
  state.counters["rows_per_second"] = *rate;
  PQfinish(c);
}

// The same update by libpq: the features of the rows, their grid rows, the rows.
void BM_LibpqUpdate(benchmark::State& state) {
  libpq_run(state,
            {"UPDATE vek.f902 f SET numofpts = 5, entity = 8, eminx = 50, eminy = 50, emaxx = 60, "
             "emaxy = 60, area = 100, len = 40, points = f.points FROM vek.bench_edit b WHERE "
             "b.shape = f.fid AND b.type < 5",
             "DELETE FROM vek.s902 s USING vek.bench_edit b WHERE b.shape = s.sp_fid AND "
             "b.type < 5",
             "INSERT INTO vek.s902 (gx, gy, eminx, eminy, emaxx, emaxy, sp_fid) SELECT 0, 0, "
             "50000, 50000, 60000, 60000, shape FROM vek.bench_edit WHERE type < 5",
             "UPDATE vek.bench_edit SET type = 42 WHERE type < 5"},
            rows() / 2, &g_rate[1]);
}
BENCHMARK(BM_LibpqUpdate)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibpqDelete(benchmark::State& state) {
  libpq_run(state, {"DELETE FROM vek.bench_edit WHERE type >= 5"}, rows() / 2, &g_rate[3]);
}
BENCHMARK(BM_LibpqDelete)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NormalizedUpdateStream(benchmark::State& state) {
  Square moved(500000, 500000, 5000, false);
  update_half(state, "VEK.BENCH_NUPD", moved, &g_rate[4]);
}
BENCHMARK(BM_NormalizedUpdateStream)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same NORMALIZED update by libpq: the geometry rows and tiles of the rows' features, one
// row of the new square for each, the layer tiled again, the rows.
void BM_LibpqNormalizedUpdate(benchmark::State& state) {
  libpq_run(state,
            {"DELETE FROM vek.bench_nupd_sdogeom g USING vek.bench_nupd b WHERE b.shape = "
             "g.sdo_gid AND b.type < 5",
             "DELETE FROM vek.bench_nupd_sdoindex g USING vek.bench_nupd b WHERE b.shape = "
             "g.sdo_gid AND b.type < 5",
             "INSERT INTO vek.bench_nupd_sdogeom (sdo_gid, sdo_eseq, sdo_etype, sdo_seq, sdo_x1, "
             "sdo_y1, sdo_x2, sdo_y2, sdo_x3, sdo_y3, sdo_x4, sdo_y4, sdo_x5, sdo_y5) SELECT "
             "shape, 0, 3, 0, 500, 500, 505, 500, 505, 505, 500, 505, 500, 500 FROM "
             "vek.bench_nupd WHERE type < 5",
             "CALL mdsys.sdo_admin__populate_index_fixed('VEK.BENCH_NUPD', 6, true)",
             "UPDATE vek.bench_nupd SET type = 42 WHERE type < 5"},
            normalized_rows() / 2, &g_rate[5]);
}
BENCHMARK(BM_LibpqNormalizedUpdate)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_rate[1] > 0)
    std::printf("update stream / libpq: %.0f / %.0f rows per second, ratio %.3f\n", g_rate[0],
                g_rate[1], g_rate[0] / g_rate[1]);
  if (g_rate[3] > 0)
    std::printf("delete by where / libpq: %.0f / %.0f rows per second, ratio %.3f\n", g_rate[2],
                g_rate[3], g_rate[2] / g_rate[3]);
  if (g_rate[5] > 0)
    std::printf("NORMALIZED update stream / libpq: %.0f / %.0f rows per second, ratio %.3f\n",
                g_rate[4], g_rate[5], g_rate[4] / g_rate[5]);
  return 0;
}

// Reading through a stream beside bare libpq on the same cluster and the same rows: the tiles of
// a raster (256 x 256 8-bit pixels, stored as a 4-byte length and the pixels) through the tile
// query and DB_stream_fetch_tile, and one long LONG RAW value through the blob statement and
// DB_stream_get_blob_segment in 60,000-byte segments; libpq selects the same bytea values with
// binary results. Tiles: VEK_BENCH_TILES (default 300, the CI smoke; 10000 for the full run);
// the long value: VEK_BENCH_LONG_MB megabytes (default 1; 10 for the full run). Prints bytes
// per second of both and the ratios.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/bench_libpq.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/core/db_stream.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_raster.h"
#include "vek/db_session.h"
#include "vek/db_stream_query.h"
#include "vek/db_stream_segments.h"
#include "vek/tqs_row_transfer.h"

namespace {

// Reads stored tiles and one long value, each by a stream and by libpq, and compares bytes per
// second. session() creates and fills the tables once; stream() makes a new stream on that session
// for each iteration. Every benchmark keeps its own clock around the read, compares the bytes
// received with the amount stored, and puts its rate into its slot of g_rates. main reads the four
// slots after the runs.
constexpr int32_t kColumn = 952;
constexpr int32_t kBand = 1;
constexpr int kSide = 256;
constexpr int kTileBytes = kSide * kSide;
// Tiles per row of the raster: tile 250 is stored at row 250 / 100 = 2, column 250 % 100 = 50.
constexpr int kColumns = 100;
constexpr int32_t kSegment = 60000;
// A slot stays 0 until its benchmark has run, and main relies on that before it divides.
double g_rates[4] = {};  // bytes per second: tiles, libpq tiles, LONG RAW, libpq LONG RAW

// An unset variable, text without a leading number, zero and negative numbers all give the
// fallback.
int env_count(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : fallback;
}
int tile_count() { return env_count("VEK_BENCH_TILES", 300); }
// The setup writes the value as hex text of twice this length, and PostgreSQL keeps a single value
// below 1 GB, so the setting has to stay below 512.
int long_bytes() { return env_count("VEK_BENCH_LONG_MB", 1) * 1024 * 1024; }

// Turns a failed statement into an exception, so that the setup stops at the first error instead
// of timing half-filled tables.
void super(const std::string& sql) {
  auto r = vek::test::Database::get().super(sql);
  if (!r.ok) throw std::runtime_error(sql.substr(0, 200) + ": " + r.message);
}

// Setup runs inside the static's initializer, once, and is tried again on the next call if it
// throws. home is declared first so that it exists before the session is opened.
DB_SESSION* session() {
  static vek::test::TempHome home;  // the stored packages' sources
  static DB_SESSION* s = [] {
    DB_HOST_CONFIG config{};
    config.process_info_callback = [](void*, void* record) {
      static_cast<int32_t*>(record)[0] = 4303;
      return 0;
    };
    config.process_lookup_callback = [](void*, int32_t, void*) { return -1; };
    // The tile table is registered with its raster column; nothing else is registered.
    config.registration_callback = [](void*, const char* table, void* out) {
      // A substring test, so the name matches with or without its owner in front. BENCH_LR gets -1
      // and counts as not registered.
      if (std::strstr(table, "BENCH_RFETCH") == nullptr) return -1;
      // Filled as a zeroed local and then copied whole, so fields not named here reach the caller
      // as zero.
      TQ_REGINFO r{};
      r.registration_id = 1;
      std::snprintf(r.owner, sizeof r.owner, "VEK");
      std::snprintf(r.table_name, sizeof r.table_name, "BENCH_RFETCH");
      r.object_flags = 0x40;
      *static_cast<TQ_REGINFO*>(out) = r;
      return 0;
    };
    config.registration_by_id_callback = [](void*, int32_t, void*) { return -1; };
    config.rollback_callback = [](void*) {};
    DB_SESSION* opened = vek::bench::open_owner_with_catalog(config);
    super("CREATE TABLE IF NOT EXISTS vek.dbtune (keyword varchar(32) NOT NULL, parameter_name "
          "varchar(32) NOT NULL, config_string varchar(2048))");
    super("GRANT SELECT ON vek.dbtune TO PUBLIC");
    // LONG RAW is not a PostgreSQL type, so these two tables are created through the session and
    // not through super().
    db_sda_execute_immediate(opened, "CREATE TABLE VEK.BENCH_RFETCH (id INTEGER)", 0,
                             DB_EXEC_DDL);
    db_sda_execute_immediate(opened, "CREATE TABLE VEK.BENCH_LR (id INTEGER, v LONG RAW)", 0,
                             DB_EXEC_DDL);
    // The three records are linked by number: the raster names the column, and the band names both
    // the raster and the column.
    TQ_RASCOLINFO column{};
    column.raster_column_id = kColumn;
    std::snprintf(column.owner, sizeof column.owner, "VEK");
    std::snprintf(column.table_name, sizeof column.table_name, "BENCH_RFETCH");
    std::snprintf(column.raster_column, sizeof column.raster_column, "RAS");
    column.minimum_id = 1;
    column.base_raster_column_id = kColumn;
    TQ_RASTERINFO raster{};
    raster.raster_column_id = kColumn;
    raster.raster_id = 1;
    TQ_RASBANDINFO band{};
    band.band_id = kBand;
    band.band_number = 1;
    band.raster_id = 1;
    band.raster_column_id = kColumn;
    band.pixel_type = 65 << 16;  // 8 bits
    band.band_width = kSide * kColumns;
    // The extra row takes in a last row that is only partly filled: 300 tiles give 300 / 100 + 1 =
    // 4 rows, a height of 1024, of which rows 0 to 2 hold tiles.
    band.band_height = kSide * (tile_count() / kColumns + 1);
    band.tile_width = kSide;
    band.tile_height = kSide;
    // The extent ends at the last pixel's index and not at the pixel count: 25,599 by 1,023 with
    // 300 tiles. The tile origin is at the upper end in y.
    band.extent = {0.0, 0.0, band.band_width - 1.0, band.band_height - 1.0};
    band.tile_origin_y = band.band_height - 1.0;
    std::snprintf(band.band_name, sizeof band.band_name, "grey");
    // Adds the name of the step to the session's error text, as the calls below would otherwise
    // fail alike.
    const auto check = [&](int rc, const char* what) {
      if (rc != 0)
        throw std::runtime_error(std::string(what) + ": " + DB_instance_get_xerr(opened).message);
    };
    // The order follows the links: the column first, then its tables, then the raster in that
    // column, and last the band of that raster.
    check(DB_sp_rastercolumn_def_insert(opened, &column), "raster column row");
    check(db_commit(opened), "commit");
    check(DB_rastercolumn_create_tables(opened, kColumn, "BENCH_RFETCH"), "raster tables");
    check(DB_rastercolumn_alter_user_table(opened, &column, nullptr), "raster column");
    check(DB_raster_def_insert(opened, &raster), "raster row");
    // The tile rows below use the literal rasterband_id 1, which has to equal kBand.
    check(DB_rasterband_def_insert(opened, &band), "band row");
    // The tiles: length 65,536 little-endian, then the pixels (a byte pattern per tile).
    super("INSERT INTO vek.vek_blk_" + std::to_string(kColumn) +
          " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) SELECT 1, 0, i / " +
          std::to_string(kColumns) + ", i % " + std::to_string(kColumns) +
          ", '\\x00000100'::bytea || decode(repeat(lpad(to_hex(i % 256), 2, '0'), " +
          std::to_string(kTileBytes) + "), 'hex') FROM generate_series(0, " +
          std::to_string(tile_count() - 1) + ") i");
    // The pattern is two bytes long, hence half as many repeats as bytes: 524,288 for 1 MB.
    super("INSERT INTO vek.bench_lr (id, v) VALUES (1, decode(repeat('a5c3', " +
          std::to_string(long_bytes() / 2) + "), 'hex'))");
    return opened;
  }();
  return s;
}

// Lets unique_ptr do both steps of the release: the stream's contents first, then the block
// itself.
struct StreamFree {
  void operator()(DB_STREAM* s) const {
    DB_stream_free(s);
    std::free(s);
  }
};
using StreamPtr = std::unique_ptr<DB_STREAM, StreamFree>;

// The first call also runs the whole setup, through session(). The caller owns the stream and must
// drop it while the session is still open.
StreamPtr stream() {
  DB_STREAM* raw = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 100;
  options.raster_buffer_size = 1 << 20;
  if (DB_stream_init(&raw, session(), "VEK", "B", options) != 0)
    throw std::runtime_error("stream");
  return StreamPtr(raw);
}

void BM_FetchTiles(benchmark::State& state) {
  // Counts pixels only, without the 4-byte length stored before them: 300 tiles make 19,660,800
  // bytes.
  const std::size_t want = static_cast<std::size_t>(tile_count()) * kTileBytes;
  double seconds = 0;
  for (auto _ : state) {
    // Made before the clock starts, so bytes_per_second leaves out the setup and the opening of
    // the stream. The library's own time column includes them.
    auto st = stream();
    const auto start = std::chrono::steady_clock::now();
    // The names are writable arrays because the call takes char pointers, which a string literal
    // does not convert to.
    char column[] = "RAS";
    char* columns[1] = {column};
    char table[] = "VEK.BENCH_RFETCH";
    char* tables[1] = {table};
    std::size_t bytes = 0;
    bool ok = db_stream_resolve_raster_column(st.get(), 1, columns, 1, tables, 2) == 0 &&
              DB_stream_init_raster_query(st.get()) == 0;
    for (;;) {
      TQ_RASTILEINFO tile{};
      // If the preparation failed, no fetch is tried and -1 ends the loop with ok still false.
      // After real fetches only -4, the end of the tiles, leaves ok true.
      const int rc = ok ? DB_stream_fetch_tile(st.get(), 1, &tile) : -1;
      if (rc != 0) {
        ok = ok && rc == -4;
        break;
      }
      bytes += static_cast<std::size_t>(tile.data_length);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The byte count catches a read that ends normally but too early. The message comes from the
    // stream, which lives until the end of this iteration.
    if (!ok || bytes != want)
      state.SkipWithError((std::string("tile fetch: ") + DB_stream_get_xerr(st.get()).message).c_str());
  }
  g_rates[0] = static_cast<double>(want) * static_cast<double>(state.iterations()) / seconds;
  state.counters["bytes_per_second"] = g_rates[0];
}
BENCHMARK(BM_FetchTiles)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibpqTiles(benchmark::State& state) {
  // Called for its tables alone; the reading uses the separate connection below, opened before the
  // clock starts.
  session();
  PGconn* c = vek::bench::owner_libpq();
  const std::size_t want = static_cast<std::size_t>(tile_count()) * kTileBytes;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The result is compared with pixel bytes, so this helper has to leave the 4-byte length out
    // of its sum.
    const std::size_t bytes = vek::bench::libpq_tile_bytes(c, kColumn, 1);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bytes != want) state.SkipWithError("libpq tiles");
  }
  g_rates[1] = static_cast<double>(want) * static_cast<double>(state.iterations()) / seconds;
  state.counters["bytes_per_second"] = g_rates[1];
  PQfinish(c);
}
BENCHMARK(BM_LibpqTiles)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LongRawSegments(benchmark::State& state) {
  const auto want = static_cast<std::size_t>(long_bytes());
  double seconds = 0;
  for (auto _ : state) {
    auto st = stream();
    const auto start = std::chrono::steady_clock::now();
    std::string id = "id", v = "v", table = "VEK.BENCH_LR";
    char* columns[2] = {id.data(), v.data()};
    char* tables[1] = {table.data()};
    TQ_SQL_CONSTRUCT construct{};
    construct.num_tables = 1;
    construct.tables = tables;
    TQ_QUERYINFO info{};
    info.num_columns = 2;
    info.columns = columns;
    info.construct = &construct;
    int32_t key = 0;
    std::vector<unsigned char> slot(kSegment);
    // The row fetch gets its own slot of one segment's size, apart from the buffer that receives
    // the segments later.
    TQ_BLOB_INFO blob{0, slot.data()};
    void* values[2] = {&key, &blob};
    int16_t indicators[2] = {};
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    int32_t row_id = 0;
    // Each call needs the one before it, and && stops at the first failure. The single row must be
    // fetched before its segments can be read.
    bool ok = DB_stream_init_query_layer(st.get(), &info, nullptr, nullptr, nullptr) == 0 &&
              DB_stream_describe_sql(st.get(), nullptr, &count, &defs, nullptr) == 0 &&
              DB_stream_execute_query(st.get(), 0, 0, values) == 0 &&
              DB_stream_fetch_row(st.get(), 0, values, indicators, nullptr, &row_id) == 0;
    std::vector<unsigned char> buffer(kSegment);
    std::size_t bytes = 0;
    int32_t length = -1;
    // The value ends with a successful call that gives length 0. For 1 MB that is 17 segments of
    // 60,000, one of 28,576 and then the empty one. A failed call clears ok and ends the loop too.
    while (ok) {
      ok = DB_stream_get_blob_segment(st.get(), 1, kSegment, &length, buffer.data()) == 0;
      if (length <= 0) break;
      bytes += static_cast<std::size_t>(length);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok || bytes != want)
      state.SkipWithError((std::string("segments: ") + DB_stream_get_xerr(st.get()).message).c_str());
  }
  g_rates[2] = static_cast<double>(want) * static_cast<double>(state.iterations()) / seconds;
  state.counters["bytes_per_second"] = g_rates[2];
}
BENCHMARK(BM_LongRawSegments)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibpqLongRaw(benchmark::State& state) {
  session();
  PGconn* c = vek::bench::owner_libpq();
  const auto want = static_cast<std::size_t>(long_bytes());
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The final 1 asks for binary results, so PQgetlength gives the size of the value itself; as
    // hex text it would be about twice that.
    PGresult* r = PQexecParams(c, "SELECT id, v FROM vek.bench_lr WHERE id = 1", 0, nullptr,
                               nullptr, nullptr, nullptr, 1);
    std::size_t bytes = 0;
    // On any other outcome bytes stays 0 and the comparison below reports the failure.
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
      bytes = static_cast<std::size_t>(PQgetlength(r, 0, 1));
    PQclear(r);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bytes != want) state.SkipWithError("libpq LONG RAW");
  }
  g_rates[3] = static_cast<double>(want) * static_cast<double>(state.iterations()) / seconds;
  state.counters["bytes_per_second"] = g_rates[3];
  PQfinish(c);
}
BENCHMARK(BM_LibpqLongRaw)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both divisors must be set, so nothing is printed when a filter leaves out either libpq
  // benchmark. Rates are in units of 1e6 bytes, while the size setting counts in 1024 * 1024.
  if (g_rates[1] > 0 && g_rates[3] > 0)
    std::printf("stream / libpq: %d tiles of %d bytes %.1f / %.1f MB/s, ratio %.3f; LONG RAW of "
                "%d bytes in %d-byte segments %.1f / %.1f MB/s, ratio %.3f\n",
                tile_count(), kTileBytes, g_rates[0] / 1e6, g_rates[1] / 1e6,
                g_rates[0] / g_rates[1], long_bytes(), kSegment, g_rates[2] / 1e6,
                g_rates[3] / 1e6, g_rates[2] / g_rates[3]);
  return 0;
}

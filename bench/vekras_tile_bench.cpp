// Tile fetch through the raster client library over a listener beside bare libpq selecting
// the same stored tiles (binary bytea): a raster of 128 x 128 8-bit tiles, each position of
// its grid held, read with a tile query and the tile walk. Tiles: VEK_BENCH_TILES (default
// 300, the smoke run; 10000 for the full run). Prints megabytes per second of both and the
// ratio (goal 0.8).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_libpq.h"
#include "tests/outside/hosts/wire_client.h"
#include "vekapi/tq_connection.h"
#include "vekapi/tq_stream.h"
#include "vekapi/tq_table.h"
#include "vekras/tq_raster.h"

namespace {

using vek::test::wire::Listener;

// 128 x 128: the database layer hands out tiles of at most 65,531 bytes.
constexpr int kSide = 128;
// One byte per pixel: 128 * 128 = 16384 bytes, well under the limit above.
constexpr int kTileBytes = kSide * kSide;
constexpr int kColumns = 100;
constexpr const char* kTable = "BENCH_VEKRAS";
// A zero means that the benchmark has not set its rate, and main then prints no ratio.
double g_rates[2] = {};  // bytes per second: the client library, libpq

int tile_count() {
  const char* text = std::getenv("VEK_BENCH_TILES");
  // An unset variable, text that is not a number, zero and negative values all end in the default
  // of 300.
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 300;
}
// Division rounded up: 300 tiles make (300 + 99) / 100 = 3 rows, and 301 make 4 rows, hence a grid
// of 400.
int rows_of_tiles() { return (tile_count() + kColumns - 1) / kColumns; }
// The grid is whole rows of tiles: the tile count rounded up to them.
int grid_tiles() { return rows_of_tiles() * kColumns; }

void super(const std::string& sql) {
  // Runs the statement as superuser. The message keeps only its first 200 characters, as the tile
  // insert is long.
  auto r = vek::test::Database::get().super(sql);
  if (!r.ok) throw std::runtime_error(sql.substr(0, 200) + ": " + r.message);
}

// Turns a non-zero return code into an exception, so that a failed step ends the set-up; main
// catches it.
void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::to_string(rc));
}

// A listener on its own installation, a raster column with one raster of one band, its tiles
// stored, and a connection of the owner.
struct Setup {
  // Members are destroyed in reverse order, so the listener goes before the home directory it was
  // started on.
  std::unique_ptr<vek::test::TempHome> home;
  std::unique_ptr<Listener> listener;
  TQ_CONNECTION* connection = nullptr;
  int32_t column = 0;
  int32_t band = 0;
  Setup() {
    // Set before the database and the home are made, and only if the caller has not chosen a
    // template.
    if (std::getenv("VEKHOME_TEMPLATE") == nullptr) setenv("VEKHOME_TEMPLATE", VEK_HOME_DIR, 1);
    vek::test::Database::get();
    home = std::make_unique<vek::test::TempHome>();
    const std::string init = (home->path() / "bin" / "vekinit").string() + " >/dev/null 2>&1";
    if (std::system(init.c_str()) != 0) throw std::runtime_error("vekinit failed");
    listener = std::make_unique<Listener>(home->path());
    if (!listener->answers()) throw std::runtime_error("the listener does not answer");
    const std::string pw = vek::test::Database::get().owner_password();
    TQ_ERROR error{};
    check(TQ_connection_create("127.0.0.1", listener->instance().c_str(), "", "vek", pw.c_str(),
                               &error, &connection),
          "connection");
    // From here each step needs the one before: the table carries the raster column, the column's
    // id goes into the raster, and both ids go into the band.
    TQ_COLUMN_DEF id{};
    std::strcpy(id.column_name, "ID");
    id.column_type = TQ_INTEGER;
    id.size = 10;
    check(TQ_table_create(connection, kTable, 1, &id, nullptr), "table");
    TQ_RASCOLINFO* info = nullptr;
    check(TQ_rascolinfo_create(&info), "column info");
    check(TQ_rascolinfo_set_raster_column(info, kTable, "RAS"), "column names");
    check(TQ_rastercolumn_create(connection, info), "raster column");
    // Reads the new column back by name to learn its id, which is copied out before info is freed.
    check(TQ_rastercolumn_get_info_by_name(connection, kTable, "RAS", info), "column id");
    column = info->raster_column_id;
    TQ_rascolinfo_free(info);
    TQ_RASTERINFO* raster = nullptr;
    check(TQ_rasterinfo_create(&raster), "raster info");
    raster->raster_column_id = column;
    int raster_id = 0;
    check(TQ_raster_create(connection, raster, &raster_id), "raster");
    TQ_rasterinfo_free(raster);
    TQ_RASBANDINFO* b = nullptr;
    check(TQ_rasbandinfo_create(&b), "band info");
    b->raster_id = raster_id;
    b->raster_column_id = column;
    b->band_number = 1;
    b->pixel_type = 64 << 16;
    // For the default 300 tiles the band is 12800 by 384 pixels. Its extent ends at 12799 and 383,
    // one less than the pixel counts, and tile_origin_y takes that same 383.
    b->band_width = kSide * kColumns;
    b->band_height = kSide * rows_of_tiles();
    b->tile_width = b->tile_height = kSide;
    b->extent = {0.0, 0.0, b->band_width - 1.0, b->band_height - 1.0};
    b->tile_origin_y = b->band_height - 1.0;
    check(TQ_rasterband_create(connection, b, &band), "band");
    TQ_rasbandinfo_free(b);
    // Fills the grid row by row directly in SQL. Tile i = 258 lands in row 2, column 58, and 258 %
    // 256 = 2 makes each of its pixel bytes 02; lpad keeps two hex digits per byte, as decode
    // needs. Four fixed bytes stand ahead of the 16384 pixel bytes.
    super("INSERT INTO vek.vek_blk_" + std::to_string(column) +
          " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) SELECT " +
          std::to_string(band) + ", 0, i / " + std::to_string(kColumns) + ", i % " +
          std::to_string(kColumns) +
          ", '\\x00400000'::bytea || decode(repeat(lpad(to_hex(i % 256), 2, '0'), " +
          std::to_string(kTileBytes) + "), 'hex') FROM generate_series(0, " +
          std::to_string(grid_tiles() - 1) + ") i");
    // The table's only row, so a single fetch in the benchmark reaches the raster.
    super(std::string("INSERT INTO vek.") + kTable + " (id, ras) VALUES (1, " +
          std::to_string(raster_id) + ")");
  }
  // The raster column and then the table are dropped while the connection is open; the listener is
  // stopped last.
  ~Setup() {
    if (connection != nullptr) {
      TQ_rastercolumn_delete(connection, kTable, "RAS");
      TQ_table_delete(connection, kTable);
      TQ_connection_free(connection);
    }
    if (listener != nullptr) listener->stop();
  }
};

Setup& setup() {
  // If the constructor throws, s does not count as built and its destructor does not run.
  static Setup s;
  return s;
}

void BM_VekrasTiles(benchmark::State& state) {
  Setup& s = setup();
  // Pixel bytes only, without the four that precede them in storage: 300 * 16384 = 4915200 for the
  // default.
  const std::size_t want = static_cast<std::size_t>(grid_tiles()) * kTileBytes;
  double seconds = 0;
  for (auto _ : state) {
    // The clock covers the whole life of the stream, from its creation to its release, not just
    // the tile walk.
    const auto start = std::chrono::steady_clock::now();
    TQ_STREAM* st = nullptr;
    std::string table = std::string("VEK.") + kTable;
    char* tables[1] = {table.data()};
    TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
    char ras[] = "RAS";
    char* names[1] = {ras};
    // The order matters: the fetch must stand on the table's row before tiles can be asked for on
    // the same stream. No tile constraint is passed, and the byte count below confirms that the
    // full grid came back.
    bool ok = TQ_stream_create(s.connection, &st) == 0 &&
              TQ_stream_query(st, 1, names, &construct) == 0 && TQ_stream_execute(st) == 0 &&
              TQ_stream_fetch(st) == 0 && TQ_stream_query_raster_tile(st, nullptr) == 0;
    TQ_RASTILEINFO* tile = nullptr;
    ok = ok && TQ_rastileinfo_create(&tile) == 0;
    std::size_t bytes = 0;
    int rc = 0;
    while (ok && (rc = TQ_stream_get_raster_tile(st, tile)) == 0)
      bytes += static_cast<std::size_t>(tile->data_length);
    // The walk must end with -4, its normal end here; another code makes the pass fail even if
    // bytes have arrived.
    ok = ok && rc == -4;
    TQ_rastileinfo_free(tile);
    TQ_stream_free(st);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok || bytes != want) {
      state.SkipWithError(("tile walk: " + std::to_string(rc) + ", bytes " +
                           std::to_string(bytes)).c_str());
      break;
    }
  }
  // Bytes of all passes over their summed time: three passes of 4915200 bytes in 0.1 s would be
  // about 147 MB/s.
  g_rates[0] = static_cast<double>(want) * static_cast<double>(state.iterations()) / seconds;
  state.counters["bytes_per_second"] = g_rates[0];
}
// A fixed count keeps the library from calling the function repeatedly to settle on one.
BENCHMARK(BM_VekrasTiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibpqTiles(benchmark::State& state) {
  // Needed even if this benchmark runs alone: it stores the tiles and supplies the column and band
  // ids used below.
  Setup& s = setup();
  // Opened before the clock starts, as the client's connection is, so connecting is not timed on
  // either side.
  PGconn* c = vek::bench::owner_libpq();
  const std::size_t want = static_cast<std::size_t>(grid_tiles()) * kTileBytes;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t bytes = vek::bench::libpq_tile_bytes(c, s.column, s.band);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bytes != want) state.SkipWithError("libpq tiles");
  }
  g_rates[1] = static_cast<double>(want) * static_cast<double>(state.iterations()) / seconds;
  state.counters["bytes_per_second"] = g_rates[1];
  PQfinish(c);
}
BENCHMARK(BM_LibpqTiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Set-up happens inside the first benchmark that runs, so its exceptions surface here and end
  // the program with status 1.
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "set-up failed: %s\n", e.what());
    return 1;
  }
  // If a filter leaves out one side, its rate stays 0 and the line is not printed.
  if (g_rates[0] > 0 && g_rates[1] > 0) {
    std::printf("tile fetch: raster client library %.1f MB/s, libpq %.1f MB/s, ratio %.2f "
                "(goal 0.8)\n",
                g_rates[0] / 1e6, g_rates[1] / 1e6, g_rates[0] / g_rates[1]);
  }
  benchmark::Shutdown();
  return 0;
}

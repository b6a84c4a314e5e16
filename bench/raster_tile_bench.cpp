// A raster's tiles written into and read back from the block table of a raster column
// (128 x 128 8-bit tiles stored as a 4-byte length and the pixels, one prepared INSERT run per
// tile in one transaction, one prepared SELECT fetching them in tile order), beside libpq
// inserting and selecting the same bytea values (binary parameters and results) in a table of
// the baseline database on the same cluster. Tiles: VEK_BENCH_TILES (default 300, the CI
// smoke). Prints tiles per second of both and the ratios.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/bench_libpq.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_raster.h"
#include "vek/db_session.h"

namespace {

// This id also names the block table: the SQL below appends it to VEK_BLK_, giving VEK_BLK_951.
constexpr int32_t kColumn = 951;
constexpr int32_t kBand = 1;
constexpr int kTileBytes = 128 * 128;
// 16384 pixel bytes and the 4-byte length make 16388, which still fits the 16-bit length that the
// read receives.
constexpr int kRowBytes = kTileBytes + 4;
// Entries 0 and 1 are divided by entries 2 and 3 in main, write by write and read by read.
double g_rates[4] = {};  // system write, system read, libpq write, libpq read

// Zero, negative and non-numeric settings all give 300, since atoi returns 0 for text without a
// number.
int tile_count() {
  const char* text = std::getenv("VEK_BENCH_TILES");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 300;
}

// Tiles per row of the grid. Tile i sits at row i / 20, column i % 20, so tile 45 is at row 2,
// column 5. Sorting by row and column therefore gives back the index order, which lets both reads
// compare the n-th row with tile n.
int columns() { return 20; }

// The stored form of every tile: its length little-endian, then pixels.
const std::vector<std::string>& tiles() {
  // Generated once and shared by the four benchmarks, so both sides store the same bytes and the
  // reads can check against them.
  static const std::vector<std::string> t = [] {
    std::vector<std::string> out;
    // The fixed seed makes the generator produce the same sequence in every run.
    std::mt19937 random(7);
    for (int i = 0; i < tile_count(); ++i) {
      std::string tile(kRowBytes, '\0');
      const uint32_t n = kTileBytes;
      // The cast keeps the low 8 bits of each shift, lowest byte first: 16384 is 0x4000, so the
      // bytes are 00 40 00 00.
      for (int b = 0; b < 4; ++b) tile[static_cast<std::size_t>(b)] = static_cast<char>(n >> (8 * b));
      for (int k = 4; k < kRowBytes; ++k)
        tile[static_cast<std::size_t>(k)] = static_cast<char>(random() % 32);  // a dull image
      out.push_back(std::move(tile));
    }
    return out;
  }();
  return t;
}

// Runs set-up SQL outside the session being measured and turns a failure into an exception that
// carries the statement and the server's message.
void super(const std::string& sql) {
  auto r = vek::test::Database::get().super(sql);
  if (!r.ok) throw std::runtime_error(sql + ": " + r.message);
}

// Opens the session and creates the raster column on the first call; later calls return the same
// session. Callers fetch it before their timed loop, so the set-up is not measured. The home
// directory is declared first so that it exists before the session opens.
DB_SESSION* session() {
  static vek::test::TempHome home;  // the stored packages' sources
  static DB_SESSION* s = [] {
    DB_HOST_CONFIG config{};
    config.process_info_callback = [](void*, void* record) {
      static_cast<int32_t*>(record)[0] = 4302;
      return 0;
    };
    // The three lookups answer -1 whatever they are asked; this program keeps no processes or
    // registrations to look up.
    config.process_lookup_callback = [](void*, int32_t, void*) { return -1; };
    config.registration_callback = [](void*, const char*, void*) { return -1; };
    config.registration_by_id_callback = [](void*, int32_t, void*) { return -1; };
    config.rollback_callback = [](void*) {};
    DB_SESSION* opened = vek::bench::open_owner_with_catalog(config);
    super("CREATE TABLE IF NOT EXISTS vek.dbtune (keyword varchar(32) NOT NULL, parameter_name "
          "varchar(32) NOT NULL, config_string varchar(2048))");
    super("GRANT SELECT ON vek.dbtune TO PUBLIC");
    db_sda_execute_immediate(opened, "CREATE TABLE VEK.BENCH_RAS (id INTEGER)", 0, DB_EXEC_DDL);
    TQ_RASCOLINFO column{};
    column.raster_column_id = kColumn;
    std::snprintf(column.owner, sizeof column.owner, "VEK");
    std::snprintf(column.table_name, sizeof column.table_name, "BENCH_RAS");
    std::snprintf(column.raster_column, sizeof column.raster_column, "RAS");
    column.minimum_id = 1;
    column.base_raster_column_id = kColumn;
    // The order matters: the column's definition is inserted and committed, then its tables are
    // created, then the user table is altered. The chain stops at the first step that fails, so
    // the error text read below belongs to that step.
    if (DB_sp_rastercolumn_def_insert(opened, &column) != 0 || db_commit(opened) != 0 ||
        DB_rastercolumn_create_tables(opened, kColumn, "BENCH_RAS") != 0 ||
        DB_rastercolumn_alter_user_table(opened, &column, nullptr) != 0)
      throw std::runtime_error(std::string("raster column: ") +
                               DB_instance_get_xerr(opened).message);
    return opened;
  }();
  return s;
}

// Ends the benchmark with the step's name and the session's last error message, so it should be
// called before another call on the session replaces that message.
void fail(benchmark::State& state, DB_SESSION* s, const char* what) {
  state.SkipWithError((std::string(what) + ": " + DB_instance_get_xerr(s).message).c_str());
}

void BM_TileRowsWrite(benchmark::State& state) {
  DB_SESSION* s = session();
  const auto& t = tiles();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Empties the table outside the timing, so each iteration inserts the same row and column
    // numbers into an empty table.
    super("TRUNCATE vek.vek_blk_" + std::to_string(kColumn));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    vek::db::SdaGuard g(s);
    // One slot for each of the five placeholders in the statement below.
    g.sda.bind_slots = 5;
    const std::string sql = "INSERT INTO VEK.VEK_BLK_" + std::to_string(kColumn) +
                            " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) VALUES "
                            "(:rasterband_id, :rrd_factor, :row_nbr, :col_nbr, :block_data)";
    // These variables are bound by address once and then changed before each execute, so they must
    // stay in scope until the last one has run.
    int32_t band = kBand, level = 0, row = 0, col = 0;
    // Sized once and never resized, as its address is bound too; the loop copies each tile into
    // the same buffer.
    std::string data(kRowBytes, '\0');
    // The first failing call ends the chain and leaves ok false, which skips the insert loop and
    // the commit and leads to fail() below.
    bool ok = db_sda_prepare_stmt(&g.sda, sql.c_str()) == 0 &&
              db_sda_bind_by_name(&g.sda, ":rasterband_id", &band, 4, SQLT_INT, nullptr,
                                  nullptr) == 0 &&
              db_sda_bind_by_name(&g.sda, ":rrd_factor", &level, 4, SQLT_INT, nullptr,
                                  nullptr) == 0 &&
              db_sda_bind_by_name(&g.sda, ":row_nbr", &row, 4, SQLT_INT, nullptr, nullptr) == 0 &&
              db_sda_bind_by_name(&g.sda, ":col_nbr", &col, 4, SQLT_INT, nullptr, nullptr) == 0 &&
              db_sda_bind_by_name(&g.sda, ":block_data", data.data(), kRowBytes, SQLT_LBI,
                                  nullptr, nullptr) == 0;
    for (std::size_t i = 0; ok && i < t.size(); ++i) {
      row = static_cast<int32_t>(i) / columns();
      col = static_cast<int32_t>(i) % columns();
      std::memcpy(data.data(), t[i].data(), kRowBytes);
      ok = db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL) == 0;
    }
    // The commit counts towards the measured time, as does the COMMIT in BM_LibpqWrite.
    ok = ok && db_commit(s) == 0;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) fail(state, s, "tile insert");
  }
  g_rates[0] = static_cast<double>(t.size()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["tiles_per_second"] = g_rates[0];
}
BENCHMARK(BM_TileRowsWrite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reads the rows that BM_TileRowsWrite left in the block table. Benchmarks run in the order they
// are registered, so the write must stay registered before this one and be selected along with it.
void BM_TileRowsRead(benchmark::State& state) {
  DB_SESSION* s = session();
  const auto& t = tiles();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    vek::db::SdaGuard g(s);
    g.sda.bind_slots = 1;
    g.sda.define_slots = 3;
    const std::string sql = "SELECT row_nbr, col_nbr, block_data FROM VEK.VEK_BLK_" +
                            std::to_string(kColumn) +
                            " WHERE rasterband_id = :rasterband_id AND rrd_factor = 0 ORDER BY "
                            "row_nbr, col_nbr";
    int32_t band = kBand, row = 0, col = 0;
    // Each fetch overwrites this one buffer, so a tile has to be compared before the next fetch.
    std::vector<char> data(kRowBytes);
    uint16_t length = 0;
    bool ok = db_sda_prepare_stmt(&g.sda, sql.c_str()) == 0 &&
              db_sda_bind_by_name(&g.sda, ":rasterband_id", &band, 4, SQLT_INT, nullptr,
                                  nullptr) == 0 &&
              db_sda_define_by_pos(&g.sda, 1, &row, 4, SQLT_INT, nullptr, nullptr, nullptr) == 0 &&
              db_sda_define_by_pos(&g.sda, 2, &col, 4, SQLT_INT, nullptr, nullptr, nullptr) == 0 &&
              db_sda_define_by_pos(&g.sda, 3, data.data(), kRowBytes, SQLT_LBI, nullptr,
                                   &length, nullptr) == 0;
    std::size_t n = 0;
    // The execute already brings the first row, which is why the loop compares before it fetches.
    // A failed prepare, bind or define gives -1 and skips the loop.
    int rc = ok ? db_sda_execute(&g.sda, 1) : -1;
    while (rc == 0) {
      // A wrong length or differing bytes stop the loop with n short of the tile count, and the
      // check after the loop reports it. The end of the rows and a fetch error also end the loop
      // and are judged by the same count.
      if (length != kRowBytes || std::memcmp(data.data(), t[n].data(), kRowBytes) != 0) break;
      ++n;
      rc = db_sda_fetch_stmt(&g.sda, 1);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (n != t.size()) fail(state, s, "tile read");
  }
  g_rates[1] = static_cast<double>(t.size()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["tiles_per_second"] = g_rates[1];
}
BENCHMARK(BM_TileRowsRead)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each caller gets a connection to close with PQfinish when it is done.
PGconn* baseline() { return vek::bench::baseline_libpq(); }

void exec(PGconn* c, const std::string& sql) { vek::bench::exec_libpq(c, sql); }

// The process id keeps runs beside each other apart in the shared baseline database. BM_LibpqWrite
// creates and fills the table, BM_LibpqRead reads and drops it.
const std::string& baseline_table() {
  static const std::string name = "bench_blk_" + std::to_string(getpid());
  return name;
}

void BM_LibpqWrite(benchmark::State& state) {
  const auto& t = tiles();
  PGconn* c = baseline();
  const std::string& table = baseline_table();
  exec(c, "DROP TABLE IF EXISTS " + table);
  exec(c, "CREATE TABLE " + table + " (rasterband_id integer NOT NULL, rrd_factor integer NOT "
          "NULL, row_nbr integer NOT NULL, col_nbr integer NOT NULL, block_data bytea NOT NULL)");
  // Every insert also maintains this index. Its column order matches the filter and the sort of
  // the read.
  exec(c, "CREATE UNIQUE INDEX " + table + "_uk ON " + table +
          " (rasterband_id, rrd_factor, row_nbr, col_nbr)");
  // The casts in the SQL fix the parameter types, so no type list is passed. The statement belongs
  // to this connection and serves all iterations.
  PGresult* prepared = PQprepare(c, "ins", ("INSERT INTO " + table + " VALUES (1, 0, $1::int4, "
                                            "$2::int4, $3::bytea)").c_str(), 3, nullptr);
  PQclear(prepared);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    exec(c, "TRUNCATE " + table);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // One transaction around all the tiles, so there is a single commit and not one per tile.
    exec(c, "BEGIN");
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Binary int4 parameters travel in network byte order, so row 2 is sent as 00 00 00 02.
      const uint32_t row = htonl(static_cast<uint32_t>(i) / static_cast<uint32_t>(columns()));
      const uint32_t col = htonl(static_cast<uint32_t>(i) % static_cast<uint32_t>(columns()));
      const char* values[3] = {reinterpret_cast<const char*>(&row),
                               reinterpret_cast<const char*>(&col), t[i].data()};
      // Binary values are not null-terminated and the tiles contain zero bytes, so libpq needs the
      // explicit lengths. Format 1 marks a parameter as binary.
      const int lengths[3] = {4, 4, kRowBytes};
      const int formats[3] = {1, 1, 1};
      PGresult* r = PQexecPrepared(c, "ins", 3, values, lengths, formats, 1);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
      // Each execution returns its own result, which has to be cleared or memory grows with every
      // tile. The error text belongs to the result, so it is used before this.
      PQclear(r);
    }
    exec(c, "COMMIT");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_rates[2] = static_cast<double>(t.size()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["tiles_per_second"] = g_rates[2];
  PQfinish(c);
}
BENCHMARK(BM_LibpqWrite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibpqRead(benchmark::State& state) {
  const auto& t = tiles();
  PGconn* c = baseline();
  const std::string& table = baseline_table();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The final 1 asks for binary results, so bytea arrives as raw bytes that memcmp can compare
    // directly, not as escaped text. The whole result is held in memory before the loop starts.
    PGresult* r = PQexecParams(c, ("SELECT row_nbr, col_nbr, block_data FROM " + table +
                                   " WHERE rasterband_id = 1 AND rrd_factor = 0 ORDER BY row_nbr, "
                                   "col_nbr").c_str(),
                               0, nullptr, nullptr, nullptr, nullptr, 1);
    // Counts matching tiles only. A failed query leaves it at 0 and a mismatch stops it early, so
    // the one comparison after the timing covers both.
    std::size_t n = 0;
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      for (int i = 0; i < PQntuples(r); ++i, ++n)
        if (PQgetlength(r, i, 2) != kRowBytes ||
            std::memcmp(PQgetvalue(r, i, 2), t[n].data(), kRowBytes) != 0)
          break;
    }
    PQclear(r);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (n != t.size()) state.SkipWithError("libpq read");
  }
  g_rates[3] = static_cast<double>(t.size()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["tiles_per_second"] = g_rates[3];
  // This is the table's last use, so it is dropped here and the shared database keeps nothing of
  // this run.
  exec(c, "DROP TABLE " + table);
  PQfinish(c);
}
BENCHMARK(BM_LibpqRead)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The libpq rates are the divisors, so nothing is printed unless both libpq benchmarks have run.
  if (g_rates[2] > 0 && g_rates[3] > 0)
    std::printf("tile rows / libpq bytea, %d tiles of %d bytes: write %.0f / %.0f tiles per "
                "second, ratio %.3f; read %.0f / %.0f tiles per second, ratio %.3f\n",
                tile_count(), kRowBytes, g_rates[0], g_rates[2], g_rates[0] / g_rates[2],
                g_rates[1], g_rates[3], g_rates[1] / g_rates[3]);
  return 0;
}

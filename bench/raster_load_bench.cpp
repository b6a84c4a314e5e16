// The raster load as a client runs it: an 8192 x 8192 RGB image of 8-bit bands inserted
// through an insert stream in 256 x 256 tiles over a listener, beside PostGIS's own loader
// (raster2pgsql -t 256x256 -C) piped into psql on the same image (an ENVI band-sequential
// file) and cluster; then the pyramid build of a pyramid-only update, per level. Each pass
// loads a new row (ours) or a new table (the baseline, dropped after the pass outside the
// timing). Prints megabytes per second of both and the ratio (goal 0.8). Under
// VEKBENCH_SMOKE the image is 512 x 512.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_listener.h"
#include "tests/support/test_support.h"
#include "vekapi/tq_connection.h"
#include "vekapi/tq_reginfo_api.h"
#include "vekapi/tq_registration.h"
#include "vekapi/tq_stream.h"
#include "vekapi/tq_table.h"
#include "vekras/tq_raster.h"

namespace {

constexpr const char* kTable = "BENCH_RASLOAD";
constexpr int kBands = 3, kTile = 256, kLevels = 3;
double g_rates[2] = {};      // bytes per second: the client's load, raster2pgsql | psql
double g_level_seconds = 0;  // pyramid build per level

bool smoke() { return std::getenv("VEKBENCH_SMOKE") != nullptr; }
int side() { return smoke() ? 512 : 8192; }
std::size_t image_bytes() {
  return static_cast<std::size_t>(side()) * static_cast<std::size_t>(side()) * kBands;
}

void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::to_string(rc));
}

bool shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

// A listener on its own installation, a table with a raster column, the image in memory and
// as an ENVI file beside it.
struct Setup {
  vek::bench::ListenerInstance& instance = vek::bench::listener_instance();
  TQ_CONNECTION* connection = nullptr;
  std::vector<unsigned char> pixels;  // band after band, row after row
  std::string image_file, psql;
  int32_t next_id = 1;
  Setup() {
    const std::string& pw = instance.password;
    TQ_ERROR error{};
    check(TQ_connection_create("127.0.0.1", instance.listener->instance().c_str(), "", "vek",
                               pw.c_str(), &error, &connection),
          "connection");
    TQ_COLUMN_DEF id{};
    std::strcpy(id.column_name, "ID");
    id.column_type = TQ_INTEGER;
    id.size = 10;
    check(TQ_table_create(connection, kTable, 1, &id, nullptr), "table");
    TQ_REGINFO* reg = nullptr;
    check(TQ_reginfo_create(&reg), "registration");
    check(TQ_reginfo_set_table_name(reg, (std::string("VEK.") + kTable).c_str()), "registration");
    check(TQ_reginfo_set_rowid_column(reg, "ID", TQ_REGINFO_ROWID_USER), "registration");
    check(TQ_registration_create(connection, reg), "registration");
    TQ_reginfo_free(reg);
    TQ_RASCOLINFO* info = nullptr;
    check(TQ_rascolinfo_create(&info), "column info");
    check(TQ_rascolinfo_set_raster_column(info, kTable, "RAS"), "column name");
    check(TQ_rastercolumn_create(connection, info), "raster column");
    TQ_rascolinfo_free(info);
    const int n = side();
    const auto un = static_cast<std::size_t>(n);
    pixels.resize(image_bytes());
    for (int b = 0; b < kBands; ++b)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          pixels[(static_cast<std::size_t>(b) * un + static_cast<std::size_t>(y)) * un +
                 static_cast<std::size_t>(x)] =
              static_cast<unsigned char>((x ^ y) + b * 40 + (x * y >> 9));
    image_file = (instance.home->path() / "image.bsq").string();
    std::FILE* f = std::fopen(image_file.c_str(), "wb");
    if (f == nullptr || std::fwrite(pixels.data(), 1, pixels.size(), f) != pixels.size())
      throw std::runtime_error("image file");
    std::fclose(f);
    std::FILE* h = std::fopen((instance.home->path() / "image.hdr").c_str(), "w");
    if (h == nullptr) throw std::runtime_error("image header");
    std::fprintf(h,
                 "ENVI\nsamples = %d\nlines = %d\nbands = %d\nheader offset = 0\n"
                 "file type = ENVI Standard\ndata type = 1\ninterleave = bsq\nbyte order = 0\n",
                 n, n, kBands);
    std::fclose(h);
    // PostGIS's raster type in the baseline database (made by the superuser, once).
    const std::string baseline = env("VEKDB_BASELINE_DATABASE", "vek_postgis");
    const auto made =
        vek::test::Database::get().super("CREATE EXTENSION IF NOT EXISTS postgis_raster", baseline);
    if (!made.ok) throw std::runtime_error("postgis_raster: " + made.message);
    psql = "PGOPTIONS='--client-min-messages=warning' PGPASSWORD='" + pw +
           "' psql -X -q -v ON_ERROR_STOP=1 -h '" + env("VEKDB_SOCKET_DIR", "") + "' -p '" +
           env("VEKDB_PORT", "") + "' -d '" + env("VEKDB_BASELINE_DATABASE", "vek_postgis") +
           "' -U vek";
  }
  ~Setup() {
    if (connection != nullptr) TQ_connection_free(connection);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Scanline after scanline, band after band.
struct Scanlines {
  const Setup* s;
  std::size_t next = 0;
  static int deliver(void* user, void** data, int* length, void** mask, int* mask_length) {
    auto* l = static_cast<Scanlines*>(user);
    *mask = nullptr;
    *mask_length = 0;
    const std::size_t n = static_cast<std::size_t>(side());
    if (l->next >= n * kBands) {
      *length = 0;
      return 0;
    }
    *data = const_cast<unsigned char*>(l->s->pixels.data()) + l->next * n;
    *length = static_cast<int>(n);
    ++l->next;
    return 0;
  }
};

// One row with the image, or (pyramid) a pyramid-only update of row id.
int load(Setup& s, int32_t id, bool pyramid) {
  TQ_RASTERATTR* attr = nullptr;
  check(TQ_rasterattr_create(&attr, 1), "attribute");
  Scanlines lines{&s};
  if (pyramid) {
    check(TQ_rasterattr_set_pyramid_info(attr, kLevels, 0, 2), "pyramid");
  } else {
    const TQ_ENVELOPE e{0, 0, side() - 1.0, side() - 1.0};
    check(TQ_rasterattr_set_image_size(attr, side(), side(), kBands), "image size");
    check(TQ_rasterattr_set_tile_size(attr, kTile, kTile), "tile size");
    check(TQ_rasterattr_set_pixel_type(attr, 64), "pixel type");
    check(TQ_rasterattr_set_extent(attr, &e), "extent");
    check(TQ_rasterattr_set_callback(attr, &Scanlines::deliver, &lines), "callback");
  }
  TQ_STREAM* st = nullptr;
  check(TQ_stream_create(s.connection, &st), "stream");
  char id_name[] = "ID", ras_name[] = "RAS";
  char* names[2] = {id_name, ras_name};
  int16_t id_ind = 2, ras_ind = 2;
  int rc = pyramid ? TQ_stream_update_by_id(st, kTable, id, 1, names + 1)
                   : TQ_stream_insert_table(st, kTable, 2, names);
  if (rc == 0 && !pyramid) rc = TQ_stream_bind_input_column(st, 1, &id, &id_ind);
  if (rc == 0) rc = TQ_stream_bind_input_column(st, pyramid ? 1 : 2, attr, &ras_ind);
  if (rc == 0) rc = TQ_stream_execute(st);
  TQ_stream_free(st);
  TQ_rasterattr_free(attr);
  return rc;
}

// Runs pass once per iteration, timed (each iteration's time divided by share); the seconds
// of all passes, or 0 after the first failing pass (its message ends the benchmark).
template <typename Pass>
double timed(benchmark::State& state, double share, const Pass& pass) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = pass();
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t / share);
    seconds += t;
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return 0;
    }
  }
  return seconds;
}

std::string failed(const char* what, int rc) {
  return rc == 0 ? std::string() : std::string(what) + ": " + std::to_string(rc);
}

void BM_ClientLoad(benchmark::State& state) {
  Setup& s = setup();
  const double seconds =
      timed(state, 1, [&] { return failed("load", load(s, s.next_id++, false)); });
  if (seconds <= 0) return;
  g_rates[0] =
      static_cast<double>(image_bytes()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["bytes_per_second"] = g_rates[0];
}
BENCHMARK(BM_ClientLoad)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Raster2pgsql(benchmark::State& state) {
  Setup& s = setup();
  const std::filesystem::path script = s.instance.home->path() / "raster2pgsql.sh";
  std::FILE* f = std::fopen(script.c_str(), "w");
  if (f == nullptr) {
    state.SkipWithError("script");
    return;
  }
  // A table of this run's own: runs beside each other share the baseline database.
  const std::string table = "bench_rast_" + std::to_string(getpid());
  std::fprintf(f, "set -o pipefail\nraster2pgsql -t %dx%d -C '%s' %s 2>/dev/null | %s >/dev/null\n",
               kTile, kTile, s.image_file.c_str(), table.c_str(), s.psql.c_str());
  std::fclose(f);
  const std::string drop = s.psql + " -c 'DROP TABLE IF EXISTS " + table + "' >/dev/null 2>&1";
  shell(drop);
  const double seconds = timed(state, 1, [&] {
    const bool ok = shell("bash '" + script.string() + "'");
    shell(drop);
    return ok ? std::string() : std::string("raster2pgsql | psql failed");
  });
  if (seconds <= 0) return;
  g_rates[1] =
      static_cast<double>(image_bytes()) * static_cast<double>(state.iterations()) / seconds;
  state.counters["bytes_per_second"] = g_rates[1];
}
BENCHMARK(BM_Raster2pgsql)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A pyramid-only update of the first loaded row: its levels deleted and built again.
void BM_PyramidPerLevel(benchmark::State& state) {
  Setup& s = setup();
  if (s.next_id == 1 && load(s, s.next_id++, false) != 0) {
    state.SkipWithError("load");
    return;
  }
  const double seconds = timed(state, kLevels, [&] { return failed("pyramid", load(s, 1, true)); });
  if (seconds <= 0) return;
  g_level_seconds = seconds / kLevels / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PyramidPerLevel)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "set-up failed: %s\n", e.what());
    return 1;
  }
  if (g_rates[0] > 0 && g_rates[1] > 0) {
    std::printf(
        "raster load %dx%d RGB: client %.1f MB/s, raster2pgsql | psql %.1f MB/s, "
        "ratio %.2f (goal 0.8)\n",
        side(), side(), g_rates[0] / 1e6, g_rates[1] / 1e6, g_rates[0] / g_rates[1]);
  }
  if (g_level_seconds > 0)
    std::printf("pyramid build (bilinear, %d bands): %.3f s per level\n", kBands, g_level_seconds);
  benchmark::Shutdown();
  return 0;
}

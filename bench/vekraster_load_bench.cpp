// The raster command as a user runs it: an RGB image imported into a new table with a raster
// column in 128 x 128 tiles over a listener, beside PostGIS's raster loader (raster2pgsql -t
// 128x128 -C) piped into psql; and the stored raster exported to a TIFF, beside gdal_translate
// reading the PostGIS raster of the same tiles. Same image and cluster; each import pass goes
// into a fresh table, dropped after the pass outside the timing. Prints MB/s of image pixels
// and the ratios (baseline time / ours: above 1 is faster).
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/bench_listener.h"
#include "tests/outside/hosts/wire_client.h"
#include "tests/support/test_support.h"

namespace {


bool smoke() { return std::getenv("VEKBENCH_SMOKE") != nullptr; }
int side() { return smoke() ? 256 : 4096; }
double image_bytes() { return 3.0 * side() * side(); }

bool shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

// The shared instance and listener, and what this benchmark prepares on them.
struct Instance : vek::bench::ListenerInstance {
  Instance() {
    // PostGIS's raster type, for the baselines' tables.
    if (!vek::test::Database::get()
             .super("CREATE EXTENSION IF NOT EXISTS postgis_raster",
                    env_or("VEKDB_BASELINE_DATABASE", "vek_postgis"))
             .ok)
      std::fprintf(stderr, "postgis_raster could not be made\n");
    image = (home->path() / "image.tif").string();
    // Three bands of 8 bits, band-sequential raw pixels that GDAL turns into the TIFF.
    const std::string raw = (home->path() / "image.raw").string();
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    const int n = side();
    std::vector<unsigned char> row(static_cast<std::size_t>(n));
    for (int b = 0; b < 3 && f != nullptr; ++b)
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x)
          row[static_cast<std::size_t>(x)] = static_cast<unsigned char>((x * 7 + y * 13 + b * 50 + (x * y) % 11));
        std::fwrite(row.data(), 1, row.size(), f);
      }
    if (f != nullptr) std::fclose(f);
    std::FILE* h = std::fopen((home->path() / "image.hdr").c_str(), "w");
    if (h != nullptr) {
      std::fprintf(h, "ENVI\nsamples = %d\nlines = %d\nbands = 3\nheader offset = 0\n"
                      "data type = 1\ninterleave = bsq\nbyte order = 0\n", n, n);
      std::fclose(h);
    }
    if (!shell("gdal_translate -q -of GTiff -co INTERLEAVE=BAND '" + raw + "' '" + image + "'"))
      std::fprintf(stderr, "the image could not be made\n");
  }
  std::string image;
};

Instance& instance() {
  static Instance i;
  return i;
}

std::string psql(const Instance& i) {
  return "PGPASSWORD='" + i.password + "' psql -X -q -v ON_ERROR_STOP=1 -h '" +
         env_or("VEKDB_SOCKET_DIR", "") + "' -p '" + env_or("VEKDB_PORT", "") + "' -d '" +
         env_or("VEKDB_BASELINE_DATABASE", "vek_postgis") + "' -U vek";
}

// Runs the text as a bash script, so that pipefail reports a failure of either side.
bool script(const Instance& i, const std::string& name, const std::string& text) {
  const std::filesystem::path path = i.home->path() / (name + ".sh");
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "set -o pipefail\n%s\n", text.c_str());
  std::fclose(f);
  return shell("bash " + path.string());
}

std::string vekraster(const Instance& i, const std::string& args) {
  return "VEKSERVER=127.0.0.1 VEKINSTANCE=" + i.listener->instance() + " VEKUSER=vek VEKPASSWORD='" +
         i.password + "' " + (i.home->path() / "bin" / "vekraster").string() + " " + args + " > " +
         (i.home->path() / "vekraster.out").string() + " 2>&1";
}

void said(const Instance& i) { shell("tail -n 20 " + (i.home->path() / "vekraster.out").string() + " >&2"); }

void counters(benchmark::State& state) {
  state.counters["MB/s"] = benchmark::Counter(image_bytes() / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VekrasterImport(benchmark::State& state) {
  Instance& i = instance();
  for (auto _ : state) {
    if (!script(i, "import", vekraster(i, "-o import -l BENCH_IMP,RAS -t 128,128 -f " + i.image))) {
      said(i);
      state.SkipWithError("vekraster import failed");
      break;
    }
    state.PauseTiming();
    script(i, "drop", vekraster(i, "-o drop -t BENCH_IMP"));
    state.ResumeTiming();
  }
  counters(state);
}

void BM_Raster2pgsqlPsql(benchmark::State& state) {
  Instance& i = instance();
  const std::string load =
      "raster2pgsql -t 128x128 -C " + i.image + " bench_rimp 2>/dev/null | " + psql(i) + " > " +
      (i.home->path() / "psql.out").string() + " 2>&1";
  for (auto _ : state) {
    if (!script(i, "raster2pgsql", load)) {
      shell("tail -n 5 " + (i.home->path() / "psql.out").string() + " >&2");
      state.SkipWithError("raster2pgsql | psql failed");
      break;
    }
    state.PauseTiming();
    script(i, "drop", psql(i) + " -c 'DROP TABLE IF EXISTS bench_rimp' >/dev/null 2>&1");
    state.ResumeTiming();
  }
  counters(state);
}

// The exports read what one load stored, made once before the first pass.
void BM_VekrasterExport(benchmark::State& state) {
  Instance& i = instance();
  static const bool loaded =
      script(i, "export-load", vekraster(i, "-o import -l BENCH_EXP,RAS -t 128,128 -f " + i.image));
  if (!loaded) {
    said(i);
    state.SkipWithError("vekraster import failed");
    return;
  }
  static const std::string id = [&i] {
    std::FILE* f = std::fopen((i.home->path() / "vekraster.out").c_str(), "r");
    std::string text;
    char buffer[4096];
    for (std::size_t n; f != nullptr && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    if (f != nullptr) std::fclose(f);
    const std::size_t at = text.find("Raster ID : ");
    return at == std::string::npos ? std::string("1") : text.substr(at + 12, text.find('\n', at) - at - 12);
  }();
  const std::string out = (i.home->path() / "exported.tif").string();
  for (auto _ : state) {
    std::filesystem::remove(out);
    if (!script(i, "export", vekraster(i, "-o export -l BENCH_EXP,RAS -v " + id + " -f " + out))) {
      said(i);
      state.SkipWithError("vekraster export failed");
      break;
    }
  }
  counters(state);
}

void BM_GdalTranslatePostgis(benchmark::State& state) {
  Instance& i = instance();
  static const bool loaded = script(
      i, "pg-load",
      psql(i) + " -c 'DROP TABLE IF EXISTS bench_rexp' >/dev/null 2>&1; raster2pgsql -t 128x128 -C " +
          i.image + " bench_rexp 2>/dev/null | " + psql(i) + " >/dev/null");
  if (!loaded) {
    state.SkipWithError("raster2pgsql | psql failed");
    return;
  }
  const std::string out = (i.home->path() / "translated.tif").string();
  const std::string translate =
      "PGPASSWORD='" + i.password + "' gdal_translate -q \"PG:host=" + env_or("VEKDB_SOCKET_DIR", "") +
      " port=" + env_or("VEKDB_PORT", "") + " dbname=" + env_or("VEKDB_BASELINE_DATABASE", "vek_postgis") +
      " user=vek table=bench_rexp mode=2\" '" + out + "' >/dev/null 2>&1";
  for (auto _ : state) {
    std::filesystem::remove(out);
    if (!script(i, "translate", translate)) {
      state.SkipWithError("gdal_translate failed");
      break;
    }
  }
  counters(state);
}

BENCHMARK(BM_VekrasterImport)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Raster2pgsqlPsql)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VekrasterExport)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GdalTranslatePostgis)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vek::bench::RatioReporter reporter(
      {{"BM_VekrasterImport/iterations:1/real_time", "BM_Raster2pgsqlPsql/iterations:1/real_time"},
       {"BM_VekrasterExport/iterations:1/real_time", "BM_GdalTranslatePostgis/iterations:1/real_time"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratios();
  benchmark::Shutdown();
  return 0;
}

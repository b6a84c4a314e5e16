// The shapefile loader as a user runs it: a shapefile of 1 000 000 points and one of 100 000
// polygons, each with three attribute columns, loaded into a new layer with its spatial index
// over a listener, beside PostGIS's own loader piped into psql (dump format, so COPY, with a
// GiST index) and GDAL's ogr2ogr into PostGIS, on the same files and cluster. Each pass loads
// into a fresh table; the table is dropped after the pass, outside the timing. Prints the
// ratios (baseline time / ours: above 1 is faster).
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <sys/wait.h>

#include <cmath>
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
int point_count() { return smoke() ? 2000 : 1000000; }
int polygon_count() { return smoke() ? 500 : 100000; }

void write_points(const std::string& base, int n) {
  SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POINT);
  DBFHandle dbf = DBFCreateEx((base + ".dbf").c_str(), "UTF-8");
  DBFAddField(dbf, "NAME", FTString, 24, 0);
  DBFAddField(dbf, "COUNT", FTInteger, 9, 0);
  DBFAddField(dbf, "RATIO", FTDouble, 14, 4);
  for (int i = 0; i < n; ++i) {
    const double x = 10.0 + (i * 7919 % 99991) / 10.0, y = 10.0 + (i * 104729 % 99989) / 10.0;
    SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
    SHPWriteObject(shp, -1, o);
    SHPDestroyObject(o);
    DBFWriteStringAttribute(dbf, i, 0, ("site " + std::to_string(i)).c_str());
    DBFWriteIntegerAttribute(dbf, i, 1, i);
    DBFWriteDoubleAttribute(dbf, i, 2, i / 8.0);
  }
  SHPClose(shp);
  DBFClose(dbf);
}

// n polygons of 16 vertices (closed) scattered over 10 000 x 10 000, with a name, a count and
// a ratio each.
void write_polygons(const std::string& base, int n) {
  SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POLYGON);
  DBFHandle dbf = DBFCreateEx((base + ".dbf").c_str(), "UTF-8");
  DBFAddField(dbf, "NAME", FTString, 24, 0);
  DBFAddField(dbf, "COUNT", FTInteger, 9, 0);
  DBFAddField(dbf, "RATIO", FTDouble, 14, 4);
  for (int i = 0; i < n; ++i) {
    const double cx = 50.0 + (i * 7919 % 9900), cy = 50.0 + (i * 104729 % 9900);
    const double r = 5.0 + i % 40;
    double x[17], y[17];
    for (int k = 0; k < 16; ++k) {
      // Clockwise: an outer ring.
      const double a = -2.0 * M_PI * k / 16.0;
      x[k] = cx + r * std::cos(a);
      y[k] = cy + r * std::sin(a);
    }
    x[16] = x[0];
    y[16] = y[0];
    SHPObject* o = SHPCreateSimpleObject(SHPT_POLYGON, 17, x, y, nullptr);
    SHPWriteObject(shp, -1, o);
    SHPDestroyObject(o);
    DBFWriteStringAttribute(dbf, i, 0, ("parcel " + std::to_string(i)).c_str());
    DBFWriteIntegerAttribute(dbf, i, 1, i);
    DBFWriteDoubleAttribute(dbf, i, 2, i / 8.0);
  }
  SHPClose(shp);
  DBFClose(dbf);
}

// The shared instance and listener, and what this benchmark prepares on them.
struct Instance : vek::bench::ListenerInstance {
  Instance() {
    points = (home->path() / "sites").string();
    write_points(points, point_count());
    polygons = (home->path() / "parcels").string();
    write_polygons(polygons, polygon_count());
  }
  std::string points;
  std::string polygons;
};

Instance& instance() {
  static Instance i;
  return i;
}

bool shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

std::string socket_dir() {
  const char* socket = std::getenv("VEKDB_SOCKET_DIR");
  return socket != nullptr ? socket : "";
}
std::string port() {
  const char* p = std::getenv("VEKDB_PORT");
  return p != nullptr ? p : "";
}
// The cluster's PostGIS database, where the baselines load.
std::string baseline_database() {
  const char* name = std::getenv("VEKDB_BASELINE_DATABASE");
  return name != nullptr ? name : "vek_postgis";
}

std::string psql(const Instance& i) {
  return "PGPASSWORD='" + i.password + "' psql -X -q -v ON_ERROR_STOP=1 -h '" + socket_dir() + "' -p '" +
         port() + "' -d '" + baseline_database() + "' -U vek";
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

std::string vek_env(const Instance& i) {
  return "VEKSERVER=127.0.0.1 VEKINSTANCE=" + i.listener->instance() + " VEKUSER=vek VEKPASSWORD='" +
         i.password + "' ";
}

const std::string& source(const Instance& i, int dataset) { return dataset == 0 ? i.points : i.polygons; }

// range(0): 0 the points, 1 the polygons.
void BM_Shp2vek(benchmark::State& state) {
  Instance& i = instance();
  const std::string& file = source(i, static_cast<int>(state.range(0)));
  // A table per data set: each pass makes its layer again.
  const std::string table = "BENCH_SHP" + std::to_string(state.range(0));
  const std::string load = vek_env(i) + (i.home->path() / "bin" / "shp2vek").string() +
                           " -o create -l " + table + ",SHAPE -a all -c 10000 -f " + file + " > " +
                           (i.home->path() / "shp2vek.out").string() + " 2>&1";
  const std::string remove =
      vek_env(i) + (i.home->path() / "bin" / "vektable").string() + " -o delete -t " + table + " -N -q >/dev/null 2>&1";
  for (auto _ : state) {
    if (!script(i, "shp2vek", load)) {
      // What the loader said, before the bench home goes.
      shell("tail -n 20 " + (i.home->path() / "shp2vek.out").string() + " >&2");
      state.SkipWithError("shp2vek failed");
      break;
    }
    state.PauseTiming();
    script(i, "remove", remove);
    state.ResumeTiming();
  }
  state.counters["features/s"] = benchmark::Counter(
      state.range(0) == 0 ? point_count() : polygon_count(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Shp2pgsqlPsql(benchmark::State& state) {
  Instance& i = instance();
  const std::string& file = source(i, static_cast<int>(state.range(0)));
  const std::string load = "shp2pgsql -D -I -s 0 " + file + ".shp bench_pg 2>/dev/null | " + psql(i) + " >/dev/null";
  for (auto _ : state) {
    if (!script(i, "shp2pgsql", load)) {
      state.SkipWithError("shp2pgsql | psql failed");
      break;
    }
    state.PauseTiming();
    script(i, "drop", psql(i) + " -c 'DROP TABLE IF EXISTS bench_pg' >/dev/null 2>&1");
    state.ResumeTiming();
  }
  state.counters["features/s"] = benchmark::Counter(
      state.range(0) == 0 ? point_count() : polygon_count(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Ogr2ogr(benchmark::State& state) {
  Instance& i = instance();
  const std::string& file = source(i, static_cast<int>(state.range(0)));
  const std::string load = "PGPASSWORD='" + i.password + "' ogr2ogr -f PostgreSQL 'PG:host=" + socket_dir() +
                           " port=" + port() + " dbname=" + baseline_database() + " user=vek' " + file +
                           ".shp -nln bench_og -lco SPATIAL_INDEX=GIST >/dev/null 2>&1";
  for (auto _ : state) {
    if (!script(i, "ogr2ogr", load)) {
      state.SkipWithError("ogr2ogr failed");
      break;
    }
    state.PauseTiming();
    script(i, "drop", psql(i) + " -c 'DROP TABLE IF EXISTS bench_og' >/dev/null 2>&1");
    state.ResumeTiming();
  }
  state.counters["features/s"] = benchmark::Counter(
      state.range(0) == 0 ? point_count() : polygon_count(), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Shp2vek)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Shp2pgsqlPsql)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ogr2ogr)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* dataset : {"0", "1"})  // points, polygons
    for (const char* baseline : {"BM_Shp2pgsqlPsql", "BM_Ogr2ogr"})
      pairs.emplace_back(std::string("BM_Shp2vek/") + dataset + "/iterations:1/real_time",
                         std::string(baseline) + "/" + dataset + "/iterations:1/real_time");
  vek::bench::RatioReporter reporter(pairs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratios();
  benchmark::Shutdown();
  return 0;
}

// Window search over a layer of random polygons against PostGIS on the same cluster.
//
// N polygons (fixed seed; buffers of uniform points, radius 5-100, 17 vertices, in a
// 1e6 x 1e6 domain, with an int and a text) go into a layer (F<n> and S<n> by plain SQL, the
// index rows computed with the grid's own cell rules) and into a PostGIS table with a GiST
// index, both vacuumed and analyzed after the load. The same random square windows, side
// sqrt(k * 1e12 / N) for k = 1, 100, 1000 expected rows, run against both: ours as a client
// gets it, through the stream calls (query set-up, spatial filter, describe, execute, row
// fetch) on one stream, whose search keeps its level statement prepared from window to
// window, with the envelope test and the exact intersects test, delivering fid and shape;
// the baseline a prepared
// "SELECT id, geom FROM t WHERE ST_Intersects(geom, ST_MakeEnvelope(...))" over libpq with
// its rows fetched. A gate compares every window's id sets. A second, tall layer (1:100)
// is measured the same way.
//
//   search_bench              1e5 polygons, 100 windows per k
//   search_bench --full       1e6 polygons, 1000 windows or 10 s per k
//   VEKBENCH_SMOKE=1          1e4 polygons, 20 windows per k (what ctest runs)
#include "bench/search_layers.h"

namespace {

using namespace vek::bench::search;

void run_layer(DB_SESSION* session, const char* label, int32_t id, const char* table, double aspect,
               int32_t n, int32_t windows, double seconds) {
  const std::vector<Polygon> polygons = make_polygons(n, aspect, 29);
  // A grid fitted to the data: about one cell per polygon spacing on the short side.
  const double spacing = std::sqrt(kDomain * kDomain / n);
  const int32_t grid = std::max<int32_t>(200, static_cast<int32_t>(spacing));
  auto t0 = Clock::now();
  Layer layer(session, id, table, grid, polygons);
  std::string pg_table = std::string("bench_") + table;
  for (char& ch : pg_table) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  PGconn* c = baseline(pg_table, polygons);
  std::printf("%s layer: %d polygons, grid %d, loaded in %.1f s\n", label, n, grid, since(t0) / 1000);
  PGresult* r = PQprepare(c, "win", ("SELECT id, geom FROM " + pg_table +
                                     " WHERE ST_Intersects(geom, ST_MakeEnvelope($1::float8, "
                                     "$2::float8, $3::float8, $4::float8))").c_str(),
                          4, nullptr);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) die(PQerrorMessage(c));
  PQclear(r);

  DB_STREAM* raw = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 250;
  if (DB_stream_init(&raw, session, "VEK", table, options) != 0) die("stream");
  vek::test::StreamPtr stream(raw);
  const std::string qualified = std::string("VEK.") + table;
  vek::test::query::Query query({"SHAPE"}, {qualified});
  TQS_COMP_FEATURE shape{};
  std::printf("%6s %10s %10s %9s %9s %9s %9s %7s %6s %11s %10s %9s %8s %7s\n", "k", "ours qps",
              "pg qps", "ours p50", "ours p95", "pg p50", "pg p95", "ratio", "gate", "index rows",
              "candidates", "survivors", "prepares", "trips");
  for (const int k : {1, 100, 1000}) {
    const double side = std::sqrt(k * kDomain * kDomain / n);
    std::mt19937_64 gen(1000 + static_cast<uint64_t>(k));
    std::uniform_real_distribution<double> wx(0, kDomain / std::sqrt(aspect) - side);
    std::uniform_real_distribution<double> wy(0, kDomain * std::sqrt(aspect) - side);
    Timing mine, base;
    int mismatches = 0;
    DB_SEARCH_COUNTS total{};
    const auto start = Clock::now();
    int32_t done = 0;
    for (; done < windows && since(start) < seconds * 2000; ++done) {
      const double x = wx(gen), y = wy(gen);
      const ENVELOPE w{static_cast<int32_t>(x), static_cast<int32_t>(y),
                       static_cast<int32_t>(x + side), static_cast<int32_t>(y + side)};
      auto t = Clock::now();
      std::vector<int32_t> a = ours(stream.get(), &query.info, qualified, w, shape);
      mine.add(since(t));
      t = Clock::now();
      std::vector<int32_t> b = theirs(c, w);
      base.add(since(t));
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      if (a != b) ++mismatches;
      const DB_SEARCH_COUNTS& counts = stream->search.grid->query.counts[0];
      total.index_rows += counts.index_rows;
      total.candidates += counts.candidates;
      total.survivors += counts.survivors;
      total.prepares += counts.prepares;
      total.round_trips += counts.round_trips;
    }
    const double per = done > 0 ? 1.0 / done : 0;
    std::printf("%6d %10.1f %10.1f %9.3f %9.3f %9.3f %9.3f %6.2fx %6s %11.1f %10.1f %9.1f %8.2f %7.2f\n",
                k, mine.qps(), base.qps(), mine.pct(0.5), mine.pct(0.95), base.pct(0.5),
                base.pct(0.95), base.qps() > 0 ? mine.qps() / base.qps() : 0,
                mismatches == 0 ? "ok" : "FAIL", static_cast<double>(total.index_rows) * per,
                static_cast<double>(total.candidates) * per,
                static_cast<double>(total.survivors) * per, static_cast<double>(total.prepares) * per,
                static_cast<double>(total.round_trips) * per);
    if (mismatches != 0) std::printf("gate: %d of %d windows differ\n", mismatches, done);
  }
  std::printf("(per window: index rows read, candidates, survivors, prepares, round trips; "
              "one grid level)\n");
  TQS_comp_feature_free(&shape);
  stream.reset();
  pg(c, "DROP TABLE " + pg_table);
  PQfinish(c);
  DB_layer_drop_tables(session, id);
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  for (int i = 1; i < argc; ++i) full = full || std::strcmp(argv[i], "--full") == 0;
  const bool smoke = !full && std::getenv("VEKBENCH_SMOKE") != nullptr;
  const int32_t n = full ? 1'000'000 : smoke ? 10'000 : 100'000;
  const int32_t windows = full ? 1000 : smoke ? 20 : 100;
  vek::test::TempHome home;
  vek::test::SessionPtr session = open_bench_session();
  run_layer(session.get(), "square", 951, "BENCH_SQUARE", 1.0, n, windows, 10.0);
  run_layer(session.get(), "tall (1:100)", 952, "BENCH_TALL", 100.0, n, windows, 10.0);
  return 0;
}

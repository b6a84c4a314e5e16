// Window search on a NORMALIZED layer against a grid layer of the same polygons.
//
// N polygons (the search benchmark's: fixed seed, radius 5-100, 17 vertices, 1e6 x 1e6) go into
// a grid layer (F<n> and S<n>) and into a NORMALIZED layer: <t>_SDOGEOM rows of eight pairs
// (three rows per polygon, each row after the first starting again at the last point of the
// one before) and <t>_SDOINDEX rows, both by COPY. The tile rows are the polygon envelope's
// tiles at the layer's level, codes made as the database's tiler makes them; an envelope
// covers at least the tiles of its shape, so the index holds a few extra candidates that the
// exact test drops. The same random square windows (side sqrt(k * 1e12 / N) for k = 1, 100,
// 1000 expected rows) run against both layers through the stream calls as a client makes
// them; each window of the NORMALIZED layer is written as a query window, tiled by the
// database and joined with the tile index. A gate compares the id sets of every window.
//
//   sdo_normalized_bench           smoke: 2e4 polygons, 20 windows per k (what ctest runs)
//   sdo_normalized_bench --full    1e6 polygons, 300 windows or 10 s per k
//   sdo_normalized_bench --polygons N   N polygons (300 windows above 2e4)
#include "bench/search_layers.h"

namespace {

using namespace vek::bench::search;

constexpr int32_t kPairs = 8;

// The tile code of tile (i, j) at a level: the bits of i and j interleaved from the top,
// i before j, left-aligned in whole bytes.
std::string tile_code(int32_t level, int64_t i, int64_t j) {
  uint64_t v = 0;
  for (int32_t k = level - 1; k >= 0; --k)
    v = (v << 2) | (((static_cast<uint64_t>(i) >> k) & 1) << 1) | ((static_cast<uint64_t>(j) >> k) & 1);
  const int32_t bytes = (2 * level + 7) / 8;
  v <<= bytes * 8 - 2 * level;
  static const char* d = "0123456789abcdef";
  std::string s = "\\\\x";
  for (int32_t b = bytes - 1; b >= 0; --b) {
    const auto byte = static_cast<unsigned>((v >> (8 * b)) & 0xff);
    s += d[byte >> 4];
    s += d[byte & 15];
  }
  return s;
}

// The NORMALIZED layer: its record, the four tables from a keyword, rows by COPY.
struct NormalizedLayer {
  int32_t id;
  NormalizedLayer(DB_SESSION* session, int32_t layer_id, const char* table, int32_t tile_level,
                  const std::vector<Polygon>& polygons)
      : id(layer_id) {
    vek::test::Database& db = vek::test::Database::get();
    const std::string t = table;
    std::string lower = t;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The keyword of the layer's dimensions, tiling level and pairs per row.
    check(db.as("vek", db.owner_password(),
                "CREATE TABLE IF NOT EXISTS vek.dbtune (keyword varchar(32) NOT NULL, "
                "parameter_name varchar(32) NOT NULL, config_string varchar(2048), UNIQUE "
                "(keyword, parameter_name))"),
          "dbtune");
    check(db.super("DELETE FROM vek.dbtune WHERE keyword = 'BENCHNORM'"), "keyword");
    const char* rows[][2] = {{"SDO_LB_1", "0"},         {"SDO_UB_1", "1000000"},
                             {"SDO_LB_2", "0"},         {"SDO_UB_2", "1000000"},
                             {"SDO_TOLERANCE_1", "0.5"}, {"SDO_ORDCNT", "16"},
                             {"SDO_NUMTILES", nullptr}};
    const std::string level = std::to_string(tile_level);
    for (const auto& r : rows)
      check(db.super(std::string("INSERT INTO vek.dbtune VALUES ('BENCHNORM', '") + r[0] + "', '" +
                     (r[1] != nullptr ? r[1] : level.c_str()) + "')"),
            "keyword row");
    check(db.super("DELETE FROM vek.layers WHERE layer_id = " + std::to_string(id)), "layers");
    check(db.super("INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags, "
                   "layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid, "
                   "base_layer_id, layer_config) VALUES (" + std::to_string(id) + ", 'VEK', '" + t +
                   "', 'SHAPE', " + std::to_string(0x800010) + ", 0, 0, 0, 0, 0, 0, 1000000, "
                   "1000000, 0, 1, 0, 'BENCHNORM')"),
          "layer row");
    const std::string pw = db.owner_password();
    for (const char* suffix : {"", "_sdolayer", "_sdodim", "_sdogeom", "_sdoindex"})
      check(db.as("vek", pw, "DROP TABLE IF EXISTS vek." + lower + suffix), "drop");
    check(db.as("vek", pw, "CREATE TABLE vek." + lower +
                               " (id numeric(38), shape numeric(38), ival numeric(38), label varchar(40))"),
          "business table");
    if (int rc = DB_layer_create_tables(session, id, table, 0, 0, 0, "BENCHNORM"); rc != 0)
      die("DB_layer_create_tables " + std::to_string(rc) + " " + DB_instance_get_xerr(session).message);
    std::string business, geometry, tiles;
    const double tile = 1e6 / static_cast<double>(1 << tile_level);
    for (const Polygon& p : polygons) {
      const std::string gid = std::to_string(p.id);
      business += gid + "\t" + gid + "\t" + std::to_string(p.id % 1000) + "\tpolygon " + gid + "\n";
      // Rows of eight pairs; a row after a full one repeats its last point.
      std::size_t at = 0;
      for (int32_t seq = 0; at < p.points.size(); ++seq) {
        if (seq > 0) --at;
        geometry += gid + "\t0\t3\t" + std::to_string(seq);
        for (int32_t k = 0; k < kPairs; ++k, ++at) {
          if (at < p.points.size()) {
            geometry += "\t" + std::to_string(static_cast<int64_t>(p.points[at].x)) + "\t" +
                        std::to_string(static_cast<int64_t>(p.points[at].y));
          } else {
            geometry += "\t\\N\t\\N";
          }
        }
        geometry += "\n";
      }
      const ENVELOPE& e = p.envelope;
      const auto last = static_cast<int64_t>((1 << tile_level) - 1);
      const auto i0 = std::clamp<int64_t>(static_cast<int64_t>(e.minx / tile), 0, last);
      const auto i1 = std::clamp<int64_t>(static_cast<int64_t>(e.maxx / tile), 0, last);
      const auto j0 = std::clamp<int64_t>(static_cast<int64_t>(e.miny / tile), 0, last);
      const auto j1 = std::clamp<int64_t>(static_cast<int64_t>(e.maxy / tile), 0, last);
      for (int64_t i = i0; i <= i1; ++i)
        for (int64_t j = j0; j <= j1; ++j) tiles += gid + "\t" + tile_code(tile_level, i, j) + "\n";
    }
    PGconn* c = vek::bench::owner_libpq();
    copy_rows(c, "COPY vek." + lower + " FROM STDIN", business);
    std::string columns = "sdo_gid, sdo_eseq, sdo_etype, sdo_seq";
    for (int32_t k = 1; k <= kPairs; ++k)
      columns += ", sdo_x" + std::to_string(k) + ", sdo_y" + std::to_string(k);
    copy_rows(c, "COPY vek." + lower + "_sdogeom (" + columns + ") FROM STDIN", geometry);
    copy_rows(c, "COPY vek." + lower + "_sdoindex (sdo_gid, sdo_code) FROM STDIN", tiles);
    PQfinish(c);
    for (const char* suffix : {"", "_sdogeom", "_sdoindex"})
      check(db.super("VACUUM ANALYZE vek." + lower + suffix), "analyze");
  }
};

void run(DB_SESSION* session, int32_t n, int32_t windows, double seconds) {
  const std::vector<Polygon> polygons = make_polygons(n, 1.0, 29);
  const double spacing = std::sqrt(kDomain * kDomain / n);
  const int32_t grid = std::max<int32_t>(200, static_cast<int32_t>(spacing));
  auto t0 = Clock::now();
  Layer layer(session, 961, "BENCH_NGRID", grid, polygons);
  const double grid_load = since(t0) / 1000;
  t0 = Clock::now();
  // A tiling level fitted to the data like the grid: tiles about the polygon spacing.
  const auto level = std::clamp(static_cast<int32_t>(std::lround(std::log2(kDomain / spacing))), 1, 20);
  NormalizedLayer normalized(session, 962, "BENCH_NORM", level, polygons);
  std::printf("%d polygons: grid layer (grid %d) loaded in %.1f s, NORMALIZED layer (level %d) "
              "in %.1f s\n",
              n, grid, grid_load, level, since(t0) / 1000);
  DB_STREAM_OPTIONS options{};
  options.array_size = 250;
  options.shape_buffer_size = 1 << 20;
  DB_STREAM* raw = nullptr;
  if (DB_stream_init(&raw, session, "VEK", "BENCH", options) != 0) die("stream");
  vek::test::StreamPtr grid_stream(raw);
  if (DB_stream_init(&raw, session, "VEK", "BENCH", options) != 0) die("stream");
  vek::test::StreamPtr norm_stream(raw);
  vek::test::query::Query grid_query({"SHAPE"}, {"VEK.BENCH_NGRID"});
  vek::test::query::Query norm_query({"SHAPE"}, {"VEK.BENCH_NORM"});
  TQS_COMP_FEATURE shape{};
  std::printf("%6s %10s %10s %9s %9s %9s %9s %7s %6s\n", "k", "norm qps", "grid qps", "norm p50",
              "norm p95", "grid p50", "grid p95", "ratio", "gate");
  for (const int k : {1, 100, 1000}) {
    const double side = std::sqrt(k * kDomain * kDomain / n);
    std::mt19937_64 gen(2000 + static_cast<uint64_t>(k));
    std::uniform_real_distribution<double> w(0, kDomain - side);
    Timing mine, base;
    int mismatches = 0;
    const auto start = Clock::now();
    int32_t done = 0;
    for (; done < windows && since(start) < seconds * 2000; ++done) {
      const double x = w(gen), y = w(gen);
      const ENVELOPE e{static_cast<int32_t>(x), static_cast<int32_t>(y),
                       static_cast<int32_t>(x + side), static_cast<int32_t>(y + side)};
      auto t = Clock::now();
      std::vector<int32_t> a = ours(norm_stream.get(), &norm_query.info, "VEK.BENCH_NORM", e, shape);
      mine.add(since(t));
      t = Clock::now();
      std::vector<int32_t> b = ours(grid_stream.get(), &grid_query.info, "VEK.BENCH_NGRID", e, shape);
      base.add(since(t));
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      if (a != b) ++mismatches;
    }
    std::printf("%6d %10.1f %10.1f %9.3f %9.3f %9.3f %9.3f %6.2fx %6s\n", k, mine.qps(), base.qps(),
                mine.pct(0.5), mine.pct(0.95), base.pct(0.5), base.pct(0.95),
                base.qps() > 0 ? mine.qps() / base.qps() : 0, mismatches == 0 ? "ok" : "FAIL");
    if (mismatches != 0) std::printf("gate: %d of %d windows differ\n", mismatches, done);
  }
  std::printf("(ratio: NORMALIZED queries per second over the grid layer's)\n");
  TQS_comp_feature_free(&shape);
  norm_stream.reset();
  grid_stream.reset();
  DB_layer_drop_tables(session, 961);
  DB_layer_drop_tables(session, 962);
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  int32_t n = 0;
  for (int i = 1; i < argc; ++i) {
    full = full || std::strcmp(argv[i], "--full") == 0;
    if (std::strcmp(argv[i], "--polygons") == 0 && i + 1 < argc) n = std::atoi(argv[++i]);
  }
  vek::test::TempHome home;
  vek::test::SessionPtr session = open_bench_session();
  if (n <= 0) n = full ? 1'000'000 : 20'000;
  run(session.get(), n, full || n > 20'000 ? 300 : 20, 10.0);
  return 0;
}

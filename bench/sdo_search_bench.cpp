// Window search of SDO_GEOMETRY layers against PostGIS on the same cluster.
//
// N random polygons (bench/search_layers.h: buffers of 17 vertices, radius 5-100, in a
// 1e6 x 1e6 domain) go into four tables: an SDO_GEOMETRY column layer and an SDO_GEOMETRY
// feature-table layer, both loaded through an insert stream and indexed by Oracle Spatial
// (the stand-in's GiST index); a grid layer loaded by plain SQL; and a PostGIS table with a
// GiST index. The business tables of the grid and feature-table layers have their index on
// the spatial column (A<n>_IX1), which joins rows to features. The same random square windows, side
// sqrt(k * 1e12 / N) for k = 1 and 100 expected rows, run against each: ours through the stream
// calls as a client makes them (query set-up of ID and SHAPE, spatial filter with the envelope and
// exact intersects test, describe, execute, row fetch), the baseline a prepared "SELECT id, geom
// FROM t WHERE ST_Intersects(geom, ST_MakeEnvelope(...))" over libpq with its rows fetched. A gate
// compares every window's id sets; the ratio is ours / PostGIS in queries per second.
//
// In a state: the column layer's table and the feature-table layer's made multiversioned (adds
// and deletes tables; the column layer's adds table with its own metadata row and spatial
// index, the feature-table layer's versions sharing F<n>'s features), state 7181 a child of the
// base that replaces every 10th row by a version of its own and deletes every 20th; ours searches
// the state's view (the window on the business and on the adds side), the baseline the same query
// over a PostGIS table of the rows the state sees.
// A state difference of the column layer: the base rows that state 7181 replaced (query kind
// 4, source the base, difference 7181), ours through the kind's text with the window inside
// it, the baseline over a PostGIS table of those rows.
//
//   sdo_search_bench           smoke: 4,000 polygons, 20 windows per k (what ctest runs)
//   sdo_search_bench --full    100,000 polygons, 500 windows or 10 s per k
#include "bench/search_layers.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_layer.h"
#include "vek/db_stream_insert.h"
#include "vek/db_version.h"

namespace {

using namespace vek::bench::search;

constexpr int32_t kSdoColumn = 0x8000000;
constexpr int32_t kSdoObject = 0x4000000;
constexpr int32_t kAreas = 0x10;

int32_t g_next_fid = 1;

TQ_REGINFO S_registration(const char* table) {
  TQ_REGINFO reg{};
  reg.registration_id = 7100;
  reg.object_flags = TQ_REG_LAYER_TABLE;
  vek::db::store(reg.owner, sizeof reg.owner, "VEK");
  vek::db::store(reg.table_name, sizeof reg.table_name, table);
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "ID");
  return reg;
}

// The index a layer's business table has on its spatial column (A<n>_IX1), which joins the
// business rows to their features.
void business_index(int32_t id, const std::string& lower) {
  vek::test::Database& db = vek::test::Database::get();
  check(db.as("vek", db.owner_password(),
              "CREATE INDEX IF NOT EXISTS a" + std::to_string(id) + "_ix1 ON vek." + lower +
                  " (shape)"),
        "business index");
}

// An SDO_GEOMETRY layer of the polygons: its LAYERS row, table, geometry metadata and Oracle
// Spatial index made by the layer catalogue, rows written by an insert stream.
void sdo_layer(DB_SESSION* session, int32_t id, const char* table, int32_t flags,
               const std::vector<Polygon>& polygons) {
  vek::test::Database& db = vek::test::Database::get();
  const std::string t = table;
  std::string lower = t;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const bool column = (flags & kSdoColumn) != 0;
  check(db.super("DELETE FROM vek.layers WHERE layer_id = " + std::to_string(id)), "layers");
  check(db.super("INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags, "
                 "layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid, "
                 "base_layer_id) VALUES (" +
                 std::to_string(id) + ", 'VEK', '" + t + "', 'SHAPE', " + std::to_string(flags) +
                 ", 0, -2, 0, 0, 0, 0, 1000000, 1000000, 0, 1, 0)"),
        "layer row");
  check(db.super("DELETE FROM mdsys.sdo_geom_metadata_table WHERE sdo_owner = 'VEK' AND "
                 "sdo_table_name IN ('" +
                 t + "', 'F" + std::to_string(id) + "')"),
        "metadata");
  DB_layer_drop_tables(session, id);
  const std::string pw = db.owner_password();
  check(db.as("vek", pw, "DROP TABLE IF EXISTS vek." + lower), "drop");
  check(db.as("vek", pw,
              "CREATE TABLE vek." + lower + " (id numeric(9), shape " +
                  (column ? "mdsys.sdo_geometry" : "numeric(38)") + ")"),
        "business table");
  if (int rc = DB_layer_create_tables(session, id, table, 0, 0, 0, ""); rc != 0)
    die("DB_layer_create_tables " + std::to_string(rc) + " " +
        DB_instance_get_xerr(session).message);
  if (column) {
    TQ_LAYERINFO* layer = nullptr;
    if (DB_layer_get_info(session, nullptr, id, &layer) != 0) die("layer");
    if (int rc = DB_sqltype_create_index(session, layer); rc != 0)
      die("index " + std::to_string(rc) + " " + DB_instance_get_xerr(session).message);
  }
  vek::test::HostCalls::registration = S_registration(table);
  DB_STREAM* raw = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 100;
  options.attribute_buffer_size = 1 << 16;
  options.shape_buffer_size = 1 << 20;
  if (DB_stream_init(&raw, session, "VEK", table, options) != 0) die("stream");
  vek::test::StreamPtr stream(raw);
  char id_name[] = "ID";
  char shape_name[] = "SHAPE";
  char* names[2] = {id_name, shape_name};
  TQ_REGINFO reg = vek::test::HostCalls::registration;
  const std::string qualified = "VEK." + t;
  if (int rc = DB_stream_init_insert_table(raw, qualified.c_str(), &reg, 0, 2, names, nullptr);
      rc != 0)
    die("insert set-up " + std::to_string(rc));
  TQ_COLUMN_DEF defs[2] = {};
  defs[0].column_type = TQ_INTEGER;
  defs[0].size = 4;
  defs[1].column_type = TQ_SHAPE;
  if (int rc = DB_stream_init_array_insert(raw, 2, defs, 1); rc != 0)
    die("array insert " + std::to_string(rc));
  TQS_COMP_FEATURE value{};
  for (const Polygon& p : polygons) {
    FEATURE_STRUCT* shape = nullptr;
    SgShapeCreate(nullptr, &shape);
    SgShapeGeneratePolygon(kVertices, 1, kFirstPart, p.points.data(), nullptr, nullptr, shape);
    TQS_comp_feature_alloc(&value, shape->numofpts, kAreas, 1);
    ZirShapeMemcpy(&value.shape, shape);
    SgShapeFree(shape);
    if (TQS_feature_compress(&value, kAreas) != 0) die("compress");
    int32_t row = p.id;
    int16_t indicators[2] = {2, 2};
    void* values[2] = {&row, &value};
    if (int rc = DB_stream_execute_insert_table(raw, indicators, values, 1, 0); rc != 0)
      die("insert " + std::to_string(rc) + " " + DB_stream_get_xerr(raw).message);
  }
  if (int rc = DB_stream_flush_buffered_inserts(raw); rc != 0) die("flush " + std::to_string(rc));
  TQS_comp_feature_free(&value);
  stream.reset();
  if (db_commit(session) != 0) die("commit");
  if (!column) business_index(id, lower);
  check(db.super("VACUUM ANALYZE vek." + lower), "analyze");
  if (!column) check(db.super("VACUUM ANALYZE vek.f" + std::to_string(id)), "analyze");
}

struct Target {
  const char* label;
  const char* table;
};

// The baseline's window query "win" over table.
void prepare_window(PGconn* c, const std::string& table) {
  const std::string sql = "SELECT id, geom FROM " + table +
                          " WHERE ST_Intersects(geom, ST_MakeEnvelope($1::float8, $2::float8, "
                          "$3::float8, $4::float8))";
  PGresult* r = PQprepare(c, "win", sql.c_str(), 4, nullptr);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) die(PQerrorMessage(c));
  PQclear(r);
}

// The k = 1 and k = 100 windows of one target: ours (in the spec's state when one is given)
// against the prepared baseline "win", with the id gate.
void windows_of(DB_SESSION* session, const char* label, const char* table, PGconn* c, int32_t n,
                int32_t windows, double seconds, DB_MV_QUERY_SPEC* spec) {
  DB_STREAM* raw = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 250;
  options.shape_buffer_size = 1 << 20;
  if (DB_stream_init(&raw, session, "VEK", table, options) != 0) die("stream");
  vek::test::StreamPtr stream(raw);
  const std::string qualified = std::string("VEK.") + table;
  vek::test::query::Query query({"ID", "SHAPE"}, {qualified});
  TQS_COMP_FEATURE shape{};
  for (const int k : {1, 100}) {
    const double side = std::sqrt(k * kDomain * kDomain / n);
    std::mt19937_64 gen(2000 + static_cast<uint64_t>(k));
    std::uniform_real_distribution<double> wx(0, kDomain - side);
    Timing mine, base;
    int mismatches = 0;
    const auto start = Clock::now();
    int32_t done = 0;
    for (; done < windows && since(start) < seconds * 2000; ++done) {
      const double x = wx(gen), y = wx(gen);
      const ENVELOPE w{static_cast<int32_t>(x), static_cast<int32_t>(y),
                       static_cast<int32_t>(x + side), static_cast<int32_t>(y + side)};
      auto t = Clock::now();
      std::vector<int32_t> a = ours(stream.get(), &query.info, qualified, w, shape, spec);
      mine.add(since(t));
      t = Clock::now();
      std::vector<int32_t> b = theirs(c, w);
      base.add(since(t));
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      if (a != b) ++mismatches;
    }
    std::printf("%-18s %6d %10.1f %10.1f %9.3f %9.3f %9.3f %9.3f %6.2fx %6s\n", label, k,
                mine.qps(), base.qps(), mine.pct(0.5), mine.pct(0.95), base.pct(0.5),
                base.pct(0.95), base.qps() > 0 ? mine.qps() / base.qps() : 0,
                mismatches == 0 ? "ok" : "FAIL");
    if (mismatches != 0) std::printf("gate: %d of %d windows differ\n", mismatches, done);
  }
  TQS_comp_feature_free(&shape);
}

// A layer's table in state 7181 (see the head of the file) and its baseline table. A column
// layer's adds table holds objects with a metadata row and spatial index of its own; a
// feature-table layer's holds feature ids, its versions sharing the features of F<n>.
void versioned(DB_SESSION* session, PGconn* c, int32_t n, int32_t windows, double seconds,
               const char* label, const char* table, int32_t registration, bool objects) {
  vek::test::Database& db = vek::test::Database::get();
  const std::string pw = db.owner_password();
  const std::string r = std::to_string(registration);
  const std::string adds = "a" + r, deletes = "d" + r;
  std::string lower = table;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const std::string& t : {adds, deletes})
    check(db.as("vek", pw, "DROP TABLE IF EXISTS vek." + t), "drop");
  check(db.as("vek", pw,
              "CREATE TABLE vek." + adds + " (id numeric(9) NOT NULL, shape " +
                  (objects ? "mdsys.sdo_geometry" : "numeric(38)") +
                  ", vek_state_id numeric(38) NOT NULL, PRIMARY KEY (vek_state_id, id))"),
        "adds table");
  check(db.as("vek", pw,
              "CREATE TABLE vek." + deletes +
                  " (vek_state_id numeric(38), vek_deletes_row_id numeric(38), deleted_at "
                  "numeric(38), PRIMARY KEY (vek_state_id, vek_deletes_row_id, deleted_at))"),
        "deletes table");
  check(db.as("vek", pw, "CREATE INDEX " + deletes + "_idx2 ON vek." + deletes + " (deleted_at)"),
        "deletes index");
  if (objects) {
    check(db.super("DELETE FROM mdsys.sdo_geom_metadata_table WHERE sdo_owner = 'VEK' AND "
                   "sdo_table_name = 'A" +
                   r + "'"),
          "metadata");
    check(db.super("INSERT INTO mdsys.sdo_geom_metadata_table SELECT sdo_owner, 'A" + r +
                   "', sdo_column_name, sdo_diminfo, sdo_srid FROM mdsys.sdo_geom_metadata_table "
                   "WHERE sdo_owner = 'VEK' AND sdo_table_name = '" +
                   table + "'"),
          "adds metadata");
    if (vek::test::exec(
            session,
            "CREATE INDEX A" + r + "_SX ON VEK.A" + r + " (SHAPE) INDEXTYPE IS MDSYS.SPATIAL_INDEX",
            DB_EXEC_DDL) != 0)
      die("adds spatial index");
  } else {
    check(db.as("vek", pw, "CREATE INDEX " + adds + "_ix1 ON vek." + adds + " (shape)"),
          "adds index");
  }
  for (const std::string& sql :
       {std::string("DELETE FROM vek.state_lineages WHERE state_id = 7181"),
        std::string("DELETE FROM vek.states WHERE state_id = 7181"),
        std::string("INSERT INTO vek.states (state_id, owner, creation_time, closing_time, "
                    "parent_state_id) VALUES (7181, 'VEK', now(), NULL, 0)"),
        std::string("INSERT INTO vek.state_lineages (state_id, lineage_id) VALUES (7181, 0), "
                    "(7181, 7181)"),
        "INSERT INTO vek." + adds + " SELECT id, shape, 7181 FROM vek." + lower +
            " WHERE id % 10 = 0",
        "INSERT INTO vek." + deletes + " SELECT 0, id, 7181 FROM vek." + lower +
            " WHERE id % 10 = 0 OR id % 20 = 5",
        "VACUUM ANALYZE vek." + adds, "VACUUM ANALYZE vek." + deletes})
    check(db.super(sql), sql.c_str());
  pg(c, "DROP TABLE IF EXISTS bench_sdo_pg_state");
  pg(c, "CREATE TABLE bench_sdo_pg_state AS SELECT * FROM bench_sdo_pg WHERE id % 20 <> 5");
  pg(c, "CREATE INDEX bench_sdo_pg_state_gix ON bench_sdo_pg_state USING gist (geom)");
  pg(c, "VACUUM ANALYZE bench_sdo_pg_state");
  pg(c, "DEALLOCATE win");
  prepare_window(c, "bench_sdo_pg_state");
  TQ_REGINFO reg = S_registration(table);
  reg.registration_id = registration;
  reg.object_flags |= TQ_REG_MULTIVERSION;
  vek::test::HostCalls::registration = reg;
  char* lineage = nullptr;
  if (DB_state_lineage_string(session, 7181, 0, &lineage) != 0) die("lineage");
  char id_name[] = "ID", shape_name[] = "SHAPE";
  char* columns[2] = {id_name, shape_name};
  DB_MV_TABLE_ENTRY entry{};
  vek::db::store(entry.table_name, sizeof entry.table_name, (std::string("VEK.") + table).c_str());
  entry.registration_id = reg.registration_id;
  vek::db::store(entry.rowid_column, sizeof entry.rowid_column, "ID");
  entry.columns = columns;
  entry.column_count = 2;
  vek::db::store(entry.alias, sizeof entry.alias, "MV");
  DB_MV_QUERY_SPEC spec{};
  spec.kind = 2;
  spec.source_state_id = 7181;
  spec.source_lineage = lineage;
  spec.entries = &entry;
  spec.entry_count = 1;
  windows_of(session, label, table, c, n, windows, seconds, &spec);
  pg(c, "DROP TABLE bench_sdo_pg_state");
  if (objects) {
    // The rows 7181 replaced, read from the base.
    pg(c, "CREATE TABLE bench_sdo_pg_diff AS SELECT * FROM bench_sdo_pg WHERE id % 10 = 0");
    pg(c, "CREATE INDEX bench_sdo_pg_diff_gix ON bench_sdo_pg_diff USING gist (geom)");
    pg(c, "VACUUM ANALYZE bench_sdo_pg_diff");
    pg(c, "DEALLOCATE win");
    prepare_window(c, "bench_sdo_pg_diff");
    char* base_lineage = nullptr;
    if (DB_state_lineage_string(session, 0, 0, &base_lineage) != 0) die("base lineage");
    TQ_STATEINFO base{}, child{};
    if (DB_state_get_by_id(session, 0, &base) != 0 ||
        DB_state_get_by_id(session, 7181, &child) != 0)
      die("states");
    char* own = nullptr;
    if (DB_state_sublineage_string(session, &child, &base, nullptr, nullptr, nullptr, &own) != 0)
      die("sub-lineage");
    std::free(base.lineage);
    std::free(child.lineage);
    DB_MV_QUERY_SPEC difference{};
    difference.kind = 4;
    difference.source_state_id = 0;
    difference.difference_state_id = 7181;
    difference.source_lineage = base_lineage;
    difference.difference_lineage = lineage;
    difference.difference_sub_lineage = own;
    difference.entries = &entry;
    difference.entry_count = 1;
    windows_of(session, "sdo column, diff", table, c, n, windows, seconds, &difference);
    std::free(own);
    std::free(base_lineage);
    pg(c, "DROP TABLE bench_sdo_pg_diff");
  }
  std::free(lineage);
  for (const std::string& t : {adds, deletes})
    check(db.as("vek", pw, "DROP TABLE IF EXISTS vek." + t), "drop");
}

void run(DB_SESSION* session, int32_t n, int32_t windows, double seconds) {
  const std::vector<Polygon> polygons = make_polygons(n, 1.0, 41);
  auto t0 = Clock::now();
  sdo_layer(session, 961, "BENCH_SDOCOL", kSdoColumn | kAreas, polygons);
  std::printf("SDO_GEOMETRY column layer: %d polygons loaded in %.1f s\n", n, since(t0) / 1000);
  t0 = Clock::now();
  sdo_layer(session, 962, "BENCH_SDOFEAT", kSdoObject | kAreas, polygons);
  std::printf("SDO_GEOMETRY feature-table layer: loaded in %.1f s\n", since(t0) / 1000);
  const double spacing = std::sqrt(kDomain * kDomain / n);
  const int32_t grid_size = std::max<int32_t>(200, static_cast<int32_t>(spacing));
  Layer grid(session, 963, "BENCH_SDOGRID", grid_size, polygons);
  business_index(963, "bench_sdogrid");
  check(vek::test::Database::get().super("VACUUM ANALYZE vek.bench_sdogrid"), "analyze");
  PGconn* c = baseline("bench_sdo_pg", polygons);
  prepare_window(c, "bench_sdo_pg");
  const Target targets[] = {{"sdo column", "BENCH_SDOCOL"},
                            {"sdo feature table", "BENCH_SDOFEAT"},
                            {"grid", "BENCH_SDOGRID"}};
  std::printf("%-18s %6s %10s %10s %9s %9s %9s %9s %7s %6s\n", "layer", "k", "ours qps", "pg qps",
              "ours p50", "ours p95", "pg p50", "pg p95", "ratio", "gate");
  for (const Target& target : targets) {
    vek::test::HostCalls::registration = S_registration(target.table);
    windows_of(session, target.label, target.table, c, n, windows, seconds, nullptr);
  }
  versioned(session, c, n, windows, seconds, "sdo column, state", "BENCH_SDOCOL", 7100, true);
  versioned(session, c, n, windows, seconds, "sdo feat., state", "BENCH_SDOFEAT", 7200, false);
  pg(c, "DROP TABLE bench_sdo_pg");
  PQfinish(c);
  for (int32_t id : {961, 962, 963}) DB_layer_drop_tables(session, id);
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  for (int i = 1; i < argc; ++i) full = full || std::strcmp(argv[i], "--full") == 0;
  vek::test::TempHome home;
  vek::test::SessionPtr session = open_bench_session();
  // Feature-table layers take their feature ids from the host.
  DB_HOST_CONFIG config = vek::test::host_config(0, 5);
  config.next_fid_callback = [](void*, int32_t, int32_t count) {
    const int32_t first = g_next_fid;
    g_next_fid += count;
    return first;
  };
  session.reset();
  session = vek::test::open_owner_session(config);
  if (!session) die("no session");
  // The storage keywords the SDO_GEOMETRY metadata and index read (DEFAULTS).
  vek::test::Database& db = vek::test::Database::get();
  check(db.as("vek", db.owner_password(),
              "CREATE TABLE IF NOT EXISTS vek.dbtune (keyword varchar(32) NOT NULL, "
              "parameter_name varchar(32) NOT NULL, config_string varchar(2048), UNIQUE "
              "(keyword, parameter_name))"),
        "dbtune");
  check(db.as("vek", db.owner_password(),
              "INSERT INTO vek.dbtune VALUES ('DEFAULTS', 'F_STORAGE', ' PCTFREE 10') "
              "ON CONFLICT DO NOTHING"),
        "dbtune row");
  run(session.get(), full ? 100'000 : 4'000, full ? 500 : 20, 10.0);
  return 0;
}

// Rows per second of a stream query through DB_stream_execute_query / DB_stream_fetch_row,
// beside bare libpq fetching the same columns of the same rows in batches of 250 on the same
// cluster: (a) an attribute query of an integer, a double and a 40-character string, (b) the
// feature id and shape of 17-vertex polygons joined from the layer's feature table.
// VEKBENCH_ROWS sets the row count (default 100,000, the smoke run; 1,000,000 for the
// recorded figures). Both rates and their ratio are printed at the end.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_session.h"
#include "bench/bench_libpq.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_session.h"
#include "vek/db_stream.h"
#include "vek/db_stream_query.h"
#include "vek/dbtune.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_shape.h"

namespace {

// Fills its tables once, in the first call of session(), then reads them from end to end by two
// routes, through_stream and through_libpq. Each benchmark calls session(), makes one untimed pass
// and one timed pass, and hands the last row count to report(). That checks the count against
// rows() and sets a rate counter, which RateReporter keeps under the run's name. After the runs
// main finds the rates by the start of those names and prints the ratios.
constexpr int32_t kLayer = 9801;
// through_libpq repeats this number as a literal in its FETCH statement and in its end test; all
// three must change together or the two sides fetch in different batches.
constexpr int kArraySize = 250;

// Text that atoi reads as zero or less, such as "abc" or "-5", gives the default. The variable is
// read again at each call, while the tables are filled once, so it must not change during the run.
int rows() {
  const char* text = std::getenv("VEKBENCH_ROWS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 100000;
}

int process_info(void*, void* record) {
  static_cast<int32_t*>(record)[0] = 4322;
  static_cast<int32_t*>(record)[1] = 1;
  return 0;
}
int no_lookup(void*, int32_t, void*) { return -1; }
// Gives the same answer for every table: a zeroed record with only object_flags set. The name is
// not looked at, which is why registration_by_id can share this function.
int registration(void*, const char*, void* out) {
  *static_cast<TQ_REGINFO*>(out) = TQ_REGINFO{};
  static_cast<TQ_REGINFO*>(out)->object_flags = 4;
  return 0;
}
int registration_by_id(void* data, int32_t, void* out) { return registration(data, "", out); }
void no_rollback(void*) {}

// The status is read before PQclear frees the result; the error text belongs to the connection and
// can still be read afterwards. The statement is cut to 200 characters because the polygon INSERT
// carries a long hex literal.
void must(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType status = PQresultStatus(r);
  PQclear(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error(sql.substr(0, 200) + ": " + PQerrorMessage(c));
}

// Builds a 17-point ring, compresses it and spells the bytes as an SQL literal. The feature id
// picks the place on a grid 1000 wide with steps of 100: id 1 lies at (100, 0), id 2005 at (500,
// 200).
std::string polygon_hex(int32_t fid) {
  TQS_COMP_FEATURE f{};
  TQS_comp_feature_alloc(&f, 17, 0, 1);
  const int32_t x = (fid % 1000) * 100;
  const int32_t y = (fid / 1000) * 100;
  for (int i = 0; i < 16; ++i) {
    // Alternating sizes give the ring a jagged outline. For id 1, corner 0 is 100 + 2 * 40 / 2 =
    // 140 in x, and corner 1 is 100 + 2 * 25 / 2 = 125 in x and 1 * 25 / 2 = 12 in y, as integer
    // division drops the half.
    const int32_t r = i % 2 == 0 ? 40 : 25;
    static const int dx[16] = {2, 2, 1, 1, 0, -1, -1, -2, -2, -2, -1, -1, 0, 1, 1, 2};
    static const int dy[16] = {0, 1, 1, 2, 2, 2, 1, 1, 0, -1, -1, -2, -2, -2, -1, -1};
    f.shape.points[i] = POINT{x + dx[i] * r / 2, y + dy[i] * r / 2};
  }
  // The loop sets 16 corners; the ring closes only when the 17th point repeats the first.
  f.shape.points[16] = f.shape.points[0];
  f.shape.numofpts = 17;
  f.shape.entity = SG_AREA_SHAPE;
  // The loop below reads f.buffer, so the shape must be complete before this call, and the feature
  // may be freed only after the bytes are copied into out.
  TQS_feature_compress(&f, 0);
  static const char* digits = "0123456789abcdef";
  std::string out = "'\\x";
  for (int32_t i = 0; i < TQS_get_compressed_buffer_size(&f); ++i) {
    // High half first: a byte of 0x2f becomes "2f", the order bytea hex input expects.
    out += digits[f.buffer[i] >> 4];
    out += digits[f.buffer[i] & 15];
  }
  TQS_comp_feature_free(&f);
  return out + "'::bytea";
}

// The static's initializer does the whole setup on the first call, and later calls return the same
// session. If a step throws, the static stays unset and the next call starts the setup again.
DB_SESSION* session() {
  static DB_SESSION* s = [] {
    DB_HOST_CONFIG config{};
    config.process_info_callback = process_info;
    config.process_lookup_callback = no_lookup;
    config.registration_callback = registration;
    config.registration_by_id_callback = registration_by_id;
    config.rollback_callback = no_rollback;
    config.layer_cache_slots = 5;
    DB_SESSION* opened = vek::bench::open_owner(config);
    const DBTUNE_SYSTAB_CONFIG storage{};
    if (DB_instance_spatial_ref_table_exists(opened) != 0)
      DB_instance_spatial_ref_table_create(opened, &storage);
    if (DB_instance_layers_table_exists(opened) != 0)
      DB_instance_layers_table_create(opened, &storage);
    // These go through the session because NUMBER, VARCHAR2 and LONG RAW are not PostgreSQL types.
    // F9801 repeats the number in kLayer, here and in the statements below.
    const char* ddl[] = {
        "CREATE TABLE qb_attr (id INTEGER, val NUMBER, txt VARCHAR2(40))",
        "CREATE TABLE qb_poly (objectid INTEGER, shape INTEGER)",
        "CREATE TABLE F9801 (fid INTEGER, numofpts INTEGER, entity INTEGER, points LONG RAW)"};
    for (const char* sql : ddl) db_sda_execute_immediate(opened, sql, 0, DB_EXEC_DDL);
    // This is a second connection, so it sees the new tables only once their creation is
    // committed. A table that is still missing makes its TRUNCATE throw.
    PGconn* c = vek::bench::owner_libpq();
    const std::string n = std::to_string(rows());
    must(c, "TRUNCATE vek.qb_attr");
    // Row 7 becomes 7, 10.5 and 39 times x followed by 7, so every text is 40 characters long.
    must(c, "INSERT INTO vek.qb_attr (id, val, txt) SELECT g, g * 1.5, lpad(g::text, 40, 'x') "
            "FROM generate_series(1, " + n + ") g");
    must(c, "TRUNCATE vek.qb_poly");
    must(c, "TRUNCATE vek.f9801");
    // The shape value equals the row number, as fid does in f9801, so the join finds exactly one
    // feature per row and the result has rows() rows.
    must(c, "INSERT INTO vek.qb_poly (objectid, shape) SELECT g, g FROM generate_series(1, " + n +
            ") g");
    // Every polygon has the same form, moved: one buffer per position of a 1000-wide grid.
    const std::string one = polygon_hex(1);
    // Each row holds the same bytes, those made for feature 1; only fid differs. The literal 17
    // has to agree with the point count set in polygon_hex.
    must(c, "INSERT INTO vek.f9801 (fid, numofpts, entity, points) SELECT g, 17, 8, " + one +
            " FROM generate_series(1, " + n + ") g");
    // Clears what an earlier run left, by id or by table name, so that just one layer row
    // describes QB_POLY.
    must(c, "DELETE FROM vek.layers WHERE layer_id = " + std::to_string(kLayer) +
            " OR table_name = 'QB_POLY'");
    must(c, "DELETE FROM vek.spatial_references WHERE srid = 9800");
    must(c, "INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits,"
            " falsem, munits, srtext) VALUES (9800, 0, 0, 1000, 0, 1, 0, 1, 'UNKNOWN')");
    // This row ties QB_POLY.SHAPE to layer 9801 and to the spatial reference inserted above. The
    // last value comes to 250 * 256 = 64,000.
    must(c, "INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags,"
            " layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid,"
            " base_layer_id, optimal_array_size) VALUES (" + std::to_string(kLayer) +
            ", 'VEK', 'QB_POLY', 'SHAPE', " + std::to_string(DB_STORAGE_LONG_RAW) +
            ", 0, 100, 0, 0, 0, 0, 10, 10, 1, 9800, 0, " + std::to_string(kArraySize * 256) + ")");
    // Fresh statistics after the bulk load let the planner choose by the real table sizes for both
    // routes.
    must(c, "ANALYZE vek.qb_attr");
    must(c, "ANALYZE vek.qb_poly");
    must(c, "ANALYZE vek.f9801");
    PQfinish(c);
    return opened;
  }();
  return s;
}

// A query description over its own texts.
struct Query {
  // columns, tables, construct and info hold pointers into this same object, so a Query must stay
  // where it was built: a copy would still point into the first one.
  std::vector<std::string> column_texts;
  std::string table;
  std::vector<char*> columns;
  char* tables[1];
  TQ_SQL_CONSTRUCT construct{};
  TQ_QUERYINFO info{};
  Query(std::vector<std::string> c, std::string t) : column_texts(std::move(c)), table(std::move(t)) {
    for (std::string& s : column_texts) columns.push_back(s.data());
    tables[0] = table.data();
    construct.num_tables = 1;
    construct.tables = tables;
    info.num_columns = static_cast<int32_t>(columns.size());
    info.columns = columns.data();
    info.construct = &construct;
  }
};

// All rows of the query through the stream; the number delivered.
long through_stream(Query& q, benchmark::State& state) {
  DB_STREAM* s = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = kArraySize;
  options.attribute_buffer_size = 1 << 20;
  DB_stream_init(&s, session(), "VEK", "B", options);
  long n = 0;
  // From here rc carries the first failure: each later step runs only while it is 0, and a failed
  // one falls through to the check after the fetch loop.
  int rc = DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr);
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  if (rc == 0) rc = DB_stream_describe_sql(s, nullptr, &count, &defs, nullptr);
  std::vector<std::vector<unsigned char>> cells(static_cast<std::size_t>(count),
                                                std::vector<unsigned char>(64));
  std::vector<void*> values(static_cast<std::size_t>(count));
  std::vector<int16_t> indicators(static_cast<std::size_t>(count));
  TQS_COMP_FEATURE shape{};
  // The described type decides where a column is delivered: for qb_poly the object id goes to a
  // 64-byte cell and the shape to the one feature. All rows reuse these targets.
  for (int16_t i = 0; rc == 0 && i < count; ++i)
    values[static_cast<std::size_t>(i)] =
        defs[i].column_type == TQ_SHAPE ? static_cast<void*>(&shape) : cells[static_cast<std::size_t>(i)].data();
  if (rc == 0) rc = DB_stream_execute_query(s, 0, 0, values.data());
  int32_t row_id = 0;
  // The assignment inside the condition leaves the code that ended the loop in rc for the check
  // below.
  while (rc == 0 && (rc = DB_stream_fetch_row(s, 0, values.data(), indicators.data(), nullptr,
                                              &row_id)) == 0)
    ++n;
  // -4 is the normal end of the rows. The message is read before the stream is freed.
  if (rc != -4) state.SkipWithError(("stream query failed: " + std::to_string(rc) + " " +
                                     DB_stream_get_xerr(s).message).c_str());
  TQS_comp_feature_free(&shape);
  // Two steps: the first releases what the stream holds, the second the stream's own block.
  DB_stream_free(s);
  std::free(s);
  return n;
}

// All rows of sql through a libpq cursor, 250 at a time, every value converted.
long through_libpq(const char* sql, bool shapes, benchmark::State& state) {
  // Connecting and the transaction fall within the timed call, as making and freeing the stream do
  // in through_stream.
  PGconn* c = vek::bench::owner_libpq();
  // A cursor declared without WITH HOLD lives only inside a transaction, so BEGIN has to come
  // first.
  must(c, "BEGIN");
  must(c, std::string("DECLARE cur NO SCROLL CURSOR FOR ") + sql);
  long n = 0;
  char text[64];
  std::vector<unsigned char> shape(4096);
  for (;;) {
    PGresult* r = PQexec(c, "FETCH 250 FROM cur");
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      state.SkipWithError(PQerrorMessage(c));
      PQclear(r);
      break;
    }
    const int got = PQntuples(r);
    for (int i = 0; i < got; ++i) {
      if (shapes) {
        benchmark::DoNotOptimize(std::atoi(PQgetvalue(r, i, 0)));
        std::size_t length = 0;
        // Results arrive as text here, so the bytea must be decoded; the decoded block is libpq's
        // and goes back through PQfreemem.
        unsigned char* bytes = PQunescapeBytea(
            reinterpret_cast<const unsigned char*>(PQgetvalue(r, i, 1)), &length);
        std::memcpy(shape.data(), bytes, std::min(length, shape.size()));
        PQfreemem(bytes);
      } else {
        benchmark::DoNotOptimize(std::atoi(PQgetvalue(r, i, 0)));
        benchmark::DoNotOptimize(std::strtod(PQgetvalue(r, i, 1), nullptr));
        // At most 63 characters are copied, and strncpy fills the rest of those 63 with zeros, so
        // the 40-character text ends properly.
        std::strncpy(text, PQgetvalue(r, i, 2), sizeof text - 1);
        benchmark::DoNotOptimize(text);
      }
    }
    n += got;
    PQclear(r);
    // A short batch is the last one. With 100,000 rows, 400 batches are full and the 401st is
    // empty and ends the loop.
    if (got < 250) break;
  }
  must(c, "COMMIT");
  PQfinish(c);
  return n;
}

void report(benchmark::State& state, long n) {
  if (n != rows()) state.SkipWithError(("wrong row count " + std::to_string(n)).c_str());
  // kIsRate makes the library divide this total by the measured time, so 100,000 rows in half a
  // second show as 200,000.
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_AttributesThroughTheStream(benchmark::State& state) {
  session();
  Query q({"id", "val", "txt"}, "qb_attr");
  long n = through_stream(q, state);  // once untimed: plans and caches warm, as for libpq
  for (auto _ : state) n = through_stream(q, state);
  report(state, n);
}
// One timed pass, measured by the wall clock, since the server's work does not show in this
// process's CPU time.
BENCHMARK(BM_AttributesThroughTheStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The session itself is not used for reading here; the call makes sure the tables exist even when
// a filter selects this benchmark alone.
void BM_AttributesBareLibpq(benchmark::State& state) {
  session();
  long n = through_libpq("SELECT id, val, txt FROM vek.qb_attr", false, state);
  for (auto _ : state) n = through_libpq("SELECT id, val, txt FROM vek.qb_attr", false, state);
  report(state, n);
}
BENCHMARK(BM_AttributesBareLibpq)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ShapesThroughTheStream(benchmark::State& state) {
  session();
  Query q({"objectid", "shape"}, "qb_poly");
  long n = through_stream(q, state);
  for (auto _ : state) n = through_stream(q, state);
  report(state, n);
}
BENCHMARK(BM_ShapesThroughTheStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ShapesBareLibpq(benchmark::State& state) {
  session();
  // The join to the feature table is written out here, while the stream query names only qb_poly.
  // through_libpq expects the id first and the bytes second.
  const char* sql =
      "SELECT b.objectid, f.points FROM vek.qb_poly b LEFT JOIN vek.f9801 f ON f.fid = b.shape";
  long n = through_libpq(sql, true, state);
  for (auto _ : state) n = through_libpq(sql, true, state);
  report(state, n);
}
BENCHMARK(BM_ShapesBareLibpq)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each run's rate for the ratios printed after the runs.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("rows_per_second");
      // The library adds suffixes for settings such as the iteration count to this name, so main
      // compares only its beginning.
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // rfind from position 0 matches only at the start of the key. A benchmark that left no rate, for
  // instance one filtered out, yields 0.
  auto rate = [&](const char* name) {
    for (const auto& [key, value] : reporter.rates)
      if (key.rfind(name, 0) == 0) return value;
    return 0.0;
  };
  const int n = rows();
  // The names are put together from these words, so a renamed benchmark function must keep the
  // pattern or its rate prints as 0.
  for (const char* pair : {"Attributes", "Shapes"}) {
    const double stream = rate((std::string("BM_") + pair + "ThroughTheStream").c_str());
    const double bare = rate((std::string("BM_") + pair + "BareLibpq").c_str());
    std::printf("%s, %d rows: stream %.0f rows/s, libpq %.0f rows/s, ratio %.2f\n", pair, n,
                stream, bare, bare > 0 ? stream / bare : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}

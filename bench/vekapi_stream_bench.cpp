// Streams through the client API on a listener, beside PostgreSQL on the same cluster:
//   - buffered inserts (rows/s) of box polygons into a layer, beside COPY of the same rows
//     into a PostGIS table with a GiST index (goal: 0.8 of COPY's rate or more);
//   - a full-layer fetch (rows/s) with every shape decoded, beside COPY TO of the same rows.
// Prints each ratio of the client's rate to the baseline's. VEKBENCH_SMOKE=1 loads 1000 rows
// per batch instead of 10000.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_libpq.h"
#include "bench/bench_listener.h"
#include "tests/outside/hosts/wire_client.h"
#include "tests/outside/vekapi/stream_tables.h"
#include "vekapi/tq_connection.h"
#include "vekapi/tq_stream.h"

namespace {


// The shared instance and listener, and what this benchmark prepares on them.
struct Instance : vek::bench::ListenerInstance {
  // The base class is complete before this body runs, so its listener and password can be used
  // here.
  Instance() {
    TQ_ERROR error{};
    if (TQ_connection_create("127.0.0.1", listener->instance().c_str(), "", "vek",
                             password.c_str(), &error, &connection) != 0)
      std::fprintf(stderr, "no connection: %s\n", error.message);
  }
  // Runs ahead of the base class's destructor, so the connection is closed while the listener
  // member still exists.
  ~Instance() {
    if (connection != nullptr) TQ_connection_free(connection);
  }
  TQ_CONNECTION* connection = nullptr;
};

Instance& instance() {
  static Instance i;
  return i;
}

// Only the variable's presence counts: VEKBENCH_SMOKE=0 also selects 1000 rows.
int batch_rows() { return std::getenv("VEKBENCH_SMOKE") != nullptr ? 1000 : 10000; }

struct Box {
  int32_t minx, miny, maxx, maxy;
};

// The same boxes for both sides.
const std::vector<Box>& boxes() {
  static const std::vector<Box> all = [] {
    // The fixed seed and the order of the draws give the same boxes on each run. Sides are 1 to 50
    // long, so no box is empty, and the largest possible coordinate is 99999 + 50 = 100049.
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> place(0, 99999), size(1, 50);
    std::vector<Box> b(static_cast<std::size_t>(batch_rows()));
    for (Box& x : b) {
      x.minx = place(random);
      x.miny = place(random);
      x.maxx = x.minx + size(random);
      x.maxy = x.miny + size(random);
    }
    return b;
  }();
  return all;
}

// Writable arrays, because the column lists passed to the API are arrays of char*, which cannot
// point at string literals.
char kId[] = "ID";
char kName[] = "NAME";
char kShape[] = "SHAPE";

// The benchmark library calls each benchmark more than once while it settles the iteration
// count: the layer is made on the first call only.
bool make_layer(const std::string& table) {
  using vek::test::api::column;
  // Keyed by table name, and a failure is remembered too: later calls return false without trying
  // again.
  static std::map<std::string, bool> made;
  if (const auto m = made.find(table); m != made.end()) return m->second;
  const int rc = vek::test::api::make_table(
      instance().connection, table,
      {column("ID", TQ_INTEGER, 10, 0), column("NAME", TQ_STRING, 16, 1)}, true);
  if (rc != 0) std::fprintf(stderr, "the layer %s was not made: %d\n", table.c_str(), rc);
  // Stores whether rc is 0 and returns that same value.
  return made[table] = rc == 0;
}

// One batch of rows in one buffered insert stream.
bool insert_batch(const std::string& table) {
  TQ_STREAM* st = nullptr;
  if (TQ_stream_create(instance().connection, &st) != 0) return false;
  char* columns[3] = {kId, kName, kShape};
  // The order of columns fixes the numbers used below: ID is 1, NAME 2 and SHAPE 3. Each later
  // step hangs on ok, so after a failure the rest is passed over and only the clean-up runs.
  bool ok = TQ_stream_insert_table(st, table.c_str(), 3, columns) == 0 &&
            TQ_stream_set_write_mode(st, 1) == 0;
  FEATURE_STRUCT* shape = nullptr;
  // The array counts from 0 and the bind calls from 1, so coordrefs[2] belongs to column 3, SHAPE.
  // It is read only once the insert has been set up on the stream.
  ok = ok && SgShapeCreate(st->coordrefs[2], &shape) == 0;
  char name[17] = {};
  int32_t unused = 0;
  // ID is bound as null for each row; unused only gives the binding an address.
  int16_t value = TQS_INDICATOR_VALUE, null_id = TQS_INDICATOR_NULL;
  // Bound once, by address. The loop rewrites name and shape in place and each execute takes their
  // present contents, so these variables must stay where they are until the stream is done.
  ok = ok && TQ_stream_bind_input_column(st, 1, &unused, &null_id) == 0 &&
       TQ_stream_bind_input_column(st, 2, name, &value) == 0 &&
       TQ_stream_bind_input_column(st, 3, shape, &value) == 0;
  int k = 0;
  for (const Box& b : boxes()) {
    if (!ok) break;
    std::snprintf(name, sizeof name, "b%d", k++);
    const TQ_ENVELOPE e{double(b.minx), double(b.miny), double(b.maxx), double(b.maxy)};
    ok = SgShapeGenerateRectangle(&e, shape) == 0 && TQ_stream_execute(st) == 0;
  }
  // Rows can still wait in the buffer after the last execute. The flush counts towards ok, so true
  // means that the whole batch was written.
  ok = ok && TQ_stream_flush_buffered_writes(st) == 0;
  if (shape != nullptr) SgShapeFree(shape);
  TQ_stream_free(st);
  return ok;
}

void BM_ClientBufferedInsert(benchmark::State& state) {
  const std::string table = "BENCH_STREAM_LOAD";
  if (!make_layer(table)) {
    state.SkipWithError("the layer was not made");
    return;
  }
  // Each pass adds another batch to the same layer; nothing empties it in between.
  for (auto _ : state) {
    if (!insert_batch(table)) {
      state.SkipWithError("the insert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * batch_rows());
}
// Much of the work happens in other processes, so wall time is the measure. UseRealTime also adds
// "/real_time" to the reported name, which rate_of() in main depends on.
BENCHMARK(BM_ClientBufferedInsert)->UseRealTime()->Unit(benchmark::kMillisecond);

std::string copy_rows() {
  std::string data;
  int k = 0;
  for (const Box& b : boxes()) {
    char line[256];
    // COPY's text format: tabs between fields, a newline after each row, the shape as WKT. The
    // ring runs from the lower left corner through lower right, upper right and upper left back to
    // its start. The third row begins with 2, then b2.
    std::snprintf(line, sizeof line, "%d\tb%d\tPOLYGON((%d %d,%d %d,%d %d,%d %d,%d %d))\n", k, k,
                  b.minx, b.miny, b.maxx, b.miny, b.maxx, b.maxy, b.minx, b.maxy, b.minx, b.miny);
    data += line;
    ++k;
  }
  return data;
}

void BM_PostgisCopyInsert(benchmark::State& state) {
  PGconn* c = vek::bench::baseline_libpq();
  vek::bench::exec_libpq(c, "DROP TABLE IF EXISTS bench_stream_copy");
  vek::bench::exec_libpq(c, "CREATE TABLE bench_stream_copy (id integer, name varchar(16), "
                            "shape geometry(Polygon))");
  // Made before the load, so each COPY also pays for keeping the index up to date.
  vek::bench::exec_libpq(c, "CREATE INDEX ON bench_stream_copy USING gist (shape)");
  // The text is built once outside the loop, so formatting it is not timed.
  const std::string data = copy_rows();
  for (auto _ : state)
    vek::bench::pg_copy_in(c, "COPY bench_stream_copy FROM STDIN", data);
  state.SetItemsProcessed(state.iterations() * batch_rows());
  vek::bench::exec_libpq(c, "DROP TABLE bench_stream_copy");
  PQfinish(c);
}
BENCHMARK(BM_PostgisCopyInsert)->UseRealTime()->Unit(benchmark::kMillisecond);

// A layer of one batch, fetched whole with every shape decoded.
void BM_ClientFullFetch(benchmark::State& state) {
  const std::string table = "BENCH_STREAM_FETCH";
  // Static, so the batch is loaded once per process; otherwise each further call of this function
  // would add another batch and lengthen the fetch.
  static const bool loaded = make_layer(table) && insert_batch(table);
  if (!loaded) {
    state.SkipWithError("the layer was not loaded");
    return;
  }
  // The query names the table with its owner, while make_layer() and insert_batch() take the bare
  // name. The string must outlive the loop, since tables points into it.
  std::string qualified = "VEK." + table;
  char* tables[1] = {qualified.data()};
  TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
  char* columns[3] = {kId, kName, kShape};
  FEATURE_STRUCT* shape = nullptr;
  SgShapeCreate(nullptr, &shape);
  int64_t rows = 0;
  for (auto _ : state) {
    TQ_STREAM* st = nullptr;
    bool ok = TQ_stream_create(instance().connection, &st) == 0 &&
              TQ_stream_query(st, 3, columns, &construct) == 0 && TQ_stream_execute(st) == 0;
    int32_t id = 0;
    // Room for the column's 16 characters and the closing zero.
    char name[17];
    while (ok && TQ_stream_fetch(st) == 0) {
      ok = TQ_stream_get_integer(st, 1, &id) == 0 && TQ_stream_get_string(st, 2, name) == 0 &&
           TQ_stream_get_shape(st, 3, shape) == 0;
      ++rows;
    }
    TQ_stream_free(st);
    if (!ok) {
      state.SkipWithError("the fetch failed");
      break;
    }
  }
  SgShapeFree(shape);
  // The rows counted over all passes; the library divides them by the elapsed time.
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ClientFullFetch)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PostgisCopyOut(benchmark::State& state) {
  PGconn* c = vek::bench::baseline_libpq();
  vek::bench::exec_libpq(c, "DROP TABLE IF EXISTS bench_stream_out");
  vek::bench::exec_libpq(c, "CREATE TABLE bench_stream_out (id integer, name varchar(16), "
                            "shape geometry(Polygon))");
  // One batch, loaded ahead of the loop, so each pass reads the same rows.
  vek::bench::pg_copy_in(c, "COPY bench_stream_out FROM STDIN", copy_rows());
  int64_t rows = 0;
  for (auto _ : state) {
    PGresult* r = PQexec(c, "COPY (SELECT id, name, shape FROM bench_stream_out) TO STDOUT");
    // The status is read first because PQclear frees the result.
    const bool started = PQresultStatus(r) == PGRES_COPY_OUT;
    PQclear(r);
    if (!started) {
      state.SkipWithError("COPY TO did not start");
      break;
    }
    char* line = nullptr;
    int n = 0;
    // With 0 as its last argument the call waits for data. It returns one row's length at a time
    // and a negative number at the end or on an error; each row's buffer belongs to the caller.
    while ((n = PQgetCopyData(c, &line, 0)) > 0) {
      ++rows;
      PQfreemem(line);
    }
    // Takes the command's closing result, which follows the data.
    PQclear(PQgetResult(c));
  }
  state.SetItemsProcessed(rows);
  vek::bench::exec_libpq(c, "DROP TABLE bench_stream_out");
  PQfinish(c);
}
BENCHMARK(BM_PostgisCopyOut)->UseRealTime()->Unit(benchmark::kMillisecond);

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto items = r.counters.find("items_per_second");
      // A run that set no item count lacks this counter and is left out, so rate_of() gives 0 for
      // it.
      if (items != r.counters.end()) rates[r.benchmark_name()] = items->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate_of = [&](const std::string& name) -> double {
    // The plain name comes first; the median serves when repetitions are reported only as
    // aggregates.
    for (const char* suffix : {"/real_time", "/real_time_median"}) {
      const auto t = reporter.rates.find(name + suffix);
      if (t != reporter.rates.end()) return t->second;
    }
    return 0;
  };
  auto ratio = [&](const char* client, const char* base, const char* what, const char* goal) {
    const double a = rate_of(client), b = rate_of(base);
    // Without both rates there is nothing to compare. Otherwise 80000 rows/s against 100000 prints
    // 0.80.
    if (a <= 0 || b <= 0) return;
    std::printf("%s, client rows/s / baseline rows/s: %.2f%s\n", what, a / b, goal);
  };
  ratio("BM_ClientBufferedInsert", "BM_PostgisCopyInsert", "buffered insert vs COPY",
        " (goal 0.80)");
  ratio("BM_ClientFullFetch", "BM_PostgisCopyOut", "full-layer fetch vs COPY TO", "");
  benchmark::Shutdown();
  return 0;
}

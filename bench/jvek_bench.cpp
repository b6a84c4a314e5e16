// A stream fetch from Java through the bridge beside the same loop in C through the client API,
// on the same listener and table: every row of JV_BENCH (an integer, a string, a double) per
// pass. The Java passes run in a VM of their own after a warm-up and report their own times.
// Prints Java's rows per second over C's (goal 0.80: the bridge's cost).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_listener.h"
#include "tests/outside/hosts/wire_client.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_connection.h"
#include "vekapi/tq_construct.h"
#include "vekapi/tq_reginfo_api.h"
#include "vekapi/tq_registration.h"
#include "vekapi/tq_stream.h"
#include "vekapi/tq_table.h"

namespace {


// Only the presence of the variable counts, so VEKBENCH_SMOKE=0 selects the short run too.
bool smoke() { return std::getenv("VEKBENCH_SMOKE") != nullptr; }
int rows_wanted() { return smoke() ? 200 : 20000; }
// Sets the iteration count of both benchmarks, the argument for the VM and the number of result
// lines expected back; the three agree as long as the environment does not change during the run.
int passes() { return smoke() ? 2 : 20; }
int warmups() { return smoke() ? 1 : 10; }

// The name is copied without a length check, so it has to fit column_name with its terminator.
// Fields not set here stay zero.
TQ_COLUMN_DEF column(const char* name, int32_t type, int32_t size) {
  TQ_COLUMN_DEF d{};
  std::strcpy(d.column_name, name);
  d.column_type = type;
  d.size = size;
  d.nulls_allowed = 1;
  return d;
}

// The shared instance and listener, and what this benchmark prepares on them.
struct Instance : vek::bench::ListenerInstance {
  // A failed load does not throw: ready stays false, and each benchmark then skips itself with an
  // error.
  Instance() {
    const int rc = load();
    if (rc != 0) std::fprintf(stderr, "JV_BENCH could not be loaded: %d\n", rc);
    ready = rc == 0;
  }
  // This body runs before the base class is destroyed, so the client connection is closed while
  // the listener still exists.
  ~Instance() {
    TQ_connection_free(connection);
  }
  // JV_BENCH with its rows, written in buffers.
  int load() {
    TQ_ERROR error{};
    // The connection is stored in the member at once, so the destructor frees it even when a later
    // step of the load fails.
    int rc = TQ_connection_create("127.0.0.1", listener->instance().c_str(), "", "vek",
                                  password.c_str(), &error, &connection);
    if (rc != 0) return rc;
    const TQ_COLUMN_DEF columns[3] = {column("ID", TQ_INTEGER, 10), column("NAME", TQ_STRING, 24),
                                      column("V", TQ_DOUBLE, 0)};
    if ((rc = TQ_table_create(connection, "JV_BENCH", 3, columns, "")) != 0) return rc;
    TQ_REGINFO* reg = nullptr;
    if ((rc = TQ_reginfo_create(&reg)) != 0) return rc;
    rc = TQ_reginfo_set_table_name(reg, "VEK.JV_BENCH");
    // The row id column is set before the registration is created, because the inserts below leave
    // column 1 out and count on the system to fill it.
    if (rc == 0) rc = TQ_reginfo_set_rowid_column(reg, "ID", TQ_REGINFO_ROWID_VEK);
    if (rc == 0) rc = TQ_registration_create(connection, reg);
    // Freed on success and failure alike; rc still holds the first error of the calls above.
    TQ_reginfo_free(reg);
    if (rc != 0) return rc;
    TQ_STREAM* st = nullptr;
    if ((rc = TQ_stream_create(connection, &st)) != 0) return rc;
    // Writable arrays, since the column list is a char** and a string literal does not convert to
    // char* in C++.
    char id[] = "ID", name[] = "NAME", v[] = "V";
    char* names[3] = {id, name, v};
    rc = TQ_stream_insert_table(st, "JV_BENCH", 3, names);
    if (rc == 0) rc = TQ_stream_set_write_mode(st, 1);
    for (int k = 0; rc == 0 && k < rows_wanted(); ++k) {
      const std::string text = "row number " + std::to_string(k);
      // Row 3 holds "row number 3" and 1.5. The longest text, "row number 19999", has 16
      // characters and fits the 24 of NAME.
      const double value = k * 0.5;
      // The row ids come from the system.
      rc = TQ_stream_set_string(st, 2, text.c_str());
      if (rc == 0) rc = TQ_stream_set_double(st, 3, &value);
      if (rc == 0) rc = TQ_stream_execute(st);
    }
    // Sends the rows still held in the buffer. Without it the last ones could be missing from the
    // table, and an error in writing them would go unnoticed.
    if (rc == 0) rc = TQ_stream_flush_buffered_writes(st);
    TQ_stream_free(st);
    return rc;
  }
  TQ_CONNECTION* connection = nullptr;
  bool ready = false;
};

Instance& instance() {
  // Built on first use and shared by the benchmarks, so the table is loaded once per process;
  // destroyed after main returns.
  static Instance i;
  return i;
}

// One pass in C: the rows it fetched, or a negative code.
int c_pass(TQ_CONNECTION* c) {
  TQ_STREAM* st = nullptr;
  int rc = TQ_stream_create(c, &st);
  if (rc != 0) return rc;
  char id[] = "ID", name[] = "NAME", v[] = "V";
  char* names[3] = {id, name, v};
  // The construct below only points into these two strings, so they have to live until the query
  // has run.
  std::string table = "VEK.JV_BENCH", where = "ID > 0";
  char* tables[1] = {table.data()};
  TQ_SQL_CONSTRUCT construct{1, tables, where.data()};
  rc = TQ_stream_query(st, 3, names, &construct);
  if (rc == 0) rc = TQ_stream_execute(st);
  int rows = 0;
  // The loop ends on any nonzero code, from the fetch or from one of the gets. TQ_FINISHED is the
  // regular end; every other code is an error that the last line returns in place of the row
  // count.
  while (rc == 0 && (rc = TQ_stream_fetch(st)) == 0) {
    int32_t i = 0;
    // The 24 characters of NAME and a terminator.
    char text[25];
    double value = 0;
    rc = TQ_stream_get_integer(st, 1, &i);
    if (rc == 0) rc = TQ_stream_get_string(st, 2, text);
    if (rc == 0) rc = TQ_stream_get_double(st, 3, &value);
    benchmark::DoNotOptimize(value);
    ++rows;
  }
  TQ_stream_free(st);
  return rc == TQ_FINISHED ? rows : rc;
}

// range(0): the connection's concurrency mode (the bridge's connections wait for a running
// call, mode 3).
void BM_CFetch(benchmark::State& state) {
  Instance& i = instance();
  if (!i.ready) {
    state.SkipWithError("the table could not be loaded");
    return;
  }
  // A connection of its own, so that the concurrency mode set here does not touch the instance's
  // connection.
  TQ_CONNECTION* c = nullptr;
  TQ_ERROR error{};
  if (TQ_connection_create("127.0.0.1", i.listener->instance().c_str(), "", "vek",
                           i.password.c_str(), &error, &c) != 0 ||
      TQ_connection_set_concurrency(c, static_cast<int32_t>(state.range(0))) != 0) {
    TQ_connection_free(c);
    state.SkipWithError("the connection failed");
    return;
  }
  // Warmed up as the Java side is.
  for (int k = 0; k < warmups(); ++k) c_pass(c);
  int64_t rows = 0;
  for (auto _ : state) {
    const int n = c_pass(c);
    if (n < 0) {
      state.SkipWithError("the fetch failed");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    rows += n;
  }
  TQ_connection_free(c);
  // Produces the items_per_second counter from which RatioReporter takes its rates.
  state.SetItemsProcessed(rows);
}
// The argument becomes part of the run's name, and main looks up "BM_CFetch/0" and "BM_CFetch/3";
// a policy with another value would drop out of the printed ratios.
BENCHMARK(BM_CFetch)
    ->Arg(TQ_UNPROTECTED_POLICY)
    ->Arg(TQ_LOCK_WAIT_POLICY)
    ->UseRealTime()
    ->Iterations(passes())
    ->Unit(benchmark::kMillisecond);

// The Java passes' times, from one VM run: nanoseconds and rows per pass.
std::vector<std::pair<double, int>> java_passes(Instance& i) {
  std::string command;
  const std::string preload = JVEK_PRELOAD;
  // The preload is set for the VM's process alone. The JVM uses SIGSEGV for its own purposes, so
  // AddressSanitizer is told to leave that signal to it.
  if (!preload.empty())
    command = "env LD_PRELOAD='" + preload +
              "' ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1 ";
  // FetchLoop takes its arguments by position: instance, password, passes, warm-ups. Its stderr is
  // discarded, so a failure in the VM shows only as missing pass lines.
  command += std::string(JVEK_JAVA) + " -Djava.library.path=" + JVEK_LIBRARY_DIR + " -cp " +
             JVEK_API_CLASSES + ":" + JVEK_BENCH_CLASSES + " FetchLoop " +
             i.listener->instance() + " '" + i.password + "' " + std::to_string(passes()) + " " +
             std::to_string(warmups()) + " 2>/dev/null";
  std::vector<std::pair<double, int>> out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    double ns = 0;
    int rows = 0;
    // Other output is passed over. "pass 1500000 200" is stored as 1.5 ms, in nanoseconds, and 200
    // rows.
    if (std::sscanf(line, "pass %lf %d", &ns, &rows) == 2) out.emplace_back(ns, rows);
  }
  pclose(p);
  return out;
}

void BM_JavaFetch(benchmark::State& state) {
  Instance& i = instance();
  // The whole VM run happens before the benchmark loop, which then only replays the recorded
  // times.
  const auto times = i.ready ? java_passes(i) : std::vector<std::pair<double, int>>{};
  // Too few lines reject the run as a whole: a VM that ends after 12 of 20 passes yields no rate.
  if (times.size() != static_cast<std::size_t>(passes())) {
    state.SkipWithError("the Java passes did not run");
    for (auto _ : state) {
    }
    return;
  }
  std::size_t k = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    // The library wants seconds: 1500000 ns become 0.0015. The value counts only because the
    // registration asks for manual time.
    state.SetIterationTime(times[k].first * 1e-9);
    rows += times[k].second;
    // With the iterations fixed to passes() each recorded time is used once; the modulo keeps the
    // index in range should the two numbers ever differ.
    k = (k + 1) % times.size();
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_JavaFetch)->UseManualTime()->Iterations(passes())->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Collects the rate of each run that succeeded under its function name and arguments,
  // "BM_CFetch/0" for example, without the suffixes the library adds for iterations and real time.
  // main depends on these keys.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred)
        rates[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] = r.counters.at("items_per_second");
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A run that failed or was filtered out has no entry; operator[] then yields 0, and the tests
  // below leave its ratio out.
  const double java = reporter.rates["BM_JavaFetch"];
  const double c = reporter.rates["BM_CFetch/0"], c_waiting = reporter.rates["BM_CFetch/3"];
  if (java > 0 && c > 0)
    std::printf("stream fetch rows per second, Java through the bridge / C: %.2f (goal 0.80)\n",
                java / c);
  if (java > 0 && c_waiting > 0)
    std::printf("the same, C on a connection in the bridge's concurrency mode 3: %.2f\n",
                java / c_waiting);
  benchmark::Shutdown();
  return 0;
}

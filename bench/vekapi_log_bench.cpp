// Ids into a log file through the client API (TQ_log_add_id_list over a listener's server,
// which writes them in 100-row array inserts) beside COPY of the same ids into a plain table
// of the same database through libpq. Prints the ratio of COPY's time to the library's (goal
// 0.8 or more). VEKBENCH_SMOKE=1: 20 000 ids instead of 1 000 000.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_libpq.h"
#include "bench/bench_listener.h"
#include "tests/outside/hosts/wire_client.h"
#include "vekapi/tq_connection.h"
#include "vekapi/tq_log.h"
#include "vekapi/tq_reginfo_api.h"
#include "vekapi/tq_registration.h"
#include "vekapi/tq_table.h"

namespace {


// Only the presence of the variable is tested, so setting it to any value, even an empty one,
// selects the small run.
int32_t id_count() { return std::getenv("VEKBENCH_SMOKE") != nullptr ? 20000 : 1000000; }

// The ids run from 1 to the count without gaps, and both benchmarks build the same list before
// their timed loops.
std::vector<int32_t> ids() {
  std::vector<int32_t> out(static_cast<std::size_t>(id_count()));
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<int32_t>(k + 1);
  return out;
}

using Instance = vek::bench::ListenerInstance;

Instance& instance() { return vek::bench::listener_instance(); }

// A connection with the registered table BENCH_LOGT whose row ids the log file holds.
TQ_CONNECTION* connection() {
  // The lambda runs on the first call only. Later calls get the same pointer, and a failed
  // connection stays null without another try, which the benchmark checks for.
  static TQ_CONNECTION* c = [] {
    Instance& i = instance();
    TQ_CONNECTION* made = nullptr;
    TQ_ERROR error{};
    if (TQ_connection_create("127.0.0.1", i.listener->instance().c_str(), "", "vek",
                             i.password.c_str(), &error, &made) != 0)
      return static_cast<TQ_CONNECTION*>(nullptr);
    TQ_COLUMN_DEF id{};
    std::strcpy(id.column_name, "ID");
    id.column_type = TQ_INTEGER;
    id.size = 10;
    TQ_table_create(made, "BENCH_LOGT", 1, &id, nullptr);
    TQ_REGINFO* reg = nullptr;
    TQ_reginfo_create(&reg);
    // The registration names the table just created, with its owner in front, and takes its ID
    // column as the row id. The description is freed once the registration call has used it.
    TQ_reginfo_set_table_name(reg, "VEK.BENCH_LOGT");
    TQ_reginfo_set_rowid_column(reg, "ID", TQ_REGINFO_ROWID_VEK);
    TQ_registration_create(made, reg);
    TQ_reginfo_free(reg);
    return made;
  }();
  return c;
}

void BM_ApiLogAddIdList(benchmark::State& state) {
  TQ_CONNECTION* c = connection();
  if (c == nullptr) {
    state.SkipWithError("the connection failed");
    return;
  }
  const std::vector<int32_t> list = ids();
  for (auto _ : state) {
    int32_t log = 0;
    // The calls run left to right and stop at the first failure, since adding and closing need the
    // log number that opening fills in. All three are inside the timing.
    if (TQ_log_open(c, "BENCH_IDS", "BENCH_LOGT", TQ_LOG_OPEN_NEW, 0, &log) != 0 ||
        TQ_log_add_id_list(c, log, static_cast<int32_t>(list.size()), list.data()) != 0 ||
        TQ_log_close(c, log) != 0) {
      state.SkipWithError("the log file was not written");
      break;
    }
  }
  // The library divides this total by the elapsed time: 1,000,000 ids in 2 s show as 500,000 per
  // second.
  state.counters["ids_per_second"] =
      benchmark::Counter(static_cast<double>(list.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApiLogAddIdList)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CopyIds(benchmark::State& state) {
  // Called for its effect alone, before the libpq connection is asked for.
  instance();
  PGconn* c = vek::bench::owner_libpq();
  PQclear(PQexec(c, "CREATE TABLE IF NOT EXISTS bench_copy_ids (id integer NOT NULL)"));
  const std::vector<int32_t> list = ids();
  for (auto _ : state) {
    // Each pass starts from an empty table; the truncation is part of the measured time.
    PQclear(PQexec(c, "TRUNCATE bench_copy_ids"));
    PGresult* r = PQexec(c, "COPY bench_copy_ids (id) FROM STDIN");
    // The status is read before PQclear frees the result. Rows may be sent only once the server
    // has entered the copy state.
    const bool started = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!started) {
      state.SkipWithError("COPY did not start");
      break;
    }
    std::string chunk;
    for (std::size_t k = 0; k < list.size(); ++k) {
      chunk += std::to_string(list[k]);
      chunk += '\n';
      // The test follows the append, so a chunk passes 65,536 bytes by at most one line, and the
      // last id sends whatever remains. The 20,000 ids of the small run make 108,894 bytes, which
      // go out in two chunks.
      if (chunk.size() > 65536 || k + 1 == list.size()) {
        PQputCopyData(c, chunk.data(), static_cast<int>(chunk.size()));
        chunk.clear();
      }
    }
    // A null message ends the copy normally; a text here would make the server abandon it.
    PQputCopyEnd(c, nullptr);
    // The outcome of the whole copy arrives only now, so a row the server refused shows up here.
    // The message belongs to the result and must be used before it is cleared.
    r = PQgetResult(c);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
    PQclear(r);
  }
  PQclear(PQexec(c, "DROP TABLE bench_copy_ids"));
  PQfinish(c);
  state.counters["ids_per_second"] =
      benchmark::Counter(static_cast<double>(list.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyIds)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Both benchmarks are registered in milliseconds, so the stored times can be divided by each
    // other directly.
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Matches by prefix because Iterations(1) and UseRealTime add their own parts to the run's name.
  // Neither benchmark's name begins with the other's, and zero means no match.
  const auto time_of = [&](const std::string& prefix) -> double {
    for (const auto& [name, t] : reporter.times)
      if (name.rfind(prefix, 0) == 0) return t;
    return 0;
  };
  // COPY's time is on top, so higher is better for the library: 400 ms against 500 ms prints 0.80.
  // Nothing is printed unless both runs left a time.
  const double api = time_of("BM_ApiLogAddIdList"), copy = time_of("BM_CopyIds");
  if (api > 0 && copy > 0)
    std::printf("%d ids, COPY time / TQ_log_add_id_list time: %.2f (goal 0.80)\n", id_count(),
                copy / api);
  // The shared pointer is freed here but connection() would still return it, so this must stay
  // after its last use.
  TQ_connection_free(connection());
  benchmark::Shutdown();
  return 0;
}

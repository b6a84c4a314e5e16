// The client API library against the raw channel client of the host benchmarks, on the same
// listener: connections per second and a minimal request's round trip (SetAutoCommit: the
// command, one long, the status). Prints each ratio of the library to the raw client (goal
// for the round trip: 1.10).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_listener.h"
#include "tests/outside/hosts/wire_client.h"
#include "vekapi/tq_connection.h"

namespace {

using vek::test::wire::Client;
using vek::test::wire::Listener;

// The raw client sends this command number itself, while the library is called by function; both
// must lead to the same request for the ratio to mean anything.
constexpr int32_t kSetAutoCommit = 37;

using Instance = vek::bench::ListenerInstance;
Instance& instance() { return vek::bench::listener_instance(); }

// The client lives for one iteration, so its destruction is timed along with the opening. The
// instance is fetched before the loop and stays out of the figure.
void BM_RawConnect(benchmark::State& state) {
  Instance& i = instance();
  for (auto _ : state) {
    Client c;
    if (c.open(i.listener->instance(), "vek", i.password) != 0) {
      state.SkipWithError("the connection failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawConnect)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ApiConnect(benchmark::State& state) {
  Instance& i = instance();
  for (auto _ : state) {
    TQ_CONNECTION* c = nullptr;
    TQ_ERROR error{};
    if (TQ_connection_create("127.0.0.1", i.listener->instance().c_str(), "", "vek",
                             i.password.c_str(), &error, &c) != 0) {
      state.SkipWithError("the connection failed");
      break;
    }
    // Freed inside the loop, so that leaving is timed as in the raw run and connections do not
    // pile up.
    TQ_connection_free(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiConnect)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawRoundTrip(benchmark::State& state) {
  Instance& i = instance();
  // One connection serves all the iterations and is opened before the loop, so only the requests
  // are timed.
  Client c;
  if (c.open(i.listener->instance(), "vek", i.password) != 0) {
    state.SkipWithError("the connection failed");
    return;
  }
  for (auto _ : state) {
    // The lambda writes the request's single argument and reports whether that worked. The value
    // 1000 is the same as in the library's run.
    if (c.call(kSetAutoCommit, [](CHANNEL* ch) { return CH_write_long(ch, 1000) == 0; }) != 0) {
      state.SkipWithError("the request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

void BM_ApiRoundTrip(benchmark::State& state) {
  Instance& i = instance();
  TQ_CONNECTION* c = nullptr;
  TQ_ERROR error{};
  if (TQ_connection_create("127.0.0.1", i.listener->instance().c_str(), "", "vek",
                           i.password.c_str(), &error, &c) != 0) {
    state.SkipWithError("the connection failed");
    return;
  }
  // The mode the Java bridge sets: every call takes the connection's lock.
  TQ_connection_set_concurrency(c, TQ_LOCK_WAIT_POLICY);
  for (auto _ : state) {
    if (TQ_connection_set_transaction_autocommit(c, 1000) != 0) {
      state.SkipWithError("the request failed");
      break;
    }
  }
  TQ_connection_free(c);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiRoundTrip)->UseRealTime();

// Prints as the console reporter does and also keeps each run's time by its full name, for the
// ratios after the last run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // This is the time per iteration in the run's own unit. Both sides of a ratio must therefore
    // be registered with the same Unit, as the two connect runs are with milliseconds.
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
  // The plain run's time, or the median of repeated runs.
  auto time_of = [&](const std::string& name) -> double {
    // UseRealTime adds /real_time to the run's name, so a benchmark registered without it would
    // not be found here.
    for (const char* suffix : {"/real_time", "/real_time_median"}) {
      const auto t = reporter.times.find(name + suffix);
      if (t != reporter.times.end()) return t->second;
    }
    // Zero stands for a name with no recorded time, for example one left out by a filter; the
    // ratio is then not printed.
    return 0;
  };
  auto ratio = [&](const char* api, const char* raw, const char* what, const char* goal) {
    const double a = time_of(api), r = time_of(raw);
    if (a <= 0 || r <= 0) return;
    // The library's time is on top, so lower is better: 55 against 50 prints 1.10, ten percent
    // slower than the raw client.
    std::printf("%s, client API / raw channel client: %.2f%s\n", what, a / r, goal);
  };
  ratio("BM_ApiConnect", "BM_RawConnect", "connect and leave", "");
  ratio("BM_ApiRoundTrip", "BM_RawRoundTrip", "minimal request round trip", " (goal 1.10)");
  benchmark::Shutdown();
  return 0;
}

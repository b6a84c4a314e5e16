// The listener and its servers through the wire: connections per second (the server's start
// and its database logon included), a minimal request's round trip (the command, one long,
// the status) beside a bare loopback ping-pong of the same bytes, and requests per second
// with several clients at once. Prints the round trip's ratio to the bare ping-pong.
#include <poll.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_loopback.h"

#include "bench/bench_listener.h"
#include "tests/outside/hosts/wire_client.h"

namespace {

using vek::test::wire::Client;
using vek::test::wire::Listener;

constexpr int32_t kSetAutoCommit = 37;

using Instance = vek::bench::ListenerInstance;
Instance& instance() { return vek::bench::listener_instance(); }

void BM_ConnectAndLeave(benchmark::State& state) {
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
// With several clients at once: start-ups that wait for one another show as no gain.
BENCHMARK(BM_ConnectAndLeave)->UseRealTime()->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4);

// One client per thread, each with its own server.
void BM_MinimalRequest(benchmark::State& state) {
  Instance& i = instance();
  Client c;
  if (c.open(i.listener->instance(), "vek", i.password) != 0) {
    state.SkipWithError("the connection failed");
    return;
  }
  for (auto _ : state) {
    const int status = c.call(kSetAutoCommit, [](CHANNEL* ch) { return CH_write_long(ch, 1000) == 0; });
    if (status != 0) {
      state.SkipWithError("the request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
#if defined(__SANITIZE_ADDRESS__)
BENCHMARK(BM_MinimalRequest)->UseRealTime()->Threads(1)->Threads(8)->Threads(16);
#else
BENCHMARK(BM_MinimalRequest)->UseRealTime()->Threads(1)->Threads(8)->Threads(64);
#endif

// The same bytes over a bare loopback connection: 8 bytes out, 4 back. The echo is a process
// of its own, as a server is, and waits as a server does (poll, then read), so the two
// differ only in what the server does per request. One echo per client thread.
void BM_BareLoopback(benchmark::State& state) {
  vek::bench::TcpPair pair;
  const pid_t echo = ::fork();
  if (echo == 0) {
    ::close(pair.client);
    char request[8];
    const int32_t status = 0;
    for (;;) {
      pollfd fd{pair.server, POLLIN, 0};
      if (::poll(&fd, 1, 1000) < 0 || CH_readn(pair.server, request, 8) != 8) break;
      if (CH_writen(pair.server, &status, 4) != 4) break;
    }
    ::_exit(0);
  }
  const int32_t request[2] = {kSetAutoCommit, 1000};
  int32_t status = 0;
  for (auto _ : state) {
    CH_writen(pair.client, request, 8);
    CH_readn(pair.client, &status, 4);
  }
  ::shutdown(pair.client, SHUT_RDWR);
  if (echo > 0) ::waitpid(echo, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
}
#if defined(__SANITIZE_ADDRESS__)
BENCHMARK(BM_BareLoopback)->UseRealTime()->Threads(1)->Threads(8)->Threads(16);
#else
BENCHMARK(BM_BareLoopback)->UseRealTime()->Threads(1)->Threads(8)->Threads(64);
#endif

// Keeps each run's real time per iteration, by name, for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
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
  for (const char* threads : {"1", "8", "16", "64"}) {
    const std::string suffix = std::string("/real_time/threads:") + threads;
    const auto request = reporter.times.find("BM_MinimalRequest" + suffix);
    const auto bare = reporter.times.find("BM_BareLoopback" + suffix);
    if (request == reporter.times.end() || bare == reporter.times.end() || bare->second <= 0)
      continue;
    std::printf("%s clients: minimal request round trip / bare loopback ping-pong: %.2f%s\n",
                threads, request->second / bare->second,
                std::string(threads) == "1" ? " (goal 1.25)" : "");
  }
  benchmark::Shutdown();
  return 0;
}

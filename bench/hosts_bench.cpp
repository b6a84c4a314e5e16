// The listener and its servers through the wire: connections per second (the server's start
// and its database logon included), a minimal request's round trip (the command, one long,
// the status) beside a bare loopback ping-pong of the same bytes, and requests per second
// with several clients at once. Prints the round trip's ratio to the bare ping-pong.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/outside/hosts/wire_client.h"

namespace {

using vek::test::wire::Client;
using vek::test::wire::Listener;

constexpr int32_t kSetAutoCommit = 37;

// One prepared instance and its listener for the whole run.
struct Instance {
  Instance() {
    if (std::getenv("VEKHOME_TEMPLATE") == nullptr) setenv("VEKHOME_TEMPLATE", VEK_HOME_DIR, 1);
    vek::test::Database::get();
    home = std::make_unique<vek::test::TempHome>();
    const std::string init = (home->path() / "bin" / "vekinit").string() + " >/dev/null 2>&1";
    if (std::system(init.c_str()) != 0) std::fprintf(stderr, "vekinit failed\n");
    listener = std::make_unique<Listener>(home->path());
    if (!listener->answers()) std::fprintf(stderr, "the listener does not answer\n");
    password = vek::test::Database::get().owner_password();
  }
  ~Instance() {
    if (listener != nullptr) listener->stop();
  }
  std::unique_ptr<vek::test::TempHome> home;
  std::unique_ptr<Listener> listener;
  std::string password;
};

Instance& instance() {
  static Instance i;
  return i;
}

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
BENCHMARK(BM_ConnectAndLeave)->UseRealTime()->Unit(benchmark::kMillisecond);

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

// The same bytes over a bare loopback connection: 8 bytes out, 4 back.
void BM_BareLoopback(benchmark::State& state) {
  const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listening, 1);
  socklen_t length = sizeof a;
  getsockname(listening, reinterpret_cast<sockaddr*>(&a), &length);
  std::thread echo([listening] {
    const int s = ::accept(listening, nullptr, nullptr);
    char request[8];
    const int32_t status = 0;
    while (CH_readn(s, request, 8) == 8) CH_writen(s, &status, 4);
    ::close(s);
  });
  const int c = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int32_t request[2] = {kSetAutoCommit, 1000};
  int32_t status = 0;
  for (auto _ : state) {
    CH_writen(c, request, 8);
    CH_readn(c, &status, 4);
  }
  ::close(c);
  echo.join();
  ::close(listening);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLoopback)->UseRealTime();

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
  const auto request = reporter.times.find("BM_MinimalRequest/real_time/threads:1");
  const auto bare = reporter.times.find("BM_BareLoopback/real_time");
  if (request != reporter.times.end() && bare != reporter.times.end() && bare->second > 0) {
    std::printf("minimal request round trip / bare loopback ping-pong: %.2f (goal 1.25)\n",
                request->second / bare->second);
  }
  benchmark::Shutdown();
  return 0;
}

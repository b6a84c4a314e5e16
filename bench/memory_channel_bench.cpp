// Round trips of a minimal request (command, one long, a status reply) over the memory
// transports, beside the socket transport over loopback: coordinated memory between two
// threads, shared memory between two processes. Every value of a memory channel is a
// synchronous hand-over (three per request) where the socket sends one buffered message
// each way. The run ends with the ratio of each to the socket.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/system/memory_streams.h"
#include "bench/bench_loopback.h"
#include "vek/channel.h"

namespace {

constexpr std::int32_t kStop = 23;  // the peer's loop ends on this request

// The peer's side: a status 0 for each request until the stop.
void serve(CHANNEL* ch) {
  for (;;) {
    std::int32_t code = 0, arg = 0;
    if (CH_read_command(ch, &code) != 0 || code == kStop) break;
    if (CH_read_long(ch, &arg) != 0) break;
    CH_write_long(ch, 0);
    CH_flush(ch);
  }
}

void trips(benchmark::State& state, CHANNEL* ch) {
  for (auto _ : state) {
    CH_write_command(ch, 57);
    CH_write_long(ch, 42);
    CH_flush(ch);
    std::int32_t status = -1;
    if (CH_read_long(ch, &status) != 0 || status != 0) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  CH_write_command(ch, kStop);
  CH_flush(ch);
  state.SetItemsProcessed(state.iterations());
}

void BM_RoundTripSocket(benchmark::State& state) {
  vek::bench::TcpPair tcp;
  std::thread peer([&] {
    CHANNEL* ch = CH_create(CH_SOCKET, 0, &tcp.server);
    serve(ch);
    CH_destroy(ch);
  });
  CHANNEL* ch = CH_create(CH_SOCKET, 0, &tcp.client);
  trips(state, ch);
  peer.join();
  CH_destroy(ch);
}
BENCHMARK(BM_RoundTripSocket)->UseRealTime();

void BM_RoundTripCoordinatedMemory(benchmark::State& state) {
  CHANNEL* a = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
  CHANNEL* b = CH_create(CH_COORDINATED_MEMORY, 0, nullptr);
  CH_join_cmem(a, b);
  std::thread peer([&] { serve(b); });
  trips(state, a);
  peer.join();
  CH_destroy(a);
  CH_destroy(b);
}
BENCHMARK(BM_RoundTripCoordinatedMemory)->UseRealTime();

void BM_RoundTripSharedMemory(benchmark::State& state) {
  static int run = 0;
  const std::string id = "bench_" + std::to_string(::getpid()) + "_" + std::to_string(run++);
  SHM_STREAM* stream = nullptr;
  if (SHM_client_create(&stream, id.c_str()) != 0) {
    state.SkipWithError("no shared memory");
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    SHM_STREAM* s = nullptr;
    CHANNEL* ch = CH_create(CH_SHARED_MEMORY, 0, nullptr);
    if (SHM_server_init(&s, id.c_str()) != 0 || CH_set_shared_memory(s, ch, parent) != 0) _exit(1);
    serve(ch);
    CH_destroy(ch);
    _exit(0);
  }
  CHANNEL* ch = CH_create(CH_SHARED_MEMORY, 0, nullptr);
  if (CH_set_shared_memory(stream, ch, child) != 0) {
    state.SkipWithError("peer not opened");
    kill(child, SIGKILL);
  } else {
    trips(state, ch);
  }
  waitpid(child, nullptr, 0);
  CH_destroy(ch);
}
BENCHMARK(BM_RoundTripSharedMemory)->UseRealTime();

// Prints each memory transport's time per round trip as a ratio to the socket's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double socket = 0;
    for (const auto& [name, t] : times_)
      if (name.find("Socket") != std::string::npos) socket = t;
    if (socket <= 0) return;
    for (const auto& [name, t] : times_) {
      if (name.find("Socket") != std::string::npos) continue;
      std::printf("%s / socket round trip: %.2f\n", name.c_str(), t / socket);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

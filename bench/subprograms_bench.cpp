// Servers started and reaped: through the listener's start, monitor and death report, beside
// a bare posix_spawn and waitpid of the same program; the two rates side by side give the
// cost of the process control as a ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "vek/subprograms.h"

extern char** environ;

namespace {

const char* kProgram = "/bin/true";

std::mutex m;
std::condition_variable cv;
int reported = 0;

void on_death(int, std::uint32_t) {
  std::lock_guard<std::mutex> lock(m);
  ++reported;
  cv.notify_all();
}

void BM_StartAndReport(benchmark::State& state) {
  const std::string service = "bench:" + std::to_string(::getpid());
  if (SubPrograms_Initialize(nullptr, service.c_str(), on_death) != 0) {
    state.SkipWithError("initialise failed");
    return;
  }
  void* in = nullptr;
  void* out = nullptr;
  int want = 0;
  for (auto _ : state) {
    if (SubPrograms_StartProgram(1, 0, kProgram, &in, &out, nullptr, nullptr) <= 0) {
      state.SkipWithError("start failed");
      break;
    }
    SubPrograms_DeathHandling(1);
    ++want;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return reported >= want; });
  }
  SubPrograms_End();
  state.SetItemsProcessed(state.iterations());
}

void BM_BareSpawnAndWait(benchmark::State& state) {
  char* argv[] = {const_cast<char*>(kProgram), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_StartAndReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSpawnAndWait)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

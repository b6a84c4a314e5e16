// Locks and ids of the shared region across processes: layer-lock add/delete pairs with 1 and
// 8 processes, on one layer and on 8 layers, with 10, 1000 and all entries in use, beside a
// bare robust process-shared pthread mutex lock/unlock pair with as many processes; and id
// draws (SM_shared_info type 15) under 8 processes beside a counter under the bare mutex. The
// ratios are printed at the end.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/db_host.h"
#include "vek/db_instance.h"
#include "vek/shared_region.h"

namespace {

constexpr int kLayerEntries = 4096;  // b: 4095 locks can be held
constexpr int kPairs = 2000;         // per process and run

std::map<std::string, double> g_rates;

// The listener's session, which the region's creation asks for its table test.
DB_SESSION* session() {
  static DB_SESSION* s = [] {
    DB_HOST_CONFIG config = vek::test::host_config();
    DB_SESSION* opened = nullptr;
    const std::string pw = vek::test::Database::get().owner_password();
    return DB_instance_open_as_dba(pw.c_str(), &config, &opened) == 0 ? opened : nullptr;
  }();
  return s;
}

std::string service() {
  static int n = 0;
  return "bench_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

// Runs work(process index) in procs children at once; the wall time from the common start to
// the last end, in seconds, or a negative value when a child failed.
double run_processes(int procs, const std::function<int(int)>& work) {
  int start[2];
  if (pipe(start) != 0) return -1;
  std::vector<pid_t> kids;
  for (int p = 0; p < procs; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      char c;
      if (read(start[0], &c, 1) != 1) _exit(2);
      _exit(work(p));
    }
    kids.push_back(pid);
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (int p = 0; p < procs; ++p)
    if (write(start[1], "x", 1) != 1) return -1;
  bool ok = true;
  for (pid_t kid : kids) {
    int status = 0;
    waitpid(kid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  close(start[0]);
  close(start[1]);
  return ok ? s : -1;
}

void report(benchmark::State& state, const std::string& key, double ops, double seconds) {
  if (seconds < 0) {
    state.SkipWithError("a process failed");
    return;
  }
  state.SetIterationTime(seconds);
  state.counters["per_second"] = ops / seconds;
  g_rates[key] = ops / seconds;
}

// Args: processes, layers, entries in use besides the workers' own.
void BM_LayerLockPairs(benchmark::State& state) {
  const int procs = static_cast<int>(state.range(0));
  const int layers = static_cast<int>(state.range(1));
  int in_use = static_cast<int>(state.range(2));
  if (in_use < 0) in_use = kLayerEntries - 1 - procs;  // every entry taken
  const std::string svc = service();
  SM_HANDLE* h = nullptr;
  if (SM_master_create(session(), svc.c_str(), nullptr, 16, kLayerEntries, 16, 16, 16, 16, 16, 16,
                       nullptr, &h) != 0) {
    state.SkipWithError("create failed");
    return;
  }
  // The entries in use: shared areas of the listener's own process, apart from every other.
  for (int i = 0; i < in_use; ++i) {
    const int32_t area[4] = {i * 10, 0, i * 10 + 5, 5};
    const int32_t layer = 1 + i % layers;
    // A second lock of one process on a layer replaces its first: each needs a handle of
    // its own process id.
    h->process_id = 1000000 + i;
    if (SM_lock_add(h, layer, SM_SHARED_AREA, area) != 0) {
      state.SkipWithError("fill failed");
      SM_master_destroy(h);
      return;
    }
  }
  h->process_id = getpid();
  for (auto _ : state) {
    const double s = run_processes(procs, [&](int p) {
      SM_HANDLE* own = nullptr;
      if (SM_server_open(nullptr, svc.c_str(), nullptr, 0, nullptr, &own) != 0) return 1;
      const int32_t layer = 1 + p % layers;
      const int32_t area[4] = {p * 10, 100, p * 10 + 5, 105};
      for (int i = 0; i < kPairs; ++i) {
        if (SM_lock_add(own, layer, SM_SHARED_AREA, area) != 0) return 3;
        if (SM_lock_delete(own, layer) != 0) return 4;
      }
      SM_server_close(own);
      return 0;
    });
    report(state, "lock/" + std::to_string(procs) + "/" + std::to_string(layers) + "/" +
                      std::to_string(state.range(2)),
           static_cast<double>(procs) * kPairs, s);
  }
  SM_master_destroy(h);
}

// A robust process-shared mutex in shared memory, with the counter it guards.
struct Bare {
  pthread_mutex_t mutex;
  int64_t counter;
};

Bare* make_bare() {
  void* p = mmap(nullptr, sizeof(Bare), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* b = static_cast<Bare*>(p);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&b->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  b->counter = 0;
  return b;
}

int bare_lock(Bare* b) {
  const int rc = pthread_mutex_lock(&b->mutex);
  if (rc == EOWNERDEAD) return pthread_mutex_consistent(&b->mutex);
  return rc;
}

// A lock/unlock pair of the bare mutex, as the floor under every operation of the region.
void BM_BareMutexPairs(benchmark::State& state) {
  const int procs = static_cast<int>(state.range(0));
  Bare* b = make_bare();
  if (b == nullptr) {
    state.SkipWithError("mmap failed");
    return;
  }
  for (auto _ : state) {
    const double s = run_processes(procs, [&](int) {
      for (int i = 0; i < kPairs * 10; ++i) {
        if (bare_lock(b) != 0) return 1;
        ++b->counter;
        pthread_mutex_unlock(&b->mutex);
      }
      return 0;
    });
    report(state, "bare/" + std::to_string(procs), static_cast<double>(procs) * kPairs * 10, s);
  }
  munmap(b, sizeof(Bare));
}

// Runs one(own handle) in procs processes at once, each with its own open of a fresh region,
// and reports ops operations per process.
void run_in_region(benchmark::State& state, const std::string& key, int ops,
                   const std::function<bool(SM_HANDLE*)>& one) {
  const int procs = static_cast<int>(state.range(0));
  const std::string svc = service();
  SM_HANDLE* h = nullptr;
  if (SM_master_create(session(), svc.c_str(), nullptr, 16, 16, 16, 16, 16, 16, 16, 16, nullptr,
                       &h) != 0) {
    state.SkipWithError("create failed");
    return;
  }
  for (auto _ : state) {
    const double s = run_processes(procs, [&](int) {
      SM_HANDLE* own = nullptr;
      if (SM_server_open(nullptr, svc.c_str(), nullptr, 0, nullptr, &own) != 0) return 1;
      for (int i = 0; i < ops; ++i)
        if (!one(own)) return 2;
      SM_server_close(own);
      return 0;
    });
    report(state, key + "/" + std::to_string(procs), static_cast<double>(procs) * ops, s);
  }
  SM_master_destroy(h);
}

// A take and release of one of the region's named mutexes alone: what every operation above
// pays before it touches the region.
void BM_RegionMutexPairs(benchmark::State& state) {
  run_in_region(state, "mutex", kPairs, [](SM_HANDLE* own) {
    return SM_shared_mutex_lock(own) == 0 && SM_shared_mutex_unlock(own) == 0;
  });
}

void BM_IdDraws(benchmark::State& state) {
  run_in_region(state, "ids", 20000, [](SM_HANDLE* own) { return SM_shared_info(own, 15) > 0; });
}

}  // namespace

BENCHMARK(BM_LayerLockPairs)
    ->ArgsProduct({{1, 8}, {1, 8}, {10, 1000, -1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMutexPairs)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegionMutexPairs)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdDraws)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // How many bare mutex pairs one region operation costs, with as many processes.
  for (const auto& [key, rate] : g_rates) {
    if (key.rfind("bare/", 0) == 0) continue;
    const std::string procs = key.substr(key.find('/') + 1, key.find('/', key.find('/') + 1) -
                                                                key.find('/') - 1);
    const auto bare = g_rates.find("bare/" + procs);
    if (bare == g_rates.end()) continue;
    std::printf("%-16s %12.0f/s  bare pair %12.0f/s  ratio %.1f\n", key.c_str(), rate,
                bare->second, bare->second / rate);
  }
  return 0;
}

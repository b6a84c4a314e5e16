// External merge sort throughput: 10 000 000 16-byte records through 64 MB of sort memory and
// 64 MB of merge buffers (three runs on file, one merge pass), in MB/s of records sorted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "vek/tqs_sort.h"

namespace {

struct Record {
  uint64_t key;
  uint64_t payload;
};
// The figures above rest on 16 bytes without padding: 10 000 000 records are 160 MB, a little over
// twice the sort memory, hence three runs.
static_assert(sizeof(Record) == 16);

// Compares instead of subtracting, because a 64-bit difference does not fit the int result.
int by_key(const void* a, const void* b) {
  const uint64_t l = static_cast<const Record*>(a)->key;
  const uint64_t r = static_cast<const Record*>(b)->key;
  return l < r ? -1 : (l > r ? 1 : 0);
}

struct Generator {
  // Must not be zero, which xorshift never leaves. The fixed seed gives every iteration the same
  // input.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  int64_t left = 0;
};

// Delivers as many records as asked for, so the total depends on the sort's requests; BM_MergeSort
// compares the number that comes out.
int32_t generate(void* handle, void* buffer, int32_t max_count) {
  auto& g = *static_cast<Generator*>(handle);
  auto* out = static_cast<Record*>(buffer);
  for (int32_t i = 0; i < max_count; ++i) {
    g.state ^= g.state << 13;  // xorshift64
    g.state ^= g.state >> 7;
    g.state ^= g.state << 17;
    out[i] = {g.state, static_cast<uint64_t>(i)};
  }
  g.left -= max_count;
  return max_count;
}

struct Checker {
  uint64_t last = 0;
  int64_t seen = 0;
  bool ordered = true;
};

// last is carried from one call to the next, so the border between two batches is tested too: a
// batch ending in 9 followed by one starting with 7 clears ordered.
int32_t check(void* handle, const void* buffer, int32_t count) {
  auto& c = *static_cast<Checker*>(handle);
  const auto* in = static_cast<const Record*>(buffer);
  for (int32_t i = 0; i < count; ++i) {
    if (in[i].key < c.last) c.ordered = false;
    c.last = in[i].key;
  }
  c.seen += count;
  return 0;
}

void BM_MergeSort(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const int32_t memory = 64 << 20;
  // mkdtemp replaces the X characters in place, so it needs this writable string.
  std::string dir = (std::filesystem::temp_directory_path() / "vekbench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  for (auto _ : state) {
    Generator g;
    g.left = count;
    Checker c;
    const int rc = TQS_MergeSort(by_key, dir.c_str(), &g, generate, &c, check, sizeof(Record),
                                 count, memory, memory, 10);
    if (rc != 0 || !c.ordered || c.seen != count) {
      state.SkipWithError("sort failed");
      break;
    }
  }
  // Reached after a failed sort as well, so no run files stay behind.
  std::filesystem::remove_all(dir);
  state.SetBytesProcessed(state.iterations() * int64_t{count} * int64_t{sizeof(Record)});
}
BENCHMARK(BM_MergeSort)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

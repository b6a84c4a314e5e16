// Envelope test throughput over 1 000 000 grid-index rows with 1 and 3 envelope-only filters,
// in index rows per second (compare: an in-memory scan of envelopes runs at about 400 M a
// second on one core).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/system/filter_tests.h"

namespace {

constexpr int32_t kRows = 1'000'000;

std::vector<TQS_INDEX_ROW> make_rows() {
  std::mt19937 gen(42);
  std::uniform_int_distribution<int32_t> where(0, 10'000'000);
  std::uniform_int_distribution<int32_t> extent(0, 20'000);
  std::vector<TQS_INDEX_ROW> rows(kRows);
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t x = where(gen);
    const int32_t y = where(gen);
    rows[static_cast<size_t>(i)] = {i, x / 100000, y / 100000, {x, y, x + extent(gen), y + extent(gen)}};
  }
  return rows;
}

vek::tqs::FilterFacts box(ENVELOPE e, int32_t method, int32_t truth) {
  vek::tqs::FilterFacts f;
  f.envelope = e;
  f.type = TQ_FILTER_SHAPE;
  f.method = method;
  f.truth = truth;
  return f;
}

void BM_TestEnvelopes(benchmark::State& state) {
  static const std::vector<TQS_INDEX_ROW> rows = make_rows();
  std::vector<vek::tqs::FilterFacts> filters = {box({2'000'000, 2'000'000, 7'000'000, 7'000'000}, 1, 1)};
  if (state.range(0) == 3) {
    filters.push_back(box({0, 0, 6'000'000, 10'000'000}, 0, 1));
    filters.push_back(box({4'000'000, 4'000'000, 4'500'000, 4'500'000}, 1, 0));
  }
  const size_t n = filters.size();
  std::vector<int32_t> mark_store(static_cast<size_t>(kRows) * n);
  std::vector<int32_t*> marks(kRows);
  for (size_t i = 0; i < marks.size(); ++i) marks[i] = mark_store.data() + i * n;
  std::vector<int32_t> ids(kRows);
  int32_t passed = 0;
  auto relation = [](size_t, const ENVELOPE&) { return vek::tqs::kRelationUndecided; };
  for (auto _ : state) {
    vek::tqs::test_envelopes(rows, filters, marks.data(), &passed, ids.data(), relation);
    benchmark::DoNotOptimize(passed);
    benchmark::ClobberMemory();
  }
  state.counters["passed"] = passed;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TestEnvelopes)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Envelope test throughput over 1 000 000 grid-index rows with 1 and 3 envelope-only filters,
// in index rows per second (compare: an in-memory scan of envelopes runs at about 400 M a
// second on one core).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_filter.h"
#include "vek/tqs_shape.h"

namespace {

// Times one TQS_test_envelopes call over the full row set per iteration. The rows are built once
// and shared by the one-filter and three-filter runs, while filters, specs and result buffers are
// made for each run before its loop. The shapes that box() allocates belong to the benchmark,
// which frees them after the specs.
constexpr int32_t kRows = 1'000'000;

std::vector<TQS_INDEX_ROW> make_rows() {
  // The fixed seed repeats the same rows from run to run.
  std::mt19937 gen(42);
  std::uniform_int_distribution<int32_t> where(0, 10'000'000);
  std::uniform_int_distribution<int32_t> extent(0, 20'000);
  std::vector<TQS_INDEX_ROW> rows(kRows);
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t x = where(gen);
    const int32_t y = where(gen);
    // Braces evaluate left to right, so the two extent draws keep their order. The cell is that of
    // the lower corner: x 1234567 falls in cell 12.
    rows[static_cast<size_t>(i)] = {
        i, x / 100000, y / 100000, {x, y, x + extent(gen), y + extent(gen)}};
  }
  return rows;
}

// A rectangle filter shape in system units, held as a shape value.
TQ_FILTER box(ENVELOPE e, int32_t method, int32_t truth) {
  FEATURE_STRUCT* shape = nullptr;
  SgShapeCreate(nullptr, &shape);
  const TQ_ENVELOPE c{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)};
  SgShapeGenerateRectangle(&c, shape);
  // On the heap because the filter keeps a raw pointer that outlives this function.
  auto* value = new TQS_COMP_FEATURE{};
  ZirShapeMemcpy(&value->shape, shape);
  SgShapeFree(shape);
  TQ_FILTER f{};
  f.filter_type = TQ_FILTER_SHAPE;
  f.shape = value;
  f.search_method = method;
  f.truth = truth;
  return f;
}

void BM_TestEnvelopes(benchmark::State& state) {
  static const std::vector<TQS_INDEX_ROW> rows = make_rows();
  std::vector<TQ_FILTER> filters = {box({2'000'000, 2'000'000, 7'000'000, 7'000'000}, 1, 1)};
  if (state.range(0) == 3) {
    filters.push_back(box({0, 0, 6'000'000, 10'000'000}, 0, 1));
    filters.push_back(box({4'000'000, 4'000'000, 4'500'000, 4'500'000}, 1, 0));
  }
  const size_t n = filters.size();
  SG_FEATURE_SPEC* specs = nullptr;
  // The block below points into filters and specs, so the vector must not grow from here on.
  TQS_generate_feature_specs(static_cast<int32_t>(n), filters.data(), &specs);
  const TQS_FILTER_BLOCK block{static_cast<int16_t>(n), filters.data(), 0, specs, nullptr};
  std::vector<int32_t> mark_store(static_cast<size_t>(kRows) * n);
  std::vector<int32_t*> marks(kRows);
  // Row i owns n consecutive marks: with three filters, row 2 starts at element 6.
  for (size_t i = 0; i < marks.size(); ++i) marks[i] = mark_store.data() + i * n;
  std::vector<int32_t> ids(kRows);
  int32_t passed = 0;
  for (auto _ : state) {
    if (TQS_test_envelopes(kRows, rows.data(), &block, marks.data(), &passed, ids.data()) != 0) {
      state.SkipWithError("envelope test failed");
      break;
    }
    benchmark::DoNotOptimize(passed);
    // Makes the compiler treat the marks and ids as read, so their writes are kept.
    benchmark::ClobberMemory();
  }
  TQS_free_feature_specs(static_cast<int32_t>(n), filters.data(), specs);
  for (auto& f : filters) {
    TQS_comp_feature_free(f.shape);
    delete f.shape;
  }
  state.counters["passed"] = passed;
  // Counts rows, not row and filter pairs, so both runs report the same unit.
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TestEnvelopes)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

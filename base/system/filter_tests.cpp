// Spatial filter tests: envelope test, exact test, comparison specs and the analysis of a
// filter list into a search envelope. Geometry comes from the geometry library; the
// decisions themselves are integer logic (filter_tests.h).
#include "base/system/filter_tests.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/system/api_entry.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_shape.h"
#include "vek/tqs_validate.h"

namespace vek::tqs {

namespace {

// One truth-flagged filter with such a method makes analyze_filters intersect the envelopes of all
// truth-flagged filters instead of picking the smallest.
bool narrows_by_intersection(int32_t method) {
  return method == 10 || method == 12 || method == 15;
}

// Cells an envelope covers on a grid of g units, or for g <= 0 the sum of its sides; in 64
// bits, since a large envelope on a fine grid covers more cells than 32 bits count.
int64_t measure(const ENVELOPE& e, int32_t g) {
  // The + 1 counts the cells at both ends: with g = 100, x from 250 to 450 touches cells 2 to 4,
  // which is 3, and y from 0 to 99 touches 1, so the result is 3. Widening the first quotient of
  // each factor carries the subtraction and the product into 64 bits.
  if (g > 0) {
    return (int64_t{e.maxx / g} - e.minx / g + 1) * (int64_t{e.maxy / g} - e.miny / g + 1);
  }
  return (int64_t{e.maxx} - e.minx) + (int64_t{e.maxy} - e.miny);
}

}  // namespace

// Filters whose truth is 0 never shape the envelope, since they say where a match must not be. The
// rest are either intersected or reduced to the one with the smallest measure, depending on their
// methods.
int analyze_filters(std::span<const FilterFacts> filters, int32_t grid_size, int32_t* no_match,
                    ENVELOPE* envelope) {
  for (const FilterFacts& f : filters) {
    // A required filter without geometry can match nothing, which settles the whole list. On this
    // return the envelope is not written, so callers must look at no_match first.
    if (f.truth != 0 && f.type == TQ_FILTER_SHAPE && f.nil) {
      *no_match = 1;
      return TQ_SUCCESS;
    }
  }
  *envelope = kEmptyEnvelope;
  *no_match = 0;
  // An empty list succeeds with kEmptyEnvelope and no_match 0.
  if (filters.empty()) return TQ_SUCCESS;

  bool any_truth = false;
  bool intersect = false;
  // A single narrowing method among the required filters decides for the whole list, so the scan
  // stops at the first.
  for (const FilterFacts& f : filters) {
    if (f.truth == 0) continue;
    any_truth = true;
    if (narrows_by_intersection(f.method)) {
      intersect = true;
      break;
    }
  }

  if (intersect) {
    // Starts from the whole coordinate range and shrinks with each required filter: x ranges
    // 0..100 and 60..200 leave 60..100.
    ENVELOPE e{0, 0, 2147483647, 2147483647};
    for (const FilterFacts& f : filters) {
      if (f.truth == 0) continue;
      if (f.type != TQ_FILTER_SHAPE) {
        *envelope = kEmptyEnvelope;
        return TQ_INVALID_FILTER_TYPE;
      }
      e.minx = std::max(e.minx, f.envelope.minx);
      e.miny = std::max(e.miny, f.envelope.miny);
      e.maxx = std::min(e.maxx, f.envelope.maxx);
      e.maxy = std::min(e.maxy, f.envelope.maxy);
    }
    *envelope = e;
    // An inverted side means there is no common area: 0..100 and 150..200 give minx 150 and maxx
    // 100. Ranges that share just an edge still count as overlapping. The inverted envelope is
    // handed out together with no_match.
    if (e.maxx < e.minx || e.maxy < e.miny) *no_match = 1;
    return TQ_SUCCESS;
  }

  // Filters that only exclude give no window to search in.
  if (!any_truth) return TQ_INVALID_SPATIAL_FILTERS;

  // The truth-flagged filter covering the fewest cells; ties keep the earlier one.
  int result = TQ_SUCCESS;
  bool chosen = false;
  int64_t best = 0;
  for (const FilterFacts& f : filters) {
    if (f.truth == 0) continue;
    if (f.type != TQ_FILTER_SHAPE) {
      *envelope = kEmptyEnvelope;
      // The scan goes on after a filter of the wrong type. Clearing the choice lets the next shape
      // filter be taken whatever its measure, while the error code stays as the result.
      chosen = false;
      result = TQ_INVALID_FILTER_TYPE;
      continue;
    }
    const int64_t m = measure(f.envelope, grid_size);
    if (!chosen || m < best) {
      *envelope = f.envelope;
      best = m;
      chosen = true;
    }
  }
  return result;
}

}  // namespace vek::tqs

// ---- The exported tests --------------------------------------------------------------

namespace {

using vek::tqs::FilterFacts;

// Facts of up to this many filters live on the stack; more take the heap.
constexpr size_t kStackFilters = 16;

// data() works out its answer from n_ on each call, so no pointer into the object itself is
// stored: 16 filters use the array, 17 the vector. The resize can throw, which is why the callers
// build the buffer inside the callable given to api_entry. Spans from it are good only while the
// buffer lives.
class FactsBuffer {
 public:
  explicit FactsBuffer(size_t n) : n_(n) {
    if (n > kStackFilters) heap_.resize(n);
  }
  FilterFacts* data() { return n_ > kStackFilters ? heap_.data() : stack_; }
  std::span<const FilterFacts> span() { return {data(), n_}; }

 private:
  size_t n_;
  FilterFacts stack_[kStackFilters];
  std::vector<FilterFacts> heap_;
};

const FEATURE_STRUCT* filter_shape(const TQ_FILTER& filter) {
  return filter.shape == nullptr ? nullptr : &filter.shape->shape;
}

// A filter without a shape counts as nil and keeps a zero envelope. Its type is recorded as it
// stands, so analyze_filters can tell a nil shape filter from one of another type.
FilterFacts facts_of(const TQ_FILTER& filter) {
  FilterFacts f;
  f.type = filter.filter_type;
  f.method = filter.search_method;
  f.truth = filter.truth;
  if (const FEATURE_STRUCT* shape = filter_shape(filter)) {
    f.envelope = shape->envelope;
    // Only the low byte of entity is compared; higher bits do not affect the test.
    f.nil = (shape->entity & 0xFF) == SG_NIL_SHAPE;
  } else {
    f.nil = true;
  }
  return f;
}

// The facts of a block that check_block accepted.
void shape_filter_facts(const TQS_FILTER_BLOCK& block, FilterFacts* out) {
  for (int32_t f = 0; f < block.count; ++f) out[f] = facts_of(block.filters[f]);
}

// The block is usable: shape filters with their shapes, and specs wherever a comparison
// may run.
int check_block(const TQS_FILTER_BLOCK* block) {
  // The count is checked before the array, so an empty block may have a null filters pointer.
  if (block == nullptr) return TQ_NULL_ARGUMENT;
  if (block->count < 0) return TQ_INVALID_ARGUMENT;
  if (block->count > 0 && block->filters == nullptr) return TQ_NULL_ARGUMENT;
  bool needs_specs = false;
  for (int32_t f = 0; f < block->count; ++f) {
    const TQ_FILTER& filter = block->filters[f];
    if (filter.filter_type != TQ_FILTER_SHAPE || filter.shape == nullptr) {
      return TQ_INVALID_FILTER_TYPE;
    }
    // Methods 0 and 1 decide by envelopes alone. One filter with a higher method, or a compare
    // option, makes the specs mandatory for the block.
    needs_specs |= filter.search_method > 1 || block->compare_option != 0;
  }
  return needs_specs && block->specs == nullptr ? TQ_NULL_ARGUMENT : TQ_SUCCESS;
}

}  // namespace

// Makes one spec per filter, each pointing at the filter's own shape without copying it, so the
// filters must outlive the specs. The caller hands the array to TQS_free_feature_specs with the
// same count, also after TQ_INVALID_FILTER_TYPE.
extern "C" int TQS_generate_feature_specs(int32_t count, const TQ_FILTER* filters,
                                          SG_FEATURE_SPEC** specs) {
  if (specs == nullptr) return TQ_NULL_ARGUMENT;
  *specs = nullptr;
  if (count <= 0) return TQ_SUCCESS;
  if (filters == nullptr) return TQ_NULL_ARGUMENT;
  // Zeroed memory matters: the release frees work in every spec, including those a failed loop
  // never reached.
  auto* made = static_cast<SG_FEATURE_SPEC*>(
      std::calloc(static_cast<size_t>(count), sizeof(SG_FEATURE_SPEC)));
  if (made == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  *specs = made;
  for (int32_t i = 0; i < count; ++i) {
    const TQ_FILTER& filter = filters[i];
    if (filter.filter_type != TQ_FILTER_SHAPE || filter.shape == nullptr) {
      return TQ_INVALID_FILTER_TYPE;  // the specs made so far stay for the free
    }
    made[i].shape = &filter.shape->shape;
  }
  return TQ_SUCCESS;
}

// The count must be the one the array was made with, since each spec's work is freed before the
// array itself.
extern "C" void TQS_free_feature_specs(int32_t count, const TQ_FILTER*, SG_FEATURE_SPEC* specs) {
  if (specs == nullptr) return;
  for (int32_t i = 0; i < count; ++i) std::free(specs[i].work);
  std::free(specs);
}

// *passed is zeroed before the other checks, so a refused call reports no rows. The rows are then
// judged by test_envelopes from facts taken once per filter.
extern "C" int TQS_test_envelopes(int32_t row_count, const TQS_INDEX_ROW* rows,
                                  const TQS_FILTER_BLOCK* block, int32_t** marks, int32_t* passed,
                                  int32_t* ids) {
  if (passed == nullptr) return TQ_NULL_ARGUMENT;
  *passed = 0;
  if (row_count < 0) return TQ_INVALID_ARGUMENT;
  if (row_count > 0 && (rows == nullptr || marks == nullptr || ids == nullptr)) {
    return TQ_NULL_ARGUMENT;
  }
  if (const int rc = check_block(block); rc != TQ_SUCCESS) return rc;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    FactsBuffer facts(static_cast<size_t>(block->count));
    shape_filter_facts(*block, facts.data());
    // Called only for filters with a method above 1, for which check_block has already demanded
    // specs.
    auto relation = [block](size_t f, const ENVELOPE& envelope) {
      const int rc =
          SgSearchEnvelopeTest(&block->specs[f], &envelope, block->filters[f].search_method);
      // Only negative results are mapped. A positive one is the relation's answer, and the mapping
      // would turn it into TQ_FAILURE.
      return rc < 0 ? vek::tqs::mapped(rc) : rc;
    };
    return vek::tqs::test_envelopes({rows, static_cast<size_t>(row_count)}, facts.span(), marks,
                                    passed, ids, relation);
  });
}

namespace {

// Features of the exact test: compressed records, decoded on demand.
struct CompressedFeatures {
  TQS_COMP_FEATURE* features;
  const ENVELOPE* envelopes;
  // When false, the features arrive decoded and their envelopes are used as they stand.
  bool decode;

  FEATURE_STRUCT* shape(int32_t i) const { return &features[i].shape; }

  // test_feature calls this at most once per feature, and not at all when no filter needs the
  // geometry. The record is decoded in place, so the caller's array changes.
  int prepare(int32_t i) const {
    if (!decode) return TQ_SUCCESS;
    TQS_COMP_FEATURE& feature = features[i];
    if (const int rc = TQS_feature_uncompress(1, &feature); rc != TQ_SUCCESS) return rc;
    // A supplied envelope saves computing one from the geometry; entry i belongs to feature i.
    if (envelopes != nullptr) {
      feature.shape.envelope = envelopes[i];
      feature.shape.calc_flags |= SG_CALC_ENVELOPE;
      return TQ_SUCCESS;
    }
    return vek::tqs::mapped(ZirNvelop(&feature.shape));
  }
};

}  // namespace

// Unlike the envelope test, *passed is not zeroed at the start. It keeps the caller's value after
// an argument error or a failed prepare.
extern "C" int TQS_test_features(int32_t count, TQS_COMP_FEATURE* features,
                                 const ENVELOPE* envelopes, int32_t decode,
                                 const TQS_FILTER_BLOCK* block, int32_t** marks, int32_t* passed,
                                 int32_t* ids) {
  if (passed == nullptr) return TQ_NULL_ARGUMENT;
  if (count < 0) return TQ_INVALID_ARGUMENT;
  if (count > 0 && (features == nullptr || marks == nullptr || ids == nullptr)) {
    return TQ_NULL_ARGUMENT;
  }
  if (const int rc = check_block(block); rc != TQ_SUCCESS) return rc;
  return vek::tqs::test_features(count, *block, marks, passed, ids,
                                 CompressedFeatures{features, envelopes, decode != 0});
}

// A count of 0 or less is treated as an empty list. check_block is not used here: filters of other
// types and shape filters without a shape go through to analyze_filters, which has its own answers
// for them.
extern "C" int TQS_analyze_filters(int32_t count, const TQ_FILTER* filters, int32_t grid_size,
                                   int32_t* no_match, ENVELOPE* envelope) {
  if (no_match == nullptr || envelope == nullptr) return TQ_NULL_ARGUMENT;
  if (count > 0 && filters == nullptr) return TQ_NULL_ARGUMENT;
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    FactsBuffer facts(n);
    for (size_t i = 0; i < n; ++i) facts.data()[i] = facts_of(filters[i]);
    return vek::tqs::analyze_filters(facts.span(), grid_size, no_match, envelope);
  });
}

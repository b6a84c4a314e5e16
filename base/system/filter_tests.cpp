// Spatial filter tests: envelope test, exact test, comparison specs and the analysis of a
// filter list into a search envelope. Geometry comes from the geometry library; the
// decisions themselves are integer logic (filter_tests.h).
#include "base/system/filter_tests.h"

#include <algorithm>
#include <cstdint>

namespace vek::tqs {

namespace {

bool narrows_by_intersection(int32_t method) { return method == 10 || method == 12 || method == 15; }

// Cells an envelope covers on a grid of g units, or for g <= 0 the sum of its sides; in 64
// bits, since a large envelope on a fine grid covers more cells than 32 bits count.
int64_t measure(const ENVELOPE& e, int32_t g) {
  if (g > 0) {
    return (int64_t{e.maxx / g} - e.minx / g + 1) * (int64_t{e.maxy / g} - e.miny / g + 1);
  }
  return (int64_t{e.maxx} - e.minx) + (int64_t{e.maxy} - e.miny);
}

}  // namespace

int analyze_filters(std::span<const FilterFacts> filters, int32_t grid_size, int32_t* no_match,
                    ENVELOPE* envelope) {
  for (const FilterFacts& f : filters) {
    if (f.truth != 0 && f.type == TQ_FILTER_SHAPE && f.nil) {
      *no_match = 1;
      return TQ_SUCCESS;
    }
  }
  *envelope = kEmptyEnvelope;
  *no_match = 0;
  if (filters.empty()) return TQ_SUCCESS;

  bool any_truth = false;
  bool intersect = false;
  for (const FilterFacts& f : filters) {
    if (f.truth == 0) continue;
    any_truth = true;
    if (narrows_by_intersection(f.method)) {
      intersect = true;
      break;
    }
  }

  if (intersect) {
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
    if (e.maxx < e.minx || e.maxy < e.miny) *no_match = 1;
    return TQ_SUCCESS;
  }

  if (!any_truth) return TQ_INVALID_SPATIAL_FILTERS;

  // The truth-flagged filter covering the fewest cells; ties keep the earlier one.
  int result = TQ_SUCCESS;
  bool chosen = false;
  int64_t best = 0;
  for (const FilterFacts& f : filters) {
    if (f.truth == 0) continue;
    if (f.type != TQ_FILTER_SHAPE) {
      *envelope = kEmptyEnvelope;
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

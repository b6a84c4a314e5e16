// The decision logic of the spatial filter tests on plain integers: the envelope test of
// index rows and the analysis of a filter list into one search envelope. The exported
// functions take the filters' facts from their shapes once per call and hand the geometry
// library's envelope relation test in as a callable, so the hot loop stays inline.
#pragma once

#include <cstdint>
#include <span>

#include "vek/tq_filter.h"
#include "vek/tqs_filter.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace vek::tqs {

// What the tests read of one filter.
struct FilterFacts {
  ENVELOPE envelope{};  // the filter shape's envelope (shape filters)
  int32_t type = 0;
  int32_t method = 0;
  int32_t truth = 0;
  bool nil = false;     // a shape filter whose shape has no geometry
};

inline constexpr ENVELOPE kEmptyEnvelope{2147483647, 2147483647, 0, 0};

// Results of the geometry library's envelope relation test.
inline constexpr int kRelationCannotHold = 0;
inline constexpr int kRelationUndecided = 1;
inline constexpr int kRelationHolds = 4096;

inline bool disjoint(const ENVELOPE& r, const ENVELOPE& e) noexcept {
  // Bitwise, not short-circuit: no branch to mispredict on random rows.
  return (r.minx > e.maxx) | (r.miny > e.maxy) | (r.maxx < e.minx) | (r.maxy < e.miny);
}

// The common case of filters that decide by envelopes alone (methods 0 and 1): a row passes
// a filter exactly when "disjoint" differs from "must hold"; no call, no mark to decide.
inline int32_t test_envelopes_only(std::span<const TQS_INDEX_ROW> rows,
                                   std::span<const FilterFacts> filters, int32_t* const* marks,
                                   int32_t* ids) {
  int32_t k = 0;
  if (filters.size() == 1) {  // the usual single window, held in registers
    const ENVELOPE e = filters[0].envelope;
    const bool truth = filters[0].truth != 0;
    for (const TQS_INDEX_ROW& row : rows) {
      if (disjoint(row.envelope, e) != truth) {
        marks[k][0] = TQS_MARK_UNDECIDED;
        ids[k++] = row.id;
      }
    }
    return k;
  }
  for (const TQS_INDEX_ROW& row : rows) {
    bool keep = true;
    for (const FilterFacts& filter : filters) {
      keep = disjoint(row.envelope, filter.envelope) != (filter.truth != 0);
      if (!keep) break;  // most rows fail the first filter: stop there
    }
    if (keep) {
      int32_t* mark = marks[k];
      for (size_t f = 0; f < filters.size(); ++f) mark[f] = TQS_MARK_UNDECIDED;
      ids[k++] = row.id;
    }
  }
  return k;
}

// Envelope test of rows against filters. relation(f, row envelope) runs the geometry
// library's envelope relation test for filter f and returns its result, negative results
// already mapped to product codes. marks[k] receives the decision marks of the k-th passing
// row, ids[k] its id; *passed the number of rows passed, also when a negative relation
// result ends the call (which then returns it).
template <typename Relation>
int test_envelopes(std::span<const TQS_INDEX_ROW> rows, std::span<const FilterFacts> filters,
                   int32_t* const* marks, int32_t* passed, int32_t* ids, Relation&& relation) {
  bool envelopes_only = true;
  for (const FilterFacts& filter : filters) envelopes_only &= filter.method <= 1;
  if (envelopes_only) {
    *passed = test_envelopes_only(rows, filters, marks, ids);
    return TQ_SUCCESS;
  }
  int32_t k = 0;
  for (const TQS_INDEX_ROW& row : rows) {
    const ENVELOPE& r = row.envelope;
    int32_t* mark = marks[k];
    bool keep = true;
    for (size_t f = 0; f < filters.size() && keep; ++f) {
      const FilterFacts& filter = filters[f];
      const bool apart = disjoint(r, filter.envelope);
      if (apart ? filter.truth != 0 : (filter.method <= 1 && filter.truth == 0)) {
        keep = false;
        break;
      }
      mark[f] = TQS_MARK_UNDECIDED;
      if (filter.method <= 1) continue;
      const int result = relation(f, r);
      if (result < 0) {
        *passed = k;
        return result;
      }
      if (result == kRelationUndecided) continue;
      if (filter.truth != 0) {
        if (result == kRelationCannotHold) {
          keep = false;
        } else if (result == kRelationHolds) {
          mark[f] = TQS_MARK_RELATION_HOLDS;
        }
      } else if (result == kRelationHolds) {
        keep = false;
      }
    }
    if (keep) ids[k++] = row.id;
  }
  *passed = k;
  return TQ_SUCCESS;
}

// The analysis of a filter list into one search envelope (see TQS_analyze_filters).
int analyze_filters(std::span<const FilterFacts> filters, int32_t grid_size, int32_t* no_match,
                    ENVELOPE* envelope);

}  // namespace vek::tqs

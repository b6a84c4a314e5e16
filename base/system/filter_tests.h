// The decision logic of the spatial filter tests: the envelope test of index rows (integer
// logic; the geometry library's envelope relation test comes in as a callable, so the hot
// loop stays inline), the exact test of decoded features through the search comparison, and
// the analysis of a filter list into one search envelope. The exported functions check their
// arguments and take the filters' facts from the filter shapes once per call.
#pragma once

#include <cstdint>
#include <span>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_filter.h"
#include "vek/tqs_filter.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace vek::tqs {

// What the tests read of one filter.
struct FilterFacts {
  ENVELOPE envelope{};  // the filter shape's envelope (shape filters)
  int32_t type = 0;
  int32_t method = 0;
  int32_t truth = 0;
  bool nil = false;  // a shape filter whose shape has no geometry
};

inline constexpr ENVELOPE kEmptyEnvelope{2147483647, 2147483647, 0, 0};

// Results of the geometry library's envelope relation test.
inline constexpr int kRelationCannotHold = SG_ENVP_CANNOT_HOLD;
inline constexpr int kRelationUndecided = SG_ENVP_UNDECIDED;
inline constexpr int kRelationHolds = SG_ENVP_HOLDS;
static_assert(static_cast<int>(TQS_MARK_RELATION_HOLDS) == static_cast<int>(SG_MARK_ENVELOPE_HOLDS),
              "the exact test reads the envelope test's mark as decided");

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

// A geometry-library result as a product code (0 stays 0; a positive "does not hold"
// becomes -1).
inline int mapped(int geometry_result) {
  return geometry_result == 0 ? 0 : TQS_map_shape_error_to_vek(geometry_result);
}

// Outcome of the exact test of one feature.
struct FeatureVerdict {
  bool passed = false;
  int result = TQ_SUCCESS;      // not 0: ends the call (after the verdict counts)
  bool prepare_failed = false;  // decoding or the envelope failed: result, no count written
};

// The exact test of one feature against every filter of block (check_block accepted it).
// prepare() decodes the feature and sets its envelope, once, before the first filter that
// needs its geometry; shape is the decoded shape; mark the feature's decision marks.
template <typename Prepare>
FeatureVerdict test_feature(const TQS_FILTER_BLOCK& block, FEATURE_STRUCT* shape, int32_t* mark,
                            Prepare&& prepare) {
  FeatureVerdict verdict;
  const int32_t option = block.compare_option;
  SG_RESULT_AREA area{};
  bool prepared = false;
  int rc = TQ_SUCCESS;
  for (int32_t f = 0; f < block.count; ++f) {
    const TQ_FILTER& filter = block.filters[f];
    SG_FEATURE_SPEC* spec = &block.specs[f];
    const int32_t method = filter.search_method;
    // Every comparison reads the geometry, also the one the option asks for.
    if (!prepared && (method > 1 || option != 0)) {
      prepared = true;
      if (const int p = prepare(); p != TQ_SUCCESS) {
        verdict.prepare_failed = true;
        verdict.result = p;
        return verdict;
      }
    }
    if (method > 1 && mark[f] == TQS_MARK_UNDECIDED) {
      rc = mapped(SgSearchCompare(spec, shape, method, &mark[f], &area, option));
      if (rc == TQ_SUCCESS && method == SM_CBM) {
        // The compiled form is what travels; a filter made in this process may carry only
        // the text.
        const char* relation =
            filter.compiled_relation != nullptr ? filter.compiled_relation : filter.relation_text;
        const int r =
            SgRelationEvaluate(spec->shape->entity, shape->entity, &mark[f], &area, relation);
        if (r == 1) {
          rc = TQ_SUCCESS;
        } else if (r == 0) {
          rc = TQ_FAILURE;
        } else {
          rc = mapped(r);
          if (rc == TQ_FAILURE) rc = TQ_INVALID_SEARCH_METHOD;
        }
      }
      if (filter.truth != 0) {
        if (rc == TQ_FAILURE) return verdict;  // does not hold: rejected
        if (rc != TQ_SUCCESS) {
          verdict.result = rc;
          return verdict;
        }
      } else {
        if (rc == TQ_SUCCESS) return verdict;  // holds but must not: rejected
        // "Does not hold" passes; another code passes too and stands as the call's result.
        if (rc == TQ_FAILURE) rc = TQ_SUCCESS;
      }
    } else if (option != 0) {
      // Fills the mark's relation bits for the caller; it decides nothing.
      rc = mapped(SgSearchCompare(spec, shape, SM_ET_OR_AI, &mark[f], &area, 1));
      if (rc == TQ_FAILURE) rc = TQ_SUCCESS;
    }
  }
  verdict.passed = true;
  verdict.result = rc;
  return verdict;
}

// The exact test of count features. features.shape(i) gives feature i's shape header,
// features.prepare(i) decodes it and sets its envelope (0 or the failure). The ids of the
// features passed go to ids, their count to *passed, also when a failure after a feature's
// filters ends the call; a failed prepare ends it without writing the count.
template <typename Features>
int test_features(int32_t count, const TQS_FILTER_BLOCK& block, int32_t* const* marks,
                  int32_t* passed, int32_t* ids, Features&& features) {
  int32_t k = 0;
  for (int32_t i = 0; i < count; ++i) {
    FEATURE_STRUCT* shape = features.shape(i);
    const FeatureVerdict verdict =
        test_feature(block, shape, marks[i], [&features, i] { return features.prepare(i); });
    if (verdict.prepare_failed) return verdict.result;
    if (verdict.passed) ids[k++] = shape->fid;
    if (verdict.result != TQ_SUCCESS) {
      *passed = k;
      return verdict.result;
    }
  }
  *passed = k;
  return TQ_SUCCESS;
}

// The analysis of a filter list into one search envelope (see TQS_analyze_filters).
int analyze_filters(std::span<const FilterFacts> filters, int32_t grid_size, int32_t* no_match,
                    ENVELOPE* envelope);

}  // namespace vek::tqs

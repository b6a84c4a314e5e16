/* Spatial filter tests: the cheap test of index rows by their envelopes, the exact test of
 * fetched features through the geometry library, the per-filter comparison specs those
 * tests need, and the analysis of a filter list into one search envelope. */
#ifndef VEK_TQS_FILTER_H
#define VEK_TQS_FILTER_H

#include <stdint.h>

#include "vek/tq_filter.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

/* One row of the grid index as the envelope test reads it (28 bytes): the feature id, the
 * grid cell, the feature's envelope in system units. */
typedef struct TQS_INDEX_ROW {
  int32_t id;
  int32_t gx;
  int32_t gy;
  ENVELOPE envelope;
} TQS_INDEX_ROW;

/* Makes count zero-filled comparison specs into *specs, each holding its filter's shape.
 * 0; -65 for a null specs; -12 when they cannot be allocated (*specs null); -119 at the
 * first filter that is not a shape filter with a shape (the specs made so far stay in the
 * array, which TQS_free_feature_specs releases). count 0 gives 0 and a null array. */
VEK_EXPORT int TQS_generate_feature_specs(int32_t count, const TQ_FILTER* filters,
                                          SG_FEATURE_SPEC** specs);
/* Frees each spec's work buffer, then the array; nothing for a null array. */
VEK_EXPORT void TQS_free_feature_specs(int32_t count, const TQ_FILTER* filters,
                                       SG_FEATURE_SPEC* specs);

/* Envelope test of row_count index rows against the filters of block. A row that passes
 * every filter gets the next output slot k: ids[k] its id, marks[k][f] its decision mark
 * per filter (0, or TQS_MARK_RELATION_HOLDS when its envelope already proves the relation).
 * ids and marks need room for every row. *passed receives the rows passed, also when a
 * geometry failure ends the call. 0; the mapped geometry failure; -65 for a null argument
 * (specs may be null only while no filter's method is above 1); -119 for a filter that is
 * not a shape filter with a shape. */
VEK_EXPORT int TQS_test_envelopes(int32_t row_count, const TQS_INDEX_ROW* rows,
                                  const TQS_FILTER_BLOCK* block, int32_t** marks, int32_t* passed,
                                  int32_t* ids);

/* Exact test of count features (records with their compressed buffers) against the filters
 * of block. With decode set, a feature is decoded (annotation and CAD skipped) once, before
 * the first filter that compares its geometry, and its envelope taken from envelopes[i] (or
 * computed when envelopes is null); without it the shapes must be decoded already. marks[i]
 * are feature i's decision marks: a non-zero mark spares the comparison. The fids of the
 * features passed go to ids, their count to *passed. 0; a failure of a must-hold comparison
 * (the feature rejected); a failure of a must-not-hold comparison (the feature passed, the
 * call ends after it); -30 for a relation text the library cannot evaluate; a decoding or
 * envelope failure, with *passed not written; -65, -119 as for TQS_test_envelopes. */
VEK_EXPORT int TQS_test_features(int32_t count, TQS_COMP_FEATURE* features,
                                 const ENVELOPE* envelopes, int32_t decode,
                                 const TQS_FILTER_BLOCK* block, int32_t** marks, int32_t* passed,
                                 int32_t* ids);

/* Analysis of a filter list into one search envelope on grid size grid_size. *no_match 1
 * says no feature can pass (a must-hold filter with a nil shape: the envelope is not
 * written; or must-hold envelopes of methods 10, 12, 15 that do not meet). Otherwise the
 * intersection of the must-hold envelopes (when one of them has method 10, 12 or 15) or the
 * must-hold envelope covering the fewest grid cells (grid_size <= 0: the smallest sum of
 * sides; ties keep the earlier). 0; -119 for a must-hold feature-id filter; -127 when no
 * filter must hold; -65 for a null out pointer. */
VEK_EXPORT int TQS_analyze_filters(int32_t count, const TQ_FILTER* filters, int32_t grid_size,
                                   int32_t* no_match, ENVELOPE* envelope);

VEK_END_C

#ifdef __cplusplus
static_assert(sizeof(TQS_INDEX_ROW) == 28, "TQS_INDEX_ROW is the fetched row image");
#endif

#endif

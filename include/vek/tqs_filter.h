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

VEK_END_C

#ifdef __cplusplus
static_assert(sizeof(TQS_INDEX_ROW) == 28, "TQS_INDEX_ROW is the fetched row image");
#endif

#endif

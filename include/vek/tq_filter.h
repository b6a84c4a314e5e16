/* Spatial filters: one filter of a spatial query (TQ_FILTER) and the filter set a stream keeps
 * for its search (TQS_FILTER_BLOCK). The records hold pointers, so they have no fixed layout
 * here; the wire code writes their images explicitly at the fixed offsets and never sends an
 * address. */
#ifndef VEK_TQ_FILTER_H
#define VEK_TQ_FILTER_H

#include <stdint.h>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_shape.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Filter types. */
enum { TQ_FILTER_SHAPE = 1, TQ_FILTER_FEATURE_ID = 2 };

/* Decision mark of a candidate for one filter: 0 the exact test must still decide it;
 * TQS_MARK_RELATION_HOLDS when the envelope test already found that the relation holds. */
enum { TQS_MARK_UNDECIDED = 0, TQS_MARK_RELATION_HOLDS = 36992 };

/* One spatial filter. The wire image (512 bytes, older peers 504) puts table at 0,
 * spatial_column at 226, filter_type at 260, the shape or fid slot at 264, id_table at 268,
 * search_method at 496, truth at 500, and two pointer slots at 504 and 508; the shape and the
 * compiled relation travel after the records. A reader of the image sets relation_text to
 * null: an address from a peer is never used. */
typedef struct TQ_FILTER {
  char table[226];         /* table the filter shape came from, may be empty */
  char spatial_column[32]; /* its spatial column */
  int32_t filter_type;     /* TQ_FILTER_SHAPE or TQ_FILTER_FEATURE_ID */
  /* TQ_FILTER_SHAPE: the filter shape, owned by the holder of the filter. Its shape header
   * gives the entity type (low 8 bits 0: nil) and the envelope in system units. */
  TQS_COMP_FEATURE* shape;
  int32_t fid; /* TQ_FILTER_FEATURE_ID: the feature id, found in id_table */
  char id_table[226];
  int32_t search_method;   /* 0 and 1 decide by envelopes alone; 16 evaluates a relation */
  int32_t truth;           /* not 0: the relation must hold; 0: it must not hold */
  char* relation_text;     /* method 16: the relation as the client wrote it */
  char* compiled_relation; /* method 16: the compiled form (at most 255 bytes + 0) */
} TQ_FILTER;

/* The filter set of one stream, kept in the stream record. specs has count entries, made by
 * TQS_generate_feature_specs and freed by TQS_free_feature_specs; marks holds one array of
 * count decision marks per candidate row of the current batch (owned by the stream). */
typedef struct TQS_FILTER_BLOCK {
  int16_t count;
  TQ_FILTER* filters;     /* count filters, in the order the client gave them */
  int32_t compare_option; /* handed to every search comparison; 1 forces decoding */
  SG_FEATURE_SPEC* specs; /* the geometry library's search-comparison records */
  int32_t** marks;
} TQS_FILTER_BLOCK;

#ifdef __cplusplus
}
#endif

#endif

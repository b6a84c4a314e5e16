/* Shape values: the geometry library's shape together with its compressed buffer (the form
 * stored in the feature table and sent to clients) and the annotation and CAD objects that
 * ride with it. The byte format is written down in docs/formats/compressed_shape.md. */
#ifndef VEK_TQS_SHAPE_H
#define VEK_TQS_SHAPE_H

#include <stdint.h>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_anno.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Shape-type bits the sizing and coding functions read from a layer flag word. */
enum {
  TQS_SHAPE_HAS_Z = 0x10000,
  TQS_SHAPE_HAS_M = 0x80000,
  TQS_SHAPE_HAS_ANNO = 0x200000,
  TQS_SHAPE_HAS_CAD = 0x400000
};

/* Content flags (byte 5) and annotation shape flags (byte 6) of the buffer. */
enum {
  TQS_CONTENT_Z = 1,
  TQS_CONTENT_M = 2,
  TQS_CONTENT_ANNO = 4,
  TQS_CONTENT_CAD = 8,
  TQS_ANNO_LEADER = 1,
  TQS_ANNO_LEADER_Z = 2,
  TQS_ANNO_LEADER_M = 4,
  TQS_ANNO_PLACEMENT = 8,
  TQS_ANNO_PLACEMENT_Z = 16,
  TQS_ANNO_PLACEMENT_M = 32
};

/* One shape value. The holder owns the record and zero-fills it before first use; everything
 * it points to belongs to the record: the shape's arrays (malloc), the buffer (malloc), the
 * annotation (TQS_anno_create) and the CAD object (malloc'd record and data). One thread uses
 * a record at a time; records are reused from row to row and the buffer only grows. */
typedef struct {
  FEATURE_STRUCT shape;   /* point count, entity type, envelope, XY, Z and M arrays */
  int32_t capacity;       /* allocated bytes of buffer; 0 when there is none */
  unsigned char* buffer;  /* the compressed buffer */
  TQ_ANNO* anno;          /* or null */
  TQ_CAD* cad;            /* or null */
} TQS_COMP_FEATURE;

/* Sizes arrays (allocate_arrays 1) and buffer for n points with room for the blocks bits
 * ask for. 0; the mapped geometry code; -66 for n < 0 or a size beyond 32 bits; -999 (then
 * the record has no buffer). */
VEK_EXPORT int TQS_comp_feature_alloc(TQS_COMP_FEATURE* feature, int32_t n, int32_t bits,
                                      int32_t allocate_arrays);
/* Makes the buffer hold at least size bytes (a stored buffer about to be copied in). 0, -66,
 * -999. */
VEK_EXPORT int TQS_comp_feature_alloc_by_size(TQS_COMP_FEATURE* feature, int32_t bits,
                                              int32_t size);
/* Returns the record to empty (zero point count, no arrays, buffer, annotation or CAD). */
VEK_EXPORT void TQS_comp_feature_free(TQS_COMP_FEATURE* feature);

/* Codes the shape (and, as bits ask, Z, M, annotation and CAD) into the buffer, growing it to
 * the exact size needed when it is too small. Afterwards the XY, Z and M arrays (and those of
 * the annotation's shapes) hold differences; TQS_feature_uncompress restores them. 0; -27
 * for a shape that cannot be coded (a value or difference of -2147483648, a point count beyond
 * the arrays, a body beyond 32 bits; nothing changed); -71 for an annotation that is not
 * live; -999. */
VEK_EXPORT int TQS_feature_compress(TQS_COMP_FEATURE* feature, int32_t bits);
/* Rebuilds the shape (point count from the header) and, unless skip is 1, the annotation and
 * CAD objects the record holds, from the buffer. Reads no further than the buffer's capacity
 * and its body length; a malformed buffer gives -27. A CAD block with no CAD object in the
 * record is read over. 0, -27, -71, -999 or a mapped geometry code. */
VEK_EXPORT int TQS_feature_uncompress(int32_t skip, TQS_COMP_FEATURE* feature);
/* Fills area, length and envelope, which the wire does not carry, from the points. */
VEK_EXPORT int TQS_calc_notransmit_fields(TQS_COMP_FEATURE* feature);

/* Body length + 8; 0 without a buffer; -27 for a malformed header. */
VEK_EXPORT int32_t TQS_get_compressed_buffer_size(const TQS_COMP_FEATURE* feature);
/* Start and length of the annotation-and-CAD tail (position null, length 0 when there is
 * none). 0, -65, -27. */
VEK_EXPORT int TQS_get_compressed_anno_cad(const TQS_COMP_FEATURE* feature,
                                           const unsigned char** position, int32_t* length);
/* The same, starting at the CAD block when both blocks are present. */
VEK_EXPORT int TQS_get_compressed_cad(const TQS_COMP_FEATURE* feature,
                                      const unsigned char** position, int32_t* length);

/* 1 or 0: record, object (and buffer) present and the content flag set. */
VEK_EXPORT int TQS_comp_feature_has_anno(const TQS_COMP_FEATURE* feature);
VEK_EXPORT int TQS_comp_feature_has_cad(const TQS_COMP_FEATURE* feature);
VEK_EXPORT int TQS_comp_feature_buffer_has_cad(const TQS_COMP_FEATURE* feature);
VEK_EXPORT int TQS_comp_feature_has_3D(const TQS_COMP_FEATURE* feature);
VEK_EXPORT int TQS_comp_feature_has_measure(const TQS_COMP_FEATURE* feature);

VEK_END_C

#endif

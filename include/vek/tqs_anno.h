/* Annotation and CAD objects carried by a shape value. The annotation's label text travels
 * apart from the compressed buffer; its properties, shapes and alignment block are coded in
 * it. Tagged "AnO" while live ("aNo" after TQS_anno_free); a CAD object is tagged "CaD" by
 * the code that creates it. */
#ifndef VEK_TQS_ANNO_H
#define VEK_TQS_ANNO_H

#include <stddef.h>
#include <stdint.h>

#include "outside/vekgeom/vekgeom.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

#define TQ_ANNO_TAG "AnO"
#define TQ_ANNO_FREED_TAG "aNo"
#define TQ_CAD_TAG "CaD"

enum { TQ_ANNO_TEXT_SIZE = 256, TQ_ANNO_ALIGNMENT_SIZE = 104 };

/* Fixed-size alignment block, copied and coded as one 104-byte block. */
typedef struct {
  int32_t value1;
  int32_t value2;
  int16_t table1[20];
  int16_t table2[20];
  double double1;
  double double2;
} TQ_ANNO_ALIGNMENT;

/* One allocation that owns its shapes (geometry-library shapes of SgShapeCreate) and its
 * alignment block (malloc). The three integers and four doubles are the client's
 * justification, level, symbol, offset and text size; this library only carries them. */
typedef struct {
  char tag[4];
  int32_t ints[3];                 /* 0, 0, 7 after initialisation */
  double doubles[4];               /* 0 after initialisation */
  char text[TQ_ANNO_TEXT_SIZE];    /* zero-terminated label */
  FEATURE_STRUCT* leader;          /* or null */
  FEATURE_STRUCT* placement;       /* or null */
  TQ_ANNO_ALIGNMENT* alignment;    /* or null */
} TQ_ANNO;

/* CAD bytes of a shape: one malloc'd record with malloc'd data, owned by the compressed
 * feature record that holds it. */
typedef struct {
  char tag[4];
  int32_t size;       /* valid bytes */
  int32_t capacity;   /* allocated bytes of data */
  unsigned char* data;
} TQ_CAD;

/* Every operation but TQS_anno_free, TQS_anno_copy and the alignment operations gives -71 for
 * an object that is not a live annotation (TQS_anno_size gives 0 instead). Geometry failures
 * come back through TQS_map_shape_error_to_vek; -999 is out of memory. */

/* A new object, initialised as TQS_initialize_anno does: 0, -65 null out, -999. */
VEK_EXPORT int TQS_anno_create(TQ_ANNO** anno);
/* Clears the whole object (caller memory; nothing it pointed to is freed), sets the third
 * integer to 7 and the tag. 0, -65 for null. */
VEK_EXPORT int TQS_initialize_anno(TQ_ANNO* anno);
/* 0 for a live annotation, else -71. */
VEK_EXPORT int TQS_anno_info_ok(const TQ_ANNO* anno);
/* Frees placement, leader and alignment block, writes "aNo" and frees the object (which must
 * come from TQS_anno_create). Nothing for null. */
VEK_EXPORT void TQS_anno_free(TQ_ANNO* anno);
/* Sets the leader to an independent copy of shape; a nil shape removes the leader. -134 for a
 * null shape; -138 (leader unchanged) when a placement shape exists with another coordinate
 * reference. */
VEK_EXPORT int TQS_anno_set_leader(TQ_ANNO* anno, const FEATURE_STRUCT* shape);
/* The same for the placement shape, compared against the leader. */
VEK_EXPORT int TQS_anno_set_placement(TQ_ANNO* anno, const FEATURE_STRUCT* shape);
/* Makes target (live or cleared) an independent copy of source; -65 for null. */
VEK_EXPORT int TQS_anno_copy(const TQ_ANNO* source, TQ_ANNO* target);
/* Bytes of memory the object and what it owns occupy on this platform; 0 when not live. */
VEK_EXPORT int32_t TQS_anno_size(const TQ_ANNO* anno);
/* A zero-filled block in *block: 0, -65 null out, -999. Release with TQS_anno_alignment_free. */
VEK_EXPORT int TQS_anno_alignment_alloc(TQ_ANNO_ALIGNMENT** block);
/* Frees *block and clears the reference; nothing for a null reference. */
VEK_EXPORT void TQS_anno_alignment_free(TQ_ANNO_ALIGNMENT** block);

VEK_END_C

#ifdef __cplusplus
static_assert(sizeof(TQ_ANNO_ALIGNMENT) == 104, "the alignment block is coded as 104 bytes");
#endif

#endif

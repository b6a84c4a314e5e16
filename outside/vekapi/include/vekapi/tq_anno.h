/* Annotation of a client program: the label a shape may carry, with its justification,
 * level, symbol, offset, text size, text (at most 255 bytes) and leader and placement
 * shapes. A handle is the system's TQ_ANNO (vek/tqs_anno.h) made by TQ_anno_create. Every
 * call returns 0 or a negative code; out-values are written only on 0. -71 for an object
 * that is not a live annotation, -65 a null argument, -134 a shape that is not live, -13 out
 * of memory. */
#ifndef VEKAPI_TQ_ANNO_H
#define VEKAPI_TQ_ANNO_H

#include <stdint.h>

#include "vek/tqs_anno.h"
#include "vek/tqs_shape.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* A new annotation: justification 0, level 0, symbol 7, offset and text size 0, no text, no
 * shapes. */
VEK_EXPORT int TQ_anno_create(TQ_ANNO** anno);
/* Releases the annotation with its shapes; null is ignored. */
VEK_EXPORT void TQ_anno_free(TQ_ANNO* anno);
/* target becomes an independent copy of source. */
VEK_EXPORT int TQ_anno_duplicate(const TQ_ANNO* source, TQ_ANNO* target);
VEK_EXPORT int TQ_anno_get_justification(const TQ_ANNO* anno, int32_t* justification);
VEK_EXPORT int TQ_anno_set_justification(TQ_ANNO* anno, int32_t justification);
VEK_EXPORT int TQ_anno_get_level(const TQ_ANNO* anno, int32_t* level);
VEK_EXPORT int TQ_anno_set_level(TQ_ANNO* anno, int32_t level);
VEK_EXPORT int TQ_anno_get_symbol(const TQ_ANNO* anno, int32_t* symbol);
VEK_EXPORT int TQ_anno_set_symbol(TQ_ANNO* anno, int32_t symbol);
VEK_EXPORT int TQ_anno_get_offset(const TQ_ANNO* anno, double* first, double* second);
VEK_EXPORT int TQ_anno_set_offset(TQ_ANNO* anno, double first, double second);
VEK_EXPORT int TQ_anno_get_text_size(const TQ_ANNO* anno, double* first, double* second);
VEK_EXPORT int TQ_anno_set_text_size(TQ_ANNO* anno, double first, double second);
/* The text into buffer of TQ_ANNO_TEXT_SIZE (256) bytes. */
VEK_EXPORT int TQ_anno_get_text(const TQ_ANNO* anno, char* buffer);
/* -66 for a text of 256 bytes or more. */
VEK_EXPORT int TQ_anno_set_text(TQ_ANNO* anno, const char* text);
/* The leader (placement) shape copied into shape; a nil shape when there is none. */
VEK_EXPORT int TQ_anno_get_leader(const TQ_ANNO* anno, TQS_COMP_FEATURE* shape);
/* A copy of shape becomes the leader (a nil shape removes it); -138 when a placement shape
 * of another coordinate reference is there. The placement alike, against the leader. */
VEK_EXPORT int TQ_anno_set_leader(TQ_ANNO* anno, const TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_anno_get_placement(const TQ_ANNO* anno, TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_anno_set_placement(TQ_ANNO* anno, const TQS_COMP_FEATURE* shape);

VEK_END_C

#endif

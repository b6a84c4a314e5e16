/* The channel's compressed-feature operations, apart from vek/channel.h so that including
 * the channel does not bring in the shape record. */
#ifndef VEK_CHANNEL_SHAPE_H
#define VEK_CHANNEL_SHAPE_H

#include "vek/channel.h"
#include "vek/tqs_shape.h"

VEK_BEGIN_C

/* A compressed feature: feature id, point count, entity type, the buffer length and the
 * buffer and, when the shape has annotation, its text. The reader grows the record's buffer
 * when it is too small (-999), refuses a buffer above 64 MiB (-1, the channel fails), and
 * empties the text of the annotation object it holds when none comes; a text that comes for
 * a record without an annotation object is read and dropped. */
VEK_EXPORT int CH_write_compressed_feature(CHANNEL* channel, const TQS_COMP_FEATURE* feature);
VEK_EXPORT int CH_read_compressed_feature(CHANNEL* channel, TQS_COMP_FEATURE* feature);
VEK_EXPORT int SO_write_compressed_feature(SO_STREAM* stream, const TQS_COMP_FEATURE* feature);
VEK_EXPORT int SO_read_compressed_feature(SO_STREAM* stream, TQS_COMP_FEATURE* feature);

VEK_END_C

#endif

/* The channel's compressed-feature and search-filter operations, apart from vek/channel.h so
 * that including the channel does not bring in the shape record. */
#ifndef VEK_CHANNEL_SHAPE_H
#define VEK_CHANNEL_SHAPE_H

#include "vek/channel.h"
#include "vek/tq_filter.h"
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

/* Search filters: the count, the records with the compiled relation of each method-16 filter,
 * then each shape filter's shape and coordinate reference; an old-protocol peer sends the
 * older records without relations and the older coordinate references. The reader allocates
 * one block of the filters and their relation texts and, per shape filter, the shape with
 * its arrays and coordinate reference (-999; a coordinate reference that cannot be made
 * gives the mapped geometry code). The holder frees the shapes (the coordinate reference's
 * text, SgCoordRefFree, TQS_comp_feature_free, free) and then the block (free); a failed
 * read frees what it made and hands back null. A count of 0 or less reads as a null array. */
VEK_EXPORT int CH_write_filter_array(CHANNEL* channel, int16_t count, const TQ_FILTER* filters);
VEK_EXPORT int CH_read_filter_array(CHANNEL* channel, int16_t* count, TQ_FILTER** filters);
VEK_EXPORT int SO_write_filter_array(SO_STREAM* stream, int16_t count, const TQ_FILTER* filters);
VEK_EXPORT int SO_read_filter_array(SO_STREAM* stream, int16_t* count, TQ_FILTER** filters);
VEK_EXPORT int SO_write_filter_array_old(SO_STREAM* stream, int16_t count,
                                         const TQ_FILTER* filters);
VEK_EXPORT int SO_read_filter_array_old(SO_STREAM* stream, int16_t* count, TQ_FILTER** filters);
/* The same with the form chosen by older (not 0: an old-protocol peer's); the four members
 * above are built on these. */
VEK_EXPORT int SO_write_filters(SO_STREAM* stream, int16_t count, const TQ_FILTER* filters,
                                int older);
VEK_EXPORT int SO_read_filters(SO_STREAM* stream, int16_t* count, TQ_FILTER** filters, int older);

VEK_END_C

#endif

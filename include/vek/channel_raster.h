/* The channel's raster column, raster band and raster attribute operations, apart from
 * vek/channel.h so that including the channel does not bring in the raster records. Results
 * as for every channel operation (vek/channel.h). */
#ifndef VEK_CHANNEL_RASTER_H
#define VEK_CHANNEL_RASTER_H

#include "vek/channel.h"
#include "vek/tq_rasinfo.h"

VEK_BEGIN_C

/* A raster column, then its coordinate reference when it has one. The reader keeps the
 * receiver's tag; a coordinate reference that comes is read into the receiver's own one
 * (created when it has none; a failure to create it gives the geometry library's code
 * mapped), and when none comes the receiver's one is released and the pointer cleared.
 * Lists: the count, then the records so; the reader accepts at most 5000 records. */
VEK_EXPORT int CH_write_rastercolumn(CHANNEL* channel, const TQ_RASCOLINFO* column);
VEK_EXPORT int CH_read_rastercolumn(CHANNEL* channel, TQ_RASCOLINFO* column);
VEK_EXPORT int CH_write_rastercolumn_list(CHANNEL* channel, const TQ_RASCOLINFO* columns,
                                          int32_t count);
VEK_EXPORT int CH_read_rastercolumn_list(CHANNEL* channel, TQ_RASCOLINFO* columns, int32_t* count);
/* A raster band. The reader keeps the receiver's tag and connection and clears its
 * statistics and colour-map pointers (without releasing them) and its dirty word. Lists:
 * the count, then the records; the reader accepts at most 20000 bands. */
VEK_EXPORT int CH_write_rasterband(CHANNEL* channel, const TQ_RASBANDINFO* band);
VEK_EXPORT int CH_read_rasterband(CHANNEL* channel, TQ_RASBANDINFO* band);
VEK_EXPORT int CH_write_rasterband_list(CHANNEL* channel, const TQ_RASBANDINFO* bands,
                                        int32_t count);
VEK_EXPORT int CH_read_rasterband_list(CHANNEL* channel, TQ_RASBANDINFO* bands, int32_t* count);
/* A raster attribute; never traced. The receiver keeps its pointers and takes the peer's
 * band count and colour-map length, so it should hold no band list or colour map. */
VEK_EXPORT int CH_write_rasterattr(CHANNEL* channel, const TQ_RASTERATTR* attr);
VEK_EXPORT int CH_read_rasterattr(CHANNEL* channel, TQ_RASTERATTR* attr);

/* The socket transport's members of the same records (vek/channel.h). */
VEK_EXPORT int SO_write_rastercolumn(SO_STREAM* stream, const TQ_RASCOLINFO* v);
VEK_EXPORT int SO_read_rastercolumn(SO_STREAM* stream, TQ_RASCOLINFO* v);
VEK_EXPORT int SO_write_rastercolumn_n(SO_STREAM* stream, const TQ_RASCOLINFO* v, int32_t n);
VEK_EXPORT int SO_read_rastercolumn_n(SO_STREAM* stream, TQ_RASCOLINFO* v, int32_t n);
VEK_EXPORT int SO_write_rastercolumn_list(SO_STREAM* stream, const TQ_RASCOLINFO* v, int32_t n);
VEK_EXPORT int SO_read_rastercolumn_list(SO_STREAM* stream, TQ_RASCOLINFO* v, int32_t* n);
VEK_EXPORT int SO_write_rasterband(SO_STREAM* stream, const TQ_RASBANDINFO* v);
VEK_EXPORT int SO_read_rasterband(SO_STREAM* stream, TQ_RASBANDINFO* v);
VEK_EXPORT int SO_write_rasterband_n(SO_STREAM* stream, const TQ_RASBANDINFO* v, int32_t n);
VEK_EXPORT int SO_read_rasterband_n(SO_STREAM* stream, TQ_RASBANDINFO* v, int32_t n);
VEK_EXPORT int SO_write_rasterband_list(SO_STREAM* stream, const TQ_RASBANDINFO* v, int32_t n);
VEK_EXPORT int SO_read_rasterband_list(SO_STREAM* stream, TQ_RASBANDINFO* v, int32_t* n);
VEK_EXPORT int SO_write_rasterattr(SO_STREAM* stream, const TQ_RASTERATTR* v);
VEK_EXPORT int SO_read_rasterattr(SO_STREAM* stream, TQ_RASTERATTR* v);

/* The XDR transport's members (vek/xdr_stream.h): 0, -1, or -999 when a reader cannot
 * allocate. The raster constraint reader allocates the record and its band numbers. */
VEK_EXPORT int XDR_write_rastercolumn(XDR_STREAM* stream, const TQ_RASCOLINFO* v);
VEK_EXPORT int XDR_read_rastercolumn(XDR_STREAM* stream, TQ_RASCOLINFO* v);
VEK_EXPORT int XDR_write_rastercolumn_list(XDR_STREAM* stream, const TQ_RASCOLINFO* v, int32_t n);
VEK_EXPORT int XDR_read_rastercolumn_list(XDR_STREAM* stream, TQ_RASCOLINFO* v, int32_t* n);
VEK_EXPORT int XDR_write_rasterband(XDR_STREAM* stream, const TQ_RASBANDINFO* v);
VEK_EXPORT int XDR_read_rasterband(XDR_STREAM* stream, TQ_RASBANDINFO* v);
VEK_EXPORT int XDR_write_rasterband_list(XDR_STREAM* stream, const TQ_RASBANDINFO* v, int32_t n);
VEK_EXPORT int XDR_read_rasterband_list(XDR_STREAM* stream, TQ_RASBANDINFO* v, int32_t* n);
VEK_EXPORT int XDR_write_raster(XDR_STREAM* stream, const TQ_RASTERINFO* v);
VEK_EXPORT int XDR_read_raster(XDR_STREAM* stream, TQ_RASTERINFO* v);
VEK_EXPORT int XDR_write_rasterattr(XDR_STREAM* stream, const TQ_RASTERATTR* v);
VEK_EXPORT int XDR_read_rasterattr(XDR_STREAM* stream, TQ_RASTERATTR* v);
VEK_EXPORT int XDR_write_rasconstraint(XDR_STREAM* stream, const TQ_RASCONSTRAINT* v);
VEK_EXPORT int XDR_read_rasconstraint(XDR_STREAM* stream, TQ_RASCONSTRAINT** v);

VEK_END_C

#endif

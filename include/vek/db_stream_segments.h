/* Long values of fetched rows read in segments, and the tiles and pixel blocks of a raster
 * column read through a stream. One thread at a time per stream. */
#ifndef VEK_DB_STREAM_SEGMENTS_H
#define VEK_DB_STREAM_SEGMENTS_H

#include <stdint.h>

#include "vek/db_stream.h"
#include "vek/tq_rastileinfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* The next segment of the current row's value in column (a LONG RAW, BLOB or CLOB of the
 * fetched row): at most wanted bytes into buffer, their count in *length. *length below 0
 * on entry starts the value's read anew. A read ends with a call that gives 0 bytes (LONG
 * RAW: the call after the last piece, also when that piece filled the buffer) or, for BLOB
 * and CLOB, with the first segment shorter than wanted; the read after it starts at the
 * value's first byte again. 0; -14 (no row fetched); -66; -51; a fetch's Oracle number
 * other than 0 and 99 (1403: the row is gone); -65. */
VEK_EXPORT int DB_stream_get_blob_segment(DB_STREAM* stream, int16_t column, int32_t wanted,
                                          int32_t* length, void* buffer);

/* Builds and prepares the tile query of the stream's raster column from its raster
 * constraint (none: every tile of pyramid level 0). 0; -226 (no raster column); -66 (no
 * positive block size); -294 (the raster buffer option holds less than one tile record);
 * -12; -51; -65. */
VEK_EXPORT int DB_stream_init_raster_query(DB_STREAM* stream);
/* The next tile of raster raster_id into *tile; its pixel data points into the stream's
 * buffer and stays valid until the next tile or pixel fetch. Another raster id than the last
 * restarts the query. At pyramid level 0 row and column count from the offsets given with
 * the constraint. 0 (also without a tile when the query gave none yet); -4 no tile left;
 * -42; -51; -65. */
VEK_EXPORT int DB_stream_fetch_tile(DB_STREAM* stream, int32_t raster_id, TQ_RASTILEINFO* tile);
/* The pixel block of one tile: *data points into the stream's buffer (valid until the next
 * tile or pixel fetch) and *length counts its bytes; a missing tile gives 0 with null and 0.
 * 0; -66; -12; -51; -65. */
VEK_EXPORT int DB_stream_fetch_pixel_data(DB_STREAM* stream, int32_t rasterband_id,
                                          int32_t rrd_factor, int32_t row_nbr, int32_t col_nbr,
                                          void** data, int32_t* length);

VEK_END_C

#endif

/* The raster tile buffer: a fixed-size area into which a sender packs tiles (seven header
 * integers and the tile's data each), optionally converting them to the encoded form (16-, 32-
 * and 64-bit pixels most significant byte first, then deflated when the tile's pixel type word
 * says compression 1), and which travels as one channel message. One thread at a time uses a
 * buffer; a buffer either packs and sends or receives and takes out, never both. */
#ifndef VEK_RB_BUFFER_H
#define VEK_RB_BUFFER_H

#include <stdint.h>

#include "vek/channel.h"
#include "vek/tq_rastileinfo.h"
#include "vek/tqs_raster.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

typedef struct {
  int32_t status;              /* error code that travels with the buffer, 0 when all is well */
  int32_t last;                /* 1 for the last buffer of a sequence */
  int32_t tile_count;          /* packed so far, or not yet taken out */
  int32_t buffer_size;         /* capacity of the tile area, fixed at RB_init */
  unsigned char* tiles;        /* tile area, allocated on first use */
  unsigned char* cursor;       /* next tile to write or read */
  unsigned char* length_field; /* data length of the tile being packed, else null */
  TQS_ZSTREAM* deflate_stream; /* made on the first compressed, encoded put */
  TQS_ZSTREAM* inflate_stream; /* made on the first compressed, decoded get */
  int32_t scratch_size;        /* 0 or less: the buffer size, at first need */
  unsigned char* scratch;
} RB_BUFFER;

/* A new, empty buffer of buffer_size bytes into *buffer; the tile area comes at first use.
 * 0; -65 for a null handle; -66 for a negative size; -999 when out of memory. */
VEK_EXPORT int RB_init(RB_BUFFER** buffer, int buffer_size);
/* Releases the areas, the streams and the record, and nulls *buffer; null is ignored. */
VEK_EXPORT void RB_free(RB_BUFFER** buffer);
/* Status, last flag and tile count 0, cursor at the start: before packing or receiving a
 * message. 0, or -65 for a null buffer. */
VEK_EXPORT int RB_reset(RB_BUFFER* buffer);

/* Accessors; a null buffer reads as empty (no tiles, not last, size 0) with status -65. */
VEK_EXPORT int RB_is_empty(const RB_BUFFER* buffer);
VEK_EXPORT int RB_get_num_tiles(const RB_BUFFER* buffer);
VEK_EXPORT int RB_is_last(const RB_BUFFER* buffer);
VEK_EXPORT int RB_set_last(RB_BUFFER* buffer);
VEK_EXPORT int RB_get_buffer_size(const RB_BUFFER* buffer);
VEK_EXPORT int RB_set_error(RB_BUFFER* buffer, int code);
VEK_EXPORT int RB_get_error(const RB_BUFFER* buffer);

/* Packs tile behind the tiles already there: its data as it is (encode 0) or in the encoded
 * form (encode non-zero; the first pixel_count pixels are reordered, the bytes behind them are
 * not). A tile of data length 0 packs nothing. Returns 0; -65 for a null buffer, tile or data;
 * -246 for a band id of 0 or less; -66 for a negative data length, or (encoding) a pixel count
 * whose pixels do not fit the data; -316 for a compression code other than 0 and 1; -3001
 * when the tile does not fit what is left (the buffer is as it was); -999 when out of memory;
 * -1 when deflating fails; or the deflate stream's creation error. */
VEK_EXPORT int RB_put_tile(RB_BUFFER* buffer, TQ_RASTILEINFO* tile, int encode);

/* Takes the next tile out into tile: its header fields, and its data into tile->pixel_data,
 * as stored (decode 0) or back in memory form (decode non-zero). The data area must hold
 * buffer size bytes; no more is ever written to it. tile->data_length receives the length
 * written. Returns 0; -65 for a null buffer, tile or data pointer; -3002 when no tile is left
 * (data length 0); -316 for a compression code other than 0 and 1 (decoding); -1 for a tile
 * whose lengths do not fit the buffer or a failed inflate; -999 when out of memory; or the
 * inflate stream's creation error. */
VEK_EXPORT int RB_get_tile(RB_BUFFER* buffer, TQ_RASTILEINFO* tile, int decode);

/* Sends the whole buffer as one message: status, last flag and tile count as longs, then for
 * each tile its seven header integers as longs and its data as a block, then the flush. 0, or
 * -10 when a channel operation fails (or the buffer's tiles do not lie inside its area). */
VEK_EXPORT int RB_send_buffer(RB_BUFFER* buffer, CHANNEL* channel);
/* Reads one message into the buffer (reset it first), allocating the tile area when missing.
 * 0; -65 for a null argument; -999 when the area cannot be had; -10 when a channel operation
 * fails or the message would pass the end of the tile area (a negative or too large tile
 * count or data length), leaving no tile to take out. */
VEK_EXPORT int RB_receive_buffer(RB_BUFFER* buffer, CHANNEL* channel);

VEK_END_C

#endif

/* The stream buffer: many rows of a stream, and the blobs of their BLOB columns, packed into
 * one message so that a fetch or a buffered insert costs one round trip per buffer. Values
 * are held as native images (raw encoding) or XDR (for peers on the XDR transport). A fetch
 * buffer (direction 1) is received and drained; an insert buffer (direction 2) is filled and
 * sent. One thread at a time uses a buffer. The frame is written down in
 * docs/formats/stream_buffer.md. */
#ifndef VEK_SB_BUFFER_H
#define VEK_SB_BUFFER_H

#include <stdint.h>

#include "vek/channel.h"
#include "vek/tqs_row_transfer.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

enum { SB_FETCH = 1, SB_INSERT = 2 };
enum { SB_RAW = 0, SB_XDR = 1 };
/* The part argument of SB_put_blob that marks a blob's last piece. */
enum { SB_LAST_PIECE = 3 };

typedef struct SB_BUFFER SB_BUFFER;

/* A new empty buffer into *buffer; the data buffer of capacity bytes comes at first use.
 * 0; -66 for a negative threshold, capacity or limit, a capacity below the threshold, a
 * null address, a direction other than 1 or 2 or an encoding other than 0 or 1; -999. */
VEK_EXPORT int SB_init(int direction, int threshold, int capacity, int object_limit, int encoding,
                       SB_BUFFER** buffer);
/* Releases the buffer and all it holds; null is ignored. */
VEK_EXPORT void SB_free(SB_BUFFER* buffer);
/* Empties the buffer for reuse (status, counts and flags 0, no partial blob column). */
VEK_EXPORT int SB_reset(SB_BUFFER* buffer);
/* Turns an empty buffer round. 0 (also for the same direction, unchanged); -66; -1 when it
 * holds data (nothing changes); -999. */
VEK_EXPORT int SB_set_type(SB_BUFFER* buffer, int direction);
/* Insert buffers only (-3006); -66 for null. */
VEK_EXPORT int SB_set_last_buffer(SB_BUFFER* buffer);
VEK_EXPORT int SB_set_error(SB_BUFFER* buffer, int code);

/* Flags and counts; a null buffer gives 0 (-1 for the partial blob column). */
VEK_EXPORT int SB_is_out_of_band(const SB_BUFFER* buffer);
VEK_EXPORT int SB_is_last(const SB_BUFFER* buffer);
VEK_EXPORT int SB_is_empty(const SB_BUFFER* buffer);
VEK_EXPORT int16_t SB_get_partial_blob_column_id(const SB_BUFFER* buffer);
VEK_EXPORT int SB_get_object_count(const SB_BUFFER* buffer);
VEK_EXPORT int SB_get_bytes_used(const SB_BUFFER* buffer);

/* Adds a row: its indicators, row longs (row->extras) and present values; a shape column's
 * annotation text travels when its shape has an annotation object, so the receiver's shape
 * record for such a column needs one too. 0; -3004 when the row has a BLOB column, whose
 * blobs the caller then puts with SB_put_blob in column order; -3001 full (also, with
 * limited, when bytes used is above the threshold or the object limit is reached); -3003
 * when the row does not fit even the empty buffer (out of band set: the caller sends the
 * frame and the row with TQS_write_out_of_band_row); -3006; -65/-66; -999; -10; -1 for a
 * column type outside 1 to 9. A refused row leaves the buffer as it was. */
VEK_EXPORT int SB_put_row(TQS_ROW_POINTERS* row, int limited, SB_BUFFER* buffer);
/* Appends a piece of column's blob; part 3 ends the blob. 0; -3001 when the piece does not
 * fit (an open blob is then closed in this buffer and the rest continues as a new blob
 * object at the start of the next buffer); -3006; -66 (negative length, null buffer, null
 * data with length > 0, or another column while a blob is open); -999; -10. */
VEK_EXPORT int SB_put_blob(int32_t length, const void* data, int16_t column, int16_t part,
                           SB_BUFFER* buffer);
/* Takes the next row. Raw values point into the buffer (valid until the next receive) and
 * are not aligned: read them with memcpy. XDR values are decoded into the row's value
 * buffers (TQS_allocate_row_pointers), shapes into the row's shape records in both. 0; -4
 * empty and last; -3002 empty; -3003 out of band; -3006; -65/-66; -10 for a row that runs
 * past the received bytes or does not fit its column's buffer (the buffer then gives -10
 * until it is received again); -1 for an unknown column type; the shape buffer's code. */
VEK_EXPORT int SB_get_row(SB_BUFFER* buffer, TQS_ROW_POINTERS* row);
/* Copies the current row's blob of column into blob. With data, blob->length on entry is
 * the room of blob->data (0: none) and a longer blob gives -66 with nothing written and the
 * buffer unchanged; without data the bytes are allocated (malloc, the caller frees). 0;
 * -3005 when the blob is not in this buffer (length 0), or when it is the last row's blob
 * and it continues in the next buffer, which then starts with the rest; -1004 NULL column;
 * -114 not a BLOB column; -3006; -65/-66; -999; -10. */
VEK_EXPORT int SB_get_blob(SB_BUFFER* buffer, TQS_ROW_POINTERS* row, int16_t column,
                           TQ_BLOB_INFO* blob);

/* One frame over the channel. Send: 0 or -10. Receive: 0, the sender's non-zero status,
 * -10 (also for a frame whose byte count is negative or beyond the capacity, which fails
 * the channel), -999. */
VEK_EXPORT int SB_send_buffer(CHANNEL* channel, SB_BUFFER* buffer);
VEK_EXPORT int SB_receive_buffer(CHANNEL* channel, SB_BUFFER* buffer);

VEK_END_C

#endif

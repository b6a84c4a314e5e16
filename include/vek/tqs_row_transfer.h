/* Row transfer by column type: a row that does not fit a stream buffer travels out of band,
 * straight over the connection's channel, one typed value after another; BLOB values follow
 * in segments of at most 60000 bytes. */
#ifndef VEK_TQS_ROW_TRANSFER_H
#define VEK_TQS_ROW_TRANSFER_H

#include <stdint.h>

#include "vek/channel.h"
#include "vek/tq_column_def.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Indicator values; 3 is a shape column whose shape is not transferred. */
enum { TQS_INDICATOR_NULL = 1, TQS_INDICATOR_VALUE = 2, TQS_INDICATOR_SHAPE_NOT_SENT = 3 };

/* The value of a BLOB column: length and data. */
typedef struct {
  int32_t length;
  uint8_t* data;
} TQ_BLOB_INFO;

/* A row as the row transfer handles it, embedded in its holder. The holder sets
 * column_count, columns, extra_count and extras; the rest belongs to the record and is
 * made by TQS_allocate_row_pointers. values[i] is where column i's value is read from or
 * written to; buffers[i] the value buffer the record allocated for it. */
typedef struct {
  int16_t column_count;
  TQ_COLUMN_DEF* columns;
  int16_t* indicators; /* TQS_INDICATOR_ per column */
  void** values;
  void** buffers;
  int16_t extra_count;
  int32_t* extras; /* sent ahead of the column values */
  int32_t* shape_flags; /* per column or null: the TQS_SHAPE_HAS_ bits that size a shape
                           buffer a reader grows */
} TQS_ROW_POINTERS;

/* Allocates one zero-filled value buffer per column by column type (a string column gets
 * its size + 1 bytes, a BLOB a TQ_BLOB_INFO whose data has blob_size bytes when blob_size is
 * 1 or more, a date a TQ_DATETIME, a shape a TQS_COMP_FEATURE, a raster its 160-byte
 * attribute record) after freeing what the record held. 0; -65 null row; -999 out of
 * memory; -107 a column type outside 1 to 9. What was made stays for
 * TQS_free_row_pointers. */
VEK_EXPORT int TQS_allocate_row_pointers(TQS_ROW_POINTERS* row, int32_t blob_size);
/* Frees what TQS_allocate_row_pointers made and clears the references; may be repeated. */
VEK_EXPORT void TQS_free_row_pointers(TQS_ROW_POINTERS* row);

/* Sends the indicators, the extras and the present values, then flushes. 0; -3004 when a
 * BLOB column has a value (the caller then sends, per such column, its length with
 * CH_write_long and the blob with TQS_write_direct_blob); -10 on a channel failure; -107 for
 * a column type outside 1 to 9, found before anything is sent; -65 null argument. */
VEK_EXPORT int TQS_write_out_of_band_row(CHANNEL* channel, TQS_ROW_POINTERS* row);
/* The mirror of the writer. The peer's indicator count must equal the row's column count,
 * and a string must fit its column's size + 1 bytes; otherwise -10 and the channel is
 * failed. With use_own_buffers 1 each value pointer is first set to the record's buffer. */
VEK_EXPORT int TQS_read_out_of_band_row(CHANNEL* channel, TQS_ROW_POINTERS* row,
                                        int use_own_buffers);

/* Sends the blob in segments of 60000 bytes, the last one flagged, then the blob end. 0 or
 * -10. */
VEK_EXPORT int TQS_write_direct_blob(CHANNEL* channel, TQ_BLOB_INFO* blob);
/* Reads segments until the last one, then the blob end; blob->length becomes the blob's
 * length. Without a descriptor (-1) and discard 0 the bytes collect in blob->data, grown
 * before each segment unless preallocated is set; preallocated data is as large as
 * blob->length says on entry (0 or less: no room), and a longer blob gives -66 with nothing
 * written past that room and the record's length unchanged. With a descriptor each segment
 * is written to it (-79 after a short write). After -66 and -79 the rest of the blob is
 * still drained, so the channel stays in step; with discard 1 only the length is counted.
 * 0; -999; -10 (also for a segment beyond the segment size, which fails the channel); -66;
 * -79. */
VEK_EXPORT int TQS_read_direct_blob(CHANNEL* channel, int preallocated, int discard, int descriptor,
                                    TQ_BLOB_INFO* blob);

VEK_END_C

#endif

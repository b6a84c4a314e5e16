/* The insert stream: rows of a table, each optionally carrying a shape that becomes a
 * feature of the table's layer, written one at a time (row mode) or buffered in arrays and
 * written in batches: features to the layer's tables first, then the business rows.
 *
 * The host calls DB_stream_init_insert_table once, DB_stream_init_array_insert once, then
 * DB_stream_execute_insert_table per row, and DB_stream_flush_buffered_inserts to write out
 * what is buffered. Rows still buffered when the stream is closed are dropped. */
#ifndef VEK_DB_STREAM_INSERT_H
#define VEK_DB_STREAM_INSERT_H

#include <stdint.h>

#include "vek/db_stream.h"
#include "vek/tq_column_def.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

/* Called with the host's user data, the layer id, the batch envelope (system units) and the
 * phase: 1 before a feature batch is written (a non-zero answer writes nothing and is
 * returned), 0 after it was written or its write failed (the answer is the flush's result). */
typedef int (*DB_INSERT_FLUSH_CALLBACK)(void* user_data, int32_t layer_id, ENVELOPE envelope,
                                        int32_t phase);

/* table is "[owner.]table"; registration is required (id 0: not registered); state_id 0
 * for a plain insert, else the rows go to the registration's adds table in that state.
 * Each stream calls the callback it was given (null: the last one given to any stream of
 * the process). -66 for a name that is not a plain identifier; -25 without INSERT on the
 * layer; -37 missing table; -88 for storage kinds and raster columns not served here. */
VEK_EXPORT int DB_stream_init_insert_table(DB_STREAM* stream, const char* table,
                                           const TQ_REGINFO* registration, int32_t state_id,
                                           int16_t column_count, char** column_names,
                                           DB_INSERT_FLUSH_CALLBACK insert_flush_callback);
/* The column definitions in the same order; buffered 1 asks for array inserts (BLOB columns
 * keep row mode). A second call returns 0 at once. -114 for an unknown column type; -66 for
 * an attribute buffer that holds fewer than two rows. */
VEK_EXPORT int DB_stream_init_array_insert(DB_STREAM* stream, int16_t column_count,
                                           const TQ_COLUMN_DEF* column_defs, int32_t buffered);
/* One row: indicators (1 NULL) and value pointers per column; a TQ_SHAPE value is a
 * TQS_COMP_FEATURE, whose new feature id the host's next_fid_callback gives; a TQ_BLOB value
 * is a TQ_BLOB_INFO, written to a LONG RAW column as it is and to a BLOB or CLOB column
 * through the new row's locator. auto_log above 0 names a log file that becomes the stream's
 * automatic log when it has none: each row then adds its new feature id (a log of a layer's
 * ids) or the value of the registration's row-id column (-186 when the insert lacks it). */
VEK_EXPORT int DB_stream_execute_insert_table(DB_STREAM* stream, const int16_t* indicators,
                                              void** values, int32_t buffered,
                                              int32_t auto_log);
/* Writes everything buffered, then applies the session's autocommit control. A buffered row
 * refused at its execute since the last flush (its batch went out without it, the other rows
 * are kept) is reported here as well: that code and its error record, after the write. */
VEK_EXPORT int DB_stream_flush_buffered_inserts(DB_STREAM* stream);

VEK_END_C

#endif

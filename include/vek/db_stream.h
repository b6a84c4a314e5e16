/* The stream of one client operation (a query, an insert, an update or a delete) on a
 * session: making it, resetting it between operations, releasing it, and its extended error
 * record.
 *
 * A stream is used only with the session it was made for, by the thread that uses that
 * session; nothing in it is locked. */
#ifndef VEK_DB_STREAM_H
#define VEK_DB_STREAM_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

/* The stream record; only the library reads or writes its fields. */
typedef struct DB_STREAM DB_STREAM;

/* Ten words handed by value to DB_stream_init and kept in the stream. The library reads
 * array_size (rows per array fetch, insert or update; at most 250 is kept),
 * attribute_buffer_size, shape_buffer_size and raster_buffer_size (bytes); the other words
 * are the host's and carried unread. */
#define DB_STREAM_MAX_ARRAY_SIZE 250
typedef struct {
  int32_t host_word0;
  int32_t host_word1;
  int32_t host_word2;
  int32_t array_size;
  int32_t attribute_buffer_size;
  int32_t shape_buffer_size;
  int32_t host_word6;
  int32_t host_word7;
  int32_t host_word8;
  int32_t raster_buffer_size;
} DB_STREAM_OPTIONS;

/* Makes a zero-filled stream (malloc'd) for session (null: a stream without session, release index 0).
 * default_owner is kept as a pointer (not copied) and names the owner of unqualified
 * tables; window_tag (at most 15 characters are kept) names the stream's query-window
 * layers. 0, or -12 with *stream null; -65 for a null out pointer. */
VEK_EXPORT int DB_stream_init(DB_STREAM** stream, DB_SESSION* session, const char* default_owner,
                              const char* window_tag, DB_STREAM_OPTIONS options);
/* Resets the stream for its next operation. query_flag also releases the query's filters,
 * per-column query arrays and window contents; release_flag also frees what is otherwise
 * kept for reuse (and drops the query windows). Never fails; repeatable; leaves the error
 * record alone. Returns stream (null is accepted). */
VEK_EXPORT DB_STREAM* DB_stream_close(DB_STREAM* stream, int32_t query_flag,
                                      int32_t release_flag);
/* Closes with both flags and drops the query-window layers the stream made. The record
 * itself stays with its holder, who releases it with free() afterwards. Repeatable; null is
 * accepted. */
VEK_EXPORT void DB_stream_free(DB_STREAM* stream);
/* 0..3 (3: row locking looks for conflicts first); -66 for another mode, -65 null stream. */
VEK_EXPORT int DB_stream_set_operation_mode(DB_STREAM* stream, int32_t mode);

/* The stream's extended error record: a copy (error_code -65 for a null stream), and
 * clearing it (nothing for null). */
VEK_EXPORT TQ_ERROR DB_stream_get_xerr(const DB_STREAM* stream);
VEK_EXPORT void DB_stream_clear_xerr(DB_STREAM* stream);

VEK_END_C

#endif

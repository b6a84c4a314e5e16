/* Log files over the connection: named sets of row ids (a registered table's) or feature ids
 * (a layer's) that the server keeps for their owner. A log file is opened by name or through
 * a description object (vekapi/tq_loginfo_api.h) and written through the descriptor the
 * server gives, which TQ_stream_set_logfile also takes. Names are "owner.name" or "name"
 * (the user's), at most 225 characters. Every call answers 0 or the system's result code;
 * -10 when the channel fails. */
#ifndef VEKAPI_TQ_LOG_H
#define VEKAPI_TQ_LOG_H

#include <stdint.h>

#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"
#include "vekapi/tq_handles.h"

VEK_BEGIN_C

/* Open modes. */
#define TQ_LOG_OPEN_READ 0   /* an existing log file, for reading its ids */
#define TQ_LOG_OPEN_NEW 1    /* an existing one emptied, or a new one */
#define TQ_LOG_OPEN_WRITE 2  /* an existing one, for more ids */
#define TQ_LOG_OPEN_CREATE 3 /* a new one (-252 when it exists) */

/* Combine operations. */
#define TQ_LOG_INTERSECTION 1
#define TQ_LOG_UNION 2
#define TQ_LOG_DIFFERENCE 3
#define TQ_LOG_SYMMETRIC_DIFFERENCE 4

/* Opens the log file name over the row ids of the registered table (empty or null: the
 * stored one); persistent non-zero makes a new one outlive the session. *log is the
 * descriptor. */
VEK_EXPORT int TQ_log_open(TQ_CONNECTION* connection, const char* name, const char* table,
                           int32_t mode, int32_t persistent, int32_t* log);
/* Opens the log file the object describes; the object takes the stored record. */
VEK_EXPORT int TQ_log_open_log(TQ_CONNECTION* connection, TQ_LOGINFO* loginfo, int32_t mode,
                               int32_t* log);
/* Writes what the server still holds of the log file and closes it. */
VEK_EXPORT int TQ_log_close(TQ_CONNECTION* connection, int32_t log);
/* Makes the log file the object describes; the object takes its name, ids and tag. */
VEK_EXPORT int TQ_log_create(TQ_CONNECTION* connection, TQ_LOGINFO* loginfo);
/* Stores the object's persistence for its log-file id. */
VEK_EXPORT int TQ_log_alter(TQ_CONNECTION* connection, const TQ_LOGINFO* loginfo);
VEK_EXPORT int TQ_log_delete(TQ_CONNECTION* connection, const char* name);
/* Ids above 0 are added; others are skipped. A list longer than one request carries goes
 * in several. */
VEK_EXPORT int TQ_log_add_id(TQ_CONNECTION* connection, int32_t log, int32_t id);
VEK_EXPORT int TQ_log_add_id_list(TQ_CONNECTION* connection, int32_t log, int32_t count,
                                  const int32_t* ids);
/* Up to max ids of a log file open for reading into ids, their number in *count; 0 while
 * ids come, -4 once every id was read. */
VEK_EXPORT int TQ_log_get_id_list(TQ_CONNECTION* connection, int32_t log, int32_t max,
                                  int32_t* count, int32_t* ids);
/* The number of distinct ids of an open log file (its pending ids written first), or a
 * negative code. */
VEK_EXPORT int TQ_log_count(TQ_CONNECTION* connection, int32_t log);
VEK_EXPORT int TQ_log_count_ids(TQ_CONNECTION* connection, int32_t log);
/* Removes duplicate ids; 0 on success. */
VEK_EXPORT int TQ_log_sort(TQ_CONNECTION* connection, const char* name);
/* Makes target a copy of source without duplicate ids, replacing an existing target. */
VEK_EXPORT int TQ_log_copy(TQ_CONNECTION* connection, const char* source, const char* target);
/* result from first and second by operation (TQ_LOG_INTERSECTION and the others); result
 * may name one of the two. */
VEK_EXPORT int TQ_log_combine(TQ_CONNECTION* connection, const char* first, const char* second,
                              const char* result, int32_t operation);
/* A new name for a log file of the session (226 bytes). */
VEK_EXPORT int TQ_log_make_name(TQ_CONNECTION* connection, char* name);
/* The stored record of a log file into a live object. */
VEK_EXPORT int TQ_log_get_by_name(TQ_CONNECTION* connection, const char* name, TQ_LOGINFO* loginfo);
/* The log files of an owner (null or empty: the user), or of the owner's registered table,
 * as *count new objects; free them with TQ_loginfo_free_list. */
VEK_EXPORT int TQ_log_get_by_owner(TQ_CONNECTION* connection, const char* owner, TQ_LOGINFO*** list,
                                   int32_t* count);
VEK_EXPORT int TQ_log_get_by_table(TQ_CONNECTION* connection, const char* owner, const char* table,
                                   TQ_LOGINFO*** list, int32_t* count);
/* The extent, in the layer's coordinates, of the log file's features that the construct's
 * where clause keeps (null construct or clause: all of them), then their lowest and highest
 * Z (0 without Z). The layer is the log file's, or for row ids the layer of its table. An
 * extent that holds nothing has its minimum above its maximum. */
VEK_EXPORT int TQ_log_calculate_extent(TQ_CONNECTION* connection, const char* name,
                                       TQ_ENVELOPE* envelope, double* min_z, double* max_z,
                                       const TQ_SQL_CONSTRUCT* construct);

VEK_END_C

#endif

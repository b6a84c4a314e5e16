/* Log files: named sets of ids kept per user in VEK_LOGFILES and VEK_LOGFILE_DATA, opened by
 * name, written and read through a buffer of 100 ids, counted, and combined as sets.
 *
 * Every function takes the caller's session first, clears its error record, gives -65 for a
 * null session and -44 while the session's log files are not initialised (between
 * DB_log_init and DB_log_end); the system-table functions do not need them initialised.
 * Names are owner.name or name (the owner defaults to the session user); a backslash, else a
 * vertical bar, else a comma, colon, semicolon, exclamation mark or blank may stand for the
 * dot. The owner must be an identifier (-66). Writing or deleting another owner's log file
 * needs the administrator VEK (-44). DBMS failures give -51 with the Oracle error in the
 * session's record. Nothing here commits. */
#ifndef VEK_DB_LOG_H
#define VEK_DB_LOG_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Computes the session tag from the host's process record, deletes the session log files of
 * ended sessions of the user and marks the log files initialised. Always 0. */
VEK_EXPORT int DB_log_init(DB_SESSION* session);
/* Writes the ids buffered in open persistent log files, deletes the session's own log files
 * and the user's data rows that no log file holds, and releases every open log file. 0 (a
 * failed write stays in the error record). */
VEK_EXPORT int DB_log_end(DB_SESSION* session);
/* A new temporary name "USER.XX<tag in 8 digits>_<n>" into name (226 bytes). */
VEK_EXPORT int DB_log_make_name(DB_SESSION* session, char* name);
/* Creates the log file the record names and fills its name, ids and tag. */
VEK_EXPORT int DB_log_create(DB_SESSION* session, TQ_LOGINFO* log);
/* -66 empty name; -253 open in this session. */
VEK_EXPORT int DB_log_delete(DB_SESSION* session, const char* name);
/* Stores the record's flags for its log-file id. */
VEK_EXPORT int DB_log_alter(DB_SESSION* session, const TQ_LOGINFO* log);
/* -43 when there is none. */
VEK_EXPORT int DB_log_get_by_name(DB_SESSION* session, const char* name, TQ_LOGINFO* log);
/* New malloc'd arrays of records (free()); owner null or empty: the session user. */
VEK_EXPORT int DB_log_get_by_owner(DB_SESSION* session, const char* owner, TQ_LOGINFO** list,
                                   int32_t* count);
VEK_EXPORT int DB_log_get_by_table(DB_SESSION* session, const char* owner, const char* table,
                                   TQ_LOGINFO** list, int32_t* count);
/* The number of distinct ids (open writers of the log file are written first). */
VEK_EXPORT int DB_log_count(DB_SESSION* session, const TQ_LOGINFO* log, int32_t* count);
/* mode 0 read, 1 open or create (emptied when it exists), 2 write, 3 create; the record is
 * replaced by the stored one. -66 mode; -43; -252 a different target table, or mode 3 of an
 * existing log file; -46 already open. */
VEK_EXPORT int DB_log_open(DB_SESSION* session, TQ_LOGINFO* log, int32_t mode,
                           int32_t* descriptor);
/* Writes what is buffered and closes; -45 unknown descriptor. */
VEK_EXPORT int DB_log_close(DB_SESSION* session, int32_t descriptor);
/* Ids above 0 are buffered and written 100 at a time; -45; -44 a reader. */
VEK_EXPORT int DB_log_add_id_list(DB_SESSION* session, int32_t descriptor, const int32_t* ids,
                                  int32_t count);
VEK_EXPORT int DB_log_delete_id_list(DB_SESSION* session, int32_t descriptor,
                                     const int32_t* ids, int32_t count);
/* Up to max distinct ids; -4 at the end with the last ids counted, then -4 with none. */
VEK_EXPORT int DB_log_get_id_list(DB_SESSION* session, int32_t descriptor, int32_t max,
                                  int32_t* ids, int32_t* count);
VEK_EXPORT int DB_log_get_by_fdes(DB_SESSION* session, int32_t descriptor, TQ_LOGINFO* log);
/* SELECT on the owner's three log-file objects (owner: the session user, or any as VEK). */
VEK_EXPORT int DB_log_grant_access(DB_SESSION* session, const char* owner,
                                   const char* grantee);
VEK_EXPORT int DB_log_revoke_access(DB_SESSION* session, const char* owner,
                                    const char* grantee);
/* 0 when the session user's log-file objects exist (their indexes are brought up to date),
 * else -37; creating them: 0 or -288 after messages on standard error. */
VEK_EXPORT int DB_log_system_tables_exist(DB_SESSION* session);
VEK_EXPORT int DB_log_system_tables_create(DB_SESSION* session);

/* Set algebra, in the database. operation 1 intersection, 2 union, 3 difference, 4
 * symmetric difference; the result takes the first input's record. -66 incompatible inputs
 * or another operation; -253 an input open in this session; -252 a result name held by a
 * third log file. */
VEK_EXPORT int DB_log_combine(DB_SESSION* session, const char* first, const char* second,
                              const char* result, int32_t operation, int32_t* count);
/* target becomes a copy of source without duplicate ids (an existing target is replaced). */
VEK_EXPORT int DB_log_copy(DB_SESSION* session, const char* source, const char* target);
/* Removes duplicate ids; *count is the number left. */
VEK_EXPORT int DB_log_sort(DB_SESSION* session, const char* name, int32_t* count);

VEK_END_C

#endif

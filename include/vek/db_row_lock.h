/* Row locks: one row of a registered table reserved for one database user, kept as a row of
 * the registration's row-lock table L<n> (ROW_ID unique, USER_NAME). Locks are taken through a
 * stream, automatically while it fetches, inserts or updates (as its row-locking mask asks) or
 * explicitly by id lists and queries. Nothing here commits: locks live in the session's
 * transaction until it commits or rolls back.
 *
 * The stream operations clear the session's and the stream's error records first
 * (DB_row_lock_add after its -224 and -113 tests; DB_row_lock_flush and
 * DB_stream_get_rowlocking leave them). DBMS failures give -51 with the error in the stream's
 * record. Where, select and FROM texts of the callers must be one balanced expression (the
 * FROM list: tables, owner-qualified or not, each with an optional alias), else -66 before any
 * statement; user names have at most 31 characters (-66). The state id and lineage text
 * (state ids separated by commas) matter only for versioned tables.
 *
 * A lock statement that waits for another session's uncommitted lock on the same row is
 * cancelled after VEK_ROWLOCK_WAIT_MS milliseconds (default 2000) and reported as -49 with
 * conflicting id 0. */
#ifndef VEK_DB_ROW_LOCK_H
#define VEK_DB_ROW_LOCK_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/db_stream.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* The row-locking mask of a stream. */
enum {
  ROWLOCK_LOCK_FETCHED = 0x1,
  ROWLOCK_LOCK_INSERTED = 0x2,
  ROWLOCK_LOCK_UPDATED = 0x4,
  ROWLOCK_UNLOCK_FETCHED = 0x8,
  ROWLOCK_UNLOCK_UPDATED = 0x10,
  ROWLOCK_ONLY_MINE = 0x20,
  ROWLOCK_ONLY_OTHERS = 0x40,
  ROWLOCK_ONLY_UNLOCKED = 0x80,
  ROWLOCK_FETCH_OPTION = 0x100
};

/* 1 (status 0) when row locking applies to the registration (object flags 0x20, 1 and 2);
 * else 0 with status -65, -219, -224, -186 or -169. */
VEK_EXPORT int DB_row_lock_is_enable(const TQ_REGINFO* registration, int32_t* status);
/* Copies the registration into the stream and names its tables and row column. -65; -219;
 * the row-column lookup's status (0 or -186). */
VEK_EXPORT int DB_row_lock_set_reginfo(DB_STREAM* stream, const TQ_REGINFO* registration);
/* Merges mask into the stream's mask (a lock bit replaces the unlock bit of the same event
 * and back). 0; -66 bits outside 0x1ff or 0x100 without 0x1 or 0x8; -241 a combination
 * refused. *report becomes 1 with 0x100. */
VEK_EXPORT int DB_stream_set_rowlocking(DB_STREAM* stream, int32_t mask, int32_t* report);
VEK_EXPORT int DB_stream_get_rowlocking(DB_STREAM* stream, int32_t* mask);
/* Prepares the stream for row locking: registration (or null for the stream's), buffered
 * (ids collected and written in batches), check mode (below 0 keeps the current one),
 * capacity (0 or less 150, at most 250) and a mask to merge (0: none). 0 when already set
 * up, and when row locking does not apply; -219 without a registration; -241; -12. */
VEK_EXPORT int DB_row_lock_init(DB_STREAM* stream, const TQ_REGINFO* registration,
                                int32_t buffered, int32_t check_mode, int32_t capacity,
                                int32_t mask);
/* Locks rows by id. Unbuffered, in batches of capacity ids: -49 and the id another user
 * locks; -22 and the first id without a row; the batches before stay written. -224; -113 the
 * mask locks nothing. */
VEK_EXPORT int DB_row_lock_add(DB_STREAM* stream, int32_t count, const int32_t* ids,
                               int32_t state_id, const char* lineage, int32_t* conflict_id);
/* Writes the buffered ids: 0 when none wait; -224; -49; -51. The ids stay buffered after a
 * failure (a conflict found by the check of check mode 3 empties the buffer). */
VEK_EXPORT int DB_row_lock_flush(DB_STREAM* stream);
/* Removes the current user's locks by id: -49 and the id another user locks, before
 * anything of its batch is deleted. -224; -113 the mask unlocks nothing. */
VEK_EXPORT int DB_row_lock_remove_by_ids(DB_STREAM* stream, int32_t count,
                                         const int32_t* ids, int32_t state_id,
                                         const char* lineage, int32_t* conflict_id);
/* Removes the locks of user (null: the current user) on the rows a query selects. With a
 * user and neither extra select text nor FROM list, the where text speaks of the row-lock
 * table's columns (ROW_ID, USER_NAME). */
VEK_EXPORT int DB_row_lock_remove_by_query(DB_STREAM* stream, const char* user,
                                           int32_t state_id, const char* lineage,
                                           const char* extra_select, const char* from_list,
                                           const char* where);
/* 0 when no other user locks a row the query selects, else -49 and the first such id. */
VEK_EXPORT int DB_row_lock_conflict_by_query(DB_STREAM* stream, int32_t state_id,
                                             const char* lineage, const char* extra_select,
                                             const char* from_list, const char* where,
                                             int32_t* conflict_id);
VEK_EXPORT int DB_row_lock_conflict_by_ids(DB_STREAM* stream, int32_t count,
                                           const int32_t* ids, int32_t* conflict_id);
/* Lists the locks whose row-lock rows the where text selects, ordered by ROW_ID: *ids a new
 * malloc'd array (when wanted and rows were found), *names a malloc'd array of pointers
 * whose first element points at the one malloc'd block of 32-byte names (free both). With
 * neither wanted only *count is set. */
VEK_EXPORT int DB_row_lock_get_where(DB_STREAM* stream, const char* where, int32_t want_ids,
                                     int32_t want_names, int32_t* count, int32_t** ids,
                                     char*** names);
/* One user's locks (the name upper-cased): *names is one allocation of count pointers and
 * the name they all point at. -65; -66. */
VEK_EXPORT int DB_row_lock_get_by_user(DB_STREAM* stream, const char* user, int32_t* count,
                                       int32_t** ids, char*** names);
/* L<n> in the session user's schema, who must own the registered table (-25). -62 it exists. */
VEK_EXPORT int DB_row_lock_table_create(DB_SESSION* session, const TQ_REGINFO* registration);
VEK_EXPORT int DB_row_lock_table_drop(DB_SESSION* session, const TQ_REGINFO* registration);
VEK_EXPORT int DB_row_lock_table_truncate(DB_SESSION* session, const TQ_REGINFO* registration);

VEK_END_C

#endif

// The inner steps of row locks: the row queries (which rows of the registered table a
// condition selects), locking by query, the check of the texts callers hand in, and the reset
// of a stream's row-lock block. The exported operations are in vek/db_row_lock.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dblayer/oci8/core/db_stream.h"

// The row query of a plain table: the table's row column (and extra, when not empty) of the
// rows the where text selects, from the FROM list or the table; with exclude_mine, not the
// rows the current user already locks.
std::string db_row_lock_rows_query(const DB_ROW_LOCK_INFO& info, const char* extra,
                                   const char* from_list, const char* where, bool exclude_mine);
// The same over a versioned table's live rows in the stored state's lineage: the base rows
// nobody deleted there and the adds rows of the lineage, ordered by the row column when
// ordered is set.
std::string db_row_lock_mv_rows_query(const DB_ROW_LOCK_INFO& info, const char* extra,
                                      const char* where, bool exclude_mine, bool ordered);
// Locks the rows a query selects with one INSERT into L<n> (the rows the user holds already
// are skipped). 0; -224; -49 another user locks one of them (or the statement waited past the
// limit); -51 with the error in the session's record.
int db_row_lock_add_by_query(DB_STREAM* stream, const char* from_list, const char* where);
// Releases the stream's row-lock block and resets it (mask 0, state id -1, flags 0).
void db_row_lock_reset(DB_STREAM* stream);

namespace vek::db {
// A FROM list as stream edits pass it: items of a table name (owner-qualified or not) and an
// optional alias, separated by commas.
bool is_from_list(std::string_view text);
// A list of state ids separated by commas (blanks allowed).
bool is_id_list(std::string_view text);
// The lock statement's wait limit in milliseconds: VEK_ROWLOCK_WAIT_MS, default 2000.
int32_t row_lock_wait_ms();
}  // namespace vek::db

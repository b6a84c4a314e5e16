// Row locks: the rows of L<n>, written, removed, checked and listed through a stream's
// row-lock block; and the DDL of L<n>. The unique ROW_ID of L<n> is the only arbiter between
// sessions: a second user's insert of a locked row fails (or, while the first user has not
// committed, waits; the wait is cut short by a watchdog and reported the same way).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/registry/registry_row_lock.h"
#include "vek/db_instance.h"
#include "vek/db_names.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;
using vek::db::quote_literal_text;

namespace {

// Oracle reports ORA-01013 for a statement that was interrupted. Here that follows from the
// OCIBreak in S_execute_watched, and db_row_lock_add_by_query turns it into a lock conflict.
constexpr int kOraCancelled = 1013;
// A slot holds the name and its terminating NUL, so kMaxUserName plus one must equal kUserSlot: 31
// + 1 = 32.
constexpr int kUserSlot = 32;
constexpr std::size_t kMaxUserName = 31;

const char* S_or_empty(const char* text) { return text != nullptr ? text : ""; }
bool S_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Both records are cleared because S_by_ids later tests the stream's dbms_code for 0 to decide
// whether the session's error still has to be copied over. A code left from an earlier call would
// suppress that copy.
void S_clear_stream_errors(DB_STREAM* s) {
  db_clear_xerr(s->session);
  s->xerr = TQ_ERROR{};
}

// The where text after db_sql_skip_where, checked: null when nothing is left; false for a text
// that is not one balanced expression.
bool S_client_where(const char* where, const char** out) {
  *out = db_sql_skip_where(where);
  // A where text that is null after skipping counts as valid and means no condition, so callers
  // must test the result for null or empty before using it.
  return *out == nullptr || vek::db::is_balanced_expression(*out);
}

// These texts are pasted into the SQL as they are, so their form is checked before a statement is
// built. Empty or null passes, and the builders then leave that part out or use their default.
bool S_client_texts_ok(const char* extra, const char* from_list, const char* lineage) {
  if (!S_empty(extra) && !vek::db::is_balanced_expression(extra)) return false;
  if (!S_empty(from_list) && !vek::db::is_from_list(from_list)) return false;
  return S_empty(lineage) || vek::db::is_id_list(lineage);
}

// A null lineage changes only the state id and keeps the stored text. The block owns its lineage
// as a malloc'd string, which is why strdup and free are paired here.
void S_store_lineage(DB_ROW_LOCK_INFO& r, int32_t state_id, const char* lineage) {
  r.state_id = state_id;
  if (lineage == nullptr) return;
  // The copy is made before the old text is freed, so a lineage that points at the stored text
  // still works and a failed allocation leaves the old text in place.
  char* copy = strdup(lineage);
  if (copy == nullptr) throw std::bad_alloc();
  std::free(r.lineage);
  r.lineage = copy;
}

// The state rules of the id operations: a state id of 0 or more that differs from the stored
// one is stored, with the lineage when one is given.
void S_state_by_ids(DB_ROW_LOCK_INFO& r, int32_t state_id, const char* lineage) {
  // With state 5 stored, a call with -1 or 5 changes nothing, even if it brings another lineage. A
  // call with 8 stores 8.
  if (state_id >= 0 && state_id != r.state_id) S_store_lineage(r, state_id, lineage);
}
// ... and of the query operations: both when a lineage is given and the state id differs.
void S_state_by_query(DB_ROW_LOCK_INFO& r, int32_t state_id, const char* lineage) {
  // Unlike the id form, a state id without a lineage is ignored here, so the stored pair changes
  // together.
  if (lineage != nullptr && state_id != r.state_id) S_store_lineage(r, state_id, lineage);
}

// Ids 7, 12 and 40 give "7,12,40". A count of 0 would give an empty text and with it the invalid
// condition "IN ()", so callers ask only for a positive count.
std::string S_id_list(const int32_t* ids, int32_t count) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * 8);
  for (int32_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += std::to_string(ids[i]);
  }
  return text;
}

// The list may be ids from S_id_list or a whole SELECT, as DB_row_lock_conflict_by_query passes.
std::string S_in(const char* column, const std::string& list) {
  return format("%s IN (%s)", column, list.c_str());
}

// The column the id conditions of removals name: the row column of a versioned table (its
// rows go through the query form), ROW_ID of L<n> for a plain one.
const char* S_removal_column(const DB_ROW_LOCK_INFO& r) {
  // This choice has to match the branch S_remove_by_query takes. For a plain table with a user
  // given, the condition goes straight into the DELETE on the lock table, while for a versioned
  // one it goes into the query over the row tables.
  return r.versioned != 0 ? r.rowid_column : "ROW_ID";
}

// A fresh statement on the block's context with define_slots output columns.
int S_prepare(DB_ROW_LOCK_INFO& r, const std::string& sql, int32_t defines) {
  // The block has a single statement context, so preparing here ends whatever ran on it before.
  // Results of an earlier query must be copied out before the next S_prepare.
  db_sda_free(&r.sda);
  r.sda.define_slots = defines;
  return db_sda_prepare_stmt(&r.sda, sql.c_str());
}

// The row query of either kind; -66 for a versioned table without a lineage.
int S_rows_query(const DB_ROW_LOCK_INFO& r, const char* extra, const char* from_list,
                 const char* where, bool exclude_mine, bool ordered, std::string* query) {
  // For a versioned table from_list is not used, and for a plain one the ordered flag has no
  // effect.
  if (r.versioned != 0) {
    // The lineage is placed inside IN (...) in the versioned query, so an empty one could not form
    // a valid statement.
    if (S_empty(r.lineage)) return TQ_INVALID_ARGUMENT;
    *query = db_row_lock_mv_rows_query(r, extra, where, exclude_mine, ordered);
  } else {
    *query = db_row_lock_rows_query(r, extra, from_list, where, exclude_mine);
  }
  return TQ_SUCCESS;
}

// Runs the lock statement, cancelling it through the call interface when it still waits after
// the limit (another session's uncommitted lock on one of its rows). The break is sent under
// the mutex that the finished statement takes, so it never reaches a later statement.
int S_execute_watched(DB_STREAM* stream, DB_SDA* sda) {
  const int32_t limit = vek::db::row_lock_wait_ms();
  // A limit of 0 or less turns the watchdog off, and the statement then waits as long as the other
  // session holds its transaction open.
  if (limit <= 0) return db_sda_execute(sda, 1);
  DB_SESSION* session = stream->session;
  // The break is sent from another thread while this one is inside an OCI call, so it gets an
  // error handle of its own. If that handle cannot be allocated, the statement runs without a time
  // limit.
  OCIError* break_error = nullptr;
  if (OCIHandleAlloc(session->env, reinterpret_cast<void**>(&break_error), OCI_HTYPE_ERROR, 0,
                     nullptr) != OCI_SUCCESS)
    return db_sda_execute(sda, 1);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    // wait_for with a predicate returns false only when the time is up and done is still false.
    // The lock is held again at that point, so the executing thread cannot set done until OCIBreak
    // has returned.
    if (!cv.wait_for(lock, std::chrono::milliseconds(limit), [&] { return done; }))
      OCIBreak(session->svc, break_error);
  });
  const int rc = db_sda_execute(sda, 1);
  {
    // Setting done under the mutex keeps the flag and the wait in step. A statement that ends
    // before the watchdog starts waiting is still noticed, because the predicate is tested first.
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  // The watchdog uses the mutex, the flag and the error handle by reference, so it must have ended
  // before the handle is freed and the locals go away.
  watchdog.join();
  OCIHandleFree(break_error, OCI_HTYPE_ERROR);
  return rc;
}

// Runs the prepared query and hands each batch of up to capacity rows to take (the rows of
// the batch count); 0 at the end of the rows, else the failing Oracle number.
template <typename Take>
int S_fetch_batches(DB_ROW_LOCK_INFO& r, Take&& take) {
  // The defines must already point at buffers with room for r.capacity rows. Each fetch reuses
  // them, so take has to copy what it wants to keep.
  const auto batch = static_cast<uint32_t>(r.capacity);
  int32_t seen = 0;
  for (bool first = true;; first = false) {
    const int rc = first ? db_sda_execute(&r.sda, batch) : db_sda_fetch_stmt(&r.sda, batch);
    if (rc != 0 && rc != DB_ORA_NO_DATA) return rc;
    // row_count is the running total, and the difference is the size of this batch. With a
    // capacity of 100 and 250 rows the totals are 100, 200 and 250, so take gets 100, 100 and 50.
    take(r.sda.row_count - seen);
    seen = r.sda.row_count;
    // The end of the rows is tested after take, since the last fetch can bring a partial batch
    // together with the no-data code. With no rows at all, take is called once with 0.
    if (rc == DB_ORA_NO_DATA) return 0;
  }
}

// Algorithm 3: another user's lock among the rows of L<n> the condition selects.
int S_conflict_where(DB_STREAM* stream, const std::string& condition, int32_t* conflict_id) {
  *conflict_id = 0;
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  if (r.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  // The stream user's own locks are filtered out, so they never count as a conflict. An empty
  // condition becomes 1 = 1 and looks at the whole lock table.
  const std::string sql = format("SELECT   ROW_ID FROM     %s WHERE    USER_NAME != '%s' AND (%s) ",
                                 r.lock_table, quote_literal_text(r.user).c_str(),
                                 condition.empty() ? "1 = 1" : condition.c_str());
  if (int rc = S_prepare(r, sql, 1); rc != 0) {
    TQS_print_debug(stderr, "S_db_row_lock_conflict_where: OCI oparse error (%d).\n", rc);
    return rc;
  }
  // Only one row is fetched, because a single foreign lock is enough to refuse. With no ORDER BY,
  // which of several conflicting rows is reported is not fixed.
  int rc = db_sda_define_by_pos(&r.sda, 1, r.ids, sizeof(int32_t), SQLT_INT, nullptr, nullptr,
                                nullptr);
  // The buffer may still hold an id from an earlier fetch, so it is zeroed before executing. An id
  // of 0 or less is then read as no conflict.
  r.ids[0] = 0;
  if (rc == 0) rc = db_sda_execute(&r.sda, 1);
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  if (rc != 0) {
    TQS_print_debug(stderr, "S_db_row_lock_conflict_where: OCI Define Error (%d).\n",
                    r.sda.last_ora);
    // The error is stored in the stream here, so the later check in S_by_ids finds a nonzero code
    // and does not replace it.
    db_stream_set_dbms_error(stream, db_sda_get_error(&r.sda));
    return TQ_DBMS_ERROR;
  }
  if (r.ids[0] <= 0) return TQ_SUCCESS;
  *conflict_id = r.ids[0];
  return TQ_LOCK_CONFLICT;
}

// The existing rows among the ones a condition names (ascending for versioned tables).
int S_get_rowid_where(DB_STREAM* stream, const std::string& condition, std::vector<int32_t>* ids) {
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  std::string query;
  // The caller's own locks are not excluded here, since the question is whether the rows exist and
  // not whether they are locked.
  if (int rc = S_rows_query(r, nullptr, nullptr, condition.c_str(), false, true, &query); rc != 0)
    return rc;
  if (int rc = S_prepare(r, query, 1); rc != 0) {
    TQS_print_debug(stderr, "S_db_row_lock_get_rowid_where: OCI oparse error (%d).\n", rc);
    return rc;
  }
  int rc = db_sda_define_array(&r.sda, 1, r.ids, sizeof(int32_t), SQLT_INT, nullptr, nullptr,
                               sizeof(int32_t), nullptr);
  if (rc == 0) rc = S_fetch_batches(r, [&](int32_t got) {
    // The rows are appended batch by batch because r.ids is overwritten by the next fetch.
    if (ids != nullptr) ids->insert(ids->end(), r.ids, r.ids + got);
  });
  if (rc == 0) return TQ_SUCCESS;
  TQS_print_debug(stderr, "S_db_row_lock_get_rowid_where: OCI Define Error (%d).\n",
                  r.sda.last_ora);
  db_stream_set_dbms_error(stream, db_sda_get_error(&r.sda));
  return TQ_DBMS_ERROR;
}

// Algorithm 8 past its argument checks: the where text is checked and skipped already.
int S_remove_by_query(DB_STREAM* stream, const char* user, const char* extra,
                      const char* from_list, const char* where) {
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  if (r.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  // Without a user the locks of the stream's user are removed. A given user may be someone else,
  // and no conflict check is made here.
  const bool given = !S_empty(user);
  const std::string name = quote_literal_text(given ? user : r.user);
  // In the direct form the where text is applied to the columns of the lock table itself. In the
  // other form it is applied to the registered table, and the lock rows are found through the row
  // ids it selects.
  const bool direct = given && S_empty(extra) && S_empty(from_list);
  std::string sql;
  if (direct && r.versioned == 0) {
    // Without a where text this removes all locks the user holds on the table.
    sql = format("DELETE FROM %s WHERE USER_NAME = '%s' ", r.lock_table, name.c_str());
    if (!S_empty(where)) sql += format("AND (%s) ", where);
  } else {
    std::string query;
    // The rows already locked by the stream's user must stay in this query, as they are the very
    // ones to delete, so exclude_mine is false.
    if (int rc = S_rows_query(r, extra, from_list, where, false, false, &query); rc != 0)
      return rc;
    sql = format("DELETE FROM %s WHERE USER_NAME = '%s' AND %s IN (%s)", r.lock_table,
                 name.c_str(), "ROW_ID", query.c_str());
  }
  int rc = S_prepare(r, sql, 0);
  if (rc == 0) rc = db_sda_execute(&r.sda, 1);
  if (rc == 0) return TQ_SUCCESS;
  TQS_print_debug(stderr,
                  "DB_db_row_lock_remove_by_query: OCI Define Error (%d).  table = \"%s\" \n",
                  r.sda.last_ora, r.lock_table);
  db_sda_free(&r.sda);
  return TQ_DBMS_ERROR;
}

// Algorithm 6.
int S_flush(DB_STREAM* stream) {
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  // Nothing pending counts as success, and this comes before the prepared check, so flushing an
  // idle stream is not an error.
  if (r.request_count <= 0) return TQ_SUCCESS;
  if (r.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  const std::string list = S_id_list(r.requests, r.request_count);
  // In these modes the foreign locks are looked up before anything is written. In the others a
  // conflict shows only when the insert itself fails.
  if (r.check_mode == 3 || stream->operation_mode == 3) {
    int32_t id = 0;
    const int rc = S_conflict_where(stream, S_in("ROW_ID", list), &id);
    // On a conflict found here the whole pending batch is dropped and none of it is written.
    if (rc == TQ_LOCK_CONFLICT) r.request_count = 0;
    if (rc != 0) return rc;
  }
  // When neither lock nor unlock mode is set, the flush ends after the check and just empties the
  // buffer.
  int rc = TQ_SUCCESS;
  if (r.lock_mode != 0) {
    rc = db_row_lock_add_by_query(stream, nullptr, S_in(r.rowid_column, list).c_str());
  } else if (r.unlock_mode != 0) {
    rc = S_remove_by_query(stream, r.user, nullptr, nullptr,
                           S_in(S_removal_column(r), list).c_str());
  }
  if (rc == TQ_SUCCESS) r.request_count = 0;
  return rc;
}

// db_row_lock_buffer_ids: appends the ids, writing the buffer each time it fills.
int S_buffer_ids(DB_STREAM* stream, int32_t count, const int32_t* ids) {
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  for (int32_t i = 0; i < count; ++i) {
    r.requests[r.request_count++] = ids[i];
    // With a capacity of 100, 90 ids pending and 25 new ones, the tenth new id fills the buffer
    // and triggers a write. The other 15 start the next batch.
    if (r.request_count >= r.capacity) {
      if (int rc = S_flush(stream); rc != 0) return rc;
    }
  }
  // A deferred stream leaves a partly filled buffer for later calls or DB_row_lock_flush.
  // Otherwise the rest is written before returning.
  if (r.request_count > 0 && r.deferred == 0) return S_flush(stream);
  return TQ_SUCCESS;
}

// Step 3 of algorithm 5 for one batch.
int S_add_batch(DB_STREAM* stream, const int32_t* ids, int32_t count, int32_t* conflict_id) {
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  const std::string list = S_id_list(ids, count);
  // This check comes first because it can name the conflicting row. When another session takes a
  // lock between this check and the insert, the insert still reports the conflict, but conflict_id
  // stays 0.
  if (int rc = S_conflict_where(stream, S_in("ROW_ID", list), conflict_id); rc != 0) return rc;
  const std::string condition = S_in(r.rowid_column, list);
  std::vector<int32_t> found;
  if (int rc = S_get_rowid_where(stream, condition, &found); rc != 0) return rc;
  // The set removes duplicates from the request, so ids 7, 7, 9 need only two existing rows.
  // Comparing with count would report a missing row that does exist.
  const std::set<int32_t> wanted(ids, ids + count);
  if (found.size() < wanted.size()) {
    const std::set<int32_t> have(found.begin(), found.end());
    // The caller's array is searched, not the sorted set, so the id reported is the first missing
    // one in the order given. No id of this batch is locked then.
    for (int32_t i = 0; i < count; ++i) {
      if (have.count(ids[i]) == 0) {
        *conflict_id = ids[i];
        break;
      }
    }
    return TQ_ROW_NOT_FOUND;
  }
  // Ids the user has already locked are left out by the query, so locking them again succeeds
  // without a second row.
  return db_row_lock_add_by_query(stream, nullptr, condition.c_str());
}

// Step 3 of algorithm 7 for one batch.
int S_remove_batch(DB_STREAM* stream, const int32_t* ids, int32_t count, int32_t* conflict_id) {
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  const std::string list = S_id_list(ids, count);
  // One foreign lock in the batch refuses the whole batch before anything is deleted. An id that
  // nobody has locked simply matches no row and is not an error.
  if (int rc = S_conflict_where(stream, S_in("ROW_ID", list), conflict_id); rc != 0) return rc;
  return S_remove_by_query(stream, r.user, nullptr, nullptr,
                           S_in(S_removal_column(r), list).c_str());
}

// The common run of the id operations: buffered through the buffer, else batch by batch.
template <typename Batch>
int S_by_ids(DB_STREAM* stream, int32_t count, const int32_t* ids, int32_t* conflict_id,
             Batch&& batch) {
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  int rc = TQ_SUCCESS;
  // On this path conflict_id is not filled and keeps the 0 the entry points set, since the ids
  // written may come from earlier calls.
  if (r.buffered != 0 && r.buffer_ready != 0) {
    rc = S_buffer_ids(stream, count, ids);
  } else {
    // With a count of 250 and a capacity of 100 the batches are 100, 100 and 50. The run stops at
    // the first failing batch, and nothing here undoes the batches before it.
    for (int32_t at = 0; at < count && rc == TQ_SUCCESS; at += r.capacity)
      rc = batch(stream, ids + at, std::min(r.capacity, count - at), conflict_id);
  }
  // The insert and delete paths return TQ_DBMS_ERROR without filling the stream's record, so the
  // session's error is copied. The query paths have filled it already.
  if (rc == TQ_DBMS_ERROR && stream->xerr.dbms_code == 0) db_stream_copy_xerr(stream->session, stream);
  return rc;
}

// The names lie one after another without pointers, so the name of row i starts at byte i * 32.
// Pointers are made only once the final size is known, because the vector may move while it grows.
struct S_RESULTS {
  std::vector<int32_t> ids;
  std::vector<char> names;  // 32-byte slots
};

// Algorithm 10 past its argument checks.
int S_get_where(DB_STREAM* stream, const char* condition, bool want_ids, bool want_names,
                int32_t* count, S_RESULTS* results) {
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  const std::string sql =
      format("SELECT   %s FROM     %s WHERE   (%s) ORDER BY ROW_ID ASC",
             want_names ? "ROW_ID, USER_NAME" : "ROW_ID", r.lock_table,
             S_empty(condition) ? "1 = 1" : condition);
  if (int rc = S_prepare(r, sql, want_names ? 2 : 1); rc != 0) {
    TQS_print_debug(stderr, "DB_row_lock_get_where: OCI oparse error (%d).\n", rc);
    return rc;
  }
  // The name slots lie in the user_names block behind its first r.allocated pointer entries, and
  // each row of a batch takes 32 bytes there.
  char* slots = reinterpret_cast<char*>(r.user_names + r.allocated);
  // ROW_ID is selected and defined even when the caller wants no ids, so the names always stand at
  // position 2.
  int rc = db_sda_define_array(&r.sda, 1, r.ids, sizeof(int32_t), SQLT_INT, nullptr, nullptr,
                               sizeof(int32_t), nullptr);
  if (rc == 0 && want_names)
    rc = db_sda_define_array(&r.sda, 2, slots, kUserSlot, SQLT_STR, nullptr, nullptr, kUserSlot,
                             nullptr);
  if (rc == 0) rc = S_fetch_batches(r, [&](int32_t got) {
    // A caller that wants neither ids nor names still gets the count, because all rows are fetched
    // and only the copying is skipped.
    if (want_ids) results->ids.insert(results->ids.end(), r.ids, r.ids + got);
    if (want_names) results->names.insert(results->names.end(), slots, slots + got * kUserSlot);
  });
  if (rc == 0) {
    *count = r.sda.row_count;
    return TQ_SUCCESS;
  }
  TQS_print_debug(stderr, "DB_row_lock_get_where: OCI Define Error (%d).\n", r.sda.last_ora);
  db_stream_set_dbms_error(stream, db_sda_get_error(&r.sda));
  return TQ_DBMS_ERROR;
}

// The result is a malloc'd array that passes to the caller, who must free it. An empty list gives
// null, not an empty block.
int32_t* S_hand_out_ids(const std::vector<int32_t>& ids) {
  if (ids.empty()) return nullptr;
  auto* out = static_cast<int32_t*>(std::malloc(ids.size() * sizeof(int32_t)));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, ids.data(), ids.size() * sizeof(int32_t));
  return out;
}

// The row-lock table of a registration, for the DDL operations: -65, -219, or 0 and the
// unqualified name.
int S_lock_table(DB_SESSION* session, const TQ_REGINFO* registration, char* name,
                 std::size_t capacity) {
  // Create uses the name this fills in. Drop and truncate call it for its argument checks and for
  // clearing the session's error, and build their own qualified name.
  if (session == nullptr || registration == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  if (registration->registration_id <= 0) return TQ_INVALID_REGISTRATION_ID;
  return db_row_lock_table_name(registration->registration_id, nullptr, name, capacity);
}

// The owner-qualified L<n> the streams address.
std::string S_owner_lock_table(const TQ_REGINFO& registration) {
  char name[DB_NAME_SIZE];
  // A blank owner gives the unqualified name, which Oracle resolves from the session's current
  // schema.
  db_row_lock_table_name(registration.registration_id,
                         registration.owner[0] != '\0' ? registration.owner : nullptr, name,
                         sizeof name);
  return name;
}

}  // namespace

std::string db_row_lock_rows_query(const DB_ROW_LOCK_INFO& r, const char* extra,
                                   const char* from_list, const char* where, bool exclude_mine) {
  std::string sql = S_empty(extra) ? format("SELECT %s.%s", r.table, r.rowid_column)
                                   : format("SELECT %s.%s, %s", r.table, r.rowid_column, extra);
  // A from_list replaces the table and is not added to it. The selected column is still qualified
  // with r.table, so the list must contain that table under this name.
  sql += format(" FROM %s", S_empty(from_list) ? r.table : from_list);
  if (exclude_mine) {
    // Rows the user has already locked are dropped from the result. Without this, an insert built
    // on the query would hit the unique ROW_ID on the user's own lock. The bracket opened here is
    // closed in the next statement in either case.
    sql += format(" WHERE NOT EXISTS (select ROW_ID from %s where ROW_ID = %s.%s and USER_NAME = '%s'",
                  r.lock_table, r.table, r.rowid_column, quote_literal_text(r.user).c_str());
    sql += S_empty(where) ? std::string(") ") : format(" AND (%s))", where);
  }
  // The where text also stands inside the NOT EXISTS above, but that alone would not restrict the
  // result, so it is applied to the outer rows as well.
  if (!S_empty(where)) sql += format("%s (%s)", exclude_mine ? " AND" : " WHERE", where);
  return sql;
}

std::string db_row_lock_mv_rows_query(const DB_ROW_LOCK_INFO& r, const char* extra,
                                      const char* where, bool exclude_mine, bool ordered) {
  const char* lineage = S_or_empty(r.lineage);
  // Each deletion is a pair of the row id and the state whose version is deleted, limited to
  // deletions made in a state of the lineage.
  const std::string deleted =
      format("SELECT %s, %s FROM %s WHERE %s IN (%s)", "VEK_DELETES_ROW_ID", "VEK_STATE_ID",
             r.deletes_table, "DELETED_AT", lineage);
  const std::string list = S_empty(extra) ? format("b.%s", r.rowid_column)
                                          : format("b.%s, %s", r.rowid_column, extra);
  // The outer join with the IS NULL test keeps a base row only when the lineage holds no deletion
  // for its id. An updated row is thereby hidden here and comes from the adds part instead.
  std::string base = format("SELECT %s FROM %s b, (%s) d WHERE b.%s = d.%s(+) AND d.%s IS NULL ",
                            list.c_str(), r.table, deleted.c_str(), r.rowid_column,
                            "VEK_DELETES_ROW_ID", "VEK_STATE_ID");
  // Here the state must match too, so a deletion hides only the version it names. If row 7 was
  // added in state 3, and state 5 deletes that version and adds a new one, lineage "3,5" yields
  // only the version of state 5.
  std::string adds = format(
      "SELECT %s FROM %s b, (%s) d WHERE b.%s = d.%s(+) AND b.%s = d.%s(+) AND b.%s IN (%s) AND "
      "d.%s IS NULL ",
      list.c_str(), r.adds_table, deleted.c_str(), r.rowid_column, "VEK_DELETES_ROW_ID",
      "VEK_STATE_ID", "VEK_STATE_ID", "VEK_STATE_ID", lineage, "VEK_STATE_ID");
  if (exclude_mine) {
    std::string mine = format("NOT EXISTS (SELECT %s FROM %s WHERE %s = b.%s AND %s = '%s'",
                              "ROW_ID", r.lock_table, "ROW_ID", r.rowid_column, "USER_NAME",
                              quote_literal_text(r.user).c_str());
    mine += S_empty(where) ? std::string(")") : format(" AND (%s))", where);
    base += format(" AND (%s)", mine.c_str());
    adds += format(" AND (%s)", mine.c_str());
  }
  // Both halves need the condition, since a where text after UNION ALL would apply to the second
  // half only.
  if (!S_empty(where)) {
    base += format(" AND (%s)", where);
    adds += format(" AND (%s)", where);
  }
  std::string sql = base + " UNION ALL " + adds;
  // Callers that nest the text in an INSERT, DELETE or IN pass false. Oracle does not accept ORDER
  // BY inside an IN subquery.
  if (ordered) sql += format(" ORDER BY %s ASC", r.rowid_column);
  return sql;
}

int db_row_lock_add_by_query(DB_STREAM* stream, const char* from_list, const char* where) {
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  if (r.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  // The quoted user name goes in as the extra select column, so each row of the query is already
  // the pair (row id, user) that the INSERT needs.
  const std::string user = format("'%s'", quote_literal_text(r.user).c_str());
  std::string query;
  // With exclude_mine set, the user's own locks are left out, so a unique violation further down
  // points to another user's lock or to one added meanwhile.
  if (int rc = S_rows_query(r, user.c_str(), from_list, where, true, false, &query); rc != 0)
    return rc;
  const std::string sql =
      format("INSERT INTO %s (%s, USER_NAME) (%s) ", r.lock_table, "ROW_ID", query.c_str());
  int rc = S_prepare(r, sql, 0);
  if (rc == 0) rc = S_execute_watched(stream, &r.sda);
  if (rc == 0) return TQ_SUCCESS;
  // The Oracle number is saved before db_sda_free, because the mapping below still needs it.
  const int ora = r.sda.last_ora;
  db_sda_free(&r.sda);
  // Oracle undoes a failed statement as a whole, so after a conflict none of the rows of this
  // INSERT is locked.
  if (ora == DB_ORA_UNIQUE_VIOLATED || ora == kOraCancelled) return TQ_LOCK_CONFLICT;
  TQS_print_debug(stderr, "db_row_lock_add_by_query: OCI Define Error (%d).  table = \"%s\" \n",
                  ora, r.lock_table);
  return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
}

namespace vek::db {

// Accepts a comma-separated list such as "T1 a, T2 b". A join, a subquery or a third word in an
// item is refused.
bool is_from_list(std::string_view text) {
  std::size_t start = 0;
  // The test includes start == size so that an empty text, or the empty item after a trailing
  // comma, is examined and refused. After the last item start is size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    // A table name, then optionally one alias, separated by blanks.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < item.size()) {
      while (i < item.size() && item[i] == ' ') ++i;
      const std::size_t w = i;
      while (i < item.size() && item[i] != ' ') ++i;
      if (i > w) words.push_back(item.substr(w, i - w));
    }
    if (words.empty() || words.size() > 2 || !is_table_identifier(words[0])) return false;
    // A dot is refused in the alias only, since the table name may be qualified with its owner.
    if (words.size() == 2 &&
        (words[1].find('.') != std::string_view::npos || !is_table_identifier(words[1])))
      return false;
    start = end + 1;
  }
  return true;
}

// The flag says whether the current item has had a digit yet. "3, 5,12" passes, while "", "3,,5",
// "3," and "-1" are refused.
bool is_id_list(std::string_view text) {
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == ',') {
      if (!digit) return false;
      digit = false;
    } else if (c != ' ') {
      return false;
    }
  }
  return digit;
}

int32_t row_lock_wait_ms() {
  const char* value = std::getenv("VEK_ROWLOCK_WAIT_MS");
  // The variable is read for each lock statement, so a change in the process environment takes
  // effect at once. The default is two seconds.
  if (value == nullptr || value[0] == '\0') return 2000;
  // A text that does not start with a number gives 0, which switches the watchdog off just as an
  // explicit 0 does.
  return static_cast<int32_t>(std::strtol(value, nullptr, 10));
}

}  // namespace vek::db

extern "C" {

int DB_row_lock_add(DB_STREAM* stream, int32_t count, const int32_t* ids, int32_t state_id,
                    const char* lineage, int32_t* conflict_id) {
  if (stream == nullptr || conflict_id == nullptr || (count > 0 && ids == nullptr))
    return TQ_NULL_ARGUMENT;
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  if (r.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  // The mode is checked here because a buffered id is written later by S_flush, which chooses
  // between insert and delete by the stream's mode alone.
  if (r.lock_mode == 0) return TQ_WRONG_STREAM_MODE;
  S_clear_stream_errors(stream);
  *conflict_id = 0;
  if (!S_client_texts_ok(nullptr, nullptr, lineage)) return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    // The state comes first, since the row queries of the batches read the lineage from the block.
    // The allocation in it may throw, which must not leave a C function, so it runs inside
    // api_entry.
    S_state_by_ids(r, state_id, lineage);
    return S_by_ids(stream, count, ids, conflict_id, S_add_batch);
  });
}

// Writes what a deferred stream still holds in its buffer. There is no conflict_id, so a conflict
// is known only by its return code.
int DB_row_lock_flush(DB_STREAM* stream) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    const int rc = S_flush(stream);
    if (rc == TQ_DBMS_ERROR && stream->xerr.dbms_code == 0)
      db_stream_copy_xerr(stream->session, stream);
    return rc;
  });
}

int DB_row_lock_remove_by_ids(DB_STREAM* stream, int32_t count, const int32_t* ids,
                              int32_t state_id, const char* lineage, int32_t* conflict_id) {
  if (stream == nullptr || conflict_id == nullptr || (count > 0 && ids == nullptr))
    return TQ_NULL_ARGUMENT;
  S_clear_stream_errors(stream);
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  if (r.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  // A stream opened for locking cannot remove by ids, as its buffered ids would be inserted by the
  // flush.
  if (r.unlock_mode == 0) return TQ_WRONG_STREAM_MODE;
  *conflict_id = 0;
  if (!S_client_texts_ok(nullptr, nullptr, lineage)) return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    S_state_by_ids(r, state_id, lineage);
    return S_by_ids(stream, count, ids, conflict_id, S_remove_batch);
  });
}

int DB_row_lock_remove_by_query(DB_STREAM* stream, const char* user, int32_t state_id,
                                const char* lineage, const char* extra_select,
                                const char* from_list, const char* where) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  S_clear_stream_errors(stream);
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  if (r.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  const char* condition = nullptr;
  // The user name is limited to what a 32-byte slot can hold, so a longer one is refused and not
  // cut off, which could match another user's locks.
  if (!S_client_where(where, &condition) || !S_client_texts_ok(extra_select, from_list, lineage) ||
      (user != nullptr && std::strlen(user) > kMaxUserName))
    return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    S_state_by_query(r, state_id, lineage);
    return S_remove_by_query(stream, user, extra_select, from_list, condition);
  });
}

int DB_row_lock_conflict_by_query(DB_STREAM* stream, int32_t state_id, const char* lineage,
                                  const char* extra_select, const char* from_list,
                                  const char* where, int32_t* conflict_id) {
  if (stream == nullptr || conflict_id == nullptr) return TQ_NULL_ARGUMENT;
  S_clear_stream_errors(stream);
  *conflict_id = 0;
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  if (r.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  const char* own = nullptr;
  if (!S_client_where(where, &own) || !S_client_texts_ok(extra_select, from_list, lineage))
    return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    std::string condition;
    // The stream's own update condition is combined with the caller's. "A > 1" and "B = 2" give
    // "(A > 1) AND (B = 2)", and the brackets keep an OR in either text from reaching into the
    // other.
    if (!S_empty(r.update_where)) condition = format("(%s)", r.update_where);
    if (!S_empty(own)) condition += condition.empty() ? std::string(own) : format(" AND (%s)", own);
    S_state_by_query(r, state_id, lineage);
    std::string query;
    if (int rc = S_rows_query(r, extra_select, from_list, condition.c_str(), false, false, &query);
        rc != 0)
      return rc;
    // The row query becomes the IN list of the lock table search, so the database matches rows and
    // locks without the ids passing through the client.
    return S_conflict_where(stream, S_in("ROW_ID", query), conflict_id);
  });
}

int DB_row_lock_conflict_by_ids(DB_STREAM* stream, int32_t count, const int32_t* ids,
                                int32_t* conflict_id) {
  if (stream == nullptr || conflict_id == nullptr || (count > 0 && ids == nullptr))
    return TQ_NULL_ARGUMENT;
  S_clear_stream_errors(stream);
  *conflict_id = 0;
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  if (r.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    int rc = TQ_SUCCESS;
    // Batches of r.capacity keep the IN list bounded, and the loop ends at the first conflict. The
    // state is not needed, as locks are kept by row id alone.
    for (int32_t at = 0; at < count && rc == TQ_SUCCESS; at += r.capacity)
      rc = S_conflict_where(stream,
                            S_in("ROW_ID", S_id_list(ids + at, std::min(r.capacity, count - at))),
                            conflict_id);
    return rc;
  });
}

int DB_row_lock_get_where(DB_STREAM* stream, const char* where, int32_t want_ids,
                          int32_t want_names, int32_t* count, int32_t** ids, char*** names) {
  if (stream == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  S_clear_stream_errors(stream);
  *count = 0;
  // The outputs are set to null before the remaining checks, so a caller can free them after an
  // early error too.
  if (ids != nullptr) *ids = nullptr;
  if (names != nullptr) *names = nullptr;
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  if (r.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  const char* condition = nullptr;
  if (!S_client_where(where, &condition)) return TQ_INVALID_ARGUMENT;
  const bool with_ids = want_ids != 0 && ids != nullptr;
  const bool with_names = want_names != 0 && names != nullptr;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    S_RESULTS results;
    if (int rc = S_get_where(stream, condition, with_ids, with_names, count, &results); rc != 0)
      return rc;
    if (with_ids) *ids = S_hand_out_ids(results.ids);
    // The names are handed out in two blocks, the pointer array and the text all pointers refer
    // to. names[0] is the start of the text block, so the caller frees names[0] and then names.
    if (with_names && *count > 0) {
      auto n = static_cast<std::size_t>(*count);
      auto* pointers = static_cast<char**>(std::calloc(n, sizeof(char*)));
      auto* block = static_cast<char*>(std::malloc(results.names.size()));
      if (pointers == nullptr || block == nullptr) {
        std::free(pointers);
        std::free(block);
        // The ids were handed out already, so they are taken back here. Otherwise a failed call
        // would leave the caller with an array to free.
        if (with_ids) std::free(*ids), *ids = nullptr;
        return static_cast<int>(TQ_SERVER_OUT_OF_MEMORY);
      }
      std::memcpy(block, results.names.data(), results.names.size());
      for (std::size_t i = 0; i < n; ++i) pointers[i] = block + i * kUserSlot;
      *names = pointers;
    }
    return static_cast<int>(TQ_SUCCESS);
  });
}

int DB_row_lock_get_by_user(DB_STREAM* stream, const char* user, int32_t* count,
                            int32_t** ids, char*** names) {
  if (stream == nullptr || count == nullptr || ids == nullptr || names == nullptr)
    return TQ_NULL_ARGUMENT;
  S_clear_stream_errors(stream);
  *count = 0;
  *ids = nullptr;
  *names = nullptr;
  if (user == nullptr) return TQ_NULL_ARGUMENT;
  if (user[0] == '\0' || std::strlen(user) > kMaxUserName) return TQ_INVALID_ARGUMENT;
  if (stream->row_locks.prepared == 0) return TQ_ROW_LOCK_NOT_PREPARED;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    char name[kUserSlot];
    vek::db::store(name, sizeof name, user);
    db_upper_identifier(stream->session, name, sizeof name);
    const std::string condition = format("USER_NAME = '%s'", quote_literal_text(name).c_str());
    S_RESULTS results;
    // Names are not fetched, because the condition makes them all equal to the one at hand.
    if (int rc = S_get_where(stream, condition.c_str(), true, false, count, &results); rc != 0)
      return rc;
    if (*count == 0) return static_cast<int>(TQ_SUCCESS);
    const auto n = static_cast<std::size_t>(*count);
    // Unlike DB_row_lock_get_where, this uses one block with the pointers first and a single name
    // behind them. Three rows with 8-byte pointers take 3 * 8 + 32 = 56 bytes, and freeing names
    // alone releases it all.
    auto* block = static_cast<char**>(std::malloc(n * sizeof(char*) + kUserSlot));
    if (block == nullptr) return static_cast<int>(TQ_SERVER_OUT_OF_MEMORY);
    char* copy = reinterpret_cast<char*>(block + n);
    std::memcpy(copy, name, kUserSlot);
    // All entries share one copy of the name, so changing the text through one of them changes it
    // for the rest.
    for (std::size_t i = 0; i < n; ++i) block[i] = copy;
    *ids = S_hand_out_ids(results.ids);
    *names = block;
    return static_cast<int>(TQ_SUCCESS);
  });
}

int DB_row_lock_table_create(DB_SESSION* session, const TQ_REGINFO* registration) {
  char name[DB_NAME_SIZE];
  if (int rc = S_lock_table(session, registration, name, sizeof name); rc != 0) return rc;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&]() -> int {
    // The table goes into the session user's schema, and streams address it in the owner's.
    char user[DB_OWNER_SIZE];
    char owner[DB_OWNER_SIZE];
    DB_instance_get_current_user(session, user);
    vek::db::store(owner, sizeof owner, registration->owner);
    db_upper_identifier(session, owner, sizeof owner);
    // CREATE TABLE below uses the unqualified name and so works in the session user's schema. For
    // another owner the streams would look elsewhere, hence the refusal. A blank owner is
    // accepted.
    if (owner[0] != '\0' && std::strcmp(owner, user) != 0) return TQ_NO_PERMISSIONS;
    // The unique constraint on ROW_ID is what makes a second lock on the same row fail, and
    // db_row_lock_add_by_query depends on it. Registration 7 gets the constraint L7_UK1.
    const std::string sql = format(
        "CREATE TABLE %s ( ROW_ID     INTEGER NOT NULL, USER_NAME  VARCHAR2(32) NOT NULL, "
        "CONSTRAINT L%d_UK1 UNIQUE (ROW_ID))",
        name, registration->registration_id);
    vek::db::SdaGuard g(session);
    if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
    const int rc = db_sda_execute_stmt(&g.sda, 1, DB_EXEC_DDL);
    if (rc == 0) return TQ_SUCCESS;
    if (g.sda.last_ora == DB_ORA_NAME_IN_USE) return TQ_NAME_IN_USE;
    TQS_print_debug(stderr, "DB_row_lock_table_create: OCI Define Error (%d).\n",
                    g.sda.last_ora);
    db_append_xerr_text(session, format(" (%s)", name).c_str());
    return TQ_DBMS_ERROR;
  });
}

int DB_row_lock_table_drop(DB_SESSION* session, const TQ_REGINFO* registration) {
  char name[DB_NAME_SIZE];
  if (int rc = S_lock_table(session, registration, name, sizeof name); rc != 0) return rc;
  // The name goes in with its owner, so the table is found in the owner's schema even when another
  // user runs the drop.
  return DB_table_drop(session, S_owner_lock_table(*registration).c_str());
}

int DB_row_lock_table_truncate(DB_SESSION* session, const TQ_REGINFO* registration) {
  char name[DB_NAME_SIZE];
  if (int rc = S_lock_table(session, registration, name, sizeof name); rc != 0) return rc;
  // Truncating empties the table without regard to USER_NAME, so the locks of other users go too.
  // No conflict check comes before it.
  return DB_table_truncate(session, S_owner_lock_table(*registration).c_str());
}

}  // extern "C"

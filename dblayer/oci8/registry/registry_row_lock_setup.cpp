// The row-lock set-up of a stream: whether a registration allows row locking, the stream's
// copy of the registration, its row-locking mask, and the statement context and id buffers
// the lock operations use.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/registry/registry_row_lock.h"
#include "vek/db_names.h"
#include "vek/db_registry.h"
#include "vek/vek_codes.h"

namespace {

// These two groups decide the stream's direction: S_buffer_init turns each into a mode and refuses
// a mask with bits of both, and DB_row_lock_init makes the request buffer only when a bit of
// either is set.
constexpr int32_t kLockBits = ROWLOCK_LOCK_FETCHED | ROWLOCK_LOCK_INSERTED | ROWLOCK_LOCK_UPDATED;
constexpr int32_t kUnlockBits = ROWLOCK_UNLOCK_FETCHED | ROWLOCK_UNLOCK_UPDATED;
// The nine low bits are the known ones; S_merge_mask refuses a mask with a higher bit, so 0x200 is
// an invalid argument.
constexpr int32_t kAllBits = 0x1ff;
constexpr int32_t kDefaultCapacity = 150;
constexpr int32_t kMaxCapacity = 250;
constexpr int kUserSlot = 32;

void S_clear_stream_errors(DB_STREAM* s) {
  db_clear_xerr(s->session);
  s->xerr = TQ_ERROR{};
}

// One common bit is enough, so a test against a group such as kLockBits asks for any of its bits,
// not for all.
bool S_has(int32_t mask, int32_t bits) { return (mask & bits) != 0; }

// Step 7 of the set-up: room for capacity ids in the output id array and the user-name slots
// (capacity pointers, then capacity 32-byte slots, in one allocation).
int S_size_output(DB_ROW_LOCK_INFO& r, int32_t capacity) {
  // The arrays only grow: after 250, a wish for 40 keeps the memory and lowers just r.capacity.
  // Each pointer is stored as soon as its realloc succeeds, because the old one is then no longer
  // valid; r.allocated follows last, so a failure between the two leaves it at a size both arrays
  // have.
  if (capacity > r.allocated) {
    const auto n = static_cast<std::size_t>(capacity);
    auto* ids = static_cast<int32_t*>(std::realloc(r.ids, n * sizeof(int32_t)));
    if (ids == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    r.ids = ids;
    auto* names =
        static_cast<char**>(std::realloc(r.user_names, n * (sizeof(char*) + kUserSlot)));
    if (names == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    r.user_names = names;
    r.allocated = capacity;
  }
  r.capacity = capacity;
  // The slots begin after r.allocated pointers, not r.capacity. With 8-byte pointers and 150
  // allocated, the block is 150 * (8 + 32) = 6000 bytes and slot 2 starts at byte 1200 + 64. The
  // pointers are written anew each time because realloc may have moved the block.
  char* slots = reinterpret_cast<char*>(r.user_names + r.allocated);
  for (int32_t i = 0; i < r.allocated; ++i) r.user_names[i] = slots + i * kUserSlot;
  return TQ_SUCCESS;
}

// db_row_lock_buffer_init: room for capacity buffered ids and the lock and unlock modes.
int S_buffer_init(DB_ROW_LOCK_INFO& r) {
  if (r.capacity > r.requests_allocated) {
    auto* ids = static_cast<int32_t*>(
        std::realloc(r.requests, static_cast<std::size_t>(r.capacity) * sizeof(int32_t)));
    if (ids == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    r.requests = ids;
    r.requests_allocated = r.capacity;
  }
  r.buffer_ready = 1;
  r.deferred = r.buffered != 0 ? 1 : 0;
  r.lock_mode = S_has(r.flags, kLockBits) ? 1 : 0;
  r.unlock_mode = S_has(r.flags, kUnlockBits) ? 1 : 0;
  // S_merge_mask excludes only opposite bits of the same kind, so a mask such as
  // ROWLOCK_LOCK_INSERTED with ROWLOCK_UNLOCK_FETCHED gets through there and is refused here.
  return r.lock_mode != 0 && r.unlock_mode != 0 ? TQ_INVALID_ROWLOCK_MASK : TQ_SUCCESS;
}

// The registration is copied before the enable check, so the stream holds it even when row locking
// is not possible. That is not an error here: r.enabled stays 0 and the result is success.
int S_set_reginfo(DB_STREAM* s, const TQ_REGINFO* registration) {
  if (registration == nullptr) return TQ_NULL_ARGUMENT;
  if (registration->registration_id <= 0) return TQ_INVALID_REGISTRATION_ID;
  DB_ROW_LOCK_INFO& r = s->row_locks;
  r.registration = *registration;
  int32_t status = 0;
  r.enabled = DB_row_lock_is_enable(registration, &status);
  int rc = TQ_SUCCESS;
  const char* owner = registration->owner;
  if (r.enabled != 0) {
    char table[DB_NAME_SIZE];
    DB_table_make_name(s->session, owner, registration->table_name, table);
    vek::db::store(r.table, sizeof r.table, table);
    rc = DB_registered_table_get_row_query_column(s->session, registration, r.rowid_column);
    db_row_lock_table_name(registration->registration_id, owner, r.lock_table,
                           sizeof r.lock_table);
    r.versioned = S_has(registration->object_flags, TQ_REG_MULTIVERSION) ? 1 : 0;
    if (r.versioned != 0) {
      db_adds_table_name(registration->registration_id, owner, r.adds_table,
                         sizeof r.adds_table);
      db_deletes_table_name(registration->registration_id, owner, r.deletes_table,
                            sizeof r.deletes_table);
    }
  } else {
    r.versioned = 0;
    r.rowid_column[0] = '\0';
    r.lock_table[0] = '\0';
  }
  // Clearing set_up makes the next DB_row_lock_init run in full for the new registration.
  r.set_up = 0;
  return rc;
}

// Algorithm 1: the mask merged into the stream's, the four exchanges applied, the merged mask
// checked (restored on failure).
int S_merge_mask(DB_ROW_LOCK_INFO& r, int32_t mask, int32_t* report) {
  // Neither case changes anything: *report keeps the caller's value and set_up is not cleared.
  if (mask == 0 || mask == r.flags) return TQ_SUCCESS;
  if (report != nullptr) *report = 0;
  if ((mask & ~kAllBits) != 0) return TQ_INVALID_ARGUMENT;
  if ((S_has(mask, ROWLOCK_LOCK_FETCHED) && S_has(mask, ROWLOCK_UNLOCK_FETCHED)) ||
      (S_has(mask, ROWLOCK_LOCK_UPDATED) && S_has(mask, ROWLOCK_UNLOCK_UPDATED)))
    return TQ_INVALID_ROWLOCK_MASK;
  // The work is done on a copy, so a refused combination leaves r.flags as it was. The newer
  // request wins an exchange: with ROWLOCK_LOCK_FETCHED stored, a mask of ROWLOCK_UNLOCK_FETCHED
  // removes the stored bit before its own is added.
  int32_t m = r.flags;
  if (S_has(mask, ROWLOCK_LOCK_FETCHED)) m &= ~ROWLOCK_UNLOCK_FETCHED;
  if (S_has(mask, ROWLOCK_UNLOCK_FETCHED)) m &= ~ROWLOCK_LOCK_FETCHED;
  if (S_has(mask, ROWLOCK_LOCK_UPDATED)) m &= ~ROWLOCK_UNLOCK_UPDATED;
  if (S_has(mask, ROWLOCK_UNLOCK_UPDATED)) m &= ~ROWLOCK_LOCK_UPDATED;
  m |= mask;
  const bool fetched = S_has(m, ROWLOCK_LOCK_FETCHED | ROWLOCK_UNLOCK_FETCHED);
  int rc = TQ_SUCCESS;
  // The ROWLOCK_ONLY_ filters are checked on the merged mask, since a filter from an earlier call
  // can clash with a new lock or unlock bit. Locking fetched rows with only ROWLOCK_ONLY_MINE is
  // refused, and so is unlocking them with only ROWLOCK_ONLY_UNLOCKED.
  if (fetched && S_has(m, ROWLOCK_ONLY_OTHERS)) {
    rc = TQ_INVALID_ROWLOCK_MASK;
  } else if (S_has(m, ROWLOCK_LOCK_FETCHED) && S_has(m, ROWLOCK_ONLY_MINE) &&
             !S_has(m, ROWLOCK_ONLY_OTHERS | ROWLOCK_ONLY_UNLOCKED)) {
    rc = TQ_INVALID_ROWLOCK_MASK;
  } else if (S_has(m, ROWLOCK_UNLOCK_FETCHED) && S_has(m, ROWLOCK_ONLY_UNLOCKED) &&
             !S_has(m, ROWLOCK_ONLY_MINE | ROWLOCK_ONLY_OTHERS)) {
    rc = TQ_INVALID_ROWLOCK_MASK;
  } else if (S_has(m, ROWLOCK_FETCH_OPTION)) {
    if (fetched) {
      if (report != nullptr) *report = 1;
    } else {
      rc = TQ_INVALID_ARGUMENT;
    }
  }
  if (rc != TQ_SUCCESS) return rc;
  r.flags = m;
  // A changed mask needs new modes and perhaps a request buffer, so the next DB_row_lock_init must
  // not return early.
  r.set_up = 0;
  return TQ_SUCCESS;
}

}  // namespace

void db_row_lock_reset(DB_STREAM* stream) {
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  if (r.prepared != 0) db_sda_free(&r.sda);
  std::free(r.lineage);
  std::free(r.ids);
  std::free(r.requests);
  std::free(r.user_names);
  // The assignment below wipes the whole block, so the session is kept aside to initialize the new
  // context. The frees come first, as the pointers are lost with the old contents.
  DB_SESSION* session = r.sda.session;
  r = DB_ROW_LOCK_INFO{};
  db_sda_init(session, &r.sda);
  r.state_id = -1;
}

extern "C" {

// Returns 1 or 0, with the reason in *status when the caller wants it. The tests run from the
// general to the special, so a registration lacking several flags reports the first one missing.
int DB_row_lock_is_enable(const TQ_REGINFO* registration, int32_t* status) {
  int32_t rc = TQ_SUCCESS;
  if (registration == nullptr) {
    rc = TQ_NULL_ARGUMENT;
  } else if (registration->registration_id <= 0) {
    rc = TQ_INVALID_REGISTRATION_ID;
  } else if (!S_has(registration->object_flags, TQ_REG_ROW_LOCKING)) {
    rc = TQ_ROW_LOCK_NOT_PREPARED;
  } else if (!S_has(registration->object_flags, TQ_REG_ROWID_COLUMN)) {
    rc = TQ_NO_ROWID_COLUMN;
  } else if (!S_has(registration->object_flags, TQ_REG_ROWID_BY_VEK)) {
    rc = TQ_ROWID_NOT_BY_VEK;
  }
  if (status != nullptr) *status = rc;
  return rc == TQ_SUCCESS ? 1 : 0;
}

int DB_row_lock_set_reginfo(DB_STREAM* stream, const TQ_REGINFO* registration) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  S_clear_stream_errors(stream);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_set_reginfo(stream, registration); });
}

int DB_stream_set_rowlocking(DB_STREAM* stream, int32_t mask, int32_t* report) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  S_clear_stream_errors(stream);
  return S_merge_mask(stream->row_locks, mask, report);
}

int DB_stream_get_rowlocking(DB_STREAM* stream, int32_t* mask) {
  if (stream == nullptr || mask == nullptr) return TQ_NULL_ARGUMENT;
  *mask = stream->row_locks.flags;
  return TQ_SUCCESS;
}

int DB_row_lock_init(DB_STREAM* stream, const TQ_REGINFO* registration, int32_t buffered,
                     int32_t check_mode, int32_t capacity, int32_t mask) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  DB_ROW_LOCK_INFO& r = stream->row_locks;
  // Once set up, all the arguments are ignored, a new mask or registration included; changes go
  // through DB_row_lock_set_reginfo or DB_stream_set_rowlocking, which clear the flag.
  if (r.set_up != 0) return TQ_SUCCESS;
  S_clear_stream_errors(stream);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&]() -> int {
    // Only the id is compared, so other changes under the same id are not copied here.
    if (registration != nullptr &&
        registration->registration_id != r.registration.registration_id) {
      if (int rc = S_set_reginfo(stream, registration); rc != 0) {
        r.set_up = 1;
        return rc;
      }
    }
    if (r.enabled == 0) {
      r.set_up = 1;
      return r.registration.registration_id <= 0 ? static_cast<int>(TQ_INVALID_REGISTRATION_ID)
                                                 : static_cast<int>(TQ_SUCCESS);
    }
    r.buffered = buffered;
    // A negative check_mode keeps the stored one.
    if (check_mode >= 0) r.check_mode = check_mode;
    if (mask != 0) {
      if (int rc = S_merge_mask(r, mask, nullptr); rc != 0) return rc;
    }
    DB_instance_get_current_user(stream->session, r.user);
    // For example 0 becomes 150, 40 stays 40 and 400 becomes 250.
    const int32_t wanted =
        capacity <= 0 ? kDefaultCapacity : (capacity > kMaxCapacity ? kMaxCapacity : capacity);
    if (wanted != r.capacity) {
      if (int rc = S_size_output(r, wanted); rc != 0) return rc;
    }
    // The lock operations run once the context and the output arrays exist.
    if (r.prepared == 0) {
      db_sda_init(stream->session, &r.sda);
      // db_row_lock_reset frees the context only when this flag is set.
      r.prepared = 1;
      r.request_count = 0;
    }
    int rc = TQ_SUCCESS;
    if (S_has(r.flags, kLockBits | kUnlockBits)) rc = S_buffer_init(r);
    // Running out of memory leaves set_up at 0, so the next call tries the buffer again.
    if (rc == TQ_SERVER_OUT_OF_MEMORY) return rc;
    r.set_up = 1;
    return rc;
  });
}

}  // extern "C"

// The registration entries of the shared region: one per registered table, read under the
// registration guard held shared and changed under it held exclusive (setting and clearing
// also under mutex 4, which comes after the guard); the row-id ranges of tables whose row id
// the system maintains; lists and lookups of the set entries.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

#include "server/svrsys/shared_region_internal.h"
#include "vek/db_dbms.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_names.h"

namespace vek::sm {
namespace {

constexpr uint32_t kRecordSize = sizeof(TQ_REGINFO);

SM_REGISTRATION* entry(SM_HANDLE* h, int32_t id) {
  return reinterpret_cast<SM_REGISTRATION*>(h->registrations) + (id - 1);
}

bool id_ok(SM_HANDLE* h, int32_t id) {
  return h != nullptr && id >= 1 && id <= words(h)[kWordRegistrations];
}

bool is_set(const SM_REGISTRATION& e) { return e.time_last_modified != 0; }

uint32_t now() {
  const auto t = static_cast<uint32_t>(std::time(nullptr));
  return t != 0 ? t : 1;  // 0 would read as "not set"
}

bool converting(const SM_HANDLE* h) { return h->codepage != nullptr && h->codepage->convert == 1; }

// Copies a text field into one of the same size, always terminated.
template <std::size_t N, std::size_t M>
void copy_text(char (&to)[N], const char (&from)[M]) {
  static_assert(N == M);
  std::memcpy(to, from, N);
  to[N - 1] = '\0';
}

template <std::size_t N>
void to_client(SM_HANDLE* h, char (&text)[N]) {
  CODEPAGE_tocpg(text, static_cast<int32_t>(N), h->codepage);
}

template <std::size_t N>
void to_native(SM_HANDLE* h, char (&text)[N]) {
  CODEPAGE_tonative(text, static_cast<int32_t>(N), h->codepage);
}

template <std::size_t N>
void upper(SM_HANDLE* h, char (&text)[N]) {
  TQS_ToUpper(text, h->codepage != nullptr ? &h->codepage->own : nullptr);
}

// The record of an entry as the readers hand it out.
void fill_record(SM_HANDLE* h, const SM_REGISTRATION& e, TQ_REGINFO* r) {
  std::memset(r, 0, sizeof *r);
  std::memcpy(r->tag, TQ_REGINFO_TAG, sizeof r->tag);
  r->registration_id = e.registration_id;
  copy_text(r->database_name, e.database_name);
  copy_text(r->owner, e.owner);
  copy_text(r->table_name, e.table_name);
  copy_text(r->rowid_column, e.rowid_column);
  copy_text(r->description, e.description);
  copy_text(r->config_keyword, e.config_keyword);
  copy_text(r->imv_view_name, e.imv_view_name);
  r->object_flags = e.object_flags;
  r->registration_date = e.registration_date;
  r->minimum_id = static_cast<uint32_t>(e.minimum_id);
  r->permissions = -1;  // the region keeps no privileges
  if (converting(h)) {
    to_client(h, r->database_name);
    to_client(h, r->owner);
    to_client(h, r->table_name);
    to_client(h, r->rowid_column);
    to_client(h, r->description);
    to_client(h, r->config_keyword);
    to_client(h, r->imv_view_name);
  }
}

// Stores a record's fields into an entry: texts in the own code page, names upper-cased where
// identifiers are not case sensitive; the time of last change becomes now.
void store_record(SM_HANDLE* h, SM_REGISTRATION& e, const TQ_REGINFO& r) {
  copy_text(e.database_name, r.database_name);
  copy_text(e.owner, r.owner);
  copy_text(e.table_name, r.table_name);
  copy_text(e.rowid_column, r.rowid_column);
  copy_text(e.description, r.description);
  copy_text(e.config_keyword, r.config_keyword);
  copy_text(e.imv_view_name, r.imv_view_name);
  e.object_flags = r.object_flags;
  e.minimum_id = static_cast<int32_t>(r.minimum_id);
  e.registration_date = r.registration_date != 0 ? r.registration_date : now();
  if (converting(h)) {
    to_native(h, e.database_name);
    to_native(h, e.owner);
    to_native(h, e.table_name);
    to_native(h, e.rowid_column);
    to_native(h, e.description);
    to_native(h, e.config_keyword);
    to_native(h, e.imv_view_name);
  }
  if (DB_dbms_is_case_sensitive() == 0) {
    upper(h, e.database_name);
    upper(h, e.owner);
    upper(h, e.table_name);
    upper(h, e.rowid_column);
    upper(h, e.imv_view_name);
  }
  e.time_last_modified = now();
}

// Holds the guard in a mode for a scope; ok() tells whether it was taken.
class Guard {
 public:
  Guard(SM_HANDLE* h, int32_t mode) : h_(h), ok_(SM_rwguard_lock(h, mode) == 0) {}
  ~Guard() {
    if (ok_) SM_rwguard_unlock(h_);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool ok() const { return ok_; }

 private:
  SM_HANDLE* h_;
  bool ok_;
};

// Runs body holding the guard in mode and then mutex 4.
template <typename Body>
int under_guard_and_rowid(SM_HANDLE* h, int32_t mode, Body body) {
  Guard guard(h, mode);
  if (!guard.ok()) return TQ_FAILURE;
  return under(h, SM_MUTEX_ROWID, body);
}

template <typename Body>
int under_guard(SM_HANDLE* h, int32_t mode, Body body) {
  Guard guard(h, mode);
  if (!guard.ok()) return TQ_FAILURE;
  return body();
}

// Calls body(entry) for each set entry in list order, the walk bounded by the capacity.
template <typename Body>
void for_each_set(SM_HANDLE* h, Body body) {
  const int32_t f = words(h)[kWordRegistrations];
  auto* entries = reinterpret_cast<SM_REGISTRATION*>(h->registrations);
  int32_t k = words(h)[kWordRegHead];
  for (int32_t steps = 0; k >= 0 && k < f && steps < f; ++steps) {
    body(entries[k]);
    k = entries[k].next;
  }
}

// The set entries that keep, copied into a block the caller frees with TQS_buffer_free.
template <typename Keep>
int collect(SM_HANDLE* h, Keep keep, TQ_REGINFO** list, int32_t* count) {
  if (h == nullptr) return TQ_FAILURE;
  if (list == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  *list = nullptr;
  *count = 0;
  return under_guard(h, SM_GUARD_SHARED, [&] {
    int32_t n = 0;
    for_each_set(h, [&](const SM_REGISTRATION& e) { n += keep(e) ? 1 : 0; });
    if (n == 0) return 0;
    const std::size_t bytes = (static_cast<std::size_t>(n) + 1) * kRecordSize;
    auto* out = static_cast<TQ_REGINFO*>(TQS_buffer_alloc(bytes));
    if (out == nullptr) return static_cast<int>(TQ_SERVER_OUT_OF_MEMORY);
    std::memset(out, 0, bytes);
    int32_t i = 0;
    for_each_set(h, [&](const SM_REGISTRATION& e) {
      if (i < n && keep(e)) fill_record(h, e, &out[i++]);
    });
    *list = out;
    *count = n;
    return 0;
  });
}

// A name of the lookup in the form the entries keep; false when it cannot fit a field.
template <std::size_t N>
bool lookup_name(SM_HANDLE* h, const char* given, char (&out)[N]) {
  const std::string_view text = given != nullptr ? given : "";
  if (text.size() >= N) return false;
  std::memset(out, 0, N);
  std::memcpy(out, text.data(), text.size());
  if (converting(h)) to_native(h, out);
  if (DB_dbms_is_case_sensitive() == 0) upper(h, out);
  return true;
}

}  // namespace
}  // namespace vek::sm

using namespace vek::sm;

extern "C" {

int SM_shared_registration_get(SM_HANDLE* h, int32_t id, TQ_REGINFO* record) {
  if (!id_ok(h, id)) return TQ_INVALID_REGISTRATION_ID;
  if (record == nullptr) return TQ_NULL_ARGUMENT;
  return under_guard(h, SM_GUARD_SHARED, [&] {
    fill_record(h, *entry(h, id), record);
    return 0;
  });
}

int SM_shared_registration_set(SM_HANDLE* h, int32_t id, const TQ_REGINFO* record) {
  if (!id_ok(h, id)) return TQ_INVALID_REGISTRATION_ID;
  if (record == nullptr) return TQ_NULL_ARGUMENT;
  return under_guard_and_rowid(h, SM_GUARD_EXCLUSIVE, [&] {
    SM_REGISTRATION& e = *entry(h, id);
    const bool fresh = !is_set(e);
    // The entry keeps its id, so that an entry loaded at start-up reads back its own.
    e.registration_id = id;
    store_record(h, e, *record);
    e.next_rowid = 0;  // row-id ranges start again from the database
    if (!fresh) return 0;
    test_pause("registration_set");
    // Linked at its place in ascending index order.
    int32_t* link = &words(h)[kWordRegHead];
    const int32_t k = id - 1;
    const int32_t f = words(h)[kWordRegistrations];
    auto* entries = reinterpret_cast<SM_REGISTRATION*>(h->registrations);
    for (int32_t steps = 0; *link >= 0 && *link < k && steps < f; ++steps) link = &entries[*link].next;
    e.next = *link;
    *link = k;
    ++words(h)[kWordRegCount];
    return 0;
  });
}

int SM_shared_registration_clear(SM_HANDLE* h, int32_t id) {
  if (!id_ok(h, id)) return TQ_INVALID_REGISTRATION_ID;
  return under_guard_and_rowid(h, SM_GUARD_EXCLUSIVE, [&] {
    SM_REGISTRATION& e = *entry(h, id);
    if (!is_set(e)) return 0;
    const int32_t k = id - 1;
    const int32_t f = words(h)[kWordRegistrations];
    auto* entries = reinterpret_cast<SM_REGISTRATION*>(h->registrations);
    int32_t* link = &words(h)[kWordRegHead];
    for (int32_t steps = 0; *link >= 0 && *link != k && steps < f; ++steps) link = &entries[*link].next;
    if (*link == k) *link = e.next;
    test_pause("registration_clear");
    --words(h)[kWordRegCount];
    e.time_last_modified = 0;
    return 0;
  });
}

int SM_shared_registration_touch(SM_HANDLE* h, int32_t id) {
  if (!id_ok(h, id)) return TQ_INVALID_REGISTRATION_ID;
  return under_guard(h, SM_GUARD_EXCLUSIVE, [&] {
    SM_REGISTRATION& e = *entry(h, id);
    // An entry not set stays so: a stamp alone would make it set but on no list.
    if (!is_set(e)) return static_cast<int>(TQ_INVALID_REGISTRATION_ID);
    e.time_last_modified = now();
    return 0;
  });
}

int32_t SM_registration_time_last_modified(SM_HANDLE* h, int32_t id) {
  if (!id_ok(h, id)) return TQ_INVALID_REGISTRATION_ID;
  int32_t t = 0;
  if (under_guard(h, SM_GUARD_SHARED, [&] {
        t = static_cast<int32_t>(entry(h, id)->time_last_modified);
        return 0;
      }) != 0) {
    return 0;
  }
  return t;
}

int SM_shared_registration_operate(SM_HANDLE* h, int32_t id, SM_REGISTRATION_OPERATE callback,
                                   void* user_data) {
  if (!id_ok(h, id)) return TQ_INVALID_REGISTRATION_ID;
  if (callback == nullptr) return TQ_NULL_ARGUMENT;
  return under_guard(h, SM_GUARD_EXCLUSIVE, [&] {
    SM_REGISTRATION& e = *entry(h, id);
    // Storing into an entry not set would set it outside the list.
    if (!is_set(e)) return static_cast<int>(TQ_INVALID_REGISTRATION_ID);
    TQ_REGINFO record, before;
    fill_record(h, e, &record);
    before = record;
    int32_t next_rowid = e.next_rowid;
    const int rc = callback(user_data, &record, &next_rowid);
    if (rc != 0) return rc;
    if (std::memcmp(&record, &before, sizeof record) != 0) store_record(h, e, record);
    e.next_rowid = next_rowid;
    return 0;
  });
}

int SM_registration_get_rowid_range(SM_HANDLE* h, int32_t id, int32_t n,
                                    SM_ROWID_CALLBACK callback, void* user_data, int32_t* first,
                                    int32_t* count) {
  if (!id_ok(h, id)) return TQ_INVALID_REGISTRATION_ID;
  if (first == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  return under_guard_and_rowid(h, SM_GUARD_SHARED, [&]() -> int {
    SM_REGISTRATION& e = *entry(h, id);
    if (!is_set(e)) return TQ_INVALID_REGISTRATION_ID;
    if ((e.object_flags & TQ_REG_ROWID_BY_VEK) == 0) return TQ_INVALID_COLUMN_TYPE;
    test_pause("rowid_range_inside");
    if (e.next_rowid == 0) {
      if (callback == nullptr) return TQ_NULL_ARGUMENT;
      TQ_REGINFO record;
      fill_record(h, e, &record);
      const int32_t r = callback(user_data, &record);
      if (r < 0) return r;
      e.next_rowid = r;
    }
    *first = e.next_rowid;
    *count = n;
    e.next_rowid += n;
    return 0;
  });
}

int SM_registration_return_rowid_range(SM_HANDLE* h, int32_t id, int32_t first, int32_t n) {
  if (!id_ok(h, id)) return TQ_INVALID_REGISTRATION_ID;
  return under(h, SM_MUTEX_ROWID, [&]() -> int {
    SM_REGISTRATION& e = *entry(h, id);
    if (!is_set(e)) return TQ_INVALID_REGISTRATION_ID;
    if ((e.object_flags & TQ_REG_ROWID_BY_VEK) == 0) return TQ_INVALID_COLUMN_TYPE;
    if (first + n == e.next_rowid) e.next_rowid = first;
    return 0;
  });
}

int SM_registration_get_list(SM_HANDLE* h, const TQS_BITMAP* bits, TQ_REGINFO** list,
                             int32_t* count) {
  auto* entries = h != nullptr ? reinterpret_cast<SM_REGISTRATION*>(h->registrations) : nullptr;
  return collect(
      h,
      [&](const SM_REGISTRATION& e) {
        return bits == nullptr || TQS_Bitmap_Test(bits, static_cast<int>(&e - entries)) != 0;
      },
      list, count);
}

int SM_registration_get_masked_list(SM_HANDLE* h, int32_t mask, int32_t all, TQ_REGINFO** list,
                                    int32_t* count) {
  return collect(
      h,
      [&](const SM_REGISTRATION& e) {
        return all != 0 ? (e.object_flags & mask) == mask : (e.object_flags & mask) == 0;
      },
      list, count);
}

int SM_registration_find(SM_HANDLE* h, const char* database, const char* owner, const char* table,
                         TQ_REGINFO* record) {
  if (h == nullptr) return TQ_FAILURE;
  if (record == nullptr) return TQ_NULL_ARGUMENT;
  char db[32], own[32], name[160];
  if (!lookup_name(h, database, db) || !lookup_name(h, owner, own) ||
      !lookup_name(h, table, name)) {
    return TQ_TABLE_NOT_REGISTERED;
  }
  return under_guard(h, SM_GUARD_SHARED, [&] {
    const SM_REGISTRATION* found = nullptr;
    for_each_set(h, [&](const SM_REGISTRATION& e) {
      if (found == nullptr && std::strcmp(e.table_name, name) == 0 &&
          std::strcmp(e.database_name, db) == 0 &&
          (own[0] == '\0' || std::strcmp(e.owner, own) == 0)) {
        found = &e;
      }
    });
    if (found == nullptr) return static_cast<int>(TQ_TABLE_NOT_REGISTERED);
    fill_record(h, *found, record);
    return 0;
  });
}

}  // extern "C"

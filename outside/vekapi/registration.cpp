// The table registry over the connection.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/vekapi/names.h"
#include "outside/vekapi/request_call.h"
#include "vekapi/tq_reginfo_api.h"
#include "vekapi/tq_registration.h"

using namespace vekapi;

namespace {

// Request codes sent ahead of the arguments; they are part of the protocol, so a changed value
// asks the server for something else.
enum : int32_t {
  kRegistrationAlter = 76,
  kRegistrationCreate = 77,
  kRegistrationDelete = 78,
  kRegistrationGetById = 79,
  kRegistrationGetByName = 80,
  kRegistrationGetList = 82,
  kRegistrationGetDependentTab = 211,
};

constexpr char kTag[4] = {'R', 'e', 'G', '\0'};
constexpr int32_t kMaxRecords = 5000;

bool live(const TQ_REGINFO* reginfo) { return tagged(reginfo, kTag); }

// Only tests the name: the split parts are thrown away. The owner may have 31 characters and the
// table 159, one less than each buffer for the terminator.
bool table_name(const char* name) {
  char owner[32], table[160];
  return split_qualified_name(name, owner, sizeof owner, table, sizeof table);
}

// Reads one registration into the object, which keeps its tag.
int read_into(TQ_CONNECTION* connection, int32_t code, const char* table, int32_t id,
              TQ_REGINFO* reginfo) {
  // The reply is read into a local record, so a failed request leaves the caller's object as it
  // was.
  TQ_REGINFO record{};
  int rc = request_call(
      connection, code,
      [&](CHANNEL* ch) {
        // A non-null table selects the request by name and the id is ignored; otherwise the id is
        // sent. The code passed in must match that choice.
        return table != nullptr ? CH_write_string(ch, table) == 0 : CH_write_long(ch, id) == 0;
      },
      [&](CHANNEL* ch) { return CH_read_registration(ch, &record) == 0; });
  if (rc != 0) return rc;
  // The assignment below replaces the whole object, tag included, so the tag has to be put on the
  // record first or the object would no longer pass live().
  std::memcpy(record.tag, kTag, 4);
  *reginfo = record;
  return 0;
}

// The id of the table's registration.
int registration_id(TQ_CONNECTION* connection, const char* table, int32_t* id) {
  TQ_REGINFO record{};
  int rc = read_into(connection, kRegistrationGetByName, table, 0, &record);
  if (rc == 0) *id = record.registration_id;
  return rc;
}

}  // namespace

extern "C" {

// The object must carry a table name, and it receives the id given by the server, so it can go
// straight on to TQ_registration_alter.
int TQ_registration_create(TQ_CONNECTION* connection, TQ_REGINFO* reginfo) {
  if (!live(reginfo)) return kRegInfoNotInitialized;
  if (reginfo->table_name[0] == '\0') return TQ_INVALID_ARGUMENT;
  int32_t id = 0;
  int rc = request_call(
      connection, kRegistrationCreate,
      [&](CHANNEL* ch) { return CH_write_registration(ch, reginfo) == 0; },
      [&](CHANNEL* ch) { return CH_read_long(ch, &id) == 0; });
  // The id is stored only after success; a failed create leaves the former one.
  if (rc == 0) reginfo->registration_id = id;
  return rc;
}

int TQ_registration_alter(TQ_CONNECTION* connection, const TQ_REGINFO* reginfo) {
  if (!live(reginfo)) return kRegInfoNotInitialized;
  // A freshly created object has id 0 and is refused here: it first needs a successful create or
  // one of the info calls.
  if (reginfo->registration_id <= 0) return TQ_INVALID_REGISTRATION_ID;
  return request_call(connection, kRegistrationAlter,
                      [&](CHANNEL* ch) { return CH_write_registration(ch, reginfo) == 0; });
}

// Takes two requests: the name is resolved to its registration id, then the delete is sent with
// that id. An error from the lookup is returned as it is and no delete is sent.
int TQ_registration_delete(TQ_CONNECTION* connection, const char* table) {
  if (table == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table)) return kNotAnIdentifier;
  int32_t id = 0;
  if (int rc = registration_id(connection, table, &id); rc != 0) return rc;
  return request_call(connection, kRegistrationDelete,
                      [&](CHANNEL* ch) { return CH_write_long(ch, id) == 0; });
}

int TQ_registration_get_info(TQ_CONNECTION* connection, const char* table, TQ_REGINFO* reginfo) {
  // The object is filled, not created, so it must come from TQ_reginfo_create. The name is checked
  // before anything is sent.
  if (!live(reginfo)) return kRegInfoNotInitialized;
  if (table == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table)) return kNotAnIdentifier;
  return read_into(connection, kRegistrationGetByName, table, 0, reginfo);
}

int TQ_registration_get_info_by_id(TQ_CONNECTION* connection, int32_t id, TQ_REGINFO* reginfo) {
  if (!live(reginfo)) return kRegInfoNotInitialized;
  if (id <= 0) return TQ_INVALID_REGISTRATION_ID;
  return read_into(connection, kRegistrationGetById, nullptr, id, reginfo);
}

int TQ_registration_get_info_list(TQ_CONNECTION* connection, TQ_REGINFO*** list, int32_t* count) {
  if (list == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  std::vector<TQ_REGINFO> records(kMaxRecords);
  int32_t n = 0;
  int rc = request_call(
      connection, kRegistrationGetList, [](CHANNEL*) { return true; },
      [&](CHANNEL* ch) {
        return CH_read_registration_list(ch, records.data(), &n) == 0 && n >= 0 && n <= kMaxRecords;
      });
  if (rc != 0) return rc;
  // The extra entry keeps the request above zero bytes when n is 0, and leaves a null pointer
  // after the last object.
  auto** out =
      static_cast<TQ_REGINFO**>(std::calloc(static_cast<std::size_t>(n) + 1, sizeof(TQ_REGINFO*)));
  if (out == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  for (int32_t k = 0; k < n; ++k) {
    if (TQ_reginfo_create(&out[k]) != 0) {
      // Only the k objects made so far are released, along with the array; the caller's list and
      // count are not yet written.
      TQ_registration_free_info_list(k, out);
      return TQ_CLIENT_OUT_OF_MEMORY;
    }
    *out[k] = records[static_cast<std::size_t>(k)];
    // The record copied in above has overwritten the tag set by TQ_reginfo_create, and without it
    // TQ_reginfo_free would skip the object.
    std::memcpy(out[k]->tag, kTag, 4);
  }
  *list = out;
  *count = n;
  return 0;
}

// Counterpart of TQ_registration_get_info_list: frees the objects and then the array, so no entry
// may be used afterwards.
void TQ_registration_free_info_list(int32_t count, TQ_REGINFO** list) {
  if (list == nullptr) return;
  for (int32_t k = 0; k < count; ++k) TQ_reginfo_free(list[k]);
  std::free(list);
}

// Resolves the table to its id first, as the delete does, since the request takes an id. The
// caller gets strings and an array of its own and returns them through
// TQ_registration_free_dependent_tables.
int TQ_registration_get_dependent_tables(TQ_CONNECTION* connection, const char* table,
                                         char*** names, int32_t* count) {
  if (table == nullptr || names == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table)) return kNotAnIdentifier;
  int32_t id = 0;
  if (int rc = registration_id(connection, table, &id); rc != 0) return rc;
  std::vector<std::string> found;
  int rc = request_call(
      connection, kRegistrationGetDependentTab,
      [&](CHANNEL* ch) { return CH_write_long(ch, id) == 0; },
      [&](CHANNEL* ch) { return read_name_list(ch, &found); });
  if (rc != 0) return rc;
  // One entry more than there are names, so an empty result is still an allocated array and the
  // list ends in null.
  auto** out = static_cast<char**>(std::calloc(found.size() + 1, sizeof(char*)));
  if (out == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  for (std::size_t k = 0; k < found.size(); ++k) {
    out[k] = strdup(found[k].c_str());
    if (out[k] == nullptr) {
      // Entry k is the one that failed, so exactly k strings exist; this count makes the free call
      // release those and the array.
      int32_t made = static_cast<int32_t>(k);
      TQ_registration_free_dependent_tables(out, &made);
      return TQ_CLIENT_OUT_OF_MEMORY;
    }
  }
  *names = out;
  *count = static_cast<int32_t>(found.size());
  return 0;
}

// The count is read for the number of strings and then set to 0, so the caller is not left with a
// count for a list that is gone.
void TQ_registration_free_dependent_tables(char** names, int32_t* count) {
  if (names == nullptr) return;
  const int32_t n = count != nullptr ? *count : 0;
  for (int32_t k = 0; k < n; ++k) std::free(names[k]);
  std::free(names);
  if (count != nullptr) *count = 0;
}

}  // extern "C"

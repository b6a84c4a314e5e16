// Lineage and state-list texts: the sets of states a versioned query filters by, as the host's
// literal lists up to the "VEKTHRESHOLD" size, else as sub-selects on the lineages or on a
// temporary log file of the session.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/core/sql_string.h"
#include "dblayer/oci8/version/version_lineage.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_log.h"
#include "vek/db_version.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace vek::db {

// Turns the states of a version query into SQL text, choosing between a caller's builder and a
// sub-select by the number of states. The extern "C" functions check their arguments, clear the
// output and run the matching S_ routine inside api_entry. The routines for parts of a lineage
// decode the packed ids first to count them and find where the part begins. A long state list is
// stored in a log file remembered in the session, which lasts until the next long list or
// DB_state_list_string_free. The limit comes from an environment value: null, negative or
// non-numeric text gives 0, and 5000 is cut to 999.
int32_t parse_threshold(const char* value) {
  if (value == nullptr) return 0;
  while (*value == ' ' || *value == '\t') ++value;
  const char* digits = value;
  // Checks that a digit follows the optional sign, since strtol alone would report 0 for text
  // without a number. Characters after the digits are ignored, so "12x" gives 12.
  if (*digits == '+' || *digits == '-') ++digits;
  if (*digits < '0' || *digits > '9') return 0;
  char* end = nullptr;
  const long parsed = std::strtol(value, &end, 10);  // NOLINT(google-runtime-int)
  if (parsed < 0) return 0;
  return parsed > 999 ? 999 : static_cast<int32_t>(parsed);
}

// The packed form is a byte count followed by the ids, all variable-length numbers; lineage_length
// is the number of ids, not of bytes. An empty lineage succeeds with no ids, even when its pointer
// is null. After an error ids may hold the part decoded so far.
int decode_lineage(const TQ_STATEINFO& state, std::vector<int32_t>* ids) {
  ids->clear();
  if (state.lineage_length <= 0) return TQ_SUCCESS;
  if (state.lineage == nullptr) return TQ_NULL_ARGUMENT;
  const auto* pos = static_cast<const unsigned char*>(state.lineage);
  int32_t bytes = 0;
  pos = TQS_decode_varLONG(pos, &bytes);
  if (pos == nullptr) return TQ_INVALID_ARGUMENT;
  const unsigned char* end = pos + bytes;
  for (int32_t i = 0; i < state.lineage_length; ++i) {
    // The byte count bounds the ids: a value may not start past it.
    if (pos >= end) return TQ_INVALID_ARGUMENT;
    int32_t id = 0;
    pos = TQS_decode_varLONG(pos, &id);
    // A value that starts inside the counted bytes but ends beyond them is refused as well.
    if (pos == nullptr || pos > end) return TQ_INVALID_ARGUMENT;
    ids->push_back(id);
  }
  return TQ_SUCCESS;
}

namespace {

// Each routine keeps its own copy, read on its first call.
int32_t S_threshold_now() { return parse_threshold(std::getenv("VEKTHRESHOLD")); }

// Joins the rows in order. On success the text passes to the caller through out; on failure it is
// freed here and out is left untouched.
int S_rows(std::initializer_list<std::string> rows, char** out) {
  SQL_STRING s;
  sql_string_init(&s);
  for (const std::string& row : rows) {
    if (int rc = sql_string_append_list(&s, row.c_str(), nullptr); rc != 0) {
      sql_string_free(&s);
      return rc;
    }
  }
  *out = s.text;
  return TQ_SUCCESS;
}

constexpr const char* kLineageHead = "SELECT  /*+ USE_HASH (l) */ l.lineage_id ";
constexpr const char* kLineageFrom = "FROM VEK.state_lineages l ";

// The bound form has the same text for every state, and the caller must supply :state_id1 when
// executing it. The bind argument has no effect when the builder makes the text.
int S_lineage(DB_SESSION* /*session*/, const TQ_STATEINFO* state, DB_LINEAGE_BUILDER builder,
              char** out, int32_t bind) {
  static const int32_t threshold = S_threshold_now();
  // Uses the stored length, so nothing is decoded here. With the threshold at 0, only an empty
  // lineage goes to the builder.
  if (builder != nullptr && state->lineage_length <= threshold)
    return builder(state, 0, 1, out);
  const std::string where = bind != 0 ? std::string("WHERE l.state_id = :state_id1")
                                      : "WHERE l.state_id = " + std::to_string(state->state_id);
  return S_rows({kLineageHead, kLineageFrom, where}, out);
}

// Selects the part of the first state's lineage that lies below its last common state with the
// second. For first 9 with lineage 0,3,5 and second 7 with lineage 0,3, the common state is 3 and
// the count is 2: state 5 and state 9 itself.
int S_sublineage(const TQ_STATEINFO* first, const TQ_STATEINFO* second,
                 DB_SUBLINEAGE_BUILDER builder, char** out) {
  static const int32_t threshold = S_threshold_now();
  std::vector<int32_t> a;
  std::vector<int32_t> b;
  if (int rc = decode_lineage(*first, &a); rc != 0) return rc;
  if (int rc = decode_lineage(*second, &b); rc != 0) return rc;
  // Extends the second lineage with its own state id, so a first state that descends from the
  // second matches there too. Positions beyond that give -1.
  const auto entry = [&](std::size_t i) -> int32_t {
    if (i < b.size()) return b[i];
    return i == b.size() ? second->state_id : -1;
  };
  int32_t common = 0;
  int32_t count = 0;
  bool differ = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Once the two lineages part, later ids are counted without comparing, as a branch does not
    // rejoin.
    if (!differ && a[i] == entry(i)) {
      common = a[i];
    } else {
      differ = true;
      ++count;
    }
  }
  // The first state is the second or one of its ancestors, so nothing remains to select: the
  // result is success with a null text, which callers must expect.
  if (!differ && first->state_id == entry(a.size())) return TQ_SUCCESS;  // one line of descent
  ++count;
  if (builder != nullptr && count <= threshold) return builder(first, second, out);
  // A single comparison picks out the tail because ids are taken to grow along a lineage.
  return S_rows({kLineageHead, kLineageFrom,
                 "WHERE l.state_id = " + std::to_string(first->state_id) + " AND ",
                 "l.lineage_id > " + std::to_string(common)},
                out);
}

// Covers the lineage from ancestor_id, included, to its end. For ids 0,3,5,9 and ancestor 5 the
// position is 2 and the count 2. An ancestor missing from the decoded ids gives
// TQ_STATE_NOT_IN_LINEAGE.
int S_partial(const TQ_STATEINFO* state, int32_t ancestor_id, DB_LINEAGE_BUILDER builder,
              char** out) {
  static const int32_t threshold = S_threshold_now();
  std::vector<int32_t> ids;
  if (int rc = decode_lineage(*state, &ids); rc != 0) return rc;
  std::size_t at = 0;
  while (at < ids.size() && ids[at] != ancestor_id) ++at;
  if (at == ids.size()) return TQ_STATE_NOT_IN_LINEAGE;
  const auto count = static_cast<int32_t>(ids.size() - at);
  if (builder != nullptr && count <= threshold) return builder(state, ancestor_id, 1, out);
  return S_rows({"SELECT /*+ USE_HASH (l) */ l.lineage_id ", kLineageFrom,
                 "WHERE l.state_id = " + std::to_string(state->state_id) + " AND ",
                 "l.lineage_id >= " + std::to_string(ancestor_id)},
                out);
}

// The flag is cleared only after the delete succeeds, so a failed drop is tried again on the next
// call.
int S_drop_list_log(DB_SESSION* session) {
  if (session->state_list_log_exists == 0) return TQ_SUCCESS;
  if (int rc = DB_log_delete(session, session->state_list_log.name); rc != 0) return rc;
  session->state_list_log_exists = 0;
  return TQ_SUCCESS;
}

int S_list(DB_SESSION* session, const int32_t* ids, int32_t count, DB_STATE_LIST_BUILDER builder,
           char** out) {
  static const int32_t threshold = S_threshold_now();
  // Lists under 150 ids go to the builder whatever the threshold. With a threshold of 500, 499 ids
  // still do and 500 go to the log file. A null builder sends any count there.
  if (builder != nullptr && (count < threshold || count < 150)) return builder(ids, count, out);
  // The session keeps a single list log, so an earlier long list's text must no longer be in use
  // when another is made.
  if (int rc = S_drop_list_log(session); rc != 0) return rc;
  TQ_LOGINFO& log = session->state_list_log;
  log = TQ_LOGINFO{};
  std::memcpy(log.tag, TQ_LOGINFO_TAG, sizeof log.tag);
  if (int rc = DB_log_make_name(session, log.name); rc != 0) return rc;
  log.flags = TQ_LOG_TABLE_ROWIDS;
  log.registration_id = -1;
  log.registration.registration_id = -1;
  std::memcpy(log.registration.rowid_column, "VEK_STATE_ID", sizeof "VEK_STATE_ID");
  int32_t descriptor = 0;
  if (int rc = DB_log_open(session, &log, 1, &descriptor); rc != 0) return rc;
  // The log is closed even when adding the ids failed, and the first error is the one kept.
  int rc = DB_log_add_id_list(session, descriptor, ids, count);
  const int closed = DB_log_close(session, descriptor);
  if (rc == 0) rc = closed;
  if (rc != 0) {
    // The result of this delete is dropped so that the caller gets the original error. The flag is
    // still 0, so the session does not count the log as existing.
    DB_log_delete(session, log.name);
    return rc;
  }
  // Set before the text is built, so the log can still be dropped later if S_rows fails.
  session->state_list_log_exists = 1;
  const std::string user = session->user_name;
  // A log file keeps only ids above 0, so the base state 0 of a list joins the sub-select
  // on its own; without it a lineage query would miss the rows of the base table.
  const bool base = std::find(ids, ids + count, 0) != ids + count;
  return S_rows({"SELECT /*+ USE_HASH (VEK_LOGFILE_DATA) */ DISTINCT vek_row_id ",
                 "FROM " + user + ".VEK_LOGFILE_DATA ",
                 "WHERE " + user +
                     ".VEK_LOGFILE_DATA.logfile_data_id = " + std::to_string(log.logfile_data_id),
                 base ? " UNION SELECT 0 FROM DUAL" : ""},
                out);
}

}  // namespace
}  // namespace vek::db

extern "C" {

// The output is cleared before any work, so it is null unless a text was made. The work uses
// strings and vectors that can throw, hence the call through api_entry with codes for out of
// memory and for other failures.
int DB_state_lineage_string(DB_SESSION* session, const TQ_STATEINFO* state,
                            DB_LINEAGE_BUILDER builder, void* /*reserved*/, char** out,
                            int32_t bind, void* /*reserved2*/) {
  if (session == nullptr || state == nullptr || out == nullptr) return TQ_NULL_ARGUMENT;
  *out = nullptr;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::S_lineage(session, state, builder, out, bind);
  });
}

int DB_state_sublineage_string(DB_SESSION* session, const TQ_STATEINFO* first,
                               const TQ_STATEINFO* second, DB_SUBLINEAGE_BUILDER builder,
                               void* /*reserved*/, void* /*reserved2*/, char** out) {
  if (session == nullptr || first == nullptr || second == nullptr || out == nullptr)
    return TQ_NULL_ARGUMENT;
  *out = nullptr;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_sublineage(first, second, builder, out); });
}

int DB_state_partial_lineage_string(DB_SESSION* session, const TQ_STATEINFO* state,
                                    int32_t ancestor_id, DB_LINEAGE_BUILDER builder,
                                    char** out) {
  if (session == nullptr || state == nullptr || out == nullptr) return TQ_NULL_ARGUMENT;
  *out = nullptr;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_partial(state, ancestor_id, builder, out); });
}

int DB_state_list_string(DB_SESSION* session, const int32_t* state_ids, int32_t count,
                         DB_STATE_LIST_BUILDER builder, char** out) {
  if (session == nullptr || out == nullptr || (state_ids == nullptr && count > 0))
    return TQ_NULL_ARGUMENT;
  *out = nullptr;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::S_list(session, state_ids, count, builder, out);
  });
}

// Call it only when the query is finished, since the log that a long list's text reads is dropped
// along with the text. The text is freed even without a session. The log goes whichever text is
// passed, and the result is that of dropping it.
int DB_state_list_string_free(DB_SESSION* session, char* out) {
  std::free(out);
  if (session == nullptr) return TQ_SUCCESS;
  return vek::db::S_drop_list_log(session);
}

}  // extern "C"

// Stands outside the extern "C" block because two overloads of one name cannot both have C
// linkage.
int DB_state_lineage_string(DB_SESSION* session, int32_t state_id, int32_t bind, char** out) {
  if (session == nullptr || out == nullptr) return TQ_NULL_ARGUMENT;
  // Without a builder the sub-select names or binds the state, whatever the threshold: the
  // id is all it needs.
  TQ_STATEINFO state{};
  state.state_id = state_id;
  return DB_state_lineage_string(session, &state, nullptr, nullptr, out, bind, nullptr);
}

// Set operations over whole log files, evaluated in the database by INSERT ... SELECT and
// UPDATE statements over the owners' VEK_LOGFILE_DATA tables: combining two log files into a
// third, copying one without duplicates, and removing duplicate ids in place.
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/registry/registry_log.h"
#include "vek/vek_codes.h"

namespace {

using vek::db::format;
namespace lg = vek::db::log;

// The record a result is created from: the source's, with the new name, no ids and no tag.
TQ_LOGINFO S_result_record(const TQ_LOGINFO& source, const lg::Name& name) {
  // The result starts as a copy of the source record, so its flags, layer and registration follow
  // the source; the lines below replace just what must differ.
  TQ_LOGINFO result = source;
  std::memcpy(result.tag, TQ_LOGINFO_TAG, sizeof result.tag);
  // The result belongs to the owner its name gives: row and ids go to that owner's tables.
  vek::db::store(result.name, sizeof result.name,
                 format("%s.%s", name.owner.c_str(), name.name.c_str()).c_str());
  // Cleared so that no id of the source carries over into the new record. Both callers read
  // logfile_data_id only after lg::create has completed the record, because until then it is 0.
  result.logfile_id = 0;
  result.logfile_data_id = 0;
  result.session_tag = 0;
  return result;
}

// Copies the distinct ids of source into target's data id; no rows counts as success.
int S_copy_ids(DB_SESSION* session, const lg::Name& target, int32_t target_data,
               const lg::Name& source, int32_t source_data) {
  // The target's data id is selected as a constant beside each distinct row id: a source holding
  // 5, 5, 9 gives the target the two rows 5 and 9.
  const int rc = lg::exec(
      session,
      format("INSERT INTO %s.vek_logfile_data (logfile_data_id, vek_row_id) SELECT DISTINCT %d, "
             "vek_row_id  FROM %s.vek_logfile_data  WHERE logfile_data_id = %d ",
             target.owner.c_str(), target_data, source.owner.c_str(), source_data),
      DB_EXEC_DEFAULT);
  // lg::exec maps Oracle's 1403 to the "no such log file" code, which here means the SELECT found
  // nothing, so an empty source makes a good, empty copy.
  return rc == TQ_LOG_NOEXIST ? TQ_SUCCESS : rc;
}

// Builds the one statement that fills data id rd. With a = {1,2,3} and b = {2,3,4}, operation 1
// gives {2,3}, 2 gives {1,2,3,4}, 3 gives {1} and 4 gives {1,4}. The default branch serves 4,
// because S_combine refuses numbers outside 1 to 4 first. Each form yields distinct ids, even from
// inputs that hold duplicates.
std::string S_operation_sql(int32_t operation, const lg::Name& r, int32_t rd, const lg::Name& a,
                            int32_t ad, const lg::Name& b, int32_t bd) {
  const char* ro = r.owner.c_str();
  const char* ao = a.owner.c_str();
  const char* bo = b.owner.c_str();
  switch (operation) {
    case 1:
      // UNIQUE is needed because the join multiplies duplicates: an id stored twice in a and three
      // times in b would otherwise be inserted six times.
      return format(
          "INSERT INTO %s.vek_logfile_data (logfile_data_id,vek_row_id)   SELECT UNIQUE %d, "
          "a.vek_row_id     FROM %s.vek_logfile_data a,          %s.vek_logfile_data b     "
          "WHERE a.logfile_data_id = %d AND           b.logfile_data_id = %d AND          "
          "a.vek_row_id = b.vek_row_id",
          ro, rd, ao, bo, ad, bd);
    case 2:
    case 3:
      // Both halves select the same constant rd, so UNION and MINUS compare rows by vek_row_id
      // alone. Selecting each side's own data id would make every pair of rows differ.
      return format(
          "INSERT INTO %s.vek_logfile_data (logfile_data_id,vek_row_id)   SELECT %d, vek_row_id "
          "    FROM %s.vek_logfile_data    WHERE logfile_data_id = %d  %s   SELECT %d, "
          "vek_row_id    FROM %s.vek_logfile_data    WHERE logfile_data_id = %d",
          ro, rd, ao, ad, operation == 2 ? "UNION" : "MINUS", rd, bo, bd);
    default:
      // The parentheses matter, since Oracle gives UNION and MINUS equal rank and works from left
      // to right. Without them {1,2,3} and {2,3,4} would first give {1}, then {1,2,3,4}, then {4},
      // instead of {1,4}.
      return format(
          "INSERT INTO %s.vek_logfile_data (logfile_data_id,vek_row_id) ( SELECT %d, vek_row_id "
          "    FROM %s.vek_logfile_data    WHERE logfile_data_id = %d  MINUS   SELECT %d, "
          "vek_row_id    FROM %s.vek_logfile_data    WHERE logfile_data_id = %d) UNION (  SELECT "
          "%d, vek_row_id     FROM %s.vek_logfile_data    WHERE logfile_data_id = %d  MINUS   "
          "SELECT %d, vek_row_id    FROM %s.vek_logfile_data    WHERE logfile_data_id = %d)",
          ro, rd, ao, ad, rd, bo, bd, rd, bo, bd, rd, ao, ad);
  }
}

// Builds the result in a newly created log file: the named one, or a temporary one when the result
// is also an input. The checks come before the create, so a refused call leaves no new row behind.
// The count stays 0 unless the whole operation succeeds.
int S_combine(DB_SESSION* session, const char* first, const char* second, const char* result,
              int32_t operation, int32_t* count) {
  *count = 0;
  lg::Name out;
  lg::Name a;
  lg::Name b;
  if (lg::parse_name(session, result, out) != 0) return TQ_INVALID_ARGUMENT;
  if (!lg::owner_or_admin(session, out)) return TQ_LOG_NOT_ALLOWED;
  if (lg::parse_name(session, first, a) != 0 || lg::parse_name(session, second, b) != 0)
    return TQ_INVALID_ARGUMENT;
  // The parsed names are compared, not the texts, so a result given without an owner still matches
  // an input that spells out the session user.
  const bool into_input = out == a || out == b;
  lg::Name target = out;  // where the result is built
  if (into_input) {
    char temporary[TQ_LOG_NAME_SIZE];
    if (int rc = DB_log_make_name(session, temporary); rc != 0) return rc;
    if (lg::parse_name(session, temporary, target) != 0) return TQ_INVALID_ARGUMENT;
  }
  // An open writer may hold buffered ids that are not in the table yet, and the SELECT would miss
  // them.
  if (lg::is_open(session, a) || lg::is_open(session, b)) return TQ_LOG_IS_OPEN;
  TQ_LOGINFO la{};
  TQ_LOGINFO lb{};
  if (int rc = lg::get_by_name(session, a, la); rc != 0) return rc;
  if (int rc = lg::get_by_name(session, b, lb); rc != 0) return rc;
  // A new result must not exist yet, so "not found" is the answer that lets the work go on, and
  // other failures of the lookup are returned as they are.
  if (!into_input) {
    TQ_LOGINFO existing{};
    const int rc = lg::get_by_name(session, out, existing);
    if (rc == 0) return TQ_LOG_EXISTS;
    if (rc != TQ_LOG_NOEXIST) return rc;
  }
  // Row ids can be compared only within the same table or layer, so kind, layer and registration
  // must agree. Other flag bits may differ; the result takes them from the first input.
  const uint32_t kinds = TQ_LOG_TABLE_ROWIDS | TQ_LOG_LAYER_FIDS;
  if ((la.flags & kinds) != (lb.flags & kinds) || la.layer_id != lb.layer_id ||
      la.registration_id != lb.registration_id || operation < 1 || operation > 4)
    return TQ_INVALID_ARGUMENT;
  TQ_LOGINFO made = S_result_record(la, target);
  if (int rc = lg::create(session, made); rc != 0) return rc;

  // Once the target exists, a failure deletes it again and returns the code that caused it,
  // whatever the delete itself answers.
  const auto fail = [&](int rc) {
    lg::remove(session, target);
    return rc;
  };
  int rc = lg::exec(session,
                    S_operation_sql(operation, target, made.logfile_data_id, a,
                                    la.logfile_data_id, b, lb.logfile_data_id),
                    DB_EXEC_DEFAULT);
  // No rows selected is a valid outcome, such as the intersection of {1} and {2}.
  if (rc == TQ_LOG_NOEXIST) rc = 0;
  if (rc != 0) return fail(rc);
  int32_t ids = 0;
  if ((rc = lg::count(session, target, made, &ids)) != 0) return fail(rc);
  if (into_input) {
    // When both inputs are the result, la is taken; it describes the same log file as lb.
    TQ_LOGINFO& input = out == a ? la : lb;
    // The ids must already be in the temporary log file here, because emptying gives the input a
    // new data id and turns its old rows into garbage. The call updates the record, so the copy
    // below writes to the new data id.
    if ((rc = lg::empty(session, out, input)) != 0) return fail(rc);
    if ((rc = S_copy_ids(session, out, input.logfile_data_id, target, made.logfile_data_id)) != 0)
      return fail(rc);
    // Returned without fail, which would only repeat the delete that has just failed.
    if ((rc = lg::remove(session, target)) != 0) return rc;
  }
  *count = ids;
  return TQ_SUCCESS;
}

// Unlike S_combine, a copy replaces an existing target. The source is looked up and checked before
// the target is deleted, so a bad source name costs the target nothing.
int S_copy(DB_SESSION* session, const char* source, const char* target) {
  lg::Name to;
  lg::Name from;
  if (lg::parse_name(session, target, to) != 0) return TQ_INVALID_ARGUMENT;
  if (!lg::owner_or_admin(session, to)) return TQ_LOG_NOT_ALLOWED;
  if (lg::parse_name(session, source, from) != 0) return TQ_INVALID_ARGUMENT;
  TQ_LOGINFO src{};
  if (int rc = lg::get_by_name(session, from, src); rc != 0) return rc;
  if (lg::is_open(session, from)) return TQ_LOG_IS_OPEN;
  // A copy onto itself would delete the source first.
  if (to == from) return TQ_INVALID_ARGUMENT;
  TQ_LOGINFO existing{};
  const int found = lg::get_by_name(session, to, existing);
  // Both "found" and "not found" are usable answers; any other code is a failed read and stops the
  // copy before anything is deleted.
  if (found != 0 && found != TQ_LOG_NOEXIST) return found;
  if (found == 0)
    if (int rc = lg::remove(session, to); rc != 0) return rc;
  TQ_LOGINFO made = S_result_record(src, to);
  if (int rc = lg::create(session, made); rc != 0) return rc;
  if (int rc = S_copy_ids(session, to, made.logfile_data_id, from, src.logfile_data_id);
      rc != 0) {
    lg::remove(session, to);
    return rc;
  }
  return TQ_SUCCESS;
}

// Removes duplicates in place: for each row id the row with the smallest rowid stays, and the
// others move to data id -1. With 7, 7, 9 stored in that order of rowid, the second 7 moves and
// the count is 2.
int S_sort(DB_SESSION* session, const char* name, int32_t* count) {
  *count = 0;
  lg::Name parsed;
  if (lg::parse_name(session, name, parsed) != 0) return TQ_INVALID_ARGUMENT;
  if (!lg::owner_or_admin(session, parsed)) return TQ_LOG_NOT_ALLOWED;
  TQ_LOGINFO log{};
  if (int rc = lg::get_by_name(session, parsed, log); rc != 0) return rc;
  if (lg::is_open(session, parsed)) return TQ_LOG_IS_OPEN;
  const char* owner = parsed.owner.c_str();
  int rc = lg::exec(
      session,
      format("UPDATE %s.vek_logfile_data LF1_ SET LF1_.logfile_data_id = %d WHERE "
             "LF1_.logfile_data_id = %d AND LF1_.rowid > ( SELECT MIN(LF2_.rowid) FROM "
             "%s.vek_logfile_data LF2_ WHERE LF2_.logfile_data_id = %d AND LF2_.vek_row_id = "
             "LF1_.vek_row_id )",
             owner, -1, log.logfile_data_id, owner, log.logfile_data_id),
      DB_EXEC_DEFAULT);
  // A log file without duplicates leaves nothing to update, which is not an error.
  if (rc == TQ_LOG_NOEXIST) rc = 0;
  if (rc != 0) return rc;
  return lg::count(session, parsed, log, count);
}

template <typename Body>
int S_entry(DB_SESSION* session, Body&& body) {
  // The session is tested first because the next two steps read or write it. The old error record
  // is cleared before the log check, so a refused call does not show an earlier call's error.
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  if (session->log_initialized == 0) return TQ_LOG_NOT_ALLOWED;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, std::forward<Body>(body));
}

}  // namespace

extern "C" {

int DB_log_combine(DB_SESSION* session, const char* first, const char* second,
                   const char* result, int32_t operation, int32_t* count) {
  return S_entry(session, [&] {
    // Tested before S_combine, which writes *count at once. The cast gives both returns of the
    // lambda the type int, as its deduced return type requires.
    if (count == nullptr || first == nullptr || second == nullptr || result == nullptr)
      return static_cast<int>(TQ_INVALID_ARGUMENT);
    return S_combine(session, first, second, result, operation, count);
  });
}

int DB_log_copy(DB_SESSION* session, const char* source, const char* target) {
  return S_entry(session, [&] {
    if (source == nullptr || target == nullptr) return static_cast<int>(TQ_INVALID_ARGUMENT);
    return S_copy(session, source, target);
  });
}

int DB_log_sort(DB_SESSION* session, const char* name, int32_t* count) {
  return S_entry(session, [&] {
    // A missing argument answers TQ_NULL_ARGUMENT here, where combine and copy answer
    // TQ_INVALID_ARGUMENT.
    if (name == nullptr || count == nullptr) return static_cast<int>(TQ_NULL_ARGUMENT);
    return S_sort(session, name, count);
  });
}

}  // extern "C"

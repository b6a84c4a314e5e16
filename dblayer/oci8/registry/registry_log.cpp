// Log files: named sets of ids in the owner's VEK_LOGFILES and VEK_LOGFILE_DATA tables and
// the sequence VEK_LOGFILE_LID_GEN. The session tag and the purge of ended sessions' log
// files, the list reader, creation, opening, the 100-id buffer with its array statements,
// reading, counting, grants and the per-user system objects. The set operations are in
// registry_log_sets.cpp.
#include "dblayer/oci8/registry/registry_log.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/db_layer.h"
#include "vek/db_names.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace vek::db::log {

// Translates an Oracle error number to the layer's own code. Only the numbers listed keep a
// meaning of their own; a unique-constraint violation (1), for example, falls into the default and
// comes out as TQ_DBMS_ERROR.
int map_ora(int ora) {
  switch (ora) {
    case 0: return TQ_SUCCESS;
    case 942: return TQ_TABLE_NOEXIST;
    case 955: return TQ_NAME_IN_USE;
    case 1031: return TQ_LOG_NOT_ALLOWED;
    case 1403: return TQ_LOG_NOEXIST;
    case 1418: return TQ_INDEX_NOEXIST;
    default: return TQ_DBMS_ERROR;
  }
}

// Copies the user name out of a fixed buffer into a string, so callers can compare and format it
// without caring about the buffer's lifetime.
std::string session_user(const DB_SESSION* session) {
  char user[32];
  DB_instance_get_current_user(session, user);
  return user;
}

// Splits a log file name into owner and name, and leaves out unchanged on failure. One separator
// is turned into a dot first: the last backslash, else the last '|', else the last of ",:;! ". So
// "scott|roads" is parsed as "scott.roads", and in "a|b:c" the '|' is replaced while the colon
// stays part of the name.
int parse_name(const DB_SESSION* session, const char* text, Name& out) {
  if (text == nullptr || text[0] == '\0') return TQ_INVALID_ARGUMENT;
  std::string copy(text);
  std::size_t at = copy.rfind('\\');
  if (at == std::string::npos) at = copy.rfind('|');
  if (at == std::string::npos) at = copy.find_last_of(",:;! ");
  if (at != std::string::npos) copy[at] = '.';
  char owner[DB_OWNER_SIZE];
  char name[DB_TABLE_SIZE];
  const std::string user = session_user(session);
  db_parse_table_name(session, copy.c_str(), user.c_str(), nullptr, owner, name);
  // The text behind the last dot is kept to compare with the parser's result. If the lengths
  // differ, the parser cut or changed the name, and the name is refused instead of addressing
  // another log file.
  const std::size_t dot = copy.rfind('.');
  const std::string name_part = dot == std::string::npos ? copy : copy.substr(dot + 1);
  // The owner goes into statements as an identifier; the name part inside quotes, whole.
  if (name[0] == '\0' || db_is_sql_identifier(owner) == 0 ||
      name_part.size() >= TQ_LOG_NAME_SIZE || std::strlen(name) != name_part.size())
    return TQ_INVALID_ARGUMENT;
  out.owner = owner;
  out.name = name;
  return TQ_SUCCESS;
}

// An exact, case-sensitive comparison, so the owner must already have the form that parse_name
// gives it. The system owner passes for any log file.
bool owner_or_admin(const DB_SESSION* session, const Name& name) {
  const std::string user = session_user(session);
  return user == name.owner || user == DB_SYSTEM_OWNER;
}

// Runs one statement without binds. A negative result is reported as TQ_DBMS_ERROR, and the
// session's error code is filled in when it is still 0; zero or a positive result is taken as an
// Oracle number and goes through map_ora.
int exec(DB_SESSION* session, const std::string& sql, int32_t mode) {
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, mode);
  if (ora < 0) {
    if (session->xerr.error_code == 0) session->xerr.error_code = TQ_DBMS_ERROR;
    return TQ_DBMS_ERROR;
  }
  return map_ora(ora);
}

}  // namespace vek::db::log

namespace {

using vek::db::format;
using vek::db::quote_literal_text;
namespace lg = vek::db::log;

// Rows per fetch in S_read_list. It sizes that function's column arrays and is also the count
// passed to execute and fetch, so the two cannot drift apart.
constexpr int kBatch = 100;

// Walks the session's list of open log files. Zero and negative descriptors are refused before the
// walk, which keeps 0, the value S_open writes before it succeeds, usable as "not open".
DB_OPEN_LOGFILE* S_find(DB_SESSION* session, int32_t descriptor) {
  if (descriptor <= 0) return nullptr;
  for (DB_OPEN_LOGFILE* node = session->open_logs; node != nullptr; node = node->next)
    if (node->descriptor == descriptor) return node;
  return nullptr;
}

// The node keeps its name as "owner.name" text. Parsing it again gives a Name that can be compared
// with the caller's parsed name and whose owner can go into a statement.
lg::Name S_node_name(const DB_SESSION* session, const DB_OPEN_LOGFILE& node) {
  lg::Name name;
  lg::parse_name(session, node.log.name, name);
  return name;
}

// Frees both statements and the node, but neither writes buffered ids nor unlinks the node.
// Callers flush and unlink first where that matters. Both statements must have been initialised,
// which S_open does right after allocating the node.
void S_release_node(DB_OPEN_LOGFILE* node) {
  db_sda_free(&node->write_sda);
  db_sda_free(&node->remove_sda);
  delete node;
}

// Writes the buffered ids with the statement of their kind. 0, or -51 (the statement is
// released and the status kept).
int S_flush(DB_OPEN_LOGFILE& node) {
  // Readers (mode 0) use the same id array as their fetch buffer, so there is nothing to write for
  // them.
  if (node.mode == 0 || node.buffered == 0) return TQ_SUCCESS;
  const bool removals = node.buffer_holds_removals != 0;
  // One id array serves two statements, both bound to it. The flag buffer_holds_removals decides
  // which of them gets the ids, so a buffer must hold ids of one kind.
  DB_SDA& sda = removals ? node.remove_sda : node.write_sda;
  int32_t& prepared = removals ? node.remove_prepared : node.write_prepared;
  // The statement was released by an earlier failure, so these ids have nowhere to go.
  if (prepared == 0) return TQ_LOG_INVALID_DESCRIPTOR;
  // An array execute: the count is the number of ids, so up to a full buffer is written in one
  // call.
  const int rc = db_sda_execute(&sda, static_cast<uint32_t>(node.buffered));
  // Reset before the result is looked at: a batch that failed is dropped and not sent again with
  // the next ids.
  node.buffered = 0;
  if (rc == 0) {
    node.last_status = 0;
    return TQ_SUCCESS;
  }
  // The error is copied into the session before the statement is freed, because it is read from
  // the statement.
  if (rc > 0) db_set_dbms_error(sda.session, db_sda_get_error(&sda));
  node.last_status = TQ_DBMS_ERROR;
  db_sda_free(&sda);
  // Clearing the flag through the reference marks the right statement. After a failed insert
  // S_writer refuses further calls on this descriptor; after a failed removal S_delete_ids
  // prepares its statement again.
  prepared = 0;
  return TQ_DBMS_ERROR;
}

// The next value of the owner's sequence: 0 (none gives 0) or the failure.
int S_next_id(DB_SESSION* session, const std::string& owner, int32_t* id) {
  *id = 0;
  // Log file ids and data ids are both drawn from this one sequence, so a new data id does not
  // collide with one given out before. The owner is put in unquoted and must be a checked
  // identifier.
  return vek::db::select_int(
      session, format("SELECT %s.vek_logfile_lid_gen.NEXTVAL FROM DUAL", owner.c_str()).c_str(),
      id);
}

// The layer of a table (owner.table): its id and spatial column.
int S_layer_of(DB_SESSION* session, const TQ_REGINFO& reg, TQ_LOGINFO& log) {
  // Fills log only after the lookup succeeded and returned a layer, so on failure the caller's
  // record is unchanged.
  TQ_LAYERINFO* layer = nullptr;
  char table[DB_NAME_SIZE];
  DB_table_make_name(session, reg.owner, reg.table_name, table);
  if (int rc = DB_layer_get_info_by_table_name(session, nullptr, table, nullptr, reg.owner,
                                               &layer);
      rc != 0)
    return rc;
  if (layer == nullptr) return TQ_LAYER_NOEXIST;
  log.layer_id = layer->layer_id;
  vek::db::store(log.target_column, sizeof log.target_column, layer->spatial_column);
  return TQ_SUCCESS;
}

// Reads the owner's log files that match condition (or all) into list.
int S_read_list(DB_SESSION* session, const std::string& owner, const std::string& condition,
                std::vector<TQ_LOGINFO>& list) {
  // The owner and the condition go into the text as they are. Callers pass an owner checked as an
  // identifier or the session user, and quote any literal inside the condition themselves.
  std::string sql = format(
      "SELECT   logfile_name,  logfile_id,  logfile_data_id,  registration_id,  flags,  "
      "session_tag FROM %s.vek_logfiles",
      owner.c_str());
  if (!condition.empty()) sql += " WHERE " + condition;
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  // One define slot for each of the six selected columns, set before the statement is prepared.
  sda.define_slots = 6;
  if (int rc = db_sda_prepare_stmt(&sda, sql.c_str()); rc != 0) {
    // An owner without log file tables shows up here as Oracle error 942 and is returned as
    // TQ_TABLE_NOEXIST. If the statement holds no Oracle code, the mapping gives 0 and the
    // prepare's own code is returned instead.
    const int mapped = lg::map_ora(db_sda_get_error(&sda).ora_code);
    return mapped != 0 ? mapped : rc;
  }
  // 257 bytes a name: the column is VARCHAR2(256) and SQLT_STR adds a terminating zero. With 100
  // rows that is 25,700 bytes, held on the heap and not on the stack.
  std::vector<char> name_buffer(static_cast<std::size_t>(kBatch) * 257);
  auto* names = reinterpret_cast<char(*)[257]>(name_buffer.data());
  int32_t ids[kBatch];
  int32_t data_ids[kBatch];
  int32_t registrations[kBatch];
  int32_t flags[kBatch];
  int32_t tags[kBatch];
  int rc = db_sda_define_array(&sda, 1, names, 257, SQLT_STR, nullptr, nullptr, 257, nullptr);
  // The order must follow the select list, since entry c is defined as column c + 2; column 1 is
  // the name.
  int32_t* numbers[] = {ids, data_ids, registrations, flags, tags};
  for (int32_t c = 0; rc == 0 && c < 5; ++c)
    rc = db_sda_define_array(&sda, c + 2, numbers[c], 4, SQLT_INT, nullptr, nullptr, 4, nullptr);
  if (rc != 0) {
    if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&sda));
    return TQ_DBMS_ERROR;
  }
  const DB_HOST_CONFIG& host = session->host_config;
  int32_t seen = 0;
  // The execute brings in the first batch itself, and later rounds fetch the following ones.
  for (bool first = true;; first = false) {
    rc = first ? db_sda_execute(&sda, kBatch) : db_sda_fetch_stmt(&sda, kBatch);
    // "No data" is not a failure here: it can arrive together with the last, partly filled batch,
    // which is still processed before the loop ends.
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&sda));
      return rc == TQ_TABLE_NOEXIST || rc == TQ_NO_PERMISSIONS ? rc : TQ_DBMS_ERROR;
    }
    // row_count runs on over the whole statement, so the rows of this round are the difference to
    // the previous total. With 250 rows the totals are 100, 200 and 250, giving rounds of 100, 100
    // and 50.
    const int32_t total = sda.row_count;
    for (int32_t i = 0; i < total - seen; ++i) {
      // Zeroed for each row, so fields that the lookups below cannot fill read as 0 or empty and
      // not as the previous row's values.
      TQ_LOGINFO log{};
      vek::db::store(log.name, sizeof log.name, format("%s.%s", owner.c_str(), names[i]).c_str());
      log.logfile_id = ids[i];
      log.logfile_data_id = data_ids[i];
      log.registration_id = registrations[i];
      log.flags = static_cast<uint32_t>(flags[i]);
      log.session_tag = tags[i];
      // A log file whose registration cannot be found is still listed, with an empty target table.
      // The purge and deletion by name therefore still reach it.
      if (host.registration_by_id_callback(host.host_user_data, registrations[i],
                                           &log.registration) == 0) {
        vek::db::store(log.target_table, sizeof log.target_table,
                       format("%s.%s", log.registration.owner, log.registration.table_name)
                           .c_str());
        if ((log.flags & TQ_LOG_LAYER_FIDS) != 0) {
          // The layer lookup works on a copy, and just the id and the column are taken over when
          // it succeeds. A table without a layer leaves layer_id at 0 but does not fail the list.
          TQ_LOGINFO layer_part = log;
          if (S_layer_of(session, log.registration, layer_part) == 0) {
            log.layer_id = layer_part.layer_id;
            std::memcpy(log.target_column, layer_part.target_column, sizeof log.target_column);
          }
        }
      }
      list.push_back(log);
    }
    // Remembered after the rows are copied, because the next fetch overwrites the arrays from
    // index 0.
    seen = total;
    if (rc == DB_ORA_NO_DATA) break;
  }
  return TQ_SUCCESS;
}

}  // namespace

namespace vek::db::log {

// The name is quoted as a literal, so quotes inside it do not end the string. The table's unique
// key on logfile_name allows one match at most, which is why the first entry is enough; log is
// unchanged when nothing matches.
int get_by_name(DB_SESSION* session, const Name& name, TQ_LOGINFO& log) {
  std::vector<TQ_LOGINFO> list;
  if (int rc = S_read_list(session, name.owner,
                           format("logfile_name = '%s'", quote_literal_text(name.name).c_str()),
                           list);
      rc != 0)
    return rc;
  if (list.empty()) return TQ_LOG_NOEXIST;
  log = list.front();
  return TQ_SUCCESS;
}

// Adds a row to the owner's VEK_LOGFILES and completes the caller's record. Name and permission
// are checked before a sequence number is drawn. Registration and layer fields may already be
// filled when a later step fails; name, ids and tag are set after the insert.
int create(DB_SESSION* session, TQ_LOGINFO& log) {
  Name name;
  if (parse_name(session, log.name, name) != 0) return TQ_INVALID_ARGUMENT;
  if (!owner_or_admin(session, name)) return TQ_LOG_NOT_ALLOWED;
  int32_t id = 0;
  if (int rc = S_next_id(session, name.owner, &id); rc != 0) return rc;
  // Tag 0 marks a persistent log file as belonging to no session. Others carry the session's tag,
  // by which S_end finds them and the purge tells whether their process still runs.
  const int32_t tag = (log.flags & TQ_LOG_PERSISTENT) != 0 ? 0 : session->log_session_tag;
  const DB_HOST_CONFIG& host = session->host_config;
  // A caller that already holds the registration saves the lookup. Otherwise the host resolves
  // target_table, and the name is rewritten as owner.table from the registration found.
  if (log.registration_id == 0 || log.registration.registration_id == 0) {
    if (int rc = host.registration_callback(host.host_user_data, log.target_table,
                                            &log.registration);
        rc != 0)
      return rc;
    // The callback can succeed and still leave the id at 0; that counts as a table that is not
    // registered.
    if (log.registration.registration_id == 0) return TQ_TABLE_NOEXIST;
    store(log.target_table, sizeof log.target_table,
          format("%s.%s", log.registration.owner, log.registration.table_name).c_str());
  }
  log.registration_id = log.registration.registration_id;
  // Row ids can be collected only from a table that has a row-id column, and S_add_ids_by_query
  // later selects from exactly that column.
  if ((log.flags & TQ_LOG_TABLE_ROWIDS) != 0 && log.registration.rowid_column[0] == '\0')
    return TQ_NO_ROWID_COLUMN;
  // A log file of feature ids needs both the layer and its spatial column, so one missing value is
  // enough to look up both.
  if ((log.flags & TQ_LOG_LAYER_FIDS) != 0 &&
      (log.layer_id == 0 || log.target_column[0] == '\0')) {
    if (int rc = S_layer_of(session, log.registration, log); rc != 0) return rc;
    if (log.layer_id == 0) return TQ_TABLE_NOEXIST;
  }
  // A new log file starts with its data id equal to its own id, for instance 7 and 7. The two part
  // when the log file is emptied.
  const int rc = exec(
      session,
      format("INSERT INTO %s.vek_logfiles (  logfile_name,  logfile_id,  logfile_data_id,  "
             "registration_id,  flags,  session_tag) VALUES ('%s',%d,%d,%d,%d,%d)",
             name.owner.c_str(), quote_literal_text(name.name).c_str(), id, id,
             log.registration_id, static_cast<int32_t>(log.flags), tag),
      DB_EXEC_DEFAULT);
  if (rc != 0 && rc != TQ_NAME_IN_USE) return rc;
  // The name goes back in its parsed form, owner included, so the record can be passed on whatever
  // separator the caller used.
  store(log.name, sizeof log.name, format("%s.%s", name.owner.c_str(), name.name.c_str()).c_str());
  log.logfile_id = id;
  log.logfile_data_id = id;
  log.session_tag = tag;
  return rc;
}

// Empties a log file without touching its rows: it gets a fresh data id, and the rows under the
// old one no longer belong to it. A log file with ids 7 and 7 becomes 7 and 12, say, and the rows
// under 7 stay until S_end deletes unreferenced rows. A statement prepared earlier still holds the
// old data id.
int empty(DB_SESSION* session, const Name& name, TQ_LOGINFO& log) {
  int32_t id = 0;
  if (int rc = S_next_id(session, name.owner, &id); rc != 0) return rc;
  log.logfile_data_id = id;
  return exec(session,
              format("UPDATE %s.vek_logfiles SET logfile_data_id = %d WHERE logfile_id = %d",
                     name.owner.c_str(), id, log.logfile_id),
              DB_EXEC_DEFAULT);
}

// Removes just the entry in VEK_LOGFILES. Its id rows stay behind until S_end deletes rows whose
// data id no entry uses.
int remove(DB_SESSION* session, const Name& name) {
  return exec(session,
              format("DELETE FROM %s.vek_logfiles WHERE logfile_name = '%s'", name.owner.c_str(),
                     quote_literal_text(name.name).c_str()),
              DB_EXEC_DEFAULT);
}

int count(DB_SESSION* session, const Name& name, const TQ_LOGINFO& log, int32_t* result) {
  *result = 0;
  // Ids still in a writer's buffer are not in the table yet, so this session's writers of the log
  // file are flushed before counting.
  for (DB_OPEN_LOGFILE* node = session->open_logs; node != nullptr; node = node->next)
    if (node->mode != 0 && node->log.logfile_id == log.logfile_id) S_flush(*node);
  // DISTINCT, because the data table has no unique key and the same id may be added more than
  // once.
  return select_int(session,
                    format("SELECT count(DISTINCT vek_row_id) FROM  %s.vek_logfile_data WHERE "
                           "logfile_data_id = %d",
                           name.owner.c_str(), log.logfile_data_id)
                        .c_str(),
                    result);
}

// Looks at this session's list alone and at every mode, so an open reader also counts as open.
bool is_open(const DB_SESSION* session, const Name& name) {
  for (const DB_OPEN_LOGFILE* node = session->open_logs; node != nullptr; node = node->next)
    if (S_node_name(session, *node) == name) return true;
  return false;
}

}  // namespace vek::db::log

namespace {

// ---- Session start and end ----------------------------------------------------------------

// The session tag: the last four digits of the process id above those of its start time.
int32_t S_session_tag(DB_SESSION* session) {
  // Filled by the host callback; index 0 is used as the process id and index 2 as its start time.
  alignas(8) int32_t record[20] = {};
  const DB_HOST_CONFIG& host = session->host_config;
  int32_t pid = 0;
  int32_t start = 0;
  if (host.process_info_callback(host.host_user_data, record) == 0 && record[0] != 0) {
    pid = record[0];
    start = record[2];
  } else {
    // Without a usable record the tag is built from the system's process id and the current time.
    pid = static_cast<int32_t>(getpid());
    start = static_cast<int32_t>(std::time(nullptr));
  }
  // Process 123456 started at 1700001234 gives 3456 * 10000 + 1234 = 34561234. The largest value
  // is 99999999, which fits an int32_t and the eight digits DB_log_make_name prints.
  return (pid % 10000) * 10000 + (start % 10000);
}

// Drops temporary log files left behind by processes that ended without S_end. It returns nothing
// because a session can start without it, for example when the user has no log file tables yet.
void S_purge_ended_sessions(DB_SESSION* session) {
  std::vector<TQ_LOGINFO> list;
  const std::string user = lg::session_user(session);
  // The flags are compared for equality, not bit by bit, so an entry that also has the persistent
  // bit set does not match and is kept.
  if (S_read_list(session, user,
                  format("flags = %d OR flags = %d", TQ_LOG_TABLE_ROWIDS, TQ_LOG_LAYER_FIDS),
                  list) != 0)
    return;
  const DB_HOST_CONFIG& host = session->host_config;
  for (const TQ_LOGINFO& log : list) {
    const auto tag = static_cast<uint32_t>(log.session_tag);
    // Undoes S_session_tag: 34561234 splits into 3456 for the process and 1234 for the start time.
    const auto process = static_cast<int32_t>(tag / 10000);
    const uint32_t started = tag % 10000;
    alignas(8) int32_t record[20] = {};
    // The process number alone is not enough, since the system hands numbers out again. The start
    // time must agree too before the owner counts as running.
    const bool alive = host.process_lookup_callback(host.host_user_data, process, record) == 0 &&
                       static_cast<uint32_t>(record[2]) % 10000 == started;
    if (alive) continue;
    const int rc = lg::exec(
        session, format("DELETE FROM vek_logfiles WHERE logfile_id = %d", log.logfile_id),
        DB_EXEC_DEFAULT);
    // An entry that is already gone is fine. Any other failure ends the purge, and the entries not
    // reached are left for a later session's start.
    if (rc != 0 && rc != TQ_LOG_NOEXIST) return;
  }
}

int S_init(DB_SESSION* session) {
  // Set first, since S_next steps such as lg::create and DB_log_make_name rely on the tag once the
  // session counts as initialised.
  session->log_session_tag = S_session_tag(session);
  S_purge_ended_sessions(session);
  db_clear_xerr(session);  // the purge's result is not the caller's
  session->log_initialized = 1;
  return TQ_SUCCESS;
}

// Ends log file use in a fixed order: write persistent buffers, delete this session's temporary
// entries, delete the id rows that nobody refers to any more, then release the open nodes.
int S_end(DB_SESSION* session) {
  // Buffered ids of persistent log files outlive the session: write them first.
  TQ_ERROR flush_error{};
  bool flush_failed = false;
  for (DB_OPEN_LOGFILE* node = session->open_logs; node != nullptr; node = node->next) {
    // Temporary log files are skipped, as their entries and rows are deleted right below. Readers
    // have nothing to write.
    if (node->mode == 0 || (node->log.flags & TQ_LOG_PERSISTENT) == 0) continue;
    // The first failure is kept aside, because the following flushes and statements may overwrite
    // the session's error record. The other writers are still flushed.
    if (S_flush(*node) != 0 && !flush_failed) {
      flush_failed = true;
      flush_error = session->xerr;
    }
  }
  // Must come before the deletion of rows below, which finds garbage by the missing entry. The tag
  // restricts it to this session and the flag test spares persistent log files.
  lg::exec(session,
           format("DELETE FROM vek_logfiles WHERE session_tag = %d AND ( flags = %d OR flags = "
                  "%d )",
                  session->log_session_tag, TQ_LOG_TABLE_ROWIDS, TQ_LOG_LAYER_FIDS),
           DB_EXEC_DEFAULT);
  // The ids of log files that no longer exist. A correlated NOT EXISTS, not an IN over the
  // data table joined to itself: the data table has just grown by the session's ids, and a
  // plan made from its old statistics would pair every row with every row.
  const std::string user = lg::session_user(session);
  // Besides the rows of the entries just deleted, this collects what emptying, deleting and id
  // removal left behind, including rows moved to data id -1.
  lg::exec(session,
           format("DELETE FROM %s.vek_logfile_data b WHERE NOT EXISTS ( SELECT 1 FROM "
                  "%s.vek_logfiles a WHERE a.logfile_data_id = b.logfile_data_id )",
                  user.c_str(), user.c_str()),
           DB_EXEC_DEFAULT);
  // Comes after the flushes, since releasing a node discards whatever its buffer still holds.
  db_log_release_all(session);
  session->log_initialized = 0;
  // Failures of the two cleanup statements are not passed on. A failed flush is left in the
  // session's error record while the return code stays TQ_SUCCESS, so a caller who cares must look
  // at the record.
  session->xerr = flush_failed ? flush_error : TQ_ERROR{};
  return TQ_SUCCESS;
}

// ---- Opening and the id buffer -------------------------------------------------------------

bool S_same_target(const DB_SESSION* session, const char* a, const char* b) {
  // The session user is passed to both parses, so the comparison works on parsed owner and table
  // parts and not on the raw spelling of the two names.
  const std::string user = lg::session_user(session);
  char owner_a[DB_OWNER_SIZE], table_a[DB_TABLE_SIZE], owner_b[DB_OWNER_SIZE],
      table_b[DB_TABLE_SIZE];
  db_parse_table_name(session, a, user.c_str(), nullptr, owner_a, table_a);
  db_parse_table_name(session, b, user.c_str(), nullptr, owner_b, table_b);
  return std::strcmp(owner_a, owner_b) == 0 && std::strcmp(table_a, table_b) == 0;
}

// Prepares the writer's insert. The data id is written into the statement text, so the statement
// keeps adding to that id even if the log file is emptied later; S_open prevents this by refusing
// a second open.
int S_prepare_insert(DB_SESSION* session, const lg::Name& name, DB_OPEN_LOGFILE& node) {
  db_sda_init(session, &node.write_sda);
  node.write_sda.bind_slots = 1;
  const std::string sql = format(
      "INSERT INTO %s.vek_logfile_data (logfile_data_id,vek_row_id) VALUES (%d, :vek_row_id)",
      name.owner.c_str(), node.log.logfile_data_id);
  // The bind keeps the address of node.ids, and each flush reads the ids from there. The node must
  // therefore stay where it is, which is why nodes are allocated one by one on the heap and
  // linked.
  if (db_sda_prepare_stmt(&node.write_sda, sql.c_str()) != 0 ||
      db_sda_bind_by_name(&node.write_sda, ":vek_row_id", node.ids, sizeof(int32_t), SQLT_INT,
                          nullptr, nullptr) != 0)
    return TQ_DBMS_ERROR;
  node.write_prepared = 1;
  return TQ_SUCCESS;
}

// Mode 0 reads an existing log file, 1 creates it or empties an existing one, 2 adds to an
// existing one, and 3 creates one that must not exist yet. On success log describes the stored log
// file.
int S_open(DB_SESSION* session, TQ_LOGINFO& log, int32_t mode, int32_t* descriptor) {
  *descriptor = 0;
  if (mode < 0 || mode > 3) return TQ_INVALID_ARGUMENT;
  lg::Name name;
  if (lg::parse_name(session, log.name, name) != 0) return TQ_INVALID_ARGUMENT;
  const bool may_write = lg::owner_or_admin(session, name);
  TQ_LOGINFO stored{};
  const int found = lg::get_by_name(session, name, stored);
  if (found != 0 && found != TQ_LOG_NOEXIST) return found;
  const bool exists = found == 0;
  if (exists) {
    // A caller who names a target table must mean the one the log file was made for; an empty name
    // accepts whatever is stored.
    if (log.target_table[0] != '\0' && !S_same_target(session, log.target_table,
                                                      stored.target_table))
      return TQ_LOG_EXISTS;
    // The stored record replaces the caller's, apart from the caller's tag, which is not read from
    // the database and would otherwise be lost.
    std::memcpy(stored.tag, log.tag, sizeof stored.tag);
    log = stored;
  }
  if (mode == 0 && !exists) return found;
  if (mode == 2 && !exists) return TQ_LOG_NOEXIST;
  if (mode == 3 && exists) return TQ_LOG_EXISTS;
  // Ownership is asked for writing only. Whether reading works is left to the database privileges
  // on the owner's tables.
  if (mode != 0 && !may_write) return TQ_LOG_NOT_ALLOWED;
  // Checked before anything changes: emptying a log file that a writer of this session holds
  // would strand that writer's ids under the old data id.
  if (mode != 0 && lg::is_open(session, name)) return TQ_LOG_ALREADY_OPEN;
  // Mode 1 empties what exists. Creation is left for modes 1 and 3, because a missing log file in
  // mode 0 or 2 has already returned.
  if (mode == 1 && exists) {
    if (int rc = lg::empty(session, name, log); rc != 0) return rc;
  } else if (mode != 0 && !exists) {
    if (int rc = lg::create(session, log); rc != 0) return rc;
  }
  // A reader sees rows in the table, not buffers, so this session's writers of the same log file
  // are flushed first. Ids buffered after this point are not covered.
  if (mode == 0) {
    for (DB_OPEN_LOGFILE* node = session->open_logs; node != nullptr; node = node->next)
      if (node->mode != 0 && S_node_name(session, *node) == name) S_flush(*node);
  }
  auto* node = new DB_OPEN_LOGFILE{};
  node->log = log;
  node->mode = mode;
  // Both statements are initialised before anything can fail, since S_release_node frees both of
  // them.
  db_sda_init(session, &node->write_sda);
  db_sda_init(session, &node->remove_sda);
  // A writer's insert is prepared now, so errors show at open. A reader's select waits for the
  // first S_get_ids.
  if (mode != 0 && S_prepare_insert(session, name, *node) != 0) {
    S_release_node(node);
    return TQ_DBMS_ERROR;
  }
  // The descriptor is numbered and the node linked only once everything has succeeded, so a failed
  // open leaves no trace in the list.
  node->descriptor = ++session->log_descriptor_counter;
  node->next = session->open_logs;
  session->open_logs = node;
  *descriptor = node->descriptor;
  return TQ_SUCCESS;
}

// The checks of the id-list calls: the writer's node, or a code.
int S_writer(DB_SESSION* session, int32_t descriptor, const int32_t* ids, int32_t count,
             DB_OPEN_LOGFILE** out) {
  // A null list is refused even when count is 0.
  if (ids == nullptr || count < 0) return TQ_INVALID_ARGUMENT;
  DB_OPEN_LOGFILE* node = S_find(session, descriptor);
  if (node == nullptr) return TQ_LOG_INVALID_DESCRIPTOR;
  if (node->mode == 0) return TQ_LOG_NOT_ALLOWED;
  // Cleared after a failed insert. It blocks removals on this descriptor as well, so the caller
  // has to close it and open again.
  if (node->write_prepared == 0) return TQ_LOG_INVALID_DESCRIPTOR;
  *out = node;
  return TQ_SUCCESS;
}

// Buffers the ids above 0 as one kind, writing every full buffer.
int S_buffer_ids(DB_OPEN_LOGFILE& node, const int32_t* ids, int32_t count, bool removals) {
  // Relabels the whole buffer, so ids of the other kind must be flushed before this call.
  // Otherwise S_flush would send them with the wrong statement.
  node.buffer_holds_removals = removals ? 1 : 0;
  for (int32_t i = 0; i < count; ++i) {
    // Ids of 0 or below are passed over without an error and are not counted in moved.
    if (ids[i] <= 0) continue;
    node.ids[node.buffered++] = ids[i];
    ++node.moved;
    // With an empty buffer of 100, a call with 250 valid ids writes at 100 and 200 and leaves 50
    // for a later flush or the close. If a write fails, the remaining ids of the call are not
    // taken.
    if (node.buffered == DB_LOG_BUFFER_IDS)
      if (int rc = S_flush(node); rc != 0) return rc;
  }
  return TQ_SUCCESS;
}

int S_add_ids(DB_SESSION* session, int32_t descriptor, const int32_t* ids, int32_t count) {
  DB_OPEN_LOGFILE* node = nullptr;
  if (int rc = S_writer(session, descriptor, ids, count, &node); rc != 0) return rc;
  if (count == 0) return TQ_SUCCESS;
  // Pending removals are written first. This keeps the caller's order: removing an id and then
  // adding it again must end with the id present.
  if (node->buffer_holds_removals != 0)
    if (int rc = S_flush(*node); rc != 0) return rc;
  return S_buffer_ids(*node, ids, count, false);
}

int S_delete_ids(DB_SESSION* session, int32_t descriptor, const int32_t* ids, int32_t count) {
  DB_OPEN_LOGFILE* node = nullptr;
  if (int rc = S_writer(session, descriptor, ids, count, &node); rc != 0) return rc;
  if (count == 0) return TQ_SUCCESS;
  // Pending inserts go first for the same reason. The removal is an UPDATE, and it cannot find
  // rows that are still in the buffer.
  if (node->buffer_holds_removals == 0)
    if (int rc = S_flush(*node); rc != 0) return rc;
  // Prepared at the first removal, since many writers only add. It is also prepared anew here
  // after a failed removal released it.
  if (node->remove_prepared == 0) {
    const lg::Name name = S_node_name(session, *node);
    db_sda_init(session, &node->remove_sda);
    node->remove_sda.bind_slots = 1;
    // An id is removed by moving its rows to data id -1, which the sequence does not hand out as
    // it counts up from 1. Duplicate rows of the id go together, an absent id changes nothing, and
    // S_end deletes the moved rows later.
    const std::string sql = format(
        "UPDATE %s.vek_logfile_data SET logfile_data_id = %d WHERE logfile_data_id = %d AND "
        "vek_row_id = :vek_row_id",
        name.owner.c_str(), -1, node->log.logfile_data_id);
    if (db_sda_prepare_stmt(&node->remove_sda, sql.c_str()) != 0 ||
        db_sda_bind_by_name(&node->remove_sda, ":vek_row_id", node->ids, sizeof(int32_t),
                            SQLT_INT, nullptr, nullptr) != 0) {
      db_sda_free(&node->remove_sda);
      return TQ_DBMS_ERROR;
    }
    node->remove_prepared = 1;
  }
  return S_buffer_ids(*node, ids, count, true);
}

// Delivers up to max ids and can be called repeatedly to go on. The call that reaches the end
// returns TQ_FINISHED and may still deliver ids: with 120 ids and max 100, the calls give 100 with
// success, then 20 with TQ_FINISHED, then 0 with TQ_FINISHED.
int S_get_ids(DB_SESSION* session, int32_t descriptor, int32_t max, int32_t* ids,
              int32_t* count) {
  *count = 0;
  if (max <= 0) return TQ_INVALID_ARGUMENT;
  DB_OPEN_LOGFILE* node = S_find(session, descriptor);
  if (node == nullptr) return TQ_LOG_INVALID_DESCRIPTOR;
  if (node->mode != 0) return TQ_LOG_NOT_ALLOWED;
  // End and failure are both remembered in last_status. Without this check a call after the end
  // would find no statement, prepare a new one and start from the beginning.
  if (node->last_status != 0) return node->last_status;
  // A reader has no insert, so its select uses write_sda, and write_prepared tells whether that
  // select exists.
  DB_SDA& sda = node->write_sda;
  if (node->write_prepared == 0) {
    const lg::Name name = S_node_name(session, *node);
    db_sda_init(session, &sda);
    sda.define_slots = 1;
    const std::string sql =
        format("SELECT DISTINCT vek_row_id FROM %s.vek_logfile_data WHERE logfile_data_id = %d",
               name.owner.c_str(), node->log.logfile_data_id);
    if (db_sda_prepare_stmt(&sda, sql.c_str()) != 0 ||
        db_sda_define_array(&sda, 1, node->ids, sizeof(int32_t), SQLT_INT, nullptr, nullptr,
                            sizeof(int32_t), nullptr) != 0) {
      db_sda_free(&sda);
      return TQ_DBMS_ERROR;
    }
    node->write_prepared = 1;
  }
  while (*count < max) {
    // Limited by the buffer and by the space left in the caller's array: with max 250 the rounds
    // ask for 100, 100 and 50.
    const auto wanted = static_cast<uint32_t>(std::min<int32_t>(DB_LOG_BUFFER_IDS, max - *count));
    // row_count adds up over the statement's life, also across calls, so the rows of one round are
    // the difference.
    const int32_t before = sda.row_count;
    const int rc = sda.executed == 0 ? db_sda_execute(&sda, wanted)
                                     : db_sda_fetch_stmt(&sda, wanted);
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&sda));
      // Ids copied in earlier rounds stay in the caller's array and in the count, although the
      // call reports a failure.
      db_sda_free(&sda);
      node->write_prepared = 0;
      node->last_status = TQ_DBMS_ERROR;
      return TQ_DBMS_ERROR;
    }
    const int32_t got = sda.row_count - before;
    std::memcpy(ids + *count, node->ids, static_cast<std::size_t>(got) * sizeof(int32_t));
    *count += got;
    node->moved += got;
    if (rc == DB_ORA_NO_DATA) {
      // The cursor is released as soon as the last row is read and not held until the log file is
      // closed.
      db_sda_free(&sda);
      node->write_prepared = 0;
      node->last_status = TQ_FINISHED;
      return TQ_FINISHED;
    }
  }
  return TQ_SUCCESS;
}

// Unlinks the node and releases it even when its last ids could not be written. The flush result
// is returned, so a failure here means lost ids and not a descriptor that is still open.
int S_close(DB_SESSION* session, int32_t descriptor) {
  // Walks the links themselves, so the first node is unlinked the same way as the others.
  DB_OPEN_LOGFILE** link = &session->open_logs;
  while (*link != nullptr && (*link)->descriptor != descriptor) link = &(*link)->next;
  if (descriptor <= 0 || *link == nullptr) return TQ_LOG_INVALID_DESCRIPTOR;
  DB_OPEN_LOGFILE* node = *link;
  const int rc = S_flush(*node);
  *link = node->next;
  S_release_node(node);
  return rc;
}

// Lets the database copy ids straight from the target table into the log file. The id buffer is
// not involved; ids waiting there are written later as usual, and duplicates between the two do
// not matter to readers, who select distinct ids.
int S_add_ids_by_query(DB_SESSION* session, int32_t descriptor, const char* from_text,
                       const char* where_text) {
  DB_OPEN_LOGFILE* node = S_find(session, descriptor);
  if (node == nullptr) return TQ_LOG_INVALID_DESCRIPTOR;
  if (node->mode == 0) return TQ_LOG_NOT_ALLOWED;
  if (node->write_prepared == 0) return TQ_LOG_INVALID_DESCRIPTOR;
  const TQ_LOGINFO& log = node->log;
  // Feature ids come from the layer's spatial column, all others from the table's row-id column.
  const char* column = (log.flags & TQ_LOG_LAYER_FIDS) != 0 ? log.target_column
                                                            : log.registration.rowid_column;
  const bool with_from = from_text != nullptr && from_text[0] != '\0';
  const bool with_where = where_text != nullptr && where_text[0] != '\0';
  // The texts go inside a statement the system makes: identifiers, and one expression each.
  if (db_is_sql_identifier(column) == 0 || db_is_sql_table_name(log.target_table) == 0 ||
      (with_from && !vek::db::is_balanced_expression(from_text)) ||
      (with_where && !vek::db::is_balanced_expression(where_text)))
    return TQ_INVALID_ARGUMENT;
  const lg::Name name = S_node_name(session, *node);
  // With a FROM text the column is qualified by the target table, since a join may contain the
  // same column name twice; the text must therefore list the target table itself. Without one the
  // target table is the only source. USE_CONCAT asks the optimizer to split OR conditions into
  // separate branches.
  std::string sql =
      with_from
          ? format("INSERT INTO %s.vek_logfile_data (logfile_data_id, vek_row_id) SELECT /*+ "
                   "USE_CONCAT */ %d, %s.%s FROM %s ",
                   name.owner.c_str(), log.logfile_data_id, log.target_table, column, from_text)
          : format("INSERT INTO %s.vek_logfile_data (logfile_data_id, vek_row_id) SELECT /*+ "
                   "USE_CONCAT */ %d, %s FROM %s ",
                   name.owner.c_str(), log.logfile_data_id, column, log.target_table);
  if (with_where) sql += std::string(" WHERE ") + where_text;
  return lg::exec(session, sql, DB_EXEC_DEFAULT);
}

// ---- Grants and the per-user objects -------------------------------------------------------

template <typename Step>
int S_grants(DB_SESSION* session, const char* owner, const char* grantee, Step&& step) {
  // Applies one grant or revoke step to the three objects a log file user needs. Only the owner,
  // in any letter case, or the system owner may do it.
  const std::string user = lg::session_user(session);
  if (strcasecmp(owner, user.c_str()) != 0 && user != DB_SYSTEM_OWNER) return TQ_LOG_NOT_ALLOWED;
  // Both names end up in statements as identifiers, so they are checked before the first step
  // runs.
  if (db_is_sql_identifier(owner) == 0 || db_is_sql_identifier(grantee) == 0)
    return TQ_INVALID_ARGUMENT;
  for (const char* object : {"vek_logfiles", "vek_logfile_data", "vek_logfile_lid_gen"}) {
    // The first real failure stops the loop, and objects already handled keep their changed
    // privilege.
    const int rc = step(format("%s.%s", owner, object));
    if (rc != 0 && rc != TQ_NAME_IN_USE) return rc;
  }
  return TQ_SUCCESS;
}

// Reports a failed step of the system objects (the step's message with user and code, the
// statement of a table, the DBMS error): -288.
int S_step_failed(DB_SESSION* session, const std::string* sql, const char* message, ...)
    __attribute__((format(printf, 3, 4)));
int S_step_failed(DB_SESSION* session, const std::string* sql, const char* message, ...) {
  va_list args;
  va_start(args, message);
  std::vfprintf(stderr, message, args);
  va_end(args);
  if (sql != nullptr) TQS_print_debug(stderr, "SQL:\n%s\n\n", sql->c_str());
  vek::db::print_dbms_error(session);
  return TQ_LOG_SYSTEM_TABLES_FAILED;
}

// An object that already exists counts as created. This makes the whole creation repeatable: after
// a failure halfway, the next run passes over what is there.
int S_ddl(DB_SESSION* session, const std::string& sql) {
  const int rc = lg::exec(session, sql, DB_EXEC_DDL);
  return rc == TQ_NAME_IN_USE ? TQ_SUCCESS : rc;
}

// The index count of a named index of the session user: 0 and *columns, or a failure.
int S_index_columns(DB_SESSION* session, const char* index, int32_t* columns) {
  *columns = 0;
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  sda.bind_slots = 1;
  sda.define_slots = 1;
  // The dictionary stores unquoted index names in upper case, so the caller must pass the name
  // that way. A missing index gives a count of 0, not an error.
  if (db_sda_prepare_stmt(&sda,
                          "SELECT COUNT(*) FROM user_ind_columns WHERE index_name = :index_name ") !=
      0)
    return TQ_DBMS_ERROR;
  char name[32];
  vek::db::store(name, sizeof name, index);
  int16_t indicator = 0;
  int rc = db_sda_bind_by_name(&sda, ":index_name", name, sizeof name, SQLT_STR, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&sda, 1, columns, sizeof *columns, SQLT_INT, &indicator, nullptr,
                              nullptr);
  if (rc == 0) rc = db_sda_execute(&sda, 1);
  if (rc == DB_ORA_NO_DATA) rc = 0;
  return rc == 0 ? TQ_SUCCESS : TQ_DBMS_ERROR;
}

// Brings the indexes of the data table to the expected form, for new tables and for tables found
// in place, then renews the statistics. A null config leaves out the storage clauses.
int S_data_indexes(DB_SESSION* session, const DBTUNE_LOGFILE_CONFIG* config,
                   const std::string& user) {
  int32_t columns = 0;
  const int counted = S_index_columns(session, "VEK_LOGFILE_DATA_IDX1", &columns);
  // Index 1 must cover two columns. With 2 it is kept, with 0 it is created, and with any other
  // count it is dropped and built again. If the count could not be read, the drop is tried anyway
  // and a missing index is accepted.
  if (counted != 0 || columns != 2) {
    if (counted != 0 || columns > 0) {
      const int rc = lg::exec(session, "DROP INDEX vek_logfile_data_idx1", DB_EXEC_DDL);
      if (rc != 0 && rc != TQ_INDEX_NOEXIST)
        return S_step_failed(session, nullptr, "Unable to drop the %s.VEK_LOGFILE_DATA_IDX1 index, error = %d.\n", user.c_str(), rc);
    }
    const std::string sql =
        std::string("CREATE INDEX vek_logfile_data_idx1 ON vek_logfile_data (logfile_data_id, "
                    "vek_row_id) ") +
        (config != nullptr ? config->LD_INDEX_DATA_ID : "");
    if (int rc = S_ddl(session, sql); rc != 0)
      return S_step_failed(session, nullptr, "Unable to create the %s.VEK_LOGFILE_DATA_IDX1 index, error = %d.\n", user.c_str(), rc);
  }
  const std::string sql = std::string("CREATE INDEX vek_logfile_data_idx2 ON vek_logfile_data "
                                      "(vek_row_id) ") +
                          (config != nullptr ? config->LD_INDEX_ROWID : "");
  if (int rc = S_ddl(session, sql); rc != 0)
    return S_step_failed(session, nullptr, "Unable to create the %s.VEK_LOGFILE_DATA_IDX2 index, error = %d.\n", user.c_str(), rc);
  // Gives the optimizer figures for the table as it is now; with none it might scan the table in
  // place of using the indexes.
  if (int rc = S_ddl(session, "ANALYZE TABLE vek_logfile_data COMPUTE STATISTICS"); rc != 0)
    return S_step_failed(session, nullptr, "Unable to analyze the %s.VEK_LOGFILE_DATA table, error = %d.\n", user.c_str(), rc);
  return TQ_SUCCESS;
}

// The user's log-file keyword merged over LOGFILE_DEFAULTS; null config when neither has rows
// (after the warning).
int S_logfile_config(DB_SESSION* session, const std::string& user, DBTUNE_LOGFILE_CONFIG& config,
                     const DBTUNE_LOGFILE_CONFIG** chosen, bool for_indexes) {
  // For user SCOTT the keyword is LOGFILE_SCOTT.
  const std::string keyword = "LOGFILE_" + user;
  if (int rc = db_dbtune_get_logfile_config(session, &config, keyword.c_str()); rc != 0)
    return rc;
  *chosen = &config;
  if (config.hit_count <= 0) {
    if (for_indexes)
      TQS_print_debug(stderr,
                      "Warning: DBTUNE table does not contain either LOGFILE_DEFAULTS or %s "
                      "keywords. VEK logfile system table indexes will be created using DBMS "
                      "default values for user '%s'.\n",
                      keyword.c_str(), user.c_str());
    else
      TQS_print_debug(stderr,
                      "Warning: DBTUNE file does not contain either LOGFILE_DEFAULTS or %s "
                      "keywords. VEK logfile system tables will be created using DBMS default "
                      "values for user '%s'.\n",
                      keyword.c_str(), user.c_str());
    *chosen = nullptr;
  }
  return TQ_SUCCESS;
}

// Creates the objects in order of dependence: tables, indexes, sequence, then the grants on them.
// Oracle commits each DDL statement, so a failure leaves the earlier objects in place, and a
// repeated call carries on from there through S_ddl.
int S_tables_create(DB_SESSION* session) {
  const std::string user = lg::session_user(session);
  DBTUNE_LOGFILE_CONFIG config{};
  const DBTUNE_LOGFILE_CONFIG* clauses = nullptr;
  if (int rc = S_logfile_config(session, user, config, &clauses, false);
      rc != 0)
    return rc;
  // Each of the three keys brings its own index, so the configured index clause is put in three
  // times. The unique key on logfile_name is what lets get_by_name expect a single row.
  std::string sql =
      clauses == nullptr
          ? std::string("CREATE TABLE vek_logfiles (  logfile_name    VARCHAR2(256) NOT NULL,  "
                        "logfile_id      INTEGER NOT NULL,  logfile_data_id INTEGER NOT NULL,  "
                        "registration_id INTEGER NOT NULL,  flags           INTEGER NOT NULL,  "
                        "session_tag     INTEGER NOT NULL,  CONSTRAINT vek_logfiles_pk  PRIMARY "
                        "KEY (logfile_id),  CONSTRAINT vek_logfiles_uk  UNIQUE (logfile_name),  "
                        "CONSTRAINT vek_logfiles_uk2 UNIQUE (logfile_data_id)) ")
          : format("CREATE TABLE vek_logfiles (  logfile_name    VARCHAR2(256) NOT NULL,  "
                   "logfile_id      INTEGER NOT NULL,  logfile_data_id INTEGER NOT NULL,  "
                   "registration_id INTEGER NOT NULL,  flags           INTEGER NOT NULL,  "
                   "session_tag     INTEGER NOT NULL,  CONSTRAINT vek_logfiles_pk  PRIMARY KEY "
                   "(logfile_id)  USING INDEX %s,  CONSTRAINT vek_logfiles_uk  UNIQUE "
                   "(logfile_name)  USING INDEX %s,  CONSTRAINT vek_logfiles_uk2 UNIQUE "
                   "(logfile_data_id)  USING INDEX %s) ",
                   clauses->LF_INDEXES, clauses->LF_INDEXES, clauses->LF_INDEXES) +
                clauses->LF_STORAGE;
  if (int rc = S_ddl(session, sql); rc != 0)
    return S_step_failed(session, &sql, "Unable to create the %s.VEK_LOGFILES table, error = %d.\n", user.c_str(), rc);
  sql = std::string("CREATE TABLE vek_logfile_data (  logfile_data_id INTEGER NOT NULL,  "
                    "vek_row_id      INTEGER NOT NULL) ") +
        (clauses != nullptr ? clauses->LD_STORAGE : "");
  if (int rc = S_ddl(session, sql); rc != 0)
    return S_step_failed(session, &sql, "Unable to create the %s.VEK_LOGFILE_DATA table, error = %d.\n", user.c_str(), rc);
  if (int rc = S_data_indexes(session, clauses, user); rc != 0) return rc;
  // Created without options, the sequence starts at 1 and counts up, so log file and data ids are
  // positive.
  if (int rc = S_ddl(session, "CREATE SEQUENCE vek_logfile_lid_gen"); rc != 0)
    return S_step_failed(session, nullptr, "Unable to create the %s.VEK_LOGFILE_LID_GEN sequence, error = %d.\n", user.c_str(), rc);
  if (int rc = S_ddl(session, "GRANT SELECT ON vek_logfiles TO PUBLIC"); rc != 0)
    return S_step_failed(session, nullptr,
                         "Unable to GRANT SELECT ON %s.VEK_LOGFILES TO PUBLIC, error = %d.\n",
                         user.c_str(), rc);
  if (int rc = S_ddl(session, "GRANT SELECT ON vek_logfile_data TO PUBLIC"); rc != 0)
    return S_step_failed(session, nullptr,
                         "Unable to GRANT SELECT ON %s.VEK_LOGFILE_DATA TO PUBLIC, error = %d.\n",
                         user.c_str(), rc);
  // Drawing a number with NEXTVAL needs SELECT on the sequence.
  if (int rc = S_ddl(session, "GRANT SELECT ON vek_logfile_lid_gen TO PUBLIC"); rc != 0)
    return S_step_failed(session, nullptr,
                         "Unable to GRANT SELECT ON %s.VEK_LOGFILE_LID_GEN TO PUBLIC, error = "
                         "%d.\n",
                         user.c_str(), rc);
  return TQ_SUCCESS;
}

// More than a test: when both tables answer, it also repairs the indexes and renews the statistics
// through S_data_indexes, and a failure there is returned to the caller.
int S_tables_exist(DB_SESSION* session) {
  if (vek::db::probe(session, "SELECT logfile_data_id FROM vek_logfiles") != 0 ||
      vek::db::probe(session, "SELECT logfile_data_id FROM vek_logfile_data") != 0)
    return TQ_TABLE_NOEXIST;
  const std::string user = lg::session_user(session);
  DBTUNE_LOGFILE_CONFIG config{};
  const DBTUNE_LOGFILE_CONFIG* clauses = nullptr;
  if (int rc = S_logfile_config(session, user, config, &clauses, true);
      rc != 0)
    return rc;
  if (int rc = S_data_indexes(session, clauses, user); rc != 0) return rc;
  int32_t value = 0;
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  sda.define_slots = 1;
  // CURRVAL tests the sequence without using up a number, as NEXTVAL would.
  if (db_sda_prepare_stmt(&sda, "SELECT vek_logfile_lid_gen.currval FROM DUAL") != 0)
    return TQ_TABLE_NOEXIST;
  int16_t indicator = 0;
  int rc = db_sda_define_by_pos(&sda, 1, &value, sizeof value, SQLT_INT, &indicator, nullptr,
                                nullptr);
  if (rc == 0) rc = db_sda_execute(&sda, 1);
  if (rc == 0 || rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  // Oracle reports 8002 when CURRVAL is asked before NEXTVAL in a session. The sequence does exist
  // then, so the error is cleared and the answer is yes.
  if (db_sda_get_error(&sda).ora_code == 8002) {
    db_clear_xerr(session);
    return TQ_SUCCESS;
  }
  return TQ_TABLE_NOEXIST;
}

// The entry wrapper: null checks, the error record cleared, -44 while not initialised.
template <typename Body>
int S_entry(DB_SESSION* session, bool arguments_present, Body&& body,
            bool needs_init = true) {
  // The session is checked before its error record is cleared. A session that is not initialised
  // is reported ahead of missing arguments.
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  if (needs_init && session->log_initialized == 0) return TQ_LOG_NOT_ALLOWED;
  if (!arguments_present) return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, std::forward<Body>(body));
}

// Hands a list to C callers as one malloc block. An empty list gives a null pointer and count 0
// with success, so callers must not take null for a failure. The byte copy requires TQ_LOGINFO to
// stay a plain structure without owning members.
int S_copy_list(const std::vector<TQ_LOGINFO>& list, TQ_LOGINFO** out, int32_t* count) {
  *out = nullptr;
  *count = 0;
  if (list.empty()) return TQ_SUCCESS;
  auto* array = static_cast<TQ_LOGINFO*>(std::malloc(list.size() * sizeof(TQ_LOGINFO)));
  if (array == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  std::memcpy(array, list.data(), list.size() * sizeof(TQ_LOGINFO));
  *out = array;
  *count = static_cast<int32_t>(list.size());
  return TQ_SUCCESS;
}

}  // namespace

// Drops all open log files without writing their buffers; S_end flushes the persistent ones before
// it calls this. The head is moved on before each node is deleted, so the list stays valid
// throughout.
void db_log_release_all(DB_SESSION* session) {
  if (session == nullptr) return;
  while (session->open_logs != nullptr) {
    DB_OPEN_LOGFILE* node = session->open_logs;
    session->open_logs = node->next;
    S_release_node(node);
  }
}

// The unnamed third argument is ignored. The source is taken from the open log file's own target
// table or from from_text.
int db_log_add_ids_by_query(DB_SESSION* session, int32_t descriptor, const char*,
                            const char* from_text, const char* where_text) {
  return S_entry(session, true,
                 [&] { return S_add_ids_by_query(session, descriptor, from_text, where_text); });
}

extern "C" {

// Runs with needs_init false, because it is the call that sets the flag the other entries test.
int DB_log_init(DB_SESSION* session) {
  return S_entry(session, true, [&] { return S_init(session); }, false);
}

// Does not use S_entry, since ending a session that was not started, or ending it twice, is a
// success here and not TQ_LOG_NOT_ALLOWED.
int DB_log_end(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  if (session->log_initialized == 0) return TQ_SUCCESS;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] { return S_end(session); });
}

int DB_log_make_name(DB_SESSION* session, char* name) {
  return S_entry(session, name != nullptr, [&] {
    // With user SCOTT, tag 34561234 and counter 0 the name is SCOTT.XX34561234_0. The counter
    // makes names differ within a session and the tag between sessions. Nothing is stored, so the
    // name is not reserved.
    const std::string made = format("%s.XX%.8d_%d", lg::session_user(session).c_str(),
                                    session->log_session_tag, session->log_name_counter++);
    vek::db::store(name, TQ_LOG_NAME_SIZE, made.c_str());
    return static_cast<int>(TQ_SUCCESS);
  });
}

int DB_log_create(DB_SESSION* session, TQ_LOGINFO* log) {
  return S_entry(session, log != nullptr, [&] { return lg::create(session, *log); });
}

int DB_log_delete(DB_SESSION* session, const char* name) {
  return S_entry(session, name != nullptr && name[0] != '\0', [&] {
    lg::Name parsed;
    if (lg::parse_name(session, name, parsed) != 0) return static_cast<int>(TQ_INVALID_ARGUMENT);
    if (!lg::owner_or_admin(session, parsed)) return static_cast<int>(TQ_LOG_NOT_ALLOWED);
    // Deleting under an open descriptor would leave a writer adding rows to a data id without an
    // entry.
    if (lg::is_open(session, parsed)) return static_cast<int>(TQ_LOG_IS_OPEN);
    return lg::remove(session, parsed);
  });
}

// Changes the flags alone. The name in the record serves the permission check and gives the owner,
// while the row is found by logfile_id, so the record should come from a lookup or from creation.
int DB_log_alter(DB_SESSION* session, const TQ_LOGINFO* log) {
  return S_entry(session, log != nullptr, [&] {
    lg::Name parsed;
    if (lg::parse_name(session, log->name, parsed) != 0)
      return static_cast<int>(TQ_INVALID_ARGUMENT);
    if (!lg::owner_or_admin(session, parsed)) return static_cast<int>(TQ_LOG_NOT_ALLOWED);
    const int rc = lg::exec(session,
                            format("UPDATE %s.vek_logfiles SET  flags = %d  WHERE logfile_id = %d",
                                   parsed.owner.c_str(), static_cast<int32_t>(log->flags),
                                   log->logfile_id),
                            DB_EXEC_DEFAULT);
    return rc == TQ_NAME_IN_USE ? static_cast<int>(TQ_SUCCESS) : rc;
  });
}

int DB_log_get_by_name(DB_SESSION* session, const char* name, TQ_LOGINFO* log) {
  return S_entry(session, name != nullptr && name[0] != '\0' && log != nullptr, [&] {
    lg::Name parsed;
    if (lg::parse_name(session, name, parsed) != 0) return static_cast<int>(TQ_INVALID_ARGUMENT);
    return lg::get_by_name(session, parsed, *log);
  });
}

int DB_log_get_by_owner(DB_SESSION* session, const char* owner, TQ_LOGINFO** list,
                        int32_t* count) {
  return S_entry(session, list != nullptr && count != nullptr, [&] {
    *list = nullptr;
    *count = 0;
    // A null or empty owner stands for the session user.
    std::string who = owner != nullptr && owner[0] != '\0' ? owner : lg::session_user(session);
    char upper[DB_OWNER_SIZE];
    vek::db::store(upper, sizeof upper, who.c_str());
    // Raised to upper case before the check, as the owner goes into the statement as an
    // identifier.
    db_upper_identifier(session, upper, sizeof upper);
    if (db_is_sql_identifier(upper) == 0) return static_cast<int>(TQ_INVALID_ARGUMENT);
    std::vector<TQ_LOGINFO> found;
    if (int rc = S_read_list(session, upper, "", found); rc != 0) return rc;
    return S_copy_list(found, list, count);
  });
}

// The owner is the owner of the log files, not of the table; the table's owner belongs in the
// table name. The name is resolved to its registration id, and the log files are selected by that
// id.
int DB_log_get_by_table(DB_SESSION* session, const char* owner, const char* table,
                        TQ_LOGINFO** list, int32_t* count) {
  return S_entry(session, table != nullptr && table[0] != '\0' && list != nullptr &&
                              count != nullptr,
                 [&] {
                   *list = nullptr;
                   *count = 0;
                   std::string who = owner != nullptr && owner[0] != '\0'
                                         ? owner
                                         : lg::session_user(session);
                   char upper[DB_OWNER_SIZE];
                   vek::db::store(upper, sizeof upper, who.c_str());
                   db_upper_identifier(session, upper, sizeof upper);
                   if (db_is_sql_identifier(upper) == 0)
                     return static_cast<int>(TQ_INVALID_ARGUMENT);
                   TQ_REGINFO reg{};
                   const DB_HOST_CONFIG& host = session->host_config;
                   if (int rc = host.registration_callback(host.host_user_data, table, &reg);
                       rc != 0)
                     return rc;
                   std::vector<TQ_LOGINFO> found;
                   if (int rc = S_read_list(session, upper,
                                            format("(registration_id = %d)", reg.registration_id),
                                            found);
                       rc != 0)
                     return rc;
                   return S_copy_list(found, list, count);
                 });
}

// Relies on the ids inside the caller's record. After the log file has been emptied, an older
// record still holds the former data id and counts the old rows.
int DB_log_count(DB_SESSION* session, const TQ_LOGINFO* log, int32_t* count) {
  return S_entry(session, log != nullptr && count != nullptr, [&] {
    *count = 0;
    lg::Name parsed;
    if (lg::parse_name(session, log->name, parsed) != 0)
      return static_cast<int>(TQ_INVALID_ARGUMENT);
    return lg::count(session, parsed, *log, count);
  });
}

int DB_log_open(DB_SESSION* session, TQ_LOGINFO* log, int32_t mode, int32_t* descriptor) {
  // Checked here because a missing argument gives TQ_NULL_ARGUMENT for this call, where S_entry
  // would answer TQ_INVALID_ARGUMENT.
  if (session == nullptr || log == nullptr || descriptor == nullptr) return TQ_NULL_ARGUMENT;
  return S_entry(session, true, [&] { return S_open(session, *log, mode, descriptor); });
}

int DB_log_close(DB_SESSION* session, int32_t descriptor) {
  return S_entry(session, true, [&] { return S_close(session, descriptor); });
}

int DB_log_add_id_list(DB_SESSION* session, int32_t descriptor, const int32_t* ids,
                       int32_t count) {
  return S_entry(session, true, [&] { return S_add_ids(session, descriptor, ids, count); });
}

int DB_log_delete_id_list(DB_SESSION* session, int32_t descriptor, const int32_t* ids,
                          int32_t count) {
  return S_entry(session, true, [&] { return S_delete_ids(session, descriptor, ids, count); });
}

int DB_log_get_id_list(DB_SESSION* session, int32_t descriptor, int32_t max, int32_t* ids,
                       int32_t* count) {
  return S_entry(session, ids != nullptr && count != nullptr,
                 [&] { return S_get_ids(session, descriptor, max, ids, count); });
}

// Copies the record kept since the open and does not query the database, so changes made to the
// entry afterwards do not show. A bad descriptor is reported before a null log.
int DB_log_get_by_fdes(DB_SESSION* session, int32_t descriptor, TQ_LOGINFO* log) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  if (session->log_initialized == 0) return TQ_LOG_NOT_ALLOWED;
  const DB_OPEN_LOGFILE* node = S_find(session, descriptor);
  if (node == nullptr) return TQ_LOG_INVALID_DESCRIPTOR;
  if (log == nullptr) return TQ_INVALID_ARGUMENT;
  *log = node->log;
  return TQ_SUCCESS;
}

// The three objects are granted one after another with the SELECT privilege, which lets the
// grantee read log files but not change them.
int DB_log_grant_access(DB_SESSION* session, const char* owner, const char* grantee) {
  return S_entry(session, owner != nullptr && grantee != nullptr, [&] {
    return S_grants(session, owner, grantee, [&](const std::string& object) {
      return DB_table_grant_access(session, object.c_str(), TQ_REG_PRIV_SELECT, 0, grantee);
    });
  });
}

int DB_log_revoke_access(DB_SESSION* session, const char* owner, const char* grantee) {
  return S_entry(session, owner != nullptr && grantee != nullptr, [&] {
    return S_grants(session, owner, grantee, [&](const std::string& object) {
      return DB_table_revoke_access(session, object.c_str(), TQ_REG_PRIV_SELECT, grantee);
    });
  });
}

int DB_log_system_tables_exist(DB_SESSION* session) {
  // Works without DB_log_init, so a caller can test for the tables, and create them with the call
  // below, before starting log file use.
  return S_entry(session, true, [&] { return S_tables_exist(session); }, false);
}

int DB_log_system_tables_create(DB_SESSION* session) {
  return S_entry(session, true, [&] { return S_tables_create(session); }, false);
}

}  // extern "C"

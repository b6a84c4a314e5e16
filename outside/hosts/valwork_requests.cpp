// valwork's request dispatch: every request's arguments are read by the request table; the
// requests this server carries run their handler, every other one answers -88.
#include "outside/hosts/valwork_requests.h"

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/system/command_names.h"
#include "outside/hosts/request_args.h"
#include "outside/hosts/valwork_reply.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_instance.h"
#include "vek/db_layer.h"
#include "vek/db_mvtable.h"
#include "vek/db_log.h"
#include "vek/db_registry.h"
#include "vek/db_row_lock.h"
#include "vek/db_table.h"
#include "vek/tq_layerinfo.h"
#include "vek/tqs_loginfo.h"
#include "vek/tqs_messages.h"
#include "vek/vek_codes.h"

namespace vek::hosts {
namespace {



// ---- errors, transactions, the server ------------------------------------------------------
int get_connection_error(Server& s, const Args&) {
  // Sends the record that keep_error stored for the last request that failed. A request that
  // succeeds in between leaves it in place, because serve_request clears only the session's and
  // the stream's records.
  return Reply(s).l(s.error.error_code).l(s.error.dbms_code).s(s.error.message)
      .s(s.error.message2).end();
}

// The four transaction requests are marked own_end in serve_request, so commit_before_reply is
// false and done() sends the status without ending the transaction that was just started.
int begin_transaction(Server& s, const Args&) {
  const int rc = DB_trans_user_start(s.session);
  return rc != 0 ? rc : done(s);
}
int commit_transaction(Server& s, const Args&) {
  const int rc = DB_trans_user_commit(s.session);
  return rc != 0 ? rc : done(s);
}
int rollback_transaction(Server& s, const Args&) {
  const int rc = DB_trans_user_rollback(s.session);
  return rc != 0 ? rc : done(s);
}
// Also marked own_end: the switch itself decides what becomes of the open work, and neither the
// reply nor the dispatch commits or rolls back around it.
int set_auto_commit(Server& s, const Args& a) {
  const int rc = DB_trans_set_autocommit(s.session, a[0].l);
  return rc != 0 ? rc : done(s);
}

int get_release(Server& s, const Args&) {
  RELEASE release{};
  // TQS_get_release gives the description's length, not a status.
  TQS_get_release(&release);
  Reply r(s);
  // CH_write_release is not one of Reply's chained writers, so its result is folded into ok by
  // hand. The && also skips the write when the commit or the status failed before it; end() then
  // tells the two apart, giving the commit's failure or kBroken. The other record writers below
  // follow the same pattern.
  r.ok = r.ok && CH_write_release(s.channel, &release) == 0;
  return r.end();
}

int get_server_time(Server& s, const Args&) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // The fields are handed over as struct tm holds them, in its own order: months count from 0 and
  // years from 1900, so March 2024 goes in as month 2 and year 124.
  TQ_DATETIME d{t.tm_sec, t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
  Reply r(s);
  r.ok = r.ok && CH_write_date(s.channel, &d) == 0;
  return r.end();
}

int get_db_user_name(Server& s, const Args&) {
  char user[32] = {};
  DB_instance_get_current_user(s.session, user);
  return Reply(s).s(user).end();
}

int get_admin_name(Server& s, const Args&) {
  char user[32] = {};
  DB_instance_get_admin_user(s.session, user);
  return Reply(s).s(user).end();
}

// The instance's orderly stop, asked by the administrator: the listener stops every server,
// this one after its answer.
int shutdown_instance(Server& s, const Args&) {
  char user[32] = {};
  char admin[32] = {};
  DB_instance_get_current_user(s.session, user);
  DB_instance_get_admin_user(s.session, admin);
  // An empty administrator name refuses outright. Without that test, two lookups that both left
  // their buffers empty would compare equal and let the request through.
  if (admin[0] == '\0' || strcasecmp(user, admin) != 0) return TQ_NO_PERMISSIONS;
  // The stored pid must still be this process's parent. Once the listener has gone, getppid gives
  // another process, and the old pid may belong to something unrelated. Values up to 1 are
  // excluded because kill() takes 0 and negative numbers as process groups, and 1 is init.
  if (s.listener_pid <= 1 || s.listener_pid != static_cast<int>(::getppid())) return TQ_FAILURE;
  // The answer is flushed before the signal goes out, since the listener's stop reaches this
  // process as well. When the commit or the write fails, no signal is sent and the instance keeps
  // running.
  const int rc = done(s);
  if (rc == 0) ::kill(s.listener_pid, SIGTERM);
  return rc;
}

// ---- log files -------------------------------------------------------------------------------
int write_logfile(Reply& r, const TQ_LOGINFO& log) {
  // The reply comes by reference because the caller may already have written values into it:
  // open_log_by_record sends the descriptor first and the log record after it.
  r.ok = r.ok && CH_write_logfile(r.c, &log) == 0;
  return r.end();
}

// A log file by name over the ids of a table (a registered one: the target's rows).
int open_log(Server& s, const Args& a) {
  TQ_LOGINFO log{};
  // Four bytes take in the terminating zero of the three-letter tag.
  std::memcpy(log.tag, "LoG", 4);
  // The comparison is >= so that the terminating zero still fits: a name one byte shorter than the
  // field is the longest accepted, and the strcpy below relies on it.
  if (a[0].s.size() >= sizeof log.name) return TQ_INVALID_ARGUMENT;
  std::strcpy(log.name, a[0].s.c_str());
  // An empty table name is allowed and leaves the log without a target object.
  if (!a[1].s.empty()) {
    if (const int rc = TQS_loginfo_set_target_object(&log, 1, a[1].s.c_str(), nullptr); rc != 0)
      return rc;
  }
  int32_t descriptor = 0;
  const int rc = DB_log_open(s.session, &log, a[2].l, &descriptor);
  return rc != 0 ? rc : Reply(s).l(descriptor).end();
}

int open_log_by_record(Server& s, const Args& a) {
  // A copy, because the arguments are const and the record sent back after the descriptor is the
  // one DB_log_open worked on.
  TQ_LOGINFO log = a[0].logfile;
  int32_t descriptor = 0;
  const int rc = DB_log_open(s.session, &log, a[1].l, &descriptor);
  if (rc != 0) return rc;
  Reply r(s);
  r.l(descriptor);
  return write_logfile(r, log);
}

int close_log(Server& s, const Args& a) {
  const int rc = DB_log_close(s.session, a[0].l);
  return rc != 0 ? rc : done(s);
}

int delete_log(Server& s, const Args& a) {
  const int rc = DB_log_delete(s.session, a[0].s.c_str());
  return rc != 0 ? rc : done(s);
}

int log_add_one(Server& s, const Args& a) {
  // A single id goes through the list call as a list of one, so both requests share one path into
  // the log.
  const int32_t id = a[1].l;
  const int rc = DB_log_add_id_list(s.session, a[0].l, &id, 1);
  return rc != 0 ? rc : done(s);
}

int log_add_list(Server& s, const Args& a) {
  // A list argument carries its ids in ids and their number in l of the same slot.
  const int rc = DB_log_add_id_list(s.session, a[0].l, a[1].ids.data(), a[1].l);
  return rc != 0 ? rc : done(s);
}

int log_delete_list(Server& s, const Args& a) {
  const int rc = DB_log_delete_id_list(s.session, a[0].l, a[1].ids.data(), a[1].l);
  return rc != 0 ? rc : done(s);
}

int sort_log(Server& s, const Args& a) {
  int32_t count = 0;
  const int rc = DB_log_sort(s.session, a[0].s.c_str(), &count);
  return rc != 0 ? rc : Reply(s).l(count).end();
}

int count_log_by_name(Server& s, const Args& a) {
  TQ_LOGINFO log{};
  // The count needs a full log record, so the name is resolved first; when that fails the count is
  // skipped and the lookup's status is the answer.
  int rc = DB_log_get_by_name(s.session, a[0].s.c_str(), &log);
  int32_t count = 0;
  if (rc == 0) rc = DB_log_count(s.session, &log, &count);
  return rc != 0 ? rc : Reply(s).l(count).end();
}

int count_log(Server& s, const Args& a) {
  int32_t count = 0;
  const int rc = DB_log_count(s.session, &a[0].logfile, &count);
  return rc != 0 ? rc : Reply(s).l(count).end();
}

int combine_logs(Server& s, const Args& a) {
  int32_t count = 0;
  const int rc = DB_log_combine(s.session, a[0].s.c_str(), a[1].s.c_str(), a[2].s.c_str(),
                                a[3].l, &count);
  return rc != 0 ? rc : Reply(s).l(count).end();
}

int copy_log(Server& s, const Args& a) {
  const int rc = DB_log_copy(s.session, a[0].s.c_str(), a[1].s.c_str());
  return rc != 0 ? rc : done(s);
}

int make_log_name(Server& s, const Args&) {
  // No size is passed along with the buffer, so it must hold the longest name DB_log_make_name can
  // produce. Shrinking it would let the call write past its end.
  char name[226] = {};
  const int rc = DB_log_make_name(s.session, name);
  return rc != 0 ? rc : Reply(s).s(name).end();
}

int log_by_name(Server& s, const Args& a) {
  TQ_LOGINFO log{};
  const int rc = DB_log_get_by_name(s.session, a[0].s.c_str(), &log);
  if (rc != 0) return rc;
  Reply r(s);
  return write_logfile(r, log);
}

int log_by_descriptor(Server& s, const Args& a) {
  TQ_LOGINFO log{};
  const int rc = DB_log_get_by_fdes(s.session, a[0].l, &log);
  if (rc != 0) return rc;
  Reply r(s);
  return write_logfile(r, log);
}

int write_log_list(Server& s, int rc, TQ_LOGINFO* list, int32_t count) {
  // Ownership is taken before rc is looked at, so a list that came with a failure is freed too. A
  // null list is fine, as unique_ptr does not call its deleter on null.
  std::unique_ptr<TQ_LOGINFO, decltype(&std::free)> owned(list, &std::free);
  if (rc != 0) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_logfile_list(s.channel, list, count) == 0;
  return r.end();
}

int logs_by_owner(Server& s, const Args& a) {
  TQ_LOGINFO* list = nullptr;
  int32_t count = 0;
  const int rc = DB_log_get_by_owner(s.session, a[0].s.c_str(), &list, &count);
  return write_log_list(s, rc, list, count);
}

int logs_by_table(Server& s, const Args& a) {
  TQ_LOGINFO* list = nullptr;
  int32_t count = 0;
  const int rc = DB_log_get_by_table(s.session, a[0].s.c_str(), a[1].s.c_str(), &list, &count);
  return write_log_list(s, rc, list, count);
}

int create_log(Server& s, const Args& a) {
  // DB_log_create works on this copy, and the copy is what the client gets back, including
  // whatever the call filled in.
  TQ_LOGINFO log = a[0].logfile;
  const int rc = DB_log_create(s.session, &log);
  if (rc != 0) return rc;
  Reply r(s);
  return write_logfile(r, log);
}

int alter_log(Server& s, const Args& a) {
  const int rc = DB_log_alter(s.session, &a[0].logfile);
  return rc != 0 ? rc : done(s);
}

// Up to max ids; the last ids of a log file come with status 0, the call after them -4.
int log_id_list(Server& s, const Args& a) {
  // Zero and negative counts stop here, before the cast to size_t below: -1 would turn into an
  // enormous vector size.
  if (a[1].l <= 0) return TQ_INVALID_ARGUMENT;
  // No more than one array of the transport carries; the client reads the count it gets.
  const int32_t max = std::min(a[1].l, s.comm_type != 0 ? kXdrIdsAtOnce : kIdsAtOnce);
  std::vector<int32_t> ids(static_cast<std::size_t>(max));
  int32_t count = 0;
  const int rc = DB_log_get_id_list(s.session, a[0].l, max, ids.data(), &count);
  // TQ_FINISHED together with ids counts as success. With 250 ids left and a max of 100, a last
  // batch of 50 that comes with TQ_FINISHED is still sent with status 0; only TQ_FINISHED with a
  // count of 0 goes out as a status.
  if (rc != 0 && !(rc == TQ_FINISHED && count > 0)) return rc;
  return Reply(s).ids(ids.data(), count).end();
}

int grant_log(Server& s, const Args& a) {
  const int rc = DB_log_grant_access(s.session, a[0].s.c_str(), a[1].s.c_str());
  return rc != 0 ? rc : done(s);
}

int revoke_log(Server& s, const Args& a) {
  const int rc = DB_log_revoke_access(s.session, a[0].s.c_str(), a[1].s.c_str());
  return rc != 0 ? rc : done(s);
}

int scan_registration(Server& s, bool by_name, const std::string& owner, const std::string& name,
                      int32_t id, TQ_REGINFO* record);

// ---- the table registry ------------------------------------------------------------------------
// Whether the connection works as the application (ApplicationIdsSet named it).
bool works_as(const Server& s, int32_t application) {
  return std::find(s.application_ids.begin(), s.application_ids.end(), application) !=
         s.application_ids.end();
}

// Works in a fixed order: look for an existing record, take an id, verify the table, insert the
// record, make the side tables, commit, and only then publish the entry in the shared region. Each
// step runs only while rc is 0, so the first failure falls through to the one cleanup block.
int create_registration(Server& s, const Args& a) {
  TQ_REGINFO reg = a[0].registration;
  // A table has one registration: a second one is refused before an id is taken.
  {
    // A record without an owner is looked up by its bare table name, which find_registration
    // completes with the current user.
    const std::string table =
        reg.owner[0] != '\0' ? std::string(reg.owner) + "." + reg.table_name : reg.table_name;
    TQ_REGINFO existing{};
    const int found = find_registration(s, table.c_str(), 0, &existing);
    if (found == 0) return TQ_TABLE_ALREADY_REGISTERED;
    // Only "not registered" lets the creation go on. Any other failure means the lookup gave no
    // answer, and carrying on could make a second registration.
    if (found != TQ_TABLE_NOT_REGISTERED) return found;
  }
  const int32_t id = SM_shared_info(s.shared, 23);
  // The counter gives a positive id. A negative value is already a status and is passed on; 0 is
  // neither, and has to become TQ_FAILURE because a returned 0 would tell the dispatch that a
  // reply was written.
  if (id <= 0) return id < 0 ? id : TQ_FAILURE;
  reg.registration_id = id;
  reg.registration_date = static_cast<uint32_t>(std::time(nullptr));
  int rc = DB_registration_verify_table(s.session, &reg);
  if (rc == 0) rc = DB_sp_registry_def_insert(s.session, &reg);
  // A table whose rows are locked gets its row-lock table.
  if (rc == 0 && (reg.object_flags & TQ_REG_ROW_LOCKING) != 0)
    rc = DB_row_lock_table_create(s.session, &reg);
  // A versioned table gets its versioning tables with its registration.
  if (rc == 0 && (reg.object_flags & TQ_REG_MULTIVERSION) != 0)
    rc = DB_registered_table_multiversion(s.session, &reg, 1);
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  // From here on the id is held, so a failure has to give it back as well as roll back. The
  // earlier returns come before an id was taken and need neither.
  if (rc != 0) {
    DB_trans_updt_rollback(s.session);
    SM_return_registration_id(s.shared, id);
    return rc;
  }
  // Comes after the commit: the region is shared with other servers, which would otherwise find an
  // entry for a record that might still be rolled back.
  SM_shared_registration_set(s.shared, id, &reg);
  return Reply(s).l(id).end();
}

int delete_registration(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  // Looked up by id, as the table name is null. The record supplies the flags for the application
  // check and for dropping the versioning tables, so it must be read before the delete.
  int rc = find_registration(s, nullptr, a[0].l, &reg);
  if (rc == 0) rc = application_allows(s, reg, TQ_REG_APP_DDL_LOCK);
  // The versioning tables go with the record.
  if (rc == 0 && (reg.object_flags & TQ_REG_MULTIVERSION) != 0)
    rc = DB_registered_table_multiversion(s.session, &reg, 0);
  if (rc == 0) rc = DB_sp_registry_def_delete(s.session, a[0].l);
  // The region is touched only after this commit succeeded. On a failure the entry and the id stay
  // as they were, and the dispatch rolls back the registry change.
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  if (rc != 0) return rc;
  // The entry is cleared before the id is given back. In the other order another server could take
  // the id again and publish its own entry, which this clear would then wipe out.
  SM_shared_registration_clear(s.shared, a[0].l);
  SM_return_registration_id(s.shared, a[0].l);
  return done(s);
}

// Rewrites a registration's record; the region's entry takes the registry's new record and
// keeps its row-id counter. A record that turns versioning on or off makes or drops the
// table's versioning tables first, so that the flag never stands without them.
int alter_registration(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  const TQ_REGINFO& wanted = a[0].registration;
  const int32_t id = wanted.registration_id;
  if (const int rc = find_registration(s, nullptr, id, &reg); rc != 0) return rc;
  if (const int rc = application_allows(s, reg, TQ_REG_APP_DDL_LOCK); rc != 0) return rc;
  // The owning application and its restrictions change only from a connection that works as
  // the application they had and as the one they get.
  constexpr int32_t kApplicationPart = TQ_REG_APP_BITS | TQ_REG_APP_DDL_LOCK | TQ_REG_APP_DML_LOCK;
  // Only the bits for the application and its two locks are compared, so a change to other flags
  // needs nothing beyond the DDL check above.
  if ((wanted.object_flags & kApplicationPart) != (reg.object_flags & kApplicationPart)) {
    // Both sides are checked. Moving a table from application 5 to application 7 needs a
    // connection that works as 5 and as 7; giving up ownership needs only 5, since TQ_REG_APP_NONE
    // asks for nothing.
    for (const int32_t flags : {reg.object_flags, wanted.object_flags}) {
      const int32_t application = TQ_reg_application_id(flags);
      if (application != TQ_REG_APP_NONE && !works_as(s, application))
        return TQ_NOT_OBJECT_APPLICATION;
    }
  }
  const bool versioned = (wanted.object_flags & TQ_REG_MULTIVERSION) != 0;
  // True only when the versioning bit differs between the stored and the wanted record; a table
  // that was versioned and stays so keeps its versioning tables untouched.
  const bool switched = versioned != ((reg.object_flags & TQ_REG_MULTIVERSION) != 0);
  // The stored record with just the wanted flags and row-id column laid over it. It goes to the
  // versioning calls, so owner and table name come from the registry and not from the client.
  TQ_REGINFO target = reg;
  target.object_flags = wanted.object_flags;
  std::memcpy(target.rowid_column, wanted.rowid_column, sizeof target.rowid_column);
  int rc = 0;
  // A row-id column the system is to maintain that the table does not have yet is added to
  // it first (ALTER TABLE refuses it on a table that has rows: the column takes no NULL).
  if ((wanted.object_flags & TQ_REG_ROWID_BY_VEK) != 0 && wanted.rowid_column[0] != '\0' &&
      ::strcasecmp(wanted.rowid_column, reg.rowid_column) != 0) {
    TQ_COLUMN_DEF column{};
    std::snprintf(column.column_name, sizeof column.column_name, "%s", wanted.rowid_column);
    column.column_type = TQ_INTEGER;
    column.size = 38;
    column.nulls_allowed = 0;
    // Built from the stored record, so the column is added to the table that is registered under
    // this id, whatever table name the client sent.
    const std::string table = std::string(reg.owner) + "." + reg.table_name;
    rc = DB_table_add_column(s.session, table.c_str(), &column);
    // A column that exists already is what the step wanted, so that status is dropped and rc
    // reset; anything else ends the request before the registry is changed.
    if (rc != 0 && rc != TQ_COLUMN_EXISTS) return rc;
    rc = 0;
  }
  if (switched) {
    rc = DB_registered_table_multiversion(s.session, &target, versioned ? 1 : 0);
    if (rc != 0) return rc;
  }
  rc = DB_sp_registry_def_update(s.session, &wanted);
  if (rc == 0) rc = DB_trans_updt_commit(s.session);
  // The record did not change, so the versioning tables must go back to match it. The rollback
  // clears the open work, then the opposite call runs with the old flags: tables just made are
  // dropped, tables just dropped are made again. The answer remains the first failure, not the
  // result of this undoing.
  if (rc != 0 && switched) {
    DB_trans_updt_rollback(s.session);
    target.object_flags = reg.object_flags;
    DB_registered_table_multiversion(s.session, &target, versioned ? 0 : 1);
    return rc;
  }
  // Reads the registry directly. find_registration would answer from the region's entry, which
  // still holds the old record at this point.
  if (rc == 0) rc = scan_registration(s, false, "", "", id, &reg);
  if (rc != 0) return rc;
  // The lambda captures nothing and receives the fresh record through the void pointer. It
  // overwrites the whole record and leaves its third argument alone.
  SM_shared_registration_operate(
      s.shared, id,
      [](void* fresh, TQ_REGINFO* record, int32_t*) {
        *record = *static_cast<const TQ_REGINFO*>(fresh);
        return 0;
      },
      &reg);
  return done(s);
}

// The caller's privileges on each table, read afresh: records of the registry and of the
// region carry none.
void fill_privileges(Server& s, TQ_REGINFO* list, std::size_t count) {
  // -1 marks a table as not answered. Entries the call leaves at -1 become 0 below, so a table
  // whose privileges could not be read shows none instead of a stale or odd value.
  for (std::size_t k = 0; k < count; ++k) list[k].permissions = -1;
  if (count != 0)
    DB_registration_list_get_permissions(s.session, list, static_cast<int32_t>(count));
  for (std::size_t k = 0; k < count; ++k)
    if (list[k].permissions == -1) list[k].permissions = 0;
}

// Takes the record by value because the privileges filled in belong to this caller alone.
int write_registration(Server& s, TQ_REGINFO reg) {
  fill_privileges(s, &reg, 1);
  Reply r(s);
  r.ok = r.ok && CH_write_registration(s.channel, &reg) == 0;
  return r.end();
}

int registration_by_id(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  const int rc = find_registration(s, nullptr, a[0].l, &reg);
  return rc != 0 ? rc : write_registration(s, reg);
}

int registration_by_name(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  const int rc = find_registration(s, a[0].s.c_str(), 0, &reg);
  return rc != 0 ? rc : write_registration(s, reg);
}

int registration_list(Server& s, const Args&) {
  std::vector<TQ_REGINFO> list;
  TQ_REGINFO reg{};
  // The second argument is 1 to start the scan and 0 to go on with it. A row is stored only after
  // its call returned 0, so an empty registry gives an empty list.
  int rc = DB_registration_scan(s.session, 1, &reg);
  for (; rc == 0; rc = DB_registration_scan(s.session, 0, &reg)) list.push_back(reg);
  // The loop stops on any non-zero status, but only TQ_FINISHED means the list is complete; a scan
  // that broke off halfway returns its status and the rows read so far are dropped.
  if (rc != TQ_FINISHED) return rc;
  fill_privileges(s, list.data(), list.size());
  Reply r(s);
  r.ok = r.ok && CH_write_registration_list(s.channel, list.data(),
                                            static_cast<int32_t>(list.size())) == 0;
  return r.end();
}

int dependent_tables(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  int rc = find_registration(s, nullptr, a[0].l, &reg);
  char** names = nullptr;
  int32_t count = 0;
  if (rc == 0) rc = DB_registration_get_dependent_tables(s.session, &reg, reg.table_name, &names, &count);
  std::vector<std::string> list;
  // The array and each name in it are separate allocations owned by this function. They are copied
  // and freed before rc is looked at, so a failed call leaves nothing behind.
  for (int32_t k = 0; names != nullptr && k < count; ++k) {
    list.emplace_back(names[k]);
    std::free(names[k]);
  }
  std::free(names);
  return rc != 0 ? rc : Reply(s).names(list).end();
}

// ---- user tables ---------------------------------------------------------------------------------
int create_table(Server& s, const Args& a) {
  const int rc = DB_table_create(s.session, a[0].s.c_str(),
                                 static_cast<int32_t>(a[1].columns.size()), a[1].columns.data(),
                                 a[2].s.c_str(), a[3].l);
  return rc != 0 ? rc : done(s);
}

int delete_table(Server& s, const Args& a) {
  // The application lock is checked first: a registered table restricted for DDL can be dropped
  // only from a connection that works as its application.
  if (const int rc = table_ddl_allowed(s, a[0].s.c_str()); rc != 0) return rc;
  const int rc = DB_table_drop(s.session, a[0].s.c_str());
  return rc != 0 ? rc : done(s);
}

int describe_table(Server& s, const Args& a) {
  int16_t count = 0;
  TQ_COLUMN_DEF* columns = nullptr;
  // A registered table's row-id column describes as such.
  TQ_REGINFO reg{};
  const bool registered = find_registration(s, a[0].s.c_str(), 0, &reg) == 0;
  const int rc = DB_table_describe(s.session, a[0].s.c_str(), registered ? &reg : nullptr,
                                   &count, &columns);
  // Holds the column array until the reply is written, and frees it on the failure return too.
  std::unique_ptr<TQ_COLUMN_DEF, decltype(&std::free)> owned(columns, &std::free);
  if (rc != 0) return rc;
  Reply r(s);
  r.ok = r.ok && CH_write_column_def(s.channel, count, columns) == 0;
  return r.end();
}

int list_tables(Server& s, const Args& a) {
  int32_t count = 0;
  char** tables = nullptr;
  // The protocol has no null string, so an empty second argument stands for "not given" and is
  // passed as null.
  const int rc = DB_table_list(s.session, a[0].l, a[1].s.empty() ? nullptr : a[1].s.c_str(),
                               &count, &tables);
  std::vector<std::string> list;
  for (int32_t k = 0; tables != nullptr && k < count; ++k) {
    list.emplace_back(tables[k]);
    std::free(tables[k]);
  }
  std::free(tables);
  return rc != 0 ? rc : Reply(s).names(list).end();
}

int table_permissions(Server& s, const Args& a) {
  int32_t privileges = 0;
  const int rc = DB_table_get_permissions(s.session, a[0].s.c_str(), a[1].s.c_str(), &privileges);
  return rc != 0 ? rc : Reply(s).l(privileges).end();
}

int create_index(Server& s, const Args& a) {
  // The order of the request is not that of the call: the request's second string goes in after
  // its third and fourth values. Check both lists when changing either.
  const int rc = DB_table_create_index(s.session, a[0].s.c_str(), a[2].s.c_str(), a[3].l, 0,
                                       a[1].s.c_str(), "", 0);
  return rc != 0 ? rc : done(s);
}

int drop_index(Server& s, const Args& a) {
  const int rc = DB_table_drop_index(s.session, nullptr, a[0].s.c_str());
  return rc != 0 ? rc : done(s);
}

// A registered table's grants reach its layer, raster, versioning and row-lock tables too.
int grant_table(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  const int rc =
      find_registration(s, a[0].s.c_str(), 0, &reg) == 0
          ? DB_registered_table_grant_access(s.session, &reg, a[1].l, a[2].l, a[3].s.c_str())
          : DB_table_grant_access(s.session, a[0].s.c_str(), a[1].l, a[2].l, a[3].s.c_str());
  return rc != 0 ? rc : done(s);
}

int revoke_table(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  const int rc = find_registration(s, a[0].s.c_str(), 0, &reg) == 0
                     ? DB_registered_table_revoke_access(s.session, &reg, a[1].l, a[2].s.c_str())
                     : DB_table_revoke_access(s.session, a[0].s.c_str(), a[1].l, a[2].s.c_str());
  return rc != 0 ? rc : done(s);
}

int rename_table(Server& s, const Args& a) {
  // The check uses the table's present name, as that is the one a registration would be found
  // under.
  if (const int rc = table_ddl_allowed(s, a[0].s.c_str()); rc != 0) return rc;
  const int rc = DB_table_rename(s.session, a[0].s.c_str(), a[1].s.c_str());
  return rc != 0 ? rc : done(s);
}

int add_column(Server& s, const Args& a) {
  // The argument is a column list, but this request adds exactly one; an empty list would leave
  // data() with nothing to point at.
  if (a[1].columns.size() != 1) return TQ_INVALID_ARGUMENT;
  const int rc = DB_table_add_column(s.session, a[0].s.c_str(), a[1].columns.data());
  return rc != 0 ? rc : done(s);
}

int drop_column(Server& s, const Args& a) {
  const int rc = DB_table_drop_column(s.session, a[0].s.c_str(), a[1].s.c_str());
  return rc != 0 ? rc : done(s);
}

// ---- layers ------------------------------------------------------------------------------------
int write_layer(Server& s, const TQ_LAYERINFO* layer) {
  Reply r(s);
  r.ok = r.ok && CH_write_layer(s.channel, layer) == 0;
  return r.end();
}

int layer_by_id(Server& s, const Args& a) {
  TQ_LAYERINFO* layer = nullptr;
  const int rc = DB_layer_get_info(s.session, nullptr, a[0].l, &layer);
  return rc != 0 ? rc : write_layer(s, layer);
}

int layer_by_name(Server& s, const Args& a) {
  TQ_LAYERINFO* layer = nullptr;
  char user[32] = {};
  // The user name is always fetched and passed along, whether or not the request named a column.
  DB_instance_get_current_user(s.session, user);
  const int rc = DB_layer_get_info_by_table_name(
      s.session, nullptr, a[0].s.c_str(), a[1].s.empty() ? nullptr : a[1].s.c_str(), user, &layer);
  return rc != 0 ? rc : write_layer(s, layer);
}

// Every layer the user may select, with its coordinate reference.
int all_layers(Server& s, const Args&) {
  // Owns one layer's coordinate reference and its text. The text is freed first because the
  // pointer to it sits inside the reference. TQ_LAYERINFO itself frees nothing, which is why the
  // layers are held through pointers to this type.
  struct Held {
    TQ_LAYERINFO layer{};
    ~Held() {
      if (layer.coordref == nullptr) return;
      std::free(layer.coordref->srtext);
      SgCoordRefFree(layer.coordref);
    }
  };
  std::vector<std::unique_ptr<Held>> held;
  auto fresh = [] {
    auto h = std::make_unique<Held>();
    if (SgCoordRefCreate(&h->layer.coordref) != 0) return std::unique_ptr<Held>();
    h->layer.coordref->srtext = static_cast<char*>(std::calloc(1024, 1));
    return h;
  };
  // The layer to be filled must have its coordinate reference and text buffer ready before each
  // fetch, so one is prepared ahead of the first call.
  auto next = fresh();
  if (next == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  int rc = DB_layer_first(s.session, &next->layer);
  // TQ_NO_PERMISSIONS means one layer was passed over, not that the scan failed. The prepared
  // buffer was not handed to the list in that case and serves the next fetch.
  while (rc == 0 || rc == TQ_NO_PERMISSIONS) {
    if (rc == 0) {
      held.push_back(std::move(next));
      next = fresh();
      if (next == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    }
    rc = DB_layer_next(s.session, &next->layer);
  }
  if (rc != TQ_FINISHED) return rc;
  // These are shallow copies, laid side by side because the writer takes an array. Their
  // coordinate references still belong to held, which has to outlive the write below.
  std::vector<TQ_LAYERINFO> list;
  for (const auto& h : held) list.push_back(h->layer);
  Reply r(s);
  r.ok = r.ok && CH_write_layer_list(s.channel, list.data(), static_cast<int32_t>(list.size())) == 0;
  return r.end();
}

// Starts with an empty table, fills in the handlers of this file and lets each family add its own.
// An entry still null afterwards is a request that serve_request answers with TQ_REFUSED.
std::array<Handler, VEK_COMMAND_COUNT> make_handlers() {
  std::array<Handler, VEK_COMMAND_COUNT> h{};
  h[kGetConnectionError] = get_connection_error;
  h[kBeginTransaction] = begin_transaction;
  h[kCommitTransaction] = commit_transaction;
  h[kRollbackTransaction] = rollback_transaction;
  h[kSetAutoCommit] = set_auto_commit;
  h[kGetRlsVersion] = get_release;
  h[kGetServerTime] = get_server_time;
  h[kGetDbUserName] = get_db_user_name;
  h[kGetVekdbaName] = get_admin_name;
  h[kShutdown] = shutdown_instance;
  h[kOpenLog] = open_log;
  h[kCloseLog] = close_log;
  h[kDeleteLog] = delete_log;
  h[kLogId] = log_add_one;
  h[kLogIdList] = log_add_list;
  h[kSortLog] = sort_log;
  h[kLogCount] = count_log_by_name;
  h[kCombineLogs] = combine_logs;
  h[kCopyLog] = copy_log;
  h[kMakeLogName] = make_log_name;
  h[kLogOpenByLoginfo] = open_log_by_record;
  h[kLogGetByName] = log_by_name;
  h[kLogGetByOwner] = logs_by_owner;
  h[kLogGetByTable] = logs_by_table;
  h[kLogGetOpenLoginfo] = log_by_descriptor;
  h[kLogCreate] = create_log;
  h[kLogAlter] = alter_log;
  h[kLogCountIds] = count_log;
  h[kLogGetIdList] = log_id_list;
  h[kLogDeleteIdList] = log_delete_list;
  h[kLogGrantAccess] = grant_log;
  h[kLogRevokeAccess] = revoke_log;
  h[kRegistrationCreate] = create_registration;
  h[kRegistrationDelete] = delete_registration;
  h[kRegistrationGetById] = registration_by_id;
  h[kRegistrationGetByName] = registration_by_name;
  h[kRegistrationGetList] = registration_list;
  h[kRegistrationGetDependentTab] = dependent_tables;
  h[kRegistrationAlter] = alter_registration;
  h[kTableCreate] = create_table;
  h[kTableDelete] = delete_table;
  h[kTableDescribe] = describe_table;
  h[kTableList] = list_tables;
  h[kTableGetPermissions] = table_permissions;
  h[kTableCreateIndex] = create_index;
  h[kTableDeleteIndex] = drop_index;
  h[kTableGrantAccess] = grant_table;
  h[kTableRevokeAccess] = revoke_table;
  h[kTableRename] = rename_table;
  h[kTableAddColumn] = add_column;
  h[kTableDropColumn] = drop_column;
  h[kGetFeatureType] = layer_by_id;
  h[kGetFeatureTypeByName] = layer_by_name;
  h[kGetAllFeatureTypes] = all_layers;
  add_stream_handlers(h);
  add_version_handlers(h);
  add_lock_handlers(h);
  add_layer_handlers(h);
  add_raster_handlers(h);
  add_catalog_handlers(h);
  // The table says which requests are served; a handler without its row's mark (or a mark
  // without its handler) is a build mistake.
  for (int32_t code = 0; code < request_count(); ++code) {
    // Both sides are reduced to bool, so the test trips in either direction: a handler with served
    // 0, or served set with no handler.
    if ((h[static_cast<std::size_t>(code)] != nullptr) != (request_row(code)->served != 0)) {
      std::fprintf(stderr, "valwork: request %d is marked otherwise in the table\n", code);
      std::abort();
    }
  }
  return h;
}

// Built during static initialization, so a mismatch aborts the process before it serves a request.
const std::array<Handler, VEK_COMMAND_COUNT> kHandlers = make_handlers();

// An old-protocol peer sends its own codes: the current code of each, -1 where none.
std::array<int32_t, VEK_COMMAND_COUNT> make_old_codes() {
  std::array<int32_t, VEK_COMMAND_COUNT> current{};
  current.fill(-1);
  for (int32_t code = 0; code < VEK_COMMAND_COUNT; ++code) {
    const int32_t old = OLD_COMMAND_CODES[code];
    // Inverts the list: if the current code 7 had the old code 3, slot 3 becomes 7. Old codes
    // outside the table are skipped and leave the -1 from fill().
    if (old >= 0 && old < VEK_COMMAND_COUNT) current[static_cast<std::size_t>(old)] = code;
  }
  return current;
}

const std::array<int32_t, VEK_COMMAND_COUNT> kFromOldCodes = make_old_codes();

// Chooses what get_connection_error will report: the stream's record if it is set, otherwise the
// session's. When neither holds an error, as when a handler returns TQ_INVALID_ARGUMENT on its
// own, the record is the bare status. A refused request replaces any record with its own message.
void keep_error(Server& s, int status, const char* request, const TQ_ERROR& session_error) {
  // A stream's record is the more precise one when the stream failed.
  const TQ_ERROR& failed = s.stream_error.error_code != 0 ? s.stream_error : session_error;
  s.error = failed;
  if (s.error.error_code == 0 || status == TQ_REFUSED) {
    s.error = TQ_ERROR{};
    s.error.error_code = status;
    if (status == TQ_REFUSED) {
      std::snprintf(s.error.message, sizeof s.error.message,
                    "Request %s is not served by this server", request);
    }
  }
}

// The registry scan: the registration of owner.name, or of id when table is null.
int scan_registration(Server& s, bool by_name, const std::string& owner, const std::string& name,
                      int32_t id, TQ_REGINFO* record) {
  TQ_REGINFO reg{};
  // Rows are read into a local record, so the caller's is written only on a match. Names are
  // compared without regard to case.
  int rc = DB_registration_scan(s.session, 1, &reg);
  for (; rc == 0; rc = DB_registration_scan(s.session, 0, &reg)) {
    const bool match = !by_name ? reg.registration_id == id
                                : strcasecmp(reg.owner, owner.c_str()) == 0 &&
                                      strcasecmp(reg.table_name, name.c_str()) == 0;
    if (match) {
      *record = reg;
      // Close the scan: it belongs to the session.
      while (DB_registration_scan(s.session, 0, &reg) == 0) {
      }
      return 0;
    }
  }
  // The scan ran out without a match only if it ended with TQ_FINISHED. Callers depend on the
  // difference: create_registration and registration_to_mark take "not registered" as leave to go
  // on, which a database failure must not give them.
  if (rc != TQ_FINISHED) return rc;
  return by_name ? TQ_TABLE_NOT_REGISTERED : TQ_INVALID_REGISTRATION_ID;
}

// The database numbers of a session whose connection is gone: "end-of-file on communication
// channel" and "not connected".
bool connection_lost(const TQ_ERROR& e) { return e.dbms_code == 3113 || e.dbms_code == 3114; }

}  // namespace

// Tests the one lock bit the caller names. A table without that bit is open to every connection,
// even when it belongs to an application.
int application_allows(const Server& s, const TQ_REGINFO& reg, int32_t lock) {
  if ((reg.object_flags & lock) == 0) return 0;
  return works_as(s, TQ_reg_application_id(reg.object_flags)) ? 0 : TQ_NOT_OBJECT_APPLICATION;
}

int table_ddl_allowed(Server& s, const char* table) {
  TQ_REGINFO reg{};
  const int rc = find_registration(s, table, 0, &reg);
  // A table that is not registered has no application to restrict it, so the database's own
  // privileges decide. Other lookup failures are returned, so an unreadable registry does not open
  // the table.
  if (rc == TQ_TABLE_NOT_REGISTERED) return 0;
  return rc != 0 ? rc : application_allows(s, reg, TQ_REG_APP_DDL_LOCK);
}

// The region's entry first; a registration found only in the registry becomes an entry.
int find_registration(Server& s, const char* table, int32_t id, TQ_REGINFO* record) {
  std::string owner;
  std::string name;
  if (table != nullptr) {
    const std::string full = table;
    // Splits at the first dot: "gis.roads" gives owner "gis" and name "roads". Without a dot the
    // current user is the owner.
    const std::size_t dot = full.find('.');
    if (dot != std::string::npos) {
      owner = full.substr(0, dot);
      name = full.substr(dot + 1);
    } else {
      char user[32] = {};
      DB_instance_get_current_user(s.session, user);
      owner = user;
      name = full;
    }
    // Owner and name are put in upper case for the lookup in the region. The cast to unsigned char
    // is needed because toupper is undefined for negative char values.
    for (char& c : owner) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (s.shared != nullptr) {
    // The two lookups match the two ways to call: by owner and name when a table is given, by id
    // when it is null.
    const int rc = table != nullptr
                       ? SM_registration_find(s.shared, "", owner.c_str(), name.c_str(), record)
                       : SM_shared_registration_get(s.shared, id, record);
    // An id the listener claimed at its start-up reads back as an empty entry until a server
    // fills it from the registry: only a filled entry answers.
    if (rc == 0 && record->table_name[0] != '\0') return 0;
  }
  // Reached when there is no region, no entry, or only an empty one; the scan overwrites whatever
  // the region lookup left in record.
  const int rc = scan_registration(s, table != nullptr, owner, name, id, record);
  if (rc == 0 && s.shared != nullptr) {
    // The id comes from the record found, since a lookup by name passes 0 as id.
    SM_shared_registration_set(s.shared, record->registration_id, record);
  }
  return rc;
}

int registration_to_mark(Server& s, const char* owner, const char* table, TQ_REGINFO* record,
                         bool* made) {
  *made = false;
  // The owner is always spelled out, so the lookup does not fall back on the current user.
  const std::string full = std::string(owner) + "." + table;
  const int rc = find_registration(s, full.c_str(), 0, record);
  // Returns both for a found registration, with status 0 and made false, and for a failed lookup.
  // Only a table without a registration goes on to get a new record.
  if (rc != TQ_TABLE_NOT_REGISTERED) return rc;
  *record = TQ_REGINFO{};
  std::memcpy(record->tag, "ReG", 4);
  std::snprintf(record->owner, sizeof record->owner, "%s", owner);
  std::snprintf(record->table_name, sizeof record->table_name, "%s", table);
  // Draws from the same counter as create_registration. Nothing is written to the registry or the
  // region here: with made true, the caller holds a fresh id and a record that exists only in
  // memory.
  record->registration_id = SM_shared_info(s.shared, 23);
  if (record->registration_id <= 0)
    return record->registration_id < 0 ? record->registration_id : TQ_FAILURE;
  record->registration_date = static_cast<uint32_t>(std::time(nullptr));
  record->minimum_id = 1;
  *made = true;
  return 0;
}

void restore_state(Server& server) {
  // A state id of 0 means there is no state to put back, and the session is left as it is.
  if (server.state_id != 0) DB_state_set_current(server.session, server.state_id);
}

// Carries one request from command to answer. It returns 0 once the client has its answer, even
// when that answer is a failure status, and non-zero when the connection or the database session
// can no longer be used.
int serve_request(Server& s) {
  int32_t code = 0;
  if (CH_read_command(s.channel, &code) != 0) return 1;
  if (s.old_protocol != 0) {
    // The range check keeps a bad code from indexing the table. It becomes -1, the same value an
    // old code without a current one gives.
    code = code >= 0 && code < VEK_COMMAND_COUNT ? kFromOldCodes[static_cast<std::size_t>(code)] : -1;
  }
  const RequestRow* row = request_row(code);
  // Without a row the layout of the arguments is unknown, so the bytes that follow cannot be
  // skipped and the next request could not be found; it ends here without an answer.
  if (row == nullptr) return TQ_INVALID_ARGUMENT;
  // One set of argument values serves every request of the connection.
  static Args args;
  // The arguments are read even for a request that will be refused, so that the channel stands at
  // the start of the next one.
  if (read_args(s.channel, row->arguments, &args) != 0) return TQ_NET_FAILURE;
  const Handler handler = kHandlers[static_cast<std::size_t>(code)];
  // Both error records are emptied before the handler runs, so what they hold afterwards belongs
  // to this request.
  DB_instance_clear_xerr(s.session);
  s.stream_error = TQ_ERROR{};
  // Outside a user transaction every request ends its transaction: committed before its
  // reply goes out (and once more after the handler, for work that follows the reply),
  // rolled back after a failure (the transaction requests end their own).
  const bool own_end = code == kBeginTransaction || code == kCommitTransaction ||
                       code == kRollbackTransaction || code == kSetAutoCommit;
  // Read by Reply's constructor, which commits before it writes status 0. A client that sees
  // success therefore knows its work was committed.
  s.commit_before_reply = handler != nullptr && !own_end;
  // A request whose arguments were above their bounds answers without its handler.
  if (args.refused != 0) {
    s.stream_error.error_code = args.refused;
    std::snprintf(s.stream_error.message, sizeof s.stream_error.message,
                  "Request %s carries a list above %d ids", row->name,
                  s.comm_type != 0 ? kXdrIdsAtOnce : kIdsAtOnce);
  }
  // The refusal of an oversized list comes first, so a handler never sees such arguments.
  const int status = args.refused != 0    ? args.refused
                     : handler != nullptr ? handler(s, args)
                                          : TQ_REFUSED;
  // Reset at once, so that a Reply made outside a request does not commit.
  s.commit_before_reply = false;
  // A session that lost its database (a restart, an ended backend) serves nothing again:
  // the server ends, and its client finds the connection closed.
  if (connection_lost(DB_instance_get_xerr(s.session)) || connection_lost(s.stream_error))
    return TQ_DBMS_CONNECTION_LOST;
  if (handler != nullptr && !own_end) {
    // kBroken is treated like success: the handler got as far as its reply, and only the client's
    // side of the connection failed. The work is committed here and the broken connection is
    // reported further down.
    if (status == 0 || status == kBroken) {
      DB_trans_updt_commit(s.session);
      // Checked again because the connection can also be lost during this commit.
      if (connection_lost(DB_instance_get_xerr(s.session))) return TQ_DBMS_CONNECTION_LOST;
    } else {
      // Copied before the rollback, which runs on the same session and could replace the record of
      // the real failure.
      const TQ_ERROR failed = DB_instance_get_xerr(s.session);
      DB_trans_updt_rollback(s.session);
      keep_error(s, status, row->name, failed);
      if (CH_write_long(s.channel, status) != 0 || CH_flush(s.channel) != 0) return TQ_NET_FAILURE;
      return 0;
    }
  }
  if (status == kBroken) return TQ_NET_FAILURE;
  if (status == 0) return 0;
  // Reached with a failed transaction request or a request without a handler. Neither is rolled
  // back here: a failed commit or a refused request leaves the user's transaction for the client
  // to end.
  keep_error(s, status, row->name, DB_instance_get_xerr(s.session));
  if (CH_write_long(s.channel, status) != 0 || CH_flush(s.channel) != 0) return TQ_NET_FAILURE;
  return 0;
}

}  // namespace vek::hosts

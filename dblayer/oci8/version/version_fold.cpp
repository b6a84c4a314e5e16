// State operations on versioned tables: a lineage folded into the base table, a chain of
// states folded into one state, and the net changes of states copied into a new state. Each
// step is one set-based statement over the table; only LONG RAW values travel through the
// server, row by row. The host chooses the states and takes the locks.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/layer/layer_catalog.h"
#include "dblayer/oci8/registry/registry_mvtable.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_mvtable.h"
#include "vek/db_log.h"
#include "vek/db_names.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

using vek::db::format;

// Rewrites the adds, deletes and, when enabled, equivalence tables of a versioned table so that
// one state, or the base table, holds what several states held. A version is known by row id and
// state id, with state 0 for the base table; a deletes row names such a version and the state that
// ended it. Each worker derives the table names, runs its statements in a fixed order and commits
// at the end. The two folds also log feature ids before the rows disappear, and the orphan
// clean-up reads that log after the commit.
constexpr uint32_t kLongRawPiece = 1048576;

// The presence of the variable is what counts, so an empty value enables the equivalence
// statements too. It is read anew for each operation.
bool S_equivs() { return std::getenv("VEKEQUIVS") != nullptr; }

// The row id column name is borrowed from the registration, so this object must not outlive the
// TQ_REGINFO it was made from.
struct Tables : DB_MV_TABLE_NAMES {
  const char* rowid;
};

Tables S_tables(DB_SESSION* session, const TQ_REGINFO& r) {
  return Tables{db_mv_table_names(session, r), r.rowid_column};
}

// A statement run directly: mode 1 commits, 2 leaves the transaction open. The operation's
// message (with table and state) and the step's line go to the debug stream.
int S_direct(DB_SESSION* session, const std::string& sql, int32_t mode, const char* operation,
             const std::string& table, int32_t state, const char* step) {
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, mode);
  if (ora == 0) return TQ_SUCCESS;
  TQS_print_debug(stderr, "%s (%s,%d) Execute Immediate error (%d).\n", operation, table.c_str(),
                  state, ora);
  TQS_print_debug(stderr, "%s", step);
  // A missing table and a missing privilege keep codes of their own; other Oracle errors become
  // TQ_DBMS_ERROR.
  if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
  if (ora == DB_ORA_NO_PRIVILEGE) return TQ_NO_PERMISSIONS;
  return TQ_DBMS_ERROR;
}

// The kind-3 (or 11) query of the lineage's live versions of the table, as "(...)" for use
// after IN: the generated alias is cut off.
int S_lineage_query(DB_SESSION* session, const TQ_REGINFO& r, const Tables&, int32_t kind,
                    int32_t state, int32_t reserved, const char* lineage, std::string& out) {
  const std::string alias = format("V__%d", r.registration_id);
  if (int rc = db_mv_rows_query(session, r, kind, state, reserved, lineage,
                                {"VEK_STATE_ID", r.rowid_column}, alias, nullptr, out);
      rc != 0)
    return rc;
  // The cut covers the alias and the one character before it. For registration 12 the alias is
  // V__12, so six characters go and "(...) V__12" becomes "(...)". Text no longer than the cut
  // gives an empty string.
  const std::size_t cut = alias.size() + 1;
  out.resize(out.size() > cut ? out.size() - cut : 0);
  return TQ_SUCCESS;
}

// Rolls back after a failure, keeping the failure's error record.
int S_rollback(DB_SESSION* session, int rc) {
  const TQ_ERROR saved = session->xerr;
  db_rollback(session);
  session->xerr = saved;
  return rc;
}

// Oracle does not allow a LONG RAW column in the select list of INSERT ... SELECT, so a
// placeholder takes its position: NULL, or one zero byte when the column is NOT NULL. With columns
// ID and PIC, PIC being LONG RAW and nullable, alias "a." gives "a.ID,NULL". The real value
// follows through db_mv_copy_long_raw.
std::string S_select_list(const std::vector<std::string>& columns, const std::string& long_raw,
                          bool nullable, const char* alias) {
  std::string list;
  for (const std::string& c : columns) {
    if (!list.empty()) list += ",";
    if (!long_raw.empty() && c == long_raw)
      list += nullable ? "NULL" : "HEXTORAW('00')";
    else
      list += std::string(alias) + c;
  }
  return list;
}

// The working log of feature ids a fold may free, for a table with a layer: filled before
// the rows go, read by the orphan clean-up after the commit, deleted on every path.
class FidLog {
 public:
  // Keeps references to the registration and the table names, so both must outlive the log. For a
  // table without a layer the operations do nothing and succeed, which lets the folds call them
  // unconditionally.
  FidLog(DB_SESSION* session, const TQ_REGINFO& r, const Tables& t)
      : session_(session), r_(r), t_(t), layer_((r.object_flags & TQ_REG_LAYER_TABLE) != 0) {}
  bool used() const { return layer_; }
  // Opens it on A<n>; with removed, adds the ids the removed states' rows hold and closes.
  int open(const char* removed) {
    if (!layer_) return TQ_SUCCESS;
    if (int rc = S_open_fid_logfile(session_, &r_, t_.adds.c_str(), &log_, &descriptor_); rc != 0)
      return rc;
    // Set after a successful open, so a failed open leaves drop with nothing to close or delete.
    exists_ = true;
    open_ = true;
    return removed != nullptr ? load(removed) : TQ_SUCCESS;
  }
  int load(const char* removed) {
    if (!layer_) return TQ_SUCCESS;
    int rc = S_load_fid_logfile({session_, &log_, descriptor_, t_.adds.c_str(), removed});
    // Cleared before the close, so remove does not close the descriptor a second time. The close
    // also runs when loading failed, and then the loading error is the one returned.
    open_ = false;
    const int closed = DB_log_close(session_, descriptor_);
    return rc != 0 ? rc : closed;
  }
  // The features of the base rows the lineage's deletes replace.
  int add_replaced_base_rows(const char* lineage) {
    if (!layer_) return TQ_SUCCESS;
    // A log of layer features uses its target column; another log uses the registered row id
    // column. Without a name there is no column to select, and the call ends before any SQL is
    // built.
    std::string column =
        (log_.flags & TQ_LOG_LAYER_FIDS) != 0 ? log_.target_column : log_.registration.rowid_column;
    if (column.empty()) return TQ_NO_ROWID_COLUMN;
    return S_execute_dmlsql(
        session_,
        format("INSERT INTO vek_logfile_data (logfile_data_id,vek_row_id) SELECT %d,b.%s FROM   "
               "%s b WHERE  b.%s IN (SELECT DISTINCT %s FROM   %s WHERE  %s IN (%s)) AND b.%s IS "
               "NOT NULL",
               log_.logfile_data_id, column.c_str(), t_.table.c_str(), t_.rowid,
               "VEK_DELETES_ROW_ID", t_.deletes.c_str(), "DELETED_AT", lineage, column.c_str())
            .c_str(),
        DB_EXEC_NORMAL, "Error while adding base table rows to deleted feature logfile.");
  }
  // After the commit: the features nothing holds any more go, then the log. The clean-up's
  // failure wins over the log's.
  int finish() {
    if (!layer_) return TQ_SUCCESS;
    TQ_LAYERINFO* layer = nullptr;
    int rc = db_mv_table_layer(session_, r_, &layer);
    // When the layer cannot be found the clean-up is skipped, but the log is still deleted below.
    if (rc == 0) rc = db_layer_delete_orphan_shapes(session_, layer, r_.registration_id, &log_);
    const TQ_ERROR saved = session_->xerr;
    const int deleted = remove();
    if (rc != 0) {
      session_->xerr = saved;
      return rc;
    }
    return deleted;
  }
  // On a failure: the log goes, the failure's error record stays.
  void drop() {
    const TQ_ERROR saved = session_->xerr;
    remove();
    session_->xerr = saved;
  }

 private:
  // The two flags make this repeatable: a second call neither closes nor deletes and returns
  // success. The log is closed before it is deleted by name.
  int remove() {
    if (open_) DB_log_close(session_, descriptor_);
    open_ = false;
    if (!exists_) return TQ_SUCCESS;
    exists_ = false;
    return DB_log_delete(session_, log_.name);
  }
  DB_SESSION* session_;
  const TQ_REGINFO& r_;
  const Tables& t_;
  bool layer_;
  bool exists_ = false;
  bool open_ = false;
  TQ_LOGINFO log_{};
  int32_t descriptor_ = 0;
};

// One statement with its failure text. S_run_direct honours the mode, while S_run_equivalences
// runs each step with DB_EXEC_NORMAL whatever the mode says.
struct Step {
  std::string sql;
  int32_t mode;
  const char* message;
};

// The equivalence statements of a fold, through S_execute_dmlsql: a failure of the first has
// changed nothing and is returned as it is; a later one rolls back.
int S_run_equivalences(DB_SESSION* session, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const int rc = S_execute_dmlsql(session, steps[i].sql.c_str(), DB_EXEC_NORMAL, steps[i].message);
    if (rc != 0) return i == 0 ? rc : S_rollback(session, rc);
  }
  return TQ_SUCCESS;
}

// Statements run directly in their modes; a failure rolls back.
int S_run_direct(DB_SESSION* session, const std::vector<Step>& steps, const char* operation,
                 const std::string& table, int32_t state) {
  // A committing step has to be the last one, since the rollback after a later failure could not
  // undo what it made permanent.
  for (const Step& s : steps)
    if (int rc = S_direct(session, s.sql, s.mode, operation, table, state, s.message); rc != 0)
      return S_rollback(session, rc);
  return TQ_SUCCESS;
}

constexpr const char* kBaseMessage = "DB_registered_table_make_state_base";
constexpr const char* kTrimMessage = "DB_registered_table_trim_state";
constexpr const char* kCopyMessage = "DB_registered_table_copy_state";

// Example with lineage 5,7, removed 5 and state 7, where base row 10 was changed in 5 and again in
// 7. Adds holds (10,5) and (10,7); deletes holds (10,0) ended at 5 and (10,5) ended at 7. The base
// row is deleted, (10,7) is the one live version and is inserted into the base table, and the adds
// and deletes rows of both states then go.
int S_make_state_base(DB_SESSION* session, const TQ_REGINFO& r, int32_t state, int32_t reserved,
                      const char* lineage, const char* removed) {
  const Tables t = S_tables(session, r);
  std::string query;
  if (int rc = S_lineage_query(session, r, t, 3, state, reserved, lineage, query); rc != 0)
    return rc;
  if (S_equivs()) {
    // These run first because the lineage query reads the adds and deletes rows that later steps
    // remove. Live versions move to state 0, then references to lineage states do; the test for a
    // state other than 0 avoids pairing the base state with itself. Rows still naming a removed
    // state are deleted last, after the ones worth keeping have moved.
    if (int rc = S_run_equivalences(
            session,
            {{format("UPDATE %s SET    %s = 0 WHERE  (%s,%s) IN %s", t.equivalence.c_str(),
                     "VEK_STATE_ID", "VEK_STATE_ID", "VEK_ROW_ID", query.c_str()),
              DB_EXEC_NORMAL, "Error when re-stating equivalence rows."},
             {format("UPDATE %s SET    %s = 0 WHERE  %s IN (%s) AND %s <> 0",
                     t.equivalence.c_str(), "EQUIVALENCE_STATE_ID", "EQUIVALENCE_STATE_ID",
                     lineage, "VEK_STATE_ID"),
              DB_EXEC_NORMAL, "Error when re-equivalencing equivalence rows."},
             {format("DELETE FROM %s WHERE  %s IN (%s) OR %s IN (%s)", t.equivalence.c_str(),
                     "VEK_STATE_ID", removed, "EQUIVALENCE_STATE_ID", removed),
              DB_EXEC_NORMAL, "Error while deleting trimmed equivalence rows."}});
        rc != 0)
      return rc;
  }
  FidLog fids(session, r, t);
  // The rollback comes before the log is dropped, so the fold's changes are undone before the log
  // is touched. Both calls preserve the first error record.
  const auto fail = [&](int rc) {
    S_rollback(session, rc);
    fids.drop();
    return rc;
  };
  // 4, 5
  if (int rc = fids.open(removed); rc != 0) return fail(rc);
  // Has to run before the base rows are deleted, because it selects the feature ids from those
  // very rows. The delete in turn has to precede the insert further down: a new version carries
  // the same row id as the base row it replaces and would be deleted with it.
  if (int rc = fids.add_replaced_base_rows(lineage); rc != 0) return fail(rc);
  // 6
  if (int rc = S_direct(session,
                        format("DELETE FROM %s WHERE %s IN (SELECT DISTINCT %s FROM %s WHERE %s "
                               "IN (%s))",
                               t.table.c_str(), t.rowid, "VEK_DELETES_ROW_ID", t.deletes.c_str(),
                               "DELETED_AT", lineage),
                        DB_EXEC_NORMAL, kBaseMessage, t.table, state,
                        "Error when deleting replaced rows from base table.\n");
      rc != 0)
    return fail(rc);
  // 7, 8
  std::vector<std::string> columns;
  std::string long_raw;
  bool nullable = true;
  if (int rc = db_mv_long_raw_column(session, t.table, long_raw, nullable, &columns); rc != 0)
    return fail(rc);
  // A version is live when the lineage added it and no lineage state ended that same row id and
  // state id pair. Matching the pair matters: a deletes row for (10,5) must not hide (10,7). The
  // insert and the LONG RAW copy share this text, so they work on the same set of rows.
  const std::string live = format(
      "FROM   %s a WHERE  a.%s IN (%s) AND (a.%s,a.%s) NOT IN (SELECT %s %s,%s FROM   %s WHERE  "
      "%s IN (%s))",
      t.adds.c_str(), "VEK_STATE_ID", lineage, t.rowid, "VEK_STATE_ID", "/*+ HASH_AJ */",
      "VEK_DELETES_ROW_ID", "VEK_STATE_ID", t.deletes.c_str(), "DELETED_AT", lineage);
  // The insert names no target columns, so the select list has to follow the table's own column
  // order, as db_mv_long_raw_column collected it.
  if (int rc = S_execute_dmlsql(
          session,
          format("INSERT INTO %s SELECT %s %s", t.table.c_str(),
                 S_select_list(columns, long_raw, nullable, "a.").c_str(), live.c_str())
              .c_str(),
          DB_EXEC_NORMAL, "Error when copying rows between states.");
      rc != 0)
    return fail(rc);
  if (!long_raw.empty()) {
    // Runs after the insert, since each UPDATE needs its row to exist in the base table, and
    // before the adds rows are deleted, since the values are read from there.
    const int rc = db_mv_copy_long_raw(
        session, format("SELECT %s,%s %s", long_raw.c_str(), t.rowid, live.c_str()),
        [&](int32_t id) {
          return format("UPDATE %s SET %s = :1 WHERE %s = %d", t.table.c_str(), long_raw.c_str(),
                        t.rowid, id);
        });
    if (rc != 0) return fail(rc);
  }
  // 9, 10, 11
  const std::vector<Step> steps = {
      {format("DELETE FROM %s WHERE vek_state_id IN (%s) OR vek_state_id = %d", t.adds.c_str(),
              removed, state),
       DB_EXEC_NORMAL, "Error when deleting unneeded rows from adds table.\n"},
      {format("DELETE FROM %s WHERE  deleted_at IN (%s) OR deleted_at = %d", t.deletes.c_str(),
              removed, state),
       DB_EXEC_NORMAL, "Error when deleting unneeded rows from deletes table.\n"},
      {format("UPDATE %s SET    %s = 0 WHERE  %s IN (%s)", t.deletes.c_str(), "VEK_STATE_ID",
              "VEK_STATE_ID", lineage),
       DB_EXEC_COMMIT, "Error when updating rows in deletes table.\n"}};
  // The last step commits, so the fold is permanent once this succeeds. It comes after the
  // deletions so that what it finds are versions ended by other states: (10,7) ended at 9 becomes
  // (10,0) ended at 9, because that version now lives in the base table.
  if (int rc = S_run_direct(session, steps, kBaseMessage, t.table, state); rc != 0) {
    fids.drop();
    return rc;
  }
  // 12
  return fids.finish();
}

// Folds a chain into its surviving state without touching the base table. Adds rows are handled
// first, then the feature log, then the deletes rows, because the choice of kept adds rows depends
// on the deletes rows still being unchanged.
int S_trim_states(DB_SESSION* session, const TQ_REGINFO& r, int32_t state, int32_t reserved,
                  const char* chain, const char* removed) {
  const Tables t = S_tables(session, r);
  std::string query;
  if (int rc = S_lineage_query(session, r, t, 11, state, reserved, chain, query); rc != 0)
    return rc;
  if (S_equivs()) {
    // The second statement moves a reference to the surviving state when no later state of the
    // chain ended the row. With chain 5,6,7, a reference to state 5 for a row ended at 6 is not
    // moved, and the third statement deletes it if 5 is among the removed states. "Later" is
    // decided by comparing ids, so a larger state id has to mean a later state in the chain.
    if (int rc = S_run_equivalences(
            session,
            {{format("UPDATE %s SET    %s = %d WHERE  (%s,%s) IN %s", t.equivalence.c_str(),
                     "VEK_STATE_ID", state, "VEK_STATE_ID", "VEK_ROW_ID", query.c_str()),
              DB_EXEC_NORMAL, "Error when re-stating equivalence rows."},
             {format("UPDATE %s e SET    e.%s = %d WHERE  e.%s IN (%s) AND e.%s <> %d AND NOT "
                     "EXISTS (SELECT d.%s FROM   %s d WHERE  d.%s = e.%s AND d.%s IN (%s) AND "
                     "e.%s < d.%s)",
                     t.equivalence.c_str(), "EQUIVALENCE_STATE_ID", state,
                     "EQUIVALENCE_STATE_ID", chain, "VEK_STATE_ID", state, "VEK_DELETES_ROW_ID",
                     t.deletes.c_str(), "VEK_DELETES_ROW_ID", "VEK_ROW_ID", "DELETED_AT", chain,
                     "EQUIVALENCE_STATE_ID", "DELETED_AT"),
              DB_EXEC_NORMAL, "Error when re-equivalencing equivalence rows."},
             {format("DELETE FROM %s WHERE  %s IN (%s) OR %s IN (%s)", t.equivalence.c_str(),
                     "VEK_STATE_ID", removed, "EQUIVALENCE_STATE_ID", removed),
              DB_EXEC_NORMAL, "Error while deleting trimmed equivalence rows."}});
        rc != 0)
      return rc;
  }
  // Opened empty here and loaded after the first update, unlike in the base fold, which loads
  // while opening.
  FidLog fids(session, r, t);
  // 4
  if (int rc = fids.open(nullptr); rc != 0) {
    S_rollback(session, rc);
    fids.drop();
    return rc;
  }
  // The outer join with the NULL test picks the versions of the chain that no chain state ended.
  // With chain 5,6,7 folded into 7, (10,5) ended at 6 stays as it is, while a live (10,6) becomes
  // (10,7).
  std::vector<Step> steps = {
      {format("UPDATE %s SET vek_state_id = %d WHERE ROWID IN (SELECT a.ROWID FROM %s a, (SELECT "
              "%s,vek_state_id FROM   %s WHERE  deleted_at IN (%s)) d WHERE a.vek_state_id IN "
              "(%s) AND a.%s = d.%s(+) AND a.vek_state_id = d.vek_state_id(+) AND "
              "d.vek_state_id IS NULL)",
              t.adds.c_str(), state, t.adds.c_str(), "VEK_DELETES_ROW_ID", t.deletes.c_str(),
              chain, chain, t.rowid, "VEK_DELETES_ROW_ID"),
       DB_EXEC_NORMAL, "Error when updating kept rows in adds table.\n"}};
  // 5, then 6 (the removed states' features), then 7 to 10
  std::vector<Step> rest = {
      {format("DELETE FROM %s WHERE vek_state_id IN (%s)", t.adds.c_str(), removed),
       DB_EXEC_NORMAL, "Error when deleting unneeded rows from the adds table.\n"},
      {format("UPDATE %s SET deleted_at = %d WHERE deleted_at IN (%s) AND vek_state_id NOT IN "
              "(%s)",
              t.deletes.c_str(), state, chain, chain),
       DB_EXEC_NORMAL, "Error when updating kept rows in deletes table.\n"},
      {format("UPDATE %s SET vek_state_id = %d WHERE deleted_at NOT IN (%s) AND vek_state_id IN "
              "(%s)",
              t.deletes.c_str(), state, chain, chain),
       DB_EXEC_NORMAL, "Error when updating kept rows in deletes table.\n"},
      {format("DELETE FROM %s WHERE deleted_at IN (%s) OR vek_state_id IN (%s)",
              t.deletes.c_str(), removed, removed),
       DB_EXEC_COMMIT, "Error when deleting unneeded rows from the deletes table.\n"}};
  int rc = S_run_direct(session, steps, kTrimMessage, t.table, state);
  if (rc == 0) {
    // The moment matters. Kept versions already carry the surviving state, so what is still stored
    // under the removed states is superseded and its features may be freed. Loaded earlier, the
    // log would include features of kept rows; loaded later, the rows would be gone.
    rc = fids.load(removed);
    if (rc != 0) S_rollback(session, rc);
  }
  // Deletes rows are sorted by which end lies in the chain. With chain 5,6,7 and state 7, (10,0)
  // ended at 5 becomes ended at 7, and (10,6) ended at 9 becomes (10,7) ended at 9. A row with
  // both ends inside, such as (10,5) ended at 6, is matched by neither update and goes with the
  // final delete, which commits.
  if (rc == 0) rc = S_run_direct(session, rest, kTrimMessage, t.table, state);
  // The transaction is already rolled back on each path that leads here, so just the log remains
  // to be removed.
  if (rc != 0) {
    fids.drop();
    return rc;
  }
  // 11
  return fids.finish();
}

// The four statements run in one transaction, committed at the end: a failure rolls back
// what the steps before it wrote.
int S_copy_changes(DB_SESSION* session, const TQ_REGINFO& r, int32_t new_state,
                   const char* changes, const char* target) {
  const Tables t = S_tables(session, r);
  std::vector<std::string> columns;
  std::string long_raw;
  bool nullable = true;
  if (int rc = db_mv_long_raw_column(session, t.table, long_raw, nullable, &columns); rc != 0)
    return rc;
  std::string list;
  // The trailing comma is intended: the list is followed by VEK_STATE_ID among the target columns
  // and by the new state's number in the select.
  for (const std::string& c : columns) list += c + ",";
  const char* S = "VEK_STATE_ID";
  const char* R = "VEK_DELETES_ROW_ID";
  const char* DA = "DELETED_AT";
  const char* rowid = t.rowid;
  const char* A = t.adds.c_str();
  const char* D = t.deletes.c_str();
  const char* E = t.equivalence.c_str();
  // The first statement copies the versions that the changes added and did not end themselves. The
  // second ends the version the target sees for each row the changes deleted: if row 10 is live in
  // the base table, new state 12 gets (10,0) ended at 12; if the target has its own live (10,3),
  // it gets (10,3) ended at 12. DISTINCT yields one entry for a row deleted in several states, and
  // a row unknown to the target yields none.
  std::vector<std::string> steps = {
      format("INSERT INTO %s (%s%s) SELECT %s%d FROM %s a, (SELECT %s,%s FROM %s WHERE %s IN "
             "(%s)) d WHERE a.%s IN (%s) AND a.%s = d.%s(+) AND a.%s = d.%s(+) AND d.%s IS NULL",
             A, list.c_str(), S, list.c_str(), new_state, A, R, S, D, DA, changes, S, changes,
             S, S, rowid, R, S),
      format("INSERT INTO %s (%s,%s,%s) SELECT a.%s,d.%s,%d FROM (SELECT a2.%s, a2.%s FROM %s "
             "a2, (SELECT %s, %s FROM %s WHERE %s IN (%s)) d2 WHERE a2.%s IN (%s) AND a2.%s = "
             "d2.%s(+) AND a2.%s = d2.%s(+) AND d2.%s IS NULL UNION ALL SELECT b.%s,0 FROM %s b, "
             "(SELECT %s, %s FROM %s WHERE %s IN (%s)) d3 WHERE b.%s = d3.%s(+) AND d3.%s IS "
             "NULL) a, (SELECT DISTINCT %s FROM %s WHERE %s IN (%s)) d WHERE a.%s = d.%s",
             D, S, R, DA, S, R, new_state, rowid, S, A, R, S, D, DA, target, S, target, S, S,
             rowid, R, S, rowid, t.table.c_str(), R, S, D, DA, target, rowid, R, S, R, D, DA,
             changes, rowid, R)};
  if (S_equivs()) {
    // The equivalence is written in both directions, first from the new state to the source state
    // of each copied row, then the reverse, so it can be looked up from either state.
    steps.push_back(format(
        "INSERT INTO %s (%s,%s,%s) SELECT %d,a.%s,a.%s FROM   %s a, (SELECT %s,%s  FROM   %s  "
        "WHERE  %s IN (%s)) d WHERE  a.%s IN (%s) AND a.%s = d.%s(+) AND a.%s = d.%s(+) AND d.%s "
        "IS NULL",
        E, S, "VEK_ROW_ID", "EQUIVALENCE_STATE_ID", new_state, rowid, S, A, R, S, D, DA, changes,
        S, changes, S, S, rowid, R, S));
    steps.push_back(format(
        "INSERT INTO %s (%s,%s,%s) SELECT a.%s,a.%s,%d FROM   %s a, (SELECT %s,%s  FROM   %s  "
        "WHERE  %s IN (%s)) d WHERE  a.%s IN (%s) AND a.%s = d.%s(+) AND a.%s = d.%s(+) AND d.%s "
        "IS NULL",
        E, S, "VEK_ROW_ID", "EQUIVALENCE_STATE_ID", S, rowid, new_state, A, R, S, D, DA, changes,
        S, changes, S, S, rowid, R, S));
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const int ora = db_sda_execute_immediate(session, steps[i].c_str(), 0, DB_EXEC_NORMAL);
    if (ora == 0) continue;
    TQS_print_debug(stderr, "%s (%s,%d) Execute Immediate error (%d).\n", kCopyMessage, D,
                    new_state, ora);
    const int rc = ora == DB_ORA_TABLE_NOT_FOUND       ? TQ_TABLE_NOEXIST
                   : ora == DB_ORA_NO_PRIVILEGE ? TQ_NO_PERMISSIONS
                                            : TQ_DBMS_ERROR;
    return S_rollback(session, rc);
  }
  // Nothing is committed before this point, so a failed commit is answered with a rollback like a
  // failed statement.
  if (db_commit(session) != 0) return S_rollback(session, TQ_DBMS_ERROR);
  return TQ_SUCCESS;
}

}  // namespace

// Builds the generator's input for a single table and copies the generated SQL to out. On failure
// out keeps its old content and the generator's code is returned.
int db_mv_rows_query(DB_SESSION* session, const TQ_REGINFO& r, int32_t kind, int32_t state,
                     int32_t reserved, const char* lineage, const std::vector<std::string>& columns,
                     const std::string& alias, TQ_LOGINFO* log, std::string& out) {
  char table[DB_NAME_SIZE] = {};
  DB_table_make_name(session, r.owner, r.table_name, table);
  DB_MV_TABLE_ENTRY entry{};
  vek::db::store(entry.table_name, sizeof entry.table_name, table);
  entry.registration_id = r.registration_id;
  vek::db::store(entry.rowid_column, sizeof entry.rowid_column, r.rowid_column);
  // The entry takes writable char pointers, so the names are copied first. The pointers are
  // collected once the copy is complete, and both vectors have to stay unchanged until the
  // generator returns.
  std::vector<std::string> names = columns;
  std::vector<char*> pointers;
  for (std::string& n : names) pointers.push_back(n.data());
  entry.columns = pointers.data();
  entry.column_count = static_cast<int16_t>(pointers.size());
  vek::db::store(entry.alias, sizeof entry.alias, alias.c_str());
  DB_MV_QUERY_SPEC spec{};
  spec.kind = kind;
  spec.source_state_id = state;
  spec.words[1] = reserved;
  spec.source_lineage = const_cast<char*>(lineage);
  spec.entries = &entry;
  spec.entry_count = 1;
  spec.logfile = log;
  char* generated = nullptr;
  const int rc = db_sql_gen_mv_query(session, &spec, nullptr, table, r.owner, 0, 0, &generated);
  if (rc == 0) out = generated;
  // The generated text comes from the C heap and was copied above; on a failure that produced no
  // text, freeing null does nothing.
  std::free(generated);
  return rc;
}

// The first LONG RAW column of table, with its null rule; empty when it has none.
int db_mv_long_raw_column(DB_SESSION* session, const std::string& table, std::string& column,
                          bool& nullable, std::vector<std::string>* names) {
  int16_t count = 0;
  TQ_COLUMN_DEF* columns = nullptr;
  if (int rc = DB_table_describe(session, table.c_str(), nullptr, &count, &columns); rc != 0)
    return rc;
  column.clear();
  for (int16_t i = 0; i < count; ++i) {
    // Names are appended in the table's column order, LONG RAW included, and the vector is not
    // cleared first, so callers pass an empty one.
    if (names != nullptr) names->emplace_back(columns[i].column_name);
    // The type test comes first, so the extra lookup is made for blob columns alone, and it stops
    // once a column has been found. When none qualifies, nullable keeps the caller's value.
    if (column.empty() && columns[i].column_type == TQ_BLOB &&
        S_is_long_raw_column(session, table.c_str(), columns[i].column_name) == 1) {
      column = columns[i].column_name;
      nullable = columns[i].nulls_allowed != 0;
    }
  }
  std::free(columns);
  return TQ_SUCCESS;
}

// Moves the LONG RAW values that select (value, row id) yields, one UPDATE (made by
// update_for from the row id, binding :1) per non-NULL value, in 1 MiB pieces.
int db_mv_copy_long_raw(DB_SESSION* session, const std::string& select,
                        const std::function<std::string(int32_t)>& update_for) {
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  sda.define_slots = 2;
  std::vector<unsigned char> buffer(kLongRawPiece);
  int16_t indicator = 0;
  int32_t row_id = 0;
  if (db_sda_prepare_stmt(&sda, select.c_str()) != 0) return TQ_DBMS_ERROR;
  // The value column is defined without a buffer and with length 0, so its data is asked for piece
  // by piece during the fetch. The row id has a normal variable and is filled by the same fetch.
  if (db_sda_define_by_pos(&sda, 1, nullptr, 0, SQLT_LBI, &indicator, nullptr, nullptr) != 0 ||
      db_sda_define_by_pos(&sda, 2, &row_id, sizeof row_id, SQLT_INT, nullptr, nullptr,
                           nullptr) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&sda));
    return TQ_DBMS_ERROR;
  }
  int status = db_sda_execute_stmt(&sda, 0, DB_EXEC_NORMAL);
  // A select without rows has nothing to move and counts as success.
  if (status == 100 || status == DB_ORA_NO_DATA) return TQ_SUCCESS;
  if (status != 0) return TQ_DBMS_ERROR;
  for (;;) {
    std::size_t total = 0;
    status = db_sda_fetch_stmt(&sda, 1);
    while (status == DB_ORA_NEED_DATA) {
      // The buffer grows by one piece when it is full and keeps its size for the following rows. A
      // value of 2.5 MiB grows it from 1 to 2 and then 3 MiB, and total ends at 2621440.
      if (total >= buffer.size()) buffer.resize(buffer.size() + kLongRawPiece);
      // Goes in as the free room and comes back as the number of bytes delivered. That number is
      // known after the next fetch, which is why total is increased after the fetch and not before
      // it.
      uint32_t piece = static_cast<uint32_t>(buffer.size() - total);
      if (db_sda_set_piece(&sda, buffer.data() + total, piece, &indicator, &piece, nullptr) != 0) {
        db_set_dbms_error(session, db_sda_get_error(&sda));
        return TQ_DBMS_ERROR;
      }
      status = db_sda_fetch_stmt(&sda, 1);
      total += piece;
    }
    if (status == 100 || status == DB_ORA_NO_DATA) break;
    if (status != 0) {
      db_set_dbms_error(session, db_sda_get_error(&sda));
      return TQ_DBMS_ERROR;
    }
    // A NULL value needs no UPDATE, since the row keeps the placeholder it was inserted with.
    if (indicator != 0) continue;
    // A second statement area is needed because the select is still open and has more rows to
    // deliver.
    vek::db::SdaGuard update(session);
    update.sda.bind_slots = 1;
    const std::string statement = update_for(row_id);
    if (db_sda_prepare_stmt(&update.sda, statement.c_str()) != 0) return TQ_DBMS_ERROR;
    // The buffer's own memory is bound, so it must not be resized or refilled before the UPDATE
    // has executed.
    if (db_sda_bind_by_pos(&update.sda, 1, buffer.data(), static_cast<int32_t>(total), SQLT_LBI,
                           nullptr, nullptr) != 0) {
      db_set_dbms_error(session, db_sda_get_error(&update.sda));
      return TQ_DBMS_ERROR;
    }
    if (int rc = db_sda_execute_stmt(&update.sda, 1, DB_EXEC_NORMAL); rc != 0) return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

extern "C" {

// Lineage and removed are comma-separated state ids placed as they are inside IN (...), so each
// needs at least one id: Oracle rejects an empty list. An error from the feature clean-up can be
// returned although the fold itself is already committed.
int DB_registered_table_make_state_base(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                        int32_t state_id, int32_t reserved, const char* lineage,
                                        const char* removed) {
  return vek::db::session_entry(
      session, reginfo != nullptr && lineage != nullptr && removed != nullptr, [&] {
        return S_make_state_base(session, *reginfo, state_id, reserved, lineage, removed);
      });
}

// The surviving state must not appear in removed: kept rows are moved to it first, and the
// deletions that follow would take them away again.
int DB_registered_table_trim_states(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                    int32_t state_id, int32_t reserved, const char* chain,
                                    const char* removed) {
  return vek::db::session_entry(
      session, reginfo != nullptr && chain != nullptr && removed != nullptr,
      [&] { return S_trim_states(session, *reginfo, state_id, reserved, chain, removed); });
}

// The target lineage must not contain the new state, because the deletes statement would then
// count the rows just copied as versions the target already had.
int DB_registered_table_copy_changes(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                     int32_t new_state_id, const char* changes,
                                     const char* target_lineage) {
  return vek::db::session_entry(
      session, reginfo != nullptr && changes != nullptr && target_lineage != nullptr, [&] {
        return S_copy_changes(session, *reginfo, new_state_id, changes, target_lineage);
      });
}

}  // extern "C"

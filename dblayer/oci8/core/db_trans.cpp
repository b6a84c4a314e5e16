// Ending transactions, the session's rollback segment, and the transaction state that the
// host's request loop and the loaders drive: implicit commits outside a user transaction,
// commits at every autocommit interval inside one, and the host's notice after a rollback.
#include <cstdio>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/db_instance.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

// Selects the configured segment for the transaction that is about to begin. Oracle binds a
// transaction to a rollback segment for that one transaction only, so db_oci_commit and
// db_oci_rollback call this after every end of a transaction. With no segment set it returns 0 and
// sends nothing.
int db_use_rollback_segment(DB_SESSION* session) {
  if (session->rollback_segment_set == 0) return 0;
  // The caller's error record is kept here and put back on success, so an error reported earlier
  // survives the extra statement. On failure the record is left as the statement made it.
  const TQ_ERROR before = session->xerr;
  // The fixed part of the statement takes 37 characters, which leaves 58 for the name before
  // snprintf would cut it.
  char sql[96];
  std::snprintf(sql, sizeof sql, "SET TRANSACTION USE ROLLBACK SEGMENT %s",
                session->rollback_segment);
  const int ora = db_sda_execute_immediate(session, sql, 0, DB_EXEC_NORMAL);
  if (ora == 0) {
    session->xerr = before;
    return 0;
  }
  // Oracle accepts SET TRANSACTION only as the first statement of a transaction. That refusal gets
  // its own code because db_set_rollback_segment counts it as success.
  return ora == DB_ORA_TRANSACTION_STARTED ? TQ_TRANSACTION_STARTED : ora;
}

// The result is that of OCITransCommit alone. The segment is selected again whatever that status
// was, and the outcome of selecting it is not reported.
int db_oci_commit(DB_SESSION* session) {
  const sword status = OCITransCommit(session->svc, session->err, OCI_DEFAULT);
  db_use_rollback_segment(session);
  return status;
}

int db_oci_rollback(DB_SESSION* session) {
  const sword status = OCITransRollback(session->svc, session->err, OCI_DEFAULT);
  db_use_rollback_segment(session);
  return status;
}

namespace {

// Accepts 1 to 30 letters, digits and underscores. strspn gives the length of the leading run of
// allowed characters, so it equals n only when no other character occurs: "sp_1" gives 4 of 4 and
// passes, "a b" gives 1 of 3 and fails. A null name counts as length 0 and fails.
bool S_plain_identifier(const char* name) {
  const std::size_t n = name == nullptr ? 0 : std::strlen(name);
  return n > 0 && n < 31 &&
         std::strspn(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == n;
}

// A savepoint name cannot be a bind variable, so it is pasted into the statement text. The
// identifier check must therefore come first.
int S_savepoint_statement(DB_SESSION* session, const char* verb, const char* name) {
  if (!S_plain_identifier(name)) return TQ_INVALID_ARGUMENT;
  // The longest text is "ROLLBACK TO SAVEPOINT" (21), a blank and a 30-character name: 53 bytes
  // with the terminator, so nothing is cut. A longer verb or a longer permitted name needs this
  // size looked at again.
  char sql[64];
  std::snprintf(sql, sizeof sql, "%s %s", verb, name);
  return db_sda_execute_immediate(session, sql, 0, DB_EXEC_NORMAL);
}

}  // namespace

int db_savepoint(DB_SESSION* session, const char* name) {
  return S_savepoint_statement(session, "SAVEPOINT", name);
}

// Undoes only the work done since the savepoint and leaves the transaction open. The host's
// rollback callback is not called on this path. The savepoint must have been set in the current
// transaction, because a commit or a full rollback discards it.
int db_rollback_to_savepoint(DB_SESSION* session, const char* name) {
  return S_savepoint_statement(session, "ROLLBACK TO SAVEPOINT", name);
}

int db_commit(DB_SESSION* session) { return db_oci_commit(session); }

int db_rollback(DB_SESSION* session) { return db_rollback_notify(session); }

// The host is told only after a rollback that returned OCI_SUCCESS, and by then the segment for
// the next transaction has already been selected. Hosts without a callback leave the pointer null.
int db_rollback_notify(DB_SESSION* session) {
  const int status = db_oci_rollback(session);
  if (status == OCI_SUCCESS && session->host_config.rollback_callback != nullptr)
    session->host_config.rollback_callback(session->host_config.host_user_data);
  return status;
}

// Turning the segment off clears just the flag: the current transaction goes on, the stored name
// stays, and the name argument is not looked at, which is why callers pass "". Turning it on ends
// the current transaction with a commit, so the caller's pending work becomes permanent.
int db_set_rollback_segment(DB_SESSION* session, const char* name, int on) {
  if (on == 0) {
    session->rollback_segment_set = 0;
    return 0;
  }
  // A segment name goes into the statement text: only a plain identifier is taken.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= sizeof session->rollback_segment ||
      std::strspn(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_$#") !=
          std::strlen(name))
    return TQ_INVALID_ARGUMENT;
  // The length test above requires the name to be shorter than the field, so store cannot shorten
  // it into the name of another segment.
  vek::db::store(session->rollback_segment, sizeof session->rollback_segment, name);
  session->rollback_segment_set = 1;
  // The commit gives the session a fresh transaction, the only place where a segment can be
  // chosen. The flag is already set, so db_oci_commit itself selects the new segment. If the
  // commit fails, the flag and the name stay set.
  if (int status = db_oci_commit(session); status != 0) return status;
  const int rc = db_use_rollback_segment(session);
  // The commit has normally issued SET TRANSACTION already, so this second one can be refused
  // because a transaction has started. That refusal is turned into 0.
  return rc == TQ_TRANSACTION_STARTED ? 0 : rc;
}

// Counts one call and answers 1 when the interval is full. With an interval of 3, the first two
// calls return 0 and the third returns 1 and starts again from 0. An interval of 0 or less
// switches this off without counting.
int db_trans_autocommit_due(DB_SESSION* session) {
  if (session->autocommit_interval <= 0) return 0;
  if (++session->autocommit_count < session->autocommit_interval) return 0;
  session->autocommit_count = 0;
  return 1;
}

int db_trans_user_active(const DB_SESSION* session) { return session->user_transaction; }

namespace {

// A failed commit or rollback: the error pair goes into the session's record.
int S_end(DB_SESSION* session, bool commit) {
  // The rollback goes through db_rollback_notify so that the host hears of it. Anything other than
  // OCI_SUCCESS, OCI_SUCCESS_WITH_INFO included, is reported as TQ_DBMS_ERROR.
  const int status = commit ? db_oci_commit(session) : db_rollback_notify(session);
  if (status == OCI_SUCCESS) return TQ_SUCCESS;
  db_set_dbms_error(session, db_get_oci_error(session));
  return TQ_DBMS_ERROR;
}

// The index on state_lineages(lineage_id) that compress uses, with the DATA_DICTIONARY
// storage of the state lineages when that keyword configures it. 0 or an Oracle number.
int S_compress_add_lineage_id_index(DB_SESSION* session) {
  DBTUNE_SYSTAB_CONFIG storage{};
  // A failed read leaves the record empty, which asks for the built-in storage.
  DB_read_system_tab_storage_config(session, "DATA_DICTIONARY", "dbtune.vek", &storage);
  std::string sql;
  if (storage.hit_count >= DBTUNE_OWN_HITS && storage.STATE_LINEAGES_TABLE[0] != '\0') {
    sql = "CREATE INDEX lineage_id_idx  ON state_lineages(lineage_id) ";
    sql += storage.STATES_TABLE;
    sql += " ";
  } else {
    sql = "CREATE INDEX lineage_id_idx  ON state_lineages(lineage_id)  PCTFREE 5 INITRANS 4 "
          "STORAGE (FREELISTS 4 INITIAL 10M  NEXT 4M MINEXTENTS 1 MAXEXTENTS 200) ";
  }
  // CREATE INDEX is DDL, and Oracle commits the pending work of the session around it.
  int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  // The index is there already (955), or another index covers the same column (1408).
  if (ora == DB_ORA_NAME_IN_USE || ora == DB_ORA_ALREADY_INDEXED) return 0;
  if (ora != 0) {
    TQS_print_debug(stderr, "S_compress_add_lineage_id_index:Error creating index (%d)",
                    session->xerr.dbms_code);
    TQS_print_debug(stderr, "Error: << %s >>\n", session->xerr.message);
    // The Oracle number in the session's record is preferred, because the caller compares the
    // result with DB_ORA_NO_MINEXTENTS. The execute result stands in when the record holds no
    // number.
    return session->xerr.dbms_code != 0 ? session->xerr.dbms_code : ora;
  }
  // Statistics are computed only after the index was newly created; an index found in place
  // returns earlier and leaves the existing statistics alone.
  ora = db_sda_execute_immediate(session, "ANALYZE TABLE state_lineages COMPUTE STATISTICS", 0,
                                 DB_EXEC_DDL);
  return ora;
}

}  // namespace

extern "C" {

// Switching compress mode on makes sure of the index and then moves the session to the compress
// rollback segment; switching it off only gives up the segment and keeps the index. The
// configuration is read first, so a failed read returns before any DDL has run.
int DB_trans_set_compress_mode(DB_SESSION* session, int32_t on) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  if (on == 0) return db_set_rollback_segment(session, "", 0);
  DBTUNE_COMPRESS_CONFIG compress{};
  if (const int rc = db_dbtune_get_compress_config(session, &compress); rc != 0) return rc;
  if (const int rc = S_compress_add_lineage_id_index(session); rc != 0) {
    TQS_print_debug(stderr,
                    "DB_trans_set_compress_mode:Error creating STATE_LINEAGE(lineage_id) index "
                    "(%d)",
                    rc);
    // Only a shortage of space for the first extents gets the advice below. Other errors go back
    // to the caller with their Oracle number.
    if (rc != DB_ORA_NO_MINEXTENTS) return rc;
    TQS_print_debug(stderr, "\nAdd additional space to the VEK tablespace or reconfigure");
    TQS_print_debug(stderr,
                    "DBTUNE:DATA_DICTIONARY:STATES_TABLE initial/next parameter to a smaller "
                    "value\n");
    // The advice is added in parentheses behind the message in the session's record, and the
    // record's codes stay as they were.
    db_append_xerr_text(session,
                        "Compress is attempting to add an index to the STATES_LINEAGES table on "
                        "the LINEAGES_ID column. Add additional space to the VEK tablespace or "
                        "reconfigure DBTUNE:DATA_DICTIONARY:STATES_TABLE initial/next parameter "
                        "to a smaller value.");
    return TQ_DBMS_ERROR;
  }
  // Without a compress configuration the session runs with no chosen segment, but the index has
  // been created all the same.
  if (compress.found == 0) return db_set_rollback_segment(session, "", 0);
  return db_set_rollback_segment(session, compress.rollback_segment, 1);
}

// Outside a user transaction this commits whatever is pending, so that the update begins in a
// transaction of its own. Inside one it does nothing, as a commit here would split the user's
// transaction.
int DB_trans_updt_start(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  if (session->user_transaction != 0) return TQ_SUCCESS;
  return S_end(session, true);
}

int DB_trans_def_start(DB_SESSION* session) { return DB_trans_updt_start(session); }

int DB_trans_defwr_start(DB_SESSION* session) { return DB_trans_updt_start(session); }

// Inside a user transaction success means only that the work is still pending;
// DB_trans_user_commit or a due DB_trans_auto_commit_control commits it later.
int DB_trans_updt_commit(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  if (session->user_transaction != 0) return TQ_SUCCESS;
  return S_end(session, true);
}

int DB_trans_def_commit(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  // The record is cleared first, so an error found in it afterwards comes from this commit. This
  // happens inside a user transaction too, where no commit follows.
  db_clear_xerr(session);
  return DB_trans_updt_commit(session);
}

// Inside a user transaction nothing is undone although the result is TQ_SUCCESS;
// DB_trans_user_rollback is the call that ends such a transaction.
int DB_trans_updt_rollback(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  if (session->user_transaction != 0) return TQ_SUCCESS;
  return S_end(session, false);
}

int DB_trans_user_start(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  // This has to run before the flag is set. With user_transaction at 1 it would return at once,
  // and earlier pending work would become part of the user's transaction. The flag is set even if
  // this commit fails, and rc carries the failure.
  const int rc = DB_trans_updt_start(session);
  session->user_transaction = 1;
  session->autocommit_count = 0;
  return rc;
}

int DB_trans_user_commit(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  // The flag must be cleared first, since DB_trans_updt_commit commits nothing while it is set. It
  // stays cleared when the commit fails.
  session->user_transaction = 0;
  const int rc = DB_trans_updt_commit(session);
  session->autocommit_count = 0;
  return rc;
}

int DB_trans_user_rollback(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  // As with the commit, DB_trans_updt_rollback would do nothing while the flag is still set.
  session->user_transaction = 0;
  const int rc = DB_trans_updt_rollback(session);
  session->autocommit_count = 0;
  return rc;
}

// The running count is not reset. With a count of 5 and a new interval of 3, the next counted call
// reaches 6 and is due at once.
int DB_trans_set_autocommit(DB_SESSION* session, int32_t interval) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  session->autocommit_interval = interval;
  return TQ_SUCCESS;
}

// Outside a user transaction every call commits. Inside one, only the call that fills the interval
// does, and user_transaction stays set, so the following work still counts as part of the user's
// transaction.
int DB_trans_auto_commit_control(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  if (session->user_transaction == 0) return S_end(session, true);
  if (db_trans_autocommit_due(session) == 0) return TQ_SUCCESS;
  return S_end(session, true);
}

// Commits whether or not a user transaction is open, and leaves the flag and the autocommit count
// untouched. A failure is given only as the return code; the session's record is not filled here.
int DB_trans_release_requests(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return db_oci_commit(session) == OCI_SUCCESS ? TQ_SUCCESS : TQ_DBMS_ERROR;
}

// Nothing is registered here; the notice comes from host_config.rollback_callback, which
// db_rollback_notify calls.
int DB_trans_set_rollback_notifier(void) { return TQ_SUCCESS; }

}  // extern "C"

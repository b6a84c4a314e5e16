// The spatial reference id of a coordinate reference: an exact match in SPATIAL_REFERENCES,
// else a new row numbered from the largest srid in use, found and numbered under an exclusive
// lock of the table. The match is repeated once the lock is held, so that two sessions
// looking for the same new reference at once end with one row.
#include <chrono>
#include <string>
#include <thread>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// The name is built in a local buffer and handed back as a std::string, so callers may keep it
// after the buffer is gone.
std::string S_table(DB_SESSION* session) {
  char table[DB_NAME_SIZE] = {};
  db_spatial_references_table_name(session, table, sizeof table);
  return table;
}

std::string S_text(const COORDREF* c) {
  return c->srtext != nullptr && c->srtext[0] != '\0' ? c->srtext : "UNKNOWN";
}

}  // namespace

// Binds the eight values that identify a reference. The SELECT, the INSERT and the package block
// share it, so all three must use these placeholder names; :srid is bound apart by the two
// statements that write a row. A new column of the match has to be added here and in each of the
// three texts.
int vek::db::bind_reference(BindSet& b, const COORDREF* c) {
  b.real(":falsex", c->falsex);
  b.real(":falsey", c->falsey);
  b.real(":xyunits", c->xyunits);
  b.real(":falsez", c->falsez);
  b.real(":zunits", c->zunits);
  b.real(":falsem", c->falsem);
  b.real(":munits", c->munits);
  b.text(":srtext", S_text(c));
  return b.status();
}

namespace {

// The next srid: the largest in use + 1, or 1 for an empty table. 0 or -51.
int S_next_srid(DB_SESSION* session, int32_t* srid) {
  // The answer stays free only while the table's lock is held: two sessions that both read 41
  // without it would both take 42.
  int32_t max = 0;
  const std::string sql = format("select max(srid) from %s", S_table(session).c_str());
  if (vek::db::select_int(session, sql.c_str(), &max) != 0) return TQ_DBMS_ERROR;
  *srid = max + 1;
  return TQ_SUCCESS;
}

// The match, run again once the lock is held: 0 with the srid, -1 to go on, or a failure.
int S_match_under_lock(DB_SESSION* session, const COORDREF* c, int32_t* srid) {
  // A plain query reads what other sessions have committed, so this second run sees a row inserted
  // while the caller waited for the lock.
  return db_select_srid(session, c, srid);
}

// The table's exclusive lock, waited for a bounded time: another session may hold it until it
// commits, and sessions have no lock time-out of their own. 0 or the Oracle number (54 once
// the wait is over).
int S_lock_table(DB_SESSION* session, const std::string& table) {
  // One hundred tries have 99 pauses between them, so a busy table is given up after about 9.9
  // seconds plus the time of the statements.
  constexpr int kTries = 100;
  constexpr auto kPause = std::chrono::milliseconds(100);
  const std::string sql = format("LOCK TABLE %s IN EXCLUSIVE MODE NOWAIT", table.c_str());
  for (int tries = 1;; ++tries) {
    const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_NORMAL);
    // Anything but 54 ends the loop at once, success and other errors alike. The hundredth 54 is
    // returned without a further sleep.
    if (ora != 54 || tries >= kTries) return ora;
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace

// Compares all eight values for equality and returns 0 with the srid, TQ_FAILURE when no row
// matches, or an error code. The two find functions rely on TQ_FAILURE meaning exactly "no match",
// since that alone lets them go on to insert. The caller's srid is written on success only.
int db_select_srid(DB_SESSION* session, const COORDREF* c, int32_t* srid) {
  if (session == nullptr || c == nullptr || srid == nullptr) return TQ_NULL_ARGUMENT;
  vek::db::SdaGuard g(session);
  // Seven numbers and the text are bound, and one column is defined.
  g.sda.bind_slots = 8;
  g.sda.define_slots = 1;
  const std::string sql = format(
      "select srid from %s where falsex = :falsex and falsey = :falsey and xyunits = :xyunits "
      "and falsez = :falsez and zunits = :zunits and falsem = :falsem and munits = :munits and "
      "srtext = :srtext",
      S_table(session).c_str());
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  int32_t found = 0;
  int16_t indicator = 0;
  vek::db::BindSet binds(&g.sda);
  // The output buffer must be known before the execute below, which already brings in the first
  // row.
  int rc = db_sda_define_by_pos(&g.sda, 1, &found, 4, SQLT_INT, &indicator, nullptr, nullptr);
  if (rc == 0) rc = vek::db::bind_reference(binds, c);
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  rc = db_sda_execute(&g.sda, 1);
  // No row and a NULL srid, shown by an indicator of -1, both count as no match.
  if (rc == DB_ORA_NO_DATA || (rc == 0 && indicator == -1)) return TQ_FAILURE;
  if (rc != 0) return TQ_DBMS_ERROR;
  *srid = found;
  return TQ_SUCCESS;
}

// Tries the match without the lock first, so a known reference costs one query. Otherwise it
// locks, matches again, takes the next number, inserts and commits. It works in the session's own
// transaction, so pending work of the caller is committed along with it. The srid is filled in
// before the insert and is valid only when 0 is returned.
int db_find_srid(DB_SESSION* session, const COORDREF* c, int32_t* srid) {
  if (session == nullptr || c == nullptr || srid == nullptr) return TQ_NULL_ARGUMENT;
  int rc = db_select_srid(session, c, srid);
  if (rc == 0) return rc;
  const std::string table = S_table(session);
  if (S_lock_table(session, table) != 0) return TQ_DBMS_ERROR;
  rc = S_match_under_lock(session, c, srid);
  if (rc == 0) {
    // Another session has added the reference in the meantime. Nothing was written here, and the
    // commit serves to release the table lock.
    db_commit(session);
    return rc;
  }
  // An error of the second match must not lead to an insert, which could duplicate a reference
  // that is already there. Only TQ_FAILURE reaches S_next_srid, whose result then replaces rc.
  if (rc != TQ_FAILURE || (rc = S_next_srid(session, srid)) != 0) {
    db_commit(session);
    return TQ_DBMS_ERROR;
  }
  vek::db::SdaGuard g(session);
  // The srid and the eight values of bind_reference.
  g.sda.bind_slots = 9;
  const std::string sql = format(
      "INSERT INTO %s (srid,falsex,falsey,xyunits,falsez,zunits,falsem,munits,srtext) VALUES "
      "(:srid,:falsex,:falsey,:xyunits,:falsez,:zunits,:falsem,:munits,:srtext)",
      table.c_str());
  if ((rc = db_sda_prepare_stmt(&g.sda, sql.c_str())) != 0) {
    const int ora = db_sda_get_error(&g.sda).ora_code;
    // These Oracle numbers report that the link to the server is gone, so the caller gets a code
    // of its own for them rather than a statement error.
    if (ora == 3114 || ora == 1092) {
      session->xerr.error_code = TQ_DBMS_CONNECTION_LOST;
      return TQ_DBMS_CONNECTION_LOST;
    }
    TQS_print_debug(stderr, "db_find_srid() OCI oparse error: %s\n", sql.c_str());
    return rc;
  }
  vek::db::BindSet binds(&g.sda);
  binds.integer(":srid", *srid);
  vek::db::bind_reference(binds, c);
  // The result of bind_reference is not looked at above because the status of the whole set is
  // tested here; a failed bind keeps the insert from being executed.
  if (binds.status() != 0 || db_sda_execute(&g.sda, 1) != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(&g.sda);
    TQS_print_debug(stderr, "db_find_srid() OCI Execute error (%d).\n", error.ora_code);
    db_set_dbms_error(session, error);
    // The commit that frees the lock may write to the session's error record, so the insert's
    // error is saved and put back around it.
    const TQ_ERROR kept = session->xerr;
    db_commit(session);
    session->xerr = kept;
    return TQ_DBMS_ERROR;
  }
  // The commit publishes the row and frees the lock together, so the next session to get the lock
  // finds the row in its second match.
  if (db_commit(session) != 0) return TQ_DBMS_ERROR;
  return TQ_SUCCESS;
}

// Follows the same steps as db_find_srid, with the lock and the insert done by procedures of the
// vek.layers_util package. It issues no commit of its own, and errors of the two matches come back
// unchanged.
int db_sp_find_srid(DB_SESSION* session, const COORDREF* c, int32_t* srid) {
  if (session == nullptr || c == nullptr || srid == nullptr) return TQ_NULL_ARGUMENT;
  int rc = db_select_srid(session, c, srid);
  if (rc == 0) return rc;
  {
    // The inner scope ends the lock's cursor before the match and the insert open theirs. The two
    // slots are for :sql_code and :error_string, through which the block hands out an exception
    // instead of raising it.
    vek::db::SdaGuard g(session);
    g.sda.bind_slots = 2;
    if ((rc = db_sda_prepare_stmt(
             &g.sda,
             "BEGIN vek.layers_util.lock_spatial_ref; :sql_code := vek.vek_util.TQ_SUCCESS; "
             "EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; :error_string := SQLERRM; END;")) != 0)
      return rc;
    if ((rc = vek::db::run_package_block(session, &g.sda, "vek.layers_util.lock_spatial_ref")) != 0)
      return rc;
  }
  rc = S_match_under_lock(session, c, srid);
  // Returns for a match found under the lock and for a real error; "no match" goes on to the
  // insert.
  if (rc != TQ_FAILURE) return rc;
  if ((rc = S_next_srid(session, srid)) != 0) return rc;
  vek::db::SdaGuard g(session);
  // Nine values of the row plus the block's two outputs.
  g.sda.bind_slots = 11;
  if ((rc = db_sda_prepare_stmt(
           &g.sda,
           "DECLARE spatial vek.layers_util.spatial_record_t; BEGIN spatial.srid := :srid; "
           "spatial.falsex := :falsex; spatial.falsey := :falsey; spatial.xyunits := :xyunits; "
           "spatial.falsez := :falsez; spatial.zunits := :zunits; spatial.falsem := :falsem; "
           "spatial.munits := :munits; spatial.srtext := :srtext; "
           "vek.layers_util.insert_spatial_ref (spatial);:sql_code := vek.vek_util.TQ_SUCCESS; "
           "EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; :error_string := SQLERRM; END;")) != 0)
    return rc;
  vek::db::BindSet binds(&g.sda);
  binds.integer(":srid", *srid);
  if (vek::db::bind_reference(binds, c) != 0) {
    db_set_dbms_error(session, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  return vek::db::run_package_block(session, &g.sda, "vek.layers_util.insert_spatial_ref");
}

// The DBTUNE table (its test and creation), the test for an older release's
// process_information table, the compress log of state-tree compressions, and the statistics
// refresh of the system tables. Reading, writing and migrating DBTUNE rows belong to the
// storage-keyword code; the import and export entry points live beside it in
// db_dbtune_entry.cpp.
#include <cstdio>
#include <cstring>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

// Pasted unchanged into the USING INDEX part of the CREATE TABLE text, so it carries its own blank
// at both ends. It has no PCTUSED, which Oracle accepts for a table but not for an index.
constexpr const char* kIndexClause =
    " PCTFREE 5 INITRANS 2 STORAGE (FREELISTS 4 INITIAL 40K               NEXT 40K MINEXTENTS "
    "1 MAXEXTENTS 200 PCTINCREASE 0) ";
constexpr const char* kTableClause =
    " PCTFREE 5 PCTUSED 90 INITRANS 1 STORAGE (FREELISTS 4       INITIAL 40K NEXT 40K "
    "MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0)";

// The whole statement for a call without configured storage. Its columns and constraint repeat the
// text that S_dbtune_table_create assembles, so a column change has to be made in both places. The
// constraint compares exact spelling, while the readers match keywords through UPPER(keyword).
constexpr const char* kDbtuneBuiltIn =
    "CREATE TABLE vek.dbtune (keyword VARCHAR2(32) NOT NULL, parameter_name VARCHAR2(32) NOT "
    "NULL, config_string  VARCHAR2(2048) NULL, CONSTRAINT dbtune_uk UNIQUE "
    "(keyword,parameter_name) USING INDEX  PCTFREE 5 INITRANS 2 STORAGE (FREELISTS 4 INITIAL "
    "40K NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0))  PCTFREE 5 PCTUSED 90 INITRANS 1 "
    "STORAGE (FREELISTS 4 INITIAL 40K NEXT 40K MINEXTENTS 1 MAXEXTENTS 200 PCTINCREASE 0)";

// The nullable compress_end and end_state_count stay empty from the start of a compression until
// S_compress_log_finish fills them; the NOT NULL columns are the ones the starting INSERT
// supplies.
constexpr const char* kCompressLogCreate =
    "CREATE TABLE compress_log   (vek_id             INTEGER NOT NULL,   server_id          "
    "INTEGER NOT NULL,   direct_connect     VARCHAR2(1) NOT NULL,   compress_start     DATE "
    "NOT NULL,   start_state_count  INTEGER NOT NULL,   compress_end       DATE NULL,   "
    "end_state_count    INTEGER NULL,   compress_status    VARCHAR2(20) NULL)";

// The system tables whose statistics a refresh without a name computes.
constexpr const char* kStatsTables[] = {"STATE_LINEAGES"};

// Creates the table, then grants SELECT on it to PUBLIC. Oracle commits DDL by itself, so a failed
// grant leaves the new table in place; the caller then gets the grant's own code, whereas a failed
// CREATE gives TQ_DBMS_ERROR.
int S_dbtune_table_create(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage) {
  std::string sql = kDbtuneBuiltIn;
  if (configured(storage)) {
    sql = "CREATE TABLE vek.dbtune (keyword VARCHAR2(32) NOT NULL, parameter_name VARCHAR2(32) "
          "NOT NULL, config_string  VARCHAR2(2048) NULL, CONSTRAINT dbtune_uk UNIQUE "
          "(keyword,parameter_name) USING INDEX ";
    // The index clause must land before the closing parenthesis, because USING INDEX belongs to
    // the constraint; the table clause follows the parenthesis and applies to the table itself.
    sql += clause(storage, storage->B_INDEX_USER, kIndexClause);
    sql += ") ";
    sql += clause(storage, storage->B_STORAGE, kTableClause);
  }
  int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL);
  if (rc != 0) {
    TQS_print_debug(stderr,
                    "DB_instance_dbtune_table_create()::\n\t                     Error creating "
                    "dbtune table: %d\n",
                    rc);
    return TQ_DBMS_ERROR;
  }
  const std::string grant = format("GRANT SELECT ON %s.dbtune TO PUBLIC", kOwner);
  rc = db_sda_execute_immediate(session, grant.c_str(), 1, DB_EXEC_COMMIT);
  if (rc != 0) {
    TQS_print_debug(stderr,
                    "DB_instance_dbtune_table_create()::\n\t          Error GRANT permission on "
                    "dbtune table to PUBLIC: %d\n",
                    rc);
  }
  return rc;
}

// Binds and runs one compress-log INSERT block; the block's :sql_code in *sql_code.
int S_compress_log_insert(DB_SESSION* session, const std::string& sql, int32_t* sql_code,
                          char* error_string, std::size_t error_size) {
  // Two kinds of failure leave here by different ways. An exception inside the block is caught by
  // its handler and arrives in *sql_code with a return of 0; a nonzero return means the block
  // could not be prepared, bound or run.
  DB_SDA sda;
  db_sda_init(session, &sda);
  sda.bind_slots = 3;
  int rc = db_sda_prepare_stmt(&sda, sql.c_str());
  if (rc != 0) {
    db_sda_free(&sda);
    return rc;
  }
  // An Oracle ROWID in its extended text form has 18 characters, which leaves one byte for the
  // terminator.
  char rowid[19] = {};
  uint16_t rowid_length = 0;
  uint16_t error_length = 0;
  *sql_code = 0;
  rc = db_sda_bind_by_name(&sda, ":rowid", rowid, sizeof rowid, SQLT_STR, nullptr,
                           &rowid_length);
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":sql_code", sql_code, sizeof *sql_code, SQLT_INT, nullptr,
                             nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":error_string", error_string,
                             static_cast<int32_t>(error_size), SQLT_STR, nullptr,
                             &error_length);
  if (rc != 0) {
    db_set_dbms_error(session, db_sda_get_error(&sda));
    db_sda_free(&sda);
    return TQ_DBMS_ERROR;
  }
  rc = db_sda_execute_stmt(&sda, 1, DB_EXEC_COMMIT);
  if (rc != 0) {
    // A block that fails to compile is reported as a missing table, the same result an INSERT into
    // an absent table would give, so that S_compress_log_start creates compress_log and tries
    // again.
    if (session->xerr.dbms_code == DB_ORA_PLSQL_ERROR) {
      // The block does not compile while compress_log is missing.
      *sql_code = 942;
      rc = 0;
    } else {
      db_sda_free(&sda);
      return TQ_DBMS_ERROR;
    }
  }
  // The row's address is kept in the session because S_compress_log_finish finds its row by ROWID.
  // After a failed insert the bound buffer holds no row, so the stored value is left alone.
  if (*sql_code == 0) {
    const std::size_t n = std::min<std::size_t>(rowid_length, sizeof rowid - 1);
    rowid[n] = '\0';
    store(session->compress_log_rowid, sizeof session->compress_log_rowid, rowid);
  }
  error_string[std::min<std::size_t>(error_length, error_size - 1)] = '\0';
  db_sda_free(&sda);
  return rc;
}

// Checks the privilege, asks the host for the process numbers and counts the states before writing
// anything, so a failure in one of these leaves no log row behind. The first two process values
// become vek_id and server_id.
int S_compress_log_start(DB_SESSION* session, int direct) {
  if (int rc = require_admin(session, "DB_instance_compress_log_start"); rc != 0) return rc;
  alignas(8) int32_t process[20] = {};
  if (int rc = session->host_config.process_info_callback(session->host_config.host_user_data,
                                                          process);
      rc != 0)
    return rc;
  int32_t states = 0;
  if (int rc = DB_instance_get_state_count(session, &states); rc != 0) return rc;
  const std::string sql = format(
      "BEGIN INSERT INTO %s.compress_log (vek_id,server_id,direct_connect,compress_start,"
      "start_state_count,compress_status) VALUES (%d,%d,'%s',SYSDATE,%d,'IN PROGRESS') "
      "RETURNING ROWID INTO :rowid; :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS "
      "THEN :sql_code := SQLCODE; :error_string := SQLERRM; END;",
      kOwner, process[0], process[1], direct != 0 ? "Y" : "N", states);
  // Runs at most twice. If the first insert finds no table, the table is created and the insert
  // repeated; a second missing-table result falls through to the error report, so the loop cannot
  // go on for ever.
  for (int attempt = 1;; ++attempt) {
    int32_t sql_code = 0;
    char error_string[512] = {};
    if (int rc = S_compress_log_insert(session, sql, &sql_code, error_string,
                                       sizeof error_string);
        rc != 0)
      return rc;
    if (sql_code == 0) {
      session->compress_log_open = 1;
      return TQ_SUCCESS;
    }
    // Both signs are tested because PL/SQL's SQLCODE is negative for an Oracle error, as in -942,
    // while S_compress_log_insert reports a block that did not compile as plain 942.
    if ((sql_code == DB_ORA_TABLE_NOT_FOUND || sql_code == -DB_ORA_TABLE_NOT_FOUND) && attempt == 1) {
      if (int rc = db_sda_execute_immediate(session, kCompressLogCreate, 1, DB_EXEC_DDL);
          rc != 0)
        return rc;
      continue;
    }
    session->xerr.error_code = TQ_DBMS_ERROR;
    session->xerr.dbms_code = sql_code;
    store(session->xerr.message, sizeof session->xerr.message,
          "Error inserting into VEK.COMPRESS_LOG.");
    store(session->xerr.message2, sizeof session->xerr.message2, error_string);
    return TQ_DBMS_ERROR;
  }
}

// Closes the row opened by S_compress_log_start and needs that call to have succeeded first. The
// session's error record is saved and put back, so a caller that logs a failed compression still
// has the error of the compression itself.
int S_compress_log_finish(DB_SESSION* session, const char* status) {
  const TQ_ERROR kept = session->xerr;
  if (session->compress_log_open == 0) return TQ_SCAN_NOT_OPEN;
  // Twenty characters and a terminator, the width of the compress_status column. Quoting comes
  // afterwards, so it works on the shortened status.
  char text[21];
  store(text, sizeof text, status);
  const std::string sql = format(
      "UPDATE %s.compress_log SET    compress_end = SYSDATE,end_state_count = (SELECT count(*) "
      "FROM %s.states),compress_status = '%s' WHERE  ROWID = '%s'",
      kOwner, kOwner, quote_literal_text(text).c_str(),
      quote_literal_text(session->compress_log_rowid).c_str());
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_COMMIT);
  session->xerr = kept;
  // The flag stays set when the update fails, so the finish can be called again for the same row.
  if (rc == 0) session->compress_log_open = 0;
  return rc;
}

// Turns the two Oracle errors a caller can act on, a missing table and a missing privilege, into
// their own codes; other failures become TQ_DBMS_ERROR.
int S_analyze(DB_SESSION* session, const char* table) {
  const std::string sql = format("ANALYZE TABLE %s COMPUTE STATISTICS", table);
  switch (db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_NORMAL)) {
    case 0: return TQ_SUCCESS;
    case DB_ORA_TABLE_NOT_FOUND: return TQ_TABLE_NOEXIST;
    case DB_ORA_NO_PRIVILEGE: return TQ_NO_PERMISSIONS;
    default: return TQ_DBMS_ERROR;
  }
}

}  // namespace
}  // namespace vek::db

extern "C" {

int DB_instance_dbtune_table_exists(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::probe(session,
                          vek::db::format("SELECT keyword FROM %s.DBTUNE", vek::db::kOwner).c_str());
  });
}

int DB_instance_has_dbs_tables(DB_SESSION* session) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::probe(
        session,
        vek::db::format("SELECT * FROM %s.process_information", vek::db::kOwner).c_str());
  });
}

int DB_instance_dbtune_table_create(DB_SESSION* session, const char* /*file_name*/,
                                    const DBTUNE_SYSTAB_CONFIG* storage) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_dbtune_table_create(session, storage); });
}

int DB_instance_compress_log_start(DB_SESSION* session, int direct) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_compress_log_start(session, direct); });
}

int DB_instance_compress_log_finish(DB_SESSION* session, const char* status) {
  if (session == nullptr || status == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_compress_log_finish(session, status); });
}

int DB_instance_update_system_table_stats(DB_SESSION* session, const char* table) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    if (table != nullptr) {
      // A table name cannot be a bind variable, so it becomes part of the statement text and has
      // to pass as an identifier first. The casts here give the lambda one return type, int, which
      // its deduction requires.
      if (!vek::db::is_table_identifier(table)) return static_cast<int>(TQ_INVALID_ARGUMENT);
      return vek::db::S_analyze(session, table);
    }
    // The results are dropped on purpose of the loop's contract: a refresh without a name returns
    // success even if a table could not be analyzed, while a named table returns its own result.
    for (const char* name : vek::db::kStatsTables) vek::db::S_analyze(session, name);
    return static_cast<int>(TQ_SUCCESS);
  });
}

}  // extern "C"

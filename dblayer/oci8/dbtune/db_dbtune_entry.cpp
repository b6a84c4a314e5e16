// The instance entry points over the storage-keyword code: the system tables' storage clauses
// (from the DBTUNE table when it exists, else from the dbtune file), and the import of a
// dbtune file into the DBTUNE table and its export.
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

// The records the readers fill; only the layer record's system-table fields are handed on.
struct WorkRecords {
  DBTUNE_LAYER_CONFIG layer;
  DBTUNE_LOGFILE_CONFIG logfile;
  DBTUNE_RASTER_CONFIG raster;
};

struct FileCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so fclose is not reached after a
  // failed fopen.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Oracle moves a savepoint when its name is used again, so reading the storage and importing keep
// separate names. Both must pass the plain identifier check of db_savepoint.
constexpr const char* kSystabSavepoint = "vek_systab_storage";
constexpr const char* kTruncateSavepoint = "vek_dbtune_truncate";

// Scans the file for the header of the keyword and lets the parameter reader fill the records from
// that section. The caller must have set kSystabSavepoint, since a failure to form the path rolls
// back to it. A keyword that is not in the file is no error.
int S_read_dbtune_file_keyword(DB_SESSION* session, const char* keyword, const char* file_name,
                               WorkRecords& work) {
  char path[4096];
  int refused = 0;
  if (!db_dbtune_file_path(file_name, path, sizeof path, &refused)) {
    // A refused path comes back with its own code, before any rollback.
    if (refused != 0) return refused;
    // Back to the state at entry only: the caller's own work stays pending.
    db_rollback_to_savepoint(session, kSystabSavepoint);
    TQS_print_debug(stderr, "db_copy_dbtune_FileToTable() EV_vek_dir Read Error.\n");
    return TQ_DBTUNE_FILE_NOT_READABLE;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "r"));
  if (!file) return TQ_DBTUNE_FILE_NOT_READABLE;
  work.layer.hit_count = 0;
  char line[DBTUNE_LINE_SIZE];
  char found[DBTUNE_KEYWORD_SIZE];
  while (db_dbtune_read_line(file.get(), line)) {
    if (!db_dbtune_header_keyword(line, found, sizeof found - 1)) continue;
    // The records are set up anew at each header, so they are ready when the matching section's
    // parameters are read into them.
    S_init_layer_config(&work.layer);
    S_init_logfile_config(&work.logfile);
    S_init_raster_config(&work.raster);
    if (strcasecmp(found, keyword) != 0) continue;
    // The parameter reader is handed the first line after the header, so that line is read here. A
    // header at the very end of the file leaves nothing to read and ends the search with success.
    if (!db_dbtune_read_line(file.get(), line)) break;
    const int rc = db_read_dbtuneFile_paramsForAKeyword(session, file.get(), &work.layer,
                                                        &work.logfile, &work.raster, 1, found,
                                                        nullptr, line);
    if (rc != 0) {
      TQS_print_debug(stderr, "ERROR: db_read_dbtuneFile_paramsForAKeyword() (ret = %d)\n", rc);
      return rc;
    }
    // The first section with the keyword is used; later ones of the same name are not looked at.
    break;
  }
  return TQ_SUCCESS;
}

int S_read_systab(DB_SESSION* session, const char* keyword, const char* file_name,
                  DBTUNE_SYSTAB_CONFIG* storage) {
  // Cleared before anything can fail, so after an error the caller holds an empty record.
  // S_compress_add_lineage_id_index relies on this when it ignores the result.
  std::memset(storage, 0, sizeof *storage);
  auto work = std::make_unique<WorkRecords>();
  std::memset(work.get(), 0, sizeof *work);
  // 0 means that the table exists. Any other result leads to the file, and the savepoint is set
  // first because S_read_dbtune_file_keyword may roll back to it.
  int rc = DB_instance_dbtune_table_exists(session);
  if (rc == 0)
    rc = db_dbtune_get_layer_config(session, &work->layer, keyword);
  else if ((rc = db_savepoint(session, kSystabSavepoint)) == 0)
    rc = S_read_dbtune_file_keyword(session, keyword, file_name, *work);
  if (rc != 0) {
    TQS_print_debug(stderr,
                    "DB_read_system_tab_storage_config() Warning: DBTUNE Parameters not found: "
                    "%d\n",
                    rc);
    return rc;
  }
  const DBTUNE_LAYER_CONFIG& l = work->layer;
  // Too few hits also return TQ_SUCCESS, with storage still all zero. Callers have to look at
  // hit_count to tell a configured keyword from a missing one.
  if (l.hit_count < kHitCountFound) return TQ_SUCCESS;
  storage->hit_count = l.hit_count;
  // The limit is written out because the lambda sees only a pointer: each target field must hold
  // at least 2048 bytes, and longer clauses are cut at 2047 characters.
  auto copy = [](char* to, const char* from) { store(to, 2048, from); };
  copy(storage->B_STORAGE, l.B_STORAGE);
  copy(storage->B_INDEX_USER, l.B_INDEX_USER);
  copy(storage->B_INDEX_ROWID, l.B_INDEX_ROWID);
  copy(storage->STATES_TABLE, l.STATES_TABLE);
  copy(storage->STATES_INDEX, l.STATES_INDEX);
  copy(storage->STATE_LINEAGES_TABLE, l.STATE_LINEAGES_TABLE);
  copy(storage->VERSIONS_TABLE, l.VERSIONS_TABLE);
  copy(storage->VERSIONS_INDEX, l.VERSIONS_INDEX);
  copy(storage->MVTABLES_MODIFIED_TABLE, l.MVTABLES_MODIFIED_TABLE);
  copy(storage->MVTABLES_MODIFIED_INDEX, l.MVTABLES_MODIFIED_INDEX);
  return TQ_SUCCESS;
}

int S_import(DB_SESSION* session, const char* file_name, DBTUNE_FAILED_ROW* failed_row) {
  // A failed load goes back to this savepoint, which the truncate follows: the table is as it
  // was and the caller's earlier work stays pending.
  if (db_savepoint(session, kTruncateSavepoint) != 0) return TQ_DBMS_ERROR;
  DB_SDA sda;
  db_sda_init(session, &sda);
  // One slot for each placeholder of the block below, :sql_code and :error_string.
  sda.bind_slots = 2;
  // The block catches its own exceptions, so a failed truncate still executes successfully. The
  // outcome has to be read from sql_code, not from the execute result.
  int rc = db_sda_prepare_stmt(
      &sda,
      "BEGIN vek.dbtune_util.truncate_dbtune; :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION "
      "WHEN OTHERS THEN :sql_code := SQLCODE; :error_string := SQLERRM; END;");
  if (rc != 0) {
    db_sda_free(&sda);
    return rc;
  }
  int32_t sql_code = 0;
  char error_string[512] = {};
  uint16_t error_length = 0;
  // The binds hold the addresses of these locals, which must stay in scope until the statement has
  // been executed.
  rc = db_sda_bind_by_name(&sda, ":sql_code", &sql_code, 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":error_string", error_string, sizeof error_string, SQLT_STR,
                             nullptr, &error_length);
  if (rc != 0) {
    // The error is read from the statement's own handle, so this must come before db_sda_free.
    db_set_dbms_error(session, db_sda_get_error(&sda));
    db_sda_free(&sda);
    return TQ_DBMS_ERROR;
  }
  rc = db_sda_execute(&sda, 1);
  db_sda_free(&sda);
  if (rc != 0) return TQ_DBMS_ERROR;
  // Terminates the text at the length Oracle returned, capped at 511 so that the zero stays inside
  // the array.
  error_string[std::min<std::size_t>(error_length, sizeof error_string - 1)] = '\0';

  int existed = 1;
  // The missing table is recognised with either sign of the number. It is then created instead of
  // the import failing.
  if (sql_code == DB_ORA_TABLE_NOT_FOUND || sql_code == -DB_ORA_TABLE_NOT_FOUND) {
    DBTUNE_SYSTAB_CONFIG storage{};
    read_data_dictionary(session, &storage);
    if ((rc = DB_instance_dbtune_table_create(session, file_name, &storage)) != 0) return rc;
    // The CREATE committed and took the savepoint with it.
    if (db_savepoint(session, kTruncateSavepoint) != 0) return TQ_DBMS_ERROR;
    // Tells the loader that the table is new rather than emptied by the truncate.
    existed = 0;
  } else if (sql_code != 0) {
    std::fprintf(stderr, "Error: Could not truncate DBTUNE Table: %d\n", sql_code);
    // Numbers in this range are raised by the package itself and carry a code shifted by 20000:
    // -20097 becomes error_code -97 with dbms_code 0. Another number, such as -1031, is kept in
    // dbms_code under TQ_DBMS_ERROR.
    const bool raised = sql_code < -20000 && sql_code > -20999;
    session->xerr.error_code = raised ? sql_code + 20000 : TQ_DBMS_ERROR;
    session->xerr.dbms_code = raised ? 0 : sql_code;
    store(session->xerr.message, sizeof session->xerr.message,
          "Error executing stored procedure vek.dbtune_util.truncate_dbtune");
    store(session->xerr.message2, sizeof session->xerr.message2, error_string);
    return session->xerr.error_code;
  }
  rc = DB_instance_load_dbtune_table(session, file_name, failed_row, existed);
  if (rc != 0) {
    // Takes back the rows loaded so far and, for a table that existed, the truncate as well. A
    // table created above remains, because its savepoint was set after the CREATE. The load's own
    // code is returned, whatever the rollback gives.
    db_rollback_to_savepoint(session, kTruncateSavepoint);
    return rc;
  }
  return TQ_SUCCESS;
}

}  // namespace
}  // namespace vek::db

extern "C" {

int DB_read_system_tab_storage_config(DB_SESSION* session, const char* keyword,
                                      const char* file_name, DBTUNE_SYSTAB_CONFIG* storage) {
  if (session == nullptr || keyword == nullptr || file_name == nullptr || storage == nullptr)
    return TQ_NULL_ARGUMENT;
  // The work allocates with make_unique and can throw, so it runs inside api_entry, which is given
  // the codes for running out of memory and for other failures.
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return vek::db::S_read_systab(session, keyword, file_name, storage);
  });
}

// All three pointers are required, failed_row included, even if the caller does not care which row
// was refused.
int DB_instance_import_dbtune(DB_SESSION* session, const char* file_name,
                              DBTUNE_FAILED_ROW* failed_row) {
  if (session == nullptr || file_name == nullptr || failed_row == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return vek::db::S_import(session, file_name, failed_row); });
}

// Only loads: it sets no savepoint and does not empty the table, which S_import does before
// calling it. existed is 1 for a table that was already there and 0 for one just created.
int DB_instance_load_dbtune_table(DB_SESSION* session, const char* file_name,
                                  DBTUNE_FAILED_ROW* failed_row, int existed) {
  if (session == nullptr || file_name == nullptr || failed_row == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return db_copy_dbtune_FileToTable(session, file_name, failed_row, existed);
  });
}

// The opposite direction, from the table to the file, with no savepoint set here.
int DB_instance_export_dbtune(DB_SESSION* session, const char* file_name) {
  if (session == nullptr || file_name == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return db_copy_dbtune_TableToFile(session, file_name); });
}

}  // extern "C"

// Conversion of binary columns from LONG RAW to BLOB in place: the attribute columns of a
// registered table (and of its adds table when versioned), through a scratch table that holds
// each row's value while the column is rebuilt, and a layer's feature table, rebuilt under a
// scratch name that then takes the old name. Also the feature-table key and index steps the
// rebuild uses.
//
// The data is never left without a copy: the scratch copy is verified (row counts) before the
// source column is dropped; from then on the scratch table holds the only copy and stays until
// every value is back and verified (lengths), so a failed run keeps it and the next run
// resumes from it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/db_layer.h"
#include "vek/db_mvtable.h"
#include "dblayer/oci8/layer/layer_tables.h"
#include "vek/db_names.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace vek::db {
namespace {

constexpr int kLongRawType = 24;
constexpr int32_t kLongRawKind = 0x1000000;
constexpr int32_t kBlobKind = 0x10000000;
constexpr int kBatch = 100;
constexpr int kRowIdSize = 19;  // 18 characters and the terminator
constexpr int kCopyChunk = 100;

struct LocatorArray {
  LocatorArray(DB_SESSION* session, int count) : count_(count) {
    status = db_lob_locators_alloc(session, &locators, count);
  }
  ~LocatorArray() { db_lob_locators_free(locators, count_); }
  LocatorArray(const LocatorArray&) = delete;
  LocatorArray& operator=(const LocatorArray&) = delete;
  OCILobLocator** locators = nullptr;
  int status = 0;

 private:
  int count_;
};

bool S_commit_due(int32_t rows_since_commit, int32_t interval) {
  return interval <= 0 || rows_since_commit >= interval;
}

constexpr const char* kSharedScratch = "_ATTR_BIN_CONV_TBL_";

std::string S_scratch_name(const char* table) {
  return std::strlen(table) < 26 ? format("%s__BC", table) : std::string(kSharedScratch);
}

// The shared scratch name is not an identifier a caller could give (it starts with "_"), so
// it goes past the name check; "<table>__BC" keeps it.
int S_drop_scratch(DB_SESSION* session, const std::string& scratch) {
  return scratch == kSharedScratch ? db_table_drop_own(session, scratch.c_str())
                                   : DB_table_drop(session, scratch.c_str());
}

// Rows of a table (optionally with a condition); -51 on failure.
int S_count_rows(DB_SESSION* session, const std::string& table, const char* condition,
                 int32_t* count) {
  const std::string sql = condition == nullptr
                              ? format("SELECT COUNT(*) FROM %s", table.c_str())
                              : format("SELECT COUNT(*) FROM %s WHERE %s", table.c_str(), condition);
  const int rc = select_int(session, sql.c_str(), count);
  return rc == 0 ? 0 : TQ_DBMS_ERROR;
}

// Reads "SELECT bytes, tablespace_name FROM USER_SEGMENTS ..." for the scratch table's size.
int S_segment(DB_SESSION* session, const char* table, int32_t* bytes, char* tablespace) {
  SdaGuard g(session);
  g.sda.define_slots = 2;
  const std::string sql = format(
      "SELECT bytes, tablespace_name FROM USER_SEGMENTS WHERE SEGMENT_NAME = '%s'",
      quote_literal_text(table).c_str());
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
  int rc = db_sda_define_by_pos(&g.sda, 1, bytes, 4, SQLT_INT, nullptr, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&g.sda, 2, tablespace, 31, SQLT_STR, nullptr, nullptr, nullptr);
  if (rc == 0) rc = db_sda_execute(&g.sda, 1);
  return rc == 0 ? 0 : TQ_DBMS_ERROR;
}

// One INSERT of source rows into the scratch table, for row ids above low (and up to high
// when given). The Oracle number of a failure, or 0.
int S_scratch_insert(DB_SESSION* session, const std::string& scratch, const char* table,
                     const char* column, char* low, const char* high) {
  SdaGuard g(session);
  g.sda.bind_slots = 2;
  std::string sql = format("INSERT INTO %s (row_id, %s) ", scratch.c_str(), column);
  sql += format("%s (SELECT /*+ ROWID(%s) */ ROWID, TO_LOB(%s) FROM %s WHERE ROWID > :row_id%s)",
                "", table, column, table, high != nullptr ? " AND ROWID <= :high_id" : "");
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) return db_sda_get_error(&g.sda).ora_code;
  char upper[kRowIdSize] = {};
  if (high != nullptr) store(upper, sizeof upper, high);
  int rc = db_sda_bind_by_name(&g.sda, ":row_id", low, kRowIdSize, SQLT_STR, nullptr, nullptr);
  if (rc == 0 && high != nullptr)
    rc = db_sda_bind_by_name(&g.sda, ":high_id", upper, sizeof upper, SQLT_STR, nullptr, nullptr);
  if (rc == 0) rc = db_sda_execute_stmt(&g.sda, 1, DB_EXEC_NORMAL);
  if (rc == 0) return 0;
  return g.sda.last_ora != 0 ? g.sda.last_ora : rc;
}

// The row id of the last source row in the scratch table, or "0" when it is empty.
int S_get_last_copied_rowid(DB_SESSION* session, const std::string& scratch, char* restart) {
  SdaGuard g(session);
  g.sda.define_slots = 1;
  // The scratch table's row_id column holds the source row ids; the table's own ROWID would
  // say nothing about how far the source was copied.
  if (db_sda_prepare_stmt(&g.sda, format("SELECT MAX(row_id) FROM %s", scratch.c_str()).c_str()) != 0)
    return TQ_DBMS_ERROR;
  char last[kRowIdSize] = {};
  int16_t indicator = 0;
  int rc = db_sda_define_by_pos(&g.sda, 1, last, sizeof last, SQLT_STR, &indicator, nullptr,
                                nullptr);
  if (rc == 0) rc = db_sda_execute(&g.sda, 1);
  if (rc != 0 && rc != DB_ORA_NO_DATA) return TQ_DBMS_ERROR;
  store(restart, kRowIdSize, rc == 0 && indicator != -1 ? last : "0");
  return 0;
}

// After a full rollback segment: copies the rest in chunks of source rows in row-id order,
// committing each, so that every chunk moves the restart point on. A chunk that still fails
// is halved; a single row that cannot be copied ends the copy with its error.
int S_copy_in_chunks(DB_SESSION* session, const std::string& scratch, const char* table,
                     const char* column) {
  char restart[kRowIdSize];
  if (int rc = S_get_last_copied_rowid(session, scratch, restart); rc != 0) return rc;
  int chunk = kCopyChunk;
  for (;;) {
    // The upper row id of the next chunk.
    SdaGuard ids(session);
    ids.sda.define_slots = 1;
    ids.sda.bind_slots = 1;
    const std::string sql =
        format("SELECT ROWID FROM %s WHERE ROWID > :row_id ORDER BY ROWID", table);
    if (db_sda_prepare_stmt(&ids.sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
    std::vector<char> rows(static_cast<std::size_t>(chunk) * kRowIdSize);
    int rc = db_sda_bind_by_name(&ids.sda, ":row_id", restart, kRowIdSize, SQLT_STR, nullptr,
                                 nullptr);
    if (rc == 0)
      rc = db_sda_define_array(&ids.sda, 1, rows.data(), kRowIdSize, SQLT_STR, nullptr, nullptr,
                               kRowIdSize, nullptr);
    if (rc == 0) rc = db_sda_execute(&ids.sda, static_cast<uint32_t>(chunk));
    if (rc != 0 && rc != DB_ORA_NO_DATA) return TQ_DBMS_ERROR;
    const int32_t got = ids.sda.row_count;
    if (got == 0) return 0;
    const char* high = &rows[static_cast<std::size_t>(got - 1) * kRowIdSize];
    rc = S_scratch_insert(session, scratch, table, column, restart, high);
    if (rc == DB_ORA_ROLLBACK_FULL && chunk > 1) {
      chunk /= 2;
      continue;
    }
    if (rc != 0) return rc;
    if (db_oci_commit(session) != 0) return TQ_DBMS_ERROR;
    store(restart, kRowIdSize, high);
  }
}

int S_create_conversion_table(DB_SESSION* session, const char* table, const char* column,
                              const char* new_type, std::string* scratch) {
  int32_t bytes = 0;
  char tablespace[31] = {};
  if (S_segment(session, table, &bytes, tablespace) != 0) return TQ_DBMS_ERROR;
  *scratch = S_scratch_name(table);
  const std::string create =
      format("CREATE TABLE %s (row_id varchar(32), %s %s) tablespace %s storage (initial %d)",
             scratch->c_str(), column, new_type, tablespace, bytes);
  if (int rc = db_sda_execute_immediate(session, create.c_str(), 1, DB_EXEC_DDL); rc != 0)
    return rc;
  char restart[kRowIdSize] = "0";
  int rc = S_scratch_insert(session, *scratch, table, column, restart, nullptr);
  if (rc == DB_ORA_ROLLBACK_FULL) rc = S_copy_in_chunks(session, *scratch, table, column);
  if (rc == 0 && db_oci_commit(session) != 0) rc = TQ_DBMS_ERROR;
  if (rc == 0) {
    // Nothing is dropped before the copy holds every row.
    int32_t source = 0;
    int32_t copied = -1;
    rc = S_count_rows(session, table, nullptr, &source);
    if (rc == 0) rc = S_count_rows(session, *scratch, nullptr, &copied);
    if (rc == 0 && source != copied) {
      TQS_print_debug(stderr, "S_create_conversion_table: %d of %d rows copied to %s.\n", copied,
                      source, scratch->c_str());
      rc = TQ_FAILURE;
    }
  }
  if (rc != 0) {
    db_oci_rollback(session);
    S_drop_scratch(session, *scratch);
  }
  return rc;
}

int S_prepare_locator_select(DB_SESSION* session, DB_SDA* sda, const std::string& sql,
                             OCILobLocator** base, OCILobLocator** scratch, char* rowids,
                             char* restart) {
  db_sda_free(sda);
  db_sda_init(session, sda);
  sda->bind_slots = 1;
  sda->define_slots = 3;
  if (int rc = db_sda_prepare_stmt(sda, sql.c_str()); rc != 0) return rc;
  int rc = db_sda_bind_by_name(sda, ":row_id", restart, kRowIdSize, SQLT_STR, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_array(sda, 1, base, static_cast<int32_t>(sizeof(OCILobLocator*)),
                             SQLT_BLOB, nullptr, nullptr, sizeof(OCILobLocator*), nullptr);
  if (rc == 0)
    rc = db_sda_define_array(sda, 2, scratch, static_cast<int32_t>(sizeof(OCILobLocator*)),
                             SQLT_BLOB, nullptr, nullptr, sizeof(OCILobLocator*), nullptr);
  if (rc == 0)
    rc = db_sda_define_array(sda, 3, rowids, kRowIdSize, SQLT_STR, nullptr, nullptr, kRowIdSize,
                             nullptr);
  return rc == 0 ? 0 : TQ_DBMS_ERROR;
}

// Copies every non-null value of the scratch table back into the rebuilt column.
int S_copy_back(DB_SESSION* session, const std::string& qualified, const std::string& scratch,
                const char* column, int32_t interval) {
  LocatorArray base(session, kBatch);
  LocatorArray copy(session, kBatch);
  if (base.status != 0) return base.status;
  if (copy.status != 0) return copy.status;
  std::vector<char> rowids(static_cast<std::size_t>(kBatch) * kRowIdSize);
  char restart[kRowIdSize] = "0";
  // The rows are locked as they are selected: a LOB is written only in a locked row, and a
  // commit releases the locks, so the select runs again after every commit.
  std::string sql = format("SELECT a.%s,b.%s, a.ROWID FROM %s a, %s b ", column, column,
                           qualified.c_str(), scratch.c_str());
  sql += format("%s WHERE a.ROWID > :row_id AND a.ROWID = b.row_id AND b.%s IS NOT NULL ORDER BY "
                "a.ROWID FOR UPDATE",
                "", column);
  SdaGuard g(session);
  int32_t since_commit = 0;
  int32_t copied = 0;
  bool reopen = true;
  bool snapshot_retry = false;
  int32_t seen = 0;
  for (;;) {
    int rc = 0;
    if (reopen) {
      rc = S_prepare_locator_select(session, &g.sda, sql, base.locators, copy.locators,
                                    rowids.data(), restart);
      if (rc != 0) return rc;
      rc = db_sda_execute_stmt(&g.sda, kBatch, DB_EXEC_DEFAULT);
      seen = 0;
      reopen = false;
    } else {
      rc = db_sda_fetch_stmt(&g.sda, kBatch);
    }
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      if (g.sda.last_ora == DB_ORA_SNAPSHOT_TOO_OLD) {
        if (snapshot_retry) {
          TQS_print_debug(stderr,
                          "S_convert_attr_binary::Error on second (SNAPSHOT_TOO_OLD) fetch (%d).\n",
                          rc);
          return rc;
        }
        // The snapshot is gone: start again after the last row copied.
        snapshot_retry = true;
        since_commit = 0;
        reopen = true;
        continue;
      }
      TQS_print_debug(stderr, "S_convert_attr_binary::Error fetching base/temp locators (%d)\n",
                      g.sda.last_ora);
      return TQ_DBMS_ERROR;
    }
    const int32_t rows = g.sda.row_count - seen;
    seen = g.sda.row_count;
    if (rows > 0) snapshot_retry = false;
    for (int32_t i = 0; i < rows; ++i) {
      uint32_t length = 0;
      if (int status = db_lob_get_length(session, copy.locators[i], &length); status != 0) {
        db_set_dbms_error(session, db_get_oci_error(session));
        return status;
      }
      if (length > 0) {
        if (int status = db_lob_copy(session, copy.locators[i], base.locators[i], length, 1, 1);
            status != 0) {
          TQS_print_debug(stderr, "S_convert_attr_binary::Error copying tempLOB to baseLob (%d).\n",
                          status);
          db_set_dbms_error(session, db_get_oci_error(session));
          return status;
        }
        uint32_t written = 0;
        if (db_lob_get_length(session, base.locators[i], &written) != 0 || written != length) {
          TQS_print_debug(stderr, "S_convert_attr_binary: row %s holds %u of %u bytes.\n",
                          &rowids[static_cast<std::size_t>(i) * kRowIdSize], written, length);
          return TQ_FAILURE;
        }
      }
    }
    if (rows > 0) {
      store(restart, kRowIdSize, &rowids[static_cast<std::size_t>(rows - 1) * kRowIdSize]);
      copied += rows;
      since_commit += rows;
      if (S_commit_due(since_commit, interval)) {
        if (db_oci_commit(session) != 0) return TQ_DBMS_ERROR;
        since_commit = 0;
        reopen = true;
      }
    }
    // Every row after the restart point has been seen.
    if (rows < kBatch || rc == DB_ORA_NO_DATA) break;
  }
  if (db_oci_commit(session) != 0) return TQ_DBMS_ERROR;
  int32_t expected = 0;
  const std::string not_null = format("%s IS NOT NULL", column);
  if (int rc = S_count_rows(session, scratch, not_null.c_str(), &expected); rc != 0) return rc;
  if (expected != copied) {
    TQS_print_debug(stderr, "S_convert_attr_binary: %d of %d values copied back from %s.\n",
                    copied, expected, scratch.c_str());
    return TQ_FAILURE;
  }
  return 0;
}

// The steps after the scratch copy: rebuild the column and copy the values back. resume_at 0
// starts with the drop of the old column, 1 with the new column, 2 with its refill.
int S_rebuild_column(DB_SESSION* session, const std::string& qualified, const char* column,
                     const char* new_type, const std::string& scratch, int32_t interval,
                     int resume_at) {
  if (resume_at <= 0) {
    if (int rc = db_sda_execute_immediate(
            session, format("ALTER TABLE %s DROP COLUMN %s", qualified.c_str(), column).c_str(), 0,
            DB_EXEC_DDL);
        rc != 0) {
      TQS_print_debug(stderr, "S_convert_attr_binary::Error dropping binary column (%d)\n", rc);
      S_drop_scratch(session, scratch);
      return rc;
    }
  }
  // From here on the scratch table holds the only copy and stays until the end.
  if (resume_at <= 1) {
    if (int rc = db_sda_execute_immediate(
            session,
            format("ALTER TABLE %s ADD %s %s", qualified.c_str(), column, new_type).c_str(), 0,
            DB_EXEC_DDL);
        rc != 0) {
      TQS_print_debug(stderr, "S_convert_attr_binary::Error adding new binary column (%d)\n", rc);
      return rc;
    }
  }
  // A value that was NULL stays NULL; every other row gets an empty LOB to copy into.
  if (int rc = db_sda_execute_immediate(
          session,
          format("UPDATE %s SET %s = EMPTY_BLOB() WHERE ROWID IN (SELECT row_id FROM %s WHERE %s "
                 "IS NOT NULL)",
                 qualified.c_str(), column, scratch.c_str(), column)
              .c_str(),
          0, DB_EXEC_DDL);
      rc != 0) {
    TQS_print_debug(stderr,
                    "S_convert_attr_binary::Error updating LOB (EMPTY_LOB) binary column (%d)\n",
                    rc);
    return rc;
  }
  if (int rc = S_copy_back(session, qualified, scratch, column, interval); rc != 0) return rc;
  return S_drop_scratch(session, scratch);
}

int S_convert_attr_binary(DB_SESSION* session, const char* owner, const char* table,
                          const char* column, int source_type, int32_t interval) {
  char qualified[192] = {};
  DB_table_make_name(session, owner, table, qualified);
  const char* new_type = source_type == kLongRawType ? "BLOB" : "LONG RAW";
  std::string scratch;
  if (int rc = S_create_conversion_table(session, table, column, new_type, &scratch); rc != 0)
    return rc;
  return S_rebuild_column(session, qualified, column, new_type, scratch, interval, 0);
}

// A scratch table left by a run that stopped after the old column was dropped: finishes that
// column. 0 also when there is nothing to resume; *resumed set when a column was finished.
int S_resume_column(DB_SESSION* session, const char* owner, const char* table,
                    const DB_COLUMN_DESC* columns, int32_t count, int source_type,
                    int32_t interval, int* resumed) {
  const std::string scratch = S_scratch_name(table);
  DB_COLUMN_DESC* kept = nullptr;
  int32_t kept_count = 0;
  char user[32] = {};
  DB_instance_get_current_user(session, user);
  if (db_describe_table(session, user, scratch.c_str(), &kept, &kept_count) != 0 ||
      kept_count != 2) {
    delete[] kept;
    return 0;
  }
  const std::string column = kept[1].name;
  delete[] kept;
  int resume_at = 1;  // the column is gone
  for (int32_t i = 0; i < count; ++i) {
    if (strcasecmp(columns[i].name, column.c_str()) != 0) continue;
    if (columns[i].data_type == source_type) {
      // The old column still holds the data: the copy never finished, start it again.
      S_drop_scratch(session, scratch);
      return 0;
    }
    resume_at = 2;
  }
  char qualified[192] = {};
  DB_table_make_name(session, owner, table, qualified);
  const char* new_type = source_type == kLongRawType ? "BLOB" : "LONG RAW";
  const int rc = S_rebuild_column(session, qualified, column.c_str(), new_type, scratch,
                                  interval, resume_at);
  if (rc == 0) *resumed = 1;
  return rc;
}

}  // namespace
}  // namespace vek::db

int db_convert_binary_table_columns(DB_SESSION* session, const char* owner, const char* table,
                                    int source_type, int32_t interval, int* converted) {
  using namespace vek::db;
  DB_COLUMN_DESC* columns = nullptr;
  int32_t count = 0;
  if (int rc = db_describe_table(session, owner, table, &columns, &count); rc != 0)
    return rc > 0 ? TQ_DBMS_ERROR : rc;
  std::unique_ptr<DB_COLUMN_DESC[]> owned(columns);
  int resumed = 0;
  if (int rc = S_resume_column(session, owner, table, columns, count, source_type, interval,
                               &resumed);
      rc != 0)
    return rc;
  if (resumed != 0) *converted = 1;
  for (int32_t i = 0; i < count; ++i) {
    if (columns[i].data_type != source_type) continue;
    if (int rc = S_convert_attr_binary(session, owner, table, columns[i].name, source_type,
                                       interval);
        rc != 0)
      return rc;
    *converted = 1;
  }
  return 0;
}

namespace vek::db {
namespace {

int S_create_new_feature_table(DB_SESSION* session, const TQ_LAYERINFO& layer,
                               const char* new_name, int32_t source_kind) {
  auto config = std::make_unique<DBTUNE_LAYER_CONFIG>();
  std::memset(config.get(), 0, sizeof *config);
  if (layer.config_keyword[0] != '\0') {
    if (int rc = db_dbtune_get_layer_config(session, config.get(), layer.config_keyword); rc != 0)
      return rc;
  }
  const char* points = source_kind == kLongRawKind   ? "points BLOB"
                       : source_kind == kBlobKind ? "points LONG RAW"
                                                   : nullptr;
  if (points == nullptr) return TQ_INVALID_LAYER_STORAGE;
  std::string sql = format(
      "CREATE TABLE %s%s%s%s%s%s%s%s%s", new_name, " (fid INTEGER NOT NULL, ",
      "numofpts INTEGER NOT NULL, entity SMALLINT NOT NULL, ",
      "eminx FLOAT(64) NOT NULL, eminy FLOAT(64) NOT NULL, ",
      "emaxx FLOAT(64) NOT NULL, emaxy FLOAT(64) NOT NULL, ",
      "eminz FLOAT(64) NULL, emaxz FLOAT(64) NULL, ",
      "min_measure FLOAT(64) NULL, max_measure FLOAT(64) NULL, ",
      "area FLOAT(64) NOT NULL, len FLOAT(64) NOT NULL, ", points);
  sql += ")";
  if (config->hit_count > 0 && config->F_STORAGE[0] != '\0') sql += config->F_STORAGE;
  if (db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL) != 0) {
    TQS_print_debug(stderr, "S_create_new_feature_table(%s) Error(%d).\n", new_name,
                    db_get_oci_error(session).ora_code);
    return TQ_DBMS_ERROR;
  }
  return 0;
}

int S_copy_binary_features(DB_SESSION* session, const char* old_name, const char* new_name,
                           int32_t interval) {
  int32_t low = 0;
  int32_t high = 0;
  {
    SdaGuard g(session);
    g.sda.define_slots = 2;
    if (db_sda_prepare_stmt(&g.sda,
                            format("SELECT MIN(FID),MAX(FID) FROM %s WHERE FID > 0", old_name).c_str()) != 0)
      return TQ_DBMS_ERROR;
    int16_t low_null = 0;
    int16_t high_null = 0;
    int rc = db_sda_define_by_pos(&g.sda, 1, &low, 4, SQLT_INT, &low_null, nullptr, nullptr);
    if (rc == 0)
      rc = db_sda_define_by_pos(&g.sda, 2, &high, 4, SQLT_INT, &high_null, nullptr, nullptr);
    if (rc == 0) rc = db_sda_execute(&g.sda, 1);
    if (rc != 0 && rc != DB_ORA_NO_DATA) return TQ_DBMS_ERROR;
    if (low_null == -1 || high_null == -1) return 0;  // no features
  }
  const char* columns =
      "fid,numofpts,entity,eminx,eminy,emaxx,emaxy,eminz,emaxz,min_measure,max_measure,area,len,"
      "points";
  std::string select_list = columns;
  select_list.resize(select_list.size() - std::strlen("points"));
  SdaGuard g(session);
  g.sda.bind_slots = 2;
  std::string sql = format("INSERT INTO %s (%s) (SELECT %s", new_name, columns, select_list.c_str());
  sql += format("%sTO_LOB(points) FROM %s WHERE fid >= :fid1 and fid <= :fid2)", "", old_name);
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
  int32_t fid1 = low;
  int32_t fid2 = high < 100 ? high : 100;
  int32_t copied = 0;
  bool committing = false;
  for (;;) {
    int rc = db_sda_bind_by_name(&g.sda, ":fid1", &fid1, 4, SQLT_INT, nullptr, nullptr);
    if (rc == 0) rc = db_sda_bind_by_name(&g.sda, ":fid2", &fid2, 4, SQLT_INT, nullptr, nullptr);
    if (rc == 0) rc = db_sda_execute_stmt(&g.sda, 1, DB_EXEC_DEFAULT);
    if (rc != 0) return rc > 0 ? TQ_DBMS_ERROR : rc;
    if (committing || S_commit_due(copied, interval)) {
      committing = true;
      if (db_oci_commit(session) != 0) return TQ_DBMS_ERROR;
    }
    copied += g.sda.row_count;
    if (fid2 >= high) break;
    fid1 = fid2 + 1;
    fid2 += 100;
  }
  return db_oci_commit(session) == 0 ? 0 : TQ_DBMS_ERROR;
}

int S_convert_binary_features(DB_SESSION* session, const TQ_LAYERINFO& layer,
                              int32_t source_kind, int32_t interval) {
  char feature[192] = {};
  db_feature_table_name(session, nullptr, layer.layer_id, feature, sizeof feature);
  const std::string rebuilt = format("%s__BC", feature);
  if (int rc = S_create_new_feature_table(session, layer, rebuilt.c_str(), source_kind); rc != 0)
    return rc;
  int rc = S_copy_binary_features(session, feature, rebuilt.c_str(), interval);
  if (rc == 0) {
    // The old table goes only when the new one holds every feature.
    int32_t before = 0;
    int32_t after = -1;
    rc = S_count_rows(session, feature, nullptr, &before);
    if (rc == 0) rc = S_count_rows(session, rebuilt, nullptr, &after);
    if (rc == 0 && before != after) rc = TQ_FAILURE;
  }
  if (rc != 0) {
    DB_table_drop(session, rebuilt.c_str());
    TQS_print_debug(stderr, "S_convert_binary_features::Error inserting features (%d)\n", rc);
    return rc;
  }
  rc = db_drop_primary_constraint(session, layer.layer_id);
  if (rc != 0 && rc != DB_ORA_NO_PRIMARY_KEY) return rc;
  if ((rc = DB_table_drop(session, feature)) != 0) {
    db_oci_rollback(session);
    DB_table_drop(session, rebuilt.c_str());
    TQS_print_debug(stderr,
                    "S_convert_binary_feature::Error dropping existing feature table (%s) (%d)\n",
                    feature, rc);
    return rc;
  }
  rc = db_sda_execute_immediate(
      session, format("RENAME F%d__BC TO F%d", layer.layer_id, layer.layer_id).c_str(), 1,
      DB_EXEC_DDL);
  if (rc != 0) {
    TQS_print_debug(stderr, "S_convert_binary_features::Error renaming new feature table (%d)\n",
                    rc);
    return rc;
  }
  if ((rc = DB_layer_enable_feat_indices(session, layer.layer_id)) != 0) {
    TQS_print_debug(stderr,
                    "S_convert_binary_features::Error creating new feature table indices (%d)\n",
                    rc);
    return rc;
  }
  return 0;
}

constexpr int32_t kRemakeView = 0x80;

int S_convert_table(DB_SESSION* session, const char* owner, const char* table,
                    const TQ_REGINFO& registration, int* converted) {
  const int32_t interval = session->host_config.autocommit_interval;
  if ((registration.object_flags & kRemakeView) != 0) {
    DB_registered_table_delete_imv_view(session, &registration);
    db_clear_xerr(session);
  }
  if (int rc = db_convert_binary_table_columns(session, owner, table, kLongRawType, interval,
                                               converted);
      rc != 0)
    return rc;
  if ((registration.object_flags & TQ_REG_MULTIVERSION) != 0) {
    char adds[64] = {};
    db_adds_table_name(registration.registration_id, nullptr, adds, sizeof adds);
    int adds_converted = 0;
    if (int rc = db_convert_binary_table_columns(session, owner, adds, kLongRawType, interval,
                                                 &adds_converted);
        rc != 0)
      return rc;
  }
  // Object flag 0x80: the multiversion view reads the converted columns, so it is made again
  // over them (it was dropped first: a database may refuse to drop a column a view reads).
  if ((registration.object_flags & kRemakeView) != 0)
    return DB_registered_table_create_imv_view(session, &registration);
  return 0;
}

}  // namespace
}  // namespace vek::db

extern "C" {

int DB_convert_binary_layer(DB_SESSION* session, const TQ_LAYERINFO* layer, int direction,
                            int32_t* target_kind, TQ_REGINFO registration,
                            int* attributes_converted, int* features_converted) {
  if (session == nullptr || layer == nullptr || target_kind == nullptr ||
      attributes_converted == nullptr || features_converted == nullptr)
    return TQ_NULL_ARGUMENT;
  // BLOB back to LONG RAW has no copy step: refused before anything is touched.
  if (direction != 1) return TQ_DBMS_NOT_SUPPORTED;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    *target_kind = vek::db::kBlobKind;
    if (int rc = vek::db::S_convert_table(session, layer->owner, layer->table_name, registration,
                                          attributes_converted);
        rc != 0)
      return rc;
    if ((layer->layer_flags & vek::db::kLongRawKind) != 0) {
      if (int rc = vek::db::S_convert_binary_features(session, *layer, vek::db::kLongRawKind,
                                                      session->host_config.autocommit_interval);
          rc != 0)
        return rc;
      *features_converted = 1;
    }
    if (*attributes_converted == 0 && *features_converted == 0)
      return static_cast<int>(TQ_NO_BINARY_COLUMNS);
    return static_cast<int>(TQ_SUCCESS);
  });
}

int DB_convert_binary_table(DB_SESSION* session, void* /*unused*/, int direction,
                            TQ_REGINFO registration) {
  if (session == nullptr) return TQ_NULL_ARGUMENT;
  if (direction != 1) return TQ_DBMS_NOT_SUPPORTED;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    int converted = 0;
    return vek::db::S_convert_table(session, registration.owner, registration.table_name,
                                    registration, &converted);
  });
}

}  // extern "C"

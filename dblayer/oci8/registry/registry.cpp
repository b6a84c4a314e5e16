// The table registry: the session's scan of TABLE_REGISTRY in batches of 100 rows, the
// registry package's writers and their :sql_code mapping, and the services on registered
// tables (largest row id, the select check, the load from LAYERS, emptying the versioning
// tables, and the tables that belong to a registration).
#include "dblayer/oci8/registry/registry.h"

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
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "vek/db_layer.h"
#include "vek/db_names.h"
#include "vek/db_table.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

using vek::db::format;

// Rows per array fetch. It sizes the column arrays in ScanLayout and is also the row count passed
// to execute and fetch, so the buffer and the fetches grow or shrink together; the size assertion
// below has to follow any change.
constexpr int kBatch = 100;
// Exclusive upper bound on the row ids that S_max_rowid takes from an adds table. Ids at or above
// it are left out of the maximum there, while the business table is read without a bound.
constexpr uint32_t kAddsRowIdLimit = 2136997887;

// Column arrays of one batch inside the scan's fetch buffer, in the buffer's order.
struct ScanLayout {
  // Each offset is the previous one plus the previous column's width times the batch size, in
  // bytes. Table names start at 4 * 100 = 400 and owners at 400 + 160 * 100 = 16400. Widths here
  // must agree with the sizes in S_define_scan and the strides in S_fill_row, or rows would be
  // read from the wrong place.
  static constexpr std::size_t kIds = 0;
  static constexpr std::size_t kTables = kIds + 4 * kBatch;
  static constexpr std::size_t kOwners = kTables + 160 * kBatch;
  static constexpr std::size_t kRowidColumns = kOwners + 32 * kBatch;
  static constexpr std::size_t kDescriptions = kRowidColumns + 32 * kBatch;
  static constexpr std::size_t kFlags = kDescriptions + 64 * kBatch;
  static constexpr std::size_t kDates = kFlags + 4 * kBatch;
  static constexpr std::size_t kKeywords = kDates + 4 * kBatch;
  static constexpr std::size_t kMinimumIds = kKeywords + 32 * kBatch;
  static constexpr std::size_t kViews = kMinimumIds + 4 * kBatch;
  // One two-byte indicator array for each nullable column: row id column, description, keyword,
  // minimum id and view name, numbered 0 to 4 in that order. They start at byte 49600.
  static constexpr std::size_t kIndicators = kViews + 160 * kBatch;  // five arrays of 100
  static constexpr std::size_t kSize = kIndicators + 5 * 2 * kBatch;
};
static_assert(ScanLayout::kSize == 50600, "one batch of 100 registrations");

}  // namespace

// State of the one registry scan a session can have, kept between calls of DB_registration_scan.
// The session owns it through registry_scan; closing the scan resets it but leaves the object
// allocated for the next restart.
struct DB_REGISTRY_SCAN {
  DB_SDA sda;
  // Nonzero once a batch has arrived. It selects fetch over execute in S_fetch_batch, and a scan
  // with zero here counts as not open.
  int32_t started;
  // Set when the database reports no more data. Rows of that last batch may still be waiting, so
  // the scan is over when this is set and batch_left is zero.
  int32_t end_of_data;
  // Rows received since the statement was executed, over all batches; needed to work out the size
  // of the newest batch.
  int32_t fetched_total;
  int32_t batch_left;
  // Index in the buffer of the next row to hand out. It rises as batch_left falls, so their sum
  // stays the size of the current batch.
  int32_t next;
  unsigned char* buffer;
};

namespace {

// The offset is in bytes, not in elements of T. Callers pick a row by indexing the result for
// integers, or by adding width * row to the offset for text.
template <typename T>
T* S_at(unsigned char* buffer, std::size_t offset) {
  return reinterpret_cast<T*>(buffer + offset);
}

// The 2 is the size of an int16_t, so array 3 starts 3 * 2 * 100 = 600 bytes after the first
// indicator array.
int16_t* S_indicators(unsigned char* buffer, int which) {
  return S_at<int16_t>(buffer, ScanLayout::kIndicators + static_cast<std::size_t>(which) * 2 *
                                                             kBatch);
}

// The size passed to the free must be the one used for the allocation. Clearing the pointer makes
// a second call do nothing and tells S_start_scan to allocate again.
void S_release_buffer(DB_REGISTRY_SCAN& scan) {
  if (scan.buffer != nullptr) TQS_buffer_free(scan.buffer, ScanLayout::kSize);
  scan.buffer = nullptr;
}

// Brings the scan back to its unopened state from whatever point it reached. The statement is
// freed before the buffer, because its defines point into that buffer.
void S_close_scan(DB_REGISTRY_SCAN& scan) {
  db_sda_free(&scan.sda);
  S_release_buffer(scan);
  scan.started = 0;
  scan.end_of_data = 0;
  scan.fetched_total = 0;
  scan.batch_left = 0;
  scan.next = 0;
}

// Ties the ten select-list columns to their arrays. The table must stay in the order of the SELECT
// in S_start_scan, since the position is simply counted up from 1. A failing define ends the loop
// and its code goes back to the caller unchanged, for the caller to record.
int S_define_scan(DB_REGISTRY_SCAN& scan) {
  unsigned char* b = scan.buffer;
  DB_SDA* sda = &scan.sda;
  const struct {
    std::size_t offset;
    int32_t size;
    uint16_t type;
    int indicator;  // -1: the column is never NULL
  } columns[] = {{ScanLayout::kIds, 4, SQLT_INT, -1},
                 {ScanLayout::kTables, 160, SQLT_STR, -1},
                 {ScanLayout::kOwners, 32, SQLT_STR, -1},
                 {ScanLayout::kRowidColumns, 32, SQLT_STR, 0},
                 {ScanLayout::kDescriptions, 64, SQLT_STR, 1},
                 {ScanLayout::kFlags, 4, SQLT_INT, -1},
                 {ScanLayout::kDates, 4, SQLT_UIN, -1},
                 {ScanLayout::kKeywords, 32, SQLT_STR, 2},
                 {ScanLayout::kMinimumIds, 4, SQLT_UIN, 3},
                 {ScanLayout::kViews, 160, SQLT_STR, 4}};
  int32_t position = 1;
  for (const auto& c : columns) {
    void* indicators = c.indicator < 0 ? nullptr : S_indicators(b, c.indicator);
    if (int rc = db_sda_define_array(sda, position++, b + c.offset, c.size, c.type, indicators,
                                     nullptr, static_cast<uint32_t>(c.size), nullptr);
        rc != 0)
      return rc;
  }
  return 0;
}

// Executes (first batch) or fetches the next batch; 0 with the batch counted, or a failure.
int S_fetch_batch(DB_SESSION* session, DB_REGISTRY_SCAN& scan) {
  // Clears values and indicators of the previous batch, so a short batch leaves zeros behind it
  // and not old rows.
  std::memset(scan.buffer, 0, ScanLayout::kSize);
  int rc = scan.started != 0 ? db_sda_fetch_stmt(&scan.sda, kBatch)
                             : db_sda_execute(&scan.sda, kBatch);
  // No data is a normal end, not a failure: an array fetch reports it also when it delivered fewer
  // rows than asked for. Those rows are still counted below.
  if (rc == DB_ORA_NO_DATA) {
    scan.end_of_data = 1;
    rc = 0;
  }
  if (rc != 0) {
    // Positive codes are database errors that still have to be copied into the session; for other
    // codes the session's error is left as it is.
    if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&scan.sda));
    return TQ_DBMS_ERROR;
  }
  // The statement's row count runs over all its fetches, so the batch size is the difference. With
  // 250 registrations the totals are 100, 200 and 250, giving batches of 100, 100 and 50. With
  // exactly 200, the third fetch leaves the total at 200 and the batch empty.
  const int32_t total = scan.sda.row_count;
  scan.batch_left = total - scan.fetched_total;
  scan.fetched_total = total;
  scan.next = 0;
  scan.started = 1;
  return 0;
}

// Begins again from the first registration, whatever state the scan was in. The old statement is
// dropped and the counters are reset, but an existing buffer is reused. The buffer must exist
// before the defines, which store addresses inside it. On failure the caller closes the scan.
int S_start_scan(DB_SESSION* session, DB_REGISTRY_SCAN& scan) {
  db_sda_free(&scan.sda);
  scan.started = 0;
  scan.end_of_data = 0;
  scan.fetched_total = 0;
  scan.batch_left = 0;
  scan.next = 0;
  if (scan.buffer == nullptr) {
    scan.buffer = static_cast<unsigned char*>(TQS_buffer_alloc(ScanLayout::kSize));
    if (scan.buffer == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  }
  db_sda_init(session, &scan.sda);
  // Must cover the ten columns defined by S_define_scan.
  scan.sda.define_slots = 10;
  const std::string sql = format(
      "SELECT registration_id,table_name,owner,rowid_column,       description,object_flags,"
      "registration_date,       config_keyword,minimum_id,imv_view_name FROM   "
      "%s.table_registry ORDER BY registration_id",
      DB_SYSTEM_OWNER);
  if (int rc = db_sda_prepare_stmt(&scan.sda, sql.c_str()); rc != 0) return rc;
  if (int rc = S_define_scan(scan); rc != 0) {
    if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&scan.sda));
    return TQ_DBMS_ERROR;
  }
  return S_fetch_batch(session, scan);
}

// Copies row i of the batch into a freshly reset record, so nothing of the caller's earlier row
// survives. Text columns that are NULL keep the empty state from the reset. Index i must lie
// inside the current batch; S_scan ensures this by checking batch_left first.
void S_fill_row(unsigned char* b, int i, TQ_REGINFO* reg) {
  *reg = TQ_REGINFO{};
  std::memcpy(reg->tag, TQ_REGINFO_TAG, sizeof reg->tag);
  const auto row = static_cast<std::size_t>(i);
  reg->registration_id = S_at<int32_t>(b, ScanLayout::kIds)[row];
  vek::db::store(reg->table_name, sizeof reg->table_name,
                 S_at<char>(b, ScanLayout::kTables + 160 * row));
  vek::db::store(reg->owner, sizeof reg->owner, S_at<char>(b, ScanLayout::kOwners + 32 * row));
  if (S_indicators(b, 0)[row] != -1)
    vek::db::store(reg->rowid_column, sizeof reg->rowid_column,
                   S_at<char>(b, ScanLayout::kRowidColumns + 32 * row));
  if (S_indicators(b, 1)[row] != -1)
    vek::db::store(reg->description, sizeof reg->description,
                   S_at<char>(b, ScanLayout::kDescriptions + 64 * row));
  reg->object_flags = S_at<int32_t>(b, ScanLayout::kFlags)[row];
  reg->registration_date = S_at<uint32_t>(b, ScanLayout::kDates)[row];
  if (S_indicators(b, 2)[row] != -1)
    vek::db::store(reg->config_keyword, sizeof reg->config_keyword,
                   S_at<char>(b, ScanLayout::kKeywords + 32 * row));
  // A NULL minimum id is reported as 1, unlike the text columns, which stay at their reset value.
  reg->minimum_id =
      S_indicators(b, 3)[row] != -1 ? S_at<uint32_t>(b, ScanLayout::kMinimumIds)[row] : 1;
  if (S_indicators(b, 4)[row] != -1)
    vek::db::store(reg->imv_view_name, sizeof reg->imv_view_name,
                   S_at<char>(b, ScanLayout::kViews + 160 * row));
}

// Returns one registration per call and reads a new batch when the current one is used up. A
// restart call also delivers the first row, so a caller passes restart once and then zero until
// TQ_FINISHED. After a failure or the end the scan is closed, and a further call without restart
// gets TQ_SCAN_NOT_OPEN.
int S_scan(DB_SESSION* session, int32_t restart, TQ_REGINFO* reginfo) {
  if (restart != 0) {
    if (session->registry_scan == nullptr) {
      session->registry_scan = new (std::nothrow) DB_REGISTRY_SCAN{};
      if (session->registry_scan == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    }
    if (int rc = S_start_scan(session, *session->registry_scan); rc != 0) {
      S_close_scan(*session->registry_scan);
      return rc;
    }
  }
  DB_REGISTRY_SCAN* scan = session->registry_scan;
  if (scan == nullptr || scan->started == 0) return TQ_SCAN_NOT_OPEN;
  // Fetch only when the buffer is used up and the end has not been seen; a short last batch is
  // therefore handed out without another trip to the database.
  if (scan->batch_left == 0 && scan->end_of_data == 0) {
    if (int rc = S_fetch_batch(session, *scan); rc != 0) {
      S_close_scan(*scan);
      return rc;
    }
  }
  // Still empty after the possible fetch: the table is empty, or its row count was a multiple of
  // the batch size, or the last short batch has been consumed.
  if (scan->batch_left == 0) {
    S_close_scan(*scan);
    return TQ_FINISHED;
  }
  S_fill_row(scan->buffer, scan->next, reginfo);
  ++scan->next;
  --scan->batch_left;
  return TQ_SUCCESS;
}

// ---- Services on registered tables --------------------------------------------------------

// The MAX of one query as an unsigned value; 0 for no rows or NULL.
int S_select_max(DB_SESSION* session, const std::string& sql, const TQ_REGINFO& reg,
                 uint32_t* value) {
  *value = 0;
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  sda.define_slots = 1;
  if (db_sda_prepare_stmt(&sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
  uint32_t fetched = 0;
  int16_t indicator = 0;
  int rc = db_sda_define_by_pos(&sda, 1, &fetched, sizeof fetched, SQLT_UIN, &indicator, nullptr,
                                nullptr);
  if (rc != 0) {
    if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&sda));
    return TQ_DBMS_ERROR;
  }
  rc = db_sda_execute(&sda, 1);
  // MAX over an empty table yields one row holding NULL, which the indicator shows as -1; the
  // value then stays 0.
  if (rc == 0 && indicator != -1) *value = fetched;
  // Oracle error 1405 means that a fetched column is NULL. Like no data, it counts as success with
  // the value 0.
  if (rc == DB_ORA_NO_DATA || rc == 1405) rc = 0;
  if (rc == 0) return TQ_SUCCESS;
  TQS_print_debug(stderr, "DB_registered_table_get_max_rowid(%s,%s) OCI Exec/Fet Error(%d)\n",
                  reg.table_name, reg.rowid_column, rc > 0 ? rc : session->xerr.dbms_code);
  if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&sda));
  return TQ_DBMS_ERROR;
}

// Owner and table name are written into SQL text, where bind variables cannot stand for
// identifiers. They must pass this check before a statement is built from them.
bool S_registration_names_ok(const TQ_REGINFO& reg) {
  return db_is_sql_identifier(reg.owner) != 0 && db_is_sql_table_name(reg.table_name) != 0;
}

// Takes the larger of the maxima in the business table and, for a multiversioned registration, the
// adds table. New rows may exist in the adds table alone: with 120 in the business table and 135
// in the adds table the result is 135. Empty tables count as 0. On failure the output remains 0,
// as it is assigned again only at the end.
int S_max_rowid(DB_SESSION* session, const TQ_REGINFO& reg, uint32_t* max_rowid) {
  *max_rowid = 0;
  if (!S_registration_names_ok(reg) || db_is_sql_identifier(reg.rowid_column) == 0)
    return TQ_INVALID_ARGUMENT;
  char table[DB_NAME_SIZE];
  DB_table_make_name(session, reg.owner, reg.table_name, table);
  uint32_t business = 0;
  if (int rc = S_select_max(session, format("SELECT MAX(%s) FROM   %s", reg.rowid_column, table),
                            reg, &business);
      rc != 0)
    return rc;
  uint32_t adds = 0;
  if ((reg.object_flags & TQ_REG_MULTIVERSION) != 0) {
    char adds_table[DB_NAME_SIZE];
    if (int rc = db_adds_table_name(reg.registration_id, reg.owner, adds_table,
                                    sizeof adds_table);
        rc != 0)
      return rc;
    if (int rc = S_select_max(session,
                              format("SELECT MAX(%s) FROM   %s WHERE  %s < %d", reg.rowid_column,
                                     adds_table, reg.rowid_column,
                                     static_cast<int>(kAddsRowIdLimit)),
                              reg, &adds);
        rc != 0)
      return rc;
  }
  *max_rowid = business > adds ? business : adds;
  return TQ_SUCCESS;
}

int S_verify(DB_SESSION* session, const TQ_REGINFO& reg) {
  if (!S_registration_names_ok(reg)) return TQ_INVALID_ARGUMENT;
  // True when the registration has a row id column that is not maintained by VEK. Then the column
  // itself is selected, so the probe tests the column as well as the table; otherwise selecting *
  // tests the table alone.
  const bool user_rowid = (reg.object_flags & TQ_REG_ROWID_COLUMN) != 0 &&
                          (reg.object_flags & TQ_REG_ROWID_BY_VEK) == 0;
  if (user_rowid && db_is_sql_identifier(reg.rowid_column) == 0) return TQ_INVALID_ARGUMENT;
  char table[DB_NAME_SIZE];
  DB_table_make_name(session, reg.owner, reg.table_name, table);
  return vek::db::probe(
      session, format("SELECT %s FROM %s", user_rowid ? reg.rowid_column : "*", table).c_str());
}

// Builds one registration for each row of LAYERS. Ids come from ROWNUM and start at 1 on every
// load, so rows left in the registry can hold the same ids unless truncate_first is set. The count
// returned is that of the layers, read after the insert has been committed.
int S_load_from_layers(DB_SESSION* session, int32_t truncate_first, int32_t* count) {
  *count = 0;
  if (truncate_first != 0)
    if (int rc = DB_table_truncate(session, "table_registry"); rc != 0) return rc;
  const int rc = db_sda_execute_immediate(
      session,
      "INSERT INTO table_registry (registration_id,owner,table_name,                            "
      "registration_date,object_flags,                              description,config_keyword)"
      "   SELECT ROWNUM,owner,table_name,cdate,4,description,          layer_config   FROM "
      "layers",
      0, DB_EXEC_COMMIT);
  if (rc != 0) {
    // Keeps a more specific error already recorded in the session and fills in the general one
    // only when there is none.
    if (session->xerr.error_code == 0) session->xerr.error_code = TQ_DBMS_ERROR;
    return TQ_DBMS_ERROR;
  }
  return DB_instance_get_layer_count(session, count);
}

// Empties the adds and deletes tables of a registration. A failure on one table does not stop the
// others, and the result is the first failure.
int S_truncate_versioning(DB_SESSION* session, const TQ_REGINFO& reg) {
  char adds[DB_NAME_SIZE];
  char deletes[DB_NAME_SIZE];
  char equivalence[DB_NAME_SIZE];
  db_adds_table_name(reg.registration_id, nullptr, adds, sizeof adds);
  db_deletes_table_name(reg.registration_id, nullptr, deletes, sizeof deletes);
  db_equivalence_table_name(reg.registration_id, nullptr, equivalence, sizeof equivalence);
  std::vector<const char*> tables{adds, deletes};
  // The equivalence table is included when the environment variable exists, whatever its value,
  // even an empty one.
  if (std::getenv("VEKEQUIVS") != nullptr) tables.push_back(equivalence);
  int first = TQ_SUCCESS;
  TQ_ERROR first_error{};
  for (const char* table : tables) {
    const int rc = DB_table_truncate(session, table);
    if (rc != 0 && first == TQ_SUCCESS) {
      first = rc;
      // A later truncate can overwrite the session's error, so the first one is saved here and put
      // back after the loop to match the returned code.
      first_error = session->xerr;
    }
  }
  if (first != TQ_SUCCESS) session->xerr = first_error;
  return first;
}

// Owns the collected names until S_dependent_tables hands them to its caller. Every early return
// or exception before that frees them through the destructor, with free to match malloc.
struct NameList {
  std::vector<char*> names;
  ~NameList() {
    for (char* n : names) std::free(n);
  }
  // Probes owner.table (or the qualified name) and keeps its table part when it exists.
  void add_if_selectable(DB_SESSION* session, const std::string& table) {
    // A table that cannot be selected from is left out and is not an error, so callers can offer
    // names that may not exist.
    if (vek::db::probe(session, format("SELECT count(*) FROM %s ", table.c_str()).c_str()) != 0)
      return;
    char database[DB_OWNER_SIZE];
    char owner[DB_OWNER_SIZE];
    char name[DB_TABLE_SIZE];
    DB_table_parse_name(session, table.c_str(), database, owner, name);
    const std::size_t n = std::strlen(name) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, name, n);
    // Until push_back succeeds the list does not own the copy, so it has to be freed here if the
    // vector cannot grow.
    try {
      names.push_back(copy);
    } catch (...) {
      std::free(copy);
      throw;
    }
  }
};

// Collects candidates from the registration's flags: layer tables first, then versioning tables,
// then raster tables. Names are stored without their owner. On success the caller gets a malloc'd
// array of malloc'd strings and has to free both; with no names the array stays null and the count
// 0.
int S_dependent_tables(DB_SESSION* session, const TQ_REGINFO& reg, const char* table_name,
                       char*** out, int32_t* count) {
  NameList list;
  // Probes prepare and execute generated text: only identifiers go into it.
  const bool names_ok = db_is_sql_identifier(reg.owner) != 0;
  if (names_ok && (reg.object_flags & TQ_REG_LAYER_TABLE) != 0 &&
      db_is_sql_table_name(table_name) != 0) {
    TQ_LAYERINFO* found = nullptr;
    if (DB_layer_get_info_by_table_name(session, nullptr, table_name, nullptr, reg.owner,
                                        &found) == 0 &&
        found != nullptr && db_is_sql_identifier(found->owner) != 0) {
      // Works on a copy, so the names below do not depend on what the looked-up pointer refers to
      // while the probes use the session. For layer 12 of owner GIS the first candidates are
      // GIS.F12 and GIS.S12.
      const TQ_LAYERINFO layer = *found;
      list.add_if_selectable(session, format("%s.F%d", layer.owner, layer.layer_id));
      list.add_if_selectable(session, format("%s.S%d", layer.owner, layer.layer_id));
      if ((layer.layer_flags & DB_STORAGE_NORMALIZED) != 0 &&
          db_is_sql_identifier(layer.table_name) != 0) {
        list.add_if_selectable(session, format("%s.%s_SDODIM", layer.owner, layer.table_name));
        list.add_if_selectable(session, format("%s.%s_SDOLAYER", layer.owner, layer.table_name));
      }
    }
  }
  if (names_ok && (reg.object_flags & TQ_REG_MULTIVERSION) != 0) {
    // The three name builders share one signature, so they can be run in a loop. A name that
    // cannot be built is skipped, like a table that fails its probe.
    for (auto builder : {db_adds_table_name, db_deletes_table_name, db_equivalence_table_name}) {
      char name[DB_NAME_SIZE];
      if (builder(reg.registration_id, reg.owner, name, sizeof name) == 0)
        list.add_if_selectable(session, name);
    }
  }
  if ((reg.object_flags & TQ_REG_RASTER_COLUMN) != 0) {
    char table[DB_NAME_SIZE];
    DB_table_make_name(session, reg.owner, reg.table_name, table);
    TQ_RASCOLINFO raster{};
    // A failed lookup ends the whole call, and names gathered so far are freed with the list. The
    // lookup currently answers TQ_RASTER_COLUMN_NOEXIST for every table, so a registration with
    // this flag gets that code and no names.
    if (int rc = DB_rastercolumn_get_info_by_name(session, nullptr, table, nullptr,
                                                  session->user_name, &raster);
        rc != 0)
      return rc;
    for (const char* kind : {"RAS", "BND", "BLK", "AUX"})
      list.add_if_selectable(session, format("VEK_%s_%d", kind, raster.raster_column_id));
  }
  if (!list.names.empty()) {
    // Only the pointers are copied; the strings themselves change owner.
    auto** array = static_cast<char**>(std::malloc(list.names.size() * sizeof(char*)));
    if (array == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    std::memcpy(array, list.names.data(), list.names.size() * sizeof(char*));
    *out = array;
  }
  *count = static_cast<int32_t>(list.names.size());
  // The strings now belong to the caller. Without this the list's destructor would free them on
  // return and leave the caller with dangling pointers.
  list.names.clear();
  return TQ_SUCCESS;
}

// Fills in permissions only for entries still marked -1, so a list can be passed again without
// repeating finished lookups. A database error stops the loop; after another failure the entry
// keeps its -1 and the loop goes on.
int S_list_permissions(DB_SESSION* session, TQ_REGINFO* list, int32_t count) {
  int result = TQ_SUCCESS;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i].permissions != -1) continue;
    char table[DB_NAME_SIZE];
    DB_table_make_name(session, list[i].owner, list[i].table_name, table);
    int32_t bits = 0;
    const int rc = db_get_access_info_table(session, nullptr, table, &bits);
    if (rc == TQ_DBMS_ERROR) {
      result = rc;
      break;
    }
    if (rc == 0) list[i].permissions = bits;
  }
  // Reached after success and after a break alike, so the session's access lookup state is reset
  // in both cases.
  db_access_info_reset(session);
  return result;
}

// ---- Writers ------------------------------------------------------------------------------

constexpr const char* kBlockEnd =
    " :sql_code := vek.vek_util.TQ_SUCCESS; EXCEPTION WHEN OTHERS THEN :sql_code := SQLCODE; "
    ":error_string := SQLERRM; END;";

// One bind of a writer block: a value, or NULL.
struct Bind {
  const char* name;
  const void* value;  // text (terminated) or a 32-bit integer
  uint16_t type;      // SQLT_STR, SQLT_INT or SQLT_UIN
  // When set, the value is not read and the column receives NULL through a -1 indicator.
  bool null;
};

// Common path of the registry writers: it completes the block, binds the inputs by name, adds the
// two outputs, executes, and turns :sql_code into a session error. Procedure serves just for the
// error message. Binds match by name, so their order in the list is free, but each must have its
// placeholder in the body.
int S_run_block(DB_SESSION* session, const char* procedure, const std::string& body,
                std::vector<Bind> binds) {
  const std::string sql = body + kBlockEnd;
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  // Two more than the inputs, for :sql_code and :error_string.
  sda.bind_slots = static_cast<int32_t>(binds.size()) + 2;
  if (db_sda_prepare_stmt(&sda, sql.c_str()) != 0) return TQ_DBMS_ERROR;
  int32_t sql_code = 0;
  char error_string[512] = {};
  uint16_t error_length = 0;
  // A bind records an address that is read at execute time. These vectors get their full size
  // before the loop and are not resized, so the addresses stay valid until the statement has run.
  std::vector<std::string> texts(binds.size());
  std::vector<int32_t> numbers(binds.size());
  std::vector<int16_t> indicators(binds.size());
  int rc = 0;
  for (std::size_t i = 0; rc == 0 && i < binds.size(); ++i) {
    const Bind& b = binds[i];
    indicators[i] = b.null ? -1 : 0;
    if (b.type == SQLT_STR) {
      // The copy gives the bind a writable, terminated buffer. The length passed below includes
      // the terminator, so ROADS is bound with 6 bytes.
      texts[i] = b.null ? "" : static_cast<const char*>(b.value);
      rc = db_sda_bind_by_name(&sda, b.name, texts[i].data(),
                               static_cast<int32_t>(texts[i].size() + 1), SQLT_STR,
                               &indicators[i], nullptr);
    } else {
      // Copies the 32 bits as they are; b.type tells the database whether to read them as signed
      // or unsigned.
      numbers[i] = b.null ? 0 : *static_cast<const int32_t*>(b.value);
      rc = db_sda_bind_by_name(&sda, b.name, &numbers[i], sizeof(int32_t), b.type,
                               &indicators[i], nullptr);
    }
  }
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":sql_code", &sql_code, sizeof sql_code, SQLT_INT, nullptr,
                             nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(&sda, ":error_string", error_string, sizeof error_string, SQLT_STR,
                             nullptr, &error_length);
  if (rc != 0) {
    if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&sda));
    return TQ_DBMS_ERROR;
  }
  // Failures here lie outside the block's own exception handler, for example a block that does not
  // compile. The outputs hold nothing useful then.
  if (db_sda_execute(&sda, 1) != 0) {
    session->xerr.error_code = TQ_DBMS_ERROR;
    return TQ_DBMS_ERROR;
  }
  if (sql_code == 0) return TQ_SUCCESS;
  // Terminates the text at the length the database returned, limited to the last byte of the
  // buffer, index 511.
  error_string[std::min<std::size_t>(error_length, sizeof error_string - 1)] = '\0';
  // Codes strictly between -20999 and -20000 were raised by the package and carry a VEK code:
  // -20051 becomes -51 with no database code. Something like -942 becomes TQ_DBMS_ERROR with -942
  // kept as the database code. Mapping -20000 this way would give 0, which means success.
  const bool raised = sql_code < -20000 && sql_code > -20999;
  session->xerr.error_code = raised ? sql_code + 20000 : TQ_DBMS_ERROR;
  session->xerr.dbms_code = raised ? 0 : sql_code;
  vek::db::store(session->xerr.message, sizeof session->xerr.message,
                 format("Error executing stored procedure vek.registry_util.%s", procedure).c_str());
  if (error_string[0] != '\0')
    vek::db::store(session->xerr.message2, sizeof session->xerr.message2, error_string);
  return session->xerr.error_code;
}

// Writes a full registration. Without a row id column both the column name and the minimum id are
// stored as NULL, and empty texts also become NULL. The registration date is the time of this
// call; the one in reg is ignored.
int S_insert(DB_SESSION* session, const TQ_REGINFO& reg) {
  const bool rowid = (reg.object_flags & TQ_REG_ROWID_COLUMN) != 0;
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  return S_run_block(
      session, "insert_registration",
      "DECLARE registration  vek.registry_util.registration_record_t; BEGIN "
      "registration.registration_id := :registration_id; registration.table_name := "
      ":table_name; registration.owner := :owner; registration.rowid_column := :rowid_column; "
      "registration.description := :description; registration.object_flags := :object_flags; "
      "registration.registration_date := :registration_date; registration.config_keyword := "
      ":config_keyword; registration.minimum_id := :minimum_id; registration.imv_view_name := "
      ":imv_view_name; vek.registry_util.insert_registration (registration);",
      {{":registration_id", &reg.registration_id, SQLT_INT, false},
       {":table_name", reg.table_name, SQLT_STR, false},
       {":owner", reg.owner, SQLT_STR, false},
       {":rowid_column", reg.rowid_column, SQLT_STR, !rowid},
       {":description", reg.description, SQLT_STR, reg.description[0] == '\0'},
       {":object_flags", &reg.object_flags, SQLT_INT, false},
       {":registration_date", &now, SQLT_UIN, false},
       {":config_keyword", reg.config_keyword, SQLT_STR, reg.config_keyword[0] == '\0'},
       {":minimum_id", &reg.minimum_id, SQLT_UIN, !rowid},
       {":imv_view_name", reg.imv_view_name, SQLT_STR, reg.imv_view_name[0] == '\0'}});
}

// Changes the editable fields of the registration with this id. Table name, owner and registration
// date are not sent. The minimum id is sent only for row ids maintained by VEK, whereas S_insert
// sends it for any row id column.
int S_update(DB_SESSION* session, const TQ_REGINFO& reg) {
  const bool rowid = (reg.object_flags & TQ_REG_ROWID_COLUMN) != 0;
  const bool by_vek = (reg.object_flags & TQ_REG_ROWID_BY_VEK) != 0;
  return S_run_block(
      session, "update_registration",
      "DECLARE registration  vek.registry_util.registration_record_t; BEGIN "
      "registration.registration_id := :registration_id; registration.rowid_column := "
      ":rowid_column; registration.description := :description; registration.object_flags := "
      ":object_flags; registration.config_keyword := :config_keyword; registration.minimum_id "
      ":= :minimum_id; registration.imv_view_name := :imv_view_name; "
      "vek.registry_util.update_registration (registration);",
      {{":registration_id", &reg.registration_id, SQLT_INT, false},
       {":rowid_column", reg.rowid_column, SQLT_STR, !rowid},
       {":description", reg.description, SQLT_STR, reg.description[0] == '\0'},
       {":object_flags", &reg.object_flags, SQLT_INT, false},
       {":config_keyword", reg.config_keyword, SQLT_STR, reg.config_keyword[0] == '\0'},
       {":minimum_id", &reg.minimum_id, SQLT_UIN, !by_vek},
       {":imv_view_name", reg.imv_view_name, SQLT_STR, reg.imv_view_name[0] == '\0'}});
}


}  // namespace

// Closing first releases the statement and the buffer, which deleting the struct is not relied on
// to do. The cleared pointer makes a repeated call harmless and lets a later restart allocate a
// new scan.
void db_registry_scan_free(DB_SESSION* session) {
  if (session == nullptr || session->registry_scan == nullptr) return;
  S_close_scan(*session->registry_scan);
  delete session->registry_scan;
  session->registry_scan = nullptr;
}

int db_registry_clear_modified(DB_SESSION* session, int32_t registration_id) {
  return vek::db::session_entry(session, true, [&] {
    return S_run_block(session, "clear_registration_modified",
                       "BEGIN vek.registry_util.clear_registration_modified(:registration_id);",
                       {{":registration_id", &registration_id, SQLT_INT, false}});
  });
}

extern "C" {

// The null test is passed to session_entry because S_scan uses reginfo without checking it; the
// other exported operations do the same with their pointers.
int DB_registration_scan(DB_SESSION* session, int32_t restart, TQ_REGINFO* reginfo) {
  return vek::db::session_entry(session, reginfo != nullptr, [&] { return S_scan(session, restart, reginfo); });
}

// A null list is acceptable when the count is 0, as the loop then touches no entry.
int DB_registration_list_get_permissions(DB_SESSION* session, TQ_REGINFO* list, int32_t count) {
  return vek::db::session_entry(session, list != nullptr || count == 0,
                                [&] { return S_list_permissions(session, list, count); });
}

int DB_registered_table_get_max_rowid(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                      uint32_t* max_rowid) {
  return vek::db::session_entry(session, reginfo != nullptr && max_rowid != nullptr,
                 [&] { return S_max_rowid(session, *reginfo, max_rowid); });
}

int DB_registration_verify_table(DB_SESSION* session, const TQ_REGINFO* reginfo) {
  return vek::db::session_entry(session, reginfo != nullptr, [&] { return S_verify(session, *reginfo); });
}

int DB_registry_load_from_layers(DB_SESSION* session, int32_t truncate_first, int32_t* count) {
  return vek::db::session_entry(session, count != nullptr,
                 [&] { return S_load_from_layers(session, truncate_first, count); });
}

int DB_registered_table_truncate(DB_SESSION* session, const TQ_REGINFO* reginfo) {
  return vek::db::session_entry(session, reginfo != nullptr,
                 [&] { return S_truncate_versioning(session, *reginfo); });
}

int DB_registration_get_dependent_tables(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                         const char* table_name, char*** names,
                                         int32_t* count) {
  // Outputs are cleared before the arguments are checked, so a caller can look at them, or free
  // them, after any failure, including a rejected argument.
  if (names != nullptr) *names = nullptr;
  if (count != nullptr) *count = 0;
  return vek::db::session_entry(session,
                 reginfo != nullptr && table_name != nullptr && names != nullptr &&
                     count != nullptr,
                 [&] { return S_dependent_tables(session, *reginfo, table_name, names, count); });
}

int DB_sp_registry_def_insert(DB_SESSION* session, const TQ_REGINFO* reginfo) {
  return vek::db::session_entry(session, reginfo != nullptr, [&] { return S_insert(session, *reginfo); });
}

int DB_sp_registry_def_update(DB_SESSION* session, const TQ_REGINFO* reginfo) {
  return vek::db::session_entry(session, reginfo != nullptr, [&] { return S_update(session, *reginfo); });
}

int DB_sp_registry_def_delete(DB_SESSION* session, int32_t registration_id) {
  return vek::db::session_entry(session, true, [&] {
    return S_run_block(session, "delete_registration",
                       "BEGIN vek.registry_util.delete_registration(:registration_id);",
                       {{":registration_id", &registration_id, SQLT_INT, false}});
  });
}

// Addresses the registration by id, since the name is the very thing that changes. This changes
// the registry entry through the package; no statement here renames the table itself.
int DB_sp_registry_def_change_table_name(DB_SESSION* session, int32_t registration_id,
                                         const char* new_table_name) {
  return vek::db::session_entry(session, new_table_name != nullptr, [&] {
    return S_run_block(
        session, "change_registration_table_name",
        "BEGIN vek.registry_util.change_registration_table_name (:table_name, :registration_id);",
        {{":table_name", new_table_name, SQLT_STR, false},
         {":registration_id", &registration_id, SQLT_INT, false}});
  });
}

}  // extern "C"

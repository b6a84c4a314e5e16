// Layer records: the LAYERS row joined with its spatial reference, read by one 30-column
// SELECT whose names and ids are bound values; the session's layer cache (lookups by id and
// by table, adds, refreshes, removal, change stamps); the session user's privileges on a
// layer's tables; the scan of all layers and the extent a stream's edits add to its layer.
// The cache's creation and release live in db_layer_cache.cpp, the resolution of a stream's
// layer in layer_resolve.cpp.
#include "dblayer/oci8/layer/layer_info.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/layer/layer_row.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

// Records are made five at a time, so block b covers slots 5*b to 5*b+4.
constexpr int32_t kBlock = 5;
// The sum of the four bits S_privilege_bit gives: 2 + 4 + 8 + 16 = 30.
constexpr int32_t kAllPrivileges = 30;
// A layer flag that cuts the user's privileges down to SELECT, whatever the grants say.
constexpr int32_t kSelectOnly = 0x20000000;
// The size in bytes of a COORDREF's srtext buffer. S_copy_record stores up to this size, so a
// caller's buffer must be at least this large.
constexpr std::size_t kTextSize = 1024;
// DISTINCT folds the same privilege received through several grantors or roles into one row. With
// four names in the IN list the result has at most four rows, which is what the fetch in
// db_get_access_info_table counts on.
constexpr const char* kPrivilegeQuery =
    "SELECT DISTINCT PRIVILEGE FROM ALL_TAB_PRIVS_RECD WHERE OWNER = :owner AND TABLE_NAME = "
    ":table_name AND PRIVILEGE IN ('SELECT','UPDATE','INSERT','DELETE')";

DB_LAYER_CACHE& S_cache(DB_SESSION* session) { return session->layer_cache; }

// The used slot holding layer_id, or -1. Free slots (id -1) never match.
int32_t S_find_id(const DB_LAYER_CACHE& cache, int32_t layer_id) {
  // Free slots carry -1, so a search for -1 is turned away first; otherwise it would return a free
  // slot as a layer.
  if (cache.slots == nullptr || layer_id == -1) return -1;
  for (int32_t i = 0; i < cache.used; ++i)
    if (cache.slots[i] != nullptr && cache.slots[i]->layer_id == layer_id) return i;
  return -1;
}

// A slot may be served without a re-read only while the stamp stored with it equals the layer's
// present stamp. The slot must be a used one, since its record is read for the id.
bool S_stamp_holds(DB_SESSION* session, int32_t slot) {
  const DB_LAYER_CACHE& cache = S_cache(session);
  return cache.stamps[slot] == db_layer_get_stamp(session, cache.slots[slot]->layer_id);
}

// Copies a cached record into a caller's record, keeping the caller's COORDREF and text.
void S_copy_record(const TQ_LAYERINFO& from, TQ_LAYERINFO* to) {
  // The struct assignment below would replace the caller's COORDREF pointer with the cache's own,
  // and both records would then share one object. The pointer is put back first, and the contents
  // are copied separately.
  COORDREF* coordref = to->coordref;
  *to = from;
  to->coordref = coordref;
  if (coordref == nullptr || from.coordref == nullptr) return;
  // The same care one level down: srtext is a buffer of the caller's and tag a value of the
  // caller's, so both are saved over the COORDREF copy and the text is copied into the buffer.
  char* srtext = coordref->srtext;
  const int32_t tag = coordref->tag;
  *coordref = *from.coordref;
  coordref->tag = tag;
  coordref->srtext = srtext;
  if (srtext != nullptr)
    vek::db::store(srtext, kTextSize, from.coordref->srtext != nullptr ? from.coordref->srtext : "");
}

// Grows the cache by one block of five records. 0, -12 or a mapped geometry error; the slot
// array may have grown even when the records could not be made.
int S_grow(DB_LAYER_CACHE& cache) {
  // With two blocks in place, first is 10 and records is 15: the new block fills slots 10 to 14.
  const int32_t first = kBlock * cache.blocks;
  const int32_t records = first + kBlock;
  // After an earlier call that grew the slot array but failed later, the capacity already covers
  // this block and the step is skipped.
  if (cache.slot_capacity < records) {
    auto* slots = static_cast<TQ_LAYERINFO**>(
        std::realloc(cache.slots, static_cast<std::size_t>(records) * sizeof(TQ_LAYERINFO*)));
    if (slots == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    // The new entries are nulled at once because the array is published before its records exist.
    for (int32_t i = cache.slot_capacity; i < records; ++i) slots[i] = nullptr;
    // realloc may have moved the array, so the new address must be stored even if a later step
    // fails; the old one is no longer valid. The records are separate allocations, so record
    // pointers handed out earlier keep their address.
    cache.slots = slots;
    cache.slot_capacity = records;
  }
  // The records are collected here first, so that a failure halfway frees them without leaving
  // pointers to them in the cache.
  TQ_LAYERINFO* made[kBlock] = {};
  for (int32_t i = 0; i < kBlock; ++i) {
    if (int rc = db_layer_record_new(&made[i]); rc != 0) {
      for (TQ_LAYERINFO* record : made) db_layer_record_free(record);
      return rc;
    }
  }
  auto* stamps = static_cast<int32_t*>(
      std::realloc(cache.stamps, static_cast<std::size_t>(records) * sizeof(int32_t)));
  // A failed realloc leaves the old stamps array intact, and the cache goes on with the blocks it
  // had.
  if (stamps == nullptr) {
    for (TQ_LAYERINFO* record : made) db_layer_record_free(record);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  // Nothing below can fail. The block count goes up last, after both arrays hold valid entries for
  // the whole block.
  for (int32_t i = 0; i < kBlock; ++i) {
    cache.slots[first + i] = made[i];
    stamps[first + i] = 0;
  }
  cache.stamps = stamps;
  ++cache.blocks;
  return TQ_SUCCESS;
}

// Overwrites slot with the row and a fresh stamp.
void S_fill_slot(DB_SESSION* session, int32_t slot, const DB_LAYER_ROW& row,
                 int32_t privileges) {
  // The caller has already made sure that the slot has a record. The privileges are passed by
  // value, so S_cache_refresh can hand in the ones of the very slot being overwritten.
  DB_LAYER_CACHE& cache = S_cache(session);
  db_layer_row_store(row, cache.slots[slot]);
  cache.slots[slot]->privileges = privileges;
  // Filling the slot just past the used range extends it by one; reusing a free slot inside the
  // range leaves it as it is.
  if (slot >= cache.used) cache.used = slot + 1;
  cache.stamps[slot] = db_layer_get_stamp(session, row.layer_id);
}

// The privileges of a selected row (a record without COORDREF stands in for it).
int S_row_privileges(DB_SESSION* session, DB_STREAM* stream, const DB_LAYER_ROW& row,
                     int32_t* privileges) {
  // The privilege check needs only the names and flags of a record, so it runs on a local one and
  // the cache stays untouched if the user turns out to have no access.
  TQ_LAYERINFO probe{};
  db_layer_row_store(row, &probe);
  const int rc = db_layer_set_privileges(session, stream, &probe);
  *privileges = probe.privileges;
  return rc;
}

// Adds the row to the cache (or, when its layer is cached, brings that slot up to date).
int S_cache_add(DB_SESSION* session, DB_STREAM* stream, const DB_LAYER_ROW& row,
                TQ_LAYERINFO** record) {
  // The slot is chosen in this order: the layer's own slot, then a free slot left by a removal,
  // then the next one after the used range, growing the cache when that is full. The record
  // returned belongs to the cache and is overwritten or cleared by a later refresh or removal.
  DB_LAYER_CACHE& cache = S_cache(session);
  int32_t slot = S_find_id(cache, row.layer_id);
  // A slot whose stamp has moved is not returned as it is: it keeps its place, but goes through
  // the privilege check and the overwrite below.
  if (slot >= 0 && S_stamp_holds(session, slot)) {
    *record = cache.slots[slot];
    return TQ_SUCCESS;
  }
  if (slot < 0) {
    for (int32_t i = 0; i < cache.used && slot < 0; ++i)
      if (cache.slots[i]->layer_id == -1) slot = i;
  }
  if (slot < 0) {
    // With one block and used at 5, slot 5 does not exist yet; S_grow adds slots 5 to 9.
    if (cache.used >= kBlock * cache.blocks) {
      if (int rc = S_grow(cache); rc != 0) return rc;
    }
    slot = cache.used;
  }
  int32_t privileges = 0;
  // The check comes before the slot is written, so a failure leaves the slot's old contents and
  // the used count unchanged.
  if (int rc = S_row_privileges(session, stream, row, &privileges); rc != 0) return rc;
  S_fill_slot(session, slot, row, privileges);
  *record = cache.slots[slot];
  return TQ_SUCCESS;
}

// The names are compared exactly, with letter case, and all four must agree.
bool S_same_names(const TQ_LAYERINFO& slot, const DB_LAYER_ROW& row) {
  return std::strcmp(slot.database_name, row.database_name) == 0 &&
         std::strcmp(slot.owner, row.owner) == 0 &&
         std::strcmp(slot.table_name, row.table_name) == 0 &&
         std::strcmp(slot.spatial_column, row.spatial_column) == 0;
}

// Overwrites the slot of the row's layer (same names, or same id and creation date); the
// privileges stay for the caller to recompute. Nothing matching: the cache is unchanged.
bool S_cache_refresh(DB_SESSION* session, const DB_LAYER_ROW& row, TQ_LAYERINFO** record) {
  // Matching by names catches a layer made again under a new id; matching by id and creation date
  // catches one whose names changed. The date is needed with the id, so that an id given to
  // another layer is not taken for the old one.
  DB_LAYER_CACHE& cache = S_cache(session);
  for (int32_t i = 0; i < cache.used; ++i) {
    const TQ_LAYERINFO& slot = *cache.slots[i];
    if (slot.layer_id == -1) continue;
    if (S_same_names(slot, row) ||
        (slot.layer_id == row.layer_id && slot.creation_date == row.cdate)) {
      S_fill_slot(session, i, row, slot.privileges);
      *record = cache.slots[i];
      return true;
    }
  }
  return false;
}

// Records a failed layer SELECT: the print, and the Oracle error in the stream's record
// (when there is a stream) or the session's.
int S_select_failed(DB_SESSION* session, DB_STREAM* stream, const DB_SDA& sda, int rc) {
  TQS_print_debug(stderr, "db_layer_get_info OCI Execute/Fetch error (%d).\n", rc);
  // The error is read from the statement here, so the caller must free the statement only after
  // this call.
  const DB_OCI_ERROR error = db_sda_get_error(&sda);
  if (stream != nullptr && error.ora_code != 0) {
    db_stream_set_dbms_error(stream, error);
  } else if (error.ora_code != 0) {
    db_set_dbms_error(session, error);
  }
  // The caller gets this code even when the statement has no Oracle number; then no record is
  // written.
  return TQ_DBMS_ERROR;
}

// Binds the texts and numbers of a layer SELECT.
int S_bind(DB_SDA* sda, std::span<const DB_LAYER_BIND> binds) {
  // A bind with a number pointer is bound as a 32-bit integer, any other as text. The statement
  // keeps the addresses, so the values must live until it has run.
  for (const DB_LAYER_BIND& bind : binds) {
    int rc = 0;
    if (bind.number != nullptr) {
      rc = db_sda_bind_by_name(sda, bind.name, const_cast<int32_t*>(bind.number),
                               sizeof(int32_t), SQLT_INT, nullptr, nullptr);
    } else {
      // The length counts the closing zero, since SQLT_STR is a zero-terminated type: "ROADS" is
      // bound with 6 bytes.
      rc = db_sda_bind_by_name(sda, bind.name, const_cast<char*>(bind.value),
                               static_cast<int32_t>(std::strlen(bind.value) + 1), SQLT_STR,
                               nullptr, nullptr);
    }
    if (rc != 0) return rc;
  }
  return TQ_SUCCESS;
}

// Selects by layer id: the text and its bind.
std::string S_by_id_sql() {
  // The aliases ly and sr come from db_layer_select_from; the join on srid gives one row for the
  // layer.
  return db_layer_select_from() + " WHERE ly.layer_id = :layer_id AND ly.srid = sr.srid";
}

// Selects by names: database (when not empty), table, spatial column (when not empty), owner
// (when not empty). The binds point into the given texts.
std::string S_by_names_sql(const char* database, const char* owner, const char* table,
                           const char* column, std::vector<DB_LAYER_BIND>& binds) {
  // An empty name adds no condition, so the search widens: without a column, a table with several
  // spatial columns gives several rows, and db_layer_get_info takes the first one fetched. Text
  // and binds are built in step, so each placeholder has its bind.
  std::string sql = db_layer_select_from() + " WHERE ly.srid = sr.srid";
  if (database != nullptr && database[0] != '\0') {
    sql += " AND ly.database_name = :database_name";
    binds.push_back({":database_name", database, nullptr});
  }
  sql += " AND ly.table_name = :table_name";
  binds.push_back({":table_name", table, nullptr});
  if (column != nullptr && column[0] != '\0') {
    sql += " AND spatial_column = :spatial_column";
    binds.push_back({":spatial_column", column, nullptr});
  }
  if (owner != nullptr && owner[0] != '\0') {
    sql += " AND ly.owner = :owner";
    binds.push_back({":owner", owner, nullptr});
  }
  return sql;
}

int S_select_by_id(DB_SESSION* session, DB_STREAM* stream, int32_t layer_id,
                   TQ_LAYERINFO** record, int store_mode, int cache) {
  // The bind points at this function's own parameter, which lives until the call below has
  // returned.
  const DB_LAYER_BIND bind[] = {{":layer_id", nullptr, &layer_id}};
  return db_layer_get_info(session, stream, S_by_id_sql().c_str(), bind, record, store_mode,
                           cache);
}

// A cached slot found by id whose stamp moved: re-read it. 0 and the slot, or the code.
int S_checked_slot(DB_SESSION* session, DB_STREAM* stream, int32_t slot, TQ_LAYERINFO** out) {
  DB_LAYER_CACHE& cache = S_cache(session);
  if (S_stamp_holds(session, slot)) {
    *out = cache.slots[slot];
    return TQ_SUCCESS;
  }
  // The id is copied first because the reload may overwrite or clear the slot's record.
  const int32_t layer_id = cache.slots[slot]->layer_id;
  // The reload drops a layer that is gone or no longer selectable, and its code is passed on with
  // *out untouched.
  if (int rc = db_layer_cache_reload(session, stream, layer_id); rc != 0) return rc;
  *out = cache.slots[S_find_id(cache, layer_id)];
  return TQ_SUCCESS;
}

// The slot of a cached layer by names (empty owner matches any; empty column: any column).
int32_t S_find_names(const DB_LAYER_CACHE& cache, const char* database, const char* owner,
                     const char* table, const char* column) {
  for (int32_t i = 0; i < cache.used; ++i) {
    const TQ_LAYERINFO& slot = *cache.slots[i];
    if (slot.layer_id == -1) continue;
    // The database has no wildcard here: an empty one matches only records whose database name is
    // empty too.
    if (std::strcmp(slot.database_name, database) != 0) continue;
    if (owner[0] != '\0' && std::strcmp(slot.owner, owner) != 0) continue;
    if (std::strcmp(slot.table_name, table) != 0) continue;
    if (column[0] != '\0' && std::strcmp(slot.spatial_column, column) != 0) continue;
    return i;
  }
  return -1;
}

// Frees the prepared privilege query and clears the flag, so that the next check prepares it
// again. It may be called when no statement exists.
void S_reset_privilege_statement(DB_SESSION* session) {
  if (session->privilege_sda != nullptr) {
    db_sda_free(session->privilege_sda);
    delete session->privilege_sda;
    session->privilege_sda = nullptr;
  }
  session->privilege_prepared = 0;
}

// Reads the Oracle error out of the statement before the reset frees it, and stores it in the
// session's record and, if there is a stream, in the stream's as well.
int S_privilege_failed(DB_SESSION* session, DB_STREAM* stream, const char* table) {
  TQS_print_debug(stderr, "Error in db_get_access_info_table (%s)\n", table);
  if (session->privilege_sda != nullptr) {
    const DB_OCI_ERROR error = db_sda_get_error(session->privilege_sda);
    if (error.ora_code != 0) {
      db_set_dbms_error(session, error);
      if (stream != nullptr) db_stream_set_dbms_error(stream, error);
    }
  }
  S_reset_privilege_statement(session);
  return TQ_DBMS_ERROR;
}

// The binds and the define point at buffers in the session, so one prepared statement serves
// several tables: the caller writes the new owner and table into the buffers and executes again.
int S_prepare_privilege_query(DB_SESSION* session) {
  if (session->privilege_prepared != 0) return TQ_SUCCESS;
  S_reset_privilege_statement(session);
  session->privilege_sda = new DB_SDA{};
  DB_SDA* sda = session->privilege_sda;
  db_sda_init(session, sda);
  sda->bind_slots = 2;
  sda->define_slots = 1;
  int rc = db_sda_prepare_stmt(sda, kPrivilegeQuery);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":owner", session->privilege_owner, DB_OWNER_SIZE, SQLT_STR,
                             nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":table_name", session->privilege_table, DB_TABLE_SIZE,
                             SQLT_STR, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(sda, 1, session->privilege_rows, sizeof session->privilege_rows[0],
                              SQLT_STR, nullptr, nullptr, nullptr);
  if (rc != 0) return rc;
  // The flag is set only when every step has worked. After a failure the statement is still
  // allocated, and S_privilege_failed reads its error and frees it.
  session->privilege_prepared = 1;
  return TQ_SUCCESS;
}

// Each privilege has a bit of its own, so grants combine with OR: SELECT and INSERT give 2 | 8 =
// 10. Any other text gives 0 and changes nothing.
int32_t S_privilege_bit(const char* privilege) {
  if (std::strcmp(privilege, "SELECT") == 0) return 2;
  if (std::strcmp(privilege, "UPDATE") == 0) return 4;
  if (std::strcmp(privilege, "INSERT") == 0) return 8;
  if (std::strcmp(privilege, "DELETE") == 0) return 16;
  return 0;
}

// The scan delivers its current row into the caller's record.
int S_scan_deliver(DB_SESSION* session, TQ_LAYERINFO* layer) {
  // The row is the session's fetch buffer, which the next fetch overwrites, so its contents are
  // moved into the caller's record here. The caller's COORDREF pointer is kept over the store.
  auto* row = static_cast<DB_LAYER_ROW*>(session->layer_scan_row);
  db_layer_row_null_rules(row);
  COORDREF* coordref = layer->coordref;
  const int32_t privileges = layer->privileges;
  db_layer_row_store(*row, layer);
  layer->coordref = coordref;
  layer->privileges = privileges;
  // A layer the user may not select gives TQ_NO_PERMISSIONS, but the scan stays open, so the
  // caller can go on to the next layer.
  return db_layer_set_privileges(session, nullptr, layer);
}

// The row buffer is left allocated for the next scan; only the statement goes.
void S_scan_free(DB_SESSION* session) {
  if (session->layer_scan_sda != nullptr) {
    db_sda_free(session->layer_scan_sda);
    delete session->layer_scan_sda;
    session->layer_scan_sda = nullptr;
  }
}

// The end or failure of a scan fetch.
int S_scan_result(DB_SESSION* session, TQ_LAYERINFO* layer, int rc) {
  if (rc == 0) return S_scan_deliver(session, layer);
  // Running out of rows closes the scan, so a further DB_layer_next gives TQ_SCAN_NOT_OPEN until
  // DB_layer_first opens a new one.
  if (rc == DB_ORA_NO_DATA) {
    S_scan_free(session);
    db_access_info_reset(session);
    return TQ_FINISHED;
  }
  // The error must be read before the statement is freed.
  const DB_OCI_ERROR error = db_sda_get_error(session->layer_scan_sda);
  if (error.ora_code != 0) db_set_dbms_error(session, error);
  S_scan_free(session);
  return TQ_DBMS_ERROR;
}

// Min above max on either axis means no extent. A single point, with min equal to max, is not
// empty.
bool S_envelope_empty(double minx, double miny, double maxx, double maxy) {
  return minx > maxx || miny > maxy;
}

}  // namespace

// The WHERE texts in this code rely on the aliases ly and sr given here, and the column list must
// stay in the order db_layer_row_define expects.
std::string db_layer_select_from() {
  char layers[DB_NAME_SIZE];
  char references[DB_NAME_SIZE];
  db_layers_table_name(nullptr, layers, sizeof layers);
  db_spatial_references_table_name(nullptr, references, sizeof references);
  return std::string(DB_LAYER_COLUMN_LIST) + " FROM " + layers + " ly, " + references + " sr";
}

// Without a host callback the stamp is the clock in seconds. A slot filled in second 1000 is then
// served from the cache only during that second; a lookup in second 1001 reads the layer again.
int32_t db_layer_get_stamp(const DB_SESSION* session, int32_t layer_id) {
  const DB_HOST_CONFIG& host = session->host_config;
  if (host.layer_stamp_callback != nullptr)
    return host.layer_stamp_callback(host.host_user_data, layer_id);
  return static_cast<int32_t>(std::time(nullptr));
}

int db_layer_get_info(DB_SESSION* session, DB_STREAM* stream, const char* sql,
                      std::span<const DB_LAYER_BIND> binds, TQ_LAYERINFO** record,
                      int store_mode, int cache) {
  // With cache set, *record is only an output and will point into the cache. With cache 0 it is
  // also an input and must point at the caller's record.
  if (cache != 0 && S_cache(session).slots == nullptr) return TQ_FAILURE;
  DB_SDA sda;
  db_sda_init(session, &sda);
  sda.bind_slots = binds.empty() ? 1 : static_cast<int32_t>(binds.size());
  sda.define_slots = DB_LAYER_COLUMN_COUNT;
  DB_LAYER_ROW row{};
  int rc = db_sda_prepare_stmt(&sda, sql);
  if (rc == 0) rc = S_bind(&sda, binds);
  if (rc == 0) rc = db_layer_row_define(&sda, &row);
  // One row is fetched, straight into the row buffer defined above.
  if (rc == 0) rc = db_sda_execute(&sda, 1);
  if (rc != 0) {
    // No row means that the layer does not exist, and no Oracle error is recorded for it.
    const int result =
        rc == DB_ORA_NO_DATA ? TQ_LAYER_NOEXIST : S_select_failed(session, stream, sda, rc);
    db_sda_free(&sda);
    return result;
  }
  db_sda_free(&sda);
  db_layer_row_null_rules(&row);
  if (cache == 0) {
    // The uncached path fills the caller's record but keeps its COORDREF pointer and its
    // privileges, which the caller must set itself.
    COORDREF* coordref = (*record)->coordref;
    const int32_t privileges = (*record)->privileges;
    db_layer_row_store(row, *record);
    (*record)->coordref = coordref;
    (*record)->privileges = privileges;
    return TQ_SUCCESS;
  }
  // A refresh keeps the slot's old privileges, so callers in this mode follow up with
  // db_layer_set_privileges. When no slot matches, the row is added like a new one, privileges
  // included.
  if (store_mode == DB_LAYER_STORE_REFRESH && S_cache_refresh(session, row, record))
    return TQ_SUCCESS;
  return S_cache_add(session, stream, row, record);
}

int db_layer_cache_add_row(DB_SESSION* session, DB_STREAM* stream, const DB_LAYER_ROW& row,
                           TQ_LAYERINFO** record) {
  // Adding needs a cache that has been created; the slot array tells.
  if (S_cache(session).slots == nullptr) return TQ_FAILURE;
  return S_cache_add(session, stream, row, record);
}

int db_get_access_info_table(DB_SESSION* session, DB_STREAM* stream, const char* table,
                             int32_t* bits) {
  *bits = 0;
  // The checks go from cheap to dear: the table's owner, then the session-wide privileges, then a
  // query for this one table.
  char user[DB_OWNER_SIZE];
  DB_instance_get_current_user(session, user);
  // Splits the name into the session's bind buffers, which the prepared query reads when it is
  // executed. A name without an owner gets the session user.
  db_parse_table_name(session, table, user, nullptr, session->privilege_owner,
                      session->privilege_table);
  if (std::strcmp(session->privilege_owner, user) == 0) {
    *bits = kAllPrivileges;
    return TQ_SUCCESS;
  }
  // The session-wide privileges are read once and reused while the flag stays set;
  // db_access_info_reset does not clear them.
  if (session->global_privileges_read == 0) {
    int32_t global = 0;
    if (int rc = S_get_global_privileges(session, &global); rc != 0) return rc;
    session->global_privileges = global;
    session->global_privileges_read = 1;
  }
  if ((session->global_privileges & kAllPrivileges) == kAllPrivileges) {
    *bits = kAllPrivileges;
    return TQ_SUCCESS;
  }
  if (S_prepare_privilege_query(session) != 0) return S_privilege_failed(session, stream, table);
  // The row buffers are cleared, so that texts from the previous table cannot be counted for this
  // one.
  std::memset(session->privilege_rows, 0, sizeof session->privilege_rows);
  const int rc = db_sda_execute(session->privilege_sda, 4);
  // Fewer than four rows end the fetch with the no-data code, which is the normal case here and no
  // failure.
  if (rc != 0 && rc != DB_ORA_NO_DATA) return S_privilege_failed(session, stream, table);
  const int32_t rows = session->privilege_sda->row_count;
  int32_t found = 0;
  for (int32_t i = 0; i < rows && i < 4; ++i) found |= S_privilege_bit(session->privilege_rows[i]);
  // Session-wide and table grants add up: a global 2 and a granted UPDATE (4) give 6. Only a total
  // of 0 is reported as TQ_NO_PERMISSIONS.
  found |= session->global_privileges;
  *bits = found;
  return found == 0 ? TQ_NO_PERMISSIONS : TQ_SUCCESS;
}

void db_access_info_reset(DB_SESSION* session) { S_reset_privilege_statement(session); }

int db_layer_set_privileges(DB_SESSION* session, DB_STREAM* stream, TQ_LAYERINFO* record) {
  // The destructor drops the privilege statement on every way out, early returns included. The
  // statement is thus shared by the two table checks of one call and not kept beyond it.
  struct Reset {
    DB_SESSION* session;
    ~Reset() { db_access_info_reset(session); }
  } reset{session};
  char name[DB_NAME_SIZE];
  db_layer_qualified_name(record, name, sizeof name);
  int32_t business = 0;
  int rc = db_get_access_info_table(session, stream, name, &business);
  // SELECT on the business table is the least a user needs. Without it the call fails, even if
  // other privileges were found, and the record's privileges stay as they were.
  if (rc == TQ_NO_PERMISSIONS || (rc == 0 && (business & 2) == 0)) return TQ_NO_PERMISSIONS;
  if (rc != 0) return rc;
  int32_t privileges = business;
  // A layer without an SDO column also keeps data in a feature table, and a privilege counts only
  // when held on both: business 30 and feature 2 give 2. No grant on the feature table is not an
  // error here; it makes the privileges 0.
  if ((record->layer_flags & DB_STORAGE_SDO_COLUMN) == 0) {
    db_layer_feature_table_name(record, name, sizeof name, 1);
    int32_t feature = 0;
    rc = db_get_access_info_table(session, stream, name, &feature);
    if (rc != 0 && rc != TQ_NO_PERMISSIONS) return rc;
    privileges = business & feature;
  }
  if ((record->layer_flags & kSelectOnly) != 0) privileges &= 2;
  record->privileges = privileges;
  return TQ_SUCCESS;
}

void db_layer_cache_remove(DB_SESSION* session, int32_t layer_id) {
  DB_LAYER_CACHE& cache = S_cache(session);
  // Removing a layer that is not cached does nothing.
  const int32_t slot = S_find_id(cache, layer_id);
  if (slot < 0) return;
  TQ_LAYERINFO* record = cache.slots[slot];
  // The COORDREF and its text buffer belong to the slot for good. Their pointers are saved over
  // both resets, so the slot can be filled again without a new allocation.
  COORDREF* coordref = record->coordref;
  char* srtext = coordref->srtext;
  ZirCoordRefReset(coordref);
  coordref->srtext = srtext;
  if (srtext != nullptr) srtext[0] = '\0';
  *record = TQ_LAYERINFO{};
  record->coordref = coordref;
  // The id -1 marks the slot as free for S_cache_add. A pointer handed out earlier now shows this
  // emptied record.
  record->layer_id = -1;
  record->minimum_id = 1;
  cache.stamps[slot] = 0;
  // The used range shrinks only when its last slot goes: with 4 used, removing slot 3 leaves 3,
  // while removing slot 1 leaves 4 and a gap that the next added layer fills.
  if (slot == cache.used - 1) --cache.used;
}

int db_layer_cache_has_layer(DB_SESSION* session, const char* database, const char* owner,
                             const char* table, const char* column) {
  const DB_LAYER_CACHE& cache = S_cache(session);
  // Only the column goes through db_upper_identifier; owner and table must be given as the cache
  // holds them. Stamps are not looked at, so the answer tells what is cached, not whether it is
  // still current.
  char upper[DB_COLUMN_SIZE];
  vek::db::store(upper, sizeof upper, column != nullptr ? column : "");
  db_upper_identifier(session, upper, sizeof upper);
  for (int32_t i = 0; i < cache.used; ++i) {
    const TQ_LAYERINFO& slot = *cache.slots[i];
    if (slot.layer_id == -1) continue;
    if (database != nullptr && database[0] != '\0' &&
        std::strcmp(slot.database_name, database) != 0)
      continue;
    // A null owner or table is compared as an empty text and is no wildcard, unlike a null or
    // empty database above.
    if (std::strcmp(slot.owner, owner != nullptr ? owner : "") == 0 &&
        std::strcmp(slot.table_name, table != nullptr ? table : "") == 0 &&
        std::strcmp(slot.spatial_column, upper) == 0)
      return 1;
  }
  return 0;
}

int db_layer_cache_reload(DB_SESSION* session, DB_STREAM* stream, int32_t layer_id) {
  DB_LAYER_CACHE& cache = S_cache(session);
  if (cache.slots == nullptr) return TQ_FAILURE;
  // Only a layer already in the cache is reloaded; another id gives TQ_LAYER_NOEXIST without a
  // query.
  const int32_t slot = S_find_id(cache, layer_id);
  if (slot < 0) return TQ_LAYER_NOEXIST;
  TQ_LAYERINFO* record = nullptr;
  int rc = S_select_by_id(session, stream, layer_id, &record, DB_LAYER_STORE_REFRESH, 1);
  // The refresh carried the old privileges over, so they are worked out again for the record just
  // stored.
  if (rc == 0) rc = db_layer_set_privileges(session, stream, record);
  db_access_info_reset(session);
  // A layer that is gone, or that the user may no longer select, leaves the cache: its old
  // record must not be handed out again under a fresh stamp.
  if (rc == TQ_LAYER_NOEXIST || rc == TQ_NO_PERMISSIONS) db_layer_cache_remove(session, layer_id);
  return rc;
}

int db_get_table_registration(DB_SESSION* session, const char* table,
                              TQ_REGINFO* registration) {
  const DB_HOST_CONFIG& host = session->host_config;
  // Without a host callback, no table counts as registered.
  if (host.registration_callback == nullptr) return TQ_TABLE_NOT_REGISTERED;
  return host.registration_callback(host.host_user_data, table, registration);
}

bool db_table_names_equal(const char* owner1, const char* table1, const char* database1,
                          const char* owner2, const char* table2, const char* database2) {
  if (std::strcmp(owner1, owner2) != 0 || std::strcmp(table1, table2) != 0) return false;
  // When either database is null, the pointers are equal only if both are: two missing databases
  // match, a missing and a given one do not.
  if (database1 == nullptr || database2 == nullptr) return database1 == database2;
  return std::strcmp(database1, database2) == 0;
}

int db_layer_get_storage_type(DB_SESSION* session, const DB_STREAM* stream, int32_t layer_id,
                              int32_t* kind) {
  const TQ_LAYERINFO* layer = nullptr;
  // The stream's own layer is used when it is the one asked for, which saves the cache lookup and
  // a possible re-read.
  if (stream != nullptr && stream->layer != nullptr && stream->layer->layer_id == layer_id) {
    layer = stream->layer;
  } else {
    TQ_LAYERINFO* cached = nullptr;
    if (int rc = DB_layer_get_info(session, const_cast<DB_STREAM*>(stream), layer_id, &cached);
        rc != 0)
      return rc;
    layer = cached;
  }
  *kind = db_layer_storage_kind(layer->layer_flags);
  return TQ_SUCCESS;
}

extern "C" {

int DB_dbms_get_id(void) { return 1; }

int DB_layer_get_info(DB_SESSION* session, DB_STREAM* stream, int32_t layer_id,
                      TQ_LAYERINFO** layer) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    db_clear_xerr(session);
    const DB_LAYER_CACHE& cache = S_cache(session);
    // The casts in these lambdas give every return the type int, as the deduced return type
    // requires.
    if (cache.slots == nullptr) return static_cast<int>(TQ_FAILURE);
    if (const int32_t slot = S_find_id(cache, layer_id); slot >= 0)
      return S_checked_slot(session, stream, slot, layer);
    // A layer not yet cached is read and added with its privileges. The caller receives the
    // cache's own record and must not free it.
    return S_select_by_id(session, stream, layer_id, layer, DB_LAYER_STORE_ADD, 1);
  });
}

int DB_layer_get_info_by_table_name(DB_SESSION* session, DB_STREAM* stream, const char* table,
                                    const char* spatial_column, const char* default_owner,
                                    TQ_LAYERINFO** layer) {
  if (session == nullptr || table == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  *layer = nullptr;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    db_clear_xerr(session);
    if (S_cache(session).slots == nullptr) return static_cast<int>(TQ_FAILURE);
    char database[DB_OWNER_SIZE] = {};
    char owner[DB_OWNER_SIZE] = {};
    char name[DB_TABLE_SIZE] = {};
    // default_owner stands in when the table text names no owner. The three parts are used for
    // both the cache search and the SELECT.
    db_parse_table_name(session, table, default_owner, database, owner, name);
    char column[DB_COLUMN_SIZE] = {};
    if (spatial_column != nullptr) {
      vek::db::store(column, sizeof column, spatial_column);
      db_upper_identifier(session, column, sizeof column);
    }
    DB_LAYER_CACHE& cache = S_cache(session);
    std::vector<DB_LAYER_BIND> binds;
    TQ_LAYERINFO* found = nullptr;
    if (const int32_t slot = S_find_names(cache, database, owner, name, column); slot >= 0) {
      if (S_stamp_holds(session, slot)) {
        *layer = cache.slots[slot];
        return static_cast<int>(TQ_SUCCESS);
      }
      // Re-select by the cached names and refresh the slot.
      const TQ_LAYERINFO& cached = *cache.slots[slot];
      // The names are copied because the refresh overwrites the record they come from, while the
      // binds point into these texts.
      std::string c_database = cached.database_name, c_owner = cached.owner,
                  c_table = cached.table_name, c_column = cached.spatial_column;
      const std::string sql = S_by_names_sql(c_database.c_str(), c_owner.c_str(),
                                             c_table.c_str(), c_column.c_str(), binds);
      int rc = db_layer_get_info(session, stream, sql.c_str(), binds, &found,
                                 DB_LAYER_STORE_REFRESH, 1);
      if (rc == 0) rc = db_layer_set_privileges(session, stream, found);
      if (rc != 0) {
        // cached still refers to the slot, so its id is read as it stands now, after a refresh
        // that may have changed it. Any other error leaves the slot in the cache.
        if (rc == TQ_LAYER_NOEXIST || rc == TQ_NO_PERMISSIONS)
          db_layer_cache_remove(session, cached.layer_id);
        return rc;
      }
      *layer = found;
      return static_cast<int>(TQ_SUCCESS);
    }
    const std::string sql = S_by_names_sql(database, owner, name, column, binds);
    if (int rc =
            db_layer_get_info(session, stream, sql.c_str(), binds, &found, DB_LAYER_STORE_ADD, 1);
        rc != 0)
      return rc;
    *layer = found;
    return static_cast<int>(TQ_SUCCESS);
  });
}

int DB_layer_view_get_info(DB_SESSION* session, DB_STREAM* stream, int32_t layer_id,
                           TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    db_clear_xerr(session);
    // A record without a COORDREF gets one with a text buffer of its own. It stays with the
    // caller's record even if the read below fails.
    if (layer->coordref == nullptr) {
      COORDREF* coordref = nullptr;
      if (int rc = SgCoordRefCreate(&coordref); rc != 0) return TQS_map_shape_error_to_vek(rc);
      coordref->srtext = static_cast<char*>(std::calloc(kTextSize, 1));
      if (coordref->srtext == nullptr) {
        SgCoordRefFree(coordref);
        return static_cast<int>(TQ_SERVER_OUT_OF_MEMORY);
      }
      layer->coordref = coordref;
    }
    const DB_LAYER_CACHE& cache = S_cache(session);
    // A cached record is copied with its privileges, but only while its stamp holds. A stale slot
    // is left as it is, and the layer is read directly.
    if (const int32_t slot = S_find_id(cache, layer_id);
        slot >= 0 && S_stamp_holds(session, slot)) {
      S_copy_record(*cache.slots[slot], layer);
      return static_cast<int>(TQ_SUCCESS);
    }
    // Not cached: read without storing; the privileges are not computed on this path.
    TQ_LAYERINFO* target = layer;
    if (int rc = S_select_by_id(session, stream, layer_id, &target, DB_LAYER_STORE_ADD, 0);
        rc != 0)
      return rc;
    layer->privileges = 0;
    return static_cast<int>(TQ_SUCCESS);
  });
}

int DB_layer_first(DB_SESSION* session, TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr || layer->coordref == nullptr ||
      layer->coordref->srtext == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    // Starting again in the middle of a scan drops the earlier one; a session has one scan at a
    // time.
    S_scan_free(session);
    // The buffer lives in the session because the statement's defines point into it across all
    // later DB_layer_next calls.
    if (session->layer_scan_row == nullptr) {
      session->layer_scan_row = std::calloc(1, sizeof(DB_LAYER_ROW));
      if (session->layer_scan_row == nullptr) return static_cast<int>(TQ_SERVER_OUT_OF_MEMORY);
    }
    session->layer_scan_sda = new DB_SDA{};
    DB_SDA* sda = session->layer_scan_sda;
    db_sda_init(session, sda);
    sda->bind_slots = 1;
    sda->define_slots = DB_LAYER_COLUMN_COUNT;
    const std::string sql = db_layer_select_from() + " WHERE ly.srid = sr.srid ORDER BY layer_id";
    int rc = db_sda_prepare_stmt(sda, sql.c_str());
    if (rc == 0) rc = db_layer_row_define(sda, static_cast<DB_LAYER_ROW*>(session->layer_scan_row));
    if (rc == 0) rc = db_sda_execute(sda, 1);
    // The first row is fetched by the execute itself, so an empty LAYERS table gives TQ_FINISHED
    // already here.
    return S_scan_result(session, layer, rc);
  });
}

int DB_layer_next(DB_SESSION* session, TQ_LAYERINFO* layer) {
  if (session == nullptr || layer == nullptr || layer->coordref == nullptr ||
      layer->coordref->srtext == nullptr)
    return TQ_NULL_ARGUMENT;
  if (session->layer_scan_sda == nullptr) return TQ_SCAN_NOT_OPEN;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_scan_result(session, layer, db_sda_fetch_stmt(session->layer_scan_sda, 1));
  });
}

int DB_layer_update_extent(DB_STREAM* stream, TQ_LAYERINFO* layer) {
  if (stream == nullptr || layer == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    // A stream without a layer, or with layer id 0, has no extent to extend.
    if (stream->layer == nullptr || stream->layer->layer_id == 0) return static_cast<int>(TQ_FAILURE);
    TQ_LAYERINFO* cached = nullptr;
    if (DB_layer_get_info(stream->session, stream, stream->layer->layer_id, &cached) != 0)
      return static_cast<int>(TQ_FAILURE);
    *layer = *cached;
    const TQ_ENVELOPE l = cached->envelope;
    const TQ_ENVELOPE s = stream->envelope;
    // A layer without an extent takes the stream's as it is.
    if (S_envelope_empty(l.minx, l.miny, l.maxx, l.maxy)) {
      layer->envelope = s;
      return static_cast<int>(TQ_SUCCESS);
    }
    // Here TQ_FAILURE means that there is nothing to change: the edits lie strictly inside the
    // layer's extent. An edit that touches the border is not strictly inside and goes on to the
    // union, even if that gives the same extent.
    if (l.minx < s.minx && l.miny < s.miny && l.maxx > s.maxx && l.maxy > s.maxy)
      return static_cast<int>(TQ_FAILURE);
    if (S_envelope_empty(s.minx, s.miny, s.maxx, s.maxy)) return static_cast<int>(TQ_FAILURE);
    // The union of both: a layer of x 0 to 10, y 0 to 10 and edits of x 8 to 12, y 3 to 4 give x 0
    // to 12, y 0 to 10. The result goes into the caller's record only; the cached envelope is not
    // changed.
    layer->envelope.minx = std::min(l.minx, s.minx);
    layer->envelope.miny = std::min(l.miny, s.miny);
    layer->envelope.maxx = std::max(l.maxx, s.maxx);
    layer->envelope.maxy = std::max(l.maxy, s.maxy);
    return static_cast<int>(TQ_SUCCESS);
  });
}

}  // extern "C"

// Versioned edits of multiversioned tables: the features of removed versions (whether another
// version still uses one, and the delete of its rows) and the work block of a versioned update.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/sdo/sdo_anno.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/search/search_grid.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_layer.h"
#include "vek/db_log.h"
#include "vek/db_stream_edit.h"
#include "vek/db_stream_query.h"
#include "vek/db_table.h"

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_edit.h"
#include "dblayer/oci8/core/sql_string.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

// The statement is prepared on the first call and kept in use, so later calls with the same use
// must name the same tables and columns; fid alone may change. Rows of the business table and the
// adds table are counted together: one row in each holding feature 7 gives 2 and sets *shared to
// 1, a single row leaves it 0, and no row at all returns TQ_ROW_NOT_FOUND.
int S_is_shape_multiply_used(DB_STREAM* stream, const char* business, const char* adds,
                             const char* rowid_column, const char* column, int32_t fid,
                             DB_FEATURE_USE& use, int32_t* shared) {
  *shared = 0;
  DB_SDA* sda = &use.count_sda;
  bool prepared_now = false;
  // The prepared flag lives beside the statement in use, so a run over many rows parses the count
  // once.
  if (use.count_prepared == 0) {
    db_sda_init(stream->session, sda);
    sda->bind_slots = 2;
    sda->define_slots = 1;
    // The two placeholders are both bound to use.count_fid, so one assignment before the execute
    // serves both halves. UNION ALL keeps the rows of both halves, and the literal 0 fills the
    // state's place for business rows, which have no state column.
    const std::string sql = format(
        "SELECT COUNT(*) FROM (SELECT %s,0 FROM %s WHERE %s = :feature_id UNION ALL SELECT "
        "%s,%s FROM %s WHERE %s = :feature_id2)",
        rowid_column, business, column, rowid_column, "VEK_STATE_ID", adds, column);
    int rc = db_sda_prepare_stmt(sda, sql.c_str());
    if (rc != 0) {
      TQS_print_debug(stderr, "S_is_shape_multiply_used() OCI oparse error (%d).\n",
                      db_sda_get_error(sda).ora_code);
    } else {
      rc = db_sda_bind_by_name(sda, ":feature_id", &use.count_fid, 4, SQLT_INT, nullptr, nullptr);
      if (rc == 0)
        rc = db_sda_bind_by_name(sda, ":feature_id2", &use.count_fid, 4, SQLT_INT, nullptr,
                                 nullptr);
      if (rc == 0)
        rc = db_sda_define_by_pos(sda, 1, &use.count, 4, SQLT_INT, nullptr, nullptr, nullptr);
    }
    if (rc != 0) {
      db_edit_record_error(stream, db_sda_get_error(sda));
      // count_prepared is still 0 here, so the next call starts over with a fresh statement.
      db_sda_free(sda);
      return TQ_DBMS_ERROR;
    }
    use.count_prepared = 1;
    prepared_now = true;
  }
  // The binds hold the address of use.count_fid, not its value, so it must be set before the
  // execute, and use must stay at one address while the statement lives.
  use.count_fid = fid;
  // Cleared so that the count of an earlier feature cannot be taken for this one's.
  use.count = 0;
  const int rc = db_sda_execute_stmt(sda, 1, DB_EXEC_EXACT_FETCH);
  if (rc == DB_ORA_NO_DATA) return TQ_ROW_NOT_FOUND;
  if (rc != 0) {
    db_edit_record_error(stream, db_sda_get_error(sda));
    // A statement prepared by this very call is given up when its first execute fails; one that
    // served earlier calls is kept for the next.
    if (prepared_now) {
      db_sda_free(sda);
      use.count_prepared = 0;
    }
    return TQ_DBMS_ERROR;
  }
  if (use.count <= 0) return TQ_ROW_NOT_FOUND;
  *shared = use.count > 1 ? 1 : 0;
  return TQ_SUCCESS;
}

namespace {

// The answer must be the same when the deletes are prepared and when they are run: spix_sda is
// prepared for these layers alone, and executing it for another kind would run a statement without
// text.
bool S_has_grid_index(const TQ_LAYERINFO& layer) {
  return db_layer_storage_kind(layer.layer_flags) != DB_STORAGE_SDO_OBJECT;
}

}  // namespace

// Deletes the rows without asking who else uses the feature, so the caller has to settle that
// first with S_is_shape_multiply_used(), as S_change_in_place() does. The statements are kept in
// use and name one layer's tables, so a use must not be passed on to another layer.
int S_delete_feature_rows(DB_STREAM* stream, const TQ_LAYERINFO& layer, int32_t fid,
                          DB_FEATURE_USE& use) {
  DB_SESSION* session = stream->session;
  if (use.delete_prepared == 0) {
    char feature[DB_NAME_SIZE] = {};
    char spix[DB_NAME_SIZE] = {};
    db_layer_feature_table_name(&layer, feature, sizeof feature, 1);
    db_spatial_index_table_name(session, stream, layer.layer_id, spix, sizeof spix);
    const std::string texts[2] = {format("DELETE FROM %s WHERE fid = :fid", feature),
                                  format("DELETE FROM %s WHERE sp_fid = :fid", spix)};
    DB_SDA* sdas[2] = {&use.feature_sda, &use.spix_sda};
    // Oracle Spatial indexes the objects of F<n> itself: there is no grid table to clean.
    const int statements = S_has_grid_index(layer) ? 2 : 1;
    for (int i = 0; i < statements; ++i) {
      // Both statements bind the same use.delete_fid, so a later call needs no new bind, just a
      // new number in it.
      db_sda_init(session, sdas[i]);
      sdas[i]->bind_slots = 1;
      int rc = db_sda_prepare_stmt(sdas[i], texts[i].c_str());
      if (rc == 0)
        rc = db_sda_bind_by_name(sdas[i], ":fid", &use.delete_fid, 4, SQLT_INT, nullptr, nullptr);
      if (rc != 0) {
        db_edit_record_error(stream, db_sda_get_error(sdas[i]));
        // Either both statements are ready or neither is: delete_prepared stays 0 after a failure
        // and the next call prepares the pair again.
        db_sda_free(&use.feature_sda);
        db_sda_free(&use.spix_sda);
        return TQ_DBMS_ERROR;
      }
    }
    use.delete_prepared = 1;
  }
  use.delete_fid = fid;
  // A feature without points has no grid rows, nor has any feature of a load-only layer: only
  // a missing F<n> row means the feature was not there.
  for (DB_SDA* sda : {&use.feature_sda, &use.spix_sda}) {
    if (sda == &use.spix_sda && !S_has_grid_index(layer)) break;
    if (db_sda_execute(sda, 1) != 0) {
      db_edit_record_error(stream, db_sda_get_error(sda));
      return TQ_DBMS_ERROR;
    }
    // The feature row goes first and its row count decides: when it was missing, the call ends
    // before the grid delete.
    if (sda == &use.feature_sda && db_sda_get_row_count(sda) <= 0) return TQ_ROW_NOT_FOUND;
  }
  return TQ_SUCCESS;
}

// The flags must be cleared together with the statements. A flag left at 1 would make the next
// count or delete execute a statement that has been freed.
void db_feature_use_free(DB_FEATURE_USE& use) {
  for (DB_SDA* sda : {&use.count_sda, &use.feature_sda, &use.spix_sda}) db_sda_free(sda);
  use.count_prepared = 0;
  use.delete_prepared = 0;
}


// ---- Versioned updates ----------------------------------------------------------------------

namespace {

// Layers with this bit in layer_flags get no grid rows written after a shape has changed.
constexpr int32_t kLoadOnly = 0x100000;
// Largest ordered update whose ids are written into the query as a list: 150 ids still go into the
// text, 151 go to a temporary log.
constexpr int32_t kIdChunk = 150;

// One value of a row: a slot of the column's external type.
struct DB_STATE_VALUE {
  TQ_COLUMN_DEF def{};
  // Bound and defined by address, so the vector must not be resized or moved between the bind and
  // the execute or fetch that uses it.
  std::vector<unsigned char> slot;
  // Oracle's convention: -1 means NULL, 0 means the slot holds a value. The caller's own
  // indicators (1 for NULL, 2 for a new shape) are a different code and are translated before they
  // get here.
  int16_t indicator = -1;
  uint16_t length = 0;
};

// Bytes of the value as bound or defined. A string has one more for its terminator, so size 30
// gives 31 and size 0 gives 2. A BLOB has 0 because its bytes are not kept in the slot, and -1
// marks a type that this path cannot handle, which the callers test for.
int32_t S_value_size(const TQ_COLUMN_DEF& def) {
  switch (def.column_type) {
    case TQ_SMALLINT: return 2;
    case TQ_INTEGER:
    case TQ_SHAPE:
    case TQ_FLOAT: return 4;
    case TQ_DOUBLE: return 8;
    case TQ_STRING: return (def.size > 0 ? def.size : 1) + 1;
    case TQ_DATE: return 7;
    case TQ_BLOB: return 0;
    default: return -1;
  }
}

// Works as a pair with S_value_size(): SQLT_FLT covers both float and double, and SQLT_INT both
// 2-byte and 4-byte integers, so Oracle tells them apart by the size alone. A shape falls to the
// default because its column value is a feature id.
uint16_t S_value_type(const TQ_COLUMN_DEF& def) {
  switch (def.column_type) {
    case TQ_FLOAT:
    case TQ_DOUBLE: return SQLT_FLT;
    case TQ_STRING: return SQLT_STR;
    case TQ_DATE: return SQLT_DAT;
    case TQ_BLOB: return SQLT_LBI;
    default: return SQLT_INT;
  }
}

void S_value_init(DB_STATE_VALUE& v, const TQ_COLUMN_DEF& def) {
  v.def = def;
  // The minimum of 8 bytes lets S_fetched_int() read 4 bytes even from a 2-byte column. The zero
  // fill supplies the terminator of strings that are copied in later.
  v.slot.assign(static_cast<std::size_t>(std::max<int32_t>(S_value_size(def), 8)), 0);
  v.indicator = -1;
  v.length = 0;
}

// Binds v as name: a BLOB value binds its caller's bytes.
int S_bind_value(DB_SDA* sda, const std::string& name, DB_STATE_VALUE& v) {
  if (v.def.column_type == TQ_BLOB) {
    TQ_BLOB_INFO blob{};
    std::memcpy(&blob, v.slot.data(), sizeof blob);
    // A NULL BLOB is bound with no address and no length, so the caller's pointer is not looked
    // at.
    return db_sda_bind_by_name(sda, name.c_str(), v.indicator == -1 ? nullptr : blob.data,
                               v.indicator == -1 ? 0 : blob.length, SQLT_LBI, &v.indicator,
                               nullptr);
  }
  // Oracle reads the slot and the indicator when the statement executes, so v has to stay in place
  // until then.
  return db_sda_bind_by_name(sda, name.c_str(), v.slot.data(), S_value_size(v.def),
                             S_value_type(v.def), &v.indicator, nullptr);
}

// Oracle folds unquoted names to upper case, so the case used by the caller and by the table
// description may differ.
bool S_same_name(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

// The work block between an init call and the executes that follow it, owned by the stream's edit
// part. Its statements hold the addresses of its members, such as bound_state, key_row_id and
// deleted, so a block must not be copied or moved once it is in use.
struct DB_UPDATE_STATE {
  TQ_REGINFO reg{};
  // The last column of the caller says which row to change and is not itself written.
  bool rowid_mode = false;
  // The query is executed once, sorted by row id, and each later call takes its next row.
  bool ordered = false;
  // The ids are in a temporary log that S_release() has to delete.
  bool in_log = false;
  // The query is built by the first execute and not by the init, because the state and the view's
  // specification arrive there.
  bool described = false;
  // Consulted in ordered mode to choose between the first execute and a further fetch.
  bool executed = false;
  bool spatial_updated = false;
  bool sdo_column = false;  // the layer's geometry is an SDO_GEOMETRY object of the row
  bool has_where = false;
  // The condition without the word WHERE.
  std::string where;
  char adds[DB_NAME_SIZE] = {};
  char business[DB_NAME_SIZE] = {};
  char deletes[DB_NAME_SIZE] = {};
  // The caller's columns (without the row id of row-id mode) and the table's.
  std::vector<TQ_COLUMN_DEF> caller;
  // Number of columns to write. The inits store the full count, and S_describe() takes off the
  // trailing row id of row-id mode.
  int32_t caller_count = 0;
  // Index of the geometry column among the caller's columns, or -1 when the geometry is left
  // alone.
  int32_t caller_spatial = -1;
  std::vector<TQ_COLUMN_DEF> table;
  std::vector<int32_t> table_to_caller;  // per table column: its caller column, or -1
  // Borrowed from the stream or from the layer lookup; S_release() does not free it.
  TQ_LAYERINFO* layer = nullptr;
  // The query: per select item its table column; the fetched row.
  DB_SDA query{};
  // Runs parallel to fetched: item i of the select list is table column select_table[i] and lands
  // in fetched[i].
  std::vector<int32_t> select_table;
  std::vector<DB_STATE_VALUE> fetched;
  // Position of the row id in the select list, and so in fetched.
  int32_t rowid_select = -1;
  // Position of the old feature id in the select list; it stays -1 when no feature id is needed.
  int32_t spatial_select = -1;
  // State of the version just fetched; 0 means that the row came from the business table.
  int32_t fetched_state = 0;
  // The state being edited. It bounds the query and is also the state that new versions are
  // written under.
  int32_t bound_state = 0;
  int32_t bound_row_id = 0;
  int32_t in_count = 0;
  int32_t* in_ids = nullptr;
  char** in_names = nullptr;
  // The caller's values of the current row.
  std::vector<DB_STATE_VALUE> values;
  // Change in place: SET list of the caller's columns, then the row id and the state.
  DB_SDA in_place{};
  bool in_place_ready = false;
  // The constructor form that the prepared UPDATE contains. Later rows must fill the bind objects
  // in this same form.
  bool in_place_point_form = false;
  int32_t key_row_id = 0;
  int32_t key_state = 0;
  // Replace: the new version (table columns but BLOBs, then the state) and the deletes row.
  DB_SDA adds_insert{};
  bool adds_ready = false;
  // Rebuilt for each replaced row, in the order of the placeholders of adds_insert.
  std::vector<DB_STATE_VALUE> version;
  int32_t version_state = 0;
  DB_SDA deletes_insert{};
  bool deletes_ready = false;
  // Row id, state of the version that is replaced, state that replaces it, in the order of the
  // three binds.
  int32_t deleted[3] = {};
  // Features.
  DB_FEATURE_USE use;
  bool feature_insert_ready = false;
  // An existing feature was rewritten, so its grid rows must be written again once the rows are
  // done.
  bool feature_updated = false;
  TQ_LOGINFO log{};
  // Rows changed by the current execute call, not by the whole block.
  int32_t handled = 0;
  // The annotation columns a new object takes from its shape (table positions, -1 when the
  // column is not written so) and their values for the current row.
  int32_t anno_cad_column = -1;
  int32_t anno_text_column = -1;
  // Kept in the block because the bind refers to these bytes until the execute.
  std::string anno_cad;
  int16_t anno_cad_indicator = -1;
  char anno_text[TQ_ANNO_TEXT_SIZE] = {};
  int16_t anno_text_indicator = -1;
};

namespace {

// A column the new version takes from the old one by a copy after its insert: a BLOB, or the
// SDO_GEOMETRY object of the layer, when the caller leaves it.
bool S_anno_written(const DB_UPDATE_STATE& b, std::size_t t) {
  // True for a column fed from the new shape instead of from the caller or the old version. An
  // unset position is -1 and matches no table column.
  const auto i = static_cast<int32_t>(t);
  return i == b.anno_cad_column || i == b.anno_text_column;
}

// S_describe(), S_replace() and S_copy_carried() must agree on this answer: a carried column is
// left out of the select list and of the insert, and is filled by the copy alone. A disagreement
// would lose the column or write it twice.
bool S_carried(const DB_UPDATE_STATE& b, std::size_t t) {
  const TQ_COLUMN_DEF& c = b.table[t];
  if (b.table_to_caller[t] >= 0 || S_anno_written(b, t)) return false;
  return c.column_type == TQ_BLOB ||
         (b.sdo_column && S_same_name(c.column_name, b.layer->spatial_column));
}

// The object of an SDO_GEOMETRY column layer's new shape (or NULL) into the stream's bind
// objects, in the constructor form of the statement about to run.
int S_buffer_object(DB_STREAM* stream, bool point_form, const int16_t* indicators, void** values,
                    int32_t column) {
  DB_SQLTYPE_ARRAYS* objects = db_sqltype_arrays(stream);
  if (objects == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  // The bind objects belong to the stream and serve both the UPDATE and the INSERT, so the form is
  // set again for each row.
  objects->point_form = point_form ? 1 : 0;
  auto* shape = static_cast<TQS_COMP_FEATURE*>(values[column]);
  // Row 0 is the single row of the bind arrays. An indicator other than 2 means NULL here, since
  // S_copy_values() has let through just 1 and 2.
  return indicators[column] == 2 ? db_sqltype_buffer_feature(stream, shape, 0)
                                 : db_sqltype_set_null_row(stream, 0);
}

void S_release(DB_SESSION* session, DB_UPDATE_STATE* block) {
  if (block == nullptr) return;
  // The statements go before the id list, because the query's binds point into it.
  for (DB_SDA* sda : {&block->query, &block->in_place, &block->adds_insert, &block->deletes_insert})
    db_sda_free(sda);
  db_feature_use_free(block->use);
  if (block->in_ids != nullptr || block->in_names != nullptr)
    db_free_bind_list(&block->in_ids, block->in_names, block->in_count);
  // Without a session the log cannot be deleted, but the memory of the block is still released.
  if (block->in_log && session != nullptr) DB_log_delete(session, block->log.name);
  delete block;
}

// A new work block for the stream, replacing the one before; null when out of memory.
DB_UPDATE_STATE* S_new_block(DB_STREAM* stream, const TQ_REGINFO& reg, int16_t count,
                             const TQ_COLUMN_DEF* defs) {
  DB_EDIT_STREAM* e = db_edit_stream(stream);
  if (e == nullptr) return nullptr;
  // The old block goes first, with its statements and its temporary log, so an init starts with
  // nothing prepared for another table.
  S_release(stream->session, e->versioned);
  // Stored directly in the stream, so a failed allocation leaves a null there and not the address
  // of the released block. A later execute then returns TQ_INVALID_ARGUMENT.
  e->versioned = new (std::nothrow) DB_UPDATE_STATE();
  DB_UPDATE_STATE* block = e->versioned;
  if (block == nullptr) return nullptr;
  block->reg = reg;
  // Copied, so the caller's array need not outlive the init call.
  block->caller.assign(defs, defs + count);
  block->caller_count = count;
  return block;
}

// These names are pasted into SQL text and cannot be bound, so each must be a plain identifier.
// The row-id modes pass one column fewer, because the last one supplies a value and its name does
// not enter the SQL.
int S_check_names(const TQ_REGINFO& reg, int16_t count, const TQ_COLUMN_DEF* defs) {
  if (db_is_sql_identifier(reg.rowid_column) == 0) return TQ_INVALID_ARGUMENT;
  for (int16_t i = 0; i < count; ++i)
    if (db_is_sql_identifier(defs[i].column_name) == 0) return TQ_INVALID_ARGUMENT;
  return TQ_SUCCESS;
}

int S_update_state_init(DB_STREAM* stream, const TQ_REGINFO& reg, int16_t count,
                        const TQ_COLUMN_DEF* defs, char* where) {
  // Takes over where, so it is freed on each return below, the refusals included.
  const std::unique_ptr<char, decltype(&std::free)> owned(where, &std::free);
  if (count < 1 || defs == nullptr) return TQ_INVALID_ARGUMENT;
  if (int rc = S_check_names(reg, count, defs); rc != 0) return rc;
  const char* condition = db_sql_skip_where(where);
  // A missing or blank condition is allowed and selects each row visible in the state.
  const bool has_where = condition != nullptr && db_sql_is_blank(condition) == 0;
  if (has_where) {
    if (int rc = db_check_where(condition); rc != 0) return rc;
    char adds[DB_NAME_SIZE] = {};
    db_adds_table_name(reg.registration_id, reg.owner, adds, sizeof adds);
    vek::db::SdaGuard g(stream->session);
    // A trial parse against the adds table, which is not executed, so that a bad condition is
    // reported by the init and not by the first execute. A block already on the stream survives
    // such a failure, because it is replaced further down.
    const std::string sql =
        format("SELECT %s FROM %s WHERE %s", defs[0].column_name, adds, condition);
    if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0) {
      db_edit_record_error(stream, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
  }
  DB_UPDATE_STATE* block = S_new_block(stream, reg, count, defs);
  if (block == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  block->has_where = has_where;
  // condition points into the caller's string, which is freed on return, so the block keeps its
  // own copy.
  if (has_where) block->where = condition;
  return TQ_SUCCESS;
}

// The one-row form with a fixed row id: it becomes an ordinary condition, for example OBJECTID =
// 42, and the execute treats it like any other.
int S_set_row_state_init(DB_STREAM* stream, const TQ_REGINFO& reg, int16_t count,
                         const TQ_COLUMN_DEF* defs, int32_t row_id) {
  if (count < 1 || defs == nullptr) return TQ_INVALID_ARGUMENT;
  if (int rc = S_check_names(reg, count, defs); rc != 0) return rc;
  DB_UPDATE_STATE* block = S_new_block(stream, reg, count, defs);
  if (block == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  block->has_where = true;
  block->where = format("%s = %d", reg.rowid_column, row_id);
  return TQ_SUCCESS;
}

int S_update_row_state_init(DB_STREAM* stream, const TQ_REGINFO& reg, int16_t count,
                            const TQ_COLUMN_DEF* defs) {
  // At least one column to write and the row id behind it.
  if (count < 2 || defs == nullptr) return TQ_INVALID_ARGUMENT;
  if (int rc = S_check_names(reg, static_cast<int16_t>(count - 1), defs); rc != 0) return rc;
  DB_UPDATE_STATE* block = S_new_block(stream, reg, count, defs);
  if (block == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  block->rowid_mode = true;
  block->has_where = true;
  // A placeholder and not a number: S_execute_update_state() puts the row id of each call into
  // bound_row_id, so one prepared query serves many rows.
  block->where = format("%s = :row_id", reg.rowid_column);
  return TQ_SUCCESS;
}

// The rows will be delivered in ascending order of row id, so the caller must pass the values of
// its executes in that order, one row for each call.
int S_update_ordered_state_init(DB_STREAM* stream, const TQ_REGINFO& reg, const int32_t* ids,
                                int32_t id_count, int16_t count, const TQ_COLUMN_DEF* defs,
                                DB_MV_QUERY_SPEC* spec) {
  if (count < 2 || defs == nullptr || id_count < 1) return TQ_INVALID_ARGUMENT;
  if (int rc = S_check_names(reg, static_cast<int16_t>(count - 1), defs); rc != 0) return rc;
  DB_UPDATE_STATE* block = S_new_block(stream, reg, count, defs);
  if (block == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  block->rowid_mode = true;
  block->ordered = true;
  stream->mv_spec = spec;
  if (id_count <= kIdChunk) {
    block->has_where = true;
    block->where = db_id_in_list(reg.rowid_column, ids, id_count);
    return TQ_SUCCESS;
  }
  // The condition stays empty in this case; S_describe() hands the log to the view instead. in_log
  // is set after success, so S_release() does not try to delete a log that was not made.
  if (int rc = db_ids_to_temporary_log(stream->session, reg, ids, id_count, &block->log); rc != 0)
    return rc;
  block->in_log = true;
  return TQ_SUCCESS;
}

// The query of the first execute: names, the table's columns, the layer, the select list over
// the view of the spec's state, the fetch buffers.
int S_describe(DB_STREAM* stream, DB_UPDATE_STATE& b, const DB_MV_QUERY_SPEC& spec) {
  DB_SESSION* session = stream->session;
  if (spec.entries == nullptr || spec.entry_count < 1) return TQ_NULL_ARGUMENT;
  const TQ_REGINFO& reg = b.reg;
  db_qualify_name(reg.owner, reg.table_name, b.business, sizeof b.business);
  // The names of the adds and deletes tables come from the registration in the specification's
  // first entry, which is also the one entry used for the view below.
  const int32_t registration = spec.entries[0].registration_id;
  db_adds_table_name(registration, reg.owner, b.adds, sizeof b.adds);
  db_deletes_table_name(registration, reg.owner, b.deletes, sizeof b.deletes);
  {
    int16_t n = 0;
    TQ_COLUMN_DEF* columns = nullptr;
    if (int rc = DB_table_describe(session, b.business, &reg, &n, &columns); rc != 0) {
      db_stream_copy_xerr(session, stream);
      return rc;
    }
    b.table.assign(columns, columns + n);
    // The description was copied into the block, and the array it came in is ours to free.
    std::free(columns);
  }
  // A table without a layer leaves b.layer null, and then no column counts as geometry. The
  // stream's own layer is preferred over a lookup.
  if ((reg.object_flags & TQ_REG_LAYER_TABLE) != 0) {
    b.layer = stream->layer;
    if (b.layer == nullptr) {
      if (int rc = DB_layer_get_info_by_table_name(session, stream, b.business, nullptr,
                                                   reg.owner, &b.layer);
          rc != 0)
        return rc;
    }
  }
  const int32_t kind = b.layer != nullptr ? db_layer_storage_kind(b.layer->layer_flags) : 0;
  // The caller's columns among the table's.
  b.caller_count = static_cast<int32_t>(b.caller.size()) - (b.rowid_mode ? 1 : 0);
  // -1 means that the caller leaves the column, so its value has to come from the old version.
  b.table_to_caller.assign(b.table.size(), -1);
  for (int32_t i = 0; i < b.caller_count; ++i) {
    const TQ_COLUMN_DEF& c = b.caller[static_cast<std::size_t>(i)];
    bool found = false;
    for (std::size_t t = 0; t < b.table.size(); ++t) {
      if (!S_same_name(b.table[t].column_name, c.column_name)) continue;
      b.table_to_caller[t] = i;
      found = true;
    }
    // A column the table does not have ends the call before any SQL is built.
    if (!found) return TQ_COLUMN_NOEXIST;
    // The geometry is recognised by its declared type in row-id mode and by its name otherwise.
    const bool spatial = b.layer != nullptr &&
                         (b.rowid_mode ? c.column_type == TQ_SHAPE
                                       : S_same_name(c.column_name, b.layer->spatial_column));
    if (spatial && b.caller_spatial < 0) b.caller_spatial = i;
  }
  b.sdo_column = kind == DB_STORAGE_SDO_COLUMN;
  if (b.caller_spatial >= 0) {
    if (kind == DB_STORAGE_NORMALIZED)
      return TQ_REFUSED;  // the geometry of this kind is written by its own storage
    b.spatial_updated = true;
  }
  // A new object takes the annotation columns beside it from its shape, as the plain update
  // writes them, unless the caller lists either of them itself.
  if (b.sdo_column && b.spatial_updated && db_sqltype_layer_has_anno(b.layer->layer_flags)) {
    // When the caller lists one of the two columns, neither is derived, so its value cannot be
    // mixed with one from the shape.
    bool listed = false;
    for (int32_t i = 0; i < b.caller_count; ++i) {
      const char* name = b.caller[static_cast<std::size_t>(i)].column_name;
      listed = listed || S_same_name(name, "TQ_ANNO_CAD_DATA") || S_same_name(name, "TQ_ANNO_TEXT");
    }
    const bool text = (b.layer->layer_flags & TQS_SHAPE_HAS_ANNO) != 0;
    for (std::size_t t = 0; !listed && t < b.table.size(); ++t) {
      if (S_same_name(b.table[t].column_name, "TQ_ANNO_CAD_DATA"))
        b.anno_cad_column = static_cast<int32_t>(t);
      if (text && S_same_name(b.table[t].column_name, "TQ_ANNO_TEXT"))
        b.anno_text_column = static_cast<int32_t>(t);
    }
  }
  // Select list: the columns the caller leaves, in table order (BLOBs and an SDO_GEOMETRY
  // object are carried by a copy after the insert), the spatial column of feature ids when
  // the caller updates it (an object row's feature is the row itself), VEK_STATE_ID.
  std::vector<std::string> items;
  // For a table of OBJECTID, NAME, SHAPE and a BLOB PHOTO, with the caller writing NAME and SHAPE,
  // this loop selects OBJECTID alone, so rowid_select is 0. The next loop adds SHAPE with
  // spatial_select 1 when it holds feature ids, and VEK_STATE_ID follows as the third item.
  for (std::size_t t = 0; t < b.table.size(); ++t) {
    const TQ_COLUMN_DEF& c = b.table[t];
    if (b.table_to_caller[t] >= 0 || S_carried(b, t) || S_anno_written(b, t)) continue;
    if (S_value_size(c) < 0) return TQ_REFUSED;  // raster columns come with their storage
    if (S_same_name(c.column_name, reg.rowid_column))
      b.rowid_select = static_cast<int32_t>(items.size());
    b.select_table.push_back(static_cast<int32_t>(t));
    items.emplace_back(c.column_name);
  }
  // The old feature id is needed to decide whether the feature can be rewritten, must be replaced
  // or can be deleted.
  if (b.spatial_updated && !b.sdo_column) {
    for (std::size_t t = 0; t < b.table.size(); ++t)
      if (S_same_name(b.table[t].column_name, b.layer->spatial_column)) {
        b.spatial_select = static_cast<int32_t>(items.size());
        b.select_table.push_back(static_cast<int32_t>(t));
        items.emplace_back(b.table[t].column_name);
      }
  }
  if (b.rowid_select < 0) return TQ_INVALID_ARGUMENT;  // the caller may not set the row id
  // The view: every column but BLOBs, then VEK_STATE_ID, under the state's lineage bound.
  std::vector<std::string> names;
  // BLOBs stay out of the view, since S_copy_carried() reads them straight from the tables.
  for (const TQ_COLUMN_DEF& c : b.table)
    if (c.column_type != TQ_BLOB) names.emplace_back(c.column_name);
  names.emplace_back("VEK_STATE_ID");
  std::vector<char*> view_columns;
  // The view gets pointers into these strings, so names must not grow or change until the SQL has
  // been generated.
  for (std::string& n : names) view_columns.push_back(n.data());
  // The specification and its entry are changed in copies, and the caller's own stay as they were.
  DB_MV_QUERY_SPEC copy = spec;
  DB_MV_TABLE_ENTRY entry = spec.entries[0];
  entry.columns = view_columns.data();
  entry.column_count = static_cast<int16_t>(view_columns.size());
  copy.entries = &entry;
  copy.entry_count = 1;
  // This is what restricts an ordered update of more than kIdChunk rows to its ids.
  if (b.in_log) copy.logfile = &b.log;
  char* lineage = nullptr;
  if (int rc = DB_state_lineage_string(session, spec.source_state_id, 1, &lineage); rc != 0)
    return rc;
  copy.source_lineage = lineage;
  // The state goes into the view as the placeholder :state_id1, which is bound below to
  // b.bound_state.
  copy.bind_state_id = 1;
  char* view = nullptr;
  int rc = db_sql_gen_mv_query(session, &copy, nullptr, b.business, reg.owner, 0, 0, &view);
  std::free(lineage);
  if (rc != 0) {
    std::free(view);
    return rc;
  }
  // Each item brings its own comma, so VEK_STATE_ID can close the list: SELECT
  // OBJECTID,SHAPE,VEK_STATE_ID FROM and the view.
  std::string sql = "SELECT ";
  for (const std::string& item : items) sql += item + ",";
  sql += format("VEK_STATE_ID FROM %s", view);
  std::free(view);
  if (b.has_where) sql += format(" WHERE %s", b.where.c_str());
  // The order is what makes the comparison of row ids in S_execute_update_state() possible.
  if (b.ordered) sql += format(" ORDER BY %s", reg.rowid_column);
  char* bound_sql = nullptr;
  // Turns a list of row ids in the text into binds. A null bound_sql means that the text stays as
  // it is. The ids and names remain in the block for the binds and are released with it.
  if (int r = db_bind_in_list(sql.c_str(), reg.rowid_column, &b.in_count, &b.in_ids,
                              &b.in_names, &bound_sql);
      r != 0)
    return r;
  if (bound_sql != nullptr) {
    sql = bound_sql;
    std::free(bound_sql);
  }
  DB_SDA* q = &b.query;
  db_sda_init(session, q);
  // One slot for the state, one for the row id and one for each id of the list.
  q->bind_slots = 2 + b.in_count;
  q->define_slots = static_cast<int32_t>(items.size()) + 1;
  if (db_sda_prepare_stmt(q, sql.c_str()) != 0) {
    db_edit_record_error(stream, db_sda_get_error(q));
    db_sda_free(q);
    return TQ_DBMS_ERROR;
  }
  // Taken from the specification once. Later executes of this block keep this state, even if they
  // are handed another specification.
  b.bound_state = spec.source_state_id;
  rc = db_sda_bind_by_name(q, ":state_id1", &b.bound_state, 4, SQLT_INT, nullptr, nullptr);
  for (int32_t i = 0; rc == 0 && i < b.in_count; ++i)
    rc = db_sda_bind_by_name(q, b.in_names[i], &b.in_ids[i], 4, SQLT_INT, nullptr, nullptr);
  // :row_id occurs in the text in this mode alone: the ordered mode selects by list or log.
  if (rc == 0 && b.rowid_mode && !b.ordered)
    rc = db_sda_bind_by_name(q, ":row_id", &b.bound_row_id, 4, SQLT_INT, nullptr, nullptr);
  // Sized once before the defines, because growing the vector later would move the values away
  // from the addresses that Oracle writes to.
  b.fetched.resize(b.select_table.size());
  for (std::size_t i = 0; rc == 0 && i < b.select_table.size(); ++i) {
    DB_STATE_VALUE& v = b.fetched[i];
    TQ_COLUMN_DEF def = b.table[static_cast<std::size_t>(b.select_table[i])];
    if (def.column_type == TQ_SHAPE) def.column_type = TQ_INTEGER;  // the feature id
    S_value_init(v, def);
    rc = db_sda_define_by_pos(q, static_cast<int32_t>(i) + 1, v.slot.data(), S_value_size(def),
                              S_value_type(def), &v.indicator, nullptr, nullptr);
  }
  if (rc == 0)
    rc = db_sda_define_by_pos(q, static_cast<int32_t>(items.size()) + 1, &b.fetched_state, 4,
                              SQLT_INT, nullptr, nullptr, nullptr);
  if (rc != 0) {
    db_edit_record_error(stream, db_sda_get_error(q));
    return TQ_DBMS_ERROR;
  }
  // From here on, executes reuse the query, the column mapping and the fetch buffers.
  b.described = true;
  return TQ_SUCCESS;
}

// The caller's values into the value slots (the spatial column's slot takes no value here).
int S_copy_values(DB_UPDATE_STATE& b, const int16_t* indicators, void** values) {
  // The spatial column's indicator says NULL (1) or a new shape (2); nothing else is a value.
  if (b.caller_spatial >= 0 && indicators[b.caller_spatial] != 1 &&
      indicators[b.caller_spatial] != 2)
    return TQ_INVALID_ARGUMENT;
  // Checked before anything is written, so a new shape without data leaves the row untouched.
  if (b.caller_spatial >= 0 && indicators[b.caller_spatial] == 2 &&
      values[b.caller_spatial] == nullptr)
    return TQ_NULL_ARGUMENT;
  b.values.resize(static_cast<std::size_t>(b.caller_count));
  for (int32_t i = 0; i < b.caller_count; ++i) {
    DB_STATE_VALUE& v = b.values[static_cast<std::size_t>(i)];
    TQ_COLUMN_DEF def = b.caller[static_cast<std::size_t>(i)];
    // The geometry gets an integer slot, because what is stored in its column is a feature id. The
    // slot stays NULL here, and the id is filled in once the feature has been written or found.
    if (def.column_type == TQ_SHAPE || i == b.caller_spatial) def.column_type = TQ_INTEGER;
    if (S_value_size(def) < 0) return TQ_INVALID_COLUMN_TYPE;
    S_value_init(v, def);
    // A null pointer counts as NULL even when the indicator does not say so.
    if (i == b.caller_spatial || indicators[i] == 1 || values[i] == nullptr) continue;
    v.indicator = 0;
    switch (def.column_type) {
      case TQ_SMALLINT:
      case TQ_INTEGER:
      case TQ_FLOAT:
      case TQ_DOUBLE:
        std::memcpy(v.slot.data(), values[i], static_cast<std::size_t>(S_value_size(def)));
        break;
      case TQ_STRING: {
        const char* chars = static_cast<const char*>(values[i]);
        // A column of size 10 has a slot of 11 bytes: at most 10 characters are copied, longer
        // input is cut, and the zeroed last byte ends the string.
        std::memcpy(v.slot.data(), chars, strnlen(chars, v.slot.size() - 1));
        break;
      }
      case TQ_DATE: db_tm_to_date(static_cast<const struct tm*>(values[i]), v.slot.data()); break;
      case TQ_BLOB: std::memcpy(v.slot.data(), values[i], sizeof(TQ_BLOB_INFO)); break;
      default: return TQ_INVALID_COLUMN_TYPE;
    }
  }
  return TQ_SUCCESS;
}

// Copied bytewise because the slot is a plain byte buffer without a guaranteed alignment or type.
int32_t S_fetched_int(const DB_STATE_VALUE& v) {
  int32_t out = 0;
  std::memcpy(&out, v.slot.data(), 4);
  return out;
}

// The row id is read by the type the caller declared for it. A floating value loses its fraction,
// so 42.0 and 42.7 both give 42.
int32_t S_row_id_of(const TQ_COLUMN_DEF& def, const void* value) {
  switch (def.column_type) {
    case TQ_SMALLINT: return *static_cast<const int16_t*>(value);
    case TQ_FLOAT: return static_cast<int32_t>(*static_cast<const float*>(value));
    case TQ_DOUBLE: return static_cast<int32_t>(*static_cast<const double*>(value));
    default: return *static_cast<const int32_t*>(value);
  }
}

// A new feature for the shape on the stream's layer; its id into *fid.
int S_insert_feature(DB_STREAM* stream, DB_UPDATE_STATE& b, TQS_COMP_FEATURE* shape,
                     int32_t* fid) {
  // The insert is set up once for each block, on the first row that needs a new feature.
  if (!b.feature_insert_ready) {
    if (int rc = db_init_insert_feature(stream, 1); rc != 0) return rc;
    b.feature_insert_ready = true;
  }
  DB_INSERT_STREAM* ins = db_insert_stream(stream);
  if (ins == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  ins->shape_slot = *shape;
  if (int rc = db_execute_insert_feature(stream, fid); rc != 0) return rc;
  // The caller's shape is told its new id as well.
  shape->shape.fid = *fid;
  return TQ_SUCCESS;
}

// Carries the BLOB columns (and the SDO_GEOMETRY object) the caller leaves from the old
// version into the new one.
int S_copy_carried(DB_STREAM* stream, DB_UPDATE_STATE& b, int32_t row_id, int32_t old_state,
                   int32_t new_state) {
  // Must run after the insert of the new version, because it updates that row. For row 12 going
  // from the business table (state 0) to state 45, it sets the column in the adds row 12 of state
  // 45 from a select on the business row; an old version of state 40 would be read from the adds
  // table instead.
  for (std::size_t t = 0; t < b.table.size(); ++t) {
    const TQ_COLUMN_DEF& c = b.table[t];
    if (!S_carried(b, t)) continue;
    const std::string source =
        old_state == 0 ? format("SELECT %s FROM %s WHERE %s = %d", c.column_name, b.business,
                                b.reg.rowid_column, row_id)
                       : format("SELECT %s FROM %s WHERE %s = %d AND VEK_STATE_ID = %d",
                                c.column_name, b.adds, b.reg.rowid_column, row_id, old_state);
    const std::string sql = format("UPDATE %s SET %s = (%s) WHERE %s = %d AND VEK_STATE_ID = %d",
                                   b.adds, c.column_name, source.c_str(), b.reg.rowid_column,
                                   row_id, new_state);
    // The ids are part of the text, so each column has its own short-lived statement, freed at the
    // end of the turn.
    vek::db::SdaGuard g(stream->session);
    if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0 || db_sda_execute(&g.sda, 1) != 0) {
      db_edit_record_error(stream, db_sda_get_error(&g.sda));
      return TQ_DBMS_ERROR;
    }
  }
  return TQ_SUCCESS;
}

// The annotation columns of the row's new object into their binds (NULL for a NULL shape or
// one without annotation or CAD).
int S_bind_anno(DB_STREAM* stream, DB_UPDATE_STATE& b, DB_SDA* sda, const int16_t* indicators,
                void** values) {
  if (b.anno_cad_column < 0 && b.anno_text_column < 0) return TQ_SUCCESS;
  // caller_spatial is a valid index here: annotation positions are set in S_describe() only when
  // the caller updates the geometry.
  const auto* shape = indicators[b.caller_spatial] == 2
                          ? static_cast<const TQS_COMP_FEATURE*>(values[b.caller_spatial])
                          : nullptr;
  if (int rc = db_sqltype_anno_columns_of(shape, &b.anno_cad, b.anno_text, sizeof b.anno_text);
      rc != 0)
    return rc;
  b.anno_cad_indicator = b.anno_cad.empty() ? -1 : 0;
  b.anno_text_indicator = b.anno_text[0] == '\0' ? -1 : 0;
  // Bound again for each row, since the address and the length of the CAD bytes and the length of
  // the text change with the shape.
  int rc = 0;
  if (b.anno_cad_column >= 0)
    rc = db_sda_bind_by_name(sda, ":anno_cad", b.anno_cad.data(),
                             static_cast<int32_t>(b.anno_cad.size()), SQLT_LBI,
                             &b.anno_cad_indicator, nullptr);
  if (rc == 0 && b.anno_text_column >= 0)
    rc = db_sda_bind_by_name(sda, ":anno_text", b.anno_text,
                             static_cast<int32_t>(std::strlen(b.anno_text)), SQLT_CHR,
                             &b.anno_text_indicator, nullptr);
  if (rc != 0) {
    db_edit_record_error(stream, db_sda_get_error(sda));
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// The version of the stream's state changes in place.
int S_change_in_place(DB_STREAM* stream, DB_UPDATE_STATE& b, const int16_t* indicators,
                      void** values, int32_t row_id, int32_t* logged_fid) {
  int32_t fid = 0;
  const bool object = b.spatial_updated && b.sdo_column;
  if (object) {
    // The row is its feature: its versions say whether others share it, and the new shape
    // (or NULL) goes into the version itself. The logged id is the row id.
    int32_t shared = 0;
    // The row id column is passed as the column to count by, so the row's own versions are
    // counted. The outcome that matters here is the return code: a row found in neither table ends
    // the call.
    if (int rc = S_is_shape_multiply_used(stream, b.business, b.adds, b.reg.rowid_column,
                                          b.reg.rowid_column, row_id, b.use, &shared);
        rc != 0)
      return rc;
    fid = row_id;
  } else if (b.spatial_updated) {
    const DB_STATE_VALUE& old = b.fetched[static_cast<std::size_t>(b.spatial_select)];
    const int16_t indicator = indicators[b.caller_spatial];
    auto* shape = static_cast<TQS_COMP_FEATURE*>(values[b.caller_spatial]);
    // A NULL in the geometry column means that the old version had no feature, so there is nothing
    // to count, rewrite or delete.
    const bool had = old.indicator != -1;
    const int32_t old_fid = had ? S_fetched_int(old) : 0;
    int32_t shared = 0;
    if (had) {
      if (int rc = S_is_shape_multiply_used(stream, b.business, b.adds, b.reg.rowid_column,
                                            b.layer->spatial_column, old_fid, b.use, &shared);
          rc != 0)
        return rc;
    }
    DB_STATE_VALUE& slot = b.values[static_cast<std::size_t>(b.caller_spatial)];
    if (indicator == 2 && shape != nullptr) {
      // A feature used by other versions must keep its shape, or the edit would show in their
      // states too. If feature 7 is used twice, the new shape gets a new id and this version
      // points to it; if 7 is used here alone, its row is rewritten and the id stays.
      if (!had || shared != 0) {
        if (int rc = S_insert_feature(stream, b, shape, &fid); rc != 0) return rc;
      } else {
        DB_EDIT_STREAM* e = db_edit_stream(stream);
        if (e == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
        fid = old_fid;
        shape->shape.fid = fid;
        if (int rc = db_execute_update_features(stream, *e, shape, &fid, 1); rc != 0) return rc;
        b.feature_updated = true;
      }
      std::memcpy(slot.slot.data(), &fid, 4);
      slot.indicator = 0;
    } else if (indicator == 1) {
      // Setting the geometry to NULL removes the feature only when no other version points to it.
      if (had && shared == 0) {
        if (int rc = S_delete_feature_rows(stream, *b.layer, old_fid, b.use); rc != 0) return rc;
      }
      slot.indicator = -1;
    }
  }
  // Built for the first row changed in place and reused after that, since the columns written are
  // the same for the whole block.
  if (!b.in_place_ready) {
    std::string sql = format("UPDATE %s SET ", b.adds);
    for (int32_t i = 0; i < b.caller_count; ++i) {
      sql +=
          format("%s%s = ", i == 0 ? "" : ", ", b.caller[static_cast<std::size_t>(i)].column_name);
      // An object column has no number of its own, which leaves a gap: with three columns and the
      // geometry second, the list uses :a1, the constructor and :a3, and the condition uses :a4
      // and :a5. The binds below skip the same index.
      if (object && i == b.caller_spatial) {
        if (int rc = db_sqltype_append_geometry_constructor(stream, sql); rc != 0) return rc;
        b.in_place_point_form = db_sqltype_arrays(stream)->point_form != 0;
      } else {
        sql += format(":a%d", i + 1);
      }
    }
    if (b.anno_cad_column >= 0)
      sql += format(", %s = :anno_cad",
                    b.table[static_cast<std::size_t>(b.anno_cad_column)].column_name);
    if (b.anno_text_column >= 0)
      sql += format(", %s = :anno_text",
                    b.table[static_cast<std::size_t>(b.anno_text_column)].column_name);
    sql += format(" WHERE %s = :a%d AND VEK_STATE_ID = :a%d", b.reg.rowid_column,
                  b.caller_count + 1, b.caller_count + 2);
    DB_SDA* sda = &b.in_place;
    db_sda_init(stream->session, sda);
    sda->bind_slots = b.caller_count + 2 + (object ? 5 + 2 : 0);
    if (db_sda_prepare_stmt(sda, sql.c_str()) != 0) {
      // Read before the statement is freed, because the mapping of a missing table to
      // TQ_TABLE_NOEXIST still needs it.
      const DB_OCI_ERROR error = db_sda_get_error(sda);
      db_edit_record_error(stream, error);
      db_sda_free(sda);
      return error.ora_code == DB_ORA_TABLE_NOT_FOUND ? TQ_TABLE_NOEXIST : TQ_DBMS_ERROR;
    }
    if (object) {
      int rc = db_sqltype_init_bind(stream, 1);
      if (rc == 0) rc = db_sqltype_bind_columns(stream, sda);  // frees the statement on failure
      if (rc != 0) return rc;
    }
    // Set after the object binds have succeeded, so a failure on the way leaves the statement to
    // be built again.
    b.in_place_ready = true;
  }
  DB_SDA* sda = &b.in_place;
  int rc = 0;
  if (object)
    rc = S_buffer_object(stream, b.in_place_point_form, indicators, values, b.caller_spatial);
  // The constructor form and the object come first, then the annotation columns of the same shape,
  // then the plain values.
  if (rc == 0 && object) rc = S_bind_anno(stream, b, sda, indicators, values);
  for (int32_t i = 0; rc == 0 && i < b.caller_count; ++i) {
    if (object && i == b.caller_spatial) continue;
    rc = S_bind_value(sda, format(":a%d", i + 1), b.values[static_cast<std::size_t>(i)]);
  }
  // A negative code is returned as it stands; a positive one falls through and is recorded as an
  // error of the statement.
  if (rc < 0) return rc;
  // The key is copied into the block because the binds need addresses that are still valid when
  // the statement executes.
  b.key_row_id = row_id;
  b.key_state = b.fetched_state;
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, format(":a%d", b.caller_count + 1).c_str(), &b.key_row_id, 4,
                             SQLT_INT, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, format(":a%d", b.caller_count + 2).c_str(), &b.key_state, 4,
                             SQLT_INT, nullptr, nullptr);
  if (rc != 0 || db_sda_execute(sda, 1) != 0) {
    db_edit_record_error(stream, db_sda_get_error(sda));
    return TQ_DBMS_ERROR;
  }
  // The execute may succeed without matching the version, and this is reported instead of being
  // counted as a change.
  if (db_sda_get_row_count(sda) <= 0) return TQ_NO_ROWS_UPDATED;
  *logged_fid = fid;
  return TQ_SUCCESS;
}

// Any other visible version: a new version of the stream's state and a deletes row.
int S_replace(DB_STREAM* stream, DB_UPDATE_STATE& b, const int16_t* indicators, void** values,
              int32_t row_id, int32_t state, int32_t* logged_fid) {
  DB_SESSION* session = stream->session;
  const bool object = b.spatial_updated && b.sdo_column;
  // The object goes in through the constructor of the insert stream's rule.
  const bool point_form = object && db_sqltype_insert_uses_point_form(b.layer->layer_flags);
  if (!b.adds_ready) {
    std::string columns, placeholders;
    int32_t n = 0;
    // Plain columns are numbered without gaps, in table order. For OBJECTID, NAME and an object
    // SHAPE, the values are :a1, :a2, the constructor and :s1. The loop that fills b.version has
    // to skip the same columns in the same order, or values would land in the wrong ones.
    for (std::size_t t = 0; t < b.table.size(); ++t) {
      if (S_carried(b, t)) continue;
      columns += format("%s,", b.table[t].column_name);
      if (object && b.table_to_caller[t] == b.caller_spatial)
        placeholders += format("%s,", db_sqltype_constructor(point_form));
      else if (static_cast<int32_t>(t) == b.anno_cad_column)
        placeholders += ":anno_cad,";
      else if (static_cast<int32_t>(t) == b.anno_text_column)
        placeholders += ":anno_text,";
      else
        placeholders += format(":a%d,", ++n);
    }
    const std::string sql = format("INSERT INTO %s (%sVEK_STATE_ID) VALUES (%s:s1)", b.adds,
                                   columns.c_str(), placeholders.c_str());
    DB_SDA* sda = &b.adds_insert;
    db_sda_init(session, sda);
    sda->bind_slots = n + 1 + (object ? 5 + 2 : 0);
    const std::string deletes =
        format("INSERT INTO %s (VEK_DELETES_ROW_ID,VEK_STATE_ID,DELETED_AT) VALUES "
               "(:VEK_DELETES_ROW_ID,:VEK_STATE_ID,:DELETED_AT)",
               b.deletes);
    db_sda_init(session, &b.deletes_insert);
    b.deletes_insert.bind_slots = 3;
    // rc is 1 when a prepare failed, and sda is then moved on so that the error is taken from the
    // statement that follows it in the sequence.
    int rc = db_sda_prepare_stmt(sda, sql.c_str()) != 0 ? 1 : 0;
    if (rc != 0) sda = &b.deletes_insert;
    if (rc == 0) rc = db_sda_prepare_stmt(&b.deletes_insert, deletes.c_str()) != 0 ? 1 : 0;
    const char* names[3] = {":VEK_DELETES_ROW_ID", ":VEK_STATE_ID", ":DELETED_AT"};
    // Bound once to b.deleted; each row just stores three new numbers there before the execute.
    for (int i = 0; rc == 0 && i < 3; ++i)
      rc = db_sda_bind_by_name(&b.deletes_insert, names[i], &b.deleted[i], 4, SQLT_INT, nullptr,
                               nullptr);
    if (rc != 0) {
      db_edit_record_error(stream, db_sda_get_error(rc == 1 ? sda : &b.deletes_insert));
      // The two inserts are used together, so both are given up and the next row prepares both
      // again.
      db_sda_free(&b.adds_insert);
      db_sda_free(&b.deletes_insert);
      return TQ_DBMS_ERROR;
    }
    if (object) {
      rc = db_sqltype_init_bind(stream, 1);
      if (rc == 0) {
        db_sqltype_arrays(stream)->point_form = point_form ? 1 : 0;
        rc = db_sqltype_bind_columns(stream, &b.adds_insert);  // frees it on failure
      }
      if (rc != 0) {
        db_sda_free(&b.deletes_insert);
        return rc;
      }
    }
    b.adds_ready = true;
    b.deletes_ready = true;
  }
  // The new version: the caller's values where given, else the old version's.
  int32_t fid = 0;
  b.version.clear();
  for (std::size_t t = 0; t < b.table.size(); ++t) {
    const int32_t from_caller = b.table_to_caller[t];
    // These columns have no numbered placeholder: the copy fills the one kind and S_bind_anno()
    // the other.
    if (S_carried(b, t) || S_anno_written(b, t)) continue;
    if (object && from_caller == b.caller_spatial) {
      if (int rc = S_buffer_object(stream, point_form, indicators, values, from_caller); rc != 0)
        return rc;
      fid = row_id;  // the row is its feature: the logged id is the row id
      continue;
    }
    if (from_caller >= 0) {
      b.version.push_back(b.values[static_cast<std::size_t>(from_caller)]);
      if (from_caller == b.caller_spatial) {
        DB_STATE_VALUE& v = b.version.back();
        auto* shape = static_cast<TQS_COMP_FEATURE*>(values[from_caller]);
        // The feature id starts as NULL and is set only once a new feature exists. The old feature
        // is neither changed nor counted, because the old version still points to it.
        v.indicator = -1;
        if (indicators[from_caller] == 2 && shape != nullptr) {
          if (int rc = S_insert_feature(stream, b, shape, &fid); rc != 0) return rc;
          std::memcpy(v.slot.data(), &fid, 4);
          v.indicator = 0;
        }
      }
      continue;
    }
    // Values the caller leaves come from the fetched row. An updated geometry does not get here,
    // so its old feature id is not carried over.
    for (std::size_t i = 0; i < b.select_table.size(); ++i)
      if (b.select_table[i] == static_cast<int32_t>(t)) b.version.push_back(b.fetched[i]);
  }
  DB_SDA* sda = &b.adds_insert;
  int rc = object ? S_bind_anno(stream, b, sda, indicators, values) : 0;
  if (rc < 0) return rc;
  // Bound for each row, because b.version was rebuilt and its slots may lie at new addresses.
  for (std::size_t i = 0; rc == 0 && i < b.version.size(); ++i)
    rc = S_bind_value(sda, format(":a%d", static_cast<int>(i) + 1), b.version[i]);
  b.version_state = b.bound_state;
  if (rc == 0)
    rc = db_sda_bind_by_name(sda, ":s1", &b.version_state, 4, SQLT_INT, nullptr, nullptr);
  if (rc != 0 || db_sda_execute(sda, 1) != 0) {
    db_edit_record_error(stream, db_sda_get_error(sda));
    return TQ_DBMS_ERROR;
  }
  // The order matters: the copy needs the inserted row to update, and it reads the old version by
  // its own state.
  if (int r = S_copy_carried(stream, b, row_id, state, b.bound_state); r != 0) return r;
  // For row 12 replaced in state 45, the deletes row is 12, 0, 45 when the old version was the
  // business row and 12, 40, 45 when it was a version of state 40.
  b.deleted[0] = row_id;
  b.deleted[1] = state;
  b.deleted[2] = b.bound_state;
  if (db_sda_execute(&b.deletes_insert, 1) != 0) {
    db_edit_record_error(stream, db_sda_get_error(&b.deletes_insert));
    return TQ_DBMS_ERROR;
  }
  *logged_fid = fid;
  return TQ_SUCCESS;
}

int S_handle_row(DB_STREAM* stream, DB_UPDATE_STATE& b, const int16_t* indicators, void** values) {
  const int32_t row_id = S_fetched_int(b.fetched[static_cast<std::size_t>(b.rowid_select)]);
  int32_t fid = 0;
  // When editing state 45, a version of state 45 belongs to this state and is overwritten. One of
  // state 40, or the business row with state 0, is visible to other states too, so it is left as
  // it is and gets a successor.
  int rc = b.fetched_state == b.bound_state
               ? S_change_in_place(stream, b, indicators, values, row_id, &fid)
               : S_replace(stream, b, indicators, values, row_id, b.fetched_state, &fid);
  if (rc != 0) return rc;
  ++b.handled;
  // A feature id of 0 means that no shape was written, and then the row id is logged alone.
  return db_stream_log_ids(stream, &fid, fid > 0 ? 1 : 0, &row_id, 1);
}

int S_execute_update_state(DB_STREAM* stream, const TQ_REGINFO& reg, const DB_MV_QUERY_SPEC& spec,
                           const int16_t* indicators, void** values, int32_t auto_log) {
  DB_stream_clear_xerr(stream);
  DB_EDIT_STREAM* e = stream->edits;
  DB_UPDATE_STATE* block = e != nullptr ? e->versioned : nullptr;
  if (block == nullptr) return TQ_INVALID_ARGUMENT;
  DB_UPDATE_STATE& b = *block;
  // The block was built for one registered table, and its statements name that table.
  if (b.reg.registration_id != reg.registration_id) return TQ_INVALID_ARGUMENT;
  if (!b.described) {
    // Done once, before the first row, and skipped when automatic logging is already on for the
    // stream.
    if (auto_log > 0 && (stream->fetch == nullptr || stream->fetch->auto_log == 0)) {
      if (int rc = DB_stream_set_auto_log(stream, auto_log); rc != 0) return rc;
    }
    if (int rc = S_describe(stream, b, spec); rc != 0) return rc;
    // The feature writers work on the stream's layer, so it has to be the one found for this
    // table.
    if (b.layer != nullptr && b.spatial_updated) stream->layer = b.layer;
  }
  // Values are checked and copied before the query runs, so bad input is refused with no row
  // changed.
  if (int rc = S_copy_values(b, indicators, values); rc != 0) return rc;
  int32_t expected = 0;
  if (b.rowid_mode) {
    const int32_t last = static_cast<int32_t>(b.caller.size()) - 1;
    if (indicators[last] == 1 || values[last] == nullptr) return TQ_INVALID_ARGUMENT;
    expected = S_row_id_of(b.caller[static_cast<std::size_t>(last)], values[last]);
    // Set before the execute, which reads it through the :row_id bind; ordered mode uses expected
    // for comparison instead.
    b.bound_row_id = expected;
  }
  b.handled = 0;
  int rc = 0;
  int status = 0;
  // An unordered call runs the query afresh. An ordered one runs it on the first call and
  // afterwards fetches the next row of that same cursor.
  if (!b.ordered || !b.executed) {
    status = db_sda_execute(&b.query, 1);
    b.executed = true;
  } else {
    status = db_sda_fetch_stmt(&b.query, 1);
  }
  while (status == 0) {
    if (b.ordered) {
      const int32_t got = S_fetched_int(b.fetched[static_cast<std::size_t>(b.rowid_select)]);
      // A row that is not visible in the state is skipped by the query. With ids 5, 8 and 9 and
      // row 8 missing, the second call expects 8 but gets 9, and stops before the values of 8 are
      // written to row 9.
      if (got != expected) {
        TQS_print_debug(stderr,
                        "In DB_stream_execute_update_state(), performing an ordered update on "
                        "%s\n*** Expected row id %d, received row id %d ***\n",
                        b.business, expected, got);
        return TQ_UNEXPECTED_ROW;
      }
    }
    if ((rc = S_handle_row(stream, b, indicators, values)) != 0) return rc;
    // One call stands for one row in ordered mode; the cursor stays open for the next.
    if (b.ordered) break;
    // Without an order, the same values go to each row found. Oracle's read consistency keeps the
    // versions inserted by this loop out of the running query, so they are not fetched and changed
    // again.
    status = db_sda_fetch_stmt(&b.query, 1);
  }
  // Running out of rows is the normal end of the loop; other codes are errors of the query.
  if (status != 0 && status != DB_ORA_NO_DATA) {
    db_edit_record_error(stream, db_sda_get_error(&b.query));
    return TQ_DBMS_ERROR;
  }
  // Grid rows of rewritten features are written after the loop, in one step for the call.
  if (b.feature_updated && b.layer != nullptr && (b.layer->layer_flags & kLoadOnly) == 0 &&
      S_has_grid_index(*b.layer)) {
    b.feature_updated = false;
    if (int r = db_execute_insert_spix(stream); r != 0) return r;
  }
  // Also the result of an ordered call made after the last row has been fetched.
  return b.handled == 0 ? TQ_NO_ROWS_UPDATED : TQ_SUCCESS;
}

}  // namespace

// The pointer is cleared after the release, so calling this again does nothing and an execute
// without a new init is refused.
void db_update_state_free(DB_STREAM* stream) {
  if (stream->edits == nullptr) return;
  S_release(stream->session, stream->edits->versioned);
  stream->edits->versioned = nullptr;
}

extern "C" {

// Takes ownership of where, which must come from malloc, whatever the result.
int DB_stream_update_state_init(DB_STREAM* stream, const TQ_REGINFO* registration,
                                int16_t column_count, const TQ_COLUMN_DEF* column_defs,
                                char* where) {
  if (stream == nullptr || stream->session == nullptr || registration == nullptr) {
    // The inner function, which would free the string, is not reached on this path.
    std::free(where);
    return TQ_NULL_ARGUMENT;
  }
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_update_state_init(stream, *registration, column_count, column_defs, where);
  });
}

int DB_stream_set_row_state_init(DB_STREAM* stream, const TQ_REGINFO* registration,
                                 int16_t column_count, const TQ_COLUMN_DEF* column_defs,
                                 int32_t row_id) {
  if (stream == nullptr || stream->session == nullptr || registration == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_set_row_state_init(stream, *registration, column_count, column_defs, row_id);
  });
}

// The last entry of column_defs describes the row id. Its value comes last in the values of each
// execute and selects the row to change.
int DB_stream_update_row_state_init(DB_STREAM* stream, const TQ_REGINFO* registration,
                                    int16_t column_count, const TQ_COLUMN_DEF* column_defs) {
  if (stream == nullptr || stream->session == nullptr || registration == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_update_row_state_init(stream, *registration, column_count, column_defs);
  });
}

// Executes after this init must follow the ascending order of the row ids, with the row id as the
// last value.
int DB_stream_update_ordered_state_init(DB_STREAM* stream, const TQ_REGINFO* registration,
                                        const int32_t* row_ids, int32_t id_count,
                                        int16_t column_count, const TQ_COLUMN_DEF* column_defs,
                                        DB_MV_QUERY_SPEC* spec) {
  if (stream == nullptr || stream->session == nullptr || registration == nullptr ||
      row_ids == nullptr || spec == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_update_ordered_state_init(stream, *registration, row_ids, id_count, column_count,
                                       column_defs, spec);
  });
}

// Needs one of the init calls on the same stream first. An indicator of 1 means NULL, and for the
// geometry 2 means a new shape. spec is read by the first execute after an init, while indicators
// and values are read on each call.
int DB_stream_execute_update_state(DB_STREAM* stream, const TQ_REGINFO* registration,
                                   const DB_MV_QUERY_SPEC* spec, const int16_t* indicators,
                                   void** values, int32_t auto_log) {
  if (stream == nullptr || stream->session == nullptr || registration == nullptr ||
      spec == nullptr || indicators == nullptr || values == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_execute_update_state(stream, *registration, *spec, indicators, values, auto_log);
  });
}

}  // extern "C"

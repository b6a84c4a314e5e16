// Versioned deletes: the rows of a multiversioned table that the stream's state sees, chosen
// by a where text or row ids. A version made in the stream's state leaves its adds table
// (with its feature when no other version uses it); an older version is marked deleted at
// the stream's state by a deletes-table row, and its feature stays for the states that still
// see it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_edit.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_layer.h"
#include "vek/db_log.h"
#include "vek/db_registry.h"
#include "vek/db_stream_edit.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Deletes the rows of a versioned table that one state sees. Each entry point starts a fresh work
// block and selects row id, feature id and state id through a generated view; each row found is
// then sorted by its state into one of two queues. Full batches are written while the select is
// still being fetched. The finish step writes the remainder and frees the statements, so it
// follows the selection even when that failed. With stream state 9, version (12,9) leaves the adds
// table, while version (13,5) gets the deletes row (13,5,9).
constexpr int32_t kFetchRows = 250;
// Serves both as the length of the three bound arrays and as the iteration count of a full insert,
// so the two must stay equal.
constexpr int32_t kDeletesRows = 250;
constexpr int32_t kAddsPairs = 150;
// Up to this many ids are written into the where text as a list; from 151 on they go through a
// temporary log.
constexpr int32_t kIdChunk = 150;

// The work block of one versioned delete call.
struct DB_DELETE_STATE {
  bool names_built = false;
  char adds[DB_NAME_SIZE] = {};
  char business[DB_NAME_SIZE] = {};
  char deletes[DB_NAME_SIZE] = {};
  DB_SDA query{};
  int32_t rowids[kFetchRows] = {};
  int32_t fids[kFetchRows] = {};
  // An indicator of -1 marks a NULL feature id; the matching fids entry must then not be used.
  int16_t fid_indicators[kFetchRows] = {};
  int32_t states[kFetchRows] = {};
  bool layer_looked_up = false;
  // Stays null for a table not registered as a layer table; the select then leaves out the feature
  // column.
  TQ_LAYERINFO* layer = nullptr;
  // Versions of the stream's state, removed from the adds table 150 at a time.
  std::vector<std::pair<int32_t, int32_t>> adds_pairs;
  DB_SDA adds_sda{};
  // Older versions, marked deleted 250 at a time.
  DB_SDA deletes_sda{};
  bool deletes_prepared = false;
  // The insert binds these three arrays by address once and later executes reread them, so the
  // block must not be copied or moved after the prepare.
  int32_t deleted_rowids[kDeletesRows] = {};
  int32_t deleted_states[kDeletesRows] = {};
  int32_t deleted_at[kDeletesRows] = {};
  int32_t deletes_count = 0;
  DB_FEATURE_USE use;
};

bool S_is_sdo_column(const TQ_LAYERINFO* layer) {
  return layer != nullptr &&
         db_layer_storage_kind(layer->layer_flags) == DB_STORAGE_SDO_COLUMN;
}

// Also runs over statements that were never initialised, for instance after an early error.
// Clearing the flag makes a later use prepare and bind the insert again.
void S_free_statements(DB_DELETE_STATE& block) {
  for (DB_SDA* sda : {&block.query, &block.adds_sda, &block.deletes_sda}) db_sda_free(sda);
  block.deletes_prepared = false;
  db_feature_use_free(block.use);
}

int S_report(DB_STREAM* stream, DB_DELETE_STATE& block, const DB_SDA& sda, const char* where) {
  TQS_print_debug(stderr,
                  "OCI error in S_stream_delete_state_where()\n  table = %s\n  where = %s\n",
                  block.business, where != nullptr ? where : "");
  // The failed statement may be the query itself, so its error has to be recorded before the query
  // is freed below.
  db_edit_record_error(stream, db_sda_get_error(&sda));
  // The finish step writes what is buffered and frees the other statements.
  db_sda_free(&block.query);
  return TQ_DBMS_ERROR;
}

// Removes the queued versions with one statement whose text carries the pairs themselves, so it is
// prepared anew for each batch. An empty queue is a success without any SQL, which also keeps an
// empty IN list from being built.
int S_delete_from_adds(DB_STREAM* stream, const TQ_REGINFO& reg, DB_DELETE_STATE& block) {
  if (block.adds_pairs.empty()) return TQ_SUCCESS;
  std::string sql = format("DELETE FROM %s WHERE (%s,%s) IN (", block.adds, reg.rowid_column,
                           "VEK_STATE_ID");
  for (const auto& [row, state] : block.adds_pairs) sql += format("(%d,%d),", row, state);
  // Each pair was added with a trailing comma, and the last one becomes the closing bracket:
  // "(7,3),(9,3)," turns into "(7,3),(9,3))".
  sql.back() = ')';
  // The text already holds the pairs. Emptying the queue before the execute means a failed batch
  // is not tried again by the finish step.
  block.adds_pairs.clear();
  DB_SDA* sda = &block.adds_sda;
  db_sda_free(sda);
  db_sda_init(stream->session, sda);
  if (db_sda_prepare_stmt(sda, sql.c_str()) == 0 && db_sda_execute(sda, 1) == 0)
    return TQ_SUCCESS;
  return db_delete_error_code(stream, db_sda_get_error(sda), " OCI error in S_delete_from_adds()\n");
}

// Prepares the insert of deletes rows once per block. The flag is set only after all three binds
// succeeded, so a half-bound statement is never executed.
int S_prepare_deletes_insert(DB_STREAM* stream, DB_DELETE_STATE& block) {
  DB_SDA* sda = &block.deletes_sda;
  db_sda_init(stream->session, sda);
  sda->bind_slots = 3;
  const char* names[3] = {"VEK_DELETES_ROW_ID", "VEK_STATE_ID", "DELETED_AT"};
  // Each column name doubles as its placeholder name, which is why the three names are passed
  // twice and the bind loop can derive ":name" from the same array.
  const std::string sql = format("INSERT INTO %s (%s,%s,%s) VALUES (:%s,:%s,:%s)", block.deletes,
                                 names[0], names[1], names[2], names[0], names[1], names[2]);
  int rc = db_sda_prepare_stmt(sda, sql.c_str());
  int32_t* arrays[3] = {block.deleted_rowids, block.deleted_states, block.deleted_at};
  for (int i = 0; rc == 0 && i < 3; ++i)
    rc = db_sda_bind_array(sda, format(":%s", names[i]).c_str(), arrays[i], 4, SQLT_INT, nullptr,
                           nullptr, 0, nullptr, 4, nullptr);
  if (rc != 0) return rc;
  block.deletes_prepared = true;
  return TQ_SUCCESS;
}

// The view's rows: how many were found, or an error.
int S_stream_delete_state_where(DB_STREAM* stream, const TQ_REGINFO& reg, const char* where,
                                const DB_MV_QUERY_SPEC& spec, DB_DELETE_STATE& block) {
  DB_SESSION* session = stream->session;
  if (spec.entries == nullptr || spec.entry_count < 1) return TQ_NULL_ARGUMENT;
  // The row-id column is pasted into the SQL text and cannot be bound, so anything but a plain
  // identifier is refused first.
  if (db_is_sql_identifier(reg.rowid_column) == 0) return TQ_INVALID_ARGUMENT;
  if (!block.names_built) {
    db_qualify_name(reg.owner, reg.table_name, block.business, sizeof block.business);
    db_adds_table_name(reg.registration_id, reg.owner, block.adds, sizeof block.adds);
    db_deletes_table_name(reg.registration_id, reg.owner, block.deletes, sizeof block.deletes);
    block.names_built = true;
  }
  const char* condition = db_sql_skip_where(where);
  // A blank text counts as no condition, and then every row of the view is selected for deletion.
  if (condition != nullptr && db_sql_is_blank(condition) != 0) condition = nullptr;
  if (int rc = db_check_where(condition); rc != 0) return rc;
  if ((reg.object_flags & TQ_REG_LAYER_TABLE) != 0 && !block.layer_looked_up) {
    // The stream's own layer is preferred; the lookup by table name runs only when the stream has
    // none.
    block.layer = stream->layer;
    if (block.layer == nullptr) {
      if (int rc = DB_layer_get_info_by_table_name(session, stream, block.business, nullptr,
                                                   reg.owner, &block.layer);
          rc != 0)
        return rc;
    }
    block.layer_looked_up = true;
  }
  const TQ_LAYERINFO* layer = block.layer;
  const bool sdo_column = S_is_sdo_column(layer);
  // Three cases: no layer gives no feature column, an SDO_GEOMETRY layer repeats the row-id
  // column, and other layers use the spatial column.
  const char* feature_column =
      layer == nullptr ? nullptr : sdo_column ? reg.rowid_column : layer->spatial_column;

  // The view of the table in the spec's state, its entry's columns with VEK_STATE_ID.
  DB_MV_QUERY_SPEC copy = spec;
  DB_MV_TABLE_ENTRY entry = spec.entries[0];
  // The state id is needed to sort the rows, so it is appended to a private copy of the column
  // list and the caller's spec stays unchanged. The vector must outlive the view generation,
  // because the entry points into it.
  std::vector<char*> columns(entry.columns, entry.columns + entry.column_count);
  char state_column[] = "VEK_STATE_ID";
  columns.push_back(state_column);
  entry.columns = columns.data();
  entry.column_count = static_cast<int16_t>(columns.size());
  copy.entries = &entry;
  char* view = nullptr;
  int rc = db_sql_gen_mv_query(session, &copy, nullptr, block.business, reg.owner, 0, 0, &view);
  if (rc != 0) {
    std::free(view);
    return rc;
  }
  std::string sql = format("SELECT %s", reg.rowid_column);
  if (feature_column != nullptr) sql += format(",%s", feature_column);
  sql += format(",VEK_STATE_ID FROM %s", view);
  std::free(view);
  if (condition != nullptr) sql += format(" WHERE %s", condition);

  DB_SDA* query = &block.query;
  db_sda_free(query);
  db_sda_init(session, query);
  // The slot count must match the defines made below: row id, optional feature id, state id.
  query->define_slots = feature_column != nullptr ? 3 : 2;
  rc = db_sda_prepare_stmt(query, sql.c_str());
  int32_t position = 1;
  if (rc == 0)
    rc = db_sda_define_array(query, position++, block.rowids, 4, SQLT_INT, nullptr, nullptr, 4,
                             nullptr);
  if (rc == 0 && feature_column != nullptr)
    rc = db_sda_define_array(query, position++, block.fids, 4, SQLT_INT, block.fid_indicators,
                             nullptr, 4, nullptr);
  if (rc == 0)
    rc = db_sda_define_array(query, position, block.states, 4, SQLT_INT, nullptr, nullptr, 4,
                             nullptr);
  if (rc != 0) return S_report(stream, block, *query, condition);
  int status = db_sda_execute(query, kFetchRows);
  int32_t seen = 0;
  // End of data can arrive together with a last, partly filled batch, so that status still enters
  // the loop and is left only after its rows are handled.
  while (status == 0 || status == DB_ORA_NO_DATA) {
    // The row count is cumulative over the fetches. For 600 rows it reads 250, 500 and 600, which
    // gives batches of 250, 250 and 100.
    const int32_t rows = query->row_count - seen;
    seen = query->row_count;
    for (int32_t i = 0; i < rows; ++i) {
      if (block.states[i] == spec.source_state_id) {
        // An SDO_GEOMETRY layer keeps the shape in the row itself, so it goes with the adds row
        // and needs no feature delete; a NULL feature id has nothing to delete either.
        if (layer != nullptr && !sdo_column && block.fid_indicators[i] != -1) {
          // This version's row must still be in the adds table here, since the count expects to
          // find at least this one use and reports none as an error. That is why the pair is
          // queued only afterwards.
          int32_t shared = 0;
          if (int r = S_is_shape_multiply_used(stream, block.business, block.adds,
                                               reg.rowid_column, feature_column, block.fids[i],
                                               block.use, &shared);
              r != 0)
            return r;
          if (shared == 0) {
            if (int r = S_delete_feature_rows(stream, *layer, block.fids[i], block.use); r != 0)
              return r;
          }
        }
        block.adds_pairs.emplace_back(block.rowids[i], block.states[i]);
        if (static_cast<int32_t>(block.adds_pairs.size()) == kAddsPairs) {
          if (int r = S_delete_from_adds(stream, reg, block); r != 0) return r;
        }
        continue;
      }
      // Prepared at the first older version, so a delete that meets only versions of the stream's
      // state never prepares the insert.
      if (!block.deletes_prepared && S_prepare_deletes_insert(stream, block) != 0)
        return S_report(stream, block, block.deletes_sda, condition);
      block.deleted_rowids[block.deletes_count] = block.rowids[i];
      block.deleted_states[block.deletes_count] = block.states[i];
      block.deleted_at[block.deletes_count] = spec.source_state_id;
      if (++block.deletes_count == kDeletesRows) {
        const bool failed = db_sda_execute(&block.deletes_sda, kDeletesRows) != 0;
        // Reset before the failure is looked at, so that the finish step does not insert the same
        // batch a second time.
        block.deletes_count = 0;
        if (failed) return S_report(stream, block, block.deletes_sda, condition);
      }
    }
    if (status == DB_ORA_NO_DATA) break;
    status = db_sda_fetch_stmt(query, kFetchRows);
  }
  if (status != DB_ORA_NO_DATA) return S_report(stream, block, *query, condition);
  // The cumulative count covers both kinds of rows, removed and marked.
  return seen;
}

int S_stream_delete_state_finish(DB_STREAM* stream, const TQ_REGINFO& reg,
                                 DB_DELETE_STATE& block) {
  // Deletes rows go first, and the remaining adds rows are removed only if that worked. Queue and
  // statements are released on every path.
  int rc = TQ_SUCCESS;
  if (block.deletes_count > 0) {
    if (db_sda_execute(&block.deletes_sda, static_cast<uint32_t>(block.deletes_count)) != 0) {
      TQS_print_debug(stderr, "OCI error in S_stream_delete_state_finish()\n");
      db_set_dbms_error(stream->session, db_sda_get_error(&block.deletes_sda));
      // An error already recorded by the selection is the first cause and is kept; only an empty
      // record takes this one.
      if (stream->xerr.error_code == 0 && stream->xerr.dbms_code == 0)
        db_stream_copy_xerr(stream->session, stream);
      rc = TQ_DBMS_ERROR;
    }
    block.deletes_count = 0;
  }
  if (rc == TQ_SUCCESS) rc = S_delete_from_adds(stream, reg, block);
  block.adds_pairs.clear();
  S_free_statements(block);
  return rc;
}

// A count of rows found gives 0, none -1002; the finish step's code replaces 0 and -1002.
int S_finish(DB_STREAM* stream, const TQ_REGINFO& reg, DB_DELETE_STATE& block, int found) {
  // A negative count is the selection's own error code, and it stays the result even if the finish
  // step fails as well.
  int rc = found > 0 ? TQ_SUCCESS : found == 0 ? TQ_NO_ROWS_DELETED : found;
  const int finish = S_stream_delete_state_finish(stream, reg, block);
  if (rc == TQ_SUCCESS || (rc == TQ_NO_ROWS_DELETED && finish != 0)) rc = finish;
  return rc;
}

int S_delete_state_where(DB_STREAM* stream, const TQ_REGINFO& reg, const char* where,
                         const DB_MV_QUERY_SPEC& spec) {
  // Clears old errors, because the finish step tells by an empty record whether this call has
  // already failed.
  DB_stream_clear_xerr(stream);
  DB_DELETE_STATE block;
  const int found = S_stream_delete_state_where(stream, reg, where, spec, block);
  return S_finish(stream, reg, block, found);
}

int S_delete_state_by_ids(DB_STREAM* stream, const TQ_REGINFO& reg, const int32_t* ids,
                          int32_t count, const DB_MV_QUERY_SPEC& spec) {
  DB_stream_clear_xerr(stream);
  DB_DELETE_STATE block;
  DB_MV_QUERY_SPEC copy = spec;
  if (db_is_sql_identifier(reg.rowid_column) == 0) return TQ_INVALID_ARGUMENT;
  if (count <= kIdChunk) {
    // Without ids the condition is false for every row, so the call runs the normal path and ends
    // as no rows deleted.
    const std::string where = count > 0 ? db_id_in_list(reg.rowid_column, ids, count) : "1 = 0";
    const int found = S_stream_delete_state_where(stream, reg, where.c_str(), copy, block);
    return S_finish(stream, reg, block, found);
  }
  // The log record must outlive the selection, which reaches it through the copied spec; it
  // replaces a log the caller's spec may carry.
  TQ_LOGINFO log{};
  if (int rc = db_ids_to_temporary_log(stream->session, reg, ids, count, &log); rc != 0) return rc;
  copy.logfile = &log;
  const int found = S_stream_delete_state_where(stream, reg, nullptr, copy, block);
  // The selection has ended by now, with or without error, and the finish step works from the
  // block alone, so the log can go.
  DB_log_delete(stream->session, log.name);
  return S_finish(stream, reg, block, found);
}

}  // namespace

extern "C" {

int DB_stream_delete_state_where(DB_STREAM* stream, const TQ_REGINFO* registration,
                                 const char* where, const DB_MV_QUERY_SPEC* spec) {
  if (stream == nullptr || stream->session == nullptr || registration == nullptr ||
      spec == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_delete_state_where(stream, *registration, where, *spec);
  });
}

int DB_stream_delete_state_by_ids(DB_STREAM* stream, const TQ_REGINFO* registration,
                                  const int32_t* ids, int32_t count,
                                  const DB_MV_QUERY_SPEC* spec) {
  // A null id array is accepted when the count is zero or less, since the ids are not read then.
  if (stream == nullptr || stream->session == nullptr || registration == nullptr ||
      spec == nullptr || (ids == nullptr && count > 0))
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_delete_state_by_ids(stream, *registration, ids, count, *spec);
  });
}

}  // extern "C"

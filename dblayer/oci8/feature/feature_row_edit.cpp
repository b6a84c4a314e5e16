// Row edits: one row of a registered table, named by its row query column, updated with its
// feature (rewritten under its id, or made new for a row without one) or deleted with its
// raster. The stream keeps one update-row statement, prepared by the first execute that needs
// it; the feature rewrite and insert statements stay prepared for later rows.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/feature/feature_edit.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/feature/feature_raster_tiles.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "dblayer/oci8/search/search_grid.h"
#include "vek/db_layer.h"
#include "vek/db_registry.h"
#include "vek/db_row_lock.h"
#include "vek/db_stream_edit.h"
#include "vek/db_stream_query.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Turns one row edit into SQL on a stream. DB_stream_init_set_row checks the names, records table,
// key column and row condition in the stream's DB_EDIT_STREAM and drops the old update statement.
// Each DB_stream_execute_update_row then takes one row of values, the last of them the key, and
// picks a path by how the layer stores its shape, before it logs the ids and adjusts the row lock.
// The statements bind to fields of the edit stream such as fid_key and fid_value, so a new row
// only refills those fields. DB_stream_delete_row stands apart and uses none of that edit state.
constexpr int32_t kRegHasLayer = 4;
constexpr int32_t kRegRaster = 0x40;
constexpr int32_t kLoadOnly = 0x100000;
// Both bits are tested in row_locks.flags after a successful edit. The lock bit is looked at
// first, so a stream with both set adds the lock.
constexpr int32_t kLockRows = 4;
constexpr int32_t kUnlockRows = 0x10;
// The name is reused for each edited row. Oracle moves a savepoint that is set again under the
// same name, so a long transaction holds just one of them.
constexpr const char* kNormalizedSavepoint = "vek_normalized_row_edit";

// The row's key from the last value, as a 32-bit integer of its column type.
int32_t S_key(const DB_UPDATE_COLUMN& c, void* value) {
  // A null value pointer gives key 0, not an error.
  if (value == nullptr) return 0;
  switch (c.def.column_type) {
    case TQ_SMALLINT: return *static_cast<const int16_t*>(value);
    // The cast cuts off the fraction, so a key of 41.9 becomes 41.
    case TQ_FLOAT: return static_cast<int32_t>(*static_cast<const float*>(value));
    case TQ_DOUBLE: return static_cast<int32_t>(*static_cast<const double*>(value));
    default: return *static_cast<const int32_t*>(value);
  }
}

// Prepares the stream for edits of one table. A row_id of -1 means that the key arrives with each
// row as the last value; any other row_id is fixed in the row condition here. It can be called
// again on the same stream: raster column, column types, conditions and update statement are all
// replaced.
int S_init_set_row(DB_STREAM* stream, const TQ_REGINFO& reg, int32_t row_id, int16_t count,
                   char** names) {
  DB_SESSION* session = stream->session;
  DB_stream_clear_xerr(stream);
  DB_EDIT_STREAM* e = db_edit_stream(stream);
  if (e == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (count <= 0) return TQ_INVALID_ARGUMENT;
  // The names are pasted into SQL text later, so one that is null or no plain identifier ends the
  // call before any state is built.
  for (int16_t i = 0; i < count; ++i) {
    if (names[i] == nullptr || db_is_sql_identifier(names[i]) == 0) return TQ_INVALID_ARGUMENT;
  }
  char user[DB_OWNER_SIZE] = {};
  DB_instance_get_current_user(session, user);
  char table[DB_NAME_SIZE] = {};
  db_qualify_name(reg.owner, reg.table_name, table, sizeof table);
  // Cleared before the layer test, so a table without a layer does not keep the spatial column or
  // layer of an earlier init.
  e->spatial_column[0] = '\0';
  stream->layer = nullptr;
  if ((reg.object_flags & kRegHasLayer) != 0) {
    TQ_LAYERINFO* layer = nullptr;
    if (int rc = DB_layer_get_info_by_table_name(session, stream, table, nullptr, user, &layer);
        rc != 0)
      return rc;
    // With a layer, owner and table come from the layer info and not from the registration, and
    // the spatial column becomes known. The execute call uses that column as its key when the row
    // is named by feature id.
    stream->layer = layer;
    vek::db::store(e->owner, sizeof e->owner, layer->owner);
    vek::db::store(e->table, sizeof e->table, layer->table_name);
    vek::db::store(e->spatial_column, sizeof e->spatial_column, layer->spatial_column);
  } else {
    vek::db::store(e->owner, sizeof e->owner, reg.owner);
    vek::db::store(e->table, sizeof e->table, reg.table_name);
  }
  // Checked again because these names may come from the layer info, and both are placed in the
  // statements built below and at execute time.
  if (db_is_sql_identifier(e->owner) == 0 || db_is_sql_identifier(e->table) == 0)
    return TQ_INVALID_ARGUMENT;
  if (int rc = DB_registered_table_get_row_query_column(session, &reg, e->rowid_column); rc != 0)
    return rc;
  if (db_is_sql_identifier(e->rowid_column) == 0) return TQ_INVALID_ARGUMENT;
  e->raster_id = 0;
  stream->raster.column[0] = '\0';
  if (reg.registration_id != 0 && (reg.object_flags & kRegRaster) != 0) {
    char* tables[1] = {table};
    if (int rc = db_stream_resolve_raster_column(stream, count, names, 1, tables, 4); rc != 0)
      return rc;
    // The row's raster takes its tiles through the stream's tile INSERT.
    if (stream->raster.column[0] != '\0') {
      // When the raster column is itself the row id column, the row id is the raster id. For -1 or
      // 0 it stays 0.
      if (std::strcmp(e->rowid_column, stream->raster.column) == 0 && row_id > 0)
        e->raster_id = row_id;
      if (int rc = db_prepare_insert_raster(stream); rc != 0) return rc;
      if (int rc = db_bind_insert_raster(stream); rc != 0) return rc;
    }
  }
  // The entries keep the caller's order, and the last one is treated as the key by the execute
  // call: the SET list covers the first count - 1 columns.
  e->columns.assign(static_cast<std::size_t>(count), DB_UPDATE_COLUMN{});
  for (int16_t i = 0; i < count; ++i) e->columns[static_cast<std::size_t>(i)].name = names[i];
  // For a row_id of -1 the caller's last name is replaced by the row id column. With names A, B, X
  // and a row id column OBJECTID the entries become A, B, OBJECTID.
  if (row_id == -1) e->columns.back().name = e->rowid_column;
  if (reg.registration_id != 0) {
    if (int rc = DB_row_lock_init(stream, &reg, 0, 2, 150, 0); rc != 0) return rc;
  }
  db_column_dbms_types_free(&stream->insert_types);
  std::vector<char*> list;
  // The list holds pointers into the names of e->columns, so that vector must not change until the
  // type lookup has returned. It also keeps the order, which lets entry i of the result belong to
  // column i.
  for (DB_UPDATE_COLUMN& c : e->columns) list.push_back(c.name.data());
  if (int rc = db_table_get_column_dbms_types_by_name(session, &stream->insert_types, e->owner,
                                                      e->table, count, list.data());
      rc != 0)
    return rc;
  // Without a type array each column gets type 0.
  for (std::size_t i = 0; i < e->columns.size(); ++i)
    e->columns[i].dbms_type =
        stream->insert_types.dbms_types != nullptr ? stream->insert_types.dbms_types[i] : 0;
  e->row_id = row_id;
  // For owner GIS, table ROADS and key OBJECTID, row_id 17 gives "GIS.ROADS.OBJECTID = 17". With
  // row_id -1 and three columns it gives "GIS.ROADS.OBJECTID = :a3", the number of the last
  // column.
  e->row_condition = row_id != -1
                         ? format("%s.%s.%s = %d", e->owner, e->table, e->rowid_column, row_id)
                         : format("%s.%s.%s = :a%d", e->owner, e->table, e->rowid_column, count);
  e->where = e->row_condition;
  e->has_where = true;
  // The execute call refuses the stream until buffer_ready is set again. Clearing update_prepared
  // and freeing the statement go together: the old one names the old table and columns and must
  // not run for the new ones.
  e->buffer_ready = 0;
  e->update_prepared = 0;
  e->update_rows = 0;
  db_sda_free(&e->update_sda);
  return TQ_SUCCESS;
}

// The current feature id of the row whose where_column holds key (0 when NULL or no row).
int S_get_fid_gy_rowid(DB_STREAM* stream, DB_EDIT_STREAM& e, const char* where_column,
                       int32_t key, int32_t* fid) {
  DB_SDA* sda = &e.fid_sda;
  // Prepared on the first call and reused after that; later rows just change fid_key.
  if (e.fid_prepared == 0) {
    const std::string sql = format("SELECT %s from %s.%s WHERE %s = :a1", e.spatial_column,
                                   e.owner, e.table, where_column);
    db_sda_init(stream->session, sda);
    sda->bind_slots = 1;
    sda->define_slots = 1;
    if (db_stream_prepare_stmt(stream, sda, sql.c_str()) != 0) {
      db_sda_free(sda);
      return TQ_DBMS_ERROR;
    }
    // OCI keeps the addresses given here and reads or writes them at each execute, so the edit
    // stream must stay in place while the statement is prepared.
    if (db_sda_bind_by_name(sda, ":a1", &e.fid_key, 4, SQLT_INT, nullptr, nullptr) != 0 ||
        db_sda_define_by_pos(sda, 1, &e.fid_value, 4, SQLT_INT, &e.fid_indicator, nullptr,
                             nullptr) != 0) {
      const DB_OCI_ERROR error = db_sda_get_error(sda);
      TQS_print_debug(stderr, "S_get_fid_gy_rowid odefin Error (%d)\n", error.ora_code);
      db_edit_record_error(stream, error);
      db_sda_free(sda);
      return TQ_DBMS_ERROR;
    }
    e.fid_prepared = 1;
  }
  // fid_key is also the key bind of the update-row statement. The value and indicator are reset so
  // that nothing of the previous row can be taken for this one.
  e.fid_key = key;
  e.fid_value = 0;
  e.fid_indicator = 0;
  *fid = 0;
  const int rc = db_sda_execute(sda, 1);
  // No row is a success with *fid 0, which sends the caller down the path that writes a new
  // feature.
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  if (rc != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    // A fetched NULL may also come back as an error code. It means a row without a feature and is
    // answered with 0 as well.
    if (error.ora_code == DB_ORA_NULL_FETCHED || error.ora_code == DB_ORA_NO_DATA)
      return TQ_SUCCESS;
    TQS_print_debug(stderr, "S_get_fid_gy_rowid odefin Error (%d)\n", error.ora_code);
    db_edit_record_error(stream, error);
    // The statement is dropped and its flag cleared together, so the next call prepares it afresh
    // instead of running a freed handle.
    db_sda_free(sda);
    e.fid_prepared = 0;
    return TQ_DBMS_ERROR;
  }
  if (e.fid_indicator != -1) *fid = e.fid_value;
  return TQ_SUCCESS;
}

// The stream's one update-row statement: "UPDATE T SET ... WHERE key = :a<count>".
int S_prepare_update_row(DB_STREAM* stream, DB_EDIT_STREAM& e, const char* key_column,
                         bool with_shape) {
  if (e.update_prepared != 0) return TQ_SUCCESS;
  const int32_t count = static_cast<int32_t>(e.columns.size());
  // A shape stored as an SDO object in the row needs its own SET list and its own bind, so it is
  // kept apart from the shape handling of db_update_prepare.
  const bool objects = with_shape && db_update_sdo_column(stream);
  std::string set;
  if (!objects) {
    set = db_update_set_list(e, count - 1, with_shape);
  } else if (int rc = db_update_sdo_set_list(stream, e, count - 1, &set); rc != 0) {
    return rc;
  }
  // The key takes the number after the SET columns. With four columns the SET list covers the
  // first three and the key is :a4.
  const std::string sql = format("UPDATE %s.%s SET %s WHERE %s = :a%d", e.owner, e.table,
                                 set.c_str(), key_column, count);
  e.update_rows = 0;
  if (int rc = db_update_prepare(stream, e, sql, format("%s = :a%d", key_column, count), count - 1,
                                 with_shape && !objects);
      rc != 0)
    return rc;
  if (objects) {
    if (int rc = db_update_bind_sdo_shape(stream, e); rc != 0) return rc;
  }
  const std::string key = format(":a%d", count);
  // The LOB row id statement, when there is one, uses the same key placeholder and is bound to the
  // same fid_key, so both statements address the same row after one assignment.
  if (db_sda_bind_by_name(&e.update_sda, key.c_str(), &e.fid_key, 4, SQLT_INT, nullptr, nullptr) !=
          0 ||
      (e.lob_rowid_prepared != 0 &&
       db_sda_bind_by_name(&e.lob_rowid_sda, key.c_str(), &e.fid_key, 4, SQLT_INT, nullptr,
                           nullptr) != 0)) {
    const DB_OCI_ERROR error = db_sda_get_error(&e.update_sda);
    TQS_print_debug(stderr, "S_bind_column OCI Bind Error (%d).\n", error.ora_code);
    db_edit_record_error(stream, error);
    return TQ_DBMS_ERROR;
  }
  e.update_with_shape = with_shape ? 1 : 0;
  return TQ_SUCCESS;
}

// Drops the update and feature rewrite statements after a failed edit. The flags must be cleared
// with them, as they are what makes the next row prepare again. The feature id lookup and the
// feature insert are left as they are.
void S_free_statements(DB_EDIT_STREAM& e) {
  db_sda_free(&e.update_sda);
  db_sda_free(&e.feature_sda);
  e.update_prepared = 0;
  e.feature_rows = 0;
}

// A row's shape on a NORMALIZED layer: feature *fid (above 0) gets its geometry rows and tiles
// again, or a new feature is written and the row takes its id. The old rows go before the new
// ones are written, so a failure on the way takes the whole edit back: no feature is left
// without its shape, and no new feature without its row.
int S_normalized_row_shape(DB_STREAM* stream, DB_EDIT_STREAM& e, const char* key, int32_t last,
                           bool business, TQS_COMP_FEATURE* shape, int32_t* fid) {
  // The savepoint is set before any statement that changes rows, so that the rollback below covers
  // all of them.
  if (db_savepoint(stream->session, kNormalizedSavepoint) != 0) {
    db_stream_copy_xerr(stream->session, stream);
    return TQ_DBMS_ERROR;
  }
  // Remembered now because the write below puts the new id into *fid, after which a new feature
  // could no longer be told from an old one.
  const bool existing = *fid > 0;
  if (!existing) *fid = 0;
  int rc = S_prepare_update_row(stream, e, key, true);
  // The feature is written before the row is updated, since the row needs the id that this call
  // delivers.
  if (rc == 0) rc = db_sdo_write_row_feature(stream, e.shape_column, shape, fid);
  if (rc == 0) {
    shape->shape.fid = *fid;
    db_update_set_fid(e, *fid);
    e.fid_key = last;
    // An existing feature keeps its id, so a row with no other columns to set already holds the
    // right value and needs no UPDATE. A new feature needs it in either case, to link the row to
    // it.
    if (business || !existing) rc = db_update_execute(stream, e);
  }
  if (rc != 0) {
    // The rollback is a database call of its own and may overwrite the session's error, so the
    // error that caused it is put back afterwards.
    const TQ_ERROR saved = stream->session->xerr;
    db_rollback_to_savepoint(stream->session, kNormalizedSavepoint);
    stream->session->xerr = saved;
    // The new feature has been rolled back, so its id must not reach the caller.
    if (!existing) *fid = 0;
  }
  return rc;
}

// Edits one row with the values given. by_row_id says what the last value is: the value of
// key_column, or, when it is 0, the feature id held in the spatial column. Four paths follow: SDO
// object, no shape or a NULL one, normalized storage, and separate feature rows, the last split
// into rewrite and insert. Logging and row locks run only when the path succeeded.
int S_execute_update_row(DB_STREAM* stream, const int16_t* indicators, void** values,
                         int32_t by_row_id, const char* key_column, int32_t auto_log) {
  DB_stream_clear_xerr(stream);
  DB_EDIT_STREAM* e = stream->edits;
  // buffer_ready must have been set since the last init, and there must be at least one column to
  // set besides the key.
  if (e == nullptr || e->buffer_ready == 0 || e->columns.size() < 2) return TQ_INVALID_ARGUMENT;
  if (auto_log > 0 && (stream->fetch == nullptr || stream->fetch->auto_log == 0)) {
    if (int rc = DB_stream_set_auto_log(stream, auto_log); rc != 0) return rc;
  }
  const int32_t count = static_cast<int32_t>(e->columns.size());
  // The shape is the last TQ_SHAPE column before the key.
  int32_t shape_column = -1;
  for (int32_t i = 0; i < count - 1; ++i) {
    if (e->columns[static_cast<std::size_t>(i)].def.column_type == TQ_SHAPE) shape_column = i;
  }
  // Without a layer the shape column is -1, so the row goes through the plain column update.
  e->shape_column = stream->layer != nullptr ? shape_column : -1;
  if (int rc = db_update_copy_row(*e, indicators, values); rc != 0) return rc;
  // Whichever column is chosen goes into the WHERE clause as text, so it is checked even though
  // the spatial column came from the layer info.
  const char* key = by_row_id != 0 ? key_column : e->spatial_column;
  if (key == nullptr || db_is_sql_identifier(key) == 0) return TQ_INVALID_ARGUMENT;
  const int32_t last = S_key(e->columns.back(), values[count - 1]);
  e->fid_key = last;
  int rc = 0;
  int32_t fid = 0;
  if (e->shape_column >= 0 && db_update_sdo_column(stream)) {
    // The shape is the row's own object: no feature id, the row goes by its key column.
    if (by_row_id == 0) return TQ_NO_ROWID_COLUMN;
    // An indicator of -1 marks SQL NULL; the object is then buffered from a null pointer and the
    // value pointer is not touched.
    const bool null_shape = e->columns[static_cast<std::size_t>(e->shape_column)].indicator == -1;
    rc = S_prepare_update_row(stream, *e, key, true);
    if (rc == 0)
      rc = db_update_buffer_sdo_shape(
          stream, *e,
          null_shape ? nullptr : static_cast<TQS_COMP_FEATURE*>(values[e->shape_column]));
    if (rc == 0) rc = db_update_execute(stream, *e);
    // A key that matches no row does not spoil the statements, so they are kept for the next row.
    // After another error they are freed and prepared again.
    if (rc != 0 && rc != TQ_NO_ROWS_UPDATED) S_free_statements(*e);
  } else if (e->shape_column < 0 ||
             e->columns[static_cast<std::size_t>(e->shape_column)].indicator == -1) {
    // No feature is written here and fid stays 0, so the log call below gets no feature id for
    // this row.
    rc = S_prepare_update_row(stream, *e, key, false);
    if (rc == 0) rc = db_update_execute(stream, *e);
  } else {
    auto* shape = static_cast<TQS_COMP_FEATURE*>(values[e->shape_column]);
    // Named by row id, the row must first be asked for its feature id. Named by feature id, the
    // last value is that id already.
    if (by_row_id != 0) {
      rc = S_get_fid_gy_rowid(stream, *e, key, last, &fid);
    } else {
      fid = last;
    }
    if (rc == 0 && db_layer_storage_kind(stream->layer->layer_flags) == DB_STORAGE_NORMALIZED) {
      rc = S_normalized_row_shape(stream, *e, key, last, !(count == 2 && e->shape_column == 0),
                                  shape, &fid);
    } else if (rc == 0 && fid > 0) {
      // The existing feature takes the new shape under its id.
      shape->shape.fid = fid;
      db_update_set_fid(*e, fid);
      // False only when the columns are just the shape and the key. The row already holds fid
      // then, and the feature rewrite is the whole edit; with one more column, count is 3 and the
      // row is updated too.
      const bool business = !(count == 2 && e->shape_column == 0);
      rc = S_prepare_update_row(stream, *e, key, true);
      if (rc == 0) rc = db_execute_update_features(stream, *e, shape, &fid, 1);
      // The spatial index rows follow the rewritten feature, except on a layer in load-only mode.
      if (rc == 0 && (stream->layer->layer_flags & kLoadOnly) == 0) rc = db_execute_insert_spix(stream);
      // The key bind is set again right before the row update, after the feature statements have
      // run.
      e->fid_key = last;
      if (rc == 0 && business) rc = db_update_execute(stream, *e);
    } else if (rc == 0) {
      rc = S_prepare_update_row(stream, *e, key, true);
      // The feature insert is prepared once and its flag kept, so later new features on this
      // stream skip this step.
      if (rc == 0 && e->feature_insert_prepared == 0) {
        rc = db_init_insert_feature(stream, 1);
        if (rc == 0) e->feature_insert_prepared = 1;
      }
      DB_INSERT_STREAM* ins = rc == 0 ? db_insert_stream(stream) : nullptr;
      if (rc == 0 && ins == nullptr) rc = TQ_SERVER_OUT_OF_MEMORY;
      if (rc == 0) {
        ins->shape_slot = *shape;
        rc = db_execute_insert_feature(stream, &fid);
      }
      if (rc == 0) {
        shape->shape.fid = fid;
        // The insert has returned the new id in fid. The row update must come after it, because
        // this id is what the row stores.
        db_update_set_fid(*e, fid);
        e->fid_key = last;
        rc = db_update_execute(stream, *e);
      }
    }
    if (rc != 0 && rc != TQ_NO_ROWS_UPDATED) S_free_statements(*e);
  }
  // A row named by feature id has no row id among its values, so the one given at init is used. If
  // that was -1, the lock step below is skipped.
  const int32_t row_id = by_row_id != 0 ? last : e->row_id;
  if (rc == 0) rc = db_stream_log_ids(stream, &fid, fid > 0 ? 1 : 0, &row_id, 1);
  if (rc == 0 && row_id > 0 && stream->row_locks.enabled != 0 && stream->row_locks.set_up != 0) {
    int32_t conflict = 0;
    if ((stream->row_locks.flags & kLockRows) != 0)
      rc = DB_row_lock_add(stream, 1, &row_id, -1, nullptr, &conflict);
    else if ((stream->row_locks.flags & kUnlockRows) != 0)
      rc = DB_row_lock_remove_by_ids(stream, 1, &row_id, -1, nullptr, &conflict);
  }
  return rc;
}

// Deletes the row first and its raster after. The raster id has to be read before the DELETE,
// because the row is what links to it.
int S_delete_row(DB_STREAM* stream, const TQ_REGINFO& reg, int32_t row_id) {
  DB_SESSION* session = stream->session;
  DB_stream_clear_xerr(stream);
  char user[DB_OWNER_SIZE] = {};
  DB_instance_get_current_user(session, user);
  char table[DB_NAME_SIZE] = {};
  db_qualify_name(reg.owner, reg.table_name, table, sizeof table);
  if (!vek::db::is_table_identifier(table)) return TQ_INVALID_ARGUMENT;
  // Just the return code counts here: if the layer lookup fails, the delete ends before any row is
  // touched.
  if ((reg.object_flags & kRegHasLayer) != 0) {
    TQ_LAYERINFO* layer = nullptr;
    if (int rc = DB_layer_get_info_by_table_name(session, stream, table, nullptr, user, &layer);
        rc != 0)
      return rc;
  }
  char column[DB_COLUMN_SIZE] = {};
  if (int rc = DB_registered_table_get_row_query_column(session, &reg, column); rc != 0) return rc;
  if (db_is_sql_identifier(column) == 0) return TQ_INVALID_ARGUMENT;
  int32_t raster_id = 0;
  TQ_RASCOLINFO info{};
  if ((reg.object_flags & kRegRaster) != 0) {
    if (int rc = DB_rastercolumn_get_info_by_name(session, stream, table, nullptr, user, &info);
        rc != 0)
      return rc;
    // When the row is keyed by its raster column, the row id is the raster id and no SELECT is
    // needed.
    if (std::strcmp(column, info.raster_column) == 0) {
      raster_id = row_id;
    } else {
      const std::string sql =
          format("SELECT %s FROM %s WHERE %s = %d", info.raster_column, table, column, row_id);
      if (int rc = vek::db::select_int(session, sql.c_str(), &raster_id); rc != 0) {
        db_stream_copy_xerr(session, stream);
        return rc;
      }
    }
  }
  vek::db::SdaGuard g(session);
  const std::string sql = format("DELETE FROM %s WHERE %s = %d", table, column, row_id);
  if (db_sda_prepare_stmt(&g.sda, sql.c_str()) != 0 || db_sda_execute(&g.sda, 1) != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(&g.sda);
    TQS_print_debug(stderr, "DB_stream_delete_row() OCI Error (%d).\n", error.ora_code);
    db_edit_record_error(stream, error);
    return TQ_DBMS_ERROR;
  }
  // No row was deleted, so the raster is left alone and the caller learns that the id does not
  // exist.
  if (db_sda_get_row_count(&g.sda) <= 0) return TQ_ROW_NOT_FOUND;
  // raster_id is above 0 only if the table has a raster column and this row had a raster, so info
  // is filled whenever it is used here.
  if (raster_id > 0) return DB_raster_def_delete(session, info.raster_column_id, raster_id);
  return TQ_SUCCESS;
}

}  // namespace

extern "C" {

// The pointers are checked before api_entry, as the worker takes the registration by reference.
// Call it before the first execute and again for another table, column list or fixed row.
int DB_stream_init_set_row(DB_STREAM* stream, const TQ_REGINFO* registration, int32_t row_id,
                           int16_t column_count, char** column_names) {
  if (stream == nullptr || stream->session == nullptr || registration == nullptr ||
      column_names == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_init_set_row(stream, *registration, row_id, column_count, column_names);
  });
}

// indicators and values need one entry for each column given at init, with the key last.
// key_column is read only when by_row_id is not 0.
int DB_stream_execute_update_row(DB_STREAM* stream, const int16_t* indicators, void** values,
                                 int32_t by_row_id, const char* key_column, int32_t auto_log) {
  if (stream == nullptr || stream->session == nullptr || indicators == nullptr || values == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_execute_update_row(stream, indicators, values, by_row_id, key_column, auto_log);
  });
}

// Needs no init call first: the DELETE is prepared, run and freed within this call.
int DB_stream_delete_row(DB_STREAM* stream, const TQ_REGINFO* registration, int32_t row_id) {
  if (stream == nullptr || stream->session == nullptr || registration == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_delete_row(stream, *registration, row_id); });
}

}  // extern "C"

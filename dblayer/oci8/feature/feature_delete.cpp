// Deletes through a stream (by where text, by row ids), the extent of a list of rows, the
// stream's edit record, and the steps the insert, update and row-edit streams share: ids
// appended to the automatic log, and the log and row locks of an update's selection.
//
// A plain delete removes business rows only; the layer's cascade trigger removes their
// feature-table and grid-index rows.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/feature/feature_edit.h"
#include "dblayer/oci8/feature/feature_envelope.h"
#include "dblayer/oci8/registry/registry_log.h"
#include "dblayer/oci8/registry/registry_row_lock.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_envelope.h"
#include "vek/db_log.h"
#include "vek/db_registry.h"
#include "vek/db_row_lock.h"
#include "vek/db_stream_edit.h"
#include "vek/db_stream_query.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Row ids go into statement text at most this many at a time; 400 ids become lists of 150, 150 and
// 100.
constexpr int32_t kIdChunk = 150;
// Bits of row_locks.flags. When both are set, S_log_and_lock tests kLockRows first, so the rows
// are locked and not unlocked.
constexpr int32_t kLockRows = 4;
constexpr int32_t kUnlockRows = 0x10;

// Runs one DELETE built as text and turns its row count into a result: TQ_NO_ROWS_DELETED when
// nothing matched, which S_delete_by_ids relies on to tell an empty chunk from a failure. The
// statement area lives in the stream's edit record and is released on every path once the
// statement has been tried.
int S_delete_where(DB_STREAM* stream, const char* table, const char* where) {
  DB_SESSION* session = stream->session;
  DB_EDIT_STREAM* edit = db_edit_stream(stream);
  if (edit == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  // An unqualified table name falls to the stream's default owner, or to the session user when the
  // stream has none.
  const char* owner_default = stream->default_owner != nullptr ? stream->default_owner
                                                               : session->user_name;
  char owner[DB_OWNER_SIZE] = {};
  char name[DB_TABLE_SIZE] = {};
  db_parse_table_name(session, table, owner_default, nullptr, owner, name);
  // Owner and table are formatted into the statement unquoted and cannot be bound, so both must be
  // plain identifiers.
  if (db_is_sql_identifier(owner) == 0 || db_is_sql_identifier(name) == 0)
    return TQ_INVALID_ARGUMENT;
  const char* condition = db_sql_skip_where(where);
  // A null or blank condition means no restriction: the statement becomes WHERE 1 = 1 and deletes
  // every row of the table.
  if (condition == nullptr || db_sql_is_blank(condition) != 0) condition = "1 = 1";
  if (int rc = db_check_where(condition); rc != 0) return rc;
  // The first delete on this stream initialises the area, so that the db_sda_free below always
  // works on an initialised one.
  if (edit->delete_ready == 0) {
    db_sda_init(session, &edit->delete_sda);
    edit->delete_ready = 1;
  }
  DB_SDA* sda = &edit->delete_sda;
  db_sda_free(sda);
  db_sda_init(session, sda);
  const std::string sql = format("DELETE FROM %s.%s WHERE %s", owner, name, condition);
  if (db_sda_prepare_stmt(sda, sql.c_str()) != 0 || db_sda_execute(sda, 1) != 0) {
    // The error has to be read before db_sda_free releases the area that holds it.
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    const int code = db_delete_error_code(stream, error, nullptr);
    db_sda_free(sda);
    return code;
  }
  const int32_t rows = db_sda_get_row_count(sda);
  db_sda_free(sda);
  return rows <= 0 ? TQ_NO_ROWS_DELETED : TQ_SUCCESS;
}

// Deletes chunk by chunk through S_delete_where. A real error stops the loop at once, and the
// chunks already executed are not undone here. With count 0 the loop does not run and the result
// is TQ_SUCCESS.
int S_delete_by_ids(DB_STREAM* stream, const TQ_REGINFO& reg, const int32_t* ids, int32_t count) {
  DB_SESSION* session = stream->session;
  DB_stream_clear_xerr(stream);
  char table[DB_NAME_SIZE] = {};
  db_qualify_name(reg.owner, reg.table_name, table, sizeof table);
  char column[DB_COLUMN_SIZE] = {};
  if (int rc = DB_registered_table_get_row_query_column(session, &reg, column); rc != 0) return rc;
  if (db_is_sql_identifier(column) == 0) return TQ_INVALID_ARGUMENT;
  bool deleted = false;
  int rc = TQ_SUCCESS;
  for (int32_t done = 0; done < count; done += kIdChunk) {
    const int32_t n = count - done < kIdChunk ? count - done : kIdChunk;
    rc = S_delete_where(stream, table, db_id_in_list(column, ids + done, n).c_str());
    if (rc == TQ_SUCCESS) {
      deleted = true;
    } else if (rc != TQ_NO_ROWS_DELETED) {
      return rc;
    }
  }
  // rc holds only the last chunk's result. If the first chunk deleted rows and the last found
  // none, the call still succeeds; TQ_NO_ROWS_DELETED comes back only when no chunk deleted
  // anything.
  return rc == TQ_NO_ROWS_DELETED && deleted ? TQ_SUCCESS : rc;
}

// Takes one of two routes. When the table's row id column is the layer's spatial column, the ids
// are feature ids and go to the layer in one call; otherwise the business table is queried in
// chunks and the extents are united. The result is in the layer's system units, and out is written
// only on success.
int S_envelope_get_id_list(DB_STREAM* stream, const TQ_REGINFO& reg, const TQ_LAYERINFO& layer,
                           const int32_t* ids, int32_t count, ENVELOPE* out) {
  DB_SESSION* session = stream->session;
  char column[DB_COLUMN_SIZE] = {};
  if (int rc = DB_registered_table_get_row_query_column(session, &reg, column); rc != 0) return rc;
  // The empty extent: minimum above maximum. It is what the caller gets for no ids, or when none
  // of the rows has an extent.
  ENVELOPE total{INT32_MAX, INT32_MAX, 0, 0};
  if (count <= 0) {
    *out = total;
    return TQ_SUCCESS;
  }
  TQ_SQL_CONSTRUCT empty{};
  if (std::strcmp(column, layer.spatial_column) == 0) {
    TQ_ENVELOPE e = db_envelope_start();
    double lo = 0.0, hi = 0.0;
    if (int rc = DB_envelope_get_by_fids(session, &layer, count, ids, &empty, &e, &lo, &hi);
        rc != 0) {
      db_stream_copy_xerr(session, stream);
      return rc;
    }
    // An empty extent is not converted; total keeps its inverted start value.
    if (!db_envelope_is_empty(e)) {
      if (int rc = db_envelope_to_system(layer, e, &total); rc != 0) return rc;
    }
    *out = total;
    return TQ_SUCCESS;
  }
  char table[DB_NAME_SIZE] = {};
  db_qualify_name(reg.owner, reg.table_name, table, sizeof table);
  char* tables[1] = {table};
  bool any = false;
  for (int32_t done = 0; done < count; done += kIdChunk) {
    const int32_t n = count - done < kIdChunk ? count - done : kIdChunk;
    // The construct only points into this string and into table, so both must outlive the call
    // below.
    std::string where = db_id_in_list(column, ids + done, n);
    TQ_SQL_CONSTRUCT construct{1, tables, where.data()};
    TQ_ENVELOPE e = db_envelope_start();
    double lo = 0.0, hi = 0.0;
    if (int rc = DB_layer_calculate_envelope(session, &layer, &construct, nullptr, 0, &e, &lo, &hi);
        rc != 0) {
      db_stream_copy_xerr(session, stream);
      return rc;
    }
    // A chunk without any extent must not count as the first one, nor take part in the union.
    if (db_envelope_is_empty(e)) continue;
    ENVELOPE chunk{};
    if (int rc = db_envelope_to_system(layer, e, &chunk); rc != 0) return rc;
    // The first extent found replaces the start value instead of widening it, so the 0 maxima of
    // the empty box never enter the union.
    if (!any) {
      total = chunk;
      any = true;
    } else {
      db_envelope_widen(&total, chunk);
    }
  }
  *out = total;
  return TQ_SUCCESS;
}

// The automatic log of the stream: its attribute arrays' log, when on.
const DB_ATTR_ARRAYS* S_auto_log(const DB_STREAM* stream) {
  const DB_ATTR_ARRAYS* a = stream->fetch;
  // A descriptor of 0 or less counts as no log, even with auto_log on. Callers get either null or
  // a log they can append to.
  return a != nullptr && a->auto_log != 0 && a->log_descriptor > 0 ? a : nullptr;
}

// Locking must be enabled and set up, and at least one of the two bits present: flags 0x10 or 0x14
// pass, 0x08 does not.
bool S_locks_apply(const DB_STREAM* stream) {
  const DB_ROW_LOCK_INFO& r = stream->row_locks;
  return r.enabled != 0 && r.set_up != 0 && (r.flags & (kLockRows | kUnlockRows)) != 0;
}

// The joined FROM text of an update's selection: business table, feature table aliased by the
// spatial column.
std::string S_joined_from(DB_STREAM* stream, const DB_EDIT_STREAM& edit) {
  // The alias lets the where texts built below address the feature table by the spatial column's
  // name, as in SHAPE.FID.
  char feature[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(stream->layer, feature, sizeof feature, 1);
  return format("%s.%s, %s %s", edit.owner, edit.table, feature, edit.spatial_column);
}

const char* S_id_column(const DB_STREAM* stream) {
  // SDO_GID needs both the normalized bit and normalized as the resulting storage kind, since the
  // bit alone does not settle the kind. A stream without a layer gets FID.
  return stream->layer != nullptr && (stream->layer->layer_flags & DB_STORAGE_NORMALIZED) != 0 &&
                 db_layer_storage_kind(stream->layer->layer_flags) == DB_STORAGE_NORMALIZED
             ? "SDO_GID"
             : "FID";
}

// Logs (when log applies) and locks (when the row-lock rules apply) the rows of from/where.
int S_log_and_lock(DB_STREAM* stream, bool log, const char* from, const char* where) {
  int rc = TQ_SUCCESS;
  const DB_ATTR_ARRAYS* a = S_auto_log(stream);
  if (log && a != nullptr) {
    // The log is written before the locks; if that fails, the row locks stay untouched.
    rc = db_log_add_ids_by_query(stream->session, a->log_descriptor, nullptr, from, where);
    if (rc != 0) return rc;
  }
  if (S_locks_apply(stream)) {
    // S_locks_apply has made sure that one of the two bits is set, so the else branch means
    // kUnlockRows alone.
    if ((stream->row_locks.flags & kLockRows) != 0)
      rc = db_row_lock_add_by_query(stream, from, where);
    else
      rc = DB_row_lock_remove_by_query(stream, nullptr, -1, nullptr, nullptr, from, where);
  }
  return rc;
}

}  // namespace

// Every id is written with a trailing comma and the last comma is then overwritten: ids 7 and 9
// give "FID IN (7,9," and then "FID IN (7,9)". count must be at least 1, because the last
// character is replaced whatever it is; the chunk loops above only call it with ids left.
std::string db_id_in_list(const char* column, const int32_t* ids, int32_t count) {
  std::string list = format("%s IN (", column);
  for (int32_t i = 0; i < count; ++i) list += format("%d,", ids[i]);
  list.back() = ')';
  return list;
}

// Records the error on session and stream before mapping it, so the Oracle details stay available
// behind the general code. message is printed only for errors without a code of their own;
// S_delete_where passes none.
int db_delete_error_code(DB_STREAM* stream, const DB_OCI_ERROR& error, const char* message) {
  db_edit_record_error(stream, error);
  switch (error.ora_code) {
    case DB_ORA_COLUMN_NOT_FOUND: return TQ_COLUMN_NOEXIST;
    case DB_ORA_INVALID_OPERATOR: return TQ_INVALID_SQL;
    case DB_ORA_TABLE_NOT_FOUND: return TQ_TABLE_NOEXIST;
    case DB_ORA_NO_PRIVILEGE: return TQ_NO_PERMISSIONS;
    default:
      if (message != nullptr) TQS_print_debug(stderr, "%s", message);
      return TQ_DBMS_ERROR;
  }
}

// Creates a log of table row ids, fills it and closes it again, so the caller receives a
// description and not an open descriptor. out is written only on success; after a failed fill or
// close the new log is deleted.
int db_ids_to_temporary_log(DB_SESSION* session, const TQ_REGINFO& reg, const int32_t* ids,
                            int32_t count, TQ_LOGINFO* out) {
  TQ_LOGINFO log{};
  std::memcpy(log.tag, TQ_LOGINFO_TAG, sizeof log.tag);
  if (int rc = DB_log_make_name(session, log.name); rc != 0) return rc;
  db_qualify_name(reg.owner, reg.table_name, log.target_table, sizeof log.target_table);
  log.registration_id = reg.registration_id;
  log.flags = TQ_LOG_TABLE_ROWIDS;
  log.registration = reg;
  // Copied before log is handed to DB_log_open by pointer, so the cleanup below uses the name made
  // here.
  const std::string name = log.name;
  int32_t descriptor = -1;
  if (int rc = DB_log_open(session, &log, 1, &descriptor); rc != 0) return rc;
  int rc = DB_log_add_id_list(session, descriptor, ids, count);
  // The log is closed even when adding the ids failed, and before it may be deleted. The error
  // from adding takes precedence over one from closing.
  const int closed = DB_log_close(session, descriptor);
  if (rc == 0) rc = closed;
  if (rc != 0) {
    DB_log_delete(session, name.c_str());
    return rc;
  }
  *out = log;
  return TQ_SUCCESS;
}

// Creates the edit record on first use; the stream owns it until db_edit_stream_free. Returns null
// when memory runs out, which callers must test.
DB_EDIT_STREAM* db_edit_stream(DB_STREAM* stream) {
  if (stream->edits == nullptr) stream->edits = new (std::nothrow) DB_EDIT_STREAM();
  return stream->edits;
}

void db_edit_record_error(DB_STREAM* stream, const DB_OCI_ERROR& error) {
  db_set_dbms_error(stream->session, error);
  db_stream_set_dbms_error(stream, error);
}

// Tests only whether the text is a balanced expression; names and syntax are left to the database
// when it parses the statement. Null passes, as it stands for no condition.
int db_check_where(const char* where) {
  if (where == nullptr) return TQ_SUCCESS;
  return vek::db::is_balanced_expression(where) ? TQ_SUCCESS : TQ_INVALID_ARGUMENT;
}

// The log's kind decides which list is used: a log of layer feature ids takes fids, any other
// takes row_ids. The list that does not match is ignored, and an absent or empty one is a success.
int db_stream_log_ids(DB_STREAM* stream, const int32_t* fids, int32_t fid_count,
                      const int32_t* row_ids, int32_t row_id_count) {
  const DB_ATTR_ARRAYS* a = S_auto_log(stream);
  if (a == nullptr) return TQ_SUCCESS;
  if ((a->log.flags & TQ_LOG_LAYER_FIDS) != 0) {
    if (fid_count > 0 && fids != nullptr)
      return DB_log_add_id_list(stream->session, a->log_descriptor, fids, fid_count);
    return TQ_SUCCESS;
  }
  if (row_id_count > 0 && row_ids != nullptr)
    return DB_log_add_id_list(stream->session, a->log_descriptor, row_ids, row_id_count);
  return TQ_SUCCESS;
}

int db_stream_log_edit_rows(DB_STREAM* stream, int32_t joined) {
  DB_EDIT_STREAM* edit = db_edit_stream(stream);
  if (edit == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  const DB_ATTR_ARRAYS* a = S_auto_log(stream);
  // Only a log of table row ids is served here, but the row locks apply whatever the log's kind,
  // so the early return needs both to be out of play.
  const bool log = a != nullptr && (a->log.flags & TQ_LOG_TABLE_ROWIDS) != 0;
  if (!log && !S_locks_apply(stream)) return TQ_SUCCESS;
  const std::string from = joined != 0 && stream->layer != nullptr ? S_joined_from(stream, *edit)
                                                                   : std::string();
  // A null from stands for an unjoined selection and a null where for one without a condition. The
  // strings stay alive in this frame and in the edit record during the call.
  return S_log_and_lock(stream, log, from.empty() ? nullptr : from.c_str(),
                        edit->has_where ? edit->where.c_str() : nullptr);
}

// Covers the selected rows that have a feature, found by joining business and feature table on the
// feature id, whatever kind of log is on. A stream without a layer has nothing to join and
// succeeds.
int db_stream_log_existing_features(DB_STREAM* stream) {
  DB_EDIT_STREAM* edit = db_edit_stream(stream);
  if (edit == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  const bool log = S_auto_log(stream) != nullptr;
  if ((!log && !S_locks_apply(stream)) || stream->layer == nullptr) return TQ_SUCCESS;
  const std::string from = S_joined_from(stream, *edit);
  // For owner GIS, table ROADS and column SHAPE this gives GIS.ROADS.SHAPE = SHAPE.FID, where the
  // second SHAPE is the feature table's alias.
  std::string where = format("%s.%s.%s = %s.%s ", edit->owner, edit->table, edit->spatial_column,
                             edit->spatial_column, S_id_column(stream));
  // The parentheses keep an OR in the caller's condition from escaping the join: without them, "A
  // = 1 OR B = 2" would also match pairs of unrelated rows.
  if (edit->has_where) where += format(" AND (%s)", edit->where.c_str());
  return S_log_and_lock(stream, log, from.c_str(), where.c_str());
}

int db_stream_log_non_existent_features(DB_STREAM* stream, int32_t joined) {
  DB_EDIT_STREAM* edit = db_edit_stream(stream);
  if (edit == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  const DB_ATTR_ARRAYS* a = S_auto_log(stream);
  // Rows without a feature have no feature id to record, so a log of layer feature ids is passed
  // over here; row locks are still handled.
  const bool log = a != nullptr && (a->log.flags & TQ_LOG_LAYER_FIDS) == 0;
  if ((!log && !S_locks_apply(stream)) || stream->layer == nullptr) return TQ_SUCCESS;
  std::string from;
  std::string where;
  const std::string business = format("%s.%s", edit->owner, edit->table);
  const char* s = edit->spatial_column;
  if (joined != 0) {
    from = S_joined_from(stream, *edit);
    where = format("%s.%s = %s.%s AND %s.%s IS NULL", business.c_str(), s, s, S_id_column(stream),
                   business.c_str(), s);
  } else {
    where = format("%s.%s IS NULL", business.c_str(), s);
  }
  if (edit->has_where) where += format(" AND (%s)", edit->where.c_str());
  return S_log_and_lock(stream, log, from.empty() ? nullptr : from.c_str(), where.c_str());
}

extern "C" {

int DB_stream_delete_where(DB_STREAM* stream, const char* table, const char* where) {
  // where may be null, and then all rows of the table are deleted; only the stream, its session
  // and the table are required.
  if (stream == nullptr || stream->session == nullptr || table == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_delete_where(stream, table, where); });
}

int DB_stream_delete_by_ids(DB_STREAM* stream, const TQ_REGINFO* registration, const int32_t* ids,
                            int32_t count) {
  // ids may be null only when count is not positive, in which case nothing is deleted.
  if (stream == nullptr || stream->session == nullptr || registration == nullptr ||
      (ids == nullptr && count > 0))
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_delete_by_ids(stream, *registration, ids, count); });
}

int DB_envelope_get_id_list(DB_STREAM* stream, const TQ_REGINFO* registration,
                            const TQ_LAYERINFO* layer, const int32_t* ids, int32_t count,
                            ENVELOPE* envelope) {
  // Null ids with a count of 0 are accepted and give the empty extent.
  if (stream == nullptr || stream->session == nullptr || registration == nullptr ||
      layer == nullptr || envelope == nullptr || (ids == nullptr && count > 0))
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_envelope_get_id_list(stream, *registration, *layer, ids, count, envelope);
  });
}

}  // extern "C"

void db_edit_stream_free(DB_STREAM* stream) {
  DB_EDIT_STREAM* edit = stream->edits;
  if (edit == nullptr) return;
  // Runs first, while stream->edits still points at the record.
  db_update_state_free(stream);
  for (DB_SDA* sda : {&edit->delete_sda, &edit->update_sda, &edit->lob_rowid_sda,
                      &edit->lob_locator_sda, &edit->fid_sda, &edit->feature_sda})
    db_sda_free(sda);
  for (DB_UPDATE_COLUMN& c : edit->columns) {
    // Only columns that were given locators have any to release.
    if (c.locators != nullptr) db_lob_locators_free(c.locators, 100);
  }
  delete edit;
  // Cleared so that a second call returns at once and a later db_edit_stream builds a new record
  // instead of using the deleted one.
  stream->edits = nullptr;
}

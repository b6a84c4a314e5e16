// The stream record's life cycle: init presets every part, close releases what an operation
// left in the record in a fixed order and brings the markers back to their presets, free
// closes for good. Also the stream's prepare services. The contents of
// the parts belong to the stream operations that fill them.
#include "dblayer/oci8/core/db_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/feature/feature_edit.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/search/search_grid.h"
#include "dblayer/oci8/search/search_stream.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_filter.h"
#include "vek/vek_codes.h"

namespace {

void S_free(void*& pointer) {
  std::free(pointer);
  pointer = nullptr;
}

template <typename T>
void S_free_array(T*& pointer) {
  std::free(pointer);
  pointer = nullptr;
}

// Frees count blocks of a pointer array and the array itself.
template <typename T>
void S_free_blocks(T**& array, int32_t count) {
  if (array == nullptr) return;
  for (int32_t i = 0; i < count; ++i) std::free(array[i]);
  std::free(array);
  array = nullptr;
}

void S_reset_envelope(DB_STREAM* s) {
  s->envelope.minx = DB_ENVELOPE_MIN_START;
  s->envelope.miny = DB_ENVELOPE_MIN_START;
  s->envelope.maxx = 0;
  s->envelope.maxy = 0;
  s->envelope_flags = 0;
}

void S_preset(DB_STREAM* s) {
  s->query_method = DB_QUERY_PLAIN;
  s->feature.current_feature = -1;
  s->feature.array_fetch_rows = 1;
  s->attributes.buffer_size = -1;
  s->attributes.cad_column = -1;
  s->attributes.anno_text_column = -1;
  s->attributes.current_row = -1;
  s->attributes.fetch_row = -1;
  s->attributes.insert_row = -1;
  s->raster.current_id = -1;
  s->raster.column_position = -1;
  s->row_locks.state_id = -1;
  s->search.range_low = DB_RANGE_START;
  s->search.range_high = DB_RANGE_START;
}

void S_init_contexts(DB_STREAM* s, DB_SESSION* session) {
  DB_SDA* contexts[] = {&s->feature.fetch_sda,     &s->feature.write_sda,
                        &s->feature.sql_sda,       &s->feature.rowid_sda,
                        &s->attributes.stmt_sda,   &s->attributes.insert_sda,
                        &s->attributes.update_sda, &s->search.index_sda,
                        &s->search.feature_sda,    &s->raster.sdas[0],
                        &s->raster.sdas[1],        &s->raster.sdas[2],
                        &s->row_locks.sda};
  for (DB_SDA* sda : contexts) db_sda_init(session, sda);
  db_sda_init(session, &s->long_fetch.sda);
}

// Step 18: the record of an insert into a table and its nested streams.
void S_free_insert_table(DB_STREAM* s, DB_QUERY_REQUEST* request) {
  DB_INSERT_TABLE* table = s->insert_table;
  if (table == nullptr) return;
  TQS_free_row_pointers(&table->row);
  if (table->insert_stream != nullptr) {
    db_column_dbms_types_free(&table->insert_stream->insert_types);
    DB_stream_free(table->insert_stream);
    std::free(table->insert_stream);
  }
  if (table->select_stream != nullptr) {
    DB_stream_free(table->select_stream);
    std::free(table->select_stream);
  }
  for (DB_SDA& sda : table->sdas) db_sda_free(&sda);
  // The temporary log file's name goes with the record; the log-file rows themselves are
  // the log-file code's to delete.
  if (request != nullptr) {
    std::free(request->temp_log_name);
    request->temp_log_name = nullptr;
  }
  std::free(table);
  s->insert_table = nullptr;
}

void S_close(DB_STREAM* s, int32_t query_flag, int32_t release_flag) {
  // Buffered row-lock requests go out first.
  if (s->row_locks.request_count > 0) {
    if (int rc = DB_row_lock_flush(s); rc != 0)
      TQS_print_debug(stderr, "DB_stream_close: VEK Error (%d).\n", rc);
  }
  // The stream no longer runs an operation.
  s->operation_mode = 0;
  // Attribute arrays, then the feature buffers.
  if (s->attributes.values != nullptr || s->attributes.column_arrays != nullptr ||
      s->fetch != nullptr)
    db_free_attr_array(s, release_flag);
  db_array_free_stream(s, release_flag);
  // The current shape, when this operation made it.
  if (s->feature.shape != nullptr && s->feature.shape_owned != 0) {
    TQS_comp_feature_free(s->feature.shape);
    std::free(s->feature.shape);
  }
  // A caller's shape is the caller's: the stream forgets it.
  s->feature.shape = nullptr;
  s->feature.shape_owned = 0;
  // The feature statements and the LOB locator statement; the fetch position restarts.
  db_sda_free(&s->feature.fetch_sda);
  db_sda_free(&s->feature.write_sda);
  db_sda_free(&s->feature.sql_sda);
  db_sda_free(&s->lob.locator_sda);
  s->feature.flags = 0;
  s->feature.current_feature = -1;
  s->feature.array_fetch_rows = 1;
  s->feature.rows_held = 0;
  s->feature.rows_left = 0;
  // The feature's extra buffer, the row-id statement and the attribute statements.
  S_free(s->feature.extra_buffer);
  db_sda_free(&s->feature.rowid_sda);
  db_sda_free(&s->attributes.stmt_sda);
  db_sda_free(&s->attributes.insert_sda);
  db_sda_free(&s->attributes.update_sda);
  // A LONG fetch still delivering pieces is drained first, then its statement and buffer.
  if (s->long_fetch.status == DB_ORA_NEED_DATA) {
    if (int rc = db_stream_close_long(s); rc != 0 && rc != DB_ORA_NO_DATA)
      TQS_print_debug(stderr, "DB_stream_close: VEK Error (%d).\n", rc);
  }
  s->long_fetch.status = 0;
  db_sda_free(&s->long_fetch.sda);
  S_free(s->long_fetch.buffer);
  // The DBMS types of the insert columns.
  db_column_dbms_types_free(&s->insert_types);
  // The row and insert buffers (which may be one block) and the per-column arrays.
  DB_STREAM_ATTRIBUTES& a = s->attributes;
  if (a.insert_buffer == a.row_buffer) a.insert_buffer = nullptr;
  S_free(a.row_buffer);
  S_free(a.insert_buffer);
  S_free_blocks(a.values, a.column_count);
  S_free_blocks(a.indicators, a.column_count);
  S_free_blocks(a.lengths, a.column_count);
  S_free_array(a.column_types);
  S_free_blocks(a.long_slots, a.column_count);
  // The attribute query's table, owner and column, and its fetch position.
  a.table[0] = '\0';
  a.owner[0] = '\0';
  a.column[0] = '\0';
  a.flags = 0;
  a.spatial_column_selected = 0;
  a.shape_only = 0;
  a.attribute_query = 0;
  a.buffer_size = -1;
  a.current_row = -1;
  a.fetch_row = -1;
  // The LOB record, whose locators are those of the rows it was last sized for.
  db_lob_bind_free(&s->lob, s->lob.row_count);
  db_lob_bind_init(s->session, &s->lob);
  s->lob_rows = 0;
  // The insert and fetch counts, the query description and the tables of the query.
  a.insert_count = 0;
  a.fetch_count = 0;
  a.insert_row = -1;
  db_queryinfo_free(s->queryinfo);
  s->queryinfo = nullptr;
  a.table_count = 0;
  a.table_names = nullptr;
  a.where_clause = nullptr;
  // The CAD and annotation columns and their buffers.
  a.cad_column = -1;
  a.anno_text_column = -1;
  S_free(a.extra_buffers);
  // The search statements and the search's range and counts.
  db_sda_free(&s->search.index_sda);
  db_sda_free(&s->search.feature_sda);
  db_spix_free_stream(s);
  db_search_free_stream(s);
  s->search.range_low = DB_RANGE_START;
  s->search.range_high = DB_RANGE_START;
  s->search.candidates = 0;
  s->search.passed = 0;
  s->search.spatial_constraint = 0;
  // The plain query method.
  s->query_method = DB_QUERY_PLAIN;
  db_stream_query_release(s);
  s->mv_spec = nullptr;
  // With query_flag, the spatial filters, their marks and the query windows.
  DB_STREAM_FILTERS& f = s->filters;
  if (query_flag != 0) {
    S_free_blocks(f.column_query_arrays, s->options.array_size);
    TQS_free_feature_specs(f.block.count, f.block.filters, f.block.specs);
    f.block.specs = nullptr;
    S_free_blocks(f.block.marks, f.block.count);
    if (s->sdo.window_count > 0)
      db_sdo_ReleaseQueryWindows(s, s->sdo.window_count, release_flag);
    f.block.count = 0;
    f.block.filters = nullptr;
    if (release_flag != 0) S_free(f.query_buffer);
  }
  // The NORMALIZED block: its layer parameters are read again by the next use; with
  // release_flag its arrays and statements go.
  if (s->sdo.info != nullptr) {
    if (release_flag != 0)
      db_sdo_stream_free(s);
    else
      db_sdo_stream_close(s);
  }
  // The insert stream (rows still buffered are dropped), the array insert, the layer and the
  // query request (freed with the insert table).
  db_insert_stream_free(s);
  db_edit_stream_free(s);
  s->array_insert = 0;
  s->layer = nullptr;
  DB_QUERY_REQUEST* request = s->query_request;
  s->query_request = nullptr;
  std::memset(s->query_description, 0, sizeof s->query_description);
  // The insert table and the request's temporary log name.
  S_free_insert_table(s, request);
  // With release_flag, the column arrays.
  if (release_flag != 0) S_free_blocks(a.column_arrays, a.column_count);
  if (a.column_arrays == nullptr) a.column_count = 0;
  // The row-lock block, and the filters' registration.
  db_row_lock_reset(s);
  f.reginfo = TQ_REGINFO{};
  // The stream's envelope.
  S_reset_envelope(s);
  // The raster part: its buffers, statements and constraint.
  DB_STREAM_RASTER& ras = s->raster;
  S_free(ras.buffer);
  db_tile_fetch_free(s);
  for (DB_SDA& sda : ras.sdas) db_sda_free(&sda);
  TQS_rasconstraint_free(ras.constraint);
  ras.constraint = nullptr;
  if (ras.raster_buffer != nullptr) TQS_buffer_free(ras.raster_buffer, ras.raster_buffer_size);
  ras.raster_buffer = nullptr;
  ras.raster_buffer_size = 0;
  ras.current_id = -1;
}

}  // namespace

// The parts other subsystems fill. These release what the record holds; the operations that
// fill the parts keep their own layouts behind these pointers.

void db_sdo_init_stream(DB_STREAM* stream) {
  stream->sdo = DB_STREAM_SDO{};
  stream->sdo.extent_min_x = DB_ENVELOPE_MIN_START;
  stream->sdo.extent_min_y = DB_ENVELOPE_MIN_START;
}

void db_sqltype_reset_stream(DB_STREAM* stream) { stream->feature.sdo_buffers = nullptr; }

int db_stream_prepare_stmt(DB_STREAM* stream, DB_SDA* sda, const char* sql) {
  const int rc = db_sda_prepare_stmt(sda, sql);
  // Only a -51 carries an Oracle error to copy; -12 and the other codes pass as they are.
  if (rc != TQ_DBMS_ERROR) return rc;
  TQS_print_debug(stderr,
                  "db_stream_prepare_stmt::db_sda_prepare_stmt: Error parsing SQL statement: "
                  "%s.\n",
                  sql);
  const DB_OCI_ERROR error = db_sda_get_error(sda);
  db_stream_set_dbms_error(stream, error);
  switch (error.ora_code) {
    case DB_ORA_COLUMN_NOT_FOUND:
    case DB_ORA_INVALID_OPERATOR:
    case DB_ORA_TABLE_NOT_FOUND:
    case DB_ORA_NAME_IN_USE:
    case DB_ORA_NO_PRIVILEGE:
    case DB_ORA_TRANSACTION_STARTED:
      return rc;
    default:
      TQS_print_debug(stderr,
                      "db_stream_prepare_stmt::db_sda_prepare_stmt: OCIStmtPrepare Error (%d).\n",
                      error.ora_code);
      return TQ_DBMS_ERROR;
  }
}

int DB_stream_prepare_sql(DB_STREAM* stream, const char* sql, int32_t preset) {
  if (stream == nullptr || sql == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(stream->session);
  DB_stream_clear_xerr(stream);
  DB_SDA* sda = &stream->query.stmt;
  db_sda_free(sda);
  db_sda_init(stream->session, sda);
  sda->define_slots = stream->fetch != nullptr ? stream->fetch->column_count : 0;
  sda->bind_slots = 1;
  int rc = 0;
  if (preset != 0) {
    rc = db_sda_prepare_stmt(sda, sql);
  } else {
    rc = db_stream_prepare_stmt(stream, sda, sql);
  }
  if (rc == 0) return TQ_SUCCESS;
  db_sda_free(sda);
  // The number the prepare read; the session's record holds it for either road.
  const int32_t ora = stream->session != nullptr ? stream->session->xerr.dbms_code : 0;
  if (ora == DB_ORA_COLUMN_NOT_FOUND) return TQ_COLUMN_NOEXIST;
  if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
  const int code = ora == DB_ORA_INVALID_OPERATOR ? TQ_INVALID_SQL : TQ_DBMS_ERROR;
  stream->xerr.dbms_code = ora;
  stream->xerr.error_code = code;
  TQS_print_debug(stderr, "Error parsing SQL statement: %s.\n", vek::db::echo_text(sql));
  return code;
}

extern "C" {

int DB_stream_init(DB_STREAM** stream, DB_SESSION* session, const char* default_owner,
                   const char* window_tag, DB_STREAM_OPTIONS options) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  auto* s = static_cast<DB_STREAM*>(std::calloc(1, sizeof(DB_STREAM)));
  *stream = s;
  if (s == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  s->default_owner = default_owner;
  // A longer tag is cut to the 15 characters the field holds.
  vek::db::store(s->window_tag, sizeof s->window_tag, window_tag);
  s->release_index = session != nullptr ? session->release_index : 0;
  S_preset(s);
  db_sdo_init_stream(s);
  db_sqltype_reset_stream(s);
  s->options = options;
  if (s->options.array_size > DB_STREAM_MAX_ARRAY_SIZE)
    s->options.array_size = DB_STREAM_MAX_ARRAY_SIZE;
  S_reset_envelope(s);
  S_init_contexts(s, session);
  db_lob_bind_init(session, &s->lob);
  s->session = session;
  db_stream_query_init(s);
  return TQ_SUCCESS;
}

DB_STREAM* DB_stream_close(DB_STREAM* stream, int32_t query_flag, int32_t release_flag) {
  if (stream == nullptr) return nullptr;
  S_close(stream, query_flag, release_flag);
  return stream;
}

void DB_stream_free(DB_STREAM* stream) {
  if (stream == nullptr) return;
  S_close(stream, 1, 1);
  if (stream->sdo.windows_made == 1 && stream->sdo.window_count > 0)
    db_sdo_DropQueryWindows(stream);
  db_sdo_stream_free(stream);
}

int DB_stream_set_operation_mode(DB_STREAM* stream, int32_t mode) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  if (mode < 0 || mode > 3) return TQ_INVALID_ARGUMENT;
  stream->operation_mode = mode;
  return TQ_SUCCESS;
}

}  // extern "C"

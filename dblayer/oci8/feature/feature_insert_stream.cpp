// The insert stream: one prepared INSERT of business rows, run per row (row mode) or fed from
// column-wise arrays written one array execute per batch (array mode), the rows' shapes
// becoming features of the table's layer first. The complete flush writes features, then
// business rows, then row locks; in array mode every row counts one operation toward the
// session's autocommit interval.
//
// The INSERT names the parsed, upper-cased owner.table (never the text as the host gave it),
// and every column name must be a plain identifier before it goes into the text.
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <new>
#include <string>

#include "base/system/api_entry.h"
#include "base/system/result_codes.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/feature/feature_edit.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/feature/feature_raster_tiles.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/sdo/sdo_anno.h"
#include "dblayer/oci8/sdo/sdo_norm_stream.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/search/search_grid.h"
#include "dblayer/oci8/core/sql_string.h"
#include "vek/db_stream_insert.h"
#include "vek/db_stream_query.h"
#include "vek/tq_rasinfo.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_row_transfer.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

constexpr int32_t kRegRowIdByVek = 2;
constexpr int32_t kRegHasLayer = 4;
constexpr int32_t kRegRowLocking = 0x20;
constexpr int32_t kRegRaster = 0x40;
constexpr int32_t kInsertPrivilege = 8;
constexpr uint32_t kRowIdLength = 18;

int32_t S_round8(int32_t n) { return (n + 7) & ~7; }

// Bytes one value of the column takes in the arrays (the bind's element size).
int32_t S_element_size(const TQ_COLUMN_DEF& def) {
  switch (def.column_type) {
    case TQ_SMALLINT: return 2;
    case TQ_INTEGER: return 4;
    case TQ_FLOAT: return 4;
    case TQ_DOUBLE: return 8;
    case TQ_STRING: return def.size > 0 ? def.size : 1;
    case TQ_DATE: return 7;
    case TQ_SHAPE: return 4;
    case TQ_BLOB: return static_cast<int32_t>(sizeof(TQ_BLOB_INFO));
    case TQ_RASTER: return 4;  // the raster id of the row's raster attribute
    default: return 0;
  }
}

void S_record(DB_STREAM* stream, const DB_OCI_ERROR& error) {
  db_set_dbms_error(stream->session, error);
  db_stream_set_dbms_error(stream, error);
}

// A BLOB or CLOB column whose values come as TQ_BLOB records: written through its locator.
bool S_is_lob(const DB_INSERT_COLUMN& c) {
  return c.dbms_type == SQLT_BLOB || c.dbms_type == SQLT_CLOB;
}
bool S_lob_value(const DB_INSERT_COLUMN& c) {
  return c.def.column_type == TQ_BLOB && S_is_lob(c);
}

// ---- RETURNING ROWID --------------------------------------------------------------------

DB_INSERT_STREAM* S_state(dvoid* context) { return *static_cast<DB_INSERT_STREAM**>(context); }

sb4 S_rowid_out_callback(dvoid* context, OCIBind*, ub4 iter, ub4 /*index*/, dvoid** buffer,
                         ub4** length, ub1* piece, dvoid** indicator, ub2** code) {
  return db_rowid_return_output(S_state(context)->insert_rowids, iter, buffer, length, piece,
                                indicator, code);
}

// Room for the row ids of the next execute of rows rows.
void S_expect_rowids(DB_INSERT_STREAM& ins, int32_t rows) {
  DB_ROWID_RETURN& r = ins.insert_rowids;
  const std::size_t n = static_cast<std::size_t>(rows > 0 ? rows : 1);
  r.expected = rows;
  r.texts.assign(n * DB_ROWID_TEXT_SIZE, '\0');
  r.indicators.assign(n, -1);
  r.codes.assign(n, 0);
  r.lengths.assign(n, 0);
}

// ---- The INSERT text -------------------------------------------------------------------

int S_build_insert_text(DB_INSERT_STREAM& ins, const std::string& target, const char* alias) {
  SQL_STRING sql;
  sql_string_init(&sql);
  vek::db::SqlStringGuard guard(sql);
  auto add = [&](const std::string& text) { return sql_string_append(&sql, text.c_str()); };
  int rc = add(format("INSERT INTO %s ", target.c_str()));
  if (rc == 0) rc = add(alias != nullptr ? format(" %s (", alias) : std::string(" ("));
  std::string list;
  for (const DB_INSERT_COLUMN& c : ins.columns) {
    if (&c - ins.columns.data() == ins.long_raw_column) continue;
    list += format(" %s,", c.name.c_str());
  }
  if (!list.empty()) list.pop_back();
  if (rc == 0) rc = add(list);
  if (rc == 0 && ins.state_id != 0) rc = add(", VEK_STATE_ID");
  if (rc == 0 && !ins.rowid_fill.empty()) rc = add(format(", %s", ins.rowid_column.c_str()));
  if (rc == 0 && ins.long_raw_column >= 0)
    rc = add(format(",%s", ins.columns[static_cast<std::size_t>(ins.long_raw_column)].name.c_str()));
  // The annotation columns come last in both lists, after a LONG RAW column.
  if (rc == 0 && ins.anno_columns > 0)
    rc = add(ins.anno_columns > 1 ? ",TQ_ANNO_CAD_DATA,TQ_ANNO_TEXT" : ",TQ_ANNO_CAD_DATA");
  if (rc == 0) rc = add(") VALUES (");
  std::string values;
  for (const DB_INSERT_COLUMN& c : ins.columns) {
    const auto i = &c - ins.columns.data();
    if (i == ins.long_raw_column) continue;
    if (!values.empty()) values += ",";
    if (i == ins.sdo_column)
      values += std::string(" ") + db_sqltype_constructor(ins.sdo_point_form != 0);
    else
      values += format(" :a%d", c.placeholder);
  }
  if (rc == 0) rc = add(values);
  if (rc == 0 && ins.state_id != 0) rc = add(", :s1");
  if (rc == 0 && !ins.rowid_fill.empty()) rc = add(format(", %s", ins.rowid_fill.c_str()));
  if (rc == 0 && ins.long_raw_column >= 0)
    rc = add(format(" ,:a%d", static_cast<int>(ins.columns.size())));
  const int n = static_cast<int>(ins.columns.size());
  if (rc == 0 && ins.anno_columns > 0)
    rc = add(ins.anno_columns > 1 ? format(" ,:a%d,:a%d", n + 1, n + 2) : format(" ,:a%d", n + 1));
  if (rc == 0) rc = add(")");
  if (rc == 0 && ins.returns_rowid != 0) rc = add(" RETURNING ROWID INTO :row_id");
  if (rc != 0) return rc;
  ins.insert_text = sql.text;
  return TQ_SUCCESS;
}

// ---- Binds -----------------------------------------------------------------------------

int S_bind_failed(DB_STREAM* stream, DB_INSERT_STREAM& ins) {
  const DB_OCI_ERROR error = db_sda_get_error(&ins.insert.sda);
  TQS_print_debug(stderr, "DB_init_array_insert OCI Bind Error (%d).\n", error.ora_code);
  db_sda_free(&ins.insert.sda);
  ins.insert_prepared = 0;
  S_record(stream, error);
  return TQ_DBMS_ERROR;
}

// Binds every column but a LONG RAW one (bound per row) to its values: one row in row mode,
// rows_per_batch rows in array mode (the bind's element size is the array's stride).
int S_bind_columns(DB_STREAM* stream, DB_INSERT_STREAM& ins) {
  if (ins.sdo_column >= 0) {
    DB_SQLTYPE_ARRAYS* b = db_sqltype_arrays(stream);
    if (b == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    if (int rc = db_sqltype_init_bind(stream, ins.row_mode != 0 ? 1 : ins.rows_per_batch); rc != 0)
      return rc;
    b->point_form = ins.sdo_point_form;
    if (int rc = db_sqltype_bind_columns(stream, &ins.insert.sda); rc != 0) {
      ins.insert_prepared = 0;
      return rc;
    }
  }
  for (std::size_t i = 0; i < ins.columns.size(); ++i) {
    DB_INSERT_COLUMN& c = ins.columns[i];
    if (static_cast<int32_t>(i) == ins.long_raw_column || static_cast<int32_t>(i) == ins.sdo_column)
      continue;
    // Bound to its locator with each row.
    if (S_lob_value(c)) continue;
    const std::string name = format(":a%d", c.placeholder);
    void* value = c.values.data();
    if (ins.row_mode != 0 && static_cast<int32_t>(i) == ins.shape_column)
      value = &ins.shape_slot.shape.fid;
    if (db_sda_bind_by_name(&ins.insert.sda, name.c_str(), value, c.element_size,
                            c.external_type, c.indicators.data(), c.lengths.data()) != 0)
      return S_bind_failed(stream, ins);
  }
  if (ins.returns_rowid != 0) {
    S_expect_rowids(ins, ins.row_mode != 0 ? 1 : ins.rows_per_batch);
    if (db_sda_bind_dynamic(&ins.insert.sda, ":row_id", nullptr,
                            static_cast<int32_t>(kRowIdLength), SQLT_CHR, nullptr,
                            db_rowid_return_input, S_rowid_out_callback) != 0)
      return S_bind_failed(stream, ins);
  }
  return TQ_SUCCESS;
}

// ---- Copying a row ---------------------------------------------------------------------

// Copies row values into slot `row` of every column; the shape column's slot is written by the
// caller once the feature has its id.
int S_copy_row_data(DB_INSERT_STREAM& ins, const int16_t* indicators, void** values,
                    int32_t row) {
  const std::size_t r = static_cast<std::size_t>(row);
  for (std::size_t i = 0; i < ins.columns.size(); ++i) {
    DB_INSERT_COLUMN& c = ins.columns[i];
    unsigned char* slot = c.values.data() + r * static_cast<std::size_t>(c.element_size);
    if (indicators[i] == 1 || values[i] == nullptr) {
      c.indicators[r] = -1;
      c.lengths[r] = 0;
      continue;
    }
    c.indicators[r] = 0;
    c.lengths[r] = static_cast<uint16_t>(c.element_size);
    switch (c.def.column_type) {
      case TQ_SMALLINT:
      case TQ_INTEGER:
      case TQ_FLOAT:
      case TQ_DOUBLE: std::memcpy(slot, values[i], static_cast<std::size_t>(c.element_size)); break;
      case TQ_STRING: {
        const char* text = static_cast<const char*>(values[i]);
        const std::size_t n = strnlen(text, static_cast<std::size_t>(c.element_size));
        std::memcpy(slot, text, n);
        c.lengths[r] = static_cast<uint16_t>(n);
        break;
      }
      case TQ_DATE: db_tm_to_date(static_cast<const struct tm*>(values[i]), slot); break;
      case TQ_SHAPE:
        // The feature id goes in once the feature has it; without a layer the column is NULL.
        if (static_cast<int32_t>(i) != ins.shape_column) c.indicators[r] = -1;
        c.lengths[r] = 4;
        break;
      case TQ_BLOB: std::memcpy(slot, values[i], sizeof(TQ_BLOB_INFO)); break;
      case TQ_RASTER: {
        const int32_t id = static_cast<const TQ_RASTERATTR*>(values[i])->raster_id;
        std::memcpy(slot, &id, 4);
        c.lengths[r] = 4;
        break;
      }
      default:
        TQS_print_debug(stderr, "S_copy_row_data::Invalid column data type (%d)\n",
                        c.def.column_type);
        return TQ_INVALID_COLUMN_TYPE;
    }
  }
  return TQ_SUCCESS;
}

// ---- Array mode ------------------------------------------------------------------------

int S_insert_array_commit(DB_STREAM* stream) {
  return db_oci_commit(stream->session) == 0 ? TQ_SUCCESS : TQ_DBMS_ERROR;
}

int S_flush_insert_array(DB_STREAM* stream, DB_INSERT_STREAM& ins) {
  if (ins.rows_buffered == 0) return TQ_SUCCESS;
  if (ins.insert_prepared == 0) return TQ_DBMS_ERROR;
  if (ins.returns_rowid != 0) S_expect_rowids(ins, ins.rows_buffered);
  if (db_sda_execute(&ins.insert.sda, static_cast<uint32_t>(ins.rows_buffered)) != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(&ins.insert.sda);
    TQS_print_debug(stderr, "DB_execute_insert_table OCI Execute Error (%d).\n", error.ora_code);
    // No half batch stays: the rows' features go back with the transaction.
    DB_trans_user_rollback(stream->session);
    db_sda_free(&ins.insert.sda);
    ins.insert_prepared = 0;
    ins.rows_buffered = 0;
    S_record(stream, error);
    return TQ_DBMS_ERROR;
  }
  ins.rows_buffered = 0;
  stream->feature.flushed_ahead = 1;
  return TQ_SUCCESS;
}

int S_buffer_insert_row(DB_STREAM* stream, DB_INSERT_STREAM& ins, const int16_t* indicators,
                        void** values, int32_t fid, TQS_COMP_FEATURE* sdo_feature) {
  DB_SESSION* session = stream->session;
  // Rows whose features went out go out before another row is buffered.
  if (stream->feature.flushed_ahead != 0 && ins.rows_buffered > 0) {
    if (int rc = S_flush_insert_array(stream, ins); rc != 0) return rc;
    if (db_trans_autocommit_due(session) == 1) {
      if (int rc = S_insert_array_commit(stream); rc != 0) return rc;
    }
    stream->feature.flushed_ahead = 0;
  }
  const int32_t row = ins.rows_buffered;
  if (int rc = S_copy_row_data(ins, indicators, values, row); rc != 0) return rc;
  if (ins.sdo_column >= 0) {
    const int rc = sdo_feature != nullptr ? db_sqltype_buffer_feature(stream, sdo_feature, row)
                                          : db_sqltype_set_null_row(stream, row);
    if (rc != 0) return rc;
  }
  if (ins.shape_column >= 0 && indicators[ins.shape_column] != 1 &&
      values[ins.shape_column] != nullptr) {
    DB_INSERT_COLUMN& c = ins.columns[static_cast<std::size_t>(ins.shape_column)];
    std::memcpy(c.values.data() + static_cast<std::size_t>(row) * 4, &fid, 4);
  }
  ++ins.rows_buffered;
  if (ins.rows_buffered >= ins.rows_per_batch) {
    if (int rc = db_stream_flush_inserts(stream); rc != 0) return rc;
    if (db_trans_autocommit_due(session) == 1) return S_insert_array_commit(stream);
    return TQ_SUCCESS;
  }
  if (db_trans_autocommit_due(session) == 1) {
    if (int rc = db_stream_flush_inserts(stream); rc != 0) return rc;
    return S_insert_array_commit(stream);
  }
  return TQ_SUCCESS;
}

int S_insert_array_row(DB_STREAM* stream, DB_INSERT_STREAM& ins, const int16_t* indicators,
                       void** values, int32_t* fid_out) {
  int32_t& fid = *fid_out;
  fid = 0;
  if (stream->layer != nullptr && ins.shape_column >= 0 &&
      indicators[ins.shape_column] != 1 && values[ins.shape_column] != nullptr) {
    auto* feature = static_cast<TQS_COMP_FEATURE*>(values[ins.shape_column]);
    switch (ins.kind) {
      case DB_STORAGE_LONG_RAW:
      case DB_STORAGE_BLOB:
      case DB_STORAGE_SDO_OBJECT:
        if (int rc = db_buffer_insert_feature(stream, feature, &fid); rc != 0) return rc;
        break;
      case DB_STORAGE_NORMALIZED:
        if (int rc = db_sdo_insert_stream_feature(stream, ins.shape_column, feature, &fid); rc != 0)
          return rc;
        break;
      case DB_STORAGE_SDO_COLUMN:
        return S_buffer_insert_row(stream, ins, indicators, values, 0, feature);
      default: return TQ_INVALID_LAYER_STORAGE;
    }
  }
  return S_buffer_insert_row(stream, ins, indicators, values, fid, nullptr);
}

int S_allocate_insert_array(DB_STREAM* stream, DB_INSERT_STREAM& ins) {
  int32_t width = 0;
  for (const DB_INSERT_COLUMN& c : ins.columns) {
    if (c.def.column_type == TQ_BLOB || c.def.column_type == TQ_RASTER) {
      TQS_print_debug(stderr, "S_allocate_insert_array::Invalid column data type (%d)\n",
                      c.def.column_type);
      return TQ_INVALID_COLUMN_TYPE;
    }
    width += c.def.column_type == TQ_SHAPE ? 4
             : c.def.column_type == TQ_STRING ? S_round8(c.element_size + 1)
                                              : S_round8(c.element_size);
  }
  const int32_t array_size = stream->options.array_size > 0 ? stream->options.array_size : 1;
  const int32_t fit = stream->options.attribute_buffer_size / (width + 4);
  // A buffer for fewer than two rows gives no usable batch.
  if (fit < 2) return TQ_INVALID_ARGUMENT;
  ins.rows_per_batch = fit >= array_size ? array_size : fit - 1;
  const std::size_t rows = static_cast<std::size_t>(ins.rows_per_batch);
  for (DB_INSERT_COLUMN& c : ins.columns) {
    c.values.assign(rows * static_cast<std::size_t>(c.element_size), 0);
    c.indicators.assign(static_cast<std::size_t>(array_size), -1);
    c.lengths.assign(static_cast<std::size_t>(array_size), 0);
  }
  if (int rc = S_bind_columns(stream, ins); rc != 0) return rc;
  stream->feature.flushed_ahead = 0;
  ins.rows_buffered = 0;
  return TQ_SUCCESS;
}

// ---- Row mode --------------------------------------------------------------------------

// The annotation columns of a column layer's row: TQ_ANNO_CAD_DATA the shape's header and
// annotation-and-CAD tail (its bytes bound as they are), TQ_ANNO_TEXT its annotation text;
// NULL when the shape has none or is NULL.
int S_bind_anno_columns(DB_STREAM* stream, DB_INSERT_STREAM& ins, const TQS_COMP_FEATURE* shape) {
  if (int rc =
          db_sqltype_anno_columns_of(shape, &ins.anno_cad, ins.anno_text, sizeof ins.anno_text);
      rc != 0)
    return rc;
  ins.anno_cad_indicator = ins.anno_cad.empty() ? -1 : 0;
  ins.anno_text_indicator = ins.anno_text[0] == '\0' ? -1 : 0;
  const int n = static_cast<int>(ins.columns.size());
  const std::string cad = format(":a%d", n + 1);
  if (db_sda_bind_by_name(&ins.insert.sda, cad.c_str(), ins.anno_cad.data(),
                          static_cast<int32_t>(ins.anno_cad.size()), SQLT_LBI,
                          &ins.anno_cad_indicator, nullptr) != 0)
    return S_bind_failed(stream, ins);
  if (ins.anno_columns < 2) return TQ_SUCCESS;
  const std::string text = format(":a%d", n + 2);
  if (db_sda_bind_by_name(&ins.insert.sda, text.c_str(), ins.anno_text,
                          static_cast<int32_t>(std::strlen(ins.anno_text)), SQLT_CHR,
                          &ins.anno_text_indicator, nullptr) != 0)
    return S_bind_failed(stream, ins);
  return TQ_SUCCESS;
}

// ---- LOB values of row mode ---------------------------------------------------------------

int S_lob_failed(DB_STREAM* stream, DB_SDA* sda, const char* message) {
  const DB_OCI_ERROR error = db_sda_get_error(sda);
  TQS_print_debug(stderr, "%s (%d)\n", message, error.ora_code);
  S_record(stream, error);
  return TQ_DBMS_ERROR;
}

// The new row's locators, selected by the row id its INSERT returned ("FOR UPDATE ORDER BY
// (ROWID)"), one define per LOB column; 0, 1403 when the row is not found, -51.
int db_LOB_get_attr_descriptors(DB_STREAM* stream, DB_INSERT_STREAM& ins) {
  DB_SDA* sda = &ins.lob_sda;
  if (ins.lob_prepared == 0) {
    std::string sql = "SELECT ";
    int32_t lobs = 0;
    for (const DB_INSERT_COLUMN& c : ins.columns) {
      if (!S_lob_value(c)) continue;
      sql += format("%s,", c.name.c_str());
      ++lobs;
    }
    sql.pop_back();
    sql += format(" FROM %s.%s WHERE ROWID IN ( :r0) FOR UPDATE ORDER BY (ROWID)", ins.owner,
                  ins.table);
    db_sda_free(sda);
    db_sda_init(stream->session, sda);
    sda->bind_slots = 1;
    sda->define_slots = lobs;
    if (db_sda_prepare_stmt(sda, sql.c_str()) != 0 ||
        db_sda_bind_by_name(sda, ":r0", ins.lob_rowid, DB_ROWID_TEXT_SIZE, SQLT_STR,
                            &ins.lob_rowid_indicator, nullptr) != 0) {
      const int rc = S_lob_failed(stream, sda, "db_LOB_get_attr_descriptors OCI Error");
      db_sda_free(sda);
      return rc;
    }
    int32_t position = 1;
    for (DB_INSERT_COLUMN& c : ins.columns) {
      if (!S_lob_value(c)) continue;
      if (db_sda_define_by_pos(sda, position++, c.locator,
                               static_cast<int32_t>(sizeof(OCILobLocator*)),
                               static_cast<uint16_t>(c.dbms_type), &c.locator_indicator, nullptr,
                               nullptr) != 0) {
        const int rc = S_lob_failed(stream, sda, "db_LOB_get_attr_descriptors OCI Error");
        db_sda_free(sda);
        return rc;
      }
    }
    ins.lob_prepared = 1;
  }
  std::memset(ins.lob_rowid, 0, sizeof ins.lob_rowid);
  std::memcpy(ins.lob_rowid, ins.insert_rowids.texts.data(), kRowIdLength);
  ins.lob_rowid_indicator = 0;
  const int rc = db_sda_execute_stmt(sda, 1, DB_EXEC_DEFAULT);
  if (rc != 0 && rc != DB_ORA_NO_DATA) {
    const int failed = S_lob_failed(stream, sda, "db_LOB_get_attr_descriptors OCI Error");
    db_sda_free(sda);
    ins.lob_prepared = 0;
    return failed;
  }
  if (rc == DB_ORA_NO_DATA || db_sda_get_row_count(sda) <= 0) {
    TQS_print_debug(stderr, "db_LOB_get_attr_descriptors::No locators retuned on fetch.\n");
    db_sda_free(sda);
    ins.lob_prepared = 0;
    return DB_ORA_NO_DATA;
  }
  return TQ_SUCCESS;
}

// Writes the row's BLOB and CLOB values, each whole, into the locators of the row just
// inserted.
int S_insert_attr_LOBS(DB_STREAM* stream, DB_INSERT_STREAM& ins) {
  bool any = false;
  for (const DB_INSERT_COLUMN& c : ins.columns) {
    if (!S_lob_value(c) || c.indicators[0] != 0) continue;
    TQ_BLOB_INFO blob{};
    std::memcpy(&blob, c.values.data(), sizeof blob);
    if (blob.length > 0) any = true;
  }
  if (!any) return TQ_SUCCESS;
  if (int rc = db_LOB_get_attr_descriptors(stream, ins); rc != 0) return rc;
  for (DB_INSERT_COLUMN& c : ins.columns) {
    if (!S_lob_value(c) || c.indicators[0] != 0) continue;
    TQ_BLOB_INFO blob{};
    std::memcpy(&blob, c.values.data(), sizeof blob);
    if (blob.length <= 0 || blob.data == nullptr) continue;
    uint32_t amount = static_cast<uint32_t>(blob.length);
    if (db_sda_lob_write(&ins.lob_sda, c.locator[0], blob.data,
                         static_cast<uint32_t>(blob.length), 1, &amount) != 0)
      return S_lob_failed(stream, &ins.lob_sda, "S_insert_attr_LOBS::OCILobWrite error");
  }
  return TQ_SUCCESS;
}

// Takes back the row just inserted (by the row id it returned), keeping the error records of
// the failure that makes it go.
void S_delete_inserted_row(DB_STREAM* stream, DB_INSERT_STREAM& ins) {
  const TQ_ERROR saved = stream->session->xerr;
  const std::string rowid(ins.insert_rowids.texts.data(), kRowIdLength);
  const std::string sql = format("DELETE FROM %s.%s WHERE ROWID = '%s'", ins.owner, ins.table,
                                 vek::db::quote_literal_text(rowid).c_str());
  db_sda_execute_immediate(stream->session, sql.c_str(), 0, DB_EXEC_DEFAULT);
  stream->session->xerr = saved;
}

int S_execute_row(DB_STREAM* stream, DB_INSERT_STREAM& ins, const int16_t* indicators,
                  void** values, int32_t* fid_out) {
  if (int rc = S_copy_row_data(ins, indicators, values, 0); rc != 0) return rc;
  int32_t fid = 0;
  bool feature_written = false;
  if (ins.sdo_column >= 0) {
    DB_INSERT_COLUMN& c = ins.columns[static_cast<std::size_t>(ins.sdo_column)];
    const int rc =
        c.indicators[0] == 0
            ? db_sqltype_buffer_feature(stream, static_cast<TQS_COMP_FEATURE*>(values[ins.sdo_column]), 0)
            : db_sqltype_set_null_row(stream, 0);
    if (rc != 0) return rc;
  } else if (stream->layer != nullptr && ins.shape_column >= 0) {
    DB_INSERT_COLUMN& c = ins.columns[static_cast<std::size_t>(ins.shape_column)];
    if (c.indicators[0] == 0) {
      ins.shape_slot = *static_cast<const TQS_COMP_FEATURE*>(values[ins.shape_column]);
      if (ins.kind == DB_STORAGE_NORMALIZED) {
        if (int rc = db_sdo_insert_stream_feature(stream, ins.shape_column, &ins.shape_slot, &fid);
            rc != 0)
          return rc;
        ins.shape_slot.shape.fid = fid;
      } else if (int rc = db_execute_insert_feature(stream, &fid); rc != 0) {
        return rc;
      }
      static_cast<TQS_COMP_FEATURE*>(values[ins.shape_column])->shape.fid = fid;
      feature_written = true;
    }
  }
  if (ins.long_raw_column >= 0) {
    DB_INSERT_COLUMN& c = ins.columns[static_cast<std::size_t>(ins.long_raw_column)];
    TQ_BLOB_INFO blob{};
    std::memcpy(&blob, c.values.data(), sizeof blob);
    const std::string name = format(":a%d", static_cast<int>(ins.columns.size()));
    void* indicator = c.indicators.data();
    if (db_sda_bind_by_name(&ins.insert.sda, name.c_str(), blob.data, blob.length, SQLT_LBI,
                            indicator, nullptr) != 0) {
      if (feature_written) db_delete_feature_rows(stream, fid);
      return S_bind_failed(stream, ins);
    }
  }
  for (DB_INSERT_COLUMN& c : ins.columns) {
    if (!S_lob_value(c)) continue;
    // An empty locator goes in with the row; the value follows through the row's own.
    db_lob_locators_reset(stream->session, c.locator, 1);
    const std::string name = format(":a%d", c.placeholder);
    if (db_sda_bind_by_name(&ins.insert.sda, name.c_str(), c.locator,
                            static_cast<int32_t>(sizeof(OCILobLocator*)),
                            static_cast<uint16_t>(c.dbms_type), c.indicators.data(),
                            nullptr) != 0) {
      if (feature_written) db_delete_feature_rows(stream, fid);
      return S_bind_failed(stream, ins);
    }
  }
  if (ins.anno_columns > 0) {
    DB_INSERT_COLUMN& c = ins.columns[static_cast<std::size_t>(ins.sdo_column)];
    const auto* shape = c.indicators[0] == 0
                            ? static_cast<const TQS_COMP_FEATURE*>(values[ins.sdo_column])
                            : nullptr;
    if (int rc = S_bind_anno_columns(stream, ins, shape); rc != 0) return rc;
  }
  if (ins.returns_rowid != 0) S_expect_rowids(ins, 1);
  if (db_sda_execute(&ins.insert.sda, 1) != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(&ins.insert.sda);
    TQS_print_debug(stderr, "DB_execute_insert_table OCI Execute Error (%d).\n", error.ora_code);
    // The feature written for this row must not stay without its business row.
    if (feature_written) db_delete_feature_rows(stream, fid);
    db_sda_free(&ins.insert.sda);
    ins.insert_prepared = 0;
    S_record(stream, error);
    return TQ_DBMS_ERROR;
  }
  if (ins.returns_rowid != 0) {
    if (int rc = S_insert_attr_LOBS(stream, ins); rc != 0) {
      // A row whose value could not be written goes again, with its feature.
      S_delete_inserted_row(stream, ins);
      if (feature_written) db_delete_feature_rows(stream, fid);
      return rc;
    }
  }
  *fid_out = fid;
  return TQ_SUCCESS;
}

// ---- Entry points ----------------------------------------------------------------------

int32_t S_rowid_position(DB_INSERT_STREAM& ins);

// A row-id column the system maintains must have a value in every row, in the table and in
// its adds table alike: when the caller does not list it, the INSERT takes each row's id from
// the registration's blocks, the source the client's ranges and the multiversion view share.
int S_set_rowid_fill(DB_INSERT_STREAM& ins, const TQ_REGINFO& reg) {
  ins.rowid_fill.clear();
  if ((reg.object_flags & kRegRowIdByVek) == 0 || reg.registration_id <= 0 ||
      ins.rowid_column.empty() || S_rowid_position(ins) >= 0)
    return TQ_SUCCESS;
  if (db_is_sql_identifier(ins.rowid_column.c_str()) == 0 ||
      db_is_sql_identifier(ins.reg_owner.c_str()) == 0)
    return TQ_INVALID_ARGUMENT;
  ins.rowid_fill = format("vek.version_user_ddl.next_row_id ('%s',%d)", ins.reg_owner.c_str(),
                          static_cast<int>(reg.registration_id));
  return TQ_SUCCESS;
}

int S_init_insert_table(DB_STREAM* stream, const char* table, const TQ_REGINFO& reg,
                        int32_t state_id, int16_t column_count, char** column_names,
                        DB_INSERT_FLUSH_CALLBACK callback) {
  DB_SESSION* session = stream->session;
  DB_stream_clear_xerr(stream);
  db_insert_stream_free(stream);
  DB_INSERT_STREAM* ins = db_insert_stream(stream);
  if (ins == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  ins->state_id = state_id;
  if (state_id == 0) {
    const char* owner = stream->default_owner != nullptr ? stream->default_owner
                                                         : session->user_name;
    db_parse_table_name(session, table, owner, nullptr, ins->owner, ins->table);
    vek::db::store(ins->business, sizeof ins->business, ins->table);
  } else {
    vek::db::store(ins->owner, sizeof ins->owner, reg.owner);
    if (db_adds_table_name(reg.registration_id, nullptr, ins->table, sizeof ins->table) != 0)
      return TQ_TEXT_BUFFER_TOO_SMALL;
    vek::db::store(ins->business, sizeof ins->business, reg.table_name);
  }
  if (db_is_sql_identifier(ins->owner) == 0 || db_is_sql_identifier(ins->table) == 0 ||
      column_count <= 0)
    return TQ_INVALID_ARGUMENT;
  for (int16_t i = 0; i < column_count; ++i) {
    if (column_names[i] == nullptr || db_is_sql_identifier(column_names[i]) == 0)
      return TQ_INVALID_ARGUMENT;
  }
  stream->raster.column[0] = '\0';
  if (reg.registration_id != 0 && (reg.object_flags & kRegRaster) != 0) {
    std::string business = std::string(ins->owner) + "." + ins->business;
    char* tables[1] = {business.data()};
    if (int rc = db_stream_resolve_raster_column(stream, column_count, column_names, 1, tables,
                                                 kInsertPrivilege);
        rc != 0)
      return rc;
  }
  if (reg.registration_id != 0 && (stream->row_locks.flags & 2) != 0) {
    if (int rc = DB_row_lock_init(stream, &reg, 1, 1, 0, 0); rc != 0) return rc;
  }
  stream->layer = nullptr;
  if (reg.registration_id != 0 && (reg.object_flags & kRegHasLayer) != 0) {
    std::string business = std::string(ins->owner) + "." + ins->business;
    char* tables[1] = {business.data()};
    if (int rc = db_stream_resolve_layer(session, stream, column_count, column_names, 1, tables);
        rc != 0)
      return rc;
  }
  if (stream->layer != nullptr) {
    if ((stream->layer->privileges & kInsertPrivilege) == 0) return TQ_NO_PERMISSIONS;
    ins->kind = db_layer_storage_kind(stream->layer->layer_flags);
    const int32_t flags = stream->layer->layer_flags;
    // F<n> keeps the annotation-and-CAD tail in its anno column, which only annotation layers
    // have: CAD bytes of a layer without annotation would be lost.
    if (ins->kind == DB_STORAGE_SDO_OBJECT && db_sqltype_layer_has_anno(flags) &&
        (flags & TQS_SHAPE_HAS_ANNO) == 0)
      return TQ_REFUSED;
    if (ins->kind == DB_STORAGE_SDO_COLUMN) {
      bool anno_listed = false;
      for (int16_t i = 0; i < column_count; ++i) {
        const char* dot = std::strrchr(column_names[i], '.');
        const char* name = dot != nullptr ? dot + 1 : column_names[i];
        if (strcasecmp(name, stream->layer->spatial_column) == 0) ins->sdo_column = i;
        if (strcasecmp(name, "TQ_ANNO_CAD_DATA") == 0 || strcasecmp(name, "TQ_ANNO_TEXT") == 0)
          anno_listed = true;
      }
      ins->sdo_point_form = db_sqltype_insert_uses_point_form(flags) ? 1 : 0;
      if (ins->sdo_column >= 0 && !anno_listed && db_sqltype_layer_has_anno(flags))
        ins->anno_columns = (flags & TQS_SHAPE_HAS_ANNO) != 0 ? 2 : 1;
    }
    // The process default serves streams given none; each stream keeps its own.
    if (callback != nullptr) db_set_insert_flush_callback(callback);
    ins->callback = callback;
    ins->skip_callback = state_id != 0 || (reg.object_flags & kRegRowLocking) != 0 ? 1 : 0;
  }
  db_column_dbms_types_free(&stream->insert_types);
  if (int rc = db_table_get_column_dbms_types_by_name(session, &stream->insert_types, ins->owner,
                                                      ins->table, column_count, column_names);
      rc != 0)
    return rc;
  ins->columns.resize(static_cast<std::size_t>(column_count));
  int32_t placeholder = 1;
  for (int16_t i = 0; i < column_count; ++i) {
    DB_INSERT_COLUMN& c = ins->columns[static_cast<std::size_t>(i)];
    c.name = column_names[i];
    c.dbms_type = stream->insert_types.dbms_types != nullptr ? stream->insert_types.dbms_types[i]
                                                             : 0;
    if (c.dbms_type == SQLT_LBI && ins->long_raw_column < 0) {
      ins->long_raw_column = i;
      c.placeholder = column_count;
    } else {
      c.placeholder = placeholder++;
    }
    if (S_is_lob(c)) ins->returns_rowid = 1;
  }
  ins->rowid_column = reg.rowid_column;
  ins->reg_owner = reg.owner;
  ins->reg_table = reg.table_name;
  ins->rowid_position = -2;
  if (int rc = S_set_rowid_fill(*ins, reg); rc != 0) return rc;
  const std::string target = std::string(ins->owner) + "." + ins->table;
  const char* alias = state_id != 0 && stream->layer != nullptr ? ins->business : nullptr;
  if (int rc = S_build_insert_text(*ins, target, alias); rc != 0) return rc;
  db_sda_init(session, &ins->insert.sda);
  ins->insert.sda.bind_slots =
      column_count + (state_id != 0 ? 1 : 0) + (ins->sdo_column >= 0 ? 4 : 0) + ins->anno_columns +
      ins->returns_rowid;
  ins->insert.state = ins;
  if (int rc = db_stream_prepare_stmt(stream, &ins->insert.sda, ins->insert_text.c_str());
      rc != 0) {
    const int32_t ora = stream->xerr.dbms_code;
    db_sda_free(&ins->insert.sda);
    return ora == 942 ? TQ_TABLE_NOEXIST : rc;
  }
  ins->insert_prepared = 1;
  if (state_id != 0) {
    const int32_t rows = stream->options.array_size > 0 ? stream->options.array_size : 1;
    ins->state_ids.assign(static_cast<std::size_t>(rows), state_id);
    if (db_sda_bind_by_name(&ins->insert.sda, ":s1", ins->state_ids.data(), 4, SQLT_INT, nullptr,
                            nullptr) != 0)
      return S_bind_failed(stream, *ins);
  }
  return TQ_SUCCESS;
}

int S_init_array_insert(DB_STREAM* stream, int16_t column_count, const TQ_COLUMN_DEF* defs,
                        int32_t buffered) {
  DB_INSERT_STREAM* ins = db_insert_stream(stream);
  if (ins == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (ins->array_ready != 0) return TQ_SUCCESS;
  if (ins->insert_prepared == 0 || column_count != static_cast<int16_t>(ins->columns.size()))
    return TQ_INVALID_ARGUMENT;
  bool blob = false;
  bool raster = false;
  ins->shape_column = -1;
  for (int16_t i = 0; i < column_count; ++i) {
    DB_INSERT_COLUMN& c = ins->columns[static_cast<std::size_t>(i)];
    c.def = defs[i];
    if (c.def.column_type < TQ_SMALLINT || c.def.column_type > TQ_RASTER) {
      TQS_print_debug(stderr, "DB_init_array_insert::Invalid column data type (%d)\n",
                      c.def.column_type);
      return TQ_INVALID_COLUMN_TYPE;
    }
    if (c.def.column_type == TQ_RASTER) {
      // Only the stream's raster column carries tiles.
      if (stream->raster.column[0] == '\0') return TQ_REFUSED;
      raster = true;
    }
    if (c.def.column_type == TQ_BLOB) {
      // BLOB and CLOB values go through the new row's locator (row mode).
      if (S_is_lob(c) && c.locator == nullptr &&
          db_lob_locators_alloc(stream->session, &c.locator, 1) != 0)
        return TQ_SERVER_OUT_OF_MEMORY;
      blob = true;
    }
    if (c.def.column_type == TQ_SHAPE) ins->shape_column = i;
    c.element_size = S_element_size(c.def);
    c.external_type = db_column_external_type(c.def.column_type);
  }
  // A shape without a layer has no feature table to go to.
  if (stream->layer == nullptr) ins->shape_column = -1;
  // The annotation columns are bound per row from the row's shape.
  ins->row_mode = blob || raster || buffered == 0 || ins->anno_columns > 0 ? 1 : 0;
  if (ins->row_mode != 0) {
    for (DB_INSERT_COLUMN& c : ins->columns) {
      c.values.assign(static_cast<std::size_t>(c.element_size), 0);
      c.indicators.assign(1, -1);
      c.lengths.assign(1, 0);
    }
    // NORMALIZED shapes go to their geometry rows, set up with the first one; SDO_GEOMETRY
    // columns take theirs in the business row.
    if (stream->layer != nullptr && ins->kind != DB_STORAGE_NORMALIZED &&
        ins->kind != DB_STORAGE_SDO_COLUMN) {
      if (int rc = db_init_insert_feature(stream, 1); rc != 0) return rc;
    }
    if (int rc = S_bind_columns(stream, *ins); rc != 0) return rc;
    // The tiles of the rows' rasters go through one prepared INSERT.
    if (raster) {
      if (int rc = db_prepare_insert_raster(stream); rc != 0) return rc;
      if (int rc = db_bind_insert_raster(stream); rc != 0) return rc;
    }
  } else {
    const int32_t rows = stream->options.array_size > 0 ? stream->options.array_size : 1;
    if (stream->layer != nullptr && ins->kind != DB_STORAGE_NORMALIZED &&
        ins->kind != DB_STORAGE_SDO_COLUMN) {
      if (int rc = db_init_insert_feature(stream, rows); rc != 0) return rc;
      if (int rc = db_allocate_feature_array(stream); rc != 0) return rc;
    }
    if (int rc = S_allocate_insert_array(stream, *ins); rc != 0) return rc;
  }
  ins->array_ready = 1;
  stream->array_insert = 1;
  return TQ_SUCCESS;
}

// ---- The automatic log --------------------------------------------------------------------

// The position of the registration's row-id column among the insert's columns (its name,
// owner- and table-qualified or not), -1 when it is not there.
int32_t S_rowid_position(DB_INSERT_STREAM& ins) {
  if (ins.rowid_position != -2) return ins.rowid_position;
  ins.rowid_position = -1;
  if (ins.rowid_column.empty()) return -1;
  for (std::size_t i = 0; i < ins.columns.size(); ++i) {
    std::string name = ins.columns[i].name;
    std::string table;
    std::string owner;
    if (auto dot = name.rfind('.'); dot != std::string::npos) {
      table = name.substr(0, dot);
      name = name.substr(dot + 1);
      if (auto first = table.rfind('.'); first != std::string::npos) {
        owner = table.substr(0, first);
        table = table.substr(first + 1);
      }
    }
    if (strcasecmp(name.c_str(), ins.rowid_column.c_str()) != 0) continue;
    if (!table.empty() && strcasecmp(table.c_str(), ins.reg_table.c_str()) != 0) continue;
    if (!owner.empty() && strcasecmp(owner.c_str(), ins.reg_owner.c_str()) != 0) continue;
    ins.rowid_position = static_cast<int32_t>(i);
    break;
  }
  return ins.rowid_position;
}

// The row's value of the row-id column as a 32-bit id: small integers widened, floats cut
// toward zero; 0 for NULL and for other types.
int32_t S_row_id_value(const DB_INSERT_COLUMN& c, int16_t indicator, const void* value) {
  if (indicator == 1 || value == nullptr) return 0;
  switch (c.def.column_type) {
    case TQ_SMALLINT: {
      int16_t v = 0;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case TQ_INTEGER: {
      int32_t v = 0;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case TQ_FLOAT: {
      float v = 0;
      std::memcpy(&v, value, sizeof v);
      return static_cast<int32_t>(v);
    }
    case TQ_DOUBLE: {
      double v = 0;
      std::memcpy(&v, value, sizeof v);
      return static_cast<int32_t>(v);
    }
    default: return 0;
  }
}

// Records the row in the stream's automatic log when it is on: the new feature id for a log
// of a layer's ids, else the row's id (-186 without the registration's row-id column).
int S_log_row(DB_STREAM* stream, DB_INSERT_STREAM& ins, const int16_t* indicators,
              void** values, int32_t fid) {
  const DB_ATTR_ARRAYS* a = stream->fetch;
  if (a == nullptr || a->auto_log == 0 || a->log_descriptor <= 0) return TQ_SUCCESS;
  if ((a->log.flags & TQ_LOG_LAYER_FIDS) != 0)
    return db_stream_log_ids(stream, &fid, fid > 0 ? 1 : 0, nullptr, 0);
  const int32_t position = S_rowid_position(ins);
  if (position < 0) return TQ_NO_ROWID_COLUMN;
  const auto k = static_cast<std::size_t>(position);
  const int32_t row_id = S_row_id_value(ins.columns[k], indicators[k], values[k]);
  return db_stream_log_ids(stream, nullptr, 0, &row_id, 1);
}

int S_execute_insert_table(DB_STREAM* stream, const int16_t* indicators, void** values,
                           int32_t buffered, int32_t auto_log) {
  DB_stream_clear_xerr(stream);
  DB_INSERT_STREAM* ins = db_insert_stream(stream);
  if (ins == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (ins->array_ready == 0) return TQ_INVALID_ARGUMENT;
  if (auto_log > 0 && (stream->fetch == nullptr || stream->fetch->auto_log == 0)) {
    // The log's reading of the stream's layer is a query's; the insert keeps its own.
    TQ_LAYERINFO* layer = stream->layer;
    const int rc = DB_stream_set_auto_log(stream, auto_log);
    stream->layer = layer;
    if (rc != 0) return rc;
  }
  if (ins->insert_prepared == 0) return TQ_DBMS_ERROR;  // an earlier failure ended it
  // A log of the table's rows needs the row-id column: refused before the row goes anywhere.
  if (const DB_ATTR_ARRAYS* a = stream->fetch;
      a != nullptr && a->auto_log != 0 && a->log_descriptor > 0 &&
      (a->log.flags & TQ_LOG_LAYER_FIDS) == 0 && S_rowid_position(*ins) < 0)
    return TQ_NO_ROWID_COLUMN;
  int32_t fid = 0;
  const bool array = ins->row_mode == 0 && buffered == 1;
  const int rc = array ? S_insert_array_row(stream, *ins, indicators, values, &fid)
                       : S_execute_row(stream, *ins, indicators, values, &fid);
  if (rc == 0) return S_log_row(stream, *ins, indicators, values, fid);
  // A refusal of the system's own (no DBMS error behind it) still names itself.
  if (stream->xerr.error_code == 0) {
    stream->xerr.error_code = rc;
    vek::db::store(stream->xerr.message, sizeof stream->xerr.message,
                   std::string(vek::code_text(rc)).c_str());
  }
  if (array && ins->refused == 0) {
    ins->refused = rc;
    ins->refused_error = stream->xerr;
  }
  return rc;
}

}  // namespace

uint16_t db_column_external_type(int32_t type) {
  switch (type) {
    case TQ_FLOAT:
    case TQ_DOUBLE: return SQLT_FLT;
    case TQ_STRING: return SQLT_CHR;
    case TQ_DATE: return SQLT_DAT;
    case TQ_BLOB: return SQLT_LBI;
    default: return SQLT_INT;
  }
}

DB_INSERT_STREAM* db_insert_stream(DB_STREAM* stream) {
  if (stream->inserts == nullptr) stream->inserts = new (std::nothrow) DB_INSERT_STREAM();
  return stream->inserts;
}

void db_insert_stream_free(DB_STREAM* stream) {
  DB_INSERT_STREAM* ins = stream->inserts;
  if (ins == nullptr) return;
  if (ins->rows_buffered > 0 || ins->batch.count > 0)
    TQS_print_debug(stderr, "DB_stream_close: %d buffered rows and %d buffered features dropped.\n",
                    ins->rows_buffered, ins->batch.count);
  db_sda_free(&ins->insert.sda);
  db_sda_free(&ins->feature.sda);
  db_sda_free(&ins->locator_sda);
  db_sda_free(&ins->lob_sda);
  for (DB_INSERT_COLUMN& c : ins->columns) {
    if (c.locator != nullptr) db_lob_locators_free(c.locator, 1);
    c.locator = nullptr;
  }
  if (ins->locators != nullptr) db_lob_locators_free(ins->locators, ins->locator_count);
  delete ins;
  stream->inserts = nullptr;
  stream->array_insert = 0;
}

int db_stream_flush_inserts(DB_STREAM* stream) {
  DB_INSERT_STREAM* ins = stream->inserts;
  if (ins == nullptr) return TQ_SUCCESS;
  if (stream->layer != nullptr && ins->batch.count > 0) {
    if (int rc = db_flush_feature_array(stream); rc != 0) return rc;
  }
  if (ins->rows_buffered > 0) {
    if (int rc = S_flush_insert_array(stream, *ins); rc != 0) return rc;
  }
  if (stream->row_locks.request_count > 0) {
    if (int rc = DB_row_lock_flush(stream); rc != 0) return rc;
  }
  stream->feature.flushed_ahead = 0;
  return TQ_SUCCESS;
}

extern "C" {

int DB_stream_init_insert_table(DB_STREAM* stream, const char* table,
                                const TQ_REGINFO* registration, int32_t state_id,
                                int16_t column_count, char** column_names,
                                DB_INSERT_FLUSH_CALLBACK insert_flush_callback) {
  if (stream == nullptr || stream->session == nullptr || table == nullptr ||
      registration == nullptr || column_names == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_init_insert_table(stream, table, *registration, state_id, column_count,
                               column_names, insert_flush_callback);
  });
}

int DB_stream_init_array_insert(DB_STREAM* stream, int16_t column_count,
                                const TQ_COLUMN_DEF* column_defs, int32_t buffered) {
  if (stream == nullptr || column_defs == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_init_array_insert(stream, column_count, column_defs, buffered);
  });
}

int DB_stream_execute_insert_table(DB_STREAM* stream, const int16_t* indicators, void** values,
                                   int32_t buffered, int32_t auto_log) {
  if (stream == nullptr || indicators == nullptr || values == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_execute_insert_table(stream, indicators, values, buffered, auto_log);
  });
}

int DB_stream_flush_buffered_inserts(DB_STREAM* stream) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    DB_INSERT_STREAM* ins = stream->inserts;
    const int32_t refused = ins != nullptr ? ins->refused : 0;
    if (ins != nullptr) ins->refused = 0;
    if (int rc = db_stream_flush_inserts(stream); rc != 0) return rc;
    if (int rc = DB_trans_auto_commit_control(stream->session); rc != 0) return rc;
    // The rows written are kept (and committed as the control says); the batch still lacks
    // the refused row, which its flush reports with the refusal's record.
    if (refused != 0) {
      stream->xerr = ins->refused_error;
      return static_cast<int>(refused);
    }
    return static_cast<int>(TQ_SUCCESS);
  });
}

}  // extern "C"

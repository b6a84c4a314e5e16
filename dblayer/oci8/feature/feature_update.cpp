// The update stream: one set of column values applied to every row a where text selects. Plain
// columns go in one UPDATE (retried once with the feature table joined when the text names its
// columns); a new shape rewrites the features of the selected rows under their own ids, in
// ROWID batches of 100, and gives rows whose spatial column is NULL a new feature; BLOB and
// CLOB values are written through their locators after the DML. The column binds, the execute
// with its LOB writes and the feature rewrite serve the row edits too.
//
// Owner, table and column names must be identifiers before they go into a text; the where
// text must be one balanced expression.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/feature/feature_edit.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/sdo/sdo_anno.h"
#include "dblayer/oci8/sdo/sdo_norm_stream.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/search/search_grid.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/db_layer.h"
#include "vek/db_row_lock.h"
#include "vek/db_stream_edit.h"
#include "vek/db_stream_query.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_row_transfer.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Rows fetched, bound and rewritten at a time. The LOB locator arrays, the row-id buffers and the
// binds of the locator select are all sized by it, so they change together.
constexpr int32_t kBatch = 100;
// An extended Oracle ROWID prints as 18 characters.
constexpr int32_t kRowIdLength = 18;
// Room for one fetched row id: 18 characters and the terminator SQLT_STR adds make 19, held in a
// stride of 20.
constexpr int32_t kSelectStride = 20;
// Tested against layer_flags. When it is set, the feature rewrites leave the grid index alone.
constexpr int32_t kLoadOnly = 0x100000;
constexpr int32_t kAnno = 0x200000;
constexpr int32_t kUpdatePrivilege = 4;
// One fixed name is enough for repeated calls: Oracle moves a savepoint when the same name is set
// again.
constexpr const char* kNormalizedSavepoint = "vek_normalized_update";

// Reads the error before db_sda_free, because the statement handle is its source. The statement is
// gone on return, so a caller that reuses a prepared statement has to prepare it again.
int S_fail(DB_STREAM* stream, DB_SDA* sda, const char* message) {
  const DB_OCI_ERROR error = db_sda_get_error(sda);
  TQS_print_debug(stderr, "%s (%d).\n", message, error.ora_code);
  db_edit_record_error(stream, error);
  db_sda_free(sda);
  return TQ_DBMS_ERROR;
}

// A TQ_BLOB column counts as a LOB only when the database type is BLOB or CLOB. Other TQ_BLOB
// columns bind their bytes straight into the UPDATE and need no locator.
bool S_is_lob(const DB_UPDATE_COLUMN& c) {
  return c.def.column_type == TQ_BLOB && (c.dbms_type == SQLT_BLOB || c.dbms_type == SQLT_CLOB);
}

// Bytes a column's value takes in its slot, or -1 for a type that cannot be updated. A string gets
// one byte for the terminator, and a declared size of 0 or less counts as 1.
int32_t S_slot_size(const TQ_COLUMN_DEF& def) {
  int32_t n = 0;
  switch (def.column_type) {
    case TQ_SMALLINT: n = 2; break;
    case TQ_INTEGER:
    case TQ_FLOAT: n = 4; break;
    case TQ_DOUBLE: n = 8; break;
    case TQ_BLOB: n = static_cast<int32_t>(sizeof(TQ_BLOB_INFO)); break;
    case TQ_STRING: n = (def.size > 0 ? def.size : 1) + 1; break;
    case TQ_DATE: n = 7; break;
    case TQ_SHAPE: n = static_cast<int32_t>(sizeof(TQS_COMP_FEATURE)); break;
    case TQ_RASTER: n = static_cast<int32_t>(sizeof(TQ_RASTERATTR)); break;
    default: return -1;
  }
  // Rounds up to a multiple of 8: a 2-byte smallint takes 8 bytes, and a string of size 10 needs
  // 11 and takes 16.
  return (n + 7) & ~7;
}

// The length given to the bind, not the slot size. Shape and raster columns store a 4-byte id in
// the business row. For a string it is the slot less its terminator, 15 for a 16-byte slot. BLOBs
// give 0 because they are bound elsewhere, at each execute.
int32_t S_bind_size(const DB_UPDATE_COLUMN& c) {
  switch (c.def.column_type) {
    case TQ_SMALLINT: return 2;
    case TQ_INTEGER:
    case TQ_SHAPE:
    case TQ_RASTER: return 4;
    case TQ_FLOAT: return 4;
    case TQ_DOUBLE: return 8;
    case TQ_STRING: return static_cast<int32_t>(c.value.size()) - 1;
    case TQ_DATE: return 7;
    default: return 0;
  }
}

// Both parts go into the text unquoted. S_init_update_table has checked them as identifiers by
// then.
std::string S_business(const DB_EDIT_STREAM& e) { return format("%s.%s", e.owner, e.table); }

// ---- LOB columns ----------------------------------------------------------------------------

// The row-id select of the rows the update touches, prepared with each update text.
int S_gen_LOB_update_stmt(DB_STREAM* stream, DB_EDIT_STREAM& e, const std::string& where) {
  for (DB_UPDATE_COLUMN& c : e.columns) {
    // Locators are allocated once per column, one for each row of a batch, and kept when the
    // statement is prepared again.
    if (!S_is_lob(c) || c.locators != nullptr) continue;
    if (db_lob_locators_alloc(stream->session, &c.locators, kBatch) != 0)
      return TQ_SERVER_OUT_OF_MEMORY;
  }
  DB_SDA* sda = &e.lob_rowid_sda;
  db_sda_free(sda);
  db_sda_init(stream->session, sda);
  sda->define_slots = 1;
  // The condition may hold a :row bind for each row of a by-ROWID update, so update_rows must be
  // set before this call.
  sda->bind_slots = e.update_rows + 1;
  std::string sql = format("SELECT ROWID FROM %s", S_business(e).c_str());
  if (!where.empty()) sql += format(" WHERE %s", where.c_str());
  if (db_stream_prepare_stmt(stream, sda, sql.c_str()) != 0) {
    db_sda_free(sda);
    return TQ_DBMS_ERROR;
  }
  e.lob_rowids.assign(static_cast<std::size_t>(kBatch * kSelectStride), '\0');
  if (db_sda_define_array(sda, 1, e.lob_rowids.data(), kSelectStride, SQLT_STR, nullptr, nullptr,
                          kSelectStride, nullptr) != 0)
    return S_fail(stream, sda, "S_gen_LOB_update_stmt::OCI Define Error");
  // S_execute_update_table runs the select only when this is set.
  e.lob_rowid_prepared = 1;
  return TQ_SUCCESS;
}

// Writes the callers' LOB values into the rows the row-id select found.
int S_update_attr_LOBS(DB_STREAM* stream, DB_EDIT_STREAM& e) {
  // Only LOB columns with a value take part. A NULL one is finished once the UPDATE has stored the
  // NULL, and its column stays out of the locator select.
  std::vector<DB_UPDATE_COLUMN*> lobs;
  for (DB_UPDATE_COLUMN& c : e.columns) {
    if (S_is_lob(c) && c.indicator == 0) lobs.push_back(&c);
  }
  if (lobs.empty()) return TQ_SUCCESS;
  DB_SDA* rowids = &e.lob_rowid_sda;
  // The row-id array holds the n rows of the last fetch from its start.
  int32_t cumulative = db_sda_get_row_count(rowids);
  // S_execute_update_table has already run the select and fetched the first batch, so the count so
  // far is the size of that batch. A full batch means there may be more rows to fetch.
  int32_t n = cumulative;
  bool more = n == kBatch;
  DB_SDA* sda = &e.lob_locator_sda;
  // The locator select names this row's non-NULL LOB columns: made for each call.
  e.lob_locator_rows = 0;
  while (n > 0) {
    // Built on the first pass only. Later batches reuse the statement by writing new row ids into
    // the same bound buffers.
    if (e.lob_locator_rows == 0) {
      std::string sql = "SELECT ";
      for (DB_UPDATE_COLUMN* c : lobs) sql += format("%s,", c->name.c_str());
      sql.pop_back();
      sql += format(" FROM %s WHERE ROWID IN (", S_business(e).c_str());
      for (int32_t i = 0; i < kBatch; ++i) sql += format(" :r%d,", i);
      sql.pop_back();
      // Oracle lets a LOB be written through a locator only when its row is locked, hence FOR
      // UPDATE. The locators need not come back in the order of the row ids, since every row
      // receives the same values.
      sql += ") FOR UPDATE ORDER BY (ROWID)";
      db_sda_free(sda);
      db_sda_init(stream->session, sda);
      sda->bind_slots = kBatch;
      sda->define_slots = static_cast<int32_t>(lobs.size());
      // Sized before the binds below, which hand OCI the addresses of these elements. Resizing
      // either vector afterwards would leave the binds pointing at freed memory.
      e.lob_bound_rowids.assign(static_cast<std::size_t>(kBatch) * DB_ROWID_TEXT_SIZE, '\0');
      e.lob_bound_indicators.assign(static_cast<std::size_t>(kBatch), -1);
      if (db_sda_prepare_stmt(sda, sql.c_str()) != 0)
        return S_fail(stream, sda, "S_update_attr_LOBS OCI Error");
      for (int32_t i = 0; i < kBatch; ++i) {
        const std::string name = format(":r%d", i);
        if (db_sda_bind_by_name(sda, name.c_str(),
                                &e.lob_bound_rowids[static_cast<std::size_t>(i) * DB_ROWID_TEXT_SIZE],
                                DB_ROWID_TEXT_SIZE, SQLT_STR,
                                &e.lob_bound_indicators[static_cast<std::size_t>(i)], nullptr) != 0)
          return S_fail(stream, sda, "S_update_attr_LOBS OCI Error");
      }
      for (std::size_t k = 0; k < lobs.size(); ++k) {
        // Column k of the select fills the locators array of the k-th LOB in the list, so
        // c->locators[r] belongs to row r of the batch.
        if (db_sda_define_array(sda, static_cast<int32_t>(k) + 1, lobs[k]->locators,
                                static_cast<int32_t>(sizeof(OCILobLocator*)),
                                static_cast<uint16_t>(lobs[k]->dbms_type), nullptr, nullptr,
                                sizeof(OCILobLocator*), nullptr) != 0)
          return S_fail(stream, sda, "S_update_attr_LOBS OCI Error");
      }
      e.lob_locator_rows = kBatch;
    }
    // The statement always has 100 row-id binds. With 37 rows, binds 0 to 36 hold ids and 37 to 99
    // are blank with a NULL indicator. A NULL in an IN list matches no row, so a short batch needs
    // no statement of its own.
    for (int32_t i = 0; i < kBatch; ++i) {
      char* slot = &e.lob_bound_rowids[static_cast<std::size_t>(i) * DB_ROWID_TEXT_SIZE];
      std::memset(slot, 0, DB_ROWID_TEXT_SIZE);
      if (i < n) {
        std::memcpy(slot, &e.lob_rowids[static_cast<std::size_t>(i) * kSelectStride],
                    kRowIdLength);
        e.lob_bound_indicators[static_cast<std::size_t>(i)] = 0;
      } else {
        std::memset(slot, ' ', kRowIdLength);
        e.lob_bound_indicators[static_cast<std::size_t>(i)] = -1;
      }
    }
    // The iteration count asks the execute to fetch up to n rows at once, so the locator arrays
    // are filled on return and no separate fetch follows. DB_ORA_NO_DATA only says that the select
    // ended within those rows.
    const int rc = db_sda_execute_stmt(sda, static_cast<uint32_t>(n), DB_EXEC_DEFAULT);
    if (rc != 0 && rc != DB_ORA_NO_DATA) return S_fail(stream, sda, "S_update_attr_LOBS OCI Error");
    const int32_t rows = db_sda_get_row_count(sda);
    // The UPDATE has run by now. Finding none of its rows again is reported as a failure, because
    // the LOB values would otherwise go missing silently.
    if (rows <= 0) {
      TQS_print_debug(stderr, "S_update_attr_LOBS::No locators retuned on fetch.\n");
      return DB_ORA_NO_DATA;
    }
    for (int32_t r = 0; r < rows; ++r) {
      for (DB_UPDATE_COLUMN* c : lobs) {
        TQ_BLOB_INFO blob{};
        // The slot holds a TQ_BLOB_INFO, not the bytes. Copying it out avoids reading a struct
        // through a char buffer.
        std::memcpy(&blob, c->value.data(), sizeof blob);
        uint32_t amount = static_cast<uint32_t>(blob.length);
        // A value of no length has nothing to write, and the row keeps what the UPDATE stored
        // through its bound locator.
        if (blob.length <= 0) continue;
        // LOB offsets in OCI count from 1, so each value is written from the start of the LOB.
        if (db_sda_lob_write(sda, c->locators[r], blob.data, static_cast<uint32_t>(blob.length), 1,
                             &amount) != 0) {
          const DB_OCI_ERROR error = db_sda_get_error(sda);
          TQS_print_debug(stderr, "S_update_attr_LOBS::OCILobWrite error (%d)\n", error.ora_code);
          db_edit_record_error(stream, error);
          return TQ_DBMS_ERROR;
        }
      }
    }
    if (!more) break;
    // Overwrites lob_rowids from its first element. The ids of the finished batch are no longer
    // needed, as they were copied into the bound buffers.
    const int fetched = db_sda_fetch_stmt(rowids, kBatch);
    if (fetched != 0 && fetched != DB_ORA_NO_DATA) {
      TQS_print_debug(stderr, "S_update_attr_LOBS::OCI Fetch error (%d).\n", fetched);
      db_edit_record_error(stream, db_sda_get_error(rowids));
      return TQ_DBMS_ERROR;
    }
    // The row count is a running total, so the batch size is the difference. For 250 rows the
    // totals are 100, 200 and 250, giving batches of 100, 100 and 50. For exactly 200 rows the
    // third fetch leaves the total at 200, n becomes 0 and the loop ends.
    const int32_t total = db_sda_get_row_count(rowids);
    n = total - cumulative;
    cumulative = total;
    more = fetched == 0 && n == kBatch;
  }
  return TQ_SUCCESS;
}

}  // namespace

// ---- Shared with the row edits --------------------------------------------------------------

int db_update_copy_row(DB_EDIT_STREAM& e, const int16_t* indicators, void** values) {
  // Fills the slots that the prepared statements are bound to, in column order, so a new row needs
  // no new bind for the plain types. Both arrays must have an entry for each column.
  for (std::size_t i = 0; i < e.columns.size(); ++i) {
    DB_UPDATE_COLUMN& c = e.columns[i];
    // Clears what an earlier, longer value left behind. The zero fill also supplies the terminator
    // of a string, which is copied without one.
    std::fill(c.value.begin(), c.value.end(), 0);
    // An indicator of 1 marks NULL, and so does a missing value pointer. Either becomes -1, which
    // is what OCI reads as NULL.
    if (indicators[i] == 1 || values[i] == nullptr) {
      c.indicator = -1;
      c.length = 0;
      continue;
    }
    c.indicator = 0;
    c.length = static_cast<uint16_t>(S_bind_size(c));
    switch (c.def.column_type) {
      case TQ_SMALLINT:
      case TQ_INTEGER:
      case TQ_FLOAT:
      case TQ_DOUBLE:
        std::memcpy(c.value.data(), values[i], static_cast<std::size_t>(S_bind_size(c)));
        break;
      case TQ_STRING: {
        const char* chars = static_cast<const char*>(values[i]);
        // Stops at the slot's last byte, so a caller's string that is longer or has no terminator
        // is cut there: a 16-byte slot takes at most 15 characters.
        const std::size_t n = strnlen(chars, c.value.size() - 1);
        std::memcpy(c.value.data(), chars, n);
        c.length = static_cast<uint16_t>(n);
        break;
      }
      case TQ_DATE: db_tm_to_date(static_cast<const struct tm*>(values[i]), c.value.data()); break;
      case TQ_SHAPE: {
        // The slot holds the feature id the statements bind; the shape stays the caller's.
        const int32_t fid = static_cast<const TQS_COMP_FEATURE*>(values[i])->shape.fid;
        std::memcpy(c.value.data(), &fid, 4);
        c.length = 4;
        break;
      }
      // Only the descriptor is copied. The bytes stay in the caller's buffer and are read when the
      // statement runs, so that buffer must stay valid until then.
      case TQ_BLOB: std::memcpy(c.value.data(), values[i], sizeof(TQ_BLOB_INFO)); break;
      case TQ_RASTER: {
        // The slot holds the raster id the statements bind.
        const int32_t id = static_cast<const TQ_RASTERATTR*>(values[i])->raster_id;
        std::memcpy(c.value.data(), &id, 4);
        c.length = 4;
        break;
      }
      default: return TQ_INVALID_COLUMN_TYPE;
    }
  }
  return TQ_SUCCESS;
}

// Puts a feature id into the slot of the spatial column. The statement is bound to the slot's
// address, so the next execute picks the id up without a new bind. It also lifts a NULL set by
// db_update_copy_row, and does nothing when there is no shape column.
void db_update_set_fid(DB_EDIT_STREAM& e, int32_t fid) {
  if (e.shape_column < 0) return;
  DB_UPDATE_COLUMN& c = e.columns[static_cast<std::size_t>(e.shape_column)];
  std::memcpy(c.value.data(), &fid, 4);
  c.indicator = 0;
  c.length = 4;
}

// Binds the slots of the first count columns by address. OCI reads the value, indicator and length
// at each execute, so the columns and their value buffers must not be moved or resized while the
// statement is in use.
int db_update_bind_columns(DB_STREAM* stream, DB_EDIT_STREAM& e, DB_SDA* sda, int32_t count,
                           bool with_shape) {
  for (int32_t i = 0; i < count; ++i) {
    DB_UPDATE_COLUMN& c = e.columns[static_cast<std::size_t>(i)];
    // The address and length of a BLOB's data change from row to row, so S_execute_update_table
    // binds these columns each time it runs.
    if (c.def.column_type == TQ_BLOB) continue;
    if (c.def.column_type == TQ_SHAPE && !with_shape) continue;
    // The number is the column's position, not a count of the binds made. It must agree with the
    // text from db_update_set_list, which skips the shape under the same condition.
    const std::string name = format(":a%d", i + 1);
    if (db_sda_bind_by_name(sda, name.c_str(), c.value.data(), S_bind_size(c),
                            db_column_external_type(c.def.column_type), &c.indicator, &c.length) != 0) {
      const DB_OCI_ERROR error = db_sda_get_error(sda);
      TQS_print_debug(stderr, "S_bind_column OCI Bind Error (%d).\n", error.ora_code);
      db_edit_record_error(stream, error);
      return TQ_DBMS_ERROR;
    }
  }
  return TQ_SUCCESS;
}

// The SET list of columns [0, count): "A = :a1, B = :a2", the shape column only with_shape.
std::string db_update_set_list(const DB_EDIT_STREAM& e, int32_t count, bool with_shape) {
  std::string list;
  for (int32_t i = 0; i < count; ++i) {
    const DB_UPDATE_COLUMN& c = e.columns[static_cast<std::size_t>(i)];
    if (c.def.column_type == TQ_SHAPE && !with_shape) continue;
    // Numbers follow the position even when the shape is left out: for NAME, SHAPE, AGE without
    // the shape the list is "NAME = :a1, AGE = :a3". BLOB columns are listed here although they
    // are bound later.
    list += format("%s%s = :a%d", list.empty() ? "" : ", ", c.name.c_str(), i + 1);
  }
  return list;
}

// The annotation columns an update of the shape writes beside the object: 0, 1 (CAD data) or 2
// (and text), none when the caller lists either itself.
int32_t S_sdo_anno_columns(const DB_STREAM* stream, const DB_EDIT_STREAM& e, int32_t count) {
  // A table without a layer, or a layer that keeps no annotation, adds nothing to the SET list.
  if (stream->layer == nullptr || !db_sqltype_layer_has_anno(stream->layer->layer_flags)) return 0;
  bool shape = false;
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(e.columns.size()); ++i) {
    const std::string& name = e.columns[static_cast<std::size_t>(i)].name;
    // Compared without case, as Oracle treats unquoted names. Naming a column twice in one SET
    // list is an error, so a caller who lists either annotation column takes charge of both.
    if (strcasecmp(name.c_str(), "TQ_ANNO_CAD_DATA") == 0 ||
        strcasecmp(name.c_str(), "TQ_ANNO_TEXT") == 0)
      return 0;
    if (e.columns[static_cast<std::size_t>(i)].def.column_type == TQ_SHAPE) shape = true;
  }
  if (!shape) return 0;
  return (stream->layer->layer_flags & TQS_SHAPE_HAS_ANNO) != 0 ? 2 : 1;
}

// The SET list for a layer whose shapes are objects in the business row. The spatial column is
// assigned a constructor expression with binds of its own, which db_update_bind_sdo_shape
// supplies. The other columns keep their :a binds by position.
int db_update_sdo_set_list(DB_STREAM* stream, const DB_EDIT_STREAM& e, int32_t count,
                           std::string* list) {
  list->clear();
  for (int32_t i = 0; i < count; ++i) {
    const DB_UPDATE_COLUMN& c = e.columns[static_cast<std::size_t>(i)];
    *list += format("%s%s = ", list->empty() ? "" : ", ", c.name.c_str());
    if (c.def.column_type != TQ_SHAPE) {
      *list += format(":a%d", i + 1);
    } else if (int rc = db_sqltype_append_geometry_constructor(stream, *list); rc != 0) {
      return rc;
    }
  }
  const int32_t anno = S_sdo_anno_columns(stream, e, count);
  // The leading comma needs no check: annotation columns are added only when the shape is in the
  // list, so the list is not empty here.
  if (anno > 0) *list += ", TQ_ANNO_CAD_DATA = :anno_cad";
  if (anno > 1) *list += ", TQ_ANNO_TEXT = :anno_text";
  return TQ_SUCCESS;
}

// Sets up arrays for one row and binds them to the update statement, which must be prepared
// already. Values go in later through db_update_buffer_sdo_shape, so one bind can serve several
// rows.
int db_update_bind_sdo_shape(DB_STREAM* stream, DB_EDIT_STREAM& e) {
  DB_SQLTYPE_ARRAYS* b = db_sqltype_arrays(stream);
  if (b == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  b->window = 0;
  int rc = db_sqltype_init_bind(stream, 1);
  if (rc == 0) rc = db_sqltype_bind_columns(stream, &e.update_sda);  // frees it on failure
  // A failed bind has freed the statement, so the flag has to be cleared with it.
  if (rc != 0) e.update_prepared = 0;
  return rc;
}

// Loads the shape for the next execute into row 0 of the arrays bound by db_update_bind_sdo_shape,
// or marks that row NULL when shape is null. It must run after that bind and before the execute.
int db_update_buffer_sdo_shape(DB_STREAM* stream, DB_EDIT_STREAM& e, TQS_COMP_FEATURE* shape) {
  const int rc = shape != nullptr ? db_sqltype_buffer_feature(stream, shape, 0)
                                  : db_sqltype_set_null_row(stream, 0);
  if (rc != 0) return rc;
  const int32_t anno = S_sdo_anno_columns(stream, e, static_cast<int32_t>(e.columns.size()));
  if (anno == 0) return TQ_SUCCESS;
  // The row's annotation columns follow its shape; NULL for a NULL shape or one without.
  if (int value = db_sqltype_anno_columns_of(shape, &e.anno_cad, e.anno_text, sizeof e.anno_text);
      value != 0)
    return value;
  // Empty annotation is stored as NULL, not as a value of no length.
  e.anno_cad_indicator = e.anno_cad.empty() ? -1 : 0;
  e.anno_text_indicator = e.anno_text[0] == '\0' ? -1 : 0;
  DB_SDA* sda = &e.update_sda;
  // Bound again for each row, because the CAD buffer can move and both lengths change with the
  // shape. The data lives in the stream, not in a local, since OCI reads it only at the execute.
  if (db_sda_bind_by_name(sda, ":anno_cad", e.anno_cad.data(),
                          static_cast<int32_t>(e.anno_cad.size()), SQLT_LBI, &e.anno_cad_indicator,
                          nullptr) != 0 ||
      (anno > 1 && db_sda_bind_by_name(sda, ":anno_text", e.anno_text,
                                       static_cast<int32_t>(std::strlen(e.anno_text)), SQLT_CHR,
                                       &e.anno_text_indicator, nullptr) != 0)) {
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    TQS_print_debug(stderr, "S_bind_column OCI Bind Error (%d).\n", error.ora_code);
    db_edit_record_error(stream, error);
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// True when the shape is an object in the business row itself, so there is no feature table to
// rewrite. Without a layer the answer is no.
bool db_update_sdo_column(const DB_STREAM* stream) {
  return stream->layer != nullptr &&
         db_layer_storage_kind(stream->layer->layer_flags) == DB_STORAGE_SDO_COLUMN;
}

bool db_update_has_lobs(const DB_EDIT_STREAM& e) {
  for (const DB_UPDATE_COLUMN& c : e.columns) {
    if (S_is_lob(c)) return true;
  }
  return false;
}

// Prepares the UPDATE, then the row-id select when there are LOB columns, then binds the plain
// columns. lob_where must choose the same rows as the UPDATE's own condition; when empty, the
// select covers the whole table. update_rows must be set beforehand, as it counts toward the bind
// slots.
int db_update_prepare(DB_STREAM* stream, DB_EDIT_STREAM& e, const std::string& sql,
                      const std::string& lob_where, int32_t count, bool with_shape) {
  DB_SDA* sda = &e.update_sda;
  db_sda_free(sda);
  db_sda_init(stream->session, sda);
  const bool lobs = db_update_has_lobs(e);
  // Four more for the object binds of an SDO_GEOMETRY column.
  sda->bind_slots = static_cast<int32_t>(e.columns.size()) + 2 + e.update_rows + 6;
  if (int rc = db_stream_prepare_stmt(stream, sda, sql.c_str()); rc != 0) {
    // A missing table or column gets a code of its own. S_plain_update depends on
    // TQ_COLUMN_NOEXIST to decide on its second attempt.
    const int32_t ora = stream->xerr.dbms_code;
    db_sda_free(sda);
    if (ora == DB_ORA_TABLE_NOT_FOUND) return TQ_TABLE_NOEXIST;
    if (ora == DB_ORA_COLUMN_NOT_FOUND) return TQ_COLUMN_NOEXIST;
    return rc;
  }
  e.update_prepared = 1;
  if (lobs) {
    if (int rc = S_gen_LOB_update_stmt(stream, e, lob_where); rc != 0) return rc;
  }
  // with_shape must match the text in sql. When it is false, the caller binds the object itself or
  // has left the shape out of the SET list.
  return db_update_bind_columns(stream, e, sda, count, with_shape);
}

// Runs the prepared UPDATE once with the values now in the slots, in three steps: bind the BLOB
// columns, fetch the first row ids when LOB values are to follow, then execute and write the LOBs.
// It returns TQ_NO_ROWS_UPDATED when no row matched, which some callers accept. On most failures
// the statement is freed and its flag cleared.
int S_execute_update_table(DB_STREAM* stream, DB_EDIT_STREAM& e) {
  DB_SDA* sda = &e.update_sda;
  bool lob_values = false;
  for (std::size_t i = 0; i < e.columns.size(); ++i) {
    DB_UPDATE_COLUMN& c = e.columns[i];
    if (c.def.column_type != TQ_BLOB) continue;
    const std::string name = format(":a%d", static_cast<int>(i) + 1);
    int rc = 0;
    if (S_is_lob(c)) {
      // The UPDATE needs one locator per LOB column and uses element 0. S_update_attr_LOBS fetches
      // row locators into the same array, so the element is reset before each execute.
      db_lob_locators_reset(stream->session, c.locators, 1);
      rc = db_sda_bind_by_name(sda, name.c_str(), &c.locators[0],
                               static_cast<int32_t>(sizeof(OCILobLocator*)),
                               static_cast<uint16_t>(c.dbms_type), &c.indicator, nullptr);
      if (c.indicator != -1) lob_values = true;
    } else {
      TQ_BLOB_INFO blob{};
      std::memcpy(&blob, c.value.data(), sizeof blob);
      // A column that is not a LOB takes its bytes directly from the caller's buffer. For a NULL
      // the descriptor is all zeros and the indicator alone decides.
      rc = db_sda_bind_by_name(sda, name.c_str(), blob.data, blob.length, SQLT_LBI, &c.indicator,
                               nullptr);
    }
    if (rc != 0) return S_fail(stream, sda, "S_execute_update_table OCI Bind Error");
  }
  // Runs before the UPDATE because the UPDATE may change the very columns the condition tests:
  // with "STATUS = 1" and a SET of STATUS to 2, a later select would find nothing. Oracle fixes a
  // query's rows when it is executed, so fetches made after the UPDATE still return the same
  // selection.
  if (lob_values && e.lob_rowid_prepared != 0) {
    const int rc = db_sda_execute_stmt(&e.lob_rowid_sda, kBatch, DB_EXEC_DEFAULT);
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      TQS_print_debug(stderr, "S_execute_update_table (LOB Rowid)::OCI Exec/Fetch error (%d).\n",
                      e.lob_rowid_sda.last_ora);
      db_edit_record_error(stream, db_sda_get_error(&e.lob_rowid_sda));
      db_sda_free(&e.lob_rowid_sda);
      db_sda_free(sda);
      e.lob_rowid_prepared = 0;
      e.update_prepared = 0;
      return TQ_DBMS_ERROR;
    }
  }
  if (db_sda_execute(sda, 1) != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    // An unknown column can show up at the execute as well as at the prepare. Both give the same
    // code, so S_plain_update tries the join in either case, and it frees the statement itself.
    if (error.ora_code == DB_ORA_COLUMN_NOT_FOUND) {
      db_edit_record_error(stream, error);
      return TQ_COLUMN_NOEXIST;
    }
    TQS_print_debug(stderr, "S_execute_update_table OCI Execute Error (%d).\n", error.ora_code);
    db_edit_record_error(stream, error);
    db_sda_free(sda);
    e.update_prepared = 0;
    return TQ_DBMS_ERROR;
  }
  // Without an updated row there is nothing to write LOBs into.
  if (db_sda_get_row_count(sda) <= 0) return TQ_NO_ROWS_UPDATED;
  if (lob_values) return S_update_attr_LOBS(stream, e);
  return TQ_SUCCESS;
}

int db_update_execute(DB_STREAM* stream, DB_EDIT_STREAM& e) { return S_execute_update_table(stream, e); }

// ---- Feature rewrites -----------------------------------------------------------------------

// Prepares the F<n> update of n features by id (one statement per batch size) and, outside
// load-only mode, the grid-index insert.
int db_init_update_features(DB_STREAM* stream, DB_EDIT_STREAM& e, int32_t n) {
  const TQ_LAYERINFO& layer = *stream->layer;
  const int32_t kind = db_layer_storage_kind(layer.layer_flags);
  // Only these storages keep a feature in one feature-table row that an UPDATE by fid can replace.
  // NORMALIZED layers go through the db_sdo functions, and SDO_GEOMETRY columns through
  // S_update_sdo_column.
  if (kind != DB_STORAGE_LONG_RAW && kind != DB_STORAGE_BLOB && kind != DB_STORAGE_SDO_OBJECT)
    return TQ_REFUSED;
  const bool objects = kind == DB_STORAGE_SDO_OBJECT;
  char table[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(&layer, table, sizeof table, 1);
  std::string sql = format("UPDATE %s SET numofpts = :numofpts, entity = :entity, eminx = :eminx, "
                           "eminy = :eminy, emaxx = :emaxx, emaxy = :emaxy, eminz = :eminz, "
                           "emaxz = :emaxz, min_measure = :min_measure, max_measure = "
                           ":max_measure, area = :area, len = :len, ",
                           table);
  if ((layer.layer_flags & kAnno) != 0) sql += "anno_text = :anno_text, ";
  if (objects) {
    // The object constructor of the feature-table writes; the annotation tail beside it.
    if ((layer.layer_flags & kAnno) != 0) sql += "anno = :anno, ";
    sql += "points = ";
    if (int rc = db_sqltype_append_geometry_constructor(stream, sql); rc != 0) return rc;
    sql += " WHERE fid IN (";
  } else {
    sql += "points = :points WHERE fid IN (";
  }
  // For n of 3 this gives ":f0, :f1, :f2". All n features take the same shape, so one execute with
  // a list replaces n single updates.
  for (int32_t i = 0; i < n; ++i) sql += format("%s:f%d", i == 0 ? "" : ", ", i);
  sql += ")";
  DB_SDA* sda = &e.feature_sda;
  db_sda_free(sda);
  db_sda_init(stream->session, sda);
  sda->bind_slots = 20 + n;
  if (int rc = db_stream_prepare_stmt(stream, sda, sql.c_str()); rc != 0) {
    db_sda_free(sda);
    return rc;
  }
  // Remembers the batch size the text was made for. db_execute_update_features compares against it
  // and prepares again when it differs.
  e.feature_rows = n;
  // Sized before its elements are bound. Later batches copy new ids into it and never resize it.
  e.fids.assign(static_cast<std::size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    const std::string name = format(":f%d", i);
    if (db_sda_bind_by_name(sda, name.c_str(), &e.fids[static_cast<std::size_t>(i)], 4, SQLT_INT,
                            nullptr, nullptr) != 0)
      return S_fail(stream, sda, "db_init_update_features OCI Bind Error");
  }
  // Object storage stops here without a grid-index insert, since Oracle Spatial maintains the
  // index of the objects.
  if (objects) {
    DB_SQLTYPE_ARRAYS* b = db_sqltype_arrays(stream);
    if (b == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    b->window = 0;
    int rc = db_sqltype_init_bind(stream, 1);
    if (rc == 0) rc = db_sqltype_bind_columns(stream, sda);
    if (rc != 0) return rc;
    e.feature_update_prepared = 1;
    return TQ_SUCCESS;
  }
  // The grid insert is set up only if the stream has none yet, so a change of batch size does not
  // repeat it.
  if ((layer.layer_flags & kLoadOnly) == 0 && stream->search.spix == nullptr) {
    int rc = db_init_insert_spix(stream);
    if (rc == 0) rc = S_bind_spix_record(stream);
    if (rc != 0) return rc;
  }
  e.feature_update_prepared = 1;
  return TQ_SUCCESS;
}

// Gives features fids[0..n) the new shape under their own ids: their F<n> rows, their grid
// cells (written by the caller's db_execute_insert_spix), the edit envelope.
int db_execute_update_features(DB_STREAM* stream, DB_EDIT_STREAM& e, TQS_COMP_FEATURE* shape,
                               const int32_t* fids, int32_t n) {
  const TQ_LAYERINFO& layer = *stream->layer;
  // With 250 rows the statement is prepared for 100, used again for the second 100 and prepared
  // once more for the last 50.
  if (n != e.feature_rows) {
    if (int rc = db_init_update_features(stream, e, n); rc != 0) return rc;
  }
  TQ_LAYERINFO* cached = nullptr;
  if (int rc = DB_layer_get_info(stream->session, stream, layer.layer_id, &cached); rc != 0)
    return rc;
  // A batch of one row: the shape's values are worked out once and shared by every feature in the
  // id list.
  DB_FEATURE_BATCH b;
  b.fids.assign(1, 0);
  b.numofpts.assign(1, 0);
  b.entities.assign(1, 0);
  b.measure_indicators.assign(1, -1);
  for (auto& d : b.doubles) d.assign(1, 0.0);
  b.anno_texts.assign(256, '\0');
  const bool objects = db_layer_storage_kind(layer.layer_flags) == DB_STORAGE_SDO_OBJECT;
  std::string anno;
  if (objects) {
    if (int rc = db_sdo_feature_row(stream, shape, 0, &anno); rc != 0) return rc;
  }
  db_feature_row_values(*cached, *shape, &b, 0);
  // A negative result is an error code, not a size, and goes back to the caller as it is.
  const int32_t length = TQS_get_compressed_buffer_size(shape);
  if (length < 0) return length;
  DB_SDA* sda = &e.feature_sda;
  const char* names[10] = {":eminx", ":eminy", ":emaxx", ":emaxy", ":eminz",
                           ":emaxz", ":min_measure", ":max_measure", ":area", ":len"};
  // The value binds are made on every call because they point into b, which lives only as long as
  // this call. Only the id binds last from one call to the next.
  int rc = db_sda_bind_by_name(sda, ":numofpts", b.numofpts.data(), 4, SQLT_INT, nullptr, nullptr);
  if (rc == 0) rc = db_sda_bind_by_name(sda, ":entity", b.entities.data(), 2, SQLT_INT, nullptr, nullptr);
  for (int i = 0; rc == 0 && i < 10; ++i) {
    // Positions 6 and 7 are the two measures, the only doubles that can be NULL. Their shared
    // indicator starts at -1.
    void* indicator = (i == 6 || i == 7) ? b.measure_indicators.data() : nullptr;
    rc = db_sda_bind_by_name(sda, names[i], b.doubles[i].data(), 8, SQLT_FLT, indicator, nullptr);
  }
  if (rc == 0 && (layer.layer_flags & kAnno) != 0)
    rc = db_sda_bind_by_name(sda, ":anno_text", b.anno_texts.data(), 256, SQLT_STR, nullptr, nullptr);
  if (rc == 0 && objects && (layer.layer_flags & kAnno) != 0)
    rc = db_sda_bind_by_name(sda, ":anno", anno.data(), static_cast<int32_t>(anno.size()), SQLT_LBI,
                             nullptr, nullptr);
  if (rc == 0 && !objects)
    rc = db_sda_bind_by_name(sda, ":points", shape->buffer, length, SQLT_LBI, nullptr, nullptr);
  if (rc != 0) return S_fail(stream, sda, "db_execute_update_features OCI Bind Error");
  // Written in place, since the statement is bound to these elements.
  for (int32_t i = 0; i < n; ++i) e.fids[static_cast<std::size_t>(i)] = fids[i];
  if (db_sda_execute(sda, 1) != 0) {
    // S_fail frees the statement. A batch size of 0 matches no later call, so the next one
    // prepares it again.
    e.feature_rows = 0;
    return S_fail(stream, sda, "db_execute_update_features OCI Execute Error");
  }
  // One union covers the whole batch, as all n features now have the same extent.
  db_stream_union_envelope(stream, b.doubles[0][0], b.doubles[1][0], b.doubles[2][0],
                           b.doubles[3][0]);
  // Oracle Spatial keeps the index of F<n>'s objects itself.
  if ((layer.layer_flags & kLoadOnly) != 0 || objects) return TQ_SUCCESS;
  // The old cells go; the new ones are buffered under each feature's id.
  if (int r = db_init_delete_spix_array(stream, 1, n, e.fids.data()); r != 0) return r;
  if (int r = db_execute_delete_spix_array(stream); r != 0) {
    // The delete leaves its error in the session, while callers look for it in the stream.
    db_stream_copy_xerr(stream->session, stream);
    return r;
  }
  // The index records take their id from the shape, so it carries each feature's id in turn. The
  // shape belongs to the caller, and its own id is put back on the failure path as well as at the
  // end.
  const int32_t own = shape->shape.fid;
  for (int32_t i = 0; i < n; ++i) {
    shape->shape.fid = fids[i];
    // A shape without points covers no cell. Its old cells are deleted and none are added.
    const int r = shape->shape.numofpts > 0 ? db_add_feature_spix_records(stream, shape) : 0;
    if (r != 0) {
      shape->shape.fid = own;
      return r;
    }
  }
  shape->shape.fid = own;
  return TQ_SUCCESS;
}

namespace {

// ---- The update by where text -----------------------------------------------------------------

TQS_COMP_FEATURE* S_shape(DB_EDIT_STREAM& e, void** values) {
  // Needs a shape_column of 0 or more. The caller's full shape is taken here, because the column's
  // slot holds only its id.
  return static_cast<TQS_COMP_FEATURE*>(values[e.shape_column]);
}

// The first attempt uses the where text as given. If a column is unknown, the second wraps the
// text in a join with the feature table. Any other result, good or bad, ends the loop at once.
int S_plain_update(DB_STREAM* stream, DB_EDIT_STREAM& e) {
  const int32_t count = static_cast<int32_t>(e.columns.size());
  const std::string business = S_business(e);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string sql = format("UPDATE %s SET %s", business.c_str(),
                             db_update_set_list(e, count, true).c_str());
    std::string lob_where = e.has_where ? e.where : std::string();
    if (attempt == 1) {
      // The where text names feature-table columns: select the rows through the join.
      if (!e.has_where) return TQ_COLUMN_NOEXIST;
      // An update of attributes alone names no spatial column: the table's layer joins.
      const TQ_LAYERINFO* layer = stream->layer;
      if (layer == nullptr) {
        TQ_LAYERINFO* found = nullptr;
        if (DB_layer_get_info_by_table_name(stream->session, stream, business.c_str(), nullptr,
                                            e.owner, &found) != 0)
          return TQ_COLUMN_NOEXIST;
        layer = found;
      }
      char feature[DB_NAME_SIZE] = {};
      db_layer_feature_table_name(layer, feature, sizeof feature, 1);
      const char* s = layer->spatial_column;
      // The feature table takes the spatial column's name as its alias, so a where text can name
      // its columns through it. For GIS.PARCELS with column SHAPE, the text "SHAPE.AREA > 5" ends
      // up in "ROWID IN (SELECT GIS.PARCELS.ROWID FROM GIS.PARCELS, F12 SHAPE WHERE
      // GIS.PARCELS.SHAPE = SHAPE.FID AND (SHAPE.AREA > 5))". The parentheses keep an OR in the
      // text from escaping the join condition.
      lob_where = format("ROWID IN (SELECT %s.ROWID FROM %s, %s %s WHERE %s.%s = %s.FID AND (%s))",
                         business.c_str(), business.c_str(), feature, s, business.c_str(), s, s,
                         e.where.c_str());
      sql += " WHERE " + lob_where;
    } else if (e.has_where) {
      // Bracketed as in the joined form, so the text stays one condition.
      sql += format(" WHERE (%s)", e.where.c_str());
    }
    if (int rc = db_update_prepare(stream, e, sql, lob_where, count, true); rc != 0) {
      if (rc == TQ_COLUMN_NOEXIST && attempt == 0) continue;
      return rc;
    }
    // Logged before the UPDATE runs, while the where text still matches the rows about to change.
    // The attempt number says which form of the condition was accepted.
    if (int rc = db_stream_log_edit_rows(stream, attempt); rc != 0) return rc;
    const int rc = S_execute_update_table(stream, e);
    // The text holds this call's condition, so the statement is of no use afterwards. The
    // unknown-column case also reaches this point with the statement still open.
    db_sda_free(&e.update_sda);
    e.update_prepared = 0;
    if (rc == TQ_COLUMN_NOEXIST && attempt == 0) continue;
    return rc;
  }
  return TQ_COLUMN_NOEXIST;
}

// The by-ROWID update of n selected rows: "UPDATE T SET ... WHERE ROWID in (:row1, ...)".
int S_init_update_table_by_rowid(DB_STREAM* stream, DB_EDIT_STREAM& e, int32_t n, bool bind_shape) {
  const int32_t count = static_cast<int32_t>(e.columns.size());
  std::string sql = format("UPDATE %s SET %s", S_business(e).c_str(),
                           db_update_set_list(e, count, bind_shape).c_str());
  if (n == 1) {
    sql += " WHERE ROWID = :row1";
  } else {
    sql += " WHERE ROWID in (:row1";
    for (int32_t i = 2; i <= n; ++i) sql += format(", :row%d", i);
    sql += ")";
  }
  // Set ahead of db_update_prepare, which counts these binds in its slots.
  // S_update_existing_features also compares it with the size of the next batch.
  e.update_rows = n;
  // Allocated before the binds below take the addresses. S_set_rowids then changes the rows
  // without another bind.
  e.update_rowids.assign(static_cast<std::size_t>(n) * DB_ROWID_TEXT_SIZE, '\0');
  // The first " WHERE " is the clause itself, as the SET list holds only column names and binds.
  // Skipping its 7 characters turns "UPDATE A.T SET X = :a1 WHERE ROWID = :row1" into "ROWID =
  // :row1".
  std::string lob_where = sql.substr(sql.find(" WHERE ") + 7);
  if (int rc = db_update_prepare(stream, e, sql, std::string(), count, bind_shape); rc != 0)
    return rc;
  e.bind_shape = bind_shape ? 1 : 0;
  for (int32_t i = 0; i < n; ++i) {
    const std::string name = format(":row%d", i + 1);
    if (db_sda_bind_by_name(&e.update_sda, name.c_str(),
                            &e.update_rowids[static_cast<std::size_t>(i) * DB_ROWID_TEXT_SIZE],
                            DB_ROWID_TEXT_SIZE, SQLT_STR, nullptr, nullptr) != 0)
      return S_fail(stream, &e.update_sda, "S_init_update_table_by_rowid OCI Bind Error");
  }
  // The LOB row-id select reads the same rows, bound to the same row-id texts.
  if (db_update_has_lobs(e)) {
    const std::string lob = lob_where;
    // Replaces the row-id select that db_update_prepare made with an empty condition. This one is
    // limited to the batch and shares the UPDATE's row-id buffers, so one call of S_set_rowids
    // steers both statements.
    if (int rc = S_gen_LOB_update_stmt(stream, e, lob); rc != 0) return rc;
    for (int32_t i = 0; i < n; ++i) {
      const std::string name = format(":row%d", i + 1);
      if (db_sda_bind_by_name(&e.lob_rowid_sda, name.c_str(),
                              &e.update_rowids[static_cast<std::size_t>(i) * DB_ROWID_TEXT_SIZE],
                              DB_ROWID_TEXT_SIZE, SQLT_STR, nullptr, nullptr) != 0)
        return S_fail(stream, &e.lob_rowid_sda, "S_init_update_table_by_rowid OCI Bind Error");
    }
  }
  return TQ_SUCCESS;
}

// Points the by-ROWID statements at n new rows. n must not exceed the update_rows they were
// prepared for. The source texts lie stride bytes apart, and clearing the slot first gives each
// 18-character id its terminator.
void S_set_rowids(DB_EDIT_STREAM& e, const char* texts, int32_t stride, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    char* slot = &e.update_rowids[static_cast<std::size_t>(i) * DB_ROWID_TEXT_SIZE];
    std::memset(slot, 0, DB_ROWID_TEXT_SIZE);
    std::memcpy(slot, texts + static_cast<std::ptrdiff_t>(i) * stride, kRowIdLength);
  }
}

// Reads the layer without a test, so it may be called only when the stream has one.
bool S_normalized(const DB_STREAM* stream) {
  return db_layer_storage_kind(stream->layer->layer_flags) == DB_STORAGE_NORMALIZED;
}

// The NORMALIZED insert takes the stream's shape column as its current one.
void S_sdo_shape_column(DB_STREAM* stream, const DB_EDIT_STREAM& e) {
  if (DB_SDO_INFO* info = db_sdo_info(stream); info != nullptr) info->shape_column = e.shape_column;
}

// Business columns change with the features unless the only column is the shape.
bool S_business_columns(const DB_EDIT_STREAM& e) { return e.columns.size() > 1; }

// The next batch of a selection: its cumulative row count and whether it was the last.
int S_next_batch(DB_STREAM* stream, DB_SDA* sda, const char* function, bool* last,
                 int32_t* total) {
  // Fetches into the arrays the caller defined, overwriting the batch before. End of data is not
  // an error: the rows that came with it still count, and last tells the caller to stop after
  // them.
  const int rc = db_sda_fetch_stmt(sda, kBatch);
  if (rc != 0 && rc != DB_ORA_NO_DATA) {
    TQS_print_debug(stderr, "%s: OCI Fetch Error (%d).\n", function, rc);
    db_edit_record_error(stream, db_sda_get_error(sda));
    return TQ_DBMS_ERROR;
  }
  *last = rc == DB_ORA_NO_DATA;
  *total = db_sda_get_row_count(sda);
  return TQ_SUCCESS;
}

// Rewrites the features of selected rows that have one. The select joins the business and feature
// tables and yields each row id with its feature id; every batch then goes through the feature
// rewrite and, if there are other columns, the by-ROWID update. The spatial column itself is not
// assigned, because the features keep their ids.
int S_update_existing_features(DB_STREAM* stream, DB_EDIT_STREAM& e, TQS_COMP_FEATURE* shape) {
  const std::string t = S_business(e);
  const char* s = e.spatial_column;
  char feature[DB_NAME_SIZE] = {};
  db_layer_feature_table_name(stream->layer, feature, sizeof feature, 1);
  // A NORMALIZED feature has many geometry rows: its business row is selected once.
  const bool normalized = S_normalized(stream);
  std::string sql =
      normalized
          ? format("SELECT DISTINCT %s.ROWID, %s.%s  FROM %s, %s %s WHERE %s.%s = %s.%s ",
                   t.c_str(), t.c_str(), s, t.c_str(), feature, s, t.c_str(), s, s, "SDO_GID")
          : format("SELECT %s.ROWID, %s.%s, %s.ROWID  FROM %s, %s %s WHERE %s.%s = %s.%s ",
                   t.c_str(), t.c_str(), s, s, t.c_str(), feature, s, t.c_str(), s, s, "FID");
  // The text is joined to the feature table under the spatial column's name, so it may test
  // columns of either table without the retry of S_plain_update.
  if (e.has_where) sql += format(" AND (%s)", e.where.c_str());
  vek::db::SdaGuard g(stream->session);
  g.sda.define_slots = normalized ? 2 : 3;
  std::vector<char> rowids(static_cast<std::size_t>(kBatch * kSelectStride), '\0');
  std::vector<int32_t> fids(static_cast<std::size_t>(kBatch), 0);
  std::vector<char> feature_rowids(static_cast<std::size_t>(kBatch * kSelectStride), '\0');
  if (db_stream_prepare_stmt(stream, &g.sda, sql.c_str()) != 0) {
    const int32_t ora = stream->xerr.dbms_code;
    return ora == DB_ORA_COLUMN_NOT_FOUND ? TQ_COLUMN_NOEXIST : TQ_DBMS_ERROR;
  }
  if (db_sda_define_array(&g.sda, 1, rowids.data(), kSelectStride, SQLT_STR, nullptr, nullptr,
                          kSelectStride, nullptr) != 0 ||
      db_sda_define_array(&g.sda, 2, fids.data(), 4, SQLT_INT, nullptr, nullptr, 4, nullptr) != 0 ||
      (!normalized && db_sda_define_array(&g.sda, 3, feature_rowids.data(), kSelectStride, SQLT_STR,
                                          nullptr, nullptr, kSelectStride, nullptr) != 0)) {
    const DB_OCI_ERROR error = db_sda_get_error(&g.sda);
    TQS_print_debug(stderr, "S_init_select_existing_features: OCI Define Error (%d).\n",
                    error.ora_code);
    db_edit_record_error(stream, error);
    return TQ_DBMS_ERROR;
  }
  int rc = db_sda_execute_stmt(&g.sda, kBatch, DB_EXEC_DEFAULT);
  if (rc != 0 && rc != DB_ORA_NO_DATA) {
    TQS_print_debug(stderr, "S_update_existing_features: OCI Execute/Fetch Error (%d).\n",
                    g.sda.last_ora);
    db_edit_record_error(stream, db_sda_get_error(&g.sda));
    return stream->xerr.dbms_code == DB_ORA_COLUMN_NOT_FOUND ? TQ_COLUMN_NOEXIST : TQ_DBMS_ERROR;
  }
  int32_t total = db_sda_get_row_count(&g.sda);
  // No row with a feature matched. S_execute_update still goes on to the rows whose spatial column
  // is NULL.
  if (total <= 0) return TQ_NO_ROWS_UPDATED;
  // Runs before the first rewrite, while the selection still describes the rows as they were.
  if (int r = db_stream_log_existing_features(stream); r != 0) return r;
  int32_t seen = 0;
  bool last = rc == DB_ORA_NO_DATA;
  const bool business = S_business_columns(e);
  for (;;) {
    // total is cumulative and seen is what earlier batches covered: for 250 rows n is 100, then
    // 100, then 50.
    const int32_t n = total - seen;
    if (n <= 0) break;
    // Prepared again only when the batch size changes, since the text has one bind per row. The
    // shape is left out of its SET list.
    if (business && (e.update_prepared == 0 || e.update_rows != n)) {
      if (int r = S_init_update_table_by_rowid(stream, e, n, false); r != 0) return r;
    }
    if (normalized) {
      // The deletes are prepared for the first batch; a shorter last one binds 0 in the places
      // left, which names no feature.
      if (seen == 0) S_sdo_shape_column(stream, e);
      // The first argument after the stream is 1 only for the first batch, the one that prepares
      // the statements.
      int r = db_sdo_init_update_features(stream, seen == 0 ? 1 : 0, shape, n, fids.data());
      if (r == 0) r = db_sdo_execute_update_features(stream, n, fids.data());
      if (r != 0) return r;
    } else if (int r = db_execute_update_features(stream, e, shape, fids.data(), n); r != 0) {
      return r;
    }
    if (business) {
      S_set_rowids(e, rowids.data(), kSelectStride, n);
      // The features of the batch are already rewritten, so a business update that matches no row
      // does not stop the work.
      if (int r = S_execute_update_table(stream, e); r != 0 && r != TQ_NO_ROWS_UPDATED) return r;
    }
    seen = total;
    // A batch of fewer than 100 rows is the last one even when the end of data was not reported
    // with it.
    if (last || n < kBatch) break;
    if (int r = S_next_batch(stream, &g.sda, "S_update_existing_features", &last, &total); r != 0) return r;
  }
  db_sda_free(&e.update_sda);
  e.update_prepared = 0;
  if (normalized) return db_sdo_update_retile(stream);
  if ((stream->layer->layer_flags & kLoadOnly) == 0 &&
      db_layer_storage_kind(stream->layer->layer_flags) != DB_STORAGE_SDO_OBJECT) {
    // Writes the grid cells that db_execute_update_features buffered, once after all batches.
    // Ending earlier would leave the old cells deleted and the new ones unwritten.
    if (int r = db_execute_insert_spix(stream); r != 0) return r;
  }
  return TQ_SUCCESS;
}

// A layer whose shapes are SDO_GEOMETRY values of the business rows: one UPDATE writes the
// columns and the object (NULL for a NULL shape) of every selected row.
int S_update_sdo_column(DB_STREAM* stream, DB_EDIT_STREAM& e, TQS_COMP_FEATURE* shape) {
  const int32_t count = static_cast<int32_t>(e.columns.size());
  std::string set;
  if (int rc = db_update_sdo_set_list(stream, e, count, &set); rc != 0) return rc;
  std::string sql = format("UPDATE %s SET %s", S_business(e).c_str(), set.c_str());
  const std::string lob_where = e.has_where ? e.where : std::string();
  if (e.has_where) sql += format(" WHERE (%s)", e.where.c_str());
  // The condition is the where text and has no :row binds. The count is reset because an earlier
  // by-ROWID update may have left its own, and it sizes the bind slots.
  e.update_rows = 0;
  // with_shape is false because the object's binds are not a slot value. db_update_bind_sdo_shape
  // makes them right after the prepare.
  if (int rc = db_update_prepare(stream, e, sql, lob_where, count, false); rc != 0) return rc;
  int rc = db_update_bind_sdo_shape(stream, e);
  // Each step runs only if the one before succeeded, and the statement is freed below whichever
  // step failed.
  if (rc == 0) rc = db_update_buffer_sdo_shape(stream, e, shape);
  if (rc == 0) rc = db_stream_log_edit_rows(stream, 0);
  if (rc == 0) rc = S_execute_update_table(stream, e);
  db_sda_free(&e.update_sda);
  e.update_prepared = 0;
  return rc;
}

// Gives a new feature to each selected row whose spatial column is NULL. Every row needs its own
// id, so the work goes row by row: insert the shape, put the new id into the slot, update that one
// row with all columns. The ids are collected and logged at the end.
int S_update_non_existent_features(DB_STREAM* stream, DB_EDIT_STREAM& e, TQS_COMP_FEATURE* shape) {
  const std::string t = S_business(e);
  const char* s = e.spatial_column;
  vek::db::SdaGuard g(stream->session);
  std::vector<char> rowids(static_cast<std::size_t>(kBatch * kSelectStride), '\0');
  int rc = 0;
  int32_t joined = 0;
  // The continue statements below pass through joined = 1, so the joined form is tried at most
  // once, and only after an unknown column.
  for (;; joined = 1) {
    std::string sql;
    if (joined == 0) {
      sql = format("SELECT ROWID FROM %s WHERE ", t.c_str());
      if (e.has_where) sql += format("(%s) AND ", e.where.c_str());
      sql += format("%s IS NULL", s);
    } else {
      // This form joins on the feature id and so selects no row.
      char feature[DB_NAME_SIZE] = {};
      db_layer_feature_table_name(stream->layer, feature, sizeof feature, 1);
      sql = format("SELECT %s.ROWID FROM %s, %s %s WHERE %s.%s = %s.%s AND %s.%s IS NULL",
                   t.c_str(), t.c_str(), feature, s, t.c_str(), s, s,
                   S_normalized(stream) ? "SDO_GID" : "FID", t.c_str(), s);
      if (e.has_where) sql += format(" AND (%s)", e.where.c_str());
    }
    // Clears the statement of the failed attempt before the text is prepared again.
    db_sda_free(&g.sda);
    db_sda_init(stream->session, &g.sda);
    g.sda.define_slots = 1;
    if (db_stream_prepare_stmt(stream, &g.sda, sql.c_str()) != 0) {
      if (stream->xerr.dbms_code == DB_ORA_COLUMN_NOT_FOUND && joined == 0) continue;
      return TQ_DBMS_ERROR;
    }
    if (db_sda_define_array(&g.sda, 1, rowids.data(), kSelectStride, SQLT_STR, nullptr, nullptr,
                            kSelectStride, nullptr) != 0) {
      const DB_OCI_ERROR error = db_sda_get_error(&g.sda);
      TQS_print_debug(stderr, "S_init_select_non_existent_features: OCI Define Error (%d).\n",
                      error.ora_code);
      db_edit_record_error(stream, error);
      return TQ_DBMS_ERROR;
    }
    rc = db_sda_execute_stmt(&g.sda, kBatch, DB_EXEC_DEFAULT);
    if (rc != 0 && rc != DB_ORA_NO_DATA && g.sda.last_ora == DB_ORA_COLUMN_NOT_FOUND &&
        joined == 0)
      continue;
    break;
  }
  if (rc != 0 && rc != DB_ORA_NO_DATA) {
    TQS_print_debug(stderr, "S_update_non_existent_features: OCI Execute/Fetch Error (%d).\n",
                    g.sda.last_ora);
    db_edit_record_error(stream, db_sda_get_error(&g.sda));
    return TQ_DBMS_ERROR;
  }
  if (int r = db_stream_log_non_existent_features(stream, joined); r != 0) return r;
  int32_t total = db_sda_get_row_count(&g.sda);
  if (total <= 0) return TQ_NO_ROWS_UPDATED;
  // Prepared for a single row and with the shape in the SET list, unlike the update of existing
  // features, because here the spatial column changes from NULL to an id.
  if (int r = S_init_update_table_by_rowid(stream, e, 1, true); r != 0) return r;
  const bool normalized = S_normalized(stream);
  DB_INSERT_STREAM* ins = nullptr;
  if (normalized) {
    // New features take their ids from the host, as inserts do.
    S_sdo_shape_column(stream, e);
    if (int r = db_sdo_init_insert_for_update(stream, shape, 1); r != 0) return r;
    stream->sdo.info->given_ids = 0;
  } else {
    if (int r = db_init_insert_feature(stream, 1); r != 0) return r;
    ins = db_insert_stream(stream);
    if (ins == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  }
  std::vector<int32_t> new_ids;
  int32_t seen = 0;
  bool last = rc == DB_ORA_NO_DATA;
  for (;;) {
    const int32_t n = total - seen;
    if (n <= 0) break;
    for (int32_t i = 0; i < n; ++i) {
      int32_t fid = 0;
      if (normalized) {
        stream->sdo.info->current = shape;
        if (int r = db_sdo_execute_insert_feature(stream, &fid); r != 0) return r;
      } else {
        // The insert reads the shape from this slot, so it is filled again from the caller's shape
        // for every row.
        ins->shape_slot = *shape;
        if (int r = db_execute_insert_feature(stream, &fid); r != 0) return r;
      }
      new_ids.push_back(fid);
      // Replaces the id copied from the caller's shape with the one the insert returned, so the
      // row and its feature agree.
      db_update_set_fid(e, fid);
      S_set_rowids(e, rowids.data() + static_cast<std::ptrdiff_t>(i) * kSelectStride, kSelectStride, 1);
      if (int r = S_execute_update_table(stream, e); r != 0) return r;
    }
    seen = total;
    if (last || n < kBatch) break;
    if (int r = S_next_batch(stream, &g.sda, "S_update_non_existent_features", &last, &total); r != 0) return r;
  }
  db_sda_free(&e.update_sda);
  e.update_prepared = 0;
  if (normalized) {
    if (int r = db_sdo_update_retile(stream); r != 0) return r;
  }
  // The ids exist only after the inserts, so these features are logged by id at the end.
  return db_stream_log_ids(stream, new_ids.data(), static_cast<int32_t>(new_ids.size()), nullptr, 0);
}

// Starts an update: checks the names and the condition, finds the layer and the column types, and
// resets the edit stream. Nothing is prepared yet, since the text depends on the column types that
// db_update_init_buffer brings. The columns keep the caller's order, which later ties names,
// definitions, indicators and values together.
int S_init_update_table(DB_STREAM* stream, const char* table, int16_t count, char** names,
                        const char* where) {
  DB_SESSION* session = stream->session;
  DB_stream_clear_xerr(stream);
  DB_EDIT_STREAM* e = db_edit_stream(stream);
  if (e == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (stream->row_locks.registration.registration_id != 0 && stream->row_locks.set_up == 0) {
    if (int rc = DB_row_lock_init(stream, nullptr, 1, 2, 0, 0); rc != 0) return rc;
  }
  const char* owner = stream->default_owner != nullptr ? stream->default_owner : session->user_name;
  db_parse_table_name(session, table, owner, nullptr, e->owner, e->table);
  // Names cannot be bound in Oracle, so they are put into the text as they are. Anything but an
  // identifier is refused here, before any text is built.
  if (db_is_sql_identifier(e->owner) == 0 || db_is_sql_identifier(e->table) == 0 || count <= 0)
    return TQ_INVALID_ARGUMENT;
  for (int16_t i = 0; i < count; ++i) {
    if (names[i] == nullptr || db_is_sql_identifier(names[i]) == 0) return TQ_INVALID_ARGUMENT;
  }
  // The caller may or may not write the word WHERE in front. A null or blank condition means every
  // row, and has_where records which case applies.
  const char* condition = db_sql_skip_where(where);
  if (condition != nullptr && db_sql_is_blank(condition) != 0) condition = nullptr;
  if (int rc = db_check_where(condition); rc != 0) return rc;
  std::string business = std::string(e->owner) + "." + e->table;
  char* tables[1] = {business.data()};
  // Cleared so that a layer from earlier use of the stream cannot be mistaken for this table's.
  stream->layer = nullptr;
  if (int rc = db_stream_resolve_layer(session, stream, count, names, 1, tables); rc != 0) return rc;
  if (stream->insert_types.described == 0) {
    if (int rc = db_table_get_column_dbms_types_by_name(session, &stream->insert_types, e->owner,
                                                        e->table, count, names);
        rc != 0)
      return rc;
  }
  e->spatial_column[0] = '\0';
  // A plain table has no layer, and the privilege check then falls to the database when the UPDATE
  // runs.
  if (stream->layer != nullptr) {
    // Rewriting rows and features takes UPDATE on the layer.
    if ((stream->layer->privileges & kUpdatePrivilege) == 0) return TQ_NO_PERMISSIONS;
    vek::db::store(e->spatial_column, sizeof e->spatial_column, stream->layer->spatial_column);
  }
  e->where = condition != nullptr ? condition : "";
  e->has_where = condition != nullptr;
  e->columns.assign(static_cast<std::size_t>(count), DB_UPDATE_COLUMN{});
  for (int16_t i = 0; i < count; ++i) {
    DB_UPDATE_COLUMN& c = e->columns[static_cast<std::size_t>(i)];
    c.name = names[i];
    c.dbms_type = stream->insert_types.dbms_types != nullptr ? stream->insert_types.dbms_types[i] : 0;
  }
  // Forces a call of db_update_init_buffer before the next execute, since the new columns have
  // neither types nor value buffers.
  e->buffer_ready = 0;
  e->update_prepared = 0;
  db_sda_free(&e->update_sda);
  return TQ_SUCCESS;
}

// Copies the row, then chooses the path: an object in the business row, a plain UPDATE when there
// is no shape value to write, or the two feature passes. The table and the buffer must have been
// initialized first, in that order.
int S_execute_update(DB_STREAM* stream, const int16_t* indicators, void** values, int32_t auto_log) {
  DB_stream_clear_xerr(stream);
  DB_EDIT_STREAM* e = stream->edits;
  if (e == nullptr || e->buffer_ready == 0) return TQ_INVALID_ARGUMENT;
  // Turned on only if the stream is not logging already.
  if (auto_log > 0 && (stream->fetch == nullptr || stream->fetch->auto_log == 0)) {
    if (int rc = DB_stream_set_auto_log(stream, auto_log); rc != 0) return rc;
  }
  if (int rc = db_update_copy_row(*e, indicators, values); rc != 0) return rc;
  int rc = 0;
  if (e->shape_column >= 0 && db_update_sdo_column(stream)) {
    const bool null_shape = e->columns[static_cast<std::size_t>(e->shape_column)].indicator == -1;
    rc = S_update_sdo_column(stream, *e, null_shape ? nullptr : S_shape(*e, values));
  } else if (e->shape_column < 0 || stream->layer == nullptr ||
             e->columns[static_cast<std::size_t>(e->shape_column)].indicator == -1) {
    rc = S_plain_update(stream, *e);
  } else {
    // A NORMALIZED rewrite deletes a feature's rows before it writes the new ones: a failure
    // on the way takes the whole call back, so no feature is left without its shape.
    const bool normalized = S_normalized(stream);
    if (normalized && db_savepoint(stream->session, kNormalizedSavepoint) != 0) {
      db_stream_copy_xerr(stream->session, stream);
      rc = TQ_DBMS_ERROR;
    } else {
      TQS_COMP_FEATURE* shape = S_shape(*e, values);
      rc = S_update_existing_features(stream, *e, shape);
      // Finding no existing feature is no reason to stop, because the selected rows may all have a
      // NULL spatial column.
      if (rc == 0 || rc == TQ_NO_ROWS_UPDATED) {
        const int first = rc;
        rc = S_update_non_existent_features(stream, *e, shape);
        // The call reports no rows only when both passes found none. If the first rewrote features
        // and the second found nothing to add, the result is success.
        if (rc == TQ_NO_ROWS_UPDATED && first == 0) rc = 0;
      }
      if (normalized) {
        if (rc != 0 && rc != TQ_NO_ROWS_UPDATED) {
          // The rollback is a database call that can overwrite the session's error. Saving it
          // keeps the cause of the failure for the caller.
          const TQ_ERROR saved = stream->session->xerr;
          db_rollback_to_savepoint(stream->session, kNormalizedSavepoint);
          stream->session->xerr = saved;
        }
        db_sdo_end_update(stream);
      }
    }
  }
  e->where.clear();
  e->has_where = false;
  return rc;
}

}  // namespace

// Gives each column its definition and a zeroed value slot, and finds the shape column. It must
// follow S_init_update_table with the same number of columns, in the same order. The statements
// are later bound to these slots, so they are sized here and only filled afterwards.
int db_update_init_buffer(DB_STREAM* stream, int16_t count, const TQ_COLUMN_DEF* defs) {
  DB_EDIT_STREAM* e = db_edit_stream(stream);
  if (e == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (count != static_cast<int16_t>(e->columns.size())) return TQ_INVALID_ARGUMENT;
  e->shape_column = -1;
  for (int16_t i = 0; i < count; ++i) {
    DB_UPDATE_COLUMN& c = e->columns[static_cast<std::size_t>(i)];
    c.def = defs[i];
    const int32_t size = S_slot_size(c.def);
    if (size < 0) {
      TQS_print_debug(stderr, "DB_init_update_buffer::Invalid column data type (%d)\n",
                      c.def.column_type);
      return TQ_INVALID_COLUMN_TYPE;
    }
    c.value.assign(static_cast<std::size_t>(size), 0);
    if (c.def.column_type == TQ_SHAPE) e->shape_column = i;
  }
  // Without a layer there is no feature to rewrite, so a shape column is updated like any other,
  // with the id from its slot.
  if (stream->layer == nullptr) e->shape_column = -1;
  e->buffer_ready = 1;
  return TQ_SUCCESS;
}

extern "C" {

// Takes ownership of where and frees it on every path, including the failed argument check. The
// text must therefore come from malloc, may be null, and must not be used by the caller again.
int DB_stream_init_update_table(DB_STREAM* stream, const char* table, int16_t column_count,
                                char** column_names, char* where) {
  if (stream == nullptr || stream->session == nullptr || table == nullptr ||
      column_names == nullptr) {
    std::free(where);
    return TQ_NULL_ARGUMENT;
  }
  const int rc = vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_init_update_table(stream, table, column_count, column_names, where);
  });
  std::free(where);
  return rc;
}

int DB_stream_init_update_buffer(DB_STREAM* stream, int16_t column_count,
                                 const TQ_COLUMN_DEF* column_defs) {
  if (stream == nullptr || column_defs == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return db_update_init_buffer(stream, column_count, column_defs); });
}

// Only the arrays themselves must be present. A single null entry in values is allowed and stores
// NULL in that column.
int DB_stream_execute_update_table(DB_STREAM* stream, const int16_t* indicators, void** values,
                                   int32_t auto_log) {
  if (stream == nullptr || stream->session == nullptr || indicators == nullptr || values == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_execute_update(stream, indicators, values, auto_log);
  });
}

}  // extern "C"

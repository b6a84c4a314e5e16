// Execution and row fetch of a stream query: the describe of its select list, the execute
// (auto-log, row-lock set-up, filter specs, the columns added for a filter or a log, the
// attribute and feature arrays), and the fetch that converts each attribute row into the
// caller's values, builds the row's shape and skips rows whose shapes fail the filters.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_dbms.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/sdo/sdo_anno.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/search/search_query.h"
#include "dblayer/oci8/search/search_spatial.h"
#include "vek/db_layer.h"
#include "vek/db_log.h"
#include "vek/db_stream_query.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_filter.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

// Bit of layer_flags that adds annotation columns to a joined feature select, which
// S_feature_column_count has to count.
constexpr int32_t kAnnotationText = 0x200000;
constexpr int32_t kAnnotationAny = 0x200000 | 0x400000;
// 0xe9 is 0x80 + 0x40 + 0x20 + 8 + 1. One of these bits is enough for the execute to set up row
// locks; of them, the row fetch itself acts on 1 and 8.
constexpr int32_t kRowLockAny = 0xe9;

// A stream without a layer gives 0 instead of dereferencing null, so callers can compare the
// storage kind without testing the layer first.
int32_t S_kind(const DB_STREAM* s) {
  return s->layer != nullptr ? db_layer_storage_kind(s->layer->layer_flags) : 0;
}

bool S_shapes(const DB_STREAM* s) { return s->attributes.spatial_column_selected != 0; }

// SDO_GEOMETRY layers whose own statement carries the Oracle Spatial window filter: column
// layers, and feature-table layers whose statement joins F<n> (method 2).
bool S_sdo_window(const DB_STREAM* s) {
  // Without a constraint there is no window to apply. With one, a false result from this function
  // sends both the execute and the fetch down the spatial-search route instead of the stream's own
  // statement.
  if (s->search.spatial_constraint == 0) return false;
  const int32_t kind = S_kind(s);
  return kind == DB_STORAGE_SDO_COLUMN ||
         (kind == DB_STORAGE_SDO_OBJECT &&
          (s->attributes.shape_only != 0 ||
           (s->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES && S_shapes(s))));
}
bool S_filters(const DB_STREAM* s) { return s->filters.block.count > 0; }

// DB_STORAGE_NORMALIZED is absent on purpose: callers handle it in a branch of its own before they
// test this, because its shapes come through the db_sdo_ functions and not the feature arrays.
bool S_fetchable_kind(int32_t kind) {
  return kind == DB_STORAGE_LONG_RAW || kind == DB_STORAGE_WKB || kind == DB_STORAGE_SDO_OBJECT ||
         kind == DB_STORAGE_SDO_COLUMN || kind == DB_STORAGE_BLOB;
}

// Called when a fetch fails, so that the stream keeps no half-read cursor. blob_sda is freed under
// the same two conditions that mark a query stream with LONG RAW columns.
void S_free_query_statements(DB_STREAM* s) {
  db_sda_free(&s->query.stmt);
  if (s->query.query_stream != 0 && s->query.has_long_raw != 0) db_sda_free(&s->query.blob_sda);
}

// Feature columns joined into a method-2 statement after the attribute positions.
int32_t S_feature_column_count(const DB_STREAM* s) {
  // The result is subtracted from the described positions to leave the attribute columns, so it
  // has to match the joined select list exactly. For an SDO_OBJECT layer with annotation text and
  // envelope_columns of 4 it is 5 + 1 + 1 + 4 = 11; without annotation it is 9.
  if (s->query_method != DB_QUERY_ATTRIBUTES_WITH_SHAPES || s->layer == nullptr) return 0;
  const int32_t kind = S_kind(s);
  if (kind == DB_STORAGE_NORMALIZED) return s->query.sdo_ordinate_count + 4;
  // The geometry object of a column layer is itself one of the attribute positions, so nothing has
  // to be taken off.
  if (kind == DB_STORAGE_SDO_COLUMN) return 0;
  const int32_t anno = (s->layer->layer_flags & kAnnotationText) != 0 ? 1 : 0;
  return 5 + anno + (kind == DB_STORAGE_SDO_OBJECT ? anno : 0) + s->query.envelope_columns;
}

// An empty first name matches nothing, so a registration, log or lock without a row-id column
// cannot pick a column by accident. The comparison ignores case.
bool S_named(const char* a, const char* b) { return a[0] != '\0' && strcasecmp(a, b) == 0; }

// Describes the select list, strips the positions the caller did not ask for, then marks the
// row-id, shape, raster and annotation columns. The positions it stores in the arrays and in
// q.rowid_column steer the later execute and fetch, so it has to run before them.
int S_describe(DB_STREAM* s, const TQ_REGINFO* registration, int16_t* out_count,
               TQ_COLUMN_DEF** out_columns, TQ_LAYERINFO*** out_layers) {
  DB_ATTR_ARRAYS* ap = db_attr_arrays(s);
  if (ap == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_ATTR_ARRAYS& a = *ap;
  DB_STREAM_QUERY& q = s->query;
  // 1.
  db_clear_xerr(s->session);
  DB_stream_clear_xerr(s);
  *out_count = 0;
  *out_columns = nullptr;
  if (out_layers != nullptr) *out_layers = nullptr;
  a.column_count = 0;
  // 2.
  const bool from_describe = q.describe_statement != 0;
  DB_SDA* sda = from_describe ? &q.describe_sda : &q.stmt;
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  int32_t* sizes = nullptr;
  int32_t* types = nullptr;
  sda->define_slots = 0;
  if (int rc = db_describe_select(s->session, s, sda, &count, &defs, &sizes, &types); rc != 0)
    return rc;
  std::free(sizes);
  std::free(types);
  // 3.
  if (!from_describe) count = static_cast<int16_t>(std::max(0, count - S_feature_column_count(s)));
  // 10. A query stream with LONG RAW columns appended the row id of their row.
  if (!from_describe && q.query_stream != 0 && q.has_long_raw != 0 && count > 0) --count;
  // 4.
  std::free(a.defs);
  // The stream keeps this array and the caller receives the same pointer. The next describe frees
  // it, so the caller must not hold on to it past that call.
  a.defs = defs;
  // With a main statement of 12 positions and 9 joined feature columns, the caller sees 3 columns;
  // an appended LONG RAW row id would bring that down to 2.
  a.column_count = count;
  // The three positions restart at -1, meaning absent, because a repeated describe may find a
  // different select list. The shape search below also relies on it to accept the first match.
  a.shape_column = -1;
  a.anno_cad_column = -1;
  a.anno_text_column = -1;
  TQ_LAYERINFO** layers = nullptr;
  if (out_layers != nullptr) {
    // At least one element is requested, since calloc of zero elements may return null and would
    // then be taken for exhausted memory. The entries start null, and the shape column's entry
    // later points at the stream's own layer, not at a copy.
    layers = static_cast<TQ_LAYERINFO**>(
        std::calloc(static_cast<std::size_t>(std::max<int16_t>(count, 1)), sizeof(TQ_LAYERINFO*)));
    if (layers == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  }
  const bool sdo_column = S_kind(s) == DB_STORAGE_SDO_COLUMN;
  const int32_t flags = registration != nullptr ? registration->object_flags : 0;
  bool rowid_taken = false;
  for (int16_t i = 0; i < count; ++i) {
    TQ_COLUMN_DEF& d = defs[i];
    // 5.
    if (q.query_stream != 0 && d.column_type == TQ_BLOB) {
      d.size = INT_MAX;
      d.decimal_digits = 0;
    }
    // 6.
    d.row_id_type = TQ_ROWID_NONE;
    // flags is 0 when registration is null, so testing it first also guards the pointer used in
    // the name comparison. Once one column has matched, later columns of the same name stay
    // TQ_ROWID_NONE.
    if ((flags & TQ_REG_ROWID_COLUMN) != 0 && !rowid_taken &&
        S_named(registration->rowid_column, d.column_name)) {
      d.row_id_type = (flags & TQ_REG_ROWID_BY_VEK) != 0 ? TQ_ROWID_VEK : TQ_ROWID_USER;
      rowid_taken = true;
      // S_row_id later reads the row's id at this position.
      if (sdo_column) q.rowid_column = i;
    }
  }
  // 7.
  if (a.auto_log != 0 && (a.log.flags & TQ_LOG_TABLE_ROWIDS) != 0) {
    // If the log's row-id column is not in the select list, rowid_column keeps its value; when
    // that is -1, the execute appends the column itself.
    for (int16_t i = 0; i < count; ++i)
      if (defs[i].column_type == TQ_INTEGER &&
          S_named(a.log.registration.rowid_column, defs[i].column_name)) {
        q.rowid_column = i;
        break;
      }
  } else if (q.rowid_column < 0 && s->row_locks.enabled != 0 &&
             (s->row_locks.flags & (1 | 8)) != 0) {
    // The lock's column is looked up when no position is known yet, and for flags 1 and 8, the two
    // that make the row fetch add or remove a lock by id.
    for (int16_t i = 0; i < count; ++i)
      if (defs[i].column_type == TQ_INTEGER &&
          S_named(s->row_locks.rowid_column, defs[i].column_name)) {
        q.rowid_column = i;
        break;
      }
  }
  // 8.
  if (registration == nullptr || (flags & (TQ_REG_LAYER_TABLE | TQ_REG_RASTER_COLUMN)) != 0) {
    // Spatial and raster columns are recognised by name through the stream. An integer column can
    // qualify because a layer table may store the feature id there; it is then presented as a
    // shape or raster of size 0.
    for (int16_t i = 0; i < count; ++i) {
      TQ_COLUMN_DEF& d = defs[i];
      if (d.column_type != TQ_INTEGER && d.column_type != TQ_SHAPE) continue;
      // The shape_column test lets the first spatial column win. A further one falls through to
      // the raster test and otherwise keeps its described type.
      if (s->layer != nullptr && a.shape_column < 0 &&
          db_stream_is_spatial_column(s, d.column_name) == 1) {
        d.column_type = TQ_SHAPE;
        d.size = 0;
        d.decimal_digits = 0;
        a.shape_column = i;
        if (layers != nullptr) layers[i] = s->layer;
      } else if (db_stream_is_raster_column(s, d.column_name) == 1) {
        d.column_type = TQ_RASTER;
        d.size = 0;
        d.decimal_digits = 0;
      }
    }
  }
  // 9.
  if (sdo_column && s->layer != nullptr && (s->layer->layer_flags & kAnnotationAny) != 0) {
    // The positions are kept because S_convert_column reports these two columns as NULL when
    // shapes are selected: their content reaches the caller as part of the shape.
    for (int16_t i = 0; i < count; ++i) {
      if (strcasecmp(defs[i].column_name, "TQ_ANNO_CAD_DATA") == 0) a.anno_cad_column = i;
      if (strcasecmp(defs[i].column_name, "TQ_ANNO_TEXT") == 0) a.anno_text_column = i;
    }
  }
  *out_count = count;
  *out_columns = defs;
  if (out_layers != nullptr) *out_layers = layers;
  return TQ_SUCCESS;
}

int S_read_log(DB_STREAM* s, int32_t descriptor) {
  DB_ATTR_ARRAYS& a = *s->fetch;
  // The log is read into a local first, so a failed read leaves the stream's current log as it
  // was.
  TQ_LOGINFO log{};
  if (int rc = DB_log_get_by_fdes(s->session, descriptor, &log); rc != 0) return rc;
  a.log = log;
  return TQ_SUCCESS;
}

// Prepares the working memory of the filters before the first row is tested: a result array for
// callers that pass none, the mark rows, and the feature specs. Marks are kept from one execute to
// the next, while specs are built anew.
int S_alloc_filter_arrays(DB_STREAM* s) {
  TQS_FILTER_BLOCK& block = s->filters.block;
  DB_ATTR_ARRAYS& a = *s->fetch;
  try {
    // S_fetch_row uses this array when the caller gives no filter_results, so it needs one entry
    // per filter.
    a.filter_results.assign(static_cast<std::size_t>(block.count), 0);
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  if (block.marks == nullptr) {
    // One mark row per filter, as the filter set frees them.
    block.marks = static_cast<int32_t**>(
        std::calloc(static_cast<std::size_t>(block.count), sizeof(int32_t*)));
    if (block.marks == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    for (int32_t i = 0; i < block.count; ++i) {
      block.marks[i] = static_cast<int32_t*>(
          std::calloc(static_cast<std::size_t>(block.count), sizeof(int32_t)));
      if (block.marks[i] == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    }
  }
  // The old specs go first, and the pointer is cleared before the new ones are generated, so a
  // failing generation cannot leave a pointer to freed memory.
  TQS_free_feature_specs(block.count, block.filters, block.specs);
  block.specs = nullptr;
  return TQS_generate_feature_specs(block.count, block.filters, &block.specs);
}

// Runs the steps in a fixed order: columns for a log or a filter have to be appended before the
// statement is executed, and buffers have to exist before features are read. A spatial constraint
// without a window filter leaves at step 6 and is answered by the spatial search instead.
int S_execute(DB_STREAM* s, int32_t descriptor, int32_t drop_join, void** values) {
  DB_ATTR_ARRAYS* ap = db_attr_arrays(s);
  if (ap == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_ATTR_ARRAYS& a = *ap;
  DB_STREAM_QUERY& q = s->query;
  // 1.
  db_clear_xerr(s->session);
  DB_stream_clear_xerr(s);
  // A feature id rejected in an earlier execute would otherwise make the fetch skip rows of the
  // new result without testing them.
  a.has_rejected = 0;
  a.rejected_fid = 0;
  // 2.
  if (descriptor > 0) {
    // When auto-log was already switched on, its log stays in force and the descriptor given here
    // does not replace it.
    if (a.auto_log == 0) {
      // A position found for another purpose need not be the log's column, so it is dropped before
      // the new log is read.
      q.rowid_column = -1;
      if (int rc = S_read_log(s, descriptor); rc != 0) return rc;
      a.auto_log = 1;
      a.log_descriptor = descriptor;
    }
    if ((a.log.flags & TQ_LOG_TABLE_ROWIDS) != 0 && q.rowid_column < 0) {
      // The appended column lies beyond the caller's columns; db_execute_sql works out its
      // position from the end of the statement.
      if (int rc = S_add_log_rowid_column(s, &a.log); rc != 0) return rc;
    }
  }
  // 3.
  if (s->row_locks.enabled != 0 && (s->row_locks.flags & kRowLockAny) != 0 &&
      s->row_locks.set_up == 0) {
    // Runs when a lock flag is set and the locks are not yet set up, and before the execute, so
    // that the row fetch finds them ready.
    if (int rc = DB_row_lock_init(s, &s->filters.reginfo, 1, 0, 0, 0); rc != 0) return rc;
  }
  // 4.
  if (S_filters(s)) {
    if (int rc = S_alloc_filter_arrays(s); rc != 0) return rc;
  }
  // 5.
  if (a.shape_column >= 0 && a.shape_column < a.column_count && values != nullptr) {
    // Shapes are built directly in the caller's own structure. shape_owned is 0 because that
    // memory belongs to the caller, and S_convert_column therefore leaves this column's pointer
    // alone.
    s->feature.shape = static_cast<TQS_COMP_FEATURE*>(values[a.shape_column]);
    s->feature.shape_owned = 0;
  }
  // 6.
  // SDO_GEOMETRY column layers search through their own query with the window filter.
  const bool sdo_window = S_sdo_window(s);
  if (s->search.spatial_constraint != 0 && !sdo_window) {
    // by_id_list stays 0 when it was 0 and the shape is the sole column, as the features alone
    // then answer the query. With a second column it becomes 1, and attribute rows are fetched by
    // lists of ids.
    a.by_id_list = !(a.by_id_list == 0 && a.column_count == 1 && a.shape_column == 0) ? 1 : 0;
    // Without a shape column the caller supplies no feature structure, so a pointer left from an
    // earlier execute must not be reused.
    if (a.shape_column < 0) s->feature.shape = nullptr;
    return db_stream_start_spatial_search(s);
  }
  // 7.
  if (S_filters(s) && s->layer != nullptr && !S_shapes(s)) {
    // Filters need a shape even if the caller selected none, so an id column is appended and the
    // stream is marked as having shapes. This flag also tells the fetch that the caller has no
    // indicator slot for that column.
    q.id_column_appended = 1;
    if (int rc = S_add_shape_column(s); rc != 0) return rc;
    s->feature.shape = nullptr;
    s->attributes.spatial_column_selected = 1;
  }
  // 8.
  if (descriptor > 0 && s->layer != nullptr) {
    // Logging a layer's rows needs their feature ids, so the shape column is added when it was not
    // selected. If the shapes are joined in already, the join can go at the caller's wish, but not
    // while filters are set, since those test the joined shapes.
    if (!S_shapes(s)) {
      if (int rc = S_add_shape_column(s); rc != 0) return rc;
    } else if (s->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES && !S_filters(s) &&
               drop_join != 0) {
      if (int rc = S_drop_feature_join(s); rc != 0) return rc;
    }
  }
  if (sdo_window) {
    // This has to come before the execute because the window filter is part of the statement
    // itself.
    if (int rc = db_sqltype_prepare_window_query(s); rc != 0) return rc;
  }
  // 9.
  if (s->attributes.shape_only != 0) {
    // The attribute statement is not run at all here; step 11 queries the features directly.
    db_sda_free(&q.stmt);
  } else if (int rc = db_execute_sql(s); rc != 0) {
    return rc;
  }
  // 10.
  if (S_shapes(s)) {
    // Each storage kind needs its own preparation. A column layer needs none, because its object
    // arrives with the attribute row; an unknown kind stops the execute before a fetch could
    // misread it.
    const int32_t kind = S_kind(s);
    if (kind == DB_STORAGE_NORMALIZED) {
      if (int rc = db_sdo_InitGeometryFetch(s); rc != 0) return rc;
    } else if (kind == DB_STORAGE_SDO_COLUMN) {
    } else if (kind == DB_STORAGE_LONG_RAW || kind == DB_STORAGE_BLOB ||
               kind == DB_STORAGE_WKB || kind == DB_STORAGE_SDO_OBJECT) {
      if (int rc = db_array_alloc_feature_buffers(s); rc != 0) return rc;
    } else {
      TQS_print_debug(stderr, "Invalid layer storage type.");
      return TQ_INVALID_LAYER_STORAGE;
    }
  }
  // 11. Method 2 reads its features from the same statement; a shape-only query reads them all.
  if ((s->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES && S_shapes(s) &&
       S_kind(s) != DB_STORAGE_SDO_COLUMN) ||
      s->attributes.shape_only != 0) {
    if (int rc = db_array_query_all_features(s); rc != 0) return rc;
    // The features are already being read, so the fetch must not query them again for its first
    // attribute batch.
    a.batch_restart = 0;
  }
  return TQ_SUCCESS;
}

// The caller's copy of one column of the current array row.
int S_convert_column(DB_STREAM* s, int32_t k, int32_t row, void* value, int16_t* indicator) {
  DB_ATTR_ARRAYS& a = *s->fetch;
  const auto kk = static_cast<std::size_t>(k);
  const auto r = static_cast<std::size_t>(row);
  const int32_t size = a.sizes[kk];
  // -1 is the OCI indicator for a NULL column.
  const bool is_null = a.indicators[kk][r] == -1;
  const unsigned char* cell = static_cast<const unsigned char*>(a.values[kk]);
  *indicator = is_null ? TQS_INDICATOR_NULL : TQS_INDICATOR_VALUE;
  switch (a.types[kk]) {
    case SQLT_INT:
    case SQLT_FLT:
    case SQLT_STR:
      // Cells lie back to back at a fixed width: with a size of 4, row 3 starts at byte 12. The
      // full width is copied, so the caller's buffer must hold it. The shape column is left out
      // because its pointer refers to a feature structure, which an id must not overwrite.
      if (!is_null && value != nullptr && k != a.shape_column)
        std::memcpy(value, cell + r * static_cast<std::size_t>(size), static_cast<std::size_t>(size));
      break;
    case SQLT_DAT:
      if (!is_null && value != nullptr) {
        // The caller's buffer holds the nine fields of TQ_DATETIME (the row buffers of the
        // wire are that size), not the platform's longer struct tm.
        struct tm t {};
        db_date_to_tm(cell + r * static_cast<std::size_t>(size), &t);
        const TQ_DATETIME d{t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                            t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
        std::memcpy(value, &d, sizeof d);
      }
      break;
    case SQLT_LBI: {
      auto* blob = static_cast<TQ_BLOB_INFO*>(value);
      if (is_null || blob == nullptr) break;
      // In piecewise mode the array holds one assembled value from its start; otherwise each row
      // has a slot of DB_LONG_RAW_PIECE bytes.
      const std::size_t at = a.piecewise != 0 ? 0 : r * DB_LONG_RAW_PIECE;
      std::size_t length = 0;
      if (a.piecewise != 0) {
        length = a.long_lengths[kk];
      } else {
        // Return codes are stored per LONG RAW column, not per select position, so k has to be
        // translated. With long_positions of {1, 4}, column 4 uses entry 1.
        std::size_t index = 0;
        while (index < a.long_positions.size() && a.long_positions[index] != k) ++index;
        if (index < a.long_rcodes.size() && a.long_rcodes[index][r] == DB_ORA_TRUNCATED) {
          // Longer than its slot: read it with the blob-segment reader.
          blob->length = -1;
          break;
        }
        length = a.lengths[kk][r];
      }
      if (length > DB_LONG_RAW_PIECE) {
        // A value longer than one piece stays in its assembled slot for the segment reader.
        blob->length = -1;
        break;
      }
      // The length is reported even if the caller gave no data buffer. A length of -1, as set
      // above, tells the caller to read the value in segments.
      if (blob->data != nullptr) std::memcpy(blob->data, cell + at, length);
      blob->length = static_cast<int32_t>(length);
      break;
    }
    // The array indicator says nothing useful about an object column here. S_fetch_row sets the
    // real state after it has copied the row's geometry.
    case SQLT_NTY:
      *indicator = TQS_INDICATOR_VALUE;
      break;
    case SQLT_CLOB:
    case SQLT_BLOB:
      // LOB content is not copied with the row; -1 sends the caller to the segment reader. A NULL
      // LOB gets -1 as well, and its indicator tells the two apart.
      if (value != nullptr) static_cast<TQ_BLOB_INFO*>(value)->length = -1;
      break;
    default:
      TQS_print_debug(stderr, "db_fetch_attr_row() Error in converting Oracle type = %d\n",
                      a.types[kk]);
      return TQ_INVALID_DBMS_TYPE;
  }
  // The annotation values are delivered within the shape by db_sqltype_fetch_anno_columns, so as
  // plain columns they are reported NULL.
  if (S_kind(s) == DB_STORAGE_SDO_COLUMN && S_shapes(s) &&
      (k == a.anno_cad_column || k == a.anno_text_column))
    *indicator = TQS_INDICATOR_NULL;
  return TQ_SUCCESS;
}

// Finds the id used for logging and locking. Without a row-id column or a current row, the feature
// id stands in for it; a NULL or non-integer cell gives -1, which the later id > 0 tests turn into
// no log entry and no lock.
int32_t S_row_id(DB_STREAM* s, int32_t fid) {
  DB_ATTR_ARRAYS& a = *s->fetch;
  const int32_t column = s->query.rowid_column;
  // The bound is the number of fetched columns and not column_count, because an appended row-id
  // column lies past the caller's columns.
  if (column < 0 || column >= static_cast<int32_t>(a.values.size()) || a.current_row < 0)
    return fid;
  const auto c = static_cast<std::size_t>(column);
  const auto r = static_cast<std::size_t>(a.current_row);
  if (a.indicators[c][r] == -1 || a.types[c] != SQLT_INT) return -1;
  // db_execute_sql fetches small integers as 2 bytes, and reading those cells as 32-bit values
  // would merge neighbouring rows.
  if (a.sizes[c] == 2) return static_cast<const int16_t*>(a.values[c])[r];
  return static_cast<const int32_t*>(a.values[c])[r];
}

// Returns the raw indicator, -1 for NULL, so callers have to translate it into a TQS_INDICATOR
// value. A missing shape column or row counts as not NULL.
int16_t S_shape_indicator(const DB_ATTR_ARRAYS& a) {
  if (a.shape_column < 0 || a.current_row < 0) return 0;
  return a.indicators[static_cast<std::size_t>(a.shape_column)][static_cast<std::size_t>(a.current_row)];
}

// Delivers one row by one of three routes: the spatial search, the shape-only fetch, or the
// attribute loop that pairs rows with shapes and drops those failing the filters. Apart from the
// early return for normalized searches, the routes meet again to find the row id, write the log
// and handle the lock.
int S_fetch_row(DB_STREAM* s, int32_t record, void** values, int16_t* indicators,
                int32_t* filter_results, int32_t* row_id) {
  DB_ATTR_ARRAYS* ap = s->fetch;
  if (ap == nullptr) return TQ_FINISHED;
  DB_ATTR_ARRAYS& a = *ap;
  DB_STREAM_QUERY& q = s->query;
  // The tests need somewhere to write, so the stream's own array is used when the caller passes
  // null.
  int32_t* results = filter_results != nullptr ? filter_results : a.filter_results.data();
  // 1.
  *row_id = -1;
  int32_t fid = -1;
  const int32_t kind = S_kind(s);
  // True when the caller has an indicator slot for the shape. For a column appended by the
  // execute, the index would lie beyond the caller's array.
  const bool caller_shape = a.shape_column >= 0 && a.shape_column < a.column_count &&
                            q.id_column_appended == 0;
  if (s->search.spatial_constraint != 0 && !S_sdo_window(s)) {
    // 2.
    if (kind == DB_STORAGE_NORMALIZED) {
      // The shapes come from the tile-index search, their attribute rows by id list.
      if (int rc = db_sdo_FetchRow(s, values, indicators, results); rc != 0) return rc;
      fid = db_stream_current_feature(s)->shape.fid;
      *row_id = S_row_id(s, fid);
      return TQ_SUCCESS;
    }
    if (!S_fetchable_kind(kind)) {
      TQS_print_debug(stderr, "Invalid layer storage type.");
      return TQ_INVALID_LAYER_STORAGE;
    }
    if (int rc = db_stream_fetch_search_row(s, values, indicators, results); rc != 0) return rc;
    // Joined rows (methods 4 and 7) carry the delivered feature; id-list rows their own id.
    const bool joined = s->query_method == DB_QUERY_SEARCH_WITH_ATTRIBUTES ||
                        s->query_method == DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES;
    fid = a.by_id_list != 0 && !joined ? db_array_get_row_fid(s)
                                       : db_stream_current_feature(s)->shape.fid;
  } else if (s->attributes.shape_only != 0) {
    // 3.
    int16_t indicator = 0;
    int32_t value = 0;
    if (int rc = db_stream_fetch_spatial_row(s, &value, &indicator, results); rc != 0) return rc;
    // A shape-only query has a single column, so its indicator is entry 0.
    if (indicators != nullptr) indicators[0] = indicator;
    fid = value;
  } else {
    // 4.
    const bool method2 = s->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES &&
                         kind != DB_STORAGE_NORMALIZED && S_shapes(s);
    // A continue drops the current row and takes the next one; a break delivers it. Rows without a
    // shape, or with one the filters reject, are dropped while filters are set.
    for (;;) {
      // The caller's buffers are filled before the filters are tested. A rejected row therefore
      // leaves its values there until the next row overwrites them, and they mean nothing when the
      // call returns an error or the end of data.
      int rc = db_fetch_attr_row(s, values, indicators);
      if (rc != 0) {
        if (rc != TQ_FINISHED) S_free_query_statements(s);
        return rc;
      }
      // The feature id is read from the shape column of the row just fetched; -1 means that the
      // row has none.
      fid = a.shape_column >= 0 ? db_array_get_row_fid(s) : -1;
      if (kind == DB_STORAGE_SDO_COLUMN && S_shapes(s) && a.shape_column >= 0) {
        // The row's own object is its shape; a NULL or empty one a nil shape.
        int32_t null_object = 0;
        rc = db_sqltype_copy_feature_row(s, a.current_row, db_stream_current_feature(s), fid,
                                         &null_object);
        if (rc == 0 && null_object == 0)
          rc = db_sqltype_fetch_anno_columns(s, db_stream_current_feature(s));
        if (rc != 0) {
          S_free_query_statements(s);
          return rc;
        }
        if (S_filters(s)) {
          // A NULL object has nothing to test, so it cannot satisfy a filter.
          if (null_object != 0) continue;
          rc = db_test_feature_filters(s, results);
          // TQ_FAILURE is the filters' way of rejecting a shape; other nonzero codes are real
          // errors and end the fetch.
          if (rc == TQ_FAILURE) continue;
          if (rc != 0) return rc;
        }
        if (caller_shape && indicators != nullptr)
          indicators[a.shape_column] = null_object != 0 ? TQS_INDICATOR_NULL : TQS_INDICATOR_VALUE;
        break;
      }
      const int16_t null_shape = S_shape_indicator(a);
      int16_t shape_indicator = null_shape == -1 ? TQS_INDICATOR_NULL : TQS_INDICATOR_VALUE;
      if (method2) {
        DB_FEATURE_ARRAYS* f = db_feature_arrays(s);
        // Several attribute rows can share a feature. For ids 7, 7, 8 with 7 rejected, the second
        // 7 is dropped without a new test, but its half of the joined row still has to be counted
        // off, or 8 would be paired with the wrong feature.
        if (S_filters(s) && a.has_rejected != 0 && fid == a.rejected_fid && fid > 0) {
          --f->feat_rows_left;
          continue;
        }
        rc = db_array_copy_feature(s, -1);
        if (rc != 0) {
          S_free_query_statements(s);
          return rc;
        }
        if (S_filters(s)) {
          // With filters, a NULL shape counts as rejected; its id is remembered so that the rows
          // that follow with the same id are dropped early.
          if (null_shape == -1) {
            a.has_rejected = 1;
            a.rejected_fid = fid;
            continue;
          }
          rc = db_test_feature_filters(s, results);
          if (rc != 0) return rc;
          // With this query method a rejection comes back as success with the shape's id set to
          // -1, so the return code alone would let the row through. The remembered id is the fid
          // read earlier, since the one in the shape is gone.
          if (db_stream_current_feature(s)->shape.fid == -1) {
            a.has_rejected = 1;
            a.rejected_fid = fid;
            continue;
          }
        }
        if (caller_shape && indicators != nullptr) indicators[a.shape_column] = shape_indicator;
        break;
      }
      if (!S_shapes(s)) break;
      // The feature was tested for an earlier row, so the same id need not be fetched and tested
      // again.
      if (a.has_rejected != 0 && fid == a.rejected_fid) continue;
      TQS_COMP_FEATURE* current = db_stream_current_feature(s);
      // The previous row already delivered this feature and it is still in the buffer. For two
      // rows with id 12, the second reports TQS_INDICATOR_SHAPE_NOT_SENT, and the caller goes on
      // using the shape it has.
      if (null_shape == 0 && current->shape.fid == fid && fid > 0 && current->buffer != nullptr) {
        if (caller_shape && indicators != nullptr)
          indicators[a.shape_column] = TQS_INDICATOR_SHAPE_NOT_SENT;
        break;
      }
      // Without filters a row with a NULL shape is still a valid row and is delivered with a NULL
      // indicator; with filters it is dropped.
      if (null_shape == -1) {
        if (S_filters(s)) {
          a.has_rejected = 1;
          a.rejected_fid = fid;
          continue;
        }
        if (caller_shape && indicators != nullptr) indicators[a.shape_column] = TQS_INDICATOR_NULL;
        break;
      }
      if (S_filters(s) && fid == 0) continue;
      rc = db_fetch_feature_column(s, &shape_indicator, results);
      // The filters rejected the shape, or it is missing. Remembering the id spares later rows of
      // the same feature another fetch.
      if (rc == TQ_FAILURE) {
        a.has_rejected = 1;
        a.rejected_fid = fid;
        continue;
      }
      if (rc != 0) return rc;
      if (caller_shape && indicators != nullptr) indicators[a.shape_column] = shape_indicator;
      break;
    }
  }
  // 5.
  const int32_t id = S_row_id(s, fid);
  *row_id = id;
  // 6.
  if (a.auto_log != 0 && record != 0 && a.log_descriptor > 0 && id > 0) {
    // The id is logged after the filters have passed, so dropped rows do not enter the log. A
    // record of 0 lets the caller fetch without logging.
    if (int rc = DB_log_add_id_list(s->session, a.log_descriptor, &id, 1); rc != 0) return rc;
  }
  // 7.
  if (s->row_locks.enabled != 0 && s->row_locks.set_up != 0 && q.rowid_column >= 0 && id > 0) {
    int32_t out = 0;
    // Flag 1 wins when both are set: it locks the row, while flag 8 removes its lock. The lock's
    // status becomes the result of the fetch, even though the caller's buffers are already filled.
    if ((s->row_locks.flags & 1) != 0) return DB_row_lock_add(s, 1, &id, -1, nullptr, &out);
    if ((s->row_locks.flags & 8) != 0)
      return DB_row_lock_remove_by_ids(s, 1, &id, -1, nullptr, &out);
  }
  return TQ_SUCCESS;
}

// Ties the stream to a log after checking that the log's target table or layer takes part in the
// query. auto_log is cleared first and set again last, so a failed call leaves logging off.
int S_set_auto_log(DB_STREAM* s, int32_t descriptor) {
  DB_ATTR_ARRAYS* ap = db_attr_arrays(s);
  if (ap == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_ATTR_ARRAYS& a = *ap;
  // 1.
  a.auto_log = 0;
  // For a column layer the describe may have stored the row-id position already, and clearing it
  // would lose that.
  if (s->layer != nullptr && S_kind(s) != DB_STORAGE_SDO_COLUMN) s->query.rowid_column = -1;
  // 2.
  if (int rc = S_read_log(s, descriptor); rc != 0) return rc;
  char user[DB_OWNER_SIZE];
  DB_instance_get_current_user(s->session, user);
  char owner[DB_OWNER_SIZE];
  char table[DB_TABLE_SIZE];
  db_parse_table_name(s->session, a.log.target_table, user, nullptr, owner, table);
  // 3.
  TQ_LAYERINFO* layer = nullptr;
  int rc = 0;
  // A log of feature ids names its layer by id, so a missing layer is an error. Other logs name a
  // table, which may have no layer at all.
  if ((a.log.flags & TQ_LOG_LAYER_FIDS) != 0) {
    rc = DB_layer_get_info(s->session, s, a.log.layer_id, &layer);
    if (rc != 0) return rc;
  } else {
    const std::string name = std::string(owner) + "." + table;
    rc = DB_layer_get_info_by_table_name(s->session, s, name.c_str(), nullptr, user, &layer);
    if (rc == TQ_LAYER_NOEXIST) layer = nullptr;
    else if (rc != 0) return rc;
  }
  DB_STREAM_ATTRIBUTES& at = s->attributes;
  if (layer != nullptr) {
    // 4.
    rc = db_stream_layer_in_tables(s, layer);
    // A query on a multiversioned table may run on its adds table, which does not match the
    // layer's own name. It is accepted when the stream's single table is that adds table and the
    // owner agrees.
    if (rc == TQ_LAYER_NOT_IN_QUERY && (a.log.registration.object_flags & TQ_REG_MULTIVERSION) != 0 &&
        at.table_count == 0) {
      char adds[DB_TABLE_SIZE];
      db_adds_table_name(a.log.registration.registration_id, nullptr, adds, sizeof adds);
      if (std::strcmp(at.table, adds) == 0 && std::strcmp(at.owner, layer->owner) == 0) rc = 0;
    }
    if (rc != 0) return rc;
    // From here the stream describes the logged layer, so table, owner, column and feature table
    // are replaced together; leaving one out would mix two tables.
    s->layer = layer;
    vek::db::store(at.table, sizeof at.table, layer->table_name);
    vek::db::store(at.owner, sizeof at.owner, layer->owner);
    vek::db::store(at.column, sizeof at.column, layer->spatial_column);
    db_layer_feature_table_name(layer, s->query.feature_table, sizeof s->query.feature_table, 1);
  } else {
    // 5.
    bool matched = false;
    // A stream with a table list needs one match in it. A stream with a single table must name the
    // target or, for a multiversioned one, its adds table; a stream with no table set accepts the
    // target.
    if (at.table_count > 0) {
      for (int32_t t = 0; t < at.table_count && !matched; ++t)
        matched = db_table_name_matches(s->session, at.table_names[t], owner, table) == 1;
    } else if (at.table[0] == '\0' ||
               (std::strcmp(at.table, table) == 0 && std::strcmp(at.owner, owner) == 0)) {
      matched = true;
    } else if ((a.log.registration.object_flags & TQ_REG_MULTIVERSION) != 0) {
      char adds[DB_TABLE_SIZE];
      db_adds_table_name(a.log.registration.registration_id, nullptr, adds, sizeof adds);
      matched = std::strcmp(at.table, adds) == 0;
    }
    if (!matched) return TQ_LAYER_NOT_IN_QUERY;
    // The stream had no table yet, so it takes over the one from the log.
    if (at.table_count == 0 && at.table[0] == '\0') {
      vek::db::store(at.table, sizeof at.table, table);
      vek::db::store(at.owner, sizeof at.owner, owner);
    }
  }
  // 6.
  a.auto_log = 1;
  a.log_descriptor = descriptor;
  return TQ_SUCCESS;
}

}  // namespace

// Executes the stream's statement. One without columns is simply run; otherwise the positions are
// described again, the fetch types are settled, the appended columns are located, and the
// attribute arrays are set up.
int db_execute_sql(DB_STREAM* stream) {
  DB_ATTR_ARRAYS& a = *db_attr_arrays(stream);
  DB_STREAM_QUERY& q = stream->query;
  DB_SDA* sda = &q.stmt;
  // 1.
  if (a.column_count == 0) {
    const int rc = db_sda_execute_stmt(sda, 1, DB_EXEC_DEFAULT);
    // No data is a normal outcome for a statement that returns no columns, for instance an update
    // that matches no row.
    if (rc == 0 || rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    if (error.ora_code == DB_ORA_NO_STATEMENT) return TQ_SUCCESS;
    TQS_print_debug(stderr, "db_execute_sql OCI Execute Error (%d).\n", error.ora_code);
    db_stream_set_dbms_error(stream, error);
    // The error was copied out above, because it can no longer be read from the statement once
    // that is freed.
    db_sda_free(sda);
    return TQ_DBMS_ERROR;
  }
  // 2. The fetch sizes and types of every position of the statement as it stands.
  int16_t total = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  int32_t* sizes = nullptr;
  int32_t* types = nullptr;
  // The statement is described anew because the execute may have appended columns since the
  // caller's describe.
  sda->define_slots = 0;
  if (int rc = db_describe_select(stream->session, stream, sda, &total, &defs, &sizes, &types);
      rc != 0)
    return rc;
  // Counts the caller's columns plus appended ones, so it can exceed column_count; the joined
  // feature columns are handled by the feature arrays.
  const int32_t positions = std::max<int32_t>(0, total - S_feature_column_count(stream));
  try {
    a.sizes.assign(sizes, sizes + positions);
    a.types.assign(types, types + positions);
  } catch (const std::bad_alloc&) {
    std::free(defs);
    std::free(sizes);
    std::free(types);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  std::free(defs);
  std::free(sizes);
  std::free(types);
  for (int32_t j = 0; j < positions; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    // A LONG RAW column gets a slot of fixed size, the same one S_convert_column uses as its row
    // stride.
    if (a.types[jj] == SQLT_LBI) a.sizes[jj] = DB_LONG_RAW_PIECE;
  }
  // The caller's buffers follow the columns' description: a number column of a versioned
  // table's view (the union of the table and its adds table, which may lose the column's
  // precision) is fetched as described, never wider.
  for (int32_t j = 0; a.defs != nullptr && j < std::min<int32_t>(positions, a.column_count); ++j) {
    const auto jj = static_cast<std::size_t>(j);
    // Width and type are changed for numbers alone. A TQ_SMALLINT described as an 8-byte float is
    // fetched as a 2-byte integer, which is what the caller's buffer can hold.
    if (a.types[jj] != SQLT_INT && a.types[jj] != SQLT_FLT) continue;
    switch (a.defs[j].column_type) {
      case TQ_SMALLINT: a.types[jj] = SQLT_INT; a.sizes[jj] = 2; break;
      case TQ_INTEGER: a.types[jj] = SQLT_INT; a.sizes[jj] = 4; break;
      case TQ_FLOAT: a.types[jj] = SQLT_FLT; a.sizes[jj] = 4; break;
      case TQ_DOUBLE: a.types[jj] = SQLT_FLT; a.sizes[jj] = 8; break;
      default: break;
    }
  }
  // The columns the execute appended close the list: the log's row-id column, then the
  // feature-id column of a filter.
  int32_t last = positions - 1;
  // With 3 caller columns plus both appended ones, positions is 5: the feature id is at 4 and the
  // row id at 3. Taking the row id first would swap the two.
  if (q.id_column_appended != 0) a.shape_column = last--;
  if (q.rowid_column_appended != 0 && q.rowid_column < 0) q.rowid_column = last;
  // 3.
  return db_init_attr_array(stream);
}

// Moves to the next attribute row, fetching a new batch when the current one is used up, and
// converts the caller's columns. It knows nothing of filters; S_fetch_row decides whether the row
// is delivered.
int db_fetch_attr_row(DB_STREAM* stream, void** values, int16_t* indicators) {
  DB_ATTR_ARRAYS& a = *stream->fetch;
  // 1.
  db_clear_xerr(stream->session);
  DB_stream_clear_xerr(stream);
  if (a.rows_left <= 0) {
    // A last batch can bring rows and the end of data together. The status is kept until those
    // rows are used up and then cleared, so no further fetch is made on a finished cursor.
    if (a.end_status == DB_ORA_NO_DATA) {
      a.end_status = 0;
      return TQ_FINISHED;
    }
    const int rc = db_array_fetch_attrs(stream);
    if (rc == DB_ORA_NO_DATA) return TQ_FINISHED;
    if (rc != 0) return rc;
    // A new attribute batch brings new feature ids, so their features have to be queried before
    // the next shape is read. A column layer carries its shapes in the rows.
    if (S_shapes(stream) &&
        (S_kind(stream) != DB_STORAGE_SDO_COLUMN || S_kind(stream) == DB_STORAGE_NORMALIZED))
      a.batch_restart = 1;
  }
  // 2.
  const int row = db_array_next_row(stream);
  if (row < 0) return TQ_FINISHED;
  // 3-5.
  for (int32_t k = 0; k < a.column_count; ++k) {
    int16_t indicator = 0;
    // The loop ends at column_count, so appended columns stay in the arrays. A null values or
    // indicators array is allowed and simply receives nothing.
    void* value = values != nullptr ? values[k] : nullptr;
    if (int rc = S_convert_column(stream, k, row, value, &indicator); rc != 0) return rc;
    if (indicators != nullptr) indicators[k] = indicator;
  }
  // 6.
  a.current_row = row;
  ++a.row_serial;
  stream->attributes.current_row = row;
  return TQ_SUCCESS;
}

// Fetches the shape for the current attribute row by walking the feature rows in step with the
// attribute rows. TQ_FAILURE means the filters dropped it, and TQ_FINISHED that the features have
// run out.
int db_fetch_feature_column(DB_STREAM* stream, int16_t* indicator, int32_t* filter_results) {
  DB_ATTR_ARRAYS& a = *db_attr_arrays(stream);
  DB_FEATURE_ARRAYS& f = *db_feature_arrays(stream);
  const int32_t kind = S_kind(stream);
  // 1.
  if (stream->attributes.shape_only == 0 && kind != DB_STORAGE_SDO_COLUMN && a.batch_restart != 0) {
    // The features are queried once per attribute batch, for the ids in it. The flag is cleared
    // after the query succeeds.
    if (int rc = db_array_query_fetched_features(stream); rc != 0) return rc;
    a.batch_restart = 0;
  }
  // 2.
  const int32_t want = stream->attributes.shape_only != 0 ? -1 : db_array_get_row_fid(stream);
  if (kind == DB_STORAGE_NORMALIZED) {
    const int rc = db_sdo_fetch_feature(stream, want, indicator);
    if (rc != 0) return rc;
    if (!S_filters(stream)) return TQ_SUCCESS;
    if (*indicator == TQS_INDICATOR_NULL) return TQ_FAILURE;
    return db_test_feature_filters(stream, filter_results);
  }
  if (!S_fetchable_kind(kind)) {
    TQS_print_debug(stderr, "Invalid layer storage type.");
    return TQ_INVALID_LAYER_STORAGE;
  }
  for (;;) {
    if (f.feat_rows_left <= 0) {
      // The last batch had already reached the end of the data, so no further fetch is attempted.
      if (f.feat_end_status == DB_ORA_NO_DATA) {
        f.feat_end_status = 0;
        *indicator = TQS_INDICATOR_NULL;
        return TQ_FINISHED;
      }
      const int rc = db_array_fetch_features(stream);
      if (rc == DB_ORA_NO_DATA) {
        *indicator = TQS_INDICATOR_NULL;
        return TQ_FINISHED;
      }
      if (rc != 0) return rc;
    }
    // Feature rows come in ascending id order like the batch's attribute rows; an id the
    // feature table lacks gets no shape rather than the next feature's.
    const int32_t next = f.fids[f.feat_rows_in_batch - f.feat_rows_left];
    // A smaller id belongs to an attribute row that has gone by without reading its shape, so the
    // feature is passed over.
    if (want >= 0 && next < want) {
      --f.feat_rows_left;
      continue;
    }
    // The feature is not counted off, because a later attribute row may want it. For want 5 and
    // next 7, row 5 gets a NULL shape, or is dropped under filters, and 7 stays in place.
    if (want >= 0 && next > want) {
      *indicator = TQS_INDICATOR_NULL;
      return S_filters(stream) ? TQ_FAILURE : TQ_SUCCESS;
    }
    break;
  }
  // Read before the copy, while the counters still point at this feature.
  const bool null_points =
      f.points_indicators[static_cast<std::size_t>(f.feat_rows_in_batch - f.feat_rows_left)] == -1;
  if (int rc = db_array_copy_feature(stream, -1); rc != 0) return rc;
  *indicator = null_points ? TQS_INDICATOR_NULL : TQS_INDICATOR_VALUE;
  // 3.
  if (!S_filters(stream)) return TQ_SUCCESS;
  if (*indicator == TQS_INDICATOR_NULL) return TQ_FAILURE;
  return db_test_feature_filters(stream, filter_results);
}

// Tests the stream's current feature against the filters, by envelope first and then exactly. It
// returns TQ_SUCCESS for a match and TQ_FAILURE for a rejection, except for method 2, where a
// rejection is marked in the feature itself.
int db_test_feature_filters(DB_STREAM* stream, int32_t* filter_results) {
  TQS_FILTER_BLOCK& block = stream->filters.block;
  TQS_COMP_FEATURE* feature = db_stream_current_feature(stream);
  // 1.
  if (filter_results != nullptr)
    std::fill(filter_results, filter_results + block.count, 0);
  // The coordinates have to be unpacked before the envelope step below and the exact test can use
  // the shape.
  int rc = TQS_feature_uncompress(1, feature);
  if (rc == -999) return TQ_SERVER_OUT_OF_MEMORY;
  if (rc != 0) return rc;
  rc = ZirNvelop(&feature->shape);
  if (rc != 0) return TQS_map_shape_error_to_vek(rc);
  // 2.
  if (block.marks == nullptr || block.count <= 0) return TQ_SUCCESS;
  // One feature is tested at a time, so the first mark row suffices. Marks left from the previous
  // feature would count as matches if they were not cleared.
  for (int32_t f = 0; f < block.count; ++f) block.marks[0][f] = 0;
  TQS_INDEX_ROW index{feature->shape.fid, 0, 0, feature->shape.envelope};
  int32_t passed = 0;
  int32_t id = 0;
  rc = TQS_test_envelopes(1, &index, &block, block.marks, &passed, &id);
  // The exact test costs more, so it runs only if at least one filter passed on the envelope.
  if (rc == 0 && passed > 0) {
    const ENVELOPE envelope = feature->shape.envelope;
    rc = TQS_test_features(1, feature, &envelope, 0, &block, block.marks, &passed, &id);
  }
  // 3. A test that fails is an error of the fetch, never a rejection.
  if (rc == -999) return TQ_SERVER_OUT_OF_MEMORY;
  if (rc != 0) return rc;
  if (passed > 0) {
    // The marks tell the caller which filters matched, one entry per filter.
    if (filter_results != nullptr)
      std::copy(block.marks[0], block.marks[0] + block.count, filter_results);
    return TQ_SUCCESS;
  }
  if (stream->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES) {
    // S_fetch_row checks for this -1 after the test and drops the row.
    feature->shape.fid = -1;
    return TQ_SUCCESS;
  }
  return TQ_FAILURE;
}

// Binds a list of feature ids to the attribute statement. The first batch prepares and binds;
// later ones just refresh the ids, as the binds refer to the addresses in ids. The array must
// therefore stay in place and hold at least size entries.
int db_execute_fidlist_query(DB_STREAM* stream, int32_t first_batch, int32_t* ids,
                             void** /*values*/) {
  DB_FEATURE_ARRAYS& f = *db_feature_arrays(stream);
  const int32_t size = std::clamp(stream->options.array_size, 1,
                                  static_cast<int32_t>(DB_STREAM_MAX_ARRAY_SIZE));
  if (first_batch != 0) {
    if (int rc = S_prepare_fidlist_query(stream, f.fid_list_count); rc != 0) return rc;
    DB_SDA* sda = &stream->query.stmt;
    for (int32_t i = 0; i < size; ++i) {
      // The names run from :fid0 to :fid followed by size - 1, one for each slot of the array.
      const std::string name = ":fid" + std::to_string(i);
      if (db_sda_bind_by_name(sda, name.c_str(), &ids[i], 4, SQLT_INT, nullptr, nullptr) != 0) {
        db_stream_set_dbms_error(stream, db_sda_get_error(sda));
        db_sda_free(sda);
        return TQ_DBMS_ERROR;
      }
    }
    if (stream->fetch == nullptr || stream->fetch->defined_count == 0) return db_execute_sql(stream);
    return TQ_SUCCESS;
  }
  // The statement has a fixed number of binds, so unused slots are zeroed to keep ids of the
  // previous batch from being selected again. With size 5 and 3 ids, slots 3 and 4 become 0.
  for (int32_t i = f.fid_list_count; i < size; ++i) ids[i] = 0;
  return TQ_SUCCESS;
}

// Delivers the next row of a spatial search. It first uses up attribute rows of the current
// feature, then features of the current batch, and then asks the spatial index for further batches
// of ids.
int db_stream_fetch_search_row(DB_STREAM* stream, void** values, int16_t* indicators,
                               int32_t* filter_results) {
  DB_ATTR_ARRAYS& a = *db_attr_arrays(stream);
  const bool method_ids = stream->query_method == DB_QUERY_SEARCH_WITH_ATTRIBUTES ||
                          stream->query_method == DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES;
  // 1.
  if (a.by_id_list != 0) {
    // One feature can have several attribute rows. TQ_FINISHED and TQ_FAILURE mean that no more
    // match, and the search moves on to the next feature.
    const int rc = db_fetch_matching_attr_row(stream, values, indicators);
    if (rc == 0) return TQ_SUCCESS;
    if (rc != TQ_FINISHED && rc != TQ_FAILURE) return rc;
  }
  for (;;) {
    // 2.
    if (method_ids || S_shapes(stream)) {
      const int rc = db_next_search_feature(stream, filter_results);
      if (rc == 0) {
        // Without the id list no attribute row sets the indicators, so the shape's one is set
        // here.
        if (a.by_id_list == 0 && indicators != nullptr && a.shape_column >= 0)
          indicators[a.shape_column] = TQS_INDICATOR_VALUE;
        return TQ_SUCCESS;
      }
      if (rc != TQ_FINISHED) return rc;
    }
    // 3.
    int rc = 0;
    // A batch can come back without ids although the search is not over, so batches are requested
    // until one has ids or the status is nonzero.
    do {
      rc = db_get_spix_fidlist(stream);
    } while (rc == 0 && db_feature_arrays(stream)->fid_list_count == 0);
    if (rc != 0) {
      // End of search and error end here alike, so the attribute, feature and index statements are
      // released together.
      S_free_query_statements(stream);
      db_sda_free(&stream->feature.fetch_sda);
      db_sda_free(&stream->search.index_sda);
      return rc;
    }
    // 4. With the id list, the batch's first attribute row comes before its feature.
    rc = db_test_batch_features(stream, indicators);
    // TQ_FINISHED means that this batch holds nothing more to deliver and the loop carries on;
    // success and errors go straight to the caller.
    if (rc != TQ_FINISHED) return rc;
    if (a.by_id_list != 0) {
      rc = db_search_batch_attribute_rows(stream, values, indicators);
      if (rc != 0 && rc != TQ_FINISHED) return rc;
    }
  }
}

extern "C" {

int DB_stream_describe_sql(DB_STREAM* stream, const TQ_REGINFO* registration, int16_t* count,
                           TQ_COLUMN_DEF** columns, TQ_LAYERINFO*** layers) {
  // registration and layers may be null, and S_describe allows for that; the two results are
  // written unconditionally and so are required.
  if (stream == nullptr || stream->session == nullptr || count == nullptr || columns == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_describe(stream, registration, count, columns, layers); });
}

int DB_stream_execute_query(DB_STREAM* stream, int32_t log_descriptor, int32_t drop_join,
                            void** values) {
  if (stream == nullptr || stream->session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_execute(stream, log_descriptor, drop_join, values); });
}

int DB_stream_fetch_row(DB_STREAM* stream, int32_t record, void** values, int16_t* indicators,
                        int32_t* filter_results, int32_t* row_id) {
  // row_id is required because S_fetch_row sets it to -1 before it fetches anything.
  if (stream == nullptr || row_id == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_fetch_row(stream, record, values, indicators, filter_results, row_id);
  });
}

int DB_stream_set_auto_log(DB_STREAM* stream, int32_t log_descriptor) {
  if (stream == nullptr || stream->session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_set_auto_log(stream, log_descriptor); });
}

// Orders ids in ascending order, with the sign convention of a qsort comparison. It compares
// instead of subtracting, since -2000000000 minus 2000000000 would overflow 32 bits.
int Comp(const int32_t* first, const int32_t* second) {
  if (*first < *second) return -1;
  return *first > *second ? 1 : 0;
}

}  // extern "C"

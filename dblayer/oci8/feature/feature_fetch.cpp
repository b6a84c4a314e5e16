// Feature fetch of a stream query: the feature-table arrays, the feature query over F<n> by
// the id list of an attribute batch (or of all features for a shape-only stream), its array
// fetch, and the copy of one fetched row into the stream's current shape by storage kind,
// with the re-read by ROWID of a shape longer than its slot.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/sdo/sdo_anno.h"
#include "dblayer/oci8/sdo/sdo_feature.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/version/version_query.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace {

// Tested against layer_flags in db_array_alloc_feature_buffers. A set bit turns on read_anno_text,
// unless the query had an id column appended, and with it the extra select columns, defines and
// text slots.
constexpr int32_t kAnnotationText = 0x200000;
// Fallback width in bytes of one anno slot, taken when the points buffer divided by the row count
// gives 0.
constexpr int32_t kAnnoSlot = 2048;
// Bytes one row takes in fixed_block: fid, numofpts, entity, rowid and annotation text. The sum
// must stay in step with the column offsets set up in db_array_alloc_feature_buffers. The text
// part is counted even when it is not read, so the block size does not depend on the layer.
constexpr int32_t kFixedBytesPerRow = 4 + 4 + 2 + DB_FEATURE_ROWID_SIZE + DB_ANNO_TEXT_SIZE;

// The row count that sizes the arrays, splits the points buffer and sets the number of :fid binds.
// An option of 0 gives 1, and one above DB_STREAM_MAX_ARRAY_SIZE gives that limit. It must not
// change between allocation and prepare, because the defines take the arrays to be this long.
int32_t S_array_size(const DB_STREAM* s) {
  return std::clamp(s->options.array_size, 1, static_cast<int32_t>(DB_STREAM_MAX_ARRAY_SIZE));
}

bool S_shape_only(const DB_STREAM* s) { return s->attributes.shape_only != 0; }

// A constrained query of an SDO_GEOMETRY feature table: Oracle Spatial picks the rows of F<n>.
bool S_sdo_window(const DB_STREAM* s) {
  return s->search.spatial_constraint != 0 && s->layer != nullptr &&
         db_layer_storage_kind(s->layer->layer_flags) == DB_STORAGE_SDO_OBJECT &&
         s->filters.block.count > 0;
}

int32_t S_kind(const DB_STREAM* s) {
  return s->layer != nullptr ? db_layer_storage_kind(s->layer->layer_flags) : 0;
}

// The spec entry of a window search whose layer table is read in a state, or -1.
int32_t S_versioned_window_entry(DB_STREAM* s) {
  // With -1 db_prepare_feature_query builds the plain F<n> text and binds the plain window; an
  // entry of 0 or more selects the index-row text for a shape-only stream and adds four envelope
  // columns before the feature columns.
  if (!S_sdo_window(s) || s->mv_spec == nullptr || s->mv_spec->entry_count <= 0) return -1;
  return db_sqltype_layer_spec_entry(s);
}

// Length of the compressed buffer whose 8-byte header starts at header.
int32_t S_buffer_length(const unsigned char* header) {
  int32_t body = 0;
  // The header codes the length of the body without itself, so a body of 120 gives 128. An empty
  // body gives 8, which is why callers reject a length below 8; a negative body becomes -1 and
  // falls under the same test.
  TQS_decode_varLONG(header, &body);
  return body < 0 ? -1 : body + 8;
}

int S_grow_feature(TQS_COMP_FEATURE* feature, int32_t flags, int32_t size) {
  // The allocator's -999 is turned into the server's out-of-memory code here; other results pass
  // through unchanged, 0 meaning the buffer can take size bytes.
  const int rc = TQS_comp_feature_alloc_by_size(feature, flags, size);
  return rc == -999 ? TQ_SERVER_OUT_OF_MEMORY : rc;
}

int S_store_feature(DB_STREAM* s, const unsigned char* bytes, int32_t length) {
  TQS_COMP_FEATURE* feature = db_stream_current_feature(s);
  if (feature == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  // The buffer is sized before the copy, as the feature may still hold a shorter shape. The caller
  // must have checked that length is at least 8 and that bytes really holds that many, since
  // nothing is checked again here.
  if (int rc = S_grow_feature(feature, s->layer->layer_flags, length); rc != 0) return rc;
  std::memcpy(feature->buffer, bytes, static_cast<std::size_t>(length));
  return TQ_SUCCESS;
}

int S_define_error(DB_STREAM* s, DB_SDA* sda, DB_FEATURE_ARRAYS& f) {
  // The error is copied out before db_sda_free ends the statement it is read from. For a query
  // with shapes in the attribute statement, sda is the query statement itself, so a failed define
  // ends that one too.
  const DB_OCI_ERROR error = db_sda_get_error(sda);
  TQS_print_debug(stderr, "db_prepare_feature_query OCI Define Error (%d).\n", error.ora_code);
  db_stream_set_dbms_error(s, error);
  f.feature_sql.clear();
  db_sda_free(sda);
  return TQ_DBMS_ERROR;
}

// The distinct ids of the attribute batch from the current row on; the rest of the list 0.
int32_t S_make_fid_list(DB_STREAM* s, DB_FEATURE_ARRAYS& f) {
  DB_ATTR_ARRAYS& a = *s->fetch;
  const int32_t size = S_array_size(s);
  // Filling the whole list with 0 keeps the unused binds of the fixed-length IN list harmless when
  // the batch has fewer ids. The list keeps its length between batches, so the assign reuses the
  // storage whose addresses are already bound to the statement.
  f.fid_list.assign(static_cast<std::size_t>(size), 0);
  int32_t n = 0;
  int32_t last = 0;
  // The current attribute row has already been taken off rows_left, so the start steps back by
  // one: with 10 rows in the batch and 6 left, it begins at index 3. The max with 0 covers a batch
  // of which no row has been taken yet.
  for (int32_t i = std::max(a.rows_in_batch - a.rows_left - 1, 0); i < a.rows_in_batch && n < size;
       ++i) {
    const int32_t id = a.fid_sort[static_cast<std::size_t>(i)].first;
    // Comparing with the last id alone removes duplicates because equal ids stand next to each
    // other in fid_sort. As last starts at 0, a leading id of 0 is left out as well.
    if (id == last) continue;
    f.fid_list[static_cast<std::size_t>(n++)] = id;
    last = id;
  }
  // With feat_rows_left and feat_rows_fetched both 0, db_array_fetch_features executes the
  // statement again for the new ids instead of fetching on from the old result.
  f.feat_rows_in_batch = 0;
  f.feat_rows_left = 0;
  f.feat_rows_fetched = 0;
  f.feat_end_status = 0;
  return n;
}

int S_copy_cached_points(DB_STREAM* s, DB_FEATURE_ARRAYS& f, int32_t row) {
  const int32_t id = f.fids[row];
  // The truncated slot still holds the start of the value, header included, so the full length can
  // be read from it although the rest of the shape is missing.
  const int32_t length =
      S_buffer_length(f.points_buffer.data() + static_cast<std::size_t>(row) *
                                                   static_cast<std::size_t>(f.points_per_row));
  for (int32_t k = 0; k < f.cache_valid; ++k) {
    if (f.cache_keys[static_cast<std::size_t>(k)] != id) continue;
    const auto& cached = f.cache_buffers[static_cast<std::size_t>(k)];
    // A cached value shorter than the length the slot names cannot be this shape in full. The
    // search stops and the row is reported as not found rather than copied past the end of the
    // cached bytes.
    if (static_cast<int32_t>(cached.size()) < length) break;
    return S_store_feature(s, cached.data(), length);
  }
  return TQ_ROW_NOT_FOUND;
}

int S_copy_longraw_feature(DB_STREAM* s, DB_FEATURE_ARRAYS& f, int32_t row, bool revisit) {
  const auto r = static_cast<std::size_t>(row);
  // NULL points (a NULL fetched into an indicator reads as complete): the slot holds nothing
  // of this row.
  const int32_t code = f.points_indicators[r] == -1 ? int32_t{DB_ORA_NULL_FETCHED} : f.points_rcodes[r];
  switch (code) {
    case 0: {
      const unsigned char* slot =
          f.points_buffer.data() + r * static_cast<std::size_t>(f.points_per_row);
      const int32_t length = S_buffer_length(slot);
      // A complete value ends within what the fetch returned: bytes past it are another
      // fetch's. A returned length at the field's limit says only that much.
      const int32_t returned = f.points_lengths[r];
      // Three mismatches are refused: no full header, a length beyond the slot, and a length
      // beyond what arrived. With slots of 1000 bytes and 120 returned, a header naming 300 fails.
      // The returned length is a 16-bit field, so at 65535 it no longer proves a value short and
      // that last test is skipped.
      if (length < 8 || length > f.points_per_row || (length > returned && returned < UINT16_MAX))
        return TQ_INVALID_SHAPE;
      if (int rc = S_store_feature(s, slot, length); rc != 0) return rc;
      break;
    }
    case DB_ORA_TRUNCATED: {
      // A first visit reads the shape again by ROWID. A revisit runs no SQL and looks in the
      // cache, which db_fetch_points_only fills when the search has a spatial constraint.
      int rc = revisit ? S_copy_cached_points(s, f, row) : db_fetch_points_only(s, row);
      if (rc != 0) {
        TQS_print_debug(stderr, "db_copy_feature_row Error fetching POINTS buffer (%d/%d).\n",
                        f.fids[row], rc);
        return rc;
      }
      if (!revisit && s->search.spatial_constraint != 0 && f.cache_count > 0)
        f.cache_keys[static_cast<std::size_t>(f.cache_count - 1)] = f.fids[row];
      break;
    }
    case DB_ORA_NULL_FETCHED:
      break;
    default:
      TQS_print_debug(stderr, "db_copy_feature_row Error fetching POINTS data (%d/%d).\n",
                      f.points_rcodes[r], f.fids[row]);
      db_stream_set_dbms_error(s, db_sda_get_error(&s->feature.fetch_sda));
      return TQ_DBMS_ERROR;
  }
  // The buffer carries the coordinates, while fid, numofpts and entity come from the fetched
  // columns. A row with NULL points reaches this line too and gets these fields without a new
  // buffer.
  db_set_shape_from_ftable_row(&f, db_stream_current_feature(s), row);
  return TQ_SUCCESS;
}

// A method-2 row whose business spatial column is NULL joined no feature row.
bool S_business_shape_null(const DB_STREAM* s) {
  const DB_ATTR_ARRAYS* a = s->fetch;
  return s->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES && a != nullptr &&
         a->shape_column >= 0 && a->current_row >= 0 &&
         a->indicators[static_cast<std::size_t>(a->shape_column)]
                      [static_cast<std::size_t>(a->current_row)] == -1;
}

int S_copy_LOB_feature(DB_STREAM* s, DB_FEATURE_ARRAYS& f, int32_t row) {
  const auto r = static_cast<std::size_t>(row);
  if (S_business_shape_null(s)) return TQ_SUCCESS;
  // Without a value to read, the shape still receives its id, point count and entity from the row,
  // and the call counts as a success.
  if (f.points_indicators[r] == -1 || f.lob_locators == nullptr) {
    db_set_shape_from_ftable_row(&f, db_stream_current_feature(s), row);
    return TQ_SUCCESS;
  }
  // The locators belong to the statement that fetched them.
  DB_SDA* sda = s->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES ? &s->query.stmt
                                                                   : &s->feature.fetch_sda;
  sda->last_ora = 0;
  uint32_t amount = 0;
  // For BLOB storage the whole points buffer serves as scratch space for one value at a time, so
  // each row overwrites the one before. Oracle counts LOB offsets from 1. DB_ORA_NEED_DATA is no
  // failure here: the buffer is full and the value goes on.
  int rc = db_sda_lob_read(sda, f.lob_locators[row], f.points_buffer.data(),
                           static_cast<uint32_t>(f.points_size), 1, &amount);
  if (rc != 0 && rc != DB_ORA_NEED_DATA) {
    TQS_print_debug(stderr, "S_copy_LOB_feature::OCILobRead error (%d)\n", rc);
    db_stream_set_dbms_error(s, db_sda_get_error(sda));
    return TQ_DBMS_ERROR;
  }
  if (rc == 0) {
    const int32_t length = S_buffer_length(f.points_buffer.data());
    // The header may not name more bytes than the read delivered; the rest of the buffer can still
    // hold an earlier row's value.
    if (length < 8 || static_cast<uint32_t>(length) > amount) return TQ_INVALID_SHAPE;
    rc = S_store_feature(s, f.points_buffer.data(), length);
  } else {
    // The rest of a long value in one more read, after the first piece.
    const int32_t length = S_buffer_length(f.points_buffer.data());
    // The read stopped because the buffer was full, so a header that says the shape fits in the
    // buffer contradicts the data and is refused. The test also keeps the subtraction for rest
    // above 0.
    if (length <= f.points_size) return TQ_INVALID_SHAPE;
    std::vector<unsigned char> whole;
    try {
      whole.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
      return TQ_SERVER_OUT_OF_MEMORY;
    }
    std::memcpy(whole.data(), f.points_buffer.data(), static_cast<std::size_t>(f.points_size));
    // With a buffer of 65536 bytes and a header naming 70000, the first 65536 bytes are copied
    // from the buffer and rest is 4464, read in behind them.
    const auto rest = static_cast<uint32_t>(length - f.points_size);
    uint32_t got = rest;
    rc = db_sda_lob_read(sda, f.lob_locators[row], whole.data() + f.points_size, rest, 1, &got);
    // DB_ORA_NEED_DATA is accepted again because the LOB may go on after the length the header
    // names. What counts is that exactly rest bytes arrived.
    if ((rc != 0 && rc != DB_ORA_NEED_DATA) || got != rest) {
      TQS_print_debug(stderr, "S_copy_LOB_feature::Cannot read LOB of (%d) Bytes\n", length);
      db_stream_set_dbms_error(s, db_sda_get_error(sda));
      return TQ_DBMS_ERROR;
    }
    rc = S_store_feature(s, whole.data(), length);
  }
  if (rc != 0) return rc;
  db_set_shape_from_ftable_row(&f, db_stream_current_feature(s), row);
  return TQ_SUCCESS;
}

// F<n>.anno is read beside the object of an annotation layer's feature-table rows.
bool S_anno_column(const DB_STREAM* s) {
  // Looks at the arrays without creating them, so a stream that has none simply has no anno
  // column. The answer decides the define count and position and must match the test in
  // S_feature_query_text, or later columns would land in the wrong arrays.
  const DB_FEATURE_ARRAYS* f = static_cast<const DB_FEATURE_ARRAYS*>(s->feature.fetch_arrays);
  return f != nullptr && f->read_anno_text != 0 && S_kind(s) == DB_STORAGE_SDO_OBJECT;
}

// The anno value of a row that did not fit its slot, read again by ROWID: the slot's header
// gives the feature's whole length, less the shape as coded from the object now.
int S_fetch_anno_only(DB_STREAM* s, DB_FEATURE_ARRAYS& f, int32_t row,
                      std::vector<unsigned char>* value) {
  const auto r = static_cast<std::size_t>(row);
  const int32_t total =
      S_buffer_length(f.anno_buffer.data() + r * static_cast<std::size_t>(f.anno_per_row));
  // Measures the feature just coded from the object, so db_sqltype_copy_feature_row must have
  // filled the current feature for this same row before.
  const int32_t current = TQS_get_compressed_buffer_size(db_stream_current_feature(s));
  if (total < 8 || current < 8 || total < current) return TQ_INVALID_SHAPE;
  try {
    // Both sizes include an 8-byte header and the anno value has a header of its own, hence the +
    // 8. A total of 5000 with a shape of 1200 leaves 3800 bytes of body and a buffer of 3808.
    value->assign(static_cast<std::size_t>(total - current + 8), 0);
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  DB_SDA sda{};
  db_sda_init(s->session, &sda);
  sda.define_slots = 1;
  sda.bind_slots = 1;
  const std::string sql =
      std::string("SELECT anno from ") + s->query.feature_table + " WHERE ROWID = :fid_rowid";
  if (int rc = db_stream_prepare_stmt(s, &sda, sql.c_str()); rc != 0) {
    db_sda_free(&sda);
    return rc;
  }
  char rowid[DB_FEATURE_ROWID_SIZE + 1] = {};
  // The fetched rowids lie packed end to end without terminators, so the row's piece is cut out at
  // r * DB_FEATURE_ROWID_SIZE into a local buffer. The buffer must live until the execute, as OCI
  // reads a bound value at that time.
  std::memcpy(rowid, f.rowids + r * DB_FEATURE_ROWID_SIZE, DB_FEATURE_ROWID_SIZE);
  int16_t indicator = 0;
  uint16_t length = 0, code = 0;
  int rc = TQ_SUCCESS;
  if (db_sda_define_by_pos(&sda, 1, value->data(), static_cast<int32_t>(value->size()), SQLT_LBI,
                           &indicator, &length, &code) != 0 ||
      db_sda_bind_by_name(&sda, ":fid_rowid", rowid, DB_FEATURE_ROWID_SIZE, SQLT_CHR, nullptr,
                          nullptr) != 0 ||
      db_sda_execute(&sda, 1) != 0 || indicator == -1) {
    TQS_print_debug(stderr, "db_copy_feature_row Error fetching POINTS buffer (%d/%d).\n",
                    f.fids[row], TQ_DBMS_ERROR);
    db_stream_set_dbms_error(s, db_sda_get_error(&sda));
    rc = TQ_DBMS_ERROR;
  }
  db_sda_free(&sda);
  return rc;
}

int S_merge_anno_slot(DB_STREAM* s, DB_FEATURE_ARRAYS& f, int32_t row, TQS_COMP_FEATURE* feature);

// The row's MDSYS.SDO_GEOMETRY object of F<n> as the stream's current feature.
int S_copy_sdo_feature(DB_STREAM* s, DB_FEATURE_ARRAYS& f, int32_t row) {
  const auto r = static_cast<std::size_t>(row);
  TQS_COMP_FEATURE* feature = db_stream_current_feature(s);
  if (feature == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  // Either the business row has no shape or the join found no feature row. There is no object to
  // convert, and db_set_shape_from_ftable_row sets the id and counts to 0 when the row indicator
  // is -1.
  if (S_business_shape_null(s) || f.row_indicators[r] == -1) {
    db_set_shape_from_ftable_row(&f, feature, row);
    return TQ_SUCCESS;
  }
  int32_t null_object = 0;
  if (int rc = db_sqltype_copy_feature_row(s, row, feature, f.fids[row], &null_object); rc != 0)
    return rc;
  feature->shape.fid = f.fids[row];
  // The merge has to follow the object conversion, because the anno value completes that buffer
  // and the re-read measures it. The size test covers layers without annotation, for which
  // anno_indicators was not sized.
  if (S_anno_column(s) && r < f.anno_indicators.size() && f.anno_indicators[r] != -1) {
    if (int rc = S_merge_anno_slot(s, f, row, feature); rc != 0) return rc;
  }
  // A null anno_texts pointer means the column was not selected; a NULL in a selected column is
  // passed on as a null text instead.
  if (f.anno_texts != nullptr)
    db_sqltype_set_anno_text(
        feature, f.anno_text_indicators[r] == -1 ? nullptr : f.anno_texts + r * DB_ANNO_TEXT_SIZE,
        DB_ANNO_TEXT_SIZE);
  return TQ_SUCCESS;
}

// The row's anno value merged into the feature coded from its object.
int S_merge_anno_slot(DB_STREAM* s, DB_FEATURE_ARRAYS& f, int32_t row, TQS_COMP_FEATURE* feature) {
  const auto r = static_cast<std::size_t>(row);
  // The anno value completes the buffer; one longer than its slot is read again by ROWID.
  std::vector<unsigned char> longer;
  const unsigned char* value = f.anno_buffer.data() + r * static_cast<std::size_t>(f.anno_per_row);
  int32_t length = f.anno_lengths[r];
  // A truncated value is replaced by the full one from S_fetch_anno_only. Its bytes belong to the
  // vector longer, declared at function level so that value stays valid up to the merge.
  if (f.anno_rcodes[r] == DB_ORA_TRUNCATED) {
    if (int rc = S_fetch_anno_only(s, f, row, &longer); rc != 0) return rc;
    value = longer.data();
    length = static_cast<int32_t>(longer.size());
  } else if (f.anno_rcodes[r] != 0) {
    TQS_print_debug(stderr, "db_copy_feature_row Error fetching POINTS data (%d/%d).\n",
                    f.anno_rcodes[r], f.fids[row]);
    return TQ_DBMS_ERROR;
  }
  return db_sqltype_merge_anno_value(feature, s->layer->layer_flags, value, length);
}

// The feature query over F<n>: the rows of a list of ids, or every row (those in the window
// for a shape-only window search).
std::string S_feature_query_text(DB_STREAM* stream, const DB_FEATURE_ARRAYS& f, int32_t size) {
  const TQ_LAYERINFO* layer = stream->layer;
  const int32_t kind = S_kind(stream);
  char table[DB_NAME_SIZE];
  db_layer_feature_table_name(layer, table, sizeof table, 1);
  // A shape-only stream reads the table through, so it asks for a full scan. Otherwise the ids
  // lead, and the hint names the index: layer 12 gives F12_UK1. Oracle treats both as hints, so
  // they affect speed and not the rows found.
  std::string sql = S_shape_only(stream)
                        ? "SELECT /*+ FULL (F_) */ "
                        : "SELECT /*+ INDEX(F_ F" + std::to_string(layer->layer_id) + "_UK1) */ ";
  // The order of this list is a contract with the defines in db_prepare_feature_query: fid,
  // numofpts, entity, points and rowid at offsets 0 to 4, then anno if present, then anno_text.
  sql += "F_.fid,F_.numofpts,F_.entity,F_.points,F_.rowid";
  if (f.read_anno_text != 0)
    sql += std::string(", ") + (kind == DB_STORAGE_SDO_OBJECT ? "F_.anno, " : "") + " F_.anno_text";
  sql += std::string(" FROM ") + table + " F_";
  const DB_MV_QUERY_SPEC* spec = stream->mv_spec;
  const bool business = spec != nullptr && spec->kind == 1;
  if (business) sql += std::string(", ") + layer->owner + "." + layer->table_name + " B_";
  if (!S_shape_only(stream)) {
    sql += " WHERE F_.FID IN (";
    // One bind per array slot and not per id, so that the same text serves batches of different
    // length; a size of 3 gives :fid1,:fid2,:fid3. The unused ones are bound to zeros.
    for (int32_t i = 1; i <= size; ++i) sql += (i > 1 ? ",:fid" : ":fid") + std::to_string(i);
    sql += ")";
    if (business) sql += std::string(" AND F_.fid = B_.") + layer->spatial_column;
    // The rows come back in ascending id order, independent of the access path Oracle chooses.
    sql += " ORDER BY F_.FID";
  } else if (business) {
    // Without an id list the join itself limits the result to features that the business table's
    // spatial column refers to.
    sql += std::string(" WHERE F_.fid = B_.") + layer->spatial_column;
  } else if (S_sdo_window(stream)) {
    sql += " WHERE " + db_sqltype_window_condition("F_.points");
  }
  return sql;
}

}  // namespace

DB_FEATURE_ARRAYS* db_feature_arrays(DB_STREAM* stream) {
  // Created on first use and owned by the stream until db_array_free_stream deletes it with
  // release set. The result is null when memory runs out; functions that dereference it directly
  // count on db_array_alloc_feature_buffers having succeeded first.
  if (stream->feature.fetch_arrays == nullptr)
    stream->feature.fetch_arrays = new (std::nothrow) DB_FEATURE_ARRAYS();
  return static_cast<DB_FEATURE_ARRAYS*>(stream->feature.fetch_arrays);
}

TQS_COMP_FEATURE* db_stream_current_feature(DB_STREAM* stream) {
  // A shape supplied in the stream takes precedence; otherwise the feature owned by the attribute
  // arrays is the target, and those may fail to allocate, giving null.
  if (stream->feature.shape != nullptr) return stream->feature.shape;
  DB_ATTR_ARRAYS* a = db_attr_arrays(stream);
  return a != nullptr ? &a->own_feature : nullptr;
}

void db_set_shape_from_ftable_row(const DB_FEATURE_ARRAYS* arrays, TQS_COMP_FEATURE* shape,
                                  int32_t row) {
  if (arrays == nullptr || shape == nullptr || row < 0) return;
  // The indicator says that no feature row was joined. The fields are zeroed so that the previous
  // row's id and counts do not show through.
  if (arrays->row_indicators[static_cast<std::size_t>(row)] == -1) {
    shape->shape.fid = 0;
    shape->shape.numofpts = 0;
    shape->shape.entity = 0;
    return;
  }
  shape->shape.fid = arrays->fids[row];
  shape->shape.numofpts = arrays->numofpts[row];
  shape->shape.entity = arrays->entities[row];
  if (arrays->anno_texts != nullptr && shape->anno != nullptr) {
    const auto r = static_cast<std::size_t>(row);
    char* label = shape->anno->text;
    if (arrays->anno_text_indicators[r] == -1) {
      label[0] = '\0';
    } else {
      const char* from = arrays->anno_texts + r * DB_ANNO_TEXT_SIZE;
      // The length is bounded by the slot in case the text fills it without a terminator. The
      // label then needs room for DB_ANNO_TEXT_SIZE + 1 bytes, because the end mark is written
      // after the last one copied.
      const std::size_t n = strnlen(from, DB_ANNO_TEXT_SIZE);
      std::memcpy(label, from, n);
      label[n] = '\0';
    }
  }
}

int db_array_alloc_feature_buffers(DB_STREAM* stream) {
  DB_FEATURE_ARRAYS* fp = db_feature_arrays(stream);
  if (fp == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_FEATURE_ARRAYS& f = *fp;
  const TQ_LAYERINFO* layer = stream->layer;
  if (layer == nullptr) return TQ_LAYER_NOEXIST;
  const int32_t size = S_array_size(stream);
  f.read_anno_text =
      (layer->layer_flags & kAnnotationText) != 0 && stream->query.id_column_appended == 0 ? 1 : 0;
  try {
    if (stream->query_method != DB_QUERY_POINT_SEARCH &&
        stream->query_method != DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES) {
      // The layer's own buffer size wins over the stream option when it is set.
      const int32_t total = layer->optimal_array_size > 0 ? layer->optimal_array_size
                                                          : stream->options.shape_buffer_size;
      // SDO_GEOMETRY objects come in their own fetch block, not in the points buffer.
      const bool objects = db_layer_storage_kind(layer->layer_flags) == DB_STORAGE_SDO_OBJECT;
      // Each slot needs at least the 8-byte header, since the length of a truncated shape is later
      // read from its slot. For 100 rows that means 800 bytes; objects are exempt because they do
      // not pass through this buffer.
      if (total < size * 8 && !objects) return TQ_SHAPE_BUFFER_TOO_SMALL;
      // Integer division leaves a remainder unused: 100000 bytes over 30 rows give slots of 3333
      // and 10 spare bytes. BLOB reads use the undivided points_size instead.
      f.points_per_row = total / size;
      f.points_size = total;
      f.fixed_size = size * kFixedBytesPerRow;
      f.fixed_block.assign(static_cast<std::size_t>(f.fixed_size), 0);
      f.points_buffer.assign(static_cast<std::size_t>(f.points_size), 0);
      const auto rows = static_cast<std::size_t>(size);
      for (auto* v : {&f.points_indicators, &f.row_indicators, &f.anno_text_indicators})
        v->assign(rows, 0);
      for (auto* v : {&f.points_lengths, &f.points_rcodes}) v->assign(rows, 0);
      // One block holds a full column after another, widest type first, so the 4-byte and 2-byte
      // columns stay aligned. With 100 rows fids start at 0, numofpts at 400, entities at 800 and
      // rowids at 1000.
      unsigned char* at = f.fixed_block.data();
      f.fids = reinterpret_cast<int32_t*>(at);
      f.numofpts = reinterpret_cast<int32_t*>(at + 4 * rows);
      f.entities = reinterpret_cast<int16_t*>(at + 8 * rows);
      f.rowids = reinterpret_cast<char*>(at + 10 * rows);
      // The pointer doubles as a flag: later code tests it for null to learn whether annotation
      // text was fetched.
      f.anno_texts = f.read_anno_text != 0
                         ? reinterpret_cast<char*>(at + (10 + DB_FEATURE_ROWID_SIZE) * rows)
                         : nullptr;
      f.fixed_cursor = at;
    }
    if (db_layer_storage_kind(layer->layer_flags) == DB_STORAGE_SDO_OBJECT) {
      if (int rc = db_sqltype_init_fetch(stream, size); rc != 0) return rc;
      if (f.read_anno_text != 0) {
        const auto rows = static_cast<std::size_t>(size);
        // The objects need no points buffer; a value longer than its slot is read again.
        f.anno_per_row = f.points_per_row > 0 ? f.points_per_row : kAnnoSlot;
        f.anno_buffer.assign(rows * static_cast<std::size_t>(f.anno_per_row), 0);
        f.anno_indicators.assign(rows, 0);
        f.anno_lengths.assign(rows, 0);
        f.anno_rcodes.assign(rows, 0);
      }
    }
    if (db_layer_storage_kind(layer->layer_flags) == DB_STORAGE_BLOB && f.lob_locators == nullptr) {
      // The locators stay with the arrays when a stream is kept for its next query, so they are
      // allocated just when there are none yet.
      if (int rc = db_lob_locators_alloc(stream->session, &f.lob_locators, size); rc != 0)
        return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
      f.lob_locator_count = size;
    }
    const auto rows = static_cast<std::size_t>(size);
    f.fid_list.assign(rows, 0);
    f.fid_envelopes.assign(rows * 4, 0);
    f.sdo_envelopes.assign(rows * 4, 0.0);
    f.search_ids.assign(rows, 0);
    f.feature_rows.assign(rows, 0);
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  f.feat_rows_in_batch = 0;
  f.feat_rows_fetched = 0;
  f.feat_rows_left = 0;
  f.feat_end_status = 0;
  f.fetch_count = 0;
  // The buffers above may have moved, and OCI keeps the addresses it was given, so the columns
  // must be defined again before the next fetch.
  f.define_needed = 1;
  if (stream->fetch != nullptr) stream->fetch->batch_restart = 0;
  return TQ_SUCCESS;
}

int db_prepare_feature_query(DB_STREAM* stream, int32_t id_count) {
  DB_FEATURE_ARRAYS& f = *db_feature_arrays(stream);
  const int32_t kind = S_kind(stream);
  const int32_t size = S_array_size(stream);
  const bool method2 = stream->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES;
  // 1.
  f.fetch_count = size;
  f.feat_end_status = 0;
  DB_SDA* sda = &stream->feature.fetch_sda;
  int32_t position = 1;
  // In a state the window's rows come from the state's index rows, their envelope first.
  const int32_t versioned_entry =
      kind == DB_STORAGE_SDO_OBJECT ? S_versioned_window_entry(stream) : -1;
  f.sdo_envelope_columns = method2 ? stream->query.envelope_columns : versioned_entry >= 0 ? 4 : 0;
  if (method2) {
    // 2. The feature columns follow the attribute positions of the query statement.
    sda = &stream->query.stmt;
    // Select positions count from 1, so with 7 attribute columns the feature columns begin at 8.
    position = stream->fetch != nullptr ? stream->fetch->defined_count + 1 : 1;
    if (f.define_needed == 0) return TQ_SUCCESS;
    // The count equals the highest position used, attributes included. Starting at 8 with 4
    // envelope columns and no annotation, the envelope takes 8 to 11, fid 12 and rowid 16, and the
    // formula gives 8 + 4 + 4 = 16.
    sda->define_slots = position + 4 + f.sdo_envelope_columns + (f.read_anno_text != 0 ? 1 : 0) +
                        (S_anno_column(stream) ? 1 : 0);
    if (db_sda_alloc_defines(sda) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  } else {
    // 3.
    db_sda_free(sda);
    db_sda_init(stream->session, sda);
    std::string sql;
    int32_t defines = 8;
    int32_t binds = size + 4;
    if (versioned_entry >= 0 && S_shape_only(stream)) {
      // A shape-only window search in a state: the state's index rows with their features.
      int32_t lineage_binds = 0;
      if (int rc = db_sqltype_versioned_window_text(stream, versioned_entry, false, &sql,
                                                    &lineage_binds);
          rc != 0)
        return rc;
      defines = 12;
      binds = 8 + 3 + lineage_binds;
    } else {
      sql = S_feature_query_text(stream, f, size);
    }
    TQS_print_debug(stderr, "Feature SQL: << %s >>\n\n", sql.c_str());
    // The text is kept until the first execute clears it, because binding a versioned window
    // further down needs it.
    f.feature_sql = sql;
    sda->define_slots = defines;
    sda->bind_slots = binds;
    if (int rc = db_stream_prepare_stmt(stream, sda, sql.c_str()); rc != 0) {
      f.feature_sql.clear();
      db_stream_set_dbms_error(stream, db_sda_get_error(sda));
      return rc;
    }
    // Counts the rows this statement has delivered. db_array_query_fetched_features reuses the
    // statement once the count is above 0.
    f.prepared_rows = 0;
    // A statement prepared anew is defined and bound before it runs.
    f.define_needed = 1;
  }
  // 4.
  if (f.define_needed == 0) return TQ_SUCCESS;
  // The defines hand OCI the addresses of the arrays, and later fetches write there directly. The
  // vectors must not be resized while the statement is in use.
  auto define = [&](int32_t pos, void* value, int32_t bytes, uint16_t type, void* ind,
                    uint16_t* len, uint16_t* rc) {
    return db_sda_define_by_pos(sda, pos, value, bytes, type, ind, len, rc);
  };
  int rc = 0;
  // sdo_envelopes is laid out by column: column i starts at i * size. With 100 rows the four
  // columns start at 0, 100, 200 and 300, which gives OCI a plain array for each.
  for (int32_t i = 0; rc == 0 && i < f.sdo_envelope_columns; ++i)
    rc = define(position + i, f.sdo_envelopes.data() + static_cast<std::size_t>(i * size), 8,
                SQLT_FLT, nullptr, nullptr, nullptr);
  position += f.sdo_envelope_columns;
  // fid, numofpts, entity and rowid share one indicator array. It therefore tells whether the
  // feature row exists as a whole, not which of its columns was NULL.
  if (rc == 0)
    rc = define(position, f.fids, 4, SQLT_INT, f.row_indicators.data(), nullptr, nullptr);
  if (rc == 0)
    rc = define(position + 1, f.numofpts, 4, SQLT_INT, f.row_indicators.data(), nullptr, nullptr);
  if (rc == 0)
    rc = define(position + 2, f.entities, 2, SQLT_INT, f.row_indicators.data(), nullptr, nullptr);
  if (rc == 0) {
    // The storage kind decides what offset 3 delivers: the bytes themselves into the row's slot, a
    // locator to read from later, or an object whose define is left to the db_sqltype functions.
    switch (kind) {
      case DB_STORAGE_LONG_RAW:
        rc = define(position + 3, f.points_buffer.data(), f.points_per_row, SQLT_LBI,
                    f.points_indicators.data(), f.points_lengths.data(), f.points_rcodes.data());
        break;
      case DB_STORAGE_BLOB:
        rc = define(position + 3, f.lob_locators, static_cast<int32_t>(sizeof(OCILobLocator*)),
                    SQLT_BLOB, f.points_indicators.data(), f.points_lengths.data(),
                    f.points_rcodes.data());
        break;
      case DB_STORAGE_SDO_OBJECT:
        rc = db_sqltype_define_column(stream, sda, position + 3);
        break;
      default:
        return TQ_INVALID_LAYER_STORAGE;
    }
  }
  if (rc == 0)
    rc = define(position + 4, f.rowids, DB_FEATURE_ROWID_SIZE, SQLT_CHR, f.row_indicators.data(),
                nullptr, nullptr);
  if (rc == 0 && S_anno_column(stream)) {
    rc = define(position + 5, f.anno_buffer.data(), f.anno_per_row, SQLT_LBI,
                f.anno_indicators.data(), f.anno_lengths.data(), f.anno_rcodes.data());
    // The anno column pushes the text one place on, so the next define can use position + 5 in
    // both cases.
    ++position;
  }
  if (rc == 0 && f.read_anno_text != 0)
    rc = define(position + 5, f.anno_texts, DB_ANNO_TEXT_SIZE, SQLT_STR,
                f.anno_text_indicators.data(), nullptr, nullptr);
  if (rc != 0) return S_define_error(stream, sda, f);
  // 5.
  if (!method2 && !S_shape_only(stream)) {
    if (int bind = db_bind_FidList_array(stream, id_count); bind != 0) return bind;
  }
  // The window is bound only where the text contains it. A query by id list has no window
  // condition, as the attribute query already chose the rows.
  if (!method2 && S_shape_only(stream) && S_sdo_window(stream)) {
    const int bind = versioned_entry >= 0 ? db_sqltype_bind_versioned_window(stream, sda, f.feature_sql)
                                          : db_sqltype_bind_window(stream, sda);
    if (bind != 0) return bind;
  }
  // Cleared last, so that a failed define or bind leaves the flag set and the next prepare defines
  // the columns again.
  f.define_needed = 0;
  return TQ_SUCCESS;
}

int db_bind_FidList_array(DB_STREAM* stream, int32_t /*id_count*/) {
  DB_FEATURE_ARRAYS& f = *db_feature_arrays(stream);
  DB_SDA* sda = &stream->feature.fetch_sda;
  sda->bind_slots = f.fetch_count;
  if (db_sda_alloc_binds(sda) != 0) return TQ_SERVER_OUT_OF_MEMORY;
  if (static_cast<int32_t>(f.fid_list.size()) < f.fetch_count)
    f.fid_list.resize(static_cast<std::size_t>(f.fetch_count), 0);
  // The addresses of the list elements are bound once for the full fetch_count, whatever the
  // number of real ids. A later batch then needs just new values in fid_list and another execute,
  // with no new bind.
  for (int32_t i = 1; i <= f.fetch_count; ++i) {
    const std::string name = ":fid" + std::to_string(i);
    const int rc = db_sda_bind_by_name(sda, name.c_str(), &f.fid_list[static_cast<std::size_t>(i - 1)],
                                       4, SQLT_INT, nullptr, nullptr);
    if (rc != 0) {
      const DB_OCI_ERROR error = db_sda_get_error(sda);
      TQS_print_debug(stderr, "db_bind_FidList_array OCI obndrv Error (%d).\n", error.ora_code);
      db_sda_free(sda);
      db_stream_set_dbms_error(stream, error);
      return TQ_DBMS_ERROR;
    }
  }
  return TQ_SUCCESS;
}

int db_array_query_fetched_features(DB_STREAM* stream) {
  DB_FEATURE_ARRAYS& f = *db_feature_arrays(stream);
  // Refills the bound list in place and resets the batch counters. This comes before the check for
  // reuse, since a reused statement reads its ids from that very list.
  const int32_t n = S_make_fid_list(stream, f);
  // The prepared statement serves every batch once it has delivered rows; until then (a
  // batch whose ids matched nothing) it is prepared again.
  if (S_kind(stream) == DB_STORAGE_NORMALIZED) return db_sdo_prepare_id_fetch(stream, f.fid_list.data(), n);
  if (stream->feature.fetch_sda.stmt != nullptr && f.prepared_rows > 0) return TQ_SUCCESS;
  return db_prepare_feature_query(stream, n);
}

int db_array_query_all_features(DB_STREAM* stream) {
  switch (S_kind(stream)) {
    case DB_STORAGE_LONG_RAW:
    case DB_STORAGE_BLOB:
    case DB_STORAGE_SDO_OBJECT:
      return db_prepare_feature_query(stream, -1);
    case DB_STORAGE_NORMALIZED:
      return db_sdo_PrepareGeometryFetch(stream, -1);
    default:
      return TQ_INVALID_LAYER_STORAGE;
  }
}

int db_array_fetch_features(DB_STREAM* stream) {
  DB_FEATURE_ARRAYS& f = *db_feature_arrays(stream);
  DB_SDA* sda = &stream->feature.fetch_sda;
  int32_t rows = f.fetch_count;
  // The id list holds at most fetch_count distinct ids. Asking for one row more lets Oracle report
  // the end of data in the same call, where a full batch would otherwise return without an end
  // mark and cost another round trip.
  if (stream->query_method == DB_QUERY_PLAIN && !S_shape_only(stream) &&
      S_kind(stream) != DB_STORAGE_NORMALIZED)
    ++rows;
  int rc = 0;
  // Both counters at 0 mark a result not yet started, so the statement is executed, which also
  // brings the first rows. Later calls fetch on from the open result.
  if (f.feat_rows_left == 0 && f.feat_rows_fetched == 0) {
    rc = db_sda_execute(sda, static_cast<uint32_t>(rows));
    f.feature_sql.clear();
    if (stream->fetch != nullptr) stream->fetch->batch_restart = 0;
    // A general negative result is replaced by the Oracle code behind it, so that the end of data
    // can be told from a real error below.
    if (rc < 0) rc = db_sda_get_error(sda).ora_code != 0 ? db_sda_get_error(sda).ora_code : rc;
  } else {
    rc = db_sda_fetch_stmt(sda, static_cast<uint32_t>(rows));
  }
  auto counters = [&](bool end) {
    const bool delivered = db_batch_counters(sda->row_count, end, f.feat_rows_in_batch,
                                             f.feat_rows_left, f.feat_rows_fetched,
                                             f.feat_end_status);
    f.prepared_rows += f.feat_rows_in_batch;
    return delivered;
  };
  if (rc == 0) {
    counters(false);
    return TQ_SUCCESS;
  }
  if (rc != DB_ORA_NO_DATA) {
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    db_stream_set_dbms_error(stream, error);
    db_sda_free(sda);
    if (error.ora_code == DB_ORA_INVALID_OPERATOR) {
      stream->xerr.error_code = TQ_INVALID_SQL;
      return TQ_INVALID_SQL;
    }
    TQS_print_debug(stderr, "db_array_fetch_features OCI Fetch Error (%d)\n", error.ora_code);
    return TQ_DBMS_ERROR;
  }
  // Oracle also reports no data together with a last, partly filled batch. Those rows must still
  // be handed out, so the end is returned only when the call delivered none.
  if (!counters(true)) return DB_ORA_NO_DATA;
  return TQ_SUCCESS;
}

int db_array_copy_feature(DB_STREAM* stream, int32_t row) {
  DB_FEATURE_ARRAYS& f = *db_feature_arrays(stream);
  // A row number of 0 or more asks for a row of the current batch again; a negative one means the
  // next row not yet handed out.
  const bool revisit = row >= 0;
  const int32_t method = stream->query_method;
  if (!revisit) {
    if (f.feat_rows_left <= 0) return TQ_FINISHED;
    // With 50 rows in the batch and 48 left, the next one is 2. Plain and joined queries take it
    // as the array row, while the other methods look the row up in feature_rows.
    const int32_t next = f.feat_rows_in_batch - f.feat_rows_left;
    row = method == DB_QUERY_PLAIN || method == DB_QUERY_ATTRIBUTES_WITH_SHAPES
              ? next
              : f.feature_rows[static_cast<std::size_t>(next)];
  }
  if (row < 0 || row >= S_array_size(stream)) return TQ_FINISHED;
  int rc = 0;
  switch (S_kind(stream)) {
    case DB_STORAGE_LONG_RAW:
      rc = S_copy_longraw_feature(stream, f, row, revisit);
      break;
    case DB_STORAGE_BLOB:
      rc = S_copy_LOB_feature(stream, f, row);
      break;
    case DB_STORAGE_SDO_OBJECT:
      rc = S_copy_sdo_feature(stream, f, row);
      break;
    default:
      return TQ_INVALID_LAYER_STORAGE;
  }
  // A row is used up only after a successful first copy. After an error the counter stands still,
  // and a revisit does not move the batch on.
  if (rc == 0 && !revisit) --f.feat_rows_left;
  return rc;
}

int db_fetch_points_only(DB_STREAM* stream, int32_t row) {
  DB_FEATURE_ARRAYS& f = *db_feature_arrays(stream);
  const auto r = static_cast<std::size_t>(row);
  const int32_t length =
      S_buffer_length(f.points_buffer.data() + r * static_cast<std::size_t>(f.points_per_row));
  if (length < 8) return TQ_INVALID_SHAPE;
  DB_SDA* sda = &f.refetch_statement;
  auto fail = [&](bool define) {
    // The error is saved before the statement is freed. Setting refetch_size to -1 makes the next
    // call prepare the statement afresh.
    const DB_OCI_ERROR error = db_sda_get_error(sda);
    if (define)
      TQS_print_debug(stderr, "db_fetch_points_only OCI Define Error (%d).\n", error.ora_code);
    else
      TQS_print_debug(stderr, "db_fetch_points_only OCI Execute/Fetch Error (%d)\n",
                      error.ora_code);
    db_stream_set_dbms_error(stream, error);
    db_sda_free(sda);
    f.refetch_size = -1;
    return TQ_DBMS_ERROR;
  };
  // One statement is kept for re-reading long shapes, so the text is prepared for the first of
  // them and just bound and executed for the following ones.
  if (f.refetch_size == -1 || sda->stmt == nullptr) {
    db_sda_free(sda);
    db_sda_init(stream->session, sda);
    sda->define_slots = 1;
    sda->bind_slots = 1;
    const std::string sql =
        std::string("SELECT points from ") + stream->query.feature_table + " WHERE ROWID = :fid_rowid";
    if (int rc = db_stream_prepare_stmt(stream, sda, sql.c_str()); rc != 0) {
      db_sda_free(sda);
      f.refetch_size = -1;
      return rc;
    }
  }
  const bool search = stream->search.spatial_constraint != 0;
  std::vector<unsigned char> kept;
  unsigned char* target = nullptr;
  try {
    // Under a spatial constraint the value gets a buffer of its own, which is moved into the cache
    // afterwards. Otherwise one shared buffer is enough, since the shape is copied out before the
    // next re-read.
    if (search) {
      kept.resize(static_cast<std::size_t>(length));
      target = kept.data();
    } else {
      if (f.refetch_size < length || f.refetch_buffer.size() < static_cast<std::size_t>(length))
        f.refetch_buffer.assign(static_cast<std::size_t>(length), 0);
      target = f.refetch_buffer.data();
    }
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  f.refetch_size = length;
  std::memcpy(f.refetch_rowid, f.rowids + r * DB_FEATURE_ROWID_SIZE, DB_FEATURE_ROWID_SIZE);
  f.refetch_rowid[DB_FEATURE_ROWID_SIZE] = '\0';
  // Defined and bound on each call, because the target buffer and its length change from shape to
  // shape.
  if (db_sda_define_by_pos(sda, 1, target, length, SQLT_LBI, &f.refetch_indicator,
                           &f.refetch_length, &f.refetch_rcode) != 0 ||
      db_sda_bind_by_name(sda, ":fid_rowid", f.refetch_rowid, DB_FEATURE_ROWID_SIZE, SQLT_CHR,
                          nullptr, nullptr) != 0)
    return fail(true);
  ++f.refetches;
  if (db_sda_execute(sda, 1) != 0 || f.refetch_indicator == -1)
    return fail(false);
  // The row must give the whole value its header names.
  if (f.refetch_rcode != DB_ORA_TRUNCATED && f.refetch_length < std::min<int32_t>(length, UINT16_MAX)) {
    TQS_print_debug(stderr, "db_fetch_points_only: row %s gave %d of %d bytes\n", f.refetch_rowid,
                    f.refetch_length, length);
    return TQ_INVALID_SHAPE;
  }
  // The copy has to come before the cache step, which moves kept away and with it the memory
  // target points to.
  if (int rc = S_store_feature(stream, target, length); rc != 0) {
    db_sda_free(sda);
    f.refetch_size = -1;
    return rc;
  }
  if (search) {
    const auto size = static_cast<std::size_t>(S_array_size(stream));
    if (f.cache_keys.size() < size) f.cache_keys.resize(size, 0);
    if (f.cache_buffers.size() < size) f.cache_buffers.resize(size);
    // Key and buffer share one index, and the cache holds no more entries than the array has rows.
    // When it is full the shape has still been delivered; it is just not kept.
    if (static_cast<std::size_t>(f.cache_count) < size) {
      f.cache_keys[static_cast<std::size_t>(f.cache_count)] = f.fids[row];
      f.cache_buffers[static_cast<std::size_t>(f.cache_count)] = std::move(kept);
      ++f.cache_count;
    }
  }
  // Bounds the search in S_copy_cached_points, so a revisit looks at filled entries alone.
  f.cache_valid = f.cache_count;
  return TQ_SUCCESS;
}

int db_stream_fetch_spatial_row(DB_STREAM* stream, int32_t* value, int16_t* indicator,
                                int32_t* filter_results) {
  const int32_t kind = S_kind(stream);
  if (kind != DB_STORAGE_LONG_RAW && kind != DB_STORAGE_BLOB && kind != DB_STORAGE_NORMALIZED &&
      kind != DB_STORAGE_SDO_OBJECT)
    return TQ_INVALID_LAYER_STORAGE;
  int rc = -1;
  // TQ_FAILURE means go on to the next row, so the loop runs until a row is accepted, the data
  // ends or another error comes up.
  while ((rc = db_fetch_feature_column(stream, indicator, filter_results)) == TQ_FAILURE) {
  }
  // The id is written on success alone; at the end or on an error the caller's value stays as it
  // was.
  if (rc == 0 && value != nullptr) *value = db_stream_current_feature(stream)->shape.fid;
  return rc;
}

void db_array_free_stream(DB_STREAM* stream, int32_t release) {
  db_sqltype_free_stream(stream);
  if (release != 0) {
    std::free(stream->feature.insert_arrays);
    stream->feature.insert_arrays = nullptr;
  }
  auto* f = static_cast<DB_FEATURE_ARRAYS*>(stream->feature.fetch_arrays);
  if (f == nullptr) return;
  // The re-read statement is closed in both modes, since it was prepared for the feature table of
  // the query now ending.
  db_sda_free(&f->refetch_statement);
  if (release != 0) {
    // The locators are freed first, as their pointer and count are stored in the arrays deleted
    // next. Clearing fetch_arrays lets db_feature_arrays build a new set if the stream is used
    // again.
    db_lob_locators_free(f->lob_locators, f->lob_locator_count);
    delete f;
    stream->feature.fetch_arrays = nullptr;
    return;
  }
  // Kept for the next query: the re-read cache goes, the next feature query defines anew.
  f->refetch_size = -1;
  f->refetch_buffer.clear();
  // Old keys may stay in cache_keys; with both counts at 0 they are out of reach and get
  // overwritten as new entries come in.
  f->cache_count = 0;
  f->cache_valid = 0;
  f->cache_buffers.clear();
  f->define_needed = 1;
  f->prepared_rows = 0;
  f->fetch_count = 0;
  f->feat_rows_in_batch = 0;
  f->feat_rows_fetched = 0;
  f->feat_rows_left = 0;
  f->feat_end_status = 0;
}

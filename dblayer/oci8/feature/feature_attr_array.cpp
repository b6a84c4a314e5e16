// Attribute arrays of a stream query: every select-list position is defined once into a
// column of per-row buffers, each fetch fills up to rows_per_fetch rows, LONG RAW values come
// inside the array (query streams) or piece by piece (other streams), and each batch is
// sorted by feature id for the feature query of the batch.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

constexpr int32_t kDefaultBufferSize = 256 * 1024;

// Rounds up to a multiple of 8: 4 gives 8, 22 gives 24, 40 stays 40. The row count, the buffer
// size and the column offsets must all use this same rounding, or the last column's region would
// run past the buffer.
int32_t S_pad8(int32_t size) { return (size + 7) / 8 * 8; }

bool S_is_lob(int32_t type) { return type == SQLT_BLOB || type == SQLT_CLOB; }

DB_SDA* S_statement(DB_STREAM* s) { return &s->query.stmt; }

constexpr int32_t kSpatialOperatorError = 13226;

// Turns a failed execute or fetch into a product code. End of data is passed back first, with the
// statement left intact. For the other cases the error is recorded and the statement freed, so the
// error has to be read from it beforehand. If no Oracle number was recorded, a positive rc stands
// in for it.
int S_oracle_error(DB_STREAM* s, DB_SDA* sda, int rc) {
  const DB_OCI_ERROR error = db_sda_get_error(sda);
  const int32_t ora = error.ora_code != 0 ? error.ora_code : (rc > 0 ? rc : 0);
  if (ora == DB_ORA_NO_DATA) return DB_ORA_NO_DATA;
  db_stream_set_dbms_error(s, error);
  if (ora == DB_ORA_INVALID_OPERATOR) {
    s->xerr.error_code = TQ_INVALID_SQL;
    db_sda_free(sda);
    return TQ_INVALID_SQL;
  }
  TQS_print_debug(stderr, "db_array_fetch_attrs OCI Fetch Error (%d)\n", ora);
  if (ora == kSpatialOperatorError) {
    // The Oracle Spatial filter of a column without a spatial index.
    s->xerr.error_code = TQ_SPATIAL_OPERATOR_ERROR;
    db_sda_free(sda);
    return TQ_SPATIAL_OPERATOR_ERROR;
  }
  db_sda_free(sda);
  return TQ_DBMS_ERROR;
}

// The define of the LONG RAW value that waits for its next piece, and the piece kind.
int S_piece_info(DB_SDA* sda, void** handle, ub1* piece) {
  ub4 type = 0;
  ub1 direction = 0;
  ub4 iteration = 0;
  ub4 index = 0;
  const sword status = OCIStmtGetPieceInfo(sda->stmt, sda->err, handle, &type, &direction,
                                           &iteration, &index, piece);
  return status == OCI_SUCCESS ? 0 : db_sda_map_status(sda, status);
}

int S_set_piece(DB_ATTR_ARRAYS& a, DB_SDA* sda, void* handle, unsigned char* at, int32_t pos) {
  // The length works both ways: it goes in as the room for one piece and holds the bytes delivered
  // after the next fetch. OCI keeps its address until then, which is why it is a member of the
  // record and not a local variable.
  a.piece_length = DB_LONG_RAW_PIECE;
  const sword status =
      OCIStmtSetPieceInfo(handle, OCI_HTYPE_DEFINE, sda->err, at, &a.piece_length, OCI_NEXT_PIECE,
                          a.indicators[static_cast<std::size_t>(pos)].data(), nullptr);
  return status == OCI_SUCCESS ? 0 : db_sda_map_status(sda, status);
}

// One row with its first LONG RAW piece in the first LONG RAW slot.
int S_fetch_first_long_piece(DB_STREAM* s, DB_SDA* sda) {
  DB_ATTR_ARRAYS& a = *s->fetch;
  // A row with a LONG RAW value waiting stops here with the need-data status. Other results, such
  // as success, end of data or an error, go back to the caller with no piece read.
  int rc = db_sda_fetch_stmt(sda, 1);
  if (rc != DB_ORA_NEED_DATA) return rc;
  const int32_t pos = a.long_positions[0];
  void* handle = nullptr;
  ub1 piece = 0;
  if (int info = S_piece_info(sda, &handle, &piece); info != 0) return info;
  if (int set = S_set_piece(a, sda, handle, a.long_slots[0].data(), pos); set != 0) return set;
  // This second fetch delivers the piece into the slot just set. If it asks for data again, the
  // row has more pieces, and S_fetch_long_pieces has to read them before the row is complete.
  rc = db_sda_fetch_stmt(sda, 1);
  if (rc != DB_ORA_NEED_DATA && rc != 100 && rc != 0) return rc;
  // The 16-bit length is capped at 65535, while long_lengths keeps the full count and is what
  // later pieces add to.
  a.lengths[static_cast<std::size_t>(pos)][0] =
      static_cast<uint16_t>(std::min<uint32_t>(a.piece_length, 65535));
  a.long_lengths[static_cast<std::size_t>(pos)] = a.piece_length;
  return rc;
}

// The remaining pieces of the row: each piece of the same value widens the slot by one
// piece; a piece of another value moves to the next LONG RAW slot.
int S_fetch_long_pieces(DB_STREAM* s, DB_SDA* sda) {
  // Continues where S_fetch_first_long_piece stopped, with the first piece already in slot 0 and
  // its size in long_lengths. A value of 130000 bytes arrives as 60000, 60000 and 10000: the
  // pieces go to offsets 0, 60000 and 120000, the slot grows to 120000 and then 180000 bytes, and
  // long_lengths ends at 130000.
  DB_ATTR_ARRAYS& a = *s->fetch;
  std::size_t column = 0;
  int32_t piece_size = DB_LONG_RAW_PIECE;
  void* current = nullptr;
  if (int info = S_piece_info(sda, &current, nullptr); info != 0) return info;
  int rc = DB_ORA_NEED_DATA;
  while (rc == DB_ORA_NEED_DATA) {
    void* handle = nullptr;
    ub1 piece = 0;
    if (int info = S_piece_info(sda, &handle, &piece); info != 0) return info;
    // The handle alone is not enough. If the first value was complete after one piece, the handle
    // read before the loop already belongs to the next value, and the piece kind is what sends it
    // to the other branch.
    if (handle == current && piece == OCI_NEXT_PIECE) {
      piece_size += DB_LONG_RAW_PIECE;
    } else {
      current = handle;
      if (column + 1 < a.long_slots.size()) ++column;
      // Lengths are added up piece by piece and may still hold the total of an earlier row, so a
      // new value starts from 0. The first slot needs no reset because S_fetch_first_long_piece
      // assigns its length.
      a.long_lengths[static_cast<std::size_t>(a.long_positions[column])] = 0;
      piece_size = DB_LONG_RAW_PIECE;
    }
    const auto pos = static_cast<std::size_t>(a.long_positions[column]);
    std::vector<unsigned char>& slot = a.long_slots[column];
    // Growing the vector keeps the pieces already read but may move them, so the value pointer is
    // renewed and the write address below is taken after the resize. A slot keeps its larger size
    // for later rows.
    if (static_cast<int32_t>(slot.size()) < piece_size) {
      try {
        slot.resize(static_cast<std::size_t>(piece_size));
      } catch (const std::bad_alloc&) {
        return TQ_SERVER_OUT_OF_MEMORY;
      }
      a.values[pos] = slot.data();
    }
    if (int set = S_set_piece(a, sda, handle, slot.data() + a.long_lengths[pos],
                              static_cast<int32_t>(pos));
        set != 0)
      return set;
    rc = db_sda_fetch_stmt(sda, 1);
    // Added after the fetch, when piece_length holds the bytes delivered and no longer the room
    // offered. The sum is also the offset of the next piece.
    a.long_lengths[pos] += a.piece_length;
  }
  return rc;
}

// The batch in ascending feature-id order: the key is the spatial column (the row-id column
// for SDO_GEOMETRY-column layers); NULL keys sort first as 0.
void S_sort_fetched_fids(DB_STREAM* s) {
  // The column buffers stay as they are; what gets sorted is a list of pairs of feature id and
  // array row. Ids 7, NULL, 3 in rows 0 to 2 become (0,1), (3,2), (7,0). Rows with equal ids come
  // in no particular order.
  DB_ATTR_ARRAYS& a = *s->fetch;
  const bool sdo_column = s->layer != nullptr &&
                          db_layer_storage_kind(s->layer->layer_flags) == DB_STORAGE_SDO_COLUMN;
  const int32_t key = sdo_column ? s->query.rowid_column : a.shape_column;
  // Without a usable key column, fid_sort is left as it was.
  if (key < 0 || key >= static_cast<int32_t>(a.values.size())) return;
  const auto k = static_cast<std::size_t>(key);
  const auto* ids = static_cast<const int32_t*>(a.values[k]);
  for (int32_t r = 0; r < a.rows_in_batch; ++r) {
    const auto row = static_cast<std::size_t>(r);
    // The buffer behind a NULL does not hold this row's id, so the indicator decides and 0 is used
    // instead.
    a.fid_sort[row] = {a.indicators[k][row] == -1 ? 0 : ids[row], r};
  }
  std::sort(a.fid_sort.begin(), a.fid_sort.begin() + a.rows_in_batch,
            [](const auto& x, const auto& y) { return x.first < y.first; });
}

bool S_set_batch(DB_ATTR_ARRAYS& a, int32_t row_count, bool end) {
  return db_batch_counters(row_count, end, a.rows_in_batch, a.rows_left, a.rows_fetched,
                           a.end_status);
}

}  // namespace

DB_ATTR_ARRAYS* db_attr_arrays(DB_STREAM* stream) {
  // Allocation failure gives null and not an exception, so callers have to test the result. The
  // record is reused on later calls until db_free_attr_array deletes it.
  if (stream->fetch == nullptr) stream->fetch = new (std::nothrow) DB_ATTR_ARRAYS();
  return stream->fetch;
}

int32_t db_attr_rows_per_fetch(int32_t buffer_size, std::span<const int32_t> sizes,
                               int32_t array_size, bool has_lob, bool piecewise_long_raw) {
  // Sizes 4, 22 and 40 pad to 8, 24 and 40, together 72 bytes a row. The default buffer of 262144
  // bytes then holds 3640 rows, and an array size of 100 brings that down to 100.
  int64_t sum = 0;
  for (int32_t size : sizes) sum += S_pad8(size);
  const int32_t cap = std::clamp(array_size, 1, static_cast<int32_t>(DB_STREAM_MAX_ARRAY_SIZE));
  // With no ordinary columns there is no width to divide by, so the array size alone decides.
  int64_t rows = sum > 0 ? buffer_size / sum : cap;
  rows = std::min<int64_t>(rows, cap);
  // A row wider than the buffer still fetches: one row, in a buffer grown to hold it.
  rows = std::max<int64_t>(rows, 1);
  if (has_lob || piecewise_long_raw) rows = 1;
  return static_cast<int32_t>(rows);
}

// Works in two passes: first every position gets its buffer, then the statement is told the
// addresses. The vectors must not be resized in between or while the statement is in use, because
// the defines point into them. Running this again replaces the buffers, and so it defines every
// position again too.
int db_init_attr_array(DB_STREAM* stream) {
  DB_ATTR_ARRAYS* ap = db_attr_arrays(stream);
  if (ap == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_ATTR_ARRAYS& a = *ap;
  DB_STREAM_QUERY& q = stream->query;
  DB_SDA* sda = S_statement(stream);
  // 1.
  if (a.buffer_size == -1) {
    a.buffer_size = stream->options.attribute_buffer_size > 0
                        ? stream->options.attribute_buffer_size
                        : kDefaultBufferSize;
  }
  // 2-3. The define list's sizes and types were set by the execute step.
  const auto count = static_cast<int32_t>(a.sizes.size());
  a.long_positions.clear();
  // A query stream takes its LONG RAW positions from the query's own list; other streams find them
  // by their type.
  if (q.has_long_raw != 0 && q.query_stream != 0) {
    for (int32_t k = 0; k < q.long_raw_count; ++k) a.long_positions.push_back(q.long_raw[k].position);
  } else {
    for (int32_t j = 0; j < count; ++j)
      if (a.types[static_cast<std::size_t>(j)] == SQLT_LBI) a.long_positions.push_back(j);
  }
  std::vector<bool> is_long(static_cast<std::size_t>(count), false);
  for (int32_t p : a.long_positions)
    if (p >= 0 && p < count) is_long[static_cast<std::size_t>(p)] = true;
  // 4-5.
  std::vector<int32_t> ordinary;
  bool has_lob = false;
  for (int32_t j = 0; j < count; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    if (is_long[jj]) continue;
    if (S_is_lob(a.types[jj])) {
      has_lob = true;
      continue;
    }
    // LONG RAW and LOB positions are left out because their values do not live in the shared
    // buffer, so they must not count towards the row width.
    ordinary.push_back(a.sizes[jj]);
  }
  const bool has_long = !a.long_positions.empty();
  a.piecewise = has_long && q.query_stream == 0 ? 1 : 0;
  // The first LONG RAW position is fetched as a 4-byte integer here. It still counts as a long
  // position, so it keeps its own slot and takes no room in the shared buffer.
  if (has_long && a.long_is_int != 0) {
    const auto first = static_cast<std::size_t>(a.long_positions.front());
    a.sizes[first] = 4;
    a.types[first] = SQLT_INT;
  }
  a.rows_per_fetch =
      db_attr_rows_per_fetch(a.buffer_size, ordinary, stream->options.array_size, has_lob,
                             a.piecewise != 0);
  const auto rows = static_cast<std::size_t>(a.rows_per_fetch);
  // 6-9. Buffers.
  try {
    std::size_t need = 0;
    // The need is worked out from the final row count, so a single row wider than the configured
    // size makes the buffer larger than that size.
    for (int32_t size : ordinary) need += static_cast<std::size_t>(S_pad8(size)) * rows;
    a.buffer.assign(std::max<std::size_t>(need, static_cast<std::size_t>(a.buffer_size)), 0);
    a.indicators.assign(static_cast<std::size_t>(count), std::vector<int16_t>(rows, 0));
    a.lengths.assign(static_cast<std::size_t>(count), std::vector<uint16_t>(rows, 0));
    a.long_lengths.assign(static_cast<std::size_t>(count), 0);
    a.long_slots.assign(a.long_positions.size(), {});
    a.long_rcodes.assign(a.long_positions.size(), std::vector<uint16_t>(rows, 0));
    a.values.assign(static_cast<std::size_t>(count), nullptr);
    a.fid_sort.assign(rows, {0, 0});
    for (std::size_t k = 0; k < a.long_positions.size(); ++k)
      a.long_slots[k].assign(rows * DB_LONG_RAW_PIECE, 0);
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  std::size_t offset = 0;
  std::size_t long_index = 0;
  for (int32_t j = 0; j < count; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    if (is_long[jj]) {
      // Slots are handed out in select-list order, while S_fetch_long_pieces pairs slot k with
      // long_positions[k]. The two agree as long as long_positions is in ascending order.
      a.values[jj] = a.long_slots[long_index++].data();
    } else if (S_is_lob(a.types[jj])) {
      if (q.lob_binds == nullptr) {
        // A statement the stream was given as text: its LOB positions get their records here.
        q.lob_binds = static_cast<DB_LOB_BIND*>(
            std::calloc(static_cast<std::size_t>(count), sizeof(DB_LOB_BIND)));
        if (q.lob_binds == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
        q.lob_column_count = count;
        q.has_lob = 1;
        for (int32_t i = 0; i < count; ++i) db_lob_bind_init(stream->session, &q.lob_binds[i]);
      }
      if (j >= q.lob_column_count) return TQ_INVALID_DBMS_TYPE;
      DB_LOB_BIND& bind = q.lob_binds[j];
      // Locators are allocated on first use and kept for later calls. One is enough, because a LOB
      // column limits the fetch to one row.
      if (bind.locators == nullptr) {
        if (int rc = db_lob_bind_alloc(stream->session, &bind, 1); rc != 0)
          return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
      }
      a.values[jj] = bind.locators;
    } else {
      a.values[jj] = a.buffer.data() + offset;
      // The buffer is laid out by column: each position has room for all rows of a batch before
      // the next begins. A 22-byte column with 100 rows moves the offset by 2400.
      offset += static_cast<std::size_t>(S_pad8(a.sizes[jj])) * rows;
    }
  }
  // 10-11. Defines.
  if (sda->define_slots < count) sda->define_slots = count;
  if (int rc = db_sda_alloc(sda); rc != 0) {
    db_stream_set_dbms_error(stream, db_sda_get_error(sda));
    return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
  }
  long_index = 0;
  for (int32_t j = 0; j < count; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    int32_t size = a.sizes[jj];
    uint16_t* rcodes = nullptr;
    if (is_long[jj]) {
      // Size 0 goes with LONG RAW read in pieces, since S_set_piece gives the address and length
      // for each piece. In array mode a LONG RAW column also gets return codes; one redefined as
      // an integer does not.
      if (a.piecewise != 0) size = 0;
      else if (a.types[jj] == SQLT_LBI) rcodes = a.long_rcodes[long_index].data();
      ++long_index;
    } else if (S_is_lob(a.types[jj])) {
      // The buffer of a LOB position is an array of locator pointers, so the element size is that
      // of a pointer and not of the LOB data.
      size = static_cast<int32_t>(sizeof(OCILobLocator*));
    } else if (a.types[jj] == SQLT_NTY) {
      // An SDO_GEOMETRY column layer's object column: the rows' objects are its buffers.
      const int32_t kind = stream->layer != nullptr ? db_layer_storage_kind(stream->layer->layer_flags) : 0;
      if (kind != DB_STORAGE_SDO_COLUMN && kind != DB_STORAGE_SDO_OBJECT) return TQ_INVALID_LAYER_STORAGE;
      if (int rc = db_sqltype_init_fetch(stream, a.rows_per_fetch); rc != 0) return rc;
      if (int rc = db_sqltype_define_column(stream, sda, j + 1); rc != 0) {
        const DB_OCI_ERROR error = db_sda_get_error(sda);
        TQS_print_debug(stderr, "db_init_attr_array OCI Define Error (%d).\n", error.ora_code);
        db_stream_set_dbms_error(stream, error);
        db_sda_free(sda);
        return TQ_DBMS_ERROR;
      }
      // The object column has been defined by its own routine, so the plain define below must be
      // skipped.
      continue;
    }
    // OCI counts select-list positions from 1, hence j + 1.
    const int rc = db_sda_define_by_pos(sda, j + 1, a.values[jj], size,
                                        static_cast<uint16_t>(a.types[jj]),
                                        a.indicators[jj].data(), a.lengths[jj].data(), rcodes);
    if (rc != 0) {
      const DB_OCI_ERROR error = db_sda_get_error(sda);
      TQS_print_debug(stderr, "db_init_attr_array OCI Define Error (%d).\n", error.ora_code);
      db_stream_set_dbms_error(stream, error);
      db_sda_free(sda);
      return TQ_DBMS_ERROR;
    }
  }
  a.defined_count = count;
  // 12.
  a.rows_in_batch = 0;
  a.rows_fetched = 0;
  a.rows_left = 0;
  a.end_status = 0;
  return TQ_SUCCESS;
}

int db_array_execute_attr_query(DB_STREAM* stream, DB_SDA* sda, int32_t rows) {
  DB_ATTR_ARRAYS& a = *stream->fetch;
  a.blob_done = 0;
  if (a.piecewise != 0) {
    // Executes without fetching a row, because each piece of a LONG RAW value needs its address
    // set between fetch calls. The first row is then started separately.
    const int rc = db_sda_execute_stmt(sda, 0, DB_EXEC_DEFAULT);
    if (rc != 0) return rc;
    return S_fetch_first_long_piece(stream, sda);
  }
  return db_sda_execute(sda, static_cast<uint32_t>(rows));
}

int db_array_fetch_attr_rows(DB_STREAM* stream, DB_SDA* sda, int32_t rows) {
  DB_ATTR_ARRAYS& a = *stream->fetch;
  if (a.piecewise != 0) return S_fetch_first_long_piece(stream, sda);
  return db_sda_fetch_stmt(sda, static_cast<uint32_t>(rows));
}

int db_array_fetch_search_rows(DB_STREAM* stream, DB_SDA* sda, bool first, int32_t rows) {
  DB_ATTR_ARRAYS& a = *stream->fetch;
  int rc = first ? db_array_execute_attr_query(stream, sda, rows)
                 : db_array_fetch_attr_rows(stream, sda, rows);
  // Need-data is resolved here in piecewise mode, so the caller gets a complete row. In array mode
  // the status is passed on unchanged.
  if (rc == DB_ORA_NEED_DATA && a.piecewise != 0) rc = S_fetch_long_pieces(stream, sda);
  return rc;
}

int db_array_fetch_attrs(DB_STREAM* stream) {
  // The two methods that search with attributes get no batch from this function and are told there
  // is no data. Their attribute rows come through db_array_fetch_search_rows.
  DB_ATTR_ARRAYS& a = *stream->fetch;
  DB_STREAM_QUERY& q = stream->query;
  // 1.
  if (stream->query_method == DB_QUERY_SEARCH_WITH_ATTRIBUTES ||
      stream->query_method == DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES)
    return DB_ORA_NO_DATA;
  DB_SDA* sda = S_statement(stream);
  // 2.
  int rc = 0;
  // Both counters are zero before the first run and also once the last batch of a run is used up,
  // because reaching the end sets rows_fetched back to 0. In either case the statement is executed
  // and not fetched from; end_status tells the two apart.
  if (a.rows_left == 0 && a.rows_fetched == 0) {
    rc = db_array_execute_attr_query(stream, sda, a.rows_per_fetch);
    // A new run starts with an empty id-list text, so nothing built for the previous run is
    // carried over.
    sql_string_free(&q.fidlist_sql);
    sql_string_init(&q.fidlist_sql);
    q.fidlist_sql.pretty = 0;
  } else {
    rc = db_array_fetch_attr_rows(stream, sda, a.rows_per_fetch);
  }
  // 3-5.
  if (rc == 0) {
    // The statement's row count is cumulative. With 100 rows fetched before and a count of 150
    // now, the batch has 50 rows.
    S_set_batch(a, sda->row_count, false);
  } else if (rc == DB_ORA_NEED_DATA) {
    if (a.piecewise == 0) {
      a.rows_in_batch = 1;
      a.rows_left = 1;
      a.end_status = 0;
    } else {
      const int pieces = S_fetch_long_pieces(stream, sda);
      if (pieces == TQ_SERVER_OUT_OF_MEMORY) return pieces;
      // End of data while reading pieces is accepted like success, and the row is counted below.
      if (pieces != 0 && pieces != DB_ORA_NO_DATA) {
        const DB_OCI_ERROR error = db_sda_get_error(sda);
        db_stream_set_dbms_error(stream, error);
        db_sda_free(sda);
        TQS_print_debug(stderr, "db_array_fetch_attrs OCI Fetch blob Error (%d)\n",
                        error.ora_code);
        return TQ_DBMS_ERROR;
      }
      S_set_batch(a, sda->row_count, false);
    }
  } else {
    const int mapped = rc == DB_ORA_NO_DATA ? DB_ORA_NO_DATA : S_oracle_error(stream, sda, rc);
    if (mapped != DB_ORA_NO_DATA) return mapped;
    // The last fetch can report the end and still deliver rows. With 250 rows and 100 per fetch,
    // the third batch has 50 rows and the end is kept in end_status, so the call succeeds. No data
    // is returned when the end leaves the batch empty.
    if (!S_set_batch(a, sda->row_count, true)) return DB_ORA_NO_DATA;
  }
  // 6.
  const TQ_LAYERINFO* layer = stream->layer;
  if (stream->query_method == DB_QUERY_ATTRIBUTES_WITH_SHAPES && layer != nullptr &&
      db_layer_storage_kind(layer->layer_flags) != DB_STORAGE_NORMALIZED) {
    if (DB_FEATURE_ARRAYS* f = db_feature_arrays(stream); f != nullptr) {
      // Attribute and feature rows of this method share one batch, so the feature side takes over
      // the same counters and both are walked in step.
      f->feat_rows_in_batch = a.rows_in_batch;
      f->feat_rows_left = a.rows_left;
      f->feat_rows_fetched = a.rows_fetched;
    }
  }
  if (stream->attributes.spatial_column_selected != 0 ||
      (a.shape_column >= 0 && q.has_long_raw == 0))
    S_sort_fetched_fids(stream);
  return TQ_SUCCESS;
}

// Returns the array row to read, which can differ from the order of the calls. After the sort
// example (0,1), (3,2), (7,0), successive calls give rows 1, 2 and 0. Each call uses up one row of
// the batch.
int db_array_next_row(DB_STREAM* stream) {
  DB_ATTR_ARRAYS& a = *stream->fetch;
  if (a.rows_left <= 0) return TQ_FINISHED;
  const int32_t i = a.rows_in_batch - a.rows_left;
  --a.rows_left;
  const int32_t method = stream->query_method;
  const bool sdo_column = stream->layer != nullptr &&
                          db_layer_storage_kind(stream->layer->layer_flags) == DB_STORAGE_SDO_COLUMN;
  // These rows are handed out in the order they were fetched. For attributes joined with shapes,
  // the feature arrays are indexed by the same row, so sorted order would pair a row with another
  // row's feature.
  if (method == DB_QUERY_ATTRIBUTES_WITH_SHAPES || (sdo_column && stream->query.rowid_column < 0))
    return i;
  if (stream->attributes.spatial_column_selected != 0 &&
      (method == DB_QUERY_SEARCH_SHAPES || method == DB_QUERY_PLAIN ||
       method == DB_QUERY_POINT_SEARCH))
    return a.fid_sort[static_cast<std::size_t>(i)].second;
  if (method == DB_QUERY_SEARCH_WITH_ATTRIBUTES || method == DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES) {
    DB_FEATURE_ARRAYS* f = db_feature_arrays(stream);
    if (f == nullptr) return TQ_FINISHED;
    for (int32_t p = f->fid_list_pos; p < static_cast<int32_t>(f->fid_list.size()); ++p) {
      // An id of -1 marks an entry to be skipped, and skipping it uses up a row of the batch as
      // well. The scan starts at fid_list_pos, which is read here but not moved.
      if (f->fid_list[static_cast<std::size_t>(p)] == -1) {
        --a.rows_left;
        continue;
      }
      return a.fid_sort[static_cast<std::size_t>(p)].second;
    }
    return TQ_FINISHED;
  }
  return i;
}

int32_t db_array_get_row_fid(DB_STREAM* stream) {
  DB_ATTR_ARRAYS& a = *stream->fetch;
  // Refers to the row that db_array_next_row has just handed out, so that function has to be
  // called first. Before the first row of a batch the index is -1 and the answer is 0.
  const int32_t i = a.rows_in_batch - a.rows_left - 1;
  if (i < 0) return 0;
  const int32_t method = stream->query_method;
  const bool shapes = stream->attributes.spatial_column_selected != 0;
  if (shapes && (method == DB_QUERY_SEARCH_WITH_ATTRIBUTES ||
                 method == DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES)) {
    DB_FEATURE_ARRAYS* f = db_feature_arrays(stream);
    // Repeats the scan of db_array_next_row, passing over -1 entries from the same position, so
    // that the id belongs to the row returned there.
    for (int32_t p = f->fid_list_pos; p < static_cast<int32_t>(f->fid_list.size()); ++p)
      if (f->fid_list[static_cast<std::size_t>(p)] != -1) return f->fid_list[static_cast<std::size_t>(p)];
    return 0;
  }
  if (shapes && method == DB_QUERY_ATTRIBUTES_WITH_SHAPES && stream->layer != nullptr &&
      db_layer_storage_kind(stream->layer->layer_flags) != DB_STORAGE_NORMALIZED) {
    DB_FEATURE_ARRAYS* f = db_feature_arrays(stream);
    // An outer-joined row without a feature has no id.
    return f->row_indicators[static_cast<std::size_t>(i)] == -1 ? 0 : f->fids[i];
  }
  // The index is a place in sorted order, so the id comes from the sorted pair and not from the
  // column buffer.
  return a.fid_sort[static_cast<std::size_t>(i)].first;
}

void db_free_attr_array(DB_STREAM* stream, int32_t release) {
  DB_STREAM_ATTRIBUTES& a = stream->attributes;
  // Frees the block of each column and then the array of pointers. It relies on column_count still
  // having the value the arrays were allocated with. Setting the pointer to null makes a second
  // call harmless for that array.
  auto free_blocks = [&](auto**& array) {
    if (array == nullptr) return;
    for (int32_t i = 0; i < a.column_count; ++i) std::free(array[i]);
    std::free(array);
    array = nullptr;
  };
  free_blocks(a.values);
  free_blocks(a.indicators);
  free_blocks(a.lengths);
  free_blocks(a.long_slots);
  if (release != 0) {
    // Both names may point to the same block. Clearing one of them first keeps the block from
    // being freed twice.
    if (a.insert_buffer == a.row_buffer) a.insert_buffer = nullptr;
    std::free(a.row_buffer);
    a.row_buffer = nullptr;
    std::free(a.insert_buffer);
    a.insert_buffer = nullptr;
  }
  // Goes whatever release says. The feature and the column definitions are held through plain
  // pointers that deleting the record would not free, so they are released before it. Column
  // definitions taken from this stream must not be used afterwards.
  if (stream->fetch != nullptr) {
    TQS_comp_feature_free(&stream->fetch->own_feature);
    std::free(stream->fetch->defs);
    delete stream->fetch;
    stream->fetch = nullptr;
  }
}

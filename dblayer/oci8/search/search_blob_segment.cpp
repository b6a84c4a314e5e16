// Segment reads of a fetched row's long values: the LONG RAW columns of a layer query through
// the blob statement (by the row's row id, one piece a call), the LONG RAW values of other
// streams from the slot the fetch assembled them in, and BLOB and CLOB columns from their
// locators. The blob statement's text comes from the query builder; the fetch frees the
// statement when it ends.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "vek/db_stream_segments.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

bool S_is_lob(int32_t type) { return type == SQLT_CLOB || type == SQLT_BLOB; }

int32_t S_storage(const DB_STREAM* s) {
  return s->layer != nullptr ? db_layer_storage_kind(s->layer->layer_flags) : 0;
}

// A new row: its values start unread, a done flag of the last row's read is gone, and the
// blob statement is bound again on its first use. A LONG RAW value the fetch delivered whole
// counts as read.
void S_follow_row(DB_STREAM* s, DB_ATTR_ARRAYS& a) {
  DB_BLOB_READ& b = a.blob;
  if (b.row == a.row_serial) return;
  b.row = a.row_serial;
  a.blob_done = 0;
  b.status = 0;
  b.column = -1;
  b.offsets.assign(a.sizes.size(), 0);
  if (s->query.query_stream != 0 || a.piecewise == 0) return;
  for (int32_t p : a.long_positions) {
    if (p < 0 || p >= static_cast<int32_t>(b.offsets.size())) continue;
    const uint32_t n = a.long_lengths[static_cast<std::size_t>(p)];
    b.offsets[static_cast<std::size_t>(p)] = n <= DB_LONG_RAW_PIECE ? n : 0;
  }
}

int S_stream_dbms_error(DB_STREAM* s, DB_SDA* sda) {
  db_stream_set_dbms_error(s, db_sda_get_error(sda));
  db_sda_free(sda);
  db_sda_init(s->session, sda);
  s->fetch->blob.prepared = 0;
  return TQ_DBMS_ERROR;
}

// The fetch arrays' cell of position p in the current row.
const unsigned char* S_cell(const DB_ATTR_ARRAYS& a, int32_t p) {
  const auto pp = static_cast<std::size_t>(p);
  return static_cast<const unsigned char*>(a.values[pp]) +
         static_cast<std::size_t>(a.current_row) * static_cast<std::size_t>(a.sizes[pp]);
}

int32_t S_int_cell(const DB_ATTR_ARRAYS& a, int32_t p) {
  const auto pp = static_cast<std::size_t>(p);
  if (a.sizes[pp] == 2) {
    int16_t v = 0;
    std::memcpy(&v, S_cell(a, p), 2);
    return v;
  }
  int32_t v = 0;
  std::memcpy(&v, S_cell(a, p), 4);
  return v;
}

// Prepared and defined once per query (one dynamic define per LONG RAW column); bound again
// only when the current row changed. Every ":rowid<k>" (and ":state_id<k>") placeholder of
// the text takes the same row: the LONG RAW columns all come from one table.
int S_init_blob_statement(DB_STREAM* s) {
  DB_ATTR_ARRAYS& a = *s->fetch;
  DB_BLOB_READ& b = a.blob;
  DB_STREAM_QUERY& q = s->query;
  DB_SDA* sda = &q.blob_sda;
  if (b.prepared != 0 && sda->stmt != nullptr && b.bound_row == a.row_serial) return 0;
  const auto count = static_cast<std::size_t>(q.long_raw_count);
  if (b.prepared == 0 || sda->stmt == nullptr) {
    if (q.blob_sql.text == nullptr || count == 0) return TQ_INVALID_ARGUMENT;
    db_sda_free(sda);
    db_sda_init(s->session, sda);
    sda->define_slots = q.long_raw_count;
    sda->bind_slots = 2 * q.long_raw_count + 1;
    if (db_stream_prepare_stmt(s, sda, q.blob_sql.text) != 0) {
      db_sda_free(sda);
      db_sda_init(s->session, sda);
      return TQ_DBMS_ERROR;
    }
    b.indicators.assign(count, 0);
    b.lengths.assign(count, 0);
    b.rcodes.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
      if (int ora = db_sda_define_by_pos(sda, static_cast<int32_t>(i) + 1, nullptr, 0, SQLT_LBI,
                                         &b.indicators[i], &b.lengths[i], &b.rcodes[i]);
          ora != 0) {
        TQS_print_debug(stderr, "S_init_blob_statement OCI Define Error (%d).\n",
                        db_sda_get_error(sda).ora_code);
        return S_stream_dbms_error(s, sda);
      }
    }
    b.prepared = 1;
    b.bound_row = -1;
  }
  const bool union_form = q.union_rowid != 0;
  const int32_t rowid_position = union_form ? q.rowid_column : a.column_count;
  const auto positions = static_cast<int32_t>(a.sizes.size());
  if (a.current_row < 0 || rowid_position < 0 || rowid_position >= positions)
    return TQ_INVALID_ARGUMENT;
  const auto rp = static_cast<std::size_t>(rowid_position);
  for (std::size_t k = 0; k < count; ++k) {
    const std::string name = ":rowid" + std::to_string(k);
    int ora = 0;
    if (union_form) {
      b.rowid_number = S_int_cell(a, rowid_position);
      ora = db_sda_bind_by_name(sda, name.c_str(), &b.rowid_number, 4, SQLT_INT, nullptr, nullptr);
    } else {
      const auto size = std::min<std::size_t>(static_cast<std::size_t>(a.sizes[rp]), sizeof b.rowid - 1);
      std::memcpy(b.rowid, S_cell(a, rowid_position), size);
      b.rowid[size] = '\0';
      ora = db_sda_bind_by_name(sda, name.c_str(), b.rowid, static_cast<int32_t>(size),
                                static_cast<uint16_t>(a.types[rp]), nullptr, nullptr);
    }
    if (ora != 0) {
      TQS_print_debug(stderr, "S_init_blob_statement OCI Bind Error (%d).\n",
                      db_sda_get_error(sda).ora_code);
      return S_stream_dbms_error(s, sda);
    }
    if (!union_form) continue;
    // The state id is the last column the LONG RAW split appended.
    b.state_id = S_int_cell(a, positions - 1 - a.search_appended);
    const std::string state = ":state_id" + std::to_string(k);
    if (db_sda_bind_by_name(sda, state.c_str(), &b.state_id, 4, SQLT_INT, nullptr, nullptr) != 0) {
      TQS_print_debug(stderr, "S_init_blob_statement OCI Bind (state_id) Error (%d).\n",
                      db_sda_get_error(sda).ora_code);
      return S_stream_dbms_error(s, sda);
    }
  }
  b.bound_row = a.row_serial;
  return 0;
}

// The LONG RAW index of select-list position column, or -1.
int32_t S_long_raw_index(const DB_STREAM* s, int32_t column) {
  for (int32_t k = 0; k < s->query.long_raw_count; ++k)
    if (s->query.long_raw[k].position == column) return k;
  return -1;
}

// Fetches the blob statement's next piece: into buffer (wanted bytes at most) when it is a
// piece of LONG RAW column k, else into the skip buffer. *mine tells which. Oracle codes.
int S_next_piece(DB_STREAM* s, int32_t k, void* buffer, int32_t wanted, bool* mine) {
  DB_ATTR_ARRAYS& a = *s->fetch;
  DB_BLOB_READ& b = a.blob;
  DB_SDA* sda = &s->query.blob_sda;
  void* handle = nullptr;
  ub4 type = 0;
  ub1 direction = 0;
  ub4 iteration = 0;
  ub4 index = 0;
  ub1 piece = 0;
  sword status = OCIStmtGetPieceInfo(sda->stmt, sda->err, &handle, &type, &direction, &iteration,
                                     &index, &piece);
  if (status != OCI_SUCCESS) return db_sda_map_status(sda, status);
  *mine = handle == sda->defines[k];
  void* into = buffer;
  a.piece_length = static_cast<uint32_t>(wanted);
  if (!*mine) {
    b.skipped.resize(DB_LONG_RAW_PIECE);
    into = b.skipped.data();
    a.piece_length = DB_LONG_RAW_PIECE;
  }
  const auto column = static_cast<std::size_t>(std::max<int32_t>(k, 0));
  status = OCIStmtSetPieceInfo(handle, type, sda->err, into, &a.piece_length, piece,
                               &b.indicators[column], &b.rcodes[column]);
  if (status != OCI_SUCCESS) return db_sda_map_status(sda, status);
  return db_sda_fetch_stmt(sda, 1);
}

// The value of the layer query's LONG RAW column k, one piece a call. Pieces of other
// columns that come first are passed over; a piece of another column after k's ends k's
// value as the last piece does.
int S_read_long_raw(DB_STREAM* s, int32_t k, int32_t wanted, int32_t* length, void* buffer) {
  DB_ATTR_ARRAYS& a = *s->fetch;
  DB_BLOB_READ& b = a.blob;
  DB_SDA* sda = &s->query.blob_sda;
  if (int rc = S_init_blob_statement(s); rc != 0) return rc;
  const bool fresh = *length < 0;
  *length = 0;
  if (fresh) {
    if (db_sda_execute_stmt(sda, 0, DB_EXEC_DEFAULT) != 0) {
      db_stream_copy_xerr(s->session, s);
      db_sda_free(sda);
      db_sda_init(s->session, sda);
      b.prepared = 0;
      return TQ_DBMS_ERROR;
    }
    b.column = -1;
    b.status = db_sda_fetch_stmt(sda, 1);
    if (b.status != 0 && b.status != DB_ORA_NEED_DATA) {
      const int status = b.status;
      b.status = 0;
      if (status != DB_ORA_NO_DATA) db_stream_set_dbms_error(s, db_sda_get_error(sda));
      return status;
    }
    b.offsets[static_cast<std::size_t>(s->query.long_raw[k].position)] = 0;
    if (b.status == 0) {
      // NULL values: nothing to hand out.
      a.blob_done = 1;
      return TQ_SUCCESS;
    }
  }
  while (b.status == DB_ORA_NEED_DATA) {
    bool mine = false;
    const int rc = S_next_piece(s, k, buffer, wanted, &mine);
    if (rc != 0 && rc != DB_ORA_NEED_DATA) {
      b.status = 0;
      TQS_print_debug(stderr, "DB_stream_get_blob_segment OCI Fetch Error (%d)\n", rc);
      return S_stream_dbms_error(s, sda);
    }
    b.status = rc;
    if (!mine) {
      if (b.column == k) {
        // The next column's value began: k's is over.
        b.status = 0;
        a.blob_done = 1;
        return TQ_SUCCESS;
      }
      continue;
    }
    b.column = k;
    *length = static_cast<int32_t>(a.piece_length);
    b.offsets[static_cast<std::size_t>(s->query.long_raw[k].position)] += a.piece_length;
    // The last piece came: the next call answers 0, also when this piece filled the buffer.
    if (rc == 0) a.blob_done = 1;
    return TQ_SUCCESS;
  }
  return TQ_SUCCESS;
}

// A LONG RAW value the fetch holds in its slot (streams not made by a layer query).
int S_read_slot(DB_STREAM* s, int32_t column, int32_t wanted, int32_t* length, void* buffer) {
  DB_ATTR_ARRAYS& a = *s->fetch;
  const auto c = static_cast<std::size_t>(column);
  std::size_t k = 0;
  while (k < a.long_positions.size() && a.long_positions[k] != column) ++k;
  if (k == a.long_positions.size()) return TQ_INVALID_ARGUMENT;
  const unsigned char* slot = a.long_slots[k].data();
  uint32_t size = 0;
  if (a.piecewise != 0) {
    size = a.long_lengths[c];
  } else {
    slot += static_cast<std::size_t>(a.current_row) * DB_LONG_RAW_PIECE;
    size = a.lengths[c][static_cast<std::size_t>(a.current_row)];
  }
  if (a.indicators[c][static_cast<std::size_t>(a.current_row)] == -1) size = 0;
  uint32_t& offset = a.blob.offsets[c];
  if (*length < 0) offset = 0;
  const uint32_t left = size > offset ? size - offset : 0;
  const uint32_t n = std::min(static_cast<uint32_t>(wanted), left);
  if (n > 0) std::memcpy(buffer, slot + offset, n);
  offset += n;
  *length = static_cast<int32_t>(n);
  return TQ_SUCCESS;
}

// A BLOB or CLOB value from its locator: a streamed read from the value's first byte in
// segments of the wanted length, over at the first shorter segment.
int S_read_lob_segment(DB_STREAM* s, int32_t column, int32_t wanted, int32_t* length,
                       void* buffer) {
  DB_ATTR_ARRAYS& a = *s->fetch;
  DB_STREAM_QUERY& q = s->query;
  std::memset(buffer, 0, static_cast<std::size_t>(wanted));
  db_clear_xerr(s->session);
  DB_stream_clear_xerr(s);
  S_follow_row(s, a);
  if (q.lob_binds == nullptr || column >= q.lob_column_count ||
      q.lob_binds[column].locators == nullptr)
    return TQ_INVALID_ARGUMENT;
  // The locators were defined in the search's statement under the joined search methods; any
  // context of the session reads them, and the query statement is the one kept open.
  DB_SDA* sda = &q.stmt;
  vek::db::SdaGuard own(s->session);
  if (sda->err == nullptr) {
    if (db_sda_alloc(&own.sda) != 0) return TQ_SERVER_OUT_OF_MEMORY;
    sda = &own.sda;
  }
  uint32_t& read = a.blob.offsets[static_cast<std::size_t>(column)];
  if (*length < 0 && read != 0) {
    // A new read of a value read part way: the locator's streamed read starts over.
    read = 0;
    sda->last_ora = 0;
  }
  // Offsets count from 1; the kept count is of the bytes read so far.
  uint32_t amount = read == 0 ? 0 : static_cast<uint32_t>(wanted);
  const int ora = db_sda_lob_read(sda, q.lob_binds[column].locators[0], buffer,
                                  static_cast<uint32_t>(wanted), read + 1, &amount);
  if (ora != 0 && ora != DB_ORA_NEED_DATA) {
    TQS_print_debug(stderr, "db_::OCILobRead error (%d)\n", ora);
    db_stream_set_dbms_error(s, db_sda_get_error(sda));
    read = 0;
    return TQ_DBMS_ERROR;
  }
  if (amount < static_cast<uint32_t>(wanted)) {
    *length = static_cast<int32_t>(amount);
    read = 0;
    sda->last_ora = 0;
  } else {
    *length = wanted;
    read += static_cast<uint32_t>(wanted);
  }
  return TQ_SUCCESS;
}

int S_get_blob_segment(DB_STREAM* s, int16_t column, int32_t wanted, int32_t* length,
                       void* buffer) {
  DB_ATTR_ARRAYS* ap = s->fetch;
  if (ap == nullptr || ap->current_row < 0) return TQ_SCAN_NOT_OPEN;
  DB_ATTR_ARRAYS& a = *ap;
  if (column < 0 || column >= a.column_count || wanted <= 0) return TQ_INVALID_ARGUMENT;
  // 1. The annotation CAD data of an SDO_GEOMETRY-column layer travels with the shape.
  if (S_storage(s) == DB_STORAGE_SDO_COLUMN && column == a.anno_cad_column) {
    *length = 0;
    return TQ_SUCCESS;
  }
  const auto c = static_cast<std::size_t>(column);
  // 2.
  if (S_is_lob(a.types[c])) return S_read_lob_segment(s, column, wanted, length, buffer);
  // 3. The done flag belongs to the row and to the read it ended.
  db_clear_xerr(s->session);
  DB_stream_clear_xerr(s);
  S_follow_row(s, a);
  if (*length < 0) a.blob_done = 0;
  if (a.blob_done != 0) {
    *length = 0;
    a.blob_done = 0;
    return TQ_SUCCESS;
  }
  // 4.
  DB_STREAM_QUERY& q = s->query;
  if (q.query_stream != 0 && q.has_long_raw != 0) {
    const int32_t k = S_long_raw_index(s, column);
    if (k < 0) return TQ_INVALID_ARGUMENT;
    return S_read_long_raw(s, k, wanted, length, buffer);
  }
  // 5.
  return S_read_slot(s, column, wanted, length, buffer);
}

}  // namespace

extern "C" int DB_stream_get_blob_segment(DB_STREAM* stream, int16_t column, int32_t wanted,
                                          int32_t* length, void* buffer) {
  if (stream == nullptr || stream->session == nullptr || length == nullptr || buffer == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_get_blob_segment(stream, column, wanted, length, buffer);
  });
}

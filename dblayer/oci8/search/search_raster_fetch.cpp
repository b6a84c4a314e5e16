// The tile query of a stream's raster column: its text from the stream's raster constraint,
// the block record size from the column's bands, array fetches of tiles carved from one
// buffer, and the direct read of one tile's pixel block. The stream owns the statements, the
// buffer and the state, released when it closes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/search/search_raster_fetch.h"
#include "vek/db_stream_segments.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

// The tile query's state; the statement is the stream's first raster context.
struct DB_TILE_FETCH {
  SQL_STRING text{};             // freed at the first execution
  // Shared by the tile query and the pixel fetch: whichever is prepared first reads it, and the
  // other reuses it.
  int32_t record_size = 0;       // 0 until the bands were read
  int32_t rows_per_fetch = 0;
  // Runs over all batches of one execution, so a tile is waiting exactly while current_row is
  // below it.
  int32_t rows_fetched = 0;      // the statement's cumulative row count
  int32_t current_row = 0;       // cumulative
  int32_t end_status = 0;        // 1403 saved for the call after the last rows
  int32_t executed = 0;
  int32_t raster_id = 0;         // bound as :raster_id
  int32_t level = 0;             // bound as :rrd_factor without a constraint
  int32_t* band_ids = nullptr;   // the seven column arrays, carved from the raster buffer
  int32_t* levels = nullptr;
  int32_t* rows = nullptr;
  int32_t* cols = nullptr;
  int32_t* types = nullptr;
  int32_t* pixels = nullptr;
  unsigned char* data = nullptr;
  // Each record's indicator, returned length and column code: a record holds no more than
  // the bytes the fetch put there; the rest of its slot is an earlier row's.
  std::vector<int16_t> data_indicators;
  // These vectors are defined as output addresses of the tile statement, so they must not be
  // resized while that statement can still fetch.
  std::vector<uint16_t> data_lengths;
  std::vector<uint16_t> data_codes;
  // The pixel fetch: its own statement and one record of its own, so that a pixel read never
  // overwrites tiles of a batch not yet handed out.
  DB_SDA pixel_sda{};
  // Set only after every bind and define has succeeded, and cleared when an execution fails, so a
  // half-built statement is prepared again.
  int32_t pixel_prepared = 0;
  // The statement binds the addresses of these four elements; a new block is read by changing the
  // values and executing again.
  int32_t pixel_values[4] = {};  // band id, level, row, column
  unsigned char* pixel_record = nullptr;
  std::size_t pixel_record_size = 0;
  int16_t pixel_indicator = 0;
  uint16_t pixel_length = 0;
  uint16_t pixel_code = 0;
};

namespace {

// Creates the state on first use, so a pixel read works without a tile query before it. The state
// stays at one heap address because both statements hold pointers to its members.
DB_TILE_FETCH* S_state(DB_STREAM* s) {
  if (s->raster.tiles == nullptr) {
    s->raster.tiles = new DB_TILE_FETCH();
    sql_string_init(&s->raster.tiles->text);
    db_sda_init(s->session, &s->raster.tiles->pixel_sda);
  }
  return s->raster.tiles;
}

DB_SDA* S_tile_sda(DB_STREAM* s) { return &s->raster.sdas[0]; }

// Assembles the value byte by byte, low byte first, so the result depends neither on the host's
// byte order nor on the alignment of p. Bytes 10 27 00 00 (hex) give 10000.
int32_t S_le32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// The pixel bytes a fetched record holds after its 4-byte length: the stored length, but never
// more than the record's room nor than the bytes the fetch returned into it (a short block
// leaves an earlier row's bytes behind it); nothing for a NULL block. A value cut at the
// record's room (column code 1406) holds the room, and so does one whose returned length is
// the largest the 16-bit length can say: a block of 64 KiB or more saturates it.
int32_t S_record_data_length(const unsigned char* record, int32_t record_size, int16_t indicator,
                             uint16_t returned, uint16_t code) {
  // The indicator must be tested first: for a NULL column the record still shows whatever an
  // earlier row left there.
  if (indicator == -1) return 0;
  const bool full = code == 1406 || returned == UINT16_MAX;
  // With a room of 73732, a returned length of 1000 gives held = 1000, so a stored length of 5000
  // is cut to 996. With code 1406 or a returned length of 65535, held is 73732 and up to 73728
  // bytes are accepted.
  int32_t held = full ? record_size : std::min<int32_t>(returned, record_size);
  // Fewer than 4 bytes cannot contain the length itself. The test also keeps the upper bound of
  // the clamp from falling below its lower bound; a negative stored length becomes 0.
  if (held < 4) return 0;
  return std::clamp(S_le32(record), 0, held - 4);
}

// A statement's failure: its error in the stream's record (from the session's when the
// statement layer stored it there), the context freed.
int S_fail(DB_STREAM* s, DB_SDA* sda, int rc) {
  // The error has to be taken from the context before db_sda_free below. Whatever the cause, the
  // caller gets TQ_DBMS_ERROR and finds the detail in the stream's record.
  if (rc < 0 && s->session->xerr.error_code != 0) db_stream_copy_xerr(s->session, s);
  else db_stream_set_dbms_error(s, db_sda_get_error(sda));
  db_sda_free(sda);
  // Initialised again because the context outlives the failure: a later prepare or
  // db_tile_fetch_free will free it once more.
  db_sda_init(s->session, sda);
  return TQ_DBMS_ERROR;
}

// Sizes one record for the largest block in the column by taking each maximum separately. The
// widest and the tallest block may belong to different bands, so the result is an upper bound and
// fits every band's blocks.
int S_get_block_size(DB_STREAM* s, int32_t* record_size) {
  char bnd[DB_NAME_SIZE] = {};
  db_bnd_table_name(s->session, s, s->raster.raster_column_id, bnd, sizeof bnd);
  // max(band_types) also yields the greatest pixel depth, because db_raster_block_record_size
  // takes the depth from the top bits of the type, which dominate the comparison.
  const std::string sql =
      std::string("SELECT max(block_width), max(block_height), max(band_types) FROM ") + bnd;
  vek::db::SdaGuard g(s->session);
  g.sda.define_slots = 3;
  int32_t v[3] = {0, 0, -1};
  int16_t ind[3] = {0, 0, 0};
  int rc = db_stream_prepare_stmt(s, &g.sda, sql.c_str());
  if (rc != 0) return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
  for (int i = 0; i < 3 && rc == 0; ++i)
    rc = db_sda_define_by_pos(&g.sda, i + 1, &v[i], 4, SQLT_INT, &ind[i], nullptr, nullptr);
  if (rc == 0) rc = db_sda_execute(&g.sda, 1);
  // An aggregate over no rows still returns a row of NULLs, possibly with a warning. Both codes
  // are treated as success so that the indicators below decide the outcome.
  if (rc == DB_ORA_NO_DATA || rc == DB_ORA_NULL_IN_AGGREGATE) rc = 0;
  if (rc != 0) return S_fail(s, &g.sda, rc);
  // No bands: the maxima are NULL.
  if (ind[0] == -1 || ind[1] == -1 || ind[2] == -1) return TQ_INVALID_ARGUMENT;
  // Computed in 64 bits and negative for unusable dimensions; the narrowing below is lossless
  // because the function caps its result under INT32_MAX.
  const int64_t size = db_raster_block_record_size(v[0], v[1], v[2]);
  if (size < 0) return TQ_INVALID_ARGUMENT;
  *record_size = static_cast<int32_t>(size);
  return TQ_SUCCESS;
}

// Rebuilds the text from the stream's current constraint. The old text is freed first because a
// stream can start a raster query repeatedly, and the appends would otherwise continue the
// previous text.
int S_build_raster_block_query(DB_STREAM* s) {
  DB_TILE_FETCH& t = *S_state(s);
  sql_string_free(&t.text);
  sql_string_init(&t.text);
  char blk[DB_NAME_SIZE] = {};
  char bnd[DB_NAME_SIZE] = {};
  char index[DB_NAME_SIZE] = {};
  const int32_t id = s->raster.raster_column_id;
  db_blk_table_name(s->session, s, id, blk, sizeof blk);
  db_bnd_table_name(s->session, s, id, bnd, sizeof bnd);
  db_blk_index_name(id, index, sizeof index);
  return db_raster_block_query_text(&t.text, blk, bnd, index, s->raster.constraint);
}

// Turns the text into a statement ready to execute, without running it; S_fetch_tile triggers the
// first execution once it knows the raster id. The old statement is freed before the buffer may be
// replaced, since its defines point into that buffer.
int S_prepare_raster_block_query(DB_STREAM* s) {
  DB_TILE_FETCH& t = *S_state(s);
  DB_STREAM_RASTER& r = s->raster;
  DB_SDA* sda = S_tile_sda(s);
  // 1.
  db_sda_free(sda);
  db_sda_init(s->session, sda);
  if (t.record_size <= 0) {
    if (int rc = S_get_block_size(s, &t.record_size); rc != 0) return rc;
  }
  // 2.
  sda->define_slots = 7;
  // Seven columns in the select list, and the two binds :raster_id and :rrd_factor; a change to
  // the query text has to be matched here.
  sda->bind_slots = 2;
  if (int rc = db_stream_prepare_stmt(s, sda, t.text.text); rc != 0) {
    db_sda_free(sda);
    db_sda_init(s->session, sda);
    return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
  }
  // 3. The raster id is bound by value: the fetch of a raster sets it.
  t.raster_id = 0;
  t.rows_fetched = 0;
  t.current_row = 0;
  t.end_status = 0;
  t.executed = 0;
  int32_t* level = &t.level;
  if (r.constraint != nullptr) {
    // The level is copied, and the bind refers to the copy, so changing the constraint afterwards
    // has no effect until the query is initialised again.
    t.level = r.constraint->pyramid_level;
  } else {
    t.level = 0;
  }
  if (int ora = db_sda_bind_by_name(sda, ":raster_id", &t.raster_id, 4, SQLT_INT, nullptr, nullptr);
      ora != 0)
    return S_fail(s, sda, ora);
  if (int ora = db_sda_bind_by_name(sda, ":rrd_factor", level, 4, SQLT_INT, nullptr, nullptr);
      ora != 0)
    return S_fail(s, sda, ora);
  // 4. A row is a record and six integers.
  const int64_t row_bytes = int64_t{t.record_size} + 24;
  // A buffer from an earlier query is kept if it holds at least one row of this one. Otherwise it
  // is released with the size it was allocated with, and a new one is made below.
  if (r.raster_buffer != nullptr && static_cast<int64_t>(r.raster_buffer_size) < row_bytes) {
    TQS_buffer_free(r.raster_buffer, r.raster_buffer_size);
    r.raster_buffer = nullptr;
    r.raster_buffer_size = 0;
  }
  if (r.raster_buffer == nullptr) {
    const int64_t option = s->options.raster_buffer_size;
    // The option alone must hold a full row, although the buffer allocated is twice as large. With
    // a record of 73732 bytes a row takes 73756, so an option of 70000 is refused even though
    // 140000 bytes would hold one.
    if (option < row_bytes) {
      db_sda_free(sda);
      db_sda_init(s->session, sda);
      return TQ_RASTER_BUFFER_TOO_SMALL;
    }
    const auto size = static_cast<std::size_t>(2 * option);
    r.raster_buffer = TQS_buffer_alloc(size);
    if (r.raster_buffer == nullptr) {
      db_sda_free(sda);
      db_sda_init(s->session, sda);
      return TQ_SERVER_OUT_OF_MEMORY;
    }
    r.raster_buffer_size = size;
  }
  t.rows_per_fetch = static_cast<int32_t>(
      std::max<int64_t>(1, static_cast<int64_t>(r.raster_buffer_size) / row_bytes));
  // 5.
  const auto rows = static_cast<std::size_t>(t.rows_per_fetch);
  // The buffer holds arrays, not rows: six integer arrays of `rows` elements, then the records
  // back to back. The integers come first so that they stay aligned whatever the record size. With
  // 200000 bytes and rows of 73756, rows is 2, the integers fill bytes 0 to 47, and the records
  // start at byte 48 and end at 147512.
  auto* ints = static_cast<int32_t*>(r.raster_buffer);
  int32_t** arrays[6] = {&t.band_ids, &t.levels, &t.rows, &t.cols, &t.types, &t.pixels};
  for (std::size_t i = 0; i < 6; ++i) *arrays[i] = ints + i * rows;
  t.data = reinterpret_cast<unsigned char*>(ints + 6 * rows);
  // Positions 1 to 6 follow the select list of db_raster_block_query_text; the order of `arrays`
  // has to match it.
  for (int i = 0; i < 6; ++i) {
    if (int ora = db_sda_define_by_pos(sda, i + 1, *arrays[i], 4, SQLT_INT, nullptr, nullptr,
                                       nullptr);
        ora != 0)
      return S_fail(s, sda, ora);
  }
  // The vectors must have their final size before data() is passed to the define below, because
  // assign may move their storage.
  t.data_indicators.assign(rows, 0);
  t.data_lengths.assign(rows, 0);
  t.data_codes.assign(rows, 0);
  if (int ora = db_sda_define_by_pos(sda, 7, t.data, t.record_size, SQLT_LBI,
                                     t.data_indicators.data(), t.data_lengths.data(),
                                     t.data_codes.data());
      ora != 0)
    return S_fail(s, sda, ora);
  return TQ_SUCCESS;
}

// Starts or restarts the tile query. The text must be built before the prepare step, which reads
// it from the state; it is dropped again at the first execution.
int S_init_raster_query(DB_STREAM* s) {
  db_clear_xerr(s->session);
  DB_stream_clear_xerr(s);
  if (s->raster.raster_column_id <= 0 || s->raster.column[0] == '\0')
    return TQ_RASTER_COLUMN_NOEXIST;
  if (int rc = S_build_raster_block_query(s); rc != 0) return rc;
  return S_prepare_raster_block_query(s);
}

// The next rows_per_fetch tiles. 0; 1403 (no new rows); -42; -51.
int db_array_fetch_tiles(DB_STREAM* s) {
  DB_TILE_FETCH& t = *s->raster.tiles;
  DB_SDA* sda = S_tile_sda(s);
  const auto rows = static_cast<uint32_t>(t.rows_per_fetch);
  int rc = 0;
  if (t.executed == 0) {
    // The first batch arrives with the execution itself. The binds are read through their
    // addresses, so the raster id must already be in t.raster_id.
    rc = db_sda_execute(sda, rows);
    t.executed = 1;
    sql_string_free(&t.text);
    sql_string_init(&t.text);
    // Only negative codes are failures here. DB_ORA_NO_DATA is positive and means that the batch
    // was not filled, so it goes on to the row count below.
    if (rc < 0) {
      const int32_t ora = s->session->xerr.dbms_code;
      db_stream_copy_xerr(s->session, s);
      if (ora == DB_ORA_INVALID_OPERATOR || rc == TQ_INVALID_SQL) {
        s->xerr.error_code = TQ_INVALID_SQL;
        db_sda_free(sda);
        db_sda_init(s->session, sda);
        return TQ_INVALID_SQL;
      }
      TQS_print_debug(stderr, "db_array_fetch_tiles OCI Fetch Error (%d)\n", ora);
      db_sda_free(sda);
      db_sda_init(s->session, sda);
      return TQ_DBMS_ERROR;
    }
  } else {
    rc = db_sda_fetch_stmt(sda, rows);
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      // Copied before the context is freed, because the error code is still needed to choose the
      // return value.
      const DB_OCI_ERROR error = db_sda_get_error(sda);
      db_stream_set_dbms_error(s, error);
      db_sda_free(sda);
      db_sda_init(s->session, sda);
      if (error.ora_code == DB_ORA_INVALID_OPERATOR) {
        s->xerr.error_code = TQ_INVALID_SQL;
        return TQ_INVALID_SQL;
      }
      TQS_print_debug(stderr, "db_array_fetch_tiles OCI Fetch Error (%d)\n", error.ora_code);
      return TQ_DBMS_ERROR;
    }
  }
  const int32_t before = t.rows_fetched;
  // The count tells a short last batch from an empty one. With 100 rows per fetch and 250 tiles,
  // the third fetch reports no data but the count moves from 200 to 250, so the end is saved for
  // later. With exactly 200 tiles it stays at 200 and the end is reported at once.
  t.rows_fetched = db_sda_get_row_count(sda);
  if (rc == DB_ORA_NO_DATA) {
    if (t.rows_fetched == before) return DB_ORA_NO_DATA;
    t.end_status = DB_ORA_NO_DATA;
  }
  return TQ_SUCCESS;
}

// Hands out one tile per call from the current batch and fetches the next batch when that one is
// used up. Callers repeat it with the same raster id until TQ_FINISHED; a different id abandons
// the remaining tiles and starts on the new raster.
int S_fetch_tile(DB_STREAM* s, int32_t raster_id, TQ_RASTILEINFO* tile) {
  db_clear_xerr(s->session);
  DB_stream_clear_xerr(s);
  DB_TILE_FETCH* tp = s->raster.tiles;
  // Both tests are needed: a pixel read alone creates the state without a tile statement, and a
  // failed fetch frees the statement but keeps the state.
  if (tp == nullptr || S_tile_sda(s)->stmt == nullptr) return TQ_SCAN_NOT_OPEN;
  DB_TILE_FETCH& t = *tp;
  // 1. Another raster: the query runs again for it.
  if (raster_id != t.raster_id) {
    t.rows_fetched = 0;
    t.current_row = 0;
    t.end_status = 0;
    t.executed = 0;
    // Writing the bound variable is enough to redirect the query: with executed at 0 the prepared
    // statement is executed again, not prepared again.
    t.raster_id = raster_id;
  }
  // 2.
  if (t.current_row >= t.rows_fetched) {
    // The last batch came together with the end of data, so the end is reported here without
    // another fetch.
    if (t.end_status == DB_ORA_NO_DATA) {
      t.end_status = 0;
      return TQ_FINISHED;
    }
    const int rc = db_array_fetch_tiles(s);
    if (rc == DB_ORA_NO_DATA) return TQ_FINISHED;
    if (rc != 0) return rc;
  }
  // 3.
  if (t.current_row >= t.rows_fetched) return TQ_SUCCESS;
  // 4.
  const auto slot = static_cast<std::size_t>(t.current_row % t.rows_per_fetch);
  // The modulo in slot works because every batch before the last is full. With 100 rows per fetch,
  // tile 205 lies in slot 5 of the third batch.
  tile->band_id = t.band_ids[slot];
  tile->pixel_type = t.types[slot];
  tile->level = t.levels[slot];
  tile->row = t.rows[slot];
  tile->column = t.cols[slot];
  tile->pixel_count = t.pixels[slot];
  // Only full-resolution tiles are shifted by the query's offsets; with a row offset of 2, stored
  // row 12 is reported as 10. Tiles of other levels keep their stored numbers.
  if (tile->level == 0) {
    tile->row -= s->query.raster_row_offset;
    tile->column -= s->query.raster_column_offset;
  }
  unsigned char* record = t.data + slot * static_cast<std::size_t>(t.record_size);
  tile->data_length = S_record_data_length(record, t.record_size, t.data_indicators[slot],
                                           t.data_lengths[slot], t.data_codes[slot]);
  // Points into the shared buffer past the length prefix, with no copy made. The next batch
  // overwrites it and a new raster query may free it, so the caller must use or copy the pixels
  // before then.
  tile->pixel_data = record + 4;
  ++t.current_row;
  return TQ_SUCCESS;
}

// Prepares the single-block statement once; later reads only change the bound values. It selects
// by band, level, row and column, so neither the raster id nor the stream's constraint plays a
// part.
int S_prepare_pixel_fetch(DB_STREAM* s, DB_TILE_FETCH& t) {
  DB_SDA* sda = &t.pixel_sda;
  char blk[DB_NAME_SIZE] = {};
  db_blk_table_name(s->session, s, s->raster.raster_column_id, blk, sizeof blk);
  const std::string sql = std::string("SELECT block_data FROM   ") + blk +
                          " WHERE  rasterband_id = :rasterband_id        AND rrd_factor = "
                          ":rrd_factor        AND row_nbr = :row_nbr        AND col_nbr = "
                          ":col_nbr";
  if (t.record_size <= 0) {
    if (int rc = S_get_block_size(s, &t.record_size); rc != 0) return rc;
  }
  // Freed before the record buffer may be replaced below, since an earlier statement's define
  // points at that buffer.
  db_sda_free(sda);
  db_sda_init(s->session, sda);
  sda->define_slots = 1;
  sda->bind_slots = 4;
  if (int rc = db_stream_prepare_stmt(s, sda, sql.c_str()); rc != 0) {
    db_sda_free(sda);
    db_sda_init(s->session, sda);
    return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : TQ_DBMS_ERROR;
  }
  const char* names[4] = {":rasterband_id", ":rrd_factor", ":row_nbr", ":col_nbr"};
  for (int i = 0; i < 4; ++i) {
    if (int ora = db_sda_bind_by_name(sda, names[i], &t.pixel_values[i], 4, SQLT_INT, nullptr,
                                      nullptr);
        ora != 0)
      return S_fail(s, sda, ora);
  }
  const auto size = static_cast<std::size_t>(t.record_size);
  // The record only grows. Its size is set to 0 before the allocation, so after a failure the
  // pointer and the size both say that there is no buffer.
  if (t.pixel_record == nullptr || t.pixel_record_size < size) {
    if (t.pixel_record != nullptr) TQS_buffer_free(t.pixel_record, t.pixel_record_size);
    t.pixel_record_size = 0;
    t.pixel_record = static_cast<unsigned char*>(TQS_buffer_alloc(size));
    if (t.pixel_record == nullptr) {
      db_sda_free(sda);
      db_sda_init(s->session, sda);
      return TQ_SERVER_OUT_OF_MEMORY;
    }
    t.pixel_record_size = size;
  }
  if (int ora = db_sda_define_by_pos(sda, 1, t.pixel_record, t.record_size, SQLT_LBI,
                                     &t.pixel_indicator, &t.pixel_length, &t.pixel_code);
      ora != 0)
    return S_fail(s, sda, ora);
  t.pixel_prepared = 1;
  return TQ_SUCCESS;
}

int S_fetch_pixel_data(DB_STREAM* s, int32_t band, int32_t level, int32_t row, int32_t col,
                       void** data, int32_t* length) {
  // 1.
  *data = nullptr;
  *length = 0;
  db_clear_xerr(s->session);
  DB_stream_clear_xerr(s);
  if (s->raster.raster_column_id <= 0) return TQ_RASTER_COLUMN_NOEXIST;
  DB_TILE_FETCH& t = *S_state(s);
  // 2.
  if (t.pixel_prepared == 0 || t.pixel_sda.stmt == nullptr) {
    // Reached on the first read and again after a failed execution, which frees the statement.
    if (int rc = S_prepare_pixel_fetch(s, t); rc != 0) return rc;
  }
  // 3.
  t.pixel_values[0] = band;
  t.pixel_values[1] = level;
  t.pixel_values[2] = row;
  t.pixel_values[3] = col;
  const int rc = db_sda_execute(&t.pixel_sda, 1);
  // A block that does not exist is not an error: the caller gets success with a null pointer and
  // length 0. A block that exists but is NULL also has length 0, but its pointer is not null.
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  if (rc != 0) {
    // S_fail frees the statement, so the next read has to prepare it again.
    t.pixel_prepared = 0;
    return S_fail(s, &t.pixel_sda, rc);
  }
  *length = S_record_data_length(t.pixel_record, t.record_size, t.pixel_indicator,
                                 t.pixel_length, t.pixel_code);
  *data = t.pixel_record + 4;
  return TQ_SUCCESS;
}

}  // namespace

// Appends the query to *sql, which must be initialised. Bands and tile ranges are written as
// literals, while the raster id and level stay binds; one text therefore serves many rasters, but
// a changed constraint needs a new text.
int db_raster_block_query_text(SQL_STRING* sql, const char* blk, const char* bnd,
                               const char* index, const TQ_RASCONSTRAINT* c) {
  // Without a usable band list no sequence_nbr condition is written, and the tiles of all the
  // raster's bands are returned.
  const bool bands = c != nullptr && c->band_count > 0 && c->band_numbers != nullptr;
  // 2.
  const std::string hint = std::string("/*+ INDEX (") + blk + " " + index + ") " +
                           (bands && c->band_count > 1 ? "ORDERED USE_NL (blk) */" : "*/");
  // 3.
  int rc = sql_string_append_list(sql, "SELECT ", hint.c_str(), " ",
                                  "blk.rasterband_id, rrd_factor, row_nbr, col_nbr, band_types, "
                                  "block_width*block_height, block_data",
                                  " ", nullptr);
  // The band table comes first because the ORDERED hint joins in FROM order: the few selected
  // bands are found first, then their blocks through the index.
  if (rc == 0) rc = sql_string_append_list(sql, "FROM ", bnd, " bnd, ", blk, " blk ", nullptr);
  if (rc == 0)
    rc = sql_string_append_list(
        sql, "WHERE blk.rasterband_id = bnd.rasterband_id AND raster_id = :raster_id ", nullptr);
  if (rc != 0) return rc;
  // 4-5.
  if (bands) {
    std::string list;
    if (c->band_count == 1) {
      list = "AND sequence_nbr = " + std::to_string(c->band_numbers[0]) + " ";
    } else {
      // Bands 1 and 3 give "AND (sequence_nbr IN (1, 3)) ". The trailing space separates it from
      // the level condition appended next.
      list = "AND (sequence_nbr IN (" + std::to_string(c->band_numbers[0]);
      for (int32_t i = 1; i < c->band_count; ++i) list += ", " + std::to_string(c->band_numbers[i]);
      list += ")) ";
    }
    if (int r = sql_string_append_list(sql, list.c_str(), nullptr); r != 0) return r;
  }
  std::string level = "AND rrd_factor = :rrd_factor";
  // Rows 2 to 2 and columns 0 to 4 give " AND (row_nbr = 2 AND col_nbr >= 0 AND col_nbr <= 4)".
  // Both ends are included; the parenthesis opened by the row condition is closed after the column
  // condition.
  if (c != nullptr && c->envelope_set != 0) {
    level += " AND";
    if (c->min_tile_row == c->max_tile_row)
      level += " (row_nbr = " + std::to_string(c->min_tile_row);
    else
      level += " (row_nbr >= " + std::to_string(c->min_tile_row) +
               " AND row_nbr <= " + std::to_string(c->max_tile_row);
    if (c->min_tile_column == c->max_tile_column)
      level += " AND col_nbr = " + std::to_string(c->min_tile_column);
    else
      level += " AND col_nbr >= " + std::to_string(c->min_tile_column) +
               " AND col_nbr <= " + std::to_string(c->max_tile_column);
    level += ")";
  }
  if (int r = sql_string_append_list(sql, level.c_str(), nullptr); r != 0) return r;
  // 6.
  const char* order = c == nullptr || c->interleave != 0 ? " ORDER BY sequence_nbr, row_nbr, col_nbr"
                                                          : " ORDER BY row_nbr, col_nbr, sequence_nbr";
  // Without a constraint, or with interleave nonzero, one band's tiles all come before the next
  // band's. With interleave 0, the bands of one tile position come together.
  return sql_string_append_list(sql, order, nullptr);
}

// Bytes of one stored block: a 4-byte length, the pixels, and one further bit per pixel, each part
// rounded up to whole bytes. For 256 by 256 pixels with a type of 8 << 19, that is 4 + 65536 +
// 8192 = 73732.
int64_t db_raster_block_record_size(int32_t width, int32_t height, int32_t pixel_type) {
  if (width <= 0 || height <= 0 || pixel_type < 0) return TQ_INVALID_ARGUMENT;
  const int64_t pixels = int64_t{width} * height;
  // The bits per pixel are the type's value above its low 19 bits; the cast to unsigned makes this
  // a plain logical shift.
  const int64_t bits = static_cast<uint32_t>(pixel_type) >> 19;
  const int64_t size = 4 + (pixels * bits + 7) / 8 + (pixels + 7) / 8;
  // Leaves room for the 24 bytes of integers that accompany each record, so a whole row's size
  // also fits in 32 bits.
  if (size > INT32_MAX - 24) return TQ_INVALID_ARGUMENT;
  return size;
}

// Releases the pixel statement before the record it writes into. The tile statement and the raster
// buffer belong to the stream and are not freed here, but the tile statement's defines point into
// the vectors deleted here, so it must not fetch afterwards.
void db_tile_fetch_free(DB_STREAM* stream) {
  DB_TILE_FETCH* t = stream->raster.tiles;
  if (t == nullptr) return;
  sql_string_free(&t->text);
  db_sda_free(&t->pixel_sda);
  if (t->pixel_record != nullptr) TQS_buffer_free(t->pixel_record, t->pixel_record_size);
  delete t;
  // Cleared so that a second call does nothing and a later use of the stream builds a fresh state.
  stream->raster.tiles = nullptr;
}

extern "C" {

// Must succeed before DB_stream_fetch_tile is called. Calling it again rebuilds the query, which
// is how a changed constraint takes effect or the same raster is read from its start.
int DB_stream_init_raster_query(DB_STREAM* stream) {
  if (stream == nullptr || stream->session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_init_raster_query(stream); });
}

int DB_stream_fetch_tile(DB_STREAM* stream, int32_t raster_id, TQ_RASTILEINFO* tile) {
  if (stream == nullptr || stream->session == nullptr || tile == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_fetch_tile(stream, raster_id, tile); });
}

// Independent of the tile query: it may be called between tile fetches without disturbing their
// batch. The returned pointer belongs to the stream, and the next pixel read overwrites its bytes.
int DB_stream_fetch_pixel_data(DB_STREAM* stream, int32_t rasterband_id, int32_t rrd_factor,
                               int32_t row_nbr, int32_t col_nbr, void** data, int32_t* length) {
  if (stream == nullptr || stream->session == nullptr || data == nullptr || length == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_fetch_pixel_data(stream, rasterband_id, rrd_factor, row_nbr, col_nbr, data, length);
  });
}

}  // extern "C"

// Tile rows of a raster load inside an insert or set-row stream: the block-table INSERT
// prepared and bound once per stream and run once per tile (a 4-byte little-endian length and
// the tile bytes), the UPDATE that sets a replaced tile aside under its negated band id, and
// the raster id of the row a stream edits.
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_edit.h"
#include "dblayer/oci8/feature/feature_raster_tiles.h"
#include "vek/db_session.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

constexpr int kInsert = 1;    // the tile INSERT's context among the raster statements
constexpr int kConflict = 2;  // the set-aside UPDATE's

// The tile statements' bind cells (band id, level, row, column), shared by both, and whether
// the set-aside UPDATE is prepared: kept in the stream's raster work block, which the stream
// frees when it closes.
struct S_TILE_STATE {
  // The statements are bound to the addresses of these cells, so a tile is chosen by writing new
  // values here before an execute, with no new bind. The block must therefore stay in place while
  // either statement is in use.
  int32_t cells[4];
  int32_t conflict_prepared;
};

// Allocated on first use and zeroed by calloc, so conflict_prepared starts at 0. It throws instead
// of returning null, which is why callers use the result unchecked.
S_TILE_STATE* S_state(DB_STREAM* stream) {
  void*& block = stream->raster.buffer;
  if (block == nullptr) block = std::calloc(1, sizeof(S_TILE_STATE));
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<S_TILE_STATE*>(block);
}

// The name derives from raster_column_id, so db_stream_resolve_raster_column has to have stored
// the id before a tile statement is built.
std::string S_block_table(DB_STREAM* stream) {
  char name[DB_NAME_SIZE] = {};
  db_blk_table_name(stream->session, stream, stream->raster.raster_column_id, name, sizeof name);
  return name;
}

// A failed tile statement: printed, its error in the stream's record, its context freed.
int S_failure(DB_STREAM* stream, DB_SDA* sda, const char* message, int ora) {
  TQS_print_debug(stderr, "%s (%d)\n", message, ora);
  // An error recorded in the session takes precedence; otherwise the context's own error is used.
  // Both are read before the context is freed below.
  if (stream->session->xerr.error_code != 0) db_stream_copy_xerr(stream->session, stream);
  else db_stream_set_dbms_error(stream, db_sda_get_error(sda));
  db_sda_free(sda);
  db_sda_init(stream->session, sda);
  return TQ_DBMS_ERROR;
}

int S_bind_cells(DB_STREAM* stream, DB_SDA* sda) {
  int32_t* cells = S_state(stream)->cells;
  // The order must match the cells: 0 band, 1 level, 2 row, 3 column. Both statements use these
  // same four placeholder names.
  const char* names[4] = {":rasterband_id", ":rrd_factor", ":row_nbr", ":col_nbr"};
  for (int i = 0; i < 4; ++i) {
    if (int rc = db_sda_bind_by_name(sda, names[i], &cells[i], 4, SQLT_INT, nullptr, nullptr);
        rc != 0)
      return rc;
  }
  return 0;
}

int S_save_conflict(DB_STREAM* stream, int32_t band, int32_t level, int32_t row, int32_t col) {
  DB_STREAM_RASTER& r = stream->raster;
  DB_SDA* sda = &r.sdas[kConflict];
  S_TILE_STATE* t = S_state(stream);
  // Prepared and bound for the first tile only. The flag is set after both steps succeed, so a
  // failure in either makes the next call start over.
  if (t->conflict_prepared == 0) {
    // Band 7 becomes -7 in the matching row: the old tile is kept, but the key with band 7 is free
    // for the new one.
    const std::string sql =
        "UPDATE " + S_block_table(stream) +
        " SET    rasterband_id = -rasterband_id WHERE  rasterband_id = :rasterband_id        AND "
        "rrd_factor = :rrd_factor        AND row_nbr = :row_nbr        AND col_nbr = :col_nbr";
    db_sda_free(sda);
    db_sda_init(stream->session, sda);
    sda->bind_slots = 4;
    if (db_stream_prepare_stmt(stream, sda, sql.c_str()) != 0)
      return S_failure(stream, sda, "DB_stream_save_conflict_tile Error",
                       db_sda_get_error(sda).ora_code);
    if (int ora = S_bind_cells(stream, sda); ora != 0)
      return S_failure(stream, sda, "DB_stream_save_conflict_tile Error", ora);
    t->conflict_prepared = 1;
  }
  t->cells[0] = band;
  t->cells[1] = level;
  t->cells[2] = row;
  t->cells[3] = col;
  if (db_sda_execute_stmt(sda, 1, DB_EXEC_NORMAL) != 0) {
    // S_failure frees the context, so the flag has to drop as well, or the next call would execute
    // a statement that is gone.
    t->conflict_prepared = 0;
    return S_failure(stream, sda, "DB_stream_save_conflict_tile Error",
                     stream->session->xerr.dbms_code);
  }
  return TQ_SUCCESS;
}

int S_insert_tile(DB_STREAM* stream, int32_t band, int32_t row, int32_t col, int32_t level,
                  unsigned char* block, int32_t length) {
  DB_STREAM_RASTER& r = stream->raster;
  DB_SDA* sda = &r.sdas[kInsert];
  // A context without a statement is prepared and its cells bound here; later tiles go straight to
  // the length and block.
  if (sda->stmt == nullptr) {
    if (int rc = db_prepare_insert_raster(stream); rc != 0) return rc;
    if (int rc = db_bind_insert_raster(stream); rc != 0) return rc;
  }
  const auto n = static_cast<uint32_t>(length);
  // Writes the length into the first four bytes of the caller's buffer, lowest byte first: 300
  // (0x12C) gives 2C 01 00 00. The tile bytes must already begin at block + 4.
  for (int b = 0; b < 4; ++b) block[b] = static_cast<unsigned char>(n >> (8 * b));
  // Bound again for each tile, because the buffer's address and size can change from call to call.
  // The size includes the four length bytes.
  if (int ora = db_sda_bind_by_name(sda, ":block_data", block, length + 4, SQLT_LBI, nullptr,
                                    nullptr);
      ora != 0)
    return S_failure(stream, sda, "DB_execute_insert_tile Error", ora);
  S_TILE_STATE* t = S_state(stream);
  t->cells[0] = band;
  t->cells[1] = level;
  t->cells[2] = row;
  t->cells[3] = col;
  if (db_sda_execute_stmt(sda, 1, DB_EXEC_NORMAL) != 0)
    return S_failure(stream, sda, "DB_execute_insert_tile Error",
                     stream->session->xerr.dbms_code);
  // Without a user transaction, the commit control is called only once enough bytes have gathered.
  // At 400,000 bytes a tile, the sums 400,000 and 800,000 return early; 1,200,000 reaches the
  // threshold, and the count restarts at 0. The four length bytes aren't counted. With a user
  // transaction active, the control is called after every tile.
  if (db_trans_user_active(stream->session) == 0) {
    r.bytes_since_commit += length;
    if (r.bytes_since_commit < r.commit_threshold) return TQ_SUCCESS;
    r.bytes_since_commit = 0;
  }
  return DB_trans_auto_commit_control(stream->session);
}

// For the stream's own raster column the id is already in memory: the last value or the edit's
// raster_id. For another column it is selected from the row that row_condition picks out. The
// result is set to 0 first, so 0 is what the caller sees when no id is found.
int S_query_raster_id(DB_STREAM* stream, const char* column, void* const* values,
                      int32_t by_row_value, int32_t* raster_id) {
  *raster_id = 0;
  DB_EDIT_STREAM* e = stream->edits;
  const int32_t count = e != nullptr ? static_cast<int32_t>(e->columns.size()) : 0;
  // Reads the value of the last edit column as a 32-bit integer, so with by_row_value set the
  // caller must pass such a pointer there. A missing array, column or value gives 0.
  const auto last_value = [&]() -> int32_t {
    return values != nullptr && count > 0 && values[count - 1] != nullptr
               ? *static_cast<const int32_t*>(values[count - 1])
               : 0;
  };
  if (strcasecmp(column, stream->raster.column) == 0) {
    *raster_id = by_row_value != 0 ? last_value() : (e != nullptr ? e->raster_id : 0);
    return TQ_SUCCESS;
  }
  // Without a row condition the SELECT would have no row to aim at.
  if (e == nullptr || e->row_condition.empty()) return TQ_INVALID_ARGUMENT;
  char table[DB_NAME_SIZE] = {};
  db_qualify_name(e->owner, e->table, table, sizeof table);
  const std::string sql = "SELECT " + std::string(stream->raster.column) + " FROM " + table +
                          " WHERE " + e->row_condition;
  vek::db::SdaGuard g(stream->session);
  g.sda.bind_slots = 1;
  g.sda.define_slots = 1;
  int32_t key = last_value();
  int32_t value = 0;
  int16_t indicator = 0;
  int rc = db_stream_prepare_stmt(stream, &g.sda, sql.c_str());
  if (rc == 0 && by_row_value != 0) {
    // The placeholder is numbered by the column count: with three edit columns it is :a3. The row
    // condition must contain that name for the bind to work.
    const std::string name = ":a" + std::to_string(count);
    rc = db_sda_bind_by_name(&g.sda, name.c_str(), &key, 4, SQLT_INT, nullptr, nullptr);
  }
  if (rc == 0)
    rc = db_sda_define_by_pos(&g.sda, 1, &value, 4, SQLT_INT, &indicator, nullptr, nullptr);
  if (rc == 0) rc = db_sda_execute(&g.sda, 1);
  // No such row, or a null in the column, is not an error: the id stays 0.
  if (rc == DB_ORA_NO_DATA || rc == DB_ORA_NULL_FETCHED) return TQ_SUCCESS;
  if (rc != 0) {
    TQS_print_debug(stderr, "DB_stream_query_raster_id Error (%d)\n",
                    rc > 0 ? rc : stream->session->xerr.dbms_code);
    // A positive code comes from the statement's own context; a negative one means the error is in
    // the session's record.
    if (rc > 0) db_stream_set_dbms_error(stream, db_sda_get_error(&g.sda));
    else db_stream_copy_xerr(stream->session, stream);
    return TQ_DBMS_ERROR;
  }
  // Oracle sets the indicator to -1 for a null, in which case value isn't meaningful.
  if (indicator != -1) *raster_id = value;
  return TQ_SUCCESS;
}

}  // namespace

int db_prepare_insert_raster(DB_STREAM* stream) {
  if (stream == nullptr || stream->session == nullptr) return TQ_NULL_ARGUMENT;
  DB_SDA* sda = &stream->raster.sdas[kInsert];
  // A context that is already prepared is left as it is, so repeated calls are harmless and keep
  // its binds.
  if (sda->stmt != nullptr && sda->bind_slots > 0) return TQ_SUCCESS;
  const std::string sql = "INSERT INTO " + S_block_table(stream) +
                          " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) VALUES "
                          "(:rasterband_id, :rrd_factor, :row_nbr, :col_nbr, :block_data)";
  db_sda_free(sda);
  db_sda_init(stream->session, sda);
  // Four cells plus the block data.
  sda->bind_slots = 5;
  return db_stream_prepare_stmt(stream, sda, sql.c_str());
}

// Needs the statement from db_prepare_insert_raster. It binds only the four cells; :block_data is
// left to S_insert_tile, which has the buffer.
int db_bind_insert_raster(DB_STREAM* stream) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  DB_SDA* sda = &stream->raster.sdas[kInsert];
  if (int ora = S_bind_cells(stream, sda); ora != 0)
    return S_failure(stream, sda, "db_bind_insert_raster Bind Error", ora);
  return TQ_SUCCESS;
}

extern "C" {

// The buffer must be writable and hold length + 4 bytes, with the tile from byte 4 on. Here the
// level follows row and column, whereas DB_stream_save_conflict_tile takes it before them.
int DB_execute_insert_tile(DB_STREAM* stream, int32_t rasterband_id, int32_t row_nbr,
                           int32_t col_nbr, int32_t rrd_factor, void* block, int32_t length) {
  if (stream == nullptr || stream->session == nullptr || block == nullptr) return TQ_NULL_ARGUMENT;
  // The upper limit keeps length + 4 within int32_t. A length of 0 is accepted and stores just the
  // four length bytes.
  if (length < 0 || length > INT32_MAX - 4) return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_insert_tile(stream, rasterband_id, row_nbr, col_nbr, rrd_factor,
                         static_cast<unsigned char*>(block), length);
  });
}

// To replace a tile, call this before DB_execute_insert_tile with the same key; afterwards the
// UPDATE would match the new row as well.
int DB_stream_save_conflict_tile(DB_STREAM* stream, int32_t rasterband_id, int32_t rrd_factor,
                                 int32_t row_nbr, int32_t col_nbr) {
  if (stream == nullptr || stream->session == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_save_conflict(stream, rasterband_id, rrd_factor, row_nbr, col_nbr);
  });
}

// TQ_SUCCESS with *raster_id at 0 means the row has no raster id, so callers should test both.
int DB_stream_query_raster_id(DB_STREAM* stream, const char* column_name, void* const* values,
                              int32_t by_row_value, int32_t* raster_id) {
  if (stream == nullptr || stream->session == nullptr || column_name == nullptr ||
      raster_id == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_query_raster_id(stream, column_name, values, by_row_value, raster_id);
  });
}

}  // extern "C"

// The grid-index upkeep of edit streams: the row arrays and the S<n> insert and delete
// statements a stream keeps while it writes features, the rows of one feature, and their
// array insert. The block hangs off the stream's search record and goes with its close.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/search/search_grid.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

// Array capacity unless db_spix_alloc_arrays takes the stream's array size instead. It counts
// index rows, not features: a feature covering 3 x 4 cells uses 12 of the 250.
constexpr int32_t kDefaultRows = 250;

// Creates the block on first use. The zeroed memory already reads as no arrays, no rows and
// nothing bound; only the two statement contexts need their own setup. Null means out of memory.
DB_SPIX_STREAM* S_block(DB_STREAM* stream) {
  if (stream->search.spix == nullptr) {
    auto* block = static_cast<DB_SPIX_STREAM*>(std::calloc(1, sizeof(DB_SPIX_STREAM)));
    if (block == nullptr) return nullptr;
    db_sda_init(stream->session, &block->insert_sda);
    db_sda_init(stream->session, &block->delete_sda);
    stream->search.spix = block;
  }
  return stream->search.spix;
}

// The row pointers and double_rows all point into the one block, so a single free releases them
// and they have to be cleared together.
void S_free_arrays(DB_SPIX_STREAM* b) {
  std::free(b->block);
  b->block = nullptr;
  b->double_rows = nullptr;
  b->rows = DB_SPIX_ROWS{};
}

void S_record_error(DB_STREAM* stream, const DB_OCI_ERROR& error) {
  db_set_dbms_error(stream->session, error);
  db_stream_set_dbms_error(stream, error);
}

}  // namespace

// Rows still waiting in the old arrays are dropped, so they must be inserted before this runs
// again on the same stream.
int db_spix_alloc_arrays(DB_STREAM* stream) {
  DB_SPIX_STREAM* b = S_block(stream);
  if (b == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  S_free_arrays(b);
  int32_t capacity = kDefaultRows;
  const int32_t array_size = stream->options.array_size > 0 ? stream->options.array_size : 1;
  // Method 3, and methods 4 and 7 with an attribute query, size the arrays like the stream's own
  // fetch arrays. An array size of 0 becomes 1 row there, while method 5 gets 250.
  if ((stream->query_method == 4 || stream->query_method == 7) &&
      stream->attributes.attribute_query != 0)
    capacity = array_size;
  else if (stream->query_method == 3)
    capacity = array_size;
  const bool doubles =
      stream->layer != nullptr && (stream->layer->layer_flags & DB_STORAGE_SDO_OBJECT) != 0;
  // A row is four doubles (32 bytes) or seven integers (28 bytes), so 250 integer rows take 7000
  // bytes.
  const std::size_t row_bytes = doubles ? 4 * sizeof(double) : 7 * sizeof(int32_t);
  b->block = std::calloc(static_cast<std::size_t>(capacity), row_bytes);
  if (b->block == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (doubles) {
    // In this layout rows.fid stays null, which is how db_add_feature_spix_records recognises
    // arrays it cannot fill.
    b->double_rows = static_cast<double*>(b->block);
  } else {
    auto* base = static_cast<int32_t*>(b->block);
    int32_t** arrays[7] = {&b->rows.fid,   &b->rows.gx,    &b->rows.gy,   &b->rows.eminx,
                           &b->rows.eminy, &b->rows.emaxx, &b->rows.emaxy};
    // Each column is one contiguous slice, as the array bind needs: with 250 rows, gx starts at
    // element 250 and emaxy at element 1500.
    for (int i = 0; i < 7; ++i) *arrays[i] = base + i * capacity;
  }
  b->rows.count = 0;
  b->rows.capacity = capacity;
  b->fetch_count = 0;
  b->fetched = 0;
  b->status = 0;
  // The arrays have moved, so the next insert has to bind their new addresses.
  b->bound = 0;
  return TQ_SUCCESS;
}

// The size check counts the terminating zero; when the text does not fit, the buffer is left
// untouched.
int db_spix_insert_text(DB_STREAM* stream, char* buffer, std::size_t capacity) {
  char table[DB_NAME_SIZE] = {};
  db_spatial_index_table_name(stream->session, stream, stream->layer->layer_id, table,
                              sizeof table);
  const std::string sql = "INSERT INTO " + std::string(table) +
                          " (sp_fid, gx, gy, eminx, eminy, emaxx, emaxy) VALUES ( :fid, :gx, "
                          ":gy, :eminx, :eminy, :emaxx, :emaxy )";
  if (sql.size() + 1 > capacity) return TQ_TEXT_BUFFER_TOO_SMALL;
  std::memcpy(buffer, sql.c_str(), sql.size() + 1);
  return TQ_SUCCESS;
}

int db_init_insert_spix(DB_STREAM* stream) {
  if (stream == nullptr || stream->layer == nullptr) return TQ_NULL_ARGUMENT;
  if (int rc = db_spix_alloc_arrays(stream); rc != 0) return rc;
  DB_SPIX_STREAM* b = stream->search.spix;
  // The fixed part of the statement is about 115 characters, so 160 bytes on top of the name leave
  // room for it and the terminator.
  char sql[DB_NAME_SIZE + 160] = {};
  if (int rc = db_spix_insert_text(stream, sql, sizeof sql); rc != 0) return rc;
  // A repeated call releases the previous insert statement before its context is set up again.
  db_sda_free(&b->insert_sda);
  db_sda_init(stream->session, &b->insert_sda);
  b->insert_sda.bind_slots = 7;
  const int rc = db_stream_prepare_stmt(stream, &b->insert_sda, sql);
  // Minimum above maximum: the envelope starts out empty.
  b->search_envelope = ENVELOPE{INT32_MAX, INT32_MAX, 0, 0};
  b->feature_buffer = nullptr;
  return rc;
}

// Binds the row arrays by address, so one bind serves every later batch until db_spix_alloc_arrays
// replaces them. A failure frees the insert statement, and db_init_insert_spix has to prepare it
// again.
int S_bind_spix_record(DB_STREAM* stream) {
  DB_SPIX_STREAM* b = stream->search.spix;
  if (b == nullptr) return TQ_NULL_ARGUMENT;
  if (b->bound != 0) db_sda_reset_binds(&b->insert_sda);
  if (db_spix_bind_rows(&b->insert_sda, &b->rows) != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(&b->insert_sda);
    db_sda_free(&b->insert_sda);
    TQS_print_debug(stderr, "S_bind_spix_record Bind Error (%d)\n", error.ora_code);
    db_set_dbms_error(stream->session, error);
    return TQ_DBMS_ERROR;
  }
  b->bound = 1;
  return TQ_SUCCESS;
}

// Writes the waiting rows in one array insert and empties the arrays; no block or no rows counts
// as success. The bind is made here, with the first batch, if it is still due.
int db_execute_insert_spix(DB_STREAM* stream) {
  DB_SPIX_STREAM* b = stream->search.spix;
  if (b == nullptr || b->rows.count == 0) return TQ_SUCCESS;
  if (b->bound == 0) {
    if (int rc = S_bind_spix_record(stream); rc != 0) return rc;
  }
  // The iteration count is the number of filled rows, so a last batch of 37 out of 250 writes just
  // those 37.
  if (db_sda_execute(&b->insert_sda, static_cast<uint32_t>(b->rows.count)) != 0) {
    // The error is copied out first because the statement it belongs to is freed below.
    const DB_OCI_ERROR error = db_sda_get_error(&b->insert_sda);
    DB_trans_user_rollback(stream->session);
    db_sda_free(&b->insert_sda);
    b->bound = 0;
    TQS_print_debug(stderr, "db_execute_insert_spix Execute Error (%d)\n", error.ora_code);
    S_record_error(stream, error);
    return TQ_DBMS_ERROR;
  }
  b->rows.count = 0;
  return TQ_SUCCESS;
}

// Queues one index row per grid cell the feature covers. db_init_insert_spix must have run before,
// and rows short of a full array stay queued until db_execute_insert_spix is called.
int db_add_feature_spix_records(DB_STREAM* stream, const TQS_COMP_FEATURE* shape) {
  if (stream == nullptr || shape == nullptr || stream->layer == nullptr) return TQ_NULL_ARGUMENT;
  DB_SPIX_STREAM* b = stream->search.spix;
  if (b == nullptr || b->rows.fid == nullptr) return TQ_NULL_ARGUMENT;
  int32_t grid[3] = {};
  if (int rc = db_spix_grid_to_system(stream->layer, grid); rc != 0) return rc;
  const ENVELOPE& e = shape->shape.envelope;
  DB_SPIX_CELLS cells{};
  if (int rc = db_spix_feature_cells(grid, e, &cells); rc != 0) return rc;
  DB_SPIX_ROWS& r = b->rows;
  // Both ends are inclusive: cells 5 to 7 by 2 to 3 give 6 rows, all with the same fid and
  // envelope.
  for (int32_t gx = cells.min_x; gx <= cells.max_x; ++gx) {
    for (int32_t gy = cells.min_y; gy <= cells.max_y; ++gy) {
      const int32_t k = r.count++;
      r.fid[k] = shape->shape.fid;
      r.gx[k] = gx;
      r.gy[k] = gy;
      r.eminx[k] = e.minx;
      r.eminy[k] = e.miny;
      r.emaxx[k] = e.maxx;
      r.emaxy[k] = e.maxy;
      // Flushing as soon as the arrays are full keeps k below the capacity for the next cell. A
      // large feature can flush several times, and flushed_ahead records that index rows have
      // already gone to the database.
      if (r.count == r.capacity) {
        if (int rc = db_execute_insert_spix(stream); rc != 0) return rc;
        stream->feature.flushed_ahead = 1;
      }
    }
  }
  return TQ_SUCCESS;
}

// Prepares a delete with one placeholder per id; three ids give "in (:fid0, :fid1, :fid2)". The
// ids are bound by address, so the caller's array must stay in place until the statement has run.
int db_init_delete_spix_array(DB_STREAM* stream, int first, int n, const int32_t* fids) {
  if (stream == nullptr || stream->layer == nullptr || fids == nullptr || n <= 0)
    return TQ_NULL_ARGUMENT;
  DB_SPIX_STREAM* b = S_block(stream);
  if (b == nullptr) return TQ_FAILURE;
  char table[DB_NAME_SIZE] = {};
  db_spatial_index_table_name(stream->session, stream, stream->layer->layer_id, table,
                              sizeof table);
  std::string sql;
  try {
    sql.reserve(9 * static_cast<std::size_t>(n) + 226);
    sql = "DELETE FROM " + std::string(table) + " WHERE sp_fid in (:fid0";
    for (int i = 1; i < n; ++i) sql += vek::db::format(", :fid%d", i);
    sql += ")";
  } catch (const std::bad_alloc&) {
    return TQ_FAILURE;
  }
  // A later batch of as many ids read from the same array runs the prepared statement again;
  // another count or array sets the context up afresh.
  (void)first;
  // Execution reads the ids through the bound addresses, so new values in the same array need no
  // new bind.
  if (b->delete_sda.stmt != nullptr && b->delete_rows == n && b->delete_fids == fids &&
      b->delete_layer == stream->layer->layer_id)
    return TQ_SUCCESS;
  // The reuse key is cleared before anything can fail and set again only after the last bind, so a
  // half-made statement is not taken for a finished one.
  b->delete_rows = 0;
  b->delete_fids = nullptr;
  db_sda_free(&b->delete_sda);
  db_sda_init(stream->session, &b->delete_sda);
  b->delete_sda.bind_slots = n;
  if (int rc = db_stream_prepare_stmt(stream, &b->delete_sda, sql.c_str()); rc != 0) {
    db_sda_free(&b->delete_sda);
    return rc;
  }
  for (int i = 0; i < n; ++i) {
    const std::string name = vek::db::format(":fid%d", i);
    if (db_sda_bind_by_name(&b->delete_sda, name.c_str(), const_cast<int32_t*>(&fids[i]), 4,
                            SQLT_INT, nullptr, nullptr) != 0) {
      const DB_OCI_ERROR error = db_sda_get_error(&b->delete_sda);
      TQS_print_debug(stderr, "db_init_delete_spix_array: OCI Bind Error (%d)\n",
                      b->delete_sda.last_ora);
      db_set_dbms_error(stream->session, error);
      db_sda_free(&b->delete_sda);
      return TQ_DBMS_ERROR;
    }
  }
  b->delete_rows = n;
  b->delete_fids = fids;
  b->delete_layer = stream->layer->layer_id;
  return TQ_SUCCESS;
}

// One iteration is enough, since every id has its own placeholder. The statement survives a
// failure and is released with the block.
int db_execute_delete_spix_array(DB_STREAM* stream) {
  if (stream == nullptr || stream->search.spix == nullptr) return TQ_NULL_ARGUMENT;
  DB_SPIX_STREAM* b = stream->search.spix;
  if (db_sda_execute(&b->delete_sda, 1) != 0) {
    const DB_OCI_ERROR error = db_sda_get_error(&b->delete_sda);
    TQS_print_debug(stderr, "db_execute_delete_spix_array: OCI Execute Error (%d)\n",
                    error.ora_code);
    db_set_dbms_error(stream->session, error);
    return TQ_DBMS_ERROR;
  }
  return TQ_SUCCESS;
}

// Statements go before the arrays they are bound to. The cleared pointer makes a second call
// harmless and lets S_block start afresh.
void db_spix_free_stream(DB_STREAM* stream) {
  DB_SPIX_STREAM* b = stream->search.spix;
  if (b == nullptr) return;
  db_sda_free(&b->insert_sda);
  db_sda_free(&b->delete_sda);
  S_free_arrays(b);
  std::free(b);
  stream->search.spix = nullptr;
}

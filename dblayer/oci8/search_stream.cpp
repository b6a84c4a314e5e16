// The grid search of a stream; see search_stream.h.
#include "dblayer/oci8/search_stream.h"

#include <algorithm>
#include <cstdio>

#include "base/system/api_entry.h"
#include "dblayer/oci8/sdo_normalized.h"
#include "dblayer/oci8/db_instance.h"
#include "dblayer/oci8/db_names.h"
#include "dblayer/oci8/db_query.h"
#include "dblayer/oci8/db_stream.h"
#include "dblayer/oci8/feature_arrays.h"
#include "dblayer/oci8/search_grid.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_filter.h"
#include "vek/vek_codes.h"

namespace {

// Runs a stream's spatial search batch by batch and hands out the features that survive. The start
// picks a route by the layer's storage kind; for the indexed kinds it leaves a prepared statement
// and the query's progress in the stream's grid block. The caller then fetches a batch of
// candidate ids, has it tested, and draws features until the batch is used up, before it fetches
// the next one. These three calls share the grid block and report the end of the search when no
// statement has been built.
constexpr int32_t kMaxArray = 250;

DB_SEARCH_GRID* S_grid(DB_STREAM* stream) { return stream->search.grid; }

// The stream's own buffer wins when it is set. Without one the grid block must already exist,
// because its spare shape is used.
TQS_COMP_FEATURE* S_current_shape(DB_STREAM* stream) {
  return stream->feature.shape != nullptr ? stream->feature.shape : &stream->search.grid->shape;
}

// A block with count 0 is passed on as null, so the batch calls see one form of "no filters".
const TQS_FILTER_BLOCK* S_block(DB_STREAM* stream) {
  const TQS_FILTER_BLOCK& b = stream->filters.block;
  return b.count > 0 ? &b : nullptr;
}

// Gathers the SQL parts, grid sizes, statement and filter specs before the last call starts the
// query. A failure returns at once, and a block or statement already made stays with the stream
// for the next start.
int S_start_index_search(DB_STREAM* stream) {
  // Attribute rows matched by id come from the attribute fetch's id-list statement, which is
  // not joined to the batches yet.
  if (DB_ATTR_ARRAYS* a = db_attr_arrays(stream); a == nullptr || a->by_id_list != 0)
    return TQ_INVALID_QUERY_METHOD;
  DB_SEARCH_SQL_PARTS parts;
  if (int rc = db_search_sql_parts(stream, &parts); rc != 0) return rc;
  if (parts.method == 4 || parts.method == 7) {
    // The attribute columns of these methods are defined by the attribute fetch, which
    // joins its own statement; until then only the feature and index-row methods run here.
    return TQ_INVALID_QUERY_METHOD;
  }
  int32_t grid[3] = {};
  if (int rc = db_spix_grid_to_system(stream->layer, grid); rc != 0) return rc;
  // Created on the first search that gets this far; the stream owns it through a raw pointer until
  // db_search_free_stream.
  if (stream->search.grid == nullptr) stream->search.grid = new DB_SEARCH_GRID;
  DB_SEARCH_GRID& g = *stream->search.grid;
  std::string text;
  if (int rc = db_search_statement_text(parts, &text); rc != 0) return rc;
  // Equal text keeps the prepared statement; different text builds a new one and destroys the old.
  // The text is stored after the construction, so a constructor that throws leaves the old pair
  // matched.
  if (g.statement == nullptr || g.statement_text != text) {
    g.statement = std::make_unique<DB_SEARCH_STATEMENT>(stream->session, parts);
    g.statement_text = text;
  }
  TQS_FILTER_BLOCK& block = stream->filters.block;
  // Specs are generated once per filter block and stay in it; a null pointer marks a block that
  // still needs them.
  if (block.count > 0 && block.specs == nullptr) {
    if (int rc = TQS_generate_feature_specs(block.count, block.filters, &block.specs); rc != 0)
      return rc;
  }
  // A size of 0 becomes 1 and a size of 1000 becomes 250.
  const int32_t array = std::clamp(stream->options.array_size, 1, kMaxArray);
  return db_search_start(g.query, *g.statement, parts.layer_id, parts.method, grid,
                         stream->query.envelope, array, array, block.count);
}

}  // namespace

extern "C" int DB_reset_search_query(DB_STREAM* stream) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  // Just the constraint flag is cleared; the grid block and its prepared statement stay for a
  // later search.
  stream->search.spatial_constraint = 0;
  return TQ_SUCCESS;
}

int db_stream_start_spatial_search(DB_STREAM* stream) {
  if (stream == nullptr || stream->layer == nullptr) return TQ_NULL_ARGUMENT;
  const int32_t kind = db_layer_storage_kind(stream->layer->layer_flags);
  // Recorded before the switch, so a refused layer also leaves its kind in the query.
  stream->query.storage_kind = kind;
  switch (kind) {
    case DB_STORAGE_LONG_RAW:
    case DB_STORAGE_BLOB:
      return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                            [&] { return S_start_index_search(stream); });
    case DB_STORAGE_NORMALIZED:
      return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                            [&] { return db_sdo_start_search(stream); });
    case DB_STORAGE_WKB:
    case DB_STORAGE_SDO_OBJECT:
    case DB_STORAGE_SDO_COLUMN:
      // Their searches go through the Oracle Spatial storage, which is not built yet.
      return TQ_INVALID_LAYER_STORAGE;
    default:
      TQS_print_debug(stderr, "Invalid layer storage type.\n");
      return TQ_INVALID_LAYER_STORAGE;
  }
}

int db_get_spix_fidlist(DB_STREAM* stream) {
  DB_SEARCH_GRID* g = S_grid(stream);
  if (g == nullptr || g->statement == nullptr) return TQ_FINISHED;
  db_clear_xerr(stream->session);
  DB_stream_clear_xerr(stream);
  const int rc = db_get_spix_fidlist(g->query, *g->statement, S_block(stream));
  if (DB_FEATURE_ARRAYS* f = db_feature_arrays(stream); f != nullptr) {
    const DB_SEARCH_QUERY& q = g->query;
    // A failed or finished fetch publishes an empty list, so ids of the previous batch cannot be
    // read again. With rc 0 and id_count 3, the first three ids are copied.
    const int32_t n = rc == 0 ? q.id_count : 0;
    f->fid_list.assign(q.ids.begin(), q.ids.begin() + n);
    f->fid_list_count = n;
    f->fid_list_pos = 0;
  }
  if (rc == TQ_SPATIAL_OPERATOR_ERROR || rc == TQ_DBMS_ERROR) {
    db_stream_set_dbms_error(stream, g->statement->last_error());
    // Set after the database error is recorded, so the operator code is the one that remains.
    if (rc == TQ_SPATIAL_OPERATOR_ERROR) stream->xerr.error_code = TQ_SPATIAL_OPERATOR_ERROR;
  }
  if (rc == TQ_DBMS_ERROR) {
    std::printf("db_get_spix_fidlist Fetch Error\nSQL Expression:\n << %s >>\n\n",
                g->statement->text().c_str());
  }
  return rc;
}

int db_test_batch_features(DB_STREAM* stream, int16_t* /*indicators*/) {
  DB_SEARCH_GRID* g = S_grid(stream);
  if (g == nullptr || g->statement == nullptr) return TQ_FINISHED;
  DB_SEARCH_QUERY& q = g->query;
  if (q.method != 3 && q.method != 4) return TQ_FINISHED;  // points: the index row is the shape
  TQS_COMP_FEATURE* shape = S_current_shape(stream);
  // Each candidate is decoded into the same buffer and overwrites the one before, which is why
  // db_next_search_feature decodes a survivor again.
  const int rc = db_search_test_batch(q, S_block(stream), [&](int32_t i, TQS_COMP_FEATURE** f) {
    *f = shape;
    return g->statement->feature(q.row_of_id[static_cast<std::size_t>(i)], shape);
  });
  return rc != 0 ? rc : TQ_FINISHED;
}

int db_fetch_matching_attr_row(DB_STREAM* /*stream*/, void** /*values*/, int16_t* /*indicators*/) {
  // Only searches without attribute rows by id list start (see the start): their batches'
  // rows are used up at once.
  return TQ_FAILURE;
}

int db_next_search_feature(DB_STREAM* stream, int32_t* results) {
  DB_SEARCH_GRID* g = S_grid(stream);
  if (g == nullptr || g->statement == nullptr) return TQ_FINISHED;
  DB_SEARCH_QUERY& q = g->query;
  const int32_t position = db_next_search_feature(q, stream->filters.block.count, results);
  if (position < 0) return position;
  // The position counts in the batch's id list, not in the fetched rows: position 2 with
  // row_of_id[2] = 7 reads row 7.
  const int32_t row = q.row_of_id[static_cast<std::size_t>(position)];
  TQS_COMP_FEATURE* shape = S_current_shape(stream);
  if (q.method == 3 || q.method == 4) return g->statement->feature(row, shape);
  // A point layer's feature is its index row: the point in emaxx, emaxy.
  const auto r = static_cast<std::size_t>(row);
  const SG_POINT point{static_cast<double>(q.emaxx[r]), static_cast<double>(q.emaxy[r])};
  FEATURE_STRUCT* made = nullptr;
  SgShapeCreate(nullptr, &made);
  int rc = SgShapeGeneratePoint(1, &point, nullptr, nullptr, made);
  if (rc == 0) rc = ZirShapeMemcpy(&shape->shape, made);
  // The temporary shape is freed whether or not the generation and the copy worked.
  SgShapeFree(made);
  if (rc != 0) return TQS_map_shape_error_to_vek(rc);
  // Set after the copy, so the copied shape cannot replace the id taken from the index row.
  shape->shape.fid = q.fid[r];
  return TQ_SUCCESS;
}

void db_search_free_stream(DB_STREAM* stream) {
  DB_SEARCH_GRID* g = stream->search.grid;
  if (g == nullptr) return;
  TQS_comp_feature_free(&g->shape);
  delete g;
  stream->search.grid = nullptr;
}

// The grid search of a stream; see search_stream.h.
#include "dblayer/oci8/search/search_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "dblayer/oci8/search/search_grid.h"
#include "vek/db_stream.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_filter.h"
#include "vek/vek_codes.h"

namespace {

constexpr int32_t kMaxArray = DB_STREAM_MAX_ARRAY_SIZE;

DB_SEARCH_GRID* S_grid(DB_STREAM* stream) { return stream->search.grid; }

std::size_t S_at(int32_t i) { return static_cast<std::size_t>(i); }

bool S_joined(int32_t method) {
  return method == DB_QUERY_SEARCH_WITH_ATTRIBUTES || method == DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES;
}

// Attribute rows read by their own id-list statement (methods 3, 5 and 6).
bool S_id_list_rows(const DB_SEARCH_GRID& g) { return g.by_id_list && !S_joined(g.stream_method); }

const TQS_FILTER_BLOCK* S_block(DB_STREAM* stream) {
  const TQS_FILTER_BLOCK& b = stream->filters.block;
  return b.count > 0 ? &b : nullptr;
}

// The feature query of method 5 reads the batch's ids, whatever the stream's shape-only flag
// says about the query of a stream without a search.
class S_ScopedIdQuery {
 public:
  explicit S_ScopedIdQuery(DB_STREAM* s) : s_(s), kept_(s->attributes.shape_only) {
    s->attributes.shape_only = 0;
  }
  ~S_ScopedIdQuery() { s_->attributes.shape_only = kept_; }
  S_ScopedIdQuery(const S_ScopedIdQuery&) = delete;
  S_ScopedIdQuery& operator=(const S_ScopedIdQuery&) = delete;

 private:
  DB_STREAM* s_;
  int32_t kept_;
};

// Methods 4 and 7: the leading attribute columns of the search statement go into the stream's
// attribute arrays, sized and defined as the attribute fetch does for its own statement.
int S_define_search_attributes(DB_STREAM* stream, int32_t own_columns, DB_SDA* sda,
                               int32_t* positions) {
  DB_ATTR_ARRAYS* ap = db_attr_arrays(stream);
  if (ap == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_ATTR_ARRAYS& a = *ap;
  int16_t total = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  int32_t* sizes = nullptr;
  int32_t* types = nullptr;
  if (int rc = db_describe_select(stream->session, stream, sda, &total, &defs, &sizes, &types);
      rc != 0)
    return rc;
  const int32_t b = std::max<int32_t>(0, total - own_columns);
  a.sizes.assign(sizes, sizes + b);
  a.types.assign(types, types + b);
  std::free(defs);
  std::free(sizes);
  std::free(types);
  for (std::size_t j = 0; j < a.sizes.size(); ++j)
    if (a.types[j] == SQLT_LBI) a.sizes[j] = DB_LONG_RAW_PIECE;
  if (int rc = db_init_attr_array(stream); rc != 0) return rc;
  *positions = b;
  return TQ_SUCCESS;
}

// The point of index row `row` (methods 6 and 7) as the shape of its feature.
int S_point_feature(const DB_SEARCH_QUERY& q, int32_t row, TQS_COMP_FEATURE* shape) {
  const auto r = S_at(row);
  const SG_POINT point{static_cast<double>(q.emaxx[r]), static_cast<double>(q.emaxy[r])};
  FEATURE_STRUCT* made = nullptr;
  SgShapeCreate(nullptr, &made);
  int rc = SgShapeGeneratePoint(1, &point, nullptr, nullptr, made);
  if (rc == 0) rc = ZirShapeMemcpy(&shape->shape, made);
  SgShapeFree(made);
  if (rc != 0) return TQS_map_shape_error_to_vek(rc);
  shape->shape.fid = q.fid[r];
  rc = TQS_feature_compress(shape, 0);
  return rc == -999 ? TQ_SERVER_OUT_OF_MEMORY : rc;
}

// The feature of batch position i into shape, by method: for the exact test decoded, for
// delivery as the feature copy of a fetch leaves it (coded points and header).
int S_position_feature(DB_STREAM* stream, DB_SEARCH_GRID& g, int32_t i, TQS_COMP_FEATURE* shape,
                       bool decode) {
  DB_SEARCH_QUERY& q = g.query;
  const int32_t row = q.row_of_id[S_at(i)];
  switch (q.method) {
    case 3:
    case 4: {
      const int rc = g.statement->feature(row, shape, decode);
      if (rc == TQ_DBMS_ERROR) db_stream_set_dbms_error(stream, g.statement->last_error());
      return rc;
    }
    case 6:
    case 7:
      return S_point_feature(q, row, shape);
    default: {
      if (int rc = db_array_copy_feature(stream, g.feature_rows[S_at(i)]); rc != 0) return rc;
      if (!decode) return TQ_SUCCESS;
      if (int rc = TQS_feature_uncompress(1, shape); rc != 0)
        return rc == -999 ? TQ_SERVER_OUT_OF_MEMORY : rc;
      return TQS_calc_notransmit_fields(shape);
    }
  }
}

// Method 5: the features of the batch's ids in one query over F<n> (prepared with the first
// batch, re-executed with the ids of the next), the ids sorted first, each position mapped to
// the row of its feature. An id without a feature row ends the search with -1.
int S_fetch_batch_features(DB_STREAM* stream, DB_SEARCH_GRID& g) {
  DB_SEARCH_QUERY& q = g.query;
  DB_FEATURE_ARRAYS* fp = db_feature_arrays(stream);
  if (fp == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_FEATURE_ARRAYS& f = *fp;
  db_search_sort_batch(q);
  // The statement binds the list's slots by address: the values change in place.
  for (std::size_t i = 0; i < f.fid_list.size(); ++i)
    f.fid_list[i] = static_cast<int32_t>(i) < q.id_count ? q.ids[i] : 0;
  f.fid_list_count = q.id_count;
  S_ScopedIdQuery ids(stream);
  if (stream->feature.fetch_sda.stmt == nullptr) {
    if (int rc = db_prepare_feature_query(stream, q.id_count); rc != 0) return rc;
  }
  f.feat_rows_in_batch = f.feat_rows_left = f.feat_rows_fetched = f.feat_end_status = 0;
  f.cache_count = f.cache_valid = 0;
  int rc = db_array_fetch_features(stream);
  if (rc == DB_ORA_NO_DATA) {
    f.feat_rows_in_batch = 0;
    rc = 0;
  }
  if (rc != 0) return rc;
  g.feature_rows.assign(S_at(q.id_count), -1);
  int32_t missing = 0;
  if (q.id_count > 0 && db_search_map_ids(q.ids.data(), q.id_count, f.fids, f.feat_rows_in_batch,
                                          g.feature_rows.data(), &missing) != 0) {
    q.debug = "db_test_batch_features: feature " + std::to_string(missing) +
              " of the index has no row in " + stream->query.feature_table;
    TQS_print_debug(stderr, "%s\n", q.debug.c_str());
    return TQ_FAILURE;
  }
  // Each feature is read in the order of the rows, so that one longer than its slot is read
  // again by ROWID once and kept for its delivery.
  for (int32_t i = 0; i < q.id_count; ++i) {
    f.feat_rows_left = f.feat_rows_in_batch - g.feature_rows[S_at(i)];
    if (int copied = db_array_copy_feature(stream, -1); copied != 0) return copied;
  }
  f.feat_rows_left = 0;
  return TQ_SUCCESS;
}

int S_start_index_search(DB_STREAM* stream) {
  DB_ATTR_ARRAYS* a = db_attr_arrays(stream);
  if (a == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  // The constraint came after the query set-up chose its method: choose again.
  db_stream_choose_query_method(stream);
  DB_SEARCH_SQL_PARTS parts;
  if (int rc = db_search_sql_parts(stream, &parts); rc != 0) return rc;
  int32_t grid[3] = {};
  if (int rc = db_spix_grid_to_system(stream->layer, grid); rc != 0) return rc;
  if (stream->search.grid == nullptr) stream->search.grid = new DB_SEARCH_GRID;
  DB_SEARCH_GRID& g = *stream->search.grid;
  g.stream_method = stream->query_method;
  g.by_id_list = a->by_id_list != 0;
  g.fidlist_ready = false;
  g.attr_rows = false;
  const int32_t array = std::clamp(stream->options.array_size, 1, kMaxArray);
  const bool joined = S_joined(g.stream_method);
  if (parts.method == 5 || S_id_list_rows(g)) {
    // The feature arrays carry the batch's ids; method 5 reads its features into them.
    if (parts.method == 5) {
      if (int rc = db_array_alloc_feature_buffers(stream); rc != 0) return rc;
      db_sda_free(&stream->feature.fetch_sda);
    }
    // A statement prepared anew by the query set-up is defined by its first batch.
    a->defined_count = 0;
  }
  std::string text;
  if (int rc = db_search_statement_text(parts, &text); rc != 0) return rc;
  if (joined) {
    // The search statement replaces the stream's own, so it is made for every query.
    const int32_t own = parts.method == 4 ? 9 : 3;
    g.statement = std::make_unique<DB_SEARCH_STATEMENT>(stream->session, parts);
    g.statement->share_statement(&stream->query.stmt, [stream, own](DB_SDA* sda, int32_t* b) {
      return S_define_search_attributes(stream, own, sda, b);
    });
    g.statement_text.clear();
  } else if (g.statement == nullptr || g.statement_text != text) {
    g.statement = std::make_unique<DB_SEARCH_STATEMENT>(stream->session, parts);
    g.statement_text = text;
  }
  TQS_FILTER_BLOCK& block = stream->filters.block;
  if (block.count > 0 && block.specs == nullptr) {
    if (int rc = TQS_generate_feature_specs(block.count, block.filters, &block.specs); rc != 0)
      return rc;
  }
  int32_t batch = array;
  if (joined) {
    // A batch of joined rows never outgrows one array fetch of the attribute rows.
    g.query.method = parts.method;
    if (int rc = g.statement->ready(g.query); rc != 0) return rc;
    // LONG RAW attribute values in pieces: one joined row a fetch, read whole.
    if (a->piecewise != 0)
      g.statement->fetch_rows_with([stream](DB_SDA* sda, bool first, int32_t rows) {
        return db_array_fetch_search_rows(stream, sda, first, rows);
      });
    batch = std::clamp(a->rows_per_fetch, 1, array);
  }
  return db_search_start(g.query, *g.statement, parts.layer_id, parts.method, grid,
                         stream->query.envelope, array, batch, block.count);
}

}  // namespace

extern "C" int DB_reset_search_query(DB_STREAM* stream) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  stream->search.spatial_constraint = 0;
  return TQ_SUCCESS;
}

int db_stream_start_spatial_search(DB_STREAM* stream) {
  if (stream == nullptr || stream->layer == nullptr) return TQ_NULL_ARGUMENT;
  const int32_t kind = db_layer_storage_kind(stream->layer->layer_flags);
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
  if (g->by_id_list) {
    // The attribute rows of the batch before are done with.
    DB_ATTR_ARRAYS& a = *db_attr_arrays(stream);
    a.rows_in_batch = a.rows_fetched = a.rows_left = a.end_status = 0;
    g->attr_rows = false;
  }
  const int rc = db_get_spix_fidlist(g->query, *g->statement, S_block(stream));
  if (DB_FEATURE_ARRAYS* f = db_feature_arrays(stream); f != nullptr)
    f->fid_list_count = rc == 0 ? g->query.id_count : 0;
  if (rc == TQ_SPATIAL_OPERATOR_ERROR || rc == TQ_DBMS_ERROR) {
    db_stream_set_dbms_error(stream, g->statement->last_error());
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
  if (q.method == 5) {
    if (int rc = S_fetch_batch_features(stream, *g); rc != 0) return rc;
  }
  TQS_COMP_FEATURE* shape = db_stream_current_feature(stream);
  if (shape == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  const int rc = db_search_test_batch(q, S_block(stream), [&](int32_t i, TQS_COMP_FEATURE** f) {
    *f = shape;
    return S_position_feature(stream, *g, i, shape, true);
  });
  return rc != 0 ? rc : TQ_FINISHED;
}

int db_search_batch_attribute_rows(DB_STREAM* stream, void** values, int16_t* indicators) {
  DB_SEARCH_GRID* g = S_grid(stream);
  if (g == nullptr || !g->by_id_list) return TQ_FINISHED;
  DB_SEARCH_QUERY& q = g->query;
  if (q.passed == 0) return TQ_FINISHED;
  DB_ATTR_ARRAYS& a = *db_attr_arrays(stream);
  DB_FEATURE_ARRAYS& f = *db_feature_arrays(stream);
  if (S_id_list_rows(*g)) {
    // Rejected positions hold -1, which names no feature.
    f.fid_list_count = q.id_count;
    if (int rc = db_execute_fidlist_query(stream, g->fidlist_ready ? 0 : 1, q.ids.data(), values);
        rc != 0)
      return rc;
    g->fidlist_ready = true;
    a.rows_in_batch = a.rows_fetched = a.rows_left = a.end_status = 0;
  } else {
    // The joined rows of the batch: one per position, in the arrays of the last fetch.
    f.fid_list.assign(q.ids.begin(), q.ids.begin() + q.id_count);
    f.fid_list_pos = 0;
    if (a.fid_sort.size() < S_at(q.id_count)) return TQ_FAILURE;
    for (int32_t i = 0; i < q.id_count; ++i)
      a.fid_sort[S_at(i)] = {q.ids[S_at(i)], q.row_of_id[S_at(i)]};
    a.rows_in_batch = a.rows_left = q.id_count;
    a.rows_fetched = a.end_status = 0;
  }
  const int rc = db_fetch_attr_row(stream, values, indicators);
  g->attr_rows = rc == 0;
  return rc;
}

int db_fetch_matching_attr_row(DB_STREAM* stream, void** values, int16_t* indicators) {
  DB_SEARCH_GRID* g = S_grid(stream);
  if (g == nullptr || !g->attr_rows) return TQ_FAILURE;
  DB_SEARCH_QUERY& q = g->query;
  const bool joined = S_joined(g->stream_method);
  if (joined) db_feature_arrays(stream)->fid_list_pos = q.next;
  const int rc = db_fetch_attr_row(stream, values, indicators);
  if (rc == TQ_FINISHED) {
    q.id_count = 0;
    g->attr_rows = false;
    return TQ_FAILURE;
  }
  if (rc != 0) return rc;
  if (stream->attributes.spatial_column_selected == 0 && !joined) return TQ_SUCCESS;
  int32_t fid = 0;
  int32_t at = q.next;
  if (joined) {
    while (at < q.id_count && q.ids[S_at(at)] == -1) ++at;
    fid = at < q.id_count ? q.ids[S_at(at)] : 0;
  } else {
    fid = db_array_get_row_fid(stream);
  }
  if (fid == 0) {
    q.id_count = 0;
    g->attr_rows = false;
    return TQ_FAILURE;
  }
  if (fid != q.last_delivered) return TQ_FINISHED;
  // Another attribute row of the feature just delivered: its shape is not sent again.
  if (joined) q.next = at + 1;
  DB_ATTR_ARRAYS& a = *stream->fetch;
  if (stream->query.id_column_appended == 0 && a.shape_column >= 0 && indicators != nullptr)
    indicators[a.shape_column] = TQS_INDICATOR_SHAPE_NOT_SENT;
  return TQ_SUCCESS;
}

int db_next_search_feature(DB_STREAM* stream, int32_t* results) {
  DB_SEARCH_GRID* g = S_grid(stream);
  if (g == nullptr || g->statement == nullptr) return TQ_FINISHED;
  DB_SEARCH_QUERY& q = g->query;
  if (S_id_list_rows(*g)) {
    // The feature of the current attribute row, looked for from the delivery position on.
    if (!g->attr_rows) return TQ_FINISHED;
    const int32_t fid = db_array_get_row_fid(stream);
    if (fid == 0) return TQ_FINISHED;
    int32_t found = -1;
    for (int32_t step = 0; step < q.id_count && found < 0; ++step) {
      const int32_t p = (q.next + step) % q.id_count;
      if (q.ids[S_at(p)] == fid) found = p;
    }
    if (found < 0) {
      q.debug = "db_next_search_feature: attribute row of feature " + std::to_string(fid) +
                " is not in the batch";
      TQS_print_debug(stderr, "%s\n", q.debug.c_str());
      return TQ_FAILURE;
    }
    q.next = found;
  }
  const int32_t position = db_next_search_feature(q, stream->filters.block.count, results);
  if (position < 0) return position;
  if (S_joined(g->stream_method)) db_feature_arrays(stream)->fid_list_pos = q.next;
  TQS_COMP_FEATURE* shape = db_stream_current_feature(stream);
  if (shape == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  return S_position_feature(stream, *g, position, shape, false);
}

void db_search_free_stream(DB_STREAM* stream) {
  DB_SEARCH_GRID* g = stream->search.grid;
  if (g == nullptr) return;
  delete g;
  stream->search.grid = nullptr;
}

// Buffered feature inserts: an array-mode insert stream collects the features of a batch
// (ids from the host as they arrive, grid-index rows built as it goes), packs their points
// into one buffer and writes the batch when it is full, when the next value does not fit,
// right after a value larger than the whole buffer, when grid-index rows had to be written
// ahead, and in every complete flush. The host hears of each batch before (phase 1) and after
// (phase 0) its write, through the callback its stream was given.
#include <cstdio>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/sdo/sdo_feature.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "dblayer/oci8/search/search_grid.h"
#include "vek/db_layer.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

namespace {

constexpr int32_t kLoadOnly = 0x100000;
constexpr int32_t kAnno = 0x200000;

DB_INSERT_FLUSH_CALLBACK g_default_callback = nullptr;

int S_notify(DB_STREAM* stream, DB_INSERT_STREAM& ins, int32_t phase) {
  if (ins.skip_callback != 0) return TQ_SUCCESS;
  DB_INSERT_FLUSH_CALLBACK callback = ins.callback != nullptr ? ins.callback : g_default_callback;
  if (callback == nullptr) return TQ_SUCCESS;
  return callback(stream->session->host_config.host_user_data, stream->layer->layer_id,
                  ins.batch.envelope, phase);
}

void S_widen(ENVELOPE& e, const ENVELOPE& f) {
  if (f.minx < e.minx) e.minx = f.minx;
  if (f.miny < e.miny) e.miny = f.miny;
  if (f.maxx > e.maxx) e.maxx = f.maxx;
  if (f.maxy > e.maxy) e.maxy = f.maxy;
}

// data/length: the bytes the row's dynamic bind sends (the compressed buffer, or the anno
// value of an SDO_GEOMETRY feature table, whose shape goes into the row's bound objects).
int S_add_feature_to_array(DB_STREAM* stream, DB_INSERT_STREAM& ins, TQS_COMP_FEATURE* feature,
                           const unsigned char* data, int32_t length, int32_t* fid) {
  DB_FEATURE_BATCH& b = ins.batch;
  const int32_t id = db_stream_next_feature_id(stream, 1);
  if (id < 0) {
    if (id == TQ_DBMS_ERROR) db_stream_copy_xerr(stream->session, stream);
    return id;
  }
  feature->shape.fid = id;
  *fid = id;
  TQ_LAYERINFO* layer = nullptr;
  if (int rc = DB_layer_get_info(stream->session, stream, stream->layer->layer_id, &layer);
      rc != 0)
    return rc;
  const int32_t i = b.count;
  const std::size_t k = static_cast<std::size_t>(i);
  const bool objects = ins.kind == DB_STORAGE_SDO_OBJECT;
  // What the append changes, for taking a refused feature back out of the batch.
  const int32_t used = b.used;
  const int32_t oversized = b.oversized;
  const ENVELOPE envelope = b.envelope;
  if (objects) {
    if (int rc = db_sqltype_buffer_feature(stream, feature, i); rc != 0) return rc;
  }
  db_feature_row_values(*layer, *feature, &b, i);
  if (length > b.buffer_size - b.used) {
    if (b.count != 0) return TQ_FAILURE;
    // Larger than the whole buffer: written alone, straight from the feature's own buffer.
    if (objects) {
      b.oversized_value.assign(data, data + length);
      data = b.oversized_value.data();
    }
    b.point_data[k] = data;
    b.oversized = 1;
  } else {
    if (length > 0)
      std::memcpy(&b.points[static_cast<std::size_t>(b.used)], data,
                  static_cast<std::size_t>(length));
    b.point_data[k] = b.points.data() + b.used;
    b.used += length;
  }
  b.point_lengths[k] = static_cast<uint32_t>(length);
  S_widen(b.envelope, feature->shape.envelope);
  ++b.count;
  ++b.total;
  if ((layer->layer_flags & kLoadOnly) == 0 && feature->shape.numofpts > 0 && !objects) {
    // The grid-index upkeep raises the flag when it had to write its full arrays.
    const int32_t before = stream->feature.flushed_ahead;
    stream->feature.flushed_ahead = 0;
    const int rc = db_add_feature_spix_records(stream, feature);
    const bool ahead = stream->feature.flushed_ahead != 0;
    stream->feature.flushed_ahead = before;
    if (rc != 0) {
      // A feature the grid index refuses (-60: more than 1000 cells) has no grid rows; it
      // leaves the batch again, so that no F<n> row stays without its business row.
      b.count = i;
      --b.total;
      b.used = used;
      b.oversized = oversized;
      b.envelope = envelope;
      b.point_data[k] = nullptr;
      b.point_lengths[k] = 0;
      return rc;
    }
    // Grid rows went out ahead of their features: the features follow at once.
    if (ahead) return db_flush_feature_array(stream);
  }
  return TQ_SUCCESS;
}

}  // namespace

void db_set_insert_flush_callback(DB_INSERT_FLUSH_CALLBACK callback) {
  g_default_callback = callback;
}

DB_INSERT_FLUSH_CALLBACK db_insert_flush_callback() { return g_default_callback; }

int db_allocate_feature_array(DB_STREAM* stream) {
  DB_INSERT_STREAM* ins = db_insert_stream(stream);
  if (ins == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  DB_FEATURE_BATCH& b = ins->batch;
  b.buffer_size = stream->options.shape_buffer_size > 0 ? stream->options.shape_buffer_size : 0;
  b.points.assign(static_cast<std::size_t>(b.buffer_size), 0);
  b.used = 0;
  b.oversized = 0;
  b.count = 0;
  b.total = 0;
  b.envelope = ENVELOPE{INT32_MAX, INT32_MAX, 0, 0};
  stream->feature.flushed_ahead = 0;
  ins->batch_ready = 1;
  return TQ_SUCCESS;
}

int db_buffer_insert_feature(DB_STREAM* stream, TQS_COMP_FEATURE* feature, int32_t* fid) {
  DB_INSERT_STREAM& ins = *db_insert_stream(stream);
  DB_FEATURE_BATCH& b = ins.batch;
  if (stream->feature.flushed_ahead != 0) {
    if (int rc = db_stream_flush_inserts(stream); rc != 0) return rc;
  }
  std::string anno;
  if (ins.kind == DB_STORAGE_SDO_OBJECT && (stream->layer->layer_flags & kAnno) != 0) {
    if (int rc = db_sqltype_anno_value(*feature, &anno); rc != 0) return rc;
  }
  const int32_t length = ins.kind == DB_STORAGE_SDO_OBJECT
                             ? static_cast<int32_t>(anno.size())
                             : TQS_get_compressed_buffer_size(feature);
  if (length < 0) return length;
  const unsigned char* data = ins.kind == DB_STORAGE_SDO_OBJECT
                                  ? reinterpret_cast<const unsigned char*>(anno.data())
                                  : feature->buffer;
  if (length <= b.buffer_size - b.used) {
    if (int rc = S_add_feature_to_array(stream, ins, feature, data, length, fid); rc != 0)
      return rc;
    if (b.count >= b.rows_per_batch) return db_flush_feature_array(stream);
    return TQ_SUCCESS;
  }
  // It does not fit what is left: the batch goes first, and only then is its id asked for.
  if (b.count > 0) {
    if (int rc = db_flush_feature_array(stream); rc != 0) return rc;
  }
  if (int rc = S_add_feature_to_array(stream, ins, feature, data, length, fid); rc != 0) return rc;
  if (b.oversized != 0 || b.count >= b.rows_per_batch) return db_flush_feature_array(stream);
  return TQ_SUCCESS;
}

int db_flush_feature_array(DB_STREAM* stream) {
  DB_INSERT_STREAM& ins = *db_insert_stream(stream);
  DB_FEATURE_BATCH& b = ins.batch;
  if (b.count == 0) return TQ_SUCCESS;
  if (int rc = S_notify(stream, ins, 1); rc != 0) {
    db_stream_copy_xerr(stream->session, stream);
    return rc;
  }
  int rc = db_write_feature_rows(stream);
  if (rc == 0 && stream->search.spix != nullptr && stream->search.spix->rows.count > 0)
    rc = db_execute_insert_spix(stream);
  if (rc != 0) {
    // The batch is gone with the rollback; the host hears that it ended.
    b.count = 0;
    b.used = 0;
    b.oversized = 0;
    S_notify(stream, ins, 0);
    b.envelope = ENVELOPE{INT32_MAX, INT32_MAX, 0, 0};
    return rc;
  }
  b.count = 0;
  b.used = 0;
  b.oversized = 0;
  stream->feature.flushed_ahead = 1;
  rc = S_notify(stream, ins, 0);
  b.envelope = ENVELOPE{INT32_MAX, INT32_MAX, 0, 0};
  return rc;
}

// valwork's streams: a client's queries and inserts, each on a stream of the session that the
// client names by the id CreateStream gave. Query rows go back in stream buffers, one
// NextBuffer at a time; inserted rows come one per ExecuteInsertTable, or, in buffered mode,
// a stream buffer after each ExecuteInsertTable's status and at the flush.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "dblayer/oci8/version/version_query.h"
#include "outside/hosts/valwork_raster_load.h"
#include "outside/hosts/valwork_reply.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/db_log.h"
#include "vek/db_instance.h"
#include "vek/db_layer.h"
#include "vek/db_mvtable.h"
#include "vek/db_raster.h"
#include "vek/db_registry.h"
#include "vek/db_row_lock.h"
#include "vek/db_stream.h"
#include "vek/db_stream_edit.h"
#include "vek/db_stream_insert.h"
#include "vek/db_stream_query.h"
#include "vek/db_stream_segments.h"
#include "vek/db_table.h"
#include "vek/db_version.h"
#include "vek/rb_buffer.h"
#include "vek/sb_buffer.h"
#include "vek/shared_region.h"
#include "vek/tqs_filter.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_shape.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace vek::hosts {

// The bytes a stream buffer holds, and the rows a fetch or an array insert takes at once.
constexpr int kBufferBytes = 1 << 20;
constexpr int32_t kArraySize = 100;

// The shape-column flags a client reads: Z, measures, annotation, CAD; the coordinate
// reference follows.
constexpr int32_t kCoordrefFollows = 0x10000000;

struct StreamSlot {
  std::string owner;  // the stream's default owner (kept by pointer in the stream)
  DB_STREAM* stream = nullptr;
  int kind = 0;  // 0 idle, 2 insert, 4 query, 8 set row, 10 update row, 11 update table
  bool executed = false;
  bool finished = false;     // the query's last row was fetched
  bool row_waiting = false;  // a fetched row that did not fit the last buffer
  bool array_ready = false;
  int32_t buffered = 0;
  int32_t state_id = 0;
  int32_t difference_state_id = -1;  // the second state StreamSetState names (-1: none)
  int pending = 0;  // the first failure of a buffered row, answered at the flush
  std::string table;       // the table of an edit set-up
  std::string where;       // an update's where text, applied again at each execute
  std::string key_column;  // the row query column of a row edit
  int32_t row_id = 0;      // the row of a set-row edit
  bool auto_log = false;   // fetched rows go to the stream's log file
  bool log_only = false;   // ... and only there: a query's execute fetches every row
  std::string log_name;    // the log file a log-file query reads
  TQ_REGINFO registration{};
  bool registered = false;
  std::vector<TQ_COLUMN_DEF> columns;
  std::vector<std::string> names;
  std::vector<char*> name_pointers;
  std::shared_ptr<TQ_QUERYINFO> query;  // the request's description or construct
  TQ_QUERYINFO info{};                  // the description of a QueryLayer
  std::shared_ptr<TQ_FILTER> filters;
  TQS_ROW_POINTERS row{};
  SB_BUFFER* buffer = nullptr;
  // A tile query: the raster, the buffer the tiles travel in, and a tile fetched that did not
  // fit the last buffer (its data in pending_data).
  int32_t raster_id = 0;
  bool tiles_done = false;
  RB_BUFFER* raster_buffer = nullptr;
  bool tile_pending = false;
  TQ_RASTILEINFO pending_tile{};
  std::vector<unsigned char> pending_data;
  // An ordered update: the stream's state as the library reads the table in it.
  bool ordered = false;
  DB_MV_TABLE_ENTRY state_entry{};
  DB_MV_QUERY_SPEC state_spec{};

  StreamSlot() = default;
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;
  ~StreamSlot() {
    reset();
    RB_free(&raster_buffer);
    if (stream != nullptr) {
      DB_stream_free(stream);
      std::free(stream);
    }
  }
  void reset() {
    TQS_free_row_pointers(&row);
    row = TQS_ROW_POINTERS{};
    SB_free(buffer);
    buffer = nullptr;
    raster_id = 0;
    tiles_done = tile_pending = false;
    kind = 0;
    executed = finished = row_waiting = array_ready = false;
    pending = 0;
    table.clear();
    where.clear();
    key_column.clear();
    row_id = 0;
    log_name.clear();
    columns.clear();
    names.clear();
    name_pointers.clear();
    ordered = false;
  }
  // The row's value pointers at its own buffers, over the slot's column definitions.
  int allocate_row() {
    TQS_free_row_pointers(&row);
    row = TQS_ROW_POINTERS{};
    row.column_count = static_cast<int16_t>(columns.size());
    row.columns = columns.data();
    if (const int rc = TQS_allocate_row_pointers(&row, 0); rc != 0) return TQ_SERVER_OUT_OF_MEMORY;
    for (int16_t k = 0; k < row.column_count; ++k) {
      row.values[k] = row.buffers[k];
      row.indicators[k] = TQS_INDICATOR_NULL;
    }
    return 0;
  }
  int make_buffer(int direction, int encoding) {
    if (buffer == nullptr) {
      if (SB_init(direction, kBufferBytes / 2, kBufferBytes, 0, encoding, &buffer) != 0)
        return TQ_SERVER_OUT_OF_MEMORY;
    }
    SB_reset(buffer);
    return SB_set_type(buffer, direction) == 0 ? 0 : TQ_FAILURE;
  }
};

StreamSlot* find_stream(Server& s, int32_t id) {
  const auto it = s.streams.find(id);
  return it == s.streams.end() ? nullptr : it->second.get();
}

void close_streams(Server& s) { s.streams.clear(); }

namespace {

int encoding(const Server& s) { return s.comm_type != 0 ? SB_XDR : SB_RAW; }

// Keeps the stream's error record for the request's error, where the dispatch finds it.
int stream_failed(Server& s, StreamSlot& slot, int rc) {
  const TQ_ERROR e = DB_stream_get_xerr(slot.stream);
  if (e.error_code != 0) s.stream_error = e;
  return rc;
}

int create_stream(Server& s, const Args&) {
  if (s.max_streams > 0 && s.streams.size() >= static_cast<std::size_t>(s.max_streams))
    return TQ_TOO_MANY_STREAMS;
  auto slot = std::make_shared<StreamSlot>();
  char user[32] = {};
  DB_instance_get_current_user(s.session, user);
  slot->owner = user;
  DB_STREAM_OPTIONS options{};
  options.array_size = kArraySize;
  options.attribute_buffer_size = kBufferBytes;
  options.shape_buffer_size = 1 << 16;
  options.raster_buffer_size = kBufferBytes;
  if (const int rc = DB_stream_init(&slot->stream, s.session, slot->owner.c_str(), "T", options);
      rc != 0)
    return rc;
  const int32_t id = s.next_stream_id++;
  s.streams.emplace(id, std::move(slot));
  return Reply(s).l(id).end();
}

int delete_stream(Server& s, const Args& a) {
  if (s.streams.erase(a[0].l) == 0) return TQ_INVALID_ARGUMENT;
  return done(s);
}

int close_stream(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  DB_stream_close(slot->stream, 1, 0);
  slot->reset();
  slot->filters.reset();
  slot->query.reset();
  return done(s);
}

// The id of the raster column column of table (unqualified names are the user's), 0 when
// there is none.
int32_t raster_column_id(Server& s, DB_STREAM* stream, const char* table, const char* column) {
  if (table == nullptr || *table == '\0') return 0;
  char user[32] = {};
  DB_instance_get_current_user(s.session, user);
  TQ_RASCOLINFO info{};
  const int rc = DB_rastercolumn_get_info_by_name(s.session, stream, table, column, user, &info);
  return rc == 0 ? info.raster_column_id : 0;
}

// What follows the column definitions of a stream set-up on table: for writing, the id of
// its raster column (0 without one) and then a flag word and coordinate reference per shape
// column; for reading, per column in order, a shape column's flag word and coordinate
// reference and a raster column's id.
bool write_column_extras(Server& s, DB_STREAM* stream, const char* table,
                         const std::vector<TQ_COLUMN_DEF>& columns, TQ_LAYERINFO* const* layers,
                         TQ_LAYERINFO* insert_layer, bool writing, bool raster_ids = true) {
  bool ok = true;
  if (writing) {
    int32_t id = 0;
    for (const TQ_COLUMN_DEF& c : columns) {
      if (c.column_type != TQ_RASTER) continue;
      id = raster_column_id(s, stream, table, c.column_name);
      break;
    }
    ok = CH_write_long(s.channel, id) == 0;
  }
  for (std::size_t k = 0; ok && k < columns.size(); ++k) {
    if (columns[k].column_type == TQ_SHAPE) {
      TQ_LAYERINFO* layer = writing ? insert_layer : (layers != nullptr ? layers[k] : nullptr);
      COORDREF* fallback = nullptr;
      COORDREF* ref = layer != nullptr ? layer->coordref : nullptr;
      if (ref == nullptr) {
        SgCoordRefCreate(&fallback);
        ref = fallback;
      }
      ok = CH_write_long(s.channel, kCoordrefFollows) == 0 && CH_write_coordref(s.channel, ref) == 0;
      if (fallback != nullptr) SgCoordRefFree(fallback);
    } else if (!writing && raster_ids && columns[k].column_type == TQ_RASTER) {
      ok = CH_write_long(s.channel,
                         raster_column_id(s, stream, table, columns[k].column_name)) == 0;
    }
  }
  return ok;
}

// ---- queries ---------------------------------------------------------------------------------
int start_query(Server& s, StreamSlot& slot, TQ_QUERYINFO* info, bool raster_ids = true) {
  slot.kind = 0;
  // A log file named in the description restricts the rows to its ids.
  TQ_LOGINFO log{};
  const bool by_log = info->logfile_name != nullptr && info->logfile_name[0] != '\0';
  if (by_log) {
    if (const int rc = DB_log_get_by_name(s.session, info->logfile_name, &log); rc != 0)
      return stream_failed(s, slot, rc);
  }
  if (const int rc = DB_stream_init_query_layer(slot.stream, info, nullptr,
                                                by_log ? &log : nullptr, nullptr);
      rc != 0)
    return stream_failed(s, slot, rc);
  const TQ_SQL_CONSTRUCT* construct = info->construct;
  slot.registered = false;
  if (construct != nullptr && construct->num_tables > 0 && construct->tables[0] != nullptr) {
    slot.registered = find_registration(s, construct->tables[0], 0, &slot.registration) == 0;
  }
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  TQ_LAYERINFO** layers = nullptr;
  if (const int rc = DB_stream_describe_sql(slot.stream, slot.registered ? &slot.registration : nullptr,
                                            &count, &defs, &layers);
      rc != 0)
    return stream_failed(s, slot, rc);
  std::unique_ptr<TQ_LAYERINFO*, decltype(&std::free)> owned(layers, &std::free);
  slot.columns.assign(defs, defs + count);
  if (const int rc = slot.allocate_row(); rc != 0) return rc;
  slot.kind = 4;
  Reply r(s);
  r.ok = r.ok && CH_write_column_def(s.channel, count, slot.columns.data()) == 0 &&
         write_column_extras(s, slot.stream,
                             construct != nullptr && construct->num_tables > 0 ? construct->tables[0]
                                                                               : nullptr,
                             slot.columns, layers, nullptr, false, raster_ids);
  return r.end();
}

int query_layer(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  if (a[1].names.empty() || a[1].names.size() > 256) return TQ_INVALID_ARGUMENT;
  slot->names = a[1].names;
  slot->name_pointers.clear();
  for (std::string& n : slot->names) slot->name_pointers.push_back(n.data());
  // The construct stays with the request's record; the description is the slot's.
  slot->query = a[2].query;
  slot->info = TQ_QUERYINFO{};
  slot->info.num_columns = static_cast<int32_t>(slot->name_pointers.size());
  slot->info.columns = slot->name_pointers.data();
  slot->info.construct = slot->query->construct;
  return start_query(s, *slot, &slot->info);
}

int query_with_info(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  slot->query = a[1].query;
  return start_query(s, *slot, slot->query.get());
}

int execute_query(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 4 || slot->executed) return TQ_WRONG_STREAM_MODE;
  if (const int rc = DB_stream_execute_query(slot->stream, 0, 0, slot->row.values); rc != 0)
    return stream_failed(s, *slot, rc);
  slot->executed = true;
  // Rows asked for the log file only go there now; the client fetches none.
  if (slot->log_only) {
    int rc = 0;
    for (int32_t row_id = -1; rc == 0;) {
      rc = DB_stream_fetch_row(slot->stream, 1, slot->row.values, slot->row.indicators, nullptr,
                               &row_id);
    }
    slot->finished = true;
    if (rc != TQ_FINISHED) return stream_failed(s, *slot, rc);
  }
  return done(s);
}

// A statement of the client's own on a stream: its result columns answer as a query's do
// (nothing follows them); ExecuteSql runs it as ExecuteSpatialQuery runs a query and
// NextBuffer fetches its rows.
int prepare_sql(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  if (a[1].s.empty()) return TQ_INVALID_ARGUMENT;
  if (const int rc = DB_stream_prepare_sql(slot->stream, a[1].s.c_str(), 0); rc != 0)
    return stream_failed(s, *slot, rc);
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  if (const int rc = DB_stream_describe_sql(slot->stream, nullptr, &count, &defs, nullptr); rc != 0)
    return stream_failed(s, *slot, rc);
  slot->columns.assign(defs, defs + count);
  if (const int rc = slot->allocate_row(); rc != 0) return rc;
  slot->registered = false;
  slot->kind = 4;
  Reply r(s);
  r.ok = r.ok && CH_write_column_def(s.channel, count, slot->columns.data()) == 0;
  return r.end();
}

// The error record the stream's last failed call left.
int stream_error(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  const TQ_ERROR e = DB_stream_get_xerr(slot->stream);
  return Reply(s).l(e.error_code).l(e.dbms_code).s(e.message).s(e.message2).end();
}

// A row outside the stream buffer, then a length and the bytes of each of its blobs when
// the row transfer leaves them to the caller.
bool send_out_of_band(Server& s, TQS_ROW_POINTERS& row) {
  const int rc = TQS_write_out_of_band_row(s.channel, &row);
  if (rc != -3004) return rc == 0;
  for (int16_t k = 0; k < row.column_count; ++k) {
    if (row.columns[k].column_type != TQ_BLOB || row.indicators[k] != TQS_INDICATOR_VALUE)
      continue;
    auto* blob = static_cast<TQ_BLOB_INFO*>(row.values[k]);
    if (CH_write_long(s.channel, blob->length) != 0 || TQS_write_direct_blob(s.channel, blob) != 0)
      return false;
  }
  return true;
}

// The BLOB values of the row just fetched, read in segments into the row's blob records
// (a value the fetch brought already stays).
int load_blobs(Server& s, StreamSlot& slot) {
  constexpr int32_t kSegment = 1 << 16;
  std::vector<uint8_t> segment;
  for (int16_t k = 0; k < slot.row.column_count; ++k) {
    if (slot.row.columns[k].column_type != TQ_BLOB ||
        slot.row.indicators[k] != TQS_INDICATOR_VALUE)
      continue;
    auto* have = static_cast<TQ_BLOB_INFO*>(slot.row.values[k]);
    if (have != nullptr && have->length > 0 && have->data != nullptr) continue;
    auto* blob = static_cast<TQ_BLOB_INFO*>(slot.row.buffers[k]);
    std::vector<uint8_t> bytes;
    segment.resize(kSegment);
    for (int32_t length = -1;;) {
      if (const int rc = DB_stream_get_blob_segment(slot.stream, k, kSegment, &length,
                                                    segment.data());
          rc != 0)
        return stream_failed(s, slot, rc);
      if (length <= 0) break;
      bytes.insert(bytes.end(), segment.begin(), segment.begin() + length);
      if (length < kSegment) break;
    }
    std::free(blob->data);
    *blob = TQ_BLOB_INFO{};
    blob->data = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
    if (blob->data == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    if (!bytes.empty()) std::memcpy(blob->data, bytes.data(), bytes.size());
    blob->length = static_cast<int32_t>(bytes.size());
    slot.row.values[k] = blob;
  }
  return 0;
}

// The bytes a row's blobs take in a stream buffer, their lengths and padding included.
int64_t blob_bytes(const TQS_ROW_POINTERS& row) {
  int64_t bytes = 0;
  for (int16_t k = 0; k < row.column_count; ++k) {
    if (row.columns[k].column_type != TQ_BLOB || row.indicators[k] != TQS_INDICATOR_VALUE)
      continue;
    bytes += static_cast<const TQ_BLOB_INFO*>(row.values[k])->length + 8;
  }
  return bytes;
}

// What a row beside its blobs may take of a buffer, at most, for the blobs' room check.
constexpr int64_t kRowMargin = 64 * 1024;

// The frame that says a row travels outside the stream buffer: a buffer too small for any
// row turns out-of-band at the first one.
bool send_out_of_band_frame(Server& s, TQS_ROW_POINTERS& row) {
  SB_BUFFER* frame = nullptr;
  if (SB_init(SB_INSERT, 0, 1, 0, encoding(s), &frame) != 0) return false;
  const bool ok = SB_put_row(&row, 0, frame) == -3003 &&
                  SB_send_buffer(s.channel, frame) == 0;
  SB_free(frame);
  return ok;
}

// Fills a buffer with the rows that follow and sends it after the status; the buffer that
// holds the last row is marked last. A row larger than a buffer goes alone, out of band.
int next_buffer(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 4 || !slot->executed) return TQ_WRONG_STREAM_MODE;
  // A fetch that failed after the rows of the last buffer is answered now.
  if (slot->pending != 0) {
    const int failed = slot->pending;
    slot->pending = 0;
    return failed;
  }
  if (const int rc = slot->make_buffer(SB_INSERT, encoding(s)); rc != 0) return rc;
  bool out_of_band = false, blob_out_of_band = false;
  int failure = 0;
  while (!slot->finished) {
    if (!slot->row_waiting) {
      int32_t row_id = -1;
      const int rc = DB_stream_fetch_row(slot->stream, slot->auto_log ? 1 : 0, slot->row.values,
                                         slot->row.indicators, nullptr, &row_id);
      if (rc == TQ_FINISHED) {
        slot->finished = true;
        break;
      }
      if (rc != 0) {
        failure = stream_failed(s, *slot, rc);
        slot->finished = true;
        break;
      }
      if (const int got = load_blobs(s, *slot); got != 0) {
        failure = got;
        slot->finished = true;
        break;
      }
      // A shape already in the row's buffer is a value to the peer.
      for (int16_t k = 0; k < slot->row.column_count; ++k) {
        if (slot->row.indicators[k] == TQS_INDICATOR_SHAPE_NOT_SENT)
          slot->row.indicators[k] = TQS_INDICATOR_VALUE;
      }
    }
    slot->row_waiting = false;
    // A blob does not continue into the next buffer: a row whose blobs do not fit what is
    // left waits for the next buffer, and one whose blobs fill a buffer goes out of band.
    if (const int64_t blobs = blob_bytes(slot->row); blobs > 0) {
      if (blobs + kRowMargin > kBufferBytes) {
        if (SB_get_object_count(slot->buffer) > 0) {
          slot->row_waiting = true;
        } else {
          out_of_band = true;
          blob_out_of_band = true;
        }
        break;
      }
      if (SB_get_bytes_used(slot->buffer) + blobs + kRowMargin > kBufferBytes &&
          SB_get_object_count(slot->buffer) > 0) {
        slot->row_waiting = true;
        break;
      }
    }
    int rc = SB_put_row(&slot->row, 1, slot->buffer);
    if (rc == -3004) {
      for (int16_t k = 0; rc == -3004 && k < slot->row.column_count; ++k) {
        if (slot->row.columns[k].column_type != TQ_BLOB ||
            slot->row.indicators[k] != TQS_INDICATOR_VALUE)
          continue;
        const auto* blob = static_cast<const TQ_BLOB_INFO*>(slot->row.values[k]);
        if (SB_put_blob(blob->length, blob->data, k, SB_LAST_PIECE, slot->buffer) != 0) break;
      }
      rc = 0;
    }
    if (rc == 0) continue;
    if ((rc == -3001 || rc == -3003) && SB_get_object_count(slot->buffer) > 0 &&
        SB_is_out_of_band(slot->buffer) == 0) {
      slot->row_waiting = true;
      break;
    }
    if (rc == -3003) {
      out_of_band = true;
      break;
    }
    failure = rc;
    slot->finished = true;
    break;
  }
  if (failure != 0 && SB_get_object_count(slot->buffer) == 0) return failure;
  slot->pending = failure;
  if (slot->finished && failure == 0) SB_set_last_buffer(slot->buffer);
  Reply r(s);
  r.ok = r.ok && (blob_out_of_band ? send_out_of_band_frame(s, slot->row)
                                   : SB_send_buffer(s.channel, slot->buffer) == 0);
  if (r.ok && out_of_band) r.ok = send_out_of_band(s, slot->row);
  return r.end();
}

int set_spatial_constraints(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->executed) return TQ_STREAM_IN_PROGRESS;
  // The search envelope comes from the filters' shapes. Without a filter that must hold (or
  // without filters) it stays empty: the constraint is off and the rows' shapes are tested
  // against the filters as they are fetched.
  const auto count = static_cast<int16_t>(a[3].l);
  ENVELOPE envelope{INT32_MAX, INT32_MAX, 0, 0};
  int32_t no_match = 0;
  if (TQS_analyze_filters(count, a[3].filters.get(), 0, &no_match, &envelope) != 0)
    envelope = ENVELOPE{INT32_MAX, INT32_MAX, 0, 0};
  const int rc =
      DB_stream_set_spatial_constraints(slot->stream, count, a[3].filters.get(), envelope, a[2].l);
  if (rc != 0) return stream_failed(s, *slot, rc);
  slot->filters = a[3].filters;
  return done(s);
}

// ---- tile queries ----------------------------------------------------------------------------
// A copy the stream may keep (it frees what it holds with the band numbers).
TQ_RASCONSTRAINT* copy_constraint(const TQ_RASCONSTRAINT* c) {
  auto* copy = static_cast<TQ_RASCONSTRAINT*>(std::calloc(1, sizeof(TQ_RASCONSTRAINT)));
  if (copy == nullptr || c == nullptr) return copy;
  *copy = *c;
  copy->band_numbers = nullptr;
  if (c->band_count > 0 && c->band_numbers != nullptr) {
    const auto n = static_cast<std::size_t>(c->band_count);
    copy->band_numbers = static_cast<int32_t*>(std::malloc(n * sizeof(int32_t)));
    if (copy->band_numbers == nullptr) {
      std::free(copy);
      return nullptr;
    }
    std::memcpy(copy->band_numbers, c->band_numbers, n * sizeof(int32_t));
  } else {
    copy->band_count = -1;
  }
  return copy;
}

int set_raster_constraints(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  TQ_RASCONSTRAINT* copy = copy_constraint(a[1].constraint.get());
  if (copy == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  const int rc = DB_stream_set_raster_constraint(slot->stream, copy, 0, 0);
  return rc != 0 ? stream_failed(s, *slot, rc) : done(s);
}

// The raster column of a query stream's row: the first raster column of its select list on
// the query's first table.
int query_raster_column(Server& s, const StreamSlot& slot, TQ_RASCOLINFO* column) {
  const TQ_SQL_CONSTRUCT* construct = slot.query ? slot.query->construct : nullptr;
  if (construct == nullptr || construct->num_tables < 1 || construct->tables[0] == nullptr)
    return TQ_RASTER_COLUMN_NOEXIST;
  for (const TQ_COLUMN_DEF& def : slot.columns) {
    if (def.column_type != TQ_RASTER) continue;
    char user[32] = {};
    DB_instance_get_current_user(s.session, user);
    return DB_rastercolumn_get_info_by_name(s.session, slot.stream, construct->tables[0],
                                            def.column_name, user, column);
  }
  return TQ_RASTER_COLUMN_NOEXIST;
}

// A tile query of a raster of the query stream's raster column: the bands it selects (all
// without band numbers), in band-number order, and the tile grid at the query's level. The
// reply: band count, tile columns, tile rows, then per band its id and number. The tiles
// follow with StreamNextRasterBuffer.
int query_raster_tile(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 4) return TQ_WRONG_STREAM_MODE;
  const int32_t raster = a[1].l;
  if (raster < 1) return TQ_INVALID_RASTER_NUMBER;
  const TQ_RASCONSTRAINT* c = a[2].constraint.get();
  TQ_RASCOLINFO column{};
  if (const int rc = query_raster_column(s, *slot, &column); rc != 0)
    return stream_failed(s, *slot, rc);
  std::vector<TQ_RASBANDINFO> bands;
  TQ_RASBANDINFO band{};
  int rc = DB_rasterband_first(s.session, column.raster_column_id, raster, &band);
  for (; rc == 0; rc = DB_rasterband_next(s.session, column.raster_column_id, &band)) {
    bool wanted = c == nullptr || c->band_count <= 0 || c->band_numbers == nullptr;
    for (int32_t k = 0; !wanted && k < c->band_count; ++k)
      wanted = c->band_numbers[k] == band.band_number;
    if (wanted) bands.push_back(band);
  }
  if (rc != TQ_FINISHED) return rc;
  if (bands.empty()) return TQ_RASTERBAND_NOEXIST;
  std::sort(bands.begin(), bands.end(), [](const TQ_RASBANDINFO& x, const TQ_RASBANDINFO& y) {
    return x.band_number < y.band_number;
  });
  // The grid: the first band's level-0 tile columns and rows, halved per level.
  TQS_RASTER_BITMAP* mask = nullptr;
  int32_t columns = 0, rows = 0;
  rc = DB_rasterband_get_bitmap_mask(s.session, &bands[0], &mask, &columns, &rows);
  TQS_raster_bitmap_free(mask, 1);
  if (rc != 0) return rc;
  const int32_t level = c != nullptr ? std::clamp(c->pyramid_level, 0, 30) : 0;
  columns = std::max(1, (columns + (1 << level) - 1) >> level);
  rows = std::max(1, (rows + (1 << level) - 1) >> level);
  TQ_RASCONSTRAINT* copy = copy_constraint(c);
  if (copy == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  if (c == nullptr) copy->interleave = 2;
  rc = DB_stream_set_raster_constraint(slot->stream, copy, 0, 0);
  if (rc == 0) rc = DB_stream_init_raster_query(slot->stream);
  if (rc != 0) return stream_failed(s, *slot, rc);
  if (slot->raster_buffer == nullptr && RB_init(&slot->raster_buffer, kBufferBytes) != 0)
    return TQ_SERVER_OUT_OF_MEMORY;
  slot->raster_id = raster;
  slot->tiles_done = false;
  slot->tile_pending = false;
  Reply r(s);
  r.l(static_cast<int32_t>(bands.size())).l(columns).l(rows);
  for (const TQ_RASBANDINFO& b : bands) r.l(b.band_id).l(b.band_number);
  return r.end();
}

// The next buffer of the tile query's tiles, as stored; the one after the last tile is marked
// last. A failure of the fetch travels as the buffer's status.
int next_raster_buffer(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->raster_buffer == nullptr || slot->raster_id <= 0) return TQ_WRONG_STREAM_MODE;
  RB_BUFFER* buffer = slot->raster_buffer;
  RB_reset(buffer);
  int rc = 0;
  if (slot->tile_pending) {
    slot->pending_tile.pixel_data = slot->pending_data.data();
    rc = RB_put_tile(buffer, &slot->pending_tile, 0);
    slot->tile_pending = false;
  }
  while (rc == 0 && !slot->tiles_done) {
    TQ_RASTILEINFO tile{};
    std::memcpy(tile.tag, "TiR", 4);
    rc = DB_stream_fetch_tile(slot->stream, slot->raster_id, &tile);
    if (rc == TQ_FINISHED) {
      slot->tiles_done = true;
      rc = 0;
      break;
    }
    if (rc != 0) break;
    if (tile.data_length <= 0) continue;
    rc = RB_put_tile(buffer, &tile, 0);
    if (rc == -3001 && RB_get_num_tiles(buffer) > 0) {
      // Full: the tile opens the next buffer.
      slot->pending_tile = tile;
      const auto* data = static_cast<const unsigned char*>(tile.pixel_data);
      slot->pending_data.assign(data, data + tile.data_length);
      slot->tile_pending = true;
      rc = 0;
      break;
    }
  }
  if (rc != 0) {
    stream_failed(s, *slot, rc);
    RB_set_error(buffer, rc);
    slot->tiles_done = true;
  }
  if (slot->tiles_done) RB_set_last(buffer);
  Reply r(s);
  r.ok = r.ok && RB_send_buffer(buffer, s.channel) == 0;
  return r.end();
}

// ---- inserts ---------------------------------------------------------------------------------
// The definitions of the named columns of table, in the order named, into the slot; the
// registration of the table is the slot's.
int describe_columns(Server& s, StreamSlot& slot, const std::string& table,
                     const std::vector<std::string>& names) {
  if (table.empty() || names.empty() || names.size() > 256) return TQ_INVALID_ARGUMENT;
  if (const int rc = find_registration(s, table.c_str(), 0, &slot.registration); rc != 0)
    return rc;
  int16_t described = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  if (const int rc = DB_table_describe(s.session, table.c_str(), &slot.registration, &described,
                                       &defs);
      rc != 0)
    return rc;
  std::unique_ptr<TQ_COLUMN_DEF, decltype(&std::free)> owned(defs, &std::free);
  slot.columns.clear();
  slot.names = names;
  slot.name_pointers.clear();
  for (std::string& name : slot.names) {
    const TQ_COLUMN_DEF* found = nullptr;
    for (int16_t k = 0; k < described; ++k) {
      if (strcasecmp(defs[k].column_name, name.c_str()) == 0) found = &defs[k];
    }
    if (found == nullptr) return TQ_COLUMN_NOEXIST;
    slot.columns.push_back(*found);
    slot.name_pointers.push_back(name.data());
  }
  return 0;
}

// The layer of the slot's shape column (null without one).
TQ_LAYERINFO* shape_layer(Server& s, StreamSlot& slot, const std::string& table) {
  TQ_LAYERINFO* layer = nullptr;
  for (const TQ_COLUMN_DEF& c : slot.columns) {
    if (c.column_type == TQ_SHAPE) {
      DB_layer_get_info_by_table_name(s.session, slot.stream, table.c_str(), c.column_name,
                                      slot.owner.c_str(), &layer);
      break;
    }
  }
  return layer;
}

// The answer to a write set-up: the column definitions for writing.
int write_setup_reply(Server& s, StreamSlot& slot, const std::string& table, bool with_id) {
  TQ_LAYERINFO* layer = shape_layer(s, slot, table);
  Reply r(s);
  if (with_id && s.old_protocol == 0) r.l(slot.registration.registration_id);
  r.ok = r.ok &&
         CH_write_column_def(s.channel, static_cast<int16_t>(slot.columns.size()),
                             slot.columns.data()) == 0 &&
         write_column_extras(s, slot.stream, table.c_str(), slot.columns, nullptr, layer, true);
  return r.end();
}

int insert_table(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  const std::string& table = a[1].s;
  if (const int rc = describe_columns(s, *slot, table, a[2].names); rc != 0) return rc;
  if (const int rc = DB_stream_init_insert_table(
          slot->stream, table.c_str(), &slot->registration, slot->state_id,
          static_cast<int16_t>(slot->name_pointers.size()), slot->name_pointers.data(), nullptr);
      rc != 0)
    return stream_failed(s, *slot, rc);
  if (const int rc = slot->allocate_row(); rc != 0) return rc;
  slot->kind = 2;
  return write_setup_reply(s, *slot, table, true);
}

int set_write_mode(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 2) return TQ_INVALID_STREAM_OPERATION;
  if (slot->array_ready && slot->buffered != (a[1].l != 0 ? 1 : 0)) return TQ_STREAM_IN_PROGRESS;
  slot->buffered = a[1].l != 0 ? 1 : 0;
  return done(s);
}

// A shape travels without its envelope, area and length: they are computed here from its
// points before any write stores them.
int complete_shapes(StreamSlot& slot) {
  for (int16_t k = 0; k < slot.row.column_count; ++k) {
    if (slot.row.columns[k].column_type != TQ_SHAPE ||
        slot.row.indicators[k] != TQS_INDICATOR_VALUE)
      continue;
    auto* shape = static_cast<TQS_COMP_FEATURE*>(slot.row.values[k]);
    if (const int rc = TQS_feature_uncompress(1, shape); rc != 0)
      return rc == -999 ? TQ_SERVER_OUT_OF_MEMORY : rc;
    if (const int rc = TQS_calc_notransmit_fields(shape); rc != 0) return rc;
  }
  return 0;
}

int insert_row(Server& s, StreamSlot& slot, int buffered) {
  if (buffered != 0)
    if (const int rc = raster_refused_in_buffer(slot.row); rc != 0) return rc;
  if (const int rc = complete_shapes(slot); rc != 0) return rc;
  if (!slot.array_ready) {
    if (const int rc = DB_stream_init_array_insert(slot.stream,
                                                   static_cast<int16_t>(slot.columns.size()),
                                                   slot.columns.data(), slot.buffered);
        rc != 0)
      return stream_failed(s, slot, rc);
    slot.array_ready = true;
  }
  const int rc = DB_stream_execute_insert_table(slot.stream, slot.row.indicators, slot.row.values,
                                                buffered, 0);
  return rc != 0 ? stream_failed(s, slot, rc) : 0;
}

// The blobs that follow a row sent out of band: a length and the blob per BLOB value. A blob
// takes the room its length announces, and no more than the instance's largest blob: one
// above it is read over and gives -80, one longer than announced -66 (the row's status, after
// every blob was read). A channel failure gives -10.
int read_row_blobs(Server& s, StreamSlot& slot) {
  int status = 0;
  for (int16_t k = 0; k < slot.row.column_count; ++k) {
    if (slot.row.columns[k].column_type != TQ_BLOB ||
        slot.row.indicators[k] != TQS_INDICATOR_VALUE)
      continue;
    auto* blob = static_cast<TQ_BLOB_INFO*>(slot.row.buffers[k]);
    int32_t length = 0;
    if (CH_read_long(s.channel, &length) != 0) return TQ_NET_FAILURE;
    std::free(blob->data);
    *blob = TQ_BLOB_INFO{};
    slot.row.values[k] = blob;
    if (length > s.max_blob_size) {
      if (TQS_read_direct_blob(s.channel, 0, 1, -1, blob) != 0) return TQ_NET_FAILURE;
      std::free(blob->data);
      *blob = TQ_BLOB_INFO{};
      if (status == 0) status = TQ_BLOB_TOO_LARGE;
      continue;
    }
    length = std::max(length, 0);  // an empty blob may come with any length of 0 or less
    blob->data = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (blob->data == nullptr) return TQ_NET_FAILURE;
    blob->length = length;
    const int rc = TQS_read_direct_blob(s.channel, 1, 0, -1, blob);
    if (rc == TQ_INVALID_ARGUMENT) {
      if (status == 0) status = TQ_INVALID_ARGUMENT;
    } else if (rc != 0) {
      return TQ_NET_FAILURE;
    }
  }
  return status;
}

// Moves a row taken from a raw stream buffer into the row's own, aligned buffers.
void own_values(StreamSlot& slot) {
  for (int16_t k = 0; k < slot.row.column_count; ++k) {
    if (slot.row.indicators[k] != TQS_INDICATOR_VALUE || slot.row.values[k] == slot.row.buffers[k])
      continue;
    std::size_t size = 0;
    switch (slot.row.columns[k].column_type) {
      case TQ_SMALLINT: size = 2; break;
      case TQ_INTEGER: case TQ_FLOAT: size = 4; break;
      case TQ_DOUBLE: size = 8; break;
      case TQ_DATE: size = sizeof(TQ_DATETIME); break;
      case TQ_STRING:
        size = strnlen(static_cast<const char*>(slot.row.values[k]),
                       static_cast<std::size_t>(slot.row.columns[k].size)) + 1;
        break;
      default: continue;
    }
    std::memcpy(slot.row.buffers[k], slot.row.values[k], size);
    if (slot.row.columns[k].column_type == TQ_STRING)
      static_cast<char*>(slot.row.buffers[k])[size - 1] = '\0';
    slot.row.values[k] = slot.row.buffers[k];
  }
}

// A stream buffer of rows: each goes to the stream's array insert; the first failure is
// kept for the flush. A channel failure gives -10.
int insert_buffer(Server& s, StreamSlot& slot) {
  if (const int rc = slot.make_buffer(SB_FETCH, encoding(s)); rc != 0) return rc;
  if (SB_receive_buffer(s.channel, slot.buffer) != 0) return TQ_NET_FAILURE;
  for (;;) {
    for (int16_t k = 0; k < slot.row.column_count; ++k) slot.row.values[k] = slot.row.buffers[k];
    const int got = SB_get_row(slot.buffer, &slot.row);
    if (got == TQ_FINISHED || got == -3002) return 0;
    if (got == -3003) {
      if (TQS_read_out_of_band_row(s.channel, &slot.row, 1) != 0) return TQ_NET_FAILURE;
      // An out-of-band frame carries that one row.
      if (const int rc = read_row_blobs(s, slot); rc != 0) {
        if (rc == TQ_NET_FAILURE) return rc;
        if (slot.pending == 0) slot.pending = rc;
        return 0;
      }
      const int rc = insert_row(s, slot, 1);
      if (rc != 0 && slot.pending == 0) slot.pending = rc;
      return 0;
    } else if (got != 0) {
      if (slot.pending == 0) slot.pending = got;
      return 0;
    } else {
      own_values(slot);
      for (int16_t k = 0; k < slot.row.column_count; ++k) {
        if (slot.row.columns[k].column_type != TQ_BLOB ||
            slot.row.indicators[k] != TQS_INDICATOR_VALUE)
          continue;
        auto* blob = static_cast<TQ_BLOB_INFO*>(slot.row.buffers[k]);
        std::free(blob->data);
        *blob = TQ_BLOB_INFO{};
        if (SB_get_blob(slot.buffer, &slot.row, k, blob) != 0 && slot.pending == 0)
          slot.pending = TQ_INVALID_ARGUMENT;
        slot.row.values[k] = blob;
      }
    }
    const int rc = insert_row(s, slot, 1);
    if (rc != 0 && slot.pending == 0) slot.pending = rc;
  }
}

int execute_insert(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  // Without its stream the row cannot be read: the connection cannot stay in step.
  if (slot == nullptr || slot->kind != 2) return TQ_NET_FAILURE;
  if (slot->buffered != 0) {
    // The status first, then the buffer of rows.
    Reply r(s);
    if (r.end() != 0) return kBroken;
    const int rc = insert_buffer(s, *slot);
    return rc == TQ_NET_FAILURE ? kBroken : 0;
  }
  if (TQS_read_out_of_band_row(s.channel, &slot->row, 1) != 0) return kBroken;
  if (const int rc = read_row_blobs(s, *slot); rc != 0) return rc == TQ_NET_FAILURE ? kBroken : rc;
  // A raster's tiles follow its row; the row goes in once its raster id is known.
  if (TQS_raster_present(&slot->row) != 0)
    return raster_load(s, slot->stream, 2, slot->row, [&] { return insert_row(s, *slot, 0); });
  const int rc = insert_row(s, *slot, 0);
  return rc != 0 ? rc : done(s);
}

// A status, the last buffer, then the flush's result.
int flush_buffered(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  int status = slot == nullptr ? TQ_INVALID_ARGUMENT
               : slot->kind != 2 || slot->buffered == 0 ? TQ_INVALID_STREAM_OPERATION
                                                         : 0;
  if (CH_write_long(s.channel, status) != 0 || CH_flush(s.channel) != 0) return kBroken;
  if (status != 0) {
    // The client sends its buffer whatever the status: read it over.
    SB_BUFFER* scratch = nullptr;
    if (SB_init(SB_FETCH, kBufferBytes / 2, kBufferBytes, 0, encoding(s), &scratch) != 0)
      return kBroken;
    const int rc = SB_receive_buffer(s.channel, scratch);
    SB_free(scratch);
    if (rc == TQ_NET_FAILURE) return kBroken;
  } else {
    if (insert_buffer(s, *slot) != 0) return kBroken;
    status = slot->pending;
    slot->pending = 0;
    const int rc = DB_stream_flush_buffered_inserts(slot->stream);
    if (status == 0 && rc != 0) status = stream_failed(s, *slot, rc);
  }
  if (CH_write_long(s.channel, status) != 0 || CH_flush(s.channel) != 0) return kBroken;
  return 0;
}

// ---- log files of a stream --------------------------------------------------------------------
// The log file a stream's fetched rows go to, and whether they go only there.
int set_log_file(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (a[1].l < 0) return TQ_INVALID_ARGUMENT;
  if (slot->executed) return TQ_STREAM_IN_PROGRESS;
  if (a[1].l > 0) {
    if (const int rc = DB_stream_set_auto_log(slot->stream, a[1].l); rc != 0)
      return stream_failed(s, *slot, rc);
  }
  slot->auto_log = a[1].l > 0;
  slot->log_only = a[1].l > 0 && a[2].l != 0;
  return done(s);
}

// A query over the rows whose ids a log file holds.
int query_logfile(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  if (a[1].s.empty() || a[1].s.size() > 256 || a[2].names.empty() || a[2].names.size() > 256)
    return TQ_INVALID_ARGUMENT;
  slot->names = a[2].names;
  slot->name_pointers.clear();
  for (std::string& n : slot->names) slot->name_pointers.push_back(n.data());
  slot->query = a[3].query;
  slot->log_name = a[1].s;
  slot->info = TQ_QUERYINFO{};
  slot->info.num_columns = static_cast<int32_t>(slot->name_pointers.size());
  slot->info.columns = slot->name_pointers.data();
  slot->info.construct = slot->query->construct;
  slot->info.logfile_name = slot->log_name.data();
  return start_query(s, *slot, &slot->info, false);
}

// ---- updates and row edits --------------------------------------------------------------------
// The update set-up of the slot's table, columns and where text.
int init_update(Server& s, StreamSlot& slot) {
  char* where = nullptr;
  if (!slot.where.empty() && (where = strdup(slot.where.c_str())) == nullptr)
    return TQ_SERVER_OUT_OF_MEMORY;
  const auto count = static_cast<int16_t>(slot.columns.size());
  int rc = DB_stream_init_update_table(slot.stream, slot.table.c_str(), count,
                                       slot.name_pointers.data(), where);
  if (rc == 0) rc = DB_stream_init_update_buffer(slot.stream, count, slot.columns.data());
  return rc != 0 ? stream_failed(s, slot, rc) : 0;
}

// The rows a where text selects take the values of each ExecuteUpdateTable.
int update_table(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  if (const int rc = describe_columns(s, *slot, a[1].s, a[2].names); rc != 0) return rc;
  slot->table = a[1].s;
  slot->where = a[3].s;
  if (const int rc = init_update(s, *slot); rc != 0) return rc;
  if (const int rc = slot->allocate_row(); rc != 0) return rc;
  slot->kind = 11;
  return write_setup_reply(s, *slot, slot->table, false);
}

// A row edit: the named columns and, last, the table's row query column, which names the row
// (SetRow: the request's row id; UpdateRow: the last value of each row).
int init_row_edit(Server& s, StreamSlot& slot, const std::string& table,
                  std::vector<std::string> names, int kind) {
  if (names.empty() || names.size() > 255) return TQ_INVALID_ARGUMENT;
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, table.c_str(), 0, &reg); rc != 0) return rc;
  char key[160] = {};
  if (const int rc = DB_registered_table_get_row_query_column(s.session, &reg, key); rc != 0)
    return rc;
  names.emplace_back(key);
  if (const int rc = describe_columns(s, slot, table, names); rc != 0) return rc;
  slot.table = table;
  slot.key_column = key;
  const auto count = static_cast<int16_t>(slot.columns.size());
  int rc = DB_stream_init_set_row(slot.stream, &slot.registration, -1, count,
                                  slot.name_pointers.data());
  if (rc == 0) rc = DB_stream_init_update_buffer(slot.stream, count, slot.columns.data());
  if (rc != 0) return stream_failed(s, slot, rc);
  if (const int got = slot.allocate_row(); got != 0) return got;
  slot.kind = kind;
  // The client of a set-row edit does not send the row id column.
  if (kind == 8) {
    std::vector<TQ_COLUMN_DEF> sent(slot.columns.begin(), slot.columns.end() - 1);
    TQ_LAYERINFO* layer = shape_layer(s, slot, table);
    Reply r(s);
    r.ok = r.ok &&
           CH_write_column_def(s.channel, static_cast<int16_t>(sent.size()), sent.data()) == 0 &&
           write_column_extras(s, slot.stream, table.c_str(), sent, nullptr, layer, true);
    return r.end();
  }
  return write_setup_reply(s, slot, table, false);
}

int set_row(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  if (a[2].l <= 0) return TQ_INVALID_ARGUMENT;
  if (const int rc = init_row_edit(s, *slot, a[1].s, a[3].names, 8); rc != 0) return rc;
  slot->row_id = a[2].l;
  return 0;
}

int update_row(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  return init_row_edit(s, *slot, a[1].s, a[2].names, 10);
}

// An ordered update of a versioned table in the stream's state: the rows of the ids, one per
// ExecuteUpdateRow in ascending id order, each named by its last value (the row query
// column, as for UpdateRow); another row than the next one is refused (-301).
int update_ordered(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  const std::string& table = a[1].s;
  std::vector<std::string> names = a[3].names;
  if (a[2].l <= 0 || names.empty() || names.size() > 255) return TQ_INVALID_ARGUMENT;
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, table.c_str(), 0, &reg); rc != 0) return rc;
  if ((reg.object_flags & TQ_REG_MULTIVERSION) == 0) return TQ_TABLE_NOT_MULTIVERSION;
  char key[160] = {};
  if (const int rc = DB_registered_table_get_row_query_column(s.session, &reg, key); rc != 0)
    return rc;
  names.emplace_back(key);
  if (const int rc = describe_columns(s, *slot, table, names); rc != 0) return rc;
  slot->table = table;
  slot->key_column = key;
  DB_MV_TABLE_ENTRY& entry = slot->state_entry;
  entry = DB_MV_TABLE_ENTRY{};
  std::snprintf(entry.table_name, sizeof entry.table_name, "%s.%s", slot->registration.owner,
                slot->registration.table_name);
  entry.registration_id = slot->registration.registration_id;
  std::snprintf(entry.rowid_column, sizeof entry.rowid_column, "%s",
                slot->registration.rowid_column);
  std::snprintf(entry.alias, sizeof entry.alias, "%s", "MV");
  DB_MV_QUERY_SPEC& spec = slot->state_spec;
  spec = DB_MV_QUERY_SPEC{};
  spec.kind = 2;
  spec.source_state_id = slot->state_id;
  spec.entries = &entry;
  spec.entry_count = 1;
  const auto count = static_cast<int16_t>(slot->columns.size());
  int rc = DB_stream_update_ordered_state_init(slot->stream, &slot->registration, a[2].ids.data(),
                                               a[2].l, count, slot->columns.data(), &spec);
  if (rc != 0) return stream_failed(s, *slot, rc);
  if ((rc = slot->allocate_row()) != 0) return rc;
  slot->kind = 10;
  slot->ordered = true;
  return write_setup_reply(s, *slot, table, false);
}

// The row of an edit, sent out of band with its blobs; a set-row edit's row lacks the row id.
int read_edit_row(Server& s, StreamSlot& slot) {
  const int16_t all = slot.row.column_count;
  if (slot.kind == 8) slot.row.column_count = static_cast<int16_t>(all - 1);
  int rc = TQS_read_out_of_band_row(s.channel, &slot.row, 1) != 0 ? TQ_NET_FAILURE : 0;
  const int blobs = rc == 0 ? read_row_blobs(s, slot) : rc;
  if (rc != 0 || blobs == TQ_NET_FAILURE) {
    slot.row.column_count = all;
    return TQ_NET_FAILURE;
  }
  slot.pending = blobs != 0 ? blobs : complete_shapes(slot);
  slot.row.column_count = all;
  if (slot.kind == 8) {
    slot.row.values[all - 1] = &slot.row_id;
    slot.row.indicators[all - 1] = TQS_INDICATOR_VALUE;
  }
  return 0;
}

// One row of new values for an update (every row its where text selects) or a set-row edit.
int execute_update_table(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  // Without its stream the row cannot be read: the connection cannot stay in step.
  if (slot == nullptr || (slot->kind != 8 && slot->kind != 11)) return TQ_NET_FAILURE;
  if (read_edit_row(s, *slot) != 0) return kBroken;
  int rc = std::exchange(slot->pending, 0);
  if (rc != 0) return rc;
  if (TQS_raster_present(&slot->row) != 0) {
    return raster_load(s, slot->stream, slot->kind, slot->row, [&] {
      const int got = DB_stream_execute_update_row(slot->stream, slot->row.indicators,
                                                   slot->row.values, 1, slot->key_column.c_str(), 0);
      return got != 0 ? stream_failed(s, *slot, got) : 0;
    });
  }
  if (slot->kind == 11) {
    // The where text goes with each execute.
    if (slot->executed) rc = init_update(s, *slot);
    slot->executed = true;
    if (rc == 0) rc = DB_stream_execute_update_table(slot->stream, slot->row.indicators,
                                                     slot->row.values, 0);
  } else {
    rc = DB_stream_execute_update_row(slot->stream, slot->row.indicators, slot->row.values, 1,
                                      slot->key_column.c_str(), 0);
  }
  return rc != 0 ? stream_failed(s, *slot, rc) : done(s);
}

int execute_update_row(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr || slot->kind != 10) return TQ_NET_FAILURE;
  if (read_edit_row(s, *slot) != 0) return kBroken;
  if (const int rc = std::exchange(slot->pending, 0); rc != 0) return rc;
  if (TQS_raster_present(&slot->row) != 0) {
    return raster_load(s, slot->stream, 10, slot->row, [&] {
      const int got =
          slot->ordered
              ? DB_stream_execute_update_state(slot->stream, &slot->registration, &slot->state_spec,
                                               slot->row.indicators, slot->row.values, 0)
              : DB_stream_execute_update_row(slot->stream, slot->row.indicators, slot->row.values,
                                             1, slot->key_column.c_str(), 0);
      return got != 0 ? stream_failed(s, *slot, got) : 0;
    });
  }
  const int rc =
      slot->ordered
          ? DB_stream_execute_update_state(slot->stream, &slot->registration, &slot->state_spec,
                                           slot->row.indicators, slot->row.values, 0)
          : DB_stream_execute_update_row(slot->stream, slot->row.indicators, slot->row.values, 1,
                                         slot->key_column.c_str(), 0);
  return rc != 0 ? stream_failed(s, *slot, rc) : done(s);
}

// ---- deletes ---------------------------------------------------------------------------------
StreamSlot* idle_stream(Server& s, int32_t id, int* rc) {
  StreamSlot* slot = find_stream(s, id);
  *rc = slot == nullptr ? TQ_INVALID_ARGUMENT : slot->kind != 0 ? TQ_STREAM_IN_PROGRESS : 0;
  return *rc == 0 ? slot : nullptr;
}

int delete_row(Server& s, const Args& a) {
  int rc = 0;
  StreamSlot* slot = idle_stream(s, a[0].l, &rc);
  if (slot == nullptr) return rc;
  if (a[2].l <= 0) return TQ_INVALID_ARGUMENT;
  TQ_REGINFO reg{};
  if ((rc = find_registration(s, a[1].s.c_str(), 0, &reg)) != 0) return rc;
  rc = DB_stream_delete_row(slot->stream, &reg, a[2].l);
  return rc != 0 ? stream_failed(s, *slot, rc) : done(s);
}

int delete_where(Server& s, const Args& a) {
  int rc = 0;
  StreamSlot* slot = idle_stream(s, a[0].l, &rc);
  if (slot == nullptr) return rc;
  if (a[1].s.empty()) return TQ_INVALID_ARGUMENT;
  rc = DB_stream_delete_where(slot->stream, a[1].s.c_str(),
                              a[2].s.empty() ? nullptr : a[2].s.c_str());
  return rc != 0 ? stream_failed(s, *slot, rc) : done(s);
}

int delete_by_ids(Server& s, const Args& a) {
  int rc = 0;
  StreamSlot* slot = idle_stream(s, a[0].l, &rc);
  if (slot == nullptr) return rc;
  if (a[2].l <= 0) return TQ_INVALID_ARGUMENT;
  TQ_REGINFO reg{};
  if ((rc = find_registration(s, a[1].s.c_str(), 0, &reg)) != 0) return rc;
  rc = DB_stream_delete_by_ids(slot->stream, &reg, a[2].ids.data(), a[2].l);
  return rc != 0 ? stream_failed(s, *slot, rc) : done(s);
}

// ---- one row by its id -----------------------------------------------------------------------
// The named columns of the row whose row query column holds the id: the column definitions,
// per shape column its flag word and coordinate reference, then the row out of band (with
// its blobs); with the log-file-only flag the row's id goes to the log file instead.
int fetch_row(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  const std::string& table = a[1].s;
  if (table.empty() || a[2].l <= 0 || a[3].names.empty() || a[3].names.size() > 256)
    return TQ_INVALID_ARGUMENT;
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, table.c_str(), 0, &reg); rc != 0) return rc;
  char key[160] = {};
  if (const int rc = DB_registered_table_get_row_query_column(s.session, &reg, key); rc != 0)
    return rc;
  slot->names = a[3].names;
  slot->name_pointers.clear();
  for (std::string& n : slot->names) slot->name_pointers.push_back(n.data());
  // The construct is made here from the registration's names and an integer id only.
  auto construct_text = std::make_shared<std::vector<std::string>>();
  construct_text->push_back(std::string(reg.owner) + "." + reg.table_name);
  construct_text->push_back(std::string(key) + " = " + std::to_string(a[2].l));
  slot->query = std::shared_ptr<TQ_QUERYINFO>(new TQ_QUERYINFO{}, [construct_text](TQ_QUERYINFO* q) {
    if (q->construct != nullptr) delete[] q->construct->tables;
    delete q->construct;
    delete q;
  });
  auto* construct = new TQ_SQL_CONSTRUCT{};
  construct->num_tables = 1;
  construct->tables = new char*[1]{(*construct_text)[0].data()};
  construct->where_clause = (*construct_text)[1].data();
  slot->query->construct = construct;
  slot->info = TQ_QUERYINFO{};
  slot->info.num_columns = static_cast<int32_t>(slot->name_pointers.size());
  slot->info.columns = slot->name_pointers.data();
  slot->info.construct = construct;
  if (const int rc = DB_stream_init_query_layer(slot->stream, &slot->info, nullptr, nullptr,
                                                nullptr);
      rc != 0)
    return stream_failed(s, *slot, rc);
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  TQ_LAYERINFO** layers = nullptr;
  if (const int rc = DB_stream_describe_sql(slot->stream, &reg, &count, &defs, &layers); rc != 0)
    return stream_failed(s, *slot, rc);
  std::unique_ptr<TQ_LAYERINFO*, decltype(&std::free)> owned(layers, &std::free);
  slot->columns.assign(defs, defs + count);
  if (const int rc = slot->allocate_row(); rc != 0) return rc;
  if (const int rc = DB_stream_execute_query(slot->stream, 0, 0, slot->row.values); rc != 0)
    return stream_failed(s, *slot, rc);
  int32_t row_id = -1;
  int rc = DB_stream_fetch_row(slot->stream, slot->auto_log ? 1 : 0, slot->row.values,
                               slot->row.indicators, nullptr, &row_id);
  if (rc == TQ_FINISHED) rc = TQ_ROW_NOT_FOUND;
  if (rc == 0) rc = load_blobs(s, *slot);
  if (rc != 0) {
    DB_stream_close(slot->stream, 1, 0);
    slot->reset();
    return stream_failed(s, *slot, rc);
  }
  for (int16_t k = 0; k < slot->row.column_count; ++k) {
    if (slot->row.indicators[k] == TQS_INDICATOR_SHAPE_NOT_SENT)
      slot->row.indicators[k] = TQS_INDICATOR_VALUE;
  }
  // A fetched single row leaves the stream as a finished query until it is closed.
  slot->kind = 1;
  Reply r(s);
  r.ok = r.ok && CH_write_column_def(s.channel, count, slot->columns.data()) == 0 &&
         write_column_extras(s, slot->stream, nullptr, slot->columns, layers, nullptr, false, false);
  if (r.ok && !slot->log_only) r.ok = send_out_of_band(s, slot->row);
  return r.end();
}

// The blob of column k (0-based) of the row a single-row fetch holds: its length and bytes
// (length 0 for a NULL value).
int send_blob(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 1) return TQ_WRONG_STREAM_MODE;
  const int32_t k = a[1].l;
  if (k < 0 || k >= slot->row.column_count) return TQ_INVALID_ARGUMENT;
  if (slot->row.columns[k].column_type != TQ_BLOB) return TQ_INVALID_COLUMN_TYPE;
  const auto* blob = static_cast<const TQ_BLOB_INFO*>(slot->row.values[k]);
  const bool present =
      slot->row.indicators[k] == TQS_INDICATOR_VALUE && blob != nullptr && blob->length > 0;
  Reply r(s);
  r.l(present ? blob->length : 0);
  r.ok = r.ok && (!present || CH_write_block(s.channel, blob->data, blob->length) == 0);
  return r.end();
}

// ---- row ids of a registered table ------------------------------------------------------------
// A range comes from the entry's block of 1000 ids; a used-up block is followed by a new one
// from the database, the source the multiversion view's inserts share, so the two never
// meet. A range may come shorter than asked: it ends with its block.
struct RowIdRange {
  Server* server;
  int32_t wanted;
  int32_t first;
  int32_t count;
};

int take_rowids(void* user, TQ_REGINFO* record, int32_t* next) {
  auto* range = static_cast<RowIdRange*>(user);
  if ((record->object_flags & TQ_REG_ROWID_BY_VEK) == 0) return TQ_INVALID_COLUMN_TYPE;
  constexpr int32_t kBlock = 1000;
  if (*next == 0 || *next % kBlock == 0) {
    int32_t first = 0;
    if (const int rc = DB_registered_table_get_rowid_block(range->server->session, record,
                                                           *next == 0 ? 1 : 0, &first);
        rc != 0)
      return rc;
    *next = first;
  }
  range->first = *next;
  range->count = std::min(range->wanted, kBlock - *next % kBlock);
  *next += range->count;
  return 0;
}

// The registration of the table by id, or by name when table is not null.
int give_rowids(Server& s, const char* table, int32_t id, int32_t wanted) {
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, table, id, &reg); rc != 0) return rc;
  if (wanted <= 0) return TQ_INVALID_ARGUMENT;
  RowIdRange range{&s, wanted, 0, 0};
  const int rc = SM_shared_registration_operate(s.shared, reg.registration_id, take_rowids, &range);
  if (rc != 0) return rc;
  return Reply(s).u(static_cast<uint32_t>(range.first)).l(range.count).end();
}

int rowids_get_range(Server& s, const Args& a) { return give_rowids(s, nullptr, a[0].l, a[1].l); }

int rowids_get_range_by_name(Server& s, const Args& a) {
  if (a[0].s.empty()) return TQ_INVALID_ARGUMENT;
  return give_rowids(s, a[0].s.c_str(), 0, a[1].l);
}

int rowids_return_range(Server& s, const Args& a) {
  const int rc = SM_registration_return_rowid_range(s.shared, a[0].l, a[1].l, a[2].l);
  return rc != 0 ? rc : done(s);
}

int rowids_return_range_by_name(Server& s, const Args& a) {
  TQ_REGINFO reg{};
  if (a[0].s.empty()) return TQ_INVALID_ARGUMENT;
  if (const int rc = find_registration(s, a[0].s.c_str(), 0, &reg); rc != 0) return rc;
  const int rc = SM_registration_return_rowid_range(s.shared, reg.registration_id, a[1].l, a[2].l);
  return rc != 0 ? rc : done(s);
}

// ---- row locks -------------------------------------------------------------------------------
// The stream's registration for row locks: the table the stream was set up on, or the
// registration RowLockSetStream named.
// mask: the event the request locks or unlocks (0: neither).
int row_lock_stream(Server& s, int32_t stream_id, int32_t mask, StreamSlot** out) {
  StreamSlot* slot = find_stream(s, stream_id);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->registration.registration_id == 0) return TQ_INVALID_REGISTRATION_ID;
  int32_t report = 0;
  if (mask != 0) {
    if (const int rc = DB_stream_set_rowlocking(slot->stream, mask, &report); rc != 0)
      return stream_failed(s, *slot, rc);
  }
  if (const int rc = DB_row_lock_init(slot->stream, &slot->registration, 0, -1, 0, mask); rc != 0)
    return stream_failed(s, *slot, rc);
  *out = slot;
  return 0;
}

// The registration of a stream's row locks, and the locking mask.
int row_lock_set_stream(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  TQ_REGINFO reg{};
  if (const int rc = find_registration(s, nullptr, a[1].l, &reg); rc != 0) return rc;
  slot->registration = reg;
  if (const int rc = DB_row_lock_set_reginfo(slot->stream, &reg); rc != 0)
    return stream_failed(s, *slot, rc);
  return done(s);
}

int row_lock_add(Server& s, const Args& a) {
  StreamSlot* slot = nullptr;
  if (const int rc = row_lock_stream(s, a[0].l, ROWLOCK_LOCK_FETCHED, &slot); rc != 0) return rc;
  int32_t conflict = 0;
  const int rc = DB_row_lock_add(slot->stream, a[1].l, a[1].ids.data(), slot->state_id, "",
                                 &conflict);
  if (rc == TQ_LOCK_CONFLICT) {
    // The id another user holds goes with the error record.
    TQ_ERROR e{};
    e.error_code = rc;
    std::snprintf(e.message, sizeof e.message, "Row %d is locked by another user", conflict);
    s.stream_error = e;
    return rc;
  }
  return rc != 0 ? stream_failed(s, *slot, rc) : done(s);
}

int row_lock_remove(Server& s, const Args& a) {
  StreamSlot* slot = nullptr;
  if (const int rc = row_lock_stream(s, a[0].l, ROWLOCK_UNLOCK_FETCHED, &slot); rc != 0)
    return rc;
  int32_t conflict = 0;
  const int rc = DB_row_lock_remove_by_ids(slot->stream, a[1].l, a[1].ids.data(), slot->state_id,
                                           "", &conflict);
  return rc != 0 ? stream_failed(s, *slot, rc) : done(s);
}

int write_lock_ids(Server& s, int rc, int32_t count, int32_t* ids, char** names) {
  std::unique_ptr<int32_t, decltype(&std::free)> owned_ids(ids, &std::free);
  if (names != nullptr) std::free(names[0]);
  std::free(names);
  if (rc != 0) return rc;
  return Reply(s).ids(ids, ids != nullptr ? count : 0).end();
}

int row_lock_get(Server& s, const Args& a) {
  StreamSlot* slot = nullptr;
  if (const int rc = row_lock_stream(s, a[0].l, 0, &slot); rc != 0) return rc;
  int32_t count = 0;
  int32_t* ids = nullptr;
  char** names = nullptr;
  const int rc = DB_row_lock_get_where(slot->stream, nullptr, 1, 0, &count, &ids, &names);
  return write_lock_ids(s, rc != 0 ? stream_failed(s, *slot, rc) : 0, count, ids, names);
}

int row_lock_get_by_user(Server& s, const Args& a) {
  StreamSlot* slot = nullptr;
  if (const int rc = row_lock_stream(s, a[0].l, 0, &slot); rc != 0) return rc;
  int32_t count = 0;
  int32_t* ids = nullptr;
  char** names = nullptr;
  const int rc = DB_row_lock_get_by_user(slot->stream, a[1].s.c_str(), &count, &ids, &names);
  if (names != nullptr) {
    // One allocation: the pointers and the name they all point at.
    std::free(names);
    names = nullptr;
  }
  return write_lock_ids(s, rc != 0 ? stream_failed(s, *slot, rc) : 0, count, ids, names);
}

// ---- the state a stream reads and writes -----------------------------------------------------
int stream_set_state(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr) return TQ_INVALID_ARGUMENT;
  if (slot->kind != 0) return TQ_STREAM_IN_PROGRESS;
  slot->state_id = a[1].l;
  slot->difference_state_id = a[3].l != 0 ? a[2].l : -1;
  s.state_id = a[1].l;
  return done(s);
}

// ---- rows between the stream's two states ------------------------------------------------
// The lineage of a state as the sub-select on the state lineages, made from its id only.
struct Lineage {
  char* text = nullptr;
  Lineage() = default;
  Lineage(const Lineage&) = delete;
  Lineage& operator=(const Lineage&) = delete;
  ~Lineage() { std::free(text); }
  int make(Server& s, int32_t state_id) {
    TQ_STATEINFO state{};
    state.state_id = state_id;
    return DB_state_lineage_string(s.session, &state, nullptr, nullptr, &text, 0, nullptr);
  }
};

// An idle stream, the registration of the table the request names and its ids (at least one,
// each above 0).
int state_rows_start(Server& s, const Args& a, StreamSlot** slot, TQ_REGINFO* reg) {
  int rc = 0;
  *slot = idle_stream(s, a[0].l, &rc);
  if (*slot == nullptr) return rc;
  if (a[1].s.empty() || a[2].l <= 0) return TQ_INVALID_ARGUMENT;
  for (int32_t id : a[2].ids)
    if (id <= 0) return TQ_INVALID_ARGUMENT;
  return find_registration(s, a[1].s.c_str(), 0, reg);
}

// The versions the stream's difference state sees of the rows become versions of its state.
int copy_state_rows(Server& s, const Args& a) {
  StreamSlot* slot = nullptr;
  TQ_REGINFO reg{};
  if (const int rc = state_rows_start(s, a, &slot, &reg); rc != 0) return rc;
  if (slot->difference_state_id < 0) return TQ_INVALID_ARGUMENT;
  Lineage source, target;
  if (const int rc = source.make(s, slot->difference_state_id); rc != 0) return rc;
  if (const int rc = target.make(s, slot->state_id); rc != 0) return rc;
  int rc =
      DB_registered_table_copy_state_rows(s.session, &reg, slot->difference_state_id, source.text,
                                          slot->state_id, target.text, a[2].ids.data(), a[2].l);
  return rc != 0 ? rc : done(s);
}

// The stream's state gives up its own changes to the rows.
int restore_rows(Server& s, const Args& a) {
  StreamSlot* slot = nullptr;
  TQ_REGINFO reg{};
  if (const int rc = state_rows_start(s, a, &slot, &reg); rc != 0) return rc;
  int rc =
      DB_registered_table_restore_rows(s.session, &reg, slot->state_id, a[2].ids.data(), a[2].l);
  return rc != 0 ? rc : done(s);
}

// Equivalences between the versions of the stream's state and of its difference state; the
// short says both ways.
int equivalence_rows(Server& s, const Args& a, bool add) {
  StreamSlot* slot = nullptr;
  TQ_REGINFO reg{};
  if (const int rc = state_rows_start(s, a, &slot, &reg); rc != 0) return rc;
  if (slot->difference_state_id < 0) return TQ_INVALID_ARGUMENT;
  Lineage first, second;
  if (const int rc = first.make(s, slot->state_id); rc != 0) return rc;
  if (const int rc = second.make(s, slot->difference_state_id); rc != 0) return rc;
  const auto call =
      add ? DB_registered_table_equivalence_rows : DB_registered_table_unequivalence_rows;
  int rc = call(s.session, &reg, slot->state_id, first.text, slot->difference_state_id, second.text,
                a[2].ids.data(), a[2].l, a[3].l);
  return rc != 0 ? rc : done(s);
}
int add_equivalences(Server& s, const Args& a) { return equivalence_rows(s, a, true); }
int remove_equivalences(Server& s, const Args& a) { return equivalence_rows(s, a, false); }

// ---- the dimension bounds of a NORMALIZED layer, widened by what the stream wrote -----------
int update_sdodim_table(Server& s, const Args& a) {
  StreamSlot* slot = find_stream(s, a[0].l);
  if (slot == nullptr || a[1].s.empty()) return TQ_INVALID_ARGUMENT;
  const int rc = DB_update_sdodim_table(slot->stream, a[1].s.c_str());
  return rc != 0 ? stream_failed(s, *slot, rc) : done(s);
}

}  // namespace

void add_stream_handlers(Handlers& h) {
  h[kCreateStream] = create_stream;
  h[kDeleteStream] = delete_stream;
  h[kCloseStream] = close_stream;
  h[kQueryLayer] = query_layer;
  h[kQueryWithInfo] = query_with_info;
  h[kExecuteSpatialQuery] = execute_query;
  h[kNextBuffer] = next_buffer;
  h[kSetSpatialConstraints] = set_spatial_constraints;
  h[kStreamSetRasterConstraints] = set_raster_constraints;
  h[kStreamQueryRasterTile] = query_raster_tile;
  h[kStreamNextRasterBuffer] = next_raster_buffer;
  h[kInsertTable] = insert_table;
  h[kExecuteInsertTable] = execute_insert;
  h[kSetWriteMode] = set_write_mode;
  h[kFlushBufferedWrites] = flush_buffered;
  h[kRowIdsGetRange] = rowids_get_range;
  h[kRowIdsReturnRange] = rowids_return_range;
  h[kRowIdsGetRangeByName] = rowids_get_range_by_name;
  h[kRowIdsReturnRangeByName] = rowids_return_range_by_name;
  h[kPrepareSql] = prepare_sql;
  h[kExecuteSql] = execute_query;
  h[kSendBlob] = send_blob;
  h[kGetstreamError] = stream_error;
  h[kRowLockAdd] = row_lock_add;
  h[kRowLockRemove] = row_lock_remove;
  h[kRowLockGet] = row_lock_get;
  h[kRowLockGetByUser] = row_lock_get_by_user;
  h[kRowLockSetStream] = row_lock_set_stream;
  h[kStreamSetState] = stream_set_state;
  h[kStreamCopyStateRows] = copy_state_rows;
  h[kStreamRestoreRows] = restore_rows;
  h[kStreamEquivalenceRows] = add_equivalences;
  h[kStreamUnequivalenceRows] = remove_equivalences;
  h[kSetLogFile] = set_log_file;
  h[kQueryLogfile] = query_logfile;
  h[kFetchRow] = fetch_row;
  h[kUpdateTable] = update_table;
  h[kExecuteUpdateTable] = execute_update_table;
  h[kSetRow] = set_row;
  h[kUpdateRow] = update_row;
  h[kUpdateOrdered] = update_ordered;
  h[kExecuteUpdateRow] = execute_update_row;
  h[kDeleteRow] = delete_row;
  h[kStreamDeleteWhere] = delete_where;
  h[kStreamDeleteByIds] = delete_by_ids;
  h[kUpdateSdoDimTable] = update_sdodim_table;
}

}  // namespace vek::hosts

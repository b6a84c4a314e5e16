// The raster of a query stream's fetched row: its attribute, and its tiles fetched under a
// constraint. The server sends only the tiles it holds, several per raster buffer and one
// buffer per request; the walk below visits every position of the selected tile grid once,
// in the order the server sends them, and hands out an empty tile (length 0) for each
// position the server has no tile for.
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/raster/include/vekras/tq_raster.h"
#include "client/raster/raster_internal.h"
#include "client/raster/tile_walk.h"
#include "vek/channel.h"
#include "vek/rb_buffer.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_validate.h"
#include "vekapi/tq_guards.h"

using namespace vekras;

namespace {

// Request codes for Call::exchange, which sends one of them ahead of the stream id and the
// request's own fields.
enum : int32_t {
  kStreamNextRasterBuffer = 147,
  kStreamSetRasterConstraints = 148,
  kStreamQueryRasterTile = 149,
};

constexpr int32_t kQueryStream = 4;
constexpr int32_t kInsertStream = 2;
constexpr int32_t kRowFetched = 4;
constexpr int kRasterBufferBytes = 1 << 20;  // the size of the server's raster buffers
// The most bands a tile query reply may announce.
constexpr int32_t kMaxBands = 1 << 16;

// The stream's frame: the ok guard, the cleared error record, the return guard.
class Call {
 public:
  // The error record is cleared only when the guard passes. A refused call returns guard()
  // directly and does not go through end().
  explicit Call(TQ_STREAM* stream) : stream_(stream) {
    rc_ = TQS_stream_ok(stream);
    if (rc_ == 0) TQS_clear_stream_error(stream);
  }
  bool refused() const { return rc_ != 0; }
  int guard() const { return rc_; }
  CHANNEL* ch() const { return stream_->connection->channel; }
  int end(int rc) { return TQS_stream_return(stream_, rc); }
  // The request code, the stream id, then send(channel); the flush and the status.
  template <typename Send>
  int exchange(int32_t code, Send send) {
    // The flush has to come before the status is read, or the request could still sit in the
    // channel's buffer while both sides wait. A failed write, send or read becomes TQ_NET_FAILURE;
    // otherwise the server's status is returned, and whatever follows it in the reply is left for
    // the caller to read.
    if (const int rc = TQS_srvr_command(ch(), code); rc != 0) return rc;
    int32_t status = 0;
    if (CH_write_long(ch(), stream_->id) != 0 || !send(ch()) || CH_flush(ch()) != 0 ||
        CH_read_long(ch(), &status) != 0)
      return TQ_NET_FAILURE;
    return status;
  }

 private:
  TQ_STREAM* stream_;
  int rc_ = 0;
};

// Made on first use and kept on the stream for later queries; null when memory runs out.
tq_tile_cursor* cursor_of(TQ_STREAM* s) {
  if (s->tile_cursor == nullptr) s->tile_cursor = new (std::nothrow) tq_tile_cursor();
  return s->tile_cursor;
}

tq_pending_tile* pending_of(TQ_STREAM* s) {
  if (s->pending_tile == nullptr) s->pending_tile = new (std::nothrow) tq_pending_tile();
  return s->pending_tile;
}

// The buffer is made once and reused by later queries. A failed RB_init is reported as out of
// memory, whatever its code.
int raster_buffer_of(TQ_STREAM* s) {
  if (s->raster_buffer != nullptr) return 0;
  return RB_init(&s->raster_buffer, kRasterBufferBytes) == 0 ? 0 : TQ_CLIENT_OUT_OF_MEMORY;
}

// The default selection: level 0, every band, the whole grid, band after band.
TQ_RASCONSTRAINT default_constraint() {
  // The zeroed fields already stand for level 0 and no envelope. Interleave 2 gives band after
  // band because advance() tests only for 0.
  TQ_RASCONSTRAINT c{};
  write_tag(&c, kConstraintTag);
  c.band_count = -1;
  c.interleave = 2;
  return c;
}

// A copy the stream keeps, with its own band numbers (null when memory runs out).
TQ_RASCONSTRAINT* copy_constraint(const TQ_RASCONSTRAINT& c) {
  auto* copy = static_cast<TQ_RASCONSTRAINT*>(std::calloc(1, sizeof(TQ_RASCONSTRAINT)));
  if (copy == nullptr) return nullptr;
  *copy = c;
  // The struct copy brought the caller's pointer along; it is dropped at once so that the copy
  // does not share, or later free, an array the caller owns.
  copy->band_numbers = nullptr;
  if (c.band_count > 0 && c.band_numbers != nullptr) {
    const auto n = static_cast<std::size_t>(c.band_count);
    copy->band_numbers = static_cast<int32_t*>(std::malloc(n * sizeof(int32_t)));
    if (copy->band_numbers == nullptr) {
      std::free(copy);
      return nullptr;
    }
    std::memcpy(copy->band_numbers, c.band_numbers, n * sizeof(int32_t));
  }
  return copy;
}

// The raster id of the row's first raster column.
int row_raster_id(const TQ_STREAM* s, int32_t* raster_id) {
  // The first raster column decides: if its value is null the result is TQ_NULL_VALUE, even when a
  // later raster column holds a raster. An id below 1 is refused, and so is a row without a raster
  // column.
  const TQS_STREAM_ROW& row = s->row;
  for (int16_t k = 0; k < row.column_count; ++k) {
    if (row.column_defs[k].column_type != TQ_RASTER) continue;
    if (row.indicators == nullptr || row.indicators[k] != TQS_INDICATOR_VALUE) return TQ_NULL_VALUE;
    std::memcpy(raster_id, row.values[k], sizeof *raster_id);
    return *raster_id < 1 ? TQ_INVALID_RASTER_NUMBER : 0;
  }
  return TQ_INVALID_RASTER_NUMBER;
}

// ---- the walk -------------------------------------------------------------------------------

bool at(const tq_tile_cursor& c, const TQ_RASTILEINFO& t) {
  // The cursor's band is an index into band_ids, not an id, so it is looked up before the
  // comparison. The level is not compared.
  return t.row == c.row && t.column == c.column &&
         t.band_id == c.band_ids[static_cast<std::size_t>(c.band)];
}

// Moves to the next position; band must be 0 or more on entry. With columns 0 to 1, one row and
// two bands, interleave 0 visits column 0 band 0, column 0 band 1, column 1 band 0, column 1 band
// 1. Any other interleave visits both columns of band 0, then both of band 1.
void advance(tq_tile_cursor& c) {
  const auto n = static_cast<int32_t>(c.band_ids.size());
  // Both orders end at the same corner, so one test serves them; band -1 is the mark that
  // next_position reads as finished.
  if (c.row == c.max_row && c.column == c.max_column && c.band == n - 1) {
    c.band = -1;
    return;
  }
  if (c.interleave == 0) {
    if (++c.band < n) return;
    c.band = 0;
    if (++c.column <= c.max_column) return;
    c.column = c.min_column;
    ++c.row;
    return;
  }
  if (++c.column <= c.max_column) return;
  c.column = c.min_column;
  if (++c.row <= c.max_row) return;
  c.row = c.min_row;
  ++c.band;
}

// The tag and pixel_data stay as the caller set them; only data_length 0 says that the area holds
// nothing for this position.
void empty_tile(const tq_tile_cursor& c, TQ_RASTILEINFO* tile) {
  tile->band_id = c.band_ids[static_cast<std::size_t>(c.band)];
  tile->row = c.row;
  tile->column = c.column;
  tile->level = c.level;
  tile->data_length = 0;
}

// The pending tile into the caller's, its bytes into the caller's area.
void deliver_pending(tq_pending_tile& p, TQ_RASTILEINFO* tile) {
  // p.tile was filled during an earlier call, so its pixel_data points at that call's area and its
  // tag is not this caller's. Both are put back after the struct copy. The area must have room for
  // all the pending bytes.
  void* area = tile->pixel_data;
  std::memcpy(area, p.data.data(), p.data.size());
  const char tag[4] = {tile->tag[0], tile->tag[1], tile->tag[2], tile->tag[3]};
  *tile = p.tile;
  std::memcpy(tile->tag, tag, 4);
  tile->pixel_data = area;
  tile->data_length = static_cast<int32_t>(p.data.size());
  p.pending = false;
}

// The next buffer of the query's tiles from the server.
int next_buffer(TQ_STREAM* s, Call& c) {
  // The request has no fields of its own. Its status comes first, and a buffer is read only when
  // that status is 0.
  int rc = c.exchange(kStreamNextRasterBuffer, [](CHANNEL*) { return true; });
  if (rc != 0) return rc;
  RB_reset(s->raster_buffer);
  rc = RB_receive_buffer(s->raster_buffer, c.ch());
  if (rc == -999) return TQ_CLIENT_OUT_OF_MEMORY;
  if (rc != 0) return rc;
  // A buffer can arrive whole and still carry an error of its own, so that is checked last.
  return RB_get_error(s->raster_buffer);
}

// One position of the walk into tile: 0, or -4 once every position has been handed out.
int next_position(TQ_STREAM* s, Call& c, TQ_RASTILEINFO* tile) {
  // Each return of 0 moves the cursor by exactly one position; an error leaves it where it was.
  // Example: one row, columns 0 to 2, one band, and the server holds only column 2. The first call
  // reads that tile, sets it aside and returns column 0 empty, the second returns column 1 empty,
  // the third delivers the tile, and the fourth returns TQ_FINISHED.
  tq_tile_cursor& cur = *s->tile_cursor;
  tq_pending_tile& p = *s->pending_tile;
  if (cur.band < 0) return TQ_FINISHED;
  // While a tile is pending nothing more is read from the buffer, so at most one tile is ever set
  // aside.
  if (p.pending) {
    if (at(cur, p.tile)) {
      deliver_pending(p, tile);
    } else {
      empty_tile(cur, tile);
    }
    advance(cur);
    return 0;
  }
  RB_BUFFER* buffer = s->raster_buffer;
  // Another buffer is requested only when this one is used up and was not marked as the last.
  if (RB_is_empty(buffer) != 0 && RB_is_last(buffer) == 0) {
    if (const int rc = next_buffer(s, c); rc != 0) return rc;
  }
  if (RB_is_empty(buffer) != 0) {
    // The server has sent every tile it holds: the rest of the grid is empty.
    empty_tile(cur, tile);
    advance(cur);
    return 0;
  }
  const char tag[4] = {tile->tag[0], tile->tag[1], tile->tag[2], tile->tag[3]};
  TQ_RASTILEINFO got{};
  // The tile is read straight into the caller's area, so a tile that matches the current position
  // needs no second copy.
  got.pixel_data = tile->pixel_data;
  if (const int rc = RB_get_tile(buffer, &got, 1); rc != 0) return rc == -999 ? TQ_CLIENT_OUT_OF_MEMORY : rc;
  if (at(cur, got)) {
    *tile = got;
    std::memcpy(tile->tag, tag, 4);
  } else {
    // The tile belongs to a later position. Its bytes are copied out because the caller may reuse
    // or replace the area before the walk gets there.
    const auto* bytes = static_cast<const unsigned char*>(got.pixel_data);
    try {
      p.data.assign(bytes, bytes + got.data_length);
    } catch (const std::bad_alloc&) {
      return TQ_CLIENT_OUT_OF_MEMORY;
    }
    p.tile = got;
    p.pending = true;
    empty_tile(cur, tile);
  }
  advance(cur);
  return 0;
}

}  // namespace

extern "C" {

// Fills attr with the ids only; the bands are fetched by the attribute's getters on first use.
// Columns are numbered from 1.
int TQ_stream_get_raster(TQ_STREAM* stream, int16_t column, TQ_RASTERATTR* attr) {
  Call c(stream);
  if (c.refused()) return c.guard();
  if (attr == nullptr) return c.end(TQ_NULL_ARGUMENT);
  if (stream->state != kRowFetched) return c.end(TQ_WRONG_STREAM_MODE);
  if (column < 1 || column > stream->row.column_count) return c.end(TQ_INVALID_ARGUMENT);
  const int k = column - 1;
  if (stream->row.column_defs[k].column_type != TQ_RASTER) return c.end(TQ_INVALID_COLUMN_TYPE);
  // A column in bind state 2 is refused, and state 0 becomes 1. This happens before the null
  // check, so reading a null value changes the state too.
  if (stream->binds != nullptr) {
    if (stream->binds[k].state == 2) return c.end(kBindConflict);
    if (stream->binds[k].state == 0) stream->binds[k].state = 1;
  }
  if (stream->row.indicators[k] != TQS_INDICATOR_VALUE) return c.end(TQ_NULL_VALUE);
  if (!tagged(attr, kAttrTag)) return c.end(kAttrNotInitialized);
  int32_t raster_id = 0;
  std::memcpy(&raster_id, stream->row.values[k], sizeof raster_id);
  // The reset comes before the new ids are set, so the attribute can be reused from row to row.
  TQS_rasterattr_reset(attr);
  attr->raster_id = raster_id;
  attr->raster_column_id = stream->raster_column_id;
  attr->raster_info_fetched = 0;
  attr->connection = stream->connection;
  return c.end(0);
}

// The server keeps the constraint for the stream's next tile query; so does the stream, for
// a query that comes without one.
int TQ_stream_set_raster_constraint(TQ_STREAM* stream, const TQ_RASCONSTRAINT* constraint) {
  Call c(stream);
  if (c.refused()) return c.guard();
  if (constraint == nullptr) return c.end(TQ_NULL_ARGUMENT);
  if (!tagged(constraint, kConstraintTag)) return c.end(kConstraintNotInitialized);
  tq_tile_cursor* cur = cursor_of(stream);
  // The copy is made before the request, so running out of memory is noticed while server and
  // stream still hold the same constraint.
  TQ_RASCONSTRAINT* copy = cur != nullptr ? copy_constraint(*constraint) : nullptr;
  if (copy == nullptr) return c.end(TQ_CLIENT_OUT_OF_MEMORY);
  const int rc = c.exchange(kStreamSetRasterConstraints, [&](CHANNEL* ch) {
    return CH_write_rasconstraint(ch, constraint) == 0;
  });
  // The server refused the constraint, so the one kept before stays in force.
  if (rc != 0) {
    TQS_rasconstraint_free(copy);
    return c.end(rc);
  }
  TQS_rasconstraint_free(cur->kept);
  cur->kept = copy;
  return c.end(0);
}

int TQ_stream_query_raster_tile(TQ_STREAM* stream, const TQ_RASCONSTRAINT* constraint) {
  Call c(stream);
  if (c.refused()) return c.guard();
  if (stream->state != kRowFetched) return c.end(TQ_WRONG_STREAM_MODE);
  if (constraint != nullptr && !tagged(constraint, kConstraintTag))
    return c.end(kConstraintNotInitialized);
  int32_t raster_id = 0;
  if (const int rc = row_raster_id(stream, &raster_id); rc != 0) return c.end(rc);
  // Cursor, pending tile and buffer are made before the request goes out, so a failure here leaves
  // no reply unread on the channel.
  tq_tile_cursor* cur = cursor_of(stream);
  if (cur == nullptr || pending_of(stream) == nullptr) return c.end(TQ_CLIENT_OUT_OF_MEMORY);
  if (const int rc = raster_buffer_of(stream); rc != 0) return c.end(rc);
  const TQ_RASCONSTRAINT fallback = default_constraint();
  // The caller's constraint comes first, then the kept one, then the default. It is a reference,
  // so fallback has to live until the end of the function.
  const TQ_RASCONSTRAINT& q =
      constraint != nullptr ? *constraint : cur->kept != nullptr ? *cur->kept : fallback;
  // Cleared until the whole reply has been accepted; after a failed query
  // TQ_stream_get_raster_tile answers TQ_WRONG_STREAM_MODE.
  stream->tile_query = 0;
  int rc = c.exchange(kStreamQueryRasterTile, [&](CHANNEL* ch) {
    return CH_write_long(ch, raster_id) == 0 && CH_write_rasconstraint(ch, &q) == 0;
  });
  int32_t n = 0, columns = 0, rows = 0;
  if (rc == 0) {
    // The band count is checked before it sizes the vectors. The grid's columns and rows follow
    // it, then one id and number pair per band.
    if (CH_read_long(c.ch(), &n) != 0 || CH_read_long(c.ch(), &columns) != 0 ||
        CH_read_long(c.ch(), &rows) != 0 || n < 1 || n > kMaxBands)
      rc = TQ_NET_FAILURE;
  }
  if (rc == 0) {
    // The exception is turned into a code here, since it must not leave a function with C linkage.
    try {
      cur->band_ids.resize(static_cast<std::size_t>(n));
      cur->band_numbers.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      rc = TQ_CLIENT_OUT_OF_MEMORY;
    }
    for (int32_t k = 0; k < n && rc == 0; ++k) {
      if (CH_read_long(c.ch(), &cur->band_ids[static_cast<std::size_t>(k)]) != 0 ||
          CH_read_long(c.ch(), &cur->band_numbers[static_cast<std::size_t>(k)]) != 0)
        rc = TQ_NET_FAILURE;
    }
  }
  if (rc == 0) {
    // Envelope bounds are tile indexes and include both ends: in a grid of 4 columns the largest
    // valid max_tile_column is 3.
    if (q.envelope_set != 0) {
      if (q.min_tile_column < 0 || q.min_tile_row < 0 || q.max_tile_column >= columns ||
          q.max_tile_row >= rows || q.max_tile_column < q.min_tile_column ||
          q.max_tile_row < q.min_tile_row)
        rc = TQ_INVALID_ENVELOPE;
      cur->min_column = q.min_tile_column;
      cur->min_row = q.min_tile_row;
      cur->max_column = q.max_tile_column;
      cur->max_row = q.max_tile_row;
    } else {
      cur->min_column = cur->min_row = 0;
      cur->max_column = columns - 1;
      cur->max_row = rows - 1;
    }
  }
  // Tiles left over from an earlier query are dropped whether this one succeeded or not, so they
  // cannot turn up in the new walk.
  RB_reset(stream->raster_buffer);
  stream->pending_tile->pending = false;
  if (rc == 0) {
    // The walk starts at the upper corner of the selection with the first band. No tiles have been
    // requested yet; next_position does that.
    cur->band = 0;
    cur->row = cur->min_row;
    cur->column = cur->min_column;
    cur->level = q.pyramid_level;
    cur->interleave = q.interleave;
    stream->tile_query = 1;
  } else {
    cur->band = -1;
  }
  return c.end(rc);
}

int TQ_stream_get_raster_tile(TQ_STREAM* stream, TQ_RASTILEINFO* tile) {
  Call c(stream);
  if (c.refused()) return c.guard();
  if (tile == nullptr) return c.end(TQ_NULL_ARGUMENT);
  if (stream->state != kRowFetched || stream->tile_query == 0 || stream->tile_cursor == nullptr ||
      stream->pending_tile == nullptr || stream->raster_buffer == nullptr)
    return c.end(TQ_WRONG_STREAM_MODE);
  if (stream->kind != kQueryStream) return c.end(TQ_INVALID_DATA_TYPE);
  // Without an area of its own the caller gets the stream's scratch area, which is allocated once
  // at the raster buffer's size. The stream keeps ownership, and a later tile read into it
  // overwrites the bytes.
  if (tile->pixel_data == nullptr) {
    if (stream->scratch_tile == nullptr) {
      stream->scratch_tile = static_cast<TQ_RASTILEINFO*>(std::calloc(1, sizeof(TQ_RASTILEINFO)));
      if (stream->scratch_tile == nullptr) return c.end(TQ_CLIENT_OUT_OF_MEMORY);
    }
    if (stream->scratch_tile->pixel_data == nullptr) {
      stream->scratch_tile->pixel_data =
          TQS_buffer_alloc(static_cast<std::size_t>(RB_get_buffer_size(stream->raster_buffer)));
      if (stream->scratch_tile->pixel_data == nullptr) return c.end(TQ_CLIENT_OUT_OF_MEMORY);
    }
    tile->pixel_data = stream->scratch_tile->pixel_data;
  }
  return c.end(next_position(stream, c, tile));
}

int TQ_stream_last_inserted_raster_id(TQ_STREAM* stream, int* raster_id) {
  // Checked before the stream is touched, so this error is returned without going through end().
  if (raster_id == nullptr) return TQ_NULL_ARGUMENT;
  Call c(stream);
  if (c.refused()) return c.guard();
  if (stream->state != 2 && stream->state != 3) return c.end(TQ_WRONG_STREAM_MODE);
  if (stream->kind != kInsertStream) return c.end(TQ_INVALID_STREAM_OPERATION);
  // A borrowed view of the row for the raster check; it points at the stream's own arrays.
  TQS_ROW_POINTERS row{};
  row.column_count = stream->row.column_count;
  row.columns = stream->row.column_defs;
  row.indicators = stream->row.indicators;
  row.values = stream->row.values;
  if (TQS_raster_present(&row) == 0) return c.end(kNoConnection);
  // No id above 0 has been recorded for this stream yet.
  if (stream->last_raster_id <= 0) return c.end(TQ_WRONG_STREAM_MODE);
  *raster_id = stream->last_raster_id;
  return c.end(0);
}

}  // extern "C"

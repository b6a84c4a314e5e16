// valwork's half of a raster load, after the row of an insert or row update whose raster
// column holds a load attribute (docs/protocol/requests.md, "Raster loads"): the raster
// column id, the attribute and its colour map; the raster and its bands made (or, for an
// update, found); the status, the band count and the band records; then raster buffers of
// level-0 tiles, each answered with a status, until the last, after which the band masks and
// pyramids are built and the final status goes out. The whole load is one transaction.
#include "outside/hosts/valwork_raster_load.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_raster_tiles.h"
#include "outside/hosts/request_args.h"
#include "outside/hosts/valwork_reply.h"
#include "vek/channel.h"
#include "vek/channel_raster.h"
#include "vek/db_raster.h"
#include "vek/db_stream_segments.h"
#include "vek/rb_buffer.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_raster.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace vek::hosts {
namespace {

// The receiver's raster buffer holds at least what a client's does.
constexpr int kLoadBufferBytes = 1 << 20;
constexpr int32_t kMaxBands = 20000;  // what a band list reader takes
constexpr int32_t kMaxColormap = 1 << 20;
constexpr int64_t kMaxTiles = int64_t{1} << 26;  // level-0 tiles of one band
constexpr int32_t kColormapObject = 3;
constexpr int32_t kInsert = 2, kSetRow = 8, kUpdateRow = 10;

bool valid_pixel_type(int32_t t) {
  for (const int32_t v : {8, 32, 64, 65, 128, 129, 256, 257, 258, 512})
    if (t == v) return true;
  return false;
}

// The load's writes stay uncommitted until its end: the raster storage and the tile writes
// commit only outside a user transaction, so the load runs as one (with no autocommit
// interval). Unless finished, the destructor rolls back what the load wrote; inside the
// client's own transaction that is left to the client, whose rollback takes the load with it.
class LoadTransaction {
 public:
  explicit LoadTransaction(DB_SESSION* session)
      : s_(session),
        user_(session->user_transaction != 0),
        interval_(session->autocommit_interval) {
    s_->user_transaction = 1;
    s_->autocommit_interval = 0;
  }
  ~LoadTransaction() {
    restore();
    if (finished_) return;
    DB_trans_updt_rollback(s_);
  }
  LoadTransaction(const LoadTransaction&) = delete;
  LoadTransaction& operator=(const LoadTransaction&) = delete;
  // The load succeeded: the request's commit (or the client's) ends the transaction.
  void finish() {
    finished_ = true;
    restore();
  }

 private:
  void restore() {
    s_->user_transaction = user_ ? 1 : 0;
    s_->autocommit_interval = interval_;
  }
  DB_SESSION* s_;
  bool user_;
  int32_t interval_;
  bool finished_ = false;
};

// One band of the load with its level-0 tile grid and the tiles this load stored.
struct BandGrid {
  TQ_RASBANDINFO band{};
  int32_t columns = 0, rows = 0;
  std::vector<uint8_t> stored;
};

// The band's first pixel within its first tile (0 when the extent is empty or starts at
// the tile origin), as the band storage counts it.
void grid_of(BandGrid& g) {
  const TQ_RASBANDINFO& b = g.band;
  int64_t px = 0, py = 0;
  const TQ_ENVELOPE& e = b.extent;
  const bool empty = e.maxx < e.minx || e.maxy < e.miny;
  if (!empty && !(b.tile_origin_x == e.minx && b.tile_origin_y == e.maxy) && b.band_width > 1 &&
      b.band_height > 1) {
    const double cw = (e.maxx - e.minx) / (b.band_width - 1);
    const double ch = (e.maxy - e.miny) / (b.band_height - 1);
    if (cw > 0) px = static_cast<int64_t>((e.minx - b.tile_origin_x) / cw);
    if (ch > 0) py = static_cast<int64_t>((b.tile_origin_y - e.maxy) / ch);
  }
  const int64_t tw = std::max(1, b.tile_width), th = std::max(1, b.tile_height);
  g.columns = static_cast<int32_t>((b.band_width + px + tw - 1) / tw);
  g.rows = static_cast<int32_t>((b.band_height + py + th - 1) / th);
  g.stored.assign(static_cast<std::size_t>(g.columns) * static_cast<std::size_t>(g.rows), 0);
}

// The levels a maximum level of -1 asks for: halving the band until one tile holds the level.
int32_t levels_for(const TQ_RASBANDINFO& b) {
  int64_t w = b.band_width, h = b.band_height;
  const int64_t tw = std::max(1, b.tile_width), th = std::max(1, b.tile_height);
  int32_t level = 0;
  while (w > tw || h > th) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++level;
  }
  return level;
}

// The pyramid bits of the attribute for band b.
int32_t pyramid_flags(const TQ_RASTERATTR& a, const TQ_RASBANDINFO& b) {
  if (a.pyramid_set == 0) return 0;
  const int32_t max = a.max_level < 0 ? levels_for(b) : a.max_level;
  if (max <= 0) return 0;
  return (max << TQ_BAND_MAX_LEVEL_SHIFT) | (a.interpolation & TQ_BAND_INTERPOLATION) |
         (a.skip_level_1 != 0 ? TQ_BAND_SKIP_LEVEL_1 : 0);
}

// The band's pyramid bits replaced by the attribute's.
void take_pyramid(TQ_RASBANDINFO& b, const TQ_RASTERATTR& a) {
  constexpr int32_t kKept = 0xFFFF & ~(TQ_BAND_INTERPOLATION | TQ_BAND_SKIP_LEVEL_1);
  b.band_flags = (b.band_flags & kKept) | pyramid_flags(a, b);
}

class Loader {
 public:
  Loader(Server& s, DB_STREAM* stream, int kind, TQS_ROW_POINTERS& row,
         const std::function<int()>& write_row)
      : s_(s), stream_(stream), kind_(kind), row_(row), write_row_(write_row) {}
  ~Loader() {
    RB_free(&rb_);
    if (keep_ids_) return;
    for (const int32_t id : new_band_ids_) raster_return_id(s_, column_id_, true, id);
    if (new_raster_id_ > 0) raster_return_id(s_, column_id_, false, new_raster_id_);
  }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  int run();

 private:
  int read_request();
  int check() const;
  bool pyramid_only() const {
    return kind_ != kInsert && a_.pyramid_set != 0 && a_.tile_width == 0 && a_.tile_height == 0 &&
           a_.image_width == 0 && a_.image_height == 0 && a_.pixel_type == 0 &&
           a_.band_count == 0 && a_.mosaic_mode == 0;
  }
  int existing_raster(int32_t* raster_id);
  int list_bands(int32_t raster_id);
  int make_raster();
  int rebuild_pyramids();
  int set_row_raster(int32_t raster_id);
  int send_bands();
  int store_tiles(bool* last);
  int store_tile(const TQ_RASTILEINFO& tile);
  int finish_bands();
  int merge_with_stored(const TQ_RASBANDINFO& band, const TQ_RASTILEINFO& tile, int32_t* length);
  // A refusal before the exchange's status: the status, which the dispatch follows with
  // the request's last answer.
  int refuse(int code) {
    if (CH_write_long(s_.channel, code) != 0 || CH_flush(s_.channel) != 0) return kBroken;
    return code;
  }

  Server& s_;
  DB_STREAM* stream_;
  int kind_;
  TQS_ROW_POINTERS& row_;
  const std::function<int()>& write_row_;
  TQ_RASTERATTR a_{};
  std::vector<uint8_t> colormap_;
  int32_t column_id_ = 0;
  int raster_index_ = -1;
  bool mosaic_ = false;
  std::vector<BandGrid> bands_;
  std::vector<int32_t> new_band_ids_;
  int32_t new_raster_id_ = 0;
  bool keep_ids_ = false;
  RB_BUFFER* rb_ = nullptr;
  std::vector<unsigned char> block_;
};

int Loader::read_request() {
  if (CH_read_long(s_.channel, &column_id_) != 0 || CH_read_rasterattr(s_.channel, &a_) != 0)
    return kBroken;
  // Only the attribute's values came: its pointers are not this process's.
  a_.callback = nullptr;
  a_.user_data = nullptr;
  a_.colormap = nullptr;
  a_.connection = nullptr;
  a_.raster_info = nullptr;
  a_.bands = nullptr;
  if (a_.colormap_length > 0) {
    if (a_.colormap_length > kMaxColormap) return kBroken;
    if (read_block_growing(s_.channel, a_.colormap_length, &colormap_) != 0) return kBroken;
  }
  return 0;
}

int Loader::check() const {
  if (stream_->raster.raster_column_id <= 0) return TQ_RASTER_COLUMN_NOEXIST;
  if (column_id_ != stream_->raster.raster_column_id || raster_index_ < 0)
    return TQ_INVALID_ARGUMENT;
  if (kind_ != kInsert && kind_ != kSetRow && kind_ != kUpdateRow)
    return TQ_INVALID_STREAM_OPERATION;
  if (a_.for_loading == 0) return TQ_INVALID_ARGUMENT;
  if (pyramid_only()) return 0;
  const bool tiles_ok = a_.mosaic_mode != 0 && kind_ != kInsert
                            ? a_.tile_width >= 0 && a_.tile_height >= 0
                            : a_.tile_width > 0 && a_.tile_height > 0;
  if (a_.image_width <= 0 || a_.image_height <= 0 || !tiles_ok || a_.band_count <= 0 ||
      a_.band_count > kMaxBands || !valid_pixel_type(a_.pixel_type) ||
      (a_.compression_type != 0 && a_.compression_type != 1) ||
      (a_.pyramid_set != 0 && (a_.max_level < -1 || a_.interpolation < 0 || a_.interpolation > 3)))
    return TQ_INVALID_ARGUMENT;
  if (!colormap_.empty() && a_.band_count != 1) return TQ_INVALID_ARGUMENT;
  // The tile grid this server keeps per band while the tiles come.
  if (a_.tile_width > 0 && a_.tile_height > 0) {
    const int64_t across = (int64_t{a_.image_width} + a_.tile_width - 1) / a_.tile_width;
    const int64_t down = (int64_t{a_.image_height} + a_.tile_height - 1) / a_.tile_height;
    if (across * down > kMaxTiles) return TQ_INVALID_ARGUMENT;
  }
  return 0;
}

// The raster the edited row refers to (0 when it has none).
int Loader::existing_raster(int32_t* raster_id) {
  *raster_id = 0;
  if (kind_ == kInsert) return 0;
  // An empty column name reads the row's raster column through the edit's row condition.
  return DB_stream_query_raster_id(stream_, "", row_.values, 1, raster_id);
}

int Loader::list_bands(int32_t raster_id) {
  TQ_RASBANDINFO band{};
  int rc = DB_rasterband_first(s_.session, column_id_, raster_id, &band);
  for (; rc == 0; rc = DB_rasterband_next(s_.session, column_id_, &band)) {
    BandGrid g;
    g.band = band;
    grid_of(g);
    bands_.push_back(std::move(g));
  }
  if (rc != TQ_FINISHED) return rc;
  return bands_.empty() ? TQ_RASTERBAND_NOEXIST : 0;
}

// A new raster and its bands as the attribute describes them; the colour map goes to the
// single band.
int Loader::make_raster() {
  if (const int rc = raster_new_id(s_, column_id_, false, &new_raster_id_); rc != 0) {
    new_raster_id_ = 0;
    return rc;
  }
  TQ_RASTERINFO raster{};
  raster.raster_id = new_raster_id_;
  raster.raster_column_id = column_id_;
  if (const int rc = DB_raster_def_insert(s_.session, &raster); rc != 0) return rc;
  const TQ_ENVELOPE& e = a_.extent;
  const bool empty = e.maxx < e.minx || e.maxy < e.miny;
  for (int32_t k = 0; k < a_.band_count; ++k) {
    BandGrid g;
    TQ_RASBANDINFO& b = g.band;
    if (const int rc = raster_new_id(s_, column_id_, true, &b.band_id); rc != 0) return rc;
    new_band_ids_.push_back(b.band_id);
    b.band_number = k + 1;
    b.pixel_type = (a_.pixel_type << 16) | (a_.compression_type << 10);
    b.band_width = a_.image_width;
    b.band_height = a_.image_height;
    b.tile_width = a_.tile_width;
    b.tile_height = a_.tile_height;
    b.band_flags = pyramid_flags(a_, b) | (colormap_.empty() ? 0 : TQ_BAND_HAS_COLORMAP);
    b.raster_id = new_raster_id_;
    b.raster_column_id = column_id_;
    b.extent = e;
    // A load places the image's first pixel at its tile grid's origin.
    b.tile_origin_x = empty ? 0.0 : e.minx;
    b.tile_origin_y = empty ? 0.0 : e.maxy;
    if (const int rc = DB_rasterband_def_insert(s_.session, &b); rc != 0) return rc;
    if (!colormap_.empty()) {
      if (const int rc = DB_rasterband_set_serialized_object(
              s_.session, column_id_, b.band_id, kColormapObject, colormap_.data(),
              static_cast<int32_t>(colormap_.size()), 0);
          rc != 0)
        return rc;
    }
    grid_of(g);
    bands_.push_back(std::move(g));
  }
  return 0;
}

// A pyramid-only update: each band takes the attribute's pyramid, its visible pyramid tiles
// go and the levels are built again from level 0.
int Loader::rebuild_pyramids() {
  for (BandGrid& g : bands_) {
    TQ_RASBANDINFO& b = g.band;
    // The levels the band has now go, then it takes the new ones.
    if (const int rc = DB_rasterband_delete_pyramid(s_.session, &b, 1); rc != 0) return rc;
    take_pyramid(b, a_);
    if (const int rc = DB_rasterband_def_update(s_.session, &b); rc != 0) return rc;
    if ((b.band_flags >> 16) > 0) {
      if (const int rc = DB_rasterband_build_pyramid(s_.session, &b, a_.interpolation); rc != 0)
        return rc;
    }
  }
  return 0;
}

int Loader::set_row_raster(int32_t raster_id) {
  auto* value = static_cast<TQ_RASTERATTR*>(row_.values[raster_index_]);
  value->raster_id = raster_id;
  return write_row_();
}

int Loader::send_bands() {
  std::vector<TQ_RASBANDINFO> records;
  for (const BandGrid& g : bands_) records.push_back(g.band);
  const auto n = static_cast<int32_t>(records.size());
  if (CH_write_long(s_.channel, 0) != 0 || CH_write_long(s_.channel, n) != 0 ||
      CH_write_rasterband_list(s_.channel, records.data(), n) != 0 || CH_flush(s_.channel) != 0)
    return kBroken;
  return 0;
}

int Loader::store_tile(const TQ_RASTILEINFO& tile) {
  BandGrid* g = nullptr;
  for (BandGrid& b : bands_)
    if (b.band.band_id == tile.band_id) g = &b;
  if (g == nullptr || tile.level != 0 || tile.row < 0 || tile.row >= g->rows || tile.column < 0 ||
      tile.column >= g->columns || tile.pixel_type != g->band.pixel_type)
    return TQ_INVALID_ARGUMENT;
  int32_t length = tile.data_length;
  if (mosaic_) {
    // The tile it replaces is set aside; where the new one leaves pixels out, they come
    // from it.
    if (const int rc = merge_with_stored(g->band, tile, &length); rc != 0) return rc;
    if (const int rc =
            DB_stream_save_conflict_tile(stream_, tile.band_id, 0, tile.row, tile.column);
        rc != 0)
      return rc;
  }
  if (const int rc = DB_execute_insert_tile(stream_, tile.band_id, tile.row, tile.column, 0,
                                            block_.data(), length);
      rc != 0)
    return rc;
  g->stored[static_cast<std::size_t>(tile.row) * static_cast<std::size_t>(g->columns) +
            static_cast<std::size_t>(tile.column)] = 1;
  return 0;
}

// One buffer of tiles; *last when the client marked it so. The client's error ends the load.
int Loader::store_tiles(bool* last) {
  RB_reset(rb_);
  if (RB_receive_buffer(rb_, s_.channel) != 0) return kBroken;
  *last = RB_is_last(rb_) != 0;
  if (const int error = RB_get_error(rb_); error != 0) {
    *last = true;
    return error;
  }
  TQ_RASTILEINFO tile{};
  while (RB_is_empty(rb_) == 0) {
    tile.pixel_data = block_.data() + 4;
    if (const int rc = RB_get_tile(rb_, &tile, 0); rc != 0) return TQ_INVALID_ARGUMENT;
    if (const int rc = store_tile(tile); rc != 0) return rc;
  }
  return 0;
}

// A mosaic tile that covers part of its tile (its mask follows its pixels) over the tile
// stored there: the stored pixels fill what the new tile leaves out, and the masks join. Both
// are in the stored form, so pixels are taken whole whatever their byte order; compressed
// tiles are inflated first and the result deflated again. *length becomes the new tile's.
int Loader::merge_with_stored(const TQ_RASBANDINFO& band, const TQ_RASTILEINFO& tile,
                              int32_t* length) {
  const int64_t pixels = int64_t{band.tile_width} * band.tile_height;
  const int64_t bits = (static_cast<uint32_t>(band.pixel_type) >> 16) >> 3;
  const int64_t data_bytes = (pixels * bits + 7) / 8, mask_bytes = (pixels + 7) / 8;
  const bool compressed = ((band.pixel_type >> 10) & 0x3F) == 1;
  const auto room = static_cast<uint32_t>(data_bytes + mask_bytes);
  // The tile in plain bytes (inflated when it is compressed).
  const auto plain = [&](const unsigned char* bytes, int32_t n,
                         std::vector<unsigned char>* out) -> int {
    if (!compressed) {
      out->assign(bytes, bytes + n);
      return 0;
    }
    out->assign(room, 0);
    uint32_t got = room;
    if (TQS_uncompress_buffer(out->data(), &got, bytes, static_cast<uint32_t>(n)) != 0)
      return TQ_INVALID_ARGUMENT;
    out->resize(got);
    return 0;
  };
  std::vector<unsigned char> fresh;
  if (const int rc = plain(block_.data() + 4, tile.data_length, &fresh); rc != 0) return rc;
  if (static_cast<int64_t>(fresh.size()) != data_bytes + mask_bytes) return 0;  // complete
  void* stored = nullptr;
  int32_t stored_length = 0;
  if (const int rc = DB_stream_fetch_pixel_data(stream_, tile.band_id, 0, tile.row, tile.column,
                                                &stored, &stored_length);
      rc != 0)
    return rc;
  if (stored == nullptr || stored_length <= 0) return 0;  // nothing there before
  std::vector<unsigned char> old;
  if (const int rc = plain(static_cast<const unsigned char*>(stored), stored_length, &old); rc != 0)
    return rc;
  if (static_cast<int64_t>(old.size()) != data_bytes &&
      static_cast<int64_t>(old.size()) != data_bytes + mask_bytes)
    return TQ_INVALID_ARGUMENT;
  const bool old_masked = static_cast<int64_t>(old.size()) > data_bytes;
  const auto bit_of = [](const unsigned char* p, int64_t i) {
    return ((p[i >> 3] >> (7 - (i & 7))) & 1) != 0;
  };
  unsigned char* mask = fresh.data() + data_bytes;
  bool full = true;
  for (int64_t i = 0; i < pixels; ++i) {
    if (bit_of(mask, i)) continue;
    if (old_masked && !bit_of(old.data() + data_bytes, i)) {
      full = false;
      continue;
    }
    if (bits % 8 == 0) {
      std::memcpy(fresh.data() + i * (bits / 8), old.data() + i * (bits / 8),
                  static_cast<std::size_t>(bits / 8));
    } else {
      for (int64_t k = 0; k < bits; ++k) {
        const int64_t at = i * bits + k;
        const auto one = static_cast<unsigned char>(0x80u >> (at & 7));
        fresh[static_cast<std::size_t>(at >> 3)] = static_cast<unsigned char>(
            bit_of(old.data(), at) ? fresh[static_cast<std::size_t>(at >> 3)] | one
                                   : fresh[static_cast<std::size_t>(at >> 3)] & ~one);
      }
    }
    mask[i >> 3] = static_cast<unsigned char>(mask[i >> 3] | (0x80u >> (i & 7)));
  }
  if (full) fresh.resize(static_cast<std::size_t>(data_bytes));
  if (!compressed) {
    std::memcpy(block_.data() + 4, fresh.data(), fresh.size());
    *length = static_cast<int32_t>(fresh.size());
    return 0;
  }
  auto out = static_cast<uint32_t>(block_.size() - 4);
  if (TQS_compress_buffer(block_.data() + 4, &out, fresh.data(),
                          static_cast<uint32_t>(fresh.size())) != 0)
    return TQ_INVALID_ARGUMENT;
  *length = static_cast<int32_t>(out);
  return 0;
}

// After the last buffer: each band's tile mask (with what an update's band held before) and
// its pyramid.
int Loader::finish_bands() {
  for (BandGrid& g : bands_) {
    TQS_RASTER_BITMAP* old = nullptr;
    int32_t columns = 0, rows = 0;
    if (kind_ != kInsert)
      if (const int rc = DB_rasterband_get_bitmap_mask(s_.session, &g.band, &old, &columns, &rows);
          rc != 0 && rc != TQ_INVALID_RASTERBAND_MASK)
        return rc;
    TQS_RASTER_BITMAP* mask = TQS_raster_bitmap_create(g.columns, g.rows, nullptr, 0, 0);
    if (mask == nullptr) {
      TQS_raster_bitmap_free(old, 1);
      return TQ_SERVER_OUT_OF_MEMORY;
    }
    for (int32_t r = 0; r < g.rows; ++r)
      for (int32_t c = 0; c < g.columns; ++c) {
        const bool here =
            g.stored[static_cast<std::size_t>(r) * static_cast<std::size_t>(g.columns) +
                     static_cast<std::size_t>(c)] != 0;
        if (here || (mosaic_ && old != nullptr && TQS_raster_bitmap_get(old, c, r) != 0))
          TQS_raster_bitmap_set(mask, c, r, 1);
      }
    TQS_raster_bitmap_free(old, 1);
    int rc = DB_rasterband_set_bitmap_mask(s_.session, &g.band, mask);
    TQS_raster_bitmap_free(mask, 1);
    if (rc != 0) return rc;
    if ((static_cast<uint32_t>(g.band.band_flags) >> 16) > 0) {
      rc = DB_rasterband_build_pyramid(s_.session, &g.band, 0);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

int Loader::run() {
  if (const int rc = read_request(); rc != 0) return rc;
  for (int16_t k = 0; k < row_.column_count; ++k)
    if (row_.columns[k].column_type == TQ_RASTER && row_.indicators[k] == TQS_INDICATOR_VALUE) {
      raster_index_ = k;
      break;
    }
  if (const int rc = check(); rc != 0) return refuse(rc);
  LoadTransaction tx(s_.session);
  int32_t raster_id = 0;
  if (const int rc = existing_raster(&raster_id); rc != 0) return refuse(rc);
  if (pyramid_only()) {
    if (raster_id <= 0) return refuse(TQ_RASTER_NOEXIST);
    int rc = list_bands(raster_id);
    if (rc == 0) rc = rebuild_pyramids();
    if (rc == 0) rc = set_row_raster(raster_id);
    if (rc != 0) return refuse(rc);
    if (CH_write_long(s_.channel, 0) != 0) return kBroken;
    tx.finish();
    return done(s_);
  }
  // A new raster takes the attribute's tiles (a mosaic's may leave them to the raster).
  if (raster_id <= 0 && (a_.tile_width <= 0 || a_.tile_height <= 0))
    return refuse(TQ_INVALID_ARGUMENT);
  mosaic_ = raster_id > 0 && a_.mosaic_mode != 0;
  int rc = raster_id > 0 ? list_bands(raster_id) : make_raster();
  if (rc == 0 && raster_id > 0 && !mosaic_) {
    // A whole new image over the raster: its level-0 tiles and pyramid go first.
    for (BandGrid& g : bands_) {
      const int32_t window[4] = {0, 0, g.columns - 1, g.rows - 1};
      rc = DB_rasterband_delete_tiles(s_.session, &g.band, window, 0, 0);
      if (rc == 0) rc = DB_rasterband_delete_pyramid(s_.session, &g.band, 1);
      if (rc != 0) break;
    }
  }
  if (rc == 0 && raster_id > 0 && a_.pyramid_set != 0) {
    for (BandGrid& g : bands_) {
      take_pyramid(g.band, a_);
      if ((rc = DB_rasterband_def_update(s_.session, &g.band)) != 0) break;
    }
  }
  if (rc == 0) rc = set_row_raster(raster_id > 0 ? raster_id : new_raster_id_);
  if (rc != 0) return refuse(rc);
  if (RB_init(&rb_, kLoadBufferBytes) != 0) return refuse(TQ_SERVER_OUT_OF_MEMORY);
  block_.assign(kLoadBufferBytes + 4, 0);
  if (send_bands() != 0) return kBroken;
  for (;;) {
    bool last = false;
    rc = store_tiles(&last);
    if (rc == kBroken) return kBroken;
    if (rc == 0 && last) rc = finish_bands();
    if (rc != 0) {
      // A failed buffer other than the last is answered first; the request's last answer
      // follows from the dispatch.
      if (!last && (CH_write_long(s_.channel, rc) != 0 || CH_flush(s_.channel) != 0))
        return kBroken;
      return rc;
    }
    if (last) break;
    if (CH_write_long(s_.channel, 0) != 0 || CH_flush(s_.channel) != 0) return kBroken;
  }
  tx.finish();
  keep_ids_ = true;
  return done(s_);
}

}  // namespace

int raster_load(Server& s, DB_STREAM* stream, int kind, TQS_ROW_POINTERS& row,
                const std::function<int()>& write_row) {
  Loader load(s, stream, kind, row, write_row);
  return load.run();
}

int raster_refused_in_buffer(const TQS_ROW_POINTERS& row) {
  return TQS_raster_present(&row) != 0 ? TQ_INVALID_STREAM_OPERATION : 0;
}

}  // namespace vek::hosts

// The raster load of an insert or update stream: after the row, the attribute goes to the
// server, which answers with the raster's bands; the caller's callback then delivers the
// pixels (scanlines, or whole tiles in tile mode), which are cut into the level-0 tiles of
// each band and streamed in raster buffers, one status read per buffer.
#include "client/raster/raster_load.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "base/system/channel.h"
#include "vek/channel.h"
#include "vek/channel_raster.h"
#include "vek/rb_buffer.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_connection.h"

namespace {

// Result codes and sizes local to the load. kBufferFull is what RB_put_tile returns when a tile no
// longer fits, and stream_tiles takes it as a cue to send the buffer, not as a failure.
constexpr int kBadValue = -41;
constexpr int kTileCountWrong = -295;
constexpr int kMosaicMismatch = -303;
constexpr int kBufferFull = -3001;
constexpr int kBufferBytes = 1 << 20;
constexpr int32_t kInsertKind = 2, kUpdateByIdKind = 8, kUpdateRowKind = 10;

// In mosaic mode a zero tile size passes, because place() takes the tile size from the band and
// compares it with the attribute's only outside mosaic mode.
bool tile_size_ok(const TQ_RASTERATTR* a) {
  return a->mosaic_mode != 0 ? a->tile_width >= 0 && a->tile_height >= 0
                             : a->tile_width > 0 && a->tile_height > 0;
}

// An attribute without pixels: no callback and each image field zero. On an update with
// pyramid_set, run() stops after the server's first status for a request without a callback.
bool pyramid_only(const TQ_RASTERATTR* a) {
  return a->callback == nullptr && a->tile_width == 0 && a->tile_height == 0 &&
         a->image_width == 0 && a->image_height == 0 && a->pixel_type == 0 && a->band_count == 0 &&
         a->mosaic_mode == 0;
}

// Pixel 0 is the high bit of byte 0. For i = 10 the byte is 10 >> 3 = 1 and the bit is 0x80 >> 2 =
// 0x20. It can only turn bits on, so a target must start zeroed.
inline void set_bit(unsigned char* p, int64_t i) {
  p[i >> 3] = static_cast<unsigned char>(p[i >> 3] | (0x80u >> (i & 7)));
}
inline bool bit(const unsigned char* p, int64_t i) {
  return ((p[i >> 3] >> (7 - (i & 7))) & 1) != 0;
}

// n bits from bit offset `from` of src to bit offset `to` of a zeroed dst, first bit first.
void copy_bits(const unsigned char* src, int64_t from, unsigned char* dst, int64_t to, int64_t n) {
  // Goes bit by bit because the two offsets may stand at different places within their bytes, as
  // when an image starts in the middle of a tile.
  for (int64_t k = 0; k < n; ++k)
    if (bit(src, from + k)) set_bit(dst, to + k);
}

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// Plain division truncates toward zero, which would put an image left of or above the grid origin
// into tile 0. Here floor_div(-5, 128) is -((5 + 127) / 128) = -1. The divisor must be positive.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One load from the attribute to the last buffer. run() sends the attribute and reads the bands,
// place() fixes the geometry, and stream_tiles() alternates between filling a batch of tiles and
// putting it in the raster buffer. In scanline mode the position (band_, tile_row_, image_row_,
// consumed_) lives in the members, since a delivery of the callback and a row of tiles need not
// end together.
class Load {
 public:
  Load(TQ_STREAM* s, TQ_RASTERATTR* a) : s_(s), a_(a), ch_(s->connection->channel) {}
  int run(int32_t kind);

 private:
  int read_bands();
  int place(bool update);
  int fill_scanlines(int* count);
  int fill_tiles(int* count);
  int next_data();
  void copy_scanline();
  void complete_row();
  int stream_tiles();
  int previous_status();
  int send();
  int fail(int code);

  TQ_STREAM* s_;
  TQ_RASTERATTR* a_;
  CHANNEL* ch_;
  RB_BUFFER* rb_ = nullptr;
  std::vector<TQ_RASBANDINFO> bands_;
  // At most one status is outstanding: it is read before the next buffer goes out, so the client
  // can fill a buffer while the server works on the previous one.
  bool status_due_ = false;  // a buffer was sent whose status is still to be read
  // What the callback delivered last.
  unsigned char* data_ = nullptr;
  int length_ = 0;
  unsigned char* mask_ = nullptr;
  int mask_length_ = 0;
  bool have_data_ = false;
  // Counted in pixels, not bytes, so that the same value indexes the data (times bits_) and the
  // mask (one bit per pixel).
  int64_t consumed_ = 0;  // pixels of the current data already copied
  int64_t bits_ = 0;
  int64_t width_ = 0, height_ = 0, tw_ = 0, th_ = 0;
  // across_ and down_ count the tiles the image touches. The offsets are the image's first pixel
  // within its first tile, and the starts are that tile's place in the band's grid, which may be
  // negative.
  int64_t across_ = 0, down_ = 0, col_off_ = 0, row_off_ = 0, start_col_ = 0, start_row_ = 0;
  int64_t last_col_rem_ = 0, last_row_rem_ = 0;
  int64_t data_bytes_ = 0, mask_bytes_ = 0, tile_bytes_ = 0;
  int64_t image_row_ = 0, tile_row_ = 0;
  std::size_t band_ = 0;
  // Pixels and masks of one row of tiles, across_ pieces of tile_bytes_ each. The records in
  // tiles_ point into it in scanline mode.
  std::vector<unsigned char> row_;
  std::vector<TQ_RASTILEINFO> tiles_;
  int batch_ = 0;
};

int Load::read_bands() {
  int32_t n = 0;
  if (CH_read_long(ch_, &n) != 0) return TQ_NET_FAILURE;
  if (n < 1) return TQ_RASTERBAND_NOEXIST;
  bands_.assign(static_cast<std::size_t>(n), TQ_RASBANDINFO{});
  int32_t got = 0;
  // The list is read into exactly n records, so a different count means the stream is out of step
  // and is treated as a network failure.
  if (vek::ch::read_rasterband_list(ch_, std::span<TQ_RASBANDINFO>(bands_), &got) != 0 || got != n)
    return TQ_NET_FAILURE;
  return 0;
}

// Where the image lies in the bands' tile grid.
int Load::place(bool update) {
  const TQ_RASBANDINFO& b = bands_[0];
  // The band carries its pixel type in the upper 16 bits of the word, the attribute as a plain
  // value. Only the first band is compared.
  if ((b.pixel_type >> 16) != a_->pixel_type ||
      static_cast<int32_t>(bands_.size()) != a_->band_count)
    return TQ_INVALID_ARGUMENT;
  if (a_->mosaic_mode == 0 && (b.tile_width != a_->tile_width || b.tile_height != a_->tile_height))
    return TQ_INVALID_ARGUMENT;
  if (!update && (b.band_width != a_->image_width || b.band_height != a_->image_height))
    return TQ_INVALID_ARGUMENT;
  tw_ = b.tile_width;
  th_ = b.tile_height;
  if (tw_ <= 0 || th_ <= 0) return TQ_INVALID_ARGUMENT;
  if (update && a_->mosaic_mode != 0) {
    const TQ_ENVELOPE& e = b.extent;
    // The cell sizes below divide by size minus one, so each dimension must be at least 2. An
    // empty band extent gives no cell size to compare with.
    if (e.maxx < e.minx || e.maxy < e.miny || b.band_width < 2 || b.band_height < 2 ||
        a_->image_width < 2 || a_->image_height < 2)
      return kMosaicMismatch;
    // Extents run from the first cell's centre to the last one's, hence the minus one: 101 columns
    // over an extent of 1000 give a cell size of 10.
    const double bcw = (e.maxx - e.minx) / (b.band_width - 1);
    const double bch = (e.maxy - e.miny) / (b.band_height - 1);
    const double acw = (a_->extent.maxx - a_->extent.minx) / (a_->image_width - 1);
    const double ach = (a_->extent.maxy - a_->extent.miny) / (a_->image_height - 1);
    if (TQS_cell_size_equal(bcw, acw, e.maxx) == 0 || TQS_cell_size_equal(bch, ach, e.maxy) == 0)
      return kMosaicMismatch;
    const auto col =
        static_cast<int64_t>(round_half_away((a_->extent.minx - b.tile_origin_x) / bcw));
    // Rows count downward from the origin, so the image's top edge is subtracted from the origin
    // and not the other way round.
    const auto row =
        static_cast<int64_t>(round_half_away((b.tile_origin_y - a_->extent.maxy) / bch));
    // With col = -5 and tiles 128 wide, start_col_ is -1 and col_off_ is -5 + 128 = 123. The floor
    // keeps the offset within 0 to tw_ - 1.
    start_col_ = floor_div(col, tw_);
    start_row_ = floor_div(row, th_);
    col_off_ = col - start_col_ * tw_;
    row_off_ = row - start_row_ * th_;
    width_ = a_->image_width;
    height_ = a_->image_height;
  } else {
    width_ = b.band_width;
    height_ = b.band_height;
  }
  // Pixels used in the last tile column and row, 0 meaning a full tile. For width 300, offset 123
  // and tiles of 128, the remainder is 423 % 128 = 39 and across_ is 550 / 128 = 4, holding 5,
  // 128, 128 and 39 pixels.
  last_col_rem_ = (col_off_ + width_) % tw_;
  last_row_rem_ = (row_off_ + height_) % th_;
  across_ = (width_ + col_off_ + tw_ - 1) / tw_;
  down_ = (height_ + row_off_ + th_ - 1) / th_;
  bits_ = a_->pixel_type >> 3;
  // A tile is its pixels followed by a mask of one bit per pixel, each part rounded up to whole
  // bytes. Tiles of 128 by 128 with 8-bit pixels take 16384 + 2048 bytes.
  data_bytes_ = (tw_ * th_ * bits_ + 7) / 8;
  mask_bytes_ = (tw_ * th_ + 7) / 8;
  tile_bytes_ = data_bytes_ + mask_bytes_;
  // image_row_ counts from the top of the first tile row, not of the image, so that image_row_ %
  // th_ is directly the row within a tile.
  image_row_ = row_off_;
  return 0;
}

// The next delivery of the callback in scanline mode: 0 with the data (have_data_ false at
// the end of the image), or -1 after its message.
int Load::next_data() {
  void* data = nullptr;
  void* mask = nullptr;
  int length = 0, mask_length = 0;
  const int rc = a_->callback(a_->user_data, &data, &length, &mask, &mask_length);
  if (rc != 0) {
    TQS_print_debug(stderr, "Error in user callback function: %d.\n", rc);
    return -1;
  }
  // No data and a zero return is how the callback ends the image. Whether that came too early is
  // judged in stream_tiles().
  if (length <= 0) {
    have_data_ = false;
    return 0;
  }
  // A scanline is padded to whole bytes: 10 pixels of 1 bit take 2 bytes.
  const int64_t line = (width_ * bits_ + 7) / 8;
  if (data == nullptr || length % line != 0) {
    TQS_print_debug(stderr, "Expecting pixel data by scanlines.\n");
    return -1;
  }
  // Below 8 bits a scanline may end in padding, which the running pixel count in consumed_ cannot
  // skip, so just one line per delivery is taken.
  if (bits_ < 8 && length != line) {
    TQS_print_debug(stderr, "Expecting pixel data by scanline.\n");
    return -1;
  }
  if (a_->mask_mode != 0) {
    if (mask == nullptr || mask_length < 1) {
      TQS_print_debug(stderr, "Expecting image mask.\n");
      return -1;
    }
    // A mask over several scanlines is packed without padding between them: 200 bytes of 16-bit
    // pixels are 100 pixels and need 13 mask bytes.
    const int64_t want = bits_ < 8 ? (width_ + 7) / 8 : ((int64_t{length} * 8 / bits_) + 7) / 8;
    if (mask_length != want) {
      TQS_print_debug(stderr, "Invalid mask length.\n");
      return -1;
    }
  }
  // The pointers are kept, not the contents, so the callback's memory must stay valid until it is
  // called again, which happens once this delivery is used up.
  data_ = static_cast<unsigned char*>(data);
  length_ = length;
  mask_ = static_cast<unsigned char*>(mask);
  mask_length_ = mask_length;
  consumed_ = 0;
  have_data_ = true;
  return 0;
}

// One scanline of the current data into the tile row, each tile column its piece.
void Load::copy_scanline() {
  const int64_t r = image_row_ % th_;
  for (int64_t c = 0; c < across_; ++c) {
    // The image columns falling into tile column c. With col_off_ 123 and tw_ 128, column 0 takes
    // pixels 0 to 4 and column 1 pixels 5 to 132.
    const int64_t x0 = std::max<int64_t>(0, c * tw_ - col_off_);
    const int64_t x1 = std::min<int64_t>(width_, (c + 1) * tw_ - col_off_);
    if (x1 <= x0) continue;
    unsigned char* tile = row_.data() + c * tile_bytes_;
    // Position in pixels within the tile, good for both data and mask. In the example column 0
    // writes from tile column 123.
    const int64_t at = r * tw_ + (x0 + col_off_ - c * tw_);
    const int64_t n = x1 - x0;
    if (bits_ % 8 == 0) {
      const int64_t bytes = bits_ / 8;
      std::memcpy(tile + at * bytes, data_ + (consumed_ + x0) * bytes,
                  static_cast<std::size_t>(n * bytes));
    } else {
      copy_bits(data_, (consumed_ + x0) * bits_, tile, at * bits_, n * bits_);
    }
    if (a_->mask_mode != 0) copy_bits(mask_, consumed_ + x0, tile + data_bytes_, at, n);
  }
  consumed_ += width_;
  ++image_row_;
  if ((consumed_ * bits_ + 7) / 8 >= length_) have_data_ = false;
}

// The records of a completed tile row, with their masks.
void Load::complete_row() {
  const TQ_RASBANDINFO& band = bands_[band_];
  for (int64_t j = 0; j < across_; ++j) {
    unsigned char* tile = row_.data() + j * tile_bytes_;
    unsigned char* mask = tile + data_bytes_;
    // The rectangle of the tile the image covers, both ends included. The first row and column
    // start at the offset, and the last ones end before the remainder.
    const int64_t first_row = tile_row_ == 0 ? row_off_ : 0;
    const int64_t last_row =
        tile_row_ == down_ - 1 && last_row_rem_ > 0 ? last_row_rem_ - 1 : th_ - 1;
    const int64_t first_col = j == 0 ? col_off_ : 0;
    const int64_t last_col = j == across_ - 1 && last_col_rem_ > 0 ? last_col_rem_ - 1 : tw_ - 1;
    const bool partial = first_row > 0 || last_row < th_ - 1 || first_col > 0 || last_col < tw_ - 1;
    int64_t length = data_bytes_;
    if (a_->mask_mode == 0) {
      // Without a caller's mask, a tile at the image's edge gets one marking the covered pixels,
      // so the zero filling is not taken for pixel values. Inner tiles go without.
      if (partial) {
        for (int64_t y = first_row; y <= last_row; ++y)
          for (int64_t x = first_col; x <= last_col; ++x) set_bit(mask, y * tw_ + x);
        length = tile_bytes_;
      }
    } else {
      int64_t set = 0;
      for (int64_t k = 0; k < mask_bytes_; ++k)
        set += std::popcount(static_cast<unsigned>(mask[k]));
      // The mask travels just when it says something. No pixel set makes an empty tile of length
      // 0, and all tw_ * th_ set drops the mask.
      length = set == 0 ? 0 : set == tw_ * th_ ? data_bytes_ : tile_bytes_;
    }
    TQ_RASTILEINFO& t = tiles_[static_cast<std::size_t>(j)];
    t = TQ_RASTILEINFO{};
    std::memcpy(t.tag, "TiE", 4);
    t.band_id = band.band_id;
    t.pixel_type = band.pixel_type;
    t.row = static_cast<int32_t>(tile_row_ + start_row_);
    t.column = static_cast<int32_t>(j + start_col_);
    t.level = 0;
    // Points into row_, which the next fill clears, so the batch must be in the raster buffer
    // before then.
    t.pixel_data = tile;
    t.data_length = static_cast<int32_t>(length);
    t.pixel_count = static_cast<int32_t>(tw_ * th_);
  }
  // Bands arrive one after another, the whole image for each, so after the last tile row the
  // position goes back to the top for the next band.
  if (++tile_row_ == down_) {
    tile_row_ = 0;
    image_row_ = row_off_;
    ++band_;
  }
}

// One row of tiles of the current band; *count 0 at the end of the image, -1 when pixels
// come for a band the raster does not have.
int Load::fill_scanlines(int* count) {
  *count = 0;
  // Clearing is required: copy_bits and set_bit only add bits, and pixels outside the image must
  // stay zero.
  std::fill(row_.begin(), row_.end(), 0);
  for (;;) {
    if (!have_data_) {
      if (const int rc = next_data(); rc != 0) return rc;
      if (!have_data_) return 0;
      if (band_ >= bands_.size()) {
        *count = -1;
        return 0;
      }
    }
    copy_scanline();
    // A row of tiles is done at a tile boundary or at the image's end. With row_off_ 10, height
    // 100 and th_ 64, that is at 64 and at 110.
    if (image_row_ % th_ == 0 || image_row_ == height_ + row_off_) {
      complete_row();
      *count = static_cast<int>(across_);
      return 0;
    }
  }
}

// Tile mode: the callback hands over ready tile records, at most across_ at a time because tiles_
// has that size. Just the records are copied, so the pixels must stay valid until the batch is in
// the buffer.
int Load::fill_tiles(int* count) {
  *count = 0;
  void* list = nullptr;
  int n = 0;
  const int rc = a_->callback(a_->user_data, &list, &n, nullptr, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "User callback function error: %d\n", rc);
    return -1;
  }
  if (n <= 0) return 0;
  if (n > across_ || list == nullptr) return -1;
  const auto* given = static_cast<const TQ_RASTILEINFO*>(list);
  for (int k = 0; k < n; ++k) {
    if (given[k].level != 0) return -1;
    TQ_RASTILEINFO& t = tiles_[static_cast<std::size_t>(k)];
    t = TQ_RASTILEINFO{};
    std::memcpy(t.tag, "TiE", 4);
    t.band_id = given[k].band_id;
    t.pixel_type = given[k].pixel_type;
    t.row = given[k].row;
    t.column = given[k].column;
    t.pixel_count = given[k].pixel_count;
    t.pixel_data = given[k].pixel_data;
    t.data_length = given[k].data_length;
  }
  *count = n;
  return 0;
}

// The status of the buffer sent before, when one is still to be read.
int Load::previous_status() {
  if (!status_due_) return 0;
  // Cleared before the read, so a failed read or a bad status is not followed by a second read for
  // the same buffer.
  status_due_ = false;
  int32_t st = 0;
  if (CH_read_long(ch_, &st) != 0) return TQ_NET_FAILURE;
  return st;
}

int Load::send() {
  if (RB_send_buffer(rb_, ch_) != 0) return TQ_NET_FAILURE;
  status_due_ = true;
  return 0;
}

// The error buffer: the server learns the code and takes nothing of this load.
int Load::fail(int code) {
  // An error the server has already reported for the earlier buffer takes precedence over the
  // local code, and then no error buffer is sent.
  if (const int st = previous_status(); st != 0) return st;
  RB_set_error(rb_, code);
  RB_set_last(rb_);
  if (send() != 0) return TQ_NET_FAILURE;
  status_due_ = false;  // the server's answer to it is the execute's to read
  return code;
}

int Load::stream_tiles() {
  const bool scanlines = a_->tile_mode == 0;
  const int encode = scanlines ? 1 : 0;
  // Tiles still owed over the whole raster: 4 across, 3 down and 3 bands make 36. Each batch
  // lowers it, and the load must end at exactly 0.
  int64_t expected = across_ * down_ * static_cast<int64_t>(bands_.size());
  RB_reset(rb_);
  for (;;) {
    int count = 0;
    if (const int rc = scanlines ? fill_scanlines(&count) : fill_tiles(&count); rc != 0)
      return fail(rc);
    // The callback is asked once more after the last tile, so that surplus data is noticed. A
    // clean end needs no new tiles, none owed and no data left; otherwise the count is reported as
    // wrong.
    if (count < 1 || expected <= 0) {
      if (count != 0 || expected != 0 || have_data_) return fail(kTileCountWrong);
      RB_set_last(rb_);
      // The earlier status must be taken off the channel first, or the execute would read it in
      // place of the last buffer's.
      if (const int st = previous_status(); st != 0) return st;
      if (send() != 0) return TQ_NET_FAILURE;
      status_due_ = false;  // the last buffer's status closes the execute
      return 0;
    }
    for (int k = 0; k < count; ++k) {
      TQ_RASTILEINFO* tile = &tiles_[static_cast<std::size_t>(k)];
      int rc = RB_put_tile(rb_, tile, encode);
      if (rc == kBufferFull) {
        // A tile that does not fit even an empty buffer never will. Without this exit the retry
        // below would repeat endlessly.
        if (RB_is_empty(rb_) != 0) {
          if (const int st = previous_status(); st != 0) return st;
          RB_set_error(rb_, TQ_RASTER_BUFFER_TOO_SMALL);
          RB_set_last(rb_);
          if (send() != 0) return TQ_NET_FAILURE;
          status_due_ = false;
          return TQ_RASTER_BUFFER_TOO_SMALL;
        }
        if (const int st = previous_status(); st != 0) return st;
        if (send() != 0) return TQ_NET_FAILURE;
        RB_reset(rb_);
        --k;  // the same tile into the emptied buffer
        continue;
      }
      if (rc != 0) return fail(rc == -999 ? TQ_CLIENT_OUT_OF_MEMORY : rc);
    }
    expected -= count;
  }
}

int Load::run(int32_t kind) {
  // The attribute's pointers are not the server's: only its values travel.
  if (CH_write_long(ch_, s_->raster_column_id) != 0 || CH_write_rasterattr(ch_, a_) != 0)
    return TQ_NET_FAILURE;
  if (a_->colormap_length > 0 && CH_write_block(ch_, a_->colormap, a_->colormap_length) != 0)
    return TQ_NET_FAILURE;
  int32_t st = 0;
  // The flush must come before the read: the server can only answer a request that has left the
  // client's buffer.
  if (CH_flush(ch_) != 0 || CH_read_long(ch_, &st) != 0) return TQ_NET_FAILURE;
  if (st != 0) return st;
  const bool update = kind == kUpdateByIdKind || kind == kUpdateRowKind;
  // The pyramid request is complete with the status, so neither a band list is read nor a raster
  // buffer sent.
  if (update && a_->callback == nullptr && a_->pyramid_set != 0) return 0;
  if (const int rc = read_bands(); rc != 0) return rc;
  if (kind == kInsertKind) s_->last_raster_id = bands_[0].raster_id;
  // The buffer belongs to the stream and is created on first use, so later loads on the same
  // stream reuse it.
  if (s_->raster_buffer == nullptr && RB_init(&s_->raster_buffer, kBufferBytes) != 0)
    return TQ_CLIENT_OUT_OF_MEMORY;
  rb_ = s_->raster_buffer;
  RB_reset(rb_);
  // From here the server waits for raster buffers, so errors go through fail() and not through a
  // plain return.
  if (const int rc = place(update); rc != 0) return fail(rc);
  if (a_->callback == nullptr) return fail(kBadValue);
  row_.assign(static_cast<std::size_t>(across_ * tile_bytes_), 0);
  tiles_.assign(static_cast<std::size_t>(across_), TQ_RASTILEINFO{});
  const int rc = stream_tiles();
  RB_reset(rb_);
  return rc;
}

}  // namespace

// Checks the attribute before anything is sent, returning 0 or kBadValue. It looks at the
// attribute alone; agreement with the bands is tested later in place().
int cl_raster_check_value(int32_t kind, const TQ_RASTERATTR* a) {
  if (a == nullptr || std::strncmp(a->tag, "AtR", 4) != 0 || a->for_loading == 0) return kBadValue;
  if (a->colormap_length > 0) {
    // A colour map needs exactly one band. As pyramid_only() wants a band count of 0, a colour map
    // cannot accompany a request without pixels.
    if (a->colormap == nullptr || a->band_count != 1) return kBadValue;
    if (a->pyramid_set != 0) {
      if (a->image_width == 0 && a->image_height == 0) return kBadValue;
      if (a->max_level > 0 && a->interpolation != 1) return kBadValue;
    }
  }
  // Only an update may come without a callback; an insert needs pixels even when pyramid_set is
  // given.
  if (a->pyramid_set != 0 && kind != kInsertKind) {
    if (a->callback == nullptr) return pyramid_only(a) ? 0 : kBadValue;
    if (!tile_size_ok(a)) return kBadValue;
  } else if (a->callback == nullptr || !tile_size_ok(a)) {
    return kBadValue;
  }
  if (a->image_width <= 0 || a->image_height <= 0 || a->pixel_type == 0 || a->band_count <= 0)
    return kBadValue;
  return 0;
}

// The Load object lasts for this call and borrows both arguments. What outlives it is on the
// stream: the raster buffer and, after an insert, last_raster_id.
int cl_raster_load(TQ_STREAM* stream, int32_t kind, TQ_RASTERATTR* value) {
  Load load(stream, value);
  return load.run(kind);
}

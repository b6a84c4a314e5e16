// A band's pyramid levels and statistics computed from its level-0 tiles: the stored tile form
// decoded and encoded, the reduction by two (nearest, bilinear, bicubic) that runs level
// above level in one pass over level 0, the statistics and histogram, and the two calls that
// run them over the block and auxiliary tables when a load has ended. The tile rows, flips
// and deletes themselves are raster_band.cpp's.
#include "dblayer/oci8/raster/raster_pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "base/system/pixel_type.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_pixel_elements.h"
#include "vek/vek_codes.h"

namespace vek::db::raster {
namespace {

using Reader = void (*)(const void*, int, double*);
using Writer = void (*)(void*, int, double);

// A stored pixel type's accessors, which take a pixel index and not a byte offset, so types
// narrower than a byte work the same way as the others. Values travel as double between them.
struct S_ELEMENTS {
  Reader read = nullptr;
  Writer write = nullptr;
  // Lets band_statistics give each value a bin of its own, which makes sense only where values are
  // whole numbers.
  bool integer = true;
};

// A word with an unlisted pixel type gives null accessors. S_check_word turns that into an error,
// so it has to run before either pointer is called.
S_ELEMENTS S_elements(int32_t word) {
  switch (vek::raster::pixel_type_of(word)) {
    case vek::raster::kPixel1Bit: return {TQS_pixel_read_1bit, TQS_pixel_write_1bit, true};
    case vek::raster::kPixel4Bit: return {TQS_pixel_read_4bit, TQS_pixel_write_4bit, true};
    case vek::raster::kPixelUChar: return {TQS_pixel_read_uchar, TQS_pixel_write_uchar, true};
    case vek::raster::kPixelChar: return {TQS_pixel_read_char, TQS_pixel_write_char, true};
    case vek::raster::kPixelUShort: return {TQS_pixel_read_ushort, TQS_pixel_write_ushort, true};
    case vek::raster::kPixelShort: return {TQS_pixel_read_short, TQS_pixel_write_short, true};
    case vek::raster::kPixelULong: return {TQS_pixel_read_ulong, TQS_pixel_write_ulong, true};
    case vek::raster::kPixelLong: return {TQS_pixel_read_long, TQS_pixel_write_long, true};
    case vek::raster::kPixelFloat: return {TQS_pixel_read_float, TQS_pixel_write_float, false};
    case vek::raster::kPixelDouble: return {TQS_pixel_read_double, TQS_pixel_write_double, false};
    default: return {};
  }
}

// Sizes of one tile's pixels and mask, and the room its encoded form may need.
struct S_SIZES {
  // pixels is a count; data, mask and room are bytes.
  std::size_t pixels = 0, data = 0, mask = 0, room = 0;
};

// Bits are rounded up to whole bytes over the whole tile, not row by row. A 128 x 128 tile at
// depth 8 has 16384 pixels, 16384 data bytes and 2048 mask bytes, so room is 18432 + 184 + 64 =
// 18680.
S_SIZES S_sizes(const TQ_RASBANDINFO& band) {
  S_SIZES z;
  z.pixels = static_cast<std::size_t>(band.tile_width) * static_cast<std::size_t>(band.tile_height);
  z.data = (z.pixels * static_cast<std::size_t>(vek::raster::depth_of(band.pixel_type)) + 7) / 8;
  z.mask = (z.pixels + 7) / 8;
  z.room = z.data + z.mask + (z.data + z.mask) / 100 + 64;  // the deflate worst case
  return z;
}

// The common gate for a pixel type word: decode_tile, encode_tile, build_pyramid and
// band_statistics call it before they use the accessors. Compression is tested first, so a word
// wrong in both respects reports the compression.
int S_check_word(int32_t word) {
  const int compression = vek::raster::compression_of(word);
  if (compression != vek::raster::kCompressionNone && compression != vek::raster::kCompressionZlib)
    return TQ_INVALID_COMPRESSION_TYPE;
  return S_elements(word).read != nullptr ? TQ_SUCCESS : TQ_INVALID_ARGUMENT;
}

// The deleter carries the direction because a deflate and an inflate stream have different end
// calls behind one pointer type.
struct S_ZSTREAM_FREE {
  bool deflate;
  void operator()(TQS_ZSTREAM* z) const {
    if (deflate) TQS_deflate_end(z);
    else TQS_inflate_end(z);
  }
};
using S_ZSTREAM = std::unique_ptr<TQS_ZSTREAM, S_ZSTREAM_FREE>;

// Throws instead of returning a code, so that it can initialize the thread_local streams in
// decode_tile and encode_tile. If it throws there, the variable stays uninitialized and the next
// call on that thread tries again.
S_ZSTREAM S_zstream(bool deflate) {
  TQS_ZSTREAM* z = nullptr;
  if ((deflate ? TQS_deflate_init(&z) : TQS_inflate_init(&z)) != 0) throw std::bad_alloc();
  return S_ZSTREAM(z, S_ZSTREAM_FREE{deflate});
}

// The highest bit of a byte is the first pixel: pixel 10 is bit 0x20 of byte 1. encode_tile sets
// mask bits with the same formula, and the two must stay in step.
bool S_bit(const unsigned char* bits, std::size_t i) { return (bits[i / 8] & (0x80u >> (i % 8))) != 0; }

// One row of a level in grid coordinates.
struct S_ROW {
  // v and ok run in parallel, one entry per column. A value counts only where ok is nonzero;
  // elsewhere it is a filler.
  std::vector<double> v;
  std::vector<uint8_t> ok;
};

// Rows of a level, made one after the other from row 0.
class S_LEVEL {
 public:
  // The size is fixed at construction, since the level above derives its own size from it.
  S_LEVEL(int64_t width, int64_t height) : width_(width), height_(height) {}
  virtual ~S_LEVEL() = default;
  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  // Makes row `next` into out. 0 or a code.
  virtual int make(int64_t next, S_ROW& out) = 0;

 private:
  int64_t width_, height_;
};

// The last four rows a level made: row y, made on demand, or null outside the level.
class S_WINDOW {
 public:
  // Holds a reference, so the level must outlive the window. Rows should be drawn through one
  // window only, because the window counts the rows made and the level is not asked for a row
  // twice.
  explicit S_WINDOW(S_LEVEL& level) : level_(level) {}
  // Row y lives in slot y % 4. When row 3 of the level above asks for rows 5 to 8, rows 5 and 6
  // are still in slots 1 and 2, and making 7 and 8 fills slots 3 and 0. A returned pointer stays
  // good until the row four further on is made, so the four rows of one request can be held
  // together.
  int at(int64_t y, const S_ROW** row) {
    *row = nullptr;
    // Outside the level is not an error: the null row tells the caller that there are no pixels
    // there, as at the top and bottom edges.
    if (y < 0 || y >= level_.height()) return TQ_SUCCESS;
    while (made_ <= y) {
      S_ROW& slot = ring_[static_cast<std::size_t>(made_ % 4)];
      // The counter moves only after success, so a failed row is never taken for a made one.
      if (int rc = level_.make(made_, slot); rc != 0) return rc;
      ++made_;
    }
    if (y < made_ - 4) return TQ_FAILURE;  // rows are asked for in order
    *row = &ring_[static_cast<std::size_t>(y % 4)];
    return TQ_SUCCESS;
  }
  // Makes every row that is still to come.
  int finish() {
    const S_ROW* row = nullptr;
    // Asking for the last row makes the rows before it too, through the loop in at. For an empty
    // level the row is -1 and nothing is made.
    return at(level_.height() - 1, &row);
  }

 private:
  S_LEVEL& level_;
  S_ROW ring_[4];
  // The number of rows made so far, which is also the next row to make.
  int64_t made_ = 0;
};

// Level 0, one tile row of pixels decoded at a time from the stored tiles.
class S_LEVEL0 final : public S_LEVEL {
 public:
  // band and read are kept as references and must outlive the level, while the grid is copied.
  S_LEVEL0(const TQ_RASBANDINFO& band, const TileGrid& grid, const TileRowReader& read)
      : S_LEVEL(grid.width0, grid.height0), band_(band), grid_(grid), read_(read) {
    columns_ = level_columns(grid, 0);
    // The strip spans whole tiles, so it can be wider than the level; make cuts each row to the
    // level's width.
    strip_width_ = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(grid.tile_width);
  }
  int make(int64_t y, S_ROW& out) override {
    const int64_t th = grid_.tile_height;
    if (y / th != strip_row_) {
      if (int rc = load(y / th); rc != 0) return rc;
    }
    const std::size_t w = static_cast<std::size_t>(width());
    const std::size_t line = static_cast<std::size_t>(y % th) * strip_width_;
    out.v.assign(values_.begin() + static_cast<std::ptrdiff_t>(line),
                 values_.begin() + static_cast<std::ptrdiff_t>(line + w));
    out.ok.assign(valid_.begin() + static_cast<std::ptrdiff_t>(line),
                  valid_.begin() + static_cast<std::ptrdiff_t>(line + w));
    // The grid starts at a tile corner, while the band's own pixels start at px, py inside it.
    // What lies before that offset is marked invalid, whatever the tile's mask says, so it enters
    // neither the levels nor the statistics.
    const bool inside_y = y >= grid_.py;
    for (std::size_t x = 0; x < w; ++x) {
      if (!inside_y || static_cast<int64_t>(x) < grid_.px) out.ok[x] = 0;
    }
    return TQ_SUCCESS;
  }

 private:
  int load(int64_t strip) {
    strip_row_ = strip;
    const std::size_t tw = static_cast<std::size_t>(grid_.tile_width);
    const std::size_t th = static_cast<std::size_t>(grid_.tile_height);
    values_.assign(strip_width_ * th, 0.0);
    // The strip starts out invalid, so a tile that is not stored reads as pixels without data and
    // needs no further handling.
    valid_.assign(strip_width_ * th, 0);
    // The reader appends to the vector, so the previous strip's tiles have to go first.
    tiles_.clear();
    // Stored level-0 tiles are numbered from the band's origin, hence ty here and tx below, while
    // strips and columns count from 0 in the grid.
    if (int rc = read_(grid_.ty + static_cast<int32_t>(strip), tiles_); rc != 0) return rc;
    for (const StoredTile& t : tiles_) {
      const int64_t c = static_cast<int64_t>(t.col) - grid_.tx;
      // A tile outside the grid's columns is passed over before it is decoded; copying it would
      // write outside the strip.
      if (c < 0 || c >= columns_) continue;
      if (int rc = decode_tile(band_, t.data.data(), t.data.size(), &pixels_); rc != 0) return rc;
      for (std::size_t r = 0; r < th; ++r) {
        const std::size_t to = r * strip_width_ + static_cast<std::size_t>(c) * tw;
        std::copy_n(pixels_.values.begin() + static_cast<std::ptrdiff_t>(r * tw), tw,
                    values_.begin() + static_cast<std::ptrdiff_t>(to));
        std::copy_n(pixels_.valid.begin() + static_cast<std::ptrdiff_t>(r * tw), tw,
                    valid_.begin() + static_cast<std::ptrdiff_t>(to));
      }
    }
    return TQ_SUCCESS;
  }

  const TQ_RASBANDINFO& band_;
  TileGrid grid_;
  const TileRowReader& read_;
  int32_t columns_ = 0;
  std::size_t strip_width_ = 0;
  // No strip is numbered -1, so the first row asked for forces a load.
  int64_t strip_row_ = -1;
  std::vector<double> values_;
  std::vector<uint8_t> valid_;
  std::vector<StoredTile> tiles_;
  TilePixels pixels_;
};

// Collects a level's rows into one row of tiles and writes each tile row when it is full.
class S_TILE_SINK {
 public:
  // Keeps references to band and write, which must outlive the sink.
  S_TILE_SINK(const TQ_RASBANDINFO& band, const TileGrid& grid, int32_t level,
              const TileWriter& write)
      : band_(band), level_(level), write_(write), tw_(static_cast<std::size_t>(grid.tile_width)),
        th_(static_cast<std::size_t>(grid.tile_height)) {
    columns_ = level_columns(grid, level);
    // The last, partly filled tile row is flushed when the row count reaches this height.
    // level_size must therefore agree with the repeated (height + 1) / 2 of S_REDUCED, or that
    // tile row would not be written at the right moment.
    height_ = level_size(grid.height0, level);
    width_ = static_cast<std::size_t>(columns_) * tw_;
    values_.assign(width_ * th_, 0.0);
    valid_.assign(width_ * th_, 0);
  }
  // Rows must come in order from 0, because a tile row is written on reaching its last line. With
  // a tile height of 128 and 300 rows, the flushes come after rows 127, 255 and 299. The row may
  // be narrower than the strip; the cells to its right were never marked valid and stay so.
  int push(int64_t y, const S_ROW& row) {
    const std::size_t line = static_cast<std::size_t>(y % static_cast<int64_t>(th_)) * width_;
    std::copy(row.v.begin(), row.v.end(), values_.begin() + static_cast<std::ptrdiff_t>(line));
    std::copy(row.ok.begin(), row.ok.end(), valid_.begin() + static_cast<std::ptrdiff_t>(line));
    if ((y + 1) % static_cast<int64_t>(th_) != 0 && y + 1 != height_) return TQ_SUCCESS;
    return flush(static_cast<int32_t>(y / static_cast<int64_t>(th_)));
  }

 private:
  int flush(int32_t tile_row) {
    TilePixels tile;
    tile.values.resize(tw_ * th_);
    tile.valid.resize(tw_ * th_);
    StoredTile out;
    out.level = level_;
    out.row = tile_row;
    for (int32_t c = 0; c < columns_; ++c) {
      for (std::size_t r = 0; r < th_; ++r) {
        const std::size_t from = r * width_ + static_cast<std::size_t>(c) * tw_;
        std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(from), tw_,
                    tile.values.begin() + static_cast<std::ptrdiff_t>(r * tw_));
        std::copy_n(valid_.begin() + static_cast<std::ptrdiff_t>(from), tw_,
                    tile.valid.begin() + static_cast<std::ptrdiff_t>(r * tw_));
      }
      bool empty = false;
      if (int rc = encode_tile(band_, tile, &out.data, &empty); rc != 0) return rc;
      // A tile without a valid pixel is not stored. Level 0 reads an absent tile in the same
      // sense.
      if (empty) continue;
      // Levels above 0 are numbered from the grid's corner, so tx and ty are not added here.
      out.col = c;
      if (int rc = write_(out); rc != 0) return rc;
    }
    // Rows past the level's end stay invalid in the last tile row.
    std::fill(valid_.begin(), valid_.end(), uint8_t{0});
    return TQ_SUCCESS;
  }

  const TQ_RASBANDINFO& band_;
  int32_t level_;
  const TileWriter& write_;
  std::size_t tw_, th_, width_ = 0;
  int32_t columns_ = 0;
  int64_t height_ = 0;
  std::vector<double> values_;
  std::vector<uint8_t> valid_;
};

// The cubic convolution weights (a = -0.5) of the four taps around a point halfway between
// the two middle ones.
constexpr double kCubic[4] = {-1.0 / 16, 9.0 / 16, 9.0 / 16, -1.0 / 16};

// A level reduced by two from the one below it, its rows written to a sink when stored.
class S_REDUCED final : public S_LEVEL {
 public:
  // The size is rounded up, so an odd last column or row still gets a pixel: 5 columns become 3.
  // word chooses the pixel type for stored, and a null sink means the level is computed but not
  // written.
  S_REDUCED(S_LEVEL& below, int32_t word, int32_t interpolation,
            std::unique_ptr<S_TILE_SINK> sink)
      : S_LEVEL((below.width() + 1) / 2, (below.height() + 1) / 2),
        elements_(S_elements(word)),
        below_(below),
        window_(below),
        interpolation_(interpolation),
        sink_(std::move(sink)) {}
  // Lets build_pyramid finish the level below through the same window that make reads from. A
  // second window would ask that level for its rows again from row 0.
  S_WINDOW& below_window() { return window_; }
  // A value as the level's tiles store it, which the next level is built from.
  double stored(double value) const {
    // Eight bytes hold one pixel of the widest type, a double; index 0 is the sole cell used.
    unsigned char cell[8] = {};
    elements_.write(cell, 0, value);
    double back = 0;
    elements_.read(cell, 0, &back);
    return back;
  }
  // Output row y covers rows 2y and 2y + 1 below, found in rows[1] and rows[2]. rows[0] and
  // rows[3] are the outer bicubic taps. All four are fetched whatever the interpolation, which
  // keeps the order of requests the same for each method.
  int make(int64_t y, S_ROW& out) override {
    const S_ROW* rows[4] = {};
    for (int k = 0; k < 4; ++k) {
      if (int rc = window_.at(2 * y - 1 + k, &rows[k]); rc != 0) return rc;
    }
    const int64_t w = width(), wb = below_.width();
    out.v.assign(static_cast<std::size_t>(w), 0.0);
    out.ok.assign(static_cast<std::size_t>(w), 0);
    // Covers the edges as well as the masks: a missing row, a column outside the level and an
    // invalid pixel all count as no data. value makes no such check and may be called only after
    // ok.
    const auto ok = [&](int k, int64_t x) {
      return rows[k] != nullptr && x >= 0 && x < wb && rows[k]->ok[static_cast<std::size_t>(x)];
    };
    const auto value = [&](int k, int64_t x) { return rows[k]->v[static_cast<std::size_t>(x)]; };
    for (int64_t x = 0; x < w; ++x) {
      const int64_t x0 = 2 * x;
      // The four source pixels, in the order nearest takes them.
      const int ks[4] = {1, 1, 2, 2};
      const int64_t xs[4] = {x0, x0 + 1, x0, x0 + 1};
      int valid = 0;
      double sum = 0, first = 0;
      for (int i = 0; i < 4; ++i) {
        if (!ok(ks[i], xs[i])) continue;
        if (valid == 0) first = value(ks[i], xs[i]);
        sum += value(ks[i], xs[i]);
        ++valid;
      }
      // The output pixel is invalid only if its whole 2 x 2 block is; it keeps the 0 that assign
      // gave it.
      if (valid == 0) continue;
      // With 10, no data, 20 and 30 in the block, nearest gives 10 and the mean is 60 / 3 = 20.
      // Bicubic also starts from the mean and keeps it wherever its full kernel cannot be used.
      double result = interpolation_ == kNearest ? first : sum / valid;
      if (interpolation_ == kBicubic && valid == 4) {
        // All sixteen taps or the mean: dropping a tap of a kernel with negative lobes
        // would bias the result, which the mean does not.
        double total = 0;
        bool all = true;
        for (int j = 0; j < 4 && all; ++j) {
          for (int i = 0; i < 4 && all; ++i) {
            all = ok(j, x0 - 1 + i);
            // The weights of one axis add up to 1, so their products do too and a flat area keeps
            // its value. An inner tap weighs 81/256 and a corner tap 1/256.
            if (all) total += kCubic[j] * kCubic[i] * value(j, x0 - 1 + i);
          }
        }
        if (all) result = total;
      }
      out.v[static_cast<std::size_t>(x)] = stored(result);
      out.ok[static_cast<std::size_t>(x)] = 1;
    }
    // The row goes to the tiles while it is also handed up to the window above, so the level is
    // computed once for both uses.
    return sink_ ? sink_->push(y, out) : TQ_SUCCESS;
  }

 private:
  S_ELEMENTS elements_;
  S_LEVEL& below_;
  S_WINDOW window_;
  int32_t interpolation_;
  std::unique_ptr<S_TILE_SINK> sink_;
};

}  // namespace

// Takes a stored tile apart into values and validity. The decoded bytes are the packed pixels
// followed by an optional mask of one bit per pixel, and the length alone tells whether the mask
// is there.
int decode_tile(const TQ_RASBANDINFO& band, const unsigned char* data, std::size_t size,
                TilePixels* pixels) {
  if (int rc = S_check_word(band.pixel_type); rc != 0) return rc;
  if (band.tile_width <= 0 || band.tile_height <= 0) return TQ_INVALID_ARGUMENT;
  const S_SIZES z = S_sizes(band);
  // The second test guards the narrowing to int, the type in which the codec takes its lengths.
  if (size > z.room || size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return TQ_INVALID_ARGUMENT;
  // Sized for the larger form, with the mask. The vector is zeroed.
  std::vector<unsigned char> memory(z.data + z.mask);
  int count = static_cast<int>(size);
  if (vek::raster::compression_of(band.pixel_type) == vek::raster::kCompressionNone) {
    if (size != z.data && size != z.data + z.mask) return TQ_INVALID_ARGUMENT;
    if (TQS_pixel_data_decode(data, &count, memory.data(), static_cast<int>(memory.size()),
                              static_cast<int>(z.data), band.pixel_type, nullptr, 0, nullptr) != 0)
      return TQ_INVALID_ARGUMENT;
  } else {
    // One inflate stream per thread serves tile after tile, which saves setting one up for each.
    // It is released when the thread ends.
    thread_local S_ZSTREAM inflate = S_zstream(false);
    std::vector<unsigned char> scratch(z.room);
    if (TQS_pixel_data_decode(data, &count, memory.data(), static_cast<int>(memory.size()),
                              static_cast<int>(z.data), band.pixel_type, scratch.data(),
                              static_cast<int>(scratch.size()), inflate.get()) != 0)
      return TQ_INVALID_ARGUMENT;
    // After inflating, the length must match one of the two forms exactly; anything else is
    // refused before a pixel is read.
    if (static_cast<std::size_t>(count) != z.data &&
        static_cast<std::size_t>(count) != z.data + z.mask)
      return TQ_INVALID_ARGUMENT;
  }
  // The two lengths cannot coincide, since a tile of positive size has at least one mask byte.
  const bool masked = static_cast<std::size_t>(count) == z.data + z.mask;
  const Reader read = S_elements(band.pixel_type).read;
  pixels->values.resize(z.pixels);
  pixels->valid.resize(z.pixels);
  const unsigned char* mask = memory.data() + z.data;
  for (std::size_t i = 0; i < z.pixels; ++i) {
    read(memory.data(), static_cast<int>(i), &pixels->values[i]);
    pixels->valid[i] = masked ? S_bit(mask, i) : 1;
  }
  return TQ_SUCCESS;
}

// The reverse of decode_tile, and it has to keep the same layout. On success data holds exactly
// the encoded bytes, or nothing when empty is set.
int encode_tile(const TQ_RASBANDINFO& band, const TilePixels& pixels,
                std::vector<unsigned char>* data, bool* empty) {
  if (int rc = S_check_word(band.pixel_type); rc != 0) return rc;
  const S_SIZES z = S_sizes(band);
  if (pixels.values.size() != z.pixels || pixels.valid.size() != z.pixels)
    return TQ_INVALID_ARGUMENT;
  // The buffer is zeroed for two reasons: skipped pixels are stored as zeros, and the mask bits
  // are set one at a time into clear bytes. It has the full room because the encoded form comes
  // back in the same buffer.
  data->assign(z.room, 0);
  const Writer write = S_elements(band.pixel_type).write;
  std::size_t valid = 0;
  unsigned char* mask = data->data() + z.data;
  for (std::size_t i = 0; i < z.pixels; ++i) {
    if (pixels.valid[i] == 0) continue;
    write(data->data(), static_cast<int>(i), pixels.values[i]);
    mask[i / 8] = static_cast<unsigned char>(mask[i / 8] | (0x80u >> (i % 8)));
    ++valid;
  }
  *empty = valid == 0;
  if (*empty) {
    data->clear();
    return TQ_SUCCESS;
  }
  // A fully valid tile drops its mask, and decode_tile then reads each pixel as valid. At 128 x
  // 128 and depth 8 that is 16384 bytes, against 18432 with a single invalid pixel.
  int count = static_cast<int>(valid == z.pixels ? z.data : z.data + z.mask);
  if (vek::raster::compression_of(band.pixel_type) == vek::raster::kCompressionNone) {
    if (TQS_pixel_data_encode(data->data(), &count, static_cast<int>(z.data), band.pixel_type,
                              nullptr, 0, nullptr) != 0)
      return TQ_INVALID_ARGUMENT;
  } else {
    thread_local S_ZSTREAM deflate = S_zstream(true);
    std::vector<unsigned char> scratch(z.room);
    if (TQS_pixel_data_encode(data->data(), &count, static_cast<int>(z.data), band.pixel_type,
                              scratch.data(), static_cast<int>(scratch.size()),
                              deflate.get()) != 0)
      return TQ_INVALID_ARGUMENT;
  }
  // count came back from the codec as the encoded length, so this cuts off the spare room.
  data->resize(static_cast<std::size_t>(count));
  return TQ_SUCCESS;
}

// Links the levels into a chain in which each reduced level draws its rows from the one below, so
// level 0 is read once, tile row by tile row. Memory holds four rows per window and one row of
// tiles per stored level, not whole levels. An error from read or write ends the build, and tiles
// already passed to write are not taken back.
int build_pyramid(const TQ_RASBANDINFO& band, int32_t interpolation, const TileRowReader& read,
                  const TileWriter& write) {
  if (interpolation < kNearest || interpolation > kBicubic) return TQ_INVALID_ARGUMENT;
  if (int rc = S_check_word(band.pixel_type); rc != 0) return rc;
  TileGrid grid;
  if (int rc = band_tile_grid(band, &grid); rc != 0) return rc;
  const int32_t top = max_level(band);
  // A band too small for a level above 0 succeeds without a read or a write.
  if (top < 1) return TQ_SUCCESS;
  const bool skips_1 = (band.band_flags & TQ_BAND_SKIP_LEVEL_1) != 0;
  S_LEVEL0 level0(band, grid, read);
  // Held by pointer because each level keeps a reference to the one below, which must not move
  // when the vector grows. level0 is declared first and so outlives them.
  std::vector<std::unique_ptr<S_REDUCED>> levels;
  S_LEVEL* below = &level0;
  for (int32_t level = 1; level <= top; ++level) {
    std::unique_ptr<S_TILE_SINK> sink;
    // A skipped level 1 is still computed, because level 2 is built from it; it merely gets no
    // sink.
    if (!(level == 1 && skips_1))
      sink = std::make_unique<S_TILE_SINK>(band, grid, level, write);
    levels.push_back(std::make_unique<S_REDUCED>(*below, band.pixel_type, interpolation, std::move(sink)));
    below = levels.back().get();
  }
  // The top level pulls the levels below it row by row; what it did not need of each lower
  // level is made afterwards, from the top down, so every stored level is written whole.
  S_WINDOW top_window(*levels.back());
  if (int rc = top_window.finish(); rc != 0) return rc;
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (std::next(it) == levels.rend()) break;  // level 1's window reads level 0 only
    // Finishing a level may draw more rows from those beneath it, which is why the higher level
    // comes first.
    if (int rc = (*it)->below_window().finish(); rc != 0) return rc;
  }
  return TQ_SUCCESS;
}

// Reads level 0 twice, since the bins depend on the extremes found in the first pass; read must
// deliver the same tiles both times. On success the caller owns *stats, and on any other return it
// is null.
int band_statistics(const TQ_RASBANDINFO& band, int32_t bin_count, const double* boundaries,
                    const TileRowReader& read, TQS_RASBAND_STATS** stats) {
  *stats = nullptr;
  if (bin_count < 1 || bin_count > 256) return TQ_INVALID_ARGUMENT;
  // The caller gives one boundary fewer than bins. They must ascend because bin_of searches them
  // by halving.
  if (boundaries != nullptr && !std::is_sorted(boundaries, boundaries + bin_count - 1))
    return TQ_INVALID_ARGUMENT;
  if (int rc = S_check_word(band.pixel_type); rc != 0) return rc;
  TileGrid grid;
  if (int rc = band_tile_grid(band, &grid); rc != 0) return rc;
  // First pass: count, extremes, mean and spread (Welford's running form).
  int64_t n = 0;
  double lo = 0, hi = 0, mean = 0, m2 = 0;
  {
    S_LEVEL0 level0(band, grid, read);
    S_ROW row;
    for (int64_t y = 0; y < level0.height(); ++y) {
      if (int rc = level0.make(y, row); rc != 0) return rc;
      for (std::size_t x = 0; x < row.v.size(); ++x) {
        if (row.ok[x] == 0) continue;
        const double v = row.v[x];
        if (n == 0 || v < lo) lo = v;
        if (n == 0 || v > hi) hi = v;
        ++n;
        // For the values 2 and 4, the mean goes 2, 3 and m2 goes 0, 2, so the deviation is sqrt(2
        // / 2) = 1. The old mean is used in d and the new one in m2, so the order of these three
        // lines matters.
        const double d = v - mean;
        mean += d / static_cast<double>(n);
        m2 += d * (v - mean);
      }
    }
  }
  // No valid pixel means no extremes and a division by zero further down, so the function ends
  // here with *stats still null.
  if (n == 0) return TQ_FINISHED;
  // The bins: the caller's, or one per value of an integer type when they fit, else equal
  // widths.
  const bool given = boundaries != nullptr;
  // Integer values from 3 to 7 need 7 - 3 + 1 = 5 bins. If bin_count is smaller than that, equal
  // widths are used.
  const bool per_value =
      !given && S_elements(band.pixel_type).integer && hi - lo + 1 <= bin_count;
  // A band of one single value gets one bin, since equal widths would be 0. The result can
  // therefore have fewer bins than were asked for.
  const int32_t bins = given ? bin_count
                       : per_value ? static_cast<int32_t>(hi - lo + 1)
                                   : (hi > lo ? bin_count : 1);
  const double width = per_value ? 1.0 : (hi - lo) / bins;
  const auto bin_of = [&](double v) {
    // Comes first because a single bin may have width 0, by which the line below would divide.
    if (bins == 1) return 0;
    if (given)
      return static_cast<int>(std::upper_bound(boundaries, boundaries + bins - 1, v) - boundaries);
    const double b = per_value ? v - lo : std::floor((v - lo) / width);
    // The maximum itself would land one past the end: from 0 to 1000 in 256 bins the width is
    // 3.90625, and 1000 gives 256, which is brought back to 255.
    return static_cast<int>(std::clamp(b, 0.0, static_cast<double>(bins - 1)));
  };
  std::vector<double> histogram(static_cast<std::size_t>(bins), 0.0);
  {
    S_LEVEL0 level0(band, grid, read);
    S_ROW row;
    for (int64_t y = 0; y < level0.height(); ++y) {
      if (int rc = level0.make(y, row); rc != 0) return rc;
      for (std::size_t x = 0; x < row.v.size(); ++x) {
        if (row.ok[x] != 0) histogram[static_cast<std::size_t>(bin_of(row.v[x]))] += 1;
      }
    }
  }
  // Zeroed and allocated the C way, so that the failure path below hands TQS_rasterband_stats_free
  // null pointers and not garbage for what was not allocated.
  auto* s = static_cast<TQS_RASBAND_STATS*>(std::calloc(1, sizeof(TQS_RASBAND_STATS)));
  if (s == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  s->minimum = lo;
  s->maximum = hi;
  s->mean = mean;
  // Divides by n and not n - 1: the pixels are the whole population, not a sample.
  s->stddev = std::sqrt(m2 / static_cast<double>(n));
  s->bin_function = 5;
  s->bin_count = bins;
  s->histogram = static_cast<double*>(std::malloc(sizeof(double) * histogram.size()));
  // One boundary fewer than bins, and never a null array (a single bin has none to hold).
  s->bin_boundaries = static_cast<double*>(std::malloc(sizeof(double) * histogram.size()));
  if (s->histogram == nullptr || s->bin_boundaries == nullptr) {
    TQS_rasterband_stats_free(s);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  std::copy(histogram.begin(), histogram.end(), s->histogram);
  // Between single values the boundary lies halfway: for 3 to 7 they are 3.5, 4.5, 5.5 and 6.5.
  // Otherwise they are the caller's own or multiples of the width above the minimum.
  for (int32_t b = 1; b < bins; ++b)
    s->bin_boundaries[b - 1] = given ? boundaries[b - 1] : per_value ? lo + b - 0.5 : lo + b * width;
  *stats = s;
  return TQ_SUCCESS;
}

}  // namespace vek::db::raster

namespace {

using namespace vek::db::raster;
using vek::db::SdaGuard;

// The level-0 tiles of a band, one tile row per execution of one prepared SELECT.
class S_BLOCK_READER {
 public:
  // Only builds the text and the buffer; the statement is prepared on the first call.
  S_BLOCK_READER(DB_SESSION* session, const TQ_RASBANDINFO& band)
      : session_(session), guard_(session), id_(band.band_id) {
    const S_SIZES z = S_sizes(band);
    // Room for the largest encoded tile plus the 4 bytes of its length prefix.
    buffer_.resize(z.room + 4);
    sql_ = "SELECT col_nbr, block_data FROM " + blk_table(session, band.raster_column_id) +
           " WHERE rasterband_id = :rasterband_id AND rrd_factor = 0 AND row_nbr = :row_nbr";
  }
  // Appends the stored tiles of one tile row. The binds and defines hold the addresses of id_,
  // row_, col_ and buffer_, so after the first call a new row needs only a new value in row_. For
  // the same reason the object must not be moved and buffer_ must not be resized once prepared.
  int operator()(int32_t row, std::vector<StoredTile>& tiles) {
    if (!prepared_) {
      guard_.sda.bind_slots = 2;
      guard_.sda.define_slots = 2;
      if (int rc = db_sda_prepare_stmt(&guard_.sda, sql_.c_str()); rc != 0) return rc;
      if (db_sda_bind_by_name(&guard_.sda, ":rasterband_id", &id_, 4, SQLT_INT, nullptr,
                              nullptr) != 0 ||
          db_sda_bind_by_name(&guard_.sda, ":row_nbr", &row_, 4, SQLT_INT, nullptr, nullptr) !=
              0 ||
          db_sda_define_by_pos(&guard_.sda, 1, &col_, 4, SQLT_INT, nullptr, nullptr, nullptr) !=
              0 ||
          db_sda_define_by_pos(&guard_.sda, 2, buffer_.data(), static_cast<int32_t>(buffer_.size()),
                               SQLT_LBI, nullptr, &length_, nullptr) != 0) {
        db_set_dbms_error(session_, db_sda_get_error(&guard_.sda));
        return TQ_DBMS_ERROR;
      }
      prepared_ = true;
    }
    row_ = row;
    int rc = db_sda_execute(&guard_.sda, 1);
    // The execute already brings the first row, so the loop body runs before the first fetch.
    for (; rc == 0; rc = db_sda_fetch_stmt(&guard_.sda, 1)) {
      // The stored length prefix, least significant byte first, says how much is tile data.
      uint32_t n = 0;
      for (int b = 3; b >= 0; --b) n = (n << 8) | buffer_[static_cast<std::size_t>(b)];
      // A prefix larger than the buffer can hold would make the copy below run past its end.
      if (n > buffer_.size() - 4) return TQ_INVALID_ARGUMENT;
      StoredTile t;
      t.row = row;
      t.col = col_;
      // Copied out, because the next fetch overwrites the buffer.
      t.data.assign(buffer_.begin() + 4, buffer_.begin() + 4 + n);
      tiles.push_back(std::move(t));
    }
    // Also the normal end of a tile row with no tiles at all, which leaves the list as it was.
    if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
    if (rc > 0) db_set_dbms_error(session_, db_sda_get_error(&guard_.sda));
    TQS_print_debug(stderr, "S_read_level0 OCI Error (%d)\n", last_ora(session_));
    return TQ_DBMS_ERROR;
  }

 private:
  DB_SESSION* session_;
  SdaGuard guard_;
  std::string sql_;
  bool prepared_ = false;
  int32_t id_, row_ = 0, col_ = 0;
  uint16_t length_ = 0;
  std::vector<unsigned char> buffer_;
};

// Tile rows of the pyramid levels through one prepared INSERT, committed every 1 MiB of tile
// data and at the end.
class S_BLOCK_WRITER {
 public:
  S_BLOCK_WRITER(DB_SESSION* session, const TQ_RASBANDINFO& band)
      : session_(session), guard_(session), id_(band.band_id) {
    sql_ = "INSERT INTO " + blk_table(session, band.raster_column_id) +
           " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) VALUES "
           "(:rasterband_id, :rrd_factor, :row_nbr, :col_nbr, :block_data)";
  }
  // The four number binds are made once and point at id_ and cells_, which are refilled for each
  // tile. As in the reader, the object must stay where it is after the first call.
  int operator()(const StoredTile& tile) {
    if (!prepared_) {
      guard_.sda.bind_slots = 5;
      if (int rc = db_sda_prepare_stmt(&guard_.sda, sql_.c_str()); rc != 0) return rc;
      const char* names[4] = {":rasterband_id", ":rrd_factor", ":row_nbr", ":col_nbr"};
      int32_t* cells[4] = {&id_, &cells_[0], &cells_[1], &cells_[2]};
      for (int i = 0; i < 4; ++i) {
        if (db_sda_bind_by_name(&guard_.sda, names[i], cells[i], 4, SQLT_INT, nullptr,
                                nullptr) != 0)
          return failure();
      }
      prepared_ = true;
    }
    block_.resize(tile.data.size() + 4);
    const auto n = static_cast<uint32_t>(tile.data.size());
    // The length goes in front, lowest byte first, as S_BLOCK_READER expects it: 300 is written as
    // 2C 01 00 00.
    for (int b = 0; b < 4; ++b) block_[static_cast<std::size_t>(b)] = static_cast<unsigned char>(n >> (8 * b));
    std::copy(tile.data.begin(), tile.data.end(), block_.begin() + 4);
    cells_[0] = tile.level;
    cells_[1] = tile.row;
    cells_[2] = tile.col;
    // Bound anew for each tile, because resize may have moved the block and its length changes
    // from tile to tile.
    if (db_sda_bind_by_name(&guard_.sda, ":block_data", block_.data(),
                            static_cast<int32_t>(block_.size()), SQLT_LBI, nullptr, nullptr) != 0)
      return failure();
    pending_ += block_.size();
    // The insert that reaches the limit carries the commit mode itself. With blocks of 18436
    // bytes, 56 come to 1032416 and the 57th passes 1048576.
    const bool commit = pending_ >= kCommitBytes;
    if (db_sda_execute_stmt(&guard_.sda, 1, commit ? db_raster_exec_mode(session_) : DB_EXEC_NORMAL) != 0) {
      TQS_print_debug(stderr, "DB_rasterband_build_pyramid OCI Error (%d)\n", last_ora(session_));
      return TQ_DBMS_ERROR;
    }
    if (commit) pending_ = 0;
    return TQ_SUCCESS;
  }
  // To be called once after the last tile. Zero pending bytes mean that no insert has followed the
  // last one sent with the commit mode, so there is nothing left to commit.
  int end() {
    if (pending_ == 0 || db_raster_commit(session_) == 0) return TQ_SUCCESS;
    return TQ_DBMS_ERROR;
  }

 private:
  static constexpr std::size_t kCommitBytes = 1048576;
  int failure() {
    db_set_dbms_error(session_, db_sda_get_error(&guard_.sda));
    return TQ_DBMS_ERROR;
  }
  DB_SESSION* session_;
  SdaGuard guard_;
  std::string sql_;
  bool prepared_ = false;
  int32_t id_, cells_[3] = {};
  std::size_t pending_ = 0;
  std::vector<unsigned char> block_;
};

int S_build(DB_SESSION* session, const TQ_RASBANDINFO& band, int32_t interpolation) {
  // An interpolation of 0 takes the band's own setting, and nearest if the band has none. The
  // masked flag bits are used unshifted, so they must have the same numbering as the interpolation
  // codes.
  if (interpolation == 0) interpolation = band.band_flags & TQ_BAND_INTERPOLATION;
  if (interpolation == 0) interpolation = kNearest;
  // Everything the build needs is checked before the old levels go.
  if (interpolation < kNearest || interpolation > kBicubic) return TQ_INVALID_ARGUMENT;
  if (int rc = S_check_word(band.pixel_type); rc != 0) return rc;
  TileGrid grid;
  if (int rc = band_tile_grid(band, &grid); rc != 0) return rc;
  // A rerun after a failure starts again from the deletion, which takes what was written.
  if (int rc = DB_rasterband_delete_pyramid(session, &band, 1); rc != 0) return rc;
  // Reader and writer use separate statements on one session. The reader fetches a tile row to its
  // end before it returns, so the writer's commits fall between its queries and not in the middle
  // of one.
  S_BLOCK_READER reader(session, band);
  S_BLOCK_WRITER writer(session, band);
  const int rc = build_pyramid(
      band, interpolation,
      [&](int32_t row, std::vector<StoredTile>& tiles) { return reader(row, tiles); },
      [&](const StoredTile& tile) { return writer(tile); });
  if (rc != 0) {
    // Reaches back only to the last commit, so tiles committed earlier in the run stay in the
    // table.
    db_rollback(session);
    return rc;
  }
  return writer.end();
}

// Computes first and changes the band afterwards, so an error or a band without valid pixels
// leaves its present statistics as they were.
int S_stats(DB_SESSION* session, TQ_RASBANDINFO& band, int32_t bin_count,
            const double* boundaries) {
  S_BLOCK_READER reader(session, band);
  TQS_RASBAND_STATS* stats = nullptr;
  if (int rc = band_statistics(
          band, bin_count == 0 ? 256 : bin_count, boundaries,
          [&](int32_t row, std::vector<StoredTile>& tiles) { return reader(row, tiles); }, &stats);
      rc != 0)
    return rc;
  TQS_rasterband_stats_free(band.stats);
  // The band now owns the new statistics; the old ones were released just before.
  band.stats = stats;
  if (int rc = DB_rasterband_set_stats(session, &band, 1); rc != 0) return rc;
  // The band's definition is rewritten only the first time, when the flag has to be added.
  if ((band.band_flags & TQ_BAND_HAS_STATS) != 0) return TQ_SUCCESS;
  band.band_flags |= TQ_BAND_HAS_STATS;
  return DB_rasterband_def_update(session, &band);
}

}  // namespace

extern "C" {

int DB_rasterband_build_pyramid(DB_SESSION* session, const TQ_RASBANDINFO* band,
                                int32_t interpolation) {
  // The lambda dereferences band, so it depends on entry not running it when the second argument
  // is false.
  return entry(session, band != nullptr, true,
               [&] { return S_build(session, *band, interpolation); });
}

int DB_rasterband_compute_stats(DB_SESSION* session, TQ_RASBANDINFO* band, int32_t bin_count,
                                const double* boundaries) {
  return entry(session, band != nullptr, true,
               [&] { return S_stats(session, *band, bin_count, boundaries); });
}

}  // extern "C"

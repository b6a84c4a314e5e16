// Pyramid levels and statistics of a band computed from its level-0 tiles
// (raster_pyramid.cpp): the stored tile form decoded into pixel values with their mask and
// encoded back, each level reduced by two from the one below, and the band's statistics and
// histogram. The steps take the tiles through a reader and a writer, so they run the same
// over the block table and over tiles held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vek/tq_rasinfo.h"
#include "vek/tqs_raster.h"

namespace vek::db::raster {

// Interpolation codes of a reduction.
inline constexpr int32_t kNearest = 1, kBilinear = 2, kBicubic = 3;

// One tile at its place in the block table: level, row, column and the stored bytes (the
// tile data in encoded form, without the block table's length prefix).
struct StoredTile {
  int32_t level = 0, row = 0, col = 0;
  std::vector<unsigned char> data;
};

// The level-0 tiles of one tile row (row_nbr as stored), appended to tiles; a tile that is
// not stored is left out. 0 or a negative code, which ends the work.
using TileRowReader = std::function<int(int32_t row_nbr, std::vector<StoredTile>& tiles)>;
// Stores one tile; 0 or a negative code, which ends the work.
using TileWriter = std::function<int(const StoredTile& tile)>;

// The pixels of one tile: value and whether the pixel belongs to the image, pixel (x, y) at
// y * tile width + x.
struct TilePixels {
  std::vector<double> values;
  std::vector<uint8_t> valid;
};

// Turns stored bytes into pixels: a tile that carries its mask behind the pixels has the
// mask's pixels valid, one without has every pixel valid. 0; -316 for a compression code other
// than 0 and 1; -66 for a pixel type outside the ten or bytes that do not decode into the
// band's tile size.
int decode_tile(const TQ_RASBANDINFO& band, const unsigned char* data, std::size_t size,
                TilePixels* pixels);
// The stored form of pixels (their values written with the pixel type's rounding and
// saturation): the mask follows the pixels unless every pixel is valid, and *empty is set
// (data cleared) when none is. 0; -316; -66.
int encode_tile(const TQ_RASBANDINFO& band, const TilePixels& pixels,
                std::vector<unsigned char>* data, bool* empty);

// Builds pyramid levels 1 (2 when the band skips level 1, which is then reduced in memory
// only) up to the band's maximum level from the level-0 tiles: level L's pixel (x, y) in
// grid coordinates comes from pixels (2x, 2y) to (2x + 1, 2y + 1) of level L - 1 (nearest:
// the first valid of them; bilinear: the mean of the valid ones; bicubic: the 4 x 4 cubic
// convolution around them where all sixteen are valid, else the mean); a pixel none of whose
// four sources is valid is invalid. Each level is built from the values as its tiles store
// them (rounded and saturated by the pixel type). Tiles without a valid pixel are not written. Level 0 is
// read once, tile row by tile row, and each level keeps a few pixel rows and one tile row.
// 0; -66 for a band without a tile grid or an interpolation other than 1, 2 and 3; a decode,
// reader or writer code.
int build_pyramid(const TQ_RASBANDINFO& band, int32_t interpolation, const TileRowReader& read,
                  const TileWriter& write);

// Statistics of a band's valid level-0 pixels: minimum, maximum, mean and standard deviation
// (of the population) and a histogram with explicit boundaries (bin function 5): bin_count
// bins split at the bin_count - 1 ascending boundaries given (a value equal to a boundary
// goes to the bin above it), or without them one bin per value for an integer type whose
// values span at most bin_count values, else bin_count bins of equal width from the minimum
// to the maximum. A new record (free with TQS_rasterband_stats_free) in *stats. 0; -4 when
// the band has no valid pixel; -66 for a band without a tile grid, bin_count outside 1 to 256
// or boundaries out of order; -12; a decode or reader code.
int band_statistics(const TQ_RASBANDINFO& band, int32_t bin_count, const double* boundaries,
                    const TileRowReader& read, TQS_RASBAND_STATS** stats);

}  // namespace vek::db::raster

// Pyramid levels and band statistics built from level-0 tiles: the stored tile form for every
// pixel type, reductions with known values per interpolation and pixel type, odd sizes, grid
// offsets, masked pixels and missing tiles, statistics against a direct computation; then the
// same through the block and auxiliary tables, with a rerun after a failure midway.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/system/pixel_type.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "dblayer/oci8/raster/raster_pyramid.h"
#include "tests/dblayer/oci8/raster_fixture.h"
#include "vek/tqs_raster.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::raster;
namespace r = vek::db::raster;
namespace px = vek::raster;

// Tiles held in memory by (level, row, column), read and written as the block table would.
struct Store {
  std::map<std::tuple<int32_t, int32_t, int32_t>, std::vector<unsigned char>> tiles;
  r::TileRowReader reader() {
    return [this](int32_t row, std::vector<r::StoredTile>& out) {
      for (const auto& [key, data] : tiles) {
        if (std::get<0>(key) != 0 || std::get<1>(key) != row) continue;
        r::StoredTile t;
        t.row = row;
        t.col = std::get<2>(key);
        t.data = data;
        out.push_back(t);
      }
      return 0;
    };
  }
  r::TileWriter writer() {
    return [this](const r::StoredTile& t) {
      tiles[{t.level, t.row, t.col}] = t.data;
      return 0;
    };
  }
  int count(int32_t level) const {
    int n = 0;
    for (const auto& [key, data] : tiles) n += std::get<0>(key) == level;
    return n;
  }
};

// A band of w x h pixels in tw x th tiles, pixel type `type`, levels up to max_level, the
// grid's corner `left` cells left of and `up` cells above the first pixel.
TQ_RASBANDINFO small_band(int32_t w, int32_t h, int32_t tw, int32_t th, int type, int max_level,
                          int left = 0, int up = 0) {
  TQ_RASBANDINFO b = band(1, 1, 7, 1, max_level);
  b.pixel_type = px::make_word(type, 0);
  b.band_width = w;
  b.band_height = h;
  b.tile_width = tw;
  b.tile_height = th;
  b.extent = {0.0, 0.0, w - 1.0, h - 1.0};
  b.tile_origin_x = -left;
  b.tile_origin_y = h - 1.0 + up;
  return b;
}

// Level-0 tiles of a band from value(x, y) over the band's pixels (band coordinates);
// skip(x, y) masks a pixel, and a tile whose every pixel is masked is not stored.
template <typename Value, typename Skip>
void fill_level0(const TQ_RASBANDINFO& b, Store& store, Value value, Skip skip) {
  r::TileGrid g;
  ASSERT_EQ(r::band_tile_grid(b, &g), 0);
  const int tw = b.tile_width, th = b.tile_height;
  for (int row = 0; row < r::level_rows(g, 0); ++row) {
    for (int col = 0; col < r::level_columns(g, 0); ++col) {
      r::TilePixels t;
      t.values.assign(static_cast<std::size_t>(tw * th), 0.0);
      t.valid.assign(static_cast<std::size_t>(tw * th), 0);
      for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
          const int bx = col * tw + x - g.px, by = row * th + y - g.py;
          if (bx < 0 || by < 0 || bx >= b.band_width || by >= b.band_height || skip(bx, by))
            continue;
          t.values[static_cast<std::size_t>(y * tw + x)] = value(bx, by);
          t.valid[static_cast<std::size_t>(y * tw + x)] = 1;
        }
      }
      std::vector<unsigned char> data;
      bool empty = false;
      ASSERT_EQ(r::encode_tile(b, t, &data, &empty), 0);
      if (!empty) store.tiles[{0, g.ty + row, g.tx + col}] = data;
    }
  }
}

// Pixel (x, y) of a level in grid coordinates, or NAN when it is masked or its tile is not
// stored.
double pixel(const TQ_RASBANDINFO& b, const Store& store, int level, int x, int y) {
  const auto it = store.tiles.find({level, y / b.tile_height, x / b.tile_width});
  if (it == store.tiles.end()) return NAN;
  r::TilePixels t;
  EXPECT_EQ(r::decode_tile(b, it->second.data(), it->second.size(), &t), 0);
  const auto i = static_cast<std::size_t>((y % b.tile_height) * b.tile_width + x % b.tile_width);
  return t.valid[i] != 0 ? t.values[i] : NAN;
}

TEST(RasterPyramidTiles, StoredFormRoundTripsForEveryPixelTypeWithAndWithoutMask) {
  struct Case {
    int type;
    double a, b;  // two values the type holds exactly
  } cases[] = {{8, 0, 1},          {32, 3, 15},        {64, 7, 255},     {65, -128, 127},
               {128, 1, 65535},    {129, -32768, 300}, {256, 1, 4e9},    {257, -2e9, 5},
               {258, -1.5, 3.25},  {512, -1e300, 0.1}};
  for (const Case& c : cases) {
    for (int compression : {0, 1}) {
      SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(compression));
      TQ_RASBANDINFO b = small_band(3, 3, 3, 3, c.type, 0);
      b.pixel_type = px::make_word(c.type, compression);
      r::TilePixels in;
      in.values = {c.a, c.b, c.a, c.b, c.a, c.b, c.a, c.b, c.a};
      in.valid.assign(9, 1);
      for (bool masked : {false, true}) {
        if (masked) in.valid[4] = 0;
        std::vector<unsigned char> data;
        bool empty = true;
        ASSERT_EQ(r::encode_tile(b, in, &data, &empty), 0);
        EXPECT_FALSE(empty);
        const std::size_t pixels = (9 * static_cast<std::size_t>(px::depth_of(b.pixel_type)) + 7) / 8;
        if (compression == 0) {
          EXPECT_EQ(data.size(), masked ? pixels + 2 : pixels);
        }
        r::TilePixels out;
        ASSERT_EQ(r::decode_tile(b, data.data(), data.size(), &out), 0);
        for (std::size_t i = 0; i < 9; ++i) {
          EXPECT_EQ(out.valid[i], in.valid[i]) << i;
          if (in.valid[i] != 0) {
            EXPECT_EQ(out.values[i], in.values[i]) << i;
          }
        }
      }
    }
  }
  // 16-bit pixels travel most significant byte first.
  TQ_RASBANDINFO b = small_band(2, 1, 2, 1, 128, 0);
  r::TilePixels two{{0x1234, 0xABCD}, {1, 1}};
  std::vector<unsigned char> data;
  bool empty = false;
  ASSERT_EQ(r::encode_tile(b, two, &data, &empty), 0);
  EXPECT_EQ(data, (std::vector<unsigned char>{0x12, 0x34, 0xAB, 0xCD}));
  // No valid pixel: nothing to store. Bytes of another size, a pixel type or compression
  // outside the defined ones are refused.
  two.valid = {0, 0};
  ASSERT_EQ(r::encode_tile(b, two, &data, &empty), 0);
  EXPECT_TRUE(empty);
  r::TilePixels out;
  const unsigned char three[3] = {1, 2, 3};
  EXPECT_EQ(r::decode_tile(b, three, 3, &out), TQ_INVALID_ARGUMENT);
  b.pixel_type = px::make_word(130, 0);
  EXPECT_EQ(r::decode_tile(b, three, 4, &out), TQ_INVALID_ARGUMENT);
  b.pixel_type = px::make_word(128, 2);
  EXPECT_EQ(r::decode_tile(b, three, 4, &out), TQ_INVALID_COMPRESSION_TYPE);
  const unsigned char junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  b.pixel_type = px::make_word(128, 1);
  EXPECT_EQ(r::decode_tile(b, junk, 8, &out), TQ_INVALID_ARGUMENT);
}

TEST(RasterPyramidBuild, KnownValuesPerInterpolationAndPixelType) {
  // An 8 x 8 band in one tile, zero but 128 at (2, 2) and 64 at (3, 3): level 1 is 4 x 4,
  // level 2 is 2 x 2. Bicubic works only where all sixteen taps lie inside the band (level-1
  // pixels 1 and 2 across and down), the mean elsewhere.
  struct Case {
    int32_t interpolation;
    int type;
    double l1_11, l1_21, l1_22, l2_00, l2_11;
  } cases[] = {
      {r::kNearest, 64, 128, 0, 0, 0, 0},
      {r::kBilinear, 64, 48, 0, 0, 12, 0},
      {r::kBicubic, 64, 61, 0, 0, 15, 0},             // 60.75; -2.25 saturates at 0
      {r::kBicubic, 129, 61, -2, 0, 15, 0},           // -2.25 rounds to -2
      {r::kBicubic, 258, 60.75, -2.25, 0.25, 15.1875, 0.0625},
      {r::kBilinear, 258, 48, 0, 0, 12, 0},
      {r::kNearest, 512, 128, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.interpolation) + "/" + std::to_string(c.type));
    TQ_RASBANDINFO b = small_band(8, 8, 8, 8, c.type, 2);
    Store store;
    fill_level0(b, store, [](int x, int y) { return x == 2 && y == 2 ? 128.0 : x == 3 && y == 3 ? 64.0 : 0.0; },
                [](int, int) { return false; });
    ASSERT_EQ(r::build_pyramid(b, c.interpolation, store.reader(), store.writer()), 0);
    EXPECT_EQ(store.count(1), 1);
    EXPECT_EQ(store.count(2), 1);
    EXPECT_EQ(pixel(b, store, 1, 1, 1), c.l1_11);
    EXPECT_EQ(pixel(b, store, 1, 2, 1), c.l1_21);
    EXPECT_EQ(pixel(b, store, 1, 1, 2), c.l1_21);  // the image is symmetric
    EXPECT_EQ(pixel(b, store, 1, 2, 2), c.l1_22);
    EXPECT_EQ(pixel(b, store, 1, 0, 0), 0);
    EXPECT_EQ(pixel(b, store, 2, 0, 0), c.l2_00);
    EXPECT_EQ(pixel(b, store, 2, 1, 1), c.l2_11);
    // Only the 8 x 8 of level 0 holds pixels: levels 1 and 2 are masked beyond 4 x 4 and 2 x 2.
    EXPECT_TRUE(std::isnan(pixel(b, store, 1, 4, 0)));
    EXPECT_TRUE(std::isnan(pixel(b, store, 2, 2, 2)));
  }
  // A linear ramp keeps its values under every interpolation where the mean is exact.
  TQ_RASBANDINFO b = small_band(8, 8, 4, 4, 258, 1);
  for (int32_t interpolation : {r::kBilinear, r::kBicubic}) {
    Store store;
    fill_level0(b, store, [](int x, int y) { return 2.0 * x + 8.0 * y; }, [](int, int) { return false; });
    ASSERT_EQ(r::build_pyramid(b, interpolation, store.reader(), store.writer()), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_DOUBLE_EQ(pixel(b, store, 1, x, y), 2.0 * (2 * x + 0.5) + 8.0 * (2 * y + 0.5))
            << interpolation << " " << x << "," << y;
  }
  Store none;
  EXPECT_EQ(r::build_pyramid(b, 4, none.reader(), none.writer()), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(r::build_pyramid(b, 0, none.reader(), none.writer()), TQ_INVALID_ARGUMENT);
}

TEST(RasterPyramidBuild, OddSizesOffsetsMasksAndMissingTiles) {
  // 5 x 3 pixels whose first pixel lies one cell right of and below the grid's corner, in 2 x 2
  // tiles: the grid is 6 x 4 (3 x 2 tiles), level 1 3 x 2 (2 x 1 tiles), level 2 2 x 1.
  // Pixel (x, y) of the band holds 10 x + y; band pixel (1, 0) is masked; level 1 is
  // skipped, so only level 2 is stored.
  const auto value = [](int x, int y) { return 10.0 * x + y; };
  struct Case {
    int32_t interpolation;
    double l1_00, l1_10, l1_20, l1_21, l2_10;
  } cases[] = {
      // l1 (0,0): grid (1,1) only = band (0,0); (1,0): grid (2..3, 1) = band (1..2, 0), (1,0)
      // masked; (2,0): band (3..4, 0); (2,1): band (3..4, 1..2), whose mean 36.5 rounds to 37.
      {r::kNearest, 0, 20, 30, 31, 30},
      {r::kBilinear, 0, 20, 35, 37, 36},
      {r::kBicubic, 0, 20, 35, 37, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interpolation);
    TQ_RASBANDINFO b = small_band(5, 3, 2, 2, 64, 2, 1, 1);
    Store store;
    fill_level0(b, store, value, [](int x, int y) { return x == 1 && y == 0; });
    ASSERT_EQ(store.count(0), 6);
    ASSERT_EQ(r::build_pyramid(b, c.interpolation, store.reader(), store.writer()), 0);
    EXPECT_EQ(store.count(1), 2);
    EXPECT_EQ(store.count(2), 1);
    EXPECT_EQ(pixel(b, store, 1, 0, 0), c.l1_00);
    EXPECT_EQ(pixel(b, store, 1, 1, 0), c.l1_10);
    EXPECT_EQ(pixel(b, store, 1, 2, 0), c.l1_20);
    EXPECT_EQ(pixel(b, store, 1, 2, 1), c.l1_21);
    EXPECT_TRUE(std::isnan(pixel(b, store, 1, 3, 0)));  // past the level's width of 3
    // The level-1 tile that holds the level's last column carries a mask; the full one not.
    EXPECT_EQ(store.tiles.at({1, 0, 0}).size(), 4u);
    EXPECT_EQ(store.tiles.at({1, 0, 1}).size(), 5u);
    EXPECT_EQ(pixel(b, store, 2, 1, 0), c.l2_10);
  }
  // Level 1 skipped: level 2 comes out the same, level 1 is not stored.
  TQ_RASBANDINFO b = small_band(5, 3, 2, 2, 64, 2, 1, 1);
  Store full, skipped;
  fill_level0(b, full, value, [](int x, int y) { return x == 1 && y == 0; });
  skipped.tiles = full.tiles;
  ASSERT_EQ(r::build_pyramid(b, r::kBilinear, full.reader(), full.writer()), 0);
  b.band_flags |= TQ_BAND_SKIP_LEVEL_1;
  ASSERT_EQ(r::build_pyramid(b, r::kBilinear, skipped.reader(), skipped.writer()), 0);
  EXPECT_EQ(skipped.count(1), 0);
  EXPECT_EQ(skipped.tiles.at({2, 0, 0}), full.tiles.at({2, 0, 0}));
  // A missing level-0 tile (grid columns 4-5, rows 2-3) leaves level-1 pixel (2, 1) masked.
  Store holed;
  fill_level0(b, holed, value, [](int x, int y) { return x >= 3 && y >= 1; });
  EXPECT_EQ(holed.count(0), 5);
  b.band_flags &= ~TQ_BAND_SKIP_LEVEL_1;
  ASSERT_EQ(r::build_pyramid(b, r::kBilinear, holed.reader(), holed.writer()), 0);
  EXPECT_TRUE(std::isnan(pixel(b, holed, 1, 2, 1)));
  EXPECT_EQ(pixel(b, holed, 1, 2, 0), 35);
  // A reader's failure ends the build with its code.
  const r::TileRowReader failing = [](int32_t, std::vector<r::StoredTile>&) { return -51; };
  EXPECT_EQ(r::build_pyramid(b, r::kNearest, failing, holed.writer()), -51);
}

TEST(RasterBandStatistics, EqualADirectComputation) {
  struct Case {
    int type;
    int left, up;
    int32_t bins;
    bool per_value;
    std::vector<double> given;  // the caller's boundaries
  } cases[] = {
      {64, 0, 0, 256, true, {}},    // values 0..69 of an 8-bit type: one bin per value
      {129, 3, 1, 256, true, {}},   // offset grid
      {64, 0, 0, 16, false, {}},    // fewer bins than values: equal widths
      {258, 2, 2, 10, false, {}},   // floating point
      {64, 0, 0, 3, false, {10, 50}},  // the caller's bins; 10 and 50 fall into the bin above
  };
  const auto value = [](int x, int y) { return static_cast<double>((x * 7 + y * 3) % 70); };
  const auto masked = [](int x, int y) { return (x + y) % 5 == 0; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TQ_RASBANDINFO b = small_band(13, 9, 4, 4, c.type, 0, c.left, c.up);
    Store store;
    fill_level0(b, store, value, masked);
    TQS_RASBAND_STATS* s = nullptr;
    ASSERT_EQ(r::band_statistics(b, c.bins, c.given.empty() ? nullptr : c.given.data(),
                                 store.reader(), &s),
              0);
    // The same over the pixels directly.
    std::vector<double> v;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 13; ++x)
        if (!masked(x, y)) v.push_back(value(x, y));
    double lo = v[0], hi = v[0], sum = 0;
    for (double d : v) lo = std::min(lo, d), hi = std::max(hi, d), sum += d;
    const double mean = sum / static_cast<double>(v.size());
    double sq = 0;
    for (double d : v) sq += (d - mean) * (d - mean);
    EXPECT_EQ(s->minimum, lo);
    EXPECT_EQ(s->maximum, hi);
    EXPECT_NEAR(s->mean, mean, 1e-9);
    EXPECT_NEAR(s->stddev, std::sqrt(sq / static_cast<double>(v.size())), 1e-9);
    EXPECT_EQ(s->bin_function, 5);
    const int32_t bins = c.per_value ? static_cast<int32_t>(hi - lo + 1) : c.bins;
    ASSERT_EQ(s->bin_count, bins);
    std::vector<double> histogram(static_cast<std::size_t>(bins), 0.0);
    for (double d : v) {
      // A value falls into the first bin whose upper boundary lies above it.
      int k = 0;
      while (k < bins - 1 && d >= s->bin_boundaries[k]) ++k;
      histogram[static_cast<std::size_t>(k)] += 1;
    }
    for (int32_t k = 0; k < bins; ++k) EXPECT_EQ(s->histogram[k], histogram[static_cast<std::size_t>(k)]) << k;
    if (!c.given.empty()) {
      EXPECT_EQ(std::vector<double>(s->bin_boundaries, s->bin_boundaries + 2), c.given);
      EXPECT_GT(s->histogram[1], 0);
    } else if (!c.per_value) {
      EXPECT_DOUBLE_EQ(s->bin_boundaries[0], lo + (hi - lo) / bins);
    }
    TQS_rasterband_stats_free(s);
  }
  // A band without a stored pixel has none; bin counts outside 1..256 are refused.
  TQ_RASBANDINFO b = small_band(13, 9, 4, 4, 64, 0);
  Store empty;
  TQS_RASBAND_STATS* s = nullptr;
  EXPECT_EQ(r::band_statistics(b, 256, nullptr, empty.reader(), &s), TQ_FINISHED);
  EXPECT_EQ(r::band_statistics(b, 257, nullptr, empty.reader(), &s), TQ_INVALID_ARGUMENT);
  const double disordered[2] = {50, 10};
  EXPECT_EQ(r::band_statistics(b, 3, disordered, empty.reader(), &s), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(s, nullptr);
  // One value: one bin.
  Store flat;
  fill_level0(b, flat, [](int, int) { return 5.0; }, [](int, int) { return false; });
  ASSERT_EQ(r::band_statistics(b, 256, nullptr, flat.reader(), &s), 0);
  EXPECT_EQ(s->bin_count, 1);
  EXPECT_EQ(s->histogram[0], 13.0 * 9);
  EXPECT_EQ(s->stddev, 0);
  TQS_rasterband_stats_free(s);
}

}  // namespace

namespace {

// The same work over a raster column's tables: level-0 tiles written as a load writes them,
// the pyramid and the statistics through the two calls, and the block table read back.
class RasterPyramidTables : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    if (!session_) return;
    make_column(column_);
    TQ_RASTERINFO raster{};
    raster.raster_column_id = kColumn;
    raster.raster_id = 1;
    ASSERT_EQ(DB_raster_def_insert(s(), &raster), 0) << err();
  }
  // The band's level-0 tiles from the store into the block table, each with its length
  // prefix.
  void load(const Store& store) {
    for (const auto& [key, data] : store.tiles) {
      std::string bytes(4, '\0');
      for (int b = 0; b < 4; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<char>(data.size() >> (8 * b));
      bytes.append(data.begin(), data.end());
      put_tile(kColumn, band_.band_id, std::get<0>(key), std::get<1>(key), std::get<2>(key), bytes);
    }
  }
  // Every visible tile of the band above level 0, as the block table holds it (without the
  // length prefix, which must match).
  Store pyramid(int32_t id) {
    Store out;
    vek::db::SdaGuard g(s());
    g.sda.define_slots = 4;
    const std::string sql = "SELECT rrd_factor, row_nbr, col_nbr, block_data FROM " + user_ +
                            ".VEK_BLK_" + std::to_string(kColumn) + " WHERE rasterband_id = " +
                            std::to_string(id) + " AND rrd_factor > 0";
    EXPECT_EQ(db_sda_prepare_stmt(&g.sda, sql.c_str()), 0) << err();
    int32_t cells[3] = {};
    std::vector<unsigned char> buffer(70000);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(db_sda_define_by_pos(&g.sda, i + 1, &cells[i], 4, SQLT_INT, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(db_sda_define_by_pos(&g.sda, 4, buffer.data(), static_cast<int32_t>(buffer.size()),
                                   SQLT_LBI, nullptr, nullptr, nullptr),
              0);
    for (int rc = db_sda_execute(&g.sda, 1); rc == 0; rc = db_sda_fetch_stmt(&g.sda, 1)) {
      uint32_t n = 0;
      for (int b = 3; b >= 0; --b) n = (n << 8) | buffer[static_cast<std::size_t>(b)];
      out.tiles[{cells[0], cells[1], cells[2]}].assign(buffer.begin() + 4, buffer.begin() + 4 + n);
    }
    return out;
  }
  static constexpr int32_t kColumn = 4211;
  Column column_{kColumn, Instance::get().gis(), "RPYR"};
  // 300 x 200 unsigned 8-bit pixels in 64 x 64 tiles, compressed, whose first pixel lies 10
  // cells right of the grid's corner: 5 x 4 tiles at level 0, levels up to 3.
  TQ_RASBANDINFO band_ = [] {
    TQ_RASBANDINFO b = small_band(300, 200, 64, 64, 64, 3, 10, 0);
    b.raster_column_id = kColumn;
    b.band_id = 21;
    b.pixel_type = px::make_word(64, 1);
    b.band_flags |= r::kBilinear;
    return b;
  }();
};
VEK_DATABASE_SUITE(RasterPyramidTables);

TEST_F(RasterPyramidTables, BuildWritesTheLevelsARerunReplacesThemAndSavedTilesStay) {
  ASSERT_EQ(DB_rasterband_def_insert(s(), &band_), 0) << err();
  Store store;
  fill_level0(band_, store, [](int x, int y) { return (x * 3 + y) % 251; },
              [](int x, int y) { return x < 20 && y < 20; });
  load(store);
  // The same build in memory is what the block table must hold, byte for byte.
  ASSERT_EQ(r::build_pyramid(band_, r::kBilinear, store.reader(), store.writer()), 0);
  Store expected;
  for (const auto& [key, data] : store.tiles)
    if (std::get<0>(key) > 0) expected.tiles[key] = data;
  ASSERT_EQ(expected.count(1), 3 * 2);
  ASSERT_EQ(expected.count(3), 1);

  ASSERT_EQ(DB_rasterband_build_pyramid(s(), &band_, 0), 0) << err();  // bilinear by the flags
  EXPECT_EQ(pyramid(21).tiles, expected.tiles);
  // Saved pyramid tiles are not the build's; a second build replaces its own levels.
  ASSERT_EQ(DB_rasterband_save_pyramid(s(), &band_), 0) << err();
  ASSERT_EQ(DB_rasterband_build_pyramid(s(), &band_, r::kBilinear), 0) << err();
  ASSERT_EQ(DB_rasterband_build_pyramid(s(), &band_, r::kBilinear), 0) << err();
  EXPECT_EQ(pyramid(21).tiles, expected.tiles);
  EXPECT_EQ(pyramid(-21).tiles, expected.tiles);
  EXPECT_EQ(count(table("vek_blk_", kColumn) + " WHERE rasterband_id = 21 AND rrd_factor = 0"),
            std::to_string(store.count(0)));

  // Refusals come before anything is deleted.
  TQ_RASBANDINFO bad = band_;
  bad.tile_width = 0;
  EXPECT_EQ(DB_rasterband_build_pyramid(s(), &bad, 2), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_rasterband_build_pyramid(s(), &band_, 5), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_rasterband_build_pyramid(s(), nullptr, 1), TQ_NULL_ARGUMENT);
  EXPECT_EQ(pyramid(21).tiles, expected.tiles);
}

TEST_F(RasterPyramidTables, AFailedBuildIsFinishedByARerun) {
  ASSERT_EQ(DB_rasterband_def_insert(s(), &band_), 0) << err();
  Store store;
  fill_level0(band_, store, [](int x, int y) { return (x + 7 * y) % 200; },
              [](int, int) { return false; });
  load(store);
  ASSERT_EQ(r::build_pyramid(band_, r::kNearest, store.reader(), store.writer()), 0);
  // A trigger refuses the level-2 tiles while armed: the build fails there, and the rerun
  // takes whatever of level 1 it had committed.
  const std::string blk = user_ + ".VEK_BLK_" + std::to_string(kColumn);
  user_table("rpfault", "armed integer");
  ASSERT_EQ(run("INSERT INTO rpfault VALUES (1)"), 0) << err();
  db_commit(s());
  const std::string trigger =
      "CREATE OR REPLACE TRIGGER rpfault_t BEFORE INSERT ON " + blk +
      " FOR EACH ROW DECLARE n NUMBER; BEGIN SELECT count(*) INTO n FROM " + user_ +
      ".rpfault; IF n > 0 AND :new.rrd_factor = 2 THEN raise_application_error(-20999, "
      "'injected'); END IF; END;";
  ASSERT_EQ(db_sda_execute_immediate(s(), trigger.c_str(), 1, DB_EXEC_DDL), 0) << err();
  EXPECT_EQ(DB_rasterband_build_pyramid(s(), &band_, r::kNearest), TQ_DBMS_ERROR);
  EXPECT_EQ(count(table("vek_blk_", kColumn) + " WHERE rrd_factor = 2"), "0");
  ASSERT_EQ(run("DELETE FROM rpfault"), 0) << err();
  db_commit(s());
  ASSERT_EQ(DB_rasterband_build_pyramid(s(), &band_, r::kNearest), 0) << err();
  Store expected;
  for (const auto& [key, data] : store.tiles)
    if (std::get<0>(key) > 0) expected.tiles[key] = data;
  EXPECT_EQ(pyramid(21).tiles, expected.tiles);
  run("DROP TRIGGER rpfault_t");
}

TEST_F(RasterPyramidTables, StatisticsAreStoredAndFlagged) {
  TQ_RASBANDINFO b = band_;
  b.band_flags = 0;  // no pyramid, no statistics yet
  ASSERT_EQ(DB_rasterband_def_insert(s(), &b), 0) << err();
  // A band without stored pixels has no statistics and stores none.
  EXPECT_EQ(DB_rasterband_compute_stats(s(), &b, 0, nullptr), TQ_FINISHED);
  EXPECT_EQ(count(table("vek_aux_", kColumn)), "0");
  Store store;
  fill_level0(b, store, [](int x, int y) { return (x + y) % 10; }, [](int x, int) { return x >= 290; });
  load(store);
  TQS_RASBAND_STATS* direct = nullptr;
  ASSERT_EQ(r::band_statistics(b, 256, nullptr, store.reader(), &direct), 0);
  ASSERT_EQ(DB_rasterband_compute_stats(s(), &b, 0, nullptr), 0) << err();
  ASSERT_NE(b.stats, nullptr);
  EXPECT_EQ(b.stats->bin_count, 10);
  EXPECT_EQ(b.stats->mean, direct->mean);
  // Stored as object 2, and the row says so.
  void* blob = nullptr;
  int32_t length = 0;
  ASSERT_EQ(DB_rasterband_get_serialized_object(s(), kColumn, 21, 2, &blob, &length), 0) << err();
  TQS_RASBAND_STATS* stored = TQS_rasterband_stats_deserialize(blob, TQS_rasterband_get_serialized_length(blob));
  std::free(blob);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->minimum, direct->minimum);
  EXPECT_EQ(stored->maximum, direct->maximum);
  EXPECT_EQ(stored->stddev, direct->stddev);
  EXPECT_EQ(std::vector<double>(stored->histogram, stored->histogram + 10),
            std::vector<double>(direct->histogram, direct->histogram + 10));
  TQ_RASBANDINFO read{};
  ASSERT_EQ(DB_rasterband_get_info_by_id(s(), nullptr, kColumn, 21, &read), 0) << err();
  EXPECT_EQ(read.band_flags & TQ_BAND_HAS_STATS, TQ_BAND_HAS_STATS);
  // A second run replaces the record's statistics and the stored ones.
  ASSERT_EQ(DB_rasterband_compute_stats(s(), &b, 5, nullptr), 0) << err();
  EXPECT_EQ(b.stats->bin_count, 5);
  EXPECT_EQ(count(table("vek_aux_", kColumn)), "1");
  TQS_rasterband_stats_free(b.stats);
  TQS_rasterband_stats_free(stored);
  TQS_rasterband_stats_free(direct);
}

}  // namespace

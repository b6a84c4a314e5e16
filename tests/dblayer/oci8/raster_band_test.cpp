// Bands, their tiles and pyramid levels, their auxiliary objects and rasters on the database,
// and the tile grid arithmetic without one: band rows written, read and listed; pyramid
// levels hidden, shown and deleted; level-0 windows deleted and restored; masks, statistics
// and colour maps stored and read back; deleting a band or a raster leaves nothing of it; and
// a failure injected midway through a band delete and a pyramid flip is finished by a rerun.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/raster/raster_column.h"
#include "tests/dblayer/oci8/raster_fixture.h"
#include "vek/db_instance.h"
#include "vek/tqs_raster.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::raster;
namespace r = vek::db::raster;

TEST(RasterTileGrid, LevelsOffsetsAndChunks) {
  struct Case {
    const char* what;
    double origin_x, origin_y;  // the tile grid's corner; the band spans (0,0)-(999,599)
    int32_t px, py, tx, ty;
    int32_t columns[4], rows[4];  // tiles per level 0..3
  } cases[] = {
      {"aligned", 0, 599, 0, 0, 0, 0, {8, 4, 2, 1}, {5, 3, 2, 1}},
      // The first pixel 10 cells right of and 130 cells below the grid's corner.
      {"offset", -10, 729, 10, 2, 0, 1, {8, 4, 2, 1}, {5, 3, 2, 1}},
      {"offset by a tile and more", -300, 599, 44, 0, 2, 0, {9, 5, 3, 2}, {5, 3, 2, 1}},
      // The grid's corner inside the band: the first tile lies left of column 0.
      {"negative", 5, 599, 123, 0, -1, 0, {9, 5, 3, 2}, {5, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQ_RASBANDINFO b = band(1, 1, 1, 1);
    b.tile_origin_x = c.origin_x;
    b.tile_origin_y = c.origin_y;
    r::TileGrid g;
    ASSERT_EQ(r::band_tile_grid(b, &g), 0);
    EXPECT_EQ(g.px, c.px);
    EXPECT_EQ(g.py, c.py);
    EXPECT_EQ(g.tx, c.tx);
    EXPECT_EQ(g.ty, c.ty);
    for (int level = 0; level < 4; ++level) {
      EXPECT_EQ(r::level_columns(g, level), c.columns[level]) << level;
      EXPECT_EQ(r::level_rows(g, level), c.rows[level]) << level;
    }
  }
  // An inverted extent has no offsets; 1 x 1 from level 3 on.
  TQ_RASBANDINFO b = band(1, 1, 1, 1);
  b.extent = {999, 0, 0, 599};
  b.tile_origin_x = -500;
  r::TileGrid g;
  ASSERT_EQ(r::band_tile_grid(b, &g), 0);
  EXPECT_EQ(g.px + g.py + g.tx + g.ty, 0);
  EXPECT_EQ(r::level_columns(g, 9), 1);
  EXPECT_EQ(r::level_size(1000, 1), 500);
  EXPECT_EQ(r::level_size(1000, 3), 125);
  EXPECT_EQ(r::level_size(600, 3), 75);

  // A width or height of 1 where the offsets need a cell size, and no tile size: no grid.
  for (auto spoil : {+[](TQ_RASBANDINFO& x) { x.band_width = 1; x.tile_origin_x = -7; },
                     +[](TQ_RASBANDINFO& x) { x.band_height = 1; x.tile_origin_y = 700; },
                     +[](TQ_RASBANDINFO& x) { x.tile_width = 0; },
                     +[](TQ_RASBANDINFO& x) { x.tile_height = -128; },
                     +[](TQ_RASBANDINFO& x) { x.extent.maxx = 0; x.tile_origin_x = -7; }}) {
    TQ_RASBANDINFO bad = band(1, 1, 1, 1);
    spoil(bad);
    EXPECT_EQ(r::band_tile_grid(bad, &g), TQ_INVALID_ARGUMENT);
  }
  TQ_RASBANDINFO one_pixel = band(1, 1, 1, 1);
  one_pixel.band_width = 1;  // aligned: no cell size needed
  EXPECT_EQ(r::band_tile_grid(one_pixel, &g), 0);

  EXPECT_EQ(r::tile_bytes(band(1, 1, 1, 1)), 18432);
  EXPECT_EQ(r::delete_chunk(band(1, 1, 1, 1)), 56);
  TQ_RASBANDINFO big = band(1, 1, 1, 1);
  big.pixel_type = 256 << 16;  // 32-bit
  big.tile_width = big.tile_height = 512;
  EXPECT_EQ(r::delete_chunk(big), 1);
}

class RasterBand : public RasterTest {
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
  // The tile's bytes as the block table holds them, read through the call interface.
  std::string read_tile(int32_t band, int level, int row, int col) {
    vek::db::SdaGuard g(s());
    g.sda.define_slots = 1;
    const std::string sql = "SELECT block_data FROM " + user_ + ".VEK_BLK_" +
                            std::to_string(kColumn) + " WHERE rasterband_id = " +
                            std::to_string(band) + " AND rrd_factor = " + std::to_string(level) +
                            " AND row_nbr = " + std::to_string(row) +
                            " AND col_nbr = " + std::to_string(col);
    EXPECT_EQ(db_sda_prepare_stmt(&g.sda, sql.c_str()), 0);
    std::vector<char> buffer(4096);
    uint16_t length = 0;
    EXPECT_EQ(db_sda_define_by_pos(&g.sda, 1, buffer.data(), 4096, SQLT_LBI, nullptr, &length,
                                   nullptr),
              0);
    if (db_sda_execute(&g.sda, 1) != 0) return "<none>";
    return std::string(buffer.data(), length);
  }
  static constexpr int32_t kColumn = 4201;
  Column column_{kColumn, Instance::get().gis(), "RBAND"};
};
VEK_DATABASE_SUITE(RasterBand);

TEST_F(RasterBand, RowsWriteReadListAndRefuseTakenIds) {
  TQ_RASBANDINFO b1 = band(kColumn, 1, 11, 1);
  TQ_RASBANDINFO b2 = band(kColumn, 1, 12, 2);
  b2.band_name[0] = '\0';
  ASSERT_EQ(DB_rasterband_def_insert(s(), &b1), 0) << err();
  ASSERT_EQ(DB_rasterband_def_insert(s(), &b2), 0) << err();
  EXPECT_EQ(DB_rasterband_def_insert(s(), &b1), TQ_RASTERBAND_EXISTS);
  TQ_RASBANDINFO same_number = band(kColumn, 1, 13, 2);
  EXPECT_EQ(DB_rasterband_def_insert(s(), &same_number), TQ_RASTERBAND_EXISTS);

  TQ_RASBANDINFO out{};
  std::memcpy(out.tag, "BnD", 4);
  out.stats = reinterpret_cast<TQS_RASBAND_STATS*>(&out);  // reads clear the pointers
  ASSERT_EQ(DB_rasterband_get_info_by_id(s(), nullptr, kColumn, 11, &out), 0) << err();
  EXPECT_STREQ(out.tag, "BnD");
  EXPECT_EQ(out.stats, nullptr);
  EXPECT_EQ(out.raster_column_id, kColumn);
  EXPECT_EQ(out.band_number, 1);
  EXPECT_EQ(out.band_flags, 3 << 16);
  EXPECT_EQ(out.pixel_type, 65 << 16);
  EXPECT_EQ(out.band_width, 1000);
  EXPECT_EQ(out.tile_height, 128);
  EXPECT_EQ(out.extent.maxx, 999.0);
  EXPECT_EQ(out.tile_origin_y, 599.0);
  EXPECT_STREQ(out.band_name, "red");
  EXPECT_GT(out.creation_time, 0);
  EXPECT_EQ(out.creation_time, out.modification_time);
  ASSERT_EQ(DB_rasterband_get_info_by_id(s(), nullptr, kColumn, 12, &out), 0);
  EXPECT_STREQ(out.band_name, "");
  TQ_RASBANDINFO missing{};
  EXPECT_EQ(DB_rasterband_get_info_by_id(s(), nullptr, kColumn, 99, &missing),
            TQ_RASTERBAND_NOEXIST);
  EXPECT_EQ(missing.raster_column_id, kColumn);

  b2.band_number = 1;
  EXPECT_EQ(DB_rasterband_def_update(s(), &b2), TQ_RASTERBAND_NUMBER_IN_USE);
  b2.band_number = 3;
  std::strcpy(b2.band_name, "nir");
  ASSERT_EQ(DB_rasterband_def_update(s(), &b2), 0) << err();
  ASSERT_EQ(DB_rasterband_get_info_by_id(s(), nullptr, kColumn, 12, &out), 0);
  EXPECT_EQ(out.band_number, 3);
  EXPECT_STREQ(out.band_name, "nir");

  std::string listed;
  for (int rc = DB_rasterband_first(s(), kColumn, 1, &out); rc == 0;
       rc = DB_rasterband_next(s(), kColumn, &out))
    listed += std::to_string(out.band_id) + " ";
  EXPECT_EQ(listed, "11 12 ");
  EXPECT_EQ(DB_rasterband_first(s(), kColumn, 2, &out), TQ_FINISHED);
  EXPECT_EQ(DB_rasterband_first(s(), kColumn, 0, &out), 0);
  int32_t n = -1;
  ASSERT_EQ(DB_rasterband_get_count(s(), kColumn, 1, &n), 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(DB_rasterband_get_count(s(), kColumn, 5, &n), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(DB_rasterband_get_max_id(s(), kColumn, &n), 0);
  EXPECT_EQ(n, 12);
  ASSERT_EQ(DB_raster_get_max_id(s(), kColumn, &n), 0);
  EXPECT_EQ(n, 1);
}

TEST_F(RasterBand, PyramidLevelsHideShowAndDelete) {
  TQ_RASBANDINFO b = band(kColumn, 1, 21, 1);
  ASSERT_EQ(DB_rasterband_def_insert(s(), &b), 0) << err();
  put_pyramid(b);  // 40 + 12 + 4 + 1 tiles
  EXPECT_EQ(tiles(kColumn), "21:57");
  // Byte for byte, the terminator and the high byte included.
  EXPECT_EQ(read_tile(21, 0, 4, 7), tile_bytes(21, 0, 4, 7));
  EXPECT_EQ(read_tile(21, 2, 1, 1), tile_bytes(21, 2, 1, 1));

  ASSERT_EQ(DB_rasterband_save_pyramid(s(), &b), 0) << err();
  EXPECT_EQ(tiles(kColumn), "-21:17,21:40");
  EXPECT_EQ(read_tile(-21, 1, 2, 3), tile_bytes(21, 1, 2, 3));
  ASSERT_EQ(DB_rasterband_restore_pyramid(s(), &b), 0) << err();
  EXPECT_EQ(tiles(kColumn), "21:57");

  // A band that skips level 1 starts at level 2; with maximum level 1 there is nothing to do.
  TQ_RASBANDINFO skip = b;
  skip.band_flags |= TQ_BAND_SKIP_LEVEL_1;
  ASSERT_EQ(DB_rasterband_save_pyramid(s(), &skip), 0) << err();
  EXPECT_EQ(tiles(kColumn), "-21:5,21:52");
  skip.band_flags = (1 << 16) | TQ_BAND_SKIP_LEVEL_1;
  ASSERT_EQ(DB_rasterband_restore_pyramid(s(), &skip), 0) << err();
  EXPECT_EQ(tiles(kColumn), "-21:5,21:52");

  // The saved levels, then the current ones, deleted; level 0 stays.
  ASSERT_EQ(DB_rasterband_delete_pyramid(s(), &b, 0), 0) << err();
  EXPECT_EQ(tiles(kColumn), "21:52");
  ASSERT_EQ(DB_rasterband_delete_pyramid(s(), &b, 1), 0) << err();
  EXPECT_EQ(tiles(kColumn), "21:40");
}

TEST_F(RasterBand, WindowDeletesAndRestores) {
  TQ_RASBANDINFO b = band(kColumn, 1, 31, 1, 0);
  ASSERT_EQ(DB_rasterband_def_insert(s(), &b), 0) << err();
  put_pyramid(b);  // 8 x 5 level-0 tiles
  // Two saved tiles inside the window and one outside, as the insert stream leaves them.
  put_tile(kColumn, -31, 0, 1, 1, "old 1/1");
  put_tile(kColumn, -31, 0, 2, 2, "old 2/2");
  put_tile(kColumn, -31, 0, 4, 7, "old 4/7");
  const int32_t window[4] = {1, 1, 2, 2};  // columns 1-2, rows 1-2
  struct Case {
    int with_saved, keep_current;
    const char* after;
  } cases[] = {
      {0, 1, "-31:3,31:40"},  // nothing
      {1, 1, "-31:1,31:40"},  // the saved tiles in the window go
      {0, 0, "-31:1,31:36"},  // the visible ones in the window go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.with_saved) + "," + std::to_string(c.keep_current));
    ASSERT_EQ(DB_rasterband_delete_tiles(s(), &b, window, c.with_saved, c.keep_current), 0)
        << err();
    EXPECT_EQ(tiles(kColumn), c.after);
  }
  // Deleting the visible tiles and showing the saved ones again: the old tiles come back.
  put_tile(kColumn, -31, 0, 1, 1, "old 1/1");
  put_tile(kColumn, 31, 0, 1, 2, "new 1/2");
  ASSERT_EQ(DB_rasterband_delete_tiles(s(), &b, window, 1, 0), 0) << err();
  EXPECT_EQ(tiles(kColumn), "-31:1,31:37");
  EXPECT_EQ(read_tile(31, 0, 1, 1), "old 1/1");
  EXPECT_EQ(read_tile(31, 0, 1, 2), "<none>");
  EXPECT_EQ(read_tile(31, 0, 0, 0), tile_bytes(31, 0, 0, 0));

  const int32_t one_column[4] = {5, 0, 5, 0};  // a window one tile wide ends
  ASSERT_EQ(DB_rasterband_delete_tiles(s(), &b, one_column, 0, 0), 0) << err();
  EXPECT_EQ(tiles(kColumn), "-31:1,31:36");
  const int32_t reversed[4] = {3, 0, 2, 0};
  EXPECT_EQ(DB_rasterband_delete_tiles(s(), &b, reversed, 0, 0), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_rasterband_delete_tiles(s(), &b, nullptr, 0, 0), TQ_NULL_ARGUMENT);
  TQ_RASBANDINFO flat = b;
  flat.tile_width = 0;
  EXPECT_EQ(DB_rasterband_delete_tiles(s(), &flat, window, 0, 0), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_rasterband_def_delete(s(), &flat), TQ_INVALID_ARGUMENT);
}

TEST_F(RasterBand, AuxiliaryObjectsRoundTrip) {
  TQ_RASBANDINFO b = band(kColumn, 1, 41, 1);
  ASSERT_EQ(DB_rasterband_def_insert(s(), &b), 0) << err();
  const std::string aux = table("vek_aux_", kColumn);

  // The mask: none yet, then inserted, replaced, read back and deleted.
  TQS_RASTER_BITMAP* mask = reinterpret_cast<TQS_RASTER_BITMAP*>(&b);
  int32_t columns = 0, rows = 0;
  ASSERT_EQ(DB_rasterband_get_bitmap_mask(s(), &b, &mask, &columns, &rows), 0) << err();
  EXPECT_EQ(mask, nullptr);
  EXPECT_EQ(columns, 8);
  EXPECT_EQ(rows, 5);
  EXPECT_EQ(TQS_raster_bitmap_get_serialized_length(8, 5), 25);
  TQS_RASTER_BITMAP* written = TQS_raster_bitmap_create(8, 5, nullptr, 0, 0);
  ASSERT_NE(written, nullptr);
  TQS_raster_bitmap_set(written, 7, 4, 1);
  ASSERT_EQ(DB_rasterband_set_bitmap_mask(s(), &b, written), 0) << err();
  TQS_raster_bitmap_set(written, 0, 0, 1);
  ASSERT_EQ(DB_rasterband_set_bitmap_mask(s(), &b, written), 0) << err();
  EXPECT_EQ(count(aux + " WHERE type = 1"), "1");
  ASSERT_EQ(DB_rasterband_get_bitmap_mask(s(), &b, &mask, &columns, &rows), 0) << err();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(TQS_raster_bitmap_get(mask, 7, 4), 1);
  EXPECT_EQ(TQS_raster_bitmap_get(mask, 0, 0), 1);
  EXPECT_EQ(TQS_raster_bitmap_get(mask, 1, 0), 0);
  TQS_raster_bitmap_free(mask, 1);
  // A mask that no longer fits the band's grid is refused, not handed out in a wrong size.
  TQ_RASBANDINFO wider = b;
  wider.band_width = 1200;
  EXPECT_EQ(DB_rasterband_get_bitmap_mask(s(), &wider, &mask, &columns, &rows),
            TQ_INVALID_RASTERBAND_MASK);
  EXPECT_EQ(mask, nullptr);
  ASSERT_EQ(DB_rasterband_set_bitmap_mask(s(), &b, nullptr), 0) << err();
  EXPECT_EQ(count(aux + " WHERE type = 1"), "0");
  TQS_raster_bitmap_free(written, 1);

  // Statistics: short ones come in the fixed buffer, long ones at their own length.
  for (int32_t bins : {4, 600}) {
    SCOPED_TRACE(bins);
    std::vector<double> histogram(static_cast<std::size_t>(bins), 3.0);
    histogram.back() = 9.0;
    TQS_RASBAND_STATS stats{1.0, 250.0, 100.5, 12.25, 0, bins, nullptr, histogram.data()};
    b.stats = &stats;
    ASSERT_EQ(DB_rasterband_set_stats(s(), &b, 1), 0) << err();
    b.stats = nullptr;
    void* blob = nullptr;
    int32_t length = 0;
    ASSERT_EQ(DB_rasterband_get_serialized_object(s(), kColumn, 41, 2, &blob, &length), 0)
        << err();
    const int own = TQS_rasterband_get_serialized_length(blob);
    EXPECT_EQ(length, own > 4164 ? own : 4164);
    TQS_RASBAND_STATS* back = TQS_rasterband_stats_deserialize(blob, own);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->maximum, 250.0);
    EXPECT_EQ(back->bin_count, bins);
    EXPECT_EQ(back->histogram[bins - 1], 9.0);
    TQS_rasterband_stats_free(back);
    std::free(blob);
  }
  EXPECT_EQ(count(aux + " WHERE type = 2"), "1");

  // A colour map stored without commit goes with a rollback.
  unsigned char entries[3 * 2 * 4] = {1, 2, 3, 4, 5, 6};
  TQS_RASBAND_COLORMAP map{1, 0, 4, entries};
  void* blob = nullptr;
  int length = 0;
  ASSERT_EQ(TQS_rasterband_colormap_serialize(&map, &blob, &length), 0);
  ASSERT_EQ(DB_rasterband_set_serialized_object(s(), kColumn, 41, 3, blob, length, 0), 0) << err();
  db_rollback(s());
  void* got = nullptr;
  int32_t got_length = 0;
  EXPECT_EQ(DB_rasterband_get_serialized_object(s(), kColumn, 41, 3, &got, &got_length),
            TQ_DBMS_ERROR);
  EXPECT_EQ(DB_instance_get_xerr(s()).dbms_code, 1403);
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(DB_rasterband_set_serialized_object(s(), kColumn, 41, 3, blob, length, 1), 0) << err();
  ASSERT_EQ(DB_rasterband_get_serialized_object(s(), kColumn, 41, 3, &got, &got_length), 0);
  EXPECT_EQ(got_length, 4116);
  EXPECT_EQ(std::memcmp(got, blob, static_cast<std::size_t>(length)), 0);
  std::free(got);
  std::free(blob);
  EXPECT_EQ(DB_rasterband_get_serialized_object(s(), kColumn, 41, 1, &got, &got_length),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_rasterband_set_serialized_object(s(), kColumn, 41, 1, entries, 4, 1),
            TQ_INVALID_ARGUMENT);
}

TEST_F(RasterBand, DeletingABandOrARasterLeavesNothingOfIt) {
  TQ_RASBANDINFO b1 = band(kColumn, 1, 51, 1);
  TQ_RASBANDINFO b2 = band(kColumn, 1, 52, 2);
  TQ_RASTERINFO other{};
  other.raster_column_id = kColumn;
  other.raster_id = 2;
  ASSERT_EQ(DB_raster_def_insert(s(), &other), 0) << err();
  TQ_RASBANDINFO kept = band(kColumn, 2, 53, 1, 0);
  for (TQ_RASBANDINFO* b : {&b1, &b2, &kept}) {
    ASSERT_EQ(DB_rasterband_def_insert(s(), b), 0) << err();
    put_pyramid(*b);
    put_tile(kColumn, -b->band_id, 0, 0, 0, "saved");
    ASSERT_EQ(DB_rasterband_set_serialized_object(s(), kColumn, b->band_id, 3, "\0\0\0\x08xxxx",
                                                  8, 1),
              0)
        << err();
  }
  EXPECT_EQ(tiles(kColumn), "-53:1,-52:1,-51:1,51:57,52:57,53:40");

  ASSERT_EQ(DB_rasterband_def_delete(s(), &b2), 0) << err();
  EXPECT_EQ(tiles(kColumn), "-53:1,-51:1,51:57,53:40");
  EXPECT_EQ(count(table("vek_aux_", kColumn) + " WHERE rasterband_id = 52"), "0");
  EXPECT_EQ(count(table("vek_bnd_", kColumn) + " WHERE rasterband_id = 52"), "0");

  ASSERT_EQ(DB_raster_def_delete(s(), kColumn, 1), 0) << err();
  EXPECT_EQ(tiles(kColumn), "-53:1,53:40");
  EXPECT_EQ(count(table("vek_aux_", kColumn)), "1");
  EXPECT_EQ(count(table("vek_bnd_", kColumn)), "1");
  EXPECT_EQ(count(table("vek_ras_", kColumn)), "1");

  // Rasters: a taken id, a missing one, one without bands.
  EXPECT_EQ(DB_raster_def_insert(s(), &other), TQ_RASTER_EXISTS);
  TQ_RASTERINFO read{};
  EXPECT_EQ(DB_raster_get_info_by_id(s(), nullptr, kColumn, 1, &read), TQ_RASTER_NOEXIST);
  EXPECT_EQ(read.raster_column_id, kColumn);
  other.raster_id = 3;
  std::strcpy(other.description, "scan");
  ASSERT_EQ(DB_raster_def_insert(s(), &other), 0) << err();
  ASSERT_EQ(DB_raster_get_info_by_id(s(), nullptr, kColumn, 3, &read), 0) << err();
  EXPECT_STREQ(read.description, "scan");
  ASSERT_EQ(DB_raster_get_info_by_id(s(), nullptr, kColumn, 2, &read), 0) << err();
  EXPECT_STREQ(read.description, "");
  ASSERT_EQ(DB_raster_def_delete(s(), kColumn, 3), 0) << err();
  EXPECT_EQ(count(table("vek_ras_", kColumn)), "1");
}

TEST_F(RasterBand, AFailureMidwayIsFinishedByARerun) {
  // 32 x 32 tiles: levels 1-3 hold 160 + 40 + 12 tiles, so the flip commits once, after level
  // 2. Level 0 gets two tiles in each of its first five rows.
  TQ_RASBANDINFO b = band(kColumn, 1, 61, 1);
  b.tile_width = b.tile_height = 32;
  ASSERT_EQ(DB_rasterband_def_insert(s(), &b), 0) << err();
  const int cols[4] = {2, 16, 8, 4}, rows[4] = {5, 10, 5, 3};
  put_grid(kColumn, 61, 3, cols, rows, false);
  ASSERT_EQ(DB_rasterband_set_serialized_object(s(), kColumn, 61, 3, "\0\0\0\x08xxxx", 8, 1), 0);
  // A trigger that refuses changes to row 3 of level 0 and row 1 of level 3 while armed.
  const std::string blk = user_ + ".VEK_BLK_" + std::to_string(kColumn);
  user_table("rfault", "armed integer");
  const auto arm = [&](bool on) {
    ASSERT_EQ(run(on ? "INSERT INTO rfault VALUES (1)" : "DELETE FROM rfault"), 0) << err();
    db_commit(s());
  };
  arm(true);
  const std::string trigger =
      "CREATE OR REPLACE TRIGGER rfault_t BEFORE DELETE OR UPDATE ON " + blk +
      " FOR EACH ROW DECLARE n NUMBER; BEGIN SELECT count(*) INTO n FROM " + user_ +
      ".rfault; IF n > 0 AND ((:old.rrd_factor = 0 AND :old.row_nbr = 3) OR "
      "(:old.rrd_factor = 3 AND :old.row_nbr = 1)) THEN raise_application_error(-20999, "
      "'injected'); END IF; END;";
  ASSERT_EQ(db_sda_execute_immediate(s(), trigger.c_str(), 1, DB_EXEC_DDL), 0) << err();

  // The flip stops in level 3 with levels 1 and 2 committed; the rerun finishes it.
  EXPECT_EQ(DB_rasterband_save_pyramid(s(), &b), TQ_DBMS_ERROR);
  db_rollback(s());
  EXPECT_EQ(tiles(kColumn), "-61:200,61:22");
  arm(false);
  ASSERT_EQ(DB_rasterband_save_pyramid(s(), &b), 0) << err();
  EXPECT_EQ(tiles(kColumn), "-61:212,61:10");
  ASSERT_EQ(DB_rasterband_restore_pyramid(s(), &b), 0) << err();
  EXPECT_EQ(tiles(kColumn), "61:222");

  // The delete stops at row 3 of level 0 with rows 0-2 gone; the band's row and objects stay
  // until the rerun, which takes the rest.
  arm(true);
  EXPECT_EQ(DB_rasterband_def_delete(s(), &b), TQ_DBMS_ERROR);
  EXPECT_EQ(tiles(kColumn), "61:216");
  EXPECT_EQ(count(table("vek_bnd_", kColumn)), "1");
  EXPECT_EQ(count(table("vek_aux_", kColumn)), "1");
  arm(false);
  ASSERT_EQ(DB_rasterband_def_delete(s(), &b), 0) << err();
  EXPECT_EQ(tiles(kColumn), "");
  EXPECT_EQ(count(table("vek_bnd_", kColumn)), "0");
  EXPECT_EQ(count(table("vek_aux_", kColumn)), "0");
  run("DROP TRIGGER rfault_t");
}

}  // namespace

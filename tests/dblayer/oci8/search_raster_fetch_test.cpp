// The raster tile query of a stream: its text for each kind of constraint, and over a raster
// column of three bands with tiles at two pyramid levels: tiles in the constraint's order with
// level-0 rows and columns relative to the offsets, array fetches of two rows, a raster id that
// restarts the query, the pixel block of one tile, blocks shorter than their length, and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_raster_tiles.h"
#include "dblayer/oci8/search/search_raster_fetch.h"
#include "tests/dblayer/oci8/raster_fixture.h"
#include "vek/db_instance.h"
#include "vek/db_stream_query.h"
#include "vek/db_stream_segments.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::raster;

// A constraint the stream can own (freed with TQS_rasconstraint_free).
TQ_RASCONSTRAINT* constraint(int32_t level, std::vector<int32_t> bands, int32_t interleave,
                             bool envelope = false, int32_t min_col = 0, int32_t min_row = 0,
                             int32_t max_col = 0, int32_t max_row = 0) {
  auto* c = static_cast<TQ_RASCONSTRAINT*>(std::calloc(1, sizeof(TQ_RASCONSTRAINT)));
  std::memcpy(c->tag, "FtR", 4);
  c->pyramid_level = level;
  c->band_count = static_cast<int32_t>(bands.size());
  if (!bands.empty()) {
    c->band_numbers = static_cast<int32_t*>(std::calloc(bands.size(), sizeof(int32_t)));
    for (std::size_t i = 0; i < bands.size(); ++i) c->band_numbers[i] = bands[i];
  }
  c->envelope_set = envelope ? 1 : 0;
  c->min_tile_column = min_col;
  c->min_tile_row = min_row;
  c->max_tile_column = max_col;
  c->max_tile_row = max_row;
  c->interleave = interleave;
  return c;
}

TEST(RasterTileQuery, TextFollowsTheConstraint) {
  const std::string head =
      "SELECT /*+ INDEX (O.VEK_BLK_7 VEK_BLK_7_UK) %s blk.rasterband_id, rrd_factor, row_nbr, "
      "col_nbr, band_types, block_width*block_height, block_data |FROM O.VEK_BND_7 bnd, "
      "O.VEK_BLK_7 blk |WHERE blk.rasterband_id = bnd.rasterband_id AND raster_id = :raster_id |";
  const std::string by_band = " ORDER BY sequence_nbr, row_nbr, col_nbr|";
  const std::string by_place = " ORDER BY row_nbr, col_nbr, sequence_nbr|";
  struct Case {
    const char* name;
    TQ_RASCONSTRAINT* constraint;
    const char* hint;
    std::string tail;
  };
  const Case cases[] = {
      {"no constraint", nullptr, "*/", "AND rrd_factor = :rrd_factor|" + by_band},
      {"one band", constraint(0, {2}, 0), "*/",
       "AND sequence_nbr = 2 |AND rrd_factor = :rrd_factor|" + by_place},
      {"three bands", constraint(1, {1, 3, 2}, 1), "ORDERED USE_NL (blk) */",
       "AND (sequence_nbr IN (1, 3, 2)) |AND rrd_factor = :rrd_factor|" + by_band},
      {"all bands, one tile", constraint(0, {}, 0, true, 4, 5, 4, 5), "*/",
       "AND rrd_factor = :rrd_factor AND (row_nbr = 5 AND col_nbr = 4)|" + by_place},
      {"a window", constraint(2, {1}, 1, true, 1, 2, 3, 4), "*/",
       "AND sequence_nbr = 1 |AND rrd_factor = :rrd_factor AND (row_nbr >= 2 AND row_nbr <= 4 "
       "AND col_nbr >= 1 AND col_nbr <= 3)|" + by_band},
      {"one row of columns", constraint(0, {1}, 0, true, 0, 7, 9, 7), "*/",
       "AND sequence_nbr = 1 |AND rrd_factor = :rrd_factor AND (row_nbr = 7 AND col_nbr >= 0 "
       "AND col_nbr <= 9)|" + by_place},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = head + c.tail;
    expected.replace(expected.find("%s"), 2, c.hint);
    for (int pretty = 0; pretty < 2; ++pretty) {
      SQL_STRING text{};
      sql_string_init(&text);
      text.pretty = pretty;
      ASSERT_EQ(db_raster_block_query_text(&text, "O.VEK_BLK_7", "O.VEK_BND_7", "VEK_BLK_7_UK",
                                           c.constraint),
                0);
      std::string want = expected;
      for (char& ch : want)
        if (ch == '|') ch = '\n';
      if (pretty == 0) want.erase(std::remove(want.begin(), want.end(), '\n'), want.end());
      EXPECT_EQ(std::string(text.text), want) << "pretty " << pretty;
      sql_string_free(&text);
    }
    TQS_rasconstraint_free(c.constraint);
  }
  // The record: length, pixels and a one-bit mask; nothing for an empty block.
  EXPECT_EQ(db_raster_block_record_size(128, 128, 65 << 16), 4 + 16384 + 2048);
  EXPECT_EQ(db_raster_block_record_size(3, 3, 1 << 19), 4 + 2 + 2);
  EXPECT_EQ(db_raster_block_record_size(0, 128, 65 << 16), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(db_raster_block_record_size(128, 128, -1), TQ_INVALID_ARGUMENT);
}

class RasterFetch : public RasterTest {
 protected:
  static constexpr int32_t kColumn = 4401;
  static constexpr int32_t kRecord = 4 + 16384 + 2048;
  void SetUp() override {
    RasterTest::SetUp();
    if (!session_) return;
    make_column(column_);
    TQ_RASTERINFO raster{};
    raster.raster_column_id = kColumn;
    raster.raster_id = 1;
    ASSERT_EQ(DB_raster_def_insert(s(), &raster), 0) << err();
    for (int32_t n = 1; n <= 3; ++n) {
      TQ_RASBANDINFO b = band(kColumn, 1, 40 + n, n, 1);
      ASSERT_EQ(DB_rasterband_def_insert(s(), &b), 0) << err();
    }
    // Level 0: 3 x 3 tiles a band; level 1: one row of two.
    writer_ = stream(1 << 20, 8);
    for (int32_t band = 41; band <= 43; ++band) {
      for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) write(band, 0, r, c);
      for (int32_t c = 0; c < 2; ++c) write(band, 1, 0, c);
    }
    db_commit(s());
  }
  // A stream of the raster column's table with a raster buffer option, the raster column
  // resolved for the right wanted.
  vek::test::StreamPtr stream(int32_t raster_buffer, int32_t right = 2) {
    DB_STREAM* raw = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = 100;
    options.raster_buffer_size = raster_buffer;
    EXPECT_EQ(DB_stream_init(&raw, s(), user_.c_str(), "T", options), 0);
    vek::test::StreamPtr p(raw);
    vek::test::HostCalls::registration = TQ_REGINFO{};
    vek::db::store(vek::test::HostCalls::registration.owner, 32, user_.c_str());
    vek::db::store(vek::test::HostCalls::registration.table_name, 160, "RFETCH");
    vek::test::HostCalls::registration.object_flags = TQ_REG_RASTER_COLUMN;
    char column[] = "RAS";
    char* columns[1] = {column};
    std::string table = user_ + ".RFETCH";
    char* tables[1] = {table.data()};
    EXPECT_EQ(db_stream_resolve_raster_column(p.get(), 1, columns, 1, tables, right), 0) << err();
    return p;
  }
  static std::string name(int32_t band, int32_t level, int32_t r, int32_t c) {
    return std::to_string(band) + "/" + std::to_string(level) + "/" + std::to_string(r) + "/" +
           std::to_string(c);
  }
  void write(int32_t band, int32_t level, int32_t r, int32_t c) {
    std::string block = "....";
    block += name(band, level, r, c);
    ASSERT_EQ(DB_execute_insert_tile(writer_.get(), band, r, c, level, block.data(),
                                     static_cast<int32_t>(block.size() - 4)),
              0)
        << DB_stream_get_xerr(writer_.get()).message;
  }
  // Every tile left of raster 1, "band/level/row/col" with the data's name when it differs.
  static std::vector<std::string> tiles(DB_STREAM* st, int32_t raster = 1) {
    std::vector<std::string> out;
    for (;;) {
      TQ_RASTILEINFO t{};
      const int rc = DB_stream_fetch_tile(st, raster, &t);
      if (rc == TQ_FINISHED) break;
      EXPECT_EQ(rc, 0) << DB_stream_get_xerr(st).message;
      if (rc != 0 || out.size() > 100) break;
      EXPECT_EQ(t.pixel_type, 65 << 16);
      EXPECT_EQ(t.pixel_count, 128 * 128);
      std::string entry = name(t.band_id, t.level, t.row, t.column);
      const std::string data(static_cast<const char*>(t.pixel_data),
                             static_cast<std::size_t>(t.data_length));
      if (data != entry) entry += "=" + data;
      out.push_back(entry);
    }
    return out;
  }
  Column column_{kColumn, Instance::get().gis(), "RFETCH"};
  vek::test::StreamPtr writer_;
};
VEK_DATABASE_SUITE(RasterFetch);

TEST_F(RasterFetch, TilesComeInTheConstraintsOrderRelativeToTheOffsetsAtLevelZero) {
  using V = std::vector<std::string>;
  // Two records a buffer: every array fetch brings two tiles.
  auto st = stream(kRecord + 24);
  // Without a constraint: level 0, band by band; 27 tiles in 14 fetches.
  ASSERT_EQ(DB_stream_init_raster_query(st.get()), 0) << DB_stream_get_xerr(st.get()).message;
  const V all = tiles(st.get());
  ASSERT_EQ(all.size(), 27u);
  EXPECT_EQ(all.front(), "41/0/0/0");
  EXPECT_EQ(all[9], "42/0/0/0");
  EXPECT_EQ(all.back(), "43/0/2/2");
  EXPECT_EQ(DB_stream_fetch_tile(st.get(), 1, nullptr), TQ_NULL_ARGUMENT);
  // Another raster has no tiles; going back to raster 1 runs the query again.
  EXPECT_TRUE(tiles(st.get(), 2).empty());
  EXPECT_EQ(tiles(st.get()).size(), 27u);

  // Bands 3 and 1, one row, interleaved by place; level-0 places count from the offsets.
  ASSERT_EQ(DB_stream_set_raster_constraint(st.get(), constraint(0, {3, 1}, 0, true, 1, 2, 2, 2),
                                            1, 2),
            0);
  ASSERT_EQ(DB_stream_init_raster_query(st.get()), 0) << DB_stream_get_xerr(st.get()).message;
  EXPECT_EQ(tiles(st.get()), (V{"41/0/0/0=41/0/2/1", "43/0/0/0=43/0/2/1", "41/0/0/1=41/0/2/2",
                                "43/0/0/1=43/0/2/2"}));
  // Level 1 keeps its stored places.
  ASSERT_EQ(DB_stream_set_raster_constraint(st.get(), constraint(1, {2}, 1), 1, 2), 0);
  ASSERT_EQ(DB_stream_init_raster_query(st.get()), 0);
  TQ_RASTILEINFO first{};
  ASSERT_EQ(DB_stream_fetch_tile(st.get(), 1, &first), 0);
  EXPECT_EQ(name(first.band_id, first.level, first.row, first.column), "42/1/0/0");
  // A pixel read between tiles leaves the batch's next tile alone.
  void* data = nullptr;
  int32_t length = 0;
  ASSERT_EQ(DB_stream_fetch_pixel_data(st.get(), 43, 0, 2, 1, &data, &length), 0)
      << DB_stream_get_xerr(st.get()).message;
  EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<std::size_t>(length)),
            "43/0/2/1");
  EXPECT_EQ(tiles(st.get()), (V{"42/1/0/1"}));
  // A tile that is not there: 0 without data.
  ASSERT_EQ(DB_stream_fetch_pixel_data(st.get(), 43, 1, 5, 5, &data, &length), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);
  ASSERT_EQ(DB_stream_fetch_pixel_data(st.get(), 41, 1, 0, 1, &data, &length), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<std::size_t>(length)),
            "41/1/0/1");
}

TEST_F(RasterFetch, TilesHoldNoMoreThanTheBytesTheirBlockBrought) {
  using V = std::vector<std::string>;
  // Tile 41/0/0/2 comes into the slot 41/0/0/0 took: its length claims 200 bytes, its block
  // brings one; the block of tile 41/0/1/0 is shorter than a length.
  const std::string blk = table("vek_blk_", kColumn);
  super("UPDATE " + blk + " SET block_data = decode('C800000058', 'hex') WHERE " +
        "rasterband_id = 41 AND rrd_factor = 0 AND row_nbr = 0 AND col_nbr = 2");
  super("UPDATE " + blk + " SET block_data = decode('0500', 'hex') WHERE rasterband_id = 41 AND " +
        "rrd_factor = 0 AND row_nbr = 1 AND col_nbr = 0");
  auto st = stream(kRecord + 24);
  ASSERT_EQ(DB_stream_set_raster_constraint(st.get(), constraint(0, {1}, 0), 0, 0), 0);
  ASSERT_EQ(DB_stream_init_raster_query(st.get()), 0) << DB_stream_get_xerr(st.get()).message;
  const V got = tiles(st.get());
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[2], "41/0/0/2=X");
  EXPECT_EQ(got[3], "41/0/1/0=");
  EXPECT_EQ(got[4], "41/0/1/1");
  // The pixel record likewise, after a read that filled it.
  void* data = nullptr;
  int32_t length = 0;
  ASSERT_EQ(DB_stream_fetch_pixel_data(st.get(), 41, 0, 0, 0, &data, &length), 0);
  ASSERT_EQ(DB_stream_fetch_pixel_data(st.get(), 41, 0, 0, 2, &data, &length), 0)
      << DB_stream_get_xerr(st.get()).message;
  EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<std::size_t>(length)), "X");
  ASSERT_EQ(DB_stream_fetch_pixel_data(st.get(), 41, 0, 1, 0, &data, &length), 0);
  EXPECT_EQ(length, 0);
}

// A tile of 256 x 256 bytes fills more than the 16-bit returned length of its fetch record
// can say: it comes back whole, byte for byte.
TEST_F(RasterFetch, ATileLargerThanSixtyFourKilobytesComesBackWhole) {
  TQ_RASTERINFO raster{};
  raster.raster_column_id = kColumn;
  raster.raster_id = 2;
  ASSERT_EQ(DB_raster_def_insert(s(), &raster), 0) << err();
  TQ_RASBANDINFO b = band(kColumn, 2, 51, 1, 0);
  b.tile_width = b.tile_height = 256;
  ASSERT_EQ(DB_rasterband_def_insert(s(), &b), 0) << err();
  std::string block(4 + 65536, '\0');
  for (std::size_t k = 4; k < block.size(); ++k) block[k] = static_cast<char>(k * 7 % 251);
  ASSERT_EQ(DB_execute_insert_tile(writer_.get(), 51, 0, 0, 0, block.data(), 65536), 0)
      << DB_stream_get_xerr(writer_.get()).message;
  db_commit(s());
  auto st = stream(1 << 20);
  ASSERT_EQ(DB_stream_init_raster_query(st.get()), 0) << DB_stream_get_xerr(st.get()).message;
  TQ_RASTILEINFO t{};
  ASSERT_EQ(DB_stream_fetch_tile(st.get(), 2, &t), 0) << DB_stream_get_xerr(st.get()).message;
  ASSERT_EQ(t.data_length, 65536);
  EXPECT_EQ(std::memcmp(t.pixel_data, block.data() + 4, 65536), 0);
  // The pixel record likewise.
  void* data = nullptr;
  int32_t length = 0;
  ASSERT_EQ(DB_stream_fetch_pixel_data(st.get(), 51, 0, 0, 0, &data, &length), 0);
  ASSERT_EQ(length, 65536);
  EXPECT_EQ(std::memcmp(data, block.data() + 4, 65536), 0);
}

TEST_F(RasterFetch, QueriesWithoutRasterColumnRoomOrBlockSizeAreRefused) {
  // No raster column on the stream.
  auto plain = vek::test::make_stream(s(), user_.c_str());
  EXPECT_EQ(DB_stream_init_raster_query(plain.get()), TQ_RASTER_COLUMN_NOEXIST);
  // A raster buffer option one byte short of a tile record and 24.
  auto small = stream(kRecord + 23);
  EXPECT_EQ(DB_stream_init_raster_query(small.get()), TQ_RASTER_BUFFER_TOO_SMALL);
  auto enough = stream(kRecord + 24);
  EXPECT_EQ(DB_stream_init_raster_query(enough.get()), 0);
  // Bands without a positive block size.
  super("UPDATE " + table("vek_bnd_", kColumn) + " SET block_width = 0");
  auto flat = stream(1 << 20);
  EXPECT_EQ(DB_stream_init_raster_query(flat.get()), TQ_INVALID_ARGUMENT);
}

}  // namespace

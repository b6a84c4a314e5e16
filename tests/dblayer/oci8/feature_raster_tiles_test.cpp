// Tile rows written through a stream whose raster column was resolved from its table's
// registration: the stored length prefix, commits every 1 MiB outside a user transaction and
// by the autocommit interval inside one, and a replaced tile set aside under its negated id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/feature/feature_raster_tiles.h"
#include "tests/dblayer/oci8/raster_fixture.h"
#include "vek/db_instance.h"
#include "vek/db_stream_edit.h"
#include "vek/db_stream_insert.h"
#include "vek/tq_rasinfo.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::raster;

class RasterTileRows : public RasterTest {
 protected:
  static constexpr int32_t kColumn = 4301;
  void SetUp() override {
    RasterTest::SetUp();
    if (!session_) return;
    make_column(column_);
    stream_ = vek::test::make_stream(s(), user_.c_str());
    ASSERT_TRUE(stream_);
    vek::test::HostCalls::registration = TQ_REGINFO{};
    vek::test::HostCalls::registration.registration_id = 31;
    vek::db::store(vek::test::HostCalls::registration.owner, 32, user_.c_str());
    vek::db::store(vek::test::HostCalls::registration.table_name, 160, "RTILE");
    vek::test::HostCalls::registration.object_flags = TQ_REG_RASTER_COLUMN;
    char column[] = "RAS";
    char* columns[1] = {column};
    std::string table = user_ + ".RTILE";
    char* tables[1] = {table.data()};
    ASSERT_EQ(db_stream_resolve_raster_column(stream_.get(), 1, columns, 1, tables, 8), 0)
        << err();
    ASSERT_EQ(stream_->raster.raster_column_id, kColumn);
  }
  // Raster 5 of the column, which rows may name.
  void raster_five() {
    TQ_RASTERINFO raster{};
    raster.raster_column_id = kColumn;
    raster.raster_id = 5;
    ASSERT_EQ(DB_raster_def_insert(s(), &raster), 0) << err();
  }
  Column column_{kColumn, Instance::get().gis(), "RTILE"};
  vek::test::StreamPtr stream_;
};
VEK_DATABASE_SUITE(RasterTileRows);

TEST_F(RasterTileRows, TilesAreStoredWithTheirLengthAndSetAside) {
  std::vector<unsigned char> block(4 + 5, 0);
  for (int i = 0; i < 5; ++i) block[static_cast<std::size_t>(4 + i)] = static_cast<unsigned char>(0xf0 + i);
  ASSERT_EQ(DB_execute_insert_tile(stream_.get(), 7, 2, 3, 0, block.data(), 5), 0)
      << DB_stream_get_xerr(stream_.get()).message;
  db_commit(s());
  EXPECT_EQ(one("SELECT encode(block_data, 'hex') FROM " + table("vek_blk_", kColumn) +
                " WHERE rasterband_id = 7 AND row_nbr = 2 AND col_nbr = 3 AND rrd_factor = 0"),
            "05000000f0f1f2f3f4");
  // The replaced tile keeps its bytes under -7; a new one takes its place.
  ASSERT_EQ(DB_stream_save_conflict_tile(stream_.get(), 7, 0, 2, 3), 0)
      << DB_stream_get_xerr(stream_.get()).message;
  block[4] = 0x11;
  ASSERT_EQ(DB_execute_insert_tile(stream_.get(), 7, 2, 3, 0, block.data(), 1), 0);
  db_commit(s());
  EXPECT_EQ(tiles(kColumn), "-7:1,7:1");
  EXPECT_EQ(one("SELECT encode(block_data, 'hex') FROM " + table("vek_blk_", kColumn) +
                " WHERE rasterband_id = -7"),
            "05000000f0f1f2f3f4");
  EXPECT_EQ(one("SELECT encode(block_data, 'hex') FROM " + table("vek_blk_", kColumn) +
                " WHERE rasterband_id = 7"),
            "0100000011");
  // Setting aside a tile that is not there changes nothing.
  EXPECT_EQ(DB_stream_save_conflict_tile(stream_.get(), 7, 1, 9, 9), 0);
  EXPECT_EQ(tiles(kColumn), "-7:1,7:1");
  // A second tile at a taken place is refused by the block index: -51, and the statement
  // is made again for the next tile.
  EXPECT_EQ(DB_execute_insert_tile(stream_.get(), 7, 2, 3, 0, block.data(), 1), TQ_DBMS_ERROR);
  db_rollback(s());
  EXPECT_EQ(DB_execute_insert_tile(stream_.get(), 7, 2, 4, 0, block.data(), 1), 0)
      << DB_stream_get_xerr(stream_.get()).message;
  db_commit(s());
  EXPECT_EQ(tiles(kColumn), "-7:1,7:2");
}

TEST_F(RasterTileRows, OutsideAUserTransactionEveryMebibyteCommits) {
  // 48 tiles of 64 KiB: 3 MiB; another session sees them 16 at a time.
  std::vector<unsigned char> block(4 + 65536, 0x5a);
  const struct {
    int after_tile;
    const char* committed;
  } checks[] = {{14, ""}, {15, "9:16"}, {30, "9:16"}, {31, "9:32"}, {47, "9:48"}};
  std::size_t next = 0;
  for (int i = 0; i < 48; ++i) {
    ASSERT_EQ(DB_execute_insert_tile(stream_.get(), 9, i / 8, i % 8, 0, block.data(), 65536), 0)
        << DB_stream_get_xerr(stream_.get()).message;
    if (next < std::size(checks) && checks[next].after_tile == i) {
      EXPECT_EQ(tiles(kColumn), checks[next].committed) << i;
      ++next;
    }
  }
  EXPECT_EQ(stream_->raster.bytes_since_commit, 0);
}

TEST_F(RasterTileRows, InsertStreamWritesTheRowAndItsTilesByTheIntervalInsideATransaction) {
  raster_five();
  TQ_REGINFO reg = vek::test::HostCalls::registration;
  char id[] = "ID", ras[] = "RAS";
  char* names[2] = {id, ras};
  auto st = vek::test::make_stream(s(), user_.c_str());
  const std::string table = user_ + ".RTILE";
  ASSERT_EQ(DB_stream_init_insert_table(st.get(), table.c_str(), &reg, 0, 2, names, nullptr), 0)
      << DB_stream_get_xerr(st.get()).message;
  EXPECT_EQ(st->raster.raster_column_id, kColumn);
  TQ_COLUMN_DEF defs[2] = {};
  defs[0].column_type = TQ_INTEGER;
  defs[1].column_type = TQ_RASTER;
  ASSERT_EQ(DB_stream_init_array_insert(st.get(), 2, defs, 1), 0)
      << DB_stream_get_xerr(st.get()).message;
  EXPECT_EQ(st->inserts->row_mode, 1) << "a raster column keeps row mode";
  ASSERT_EQ(DB_trans_set_autocommit(s(), 3), 0);
  ASSERT_EQ(DB_trans_user_start(s()), 0);
  int32_t key = 1;
  TQ_RASTERATTR attr{};
  attr.raster_id = 5;
  int16_t indicators[2] = {2, 2};
  void* values[2] = {&key, &attr};
  ASSERT_EQ(DB_stream_execute_insert_table(st.get(), indicators, values, 1, 0), 0)
      << DB_stream_get_xerr(st.get()).message;
  // Seven tiles: every third call commits, whatever the byte count.
  std::vector<unsigned char> block(4 + 16, 0x33);
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(DB_execute_insert_tile(st.get(), 51, 0, i, 0, block.data(), 16), 0)
        << DB_stream_get_xerr(st.get()).message;
    if (i == 4) {
      EXPECT_EQ(tiles(kColumn), "51:3");
    }
  }
  EXPECT_EQ(tiles(kColumn), "51:6");
  EXPECT_EQ(one("SELECT ras FROM " + schema_ + ".rtile WHERE id = 1"), "5");
  EXPECT_EQ(st->raster.bytes_since_commit, 0) << "inside a transaction bytes are not counted";
  ASSERT_EQ(DB_trans_user_commit(s()), 0);
  EXPECT_EQ(tiles(kColumn), "51:7");
}

TEST_F(RasterTileRows, SetRowStreamTakesTilesAndNamesTheRowsRaster) {
  raster_five();
  ASSERT_EQ(run("INSERT INTO " + user_ + ".RTILE (id, ras) VALUES (1, 5)"), 0) << err();
  ASSERT_EQ(run("INSERT INTO " + user_ + ".RTILE (id, ras) VALUES (2, NULL)"), 0) << err();
  db_commit(s());
  TQ_REGINFO reg = vek::test::HostCalls::registration;
  reg.object_flags |= TQ_REG_ROWID_COLUMN;
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "ID");
  vek::test::HostCalls::registration = reg;
  char ras[] = "RAS";
  char* names[1] = {ras};
  const struct {
    int32_t row;
    const char* column;
    int32_t by_value;
    int32_t value;
    int32_t raster;
  } cases[] = {
      {1, "ID", 0, 0, 5},     // read through the row condition
      {2, "ID", 0, 0, 0},     // a NULL raster value
      {3, "ID", 0, 0, 0},     // no such row
      {1, "ras", 1, 77, 77},  // the raster column itself: the row's last value, no SQL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    auto st = vek::test::make_stream(s(), user_.c_str());
    ASSERT_EQ(DB_stream_init_set_row(st.get(), &reg, c.row, 1, names), 0)
        << DB_stream_get_xerr(st.get()).message;
    int32_t value = c.value;
    void* row[1] = {&value};
    int32_t raster = -1;
    EXPECT_EQ(DB_stream_query_raster_id(st.get(), c.column, row, c.by_value, &raster), 0)
        << DB_stream_get_xerr(st.get()).message;
    EXPECT_EQ(raster, c.raster);
  }
  // The tile INSERT is ready once the row is set.
  auto st = vek::test::make_stream(s(), user_.c_str());
  ASSERT_EQ(DB_stream_init_set_row(st.get(), &reg, 1, 1, names), 0);
  std::vector<unsigned char> block(4 + 2, 0x44);
  ASSERT_EQ(DB_execute_insert_tile(st.get(), 52, 1, 1, 1, block.data(), 2), 0)
      << DB_stream_get_xerr(st.get()).message;
  db_commit(s());
  EXPECT_EQ(tiles(kColumn), "52:1");
}

}  // namespace

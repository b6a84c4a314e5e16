// What the raster storage tests share: the layer tests' instance (packages, system tables,
// the user GIS<pid> and spatial reference 1), a session of that user, raster columns made on
// its tables and torn down after the test, and tile rows written and read through the call
// interface.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "outside/vekgeom/vekgeom.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_raster.h"

namespace vek::test::raster {

using namespace vek::test::layers;
using vek::test::Role;
using vek::test::SessionPtr;
using vek::test::open_user_session;
using vek::test::layers::one;
using vek::test::layers::relations;
using vek::test::layers::super;

// The spatial reference the raster columns' coordinate references equal (its own row, so
// that no other test's reference 1 decides which row matches).
inline constexpr int32_t kSrid = 4242;
inline void spatial_reference() {
  static const bool made = [] {
    super("INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits, "
          "falsem, munits, srtext) VALUES (4242, -4242, -4242, 1000, 0, 1, 0, 1, 'UNKNOWN') "
          "ON CONFLICT DO NOTHING");
    return true;
  }();
  (void)made;
}

// A raster column record on table of the user, with a coordinate reference equal to
// spatial reference kSrid.
struct Column {
  TQ_RASCOLINFO info{};
  std::string text = std::string(1024, '\0');
  Column(int32_t id, const std::string& owner, const char* table, const char* column = "RAS") {
    SgCoordRefCreate(&info.coordref);
    info.coordref->srtext = text.data();
    SgCoordRefSetXY(info.coordref, -4242.0, -4242.0, 1000.0);
    std::strcpy(info.coordref->srtext, "UNKNOWN");
    info.raster_column_id = id;
    vek::db::store(info.owner, sizeof info.owner, owner.c_str());
    vek::db::store(info.table_name, sizeof info.table_name, table);
    vek::db::store(info.raster_column, sizeof info.raster_column, column);
    info.minimum_id = 1;
    info.base_raster_column_id = id;
    coordref_ = info.coordref;
  }
  ~Column() {
    coordref_->srtext = nullptr;
    SgCoordRefFree(coordref_);
  }
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;

 private:
  COORDREF* coordref_;
};

// A band of raster `raster` in column `column`: 1000 x 600 8-bit pixels in 128 x 128 tiles
// whose grid starts at the band's first pixel, with pyramid levels up to max_level.
inline TQ_RASBANDINFO band(int32_t column, int32_t raster, int32_t id, int32_t number,
                           int32_t max_level = 3) {
  TQ_RASBANDINFO b{};
  b.band_id = id;
  b.band_number = number;
  b.raster_id = raster;
  b.raster_column_id = column;
  b.band_flags = max_level << 16;
  b.pixel_type = 65 << 16;  // 8-bit unsigned
  b.band_width = 1000;
  b.band_height = 600;
  b.tile_width = 128;
  b.tile_height = 128;
  b.extent = {0.0, 0.0, 999.0, 599.0};
  b.tile_origin_x = 0.0;
  b.tile_origin_y = 599.0;
  std::strcpy(b.band_name, "red");
  return b;
}

class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = Instance::get().gis();
    schema_ = Instance::get().gis_lower();
    // The storage keywords are readable by every user, as the installed table is.
    static const bool readable = [] {
      super("GRANT SELECT ON vek.dbtune TO PUBLIC");
      return true;
    }();
    (void)readable;
    spatial_reference();
    session_ = open_user_session(Role{schema_, kPassword}, vek::test::host_config(0, 5));
    ASSERT_TRUE(session_);
  }
  void TearDown() override {
    if (!session_) return;
    db_rollback(s());
    for (int32_t id : made_) {
      DB_rastercolumn_drop_user_trigger(s(), id);
      DB_rastercolumn_drop_tables(s(), id);
      DB_sp_rastercolumn_def_delete(s(), id);
    }
    db_commit(s());
  }
  DB_SESSION* s() const { return session_.get(); }
  std::string err() const {
    const TQ_ERROR e = DB_instance_get_xerr(session_.get());
    return std::string(e.message) + " / " + e.message2 + " (" + std::to_string(e.dbms_code) + ")";
  }
  int run(const std::string& sql) {
    return db_sda_execute_immediate(s(), sql.c_str(), 0, DB_EXEC_NORMAL);
  }
  // The user's table, made again with the columns.
  void user_table(const std::string& table, const std::string& columns) {
    run("DROP TABLE " + table);
    ASSERT_EQ(db_sda_execute_immediate(s(), ("CREATE TABLE " + table + " (" + columns + ")").c_str(),
                                       1, DB_EXEC_DDL),
              0)
        << err();
  }
  // A catalogue row, the four tables and the column on a new user table (id, ras).
  void make_column(Column& c, const std::string& columns = "id integer") {
    user_table(c.info.table_name, columns);
    ASSERT_EQ(DB_sp_rastercolumn_def_insert(s(), &c.info), 0) << err();
    made_.push_back(c.info.raster_column_id);
    db_commit(s());
    ASSERT_EQ(DB_rastercolumn_create_tables(s(), c.info.raster_column_id, c.info.table_name), 0)
        << err();
    ASSERT_EQ(DB_rastercolumn_alter_user_table(s(), &c.info, nullptr), 0) << err();
  }
  std::string table(const char* prefix, int32_t id) const {
    return schema_ + "." + prefix + std::to_string(id);
  }
  // A tile row written through the call interface.
  void put_tile(int32_t column, int32_t band, int32_t level, int32_t row, int32_t col,
                const std::string& bytes) {
    vek::db::SdaGuard g(s());
    g.sda.bind_slots = 5;
    const std::string sql = "INSERT INTO " + user_ + ".VEK_BLK_" + std::to_string(column) +
                            " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) VALUES "
                            "(:b, :l, :r, :c, :d)";
    ASSERT_EQ(db_sda_prepare_stmt(&g.sda, sql.c_str()), 0) << err();
    int32_t v[4] = {band, level, row, col};
    const char* names[4] = {":b", ":l", ":r", ":c"};
    for (int i = 0; i < 4; ++i)
      ASSERT_EQ(db_sda_bind_by_name(&g.sda, names[i], &v[i], 4, SQLT_INT, nullptr, nullptr), 0);
    std::string data = bytes;
    ASSERT_EQ(db_sda_bind_by_name(&g.sda, ":d", data.data(), static_cast<int32_t>(data.size()),
                                  SQLT_LBI, nullptr, nullptr),
              0);
    ASSERT_EQ(db_sda_execute_stmt(&g.sda, 1, DB_EXEC_COMMIT), 0) << err();
  }
  // Every tile of every level of the band at its grid positions, with the bytes of
  // tile_bytes, in one statement (the fixture's data; the tests' own tiles go through
  // put_tile).
  void put_pyramid(const TQ_RASBANDINFO& b) {
    const int cols[4] = {8, 4, 2, 1}, rows[4] = {5, 3, 2, 1};
    put_grid(b.raster_column_id, b.band_id, b.band_flags >> 16, cols, rows, true);
  }
  void put_grid(int32_t column, int32_t band, int max_level, const int* cols, const int* rows,
                bool named) {
    std::string sql;
    for (int level = 0; level <= max_level; ++level) {
      if (!sql.empty()) sql += " UNION ALL ";
      sql += "SELECT " + std::to_string(level) + ", r, c FROM generate_series(0, " +
             std::to_string(rows[level] - 1) + ") r, generate_series(0, " +
             std::to_string(cols[level] - 1) + ") c";
    }
    const std::string data =
        named ? "convert_to('tile " + std::to_string(band) +
                    "/' || l || '/' || r || '/' || c, 'UTF8') || '\\x00ff'::bytea"
              : "'\\x74'::bytea";
    super("INSERT INTO " + table("vek_blk_", column) +
          " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) SELECT " +
          std::to_string(band) + ", l, r, c, " + data + " FROM (" + sql + ") g (l, r, c)");
  }
  static std::string tile_bytes(int32_t band, int level, int r, int c) {
    return "tile " + std::to_string(band) + "/" + std::to_string(level) + "/" +
           std::to_string(r) + "/" + std::to_string(c) + std::string(1, '\0') + "\xff";
  }
  // count of the block table's tiles per rasterband_id: "id:n,id:n".
  std::string tiles(int32_t column) const {
    return layers::one("SELECT coalesce(string_agg(b || ':' || n, ',' ORDER BY b), '') FROM (SELECT "
               "rasterband_id b, count(*) n FROM " + table("vek_blk_", column) +
               " GROUP BY rasterband_id) t");
  }
  // The column's tables and indexes, sorted, comma-separated.
  std::string objects(int32_t id) const {
    return layers::one(
        "SELECT coalesce(string_agg(c.relname, ',' ORDER BY c.relname), '') FROM pg_class c JOIN "
        "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = '" + schema_ +
        "' AND c.relkind IN ('r', 'i', 'v') AND c.relname ~ '^vek_(ras|bnd|aux|blk)_" +
        std::to_string(id) + "($|_)'");
  }
  std::string count(const std::string& sql) const { return layers::one("SELECT count(*) FROM " + sql); }

  std::string user_;    // upper case, as records name it
  std::string schema_;  // lower case
  SessionPtr session_;
  std::vector<int32_t> made_;
};

}  // namespace vek::test::raster

// Extents and deletes on the database: the extent query's texts, layer, grid, id-list and
// keyed extents against what the rows hold, deletes by where text and by id chunks with what
// the cascade trigger leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dblayer/oci8/db_session.h"
#include "dblayer/oci8/db_stream.h"
#include "dblayer/oci8/feature_envelope.h"
#include "tests/dblayer/oci8/feature_fixture.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_envelope.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_stream_edit.h"
#include "vek/db_stream_insert.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::HostCalls;
using vek::test::SessionPtr;
using vek::test::StreamPtr;
using namespace vek::test::layers;
using namespace vek::test::features;

// A layer on a table of the second user, ID, TYPE and SHAPE, with features inserted through
// the insert stream: feature i is a 10 x 10 unit square at (100 i, 100 i), TYPE = i % 3.
class EditStream : public ::testing::Test {
 protected:
  void SetUp() override {
    gis_ = TableOwner::get().upper;
    host_ = config();
    session_ = vek::test::open_owner_session(host_);
    ASSERT_TRUE(session_);
    session_->global_privileges = 2 | 4 | 8 | 16;
    session_->global_privileges_read = 1;
    Ids::next = 1;
    Ids::down = false;
  }
  void TearDown() override {
    stream_.reset();
    for (int32_t id : made_) {
      DB_layer_drop_user_trigger(s(), id);
      DB_layer_drop_tables(s(), id);
    }
    HostCalls::registration = TQ_REGINFO{};
  }
  DB_SESSION* s() const { return session_.get(); }
  std::string err() const {
    return std::string(DB_instance_get_xerr(s()).message) + " / " +
           (stream_ ? DB_stream_get_xerr(stream_.get()).message : "");
  }
  StreamPtr stream() {
    DB_STREAM* st = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = 100;
    options.attribute_buffer_size = 1 << 20;
    options.shape_buffer_size = 1 << 16;
    EXPECT_EQ(DB_stream_init(&st, s(), "VEK", "T", options), 0);
    return StreamPtr(st);
  }
  // The layer, its table (extra columns after ID, TYPE, SHAPE) and n features (with_null:
  // every fifth row has no shape).
  void make(Layer& layer, int32_t n, const std::string& extra = "", bool with_null = false) {
    TableOwner::get().table(layer.info.table_name,
                            "id integer, type integer, shape integer" + extra);
    enable_layer(s(), layer, made_);
    reg_ = TQ_REGINFO{};
    reg_.registration_id = layer.info.layer_id + 1000;
    reg_.object_flags = TQ_REG_LAYER_TABLE | TQ_REG_ROWID_BY_VEK;
    vek::db::store(reg_.owner, sizeof reg_.owner, gis_.c_str());
    vek::db::store(reg_.table_name, sizeof reg_.table_name, layer.info.table_name);
    vek::db::store(reg_.rowid_column, sizeof reg_.rowid_column, "ID");
    HostCalls::registration = reg_;
    StreamPtr ins = stream();
    char c0[] = "ID", c1[] = "TYPE", c2[] = "SHAPE";
    char* names[3] = {c0, c1, c2};
    const std::string table = gis_ + "." + layer.info.table_name;
    ASSERT_EQ(DB_stream_init_insert_table(ins.get(), table.c_str(), &reg_, 0, 3, names, nullptr), 0)
        << err();
    TQ_COLUMN_DEF defs[3] = {};
    defs[0].column_type = TQ_INTEGER;
    defs[1].column_type = TQ_INTEGER;
    defs[2].column_type = TQ_SHAPE;
    ASSERT_EQ(DB_stream_init_array_insert(ins.get(), 3, defs, 1), 0) << err();
    for (int32_t i = 1; i <= n; ++i) {
      Shape shape(100000 * i, 100000 * i, 10000);
      int32_t type = i % 3;
      const bool null_shape = with_null && i % 5 == 0;
      int16_t ind[3] = {2, 2, static_cast<int16_t>(null_shape ? 1 : 2)};
      void* values[3] = {&i, &type, null_shape ? nullptr : &shape.f};
      ASSERT_EQ(DB_stream_execute_insert_table(ins.get(), ind, values, 1, 0), 0) << err();
    }
    ASSERT_EQ(DB_stream_flush_buffered_inserts(ins.get()), 0) << err();
    table_ = schema() + "." + layer.info.table_name;
  }
  static std::string schema() { return TableOwner::get().lower; }
  // F<n> and S<n> rows without their business row or feature.
  std::string orphans(int32_t layer_id) {
    const std::string f = schema() + ".f" + std::to_string(layer_id);
    const std::string sx = schema() + ".s" + std::to_string(layer_id);
    return one("SELECT (SELECT count(*) FROM " + f + " WHERE fid NOT IN (SELECT shape FROM " +
               table_ + " WHERE shape IS NOT NULL)) || ',' || (SELECT count(*) FROM " + sx +
               " WHERE sp_fid NOT IN (SELECT fid FROM " + f + "))");
  }

  std::string gis_;
  std::string table_;
  DB_HOST_CONFIG host_{};
  SessionPtr session_;
  StreamPtr stream_;
  TQ_REGINFO reg_{};
  std::vector<int32_t> made_;
};

TEST_F(EditStream, ExtentTextsJoinWhatTheQueryNames) {
  Layer layer(7, DB_STORAGE_LONG_RAW, "GIS");
  char roads[] = "GIS.ROADS";
  char* tables[1] = {roads};
  char type2[] = "TYPE = 2";
  TQ_LOGINFO log{};
  vek::db::store(log.name, sizeof log.name, "GIS.MYLOG");
  log.logfile_data_id = 12;
  log.flags = TQ_LOG_TABLE_ROWIDS;
  vek::db::store(log.registration.owner, sizeof log.registration.owner, "GIS");
  vek::db::store(log.registration.table_name, sizeof log.registration.table_name, "ROADS");
  vek::db::store(log.registration.rowid_column, sizeof log.registration.rowid_column, "OBJECTID");
  const std::string aggregates =
      "MIN(SHAPE.eminx), MIN(SHAPE.eminy), MAX(SHAPE.emaxx), MAX(SHAPE.emaxy), MIN(SHAPE.eminz), "
      "MAX(SHAPE.emaxz)";
  struct Case {
    const char* name;
    TQ_SQL_CONSTRUCT construct;
    const TQ_LOGINFO* log;
    std::string expected;
    bool where;
  } cases[] = {
      {"the layer's own table and a where text", {1, tables, type2}, nullptr,
       "SELECT " + aggregates +
           " FROM GIS.F7 SHAPE, GIS.ROADS where  (TYPE = 2) and  SHAPE.fid = GIS.ROADS.SHAPE",
       true},
      {"an empty construct reads the whole feature table", {0, nullptr, nullptr}, nullptr,
       "SELECT " + aggregates + " FROM GIS.F7 SHAPE", false},
      {"a log file of row ids joins its registration's row-id column", {0, nullptr, nullptr}, &log,
       "SELECT /*+ ORDERED INDEX(GIS.VEK_LOGFILE_DATA GIS.VEK_LOGFILE_DATA_IDX1) "
       "INDEX(GIS.VEK_LOGFILE_DATA GIS.VEK_LOGFILE_DATA_IDX2) */ " + aggregates +
           " FROM  (SELECT DISTINCT vek_row_id FROM GIS.VEK_LOGFILE_DATA WHERE "
           "GIS.VEK_LOGFILE_DATA.logfile_data_id = 12) LF_, GIS.F7 SHAPE, GIS.ROADS where  ( "
           "LF_.vek_row_id = GIS.ROADS.OBJECTID and GIS.ROADS.SHAPE = SHAPE.fid)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sql;
    bool has_where = false;
    ASSERT_EQ(db_build_envelope_sql(s(), layer.info, &c.construct, nullptr, c.log,
                                    c.log != nullptr ? &c.log->registration : nullptr, &has_where,
                                    &sql),
              0);
    EXPECT_EQ(sql, c.expected);
    EXPECT_EQ(has_where, c.where);
  }
  // Where texts that break out of their parentheses, and table names that are no identifiers.
  char breakout[] = "1 = 1) OR (1 = 1";
  char comment[] = "TYPE = 2 --";
  char bad_table[] = "GIS.ROADS x, (SELECT 1)";
  char* bad_tables[1] = {bad_table};
  for (const TQ_SQL_CONSTRUCT& c : {TQ_SQL_CONSTRUCT{1, tables, breakout},
                                     TQ_SQL_CONSTRUCT{1, tables, comment},
                                     TQ_SQL_CONSTRUCT{1, bad_tables, nullptr}}) {
    std::string sql;
    bool has_where = false;
    EXPECT_EQ(db_build_envelope_sql(s(), layer.info, &c, nullptr, nullptr, nullptr, &has_where, &sql),
              TQ_INVALID_ARGUMENT);
  }
}

TEST_F(EditStream, LayerExtentsCoverTheSelectedFeatures) {
  Layer layer(7101, DB_STORAGE_LONG_RAW, gis_, "ENVA", 50.0);
  ASSERT_NO_FATAL_FAILURE(make(layer, 6));
  // Square i spans (100 i - 1000 .. 100 i - 990) in coordinates.
  auto square = [](int i) {
    return TQ_ENVELOPE{100.0 * i - 1000.0, 100.0 * i - 1000.0, 100.0 * i - 990.0,
                       100.0 * i - 990.0};
  };
  const std::string qualified = gis_ + ".ENVA";
  char* tables[1] = {const_cast<char*>(qualified.c_str())};
  char type2[] = "TYPE = 2";
  char none[] = "TYPE = 7";
  struct Case {
    const char* name;
    TQ_SQL_CONSTRUCT construct;
    TQ_ENVELOPE expected;
  } cases[] = {
      {"the whole layer", {0, nullptr, nullptr}, {square(1).minx, square(1).miny, square(6).maxx, square(6).maxy}},
      {"TYPE = 2 picks squares 2 and 5", {1, tables, type2}, {square(2).minx, square(2).miny, square(5).maxx, square(5).maxy}},
      {"no row selected keeps the start values", {1, tables, none}, {2147483647.0, 2147483647.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQ_ENVELOPE e{};
    double lo = -1, hi = -1;
    ASSERT_EQ(DB_layer_calculate_envelope(s(), &layer.info, &c.construct, nullptr, 0, &e, &lo, &hi), 0)
        << err();
    EXPECT_DOUBLE_EQ(e.minx, c.expected.minx);
    EXPECT_DOUBLE_EQ(e.miny, c.expected.miny);
    EXPECT_DOUBLE_EQ(e.maxx, c.expected.maxx);
    EXPECT_DOUBLE_EQ(e.maxy, c.expected.maxy);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 0.0);
  }
  // The grid form: square 1 (100..110 units from the origin) lies in cell 2 of the 50-unit
  // grid, square 6 (600..610) in cell 12.
  TQ_ENVELOPE g{};
  TQ_SQL_CONSTRUCT empty{};
  ASSERT_EQ(DB_layer_calculate_envelope(s(), &layer.info, &empty, nullptr, 1, &g, nullptr, nullptr), 0)
      << err();
  EXPECT_DOUBLE_EQ(g.minx, 2 * 50.0 - 1000.0);
  EXPECT_DOUBLE_EQ(g.maxx, 13 * 50.0 - 1000.0);
  // Feature ids over several chunks equal the union of their chunks; an empty list is refused.
  std::vector<int32_t> fids;
  for (int32_t i = 0; i < 301; ++i) fids.push_back(i % 150 == 0 ? 2 : 1000 + i);
  fids[300] = 5;
  TQ_ENVELOPE by_fids{};
  ASSERT_EQ(DB_envelope_get_by_fids(s(), &layer.info, 301, fids.data(), &empty, &by_fids, nullptr,
                                    nullptr),
            0)
      << err();
  EXPECT_DOUBLE_EQ(by_fids.minx, square(2).minx);
  EXPECT_DOUBLE_EQ(by_fids.maxy, square(5).maxy);
  EXPECT_EQ(DB_envelope_get_by_fids(s(), &layer.info, 0, fids.data(), &empty, &by_fids, nullptr,
                                    nullptr),
            TQ_DBMS_ERROR);
  // The keyed form runs the statement of its first call with each new key.
  stream_ = stream();
  char keyed[] = "ID = :a1";
  TQ_SQL_CONSTRUCT by_key{1, tables, keyed};
  for (int32_t key : {3, 4}) {
    TQ_ENVELOPE e{};
    ASSERT_EQ(DB_layer_calculate_row_envelope(stream_.get(), &layer.info, key == 3 ? &by_key : &empty,
                                              0, &e, nullptr, nullptr, &key),
              0)
        << err();
    EXPECT_DOUBLE_EQ(e.minx, square(key).minx);
  }
}

TEST_F(EditStream, GridExtentsMaskTheLevelOffsetsAndClampTheMaxima) {
  // Grid sizes 1 and 2 units (1000 and 2000 system units): level-2 cell 5 spans 10000..12000.
  Layer layer(7102, DB_STORAGE_LONG_RAW, gis_, "ENVG", 1.0, 2.0);
  ASSERT_NO_FATAL_FAILURE(make(layer, 0));
  const std::string sx = schema() + ".s7102";
  super("INSERT INTO " + sx + " (gx, gy, eminx, eminy, emaxx, emaxy, sp_fid) VALUES (" +
        std::to_string(16777216 + 5) + ", " + std::to_string(16777216 + 7) + ", 0, 0, 0, 0, 1)");
  TQ_SQL_CONSTRUCT empty{};
  TQ_ENVELOPE g{};
  ASSERT_EQ(DB_layer_calculate_envelope(s(), &layer.info, &empty, nullptr, 1, &g, nullptr, nullptr), 0)
      << err();
  EXPECT_DOUBLE_EQ(g.minx, 10.0 - 1000.0);
  EXPECT_DOUBLE_EQ(g.maxx, 12.0 - 1000.0);
  EXPECT_DOUBLE_EQ(g.miny, 14.0 - 1000.0);
  EXPECT_DOUBLE_EQ(g.maxy, 16.0 - 1000.0);
  // A level-1 cell whose upper edge passes 2147483647 system units is cut there.
  super("INSERT INTO " + sx + " (gx, gy, eminx, eminy, emaxx, emaxy, sp_fid) VALUES (16777215, "
        "16777215, 0, 0, 0, 0, 2)");
  Layer big(7102, DB_STORAGE_LONG_RAW, gis_, "ENVG", 1000.0, 0.0);
  ASSERT_EQ(DB_layer_calculate_envelope(s(), &big.info, &empty, nullptr, 1, &g, nullptr, nullptr), 0)
      << err();
  EXPECT_DOUBLE_EQ(g.maxx, 2147483647 / 1000.0 - 1000.0);
}

TEST_F(EditStream, DeletesLeaveNoOrphanedFeatureRows) {
  Layer layer(7103, DB_STORAGE_LONG_RAW, gis_, "DELA", 50.0);
  ASSERT_NO_FATAL_FAILURE(make(layer, 320));
  stream_ = stream();
  EXPECT_EQ(DB_stream_delete_where(stream_.get(), table_.c_str(), "where TYPE = 2"), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + table_), "213");
  EXPECT_EQ(orphans(7103), "0,0");
  EXPECT_EQ(DB_stream_delete_where(stream_.get(), table_.c_str(), "TYPE = 2"), TQ_NO_ROWS_DELETED);
  // Texts that leave their parentheses, and names that are no identifiers, never run.
  EXPECT_EQ(DB_stream_delete_where(stream_.get(), table_.c_str(), "1 = 0) OR (1 = 1"),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_stream_delete_where(stream_.get(), (table_ + " x, y").c_str(), nullptr),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_stream_delete_where(stream_.get(), table_.c_str(), "NOSUCH = 1"), TQ_COLUMN_NOEXIST);
  // 301 ids in chunks of 150, 150, 1: only the second chunk finds rows.
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < 301; ++i) ids.push_back(i >= 150 && i < 160 ? i - 149 : 100000 + i);
  EXPECT_EQ(DB_stream_delete_by_ids(stream_.get(), &reg_, ids.data(), 301), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + table_ + " WHERE id <= 10"), "0");
  EXPECT_EQ(DB_stream_delete_by_ids(stream_.get(), &reg_, ids.data(), 301), TQ_NO_ROWS_DELETED);
  EXPECT_EQ(DB_stream_delete_by_ids(stream_.get(), &reg_, ids.data(), 0), 0);
  // The extent of rows by id: none exists gives the empty envelope.
  ENVELOPE e{1, 1, 1, 1};
  EXPECT_EQ(DB_envelope_get_id_list(stream_.get(), &reg_, &layer.info, ids.data(), 150, &e), 0)
      << err();
  EXPECT_EQ(e.minx, INT32_MAX);
  EXPECT_EQ(e.maxx, 0);
  int32_t alive[3] = {11, 12, 13};  // 11 went with TYPE = 2
  EXPECT_EQ(DB_envelope_get_id_list(stream_.get(), &reg_, &layer.info, alive, 3, &e), 0) << err();
  EXPECT_EQ(e.minx, 1200000);
  EXPECT_EQ(e.maxx, 1310000);
  // An empty where text deletes every row.
  EXPECT_EQ(DB_stream_delete_where(stream_.get(), table_.c_str(), "  "), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + table_), "0");
  EXPECT_EQ(orphans(7103), "0,0");
}

}  // namespace

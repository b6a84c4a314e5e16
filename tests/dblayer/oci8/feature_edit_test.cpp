// Extents and deletes on the database: the extent query's texts, layer, grid, id-list and
// keyed extents against what the rows hold, deletes by where text and by id chunks with what
// the cascade trigger leaves behind; and grid searches of these layers through the stream
// calls, over shapes longer than their fetch slot and in states of a versioned table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/feature/feature_envelope.h"
#include "tests/dblayer/oci8/feature_fixture.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "tests/dblayer/oci8/query_fixture.h"
#include "vek/db_envelope.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer.h"
#include "vek/db_layer_tables.h"
#include "vek/db_stream_edit.h"
#include "vek/db_stream_insert.h"
#include "vek/vek_codes.h"
#include "dblayer/oci8/version/version_query.h"
#include "dblayer/oci8/core/db_sda.h"
#include "tests/support/test_support.h"
#include "tests/support/version_model.h"
#include "vek/db_instance.h"
#include "vek/db_version.h"
#include "vek/db_log.h"
#include "vek/db_stream_query.h"
#include "vek/db_stream_segments.h"
#include "vek/tqs_filter.h"
#include "dblayer/oci8/layer/layer_info.h"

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
    // Made through the call interface, so that its rows have ROWIDs.
    const std::string name = gis_ + "." + layer.info.table_name;
    vek::test::exec(s(), "DROP TABLE " + name, DB_EXEC_DDL);
    ASSERT_EQ(vek::test::exec(s(), "CREATE TABLE " + name + " (id INTEGER, type INTEGER, shape "
                              "INTEGER" + extra + ")", DB_EXEC_DDL, 1),
              0)
        << err();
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
VEK_DATABASE_SUITE(EditStream);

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

// The feature ids of the table's rows by ID, "id:fid;" ("-" for NULL).
std::string fids_of(const std::string& table, const std::string& where = "true") {
  auto r = Database::get().super("SELECT id, shape FROM " + table + " WHERE " + where +
                                 " ORDER BY id");
  EXPECT_TRUE(r.ok) << r.message;
  std::string out;
  for (const auto& row : r.rows) out += row[0].value_or("-") + ":" + row[1].value_or("-") + ";";
  return out;
}

class UpdateStream : public EditStream {
 protected:
  // Opens stream_ for an update of TYPE and SHAPE (and extra columns) under where.
  int init(const std::vector<std::string>& columns, const std::vector<int32_t>& types,
           const char* where) {
    stream_ = stream();
    std::vector<std::string> copies = columns;
    std::vector<char*> names;
    for (std::string& c : copies) names.push_back(c.data());
    char* text = where != nullptr ? strdup(where) : nullptr;
    const std::string table = gis_ + "." + table_.substr(table_.find('.') + 1);
    int rc = DB_stream_init_update_table(stream_.get(), table.c_str(),
                                         static_cast<int16_t>(names.size()), names.data(), text);
    if (rc != 0) return rc;
    std::vector<TQ_COLUMN_DEF> defs(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
      defs[i].column_type = types[i];
      defs[i].size = types[i] == TQ_STRING ? 20 : 4;
    }
    return DB_stream_init_update_buffer(stream_.get(), static_cast<int16_t>(defs.size()),
                                        defs.data());
  }
  int update_type_shape(int32_t type, TQS_COMP_FEATURE* shape, const char* where) {
    if (int rc = init({"TYPE", "SHAPE"}, {TQ_INTEGER, TQ_SHAPE}, where); rc != 0) return rc;
    int16_t ind[2] = {2, static_cast<int16_t>(shape == nullptr ? 1 : 2)};
    void* values[2] = {&type, shape};
    return DB_stream_execute_update_table(stream_.get(), ind, values, 0);
  }
  // S<n> rows of the features of the rows where, "fid:gx,gy;" in order.
  std::string cells_of(int32_t layer_id, const std::string& where) {
    auto r = Database::get().super("SELECT sp_fid, gx, gy FROM " + schema() + ".s" +
                                   std::to_string(layer_id) + " WHERE sp_fid IN (SELECT shape FROM " +
                                   table_ + " WHERE " + where + ") ORDER BY sp_fid, gx, gy");
    EXPECT_TRUE(r.ok) << r.message;
    std::string out;
    for (const auto& row : r.rows)
      out += row[0].value_or("-") + ":" + row[1].value_or("-") + "," + row[2].value_or("-") + ";";
    return out;
  }
};
VEK_DATABASE_SUITE(UpdateStream);

TEST_F(UpdateStream, ANewShapeRewritesTheSelectedFeaturesUnderTheirIds) {
  Layer layer(7110, DB_STORAGE_LONG_RAW, gis_, "UPDA", 50.0);
  ASSERT_NO_FATAL_FAILURE(make(layer, 15, "", true));
  ASSERT_EQ(db_commit(s()), 0);
  const std::string before = fids_of(table_, "type = 2 AND shape IS NOT NULL");
  EXPECT_EQ(before, "2:2;8:7;11:9;14:12;");  // rows 5 and 10 have no shape (5 is TYPE 2)
  Ids::next = 900;
  // 20 x 20 units at (500, 500) from the origin: the 50-unit cell (10, 10) alone.
  Shape shape(500000, 500000, 20000);
  ASSERT_EQ(update_type_shape(9, &shape.f, "TYPE = 2"), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(fids_of(table_, "type = 9 AND id <> 5"), before);
  EXPECT_EQ(fids_of(table_, "id = 5"), "5:900;");  // the row without a feature got one
  EXPECT_EQ(cells_of(7110, "type = 9"), "2:10,10;7:10,10;9:10,10;12:10,10;900:10,10;");
  EXPECT_EQ(one("SELECT count(*) FROM " + schema() + ".f7110 WHERE eminx = -500 AND emaxx = -480"),
            "5");
  EXPECT_EQ(one("SELECT count(*) FROM " + table_ + " WHERE type = 9"), "5");
  EXPECT_EQ(orphans(7110), "0,0");
  // Through the joined retry: a where text naming the feature table's columns.
  ASSERT_EQ(init({"TYPE"}, {TQ_INTEGER}, "SHAPE.AREA > 300"), 0) << err();
  int32_t seven = 7;
  int16_t ind[1] = {2};
  void* values[1] = {&seven};
  ASSERT_EQ(DB_stream_execute_update_table(stream_.get(), ind, values, 0), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(one("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table_ + " WHERE type = 7"),
            "2,5,8,11,14");
  // Nothing selected, texts that leave their parentheses, a NULL shape setting the column.
  EXPECT_EQ(update_type_shape(1, nullptr, "TYPE = 99"), TQ_NO_ROWS_UPDATED);
  EXPECT_EQ(update_type_shape(1, nullptr, "1 = 0) OR (1 = 1"), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(update_type_shape(1, &shape.f, "TYPE = 99"), TQ_NO_ROWS_UPDATED);
  ASSERT_EQ(update_type_shape(3, nullptr, "where   ID = 1"), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(fids_of(table_, "id = 1"), "1:-;");
}

TEST_F(UpdateStream, BatchesOfAHundredRowsEndWithTheShortOne) {
  Layer layer(7111, DB_STORAGE_BLOB, gis_, "UPDB", 50.0);
  ASSERT_NO_FATAL_FAILURE(make(layer, 250));
  ASSERT_EQ(db_commit(s()), 0);
  const std::string before = fids_of(table_);
  Shape shape(500000, 500000, 20000);
  ASSERT_EQ(update_type_shape(4, &shape.f, nullptr), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(fids_of(table_), before);
  EXPECT_EQ(one("SELECT count(*) FROM " + table_ + " WHERE type = 4"), "250");
  EXPECT_EQ(one("SELECT count(*) FROM " + schema() + ".f7111 WHERE eminx = -500 AND "
                "length(points) > 0"),
            "250");
  EXPECT_EQ(one("SELECT count(*) FROM " + schema() + ".s7111 WHERE gx = 10 AND gy = 10"), "250");
  EXPECT_EQ(one("SELECT count(*) FROM " + schema() + ".s7111"), "250");
}

TEST_F(UpdateStream, LobValuesGoThroughTheirLocatorsAndUpdateNeedsTheRight) {
  Layer layer(7112, DB_STORAGE_LONG_RAW, gis_, "UPDC", 50.0);
  ASSERT_NO_FATAL_FAILURE(make(layer, 230, ", doc BLOB, name VARCHAR2(20)"));
  ASSERT_EQ(db_commit(s()), 0);
  ASSERT_EQ(init({"DOC", "NAME"}, {TQ_BLOB, TQ_STRING}, "ID >= 3"), 0) << err();
  unsigned char bytes[5] = {1, 2, 3, 0xfe, 0xff};
  TQ_BLOB_INFO blob{5, bytes};
  char name[] = "third";
  int16_t ind[2] = {2, 2};
  void* values[2] = {&blob, name};
  ASSERT_EQ(DB_stream_execute_update_table(stream_.get(), ind, values, 0), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  // 228 rows: the locators come in batches of 100, 100 and 28.
  EXPECT_EQ(one("SELECT string_agg(id || ':' || coalesce(encode(doc, 'hex'), '-') || ':' || "
                "coalesce(name, '-'), ';' ORDER BY id) FROM " + table_ + " WHERE id <= 4"),
            "1:-:-;2:-:-;3:010203feff:third;4:010203feff:third");
  EXPECT_EQ(one("SELECT count(*) FROM " + table_ + " WHERE encode(doc, 'hex') = '010203feff' AND "
                "name = 'third'"),
            "228");
  // The layer's rights as the session's cache holds them: INSERT alone is refused, UPDATE
  // suffices.
  TQ_LAYERINFO* cached = nullptr;
  ASSERT_EQ(DB_layer_get_info(s(), nullptr, 7112, &cached), 0) << err();
  Shape shape(500000, 500000, 20000);
  cached->privileges = 2 | 8;
  EXPECT_EQ(update_type_shape(1, &shape.f, "ID = 1"), TQ_NO_PERMISSIONS);
  cached->privileges = 2 | 4;
  EXPECT_EQ(update_type_shape(1, &shape.f, "ID = 1"), 0) << err();
}

class RowEdit : public UpdateStream {
 protected:
  // Row edits of TYPE and SHAPE, the row named by the last value (ID, or the feature id).
  int init_rows(std::vector<std::string> columns, std::vector<int32_t> types) {
    stream_ = stream();
    std::vector<char*> names;
    for (std::string& c : columns) names.push_back(c.data());
    if (int rc = DB_stream_init_set_row(stream_.get(), &reg_, -1,
                                        static_cast<int16_t>(names.size()), names.data());
        rc != 0)
      return rc;
    std::vector<TQ_COLUMN_DEF> defs(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) defs[i].column_type = types[i];
    return DB_stream_init_update_buffer(stream_.get(), static_cast<int16_t>(defs.size()),
                                        defs.data());
  }
};
VEK_DATABASE_SUITE(RowEdit);

TEST_F(RowEdit, RowsTakeNewOrRewrittenFeaturesAndDeletesNeedTheirRow) {
  Layer layer(7113, DB_STORAGE_LONG_RAW, gis_, "ROWA", 50.0);
  ASSERT_NO_FATAL_FAILURE(make(layer, 6, "", true));
  ASSERT_EQ(db_commit(s()), 0);
  ASSERT_EQ(init_rows({"TYPE", "SHAPE", "ID"}, {TQ_INTEGER, TQ_SHAPE, TQ_INTEGER}), 0) << err();
  Ids::next = 700;
  Shape shape(500000, 500000, 20000);
  struct Case {
    int32_t id;
    int32_t type;
    const char* expected;
  } cases[] = {
      {5, 8, "5:700;"},  // no feature yet: a new one from the host
      {3, 8, "3:3;"},    // an existing feature keeps its id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    int32_t id = c.id, type = c.type;
    int16_t ind[3] = {2, 2, 2};
    void* values[3] = {&type, &shape.f, &id};
    ASSERT_EQ(DB_stream_execute_update_row(stream_.get(), ind, values, 1, "ID", 0), 0) << err();
    ASSERT_EQ(db_commit(s()), 0);
    EXPECT_EQ(fids_of(table_, "id = " + std::to_string(c.id)), c.expected);
  }
  EXPECT_EQ(cells_of(7113, "type = 8"), "3:10,10;700:10,10;");
  EXPECT_EQ(one("SELECT string_agg(id || ':' || type, ',' ORDER BY id) FROM " + table_ +
                " WHERE id IN (3, 5)"),
            "3:8,5:8");
  // By feature id with the shape alone: the feature changes, the row does not.
  ASSERT_EQ(init_rows({"SHAPE", "SHAPE"}, {TQ_SHAPE, TQ_INTEGER}), 0) << err();
  Shape moved(1000000, 1000000, 20000);
  int32_t fid = 4;
  int16_t ind[2] = {2, 2};
  void* values[2] = {&moved.f, &fid};
  ASSERT_EQ(DB_stream_execute_update_row(stream_.get(), ind, values, 0, nullptr, 0), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(fids_of(table_, "id = 4"), "4:4;");
  EXPECT_EQ(cells_of(7113, "id = 4"), "4:20,20;");
  EXPECT_EQ(orphans(7113), "0,0");
  // Deletes of single rows.
  EXPECT_EQ(DB_stream_delete_row(stream_.get(), &reg_, 99), TQ_ROW_NOT_FOUND);
  EXPECT_EQ(DB_stream_delete_row(stream_.get(), &reg_, 4), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(fids_of(table_, "id = 4"), "");
  EXPECT_EQ(orphans(7113), "0,0");
}

TEST_F(UpdateStream, EditEnvelopesCoverTheFeaturesAnEditTouches) {
  Layer layer(7114, DB_STORAGE_LONG_RAW, gis_, "ENVE", 50.0);
  ASSERT_NO_FATAL_FAILURE(make(layer, 10, "", true));
  ASSERT_EQ(db_commit(s()), 0);
  Shape shape(500000, 500000, 20000);
  const ENVELOPE untouched{-1, -1, -1, -1};
  struct Case {
    const char* name;
    const char* where;
    bool with_shape;
    ENVELOPE expected;
    int32_t layer;
  } cases[] = {
      {"only rows without features: the new shape", "ID IN (5, 10)", true,
       {500000, 500000, 520000, 520000}, 7114},
      {"features and the new shape", "ID IN (1, 2)", true, {100000, 100000, 520000, 520000}, 7114},
      {"features without a new shape", "ID = 2", false, {200000, 200000, 210000, 210000}, 7114},
      {"nothing stored and no shape writes nothing", "ID = 5", false, untouched, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(init({"TYPE", "SHAPE"}, {TQ_INTEGER, TQ_SHAPE}, c.where), 0) << err();
    int32_t type = 1;
    int16_t ind[2] = {2, static_cast<int16_t>(c.with_shape ? 2 : 1)};
    void* values[2] = {&type, c.with_shape ? &shape.f : nullptr};
    ENVELOPE e = untouched;
    int32_t id = -1;
    ASSERT_EQ(DB_envelope_get_update(stream_.get(), ind, values, &e, &id), 0) << err();
    EXPECT_EQ(e.minx, c.expected.minx);
    EXPECT_EQ(e.miny, c.expected.miny);
    EXPECT_EQ(e.maxx, c.expected.maxx);
    EXPECT_EQ(e.maxy, c.expected.maxy);
    EXPECT_EQ(id, c.layer);
  }
  // A row delete: the row's feature, -22 for a row without one or no row.
  ENVELOPE e = untouched;
  int32_t id = -1;
  EXPECT_EQ(DB_envelope_get_delete(stream_.get(), &reg_, 3, &e, &id), 0) << err();
  EXPECT_EQ(e.minx, 300000);
  EXPECT_EQ(e.maxx, 310000);
  EXPECT_EQ(id, 7114);
  EXPECT_EQ(DB_envelope_get_delete(stream_.get(), &reg_, 5, &e, &id), TQ_ROW_NOT_FOUND);
  EXPECT_EQ(DB_envelope_get_delete(stream_.get(), &reg_, 99, &e, &id), TQ_ROW_NOT_FOUND);
  // A row update in two steps: the stored extent of the keyed row, then the new shape.
  ASSERT_EQ(init({"TYPE", "SHAPE"}, {TQ_INTEGER, TQ_SHAPE}, "ID = 2"), 0) << err();
  TQ_ENVELOPE stored{};
  int32_t key = 4;
  void* keyed[1] = {&key};
  ASSERT_EQ(DB_envelope_get_rows_update(stream_.get(), nullptr, &stored, nullptr, keyed, "ID", &id), 0)
      << err();
  EXPECT_DOUBLE_EQ(stored.minx, 400.0 - 1000.0);
  int16_t ind[2] = {2, 2};
  void* values[2] = {&key, &shape.f};
  ASSERT_EQ(DB_envelope_readjust(stream_.get(), ind, values, &stored, &e), 0);
  EXPECT_EQ(e.minx, 400000);
  EXPECT_EQ(e.maxx, 520000);
}

// ---- Multiversioned layer tables ------------------------------------------------------------

// The layer's table made multiversioned: its adds and deletes tables, state 81 (a child of the
// base) and state 82 (a child of 81), the spec of a state's view.
class VersionedEdit : public RowEdit {
 protected:
  void SetUp() override {
    RowEdit::SetUp();
    if (HasFatalFailure()) return;
    static const bool ready = [this] {
      const bool made = vek::test::make_instance(s());
      if (DB_log_system_tables_exist(s()) != 0) {
        EXPECT_EQ(DB_log_system_tables_create(s()), 0);
      }
      return made;
    }();
    ASSERT_TRUE(ready);
    ASSERT_EQ(DB_log_init(s()), 0) << err();
    for (const auto& [id, parent] : {std::pair{81, 0}, std::pair{82, 81}}) {
      super("DELETE FROM vek.state_lineages WHERE state_id = " + std::to_string(id));
      super("DELETE FROM vek.states WHERE state_id = " + std::to_string(id));
      super("INSERT INTO vek.states (state_id, owner, creation_time, closing_time, "
            "parent_state_id) VALUES (" + std::to_string(id) + ", 'VEK', now(), NULL, " +
            std::to_string(parent) + ")");
      for (int32_t a : id == 81 ? std::vector<int32_t>{0, 81} : std::vector<int32_t>{0, 81, 82})
        super("INSERT INTO vek.state_lineages (state_id, lineage_id) VALUES (" +
              std::to_string(id) + ", " + std::to_string(a) + ")");
    }
  }
  void TearDown() override {
    for (char* t : lineages_) std::free(t);
    stream_.reset();
    DB_log_end(s());
    RowEdit::TearDown();
  }
  // The layer's table with n features, made multiversioned (extra columns as for make).
  void make_versioned(Layer& layer, int32_t n, const std::string& extra = "") {
    ASSERT_NO_FATAL_FAILURE(make(layer, n, extra));
    reg_.object_flags |= TQ_REG_MULTIVERSION;
    HostCalls::registration = reg_;
    const std::string r = std::to_string(reg_.registration_id);
    adds_ = schema() + ".a" + r;
    deletes_ = schema() + ".d" + r;
    for (const std::string& t : {adds_, deletes_}) vek::test::exec(s(), "DROP TABLE " + t, DB_EXEC_DDL);
    ASSERT_EQ(vek::test::exec(s(), "CREATE TABLE " + gis_ + ".A" + r + " (id INTEGER, type "
                              "INTEGER, shape INTEGER" + extra + ", vek_state_id INTEGER)",
                              DB_EXEC_DDL, 1),
              0);
    ASSERT_EQ(vek::test::exec(s(), "CREATE TABLE " + gis_ + ".D" + r + " (vek_state_id INTEGER, "
                              "vek_deletes_row_id INTEGER, deleted_at INTEGER)",
                              DB_EXEC_DDL, 1),
              0);
    ASSERT_EQ(db_commit(s()), 0);
  }
  // The view of state (kind 2) over ID, TYPE and SHAPE.
  DB_MV_QUERY_SPEC& spec(int32_t state) {
    char* lineage = nullptr;
    EXPECT_EQ(DB_state_lineage_string(s(), state, 0, &lineage), 0) << err();
    lineages_.push_back(lineage);
    entry_ = DB_MV_TABLE_ENTRY{};
    vek::db::store(entry_.table_name, sizeof entry_.table_name, (gis_ + "." + reg_.table_name).c_str());
    entry_.registration_id = reg_.registration_id;
    vek::db::store(entry_.rowid_column, sizeof entry_.rowid_column, "ID");
    entry_.columns = view_columns_;
    entry_.column_count = 3;
    vek::db::store(entry_.alias, sizeof entry_.alias, "MV");
    spec_ = DB_MV_QUERY_SPEC{};
    spec_.kind = 2;
    spec_.source_state_id = state;
    spec_.source_lineage = lineage;
    spec_.entries = &entry_;
    spec_.entry_count = 1;
    return spec_;
  }
  // A copy of feature from's F<n> row (and with cells its S<n> rows) under the id to.
  void copy_feature(int32_t layer_id, int32_t from, int32_t to, bool cells) {
    const std::string f = schema() + ".f" + std::to_string(layer_id);
    const std::string sx = schema() + ".s" + std::to_string(layer_id);
    super("INSERT INTO " + f + " SELECT (jsonb_populate_record(NULL::" + f + ", to_jsonb(t) || "
          "'{\"fid\": " + std::to_string(to) + "}')).* FROM " + f + " t WHERE fid = " +
          std::to_string(from));
    if (cells)
      super("INSERT INTO " + sx + " SELECT (jsonb_populate_record(NULL::" + sx + ", to_jsonb(t) || "
            "'{\"sp_fid\": " + std::to_string(to) + "}')).* FROM " + sx + " t WHERE sp_fid = " +
            std::to_string(from));
  }
  // The log files the session sees (its own are not committed yet).
  std::string logs() {
    vek::test::SdaGuard g(s());
    g.sda.define_slots = 1;
    int32_t n = -1;
    EXPECT_EQ(db_sda_prepare_stmt(&g.sda, "SELECT count(*) FROM vek.vek_logfiles"), 0);
    db_sda_define_by_pos(&g.sda, 1, &n, 4, SQLT_INT, nullptr, nullptr, nullptr);
    EXPECT_EQ(db_sda_execute_stmt(&g.sda, 1, DB_EXEC_EXACT_FETCH), 0) << err();
    return std::to_string(n);
  }
  // "id:type:shape;" of the rows the state sees, read through the state's view.
  std::string view(int32_t state) {
    char* text = nullptr;
    const std::string business = gis_ + "." + reg_.table_name;
    EXPECT_EQ(db_sql_gen_mv_query(s(), &spec(state), nullptr, business.c_str(), gis_.c_str(), 0,
                                  0, &text),
              0);
    vek::test::SdaGuard g(s());
    g.sda.define_slots = 3;
    const std::string sql = "SELECT MV.ID, MV.TYPE, MV.SHAPE FROM " + std::string(text) +
                            " ORDER BY 1";
    std::free(text);
    EXPECT_EQ(db_sda_prepare_stmt(&g.sda, sql.c_str()), 0) << sql << ": " << err();
    int32_t v[3] = {};
    int16_t ind[3] = {};
    for (int i = 0; i < 3; ++i)
      db_sda_define_by_pos(&g.sda, i + 1, &v[i], 4, SQLT_INT, &ind[i], nullptr, nullptr);
    std::string out;
    int status = db_sda_execute(&g.sda, 1);
    while (status == 0) {
      for (int i = 0; i < 3; ++i)
        out += (ind[i] == -1 ? std::string("-") : std::to_string(v[i])) + (i < 2 ? ":" : ";");
      status = db_sda_fetch_stmt(&g.sda, 1);
    }
    EXPECT_EQ(status, DB_ORA_NO_DATA) << err();
    return out;
  }
  // A versioned update of the named columns in state (types as the names say: SHAPE a
  // shape, ID an integer row id, else integers).
  std::vector<TQ_COLUMN_DEF> defs(const std::vector<std::string>& names) {
    std::vector<TQ_COLUMN_DEF> out(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      vek::db::store(out[i].column_name, sizeof out[i].column_name, names[i].c_str());
      out[i].column_type = names[i] == "SHAPE" ? TQ_SHAPE : TQ_INTEGER;
      out[i].size = 4;
    }
    return out;
  }
  int update(int32_t state, const std::vector<std::string>& names, const char* where,
             int32_t type, TQS_COMP_FEATURE* shape, int16_t shape_indicator = 2) {
    stream_ = stream();
    std::vector<TQ_COLUMN_DEF> d = defs(names);
    int rc = DB_stream_update_state_init(stream_.get(), &reg_, static_cast<int16_t>(d.size()),
                                         d.data(), where != nullptr ? strdup(where) : nullptr);
    if (rc != 0) return rc;
    std::vector<int16_t> ind;
    std::vector<void*> values;
    for (const std::string& n : names) {
      const bool is_shape = n == "SHAPE";
      ind.push_back(is_shape ? (shape == nullptr ? int16_t{1} : shape_indicator) : int16_t{2});
      values.push_back(is_shape ? static_cast<void*>(shape) : static_cast<void*>(&type));
    }
    return DB_stream_execute_update_state(stream_.get(), &reg_, &spec(state), ind.data(),
                                          values.data(), 0);
  }
  // "id:type:shape:state;" of the adds table, "row:state:at;" of the deletes table.
  std::string adds(const std::string& where = "true") {
    return one("SELECT coalesce(string_agg(id || ':' || coalesce(type::text, '-') || ':' || "
               "coalesce(shape::text, '-') || ':' || vek_state_id, ';' ORDER BY id, vek_state_id), "
               "'') FROM " + adds_ + " WHERE " + where);
  }
  std::string deletes() {
    return one("SELECT coalesce(string_agg(vek_deletes_row_id || ':' || vek_state_id || ':' || "
               "deleted_at, ';' ORDER BY vek_deletes_row_id, deleted_at), '') FROM " + deletes_);
  }
  std::string features(int32_t layer_id, const std::string& fids) {
    const std::string n = std::to_string(layer_id);
    return one("SELECT (SELECT count(*) FROM " + schema() + ".f" + n + " WHERE fid IN (" + fids +
               ")) || ',' || (SELECT count(*) FROM " + schema() + ".s" + n + " WHERE sp_fid IN (" +
               fids + "))");
  }

  vek::test::TempHome home_;
  std::string adds_, deletes_;
  char c_id_[3] = "ID", c_type_[5] = "TYPE", c_shape_[6] = "SHAPE";
  char* view_columns_[3] = {c_id_, c_type_, c_shape_};
  DB_MV_TABLE_ENTRY entry_{};
  DB_MV_QUERY_SPEC spec_{};
  std::vector<char*> lineages_;
};
VEK_DATABASE_SUITE(VersionedEdit);

TEST_F(VersionedEdit, DeletesRemoveOwnVersionsAndMarkInheritedOnes) {
  Layer layer(7120, DB_STORAGE_LONG_RAW, gis_, "VDEL", 50.0);
  ASSERT_NO_FATAL_FAILURE(make_versioned(layer, 6));
  // State 81 replaced row 2 (sharing its feature); state 82 replaced row 3 with feature 100 of
  // its own, added row 10 with feature 101 that has no grid rows (as a feature without points
  // or one of a load-only layer) and row 11 sharing base row 4's feature.
  copy_feature(7120, 3, 100, true);
  copy_feature(7120, 3, 101, false);
  super("INSERT INTO " + adds_ + " VALUES (2, 9, 2, 81), (3, 9, 100, 82), (10, 9, 101, 82), "
        "(11, 9, 4, 82)");
  super("INSERT INTO " + deletes_ + " VALUES (0, 2, 81), (0, 3, 82)");
  stream_ = stream();
  // Nothing matched writes nothing; texts that leave their parentheses never run.
  EXPECT_EQ(DB_stream_delete_state_where(stream_.get(), &reg_, "TYPE = 99", &spec(82)),
            TQ_NO_ROWS_DELETED);
  EXPECT_EQ(DB_stream_delete_state_where(stream_.get(), &reg_, "1 = 0) OR (1 = 1", &spec(82)),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_stream_delete_state_where(stream_.get(), &reg_, "NOSUCH = 1", &spec(82)),
            TQ_DBMS_ERROR);
  ASSERT_EQ(db_rollback(s()), 0);
  EXPECT_EQ(deletes(), "2:0:81;3:0:82");
  ASSERT_EQ(DB_stream_delete_state_where(stream_.get(), &reg_, "where ID <= 3 OR ID >= 10",
                                         &spec(82)),
            0)
      << err();
  ASSERT_EQ(db_commit(s()), 0);
  // Base row 1 and row 2 of state 81 are marked; 82's own versions left the adds table, with
  // the features no other version uses.
  EXPECT_EQ(deletes(), "1:0:82;2:0:81;2:81:82;3:0:82");
  EXPECT_EQ(adds(), "2:9:2:81");
  EXPECT_EQ(features(7120, "100,101"), "0,0");
  EXPECT_EQ(features(7120, "1,2,3,4"), "4,4");
  EXPECT_EQ(one("SELECT count(*) FROM " + table_), "6");
  // Deleted rows are gone from the view; a second delete finds nothing.
  EXPECT_EQ(DB_stream_delete_state_where(stream_.get(), &reg_, "ID <= 3", &spec(82)),
            TQ_NO_ROWS_DELETED);
  // Ids: 151 go through a temporary log file, dropped afterwards; 150 through an IN list.
  std::vector<int32_t> ids = {5, 6};
  for (int32_t i = 0; i < 149; ++i) ids.push_back(5000 + i);
  const std::string before = logs();
  ASSERT_EQ(DB_stream_delete_state_by_ids(stream_.get(), &reg_, ids.data(), 151, &spec(81)), 0)
      << err();
  EXPECT_EQ(logs(), before);
  EXPECT_EQ(DB_stream_delete_state_by_ids(stream_.get(), &reg_, ids.data(), 150, &spec(81)),
            TQ_NO_ROWS_DELETED);
  ids[0] = 4;
  EXPECT_EQ(DB_stream_delete_state_by_ids(stream_.get(), &reg_, ids.data(), 150, &spec(81)), 0)
      << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(deletes(), "1:0:82;2:0:81;2:81:82;3:0:82;4:0:81;5:0:81;6:0:81");
  // 400 versions of the state: adds deletes of 150, 150 and 100 pairs.
  super("INSERT INTO " + adds_ + " SELECT g, 5, NULL, 82 FROM generate_series(1000, 1399) g");
  ASSERT_EQ(DB_stream_delete_state_where(stream_.get(), &reg_, "ID >= 1000", &spec(82)), 0)
      << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(one("SELECT count(*) FROM " + adds_), "1");
}

TEST_F(VersionedEdit, UpdatesChangeOwnVersionsInPlaceAndReplaceInheritedOnes) {
  Layer layer(7121, DB_STORAGE_LONG_RAW, gis_, "VUPD", 50.0);
  ASSERT_NO_FATAL_FAILURE(make_versioned(layer, 4, ", doc BLOB"));
  super("UPDATE " + table_ + " SET doc = '\\x0102'::bytea WHERE id = 3");
  const std::string base = "1:1:1;2:2:2;3:0:3;4:1:4;";
  ASSERT_EQ(view(81), base);
  // Inherited rows are replaced: new versions of state 82 keep their features (now shared).
  ASSERT_EQ(update(82, {"TYPE"}, "ID <= 3", 7, nullptr), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(adds(), "1:7:1:82;2:7:2:82;3:7:3:82");
  EXPECT_EQ(deletes(), "1:0:82;2:0:82;3:0:82");
  EXPECT_EQ(one("SELECT encode(doc, 'hex') FROM " + adds_ + " WHERE id = 3"), "0102");
  EXPECT_EQ(view(82), "1:7:1;2:7:2;3:7:3;4:1:4;");
  EXPECT_EQ(view(81), base);
  // A version of the state itself changes in place.
  ASSERT_EQ(update(82, {"TYPE"}, "ID = 1", 8, nullptr), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(adds("id = 1"), "1:8:1:82");
  EXPECT_EQ(deletes(), "1:0:82;2:0:82;3:0:82");
  // A new shape on a shared feature makes a new feature; the base row keeps its own.
  Ids::next = 900;
  Shape far(500000, 500000, 20000);
  ASSERT_EQ(update(82, {"TYPE", "SHAPE"}, "ID = 1", 8, &far.f), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(adds("id = 1"), "1:8:900:82");
  EXPECT_EQ(features(7121, "1"), features(7121, "2"));
  EXPECT_EQ(one("SELECT string_agg(gx || ',' || gy, ';') FROM " + schema() + ".s7121 WHERE "
                "sp_fid = 900"),
            "10,10");
  // Now the state's own feature: rewritten under its id, its grid rows moved.
  Shape near(150000, 150000, 20000);
  ASSERT_EQ(update(82, {"SHAPE"}, "ID = 1", 0, &near.f), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(adds("id = 1"), "1:8:900:82");
  EXPECT_EQ(one("SELECT string_agg(gx || ',' || gy, ';') FROM " + schema() + ".s7121 WHERE "
                "sp_fid = 900"),
            "3,3");
  // A NULL shape deletes the feature no other version uses, and keeps a shared one.
  ASSERT_EQ(update(82, {"SHAPE"}, "ID <= 2", 0, nullptr), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(adds("id <= 2"), "1:8:-:82;2:7:-:82");
  EXPECT_EQ(features(7121, "900"), "0,0");
  EXPECT_EQ(features(7121, "2"), features(7121, "1"));
  // A replaced row with a new shape gets a new feature.
  ASSERT_EQ(update(82, {"SHAPE"}, "ID = 4", 0, &far.f), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(view(82), "1:8:-;2:7:-;3:7:3;4:1:901;");
  EXPECT_EQ(view(81), base);
  EXPECT_EQ(features(7121, "901"), "1,1");
  // Nothing selected, where texts that leave their parentheses, unknown columns.
  EXPECT_EQ(update(82, {"TYPE"}, "ID = 99", 1, nullptr), TQ_NO_ROWS_UPDATED);
  EXPECT_EQ(update(82, {"TYPE"}, "1 = 0) OR (1 = 1", 1, nullptr), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(update(82, {"NOSUCH"}, nullptr, 1, nullptr), TQ_COLUMN_NOEXIST);
  EXPECT_EQ(update(82, {"TYPE"}, "NOSUCH = 1", 1, nullptr), TQ_DBMS_ERROR);
  // A spatial indicator that is neither NULL nor a new shape.
  EXPECT_EQ(update(82, {"SHAPE"}, "ID = 4", 0, &far.f, 3), TQ_INVALID_ARGUMENT);
}

TEST_F(VersionedEdit, RowIdModesAndOrderedLists) {
  Layer layer(7122, DB_STORAGE_LONG_RAW, gis_, "VORD", 50.0);
  ASSERT_NO_FATAL_FAILURE(make_versioned(layer, 6));
  int32_t type = 5;
  int32_t row = 0;
  int16_t ind[2] = {2, 2};
  void* values[2] = {&type, &row};
  std::vector<TQ_COLUMN_DEF> d = defs({"TYPE", "ID"});
  // One literal row.
  stream_ = stream();
  ASSERT_EQ(DB_stream_set_row_state_init(stream_.get(), &reg_, 1, d.data(), 6), 0) << err();
  ASSERT_EQ(DB_stream_execute_update_state(stream_.get(), &reg_, &spec(81), ind, values, 0), 0)
      << err();
  // The row named by each row's last value.
  stream_ = stream();
  ASSERT_EQ(DB_stream_update_row_state_init(stream_.get(), &reg_, 2, d.data()), 0) << err();
  for (int32_t r : {1, 2, 1}) {
    row = r;
    type = 10 + r;
    ASSERT_EQ(DB_stream_execute_update_state(stream_.get(), &reg_, &spec(81), ind, values, 0), 0)
        << err();
  }
  row = 99;
  EXPECT_EQ(DB_stream_execute_update_state(stream_.get(), &reg_, &spec(81), ind, values, 0),
            TQ_NO_ROWS_UPDATED);
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(view(81), "1:11:1;2:12:2;3:0:3;4:1:4;5:2:5;6:5:6;");
  EXPECT_EQ(deletes(), "1:0:81;2:0:81;6:0:81");
  // Ordered: 150 ids in an IN list, 151 in a temporary log file; rows come in id order.
  for (const int32_t count : {150, 151}) {
    SCOPED_TRACE(count);
    std::vector<int32_t> ids = {5, 3, 4};
    for (int32_t i = static_cast<int32_t>(ids.size()); i < count; ++i) ids.push_back(1000 + i);
    const std::string before = logs();
    stream_ = stream();
    ASSERT_EQ(DB_stream_update_ordered_state_init(stream_.get(), &reg_, ids.data(), count, 2,
                                                  d.data(), &spec(82)),
              0)
        << err();
    EXPECT_EQ(logs(),
              std::to_string(std::stoi(before) + (count > 150 ? 1 : 0)));
    for (int32_t r : {3, 4}) {
      row = r;
      type = count + r;
      ASSERT_EQ(DB_stream_execute_update_state(stream_.get(), &reg_, &spec(82), ind, values, 0),
                0)
          << err();
    }
    // 5 comes next: another row id is refused and nothing is written for it.
    row = 6;
    EXPECT_EQ(DB_stream_execute_update_state(stream_.get(), &reg_, &spec(82), ind, values, 0),
              TQ_UNEXPECTED_ROW);
    stream_.reset();
    EXPECT_EQ(logs(), before);
    ASSERT_EQ(db_commit(s()), 0);
    EXPECT_EQ(view(82), "1:11:1;2:12:2;3:" + std::to_string(count + 3) + ":3;4:" +
                            std::to_string(count + 4) + ":4;5:2:5;6:5:6;");
  }
  EXPECT_EQ(view(81), "1:11:1;2:12:2;3:0:3;4:1:4;5:2:5;6:5:6;");
}

// Versioned edits of a table without a layer, in state 81 and then in its child 82, against
// the reference model of what every state sees.
TEST_F(VersionedEdit, SeededEditsLeaveEachStateWithTheModelsRows) {
  constexpr int32_t kReg = 9123;
  const std::string name = gis_ + ".VEDT";
  const std::string adds_table = gis_ + ".A" + std::to_string(kReg);
  const std::string deletes_table = gis_ + ".D" + std::to_string(kReg);
  TQ_REGINFO reg{};
  reg.registration_id = kReg;
  reg.object_flags = TQ_REG_MULTIVERSION;
  vek::db::store(reg.owner, sizeof reg.owner, gis_.c_str());
  vek::db::store(reg.table_name, sizeof reg.table_name, "VEDT");
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "R");
  HostCalls::registration = reg;
  char r_name[] = "R", v_name[] = "V";
  char* columns[2] = {r_name, v_name};
  // The spec of state's view and the (R, V) rows it yields.
  const auto view_of = [&](int32_t state, DB_MV_QUERY_SPEC* spec, DB_MV_TABLE_ENTRY* entry) {
    char* lineage = nullptr;
    EXPECT_EQ(DB_state_lineage_string(s(), state, 0, &lineage), 0);
    lineages_.push_back(lineage);
    *entry = DB_MV_TABLE_ENTRY{};
    vek::db::store(entry->table_name, sizeof entry->table_name, name.c_str());
    entry->registration_id = kReg;
    vek::db::store(entry->rowid_column, sizeof entry->rowid_column, "R");
    entry->columns = columns;
    entry->column_count = 2;
    vek::db::store(entry->alias, sizeof entry->alias, "MV");
    *spec = DB_MV_QUERY_SPEC{};
    spec->kind = 2;
    spec->source_state_id = state;
    spec->source_lineage = lineage;
    spec->entries = entry;
    spec->entry_count = 1;
  };
  const auto rows_of = [&](int32_t state) {
    DB_MV_QUERY_SPEC spec{};
    DB_MV_TABLE_ENTRY entry{};
    view_of(state, &spec, &entry);
    char* text = nullptr;
    EXPECT_EQ(db_sql_gen_mv_query(s(), &spec, nullptr, name.c_str(), gis_.c_str(), 0, 0, &text), 0);
    vek::test::SdaGuard g(s());
    g.sda.define_slots = 2;
    const std::string sql = "SELECT MV.R, MV.V FROM " + std::string(text) + " ORDER BY 1";
    std::free(text);
    EXPECT_EQ(db_sda_prepare_stmt(&g.sda, sql.c_str()), 0) << err();
    int32_t row = 0, value = 0;
    db_sda_define_by_pos(&g.sda, 1, &row, 4, SQLT_INT, nullptr, nullptr, nullptr);
    db_sda_define_by_pos(&g.sda, 2, &value, 4, SQLT_INT, nullptr, nullptr, nullptr);
    vek::test::VersionModel::Result out;
    int status = db_sda_execute(&g.sda, 1);
    while (status == 0) {
      out.emplace_back(row, value);
      status = db_sda_fetch_stmt(&g.sda, 1);
    }
    EXPECT_EQ(status, DB_ORA_NO_DATA) << err();
    return out;
  };
  const auto expected = [](const vek::test::VersionModel::Rows& rows) {
    vek::test::VersionModel::Result out;
    for (const auto& [row, v] : rows) out.emplace_back(row, v.value);
    return out;
  };
  TQ_COLUMN_DEF value_def{};
  vek::db::store(value_def.column_name, sizeof value_def.column_name, "V");
  value_def.column_type = TQ_INTEGER;
  for (const unsigned seed : {5u, 17u}) {
    SCOPED_TRACE(seed);
    for (const std::string& t : {name, adds_table, deletes_table})
      vek::test::exec(s(), "DROP TABLE " + t, DB_EXEC_DDL);
    ASSERT_EQ(vek::test::exec(s(), "CREATE TABLE " + name + " (r INTEGER, v INTEGER)", DB_EXEC_DDL, 1), 0);
    ASSERT_EQ(vek::test::exec(s(), "CREATE TABLE " + adds_table + " (r INTEGER, v INTEGER, "
                              "vek_state_id INTEGER)", DB_EXEC_DDL, 1),
              0);
    ASSERT_EQ(vek::test::exec(s(), "CREATE TABLE " + deletes_table + " (vek_state_id INTEGER, "
                              "vek_deletes_row_id INTEGER, deleted_at INTEGER)", DB_EXEC_DDL, 1),
              0);
    vek::test::VersionModel model(name, adds_table, deletes_table);
    std::vector<std::string> sql;
    for (int32_t r = 1; r <= 20; ++r) model.add_base(r, r * 10, &sql);
    for (const std::string& q : sql) ASSERT_EQ(vek::test::exec(s(), q, DB_EXEC_NORMAL, 1), 0) << q;
    model.add_state(0, 81);
    std::mt19937 random(seed);
    const auto pick = [&](int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(random); };
    for (int edit = 0; edit < 60; ++edit) {
      const int32_t state = edit < 30 ? 81 : 82;
      if (edit == 30) model.add_state(81, 82);
      const auto& rows = model.view(state);
      if (rows.empty()) break;
      auto it = rows.begin();
      std::advance(it, pick(static_cast<int32_t>(rows.size())));
      const int32_t row = it->first;
      int32_t value = pick(1000);
      DB_MV_QUERY_SPEC spec{};
      DB_MV_TABLE_ENTRY entry{};
      view_of(state, &spec, &entry);
      stream_ = stream();
      std::vector<std::string> ignored;
      switch (pick(3)) {
        case 0: {  // one row by its id
          ASSERT_EQ(DB_stream_set_row_state_init(stream_.get(), &reg, 1, &value_def, row), 0);
          int16_t ind[1] = {2};
          void* values[1] = {&value};
          ASSERT_EQ(DB_stream_execute_update_state(stream_.get(), &reg, &spec, ind, values, 0), 0)
              << err();
          model.update(state, row, value, &ignored);
          break;
        }
        case 1: {  // the rows of a range
          const std::string where = "R >= " + std::to_string(row) + " AND R < " + std::to_string(row + 4);
          ASSERT_EQ(DB_stream_update_state_init(stream_.get(), &reg, 1, &value_def, strdup(where.c_str())), 0);
          int16_t ind[1] = {2};
          void* values[1] = {&value};
          ASSERT_EQ(DB_stream_execute_update_state(stream_.get(), &reg, &spec, ind, values, 0), 0)
              << err();
          std::vector<int32_t> hit;
          for (const auto& [r, v] : model.view(state))
            if (r >= row && r < row + 4) hit.push_back(r);
          for (int32_t r : hit) model.update(state, r, value, &ignored);
          break;
        }
        default:
          ASSERT_EQ(DB_stream_delete_state_where(stream_.get(), &reg, ("R = " + std::to_string(row)).c_str(), &spec), 0)
              << err();
          model.erase(state, row, &ignored);
      }
      ASSERT_EQ(db_commit(s()), 0);
    }
    EXPECT_EQ(rows_of(81), expected(model.view(81)));
    EXPECT_EQ(rows_of(82), expected(model.view(82)));
    EXPECT_EQ(rows_of(0), expected(model.view(0)));
  }
}

// ---- Searches over the layers of these tests, through the stream calls as a client makes them.

// A rectangle filter on table.SHAPE in system units.
struct WindowFilter {
  TQS_COMP_FEATURE value{};
  TQ_FILTER filter{};
  WindowFilter(const std::string& table, const ENVELOPE& e, int32_t method = SM_ET_OR_AI) {
    FEATURE_STRUCT* shape = nullptr;
    SgShapeCreate(nullptr, &shape);
    const TQ_ENVELOPE c{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)};
    SgShapeGenerateRectangle(&c, shape);
    ZirShapeMemcpy(&value.shape, shape);
    SgShapeFree(shape);
    filter.filter_type = TQ_FILTER_SHAPE;
    filter.shape = &value;
    filter.search_method = method;
    filter.truth = 1;
    vek::db::store(filter.table, sizeof filter.table, table.c_str());
    vek::db::store(filter.spatial_column, sizeof filter.spatial_column, "SHAPE");
  }
  ~WindowFilter() { TQS_comp_feature_free(&value); }
  WindowFilter(const WindowFilter&) = delete;
  WindowFilter& operator=(const WindowFilter&) = delete;
};

// A delivered row: its ID (0 when not selected), its shape's feature id and coded bytes in hex.
struct Found {
  int32_t id = 0;
  int32_t fid = 0;
  std::string points;
  bool operator<(const Found& o) const { return std::tie(id, fid, points) < std::tie(o.id, o.fid, o.points); }
  bool operator==(const Found& o) const { return id == o.id && fid == o.fid && points == o.points; }
};

std::string hex_of(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// The rows a search of columns (ID and SHAPE, in any order) over table finds in window,
// read in a state with spec; the last result of the fetch (-4 at the end) or the first failure.
int search_rows(DB_SESSION* s, int32_t array_size, const std::vector<std::string>& columns,
                const std::string& table, const std::string& where, const ENVELOPE& window,
                DB_MV_QUERY_SPEC* spec, std::vector<Found>* found, std::string* error) {
  found->clear();
  DB_STREAM* raw = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = array_size;
  options.attribute_buffer_size = 1 << 20;
  options.shape_buffer_size = 1 << 16;
  if (int rc = DB_stream_init(&raw, s, "VEK", "T", options); rc != 0) return rc;
  StreamPtr stream(raw);
  auto failed = [&](int rc) {
    *error = std::string(DB_stream_get_xerr(raw).message) + " / " + DB_instance_get_xerr(s).message;
    return rc;
  };
  vek::test::query::Query query(columns, {table}, where);
  if (int rc = DB_stream_init_query_layer(raw, &query.info, spec, nullptr, nullptr); rc != 0)
    return failed(rc);
  WindowFilter w(table, window);
  if (int rc = DB_stream_set_spatial_constraints(raw, 1, &w.filter, window, 0); rc != 0)
    return failed(rc);
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  if (int rc = DB_stream_describe_sql(raw, nullptr, &count, &defs, nullptr); rc != 0)
    return failed(rc);
  TQS_COMP_FEATURE shape{};
  std::vector<std::vector<char>> cells(static_cast<std::size_t>(count), std::vector<char>(64, 0));
  std::vector<void*> values;
  int shape_at = -1, id_at = -1;
  for (int16_t k = 0; k < count; ++k) {
    const bool is_shape = defs[k].column_type == TQ_SHAPE;
    values.push_back(is_shape ? static_cast<void*>(&shape) : cells[static_cast<std::size_t>(k)].data());
    if (is_shape) shape_at = k;
    if (columns[static_cast<std::size_t>(k)] == "ID") id_at = k;
  }
  std::vector<int16_t> indicators(values.size(), 0);
  int rc = DB_stream_execute_query(raw, 0, 0, values.data());
  int32_t row_id = 0;
  while (rc == 0 && (rc = DB_stream_fetch_row(raw, 0, values.data(), indicators.data(), nullptr,
                                              &row_id)) == 0) {
    Found f;
    if (id_at >= 0) std::memcpy(&f.id, cells[static_cast<std::size_t>(id_at)].data(), 4);
    if (shape_at >= 0) {
      f.fid = shape.shape.fid;
      f.points = hex_of(shape.buffer, static_cast<std::size_t>(TQS_get_compressed_buffer_size(&shape)));
      EXPECT_EQ(row_id, f.fid);
    }
    found->push_back(std::move(f));
  }
  TQS_comp_feature_free(&shape);
  if (rc != TQ_FINISHED) failed(rc);
  std::sort(found->begin(), found->end());
  return rc;
}

// What a layer's tables hold: fid -> its points in hex, and row id -> fid.
std::map<int32_t, std::string> stored_points(const std::string& feature_table) {
  auto r = Database::get().super("SELECT fid, encode(points::bytea, 'hex') FROM " + feature_table);
  EXPECT_TRUE(r.ok) << r.message;
  std::map<int32_t, std::string> out;
  for (const auto& row : r.rows) out[std::stoi(row[0].value_or("0"))] = row[1].value_or("");
  return out;
}

// Shapes far longer than the room the search statement gives a row's points: lines of
// 10 000 and 100 000 points beside small squares, on a LONG RAW and a BLOB layer, found
// through each form of the grid search (shapes only, shapes with attribute rows by id list,
// joined attribute rows, features read by id), in array fetches of 3 rows and of 100: every
// delivered shape is the stored one byte for byte, a window that meets a long line's envelope
// but not the line finds nothing, and each search ends with -4.
TEST_F(EditStream, SearchesDeliverShapesLongerThanTheirSlotWhole) {
  struct Kind {
    const char* name;
    int32_t id;
    int32_t flags;
  };
  // Lines, simple lines and areas: not a layer of points only.
  for (const Kind& kind : {Kind{"LONG RAW", 7130, DB_STORAGE_LONG_RAW | 0x1c},
                           Kind{"BLOB", 7131, DB_STORAGE_BLOB | 0x1c}}) {
    SCOPED_TRACE(kind.name);
    Layer layer(kind.id, kind.flags, gis_, kind.id == 7130 ? "LSRCH" : "BSRCH", 50.0, 400.0);
    ASSERT_NO_FATAL_FAILURE(make(layer, 12));
    // Rows 13 and 14: zigzag lines of 10 000 and 100 000 points, 10 units a step, inside
    // the band y .. y + 10.
    {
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
      Shape line13(150000, 150000, 10, 10000);
      Shape line14(450000, 450000, 10, 100000);
      for (auto [id, shape] : {std::pair{13, &line13.f}, std::pair{14, &line14.f}}) {
        int32_t type = 1;
        int16_t ind[3] = {2, 2, 2};
        void* values[3] = {&id, &type, shape};
        ASSERT_EQ(DB_stream_execute_insert_table(ins.get(), ind, values, 1, 0), 0) << err();
      }
      ASSERT_EQ(DB_stream_flush_buffered_inserts(ins.get()), 0) << err();
    }
    ASSERT_EQ(db_commit(s()), 0);
    const std::string f_table = schema() + ".f" + std::to_string(kind.id);
    const std::map<int32_t, std::string> points = stored_points(f_table);
    ASSERT_EQ(points.size(), 14u);
    std::map<int32_t, int32_t> fid_of;  // row id -> fid
    auto r = Database::get().super("SELECT id, shape FROM " + table_);
    ASSERT_TRUE(r.ok) << r.message;
    for (const auto& row : r.rows) fid_of[std::stoi(*row[0])] = std::stoi(*row[1]);
    for (int32_t id : {13, 14}) ASSERT_GT(points.at(fid_of[id]).size() / 2, 2u * 8192) << id;
    // The expected rows of a window: ids whose shapes the window meets.
    auto expected = [&](const std::vector<int32_t>& ids, bool with_id, bool with_shape) mutable {
      std::vector<Found> out;
      for (int32_t id : ids) {
        Found f;
        if (with_id) f.id = id;
        if (with_shape) {
          EXPECT_EQ(fid_of.count(id), 1u) << id;
          f.fid = fid_of[id];
          EXPECT_EQ(points.count(f.fid), 1u) << f.fid;
          f.points = points.count(f.fid) ? points.at(f.fid) : "";
        }
        out.push_back(f);
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    struct Window {
      const char* name;
      ENVELOPE e;
      std::vector<int32_t> ids;
    };
    const Window windows[] = {
        {"everything", {0, 0, 2000000, 2000000}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"square 2 and the shorter line", {140000, 140000, 260000, 260000}, {2, 13}},
        // Inside the long line's envelope, above its first rising step.
        {"the long line's envelope only", {450001, 450008, 450002, 450009}, {}},
    };
    struct Form {
      const char* name;
      std::vector<std::string> columns;
      std::string where;
      bool by_id;  // the layer's features read by id after the index rows
    };
    const Form forms[] = {{"shapes", {"SHAPE"}, "", false},
                          {"shapes, rows by id list", {"SHAPE", "ID"}, "", false},
                          {"joined rows", {"ID", "SHAPE"}, "TYPE >= 0", false},
                          {"features by id", {"SHAPE"}, "", true}};
    for (const Form& form : forms) {
      if (form.by_id && (kind.flags & DB_STORAGE_LONG_RAW) == 0) continue;
      SCOPED_TRACE(form.name);
      if (form.by_id) {
        // The flag makes the layer read its features by id, from the table the flag names.
        super("UPDATE vek.layers SET eflags = " + std::to_string(kind.flags | 0x800000) +
              " WHERE layer_id = " + std::to_string(kind.id));
        super("CREATE OR REPLACE VIEW " + table_ + "_sdogeom AS SELECT * FROM " + f_table);
        super("GRANT SELECT ON " + table_ + "_sdogeom TO vek");
        db_layer_cache_remove(s(), kind.id);
      }
      for (int32_t array_size : {3, 100}) {
        for (const Window& w : windows) {
          SCOPED_TRACE(std::string(w.name) + ", arrays of " + std::to_string(array_size));
          std::vector<Found> got;
          std::string error;
          const int rc = search_rows(s(), array_size, form.columns,
                                     gis_ + "." + layer.info.table_name, form.where, w.e, nullptr,
                                     &got, &error);
          EXPECT_EQ(rc, TQ_FINISHED) << error;
          const bool with_id = form.columns.size() > 1;
          const std::vector<Found> want = expected(w.ids, with_id, true);
          EXPECT_EQ(got.size(), want.size());
          for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
            EXPECT_EQ(got[i].id, want[i].id) << i;
            EXPECT_EQ(got[i].fid, want[i].fid) << i;
            EXPECT_TRUE(got[i].points == want[i].points)
                << "fid " << got[i].fid << ": " << got[i].points.size() / 2 << " bytes of "
                << want[i].points.size() / 2 << "\n" << got[i].points.substr(0, 80) << "\n"
                << want[i].points.substr(0, 80);
          }
        }
      }
      if (form.by_id) {
        super("UPDATE vek.layers SET eflags = " + std::to_string(kind.flags) +
              " WHERE layer_id = " + std::to_string(kind.id));
        super("DROP VIEW " + table_ + "_sdogeom");
        db_layer_cache_remove(s(), kind.id);
      }
    }
  }
}

// Rows (id, type 1, shape) written through an insert stream into layer's table.
void insert_shapes(DB_SESSION* s, const std::string& table, const TQ_REGINFO* reg,
                   const std::vector<std::pair<int32_t, TQS_COMP_FEATURE*>>& rows) {
  DB_STREAM* raw = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 100;
  options.attribute_buffer_size = 1 << 20;
  options.shape_buffer_size = 1 << 16;
  ASSERT_EQ(DB_stream_init(&raw, s, "VEK", "T", options), 0);
  StreamPtr ins(raw);
  char c0[] = "ID", c1[] = "TYPE", c2[] = "SHAPE";
  char* names[3] = {c0, c1, c2};
  TQ_REGINFO registration = *reg;
  ASSERT_EQ(DB_stream_init_insert_table(raw, table.c_str(), &registration, 0, 3, names, nullptr), 0)
      << DB_stream_get_xerr(raw).message;
  TQ_COLUMN_DEF defs[3] = {};
  defs[0].column_type = TQ_INTEGER;
  defs[1].column_type = TQ_INTEGER;
  defs[2].column_type = TQ_SHAPE;
  ASSERT_EQ(DB_stream_init_array_insert(raw, 3, defs, 1), 0) << DB_stream_get_xerr(raw).message;
  for (auto [id, shape] : rows) {
    int32_t type = 1;
    int16_t ind[3] = {2, 2, 2};
    void* values[3] = {&id, &type, shape};
    ASSERT_EQ(DB_stream_execute_insert_table(raw, ind, values, 1, 0), 0)
        << DB_stream_get_xerr(raw).message;
  }
  ASSERT_EQ(DB_stream_flush_buffered_inserts(raw), 0) << DB_stream_get_xerr(raw).message;
}

// LONG RAW columns beside the shapes of joined rows: a layer of squares (its rows joined to
// the index rows' features) and a layer of points (its rows joined to the index rows'
// points), values of 10, 70 000 and 150 000 bytes and a NULL, read in arrays and in pieces:
// each row's value whole (in segments where it is longer than one piece), every row found
// once, then -4.
TEST_F(EditStream, SearchesWithLongRawColumnsDeliverTheirValues) {
  struct Kind {
    const char* name;
    int32_t id;
    int32_t flags;
    int32_t side;
  };
  for (const Kind& kind : {Kind{"areas", 7132, DB_STORAGE_LONG_RAW | 0x10, 10000},
                           Kind{"points", 7133, DB_STORAGE_LONG_RAW | 0x2, 0}}) {
    SCOPED_TRACE(kind.name);
    Layer layer(kind.id, kind.flags, gis_, kind.id == 7132 ? "LRAREA" : "LRPOINT", 50.0);
    ASSERT_NO_FATAL_FAILURE(make(layer, 0, ", doc LONG RAW"));
    std::vector<std::unique_ptr<Shape>> shapes;
    std::vector<std::pair<int32_t, TQS_COMP_FEATURE*>> rows;
    for (int32_t id = 1; id <= 6; ++id) {
      shapes.push_back(std::make_unique<Shape>(100000 * id, 100000 * id, kind.side));
      rows.emplace_back(id, &shapes.back()->f);
    }
    ASSERT_NO_FATAL_FAILURE(
        insert_shapes(s(), gis_ + "." + layer.info.table_name, &reg_, rows));
    ASSERT_EQ(db_commit(s()), 0);
    const std::map<int32_t, std::size_t> sizes = {{1, 10}, {2, 70000}, {3, 150000}, {5, 100}, {6, 100}};
    std::map<int32_t, std::string> docs;
    for (const auto& [id, size] : sizes) {
      std::string value(size, '\0');
      for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(id)) & 0xff);
      docs[id] = value;
      super("UPDATE " + table_ + " SET doc = '\\x" +
            hex_of(reinterpret_cast<const unsigned char*>(value.data()), value.size()) +
            "'::bytea WHERE id = " + std::to_string(id));
    }
    for (bool pieces : {false, true}) {
      SCOPED_TRACE(pieces ? "in pieces" : "in arrays");
      DB_STREAM* raw = nullptr;
      DB_STREAM_OPTIONS options{};
      options.array_size = 4;
      options.attribute_buffer_size = 1 << 20;
      options.shape_buffer_size = 1 << 16;
      ASSERT_EQ(DB_stream_init(&raw, s(), "VEK", "T", options), 0);
      StreamPtr st(raw);
      const std::string table = gis_ + "." + layer.info.table_name;
      vek::test::query::Query query({"ID", "DOC", "SHAPE"}, {table}, "TYPE >= 0");
      ASSERT_EQ(DB_stream_init_query_layer(raw, &query.info, nullptr, nullptr, nullptr), 0) << err();
      const ENVELOPE all{0, 0, 2000000, 2000000};
      WindowFilter w(table, all);
      ASSERT_EQ(DB_stream_set_spatial_constraints(raw, 1, &w.filter, all, 0), 0) << err();
      int16_t count = 0;
      TQ_COLUMN_DEF* defs = nullptr;
      ASSERT_EQ(DB_stream_describe_sql(raw, nullptr, &count, &defs, nullptr), 0) << err();
      ASSERT_EQ(count, 3);
      EXPECT_EQ(defs[1].column_type, TQ_BLOB);
      // A layer query reads its LONG RAW values in arrays; a stream that is not one reads them in
      // pieces.
      if (pieces) raw->query.query_stream = 0;
      int32_t id = 0;
      std::vector<unsigned char> doc_data(60000);
      TQ_BLOB_INFO doc{};
      doc.data = doc_data.data();
      TQS_COMP_FEATURE shape{};
      void* values[3] = {&id, &doc, &shape};
      int16_t indicators[3] = {};
      ASSERT_EQ(DB_stream_execute_query(raw, 0, 0, values), 0) << DB_stream_get_xerr(raw).message;
      EXPECT_EQ(raw->query_method, kind.side == 0 ? DB_QUERY_POINT_SEARCH_WITH_ATTRIBUTES
                                                  : DB_QUERY_SEARCH_WITH_ATTRIBUTES);
      // In pieces the joined rows come one a fetch.
      EXPECT_EQ(raw->fetch->piecewise, pieces ? 1 : 0);
      if (pieces) {
        EXPECT_EQ(raw->fetch->rows_per_fetch, 1);
      }
      std::map<int32_t, std::string> got;
      int32_t row_id = 0;
      int rc = 0;
      while ((rc = DB_stream_fetch_row(raw, 0, values, indicators, nullptr, &row_id)) == 0) {
        EXPECT_EQ(got.count(id), 0u) << "row " << id << " twice";
        EXPECT_EQ(shape.shape.fid, row_id);
        std::string value;
        if (indicators[1] == TQS_INDICATOR_NULL) {
          value = "<null>";
        } else if (doc.length >= 0) {
          value.assign(reinterpret_cast<const char*>(doc_data.data()), static_cast<std::size_t>(doc.length));
        } else {
          std::vector<unsigned char> buffer(25000);
          int32_t length = -1;
          for (int calls = 0; calls < 100; ++calls) {
            ASSERT_EQ(DB_stream_get_blob_segment(raw, 1, 25000, &length, buffer.data()), 0)
                << DB_stream_get_xerr(raw).message;
            if (length == 0) break;
            value.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
          }
        }
        got[id] = value;
      }
      EXPECT_EQ(rc, TQ_FINISHED) << DB_stream_get_xerr(raw).message;
      TQS_comp_feature_free(&shape);
      std::map<int32_t, std::string> want = docs;
      want[4] = "<null>";
      EXPECT_EQ(got.size(), want.size());
      for (const auto& [k, v] : want) {
        EXPECT_TRUE(got.count(k) == 1 && got[k] == v)
            << "row " << k << ": " << (got.count(k) ? got[k].size() : 0) << " bytes of " << v.size();
      }
    }
  }
}

// A grid layer's table read in a state: state 81 moved row 4's square far to the right, its
// child 82 moved row 2's square there too and deleted row 3. Searches in the base state, in 81
// and in 82, for each form of the grid search, find each state's own rows with their own
// shapes: the old places only where the state still has them, the new ones only where it
// made or inherited them.
TEST_F(VersionedEdit, GridSearchesInAStateFindThatStatesShapes) {
  Layer layer(7134, DB_STORAGE_LONG_RAW | 0x10, gis_, "VSRCH", 50.0);
  ASSERT_NO_FATAL_FAILURE(make_versioned(layer, 6));
  Shape right4(1500000, 100000, 10000);
  Shape right2(1500000, 300000, 10000);
  ASSERT_EQ(update(81, {"SHAPE"}, "ID = 4", 0, &right4.f), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  ASSERT_EQ(update(82, {"SHAPE"}, "ID = 2", 0, &right2.f), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  stream_ = stream();
  ASSERT_EQ(DB_stream_delete_state_where(stream_.get(), &reg_, "ID = 3", &spec(82)), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  stream_.reset();
  const std::map<int32_t, std::string> points = stored_points(schema() + ".f7134");
  // Row id -> the feature id each state gives it, from the state's view.
  auto fids_in = [&](int32_t state) {
    std::map<int32_t, int32_t> out;
    const std::string rows = view(state);
    for (std::size_t at = 0; at < rows.size();) {
      const std::size_t end = rows.find(';', at);
      const std::string row = rows.substr(at, end - at);
      const std::size_t first = row.find(':');
      const std::size_t second = row.find(':', first + 1);
      out[std::stoi(row.substr(0, first))] = std::stoi(row.substr(second + 1));
      at = end + 1;
    }
    return out;
  };
  struct Case {
    const char* name;
    int32_t state;
    ENVELOPE window;
    std::vector<int32_t> ids;
  };
  const ENVELOPE all{0, 0, 2000000, 2000000};
  const ENVELOPE old_places{150000, 150000, 450000, 450000};
  const ENVELOPE new_places{1400000, 0, 1600000, 400000};
  const Case cases[] = {
      {"base, everything", 0, all, {1, 2, 3, 4, 5, 6}},
      {"81, everything", 81, all, {1, 2, 3, 4, 5, 6}},
      {"82, everything", 82, all, {1, 2, 4, 5, 6}},
      {"base, old places", 0, old_places, {2, 3, 4}},
      {"81, old places", 81, old_places, {2, 3}},
      {"82, old places", 82, old_places, {}},
      {"base, new places", 0, new_places, {}},
      {"81, new places", 81, new_places, {4}},
      {"82, new places", 82, new_places, {2, 4}},
  };
  struct Form {
    const char* name;
    std::vector<std::string> columns;
    std::string where;
  };
  const Form forms[] = {{"shapes", {"SHAPE"}, ""},
                        {"shapes, rows by id list", {"SHAPE", "ID"}, ""},
                        {"joined rows", {"ID", "SHAPE"}, "TYPE >= 0"}};
  for (const Case& c : cases) {
    const std::map<int32_t, int32_t> fids = fids_in(c.state);
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(c.name) + ", " + form.name);
      std::vector<Found> want;
      for (int32_t id : c.ids) {
        Found f;
        if (form.columns.size() > 1) f.id = id;
        f.fid = fids.at(id);
        f.points = points.at(f.fid);
        want.push_back(f);
      }
      std::sort(want.begin(), want.end());
      std::vector<Found> got;
      std::string error;
      EXPECT_EQ(search_rows(s(), 4, form.columns, gis_ + ".VSRCH", form.where, c.window,
                            &spec(c.state), &got, &error),
                TQ_FINISHED)
          << error;
      EXPECT_TRUE(got == want) << got.size() << " rows, " << want.size() << " expected";
    }
  }
}

}  // namespace

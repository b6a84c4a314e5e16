// The insert stream on the database: INSERT texts, the feature-table values of a row, BLOB
// points paired with their features whatever order the host's ids come in, the host's
// callback phases per batch, the autocommit of array mode and its buffer layouts, failed
// business rows that must take their features with them, and a load of 10,000 features.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_insert.h"
#include "dblayer/oci8/search/search_grid.h"
#include "tests/dblayer/oci8/feature_fixture.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_log.h"
#include "vek/db_stream_insert.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::HostCalls;
using vek::test::SessionPtr;
using vek::test::StreamPtr;
using namespace vek::test::layers;
using namespace vek::test::features;

// The insert-flush calls the host received: callback tag, layer, phase, envelope.
struct Flush {
  int tag;
  int32_t layer;
  int32_t phase;
  ENVELOPE envelope;
};
std::vector<Flush> g_flushes;
int g_refuse_phase1 = 0;

int flush_a(void*, int32_t layer, ENVELOPE e, int32_t phase) {
  g_flushes.push_back({1, layer, phase, e});
  return phase == 1 ? g_refuse_phase1 : 0;
}
int flush_b(void*, int32_t layer, ENVELOPE e, int32_t phase) {
  g_flushes.push_back({2, layer, phase, e});
  return 0;
}

class InsertStream : public ::testing::Test {
 protected:
  void SetUp() override {
    gis_ = TableOwner::get().upper;
    schema_ = TableOwner::get().lower;
    open(0);
    Ids::next = 1;
    Ids::down = false;
    g_flushes.clear();
    g_refuse_phase1 = 0;
  }
  void TearDown() override {
    stream_.reset();
    for (int32_t id : made_) {
      DB_layer_drop_user_trigger(s(), id);
      DB_layer_drop_tables(s(), id);
    }
    HostCalls::registration = TQ_REGINFO{};
  }
  void open(int32_t autocommit) {
    stream_.reset();
    session_.reset();
    host_ = config(autocommit);
    session_ = vek::test::open_owner_session(host_);
    ASSERT_TRUE(session_);
    // The administrator's ANY TABLE privileges, which the stand-in's roles do not give: the
    // layer's privileges then allow inserts.
    session_->global_privileges = 2 | 4 | 8 | 16;
    session_->global_privileges_read = 1;
  }
  DB_SESSION* s() const { return session_.get(); }
  std::string err() const {
    return std::string(DB_instance_get_xerr(s()).message) + " / " +
           (stream_ ? DB_stream_get_xerr(stream_.get()).message : "");
  }

  // A table of the second user, whose tables the administrator may alter and grant.
  void user_table(const std::string& table, const std::string& columns = "id integer") {
    TableOwner::get().table(table, columns);
  }
  // A layer on the user table: LAYERS row, F<n> and S<n>, trigger and index, and the host's
  // registration of the table.
  void layer_on(Layer& layer, const std::string& table, const std::string& columns) {
    user_table(table, columns);
    enable_layer(s(), layer, made_);
    registration_ = TQ_REGINFO{};
    registration_.registration_id = layer.info.layer_id + 1000;
    registration_.object_flags = TQ_REG_LAYER_TABLE;
    vek::db::store(registration_.owner, sizeof registration_.owner, gis_.c_str());
    vek::db::store(registration_.table_name, sizeof registration_.table_name,
                   layer.info.table_name);
    HostCalls::registration = registration_;
  }
  StreamPtr stream(int32_t array_size = 250, int32_t buffer = 1 << 20, int32_t points = 1 << 16) {
    DB_STREAM* st = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = array_size;
    options.attribute_buffer_size = buffer;
    options.shape_buffer_size = points;
    EXPECT_EQ(DB_stream_init(&st, s(), "VEK", "T", options), 0);
    return StreamPtr(st);
  }
  // Opens stream_ on owner.table with columns ID (integer) and SHAPE.
  int start(const std::string& table, int32_t buffered, DB_INSERT_FLUSH_CALLBACK callback = flush_a,
            int32_t array_size = 250, int32_t buffer = 1 << 20, int32_t points = 1 << 16) {
    stream_ = stream(array_size, buffer, points);
    char id[] = "ID";
    char shape[] = "SHAPE";
    char* names[2] = {id, shape};
    const std::string qualified = gis_ + "." + table;
    if (int rc = DB_stream_init_insert_table(stream_.get(), qualified.c_str(), &registration_, 0,
                                             2, names, callback);
        rc != 0)
      return rc;
    TQ_COLUMN_DEF defs[2] = {};
    defs[0].column_type = TQ_INTEGER;
    defs[0].size = 4;
    defs[1].column_type = TQ_SHAPE;
    return DB_stream_init_array_insert(stream_.get(), 2, defs, buffered);
  }
  int row(int32_t id, TQS_COMP_FEATURE* shape, int32_t buffered = 1) {
    int16_t indicators[2] = {2, static_cast<int16_t>(shape == nullptr ? 1 : 2)};
    void* values[2] = {&id, shape};
    return DB_stream_execute_insert_table(stream_.get(), indicators, values, buffered, 0);
  }
  void super_delete(const std::string& sql) {
    auto r = Database::get().super(sql);
    EXPECT_TRUE(r.ok) << r.message;
  }
  std::string rows_of(const std::string& sql) {
    auto r = Database::get().super(sql);
    EXPECT_TRUE(r.ok) << r.message;
    std::string out;
    for (const auto& row : r.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + row[c].value_or("-");
      out += ";";
    }
    return out;
  }

  std::string gis_;
  std::string schema_;
  DB_HOST_CONFIG host_{};
  SessionPtr session_;
  StreamPtr stream_;
  TQ_REGINFO registration_{};
  std::vector<int32_t> made_;
};
VEK_DATABASE_SUITE(InsertStream);

TEST_F(InsertStream, InsertTextsNameTheParsedTableAndPutLongRawLast) {
  vek::test::exec(s(), "DROP TABLE " + gis_ + ".RAWT", DB_EXEC_DDL);
  ASSERT_EQ(vek::test::exec(s(), "CREATE TABLE " + gis_ + ".RAWT (id INTEGER, data LONG RAW, "
                            "name VARCHAR2(20))", DB_EXEC_DDL, 1),
            0)
      << err();
  stream_ = stream();
  TQ_REGINFO none{};
  char id[] = "ID", data[] = "DATA", name[] = "NAME";
  char* names[3] = {id, data, name};
  const std::string lower = schema_ + ".rawt";
  ASSERT_EQ(DB_stream_init_insert_table(stream_.get(), lower.c_str(), &none, 0, 3, names,
                                        nullptr),
            0)
      << err();
  EXPECT_EQ(stream_->inserts->insert_text,
            "INSERT INTO " + gis_ + ".RAWT  ( ID, NAME,DATA) VALUES ( :a1, :a2 ,:a3)");
  // A row in row mode: the LONG RAW value goes in at execute time.
  TQ_COLUMN_DEF defs[3] = {};
  defs[0].column_type = TQ_INTEGER;
  defs[1].column_type = TQ_BLOB;
  defs[2].column_type = TQ_STRING;
  defs[2].size = 5;
  ASSERT_EQ(DB_stream_init_array_insert(stream_.get(), 3, defs, 1), 0) << err();
  EXPECT_EQ(DB_stream_init_array_insert(stream_.get(), 3, defs, 1), 0) << "a second call";
  EXPECT_EQ(stream_->inserts->row_mode, 1) << "a BLOB column keeps row mode";
  int32_t value = 7;
  uint8_t bytes[3] = {1, 2, 3};
  TQ_BLOB_INFO blob{3, bytes};
  char text[] = "abcdefgh";
  int16_t indicators[3] = {2, 2, 2};
  void* values[3] = {&value, &blob, text};
  ASSERT_EQ(DB_stream_execute_insert_table(stream_.get(), indicators, values, 1, 0), 0) << err();
  db_commit(s());
  EXPECT_EQ(rows_of("SELECT id, encode(data, 'hex'), name FROM " + schema_ + ".rawt"),
            "7,010203,abcde;");

  // Names that are not plain identifiers never reach the text.
  char quoted[] = "\"Id\"";
  char* bad[1] = {quoted};
  EXPECT_EQ(DB_stream_init_insert_table(stream_.get(), lower.c_str(), &none, 0, 1, bad, nullptr),
            TQ_INVALID_ARGUMENT);
  char* one_name[1] = {id};
  EXPECT_EQ(DB_stream_init_insert_table(stream_.get(), "gis.t x", &none, 0, 1, one_name, nullptr),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_stream_init_insert_table(stream_.get(), "no_such_table", &none, 0, 1, one_name,
                                        nullptr),
            TQ_TABLE_NOEXIST);

  // A versioned insert names the adds table, the business table as its alias, and :s1.
  Layer layer(91, 0x1000000, gis_, "VERSIONED");
  layer_on(layer, "versioned", "id integer");
  user_table("a1091", "id integer, shape integer, vek_state_id integer");
  registration_.object_flags |= TQ_REG_MULTIVERSION;
  char shape[] = "SHAPE";
  char* two[2] = {id, shape};
  // (The stand-in does not take the alias form yet and refuses the prepare; the text is built
  // before it.)
  DB_stream_init_insert_table(stream_.get(), "ignored", &registration_, 5, 2, two, flush_a);
  ASSERT_NE(stream_->inserts, nullptr);
  EXPECT_EQ(stream_->inserts->insert_text, "INSERT INTO " + gis_ +
                                               ".A1091  VERSIONED ( ID, SHAPE, VEK_STATE_ID) "
                                               "VALUES ( :a1, :a2, :s1)");
  EXPECT_EQ(stream_->inserts->skip_callback, 1);
}

TEST_F(InsertStream, FeatureRowsCarryTheLayersZMeasuresAreaAndLength) {
  // Origin (-1000, -1000), 1000 units: system value v is v / 1000 - 1000 in coordinates.
  Layer plain(92, 0x1000000, gis_, "PLAIN");
  layer_on(plain, "plain", "id integer");
  ASSERT_EQ(start("PLAIN", 0), 0) << err();
  Shape square(1000000, 2000000, 3000, 0, 0);
  ASSERT_EQ(row(1, &square.f, 0), 0) << err();
  EXPECT_EQ(square.f.shape.fid, 1) << "the host's id goes back into the shape";
  Shape point(5000, 5000, 0);
  ASSERT_EQ(row(2, &point.f, 0), 0) << err();
  ASSERT_EQ(row(3, nullptr, 0), 0) << err();
  db_commit(s());
  EXPECT_EQ(rows_of("SELECT fid, numofpts, entity, eminx, eminy, emaxx, emaxy, eminz, emaxz, "
                    "min_measure, max_measure, area, len FROM " + schema_ + ".f92 ORDER BY fid"),
            "1,5,8,0,1000,3,1003,0,0,-,-,9,12;2,1,1,-995,-995,-995,-995,0,0,-,-,0,0;");
  EXPECT_EQ(rows_of("SELECT id, shape FROM " + schema_ + ".plain ORDER BY id"),
            "1,1;2,2;3,-;");
  EXPECT_EQ(one("SELECT count(DISTINCT sp_fid) FROM " + schema_ + ".s92"), "2");
  // The edit envelope covers both features.
  EXPECT_DOUBLE_EQ(stream_->envelope.minx, -995.0);
  EXPECT_DOUBLE_EQ(stream_->envelope.maxy, 1003.0);

  // Z and measures (the spatial reference's origin 0, units 1).
  Layer zm(93, 0x1000000 | 0x10000 | 0x80000, gis_, "ZM");
  layer_on(zm, "zm", "id integer");
  ASSERT_EQ(start("ZM", 0), 0) << err();
  Shape zshape(1000000, 1000000, 10, 0, TQS_SHAPE_HAS_Z | TQS_SHAPE_HAS_M, 40, 7);
  ASSERT_EQ(row(1, &zshape.f, 0), 0) << err();
  db_commit(s());
  EXPECT_EQ(rows_of("SELECT eminz, emaxz, min_measure, max_measure FROM " + schema_ + ".f93"),
            "40,44,7,11;");
}

TEST_F(InsertStream, BlobPointsPairWithTheirFeaturesWhateverOrderTheIdsCome) {
  Layer layer(94, 0x10000000, gis_, "BLOBS");
  layer_on(layer, "blobs", "id integer");
  Ids::next = 5000;
  Ids::down = true;
  ASSERT_EQ(start("BLOBS", 1, flush_a, 4), 0) << err();
  std::vector<std::unique_ptr<Shape>> shapes;
  for (int i = 0; i < 6; ++i) {
    shapes.push_back(std::make_unique<Shape>(10000 * (i + 1), 10000, 100 * (i + 1)));
    ASSERT_EQ(row(i + 1, &shapes.back()->f), 0) << err();
  }
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  // Every stored blob is the compressed buffer of the feature whose id it has.
  auto r = Database::get().super("SELECT b.id, f.fid, encode(f.points, 'hex') FROM " + schema_ +
                                 ".blobs b JOIN " + schema_ + ".f94 f ON f.fid = b.shape ORDER "
                                 "BY b.id");
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.rows.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const TQS_COMP_FEATURE& f = shapes[i]->f;
    EXPECT_EQ(*r.rows[i][1], std::to_string(5000 - static_cast<int>(i)));
    std::string hex;
    const int32_t n = TQS_get_compressed_buffer_size(&f);
    for (int32_t k = 0; k < n; ++k) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", f.buffer[k]);
      hex += two;
    }
    EXPECT_EQ(*r.rows[i][2], hex) << "row " << i;
  }
}

TEST_F(InsertStream, EachStreamCallsItsOwnCallbackBeforeAndAfterEveryBatch) {
  Layer a(95, 0x1000000, gis_, "CALLS_A");
  layer_on(a, "calls_a", "id integer");
  const TQ_REGINFO reg_a = registration_;
  Layer b(96, 0x1000000, gis_, "CALLS_B");
  layer_on(b, "calls_b", "id integer");
  const TQ_REGINFO reg_b = registration_;
  // Stream A first, then B in the same process: each keeps the callback it was given.
  registration_ = HostCalls::registration = reg_a;
  ASSERT_EQ(start("CALLS_A", 1, flush_a, 3), 0) << err();
  StreamPtr first = std::move(stream_);
  registration_ = HostCalls::registration = reg_b;
  ASSERT_EQ(start("CALLS_B", 1, flush_b, 3), 0) << err();
  Shape s1(10000, 10000, 50), s2(20000, 20000, 50), s3(30000, 5000, 50), s4(1000, 1000, 0);
  stream_.swap(first);
  for (TQS_COMP_FEATURE* f : {&s1.f, &s2.f, &s3.f, &s4.f}) ASSERT_EQ(row(1, f), 0) << err();
  stream_.swap(first);
  ASSERT_EQ(row(1, &s4.f), 0) << err();
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  stream_.swap(first);
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  // A: a full batch of three (phases 1, 0), then one at the flush; B: one at its flush.
  ASSERT_EQ(g_flushes.size(), 6u);
  const int tags[6] = {1, 1, 2, 2, 1, 1};
  const int32_t phases[6] = {1, 0, 1, 0, 1, 0};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(g_flushes[i].tag, tags[i]) << i;
    EXPECT_EQ(g_flushes[i].phase, phases[i]) << i;
    EXPECT_EQ(g_flushes[i].layer, tags[i] == 1 ? 95 : 96) << i;
  }
  EXPECT_EQ(g_flushes[0].envelope.minx, 10000);
  EXPECT_EQ(g_flushes[0].envelope.miny, 5000);
  EXPECT_EQ(g_flushes[0].envelope.maxx, 30050);
  EXPECT_EQ(g_flushes[0].envelope.maxy, 20050);
  EXPECT_EQ(g_flushes[4].envelope.minx, 1000);

  // A host that refuses phase 1 gets nothing written and its code back.
  g_flushes.clear();
  g_refuse_phase1 = -77;
  Shape s5(50000, 50000, 10);
  ASSERT_EQ(row(9, &s5.f), 0) << err();
  EXPECT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), -77);
  ASSERT_EQ(g_flushes.size(), 1u);
  db_rollback(s());
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".calls_a WHERE id = 9"), "0");
}

TEST_F(InsertStream, ArrayModeCommitsEveryIntervalAndLaysOutItsBuffer) {
  open(3);
  Layer layer(97, 0x1000000, gis_, "COMMITS");
  layer_on(layer, "commits", "id integer");
  ASSERT_EQ(start("COMMITS", 1), 0) << err();
  EXPECT_EQ(stream_->inserts->rows_per_batch, 250);
  // Visible to another connection after each row: commits after rows 3 and 6.
  const char* seen[7] = {"0", "0", "3", "3", "3", "6", "6"};
  std::vector<std::unique_ptr<Shape>> shapes;
  for (int i = 0; i < 7; ++i) {
    shapes.push_back(std::make_unique<Shape>(1000 * (i + 1), 1000, 10));
    ASSERT_EQ(row(i + 1, &shapes.back()->f), 0) << err();
    EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".commits"), seen[i]) << "row " << i + 1;
  }
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".f97"), "6");
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".commits"), "7");
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".f97"), "7");

  // Rows of 8 (integer) + 4 (feature id) bytes take 16 with their lengths: a buffer of k rows
  // gives k - 1 rows per batch, fewer than two rows are refused.
  struct Case {
    int32_t buffer;
    int rc;
    int32_t rows;
  } cases[] = {{16 * 10, 0, 9}, {16 * 2, 0, 1}, {16 * 2 - 1, TQ_INVALID_ARGUMENT, 0},
               {16 * 250, 0, 250}, {16 * 249, 0, 248}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer);
    EXPECT_EQ(start("COMMITS", 1, flush_a, 250, c.buffer), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(stream_->inserts->rows_per_batch, c.rows);
    }
  }
}

TEST_F(InsertStream, FailedBusinessRowsTakeTheirFeaturesWithThem) {
  Layer layer(98, 0x1000000, gis_, "CHECKED");
  layer_on(layer, "checked", "id integer CHECK (id < 100)");
  // Row mode: the feature written for the refused row goes again.
  ASSERT_EQ(start("CHECKED", 0), 0) << err();
  Shape good(1000, 1000, 10), bad(2000, 2000, 10);
  ASSERT_EQ(row(1, &good.f, 0), 0) << err();
  EXPECT_EQ(row(500, &bad.f, 0), TQ_DBMS_ERROR);
  db_commit(s());
  EXPECT_EQ(rows_of("SELECT fid FROM " + schema_ + ".f98"), "1;");
  EXPECT_EQ(one("SELECT count(DISTINCT sp_fid) FROM " + schema_ + ".s98"), "1");

  // Array mode: the batch goes back whole, features included, and the host hears of it.
  HostCalls::rollbacks = 0;
  ASSERT_EQ(start("CHECKED", 1), 0) << err();
  Shape a(3000, 3000, 10), b(4000, 4000, 10);
  ASSERT_EQ(row(2, &a.f), 0) << err();
  ASSERT_EQ(row(600, &b.f), 0) << err();
  EXPECT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), TQ_DBMS_ERROR);
  EXPECT_EQ(HostCalls::rollbacks, 1);
  EXPECT_EQ(rows_of("SELECT fid FROM " + schema_ + ".f98"), "1;");
  EXPECT_EQ(one("SELECT count(DISTINCT sp_fid) FROM " + schema_ + ".s98"), "1");
  EXPECT_EQ(row(3, &a.f), TQ_DBMS_ERROR) << "the stream's INSERT is gone";
}

// A feature the grid index refuses (more than 1000 cells) is answered -60 at its execute and
// leaves no F<n> row behind; in array mode the rest of its batch is written and the flush
// reports the refusal once.
TEST_F(InsertStream, ARefusedFeatureLeavesNoRowAndTheFlushReportsIt) {
  struct Case {
    const char* name;
    int32_t id;
    int32_t flags;
    int32_t buffered;
  } cases[] = {{"VEKBINARY, array mode", 8801, 0x1000000, 1},
               {"VEKLOB, array mode", 8802, 0x10000000, 1},
               {"VEKBINARY, row mode", 8803, 0x1000000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ids::next = 1;
    const std::string table = "refused" + std::to_string(c.id);
    std::string upper = table;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Grid cells of 10 units (10000 system units): a square of 400 units covers 41 x 41.
    Layer layer(c.id, c.flags, gis_, upper.c_str(), 10.0);
    layer_on(layer, table, "id integer");
    ASSERT_EQ(start(upper, c.buffered), 0) << err();
    Shape a(1000000, 1000000, 1000), b(1020000, 1000000, 1000), huge(1000000, 1000000, 400000),
        d(1040000, 1000000, 1000);
    ASSERT_EQ(row(1, &a.f, c.buffered), 0) << err();
    ASSERT_EQ(row(2, &b.f, c.buffered), 0) << err();
    EXPECT_EQ(row(3, &huge.f, c.buffered), TQ_GRID_SIZE_TOO_SMALL);
    EXPECT_EQ(DB_stream_get_xerr(stream_.get()).error_code, TQ_GRID_SIZE_TOO_SMALL);
    ASSERT_EQ(row(4, &d.f, c.buffered), 0) << err();
    if (c.buffered != 0) {
      EXPECT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), TQ_GRID_SIZE_TOO_SMALL);
      const TQ_ERROR e = DB_stream_get_xerr(stream_.get());
      EXPECT_EQ(e.error_code, TQ_GRID_SIZE_TOO_SMALL);
      EXPECT_STREQ(e.message, "Spatial Index grid size is too small");
      // Reported once: the next flush has nothing against it.
      EXPECT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
    }
    db_commit(s());
    const std::string f = schema_ + ".f" + std::to_string(c.id);
    // The refused feature's id (3) is nowhere; every F<n> row has its business row.
    EXPECT_EQ(rows_of("SELECT fid FROM " + f + " ORDER BY fid"), "1;2;4;");
    EXPECT_EQ(rows_of("SELECT id, shape FROM " + schema_ + "." + table + " ORDER BY id"),
              "1,1;2,2;4,4;");
    EXPECT_EQ(rows_of("SELECT DISTINCT sp_fid FROM " + schema_ + ".s" + std::to_string(c.id) +
                      " ORDER BY sp_fid"),
              "1;2;4;");
  }
}

// BLOB and CLOB columns: the row goes in with empty locators and its values follow through
// the new row's own, whole, byte for byte; NULL stays NULL and an empty value stays empty. A
// value that cannot be written takes its row back with it.
TEST_F(InsertStream, BlobAndClobValuesGoThroughTheNewRowsLocators) {
  vek::test::exec(s(), "DROP TABLE " + gis_ + ".LOBT", DB_EXEC_DDL);
  ASSERT_EQ(vek::test::exec(s(), "CREATE TABLE " + gis_ + ".LOBT (id INTEGER, data BLOB, "
                            "note CLOB, name VARCHAR2(8))", DB_EXEC_DDL, 1),
            0)
      << err();
  stream_ = stream();
  TQ_REGINFO none{};
  char id[] = "ID", data[] = "DATA", note[] = "NOTE", name[] = "NAME";
  char* names[4] = {id, data, note, name};
  const std::string table = gis_ + ".LOBT";
  ASSERT_EQ(DB_stream_init_insert_table(stream_.get(), table.c_str(), &none, 0, 4, names,
                                        nullptr),
            0)
      << err();
  EXPECT_EQ(stream_->inserts->insert_text,
            "INSERT INTO " + table + "  ( ID, DATA, NOTE, NAME) VALUES ( :a1, :a2, :a3, :a4) "
            "RETURNING ROWID INTO :row_id");
  TQ_COLUMN_DEF defs[4] = {};
  defs[0].column_type = TQ_INTEGER;
  defs[1].column_type = TQ_BLOB;
  defs[2].column_type = TQ_BLOB;
  defs[3].column_type = TQ_STRING;
  defs[3].size = 8;
  ASSERT_EQ(DB_stream_init_array_insert(stream_.get(), 4, defs, 1), 0) << err();
  EXPECT_EQ(stream_->inserts->row_mode, 1) << "LOB columns keep row mode";
  std::vector<unsigned char> big(100000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7 + 3);
  std::string long_note(70000, 'x');
  for (std::size_t i = 0; i < long_note.size(); i += 97) long_note[i] = 'y';
  unsigned char three[3] = {0, 0xff, 0x10};
  struct Row {
    int32_t id;
    TQ_BLOB_INFO data;
    TQ_BLOB_INFO note;
    int16_t data_indicator, note_indicator;
  } rows[] = {
      {1, {3, three}, {5, reinterpret_cast<uint8_t*>(const_cast<char*>("hello"))}, 2, 2},
      {2, {0, nullptr}, {0, nullptr}, 1, 1},
      {3, {0, three}, {0, three}, 2, 2},
      {4, {static_cast<int32_t>(big.size()), big.data()},
       {static_cast<int32_t>(long_note.size()),
        reinterpret_cast<uint8_t*>(long_note.data())},
       2, 2},
  };
  char label[] = "row";
  for (Row& r : rows) {
    SCOPED_TRACE(r.id);
    int16_t indicators[4] = {2, r.data_indicator, r.note_indicator, 2};
    void* values[4] = {&r.id, &r.data, &r.note, label};
    ASSERT_EQ(DB_stream_execute_insert_table(stream_.get(), indicators, values, 1, 0), 0) << err();
  }
  db_commit(s());
  EXPECT_EQ(rows_of("SELECT id, coalesce(encode(data::bytea, 'hex'), 'null'), "
                    "coalesce(note::text, 'null'), name FROM " + schema_ + ".lobt WHERE id < 4 "
                    "ORDER BY id"),
            "1,00ff10,hello,row;2,null,null,row;3,,,row;");
  // Row 4 as the server makes the same bytes and text.
  EXPECT_EQ(rows_of("SELECT data::bytea = (SELECT string_agg(decode(lpad(to_hex((g * 7 + 3) % "
                    "256), 2, '0'), 'hex'), ''::bytea ORDER BY g) FROM generate_series(0, 99999) "
                    "g), note::text = (SELECT string_agg(CASE WHEN g % 97 = 0 THEN 'y' ELSE 'x' "
                    "END, '' ORDER BY g) FROM generate_series(0, 69999) g) FROM " + schema_ +
                    ".lobt WHERE id = 4"),
            "t,t;");

  // The locator select fails: the row goes again and the failure comes back.
  {
    vek::test::ScopedEnv inject("VEKDB_OCI8_FAULTS", "1652@1:ORDER BY (ROWID)");
    testing::internal::CaptureStderr();
    int32_t five = 5;
    int16_t indicators[4] = {2, 2, 2, 2};
    void* values[4] = {&five, &rows[0].data, &rows[0].note, label};
    EXPECT_EQ(DB_stream_execute_insert_table(stream_.get(), indicators, values, 1, 0),
              TQ_DBMS_ERROR);
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(DB_stream_get_xerr(stream_.get()).dbms_code, 1652);
  db_commit(s());
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".lobt WHERE id = 5"), "0");
}

// The automatic log a row's execute names: each row adds the value of the registration's
// row-id column (a log of the table's rows) or its new feature id (a log of the layer's ids),
// in row and array mode; a row-id log without the row-id column among the insert's is refused.
TEST_F(InsertStream, TheAutomaticLogTakesEachRowsIdOrFeatureId) {
  if (DB_log_system_tables_exist(s()) != 0) {
    ASSERT_EQ(DB_log_system_tables_create(s()), 0) << err();
  }
  ASSERT_EQ(DB_log_init(s()), 0) << err();
  Layer layer(8804, 0x1000000, gis_, "LOGGED", 10.0);
  layer_on(layer, "logged", "id integer");
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t buffered;
    const char* rowid_column;
    int rc;
    std::vector<int32_t> logged;
  } cases[] = {
      {"row ids, array mode", TQ_LOG_TABLE_ROWIDS, 1, "ID", 0, {11, 12, 13}},
      {"row ids, row mode", TQ_LOG_TABLE_ROWIDS, 0, "ID", 0, {11, 12, 13}},
      {"feature ids, array mode", TQ_LOG_LAYER_FIDS, 1, "ID", 0, {500, 501, 502}},
      {"feature ids, row mode", TQ_LOG_LAYER_FIDS, 0, "ID", 0, {500, 501, 502}},
      {"row ids without the row-id column", TQ_LOG_TABLE_ROWIDS, 1, "OBJECTID",
       TQ_NO_ROWID_COLUMN, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ids::next = 500;
    super_delete("DELETE FROM " + schema_ + ".logged");
    vek::db::store(registration_.rowid_column, sizeof registration_.rowid_column,
                   c.rowid_column);
    HostCalls::registration = registration_;
    const std::string name = "INSLOG" + std::to_string(++n);
    DB_log_delete(s(), name.c_str());
    TQ_LOGINFO log{};
    std::memcpy(log.tag, TQ_LOGINFO_TAG, sizeof log.tag);
    vek::db::store(log.name, sizeof log.name, name.c_str());
    vek::db::store(log.target_table, sizeof log.target_table, (gis_ + ".LOGGED").c_str());
    log.flags = c.flags;
    log.layer_id = layer.info.layer_id;
    vek::db::store(log.target_column, sizeof log.target_column, "SHAPE");
    log.registration = registration_;
    int32_t fd = 0;
    ASSERT_EQ(DB_log_open(s(), &log, 3, &fd), 0) << err();
    ASSERT_EQ(start("LOGGED", c.buffered), 0) << err();
    std::vector<std::unique_ptr<Shape>> shapes;
    for (int32_t id = 11; id <= 13; ++id) {
      shapes.push_back(std::make_unique<Shape>(1000 * id, 1000, 10));
      int16_t indicators[2] = {2, 2};
      void* values[2] = {&id, &shapes.back()->f};
      const int rc =
          DB_stream_execute_insert_table(stream_.get(), indicators, values, c.buffered, fd);
      ASSERT_EQ(rc, c.rc) << err();
      if (rc != 0) break;
    }
    if (c.buffered != 0 && c.rc == 0) {
      ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
    }
    stream_.reset();
    ASSERT_EQ(DB_log_close(s(), fd), 0) << err();
    db_commit(s());
    TQ_LOGINFO reader{};
    std::memcpy(reader.tag, TQ_LOGINFO_TAG, sizeof reader.tag);
    vek::db::store(reader.name, sizeof reader.name, name.c_str());
    ASSERT_EQ(DB_log_open(s(), &reader, 0, &fd), 0) << err();
    std::vector<int32_t> ids(10);
    int32_t count = 0;
    DB_log_get_id_list(s(), fd, 10, ids.data(), &count);
    ids.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(DB_log_close(s(), fd), 0);
    EXPECT_EQ(ids, c.logged);
    DB_log_delete(s(), name.c_str());
  }
}

TEST_F(InsertStream, TenThousandFeaturesLoadLikeTheirSource) {
  open(3);
  Layer layer(99, 0x1000000, gis_, "LOAD", 10.0, 100.0, 1000.0);
  layer_on(layer, "load", "id integer");
  ASSERT_EQ(start("LOAD", 1, flush_a, 250, 1 << 20, 4096), 0) << err();
  constexpr int kCount = 10000;
  int32_t grid[3] = {};
  ASSERT_EQ(db_spix_grid_to_system(&layer.info, grid), 0);
  int64_t cells = 0;
  int64_t points = 0;
  for (int i = 0; i < kCount; ++i) {
    const int32_t x = 1000000 + (i * 7919) % 900000;
    const int32_t y = 1000000 + (i * 104729) % 900000;
    std::unique_ptr<Shape> shape;
    if (i % 3 == 0) shape = std::make_unique<Shape>(x, y, 0);
    else if (i % 3 == 1) shape = std::make_unique<Shape>(x, y, 5000 + i % 50);
    else shape = std::make_unique<Shape>(x, y, 2000, 10 + i % 200);  // long lines
    DB_SPIX_CELLS c{};
    ASSERT_EQ(db_spix_feature_cells(grid, shape->f.shape.envelope, &c), 0);
    cells += int64_t{c.max_x - c.min_x + 1} * (c.max_y - c.min_y + 1);
    points += shape->f.shape.numofpts;
    ASSERT_EQ(row(i + 1, &shape->f), 0) << i << " " << err();
  }
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  EXPECT_EQ(stream_->inserts->rows_buffered, 0);
  EXPECT_EQ(stream_->inserts->batch.count, 0);
  EXPECT_EQ(one("SELECT count(*) || '/' || sum(numofpts) || '/' || min(fid) || '/' || max(fid) "
                "FROM " + schema_ + ".f99"),
            std::to_string(kCount) + "/" + std::to_string(points) + "/1/" +
                std::to_string(kCount));
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".s99"), std::to_string(cells));
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".load b JOIN " + schema_ +
                ".f99 f ON f.fid = b.shape AND b.id = f.fid"),
            std::to_string(kCount));
}

}  // namespace

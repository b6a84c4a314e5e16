// The grid index on the database: the rebuild against the rows an edit stream writes for the
// same features, a lost snapshot in the middle of the rebuild, the passes of the source
// cursor, the rebuild's edge cases, and the report of a small layer counted by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/search/search_grid.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_layer_tables.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::ScopedEnv;
using vek::test::SessionPtr;
using vek::test::open_owner_session;
using namespace vek::test::layers;

// Coordinates of the layers here: origin (-1000, -1000), 1000 system units per unit.
constexpr const char* kRows = "SELECT count(*) || '/' || count(DISTINCT (sp_fid, gx, gy)) || '/' || "
                              "count(DISTINCT sp_fid) FROM ";

// Fixture for layers that a test creates and the fixture drops: SetUp opens the session, make()
// notes each layer id in made_, and TearDown drops the tables of the ids still noted.
class GridIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    gis_ = Instance::get().gis();
    schema_ = Instance::get().gis_lower();
    session_ = open_owner_session(vek::test::host_config(0, 5));
    ASSERT_TRUE(session_);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp; made_ is then still empty, so
    // the null session is not used. Working from ids also matters because the test's Layer objects
    // are gone by now.
    for (int32_t id : made_) DB_layer_drop_tables(session_.get(), id);
  }
  std::string err() const { return DB_instance_get_xerr(session_.get()).message; }

  // A VEKBINARY layer with its tables; features are added with add_features.
  void make(Layer& layer) {
    layer.register_row();
    ASSERT_EQ(DB_layer_create_tables(session_.get(), layer.info.layer_id, "ROADS", 0, 0, 0, ""),
              0)
        << err();
    // Noted only once the tables exist: a failed assertion above leaves make() first, so TearDown
    // does not try to drop tables that were not created.
    made_.push_back(layer.info.layer_id);
  }
  // count features fid first..first+count-1, each a square of side (fid % 7) * 3 at
  // (fid * 13 % 500, fid * 29 % 500).
  void add_features(int32_t id, int first, int count) {
    // Fid 8, for example, gets a square of side 3 at (104, 232); a fid divisible by 7 gets side 0,
    // so its envelope is a single point.
    super("INSERT INTO " + schema_ + ".f" + std::to_string(id) +
          " (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, area, len) SELECT g, 1, 8, "
          "g * 13 % 500, g * 29 % 500, g * 13 % 500 + (g % 7) * 3, g * 29 % 500 + (g % 7) * 3, "
          "0, 0 FROM generate_series(" + std::to_string(first) + ", " +
          std::to_string(first + count - 1) + ") g");
  }
  std::string index_rows(int32_t id) {
    // The fixed sort order makes two indexes with equal rows give equal strings, however the rows
    // were stored. Without rows string_agg returns null, which coalesce turns into an empty
    // string.
    return one("SELECT coalesce(string_agg(sp_fid || ':' || gx || ',' || gy || ':' || eminx || "
               "',' || eminy || ',' || emaxx || ',' || emaxy, ' ' ORDER BY sp_fid, gx, gy), '') "
               "FROM " + schema_ + ".s" + std::to_string(id));
  }

  std::string gis_;
  std::string schema_;
  SessionPtr session_;
  std::vector<int32_t> made_;
};
VEK_DATABASE_SUITE(GridIndex);

TEST_F(GridIndex, RebuildWritesTheRowsAnEditStreamWritesForTheSameFeatures) {
  Layer layer(61, 0x1000000, gis_, "ROADS", 10.0, 40.0, 160.0);
  make(layer);
  add_features(61, 1, 300);
  // 9001 is large enough to land on the coarsest grid; 9002 has eminx 5 above emaxx 4, an inverted
  // envelope.
  super("INSERT INTO " + schema_ + ".f61 (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, "
        "area, len) VALUES (9001, 1, 8, 0, 0, 300, 300, 0, 0), (9002, 1, 8, 5, 5, 4, 9, 0, 0)");
  ASSERT_EQ(DB_layer_generate_spix(session_.get(), &layer.info, 1), 0) << err();
  const std::string rebuilt = index_rows(61);
  // Two empty indexes would also compare equal further down, so the rebuild must have written
  // something.
  ASSERT_NE(rebuilt, "");
  EXPECT_EQ(rebuilt.find("9002:"), std::string::npos) << "eminx > emaxx gets no rows";
  // (0, 0)-(300, 300) is (1000000, 1000000)-(1300000, 1300000): cells 6 to 8 of level 3.
  EXPECT_NE(rebuilt.find("9001:33554438,33554438:1000000,1000000,1300000,1300000 "),
            std::string::npos);
  // The far corner: 1300000 / 160000 is 8.125, so cell 8, and 33554432 + 8 is 33554440. The near
  // corner is 1000000 / 160000 = 6.25, so cell 6. 33554432, twice 16777216, marks level 3 in the
  // cell number.
  EXPECT_NE(rebuilt.find("9001:33554440,33554440:"), std::string::npos);

  super("TRUNCATE " + schema_ + ".s61");
  vek::test::StreamPtr stream = vek::test::make_stream(session_.get());
  // The stream gets a plain pointer to the layer's info. It stays valid because layer is declared
  // before stream and so is destroyed after it.
  stream->layer = &layer.info;
  ASSERT_EQ(db_init_insert_spix(stream.get()), 0) << err();
  auto r = vek::test::Database::get().super(
      "SELECT fid, eminx, eminy, emaxx, emaxy FROM " + schema_ + ".f61 ORDER BY fid");
  ASSERT_TRUE(r.ok);
  const COORDREF& c = *layer.info.coordref;
  for (const auto& row : r.rows) {
    TQS_COMP_FEATURE f{};
    f.shape.fid = std::stoi(*row[0]);
    // The table holds layer units, the stream takes system units: 0 becomes (0 + 1000) * 1000 =
    // 1000000. x values use falsex and y values falsey.
    f.shape.envelope = ENVELOPE{db_spix_value_to_system(std::stod(*row[1]), c.falsex, c.xyunits),
                                db_spix_value_to_system(std::stod(*row[2]), c.falsey, c.xyunits),
                                db_spix_value_to_system(std::stod(*row[3]), c.falsex, c.xyunits),
                                db_spix_value_to_system(std::stod(*row[4]), c.falsey, c.xyunits)};
    if (f.shape.envelope.minx > f.shape.envelope.maxx) continue;  // as the writers skip it
    ASSERT_EQ(db_add_feature_spix_records(stream.get(), &f), 0) << err();
  }
  // Writes the rows still waiting in the array; without it the last, partly filled array would be
  // missing from the comparison.
  ASSERT_EQ(db_execute_insert_spix(stream.get()), 0) << err();
  EXPECT_EQ(stream->feature.flushed_ahead, 1) << "more rows than one array";
  // index_rows does not read through session_, so the rows are committed before they are compared.
  db_commit(session_.get());
  EXPECT_EQ(index_rows(61), rebuilt);

  // The delete statement of a batch of ids.
  const int32_t fids[3] = {1, 2, 9001};
  // Fid 3 is left out of the batch on purpose: its rows must survive, which shows that the delete
  // is limited to the ids given.
  ASSERT_EQ(db_init_delete_spix_array(stream.get(), 1, 3, fids), 0) << err();
  ASSERT_EQ(db_execute_delete_spix_array(stream.get()), 0) << err();
  db_commit(session_.get());
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".s61 WHERE sp_fid IN (1, 2, 9001)"), "0");
  EXPECT_NE(one("SELECT count(*) FROM " + schema_ + ".s61 WHERE sp_fid = 3"), "0");
}

TEST_F(GridIndex, ALostSnapshotMidRebuildStillGivesACompleteDuplicateFreeIndex) {
  Layer layer(62, 0x1000000, gis_, "ROADS", 10.0, 40.0, 0.0);
  make(layer);
  // Inserted out of fid order, so that a cursor without an order would not resume cleanly.
  add_features(62, 301, 150);
  add_features(62, 1, 300);
  ASSERT_EQ(DB_layer_generate_spix(session_.get(), &layer.info, 1), 0) << err();
  // The result of an undisturbed rebuild is the reference for both faulty runs.
  const std::string clean = index_rows(62);
  // 1555 is Oracle's "snapshot too old". It strikes once at the first fetch and once at the third,
  // when earlier batches have already been read.
  for (const char* fault : {"1555@F1:from " , "1555@F3:from "}) {
    SCOPED_TRACE(fault);
    ScopedEnv f("VEKDB_OCI8_FAULTS",
                std::string(fault) + gis_ + ".F62");
    ASSERT_EQ(DB_layer_generate_spix(session_.get(), &layer.info, 1), 0) << err();
    // Total rows, distinct fid and cell combinations, and distinct fids: the first two being equal
    // rules out duplicates, and 450 is the 150 + 300 features added.
    EXPECT_EQ(one(kRows + schema_ + ".s62"),
              one("SELECT count(*) FROM " + schema_ + ".s62") + "/" +
                  one("SELECT count(*) FROM " + schema_ + ".s62") + "/450");
    EXPECT_EQ(index_rows(62), clean);
  }
}

TEST_F(GridIndex, TheSourceCursorEndsOnThePassAfterTheLastFullBatch) {
  // The first pass executes, later passes fetch: a failure injected into the second fetch
  // shows whether a third pass ran.
  struct Case {
    int features;
    const char* fault;
    int rc;
  };
  // 200 features end on a full batch, so only a second fetch finds the end, and a fault in the
  // third is never reached. With 199 the last batch is short and the second fetch is not made.
  const Case cases[] = {{200, "600@F2:from ", TQ_DBMS_ERROR},
                        {200, "600@F3:from ", 0},
                        {199, "600@F2:from ", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.features) + " " + c.fault);
    Layer layer(63, 0x1000000, gis_, "ROADS", 10.0, 0.0, 0.0);
    make(layer);
    add_features(63, 1, c.features);
    {
      // The inner block ends the fault setting before the checks and the drop below.
      ScopedEnv f("VEKDB_OCI8_FAULTS", std::string(c.fault) + gis_ + ".F63");
      EXPECT_EQ(DB_layer_generate_spix(session_.get(), &layer.info, 1), c.rc);
    }
    // A failed rebuild must leave no rows at all, not the part written before the error.
    EXPECT_EQ(one("SELECT count(DISTINCT sp_fid) FROM " + schema_ + ".s63"),
              c.rc == 0 ? std::to_string(c.features) : "0");
    ASSERT_EQ(DB_layer_drop_tables(session_.get(), 63), 0);
    super("DELETE FROM vek.layers WHERE layer_id = 63");
    // The tables are already dropped, so TearDown must not drop them again; the next round reuses
    // id 63.
    made_.clear();
  }
}

TEST_F(GridIndex, RebuildEdgeCases) {
  struct Case {
    const char* name;
    double g1;
    const char* features;  // rows of F<n>: fid, eminx, eminy, emaxx, emaxy
    int rc;
    const char* printed;
  };
  // In the last case a cell is 500 system units wide, so the 100 x 100 square covers columns 2000
  // to 2200, 201 x 201 = 40401 cells, and no coarser level is defined to take it.
  const Case cases[] = {
      {"an empty table", 10.0, nullptr, 0,
       "Removing Old Spatial Index Records . . .\nGenerated Spatial Index for 0 feature(s)\n"},
      {"no spatial index", -1.0, "(1, 0, 0, 1, 1)", 0,
       "Removing Old Spatial Index Records . . .\n"},
      {"more than 1000 cells", 0.5, "(1, 0, 0, 1, 1), (2, 0, 0, 100, 100)",
       TQ_GRID_SIZE_TOO_SMALL, "Removing Old Spatial Index Records . . .\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer(64, 0x1000000, gis_, "ROADS", c.g1, 0.0, 0.0);
    make(layer);
    // A std::string must not be built from a null pointer, so the empty table skips the insert.
    if (c.features != nullptr)
      super("INSERT INTO " + schema_ + ".f64 (fid, eminx, eminy, emaxx, emaxy, numofpts, entity, "
            "area, len) SELECT v.*, 1, 8, 0, 0 FROM (VALUES " + std::string(c.features) +
            ") v");
    // A stale row of a fid that has no feature: it must be gone in each case, also when the
    // rebuild fails or the layer has no spatial index.
    super("INSERT INTO " + schema_ + ".s64 VALUES (77, 0, 0, 0, 0, 0, 0)");
    testing::internal::CaptureStdout();
    // Not an ASSERT: returning here would leave the capture open, and GoogleTest aborts when a
    // second one is started.
    EXPECT_EQ(DB_layer_generate_spix(session_.get(), &layer.info, 0), c.rc) << err();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".s64"), "0");
    EXPECT_EQ(relations(schema_, "s64"), "s64") << "indexes stay dropped";
    ASSERT_EQ(DB_layer_drop_tables(session_.get(), 64), 0);
    super("DELETE FROM vek.layers WHERE layer_id = 64");
    made_.clear();
  }
}

TEST_F(GridIndex, ReportOfASmallLayerCountedByHand) {
  Layer layer(65, 0x1000000, gis_, "ROADS", 10.0, 40.0, 0.0);
  make(layer);
  // A point and a two-cell line on level 1; a one-cell area and a six-cell line on level 2.
  super("INSERT INTO " + schema_ + ".f65 (fid, eminx, eminy, emaxx, emaxy, numofpts, entity, "
        "area, len) VALUES (1, 0, 0, 0, 0, 1, 1, 0, 0), (2, 0, 0, 15, 5, 2, 2, 0, 0), "
        "(3, 0, 0, 35, 35, 5, 8, 0, 0), (4, 0, 0, 200, 5, 2, 2, 0, 0)");
  ASSERT_EQ(DB_layer_generate_spix(session_.get(), &layer.info, 1), 0) << err();
  S_INDEX_STATS s{};
  ASSERT_EQ(DB_layer_sp_stats(session_.get(), &layer.info, &s), 0) << err();
  EXPECT_EQ(std::string(s.table_name), gis_ + ".ROADS");
  EXPECT_STREQ(s.spatial_column, "SHAPE");
  EXPECT_EQ(s.grid_levels, 2);
  struct Expected {
    int32_t features, rows, groups[8], largest, occupied, one_cell;
  };
  // Level 1 has 1 + 2 = 3 rows in two cells, as the point shares cell (100, 100) with the line.
  // Level 2 has 1 + 6 = 7 rows in six cells, as the area shares cell (25, 25) with the long line.
  const Expected expected[3] = {{2, 3, {2, 0, 0, 0, 0, 0, 0, 0}, 2, 2, 1},
                                {2, 7, {1, 1, 0, 0, 0, 0, 0, 0}, 2, 6, 1},
                                {0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    const TQ_GRID_STATS& g = s.levels[k];
    EXPECT_EQ(g.features, expected[k].features);
    EXPECT_EQ(g.index_records, expected[k].rows);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g.groups[i], expected[k].groups[i]) << i;
    EXPECT_EQ(g.max_features_per_cell, expected[k].largest);
    EXPECT_EQ(g.grid_cells, expected[k].occupied);
    EXPECT_EQ(g.features_in_one_cell, expected[k].one_cell);
  }

  // Counters from "over 10" on are cumulative: a 60-cell feature counts in four of them.
  super("TRUNCATE " + schema_ + ".s65");
  // 16777216 marks level 2, so this is one feature in columns 0 to 59 of one row; 2399999 is the
  // last unit of 60 cells of 40000.
  super("INSERT INTO " + schema_ + ".s65 SELECT 9, 16777216 + x, 16777216, 0, 0, 2399999, 0 FROM "
        "generate_series(0, 59) x");
  // s still holds the first report, where groups[0] of this level was 1; the 0 expected now shows
  // that the counters start afresh on each call.
  ASSERT_EQ(DB_layer_sp_stats(session_.get(), &layer.info, &s), 0) << err();
  const int32_t over[8] = {0, 1, 1, 1, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.levels[1].groups[i], over[i]) << i;
  EXPECT_EQ(s.levels[1].features, 1);
  EXPECT_EQ(s.levels[1].grid_cells, 60);
}

}  // namespace

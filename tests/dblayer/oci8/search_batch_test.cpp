// Candidate batches over index rows held in memory: what each level's statement would return
// for a set of features, against the features whose envelopes overlap the window; the level
// changes, batch limits, the fetch failures, method 5's repeat rule, the id mapping, the
// exact test's outcomes, and what a fetched points slot holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "dblayer/oci8/search/search_batch.h"
#include "dblayer/oci8/search/search_cursor.h"
#include "dblayer/oci8/search/search_grid.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_filter.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace {

struct Feature {
  int32_t fid;
  ENVELOPE e;
};

// One row per grid cell a feature touches, so a feature that spans several cells appears several
// times with the same fid and the same envelope.
struct Row {
  int32_t fid, gx, gy;
  ENVELOPE e;
};

// The rows S<n> holds for the features, and the statement of one level over them.
class MemoryCursor final : public DB_SEARCH_CURSOR {
 public:
  // Expands each feature into its cell rows, with both cell ends included. On a grid of 1000 an
  // envelope from 500 to 1500 on both axes covers two columns and two rows of cells, hence four
  // rows.
  MemoryCursor(const std::vector<Feature>& features, const int32_t grid[3]) {
    for (const Feature& f : features) {
      DB_SPIX_CELLS c{};
      EXPECT_EQ(db_spix_feature_cells(grid, f.e, &c), 0);
      for (int32_t x = c.min_x; x <= c.max_x; ++x)
        for (int32_t y = c.min_y; y <= c.max_y; ++y) rows_.push_back({f.fid, x, y, f.e});
    }
    // The key (gx, gy, fid) is unique because a feature has one row per cell, so the delivery
    // order is fully fixed. Tests that compare id vectors or expect a certain candidate first
    // depend on it.
    std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
      return std::tie(a.gx, a.gy, a.fid) < std::tie(b.gx, b.gy, b.fid);
    });
  }
  // Builds the whole result of the level in q.current_level at once and rewinds, so fetch only has
  // to copy. The rows of all levels share one vector, and nothing but the cell range in q.cells
  // selects among them.
  int open_level(DB_SEARCH_QUERY& q) override {
    ++opens;
    result_.clear();
    position_ = 0;
    // Four inclusive bounds: lowest gx, lowest gy, highest gx, highest gy.
    const int32_t* c = q.cells[q.current_level];
    std::set<int32_t> seen;
    for (const Row& r : rows_) {
      if (r.gx < c[0] || r.gx > c[2] || r.gy < c[1] || r.gy > c[3]) continue;
      // The comparisons are strict, so an envelope that merely touches the window's edge stays in,
      // in step with overlaps() below.
      if (r.e.minx > q.window.maxx || r.e.miny > q.window.maxy || r.e.maxx < q.window.minx ||
          r.e.maxy < q.window.miny)
        continue;
      // For method 5 a feature's rows all go through, one per matching cell, and the search itself
      // has to drop the repeats. The other methods get the feature's first row in sort order.
      if (q.method != 5 && !seen.insert(r.fid).second) continue;  // DISTINCT
      result_.push_back(r);
    }
    return fail_open;
  }
  // Fills the query's arrays from index 0 with at most rows rows. The total is cumulative since
  // the level was opened, not the count of this fetch: 20 rows in fetches of 8 report 8, 16 and
  // 20. The last of these returns 1403 together with 4 valid rows, so the code means "no more
  // after these", not "nothing fetched".
  int fetch(DB_SEARCH_QUERY& q, int32_t rows, int32_t* total) override {
    ++fetches;
    // Calls are counted from 1 over the cursor's whole life, not per level. A failing call leaves
    // the arrays, the total and the position as they were.
    if (fail_fetch != 0 && fetches == fail_at) return fail_fetch;
    int32_t n = 0;
    while (n < rows && position_ < result_.size()) {
      const Row& r = result_[position_++];
      const auto i = static_cast<std::size_t>(n++);
      q.fid[i] = r.fid;
      q.gx[i] = r.gx;
      q.gy[i] = r.gy;
      q.eminx[i] = r.e.minx;
      q.eminy[i] = r.e.miny;
      q.emaxx[i] = r.e.maxx;
      q.emaxy[i] = r.e.maxy;
    }
    *total = static_cast<int32_t>(position_);
    return n < rows ? 1403 : 0;
  }
  void close() override { ++closes; }

  // Opening a level does not reset these counters, so a test that checks them needs a cursor of
  // its own.
  int opens = 0, fetches = 0, closes = 0;
  int fail_open = 0, fail_fetch = 0, fail_at = 0;

 private:
  std::vector<Row> rows_;
  // Rows of the level opened last; position_ is the next one to hand out.
  std::vector<Row> result_;
  std::size_t position_ = 0;
};

// Closed intervals on both axes, so shared edges and one-point envelopes count. This is the
// reference answer the search is measured against.
bool overlaps(const ENVELOPE& a, const ENVELOPE& b) {
  return a.minx <= b.maxx && b.minx <= a.maxx && a.miny <= b.maxy && b.miny <= a.maxy;
}

// Runs a whole search; every delivered id, batch by batch. The result is the final code.
struct SearchRun {
  // One inner vector per successful list call, in delivery order. The end code stays 0 if the
  // guard in search() runs out, which a check for TQ_FINISHED then catches.
  std::vector<std::vector<int32_t>> batches;
  int end = 0;
};

SearchRun search(DB_SEARCH_QUERY& q, MemoryCursor& cursor, int32_t method, const int32_t grid[3],
           const ENVELOPE& window, int32_t capacity, int32_t array_size) {
  SearchRun run;
  run.end = db_search_start(q, cursor, 1, method, grid, window, capacity, array_size, 1);
  if (run.end != 0) return run;
  // The bound turns a search that never reports its end into a test failure instead of a hang.
  for (int guard = 0; guard < 100000; ++guard) {
    // No filter block is passed, so candidates are judged by envelope alone and can be compared
    // with overlaps().
    const int rc = db_get_spix_fidlist(q, cursor, nullptr);
    if (rc != 0) {
      run.end = rc;
      return run;
    }
    std::vector<int32_t> batch;
    // The call returns a position in q.ids, not a feature id. Position 0 is valid, so only a
    // negative value ends the batch.
    for (int32_t p; (p = db_next_search_feature(q, 0, nullptr)) >= 0;) batch.push_back(q.ids[static_cast<std::size_t>(p)]);
    run.batches.push_back(batch);
  }
  ADD_FAILURE() << "the search never ended";
  return run;
}

// Ids run from 1 to count. A seed repeats the same features within one standard library, but the
// distributions are implementation-defined, so another library may produce different ones.
std::vector<Feature> random_features(uint32_t seed, int count) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int32_t> where(0, 99'999);
  // Sizes that land on each of the three levels of grid {1000, 4000, 16000}.
  const int32_t sides[] = {10, 900, 2500, 9000, 30000};
  std::uniform_int_distribution<int> pick(0, 4);
  std::vector<Feature> out;
  for (int i = 0; i < count; ++i) {
    const int32_t x = where(gen), y = where(gen);
    const int32_t s = sides[pick(gen)];
    out.push_back({i + 1, {x, y, x + s, y + s / 2}});
  }
  return out;
}

// Compares each search with a brute-force scan of the layer. The set comparison finds missing or
// surplus ids, and the size of the multiset finds ids delivered more than once.
TEST(SearchBatch, EveryMethodDeliversExactlyTheOverlappingFeaturesOnce) {
  const int32_t grid[3] = {1000, 4000, 16000};
  const std::vector<Feature> features = random_features(7, 400);
  // A point layer indexes the point itself: here the features' upper corners.
  std::vector<Feature> points;
  for (const Feature& f : features) points.push_back({f.fid, {f.e.maxx, f.e.maxy, f.e.maxx, f.e.maxy}});
  MemoryCursor polygon_cursor(features, grid);
  MemoryCursor point_cursor(points, grid);
  std::mt19937 gen(11);
  // Origins below zero and above 99,999 give windows that lie partly or wholly outside the range
  // where features start.
  std::uniform_int_distribution<int32_t> where(-5000, 110'000);
  std::uniform_int_distribution<int32_t> side(0, 20'000);
  // One query object serves all methods and windows, so db_search_start must clear whatever the
  // previous search left in it.
  DB_SEARCH_QUERY q;
  for (int32_t method : {3, 5, 6}) {
    for (int w = 0; w < 60; ++w) {
      const int32_t x = where(gen), y = where(gen);
      const ENVELOPE window{x, y, x + side(gen), y + side(gen)};
      const std::vector<Feature>& layer = method == 6 ? points : features;
      MemoryCursor& cursor = method == 6 ? point_cursor : polygon_cursor;
      std::set<int32_t> truth;
      for (const Feature& f : layer) {
        if (overlaps(f.e, window)) truth.insert(f.fid);
      }
      // Runs through 1 to 17 and starts over: w = 16 gives 17, w = 17 gives 1. With a capacity of
      // 8 this covers batches smaller than, equal to and larger than a fetch.
      const int32_t array_size = 1 + w % 17;
      SearchRun run = search(q, cursor, method, grid, window, 8, array_size);
      ASSERT_EQ(run.end, TQ_FINISHED) << "method " << method;
      std::multiset<int32_t> got;
      for (const auto& b : run.batches) {
        EXPECT_LE(static_cast<int32_t>(b.size()), array_size);
        got.insert(b.begin(), b.end());
      }
      EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()), truth) << "method " << method;
      EXPECT_EQ(got.size(), truth.size()) << "a feature delivered twice, method " << method;
      EXPECT_EQ(db_get_spix_fidlist(q, cursor, nullptr), TQ_FINISHED) << "-4 stays";
    }
  }
}

TEST(SearchBatch, BatchesStayWithinOneArrayFetchExceptForMethodFive) {
  const int32_t grid[3] = {1000, 0, 0};
  std::vector<Feature> features;
  // All twenty envelopes end at or before 195, inside one cell of 1000, so each feature has a
  // single row and row counts equal feature counts.
  for (int i = 0; i < 20; ++i) features.push_back({i + 1, {i * 10, 0, i * 10 + 5, 5}});
  MemoryCursor cursor(features, grid);
  DB_SEARCH_QUERY q;
  // 20 rows in fetches of 8: batches of at most 8 that end with each fetch.
  SearchRun run = search(q, cursor, 3, grid, ENVELOPE{0, 0, 999, 999}, 8, 10);
  ASSERT_EQ(run.end, TQ_FINISHED);
  std::vector<std::size_t> sizes;
  for (const auto& b : run.batches) sizes.push_back(b.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 4}));
  EXPECT_EQ(cursor.opens, 1) << "g2 = 0: one statement";
  // Method 5 fills its batch across fetches.
  MemoryCursor cursor5(features, grid);
  // The first batch takes 8 rows of the first fetch and 2 of the second; the next takes the
  // remaining 6 and the last 4.
  run = search(q, cursor5, 5, grid, ENVELOPE{0, 0, 999, 999}, 8, 10);
  sizes.clear();
  for (const auto& b : run.batches) sizes.push_back(b.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10}));
}

TEST(SearchBatch, LevelChangesEdgesAndFailures) {
  const int32_t grid[3] = {1000, 4000, 16000};
  // One feature per level: a small one, a wide one (level 2) and a huge one (level 3).
  const std::vector<Feature> features = {
      {1, {100, 100, 200, 200}}, {2, {0, 0, 4500, 900}}, {3, {0, 0, 15000, 15000}}};
  struct Case {
    const char* name;
    ENVELOPE window;
    int32_t array_size;
    int fail_fetch, fail_at;
    int expected_end;
    std::vector<int32_t> expected;
  };
  // The window at 200 meets feature 1 only because edges count. The window at 1000 misses feature
  // 2, whose top is 900. With an array size of 1 each level ends just as the batch is full, and
  // the next call must still move on. In the last case id 1 was delivered before the second fetch
  // fails, and it stays delivered.
  const Case cases[] = {
      {"one cell finds all three levels", {150, 150, 160, 160}, 5, 0, 0, TQ_FINISHED, {1, 2, 3}},
      {"window on a feature's edge", {200, 200, 300, 300}, 5, 0, 0, TQ_FINISHED, {1, 2, 3}},
      {"window on a cell edge", {1000, 1000, 1000, 1000}, 5, 0, 0, TQ_FINISHED, {3}},
      {"one-point window outside", {50000, 50000, 50000, 50000}, 5, 0, 0, TQ_FINISHED, {}},
      {"batch fills on a level's last row", {150, 150, 160, 160}, 1, 0, 0, TQ_FINISHED, {1, 2, 3}},
      {"spatial operator error", {150, 150, 160, 160}, 5, 13226, 1, TQ_SPATIAL_OPERATOR_ERROR, {}},
      {"other fetch error", {150, 150, 160, 160}, 5, 3113, 2, TQ_DBMS_ERROR, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCursor cursor(features, grid);
    cursor.fail_fetch = c.fail_fetch;
    cursor.fail_at = c.fail_at;
    DB_SEARCH_QUERY q;
    // Keeps anything the search writes to stderr out of the test output. Google Test allows one
    // stderr capture at a time, so it must be ended before the next case begins.
    testing::internal::CaptureStderr();
    SearchRun run = search(q, cursor, 3, grid, c.window, 4, c.array_size);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.end, c.expected_end);
    std::vector<int32_t> got;
    for (const auto& b : run.batches) got.insert(got.end(), b.begin(), b.end());
    EXPECT_EQ(got, c.expected);
    if (c.fail_fetch != 0) {
      EXPECT_EQ(cursor.closes, 1) << "the failed statement is freed";
    } else {
      // A level without matching rows does not end the search: all three statements are opened
      // even for the window that finds nothing.
      EXPECT_EQ(cursor.opens, 3);
    }
  }
}

TEST(SearchBatch, MethodFiveKeepsOneRowPerFeatureInTheWindowsFirstCell) {
  const int32_t grid[3] = {1000, 0, 0};
  DB_SEARCH_QUERY q;
  // Four cells for the feature; the window starts in its second column.
  MemoryCursor cursor({{9, {500, 500, 1500, 1500}}}, grid);
  // The windows match four, two and one of the feature's rows. Keeping only the row of the
  // feature's own first cell would lose it in the second and third windows, so the choice has to
  // be relative to the window's first cell.
  for (const ENVELOPE& window : {ENVELOPE{0, 0, 5000, 5000}, ENVELOPE{1200, 0, 5000, 5000},
                                 ENVELOPE{1200, 1200, 1300, 1300}}) {
    SearchRun run = search(q, cursor, 5, grid, window, 8, 8);
    ASSERT_EQ(run.end, TQ_FINISHED);
    std::vector<int32_t> got;
    for (const auto& b : run.batches) got.insert(got.end(), b.begin(), b.end());
    EXPECT_EQ(got, std::vector<int32_t>{9});
  }
}

TEST(SearchBatch, IdMappingWrapsRepeatsAndStopsOnAMissingId) {
  // Id 3 stands at positions 1 and 2, which makes the repeat case possible.
  const int32_t rows[] = {5, 3, 3, 8, 1};
  struct Case {
    std::vector<int32_t> ids;
    int expected;
    std::vector<int32_t> map;
    int32_t missing;
  };
  // The map gives each id's position in rows: 3, 8, 1, 5 become 1, 3, 4, 0. An id of -1, the mark
  // of a rejected candidate, maps to -1 and is not reported missing. Id 7 is in no row, so the
  // mapping fails and names it.
  const Case cases[] = {
      {{3, 8, 1, 5}, 0, {1, 3, 4, 0}, 0},
      {{3, 3, 3}, 0, {1, 2, 1}, 0},  // the third takes the first such row from the top
      {{8, -1, 5}, 0, {3, -1, 0}, 0},
      {{8, 7, 5}, TQ_FAILURE, {}, 7},
  };
  for (const Case& c : cases) {
    // The value -9 is no possible result, so an entry the mapping fails to write shows up in the
    // comparison.
    std::vector<int32_t> map(c.ids.size(), -9);
    int32_t missing = 0;
    EXPECT_EQ(db_search_map_ids(c.ids.data(), static_cast<int32_t>(c.ids.size()), rows, 5,
                                map.data(), &missing),
              c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(map, c.map);
    }
    EXPECT_EQ(missing, c.missing);
  }
}

// A rectangle filter shape in system units.
TQ_FILTER box_filter(const ENVELOPE& e, int32_t method, int32_t truth, TQS_COMP_FEATURE* value) {
  FEATURE_STRUCT* shape = nullptr;
  SgShapeCreate(nullptr, &shape);
  const TQ_ENVELOPE c{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)};
  SgShapeGenerateRectangle(&c, shape);
  ZirShapeMemcpy(&value->shape, shape);
  SgShapeFree(shape);
  TQ_FILTER f{};
  f.filter_type = TQ_FILTER_SHAPE;
  f.shape = value;
  f.search_method = method;
  f.truth = truth;
  return f;
}

TEST(SearchBatch, ExactTestRejectsFailuresEndsOnErrorsAndKeepsEachIdsWords) {
  const int32_t grid[3] = {500, 0, 0};
  // Both overlap the filter's envelope; only 2 meets its area. 2 comes first (cell 0, 0).
  std::vector<Feature> features = {{1, {900, 900, 960, 960}}, {2, {400, 400, 600, 600}}};
  MemoryCursor cursor(features, grid);
  TQS_COMP_FEATURE filter_shape{};
  // The filter ends at 950. Feature 1's envelope starts at 900 and overlaps it, while its shape
  // below starts at 955 and does not, so only the exact test can tell the two apart.
  TQ_FILTER filters[1] = {box_filter({0, 0, 950, 950}, SM_AI, 1, &filter_shape)};
  SG_FEATURE_SPEC* specs = nullptr;
  ASSERT_EQ(TQS_generate_feature_specs(1, filters, &specs), 0);
  TQS_FILTER_BLOCK block{1, filters, 0, specs, nullptr};
  // A map keeps its elements in place while others are added, so the pointers handed out by
  // shape_of stay valid.
  std::map<int32_t, TQS_COMP_FEATURE> shapes;
  for (const Feature& f : features) {
    TQS_COMP_FEATURE& value = shapes[f.fid];
    // Feature 1's shape is a rectangle beyond the filter, though its envelope is not.
    const ENVELOPE e = f.fid == 1 ? ENVELOPE{955, 955, 960, 960} : f.e;
    // Called only to fill value with the rectangle; the returned filter is not needed.
    box_filter(e, 0, 0, &value);
    value.shape.fid = f.fid;
  }
  DB_SEARCH_QUERY q;
  ASSERT_EQ(db_search_start(q, cursor, 1, 5, grid, ENVELOPE{0, 0, 999, 999}, 8, 8, 1), 0);
  // Listing with a filter block still yields both candidates; the exact test is the separate call
  // further down.
  ASSERT_EQ(db_get_spix_fidlist(q, cursor, &block), 0);
  ASSERT_EQ(q.id_count, 2);
  // Distinct words per id, then the sort by id must carry them along.
  q.marks[0][0] = 222;
  q.marks[1][0] = 111;
  db_search_sort_batch(q);
  EXPECT_EQ(q.ids[0], 1);
  EXPECT_EQ(q.marks[0][0], 111);
  q.marks[0][0] = 0;
  q.marks[1][0] = 0;
  // Looks the id up at the moment of the call, so it must run before the candidate's place is
  // overwritten with -1. The shapes stay owned by the map.
  auto shape_of = [&](int32_t i, TQS_COMP_FEATURE** out) {
    *out = &shapes[q.ids[static_cast<std::size_t>(i)]];
    return 0;
  };
  ASSERT_EQ(db_search_test_batch(q, &block, shape_of), 0);
  EXPECT_EQ(q.passed, 1);
  EXPECT_EQ(q.ids[0], -1) << "the failing candidate keeps its place as -1";
  q.marks[1][0] = 333;
  int32_t words[1] = {-7};
  // Position 0 holds -1 and is passed over, so the first delivery is position 1.
  EXPECT_EQ(db_next_search_feature(q, 1, words), 1);
  EXPECT_EQ(q.last_delivered, 2);
  EXPECT_EQ(words[0], 333) << "the delivered feature's own words";
  EXPECT_EQ(db_next_search_feature(q, 1, words), TQ_FINISHED);

  // A relation that cannot be evaluated on a must-not-hold filter is an error, never a pass.
  TQS_free_feature_specs(1, filters, specs);
  // The filter is changed only after the old specs are freed, because specs are generated from the
  // filter's contents. New ones are then generated and put into the block.
  filters[0].search_method = SM_CBM;
  filters[0].truth = 0;
  char relation[] = "not a relation";
  filters[0].relation_text = relation;
  ASSERT_EQ(TQS_generate_feature_specs(1, filters, &specs), 0);
  block.specs = specs;
  // The first run replaced feature 1's id with -1, so both ids are restored and the leftover words
  // cleared before the same batch is tested again.
  q.ids[0] = 1;
  q.ids[1] = 2;
  std::fill(q.mark_store.begin(), q.mark_store.end(), 0);
  const int rc = db_search_test_batch(q, &block, shape_of);
  EXPECT_NE(rc, 0);
  // TQ_FINISHED is nonzero too, but a caller would take it for a normal end of the search and the
  // error would be lost.
  EXPECT_NE(rc, TQ_FINISHED);
  TQS_free_feature_specs(1, filters, specs);
  for (auto& [fid, value] : shapes) TQS_comp_feature_free(&value);
  TQS_comp_feature_free(&filter_shape);
}

}  // namespace

namespace {

// A points slot of room bytes whose coded header gives a body of body bytes.
std::vector<unsigned char> slot_with_body(int32_t body, std::size_t room) {
  std::vector<unsigned char> slot(room, 0x5a);
  TQS_encode_varLONG(body, slot.data());
  return slot;
}

TEST(SearchBatch, APointsSlotGivesItsValueOnlyWhenItHoldsAllOfIt) {
  // The result is 0 for a complete value, 1 for a truncated one, and otherwise TQ_INVALID_SHAPE. A
  // truncated value still reports its full length, 11006 + 8 = 11014, so that a large enough
  // buffer can be provided. An indicator of -2 carries no length, which leaves the header as the
  // source. INT32_MAX + 8 does not fit in 32 bits and must be refused.
  const struct {
    const char* name;
    int32_t body;
    std::size_t room;
    int32_t returned, indicator, rcode;
    int result;
    int32_t length;
  } cases[] = {
      {"complete", 12, 64, 20, 0, 0, 0, 20},
      {"complete, room to spare", 12, 64, 64, 0, 0, 0, 20},
      // A 5 501-point polygon of 11 014 bytes in a slot of 8 192.
      {"truncated", 11006, 8192, 8192, 11014, 1406, 1, 11014},
      {"truncated beyond what an indicator holds", 299992, 8192, 8192, -2, 1406, 1, 300000},
      {"truncated, said by the indicator alone", 11006, 8192, 8192, 11014, 0, 1, 11014},
      {"complete by its codes but longer than the slot", 11006, 8192, 8192, 0, 0,
       TQ_INVALID_SHAPE, 0},
      {"the indicator and the header disagree", 11006, 8192, 8192, 9000, 1406, TQ_INVALID_SHAPE,
       0},
      {"returned beyond the room", 12, 64, 65, 0, 0, TQ_INVALID_SHAPE, 0},
      {"shorter than a header", 0, 64, 7, 0, 0, TQ_INVALID_SHAPE, 0},
      {"a negative body", -5, 64, 64, 0, 0, TQ_INVALID_SHAPE, 0},
      {"a body at the largest length", INT32_MAX, 64, 64, -2, 1406, TQ_INVALID_SHAPE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> slot = slot_with_body(c.body, c.room);
    // Starting from -1 proves that the length is set to 0 on an invalid slot and not merely left
    // alone.
    int32_t length = -1;
    EXPECT_EQ(db_search_slot_length(slot, c.returned, c.indicator, c.rcode, &length), c.result);
    EXPECT_EQ(length, c.length);
  }
  // A header that does not decode.
  std::vector<unsigned char> bad(64, 0xff);
  int32_t length = -1;
  EXPECT_EQ(db_search_slot_length(bad, 64, 0, 0, &length), TQ_INVALID_SHAPE);
  // An empty span has no header bytes at all, so the size must be checked before anything is read.
  EXPECT_EQ(db_search_slot_length(std::span<const unsigned char>(), 0, 0, 0, &length),
            TQ_INVALID_SHAPE);
}

}  // namespace

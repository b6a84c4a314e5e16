// Spatial filter decisions: the envelope test of index rows and the analysis of a filter
// list into one search envelope.
#include "base/system/filter_tests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using vek::tqs::FilterFacts;

// Checks the filter decisions on plain facts, without any geometry: a filter is reduced to its
// envelope, type, method, truth and nil flag. For the envelope test, run passes in a callback that
// answers from a table by row id, so a test controls what the relation test says and sees which
// rows it was asked about. For the analysis, a table of filter lists gives the expected code,
// no-match flag and search envelope. The box below is the common reference for the rows, whose
// edges lie on it or one unit off to pin the inclusive comparison.
constexpr ENVELOPE kFilterBox{100, 100, 200, 200};

// Leaves the nil flag at its default; the analysis test sets it by hand where it needs a nil
// shape.
FilterFacts shape_filter(ENVELOPE e, int32_t method, int32_t truth) {
  FilterFacts f;
  f.envelope = e;
  f.type = TQ_FILTER_SHAPE;
  f.method = method;
  f.truth = truth;
  return f;
}

// Sets no envelope, since a feature-id filter has none to offer. Truth is the only choice because
// it decides whether the analysis refuses the filter or ignores it.
FilterFacts fid_filter(int32_t truth) {
  FilterFacts f;
  f.type = TQ_FILTER_FEATURE_ID;
  f.method = 7;
  f.truth = truth;
  return f;
}

// Rows around kFilterBox; the id names the position.
const std::vector<TQS_INDEX_ROW> kRows = {
    {1, 0, 0, {120, 120, 150, 150}},  // inside
    {2, 0, 0, {200, 120, 300, 150}},  // touches the right edge
    {3, 0, 0, {200, 200, 250, 250}},  // touches the upper right corner
    {4, 0, 0, {0, 0, 300, 300}},      // covers the box
    {5, 0, 0, {201, 120, 300, 150}},  // one unit right of the box
    {6, 0, 0, {120, 0, 150, 99}},     // one unit below
    {7, 0, 0, {0, 120, 99, 150}},     // one unit left
    {8, 0, 0, {120, 201, 150, 300}},  // one unit above
};

struct Outcome {
  int result;
  std::vector<int32_t> ids;
  std::vector<std::vector<int32_t>> marks;  // of the passing rows
};

// Runs the test with the relation test answering per row id (rows without an answer:
// undecided); records which filters' relation tests ran.
Outcome run(const std::vector<FilterFacts>& filters, const std::map<int32_t, int>& answers,
            std::vector<std::pair<int32_t, size_t>>* asked = nullptr) {
  // Filled with -7, so a mark of 0 in a result proves that the call wrote it.
  std::vector<std::vector<int32_t>> mark_rows(kRows.size(),
                                              std::vector<int32_t>(filters.size(), -7));
  std::vector<int32_t*> marks;
  for (auto& m : mark_rows) marks.push_back(m.data());
  std::vector<int32_t> ids(kRows.size(), -1);
  int32_t passed = -1;
  // The envelope tells which row is asked about.
  auto relation = [&](size_t f, const ENVELOPE& r) {
    for (const auto& row : kRows) {
      // An envelope identifies its row because no two rows in kRows share one. A new row with a
      // repeated envelope would get the answers of the earlier row.
      if (std::memcmp(&row.envelope, &r, sizeof r) == 0) {
        // Recorded before the answer is looked up, so rows without an answer count as asked too.
        if (asked) asked->push_back({row.id, f});
        auto it = answers.find(row.id);
        return it == answers.end() ? vek::tqs::kRelationUndecided : it->second;
      }
    }
    // Reached only if the callback gets an envelope that is not a row's, such as the filter's own.
    ADD_FAILURE() << "relation test for an envelope of no row";
    return vek::tqs::kRelationUndecided;
  };
  Outcome out;
  out.result =
      vek::tqs::test_envelopes(kRows, filters, marks.data(), &passed, ids.data(), relation);
  out.ids.assign(ids.begin(), ids.begin() + passed);
  // The marks of the k-th passing row are in slot k, whatever its index in kRows.
  for (int32_t k = 0; k < passed; ++k) out.marks.push_back(mark_rows[static_cast<size_t>(k)]);
  return out;
}

TEST(EnvelopeTest, DecidesByEnvelopesAloneForMethodsZeroAndOne) {
  struct Case {
    const char* name;
    int32_t method;
    int32_t truth;
    std::vector<int32_t> ids;
  };
  // Edges count as meeting: row 2 starts at x = 200, exactly the box's right edge, and is kept,
  // while row 5 starts at 201 and is disjoint. Row 3 shares just the corner point (200, 200) and
  // is kept as well.
  const Case cases[] = {
      {"method 1 must hold: rows that meet the box, edges and corners included",
       1,
       1,
       {1, 2, 3, 4}},
      {"method 0 the same", 0, 1, {1, 2, 3, 4}},
      {"method 1 must not hold: only the disjoint rows", 1, 0, {5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int32_t, size_t>> asked;
    const Outcome out = run({shape_filter(kFilterBox, c.method, c.truth)}, {}, &asked);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.ids, c.ids);
    for (const auto& m : out.marks) EXPECT_EQ(m[0], 0);
    // Methods 0 and 1 are settled by comparing coordinates, so the callback must not run, whatever
    // the truth flag.
    EXPECT_TRUE(asked.empty());  // no geometry work
  }
}

TEST(EnvelopeTest, SeveralEnvelopeOnlyFiltersMustAllPass) {
  // Must meet the box, must not meet a strip left of x = 160: rows 2 and 3 (right edge and
  // corner) stay; 1 (inside the strip) and 4 (covers it) go.
  const std::vector<FilterFacts> filters = {shape_filter(kFilterBox, 1, 1),
                                            shape_filter({0, 0, 160, 1000}, 0, 0)};
  std::vector<std::pair<int32_t, size_t>> asked;
  const Outcome out = run(filters, {}, &asked);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.ids, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(out.marks, (std::vector<std::vector<int32_t>>{{0, 0}, {0, 0}}));
  EXPECT_TRUE(asked.empty());
}

TEST(EnvelopeTest, RelationResultsDecideAndMarkTheRows) {
  // Rows 1-4 meet the box; their relation test answers 0, 1, 4096 and 1.
  const std::map<int32_t, int> answers = {{1, 0}, {2, 1}, {3, 4096}, {4, 1}, {5, 0}};
  {
    SCOPED_TRACE("must hold: 0 rejects, 4096 marks the row decided");
    std::vector<std::pair<int32_t, size_t>> asked;
    const Outcome out = run({shape_filter(kFilterBox, 7, 1)}, answers, &asked);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.ids, (std::vector<int32_t>{2, 3, 4}));
    // Slots 0, 1 and 2 hold rows 2, 3 and 4. Only row 3 was answered with 4096, which is stored as
    // the mark 36992.
    EXPECT_EQ(out.marks, (std::vector<std::vector<int32_t>>{{0}, {36992}, {0}}));
    EXPECT_EQ(asked.size(), 4u);  // disjoint rows are rejected before any geometry
  }
  {
    SCOPED_TRACE("must not hold: 4096 rejects, disjoint rows still asked");
    std::vector<std::pair<int32_t, size_t>> asked;
    const Outcome out = run({shape_filter(kFilterBox, 7, 0)}, answers, &asked);
    EXPECT_EQ(out.result, 0);
    // Row 3 is rejected because its relation is proven. Rows 2 and 4 pass although undecided,
    // since only the exact test can settle them.
    EXPECT_EQ(out.ids, (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8}));
    for (const auto& m : out.marks) EXPECT_EQ(m[0], 0);
    // Being disjoint does not settle a filter that must not hold, so rows 5 to 8 are asked as
    // well: 4 + 4 = 8.
    EXPECT_EQ(asked.size(), 8u);
  }
}

TEST(EnvelopeTest, EveryFilterMustPassAndMarksFollowTheOutputSlot) {
  // Filter 0 (must hold, method 1) keeps rows 1-4; filter 1 (method 8) decides row 3 and
  // rejects row 2; the marks of row 3 land in slot 1, the slot of the second row passed.
  const std::vector<FilterFacts> filters = {shape_filter(kFilterBox, 1, 1),
                                            shape_filter({0, 0, 1000, 1000}, 8, 1)};
  // Rows 1 and 4 have no answer and so stay undecided, which lets them pass with mark 0.
  const Outcome out = run(filters, {{2, 0}, {3, 4096}});
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.ids, (std::vector<int32_t>{1, 3, 4}));
  // Row 3 is the third input but the second to pass, so its marks are in slot 1. Filter 0 uses
  // method 1 and leaves its own mark at 0 there.
  EXPECT_EQ(out.marks, (std::vector<std::vector<int32_t>>{{0, 0}, {0, 36992}, {0, 0}}));
}

TEST(EnvelopeTest, RelationFailureEndsTheCallWithTheCountSoFar) {
  // Rows 1 and 2 are undecided and pass, row 3 returns the error code, and row 4 is never tested
  // although it meets the box.
  const Outcome out = run({shape_filter(kFilterBox, 7, 1)}, {{3, TQ_INVALID_SEARCH_METHOD}});
  EXPECT_EQ(out.result, TQ_INVALID_SEARCH_METHOD);
  EXPECT_EQ(out.ids, (std::vector<int32_t>{1, 2}));
}

// The expected flag and envelope apply to failing cases too, because both outputs are compared
// whatever the result code.
struct AnalysisCase {
  const char* name;
  std::vector<FilterFacts> filters;
  int32_t grid;
  int result;
  int32_t no_match;
  ENVELOPE envelope;
};

TEST(FilterAnalysis, ChoosesOneSearchEnvelope) {
  // On grid 100 the range 0 to 250 touches cells 0, 1 and 2, giving 3 x 3 = 9. The measure for
  // grid 0 is the sum of the sides, 250 + 250 = 500.
  const ENVELOPE a{0, 0, 250, 250};  // 9 cells of 100, measure 500
  // One cell wide and eleven high, since y = 1000 already lies in cell 10. The tie case shifts
  // this box to x = 500 to 599, again 1 x 11 = 11 cells, and the earlier filter wins.
  const ENVELOPE b{0, 0, 99, 1000};  // 11 cells of 100, measure 1099
  // On grid 1 each side has 2^31 cells and the plane 2^62, far more than 32 bits hold. A count
  // that wrapped round could look smaller than that of the other envelope and win wrongly.
  const ENVELOPE whole{0, 0, 2147483647, 2147483647};
  // What the analysis returns when no envelope has been chosen, for instance for an empty filter
  // list.
  const ENVELOPE empty = vek::tqs::kEmptyEnvelope;
  FilterFacts nil = shape_filter({}, 7, 1);
  nil.nil = true;
  // The same nil shape with truth 0: it is then skipped like other filters that need not hold.
  FilterFacts nil_clear = nil;
  nil_clear.truth = 0;
  // A must-hold filter with method 10, 12 or 15 switches from picking one envelope to intersecting
  // them: the largest minimums and the smallest maximums. Boxes 0 to 10 and 20 to 30 give 20 to
  // 10, which is inverted and means no match; 0 to 10 and 10 to 30 give the single point 10, which
  // still matches. When picking, a must-hold feature-id filter sets the error code and drops the
  // choice made so far, but a later shape filter can still be chosen, so the code comes back
  // together with that envelope.
  const AnalysisCase cases[] = {
      {"fewest cells on grid 100", {shape_filter(a, 7, 1), shape_filter(b, 7, 1)}, 100, 0, 0, a},
      {"order does not matter", {shape_filter(b, 7, 1), shape_filter(a, 7, 1)}, 100, 0, 0, a},
      {"grid 0 measures the sides", {shape_filter(b, 7, 1), shape_filter(a, 7, 1)}, 0, 0, 0, a},
      {"a tie keeps the earlier",
       {shape_filter(b, 7, 1), shape_filter({500, 0, 599, 1000}, 7, 1)},
       100,
       0,
       0,
       b},
      {"filters that need not hold do not count",
       {shape_filter(a, 7, 0), shape_filter(b, 7, 1)},
       100,
       0,
       0,
       b},
      {"the whole plane on a fine grid does not overflow the count",
       {shape_filter(whole, 7, 1), shape_filter(a, 7, 1)},
       1,
       0,
       0,
       a},
      {"method 10 intersects every must-hold envelope",
       {shape_filter(a, 7, 1), shape_filter({100, 50, 400, 200}, 10, 1), shape_filter(b, 7, 0)},
       100,
       0,
       0,
       ENVELOPE{100, 50, 250, 200}},
      {"methods 12 and 15 too",
       {shape_filter(a, 12, 1), shape_filter(b, 15, 1)},
       100,
       0,
       0,
       ENVELOPE{0, 0, 99, 250}},
      {"method 10 that need not hold does not intersect",
       {shape_filter(a, 10, 0), shape_filter(b, 7, 1)},
       100,
       0,
       0,
       b},
      {"two method-10 envelopes apart: no match",
       {shape_filter({0, 0, 10, 10}, 10, 1), shape_filter({20, 20, 30, 30}, 10, 1)},
       100,
       0,
       1,
       ENVELOPE{20, 20, 10, 10}},
      {"touching method-10 envelopes still match",
       {shape_filter({0, 0, 10, 10}, 10, 1), shape_filter({10, 10, 30, 30}, 10, 1)},
       100,
       0,
       0,
       ENVELOPE{10, 10, 10, 10}},
      {"a feature-id filter in an intersection",
       {shape_filter(a, 10, 1), fid_filter(1)},
       100,
       TQ_INVALID_FILTER_TYPE,
       0,
       empty},
      {"a feature-id filter empties the choice, the walk goes on",
       {shape_filter(a, 7, 1), fid_filter(1), shape_filter(b, 7, 1)},
       100,
       TQ_INVALID_FILTER_TYPE,
       0,
       b},
      {"a feature-id filter last",
       {shape_filter(a, 7, 1), fid_filter(1)},
       100,
       TQ_INVALID_FILTER_TYPE,
       0,
       empty},
      {"a feature-id filter that need not hold is ignored",
       {fid_filter(0), shape_filter(a, 7, 1)},
       100,
       0,
       0,
       a},
      {"nothing must hold",
       {shape_filter(a, 7, 0), shape_filter(b, 1, 0)},
       100,
       TQ_INVALID_SPATIAL_FILTERS,
       0,
       empty},
      {"no filters", {}, 100, 0, 0, empty},
      {"a nil shape that need not hold is ignored",
       {nil_clear, shape_filter(a, 7, 1)},
       100,
       0,
       0,
       a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Start values that no case expects, so an output the call leaves unwritten fails the
    // comparison.
    int32_t no_match = -5;
    ENVELOPE e{-1, -1, -1, -1};
    EXPECT_EQ(vek::tqs::analyze_filters(c.filters, c.grid, &no_match, &e), c.result);
    EXPECT_EQ(no_match, c.no_match);
    EXPECT_EQ(e.minx, c.envelope.minx);
    EXPECT_EQ(e.miny, c.envelope.miny);
    EXPECT_EQ(e.maxx, c.envelope.maxx);
    EXPECT_EQ(e.maxy, c.envelope.maxy);
  }

  SCOPED_TRACE("a nil shape that must hold: no match whatever the others, envelope untouched");
  int32_t no_match = 0;
  ENVELOPE e{-1, -1, -1, -1};
  // Without the nil shape this list would return TQ_INVALID_FILTER_TYPE, as the intersection case
  // with a feature-id filter shows. The nil shape takes precedence: the call succeeds and reports
  // no match.
  const std::vector<FilterFacts> with_nil = {shape_filter(a, 10, 1), nil, fid_filter(1)};
  EXPECT_EQ(vek::tqs::analyze_filters(with_nil, 100, &no_match, &e), 0);
  EXPECT_EQ(no_match, 1);
  EXPECT_EQ(e.minx, -1);
}

}  // namespace

// The exported filter functions over real geometry: comparison specs, the envelope test with
// the geometry library's envelope relation test, and the analysis of filter records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_filter.h"
#include "vek/vek_codes.h"

namespace {

// Drives the exported filter functions with shapes built by the geometry library. Rectangles are
// copied into compressed-feature records, filters point at those records, and comparison specs
// made from the filters go into the filter block that TQS_test_envelopes reads. Ownership runs the
// other way: filters and specs only borrow, so the shape values must outlive both. The tests cover
// making and freeing specs, which index rows pass and with which marks, the codes for refused
// input, and the reduction of filters to one search envelope.
struct ShapeDeleter {
  void operator()(FEATURE_STRUCT* s) const { SgShapeFree(s); }
};
using Shape = std::unique_ptr<FEATURE_STRUCT, ShapeDeleter>;

// A shape value as filters hold it: a compressed-feature record owning its shape.
struct ShapeValue {
  TQS_COMP_FEATURE f{};
  // Copies the shape into the zeroed record, so the source can be freed as soon as the constructor
  // returns.
  explicit ShapeValue(const FEATURE_STRUCT* shape) {
    EXPECT_EQ(ZirShapeMemcpy(&f.shape, shape), 0);
  }
  ~ShapeValue() { TQS_comp_feature_free(&f); }
  // A copied record would point at the same shape arrays, and both destructors would free them.
  ShapeValue(const ShapeValue&) = delete;
  ShapeValue& operator=(const ShapeValue&) = delete;
};
using Value = std::unique_ptr<ShapeValue>;

// A rectangle in system units (the default reference: origin 0, one unit per coordinate).
Value rectangle(ENVELOPE e) {
  // The library shape is only a template: owner frees it on return, after ShapeValue has taken its
  // own copy.
  FEATURE_STRUCT* s = nullptr;
  EXPECT_EQ(SgShapeCreate(nullptr, &s), 0);
  Shape owner(s);
  const TQ_ENVELOPE c{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)};
  EXPECT_EQ(SgShapeGenerateRectangle(&c, s), 0);
  return std::make_unique<ShapeValue>(s);
}

// A shape that is created but never given any geometry, which is what the analysis has to
// recognise as nil.
Value nil_shape() {
  FEATURE_STRUCT* s = nullptr;
  EXPECT_EQ(SgShapeCreate(nullptr, &s), 0);
  Shape owner(s);
  return std::make_unique<ShapeValue>(s);
}

// The filter stores a pointer into v, so v has to stay alive as long as the filter or a copy of it
// is used.
TQ_FILTER shape_filter(ShapeValue* v, int32_t method, int32_t truth) {
  TQ_FILTER f{};
  f.filter_type = TQ_FILTER_SHAPE;
  f.shape = &v->f;
  f.search_method = method;
  f.truth = truth;
  return f;
}

// Carries method 7 like many of the shape filters, so a refusal comes from the filter type and not
// from an unusual method.
TQ_FILTER fid_filter(int32_t fid, int32_t truth) {
  TQ_FILTER f{};
  f.filter_type = TQ_FILTER_FEATURE_ID;
  f.fid = fid;
  f.search_method = 7;
  f.truth = truth;
  return f;
}

// Frees the specs with the same count and filters they were made from, also when a failed ASSERT
// leaves the test early. The filter array must therefore be declared before this guard.
struct Specs {
  int32_t count;
  const TQ_FILTER* filters;
  SG_FEATURE_SPEC* specs = nullptr;
  ~Specs() { TQS_free_feature_specs(count, filters, specs); }
};

TEST(FeatureSpecs, HoldEachFilterShapeAndStopAtTheFirstOtherFilter) {
  Value a = rectangle({0, 0, 10, 10});
  Value b = rectangle({5, 5, 20, 20});
  const TQ_FILTER good[] = {shape_filter(a.get(), 7, 1), shape_filter(b.get(), 1, 0)};
  {
    Specs s{2, good};
    ASSERT_EQ(TQS_generate_feature_specs(2, good, &s.specs), 0);
    // The spec holds the address of the filter's own shape, not a copy.
    EXPECT_EQ(s.specs[0].shape, &a->f.shape);
    EXPECT_EQ(s.specs[1].shape, &b->f.shape);
    EXPECT_EQ(s.specs[0].work, nullptr);
  }
  // Spec 0 is made, the feature-id filter at index 1 stops the work, and index 2 stays null
  // although its filter is a valid shape filter.
  const TQ_FILTER mixed[] = {shape_filter(a.get(), 7, 1), fid_filter(3, 1),
                             shape_filter(b.get(), 7, 1)};
  Specs s{3, mixed};
  EXPECT_EQ(TQS_generate_feature_specs(3, mixed, &s.specs), TQ_INVALID_FILTER_TYPE);
  ASSERT_NE(s.specs, nullptr);  // what was made stays for the free
  EXPECT_EQ(s.specs[0].shape, &a->f.shape);
  EXPECT_EQ(s.specs[2].shape, nullptr);

  // Starts non-null, so the null seen afterwards must have been written by the call. Zero filters
  // is a success even with a null filter array.
  SG_FEATURE_SPEC* none = reinterpret_cast<SG_FEATURE_SPEC*>(1);
  EXPECT_EQ(TQS_generate_feature_specs(0, nullptr, &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(TQS_generate_feature_specs(2, good, nullptr), TQ_NULL_ARGUMENT);
  TQS_free_feature_specs(0, nullptr, nullptr);
}

// Rows around the box (100, 100, 200, 200); the id names the position.
const TQS_INDEX_ROW kRows[] = {
    {1, 0, 0, {120, 120, 150, 150}},  // strictly inside
    {2, 0, 0, {200, 120, 300, 150}},  // touches the right edge
    {3, 0, 0, {100, 100, 200, 200}},  // the box itself
    {4, 0, 0, {0, 0, 300, 300}},      // covers the box
    {5, 0, 0, {201, 120, 300, 150}},  // one unit right
    {6, 0, 0, {120, 0, 150, 99}},     // one unit below
};
// Must equal the number of rows in kRows: it is passed as the row count and sizes the id and mark
// arrays.
constexpr int32_t kRowCount = 6;

struct EnvelopeRun {
  int result;
  std::vector<int32_t> ids;
  std::vector<int32_t> marks;  // of filter 0, per passing row
};

// Runs the envelope test over kRows with freshly made specs and keeps just the passing rows. Ids
// and marks are read up to the returned count, so the count has to be written on failure too.
EnvelopeRun envelopes(std::vector<TQ_FILTER> filters, int32_t option = 0) {
  Specs s{static_cast<int32_t>(filters.size()), filters.data()};
  EXPECT_EQ(TQS_generate_feature_specs(s.count, filters.data(), &s.specs), 0);
  TQS_FILTER_BLOCK block{static_cast<int16_t>(filters.size()), filters.data(), option, s.specs,
                         nullptr};
  // One mark row per index row with one mark per filter. The -7 is a value no case expects, so a
  // mark the call failed to write shows up.
  std::vector<std::vector<int32_t>> mark_rows(kRowCount, std::vector<int32_t>(filters.size(), -7));
  std::vector<int32_t*> marks;
  for (auto& m : mark_rows) marks.push_back(m.data());
  std::vector<int32_t> ids(kRowCount, -1);
  int32_t passed = -1;
  EnvelopeRun run;
  run.result = TQS_test_envelopes(kRowCount, kRows, &block, marks.data(), &passed, ids.data());
  run.ids.assign(ids.begin(), ids.begin() + passed);
  // Marks are indexed by output position: entry k belongs to the k-th passing row, not to
  // kRows[k].
  for (int32_t k = 0; k < passed; ++k) run.marks.push_back(mark_rows[static_cast<size_t>(k)][0]);
  return run;
}

TEST(TestEnvelopes, AsksTheGeometryLibraryOnlyWhereEnvelopesCannotDecide) {
  Value box = rectangle({100, 100, 200, 200});
  struct Case {
    const char* name;
    int32_t method;
    int32_t truth;
    std::vector<int32_t> ids;
    std::vector<int32_t> marks;
  };
  // Row 1 spans 120 to 150, strictly inside 100 to 200, so for method 7 its envelope settles the
  // matter: mark 36992 when the filter must hold, rejection when it must not. Row 3 equals the box
  // and stays undecided for method 7 (mark 0), but is decided for method 10. Rows 2 and 4 reach
  // beyond the box, so they cannot lie inside it and drop out when method 10 must hold.
  const Case cases[] = {
      {"envelopes meet, must hold", 1, 1, {1, 2, 3, 4}, {0, 0, 0, 0}},
      {"envelopes meet, must not hold", 1, 0, {5, 6}, {0, 0}},
      {"area intersect: a row strictly inside is decided", 7, 1, {1, 2, 3, 4}, {36992, 0, 0, 0}},
      {"area intersect must not hold: the decided row goes",
       7,
       0,
       {2, 3, 4, 5, 6},
       {0, 0, 0, 0, 0}},
      {"feature inside the filter: only rows inside remain", 10, 1, {1, 3}, {36992, 36992}},
      {"feature inside must not hold", 10, 0, {2, 4, 5, 6}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvelopeRun run = envelopes({shape_filter(box.get(), c.method, c.truth)});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.ids, c.ids);
    EXPECT_EQ(run.marks, c.marks);
  }
}

// Row 1 passes the first filter, then method 14 fails on it in the second, so the call ends before
// any row has been counted.
TEST(TestEnvelopes, GeometryFailureEndsTheCallWithTheMappedCode) {
  Value box = rectangle({100, 100, 200, 200});
  const EnvelopeRun run =
      envelopes({shape_filter(box.get(), 1, 1), shape_filter(box.get(), 14, 0)});
  EXPECT_EQ(run.result, TQ_INVALID_SEARCH_METHOD);
  EXPECT_TRUE(run.ids.empty());
}

TEST(TestEnvelopes, RefusesFiltersWithoutShapesAndMissingSpecs) {
  Value box = rectangle({100, 100, 200, 200});
  // Not const: the block keeps a pointer to this array, so the later changes to filters[0] reach
  // the next call without rebuilding the block.
  TQ_FILTER filters[] = {fid_filter(3, 1)};
  TQS_FILTER_BLOCK block{1, filters, 0, nullptr, nullptr};
  int32_t mark[1];
  // All six rows share one mark slot, which is enough because no mark is checked here.
  int32_t* marks[] = {mark, mark, mark, mark, mark, mark};
  int32_t ids[kRowCount];
  int32_t passed = -1;
  EXPECT_EQ(TQS_test_envelopes(kRowCount, kRows, &block, marks, &passed, ids),
            TQ_INVALID_FILTER_TYPE);
  // The refusal still writes the count: it was -1 before the call.
  EXPECT_EQ(passed, 0);
  filters[0] = shape_filter(box.get(), 7, 1);  // needs the geometry library, but no specs
  EXPECT_EQ(TQS_test_envelopes(kRowCount, kRows, &block, marks, &passed, ids), TQ_NULL_ARGUMENT);
  filters[0].search_method = 1;  // envelopes alone: no specs needed
  EXPECT_EQ(TQS_test_envelopes(kRowCount, kRows, &block, marks, &passed, ids), 0);
  // Rows 1 to 4 meet the box; rows 5 and 6 miss it by one unit.
  EXPECT_EQ(passed, 4);
  EXPECT_EQ(TQS_test_envelopes(kRowCount, kRows, nullptr, marks, &passed, ids), TQ_NULL_ARGUMENT);
}

TEST(AnalyzeFilters, ReadsEnvelopesAndNilShapesFromTheFilterRecords) {
  Value a = rectangle({0, 0, 250, 250});
  Value b = rectangle({0, 0, 99, 1000});
  Value nil = nil_shape();
  int32_t no_match = -1;
  ENVELOPE e{};
  const TQ_FILTER two[] = {shape_filter(a.get(), 7, 1), shape_filter(b.get(), 7, 1)};
  // The first rectangle wins by either measure: on grid 100 it covers 3 x 3 = 9 cells against 1 x
  // 11 = 11, and with grid 0 its sides add up to 500 against 1099.
  for (int32_t grid : {100, 0}) {
    SCOPED_TRACE(grid);
    ASSERT_EQ(TQS_analyze_filters(2, two, grid, &no_match, &e), 0);
    EXPECT_EQ(no_match, 0);
    EXPECT_EQ(e.maxx, 250);
    EXPECT_EQ(e.maxy, 250);
  }
  Value low = rectangle({0, 0, 10, 10});
  Value high = rectangle({20, 20, 30, 30});
  // Method 10 intersects the envelopes. The larger minimum is 20 and the smaller maximum 10, so
  // nothing is left and no_match becomes 1.
  const TQ_FILTER apart[] = {shape_filter(low.get(), 10, 1), shape_filter(high.get(), 10, 1)};
  ASSERT_EQ(TQS_analyze_filters(2, apart, 100, &no_match, &e), 0);
  EXPECT_EQ(no_match, 1);

  const TQ_FILTER with_nil[] = {shape_filter(a.get(), 7, 1), shape_filter(nil.get(), 7, 1)};
  // Preset to -1 to show that a nil shape which must hold reports no match without writing the
  // envelope.
  e = ENVELOPE{-1, -1, -1, -1};
  ASSERT_EQ(TQS_analyze_filters(2, with_nil, 100, &no_match, &e), 0);
  EXPECT_EQ(no_match, 1);
  EXPECT_EQ(e.minx, -1);

  const TQ_FILTER none_hold[] = {shape_filter(a.get(), 7, 0)};
  EXPECT_EQ(TQS_analyze_filters(1, none_hold, 100, &no_match, &e), TQ_INVALID_SPATIAL_FILTERS);
  const TQ_FILTER fid[] = {fid_filter(4, 1)};
  EXPECT_EQ(TQS_analyze_filters(1, fid, 100, &no_match, &e), TQ_INVALID_FILTER_TYPE);
  // The same filter gave the filter type error one call earlier, so the null check comes first.
  EXPECT_EQ(TQS_analyze_filters(1, fid, 100, nullptr, &e), TQ_NULL_ARGUMENT);
}

}  // namespace

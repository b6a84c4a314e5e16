// The exact test of fetched features against filters, through the geometry library's search
// comparison and relation evaluation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/system/filter_tests.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_filter.h"
#include "vek/tqs_shape.h"

namespace {

// Checks the exact stage of filtering, where decoded geometry and not just envelopes decides. Most
// tests call the template vek::tqs::test_features with a small feature source that counts how
// often a feature is decoded and can be told to fail. The last one goes through the exported
// TQS_test_features with compressed records. Both paths use specs generated from the filters, and
// both read and write the marks, through which an earlier envelope test can hand over its
// decisions. Filters and specs borrow shapes that the fixture owns.
struct ShapeDeleter {
  void operator()(FEATURE_STRUCT* s) const { SgShapeFree(s); }
};
using Shape = std::unique_ptr<FEATURE_STRUCT, ShapeDeleter>;

// Builds a point, line or area shape from one list of points. Lines and areas get a single part
// that starts at point 0. The raw pointer is handed to its owner only at the end, together with
// the id that the tests later compare.
Shape make(int32_t fid, std::vector<SG_POINT> points, int kind) {
  FEATURE_STRUCT* s = nullptr;
  EXPECT_EQ(SgShapeCreate(nullptr, &s), 0);
  const auto n = static_cast<int32_t>(points.size());
  const int32_t first = 0;
  int rc = 0;
  if (kind == SG_POINT_SHAPE) rc = SgShapeGeneratePoint(n, points.data(), nullptr, nullptr, s);
  if (kind == SG_LINE_SHAPE)
    rc = SgShapeGenerateLine(n, 1, &first, points.data(), nullptr, nullptr, s);
  if (kind == SG_AREA_SHAPE) {
    rc = SgShapeGeneratePolygon(n, 1, &first, points.data(), nullptr, nullptr, s);
  }
  EXPECT_EQ(rc, 0);
  s->fid = fid;
  return Shape(s);
}

// The ring is closed by repeating the first corner, so four corners become five points.
Shape box(double x0, double y0, double x1, double y1, int32_t fid = 0) {
  return make(fid, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}}, SG_AREA_SHAPE);
}

// A shape value as filters and fetched rows hold it: a compressed-feature record.
struct ShapeValue {
  TQS_COMP_FEATURE f{};
  explicit ShapeValue(const FEATURE_STRUCT* shape) {
    EXPECT_EQ(ZirShapeMemcpy(&f.shape, shape), 0);
  }
  ~ShapeValue() { TQS_comp_feature_free(&f); }
  // Copying would make two records free the same shape arrays. It also keeps Fixture from being
  // copied, whose filter pointer would then refer to the old object.
  ShapeValue(const ShapeValue&) = delete;
  ShapeValue& operator=(const ShapeValue&) = delete;
};

// Decoded features around the filter box (100, 100, 200, 200).
struct Fixture {
  // Member order matters: filter_value copies filter_shape, and filter points at filter_value, so
  // each must be initialised after the one before it.
  Shape filter_shape = box(100, 100, 200, 200);
  ShapeValue filter_value{filter_shape.get()};
  ShapeValue* filter = &filter_value;
  std::vector<Shape> features;
  Fixture() {
    // Ids run from 1 in index order, so the feature with id n sits at index n - 1, also in the
    // mark rows.
    features.push_back(make(1, {{150, 150}}, SG_POINT_SHAPE));            // inside
    features.push_back(make(2, {{300, 300}}, SG_POINT_SHAPE));            // far outside
    features.push_back(make(3, {{50, 150}, {250, 150}}, SG_LINE_SHAPE));  // crosses it
    features.push_back(box(150, 150, 250, 250, 4));                       // overlaps it
    features.push_back(box(210, 100, 260, 200, 5));                       // beside it
  }
};

// The feature source that test_features works on: prepare stands for decoding feature i, and shape
// hands out its geometry. The shapes here are decoded from the start, so prepare has nothing to do
// but count and return its code.
struct Features {
  std::vector<Shape>& shapes;
  int prepared = 0;
  int fail_prepare = 0;  // code prepare gives (0: success)
  FEATURE_STRUCT* shape(int32_t i) { return shapes[static_cast<size_t>(i)].get(); }
  int prepare(int32_t) {
    // Counted before the code is returned, so a failing attempt counts too.
    ++prepared;
    return fail_prepare;
  }
};

struct Outcome {
  int result;
  std::vector<int32_t> fids;
  std::vector<int32_t> marks;  // filter 0, per feature
  int prepared;
};

// Runs the exact test over the fixture's features and copies out everything a test may check.
// Specs are made and freed inside, so an Outcome holds no pointer into them.
Outcome exact(Fixture& fx, std::vector<TQ_FILTER> filters, int32_t option = 0,
              std::vector<int32_t> preset = {}, int fail_prepare = 0) {
  SG_FEATURE_SPEC* specs = nullptr;
  EXPECT_EQ(
      TQS_generate_feature_specs(static_cast<int32_t>(filters.size()), filters.data(), &specs), 0);
  const TQS_FILTER_BLOCK block{static_cast<int16_t>(filters.size()), filters.data(), option, specs,
                               nullptr};
  const size_t n = fx.features.size();
  std::vector<std::vector<int32_t>> mark_rows(n, std::vector<int32_t>(filters.size(), 0));
  // Presets the mark of filter 0 for the leading features, as an envelope test would have left it.
  // With {0, 36992} the second entry belongs to feature 2.
  for (size_t i = 0; i < preset.size(); ++i) mark_rows[i][0] = preset[i];
  std::vector<int32_t*> marks;
  for (auto& m : mark_rows) marks.push_back(m.data());
  std::vector<int32_t> ids(n, -1);
  int32_t passed = -1;
  Features features{fx.features, 0, fail_prepare};
  Outcome out;
  out.result = vek::tqs::test_features(static_cast<int32_t>(n), block, marks.data(), &passed,
                                       ids.data(), features);
  // The count starts at -1, so a call that ends without writing it gives an empty list and not a
  // bad range.
  if (passed >= 0) out.fids.assign(ids.begin(), ids.begin() + passed);
  // Takes the marks of all slots, not only those of passing features.
  for (auto& m : mark_rows) out.marks.push_back(m[0]);
  out.prepared = features.prepared;
  TQS_free_feature_specs(static_cast<int32_t>(filters.size()), filters.data(), specs);
  return out;
}

TQ_FILTER filter_of(ShapeValue* v, int32_t method, int32_t truth, const char* relation = nullptr) {
  TQ_FILTER f{};
  f.filter_type = TQ_FILTER_SHAPE;
  f.shape = &v->f;
  f.search_method = method;
  f.truth = truth;
  // The field is a plain char*, hence the cast. Only the pointer is stored, so the text must
  // outlive the filter; the tests pass string literals.
  f.relation_text = const_cast<char*>(relation);
  return f;
}

TEST(ExactTest, RelationsDecideWithTheTruthFlag) {
  Fixture fx;
  struct Case {
    const char* name;
    int32_t method;
    int32_t truth;
    const char* relation;
    std::vector<int32_t> fids;
  };
  // With method 7, flipping truth from 1 to 0 turns {1, 3, 4} into the complement {2, 5}. Only the
  // point lies wholly inside, so method 10 leaves feature 1. The text T******** asks that the two
  // interiors meet and leaves the other eight positions open. Method 1 lets even the far point 2
  // through, because at this stage envelope methods reject nothing.
  const Case cases[] = {
      {"intersects", 7, 1, nullptr, {1, 3, 4}},
      {"does not intersect", 7, 0, nullptr, {2, 5}},
      {"lies inside the filter", 10, 1, nullptr, {1}},
      {"relation text: interiors meet", 16, 1, "T********", {1, 3, 4}},
      {"relation text must not hold", 16, 0, "T********", {2, 5}},
      {"envelope methods decide nothing here", 1, 1, nullptr, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = exact(fx, {filter_of(fx.filter, c.method, c.truth, c.relation)});
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.fids, c.fids);
  }
}

TEST(ExactTest, DecidedMarksSpareTheComparison) {
  // The preset mark replaces the comparison: without it, method 7 would reject feature 2 as it
  // does in the relation cases.
  Fixture fx;
  // Feature 2 lies far outside, but its mark says the envelope test proved the relation.
  const Outcome out = exact(fx, {filter_of(fx.filter, 7, 1)}, 0, {0, 36992});
  EXPECT_EQ(out.fids, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(ExactTest, FeaturesAreDecodedOnlyWhenAComparisonNeedsThem) {
  Fixture fx;
  // Contains all five features, so every feature that passes the first filter also reaches and
  // passes the second.
  Shape wide_shape = box(0, 0, 1000, 1000);
  ShapeValue wide_value(wide_shape.get());
  ShapeValue* wide = &wide_value;
  EXPECT_EQ(exact(fx, {filter_of(fx.filter, 1, 1)}).prepared, 0);
  // Once per feature, however many filters compare it.
  EXPECT_EQ(exact(fx, {filter_of(fx.filter, 7, 1), filter_of(wide, 7, 1)}).prepared,
            5);  // not 8: features 1, 3 and 4 meet both filters but are decoded once
  EXPECT_EQ(exact(fx, {filter_of(fx.filter, 1, 1)}, 1).prepared, 5);  // the option compares

  // Decoding fails on the first feature, so the call returns that code with nothing passed.
  const Outcome failed = exact(fx, {filter_of(fx.filter, 7, 1)}, 0, {}, TQ_INVALID_SHAPE);
  EXPECT_EQ(failed.result, TQ_INVALID_SHAPE);
  EXPECT_TRUE(failed.fids.empty());
}

TEST(ExactTest, ComparisonOptionFillsRelationBitsWithoutDeciding) {
  Fixture fx;
  // Method 1 would need no comparison; option 1 asks for one anyway and stores its result in the
  // marks.
  const Outcome out = exact(fx, {filter_of(fx.filter, 1, 1)}, 1);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.fids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  for (int32_t m : out.marks) EXPECT_NE(m & SG_MARK_RELATION_BITS, 0);
  EXPECT_NE(out.marks[0] & SG_MARK_INTERSECT, 0);
  // Feature 2 has relation bits but not the intersect bit. It was compared and found apart, and it
  // still passes because the option only records.
  EXPECT_EQ(out.marks[1] & SG_MARK_INTERSECT, 0);
}

TEST(ExactTest, FailuresEndTheCallWithTheCountSoFar) {
  Fixture fx;
  {
    SCOPED_TRACE("must hold: the failing feature is rejected");
    // Method 1 lets feature 1 through to the second filter, whose malformed relation text makes
    // the comparison fail.
    const Outcome out =
        exact(fx, {filter_of(fx.filter, 1, 1), filter_of(fx.filter, 16, 1, "T** bad")});
    EXPECT_LT(out.result, 0);
    // The caller gets a specific error code rather than the general failure code.
    EXPECT_NE(out.result, TQ_FAILURE);
    EXPECT_TRUE(out.fids.empty());  // feature 1 meets the filter and fails first
  }
  {
    SCOPED_TRACE("must not hold: the failing feature passes, then the call ends");
    const Outcome out = exact(fx, {filter_of(fx.filter, 16, 0, "T** bad")});
    EXPECT_LT(out.result, 0);
    // Feature 1 is counted before the call ends; features 2 to 5 are not reached.
    EXPECT_EQ(out.fids, (std::vector<int32_t>{1}));
  }
}

// The exported test over compressed records, as a search fetches them.
struct Fetched {
  // These own the arrays and buffers; rows holds the same pointers in the contiguous array that
  // the exported function takes.
  std::vector<std::unique_ptr<ShapeValue>> values;
  std::vector<TQS_COMP_FEATURE> rows;  // shallow copies of the values' records
  explicit Fetched(Fixture& fx) {
    for (auto& s : fx.features) {
      values.push_back(std::make_unique<ShapeValue>(s.get()));
      EXPECT_EQ(TQS_feature_compress(&values.back()->f, 0), 0);  // arrays now differences
      // Copied after compression, so the row carries the buffer and the flags that compression
      // set.
      rows.push_back(values.back()->f);
    }
  }
  // Decoding changes the records in rows, so the current state goes back into values before the
  // members are destroyed. Each array is then freed once, through the record that describes it as
  // it is now.
  ~Fetched() {
    // The rows share the values' arrays and buffers; the values free them.
    for (size_t i = 0; i < rows.size(); ++i) values[i]->f = rows[i];
  }
};

TEST(TestFeatures, DecodesCompressedRowsAndTakesTheirEnvelopes) {
  Fixture fx;
  Fetched fetched(fx);
  std::vector<TQ_FILTER> filters = {filter_of(fx.filter, 7, 1)};
  SG_FEATURE_SPEC* specs = nullptr;
  ASSERT_EQ(TQS_generate_feature_specs(1, filters.data(), &specs), 0);
  TQS_FILTER_BLOCK block{1, filters.data(), 0, specs, nullptr};
  std::vector<int32_t> mark_store(5, 0);
  std::vector<int32_t*> marks;
  for (auto& m : mark_store) marks.push_back(&m);
  std::vector<ENVELOPE> envelopes;
  // Taken from the uncompressed originals, in the same order as the rows, since envelope i belongs
  // to row i.
  for (auto& s : fx.features) envelopes.push_back(s->envelope);
  int32_t ids[5];
  int32_t passed = -1;
  EXPECT_EQ(TQS_test_features(5, fetched.rows.data(), envelopes.data(), 1, &block, marks.data(),
                              &passed, ids),
            0);
  EXPECT_EQ(std::vector<int32_t>(ids, ids + passed), (std::vector<int32_t>{1, 3, 4}));
  // Index 2 is the line from x = 50 to x = 250. Still held as a difference, its second point would
  // read 200.
  EXPECT_EQ(fetched.rows[2].shape.points[1].x, 250);  // decoded back from differences
  // The flag shows that the row's envelope now counts as calculated.
  EXPECT_NE(fetched.rows[2].shape.calc_flags & SG_CALC_ENVELOPE, 0);

  // A damaged buffer ends the call before the count is written.
  fetched.rows[0].buffer[0] = 0xFF;
  fetched.rows[0].buffer[1] = 0xFF;
  // Reset, because the successful call left 3 here and the check below must see an untouched
  // count.
  passed = -1;
  EXPECT_LT(
      TQS_test_features(5, fetched.rows.data(), nullptr, 1, &block, marks.data(), &passed, ids), 0);
  EXPECT_EQ(passed, -1);

  // A copy, so that changing the type leaves the original filter intact for the final free of the
  // specs.
  TQ_FILTER by_id[] = {filters[0]};
  by_id[0].filter_type = TQ_FILTER_FEATURE_ID;
  TQS_FILTER_BLOCK id_block{1, by_id, 0, specs, nullptr};
  // Row 0 is still damaged, yet the filter type error is returned: filters are checked before any
  // row is decoded.
  EXPECT_EQ(
      TQS_test_features(5, fetched.rows.data(), nullptr, 1, &id_block, marks.data(), &passed, ids),
      TQ_INVALID_FILTER_TYPE);
  TQS_free_feature_specs(1, filters.data(), specs);
}

}  // namespace

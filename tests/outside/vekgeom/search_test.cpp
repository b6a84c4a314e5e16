// Search methods over a fixture of filter/feature pairs, the envelope test's agreement with
// the exact answer, decision marks, and relation texts.
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/outside/vekgeom/shape_fixture.h"

namespace vek::test {
namespace {

// Runs pairs of filter and feature shapes through the exact comparison and the envelope test and
// holds both to one table of expected answers. A pair's bit mask says which methods hold, so the
// envelope test may stay undecided but may not contradict the mask. Later tests pin single cases:
// a rectangle filter, refused method codes, marks decided beforehand, and an open ring. The last
// two take the matrix that an SM_CBM comparison fills and evaluate relation texts on it, both as
// written and compiled.
constexpr int kMethods[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16};

// Method n owns bit n, so bit(4) is 16. The highest listed method is 16, which fits in a 32-bit
// unsigned.
constexpr unsigned bit(int method) { return 1u << method; }

// Shapes are kept as factories because Shape is a move-only unique_ptr and each test needs fresh
// ones; a change one test makes to a shape cannot reach the next.
struct Pair {
  const char* name;
  std::function<Shape()> filter;
  std::function<Shape()> feature;
  unsigned holds;  // methods whose relation holds (0 and 1: the envelopes meet)
};

// Each pair whose envelopes meet starts from this mask, including pairs that meet just at an edge
// or a point.
constexpr unsigned kEnv = bit(0) | bit(1);

// To read a row, take the areas sharing an edge: the mask is 1 + 2 + 4 + 16 + 32 + 64 = 119, so
// methods 0, 1, 2, 4, 5 and 6 must pass and 3, 7 and 8 must not, as the interiors do not meet. A
// bit left out is a claim too, since the tests expect a rejection for it. The answer for SM_CBM is
// not read from here.
const Pair kPairs[] = {
    {"disjoint areas", [] { return square(0, 0, 10, 10); }, [] { return square(20, 20, 30, 30); },
     0},
    {"areas sharing an edge", [] { return square(0, 0, 10, 10); },
     [] { return square(10, 0, 20, 10); }, kEnv | bit(2) | bit(4) | bit(5) | bit(6)},
    {"overlapping areas", [] { return square(0, 0, 10, 10); }, [] { return square(5, 5, 15, 15); },
     kEnv | bit(3) | bit(5) | bit(6) | bit(7)},
    {"area inside the filter", [] { return square(0, 0, 10, 10); },
     [] { return square(2, 2, 4, 4); }, kEnv | bit(6) | bit(7) | bit(8) | bit(10) | bit(12)},
    {"equal areas", [] { return square(0, 0, 10, 10); },
     [] {
       // The same ring as the filter but started at the opposite corner, so equality cannot rest
       // on comparing the points index by index.
       return polygon({{10, 10}, {10, 0}, {0, 0}, {0, 10}, {10, 10}});
     },
     kEnv | bit(2) | bit(4) | bit(5) | bit(6) | bit(7) | bit(9) | bit(10) | bit(15)},
    {"point inside the filter area", [] { return square(0, 0, 10, 10); },
     [] { return point(5, 5); }, kEnv | bit(6) | bit(7) | bit(8) | bit(10) | bit(12) | bit(13)},
    {"point on the filter's edge", [] { return square(0, 0, 10, 10); }, [] { return point(10, 5); },
     kEnv | bit(6) | bit(10) | bit(13)},
    {"point filter inside an area", [] { return point(5, 5); }, [] { return square(0, 0, 10, 10); },
     kEnv | bit(6) | bit(7) | bit(8) | bit(9) | bit(11) | bit(13)},
    {"crossing lines",
     [] {
       // The two lines cross at (5,5), which is a vertex of neither, so the meeting point has to
       // be computed from the segments.
       return line({{0, 0}, {10, 10}});
     },
     [] {
       return line({{0, 10}, {10, 0}});
     },
     kEnv | bit(3) | bit(5) | bit(6) | bit(7) | bit(8)},
    {"lines meeting at an end point",
     [] {
       return line({{0, 0}, {10, 0}});
     },
     [] {
       // Both lines end at (10,0), so they meet without their interiors meeting, and bits 7 and 8
       // stay unset.
       return line({{10, 0}, {10, 10}});
     },
     kEnv | bit(2) | bit(5) | bit(6)},
    {"lines sharing a segment",
     [] {
       return line({{0, 0}, {10, 0}});
     },
     [] {
       // The shared stretch runs from x = 5 to x = 10. The lines have no end point in common.
       return line({{5, 0}, {15, 0}});
     },
     kEnv | bit(4) | bit(6) | bit(7) | bit(8)},
    {"equal lines",
     [] {
       return line({{0, 0}, {10, 0}});
     },
     [] {
       // Listed in the opposite direction, since equal lines must be found equal whichever end
       // they start from.
       return line({{10, 0}, {0, 0}});
     },
     kEnv | bit(2) | bit(4) | bit(5) | bit(6) | bit(7) | bit(9) | bit(10) | bit(15)},
    {"line inside the filter area", [] { return square(0, 0, 10, 10); },
     [] {
       return line({{2, 2}, {8, 8}});
     },
     kEnv | bit(6) | bit(7) | bit(8) | bit(10) | bit(12)},
    // A triangle is no rectangle: its envelope holds the point, the triangle does not.
    {"point in the envelope but outside a triangle",
     [] {
       // The long side lies on x + y = 10. The point (8,8) sums to 16 and is outside, though the
       // envelope runs to 10 both ways; (2,2) in the next row sums to 4 and is inside.
       return polygon({{0, 0}, {0, 10}, {10, 0}, {0, 0}});
     },
     [] { return point(8, 8); }, kEnv},
    {"point inside a triangle",
     [] {
       return polygon({{0, 0}, {0, 10}, {10, 0}, {0, 0}});
     },
     [] { return point(2, 2); }, kEnv | bit(6) | bit(7) | bit(8) | bit(10) | bit(12) | bit(13)},
};

// Borrows the filter shape and owns the work memory that the search calls may leave in the spec.
// Declare it after the Shape it points to, so that it is destroyed first; if no work was
// allocated, free gets null and does nothing.
struct SpecGuard {
  SG_FEATURE_SPEC spec{};
  explicit SpecGuard(FEATURE_STRUCT* shape) { spec.shape = shape; }
  ~SpecGuard() { std::free(spec.work); }
};

// One spec serves all methods of a pair, so work kept from one method must not change the answer
// of the next. The mark and the result area start afresh for each method.
TEST(SearchCompare, EveryMethodOverTheFixture) {
  for (const Pair& pair : kPairs) {
    Shape filter = pair.filter();
    Shape feature = pair.feature();
    SpecGuard g(filter.get());
    for (int method : kMethods) {
      SCOPED_TRACE(std::string(pair.name) + ", method " + std::to_string(method));
      // Zero means that nothing is decided yet, which makes the comparison work out the answer and
      // write it to the mark itself.
      int32_t mark = 0;
      SG_RESULT_AREA result{};
      const int rc = SgSearchCompare(&g.spec, feature.get(), method, &mark, &result, 0);
      if (method == SM_CBM) {
        // The comparison passes every pair on; the relation text decides.
        EXPECT_EQ(rc, 0);
        // The matrix must be there because SgRelationEvaluate reads it afterwards to answer the
        // relation text.
        EXPECT_NE(result.flags & SG_RESULT_MATRIX, 0);
        continue;
      }
      const bool holds = (pair.holds & bit(method)) != 0;
      // A return of 0 passes the pair and 1 rejects it, the reverse of a boolean.
      EXPECT_EQ(rc, holds ? 0 : 1);
      // Must-hold and must-not-hold filters read the same answer from the mark.
      EXPECT_EQ(mark & SG_MARK_DECIDED, SG_MARK_DECIDED);
      EXPECT_EQ((mark & SG_MARK_HOLDS) != 0, holds);
    }
  }
}

TEST(SearchEnvelopeTest, NeverContradictsTheExactAnswer) {
  for (const Pair& pair : kPairs) {
    Shape filter = pair.filter();
    Shape feature = pair.feature();
    // The envelope test is given the feature's envelope and not its points, so the envelope is
    // computed first.
    ASSERT_EQ(ZirNvelop(feature.get()), SG_SUCCESS);
    SpecGuard g(filter.get());
    for (int method : kMethods) {
      SCOPED_TRACE(std::string(pair.name) + ", method " + std::to_string(method));
      const int rc = SgSearchEnvelopeTest(&g.spec, &feature->envelope, method);
      // An error code must stop the test here: the checks below look for particular answers and
      // would let an unexpected value through.
      ASSERT_TRUE(rc == SG_ENVP_CANNOT_HOLD || rc == SG_ENVP_UNDECIDED || rc == SG_ENVP_HOLDS)
          << rc;
      if (method == SM_CBM) {
        EXPECT_EQ(rc, SG_ENVP_UNDECIDED);
        continue;
      }
      const bool holds = (pair.holds & bit(method)) != 0;
      // The check runs one way. A definite answer must agree with the table, while an undecided
      // one is accepted whether or not the relation holds.
      if (rc == SG_ENVP_HOLDS) {
        EXPECT_TRUE(holds);
      }
      if (rc == SG_ENVP_CANNOT_HOLD) {
        EXPECT_FALSE(holds);
      }
      // For these methods the envelopes are the whole question, so there is nothing to leave to an
      // exact comparison.
      if (method <= SM_ENVP_BY_GRID) {
        EXPECT_NE(rc, SG_ENVP_UNDECIDED);
      }
    }
  }
}

TEST(SearchEnvelopeTest, DecidesFromARectangleFilter) {
  Shape filter = square(0, 0, 100, 100);
  SpecGuard g(filter.get());
  const ENVELOPE inner{10, 10, 20, 20};
  // Its minx of 0 lies on the filter's left edge, which separates the methods that accept contact
  // from those that do not.
  const ENVELOPE on_edge{0, 10, 20, 20};
  const ENVELOPE outside{200, 200, 300, 300};
  const ENVELOPE across{50, 50, 150, 150};
  EXPECT_EQ(SgSearchEnvelopeTest(&g.spec, &inner, SM_SC_NO_ET), SG_ENVP_HOLDS);
  // Contact with the edge leaves SM_SC_NO_ET to the exact comparison, while SM_SC accepts the same
  // envelope outright.
  EXPECT_EQ(SgSearchEnvelopeTest(&g.spec, &on_edge, SM_SC_NO_ET), SG_ENVP_UNDECIDED);
  EXPECT_EQ(SgSearchEnvelopeTest(&g.spec, &on_edge, SM_SC), SG_ENVP_HOLDS);
  // The feature reaches x = 150 and the filter ends at 100, so part of it must lie outside.
  EXPECT_EQ(SgSearchEnvelopeTest(&g.spec, &across, SM_SC), SG_ENVP_CANNOT_HOLD);
  // Overlapping envelopes prove nothing here: a line from (50,150) through (150,150) to (150,50)
  // has this envelope and misses the square.
  EXPECT_EQ(SgSearchEnvelopeTest(&g.spec, &across, SM_ET_OR_AI), SG_ENVP_UNDECIDED);
  EXPECT_EQ(SgSearchEnvelopeTest(&g.spec, &outside, SM_ET_OR_AI), SG_ENVP_CANNOT_HOLD);
  // Even envelopes far apart stay undecided, because a relation text may ask for just that, as
  // FF*FF**** does.
  EXPECT_EQ(SgSearchEnvelopeTest(&g.spec, &outside, SM_CBM), SG_ENVP_UNDECIDED);
}

TEST(SearchMethods, RefuseCodesOutsideTheList) {
  Shape filter = square(0, 0, 10, 10);
  Shape feature = point(1, 1);
  SpecGuard g(filter.get());
  const ENVELOPE e{1, 1, 1, 1};
  // The values -1 and 17 lie just beyond the ends of the list, and 14 is the gap inside it, so a
  // plain range check would not be enough.
  for (int method : {-1, 14, 17, 100}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(SgSearchEnvelopeTest(&g.spec, &e, method), SG_INVALID_SEARCH_METHOD);
    EXPECT_EQ(SgSearchCompare(&g.spec, feature.get(), method, nullptr, nullptr, 0),
              SG_INVALID_SEARCH_METHOD);
  }
}

// The point (500,500) is far outside the square, so geometry would give 1. The expected 0 can come
// only from the mark.
TEST(SearchCompare, ADecidedMarkAnswersWithoutGeometry) {
  Shape filter = square(0, 0, 10, 10);
  Shape far_away = point(500, 500);
  SpecGuard g(filter.get());
  int32_t mark = SG_MARK_ENVELOPE_HOLDS;  // what the envelope test writes for a passing row
  EXPECT_EQ(SgSearchCompare(&g.spec, far_away.get(), SM_SC, &mark, nullptr, 0), 0);
  EXPECT_EQ(mark, SG_MARK_ENVELOPE_HOLDS);
}

// The mark is already decided, yet option 1 still has the relation worked out: the matrix is
// filled and the relation bits are added beside the decision.
TEST(SearchCompare, OptionOneFillsTheRelationBits) {
  Shape filter = square(0, 0, 10, 10);
  Shape inside = point(5, 5);
  SpecGuard g(filter.get());
  int32_t mark = SG_MARK_ENVELOPE_HOLDS;
  SG_RESULT_AREA result{};
  EXPECT_EQ(SgSearchCompare(&g.spec, inside.get(), SM_ET_OR_AI, &mark, &result, 1), 0);
  EXPECT_EQ(mark & SG_MARK_ENVELOPE_HOLDS, SG_MARK_ENVELOPE_HOLDS);  // the decision stays
  const int32_t expected = SG_MARK_RELATION_BITS | SG_MARK_ENVELOPES_MEET | SG_MARK_INTERSECT |
                           SG_MARK_INTERIORS_MEET | SG_MARK_FEATURE_INSIDE;
  // The mask 0x17f keeps bits 0 to 6 and bit 8; bit 7 and the bits above 8 are not checked.
  EXPECT_EQ(mark & 0x17f, expected);
  // Rows are the filter's interior, boundary and exterior. The first 0 says that the interiors
  // meet in a point, and the F in seventh place that no part of the feature's interior is outside
  // the filter.
  EXPECT_STREQ(result.matrix, "0F2FF1FF2");
}

// SgSubShapeGeneratePolygon accepts the four points although the last, (10,0), is not the first.
// The comparison therefore has to check the filter itself and return an error code, not a 0 or 1
// that reads as an answer.
TEST(SearchCompare, AFilterShapeWithAnOpenRingIsRefused) {
  Shape broken = new_shape();
  const SG_POINT p[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  ASSERT_EQ(SgSubShapeGeneratePolygon(4, 1, nullptr, p, nullptr, nullptr, broken.get()),
            SG_SUCCESS);
  Shape feature = point(5, 5);
  SpecGuard g(broken.get());
  EXPECT_EQ(SgSearchCompare(&g.spec, feature.get(), SM_ET_OR_AI, nullptr, nullptr, 0),
            SG_INVALID_SHAPE);
}

struct RelationCase {
  const char* text;
  int disjoint;  // answer for two disjoint squares
  int inside;    // answer for a point inside a square
};

TEST(RelationEvaluate, TextsOverTwoMatrices) {
  // T matches any dimension, F matches no intersection and * matches anything. For the inside
  // matrix 0F2FF1FF2, T******** holds, but T*F**F*** fails at the third place, where 2 stands for
  // F. So the AND with the bracketed pair gives 0, and the AND with its negation gives 1.
  const RelationCase cases[] = {
      {"FF*FF****", 1, 0},
      {"T********", 0, 1},
      {"'0F2FF1FF2'", 0, 1},
      {"NOT FF*FF****", 0, 1},
      {"ff*ff**** or T********", 1, 1},
      {"T******** AND (FF*FF**** | T*F**F***)", 0, 0},
      {"T******** & !T*F**F***", 0, 1},
      {"(T********)", 0, 1},
  };
  Shape filter = square(0, 0, 10, 10);
  Shape far_square = square(20, 20, 30, 30);
  Shape inside = point(5, 5);
  SpecGuard g(filter.get());
  SG_RESULT_AREA disjoint{}, in{};
  // SM_CBM serves here to fill the matrices: it returns 0 for the disjoint pair as well.
  ASSERT_EQ(SgSearchCompare(&g.spec, far_square.get(), SM_CBM, nullptr, &disjoint, 0), 0);
  ASSERT_EQ(SgSearchCompare(&g.spec, inside.get(), SM_CBM, nullptr, &in, 0), 0);
  for (const RelationCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SgRelationEvaluate(SG_AREA_SHAPE, SG_AREA_SHAPE, nullptr, &disjoint, c.text),
              c.disjoint);
    EXPECT_EQ(SgRelationEvaluate(SG_AREA_SHAPE, SG_POINT_SHAPE, nullptr, &in, c.text), c.inside);
    char* compiled = nullptr;
    ASSERT_EQ(SgCompareCompile(c.text, &compiled), SG_SUCCESS);
    EXPECT_EQ(SgRelationEvaluate(SG_AREA_SHAPE, SG_POINT_SHAPE, nullptr, &in, compiled), c.inside);
    std::free(compiled);
  }
}

TEST(CompareCompile, GivesTheProgramOrASyntaxError) {
  char* compiled = nullptr;
  ASSERT_EQ(SgCompareCompile("not t*f**f*** or FF*FF****", &compiled), SG_SUCCESS);
  // The program is in postfix order behind a leading #, with letters in upper case. NOT binds
  // tighter than OR, so ! follows the first pattern directly and | comes after both operands.
  EXPECT_STREQ(compiled, "#T*F**F***!FF*FF****|");
  std::free(compiled);
  // These cover no text, a pattern shorter than nine characters, a character no pattern allows,
  // unpaired brackets and quotes, a missing operand, a missing operator, and a keyword run into
  // its pattern.
  for (const char* bad : {"", "T*F", "T*F**F**X", "(T********", "T******** OR", "T******** )",
                          "'T********", "T******** T********", "ANDT********"}) {
    SCOPED_TRACE(bad);
    // A non-null filler shows that a refused text sets the pointer back to null. It is not
    // dereferenced or freed.
    compiled = reinterpret_cast<char*>(1);
    EXPECT_EQ(SgCompareCompile(bad, &compiled), SG_RELATION_SYNTAX_ERROR);
    EXPECT_EQ(compiled, nullptr);
  }
}

}  // namespace
}  // namespace vek::test

// Shape records, generators and their checks, parts and measures.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/outside/vekgeom/shape_fixture.h"

namespace vek::test {
namespace {

// Follows shape records from allocation through generation, measuring, copying and joining to
// verification, and checks both the return codes and the fields left in the header. Most tests
// hold library-made shapes in a Shape, which frees them. Those that set up a zero-filled header on
// the stack free its arrays themselves. Stored coordinates are integers in system units; with the
// default scale of 1 they equal the numbers passed in.
TEST(ShapeAllocate, ReusesArraysThatAreLargeEnough) {
  FEATURE_STRUCT s{};  // a caller-owned, zero-filled header, as inside a compressed feature
  ASSERT_EQ(ZirShapeAllocate(&s, 100, 1, 1), SG_SUCCESS);
  POINT* xy = s.points;
  int32_t* z = s.z;
  int32_t* m = s.m;
  ASSERT_NE(xy, nullptr);
  ASSERT_NE(z, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(s.alloc_pts, 100);
  // Requests within the 100 points already allocated keep the same pointers. Even 0 neither frees
  // nor shrinks, so a header can be reused from feature to feature.
  for (int32_t n : {100, 1, 50, 0}) {
    ASSERT_EQ(ZirShapeAllocate(&s, n, 1, 1), SG_SUCCESS);
    EXPECT_EQ(s.points, xy);
    EXPECT_EQ(s.z, z);
    EXPECT_EQ(s.m, m);
  }
  ASSERT_EQ(ZirShapeAllocate(&s, 101, 0, 1), SG_SUCCESS);  // grows; Z no longer wanted
  EXPECT_EQ(s.z, nullptr);
  EXPECT_GE(s.alloc_pts, 101);
  // Index 100 is the last of the 101 requested elements, so this write would run past the end of
  // an array left at its old size.
  s.m[100] = 5;  // the M array grew with the others
  EXPECT_EQ(ZirShapeAllocate(&s, -1, 0, 0), SG_INVALID_PARAM_VALUE);
  // The header is on the stack, so the arrays are freed one by one; z is null by now, which free
  // accepts.
  std::free(s.points);
  std::free(s.z);
  std::free(s.m);
}

TEST(ShapeGenerate, PolygonWithAHoleIsOrientedAndMeasured) {
  // Outer ring listed counterclockwise and the hole clockwise; the generator turns both.
  const SG_POINT p[10] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0},
                          {2, 2}, {2, 4},  {4, 4},   {4, 2},  {2, 2}};
  Shape s = new_shape();
  ASSERT_EQ(SgShapeGeneratePolygon(10, 1, nullptr, p, nullptr, nullptr, s.get()), SG_SUCCESS);
  EXPECT_EQ(s->entity, SG_AREA_SHAPE);
  // All ten points are stored with nothing between the rings: a hole follows its shell directly,
  // and a ring ends where its first point comes back.
  EXPECT_EQ(s->numofpts, 10);
  const ENVELOPE want{0, 0, 10, 10};
  EXPECT_EQ(std::memcmp(&s->envelope, &want, sizeof want), 0);
  double area = 0, length = 0;
  ASSERT_EQ(SgShapeGetArea(s.get(), &area), SG_SUCCESS);
  ASSERT_EQ(SgShapeGetLength(s.get(), &length), SG_SUCCESS);
  // The hole is subtracted: 10 * 10 - 2 * 2 = 96.
  EXPECT_DOUBLE_EQ(area, 96.0);
  // The hole's edge is added to the outer one: 40 + 8 = 48.
  EXPECT_DOUBLE_EQ(length, 48.0);
  int32_t parts = 0, rings = 0;
  ASSERT_EQ(SgShapeGetNumParts(s.get(), &parts, &rings), SG_SUCCESS);
  EXPECT_EQ(parts, 1);
  EXPECT_EQ(rings, 2);
  SG_POINT out[10];
  // Starts at -1 so that the expected 0 shows the call wrote it.
  int32_t part_offsets[1] = {-1};
  int32_t ring_offsets[3] = {0, 0, 0};
  ASSERT_EQ(SgShapeGetAllPoints(s.get(), 1, part_offsets, ring_offsets, out, nullptr, nullptr),
            SG_SUCCESS);
  EXPECT_EQ(part_offsets[0], 0);
  EXPECT_EQ(ring_offsets[1], 5);
  EXPECT_EQ(ring_offsets[2], 0);  // the caller's zero after the last ring stays
  // Outer ring clockwise (y upwards): from (0,0) the next point is up, not right.
  EXPECT_EQ(out[1].x, 0.0);
  EXPECT_EQ(out[1].y, 10.0);
  // The hole counterclockwise: from (2,2) the next point is to the right.
  EXPECT_EQ(out[6].x, 4.0);
  EXPECT_EQ(out[6].y, 2.0);
}

// The offsets give the index at which each part starts, and their number is passed on as the
// number of parts.
struct RefusalCase {
  const char* name;
  std::vector<SG_POINT> points;
  std::vector<int32_t> offsets;
  int rc;
};

TEST(ShapeGenerate, PolygonChecksRefuseBrokenRings) {
  // The bow tie crosses itself at (5,5), and its halves cancel to a signed area of 0, so an area
  // check run first would report SG_SHELL_HAS_NO_AREA instead. The overlapping holes share the
  // square from 3 to 5. With offsets {0, 5} the second ring is a part of its own, while with {0} a
  // ring after the first is treated as a hole. Offsets must increase, which {0, 0} does not.
  const RefusalCase cases[] = {
      {"too few points", {{0, 0}, {1, 0}, {0, 0}}, {0}, SG_TOO_FEW_POINTS},
      {"ring not closed", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {0}, SG_POLYGON_DOES_NOT_CLOSE},
      {"no area", {{0, 0}, {0, 5}, {0, 9}, {0, 0}}, {0}, SG_SHELL_HAS_NO_AREA},
      {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, {0}, SG_SELF_INTERSECTING},
      {"hole outside its shell",
       {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}, {20, 20}, {20, 22}, {22, 22}, {20, 20}},
       {0},
       SG_BAD_OUTER_RING},
      {"overlapping holes",
       {{0, 0},
        {0, 10},
        {10, 10},
        {10, 0},
        {0, 0},
        {1, 1},
        {1, 5},
        {5, 5},
        {5, 1},
        {1, 1},
        {3, 3},
        {3, 7},
        {7, 7},
        {7, 3},
        {3, 3}},
       {0},
       SG_POLYGONS_OVERLAP},
      {"overlapping parts",
       {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}, {5, 5}, {5, 15}, {15, 15}, {15, 5}, {5, 5}},
       {0, 5},
       SG_PARTS_OVERLAP},
      {"part offsets out of order",
       {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}, {20, 20}, {20, 22}, {22, 22}, {20, 20}},
       {0, 0},
       SG_INVALID_PART_OFFSET},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Shape s = new_shape();
    EXPECT_EQ(SgShapeGeneratePolygon(static_cast<int32_t>(c.points.size()),
                                     static_cast<int32_t>(c.offsets.size()), c.offsets.data(),
                                     c.points.data(), nullptr, nullptr, s.get()),
              c.rc);
    // A refused polygon leaves the new shape nil, not half filled.
    EXPECT_TRUE(SgShapeIsNil(s.get()));
  }
}

// Nine points go in and ten are stored, since a separator point takes index 5 between the parts.
// Code that walks the array must expect it there.
TEST(ShapeGenerate, TwoPartsAreSeparatedInTheArray) {
  const SG_POINT p[9] = {{0, 0},   {0, 10},  {10, 10}, {10, 0}, {0, 0},
                         {20, 20}, {20, 22}, {22, 22}, {20, 20}};
  const int32_t offsets[2] = {0, 5};
  Shape s = new_shape();
  ASSERT_EQ(SgShapeGeneratePolygon(9, 2, offsets, p, nullptr, nullptr, s.get()), SG_SUCCESS);
  EXPECT_EQ(s->entity, SG_MULTI_AREA_SHAPE);
  ASSERT_EQ(s->numofpts, 10);
  EXPECT_EQ(s->points[5].x, SG_SEPARATOR_X);
  EXPECT_EQ(s->points[5].y, SG_SEPARATOR_Y);
  int32_t n = 0;
  // Part 0 with ring 0 asks for the whole shape, and the count leaves the separator out: 10 - 1 =
  // 9.
  ASSERT_EQ(SgShapeGetNumPoints(s.get(), 0, 0, &n), SG_SUCCESS);
  EXPECT_EQ(n, 9);
  // Parts and rings are numbered from 1, so this is the second part's outer ring with its four
  // points.
  ASSERT_EQ(SgShapeGetNumPoints(s.get(), 2, 1, &n), SG_SUCCESS);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(SgShapeGetNumPoints(s.get(), 3, 0, &n), SG_PART_NOT_FOUND);
  EXPECT_EQ(ZirShapeVerify(s.get()), SG_SUCCESS);
}

TEST(ShapeGenerate, LinesSimpleOrNot) {
  // The first and the last segment cross at (5,5). The simple-line generator refuses that, while
  // the plain one accepts it.
  const SG_POINT crossing[4] = {{0, 0}, {10, 10}, {10, 0}, {0, 10}};
  const SG_POINT straight[3] = {{0, 0}, {5, 0}, {9, 3}};
  Shape s = new_shape();
  EXPECT_EQ(SgShapeGenerateSimpleLine(4, 1, nullptr, crossing, nullptr, nullptr, s.get()),
            SG_SELF_INTERSECTING);
  ASSERT_EQ(SgShapeGenerateLine(4, 1, nullptr, crossing, nullptr, nullptr, s.get()), SG_SUCCESS);
  EXPECT_EQ(s->entity, SG_LINE_SHAPE);
  // Verify reports the crossing for an entity that allows it as well, so a caller that accepts
  // such lines must not take this code as a broken record.
  EXPECT_EQ(ZirShapeVerify(s.get()), SG_SELF_INTERSECTING);  // a line that is not simple
  ASSERT_EQ(SgSubGenerateLinearShape(4, 1, nullptr, crossing, nullptr, nullptr,
                                     SG_SIMPLE_LINE_SHAPE, s.get()),
            SG_SUCCESS);  // built without the checks
  EXPECT_EQ(ZirShapeVerify(s.get()), SG_SELF_INTERSECTING);
  ASSERT_EQ(SgShapeGenerateSimpleLine(3, 1, nullptr, straight, nullptr, nullptr, s.get()),
            SG_SUCCESS);
  EXPECT_EQ(s->entity, SG_SIMPLE_LINE_SHAPE);
  EXPECT_EQ(ZirShapeVerify(s.get()), SG_SUCCESS);
  // Two equal points make no segment, so the line counts as having too few points although two
  // were passed.
  const SG_POINT same[2] = {{1, 1}, {1, 1}};
  EXPECT_EQ(SgShapeGenerateLine(2, 1, nullptr, same, nullptr, nullptr, s.get()), SG_TOO_FEW_POINTS);
}

TEST(ShapeGenerate, PointsAndTheirMeasures) {
  COORDREF* ref = nullptr;
  ASSERT_EQ(SgCoordRefCreate(&ref), SG_SUCCESS);
  ASSERT_EQ(SgCoordRefSetXY(ref, 0.0, 0.0, 10.0), SG_SUCCESS);
  Shape s = new_shape(ref);
  // The reference is freed before the shape is used, which works because the shape keeps its own
  // copy.
  SgCoordRefFree(ref);
  const SG_POINT p[3] = {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}};
  const double z[3] = {1.0, 2.0, 3.0};
  const double m[3] = {7.0, 8.0, 9.0};
  ASSERT_EQ(SgShapeGeneratePoint(3, p, z, m, s.get()), SG_SUCCESS);
  EXPECT_EQ(s->entity, SG_MULTI_POINT_SHAPE);
  EXPECT_TRUE(SgShapeIs3D(s.get()));
  EXPECT_TRUE(SgShapeIsMeasured(s.get()));
  // X is scaled by the units of 10, so 5.0 is stored as 50. Z has its own scale, still 1, so the
  // highest z stays 3.
  EXPECT_EQ(s->envelope.maxx, 50);
  EXPECT_EQ(s->maxz, 3);
  double lo = 0, hi = 0;
  ASSERT_EQ(SgShapeGetMRange(s.get(), &lo, &hi), SG_SUCCESS);
  EXPECT_EQ(lo, 7.0);
  EXPECT_EQ(hi, 9.0);
  TQ_ENVELOPE e{};
  ASSERT_EQ(SgShapeGetExtent(s.get(), &e), SG_SUCCESS);
  EXPECT_DOUBLE_EQ(e.maxy, 6.0);
  // An x of -1 is below the origin 0 and has no system value, as those start at 0.
  const SG_POINT below{-1.0, 0.0};
  EXPECT_EQ(SgShapeGeneratePoint(1, &below, nullptr, nullptr, s.get()), SG_COORD_OUT_OF_BOUNDS);
  EXPECT_EQ(SgShapeGeneratePoint(0, p, nullptr, nullptr, s.get()), SG_TOO_FEW_POINTS);
}

TEST(ShapeDuplicate, GivesAnIndependentCopy) {
  Shape a = square(0, 0, 10, 10);
  a->fid = 42;
  Shape b = new_shape();
  ASSERT_EQ(SgShapeDuplicate(a.get(), b.get()), SG_SUCCESS);
  EXPECT_NE(a->points, b->points);
  EXPECT_EQ(b->fid, 42);
  EXPECT_EQ(b->numofpts, 5);
  // Changing the source afterwards shows that the copy's points are separate memory.
  a->points[0].x = 3;
  EXPECT_EQ(b->points[0].x, 0);
  EXPECT_TRUE(SgCoordRefIsEqual(a->coordref, b->coordref));
  EXPECT_NE(a->coordref, b->coordref);
}

TEST(ShapeAddPart, JoinsCompatibleShapes) {
  Shape target = square(0, 0, 10, 10);
  Shape apart = square(20, 20, 30, 30);
  Shape overlapping = square(5, 5, 15, 15);
  Shape a_line = line({{0, 0}, {1, 1}});
  EXPECT_EQ(SgShapeAddPart(a_line.get(), target.get(), 0), SG_INCOMPATIBLE_SHAPES);
  // Both refusals come first on purpose: the counts further down also show that they left the
  // target unchanged.
  EXPECT_EQ(SgShapeAddPart(overlapping.get(), target.get(), 0), SG_PARTS_OVERLAP);
  ASSERT_EQ(SgShapeAddPart(apart.get(), target.get(), 0), SG_SUCCESS);
  EXPECT_EQ(target->entity, SG_MULTI_AREA_SHAPE);
  // Five points, a separator and five more points.
  EXPECT_EQ(target->numofpts, 11);
  EXPECT_EQ(target->envelope.maxx, 30);
  double area = 0;
  ASSERT_EQ(SgShapeGetArea(target.get(), &area), SG_SUCCESS);
  EXPECT_DOUBLE_EQ(area, 200.0);
  EXPECT_EQ(ZirShapeVerify(target.get()), SG_SUCCESS);
}

TEST(ShapeVerify, FindsMisplacedSeparators) {
  FEATURE_STRUCT s{};
  ASSERT_EQ(ZirShapeAllocate(&s, 4, 0, 0), SG_SUCCESS);
  // The two separators stand side by side, so the part between them would have no points.
  const POINT p[4] = {
      {0, 0}, {SG_SEPARATOR_X, SG_SEPARATOR_Y}, {SG_SEPARATOR_X, SG_SEPARATOR_Y}, {5, 5}};
  std::memcpy(s.points, p, sizeof p);
  s.numofpts = 4;
  s.entity = SG_MULTI_POINT_SHAPE;
  EXPECT_EQ(ZirShapeVerify(&s), SG_BAD_PART_SEPARATOR);
  // The separators are still wrong, yet the entity error is returned, so the entity type is
  // checked first.
  s.entity = 99;
  EXPECT_EQ(ZirShapeVerify(&s), SG_INVALID_ENTITY_TYPE);
  std::free(s.points);
}

TEST(ShapeMemcpy, CopiesIntoACallerHeaderWithoutTouchingItsReference) {
  Shape src = line({{0, 0}, {3, 4}});
  src->fid = 9;
  FEATURE_STRUCT dst{};
  // A made-up address that is compared but not dereferenced. A copy that followed, freed or
  // replaced the target's reference would show up here.
  COORDREF* mine = reinterpret_cast<COORDREF*>(0x1);  // the target's own slot stays as it is
  dst.coordref = mine;
  ASSERT_EQ(ZirShapeMemcpy(&dst, src.get()), SG_SUCCESS);
  EXPECT_EQ(dst.coordref, mine);
  EXPECT_EQ(dst.fid, 9);
  EXPECT_EQ(dst.numofpts, 2);
  // The sides are 3 and 4, so the stored length is 5; it is copied along with the points.
  EXPECT_DOUBLE_EQ(dst.length, 5.0);
  EXPECT_EQ(dst.points[1].y, 4);
  std::free(dst.points);
}

}  // namespace
}  // namespace vek::test

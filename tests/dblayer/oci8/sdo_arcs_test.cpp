// Circular arcs: angles, centres from three points, extents, signed areas, densifying and
// the orientation reversal of rings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "dblayer/oci8/sdo/sdo_geometry.h"

namespace {

using vek::sdo::arc_extent;
using vek::sdo::arc_from_curve;
using vek::sdo::arc_from_points;
using vek::sdo::arc_segment_area;
using vek::sdo::ring_area;
constexpr double kPi = std::numbers::pi;

TEST(Arc, QuarterArcAnglesAndMiddlePointByDirection) {
  const sdoARC ccw = arc_from_curve(1, 0, 0, 1, 0, 0, 8);
  EXPECT_DOUBLE_EQ(ccw.start_angle, 0);
  EXPECT_DOUBLE_EQ(ccw.end_angle, kPi / 2);
  EXPECT_DOUBLE_EQ(ccw.mx, std::cos(kPi / 4));
  EXPECT_DOUBLE_EQ(ccw.my, std::sin(kPi / 4));
  const sdoARC cw = arc_from_curve(1, 0, 0, 1, 0, 0, 0);
  EXPECT_DOUBLE_EQ(cw.end_angle, kPi / 2 - 2 * kPi);
  // The long way round passes through the third quadrant.
  EXPECT_NEAR(cw.mx, -std::cos(kPi / 4), 1e-15);
  EXPECT_NEAR(cw.my, -std::sin(kPi / 4), 1e-15);
}

TEST(Arc, CentreFromThreePoints) {
  const sdoARC half = arc_from_points(1, 0, 0, 1, -1, 0);
  EXPECT_NEAR(half.cx, 0, 1e-12);
  EXPECT_NEAR(half.cy, 0, 1e-12);
  EXPECT_DOUBLE_EQ(half.radius, 1);
  EXPECT_EQ(half.flags, 8 | 0x10);
  // A full circle: start and end coincide; the centre is the midpoint of start and middle.
  const sdoARC full = arc_from_points(2, 0, 0, 0, 2, 0);
  EXPECT_DOUBLE_EQ(full.cx, 1);
  EXPECT_DOUBLE_EQ(full.cy, 0);
  EXPECT_EQ(full.flags & 0x10, 0);
  // Collinear points give no usable centre.
  const sdoARC flat = arc_from_points(1, 1, 2, 2, 3, 3);
  EXPECT_EQ(flat.cx, 0);
  EXPECT_EQ(flat.cy, 0);
}

TEST(Arc, ExtentTakesOnlyTheExtremePointsPassed) {
  const sdoARC quarter = arc_from_curve(2, 0, 0, 2, 0, 0, 8 | 0x10);
  double box[4] = {0, 0, 2, 0};
  arc_extent(quarter, box);
  EXPECT_EQ(box[3], 2);  // north reached
  EXPECT_EQ(box[0], 0);  // west not
  const sdoARC three_quarters = arc_from_curve(2, 0, 0, -2, 0, 0, 8 | 0x10);
  double box2[4] = {0, -2, 2, 0};
  arc_extent(three_quarters, box2);
  EXPECT_EQ(box2[0], -2);
  EXPECT_EQ(box2[3], 2);
}

TEST(RingArea, SignFollowsTheDirection) {
  const double cw[] = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
  const double ccw[] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
  EXPECT_DOUBLE_EQ(ring_area(cw, 5), 1);
  EXPECT_DOUBLE_EQ(ring_area(ccw, 5), -1);
}

TEST(RingArea, ArcSegmentsAgainstAnalyticAreas) {
  // Half disc of radius 1 over its diameter: pi/2, negative when counterclockwise.
  const sdoARC half = arc_from_curve(1, 0, -1, 0, 0, 0, 8 | 0x10);
  EXPECT_NEAR(arc_segment_area(half), -kPi / 2, 1e-12);
  // Quarter arc of radius 2: segment = (pi/2 - 1) * 4 / 2, clockwise positive.
  const sdoARC quarter = arc_from_curve(0, 2, 2, 0, 0, 0, 0x10);
  EXPECT_NEAR(arc_segment_area(quarter), (kPi / 2 - 1) * 2, 1e-12);
  // Three quarters (span above pi): the disc minus the small segment.
  const sdoARC big = arc_from_curve(2, 0, 0, -2, 0, 0, 8 | 0x10);
  EXPECT_NEAR(arc_segment_area(big), -(kPi * 4 - (kPi / 2 - 1) * 2), 1e-12);
}

// A one-part line buffer with one arc from point 0 to point 1.
std::vector<unsigned char> arc_line(double sx, double sy, double ex, double ey, double cx,
                                    double cy, int32_t flags) {
  std::vector<unsigned char> b;
  auto put = [&](auto v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    b.insert(b.end(), p, p + sizeof v);
  };
  put(0x32u | 0x20000000u);
  for (double v : {std::fmin(sx, ex), std::fmin(sy, ey), std::fmax(sx, ex), std::fmax(sy, ey)}) put(v);
  put(int32_t{1});
  put(int32_t{2});
  put(int32_t{0});
  for (double v : {sx, sy, ex, ey}) put(v);
  put(int32_t{1});
  put(int32_t{0});
  put(int32_t{1});
  put(cx);
  put(cy);
  put(flags);
  return b;
}

std::vector<double> densified_points(const std::vector<unsigned char>& b) {
  int32_t size = 0;
  void* copy = db_sqltype_densify_curves(b.data(), static_cast<int32_t>(b.size()), &size);
  if (copy == nullptr) return {};
  int32_t n = 0;
  std::memcpy(&n, static_cast<char*>(copy) + 4 + 32 + 4, 4);
  std::vector<double> xy(static_cast<size_t>(2 * n));
  std::memcpy(xy.data(), static_cast<char*>(copy) + 4 + 32 + 8 + 4, xy.size() * 8);
  EXPECT_EQ(size, 4 + 32 + 8 + 4 + 16 * n);
  std::free(copy);
  return xy;
}

TEST(Densify, PointsEveryTwoDegreesOnTheCircle) {
  const double a = 7 * kPi / 180;
  const auto seven = densified_points(arc_line(1, 0, std::cos(a), std::sin(a), 0, 0, 8 | 0x10));
  // w = 3: the start point, one step of 7/3 degrees, then the end point.
  ASSERT_EQ(seven.size(), 6u);
  EXPECT_NEAR(seven[2], std::cos(a / 3), 1e-12);
  EXPECT_NEAR(seven[3], std::sin(a / 3), 1e-12);
  EXPECT_NEAR(seven[4], std::cos(a), 1e-12);

  const double b = 5 * kPi / 180;
  EXPECT_EQ(densified_points(arc_line(1, 0, std::cos(b), std::sin(b), 0, 0, 8 | 0x10)).size(), 4u);

  // A half circle of radius 3, clockwise from east: through the south, every point on the circle.
  const auto half = densified_points(arc_line(3, 0, -3, 0, 0, 0, 0x10));
  ASSERT_GT(half.size(), 100u);
  for (size_t i = 0; i < half.size(); i += 2) {
    EXPECT_NEAR(std::hypot(half[i], half[i + 1]), 3, 1e-9);
    EXPECT_LE(half[i + 1], 1e-9);
  }
}

TEST(Densify, OnlyLinesAndPolygonsWithArcs) {
  const double point[] = {1, 2};
  std::vector<unsigned char> b(4 + sizeof point);
  const uint32_t t = 1;
  std::memcpy(b.data(), &t, 4);
  std::memcpy(b.data() + 4, point, sizeof point);
  int32_t size = 5;
  EXPECT_EQ(db_sqltype_densify_curves(b.data(), static_cast<int32_t>(b.size()), &size), nullptr);
  auto line = arc_line(1, 0, 0, 1, 0, 0, 8);
  line.resize(line.size() - 10);  // a cut curve record
  EXPECT_EQ(db_sqltype_densify_curves(line.data(), static_cast<int32_t>(line.size()), &size), nullptr);
}

struct Geometry {
  sdoGEOMETRY* g = sdoGEOMETRY_Create();
  Geometry(int32_t type, std::vector<int32_t> e, std::vector<double> o) {
    g->type = type;
    g->element_count = static_cast<int32_t>(e.size() / 3);
    g->elements = static_cast<int32_t*>(std::malloc(e.size() * sizeof(int32_t)));
    std::copy(e.begin(), e.end(), g->elements);
    g->ordinate_count = static_cast<int32_t>(o.size());
    g->ordinates = static_cast<double*>(std::malloc(o.size() * sizeof(double)));
    std::copy(o.begin(), o.end(), g->ordinates);
  }
  ~Geometry() { sdoGEOMETRY_Free(g); }
  std::vector<int32_t> elements() const { return {g->elements, g->elements + 3 * g->element_count}; }
  std::vector<double> ordinates() const { return {g->ordinates, g->ordinates + g->ordinate_count}; }
};

TEST(Reverse, SimpleRingsAndCompoundRings) {
  Geometry square(2003, {1, 1003, 1}, {0, 0, 0, 1, 1, 1, 1, 0, 0, 0});
  ASSERT_EQ(sdoGEOMETRY_ReverseOrientation(square.g), 0);
  EXPECT_EQ(square.ordinates(), (std::vector<double>{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}));

  // Straight run (0,0) (4,0) (4,2) then an arc (4,2) (2,3) (0,2) and a straight run back to
  // (0,0): the runs swap order, and each starts where the one before it ends.
  Geometry ring(2003, {1, 1005, 3, 1, 2, 1, 5, 2, 2, 9, 2, 1},
                {0, 0, 4, 0, 4, 2, 2, 3, 0, 2, 0, 0});
  ASSERT_EQ(sdoGEOMETRY_ReverseOrientation(ring.g), 0);
  EXPECT_EQ(ring.ordinates(), (std::vector<double>{0, 0, 0, 2, 2, 3, 4, 2, 4, 0, 0, 0}));
  EXPECT_EQ(ring.elements(), (std::vector<int32_t>{1, 1005, 3, 1, 2, 1, 3, 2, 2, 7, 2, 1}));
  // Reversed twice it is what it was.
  ASSERT_EQ(sdoGEOMETRY_ReverseOrientation(ring.g), 0);
  EXPECT_EQ(ring.elements(), (std::vector<int32_t>{1, 1005, 3, 1, 2, 1, 5, 2, 2, 9, 2, 1}));
  EXPECT_EQ(ring.ordinates(), (std::vector<double>{0, 0, 4, 0, 4, 2, 2, 3, 0, 2, 0, 0}));

  Geometry line(2002, {1, 2, 1}, {0, 0, 1, 1});
  EXPECT_EQ(sdoGEOMETRY_ReverseOrientation(line.g), -199);
}

TEST(Reverse, ACounterclockwiseExteriorComesBackAsAnInteriorRing) {
  // The shape buffer's counterclockwise ring is 2003; reversing it makes it clockwise.
  Geometry ring(2003, {1, 2003, 1}, {0, 0, 1, 0, 1, 1, 0, 1, 0, 0});
  ASSERT_EQ(sdoGEOMETRY_ReverseOrientation(ring.g), 0);
  EXPECT_GT(ring_area(ring.g->ordinates, 5), 0);
}

TEST(SwapShapeBuffer, TwiceIsTheSameAndCountsAreBounded) {
  auto b = arc_line(1, 0, 0, 1, 0, 0, 8);
  const auto original = b;
  ASSERT_EQ(db_sqltype_swap_shape_buffer(b.data(), static_cast<int32_t>(b.size()), 0), 0);
  EXPECT_NE(b, original);
  EXPECT_EQ(b[3], 0x32);  // the type word's low byte now last
  ASSERT_EQ(db_sqltype_swap_shape_buffer(b.data(), static_cast<int32_t>(b.size()), 1), 0);
  EXPECT_EQ(b, original);
  b.resize(b.size() - 1);
  EXPECT_EQ(db_sqltype_swap_shape_buffer(b.data(), static_cast<int32_t>(b.size()), 0), -199);
}

}  // namespace

// Circular arcs between the shape buffer's curve records and SDO_GEOMETRY's three-point form:
// angles, extents, signed areas of rings and arc segments.
#include <cmath>
#include <initializer_list>
#include <utility>
#include <numbers>

#include "dblayer/oci8/sdo/sdo_geometry.h"

namespace vek::sdo {
namespace {
constexpr double kPi = std::numbers::pi;
constexpr int32_t kCounterclockwise = 8;
constexpr int32_t kLessThanCircle = 0x10;

// Each quadrant owns the axis point where it begins counterclockwise: east belongs to 1, north to
// 2, west to 3, south to 4. arc_extent relies on this when it counts crossings.
int quadrant(double x, double y, double cx, double cy) {
  if (x > cx && y >= cy) return 1;
  if (x <= cx && y > cy) return 2;
  if (x >= cx || y > cy) return 4;
  return 3;
}
}  // namespace

void arc_angles(sdoARC& arc, bool counterclockwise) {
  // The mean of both distances evens out small differences between the end points.
  arc.radius = (std::hypot(arc.sx - arc.cx, arc.sy - arc.cy) +
                std::hypot(arc.ex - arc.cx, arc.ey - arc.cy)) /
               2;
  double a = std::atan2(arc.sy - arc.cy, arc.sx - arc.cx);
  double b = std::atan2(arc.ey - arc.cy, arc.ex - arc.cx);
  for (double* angle : {&a, &b}) {
    while (*angle > kPi) *angle -= 2 * kPi;
    while (*angle <= -kPi) *angle += 2 * kPi;
  }
  // The end angle is unwrapped to lie beyond the start in the direction of travel:
  // counterclockwise from 170 to -170 degrees it becomes 190, a span of 20. Equal angles become a
  // full turn.
  if (counterclockwise) {
    if (b <= a) b += 2 * kPi;
  } else if (b >= a) {
    b -= 2 * kPi;
  }
  arc.start_angle = a;
  arc.end_angle = b;
}

sdoARC arc_from_curve(double sx, double sy, double ex, double ey, double cx, double cy,
                      int32_t flags) {
  sdoARC arc{};
  arc.sx = sx;
  arc.sy = sy;
  arc.ex = ex;
  arc.ey = ey;
  arc.cx = cx;
  arc.cy = cy;
  arc.flags = flags;
  arc_angles(arc, (flags & kCounterclockwise) != 0);
  // The unwrapped end angle puts the mean on the arc itself: 170 and 190 degrees give 180, where
  // 170 and -170 would give 0, the opposite side.
  const double mid = (arc.start_angle + arc.end_angle) / 2;
  arc.mx = cx + arc.radius * std::cos(mid);
  arc.my = cy + arc.radius * std::sin(mid);
  return arc;
}

sdoARC arc_from_points(double sx, double sy, double mx, double my, double ex, double ey) {
  sdoARC arc{};
  arc.sx = sx;
  arc.sy = sy;
  arc.mx = mx;
  arc.my = my;
  arc.ex = ex;
  arc.ey = ey;
  if (std::fabs(sx - ex) > 1e-10 || std::fabs(sy - ey) > 1e-10) {
    // The perpendicular bisectors of (s, m) and (m, e): a1 x + b1 y = c1, a2 x + b2 y = c2.
    const double a1 = mx - sx, b1 = my - sy;
    const double c1 = (mx * mx - sx * sx + my * my - sy * sy) / 2;
    const double a2 = ex - mx, b2 = ey - my;
    const double c2 = (ex * ex - mx * mx + ey * ey - my * my) / 2;
    const double det = a1 * b2 - a2 * b1;
    if (std::fabs(det) < 1e-10) {
      arc.cx = 0;
      arc.cy = 0;
    } else {
      // Cramer's rule: (2,0), (1,1), (0,0) give det 2 and the centre (1,0).
      arc.cx = (c1 * b2 - c2 * b1) / det;
      arc.cy = (a1 * c2 - a2 * c1) / det;
    }
  } else {
    // Coinciding ends mean a full circle whose middle point lies opposite the start, so the centre
    // is halfway between them.
    arc.cx = (sx + mx) / 2;
    arc.cy = (sy + my) / 2;
  }
  // The cross product is positive when the middle point lies right of the chord from start to end.
  // Exactly coinciding ends give 0, so a full circle counts as clockwise.
  const bool ccw = (mx - sx) * (ey - sy) - (my - sy) * (ex - sx) > 0;
  arc_angles(arc, ccw);
  arc.flags = (ccw ? kCounterclockwise : 0) |
              (std::fabs(arc.start_angle - arc.end_angle) < 2 * kPi ? kLessThanCircle : 0);
  return arc;
}

// Shoelace sum over interleaved x, y pairs, positive for clockwise rings: the unit square taken
// counterclockwise gives -1. Measuring y from the last point keeps the products small and makes
// that point's own term zero, so the loop stops at n - 2.
double ring_area(const double* xy, int32_t n) {
  if (n < 3) return 0;
  auto x = [&](int32_t i) { return xy[2 * i]; };
  auto y = [&](int32_t i) { return xy[2 * i + 1]; };
  const double a = y(n - 1);
  double sum = (x(1) - x(n - 1)) * (y(0) - a);
  for (int32_t i = 1; i <= n - 2; ++i) sum += (x(i + 1) - x(i - 1)) * (y(i) - a);
  return sum / 2;
}

double arc_segment_area(const sdoARC& arc) {
  double span = std::fabs(arc.start_angle - arc.end_angle);
  const bool large = span > kPi;
  if (large) span = 2 * kPi - span;
  double area = (span - std::sin(span)) * arc.radius * arc.radius / 2;
  if (large) area = kPi * arc.radius * arc.radius - area;
  return (arc.flags & kCounterclockwise) != 0 ? -area : area;
}

void arc_extent(const sdoARC& arc, double box[4]) {
  int q1 = quadrant(arc.sx, arc.sy, arc.cx, arc.cy);
  int q2 = quadrant(arc.ex, arc.ey, arc.cx, arc.cy);
  if (q1 == q2 && (arc.flags & kLessThanCircle) != 0) return;
  // A clockwise arc is walked backwards, so the loop below handles one direction only.
  if ((arc.flags & kCounterclockwise) == 0) std::swap(q1, q2);
  if (q1 >= q2) q2 += 4;
  // Leaving quadrant q counterclockwise passes one extreme point: from 1 to 3 the top and the left
  // are added, from 4 to 1 (as 5) the right. The box is only widened, so the caller must have
  // initialised it.
  for (int q = q1; q < q2; ++q) {
    double px = arc.cx, py = arc.cy;
    switch (q % 4) {
      case 0: px += arc.radius; break;
      case 1: py += arc.radius; break;
      case 2: px -= arc.radius; break;
      default: py -= arc.radius; break;
    }
    box[0] = std::fmin(box[0], px);
    box[1] = std::fmin(box[1], py);
    box[2] = std::fmax(box[2], px);
    box[3] = std::fmax(box[3], py);
  }
}

}  // namespace vek::sdo

// Small shapes for the geometry tests, built in system units (origin 0, units 1).
#ifndef VEK_TESTS_OUTSIDE_VEKGEOM_SHAPE_FIXTURE_H
#define VEK_TESTS_OUTSIDE_VEKGEOM_SHAPE_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "outside/vekgeom/vekgeom.h"

namespace vek::test {

// Builds small shapes through the library's own generators and hands each out in a unique_ptr that
// releases it with SgShapeFree. The point, line and polygon helpers start from new_shape with no
// reference given, and square goes through polygon. A failing generator is recorded as a test
// failure, but the shape is still returned and the test runs on.
struct ShapeDeleter {
  void operator()(FEATURE_STRUCT* s) const { SgShapeFree(s); }
};
using Shape = std::unique_ptr<FEATURE_STRUCT, ShapeDeleter>;

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one.
inline Shape new_shape(const COORDREF* ref = nullptr) {
  FEATURE_STRUCT* s = nullptr;
  EXPECT_EQ(SgShapeCreate(ref, &s), SG_SUCCESS);
  return Shape(s);
}

inline std::vector<SG_POINT> pts(std::initializer_list<SG_POINT> list) { return list; }

inline Shape point(double x, double y) {
  Shape s = new_shape();
  const SG_POINT p{x, y};
  EXPECT_EQ(SgShapeGeneratePoint(1, &p, nullptr, nullptr, s.get()), SG_SUCCESS);
  return s;
}

inline Shape line(std::initializer_list<SG_POINT> list) {
  Shape s = new_shape();
  const std::vector<SG_POINT> p(list);
  EXPECT_EQ(SgShapeGenerateLine(static_cast<int32_t>(p.size()), 1, nullptr, p.data(), nullptr,
                                nullptr, s.get()),
            SG_SUCCESS);
  return s;
}

inline Shape polygon(std::initializer_list<SG_POINT> list) {
  Shape s = new_shape();
  const std::vector<SG_POINT> p(list);
  EXPECT_EQ(SgShapeGeneratePolygon(static_cast<int32_t>(p.size()), 1, nullptr, p.data(), nullptr,
                                   nullptr, s.get()),
            SG_SUCCESS);
  return s;
}

// Lists the corners clockwise with y upwards and repeats the first, since a ring must close: five
// points for four corners.
inline Shape square(double x0, double y0, double x1, double y1) {
  return polygon({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}});
}

}  // namespace vek::test

#endif

// What the insert and edit stream tests share: the host's feature ids, a host configuration
// that hands them out, and compressed shapes in system units.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/db_host.h"
#include "vek/tqs_shape.h"

namespace vek::test::features {

// The host's feature ids: ascending from next, or descending from next when down is set.
struct Ids {
  static inline int32_t next = 1;
  static inline bool down = false;
};

inline DB_HOST_CONFIG config(int32_t autocommit = 0) {
  DB_HOST_CONFIG c = vek::test::host_config(autocommit, 5);
  c.next_fid_callback = [](void*, int32_t, int32_t) {
    return Ids::down ? Ids::next-- : Ids::next++;
  };
  return c;
}

// A compressed shape in system units: a point (side 0), a square, or a line of n points.
struct Shape {
  TQS_COMP_FEATURE f{};
  Shape(int32_t x, int32_t y, int32_t side, int32_t line_points = 0, int32_t bits = 0,
        int32_t z = 0, int32_t m = 0) {
    const int32_t n = line_points > 0 ? line_points : side == 0 ? 1 : 5;
    EXPECT_EQ(TQS_comp_feature_alloc(&f, n, bits, 1), 0);
    FEATURE_STRUCT& s = f.shape;
    s.numofpts = n;
    if (line_points > 0) {
      s.entity = SG_SIMPLE_LINE_SHAPE;
      for (int32_t i = 0; i < n; ++i) s.points[i] = POINT{x + i * side, y + (i % 2) * side};
      s.envelope = ENVELOPE{x, y, x + (n - 1) * side, y + side};
      s.length = static_cast<double>(n - 1) * side * 1.414;
    } else if (side == 0) {
      s.entity = SG_POINT_SHAPE;
      s.points[0] = POINT{x, y};
      s.envelope = ENVELOPE{x, y, x, y};
    } else {
      s.entity = SG_AREA_SHAPE;
      const POINT ring[5] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
      std::memcpy(s.points, ring, sizeof ring);
      s.envelope = ENVELOPE{x, y, x + side, y + side};
      s.area = static_cast<double>(side) * side;
      s.length = 4.0 * side;
    }
    if (s.z != nullptr)
      for (int32_t i = 0; i < n; ++i) s.z[i] = z + i;
    if (s.m != nullptr)
      for (int32_t i = 0; i < n; ++i) s.m[i] = m + i;
    s.minz = z;
    s.maxz = z + n - 1;
    s.minm = m;
    s.maxm = m + n - 1;
    const ENVELOPE e = s.envelope;
    EXPECT_EQ(TQS_feature_compress(&f, bits), 0);
    s.envelope = e;
  }
  ~Shape() { TQS_comp_feature_free(&f); }
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;
};

}  // namespace vek::test::features

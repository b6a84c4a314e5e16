// The polygons of the spatial benchmarks: buffers of uniformly placed points in a 1e6 x 1e6
// domain, radius 5 to 100, as closed rings of 17 vertices (16 corners and the first again),
// each with an integer and a text attribute. A fixed seed makes every run and every program
// see the same polygons. A layer of another aspect (height / width) keeps the domain's area;
// centres keep every buffer inside it, since system units are never negative.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vek::bench {

struct Polygon {
  int32_t id;
  std::string name;
  double cx, cy, radius;
  double x[17];
  double y[17];
};

inline constexpr double kDomain = 1e6;
inline constexpr uint64_t kPolygonSeed = 20261217;

inline std::vector<Polygon> make_polygons(int count, uint64_t seed = kPolygonSeed,
                                          double aspect = 1.0) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> place(0.0, kDomain);
  std::uniform_real_distribution<double> size(5.0, 100.0);
  const double stretch = std::sqrt(aspect);
  const double width = kDomain / stretch, height = kDomain * stretch;
  std::vector<Polygon> out(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Polygon& p = out[static_cast<std::size_t>(i)];
    p.id = i + 1;
    p.name = "polygon " + std::to_string(i + 1);
    p.cx = std::clamp(place(random) / stretch, 100.0, width - 100.0);
    p.cy = std::clamp(place(random) * stretch, 100.0, height - 100.0);
    p.radius = size(random);
    for (int k = 0; k < 16; ++k) {
      const double a = 2.0 * M_PI * k / 16.0;
      p.x[k] = p.cx + p.radius * std::cos(a);
      p.y[k] = p.cy + p.radius * std::sin(a);
    }
    p.x[16] = p.x[0];
    p.y[16] = p.y[0];
  }
  return out;
}

}  // namespace vek::bench

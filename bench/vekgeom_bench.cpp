// The search comparison of a window filter against star polygons of 10, 100 and 1000
// vertices, next to a baseline that builds the same GEOS polygon from the same integer
// arrays each time and runs the prepared predicate on the prepared window.
//
// Windows: "corner" lies inside the polygon's envelope but outside the polygon (the full
// answer is needed and it is no), "edge" crosses the polygon's boundary (yes).
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "outside/vekgeom/vekgeom.h"

namespace {

constexpr double kCentre = 100000.0;
constexpr double kOuter = 50000.0;
constexpr double kInner = 20000.0;

FEATURE_STRUCT* star(int vertices) {
  std::vector<SG_POINT> p;
  for (int i = 0; i < vertices; ++i) {
    const double a = 2.0 * M_PI * i / vertices;
    const double r = i % 2 == 0 ? kOuter : kInner;
    p.push_back({std::round(kCentre + r * std::cos(a)), std::round(kCentre + r * std::sin(a))});
  }
  p.push_back(p.front());
  FEATURE_STRUCT* s = nullptr;
  SgShapeCreate(nullptr, &s);
  if (SgShapeGeneratePolygon(static_cast<int32_t>(p.size()), 1, nullptr, p.data(), nullptr, nullptr,
                             s) != SG_SUCCESS) {
    std::abort();
  }
  return s;
}

FEATURE_STRUCT* window(bool edge) {
  const double lo = edge ? kCentre + kOuter - 1000.0 : kCentre - kOuter + 100.0;
  const double hi = lo + 600.0;
  const double ylo = edge ? kCentre - 300.0 : kCentre - kOuter + 100.0;
  const TQ_ENVELOPE e{lo, ylo, hi, ylo + 600.0};
  FEATURE_STRUCT* s = nullptr;
  SgShapeCreate(nullptr, &s);
  if (SgShapeGenerateRectangle(&e, s) != SG_SUCCESS) std::abort();
  return s;
}

void BM_SearchCompare(benchmark::State& state) {
  FEATURE_STRUCT* feature = star(static_cast<int>(state.range(0)));
  FEATURE_STRUCT* filter = window(state.range(1) != 0);
  SG_FEATURE_SPEC spec{};
  spec.shape = filter;
  const int expected = state.range(1) != 0 ? 0 : 1;
  for (auto _ : state) {
    int32_t mark = 0;
    const int rc = SgSearchCompare(&spec, feature, SM_ET_OR_AI, &mark, nullptr, 0);
    if (rc != expected) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(rc);
  }
  std::free(spec.work);
  SgShapeFree(filter);
  SgShapeFree(feature);
}

// The same polygon rebuilt in GEOS from the shape's integer arrays for every test.
GEOSGeometry* polygon_from(GEOSContextHandle_t h, const FEATURE_STRUCT& s,
                           std::vector<double>& coords) {
  coords.resize(static_cast<size_t>(s.numofpts) * 2);
  for (int32_t i = 0; i < s.numofpts; ++i) {
    coords[2 * static_cast<size_t>(i)] = s.points[i].x;
    coords[2 * static_cast<size_t>(i) + 1] = s.points[i].y;
  }
  GEOSCoordSequence* seq =
      GEOSCoordSeq_copyFromBuffer_r(h, coords.data(), static_cast<unsigned int>(s.numofpts), 0, 0);
  GEOSGeometry* ring = GEOSGeom_createLinearRing_r(h, seq);
  return GEOSGeom_createPolygon_r(h, ring, nullptr, 0);
}

void BM_GeosPreparedBaseline(benchmark::State& state) {
  GEOSContextHandle_t h = GEOS_init_r();
  FEATURE_STRUCT* feature = star(static_cast<int>(state.range(0)));
  FEATURE_STRUCT* filter = window(state.range(1) != 0);
  std::vector<double> coords;
  GEOSGeometry* win = polygon_from(h, *filter, coords);
  const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, win);
  const char expected = state.range(1) != 0 ? 1 : 0;
  for (auto _ : state) {
    GEOSGeometry* g = polygon_from(h, *feature, coords);
    const char rc = GEOSPreparedIntersects_r(h, prepared, g);
    if (rc != expected) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(rc);
    GEOSGeom_destroy_r(h, g);
  }
  GEOSPreparedGeom_destroy_r(h, prepared);
  GEOSGeom_destroy_r(h, win);
  SgShapeFree(filter);
  SgShapeFree(feature);
  GEOS_finish_r(h);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t edge : {0, 1}) {
    for (int64_t n : {10, 100, 1000}) b->Args({n, edge});
  }
  b->ArgNames({"vertices", "edge"});
}

BENCHMARK(BM_SearchCompare)->Apply(Sizes);
BENCHMARK(BM_GeosPreparedBaseline)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();

// The client's shape operations beside GEOS and PROJ called directly on the same shapes:
// relate (intersects as GEOS answers it: touching or not), intersect, buffer and
// change_coordref of a star polygon of 100 vertices against a square that cuts it. Prints
// each pair's ratio of throughput (client / direct; 1.0 is as fast as the direct call).
#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "vekapi/tq_api.h"

namespace {

// Distinct corners only: star_points() repeats the first one, so the ring handed on has 101
// points. The count must stay even, or two outer corners would meet where the ring closes.
constexpr int kVertices = 100;

std::vector<SG_POINT> star_points() {
  std::vector<SG_POINT> p;
  for (int i = 0; i < kVertices; ++i) {
    // Even corners lie 5.0 from the centre (10, 40), odd ones 2.0. For i = 0 that gives (15, 40);
    // for i = 1 the angle is about 0.0628 and the point rounds to (11.996, 40.126).
    const double a = 2.0 * M_PI * i / kVertices;
    const double r = i % 2 == 0 ? 5.0 : 2.0;
    p.push_back({std::round((10.0 + r * std::cos(a)) * 1000.0) / 1000.0,
                 std::round((40.0 + r * std::sin(a)) * 1000.0) / 1000.0});
  }
  // A copy of the first point, not one computed at a full turn, makes both ends exactly equal,
  // which a GEOS linear ring requires.
  p.push_back(p.front());
  return p;
}

// The star spans about 5 to 15 in x and 35 to 45 in y, so this square takes in its centre and
// upper right and leaves the rest outside.
const std::vector<SG_POINT> kSquare{{9, 39}, {9, 46}, {16, 46}, {16, 39}, {9, 39}};

struct Fixture {
  COORDREF* ref = nullptr;
  COORDREF* merc = nullptr;
  TQS_COMP_FEATURE* star = nullptr;
  TQS_COMP_FEATURE* square = nullptr;
  TQS_COMP_FEATURE* out = nullptr;
  // Member initialisers run before the constructor body, so the context exists when polygon() uses
  // it.
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSGeometry* gstar = nullptr;
  GEOSGeometry* gsquare = nullptr;
  Fixture() {
    TQ_coordref_create(&ref);
    TQ_coordref_set_by_id(ref, 4326);
    // The corner values lie below the least coordinate of each system: -400 under -180 degrees,
    // and -2.1e7 under about -20037508 metres.
    TQ_coordref_set_xy(ref, -400, -400, 1e6);
    TQ_coordref_create(&merc);
    TQ_coordref_set_by_id(merc, 3857);
    TQ_coordref_set_xy(merc, -2.1e7, -2.1e7, 10);
    TQ_shape_create(ref, &star);
    TQ_shape_create(ref, &square);
    TQ_shape_create(ref, &out);
    const std::vector<SG_POINT> s = star_points();
    const int32_t zero = 0;
    if (TQ_shape_generate_polygon(static_cast<int32_t>(s.size()), 1, &zero, s.data(), nullptr,
                                  nullptr, star) != 0 ||
        TQ_shape_generate_polygon(5, 1, &zero, kSquare.data(), nullptr, nullptr, square) != 0) {
      std::abort();
    }
    gstar = polygon(s);
    gsquare = polygon(kSquare);
  }
  GEOSGeometry* polygon(const std::vector<SG_POINT>& p) const {
    // GEOS reads the buffer as packed x, y doubles, so SG_POINT must hold just these two in this
    // order. The ring takes over the sequence and the polygon the ring, which leaves only the
    // polygon to own.
    GEOSCoordSequence* seq =
        GEOSCoordSeq_copyFromBuffer_r(h, &p.data()->x, static_cast<unsigned int>(p.size()), 0, 0);
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
  }
};

Fixture& fixture() {
  // Built at the first call, which each benchmark makes ahead of its loop, so set-up is not timed.
  static Fixture f;
  return f;
}

void BM_RelateVekapi(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(TQ_shape_is_disjoint(f.star, f.square));
}
void BM_RelateGeos(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(GEOSDisjoint_r(f.h, f.gstar, f.gsquare));
}
void BM_IntersectVekapi(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Zero and null make the clean-up below do nothing if a failed call leaves them untouched.
    int32_t count = 0;
    TQS_COMP_FEATURE** list = nullptr;
    if (TQ_shape_intersect(f.star, f.square, &count, &list) != 0) state.SkipWithError("failed");
    for (int32_t i = 0; i < count; ++i) TQ_shape_free(list[i]);
    std::free(list);
  }
}
void BM_IntersectGeos(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) GEOSGeom_destroy_r(f.h, GEOSIntersection_r(f.h, f.gstar, f.gsquare));
}
void BM_BufferVekapi(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // The result shape is reused for each pass, while GEOS returns a new geometry that is
    // destroyed each time.
    if (TQ_shape_generate_buffer(f.star, 0.2, 8, f.out) != 0) state.SkipWithError("failed");
  }
}
void BM_BufferGeos(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) GEOSGeom_destroy_r(f.h, GEOSBuffer_r(f.h, f.gstar, 0.2, 8));
}
void BM_ChangeCoordrefVekapi(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (TQ_shape_change_coordref(f.star, f.merc, nullptr, f.out) != 0) {
      state.SkipWithError("failed");
    }
  }
}
void BM_ChangeCoordrefProj(benchmark::State& state) {
  // PROJ as a program that keeps its operation uses it: made once, the points of each shape
  // copied and transformed.
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4326", "EPSG:3857", nullptr);
  // EPSG:4326 puts latitude first; the normalised operation takes longitude first, as the star
  // stores it. It is a separate object, so raw can go at once.
  PJ* op = proj_normalize_for_visualization(ctx, raw);
  proj_destroy(raw);
  std::vector<SG_POINT> p = star_points();
  for (auto _ : state) {
    // The transform overwrites its input; without a new copy the second pass would read metres as
    // degrees.
    std::vector<SG_POINT> q = p;
    proj_trans_generic(op, PJ_FWD, &q.data()->x, sizeof(SG_POINT), q.size(), &q.data()->y,
                       sizeof(SG_POINT), q.size(), nullptr, 0, 0, nullptr, 0, 0);
    benchmark::DoNotOptimize(q.data());
  }
  proj_destroy(op);
  proj_context_destroy(ctx);
}

// ratios() looks these function names up as strings, so a rename must be made there too.
BENCHMARK(BM_RelateVekapi);
BENCHMARK(BM_RelateGeos);
BENCHMARK(BM_IntersectVekapi);
BENCHMARK(BM_IntersectGeos);
BENCHMARK(BM_BufferVekapi);
BENCHMARK(BM_BufferGeos);
BENCHMARK(BM_ChangeCoordrefVekapi);
BENCHMARK(BM_ChangeCoordrefProj);

// Keeps each run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations > 0) seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void ratios() const {
    const char* const pairs[][2] = {{"BM_RelateVekapi", "BM_RelateGeos"},
                                    {"BM_IntersectVekapi", "BM_IntersectGeos"},
                                    {"BM_BufferVekapi", "BM_BufferGeos"},
                                    {"BM_ChangeCoordrefVekapi", "BM_ChangeCoordrefProj"}};
    for (const auto& p : pairs) {
      const auto a = seconds_.find(p[0]), b = seconds_.find(p[1]);
      // A benchmark left out by a filter has no entry, and its pair is skipped. Throughput is the
      // inverse of time, so 2000 ns for the client against 1000 ns direct prints 0.50x.
      if (a == seconds_.end() || b == seconds_.end() || a->second <= 0) continue;
      std::printf("ratio %s / %s: %.2fx\n", p[0], p[1], b->second / a->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratios();
  benchmark::Shutdown();
  return 0;
}

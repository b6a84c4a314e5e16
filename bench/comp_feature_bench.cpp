// Compressed shape coding: 100 000 polygons of 50 points and one line of 1 000 000 points,
// with and without Z and M, in points per second. One record is sized once and reused, so
// the timed loops allocate nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "vek/tqs_shape.h"

namespace {

// Measures coding and decoding of shapes whose coordinates are made once and kept in static
// storage, so that building them stays out of the timed loops. Compress copies each shape into one
// reused record and codes it; Uncompress first codes all the shapes into one byte array and then
// times only the way back. The flag zm decides alike which arrays are allocated, copied and coded,
// so these must agree.
constexpr int32_t kZM = TQS_SHAPE_HAS_Z | TQS_SHAPE_HAS_M;

// The shapes lie end to end in flat arrays: shape k takes the elements from k * points up to (k +
// 1) * points, so shape 2 of 50 points begins at 100.
struct Shapes {
  int32_t count;
  int32_t points;  // per shape
  std::vector<POINT> xy;
  std::vector<int32_t> z, m;
};

// Closed rings around random centres with small steps, as digitised parcels look.
Shapes Make(int32_t count, int32_t points) {
  Shapes s{count, points, {}, {}, {}};
  const size_t total = static_cast<size_t>(count) * static_cast<size_t>(points);
  s.xy.resize(total);
  s.z.resize(total);
  s.m.resize(total);
  // The fixed seed gives the same coordinates in every run, which keeps results comparable.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int32_t> centre(1000000, 2000000000), step(-500, 500);
  for (int32_t k = 0; k < count; ++k) {
    POINT p{centre(rng), centre(rng)};
    int32_t z = step(rng) + 10000, m = 0;
    for (int32_t i = 0; i < points; ++i) {
      const size_t at = static_cast<size_t>(k) * static_cast<size_t>(points) +
                        static_cast<size_t>(i);
      // The last point repeats the shape's first one to close the ring; with 50 points, i = 49 and
      // at - 49 is the start. Z and M are not closed this way.
      s.xy[at] = i == points - 1 ? s.xy[at - static_cast<size_t>(i)] : p;
      s.z[at] = z;
      s.m[at] = m;
      p.x += step(rng);
      p.y += step(rng);
      // The integer division leaves Z steps of -50 to 50, while M climbs evenly by 7.
      z += step(rng) / 10;
      m += 7;
    }
  }
  return s;
}

const Shapes& Polygons() {
  static const Shapes s = Make(100000, 50);
  return s;
}

const Shapes& Line() {
  static const Shapes s = Make(1, 1000000);
  return s;
}

// The record must already have room for s.points points, and for Z and M when zm is set, as
// nothing is allocated here.
void Fill(TQS_COMP_FEATURE& f, const Shapes& s, int32_t k, bool zm) {
  const size_t at = static_cast<size_t>(k) * static_cast<size_t>(s.points);
  const size_t n = static_cast<size_t>(s.points);
  f.shape.numofpts = s.points;
  std::memcpy(f.shape.points, s.xy.data() + at, n * sizeof(POINT));
  if (zm) {
    std::memcpy(f.shape.z, s.z.data() + at, n * sizeof(int32_t));
    std::memcpy(f.shape.m, s.m.data() + at, n * sizeof(int32_t));
  }
}

void Compress(benchmark::State& state, const Shapes& s, bool zm) {
  const int32_t bits = zm ? kZM : 0;
  TQS_COMP_FEATURE f{};
  if (TQS_comp_feature_alloc(&f, s.points, bits, 1) != 0) state.SkipWithError("alloc");
  f.shape.entity = SG_AREA_SHAPE;
  for (auto _ : state) {
    for (int32_t k = 0; k < s.count; ++k) {
      // Coding differences the points in place, so they are copied in again before each call; this
      // copy is timed too.
      Fill(f, s, k, zm);
      if (TQS_feature_compress(&f, bits) != 0) state.SkipWithError("compress");
      benchmark::DoNotOptimize(f.buffer);
    }
  }
  // kIsRate divides the total by the measured time. One iteration over the polygons counts 100000
  // * 50 = 5000000 points.
  state.counters["points/s"] = benchmark::Counter(
      static_cast<double>(s.count) * s.points * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  TQS_comp_feature_free(&f);
}

void Uncompress(benchmark::State& state, const Shapes& s, bool zm) {
  const int32_t bits = zm ? kZM : 0;
  TQS_COMP_FEATURE f{};
  if (TQS_comp_feature_alloc(&f, s.points, bits, 1) != 0) state.SkipWithError("alloc");
  std::vector<uint8_t> images;
  std::vector<size_t> offsets;
  for (int32_t k = 0; k < s.count; ++k) {
    Fill(f, s, k, zm);
    TQS_feature_compress(&f, bits);
    offsets.push_back(images.size());
    images.insert(images.end(), f.buffer, f.buffer + TQS_get_compressed_buffer_size(&f));
  }
  // The closing offset gives the last image an end, so the length of image k is always offsets[k +
  // 1] - offsets[k].
  offsets.push_back(images.size());
  for (auto _ : state) {
    for (int32_t k = 0; k < s.count; ++k) {
      const size_t at = offsets[static_cast<size_t>(k)];
      const size_t length = offsets[static_cast<size_t>(k) + 1] - at;
      TQS_comp_feature_alloc_by_size(&f, bits, static_cast<int32_t>(length));  // no-op once sized
      std::memcpy(f.buffer, images.data() + at, length);
      // The saved image is only the bytes of the buffer, so the point count is set separately
      // before decoding.
      f.shape.numofpts = s.points;
      if (TQS_feature_uncompress(0, &f) != 0) state.SkipWithError("uncompress");
      benchmark::DoNotOptimize(f.shape.points);
    }
  }
  state.counters["points/s"] = benchmark::Counter(
      static_cast<double>(s.count) * s.points * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  // A plain value and not a rate: the size of all images over the number of points, the same
  // however many iterations run.
  state.counters["bytes/point"] =
      static_cast<double>(images.size()) / (static_cast<double>(s.count) * s.points);
  TQS_comp_feature_free(&f);
}

void BM_CompressPolygons(benchmark::State& st) { Compress(st, Polygons(), st.range(0) != 0); }
void BM_UncompressPolygons(benchmark::State& st) { Uncompress(st, Polygons(), st.range(0) != 0); }
// The line is a single shape, so one iteration makes one call for 1000000 points, where the
// polygons make 100000 calls.
void BM_CompressLine(benchmark::State& st) { Compress(st, Line(), st.range(0) != 0); }
void BM_UncompressLine(benchmark::State& st) { Uncompress(st, Line(), st.range(0) != 0); }

BENCHMARK(BM_CompressPolygons)->ArgName("zm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UncompressPolygons)->ArgName("zm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressLine)->ArgName("zm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UncompressLine)->ArgName("zm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

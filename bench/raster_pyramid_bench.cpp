// A band's pyramid and statistics built from its level-0 tiles held in memory (stored tiles
// decoded, each level reduced by two with the bilinear mean over a mask, tiles encoded again),
// beside the same reduction and statistics as plain loops over one array of 8-bit pixels with
// no tiles and no mask. The band: VEK_BENCH_PIXELS square (default 1024), 128 x 128 tiles,
// levels up to 3. Prints megapixels of level 0 per second of both and the ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "dblayer/oci8/raster/raster_column.h"
#include "dblayer/oci8/raster/raster_pyramid.h"
#include "vek/tqs_raster.h"

namespace {

namespace r = vek::db::raster;

// Tile edge in pixels. It is also the smallest side that side() accepts, so the band holds at
// least one whole tile.
constexpr int kTile = 128;
constexpr int kLevels = 3;
// Written by the four benchmarks and read by main, which divides entry 0 by 1 and entry 2 by 3. An
// entry stays 0 when its benchmark did not run.
double g_rates[4] = {};  // pyramid, plain pyramid, statistics, plain statistics

// Unset, non-numeric or too small values fall back to 1024, because atoi gives 0 for text without
// a number: "100" gives 1024, "2048" gives 2048.
int side() {
  const char* text = std::getenv("VEK_BENCH_PIXELS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n >= kTile ? n : 1024;
}

// Both sides of each comparison take their pixels from this formula, so they work on the same
// image. The sum wraps at 256: x = 100, y = 50 gives 500 + 150 + 2 = 652, stored as 140.
uint8_t pixel_value(int x, int y) { return static_cast<uint8_t>((x * 5 + y * 3 + (x * y) % 17) & 0xFF); }

TQ_RASBANDINFO the_band() {
  TQ_RASBANDINFO b{};
  b.band_id = 1;
  // The level count goes into the upper 16 bits, leaving the lower ones zero: 3 << 16 is 196608.
  b.band_flags = kLevels << 16;
  b.pixel_type = 64 << 16;
  b.band_width = b.band_height = side();
  b.tile_width = b.tile_height = kTile;
  // The extent runs to the last pixel's index, not to the pixel count: for 1024 pixels it ends at
  // 1023. The tile origin below uses the same limits.
  b.extent = {0, 0, side() - 1.0, side() - 1.0};
  b.tile_origin_x = 0;
  b.tile_origin_y = side() - 1.0;
  return b;
}

using Tiles = std::map<std::tuple<int32_t, int32_t, int32_t>, std::vector<unsigned char>>;

// The stored level-0 tiles (uncompressed 8-bit tiles are the pixels themselves).
const Tiles& level0() {
  // Built on the first call and kept until the program ends. The benchmarks call level0() before
  // their loops, so generating the pixels is not timed, and the readers may hold a reference to
  // the map.
  static const Tiles tiles = [] {
    Tiles t;
    const int n = side() / kTile;
    for (int row = 0; row < n; ++row) {
      for (int col = 0; col < n; ++col) {
        std::vector<unsigned char> data(kTile * kTile);
        for (int y = 0; y < kTile; ++y)
          for (int x = 0; x < kTile; ++x)
            data[static_cast<std::size_t>(y * kTile + x)] = pixel_value(col * kTile + x, row * kTile + y);
        // The key is level, row, column. The map's ordering therefore keeps the tiles of one row
        // side by side, which reader() depends on.
        t[{0, row, col}] = std::move(data);
      }
    }
    return t;
  }();
  return tiles;
}

// Hands out one tile row per call, in ascending column order. The search starts at the row's first
// possible key and stops when the row number changes; a row without tiles adds nothing and still
// returns 0. The map is captured by reference and must outlive the returned function.
r::TileRowReader reader(const Tiles& tiles) {
  return [&tiles](int32_t row, std::vector<r::StoredTile>& out) {
    for (auto it = tiles.lower_bound({0, row, 0}); it != tiles.end() && std::get<1>(it->first) == row;
         ++it) {
      r::StoredTile t;
      t.row = row;
      t.col = std::get<2>(it->first);
      t.data = it->second;
      out.push_back(std::move(t));
    }
    return 0;
  };
}

// The cast comes first so that the product is computed in double; a side of 1024 gives 1.048576.
double megapixels() { return static_cast<double>(side()) * side() / 1e6; }

void BM_Pyramid(benchmark::State& state) {
  const TQ_RASBANDINFO b = the_band();
  const Tiles& tiles = level0();
  double seconds = 0;
  std::size_t written = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    written = 0;
    // The sink only adds up the bytes of the tiles it is given and returns 0, so no storage cost
    // enters the measurement.
    const int rc = r::build_pyramid(b, r::kBilinear, reader(tiles), [&](const r::StoredTile& t) {
      written += t.data.size();
      return 0;
    });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) state.SkipWithError("build_pyramid failed");
  }
  // Using the byte count here keeps the compiler from dropping the sum as unused. It holds the
  // last iteration's total, as each iteration resets it.
  benchmark::DoNotOptimize(written);
  g_rates[0] = megapixels() * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_Pyramid)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: the whole band in one array, each level the rounded mean of 2 x 2 pixels.
void BM_PlainPyramid(benchmark::State& state) {
  const int n = side();
  std::vector<uint8_t> image(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) image[static_cast<std::size_t>(y * n + x)] = pixel_value(x, y);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Each iteration starts again from level 0, so the image is copied, not moved; the copy is
    // inside the timed part.
    std::vector<uint8_t> below = image;
    int w = n;
    for (int level = 1; level <= kLevels; ++level) {
      // The side halves per level: 1024, 512, 256, 128.
      const int h = (w + 1) / 2;
      std::vector<uint8_t> out(static_cast<std::size_t>(h) * static_cast<std::size_t>(h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < h; ++x) {
          const auto at = [&](int i, int j) { return below[static_cast<std::size_t>(j * w + i)]; };
          // The pixels are promoted to int, so the sum of four, at most 1020, cannot overflow.
          const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                          at(2 * x + 1, 2 * y + 1);
          // Adding 2 before the division rounds to nearest: 10, 11, 12 and 13 sum to 46, and 48 /
          // 4 gives 12 for a mean of 11.5.
          out[static_cast<std::size_t>(y * h + x)] = static_cast<uint8_t>((sum + 2) / 4);
        }
      // This level becomes the source of the next one, so each level is reduced from the one
      // before it and not from the full image.
      below = std::move(out);
      w = h;
    }
    benchmark::DoNotOptimize(below.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_rates[1] = megapixels() * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_PlainPyramid)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Statistics(benchmark::State& state) {
  const TQ_RASBANDINFO b = the_band();
  const Tiles& tiles = level0();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TQS_RASBAND_STATS* s = nullptr;
    const int rc = r::band_statistics(b, 256, nullptr, reader(tiles), &s);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) state.SkipWithError("band_statistics failed");
    // The clock has already been read, so releasing the result is not part of the measured time.
    // Each iteration gets its own result and frees it here.
    TQS_rasterband_stats_free(s);
  }
  g_rates[2] = megapixels() * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_Statistics)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: two passes over one array (extremes and moments, then the histogram).
void BM_PlainStatistics(benchmark::State& state) {
  const int n = side();
  std::vector<uint8_t> image(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) image[static_cast<std::size_t>(y * n + x)] = pixel_value(x, y);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The extremes start at the opposite ends of the 8-bit range, so the first pixel replaces
    // both.
    double lo = 255, hi = 0, sum = 0, squares = 0;
    for (uint8_t v : image) {
      lo = std::min<double>(lo, v);
      hi = std::max<double>(hi, v);
      sum += v;
      squares += static_cast<double>(v) * v;
    }
    std::vector<double> histogram(256, 0.0);
    // Bins count from the smallest value, which is why this needs a second pass: with a minimum of
    // 3, the value 10 lands in bin 7. The difference is at most 255, so 256 bins suffice.
    for (uint8_t v : image) histogram[static_cast<std::size_t>(v - lo)] += 1;
    const double count = static_cast<double>(image.size());
    // Standard deviation as the root of the mean square less the squared mean: for 2 and 4 that is
    // 10 - 9, so 1. The maximum is added only so that it counts as used.
    benchmark::DoNotOptimize(std::sqrt(squares / count - (sum / count) * (sum / count)) + hi);
    benchmark::DoNotOptimize(histogram.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_rates[3] = megapixels() * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_PlainStatistics)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both baselines are divisors, so the summary is printed only when both have run; a benchmark
  // filter can leave them at 0.
  if (g_rates[1] > 0 && g_rates[3] > 0)
    std::printf("pyramid and statistics from tiles / plain loops, %d x %d 8-bit pixels: pyramid "
                "%.1f / %.1f Mpixel/s, ratio %.3f; statistics %.1f / %.1f Mpixel/s, ratio %.3f\n",
                side(), side(), g_rates[0], g_rates[1], g_rates[0] / g_rates[1], g_rates[2],
                g_rates[3], g_rates[2] / g_rates[3]);
  return 0;
}

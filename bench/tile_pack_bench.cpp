// Packing and taking out 64 KB raster tiles through the tile buffer, with and without zlib,
// beside the bare zlib calls on the same data. MB/s per core is bytes_per_second; the zlib
// rows also report vs_bare_zlib, the tile buffer's time over bare zlib's for the same tiles.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/system/pixel_type.h"
#include "vek/rb_buffer.h"

namespace {

// One raw tile is 65,536 bytes, which at two bytes a pixel makes 32,768 pixels. The tile header
// fields, the zlib calls and the byte rates below all take their sizes from here.
constexpr int kTileBytes = 64 * 1024;
constexpr int kPixels = kTileBytes / 2;  // 16-bit pixels
constexpr int kTilesPerBuffer = 16;
// Each of the 16 tiles gets 1,310 + 64 bytes beyond its raw size, so the buffer is 16 x 66,910 =
// 1,070,560 bytes.
constexpr int kBufferSize = kTilesPerBuffer * (kTileBytes + kTileBytes / 50 + 64);

// A 256 x 128 tile of 16-bit elevations: a smooth surface with a little noise, about as
// compressible as real imagery.
std::vector<unsigned char> make_tile() {
  std::vector<std::uint16_t> px(kPixels);
  // The fixed seed gives the same noise on each call, so the tile buffer and bare zlib work on
  // identical bytes.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int i = 0; i < kPixels; ++i) {
    // Integer division gives the row: pixel 300 lies at x = 44, y = 1. Values stay within 1,197 to
    // 2,803, so the cast to 16 bits cannot wrap.
    const double x = i % 256, y = i / 256;
    px[static_cast<std::size_t>(i)] =
        static_cast<std::uint16_t>(2000 + 800 * std::sin(x / 40) * std::cos(y / 30) + noise(rng));
  }
  std::vector<unsigned char> bytes(kTileBytes);
  std::memcpy(bytes.data(), px.data(), kTileBytes);
  return bytes;
}

// The tile only points into the caller's vector, which must stay alive and keep its size for as
// long as the tile is used.
TQ_RASTILEINFO tile_of(std::vector<unsigned char>& data, int compression) {
  TQ_RASTILEINFO t{};
  // Four bytes take in the terminating zero of the literal.
  std::memcpy(t.tag, "TiE", 4);
  t.band_id = 1;
  t.pixel_type = vek::raster::make_word(vek::raster::kPixelUShort, compression);
  t.pixel_data = data.data();
  t.data_length = kTileBytes;
  t.pixel_count = kPixels;
  return t;
}

// Bare zlib on the same tiles: one reusable stream, reset between tiles, as the buffer does.
double bare_zlib_seconds(std::vector<unsigned char>& data, bool inflating, std::int64_t tiles) {
  // Returns the seconds taken for the given number of tiles, all from the same data. The streams
  // are set up and ended outside the clock, but the reset after each tile is inside it.
  std::vector<unsigned char> packed(compressBound(kTileBytes));
  std::vector<unsigned char> out(kTileBytes);
  // Goes in as the room available and comes back as the packed length, which the inflating loop
  // then feeds as its input size.
  uLongf packed_size = packed.size();
  compress(packed.data(), &packed_size, data.data(), kTileBytes);
  z_stream z{};
  if (inflating) {
    inflateInit(&z);
  } else {
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
  }
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < tiles; ++i) {
    if (inflating) {
      z.next_in = packed.data();
      z.avail_in = static_cast<uInt>(packed_size);
      z.next_out = out.data();
      z.avail_out = kTileBytes;
      // Z_FINISH asks for the whole tile in one call, which works because all the input and room
      // for a full tile are supplied.
      benchmark::DoNotOptimize(inflate(&z, Z_FINISH));
      inflateReset(&z);
    } else {
      z.next_in = data.data();
      z.avail_in = kTileBytes;
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      benchmark::DoNotOptimize(deflate(&z, Z_FINISH));
      deflateReset(&z);
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (inflating) {
    inflateEnd(&z);
  } else {
    deflateEnd(&z);
  }
  return took.count();
}

// Puts the same tile over and over, with a clock of its own beside the library's, because the
// ratio needs the loop's total seconds inside this function.
void BM_PackTiles(benchmark::State& state) {
  const int compression = static_cast<int>(state.range(0));
  std::vector<unsigned char> data = make_tile();
  RB_BUFFER* buffer = nullptr;
  RB_init(&buffer, kBufferSize);
  TQ_RASTILEINFO tile = tile_of(data, compression);
  std::int64_t tiles = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int rc = RB_put_tile(buffer, &tile, 1);
    // On this code the buffer is emptied and the same tile is put again, so the iteration still
    // packs one tile. Any other code, or a second failure, ends the run. The reset counts in the
    // measured time.
    if (rc == -3001) {
      RB_reset(buffer);
      rc = RB_put_tile(buffer, &tile, 1);
    }
    if (rc != 0) {
      state.SkipWithError(("RB_put_tile: " + std::to_string(rc)).c_str());
      break;
    }
    ++tiles;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(tiles * kTileBytes);
  // The bare run repeats exactly as many tiles, after the clock has stopped: 2.2 s against 2.0 s
  // gives 1.10. The check on tiles avoids a ratio of nothing when the first put failed.
  if (compression == 1 && tiles > 0) {
    state.counters["vs_bare_zlib"] = took.count() / bare_zlib_seconds(data, false, tiles);
  }
  RB_free(&buffer);
}
BENCHMARK(BM_PackTiles)->ArgName("zlib")->Arg(0)->Arg(1);

void BM_TakeOutTiles(benchmark::State& state) {
  const int compression = static_cast<int>(state.range(0));
  std::vector<unsigned char> data = make_tile();
  RB_BUFFER* buffer = nullptr;
  RB_init(&buffer, kBufferSize);
  TQ_RASTILEINFO tile = tile_of(data, compression);
  // Counts the tiles that fit before the first refusal; the timed loop needs this number to rewind
  // the buffer.
  int packed = 0;
  while (RB_put_tile(buffer, &tile, 1) == 0) ++packed;
  buffer->cursor = buffer->tiles;  // take out what was packed, again and again
  std::vector<unsigned char> out(kBufferSize);
  TQ_RASTILEINFO got{};
  got.pixel_data = out.data();
  std::int64_t tiles = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Reading leaves the packed bytes in place, so putting back the cursor and the count makes all
    // the tiles readable again without packing inside the timed loop.
    if (RB_is_empty(buffer)) {
      buffer->cursor = buffer->tiles;
      buffer->tile_count = packed;
    }
    if (const int rc = RB_get_tile(buffer, &got, 1); rc != 0) {
      state.SkipWithError(("RB_get_tile: " + std::to_string(rc)).c_str());
      break;
    }
    ++tiles;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(tiles * kTileBytes);
  if (compression == 1 && tiles > 0) {
    state.counters["vs_bare_zlib"] = took.count() / bare_zlib_seconds(data, true, tiles);
  }
  RB_free(&buffer);
}
BENCHMARK(BM_TakeOutTiles)->ArgName("zlib")->Arg(0)->Arg(1);

// Only the seconds handed to SetIterationTime count, so making the stream and the packed sample
// for each iteration stays out of the result. This depends on UseManualTime in the registration.
void BM_BareZlib(benchmark::State& state) {
  const bool inflating = state.range(0) != 0;
  std::vector<unsigned char> data = make_tile();
  for (auto _ : state) {
    state.SetIterationTime(bare_zlib_seconds(data, inflating, 1));
  }
  state.SetBytesProcessed(state.iterations() * kTileBytes);
}
BENCHMARK(BM_BareZlib)->ArgName("inflate")->Arg(0)->Arg(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();

// Decoders of raster bytes that come from peers or storage: the three band-object
// deserializers, the block codec's decoder, and a tile buffer message taken out tile by tile.
// The first input byte picks the decoder; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/system/raster_buffer.h"
#include "vek/rb_buffer.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_raster.h"

namespace {

std::uint32_t le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int k = 0; k < n; ++k) v |= std::uint32_t{p[k]} << (8 * k);
  return v;
}

// A message link reading the fuzz input; writes are not used.
class InputLink final : public vek::raster::TileLink {
 public:
  InputLink(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int write_long(std::int32_t) override { return -1; }
  int write_block(const void*, int) override { return -1; }
  int flush() override { return -1; }
  int read_long(std::int32_t& v) override { return take(&v, 4); }
  int read_block(void* p, int n) override {
    return n < 0 ? -1 : take(p, static_cast<std::size_t>(n));
  }

 private:
  int take(void* p, std::size_t n) {
    if (size_ - at_ < n) return -1;
    std::memcpy(p, data_ + at_, n);
    at_ += n;
    return 0;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void bitmap(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const int width = static_cast<int>(le(data, 2));
  const int height = static_cast<int>(le(data + 2, 2));
  TQS_RASTER_BITMAP* b =
      TQS_raster_bitmap_deserialize(data + 4, static_cast<int>(size - 4), width, height);
  if (b == nullptr) return;
  // Every bit the bitmap says it has must be readable.
  int set = 0;
  for (int y = 0; y < b->height; ++y) {
    for (int x = 0; x < b->width; ++x) set += TQS_raster_bitmap_get(b, x, y) != 0;
  }
  TQS_raster_bitmap_is_full(b);
  if (set == 0 && TQS_raster_bitmap_is_empty(b) == 0) std::abort();
  TQS_raster_bitmap_free(b, 1);
}

void stats(const std::uint8_t* data, std::size_t size) {
  TQS_RASBAND_STATS* s = TQS_rasterband_stats_deserialize(data, static_cast<int>(size));
  if (s == nullptr) return;
  void* blob = nullptr;
  int length = 0;
  if (TQS_rasterband_stats_serialize(s, &blob, &length) == 0 &&
      static_cast<std::size_t>(length) != size) {
    std::abort();  // a blob accepted must be exactly one serialized record long
  }
  std::free(blob);
  TQS_rasterband_stats_free(s);
}

void colormap(const std::uint8_t* data, std::size_t size) {
  TQS_RASBAND_COLORMAP* c = TQS_rasterband_colormap_deserialize(data, static_cast<int>(size));
  if (c == nullptr) return;
  void* blob = nullptr;
  int length = 0;
  if (TQS_rasterband_colormap_serialize(c, &blob, &length) == 0 &&
      (static_cast<std::size_t>(length) != size ||
       std::memcmp(static_cast<unsigned char*>(blob) + 4, data + 4, size - 4) != 0)) {
    std::abort();
  }
  std::free(blob);
  TQS_rasterband_colormap_free(c);
}

void block(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return;
  const auto word = static_cast<int>(le(data, 4));
  const auto pixel_bytes = static_cast<int>(le(data + 4, 2));
  TQS_ZSTREAM* inflate = nullptr;
  if (TQS_inflate_init(&inflate) != 0) return;
  std::vector<unsigned char> out(2048), scratch(2048);
  int count = static_cast<int>(size - 6);
  TQS_pixel_data_decode(data + 6, &count, out.data(), static_cast<int>(out.size()), pixel_bytes,
                        word, scratch.data(), static_cast<int>(scratch.size()), inflate);
  TQS_inflate_end(inflate);
}

void message(const std::uint8_t* data, std::size_t size) {
  RB_BUFFER* buffer = nullptr;
  if (RB_init(&buffer, 4096) != 0) return;
  InputLink link(data, size);
  if (vek::raster::receive_buffer(*buffer, link) == 0) {
    std::vector<unsigned char> area(4096);
    TQ_RASTILEINFO tile{};
    tile.pixel_data = area.data();
    // Alternate decoding and copying until the tiles run out or one is refused.
    for (int decode = 1; RB_get_tile(buffer, &tile, decode) == 0; decode ^= 1) {
    }
  }
  RB_free(&buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 5) {
    case 0:
      bitmap(rest, n);
      break;
    case 1:
      stats(rest, n);
      break;
    case 2:
      colormap(rest, n);
      break;
    case 3:
      block(rest, n);
      break;
    default:
      message(rest, n);
      break;
  }
  return 0;
}

// The block codec of tile pixels: memory form (host order) to encoded form (multi-byte pixels
// most significant byte first, then deflated for compression code 1) and back. The caller
// owns every buffer and both stream records; nothing here allocates.
#include "base/system/pixel_codecs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/system/pixel_type.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_debug.h"
#include "vek/tqs_raster.h"
#include "vek/vek_codes.h"

namespace vek::raster {

// Widths 2, 4 and 8 load each pixel into a local with memcpy, swap it and store it. Neither
// pointer therefore needs alignment, and dest may equal src, because the whole pixel is read
// before any of it is written. On a little-endian host the ushort 0x1234 lies in memory as 34 12
// and leaves as 12 34.
void copy_reversed(unsigned char* dest, const unsigned char* src, std::size_t count,
                   int width) noexcept {
  const auto w = static_cast<std::size_t>(width);
  switch (width) {
    case 2:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t v;
        std::memcpy(&v, src + i * 2, 2);
        v = __builtin_bswap16(v);
        std::memcpy(dest + i * 2, &v, 2);
      }
      return;
    case 4:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, src + i * 4, 4);
        v = __builtin_bswap32(v);
        std::memcpy(dest + i * 4, &v, 4);
      }
      return;
    case 8:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t v;
        std::memcpy(&v, src + i * 8, 8);
        v = __builtin_bswap64(v);
        std::memcpy(dest + i * 8, &v, 8);
      }
      return;
    // Other widths, such as 3 for a depth of 24, are turned byte by byte.
    default:
      for (std::size_t i = 0; i < count; ++i) {
        unsigned char* d = dest + i * w;
        const unsigned char* s = src + i * w;
        // std::reverse_copy needs separate ranges, so the in-place case has to use std::reverse.
        if (d == s) {
          std::reverse(d, d + w);
        } else {
          std::reverse_copy(s, s + w, d);
        }
      }
  }
}

}  // namespace vek::raster

using vek::raster::compression_of;
using vek::raster::kCompressionNone;
using vek::raster::kCompressionZlib;
using vek::raster::reorder_width;

// Works in place on block. Bytes are reversed before deflating, so TQS_pixel_data_decode must
// inflate before it reverses. byte_count holds the memory length on entry and, for compression
// code 1, the deflated length on success; for code 0 it keeps its value.
extern "C" int TQS_pixel_data_encode(void* block, int* byte_count, int pixel_bytes, int pixel_type,
                                     void* scratch, int scratch_capacity, TQS_ZSTREAM* deflate) {
  if (block == nullptr || byte_count == nullptr || *byte_count < 0) {
    TQS_print_debug(stderr, "TQS_pixel_data_encode: invalid pixel data length.\n");
    return -1;
  }
  const int code = compression_of(pixel_type);
  if (code != kCompressionNone && code != kCompressionZlib) {
    TQS_print_debug(stderr, "TQS_pixel_data_encode: invalid compression type %d.\n", code);
    return -1;
  }
  auto* bytes = static_cast<unsigned char*>(block);
  // pixel_bytes counts just the leading bytes that hold pixels; whatever follows, up to
  // byte_count, keeps its order. It must be a whole number of pixels, and it is not looked at when
  // width is 0.
  if (const int width = reorder_width(pixel_type); width > 0) {
    if (pixel_bytes < 0 || pixel_bytes > *byte_count || pixel_bytes % width != 0) {
      TQS_print_debug(stderr, "TQS_pixel_data_encode: invalid pixel data length.\n");
      return -1;
    }
    vek::raster::copy_reversed(bytes, bytes, static_cast<std::size_t>(pixel_bytes / width), width);
  }
  if (code == kCompressionNone) return 0;
  if (scratch_capacity < 0) {
    TQS_print_debug(stderr, "TQS_deflate: %d\n", TQ_INVALID_ARGUMENT);
    return -1;
  }
  // packed carries the scratch capacity in and the deflated length out.
  auto packed = static_cast<std::uint32_t>(scratch_capacity);
  const int rc =
      TQS_deflate_buffer(deflate, scratch, &packed, block, static_cast<std::uint32_t>(*byte_count));
  if (rc != 0) {
    TQS_print_debug(stderr, "TQS_deflate: %d\n", rc);
    return -1;
  }
  std::memcpy(block, scratch, packed);
  *byte_count = static_cast<int>(packed);
  return 0;
}

// source_count holds the encoded length on entry. For compression code 1 it becomes the inflated
// length, which is how the caller learns how much was produced; for code 0 it stays as it was,
// since both forms are equally long.
extern "C" int TQS_pixel_data_decode(const void* source, int* source_count, void* destination,
                                     int destination_capacity, int pixel_bytes, int pixel_type,
                                     void* scratch, int scratch_capacity, TQS_ZSTREAM* inflate) {
  if (source == nullptr || source_count == nullptr || destination == nullptr || *source_count < 0 ||
      destination_capacity < 0) {
    TQS_print_debug(stderr, "TQS_pixel_data_decode: invalid pixel data length.\n");
    return -1;
  }
  const int code = compression_of(pixel_type);
  if (code != kCompressionNone && code != kCompressionZlib) {
    TQS_print_debug(stderr, "TQS_pixel_data_decode: invalid compression type %d.\n", code);
    return -1;
  }
  const int width = reorder_width(pixel_type);
  const auto* from = static_cast<const unsigned char*>(source);
  int count = *source_count;
  if (code == kCompressionZlib) {
    // Pixels to reorder go through scratch; others inflate straight into the destination.
    void* target = width > 0 ? scratch : destination;
    const int room = width > 0 ? scratch_capacity : destination_capacity;
    // A negative capacity would become a huge unsigned number, so it is passed on as 0.
    auto produced = static_cast<std::uint32_t>(room < 0 ? 0 : room);
    const int rc = TQS_inflate_buffer(inflate, target, &produced, source,
                                      static_cast<std::uint32_t>(*source_count));
    if (rc != 0) {
      TQS_print_debug(stderr, "TQS_inflate: %d\n", rc);
      return -1;
    }
    *source_count = static_cast<int>(produced);
    count = *source_count;
    // With nothing to reorder, the inflate call has already put the result in destination.
    if (width == 0) return 0;
    from = static_cast<const unsigned char*>(scratch);
  }
  // For compressed pixels count is now the inflated length, so this check can only come after
  // inflating. It keeps both the reversal and the tail copy below within destination.
  if (count > destination_capacity ||
      (width > 0 && (pixel_bytes < 0 || pixel_bytes > count || pixel_bytes % width != 0))) {
    TQS_print_debug(stderr, "TQS_pixel_data_decode: invalid pixel data length.\n");
    return -1;
  }
  auto* to = static_cast<unsigned char*>(destination);
  if (width == 0) {
    // memmove allows source and destination to overlap or to be the same buffer.
    std::memmove(to, from, static_cast<std::size_t>(count));
    return 0;
  }
  // Only the pixels are reversed; the tail is copied as it is. With count 1100, pixel_bytes 1024
  // and width 2, 512 pixels are swapped and the last 76 bytes are moved unchanged.
  vek::raster::copy_reversed(to, from, static_cast<std::size_t>(pixel_bytes / width), width);
  std::memmove(to + pixel_bytes, from + pixel_bytes, static_cast<std::size_t>(count - pixel_bytes));
  return 0;
}

// The pixel type word of bands and tiles: its fields, the ten pixel types, and whether the
// encoded form reorders a type's bytes on this host. The codecs themselves are elsewhere.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

namespace vek::raster {

// Compression codes of bits 10-15.
inline constexpr int kCompressionNone = 0;
inline constexpr int kCompressionZlib = 1;

// The ten pixel types (the value of bits 16-31: depth times 8 plus the kind).
enum PixelType : int {
  kPixel1Bit = 8,
  kPixel4Bit = 32,
  kPixelUChar = 64,
  kPixelChar = 65,
  kPixelUShort = 128,
  kPixelShort = 129,
  kPixelULong = 256,
  kPixelLong = 257,
  kPixelFloat = 258,
  kPixelDouble = 512,
};

struct PixelTypeInfo {
  int type;
  int depth;  // bits per pixel
  std::string_view name;
};

inline constexpr std::array<PixelTypeInfo, 10> kPixelTypes{{
    {kPixel1Bit, 1, "1bit"},
    {kPixel4Bit, 4, "4bit"},
    {kPixelUChar, 8, "uchar"},
    {kPixelChar, 8, "char"},
    {kPixelUShort, 16, "ushort"},
    {kPixelShort, 16, "short"},
    {kPixelULong, 32, "ulong"},
    {kPixelLong, 32, "long"},
    {kPixelFloat, 32, "float"},
    {kPixelDouble, 64, "double"},
}};

constexpr std::uint32_t word_bits(std::int32_t word) noexcept {
  return static_cast<std::uint32_t>(word);
}

constexpr int compression_of(std::int32_t word) noexcept {
  return static_cast<int>((word_bits(word) >> 10) & 0x3Fu);
}

constexpr int pixel_type_of(std::int32_t word) noexcept {
  return static_cast<int>(word_bits(word) >> 16);
}

constexpr int depth_of(std::int32_t word) noexcept {
  return static_cast<int>(word_bits(word) >> 19);
}

constexpr bool is_pixel_type(int type) noexcept {
  for (const auto& info : kPixelTypes) {
    if (info.type == type) return true;
  }
  return false;
}

// The word for a pixel type and compression code, bits 0-9 clear.
constexpr std::int32_t make_word(int type, int compression) noexcept {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(type) << 16) |
                                   ((static_cast<std::uint32_t>(compression) & 0x3Fu) << 10));
}

// Bytes per pixel that the encoded form reverses on this host, or 0 when it leaves the
// pixels as they are (depths 1, 4 and 8, depths that are not whole bytes, big-endian hosts).
constexpr int reorder_width(std::int32_t word) noexcept {
  if constexpr (std::endian::native != std::endian::little) {
    return 0;
  } else {
    const int depth = depth_of(word);
    return depth > 8 && depth % 8 == 0 ? depth / 8 : 0;
  }
}

}  // namespace vek::raster

// Band masks: bitmaps of width times height bits (most significant bit of each byte first,
// rows without gaps), their bit operations and their serialized form (a 20-byte little-endian
// header, then the bits). Statistics and colour maps are in rasband_stats.cpp and
// rasband_colormap.cpp.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system/result_codes.h"
#include "vek/tqs_raster.h"
#include "vek/vek_codes.h"

namespace {

// Five 4-byte integers: bit count, byte count, width, height and a zero.
constexpr int kHeaderBytes = 20;

// The bit count of a width by height bitmap, or -1 when it is negative or would leave no room
// for the byte rounding and the serialized header in an int.
std::int64_t S_bit_count(int width, int height) {
  if (width < 0 || height < 0) return -1;
  // The product is formed in 64 bits: 46341 by 46341 is 2147488281, which an int cannot hold and
  // the limit below turns into -1.
  const std::int64_t bits = std::int64_t{width} * height;
  return bits > INT32_MAX - 8 * (kHeaderBytes + 1) ? -1 : bits;
}

// Bit 0 is the top bit of its byte. Bit 10 lies in byte 1 with mask 0x80 >> 2 = 0x20.
unsigned char S_mask(std::int64_t bit) { return static_cast<unsigned char>(0x80u >> (bit % 8)); }

bool S_test(const TQS_RASTER_BITMAP& b, std::int64_t bit) {
  return (b.bits[bit / 8] & S_mask(bit)) != 0;
}

// Changes one bit and leaves its seven neighbours alone. It does no range check; the callers must
// pass a bit number inside the bitmap.
void S_put(TQS_RASTER_BITMAP& b, std::int64_t bit, bool on) {
  unsigned char& byte = b.bits[bit / 8];
  byte = static_cast<unsigned char>(on ? byte | S_mask(bit) : byte & ~S_mask(bit));
}

// Writes the low byte first by shifting, so the result is the same on any host: 0x01020304 becomes
// 04 03 02 01.
void S_put_le32(unsigned char* out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(u >> (8 * k));
}

// The inverse of S_put_le32. The bytes are joined in an unsigned value because the top one may
// reach the sign bit.
std::int32_t S_get_le32(const unsigned char* in) {
  std::uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= std::uint32_t{in[k]} << (8 * k);
  return static_cast<std::int32_t>(u);
}

// A test over the whole bit count: whole bytes up to the last, then the last byte bit by bit.
bool S_all_bytes(const TQS_RASTER_BITMAP& b, unsigned char whole, bool bit_on) {
  // A bitmap without bits passes the test for either value, so it counts both as empty and as
  // full.
  if (b.bit_count <= 0) return true;
  // The last byte may hold padding bits that belong to no pixel, and these must not affect the
  // answer. With 20 bits last is 2: bytes 0 and 1 are compared whole, then bits 16 to 19 one by
  // one, and the four padding bits are skipped.
  const std::int64_t last = (std::int64_t{b.bit_count} - 1) / 8;
  for (std::int64_t i = 0; i < last; ++i) {
    if (b.bits[i] != whole) return false;
  }
  for (std::int64_t bit = last * 8; bit < b.bit_count; ++bit) {
    if (S_test(b, bit) != bit_on) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// With bits given, the bitmap uses the caller's memory without copying it, and fills it only if
// initialize is set. With bits null it allocates its own memory and always fills it with value,
// whatever initialize says.
TQS_RASTER_BITMAP* TQS_raster_bitmap_create(int width, int height, unsigned char* bits,
                                            int initialize, int value) {
  const std::int64_t bit_count = S_bit_count(width, height);
  if (bit_count < 0) return nullptr;
  auto* b = static_cast<TQS_RASTER_BITMAP*>(std::calloc(1, sizeof(TQS_RASTER_BITMAP)));
  if (b == nullptr) return nullptr;
  b->bit_count = static_cast<std::int32_t>(bit_count);
  // Rounds up to whole bytes: 5 by 3 is 15 bits in 2 bytes. Supplied memory must be at least this
  // long.
  b->byte_count = static_cast<std::int32_t>((bit_count + 7) / 8);
  b->width = width;
  b->height = height;
  const auto bytes = static_cast<std::size_t>(b->byte_count);
  if (bits != nullptr) {
    b->bits = bits;
    if (initialize != 0) std::memset(bits, value != 0 ? 0xFF : 0, bytes);
    return b;
  }
  // One byte is requested for a bitmap without bits, so that null can only mean a failed
  // allocation.
  b->bits = static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes));
  if (b->bits == nullptr) {
    std::free(b);
    return nullptr;
  }
  std::memset(b->bits, value != 0 ? 0xFF : 0, bytes);
  return b;
}

// free_bits must be set for bits that TQS_raster_bitmap_create allocated, and clear for memory the
// caller still owns or that did not come from malloc.
void TQS_raster_bitmap_free(TQS_RASTER_BITMAP* bitmap, int free_bits) {
  if (bitmap == nullptr) return;
  if (free_bits != 0) std::free(bitmap->bits);
  std::free(bitmap);
}

// Fills whole bytes, padding bits included; the empty and full tests leave the padding out.
int TQS_raster_bitmap_reset(TQS_RASTER_BITMAP* bitmap, int value) {
  if (bitmap == nullptr) return TQ_NULL_ARGUMENT;
  if (bitmap->bits != nullptr && bitmap->byte_count > 0) {
    std::memset(bitmap->bits, value != 0 ? 0xFF : 0, static_cast<std::size_t>(bitmap->byte_count));
  }
  return 0;
}

// A position outside the bitmap reads as 0, just like a clear bit, so the result alone does not
// tell them apart.
int TQS_raster_bitmap_get(const TQS_RASTER_BITMAP* bitmap, int x, int y) {
  if (bitmap == nullptr || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return 0;
  const std::int64_t bit = std::int64_t{y} * bitmap->width + x;
  if (bit >= bitmap->bit_count) return 0;
  return S_test(*bitmap, bit) ? 1 : 0;
}

int TQS_raster_bitmap_set(TQS_RASTER_BITMAP* bitmap, int x, int y, int value) {
  if (bitmap == nullptr) return TQ_NULL_ARGUMENT;
  // Rows follow each other without gaps, so a row can start in the middle of a byte. The bit
  // number is checked here because S_put does not check it.
  const std::int64_t bit = std::int64_t{y} * bitmap->width + x;
  if (bit < 0 || bit >= bitmap->bit_count) return TQ_FAILURE;
  S_put(*bitmap, bit, value != 0);
  return 0;
}

// area holds first column, first row, last column and last row, both ends included. It must lie
// inside the bitmap, since the writes below are not checked against it. If a last value is below
// its first, nothing is written.
int TQS_raster_bitmap_set_area(TQS_RASTER_BITMAP* bitmap, const int* area, int value) {
  if (bitmap == nullptr || area == nullptr) return TQ_NULL_ARGUMENT;
  const int first_col = area[0], first_row = area[1], last_col = area[2], last_row = area[3];
  const unsigned char fill = value != 0 ? 0xFF : 0;
  for (int row = first_row; row <= last_row; ++row) {
    const std::int64_t row_start = std::int64_t{row} * bitmap->width;
    int col = first_col;
    while (col <= last_col) {
      const std::int64_t bit = row_start + col;
      const int left = last_col - col + 1;
      // Whole bytes are filled only from a byte boundary with at least eight columns left;
      // otherwise memset would touch bits outside the area. With width 20, row 1 and columns 2 to
      // 17, bits 22 and 23 are set singly, bits 24 to 31 as one byte, and bits 32 to 37 singly.
      if (bit % 8 == 0 && left >= 8) {
        const int whole = left / 8;
        std::memset(bitmap->bits + bit / 8, fill, static_cast<std::size_t>(whole));
        col += 8 * whole;
      } else {
        S_put(*bitmap, bit, value != 0);
        ++col;
      }
    }
  }
  return 0;
}

// Lays source over target with its top left corner at column x and row y, overwriting clear bits
// as well as set ones. What passes the right or bottom edge is cut off; x and y must not be
// negative.
int TQS_raster_bitmap_copy(TQS_RASTER_BITMAP* target, const TQS_RASTER_BITMAP* source, int x,
                           int y) {
  if (target == nullptr || source == nullptr) return TQ_NULL_ARGUMENT;
  for (int i = 0; i < source->height; ++i) {
    const std::int64_t target_row = std::int64_t{y} + i;
    if (target_row >= target->height) continue;
    const std::int64_t source_start = std::int64_t{i} * source->width;
    const std::int64_t target_start = target_row * target->width;
    int s = 0;
    std::int64_t t = x;
    while (s < source->width && t < target->width) {
      const std::int64_t sbit = source_start + s;
      const std::int64_t tbit = target_start + t;
      // Bytes can be copied whole only where both positions start a byte. A 16-bit wide source
      // placed at x = 8 in a 24-bit wide target copies two bytes per row. Where the two offsets
      // differ modulo 8 they never line up, and the row goes bit by bit.
      if (sbit % 8 == 0 && tbit % 8 == 0) {
        const std::int64_t span = std::min<std::int64_t>(target->width - t, source->width - s);
        if (const std::int64_t whole = span / 8; whole >= 1) {
          std::memcpy(target->bits + tbit / 8, source->bits + sbit / 8,
                      static_cast<std::size_t>(whole));
          s += static_cast<int>(8 * whole);
          t += 8 * whole;
          continue;
        }
      }
      S_put(*target, tbit, S_test(*source, sbit));
      ++s;
      ++t;
    }
  }
  return 0;
}

int TQS_raster_bitmap_is_empty(const TQS_RASTER_BITMAP* bitmap) {
  if (bitmap == nullptr) return 0;
  return S_all_bytes(*bitmap, 0x00, false) ? 1 : 0;
}

int TQS_raster_bitmap_is_full(const TQS_RASTER_BITMAP* bitmap) {
  if (bitmap == nullptr) return 0;
  return S_all_bytes(*bitmap, 0xFF, true) ? 1 : 0;
}

// Switches the bitmap to other memory without copying, filling or freeing anything: the old bits
// remain their owner's to release, and the new ones are taken with the content they have.
int TQS_raster_bitmap_set_buffer(TQS_RASTER_BITMAP* bitmap, unsigned char* bits, int size) {
  if (bitmap == nullptr || bits == nullptr || size < bitmap->byte_count) {
    std::fprintf(stderr, "TQS_raster_bitmap_set_buffer() failed.\n");
    return TQ_FAILURE;
  }
  bitmap->bits = bits;
  return 0;
}

int TQS_raster_bitmap_serialize(const TQS_RASTER_BITMAP* bitmap, void** blob, int* length) {
  if (blob == nullptr || length == nullptr) return TQ_NULL_ARGUMENT;
  *blob = nullptr;
  *length = 0;
  // Null bits are acceptable only when there are no bytes to copy. The upper limit keeps the
  // header plus the bits within an int.
  if (bitmap == nullptr || (bitmap->bits == nullptr && bitmap->byte_count > 0) ||
      bitmap->byte_count < 0 || bitmap->byte_count > INT32_MAX - kHeaderBytes) {
    return TQ_NULL_ARGUMENT;
  }
  const int size = kHeaderBytes + bitmap->byte_count;
  auto* out = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
  if (out == nullptr) return vek::kOutOfMemory;
  S_put_le32(out, bitmap->bit_count);
  S_put_le32(out + 4, bitmap->byte_count);
  S_put_le32(out + 8, bitmap->width);
  S_put_le32(out + 12, bitmap->height);
  // The last header word is written as zero, and the deserializer does not read it.
  S_put_le32(out + 16, 0);
  if (bitmap->byte_count > 0) {
    std::memcpy(out + kHeaderBytes, bitmap->bits, static_cast<std::size_t>(bitmap->byte_count));
  }
  *blob = out;
  *length = size;
  return 0;
}

// Returns a bitmap with its own copy of the bits, so the blob can be released afterwards. width
// and height are what the caller expects, and the blob must have been made for exactly that size.
TQS_RASTER_BITMAP* TQS_raster_bitmap_deserialize(const void* blob, int length, int width,
                                                 int height) {
  if (blob == nullptr || length < kHeaderBytes) return nullptr;
  const auto* in = static_cast<const unsigned char*>(blob);
  const std::int32_t bit_count = S_get_le32(in);
  const std::int32_t byte_count = S_get_le32(in + 4);
  if (S_get_le32(in + 8) != width || S_get_le32(in + 12) != height) return nullptr;
  // The length has to match exactly; both missing and surplus bytes are refused.
  if (byte_count < 0 || length - kHeaderBytes != byte_count) return nullptr;
  // The counts must describe this width and height, or later bit numbers would leave the bits.
  if (S_bit_count(width, height) != bit_count || (std::int64_t{bit_count} + 7) / 8 != byte_count) {
    return nullptr;
  }
  TQS_RASTER_BITMAP* b = TQS_raster_bitmap_create(width, height, nullptr, 0, 0);
  if (b == nullptr) return nullptr;
  if (byte_count > 0) std::memcpy(b->bits, in + kHeaderBytes, static_cast<std::size_t>(byte_count));
  return b;
}

// Gives the size the serializer would produce without needing a bitmap: 10 by 10 is 100 bits, 13
// bytes and so 33 with the header. A size that is not positive or that S_bit_count rejects gives
// 0.
int TQS_raster_bitmap_get_serialized_length(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const std::int64_t bits = S_bit_count(width, height);
  return bits < 0 ? 0 : static_cast<int>(kHeaderBytes + (bits + 7) / 8);
}

}  // extern "C"

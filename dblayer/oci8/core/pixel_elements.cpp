// The per-type pixel element functions, exported by the server library only (the raster
// client library's build of the shared code has no use for them). Every access is a byte
// copy, so buffers need no alignment.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "vek/tqs_pixel_elements.h"

namespace {

// The index counts elements, not bytes, and must not be negative. It is widened before the
// multiplication because the byte offset can exceed an int: element 300,000,000 of doubles starts
// at byte 2,400,000,000.
template <typename T>
T S_load(const void* buffer, int index) {
  T v;
  std::memcpy(
      &v, static_cast<const unsigned char*>(buffer) + static_cast<std::size_t>(index) * sizeof(T),
      sizeof(T));
  return v;
}

// T is deduced from the value, so the caller's conversion decides how many bytes are written.
// Passing an unconverted double to a 2-byte buffer would write 8 bytes.
template <typename T>
void S_store(void* buffer, int index, T v) {
  std::memcpy(static_cast<unsigned char*>(buffer) + static_cast<std::size_t>(index) * sizeof(T), &v,
              sizeof(T));
}

// Nearest integer, halves away from zero, saturated at [lo, hi]. The comparisons are made on
// the double before any conversion. A NaN has no nearest integer and stores 0 (converting it
// would be undefined).
template <typename T>
T S_saturate(double value, double lo, double hi) {
  if (std::isnan(value)) return 0;
  // Adding half and truncating rounds to nearest: 2.5 becomes 3.0 and stores 3. For an 8-bit
  // target, 254.7 becomes 255.2, reaches hi and stores 255. The test comes before the cast because
  // converting an out-of-range double to an integer is undefined.
  if (value >= 0) {
    const double r = value + 0.5;
    return r >= hi ? static_cast<T>(hi) : static_cast<T>(std::trunc(r));
  }
  // For unsigned targets every negative value ends here as 0 and never reaches a cast.
  if (lo >= 0) return 0;
  // The mirror image for negatives: -2.5 becomes -3.0 and stores -3, while -128.2 in a signed byte
  // becomes -128.7 and stores -128.
  const double r = value - 0.5;
  return r <= lo ? static_cast<T>(lo) : static_cast<T>(std::trunc(r));
}

// Takes the limits from T. They are exact as doubles for integers of up to 32 bits, the widest
// used here; the limits of a 64-bit type would be rounded.
template <typename T>
T S_saturate(double value) {
  return S_saturate<T>(value, static_cast<double>(std::numeric_limits<T>::min()),
                       static_cast<double>(std::numeric_limits<T>::max()));
}

// Finds the byte that holds a packed element; the caller works out the position inside it. Index
// 11 at 8 per byte lies in byte 1.
unsigned char* S_byte(void* buffer, int index, int per_byte) {
  return static_cast<unsigned char*>(buffer) + static_cast<std::size_t>(index / per_byte);
}

}  // namespace

extern "C" {

// Pixels are packed from the highest bit down: index 10 is in byte 1 under the mask 0x80 >> 2 =
// 0x20.
void TQS_pixel_read_1bit(const void* buffer, int index, double* value) {
  const auto byte = static_cast<const unsigned char*>(buffer)[index / 8];
  *value = (byte & (0x80u >> (index % 8))) != 0 ? 1.0 : 0.0;
}

// The even index is the high half of the byte: 0xA7 reads as 10 at index 0 and as 7 at index 1.
void TQS_pixel_read_4bit(const void* buffer, int index, double* value) {
  const auto byte = static_cast<const unsigned char*>(buffer)[index / 2];
  *value = index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

void TQS_pixel_read_uchar(const void* buffer, int index, double* value) {
  *value = S_load<std::uint8_t>(buffer, index);
}
void TQS_pixel_read_char(const void* buffer, int index, double* value) {
  *value = S_load<std::int8_t>(buffer, index);
}
void TQS_pixel_read_ushort(const void* buffer, int index, double* value) {
  *value = S_load<std::uint16_t>(buffer, index);
}
void TQS_pixel_read_short(const void* buffer, int index, double* value) {
  *value = S_load<std::int16_t>(buffer, index);
}
// The element is 32 bits wide whatever the size of the platform's long, and a double holds each
// such value exactly.
void TQS_pixel_read_ulong(const void* buffer, int index, double* value) {
  *value = S_load<std::uint32_t>(buffer, index);
}
void TQS_pixel_read_long(const void* buffer, int index, double* value) {
  *value = S_load<std::int32_t>(buffer, index);
}
void TQS_pixel_read_float(const void* buffer, int index, double* value) {
  *value = S_load<float>(buffer, index);
}
void TQS_pixel_read_double(const void* buffer, int index, double* value) {
  *value = S_load<double>(buffer, index);
}

// Values from 0.5 up set the bit; lower ones and NaN, which fails the comparison, clear it. The
// other seven bits are kept by reading and rewriting the byte, so two threads must not write
// pixels of the same byte at once.
void TQS_pixel_write_1bit(void* buffer, int index, double value) {
  unsigned char* byte = S_byte(buffer, index, 8);
  const auto mask = static_cast<unsigned char>(0x80u >> (index % 8));
  *byte = static_cast<unsigned char>(value >= 0.5 ? *byte | mask : *byte & ~mask);
}

void TQS_pixel_write_4bit(void* buffer, int index, double value) {
  unsigned char* byte = S_byte(buffer, index, 2);
  // The limit of 15 keeps the value inside its half of the byte. Writing 3.6 at index 1 over 0xA7
  // gives 4 and leaves 0xA4. As with single bits, the neighbouring pixel is rewritten along with
  // it.
  const auto nibble = S_saturate<unsigned char>(value, 0.0, 15.0);
  *byte = static_cast<unsigned char>(index % 2 == 0 ? (*byte & 0x0F) | (nibble << 4)
                                                    : (*byte & 0xF0) | nibble);
}

// Out-of-range values are clamped instead of wrapping: 300 stores 255 and -4 stores 0.
void TQS_pixel_write_uchar(void* buffer, int index, double value) {
  S_store(buffer, index, S_saturate<std::uint8_t>(value));
}
void TQS_pixel_write_char(void* buffer, int index, double value) {
  S_store(buffer, index, S_saturate<std::int8_t>(value));
}
void TQS_pixel_write_ushort(void* buffer, int index, double value) {
  S_store(buffer, index, S_saturate<std::uint16_t>(value));
}
void TQS_pixel_write_short(void* buffer, int index, double value) {
  S_store(buffer, index, S_saturate<std::int16_t>(value));
}
void TQS_pixel_write_ulong(void* buffer, int index, double value) {
  S_store(buffer, index, S_saturate<std::uint32_t>(value));
}
void TQS_pixel_write_long(void* buffer, int index, double value) {
  S_store(buffer, index, S_saturate<std::int32_t>(value));
}
// No rounding to an integer and no clamping here; the value only loses the precision that a float
// cannot hold.
void TQS_pixel_write_float(void* buffer, int index, double value) {
  S_store(buffer, index, static_cast<float>(value));
}
void TQS_pixel_write_double(void* buffer, int index, double value) {
  S_store(buffer, index, value);
}

}  // extern "C"

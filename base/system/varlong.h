// varLONG coding for the codecs of this library: an encoder without bounds checks for the
// sized point sections, and a reader that never goes past the end of its span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vek::tqs {

inline constexpr int kVarlongMaxBytes = 5;
inline constexpr int32_t kVarlongMax = 2147483647;

// Bytes v takes; -2147483648 (no coding) counts as 5.
constexpr int varlong_size(int32_t v) {
  const uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return m < (1u << 6) ? 1 : m < (1u << 13) ? 2 : m < (1u << 20) ? 3 : m < (1u << 27) ? 4 : 5;
}

// Writes v at p and gives the position after it. v must not be -2147483648.
inline uint8_t* encode_varlong(int32_t v, uint8_t* p) {
  uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  uint8_t first = static_cast<uint8_t>(m & 0x3Fu);
  if (v < 0) first |= 0x40u;
  m >>= 6;
  if (m != 0) first |= 0x80u;
  *p++ = first;
  while (m != 0) {
    *p++ = static_cast<uint8_t>(m >= 0x80u ? (0x80u | (m & 0x7Fu)) : m);
    m >>= 7;
  }
  return p;
}

// Reads varLONGs from a byte span; every read is bounded by the span's end. A read that would
// pass the end, a coding longer than 5 bytes, or a magnitude beyond 2147483647 fails and
// leaves the position where it was.
class VarlongReader {
 public:
  explicit VarlongReader(std::span<const uint8_t> bytes, size_t pos = 0)
      : bytes_(bytes), pos_(pos) {}

  bool read(int32_t& out) {
    size_t p = pos_;
    if (p >= bytes_.size()) return false;
    uint8_t b = bytes_[p++];
    const bool negative = (b & 0x40u) != 0;
    uint64_t m = b & 0x3Fu;
    int shift = 6;
    while ((b & 0x80u) != 0) {
      if (shift > 27 || p >= bytes_.size()) return false;
      b = bytes_[p++];
      m |= static_cast<uint64_t>(b & 0x7Fu) << shift;
      shift += 7;
    }
    if (m > static_cast<uint64_t>(kVarlongMax)) return false;
    out = negative ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
    pos_ = p;
    return true;
  }

  // Skips n bytes; false when fewer are left.
  bool skip(size_t n) {
    if (n > bytes_.size() - pos_) return false;
    pos_ += n;
    return true;
  }

  // The next n bytes, or an empty span (and false) when fewer are left.
  bool take(size_t n, std::span<const uint8_t>& out) {
    if (n > bytes_.size() - pos_) return false;
    out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }

  size_t pos() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
};

}  // namespace vek::tqs

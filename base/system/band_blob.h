// Big-endian writing and bounded reading of the serialized band statistics and colour maps.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vek::raster {

// Writes big-endian values into a buffer the caller sized beforehand.
class BlobWriter {
 public:
  explicit BlobWriter(unsigned char* out) : out_(out) {}

  void u16(std::uint16_t v) { bytes(v, 2); }
  void i32(std::int32_t v) { bytes(static_cast<std::uint32_t>(v), 4); }
  void f64(double v) { bytes(std::bit_cast<std::uint64_t>(v), 8); }
  void raw(const void* data, std::size_t n) {
    std::memcpy(out_ + pos_, data, n);
    pos_ += n;
  }
  std::size_t written() const { return pos_; }

 private:
  void bytes(std::uint64_t v, int n) {
    for (int k = n - 1; k >= 0; --k) out_[pos_++] = static_cast<unsigned char>(v >> (8 * k));
  }

  unsigned char* out_;
  std::size_t pos_ = 0;
};

// Reads big-endian values from at most size bytes; a read that would pass the end fails and
// leaves the reader failed.
class BlobReader {
 public:
  BlobReader(const unsigned char* in, std::size_t size) : in_(in), size_(size) {}

  bool i32(std::int32_t& v) {
    std::uint64_t u;
    if (!bytes(u, 4)) return false;
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    return true;
  }
  bool u16(std::uint16_t& v) {
    std::uint64_t u;
    if (!bytes(u, 2)) return false;
    v = static_cast<std::uint16_t>(u);
    return true;
  }
  bool f64(double& v) {
    std::uint64_t u;
    if (!bytes(u, 8)) return false;
    v = std::bit_cast<double>(u);
    return true;
  }
  bool raw(void* data, std::size_t n) {
    if (!fits(n)) {
      failed_ = true;
      return false;
    }
    std::memcpy(data, in_ + pos_, n);
    pos_ += n;
    return true;
  }
  // True when n more bytes lie inside the bound.
  bool fits(std::uint64_t n) const { return !failed_ && n <= size_ - pos_; }
  bool at_end() const { return !failed_ && pos_ == size_; }

 private:
  bool bytes(std::uint64_t& v, int n) {
    if (!fits(static_cast<std::uint64_t>(n))) {
      failed_ = true;
      return false;
    }
    v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | in_[pos_++];
    return true;
  }

  const unsigned char* in_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace vek::raster

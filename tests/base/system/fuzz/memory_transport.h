// A native transport for the fuzz targets: the peer's bytes come from memory and what the
// reader would send goes nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/system/transport.h"

namespace vek::fuzz {

class MemoryTransport final : public vek::ch::NativeTransport {
 public:
  explicit MemoryTransport(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  int write_bytes(const void*, std::int32_t n) override { return n; }
  int read_bytes(void* buffer, std::int32_t n) override {
    const auto want = static_cast<std::size_t>(n);
    if (want > bytes_.size() - at_) return -1;
    std::memcpy(buffer, bytes_.data() + at_, want);
    at_ += want;
    return n;
  }
  int flush() override { return 0; }
  int data_waiting() override { return at_ < bytes_.size() ? 1 : 0; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace vek::fuzz

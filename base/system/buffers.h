// Work buffers for C++ callers: an owner that remembers the size its buffer was made with.
#pragma once

#include <cstddef>
#include <utility>

#include "vek/tqs_compress.h"

namespace vek::tqs {

// Owns one TQS_buffer_alloc buffer and frees it with the same size. Empty after a failed
// allocation (check data()). Movable, not copyable.
class WorkBuffer {
 public:
  WorkBuffer() = default;
  explicit WorkBuffer(size_t size) : data_(TQS_buffer_alloc(size)), size_(data_ ? size : 0) {}
  ~WorkBuffer() { reset(); }
  WorkBuffer(WorkBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  WorkBuffer& operator=(WorkBuffer&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;

  void* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }

  void reset() noexcept {
    if (data_ != nullptr) TQS_buffer_free(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vek::tqs

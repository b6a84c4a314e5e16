// The socket transport: a buffered byte stream over a connected socket that carries every
// value as its native image. The read-ahead and the write buffer lie in one block, the
// read-ahead first; a read sends the pending output before it waits. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/system/buffers.h"
#include "base/system/transport.h"
#include "vek/channel.h"

struct SO_STREAM final : vek::ch::NativeTransport {
  // Sizes are rounded up to multiples of 8; either one 0 makes a stream without buffers.
  // Check ok() for the buffer block.
  SO_STREAM(int socket, std::size_t write_size, std::size_t read_size);

  int write_bytes(const void* data, std::int32_t n) override;
  int read_bytes(void* buffer, std::int32_t n) override;
  int flush() override;
  int data_waiting() override;
  int read_ahead() const override {
    return failed() ? -1 : static_cast<int>(buffered() > 0x7fffffff ? 0x7fffffff : buffered());
  }

  bool ok() const { return read_size == 0 || block.data() != nullptr; }
  std::size_t pending() const { return write_cursor; }
  std::size_t buffered() const { return read_end - read_cursor; }

  int socket;
  vek::tqs::WorkBuffer block;  // read-ahead first, then the write buffer
  std::size_t read_size = 0;   // the read-ahead is block[0, read_size)
  std::size_t read_cursor = 0;
  std::size_t read_end = 0;
  std::size_t write_size = 0;  // the write buffer is block[read_size, read_size + write_size)
  std::size_t write_cursor = 0;

 private:
  std::uint8_t* read_base() { return static_cast<std::uint8_t*>(block.data()); }
  std::uint8_t* write_base() { return read_base() + read_size; }
};

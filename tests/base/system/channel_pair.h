// Two connected sockets and, on request, a channel on each end; the raw end lets a test
// see or forge the bytes a channel sends or reads.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/system/channel.h"
#include "vek/channel.h"

namespace vek::test {

struct SocketPair {
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) a = fds[0], b = fds[1];
  }
  ~SocketPair() { close_a(), close_b(); }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  void close_a() {
    if (a >= 0) ::close(a);
    a = -1;
  }
  void close_b() {
    if (b >= 0) ::close(b);
    b = -1;
  }
  // Sends raw bytes from end b.
  void send_b(const std::vector<std::uint8_t>& bytes) const {
    ASSERT_EQ(CH_writen(b, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
  }
  // Everything that waits at end b, without blocking.
  std::vector<std::uint8_t> drain_b() const {
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = recv(b, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), chunk, chunk + n);
    }
    return out;
  }
  int a = -1;
  int b = -1;
};

// A channel on each end of a socket pair, of type 0 unless told otherwise.
struct ChannelPair {
  explicit ChannelPair(int old_protocol = 0, int type = CH_SOCKET)
      : writer(CH_create(type, old_protocol, &sockets.a)),
        reader(CH_create(type, old_protocol, &sockets.b)) {}
  ~ChannelPair() {
    CH_destroy(writer);
    CH_destroy(reader);
  }
  ChannelPair(const ChannelPair&) = delete;
  ChannelPair& operator=(const ChannelPair&) = delete;
  SocketPair sockets;
  CHANNEL* writer;
  CHANNEL* reader;
};

// Little-endian bytes for expected images.
inline void put32(std::vector<std::uint8_t>& v, std::int32_t x) {
  const auto u = static_cast<std::uint32_t>(x);
  for (int k = 0; k < 4; ++k) v.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
}

}  // namespace vek::test

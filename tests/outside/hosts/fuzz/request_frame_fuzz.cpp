// A connection's first bytes as the listener reads them: its request frame (length word and
// request record), then for an administrative request the command and what it carries. The
// first byte says whether the peer is on this machine; the rest is what the peer sent before
// it hung up. No server is started: a client's request gets the refusal. The listener stays
// inside its frame buffer and texts, and answers or refuses without waiting for more.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "outside/hosts/valmond_lib.h"
#include "vek/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 15) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int peer = fds[0];
  int ours = fds[1];
  if (size > 1) CH_writen(peer, data + 1, static_cast<int>(size - 1));
  shutdown(peer, SHUT_WR);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((data[0] & 1) != 0 ? INADDR_LOOPBACK : 0x0A000001);
  vek::hosts::serve_connection(&ours, from, nullptr);
  close(peer);
  close(ours);
  return 0;
}

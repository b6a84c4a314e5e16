// The listener's handshake: request frames, refusals, ping and the start command.
#include "outside/hosts/valmond_lib.h"

#include <arpa/inet.h>
#include <poll.h>
#include <rpc/xdr.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vek/channel.h"
#include "vek/tqs_listener.h"
#include "vek/vek_codes.h"
#include "vek/xdr_stream.h"

namespace vek::hosts {
namespace {

// The largest request body: every text at its bound.
constexpr std::int32_t kText = 4 + XDR_REQUEST_TEXT_MAX;
constexpr std::int32_t kRequestRoom = 4 + 3 * kText + 4 + 2 * kText + 4;

int refuse(int socket) {
  const std::uint32_t one = htonl(1);
  CH_writen(socket, &one, 4);
  return TQ_REFUSED;
}

bool loopback(const sockaddr_in& peer) {
  return (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

// Command 606: the instance runs already, since this listener answers. The password is read
// as the exchange requires, wiped and never shown.
int answer_start(int socket) {
  int fd = socket;
  XDR_STREAM* stream = XDR_create(&fd, 256, 256);
  if (stream == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  char* scrambled = nullptr;
  int rc = XDR_read_dynamic_string(stream, &scrambled);
  if (scrambled != nullptr) {
    std::memset(scrambled, 0, std::strlen(scrambled));
    std::free(scrambled);
  }
  if (rc == 0) {
    rc = XDR_write_long(stream, TQ_INSTANCE_ALREADY_RUNNING) == 0 && XDR_flush(stream) == 0
             ? 0
             : TQ_NET_FAILURE;
  } else {
    rc = TQ_NET_FAILURE;
  }
  XDR_destroy(stream, 0);
  return rc;
}

}  // namespace

int read_request(int socket, ListenerRequest* request) {
  std::uint32_t word = 0;
  if (CH_readn(socket, &word, 4) != 4) return TQ_NET_FAILURE;
  const auto length = static_cast<std::int32_t>(ntohl(word));
  if (length < 0 || length > kRequestRoom) return refuse(socket);
  std::array<char, kRequestRoom> body{};
  if (CH_readn(socket, body.data(), length) != length) return TQ_NET_FAILURE;
  *request = ListenerRequest{};
  req4io& r = request->record;
  for (int k = 0; k < 3; ++k) r.texts[k] = request->texts[k];
  r.user.first = request->texts[3];
  r.user.second = request->texts[4];
  XDR x;
  xdrmem_create(&x, body.data(), static_cast<u_int>(length), XDR_DECODE);
  const bool ok = xdr_req4io(&x, &r) != 0 && xdr_getpos(&x) == static_cast<u_int>(length);
  xdr_destroy(&x);
  return ok ? 0 : refuse(socket);
}

int serve_connection(int socket, const sockaddr_in& peer) {
  ListenerRequest request;
  const int rc = read_request(socket, &request);
  // The request's password is not needed past this point.
  std::memset(request.texts[1], 0, sizeof request.texts[1]);
  if (rc != 0) return rc;
  if (request.record.request_id != -1) {
    // Starting a server for the client is not built yet.
    return refuse(socket);
  }
  std::int32_t command = 0;
  if (TQS_get_admin_command(socket, &command) != 0) return TQ_NET_FAILURE;
  switch (command) {
    case TQS_ADMIN_PING:
      return 0;
    case TQS_ADMIN_START:
      // Only a peer on this machine may ask; anyone else gets no answer.
      return loopback(peer) ? answer_start(socket) : TQ_REFUSED;
    default:
      return TQ_REFUSED;
  }
}

int run_listener(int listening, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd fd{listening, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 200);
    if (ready < 0 && errno != EINTR) return TQ_NET_FAILURE;
    if (ready <= 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int c = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return TQ_NET_FAILURE;
    }
    serve_connection(c, peer);
    ::close(c);
  }
  return 0;
}

}  // namespace vek::hosts

// valmond, the instance's listener, in the foreground: it listens on the instance's port
// (127.0.0.1 unless "VEKLISTENADDR" names another address) and serves each connection's
// handshake until SIGTERM or SIGINT. Usage: valmond [instance]; the instance defaults to
// "VEKINSTANCE", else "kolv_vek" (port 5151 without a services entry).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/hosts/valmond_lib.h"
#include "vek/tqs_host.h"

namespace {

std::atomic<bool> stop_requested{false};

extern "C" void on_stop(int) { stop_requested.store(true); }

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VEKINSTANCE");
  const std::string instance = argc > 1 ? argv[1] : env != nullptr && env[0] != '\0' ? env : "kolv_vek";
  servent entry{};
  std::uint16_t port = 0;
  if (const servent* s = TQS_GetServByName(instance.c_str(), "tcp", &entry, nullptr); s != nullptr) {
    port = static_cast<std::uint16_t>(s->s_port);
  } else if (instance == "kolv_vek") {
    port = htons(5151);
  } else {
    std::fprintf(stderr, "valmond: no port for instance %s\n", instance.c_str());
    return 1;
  }
  const char* address_setting = std::getenv("VEKLISTENADDR");
  const char* address = address_setting != nullptr ? address_setting : "127.0.0.1";
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = port;
  if (inet_aton(address, &at.sin_addr) == 0) {
    std::fprintf(stderr, "valmond: invalid listen address %s\n", address);
    return 1;
  }
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listening, 64) != 0) {
    std::fprintf(stderr, "valmond: listen on %s:%d failed: %s\n", address, ntohs(port),
                 std::strerror(errno));
    return 1;
  }
  struct sigaction action{};
  action.sa_handler = on_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const int rc = vek::hosts::run_listener(listening, stop_requested);
  ::close(listening);
  return rc == 0 ? 0 : 1;
}

// A client's requests as a server reads them: the first byte sets up the channel, the second
// picks the first request of the request table; after its arguments each further request
// comes as a command word, as the server's loop reads them. The rest is what the client sent
// before it hung up. The argument reader stays inside its values, keeps one Args across
// requests as the server does, and releases every record it read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "outside/hosts/request_args.h"
#include "vek/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 1 << 15) return 0;
  const unsigned pick = data[0];
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int peer = fds[0];
  int ours = fds[1];
  if (size > 2) CH_writen(peer, data + 2, static_cast<int>(size - 2));
  shutdown(peer, SHUT_WR);
  const int type = (pick & 1) != 0 ? CH_XDR : CH_SOCKET;
  CHANNEL* ch = CH_create(type, (pick >> 1) & 1, &ours);
  if (ch != nullptr) {
    vek::hosts::Args args;
    std::int32_t code = data[1] % vek::hosts::request_count();
    for (int request = 0; request < 4; ++request) {
      if (request > 0 && CH_read_command(ch, &code) != 0) break;
      const vek::hosts::RequestRow* row = vek::hosts::request_row(code);
      if (row == nullptr) break;
      if (vek::hosts::read_args(ch, row->arguments, &args) != 0) break;
      if (args.count > args.values.size()) __builtin_trap();
    }
  }
  CH_destroy(ch);
  close(peer);
  close(ours);
  return 0;
}

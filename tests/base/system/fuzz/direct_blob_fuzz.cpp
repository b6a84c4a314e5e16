// A peer's direct blob, read as a server reads a BLOB value: the first byte sets up the
// channel and the reader's mode (into memory grown segment by segment, into a preallocated
// room, counted only, or written to a file), the rest is what the peer sent before it hung
// up. The reader stays inside the room it was given, leaves the record's length alone when the
// blob did not fit, and frees nothing the caller still holds.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vek/channel.h"
#include "vek/tqs_row_transfer.h"
#include "vek/vek_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 15) return 0;
  const unsigned pick = data[0];
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const int peer = fds[0];
  int ours = fds[1];
  if (size > 1) CH_writen(peer, data + 1, static_cast<int>(size - 1));
  shutdown(peer, SHUT_WR);
  const int type = (pick & 1) != 0 ? CH_XDR : CH_SOCKET;
  CHANNEL* ch = CH_create(type, (pick >> 1) & 1, &ours);
  if (ch != nullptr) {
    const unsigned mode = (pick >> 2) % 4;
    const bool preallocated = mode == 1;
    const int discard = mode == 2 ? 1 : 0;
    const int descriptor = mode == 3 ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    // A preallocated room of 0 to 120000 bytes, a little past two segments.
    const std::int32_t room = preallocated ? static_cast<std::int32_t>((pick >> 4) * 8000) : 0;
    for (int round = 0; round < 2; ++round) {
      TQ_BLOB_INFO blob{};
      if (preallocated) {
        blob.length = room;
        blob.data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(room) + 1));
      }
      const int rc = TQS_read_direct_blob(ch, preallocated ? 1 : 0, discard, descriptor, &blob);
      if (preallocated && (rc == 0 || rc == TQ_INVALID_ARGUMENT) && blob.length > room)
        __builtin_trap();
      if (rc == TQ_INVALID_ARGUMENT && blob.length != room) __builtin_trap();
      std::free(blob.data);
      if (rc == TQ_NET_FAILURE) break;
    }
    if (descriptor >= 0) ::close(descriptor);
  }
  CH_destroy(ch);
  close(peer);
  close(ours);
  return 0;
}

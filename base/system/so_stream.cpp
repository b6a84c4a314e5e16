// The socket transport's byte stream and the bare socket routines. Sends use MSG_NOSIGNAL
// so a peer that went away gives an error instead of SIGPIPE; EINTR is retried; waiting
// for data uses poll, which has no descriptor limit.
#include "base/system/so_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Moves bytes between a connected socket and the two buffers of a stream. Small writes gather in
// the write buffer until it is full, flushed, or a read begins; large ones bypass it. Reads take
// from the read-ahead first and then receive at least what is missing, plus whatever more has
// arrived and fits. The bare routines below loop over partial transfers and give a short count
// when the peer closes, which the stream methods turn into -1.
constexpr std::size_t kMaxReceive = 65535;

// Rounds 13 up to 16 and leaves 16 as it is.
std::size_t round_up8(std::size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

// Returns n, fewer bytes when the peer closed the connection first, or -1 on an error, even if
// some bytes had already arrived.
extern "C" int CH_readn(int socket, void* buffer, int n) {
  auto* p = static_cast<char*>(buffer);
  int got = 0;
  while (got < n) {
    const auto chunk = std::min(static_cast<std::size_t>(n - got), kMaxReceive);
    const ssize_t r = recv(socket, p + got, chunk, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<int>(r);
  }
  return got;
}

extern "C" int CH_writen(int socket, const void* data, int n) {
  const auto* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < n) {
    const ssize_t r = send(socket, p + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    sent += static_cast<int>(r);
  }
  return sent;
}

// Waits until min bytes are there but accepts up to max in the same calls. With min 4 and max
// 8192, a first receive of 100 bytes ends the loop and returns 100.
extern "C" int SO_recv_bytes(int socket, void* buffer, int min, int max) {
  auto* p = static_cast<char*>(buffer);
  int got = 0;
  while (got < min && got < max) {
    const auto chunk = std::min(static_cast<std::size_t>(max - got), kMaxReceive);
    const ssize_t r = recv(socket, p + got, chunk, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<int>(r);
  }
  return got;
}

SO_STREAM::SO_STREAM(int sock, std::size_t wsize, std::size_t rsize) : socket(sock) {
  // With both sizes left at 0 the stream still works: writes find no room and an empty buffer, so
  // they go straight to the socket, and reads go straight to the caller.
  if (wsize == 0 || rsize == 0) return;
  read_size = round_up8(rsize);
  write_size = round_up8(wsize);
  block = vek::tqs::WorkBuffer(read_size + write_size);
}

// Returns n or -1, never a partial count. With a 16-byte buffer holding 10 bytes, a write of 30
// copies 6, flushes, and sends the other 24 directly.
int SO_STREAM::write_bytes(const void* data, std::int32_t n) {
  if (n <= 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(data);
  auto remain = static_cast<std::size_t>(n);
  while (remain > 0) {
    const std::size_t room = write_size - write_cursor;
    std::size_t take = 0;
    if (remain <= room) {
      take = remain;
    } else if (write_cursor == 0) {
      // Larger than the whole buffer: straight from the caller's memory.
      const int sent = CH_writen(socket, p, static_cast<int>(remain));
      return sent == static_cast<int>(remain) ? n : -1;
    } else {
      take = room;
    }
    std::memcpy(write_base() + write_cursor, p, take);
    write_cursor += take;
    p += take;
    remain -= take;
    // A full buffer is sent at once, so the next pass finds either room or an empty buffer.
    if (write_cursor == write_size && flush() != 0) return -1;
  }
  return n;
}

int SO_STREAM::flush() {
  if (failed()) return -1;
  if (write_cursor == 0) return 0;
  const int n = static_cast<int>(write_cursor);
  if (CH_writen(socket, write_base(), n) != n) return -1;
  write_cursor = 0;
  return 0;
}

int SO_STREAM::read_bytes(void* buffer, std::int32_t n) {
  if (n <= 0) return 0;
  // The peer may be waiting for this output before it answers; holding it back would leave both
  // sides waiting.
  if (write_cursor > 0) (void)flush();
  auto* out = static_cast<std::uint8_t*>(buffer);
  const auto want = static_cast<std::size_t>(n);
  const auto take_from_read_ahead = [&](std::size_t count) {
    std::memcpy(out, read_base() + read_cursor, count);
    out += count;
    read_cursor += count;
    // Rewinding once everything is taken gives the next receive the full buffer as room.
    if (read_cursor == read_end) read_cursor = read_end = 0;
  };
  if (buffered() >= want) {
    take_from_read_ahead(want);
    return n;
  }
  std::size_t owed = want;  // bytes still to go into the caller's buffer
  while (owed > buffered()) {
    const std::size_t need = owed - buffered();
    const std::size_t room = read_size - read_end;
    if (need <= room) {
      // The upper limit is the whole free room, so bytes that have already arrived come along and
      // later small reads need no system call.
      const int got = SO_recv_bytes(socket, read_base() + read_end, static_cast<int>(need),
                                    static_cast<int>(room));
      if (got < static_cast<int>(need)) return -1;
      read_end += static_cast<std::size_t>(got);
    } else if (buffered() == 0 && need > read_size) {
      const int got = SO_recv_bytes(socket, out, static_cast<int>(need), static_cast<int>(need));
      if (got < static_cast<int>(need)) return -1;
      out += need;
      owed -= need;
    } else {
      // Not enough here and no room for the rest: hand over what is held and start afresh.
      const std::size_t held = buffered();
      // With a 16-byte buffer, 4 bytes held at its end and 10 wanted, the 4 are handed over and
      // the next pass receives the other 6 at the start.
      take_from_read_ahead(held);
      owed -= held;
      read_cursor = read_end = 0;
    }
  }
  if (owed > 0) take_from_read_ahead(owed);
  return n;
}

int SO_STREAM::data_waiting() {
  if (failed()) return -1;
  // Bytes already in the read-ahead are invisible to poll, so they are tested first.
  if (buffered() > 0) return 1;
  pollfd p{socket, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    // A closed or broken connection also counts as 1, because poll reports it as an event; the
    // read that follows then meets the failure.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
}

// Copies the descriptor's value. Neither this function nor SO_destroy closes the socket, so that
// stays with the caller.
extern "C" SO_STREAM* SO_create(int* socket, int write_size, int read_size) {
  if (socket == nullptr || write_size < 0 || read_size < 0) return nullptr;
  auto* stream = new (std::nothrow)
      SO_STREAM(*socket, static_cast<std::size_t>(write_size), static_cast<std::size_t>(read_size));
  if (stream != nullptr && !stream->ok()) {
    delete stream;
    return nullptr;
  }
  return stream;
}

extern "C" void SO_destroy(SO_STREAM* stream) {
  if (stream == nullptr) return;
  (void)stream->flush();
  delete stream;
}

extern "C" int SO_flush(SO_STREAM* stream) { return stream == nullptr ? -1 : stream->flush(); }

extern "C" int SO_data_waiting(SO_STREAM* stream) {
  return stream == nullptr ? -1 : stream->data_waiting();
}

extern "C" int SO_write_bytes(SO_STREAM* stream, const void* data, int n) {
  if (stream == nullptr || (n > 0 && data == nullptr)) return -1;
  return stream->write_bytes(data, n);
}

extern "C" int SO_read_bytes(SO_STREAM* stream, void* buffer, int n) {
  if (stream == nullptr || (n > 0 && buffer == nullptr)) return -1;
  return stream->read_bytes(buffer, n);
}

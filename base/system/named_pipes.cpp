// The named-pipe transport: values over a pair of the platform's named pipes. Transfers are
// carried on until every byte has moved; a pipe's reads and writes may move fewer.
#include "base/system/named_pipes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "outside/win32/win32.h"
#include "vek/lo_pipes.h"

namespace vek::lo {
namespace {

// Carries integers and length-prefixed strings over a pair of one-way pipe handles. A client opens
// both ends by name with LO_open_client while the server waits on its two handles in
// LO_open_server; after that the read and write calls pass through read_all and write_all. The
// stream holds no type marks, so both sides must read and write the same kinds of value in the
// same order. The wait set here applies to each pipe separately, so opening a client may wait
// twice.
constexpr DWORD kPipeWaitMs = 10000;

// Reads on until size bytes are in: a 4-byte value may come as 3 bytes and then 1. On failure,
// bytes already taken from the pipe are lost to later reads.
bool read_all(HANDLE handle, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    DWORD got = 0;
    // A successful call that moved nothing counts as failure, since the loop would otherwise never
    // end.
    if (ReadFile(handle, p, static_cast<DWORD>(size), &got, nullptr) == FALSE || got == 0) {
      return false;
    }
    p += got;
    size -= got;
  }
  return true;
}

bool write_all(HANDLE handle, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD put = 0;
    if (WriteFile(handle, p, static_cast<DWORD>(size), &put, nullptr) == FALSE || put == 0) {
      return false;
    }
    p += put;
    size -= put;
  }
  return true;
}

// A connect that finds its client already there has succeeded too.
bool connected(HANDLE pipe) {
  // Without an OVERLAPPED structure the call waits for a client on a synchronous handle. If the
  // client opened the pipe beforehand the call reports FALSE, and the error code, read at once,
  // tells that case from a real failure.
  return ConnectNamedPipe(pipe, nullptr) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
}

}  // namespace

// The text follows a 32-bit length and carries no terminator, so one byte of room is kept for it:
// with room 256, a length of 255 fits and 256 is refused. A refused length leaves its text unread
// in the pipe.
int read_string(void* handle, char* buffer, std::size_t room) {
  std::int32_t length = 0;
  if (buffer == nullptr || !read_all(handle, &length, sizeof length) || length <= 0 ||
      static_cast<std::size_t>(length) >= room) {
    return -1;
  }
  if (!read_all(handle, buffer, static_cast<std::size_t>(length))) return -1;
  buffer[length] = '\0';
  return 0;
}

}  // namespace vek::lo

// Opens the read pipe, then the write pipe. The two output handles are set only when both are
// open, and from then on the caller has to close them.
extern "C" int LO_open_client(const char* write_name, const char* read_name, void** write_handle,
                              void** read_handle) {
  if (write_name == nullptr || read_name == nullptr || write_handle == nullptr ||
      read_handle == nullptr) {
    return -1;
  }
  // The wait ends early with FALSE if no pipe of that name exists yet, so the server must have
  // created it before.
  if (WaitNamedPipeA(read_name, vek::lo::kPipeWaitMs) == FALSE) {
    std::fprintf(stderr, "error waiting for read pipe (%d)\n", static_cast<int>(GetLastError()));
    std::fflush(stderr);
    return -1;
  }
  HANDLE read = CreateFileA(read_name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (read == INVALID_HANDLE_VALUE) return -1;
  if (WaitNamedPipeA(write_name, vek::lo::kPipeWaitMs) == FALSE) {
    std::fprintf(stderr, "error waiting for write pipe (%d)\n", static_cast<int>(GetLastError()));
    std::fflush(stderr);
    // The read end is already open here and the caller has not received it, so it must be closed
    // on this path.
    CloseHandle(read);
    return -1;
  }
  HANDLE write = CreateFileA(write_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (write == INVALID_HANDLE_VALUE) {
    CloseHandle(read);
    return -1;
  }
  *read_handle = read;
  *write_handle = write;
  return 0;
}

// The order in which a client opens its ends does not matter: one that reaches the second pipe
// during the wait on the first is accepted by connected afterwards.
extern "C" int LO_open_server(void* first, void* second) {
  if (!vek::lo::connected(first)) return -1;
  if (!vek::lo::connected(second)) {
    // Drops the first client again, so a failed call does not leave half a pair connected.
    DisconnectNamedPipe(first);
    return -1;
  }
  return 0;
}

// Answers at once; the actual waiting happens in LO_open_server.
extern "C" int LO_wait_for_client(void) { return 1; }

// Moves the 4 bytes in the machine's own order, so both ends must share it. After a failure value
// may be partly overwritten.
extern "C" int LO_read_long(void* handle, int32_t* value) {
  if (value == nullptr) return -1;
  return vek::lo::read_all(handle, value, sizeof *value) ? 0 : -1;
}

extern "C" int LO_write_long(void* handle, int32_t value) {
  return vek::lo::write_all(handle, &value, sizeof value) ? 0 : -1;
}

extern "C" int LO_read_short(void* handle, int16_t* value) {
  if (value == nullptr) return -1;
  return vek::lo::read_all(handle, value, sizeof *value) ? 0 : -1;
}

extern "C" int LO_write_short(void* handle, int16_t value) {
  return vek::lo::write_all(handle, &value, sizeof value) ? 0 : -1;
}

// The buffer's size is not passed, so the caller must supply at least LO_STRING_ROOM bytes.
extern "C" int LO_read_string(void* handle, char* buffer) {
  return vek::lo::read_string(handle, buffer, LO_STRING_ROOM);
}

extern "C" int LO_write_string(void* handle, const char* text) {
  // Empty text is refused because the reader treats a length of 0 as an error.
  if (text == nullptr || *text == '\0') return -1;
  const std::size_t length = std::strlen(text);
  if (length > INT32_MAX) return -1;
  const auto n = static_cast<std::int32_t>(length);
  // For abc this sends a 4-byte 3 and then 3 bytes. The length must go first, as the reader uses
  // it to know how much to fetch.
  return vek::lo::write_all(handle, &n, sizeof n) && vek::lo::write_all(handle, text, length)
             ? 0
             : -1;
}

// Passes on the platform's result, so nonzero means success here, unlike the 0 and -1 of the
// transfer calls.
extern "C" int LO_close(void* handle) { return CloseHandle(handle); }

extern "C" int LO_disconnect(void* handle) {
  // Waits until the client has read what was written; disconnecting discards data still in the
  // pipe.
  FlushFileBuffers(handle);
  return DisconnectNamedPipe(handle);
}

// The coordinated-memory and shared-memory transports over the platform's mutexes, events,
// named mappings and process handles.
#include "base/system/memory_streams.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "outside/win32/win32.h"

namespace {

HANDLE h(void* p) { return static_cast<HANDLE>(p); }

void close(void*& handle) {
  if (handle != nullptr) CloseHandle(h(handle));
  handle = nullptr;
}

// One wait for the lock and an event together: true when both were taken.
bool take_both(void* lock, void* event, DWORD ms, DWORD* result) {
  const HANDLE both[2] = {h(lock), h(event)};
  *result = WaitForMultipleObjects(2, both, TRUE, ms);
  return *result == WAIT_OBJECT_0 || *result == WAIT_OBJECT_0 + 1;
}

}  // namespace

// ---- coordinated memory ------------------------------------------------------------------

CM_STREAM::~CM_STREAM() {
  close(lock);
  close(may_write);
  close(data_ready);
}

int CM_STREAM::write_bytes(const void* data, std::int32_t n) {
  const int moved = CM_write_bytes(this, data, n);
  return moved == n ? n : -1;
}

int CM_STREAM::read_bytes(void* buffer, std::int32_t n) {
  const int moved = CM_read_bytes(this, buffer, n);
  return moved == n ? n : -1;
}

int CM_STREAM::data_waiting() { return CM_data_waiting(this); }

extern "C" {

CM_STREAM* CM_create(void) {
  auto* end = new (std::nothrow) CM_STREAM;
  if (end == nullptr) return nullptr;
  end->lock = CreateMutexA(nullptr, FALSE, nullptr);
  end->may_write = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  end->data_ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (end->lock == nullptr || end->may_write == nullptr || end->data_ready == nullptr) {
    delete end;
    return nullptr;
  }
  return end;
}

void CM_join(CM_STREAM* a, CM_STREAM* b) {
  if (a == nullptr || b == nullptr) return;
  a->peer = b;
  b->peer = a;
}

void CM_destroy(CM_STREAM* end) { delete end; }

int CM_flush(CM_STREAM*) { return 0; }

int CM_data_waiting(CM_STREAM* end) {
  if (end == nullptr || end->peer == nullptr) return 0;
  CM_STREAM* p = end->peer;
  if (WaitForSingleObject(h(p->lock), INFINITE) != WAIT_OBJECT_0) return 0;
  const int waiting = p->published_length > 0 ? 1 : 0;
  ReleaseMutex(h(p->lock));
  return waiting;
}

int CM_wait_writable(CM_STREAM* end) {
  DWORD result = 0;
  return take_both(end->lock, end->may_write, INFINITE, &result) ? 0 : -1;
}

// Passes the block to the reader and waits until it was read; the permission is set again
// at once for the next write.
int CM_signal_written(CM_STREAM* end) {
  if (!SetEvent(h(end->data_ready))) {
    ReleaseMutex(h(end->lock));
    return -1;
  }
  if (!ReleaseMutex(h(end->lock))) return -1;
  if (WaitForSingleObject(h(end->may_write), INFINITE) != WAIT_OBJECT_0) return -1;
  return SetEvent(h(end->may_write)) ? 0 : -1;
}

int CM_wait_readable(CM_STREAM* peer) {
  DWORD result = 0;
  return take_both(peer->lock, peer->data_ready, INFINITE, &result) ? 0 : -1;
}

int CM_signal_read(CM_STREAM* peer) {
  const bool set = SetEvent(h(peer->may_write)) != FALSE;
  const bool released = ReleaseMutex(h(peer->lock)) != FALSE;
  return set && released ? 0 : -1;
}

int CM_write_bytes(CM_STREAM* end, const void* data, int32_t n) {
  if (n == 0) return 0;
  if (end == nullptr || n < 0 || data == nullptr) return 0;
  if (CM_wait_writable(end) != 0) return 0;
  end->published = static_cast<const std::uint8_t*>(data);
  end->published_length = n;
  return CM_signal_written(end) == 0 ? n : 0;
}

int CM_read_bytes(CM_STREAM* end, void* buffer, int32_t n) {
  if (n == 0) return 0;
  if (end == nullptr || end->peer == nullptr || n < 0 || buffer == nullptr) return 0;
  CM_STREAM* p = end->peer;
  if (CM_wait_readable(p) != 0) return 0;
  int32_t count = 0;
  if (p->published != nullptr) {
    count = n <= p->published_length ? n : p->published_length;
    std::memcpy(buffer, p->published, static_cast<std::size_t>(count));
    p->published += count;
    p->published_length -= count;
  }
  // A block read in parts keeps its writer waiting and stays ready for the next part: the
  // writer is released once its block is taken whole, so no byte of it is lost.
  if (p->published_length > 0) {
    const bool set = SetEvent(h(p->data_ready)) != FALSE;
    const bool released = ReleaseMutex(h(p->lock)) != FALSE;
    return set && released ? count : 0;
  }
  return CM_signal_read(p) == 0 ? count : 0;
}

}  // extern "C"

// ---- shared memory ---------------------------------------------------------------------------

namespace {

// The six names of a channel id: section, lock, client may write, client has written,
// server may write, server has written.
struct Names {
  std::string section, lock, client_may_write, client_written, server_may_write, server_written;
  explicit Names(const char* id) {
    const std::string i = id;
    section = "VEK_chanl_shared_memory_" + i;
    lock = "VEK_wrbuf_buf_lock_" + i;
    client_may_write = "VEK_wrbuf_ok_to_write_" + i;
    client_written = "VEK_wrbuf_ok_to_read_" + i;
    server_may_write = "VEK_rdbuf_ok_to_write_" + i;
    server_written = "VEK_rdbuf_ok_to_read_" + i;
  }
};

// A wait in steps of at most 2000 ms; after each step that ran out the peer is tested. The
// peer's end closes its handle, and this and every later wait fail at once.
bool shm_wait(SHM_STREAM* s, void* lock, void* event) {
  for (;;) {
    if (s->peer_process == nullptr) return false;
    DWORD result = 0;
    if (lock != nullptr) {
      if (take_both(lock, event, vek::ch::kSharedMemoryWaitStep, &result)) return true;
    } else {
      result = WaitForSingleObject(h(event), vek::ch::kSharedMemoryWaitStep);
      if (result == WAIT_OBJECT_0) return true;
    }
    // An abandoned lock, or any failure, ends the transfer.
    if (result != WAIT_TIMEOUT) return false;
    if (WaitForSingleObject(h(s->peer_process), 0) == WAIT_OBJECT_0) {
      close(s->peer_process);
      return false;
    }
  }
}

// A new object of the channel, which must not exist yet.
void* make_new(void* made) {
  if (made != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h(made));
    return nullptr;
  }
  return made;
}

void print_open_error(const char* object) {
  char text[512];
  SHM_error_text(static_cast<int>(GetLastError()), text);
  std::fprintf(stderr, "SHM_server_init() - error opening \t\t                    %s\n%s\n",
               object, text);
}

}  // namespace

SHM_STREAM::~SHM_STREAM() {
  close(lock);
  close(peer_process);
  close(own_may_write);
  close(own_written);
  close(peer_may_write);
  close(peer_written);
  if (view != nullptr) UnmapViewOfFile(view);
  view = nullptr;
  close(section);
}

int SHM_STREAM::write_bytes(const void* bytes, std::int32_t n) {
  return SHM_write_bytes(this, bytes, n) == n ? n : -1;
}

int SHM_STREAM::read_bytes(void* buffer, std::int32_t n) {
  return SHM_read_bytes(this, buffer, n) == n ? n : -1;
}

int SHM_STREAM::data_waiting() { return SHM_data_waiting(this); }

extern "C" {

int SHM_client_create(SHM_STREAM** stream, const char* id) {
  if (stream == nullptr || id == nullptr) return TQ_NULL_ARGUMENT;
  *stream = nullptr;
  auto* s = new (std::nothrow) SHM_STREAM;
  if (s == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  const Names names(id);
  // Never the "Global\" prefix: no system of that family runs this.
  SetLastError(0);
  s->section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  vek::ch::kSharedMemorySection, names.section.c_str());
  if (s->section == nullptr) {
    delete s;
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    delete s;
    return TQ_FAILURE;
  }
  s->view = MapViewOfFile(h(s->section), FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (s->view == nullptr) {
    delete s;
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  s->length = static_cast<std::int32_t*>(s->view);
  s->data = static_cast<std::uint8_t*>(s->view) + 4;
  *s->length = 0;
  // Each object is made new: one that exists already was made by someone else.
  int in_use = 0;
  auto make_event = [&](const std::string& name, BOOL initial) -> void* {
    SetLastError(0);
    HANDLE made = CreateEventA(nullptr, FALSE, initial, name.c_str());
    if (made != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) in_use = 1;
    return make_new(made);
  };
  SetLastError(0);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, names.lock.c_str());
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) in_use = 1;
  s->lock = make_new(mutex);
  s->own_may_write = make_event(names.client_may_write, TRUE);
  s->own_written = make_event(names.client_written, FALSE);
  s->peer_may_write = make_event(names.server_may_write, TRUE);
  // Made not signalled: a client that reads before the server has opened the channel then
  // waits for the server's first write, and the opener has no first signal to take (a first
  // signal that the client's read could take first would leave the opener waiting for good).
  s->peer_written = make_event(names.server_written, FALSE);
  if (s->lock == nullptr || s->own_may_write == nullptr || s->own_written == nullptr ||
      s->peer_may_write == nullptr || s->peer_written == nullptr) {
    delete s;
    return in_use != 0 ? TQ_FAILURE : TQ_KERNEL_OBJECT_FAILURE;
  }
  *stream = s;
  return 0;
}

// The objects must be the creator's: opening refuses those another user made, or made
// with other modes.
int SHM_server_init(SHM_STREAM** stream, const char* id) {
  if (stream == nullptr || id == nullptr) return TQ_NULL_ARGUMENT;
  *stream = nullptr;
  auto* s = new (std::nothrow) SHM_STREAM;
  if (s == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  const Names names(id);
  void* section = OpenFileMappingA(FILE_MAP_WRITE, FALSE, names.section.c_str());
  if (section != nullptr) s->view = MapViewOfFile(h(section), FILE_MAP_ALL_ACCESS, 0, 0, 0);
  close(section);
  if (s->view == nullptr) {
    delete s;
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  s->length = static_cast<std::int32_t*>(s->view);
  s->data = static_cast<std::uint8_t*>(s->view) + 4;
  struct Opening {
    void** slot;
    const std::string* name;
    const char* message;  // null: no message
    bool mutex;
  };
  const Opening openings[] = {
      {&s->lock, &names.lock, "buf_lock mutex event", true},
      {&s->peer_may_write, &names.client_may_write, "read_buffer.ok_to_write event", false},
      {&s->peer_written, &names.client_written, "read_buffer.ok_to_read event", false},
      {&s->own_may_write, &names.server_may_write, "write_buffer.ok_to_write event", false},
      {&s->own_written, &names.server_written, nullptr, false},
  };
  for (const Opening& o : openings) {
    *o.slot = o.mutex ? OpenMutexA(MUTEX_ALL_ACCESS, FALSE, o.name->c_str())
                      : OpenEventA(EVENT_ALL_ACCESS, FALSE, o.name->c_str());
    if (*o.slot == nullptr) {
      if (o.message != nullptr) print_open_error(o.message);
      delete s;
      return TQ_KERNEL_OBJECT_FAILURE;
    }
  }
  *stream = s;
  return 0;
}

int SHM_open_peer(SHM_STREAM* stream, int pid) {
  if (stream == nullptr) return -1;
  close(stream->peer_process);
  stream->peer_process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  return stream->peer_process != nullptr ? 0 : -1;
}

void SHM_destroy(SHM_STREAM* stream) { delete stream; }

int SHM_flush(SHM_STREAM*) { return 0; }

int SHM_data_waiting(SHM_STREAM* stream) {
  if (stream == nullptr || stream->lock == nullptr) return 0;
  const DWORD r = WaitForSingleObject(h(stream->lock), INFINITE);
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) return 0;
  const int waiting = *stream->length > 0 ? 1 : 0;
  ReleaseMutex(h(stream->lock));
  return waiting;
}

int SHM_wait_writable(SHM_STREAM* s) { return shm_wait(s, s->lock, s->own_may_write) ? 0 : -1; }

int SHM_signal_written(SHM_STREAM* s) {
  if (s->peer_process == nullptr) return -1;
  if (!SetEvent(h(s->own_written))) {
    ReleaseMutex(h(s->lock));
    return -1;
  }
  if (!ReleaseMutex(h(s->lock))) return -1;
  if (!shm_wait(s, nullptr, s->own_may_write)) return -1;
  return SetEvent(h(s->own_may_write)) ? 0 : -1;
}

int SHM_wait_readable(SHM_STREAM* s) { return shm_wait(s, s->lock, s->peer_written) ? 0 : -1; }

int SHM_signal_read(SHM_STREAM* s) {
  const bool set = SetEvent(h(s->peer_may_write)) != FALSE;
  const bool released = ReleaseMutex(h(s->lock)) != FALSE;
  return set && released ? 0 : -1;
}

int SHM_write_bytes(SHM_STREAM* s, const void* data, int32_t n) {
  if (s == nullptr || n <= 0 || data == nullptr) return 0;
  const auto* from = static_cast<const std::uint8_t*>(data);
  int32_t remaining = n;
  while (remaining > 0) {
    const int32_t chunk =
        remaining < vek::ch::kSharedMemoryArea ? remaining : vek::ch::kSharedMemoryArea;
    remaining -= chunk;
    if (SHM_wait_writable(s) != 0) return 0;
    std::memcpy(s->data, from, static_cast<std::size_t>(chunk));
    *s->length = chunk;
    from += chunk;
    if (SHM_signal_written(s) != 0) return 0;
  }
  return n;
}

int SHM_read_bytes(SHM_STREAM* s, void* buffer, int32_t n) {
  if (s == nullptr || n <= 0 || buffer == nullptr) return 0;
  auto* to = static_cast<std::uint8_t*>(buffer);
  int32_t remaining = n;
  while (remaining > 0) {
    if (SHM_wait_readable(s) != 0) break;
    const int32_t wanted =
        remaining < vek::ch::kSharedMemoryArea ? remaining : vek::ch::kSharedMemoryArea;
    const int32_t available = *s->length;
    const int32_t taken = wanted <= available ? wanted : (available > 0 ? available : 0);
    if (taken > 0 && s->read_position + taken <= vek::ch::kSharedMemoryArea) {
      std::memcpy(to, s->data + s->read_position, static_cast<std::size_t>(taken));
    }
    *s->length = available - taken;
    s->read_position += taken;
    to += taken;
    remaining -= taken;
    if (*s->length > 0) {
      // The rest of the chunk stays ready for this stream's next read, and its writer waits
      // until the chunk is taken whole.
      const bool set = SetEvent(h(s->peer_written)) != FALSE;
      const bool released = ReleaseMutex(h(s->lock)) != FALSE;
      if (!set || !released) break;
      continue;
    }
    *s->length = 0;
    s->read_position = 0;
    if (SHM_signal_read(s) != 0) break;
  }
  return n - remaining;
}

void SHM_error_text(int code, char* buffer) {
  if (buffer == nullptr) return;
  buffer[0] = '\0';
  const DWORD written =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | 40, nullptr,
                     static_cast<DWORD>(code), 0, buffer, 512, nullptr);
  if (written == 0) {
    buffer[0] = '\0';
    std::fprintf(stderr, "Unable to obtain error message text! \n%32s%s: Error %d from %s on line %d",
                 "", __FILE__, static_cast<int>(GetLastError()), "FormatMessage", __LINE__);
  }
}

// ---- the channel's set-up ------------------------------------------------------------------------

void CH_join_cmem(CHANNEL* a, CHANNEL* b) {
  if (a == nullptr || b == nullptr || a->cm_stream == nullptr || b->cm_stream == nullptr) return;
  CM_join(a->cm_stream, b->cm_stream);
}

int CH_set_shared_memory(SHM_STREAM* shm, CHANNEL* channel, int peer_pid) {
  if (shm == nullptr || channel == nullptr || channel->comm_type != CH_SHARED_MEMORY) return -1;
  if (channel->shm_stream != nullptr && channel->shm_stream != shm) return -1;
  if (SHM_open_peer(shm, peer_pid) != 0) return -1;
  channel->shm_stream = shm;
  return 0;
}

}  // extern "C"

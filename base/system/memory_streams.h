// The two memory transports: coordinated memory between two threads of one process, and
// shared memory between two processes of one machine. Both carry every value as its native
// image, as the socket does, and hand each value over synchronously: a write returns once
// the peer has taken it. Neither is exported from the library: a host that runs both sides
// of a channel sets them up through this header.
#pragma once

#include <cstdint>

#include "base/system/transport.h"
#include "vek/channel.h"

// One end of a coordinated-memory pair. What the end's channel writes is published here
// (a pointer into the writer's own memory); what it reads comes from the peer's end.
struct CM_STREAM final : vek::ch::NativeTransport {
  CM_STREAM() = default;
  ~CM_STREAM() override;

  int write_bytes(const void* data, std::int32_t n) override;
  int read_bytes(void* buffer, std::int32_t n) override;
  int flush() override { return 0; }
  int data_waiting() override;
  bool current_filter_records() const override { return true; }

  const std::uint8_t* published = nullptr;
  std::int32_t published_length = 0;
  void* lock = nullptr;        // guards the two fields above
  void* may_write = nullptr;   // auto-reset, made signalled; set by the reader after each read
  void* data_ready = nullptr;  // auto-reset, made not signalled; set by the writer
  CM_STREAM* peer = nullptr;
};

// One side of a shared-memory channel: a section of a length word and a 100000-byte data
// area, one lock and four events; the client side creates them, the server side opens them.
struct SHM_STREAM final : vek::ch::NativeTransport {
  SHM_STREAM() = default;
  ~SHM_STREAM() override;

  int write_bytes(const void* data, std::int32_t n) override;
  int read_bytes(void* buffer, std::int32_t n) override;
  int flush() override { return 0; }
  int data_waiting() override;
  bool current_filter_records() const override { return true; }

  void* own_may_write = nullptr;
  void* own_written = nullptr;
  void* peer_may_write = nullptr;
  void* peer_written = nullptr;
  void* lock = nullptr;
  void* section = nullptr;       // the creator's; the opener closes it once mapped
  void* peer_process = nullptr;  // null until the peer is opened and after it ended
  void* view = nullptr;
  std::int32_t* length = nullptr;
  std::uint8_t* data = nullptr;
  // This stream's place in the current chunk. The position is the stream's own: one shared
  // by every stream of the process would let a second stream read from the first one's
  // offset.
  std::int32_t read_position = 0;
};

namespace vek::ch {
inline constexpr std::int32_t kSharedMemoryArea = 100000;
inline constexpr std::int32_t kSharedMemorySection = kSharedMemoryArea + 4;
inline constexpr std::uint32_t kSharedMemoryWaitStep = 2000;  // ms between peer tests
}  // namespace vek::ch

extern "C" {

// Coordinated memory.
CM_STREAM* CM_create(void);
void CM_join(CM_STREAM* a, CM_STREAM* b);
void CM_destroy(CM_STREAM* end);
int CM_flush(CM_STREAM* end);
int CM_data_waiting(CM_STREAM* end);
// n when all moved, 0 otherwise (and at once for n 0).
int CM_write_bytes(CM_STREAM* end, const void* data, int32_t n);
// The bytes copied (fewer than n when the published block is shorter), 0 on failure.
int CM_read_bytes(CM_STREAM* end, void* buffer, int32_t n);
int CM_wait_writable(CM_STREAM* end);
int CM_signal_written(CM_STREAM* end);
int CM_wait_readable(CM_STREAM* peer);
int CM_signal_read(CM_STREAM* peer);

// Shared memory. Creation is exclusive: -1 when any object of the id exists already.
int SHM_client_create(SHM_STREAM** stream, const char* id);
int SHM_server_init(SHM_STREAM** stream, const char* id);
int SHM_open_peer(SHM_STREAM* stream, int pid);
void SHM_destroy(SHM_STREAM* stream);
int SHM_flush(SHM_STREAM* stream);
int SHM_data_waiting(SHM_STREAM* stream);
int SHM_write_bytes(SHM_STREAM* stream, const void* data, int32_t n);
int SHM_read_bytes(SHM_STREAM* stream, void* buffer, int32_t n);
int SHM_wait_writable(SHM_STREAM* stream);
int SHM_signal_written(SHM_STREAM* stream);
int SHM_wait_readable(SHM_STREAM* stream);
int SHM_signal_read(SHM_STREAM* stream);
// The system's text for an error code into buffer (512 bytes).
void SHM_error_text(int code, char* buffer);

// The channel's set-up of the memory transports: joins two coordinated-memory channels;
// attaches a shared-memory stream to a channel of type 3 and opens the peer process (the
// channel owns the stream from then on). 0 or -1.
void CH_join_cmem(CHANNEL* a, CHANNEL* b);
int CH_set_shared_memory(SHM_STREAM* shm, CHANNEL* channel, int peer_pid);
}

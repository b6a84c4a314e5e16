// The channel: life, request codes and the dispatch of every typed operation to the
// transport of the channel's communication type. The channel moves no bytes itself.
#include "base/system/channel.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "base/system/channel_trace.h"
#include "base/system/command_names.h"
#include "base/system/memory_streams.h"
#include "base/system/so_stream.h"
#include "base/system/xdr_stream.h"
#include "vek/channel_raster.h"
#include "vek/channel_shape.h"

namespace vek::ch {

namespace {

// One row per communication type: how a channel makes, releases and finds its transport.
struct TransportKind {
  // Written into the trace file by CH_create, just below the general header.
  const char* trace_header;
  // Returns false when the channel cannot be used, and CH_create then frees the channel without
  // calling destroy.
  bool (*create)(CHANNEL& channel, int* socket);
  void (*destroy)(CHANNEL& channel);
  // May return null for a valid type whose stream is not attached, so callers go through
  // transport_of and test the result.
  Transport* (*get)(CHANNEL& channel);
};

bool create_socket(CHANNEL& channel, int* socket) {
  if (socket == nullptr) return false;
  channel.so_stream = SO_create(socket, 4096, 8192);
  return channel.so_stream != nullptr;
}
void destroy_socket(CHANNEL& channel) {
  SO_destroy(channel.so_stream);
  // Clearing the field makes socket_of report no transport from here on, rather than a destroyed
  // one.
  channel.so_stream = nullptr;
}
Transport* socket_of(CHANNEL& channel) { return channel.so_stream; }

// Each coordinated-memory channel makes its end; CH_join_cmem pairs two of them.
bool create_cm(CHANNEL& channel, int*) {
  channel.cm_stream = CM_create();
  return channel.cm_stream != nullptr;
}
void destroy_cm(CHANNEL& channel) {
  CM_destroy(channel.cm_stream);
  channel.cm_stream = nullptr;
}
Transport* cm_of(CHANNEL& channel) { return channel.cm_stream; }

// The shared-memory stream is attached by the host after creation (CH_set_shared_memory);
// the channel owns it from then on.
bool create_nothing(CHANNEL&, int*) { return true; }
void destroy_shm(CHANNEL& channel) {
  SHM_destroy(channel.shm_stream);
  channel.shm_stream = nullptr;
}
Transport* shm_of(CHANNEL& channel) { return channel.shm_stream; }

// The row position is the communication type, as kind_of indexes this table with comm_type. Rows
// must keep the order of the type codes, and a new type goes at the end.
constexpr TransportKind kKinds[] = {
    {"\tCommunication type SOCKET", create_socket, destroy_socket, socket_of},
    {"\tCommunication type XDR", create_xdr, destroy_xdr, xdr_of},
    {"\tCommunication type COORDINATED MEMORY", create_cm, destroy_cm, cm_of},
    {"\tCommunication type SHARED MEMORY", create_nothing, destroy_shm, shm_of},
};
constexpr int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

const TransportKind* kind_of(const CHANNEL& channel) {
  // comm_type comes unchecked from the caller of CH_create, so both bounds are tested before it is
  // used as an index.
  if (channel.comm_type < 0 || channel.comm_type >= kKindCount) return nullptr;
  return &kKinds[channel.comm_type];
}

bool tracing(const CHANNEL& channel, std::uint16_t flag) {
  // A channel without a trace file never traces, whatever its flags. When flag combines several
  // bits, one match is enough.
  return channel.trace_file != nullptr && (channel.trace_flags & flag) != 0;
}

// A write: its trace entry first, whatever the outcome. entry writes the value through a
// trace::Entry; untraced channels never build one.
template <typename Op, typename Trace>
int write_op(CHANNEL* channel, Op&& op, Trace&& entry) {
  // Without a transport the write fails before tracing, so the trace shows only writes that were
  // handed to a transport.
  Transport* t = transport_of(channel);
  if (t == nullptr) return -1;
  if (tracing(*channel, CH_TRACE_WRITES)) {
    // The entry lives in this block only, so its destructor has flushed the trace, if flushing is
    // on, before the transport is called. A write that hangs or fails is then already on file.
    trace::Entry out(channel->trace_file, "W");
    entry(out);
  }
  return op(*t);
}

// A read: its trace entry after a successful transfer only.
template <typename Op, typename Trace>
int read_op(CHANNEL* channel, Op&& op, Trace&& entry) {
  Transport* t = transport_of(channel);
  if (t == nullptr) return -1;
  const int rc = op(*t);
  // After a failed read the output variables may hold nothing usable, so the entry is skipped and
  // rc goes back unchanged.
  if (rc == 0 && tracing(*channel, CH_TRACE_READS)) {
    trace::Entry out(channel->trace_file, "R");
    entry(out);
  }
  return rc;
}

// What no trace records: the operation alone.
template <typename Op, typename Trace>
int untraced_op(CHANNEL* channel, Op&& op, Trace&&) {
  // Takes the same arguments as the other two, trace callback included, so the macro below can
  // pick any of the three by name.
  Transport* t = transport_of(channel);
  return t == nullptr ? -1 : op(*t);
}

// What a read handed back, for its trace entry: a null out-pointer reads as zero.
template <typename T>
T at(T* p) {
  return p == nullptr ? T{} : *p;
}

// Reads the channel without a null check, so it belongs after a successful transport lookup.
bool old(const CHANNEL* channel) { return channel->old_protocol != 0; }

}  // namespace

Transport* transport_of(CHANNEL* channel) {
  if (channel == nullptr) return nullptr;
  const TransportKind* kind = kind_of(*channel);
  // Null covers a missing channel, an unknown type and an unattached stream alike, which lets
  // callers make a single test.
  return kind == nullptr ? nullptr : kind->get(*channel);
}

int read_string(CHANNEL* channel, std::span<char> room) {
  return read_op(
      channel,
      [&](Transport& t) {
        // The span's size travels with its pointer as the limit, so the transport knows how much
        // it may store.
        return t.read_string(room.data(), static_cast<std::int32_t>(room.size()));
      },
      [&](trace::Entry& out) { out.string(room.data()); });
}

int read_short_array(CHANNEL* channel, std::int16_t* count, std::span<std::int16_t> room) {
  return read_op(
      channel,
      [&](Transport& t) {
        return t.read_short_array(count, room.data(), static_cast<std::int32_t>(room.size()));
      },
      [&](trace::Entry& out) { out.short_array(at(count), room.data()); });
}

int read_blob_seg(CHANNEL* channel, std::span<std::uint8_t> room, std::int32_t* length,
                  std::int32_t* last) {
  return read_op(
      channel,
      [&](Transport& t) {
        // length and last are filled by the transport, and at() reads them for the trace so that a
        // null pointer prints as zero.
        return t.read_blob_seg(room.data(), length, last,
                               static_cast<std::int32_t>(room.size()));
      },
      [&](trace::Entry& out) { out.blob_seg(room.data(), at(length), at(last)); });
}

// Turns each room-list row of channel_ops.def into a function matching the declaration that
// channel.h makes from the same row. A signature change has to be made in both macros.
#define VEK_CHANNEL_ROOM_LIST(name, type, member, entry)                             \
  int name(CHANNEL* channel, std::span<type> room, std::int32_t* count) {            \
    return read_op(                                                                  \
        channel,                                                                     \
        [&](Transport& t) {                                                          \
          return t.member(room.data(), count, static_cast<std::int32_t>(room.size())); \
        },                                                                           \
        [&](trace::Entry& out) { out.entry(room.data(), at(count)); });              \
  }
#include "base/system/channel_ops.def"

}  // namespace vek::ch

using vek::ch::at;
using vek::ch::read_op;
using vek::ch::Transport;
using vek::ch::untraced_op;
using vek::ch::write_op;

// Channel life.

extern "C" CHANNEL* CH_create(int type, int old_protocol, int* socket) {
  auto* channel = static_cast<CHANNEL*>(std::calloc(1, sizeof(CHANNEL)));
  if (channel == nullptr) return nullptr;
  channel->cm_stream = nullptr;
  // Set before the lookup below, since kind_of reads the type from the channel.
  channel->comm_type = type;
  const vek::ch::TransportKind* kind = vek::ch::kind_of(*channel);
  // The table row does the type-specific work. An unknown type or a failed create ends here with
  // only the channel block to free.
  if (kind == nullptr || kind->create == nullptr || !kind->create(*channel, socket)) {
    std::free(channel);
    return nullptr;
  }
  channel->old_protocol = old_protocol;
  std::string tried;
  // A trace that cannot be opened does not fail the channel: the message is printed and the
  // channel works untraced. With tracing not asked for, the call returns 0 and leaves trace_file
  // null.
  if (vek::ch::trace::intercept_open(&channel->trace_file, &channel->trace_flags, &tried) != 0) {
    std::printf("ERROR OPENING INTERCEPT FILE %s. ABORT INTERCEPTION !\n", tried.c_str());
    channel->trace_file = nullptr;
    channel->trace_flags = 0;
  }
  if (FILE* file = channel->trace_file; file != nullptr) {
    using vek::ch::trace::intercept_line;
    intercept_line(file, "Additional Information:", {});
    intercept_line(file, kind->trace_header, {});
    intercept_line(file, std::string(74, '-'), {});
    // A single space gives a visually blank line. An empty text would write nothing, because
    // intercept_line skips empty lines.
    intercept_line(file, " ", {});
  }
  return channel;
}

extern "C" void CH_destroy(CHANNEL* channel) {
  if (channel == nullptr) return;
  if (const vek::ch::TransportKind* kind = vek::ch::kind_of(*channel); kind != nullptr) {
    // The transport goes first, while the channel and its trace file still exist. The channel
    // block is freed last because both steps read it.
    kind->destroy(*channel);
  }
  if (channel->trace_file != nullptr) vek::ch::trace::intercept_close(channel->trace_file);
  std::free(channel);
}

extern "C" int CH_flush(CHANNEL* channel) {
  if (channel == nullptr) return -1;
  // The memory transports hand every value over at once: nothing is ever pending.
  if (channel->comm_type == CH_COORDINATED_MEMORY || channel->comm_type == CH_SHARED_MEMORY) {
    // Answers before the transport lookup, so a shared-memory channel with no stream attached also
    // reports success.
    return 0;
  }
  Transport* t = vek::ch::transport_of(channel);
  return t == nullptr ? -1 : t->flush();
}

extern "C" int CH_data_waiting(CHANNEL* channel) {
  Transport* t = vek::ch::transport_of(channel);
  return t == nullptr ? -1 : t->data_waiting();
}

extern "C" int CH_read_ahead(CHANNEL* channel) {
  Transport* t = vek::ch::transport_of(channel);
  return t == nullptr ? -1 : t->read_ahead();
}

extern "C" int CH_is_old_protocol(CHANNEL* channel) {
  return channel == nullptr ? 0 : channel->old_protocol;
}

extern "C" int CH_is_xdr(CHANNEL* channel) {
  return channel != nullptr && channel->comm_type == CH_XDR ? 1 : 0;
}

// Request codes.

extern "C" int CH_write_command(CHANNEL* channel, int32_t code) {
  Transport* t = vek::ch::transport_of(channel);
  if (t == nullptr) return -1;
  // Either flag is enough, so request codes also show up in a trace that asks for writes alone.
  // The entry is made before any translation and carries the code the caller passed, even one that
  // is refused below.
  if (vek::ch::tracing(*channel, CH_TRACE_COMMANDS | CH_TRACE_WRITES)) {
    vek::ch::trace::intercept_command(channel->trace_file, code, "W");
  }
  if (channel->old_protocol != 0) {
    // The code is about to index OLD_COMMAND_CODES and must lie inside the table. On the current
    // protocol it goes out without this check.
    if (code < 0 || code >= VEK_COMMAND_COUNT) {
      std::fprintf(stderr, "CH_write_command: unrecognized command code %d!\n", code);
      return -1;
    }
    code = OLD_COMMAND_CODES[code];
    // The old protocol has no such request. Nothing is sent, and the caller can tell this apart
    // from a transport failure, which reports -1.
    if (code == -1) return TQ_REFUSED;
  }
  return t->write_long(code);
}

extern "C" int CH_read_command(CHANNEL* channel, int32_t* code) {
  Transport* t = vek::ch::transport_of(channel);
  if (t == nullptr || code == nullptr) return -1;
  // The code is handed over as it arrived, without a pass through OLD_COMMAND_CODES, and is traced
  // under the number received.
  const int rc = t->read_long(code);
  if (rc != 0) return rc;
  if (vek::ch::tracing(*channel, CH_TRACE_COMMANDS | CH_TRACE_READS)) {
    vek::ch::trace::intercept_command(channel->trace_file, *code, "R");
  }
  return 0;
}

// Typed operations: the channel rows of base/system/channel_ops.def. Each hands its
// arguments to the transport of the channel's type; a write is traced before it goes, a
// read after it arrived.

#define VEK_CHANNEL_DISPATCH_W write_op
// The suffix R, W or U is the dir column of a row, and token pasting selects the matching wrapper.
// A new direction needs a define here and an undef below.
#define VEK_CHANNEL_DISPATCH_R read_op
#define VEK_CHANNEL_DISPATCH_U untraced_op
// Each row becomes one exported CH_ function. The body names channel and t, so the row's params
// must call the channel exactly that, and its call is written as a member call on the transport.
#define VEK_CHANNEL_OP(dir, name, params, call, entry)                            \
  extern "C" int CH_##name params {                                               \
    return VEK_CHANNEL_DISPATCH_##dir(                                            \
        channel, [&](Transport& t) { return t.call; },                            \
        [&](vek::ch::trace::Entry& out) { out.entry; });                          \
  }
#include "base/system/channel_ops.def"
#undef VEK_CHANNEL_DISPATCH_W
#undef VEK_CHANNEL_DISPATCH_R
#undef VEK_CHANNEL_DISPATCH_U

// The XDR transport over a socket: one record-marked XDR record per value.
#include "base/system/xdr_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/system/result_codes.h"
#include "base/system/xdr_internal.h"

namespace {

using vek::xdr::put_long;
using vek::xdr::put_ulong;

// One blob segment in the handle's direction: length, last flag, then length bytes; a
// segment read is at most room bytes.
bool blob_segment(XDR* x, void* data, std::int32_t* length, std::int32_t* last,
                  std::int32_t room) {
  // Neither direction applies when freeing: a segment's bytes live in the caller's buffer, so
  // there is nothing to release.
  if (x->x_op == XDR_FREE) return true;
  // A bad length or missing data is refused before the header goes out, so the peer is not left
  // waiting for bytes that never follow.
  if (x->x_op == XDR_ENCODE && (*length < 0 || (*length > 0 && data == nullptr))) return false;
  if (!put_long(x, length) || !put_long(x, last)) return false;
  // Taken only after the header has moved: on decode it is the length the peer sent, and it must
  // pass the room test before a byte reaches data.
  const std::int32_t n = *length;
  if (n < 0 || n > room || (n > 0 && data == nullptr)) return false;
  // An empty segment is its header alone, which still delivers the last flag.
  if (n == 0) return true;
  return x->x_op == XDR_ENCODE
             ? XDR_PUTBYTES(x, static_cast<char*>(data), static_cast<u_int>(n)) != 0
             : XDR_GETBYTES(x, static_cast<char*>(data), static_cast<u_int>(n)) != 0;
}

// The zero bytes that pad a blob of total bytes to a multiple of 4.
bool blob_padding(XDR* x, std::int32_t total) {
  char pad[4] = {};
  // The inner (total % 4 + 4) % 4 brings the remainder into 0..3 even for a negative total, and
  // the outer % 4 turns a pad of 4 into none. A total of 5 gives remainder 1 and 3 pad bytes; a
  // total of 8 gives remainder 0 and no padding.
  const u_int n = static_cast<u_int>((4 - (total % 4 + 4) % 4) % 4);
  if (n == 0 || x->x_op == XDR_FREE) return true;
  // On decode the pad bytes are taken off the stream and dropped; their values are not examined.
  return x->x_op == XDR_ENCODE ? XDR_PUTBYTES(x, pad, n) != 0 : XDR_GETBYTES(x, pad, n) != 0;
}

// Returns a positive count, possibly less than size, or -1. End of stream is folded into -1
// because the mark loop in receive adds up counts and would spin forever on a 0.
int receive_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = recv(fd, buffer, size, 0);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    return -1;  // peer closed or failed
  }
}

// Reads no further than the current fragment: its record mark whole, then its bytes.
int receive(void* handle, void* buffer, int size) {
  auto* f = static_cast<XDR_STREAM::Fragment*>(handle);
  // The descriptor is fetched through the pointer on each call, so a change to the caller's socket
  // variable takes effect at the next read.
  const int fd = *f->socket;
  // Fragment tracking needs a byte stream and a buffer that can hold a whole 4-byte mark;
  // otherwise this is a plain read.
  if (!f->by_fragment || size < 4) return receive_some(fd, buffer, static_cast<std::size_t>(size));
  // Nothing left in the fragment means that the next four bytes on the wire are a record mark.
  if (f->left == 0) {
    auto* mark = static_cast<unsigned char*>(buffer);
    // A stream may deliver the mark in pieces, and left can be worked out only from all four
    // bytes, so the loop waits for the rest.
    for (int have = 0; have < 4;) {
      const int n = receive_some(fd, mark + have, static_cast<std::size_t>(4 - have));
      if (n < 0) return -1;
      have += n;
    }
    // The mark is big-endian, with the last-fragment flag in its top bit. Only the count has that
    // bit masked off; the buffer keeps the mark unchanged for the record layer to parse. Bytes 80
    // 00 00 0C give 0x8000000C, masked to 12 bytes left.
    f->left = ((static_cast<std::uint32_t>(mark[0]) << 24) | (static_cast<std::uint32_t>(mark[1]) << 16) |
               (static_cast<std::uint32_t>(mark[2]) << 8) | mark[3]) &
              0x7fffffffU;
    // The mark is handed over alone, and the next call begins with the fragment's body. An empty
    // fragment leaves left at 0, so the next call reads another mark.
    return 4;
  }
  // With room for 8192 bytes and 12 left in the fragment, only 12 are asked for. Later records
  // thus stay in the socket, where data_waiting can see them, instead of vanishing into the record
  // layer's buffer.
  const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(size), f->left);
  const int n = receive_some(fd, buffer, want);
  // Only what arrived is counted off, so a short read leaves the remainder for the next call.
  if (n > 0) f->left -= static_cast<std::uint32_t>(n);
  return n;
}

// Returns length only when every byte has been accepted by the socket; a partial send moves p
// forward and goes round again.
int send_all(void* handle, void* data, int length) {
  const int fd = *static_cast<XDR_STREAM::Fragment*>(handle)->socket;
  const char* p = static_cast<const char*>(data);
  int left = length;
  while (left > 0) {
    // MSG_NOSIGNAL makes a closed peer show up as an error return; without it the process could be
    // killed by SIGPIPE.
    const ssize_t n = send(fd, p, static_cast<std::size_t>(left), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    left -= static_cast<int>(n);
  }
  return length;
}

// A list as array(max, record): the count, then the records.
template <typename T>
bool_t list_out(XDR* x, const T* v, std::int32_t n, u_int max, bool_t (*proc)(XDR*, T*)) {
  // The negative test comes before the cast, which would turn -1 into a huge unsigned number. All
  // three tests run before the count is put, so a refused list adds nothing to the stream.
  if (n < 0 || static_cast<u_int>(n) > max || (n > 0 && v == nullptr)) return FALSE;
  std::int32_t count = n;
  if (!put_long(x, &count)) return FALSE;
  for (std::int32_t i = 0; i < n; ++i) {
    // proc takes a mutable record, so it is given a copy and the caller's array element is not
    // written to.
    T copy = v[i];
    if (!proc(x, &copy)) return FALSE;
  }
  return TRUE;
}

// Reads the count, refuses one above the bound or the caller's room, then the records.
template <typename T>
bool_t list_in(XDR* x, T* v, std::int32_t* n, std::int32_t room, u_int max,
               bool_t (*proc)(XDR*, T*)) {
  std::int32_t count = 0;
  if (!put_long(x, &count)) return FALSE;
  // The count comes from the peer and is checked before any record is stored: with room for 10, a
  // count of 12 fails and v stays untouched.
  if (count < 0 || static_cast<u_int>(count) > max || count > room) return FALSE;
  if (count > 0 && v == nullptr) return FALSE;
  for (std::int32_t i = 0; i < count; ++i) {
    if (!proc(x, &v[i])) return FALSE;
  }
  // The count is reported only after the last record. If a record fails midway, those before it
  // have already been overwritten while *n keeps its old value.
  if (n != nullptr) *n = count;
  return TRUE;
}

// Encoding routines take a mutable record; the value is only read.
template <typename T>
T* mut(const T* v) {
  return const_cast<T*>(v);
}

}  // namespace

// A constructor cannot return failure, so created is set only when all steps succeed, and
// XDR_create tests it. The stream keeps the pointer to the caller's socket variable, which must
// outlive it.
XDR_STREAM::XDR_STREAM(int* socket, unsigned send_size, unsigned receive_size)
    : socket_variable(socket), socket_at_creation(socket != nullptr ? *socket : -1) {
  if (socket == nullptr) return;
  fragment.socket = socket;
  int type = 0;
  socklen_t type_size = sizeof type;
  // If the socket type cannot be determined, by_fragment is false and receive falls back to plain
  // reads.
  fragment.by_fragment = getsockopt(*socket, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 &&
                         type == SOCK_STREAM;
  // The record layer stores the address of fragment and passes it to both callbacks, so the object
  // must stay where it was built.
  xdrrec_create(&xdr, send_size, receive_size, &fragment, receive, send_all);
  // xdrrec_create returns nothing; a failed allocation can be noticed only from the handle's
  // fields.
  if (xdr.x_ops == nullptr || xdr.x_private == nullptr) return;
  xdr.x_op = XDR_DECODE;
  // A new record stream stands at the end of a record, and decoding would fail there. This call
  // moves it to the start of the first record without waiting for data.
  created = xdrrec_skiprecord(&xdr) != 0;
}

XDR_STREAM::~XDR_STREAM() {
  // Releases the record layer's buffers only. The socket belongs to the caller and stays open.
  if (xdr.x_ops != nullptr) xdr_destroy(&xdr);
}

// Starts a new record for the next value. Coming from reading there is no open record to close, so
// switching direction is enough; when already writing, the previous value's record is ended first.
void XDR_STREAM::begin_write() {
  if (xdr.x_op != XDR_ENCODE) {
    xdr.x_op = XDR_ENCODE;
  } else {
    // FALSE leaves the finished record in the send buffer, so that several small values can go out
    // together.
    xdrrec_endofrecord(&xdr, FALSE);
    blob_in_progress = false;
  }
}

// Turns the stream round for reading. The open record is ended and everything buffered is sent,
// since otherwise the peer could wait for a request while this side waits for its answer. When
// already reading it does nothing, so repeated calls keep the position within the record.
bool XDR_STREAM::begin_read() {
  if (xdr.x_op == XDR_ENCODE) {
    blob_in_progress = false;
    const bool sent = xdrrec_endofrecord(&xdr, TRUE) != 0;
    // The direction changes even if sending failed, so a later call does not try to end the same
    // record again.
    xdr.x_op = XDR_DECODE;
    if (!sent) return false;
  }
  return true;
}

int XDR_STREAM::flush() {
  if (xdr.x_op != XDR_ENCODE) return 0;
  blob_in_progress = false;
  const bool sent = xdrrec_endofrecord(&xdr, TRUE) != 0;
  // Back to decoding, so the next begin_write finds no open record; left in encode mode, it would
  // end an empty one.
  xdr.x_op = XDR_DECODE;
  return sent ? 0 : -1;
}

// poll rather than select: a descriptor above FD_SETSIZE must not write past an fd_set.
int XDR_STREAM::data_waiting() {
  // Uses the descriptor saved at construction, not the caller's variable as receive and send_all
  // do.
  if (socket_at_creation < 0) return -1;
  pollfd p{socket_at_creation, POLLIN, 0};
  for (;;) {
    // A timeout of 0 returns at once: 0 for nothing pending, 1 for data, hang-up or error, -1 if
    // poll fails. Bytes already in the record layer's buffer are not counted.
    const int n = poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// put_long moves the value in the direction x_op gives, so read_long uses it too. Here v is the
// call's own copy, so passing its address is harmless to the caller.
int XDR_STREAM::write_long(std::int32_t v) { return write_with([&]() -> bool { return put_long(&xdr, &v); }); }
// The scalar readers refuse a missing destination before they touch the stream.
int XDR_STREAM::read_long(std::int32_t* v) {
  return v == nullptr ? -1 : read_with([&]() -> bool { return put_long(&xdr, v); });
}
int XDR_STREAM::write_ulong(std::uint32_t v) {
  return write_with([&]() -> bool { return put_ulong(&xdr, &v); });
}
int XDR_STREAM::read_ulong(std::uint32_t* v) {
  return v == nullptr ? -1 : read_with([&]() -> bool { return put_ulong(&xdr, v); });
}
int XDR_STREAM::write_short(std::int16_t v) { return write_with([&]() -> bool { return xdr_short(&xdr, &v); }); }
int XDR_STREAM::read_short(std::int16_t* v) {
  return v == nullptr ? -1 : read_with([&]() -> bool { return xdr_short(&xdr, v); });
}
int XDR_STREAM::write_float(float v) { return write_with([&]() -> bool { return xdr_float(&xdr, &v); }); }
int XDR_STREAM::read_float(float* v) {
  return v == nullptr ? -1 : read_with([&]() -> bool { return xdr_float(&xdr, v); });
}
int XDR_STREAM::write_lfloat(double v) { return write_with([&]() -> bool { return xdr_double(&xdr, &v); }); }
int XDR_STREAM::read_lfloat(double* v) {
  return v == nullptr ? -1 : read_with([&]() -> bool { return xdr_double(&xdr, v); });
}

int XDR_STREAM::write_lfloat_array(const double* v, std::int32_t n) {
  return write_with([&]() -> bool {
    // The bound is n itself, so only a negative n or a null array is refused. Mapping a negative n
    // to 0 keeps the cast from producing a huge bound.
    return list_out<double>(&xdr, v, n, static_cast<u_int>(n < 0 ? 0 : n), xdr_double);
  });
}
int XDR_STREAM::read_lfloat_array(double* v, std::int32_t n) {
  return read_with([&]() -> bool {
    // n is both the room and the bound. The received count is not reported: if 3 values arrive for
    // an n of 5, v[3] and v[4] keep their old contents.
    return list_in<double>(&xdr, v, nullptr, n, static_cast<u_int>(n < 0 ? 0 : n), xdr_double);
  });
}
int XDR_STREAM::write_fid_array(const std::int32_t* v, std::int32_t n) {
  return write_with([&]() -> bool { return list_out<std::int32_t>(&xdr, v, n, vek::xdr::kFidArrayMax, xdr_int); });
}
int XDR_STREAM::read_fid_array(std::int32_t* v, std::int32_t n) {
  return read_with(
      [&]() -> bool { return list_in<std::int32_t>(&xdr, v, nullptr, n, vek::xdr::kFidArrayMax, xdr_int); });
}

int XDR_STREAM::write_short_array(std::int16_t n, const std::int16_t* v) {
  return write_with([&]() -> bool {
    if (n > 0 && v == nullptr) return FALSE;
    std::int16_t count = n;
    if (!xdr_short(&xdr, &count)) return FALSE;
    // xdr_vector puts no count of its own, hence the separate count before it. A zero or negative
    // count is sent as it stands with no elements after it.
    return count <= 0 ? TRUE
                      : xdr_vector(&xdr, reinterpret_cast<char*>(const_cast<std::int16_t*>(v)),
                                   static_cast<u_int>(count), sizeof(std::int16_t),
                                   reinterpret_cast<xdrproc_t>(xdr_short));
  });
}
int XDR_STREAM::read_short_array(std::int16_t* n, std::int16_t* v, std::int32_t room) {
  return read_with([&]() -> bool {
    std::int16_t count = 0;
    if (!xdr_short(&xdr, &count)) return FALSE;
    // A negative count passes when room is 0 or more, matching the writer: -1 arrives as *n = -1
    // with v untouched.
    if (count > room || (count > 0 && v == nullptr)) return FALSE;
    if (count > 0 && !xdr_vector(&xdr, reinterpret_cast<char*>(v), static_cast<u_int>(count),
                                 sizeof(std::int16_t), reinterpret_cast<xdrproc_t>(xdr_short))) {
      return FALSE;
    }
    if (n != nullptr) *n = count;
    return TRUE;
  });
}

int XDR_STREAM::write_string(const char* text) {
  return write_with([&]() -> bool {
    char* p = const_cast<char*>(text);
    return vek::xdr::text_string(&xdr, &p, vek::xdr::kStringMax);
  });
}
int XDR_STREAM::read_string(char* buffer, std::int32_t room) {
  // room must be positive before it is cast to size_t, where -1 would become an enormous size.
  if (buffer == nullptr || room <= 0) return -1;
  return read_with([&]() -> bool {
    return vek::xdr::fixed_string(&xdr, buffer, static_cast<std::size_t>(room), vek::xdr::kStringMax);
  });
}

int XDR_STREAM::write_dynamic_string(const char* text) {
  return write_with([&]() -> bool {
    // Null is sent as a lone 0, while an empty string is sent as length 1 followed by an empty XDR
    // string, so the reader can tell them apart.
    if (text == nullptr) {
      std::int32_t zero = 0;
      return put_long(&xdr, &zero);
    }
    // The length counts the terminator, but the XDR string after it does not. For "abc" the stream
    // carries 4, then the string's own count 3, the three characters and one pad byte.
    const std::size_t n = std::strlen(text) + 1;
    if (n > static_cast<std::size_t>(vek::ch::kAllocatedTextRoom)) return FALSE;
    std::int32_t length = static_cast<std::int32_t>(n);
    char* p = const_cast<char*>(text);
    return put_long(&xdr, &length) && xdr_string(&xdr, &p, static_cast<u_int>(length));
  });
}
// On success *text is null or a calloc buffer that the caller must release with free. The steps
// are spelled out because a callable returning bool could not carry kOutOfMemory back.
int XDR_STREAM::read_dynamic_string(char** text) {
  if (text == nullptr) return -1;
  *text = nullptr;
  if (failed() || !begin_read()) return -1;
  std::int32_t length = 0;
  if (!put_long(&xdr, &length)) return -1;
  // The peer's length is bounded before it decides the size of an allocation.
  if (length < 0 || length > vek::ch::kAllocatedTextRoom) return -1;
  if (length > 0) {
    // xdr_string fills a non-null pointer in place instead of allocating, and the zeroed buffer is
    // exactly length bytes, terminator included.
    char* buffer = static_cast<char*>(std::calloc(static_cast<std::size_t>(length), 1));
    if (buffer == nullptr) return vek::kOutOfMemory;
    char* p = buffer;
    // The terminator must fit the L bytes: at most L - 1 characters.
    if (!xdr_string(&xdr, &p, static_cast<u_int>(length - 1))) {
      std::free(buffer);
      return -1;
    }
    *text = buffer;
  }
  // Drops whatever remains of this record, so the next read begins at a new one.
  return xdrrec_skiprecord(&xdr) ? 0 : -1;
}

int XDR_STREAM::write_date(const TQ_DATETIME* v) {
  return write_with([&]() -> bool { return v != nullptr && xdr_TQ_DATE(&xdr, mut(v)); });
}
int XDR_STREAM::read_date(TQ_DATETIME* v) {
  return read_with([&]() -> bool { return v != nullptr && xdr_TQ_DATE(&xdr, v); });
}

int XDR_STREAM::write_block(const void* data, std::int32_t n) {
  return write_with([&]() -> bool {
    if (n < 0 || (n > 0 && data == nullptr)) return FALSE;
    // No length is sent, so the reader must ask for the same n. xdr_opaque pads to a multiple of
    // 4: a block of 5 bytes takes 8 on the wire.
    return xdr_opaque(&xdr, static_cast<char*>(const_cast<void*>(data)), static_cast<u_int>(n));
  });
}
int XDR_STREAM::read_block(void* buffer, std::int32_t n) {
  return read_with([&]() -> bool {
    if (n < 0 || (n > 0 && buffer == nullptr)) return FALSE;
    return xdr_opaque(&xdr, static_cast<char*>(buffer), static_cast<u_int>(n));
  });
}

int XDR_STREAM::write_blob_seg(const void* data, std::int32_t length, std::int32_t last) {
  if (failed()) return -1;
  // All segments of a blob share one record. Only the first may call begin_write, because calling
  // it again would end the record between segments.
  if (!blob_in_progress) {
    begin_write();
  } else if (xdr.x_op != XDR_ENCODE) {
    // Restores the direction alone if it was switched meanwhile, for example by XDR_set_read_mode,
    // and leaves the open record as it is.
    xdr.x_op = XDR_ENCODE;
  }
  if (!blob_segment(&xdr, const_cast<void*>(data), &length, &last, length)) return -1;
  blob_in_progress = true;
  return 0;
}

int XDR_STREAM::read_blob_seg(void* buffer, std::int32_t* length, std::int32_t* last,
                              std::int32_t room) {
  if (failed() || !begin_read()) return -1;
  // Without a length this call only turns the stream round, sending any pending output, and reads
  // no segment.
  if (length == nullptr) return 0;
  // Received into locals, so a failed read leaves the caller's length and last flag unchanged,
  // though buffer may be partly filled.
  std::int32_t n = 0;
  std::int32_t flag = 0;
  if (!blob_segment(&xdr, buffer, &n, &flag, room)) return -1;
  *length = n;
  if (last != nullptr) *last = flag;
  return 0;
}

int XDR_STREAM::write_blob_end(std::int32_t total, std::int32_t flush_now) {
  if (failed()) return -1;
  if (!blob_in_progress) {
    begin_write();
  } else if (xdr.x_op != XDR_ENCODE) {
    xdr.x_op = XDR_ENCODE;
  }
  // total is the length of the whole blob, since segments are not padded one by one: segments of 5
  // and 6 bytes make 11 and need a single pad byte.
  if (!blob_padding(&xdr, total)) return -1;
  // Without flush_now a blob in progress stays so and its record stays open, until begin_write,
  // begin_read or flush ends it.
  if (flush_now != 0) {
    blob_in_progress = false;
    return flush();
  }
  return 0;
}

// total must equal the writer's, or the wrong number of pad bytes is consumed. A zero skip stays
// inside the record, so values behind the blob can still be read.
int XDR_STREAM::read_blob_end(std::int32_t total, std::int32_t skip) {
  if (failed() || !begin_read()) return -1;
  if (!blob_padding(&xdr, total)) return -1;
  if (skip != 0 && !xdrrec_skiprecord(&xdr)) return -1;
  return 0;
}

int XDR_STREAM::write_envp(const ENVELOPE* v) {
  return write_with([&]() -> bool { return v != nullptr && xdr_ENVELOPE(&xdr, mut(v)); });
}
int XDR_STREAM::read_envp(ENVELOPE* v) {
  return read_with([&]() -> bool { return v != nullptr && xdr_ENVELOPE(&xdr, v); });
}
int XDR_STREAM::write_pt3d(const POINT3D* v) {
  return write_with([&]() -> bool { return v != nullptr && xdr_POINT3D(&xdr, mut(v)); });
}
int XDR_STREAM::read_pt3d(POINT3D* v) {
  return read_with([&]() -> bool { return v != nullptr && xdr_POINT3D(&xdr, v); });
}

int XDR_STREAM::write_release(const RELEASE* v) {
  return write_with([&]() -> bool { return v != nullptr && xdr_RELEASE(&xdr, mut(v)); });
}
int XDR_STREAM::read_release(RELEASE* v, bool) {
  // The description's form follows the major number on the wire, not the channel.
  return read_with([&]() -> bool { return v != nullptr && xdr_RELEASE(&xdr, v); });
}
int XDR_STREAM::write_si_stats(const S_INDEX_STATS* v) {
  return write_with([&]() -> bool { return v != nullptr && xdr_S_INDEX_STATS(&xdr, mut(v)); });
}
int XDR_STREAM::read_si_stats(S_INDEX_STATS* v) {
  return read_with([&]() -> bool { return v != nullptr && xdr_S_INDEX_STATS(&xdr, v); });
}
int XDR_STREAM::write_layer_stats(const LAYER_STATS* v) {
  return write_with([&]() -> bool { return v != nullptr && xdr_LAYER_STATS(&xdr, mut(v)); });
}
int XDR_STREAM::read_layer_stats(LAYER_STATS* v) {
  return read_with([&]() -> bool { return v != nullptr && xdr_LAYER_STATS(&xdr, v); });
}

// Each use defines a writer and a reader from the same type, bound and record routine, which keeps
// the two directions in step. The reader also refuses more records than room.
#define VEK_XDR_LIST(write, read, type, max, proc)                                            \
  int XDR_STREAM::write(const type* v, std::int32_t n) {                                      \
    return write_with([&]() -> bool { return list_out<type>(&xdr, v, n, max, proc); });                 \
  }                                                                                           \
  int XDR_STREAM::read(type* v, std::int32_t* n, std::int32_t room) {                         \
    return read_with([&]() -> bool { return list_in<type>(&xdr, v, n, room, max, proc); });             \
  }
VEK_XDR_LIST(write_layer_locks, read_layer_locks, TQ_LAYER_LOCKS, vek::xdr::kLockListMax,
             xdr_TQ_LAYER_LOCKS)
VEK_XDR_LIST(write_table_locks, read_table_locks, TQ_TABLE_LOCK, vek::xdr::kLockListMax,
             xdr_TQ_TABLE_LOCK)
VEK_XDR_LIST(write_version_locks, read_version_locks, TQ_VERSION_LOCK, vek::xdr::kLockListMax,
             xdr_TQ_VERSION_LOCK)
VEK_XDR_LIST(write_object_locks, read_object_locks, TQ_OBJECTLOCKINFO, vek::xdr::kLockListMax,
             xdr_TQ_OBJECT_LOCK)
VEK_XDR_LIST(write_metadata, read_metadata, TQ_METADATAINFO, vek::xdr::kRecordListMax,
             xdr_TQ_METADATAINFO)
VEK_XDR_LIST(write_versions, read_versions, TQ_VERSIONINFO, vek::xdr::kRecordListMax, xdr_VERSION)
VEK_XDR_LIST(write_registrations, read_registrations, TQ_REGINFO, vek::xdr::kRecordListMax,
             xdr_REGISTRATION)
VEK_XDR_LIST(write_logfiles, read_logfiles, TQ_LOGINFO, vek::xdr::kRecordListMax, xdr_LOGFILE)
#undef VEK_XDR_LIST

#define VEK_XDR_ONE(write, read, type, proc)                                     \
  int XDR_STREAM::write(const type* v) {                                         \
    return write_with([&]() -> bool { return v != nullptr && proc(&xdr, mut(v)); });       \
  }                                                                              \
  int XDR_STREAM::read(type* v) {                                                \
    return read_with([&]() -> bool { return v != nullptr && proc(&xdr, v); });             \
  }
VEK_XDR_ONE(write_registration, read_registration, TQ_REGINFO, xdr_REGISTRATION)
VEK_XDR_ONE(write_logfile, read_logfile, TQ_LOGINFO, xdr_LOGFILE)
VEK_XDR_ONE(write_object_lock, read_object_lock, TQ_OBJECTLOCKINFO, xdr_TQ_OBJECT_LOCK)
VEK_XDR_ONE(write_metadata_one, read_metadata_one, TQ_METADATAINFO, xdr_TQ_METADATAINFO)
VEK_XDR_ONE(write_raster, read_raster, TQ_RASTERINFO, xdr_TQ_RASTERINFO)
#undef VEK_XDR_ONE

// A single version travels as a list of one.
int XDR_STREAM::write_version(const TQ_VERSIONINFO* v) { return write_versions(v, 1); }
// Room for one record makes a longer list fail. The received count stays in the local n, so an
// empty list counts as read and leaves *v untouched.
int XDR_STREAM::read_version(TQ_VERSIONINFO* v) {
  std::int32_t n = 0;
  return read_versions(v, &n, 1);
}

int XDR_STREAM::write_coordref(const COORDREF* v, bool older) {
  return write_with([&]() -> bool {
    if (v == nullptr) return FALSE;
    return older ? xdr_COORDREF_old(&xdr, mut(v)) : xdr_COORDREF(&xdr, mut(v));
  });
}
int XDR_STREAM::read_coordref(COORDREF* v, bool older) {
  return read_with([&]() -> bool {
    if (v == nullptr) return FALSE;
    if (!older) return xdr_COORDREF(&xdr, v);
    if (!xdr_COORDREF_old(&xdr, v)) return FALSE;
    // Cleared so that a record reused by the caller does not carry over an earlier srid after an
    // older-form read.
    v->srid = 0;
    return TRUE;
  });
}

namespace {

// Moves one layer followed directly by its coordinate reference, in either direction. The caller
// supplies the COORDREF object that v->coordref points to, and a layer without one is refused
// before anything moves.
bool_t layer_with_coordref(XDR* x, TQ_LAYERINFO* v, bool older) {
  if (v->coordref == nullptr) return FALSE;
  COORDREF* kept = v->coordref;
  const bool_t ok = older ? xdr_LAYER_old(x, v) : xdr_LAYER(x, v);
  // Put back even after a failure, so that whatever the layer routine did to the field, the caller
  // keeps the pointer to its own object.
  v->coordref = kept;
  if (!ok) return FALSE;
  // Only decoding may clear the fields: on encode v is the caller's const record with the const
  // cast away.
  if (older && x->x_op == XDR_DECODE) {
    // An older peer has neither field: the layer must not keep stale ones.
    v->layer_mask = 0;
    v->base_layer_id = 0;
  }
  return older ? xdr_COORDREF_old(x, kept) : xdr_COORDREF(x, kept);
}

}  // namespace

// Each layer is a write of its own and no count is sent, so the reader must know n. The first
// failure ends the loop with earlier layers already written; an n of 0 or less writes nothing and
// succeeds.
int XDR_STREAM::write_layers_n(const TQ_LAYERINFO* v, std::int32_t n, bool older) {
  for (std::int32_t i = 0; i < n; ++i) {
    if (write_with([&]() -> bool { return layer_with_coordref(&xdr, mut(&v[i]), older); }) != 0) return -1;
  }
  return 0;
}
int XDR_STREAM::read_layers_n(TQ_LAYERINFO* v, std::int32_t n, bool older) {
  for (std::int32_t i = 0; i < n; ++i) {
    if (read_with([&]() -> bool { return layer_with_coordref(&xdr, &v[i], older); }) != 0) return -1;
  }
  return 0;
}

// Unlike write_layers_n, this sends one list with the references grouped at the end. For two
// layers the order is count 2, layer 0, layer 1, reference 0, reference 1.
int XDR_STREAM::write_layers(const TQ_LAYERINFO* v, std::int32_t n, bool older) {
  return write_with([&]() -> bool {
    if (n < 0 || static_cast<u_int>(n) > vek::xdr::kRecordListMax || (n > 0 && v == nullptr)) {
      return FALSE;
    }
    std::int32_t count = n;
    if (!put_long(&xdr, &count)) return FALSE;
    for (std::int32_t i = 0; i < n; ++i) {
      TQ_LAYERINFO copy = v[i];
      if (!(older ? xdr_LAYER_old(&xdr, &copy) : xdr_LAYER(&xdr, &copy))) return FALSE;
    }
    for (std::int32_t i = 0; i < n; ++i) {
      if (v[i].coordref == nullptr) return FALSE;
      if (!(older ? xdr_COORDREF_old(&xdr, v[i].coordref) : xdr_COORDREF(&xdr, v[i].coordref))) {
        return FALSE;
      }
    }
    return TRUE;
  });
}
int XDR_STREAM::read_layers(TQ_LAYERINFO* v, std::int32_t* n, std::int32_t room, bool older) {
  return read_with([&]() -> bool {
    std::int32_t count = 0;
    if (!put_long(&xdr, &count)) return FALSE;
    if (count < 0 || static_cast<u_int>(count) > vek::xdr::kRecordListMax || count > room) {
      return FALSE;
    }
    if (count > 0 && v == nullptr) return FALSE;
    for (std::int32_t i = 0; i < count; ++i) {
      // Each element to be filled must already point to a COORDREF, because the second loop
      // decodes into it.
      if (v[i].coordref == nullptr) return FALSE;
      COORDREF* kept = v[i].coordref;
      const bool_t ok = older ? xdr_LAYER_old(&xdr, &v[i]) : xdr_LAYER(&xdr, &v[i]);
      // The second loop needs the caller's pointer, so it is restored before the result of the
      // layer routine is looked at.
      v[i].coordref = kept;
      if (!ok) return FALSE;
      if (older) {
        v[i].layer_mask = 0;
        v[i].base_layer_id = 0;
      }
    }
    for (std::int32_t i = 0; i < count; ++i) {
      if (!(older ? xdr_COORDREF_old(&xdr, v[i].coordref) : xdr_COORDREF(&xdr, v[i].coordref))) {
        return FALSE;
      }
    }
    // Set only when both loops are complete, so a failed read does not report a count.
    if (n != nullptr) *n = count;
    return TRUE;
  });
}

namespace vek::ch {

bool create_xdr(CHANNEL& channel, int* socket) {
  if (socket == nullptr) return false;
  // The stream keeps the socket pointer, not just its value, so the variable must live as long as
  // the channel's stream.
  channel.xdr_stream = XDR_create(socket, 4096, 8192);
  return channel.xdr_stream != nullptr;
}
void destroy_xdr(CHANNEL& channel) {
  XDR_destroy(channel.xdr_stream, 1);
  // Cleared so that a repeated call finds null, which XDR_destroy ignores.
  channel.xdr_stream = nullptr;
}
Transport* xdr_of(CHANNEL& channel) { return channel.xdr_stream; }

}  // namespace vek::ch

extern "C" {

// Returns null for a missing socket variable, for lack of memory and for a constructor that did
// not finish, so a stream handed out is ready for use. The caller owns it and ends it with
// XDR_destroy.
XDR_STREAM* XDR_create(int* socket_variable, std::uint32_t send_size, std::uint32_t receive_size) {
  if (socket_variable == nullptr) return nullptr;
  auto* stream = new (std::nothrow) XDR_STREAM(socket_variable, send_size, receive_size);
  if (stream != nullptr && !stream->created) {
    delete stream;
    return nullptr;
  }
  return stream;
}

void XDR_destroy(XDR_STREAM* stream, int flush) {
  if (stream == nullptr) return;
  // Pending output must go out before the delete, which discards the send buffer; with flush 0,
  // unsent data is lost.
  if (flush != 0) stream->flush();
  delete stream;
}

// Works in the stream's current direction and neither starts nor ends a record, so the caller sets
// the mode first. When reading, data must have room for kBlobSegmentRoom bytes.
bool_t XDR_blob_seg(XDR_STREAM* s, void* data, int32_t* length, int32_t* last) {
  if (s == nullptr || length == nullptr || last == nullptr) return FALSE;
  return blob_segment(&s->xdr, data, length, last, vek::ch::kBlobSegmentRoom) ? TRUE : FALSE;
}
bool_t XDR_blob_end(XDR_STREAM* s, int32_t total) {
  if (s == nullptr) return FALSE;
  return blob_padding(&s->xdr, total) ? TRUE : FALSE;
}

int XDR_flush(XDR_STREAM* s) { return s == nullptr ? -1 : s->flush(); }
int XDR_data_waiting(XDR_STREAM* s) { return s == nullptr ? -1 : s->data_waiting(); }
// Changes the direction only; unlike begin_read, it neither ends the open record nor sends what is
// buffered.
XDR_STREAM* XDR_set_read_mode(XDR_STREAM* s) {
  if (s != nullptr) s->xdr.x_op = XDR_DECODE;
  return s;
}
XDR_STREAM* XDR_set_write_mode(XDR_STREAM* s) {
  if (s != nullptr) s->xdr.x_op = XDR_ENCODE;
  return s;
}
int XDR_skip_record(XDR_STREAM* s) { return s != nullptr && xdrrec_skiprecord(&s->xdr) ? 0 : -1; }

int XDR_write_tq_instance_config(XDR_STREAM* s, const TQ_INSTANCE_CONFIG* v) {
  if (s == nullptr || v == nullptr) return -1;
  return s->write_with([&]() -> bool { return xdr_TQ_INSTANCE_CONFIG(&s->xdr, mut(v)); });
}
int XDR_read_tq_instance_config(XDR_STREAM* s, TQ_INSTANCE_CONFIG* v) {
  if (s == nullptr || v == nullptr) return -1;
  return s->read_with([&]() -> bool { return xdr_TQ_INSTANCE_CONFIG(&s->xdr, v); });
}
// The three readers differ only in the wire form they expect. Nothing here detects the form, so
// the caller must choose the one its peer sends.
int XDR_read_tq_instance_config_old(XDR_STREAM* s, TQ_INSTANCE_CONFIG* v) {
  if (s == nullptr || v == nullptr) return -1;
  return s->read_with([&]() -> bool { return xdr_TQ_INSTANCE_CONFIG_old(&s->xdr, v); });
}
int XDR_read_tq_instance_config_older(XDR_STREAM* s, TQ_INSTANCE_CONFIG* v) {
  if (s == nullptr || v == nullptr) return -1;
  return s->read_with([&]() -> bool { return xdr_TQ_INSTANCE_CONFIG_older(&s->xdr, v); });
}

}  // extern "C"

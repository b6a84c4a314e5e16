// The XDR transport on a socket (one record per value, sent at the next read or flush) and
// single values through an XDR stream over memory.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/wire_shared.h"
#include "base/system/xdr_stream.h"
#include "vek/channel.h"
#include "vek/tqs_shape.h"
#include "vek/xdr_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Splits each word into bytes from the highest down, the big-endian order of XDR, whatever the
// machine's own order. words({0x80000004, 99}) gives 80 00 00 04 00 00 00 63.
Bytes words(std::initializer_list<std::uint32_t> ws) {
  Bytes b;
  for (std::uint32_t w : ws) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(w >> s));
  }
  return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A shape header on the wire: 12 longs and shorts, two doubles, four presence words.
constexpr u_int kShapeHeader = 12 * 4 + 2 * 8 + 4 * 4;

// A socket pair; SOCK_SEQPACKET keeps every send one packet, so a test can count sends.
struct Pair {
  explicit Pair(int type = SOCK_STREAM) {
    int fds[2];
    // If the call fails, both descriptors stay -1, which the destructor skips, and the sends and
    // reads of the test then fail.
    if (socketpair(AF_UNIX, type, 0, fds) == 0) a = fds[0], b = fds[1];
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
  // The zero timeout makes this a glance at the socket. It never waits, so it can also prove that
  // nothing has been sent.
  bool b_waiting() const {
    pollfd p{b, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // One receive at b: one packet on a sequenced-packet pair.
  Bytes recv_b() const {
    Bytes out(65536);
    // Without MSG_DONTWAIT a test that expects a record which was never sent would hang. An empty
    // socket, an error and a closed peer all come back as an empty result.
    const ssize_t n = recv(b, out.data(), out.size(), MSG_DONTWAIT);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
  void send_b(const Bytes& bytes) const {
    ASSERT_EQ(send(b, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  void send_a(const Bytes& bytes) const {
    ASSERT_EQ(send(a, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  int a = -1;
  int b = -1;
};

// The stream is given the address of the descriptor variable, so that variable has to outlive it.
// Declaring the Pair first gives this order: the stream is destroyed while the sockets are still
// open.
struct Stream {
  explicit Stream(int* socket) : s(XDR_create(socket, 4096, 8192)) {}
  ~Stream() { XDR_destroy(s, 0); }
  XDR_STREAM* s;
};

TEST(XdrStream, WritesCloseRecordsAndTheNextReadSendsThemInOneSend) {
  Pair pair(SOCK_SEQPACKET);
  Stream x(&pair.a);
  ASSERT_NE(x.s, nullptr);
  // The answer is queued before the client asks, because one thread plays both ends and the read
  // below would otherwise wait forever. The mark 0x80000004 is the last-fragment bit plus a length
  // of 4.
  pair.send_b(words({0x80000004, 99}));
  for (std::int32_t v : {1, 2, -3}) ASSERT_EQ(XDR_write_long(x.s, v), 0);
  EXPECT_FALSE(pair.b_waiting());  // nothing leaves before the read
  std::int32_t reply = 0;
  ASSERT_EQ(XDR_read_long(x.s, &reply), 0);
  EXPECT_EQ(reply, 99);
  // One receive returns one packet, so finding all three records here, 24 bytes in all, means they
  // left in a single send. The -3 travels as 0xFFFFFFFD.
  EXPECT_EQ(pair.recv_b(),
            words({0x80000004, 1, 0x80000004, 2, 0x80000004, 0xFFFFFFFD}));
  EXPECT_FALSE(pair.b_waiting());
}

TEST(XdrStream, BlobSegmentsShareOneRecordWithTheEndPadding) {
  const std::string data = "abcdefghijklmnopq";  // 17 bytes
  struct Case {
    std::vector<int> segments;
    Bytes wire;
  };
  const Bytes body = Bytes(data.begin(), data.end());
  // Each segment is a length word, a last-segment word and its bytes. One segment makes 8 + 17 + 3
  // = 28 bytes, 0x1C; three make 3 * 8 + 17 + 3 = 44, 0x2C. The 10-byte segment has no padding of
  // its own: the 3 zero bytes follow the whole blob.
  const Case cases[] = {
      {{17}, words({0x8000001C, 17, 1}) + body + Bytes(3, 0)},
      {{10, 7, 0},
       words({0x8000002C, 10, 0}) + Bytes(body.begin(), body.begin() + 10) + words({7, 0}) +
           Bytes(body.begin() + 10, body.end()) + words({0, 1}) + Bytes(3, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segments.size());
    Pair pair;
    Stream w(&pair.a);
    int at = 0;
    for (std::size_t k = 0; k < c.segments.size(); ++k) {
      const int n = c.segments[k];
      ASSERT_EQ(XDR_write_blob_seg(w.s, data.data() + at, n, k + 1 == c.segments.size()), 0);
      at += n;
    }
    // The padding is worked out from the total of 17 bytes, not from the last segment. No flush
    // follows, yet the record must already be waiting at the other end.
    ASSERT_EQ(XDR_write_blob_end(w.s, 17, 1), 0);
    const Bytes sent = pair.recv_b();
    EXPECT_EQ(sent, c.wire);
    // The peer reads it back segment by segment, then sees the next record.
    pair.send_a(sent + words({0x80000004, 5}));
    Stream r(&pair.b);
    std::string back;
    std::int32_t length = 0, last = 0;
    char buffer[32];
    // The loop ends on the last-segment flag and not on a length of zero, so the empty third
    // segment of the second case is read like the others.
    do {
      ASSERT_EQ(r.s->read_blob_seg(buffer, &length, &last, sizeof buffer), 0);
      back.append(buffer, static_cast<std::size_t>(length));
    } while (last == 0);
    // This must consume exactly the 3 padding bytes. The value 5 in the following record comes out
    // right only if the blob's record was left at its end.
    ASSERT_EQ(XDR_read_blob_end(r.s, 17, 1), 0);
    EXPECT_EQ(back, data);
    std::int32_t next = 0;
    ASSERT_EQ(XDR_read_long(r.s, &next), 0);
    EXPECT_EQ(next, 5);
  }
}

// The blob pair's helpers move a segment and the padding in the direction of the stream's
// handle, in the pair's own record layout; a segment longer than a reader takes is refused.
TEST(XdrStream, BlobHelpersMoveASegmentAndThePaddingEitherWay) {
  const std::string data = "abcdefghijklmnopq";  // 17 bytes
  const Bytes wire = words({0x8000001C, 17, 1}) + Bytes(data.begin(), data.end()) + Bytes(3, 0);
  Pair pair;
  Stream w(&pair.a);
  // The helpers take their direction from x_op, so it is set by hand before writing. The reading
  // streams below are used as created and are expected to decode.
  w.s->xdr.x_op = XDR_ENCODE;
  std::int32_t length = 17, last = 1;
  // The helper takes a writable buffer because the same call fills it when decoding, hence the
  // copy of the constant text.
  std::string copy = data;
  EXPECT_EQ(XDR_blob_seg(w.s, copy.data(), &length, &last), TRUE);
  EXPECT_EQ(XDR_blob_end(w.s, 17), TRUE);
  // The helpers only add to the current record. Ending it with TRUE sends it at once, which the
  // receive on the next line relies on.
  ASSERT_EQ(xdrrec_endofrecord(&w.s->xdr, TRUE), TRUE);
  EXPECT_EQ(pair.recv_b(), wire);

  pair.send_a(wire);
  Stream r(&pair.b);
  char buffer[32] = {};
  length = 0, last = 0;
  EXPECT_EQ(XDR_blob_seg(r.s, buffer, &length, &last), TRUE);
  EXPECT_EQ(length, 17);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(std::string(buffer, 17), data);
  EXPECT_EQ(XDR_blob_end(r.s, 17), TRUE);
  EXPECT_EQ(XDR_blob_seg(nullptr, buffer, &length, &last), FALSE);

  pair.send_a(words({0x80000008, 60001, 1}));
  Stream big(&pair.b);
  // The buffer could hold all 60001 bytes, so the refusal has to come from the announced length.
  // The record carries just the length and the flag, no data.
  std::vector<char> room(60001);
  EXPECT_EQ(XDR_blob_seg(big.s, room.data(), &length, &last), FALSE);
}

TEST(XdrStream, DynamicStringsNullAndEmptyAndBoundedStrings) {
  Pair pair;
  Stream w(&pair.a);
  // The first word counts the text with its terminator, which keeps null and empty apart: 0 for
  // null, 1 for "", 4 for "abc". Where it is not 0, an ordinary XDR string follows with its own
  // length, 0 or 3, and padding.
  ASSERT_EQ(XDR_write_dynamic_string(w.s, nullptr), 0);
  ASSERT_EQ(XDR_write_dynamic_string(w.s, ""), 0);
  ASSERT_EQ(XDR_write_dynamic_string(w.s, "abc"), 0);
  ASSERT_EQ(XDR_flush(w.s), 0);
  const Bytes sent = pair.recv_b();
  EXPECT_EQ(sent, words({0x80000004, 0, 0x80000008, 1, 0, 0x8000000C, 4, 3, 0x61626300}));
  pair.send_a(sent);
  Stream r(&pair.b);
  // A non-null start value shows that the read itself stores the null, rather than leaving the
  // variable alone.
  char* text = reinterpret_cast<char*>(1);
  ASSERT_EQ(XDR_read_dynamic_string(r.s, &text), 0);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(XDR_read_dynamic_string(r.s, &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  // The reader allocates the text, even for an empty string, and the caller releases it with free.
  std::free(text);
  ASSERT_EQ(XDR_read_dynamic_string(r.s, &text), 0);
  EXPECT_STREQ(text, "abc");
  std::free(text);

  // A string longer than the caller's buffer fails and writes nothing past it.
  pair.send_a(words({0x8000000C, 8, 0x61616161, 0x61616161}));
  // The guard lies directly behind the buffer, so an overrun would change it. The 8 characters
  // sent would fill the buffer and leave no place for the terminator.
  struct {
    char buffer[8];
    char guard[8];
  } target;
  std::memset(&target, 0x5A, sizeof target);
  EXPECT_EQ(r.s->read_string(target.buffer, sizeof target.buffer), -1);
  EXPECT_EQ(target.guard[0], 0x5A);
}

TEST(XdrStream, ListsAboveTheirBoundOrTheCallersRoomFail) {
  struct Case {
    std::uint32_t count;
    std::int32_t room;
  };
  // 5001 fits the caller's room of 6000, so it can fail only on the list's own bound; 2 exceeds a
  // room of 1. 0xFFFFFFFF is -1 as a signed number and would slip past a check for too large a
  // value alone.
  for (Case c : {Case{5001, 6000}, Case{2, 1}, Case{0xFFFFFFFF, 10}}) {
    SCOPED_TRACE(c.count);
    Pair pair;
    pair.send_a(words({0x80000004, c.count}));
    Stream r(&pair.b);
    std::vector<TQ_REGINFO> room(static_cast<std::size_t>(c.room));
    // The odd start value proves that a failed read leaves the caller's count untouched.
    std::int32_t n = -7;
    EXPECT_EQ(r.s->read_registrations(room.data(), &n, c.room), -1);
    EXPECT_EQ(n, -7);
  }
  // Within both, the records arrive.
  Pair pair;
  Stream w(&pair.a);
  TQ_REGINFO regs[2] = {};
  regs[0].registration_id = 4;
  std::strcpy(regs[1].table_name, "T2");
  ASSERT_EQ(w.s->write_registrations(regs, 2), 0);
  ASSERT_EQ(XDR_flush(w.s), 0);
  Stream r(&pair.b);
  TQ_REGINFO back[3] = {};
  std::int32_t n = 0;
  ASSERT_EQ(r.s->read_registrations(back, &n, 3), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(back[0].registration_id, 4);
  EXPECT_STREQ(back[1].table_name, "T2");
}

TEST(XdrStream, TheSocketVariableIsReadAtEveryTransfer) {
  Pair first, second;
  // The stream keeps the address of this variable, not the descriptor in it. The flush before the
  // switch matters: a record still pending would go out on the second socket.
  int socket = first.a;
  Stream w(&socket);
  ASSERT_EQ(XDR_write_long(w.s, 1), 0);
  ASSERT_EQ(XDR_flush(w.s), 0);
  socket = second.a;
  ASSERT_EQ(XDR_write_long(w.s, 2), 0);
  ASSERT_EQ(XDR_flush(w.s), 0);
  EXPECT_EQ(first.recv_b(), words({0x80000004, 1}));
  EXPECT_EQ(second.recv_b(), words({0x80000004, 2}));
}

TEST(XdrStream, PeerClosingFailsTheRead) {
  Pair pair;
  pair.send_b(words({0x80000008, 1}));  // the record promises 8 bytes, 4 arrive
  close(pair.b);
  // Marks the descriptor as closed so that the destructor does not close it a second time.
  pair.b = -1;
  Stream r(&pair.a);
  double v = 0;
  EXPECT_EQ(XDR_read_lfloat(r.s, &v), -1);
}

// The record lengths behind the record marks of a stream's bytes.
std::vector<std::uint32_t> record_lengths(const Bytes& bytes) {
  // Walks from mark to mark: the low 31 bits are the length and the top bit, the last-fragment
  // flag, is masked off. 80 00 00 04 gives 4 and moves on by 8 bytes. A length running past the
  // end is still listed and ends the loop.
  std::vector<std::uint32_t> lengths;
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    const std::uint32_t mark = static_cast<std::uint32_t>(bytes[at]) << 24 |
                               static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
                               static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    lengths.push_back(mark & 0x7FFFFFFFu);
    at += 4 + (mark & 0x7FFFFFFFu);
  }
  return lengths;
}

TEST(XdrStream, AShapeFiltersCoordinateReferenceTravelsInARecordOfItsOwn) {
  POINT pt[1] = {{5, 6}};
  COORDREF ref{};
  ref.xyunits = 100, ref.srid = 9;
  TQS_COMP_FEATURE shape{};
  shape.shape.numofpts = 1, shape.shape.points = pt, shape.shape.coordref = &ref;
  TQ_FILTER filter{};
  filter.filter_type = TQ_FILTER_SHAPE, filter.shape = &shape, filter.search_method = 1;
  Pair pair;
  Stream w(&pair.a);
  ASSERT_EQ(XDR_write_filter_array(w.s, 1, &filter), 0);
  ASSERT_EQ(XDR_write_long(w.s, 5), 0);
  ASSERT_EQ(XDR_flush(w.s), 0);
  // The table and column names are empty and take one length word each. With a header of 80 bytes
  // the first record is 16 + 80 + 8 = 104 bytes, and the reference's is 13 * 8 + 8 = 112.
  const Bytes sent = pair.recv_b();
  // count, table, column, type, shape header and XY; the reference; method and truth; 5.
  EXPECT_EQ(record_lengths(sent),
            (std::vector<std::uint32_t>{4 + 4 + 4 + 4 + kShapeHeader + 8, 13 * 8 + 4 + 4, 8, 4}));
  pair.send_a(sent);
  Stream r(&pair.b);
  std::int16_t n = 0;
  TQ_FILTER* got = nullptr;
  ASSERT_EQ(XDR_read_filter_array(r.s, &n, &got), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(got[0].shape->shape.points[0].y, 6);
  EXPECT_EQ(got[0].shape->shape.coordref->xyunits, 100);
  EXPECT_EQ(got[0].shape->shape.coordref->srid, 9);
  // Releases the filters together with the shape that the reader allocated for them.
  vek::ch::free_filter_block(n, got);
  std::int32_t next = 0;
  ASSERT_EQ(XDR_read_long(r.s, &next), 0);
  EXPECT_EQ(next, 5);
}

TEST(XdrStream, ACompressedFeatureCutShortFails) {
  // Feature id, points, entity type, a 16-byte buffer of which 4 bytes arrive.
  Pair pair;
  // The mark promises 0x20 = 32 bytes, four words and the 16-byte buffer, but only 20 arrive
  // before the peer closes.
  pair.send_b(words({0x80000020, 1, 2, 4, 16, 0}));
  close(pair.b);
  pair.b = -1;
  Stream r(&pair.a);
  // Starts zeroed because it is freed below even though the read fails.
  TQS_COMP_FEATURE got{};
  EXPECT_EQ(XDR_read_compressed_feature(r.s, &got), -1);
  TQS_comp_feature_free(&got);
}

TEST(XdrChannel, ChannelsOfTypeOneTalkXdr) {
  Pair pair;
  CHANNEL* client = CH_create(CH_XDR, 0, &pair.a);
  CHANNEL* server = CH_create(CH_XDR, 0, &pair.b);
  ASSERT_NE(client, nullptr);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(CH_is_xdr(client), 1);
  ASSERT_EQ(CH_write_command(client, 5), 0);
  // A value outside the 16-bit range, and negative, so a shortened or unsigned transfer would
  // show.
  ASSERT_EQ(CH_write_long(client, -70000), 0);
  ASSERT_EQ(CH_flush(client), 0);
  std::int32_t code = 0, value = 0;
  ASSERT_EQ(CH_read_command(server, &code), 0);
  ASSERT_EQ(CH_read_long(server, &value), 0);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(value, -70000);
  // The reply goes back without a flush: the client's read sends nothing, the server's
  // destroy sends the pending record.
  ASSERT_EQ(CH_write_long(server, 1), 0);
  // Has to come before the client's read: both ends run in this thread, and the read would wait
  // for a record still held by the server.
  CH_destroy(server);
  ASSERT_EQ(CH_read_long(client, &value), 0);
  EXPECT_EQ(value, 1);
  CH_destroy(client);
}

TEST(XdrMem, ValuesAndShapesRoundTripInMemory) {
  std::vector<char> buffer(1024);
  XDR x;
  xdrmem_create(&x, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
  TQ_DATETIME date{1, 2, 3, 4, 5, 126, 0, 0, 0};
  POINT pts[2] = {{1, 2}, {3, 4}};
  std::int32_t zs[2] = {7, 8};
  std::int32_t ms[2] = {9, 10};
  FEATURE_STRUCT shape{};
  shape.numofpts = 2;
  shape.fid = 11;
  shape.points = pts;
  shape.z = zs;
  shape.m = ms;
  shape.alloc_pts = 2;
  ASSERT_EQ(XDRMEM_write_long(&x, -5), 0);
  ASSERT_EQ(XDRMEM_write_string(&x, "hello"), 0);
  ASSERT_EQ(XDRMEM_write_date(&x, &date), 0);
  ASSERT_EQ(XDRMEM_write_block(&x, "abcde", 5), 0);
  ASSERT_EQ(XDRMEM_feature(&shape, &x), 0);
  const u_int end = xdr_getpos(&x);
  // The string is a length word plus 5 characters padded to 8, the date nine words, the block 5
  // bytes padded to 8. Then come the shape header, two points, two Z and two M values: 172 bytes
  // in all.
  EXPECT_EQ(end, 4u + 12u + 36u + 8u + kShapeHeader + 16u + 8u + 8u);
  xdr_setpos(&x, 0);

  std::int32_t v = 0;
  ASSERT_EQ(XDRMEM_read_long(&x, &v), 0);
  EXPECT_EQ(v, -5);
  char text[4097];
  ASSERT_EQ(XDRMEM_read_string(&x, text), 0);
  EXPECT_STREQ(text, "hello");
  TQ_DATETIME back_date;
  ASSERT_EQ(XDRMEM_read_date(&x, &back_date), 0);
  EXPECT_EQ(std::memcmp(&back_date, &date, sizeof date), 0);
  char block[5];
  ASSERT_EQ(XDRMEM_read_block(&x, block, 5), 0);
  EXPECT_EQ(std::memcmp(block, "abcde", 5), 0);
  // A receiver without a Z array drops the Z values and still reads M.
  POINT rp[2] = {};
  std::int32_t rm[2] = {};
  // alloc_pts tells the call how many points the arrays can hold. XDRMEM_feature is the same call
  // that wrote the shape; after the reads above it decodes.
  FEATURE_STRUCT receiver{};
  receiver.points = rp;
  receiver.m = rm;
  receiver.alloc_pts = 2;
  ASSERT_EQ(XDRMEM_feature(&receiver, &x), 0);
  // Reaching the same end position shows that the Z values were consumed although there was
  // nowhere to put them.
  EXPECT_EQ(xdr_getpos(&x), end);
  EXPECT_EQ(receiver.fid, 11);
  EXPECT_EQ(receiver.points, rp);
  EXPECT_EQ(receiver.z, nullptr);
  EXPECT_EQ(rp[1].y, 4);
  EXPECT_EQ(rm[0], 9);
  EXPECT_EQ(rm[1], 10);
  // A shape with more points than the receiver holds fails and leaves the position.
  xdr_setpos(&x, end - kShapeHeader - 16u - 8u - 8u);
  // The position is back at the start of the shape, 172 - 112 = 60. The shape has 2 points and the
  // receiver now admits 1, so the call must refuse and rewind.
  const u_int before = xdr_getpos(&x);
  receiver.alloc_pts = 1;
  EXPECT_EQ(XDRMEM_feature(&receiver, &x), -1);
  EXPECT_EQ(xdr_getpos(&x), before);
  EXPECT_EQ(receiver.points, rp);
  xdr_destroy(&x);
}

}  // namespace

// The channel over the socket transport: request codes and their translation for older
// peers, the write buffer and read-ahead, bounded readers, and records end to end.
#include "base/system/memory_streams.h"
#include "vek/channel.h"
#include "vek/channel_shape.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/system/channel.h"
#include "base/system/command_names.h"
#include "base/system/so_stream.h"
#include "channel_pair.h"

namespace vek::test {
namespace {

// The zero timeout makes this a snapshot: it reports what is queued now and never waits. It looks
// only at the count poll returns, so a hangup or error on the socket also counts as readable.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// OLD_COMMAND_CODES gives the number an older peer uses for a current code, and a negative entry
// means that peer has no such request. The loop inverts the table to show that the old codes 0 to
// 74, apart from 20 and 33, are each produced by exactly one current code.
TEST(CommandNames, HoldAllRequestsFromFirstToLast) {
  EXPECT_STREQ(COMMAND_NAMES[0], "GetConnectionError");
  EXPECT_STREQ(COMMAND_NAMES[2], "GetstreamError");
  EXPECT_STREQ(COMMAND_NAMES[48], "GetStreamSpec");
  EXPECT_STREQ(COMMAND_NAMES[125], "GetDbmsInfo");
  EXPECT_STREQ(COMMAND_NAMES[217], "TableCreateLongIndex");
  EXPECT_STREQ(COMMAND_NAMES[VEK_COMMAND_COUNT - 1], "TableGetMvEditStates");
  int highest = -1;
  // 80 slots leave a margin above the highest expected code, 74. The at() call below throws for an
  // entry of 80 or more, so a wrong table fails the test instead of writing past the vector.
  std::vector<int> produced(80, 0);
  for (int code = 0; code < VEK_COMMAND_COUNT; ++code) {
    ASSERT_NE(COMMAND_NAMES[code], nullptr);
    const int old = OLD_COMMAND_CODES[code];
    if (old >= 0) ++produced.at(static_cast<std::size_t>(old));
    highest = std::max(highest, old);
  }
  EXPECT_EQ(highest, 74);
  // These two numbers are gaps in the old numbering: current 20 becomes 19 and current 33 becomes
  // 34, so nothing lands on 20 or 33.
  EXPECT_EQ(produced[20], 0);
  EXPECT_EQ(produced[33], 0);
  // A count of 2 would mean two current requests look the same to an older peer; a count of 0
  // would mean an old request can no longer be sent.
  for (int old = 0; old <= 74; ++old) {
    if (old != 20 && old != 33) {
      EXPECT_EQ(produced[static_cast<std::size_t>(old)], 1) << old;
    }
  }
}

// One row per outcome of CH_write_command: 0 with four bytes sent, TQ_REFUSED with nothing sent
// and no message, or -1 with nothing sent and a line on stderr.
struct CommandCase {
  const char* name;
  int old_protocol;
  std::int32_t code;
  int result;
  // The marker cannot be -1, because a current peer is really sent -1 in the second row.
  std::int32_t sent;  // -999: nothing is sent
  bool message;
};

// The shift between the numberings is not constant, which is why the rows sample several places:
// 20 becomes 19, 21 stays 21, 33 becomes 34, 64 becomes 63 and 76 becomes 74. The table is
// consulted only for an old peer; a current one gets the code unchecked, even when it is negative.
TEST(ChannelCommand, TranslatesForOlderPeersAndRefusesWhatTheyLack) {
  const CommandCase cases[] = {
      {"current sends any code", 0, 218, 0, 218, false},
      {"current sends negative codes", 0, -1, 0, -1, false},
      {"current BeginTransaction", 0, 20, 0, 20, false},
      {"old GetConnectionError", 1, 0, 0, 0, false},
      {"old BeginTransaction", 1, 20, 0, 19, false},
      {"old CommitTransaction", 1, 21, 0, 21, false},
      {"old SortLog", 1, 33, 0, 34, false},
      {"old SetStreamSpec", 1, 47, 0, 48, false},
      {"old SetRow", 1, 64, 0, 63, false},
      {"old DeleteRow", 1, 66, 0, 64, false},
      {"old RegistrationAlter", 1, 76, 0, 74, false},
      {"old lacks GetConnectionErrorString", 1, 1, TQ_REFUSED, -999, false},
      {"old lacks GetStreamSpec", 1, 48, TQ_REFUSED, -999, false},
      {"old lacks UpdateRow", 1, 65, TQ_REFUSED, -999, false},
      {"old lacks QueryWithInfo", 1, 214, TQ_REFUSED, -999, false},
      {"old lacks TableTruncate", 1, 218, TQ_REFUSED, -999, false},
      {"old code above the table", 1, VEK_COMMAND_COUNT, -1, -999, true},
      {"old negative code", 1, -1, -1, -999, true},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each row keeps bytes from one case out of the next one's comparison.
    ChannelPair pair(c.old_protocol);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CH_write_command(pair.writer, c.code), c.result);
    const std::string err = testing::internal::GetCapturedStderr();
    // Codes wait in the write buffer, so without this flush a wrongly queued code would go
    // unnoticed in the rows that expect no bytes. The flush also succeeds after a refusal, so a
    // refused command does not fail the channel.
    ASSERT_EQ(CH_flush(pair.writer), 0);
    const std::vector<std::uint8_t> bytes = pair.sockets.drain_b();
    if (c.sent == -999) {
      EXPECT_TRUE(bytes.empty());
    } else {
      std::vector<std::uint8_t> expected;
      put32(expected, c.sent);
      EXPECT_EQ(bytes, expected);
    }
    if (c.message) {
      EXPECT_EQ(err,
                "CH_write_command: unrecognized command code " + std::to_string(c.code) + "!\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// Translation happens only on writing. Although this reader is marked as old, the 19 that an old
// peer uses for BeginTransaction arrives as 19, not 20, and the caller has to interpret it.
TEST(ChannelCommand, ReadingNeverTranslates) {
  ChannelPair pair(1);
  std::vector<std::uint8_t> bytes;
  put32(bytes, 19);
  pair.sockets.send_b(bytes);
  CHANNEL* reader = CH_create(0, 1, &pair.sockets.a);
  std::int32_t code = 0;
  EXPECT_EQ(CH_read_command(reader, &code), 0);
  EXPECT_EQ(code, 19);
  CH_destroy(reader);
}

// With a null channel the queries answer 0, the transfers and the attach answer -1, and destroy
// does nothing.
TEST(Channel, LifeAndQueriesOfNullAndUnknownChannels) {
  EXPECT_EQ(CH_is_old_protocol(nullptr), 0);
  EXPECT_EQ(CH_is_xdr(nullptr), 0);
  EXPECT_EQ(CH_set_shared_memory(nullptr, nullptr, 1), -1);
  // 4 and -1 lie outside the accepted transport kinds; kinds 0, a socket, and 3, shared memory,
  // are both created in these tests.
  EXPECT_EQ(CH_create(4, 0, nullptr), nullptr);
  EXPECT_EQ(CH_create(-1, 0, nullptr), nullptr);
  EXPECT_EQ(CH_write_long(nullptr, 1), -1);
  EXPECT_EQ(CH_flush(nullptr), -1);
  CH_destroy(nullptr);

  ChannelPair pair(1);
  ASSERT_NE(pair.writer, nullptr);
  EXPECT_EQ(CH_is_old_protocol(pair.writer), 1);
  EXPECT_EQ(CH_is_xdr(pair.writer), 0);
  EXPECT_EQ(pair.writer->xdr_stream, nullptr);
  EXPECT_EQ(pair.writer->cm_stream, nullptr);
  EXPECT_EQ(pair.writer->shm_stream, nullptr);
  EXPECT_EQ(pair.writer->trace_file, nullptr);
  CH_join_cmem(pair.writer, pair.reader);  // socket channels: nothing happens
  EXPECT_EQ(CH_write_long(pair.writer, 5), 0);

  // A shared-memory channel is made without a transport; until one is attached every
  // transfer fails, and flushing has nothing to send.
  CHANNEL* shm = CH_create(3, 0, nullptr);
  ASSERT_NE(shm, nullptr);
  EXPECT_EQ(shm->shm_stream, nullptr);
  EXPECT_EQ(CH_write_long(shm, 1), -1);
  // Flush returns 0 although the write before it failed, so its result alone does not prove that
  // earlier writes were accepted.
  EXPECT_EQ(CH_flush(shm), 0);
  // A stream whose peer process cannot be opened is not attached.
  SHM_STREAM* stream = nullptr;
  // The process id keeps the name distinct when several copies of the test run at once.
  const std::string id = "channel_test_" + std::to_string(::getpid());
  ASSERT_EQ(SHM_client_create(&stream, id.c_str()), 0);
  EXPECT_EQ(CH_set_shared_memory(stream, shm, -5), -1);
  EXPECT_EQ(shm->shm_stream, nullptr);
  EXPECT_EQ(CH_write_long(shm, 1), -1);
  // The failed attach left the stream with the caller, who therefore has to destroy it separately
  // from the channel.
  SHM_destroy(stream);
  CH_destroy(shm);
}

// A channel borrows its socket. Destroying it flushes the buffer but does not close the
// descriptor, so whoever opened the socket still has to close it.
TEST(Channel, DestroySendsPendingOutputAndLeavesTheSocketOpen) {
  SocketPair sockets;
  CHANNEL* channel = CH_create(0, 0, &sockets.a);
  ASSERT_EQ(CH_write_long(channel, 0x01020304), 0);
  // Four bytes do not fill the buffer, so nothing may have left yet; the bytes found afterwards
  // must come from the destroy.
  EXPECT_FALSE(readable(sockets.b));
  CH_destroy(channel);
  // Longs travel with the low byte first: 0x01020304 leaves as 4, 3, 2, 1.
  EXPECT_EQ(sockets.drain_b(), (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(CH_writen(sockets.a, "x", 1), 1);
}

TEST(SoStream, WriteBufferFillsAndLargerWritesGoStraightOut) {
  SocketPair sockets;
  // The first size, 4096, is the write buffer's, and the cases below sit around it: equal, one
  // above and far below. Nobody reads while a write runs, so each size must also fit the kernel's
  // socket buffer or the write would block.
  SO_STREAM* s = SO_create(&sockets.a, 4096, 8192);
  ASSERT_NE(s, nullptr);
  std::vector<std::uint8_t> data(4097, 0xAB);
  // Exactly the buffer's size fills it, and it leaves at once.
  EXPECT_EQ(SO_write_bytes(s, data.data(), 4096), 4096);
  EXPECT_EQ(s->pending(), 0u);
  EXPECT_EQ(sockets.drain_b().size(), 4096u);
  // One more than the buffer goes straight to the socket.
  EXPECT_EQ(SO_write_bytes(s, data.data(), 4097), 4097);
  EXPECT_EQ(s->pending(), 0u);
  EXPECT_EQ(sockets.drain_b().size(), 4097u);
  // Small writes wait for a flush.
  EXPECT_EQ(SO_write_bytes(s, data.data(), 10), 10);
  EXPECT_EQ(s->pending(), 10u);
  EXPECT_FALSE(readable(sockets.b));
  EXPECT_EQ(SO_flush(s), 0);
  EXPECT_EQ(sockets.drain_b().size(), 10u);
  SO_destroy(s);
}

// Without the implied flush both sides would hang: the request would stay in the writer's buffer
// while the writer waits for a reply and the peer waits for the request.
TEST(SoStream, AReadSendsPendingOutputFirst) {
  ChannelPair pair;
  // The peer answers each request with its value plus one; no explicit flush anywhere.
  std::thread peer([&] {
    std::int32_t code = 0, arg = 0;
    ASSERT_EQ(CH_read_command(pair.reader, &code), 0);
    ASSERT_EQ(CH_read_long(pair.reader, &arg), 0);
    ASSERT_EQ(CH_write_long(pair.reader, arg + 1), 0);
    // The peer does no further read that would push its answer out, so it must flush; otherwise
    // the main thread would wait for the reply without end.
    ASSERT_EQ(CH_flush(pair.reader), 0);
  });
  ASSERT_EQ(CH_write_command(pair.writer, 57), 0);
  ASSERT_EQ(CH_write_long(pair.writer, 41), 0);
  std::int32_t reply = 0;
  EXPECT_EQ(CH_read_long(pair.writer, &reply), 0);
  EXPECT_EQ(reply, 42);
  peer.join();
}

// CH_data_waiting looks at the socket and at bytes already received, while CH_read_ahead counts
// only the latter. Eight bytes are sent; reading the first long receives all eight and hands out
// four, leaving a read-ahead of 4 that poll on the socket cannot see.
TEST(SoStream, DataWaitingSeesTheReadAheadAndTheSocket) {
  ChannelPair pair;
  EXPECT_EQ(CH_data_waiting(pair.reader), 0);
  EXPECT_EQ(CH_read_ahead(pair.reader), 0);
  ASSERT_EQ(CH_write_long(pair.writer, 1), 0);
  ASSERT_EQ(CH_write_long(pair.writer, 2), 0);
  ASSERT_EQ(CH_flush(pair.writer), 0);
  EXPECT_EQ(CH_data_waiting(pair.reader), 1);
  EXPECT_EQ(CH_read_ahead(pair.reader), 0) << "the socket's bytes are not read ahead yet";
  std::int32_t v = 0;
  ASSERT_EQ(CH_read_long(pair.reader, &v), 0);
  // The second long came in the same receive: it waits in the read-ahead only.
  EXPECT_FALSE(readable(pair.sockets.b));
  EXPECT_EQ(CH_data_waiting(pair.reader), 1);
  EXPECT_EQ(CH_read_ahead(pair.reader), 4);
  ASSERT_EQ(CH_read_long(pair.reader, &v), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(CH_data_waiting(pair.reader), 0);
  EXPECT_EQ(CH_read_ahead(pair.reader), 0);
}

// The writes are split 3 + 19997 and the reads 5 + 19995, so even the first read needs bytes from
// both writes. Bytes left in the read-ahead must be delivered before newer ones from the socket.
// Size 0 runs the same transfer without buffers.
TEST(SoStream, ReadsLargerThanTheReadAheadAndUnbufferedStreams) {
  SocketPair sockets;
  std::vector<std::uint8_t> data(20000);
  // Multiplying by 7 makes the byte pattern repeat only after 256 positions, so data displaced by
  // less than that shows up in the comparison.
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 7);
  for (int size : {8192, 0}) {
    SCOPED_TRACE(size);
    SO_STREAM* writer = SO_create(&sockets.a, size, size);
    SO_STREAM* reader = SO_create(&sockets.b, size, size);
    // Writing on its own thread lets the reader empty the socket meanwhile; a large write with
    // nobody reading could block.
    std::thread t([&] {
      EXPECT_EQ(SO_write_bytes(writer, data.data(), 3), 3);
      EXPECT_EQ(SO_write_bytes(writer, data.data() + 3, 19997), 19997);
      EXPECT_EQ(SO_flush(writer), 0);
    });
    std::vector<std::uint8_t> got(20000);
    EXPECT_EQ(SO_read_bytes(reader, got.data(), 5), 5);
    EXPECT_EQ(SO_read_bytes(reader, got.data() + 5, 19995), 19995);
    t.join();
    EXPECT_EQ(got, data);
    SO_destroy(writer);
    SO_destroy(reader);
  }
}

TEST(SoStream, PeerClosingInTheMiddleOfARecordFailsTheRead) {
  ChannelPair pair;
  TQ_VERSIONINFO v{};
  std::memcpy(v.tag, "VeR", 4);
  std::vector<std::uint8_t> half(100, 0x41);
  pair.sockets.send_b(half);
  // The 100 bytes already sent stay readable after the close. Closing turns the missing rest of
  // the record into end of stream; with the peer still open the read would wait for it.
  pair.sockets.close_b();
  TQ_VERSIONINFO got{};
  CHANNEL* reader = CH_create(0, 0, &pair.sockets.a);
  EXPECT_EQ(CH_read_version(reader, &got), -1);
  CH_destroy(reader);
}

// Writing to a closed peer raises SIGPIPE by default, which would end the whole test process.
// CH_writen must turn that into -1, not a partial count.
TEST(SoStream, SendingToAClosedPeerFailsWithoutSignal) {
  SocketPair sockets;
  sockets.close_b();
  std::vector<std::uint8_t> data(100000, 1);
  EXPECT_EQ(CH_writen(sockets.a, data.data(), static_cast<int>(data.size())), -1);
}

// The stream's own writers and the channel's readers have to agree on the byte layout. The list
// form carries a count before its records; SO_write_version_n writes bare records, so two single
// CH_read_version calls can take them.
TEST(SoStream, TypedMembersSpeakTheChannelsImages) {
  ChannelPair pair;
  SO_STREAM* s = SO_create(&pair.sockets.a, 4096, 8192);
  TQ_VERSIONINFO v[2]{};
  v[0].version_id = 1, v[1].version_id = 2;
  TQ_COLUMN_DEF def{};
  def.column_type = TQ_STRING, def.row_id_type = TQ_ROWID_USER;
  ASSERT_EQ(SO_write_version_list(s, v, 2), 0);
  ASSERT_EQ(SO_write_column_def_old(s, 1, &def), 0);
  ASSERT_EQ(SO_write_version_n(s, v, 2), 0);
  ASSERT_EQ(SO_flush(s), 0);
  // The old-protocol flag makes CH_read_column_def expect the older form that was written above;
  // reader and writer must choose the same one.
  CHANNEL* old_reader = CH_create(0, 1, &pair.sockets.b);
  TQ_VERSIONINFO got[2]{};
  std::int32_t n = 0;
  ASSERT_EQ(CH_read_version_list(old_reader, got, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(got[1].version_id, 2);
  std::int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(CH_read_column_def(old_reader, &count, &defs), 0);
  // The older form does not carry the row id type, so the TQ_ROWID_USER that was set comes back as
  // TQ_ROWID_NONE.
  EXPECT_EQ(defs[0].row_id_type, TQ_ROWID_NONE);
  // The reader allocates the array and the caller releases it with free.
  std::free(defs);
  ASSERT_EQ(CH_read_version(old_reader, &got[0]), 0);
  ASSERT_EQ(CH_read_version(old_reader, &got[1]), 0);
  EXPECT_EQ(got[1].version_id, 2);
  EXPECT_EQ(SO_read_version(nullptr, &got[0]), -1);
  CH_destroy(old_reader);
  SO_destroy(s);
}

// The filter members with the peer's form as an argument and the point arrays of a shape on
// their own: what they write, the array members and each other read back exactly.
TEST(SoStream, FilterAndShapePointMembersOfTheirOwn) {
  SocketPair sockets;
  SO_STREAM* w = SO_create(&sockets.a, 4096, 8192);
  SO_STREAM* r = SO_create(&sockets.b, 4096, 8192);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(r, nullptr);
  char relation[] = "T********";
  TQ_FILTER filters[2]{};
  for (int k = 0; k < 2; ++k) {
    filters[k].filter_type = TQ_FILTER_FEATURE_ID;
    filters[k].fid = 40 + k;
    std::strcpy(filters[k].id_table, "PARCELS");
    filters[k].truth = 1;
  }
  // Only the second filter has a compiled relation, so the current form must carry both a null and
  // a set pointer in one array.
  filters[1].search_method = 16, filters[1].compiled_relation = relation;
  POINT pts[3] = {{1, 2}, {3, 4}, {5, 6}};
  std::int32_t zs[3] = {7, 8, 9};
  FEATURE_STRUCT shape{};
  shape.numofpts = 3, shape.points = pts, shape.z = zs;
  ASSERT_EQ(SO_write_filters(w, 2, filters, 0), 0);
  ASSERT_EQ(SO_write_filter_array_old(w, 2, filters), 0);
  ASSERT_EQ(SO_write_filters(w, 2, filters, 1), 0);
  ASSERT_EQ(SO_write_shape_points(w, &shape), 0);
  // This marker follows the points so that a reader taking too few or too many bytes is caught
  // when the value comes back wrong.
  ASSERT_EQ(SO_write_long(w, 4711), 0);
  ASSERT_EQ(SO_flush(w), 0);

  // The current form keeps the compiled relation; both older forms drop it.
  struct Read {
    // A null pointer here selects SO_read_filters, whose extra argument for the peer's form does
    // not fit this signature.
    int (*read)(SO_STREAM*, std::int16_t*, TQ_FILTER**);
    int older;
  };
  // The order must match the three writes above. The pairing is crossed: what SO_write_filters
  // wrote is read by the array members, and what SO_write_filter_array_old wrote is read by
  // SO_read_filters.
  const Read reads[] = {{SO_read_filter_array, 0}, {nullptr, 1}, {SO_read_filter_array_old, 1}};
  for (const Read& how : reads) {
    SCOPED_TRACE(how.older);
    std::int16_t count = 0;
    TQ_FILTER* got = nullptr;
    ASSERT_EQ(how.read != nullptr ? how.read(r, &count, &got) : SO_read_filters(r, &count, &got, 1),
              0);
    ASSERT_EQ(count, 2);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got[0].fid, 40);
    EXPECT_EQ(got[1].fid, 41);
    EXPECT_STREQ(got[1].id_table, "PARCELS");
    if (how.older == 0) {
      ASSERT_NE(got[1].compiled_relation, nullptr);
      EXPECT_STREQ(got[1].compiled_relation, relation);
    } else {
      EXPECT_EQ(got[1].compiled_relation, nullptr);
    }
    std::free(got);
  }

  // Z values follow and the receiver has no Z array: they are read and dropped. No M values
  // follow: the receiver's M array is zeroed.
  POINT back[3]{};
  // Starting at -1 makes the zeroing visible; with zeros the checks would pass even if the array
  // were left alone.
  std::int32_t ms[3] = {-1, -1, -1};
  FEATURE_STRUCT into{};
  into.numofpts = 3, into.alloc_pts = 3, into.points = back, into.m = ms;
  // The last two arguments say whether Z and M values follow in the stream, independently of which
  // arrays the receiver has.
  ASSERT_EQ(SO_read_shape_points(r, &into, 1, 0), 0);
  EXPECT_EQ(back[2].x, 5);
  EXPECT_EQ(back[2].y, 6);
  EXPECT_EQ(ms[0], 0);
  EXPECT_EQ(ms[2], 0);
  std::int32_t next = 0;
  ASSERT_EQ(SO_read_long(r, &next), 0);
  EXPECT_EQ(next, 4711);

  // A receiver whose arrays hold fewer points than it is told to read is refused.
  ASSERT_EQ(SO_write_shape_points(w, &shape), 0);
  ASSERT_EQ(SO_flush(w), 0);
  // The limit is alloc_pts, now 2, against the 3 points still asked for in numofpts. The points
  // really are sent, so a reader ignoring the limit would succeed and fail the check instead of
  // waiting for data.
  into.alloc_pts = 2;
  EXPECT_EQ(SO_read_shape_points(r, &into, 1, 0), -1);
  EXPECT_EQ(SO_write_shape_points(nullptr, &shape), -1);
  EXPECT_EQ(SO_read_filters(nullptr, nullptr, nullptr, 0), -1);
  SO_destroy(w);
  SO_destroy(r);
}

// Bytes a peer announces, and the reader that must refuse them.
struct BoundCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // The function sizes the vector itself, because each reader has a different limit, and returns
  // the reader's result.
  std::function<int(CHANNEL*, std::vector<std::uint8_t>&)> read;
};

// Only the announced count is built, without elements, since the refusal must come from the count
// alone.
std::vector<std::uint8_t> counted(std::int32_t n) {
  std::vector<std::uint8_t> v;
  put32(v, n);
  return v;
}

// Each case announces a value just beyond a limit, or a negative one. String lengths include the
// terminator, so 4096 characters make 4097 and 4098 is the first length refused. Where a buffer is
// passed, 16 guard bytes lie behind the permitted room.
TEST(ChannelBounds, OverLongValuesAreRefusedAndFailTheChannel) {
  std::vector<std::uint8_t> long_segment = counted(60001);
  put32(long_segment, 1);
  const BoundCase cases[] = {
      {"string above 4096 characters", counted(4098),
       [](CHANNEL* c, std::vector<std::uint8_t>& room) {
         room.resize(4097 + 16, 0xEE);
         return CH_read_string(c, reinterpret_cast<char*>(room.data()));
       }},
      {"string above the caller's room", counted(17),
       [](CHANNEL* c, std::vector<std::uint8_t>& room) {
         room.resize(16 + 16, 0xEE);
         return ch::read_string(c, std::span(reinterpret_cast<char*>(room.data()), 16));
       }},
      {"negative string length", counted(-5),
       [](CHANNEL* c, std::vector<std::uint8_t>& room) {
         room.resize(64, 0xEE);
         return CH_read_string(c, reinterpret_cast<char*>(room.data()));
       }},
      {"short array above the caller's room",
       {9, 0},
       [](CHANNEL* c, std::vector<std::uint8_t>& room) {
         room.resize(8 * 2 + 16, 0xEE);
         std::int16_t n = 0;
         return ch::read_short_array(c, &n,
                                     std::span(reinterpret_cast<std::int16_t*>(room.data()), 8));
       }},
      {"blob segment above 60000 bytes", long_segment,
       [](CHANNEL* c, std::vector<std::uint8_t>& room) {
         room.resize(60000 + 16, 0xEE);
         std::int32_t length = 0, last = 0;
         return CH_read_blob_seg(c, room.data(), &length, &last);
       }},
      {"state list above 5000 records", counted(5001),
       [](CHANNEL* c, std::vector<std::uint8_t>&) {
         std::int32_t n = 0;
         TQ_STATEINFO one{};
         // There is room for one record only, so the count of 5001 has to be rejected before
         // anything is stored.
         return CH_read_state_list(c, &one, &n);
       }},
      {"lock list above the caller's array", counted(3),
       [](CHANNEL* c, std::vector<std::uint8_t>&) {
         std::int32_t n = 0;
         TQ_TABLE_LOCK two[2]{};
         return ch::read_table_lock_list(c, std::span(two), &n);
       }},
      {"dynamic string above 1 MiB", counted((1 << 20) + 1),
       [](CHANNEL* c, std::vector<std::uint8_t>&) {
         char* text = nullptr;
         return CH_read_dynamic_string(c, &text);
       }},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelPair pair;
    std::vector<std::uint8_t> bytes = c.bytes;
    // These bytes make the later read meaningful: data is still there, so its failure comes from
    // the channel's state and not from end of stream. 0x41 differs from the 0xEE fill, so a stray
    // copy into the room would show.
    bytes.resize(bytes.size() + 64, 0x41);  // what the peer goes on sending
    pair.sockets.send_b(bytes);
    // Closing lets a reader that believes the count run into end of stream instead of hanging the
    // test.
    pair.sockets.close_b();
    CHANNEL* reader = CH_create(0, 0, &pair.sockets.a);
    std::vector<std::uint8_t> room;
    EXPECT_EQ(c.read(reader, room), -1);
    for (std::uint8_t b : room) ASSERT_EQ(b, 0xEE) << "the reader wrote into its room";
    std::int32_t v = 0;
    // After a refused count the reader no longer knows where the next value starts, so the channel
    // stays failed. Otherwise this would return 0x41414141 from the filler.
    EXPECT_EQ(CH_read_long(reader, &v), -1) << "the channel goes on after a refusal";
    // Four bytes would normally just be buffered and return 0, so -1 here shows the failed
    // channel, not the closed peer.
    EXPECT_EQ(CH_write_long(reader, 1), -1);
    CH_destroy(reader);
  }
}

// An empty string is a count of 0 with no terminator, while "abc" is a count of 4 followed by
// three letters and a zero byte. For dynamic strings, null and empty both read back as null, so
// the receiver cannot tell them apart.
TEST(ChannelValues, StringsAndDynamicStringsRoundTrip) {
  ChannelPair pair;
  ASSERT_EQ(CH_write_string(pair.writer, ""), 0);
  ASSERT_EQ(CH_write_string(pair.writer, "abc"), 0);
  ASSERT_EQ(CH_write_dynamic_string(pair.writer, nullptr), 0);
  ASSERT_EQ(CH_write_dynamic_string(pair.writer, ""), 0);
  ASSERT_EQ(CH_write_dynamic_string(pair.writer, "where x = 1"), 0);
  ASSERT_EQ(CH_flush(pair.writer), 0);
  std::vector<std::uint8_t> expected = counted(0);
  for (std::uint8_t b : counted(4)) expected.push_back(b);
  for (char ch : std::string("abc")) expected.push_back(static_cast<std::uint8_t>(ch));
  expected.push_back(0);
  // Peek the first two strings' bytes, then read everything through the channel.
  std::vector<std::uint8_t> head(expected.size());
  // MSG_PEEK leaves the bytes in the socket for the reads below. It must come before the first
  // channel read, which could move them into the read-ahead and out of reach of recv.
  ASSERT_EQ(recv(pair.sockets.b, head.data(), head.size(), MSG_PEEK | MSG_WAITALL),
            static_cast<ssize_t>(head.size()));
  EXPECT_EQ(head, expected);
  // CH_read_string is given no size, so the caller must provide the full 4096 characters plus
  // terminator. The initial "x" shows that an empty string really overwrites the buffer.
  char text[4097] = "x";
  ASSERT_EQ(CH_read_string(pair.reader, text), 0);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(CH_read_string(pair.reader, text), 0);
  EXPECT_STREQ(text, "abc");
  // A non-null start value proves that the reader sets the pointer to null itself; it is never
  // dereferenced or freed.
  char* dynamic = reinterpret_cast<char*>(1);
  ASSERT_EQ(CH_read_dynamic_string(pair.reader, &dynamic), 0);
  EXPECT_EQ(dynamic, nullptr);
  ASSERT_EQ(CH_read_dynamic_string(pair.reader, &dynamic), 0);
  EXPECT_EQ(dynamic, nullptr);
  ASSERT_EQ(CH_read_dynamic_string(pair.reader, &dynamic), 0);
  EXPECT_STREQ(dynamic, "where x = 1");
  std::free(dynamic);
}

// The reads must follow the order of the writes, because a read of the wrong width shifts the
// values after it. The numbers are chosen to expose narrowing: 4000000000 does not fit a signed
// long of 32 bits and 1e300 does not fit a float.
TEST(ChannelValues, ScalarsArraysAndBlocksInOneMessage) {
  ChannelPair pair;
  const double doubles[3] = {1.5, -2.25, 1e300};
  const std::int32_t fids[2] = {7, -8};
  const std::int16_t shorts[3] = {1, 2, 3};
  const TQ_DATETIME date{1, 2, 3, 4, 5, 126, 0, 100, 0};
  const ENVELOPE env{1, 2, 3, 4};
  const POINT3D pt{5, 6, 7};
  ASSERT_EQ(CH_write_long(pair.writer, -5), 0);
  ASSERT_EQ(CH_write_ulong(pair.writer, 4000000000u), 0);
  ASSERT_EQ(CH_write_short(pair.writer, -3), 0);
  ASSERT_EQ(CH_write_float(pair.writer, 0.5f), 0);
  ASSERT_EQ(CH_write_lfloat(pair.writer, 3.25), 0);
  ASSERT_EQ(CH_write_lfloat_array(pair.writer, doubles, 3), 0);
  ASSERT_EQ(CH_write_fid_array(pair.writer, fids, 2), 0);
  ASSERT_EQ(CH_write_short_array(pair.writer, 3, shorts), 0);
  // A null array is accepted when the count is 0; the count itself is still sent and read back.
  ASSERT_EQ(CH_write_short_array(pair.writer, 0, nullptr), 0);
  ASSERT_EQ(CH_write_date(pair.writer, &date), 0);
  ASSERT_EQ(CH_write_envp(pair.writer, &env), 0);
  ASSERT_EQ(CH_write_pt3d(pair.writer, &pt), 0);
  // A block carries no length, so both sides must already agree on 3. No terminator is sent
  // either, which is why the result is compared with memcmp.
  ASSERT_EQ(CH_write_block(pair.writer, "raw", 3), 0);
  ASSERT_EQ(CH_flush(pair.writer), 0);

  std::int32_t l = 0;
  std::uint32_t ul = 0;
  std::int16_t s = 0, n = -1;
  float f = 0;
  double d = 0, ds[3] = {};
  std::int32_t fs[2] = {};
  std::int16_t ss[4] = {};
  TQ_DATETIME date2{};
  ENVELOPE env2{};
  POINT3D pt2{};
  char raw[3] = {};
  ASSERT_EQ(CH_read_long(pair.reader, &l), 0);
  ASSERT_EQ(CH_read_ulong(pair.reader, &ul), 0);
  ASSERT_EQ(CH_read_short(pair.reader, &s), 0);
  ASSERT_EQ(CH_read_float(pair.reader, &f), 0);
  ASSERT_EQ(CH_read_lfloat(pair.reader, &d), 0);
  ASSERT_EQ(CH_read_lfloat_array(pair.reader, ds, 3), 0);
  ASSERT_EQ(CH_read_fid_array(pair.reader, fs, 2), 0);
  ASSERT_EQ(CH_read_short_array(pair.reader, &n, ss), 0);
  EXPECT_EQ(n, 3);
  // The zero count replaces the 3 in n but leaves the array alone, so the check of ss[2] further
  // down still sees the first array's value.
  ASSERT_EQ(CH_read_short_array(pair.reader, &n, ss), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(CH_read_date(pair.reader, &date2), 0);
  ASSERT_EQ(CH_read_envp(pair.reader, &env2), 0);
  ASSERT_EQ(CH_read_pt3d(pair.reader, &pt2), 0);
  ASSERT_EQ(CH_read_block(pair.reader, raw, 3), 0);
  EXPECT_EQ(l, -5);
  EXPECT_EQ(ul, 4000000000u);
  EXPECT_EQ(s, -3);
  EXPECT_EQ(f, 0.5f);
  EXPECT_EQ(d, 3.25);
  EXPECT_EQ(ds[2], 1e300);
  EXPECT_EQ(fs[1], -8);
  EXPECT_EQ(ss[2], 3);
  EXPECT_EQ(std::memcmp(&date, &date2, sizeof date), 0);
  EXPECT_EQ(env2.maxy, 4);
  EXPECT_EQ(pt2.z, 7);
  EXPECT_EQ(std::memcmp(raw, "raw", 3), 0);
  // Nothing may be left over: a reader that consumed too little would leave bytes in the
  // read-ahead or the socket.
  EXPECT_EQ(CH_data_waiting(pair.reader), 0);
}

}  // namespace
}  // namespace vek::test

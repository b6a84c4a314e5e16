// The memory transports: one table of typed values over coordinated memory (two threads) and
// shared memory (two processes); then each transport's own hand-over rules, chunks, peers
// that end, exclusive creation and the filter arrays of old-protocol channels.
#include "base/system/memory_streams.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/system/wire_shared.h"
#include "vek/channel.h"
#include "vek/channel_shape.h"
#include "vek/tqs_shape.h"

namespace {

using Clock = std::chrono::steady_clock;

// One value: how a channel writes it and how the other end reads and checks it (true when
// it arrived as written).
struct ValueCase {
  // Goes into the failure list, so a failed run tells which kind of value was lost.
  const char* name;
  std::function<bool(CHANNEL*)> write;
  std::function<bool(CHANNEL*)> read;
};

// Both ends walk this one table in the same order, so the nth write meets the nth read. A new case
// must read just what it writes, or the cases after it fall out of step. The two threads of a test
// may make the first call together; the language runs the initialisation of a function-local
// static once and lets the other caller wait.
const std::vector<ValueCase>& value_cases() {
  static const std::vector<ValueCase> cases = [] {
    std::vector<ValueCase> v;
    // -70000 does not fit in 16 bits, so a value cut to a short would not compare equal.
    v.push_back({"long", [](CHANNEL* c) { return CH_write_long(c, -70000) == 0; },
                 [](CHANNEL* c) {
                   int32_t x = 0;
                   return CH_read_long(c, &x) == 0 && x == -70000;
                 }});
    // 4000000000 is above the largest signed 32-bit value, so it needs the top bit to survive.
    v.push_back({"ulong", [](CHANNEL* c) { return CH_write_ulong(c, 4000000000u) == 0; },
                 [](CHANNEL* c) {
                   uint32_t x = 0;
                   return CH_read_ulong(c, &x) == 0 && x == 4000000000u;
                 }});
    v.push_back({"short", [](CHANNEL* c) { return CH_write_short(c, -3) == 0; },
                 [](CHANNEL* c) {
                   int16_t x = 0;
                   return CH_read_short(c, &x) == 0 && x == -3;
                 }});
    v.push_back({"lfloat", [](CHANNEL* c) { return CH_write_lfloat(c, 2.5e10) == 0; },
                 [](CHANNEL* c) {
                   double x = 0;
                   return CH_read_lfloat(c, &x) == 0 && x == 2.5e10;
                 }});
    v.push_back({"string", [](CHANNEL* c) { return CH_write_string(c, "owner.table") == 0; },
                 [](CHANNEL* c) {
                   char b[4097] = {};
                   return CH_read_string(c, b) == 0 && std::string(b) == "owner.table";
                 }});
    // The buffer starts with an x, so the check passes only if the reader stored the terminating
    // zero.
    v.push_back({"empty string", [](CHANNEL* c) { return CH_write_string(c, "") == 0; },
                 [](CHANNEL* c) {
                   char b[4097] = {'x'};
                   return CH_read_string(c, b) == 0 && b[0] == '\0';
                 }});
    // The reader allocates the text and the caller releases it with free. The release also runs
    // when the comparison fails, and free accepts null.
    v.push_back({"dynamic string",
                 [](CHANNEL* c) { return CH_write_dynamic_string(c, "a where clause") == 0; },
                 [](CHANNEL* c) {
                   char* t = nullptr;
                   const bool ok = CH_read_dynamic_string(c, &t) == 0 && t != nullptr &&
                                   std::string(t) == "a where clause";
                   std::free(t);
                   return ok;
                 }});
    // A null pointer goes with the count 0 on both ends and must be accepted as a valid empty
    // array.
    v.push_back({"empty fid array",
                 [](CHANNEL* c) { return CH_write_fid_array(c, nullptr, 0) == 0; },
                 [](CHANNEL* c) { return CH_read_fid_array(c, nullptr, 0) == 0; }});
    v.push_back({"fid array",
                 [](CHANNEL* c) {
                   const int32_t ids[3] = {7, 8, 2000000};
                   return CH_write_fid_array(c, ids, 3) == 0;
                 },
                 [](CHANNEL* c) {
                   int32_t ids[3] = {};
                   return CH_read_fid_array(c, ids, 3) == 0 && ids[0] == 7 && ids[2] == 2000000;
                 }});
    v.push_back({"empty block", [](CHANNEL* c) { return CH_write_block(c, nullptr, 0) == 0; },
                 [](CHANNEL* c) { return CH_read_block(c, nullptr, 0) == 0; }});
    // The record is filled by position: the fourth value, 4, comes back as tm_mday and the sixth,
    // 126, as tm_year. Fields that changed places on the way would show up here.
    v.push_back({"date",
                 [](CHANNEL* c) {
                   TQ_DATETIME d{1, 2, 3, 4, 5, 126, 6, 7, 0};
                   return CH_write_date(c, &d) == 0;
                 },
                 [](CHANNEL* c) {
                   TQ_DATETIME d{};
                   return CH_read_date(c, &d) == 0 && d.tm_year == 126 && d.tm_mday == 4;
                 }});
    // The values are minx, miny, maxx, maxy in that order. The negative miny and the differing
    // maxima reveal a lost sign or swapped corners.
    v.push_back({"envelope",
                 [](CHANNEL* c) {
                   ENVELOPE e{1, -2, 300, 400};
                   return CH_write_envp(c, &e) == 0;
                 },
                 [](CHANNEL* c) {
                   ENVELOPE e{};
                   return CH_read_envp(c, &e) == 0 && e.miny == -2 && e.maxy == 400;
                 }});
    // The reader hands back an allocated array, which the caller frees. The count is tested before
    // d[1] is touched, so a short array is not read past its end.
    v.push_back({"column definitions",
                 [](CHANNEL* c) {
                   TQ_COLUMN_DEF d[2]{};
                   std::strcpy(d[0].column_name, "ID");
                   d[0].column_type = TQ_INTEGER;
                   std::strcpy(d[1].column_name, "SHAPE");
                   d[1].column_type = TQ_SHAPE;
                   return CH_write_column_def(c, 2, d) == 0;
                 },
                 [](CHANNEL* c) {
                   int16_t n = 0;
                   TQ_COLUMN_DEF* d = nullptr;
                   const bool ok = CH_read_column_def(c, &n, &d) == 0 && n == 2 &&
                                   std::string(d[1].column_name) == "SHAPE" &&
                                   d[1].column_type == TQ_SHAPE;
                   std::free(d);
                   return ok;
                 }});
    // The lineage holds one byte more than lineage_length says: with length 2, three bytes cross,
    // and the check looks at the last one, index 2. The zero in the middle would end the copy
    // early if the bytes were treated as text.
    v.push_back({"state with lineage",
                 [](CHANNEL* c) {
                   uint8_t lineage[3] = {2, 0, 9};
                   TQ_STATEINFO s{};
                   std::memcpy(s.tag, "StA", 4);
                   s.state_id = 12;
                   s.lineage_length = 2;
                   s.lineage = lineage;
                   return CH_write_state(c, &s) == 0;
                 },
                 [](CHANNEL* c) {
                   TQ_STATEINFO s{};
                   const bool ok = CH_read_state(c, &s) == 0 && s.state_id == 12 &&
                                   s.lineage != nullptr && s.lineage[2] == 9;
                   std::free(s.lineage);
                   return ok;
                 }});
    return v;
  }();
  return cases;
}

// Writes every case (then the sentinel 4711), or reads and checks them: the names of the
// cases that failed, empty when all passed.
std::string write_all(CHANNEL* c) {
  std::string failed;
  for (const ValueCase& v : value_cases())
    if (!v.write(c)) failed += std::string(v.name) + ";";
  // A case that took too few or too many bytes would shift what follows, so the known last value
  // shows that both ends are still in step.
  if (CH_write_long(c, 4711) != 0) failed += "sentinel;";
  return failed;
}
// Goes on after a failed case, so the result lists each case that failed and not just the first.
// It must run against write_all on the other end.
std::string read_all(CHANNEL* c) {
  std::string failed;
  for (const ValueCase& v : value_cases())
    if (!v.read(c)) failed += std::string(v.name) + ";";
  int32_t end = 0;
  if (CH_read_long(c, &end) != 0 || end != 4711) failed += "sentinel;";
  return failed;
}

// ---- coordinated memory -------------------------------------------------------------------

struct CmPair {
  // Makes both ends in one process and joins them before either is used. Each test then gives one
  // end to a second thread, because a write waits for the other end to read.
  explicit CmPair(int old_protocol = 0)
      : a(CH_create(CH_COORDINATED_MEMORY, old_protocol, nullptr)),
        b(CH_create(CH_COORDINATED_MEMORY, old_protocol, nullptr)) {
    CH_join_cmem(a, b);
  }
  // Runs at the end of the test, so threads that use either end must be joined by then.
  ~CmPair() {
    CH_destroy(a);
    CH_destroy(b);
  }
  // The pair owns both channels; a copy would destroy them a second time.
  CmPair(const CmPair&) = delete;
  CmPair& operator=(const CmPair&) = delete;
  CHANNEL* a;
  CHANNEL* b;
};

// The directions take turns: the peer reads the whole table while this thread writes it, then they
// change roles. If both wrote first, each would wait for a read that the other had not reached.
TEST(CoordinatedMemory, EveryValueCrossesBetweenTwoThreadsBothWays) {
  CmPair pair;
  ASSERT_NE(pair.a, nullptr);
  ASSERT_NE(pair.b, nullptr);
  std::string peer_failed;
  std::thread peer([&] {
    peer_failed = read_all(pair.b);
    peer_failed += write_all(pair.b);
  });
  EXPECT_EQ(write_all(pair.a), "");
  EXPECT_EQ(read_all(pair.a), "");
  // After the join the peer's text can be read without a lock, since the thread that filled it has
  // ended.
  peer.join();
  EXPECT_EQ(peer_failed, "");
  EXPECT_EQ(CH_flush(pair.a), 0);
}

TEST(CoordinatedMemory, AWriteReturnsOnlyAfterThePeerReadIt) {
  CmPair pair;
  // Set by the writer thread and read by this one while both run, hence atomic.
  std::atomic<bool> written{false};
  EXPECT_EQ(CH_data_waiting(pair.b), 0) << "before the first write";
  std::thread writer([&] {
    EXPECT_EQ(CH_write_long(pair.a, 99), 0);
    written.store(true);
  });
  // The block is published and waits: the writer has not returned.
  while (CH_data_waiting(pair.b) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Gives a write that did not wait enough time to return and set the flag, which the next check
  // would then catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written.load());
  int32_t got = 0;
  // Taking the value is what lets the writer return, so the join has to come after it.
  EXPECT_EQ(CH_read_long(pair.b, &got), 0);
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(got, 99);
  EXPECT_EQ(CH_data_waiting(pair.b), 0) << "after the block was taken";
}

// The CM_ calls return the number of bytes moved, while the CH_ calls around them return 0 or -1.
// The expected values below follow from that.
TEST(CoordinatedMemory, ZeroLengthWaitsForNothingAndLongerReadsFail) {
  CmPair pair;
  // Nobody reads: a zero-length item still returns at once, on both sides.
  EXPECT_EQ(CM_write_bytes(pair.a->cm_stream, "x", 0), 0);
  EXPECT_EQ(CM_read_bytes(pair.b->cm_stream, nullptr, 0), 0);
  EXPECT_EQ(CH_write_block(pair.a, nullptr, 0), 0);

  std::thread writer([&] {
    const uint8_t four[4] = {1, 2, 3, 4};
    EXPECT_EQ(CH_write_block(pair.a, four, 4), 0);
    // A block read in parts: the writer waits until both parts are taken.
    const uint8_t six[6] = {9, 8, 7, 6, 5, 4};
    EXPECT_EQ(CM_write_bytes(pair.a->cm_stream, six, 6), 6);
  });
  uint8_t room[8] = {};
  // Eight bytes are asked of a block of four. The call fails, but the four bytes are delivered and
  // the block counts as taken, so the writer's first call still succeeds and it goes on to the
  // next block.
  EXPECT_EQ(CH_read_block(pair.b, room, 8), -1) << "a longer read than the block";
  EXPECT_EQ(room[3], 4) << "the block was copied";
  uint8_t parts[6] = {};
  // The six bytes are taken as 2 and then 4. The stream keeps its place inside the block, so the
  // second read starts at the third byte.
  EXPECT_EQ(CM_read_bytes(pair.b->cm_stream, parts, 2), 2);
  EXPECT_EQ(CM_read_bytes(pair.b->cm_stream, parts + 2, 4), 4);
  writer.join();
  EXPECT_EQ(parts[0], 9);
  EXPECT_EQ(parts[5], 4);
}

// A method-16 filter with its relation and a shape with a coordinate reference.
struct Filter {
  // The filter points to the shape, the shape to the point and the reference, and these to the
  // texts, all inside the same object. A copy would still point into the original, so use the
  // object where it was built and keep it alive while a thread writes it.
  TQ_FILTER f{};
  TQS_COMP_FEATURE shape{};
  COORDREF ref{};
  POINT point{5, 6};
  char relation[16] = "T********";
  char compiled[16] = "compiled:T*";
  char text[8] = "UNKNOWN";
  Filter() {
    std::strcpy(f.table, "ROADS");
    std::strcpy(f.spatial_column, "SHAPE");
    f.filter_type = TQ_FILTER_SHAPE;
    f.search_method = 16;
    f.relation_text = relation;
    f.compiled_relation = compiled;
    // The srid is not zero, so the 0 expected after an old-protocol transfer shows that the number
    // was left out on the way.
    ref.falsex = -100, ref.xyunits = 1000, ref.srid = 7;
    ref.srtext = text;
    shape.shape.numofpts = 1;
    shape.shape.points = &point;
    shape.shape.entity = SG_POINT_SHAPE;
    shape.shape.coordref = &ref;
    f.shape = &shape;
  }
};

TEST(CoordinatedMemory, OldProtocolFiltersKeepCurrentRecordsAndRelations) {
  // Both ends are created with the same protocol setting, so they agree on the older layout.
  CmPair pair(1);
  Filter filter;
  std::thread writer([&] { EXPECT_EQ(CH_write_filter_array(pair.a, 1, &filter.f), 0); });
  int16_t n = 0;
  TQ_FILTER* got = nullptr;
  ASSERT_EQ(CH_read_filter_array(pair.b, &n, &got), 0);
  writer.join();
  ASSERT_EQ(n, 1);
  EXPECT_EQ(got[0].search_method, 16);
  ASSERT_NE(got[0].compiled_relation, nullptr);
  EXPECT_STREQ(got[0].compiled_relation, "compiled:T*");
  ASSERT_NE(got[0].shape, nullptr);
  EXPECT_EQ(got[0].shape->shape.points[0].x, 5);
  EXPECT_EQ(got[0].shape->shape.coordref->xyunits, 1000);
  EXPECT_EQ(got[0].shape->shape.coordref->srid, 0) << "the older coordinate reference has none";
  // The array came from the reader and holds nested blocks, so it is given back with its count
  // instead of through a plain free.
  vek::ch::free_filter_block(n, got);
}

// ---- shared memory ------------------------------------------------------------------------

std::string channel_id(const char* what) {
  // The process id keeps test runs at the same time from sharing a name. Build the id before
  // forking and pass it on, since the child would get another number here.
  return std::string("test_") + what + "_" + std::to_string(::getpid());
}

// A child process that runs body on the server side of the channel id, with the parent as
// its peer; its exit code is body's (0 for success).
pid_t serve_in_child(const std::string& id, const std::function<int(CHANNEL*, SHM_STREAM*)>& body) {
  // Taken before the fork, because afterwards getpid in the child returns the child's own id.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // The parent leaves here with the child's id, or with -1 when the fork failed. Only the child
  // runs what follows.
  if (pid != 0) return pid;
  SHM_STREAM* s = nullptr;
  // The client must have created the channel before the fork, since this call opens an existing
  // one. The codes 90 and 91 keep setup failures apart from the small numbers that the bodies
  // return.
  if (SHM_server_init(&s, id.c_str()) != 0) _exit(90);
  CHANNEL* c = CH_create(CH_SHARED_MEMORY, 0, nullptr);
  if (c == nullptr || CH_set_shared_memory(s, c, parent) != 0) _exit(91);
  const int rc = body(c, s);
  CH_destroy(c);
  // Ends the child without running destructors or exit handlers. Its inherited copies of the test
  // objects are thus not torn down, and buffered output is not written twice.
  _exit(rc);
}

// Waits for the child and reaps it, so it works once for each child. An end by signal gives 128
// plus the signal number, so SIGKILL (9) gives 137, and a failed wait gives -1.
int exit_code(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The client side of a channel id, attached to the peer's pid.
struct ShmClient {
  // Only creates the channel. Attaching is a separate step, because the peer's process id is not
  // known until the fork.
  explicit ShmClient(const std::string& id) {
    rc = SHM_client_create(&stream, id.c_str());
    if (rc == 0) channel = CH_create(CH_SHARED_MEMORY, 0, nullptr);
  }
  ~ShmClient() {
    // Once attached, the stream goes with the channel and must not be destroyed separately. Before
    // that the two are separate, and either may still be null after a failed creation.
    if (channel != nullptr && channel->shm_stream != nullptr) {
      CH_destroy(channel);
    } else {
      CH_destroy(channel);
      SHM_destroy(stream);
    }
  }
  bool attach(pid_t peer) { return CH_set_shared_memory(stream, channel, peer) == 0; }
  int rc = -1;
  SHM_STREAM* stream = nullptr;
  CHANNEL* channel = nullptr;
};

TEST(SharedMemory, EveryValueCrossesBetweenTwoProcessesBothWays) {
  const std::string id = channel_id("values");
  ShmClient client(id);
  ASSERT_EQ(client.rc, 0);
  // Test assertions made in the child would not reach the parent, so the result travels as the
  // exit code: 1 for a failed read and 2 for a failed write.
  const pid_t child = serve_in_child(id, [](CHANNEL* c, SHM_STREAM*) {
    if (!read_all(c).empty()) return 1;
    return write_all(c).empty() ? 0 : 2;
  });
  ASSERT_TRUE(client.attach(child));
  EXPECT_EQ(write_all(client.channel), "");
  EXPECT_EQ(read_all(client.channel), "");
  EXPECT_EQ(exit_code(child), 0);
}

TEST(SharedMemory, ValuesOfOneAndTwoChunks) {
  const std::string id = channel_id("chunks");
  ShmClient client(id);
  ASSERT_EQ(client.rc, 0);
  // Each byte depends on its position and on the size: for 100000 the block starts with 160, 167,
  // 174. The pattern repeats after 256 bytes, and 100000 is no multiple of that, so a second chunk
  // stored in the wrong place would show.
  auto bytes = [](int32_t n) {
    std::vector<uint8_t> v(static_cast<std::size_t>(n));
    for (int32_t k = 0; k < n; ++k) v[static_cast<std::size_t>(k)] = static_cast<uint8_t>(k * 7 + n);
    return v;
  };
  const pid_t child = serve_in_child(id, [&](CHANNEL* c, SHM_STREAM*) {
    // The sizes lie on both sides of the chunk limit: 100000 bytes fill one chunk, and 100001 need
    // a second one for the last byte.
    for (const int32_t n : {100000, 100001}) {
      const std::vector<uint8_t> v = bytes(n);
      if (CH_write_block(c, v.data(), n) != 0) return 1;
    }
    return 0;
  });
  ASSERT_TRUE(client.attach(child));
  for (const int32_t n : {100000, 100001}) {
    std::vector<uint8_t> got(static_cast<std::size_t>(n));
    ASSERT_EQ(CH_read_block(client.channel, got.data(), n), 0) << n;
    EXPECT_EQ(got, bytes(n)) << n;
  }
  // The peer has ended once this returns, so the empty transfers below must succeed without one.
  EXPECT_EQ(exit_code(child), 0);
  // Nothing is asked of the peer for an empty item.
  EXPECT_EQ(SHM_write_bytes(client.stream, "x", 0), 0);
  EXPECT_EQ(SHM_read_bytes(client.stream, nullptr, 0), 0);
}

TEST(SharedMemory, APeerKilledDuringAWriteFailsItWithinTheWaitStepThenAtOnce) {
  const std::string id = channel_id("killed");
  ShmClient client(id);
  ASSERT_EQ(client.rc, 0);
  const pid_t child = serve_in_child(id, [](CHANNEL*, SHM_STREAM*) {
    ::pause();  // never reads
    return 0;
  });
  ASSERT_TRUE(client.attach(child));
  // This thread will be blocked in the write, so the signal has to come from another one. The
  // pause lets the write start waiting first.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child, SIGKILL);
  });
  const auto started = Clock::now();
  EXPECT_EQ(CH_write_long(client.channel, 1), -1);
  const auto waited = Clock::now() - started;
  killer.join();
  // The child is reaped only here. The write above therefore has to notice the death while the
  // process still exists as a zombie.
  EXPECT_EQ(exit_code(child), 128 + SIGKILL);
  // 200 ms pass before the kill, and up to 2500 ms are allowed for the waiting writer to look at
  // its peer again.
  EXPECT_LT(waited, std::chrono::milliseconds(200 + 2500));
  const auto again = Clock::now();
  EXPECT_EQ(CH_write_long(client.channel, 2), -1);
  int32_t x = 0;
  EXPECT_EQ(CH_read_long(client.channel, &x), -1);
  EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(100)) << "later transfers fail at once";
}

TEST(SharedMemory, CreationIsExclusiveAndOpeningNeedsTheCreator) {
  const std::string id = channel_id("exclusive");
  ShmClient first(id);
  ASSERT_EQ(first.rc, 0);
  SHM_STREAM* second = nullptr;
  // The name is already in use by first, so creation fails and the output pointer stays null.
  EXPECT_EQ(SHM_client_create(&second, id.c_str()), -1);
  EXPECT_EQ(second, nullptr);
  SHM_STREAM* opened = nullptr;
  EXPECT_EQ(SHM_server_init(&opened, channel_id("nobody").c_str()), -12);
  EXPECT_EQ(opened, nullptr);
  // Without a peer process every transfer fails at once.
  EXPECT_EQ(SHM_write_bytes(first.stream, "abcd", 4), 0);
  // The byte call above reports 0 of 4 bytes moved; the channel call turns such a short transfer
  // into -1.
  EXPECT_EQ(CH_write_long(first.channel, 1), -1) << "not attached";
  // This number is far above the highest process id that Linux gives out, so no such peer can
  // exist.
  EXPECT_EQ(CH_set_shared_memory(first.stream, first.channel, 999999999), -1);
}

TEST(SharedMemory, TwoStreamsOfOneProcessReadInTurnsKeepTheirOwnPlaces) {
  const std::string a = channel_id("turn_a");
  const std::string b = channel_id("turn_b");
  ShmClient first(a);
  ShmClient second(b);
  ASSERT_EQ(first.rc, 0);
  ASSERT_EQ(second.rc, 0);
  // The child writes one 12-byte block on each channel, from two threads.
  const pid_t parent = ::getpid();
  // Forks by hand because one child has to serve two channels, while serve_in_child handles one.
  const pid_t child = ::fork();
  if (child == 0) {
    int failures = 0;
    auto writer = [&](const std::string& id, const char* text) {
      SHM_STREAM* s = nullptr;
      if (SHM_server_init(&s, id.c_str()) != 0 || SHM_open_peer(s, parent) != 0 ||
          SHM_write_bytes(s, text, 12) != 12)
        ++failures;
      SHM_destroy(s);
    };
    // Each write waits until its 12 bytes are taken, but the parent takes 4 from one channel and
    // then turns to the other. A single thread would still be stuck in the first write, and both
    // processes would wait for each other.
    std::thread t1(writer, a, "AAAABBBBCCCC");
    std::thread t2(writer, b, "xxxxyyyyzzzz");
    t1.join();
    t2.join();
    _exit(failures);
  }
  ASSERT_TRUE(first.attach(child));
  ASSERT_TRUE(second.attach(child));
  char part[9] = {};
  ASSERT_EQ(SHM_read_bytes(first.stream, part, 4), 4);
  EXPECT_EQ(std::string(part, 4), "AAAA");
  ASSERT_EQ(SHM_read_bytes(second.stream, part, 4), 4);
  EXPECT_EQ(std::string(part, 4), "xxxx");
  // Eight bytes of the first block are still unread. A reading place shared by the two streams
  // would have been moved by the read on the second one.
  ASSERT_EQ(SHM_read_bytes(first.stream, part, 8), 8);
  EXPECT_EQ(std::string(part, 8), "BBBBCCCC");
  ASSERT_EQ(SHM_read_bytes(second.stream, part, 8), 8);
  EXPECT_EQ(std::string(part, 8), "yyyyzzzz");
  EXPECT_EQ(exit_code(child), 0);
}

}  // namespace

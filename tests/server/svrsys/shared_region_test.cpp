// The instance's shared region: its bytes as made, creation and opening across processes,
// abandoned mutexes and guards, and the id counters, ranges and process slots drawn from it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/server/svrsys/region_fixture.h"
#include "tests/support/db_host.h"
#include "vek/shared_region.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::region;

// The layout example, byte for byte, in the named region and in private memory.
void expect_small_layout(SM_HANDLE* h, bool local) {
  // Word by word: words 2 to 9 hold the eight capacities, though 9 sits ahead of 6, 7 and 8. Words
  // 11 to 22 are byte offsets of the sections and word 23 is the total size. The first section
  // starts at 160, right after these 40 four-byte words; three 32-byte layer locks from 320 end at
  // 416, the next offset.
  const int32_t expected_header[40] = {0,    0,    2,    3,    4,    5,    9,    6,    7,    8,
                                       0,    160,  320,  416,  444,  492,  516,  540,  4320, 4328,
                                       4360, 4392, 4460, 4660, -2,   0,    0,    -2,   0,    -2,
                                       0,    0,    0,    0,    0,    0,    -2,   0,    0,    0};
  // Stops here on a wrong size, because the byte loop below reads 4660 bytes from the base. A
  // failed ASSERT returns from this helper alone, and the calling test carries on.
  ASSERT_EQ(h->region_size, 4660u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(words(h)[i], expected_header[i]) << "word " << i;
  std::vector<uint8_t> want(4660, 0);
  std::memcpy(want.data(), expected_header, 160);
  // List links are 16-bit, so -2 is stored as its two low bytes. Writing four bytes would also
  // change the field after the link.
  auto put16 = [&](uint32_t off, int v) {
    const auto x = static_cast<uint16_t>(v);
    std::memcpy(&want[off], &x, 2);
  };
  put16(320 + 0 * 32 + 28, 1);  // layer locks: 0 -> 1 -> 2 -> 0
  put16(320 + 1 * 32 + 28, 2);
  put16(320 + 2 * 32 + 28, 0);
  // The other lists are chains rather than rings: each entry names the next index and the last
  // holds -2. With four state locks of 12 bytes, entry 3 has its link at 444 + 36 + 8 = 488, and
  // that link is -2.
  for (uint32_t k = 0; k < 4; ++k) put16(444 + 12 * k + 8, k + 1 < 4 ? static_cast<int>(k + 1) : -2);
  for (uint32_t k = 0; k < 5; ++k) put16(4392 + 12 * k + 8, k + 1 < 5 ? static_cast<int>(k + 1) : -2);
  for (uint32_t k = 0; k < 9; ++k) put16(4460 + 20 * k + 16, k + 1 < 9 ? static_cast<int>(k + 1) : -2);
  // Private memory differs from the named region in this table alone: slot n - 1 holds n, so each
  // layer id starts out taken. In the named region the same words are zero.
  if (local)
    for (uint32_t n = 1; n <= 6; ++n) std::memcpy(&want[416 + 4 * (n - 1)], &n, 4);
  // The expected buffer starts as zeros, so this also proves that padding and unused fields are
  // zero. It stops at the first difference rather than reporting thousands.
  for (uint32_t i = 0; i < 4660; ++i)
    ASSERT_EQ(h->region_base[i], want[i]) << "byte " << i;
  // The handle's typed pointers must agree with the offsets in the header: 4460, 160 and 4328 are
  // words 22, 11 and 19.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(h->object_locks), h->region_base + 4460);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(h->pinfo), h->region_base + 160);
  EXPECT_EQ(h->next_raster_ids, reinterpret_cast<int32_t*>(h->region_base + 4328));
}

VEK_DATABASE_SUITE(SharedRegionLayout);

TEST(SharedRegionLayout, SmallCapacitiesMatchByteForByte) {
  Master m;
  expect_small_layout(m.h, false);
  SM_HANDLE* s = nullptr;
  ASSERT_EQ(SM_server_open(nullptr, m.svc.c_str(), nullptr, 0, nullptr, &s), 0);
  // One process may map the region twice at different addresses, which is why the region itself
  // stores offsets and indexes instead of pointers.
  EXPECT_NE(s->region_base, m.h->region_base);
  expect_small_layout(s, false);
  SM_server_close(s);

  SM_HANDLE* l = nullptr;
  // Same capacities as the named region above, so one expected layout serves for both.
  ASSERT_EQ(SM_local_server_open(nullptr, 2, 3, 4, 5, 6, 7, 8, 9, nullptr, &l), 0);
  expect_small_layout(l, true);
  // Every layer id is taken in single-process mode until one is returned.
  EXPECT_EQ(SM_shared_info(l, 22), TQ_NO_LAYER_ID);
  EXPECT_EQ(SM_return_layer_id(l, 4), 0);
  EXPECT_EQ(SM_shared_info(l, 22), 4);
  // Mutexes and guards must also work on private memory, so that callers need no separate path for
  // single-process mode.
  EXPECT_EQ(SM_mutex_lock(l, 9), 0);
  EXPECT_EQ(SM_rwguard_lock(l, 3), 0);
  SM_server_close(l);
}

TEST(SharedRegionLayout, CapacitiesTheIndexesCannotAddressAreRefused) {
  struct Row {
    Caps caps;
    int rc;
  };
  // Limits come in pairs, the last accepted value and the first refused. Lists ended by -2 stop at
  // 32768 entries, whose last index 32767 is the largest signed 16-bit value. The second capacity
  // goes up to 65536, so its indexes need the full unsigned range, and it must be at least 1,
  // while the others may be 0.
  const Row rows[] = {
      {{1, 1, 1, 1, 65535, 1, 1, 1}, 0},
      {{1, 1, 1, 1, 65536, 1, 1, 1}, TQ_INVALID_ARGUMENT},
      {{1, 65536, 1, 1, 1, 1, 1, 1}, 0},
      {{1, 65537, 1, 1, 1, 1, 1, 1}, TQ_INVALID_ARGUMENT},
      {{1, 0, 1, 1, 1, 1, 1, 1}, TQ_INVALID_ARGUMENT},
      {{1, 1, 32768, 32768, 1, 1, 1, 32768}, 0},
      {{1, 1, 32769, 1, 1, 1, 1, 1}, TQ_INVALID_ARGUMENT},
      {{1, 1, 1, 32769, 1, 1, 1, 1}, TQ_INVALID_ARGUMENT},
      {{1, 1, 1, 1, 1, 1, 1, 32769}, TQ_INVALID_ARGUMENT},
      {{-1, 1, 1, 1, 1, 1, 1, 1}, TQ_INVALID_ARGUMENT},
      {{0, 1, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Row& row : rows) {
    const Caps& k = row.caps;
    SM_HANDLE* h = nullptr;
    EXPECT_EQ(SM_local_server_open(nullptr, k.a, k.b, k.c, k.d, k.e, k.f, k.r, k.g, nullptr, &h),
              row.rc)
        << k.b << " " << k.c << " " << k.e;
    if (h != nullptr && k.c == 32768) {
      // The last state-lock entry's next still ends the list; the one before points at it.
      EXPECT_EQ(at<int16_t>(h, static_cast<uint32_t>(words(h)[14]) + 12 * 32766 + 8), 32767);
      EXPECT_EQ(at<int16_t>(h, static_cast<uint32_t>(words(h)[14]) + 12 * 32767 + 8), -2);
    }
    SM_server_close(h);
  }
  // The named region refuses alike, before anything is made.
  SM_HANDLE* h = nullptr;
  const std::string svc = service("caps");
  EXPECT_EQ(create(svc, &h, {1, 65537, 1, 1, 1, 1, 1, 1}), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(h, nullptr);
  // Opening a region that does not exist gives this code, which shows that the refused create left
  // nothing under the name.
  EXPECT_EQ(SM_server_open(nullptr, svc.c_str(), nullptr, 0, nullptr, &h),
            TQ_SERVER_OUT_OF_MEMORY);
}

VEK_DATABASE_SUITE(SharedRegionLifecycle);

TEST(SharedRegionLifecycle, SecondListenerRefusedWhileAnyProcessHoldsTheRegion) {
  const std::string svc = service("life");
  SM_HANDLE* first = nullptr;
  ASSERT_EQ(create(svc, &first), 0);
  // Marks the region with a recognisable state id, kept in header word 32, so later steps can tell
  // this region from a fresh one.
  EXPECT_EQ(SM_next_state_id_set(first, 77), 0);
  SM_HANDLE* second = nullptr;
  EXPECT_EQ(create(svc, &second), TQ_SHARED_REGION_EXISTS);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(words(first)[32], 77);  // untouched

  SM_HANDLE* s = nullptr;
  // Same name as the live region; the fourth argument of 1 in place of 0 is what gets the open
  // refused, and no handle comes back.
  EXPECT_EQ(SM_server_open(nullptr, svc.c_str(), nullptr, 1, nullptr, &s), TQ_REFUSED);
  EXPECT_EQ(s, nullptr);

  // A server that keeps only its view keeps the region after the listener is gone.
  int ready[2], go[2];
  // Both pipes must exist before the child is forked so that the two processes share them. One
  // tells the parent that the child has the region open, the other tells the child that the
  // listener is gone.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = spawn(svc, [&](SM_HANDLE* h) {
    char c = 1;
    if (write(ready[1], &c, 1) != 1) return 2;
    if (read(go[0], &c, 1) != 1) return 3;
    // Info type 15 draws the next state id. Getting 78, one past the 77 set earlier, proves that
    // the child still sees the original region after the listener destroyed its handle.
    return SM_shared_info(h, 15) == 78 ? 0 : 4;
  });
  char c = 0;
  // Blocks until the child holds its view. Without this wait the destroy below could remove the
  // last holder before the child had opened the region.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  SM_master_destroy(first);
  EXPECT_EQ(create(svc, &second), TQ_SHARED_REGION_EXISTS);
  ASSERT_EQ(write(go[1], &c, 1), 1);
  EXPECT_EQ(exit_status(child), 0);
  // Its last holder has ended: a new listener starts afresh.
  ASSERT_EQ(create(svc, &second), 0);
  // Zero instead of 78 shows a newly made region, not the old one reopened.
  EXPECT_EQ(words(second)[32], 0);
  SM_master_destroy(second);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST(SharedRegionLifecycle, KilledListenerAndServersLeaveNoRegionBehind) {
  const std::string svc = service("killed_listener");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Forked directly because this child has to create the region, whereas spawn hands its function
  // a handle on an existing one.
  const pid_t listener = fork();
  if (listener == 0) {
    // A listener of its own, with its own session.
    vek::test::SessionPtr own = vek::test::open_owner_session();
    SM_HANDLE* h = nullptr;
    if (own == nullptr || SM_master_create(own.get(), svc.c_str(), nullptr, 2, 3, 4, 5, 6, 7, 8,
                                           9, nullptr, &h) != 0) {
      // Leaves with _exit so that the child does not run the exit handlers and test teardown
      // copied from the parent.
      _exit(1);
    }
    if (write(ready[1], "l", 1) != 1) _exit(2);
    // Waits for SIGKILL, which gives the process no chance to clean up, so the region's release
    // has to come from the system and the next create.
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const int fd = ready[1];
  const pid_t server = spawn(svc, [fd](SM_HANDLE*) {
    if (write(fd, "s", 1) != 1) return 1;
    for (;;) pause();
  });
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  SM_HANDLE* h = nullptr;
  EXPECT_EQ(create(svc, &h), TQ_SHARED_REGION_EXISTS);
  kill(listener, SIGKILL);
  // Reaping the listener makes sure it has really ended before the next create is tried; kill
  // alone returns earlier.
  exit_status(listener);
  EXPECT_EQ(create(svc, &h), TQ_SHARED_REGION_EXISTS);  // its server still maps the region
  kill(server, SIGKILL);
  exit_status(server);
  // With the last process that mapped it gone, the name is free again without any explicit
  // cleanup.
  ASSERT_EQ(create(svc, &h), 0);
  SM_master_destroy(h);
  close(ready[0]);
  close(ready[1]);
}

TEST(SharedRegionLifecycle, OwnerWithProcessInformationTableIsRefused) {
  // A table of this name in the owner's schema is enough for the create to be refused. It is
  // dropped again below, and the same service name then works, so the refusal left nothing behind.
  ASSERT_EQ(vek::test::exec(session(), "CREATE TABLE process_information (id INTEGER)", DB_EXEC_DDL), 0);
  SM_HANDLE* h = nullptr;
  const std::string svc = service("incompat");
  EXPECT_EQ(create(svc, &h), TQ_INCOMPATIBLE_INSTALLATION);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(vek::test::exec(session(), "DROP TABLE process_information", DB_EXEC_DDL), 0);
  ASSERT_EQ(create(svc, &h), 0);
  SM_master_destroy(h);
}

VEK_DATABASE_SUITE(SharedRegionMutexes);

TEST(SharedRegionMutexes, AbandonedMutexCountsAsTakenAndCloseReleasesHeldOnes) {
  // The child's exit status is the result of its lock call, so 0 means that it ended while owning
  // the mutex.
  Master m;
  // A server dies holding mutex 9; a second one is killed while holding mutex 10.
  EXPECT_EQ(exit_status(spawn(m.svc, [](SM_HANDLE* h) { return SM_mutex_lock(h, 9); })), 0);
  // The next locker gets plain success, not a special code for a dead owner, so callers need no
  // recovery branch of their own.
  EXPECT_EQ(SM_mutex_lock(m.h, 9), 0);
  EXPECT_EQ(SM_mutex_unlock(m.h, 9), 0);
  const pid_t killed = spawn(m.svc, [](SM_HANDLE* h) {
    if (SM_mutex_lock(h, 10) != 0) return 1;
    // Stops the child with the mutex held, so that the kill is certain to land while it is the
    // owner.
    raise(SIGSTOP);
    return 0;
  });
  kill_when_paused(killed);
  // A first draw of 1 shows that the counters still work, and are still unused, after a process
  // died holding mutex 10.
  EXPECT_EQ(SM_shared_info(m.h, 15), 1);

  // Closing a handle releases the mutexes it holds: the child can take them afterwards.
  SM_HANDLE* s = nullptr;
  ASSERT_EQ(SM_server_open(nullptr, m.svc.c_str(), nullptr, 0, nullptr, &s), 0);
  ASSERT_EQ(SM_mutex_lock(s, 1), 0);
  ASSERT_EQ(SM_mutex_lock(s, 14), 0);
  // The handle keeps its own record of held mutexes, with mutex 1 at index 0; the close that
  // follows must release mutexes 1 and 14.
  EXPECT_EQ(s->held[0], 1);
  SM_server_close(s);
  EXPECT_EQ(exit_status(spawn(m.svc, [](SM_HANDLE* h) {
              return SM_mutex_lock(h, 1) == 0 && SM_mutex_lock(h, 14) == 0 ? 0 : 1;
            })),
            0);
  // Mutex numbers start at 1; 0 and 16 are refused with an error.
  EXPECT_EQ(SM_mutex_lock(m.h, 0), TQ_FAILURE);
  EXPECT_EQ(SM_mutex_lock(m.h, 16), TQ_FAILURE);
}

VEK_DATABASE_SUITE(SharedRegionGuard);

TEST(SharedRegionGuard, KilledReaderOrWriterLeavesNothingStuck) {
  Master m;
  // Mode 2 takes the guard as a reader and mode 3 as a writer; 4 is not a mode.
  EXPECT_EQ(SM_rwguard_lock(m.h, 4), TQ_INVALID_ARGUMENT);
  // Two readers share the guard (the child is made first: a fork inherits no guard).
  const pid_t other = spawn(m.svc, [](SM_HANDLE* h) {
    if (SM_rwguard_lock(h, 2) != 0) return 1;
    raise(SIGSTOP);
    return SM_rwguard_unlock(h) == 0 ? 0 : 2;
  });
  int status = 0;
  // WUNTRACED makes the wait return when the child stops itself, which it does just after taking
  // the guard. Header word 0 counts readers, so it reads 2 once the parent joins.
  ASSERT_EQ(waitpid(other, &status, WUNTRACED), other);
  ASSERT_EQ(SM_rwguard_lock(m.h, 2), 0);
  EXPECT_EQ(words(m.h)[0], 2);
  kill(other, SIGCONT);
  EXPECT_EQ(exit_status(other), 0);
  EXPECT_EQ(words(m.h)[0], 1);
  EXPECT_EQ(SM_rwguard_unlock(m.h), 0);
  EXPECT_EQ(words(m.h)[0], 0);

  // A reader killed inside the guard: the next writer drops it.
  setenv("VEK_SVRSYS_TEST_PAUSE", "reader_inside", 1);
  const pid_t reader = spawn(m.svc, [](SM_HANDLE* h) { return SM_rwguard_lock(h, 2); });
  unsetenv("VEK_SVRSYS_TEST_PAUSE");
  kill_when_paused(reader);
  EXPECT_EQ(words(m.h)[0], 1);
  auto t0 = std::chrono::steady_clock::now();
  // The dead reader's count of 1 is still in word 0. The writer has to notice that its owner is
  // gone and clear it, and the time limit shows that this does not rely on a long wait.
  ASSERT_EQ(SM_rwguard_lock(m.h, 3), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // Zero while the parent holds the guard as a writer: writers are not counted in this word.
  EXPECT_EQ(words(m.h)[0], 0);
  EXPECT_EQ(SM_rwguard_unlock(m.h), 0);

  // A writer killed holding the guard: readers and writers go on.
  const pid_t writer = spawn(m.svc, [](SM_HANDLE* h) {
    if (SM_rwguard_lock(h, 3) != 0) return 1;
    raise(SIGSTOP);
    return 0;
  });
  kill_when_paused(writer);
  ASSERT_EQ(SM_rwguard_lock(m.h, 2), 0);
  EXPECT_EQ(SM_rwguard_unlock(m.h), 0);
  ASSERT_EQ(SM_rwguard_lock(m.h, 3), 0);
  EXPECT_EQ(SM_rwguard_unlock(m.h), 0);
}

VEK_DATABASE_SUITE(SharedRegionInfo);

TEST(SharedRegionInfo, ReportsCountsCapacitiesAndTheHandlesProcess) {
  Master m;
  // The even types from 2 to 14, and 20, give capacities; the odd ones beside them give counts,
  // zero in a fresh region. Types 15 to 18 and 22 to 24 are absent because asking for them draws
  // an id and so changes the region.
  const struct {
    int type;
    int32_t want;
  } rows[] = {{1, 0},  {2, 2},  {3, 0},  {4, 3},  {5, 0},  {6, 6},  {7, 0},  {8, 7},
              {9, 0},  {10, 4}, {11, 0}, {12, 8}, {13, 0}, {14, 5}, {19, 0}, {20, 9},
              {21, 0}, {25, 1}, {26, 1}, {27, 1}, {29, 1}, {30, 0}, {-3, 0}};
  for (const auto& row : rows) EXPECT_EQ(SM_shared_info(m.h, row.type), row.want) << row.type;
  EXPECT_EQ(SM_shared_info(m.h, 28), static_cast<int32_t>(getpid()));
  // A touched layer starts to count in type 5, which was 0 in the table above.
  SM_layer_touch(m.h, 2);
  EXPECT_EQ(SM_shared_info(m.h, 5), 1);
  EXPECT_EQ(SM_default_state_id_set(m.h, 12), 0);
  EXPECT_EQ(SM_shared_info(m.h, 21), 12);
}

// ---- Id counters, ranges and slots ----------------------------------------------------------

int32_t highest_99(void*, int32_t) { return 99; }
int32_t fails_51(void*, int32_t) { return -51; }
int32_t raster_5(void*, const TQ_RASCOLINFO*) { return 5; }

VEK_DATABASE_SUITE(SharedIds);

TEST(SharedIds, CountersRangesAndStampsAsTheHostsUseThem) {
  Master m;
  SM_HANDLE* h = m.h;
  // The value set is the last id used, not the next to hand out: after 100 the first draw is 101.
  EXPECT_EQ(SM_next_state_id_set(h, 100), 0);
  EXPECT_EQ(SM_shared_info(h, 15), 101);
  EXPECT_EQ(SM_shared_info(h, 15), 102);
  EXPECT_EQ(SM_next_version_id_set(h, 41), 0);
  EXPECT_EQ(SM_shared_info(h, 18), 42);
  EXPECT_EQ(SM_shared_info(h, 18), 43);
  EXPECT_EQ(words(h)[35], 43);

  EXPECT_EQ(SM_layer_set_fid_start(h, 3, highest_99, nullptr), 0);
  EXPECT_EQ(SM_layer_get_fid_range(h, 3, 10), 100);
  // The first call reserved 100 to 109, so the next range starts at 110.
  EXPECT_EQ(SM_layer_get_fid_range(h, 3, 10), 110);
  // Success here proves that the callback is not consulted once the layer has a start; after the
  // clear below, the same callback's -51 comes through.
  EXPECT_EQ(SM_layer_set_fid_start(h, 3, fails_51, nullptr), 0);  // already started
  EXPECT_EQ(SM_layer_clear_fids(h, 3), 0);
  EXPECT_EQ(SM_layer_set_fid_start(h, 3, fails_51, nullptr), -51);
  // A failed start leaves the entry for layer 3 at 0, so it counts as not started and can be tried
  // again.
  EXPECT_EQ(h->next_fids[2], 0);
  // With no callback there is no highest id to continue from, and numbering begins at 1.
  EXPECT_EQ(SM_layer_set_fid_start(h, 3, nullptr, nullptr), 0);
  EXPECT_EQ(SM_layer_get_fid_range(h, 3, 1), 1);

  SM_layer_touch(h, 1);
  const uint32_t first = SM_layer_get_time_last_modified(h, 1);
  SM_layer_touch(h, 1);
  // Two touches in quick succession must still give different stamps, or someone comparing stamps
  // would miss the second change.
  EXPECT_NE(SM_layer_get_time_last_modified(h, 1), first);
  EXPECT_NE(first, 0u);

  TQ_RASCOLINFO column{};
  column.raster_column_id = 2;
  // The minimum wins when it is above the highest id plus one: 5 + 1 is 6, so the first id is
  // 1000.
  column.minimum_id = 1000;
  int32_t id = 0;
  EXPECT_EQ(SM_raster_get_id(h, &column, raster_5, nullptr, &id), 0);
  EXPECT_EQ(id, 1000);
  EXPECT_EQ(SM_raster_get_id(h, &column, raster_5, nullptr, &id), 0);
  EXPECT_EQ(id, 1001);
  EXPECT_EQ(SM_raster_return_id(h, &column, 1000), 0);  // not the last: nothing changes
  // Returning the most recent id steps the counter back, so 1001 is handed out again.
  EXPECT_EQ(SM_raster_return_id(h, &column, 1001), 0);
  EXPECT_EQ(SM_raster_get_id(h, &column, raster_5, nullptr, &id), 0);
  EXPECT_EQ(id, 1001);
  EXPECT_EQ(SM_rasterband_get_id(h, &column, raster_5, nullptr, &id), 0);
  // Raster bands have a counter of their own that ignores the minimum, so they start at 5 + 1.
  EXPECT_EQ(id, 6);
  EXPECT_EQ(SM_raster_clear_ids(h, &column), 0);
  EXPECT_EQ(h->next_raster_ids[1], 0);
  // Nine is past the raster column capacity of 8, so it has no counter to draw from.
  column.raster_column_id = 9;
  EXPECT_EQ(SM_raster_get_id(h, &column, raster_5, nullptr, &id), TQ_INVALID_ARGUMENT);

  uint32_t t = 0;
  EXPECT_EQ(SM_states_set_last_modified(h, 60), 0);
  EXPECT_EQ(SM_states_set_last_modified(h, 50), 0);
  EXPECT_EQ(SM_states_get_last_modified(h, &t), 0);
  // An earlier time never moves the stamp back: setting 60 and then 50 reads as 61, later than
  // both.
  EXPECT_EQ(t, 61u);

  TQS_BITMAP* bits = TQS_Bitmap_Create(8, 0);
  // A set bit marks an id as taken, with bit n standing for id n + 1. Bits 0 and 2 take ids 1 and
  // 3, so the draws below give 2 and then 4.
  TQS_Bitmap_Set(bits, 0, 1);
  TQS_Bitmap_Set(bits, 2, 1);
  EXPECT_EQ(SM_available_layer_ids_set(h, bits), 0);
  EXPECT_EQ(SM_shared_info(h, 22), 2);
  EXPECT_EQ(SM_shared_info(h, 22), 4);
  EXPECT_EQ(SM_available_rastercolumn_ids_set(h, bits), 0);
  EXPECT_EQ(SM_shared_info(h, 24), 2);
  TQS_Bitmap_Destroy(bits);
  EXPECT_EQ(SM_shared_info(h, 23), 1);
  EXPECT_EQ(SM_return_registration_id(h, 1), 0);
  EXPECT_EQ(SM_shared_info(h, 23), 1);
}

TEST(SharedIds, ProcessSlots) {
  Master m;
  SM_HANDLE* h = m.h;
  SM_PINFO rec{};
  // Scan operation 1 fetches the first record and 2 the next, so 2 is refused until a scan has
  // been opened.
  EXPECT_EQ(SM_pinfo_scan(h, 2, &rec), TQ_SCAN_NOT_OPEN);
  EXPECT_EQ(SM_pinfo_scan(h, 1, &rec), TQ_FINISHED);
  EXPECT_EQ(SM_pinfo_add(h, 20001), 0);
  EXPECT_EQ(SM_pinfo_add(h, 20002), 0);
  // The region was made with two process slots, so the third add has nowhere to go.
  EXPECT_EQ(SM_pinfo_add(h, 20003), TQ_FAILURE);
  EXPECT_EQ(SM_shared_info(h, 1), 2);
  SM_PINFO* slot = SM_pinfo_find(h, 20002);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot, &h->pinfo[1]);
  EXPECT_EQ(slot->process_id, 20002);
  EXPECT_GT(slot->start_time, 0u);
  rec = *slot;
  // The record still carries key 20002, and the update finds its slot by key. The process id is
  // ordinary data and may change.
  rec.process_id = 31337;
  rec.host_data[67] = 0x5a;
  EXPECT_EQ(SM_pinfo_update(h, &rec), 0);
  EXPECT_EQ(h->pinfo[1].host_data[67], 0x5a);
  rec.key = 4;
  EXPECT_EQ(SM_pinfo_update(h, &rec), TQ_PROCESS_SLOT_NOEXIST);

  EXPECT_EQ(SM_pinfo_delete(h, 20001), 0);
  EXPECT_EQ(SM_pinfo_delete(h, 20001), TQ_FAILURE);
  EXPECT_EQ(SM_pinfo_scan(h, 1, &rec), 0);
  EXPECT_EQ(rec.key, 20002);
  EXPECT_EQ(rec.process_id, 31337);
  // Running off the end closes the scan, which is why repeating the same call gives a different
  // code.
  EXPECT_EQ(SM_pinfo_scan(h, 2, &rec), TQ_FINISHED);
  EXPECT_EQ(SM_pinfo_scan(h, 2, &rec), TQ_SCAN_NOT_OPEN);
  // The freed slot is reused with its host data zeroed.
  h->pinfo[0].host_data[3] = 7;
  EXPECT_EQ(SM_pinfo_add(h, 20004), 0);
  EXPECT_EQ(SM_pinfo_find(h, 20004), &h->pinfo[0]);
  EXPECT_EQ(h->pinfo[0].host_data[3], 0);
  EXPECT_EQ(SM_pinfo_find(h, 0), nullptr);
}

TEST(SharedIds, EightProcessesDrawEveryIdOnce) {
  // Room for 300 layer, 200 registration and 100 raster column ids, few enough for eight processes
  // to use up while competing.
  Master m({2, 3, 4, 5, 300, 200, 100, 9});
  constexpr int kProcs = 8, kDraws = 10000;
  int fds[kProcs][2];
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    ASSERT_EQ(pipe(fds[p]), 0);
    const int out = fds[p][1];
    kids.push_back(spawn(m.svc, [out](SM_HANDLE* h) {
      std::vector<int32_t> got;
      for (int i = 0; i < kDraws; ++i)
        for (int type = 15; type <= 18; ++type) got.push_back(SM_shared_info(h, type));
      // Then the numbered ids until each kind runs out.
      for (int type = 22; type <= 24; ++type) {
        int32_t id;
        while ((id = SM_shared_info(h, type)) > 0) got.push_back(type * 1000000 + id);
        // The failing draw is kept too, tagged by type: -16 from type 22 becomes -(22000 + 16) =
        // -22016. Being negative, it cannot be mistaken for an id.
        got.push_back(-(type * 1000 - id));  // -22016, -23221, -24228
      }
      const auto bytes = static_cast<ssize_t>(got.size() * sizeof(int32_t));
      const uint32_t n = static_cast<uint32_t>(got.size());
      if (write(out, &n, 4) != 4) return 1;
      return write(out, got.data(), static_cast<size_t>(bytes)) == bytes ? 0 : 1;
    }));
    // Closed before the next fork, so later children do not inherit this write end and a child
    // that dies early shows up as end of file instead of a hang.
    close(fds[p][1]);
  }
  std::vector<std::set<int32_t>> by_type(4);
  std::set<int32_t> numbered;
  for (int p = 0; p < kProcs; ++p) {
    uint32_t n = 0;
    ASSERT_EQ(read(fds[p][0], &n, 4), 4);
    std::vector<int32_t> got(n);
    size_t done = 0;
    auto* bytes = reinterpret_cast<char*>(got.data());
    while (done < n * sizeof(int32_t)) {
      // Each child sends over 160000 bytes, more than one read from a pipe is sure to return, so
      // the parts are collected until the announced count is complete.
      const ssize_t k = read(fds[p][0], bytes + done, n * sizeof(int32_t) - done);
      ASSERT_GT(k, 0);
      done += static_cast<size_t>(k);
    }
    close(fds[p][0]);
    // Each round drew types 15 to 18 in order, so i % 4 gives the counter. A failed insert means
    // that two draws returned the same id.
    for (size_t i = 0; i < size_t{kDraws} * 4; ++i) EXPECT_TRUE(by_type[i % 4].insert(got[i]).second);
    const std::set<int32_t> ends = {-22016, -23221, -24228};
    for (size_t i = kDraws * 4; i < got.size(); ++i)
      if (got[i] < 0) {
        EXPECT_TRUE(ends.count(got[i])) << got[i];
      } else {
        EXPECT_TRUE(numbered.insert(got[i]).second) << got[i];
      }
  }
  // Waits after the pipes are drained; a child blocked on a full pipe would never exit if it were
  // waited for first.
  for (pid_t kid : kids) EXPECT_EQ(exit_status(kid), 0);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(by_type[static_cast<size_t>(t)].size(), size_t{kProcs * kDraws});
    // 80000 distinct ids with 80000 as the highest mean that none was skipped, and the header
    // counter must agree.
    EXPECT_EQ(*by_type[static_cast<size_t>(t)].rbegin(), kProcs * kDraws);
    EXPECT_EQ(words(m.h)[32 + t], kProcs * kDraws);
  }
  EXPECT_EQ(numbered.size(), size_t{300 + 200 + 100});
  EXPECT_EQ(*numbered.rbegin(), 24000000 + 100);
  EXPECT_EQ(SM_shared_info(m.h, 23), TQ_NO_REGISTRATION_ID);
}

TEST(SharedIds, KilledFeatureIdClaimerIsReplaced) {
  Master m;
  // Makes the child pause after it has claimed layer 5 but before it has stored a start.
  setenv("VEK_SVRSYS_TEST_PAUSE", "fid_claimed", 1);
  const pid_t claimer = spawn(m.svc, [](SM_HANDLE* h) {
    return SM_layer_set_fid_start(h, 5, highest_99, nullptr);
  });
  unsetenv("VEK_SVRSYS_TEST_PAUSE");
  kill_when_paused(claimer);
  // A claim is stored as the claimer's negated process id, which lets others check whether that
  // process is still alive.
  EXPECT_EQ(m.h->next_fids[4], -claimer);
  // The claimer is dead, so this call must take over the claim instead of waiting for it, then run
  // its own callback: 99 leads to a first id of 100.
  EXPECT_EQ(SM_layer_set_fid_start(m.h, 5, highest_99, nullptr), 0);
  EXPECT_EQ(SM_layer_get_fid_range(m.h, 5, 1), 100);
}

}  // namespace

// What the operations on the shared region's arrays share: header words, entry field offsets,
// mutex access by creation order, the single-process switch and test-only pause points.
#pragma once

#include <cstdint>

#include "vek/shared_region.h"
#include "vek/vek_codes.h"

namespace vek::sm {

// Header words.
constexpr int kWordReaders = 0;
constexpr int kWordSlotsUsed = 1;
constexpr int kWordStatesStamp = 10;
constexpr int kWordTotal = 23;
constexpr int kWordLayerLocks = 3;
constexpr int kWordStateLocks = 4;
constexpr int kWordTableLocks = 5;
constexpr int kWordObjectLocks = 6;
constexpr int kWordLayers = 7;
constexpr int kWordRegistrations = 8;
constexpr int kWordStateHead = 24;   // then the free head and the count
constexpr int kWordRegHead = 27;     // then the count
constexpr int kWordRegCount = 28;
constexpr int kWordTableHead = 29;   // then the free head and the count
constexpr int kWordObjectHead = 36;  // then the free head and the count
constexpr int kWordDefaultState = 39;

// Ends a list of state, table and object locks and of registration entries.
constexpr int32_t kEnd = -2;

// Field offsets inside entries.
constexpr uint32_t kStateLockNext = 8;
constexpr uint32_t kTableLockNext = 8;
constexpr uint32_t kObjectLockNext = 16;
constexpr uint32_t kRegistrationChanged = 528;

// Set by SM_local_server_open: every mutex and guard operation does nothing.
extern bool g_single_process;

int32_t* words(SM_HANDLE* h);
// Mutex by its index in creation order (0 .. 14): 0 or -1.
int lock_order(SM_HANDLE* h, int order);
int unlock_order(SM_HANDLE* h, int order);

// Mutex creation orders of the mutexes that guard lists.
constexpr int kOrderLayerLock = 0;
constexpr int kOrderStateLock = 1;
constexpr int kOrderRowid = 4;
constexpr int kOrderTableLock = 8;
constexpr int kOrderObjectLock = 13;

// The taker of an abandoned mutex makes its data consistent: the lists are rebuilt from the
// entry arrays (see shared_repair.cpp). repair_registrations runs under the guard mutex and
// mutex 4.
void repair_after_abandoned(SM_HANDLE* h, int order);
void repair_registrations(SM_HANDLE* h);

// Runs body under the mutex of kind: -1 when the mutex cannot be taken or released, else
// body's result.
template <typename Body>
int under(SM_HANDLE* h, int kind, Body body) {
  if (h == nullptr || SM_mutex_lock(h, kind) != 0) return TQ_FAILURE;
  const int rc = body();
  if (SM_mutex_unlock(h, kind) != 0) return TQ_FAILURE;
  return rc;
}

// A process whose VEK_SVRSYS_TEST_PAUSE names the point stops itself there (tests only).
void test_pause(const char* point);
// Start time of a process as the system keeps it (never 0 for a live process), 0 when the
// process does not run; with the pid it tells a reused pid apart.
uint32_t process_start_time(int32_t pid);
bool process_runs(int32_t pid, uint32_t start_time);

}  // namespace vek::sm

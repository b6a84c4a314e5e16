// The instance's shared region: its layout, the handle, the named mutexes, the registration
// guard and SM_shared_info. The operations on the region's arrays live beside it.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "outside/win32/win32.h"
#include "server/svrsys/shared_region_internal.h"
#include "vek/db_instance.h"
#include "vek/subprograms.h"
#include "vek/vek_codes.h"

namespace vek::sm {

// Set by SM_local_server_open and cleared when a local handle is closed. While it is set, every
// lock and guard call in this process returns 0 at once, whichever handle it is given.
bool g_single_process = false;

// Stops the whole process with SIGSTOP when the environment variable names this point, so it stays
// there until something sends SIGCONT.
void test_pause(const char* point) {
  const char* want = std::getenv("VEK_SVRSYS_TEST_PAUSE");
  if (want != nullptr && std::strcmp(want, point) == 0) raise(SIGSTOP);
}

// Returns 0 when the process has no stat file or the text cannot be parsed. The set low bit makes
// neighbouring ticks equal: 1000 and 1001 both give 1001.
uint32_t process_start_time(int32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The command name may hold spaces: the fields after it start behind the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return 0;
  // Field 22 (start time in clock ticks) is the 20th after the ')'.
  for (int field = 0; field < 20 && p != nullptr; ++field) p = std::strchr(p + 1, ' ');
  if (p == nullptr) return 0;
  // p stands on the space before field 22: the first space after the ')' leads to field 3, so the
  // twentieth leads to field 22.
  const unsigned long long ticks = std::strtoull(p + 1, nullptr, 10);
  // Never 0 for a live process, so that 0 keeps meaning "no entry".
  return static_cast<uint32_t>(ticks) | 1u;
}

// A pid alone is not enough, because the system reuses pids. The start time tells the recorded
// process from a later one with the same number.
bool process_runs(int32_t pid, uint32_t start_time) {
  if (pid <= 0) return false;
  return process_start_time(pid) == start_time;
}

namespace {

// Part of every kernel object name, so processes built with different values here do not find each
// other's region or mutexes.
constexpr const char* kRelease = "8.1.1";

// The mutexes in creation order, with their kinds.
constexpr int kKindByOrder[SM_MUTEX_COUNT] = {1, 6, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Runs parallel to kKindByOrder: index 1 is kind 6 in that table and state_lock_mutex here.
// Creator and opener both fill SM_HANDLE::mutexes by this index, so the two tables must be changed
// together.
constexpr const char* kMutexSuffix[SM_MUTEX_COUNT] = {
    "lock_mutex",          "state_lock_mutex",       "fid_mutex",
    "shared_mutex",        "rowid_mutex",            "state_mutex",
    "rasterid_mutex",      "bandid_mutex",           "table_lock_mutex",
    "next_state_id_mutex", "next_metadata_id_mutex", "next_locator_id_mutex",
    "next_version_id_mutex", "object_lock_mutex",    "default_state_id_mutex"};

// Turns a public mutex kind into its index in SM_HANDLE::mutexes, for example kind 6 into 1. The
// -1 for an unknown kind must be tested before it is used as an index.
int order_of_kind(int kind) {
  for (int i = 0; i < SM_MUTEX_COUNT; ++i)
    if (kKindByOrder[i] == kind) return i;
  return -1;
}

// For service "abc" and suffix "fid_mutex" the name is VEK_8.1.1_abc_valmon_fid_mutex. Both sides
// must build it identically, or the opener finds nothing.
std::string object_name(const char* service, const char* suffix) {
  return std::string("VEK_") + kRelease + "_" + service + "_valmon_" + suffix;
}

// Divides instead of masking because n need not be a power of two: round_up(170, 12) is 181 / 12 *
// 12 = 180.
constexpr uint64_t round_up(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }

// The readers' table beside the region: one entry per reader inside the guard.
struct Reader {
  // 0 marks a free slot; start_time means something only while pid is set.
  int32_t pid;
  uint32_t start_time;
};
constexpr int kReaderSlots = 4096;
constexpr uint32_t kReadersSize = kReaderSlots * sizeof(Reader);

// The region stores byte offsets only, since each process may map it at a different address. This
// turns them into pointers for this process, so the header must already be in place.
void set_pointers(SM_HANDLE* h) {
  uint8_t* base = h->region_base;
  const int32_t* w = words(h);
  auto at = [&](int word) { return base + static_cast<uint32_t>(w[word]); };
  h->region_size = static_cast<uint32_t>(w[kWordTotal]);
  h->pinfo = reinterpret_cast<SM_PINFO*>(at(11));
  h->layer_locks = at(12);
  h->layer_words = reinterpret_cast<uint32_t*>(at(13));
  h->state_locks = at(14);
  h->layer_stamps = reinterpret_cast<uint32_t*>(at(15));
  h->next_fids = reinterpret_cast<int32_t*>(at(16));
  h->registrations = at(17);
  h->rastercolumn_used = at(18);
  h->next_raster_ids = reinterpret_cast<int32_t*>(at(19));
  h->next_band_ids = reinterpret_cast<int32_t*>(at(20));
  h->table_locks = at(21);
  h->object_locks = at(22);
}

// Takes the handle by reference and nulls it, so closing early and then reaching release_handle
// does not close it twice.
void close_if(void*& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

// The header of a new region, or -66 for capacities it cannot hold, -12 for a size beyond
// what one mapping holds.
int build_header(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t r,
                 int32_t g, int32_t* w) {
  // The lists are threaded by 16-bit indexes: layer words and layer locks unsigned (0 ends a
  // chain), state, table and object locks signed (-2 ends a list).
  if (a < 0 || b < 1 || b > 65536 || c < 0 || c > 32768 || d < 0 || d > 32768 || e < 0 ||
      e > 65535 || f < 0 || r < 0 || g < 0 || g > 32768)
    return TQ_INVALID_ARGUMENT;
  // The sizes are computed in 64 bits so that a product such as 80 * a cannot wrap before the
  // total is compared with INT32_MAX.
  const uint64_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b),
                 uc = static_cast<uint32_t>(c), ud = static_cast<uint32_t>(d),
                 ue = static_cast<uint32_t>(e), uf = static_cast<uint32_t>(f),
                 ur = static_cast<uint32_t>(r), ug = static_cast<uint32_t>(g);
  // Each array starts at a multiple of the given unit. With a=1, b=2, c=1, d=1, e=3, f=1, r=4,
  // g=1: L=256, P=320, S=336, T=348, F=360, R=540, U=1080, N=1084, B=1100, K=1116, O=1140 and the
  // total is 1180.
  const uint64_t L = round_up(160 + 80 * ua, 32);
  const uint64_t P = round_up(L + 32 * ub, 4);
  const uint64_t S = round_up(P + 4 * ue, 12);
  const uint64_t T = S + 12 * uc;
  const uint64_t F = T + 4 * ue;
  const uint64_t R = round_up(F + 4 * ue, 540);
  const uint64_t U = R + 540 * uf;
  const uint64_t N = U + ur;
  const uint64_t B = N + 4 * ur;
  const uint64_t K = round_up(B + 4 * ur, 12);
  const uint64_t O = round_up(K + 12 * ud, 20);
  // Space is reserved for one object lock entry more than g, while build_free_lists chains only
  // the first g.
  const uint64_t total = O + 20ull * (ug + 1);
  // The total is kept in a signed 32-bit header word, so anything larger has to be refused here.
  if (total > INT32_MAX) return TQ_SERVER_OUT_OF_MEMORY;
  std::memset(w, 0, SM_HEADER_SIZE);
  w[2] = a;
  w[3] = b;
  w[4] = c;
  w[5] = d;
  w[6] = g;
  w[7] = e;
  w[8] = f;
  w[9] = r;
  // The order must match the words 11 to 22 that set_pointers reads; a new array needs a change in
  // both places.
  const uint64_t offsets[12] = {160, L, P, S, T, F, R, U, N, B, K, O};
  for (int i = 0; i < 12; ++i) w[11 + i] = static_cast<int32_t>(offsets[i]);
  w[kWordTotal] = static_cast<int32_t>(total);
  // The zero left by the memset would name entry 0 in a signed list, so an empty list needs kEnd
  // instead.
  w[kWordStateHead] = kEnd;
  w[kWordRegHead] = kEnd;
  w[kWordTableHead] = kEnd;
  w[kWordObjectHead] = kEnd;
  return 0;
}

// Chains entries 0 .. n - 1 of a signed-index list: entry k's next is k + 1, the last's -2.
void chain_signed(uint8_t* entries, int32_t n, uint32_t entry_size, uint32_t next_offset) {
  // For n = 3 the next fields become 1, 2, -2; for n = 0 nothing is written. At the largest n,
  // 32768, the highest next is 32767, which still fits int16_t.
  for (int32_t k = 0; k < n; ++k) {
    const int16_t next = k + 1 < n ? static_cast<int16_t>(k + 1) : static_cast<int16_t>(kEnd);
    std::memcpy(entries + static_cast<uint32_t>(k) * entry_size + next_offset, &next, 2);
  }
}

// Links all entries of the four lock arrays into free lists. It writes through the handle's array
// pointers, so set_pointers has to run first.
void build_free_lists(SM_HANDLE* h) {
  const int32_t* w = words(h);
  const int32_t b = w[3];
  for (int32_t k = 0; k < b; ++k) {
    // Unsigned chain: b = 3 gives 1, 2, 0. Zero can end it because entry 0 is never another
    // entry's successor, and b = 65536 still fits, with 65535 as the highest next.
    const uint16_t next = k + 1 < b ? static_cast<uint16_t>(k + 1) : 0;
    std::memcpy(h->layer_locks + static_cast<uint32_t>(k) * SM_LAYER_LOCK_SIZE + 28, &next, 2);
  }
  chain_signed(h->state_locks, w[4], SM_STATE_LOCK_SIZE, kStateLockNext);
  chain_signed(h->table_locks, w[5], SM_TABLE_LOCK_SIZE, kTableLockNext);
  chain_signed(h->object_locks, w[6], SM_OBJECT_LOCK_SIZE, kObjectLockNext);
}

// The handle starts zeroed, which lets release_handle take one that was only partly filled. A
// local handle passes no service and keeps an empty name. Returns null when memory runs out.
SM_HANDLE* new_handle(const char* service, CODEPAGE_INFO* codepage, DB_SESSION* session) {
  auto* h = new (std::nothrow) SM_HANDLE{};
  if (h == nullptr) return nullptr;
  h->guard_mode = SM_GUARD_NONE;
  h->process_id = static_cast<int32_t>(GetCurrentProcessId());
  h->codepage = codepage;
  h->session = session;
  if (service != nullptr) std::snprintf(h->service, sizeof h->service, "%s", service);
  return h;
}

// Closes every kernel object of the handle and frees it.
void release_handle(SM_HANDLE* h) {
  // Each member is checked for null, so a creation that stopped halfway can end here. Held mutexes
  // are not released first; SM_server_close does that before it calls this.
  close_if(h->guard_mutex);
  close_if(h->no_readers_event);
  close_if(h->mapping);
  if (h->region_base != nullptr) UnmapViewOfFile(h->region_base);
  if (h->readers != nullptr) UnmapViewOfFile(h->readers);
  close_if(h->readers_mapping);
  for (auto& m : h->mutexes) close_if(m);
  delete h;
}

// The strict comparison leaves room for the terminating zero. A name cut short in the handle would
// give the guard objects, named from the handle, another service name than the region, named from
// the argument.
bool service_ok(const char* service) {
  return service != nullptr && std::strlen(service) < sizeof(SM_HANDLE{}.service);
}

Reader* readers(SM_HANDLE* h) { return static_cast<Reader*>(h->readers); }

// Call with the guard mutex held, as the search for a free slot and the filling of it are not
// atomic.
void reader_add(SM_HANDLE* h) {
  Reader* t = readers(h);
  if (t == nullptr) return;
  for (int i = 0; i < kReaderSlots; ++i) {
    if (t[i].pid == 0) {
      // The pid goes in last because it alone marks the slot as used: a process killed between the
      // two writes leaves a slot that still counts as free.
      t[i].start_time = process_start_time(h->process_id);
      t[i].pid = h->process_id;
      return;
    }
  }
}

// Clears one entry per call. If the process is inside through two handles, its entries are
// identical, so it does not matter which one goes.
void reader_remove(SM_HANDLE* h) {
  Reader* t = readers(h);
  if (t == nullptr) return;
  for (int i = 0; i < kReaderSlots; ++i) {
    if (t[i].pid == h->process_id) {
      t[i].pid = 0;
      t[i].start_time = 0;
      return;
    }
  }
}

// Under the guard mutex: drops the readers whose process has ended, lowers the reader count
// by as many and sets the no-readers event when none is left.
void drop_dead_readers(SM_HANDLE* h) {
  Reader* t = readers(h);
  if (t == nullptr) return;
  int32_t* w = words(h);
  for (int i = 0; i < kReaderSlots; ++i) {
    if (t[i].pid != 0 && !process_runs(t[i].pid, t[i].start_time)) {
      t[i].pid = 0;
      t[i].start_time = 0;
      // Each cleared entry takes one off the count: with a count of 3 and two dead readers, 1
      // remains and the event stays as it is.
      if (w[0] > 0) --w[0];
    }
  }
  if (w[0] <= 0) {
    w[0] = 0;
    SetEvent(h->no_readers_event);
  }
}

// Accepts a normal and an abandoned wait, since both give ownership; for count 2 these are the
// codes 0, 1, 128 and 129. Timeout and failure lie outside both ranges.
bool wait_taken(DWORD rc, DWORD count) {
  return rc < WAIT_OBJECT_0 + count || (rc >= WAIT_ABANDONED_0 && rc < WAIT_ABANDONED_0 + count);
}

// The guard's data after its mutex was abandoned: a reader killed while counting itself leaves
// the count and its table apart, a writer killed mid-edit half-linked registration entries.
// The count becomes the number of live readers in the table; the entries are rebuilt under
// mutex 4 (the guard always comes first).
void repair_guard(SM_HANDLE* h) {
  Reader* t = readers(h);
  int32_t* w = words(h);
  if (t != nullptr) {
    int32_t live = 0;
    for (int i = 0; i < kReaderSlots; ++i) {
      if (t[i].pid == 0) continue;
      if (process_runs(t[i].pid, t[i].start_time)) {
        ++live;
      } else {
        t[i].pid = 0;
        t[i].start_time = 0;
      }
    }
    // The count is set from the table rather than adjusted, because after an abandoned mutex its
    // old value may be off in either direction.
    w[kWordReaders] = live;
    if (live == 0) SetEvent(h->no_readers_event);
  }
  // If this mutex cannot be taken, the count is already repaired but the registration entries stay
  // as they were.
  if (lock_order(h, kOrderRowid) != 0) return;
  repair_registrations(h);
  unlock_order(h, kOrderRowid);
}

// Waits for the guard mutex; an abandoned one is taken and repaired.
bool take_guard_mutex(SM_HANDLE* h) {
  const DWORD rc = WaitForSingleObject(h->guard_mutex, INFINITE);
  if (!wait_taken(rc, 1)) return false;
  // The abandoned wait has already made this thread the owner, so the repair runs under the mutex
  // and before the caller looks at the count.
  if (rc == WAIT_ABANDONED_0) repair_guard(h);
  return true;
}

// Maps the readers' table, a named mapping of its own. On failure it returns -1 and leaves what it
// opened in the handle for release_handle.
int open_readers(SM_HANDLE* h, bool create) {
  const std::string name = object_name(h->service, "rwguard_readers");
  h->readers_mapping =
      create ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kReadersSize,
                                  name.c_str())
             : OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (h->readers_mapping == nullptr) return -1;
  h->readers = MapViewOfFile(h->readers_mapping, FILE_MAP_ALL_ACCESS, 0, 0, kReadersSize);
  if (h->readers == nullptr) return -1;
  // Creating a mapping under an existing name yields the existing one, so the table is cleared
  // explicitly. An opener must not clear it, as readers may be inside.
  if (create) std::memset(h->readers, 0, kReadersSize);
  return 0;
}

}  // namespace

// The region begins with its header, addressed as 32-bit words; word 0 is the number of readers
// inside the guard.
int32_t* words(SM_HANDLE* h) { return reinterpret_cast<int32_t*>(h->region_base); }

// Waits without a time limit. A process that needs the guard as well must take it before any of
// these mutexes.
int lock_order(SM_HANDLE* h, int order) {
  if (g_single_process || h->local) return 0;
  const DWORD rc = WaitForSingleObject(h->mutexes[order], INFINITE);
  if (!wait_taken(rc, 1)) return TQ_FAILURE;
  // Recorded per handle so that SM_server_close can release what is still held. It is set before
  // the repair, which runs with the mutex owned.
  h->held[order] = 1;
  if (rc == WAIT_ABANDONED_0) repair_after_abandoned(h, order);
  return 0;
}

// The held mark is cleared only after a successful release; ReleaseMutex fails for a thread that
// does not own the mutex.
int unlock_order(SM_HANDLE* h, int order) {
  if (g_single_process || h->local) return 0;
  if (!ReleaseMutex(h->mutexes[order])) return TQ_FAILURE;
  h->held[order] = 0;
  return 0;
}

}  // namespace vek::sm

using namespace vek::sm;

extern "C" {

// Creates the region and all its named objects. The caller's handle is filled in last, so after
// any failure past the argument check it is null and whatever was made has been released.
int SM_master_create(DB_SESSION* session, const char* service, void* /*reserved*/, int32_t a,
                     int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t r, int32_t g,
                     CODEPAGE_INFO* codepage, SM_HANDLE** handle) {
  if (handle == nullptr || !service_ok(service)) return TQ_INVALID_ARGUMENT;
  *handle = nullptr;
  // Built on the stack first, because the mapping cannot be created before the total size is
  // known.
  int32_t header[SM_HEADER_WORDS];
  int rc = build_header(a, b, c, d, e, f, r, g, header);
  if (rc != 0) return rc;
  rc = DB_instance_has_dbs_tables(session);
  // Only TQ_TABLE_NOEXIST lets creation go on: 0 is refused as an incompatible installation and
  // other codes go back to the caller.
  if (rc == 0) return TQ_INCOMPATIBLE_INSTALLATION;
  if (rc != TQ_TABLE_NOEXIST) return rc;
  SM_HANDLE* h = new_handle(service, codepage, session);
  if (h == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  const std::string name = object_name(service, "shared_memory");
  h->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  static_cast<DWORD>(header[kWordTotal]), name.c_str());
  if (h->mapping == nullptr) {
    release_handle(h);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  // An existing name still yields a valid handle, and only the last error tells the difference, so
  // it is read before another call can change it. Releasing closes just this handle; the running
  // region is untouched.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    release_handle(h);
    return TQ_SHARED_REGION_EXISTS;
  }
  h->region_base = static_cast<uint8_t*>(
      MapViewOfFile(h->mapping, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(header[kWordTotal])));
  if (h->region_base == nullptr) {
    release_handle(h);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  // Must come before SM_rwguard_create, which writes word 0, and before set_pointers, which reads
  // the offsets.
  std::memcpy(h->region_base, header, SM_HEADER_SIZE);
  for (int i = 0; i < SM_MUTEX_COUNT; ++i) {
    h->mutexes[i] = CreateMutexA(nullptr, FALSE, object_name(service, kMutexSuffix[i]).c_str());
    if (h->mutexes[i] == nullptr) {
      release_handle(h);
      return TQ_KERNEL_OBJECT_FAILURE;
    }
  }
  if (SM_rwguard_create(h) != 0) {
    release_handle(h);
    return TQ_KERNEL_OBJECT_FAILURE;
  }
  set_pointers(h);
  build_free_lists(h);
  *handle = h;
  return 0;
}

// Neither releases held mutexes nor leaves the guard, unlike SM_server_close, so the caller should
// hold neither.
void SM_master_destroy(SM_HANDLE* handle) {
  if (handle == nullptr) return;
  release_handle(handle);
}

// Attaches to a region that SM_master_create has set up. No capacities are passed: they are read
// from the region's header, and the free lists are left alone because they may be in use.
int SM_server_open(DB_SESSION* session, const char* service, void* /*reserved*/, int32_t flag,
                   CODEPAGE_INFO* codepage, SM_HANDLE** handle) {
  if (handle == nullptr) return TQ_INVALID_ARGUMENT;
  *handle = nullptr;
  if (flag != 0) return TQ_REFUSED;
  if (!service_ok(service)) return TQ_INVALID_ARGUMENT;
  SM_HANDLE* h = new_handle(service, codepage, session);
  if (h == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  h->mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE,
                                object_name(service, "shared_memory").c_str());
  if (h->mapping == nullptr) {
    release_handle(h);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  // Size 0 maps the whole object; its size is not known here until set_pointers reads it from the
  // header.
  h->region_base = static_cast<uint8_t*>(MapViewOfFile(h->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  close_if(h->mapping);  // the view keeps the region
  if (h->region_base == nullptr) {
    release_handle(h);
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  for (int i = 0; i < SM_MUTEX_COUNT; ++i) {
    h->mutexes[i] =
        OpenMutexA(MUTEX_ALL_ACCESS, FALSE, object_name(service, kMutexSuffix[i]).c_str());
    if (h->mutexes[i] == nullptr) {
      release_handle(h);
      return TQ_KERNEL_OBJECT_FAILURE;
    }
  }
  if (SM_rwguard_open(h) != 0) {
    SM_server_close(h);
    return TQ_FAILURE;
  }
  set_pointers(h);
  *handle = h;
  return 0;
}

void SM_server_close(SM_HANDLE* handle) {
  if (handle == nullptr) return;
  // A local region came from calloc and has no kernel objects, so it is freed directly instead of
  // going through release_handle.
  if (handle->local) {
    g_single_process = false;
    std::free(handle->region_base);
    delete handle;
    return;
  }
  // Closing a mutex handle does not give up ownership, so held mutexes are released first. The
  // guard is left after them, the reverse of the order in which they are taken.
  for (int i = 0; i < SM_MUTEX_COUNT; ++i)
    if (handle->held[i]) unlock_order(handle, i);
  if (handle->guard_mode != SM_GUARD_NONE) SM_rwguard_unlock(handle);
  release_handle(handle);
}

// Builds the same layout in private memory for a single process, without names, mutexes or a
// readers' table. calloc supplies the zeroed arrays.
int SM_local_server_open(void* /*reserved*/, int32_t a, int32_t b, int32_t c, int32_t d,
                         int32_t e, int32_t f, int32_t r, int32_t g, CODEPAGE_INFO* codepage,
                         SM_HANDLE** handle) {
  if (handle == nullptr) return TQ_INVALID_ARGUMENT;
  *handle = nullptr;
  int32_t header[SM_HEADER_WORDS];
  const int rc = build_header(a, b, c, d, e, f, r, g, header);
  if (rc != 0) return rc;
  SM_HANDLE* h = new_handle(nullptr, codepage, nullptr);
  if (h == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  h->region_base = static_cast<uint8_t*>(std::calloc(1, static_cast<std::size_t>(header[kWordTotal])));
  if (h->region_base == nullptr) {
    delete h;
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  h->local = 1;
  std::memcpy(h->region_base, header, SM_HEADER_SIZE);
  set_pointers(h);
  build_free_lists(h);
  // Marks every layer id as taken: for e = 3 the words are 1, 2, 3. Right after opening,
  // SM_shared_info type 22 therefore finds no free id.
  for (int32_t n = 1; n <= e; ++n) h->layer_words[n - 1] = static_cast<uint32_t>(n);
  g_single_process = true;
  *handle = h;
  return 0;
}

int SM_convert(void) { return 0; }

// A null handle or an unknown kind gives TQ_FAILURE. In single-process use a valid kind returns 0
// without locking anything.
int SM_mutex_lock(SM_HANDLE* handle, int32_t kind) {
  const int order = order_of_kind(kind);
  if (handle == nullptr || order < 0) return TQ_FAILURE;
  return lock_order(handle, order);
}

int SM_mutex_unlock(SM_HANDLE* handle, int32_t kind) {
  const int order = order_of_kind(kind);
  if (handle == nullptr || order < 0) return TQ_FAILURE;
  return unlock_order(handle, order);
}

int SM_shared_mutex_lock(SM_HANDLE* handle) { return SM_mutex_lock(handle, SM_MUTEX_SHARED); }
int SM_shared_mutex_unlock(SM_HANDLE* handle) { return SM_mutex_unlock(handle, SM_MUTEX_SHARED); }

// Sets up the reader/writer guard: a mutex, an event that is set while no reader is inside, and
// the count in word 0. The region must already be mapped; objects made before a failure are left
// to the caller's release.
int SM_rwguard_create(SM_HANDLE* handle) {
  words(handle)[0] = 0;
  handle->guard_mode = SM_GUARD_NONE;
  handle->guard_mutex =
      CreateMutexA(nullptr, FALSE, object_name(handle->service, "rwguard_mutex").c_str());
  // Manual reset, so a writer's wait does not consume the signal, and initially set because nobody
  // is inside yet.
  handle->no_readers_event = CreateEventA(
      nullptr, TRUE, TRUE, object_name(handle->service, "rwno_readers_event").c_str());
  if (handle->guard_mutex == nullptr || handle->no_readers_event == nullptr) return TQ_FAILURE;
  return open_readers(handle, true);
}

// Leaves the count and the event as found, since other processes may be inside the guard.
int SM_rwguard_open(SM_HANDLE* handle) {
  handle->guard_mode = SM_GUARD_NONE;
  handle->guard_mutex =
      OpenMutexA(MUTEX_ALL_ACCESS, FALSE, object_name(handle->service, "rwguard_mutex").c_str());
  handle->no_readers_event = OpenEventA(
      EVENT_ALL_ACCESS, FALSE, object_name(handle->service, "rwno_readers_event").c_str());
  if (handle->guard_mutex == nullptr || handle->no_readers_event == nullptr) return TQ_FAILURE;
  return open_readers(handle, false);
}

// Readers hold the mutex only while counting themselves in; a writer keeps it until
// SM_rwguard_unlock. A process inside as a reader must leave before asking for exclusive access:
// its own live entry would keep the wait going forever.
int SM_rwguard_lock(SM_HANDLE* handle, int32_t mode) {
  if (handle == nullptr) return TQ_FAILURE;
  if (g_single_process || handle->local) return 0;
  SubPrograms_StopHandling(0);
  if (mode == SM_GUARD_SHARED) {
    if (!take_guard_mutex(handle)) {
      SubPrograms_StopHandling(1);
      return TQ_FAILURE;
    }
    int32_t* w = words(handle);
    // The table first: a reader killed between the two is recounted by the next taker.
    reader_add(handle);
    // Only the step from 0 to 1 has to clear the event; for later readers it is already clear. If
    // that fails, count and table entry are both taken back before the mutex is released.
    if (++w[0] == 1 && !ResetEvent(handle->no_readers_event)) {
      --w[0];
      reader_remove(handle);
      ReleaseMutex(handle->guard_mutex);
      SubPrograms_StopHandling(1);
      return TQ_FAILURE;
    }
    ReleaseMutex(handle->guard_mutex);
    test_pause("reader_inside");
  } else if (mode == SM_GUARD_EXCLUSIVE) {
    // The wait has no upper limit, so handling is at 1 while it lasts and goes back to 0 once the
    // guard is held.
    SubPrograms_StopHandling(1);
    HANDLE both[2] = {handle->guard_mutex, handle->no_readers_event};
    for (;;) {
      // Waiting for both at once means a waiting writer does not own the mutex, so readers can
      // still take it to leave. The one-second limit gives a regular chance to look for dead
      // readers.
      const DWORD rc = WaitForMultipleObjects(2, both, TRUE, 1000);
      if (wait_taken(rc, 2)) {
        // This wait does not go through take_guard_mutex, so the repair after an abandoned mutex
        // has to be started here.
        if (rc == WAIT_ABANDONED_0) repair_guard(handle);
        break;
      }
      if (rc != WAIT_TIMEOUT) return TQ_FAILURE;
      // A reader may have died inside: drop the readers that no longer run.
      if (!take_guard_mutex(handle)) return TQ_FAILURE;
      drop_dead_readers(handle);
      // Released again so that the next round can wait for the mutex and the event together.
      ReleaseMutex(handle->guard_mutex);
    }
    SubPrograms_StopHandling(0);
  } else {
    SubPrograms_StopHandling(1);
    return TQ_INVALID_ARGUMENT;
  }
  // Remembered only on success; SM_rwguard_unlock chooses its way out by this mode.
  handle->guard_mode = mode;
  return 0;
}

int SM_rwguard_unlock(SM_HANDLE* handle) {
  if (handle == nullptr) return TQ_FAILURE;
  if (g_single_process || handle->local) return 0;
  // Makes a second unlock, or one without a lock, do nothing.
  if (handle->guard_mode == SM_GUARD_NONE) return 0;
  int rc = 0;
  if (handle->guard_mode == SM_GUARD_SHARED) {
    // On failure the mode stays shared, so the handle still counts as inside and the call can be
    // repeated.
    if (!take_guard_mutex(handle)) return TQ_FAILURE;
    int32_t* w = words(handle);
    reader_remove(handle);
    if (w[0] > 0) --w[0];
    // The last reader out lets writers in: from 2 to 1 nothing happens, from 1 to 0 the event is
    // set.
    if (w[0] == 0 && !SetEvent(handle->no_readers_event)) rc = TQ_FAILURE;
    ReleaseMutex(handle->guard_mutex);
  } else {
    // The event needs no change here, because no reader could enter while the writer held the
    // mutex.
    if (!ReleaseMutex(handle->guard_mutex)) rc = TQ_FAILURE;
  }
  SubPrograms_StopHandling(1);
  handle->guard_mode = SM_GUARD_NONE;
  return rc;
}

// Types 15 to 18 and 22 to 24 change the region by handing out ids; the others only read it. A
// type without a case, such as 11, gives 0.
int32_t SM_shared_info(SM_HANDLE* handle, int32_t type) {
  if (handle == nullptr) return TQ_FAILURE;
  int32_t* w = words(handle);
  switch (type) {
    case 1: return w[1];
    case 2: return w[2];
    case 3: {
      // The entries are counted even if the lock fails, so the mutex is released below only when
      // it was really taken.
      const int locked = SM_mutex_lock(handle, SM_MUTEX_LAYER_LOCK);
      int32_t n = 0;
      for (int32_t k = 0; k < w[3]; ++k) {
        int32_t pid;
        std::memcpy(&pid, handle->layer_locks + static_cast<uint32_t>(k) * SM_LAYER_LOCK_SIZE, 4);
        if (pid != 0) ++n;
      }
      if (locked == 0) SM_mutex_unlock(handle, SM_MUTEX_LAYER_LOCK);
      return n;
    }
    case 4: return w[3];
    // Counted without a mutex, so the number may already be out of date when it is returned.
    case 5: {
      int32_t n = 0;
      for (int32_t k = 0; k < w[7]; ++k)
        if (handle->layer_stamps[k] != 0) ++n;
      return n;
    }
    case 6: return w[7];
    case 7: return w[28];
    case 8: return w[8];
    case 9: return w[26];
    case 10: return w[4];
    case 12: return w[9];
    case 13: return w[31];
    case 14: return w[5];
    case 15: case 16: case 17: case 18: {
      const int kind = SM_MUTEX_NEXT_STATE_ID + (type - 15);
      if (SM_mutex_lock(handle, kind) != 0) return TQ_FAILURE;
      // The word holds the last id given out, so a word of 7 yields 8. Type 15 uses word 32 and
      // type 18 word 35, each under its own mutex.
      const int32_t id = ++w[32 + (type - 15)];
      if (SM_mutex_unlock(handle, kind) != 0) return TQ_FAILURE;
      return id;
    }
    case 19: return w[38];
    case 20: return w[6];
    case 21: {
      if (SM_mutex_lock(handle, SM_MUTEX_DEFAULT_STATE_ID) != 0) return TQ_FAILURE;
      const int32_t id = w[39];
      if (SM_mutex_unlock(handle, SM_MUTEX_DEFAULT_STATE_ID) != 0) return TQ_FAILURE;
      return id;
    }
    case 22: {
      if (SM_mutex_lock(handle, SM_MUTEX_LAYER_LOCK) != 0) return TQ_FAILURE;
      int32_t id = TQ_NO_LAYER_ID;
      for (int32_t k = 0; k < w[7]; ++k) {
        uint32_t& word = handle->layer_words[k];
        // A zero low half means the id is free. The high half is kept: 0x00030000 at k = 4 becomes
        // 0x00030005. Since e is at most 65535, an id always fits the low half and is never 0
        // there.
        if ((word & 0xFFFFu) == 0) {
          id = k + 1;
          word = (word & 0xFFFF0000u) | static_cast<uint32_t>(id);
          break;
        }
      }
      if (SM_mutex_unlock(handle, SM_MUTEX_LAYER_LOCK) != 0) return TQ_FAILURE;
      return id;
    }
    case 23: {
      // Registration entries are claimed under the exclusive guard rather than a mutex, so no
      // reader is inside while one is being taken.
      if (SM_rwguard_lock(handle, SM_GUARD_EXCLUSIVE) != 0) return TQ_FAILURE;
      int32_t id = TQ_NO_REGISTRATION_ID;
      for (int32_t k = 0; k < w[8]; ++k) {
        uint8_t* entry = handle->registrations + static_cast<uint32_t>(k) * SM_REGISTRATION_SIZE;
        int32_t reg_id, changed;
        std::memcpy(&reg_id, entry, 4);
        std::memcpy(&changed, entry + kRegistrationChanged, 4);
        // An entry with id 0 but a nonzero changed field is not free yet and is passed over.
        if (reg_id == 0 && changed == 0) {
          id = k + 1;
          std::memcpy(entry, &id, 4);
          break;
        }
      }
      SM_rwguard_unlock(handle);
      return id;
    }
    case 24: {
      if (SM_mutex_lock(handle, SM_MUTEX_RASTER_ID) != 0) return TQ_FAILURE;
      int32_t id = TQ_NO_RASTERCOLUMN_ID;
      for (int32_t k = 0; k < w[9]; ++k) {
        // One byte per id; setting it under the mutex keeps two callers from getting the same one.
        // Ids start at 1, so byte 0 stands for id 1.
        if (handle->rastercolumn_used[k] == 0) {
          handle->rastercolumn_used[k] = 1;
          id = k + 1;
          break;
        }
      }
      if (SM_mutex_unlock(handle, SM_MUTEX_RASTER_ID) != 0) return TQ_FAILURE;
      return id;
    }
    case 25: case 26: case 27: case 29: return 1;
    case 28: return handle->process_id;
    default: return 0;
  }
}

}  // extern "C"

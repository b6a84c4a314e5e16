// Mutexes, events, semaphores and page-file mappings, and the waits on them: one table of
// objects in process-shared memory per namespace (/dev/shm/vek-w32-u<uid> or -g<gid>),
// guarded by one robust process-shared lock; waiters sleep on a futex word that every change
// bumps. Each object records which live processes hold it (handles and views), so an object
// whose holders all died is gone, and a mutex records its owning thread, so a waiter takes a
// mutex whose owner ended as abandoned. Processes, pipes and threads are left to their files.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>

#include "outside/win32/internal.h"

namespace win32 {
namespace {

// Gives the processes of a namespace common objects to wait on and share memory through. A handle
// refers to a table slot by index and id; a call finds the handle, takes Locked, checks that the
// slot still has that id, changes the Obj and marks the change with bump or quiet, and Locked's
// destructor unlocks and wakes. Each handle and each mapped view counts as one hold, dropped when
// it goes. wait_for examines its objects under the same lock, then sleeps on seq, or polls when
// processes are among them. The table lock is taken before the registry's or the views' lock.
constexpr std::uint32_t kMagic = 0x56573332;  // "VW32"
// table_for sets up afresh a table whose version differs, so a change to the layout of Obj, Holder
// or Table needs a new number here.
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kObjects = 4096;
// An entry stands for one pair of process and object, not for one handle: three handles of a
// process to the same mutex take one entry with count 3.
constexpr std::uint32_t kHolders = 8192;
// Includes the terminating zero, so the longest name has 263 bytes; create_object refuses longer
// ones because find_named compares with strcmp.
constexpr std::size_t kNameRoom = 264;

enum ObjKind : std::uint32_t { kFree = 0, kMutex = 1, kEvent = 2, kSemaphore = 3, kMapping = 4 };

// Ids come from the table's rising next_id, so a slot used again shows a new id. If slot 5 held id
// 12 and now holds 13, a handle that remembers (5, 12) is refused and does not touch the new
// object.
struct Obj {
  std::uint64_t id;  // 0: free slot
  std::uint32_t kind;
  std::uint32_t complete;  // set last when made; a slot without it is unfinished work
  char name[kNameRoom];    // empty: unnamed
  std::uint32_t uid, gid, mode;
  std::uint32_t manual_reset;
  std::int32_t signaled;   // event
  std::int32_t count;      // semaphore
  std::int32_t maximum;
  std::int32_t owner_pid;  // mutex: 0 free
  std::int32_t owner_tid;
  std::uint32_t recursion;
  std::uint64_t owner_pstart;
  std::uint64_t owner_tstart;
  std::uint64_t size;  // mapping
};

// pid and pstart together name the process, so an entry left by a dead process is recognised even
// after its pid is given to another.
struct Holder {
  std::uint64_t obj_id;  // 0: free slot; written last
  std::int32_t pid;
  std::uint32_t count;
  std::uint64_t pstart;
};

struct Table {
  std::uint32_t magic;
  std::uint32_t version;
  pthread_mutex_t lock;
  std::uint32_t seq;       // futex word: bumped on every change
  std::uint32_t sleepers;  // the threads asleep on seq, counted under the lock
  std::uint64_t next_id;
  Obj objects[kObjects];
  Holder holders[kHolders];
};

struct TableMap {
  Table* table = nullptr;
  pid_t pid = 0;  // the process that mapped it: a forked child maps (and checks) afresh
  std::string base;  // "/dev/shm/vek-w32-u0" and mapping files "<base>-<id>"
  Namespace ns;
};

std::string shm_base(const Namespace& ns) {
  return ns.group ? "/dev/shm/vek-w32-g" + std::to_string(ns.gid)
                  : "/dev/shm/vek-w32-u" + std::to_string(::geteuid());
}

// Opens or makes a file for the namespace: made exclusively with its mode (and group), or
// an existing one checked for owner and mode. -1 with errno (EACCES when refused).
int open_ns_file(const std::string& path, const Namespace& ns, bool create, bool* made) {
  // Set before the attempts so that a failure, too, leaves made with a defined value.
  if (made != nullptr) *made = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (create) {
      // O_EXCL makes sure that the file is new when this open succeeds, so its mode and group may
      // be set without changing a file that somebody else made.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            static_cast<mode_t>(ns.mode()));
      if (fd >= 0) {
        // The mode is set explicitly: the umask must not narrow it.
        if ((ns.group && ::fchown(fd, static_cast<uid_t>(-1), ns.gid) != 0) ||
            ::fchmod(fd, static_cast<mode_t>(ns.mode())) != 0) {
          const int saved = errno;
          ::close(fd);
          ::unlink(path.c_str());
          errno = saved;
          return -1;
        }
        if (made != nullptr) *made = true;
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // The file existed at the exclusive open but not at this one, so creation is tried again.
      // After four rounds the call gives up with EAGAIN.
      if (errno == ENOENT && create) continue;  // removed in between
      if (errno == ELOOP) errno = EACCES;
      return -1;
    }
    // The check is made on the open descriptor, not on the path, so the file examined is the one
    // that is returned.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !may_use(ns, st.st_uid, st.st_gid, st.st_mode)) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

// The lock lies in memory mapped by several processes, hence process-shared. Robust makes the next
// taker get EOWNERDEAD when a holder dies, which Locked relies on to start its repair; with a
// plain mutex that taker would block for good.
void init_lock(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

std::mutex& maps_lock() {
  static std::mutex m;
  return m;
}

// The table of the current namespace, mapped once per process and namespace.
TableMap* table_for(const Namespace& ns, int* error) {
  // Handles and views keep TableMap pointers. A std::map does not move its elements when others
  // are added, and no entry is erased, so those pointers stay valid.
  static auto* maps = new std::map<std::string, TableMap>();
  const std::string base = shm_base(ns);
  std::lock_guard<std::mutex> guard(maps_lock());
  // The pid in the key makes a forked child look up a new entry and map the table itself, while
  // inherited handles still point at the parent's entry.
  const std::string key = base + "/" + std::to_string(own_pid());
  auto it = maps->find(key);
  if (it != maps->end()) return &it->second;
  const int fd = open_ns_file(base, ns, true, nullptr);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  // Whoever finds the table short or unmarked sets it up; the flock is dropped by the
  // kernel if that process dies half-way, and the next one starts over.
  ::flock(fd, LOCK_EX);
  struct stat st{};
  ::fstat(fd, &st);
  void* mem = MAP_FAILED;
  // The size is checked before magic is read, because touching a mapped page beyond the end of the
  // file raises SIGBUS.
  bool ready = st.st_size >= static_cast<off_t>(sizeof(Table));
  if (ready) {
    mem = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ready = mem != MAP_FAILED && static_cast<Table*>(mem)->magic == kMagic &&
            static_cast<Table*>(mem)->version == kVersion;
  }
  if (!ready) {
    if (mem != MAP_FAILED) ::munmap(mem, sizeof(Table));
    // Cutting the file to 0 before growing it clears old content: the new bytes read as zero,
    // which marks every object and holder slot as free.
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(sizeof(Table))) != 0) {
      *error = errno;
      ::flock(fd, LOCK_UN);
      ::close(fd);
      return nullptr;
    }
    mem = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem != MAP_FAILED) {
      auto* t = static_cast<Table*>(mem);
      init_lock(&t->lock);
      t->next_id = 1;
      t->version = kVersion;
      // Stored last, so a process that dies during the setup leaves the table unmarked and the
      // next one does the setup again.
      __atomic_store_n(&t->magic, kMagic, __ATOMIC_RELEASE);
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (mem == MAP_FAILED) {
    *error = ENOMEM;
    return nullptr;
  }
  TableMap& tm = (*maps)[key];
  tm.pid = own_pid();
  tm.table = static_cast<Table*>(mem);
  tm.base = base;
  tm.ns = ns;
  return &tm;
}

std::string mapping_path(const TableMap& tm, std::uint64_t id) {
  return tm.base + "-" + std::to_string(id);
}

void free_object(TableMap& tm, Obj& o) {
  // The file name is derived from the id, so the unlink has to come before the id is cleared.
  if (o.kind == kMapping) ::unlink(mapping_path(tm, o.id).c_str());
  o.complete = 0;
  o.id = 0;
  o.kind = kFree;
}

// Holders of dead processes are dropped and objects without holders freed: after a
// process died inside a call, and when the table is full.
void sweep(TableMap& tm) {
  // The caller holds the table lock. Dead holders are cleared first, because the second half frees
  // objects by looking at which holders remain.
  Table& t = *tm.table;
  // Finding out whether a process lives reads /proc, so the answer is kept per pid and start time:
  // a process with 100 entries is normally examined once.
  std::unordered_map<std::int32_t, std::pair<std::uint64_t, bool>> seen;
  for (Holder& h : t.holders) {
    if (h.obj_id == 0) continue;
    auto it = seen.find(h.pid);
    bool alive;
    if (it != seen.end() && it->second.first == h.pstart) {
      alive = it->second.second;
    } else {
      alive = process_alive(h.pid, h.pstart);
      seen[h.pid] = {h.pstart, alive};
    }
    // A count of 0 with an id still set is left when a process dies in drop_hold between lowering
    // the count and clearing the entry.
    if (!alive || h.count == 0) h.obj_id = 0;
  }
  std::unordered_map<std::uint64_t, int> held;
  for (const Holder& h : t.holders) {
    if (h.obj_id != 0) held[h.obj_id]++;
  }
  for (Obj& o : t.objects) {
    if (o.id == 0) continue;
    // Creation runs under the table lock, so an incomplete object found by a repair belongs to a
    // creator that died part-way.
    if (o.complete == 0 || held.find(o.id) == held.end()) free_object(tm, o);
  }
}

// Holds the table's lock; a holder that died inside a call leaves work half done, which the
// next taker mends by a sweep.
// The futex bit of the object at a table index.
std::uint32_t object_bit(std::uint32_t index) { return 1u << (index % 32); }

class Locked {
 public:
  explicit Locked(TableMap& tm) : tm_(tm) {
    const int rc = pthread_mutex_lock(&tm.table->lock);
    if (rc == EOWNERDEAD) {
      // The repair comes before the lock is marked consistent: if this process dies during the
      // sweep, the next taker again gets EOWNERDEAD and repeats it. Unlocking without the mark
      // would make the lock unusable.
      sweep(tm);
      pthread_mutex_consistent(&tm.table->lock);
      bump();
    }
  }
  // Only the sleepers that wait for one of the changed objects are woken: each waits with
  // the bits of its objects.
  ~Locked() {
    // Unlocked before the wake, so woken threads do not run straight into a lock that is still
    // held.
    pthread_mutex_unlock(&tm_.table->lock);
    if (wake_ != 0) {
      if (__atomic_load_n(&tm_.table->sleepers, __ATOMIC_SEQ_CST) != 0)
        syscall(SYS_futex, &tm_.table->seq, FUTEX_WAKE_BITSET, INT_MAX, nullptr, nullptr, wake_);
      kick_local_waiters();
    }
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  // A change that may make a waiter ready: of the object at index, or of any.
  void bump() { bump_bits(FUTEX_BITSET_MATCH_ANY); }
  void bump(std::uint32_t index) { bump_bits(object_bit(index)); }
  // A change that makes no waiter ready (an object taken): nobody is woken.
  void quiet() { __atomic_add_fetch(&tm_.table->seq, 1, __ATOMIC_RELEASE); }

 private:
  // The bits gather until the destructor runs, so several changes made under one lock lead to a
  // single wake. seq moves at once, which keeps a thread with an older value from falling asleep.
  void bump_bits(std::uint32_t bits) {
    quiet();
    wake_ |= bits;
  }
  TableMap& tm_;
  std::uint32_t wake_ = 0;
};

// A linear scan for this process's own entry; null when it has no hold on the object.
Holder* find_holder(Table& t, std::uint64_t id) {
  const std::int32_t pid = own_pid();
  for (Holder& h : t.holders) {
    if (h.obj_id == id && h.pid == pid) return &h;
  }
  return nullptr;
}

// Needs the table lock. A process that already holds the object only raises its count; otherwise a
// free entry is filled, after one sweep if there is none. false means that the holder table is
// still full.
bool add_hold(TableMap& tm, std::uint64_t id) {
  Table& t = *tm.table;
  if (Holder* h = find_holder(t, id)) {
    h->count++;
    return true;
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (Holder& h : t.holders) {
      if (h.obj_id != 0) continue;
      h.pid = own_pid();
      h.pstart = self_start_time();
      h.count = 1;
      // The id goes in last: a process that dies while filling the entry leaves it free instead of
      // half valid.
      __atomic_store_n(&h.obj_id, id, __ATOMIC_RELEASE);
      return true;
    }
    sweep(tm);
  }
  return false;
}

// Dead entries met before the first live one are cleared on the way. On false the object's slot is
// still occupied, and create_object and open_object free it.
bool any_live_holder(Table& t, std::uint64_t id) {
  for (Holder& h : t.holders) {
    if (h.obj_id != id) continue;
    if (process_alive(h.pid, h.pstart)) return true;
    h.obj_id = 0;
  }
  return false;
}

// Gives back one hold of this process and frees the object once no entry for it remains. A slot
// that has passed to another id is left alone.
void drop_hold(TableMap& tm, std::uint32_t index, std::uint64_t id) {
  Table& t = *tm.table;
  Obj& o = t.objects[index];
  if (o.id != id) return;
  if (Holder* h = find_holder(t, id)) {
    if (--h->count == 0) h->obj_id = 0;
  }
  test_pause("drop_hold");
  for (const Holder& h : t.holders) {
    // Entries of dead processes also keep the object here; a sweep or a later lookup by name
    // clears them.
    if (h.obj_id == id) return;
  }
  free_object(tm, o);
}

// A handle to an object of the table.
struct ObjectHandle final : Handle {
  ObjectHandle(TableMap* m, std::uint32_t i, std::uint64_t d, std::uint32_t k)
      : Handle(Kind::object), tm(m), index(i), id(d), obj_kind(k) {}
  // Takes the table lock, which is not recursive, so an ObjectHandle must not be destroyed while
  // the same thread has a Locked on that table.
  ~ObjectHandle() override {
    Locked l(*tm);
    drop_hold(*tm, index, id);
    l.bump(index);
  }
  // The copy gets a hold of its own, so either handle can be closed first without ending the
  // object for the other.
  std::unique_ptr<Handle> duplicate() const override {
    Locked l(*tm);
    if (tm->table->objects[index].id != id || !add_hold(*tm, id)) return nullptr;
    return std::make_unique<ObjectHandle>(tm, index, id, obj_kind);
  }
  TableMap* tm;
  std::uint32_t index;
  std::uint64_t id;
  std::uint32_t obj_kind;
};

// The name alone decides, not the kind: an event cannot be created under a name in use by a mutex,
// and callers compare the kind afterwards. Case matters.
Obj* find_named(TableMap& tm, const char* name) {
  for (Obj& o : tm.table->objects) {
    if (o.id != 0 && o.complete != 0 && o.name[0] != '\0' && std::strcmp(o.name, name) == 0) {
      return &o;
    }
  }
  return nullptr;
}

// Applies to new objects only. When create_object finds a live object of that name, these values
// are ignored: asking for a count of 1 does not change a semaphore that stands at 3.
struct Spec {
  std::uint32_t kind;
  bool manual_reset = false;
  std::int32_t signaled = 0;
  std::int32_t count = 0;
  std::int32_t maximum = 0;
  bool owned = false;
  std::uint64_t size = 0;
};

// The hold has to be added before this call, since the handle's destructor gives one back.
HANDLE make_handle(TableMap* tm, Obj& o) {
  const auto index = static_cast<std::uint32_t>(&o - tm->table->objects);
  return register_handle(std::make_unique<ObjectHandle>(tm, index, o.id, o.kind));
}

// The object table of the caller's namespace (ns gets the namespace), or null with the last
// error set.
TableMap* current_table(Namespace* ns) {
  *ns = current_namespace();
  if (!ns->ok) {
    fail(EINVAL);
    return nullptr;
  }
  int error = 0;
  TableMap* tm = table_for(*ns, &error);
  if (tm == nullptr) fail(error);
  return tm;
}

// Creates the object, or opens the named one that a live process holds (last error
// ERROR_ALREADY_EXISTS).
HANDLE create_object(const Spec& spec, const char* name) {
  if (name != nullptr && std::strlen(name) >= kNameRoom) {
    fail(ENAMETOOLONG);
    return nullptr;
  }
  Namespace ns;
  TableMap* tm = current_table(&ns);
  if (tm == nullptr) return nullptr;
  Locked l(*tm);
  const bool named = name != nullptr && *name != '\0';
  if (named) {
    if (Obj* o = find_named(*tm, name)) {
      if (any_live_holder(*tm->table, o->id)) {
        if (o->kind != spec.kind) {
          fail(EBADF);
          return nullptr;
        }
        if (!may_use(ns, o->uid, o->gid, o->mode)) {
          fail(EACCES);
          return nullptr;
        }
        if (!add_hold(*tm, o->id)) {
          fail(ENOMEM);
          return nullptr;
        }
        HANDLE h = make_handle(tm, *o);
        // Success is reported with an error set: the handle is valid, and EEXIST tells the caller
        // that it got an existing object. It is set last so that the steps before cannot replace
        // it.
        fail(EEXIST);
        return h;
      }
      // The name is left over from processes that ended, so the old object goes and a new one is
      // made with the caller's values.
      free_object(*tm, *o);
      l.bump();
    }
  }
  Obj* slot = nullptr;
  // The second pass runs only after a sweep has freed what dead processes left behind.
  for (int pass = 0; pass < 2 && slot == nullptr; ++pass) {
    for (Obj& o : tm->table->objects) {
      if (o.id == 0) {
        slot = &o;
        break;
      }
    }
    if (slot == nullptr) sweep(*tm);
  }
  if (slot == nullptr) {
    fail(ENOMEM);
    return nullptr;
  }
  Obj& o = *slot;
  // From here until complete is set the slot counts as unfinished. If this process dies in
  // between, the next taker of the lock sweeps the slot away.
  o.complete = 0;
  o.id = tm->table->next_id++;
  o.kind = spec.kind;
  std::memset(o.name, 0, sizeof o.name);
  if (named) std::memcpy(o.name, name, std::strlen(name));
  o.uid = ::geteuid();
  o.gid = ns.group ? ns.gid : ::getegid();
  o.mode = ns.mode();
  o.manual_reset = spec.manual_reset ? 1 : 0;
  o.signaled = spec.signaled;
  o.count = spec.count;
  o.maximum = spec.maximum;
  o.owner_pid = 0;
  o.owner_tid = 0;
  o.recursion = 0;
  o.size = spec.size;
  if (spec.owned) {
    o.owner_pid = own_pid();
    o.owner_tid = own_tid();
    // Thread and process ids are reused, so the start times are recorded too; without them a later
    // thread with the same ids would pass for the owner.
    o.owner_pstart = self_start_time();
    o.owner_tstart = thread_start_time();
    o.recursion = 1;
  }
  test_pause("create_object");
  if (spec.kind == kMapping) {
    const std::string path = mapping_path(*tm, o.id);
    ::unlink(path.c_str());  // a leftover of a table made afresh
    const int fd = open_ns_file(path, ns, true, nullptr);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(spec.size)) != 0) {
      const int saved = errno;
      if (fd >= 0) ::close(fd);
      // free_object also unlinks the mapping's file, which is why the error was saved first.
      free_object(*tm, o);
      fail(saved);
      return nullptr;
    }
    ::close(fd);
  }
  __atomic_store_n(&o.complete, 1u, __ATOMIC_RELEASE);
  if (!add_hold(*tm, o.id)) {
    free_object(*tm, o);
    fail(ENOMEM);
    return nullptr;
  }
  l.bump();
  // Clears an earlier error, so a caller that looks for ERROR_ALREADY_EXISTS can tell a new object
  // from an existing one.
  SetLastError(0);
  return make_handle(tm, o);
}

HANDLE open_object(std::uint32_t kind, const char* name) {
  if (name == nullptr || *name == '\0') {
    fail(EINVAL);
    return nullptr;
  }
  Namespace ns;
  TableMap* tm = current_table(&ns);
  if (tm == nullptr) return nullptr;
  Locked l(*tm);
  Obj* o = find_named(*tm, name);
  // A name counts only while a live process holds the object. One that outlived its holders is
  // freed here and reported as ENOENT, the same as a name never used.
  if (o == nullptr || !any_live_holder(*tm->table, o->id)) {
    if (o != nullptr) {
      free_object(*tm, *o);
      l.bump();
    }
    fail(ENOENT);
    return nullptr;
  }
  if (o->kind != kind) {
    fail(EBADF);
    return nullptr;
  }
  if (!may_use(ns, o->uid, o->gid, o->mode)) {
    fail(EACCES);
    return nullptr;
  }
  if (!add_hold(*tm, o->id)) {
    fail(ENOMEM);
    return nullptr;
  }
  SetLastError(0);
  return make_handle(tm, *o);
}

// The cast is valid only after the check for Kind::object. Passing kFree accepts an object of any
// kind.
ObjectHandle* object_of(HANDLE h, std::uint32_t kind) {
  Handle* base = find_handle(h);
  if (base == nullptr) return nullptr;
  if (base->kind != Kind::object) {
    fail(EBADF);
    return nullptr;
  }
  auto* oh = static_cast<ObjectHandle*>(base);
  if (kind != kFree && oh->obj_kind != kind) {
    fail(EBADF);
    return nullptr;
  }
  return oh;
}

// ---- Waits ----------------------------------------------------------------------------

bool owned_by_me(const Obj& o) {
  return o.owner_pid == own_pid() && o.owner_tid == own_tid() &&
         o.owner_tstart == thread_start_time();
}

// The owning thread may have ended while its process still runs, so both are checked, the process
// first.
bool owner_alive(const Obj& o) {
  if (!process_alive(o.owner_pid, o.owner_pstart)) return false;
  const auto t = process_start_time(o.owner_pid, o.owner_tid);
  return t && *t == o.owner_tstart;
}

enum class Ready { no, yes, abandoned };

// Whether the calling thread could take the object now. check_owner: look whether a
// mutex's owner still lives (costly, done on the first look and after each slice).
Ready ready(const Obj& o, bool check_owner) {
  switch (o.kind) {
    case kMutex:
      // A mutex is also ready for the thread that owns it, which lets that thread take it again
      // without blocking itself.
      if (o.owner_pid == 0 || owned_by_me(o)) return Ready::yes;
      if (check_owner && !owner_alive(o)) return Ready::abandoned;
      return Ready::no;
    case kEvent:
      return o.signaled != 0 ? Ready::yes : Ready::no;
    case kSemaphore:
      return o.count > 0 ? Ready::yes : Ready::no;
    default:
      return Ready::no;
  }
}

// To be called under the same lock as the ready that allowed it. An abandoned mutex takes the
// second branch, which overwrites the dead owner and starts at recursion 1. A manual-reset event
// stays signaled for further waiters.
void take(Obj& o) {
  switch (o.kind) {
    case kMutex:
      if (owned_by_me(o)) {
        o.recursion++;
      } else {
        o.owner_pid = own_pid();
        o.owner_tid = own_tid();
        o.owner_pstart = self_start_time();
        o.owner_tstart = thread_start_time();
        o.recursion = 1;
      }
      break;
    case kEvent:
      if (o.manual_reset == 0) o.signaled = 0;
      break;
    case kSemaphore:
      o.count--;
      break;
    default:
      break;
  }
}

// Lets kick_local_waiters skip the write when no thread of this process is polling.
std::atomic<int> local_fd_waiters{0};

// A poll on process descriptors cannot watch a futex word as well, so changes made in this process
// are signalled through this descriptor. It does not block: a reader that finds it drained by
// another thread goes on.
int kick_fd() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

// One of the two is set for each handle; the loop chooses its branch by process being null or not.
struct Entry {
  ObjectHandle* object = nullptr;
  ProcessState* process = nullptr;
};

// Looks at the handles under the table lock, takes what is ready, and otherwise sleeps and looks
// again. If several are ready and one is enough, the lowest index wins. The handles have to stay
// open during the wait, since raw pointers to them are kept.
DWORD wait_for(const HANDLE* handles, DWORD n, bool all, DWORD ms) {
  if (n == 0 || n > MAXIMUM_WAIT_OBJECTS_STANDIN || handles == nullptr) {
    fail(EINVAL);
    return WAIT_FAILED;
  }
  std::vector<Entry> entries(n);
  TableMap* tm = nullptr;
  std::vector<pollfd> fds;
  for (DWORD i = 0; i < n; ++i) {
    Handle* h = find_handle(handles[i]);
    if (h == nullptr) return WAIT_FAILED;
    if (h->kind == Kind::object) {
      auto* oh = static_cast<ObjectHandle*>(h);
      // One lock covers the whole look, so the objects must belong to the same table. Mappings
      // have no state to wait for.
      if (oh->obj_kind == kMapping || (tm != nullptr && tm != oh->tm)) {
        fail(EINVAL);
        return WAIT_FAILED;
      }
      tm = oh->tm;
      entries[i].object = oh;
    } else if (h->kind == Kind::process) {
      entries[i].process = static_cast<ProcessHandle*>(h)->state.get();
      fds.push_back({entries[i].process->pidfd, POLLIN, 0});
    } else {
      fail(EBADF);
      return WAIT_FAILED;
    }
  }
  const bool watch_fds = !fds.empty();
  if (watch_fds) {
    // Added last, so that fds.back() finds it after the wait.
    fds.push_back({kick_fd(), POLLIN, 0});
    local_fd_waiters++;
  }
  // Lowers the counter on each way out of the function.
  struct Unwatch {
    bool on;
    ~Unwatch() {
      if (on) local_fd_waiters--;
    }
  } unwatch{watch_fds};

  // The futex bits of the objects waited for: only their changes wake this thread.
  std::uint32_t bits = 0;
  for (const Entry& e : entries)
    if (e.object != nullptr) bits |= object_bit(e.object->index);
  const auto start = std::chrono::steady_clock::now();
  // True for the first look, so even a wait of 0 ms can find an abandoned mutex.
  bool check_owner = true;
  std::vector<Ready> state(n);
  for (;;) {
    std::uint32_t seq = 0;
    bool contended_mutex = false;
    {
      // Left empty when only processes are waited for, as then there is no table to lock.
      std::optional<Locked> l;
      if (tm != nullptr) l.emplace(*tm);
      bool all_ready = true;
      for (DWORD i = 0; i < n; ++i) {
        Ready r;
        if (entries[i].process != nullptr) {
          r = entries[i].process->poll_end() ? Ready::yes : Ready::no;
        } else {
          Obj& o = tm->table->objects[entries[i].object->index];
          if (o.id != entries[i].object->id) {
            fail(EBADF);
            return WAIT_FAILED;
          }
          r = ready(o, check_owner);
          if (r == Ready::no && o.kind == kMutex) contended_mutex = true;
        }
        state[i] = r;
        if (r == Ready::no) {
          all_ready = false;
        } else if (!all) {
          if (entries[i].object != nullptr) {
            take(tm->table->objects[entries[i].object->index]);
            // Taking an object cannot make another waiter ready, so seq moves without a wake.
            l->quiet();
          }
          return (r == Ready::abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
      // Nothing is taken until one look finds every handle ready. A thread waiting for A and B
      // therefore does not keep A while B is still missing.
      if (all && all_ready) {
        DWORD result = WAIT_OBJECT_0;
        for (DWORD i = 0; i < n; ++i) {
          if (entries[i].object != nullptr) take(tm->table->objects[entries[i].object->index]);
          // The first abandoned index is the one reported: with handles 1 and 3 abandoned the
          // result is WAIT_ABANDONED_0 + 1.
          if (state[i] == Ready::abandoned && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
        }
        if (tm != nullptr) l->quiet();
        return result;
      }
      // Read under the lock: if something changes between the unlock and the futex call, the word
      // no longer equals seq and the call returns at once, so the wake is not lost.
      if (tm != nullptr) seq = __atomic_load_n(&tm->table->seq, __ATOMIC_ACQUIRE);
      // Counted before the lock is left: a change made after it sees the sleeper.
      if (tm != nullptr && !watch_fds)
        __atomic_add_fetch(&tm->table->sleepers, 1, __ATOMIC_SEQ_CST);
    }
    // Sleep until something changes, the time runs out, or (with a contended mutex) a
    // slice passes after which the owner's life is looked at again.
    long long left = LLONG_MAX;
    if (ms != INFINITE) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      left = static_cast<long long>(ms) - spent;
      // Tested after the look, so a wait of 0 ms examines the objects once before it times out.
      if (left <= 0) return WAIT_TIMEOUT;
    }
    long long slice = left;
    // The death of an owner does not change seq, so a wait on a mutex owned by another thread
    // wakes at least every 40 ms to check.
    if (contended_mutex) slice = std::min(slice, 40LL);
    // The eventfd is kicked only by this process. Changes made by other processes are noticed at
    // the end of a slice of at most 10 ms.
    if (watch_fds && tm != nullptr) slice = std::min(slice, 10LL);
    // -1 means no time limit: poll blocks for good, and the futex branch passes no end time.
    if (slice == LLONG_MAX) slice = -1;
    check_owner = false;
    if (watch_fds) {
      // The cap keeps a long slice within int; a wait cut short by it just goes round the loop
      // again.
      const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::min(slice, 1LL << 30)));
      if (rc > 0 && (fds.back().revents & POLLIN) != 0) {
        // Reading resets the counter; otherwise the next poll would return at once although
        // nothing new had happened.
        std::uint64_t v = 0;
        if (::read(kick_fd(), &v, sizeof v) < 0) {
        }
      }
      // Owners are checked again only when a full slice passed without a signal, which keeps the
      // /proc reads rare.
      if (rc == 0 && contended_mutex) check_owner = true;
    } else {
      // FUTEX_WAIT_BITSET takes the end of the wait on the monotonic clock.
      timespec ts{};
      timespec* tsp = nullptr;
      if (slice >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += static_cast<time_t>(slice / 1000);
        ts.tv_nsec += static_cast<long>((slice % 1000) * 1000000);
        // Carries a full second over: 5.980 s plus 40 ms gives 1020000000 ns, which becomes 6 s
        // and 20000000 ns.
        if (ts.tv_nsec >= 1000000000L) {
          ts.tv_sec += 1;
          ts.tv_nsec -= 1000000000L;
        }
        tsp = &ts;
      }
      const long rc =
          syscall(SYS_futex, &tm->table->seq, FUTEX_WAIT_BITSET, seq, tsp, nullptr, bits);
      const int error = errno;
      __atomic_sub_fetch(&tm->table->sleepers, 1, __ATOMIC_SEQ_CST);
      if (rc != 0 && error == ETIMEDOUT && contended_mutex) check_owner = true;
    }
  }
}

// Views of mappings made by this process: address to (object, length).
struct View {
  TableMap* tm;
  std::uint32_t index;
  std::uint64_t id;
  std::size_t length;
};
std::mutex& views_lock() {
  static std::mutex m;
  return m;
}
// Each view keeps index and id besides its length, because the mapping handle may be closed before
// the view is unmapped.
std::map<const void*, View>& views() {
  static auto* v = new std::map<const void*, View>();
  return *v;
}

}  // namespace

void kick_local_waiters() {
  if (local_fd_waiters.load() > 0) {
    const std::uint64_t one = 1;
    if (::write(kick_fd(), &one, sizeof one) < 0) {
      // Already full: the waiters are woken anyway.
    }
  }
}

}  // namespace win32

using namespace win32;

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  Spec s{kMutex};
  // Only a new mutex starts owned: an existing one keeps its owner.
  s.owned = initial_owner != 0;
  return create_object(s, name);
}

extern "C" HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return open_object(kMutex, name); }

extern "C" BOOL ReleaseMutex(HANDLE mutex) {
  ObjectHandle* oh = object_of(mutex, kMutex);
  if (oh == nullptr) return FALSE;
  Locked l(*oh->tm);
  Obj& o = oh->tm->table->objects[oh->index];
  if (o.id != oh->id || !owned_by_me(o)) {
    fail(EPERM);
    return FALSE;
  }
  // A mutex taken twice needs two releases. An owner_pid of 0 alone marks it free, so the other
  // owner fields may keep old values.
  if (--o.recursion == 0) o.owner_pid = 0;
  l.bump(oh->index);
  return TRUE;
}

extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state,
                               LPCSTR name) {
  Spec s{kEvent};
  s.manual_reset = manual_reset != 0;
  s.signaled = initial_state != 0 ? 1 : 0;
  return create_object(s, name);
}

extern "C" HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return open_object(kEvent, name); }

namespace {
BOOL set_event(HANDLE event, std::int32_t value) {
  ObjectHandle* oh = object_of(event, kEvent);
  if (oh == nullptr) return FALSE;
  Locked l(*oh->tm);
  Obj& o = oh->tm->table->objects[oh->index];
  if (o.id != oh->id) {
    fail(EBADF);
    return FALSE;
  }
  o.signaled = value;
  // Setting can make a waiter ready and wakes; resetting cannot. An auto-reset event set while
  // nobody waits stays signaled until one wait takes it.
  if (value != 0) {
    l.bump(oh->index);
  } else {
    l.quiet();
  }
  return TRUE;
}
}  // namespace

extern "C" BOOL SetEvent(HANDLE event) { return set_event(event, 1); }
extern "C" BOOL ResetEvent(HANDLE event) { return set_event(event, 0); }

extern "C" HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial, LONG maximum,
                                   LPCSTR name) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    fail(EINVAL);
    return nullptr;
  }
  Spec s{kSemaphore};
  s.count = initial;
  s.maximum = maximum;
  return create_object(s, name);
}

extern "C" HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
  return open_object(kSemaphore, name);
}

extern "C" BOOL ReleaseSemaphore(HANDLE semaphore, LONG release, LPLONG previous) {
  ObjectHandle* oh = object_of(semaphore, kSemaphore);
  if (oh == nullptr) return FALSE;
  if (release <= 0) {
    fail(EINVAL);
    return FALSE;
  }
  Locked l(*oh->tm);
  Obj& o = oh->tm->table->objects[oh->index];
  if (o.id != oh->id) {
    fail(EBADF);
    return FALSE;
  }
  // Written as a subtraction so that the sum cannot overflow. With count 3, maximum 5 and release
  // 3, 3 > 2 refuses the call and the count stays 3.
  if (o.count > o.maximum - release) {
    fail(EOVERFLOW);
    return FALSE;
  }
  if (previous != nullptr) *previous = o.count;
  o.count += release;
  l.bump(oh->index);
  return TRUE;
}

extern "C" HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                                     DWORD size_high, DWORD size_low, LPCSTR name) {
  // The halves form one 64-bit size: high 1 and low 0 give 4294967296 bytes.
  const std::uint64_t size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || size == 0) {
    fail(EINVAL);
    return nullptr;
  }
  Spec s{kMapping};
  s.size = size;
  return create_object(s, name);
}

extern "C" HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  return open_object(kMapping, name);
}

extern "C" LPVOID MapViewOfFile(HANDLE mapping, DWORD, DWORD offset_high, DWORD offset_low,
                                SIZE_T bytes) {
  ObjectHandle* oh = object_of(mapping, kMapping);
  if (oh == nullptr) return nullptr;
  if (offset_high != 0 || offset_low != 0) {
    fail(EINVAL);
    return nullptr;
  }
  // Held until the view has its own hold, so that the object cannot be freed between the id check
  // and add_hold.
  Locked l(*oh->tm);
  Obj& o = oh->tm->table->objects[oh->index];
  if (o.id != oh->id) {
    fail(EBADF);
    return nullptr;
  }
  // 0 maps the whole object; a larger length than the object's is refused, since pages beyond the
  // file's end could not be used.
  const std::size_t length = bytes == 0 ? static_cast<std::size_t>(o.size) : bytes;
  if (length > o.size) {
    fail(EACCES);
    return nullptr;
  }
  const int fd = open_ns_file(mapping_path(*oh->tm, o.id), oh->tm->ns, false, nullptr);
  if (fd < 0) {
    fail(errno);
    return nullptr;
  }
  void* mem = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mem == MAP_FAILED) {
    fail(ENOMEM);
    return nullptr;
  }
  // With this hold the object lives on after the mapping handle is closed, until UnmapViewOfFile
  // gives the hold back.
  if (!add_hold(*oh->tm, o.id)) {
    ::munmap(mem, length);
    fail(ENOMEM);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(views_lock());
  views()[mem] = View{oh->tm, oh->index, o.id, length};
  return mem;
}

extern "C" BOOL UnmapViewOfFile(LPCVOID address) {
  View v{};
  {
    std::lock_guard<std::mutex> guard(views_lock());
    auto it = views().find(address);
    if (it == views().end()) {
      fail(EINVAL);
      return FALSE;
    }
    // Copied and erased under the views' lock, which is then released before the table lock is
    // taken. MapViewOfFile takes the two in the order table, views, so nesting them the other way
    // round could deadlock.
    v = it->second;
    views().erase(it);
  }
  ::munmap(const_cast<void*>(address), v.length);
  Locked l(*v.tm);
  drop_hold(*v.tm, v.index, v.id);
  l.bump();
  return TRUE;
}

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return wait_for(&handle, 1, false, milliseconds);
}

extern "C" DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                        DWORD milliseconds) {
  return wait_for(handles, count, wait_all != 0, milliseconds);
}

extern "C" BOOL CloseHandle(HANDLE handle) {
  std::unique_ptr<Handle> h = take_handle(handle);
  if (h == nullptr) return FALSE;
  // Destroys the handle after take_handle has let go of the registry lock; for an object this
  // drops the hold and may free the object.
  h.reset();
  return TRUE;
}

namespace {
// The pseudo-handles of the current process and thread.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
// Neither pseudo-handle is in the registry, so waits on them and CloseHandle fail. DuplicateHandle
// turns the thread one into a real handle.
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}  // namespace

extern "C" HANDLE GetCurrentProcess(void) { return kCurrentProcess; }
extern "C" HANDLE GetCurrentThread(void) { return kCurrentThread; }
extern "C" DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(own_pid()); }
extern "C" DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(own_tid()); }

extern "C" void Sleep(DWORD milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  // After a signal nanosleep leaves the remaining time in ts, so the sleep continues instead of
  // starting over.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

extern "C" BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process,
                                LPHANDLE target, DWORD, BOOL inherit, DWORD options) {
  if (source_process != kCurrentProcess || target_process != kCurrentProcess ||
      target == nullptr) {
    fail(EINVAL);
    return FALSE;
  }
  if (source == kCurrentThread) {
    *target = register_handle(std::make_unique<ThreadHandle>(own_tid()));
    return TRUE;
  }
  Handle* h = find_handle(source);
  if (h == nullptr) return FALSE;
  std::unique_ptr<Handle> copy = h->duplicate();
  if (copy == nullptr) {
    if (GetLastError() == 0) fail(EINVAL);
    return FALSE;
  }
  // Duplicated process handles share one ProcessState and its descriptor, so changing the flag
  // would also affect the source; they are left out.
  if (copy->fd() >= 0 && copy->kind != Kind::process) {
    const int flags = ::fcntl(copy->fd(), F_GETFD);
    ::fcntl(copy->fd(), F_SETFD, inherit != 0 ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC));
  }
  *target = register_handle(std::move(copy));
  // The source is closed only after the copy is registered. An object's hold count goes from 1 to
  // 2 and back to 1, without reaching 0 in between.
  if ((options & DUPLICATE_CLOSE_SOURCE) != 0) CloseHandle(source);
  return TRUE;
}

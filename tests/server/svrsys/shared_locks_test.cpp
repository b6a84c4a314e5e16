// Layer, state, table and object locks between two real processes, each with its own open of
// the region, run as scripts whose every step checks the code and the list after it; and
// processes killed inside each lock mutex and inside the registration guard, after which the
// next process finds every list whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/server/svrsys/region_fixture.h"
#include "vek/shared_region.h"
#include "vek/subprograms.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::region;

// The fixed 32-bit type gives a command the same bytes on both ends of the pipe.
enum Op : int32_t {
  kLockAdd,
  kLockModify,
  kLockDelete,
  kAutoAdd,
  kAutoDelete,
  kStateAdd,
  kStateDelete,
  kTableAdd,
  kTableDelete,
  kObjectAdd,
  kObjectDelete,
  kQuit
};

// Seven 32-bit values without padding, so a command can go through a pipe as raw bytes. What a to
// f mean depends on op: for a layer lock they are layer, kind and four area edges; for an object
// lock a, b and c are id, type and application, and d is the kind or the automatic flag.
struct Cmd {
  Op op;
  int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};

// Runs in the child, on the child's own handle, so the locks belong to that process. The area and
// the object are filled in for every command, though each case uses at most one of them.
int run(SM_HANDLE* h, const Cmd& c) {
  int32_t area[4] = {c.c, c.d, c.e, c.f};
  SM_OBJECT_LOCK object{};
  object.process_id = h->process_id;
  object.object_id = c.a;
  object.object_type = c.b;
  object.application_id = c.c;
  switch (c.op) {
    case kLockAdd: return SM_lock_add(h, c.a, c.b, area);
    case kLockModify: return SM_lock_modify(h, c.a, c.b, area);
    case kLockDelete: return SM_lock_delete(h, c.a);
    case kAutoAdd: return SM_autolock_add(h, c.a, area);
    case kAutoDelete: return SM_autolock_delete(h, c.a);
    case kStateAdd: return SM_state_lock_add(h, c.a, c.b);
    case kStateDelete: return SM_state_lock_delete(h, c.a, c.b);
    case kTableAdd: return SM_table_lock_add(h, c.a, c.b);
    case kTableDelete: return SM_table_lock_delete(h, c.a);
    case kObjectAdd: return SM_object_lock_add(h, &object, c.d);
    case kObjectDelete: return SM_object_lock_delete(h, &object, c.d);
    case kQuit: break;
  }
  return 0;
}

// A child process with its own handle that runs commands sent to it one at a time.
class Actor {
 public:
  // Sets up one pipe for commands and one for result codes, then forks. The child gets the
  // descriptors as copied numbers, so its loop does not depend on this object.
  explicit Actor(const std::string& svc) {
    EXPECT_EQ(pipe(to_), 0);
    EXPECT_EQ(pipe(from_), 0);
    const int in = to_[0], out = from_[1];
    pid = spawn(svc, [in, out](SM_HANDLE* h) {
      Cmd c{kQuit};
      // The child also inherits the writing end of its own command pipe and never closes it, so it
      // cannot count on end of file when the parent closes its end. It is the quit command that
      // ends the loop.
      while (read(in, &c, sizeof c) == sizeof c && c.op != kQuit) {
        const int rc = run(h, c);
        if (write(out, &rc, sizeof rc) != sizeof rc) return 1;
      }
      // Closed by hand because the child leaves through _exit, which runs no destructors.
      SM_server_close(h);
      return 0;
    });
    // The parent must drop the child's ends. While it held the writing end of the result pipe, a
    // read after the child's death would block instead of reporting end of file. Doing it here
    // also keeps that end out of actors forked later.
    close(to_[0]);
    close(from_[1]);
  }
  // Sends quit and waits for the child, so it has closed its handle before the destructor returns.
  // Declare actors after the Master they use: they are then destroyed first, while the region
  // still exists.
  ~Actor() {
    const Cmd quit{kQuit};
    if (write(to_[1], &quit, sizeof quit) == sizeof quit) exit_status(pid);
    close(to_[1]);
    close(from_[0]);
  }
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  // Sends one command and blocks until its result arrives, so two actors used in turn never run at
  // the same time and the lists can be read as soon as this returns. 12345 means that the pipe
  // failed, not the lock call.
  int operator()(const Cmd& c) {
    int rc = 12345;
    if (write(to_[1], &c, sizeof c) != sizeof c) return rc;
    if (read(from_[0], &rc, sizeof rc) != sizeof rc) return rc;
    return rc;
  }

  pid_t pid = 0;

 private:
  int to_[2] = {-1, -1}, from_[2] = {-1, -1};
};

// ---- Reading the lists back -----------------------------------------------------------------

struct Names {
  // Turns process ids, which change from run to run, into fixed letters for the expected texts. A
  // question mark shows an entry held by neither actor.
  pid_t a, b;
  std::string operator()(int32_t pid) const { return pid == a ? "A" : pid == b ? "B" : "?"; }
};

const SM_LAYER_LOCK* layer_locks(SM_HANDLE* h) {
  return reinterpret_cast<const SM_LAYER_LOCK*>(h->layer_locks);
}

// "A3(0,0,100,100) B0": holder, kind and, for the area kinds, the area, in list order.
std::string layer_list(SM_HANDLE* h, int32_t layer, const Names& who) {
  std::string out;
  const SM_LAYER_LOCK* locks = layer_locks(h);
  int guard = 0;
  // The upper 16 bits of a layer's word hold the index of its first lock, and layers count from 1.
  // Index 0 ends the list, so entry 0 is never a lock. The limit of 100 steps stops the walk if a
  // damaged list has a cycle.
  for (uint32_t k = h->layer_words[layer - 1] >> 16; k != 0 && guard++ < 100; k = locks[k].next) {
    const SM_LAYER_LOCK& e = locks[k];
    if (!out.empty()) out += ' ';
    out += who(e.process_id) + std::to_string(e.kind);
    // Kinds 0 and 1 lock the whole layer and have no area to show; from 2 up the area is part of
    // the lock.
    if (e.kind >= SM_SHARED_AREA) {
      out += "(" + std::to_string(e.minx) + "," + std::to_string(e.miny) + "," +
             std::to_string(e.maxx) + "," + std::to_string(e.maxy) + ")";
    }
  }
  return out;
}

// For the state, table and object lists, whose indexes are signed: entry 0 is an ordinary entry
// here and a negative index ends the list. The limit of 100 steps guards against a cycle, as in
// layer_list.
template <typename Entry, typename Text>
std::string signed_list(const Entry* entries, int32_t head, Text text) {
  std::string out;
  int guard = 0;
  for (int32_t k = head; k >= 0 && guard++ < 100; k = entries[k].next) {
    if (!out.empty()) out += ' ';
    out += text(entries[k]);
  }
  return out;
}

const SM_STATE_LOCK* state_locks(SM_HANDLE* h) {
  return reinterpret_cast<const SM_STATE_LOCK*>(h->state_locks);
}
const SM_TABLE_LOCK* table_locks(SM_HANDLE* h) {
  return reinterpret_cast<const SM_TABLE_LOCK*>(h->table_locks);
}
const SM_OBJECT_LOCK* object_locks(SM_HANDLE* h) {
  return reinterpret_cast<const SM_OBJECT_LOCK*>(h->object_locks);
}

// "A3:7": holder, kind and what the lock is on, newest first.
std::string list_of(SM_HANDLE* h, Op op, int32_t layer, const Names& who) {
  // Words 24, 29 and 36 of the region hold the first index of the state, table and object lists.
  // An add and a delete of the same sort of lock show the same list. The layer argument counts
  // only for the layer commands, which fall to the default case.
  const int32_t* w = words(h);
  switch (op) {
    case kStateAdd:
    case kStateDelete:
      return signed_list(state_locks(h), w[24], [&](const SM_STATE_LOCK& e) {
        return who(e.process_id) + std::to_string(e.kind) + ":" + std::to_string(e.state_id);
      });
    case kTableAdd:
    case kTableDelete:
      return signed_list(table_locks(h), w[29], [&](const SM_TABLE_LOCK& e) {
        return who(e.process_id) + std::to_string(e.kind) + ":" + std::to_string(e.registration_id);
      });
    case kObjectAdd:
    case kObjectDelete:
      return signed_list(object_locks(h), w[36], [&](const SM_OBJECT_LOCK& e) {
        return who(e.process_id) + std::to_string(e.kind) + ":" + std::to_string(e.object_id) +
               "/" + std::to_string(e.object_type) + "/" + std::to_string(e.application_id);
      });
    default:
      return layer_list(h, layer, who);
  }
}

// Every list walks to its end without a cycle, every entry in use is on exactly one list, and
// in use plus free is what the array can hold. "" when whole, else what is wrong.
std::string check_layer_lists(SM_HANDLE* h) {
  // Word 3 is the size of the entry array, with entry 0 included, and word 7 is the number of
  // layers.
  const int32_t b = words(h)[3], e = words(h)[7];
  const SM_LAYER_LOCK* locks = layer_locks(h);
  // Shared by all the walks below, so an entry reached from two layers, or from a layer and the
  // free list, is caught at the second visit.
  std::vector<int> seen(static_cast<size_t>(b), 0);
  int used = 0, free_count = 0;
  // Follows one list and returns an empty text when it is sound. An entry with a process id of 0
  // counts as free, so an id on the free list, or none on a layer's list, means that it is on the
  // wrong list. The index is checked before it is used, so a damaged link is not followed out of
  // the array.
  auto walk = [&](uint32_t k, bool in_use) -> std::string {
    for (int steps = 0; k != 0; k = locks[k].next) {
      if (k >= static_cast<uint32_t>(b) || ++steps > b) return "runs off or cycles";
      if (seen[k]++ != 0) return "entry " + std::to_string(k) + " on two lists";
      if ((locks[k].process_id != 0) != in_use) return "entry " + std::to_string(k) + " misfiled";
      ++(in_use ? used : free_count);
    }
    return "";
  };
  for (int32_t layer = 0; layer < e; ++layer) {
    const std::string bad = walk(h->layer_words[layer] >> 16, true);
    if (!bad.empty()) return "layer " + std::to_string(layer + 1) + ": " + bad;
  }
  // Entry 0 holds no lock; its next field is the head of the free list.
  if (std::string bad = walk(locks[0].next, false); !bad.empty()) return "free list: " + bad;
  // Entry 0 is left out of the total: with b = 4, two locks in use need one free entry. A smaller
  // sum means that an entry was lost between the lists, as could happen when a process dies
  // halfway through a change.
  if (used + free_count != b - 1) {
    return std::to_string(used) + " used + " + std::to_string(free_count) + " free";
  }
  return "";
}

// Does the work of check_layer_lists for the signed lists. Three words in a row describe each
// list: first entry in use, first free entry, number in use. For states those are words 24, 25 and
// 26. Entry 0 is usable here, so used and free must add up to the full capacity.
template <typename Entry>
std::string check_signed(SM_HANDLE* h, const Entry* entries, int capacity_word, int head_word) {
  const int32_t* w = words(h);
  const int32_t n = w[capacity_word];
  std::vector<int> seen(static_cast<size_t>(n), 0);
  int used = 0, free_count = 0;
  auto walk = [&](int32_t k, bool in_use) -> std::string {
    // Only -2 is taken as a proper end. Another negative index is reported, although signed_list
    // would simply stop there.
    for (int steps = 0; k != -2; k = entries[k].next) {
      if (k < 0 || k >= n || ++steps > n) return "runs off or cycles";
      if (seen[static_cast<size_t>(k)]++ != 0) return "entry " + std::to_string(k) + " twice";
      if ((entries[k].process_id != 0) != in_use) return "entry " + std::to_string(k) + " misfiled";
      ++(in_use ? used : free_count);
    }
    return "";
  };
  if (std::string bad = walk(w[head_word], true); !bad.empty()) return "in use: " + bad;
  if (std::string bad = walk(w[head_word + 1], false); !bad.empty()) return "free: " + bad;
  // The stored count must agree with the entries actually found on the list.
  if (used != w[head_word + 2]) return "count " + std::to_string(w[head_word + 2]);
  if (used + free_count != n) return std::to_string(used) + " + " + std::to_string(free_count);
  return "";
}

// Gives the first problem found, or an empty text. The number pairs are the capacity word and the
// head word of each list.
std::string check_all(SM_HANDLE* h) {
  std::string bad = check_layer_lists(h);
  if (bad.empty()) bad = check_signed(h, state_locks(h), 4, 24);
  if (bad.empty()) bad = check_signed(h, table_locks(h), 5, 29);
  if (bad.empty()) bad = check_signed(h, object_locks(h), 6, 36);
  return bad;
}

// ---- The lock tables as scripts -------------------------------------------------------------

struct Step {
  char who;  // 'A' or 'B'
  Cmd cmd;
  int rc;
  const char* list;  // the list the step touched, after it
};

// The steps build on one another: each expected list includes what the earlier steps left.
// Inserting or removing a step therefore changes the expectations after it.
struct Script {
  const char* name;
  std::vector<Step> steps;
};

// These short builders keep the scripts readable as tables. The area defaults to zeros because the
// whole-layer kinds have none.
Cmd L(int32_t layer, int32_t kind, int32_t x0 = 0, int32_t y0 = 0, int32_t x1 = 0, int32_t y1 = 0) {
  return {kLockAdd, layer, kind, x0, y0, x1, y1};
}
Cmd LM(int32_t layer, int32_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {kLockModify, layer, kind, x0, y0, x1, y1};
}
// The 0 only fills the place of the kind, which run does not pass on for automatic locks.
Cmd LA(int32_t layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {kAutoAdd, layer, 0, x0, y0, x1, y1};
}
Cmd LD(int32_t layer) { return {kLockDelete, layer}; }
Cmd LAD(int32_t layer) { return {kAutoDelete, layer}; }
Cmd S(int32_t state, int32_t kind) { return {kStateAdd, state, kind}; }
// is_auto selects which of the caller's locks is removed: 1 for the automatic kinds, 0 for the
// ones it asked for itself.
Cmd SD(int32_t state, int32_t is_auto) { return {kStateDelete, state, is_auto}; }
Cmd T(int32_t reg, int32_t kind) { return {kTableAdd, reg, kind}; }
Cmd TD(int32_t reg) { return {kTableDelete, reg}; }
// The kind goes into d here, since a, b and c are taken by id, type and application; OD puts its
// automatic flag in the same place.
Cmd O(int32_t id, int32_t type, int32_t app, int32_t kind) { return {kObjectAdd, id, type, app, kind}; }
Cmd OD(int32_t id, int32_t type, int32_t app, int32_t is_auto) {
  return {kObjectDelete, id, type, app, is_auto};
}

constexpr int kConflict = TQ_LOCK_CONFLICT, kFull = TQ_NO_LOCK_ENTRY, kNone = TQ_LOCK_NOT_FOUND;

// Capacities: 3 layer locks (b = 4), 3 state, 3 table and 3 object locks, 7 registrations.
constexpr Caps kLockCaps{2, 4, 3, 3, 6, 7, 8, 3};

// Gives each script a new region and two new processes, so no script sees another's locks. Every
// step checks the code returned, the list it touched and the soundness of all lists. This process
// reads them through its own handle, so it sees what a third process would see.
void run_scripts(const std::vector<Script>& scripts) {
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    // Must come before the actors, so that the region is destroyed after both children have ended.
    Master m(kLockCaps);
    Actor a(m.svc), b(m.svc);
    const Names who{a.pid, b.pid};
    int n = 0;
    for (const Step& s : script.steps) {
      SCOPED_TRACE("step " + std::to_string(++n));
      Actor& actor = s.who == 'A' ? a : b;
      EXPECT_EQ(actor(s.cmd), s.rc);
      EXPECT_EQ(list_of(m.h, s.cmd.op, s.cmd.a, who), s.list);
      EXPECT_EQ(check_all(m.h), "");
    }
  }
}

VEK_DATABASE_SUITE(LayerLocks);

// In the expected lists, kinds 0 and 1 are shared and update locks on the whole layer, 2 and 3
// shared and update areas, and 4 an automatic area. Edges belong to the area: 0 to 100 and 101 to
// 200 are apart, but 100 to 200 meets the first at x = 100 and conflicts.
TEST(LayerLocks, TwoProcessesFollowTheCompatibilityTable) {
  constexpr int SL = SM_SHARED_LAYER, UL = SM_UPDATE_LAYER, SA = SM_SHARED_AREA,
                UA = SM_UPDATE_AREA;
  // An add replaces the caller's earlier lock on that layer and gives it up even when the new
  // request is refused; a modify that is refused leaves it in place. Automatic areas stand beside
  // that lock and are removed separately. The entries are shared by all layers: after one lock
  // each on layers 1, 2 and 3 a lock on layer 4 finds no room, until B releases layer 2.
  run_scripts({
      {"areas overlap when their edges touch",
       {{'A', L(3, UA, 0, 0, 100, 100), 0, "A3(0,0,100,100)"},
        {'B', L(3, UA, 101, 0, 200, 100), 0, "A3(0,0,100,100) B3(101,0,200,100)"},
        // B's new request conflicts: its earlier lock on the layer goes too.
        {'B', L(3, UA, 100, 0, 200, 100), kConflict, "A3(0,0,100,100)"},
        {'B', L(3, SA, 101, 0, 200, 100), 0, "A3(0,0,100,100) B2(101,0,200,100)"},
        {'A', L(3, SA, 0, 0, 100, 100), 0, "A2(0,0,100,100) B2(101,0,200,100)"}}},
      {"whole-layer locks",
       {{'A', L(3, SL), 0, "A0"},
        {'B', L(3, SA, 5, 5, 6, 6), 0, "A0 B2(5,5,6,6)"},
        {'B', L(3, UL), kConflict, "A0"},
        {'B', L(3, SL), 0, "A0 B0"},
        {'A', L(3, UL), kConflict, "B0"},
        {'B', L(3, UL), 0, "B1"},
        {'A', L(3, SA, 1, 1, 2, 2), kConflict, "B1"}}},
      {"auto areas beside the caller's own locks",
       {{'A', L(3, UL), 0, "A1"},
        {'A', LA(3, 1, 1, 2, 2), 0, "A1"},  // covered by the update lock: nothing added
        {'A', L(3, UA, 0, 0, 100, 100), 0, "A3(0,0,100,100)"},
        {'A', LA(3, 10, 10, 20, 20), 0, "A3(0,0,100,100)"},  // inside its update area
        {'A', LA(3, 50, 50, 150, 150), 0, "A3(0,0,100,100) A4(50,50,150,150)"},
        {'A', LA(3, 150, 150, 160, 160), kConflict, "A3(0,0,100,100) A4(50,50,150,150)"},
        {'B', LA(3, 200, 200, 300, 300), 0,
         "A3(0,0,100,100) A4(50,50,150,150) B4(200,200,300,300)"},
        {'B', LA(3, 160, 160, 210, 210), kConflict,
         "A3(0,0,100,100) A4(50,50,150,150) B4(200,200,300,300)"},
        // Apart from every area, but all three entries are taken.
        {'B', L(3, SA, 400, 400, 500, 500), kFull,
         "A3(0,0,100,100) A4(50,50,150,150) B4(200,200,300,300)"},
        {'A', LAD(3), 0, "A3(0,0,100,100) B4(200,200,300,300)"},
        {'A', LAD(3), kNone, "A3(0,0,100,100) B4(200,200,300,300)"},
        {'A', LD(3), 0, "B4(200,200,300,300)"},
        {'B', LD(3), 0, ""},
        {'B', LD(3), kNone, ""}}},
      {"own shared areas and auto areas",
       {{'A', L(3, SA, 0, 0, 10, 10), 0, "A2(0,0,10,10)"},
        {'A', LA(3, 10, 10, 20, 20), kConflict, "A2(0,0,10,10)"},
        {'A', LA(3, 11, 11, 20, 20), 0, "A2(0,0,10,10) A4(11,11,20,20)"},
        {'A', L(3, SL), kConflict, "A4(11,11,20,20)"},
        // The own auto area beside an area request: reported, no conflict.
        {'A', L(3, UA, 30, 30, 40, 40), 0, "A4(11,11,20,20) A3(30,30,40,40)"}}},
      {"a modify keeps the lock an add gives up",
       {{'A', L(3, SA, 0, 0, 10, 10), 0, "A2(0,0,10,10)"},
        {'B', L(3, SA, 50, 50, 60, 60), 0, "A2(0,0,10,10) B2(50,50,60,60)"},
        {'A', LM(3, UA, 40, 40, 70, 70), kConflict, "A2(0,0,10,10) B2(50,50,60,60)"},
        {'A', L(3, UA, 40, 40, 70, 70), kConflict, "B2(50,50,60,60)"},
        {'A', LM(3, SA, 0, 0, 1, 1), kNone, "B2(50,50,60,60)"},
        {'B', LM(3, UA, 50, 50, 61, 61), 0, "B3(50,50,61,61)"},
        {'A', L(3, SA, 70, 70, 80, 80), 0, "B3(50,50,61,61) A2(70,70,80,80)"},
        {'A', LM(3, SA, 61, 61, 62, 62), kConflict, "B3(50,50,61,61) A2(70,70,80,80)"},
        {'A', L(3, SA, 61, 61, 62, 62), kConflict, "B3(50,50,61,61)"}}},
      {"b - 1 locks can be held",
       {{'A', L(1, SL), 0, "A0"},
        {'B', L(2, SL), 0, "B0"},
        {'A', L(3, SL), 0, "A0"},
        {'B', L(4, SL), kFull, ""},
        {'A', LD(2), kNone, "B0"},
        {'B', LD(2), 0, ""},
        {'B', L(4, SL), 0, "B0"},
        {'B', L(4, 5), TQ_INVALID_ARGUMENT, "B0"}}},
  });
}

VEK_DATABASE_SUITE(StateLocks);

// Kinds 0 and 1 are shared and exclusive trees, 2 and 3 shared and exclusive states, 4 and 5 the
// automatic forms of the last two. A second request by the same process for the same state
// converts its entry instead of adding one: A3:7 becomes A2:7.
TEST(StateLocks, TwoProcessesFollowTheCompatibilityTable) {
  constexpr int ST = SM_SHARED_TREE, XT = SM_EXCLUSIVE_TREE, SS = SM_SHARED_STATE,
                XS = SM_EXCLUSIVE_STATE, AS = SM_AUTO_SHARED_STATE, AX = SM_AUTO_EXCLUSIVE_STATE;
  // Unlike a layer add, a refused conversion leaves the old lock standing: B keeps B2:7 when A2:7
  // blocks its exclusive request. A tree request converts the tree lock a process already has,
  // whatever state is named, so asking for 5 while holding A1:1 gives A0:1. Automatic locks are
  // found only by a delete with the flag set.
  run_scripts({
      {"conversions on one state",
       {{'A', S(7, XS), 0, "A3:7"},
        {'A', S(7, SS), 0, "A2:7"},
        {'B', S(7, SS), 0, "B2:7 A2:7"},
        {'B', S(7, XS), kConflict, "B2:7 A2:7"},
        {'A', S(7, SS), 0, "B2:7 A2:7"},
        {'B', S(8, XS), 0, "B3:8 B2:7 A2:7"},
        {'B', SD(7, 1), kNone, "B3:8 B2:7 A2:7"},
        {'B', SD(7, 0), 0, "B3:8 A2:7"},
        {'A', S(7, XS), 0, "B3:8 A3:7"}}},
      {"trees",
       {{'B', S(9, XS), 0, "B3:9"},
        {'A', S(1, ST), kConflict, "B3:9"},
        {'B', S(1, ST), kConflict, "B3:9"},  // its own exclusive state stands in the way too
        {'B', SD(9, 0), 0, ""},
        {'A', S(1, ST), 0, "A0:1"},
        {'A', S(1, XT), 0, "A1:1"},
        {'A', S(5, ST), 0, "A0:1"},  // converted back; the entry keeps its state
        {'B', S(2, ST), 0, "B0:2 A0:1"},
        {'B', S(2, XT), kConflict, "B0:2 A0:1"},
        {'B', S(3, AS), 0, "B4:3 B0:2 A0:1"},
        {'A', S(3, AX), kConflict, "B4:3 B0:2 A0:1"}}},
      {"auto kinds and capacity",
       {{'A', S(4, AS), 0, "A4:4"},
        {'A', S(4, AX), 0, "A5:4"},
        {'A', S(4, AS), 0, "A4:4"},
        {'B', S(4, SS), 0, "B2:4 A4:4"},
        {'B', S(4, AX), kConflict, "B2:4 A4:4"},
        {'B', S(5, AX), 0, "B5:5 B2:4 A4:4"},
        {'A', S(6, SS), kFull, "B5:5 B2:4 A4:4"},
        {'A', SD(4, 0), kNone, "B5:5 B2:4 A4:4"},
        {'A', SD(4, 1), 0, "B5:5 B2:4"},
        {'A', S(6, SS), 0, "A2:6 B5:5 B2:4"}}},
  });
}

VEK_DATABASE_SUITE(TableAndObjectLocks);

// Table kinds are 1 for shared and 2 for exclusive; object kinds are 0 for shared, 1 for exclusive
// and 2 for automatic shared. A process can convert its own table lock, but not to exclusive while
// another process shares the table.
TEST(TableAndObjectLocks, TwoProcessesFollowTheCompatibilityTables) {
  constexpr int ST = SM_SHARED_TABLE, XT = SM_EXCLUSIVE_TABLE, SO = SM_SHARED_OBJECT,
                XO = SM_EXCLUSIVE_OBJECT, AO = SM_AUTO_SHARED_OBJECT;
  // With 7 registrations, id 8 is refused as invalid before any entry is taken. For objects, an
  // automatic lock is a second entry beside the caller's own one, and asking for it again adds
  // nothing. The flag on removal tells the two apart: 1 takes away A2, 0 takes away A0.
  run_scripts({
      {"table locks",
       {{'A', T(4, ST), 0, "A1:4"},
        {'B', T(4, ST), 0, "B1:4 A1:4"},
        {'B', T(4, XT), kConflict, "B1:4 A1:4"},
        {'A', T(4, XT), kConflict, "B1:4 A1:4"},
        {'B', TD(4), 0, "A1:4"},
        {'A', T(4, XT), 0, "A2:4"},
        {'A', T(4, XT), 0, "A2:4"},
        {'A', T(4, ST), 0, "A1:4"},
        {'B', T(5, XT), 0, "B2:5 A1:4"},
        {'B', T(6, 7), 0, "B7:6 B2:5 A1:4"},  // outside the table: added without a test
        {'A', T(6, XT), kFull, "B7:6 B2:5 A1:4"},
        {'A', T(8, ST), TQ_INVALID_REGISTRATION_ID, "B7:6 B2:5 A1:4"},
        {'A', TD(5), kNone, "B7:6 B2:5 A1:4"}}},
      {"object locks",
       {{'A', O(10, 2, 1001, XO), 0, "A1:10/2/1001"},
        {'A', O(10, 2, 1001, SO), 0, "A0:10/2/1001"},
        {'B', O(10, 2, 1, SO), 0, "B0:10/2/1 A0:10/2/1001"},
        {'B', O(10, 2, 1001, XO), kConflict, "B0:10/2/1 A0:10/2/1001"},
        {'B', O(10, 2, 1001, AO), kConflict, "B0:10/2/1 A0:10/2/1001"},
        {'A', O(10, 2, 1001, AO), 0, "A2:10/2/1001 B0:10/2/1 A0:10/2/1001"},
        {'A', O(10, 2, 1001, AO), 0, "A2:10/2/1001 B0:10/2/1 A0:10/2/1001"},
        {'B', O(11, 2, 1, SO), kFull, "A2:10/2/1001 B0:10/2/1 A0:10/2/1001"},
        // The application id is not compared on removal.
        {'A', OD(10, 2, 999, 1), 0, "B0:10/2/1 A0:10/2/1001"},
        {'A', OD(10, 2, 1001, 1), kNone, "B0:10/2/1 A0:10/2/1001"},
        {'A', OD(10, 2, 1001, 0), 0, "B0:10/2/1"}}},
  });
}

VEK_DATABASE_SUITE(Locks);

TEST(Locks, RemovingAServersLocksAndFindingLocks) {
  Master m(kLockCaps);
  Actor a(m.svc), b(m.svc);
  const Names who{a.pid, b.pid};
  ASSERT_EQ(a(L(1, SM_SHARED_AREA, 0, 0, 1, 1)), 0);
  ASSERT_EQ(a(LA(1, 5, 5, 6, 6)), 0);
  ASSERT_EQ(b(L(1, SM_SHARED_AREA, 10, 10, 11, 11)), 0);
  // Success is reported as the caller's own process id here, while the matching calls for tables,
  // objects and states below return 0. Both of A's locks go, the requested area and the automatic
  // one.
  EXPECT_EQ(SM_locks_delete_user(m.h, a.pid), static_cast<int32_t>(getpid()));
  EXPECT_EQ(layer_list(m.h, 1, who), "B2(10,10,11,11)");
  int seen = 0;
  // Counts through the pointer it is handed, as a lambda passed as a plain function cannot
  // capture. It gives a nonzero result only after more than five locks, so 0 is expected for the
  // single lock left.
  auto count = [](void* n, const SM_LAYER_LOCK*) { return ++*static_cast<int*>(n) > 5 ? 1 : 0; };
  EXPECT_EQ(SM_locks_find_on_layer(m.h, 1, 1, count, &seen), 0);
  EXPECT_EQ(seen, 1);

  // A locks 2 and 3, then B locks 2. With the newest first, a search on registration 2 meets B and
  // then A, so the last result is A's process id.
  for (int reg : {2, 3}) ASSERT_EQ(a(T(reg, SM_SHARED_TABLE)), 0);
  ASSERT_EQ(b(T(2, SM_SHARED_TABLE)), 0);
  auto last_pid = [](void*, const SM_TABLE_LOCK* e) { return e->process_id; };
  // Every lock on the registration is seen: the result is the last one's, the oldest.
  EXPECT_EQ(SM_locks_find_on_table(m.h, 2, 1, last_pid, nullptr), a.pid);
  EXPECT_EQ(SM_table_locks_delete_user(m.h, a.pid), 0);
  EXPECT_EQ(list_of(m.h, kTableAdd, 0, who), "B1:2");

  ASSERT_EQ(a(O(10, 2, 1001, SM_SHARED_OBJECT)), 0);
  ASSERT_EQ(b(O(10, 3, 1001, SM_SHARED_OBJECT)), 0);
  ASSERT_EQ(b(O(11, 2, 1, SM_SHARED_OBJECT)), 0);
  // Returns 7 so that the result of a search with matches can be told from the 0 of a search
  // without any.
  auto count_objects = [](void* n, const SM_OBJECT_LOCK*) {
    ++*static_cast<int*>(n);
    return 7;
  };
  // A zero field in the example matches anything, and the others must all match. The locks held
  // are 10/2/1001, 10/3/1001 and 11/2/1, so id 10 alone finds two, while id 11 with type 3 finds
  // none because no single lock has both.
  const struct {
    int32_t id, type, app;
    int found;
  } examples[] = {{0, 0, 0, 3}, {10, 0, 0, 2}, {0, 2, 0, 2}, {0, 0, 1001, 2}, {11, 3, 0, 0}};
  for (const auto& x : examples) {
    SM_OBJECT_LOCK example{};
    example.object_id = x.id;
    example.object_type = x.type;
    example.application_id = x.app;
    int n = 0;
    EXPECT_EQ(SM_object_locks_find_by_example(m.h, &example, 1, count_objects, &n),
              x.found > 0 ? 7 : 0);
    EXPECT_EQ(n, x.found) << x.id << "/" << x.type << "/" << x.app;
  }
  EXPECT_EQ(SM_object_locks_delete_user(m.h, b.pid), 0);
  EXPECT_EQ(list_of(m.h, kObjectAdd, 0, who), "A0:10/2/1001");
  ASSERT_EQ(b(S(3, SM_SHARED_STATE)), 0);
  ASSERT_EQ(b(S(4, SM_SHARED_STATE)), 0);
  EXPECT_EQ(SM_state_locks_delete_user(m.h, b.pid), 0);
  EXPECT_EQ(list_of(m.h, kStateAdd, 0, who), "");
  // Removal by process must also return the entries to their free lists and bring the counts down.
  EXPECT_EQ(check_all(m.h), "");
}

// ---- Displays -------------------------------------------------------------------------------

template <typename Print>
std::string printed(Print print) {
  char* text = nullptr;
  size_t size = 0;
  // The stream sets text and size reliably only on a flush or close, so fclose has to come before
  // they are read. The buffer then belongs to the caller and is released with free.
  FILE* f = open_memstream(&text, &size);
  print(f);
  std::fclose(f);
  std::string out(text, size);
  std::free(text);
  return out;
}

VEK_DATABASE_SUITE(LockDisplays);

TEST(LockDisplays, PrintTheirFormats) {
  // The entries are filled by hand, as the display functions can print one without a region.
  // Negative values show that numbers are printed unsigned: -1 appears as 4294967295 and a next of
  // -2 as 4294967294.
  SM_LAYER_LOCK layer{12345, 3, SM_UPDATE_AREA, -1, 2, 30, 40, 7, {0, 0}};
  SM_LAYER_LOCK whole{23456, 12, SM_SHARED_LAYER, 0, 0, 0, 0, 0, {0, 0}};
  SM_STATE_LOCK state{12345, 7, -2, SM_AUTO_EXCLUSIVE_STATE};
  SM_TABLE_LOCK table{12345, 4, 3, SM_EXCLUSIVE_TABLE};
  SM_OBJECT_LOCK object{12345, 10, 2, 1001, -2, SM_SHARED_OBJECT};
  SM_OBJECT_LOCK other{77, 10, 2, 5, 1, SM_AUTO_EXCLUSIVE_OBJECT};
  SM_OBJECT_LOCK user{77, 10, 2, 1, 1, SM_EXCLUSIVE_OBJECT};
  SM_OBJECT_LOCK internal{77, 10, 2, 999, 1, SM_AUTO_SHARED_OBJECT};
  // The number after the stream is a row label, left out when it is 0. The last argument adds the
  // next index and, for area locks, a second line with the area. Process ids are padded to five
  // places, so 77 gets three spaces. Application ids 1001, 1 and 999 have labels of their own, and
  // 5 is shown as Other.
  const struct {
    std::function<void(FILE*)> print;
    const char* want;
  } rows[] = {
      {[&](FILE* f) { SM_lock_display(&layer, f, 0, 1); },
       "S-ID: 12345, Map Layer:   3, Lock Type: Update Area, Next: 7\n"
       "    Lock Area: minx: 4294967295, miny: 2, maxx: 30, maxy: 40\n"},
      {[&](FILE* f) { SM_lock_display(&layer, f, 2, 0); },
       "  2  S-ID: 12345, Map Layer:   3, Lock Type: Update Area\n"},
      {[&](FILE* f) { SM_lock_display(&whole, f, 0, 1); },
       "S-ID: 23456, Map Layer:  12, Lock Type: Shared Layer, Next: 0\n"},
      {[&](FILE* f) { SM_state_lock_display(&state, f, 11, 1); },
       " 11  S-ID: 12345, State:   7, Lock Type: Auto Exclusive State, Next: 4294967294\n"},
      {[&](FILE* f) { SM_table_lock_display(&table, f, 0, 1); },
       "VEK ID: 12345, table:   4, Lock Type: Exclusive Table, Next: 3\n"},
      {[&](FILE* f) { SM_object_lock_display(&object, f, 0, 0); },
       "SID: 12345, Object Id:  10, Object Type:   2 Application: [Strativa]  Lock Type: Shared "
       "Object\n"},
      {[&](FILE* f) { SM_object_lock_display(&other, f, 0, 1); },
       "SID:    77, Object Id:  10, Object Type:   2 Application: [Other]  Lock Type: Auto "
       "Exclusive Object, Next: 1\n"},
      {[&](FILE* f) { SM_object_lock_display(&user, f, 0, 0); },
       "SID:    77, Object Id:  10, Object Type:   2 Application: [User]  Lock Type: Exclusive "
       "Object\n"},
      {[&](FILE* f) { SM_object_lock_display(&internal, f, 0, 0); },
       "SID:    77, Object Id:  10, Object Type:   2 Application: [Orvanta Internal]  Lock Type: "
       "Auto Shared Object\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(printed(row.print), row.want);

  // The lists in use, printed to standard error without a function.
  Master m(kLockCaps);
  SM_HANDLE* h = m.h;
  // Four different values, so that edges printed in the wrong order would show.
  const int32_t area[4] = {1, 2, 3, 4};
  ASSERT_EQ(SM_lock_add(h, 2, SM_SHARED_AREA, area), 0);
  ASSERT_EQ(SM_state_lock_add(h, 9, SM_SHARED_STATE), 0);
  ASSERT_EQ(SM_table_lock_add(h, 1, SM_SHARED_TABLE), 0);
  // The kind in the request is 0, yet exclusive is expected in the output: the kind passed to the
  // call is the one stored.
  SM_OBJECT_LOCK request{h->process_id, 5, 6, 1, 0, 0};
  ASSERT_EQ(SM_object_lock_add(h, &request, SM_EXCLUSIVE_OBJECT), 0);
  const std::string pid = std::to_string(getpid());
  // A null function selects the built-in display, which writes to standard error. Each call
  // returns the number of locks it showed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(SM_locks_display_used(h, nullptr), 1);
  EXPECT_EQ(SM_state_locks_display_used(h, nullptr), 1);
  EXPECT_EQ(SM_table_locks_display_used(h, nullptr), 1);
  EXPECT_EQ(SM_object_locks_display_used(h, nullptr), 1);
  char want[1024];
  // The last entry of the layer list prints Next as 0, those of the other lists as 4294967294,
  // which is -2 unsigned: the two end marks that the list checks above rely on.
  std::snprintf(want, sizeof want,
                "LOCKS IN USE:\nS-ID: %5s, Map Layer:   2, Lock Type: Shared Area, Next: 0\n"
                "    Lock Area: minx: 1, miny: 2, maxx: 3, maxy: 4\n"
                "STATE LOCKS IN USE:\nS-ID: %5s, State:   9, Lock Type: Shared State, Next: "
                "4294967294\n"
                "TABLE LOCKS IN USE:\nVEK ID: %5s, table:   1, Lock Type: Shared Table, Next: "
                "4294967294\n"
                "OBJECT LOCKS IN USE:\nSID: %5s, Object Id:   5, Object Type:   6 Application: "
                "[User]  Lock Type: Exclusive Object, Next: 4294967294\n",
                pid.c_str(), pid.c_str(), pid.c_str(), pid.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
  // Static, so the lambda can reach it without a capture and still convert to a plain function
  // pointer.
  static int calls = 0;
  EXPECT_EQ(SM_state_locks_display_used(h, [](const SM_STATE_LOCK*) { ++calls; }), 1);
  EXPECT_EQ(calls, 1);
}

// ---- Killed inside ---------------------------------------------------------------------------

constexpr Caps kKillCaps{2, 5, 4, 4, 6, 7, 8, 4};

// snprintf cuts a name that is too long and still ends it with a zero. The remaining fields stay
// zero.
TQ_REGINFO registration(const char* table, int32_t flags) {
  TQ_REGINFO r{};
  std::snprintf(r.table_name, sizeof r.table_name, "%s", table);
  std::snprintf(r.owner, sizeof r.owner, "SALES");
  r.object_flags = flags;
  return r;
}

// Word 27 is the first registration in use and word 28 the count. Entry k stands for id k + 1, so
// ids 2, 3 and 5 are entries 1, 2 and 4. The list is expected in rising order of id, not in the
// order of setting. Stopping at 10 ends the walk on a cycle.
std::string check_registrations(SM_HANDLE* h, const std::vector<int32_t>& want) {
  const auto* e = reinterpret_cast<const SM_REGISTRATION*>(h->registrations);
  std::vector<int32_t> got;
  for (int32_t k = words(h)[27]; k >= 0 && got.size() < 10; k = e[k].next) got.push_back(k + 1);
  if (got != want) return "list of " + std::to_string(got.size());
  if (words(h)[28] != static_cast<int32_t>(want.size())) return "count";
  return "";
}

int32_t rowid_1000(void*, const TQ_REGINFO*) { return 1000; }

// One place to die and the work around it. The live holder and the victim use different targets,
// while victim and next usually ask for the same exclusive lock. next can then succeed only if the
// dead process's lock is gone, and after shows that the live one was not swept away with it.
struct KillCase {
  const char* point;
  // The live holder's lock, taken before the victim runs; may be null.
  std::function<int(SM_HANDLE*)> live;
  // The victim's work, stopped at the point.
  std::function<int(SM_HANDLE*)> victim;
  // The next process's request, made as the listener (ended processes are known there).
  std::function<int(SM_HANDLE*)> next;
  // What the lists hold afterwards.
  std::function<std::string(SM_HANDLE*, pid_t live)> after;
};

// Has no step limit, so it needs a list that ends.
bool layer_held_by(SM_HANDLE* h, int32_t layer, pid_t pid) {
  const SM_LAYER_LOCK* locks = layer_locks(h);
  for (uint32_t k = h->layer_words[layer - 1] >> 16; k != 0; k = locks[k].next)
    if (locks[k].process_id == pid) return true;
  return false;
}

template <typename Entry>
bool held_by(const Entry* entries, int32_t head, pid_t pid) {
  for (int32_t k = head; k >= 0; k = entries[k].next)
    if (entries[k].process_id == pid) return true;
  return false;
}

// Type and application are fixed, so two requests conflict or not by their id alone.
SM_OBJECT_LOCK object_request(SM_HANDLE* h, int32_t id) {
  SM_OBJECT_LOCK r{};
  r.process_id = h->process_id;
  r.object_id = id;
  r.object_type = 2;
  r.application_id = 1001;
  return r;
}

VEK_DATABASE_SUITE(KilledInside);

TEST(KilledInside, TheNextProcessMendsTheListsAndGoesOn) {
  auto layer_victim = [](SM_HANDLE* h) { return SM_lock_add(h, 3, SM_UPDATE_LAYER, nullptr); };
  // To be stopped in the middle of a removal, the victim first has to own the lock. If the add
  // fails it returns 1 and exits without pausing, which kill_when_paused reports.
  auto layer_dropper = [](SM_HANDLE* h) {
    return SM_lock_add(h, 3, SM_UPDATE_LAYER, nullptr) == 0 ? SM_lock_delete(h, 3) : 1;
  };
  // Looks at layer 2, where the live holder's lock is; the victim and the next process work on
  // layer 3.
  auto layer_after = [](SM_HANDLE* h, pid_t live) {
    return layer_held_by(h, 2, live) ? std::string() : "live lock lost";
  };
  auto state_after = [](SM_HANDLE* h, pid_t live) {
    return held_by(state_locks(h), words(h)[24], live) ? std::string() : "live lock lost";
  };
  auto table_after = [](SM_HANDLE* h, pid_t live) {
    return held_by(table_locks(h), words(h)[29], live) ? std::string() : "live lock lost";
  };
  auto object_after = [](SM_HANDLE* h, pid_t live) {
    return held_by(object_locks(h), words(h)[36], live) ? std::string() : "live lock lost";
  };
  auto object_add = [](SM_HANDLE* h, int32_t id, int32_t kind) {
    const SM_OBJECT_LOCK r = object_request(h, id);
    return SM_object_lock_add(h, &r, kind);
  };
  auto set_reg = [](SM_HANDLE* h, int32_t id) {
    const TQ_REGINFO r = registration("ROADS", 3);
    return SM_shared_registration_set(h, id, &r);
  };
  // The registration cases have no live holder and check ids instead: 2 is set by this process, 5
  // by the victim and 3 by the next process. After a death at registration_clear 5 is still
  // expected, so the interrupted clear must not count as done.
  const KillCase cases[] = {
      {"layer_lock_taken", [](SM_HANDLE* h) { return SM_lock_add(h, 2, SM_UPDATE_LAYER, nullptr); },
       layer_victim, layer_victim, layer_after},
      {"layer_lock_filled",
       [](SM_HANDLE* h) { return SM_lock_add(h, 2, SM_UPDATE_LAYER, nullptr); }, layer_victim,
       layer_victim, layer_after},
      {"layer_lock_unlinked",
       [](SM_HANDLE* h) { return SM_lock_add(h, 2, SM_UPDATE_LAYER, nullptr); }, layer_dropper,
       layer_victim, layer_after},
      {"state_lock_taken", [](SM_HANDLE* h) { return SM_state_lock_add(h, 5, SM_SHARED_STATE); },
       [](SM_HANDLE* h) { return SM_state_lock_add(h, 7, SM_EXCLUSIVE_STATE); },
       [](SM_HANDLE* h) { return SM_state_lock_add(h, 7, SM_EXCLUSIVE_STATE); }, state_after},
      {"state_lock_filled", [](SM_HANDLE* h) { return SM_state_lock_add(h, 5, SM_SHARED_STATE); },
       [](SM_HANDLE* h) { return SM_state_lock_add(h, 7, SM_EXCLUSIVE_STATE); },
       [](SM_HANDLE* h) { return SM_state_lock_add(h, 7, SM_EXCLUSIVE_STATE); }, state_after},
      {"state_lock_unlinked",
       [](SM_HANDLE* h) { return SM_state_lock_add(h, 5, SM_SHARED_STATE); },
       [](SM_HANDLE* h) {
         return SM_state_lock_add(h, 7, SM_EXCLUSIVE_STATE) == 0 ? SM_state_lock_delete(h, 7, 0)
                                                                 : 1;
       },
       [](SM_HANDLE* h) { return SM_state_lock_add(h, 7, SM_EXCLUSIVE_STATE); }, state_after},
      {"table_lock_filled", [](SM_HANDLE* h) { return SM_table_lock_add(h, 2, SM_SHARED_TABLE); },
       [](SM_HANDLE* h) { return SM_table_lock_add(h, 3, SM_EXCLUSIVE_TABLE); },
       [](SM_HANDLE* h) { return SM_table_lock_add(h, 3, SM_EXCLUSIVE_TABLE); }, table_after},
      {"table_lock_unlinked",
       [](SM_HANDLE* h) { return SM_table_lock_add(h, 2, SM_SHARED_TABLE); },
       [](SM_HANDLE* h) {
         return SM_table_lock_add(h, 3, SM_EXCLUSIVE_TABLE) == 0 ? SM_table_lock_delete(h, 3) : 1;
       },
       [](SM_HANDLE* h) { return SM_table_lock_add(h, 3, SM_EXCLUSIVE_TABLE); }, table_after},
      {"object_lock_taken", [=](SM_HANDLE* h) { return object_add(h, 20, SM_SHARED_OBJECT); },
       [=](SM_HANDLE* h) { return object_add(h, 10, SM_EXCLUSIVE_OBJECT); },
       [=](SM_HANDLE* h) { return object_add(h, 10, SM_EXCLUSIVE_OBJECT); }, object_after},
      {"object_lock_filled", [=](SM_HANDLE* h) { return object_add(h, 20, SM_SHARED_OBJECT); },
       [=](SM_HANDLE* h) { return object_add(h, 10, SM_EXCLUSIVE_OBJECT); },
       [=](SM_HANDLE* h) { return object_add(h, 10, SM_EXCLUSIVE_OBJECT); }, object_after},
      // Inside the guard as a writer, and as a reader holding mutex 4 for a row-id range.
      {"registration_set", nullptr, [=](SM_HANDLE* h) { return set_reg(h, 5); },
       [=](SM_HANDLE* h) { return set_reg(h, 3); },
       [](SM_HANDLE* h, pid_t) { return check_registrations(h, {2, 3, 5}); }},
      {"registration_clear", nullptr,
       [=](SM_HANDLE* h) { return set_reg(h, 5) == 0 ? SM_shared_registration_clear(h, 5) : 1; },
       [=](SM_HANDLE* h) { return set_reg(h, 3); },
       [](SM_HANDLE* h, pid_t) { return check_registrations(h, {2, 3, 5}); }},
      {"rowid_range_inside", nullptr,
       [](SM_HANDLE* h) {
         // The call needs somewhere to put its results, but the victim is killed inside it and
         // nobody reads them.
         int32_t first = 0, count = 0;
         return SM_registration_get_rowid_range(h, 2, 10, rowid_1000, nullptr, &first, &count);
       },
       [=](SM_HANDLE* h) { return set_reg(h, 3); },
       [](SM_HANDLE* h, pid_t) { return check_registrations(h, {2, 3}); }},
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.point);
    Master m(kKillCaps);
    // Registration 2 is there before anyone dies; the row-id case asks for a range on it, and the
    // registration checks expect it to survive.
    ASSERT_EQ(set_reg(m.h, 2), 0);
    // The live holder keeps its lock until the end of the case.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t live = 0;
    if (c.live) {
      const auto take = c.live;
      const int wait_fd = go[0];
      // The holder stops itself once it has its lock, which tells the parent that the victim may
      // start. If it cannot take the lock it exits with 1 instead, and the check for a stopped
      // child fails.
      live = spawn(m.svc, [take, wait_fd](SM_HANDLE* h) {
        if (take(h) != 0) return 1;
        raise(SIGSTOP);
        char x;
        return read(wait_fd, &x, 1) == 1 ? 0 : 2;
      });
      int status = 0;
      // WUNTRACED makes waitpid return for a child that has stopped; without it the call would
      // wait for an exit that does not come.
      ASSERT_EQ(waitpid(live, &status, WUNTRACED), live);
      ASSERT_TRUE(WIFSTOPPED(status));
      // Lets the holder run on into its read, where it blocks until the end of the case with its
      // lock still held.
      kill(live, SIGCONT);
    }
    // Set just before the fork, so the victim inherits it, and removed straight after. The holder
    // was forked earlier and the checker comes later, so neither pauses.
    setenv("VEK_SVRSYS_TEST_PAUSE", c.point, 1);
    const pid_t victim = spawn(m.svc, c.victim);
    unsetenv("VEK_SVRSYS_TEST_PAUSE");
    kill_when_paused(victim);
    // The next process acts as the listener, which knows the victim has ended.
    const std::string listener = service("killed");
    const auto next = c.next;
    // The exit status says what went wrong: 3 is a failed listener start, 4 a request that took
    // over two seconds, 5 a refused request, and 90 from spawn a region that did not open.
    const pid_t checker = spawn(m.svc, [next, listener](SM_HANDLE* h) {
      if (SubPrograms_Initialize(nullptr, listener.c_str(), nullptr) != 0) return 3;
      // Only the request is timed, not the start and end of the listener. The limit makes sure
      // that mending the lists does not depend on a long wait for the dead process.
      const auto t0 = std::chrono::steady_clock::now();
      const int rc = next(h);
      const auto took = std::chrono::steady_clock::now() - t0;
      SubPrograms_End();
      if (took > std::chrono::seconds(2)) return 4;
      return rc == 0 ? 0 : 5;
    });
    EXPECT_EQ(exit_status(checker), 0);
    // Read through this process's handle after the checker has exited, so the lists are no longer
    // changing.
    EXPECT_EQ(check_all(m.h), "");
    EXPECT_EQ(c.after(m.h, live), "");
    if (live != 0) {
      // One byte releases the holder. It exits with 0 only if its read got that byte, which also
      // shows that it lived through the whole case.
      ASSERT_EQ(write(go[1], "x", 1), 1);
      EXPECT_EQ(exit_status(live), 0);
    }
    close(go[0]);
    close(go[1]);
  }
}

}  // namespace

// Layer, state, table and object locks of the shared region. Layer locks keep a list per layer
// and their own walk with the rules for auto areas; state, table and object locks share one
// walk over one list each, driven by their compatibility tables, which stand here as the data
// they are. The registration entries live beside it (shared_registrations.cpp).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/svrsys/shared_region_internal.h"
#include "vek/subprograms.h"

namespace vek::sm {
namespace {

// Grants, converts and releases locks that processes hold on layers, states, tables and objects,
// refusing a conflicting request at once instead of waiting. Entries lie in fixed arrays in the
// shared region and are linked by index, each array with its own free list. A request walks the
// list under its mutex, weighs each entry against a compatibility table, and then reuses an entry
// the process already has or takes a free one. Locks of ended processes are removed along the way:
// layer walks drop them when met, the other lists when they stand in the way or when free entries
// run out.
bool alive(int32_t pid) { return SubPrograms_ProgramAlive(pid) != 0; }

// ---- Layer locks ----------------------------------------------------------------------------

// F[requested][held]: 1 compatible, 0 conflict, 10 conflict when the areas overlap, 20 the
// rules for auto areas.
constexpr uint8_t kLayerMatrix[5][5] = {
    {1, 0, 1, 0, 0}, {0, 0, 0, 0, 20}, {1, 0, 1, 10, 20}, {0, 0, 10, 10, 20}, {0, 20, 20, 20, 20}};
// Indexed by lock kind, in the same order as the rows and columns of kLayerMatrix.
constexpr const char* kLayerKindNames[5] = {"Shared Layer", "Update Layer", "Shared Area",
                                            "Update Area", "Auto Area"};

struct Area {
  int32_t minx, miny, maxx, maxy;
};

// Touching edges overlap.
bool overlaps(const Area& a, const SM_LAYER_LOCK& e) {
  // Areas from 0 to 10 and from 10 to 20 share the edge 10 and therefore count as overlapping.
  return a.minx <= e.maxx && a.miny <= e.maxy && a.maxx >= e.minx && a.maxy >= e.miny;
}
// True when the requested area lies within the entry's area; shared edges count as inside.
bool inside(const Area& a, const SM_LAYER_LOCK& e) {
  return a.minx >= e.minx && a.miny >= e.miny && a.maxx <= e.maxx && a.maxy <= e.maxy;
}

// One layer's list, under mutex 1. Index 0 ends a list; entry 0 anchors the free list.
class LayerList {
 public:
  // Keeps a reference to the layer's word, so a new head is written straight into the region. The
  // layer must have passed layer_ok, since it is used as an index here.
  LayerList(SM_HANDLE* h, int32_t layer)
      : locks_(reinterpret_cast<SM_LAYER_LOCK*>(h->layer_locks)),
        word_(h->layer_words[layer - 1]),
        capacity_(words(h)[kWordLayerLocks]),
        layer_(layer) {}

  SM_LAYER_LOCK& at(uint16_t k) { return locks_[k]; }
  // The high half of the layer word is the head and the low half the layer number: 0x00070005
  // means entry 7 heads the list of layer 5.
  uint16_t head() const { return static_cast<uint16_t>(word_ >> 16); }
  // Entry 0 is the anchor of the free list and never a lock, which lets 0 serve as the end mark.
  bool valid(uint16_t k) const { return k != 0 && k < capacity_; }
  int32_t capacity() const { return capacity_; }

  // Unlinks k (prev 0: k is the head), zeroes it and puts it on the free list.
  void drop(uint16_t prev, uint16_t k) {
    // The order matters: the entry leaves the layer's list before its next field is wiped. A
    // process that ends in between leaves an entry in neither list, but the layer's list stays
    // whole.
    link_after(prev, locks_[k].next);
    test_pause("layer_lock_unlinked");
    locks_[k] = SM_LAYER_LOCK{};
    // The entry goes to the front of the free list, so it is the next one take_free hands out.
    locks_[k].next = locks_[0].next;
    locks_[0].next = k;
  }

  // The head of the free list, unlinked, or 0 when none is free.
  uint16_t take_free() {
    const uint16_t k = locks_[0].next;
    if (!valid(k)) return 0;
    locks_[0].next = locks_[k].next;
    test_pause("layer_lock_taken");
    return k;
  }

  // A taken entry filled and linked behind tail (0: as the head). The process id goes in
  // last, so that an entry is in use only once it names its layer.
  void add(uint16_t tail, uint16_t k, int32_t pid, int32_t kind, const Area& a) {
    // Linking comes after filling, so a walk from the head cannot reach a half-written entry.
    SM_LAYER_LOCK& e = locks_[k];
    e.layer_id = layer_;
    fill(e, kind, a);
    e.next = 0;
    e.process_id = pid;
    test_pause("layer_lock_filled");
    link_after(tail, k);
  }

  // Leaves the link, layer and process id alone, so layer_request can also use it to rewrite a
  // lock in place.
  static void fill(SM_LAYER_LOCK& e, int32_t kind, const Area& a) {
    e.kind = kind;
    e.minx = a.minx;
    e.miny = a.miny;
    e.maxx = a.maxx;
    e.maxy = a.maxy;
  }

 private:
  void link_after(uint16_t prev, uint16_t k) {
    if (prev == 0) {
      // Replaces the head only; the low 16 bits hold the layer number.
      word_ = (word_ & 0xFFFFu) | (static_cast<uint32_t>(k) << 16);
    } else {
      locks_[prev].next = k;
    }
  }

  SM_LAYER_LOCK* locks_;
  uint32_t& word_;
  int32_t capacity_;
  int32_t layer_;
};

// Reports to stderr and changes nothing; the request that led here carries on.
void internal_conflict(int32_t pid, int32_t layer, int32_t kind, const Area& a,
                       const SM_LAYER_LOCK& e) {
  std::fprintf(stderr, "INTERNAL LOCK CONFLICT ERROR\nINVALID LOCK REQUEST\n");
  std::fprintf(stderr, "PID %d, LAYER %d, LOCK_TYPE %d, ENVP (%d,%d,%d,%d)\n", pid, layer, kind,
               a.minx, a.miny, a.maxx, a.maxy);
  SM_lock_display(&e, stderr, 0, 1);
}

bool layer_ok(SM_HANDLE* h, int32_t layer) {
  return h != nullptr && layer >= 1 && layer <= words(h)[kWordLayers];
}

// What an entry E does to a request; kCovered: the request is already covered.
enum class Verdict { kNone, kConflict, kCovered };

// Weighs one entry against a request. The matrix settles the plain cases, value 10 compares the
// areas, and value 20 falls through to the rules below. The requested kind must be in range
// already, because it indexes the matrix; an entry with a kind outside it has no effect.
Verdict judge_layer(int32_t pid, int32_t layer, int32_t kind, const Area& a,
                    const SM_LAYER_LOCK& e) {
  if (e.kind < 0 || e.kind > SM_AUTO_AREA) return Verdict::kNone;
  switch (kLayerMatrix[kind][e.kind]) {
    case 1:
      return Verdict::kNone;
    case 0:
      return Verdict::kConflict;
    case 10:
      // An Update Area request against a held Shared Area lands here, as does the reverse, so the
      // two go together as long as their areas stay apart.
      return overlaps(a, e) ? Verdict::kConflict : Verdict::kNone;
    default:
      break;
  }
  if (e.process_id != pid) {
    // Between two processes a whole-layer lock conflicts without looking at coordinates, as its
    // area may be all zeros. Two area locks conflict only where they overlap.
    const bool whole = kind <= SM_UPDATE_LAYER || e.kind <= SM_UPDATE_LAYER;
    return whole || overlaps(a, e) ? Verdict::kConflict : Verdict::kNone;
  }
  // The process meets its own entry while asking for an Auto Area. A second Auto Area on the layer
  // is refused even when the two areas are far apart, which keeps it to one per process and layer.
  if (kind == SM_AUTO_AREA) {
    switch (e.kind) {
      case SM_AUTO_AREA:
        return Verdict::kConflict;
      case SM_UPDATE_LAYER:
        // An Update Layer lock already covers any area of the layer, so no entry is needed for the
        // request.
        return Verdict::kCovered;
      case SM_SHARED_AREA:
        return overlaps(a, e) ? Verdict::kConflict : Verdict::kNone;
      case SM_UPDATE_AREA:
        // An Update Area must contain the requested area completely to cover it; a partial overlap
        // lets the request go on and get an entry of its own.
        return inside(a, e) ? Verdict::kCovered : Verdict::kNone;
      default:
        return Verdict::kNone;
    }
  }
  // The caller's own auto area meets its whole-layer or area request: reported, no conflict.
  internal_conflict(pid, layer, kind, a, e);
  return Verdict::kNone;
}

// Adds or changes a layer lock. A process has at most one ordinary entry per layer, plus possibly
// one Auto Area, so a second ordinary request replaces the kind and area of the first. With modify
// set, an entry must exist already, or the result is TQ_LOCK_NOT_FOUND.
int layer_request(SM_HANDLE* h, int32_t layer, int32_t kind, const int32_t* area, bool modify) {
  if (!layer_ok(h, layer) || kind < SM_SHARED_LAYER || kind > SM_AUTO_AREA) {
    return TQ_INVALID_ARGUMENT;
  }
  if (area == nullptr && kind >= SM_SHARED_AREA) return TQ_INVALID_ARGUMENT;
  // Whole-layer kinds may come without an area and then carry zeros.
  const Area a = area != nullptr ? Area{area[0], area[1], area[2], area[3]} : Area{0, 0, 0, 0};
  const int32_t pid = h->process_id;
  return under(h, SM_MUTEX_LAYER_LOCK, [&]() -> int {
    LayerList list(h, layer);
    uint16_t own = 0, own_prev = 0, prev = 0;
    bool conflict = false;
    uint16_t k = list.head();
    // The step limit ends the walk even if damaged links form a circle.
    for (int32_t steps = 0; list.valid(k) && steps < list.capacity(); ++steps) {
      SM_LAYER_LOCK& e = list.at(k);
      // The link is read first, because drop overwrites it with the free list's link.
      const uint16_t next = e.next;
      if (!alive(e.process_id)) {
        list.drop(prev, k);
        k = next;
        continue;
      }
      // The process's own ordinary entry is set aside instead of judged, since the request is
      // going to replace it. When either side is an Auto Area, the two can exist together and
      // judge_layer decides.
      if (e.process_id == pid && e.kind != SM_AUTO_AREA && kind != SM_AUTO_AREA) {
        if (own == 0) {
          own = k;
          // Stays correct to the end of the walk, because from here on only entries behind own can
          // be dropped.
          own_prev = prev;
        }
      } else if (!conflict) {
        const Verdict v = judge_layer(pid, layer, kind, a, e);
        if (v == Verdict::kCovered) return 0;
        // The walk continues after a conflict, so that own is still found and entries of ended
        // processes are still cleared.
        conflict = v == Verdict::kConflict;
      }
      prev = k;
      k = next;
    }
    if (conflict) {
      // A refused add also gives up the lock the process had on the layer, while a refused modify
      // leaves it as it was.
      if (!modify && own != 0) list.drop(own_prev, own);
      return TQ_LOCK_CONFLICT;
    }
    if (own != 0) {
      LayerList::fill(list.at(own), kind, a);
      return 0;
    }
    if (modify) return TQ_LOCK_NOT_FOUND;
    const uint16_t fresh = list.take_free();
    if (fresh == 0) return TQ_NO_LOCK_ENTRY;
    // After the walk prev is the last entry kept, or 0 for an empty list, so the new lock goes to
    // the end.
    list.add(prev, fresh, pid, kind, a);
    return 0;
  });
}

// Drops the first entry of pid on the layer (only "Auto Area" ones when auto_only), dropping
// entries of ended processes on the way; under mutex 1.
int layer_delete(SM_HANDLE* h, int32_t layer, int32_t pid, bool auto_only) {
  LayerList list(h, layer);
  uint16_t prev = 0;
  uint16_t k = list.head();
  for (int32_t steps = 0; list.valid(k) && steps < list.capacity(); ++steps) {
    SM_LAYER_LOCK& e = list.at(k);
    const uint16_t next = e.next;
    // The pid is compared before the alive test, so the locks of a process that has already ended
    // can be deleted by its pid and count as found.
    if (e.process_id == pid && (!auto_only || e.kind == SM_AUTO_AREA)) {
      list.drop(prev, k);
      return 0;
    }
    if (!alive(e.process_id)) {
      // prev stays where it is, because the entry before the dropped one now links to the one
      // behind it.
      list.drop(prev, k);
    } else {
      prev = k;
    }
    k = next;
  }
  return TQ_LOCK_NOT_FOUND;
}

// ---- State, table and object locks ----------------------------------------------------------

// One half of a cell: what an entry does to a request. '-' nothing, 'X' conflict, 'H' already
// held, 'V' convert this entry; same: only when the entry is on the same state, registration
// or object.
struct Effect {
  char what = '-';
  bool same = false;
};
// The left half applies to entries of other processes, the right half to the requester's.
struct Cell {
  Effect other, own;
};

// Reads the half from position from up to but not including to: "X=" gives what 'X' with same set,
// and a lone "X" gives same unset.
constexpr Effect parse_effect(const char* s, int from, int to) {
  Effect e;
  e.what = s[from];
  e.same = to - from > 1 && s[from + 1] == '=';
  return e;
}

// "X= / V=" and the like, blanks allowed around the slash.
constexpr Cell parse_cell(const char* s) {
  // For "X= / V=" n is 7 and slash is 3; trimming blanks leaves positions 0 to 2 for the other
  // half and 5 to 7 for the own half. The text must contain a slash, and since the tables are
  // constexpr, one without it does not compile.
  int n = 0;
  while (s[n] != '\0') ++n;
  int slash = 0;
  while (s[slash] != '/') ++slash;
  int a = 0, b = slash;
  while (s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  int c = slash + 1, d = n;
  while (s[c] == ' ') ++c;
  while (d > c && s[d - 1] == ' ') --d;
  return Cell{parse_effect(s, a, b), parse_effect(s, c, d)};
}

// A compatibility table over the kinds first .. first + N - 1 (rows requested, columns held).
template <std::size_t N>
struct Matrix {
  int first;
  Cell cells[N][N];
  constexpr Matrix(int first_kind, const char* const (&text)[N][N]) : first(first_kind), cells{} {
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t j = 0; j < N; ++j) cells[i][j] = parse_cell(text[i][j]);
  }
  // Must hold for both kinds before at is called, which does no range check of its own.
  bool has(int kind) const { return kind >= first && kind < first + static_cast<int>(N); }
  const Cell& at(int requested, int held) const {
    // Kinds are shifted by first: table kinds begin at 1, so Exclusive Table, kind 2, is row and
    // column 1.
    return cells[static_cast<std::size_t>(requested - first)][static_cast<std::size_t>(held - first)];
  }
};

// Cells with a tree lock carry no '=', because a tree lock counts for whatever state the other
// side names. A Shared State request is thus refused by any Exclusive Tree lock ("X / X"), but by
// an Exclusive State lock of another process only on the same state ("X= / V=").
constexpr const char* kStateText[6][6] = {
    // held: 0 Shared Tree, 1 Exclusive Tree, 2 Shared State, 3 Exclusive State,
    //       4 Auto Shared State, 5 Auto Exclusive State
    {"- / H", "X / V", "- / -", "X / X", "- / -", "X / X"},          // 0 Shared Tree
    {"X / V", "X / H", "X / X", "X / X", "X / X", "X / X"},          // 1 Exclusive Tree
    {"- / -", "X / X", "- / H=", "X= / V=", "- / -", "X= / X="},     // 2 Shared State
    {"X / X", "X / X", "X= / V=", "X= / H=", "X= / X=", "X= / X="},  // 3 Exclusive State
    {"- / -", "X / X", "- / -", "X= / X=", "- / H=", "X= / V="},     // 4 Auto Shared State
    {"X / X", "X / X", "X= / -", "X= / X=", "X= / V=", "X= / H="},   // 5 Auto Exclusive State
};
constexpr const char* kTableText[2][2] = {
    // held: 1 Shared Table, 2 Exclusive Table
    {"- / H=", "X= / V="},   // 1 Shared Table
    {"X= / V=", "X= / H="},  // 2 Exclusive Table
};
// The table is not symmetric. A Shared Object request is refused by the process's own Auto Shared
// lock on that object ("X= / X="), while an Auto Shared request beside its own Shared lock passes
// ("X= / -") and gets a second entry.
constexpr const char* kObjectText[3][3] = {
    // held: 0 Shared Object, 1 Exclusive Object, 2 Auto Shared Object
    {"- / H=", "X= / V=", "X= / X="},  // 0 Shared Object
    {"X= / V=", "X= / H=", "X= / X="},  // 1 Exclusive Object
    {"X= / -", "X= / H=", "X= / H="},   // 2 Auto Shared Object
};
constexpr Matrix<6> kStateMatrix(0, kStateText);
constexpr Matrix<2> kTableMatrix(1, kTableText);
constexpr Matrix<3> kObjectMatrix(0, kObjectText);

// What sets the three lists apart.
struct StateLocks {
  using Entry = SM_STATE_LOCK;
  static constexpr int kMutex = SM_MUTEX_STATE_LOCK;
  static constexpr int kCapacityWord = kWordStateLocks;
  static constexpr int kHeadWord = kWordStateHead;
  static constexpr const char* kTaken = "state_lock_taken";
  static constexpr const char* kFilled = "state_lock_filled";
  static constexpr const char* kUnlinked = "state_lock_unlinked";
  static constexpr const Matrix<6>& matrix() { return kStateMatrix; }
  // Tells request whether it may stop at the first entry it can convert; the exclusive kinds have
  // to see the rest of the list.
  static bool shared(int kind) {
    return kind == SM_SHARED_TREE || kind == SM_SHARED_STATE || kind == SM_AUTO_SHARED_STATE;
  }
  static bool same(const Entry& a, const Entry& b) { return a.state_id == b.state_id; }
  // Copies only what identifies the locked thing. Kind, link and process id are set by
  // LockList::add, in an order that matters there.
  static void fill(Entry& e, const Entry& want) { e.state_id = want.state_id; }
  static Entry* entries(SM_HANDLE* h) { return reinterpret_cast<Entry*>(h->state_locks); }
};

struct TableLocks {
  using Entry = SM_TABLE_LOCK;
  static constexpr int kMutex = SM_MUTEX_TABLE_LOCK;
  static constexpr int kCapacityWord = kWordTableLocks;
  static constexpr int kHeadWord = kWordTableHead;
  static constexpr const char* kTaken = "table_lock_taken";
  static constexpr const char* kFilled = "table_lock_filled";
  static constexpr const char* kUnlinked = "table_lock_unlinked";
  static constexpr const Matrix<2>& matrix() { return kTableMatrix; }
  static bool shared(int kind) { return kind == SM_SHARED_TABLE; }
  static bool same(const Entry& a, const Entry& b) { return a.registration_id == b.registration_id; }
  static void fill(Entry& e, const Entry& want) { e.registration_id = want.registration_id; }
  static Entry* entries(SM_HANDLE* h) { return reinterpret_cast<Entry*>(h->table_locks); }
};

struct ObjectLocks {
  using Entry = SM_OBJECT_LOCK;
  static constexpr int kMutex = SM_MUTEX_OBJECT_LOCK;
  static constexpr int kCapacityWord = kWordObjectLocks;
  static constexpr int kHeadWord = kWordObjectHead;
  static constexpr const char* kTaken = "object_lock_taken";
  static constexpr const char* kFilled = "object_lock_filled";
  static constexpr const char* kUnlinked = "object_lock_unlinked";
  static constexpr const Matrix<3>& matrix() { return kObjectMatrix; }
  // Auto Shared Object is left out without effect: its row in kObjectText has no 'V', and request
  // asks this only for a conversion.
  static bool shared(int kind) { return kind == SM_SHARED_OBJECT; }
  // Object locks concern the same object only when id, type and application agree, so equal ids
  // under two applications do not meet.
  static bool same(const Entry& a, const Entry& b) {
    return a.object_id == b.object_id && a.object_type == b.object_type &&
           a.application_id == b.application_id;
  }
  static void fill(Entry& e, const Entry& want) {
    e.object_id = want.object_id;
    e.object_type = want.object_type;
    e.application_id = want.application_id;
  }
  static Entry* entries(SM_HANDLE* h) { return reinterpret_cast<Entry*>(h->object_locks); }
};

// One list of locks in use (newest first) and its free list, under the list's mutex. Header
// words: head, first free, count.
template <typename Traits>
class LockList {
 public:
  using Entry = typename Traits::Entry;

  explicit LockList(SM_HANDLE* h)
      : e_(Traits::entries(h)), w_(words(h)), capacity_(words(h)[Traits::kCapacityWord]) {}

  // Index 0 is an ordinary entry here, unlike in LayerList, so a list ends with a link outside the
  // range.
  bool valid(int32_t k) const { return k >= 0 && k < capacity_; }
  int32_t head() const { return w_[Traits::kHeadWord]; }
  Entry& at(int32_t k) { return e_[k]; }

  // Calls body(prev, k) for each entry in list order; body returns true when it dropped k
  // (the walk then goes on from prev), or stops the walk through stop.
  template <typename Body>
  void walk(Body body) {
    int32_t prev = kEnd;
    int32_t k = head();
    bool stop = false;
    for (int32_t steps = 0; valid(k) && steps < capacity_ && !stop; ++steps) {
      // The link is taken before body runs, because body may drop the entry and drop rewrites the
      // link.
      const int32_t next = e_[k].next;
      if (!body(prev, k, stop)) prev = k;
      k = next;
    }
  }

  void drop(int32_t prev, int32_t k) {
    // kEnd as prev means that k is the head, so the header word changes instead of a neighbour's
    // link.
    if (prev == kEnd) {
      w_[Traits::kHeadWord] = e_[k].next;
    } else {
      e_[prev].next = e_[k].next;
    }
    test_pause(Traits::kUnlinked);
    // The entry is wiped only after it is unlinked. Zeroing also clears the process id, and the
    // link to the free list is set afterwards.
    e_[k] = Entry{};
    e_[k].next = static_cast<int16_t>(w_[Traits::kHeadWord + 1]);
    w_[Traits::kHeadWord + 1] = k;
    --w_[Traits::kHeadWord + 2];
  }

  // Drops every entry for which pred holds; the number dropped.
  template <typename Pred>
  int drop_all(Pred pred) {
    int n = 0;
    walk([&](int32_t prev, int32_t k, bool&) {
      if (!pred(e_[k])) return false;
      drop(prev, k);
      ++n;
      return true;
    });
    return n;
  }

  // A free entry for pid, filled from want and put at the head: -50 when none is free even
  // after the entries of ended processes were dropped.
  int add(int32_t pid, const Entry& want, int32_t kind) {
    // Looking for ended processes means asking about the process of each entry, so it is done only
    // when the free list is empty.
    if (!valid(w_[Traits::kHeadWord + 1]) &&
        drop_all([](const Entry& e) { return !alive(e.process_id); }) == 0) {
      return TQ_NO_LOCK_ENTRY;
    }
    // Read again, because drop_all has put the released entries on the free list in the meantime.
    const int32_t k = w_[Traits::kHeadWord + 1];
    if (!valid(k)) return TQ_NO_LOCK_ENTRY;
    w_[Traits::kHeadWord + 1] = e_[k].next;
    test_pause(Traits::kTaken);
    Entry& e = e_[k];
    Traits::fill(e, want);
    e.kind = static_cast<int16_t>(kind);
    e.next = static_cast<int16_t>(head());
    e.process_id = pid;  // in use from here on
    test_pause(Traits::kFilled);
    // The entry becomes reachable only here, after its link to the old head is in place; were the
    // head changed first, a walk could lose the rest of the list.
    w_[Traits::kHeadWord] = k;
    ++w_[Traits::kHeadWord + 2];
    return 0;
  }

 private:
  Entry* e_;
  int32_t* w_;
  int32_t capacity_;
};

// The request walk shared by state, table and object locks.
template <typename Traits>
int request(SM_HANDLE* h, int32_t pid, const typename Traits::Entry& want, int32_t kind) {
  // The kind is stored in 16 bits, so a value that would be cut off is refused before anything
  // changes.
  if (kind < INT16_MIN || kind > INT16_MAX) return TQ_INVALID_ARGUMENT;
  return under(h, Traits::kMutex, [&]() -> int {
    LockList<Traits> list(h);
    const auto& m = Traits::matrix();
    int32_t remembered = kEnd;
    int rc = 1;  // 1: go on to the end of the walk
    // A kind outside the table is added without any test.
    if (m.has(kind)) {
      list.walk([&](int32_t prev, int32_t k, bool& stop) {
        auto& e = list.at(k);
        if (!m.has(e.kind)) return false;
        const Cell& cell = m.at(kind, e.kind);
        Effect effect = e.process_id == pid ? cell.own : cell.other;
        // A cell with '=' has no effect on a different state, table or object. A process with an
        // Exclusive State lock on state 7 that asks for one on state 8 turns 'H=' into '-' and
        // gets a second entry.
        if (effect.same && !Traits::same(e, want)) effect.what = '-';
        switch (effect.what) {
          case 'H':
            rc = 0;
            stop = true;
            return false;
          case 'V':
            // The kind is not changed yet, because an entry further on may still conflict. If a
            // process holds Shared State on state 7 and asks for Exclusive State, another
            // process's shared lock on 7 later in the list refuses it, and the first lock stays
            // shared.
            remembered = k;
            // A shared request is settled by the entry it converts, so the rest of the list need
            // not be seen.
            stop = Traits::shared(kind);
            return false;
          case 'X':
            // Only an entry that would refuse the request is tested for a running process. If its
            // process has ended, it is dropped and the walk goes on as if it had not been there.
            if (alive(e.process_id)) {
              rc = TQ_LOCK_CONFLICT;
              stop = true;
              return false;
            }
            list.drop(prev, k);
            return true;
          default:
            return false;
        }
      });
    }
    if (rc != 1) return rc;
    if (remembered != kEnd) {
      // Conversion rewrites the kind in place, so it needs no free entry and cannot fail for lack
      // of one.
      list.at(remembered).kind = static_cast<int16_t>(kind);
      return 0;
    }
    return list.add(pid, want, kind);
  });
}

template <typename Traits, typename Pred>
int delete_first(SM_HANDLE* h, Pred pred) {
  return under(h, Traits::kMutex, [&]() -> int {
    LockList<Traits> list(h);
    int rc = TQ_LOCK_NOT_FOUND;
    list.walk([&](int32_t prev, int32_t k, bool& stop) {
      if (!pred(list.at(k))) return false;
      list.drop(prev, k);
      // Set only when an entry matched; otherwise the caller gets TQ_LOCK_NOT_FOUND.
      rc = 0;
      stop = true;
      return true;
    });
    return rc;
  });
}

// Drops the locks of pid in this list and returns 0 even when it had none, so it can be called for
// a process without locks.
template <typename Traits>
int delete_user(SM_HANDLE* h, int32_t pid) {
  return under(h, Traits::kMutex, [&] {
    LockList<Traits>(h).drop_all([&](const typename Traits::Entry& e) {
      return e.process_id == pid;
    });
    return 0;
  });
}

// The result of the last call of function over the entries pred selects, or 0.
template <typename Traits, typename Pred, typename Function>
int find_all(SM_HANDLE* h, int32_t take_mutex, Pred pred, Function function, void* user_data) {
  auto body = [&] {
    LockList<Traits> list(h);
    int rc = 0;
    list.walk([&](int32_t, int32_t k, bool&) {
      // The walk goes on whatever function returns, and a later result replaces an earlier one.
      // This differs from SM_locks_find_on_layer, where a result other than 0 ends the walk.
      if (pred(list.at(k))) rc = function(user_data, &list.at(k));
      return false;
    });
    return rc;
  };
  // With take_mutex 0 the list is walked without taking its mutex, so the caller has to hold it
  // already.
  return take_mutex != 0 ? under(h, Traits::kMutex, body) : body();
}

template <typename Traits, typename Function, typename Display>
int display_used(SM_HANDLE* h, Function function, const char* title, Display display) {
  return under(h, Traits::kMutex, [&] {
    if (function == nullptr) std::fputs(title, stderr);
    LockList<Traits> list(h);
    int n = 0;
    list.walk([&](int32_t, int32_t k, bool&) {
      if (function != nullptr) {
        function(&list.at(k));
      } else {
        display(&list.at(k), stderr, 0, 1);
      }
      ++n;
      return false;
    });
    return n;
  });
}

// Indexes names by kind - first after a range check, so a kind that was stored without a table row
// prints as "Unknown" instead of reading past the names.
const char* name_of(int32_t kind, const char* const* names, int32_t first, int32_t count) {
  return kind >= first && kind < first + count ? names[kind - first] : "Unknown";
}

void print_tail(FILE* stream, int32_t with_next, int32_t next) {
  if (with_next != 0) {
    std::fprintf(stream, ", Next: %u\n", static_cast<unsigned>(next));
  } else {
    std::fputs("\n", stream);
  }
}

bool registration_ok(SM_HANDLE* h, int32_t id) {
  return id >= 1 && id <= words(h)[kWordRegistrations];
}

}  // namespace
}  // namespace vek::sm

using namespace vek::sm;

extern "C" {

int SM_lock_add(SM_HANDLE* h, int32_t layer, int32_t kind, const int32_t* area) {
  return layer_request(h, layer, kind, area, false);
}

int SM_autolock_add(SM_HANDLE* h, int32_t layer, const int32_t* area) {
  return layer_request(h, layer, SM_AUTO_AREA, area, false);
}

// Changes the process's existing lock on the layer. On a conflict the old lock remains, whereas
// SM_lock_add gives it up.
int SM_lock_modify(SM_HANDLE* h, int32_t layer, int32_t kind, const int32_t* area) {
  return layer_request(h, layer, kind, area, true);
}

int SM_lock_delete(SM_HANDLE* h, int32_t layer) {
  if (!layer_ok(h, layer)) return TQ_INVALID_ARGUMENT;
  return under(h, SM_MUTEX_LAYER_LOCK, [&] { return layer_delete(h, layer, h->process_id, false); });
}

// Removes the process's Auto Area only and leaves its ordinary lock on the layer in place.
int SM_autolock_delete(SM_HANDLE* h, int32_t layer) {
  if (!layer_ok(h, layer)) return TQ_INVALID_ARGUMENT;
  return under(h, SM_MUTEX_LAYER_LOCK, [&] { return layer_delete(h, layer, h->process_id, true); });
}

int32_t SM_locks_delete_user(SM_HANDLE* h, int32_t pid) {
  if (h == nullptr) return TQ_FAILURE;
  under(h, SM_MUTEX_LAYER_LOCK, [&] {
    const int32_t e = words(h)[kWordLayers];
    for (int32_t layer = 1; layer <= e; ++layer) {
      // A head of 0 means that the layer has no locks, so its walk is skipped.
      if ((h->layer_words[layer - 1] >> 16) == 0) continue;
      // Two passes are enough, because layer_request leaves a process at most one ordinary entry
      // and one Auto Area on a layer. The second runs only if the first found something.
      if (layer_delete(h, layer, pid, false) == 0) layer_delete(h, layer, pid, false);
    }
    return 0;
  });
  return h->process_id;
}

int SM_locks_find_on_layer(SM_HANDLE* h, int32_t layer, int32_t take_mutex,
                           SM_LAYER_LOCK_FUNCTION function, void* user_data) {
  if (!layer_ok(h, layer)) return TQ_INVALID_ARGUMENT;
  if (function == nullptr) return TQ_NULL_ARGUMENT;
  auto body = [&] {
    LayerList list(h, layer);
    uint16_t k = list.head();
    for (int32_t steps = 0; list.valid(k) && steps < list.capacity(); ++steps) {
      // A result other than 0 stops the walk and becomes the return value. The link is read after
      // the call, so function must leave the entry in the list.
      const int rc = function(user_data, &list.at(k));
      if (rc != 0) return rc;
      k = list.at(k).next;
    }
    return 0;
  };
  return take_mutex != 0 ? under(h, SM_MUTEX_LAYER_LOCK, body) : body();
}

int SM_locks_display_used(SM_HANDLE* h, void (*function)(const SM_LAYER_LOCK*)) {
  if (h == nullptr) return TQ_FAILURE;
  if (function == nullptr) std::fputs("LOCKS IN USE:\n", stderr);
  const auto* locks = reinterpret_cast<const SM_LAYER_LOCK*>(h->layer_locks);
  const int32_t b = words(h)[kWordLayerLocks];
  int n = 0;
  for (int32_t k = 0; k < b; ++k) {
    // The array is scanned directly rather than layer by layer. An entry counts as used by its
    // process id, which drop clears and add sets; the anchor at index 0 never gets one.
    if (locks[k].process_id == 0) continue;
    ++n;
    if (function != nullptr) {
      function(&locks[k]);
    } else {
      SM_lock_display(&locks[k], stderr, 0, 1);
    }
  }
  return n;
}

void SM_lock_display(const SM_LAYER_LOCK* e, FILE* stream, int32_t number, int32_t with_next) {
  if (e == nullptr || stream == nullptr) return;
  if (number != 0) std::fprintf(stream, "%3d  ", number);
  std::fprintf(stream, "S-ID: %5d, Map Layer: %3d, Lock Type: %s", e->process_id, e->layer_id,
               name_of(e->kind, kLayerKindNames, 0, 5));
  print_tail(stream, with_next, e->next);
  // The area line appears only in the long form and for the three area kinds, as the coordinates
  // of a whole-layer lock have no meaning.
  if (with_next != 0 && e->kind >= SM_SHARED_AREA && e->kind <= SM_AUTO_AREA) {
    std::fprintf(stream, "    Lock Area: minx: %u, miny: %u, maxx: %u, maxy: %u\n",
                 static_cast<unsigned>(e->minx), static_cast<unsigned>(e->miny),
                 static_cast<unsigned>(e->maxx), static_cast<unsigned>(e->maxy));
  }
}

// ---- State locks ----------------------------------------------------------------------------

int SM_state_lock_add(SM_HANDLE* h, int32_t state, int32_t kind) {
  if (h == nullptr) return TQ_FAILURE;
  SM_STATE_LOCK want{};
  want.state_id = state;
  return request<StateLocks>(h, h->process_id, want, kind);
}

int SM_state_lock_delete(SM_HANDLE* h, int32_t state, int32_t is_auto) {
  if (h == nullptr) return TQ_FAILURE;
  const int32_t pid = h->process_id;
  return delete_first<StateLocks>(h, [&](const SM_STATE_LOCK& e) {
    // A process can hold a Shared State and an Auto Shared State lock on one state as two entries,
    // so is_auto picks which of them is released.
    const bool auto_kind = e.kind == SM_AUTO_SHARED_STATE || e.kind == SM_AUTO_EXCLUSIVE_STATE;
    return e.process_id == pid && e.state_id == state && auto_kind == (is_auto != 0);
  });
}

int SM_state_locks_delete_user(SM_HANDLE* h, int32_t pid) {
  return delete_user<StateLocks>(h, pid);
}

int SM_state_locks_display_used(SM_HANDLE* h, void (*function)(const SM_STATE_LOCK*)) {
  return display_used<StateLocks>(h, function, "STATE LOCKS IN USE:\n", SM_state_lock_display);
}

void SM_state_lock_display(const SM_STATE_LOCK* e, FILE* stream, int32_t number,
                           int32_t with_next) {
  static constexpr const char* kNames[6] = {"Shared Tree",      "Exclusive Tree",
                                            "Shared State",     "Exclusive State",
                                            "Auto Shared State", "Auto Exclusive State"};
  if (e == nullptr || stream == nullptr) return;
  if (number != 0) std::fprintf(stream, "%3d  ", number);
  std::fprintf(stream, "S-ID: %5d, State: %3d, Lock Type: %s", e->process_id, e->state_id,
               name_of(e->kind, kNames, 0, 6));
  print_tail(stream, with_next, e->next);
}

// ---- Table locks ----------------------------------------------------------------------------

int SM_table_lock_add(SM_HANDLE* h, int32_t registration, int32_t kind) {
  if (h == nullptr) return TQ_FAILURE;
  if (!registration_ok(h, registration)) return TQ_INVALID_REGISTRATION_ID;
  SM_TABLE_LOCK want{};
  want.registration_id = registration;
  return request<TableLocks>(h, h->process_id, want, kind);
}

int SM_table_lock_delete(SM_HANDLE* h, int32_t registration) {
  if (h == nullptr) return TQ_FAILURE;
  if (!registration_ok(h, registration)) return TQ_INVALID_REGISTRATION_ID;
  const int32_t pid = h->process_id;
  // No kind is needed: for the two kinds in kTableText a repeated request finds or converts the
  // existing entry, so a process has one per table.
  return delete_first<TableLocks>(h, [&](const SM_TABLE_LOCK& e) {
    return e.process_id == pid && e.registration_id == registration;
  });
}

int SM_table_locks_delete_user(SM_HANDLE* h, int32_t pid) {
  return delete_user<TableLocks>(h, pid);
}

int SM_locks_find_on_table(SM_HANDLE* h, int32_t registration, int32_t take_mutex,
                           SM_TABLE_LOCK_FUNCTION function, void* user_data) {
  if (h == nullptr) return TQ_FAILURE;
  if (!registration_ok(h, registration)) return TQ_INVALID_REGISTRATION_ID;
  if (function == nullptr) return TQ_NULL_ARGUMENT;
  return find_all<TableLocks>(
      h, take_mutex, [&](const SM_TABLE_LOCK& e) { return e.registration_id == registration; },
      function, user_data);
}

int SM_table_locks_display_used(SM_HANDLE* h, void (*function)(const SM_TABLE_LOCK*)) {
  return display_used<TableLocks>(h, function, "TABLE LOCKS IN USE:\n", SM_table_lock_display);
}

void SM_table_lock_display(const SM_TABLE_LOCK* e, FILE* stream, int32_t number,
                           int32_t with_next) {
  static constexpr const char* kNames[2] = {"Shared Table", "Exclusive Table"};
  if (e == nullptr || stream == nullptr) return;
  if (number != 0) std::fprintf(stream, "%3d  ", number);
  std::fprintf(stream, "VEK ID: %5d, table: %3d, Lock Type: %s", e->process_id,
               e->registration_id, name_of(e->kind, kNames, 1, 2));
  print_tail(stream, with_next, e->next);
}

// ---- Object locks ---------------------------------------------------------------------------

int SM_object_lock_add(SM_HANDLE* h, const SM_OBJECT_LOCK* request_record, int32_t kind) {
  if (h == nullptr) return TQ_FAILURE;
  if (request_record == nullptr) return TQ_NULL_ARGUMENT;
  // The process id comes from the record and not from the handle, so the lock belongs to the
  // process named there.
  return request<ObjectLocks>(h, request_record->process_id, *request_record, kind);
}

int SM_object_lock_delete(SM_HANDLE* h, const SM_OBJECT_LOCK* r, int32_t is_auto) {
  if (h == nullptr) return TQ_FAILURE;
  if (r == nullptr) return TQ_NULL_ARGUMENT;
  return delete_first<ObjectLocks>(h, [&](const SM_OBJECT_LOCK& e) {
    // As with state locks, is_auto tells the Auto Shared entry from an ordinary one that the same
    // process may hold on the object.
    return e.process_id == r->process_id && e.object_id == r->object_id &&
           e.object_type == r->object_type && (e.kind == SM_AUTO_SHARED_OBJECT) == (is_auto != 0);
  });
}

int SM_object_locks_delete_user(SM_HANDLE* h, int32_t pid) {
  return delete_user<ObjectLocks>(h, pid);
}

int SM_object_locks_find_by_example(SM_HANDLE* h, const SM_OBJECT_LOCK* x, int32_t take_mutex,
                                    SM_OBJECT_LOCK_FUNCTION function, void* user_data) {
  if (h == nullptr) return TQ_FAILURE;
  if (x == nullptr || function == nullptr) return TQ_NULL_ARGUMENT;
  // A 0 in the example matches any value: object_id 0 with object_type 3 and application_id 0
  // selects the locks on objects of type 3. The example's process id and kind are not looked at.
  auto match = [](int32_t want, int32_t have) { return want == 0 || want == have; };
  return find_all<ObjectLocks>(
      h, take_mutex,
      [&](const SM_OBJECT_LOCK& e) {
        return match(x->object_id, e.object_id) && match(x->object_type, e.object_type) &&
               match(x->application_id, e.application_id);
      },
      function, user_data);
}

int SM_object_locks_display_used(SM_HANDLE* h, void (*function)(const SM_OBJECT_LOCK*)) {
  return display_used<ObjectLocks>(h, function, "OBJECT LOCKS IN USE:\n",
                                   SM_object_lock_display);
}

void SM_object_lock_display(const SM_OBJECT_LOCK* e, FILE* stream, int32_t number,
                            int32_t with_next) {
  // Kind 3 has a name here but no row in kObjectText, so request adds such a lock without
  // comparing it to others.
  static constexpr const char* kNames[4] = {"Shared Object", "Exclusive Object",
                                            "Auto Shared Object", "Auto Exclusive Object"};
  if (e == nullptr || stream == nullptr) return;
  const char* application = e->application_id == 1      ? "User"
                            : e->application_id == 999  ? "Orvanta Internal"
                            : e->application_id == 1001 ? "Strativa"
                                                        : "Other";
  if (number != 0) std::fprintf(stream, "%3d  ", number);
  std::fprintf(stream,
               "SID: %5d, Object Id: %3d, Object Type: %3d Application: [%s]  Lock Type: %s",
               e->process_id, e->object_id, e->object_type, application,
               name_of(e->kind, kNames, 0, 4));
  print_tail(stream, with_next, e->next);
}

}  // extern "C"

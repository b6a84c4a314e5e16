// Repair of the region's lists after a holder died inside a mutex: a process killed halfway
// through linking or unlinking leaves lists that lose entries, cross or run in a cycle. The
// taker of the abandoned mutex rebuilds them from the entry arrays alone: an entry is in use
// by its own fields (a lock by its process id, a registration by its time of last change).
// Entries a list still reaches keep their order there; in-use entries no list reaches are
// linked at the end of their list, so that a live holder keeps its lock; every other entry
// goes to the free list in index order. Heads and counts are recomputed. Walks are bounded by
// the capacity, and a field is written only where it changes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/svrsys/shared_region_internal.h"

namespace vek::sm {
namespace {

template <typename T, typename V>
void store(T& field, V value) {
  if (field != static_cast<T>(value)) field = static_cast<T>(value);
}

// A list of state, table or object locks: signed 16-bit links, -2 ends; header words head,
// head + 1 (first free) and head + 2 (count).
template <typename Entry>
void repair_signed(SM_HANDLE* h, Entry* entries, int capacity_word, int head_word) {
  int32_t* w = words(h);
  const int32_t n = w[capacity_word];
  std::vector<bool> reached(static_cast<std::size_t>(n), false);
  std::vector<int32_t> used;
  for (int32_t k = w[head_word], steps = 0; k >= 0 && k < n && steps < n; ++steps) {
    const auto uk = static_cast<std::size_t>(k);
    if (reached[uk] || entries[k].process_id == 0) break;
    reached[uk] = true;
    used.push_back(k);
    k = entries[k].next;
  }
  for (int32_t k = 0; k < n; ++k)
    if (!reached[static_cast<std::size_t>(k)] && entries[k].process_id != 0) used.push_back(k);
  auto link = [&](const std::vector<int32_t>& list, int word) {
    store(w[word], list.empty() ? kEnd : list.front());
    for (std::size_t i = 0; i < list.size(); ++i)
      store(entries[list[i]].next, i + 1 < list.size() ? list[i + 1] : kEnd);
  };
  std::vector<int32_t> free_entries;
  for (int32_t k = 0; k < n; ++k) {
    if (entries[k].process_id != 0) continue;
    // A free entry holds nothing but its link.
    const int16_t next = entries[k].next;
    Entry zero{};
    if (std::memcmp(&entries[k], &zero, sizeof zero) != 0) {
      entries[k] = zero;
      entries[k].next = next;
    }
    free_entries.push_back(k);
  }
  link(used, head_word);
  link(free_entries, head_word + 1);
  store(w[head_word + 2], static_cast<int32_t>(used.size()));
}

void repair_layer_locks(SM_HANDLE* h) {
  int32_t* w = words(h);
  auto* locks = reinterpret_cast<SM_LAYER_LOCK*>(h->layer_locks);
  const int32_t b = w[kWordLayerLocks];
  const int32_t e = w[kWordLayers];
  std::vector<bool> reached(static_cast<std::size_t>(b), false);
  std::vector<std::vector<int32_t>> lists(static_cast<std::size_t>(e));
  for (int32_t layer = 0; layer < e; ++layer) {
    int32_t k = static_cast<int32_t>(h->layer_words[layer] >> 16);
    for (int32_t steps = 0; k > 0 && k < b && steps < b; ++steps) {
      const auto uk = static_cast<std::size_t>(k);
      if (reached[uk] || locks[k].process_id == 0) break;
      reached[uk] = true;
      lists[static_cast<std::size_t>(layer)].push_back(k);
      k = locks[k].next;
    }
  }
  std::vector<int32_t> free_entries;
  for (int32_t k = 1; k < b; ++k) {
    if (reached[static_cast<std::size_t>(k)]) continue;
    SM_LAYER_LOCK& lock = locks[k];
    if (lock.process_id != 0 && lock.layer_id >= 1 && lock.layer_id <= e) {
      lists[static_cast<std::size_t>(lock.layer_id - 1)].push_back(k);
      continue;
    }
    // Free, or held for a layer that does not exist: a free entry holds nothing.
    const uint16_t next = lock.next;
    SM_LAYER_LOCK zero{};
    if (std::memcmp(&lock, &zero, sizeof zero) != 0) {
      lock = zero;
      lock.next = next;
    }
    free_entries.push_back(k);
  }
  auto link = [&](const std::vector<int32_t>& list) {
    for (std::size_t i = 0; i < list.size(); ++i)
      store(locks[list[i]].next, i + 1 < list.size() ? list[i + 1] : 0);
  };
  for (int32_t layer = 0; layer < e; ++layer) {
    const auto& list = lists[static_cast<std::size_t>(layer)];
    const uint32_t head = list.empty() ? 0u : static_cast<uint32_t>(list.front());
    store(h->layer_words[layer], (h->layer_words[layer] & 0xFFFFu) | (head << 16));
    link(list);
  }
  if (b > 0) store(locks[0].next, free_entries.empty() ? 0 : free_entries.front());
  link(free_entries);
}

}  // namespace

void repair_registrations(SM_HANDLE* h) {
  int32_t* w = words(h);
  auto* entries = reinterpret_cast<SM_REGISTRATION*>(h->registrations);
  const int32_t f = w[kWordRegistrations];
  // The list runs in ascending index order, so the set entries rebuild it whole.
  int32_t count = 0;
  int32_t* link = &w[kWordRegHead];
  for (int32_t k = 0; k < f; ++k) {
    if (entries[k].time_last_modified == 0) continue;
    store(*link, k);
    link = &entries[k].next;
    ++count;
  }
  store(*link, kEnd);
  store(w[kWordRegCount], count);
}

void repair_after_abandoned(SM_HANDLE* h, int order) {
  switch (order) {
    case kOrderLayerLock:
      repair_layer_locks(h);
      break;
    case kOrderStateLock:
      repair_signed(h, reinterpret_cast<SM_STATE_LOCK*>(h->state_locks), kWordStateLocks,
                    kWordStateHead);
      break;
    case kOrderTableLock:
      repair_signed(h, reinterpret_cast<SM_TABLE_LOCK*>(h->table_locks), kWordTableLocks,
                    kWordTableHead);
      break;
    case kOrderObjectLock:
      repair_signed(h, reinterpret_cast<SM_OBJECT_LOCK*>(h->object_locks), kWordObjectLocks,
                    kWordObjectHead);
      break;
    default:
      break;  // the counters are single words: nothing is ever half made
  }
}

}  // namespace vek::sm

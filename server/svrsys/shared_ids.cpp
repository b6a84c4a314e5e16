// Id counters, process slots and id ranges of the shared region: the instance-wide counters,
// layer, raster-column and registration numbers, feature-id ranges of layers, raster and band
// ids of raster columns, the change stamps and the process-information slots.
#include <ctime>
#include <cstring>

#include "outside/win32/win32.h"
#include "server/svrsys/shared_region_internal.h"
#include "vek/vek_codes.h"

namespace vek::sm {
namespace {

// Keeps the numbers that processes share through the region: next ids, taken layer and
// raster-column numbers, change stamps and process slots. Most entry points check their arguments
// and then change one word or array element inside a lambda that under runs for a given mutex
// kind. Raster, band and feature-id counters hold the next id to give, and 0 means not started, in
// which case a callback supplies the last number used. SM_layer_set_fid_start handles its mutex
// itself, because its callback runs with the mutex released. The process slots are searched by
// key, where key 0 marks a free slot.
int set_word(SM_HANDLE* h, int kind, int word, int32_t value) {
  return under(h, kind, [&] {
    words(h)[word] = value;
    return 0;
  });
}

// Layers are numbered from 1 to the count in word 7, and the arrays use layer - 1. The handle is
// read here, so callers test it for null first.
bool layer_ok(SM_HANDLE* h, int32_t layer) { return layer >= 1 && layer <= words(h)[7]; }
bool column_ok(SM_HANDLE* h, const TQ_RASCOLINFO* c) {
  return c != nullptr && c->raster_column_id >= 1 && c->raster_column_id <= words(h)[9];
}

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

// A feature-id claim whose process no longer runs. Claims carry only the pid, so a process is
// taken as running while its pid exists.
bool claimer_gone(int32_t pid) {
  return pid > 0 && process_start_time(pid) == 0;
}

// Gives the counter's value as the id and moves the counter on by one. While the counter is 0, the
// callback is asked for the last number used, or 0 is assumed without a callback. The callback
// runs inside the lambda, so the mutex stays held for its whole length.
int raster_get(SM_HANDLE* h, int kind, int32_t* counters, const TQ_RASCOLINFO* column,
               SM_RASTER_CALLBACK callback, void* user_data, int32_t* id, bool use_minimum) {
  if (h == nullptr || id == nullptr || !column_ok(h, column)) return TQ_INVALID_ARGUMENT;
  return under(h, kind, [&] {
    int32_t& counter = counters[column->raster_column_id - 1];
    int32_t v = counter;
    if (v == 0) {
      const int32_t r = callback != nullptr ? callback(user_data, column) : 0;
      // A negative callback result goes back to the caller with the counter still 0 and *id
      // unwritten, so the next call asks again.
      if (r < 0) return static_cast<int>(r);
      v = r + 1;
      // The minimum matters only at the start of a counter. With r = 41 and minimum_id 100, v goes
      // from 42 to 100, the caller gets 100 and the counter becomes 101.
      if (use_minimum && column->minimum_id > v) v = column->minimum_id;
    }
    *id = v;
    counter = v + 1;
    return 0;
  });
}

int raster_return(SM_HANDLE* h, int kind, int32_t* counters, const TQ_RASCOLINFO* column,
                  int32_t id) {
  if (h == nullptr || !column_ok(h, column)) return TQ_INVALID_ARGUMENT;
  return under(h, kind, [&] {
    int32_t& counter = counters[column->raster_column_id - 1];
    // Only the id given last can be taken back. With the counter at 101, returning 100 sets it to
    // 100, while returning 99 changes nothing, since 100 is already out.
    if (counter == id + 1) counter = id;
    return 0;
  });
}

int raster_clear(SM_HANDLE* h, int kind, int32_t* counters, const TQ_RASCOLINFO* column) {
  if (h == nullptr || !column_ok(h, column)) return TQ_INVALID_ARGUMENT;
  return under(h, kind, [&] {
    // Zero puts the counter back to not started, so the next raster_get asks its callback again.
    counters[column->raster_column_id - 1] = 0;
    return 0;
  });
}

// Returns the first slot with this key, or null when there is none or the handle is null.
// Searching for key 0 finds a free slot, which SM_pinfo_add relies on; the other callers must keep
// 0 out.
SM_PINFO* find_slot(SM_HANDLE* h, int32_t key) {
  if (h == nullptr) return nullptr;
  const int32_t n = words(h)[2];
  for (int32_t i = 0; i < n; ++i)
    if (h->pinfo[i].key == key) return &h->pinfo[i];
  return nullptr;
}

}  // namespace
}  // namespace vek::sm

using namespace vek::sm;

extern "C" {

int SM_next_state_id_set(SM_HANDLE* h, int32_t v) { return set_word(h, 10, 32, v); }
int SM_next_metadata_id_set(SM_HANDLE* h, int32_t v) { return set_word(h, 11, 33, v); }
int SM_next_locator_id_set(SM_HANDLE* h, int32_t v) { return set_word(h, 12, 34, v); }
int SM_next_version_id_set(SM_HANDLE* h, int32_t v) { return set_word(h, 13, 35, v); }
int SM_default_state_id_set(SM_HANDLE* h, int32_t v) {
  return set_word(h, SM_MUTEX_DEFAULT_STATE_ID, kWordDefaultState, v);
}

int SM_available_layer_ids_set(SM_HANDLE* h, const TQS_BITMAP* bits) {
  if (h == nullptr || bits == nullptr) return TQ_INVALID_ARGUMENT;
  return under(h, SM_MUTEX_LAYER_LOCK, [&] {
    const int32_t e = words(h)[7];
    // Bit i stands for layer i + 1, so bit 4 writes 5 into the low half of the fifth word. The
    // high half is the head of that layer's lock list and must survive, which is also why the
    // layer lock mutex is taken.
    for (int i = TQS_Bitmap_Scan(bits, 0, 1); i >= 0 && i < e; i = TQS_Bitmap_Scan(bits, i + 1, 1))
      h->layer_words[i] = (h->layer_words[i] & 0xFFFF0000u) | static_cast<uint32_t>(i + 1);
    return 0;
  });
}

int SM_return_layer_id(SM_HANDLE* h, int32_t id) {
  if (h == nullptr || !layer_ok(h, id)) return TQ_INVALID_ARGUMENT;
  return under(h, SM_MUTEX_LAYER_LOCK, [&] {
    // Clears the layer number alone; the lock list head in the high half stays.
    h->layer_words[id - 1] &= 0xFFFF0000u;
    return 0;
  });
}

int SM_available_rastercolumn_ids_set(SM_HANDLE* h, const TQS_BITMAP* bits) {
  if (h == nullptr || bits == nullptr) return TQ_INVALID_ARGUMENT;
  return under(h, SM_MUTEX_RASTER_ID, [&] {
    const int32_t r = words(h)[9];
    // Bit i marks raster column i + 1 as used. Bits at or beyond the column count are ignored, and
    // columns whose bit is clear keep their flag.
    for (int i = TQS_Bitmap_Scan(bits, 0, 1); i >= 0 && i < r; i = TQS_Bitmap_Scan(bits, i + 1, 1))
      h->rastercolumn_used[i] = 1;
    return 0;
  });
}

int SM_return_rastercolumn_id(SM_HANDLE* h, int32_t id) {
  if (h == nullptr || id < 1 || id > words(h)[9]) return TQ_INVALID_ARGUMENT;
  return under(h, SM_MUTEX_RASTER_ID, [&] {
    h->rastercolumn_used[id - 1] = 0;
    return 0;
  });
}

int SM_return_registration_id(SM_HANDLE* h, int32_t id) {
  if (h == nullptr || id < 1 || id > words(h)[8]) return TQ_INVALID_ARGUMENT;
  if (SM_rwguard_lock(h, SM_GUARD_EXCLUSIVE) != 0) return TQ_FAILURE;
  // Zeroes just the first four bytes of the registration entry, under the exclusive guard instead
  // of a mutex.
  std::memset(h->registrations + static_cast<uint32_t>(id - 1) * SM_REGISTRATION_SIZE, 0, 4);
  SM_rwguard_unlock(h);
  return 0;
}

// Starts a layer's feature-id counter once, whichever process comes first. The counter has three
// states: 0 not started, positive the next id, negative the claim of the process whose pid is the
// value without its sign. A counter that is already positive is left alone and the call succeeds.
int SM_layer_set_fid_start(SM_HANDLE* h, int32_t layer, SM_FID_CALLBACK callback,
                           void* user_data) {
  if (h == nullptr || !layer_ok(h, layer)) return TQ_INVALID_ARGUMENT;
  int32_t& counter = h->next_fids[layer - 1];
  for (;;) {
    if (SM_mutex_lock(h, SM_MUTEX_FID) != 0) return TQ_FAILURE;
    int32_t v = counter;
    // Without a callback the counter is set to 1 whatever it held, even a claim or a running
    // number.
    if (callback == nullptr) {
      counter = 1;
      return SM_mutex_unlock(h, SM_MUTEX_FID);
    }
    if (v < 0 && claimer_gone(-v)) {
      counter = 0;  // the claimer died before its callback returned: start it here
      v = 0;
    }
    if (v == 0) {
      // The claim is written before the mutex is released, so other processes see a negative value
      // and wait while the callback runs without blocking the other layers.
      counter = -h->process_id;
      if (SM_mutex_unlock(h, SM_MUTEX_FID) != 0) return TQ_FAILURE;
      test_pause("fid_claimed");
      const int32_t r = callback(user_data, layer);
      if (SM_mutex_lock(h, SM_MUTEX_FID) != 0) return TQ_FAILURE;
      // A result of 250 means 250 is the last id used, so the counter becomes 251. A negative
      // result gives up the claim by writing 0, which lets another process try.
      counter = r >= 0 ? r + 1 : 0;
      if (SM_mutex_unlock(h, SM_MUTEX_FID) != 0) return TQ_FAILURE;
      return r >= 0 ? 0 : r;
    }
    if (SM_mutex_unlock(h, SM_MUTEX_FID) != 0) return TQ_FAILURE;
    if (v > 0) return 0;
    // Another process is starting it: wait in one-second steps.
    for (;;) {
      Sleep(1000);
      if (SM_mutex_lock(h, SM_MUTEX_FID) != 0) return TQ_FAILURE;
      v = counter;
      if (SM_mutex_unlock(h, SM_MUTEX_FID) != 0) return TQ_FAILURE;
      // The wait ends when the counter is started, given up, or claimed by a process that has
      // ended. In the last two cases the outer loop looks again under the mutex, and only there is
      // a claim taken over.
      if (v >= 0 || claimer_gone(-v)) break;
    }
    if (v > 0) return 0;
  }
}

// Reserves n ids in a row and returns the first: with the counter at 101 and n = 50 the caller
// owns 101 to 150 and the counter becomes 151. The counter is used as it stands, so
// SM_layer_set_fid_start must have finished for the layer before.
int32_t SM_layer_get_fid_range(SM_HANDLE* h, int32_t layer, int32_t n) {
  if (h == nullptr || !layer_ok(h, layer)) return TQ_INVALID_ARGUMENT;
  int32_t first = 0;
  const int rc = under(h, SM_MUTEX_FID, [&] {
    first = h->next_fids[layer - 1];
    h->next_fids[layer - 1] = first + n;
    return 0;
  });
  return rc != 0 ? rc : first;
}

int SM_layer_clear_fids(SM_HANDLE* h, int32_t layer) {
  if (h == nullptr || !layer_ok(h, layer)) return TQ_INVALID_ARGUMENT;
  return under(h, SM_MUTEX_FID, [&] {
    h->next_fids[layer - 1] = 0;
    return 0;
  });
}

int SM_layer_touch(SM_HANDLE* h, int32_t layer) {
  if (h == nullptr || !layer_ok(h, layer)) return TQ_INVALID_ARGUMENT;
  uint32_t& stamp = h->layer_stamps[layer - 1];
  const uint32_t t = now();
  const uint32_t old = stamp;
  // The new stamp differs from the old one even within a single second. At time 1000 an untouched
  // layer gets 1001, the next touch 1000 and the one after it 1001, so a change shows as a
  // different value, not as a larger one.
  stamp = (old == t || old == 0) ? t + 1 : t;
  return 0;
}

uint32_t SM_layer_get_time_last_modified(SM_HANDLE* h, int32_t layer) {
  if (h == nullptr || !layer_ok(h, layer)) return 0;
  return h->layer_stamps[layer - 1];
}

int SM_raster_get_id(SM_HANDLE* h, const TQ_RASCOLINFO* column, SM_RASTER_CALLBACK callback,
                     void* user_data, int32_t* id) {
  // The array is picked before raster_get can test the handle, hence the null check in the
  // argument.
  return raster_get(h, SM_MUTEX_RASTER_ID, h ? h->next_raster_ids : nullptr, column, callback,
                    user_data, id, true);
}
int SM_rasterband_get_id(SM_HANDLE* h, const TQ_RASCOLINFO* column, SM_RASTER_CALLBACK callback,
                         void* user_data, int32_t* id) {
  // Band numbers pass false, so the column's minimum_id has no influence on them.
  return raster_get(h, SM_MUTEX_BAND_ID, h ? h->next_band_ids : nullptr, column, callback,
                    user_data, id, false);
}
int SM_raster_return_id(SM_HANDLE* h, const TQ_RASCOLINFO* column, int32_t id) {
  return raster_return(h, SM_MUTEX_RASTER_ID, h ? h->next_raster_ids : nullptr, column, id);
}
int SM_rasterband_return_id(SM_HANDLE* h, const TQ_RASCOLINFO* column, int32_t id) {
  return raster_return(h, SM_MUTEX_BAND_ID, h ? h->next_band_ids : nullptr, column, id);
}
int SM_raster_clear_ids(SM_HANDLE* h, const TQ_RASCOLINFO* column) {
  return raster_clear(h, SM_MUTEX_RASTER_ID, h ? h->next_raster_ids : nullptr, column);
}
int SM_rasterband_clear_ids(SM_HANDLE* h, const TQ_RASCOLINFO* column) {
  return raster_clear(h, SM_MUTEX_BAND_ID, h ? h->next_band_ids : nullptr, column);
}

int SM_states_set_last_modified(SM_HANDLE* h, uint32_t t) {
  return under(h, SM_MUTEX_STATE, [&] {
    uint32_t& stamp = reinterpret_cast<uint32_t*>(words(h))[kWordStatesStamp];
    // Moves the stamp forward even when the caller's time is not newer: with the stamp at 500, a
    // time of 480 gives 501.
    stamp = t > stamp ? t : stamp + 1;
    return 0;
  });
}

int SM_states_get_last_modified(SM_HANDLE* h, uint32_t* t) {
  if (t == nullptr) return TQ_INVALID_ARGUMENT;
  return under(h, SM_MUTEX_STATE, [&] {
    *t = reinterpret_cast<uint32_t*>(words(h))[kWordStatesStamp];
    return 0;
  });
}

SM_PINFO* SM_pinfo_find(SM_HANDLE* h, int32_t key) { return find_slot(h, key); }
SM_PINFO* SM_pinfo_find_by_server(SM_HANDLE* h, int32_t key) { return find_slot(h, key); }

int SM_pinfo_add(SM_HANDLE* h, int32_t pid) {
  SM_PINFO* slot = find_slot(h, 0);
  if (slot == nullptr || pid == 0) return TQ_FAILURE;
  std::memset(slot, 0, sizeof *slot);
  slot->process_id = pid;
  slot->start_time = now();
  // The key is written after the rest, so find_slot cannot return the slot under this pid until it
  // is filled.
  slot->key = pid;
  ++words(h)[kWordSlotsUsed];
  return 0;
}

int SM_pinfo_delete(SM_HANDLE* h, int32_t pid) {
  // Pid 0 is refused first, because looking for key 0 would find a free slot and lower the count
  // for nothing.
  SM_PINFO* slot = pid != 0 ? find_slot(h, pid) : nullptr;
  if (slot == nullptr) return TQ_FAILURE;
  slot->key = 0;
  --words(h)[kWordSlotsUsed];
  return 0;
}

int SM_pinfo_update(SM_HANDLE* h, const SM_PINFO* record) {
  if (record == nullptr || record->key == 0) return TQ_PROCESS_SLOT_NOEXIST;
  SM_PINFO* slot = find_slot(h, record->key);
  if (slot == nullptr) return TQ_PROCESS_SLOT_NOEXIST;
  // The whole record replaces the slot. Both keys are equal at this point, so the slot is still
  // found under the same key.
  std::memcpy(slot, record, sizeof *slot);
  return 0;
}

// Mode 1 starts a scan and already delivers the first record, mode 2 delivers the next one and
// mode 3 closes the scan. The cursor lives in the handle, so a handle carries one scan at a time.
int SM_pinfo_scan(SM_HANDLE* h, int32_t mode, SM_PINFO* record) {
  if (h == nullptr) return TQ_FAILURE;
  if (mode == 3) {
    h->scan_cursor = nullptr;
    return 0;
  }
  if (mode == 1) {
    h->scan_cursor = h->pinfo;
  } else if (mode != 2) {
    return TQ_INVALID_ARGUMENT;
  } else if (h->scan_cursor == nullptr) {
    return TQ_SCAN_NOT_OPEN;
  }
  SM_PINFO* end = h->pinfo + words(h)[2];
  while (h->scan_cursor < end && h->scan_cursor->key == 0) ++h->scan_cursor;
  if (h->scan_cursor >= end) {
    // Reaching the end also closes the scan, so a further mode 2 call gets TQ_SCAN_NOT_OPEN until
    // mode 1 starts again.
    h->scan_cursor = nullptr;
    return TQ_FINISHED;
  }
  if (record != nullptr) std::memcpy(record, h->scan_cursor, sizeof *record);
  ++h->scan_cursor;
  return 0;
}

}  // extern "C"

// What a server keeps in its process slot's host words for the listener's user and
// statistics lists: the database user's name, then the requests served so far and the
// client's transport (1: XDR).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vek/shared_region.h"

namespace vek::hosts {

struct SlotCounters {
  std::int32_t requests;
  std::int32_t xdr;
};
inline constexpr std::size_t kSlotUserBytes = 32;
inline constexpr std::size_t kSlotCountersAt = kSlotUserBytes;
static_assert(kSlotCountersAt + sizeof(SlotCounters) <= sizeof(SM_PINFO::host_data),
              "the counters fit the slot");

inline SlotCounters slot_counters(const SM_PINFO& slot) {
  SlotCounters c{};
  std::memcpy(&c, slot.host_data + kSlotCountersAt, sizeof c);
  return c;
}

}  // namespace vek::hosts

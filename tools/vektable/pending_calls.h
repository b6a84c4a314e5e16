// The release of a state list the client API may not carry yet. It is declared weak: where
// the library lacks it, its address is null and release_states frees the list here, as the
// library allocates it (the list, each record and each record's lineage with malloc).
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "vek/tq_records.h"
#include "vekapi/tq_api.h"

extern "C" void TQ_state_free_info_list(int32_t count, TQ_STATEINFO** states)
    __attribute__((weak));

namespace vek::vektable {

inline void release_states(int32_t count, TQ_STATEINFO** states) {
  if (TQ_state_free_info_list != nullptr) {
    TQ_state_free_info_list(count, states);
    return;
  }
  if (states == nullptr) return;
  for (int32_t k = 0; k < count; ++k) {
    if (states[k] != nullptr) free(states[k]->lineage);
    free(states[k]);
  }
  free(states);
}

}  // namespace vek::vektable

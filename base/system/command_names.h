// The request codes: their names (for the protocol trace) and their codes for a peer
// of the older protocol.
#pragma once

#include <cstdint>

#include "vek/vek_export.h"

inline constexpr int VEK_COMMAND_COUNT = 221;

// Exported for the host programs, whose request table follows these names and which read
// an old-protocol peer's codes.
extern "C" {
// Indexed by request code 0 to VEK_COMMAND_COUNT - 1.
VEK_EXPORT extern const char* const COMMAND_NAMES[VEK_COMMAND_COUNT];
// The older peer's code for each request, -1 where it has none.
VEK_EXPORT extern const int32_t OLD_COMMAND_CODES[VEK_COMMAND_COUNT];
}

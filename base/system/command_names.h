// The 218 request codes: their names (for the protocol trace) and their codes for a peer
// of the older protocol.
#pragma once

#include <cstdint>

inline constexpr int VEK_COMMAND_COUNT = 218;

extern "C" {
// Indexed by request code 0 to 217.
extern const char* const COMMAND_NAMES[VEK_COMMAND_COUNT];
// The older peer's code for each request, -1 where it has none.
extern const int32_t OLD_COMMAND_CODES[VEK_COMMAND_COUNT];
}

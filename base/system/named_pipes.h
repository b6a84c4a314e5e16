// The named-pipe transport's string reader for callers that know their buffer's size.
#pragma once

#include <cstddef>

namespace vek::lo {

// Reads a string into buffer (room bytes with the terminator): -1 for a failed read, a
// length of 0, or one that does not fit.
int read_string(void* handle, char* buffer, std::size_t room);

}  // namespace vek::lo

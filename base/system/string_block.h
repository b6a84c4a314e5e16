// String blocks: count pointers followed by count zeroed strings of one width, in one
// allocation that the holder releases with a single free().
#pragma once

#include <cstdint>

namespace vek::ch {

// Null when count or width is not above 0, or memory runs out.
char** alloc_string_block(std::int32_t count, std::int32_t width);

}  // namespace vek::ch

// The text of each result code, from the one table in vek/vek_codes.def.
#pragma once

#include <string_view>

#include "vek/vek_codes.h"

namespace vek {

// What base/system gives when it cannot allocate: -999, the number the code table names for
// a shared region that already exists (the two meanings share it; no caller tells them
// apart).
inline constexpr int kOutOfMemory = TQ_SHARED_REGION_EXISTS;

// The table's text for code, or "Unknown result code" for a value the table lacks.
std::string_view code_text(int code) noexcept;

}  // namespace vek

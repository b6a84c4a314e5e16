// The text of each result code, from the one table in vek/vek_codes.def.
#pragma once

#include <string_view>

#include "vek/vek_codes.h"

namespace vek {

// The table's text for code, or "Unknown result code" for a value the table lacks.
std::string_view code_text(int code) noexcept;

}  // namespace vek

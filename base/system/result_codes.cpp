// Result code texts.
#include "base/system/result_codes.h"

namespace vek {

// Looks the code up in a switch whose cases the preprocessor expands from the code table.
std::string_view code_text(int code) noexcept {
  switch (code) {
#define X(name, value, text) \
  case (value):              \
    return text;
#include "vek/vek_codes.def"
#undef X
    default:
      return "Unknown result code";
  }
}

}  // namespace vek

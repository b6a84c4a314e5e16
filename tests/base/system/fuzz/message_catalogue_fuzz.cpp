// A message catalogue file as a translator may write it: loaded and indexed, every entry's
// span lies inside the text and the lists end where they say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scratch_home.h"
#include "vek/tqs_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 18) return 0;
  vek::fuzz::ScratchHome::get().write("locale/msg/xx/fuzz_error.msg", data, size);
  MESSAGE_CATALOGUE c{};
  if (read_message("fuzz", "xx", &c) == 0) {
    const std::size_t length = c.text != nullptr ? std::strlen(c.text) : 0;
    const auto inside = [&](char* const* list, int32_t count) {
      for (int32_t k = 0; list != nullptr && k <= count; ++k) {
        if (list[k] < c.text || list[k] > c.text + length) __builtin_trap();
        if (k > 0 && list[k] < list[k - 1]) __builtin_trap();
      }
    };
    inside(c.errors, c.error_count);
    inside(c.warnings, c.warning_count);
  }
  std::free(c.text), std::free(c.errors), std::free(c.warnings);
  return 0;
}

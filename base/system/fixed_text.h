// Text into a fixed field of a record: the one copy every record of the system uses. The
// caller chooses what a text longer than the field does, per field: cut (a message, a name
// echoed back) or refuse (a name that must arrive whole).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vek::tqs {

enum class TooLong {
  kCut,     // the text is cut to capacity - 1 bytes
  kRefuse,  // the field is left alone and the copy answers false
};

// Copies text and its terminator into field (capacity bytes; nothing for 0). False only
// when a refused text does not fit. With pad, the bytes past the terminator are zeroed, for
// records written out whole.
inline bool store_text(char* field, std::size_t capacity, std::string_view text, TooLong too_long,
                       bool pad = false) {
  if (capacity == 0) return too_long == TooLong::kCut;
  if (text.size() >= capacity && too_long == TooLong::kRefuse) return false;
  const std::size_t n = text.size() < capacity ? text.size() : capacity - 1;
  if (n > 0) std::memcpy(field, text.data(), n);
  if (pad) {
    std::memset(field + n, 0, capacity - n);
  } else {
    field[n] = '\0';
  }
  return true;
}

}  // namespace vek::tqs

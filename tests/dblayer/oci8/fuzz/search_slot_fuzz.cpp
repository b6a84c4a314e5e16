// Points slots as a fetch leaves them: the length a slot is taken to hold must lie inside the
// slot's returned bytes, and a value said to be longer must be longer than them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dblayer/oci8/search/search_cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Returned length, indicator and a return-code selector, then the slot's bytes.
  if (size < 5 || size > (1u << 16)) return 0;
  uint16_t returned = 0;
  int16_t indicator = 0;
  std::memcpy(&returned, data, 2);
  std::memcpy(&indicator, data + 2, 2);
  const int32_t codes[3] = {0, 1405, 1406};
  const int32_t rcode = codes[data[4] % 3];
  // The slot in a block of its own size, so that a read past it is seen.
  std::vector<unsigned char> slot(data + 5, data + size);
  int32_t length = 0;
  const int held = db_search_slot_length(slot, returned, indicator, rcode, &length);
  if (held == 0) {
    if (length < 8 || length > returned || static_cast<std::size_t>(length) > slot.size()) std::abort();
    std::vector<unsigned char> copy(slot.begin(), slot.begin() + length);
    if (copy.size() != static_cast<std::size_t>(length)) std::abort();
  } else if (held == 1) {
    if (length <= returned) std::abort();
  } else if (length != 0) {
    std::abort();
  }
  return 0;
}

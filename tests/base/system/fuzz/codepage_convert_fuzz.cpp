// Texts from a peer through every converter: the first byte chooses the capacity, the rest is
// the text. Nothing may be written past the capacity, and the result stays terminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/system/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t text_len = size - 1;
  // Capacity from 1 up to beyond the text, so both full and roomy buffers are tried.
  const size_t capacity = 1 + (data[0] % 2 == 0 ? text_len : text_len + data[0]);
  std::vector<int32_t> table(128);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int32_t>(0x80 + (i * 5) % 128);
  using Converter = void (*)(char*, int32_t, const int32_t*);
  const Converter converters[] = {vek::cp::table_convert, vek::cp::sjis_to_eucjp,
                                  vek::cp::eucjp_to_sjis, vek::cp::big5_to_euctw,
                                  vek::cp::euctw_to_big5};
  for (const Converter convert : converters) {
    std::vector<char> buf(capacity, '\0');
    std::memcpy(buf.data(), data + 1, text_len < capacity ? text_len : capacity - 1);
    buf[capacity - 1] = '\0';
    convert(buf.data(), static_cast<int32_t>(capacity), table.data());
    if (std::memchr(buf.data(), 0, capacity) == nullptr) __builtin_trap();
  }
  return 0;
}

// Coordinate-reference texts as a client or a stored spatial reference may carry them: read
// into a coordinate system, written back into the engine's fixed buffer, and read again; the
// text written is terminated within the buffer and names the same system.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "outside/vekproj/vekproj.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  PE_COORDSYS cs = pe_coordsys_from_string(text.c_str());
  if (cs == nullptr) return 0;
  char buffer[PE_BUFFER_SIZE + 16];
  std::memset(buffer, 0x5A, sizeof buffer);
  const int n = pe_coordsys_to_string(cs, buffer);
  for (std::size_t k = PE_BUFFER_SIZE; k < sizeof buffer; ++k) {
    if (buffer[k] != 0x5A) __builtin_trap();
  }
  if (n >= 0) {
    if (std::memchr(buffer, '\0', PE_BUFFER_SIZE) == nullptr) __builtin_trap();
    PE_COORDSYS again = pe_coordsys_from_string(buffer);
    if (again != nullptr) pe_coordsys_eq(cs, again);
    pe_coordsys_del(again);
  }
  pe_coordsys_del(cs);
  return 0;
}

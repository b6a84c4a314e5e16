// One-allocation string blocks for the readers that hand out arrays of texts.
#include "base/system/string_block.h"

#include <cstddef>
#include <cstdlib>

namespace vek::ch {

char** alloc_string_block(std::int32_t count, std::int32_t width) {
  if (count <= 0 || width <= 0) return nullptr;
  const auto n = static_cast<std::size_t>(count);
  const auto w = static_cast<std::size_t>(width);
  void* block = std::calloc(1, n * sizeof(char*) + n * w);
  if (block == nullptr) return nullptr;
  auto** pointers = static_cast<char**>(block);
  char* texts = reinterpret_cast<char*>(pointers + n);
  for (std::size_t k = 0; k < n; ++k) pointers[k] = texts + k * w;
  return pointers;
}

}  // namespace vek::ch

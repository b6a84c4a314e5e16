// Work buffers: pages from mmap above 4095 bytes, the heap below. The size chooses the
// allocator on both sides, so the caller frees with the size it allocated.
#include <sys/mman.h>

#include <cstdlib>

#include "vek/tqs_compress.h"
#include "vek/vek_codes.h"

namespace {
constexpr size_t kHeapLimit = 4095;
}

extern "C" void* TQS_buffer_alloc(size_t size) {
  if (size == 0) return nullptr;
  if (size > kHeapLimit) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;  // anonymous pages come zero-filled
  }
  return std::calloc(1, size);
}

extern "C" int TQS_buffer_free(void* address, size_t size) {
  if (address == nullptr) return TQ_NULL_ARGUMENT;
  if (size == 0) return TQ_INVALID_ARGUMENT;
  if (size > kHeapLimit) return munmap(address, size) == 0 ? TQ_SUCCESS : TQ_FAILURE;
  std::free(address);
  return TQ_SUCCESS;
}

// Fuzz target for the decompressing stream: any bytes from a peer go through one reused
// stream into a bounded destination; a second, valid buffer must still decode afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vek/tqs_compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TQS_ZSTREAM* stream = [] {
    TQS_ZSTREAM* s = nullptr;
    if (TQS_inflate_init(&s) != 0) std::abort();
    return s;
  }();
  std::vector<unsigned char> out(4096);
  uint32_t length = static_cast<uint32_t>(out.size());
  TQS_inflate_buffer(stream, out.data(), &length, data, static_cast<uint32_t>(size));
  if (length > out.size()) std::abort();

  // "abc" compressed by zlib at the default level.
  static const unsigned char abc[] = {0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06,
                                      0x00, 0x02, 0x4d, 0x01, 0x27};
  length = static_cast<uint32_t>(out.size());
  if (TQS_inflate_buffer(stream, out.data(), &length, abc, sizeof abc) != 0 || length != 3 ||
      out[0] != 'a' || out[2] != 'c') {
    std::abort();  // a bad buffer must not spoil the stream
  }
  return 0;
}

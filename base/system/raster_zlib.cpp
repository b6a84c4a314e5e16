// Stand-in for the shared one-shot zlib wrappers and work buffers until the common ones are
// in the tree: the same calls, behaviour and reset rule, kept private to the raster codecs.
#include "base/system/raster_zlib.h"

#include <sys/mman.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "vek/tqs_debug.h"

// The direction is fixed when the record is made. S_run refuses a call for the other direction,
// and zs_end uses it to pick the matching zlib end call.
struct TQS_ZSTREAM {
  std::int32_t direction;  // 1 compressing, 0 decompressing
  z_stream z;
};

namespace vek::raster {
namespace {

int S_init(TQS_ZSTREAM** out, int direction) {
  if (out == nullptr) return -65;
  *out = nullptr;
  // The zero fill matters: deflateInit and inflateInit read zalloc, zfree and opaque, and null
  // there selects zlib's own allocator.
  auto* record = static_cast<TQS_ZSTREAM*>(std::calloc(1, sizeof(TQS_ZSTREAM)));
  if (record == nullptr) return -1;
  record->direction = direction;
  const int rc = direction == 1 ? deflateInit(&record->z, Z_DEFAULT_COMPRESSION)
                                : inflateInit(&record->z);
  if (rc != Z_OK) {
    std::free(record);
    return -1;
  }
  *out = record;
  return 0;
}

// dest_len carries the capacity in and the produced length out. On a failure it keeps the
// capacity, so it must not be read as a length then.
int S_run(TQS_ZSTREAM* stream, int direction, void* dest, int* dest_len, const void* src,
          int src_len) {
  if (stream == nullptr || stream->direction != direction) return -66;
  z_stream& z = stream->z;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(src));
  z.avail_in = static_cast<uInt>(src_len);
  z.next_out = static_cast<Bytef*>(dest);
  z.avail_out = static_cast<uInt>(*dest_len);
  const int rc = direction == 1 ? deflate(&z, Z_FINISH) : inflate(&z, Z_FINISH);
  // The total has to be read before the reset below, which sets total_out back to 0.
  const auto produced = z.total_out;
  // Reset after a failure too, so that one bad block does not poison the next.
  const int reset = direction == 1 ? deflateReset(&z) : inflateReset(&z);
  // With Z_FINISH only Z_STREAM_END means the whole block went through. Z_OK here means the output
  // space ran out, so the message shows Z_BUF_ERROR (-5) instead of 0.
  if (rc != Z_STREAM_END) {
    TQS_print_debug(stderr, direction == 1 ? "ZLIB deflate error: %d\n" : "ZLIB inflate error: %d\n",
                    rc == Z_OK ? Z_BUF_ERROR : rc);
    return -1;
  }
  if (reset != Z_OK) {
    TQS_print_debug(stderr,
                    direction == 1 ? "ZLIB deflateReset error: %d\n" : "ZLIB inflateReset error: %d\n",
                    reset);
    return -1;
  }
  *dest_len = static_cast<int>(produced);
  return 0;
}

}  // namespace

int zs_deflate_init(TQS_ZSTREAM** out) { return S_init(out, 1); }
int zs_inflate_init(TQS_ZSTREAM** out) { return S_init(out, 0); }

int zs_end(TQS_ZSTREAM* stream) {
  if (stream == nullptr) return 0;
  // The record is freed whatever zlib answers, so the stream must not be used again even after -1.
  const int rc = stream->direction == 1 ? deflateEnd(&stream->z) : inflateEnd(&stream->z);
  std::free(stream);
  return rc == Z_OK ? 0 : -1;
}

int zs_deflate(TQS_ZSTREAM* stream, void* dest, int* dest_len, const void* src, int src_len) {
  return S_run(stream, 1, dest, dest_len, src, src_len);
}

int zs_inflate(TQS_ZSTREAM* stream, void* dest, int* dest_len, const void* src, int src_len) {
  return S_run(stream, 0, dest, dest_len, src, src_len);
}

void* work_alloc(int size) {
  if (size <= 0) return nullptr;
  // Anonymous pages arrive zeroed, which matches calloc below. work_free repeats this test on its
  // own size argument: 4096 bytes go to munmap, 4095 to free, so a different size could pick the
  // wrong release.
  if (size > 4095) {
    void* pages = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
  }
  return std::calloc(1, static_cast<std::size_t>(size));
}

void work_free(void* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  if (size > 4095) {
    munmap(buffer, static_cast<std::size_t>(size));
  } else {
    std::free(buffer);
  }
}

}  // namespace vek::raster

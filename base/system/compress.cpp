// One-shot zlib compression over a reusable stream (raster tiles and pixel blocks), and
// zlib's own one-shot compress/uncompress. Failures are echoed through TQS_print_debug with
// zlib's status.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "vek/tqs_compress.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

// Compresses and expands whole buffers with zlib, either through a heap-held stream reused from
// one buffer to the next or through zlib's own calls that need no stream. A stream remembers the
// direction it was made for, and running or ending it in the other direction is refused. The
// caller makes a stream, runs buffers through it one after another and ends it with the function
// of the same direction. In both ways the destination length goes in as the capacity and comes
// back as the bytes produced, changed only on success.
struct TQS_ZSTREAM {
  int32_t direction;  // kCompressing or kDecompressing
  z_stream zs;
};

namespace {

constexpr int32_t kDecompressing = 0;
constexpr int32_t kCompressing = 1;

int make_stream(TQS_ZSTREAM** out, int32_t direction) {
  if (out == nullptr) return TQ_NULL_ARGUMENT;
  *out = nullptr;
  // The zero fill is needed: zlib reads the allocator fields during setup, and null there selects
  // its default allocator. inflateInit also expects the input fields to be set beforehand.
  auto* stream = static_cast<TQS_ZSTREAM*>(std::calloc(1, sizeof(TQS_ZSTREAM)));
  if (stream == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  stream->direction = direction;
  const int rc = direction == kCompressing ? deflateInit(&stream->zs, Z_DEFAULT_COMPRESSION)
                                           : inflateInit(&stream->zs);
  if (rc != Z_OK) {
    TQS_print_debug(
        stderr,
        direction == kCompressing ? "ZLIB deflateInit error: %d\n" : "ZLIB inflateInit error: %d\n",
        rc);
    // zlib holds nothing after a failed init, so only the wrapper is freed; the caller's pointer
    // stays null.
    std::free(stream);
    return TQ_FAILURE;
  }
  *out = stream;
  return TQ_SUCCESS;
}

// Frees the stream even when zlib reports an error, so the handle is gone after TQ_FAILURE. A
// wrong direction returns before that and leaves the stream alive.
int end_stream(TQS_ZSTREAM* stream, int32_t direction) {
  if (stream == nullptr) return TQ_NULL_ARGUMENT;
  if (stream->direction != direction) return TQ_INVALID_ARGUMENT;
  const int rc = direction == kCompressing ? deflateEnd(&stream->zs) : inflateEnd(&stream->zs);
  std::free(stream);
  if (rc != Z_OK) {
    TQS_print_debug(
        stderr,
        direction == kCompressing ? "ZLIB deflateEnd error: %d\n" : "ZLIB inflateEnd error: %d\n",
        rc);
    return TQ_FAILURE;
  }
  return TQ_SUCCESS;
}

// Runs one whole buffer through the stream with the finishing flush and resets it. The reset
// also follows a failed call: a stream left mid-way would corrupt the next buffer.
int one_shot(TQS_ZSTREAM* stream, int32_t direction, void* destination,
             uint32_t* destination_length, const void* source, uint32_t source_length) {
  // A null source is accepted when its length is zero, so an empty buffer can be compressed.
  if (stream == nullptr || destination == nullptr || destination_length == nullptr ||
      (source == nullptr && source_length > 0)) {
    return TQ_NULL_ARGUMENT;
  }
  if (stream->direction != direction) return TQ_INVALID_ARGUMENT;
  z_stream& zs = stream->zs;
  // zlib's input pointer is not const, but it never writes through it.
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  zs.avail_in = source_length;
  zs.next_out = static_cast<Bytef*>(destination);
  zs.avail_out = *destination_length;
  const bool compressing = direction == kCompressing;
  // Z_FINISH asks for the whole result in one call, so anything but Z_STREAM_END is a failure. A
  // destination that is too small ends there too, possibly with part of the output already
  // written.
  const int rc = compressing ? deflate(&zs, Z_FINISH) : inflate(&zs, Z_FINISH);
  // Read before the reset, which sets total_out back to zero. Since each buffer starts on a fresh
  // or reset stream, the total covers this buffer alone: 5000 bytes after an earlier 3000 give
  // 5000, not 8000.
  const uLong produced = zs.total_out;
  int result = TQ_SUCCESS;
  if (rc != Z_STREAM_END) {
    TQS_print_debug(stderr, compressing ? "ZLIB deflate error: %d\n" : "ZLIB inflate error: %d\n",
                    rc);
    result = TQ_FAILURE;
  }
  const int reset = compressing ? deflateReset(&zs) : inflateReset(&zs);
  if (reset != Z_OK) {
    TQS_print_debug(stderr,
                    compressing ? "ZLIB deflateReset error: %d\n" : "ZLIB inflateReset error: %d\n",
                    reset);
    result = TQ_FAILURE;
  }
  if (result == TQ_SUCCESS) *destination_length = static_cast<uint32_t>(produced);
  return result;
}

}  // namespace

extern "C" int TQS_deflate_init(TQS_ZSTREAM** out) { return make_stream(out, kCompressing); }
extern "C" int TQS_inflate_init(TQS_ZSTREAM** out) { return make_stream(out, kDecompressing); }
extern "C" int TQS_deflate_end(TQS_ZSTREAM* stream) { return end_stream(stream, kCompressing); }
extern "C" int TQS_inflate_end(TQS_ZSTREAM* stream) { return end_stream(stream, kDecompressing); }

extern "C" int TQS_deflate_buffer(TQS_ZSTREAM* stream, void* destination,
                                  uint32_t* destination_length, const void* source,
                                  uint32_t source_length) {
  return one_shot(stream, kCompressing, destination, destination_length, source, source_length);
}

extern "C" int TQS_inflate_buffer(TQS_ZSTREAM* stream, void* destination,
                                  uint32_t* destination_length, const void* source,
                                  uint32_t source_length) {
  return one_shot(stream, kDecompressing, destination, destination_length, source, source_length);
}

extern "C" int TQS_compress_buffer(void* destination, uint32_t* destination_length,
                                   const void* source, uint32_t source_length) {
  if (destination == nullptr || destination_length == nullptr ||
      (source == nullptr && source_length > 0)) {
    return TQ_NULL_ARGUMENT;
  }
  // zlib counts in uLongf, which may be wider than the caller's uint32_t, so the length passes
  // through a local. The result cannot exceed the capacity given, so narrowing it back loses
  // nothing.
  uLongf length = *destination_length;
  const int rc = compress(static_cast<Bytef*>(destination), &length,
                          static_cast<const Bytef*>(source), source_length);
  if (rc != Z_OK) {
    TQS_print_debug(stderr, "ZLIB compress error: %d\n", rc);
    return TQ_FAILURE;
  }
  *destination_length = static_cast<uint32_t>(length);
  return TQ_SUCCESS;
}

extern "C" int TQS_uncompress_buffer(void* destination, uint32_t* destination_length,
                                     const void* source, uint32_t source_length) {
  if (destination == nullptr || destination_length == nullptr ||
      (source == nullptr && source_length > 0)) {
    return TQ_NULL_ARGUMENT;
  }
  uLongf length = *destination_length;
  const int rc = uncompress(static_cast<Bytef*>(destination), &length,
                            static_cast<const Bytef*>(source), source_length);
  if (rc != Z_OK) {
    TQS_print_debug(stderr, "ZLIB uncompress error: %d\n", rc);
    return TQ_FAILURE;
  }
  *destination_length = static_cast<uint32_t>(length);
  return TQ_SUCCESS;
}

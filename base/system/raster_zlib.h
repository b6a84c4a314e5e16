// The one-shot zlib calls and work buffers of the raster codecs and the tile buffer, in one
// place so that the codecs do not care where the streams and buffers come from.
#pragma once

#include <cstddef>

#include "vek/tqs_raster.h"

namespace vek::raster {

// A compressing (decompressing) stream record into *out; 0, or -1 when zlib refuses or
// memory runs out.
int zs_deflate_init(TQS_ZSTREAM** out);
int zs_inflate_init(TQS_ZSTREAM** out);
// Ends the stream and frees the record (null is ignored); 0 or -1.
int zs_end(TQS_ZSTREAM* stream);
// One call with the finishing flush over the whole source into at most *dest_len bytes;
// *dest_len receives the produced length; the stream is reset for the next call, also after a
// failure. 0; -66 for a record of the other direction; -1 after zlib's code as a debug message.
int zs_deflate(TQS_ZSTREAM* stream, void* dest, int* dest_len, const void* src, int src_len);
int zs_inflate(TQS_ZSTREAM* stream, void* dest, int* dest_len, const void* src, int src_len);

// Zero-filled work buffer of size bytes (null for 0 or no memory); freed by the same size.
void* work_alloc(int size);
void work_free(void* buffer, int size);

}  // namespace vek::raster

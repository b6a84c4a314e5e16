// The release of a stream's tile fetch state; part of the stream engine, so that the stream's
// free releases it in whichever library made the stream.
#include <cstdlib>

#include "client/raster/tile_walk.h"
#include "vek/rb_buffer.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_validate.h"

void cl_stream_release_tiles(TQ_STREAM* stream) {
  if (stream->scratch_tile != nullptr) {
    if (stream->scratch_tile->pixel_data != nullptr) {
      TQS_buffer_free(stream->scratch_tile->pixel_data,
                      static_cast<std::size_t>(RB_get_buffer_size(stream->raster_buffer)));
    }
    std::free(stream->scratch_tile);
    stream->scratch_tile = nullptr;
  }
  RB_free(&stream->raster_buffer);
  if (stream->tile_cursor != nullptr) TQS_rasconstraint_free(stream->tile_cursor->kept);
  delete stream->tile_cursor;
  stream->tile_cursor = nullptr;
  delete stream->pending_tile;
  stream->pending_tile = nullptr;
  stream->tile_query = 0;
}

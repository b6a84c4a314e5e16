// The tile fetch's state on a stream: the walk over the constrained tile grid, the tile taken
// out of a raster buffer ahead of its turn, and the constraint kept for the next tile query.
// Freed with the stream (cl_stream_release_tiles).
#pragma once

#include <cstdint>
#include <vector>

#include "vek/tq_rastileinfo.h"
#include "vek/tq_wire_records.h"
#include "vekapi/tq_handles.h"

struct tq_tile_cursor {
  int32_t min_column = 0, min_row = 0, max_column = 0, max_row = 0;
  int32_t interleave = 2;
  int32_t level = 0;
  // Per selected band as the server reported it: its id and its band number.
  std::vector<int32_t> band_ids;
  std::vector<int32_t> band_numbers;
  int32_t row = 0, column = 0;
  int32_t band = -1;  // index into the band arrays; -1 once the walk has ended
  // The constraint of TQ_stream_set_raster_constraint, for a query without one (or null).
  TQ_RASCONSTRAINT* kept = nullptr;
};

struct tq_pending_tile {
  bool pending = false;
  TQ_RASTILEINFO tile{};
  std::vector<unsigned char> data;  // the pending tile's bytes, apart from the caller's area
};

// Releases what the tile fetch left on the stream: the raster buffer, the scratch tile and
// its area, the cursor and the pending tile.
void cl_stream_release_tiles(TQ_STREAM* stream);

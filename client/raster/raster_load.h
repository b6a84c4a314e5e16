// The raster load of an insert or update stream's execute (raster_load.cpp): the checks of a
// bound raster value, and the exchange that follows the row on the channel.
#pragma once

#include <cstdint>

#include "vek/tq_rasinfo.h"
#include "vekapi/tq_handles.h"

// 0 when value may be executed in a stream of kind (2 insert, 8 update by id, 10 update row,
// 11 update by where clause), else -41.
int cl_raster_check_value(int32_t kind, const TQ_RASTERATTR* value);

// After the row of an execute: the raster column id, the attribute and its colour map, the
// server's status and bands, then the level-0 tiles in raster buffers, each buffer's status
// read before the next one goes. The last buffer's status is the execute's to read; on any
// failure the server answers one more long, which the execute reads and discards.
int cl_raster_load(TQ_STREAM* stream, int32_t kind, TQ_RASTERATTR* value);

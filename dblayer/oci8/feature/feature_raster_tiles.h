// Tile rows of a raster load in an insert or set-row stream (feature_raster_tiles.cpp).
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/db_stream.h"
#include "vek/vek_export.h"

// The tile INSERT on the stream's block table, prepared unless it is (0 or the prepare's
// code), and its four integer binds to the stream's tile cells (0; -51 with the error in the
// stream and the statement freed).
int db_prepare_insert_raster(DB_STREAM* stream);
int db_bind_insert_raster(DB_STREAM* stream);

extern "C" {
// Writes one tile row: block holds 4 reserved bytes and then length bytes of tile data; the
// reserved bytes receive length, least significant byte first. Outside a user transaction a
// commit follows every 1 MiB of tile data, inside one the autocommit interval decides. 0; -66;
// -51 (the statement freed); a commit's failure.
VEK_EXPORT int DB_execute_insert_tile(DB_STREAM* stream, int32_t rasterband_id, int32_t row_nbr,
                                      int32_t col_nbr, int32_t rrd_factor, void* block,
                                      int32_t length);
// Sets the tile aside under its negated band id (a missing tile is no failure). 0; -51.
VEK_EXPORT int DB_stream_save_conflict_tile(DB_STREAM* stream, int32_t rasterband_id,
                                            int32_t rrd_factor, int32_t row_nbr,
                                            int32_t col_nbr);
// The raster id of the set-row stream's current row (0 when none or NULL): without SQL when
// column_name is the raster column (the row's last value when by_row_value is set, else the
// row id the stream was made for), else read through the stream's row condition. 0; -51.
VEK_EXPORT int DB_stream_query_raster_id(DB_STREAM* stream, const char* column_name,
                                         void* const* values, int32_t by_row_value,
                                         int32_t* raster_id);
}

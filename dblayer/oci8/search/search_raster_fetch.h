// The tile query of a stream's raster column and its tile and pixel fetches
// (search_raster_fetch.cpp).
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/sql_string.h"
#include "vek/tq_wire_records.h"

struct DB_STREAM;

// Appends the tile query over the band table bnd and block table blk (hinted with the block
// table's index) to sql: every tile of the raster's bands at pyramid level :rrd_factor, or
// what constraint selects (bands by number, a tile envelope), in band order or interleaved.
// 0, or the first append's failure.
int db_raster_block_query_text(SQL_STRING* sql, const char* blk, const char* bnd,
                               const char* index, const TQ_RASCONSTRAINT* constraint);

// The bytes of one block record: the 4-byte length, the pixels of a width x height block of
// the pixel type word's depth and a one-bit-per-pixel mask; -66 when width or height is not
// positive, the type word negative or the record beyond 2^31 bytes.
int64_t db_raster_block_record_size(int32_t width, int32_t height, int32_t pixel_type);

// Releases the tile and pixel fetch state of a stream (closing streams call it).
void db_tile_fetch_free(DB_STREAM* stream);

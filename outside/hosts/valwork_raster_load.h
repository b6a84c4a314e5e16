// valwork's half of a raster load (valwork_raster_load.cpp): what follows the row of an
// insert or row update whose raster column holds a load attribute.
#pragma once

#include <cstdint>
#include <functional>

#include "outside/hosts/valwork_requests.h"
#include "vek/tqs_row_transfer.h"

struct DB_STREAM;

namespace vek::hosts {

// A new raster (band false) or band id of the column, from the region's counter; given back
// with raster_return_id when it was not used (valwork_raster.cpp).
int raster_new_id(Server& s, int32_t column_id, bool band, int32_t* id);
void raster_return_id(Server& s, int32_t column_id, bool band, int32_t id);

// The load after the row of an execute (kind 2 insert, 8 set row, 10 update row) was read:
// the attribute, the raster made or found with its bands, the row written by write_row once
// its raster id is known, then the tiles until the client's last buffer. All of it is one
// transaction: a failure, an error buffer or a lost client leaves nothing of it. Returns 0
// after the final status went out, a non-zero status for the dispatch to send (the request's
// last answer), or kBroken.
int raster_load(Server& s, DB_STREAM* stream, int kind, TQS_ROW_POINTERS& row,
                const std::function<int()>& write_row);

// A row of a buffered insert that holds a raster value: refused (its tiles cannot follow it).
int raster_refused_in_buffer(const TQS_ROW_POINTERS& row);

}  // namespace vek::hosts

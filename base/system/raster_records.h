// What the validators and the transports do to the raster records' owned parts: the column's
// coordinate reference (made or released as the wire says) and an attribute's band list.
#pragma once

#include "vek/tq_rasinfo.h"

namespace vek::tqs {

// Gives the column a coordinate reference when it has none: 0, or the geometry library's
// failure mapped to a product code.
int ensure_coordref(TQ_RASCOLINFO& column);
// Releases the column's coordinate reference with its text and clears the pointer.
void release_coordref(TQ_RASCOLINFO& column);
// Releases a band list block of count entries: each band's statistics and colour map, then
// the block. Null or a count of 0 or less releases only the block.
void free_band_list(TQ_RASBANDINFO** bands, int count);

}  // namespace vek::tqs

// XDR forms of the raster column, raster band and raster attribute records, exported beside
// the raster record's routine in vek/xdr_records.h. Each returns 1 on success
// and 0 on failure and follows the stream's direction.
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "vek/tq_rasinfo.h"
#include "vek/vek_export.h"

extern "C" {

// The record without its coordinate reference, which the transport sends after it.
VEK_EXPORT bool_t xdr_TQ_RASCOLINFO(XDR* x, TQ_RASCOLINFO* v);
// Decoding clears the statistics and colour-map pointers (without releasing them) and the
// dirty word; the connection stays.
VEK_EXPORT bool_t xdr_TQ_RASBANDINFO(XDR* x, TQ_RASBANDINFO* v);
// The fields a load needs; pointers, the raster column id, the mask and tile modes, the
// fetched flag and the tile origin do not travel.
VEK_EXPORT bool_t xdr_TQ_RASTERATTR(XDR* x, TQ_RASTERATTR* v);
}

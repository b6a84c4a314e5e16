// The geometry metadata row that follows an SDO_GEOMETRY column layer's LAYERS row when its
// extent or its table's name changes.
#pragma once

#include "dblayer/oci8/core/db_session.h"
#include "vek/tq_layerinfo.h"

// The extent to write for the layer: the keyword's SDO_LB_1, SDO_LB_2, SDO_UB_1, SDO_UB_2 when
// the flag word has 0x40 and the keyword (DEFAULTS when none) sets all four, else *extent as
// given. 0 or the keyword read's code.
int db_sdo_layer_keyword_extent(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                TQ_ENVELOPE* extent);
// The metadata row takes the extent as its X and Y bounds (replaced), or is built from the
// layer with that envelope and inserted when there is none. 0 or the first failure.
int db_sdo_layer_extent_metadata(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                 const TQ_ENVELOPE& extent);
// The metadata row of the layer's old table is written under new_table, then the old one
// deleted. Any failure of the read (no row included) is returned.
int db_sdo_layer_rename_metadata(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                 const char* new_table);

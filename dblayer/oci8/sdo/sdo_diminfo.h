// A layer's coordinate reference and envelope from the dimension information of its
// Oracle Spatial geometry metadata row.
#pragma once

#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "vek/tq_layerinfo.h"

// Envelope from the X and Y bounds; false origins from the lower bounds (Z and M from the
// further dimensions when the layer has them); xy units 2147483647 / (k x the larger range)
// for the largest k from 6 down to 1 at which the finer tolerance still covers a unit, then
// brought down to a multiple of 10. A tolerance finer than a unit at every k fits the plane
// to the column's own extent instead (its bounds become the envelope and false origin). 0,
// the extent's failure, or the coordinate library's refusal of the units.
int db_sqltype_set_coordref_from_diminfo(DB_SESSION* session, const DB_SDO_GEOM_METADATA* metadata,
                                         TQ_LAYERINFO* layer);

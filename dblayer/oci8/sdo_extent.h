// What Oracle Spatial computes or knows for an SDO_GEOMETRY layer: the extent of its column
// (SDO_TUNE.EXTENT_OF) and the well-known text of an Oracle coordinate system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dblayer/oci8/db_session.h"
#include "vek/tq_layerinfo.h"

// The rectangle around the shapes of owner.table.column: 0 with it in *envelope (the start
// envelope 2147483647, 2147483647, 0, 0 when the column holds no shape); -161 for a name
// that is not a plain identifier; -51 with the error recorded.
int db_sqltype_column_extent(DB_SESSION* session, const char* owner, const char* table,
                             const char* column, TQ_ENVELOPE* envelope);
// The extent of the layer's SDO_GEOMETRY column; both Z outputs (may be null) become 0.
int db_sqltype_calc_layer_envelope(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                   const void* unused, TQ_ENVELOPE* envelope, double* min_z,
                                   double* max_z);
// The extent of an SDO_GEOMETRY feature table's POINTS objects through a procedure of the
// session's own made for the call and dropped after it; Z outputs 0.
int db_sqltype_get_layer_envp(DB_SESSION* session, const TQ_LAYERINFO* layer, TQ_ENVELOPE* envelope,
                              double* min_z, double* max_z);
// The wktext of srid in MDSYS.CS_SRS into wkt (capacity bytes): 0, -255 when the srid is not
// there, -51 with the error recorded.
int db_sqltype_select_cs_srs_text(DB_SESSION* session, int32_t srid, char* wkt,
                                  std::size_t capacity);

// What Oracle Spatial computes or knows for an SDO_GEOMETRY layer: the extent of its column
// (SDO_TUNE.EXTENT_OF) and the well-known text of an Oracle coordinate system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dblayer/oci8/core/db_session.h"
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
// Makes the layer's spatial reference agree with the Oracle coordinate system sdo_srid names.
// An srid Oracle does not know, or whose text names no coordinate system, leaves the layer's
// own srid in *out_srid (0). The same system as the layer's: 0, *out_srid untouched. Otherwise
// the layer's spatial reference takes Oracle's text, authority and srid (altered when the
// layer is its only user, else added as a new reference), *out_srid becomes sdo_srid and the
// layer is read again into the cache. Errors as they come.
int db_sqltype_validate_spatial_ref_text(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                         int32_t sdo_srid, int32_t* out_srid);

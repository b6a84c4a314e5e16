// SDO_GEOMETRY layers whose geometry lives in the feature table (F<n>.POINTS): the geometry
// metadata row a new SDO_GEOMETRY layer needs, the Oracle Spatial index of F<n>, the anno
// value written beside the object, and the window search of such a layer.
#pragma once

#include <cstdint>
#include <string>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/tq_layerinfo.h"
#include "vek/tqs_shape.h"

struct DB_STREAM;

// The table and column whose geometry metadata row describes the layer's objects: F<n> and
// POINTS for a feature-table layer, else the business table and its spatial column.
void db_sqltype_layer_geometry_column(const TQ_LAYERINFO& layer, std::string* table,
                                      std::string* column);

// The geometry metadata step of a new SDO_GEOMETRY layer: the product's own metadata table
// at release index 6 or lower, then the row of the layer's geometry column, built from the
// layer's coordinate reference and the keyword when there is none. 0, or the failing code
// (-51 with the session's error record).
int db_sqltype_layer_metadata_step(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                   const DBTUNE_LAYER_CONFIG& config, bool* inserted = nullptr);

// The Oracle Spatial index F<n>_SQL_IX1 on F<n>(POINTS) with the parameters of the layer's
// grid-size values and the keyword (none for grid-size value -1). 0, -318, or -51 with the
// Oracle error in the session's record ("MDSYS.SPATIAL_INDEX" appended). An index that is
// there already is no failure.
int db_sqltype_create_feature_index(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                    const DBTUNE_LAYER_CONFIG& config);

// The anno value of a feature-table row of an annotation layer: the compressed buffer's
// 8-byte header followed by its annotation-and-CAD tail, or nothing (length 0) when the
// feature has no tail. 0 or -12.
int db_sqltype_anno_value(const TQS_COMP_FEATURE& feature, std::string* value);

// The Oracle Spatial window condition on an object column: mdsys.sdo_filter(column, the
// element-info constructor, 'querytype=window') = 'TRUE'.
std::string db_sqltype_window_condition(const std::string& column);

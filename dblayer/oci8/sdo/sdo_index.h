// The Oracle Spatial index of an SDO_GEOMETRY column layer (index A<n>_IX1 of the layer's
// spatial column). Statement failures roll the caller's transaction back and leave the Oracle
// error in the session's record with "(MDSYS.SPATIAL_INDEX)" appended.
#pragma once

#include <string>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "vek/tq_layerinfo.h"

// Appends the PARAMETERS items of the layer's index kind and the keyword, and the closing
// "')"; 0, or -318 for grid-size values that give no Oracle Spatial index kind. Kind -1 (no
// index) appends nothing.
int db_sqltype_index_params(std::string& sql, const TQ_LAYERINFO* layer,
                            const DBTUNE_LAYER_CONFIG* config);
// Creates the index (or drops it for a layer without one, grid-size value -1): 0, -318, the
// analysis's code, or the positive Oracle number of the failed statement. An index that is
// there already (29879) is no failure.
int db_sqltype_create_index(DB_SESSION* session, const TQ_LAYERINFO* layer,
                            const DBTUNE_LAYER_CONFIG* config);
// Drops the index: 0 (also for a layer flagged 0x20, and for an index that does not exist,
// 1418), or the positive Oracle number.
int db_sqltype_drop_index(DB_SESSION* session, const TQ_LAYERINFO* layer);
// Rebuilds the index with the parameters of now (drops it for grid-size value -1).
int db_sqltype_alter_index_rebuild(DB_SESSION* session, const TQ_LAYERINFO* layer);
// ANALYZE ... ESTIMATE STATISTICS of the first table named after the layer's index; 0 when
// there is none.
int db_sqltype_analyze_index_table(DB_SESSION* session, int32_t layer_id, const char* owner);

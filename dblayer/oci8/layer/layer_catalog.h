// Steps of the catalogue rows beside the layers that other parts of the database layer call:
// the layer count of a spatial reference and the removal of feature rows no business row
// refers to any more.
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tqs_loginfo.h"

// The number of LAYERS rows with that srid: 0, -65 for a null argument, or -51.
int db_spatial_ref_count_layers(DB_SESSION* session, int32_t srid, int32_t* count);

// Deletes the rows of the layer's F<n>, then of its S<n>, whose feature no row of the
// business table (and, with registration_id, of its adds table A<registration_id>) points
// at; with log, only the features the log file lists. Each delete commits. 0 (also for an
// SDO_GEOMETRY column layer, which has no feature table), -37 (942), -25 (1031) or -51.
int db_layer_delete_orphan_shapes(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                  int32_t registration_id, const TQ_LOGINFO* log);

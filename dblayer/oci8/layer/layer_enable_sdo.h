// The business-table steps of an SDO_GEOMETRY column layer's spatial enabling.
#pragma once

#include "dblayer/oci8/core/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"

// Makes owner.table carry the layer's MDSYS.SDO_GEOMETRY column with a row-id column, the
// annotation columns the flag word asks for, a geometry metadata row and (unless load-only)
// the Oracle Spatial index. registration (never null; the host's record or a cleared one) may
// gain the row-id column found or added; adds is owner.A<id> of a multiversioned table, else
// empty. 0, -129 (a one-column table of another type that holds rows: left as it was), -220,
// -114, -51 with the DBMS code, or a step's code.
int db_layer_alter_sdo_column(DB_SESSION* session, const TQ_LAYERINFO& layer,
                              TQ_REGINFO* registration, bool versioned, const char* adds);

// The Oracle Spatial column checks the table code needs of geometry columns.
#pragma once

#include "dblayer/oci8/core/db_sda.h"

// 1 when the described column's named type, written schema.type (the type name alone when it
// has no schema), is MDSYS.SDO_GEOMETRY in any letter case, else 0.
int db_sqltype_is_sdo_geometry(DB_COLUMN_DESC column);

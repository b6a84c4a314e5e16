// The row-id column of a business table that keeps its shapes in an SDO_GEOMETRY column: an
// existing single-column unique key taken over, or an OBJECTID column added.
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"

// Adds the integer column OBJECTID (38 digits, NOT NULL) to the business table unless the
// host's registration of the table or the given one has a row-id column; the adds table
// (and the multiversion view) of a multiversioned registration follow. The registration's
// row-id column becomes OBJECTID when it was added, or when it existed and none was named
// yet; object flags 1 and 2 only when this call added it. *added (may be null) tells if it
// did. 0 or the first error.
int db_sqltype_add_objectid_column(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                   const char* business_table, const char* adds_table,
                                   TQ_REGINFO* registration, int* added = nullptr);
// Records a single-column unique key of the layer's business table that holds integers
// without nulls as the registration's row-id column (object flag 1): the primary key's
// column first, else the one column of the table's only unique index. 0 (found or not), the
// registration callback's failure other than -220, or -51.
int db_sqltype_find_rowid_column(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                 const char* adds_table, TQ_REGINFO* registration);
// *is_rowid 1 when column of the layer's business table is an integer column without nulls.
// 0, or the statement's code.
int db_sqltype_check_rowid_column(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                  const char* column, int* is_rowid);

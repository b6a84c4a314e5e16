// Raster columns of business tables, as the table code looks them up.
#pragma once

#include "dblayer/oci8/db_session.h"
#include "vek/tq_rasinfo.h"

struct DB_STREAM;

// The raster column of table (owner.table, or table under default_owner) and, when column is
// given, that column, into info. 0; -226 when the table has none.
int DB_rastercolumn_get_info_by_name(DB_SESSION* session, DB_STREAM* stream, const char* table,
                                     const char* column, const char* default_owner,
                                     TQ_RASCOLINFO* info);
// The session user's rights on a raster column: 30 for the owner, else the rights on the
// user table combined with those on its block table; -25 without SELECT.
int db_rastercolumn_get_permissions(DB_SESSION* session, const char* user,
                                    const TQ_RASCOLINFO* info);
// Deletes a raster (its bands, tiles and auxiliary rows) and its raster row.
int DB_raster_def_delete(DB_SESSION* session, int32_t raster_column_id, int32_t raster_id);

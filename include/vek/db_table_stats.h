/* Column statistics of a query over business tables (minimum, average, maximum, standard
 * deviation, row count, and the histogram of distinct values), and the nulling of a layer's
 * spatial column. Every call returns 0 or a negative product code; -1003 is a warning. */
#ifndef VEK_DB_TABLE_STATS_H
#define VEK_DB_TABLE_STATS_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_table_stats.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

typedef struct DB_MV_QUERY_SPEC DB_MV_QUERY_SPEC;

/* Statistics of column over the rows the query selects (a table named owner.<spatial column>
 * stands for that layer's feature table, aliased by the column's name). The histogram holds
 * at most max_distinct entries when max_distinct is above 0 (-1003 beyond: truncated and
 * returned). *width is the column's width. -38 for a missing or malformed column name, -103
 * for a column that is not numeric (or a layer's spatial column), -104 for distinct values of
 * an unsupported type, -42 for a where text that is not one balanced expression, -66 for a
 * table name that is not an identifier, -37, -51. stats is zeroed first; its histogram is
 * released with DB_table_stats_release. */
VEK_EXPORT int DB_table_calculate_stats(DB_SESSION* session, const char* column, int32_t flags,
                                        const TQ_SQL_CONSTRUCT* query, int32_t max_distinct,
                                        int32_t* width, TQ_TABLE_STATS* stats);
/* The same, reading versioned tables through spec (null or kind 0: not versioned) and only
 * the rows of log (may be null). */
VEK_EXPORT int DB_table_calculate_stats_by_logfile(DB_SESSION* session, const char* column,
                                                   int32_t flags, const TQ_SQL_CONSTRUCT* query,
                                                   const DB_MV_QUERY_SPEC* spec,
                                                   const TQ_LOGINFO* log, int32_t max_distinct,
                                                   int32_t* width, TQ_TABLE_STATS* stats);
/* Frees the histogram of stats and clears its pointer. */
VEK_EXPORT void DB_table_stats_release(TQ_TABLE_STATS* stats);

/* Sets the layer's spatial column to NULL in every business row (of where, may be null) and,
 * for a multiversioned registration, in its adds table, committing every 10000 keys. -42 for
 * a where text that is not one balanced expression, -51. */
VEK_EXPORT int DB_layer_null_spatial_column(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                            const TQ_REGINFO* registration, const char* where);

VEK_END_C

#endif

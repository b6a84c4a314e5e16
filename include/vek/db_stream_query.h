/* A stream query: its set-up from a query description, and the spatial and raster
 * constraints set after it. The host owns the description, the state query, the log-file
 * record and the filter array; the stream holds the state query and the filters by
 * reference until it is closed or they are replaced, and owns the raster constraint it is
 * given. One thread at a time. */
#ifndef VEK_DB_STREAM_QUERY_H
#define VEK_DB_STREAM_QUERY_H

#include <stdint.h>

#include "vek/db_stream.h"
#include "vek/tq_column_def.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_filter.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

/* The host's state query (null, or kind 0: not versioned). */
typedef struct DB_MV_QUERY_SPEC DB_MV_QUERY_SPEC;

/* Sets the stream up for the query: finds its layer, checks rights, I/O mode, log file and
 * row-lock mode, builds, prepares and describes the SELECT. layer is read only with a log
 * file, as the stream's layer when the tables give none. A spatial constraint set before is
 * switched off. 0; -259; -66 (a where clause or by-clause that is not one balanced
 * expression, a column that is not a column name, LONG RAW columns of several tables); -24;
 * -77; -133; -220; -224; -25; -17; -38; -37; -42; -62; -320; -51; -12; -65. */
VEK_EXPORT int DB_stream_init_query_layer(DB_STREAM* stream, const TQ_QUERYINFO* info,
                                          DB_MV_QUERY_SPEC* spec, const TQ_LOGINFO* logfile,
                                          TQ_LAYERINFO* layer);
/* Filters and search envelope (system units) of the query. An envelope with min above max
 * on either axis switches the constraint off (stored as INT_MAX, INT_MAX, 0, 0). value is
 * kept with the filters. On a failure the previous filters and constraint stay. 0; -186;
 * -24; -77; -17; the registration's code; -65. */
VEK_EXPORT int DB_stream_set_spatial_constraints(DB_STREAM* stream, int16_t filter_count,
                                                 TQ_FILTER* filters, ENVELOPE envelope,
                                                 int32_t value);
/* The raster tile selection; frees the constraint held before and keeps this one. 0; -65. */
VEK_EXPORT int DB_stream_set_raster_constraint(DB_STREAM* stream, TQ_RASCONSTRAINT* constraint,
                                               int32_t column_offset, int32_t row_offset);

/* Prepares sql on the stream, in place of its query: with preset 0 through the stream's own
 * prepare (a failure is in the stream's record too), else for the stream's session. The
 * statement is then described, executed and fetched as a query. 0; -37; -38; -42; -51. */
VEK_EXPORT int DB_stream_prepare_sql(DB_STREAM* stream, const char* sql, int32_t preset);
/* Describes the prepared query: *count columns in *columns (the stream's array, valid until
 * the next describe or close). With registration, the row-id column gets its row-id type;
 * the layer's spatial column comes back as TQ_SHAPE (with its layer in *layers, a new
 * malloc'd array of one pointer per column the caller frees, when layers is not null),
 * LONG RAW columns of a layer query as TQ_BLOB. 0; -112; -37; -38; -51; -55; -12; -65. */
VEK_EXPORT int DB_stream_describe_sql(DB_STREAM* stream, const TQ_REGINFO* registration,
                                      int16_t* count, TQ_COLUMN_DEF** columns,
                                      TQ_LAYERINFO*** layers);
/* Executes the described query. log_descriptor above 0 turns auto-log on with that log file;
 * drop_join lets a logged query read its shapes apart from the join. values are the
 * caller's value pointers of the columns; the shape column's is the caller's
 * TQS_COMP_FEATURE, which the fetch fills. 0; -45; -12; -119; -196; -213; -51. */
VEK_EXPORT int DB_stream_execute_query(DB_STREAM* stream, int32_t log_descriptor,
                                       int32_t drop_join, void** values);
/* The next row into the caller's values and indicators (1 NULL, 2 value, 3 the shape already
 * in the caller's buffer); filter_results (one word per filter, or null) and *row_id (-1
 * none). A row whose shape fails the filters is skipped. With record set and auto-log on
 * the row's id goes to the log. -4 when no row is left; -55; -12; -196; -51; the log's and
 * row-lock codes. */
VEK_EXPORT int DB_stream_fetch_row(DB_STREAM* stream, int32_t record, void** values,
                                   int16_t* indicators, int32_t* filter_results,
                                   int32_t* row_id);
/* Turns auto-log on with an open log file's descriptor. 0; -45; -24; -20; -65. */
VEK_EXPORT int DB_stream_set_auto_log(DB_STREAM* stream, int32_t log_descriptor);
/* Ascending order of signed 32-bit integers: -1, 0 or 1. */
VEK_EXPORT int Comp(const int32_t* first, const int32_t* second);

VEK_END_C

#endif

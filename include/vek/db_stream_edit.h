/* Edits through a stream beyond inserts: updates of the rows a where text selects (their
 * features rewritten under their ids, new features for rows without one), edits and deletes
 * of single rows, and deletes by where text or row ids.
 *
 * Where texts are SQL by design; each must be one balanced expression (-66 otherwise) and is
 * run unchanged inside the statement. Table and column names must be identifiers (-66).
 * -1002 (no rows were deleted) and -1005 (no rows were updated) are warnings. None of these
 * calls commits or rolls back. */
#ifndef VEK_DB_STREAM_EDIT_H
#define VEK_DB_STREAM_EDIT_H

#include <stdint.h>

#include "vek/db_stream.h"
#include "vek/tq_column_def.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* ---- Deletes ------------------------------------------------------------------------------ */

/* Deletes the rows of table ("[owner.]table") the where text selects; an empty or null text
 * deletes every row. Features of deleted rows go with them through the layer's cascade
 * trigger. -38 (invalid column), -42 (invalid SQL), -37 (missing table), -25, -51. */
VEK_EXPORT int DB_stream_delete_where(DB_STREAM* stream, const char* table, const char* where);
/* Deletes the rows whose row query column holds one of the ids, 150 ids per statement. 0 also
 * for no ids; -1002 when no chunk deleted a row. */
VEK_EXPORT int DB_stream_delete_by_ids(DB_STREAM* stream, const TQ_REGINFO* registration,
                                       const int32_t* ids, int32_t count);

/* ---- Versioned deletes -------------------------------------------------------------------
 * The rows of a multiversioned table that the spec's source state sees (its first entry is
 * this table's, with the columns the view must carry: the row-id column and, on a layer, the
 * spatial column). A version made in that state leaves the adds table, and its feature goes
 * when no other version uses it; an older version gets a deletes-table row. -1002 when no row
 * matched. */
typedef struct DB_MV_QUERY_SPEC DB_MV_QUERY_SPEC;
VEK_EXPORT int DB_stream_delete_state_where(DB_STREAM* stream, const TQ_REGINFO* registration,
                                            const char* where, const DB_MV_QUERY_SPEC* spec);
/* Up to 150 ids in one IN list; more go through a temporary log file. No ids: -1002. */
VEK_EXPORT int DB_stream_delete_state_by_ids(DB_STREAM* stream, const TQ_REGINFO* registration,
                                             const int32_t* ids, int32_t count,
                                             const DB_MV_QUERY_SPEC* spec);

/* ---- Versioned updates -------------------------------------------------------------------
 * A set-up call, then DB_stream_execute_update_state with the caller's row of new values. The
 * rows are those the spec's source state sees (its first entry is this table's). A version
 * made in that state changes in place in the adds table; any other is replaced by a new
 * version of the state and a deletes row. A feature that other versions share is never
 * rewritten or deleted: a new shape gets a new feature. BLOB columns the caller leaves are
 * carried into a new version. An SDO_GEOMETRY column layer's object (or NULL) goes into the
 * version itself, whose row is its feature; an object the caller leaves is carried like a
 * BLOB. Geometry of SDO_GEOMETRY feature-table and NORMALIZED layers: -88. */
/* Rows by where text (a malloc'd text the call takes over; null: every row). */
VEK_EXPORT int DB_stream_update_state_init(DB_STREAM* stream, const TQ_REGINFO* registration,
                                           int16_t column_count, const TQ_COLUMN_DEF* column_defs,
                                           char* where);
/* The one row with the row id. */
VEK_EXPORT int DB_stream_set_row_state_init(DB_STREAM* stream, const TQ_REGINFO* registration,
                                            int16_t column_count,
                                            const TQ_COLUMN_DEF* column_defs, int32_t row_id);
/* One row per execute, named by the row's last value. */
VEK_EXPORT int DB_stream_update_row_state_init(DB_STREAM* stream,
                                               const TQ_REGINFO* registration,
                                               int16_t column_count,
                                               const TQ_COLUMN_DEF* column_defs);
/* One row per execute in ascending row-id order of the ids, named by the row's last value;
 * -301 for another row than the next one. More than 150 ids go through a temporary log file
 * deleted when the stream closes. The spec is kept with the stream. */
VEK_EXPORT int DB_stream_update_ordered_state_init(DB_STREAM* stream,
                                                   const TQ_REGINFO* registration,
                                                   const int32_t* row_ids, int32_t id_count,
                                                   int16_t column_count,
                                                   const TQ_COLUMN_DEF* column_defs,
                                                   DB_MV_QUERY_SPEC* spec);
/* -1005 when no row was updated. */
VEK_EXPORT int DB_stream_execute_update_state(DB_STREAM* stream, const TQ_REGINFO* registration,
                                              const DB_MV_QUERY_SPEC* spec,
                                              const int16_t* indicators, void** values,
                                              int32_t auto_log);

/* ---- Update by where text ----------------------------------------------------------------
 * DB_stream_init_update_table, DB_stream_init_update_buffer, then DB_stream_execute_update_table
 * once. where is a malloc'd text the call takes over and frees (null: every row). The layer
 * must grant the session UPDATE (-25). */
VEK_EXPORT int DB_stream_init_update_table(DB_STREAM* stream, const char* table,
                                           int16_t column_count, char** column_names,
                                           char* where);
/* -114 for a column type outside 1 to 9. */
VEK_EXPORT int DB_stream_init_update_buffer(DB_STREAM* stream, int16_t column_count,
                                            const TQ_COLUMN_DEF* column_defs);
/* One row of new values (indicators 1 NULL; a TQ_SHAPE value is a TQS_COMP_FEATURE, a TQ_BLOB
 * value a TQ_BLOB_INFO). auto_log > 0 is a log descriptor that turns the automatic log on.
 * -1005 when no row was updated. */
VEK_EXPORT int DB_stream_execute_update_table(DB_STREAM* stream, const int16_t* indicators,
                                              void** values, int32_t auto_log);

/* ---- Row edits ---------------------------------------------------------------------------
 * One row of a registered table, named by its row query column. row_id -1: each row's last
 * value carries it (the last column name becomes the row query column). */
VEK_EXPORT int DB_stream_init_set_row(DB_STREAM* stream, const TQ_REGINFO* registration,
                                      int32_t row_id, int16_t column_count, char** column_names);
/* by_row_id set: the last value is the row id in key_column; 0: it is the feature id of the
 * row's shape. */
VEK_EXPORT int DB_stream_execute_update_row(DB_STREAM* stream, const int16_t* indicators,
                                            void** values, int32_t by_row_id,
                                            const char* key_column, int32_t auto_log);
/* Deletes the row and its raster; -22 when no row has the id. */
VEK_EXPORT int DB_stream_delete_row(DB_STREAM* stream, const TQ_REGINFO* registration,
                                    int32_t row_id);

VEK_END_C

#endif

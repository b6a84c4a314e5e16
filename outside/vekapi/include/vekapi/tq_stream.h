/* Streams of a connection: queries and their fetch, single rows, inserts (row by row and
 * buffered), updates, deletes, spatial constraints, log files and states. A stream is made
 * by TQ_stream_create and released by TQ_stream_free; TQ_stream_close ends what it does and
 * leaves it idle for the next set-up. Columns are numbered from 1. Every call answers 0 or
 * the system's result code; -10 when the channel fails. */
#ifndef VEKAPI_TQ_STREAM_H
#define VEKAPI_TQ_STREAM_H

#include <stdint.h>

#include "outside/vekgeom/vekgeom.h"
#include "outside/vekproj/vekproj.h"
#include "vek/tq_filter.h"
#include "vek/tqs_row_transfer.h"
#include "vek/vek_export.h"
#include "vekapi/tq_handles.h"

VEK_BEGIN_C

VEK_EXPORT int TQ_stream_create(TQ_CONNECTION* connection, TQ_STREAM** stream);
VEK_EXPORT int TQ_stream_free(TQ_STREAM* stream);
/* reset is kept for the callers that pass it; the stream always becomes idle. */
VEK_EXPORT int TQ_stream_close(TQ_STREAM* stream, int32_t reset);
/* 1 while a set-up, execute or fetch is under way on the stream, else 0. */
VEK_EXPORT int TQ_stream_in_progress(TQ_STREAM* stream);
/* The server's error record of the stream's last failed request. */
VEK_EXPORT int TQ_stream_get_ext_error(TQ_STREAM* stream, TQ_ERROR* error);

VEK_EXPORT int TQ_stream_query(TQ_STREAM* stream, int16_t count, char** columns,
                               const TQ_SQL_CONSTRUCT* construct);
VEK_EXPORT int TQ_stream_query_logfile(TQ_STREAM* stream, const char* logfile, int16_t count,
                                       char** columns, const TQ_SQL_CONSTRUCT* construct);
/* A query by its whole description (columns, construct, log file, hints); a log file named
 * restricts the rows to its ids. -260 for a description without its tables. */
VEK_EXPORT int TQ_stream_query_with_info(TQ_STREAM* stream, const TQ_QUERYINFO* info);
VEK_EXPORT int TQ_stream_prepare_sql(TQ_STREAM* stream, const char* sql);
VEK_EXPORT int TQ_stream_fetch_row(TQ_STREAM* stream, const char* table, int32_t row_id,
                                   int16_t count, char** columns);
VEK_EXPORT int TQ_stream_set_spatial_constraints(TQ_STREAM* stream, int16_t search_order,
                                                 int32_t masks_wanted, int16_t count,
                                                 const TQ_FILTER* filters);
/* The spatial masks of the fetched row's query, one per filter of its constraint, into
 * masks (room for stream->row.mask_count values). -130 when the constraint asked for none. */
VEK_EXPORT int TQ_stream_get_spatial_masks(TQ_STREAM* stream, int32_t* masks);
VEK_EXPORT int TQ_stream_num_result_columns(TQ_STREAM* stream, int16_t* count);
VEK_EXPORT int TQ_stream_describe_column(TQ_STREAM* stream, int16_t column, TQ_COLUMN_DEF* def);
VEK_EXPORT int TQ_stream_execute(TQ_STREAM* stream);
/* -4 after the last row. */
VEK_EXPORT int TQ_stream_fetch(TQ_STREAM* stream);
/* -1004 for a NULL value. */
VEK_EXPORT int TQ_stream_get_smallint(TQ_STREAM* stream, int16_t column, int16_t* value);
VEK_EXPORT int TQ_stream_get_integer(TQ_STREAM* stream, int16_t column, int32_t* value);
VEK_EXPORT int TQ_stream_get_float(TQ_STREAM* stream, int16_t column, float* value);
VEK_EXPORT int TQ_stream_get_double(TQ_STREAM* stream, int16_t column, double* value);
/* value has room for the column's size + 1 bytes. */
VEK_EXPORT int TQ_stream_get_string(TQ_STREAM* stream, int16_t column, char* value);
VEK_EXPORT int TQ_stream_get_date(TQ_STREAM* stream, int16_t column, TQ_DATETIME* value);
/* shape: a live shape (SgShapeCreate); its reference becomes the column's. */
VEK_EXPORT int TQ_stream_get_shape(TQ_STREAM* stream, int16_t column, FEATURE_STRUCT* shape);
/* The bytes come in blob->data (malloc'd; the caller frees them); once per row. */
VEK_EXPORT int TQ_stream_get_blob(TQ_STREAM* stream, int16_t column, TQ_BLOB_INFO* blob);
VEK_EXPORT int TQ_stream_set_logfile(TQ_STREAM* stream, int32_t logfile_id, int32_t logfile_only);
VEK_EXPORT int TQ_stream_set_state(TQ_STREAM* stream, int32_t state_id,
                                   int32_t difference_state_id, int32_t difference_kind);
/* Shapes fetched from now on come in coordref (a copy is kept), projected from their
 * column's reference through geogtran (null: PROJ's choice of datum step). -141, -290 for a
 * geogtran that is none; not while a query runs (-52) nor on a write or SQL stream (-128). */
VEK_EXPORT int TQ_stream_set_output_coordref(TQ_STREAM* stream, const COORDREF* coordref,
                                             PE_GEOGTRAN geogtran);

VEK_EXPORT int TQ_stream_insert_table(TQ_STREAM* stream, const char* table, int16_t count,
                                      char** columns);
/* where must name the rows (an empty or null text is refused with -66). */
VEK_EXPORT int TQ_stream_update_table(TQ_STREAM* stream, const char* table, int16_t count,
                                      char** columns, const char* where);
VEK_EXPORT int TQ_stream_update_by_id(TQ_STREAM* stream, const char* table, int32_t row_id,
                                      int16_t count, char** columns);
/* Updates rows named by id at each execute: *row_id is read at each execute (the column after
 * the named ones, not bindable). */
VEK_EXPORT int TQ_stream_update_row(TQ_STREAM* stream, const char* table, int32_t* row_id,
                                    int16_t count, char** columns);
/* As update_row, on a versioned table in the stream's state, the ids' rows in ascending
 * order. */
VEK_EXPORT int TQ_stream_update_ordered(TQ_STREAM* stream, const char* table, int32_t* row_id,
                                        const int32_t* ids, int32_t id_count, int16_t count,
                                        char** columns);
/* Rows of a versioned table between the stream's two states (StreamSetState). */
VEK_EXPORT int TQ_stream_copy_state_rows(TQ_STREAM* stream, const char* table,
                                         const int32_t* ids, int32_t count);
VEK_EXPORT int TQ_stream_restore_rows(TQ_STREAM* stream, const char* table, const int32_t* ids,
                                      int32_t count);
VEK_EXPORT int TQ_stream_equivalence_rows(TQ_STREAM* stream, const char* table,
                                          const int32_t* ids, int32_t count, int16_t value);
VEK_EXPORT int TQ_stream_unequivalence_rows(TQ_STREAM* stream, const char* table,
                                            const int32_t* ids, int32_t count, int16_t value);
VEK_EXPORT int TQ_stream_delete_row(TQ_STREAM* stream, const char* table, int32_t row_id);
/* where must name the rows (an empty or null text is refused with -66). */
VEK_EXPORT int TQ_stream_delete_where(TQ_STREAM* stream, const char* table, const char* where);
/* After the inserts of a NORMALIZED layer: widens its dimension bounds by the stream's edit
 * extent. -65 for a null table, -20 for an empty one. */
VEK_EXPORT int TQ_stream_update_sdodim_table(TQ_STREAM* stream, const char* table);
VEK_EXPORT int TQ_stream_delete_by_ids(TQ_STREAM* stream, const char* table, const int32_t* ids,
                                       int32_t count);
/* A null value makes the column NULL. */
VEK_EXPORT int TQ_stream_set_smallint(TQ_STREAM* stream, int16_t column, const int16_t* value);
VEK_EXPORT int TQ_stream_set_integer(TQ_STREAM* stream, int16_t column, const int32_t* value);
VEK_EXPORT int TQ_stream_set_float(TQ_STREAM* stream, int16_t column, const float* value);
VEK_EXPORT int TQ_stream_set_double(TQ_STREAM* stream, int16_t column, const double* value);
VEK_EXPORT int TQ_stream_set_string(TQ_STREAM* stream, int16_t column, const char* value);
VEK_EXPORT int TQ_stream_set_date(TQ_STREAM* stream, int16_t column, const TQ_DATETIME* value);
VEK_EXPORT int TQ_stream_set_blob(TQ_STREAM* stream, int16_t column, const TQ_BLOB_INFO* value);
VEK_EXPORT int TQ_stream_set_shape(TQ_STREAM* stream, int16_t column, const FEATURE_STRUCT* value);
/* value: the caller's variable (a FEATURE_STRUCT* for a shape column, a TQ_BLOB_INFO* for a
 * blob); *indicator 2 for a value or 1 for NULL at each execute. */
VEK_EXPORT int TQ_stream_bind_input_column(TQ_STREAM* stream, int16_t column, void* value,
                                           int16_t* indicator);
/* 1: rows travel in stream buffers; chosen before the set-up's first row. */
VEK_EXPORT int TQ_stream_set_write_mode(TQ_STREAM* stream, int32_t buffered);
/* Sends the rows still buffered; the result of every buffered row since the last flush. */
VEK_EXPORT int TQ_stream_flush_buffered_writes(TQ_STREAM* stream);
VEK_EXPORT int TQ_stream_last_inserted_row_id(TQ_STREAM* stream, int32_t* row_id);

VEK_END_C

#endif

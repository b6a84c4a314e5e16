// The client stream engine: the client side of the stream requests on a TQ_STREAM and its
// connection's channel. Its operations are not exported; the client API library's TQ_stream_
// calls and the raster client library's own stream functions are built on them. Every
// operation takes the stream's frame (guard, error record cleared, checks, request, status,
// return guard) and answers 0 or the system's result code.
#pragma once

#include <cstdint>

#include "outside/vekgeom/vekgeom.h"
#include "outside/vekproj/vekproj.h"
#include "vek/tq_filter.h"
#include "vek/tqs_row_transfer.h"
#include "vekapi/tq_handles.h"

// Made and released with the stream by the library that creates the stream.
int cl_stream_attach(TQ_STREAM* stream);
void cl_stream_detach(TQ_STREAM* stream);
// Back to idle: row, columns, binds and constraints released (the server's side is closed
// by the caller).
void cl_stream_reset(TQ_STREAM* stream);

// Queries and fetch.
int cl_stream_query(TQ_STREAM* stream, int16_t count, char** columns,
                    const TQ_SQL_CONSTRUCT* construct);
int cl_stream_query_logfile(TQ_STREAM* stream, const char* logfile, int16_t count,
                            char** columns, const TQ_SQL_CONSTRUCT* construct);
int cl_stream_query_with_info(TQ_STREAM* stream, const TQ_QUERYINFO* info);
int cl_stream_prepare_sql(TQ_STREAM* stream, const char* sql);
int cl_stream_fetch_row(TQ_STREAM* stream, const char* table, int32_t row_id, int16_t count,
                        char** columns);
int cl_stream_set_spatial_constraints(TQ_STREAM* stream, int16_t search_order,
                                      int32_t masks_wanted, int16_t count,
                                      const TQ_FILTER* filters);
// The spatial masks kept for the query (one int per filter of its constraint) into masks,
// which has room for the stream's mask count (row.mask_count).
int cl_stream_get_spatial_masks(TQ_STREAM* stream, int32_t* masks);
int cl_stream_num_result_columns(TQ_STREAM* stream, int16_t* count);
int cl_stream_describe_column(TQ_STREAM* stream, int16_t column, TQ_COLUMN_DEF* def);
int cl_stream_execute(TQ_STREAM* stream);
int cl_stream_fetch(TQ_STREAM* stream);
int cl_stream_get_smallint(TQ_STREAM* stream, int16_t column, int16_t* value);
int cl_stream_get_integer(TQ_STREAM* stream, int16_t column, int32_t* value);
int cl_stream_get_float(TQ_STREAM* stream, int16_t column, float* value);
int cl_stream_get_double(TQ_STREAM* stream, int16_t column, double* value);
int cl_stream_get_string(TQ_STREAM* stream, int16_t column, char* value);
int cl_stream_get_date(TQ_STREAM* stream, int16_t column, TQ_DATETIME* value);
int cl_stream_get_shape(TQ_STREAM* stream, int16_t column, FEATURE_STRUCT* shape);
// The blob's bytes are allocated (malloc) into blob->data; the caller frees them.
int cl_stream_get_blob(TQ_STREAM* stream, int16_t column, TQ_BLOB_INFO* blob);
int cl_stream_set_logfile(TQ_STREAM* stream, int32_t logfile_id, int32_t logfile_only);
int cl_stream_set_state(TQ_STREAM* stream, int32_t state_id, int32_t difference_state_id,
                        int32_t difference_kind);

// Writes.
int cl_stream_insert_table(TQ_STREAM* stream, const char* table, int16_t count, char** columns);
int cl_stream_update_table(TQ_STREAM* stream, const char* table, int16_t count, char** columns,
                           const char* where);
int cl_stream_update_by_id(TQ_STREAM* stream, const char* table, int32_t row_id, int16_t count,
                           char** columns);
// The row id column follows the named ones and is bound to *row_id.
int cl_stream_update_row(TQ_STREAM* stream, const char* table, int32_t* row_id, int16_t count,
                         char** columns);
int cl_stream_update_ordered(TQ_STREAM* stream, const char* table, int32_t* row_id,
                             const int32_t* ids, int32_t id_count, int16_t count,
                             char** columns);
int cl_stream_copy_state_rows(TQ_STREAM* stream, const char* table, const int32_t* ids,
                              int32_t count);
int cl_stream_restore_rows(TQ_STREAM* stream, const char* table, const int32_t* ids,
                           int32_t count);
int cl_stream_equivalence_rows(TQ_STREAM* stream, const char* table, const int32_t* ids,
                               int32_t count, int16_t value);
int cl_stream_unequivalence_rows(TQ_STREAM* stream, const char* table, const int32_t* ids,
                                 int32_t count, int16_t value);
int cl_stream_delete_row(TQ_STREAM* stream, const char* table, int32_t row_id);
int cl_stream_delete_where(TQ_STREAM* stream, const char* table, const char* where);
int cl_stream_update_sdodim_table(TQ_STREAM* stream, const char* table);
int cl_stream_delete_by_ids(TQ_STREAM* stream, const char* table, const int32_t* ids,
                            int32_t count);
int cl_stream_set_smallint(TQ_STREAM* stream, int16_t column, const int16_t* value);
int cl_stream_set_integer(TQ_STREAM* stream, int16_t column, const int32_t* value);
int cl_stream_set_float(TQ_STREAM* stream, int16_t column, const float* value);
int cl_stream_set_double(TQ_STREAM* stream, int16_t column, const double* value);
int cl_stream_set_string(TQ_STREAM* stream, int16_t column, const char* value);
int cl_stream_set_date(TQ_STREAM* stream, int16_t column, const TQ_DATETIME* value);
int cl_stream_set_blob(TQ_STREAM* stream, int16_t column, const TQ_BLOB_INFO* value);
int cl_stream_set_shape(TQ_STREAM* stream, int16_t column, const FEATURE_STRUCT* value);
int cl_stream_bind_input_column(TQ_STREAM* stream, int16_t column, void* value,
                                int16_t* indicator);
int cl_stream_set_write_mode(TQ_STREAM* stream, int32_t buffered);
int cl_stream_flush_buffered_writes(TQ_STREAM* stream);
int cl_stream_last_inserted_row_id(TQ_STREAM* stream, int32_t* row_id);

// The output coordinate reference (stream_output.cpp): set (a copy of coordref and a clone of
// geogtran replace the stream's earlier ones), released, and a fetched shape of a column
// projected into it (nothing without one).
int cl_stream_set_output_coordref(TQ_STREAM* stream, const COORDREF* coordref,
                                  PE_GEOGTRAN geogtran);
void cl_stream_release_output_coordref(TQ_STREAM* stream);
int cl_stream_project_shape(TQ_STREAM* stream, int16_t column, FEATURE_STRUCT* shape);

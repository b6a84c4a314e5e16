// The shapefile loader's reports of client API failures and its printers of shapefile, field
// and column descriptions; everything goes out as the base library's messages.
#ifndef TOOLS_SHP2VEK_LOADER_MESSAGES_H
#define TOOLS_SHP2VEK_LOADER_MESSAGES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "outside/vekshape/vekshape.h"
#include "vek/tq_column_def.h"
#include "vekapi/tq_handles.h"

void set_report_connection(TQ_CONNECTION* connection);
// Report a failure with its code, the code's text and the context text; for a DBMS error (-51)
// also the DBMS's code and messages. The result is the DBMS code when one was read, else 0.
int32_t report_connection_error(TQ_CONNECTION* connection, int32_t code, const char* text);
int32_t report_stream_error(TQ_STREAM* stream, int32_t code, const char* text);
int32_t report_error(int32_t code, const char* text);

// The hooks the loader puts into the column conversion module.
int conv_error_hook(FILE* file, int code, const char* text);
int conv_print_hook(FILE* file, const char* text);
// The name action of the shapefile library: a non-fatal message; 1.
int not_83_name(const char* file_name);
size_t trimmed_length(const char* text);

int print_shape_stats(const SHAPE_FILE_DESC* description, int32_t nil_shapes, int32_t unverified,
                      int32_t least_points, int32_t most_points, int64_t total_points);
int print_attribute_field(const SHAPE_ATTR_FIELD* field);
int print_attribute_fields(int32_t count, const SHAPE_ATTR_FIELD* fields);
int print_shapefile_description(const char* file_name, const SHAPE_FILE_DESC* description);
int print_column_def(const TQ_COLUMN_DEF* definition);
int print_column_defs(int32_t count, const TQ_COLUMN_DEF* definitions);
int print_fields_as_columns(int32_t count, const SHAPE_ATTR_FIELD* fields, char* const* names);
// Cuts the next piece of *cursor for a line of width: 1 with the piece and its length, 0 for
// an empty text. breaks: the characters after which a line may end.
int wrap_text_piece(const char** cursor, const char* breaks, size_t width, char* piece, size_t* length);

#endif

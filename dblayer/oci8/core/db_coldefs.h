// Column definitions from Oracle's description of a prepared SELECT: the type map, and the
// describe of a whole select list with the buffer size and external type to fetch each
// column with.
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/db_sda.h"
#include "vek/db_coldefs.h"

struct DB_STREAM;

// Fills name, column type, size, decimal digits and nulls flag of definition (the row-id type
// is left alone). 0; -55 for an Oracle type outside the map (only name and nulls flag set).
int db_map_dbms_to_vek_type(const char* name, int32_t dbms_type, int32_t data_size,
                            int32_t precision, int32_t scale, int32_t nullable,
                            TQ_COLUMN_DEF* definition, int32_t* buffer_size,
                            int32_t* fetch_type);

// Describes the select list of a prepared statement into three new malloc'd arrays (freed by
// the caller with free()). 0; -112 not a SELECT; -37 (942), -38 (904), -51 with the DBMS
// error in the stream's record (or the session's without a stream); -55; -12. After a
// failure the out pointers are null and the count 0.
int db_describe_select(DB_SESSION* session, DB_STREAM* stream, DB_SDA* sda, int16_t* count,
                       TQ_COLUMN_DEF** definitions, int32_t** buffer_sizes,
                       int32_t** fetch_types);

// 1 when name is an identifier that may go into SQL unquoted: the name check's characters
// and length, beginning with a letter, without '-'.
int db_is_sql_identifier(const char* name);
// 1 when name is such identifiers joined by single dots.
int db_is_sql_table_name(const char* name);

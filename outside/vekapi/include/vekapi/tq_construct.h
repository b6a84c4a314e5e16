/* The SQL construct of a query: its tables and where clause (TQ_SQL_CONSTRUCT). */
#ifndef VEKAPI_TQ_CONSTRUCT_H
#define VEKAPI_TQ_CONSTRUCT_H

#include <stdint.h>

#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Room of one table name of a construct, terminator included. */
#define TQ_CONSTRUCT_TABLE_ROOM 194

/* A construct of table_count tables (0 to 1024; else -66): tables[k] points at an empty name
 * of TQ_CONSTRUCT_TABLE_ROOM bytes the caller fills; the where clause is null and belongs
 * to the caller when set. -65 for a null address, -13 without memory. */
VEK_EXPORT int TQ_sql_construct_alloc(int32_t table_count, TQ_SQL_CONSTRUCT** construct);
/* Releases the construct and its table names, not its where clause; null does nothing. */
VEK_EXPORT void TQ_sql_construct_free(TQ_SQL_CONSTRUCT* construct);

VEK_END_C

#endif

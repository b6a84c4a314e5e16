/* Business tables over the connection: create, describe, list, privileges, grant and
 * revoke, rename, delete, and indexes. Names are checked before anything is sent: a table
 * "owner.table" or "table", columns, indexes, users and storage keywords must be regular
 * identifiers (-322 otherwise); the server checks them again. */
#ifndef VEKAPI_TQ_TABLE_H
#define VEKAPI_TQ_TABLE_H

#include <stdint.h>

#include "vek/tq_column_def.h"
#include "vek/tq_records.h"
#include "vek/tq_table_stats.h"
#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"
#include "vekapi/tq_handles.h"

VEK_BEGIN_C

/* Privilege bits: 2 SELECT, 4 UPDATE, 8 INSERT, 16 DELETE. */
#define TQ_SELECT_PRIVILEGE 2
#define TQ_UPDATE_PRIVILEGE 4
#define TQ_INSERT_PRIVILEGE 8
#define TQ_DELETE_PRIVILEGE 16

/* CREATE TABLE with count column definitions (1 to 32767; -66) and a storage keyword (null
 * or empty: none). */
VEK_EXPORT int TQ_table_create(TQ_CONNECTION* connection, const char* table, int16_t count,
                               const TQ_COLUMN_DEF* columns, const char* keyword);
VEK_EXPORT int TQ_table_delete(TQ_CONNECTION* connection, const char* table);
/* The table's columns in a new array of *count definitions; free it with
 * TQ_table_free_descriptions. */
VEK_EXPORT int TQ_table_describe(TQ_CONNECTION* connection, const char* table, int16_t* count,
                                 TQ_COLUMN_DEF** columns);
VEK_EXPORT void TQ_table_free_descriptions(TQ_COLUMN_DEF* columns);
/* "owner.table" of every table the connection's user holds all the given privileges on, in
 * a new list of *count names; free it with TQ_table_free_list. */
VEK_EXPORT int TQ_table_list(TQ_CONNECTION* connection, int32_t privileges, int32_t* count,
                             char*** tables);
VEK_EXPORT void TQ_table_free_list(int32_t count, char** tables);
/* The connection user's privileges on the table. */
VEK_EXPORT int TQ_table_get_permissions(TQ_CONNECTION* connection, const char* table,
                                        int32_t* privileges);
/* Grants (with the grant option when inherit is non-zero) or revokes privileges to user. */
VEK_EXPORT int TQ_table_grant_access(TQ_CONNECTION* connection, const char* table,
                                     int32_t privileges, int32_t inherit, const char* user);
VEK_EXPORT int TQ_table_revoke_access(TQ_CONNECTION* connection, const char* table,
                                      int32_t privileges, const char* user);
/* Renames table to new_name (a plain name, no owner). */
VEK_EXPORT int TQ_table_rename(TQ_CONNECTION* connection, const char* table, const char* new_name);
/* An index on column ("a,b" for several) of the table, UNIQUE when unique is non-zero,
 * with the storage keyword's index text (null or empty: none; one without rows -87);
 * reserved is not read. */
VEK_EXPORT int TQ_table_create_index(TQ_CONNECTION* connection, const char* table,
                                     const char* column, int32_t unique, int32_t reserved,
                                     const char* index, const char* keyword);
/* Drops the index (table may be null, the index name is the schema's). */
VEK_EXPORT int TQ_table_delete_index(TQ_CONNECTION* connection, const char* table,
                                     const char* index);

/* Room of a qualified table name "owner.table", terminator included. */
#define TQ_QUALIFIED_NAME_ROOM 194

/* Empties the table. A layer's table loses its features too, and a versioned table the rows
 * of its adds and deletes tables. */
VEK_EXPORT int TQ_table_truncate(TQ_CONNECTION* connection, const char* table);
/* Optimizer statistics of the table and of the tables of the kinds (2 adds, 4 deletes, 8
 * equivalence, 16 the layer's feature and index tables, 32 the table, 64 the raster
 * column's; 0: the table alone; other bits -66), or of their indexes: index null or empty
 * (none), "ALL" (any case) or one index name. mode "COMPUTE" (also null or empty) or
 * "ESTIMATE" in any case; any other -66. */
VEK_EXPORT int TQ_table_update_dbms_stats(TQ_CONNECTION* connection, const char* table,
                                          const char* index, const char* mode, int32_t tables);
/* Statistics of a numeric column over the rows of the construct's tables its where clause
 * selects: mask of TQ_STATS_MIN, _AVG, _MAX, _STDDEV and _COUNT (31: all; none or another bit
 * -66; the histogram of TQ_STATS_DISTINCT and a max_distinct other than 0: -210). The row
 * count is always given. *stats is a new record; free it with TQ_table_free_stats. */
VEK_EXPORT int TQ_table_calculate_stats(TQ_CONNECTION* connection, const char* column,
                                        int32_t mask, const TQ_SQL_CONSTRUCT* construct,
                                        int32_t max_distinct, TQ_TABLE_STATS** stats);
VEK_EXPORT void TQ_table_free_stats(TQ_TABLE_STATS* stats);
/* A view of table_count select columns ("column", "table.column" or "owner.table.column")
 * over the construct's tables and where clause, its columns named by view_columns
 * (view_count of them, as many as the select columns) or, with view_count 0, after the
 * select columns. */
VEK_EXPORT int TQ_table_create_view(TQ_CONNECTION* connection, const char* view,
                                    int32_t view_count, int32_t table_count, char** view_columns,
                                    char** table_columns, const TQ_SQL_CONSTRUCT* construct);
/* The multiversion view of a versioned table, made under the name view or dropped; the
 * registration keeps its name. */
VEK_EXPORT int TQ_table_create_mv_view(TQ_CONNECTION* connection, const char* table,
                                       const char* view);
VEK_EXPORT int TQ_table_delete_mv_view(TQ_CONNECTION* connection, const char* table);
/* "owner.table" into qualified (TQ_QUALIFIED_NAME_ROOM bytes): table as it is when it holds
 * an owner, else qualified by owner, else by the connection's user. database must be null
 * or empty (one database per instance; -66 otherwise); reserved is not read. */
VEK_EXPORT int TQ_table_make_qualified_name(TQ_CONNECTION* connection, const char* database,
                                            const char* owner, const char* table,
                                            const char* reserved, char* qualified);
/* The states that hold edits of a versioned table (-178 for one that is not versioned), in
 * a new list of *count records: the list, each record and each record's lineage are
 * malloc'd, and the state family's list release frees them. */
VEK_EXPORT int TQ_table_get_mvedit_states(TQ_CONNECTION* connection, const char* table,
                                          TQ_STATEINFO*** states, int32_t* count);

VEK_END_C

#endif

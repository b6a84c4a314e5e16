/* Business tables over the connection: create, describe, list, privileges, grant and
 * revoke, rename, delete, and indexes. Names are checked before anything is sent: a table
 * "owner.table" or "table", columns, indexes, users and storage keywords must be regular
 * identifiers (-322 otherwise); the server checks them again. */
#ifndef VEKAPI_TQ_TABLE_H
#define VEKAPI_TQ_TABLE_H

#include <stdint.h>

#include "vek/tq_column_def.h"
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

VEK_END_C

#endif

/* Ordinary business tables: creating them from column definitions, adding columns, creating,
 * describing and dropping indexes, describing columns, listing the tables a user may use, a
 * user's privileges on a table, and truncate, rename, grant and revoke. DB_table_drop is
 * declared with the instance schema (vek/db_instance.h).
 *
 * Every function takes the caller's session first and is used by the thread that uses it.
 * Table names are owner.table or table; every name that goes into a statement as an
 * identifier (tables, columns, indexes, users, each name of a column list) must be a plain
 * identifier, optionally qualified by dots, else -66 before any statement runs. -65 for a
 * null session or a null required argument. Where a DBMS error is stored, it is in the
 * session's error record (DB_instance_get_xerr). */
#ifndef VEK_DB_TABLE_H
#define VEK_DB_TABLE_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_column_def.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Table kinds: which storage clauses of a keyword a CREATE takes. */
enum { DB_TABLE_KIND_BUSINESS = 0, DB_TABLE_KIND_ADDS = 1, DB_TABLE_KIND_DELETES = 2 };

/* Privilege bits (TQ_REG_PRIV_*): 2 SELECT, 4 UPDATE, 8 INSERT, 16 DELETE; 30 all four.
 * A mask without any of the four bits is refused with -66. */

/* CREATE TABLE from column definitions. keyword may be null or empty (no storage text); a
 * keyword without rows of its own gives -87, a reader failure its code. 0; -56 or -53 for a
 * column its type refuses; -62 the table exists; -51 (table name appended to the message). */
VEK_EXPORT int DB_table_create(DB_SESSION* session, const char* table, int32_t column_count,
                               const TQ_COLUMN_DEF* columns, const char* keyword,
                               int32_t kind);
/* One index on a column list ("a,b"); unique 1 makes it UNIQUE; reserved is not read.
 * 0; -87; -37 no table; -38 no column; -63 such an index exists; -51. */
VEK_EXPORT int DB_table_create_index(DB_SESSION* session, const char* table,
                                     const char* column_list, int32_t unique, int32_t reserved,
                                     const char* index_name, const char* keyword, int32_t kind);
/* Every index of the array, or none: on the first failure the ones made are dropped again. */
VEK_EXPORT int DB_table_create_indexes(DB_SESSION* session, const char* table,
                                       int32_t index_count, const TQ_INDEX_DEF* indexes,
                                       const char* keyword, int32_t kind);
/* The table's indexes in a new array (*indexes, *count records); free it with
 * DB_table_free_indexes. Any number of columns per index. 0; -12; -51. */
VEK_EXPORT int DB_table_describe_indexes(DB_SESSION* session, const char* table,
                                         int16_t* count, TQ_INDEX_DEF** indexes);
/* Frees an array of DB_table_describe_indexes (null accepted). */
VEK_EXPORT void DB_table_free_indexes(TQ_INDEX_DEF* indexes, int16_t count);
/* The columns of the table as definitions in a new malloc'd array (free()). With a
 * registration: its row-id column gets row-id type 1 (maintained by the system) or 2, every
 * other column 3; a layer's spatial column becomes TQ_SHAPE, a raster column TQ_RASTER.
 * registration may be null (every column 3). 0; -37; -51; -12; -226. */
VEK_EXPORT int DB_table_describe(DB_SESSION* session, const char* table,
                                 const TQ_REGINFO* registration, int16_t* column_count,
                                 TQ_COLUMN_DEF** columns);
/* "owner.table" of every table the user may use with the privileges, in a new array of
 * malloc'd strings (free each, then the array). 0; -66; -12; -51. */
VEK_EXPORT int DB_table_list(DB_SESSION* session, int32_t privileges, const char* user,
                             int32_t* count, char*** tables);
/* The privilege bits of user on table (the session user's, when user is not the owner):
 * 30 for the owner; -37 the owner's table does not exist; -25 no privilege; -51. */
VEK_EXPORT int DB_table_get_permissions(DB_SESSION* session, const char* user,
                                        const char* table, int32_t* privileges);
VEK_EXPORT int DB_table_get_grantee_permissions(DB_SESSION* session, const char* user,
                                                const char* table, int32_t* privileges);
/* 0; -37 no such table; -51. */
VEK_EXPORT int DB_table_truncate(DB_SESSION* session, const char* table);
/* reserved is not read. 0; -64 no such index; -51. */
VEK_EXPORT int DB_table_drop_index(DB_SESSION* session, const char* reserved,
                                   const char* index_name);
/* GRANT/REVOKE of the bits to or from user (grant_option non-zero: WITH GRANT OPTION).
 * 0; -25 no privilege or no table; -9 unknown user or role; -105 refused; -51. */
VEK_EXPORT int DB_table_grant_access(DB_SESSION* session, const char* table,
                                     int32_t privileges, int32_t grant_option,
                                     const char* user);
VEK_EXPORT int DB_table_revoke_access(DB_SESSION* session, const char* table,
                                      int32_t privileges, const char* user);
/* 0; -62 the new name is taken; -37 no such table; -51. */
VEK_EXPORT int DB_table_rename(DB_SESSION* session, const char* old_name,
                               const char* new_name);
/* The table of one of the session user's indexes into table (160 bytes). 0; -64; -51. */
VEK_EXPORT int DB_table_get_name_from_index_name(DB_SESSION* session, const char* index_name,
                                                 char* table);
/* ALTER TABLE ADD of one column. 0; -56; -53; -37; -25; -291 the column exists; -51. */
VEK_EXPORT int DB_table_add_column(DB_SESSION* session, const char* table,
                                   const TQ_COLUMN_DEF* column);
/* Not supported on this DBMS: always -1008. */
VEK_EXPORT int DB_table_drop_column(DB_SESSION* session, const char* table,
                                    const char* column);

VEK_END_C

#endif

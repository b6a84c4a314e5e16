/* Table, column and version names as the hosts split and join them, and the qualified name
 * of a layer's table. Parts are upper-cased in the session's code page; owner and database
 * buffers hold 32 bytes, table buffers 160, version names 64. */
#ifndef VEK_DB_NAMES_H
#define VEK_DB_NAMES_H

#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Writes "owner.table" into buffer (192 bytes: owner, dot and table); session is not read. */
VEK_EXPORT void DB_table_make_name(const DB_SESSION* session, const char* owner,
                                   const char* table, char* buffer);
/* The layer's owner and table joined with a dot, or its table name unchanged when that is
 * qualified already (192 bytes); nothing when either argument is null. */
VEK_EXPORT void DB_get_qualify_table_name(const TQ_LAYERINFO* layer, char* buffer);
/* Splits name at its last dot into owner and table (the session's user without a dot);
 * database (may be null) is emptied. 0, or -65 for a null session or out buffer. */
VEK_EXPORT int DB_table_parse_name(const DB_SESSION* session, const char* name, char* database,
                                   char* owner, char* table);
/* owner.table.column, table.column (the session's user as owner) or column (no owner or
 * table). 0, or -65. */
VEK_EXPORT int DB_column_parse_name(const DB_SESSION* session, const char* name,
                                    char* database, char* owner, char* table, char* column);
/* owner.version or version; only the owner is upper-cased. 0, or -65. */
VEK_EXPORT int DB_version_parse_name(const DB_SESSION* session, const char* name, char* owner,
                                     char* version);

VEK_END_C

#endif

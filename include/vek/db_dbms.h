/* What the hosts and clients learn about the DBMS under the server library: its name, SQL
 * functions, reserved words, name qualification, language variable, the columns behind the
 * attributes of a shape, the library's release, database selection, the stream's layer and
 * raster column, and the two entry points that do nothing for this DBMS. */
#ifndef VEK_DB_DBMS_H
#define VEK_DB_DBMS_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/db_stream.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

#define DB_DBMS_NAME_SIZE 32
#define DB_DBMS_FUNCTION_COUNT 57
#define DB_DBMS_KEYWORD_COUNT 114
#define DB_DBMS_SHAPE_ATTR_COUNT 14
#define DB_DBMS_REV_TEXT_SIZE 64

/* Writes "Oracle" (at least 7 bytes); 0. */
VEK_EXPORT int DB_dbms_get_name(char* name);
/* *count = 57, then *names = 57 malloc'd 32-byte names in a malloc'd array (the caller frees
 * each name, then the array). 0; -66 without names (count still set); -65 without count;
 * -12 (nothing left allocated, count 0). */
VEK_EXPORT int DB_dbms_get_function_name(int32_t* count, char*** names);
/* rules 53 and separators " .." (at least 4 bytes); -66 when either is null. */
VEK_EXPORT int DB_dbms_get_qualify_rules(int32_t* rules, char* separators);
/* The property bits 0x6B. */
VEK_EXPORT int32_t DB_dbms_get_properties(void);
/* As DB_dbms_get_function_name with the 114 reserved words; -66 when either is null. */
VEK_EXPORT int DB_dbms_get_reserved_keyword_list(int32_t* count, char*** words);
/* Writes "NLS_LANG" (at least 9 bytes); 0. */
VEK_EXPORT int DB_dbms_get_nlsenv(char* name);
/* 0: identifiers are not case sensitive. */
VEK_EXPORT int DB_dbms_is_case_sensitive(void);
/* *first = 0, *count = 14 and the first 14 name slots emptied; 0 (-65 for a null argument). */
VEK_EXPORT int DB_dbms_shape_attr_name(int32_t* first, int32_t* count, char (*names)[32]);
/* The SQL expression of shape attribute index (0 NUMOFPTS .. 13 FID) of the layer on table
 * and spatial column, written into name (at least 64 bytes). 0; -66 for an index outside
 * 0..13 or an attribute a NORMALIZED layer lacks; -20 when no layer matches; -65; the code
 * of the host's registration callback. */
VEK_EXPORT int DB_dbms_shape_attr_name_resolve(DB_SESSION* session, const char* table,
                                               const char* spatial_column, int32_t index,
                                               char* name);
/* The library's release text, build date and " Build <n>" (each buffer at least
 * DB_DBMS_REV_TEXT_SIZE bytes; a null buffer is skipped). */
VEK_EXPORT void DB_dbms_get_rev(char* release, char* build_date, char* build_number);

/* One database per session: the current one is unnamed, the list empty, and choosing one is
 * not supported (-1008). */
VEK_EXPORT void DB_database_get_current(DB_SESSION* session, char* name);
VEK_EXPORT int DB_database_list(DB_SESSION* session, int32_t* count, char*** list);
VEK_EXPORT int DB_database_use(DB_SESSION* session, const char* name);

/* The stream's layer, found by table name (owner.table or table under default_owner): 0, or
 * the lookup's code with the stream's layer left as it was. */
VEK_EXPORT int DB_stream_set_layer(DB_STREAM* stream, const char* table,
                                   const char* default_owner);
/* -65 without id (or stream); else 0. */
VEK_EXPORT int DB_stream_get_rastercolumn_id(const DB_STREAM* stream, int32_t* id);
VEK_EXPORT int DB_stream_set_rastercolumn_id(DB_STREAM* stream, int32_t id);

/* Nothing to do for this DBMS; 0. */
VEK_EXPORT int DB_check_identifier(void);
VEK_EXPORT int DB_initialize_new_thread(void);

VEK_END_C

#endif

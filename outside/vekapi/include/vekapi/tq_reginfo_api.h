/* The registration description object: a TQ_REGINFO the library makes and frees, filled by
 * the registration calls or by its setters. It lives in the client only. Every call but
 * create and free answers -189 for a null object or one whose tag is not "ReG", -65 for a
 * null pointer argument and -66 for a value out of range. */
#ifndef VEKAPI_TQ_REGINFO_API_H
#define VEKAPI_TQ_REGINFO_API_H

#include <stdint.h>
#include <time.h>

#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Row-id column types. */
#define TQ_REGINFO_ROWID_VEK 1  /* the system keeps the row ids */
#define TQ_REGINFO_ROWID_USER 2 /* the user keeps them */
#define TQ_REGINFO_ROWID_NONE 3 /* the table has no row-id column */

/* A new object: no row-id column, minimum id 1, permissions not yet known (-1). -65 for a
 * null address, -13 without memory. */
VEK_EXPORT int TQ_reginfo_create(TQ_REGINFO** reginfo);
/* Releases the object; null does nothing. */
VEK_EXPORT void TQ_reginfo_free(TQ_REGINFO* reginfo);
/* Copies source into target (both live objects). */
VEK_EXPORT int TQ_reginfo_duplicate(const TQ_REGINFO* source, TQ_REGINFO* target);

VEK_EXPORT int TQ_reginfo_get_id(const TQ_REGINFO* reginfo, int32_t* registration_id);
/* The caller's privileges (TQ_REG_PRIV_ bits; -1 until the server told them). */
VEK_EXPORT int TQ_reginfo_get_access(const TQ_REGINFO* reginfo, int32_t* privileges);
/* The first row id the system gives (used with a row-id column the system keeps); at least 1. */
VEK_EXPORT int TQ_reginfo_get_minimum_id(const TQ_REGINFO* reginfo, int32_t* minimum_id);
VEK_EXPORT int TQ_reginfo_set_minimum_id(TQ_REGINFO* reginfo, int32_t minimum_id);
/* The registration date as local broken-down time. */
VEK_EXPORT int TQ_reginfo_get_reg_date(const TQ_REGINFO* reginfo, struct tm* date);
/* Texts: description of at most 63 characters, storage keyword of at most 31 (an
 * identifier or empty). A null text sets an empty one. */
VEK_EXPORT int TQ_reginfo_get_description(const TQ_REGINFO* reginfo, char* description);
VEK_EXPORT int TQ_reginfo_set_description(TQ_REGINFO* reginfo, const char* description);
VEK_EXPORT int TQ_reginfo_get_creation_keyword(const TQ_REGINFO* reginfo, char* keyword);
VEK_EXPORT int TQ_reginfo_set_creation_keyword(TQ_REGINFO* reginfo, const char* keyword);
/* The table, "owner.table" or "table" (226 bytes with the terminator); each part an
 * identifier (-322 otherwise). */
VEK_EXPORT int TQ_reginfo_get_table_name(const TQ_REGINFO* reginfo, char* table);
VEK_EXPORT int TQ_reginfo_set_table_name(TQ_REGINFO* reginfo, const char* table);
/* The row-id column (32 bytes) and its type (TQ_REGINFO_ROWID_). Setting type NONE clears
 * the column (its name may then be null or empty); the other types need an identifier
 * (-322). A type outside the three gives -66. */
VEK_EXPORT int TQ_reginfo_get_rowid_column(const TQ_REGINFO* reginfo, char* column, int32_t* type);
VEK_EXPORT int TQ_reginfo_set_rowid_column(TQ_REGINFO* reginfo, const char* column, int32_t type);
/* Predicates: non-zero for yes; 0 for no and for an object that is not one. */
VEK_EXPORT int TQ_reginfo_is_multiversion(const TQ_REGINFO* reginfo);
VEK_EXPORT int TQ_reginfo_has_layer(const TQ_REGINFO* reginfo);
VEK_EXPORT int TQ_reginfo_is_row_locking(const TQ_REGINFO* reginfo);
VEK_EXPORT int TQ_reginfo_set_multiversion(TQ_REGINFO* reginfo, int32_t on);
/* Row locking needs a row-id column the system keeps (-66 otherwise). */
VEK_EXPORT int TQ_reginfo_set_row_locking(TQ_REGINFO* reginfo, int32_t on);
/* The application that owns the table (1: none) and whether DDL and DML on it are kept to
 * that application. An id outside 1 to TQ_REG_APP_MAX, or a restriction without an
 * application, is refused with -66. The server takes them with TQ_registration_alter from a
 * connection that works as that application (TQ_connection_set_application_ids). */
VEK_EXPORT int TQ_reginfo_get_application_id(const TQ_REGINFO* reginfo, int32_t* id, int32_t* ddl,
                                             int32_t* dml);
VEK_EXPORT int TQ_reginfo_set_application_id(TQ_REGINFO* reginfo, int32_t id, int32_t ddl,
                                             int32_t dml);

VEK_END_C

#endif

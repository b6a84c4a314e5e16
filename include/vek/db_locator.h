/* Locators: named, owned objects of the instance with a category, a type, a description and
 * properties (name and value pairs), kept in LOCATORS with their properties in METADATA.
 * Every function takes the caller's session first and clears its error record. */
#ifndef VEK_DB_LOCATOR_H
#define VEK_DB_LOCATOR_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_records.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Writes the locator through locator_util with its property_count record ids, names (up to
 * 32 characters) and values (up to 255; an empty one is NULL); the arrays are read only
 * when the count is above 0. 0; -12; -51; a package code. Nothing commits. */
VEK_EXPORT int DB_sp_veklocators_def_insert(DB_SESSION* session, const TQ_LOCATORINFO* locator,
                                            const int32_t* record_ids, char** property_names,
                                            char** property_values);
VEK_EXPORT int DB_sp_veklocators_def_update(DB_SESSION* session, const TQ_LOCATORINFO* locator,
                                            const int32_t* record_ids, char** property_names,
                                            char** property_values);
/* Deletes the locator; the registrations of the tables it served that have no other locator
 * are appended to *registration_ids (grown with realloc, the caller frees it), *count raised
 * for each. */
VEK_EXPORT int DB_sp_veklocators_def_delete(DB_SESSION* session, int32_t locator_id,
                                            int32_t** registration_ids, int32_t* count);
/* name: owner.name or name (the session user's); the owner is upper-cased, the name taken as
 * it is. -275 when there is none. The record's property arrays are the caller's to free
 * (each one block). */
VEK_EXPORT int DB_locator_get_info(DB_SESSION* session, const char* name,
                                   TQ_LOCATORINFO* locator);
VEK_EXPORT int DB_locator_get_info_by_id(DB_SESSION* session, int32_t locator_id,
                                         TQ_LOCATORINFO* locator);
/* All locators, or those the condition selects (a leading "where" is skipped; it must be one
 * balanced expression, else -66), in locator-id order: a new array (null for none). */
VEK_EXPORT int DB_locator_get_info_list(DB_SESSION* session, const char* where,
                                        TQ_LOCATORINFO** list, int32_t* count);
/* Removes the table's tie to the locator; *none_left becomes 1 when it has no other. */
VEK_EXPORT int DB_registered_table_delete_locator(DB_SESSION* session,
                                                  const TQ_REGINFO* reginfo,
                                                  int32_t locator_id, int32_t* none_left);

VEK_END_C

#endif

/* The table registry over the connection: register, alter, describe, list and unregister
 * tables, each through a registration description object (vekapi/tq_reginfo_api.h). */
#ifndef VEKAPI_TQ_REGISTRATION_H
#define VEKAPI_TQ_REGISTRATION_H

#include <stdint.h>

#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"
#include "vekapi/tq_handles.h"

VEK_BEGIN_C

/* Registers the table the object names; on success the object takes the new id. */
VEK_EXPORT int TQ_registration_create(TQ_CONNECTION* connection, TQ_REGINFO* reginfo);
/* Rewrites the registration of the object's id (-219 for an object without one). */
VEK_EXPORT int TQ_registration_alter(TQ_CONNECTION* connection, const TQ_REGINFO* reginfo);
/* Unregisters the table ("owner.table" or "table"). */
VEK_EXPORT int TQ_registration_delete(TQ_CONNECTION* connection, const char* table);
/* Fills the object with the table's registration (-220 when it has none). */
VEK_EXPORT int TQ_registration_get_info(TQ_CONNECTION* connection, const char* table,
                                        TQ_REGINFO* reginfo);
VEK_EXPORT int TQ_registration_get_info_by_id(TQ_CONNECTION* connection, int32_t id,
                                              TQ_REGINFO* reginfo);
/* Every registration the user may see, as *count new objects; free the list with
 * TQ_registration_free_info_list. */
VEK_EXPORT int TQ_registration_get_info_list(TQ_CONNECTION* connection, TQ_REGINFO*** list,
                                             int32_t* count);
VEK_EXPORT void TQ_registration_free_info_list(int32_t count, TQ_REGINFO** list);
/* The tables that depend on the registered table (its adds and deletes tables, views), as
 * *count new names; free them with TQ_registration_free_dependent_tables. */
VEK_EXPORT int TQ_registration_get_dependent_tables(TQ_CONNECTION* connection, const char* table,
                                                    char*** names, int32_t* count);
VEK_EXPORT void TQ_registration_free_dependent_tables(char** names, int32_t* count);

VEK_END_C

#endif

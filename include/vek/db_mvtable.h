/* Multiversioned registered tables: versioning switched on and off, states removed, columns
 * added, the multiversion view made and dropped, the table's locators; the state and row
 * operations on versioned tables. Every operation clears the session's error record first
 * and leaves a failure's details there. */
#ifndef VEK_DB_MVTABLE_H
#define VEK_DB_MVTABLE_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_column_def.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* on non-zero makes A<n>, D<n> (and E<n> with "VEKEQUIVS") and readies a layer's tables; 0
 * drops them, clears the table's modified flags, restores a layer's cascade trigger and drops
 * the view the record names. 0; -166 NORMALIZED layer; -299 load-only layer; -87; -37; -51. */
VEK_EXPORT int DB_registered_table_multiversion(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                                int32_t on);
/* Removes the rows of the states of a list of integer ids separated by commas (-66 for any
 * other text) from A<n>, D<n> (and E<n>); no commit. 0; -37; -25; -51. */
VEK_EXPORT int DB_registered_table_remove_state_list(DB_SESSION* session,
                                                     const TQ_REGINFO* reginfo,
                                                     const char* state_list);
VEK_EXPORT int DB_registered_table_remove_state(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                                int32_t state_id);
/* Adds the column to the table and to A<n>, and makes the view the record names again. */
VEK_EXPORT int DB_registered_table_add_column(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                              const TQ_COLUMN_DEF* column);
/* Always -1008: columns are not dropped. */
VEK_EXPORT int DB_registered_table_drop_column(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                               const char* column);
/* The view the record names over the session's current state, and its three INSTEAD OF
 * triggers (a failing trigger drops the view again). -178 for a table that is not
 * multiversioned. */
VEK_EXPORT int DB_registered_table_create_imv_view(DB_SESSION* session,
                                                   const TQ_REGINFO* reginfo);
VEK_EXPORT int DB_registered_table_delete_imv_view(DB_SESSION* session,
                                                   const TQ_REGINFO* reginfo);
/* The ids of the table's locators in a new array (malloc; null for none) the caller frees. */
VEK_EXPORT int DB_registered_table_get_locator(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                               int32_t** ids, int32_t* count);

VEK_END_C

#endif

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

/* State operations. State lists and lineages are ids separated by commas (or sub-selects),
 * placed inside "IN (" and ")" as given; an empty one fails with -51. reserved is carried
 * into the generated query and read by nobody. The folds commit with their last statement;
 * every failure after the first change rolls the transaction back (the error record kept).
 * make_state_base: the live versions of lineage become base rows; the rows of removed and
 * of state_id go. trim_states: the live versions of chain become state_id's; the rows of
 * removed go. copy_changes: the net changes of the states in changes become new_state_id's,
 * in one transaction. 0; -37; -25; -51; -12. */
VEK_EXPORT int DB_registered_table_make_state_base(DB_SESSION* session,
                                                   const TQ_REGINFO* reginfo, int32_t state_id,
                                                   int32_t reserved, const char* lineage,
                                                   const char* removed);
VEK_EXPORT int DB_registered_table_trim_states(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                               int32_t state_id, int32_t reserved,
                                               const char* chain, const char* removed);
VEK_EXPORT int DB_registered_table_copy_changes(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                                int32_t new_state_id, const char* changes,
                                                const char* target_lineage);

VEK_END_C

#endif

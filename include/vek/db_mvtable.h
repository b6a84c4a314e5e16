/* Multiversioned registered tables: versioning switched on and off, states removed, columns
 * added, the multiversion view made and dropped, the table's locators; the state and row
 * operations on versioned tables. Every operation clears the session's error record first
 * and leaves a failure's details there. */
#ifndef VEK_DB_MVTABLE_H
#define VEK_DB_MVTABLE_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_column_def.h"
#include "vek/tq_records.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Grants (revokes) the privilege bits (2 SELECT, 4 UPDATE, 8 INSERT, 16 DELETE) on the table
 * through its layer's or raster column's grants, or on the table alone, then on A<n>, D<n>
 * (and E<n>; a grant of one edit privilege there carries all three, a revoke leaves them while
 * the record's permissions hold one that is not revoked) and on L<n>. The first failure is
 * returned: -65; -66; -20; -226; -25; -37; -9; -51. */
VEK_EXPORT int DB_registered_table_grant_access(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                                int32_t privileges, int32_t grant_option,
                                                const char* grantee);
VEK_EXPORT int DB_registered_table_revoke_access(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                                 int32_t privileges, const char* grantee);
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

/* Row operations. None commits; the host keeps other sessions away.
 * get_row_state: the state whose version of the row the lineage sees (0 the base table) and,
 * for a layer, the row's spatial column value (-1 for NULL); -22 when it sees none.
 * insert_delete_row: one D<n> row. delete_adds_row: the A<n> row, then its feature when no
 * version holds it any more. mark_modified: flags the table as modified by the state; NULL
 * frees the session's prepared statement. The index operations need the table's owner
 * (-25) and make or drop the twin on A<n>; a unique index on a multiversioned table is -195.
 * copy_state_rows: the source lineage's versions of the rows become target_state's (rows
 * the source does not see are left alone); restore_rows: the state's own changes to the
 * rows go; (un)equivalence_rows: with "VEKEQUIVS" set, E<n> rows of the versions of state1
 * (and with both of state2) recorded or removed, else nothing. A failure after the first
 * change rolls back, keeping its error record. */
VEK_EXPORT int DB_registered_table_get_row_state(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                                 int32_t reserved, const char* lineage,
                                                 int32_t row_id, int32_t* state_id,
                                                 int32_t* fid);
VEK_EXPORT int DB_registered_table_insert_delete_row(DB_SESSION* session,
                                                     const TQ_REGINFO* reginfo, int32_t row_id,
                                                     int32_t state_id, int32_t deleted_at);
VEK_EXPORT int DB_registered_table_delete_adds_row(DB_SESSION* session,
                                                   const TQ_REGINFO* reginfo, int32_t layer_id,
                                                   int32_t row_id, int32_t state_id,
                                                   int32_t fid);
VEK_EXPORT int DB_registered_table_mark_modified(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                                 const TQ_STATEINFO* state);
VEK_EXPORT int DB_registered_table_create_index(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                                const char* columns, int32_t unique,
                                                int32_t passed_on, const char* index_name,
                                                const char* keyword);
VEK_EXPORT int DB_registered_table_drop_index(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                              const char* index_name);
VEK_EXPORT int DB_registered_table_create_indexes(DB_SESSION* session,
                                                  const TQ_REGINFO* reginfo, int16_t count,
                                                  const TQ_INDEX_DEF* indexes,
                                                  const char* keyword);
VEK_EXPORT int DB_registered_table_copy_state_rows(DB_SESSION* session,
                                                   const TQ_REGINFO* reginfo,
                                                   int32_t source_state,
                                                   const char* source_lineage,
                                                   int32_t target_state,
                                                   const char* target_lineage,
                                                   const int32_t* row_ids, int32_t count);
VEK_EXPORT int DB_registered_table_restore_rows(DB_SESSION* session, const TQ_REGINFO* reginfo,
                                                int32_t state_id, const int32_t* row_ids,
                                                int32_t count);
VEK_EXPORT int DB_registered_table_equivalence_rows(DB_SESSION* session,
                                                    const TQ_REGINFO* reginfo, int32_t state1,
                                                    const char* lineage1, int32_t state2,
                                                    const char* lineage2,
                                                    const int32_t* row_ids, int32_t count,
                                                    int32_t both);
VEK_EXPORT int DB_registered_table_unequivalence_rows(DB_SESSION* session,
                                                      const TQ_REGINFO* reginfo, int32_t state1,
                                                      const char* lineage1, int32_t state2,
                                                      const char* lineage2,
                                                      const int32_t* row_ids, int32_t count,
                                                      int32_t both);

/* Row ids for the hosts' ranges: the first id of a new block of 1000 (first_id to
 * first_id + 999), from the one source of the view's inserts, so that the two never meet;
 * starting (the registration's first range) moves the blocks past the table's largest id
 * and minimum id first. Blocks are not given back by a rollback. */
VEK_EXPORT int DB_registered_table_get_rowid_block(DB_SESSION* session,
                                                   const TQ_REGINFO* reginfo, int32_t starting,
                                                   int32_t* first_id);
/* The state the multiversion views show in this session (version_util.set_current_state);
 * the value follows the transaction, so a host sets it again after a rollback. */
VEK_EXPORT int DB_state_set_current(DB_SESSION* session, int32_t state_id);

VEK_END_C

#endif

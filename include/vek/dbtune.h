/* Storage configuration keywords as the hosts see them: the record that names a dbtune row
 * whose write failed, and the migration of a DBTUNE table written by an earlier release. */
#ifndef VEK_DBTUNE_H
#define VEK_DBTUNE_H

#include "vek/db_session.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Filled by the dbtune import and the migration with the row whose write failed, each text
 * cut to its field; left as it was when no row failed. */
typedef struct {
  char keyword[32];
  char parameter_name[32];
  char config_string[2048];
} DBTUNE_FAILED_ROW;

/* Replaces the older index parameter names of every keyword by the current ones, then adds
 * the built-in rows that the six built-in keywords lack; each phase commits its own work.
 * 0; -65 for a null argument; -69 the connection is lost; -51 or an Oracle number for a
 * failed statement (the session's record holds it); the code of a failed row write, with
 * failed_row holding that row. */
VEK_EXPORT int DB_dbtune_table_migrate(DB_SESSION* session, DBTUNE_FAILED_ROW* failed_row);

VEK_END_C

#endif

// Table-level DDL the layer catalog runs on the tables it owns: dropping views, and repeating
// a table's grants on another table.
#pragma once

#include "dblayer/oci8/core/db_session.h"
#include "vek/vek_export.h"

extern "C" {
// "drop view <name>": 0, -22, -239 (no such view), -25, else -51.
VEK_EXPORT int DB_view_drop(DB_SESSION* session, const char* view);
}

// Repeats on target every grant the session's user made on source (a bare table name of the
// user), one GRANT per grantee for the grantable privileges (WITH GRANT OPTION) and one for
// the others; with add set, the second one also grants INSERT and DELETE when it grants
// UPDATE. 0 or -51.
int db_table_copy_grants(DB_SESSION* session, const char* source, const char* target, int add);

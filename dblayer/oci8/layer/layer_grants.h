// GRANT and REVOKE statements of the layer and table code.
#pragma once

#include "dblayer/oci8/core/db_session.h"

// Runs a GRANT or REVOKE text in default mode. 0 (also for any failure when ignore_errors is
// set); -25 (Oracle 942, 1031); -9 (1917, no such user or role); -105 (1927, not granted);
// 1749 as 1749; -51 for any other failure, with the DBMS error in the session's record.
int db_execute_grant(DB_SESSION* session, const char* sql, int ignore_errors);

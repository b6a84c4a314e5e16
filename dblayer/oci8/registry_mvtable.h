// What the state and row operations of versioned tables share with the multiversion table
// operations: the statement runner and the LONG RAW column test.
#pragma once

#include <cstdint>

#include "vek/db_session.h"

// Runs one statement in mode (2 no commit, 3 no commit and the rollback segment named
// again) without printing it. 0; -37 (942); -25 (1031); else the two messages printed and
// -51, the Oracle error in the session's record.
int S_execute_dmlsql(DB_SESSION* session, const char* sql, int32_t mode, const char* step);
// 1 when the column of table describes as LONG RAW.
int S_is_long_raw_column(DB_SESSION* session, const char* table, const char* column);

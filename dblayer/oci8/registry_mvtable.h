// What the state and row operations and the view texts of versioned tables share with the
// multiversion table operations: the table names, the statement runner and the LONG RAW
// column test.
#pragma once

#include <cstdint>
#include <string>

#include "vek/db_session.h"
#include "vek/tq_reginfo.h"

// The tables of a registration: owner.table, owner.A<n>, D<n>, E<n>, L<n>, and A<n>, D<n>,
// E<n> without owner.
struct DB_MV_TABLE_NAMES {
  std::string table, adds, deletes, equivalence, locks, adds_bare, deletes_bare,
      equivalence_bare;
};
DB_MV_TABLE_NAMES db_mv_table_names(DB_SESSION* session, const TQ_REGINFO& registration);

// Runs one statement in mode (2 no commit, 3 no commit and the rollback segment named
// again) without printing it. 0; -37 (942); -25 (1031); else the two messages printed and
// -51, the Oracle error in the session's record.
int S_execute_dmlsql(DB_SESSION* session, const char* sql, int32_t mode, const char* step);
// 1 when the column of table describes as LONG RAW.
int S_is_long_raw_column(DB_SESSION* session, const char* table, const char* column);

// The table registry's session state and internal steps; the exported operations are in
// vek/db_registry.h.
#pragma once

#include <cstdint>
#include <string>

#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/core/sql_string.h"
#include "vek/db_registry.h"

// Frees the session's registry scan (statement and fetch buffer); nothing without one.
void db_registry_scan_free(DB_SESSION* session);

// Forgets the states in which the registered table was modified, through the registry
// package; the writers' results.
int db_registry_clear_modified(DB_SESSION* session, int32_t registration_id);
// The PL/SQL block that numbers the row-id column of table (owner.table) from the
// registration's minimum id, committing after each range of rows: ten times the autocommit
// interval, at least 2500; 100000 without an interval. 0 or the append's failure.
int db_sql_gen_rowid_fill(const TQ_REGINFO* reginfo, int32_t autocommit_interval,
                          const char* table, SQL_STRING* sql);
// The first index of table with exactly the one column: -1 when there is none, else its
// uniqueness (0 or 1) with its name in *name; *status is the describe's code.
int db_single_column_index(DB_SESSION* session, const std::string& table, const char* column,
                           std::string* name, int* status);

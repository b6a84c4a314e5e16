// What the state and row operations and the view texts of versioned tables share with the
// multiversion table operations: the table names, the statement runner and the LONG RAW
// column test.
#pragma once

#include <cstdint>
#include <string>

#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"

// The tables of a registration: owner.table, owner.A<n>, D<n>, E<n>, L<n>, and A<n>, D<n>,
// E<n> without owner.
struct DB_MV_TABLE_NAMES {
  std::string table, adds, deletes, equivalence, locks, adds_bare, deletes_bare,
      equivalence_bare;
};
DB_MV_TABLE_NAMES db_mv_table_names(DB_SESSION* session, const TQ_REGINFO& registration);
// The layer of owner.table (the session's cached record).
int db_mv_table_layer(DB_SESSION* session, const TQ_REGINFO& registration, TQ_LAYERINFO** layer);

// Runs one statement in mode (2 no commit, 3 no commit and the rollback segment named
// again) without printing it. 0; -37 (942); -25 (1031); else the two messages printed and
// -51, the Oracle error in the session's record.
int S_execute_dmlsql(DB_SESSION* session, const char* sql, int32_t mode, const char* step);
// 1 when the column of table describes as LONG RAW.
int S_is_long_raw_column(DB_SESSION* session, const char* table, const char* column);

#include <functional>
#include <vector>

#include "vek/tqs_loginfo.h"

// The kind's query (3 or 11) of the lineage's versions of the table with the given columns
// under alias; restricted to the log file's ids when log is not null. The text ends with the
// alias. 0 or the generator's failure.
int db_mv_rows_query(DB_SESSION* session, const TQ_REGINFO& registration, int32_t kind,
                     int32_t state, int32_t reserved, const char* lineage,
                     const std::vector<std::string>& columns, const std::string& alias,
                     TQ_LOGINFO* log, std::string& out);
// The first LONG RAW column of table with its null rule (empty when none), and the names of
// all its columns in order when names is not null.
int db_mv_long_raw_column(DB_SESSION* session, const std::string& table, std::string& column,
                          bool& nullable, std::vector<std::string>* names);
// Moves the LONG RAW values that select yields as (value, row id), one UPDATE (made by
// update_for from the row id, binding :1) per non-NULL value, read in 1 MiB pieces.
int db_mv_copy_long_raw(DB_SESSION* session, const std::string& select,
                        const std::function<std::string(int32_t)>& update_for);

// Working log files of the row operations and folds. A row-id log of the caller's ids on
// owner.table (made, filled, closed; deleted again on failure).
int S_make_row_id_logfile(DB_SESSION* session, const TQ_REGINFO* reginfo, const int32_t* row_ids,
                          int32_t count, TQ_LOGINFO* log);
// A new open log of the feature ids of the table's layer held in adds_table (row ids for an
// SDO_GEOMETRY column layer).
int S_open_fid_logfile(DB_SESSION* session, const TQ_REGINFO* reginfo, const char* adds_table,
                       TQ_LOGINFO* log, int32_t* descriptor);
struct DB_FID_LOGFILE {
  DB_SESSION* session;
  const TQ_LOGINFO* log;
  int32_t descriptor;
  const char* table;
  const char* state_list;
};
// Adds the ids the rows of the states of the list hold in the log's target table.
int S_load_fid_logfile(DB_FID_LOGFILE block);
// Frees the session's prepared modified-flag statement.
void db_mark_modified_free(DB_SESSION* session);
// none becomes 1 when the table has no locator besides locator_id, else 0. 0 or -51.
int db_table_has_any_locator(DB_SESSION* session, const char* table, const char* owner,
                             int32_t locator_id, int32_t* none);
// Moves the row-id blocks past the largest id of the table and its minimum id, so that ids
// from version_user_ddl's blocks are new to it.
int db_mv_raise_row_ids(DB_SESSION* session, const TQ_REGINFO& registration);
// Runs a package block with one integer bind (an out value when out is set) and the
// :sql_code and :error_string of run_package_block.
int db_run_integer_block(DB_SESSION* session, const char* block, const char* name,
                         int32_t* value, bool out, const char* procedure);

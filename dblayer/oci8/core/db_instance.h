// Services shared by the instance-schema code: table probes, the administrator check, the
// choice between a configured and a built-in storage clause, the where-clause helpers, and
// the steps other parts call (package releases, the state sequence, the 8.0 state scan).
// Everything runs on the caller's session, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "vek/db_instance.h"

namespace vek::db {

inline constexpr const char* kOwner = "VEK";
inline constexpr int16_t kHitCountFound = 100;

// Reads the DATA_DICTIONARY clauses afresh for a table an upgrade creates; a failure is
// printed and leaves the record as the reader left it.
void read_data_dictionary(DB_SESSION* session, DBTUNE_SYSTAB_CONFIG* storage);

// Prepares sql on a zeroed stream record of the session and executes it without fetching:
// 0, -37 missing table, -38 missing column, -42, or another product code.
int probe(DB_SESSION* session, const char* sql);

// 0 when the session's user is the administrator VEK, else -88 with a line on standard
// error naming the operation.
int require_admin(DB_SESSION* session, const char* operation);

// The configured clause when the record holds the keyword's own rows and the clause is not
// empty, else the built-in one.
std::string clause(const DBTUNE_SYSTAB_CONFIG* storage, const char* configured,
                   const char* built_in);
inline bool configured(const DBTUNE_SYSTAB_CONFIG* storage) {
  return storage != nullptr && storage->hit_count >= kHitCountFound;
}

// Prints "DBMS error code: %d\n%s\n%s\n" from the session's record to standard error.
void print_dbms_error(const DB_SESSION* session);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Doubles the single quotes of a literal's text.
std::string quote_literal_text(std::string_view text);

// True when text is one balanced SQL expression: quotes and parentheses closed, and no ";",
// "--" or "/*" outside literals and quoted names.
bool is_balanced_expression(std::string_view text);

// The text a debug echo may show for a statement: the statement itself, or a placeholder
// for one that sets a password (IDENTIFIED BY), whose text is never shown.
const char* echo_text(const char* sql);

// True for a plain or owner-qualified identifier (letters, digits, _, $, #; at most one dot).
bool is_table_identifier(std::string_view text);

// Reads one 32-bit integer from a one-row query: 0 (NULL or no row leave value 0), the
// prepare's code, -37 for 942, -38 for 904, or -51 with the DBMS error stored.
int select_int(DB_SESSION* session, const char* sql, int32_t* value);

}  // namespace vek::db

// The release of one stored package (its C_package_release); 0 when it cannot be read.
uint16_t db_package_release(DB_SESSION* session, const char* package);
// Executes one package source file: 0, -79, -12 or -51.
int db_package_load_file(DB_SESSION* session, const char* path);

// The state id sequence.
int db_states_sequence_current(DB_SESSION* session, int* exists);
int db_states_sequence_create(DB_SESSION* session, int32_t first_value);
int db_old_states_sequence_next(DB_SESSION* session, int32_t* value);

// Scan of an 8.0 STATES table: mode 1 opens, 2 fills the next row into state, 3 closes. The
// lineage pointer stays valid until the next call. 0, -4 after the last row, -14, -12, -51.
int db_old_state_scan(DB_SESSION* session, int mode, const char* where, TQ_STATEINFO* state);

// DROP TABLE of a name the system built itself (a scratch table such as
// "_ATTR_BIN_CONV_TBL_", which the identifier check of DB_table_drop refuses for its leading
// "_"). Never for a name from outside. Codes as DB_table_drop's.
int db_table_drop_own(DB_SESSION* session, const char* table);

// The text after leading blanks and one leading "where "; null when nothing is left.
const char* db_sql_skip_where(const char* where);

// Converts every column of owner.table whose Oracle type is source_type (24 LONG RAW), and
// first finishes a column that an earlier run left in its scratch table; *converted becomes
// 1 after each column. 0 or the first failure.
int db_convert_binary_table_columns(DB_SESSION* session, const char* owner, const char* table,
                                    int source_type, int32_t interval, int* converted);
// The release step of the system-table pass: reads the VERSION row, creating the table with
// the current release when it is missing; 0, or the code that ends the pass (-88 for an
// incompatible release).
int db_release_step(DB_SESSION* session, const DBTUNE_SYSTAB_CONFIG* storage);

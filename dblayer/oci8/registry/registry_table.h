// The user-table toolbox inside the database layer: the Oracle types of column definitions,
// describes with Oracle column descriptions, the Oracle types of an insert or update stream's
// columns, the session user's ANY TABLE privileges, and the index-definition arrays the
// index describe hands out. The exported table operations are in vek/db_table.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/system/api_entry.h"
#include "vek/vek_codes.h"

#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "vek/db_table.h"
#include "vek/tq_column_def.h"
#include "vek/tq_reginfo.h"

// The session user's ANY TABLE privileges (SELECT 2, UPDATE 4, INSERT 8, DELETE 16) from the
// user's and the roles' system privileges. 0; -51 with the DBMS error in the session's record.
// Callers keep the bits in the session (global_privileges, global_privileges_read) and read
// them once per session.
int S_get_global_privileges(DB_SESSION* session, int32_t* privileges);

// DB_table_describe, with a new array (delete[]) of the Oracle descriptions of the select-list
// columns in *descriptions when descriptions is not null.
int db_table_describe_with_reginfo(DB_SESSION* session, const char* table,
                                   const TQ_REGINFO* registration, int16_t* column_count,
                                   TQ_COLUMN_DEF** columns, DB_COLUMN_DESC** descriptions);

// CREATE TABLE following the Oracle types of descriptions (one per column): CHAR for CHAR
// columns, LONG RAW, BLOB or CLOB for binary ones, MDSYS.SDO_GEOMETRY for geometry objects.
int DB_table_create_using_dbmstypes(DB_SESSION* session, const char* table,
                                    int32_t column_count, const TQ_COLUMN_DEF* columns,
                                    const char* keyword, int32_t kind,
                                    const DB_COLUMN_DESC* descriptions);

// The Oracle types of the named columns of owner.table (or of a SELECT's columns) into types,
// which is cleared first; free it with db_column_dbms_types_free. One LOB bind per column
// when some column is a BLOB or CLOB. 0; -66; -12; the describe's code (-37 for a missing
// table in the by-name form).
int db_table_get_column_dbms_types(DB_SESSION* session, DB_COLUMN_DBMS_TYPES* types,
                                   const char* owner, const char* table, int32_t column_count,
                                   const TQ_COLUMN_DEF* columns);
int db_table_get_column_dbms_types_by_name(DB_SESSION* session, DB_COLUMN_DBMS_TYPES* types,
                                           const char* owner, const char* table,
                                           int32_t column_count, char** column_names);
int db_column_dbms_types_describe(DB_SESSION* session, DB_COLUMN_DBMS_TYPES* types,
                                  const char* select, int32_t column_count);

// Frees an index array of DB_table_describe_indexes: every column name, the name and flag
// arrays, and the array. Null is accepted.
void db_index_defs_free(TQ_INDEX_DEF* indexes, int16_t count);

namespace vek::db {

// Which type texts a column definition takes.
enum class ColumnTypeForm { kCreate, kAddColumn };

// The Oracle type text of a column definition as it follows the column name (" INTEGER"),
// binary being the keyword's ATTRIBUTE_BINARY value or null. 0; -56 for a size or decimal
// count the type refuses; -53 for an unknown column type (after the debug line).
int column_type_text(const TQ_COLUMN_DEF& column, ColumnTypeForm form, const char* binary,
                     std::string& text);

// The type text that follows an existing column's Oracle description: CHAR for CHAR
// columns, LONG RAW, BLOB or CLOB for binary ones, MDSYS.SDO_GEOMETRY for geometry objects,
// else the CREATE TABLE text. 0, -56 or -53.
int dbms_column_type_text(const TQ_COLUMN_DEF& column, const DB_COLUMN_DESC& description,
                          std::string& text);

// The GRANT and REVOKE texts of privilege bits (at least one of the four set).
std::string grant_text(const char* table, int32_t privileges, int32_t grant_option,
                       const char* user);
std::string revoke_text(const char* table, int32_t privileges, const char* user);

// The listing SELECT for a quoted privilege list ("'SELECT','UPDATE'") of count privileges
// and the upper-cased user.
std::string table_list_sql(const std::string& list, int count, const char* user);

// The common entry of the table and registry operations: -65 without a session or without the
// required arguments, then the session's error record cleared and body run with exceptions
// stopped.
template <typename Body>
int session_entry(DB_SESSION* session, bool arguments_present, Body&& body) {
  if (session == nullptr || !arguments_present) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, std::forward<Body>(body));
}

// 1 when privileges holds at least one of SELECT, UPDATE, INSERT and DELETE.
bool has_table_privilege_bit(int32_t privileges);

}  // namespace vek::db

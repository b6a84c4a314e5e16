// Creating and changing ordinary tables: CREATE TABLE from column definitions (or following
// Oracle's descriptions of an existing table), ADD of a column, single indexes and all-or-none
// index sets, truncate, index drop, rename, grant and revoke. Describes, listings and
// privilege reads are in registry_table_describe.cpp.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/layer/layer_grants.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/sdo/sdo_sqltype.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

using vek::db::format;

// Values of DB_COLUMN_DESC::data_type that S_dbms_type_text_of tells apart when a new table is to
// follow the Oracle types of an existing one.
enum : int32_t { kOraLongRaw = 24, kOraChar = 96, kOraNamedType = 108, kOraClob = 112,
                 kOraBlob = 113 };

// Outcome of one statement run on a context made for it.
struct Outcome {
  int rc;         // 0, the prepare's code, or the execute's mapped code
  int ora;        // the Oracle number of a failure (0 when there is none)
  bool prepared;  // false when the prepare failed
};

// Prepares and executes in one go and keeps the two kinds of failure apart, since several callers
// return a prepare's code unchanged but map an execute's Oracle number. The number is read while
// the context still exists; the guard ends with this method.
Outcome S_run(DB_SESSION* session, const std::string& sql, int32_t mode) {
  vek::db::SdaGuard guard(session);
  Outcome out{db_sda_prepare_stmt(&guard.sda, sql.c_str()), 0, false};
  if (out.rc != 0) {
    out.ora = db_sda_get_error(&guard.sda).ora_code;
    return out;
  }
  out.prepared = true;
  out.rc = db_sda_execute_stmt(&guard.sda, 1, mode);
  if (out.rc != 0) out.ora = db_sda_get_error(&guard.sda).ora_code;
  return out;
}

// Returns the code as well as printing, so that a caller can leave with one return statement. The
// text names DB_table_create for every caller, including the path that adds a column.
int S_invalid_type(int32_t type) {
  TQS_print_debug(stderr, "DB_table_create()::Invalid column type (%d)\n", type);
  return TQ_INVALID_TYPE;
}

// The keyword's merged record: 0, the reader's code, or -87 for a keyword without rows.
int S_read_keyword(DB_SESSION* session, const char* keyword, DBTUNE_LAYER_CONFIG& config) {
  // A successful read is not enough: a record whose hit count is below kHitCountFound means that
  // the keyword gave no rows.
  if (int rc = db_dbtune_get_layer_config(session, &config, keyword); rc != 0) return rc;
  return config.hit_count < vek::db::kHitCountFound ? TQ_DBTUNE_KEYWORD_EMPTY : TQ_SUCCESS;
}

// Null and the empty text both mean that no keyword was given.
bool S_has_keyword(const char* keyword) { return keyword != nullptr && keyword[0] != '\0'; }

// Any kind other than the adds and deletes tables gets the base table's storage, so an unknown
// value is not an error.
const char* S_table_storage(const DBTUNE_LAYER_CONFIG& config, int32_t kind) {
  switch (kind) {
    case DB_TABLE_KIND_ADDS: return config.A_STORAGE;
    case DB_TABLE_KIND_DELETES: return config.D_STORAGE;
    default: return config.B_STORAGE;
  }
}

// Chooses by the same kinds as S_table_storage; the two must stay in step so that a table and its
// indexes take their storage from the same family.
const char* S_index_storage(const DBTUNE_LAYER_CONFIG& config, int32_t kind) {
  switch (kind) {
    case DB_TABLE_KIND_ADDS: return config.A_INDEX_USER;
    case DB_TABLE_KIND_DELETES: return config.D_INDEX_STATE_ROWID;
    default: return config.B_INDEX_USER;
  }
}

// The name may fill its array without an ending zero, hence the bounded copy before the check. A
// count of zero passes, which is why S_create_arguments_ok tests the count itself.
bool S_columns_are_identifiers(int32_t count, const TQ_COLUMN_DEF* columns) {
  for (int32_t i = 0; i < count; ++i) {
    std::string name(columns[i].column_name,
                     strnlen(columns[i].column_name, sizeof columns[i].column_name));
    if (db_is_sql_identifier(name.c_str()) == 0) return false;
  }
  return true;
}

// Each name of a comma-separated column list, blanks around it allowed, is an identifier.
bool S_column_list_is_identifiers(std::string_view list) {
  // For "ID, NAME" the first comma is at 2, so the part is "ID" and from becomes 3; the next part
  // " NAME" is trimmed to "NAME" and, with no further comma, ends the loop. Only blanks are
  // trimmed, so a tab stays part of the name.
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = list.find(',', from);
    std::string_view part = list.substr(from, comma == std::string_view::npos ? list.npos
                                                                             : comma - from);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    // The part is a view into the list without an ending zero, so it is copied for the check.
    if (db_is_sql_identifier(std::string(part).c_str()) == 0) return false;
    if (comma == std::string_view::npos) return true;
    from = comma + 1;
  }
}

// The type text of the description variant: CHAR, the binary kinds and geometry objects
// follow the Oracle type; everything else is the plain CREATE TABLE text.
int S_dbms_type_text_of(const TQ_COLUMN_DEF& column, const DB_COLUMN_DESC& desc,
                        std::string& text) {
  // Only fixed-length CHAR is handled here; a string column of another Oracle type goes on to the
  // plain text, which is VARCHAR2. A size of 0 becomes CHAR(255).
  if (column.column_type == TQ_STRING && desc.data_type == kOraChar) {
    text = column.size == 0 ? " CHAR(255)" : format(" CHAR(%d)", column.size);
    return TQ_SUCCESS;
  }
  // Must come before the range test below: column_type_text, called there without a binary text,
  // would make every binary column LONG RAW whatever the source column was.
  if (column.column_type == TQ_BLOB) {
    switch (desc.data_type) {
      case kOraLongRaw: text = " LONG RAW"; return TQ_SUCCESS;
      case kOraBlob: text = " BLOB"; return TQ_SUCCESS;
      case kOraClob: text = " CLOB"; return TQ_SUCCESS;
      default: return S_invalid_type(column.column_type);
    }
  }
  // Relies on the TQ_ type numbers from TQ_SMALLINT to TQ_DATE being one range; a number inside it
  // that column_type_text does not know still ends as an invalid type.
  if (column.column_type >= TQ_SMALLINT && column.column_type <= TQ_DATE)
    return vek::db::column_type_text(column, vek::db::ColumnTypeForm::kCreate, nullptr, text);
  // Of the named object types only the geometry object is accepted; any other falls to the refusal
  // below.
  if (desc.data_type == kOraNamedType && db_sqltype_is_sdo_geometry(desc) != 0) {
    text = " MDSYS.SDO_GEOMETRY";
    return TQ_SUCCESS;
  }
  return S_invalid_type(column.column_type);
}

// "CREATE TABLE t (a TYPE NULL, ...) " with each column's type from type_of.
template <typename TypeOf>
int S_create_text(const char* table, int32_t count, const TQ_COLUMN_DEF* columns,
                  TypeOf&& type_of, std::string& sql) {
  // The type texts begin with a blank, so name and type are simply joined, as in "CREATE TABLE T
  // (ID INTEGER NOT NULL, NAME VARCHAR2(255) NULL) ". The blank at the end lets the caller add a
  // storage clause. When type_of fails, sql holds only part of the statement and must not be run.
  sql = format("CREATE TABLE %s (", table);
  for (int32_t i = 0; i < count; ++i) {
    std::string type;
    if (int rc = type_of(i, type); rc != 0) return rc;
    if (i > 0) sql += ", ";
    sql.append(columns[i].column_name,
               strnlen(columns[i].column_name, sizeof columns[i].column_name));
    sql += type;
    // Only the value 1 allows nulls; any other value, not just 0, gives NOT NULL.
    sql += columns[i].nulls_allowed == 1 ? " NULL" : " NOT NULL";
  }
  sql += ") ";
  return TQ_SUCCESS;
}

int S_execute_create(DB_SESSION* session, const char* function, const char* table,
                     const std::string& sql) {
  const Outcome out = S_run(session, sql, DB_EXEC_DDL);
  // The prepare's code goes back unchanged, without debug lines and without the table's name in
  // the record.
  if (!out.prepared) return out.rc;
  if (out.rc == 0) return TQ_SUCCESS;
  // Oracle's 955 says that the name belongs to an existing object. It has a code of its own and is
  // not printed, so a caller can treat it as an ordinary outcome.
  if (out.ora == 955) return TQ_NAME_IN_USE;
  TQS_print_debug(stderr, "%s() Execute Error (%d)\n", function, out.ora);
  TQS_print_debug(stderr, "SQL \"%s\"\n", sql.c_str());
  // The execute stored the DBMS error; the table's name goes with it.
  db_append_xerr_text(session, table);
  return TQ_DBMS_ERROR;
}

// Names are pasted into the statement text and cannot be bound, so they must pass these checks
// first. The count is tested first, so the column array is not looked at for a count of zero or
// less.
bool S_create_arguments_ok(const char* table, int32_t count, const TQ_COLUMN_DEF* columns) {
  return count > 0 && db_is_sql_table_name(table) != 0 &&
         S_columns_are_identifiers(count, columns);
}

// The keyword is read before the column list is built, because its ATTRIBUTE_BINARY text becomes
// the type of the binary columns. Its storage clause is added at the end.
int S_table_create(DB_SESSION* session, const char* table, int32_t count,
                   const TQ_COLUMN_DEF* columns, const char* keyword, int32_t kind) {
  if (!S_create_arguments_ok(table, count, columns)) return TQ_INVALID_ARGUMENT;
  DBTUNE_LAYER_CONFIG config{};
  const bool with_keyword = S_has_keyword(keyword);
  if (with_keyword)
    if (int rc = S_read_keyword(session, keyword, config); rc != 0) return rc;
  // Null here makes column_type_text fall back to LONG RAW, both without a keyword and with one
  // whose ATTRIBUTE_BINARY is empty.
  const char* binary =
      with_keyword && config.ATTRIBUTE_BINARY[0] != '\0' ? config.ATTRIBUTE_BINARY : nullptr;
  std::string sql;
  int rc = S_create_text(table, count, columns, [&](int32_t i, std::string& type) {
    return vek::db::column_type_text(columns[i], vek::db::ColumnTypeForm::kCreate, binary,
                                     type);
  }, sql);
  if (rc != 0) return rc;
  if (with_keyword) sql += S_table_storage(config, kind);
  return S_execute_create(session, "DB_table_create", table, sql);
}

// Differs from S_table_create in that binary columns follow the description and not the keyword,
// which supplies only storage. The descriptions run parallel to the columns, so there must be at
// least count of them.
int S_table_create_dbms(DB_SESSION* session, const char* table, int32_t count,
                        const TQ_COLUMN_DEF* columns, const char* keyword, int32_t kind,
                        const DB_COLUMN_DESC* descriptions) {
  if (!S_create_arguments_ok(table, count, columns)) return TQ_INVALID_ARGUMENT;
  // The column list first, so that a refused column is reported before the keyword is read.
  std::string sql;
  int rc = S_create_text(table, count, columns, [&](int32_t i, std::string& type) {
    return vek::db::dbms_column_type_text(columns[i], descriptions[i], type);
  }, sql);
  if (rc != 0) return rc;
  if (S_has_keyword(keyword)) {
    DBTUNE_LAYER_CONFIG config{};
    if ((rc = S_read_keyword(session, keyword, config)) != 0) return rc;
    sql += S_table_storage(config, kind);
  }
  return S_execute_create(session, "DB_table_create_using_dbmstypes", table, sql);
}

// The index statement's failure: -37, -38, -63, or -51 after the debug lines; the DBMS error
// is stored with the table name appended.
int S_index_failure(DB_SESSION* session, const Outcome& out, const char* table,
                    const std::string& sql, bool quoted_sql) {
  int code = TQ_DBMS_ERROR;
  switch (out.ora) {
    case 942: code = TQ_TABLE_NOEXIST; break;
    case 904: code = TQ_COLUMN_NOEXIST; break;
    // 1408 means that this column list is already indexed and 955 that the name is taken; callers
    // get one code for both and find the number in the session's record.
    case 1408:
    case 955: code = TQ_INDEX_EXISTS; break;
    default:
      TQS_print_debug(stderr, "DB_table_create_index() Execute Error (%d)\n", out.ora);
      // The two callers print the statement in different layouts; the flag changes nothing else.
      if (quoted_sql)
        TQS_print_debug(stderr, "SQL \"%s\"\n", sql.c_str());
      else
        TQS_print_debug(stderr, "SQL:\n%s\n\n", sql.c_str());
      break;
  }
  // The execute stored the DBMS error; the table's name goes with it.
  db_append_xerr_text(session, table);
  return code;
}

// The column list goes into the statement as the caller wrote it, blanks included; the check works
// on trimmed copies. A unique index on A and B starts as "CREATE UNIQUE INDEX T_UK on T (A,B) ",
// and any value of unique other than 1 gives an ordinary index.
int S_create_index(DB_SESSION* session, const char* table, const char* column_list,
                   int32_t unique, const char* index_name, const char* keyword, int32_t kind) {
  if (db_is_sql_table_name(table) == 0 || db_is_sql_table_name(index_name) == 0 ||
      !S_column_list_is_identifiers(column_list))
    return TQ_INVALID_ARGUMENT;
  std::string sql = format("CREATE %s INDEX %s on %s (%s) ", unique == 1 ? "UNIQUE" : "",
                           index_name, table, column_list);
  if (S_has_keyword(keyword)) {
    DBTUNE_LAYER_CONFIG config{};
    if (int rc = S_read_keyword(session, keyword, config); rc != 0) return rc;
    sql += S_index_storage(config, kind);
  }
  const Outcome out = S_run(session, sql, DB_EXEC_DDL);
  // Only an execute's failure is translated by S_index_failure; a prepare's code is returned as it
  // is.
  if (!out.prepared) return out.rc;
  if (out.rc == 0) return TQ_SUCCESS;
  return S_index_failure(session, out, table, sql, false);
}

bool S_index_def_ok(const TQ_INDEX_DEF& index) {
  std::string name(index.index_name, strnlen(index.index_name, sizeof index.index_name));
  // At least one column is required because S_create_indexes writes column 0 without a further
  // test. Both arrays must hold column_count entries.
  if (index.column_count <= 0 || index.column_names == nullptr || index.ascending == nullptr ||
      db_is_sql_table_name(name.c_str()) == 0)
    return false;
  for (int16_t c = 0; c < index.column_count; ++c)
    if (db_is_sql_identifier(index.column_names[c]) == 0) return false;
  return true;
}

int S_create_indexes(DB_SESSION* session, const char* table, int32_t count,
                     const TQ_INDEX_DEF* indexes, const char* keyword, int32_t kind) {
  if (count < 0 || db_is_sql_table_name(table) == 0) return TQ_INVALID_ARGUMENT;
  // All definitions are checked before the first statement runs, so a bad third definition does
  // not cost the making and dropping of two indexes. With a count of zero the table name and the
  // keyword are still checked, and the result is success.
  for (int32_t i = 0; i < count; ++i)
    if (!S_index_def_ok(indexes[i])) return TQ_INVALID_ARGUMENT;
  DBTUNE_LAYER_CONFIG config{};
  if (S_has_keyword(keyword))
    if (int rc = S_read_keyword(session, keyword, config); rc != 0) return rc;
  // S_read_keyword refuses a record below kHitCountFound, so a record that was read passes this
  // test and supplies the storage text.
  const char* storage =
      config.hit_count >= vek::db::kHitCountFound ? S_index_storage(config, kind) : "";

  // Names of the indexes this call has made so far. Oracle commits each DDL statement by itself,
  // so a rollback could not remove them and they have to be dropped one by one.
  std::vector<std::string> made;
  for (int32_t i = 0; i < count; ++i) {
    const TQ_INDEX_DEF& index = indexes[i];
    const std::string name(index.index_name,
                           strnlen(index.index_name, sizeof index.index_name));
    // The first column opens the list and the loop adds the others with a comma, as in "(A ASC,B
    // DESC)". Only an ascending value of 1 gives ASC.
    std::string sql = format("CREATE %s INDEX %s on %s (%s %s", index.unique == 1 ? "UNIQUE" : "",
                             name.c_str(), table, index.column_names[0],
                             index.ascending[0] == 1 ? "ASC" : "DESC");
    for (int16_t c = 1; c < index.column_count; ++c)
      sql += format(",%s %s", index.column_names[c], index.ascending[c] == 1 ? "ASC" : "DESC");
    sql += ")";
    sql += storage;
    const Outcome out = S_run(session, sql, DB_EXEC_DDL);
    if (out.rc == 0) {
      made.push_back(name);
      continue;
    }
    // This comes before the drops, because S_index_failure adds the table's name to the error that
    // is then saved.
    const int code =
        out.prepared ? S_index_failure(session, out, table, sql, true) : out.rc;
    // Leave none of this call's indexes behind; the first failure stays in the record.
    const TQ_ERROR first = session->xerr;
    // If the third index fails, the first two are dropped. The results of the drops are ignored,
    // so the caller gets the code of the failure that started them.
    for (const std::string& drop : made)
      db_sda_execute_immediate(session, format(" DROP INDEX %s", drop.c_str()).c_str(), 0,
                               DB_EXEC_DDL);
    // A drop may write its own error to the session's record, so the saved one is put back.
    session->xerr = first;
    return code;
  }
  return TQ_SUCCESS;
}

// Truncate is DDL in Oracle: it commits the open transaction and cannot be rolled back, and "drop
// storage" gives the freed space back. Of the failures only 942, no such table, has its own code.
int S_truncate(DB_SESSION* session, const char* table) {
  if (db_is_sql_table_name(table) == 0) return TQ_INVALID_ARGUMENT;
  const std::string sql = format("truncate table %s drop storage\n", table);
  switch (db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL)) {
    case 0: return TQ_SUCCESS;
    case 942: return TQ_TABLE_NOEXIST;
    default: return TQ_DBMS_ERROR;
  }
}

// Works on a local copy because the name is changed to its upper form in place. The check runs on
// that copy, so it covers the text that the statement is made from.
int S_drop_index(DB_SESSION* session, const char* index_name) {
  char name[DB_TABLE_SIZE];
  vek::db::store(name, sizeof name, index_name);
  if (db_is_sql_table_name(name) == 0) return TQ_INVALID_ARGUMENT;
  db_upper_identifier(session, name, sizeof name);
  const std::string sql = format("drop index %s", name);
  switch (db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL)) {
    case 0: return TQ_SUCCESS;
    // Oracle's number for an index that does not exist.
    case 1418: return TQ_INDEX_NOEXIST;
    default: return TQ_DBMS_ERROR;
  }
}

// Oracle's RENAME works on objects in the current user's own schema.
int S_rename(DB_SESSION* session, const char* old_name, const char* new_name) {
  if (db_is_sql_table_name(old_name) == 0 || db_is_sql_table_name(new_name) == 0)
    return TQ_INVALID_ARGUMENT;
  const std::string sql = format("RENAME %s TO %s", old_name, new_name);
  if (db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL) == 0) return TQ_SUCCESS;
  // The number is taken from the session's record and not from the return value, which is only
  // tested for zero. 955 means that the new name is taken, 4043 that the old object does not
  // exist.
  const int32_t ora = session->xerr.dbms_code;
  if (ora == 955) return TQ_NAME_IN_USE;
  if (ora == 4043) return TQ_TABLE_NOEXIST;
  TQS_print_debug(stderr, "DB_table_rename(%s,%s) Execute DDL Error (%d)\n", old_name, new_name,
                  ora);
  return TQ_DBMS_ERROR;
}

int S_run_grant(DB_SESSION* session, const std::string& sql) {
  // Oracle raises 1749 when users grant to, or revoke from, themselves. Other results pass through
  // unchanged.
  const int rc = db_execute_grant(session, sql.c_str(), 0);
  return rc == 1749 ? TQ_GRANT_REFUSED : rc;
}

// "UPDATE, INSERT, " ... in the given order for the bits set, the last comma made a blank.
std::string S_privilege_words(int32_t privileges, const std::vector<std::pair<int32_t, const char*>>& order) {
  // Each word brings its own comma. UPDATE and SELECT give "UPDATE, SELECT, ", and blanking the
  // last comma leaves "UPDATE, SELECT" followed by two blanks, ready for " ON". With no known bit
  // the result is empty.
  std::string words;
  for (const auto& [bit, word] : order)
    if ((privileges & bit) != 0) words += word;
  const std::size_t comma = words.rfind(',');
  if (comma != std::string::npos) words[comma] = ' ';
  return words;
}

// Unknown bits are ignored as long as at least one of the four known ones is set; with none of
// them the statement would have no privilege to name.
int S_grant(DB_SESSION* session, const char* table, int32_t privileges, int32_t grant_option,
            const char* user) {
  if (db_is_sql_table_name(table) == 0 || db_is_sql_identifier(user) == 0 ||
      !vek::db::has_table_privilege_bit(privileges))
    return TQ_INVALID_ARGUMENT;
  return S_run_grant(session, vek::db::grant_text(table, privileges, grant_option, user));
}

// Takes no grant option: the statement names just the privileges, the table and the user.
int S_revoke(DB_SESSION* session, const char* table, int32_t privileges, const char* user) {
  if (db_is_sql_table_name(table) == 0 || db_is_sql_identifier(user) == 0 ||
      !vek::db::has_table_privilege_bit(privileges))
    return TQ_INVALID_ARGUMENT;
  return S_run_grant(session, vek::db::revoke_text(table, privileges, user));
}

// Prepare and execute failures are both translated by their Oracle number, unlike in the create
// methods. A NOT NULL column has no default here, so Oracle refuses it on a table that already
// holds rows, and that ends as TQ_DBMS_ERROR.
int S_add_column(DB_SESSION* session, const char* table, const TQ_COLUMN_DEF& column) {
  if (db_is_sql_table_name(table) == 0 || !S_columns_are_identifiers(1, &column))
    return TQ_INVALID_ARGUMENT;
  std::string type;
  if (int rc = vek::db::column_type_text(column, vek::db::ColumnTypeForm::kAddColumn, nullptr,
                                         type);
      rc != 0)
    return rc;
  const std::string name(column.column_name,
                         strnlen(column.column_name, sizeof column.column_name));
  const std::string sql = format("ALTER TABLE %s ADD (%s %s%s) ", table, name.c_str(),
                                 type.c_str(), column.nulls_allowed == 1 ? " NULL" : " NOT NULL");
  const Outcome out = S_run(session, sql, DB_EXEC_DDL);
  if (out.rc == 0) return TQ_SUCCESS;
  TQS_print_debug(stderr, "DB_table_add_column(%s) Execute DDL Error (%d)\n", table, out.ora);
  switch (out.ora) {
    case 942: return TQ_TABLE_NOEXIST;
    // 1031 is Oracle's number for insufficient privileges, and 1430 says that the column is
    // already in the table.
    case 1031: return TQ_NO_PERMISSIONS;
    case 1430: return TQ_COLUMN_EXISTS;
    default: return TQ_DBMS_ERROR;
  }
}


}  // namespace

namespace vek::db {

// Makes the description variant available to other callers. On a refused column, text keeps its
// earlier contents.
int dbms_column_type_text(const TQ_COLUMN_DEF& column, const DB_COLUMN_DESC& description,
                          std::string& text) {
  return S_dbms_type_text_of(column, description, text);
}

// Only builds the text: the names are inserted as given and an empty set of privileges is not
// noticed. Callers check first, as S_grant does with the identifier checks and
// has_table_privilege_bit.
std::string grant_text(const char* table, int32_t privileges, int32_t grant_option,
                       const char* user) {
  std::string sql = "GRANT " + S_privilege_words(privileges, {{TQ_REG_PRIV_UPDATE, "UPDATE, "},
                                                              {TQ_REG_PRIV_INSERT, "INSERT, "},
                                                              {TQ_REG_PRIV_DELETE, "DELETE, "},
                                                              {TQ_REG_PRIV_SELECT, "SELECT, "}});
  sql += format(" ON %s to %s", table, user);
  if (grant_option != 0) sql += " WITH GRANT OPTION";
  return sql;
}

// As with grant_text, the caller must have checked the names and the privilege bits.
std::string revoke_text(const char* table, int32_t privileges, const char* user) {
  std::string sql = "REVOKE " + S_privilege_words(privileges, {{TQ_REG_PRIV_SELECT, "SELECT, "},
                                                               {TQ_REG_PRIV_UPDATE, "UPDATE, "},
                                                               {TQ_REG_PRIV_INSERT, "INSERT, "},
                                                               {TQ_REG_PRIV_DELETE, "DELETE, "}});
  sql += format(" ON %s from %s", table, user);
  return sql;
}

bool has_table_privilege_bit(int32_t privileges) {
  return (privileges & (TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE | TQ_REG_PRIV_INSERT |
                        TQ_REG_PRIV_DELETE)) != 0;
}

// Turns a definition into a type text with a leading blank. Size and digits both 0 ask for the
// type's default; otherwise they must fit the type's range or the definition is refused and text
// is not touched. The form matters only for integer and binary columns.
int column_type_text(const TQ_COLUMN_DEF& column, ColumnTypeForm form, const char* binary,
                     std::string& text) {
  const int32_t size = column.size;
  const int32_t digits = column.decimal_digits;
  const bool plain = size == 0 && digits == 0;
  const bool add = form == ColumnTypeForm::kAddColumn;
  switch (column.column_type) {
    // Accepts one to four digits without decimals: size 3 gives NUMBER(3,0), size 5 is refused.
    case TQ_SMALLINT:
      if (plain) text = " NUMBER(4,0)";
      else if (size >= 1 && size <= 4 && digits == 0) text = format(" NUMBER(%d,%d)", size, digits);
      else return TQ_INVALID_COLUMN_DEF;
      return TQ_SUCCESS;
    case TQ_INTEGER: {
      // Ten digits are accepted when a table is created but not when a column is added, so size 10
      // gives NUMBER(10,0) in one form and a refusal in the other. Size 38 is accepted in both.
      const int32_t widest = add ? 9 : 10;
      if (plain) text = add ? " NUMBER(9,0)" : " INTEGER";
      else if ((size >= 5 && size <= widest && digits == 0) || size == 38)
        text = format(" NUMBER(%d,%d)", size, digits);
      else return TQ_INVALID_COLUMN_DEF;
      return TQ_SUCCESS;
    }
    // Decimals are required unless the default is taken: size 5 with 2 digits gives NUMBER(5,2),
    // but size 5 with none is refused, as is any size of 7 or more.
    case TQ_FLOAT:
      if (plain) text = " NUMBER(6,2)";
      else if (size < 7 && digits > 0) text = format(" NUMBER(%d,%d)", size, digits);
      else return TQ_INVALID_COLUMN_DEF;
      return TQ_SUCCESS;
    // The order of the tests matters. Size 12 with 3 digits gives NUMBER(12,3); size 12 without
    // decimals fails that test and gives NUMBER(12); size 8 without decimals fits neither and is
    // refused.
    case TQ_DOUBLE:
      if (plain) text = " NUMBER(15,4)";
      else if (size > 6 && digits > 0) text = format(" NUMBER(%d,%d)", size, digits);
      else if (size > 9) text = format(" NUMBER(%d)", size);
      else return TQ_INVALID_COLUMN_DEF;
      return TQ_SUCCESS;
    // The default needs digits to be 0 as well: size 0 with digits set is refused. With a positive
    // size the digits are ignored.
    case TQ_STRING:
      if (plain) text = " VARCHAR2(255)";
      else if (size > 0) text = format(" VARCHAR2(%d)", size);
      else return TQ_INVALID_COLUMN_DEF;
      return TQ_SUCCESS;
    case TQ_BLOB:
      // An added column ignores the binary text and is LONG RAW. Oracle allows one LONG or LONG
      // RAW column in a table, so a second one is refused by the database and not here.
      text = !add && binary != nullptr && binary[0] != '\0' ? format("  %s", binary)
                                                            : " LONG RAW";
      return TQ_SUCCESS;
    case TQ_DATE:
      text = " DATE";
      return TQ_SUCCESS;
    default:
      return S_invalid_type(column.column_type);
  }
}

}  // namespace vek::db

// The keyword is not part of the argument condition because null is a valid way to leave it out;
// S_has_keyword deals with it.
extern "C" int DB_table_create(DB_SESSION* session, const char* table, int32_t column_count,
                               const TQ_COLUMN_DEF* columns, const char* keyword,
                               int32_t kind) {
  return vek::db::session_entry(session, table != nullptr && columns != nullptr, [&] {
    return S_table_create(session, table, column_count, columns, keyword, kind);
  });
}

// The descriptions are required here, since one is read for each column.
int DB_table_create_using_dbmstypes(DB_SESSION* session, const char* table,
                                    int32_t column_count, const TQ_COLUMN_DEF* columns,
                                    const char* keyword, int32_t kind,
                                    const DB_COLUMN_DESC* descriptions) {
  return vek::db::session_entry(session, table != nullptr && columns != nullptr && descriptions != nullptr,
                 [&] {
                   return S_table_create_dbms(session, table, column_count, columns, keyword,
                                              kind, descriptions);
                 });
}

// The unnamed int32_t argument is accepted and ignored.
extern "C" int DB_table_create_index(DB_SESSION* session, const char* table,
                                     const char* column_list, int32_t unique, int32_t,
                                     const char* index_name, const char* keyword,
                                     int32_t kind) {
  return vek::db::session_entry(session, table != nullptr && column_list != nullptr && index_name != nullptr,
                 [&] {
                   return S_create_index(session, table, column_list, unique, index_name,
                                         keyword, kind);
                 });
}

extern "C" int DB_table_create_indexes(DB_SESSION* session, const char* table,
                                       int32_t index_count, const TQ_INDEX_DEF* indexes,
                                       const char* keyword, int32_t kind) {
  // A null array is fine when there is nothing to make; a negative count gets past this condition
  // only with an array and is then refused by S_create_indexes.
  return vek::db::session_entry(session, table != nullptr && (indexes != nullptr || index_count == 0), [&] {
    return S_create_indexes(session, table, index_count, indexes, keyword, kind);
  });
}

extern "C" int DB_table_truncate(DB_SESSION* session, const char* table) {
  return vek::db::session_entry(session, table != nullptr, [&] { return S_truncate(session, table); });
}

// The middle argument is ignored: Oracle's DROP INDEX names only the index, so callers may pass
// null for it.
extern "C" int DB_table_drop_index(DB_SESSION* session, const char*, const char* index_name) {
  return vek::db::session_entry(session, index_name != nullptr,
                 [&] { return S_drop_index(session, index_name); });
}

extern "C" int DB_table_rename(DB_SESSION* session, const char* old_name,
                               const char* new_name) {
  if (session == nullptr || old_name == nullptr || new_name == nullptr) return TQ_NULL_ARGUMENT;
  // The record is not cleared here: a failure's DBMS number decides the result.
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_rename(session, old_name, new_name); });
}

extern "C" int DB_table_grant_access(DB_SESSION* session, const char* table,
                                     int32_t privileges, int32_t grant_option,
                                     const char* user) {
  return vek::db::session_entry(session, table != nullptr && user != nullptr, [&] {
    return S_grant(session, table, privileges, grant_option, user);
  });
}

extern "C" int DB_table_revoke_access(DB_SESSION* session, const char* table,
                                      int32_t privileges, const char* user) {
  return vek::db::session_entry(session, table != nullptr && user != nullptr,
                 [&] { return S_revoke(session, table, privileges, user); });
}

// The column is dereferenced only inside the lambda, after the condition beside it has been handed
// over.
extern "C" int DB_table_add_column(DB_SESSION* session, const char* table,
                                   const TQ_COLUMN_DEF* column) {
  return vek::db::session_entry(session, table != nullptr && column != nullptr,
                 [&] { return S_add_column(session, table, *column); });
}

// Returns the same code whatever the arguments are; nothing is looked at, not even the session.
extern "C" int DB_table_drop_column(DB_SESSION*, const char*, const char*) {
  return TQ_DBMS_NOT_SUPPORTED;
}

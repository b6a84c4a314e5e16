// Reading about ordinary tables: column describes with their row-id, shape and raster marks,
// the tables a user may use, the session user's ANY TABLE privileges, the table of an index,
// a table's indexes, and the Oracle types of a stream's columns.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "vek/db_names.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

using vek::db::format;
using vek::db::quote_literal_text;

enum : int32_t { kOraClob = 112, kOraBlob = 113 };
// Rows asked for in one round trip by S_list; its owner, name and length arrays have this many
// slots.
constexpr int kListBatch = 100;
// Thirty characters and the terminator. It is both the width of a fetched name and the stride
// between array rows, so the buffers and the define calls must use the same value.
constexpr int kNameField = 31;

// The product code of a fetch or define failure, with the DBMS error stored.
int S_dbms_failure(DB_SESSION* session, const DB_SDA& sda) {
  db_set_dbms_error(session, db_sda_get_error(&sda));
  return TQ_DBMS_ERROR;
}

// ---- Describe ---------------------------------------------------------------------------

int S_mark_shape_columns(DB_SESSION* session, const char* table, int16_t count,
                         TQ_COLUMN_DEF* columns) {
  // Two ways lead to the mark: the session's layer cache is asked first, and LAYERS is queried
  // when no integer column hits there. The name is split into owner and table beforehand because
  // both lookups need the parts, with the session user as default owner.
  char owner[DB_OWNER_SIZE];
  char name[DB_TABLE_SIZE];
  char database[DB_OWNER_SIZE];
  db_parse_table_name(session, table, session->user_name, database, owner, name);
  for (int16_t i = 0; i < count; ++i) {
    if (columns[i].column_type != TQ_INTEGER ||
        db_layer_cache_has_layer(session, database, owner, name, columns[i].column_name) == 0)
      continue;
    // The describe sees the shape column as a plain integer. Size and digits are cleared with the
    // type change since they described that integer. The first cache hit ends the search, so this
    // path marks one column.
    columns[i].column_type = TQ_SHAPE;
    columns[i].size = 0;
    columns[i].decimal_digits = 0;
    return TQ_SUCCESS;
  }
  std::string sql = format(
      "SELECT spatial_column FROM %s.LAYERS WHERE table_name = '%s' AND owner = '%s' AND",
      DB_SYSTEM_OWNER, quote_literal_text(name).c_str(), quote_literal_text(owner).c_str());
  // Tracks whether a candidate was written: the first one opens the parenthesis, later ones follow
  // an OR. Columns A and B give " ( spatial_column = 'A' OR  spatial_column = 'B')".
  bool any = false;
  for (int16_t i = 0; i < count; ++i) {
    if (columns[i].column_type != TQ_INTEGER) continue;
    sql += format("%s spatial_column = '%s' OR ", any ? "" : " (",
                  quote_literal_text(columns[i].column_name).c_str());
    any = true;
  }
  // Without an integer column the statement would end in a bare AND, so the function leaves before
  // preparing it.
  if (!any) return TQ_SUCCESS;
  sql.resize(sql.size() - 4);  // the last " OR "
  sql += ")";

  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  sda.define_slots = 1;
  if (int rc = db_sda_prepare_stmt(&sda, sql.c_str()); rc != 0) return rc;
  char spatial[32] = {};
  int16_t indicator = 0;
  int rc = db_sda_define_by_pos(&sda, 1, spatial, sizeof spatial, SQLT_STR, &indicator, nullptr,
                                nullptr);
  if (rc > 0) return S_dbms_failure(session, sda);
  if (rc == 0) rc = db_sda_execute(&sda, 1);
  // No row means that no candidate is a registered layer column; the columns keep their integer
  // type and the describe still succeeds.
  if (rc == DB_ORA_NO_DATA) return TQ_SUCCESS;
  if (rc != 0) return TQ_DBMS_ERROR;
  for (int16_t i = 0; i < count; ++i) {
    // The comparison uses a folded copy, so the name handed back to the caller keeps the form the
    // describe gave it.
    char upper[DB_COLUMN_SIZE];
    vek::db::store(upper, sizeof upper, columns[i].column_name);
    db_upper_identifier(session, upper, sizeof upper);
    if (columns[i].column_type == TQ_INTEGER && std::strcmp(upper, spatial) == 0) {
      columns[i].column_type = TQ_SHAPE;
      columns[i].size = 0;
      columns[i].decimal_digits = 0;
    }
  }
  return TQ_SUCCESS;
}

// Looks up the table's raster column and turns the integer column of that name into TQ_RASTER,
// ignoring case. An error of the lookup goes back unchanged and makes S_describe fail as a whole.
// Columns of other types are left alone even when the name matches.
int S_mark_raster_columns(DB_SESSION* session, const char* table, int16_t count,
                          TQ_COLUMN_DEF* columns) {
  TQ_RASCOLINFO raster{};
  if (int rc = DB_rastercolumn_get_info_by_name(session, nullptr, table, nullptr,
                                                session->user_name, &raster);
      rc != 0)
    return rc;
  for (int16_t i = 0; i < count; ++i) {
    if (columns[i].column_type == TQ_INTEGER &&
        strcasecmp(columns[i].column_name, raster.raster_column) == 0) {
      columns[i].column_type = TQ_RASTER;
      columns[i].size = 0;
      columns[i].decimal_digits = 0;
    }
  }
  return TQ_SUCCESS;
}

// Prepares a SELECT * without executing it, takes the column definitions from the statement, then
// adds row-id, shape and raster marks from the registration. The outputs are assigned at the very
// end, so a failure midway leaves them as the caller set them.
int S_describe(DB_SESSION* session, const char* table, const TQ_REGINFO* registration,
               int16_t* count, TQ_COLUMN_DEF** columns, DB_COLUMN_DESC** descriptions) {
  // The table name goes into the statement text as it is, so it has to pass this test before the
  // SELECT is built.
  if (db_is_sql_table_name(table) == 0) return TQ_INVALID_ARGUMENT;
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  if (int rc = db_sda_prepare_stmt(&sda, format("SELECT * FROM %s", table).c_str()); rc != 0) {
    // The statement names a table that is not there: said as such, not as a DBMS failure.
    if (rc == TQ_DBMS_ERROR && db_sda_get_error(&sda).ora_code == DB_ORA_TABLE_NOT_FOUND)
      return TQ_TABLE_NOEXIST;
    return rc;
  }
  int16_t described = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  int32_t* sizes = nullptr;
  int32_t* types = nullptr;
  if (int rc = db_describe_select(session, nullptr, &sda, &described, &defs, &sizes, &types);
      rc != 0)
    return rc;
  // The describe call also hands out sizes and types arrays; they are not needed here and are
  // released at once.
  std::free(sizes);
  std::free(types);
  // Frees both arrays on each early return below. The definitions come from the C allocator and
  // the descriptions from new[], hence the two ways of freeing. The hand-over at the end nulls the
  // pointers so that the destructor leaves the caller's arrays alone.
  struct Owned {
    TQ_COLUMN_DEF* defs;
    DB_COLUMN_DESC* descs;
    ~Owned() {
      std::free(defs);
      delete[] descs;
    }
  } owned{defs, nullptr};

  if (descriptions != nullptr) {
    // The nothrow form turns exhaustion into a return code, and the trailing parentheses zero the
    // entries before they are filled. The loop passes i + 1 because positions in a select list
    // count from 1.
    owned.descs = new (std::nothrow) DB_COLUMN_DESC[static_cast<std::size_t>(described)]();
    if (owned.descs == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
    for (int16_t i = 0; i < described; ++i) {
      const int rc = db_sda_describe_column(&sda, &owned.descs[i], i + 1);
      if (rc == TQ_SERVER_OUT_OF_MEMORY) return rc;
      if (rc != 0) return S_dbms_failure(session, sda);
    }
  }

  // A null registration gives flags 0, which switches off the three kinds of marks below. That is
  // also why registration can be dereferenced in the loop: the flag test before it fails when
  // there is none.
  const int32_t flags = registration != nullptr ? registration->object_flags : 0;
  for (int16_t i = 0; i < described; ++i) {
    TQ_COLUMN_DEF& def = defs[i];
    def.row_id_type = TQ_ROWID_NONE;
    // The name comparison is exact, case included. A matching column is TQ_ROWID_VEK or
    // TQ_ROWID_USER depending on the TQ_REG_ROWID_BY_VEK flag; the others keep TQ_ROWID_NONE.
    if ((flags & TQ_REG_ROWID_COLUMN) != 0 &&
        std::strcmp(def.column_name, registration->rowid_column) == 0)
      def.row_id_type = (flags & TQ_REG_ROWID_BY_VEK) != 0 ? TQ_ROWID_VEK : TQ_ROWID_USER;
  }
  int rc = TQ_SUCCESS;
  // The raster step runs only if the shape step succeeded. After a failure in either one the
  // definitions are freed, not returned half marked.
  if ((flags & TQ_REG_LAYER_TABLE) != 0) rc = S_mark_shape_columns(session, table, described, defs);
  if (rc == 0 && (flags & TQ_REG_RASTER_COLUMN) != 0)
    rc = S_mark_raster_columns(session, table, described, defs);
  if (rc != 0) return rc;
  *count = described;
  *columns = defs;
  // From here the caller owns the array; without this the destructor would free what was just
  // returned.
  owned.defs = nullptr;
  if (descriptions != nullptr) {
    *descriptions = owned.descs;
    owned.descs = nullptr;
  }
  return TQ_SUCCESS;
}

// ---- Privileges and listing -------------------------------------------------------------

int S_global_privileges(DB_SESSION* session, int32_t* privileges) {
  // Privileges held directly and those that come through roles are two separate views. UNION also
  // removes duplicates, so at most four rows can come back, one for each name in the lists.
  static const char* const kSql =
      "select privilege from user_sys_privs where privilege in ('SELECT ANY TABLE','DELETE "
      "ANY TABLE','INSERT ANY TABLE','UPDATE ANY TABLE') UNION select privilege from "
      "role_sys_privs where privilege in ('SELECT ANY TABLE','DELETE ANY TABLE','INSERT ANY "
      "TABLE','UPDATE ANY TABLE')";
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  sda.define_slots = 1;
  // One row for each privilege that can be returned. The fetched text is laid out kNameField bytes
  // apart, which is the row size of this array.
  char rows[4][kNameField] = {};
  int16_t indicators[4] = {};
  int rc = db_sda_prepare_stmt(&sda, kSql);
  if (rc == 0)
    rc = db_sda_define_by_pos(&sda, 1, rows, kNameField, SQLT_STR, indicators, nullptr, nullptr);
  if (rc == 0) rc = db_sda_execute(&sda, 4);
  // Asking for four rows and getting fewer ends in the no-data code, so that is the usual outcome
  // for a user without all four privileges. Code 24347 is accepted in the same way.
  if (rc == 24347 || rc == DB_ORA_NO_DATA) rc = 0;
  if (rc != 0) {
    // A positive rc is the DBMS code itself; otherwise the code is taken from the session's error
    // record.
    const int32_t ora = rc > 0 ? rc : session->xerr.dbms_code;
    TQS_print_debug(stderr, "Error %d in S_get_global_privileges\n", ora);
    if (rc > 0) db_set_dbms_error(session, db_sda_get_error(&sda));
    return TQ_DBMS_ERROR;
  }
  int32_t bits = 0;
  // The number of rows really delivered; slots past it hold no privilege. The second bound keeps
  // the index inside the four-row array.
  const int32_t fetched = sda.row_count;
  for (int32_t i = 0; i < fetched && i < 4; ++i) {
    const std::string_view row = rows[i];
    if (row == "SELECT ANY TABLE") bits |= TQ_REG_PRIV_SELECT;
    else if (row == "UPDATE ANY TABLE") bits |= TQ_REG_PRIV_UPDATE;
    else if (row == "INSERT ANY TABLE") bits |= TQ_REG_PRIV_INSERT;
    else if (row == "DELETE ANY TABLE") bits |= TQ_REG_PRIV_DELETE;
  }
  *privileges = bits;
  return TQ_SUCCESS;
}

// The session's ANY TABLE bits, read once.
int S_session_global_privileges(DB_SESSION* session, int32_t* privileges) {
  // The flag is set after a successful read, so a failed attempt is repeated at the next call.
  // Once set, privileges granted or revoked later in the session do not show up here.
  if (session->global_privileges_read == 0) {
    int32_t bits = 0;
    if (int rc = S_get_global_privileges(session, &bits); rc != 0) return rc;
    session->global_privileges = bits;
    session->global_privileges_read = 1;
  }
  *privileges = session->global_privileges;
  return TQ_SUCCESS;
}

// These names are excluded by S_system_table_exclusions together with the system owner, so a table
// of the same name in another schema stays in the list.
constexpr const char* kSystemTables[] = {
    "GEOMETRY_COLUMNS", "LAYERS",           "LOCATORS",           "METADATA",
    "MVTABLES_MODIFIED", "RASTER_COLUMNS",  "RECONCILED_STATES",  "SPATIAL_REFERENCES",
    "STATE_LINEAGES",   "STATES",           "STATE_ID_GENERATOR", "TABLE_REGISTRY",
    "VERSION",          "VERSIONS",         "DBTUNE",             "LAYER_LOCKS",
    "OBJECT_LOCKS",     "PROCESS_INFORMATION", "VEK_TABLES_MODIFIED", "STATE_LOCKS"};

// The percent signs are LIKE wildcards and not format directives. The text must therefore be
// appended or passed as an argument, as table_list_sql does, and never be used as a format string.
std::string S_name_patterns() {
  // Fourteen placeholders, every one "%".
  return "     AND AC.table_name != 'SDO_GEOM_METADATA'     AND AC.table_name NOT LIKE "
         "'F%_SQL_IX1_%'     AND AC.table_name NOT LIKE '%_IX1_%$'     AND AC.table_name "
         "NOT LIKE '%_F%$'     AND AC.table_name NOT LIKE '%_H%$'     AND AC.table_name NOT "
         "LIKE '%_RT$%'     AND AC.table_name NOT LIKE '%_SDOLAYER'     AND AC.table_name NOT "
         "LIKE '%_SDODIM'     AND AC.table_name NOT LIKE '%_SDOGEOM'     AND AC.table_name "
         "NOT LIKE '%_SDOINDEX'";
}

// Builds one AND NOT (owner and name) condition for each entry of kSystemTables. The text starts
// with AND, so it can only follow an existing condition.
std::string S_system_table_exclusions() {
  std::string text;
  for (const char* table : kSystemTables)
    text += format("     AND NOT (AC.owner='%s' AND AC.table_name = '%s')", DB_SYSTEM_OWNER,
                   table);
  return text;
}

}  // namespace

// Builds one of two catalog queries. A list of exactly 'SELECT' reads ALL_CATALOG alone, and user
// plays no part in it. Other lists join the received grants and accept the user's own tables or
// those with enough grants. The list must arrive quoted and comma-separated, with privilege_count
// equal to its number of entries.
std::string vek::db::table_list_sql(const std::string& list, int privilege_count,
                                    const char* user) {
  const std::string quoted_user = quote_literal_text(user);
  std::string first;
  std::string second;
  if (list == "'SELECT'") {
    first = format(
        "SELECT AC.owner, AC.table_name     FROM ALL_CATALOG AC     WHERE AC.owner != "
        "'MTSSYS' AND AC.owner != 'SYS'     AND AC.owner != 'SYSTEM'     AND AC.OWNER != "
        "'PERFSTAT'     AND AC.owner != '%s' AND AC.owner != 'ORDSYS' AND     "
        "AC.table_type != 'SEQUENCE' AND AC.owner != 'PUBLIC'     AND AC.table_name != '%s' "
        "AND AC.table_name != '%s'",
        "MDSYS", "VEK_LOGFILES", "VEK_LOGFILE_DATA");
    first += S_name_patterns();
    second = " AND AC.owner != 'DBSNMP' AND AC.owner != 'OUTLN'     AND AC.owner != 'CTXSYS'";
    second += S_system_table_exclusions();
    second += "     ORDER BY AC.owner, AC.table_name";
  } else {
    first = format(
        "SELECT DISTINCT AC.owner, AC.table_name     FROM ALL_CATALOG AC, ALL_TAB_PRIVS_RECD "
        "AT     WHERE AC.owner (+) = AT.owner     AND AC.table_name != '%s' AND "
        "AC.table_name != '%s'",
        "VEK_LOGFILES", "VEK_LOGFILE_DATA");
    first += S_name_patterns();
    first += "     AND AC.table_type != 'SEQUENCE'";
    second = format(
        " AND ((AC.owner = '%s')     OR (AC.table_name = AT.table_name AND AC.owner != 'SYS' "
        "    AND AC.owner != 'SYSTEM' AND AC.owner != '%s'     AND AC.owner != 'ORDSYS' AND "
        "AC.owner != 'PUBLIC'     AND AC.owner != 'DBSNMP' AND AC.owner != 'OUTLN'     AND "
        "AC.owner != 'CTXSYS'",
        quoted_user.c_str(), "MDSYS");
    // The exclusions land inside the OR branch for granted tables, so they do not filter the
    // branch for the user's own tables. The closing parentheses in both endings below match those
    // opened in this text; a change here has to keep them balanced.
    second += S_system_table_exclusions();
    // One privilege can be compared with the joined grant row directly. With several, each grant
    // is its own row, so they are counted: 'UPDATE','DELETE' with a count of 2 asks for at least
    // two matching grants on the table.
    if (privilege_count == 1)
      second += format("     AND (AT.PRIVILEGE = (%s))))     ORDER BY AC.owner, AC.table_name",
                       list.c_str());
    else
      // The count is of the table's grants among the asked privileges: the subquery's own
      // PRIVILEGE, not the outer row's, which would count every grant of the table.
      second += format(
          "     AND (%d <= (SELECT count(*) FROM ALL_TAB_PRIVS_RECD WHERE     OWNER = "
          "AC.OWNER AND TABLE_NAME = AC.TABLE_NAME    AND (PRIVILEGE IN (%s))))))     "
          "ORDER BY AC.owner, AC.table_name",
          privilege_count, list.c_str());
  }
  return format("%s %s", first.c_str(), second.c_str());
}

namespace {

// A per-layer or per-registration table of the system: one of A, D, E, F, L, S and digits.
bool S_is_system_numbered_table(const char* name) {
  // strchr also finds the terminating zero, so an empty name would pass the first test and needs
  // the second. F12 is filtered out, F12_X is not, and a single letter such as S counts as well
  // because the digit loop has nothing to refuse.
  if (std::strchr("ADEFLS", name[0]) == nullptr || name[0] == '\0') return false;
  for (const char* p = name + 1; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Frees the strings collected so far. The vector holds raw pointers and would not do so itself, so
// the failure exits of the fetch loop call this.
void S_free_list(std::vector<char*>& entries) {
  for (char* e : entries) std::free(e);
  entries.clear();
}

// Turns the privilege bits into a quoted list, runs the query from table_list_sql and collects
// "owner.table" strings in batches. The result is a malloc'd array of separately malloc'd strings;
// no match gives count 0, a null array and success.
int S_list(DB_SESSION* session, int32_t privileges, const char* user, int32_t* count,
           char*** tables) {
  *count = 0;
  *tables = nullptr;
  if (!vek::db::has_table_privilege_bit(privileges)) return TQ_INVALID_ARGUMENT;
  int32_t global = 0;
  if (int rc = S_session_global_privileges(session, &global); rc != 0) return rc;
  // When the session holds one of the asked privileges for ANY TABLE, the grants are no longer
  // consulted: the request shrinks to SELECT, which selects the plain catalog query. Asking for
  // UPDATE and DELETE with UPDATE ANY TABLE held thus lists by SELECT.
  if ((privileges & global) != 0) privileges = TQ_REG_PRIV_SELECT;

  char owner[64];
  vek::db::store(owner, sizeof owner, user);
  db_upper_identifier(session, owner, sizeof owner);
  std::string list;
  int n = 0;
  // The words are added with a trailing comma and counted along the way. SELECT and INSERT give
  // "'SELECT','INSERT'," and n = 2, and the last comma is dropped after the loop.
  for (const auto& [bit, word] : {std::pair{TQ_REG_PRIV_SELECT, "'SELECT',"},
                                  std::pair{TQ_REG_PRIV_UPDATE, "'UPDATE',"},
                                  std::pair{TQ_REG_PRIV_INSERT, "'INSERT',"},
                                  std::pair{TQ_REG_PRIV_DELETE, "'DELETE',"}}) {
    if ((privileges & bit) == 0) continue;
    list += word;
    ++n;
  }
  // pop_back on an empty string is undefined, so at least one of the four bits has to be set by
  // now; the test at the top of the function is there for that.
  list.pop_back();
  const std::string sql = vek::db::table_list_sql(list, n, owner);

  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  sda.define_slots = 2;
  if (int rc = db_sda_prepare_stmt(&sda, sql.c_str()); rc != 0) return rc;
  char owners[kListBatch][kNameField];
  char names[kListBatch][kNameField];
  uint16_t owner_lengths[kListBatch];
  uint16_t name_lengths[kListBatch];
  // Owners and names are fetched in parallel: the same index in both arrays belongs to one row.
  int rc = db_sda_define_array(&sda, 1, owners, kNameField, SQLT_STR, nullptr, owner_lengths,
                               kNameField, nullptr);
  if (rc == 0)
    rc = db_sda_define_array(&sda, 2, names, kNameField, SQLT_STR, nullptr, name_lengths,
                             kNameField, nullptr);
  if (rc > 0) return S_dbms_failure(session, sda);
  if (rc != 0) return rc;

  std::vector<char*> entries;
  int32_t seen = 0;
  for (bool first = true;; first = false) {
    // The first pass executes and fetches in one call, the later ones only fetch. No-data is not a
    // failure here, since the last batch can still bring rows along with it; the loop ends after
    // those are handled.
    rc = first ? db_sda_execute(&sda, kListBatch) : db_sda_fetch_stmt(&sda, kListBatch);
    if (rc != 0 && rc != DB_ORA_NO_DATA) {
      S_free_list(entries);
      return rc > 0 ? S_dbms_failure(session, sda) : rc;
    }
    // row_count runs on over all batches, so the rows of this one are the difference to the
    // previous total. With 250 tables the totals are 100, 200 and 250, and the batches hold 100,
    // 100 and 50 rows.
    const int32_t total = sda.row_count;
    for (int32_t i = 0; i < total - seen; ++i) {
      if (S_is_system_numbered_table(names[i])) continue;
      const std::string entry = format("%s.%s", owners[i], names[i]);
      char* copy = static_cast<char*>(std::malloc(entry.size() + 1));
      if (copy == nullptr) {
        S_free_list(entries);
        return TQ_SERVER_OUT_OF_MEMORY;
      }
      std::memcpy(copy, entry.c_str(), entry.size() + 1);
      // The new string is not in the vector yet when push_back throws, so it is freed apart from
      // the collected ones.
      try {
        entries.push_back(copy);
      } catch (const std::bad_alloc&) {
        std::free(copy);
        S_free_list(entries);
        return TQ_SERVER_OUT_OF_MEMORY;
      }
    }
    seen = total;
    if (rc == DB_ORA_NO_DATA) break;
  }
  if (!entries.empty()) {
    auto** out = static_cast<char**>(std::malloc(entries.size() * sizeof(char*)));
    if (out == nullptr) {
      S_free_list(entries);
      return TQ_SERVER_OUT_OF_MEMORY;
    }
    // Only the pointers are copied. The strings pass to the caller with the array, and the vector
    // then releases just its own storage.
    std::memcpy(out, entries.data(), entries.size() * sizeof(char*));
    *tables = out;
  }
  *count = static_cast<int32_t>(entries.size());
  return TQ_SUCCESS;
}

// The user's own table gives all four bits once the catalog confirms that it exists; a table of
// another owner is answered by the access lookup. The bits are zeroed first, so the early errors
// leave no privileges behind.
int S_permissions(DB_SESSION* session, const char* user, const char* table, int32_t* bits) {
  *bits = 0;
  char owner[DB_OWNER_SIZE];
  char name[DB_TABLE_SIZE];
  char upper_user[DB_OWNER_SIZE];
  vek::db::store(upper_user, sizeof upper_user, user);
  db_upper_identifier(session, upper_user, sizeof upper_user);
  // The folded user is the default owner, so a bare table name counts as the user's own and takes
  // the catalog path.
  db_parse_table_name(session, table, upper_user, nullptr, owner, name);
  if (std::strcmp(owner, upper_user) != 0) {
    char qualified[DB_NAME_SIZE];
    DB_table_make_name(session, owner, name, qualified);
    return db_get_access_info_table(session, nullptr, qualified, bits);
  }
  int32_t count = 0;
  const int rc = vek::db::select_int(
      session,
      format("SELECT COUNT(*) FROM ALL_CATALOG WHERE OWNER = '%s' AND TABLE_NAME = '%s'",
             quote_literal_text(owner).c_str(), quote_literal_text(name).c_str())
          .c_str(),
      &count);
  if (rc != 0) {
    // An error code already in the session's record is kept; the general one is filled in when
    // none was stored.
    if (session->xerr.error_code == 0) session->xerr.error_code = TQ_DBMS_ERROR;
    return TQ_DBMS_ERROR;
  }
  if (count == 0) return TQ_TABLE_NOEXIST;
  *bits = TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE | TQ_REG_PRIV_INSERT | TQ_REG_PRIV_DELETE;
  return TQ_SUCCESS;
}

// ---- Indexes ------------------------------------------------------------------------------

int S_name_from_index(DB_SESSION* session, const char* index_name, char* table) {
  // The output is emptied first, so an unknown index leaves an empty string beside
  // TQ_INDEX_NOEXIST. The lookup uses user_indexes, which lists the indexes of the session's own
  // schema.
  table[0] = '\0';
  char name[DB_TABLE_SIZE];
  vek::db::store(name, sizeof name, index_name);
  db_upper_identifier(session, name, sizeof name);
  const std::string sql = format("SELECT table_name FROM user_indexes WHERE index_name = '%s'",
                                 quote_literal_text(name).c_str());
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  sda.define_slots = 1;
  if (int rc = db_sda_prepare_stmt(&sda, sql.c_str()); rc != 0) return rc;
  int16_t indicator = 0;
  int rc = db_sda_define_by_pos(&sda, 1, table, DB_TABLE_SIZE, SQLT_STR, &indicator, nullptr,
                                nullptr);
  if (rc > 0) return S_dbms_failure(session, sda);
  if (rc == 0) rc = db_sda_execute(&sda, 1);
  if (rc == DB_ORA_NO_DATA) return TQ_INDEX_NOEXIST;
  return rc == 0 ? TQ_SUCCESS : TQ_DBMS_ERROR;
}

// One index record being built; its name slots grow past the first 16 as columns come.
struct IndexBuilder {
  // The records own their name arrays and strings until release() hands them over.
  std::vector<TQ_INDEX_DEF> records;
  // Allocated column slots for the record at the same position in records; both vectors grow and
  // are cleared together.
  std::vector<int32_t> capacity;

  // Cleans up whatever was built when an error leaves early. A record whose allocation failed has
  // a column count of 0, so its null array is not read, and free accepts null.
  ~IndexBuilder() {
    for (TQ_INDEX_DEF& def : records) {
      for (int16_t c = 0; c < def.column_count; ++c) std::free(def.column_names[c]);
      std::free(def.column_names);
      std::free(def.ascending);
    }
  }
  int16_t size() const { return static_cast<int16_t>(records.size()); }

  // Copies the records into a malloc'd array, as db_index_defs_free expects. Clearing the vector
  // afterwards moves ownership of the inner pointers; if malloc fails, the records stay here and
  // the destructor frees them.
  TQ_INDEX_DEF* release() {
    auto* out = static_cast<TQ_INDEX_DEF*>(std::malloc(records.size() * sizeof(TQ_INDEX_DEF)));
    if (out == nullptr) return nullptr;
    std::memcpy(out, records.data(), records.size() * sizeof(TQ_INDEX_DEF));
    records.clear();
    capacity.clear();
    return out;
  }

  // The record is stored before the allocations are checked, so that the destructor also frees the
  // one that succeeded when the other failed.
  bool add_record(const char* name, bool unique) {
    TQ_INDEX_DEF def{};
    vek::db::store(def.index_name, sizeof def.index_name, name);
    def.unique = unique ? 1 : 0;
    def.column_names = static_cast<char**>(std::calloc(16, sizeof(char*)));
    def.ascending = static_cast<int32_t*>(std::calloc(16, sizeof(int32_t)));
    records.push_back(def);
    capacity.push_back(16);
    return def.column_names != nullptr && def.ascending != nullptr;
  }

  // Appends to the last record, so add_record must have been called before. A full record doubles
  // its slots: the 17th column takes the capacity from 16 to 32.
  bool add_column(const char* column) {
    TQ_INDEX_DEF& def = records.back();
    int32_t& room = capacity.back();
    if (def.column_count == room) {
      const auto grown = static_cast<std::size_t>(room) * 2;
      auto* names = static_cast<char**>(std::realloc(def.column_names, grown * sizeof(char*)));
      if (names == nullptr) return false;
      // Stored at once, because realloc may have moved the block and the old pointer is then dead.
      // If the second realloc fails, the record still points to valid memory, and the capacity is
      // raised only after both succeeded.
      def.column_names = names;
      auto* flags = static_cast<int32_t*>(std::realloc(def.ascending, grown * sizeof(int32_t)));
      if (flags == nullptr) return false;
      def.ascending = flags;
      room = static_cast<int32_t>(grown);
    }
    char* copy = static_cast<char*>(std::malloc(33));
    if (copy == nullptr) return false;
    vek::db::store(copy, 33, column);
    def.column_names[def.column_count] = copy;
    def.ascending[def.column_count] = 1;
    // Raised last, so the count covers filled slots only and the destructor frees no unset name.
    ++def.column_count;
    return true;
  }
};

// Reads one row for each index column and folds the rows of an index into one record. The outputs
// are set after the last row was read and the records were released. A table without indexes, or
// one that does not exist, gives success with count 0.
int S_describe_indexes(DB_SESSION* session, const char* table, int16_t* count,
                       TQ_INDEX_DEF** indexes) {
  *count = 0;
  *indexes = nullptr;
  char owner[DB_OWNER_SIZE];
  char name[DB_TABLE_SIZE];
  db_parse_table_name(session, table, session->user_name, nullptr, owner, name);
  const std::string sql = format(
      "SELECT ind.index_name, ind.uniqueness,ind_col.column_name     FROM all_indexes ind "
      ",all_ind_columns ind_col where     ind.table_owner = '%s' and ind.table_name = '%s' "
      "and     ind.index_name = ind_col.index_name and     ind.table_owner = "
      "ind_col.table_owner and     ind.table_name = ind_col.table_name order by "
      "ind.index_name",
      quote_literal_text(owner).c_str(), quote_literal_text(name).c_str());
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  sda.define_slots = 3;
  if (int rc = db_sda_prepare_stmt(&sda, sql.c_str()); rc != 0) return rc;
  char index_name[33] = {};
  // NONUNIQUE has nine characters, so ten bytes hold the longer of the two values with its
  // terminator.
  char uniqueness[10] = {};
  char column[33] = {};
  int rc = db_sda_define_by_pos(&sda, 1, index_name, sizeof index_name, SQLT_STR, nullptr,
                                nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&sda, 2, uniqueness, sizeof uniqueness, SQLT_STR, nullptr,
                              nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&sda, 3, column, sizeof column, SQLT_STR, nullptr, nullptr,
                              nullptr);
  if (rc > 0) return S_dbms_failure(session, sda);
  if (rc != 0) return rc;

  IndexBuilder built;
  std::string current;
  for (bool first = true;; first = false) {
    rc = first ? db_sda_execute(&sda, 1) : db_sda_fetch_stmt(&sda, 1);
    if (rc == DB_ORA_NO_DATA) break;
    if (rc != 0) {
      TQS_print_debug(stderr, "DB_table_describe_indexes Execute/Fetch error (%d).\n",
                      rc > 0 ? rc : session->xerr.dbms_code);
      return TQ_DBMS_ERROR;
    }
    // The statement orders by index name, so a changed name starts a new index. Rows IX1/A, IX1/B,
    // IX2/C make two records with two columns and one column.
    if (built.records.empty() || current != index_name) {
      current = index_name;
      if (!built.add_record(index_name, std::strcmp(uniqueness, "UNIQUE") == 0))
        return TQ_SERVER_OUT_OF_MEMORY;
    }
    if (!built.add_column(column)) return TQ_SERVER_OUT_OF_MEMORY;
  }
  const int16_t made = built.size();
  // Leaving here keeps release() from being asked for a zero-byte array, whose null result would
  // look like lack of memory.
  if (made == 0) return TQ_SUCCESS;
  TQ_INDEX_DEF* out = built.release();
  if (out == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  *indexes = out;
  *count = made;
  return TQ_SUCCESS;
}

// ---- Oracle types of a stream's columns -----------------------------------------------------

int S_dbms_types_describe(DB_SESSION* session, DB_COLUMN_DBMS_TYPES* types, const char* select,
                          int32_t count, bool by_name) {
  // The structure is cleared first and filled in at the very end, so a failure in between leaves
  // it empty. The statement is prepared and described but not executed, so no rows are read.
  db_column_dbms_types_clear(types);
  vek::db::SdaGuard guard(session);
  DB_SDA& sda = guard.sda;
  sda.define_slots = count;
  if (int rc = db_sda_prepare_stmt(&sda, select); rc != 0) {
    // For callers that name the columns themselves, 942 is reported as a missing table; the others
    // get the code as it came.
    if (by_name && db_sda_get_error(&sda).ora_code == 942) return TQ_TABLE_NOEXIST;
    return rc;
  }
  auto* dbms = static_cast<int32_t*>(std::calloc(static_cast<std::size_t>(count), sizeof(int32_t)));
  if (dbms == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
  int32_t lobs = 0;
  for (int32_t i = 0; i < count; ++i) {
    DB_COLUMN_DESC desc{};
    if (int rc = db_sda_describe_column(&sda, &desc, i + 1); rc != 0) {
      // This array belongs to no guard, so the exits before the hand-over free it by hand.
      std::free(dbms);
      if (by_name && db_sda_get_error(&sda).ora_code == 942) return TQ_TABLE_NOEXIST;
      return rc > 0 ? S_dbms_failure(session, sda) : rc;
    }
    dbms[i] = desc.data_type;
    if (desc.data_type == kOraBlob || desc.data_type == kOraClob) ++lobs;
  }
  if (lobs > 0) {
    // The binds are allocated only when a LOB column is present, but then for all columns, so that
    // bind i belongs to column i. With three columns and one BLOB there are three binds and a LOB
    // count of 1.
    auto* binds = static_cast<DB_LOB_BIND*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(DB_LOB_BIND)));
    if (binds == nullptr) {
      std::free(dbms);
      return TQ_SERVER_OUT_OF_MEMORY;
    }
    for (int32_t i = 0; i < count; ++i) db_lob_bind_init(session, &binds[i]);
    types->lob_binds = binds;
  }
  // Ownership of the type array passes to the structure here, after the last step that can fail.
  // The described flag is set together with it.
  types->dbms_types = dbms;
  types->lob_column_count = lobs;
  types->column_count = count;
  types->described = 1;
  return TQ_SUCCESS;
}

// Shared by the two entry points that start from column names. The callback delivers the name for
// an index; names, owner and table are tested as identifiers before they are put into the SELECT
// text, and one bad name refuses the whole call.
template <typename NameOf>
int S_dbms_types_of(DB_SESSION* session, DB_COLUMN_DBMS_TYPES* types, const char* owner,
                    const char* table, int32_t count, NameOf&& name_of, bool by_name) {
  if (count <= 0 || db_is_sql_identifier(owner) == 0 || db_is_sql_table_name(table) == 0)
    return TQ_INVALID_ARGUMENT;
  std::string columns;
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = name_of(i);
    if (db_is_sql_identifier(name.c_str()) == 0) return TQ_INVALID_ARGUMENT;
    if (i > 0) columns += ",";
    columns += name;
  }
  const std::string sql = format("SELECT %s FROM  %s.%s ", columns.c_str(), owner, table);
  return S_dbms_types_describe(session, types, sql.c_str(), count, by_name);
}

}  // namespace

int S_get_global_privileges(DB_SESSION* session, int32_t* privileges) {
  if (session == nullptr || privileges == nullptr) return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_global_privileges(session, privileges); });
}

// The counterpart of IndexBuilder::release: names, then the two arrays of each record, then the
// records. The count must be the one returned with the array, since it bounds the loop. A null
// array is accepted.
void db_index_defs_free(TQ_INDEX_DEF* indexes, int16_t count) {
  if (indexes == nullptr) return;
  for (int16_t i = 0; i < count; ++i) {
    if (indexes[i].column_names != nullptr)
      for (int16_t c = 0; c < indexes[i].column_count; ++c) std::free(indexes[i].column_names[c]);
    std::free(indexes[i].column_names);
    std::free(indexes[i].ascending);
  }
  std::free(indexes);
}

// The outputs are reset before the work starts, so after a failure there is nothing for the caller
// to free. On success the columns are released with free and the descriptions with delete[].
// Passing null for descriptions skips that part; a null registration skips the marks.
int db_table_describe_with_reginfo(DB_SESSION* session, const char* table,
                                   const TQ_REGINFO* registration, int16_t* column_count,
                                   TQ_COLUMN_DEF** columns, DB_COLUMN_DESC** descriptions) {
  if (session == nullptr || table == nullptr || column_count == nullptr || columns == nullptr)
    return TQ_NULL_ARGUMENT;
  *column_count = 0;
  *columns = nullptr;
  if (descriptions != nullptr) *descriptions = nullptr;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_describe(session, table, registration, column_count, columns, descriptions);
  });
}

extern "C" int DB_table_describe(DB_SESSION* session, const char* table,
                                 const TQ_REGINFO* registration, int16_t* column_count,
                                 TQ_COLUMN_DEF** columns) {
  return db_table_describe_with_reginfo(session, table, registration, column_count, columns,
                                        nullptr);
}

// The pointers are tested before S_list because it writes to both outputs at once. The api_entry
// wrapper is given the codes for lack of memory and for other failures, as in the other entry
// points here.
extern "C" int DB_table_list(DB_SESSION* session, int32_t privileges, const char* user,
                             int32_t* count, char*** tables) {
  if (session == nullptr || user == nullptr || count == nullptr || tables == nullptr)
    return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_list(session, privileges, user, count, tables); });
}

// The three pointer tests are joined into one flag for session_entry, since S_permissions uses all
// of them without a test of its own.
extern "C" int DB_table_get_permissions(DB_SESSION* session, const char* user,
                                        const char* table, int32_t* privileges) {
  return vek::db::session_entry(session, user != nullptr && table != nullptr &&
                                             privileges != nullptr,
                                [&] { return S_permissions(session, user, table, privileges); });
}

// Gives the same answer as DB_table_get_permissions, as it forwards the arguments unchanged.
extern "C" int DB_table_get_grantee_permissions(DB_SESSION* session, const char* user,
                                                const char* table, int32_t* privileges) {
  return DB_table_get_permissions(session, user, table, privileges);
}

// The table buffer must hold DB_TABLE_SIZE bytes: that size is given to the fetch, whatever the
// caller allocated.
extern "C" int DB_table_get_name_from_index_name(DB_SESSION* session, const char* index_name,
                                                 char* table) {
  if (session == nullptr || index_name == nullptr || table == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_name_from_index(session, index_name, table); });
}

extern "C" void DB_table_free_indexes(TQ_INDEX_DEF* indexes, int16_t count) {
  db_index_defs_free(indexes, count);
}

// A successful result with a count above 0 is released by DB_table_free_indexes with that same
// count.
extern "C" int DB_table_describe_indexes(DB_SESSION* session, const char* table, int16_t* count,
                                         TQ_INDEX_DEF** indexes) {
  if (session == nullptr || table == nullptr || count == nullptr || indexes == nullptr)
    return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE,
                        [&] { return S_describe_indexes(session, table, count, indexes); });
}

// Unlike the describe entry points, this one does not clear the session's error record, so an
// earlier error can still be in it. A missing table is not singled out as TQ_TABLE_NOEXIST here.
int db_table_get_column_dbms_types(DB_SESSION* session, DB_COLUMN_DBMS_TYPES* types,
                                   const char* owner, const char* table, int32_t column_count,
                                   const TQ_COLUMN_DEF* columns) {
  if (session == nullptr || types == nullptr || owner == nullptr || table == nullptr ||
      columns == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_dbms_types_of(session, types, owner, table, column_count, [&](int32_t i) {
      return std::string(columns[i].column_name,
                         strnlen(columns[i].column_name, sizeof columns[i].column_name));
    }, false);
  });
}

// Takes the names as strings and reports a missing table as TQ_TABLE_NOEXIST. The owner and table
// arguments decide where the columns are read, whatever qualifier a name carries.
int db_table_get_column_dbms_types_by_name(DB_SESSION* session, DB_COLUMN_DBMS_TYPES* types,
                                           const char* owner, const char* table,
                                           int32_t column_count, char** column_names) {
  if (session == nullptr || types == nullptr || owner == nullptr || table == nullptr ||
      column_names == nullptr)
    return TQ_NULL_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_dbms_types_of(session, types, owner, table, column_count, [&](int32_t i) {
      // Only the column part of a qualified name.
      const char* name = column_names[i] != nullptr ? column_names[i] : "";
      // The last dot counts, so "GIS.ROADS.ID" is reduced to "ID". A null entry was replaced by an
      // empty text above because neither strrchr nor std::string accepts null.
      const char* dot = std::strrchr(name, '.');
      return std::string(dot != nullptr ? dot + 1 : name);
    }, true);
  });
}

// Uses the caller's statement as it stands, without the identifier tests of the two functions
// above. column_count must not exceed the select list, as positions 1 to column_count are
// described one by one.
int db_column_dbms_types_describe(DB_SESSION* session, DB_COLUMN_DBMS_TYPES* types,
                                  const char* select, int32_t column_count) {
  if (session == nullptr || types == nullptr || select == nullptr) return TQ_NULL_ARGUMENT;
  if (column_count <= 0) return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    return S_dbms_types_describe(session, types, select, column_count, false);
  });
}

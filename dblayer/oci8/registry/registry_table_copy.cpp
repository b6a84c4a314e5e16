// What a business table carries, copied onto another table (its indexes, column defaults and
// CHECK constraints; the grants are in registry_table_ddl.cpp), join views over the tables of
// a query, and the optimizer statistics of a table and the tables that belong to it.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_ora.h"
#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/layer/layer_info.h"
#include "dblayer/oci8/raster/raster_column.h"
#include "dblayer/oci8/registry/registry_table_copy.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "vek/db_instance.h"
#include "vek/db_layer.h"
#include "vek/db_names.h"
#include "vek/db_table.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;
using vek::db::quote_literal_text;

namespace {

constexpr int kRowsPerFetch = 100;
// Layer flags: the geometry an SDO_GEOMETRY column of the business table; annotation; CAD.
constexpr int32_t kLayerSdoColumn = 0x8000000, kLayerAnno = 0x200000, kLayerCad = 0x400000;
// The six single bits add up to kSetEvery: 2 + 4 + 8 + 16 + 32 + 64 = 126.
// DB_table_update_dbms_stats compares the whole set with 126, so a new bit has to be added to
// kSetEvery and to its table_bits mask as well.
constexpr int32_t kSetAdds = 2, kSetDeletes = 4, kSetEquivalence = 8, kSetLayer = 16,
                  kSetTable = 32, kSetRaster = 64, kSetEvery = 126;

// A null list counts as empty and null entries are passed over, so callers may give a null array
// with whatever count. Names compare without regard to case.
bool S_in_list(const std::string& name, const char* const* names, int32_t count) {
  for (int32_t i = 0; names != nullptr && i < count; ++i)
    if (names[i] != nullptr && strcasecmp(names[i], name.c_str()) == 0) return true;
  return false;
}

// The name is copied first because db_upper_identifier works in place in a buffer of DB_NAME_SIZE,
// and the caller's text must stay as it is.
std::string S_upper(const DB_SESSION* session, const char* name) {
  char buffer[DB_NAME_SIZE];
  vek::db::store(buffer, sizeof buffer, name);
  db_upper_identifier(session, buffer, sizeof buffer);
  return buffer;
}

// The bare name of a table of the session's user, upper-cased, as the dictionary keeps it.
std::string S_dictionary_name(const DB_SESSION* session, const char* table) {
  // The parsed owner is dropped on purpose: the queries that take this name read the user_ views,
  // which list the session user's own objects and need no owner.
  char owner[DB_OWNER_SIZE], name[DB_TABLE_SIZE];
  db_parse_table_name(session, table, "", nullptr, owner, name);
  return name;
}

// Fetch failures store the DBMS error in the session and give -51.
int S_fetch_failure(DB_SDA& sda) {
  // The error text is read from the statement itself, so this has to run while the SdaGuard that
  // holds the statement is still in scope.
  db_set_dbms_error(sda.session, db_sda_get_error(&sda));
  return TQ_DBMS_ERROR;
}

// One statement that changes the schema: 0, or -51 with the error in the session's record.
int S_change(DB_SESSION* session, const std::string& sql) {
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 1, DB_EXEC_DDL);
  if (rc == 0) return TQ_SUCCESS;
  // Running out of memory keeps its own code. Other failures, whether Oracle error numbers or
  // codes of the layer, become the one DBMS error code.
  return rc == TQ_SERVER_OUT_OF_MEMORY ? rc : static_cast<int>(TQ_DBMS_ERROR);
}

// A CHECK condition that is only one column's NOT NULL test: the column, quoted or not, then
// IS NOT NULL. Those are the NOT NULL constraints the table's columns carry already.
bool S_is_not_null_test(std::string_view c) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  // The test works in two steps: find where the column name ends, then compare what is left with
  // IS NOT NULL. A text that goes on after that, such as AGE IS NOT NULL OR AGE > 0, fails the
  // comparison and is therefore copied as a real check.
  c = trim(c);
  std::size_t end = 0;
  if (!c.empty() && c[0] == '"') {
    // A quoted name may hold blanks, so it ends at the next quote. For "Road Id" IS NOT NULL the
    // closing quote is at position 8 and the rest starts at 9. A missing closing quote, or an
    // empty name (closing quote at position 1), is not a NOT NULL test.
    end = c.find('"', 1);
    if (end == std::string_view::npos || end == 1) return false;
    ++end;
  } else {
    while (end < c.size() && (std::isalnum(static_cast<unsigned char>(c[end])) || c[end] == '_' ||
                              c[end] == '$' || c[end] == '#'))
      ++end;
    if (end == 0) return false;
  }
  std::string rest(trim(c.substr(end)));
  for (char& ch : rest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Runs of blanks shrink to one, so that IS  NOT   NULL, typed with extra blanks, still equals
  // the text compared below.
  std::string squeezed;
  for (char ch : rest)
    if (!(ch == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += ch;
  return squeezed == "IS NOT NULL";
}

// One index of the source table, gathered from one dictionary row per column. columns is the
// comma-separated list in index order, ready for CREATE INDEX. The domain fields are filled for
// MDSYS.SPATIAL_INDEX indexes, and has_parameters tells a null parameter text from one that is
// present.
struct S_INDEX {
  std::string name;
  std::string columns;
  bool unique = false;
  bool domain = false;
  std::string domain_column;
  std::string parameters;
  bool has_parameters = false;
};

// Reads the indexes of a table of the session's user and appends them to indexes, which the caller
// passes in empty. The source name must already be in dictionary form, as S_dictionary_name gives
// it, because it is compared exactly.
int S_read_indexes(DB_SESSION* session, const std::string& source, int32_t release_index,
                   std::vector<S_INDEX>* indexes) {
  vek::db::SdaGuard g(session);
  // The index type columns are asked for from release index 6 on. The number of define slots, the
  // select list and the defines below all follow this flag and have to change together: six
  // columns with it, three without.
  const bool types = release_index >= 6;
  g.sda.define_slots = types ? 6 : 3;
  const std::string sql = format(
      "SELECT uic.index_name,uic.column_name,ui.uniqueness%s FROM user_ind_columns uic, "
      "user_indexes ui WHERE uic.index_name = ui.index_name AND uic.table_name = ui.table_name AND "
      "uic.table_name = '%s' ORDER by uic.index_name,uic.column_position",
      types ? ",ui.ityp_owner,ui.ityp_name, ui.parameters" : "",
      quote_literal_text(source).c_str());
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  // The buffers take null-terminated strings, so each needs one byte more than its longest value:
  // NONUNIQUE has nine letters and fills the ten bytes of uniqueness exactly.
  char name[160] = {}, column[32] = {}, uniqueness[10] = {}, owner[32] = {}, type[32] = {};
  char parameters[1000] = {};
  int16_t owner_ind = 0, type_ind = 0, parameters_ind = 0;
  int rc = db_sda_define_by_pos(&g.sda, 1, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&g.sda, 2, column, sizeof column, SQLT_STR, nullptr, nullptr, nullptr);
  if (rc == 0)
    rc = db_sda_define_by_pos(&g.sda, 3, uniqueness, sizeof uniqueness, SQLT_STR, nullptr,
                              nullptr, nullptr);
  if (rc == 0 && types) {
    rc = db_sda_define_by_pos(&g.sda, 4, owner, sizeof owner, SQLT_STR, &owner_ind, nullptr,
                              nullptr);
    if (rc == 0)
      rc = db_sda_define_by_pos(&g.sda, 5, type, sizeof type, SQLT_STR, &type_ind, nullptr,
                                nullptr);
    if (rc == 0)
      rc = db_sda_define_by_pos(&g.sda, 6, parameters, sizeof parameters, SQLT_STR,
                                &parameters_ind, nullptr, nullptr);
  }
  if (rc != 0) return S_fetch_failure(g.sda);
  // The execute already delivers the first row, so the loop body handles that row before the first
  // fetch. The loop ends on a nonzero code, and the return after it tells the normal end of data
  // from a real error.
  for (rc = db_sda_execute(&g.sda, 1); rc == 0; rc = db_sda_fetch_stmt(&g.sda, 1)) {
    // A new entry starts when the name changes, which works because the query sorts by index name
    // and then by column position. Rows (I1, A), (I1, B), (I2, C) give I1 with columns A,B and I2
    // with C.
    if (indexes->empty() || indexes->back().name != name) {
      S_INDEX index;
      index.name = name;
      index.unique = std::strcmp(uniqueness, "UNIQUE") == 0;
      indexes->push_back(index);
    }
    S_INDEX& index = indexes->back();
    if (!index.columns.empty()) index.columns += ",";
    index.columns += column;
    // A null column leaves its buffer with the text of an earlier row, so the indicators are
    // looked at before the owner and type are compared.
    if (types && owner_ind == 0 && type_ind == 0 && std::strcmp(owner, "MDSYS") == 0 &&
        std::strcmp(type, "SPATIAL_INDEX") == 0) {
      index.domain = true;
      index.domain_column = column;
      index.has_parameters = parameters_ind == 0;
      index.parameters = parameters_ind == 0 ? parameters : "";
    }
  }
  return rc == DB_ORA_NO_DATA ? static_cast<int>(TQ_SUCCESS) : S_fetch_failure(g.sda);
}

// One ANALYZE of the statistics set, counting -37 and -64 as success for set 126.
int S_analyze_table(DB_SESSION* session, const char* owner, const char* table, const char* mode,
                    bool tolerant) {
  const int rc = db_table_analyze(session, 1, owner, table, mode);
  // With tolerant set, a table of the full set that does not exist is passed over, since a
  // business table need not have each kind of side table.
  if (tolerant && (rc == TQ_TABLE_NOEXIST || rc == TQ_INDEX_NOEXIST)) return TQ_SUCCESS;
  return rc;
}

// Every index of owner.table: -64 for a table without any.
int S_analyze_table_indexes(DB_SESSION* session, const char* owner, const char* table,
                            const char* mode, bool tolerant) {
  // The names are collected first and the inner scope ends the dictionary query, so that no cursor
  // is being read while the ANALYZE statements run.
  std::vector<std::string> names;
  {
    vek::db::SdaGuard g(session);
    g.sda.define_slots = 1;
    const std::string sql =
        format("SELECT index_name FROM all_indexes WHERE table_owner = '%s' AND table_name = '%s'",
               quote_literal_text(owner).c_str(), quote_literal_text(table).c_str());
    if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
    char name[160] = {};
    int rc = db_sda_define_by_pos(&g.sda, 1, name, sizeof name, SQLT_STR, nullptr, nullptr,
                                  nullptr);
    // A failed define skips the execute and leaves the loop at once with its code, so the test
    // after the loop covers define, execute and fetch errors alike.
    for (rc = rc == 0 ? db_sda_execute(&g.sda, 1) : rc; rc == 0; rc = db_sda_fetch_stmt(&g.sda, 1))
      names.emplace_back(name);
    if (rc != DB_ORA_NO_DATA) {
      TQS_print_debug(stderr, "S_analyze_table_indexes() Fetch Error(%d)\n", rc);
      return S_fetch_failure(g.sda);
    }
  }
  // A table without indexes is an error for a caller who asked for that table, but normal when the
  // full set is analyzed.
  if (names.empty()) return tolerant ? TQ_SUCCESS : TQ_INDEX_NOEXIST;
  for (const std::string& name : names) {
    const int rc = db_table_analyze(session, 0, owner, name.c_str(), mode);
    if (rc != 0 && !(tolerant && (rc == TQ_TABLE_NOEXIST || rc == TQ_INDEX_NOEXIST))) return rc;
  }
  return TQ_SUCCESS;
}

struct S_TABLE_SET {
  std::vector<std::string> tables;  // owner.table of each chosen table, in the order analyzed
};

// column, table.column or owner.table.column.
bool S_is_column_name(const std::string& name) {
  // Walks from dot to dot. GIS.ROADS.ID has dots at 3 and 9, so the parts start at 0, 4 and 10 and
  // the third one ends the name with true. A fourth part makes the count exceed three and refuses
  // the name before it is looked at.
  std::size_t start = 0;
  int parts = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (++parts > 3 || db_is_sql_identifier(part.c_str()) == 0) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Cuts at the last dot, so GIS.F12 gives F12, and a name without a dot comes back unchanged.
std::string S_name_without_owner(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr ? dot + 1 : name;
}

}  // namespace

int db_table_copy_indexes(DB_SESSION* session, const TQ_REGINFO* registration,
                          const char* source, const char* destination,
                          const char* const* skip_names, int32_t skip_count, int32_t allow_unique,
                          const char* const* unique_names, int32_t unique_count,
                          const char* keyword, int32_t kind, int32_t release_index) {
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&]() -> int {
    // The work goes in stages: read all source indexes, find the name of the shape index for a
    // layer table, refuse unique indexes that are not allowed, and then create. Reading and
    // refusing come first so that the refusal happens before the destination gets an index.
    std::vector<S_INDEX> indexes;
    if (int rc = S_read_indexes(session, S_dictionary_name(session, source), release_index,
                                &indexes);
        rc != 0)
      return rc;
    std::string shape_index;
    // registration may be null, which means the table is treated as having no layer and every
    // index that is not a domain index goes through DB_table_create_index.
    if (registration != nullptr && (registration->object_flags & TQ_REG_LAYER_TABLE) != 0) {
      char user[DB_OWNER_SIZE];
      DB_instance_get_current_user(session, user);
      TQ_LAYERINFO* layer = nullptr;
      if (int rc = DB_layer_get_info_by_table_name(session, nullptr, source, nullptr, user, &layer);
          rc != 0) {
        // The destination is dropped when the layer cannot be read. The drop uses the same session
        // and can change its error record, so the record is saved before it and put back after,
        // and the caller sees why the layer lookup failed.
        const TQ_ERROR kept = session->xerr;
        DB_table_drop(session, destination);
        session->xerr = kept;
        return rc;
      }
      // The shape index is recognized by name alone: for layer 7 it is A7_IX1. It needs its own
      // path below because its storage text comes from the configuration keyword and not from the
      // general index creation.
      shape_index = format("A%u_IX1", static_cast<unsigned>(layer->layer_id));
    }
    // Every unique index must be allowed before any index is made.
    for (const S_INDEX& index : indexes) {
      // Domain indexes and indexes on the skip list are left out of this test, the latter because
      // they will not be created. A unique index passes when allow_unique is nonzero or its name
      // is on the unique list.
      if (!index.domain && allow_unique == 0 && index.unique &&
          !S_in_list(index.name, skip_names, skip_count) &&
          !S_in_list(index.name, unique_names, unique_count))
        return TQ_MV_UNIQUE_INDEX;
    }
    for (const S_INDEX& index : indexes) {
      if (S_in_list(index.name, skip_names, skip_count)) continue;
      char twin[DB_NAME_SIZE];
      // Index names are unique within a schema, so the copy cannot reuse the source name and gets
      // one derived from it.
      db_adds_index_name(index.name.c_str(), twin, sizeof twin);
      int rc;
      if (index.domain) {
        // A null parameter pointer says that the source index had no parameter text, which is
        // different from passing an empty one.
        rc = db_sqltype_create_index_by_param(
            session, destination, twin, index.domain_column.c_str(),
            index.has_parameters ? index.parameters.c_str() : nullptr, keyword);
      } else if (!shape_index.empty() && strcasecmp(index.name.c_str(), shape_index.c_str()) == 0) {
        rc = S_create_adds_tab_shape_index(session, destination, twin, index.columns.c_str(),
                                           keyword);
      } else {
        rc = DB_table_create_index(session, destination, index.columns.c_str(), 0, 0, twin,
                                   keyword, kind);
      }
      // An existing index is reported on stderr and the copying goes on with the next one. Any
      // other error stops here, and the indexes made so far stay on the destination.
      if (rc == TQ_INDEX_EXISTS) {
        std::fprintf(stderr,
                     "Unable to duplicate index %s for table %s onto table %s because index %s "
                     "already exists.\n",
                     index.name.c_str(), source, destination, twin);
        continue;
      }
      if (rc != 0) return rc;
    }
    return static_cast<int>(TQ_SUCCESS);
  });
}

int db_table_copy_defaults(DB_SESSION* session, const char* source, const char* destination) {
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&]() -> int {
    const std::string table = S_dictionary_name(session, source);
    struct Default {
      std::string column;
      std::string value;
      bool cut;
    };
    // Defaults are collected completely before the first ALTER TABLE. The work has three steps:
    // read the values into a short buffer, read the long ones again, and then apply them all.
    std::vector<Default> defaults;
    {
      vek::db::SdaGuard g(session);
      g.sda.define_slots = 3;
      const std::string sql = format(
          "SELECT column_name,data_default,default_length FROM user_tab_columns WHERE table_name "
          "= '%s' AND default_length > 0",
          quote_literal_text(table).c_str());
      if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
      // The value buffer holds 256 bytes and a terminator. A longer default arrives cut, which the
      // column return code text_rc reports, and is marked for the second read.
      char column[32] = {}, value[257] = {};
      int32_t length = 0;
      uint16_t text_rc = 0;
      int rc = db_sda_define_by_pos(&g.sda, 1, column, sizeof column, SQLT_STR, nullptr, nullptr,
                                    nullptr);
      if (rc == 0)
        rc = db_sda_define_by_pos(&g.sda, 2, value, sizeof value, SQLT_STR, nullptr, nullptr,
                                  &text_rc);
      if (rc == 0)
        rc = db_sda_define_by_pos(&g.sda, 3, &length, sizeof length, SQLT_INT, nullptr, nullptr,
                                  nullptr);
      if (rc != 0) return S_fetch_failure(g.sda);
      for (rc = db_sda_execute(&g.sda, 1); rc == 0; rc = db_sda_fetch_stmt(&g.sda, 1)) {
        // A default of exactly the four letters NULL is the same as having none, so no statement
        // is spent on it. Length and text are both compared, so a quoted 'NULL', which is six
        // characters long, is kept as a real default.
        if (length == 4 && std::strcmp(value, "NULL") == 0) continue;
        defaults.push_back({column, value, text_rc == DB_ORA_TRUNCATED});
        // The return code is cleared after each stored row, so that a cut value cannot mark the
        // following row as cut too.
        text_rc = 0;
      }
      if (rc != DB_ORA_NO_DATA) return S_fetch_failure(g.sda);
    }
    bool reread = false;
    // The second query is prepared only when at least one default was cut, which saves a round
    // trip for the usual short ones.
    for (const Default& d : defaults) reread = reread || d.cut;
    if (reread) {
      // Defaults cut at 256 bytes are read again whole.
      vek::db::SdaGuard g(session);
      g.sda.define_slots = 1;
      g.sda.bind_slots = 2;
      if (int rc = db_sda_prepare_stmt(&g.sda,
                                       "SELECT data_default FROM user_tab_columns WHERE table_name "
                                       "= :table_name AND column_name = :column_name");
          rc != 0)
        return rc;
      char table_name[160] = {}, column_name[32] = {};
      // The table name stays the same for all columns and is bound once. The column name is stored
      // and bound again in each round.
      vek::db::store(table_name, sizeof table_name, table.c_str());
      if (db_sda_bind_by_name(&g.sda, ":table_name", table_name, sizeof table_name, SQLT_STR,
                              nullptr, nullptr) != 0)
        return S_fetch_failure(g.sda);
      for (Default& d : defaults) {
        if (!d.cut) continue;
        // The buffer belongs to one round of the loop, so the define below must be repeated for
        // every column: a define from the round before would point at freed memory. It holds 32767
        // bytes and the terminator.
        std::vector<char> whole(32768);
        vek::db::store(column_name, sizeof column_name, d.column.c_str());
        int rc = db_sda_bind_by_name(&g.sda, ":column_name", column_name, sizeof column_name,
                                     SQLT_STR, nullptr, nullptr);
        if (rc == 0)
          rc = db_sda_define_by_pos(&g.sda, 1, whole.data(), static_cast<int32_t>(whole.size()),
                                    SQLT_STR, nullptr, nullptr, nullptr);
        if (rc == 0) rc = db_sda_execute(&g.sda, 1);
        if (rc != 0) return S_fetch_failure(g.sda);
        // The text is copied into the entry before the buffer goes out of scope.
        d.value = whole.data();
      }
    }
    for (const Default& d : defaults) {
      // The default is an SQL expression, and Oracle takes no bind variables in DDL, so it goes
      // into the statement as text. Oracle commits each ALTER TABLE on its own; when one fails,
      // the defaults set before it remain.
      if (int rc = S_change(session, format("ALTER TABLE %s MODIFY %s DEFAULT %s", destination,
                                            d.column.c_str(), d.value.c_str()));
          rc != 0)
        return rc;
    }
    return static_cast<int>(TQ_SUCCESS);
  });
}

int db_table_copy_checks(DB_SESSION* session, const char* source, const char* destination) {
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&]() -> int {
    // Follows the same three steps as db_table_copy_defaults: read with a short buffer, read the
    // cut conditions again, apply. Disabled constraints are left out by the query and so do not
    // reach the destination.
    const std::string table = S_dictionary_name(session, source);
    struct Check {
      std::string name;
      std::string condition;
      bool cut;
    };
    std::vector<Check> checks;
    {
      vek::db::SdaGuard g(session);
      g.sda.define_slots = 2;
      const std::string sql = format(
          "SELECT search_condition,constraint_name FROM user_constraints WHERE table_name = '%s' "
          "AND owner = USER AND constraint_type = 'C' AND status = 'ENABLED'",
          quote_literal_text(table).c_str());
      if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
      char condition[257] = {}, name[32] = {};
      uint16_t condition_rc = 0;
      int rc = db_sda_define_by_pos(&g.sda, 1, condition, sizeof condition, SQLT_STR, nullptr,
                                    nullptr, &condition_rc);
      if (rc == 0)
        rc = db_sda_define_by_pos(&g.sda, 2, name, sizeof name, SQLT_STR, nullptr, nullptr,
                                  nullptr);
      if (rc != 0) return S_fetch_failure(g.sda);
      for (rc = db_sda_execute(&g.sda, 1); rc == 0; rc = db_sda_fetch_stmt(&g.sda, 1)) {
        checks.push_back({name, condition, condition_rc == DB_ORA_TRUNCATED});
        // Reset for the same reason as in the defaults: the code belongs to one row, and an old
        // value would send a short condition through the second read.
        condition_rc = 0;
      }
      if (rc != DB_ORA_NO_DATA) return S_fetch_failure(g.sda);
    }
    for (Check& c : checks) {
      // Conditions longer than 256 bytes are fetched again by constraint name. Unlike the
      // defaults, each one gets a statement of its own, opened and ended within its round.
      if (!c.cut) continue;
      vek::db::SdaGuard g(session);
      g.sda.define_slots = 1;
      g.sda.bind_slots = 1;
      char name[32] = {}, whole[2048] = {};
      vek::db::store(name, sizeof name, c.name.c_str());
      int rc = db_sda_prepare_stmt(
          &g.sda, "SELECT search_condition FROM user_constraints WHERE constraint_name = "
                  ":constraint_name");
      if (rc != 0) return rc;
      rc = db_sda_bind_by_name(&g.sda, ":constraint_name", name, sizeof name, SQLT_STR, nullptr,
                               nullptr);
      if (rc == 0)
        rc = db_sda_define_by_pos(&g.sda, 1, whole, sizeof whole, SQLT_STR, nullptr, nullptr,
                                  nullptr);
      if (rc == 0) rc = db_sda_execute(&g.sda, 1);
      if (rc != 0) return S_fetch_failure(g.sda);
      c.condition = whole;
    }
    for (const Check& c : checks) {
      // This test comes after the second read, so it sees the complete condition and never a cut
      // one.
      if (S_is_not_null_test(c.condition)) continue;
      // The constraint is added without a name, because constraint names are unique within a
      // schema and the source already uses this one. Oracle makes up a name for the copy.
      if (int rc = S_change(session, format("ALTER TABLE %s ADD CHECK (%s)", destination,
                                            c.condition.c_str()));
          rc != 0)
        return rc;
    }
    return static_cast<int>(TQ_SUCCESS);
  });
}

int S_create_adds_tab_shape_index(DB_SESSION* session, const char* table, const char* index,
                                  const char* columns, const char* keyword) {
  // Creates the index with the A_INDEX_SHAPE storage text of the keyword's configuration. A null
  // keyword is looked up as an empty one.
  DBTUNE_LAYER_CONFIG config{};
  if (int rc = db_dbtune_get_layer_config(session, &config, keyword != nullptr ? keyword : "");
      rc != 0)
    return rc;
  // A lookup can succeed without finding enough settings for the keyword. Then the storage text
  // cannot be relied on, and no statement is built.
  if (config.hit_count < vek::db::kHitCountFound) return TQ_DBTUNE_KEYWORD_EMPTY;
  const std::string sql =
      format("CREATE INDEX %s on %s (%s) %s", index, table, columns, config.A_INDEX_SHAPE);
  const int rc = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  switch (rc) {
    case 0: return TQ_SUCCESS;
    case 942: return TQ_TABLE_NOEXIST;
    case 904: return TQ_COLUMN_NOEXIST;
    // Oracle gives 1408 when the same column list is already indexed and 955 when the name is
    // taken. Both become the index-exists code, which db_table_copy_indexes reports and passes
    // over.
    case 1408:
    case 955: return TQ_INDEX_EXISTS;
    default: break;
  }
  // Negative codes come from the database layer itself and go back unchanged. What is left is
  // positive Oracle error numbers, which are logged with the SQL text, and the table name is added
  // to the session's error text.
  if (rc < 0) return rc;
  TQS_print_debug(stderr, "S_create_adds_tab_shape_index() Execute Error (%d)\n", rc);
  TQS_print_debug(stderr, "SQL \"%s\"\n", sql.c_str());
  db_append_xerr_text(session, format(" (%s)", table).c_str());
  return TQ_DBMS_ERROR;
}

int db_table_analyze(DB_SESSION* session, int32_t table, const char* default_owner,
                     const char* name, const char* mode) {
  // Builds and runs one ANALYZE statement, for a table when the table argument is nonzero and for
  // an index otherwise. default_owner is there for a name given without an owner. mode is appended
  // as it stands, so callers must pass complete ANALYZE text such as COMPUTE STATISTICS.
  char owner[DB_OWNER_SIZE], object[DB_TABLE_SIZE];
  db_parse_table_name(session, name, default_owner, nullptr, owner, object);
  // Both names become part of the statement text, where no bind variable can stand, so they have
  // to be identifiers before the text is built.
  if (!vek::db::is_table_identifier(owner) || !vek::db::is_table_identifier(object))
    return TQ_INVALID_ARGUMENT;
  const std::string sql =
      format("ANALYZE %s %s.%s %s", table != 0 ? "TABLE" : "INDEX", owner, object, mode);
  // The Oracle numbers are 942 for a missing table, 1418 for a missing index and 1031 for
  // insufficient privileges. The first two matter to the callers, which ignore them when the full
  // set is analyzed.
  switch (db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL)) {
    case 0: return TQ_SUCCESS;
    case 942: return TQ_TABLE_NOEXIST;
    case 1418: return TQ_INDEX_NOEXIST;
    case 1031: return TQ_NO_PERMISSIONS;
    default: return TQ_DBMS_ERROR;
  }
}

namespace {

// The arguments of a join view: names that are identifiers, select columns that are column
// names (or "*", "table.*"), a where text that is one expression.
int S_check_view_arguments(const char* view, int32_t view_column_count,
                           int32_t select_column_count, char** view_columns,
                           char** select_columns, const TQ_SQL_CONSTRUCT* construct,
                           const char* where) {
  // The counts are checked first because S_create_view_sql and S_view_column_list overwrite or
  // remove a trailing comma, which exists only when at least one item was written.
  if (!vek::db::is_table_identifier(view) || select_column_count <= 0 ||
      construct->num_tables <= 0 || (view_columns != nullptr && view_column_count <= 0))
    return TQ_INVALID_ARGUMENT;
  for (int32_t i = 0; i < construct->num_tables; ++i)
    if (!vek::db::is_table_identifier(construct->tables[i])) return TQ_INVALID_ARGUMENT;
  for (int32_t i = 0; view_columns != nullptr && i < view_column_count; ++i)
    if (db_is_sql_identifier(view_columns[i]) == 0) return TQ_INVALID_ARGUMENT;
  for (int32_t i = 0; i < select_column_count; ++i) {
    std::string c = select_columns[i];
    // The ending is cut off so that the rest can be tested as a name: ROADS.* is tested as ROADS,
    // while a lone * is accepted as it is.
    if (c.size() >= 2 && c.compare(c.size() - 2, 2, ".*") == 0) c.resize(c.size() - 2);
    if (c != "*" && !S_is_column_name(c)) return TQ_INVALID_ARGUMENT;
  }
  if (where != nullptr && !vek::db::is_balanced_expression(where)) return TQ_INVALID_ARGUMENT;
  return TQ_SUCCESS;
}

// What a join view is made of: its arguments, the current user, and the spatial and raster
// columns found among its select columns, under their names in the view.
struct S_VIEW {
  // The user has to be filled in before the search for columns, since names without an owner are
  // resolved against it.
  DB_SESSION* session = nullptr;
  const char* view = nullptr;
  int32_t view_column_count = 0;
  int32_t select_column_count = 0;
  char** view_columns = nullptr;
  char** select_columns = nullptr;
  const TQ_SQL_CONSTRUCT* construct = nullptr;
  const char* where = nullptr;
  char user[DB_OWNER_SIZE] = {};
  // Zero means that no layer was found. A nonzero id makes S_view_layer_extras load the layer, and
  // the pointer below stays null until then.
  int32_t found_layer = 0;
  std::string found_spatial;
  int32_t raster_count = 0;
  TQ_RASCOLINFO raster{};
  std::string found_raster;
  // A layer whose geometry is an SDO_GEOMETRY column of its business table brings its row-id
  // and annotation columns into the view: view name, business column.
  TQ_LAYERINFO* layer = nullptr;
  // Decides whether the view gets an explicit column list with the extras and a metadata row of
  // its own. The layer pointer may be used wherever this is true.
  bool sdo_column = false;
  std::vector<std::pair<const char*, std::string>> extras;

  // The name a select column has in the view.
  const char* view_name_at(int32_t position, const char* column) const {
    // The view's column names are optional. Where the list is missing or shorter than the select
    // list, the select column keeps its own name.
    return view_columns != nullptr && position < view_column_count ? view_columns[position]
                                                                   : column;
  }
  // The bare column name of a select column.
  void select_column(int32_t i, char* column) const {
    char database[DB_OWNER_SIZE], owner[DB_OWNER_SIZE], table[DB_TABLE_SIZE];
    db_parse_column_name(session, select_columns[i], user, database, owner, table, column);
  }
};

// 1 when owner.table.column is a layer's spatial column or a raster column, kept in v; 0 when
// it is neither; TQ_RASTER_COLUMN_NOEXIST to look on; a negative code to stop.
int S_lookup_view_column(S_VIEW& v, const char* owner, const char* table, const char* column,
                         int32_t position) {
  const std::string qualified = format("%s.%s", owner, table);
  TQ_LAYERINFO* layer = nullptr;
  const int rc = DB_layer_get_info_by_table_name(v.session, nullptr, qualified.c_str(), column,
                                                 v.user, &layer);
  if (rc == 0) {
    // One view can carry one layer. Naming the same layer's column twice is accepted, and the
    // later view name wins; a column of a second layer stops the creation.
    if (v.found_layer != 0 && v.found_layer != layer->layer_id) return TQ_LAYER_MISMATCH;
    v.found_layer = layer->layer_id;
    v.found_spatial = S_upper(v.session, v.view_name_at(position, column));
    return 1;
  }
  // Only a clear answer that there is no such layer leads on to the raster lookup. Another failure
  // counts as neither kind of column, and the caller goes on with the next table.
  if (rc != TQ_LAYER_NOEXIST) return 0;
  TQ_RASCOLINFO info{};
  const int r = DB_rastercolumn_get_info_by_name(v.session, nullptr, qualified.c_str(), column,
                                                 v.user, &info);
  if (r == TQ_RASTER_COLUMN_NOEXIST) return TQ_RASTER_COLUMN_NOEXIST;
  if (r != 0) return 0;
  // The count rises with each raster column found, without comparing ids, so selecting the same
  // raster column twice is refused as well.
  if (++v.raster_count > 1) return TQ_MULTIPLE_RASTER_COLUMNS;
  v.raster = info;
  v.found_raster = S_upper(v.session, v.view_name_at(position, column));
  return 1;
}

// The view's spatial and raster columns: the first layer or raster column a select column
// names among the view's tables.
int S_find_view_columns(S_VIEW& v) {
  for (int32_t i = 0; i < v.select_column_count; ++i) {
    char database[DB_OWNER_SIZE], owner[DB_OWNER_SIZE], table[DB_TABLE_SIZE],
        column[DB_COLUMN_SIZE];
    const char* select = v.select_columns[i];
    db_parse_column_name(v.session, select, v.user, database, owner, table, column);
    // Two dots mean owner.table.column. GIS.ROADS.SHAPE must match a table's owner and name,
    // ROADS.SHAPE the name alone, and a plain SHAPE is tried on the view's tables in their order
    // until one of them has it.
    const bool with_owner = std::count(select, select + std::strlen(select), '.') == 2;
    for (int32_t t = 0; t < v.construct->num_tables; ++t) {
      char towner[DB_OWNER_SIZE], tname[DB_TABLE_SIZE];
      db_parse_table_name(v.session, v.construct->tables[t], v.user, nullptr, towner, tname);
      if (with_owner && (std::strcmp(towner, owner) != 0 || std::strcmp(tname, table) != 0))
        continue;
      if (!with_owner && table[0] != '\0' && std::strcmp(tname, table) != 0) continue;
      if (std::strcmp(column, "*") == 0) break;  // all columns of a table: no lookup here
      const int rc = S_lookup_view_column(v, towner, tname, column, i);
      // This code means that the table does not have the column as a raster and the next table is
      // tried. It must be tested before the check for negative codes, which would otherwise end
      // the search.
      if (rc == TQ_RASTER_COLUMN_NOEXIST) continue;
      if (rc < 0) return rc;
      if (rc == 1) break;
    }
  }
  return TQ_SUCCESS;
}

// Compares bare column names without regard to case, so an annotation column that the caller
// already selected, with or without a table prefix, is not added a second time.
bool S_view_selects(const S_VIEW& v, const char* name) {
  for (int32_t i = 0; i < v.select_column_count; ++i) {
    char column[DB_COLUMN_SIZE];
    v.select_column(i, column);
    if (strcasecmp(column, name) == 0) return true;
  }
  return false;
}

// A layer's spatial column: the layer and the registration of its business table, and the
// extra columns of an SDO_GEOMETRY column layer.
int S_view_layer_extras(S_VIEW& v) {
  // Without a layer nothing is loaded: the layer pointer stays null, sdo_column false and the
  // extras empty, and the later steps then do not touch the layer.
  if (v.found_layer == 0 || v.found_spatial.empty()) return TQ_SUCCESS;
  if (int rc = DB_layer_get_info(v.session, nullptr, v.found_layer, &v.layer); rc != 0) return rc;
  const TQ_LAYERINFO& layer = *v.layer;
  const std::string business = format("%s.%s", layer.owner, layer.table_name);
  TQ_REGINFO registration{};
  // The registration is read for every layer found, before the storage is looked at, so a failure
  // here stops the view even when no extra column would be needed.
  if (int rc = db_get_table_registration(v.session, business.c_str(), &registration); rc != 0)
    return rc;
  v.sdo_column = (layer.layer_flags & kLayerSdoColumn) != 0;
  if (!v.sdo_column) return TQ_SUCCESS;
  // The business table's row-id column appears in the view under the fixed name TQ_SDO_ROWID,
  // whatever it is called in the table.
  if (registration.rowid_column[0] != '\0')
    v.extras.emplace_back("TQ_SDO_ROWID", registration.rowid_column);
  if ((layer.layer_flags & (kLayerAnno | kLayerCad)) != 0 &&
      !S_view_selects(v, "TQ_ANNO_CAD_DATA"))
    v.extras.emplace_back("TQ_ANNO_CAD_DATA", "TQ_ANNO_CAD_DATA");
  if ((layer.layer_flags & kLayerAnno) != 0 && !S_view_selects(v, "TQ_ANNO_TEXT"))
    v.extras.emplace_back("TQ_ANNO_TEXT", "TQ_ANNO_TEXT");
  return TQ_SUCCESS;
}

// The view's column list: named for an SDO_GEOMETRY column layer (the extras' names last),
// else the caller's names, if any.
std::string S_view_column_list(const S_VIEW& v) {
  std::string list;
  // The extras get names of their own, so the view needs a full column list even if the caller
  // gave none. Select columns ID and SHAPE with one extra give ( ID, SHAPE, TQ_SDO_ROWID). The
  // order must match the select list that S_create_view_sql writes.
  if (v.sdo_column) {
    list += " (";
    for (int32_t i = 0; v.view_columns != nullptr && i < v.view_column_count; ++i)
      list += format(" %s,", v.view_columns[i]);
    for (int32_t i = 0; v.view_columns == nullptr && i < v.select_column_count; ++i) {
      char column[DB_COLUMN_SIZE];
      v.select_column(i, column);
      list += format(" %s,", column);
    }
    for (const auto& [name, column] : v.extras) list += format(" %s,", name);
    // The last character is the comma after the final name, and the closing bracket replaces it.
    list.back() = ')';
  } else if (v.view_columns != nullptr) {
    list += " ( ";
    for (int32_t i = 0; i < v.view_column_count; ++i) list += format(" %s,", v.view_columns[i]);
    list.back() = ')';
  }
  return list;
}

// Puts the statement together as column list, select list, extras, tables and condition. Extras
// are written as owner.table.column so that they stay unambiguous in a join, and their order is
// the one used in the column list.
std::string S_create_view_sql(const S_VIEW& v) {
  std::string sql = format("CREATE VIEW %s", v.view) + S_view_column_list(v);
  sql += " AS SELECT /*+ FIRST_ROWS */ ";
  for (int32_t i = 0; i < v.select_column_count; ++i) sql += format(" %s,", v.select_columns[i]);
  for (const auto& [name, column] : v.extras)
    sql += format(" %s.%s.%s,", v.layer->owner, v.layer->table_name, column.c_str());
  sql.pop_back();
  sql += " FROM ";
  for (int32_t t = 0; t < v.construct->num_tables; ++t) {
    char towner[DB_OWNER_SIZE], tname[DB_TABLE_SIZE];
    db_parse_table_name(v.session, v.construct->tables[t], v.user, nullptr, towner, tname);
    sql += format(" %s.%s,", towner, tname);
  }
  sql.pop_back();
  // The clause arrives without its leading WHERE, which the entry function removed, so the word is
  // added here once.
  if (v.where != nullptr) sql += format(" WHERE %s", v.where);
  return sql;
}

int S_execute_create_view(const S_VIEW& v, const std::string& sql) {
  vek::db::SdaGuard g(v.session);
  if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
  if (db_sda_execute_stmt(&g.sda, 1, DB_EXEC_DDL) == 0) return TQ_SUCCESS;
  // The decision is made on the Oracle error kept in the statement, not on the return value: 942
  // is a missing table, 904 a missing column and 955 a name already in use. Other errors are
  // logged and get the view's name in the error text.
  switch (g.sda.last_ora) {
    case 942:
      return static_cast<int>(TQ_TABLE_NOEXIST);
    case 904:
      return static_cast<int>(TQ_COLUMN_NOEXIST);
    case 955:
      return static_cast<int>(TQ_VIEW_EXISTS);
    default:
      break;
  }
  TQS_print_debug(stderr, "DB_table_create_view() Execute Error (%d)\n", g.sda.last_ora);
  db_append_xerr_text(v.session, format(" (%s)", v.view).c_str());
  return static_cast<int>(TQ_DBMS_ERROR);
}

// The view's own geometry metadata row, for its name of the spatial column.
int S_insert_view_metadata(const S_VIEW& v) {
  // Relies on v.layer being loaded, which holds because the caller comes here only when sdo_column
  // is set.
  const TQ_LAYERINFO* layer = v.layer;
  DBTUNE_LAYER_CONFIG config{};
  if (int r = db_dbtune_get_layer_config(v.session, &config, layer->config_keyword); r != 0)
    return r;
  DB_SDO_GEOM_METADATA metadata{};
  // An envelope without extent in either direction counts as empty, including that of a single
  // point: minx and maxx both 5 give empty = 1.
  const bool empty = layer->envelope.maxx <= layer->envelope.minx ||
                     layer->envelope.maxy <= layer->envelope.miny;
  if (int r = db_sqltype_build_sdo_geom_metadata(v.session, layer, &config, empty ? 1 : 0,
                                                 &metadata);
      r != 0)
    return r;
  // The metadata is built from the layer and then renamed: owner, table and column are replaced by
  // the user, the view and the view's name for the spatial column, so the row describes the view
  // and not the business table.
  vek::db::store(metadata.owner, sizeof metadata.owner, v.user);
  vek::db::store(metadata.table_name, sizeof metadata.table_name,
                 S_upper(v.session, v.view).c_str());
  vek::db::store(metadata.column_name, sizeof metadata.column_name, v.found_spatial.c_str());
  return db_sqltype_insert_sdo_geom_metadata(v.session, &metadata, v.session->release_index);
}

}  // namespace

extern "C" {

int DB_table_create_view(DB_SESSION* session, const char* view, int32_t view_column_count,
                         int32_t select_column_count, char** view_columns, char** select_columns,
                         const TQ_SQL_CONSTRUCT* construct, int32_t* layer_id,
                         char* spatial_column, int32_t* raster_column_id, char* raster_column) {
  if (session == nullptr || view == nullptr || select_columns == nullptr ||
      construct == nullptr || construct->tables == nullptr)
    return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  const char* where = db_sql_skip_where(construct->where_clause);
  if (int rc = S_check_view_arguments(view, view_column_count, select_column_count, view_columns,
                                      select_columns, construct, where);
      rc != 0)
    return rc;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&]() -> int {
    S_VIEW v;
    v.session = session;
    v.view = view;
    v.view_column_count = view_column_count;
    v.select_column_count = select_column_count;
    v.view_columns = view_columns;
    v.select_columns = select_columns;
    v.construct = construct;
    v.where = where;
    DB_instance_get_current_user(session, v.user);
    if (int rc = S_find_view_columns(v); rc != 0) return rc;
    // The results are stored before the view is created, so a caller can find them filled in even
    // when a later step returns an error. Each output pointer may be null; 0 or an empty name says
    // that nothing was found.
    if (layer_id != nullptr) *layer_id = v.found_layer;
    if (spatial_column != nullptr)
      vek::db::store(spatial_column, DB_COLUMN_SIZE, v.found_spatial.c_str());
    if (raster_column_id != nullptr)
      *raster_column_id = v.raster_count > 0 ? v.raster.raster_column_id : 0;
    if (raster_column != nullptr)
      vek::db::store(raster_column, DB_COLUMN_SIZE, v.found_raster.c_str());
    if (int rc = S_view_layer_extras(v); rc != 0) return rc;
    if (int rc = S_execute_create_view(v, S_create_view_sql(v)); rc != 0) return rc;
    // A metadata row is written only for a layer in an SDO_GEOMETRY column, and only once the view
    // exists.
    if (!v.sdo_column) return static_cast<int>(TQ_SUCCESS);
    return S_insert_view_metadata(v);
  });
}

}  // extern "C"

namespace {

// What an optimizer statistics run works on: the table as owner and name, the set of tables
// it names (kSet bits), the ANALYZE mode, and the table's registration when the set needs it.
struct S_STATS {
  DB_SESSION* session = nullptr;
  int32_t set = 0;
  const char* mode = nullptr;
  char user[DB_OWNER_SIZE] = {};
  char owner[DB_OWNER_SIZE] = {};
  char name[DB_TABLE_SIZE] = {};
  std::string qualified;
  // True for the full set of 126. It turns missing layers, raster columns, tables and indexes from
  // errors into things to pass over.
  bool every = false;
  bool all_indexes = false;
  TQ_REGINFO reg{};
  // Stays false when the table is not registered or the registration was not read, which keeps
  // mv_name from being used without a registration id.
  bool versioned = false;

  // The A<n>, D<n> or E<n> table of the registration.
  std::string mv_name(int32_t bit) const {
    // The bit must be exactly one of the three version table bits, because the buffer is filled
    // for these alone.
    char buffer[DB_NAME_SIZE];
    if (bit == kSetAdds) db_adds_table_name(reg.registration_id, nullptr, buffer, sizeof buffer);
    if (bit == kSetDeletes)
      db_deletes_table_name(reg.registration_id, nullptr, buffer, sizeof buffer);
    if (bit == kSetEquivalence)
      db_equivalence_table_name(reg.registration_id, nullptr, buffer, sizeof buffer);
    return std::string(buffer);
  }
};

// The bare name of the feature table of the layer on the table.
int S_stats_feature_table(const S_STATS& st, TQ_LAYERINFO** layer, std::string* feature_table) {
  if (int rc = DB_layer_get_info_by_table_name(st.session, nullptr, st.qualified.c_str(), nullptr,
                                               st.user, layer);
      rc != 0)
    return rc;
  char feature[DB_NAME_SIZE];
  db_layer_feature_table_name(*layer, feature, sizeof feature, 0);
  *feature_table = S_name_without_owner(feature);
  return TQ_SUCCESS;
}

// One index, which must belong to the one table the set names.
int S_analyze_one_index(const S_STATS& st, int32_t table_bits, const char* index) {
  std::string index_table;
  // The set must name a single table here, since an index belongs to one. With no bit at all the
  // business table is meant. A mixture such as 2 + 4 = 6 matches no branch and ends as a missing
  // index.
  if (table_bits == 0 || table_bits == kSetTable) {
    index_table = st.name;
  } else if (table_bits == kSetAdds || table_bits == kSetDeletes ||
             table_bits == kSetEquivalence) {
    if (!st.versioned) return static_cast<int>(TQ_TABLE_NOT_MULTIVERSION);
    index_table = st.mv_name(table_bits);
  } else if (table_bits == kSetLayer) {
    TQ_LAYERINFO* layer = nullptr;
    if (int rc = S_stats_feature_table(st, &layer, &index_table); rc != 0) return rc;
  } else {
    return static_cast<int>(TQ_INDEX_NOEXIST);
  }
  char iowner[DB_OWNER_SIZE], iname[DB_TABLE_SIZE];
  db_parse_table_name(st.session, index, st.owner, nullptr, iowner, iname);
  int32_t count = 0;
  const std::string sql = format(
      "SELECT COUNT(*) FROM all_indexes WHERE index_name = '%s' AND table_name = '%s' AND "
      "table_owner = '%s'",
      quote_literal_text(iname).c_str(), quote_literal_text(index_table).c_str(),
      quote_literal_text(iowner).c_str());
  // A failed count is answered like a count of zero, so the caller sees a missing index in both
  // cases.
  if (vek::db::select_int(st.session, sql.c_str(), &count) != 0 || count == 0)
    return static_cast<int>(TQ_INDEX_NOEXIST);
  return db_table_analyze(st.session, 0, iowner, iname, st.mode);
}

// The index tables of an SDO_GEOMETRY layer: its F<n>_SQL_IX1_ tables.
int S_stats_sdo_index_tables(const S_STATS& st, const TQ_LAYERINFO& layer,
                             std::vector<std::string>& tables) {
  vek::db::SdaGuard g(st.session);
  g.sda.define_slots = 1;
  // The percent sign of the LIKE pattern is passed as an argument because it would start a
  // conversion in the format text. Layer 12 looks for names like F12_SQL_IX1_ with something after
  // it.
  const std::string sql = format(
      "SELECT table_name FROM all_tables WHERE owner = '%s' AND table_name LIKE "
      "'F%d_SQL_IX1_%s'",
      quote_literal_text(st.owner).c_str(), layer.layer_id, "%");
  if (int r = db_sda_prepare_stmt(&g.sda, sql.c_str()); r != 0) return r;
  char tname[DB_TABLE_SIZE] = {};
  int r = db_sda_define_by_pos(&g.sda, 1, tname, sizeof tname, SQLT_STR, nullptr, nullptr,
                               nullptr);
  for (r = r == 0 ? db_sda_execute(&g.sda, 1) : r; r == 0; r = db_sda_fetch_stmt(&g.sda, 1))
    tables.emplace_back(tname);
  if (r != DB_ORA_NO_DATA) return S_fetch_failure(g.sda);
  return TQ_SUCCESS;
}

// The layer's tables: its feature table and, but for the indexes form, its index tables.
int S_stats_layer_tables(const S_STATS& st, std::vector<std::string>& tables) {
  TQ_LAYERINFO* layer = nullptr;
  std::string feature;
  const int rc = S_stats_feature_table(st, &layer, &feature);
  // A table without a layer is normal when the full set is analyzed and adds no tables then. For a
  // set that asks for the layer it is an error.
  if (rc != 0) return st.every && rc == TQ_LAYER_NOEXIST ? static_cast<int>(TQ_SUCCESS) : rc;
  tables.push_back(feature);
  if (st.all_indexes) return TQ_SUCCESS;
  const int32_t kind = db_layer_storage_kind(layer->layer_flags);
  // These two storage kinds have index tables that are found through the dictionary. Other kinds
  // have one spatial index table, whose name follows from the layer id.
  if (kind == DB_STORAGE_SDO_OBJECT || kind == DB_STORAGE_SDO_COLUMN)
    return S_stats_sdo_index_tables(st, *layer, tables);
  char spatial[DB_NAME_SIZE];
  db_spatial_index_table_name(st.session, nullptr, layer->layer_id, spatial, sizeof spatial);
  tables.push_back(S_name_without_owner(spatial));
  return TQ_SUCCESS;
}

// The raster column's band and block tables.
int S_stats_raster_tables(const S_STATS& st, std::vector<std::string>& tables) {
  TQ_RASCOLINFO info{};
  const int rc = DB_rastercolumn_get_info_by_name(st.session, nullptr, st.qualified.c_str(),
                                                  nullptr, st.user, &info);
  // As with the layer, a missing raster column is passed over for the full set and is an error
  // otherwise.
  if (rc != 0) return st.every && rc == TQ_RASTER_COLUMN_NOEXIST ? static_cast<int>(TQ_SUCCESS) : rc;
  char band[DB_NAME_SIZE], block[DB_NAME_SIZE];
  db_bnd_table_name(st.session, nullptr, info.raster_column_id, band, sizeof band);
  db_blk_table_name(st.session, nullptr, info.raster_column_id, block, sizeof block);
  tables.push_back(S_name_without_owner(band));
  tables.push_back(S_name_without_owner(block));
  return TQ_SUCCESS;
}

// The chosen tables analyzed, in the order the indexes form takes them (the table form
// analyzes the table itself first).
int S_analyze_chosen_tables(const S_STATS& st) {
  std::vector<std::string> mv_tables, layer_tables, raster_tables;
  // Version tables are added only for a multiversion table. The entry function has already refused
  // these bits for other tables unless the full set was asked for, so nothing is dropped without
  // notice.
  for (int32_t bit : {kSetAdds, kSetDeletes, kSetEquivalence})
    if ((st.set & bit) != 0 && st.versioned) mv_tables.push_back(st.mv_name(bit));
  if ((st.set & kSetLayer) != 0)
    if (int rc = S_stats_layer_tables(st, layer_tables); rc != 0) return rc;
  if ((st.set & kSetRaster) != 0)
    if (int rc = S_stats_raster_tables(st, raster_tables); rc != 0) return rc;
  std::vector<std::string> order;
  if (st.all_indexes) {
    order = mv_tables;
    order.insert(order.end(), layer_tables.begin(), layer_tables.end());
    if ((st.set & kSetRaster) != 0) {
      order.insert(order.end(), raster_tables.begin(), raster_tables.end());
    } else if ((st.set & kSetTable) != 0) {
      order.push_back(st.name);
    }
    for (const std::string& t : order)
      if (int rc = S_analyze_table_indexes(st.session, st.owner, t.c_str(), st.mode, st.every);
          rc != 0)
        return rc;
    return static_cast<int>(TQ_SUCCESS);
  }
  // The business table comes first, followed by the layer, raster and version tables. The first
  // failure ends the run, and statistics already gathered stay in place. Set 34 (2 + 32) analyzes
  // the table and then its A table.
  if ((st.set & kSetTable) != 0) order.push_back(st.name);
  order.insert(order.end(), layer_tables.begin(), layer_tables.end());
  order.insert(order.end(), raster_tables.begin(), raster_tables.end());
  order.insert(order.end(), mv_tables.begin(), mv_tables.end());
  for (const std::string& t : order)
    if (int rc = S_analyze_table(st.session, st.owner, t.c_str(), st.mode, st.every); rc != 0)
      return rc;
  return static_cast<int>(TQ_SUCCESS);
}

}  // namespace

extern "C" {

int DB_table_update_dbms_stats(DB_SESSION* session, const char* table, const char* index,
                               const char* mode_text, int32_t set) {
  if (session == nullptr || table == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  if (mode_text == nullptr) return TQ_NULL_ARGUMENT;
  const char* mode = nullptr;
  // The caller's word is only compared, and one of two fixed texts goes into the ANALYZE statement
  // in its place. Any other word leaves mode null and is refused below.
  if (strcasecmp(mode_text, "COMPUTE") == 0) mode = "COMPUTE STATISTICS";
  if (strcasecmp(mode_text, "ESTIMATE") == 0) mode = "ESTIMATE STATISTICS";
  if (mode == nullptr || !vek::db::is_table_identifier(table) ||
      (index != nullptr && index[0] != '\0' && strcasecmp(index, "ALL") != 0 &&
       !vek::db::is_table_identifier(index)))
    return TQ_INVALID_ARGUMENT;
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&]() -> int {
    S_STATS st;
    st.session = session;
    st.set = set;
    st.mode = mode;
    DB_instance_get_current_user(session, st.user);
    db_parse_table_name(session, table, st.user, nullptr, st.owner, st.name);
    st.every = set == kSetEvery;
    // There are three forms: a named index, ALL for the indexes of the chosen tables, and a null
    // or empty index for the tables themselves.
    const bool by_index = index != nullptr && index[0] != '\0' && strcasecmp(index, "ALL") != 0;
    st.all_indexes = index != nullptr && strcasecmp(index, "ALL") == 0;
    const int32_t table_bits = set & (kSetAdds | kSetDeletes | kSetEquivalence | kSetLayer |
                                      kSetTable | kSetRaster);
    // A named index must belong to one table, which the full set cannot say.
    if (by_index && st.every) return static_cast<int>(TQ_INDEX_NOEXIST);
    // Without an index and without a known bit there is nothing to analyze, and that counts as
    // success.
    if (!by_index && !st.all_indexes && table_bits == 0) return static_cast<int>(TQ_SUCCESS);
    // The registration, when the set needs it.
    st.qualified = format("%s.%s", st.owner, st.name);
    // A set of raster alone (64) works without the registration. Adding the A table (64 + 2 = 66)
    // needs it for the registration id, and so does a set without the raster bit, such as 32.
    const bool need_registration =
        by_index || (set & kSetRaster) == 0 || (set & (kSetAdds | kSetDeletes | kSetEquivalence)) != 0;
    if (need_registration && table_bits != 0) {
      const int rc = db_get_table_registration(session, st.qualified.c_str(), &st.reg);
      // An unregistered table can still have its own statistics updated. It only counts as not
      // versioned, which the next test refuses if version tables were asked for by name.
      if (rc != 0 && rc != TQ_TABLE_NOT_REGISTERED) return rc;
      st.versioned = rc == 0 && (st.reg.object_flags & TQ_REG_MULTIVERSION) != 0;
    }
    const int32_t mv_bits = set & (kSetAdds | kSetDeletes | kSetEquivalence);
    if (mv_bits != 0 && !st.versioned && !st.every)
      return static_cast<int>(TQ_TABLE_NOT_MULTIVERSION);
    if (by_index) return S_analyze_one_index(st, table_bits, index);
    return S_analyze_chosen_tables(st);
  });
}

}  // extern "C"

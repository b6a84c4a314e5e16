// Business tables over the connection.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "outside/vekapi/api_internal.h"
#include "outside/vekapi/names.h"
#include "outside/vekapi/request_call.h"
#include "vekapi/tq_construct.h"
#include "vekapi/tq_table.h"

using namespace vekapi;

namespace {

// Manages tables, their indexes, views, access rights and statistics by sending requests to the
// server through request_call. Arguments are checked on the client first, so a bad name or mask is
// refused before its operation is sent. One lambda writes the request's fields in the order the
// server reads them and, where data comes back, a second reads the reply into locals. The caller's
// outputs are set only after success. Listing tables and reading permissions first ask for the
// connection's user, which costs an extra request. Lists, descriptions and statistics are heap
// memory that the caller gives back through the matching free calls.
enum : int32_t {
  kTableCreate = 24,
  kTableDelete = 25,
  kTableDescribe = 26,
  kTableList = 27,
  kTableGetPermissions = 30,
  kTableCreateIndex = 31,
  kTableDeleteIndex = 32,
  kTableGrantAccess = 85,
  kTableRevokeAccess = 86,
  kTableRename = 87,
  kGetDbUserName = 212,
  kTableCreateLongIndex = 217,
  kAttributeStats = 14,
  kTableCreateView = 92,
  kTableCreateIMVView = 181,
  kTableDeleteIMVView = 182,
  kTableUpdateDbmsStats = 195,
  kTableTruncate = 218,
  kTableGetMvEditStates = 220,
};

// 30 is 2 + 4 + 8 + 16: four privilege bits, with 1 not among them.
constexpr int32_t kAllPrivileges = 30;
// The tables an optimizer statistics run may take besides the table: adds, deletes,
// equivalence, the layer's, the table itself, the raster column's.
constexpr int32_t kStatsTableKinds = 2 | 4 | 8 | 16 | 32 | 64;
// TQ_STATS_DISTINCT is left out, because TQ_table_calculate_stats turns it down with an error of
// its own.
constexpr int32_t kStatsValues =
    TQ_STATS_MIN | TQ_STATS_AVG | TQ_STATS_MAX | TQ_STATS_STDDEV | TQ_STATS_COUNT;
// With the terminator this fills the 32 characters of the owner buffer in table_name.
constexpr std::size_t kNameLength = 31;

// A table name: "owner.table" or "table", each part an identifier.
bool table_name(const char* name) {
  // The two parts are scratch space; only the verdict of the split is used.
  char owner[32], table[160];
  return name != nullptr && split_qualified_name(name, owner, sizeof owner, table, sizeof table);
}

bool name(const char* text) { return text != nullptr && is_identifier(text, kNameLength); }

// A column list "a,b,c" of identifiers.
bool column_list(const char* text) {
  if (text == nullptr) return false;
  std::string_view rest(text);
  for (;;) {
    auto comma = rest.find(',');
    // For "a,b" the first round checks "a" and the second, finding no comma, checks the whole rest
    // "b". A trailing comma leaves an empty last piece, which is put to the same test and not
    // skipped.
    if (!is_identifier(rest.substr(0, comma), kNameLength)) return false;
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

// Null and empty both mean that no keyword is given.
bool keyword_ok(const char* keyword) {
  return keyword == nullptr || *keyword == '\0' || is_identifier(keyword, kNameLength);
}

bool privileges_ok(int32_t privileges) {
  // At least one known bit and no unknown one: 6 passes, 0 fails for having none, and 7 fails
  // because of the 1 in it.
  return (privileges & kAllPrivileges) != 0 && (privileges & ~kAllPrivileges) == 0;
}

// Turns the channel's zero for success into true, so that writes can be chained with && and stop
// at the first failure.
bool send_string(CHANNEL* ch, const char* text) { return CH_write_string(ch, text) == 0; }

// A column of a select list: "column", "table.column" or "owner.table.column".
bool select_column(const char* text) {
  if (text == nullptr) return false;
  std::string_view rest(text);
  // "a.b.c" succeeds in the third round, where no dot is left. "a.b.c.d" still has a dot there, so
  // the loop runs out and the text is refused.
  for (int part = 0; part < 3; ++part) {
    auto dot = rest.find('.');
    if (!is_identifier(rest.substr(0, dot), kNameLength)) return false;
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
  return false;
}

// The tables of a construct, each "owner.table" or "table".
int construct_ok(const TQ_SQL_CONSTRUCT* construct) {
  // A null table array counts as a null argument only when tables are announced: a count of 3 with
  // null gives TQ_NULL_ARGUMENT, a count of 0 gives TQ_INVALID_ARGUMENT.
  if (construct == nullptr || (construct->num_tables > 0 && construct->tables == nullptr))
    return TQ_NULL_ARGUMENT;
  if (construct->num_tables < 1) return TQ_INVALID_ARGUMENT;
  for (int32_t k = 0; k < construct->num_tables; ++k)
    if (!table_name(construct->tables[k])) return kNotAnIdentifier;
  return 0;
}

// The optimizer's statistics modes by the number the server takes; 0 for any other text.
int32_t stats_mode(const char* mode) {
  // No mode at all means COMPUTE. Case does not matter, so "estimate" gives 2.
  if (mode == nullptr || *mode == '\0' || strcasecmp(mode, "COMPUTE") == 0) return 1;
  return strcasecmp(mode, "ESTIMATE") == 0 ? 2 : 0;
}

// The connection's database user: the server reads unqualified names and lists as its.
int user_name(TQ_CONNECTION* connection, std::vector<char>& user) {
  // The zero fill also clears an earlier value. The name is later used as a C string, and the
  // reader is given no size, so the buffer is made generous.
  user.assign(4097, '\0');
  return request_call(
      connection, kGetDbUserName, [](CHANNEL*) { return true; },
      [&](CHANNEL* ch) { return CH_read_string(ch, user.data()) == 0; });
}

// Sends a request of one or two strings with no reply data. A null second string is left out
// altogether, not sent as an empty one.
int simple(TQ_CONNECTION* connection, int32_t code, const char* a, const char* b = nullptr) {
  return request_call(connection, code, [&](CHANNEL* ch) {
    return send_string(ch, a) && (b == nullptr || send_string(ch, b));
  });
}

}  // namespace

extern "C" {

int TQ_table_create(TQ_CONNECTION* connection, const char* table, int16_t count,
                    const TQ_COLUMN_DEF* columns, const char* keyword) {
  if (table == nullptr || columns == nullptr) return TQ_NULL_ARGUMENT;
  if (count < 1) return TQ_INVALID_ARGUMENT;
  if (!table_name(table) || !keyword_ok(keyword)) return kNotAnIdentifier;
  for (int16_t k = 0; k < count; ++k) {
    // A length equal to the field's size means that no terminator was found. This must come before
    // name, which reads the field as a C string and would run past its end.
    if (strnlen(columns[k].column_name, sizeof columns[k].column_name) ==
        sizeof columns[k].column_name)
      return TQ_INVALID_COLUMN_DEF;
    if (!name(columns[k].column_name)) return kNotAnIdentifier;
  }
  return request_call(connection, kTableCreate, [&](CHANNEL* ch) {
    // A missing keyword is sent as an empty string, so the fields after it keep their place.
    return send_string(ch, table) && CH_write_column_def(ch, count, columns) == 0 &&
           send_string(ch, keyword == nullptr ? "" : keyword) && CH_write_long(ch, 0) == 0;
  });
}

int TQ_table_delete(TQ_CONNECTION* connection, const char* table) {
  if (table == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table)) return kNotAnIdentifier;
  return simple(connection, kTableDelete, table);
}

int TQ_table_describe(TQ_CONNECTION* connection, const char* table, int16_t* count,
                      TQ_COLUMN_DEF** columns) {
  if (table == nullptr || count == nullptr || columns == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table)) return kNotAnIdentifier;
  int16_t n = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  int rc = request_call(
      connection, kTableDescribe, [&](CHANNEL* ch) { return send_string(ch, table); },
      [&](CHANNEL* ch) { return CH_read_column_def(ch, &n, &defs) == 0; });
  if (rc != 0) {
    // The reader may have allocated the array before a later step failed; freeing null does
    // nothing if it had not.
    std::free(defs);
    return rc;
  }
  *count = n;
  *columns = defs;
  return 0;
}

// The descriptions form one array, so a single free releases them all, and null is allowed.
void TQ_table_free_descriptions(TQ_COLUMN_DEF* columns) { std::free(columns); }

int TQ_table_list(TQ_CONNECTION* connection, int32_t privileges, int32_t* count, char*** tables) {
  if (count == nullptr || tables == nullptr) return TQ_NULL_ARGUMENT;
  if (!privileges_ok(privileges)) return TQ_INVALID_ARGUMENT;
  std::vector<char> user;
  // The list request names a user, so the connection's own is fetched first; if that fails, no
  // list is asked for.
  int rc = user_name(connection, user);
  if (rc != 0) return rc;
  std::vector<std::string> names;
  rc = request_call(
      connection, kTableList,
      [&](CHANNEL* ch) {
        return CH_write_long(ch, privileges) == 0 && send_string(ch, user.data());
      },
      [&](CHANNEL* ch) { return read_name_list(ch, &names); });
  if (rc != 0) return rc;
  // The extra slot ends the list with a null pointer. It also keeps the size above zero, so a null
  // result means failure even when there are no tables.
  auto** list = static_cast<char**>(std::calloc(names.size() + 1, sizeof(char*)));
  if (list == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  for (std::size_t k = 0; k < names.size(); ++k) {
    list[k] = strdup(names[k].c_str());
    if (list[k] == nullptr) {
      // Slots 0 to k - 1 are filled at this point, so k is exactly the number of strings to
      // release.
      TQ_table_free_list(static_cast<int32_t>(k), list);
      return TQ_CLIENT_OUT_OF_MEMORY;
    }
  }
  *count = static_cast<int32_t>(names.size());
  *tables = list;
  return 0;
}

void TQ_table_free_list(int32_t count, char** tables) {
  if (tables == nullptr) return;
  // The count must be the one TQ_table_list returned: the loop goes by it and does not look for
  // the closing null.
  for (int32_t k = 0; k < count; ++k) std::free(tables[k]);
  std::free(tables);
}

int TQ_table_get_permissions(TQ_CONNECTION* connection, const char* table, int32_t* privileges) {
  if (table == nullptr || privileges == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table)) return kNotAnIdentifier;
  std::vector<char> user;
  int rc = user_name(connection, user);
  if (rc != 0) return rc;
  int32_t mask = 0;
  rc = request_call(
      connection, kTableGetPermissions,
      [&](CHANNEL* ch) { return send_string(ch, user.data()) && send_string(ch, table); },
      [&](CHANNEL* ch) { return CH_read_long(ch, &mask) == 0; });
  // On failure the caller's value is left as it was.
  if (rc == 0) *privileges = mask;
  return rc;
}

int TQ_table_grant_access(TQ_CONNECTION* connection, const char* table, int32_t privileges,
                          int32_t inherit, const char* user) {
  if (table == nullptr || user == nullptr) return TQ_NULL_ARGUMENT;
  if (!privileges_ok(privileges)) return TQ_INVALID_ARGUMENT;
  if (!table_name(table) || !name(user)) return kNotAnIdentifier;
  return request_call(connection, kTableGrantAccess, [&](CHANNEL* ch) {
    // Any nonzero inherit value is sent as 1.
    return send_string(ch, table) && CH_write_long(ch, privileges) == 0 &&
           CH_write_long(ch, inherit != 0 ? 1 : 0) == 0 && send_string(ch, user);
  });
}

int TQ_table_revoke_access(TQ_CONNECTION* connection, const char* table, int32_t privileges,
                           const char* user) {
  if (table == nullptr || user == nullptr) return TQ_NULL_ARGUMENT;
  if (!privileges_ok(privileges)) return TQ_INVALID_ARGUMENT;
  if (!table_name(table) || !name(user)) return kNotAnIdentifier;
  return request_call(connection, kTableRevokeAccess, [&](CHANNEL* ch) {
    // Unlike a grant, a revoke has no inherit field between the privileges and the user.
    return send_string(ch, table) && CH_write_long(ch, privileges) == 0 && send_string(ch, user);
  });
}

int TQ_table_rename(TQ_CONNECTION* connection, const char* table, const char* new_name) {
  if (table == nullptr || new_name == nullptr) return TQ_NULL_ARGUMENT;
  // The new name is tested as a single identifier, whereas the old one may carry an owner.
  if (!table_name(table) || !name(new_name)) return kNotAnIdentifier;
  return simple(connection, kTableRename, table, new_name);
}

int TQ_table_create_index(TQ_CONNECTION* connection, const char* table, const char* column,
                          int32_t unique, int32_t, const char* index, const char* keyword) {
  if (table == nullptr || column == nullptr || index == nullptr) return TQ_NULL_ARGUMENT;
  // An index may cover several columns, so "a,b" is accepted here, while the index itself takes
  // one plain name.
  if (!table_name(table) || !column_list(column) || !name(index) || !keyword_ok(keyword))
    return kNotAnIdentifier;
  const int32_t flag = unique != 0 ? 1 : 0;
  // The plain request carries no keyword; the long form does (an old peer lacks it: -88).
  if (keyword != nullptr && *keyword != '\0') {
    // The two forms differ in more than the keyword: this one sends the columns as a dynamic
    // string and puts the keyword before the flag.
    return request_call(connection, kTableCreateLongIndex, [&](CHANNEL* ch) {
      return send_string(ch, table) && send_string(ch, index) &&
             CH_write_dynamic_string(ch, column) == 0 && send_string(ch, keyword) &&
             CH_write_long(ch, flag) == 0;
    });
  }
  return request_call(connection, kTableCreateIndex, [&](CHANNEL* ch) {
    return send_string(ch, table) && send_string(ch, index) && send_string(ch, column) &&
           CH_write_long(ch, flag) == 0;
  });
}

int TQ_table_delete_index(TQ_CONNECTION* connection, const char* table, const char* index) {
  if (index == nullptr) return TQ_NULL_ARGUMENT;
  // The table may be null and is only checked, never sent. The index can be qualified by an owner,
  // hence the table test on it.
  if ((table != nullptr && !table_name(table)) || !table_name(index)) return kNotAnIdentifier;
  return simple(connection, kTableDeleteIndex, index);
}

int TQ_table_truncate(TQ_CONNECTION* connection, const char* table) {
  if (table == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table)) return kNotAnIdentifier;
  return simple(connection, kTableTruncate, table);
}

int TQ_table_update_dbms_stats(TQ_CONNECTION* connection, const char* table, const char* index,
                               const char* mode, int32_t tables) {
  if (table == nullptr) return TQ_NULL_ARGUMENT;
  const bool every_index = index != nullptr && strcasecmp(index, "ALL") == 0;
  // Null, empty and "ALL" in any case skip the identifier test. Null is later sent as an empty
  // string, the others as given.
  if (!table_name(table) || (index != nullptr && *index != '\0' && !every_index && !name(index)))
    return kNotAnIdentifier;
  const int32_t mode_number = stats_mode(mode);
  // The permitted kinds add up to 126, so 0 and 6 pass while 1 and 128 are refused.
  if (mode_number == 0 || (tables & ~kStatsTableKinds) != 0) return TQ_INVALID_ARGUMENT;
  return request_call(connection, kTableUpdateDbmsStats, [&](CHANNEL* ch) {
    return send_string(ch, table) && send_string(ch, index == nullptr ? "" : index) &&
           CH_write_long(ch, mode_number) == 0 && CH_write_long(ch, tables) == 0;
  });
}

int TQ_table_calculate_stats(TQ_CONNECTION* connection, const char* column, int32_t mask,
                             const TQ_SQL_CONSTRUCT* construct, int32_t max_distinct,
                             TQ_TABLE_STATS** stats) {
  if (column == nullptr || stats == nullptr) return TQ_NULL_ARGUMENT;
  if (const int rc = construct_ok(construct); rc != 0) return rc;
  if (!name(column)) return kNotAnIdentifier;
  // The histogram of distinct values does not travel.
  if ((mask & TQ_STATS_DISTINCT) != 0 || max_distinct != 0) return kUnsupported;
  // The mask must ask for at least one of the five values and contain no other bit.
  if ((mask & ~kStatsValues) != 0 || (mask & kStatsValues) == 0) return TQ_INVALID_ARGUMENT;
  TQ_TABLE_STATS got{};
  int rc = request_call(
      connection, kAttributeStats,
      [&](CHANNEL* ch) {
        return send_string(ch, column) && CH_write_long(ch, mask) == 0 &&
               CH_write_construct(ch, construct) == 0;
      },
      [&](CHANNEL* ch) {
        // The reply has the same five fields whatever the mask asked for, so all are read, in this
        // order.
        return CH_read_long(ch, &got.row_count) == 0 && CH_read_lfloat(ch, &got.minimum) == 0 &&
               CH_read_lfloat(ch, &got.average) == 0 && CH_read_lfloat(ch, &got.maximum) == 0 &&
               CH_read_lfloat(ch, &got.std_deviation) == 0;
      });
  if (rc != 0) return rc;
  // The block is allocated only after the reply is in, so a failed request leaves nothing to
  // release.
  auto* out = static_cast<TQ_TABLE_STATS*>(std::malloc(sizeof(TQ_TABLE_STATS)));
  if (out == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  *out = got;
  *stats = out;
  return 0;
}

void TQ_table_free_stats(TQ_TABLE_STATS* stats) { std::free(stats); }

int TQ_table_create_view(TQ_CONNECTION* connection, const char* view, int32_t view_count,
                         int32_t table_count, char** view_columns, char** table_columns,
                         const TQ_SQL_CONSTRUCT* construct) {
  if (view == nullptr || table_columns == nullptr || (view_count > 0 && view_columns == nullptr))
    return TQ_NULL_ARGUMENT;
  // View column names are optional, but when given there must be one for each selected column: 0
  // or 3 names go with 3 columns, 2 do not.
  if (table_count < 1 || view_count < 0 || (view_count > 0 && view_count != table_count))
    return TQ_INVALID_ARGUMENT;
  if (const int rc = construct_ok(construct); rc != 0) return rc;
  if (!table_name(view)) return kNotAnIdentifier;
  std::string select;
  for (int32_t k = 0; k < table_count; ++k) {
    // Each column is checked before it joins the list, so "a" and "t.b" become "a,t.b" with no
    // stray text between the commas.
    if (!select_column(table_columns[k])) return kNotAnIdentifier;
    if (k > 0) select += ',';
    select += table_columns[k];
  }
  // Names are checked before the request begins, so a bad one cannot break off a message that is
  // half written.
  for (int32_t k = 0; k < view_count; ++k)
    if (!name(view_columns[k])) return kNotAnIdentifier;
  return request_call(connection, kTableCreateView, [&](CHANNEL* ch) {
    bool ok = send_string(ch, view) && CH_write_short(ch, static_cast<int16_t>(view_count)) == 0;
    // The loop ends at the first failed write, and the remaining fields are then skipped too.
    for (int32_t k = 0; ok && k < view_count; ++k)
      ok = CH_write_dynamic_string(ch, view_columns[k]) == 0;
    return ok && CH_write_dynamic_string(ch, select.c_str()) == 0 &&
           CH_write_construct(ch, construct) == 0;
  });
}

int TQ_table_create_mv_view(TQ_CONNECTION* connection, const char* table, const char* view) {
  if (table == nullptr || view == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table) || !table_name(view)) return kNotAnIdentifier;
  return simple(connection, kTableCreateIMVView, table, view);
}

int TQ_table_delete_mv_view(TQ_CONNECTION* connection, const char* table) {
  if (table == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table)) return kNotAnIdentifier;
  return simple(connection, kTableDeleteIMVView, table);
}

int TQ_table_make_qualified_name(TQ_CONNECTION* connection, const char* database,
                                 const char* owner, const char* table, const char*,
                                 char* qualified) {
  if (table == nullptr || qualified == nullptr) return TQ_NULL_ARGUMENT;
  // A database part is not supported; null and empty both count as none.
  if (database != nullptr && *database != '\0') return TQ_INVALID_ARGUMENT;
  if (!table_name(table) || (owner != nullptr && *owner != '\0' && !name(owner)))
    return kNotAnIdentifier;
  std::string full;
  // An owner inside the table name wins over the argument: "o.t" with owner "x" stays "o.t". The
  // server is asked for the user only when neither gives an owner.
  if (std::strchr(table, '.') != nullptr) {
    full = table;
  } else if (owner != nullptr && *owner != '\0') {
    full = std::string(owner) + "." + table;
  } else {
    std::vector<char> user;
    if (int rc = user_name(connection, user); rc != 0) return rc;
    full = std::string(user.data()) + "." + table;
  }
  // The terminator needs a place, so the longest accepted name is one character shorter than the
  // room.
  if (full.size() >= TQ_QUALIFIED_NAME_ROOM) return TQ_INVALID_ARGUMENT;
  std::memcpy(qualified, full.c_str(), full.size() + 1);
  return 0;
}

int TQ_table_get_mvedit_states(TQ_CONNECTION* connection, const char* table,
                               TQ_STATEINFO*** states, int32_t* count) {
  if (table == nullptr || states == nullptr || count == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table)) return kNotAnIdentifier;
  constexpr int32_t kMaxStates = 5000;
  std::vector<TQ_STATEINFO> got(kMaxStates);
  int32_t n = 0;
  int rc = request_call(
      connection, kTableGetMvEditStates, [&](CHANNEL* ch) { return send_string(ch, table); },
      [&](CHANNEL* ch) {
        // A count outside 0 to 5000 makes the request fail, so the copying below can rely on n.
        return CH_read_state_list(ch, got.data(), &n) == 0 && n >= 0 && n <= kMaxStates;
      });
  if (rc != 0) return rc;
  // One slot more than needed, so the array ends in a null pointer and is never requested with
  // size zero.
  auto** out = static_cast<TQ_STATEINFO**>(
      std::calloc(static_cast<std::size_t>(n) + 1, sizeof(TQ_STATEINFO*)));
  // The condition also covers a failed calloc: the loop is skipped and control falls to the out of
  // memory branch.
  for (int32_t k = 0; out != nullptr && k < n; ++k) {
    out[k] = static_cast<TQ_STATEINFO*>(std::malloc(sizeof(TQ_STATEINFO)));
    if (out[k] == nullptr) {
      for (int32_t j = 0; j < k; ++j) std::free(out[j]);
      std::free(out);
      out = nullptr;
      break;
    }
    *out[k] = got[static_cast<std::size_t>(k)];
    // The structure's copy took the lineage pointer with it. Clearing it here leaves the copy as
    // its one owner.
    got[static_cast<std::size_t>(k)].lineage = nullptr;
  }
  if (out == nullptr) {
    for (TQ_STATEINFO& state : got) std::free(state.lineage);
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  *states = out;
  *count = n;
  return 0;
}

}  // extern "C"

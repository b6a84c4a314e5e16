// Business tables over the connection.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "outside/vekapi/names.h"
#include "outside/vekapi/request_call.h"
#include "vekapi/tq_table.h"

using namespace vekapi;

namespace {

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
};

constexpr int32_t kAllPrivileges = 30;
constexpr std::size_t kNameLength = 31;

// A table name: "owner.table" or "table", each part an identifier.
bool table_name(const char* name) {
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
    if (!is_identifier(rest.substr(0, comma), kNameLength)) return false;
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

bool keyword_ok(const char* keyword) {
  return keyword == nullptr || *keyword == '\0' || is_identifier(keyword, kNameLength);
}

bool privileges_ok(int32_t privileges) {
  return (privileges & kAllPrivileges) != 0 && (privileges & ~kAllPrivileges) == 0;
}

bool send_string(CHANNEL* ch, const char* text) { return CH_write_string(ch, text) == 0; }

// The connection's database user: the server reads unqualified names and lists as its.
int user_name(TQ_CONNECTION* connection, std::vector<char>& user) {
  user.assign(4097, '\0');
  return request_call(
      connection, kGetDbUserName, [](CHANNEL*) { return true; },
      [&](CHANNEL* ch) { return CH_read_string(ch, user.data()) == 0; });
}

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
    if (strnlen(columns[k].column_name, sizeof columns[k].column_name) ==
        sizeof columns[k].column_name)
      return TQ_INVALID_COLUMN_DEF;
    if (!name(columns[k].column_name)) return kNotAnIdentifier;
  }
  return request_call(connection, kTableCreate, [&](CHANNEL* ch) {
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
    std::free(defs);
    return rc;
  }
  *count = n;
  *columns = defs;
  return 0;
}

void TQ_table_free_descriptions(TQ_COLUMN_DEF* columns) { std::free(columns); }

int TQ_table_list(TQ_CONNECTION* connection, int32_t privileges, int32_t* count, char*** tables) {
  if (count == nullptr || tables == nullptr) return TQ_NULL_ARGUMENT;
  if (!privileges_ok(privileges)) return TQ_INVALID_ARGUMENT;
  std::vector<char> user;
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
  auto** list = static_cast<char**>(std::calloc(names.size() + 1, sizeof(char*)));
  if (list == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  for (std::size_t k = 0; k < names.size(); ++k) {
    list[k] = strdup(names[k].c_str());
    if (list[k] == nullptr) {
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
  if (rc == 0) *privileges = mask;
  return rc;
}

int TQ_table_grant_access(TQ_CONNECTION* connection, const char* table, int32_t privileges,
                          int32_t inherit, const char* user) {
  if (table == nullptr || user == nullptr) return TQ_NULL_ARGUMENT;
  if (!privileges_ok(privileges)) return TQ_INVALID_ARGUMENT;
  if (!table_name(table) || !name(user)) return kNotAnIdentifier;
  return request_call(connection, kTableGrantAccess, [&](CHANNEL* ch) {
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
    return send_string(ch, table) && CH_write_long(ch, privileges) == 0 && send_string(ch, user);
  });
}

int TQ_table_rename(TQ_CONNECTION* connection, const char* table, const char* new_name) {
  if (table == nullptr || new_name == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table) || !name(new_name)) return kNotAnIdentifier;
  return simple(connection, kTableRename, table, new_name);
}

int TQ_table_create_index(TQ_CONNECTION* connection, const char* table, const char* column,
                          int32_t unique, int32_t, const char* index, const char* keyword) {
  if (table == nullptr || column == nullptr || index == nullptr) return TQ_NULL_ARGUMENT;
  if (!table_name(table) || !column_list(column) || !name(index) || !keyword_ok(keyword))
    return kNotAnIdentifier;
  const int32_t flag = unique != 0 ? 1 : 0;
  // The plain request carries no keyword; the long form does (an old peer lacks it: -88).
  if (keyword != nullptr && *keyword != '\0') {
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
  if ((table != nullptr && !table_name(table)) || !table_name(index)) return kNotAnIdentifier;
  return simple(connection, kTableDeleteIndex, index);
}

}  // extern "C"

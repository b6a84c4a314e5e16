// The pieces the instance-schema files share: probing a table, the administrator check,
// storage clause choice, text helpers, the where-clause checks and the table drop.
#include "dblayer/oci8/core/db_instance.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

#include "base/system/api_entry.h"
#include "dblayer/oci8/core/db_stream.h"
#include "vek/vek_codes.h"

namespace vek::db {

// Formats twice: the first pass writes nothing and only measures, the second fills a string of
// that size. The first pass uses up its argument list, hence the copy. A formatting error gives an
// empty string.
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The size passed includes the terminator, which lands on the string's own closing null.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

// O'Brien becomes O''Brien. The enclosing quotes are not added; the caller's format supplies them.
std::string quote_literal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string clause(const DBTUNE_SYSTAB_CONFIG* storage, const char* configured_clause,
                   const char* built_in) {
  if (configured(storage) && configured_clause != nullptr && configured_clause[0] != '\0')
    return configured_clause;
  return built_in;
}

void print_dbms_error(const DB_SESSION* session) {
  const TQ_ERROR e = DB_instance_get_xerr(session);
  std::fprintf(stderr, "DBMS error code: %d\n%s\n%s\n", e.dbms_code, e.message, e.message2);
}

void read_data_dictionary(DB_SESSION* session, DBTUNE_SYSTAB_CONFIG* storage) {
  if (int rc = DB_read_system_tab_storage_config(session, "DATA_DICTIONARY", "dbtune.vek",
                                                 storage);
      rc != 0)
    std::fprintf(stderr, " DB_read_system_tab_storage_config ERROR: %d\n", rc);
}

// Only an answer of exactly 1 passes, so an error code from the check refuses the operation too.
int require_admin(DB_SESSION* session, const char* operation) {
  char user[32] = {};
  DB_instance_get_current_user(session, user);
  if (DB_instance_user_is_vek_admin(session, user) == 1) return TQ_SUCCESS;
  std::fprintf(stderr, "%s: the session's user %s is not the administrator %s.\n", operation,
               user, kOwner);
  return TQ_REFUSED;
}

// Scans once, keeping the parenthesis depth and stepping over quoted parts whole. "(a = 'x;y')"
// passes, since the semicolon is inside a literal. "a) or (b" fails although its parentheses match
// in number, because the depth drops to -1 at the first one.
bool is_balanced_expression(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // A literal or quoted name runs to its closing quote; a doubled quote stays inside.
      std::size_t j = i + 1;
      for (;; ++j) {
        // The text ended inside a quote, so what follows it in a statement would be read as part
        // of the literal.
        if (j >= text.size()) return false;
        if (text[j] == c) {
          if (j + 1 < text.size() && text[j + 1] == c) {
            ++j;
            continue;
          }
          break;
        }
      }
      // Leaves i on the closing quote; the loop's own increment then moves past it.
      i = j;
      continue;
    }
    if (c == ';') return false;
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') return false;
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') return false;
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) return false;
  }
  return depth == 0;
}

// The search ignores case and covers the whole text, so a statement that merely mentions the word
// is hidden as well. Otherwise the caller's own pointer comes back, not a copy.
const char* echo_text(const char* sql) {
  if (sql == nullptr) return "";
  return strcasestr(sql, "IDENTIFIED") != nullptr ? "<a statement with a password>" : sql;
}

// The limit of 160 characters matches the 161-byte name buffer in db_table_drop_own, so an
// accepted name is not cut there.
bool is_table_identifier(std::string_view text) {
  if (text.empty() || text.size() > 160) return false;
  int dots = 0;
  bool part_start = true;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '.') {
      // A dot where a part should begin means an empty part, as in ".T" or "A..B"; the second
      // counter refuses "A.B.C".
      if (part_start || ++dots > 1) return false;
      part_start = true;
      continue;
    }
    if (part_start && !std::isalpha(u)) return false;
    if (!std::isalnum(u) && c != '_' && c != '$' && c != '#') return false;
    part_start = false;
  }
  // Still waiting for a part to begin means the text ended in a dot, as in "VEK.".
  return !part_start;
}

int probe(DB_SESSION* session, const char* sql) {
  // A zeroed stream record that names the session carries the prepared statement.
  auto stream = std::make_unique<DB_STREAM>();
  stream->session = session;
  int rc = DB_stream_prepare_sql(stream.get(), sql, 1);
  DB_SDA* sda = &stream->query.stmt;
  if (rc == 0) rc = db_sda_execute_stmt(sda, 0, DB_EXEC_DEFAULT);
  // Runs after a failed prepare or execute too, and must come before the stream is destroyed,
  // because the statement record lies inside it.
  db_sda_free(sda);
  return rc;
}

int select_int(DB_SESSION* session, const char* sql, int32_t* value) {
  *value = 0;
  DB_SDA sda;
  db_sda_init(session, &sda);
  sda.define_slots = 1;
  int rc = db_sda_prepare_stmt(&sda, sql);
  if (rc != 0) {
    // The Oracle number is read first, since the next line frees the record it is read through.
    const int ora = db_sda_get_error(&sda).ora_code;
    db_sda_free(&sda);
    return ora == DB_ORA_TABLE_NOT_FOUND ? TQ_TABLE_NOEXIST : ora == DB_ORA_COLUMN_NOT_FOUND ? TQ_COLUMN_NOEXIST : rc;
  }
  int32_t fetched = 0;
  int16_t indicator = 0;
  rc = db_sda_define_by_pos(&sda, 1, &fetched, sizeof fetched, SQLT_INT, &indicator, nullptr,
                            nullptr);
  if (rc == 0) rc = db_sda_execute(&sda, 1);
  // An indicator of -1 marks SQL NULL; the value then keeps the 0 set at the start.
  if (rc == 0 && indicator != -1) *value = fetched;
  if (rc == DB_ORA_NO_DATA || rc == DB_ORA_NULL_FETCHED) rc = 0;
  // By now 0 covers success, NULL and no row. A positive code is an Oracle number not yet in the
  // session's record.
  if (rc > 0) {
    // A define failure gives the Oracle number; store it as the execute would have.
    db_set_dbms_error(session, db_sda_get_error(&sda));
    rc = TQ_DBMS_ERROR;
  } else if (rc < 0 && rc != TQ_TABLE_NOEXIST && rc != TQ_COLUMN_NOEXIST) {
    rc = TQ_DBMS_ERROR;  // the execute left the DBMS error in the session's record
  }
  db_sda_free(&sda);
  return rc;
}

}  // namespace vek::db

// Returns a pointer into the argument, so it lives as long as the caller's text. "  WHERE  id = 5"
// gives "id = 5"; blanks alone, or "where " with nothing after it, give null.
const char* db_sql_skip_where(const char* where) {
  if (where == nullptr) return nullptr;
  const char* p = where;
  while (*p == ' ' || *p == '\t') ++p;
  if (strncasecmp(p, "where ", 6) == 0) {
    p += 6;
    while (*p == ' ' || *p == '\t') ++p;
  }
  return *p == '\0' ? nullptr : p;
}

int db_table_drop_own(DB_SESSION* session, const char* table) {
  if (session == nullptr || table == nullptr) return TQ_NULL_ARGUMENT;
  db_clear_xerr(session);
  return vek::api_entry(TQ_SERVER_OUT_OF_MEMORY, TQ_FAILURE, [&] {
    // The name is upper-cased in a local copy, which leaves the caller's text unchanged.
    char name[161];
    vek::db::store(name, sizeof name, table);
    db_upper_identifier(session, name, sizeof name);
    const std::string sql = vek::db::format("drop table %s", name);
    switch (db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL)) {
      // The casts give every return the type int, which the lambda needs because its return type
      // is deduced.
      case 0: return static_cast<int>(TQ_SUCCESS);
      case DB_ORA_NO_DATA: return static_cast<int>(TQ_ROW_NOT_FOUND);
      case DB_ORA_TABLE_NOT_FOUND: return static_cast<int>(TQ_TABLE_NOEXIST);
      case DB_ORA_NO_PRIVILEGE: return static_cast<int>(TQ_NO_PERMISSIONS);
      default: return static_cast<int>(TQ_DBMS_ERROR);
    }
  });
}

extern "C" int DB_table_drop(DB_SESSION* session, const char* table) {
  if (session == nullptr || table == nullptr) return TQ_NULL_ARGUMENT;
  // Cleared before the name check, so a refused name does not leave an older error in the record.
  db_clear_xerr(session);
  // The name goes into the statement's text: one plain or qualified identifier, whole.
  if (!vek::db::is_table_identifier(table)) return TQ_INVALID_ARGUMENT;
  return db_table_drop_own(session, table);
}

// PL/SQL to PL/pgSQL: anonymous blocks, package heads and bodies, triggers and
// stored procedures. Works on the token stream of plsql_lexer; the structure of blocks
// (declarations, IF/LOOP/WHILE/FOR, nested blocks, exception handlers) is parsed, statements
// and expressions inside it are rewritten token by token (plsql_translator.h: the rule
// families' files). This file holds the registry of packages seen, anonymous blocks and the
// mapping of run-time errors. Run-time support (SQLCODE, SQLERRM, application errors,
// package housekeeping) lives in the database schema vek_plsql that the bootstrap file
// 50_plsql.sql creates.
#include "outside/oci8/plsql.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "outside/oci8/plsql_lexer.h"
#include "outside/oci8/plsql_translator.h"

namespace vek::oci8::plsql {

namespace detail {

// Folds ASCII letters without the locale, so the bytes of multibyte characters pass unchanged.
std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

// Doubles single quotes, so it's becomes 'it''s'. Backslashes pass as they are, which relies on
// PostgreSQL's standard-conforming strings.
std::string sql_literal(std::string_view s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += '\'';
    r += c;
  }
  r += '\'';
  return r;
}

// Leaves the translation by exception; do_translate_block turns the Failure into the error of its
// Result. The number is padded to five digits, so 942 gives "ORA-00942: ".
[[noreturn]] void fail(int32_t code, const std::string& why) {
  char head[32];
  std::snprintf(head, sizeof head, "ORA-%05d: ", code);
  throw Failure{code, head + why};
}

// Reports a fixed position, since the reason passed in carries no line or column.
[[noreturn]] void compile_fail(const std::string& why) {
  fail(6550, "line 1, column 1:\nPLS-00103: " + why);
}

namespace {

// The product's packages: two-part references pkg.member name them without an owner.
const std::set<std::string>& product_packages() {
  static const std::set<std::string> names = {
      "VEK_UTIL",       "REGISTRY_UTIL",      "VERSION_UTIL",  "SREF_UTIL",
      "LAYERS_UTIL",    "RASTERCOLUMNS_UTIL", "METADATA_UTIL", "LOCATOR_UTIL",
      "DBTUNE_UTIL",    "SDO_UTIL",           "VERSION_USER_DDL"};
  return names;
}
constexpr std::string_view kProductOwner = "vek";

}  // namespace

// Guards the contents of the three registries below. Their accessors hand out bare references
// without locking, so a caller must hold this mutex for as long as it uses one.
std::mutex g_mutex;
// Maps the upper-case package name to its owner; known_package reads it.
std::map<std::string, std::string>& seen_packages() {
  static std::map<std::string, std::string> seen;
  return seen;
}

// Keyed "PKG.NAME", with the base type as the value.
std::map<std::string, std::string>& seen_subtypes() {
  static std::map<std::string, std::string> seen;
  return seen;
}

std::set<std::string>& seen_constants() {
  static std::set<std::string> seen;
  return seen;
}

// Takes g_mutex itself, so it must not be called with that mutex held: std::mutex is not
// recursive. The same goes for subtype_base and known_package.
bool is_spec_constant(const std::string& pkg, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return seen_constants().count(pkg + "." + name) != 0;
}

std::string subtype_base(const std::string& pkg, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = seen_subtypes().find(pkg + "." + name);
  // An empty string means the subtype is not registered.
  return it == seen_subtypes().end() ? std::string() : it->second;
}

// The fixed names are tried before the registry, so registering a package under one of them does
// not change its owner. The owner is left untouched when the result is false, and may be null when
// just the answer matters.
bool known_package(const std::string& upper_name, std::string* owner) {
  // Oracle Spatial's packages, reached through public synonyms
  if (upper_name == "SDO_ADMIN" || upper_name == "SDO_WINDOW" || upper_name == "SDO_TUNE") {
    if (owner != nullptr) *owner = "mdsys";
    return true;
  }
  if (product_packages().count(upper_name) != 0) {
    if (owner != nullptr) *owner = std::string(kProductOwner);
    return true;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = seen_packages().find(upper_name);
  if (it == seen_packages().end()) return false;
  if (owner != nullptr) *owner = it->second;
  return true;
}

// Flattens a package member into one PostgreSQL name: VEK, NO_SUCH_UTIL, C_PACKAGE_RELEASE gives
// vek.no_such_util__c_package_release. pls_text turns the double underscore back into a dot for
// messages, so the two must change together.
std::string member_name(const std::string& owner, const std::string& pkg,
                        const std::string& member) {
  std::string r = owner.empty() ? std::string() : lower(owner) + ".";
  return r + lower(pkg) + "__" + lower(member);
}

// The values are PL/pgSQL condition lists for a WHEN clause, and one may hold several conditions
// joined by OR. INVALID_NUMBER and VALUE_ERROR share invalid_text_representation, so where a block
// handles both, the handler written first gets it.
const std::map<std::string, std::string>& predefined_exceptions() {
  static const std::map<std::string, std::string> m = {
      {"NO_DATA_FOUND", "no_data_found"},
      {"TOO_MANY_ROWS", "too_many_rows"},
      {"DUP_VAL_ON_INDEX", "unique_violation"},
      {"ZERO_DIVIDE", "division_by_zero"},
      {"INVALID_NUMBER", "invalid_text_representation"},
      {"VALUE_ERROR",
       "invalid_text_representation OR numeric_value_out_of_range OR "
       "string_data_right_truncation OR null_value_not_allowed"},
      {"INVALID_CURSOR", "invalid_cursor_state"},
      {"CURSOR_ALREADY_OPEN", "duplicate_cursor"},
      {"TIMEOUT_ON_RESOURCE", "lock_not_available"},
      {"CASE_NOT_FOUND", "case_not_found"},
  };
  return m;
}

// Appends a token with a space unless either neighbour forbids it: f, (, x, ) gives "f (x)" and
// vek, ., t gives "vek.t". An opening parenthesis is not glued to what precedes it.
void put(std::string& o, std::string_view piece) {
  if (piece.empty()) return;
  // back() is undefined on an empty string.
  if (!o.empty()) {
    const char last = o.back();
    const char first = piece.front();
    const bool glue_left = last == '(' || last == '.' || last == '[' || last == '%' || last == ' ';
    const bool glue_right = first == ')' || first == ',' || first == ';' || first == '.' ||
                            first == '%' || first == '[' || first == ']';
    if (!glue_left && !glue_right) o += ' ';
  }
  o += piece;
}

// Names the block's routine, so equal input must keep giving equal digits. The multiplication
// wraps modulo 2^64, and the result is always 16 hex digits with leading zeros.
std::string fnv_hex(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// Wraps a translated block as a PL/pgSQL body: the helper declarations outside, the block
// itself (with its own declarations and handlers) nested inside.
std::string routine_body(const Unit& u, const std::string& inner, const std::string& tail) {
  std::string decls;
  std::set<std::string> done;
  for (const std::string& d : u.extra_decls) {
    // Several places of a block may ask for the same helper; declaring a name twice in one DECLARE
    // section is an error. The order of first request is kept.
    if (done.insert(d).second) decls += d + " ";
  }
  if (u.need_ctx) decls += "\"vek$ctx\" text; ";
  // With use_column, a name in a query that could be both a variable and a column means the
  // column. The tail stands after the inner block, inside the outer one, so an error it raises is
  // not caught by the inner block's handlers.
  std::string body = "#variable_conflict use_column\nDECLARE " + decls + "BEGIN " + inner + " " + tail + " END";
  // The tag delimits the body on both sides; inside the text it would end the body early.
  if (body.find(kBodyTag) != std::string::npos) compile_fail("text holds the reserved tag " + std::string(kBodyTag));
  return std::string(kBodyTag) + "\n" + body + "\n" + std::string(kBodyTag);
}

}  // namespace detail

namespace {

using namespace detail;

Result<BlockTranslation> do_translate_block(std::string_view text, const std::vector<Bind>& binds) {
  Result<BlockTranslation> r;
  try {
    std::vector<Token> toks;
    std::string why;
    if (!lex(text, toks, why)) compile_fail(why);
    if (!(toks[0].is("BEGIN") || toks[0].is("DECLARE"))) compile_fail("not a PL/SQL block");
    std::string key(text);
    // The bind types are part of the key because they shape the parameter list. The control
    // characters keep name and type apart, so "a" with "bc" differs from "ab" with "c".
    // translate_block builds its cache key the same way.
    for (const Bind& b : binds) key += "\x01" + b.name + "\x02" + b.pg_type;
    BlockTranslation bt;
    const std::string base = "vek_blk_" + fnv_hex(key);
    // Eight characters of prefix and 16 of hash stay well within PostgreSQL's 63-byte limit for
    // names.
    bt.routine = "pg_temp." + base;
    Unit u;
    u.kind = UnitKind::Block;
    u.routine = base;
    u.type_prefix = "pg_temp." + base + "__";
    int counter = 0;
    // The unit borrows this local, which must outlive the translator's work on it.
    u.exception_counter = &counter;
    for (const Bind& b : binds) u.binds[b.name] = b;
    Translator tr(toks, u);
    tr.prescan(0, toks.size());
    std::string inner = tr.block(false);
    // Anything the block parser did not consume is refused rather than dropped.
    if (!tr.at_end()) compile_fail("text after the end of the block near '" + tr.cur().text + "'");
    std::string params;
    std::string call_args;
    int n = 0;
    for (const Bind& b : binds) {
      if (!params.empty()) {
        params += ", ";
        call_args += ", ";
      }
      params += "INOUT \"bind$" + lower(b.name) + "\" " + b.pg_type;
      // Placeholders are numbered from $1 in bind order, matching bind_names and the INOUT
      // parameters. The cast gives each placeholder a definite type.
      call_args += "$" + std::to_string(++n) + "::" + b.pg_type;
      bt.bind_names.push_back(b.name);
    }
    // A PL/SQL-table bind may come back with at most the caller's maximum of elements: the
    // limit is a trailing parameter (NULL: none), checked when the block ends, so that a
    // table too large fails the block and its work is undone with it.
    std::string limits;
    std::string check;
    for (const Bind& b : binds) {
      // An array bind is recognised by the "[]" at the end of its type; the length test keeps
      // size() - 2 from wrapping.
      if (b.pg_type.size() < 2 || b.pg_type.compare(b.pg_type.size() - 2, 2, "[]") != 0) continue;
      const std::string v = "\"bind$" + lower(b.name) + "\"";
      const std::string m = "\"vek$max$" + lower(b.name) + "\"";
      limits += ", " + m + " integer DEFAULT NULL";
      // A NULL array counts as 0 elements. With a NULL limit the comparison is NULL, which IF
      // treats as false, so nothing is raised. The raised VE000 carries an ORA-06513 text that
      // oracle_error turns into code 6513.
      check += "IF COALESCE(cardinality(" + v + "), 0) > " + m +
               " THEN RAISE EXCEPTION USING ERRCODE = 'VE000', MESSAGE = " + sql_literal(std::string(kTableRangeText)) +
               "; END IF; ";
      bt.table_binds.push_back(b.name);
    }
    if (!params.empty() && !limits.empty()) params += limits;
    // The statements gathered during translation come before the procedure that may need them, and
    // must run in this order.
    bt.create = u.pre;
    bt.create.push_back("CREATE OR REPLACE PROCEDURE " + bt.routine + "(" + params +
                        ") LANGUAGE plpgsql AS " + routine_body(u, inner, check));
    // Passes the binds alone, so the limit parameters take their NULL defaults until a caller adds
    // values.
    bt.call = "CALL " + bt.routine + "(" + call_args + ")";
    bt.commits = u.commits;
    r.value = std::move(bt);
  } catch (const Failure& f) {
    // The value stays empty, which is what makes ok() false.
    r.error = OracleError{f.code, f.text};
  }
  return r;
}

// The compiler's words for a name PostgreSQL did not find: Oracle names the identifier as
// written (VEK.NO_SUCH_UTIL.C_PACKAGE_RELEASE for vek.no_such_util__c_package_release).
std::string pls_text(std::string_view sqlstate, std::string_view message) {
  // Undefined function, invalid schema name and undefined object.
  if (sqlstate == "42883" || sqlstate == "3F000" || sqlstate == "42704") {
    const size_t space = message.find(' ');
    // Takes the second word of the message: "function vek.a__b(integer) does not exist" yields
    // vek.a__b, shown as VEK.A.B. A message without such a word falls through to the general text
    // at the end.
    size_t end = message.find_first_of("( ", space + 1);
    if (space != std::string_view::npos && end != std::string_view::npos) {
      std::string name(message.substr(space + 1, end - space - 1));
      if (name.size() > 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      for (size_t at = name.find("__"); at != std::string::npos; at = name.find("__")) name.replace(at, 2, ".");
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return "PLS-00201: identifier '" + name + "' must be declared";
    }
  }
  if (sqlstate == "42501") {  // a routine the user may not run is one it cannot see
    // Here the name is the last word, as in "permission denied for procedure c_scale".
    const size_t at = message.rfind(' ');
    std::string name(at == std::string_view::npos ? message : message.substr(at + 1));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "PLS-00201: identifier '" + name + "' must be declared";
  }
  if (sqlstate == "42P01") return "PL/SQL: ORA-00942: table or view does not exist";
  if (sqlstate == "42703") return "PL/SQL: ORA-00904: invalid identifier (" + std::string(message) + ")";
  return "PLS-00103: " + std::string(message);
}

}  // namespace

using namespace detail;

// Failures are cached like successes, so a text that does not parse is not parsed again. Results
// are returned by value, so clearing the cache cannot disturb a caller.
Result<BlockTranslation> translate_block(std::string_view text, const std::vector<Bind>& binds) {
  static std::mutex cache_mutex;
  static std::unordered_map<std::string, Result<BlockTranslation>> cache;
  std::string key(text);
  for (const Bind& b : binds) key += "\x01" + b.name + "\x02" + b.pg_type;
  {
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  // Translated without the lock, so a long block does not hold up other threads. Two threads may
  // translate the same text at once; emplace then keeps the first entry.
  Result<BlockTranslation> r = do_translate_block(text, binds);
  std::lock_guard<std::mutex> lock(cache_mutex);
  // Bounds the memory by dropping everything at once; no order of use is tracked.
  if (cache.size() > 4096) cache.clear();
  cache.emplace(std::move(key), r);
  return r;
}

// Decides from the leading words alone, so a true result does not promise that the statement will
// translate. Text the lexer refuses gives false.
bool is_plsql_ddl(std::string_view text) {
  std::vector<Token> t;
  std::string why;
  if (!lex(text, t, why) || t.size() < 3) return false;
  size_t i = 0;
  if (t[i].is("CREATE")) {
    ++i;
    if (t[i].is("OR") && t[i + 1].is("REPLACE")) i += 2;
    return t[i].is("PACKAGE") || t[i].is("TRIGGER") || t[i].is("PROCEDURE") || t[i].is("FUNCTION");
  }
  if (t[i].is("DROP")) return t[1].is("PACKAGE") || t[1].is("TRIGGER") || t[1].is("PROCEDURE") || t[1].is("FUNCTION");
  if (t[i].is("ALTER")) return t[1].is("PACKAGE") || t[1].is("TRIGGER");
  // Other grants, such as GRANT SELECT, are ordinary SQL.
  return t[i].is("GRANT") && t[1].is("EXECUTE");
}

Result<std::vector<std::string>> translate_ddl(std::string_view text) { return do_translate_ddl(text); }

// The order of the tests matters. Errors raised on purpose are recognised by SQLSTATE for every
// statement, because a trigger can raise them too; name and syntax errors count just when a block
// was called and its own text is at fault.
std::optional<OracleError> oracle_error(std::string_view sqlstate, std::string_view message,
                                        std::string_view context, std::string_view routine) {
  auto ora = [](int32_t code, std::string_view text) {
    char head[32];
    std::snprintf(head, sizeof head, "ORA-%05d: ", code);
    return OracleError{code, head + std::string(text)};
  };
  if (sqlstate == "VE000") {
    // The message is "ORA-nnnnn: text" as the stand-in raised it.
    if (message.size() >= 10 && message.substr(0, 4) == "ORA-") {
      int32_t code = 0;
      // Reads up to five digits after "ORA-": 06513 goes 0, 6, 65, 651, 6513. The message is
      // passed on whole, as it already has its prefix.
      for (size_t i = 4; i < 9 && message[i] >= '0' && message[i] <= '9'; ++i) code = code * 10 + (message[i] - '0');
      return OracleError{code, std::string(message)};
    }
    // Without a number of its own, the error becomes ORA-20000.
    return ora(20000, message);
  }
  if (sqlstate.substr(0, 2) == "VU") return ora(6510, "PL/SQL: unhandled user-defined exception");
  // This is PostgreSQL's SQLSTATE for case_not_found, unrelated to Oracle's error number 20000.
  if (sqlstate == "20000") return ora(6592, "CASE not found while executing CASE statement");
  if (routine.empty()) return std::nullopt;
  // Accepts the call text as well as the bare name: "CALL pg_temp.vek_blk_x($1::integer)" is cut
  // to pg_temp.vek_blk_x and then to vek_blk_x. Without the schema, the match does not depend on
  // how the context spells the temporary schema.
  if (routine.substr(0, 5) == "CALL ") routine = routine.substr(5, routine.find('(') - 5);
  std::string name(routine.substr(routine.find('.') == std::string_view::npos ? 0 : routine.find('.') + 1));
  static const std::set<std::string_view> names = {"42601", "42P01", "42883", "3F000", "42704", "42703", "42P02", "42804"};
  // Just a refused procedure or function counts; a refused table goes back to the general SQLSTATE
  // mapping.
  const bool routine_denied = sqlstate == "42501" && (message.find("permission denied for procedure") == 0 ||
                                                      message.find("permission denied for function") == 0);
  if (names.count(sqlstate) == 0 && !routine_denied) return std::nullopt;
  // the innermost routine of the context must be the block itself (a "SQL statement" line
  // before it names the statement the block ran)
  std::string_view first_line = context.substr(0, context.find('\n'));
  // A refused call may be reported inside the statement that made it, so the line after that one
  // is examined. The min keeps substr from throwing when there is no second line.
  if (routine_denied && first_line.substr(0, 14) == "SQL statement ") {
    const std::string_view rest = context.substr(std::min(context.size(), first_line.size() + 1));
    first_line = rest.substr(0, rest.find('\n'));
  }
  // The opening parenthesis makes the whole name match, not a prefix. An empty context is
  // accepted, while an error from a routine the block called gives nullopt.
  if (!context.empty() && first_line.find(name + "(") == std::string_view::npos) return std::nullopt;
  return ora(6550, "line 0, column 0:\n" + pls_text(sqlstate, message));
}

}  // namespace vek::oci8::plsql

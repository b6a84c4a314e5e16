// PL/SQL to PL/pgSQL: anonymous blocks, package heads and bodies, triggers and
// stored procedures. Works on the token stream of plsql_lexer; the structure of blocks
// (declarations, IF/LOOP/WHILE/FOR, nested blocks, exception handlers) is parsed, statements
// and expressions inside it are rewritten token by token. Run-time support (SQLCODE,
// SQLERRM, application errors, package housekeeping) lives in the database schema vek_plsql
// that the bootstrap file 50_plsql.sql creates.
#include "outside/oci8/plsql.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "outside/oci8/plsql_lexer.h"
#include "outside/oci8/translate.h"

namespace vek::oci8::plsql {

namespace {

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

std::string sql_literal(std::string_view s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += '\'';
    r += c;
  }
  r += '\'';
  return r;
}

// A failure while translating: the Oracle number and text it becomes.
struct Failure {
  int32_t code;
  std::string text;
};

[[noreturn]] void fail(int32_t code, const std::string& why) {
  char head[32];
  std::snprintf(head, sizeof head, "ORA-%05d: ", code);
  throw Failure{code, head + why};
}

[[noreturn]] void compile_fail(const std::string& why) {
  fail(6550, "line 1, column 1:\nPLS-00103: " + why);
}

// The product's packages: two-part references pkg.member name them without an owner.
const std::set<std::string>& product_packages() {
  static const std::set<std::string> names = {
      "VEK_UTIL",       "REGISTRY_UTIL",      "VERSION_UTIL",  "SREF_UTIL",
      "LAYERS_UTIL",    "RASTERCOLUMNS_UTIL", "METADATA_UTIL", "LOCATOR_UTIL",
      "DBTUNE_UTIL",    "SDO_UTIL",           "VERSION_USER_DDL"};
  return names;
}
constexpr std::string_view kProductOwner = "vek";

// Packages whose heads this process translated: name -> owner ("" = the
// creating user's schema).
std::mutex g_mutex;
std::map<std::string, std::string>& seen_packages() {
  static std::map<std::string, std::string> seen;
  return seen;
}

// Base types of the package subtypes seen: "PKG.NAME" -> PostgreSQL type. Routine
// signatures use the base type, so that a variable of it can take an OUT argument.
std::map<std::string, std::string>& seen_subtypes() {
  static std::map<std::string, std::string> seen;
  return seen;
}

// Constants of the package heads seen: "PKG.NAME". A body names its own
// constants without the package.
std::set<std::string>& seen_constants() {
  static std::set<std::string> seen;
  return seen;
}

bool is_spec_constant(const std::string& pkg, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return seen_constants().count(pkg + "." + name) != 0;
}

std::string subtype_base(const std::string& pkg, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = seen_subtypes().find(pkg + "." + name);
  return it == seen_subtypes().end() ? std::string() : it->second;
}

bool known_package(const std::string& upper_name, std::string* owner) {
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

std::string member_name(const std::string& owner, const std::string& pkg,
                        const std::string& member) {
  std::string r = owner.empty() ? std::string() : lower(owner) + ".";
  return r + lower(pkg) + "__" + lower(member);
}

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

enum class UnitKind { Block, Trigger, Routine, Spec };

// State of one translated routine (a block, a trigger, a package routine).
struct Unit {
  UnitKind kind = UnitKind::Block;
  std::string owner;    // owner of the package being translated ("" = creating user)
  std::string pkg;      // upper name of that package, empty outside packages
  std::set<std::string> own_routines;  // upper names of the package body's routines
  std::string routine;  // unqualified PostgreSQL name of the routine
  std::string type_prefix;  // where local record types go ("pg_temp.vek_blk_x__")
  std::map<std::string, Bind> binds;   // upper bind name -> bind (blocks)
  std::map<std::string, std::string> local_types;  // upper -> PostgreSQL type
  std::vector<std::string> pre;        // statements to run before the routine's CREATE
  std::set<std::string> vars;          // declared variables and parameters (upper)
  std::set<std::string> cursors;       // declared explicit cursors (upper)
  std::set<std::string> cursor_used;   // names used by OPEN/FETCH/CLOSE (upper)
  std::set<std::string> found_flags;   // cursors whose %FOUND/%NOTFOUND is read (upper)
  std::set<std::string> row_counts;    // cursors whose %ROWCOUNT is read (upper)
  bool sql_row_count = false;          // SQL%ROWCOUNT is read
  std::map<std::string, std::string> user_exceptions;  // upper -> SQLSTATE
  std::vector<std::string> extra_decls;  // declarations of the outermost wrapper
  bool need_ctx = false;
  bool commits = false;
  int handlers = 0;  // depth of exception handlers being translated
  int* exception_counter = nullptr;
};

// Adds a piece of output with the spacing PL/pgSQL accepts.
void put(std::string& o, std::string_view piece) {
  if (piece.empty()) return;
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

class Translator {
 public:
  Translator(const std::vector<Token>& t, Unit& u) : t_(t), u_(u) {}

  size_t pos() const { return p_; }
  void seek(size_t p) { p_ = p; }
  const Token& cur() const { return t_[p_]; }
  const Token& at(size_t i) const { return t_[i < t_.size() ? i : t_.size() - 1]; }
  bool at_end() const { return cur().kind == Tok::End; }

  void expect_word(std::string_view w) {
    if (!cur().is(w)) compile_fail("expected " + std::string(w) + " near '" + cur().text + "'");
    ++p_;
  }
  void expect_punct(std::string_view w) {
    if (!cur().punct(w)) compile_fail("expected '" + std::string(w) + "' near '" + cur().text + "'");
    ++p_;
  }

  // Index of the first token at depth 0 from p that satisfies stop, or End.
  // A CASE expression (CASE ... END) counts as one level, so that its WHEN, THEN and END
  // do not end an IF condition or a statement.
  template <typename Stop>
  size_t find(size_t from, Stop stop) const {
    int depth = 0;
    int cases = 0;
    for (size_t i = from; i < t_.size(); ++i) {
      const Token& k = t_[i];
      if (k.kind == Tok::End) return i;
      if (depth == 0 && cases == 0 && stop(k, i)) return i;
      if (k.punct("(")) ++depth;
      if (k.punct(")")) --depth;
      if (k.is("CASE") && !(i > 0 && t_[i - 1].is("END"))) ++cases;
      if (k.is("END") && cases > 0) --cases;
    }
    return t_.size() - 1;
  }
  size_t stmt_end(size_t from) const {
    return find(from, [](const Token& k, size_t) { return k.punct(";"); });
  }
  size_t matching_paren(size_t open) const {
    int depth = 0;
    for (size_t i = open; i < t_.size(); ++i) {
      if (t_[i].punct("(")) ++depth;
      if (t_[i].punct(")") && --depth == 0) return i;
      if (t_[i].kind == Tok::End) break;
    }
    compile_fail("unbalanced parentheses");
  }

  // Notes cursor use and %FOUND reads in tokens [a, b) before translating them.
  void prescan(size_t a, size_t b) {
    for (size_t i = a; i < b && i + 1 < t_.size(); ++i) {
      const Token& k = t_[i];
      if ((k.is("OPEN") || k.is("FETCH") || k.is("CLOSE")) && t_[i + 1].kind == Tok::Word) {
        u_.cursor_used.insert(t_[i + 1].upper);
      }
      if (k.punct("%") && i > 0 && i + 1 < b && (t_[i + 1].is("FOUND") || t_[i + 1].is("NOTFOUND"))) {
        u_.found_flags.insert(t_[i - 1].upper);
      }
      if (k.punct("%") && i > 0 && i + 1 < b && t_[i + 1].is("ROWCOUNT")) {
        if (t_[i - 1].is("SQL") && !(i > 1 && t_[i - 2].punct("."))) {
          u_.sql_row_count = true;
        } else {
          u_.row_counts.insert(t_[i - 1].upper);
        }
      }
    }
  }

  // ---- expressions and SQL ----

  // Rewrites tokens [a, b). sql: inside an embedded SQL statement.
  std::string rewrite(size_t a, size_t b, bool sql) {
    std::string o;
    for (size_t i = a; i < b;) i = rewrite_one(o, i, b, sql);
    return o;
  }

  size_t rewrite_one(std::string& o, size_t i, size_t b, bool sql) {
    const Token& k = t_[i];
    switch (k.kind) {
      case Tok::Bind:
        return rewrite_bind(o, i);
      case Tok::Quoted:
        put(o, "\"" + k.text + "\"");
        return i + 1;
      case Tok::Word:
        return rewrite_word(o, i, b, sql);
      case Tok::String:
      case Tok::Number:
        put(o, k.text);
        return i + 1;
      case Tok::Punct:
        put(o, k.text);
        return i + 1;
      case Tok::End:
        return b;
    }
    return i + 1;
  }

  size_t rewrite_bind(std::string& o, size_t i) {
    const Token& k = t_[i];
    if (u_.kind == UnitKind::Trigger && (k.upper == "NEW" || k.upper == "OLD")) {
      put(o, k.upper);
      return i + 1;
    }
    if (u_.kind != UnitKind::Block) compile_fail("bind variable ':" + k.text + "' outside a block");
    auto it = u_.binds.find(k.upper);
    if (it == u_.binds.end()) fail(1008, "not all variables bound");
    put(o, "\"bind$" + lower(k.upper) + "\"");
    // A PL/SQL-table bind: an element :x(i), or :x.COUNT / FIRST / LAST.
    const std::string& type = it->second.pg_type;
    if (type.size() < 2 || type.compare(type.size() - 2, 2, "[]") != 0) return i + 1;
    if (t_[i + 1].punct("(")) {
      const size_t close = matching_paren(i + 1);
      o += "[" + rewrite(i + 2, close, false) + "]";
      return close + 1;
    }
    if (t_[i + 1].punct(".") && (t_[i + 2].is("COUNT") || t_[i + 2].is("FIRST") || t_[i + 2].is("LAST"))) {
      const std::string v = "\"bind$" + lower(k.upper) + "\"";
      o.resize(o.size() - v.size());
      const std::string& m = t_[i + 2].upper;
      put(o, m == "COUNT" ? "COALESCE(cardinality(" + v + "), 0)"
                          : std::string(m == "FIRST" ? "array_lower(" : "array_upper(") + v + ", 1)");
      return i + 3;
    }
    return i + 1;
  }

  // A dotted name starting at i: the indexes of its parts.
  std::vector<size_t> chain(size_t i) const {
    std::vector<size_t> parts{i};
    while (t_[parts.back() + 1].punct(".") &&
           (t_[parts.back() + 2].kind == Tok::Word || t_[parts.back() + 2].kind == Tok::Quoted)) {
      parts.push_back(parts.back() + 2);
    }
    return parts;
  }

  // The PostgreSQL name of a package member reference, or "" when the name is not one.
  std::string resolve(const std::vector<size_t>& parts, bool followed_by_paren, bool sql) const {
    if (parts.size() == 3) {
      std::string owner;
      const std::string& pkg = t_[parts[1]].upper;
      if (!sql || followed_by_paren || known_package(pkg, &owner) || pkg == u_.pkg) {
        return member_name(t_[parts[0]].text, pkg, t_[parts[2]].upper);
      }
      return {};
    }
    if (parts.size() == 2) {
      const std::string& pkg = t_[parts[0]].upper;
      if (!u_.pkg.empty() && pkg == u_.pkg) return member_name(u_.owner, pkg, t_[parts[1]].upper);
      std::string owner;
      if (known_package(pkg, &owner)) return member_name(owner, pkg, t_[parts[1]].upper);
      return {};
    }
    if (parts.size() == 1 && !u_.pkg.empty() && u_.vars.count(t_[parts[0]].upper) == 0 &&
        (u_.own_routines.count(t_[parts[0]].upper) != 0 || is_spec_constant(u_.pkg, t_[parts[0]].upper))) {
      return member_name(u_.owner, u_.pkg, t_[parts[0]].upper);
    }
    return {};
  }

  std::string cursor_flag(const std::string& upper) const { return "\"" + lower(upper) + "$found\""; }
  std::string row_count_var(const std::string& upper) const { return "\"" + lower(upper) + "$rowcount\""; }

  // What follows an embedded SQL statement when the unit reads SQL%ROWCOUNT.
  std::string after_sql() {
    if (!u_.sql_row_count) return {};
    u_.extra_decls.push_back("\"vek$rowcount\" integer;");
    return " GET DIAGNOSTICS \"vek$rowcount\" = ROW_COUNT;";
  }
  // Resets the row count of cursor c when it opens (its %ROWCOUNT is read).
  std::string count_reset(const std::string& c) {
    if (u_.row_counts.count(c) == 0) return {};
    u_.extra_decls.push_back(row_count_var(c) + " integer;");
    return " " + row_count_var(c) + " := 0;";
  }
  std::string count_step(const std::string& c) {
    return " " + row_count_var(c) + " := COALESCE(" + row_count_var(c) + ", 0) + 1;";
  }

  size_t rewrite_word(std::string& o, size_t i, size_t b, bool sql) {
    const std::vector<size_t> parts = chain(i);
    const size_t after = parts.back() + 1;
    const Token& first = t_[i];
    // Cursor and type attributes.
    if (after < b && t_[after].punct("%") && t_[after + 1].kind == Tok::Word) {
      const std::string& attr = t_[after + 1].upper;
      const std::string& name = t_[parts.back()].upper;
      if (attr == "FOUND" || attr == "NOTFOUND") {
        const bool sql_cursor = parts.size() == 1 && name == "SQL";
        std::string v = sql_cursor ? "FOUND" : cursor_flag(name);
        put(o, attr == "FOUND" ? v : "(NOT " + v + ")");
        return after + 2;
      }
      if (attr == "ISOPEN") {
        put(o, parts.size() == 1 && name == "SQL" ? "FALSE"
                                                 : "vek_plsql.cursor_isopen(" + lower(name) + ")");
        return after + 2;
      }
      if (attr == "ROWCOUNT") {
        put(o, parts.size() == 1 && name == "SQL" ? std::string("\"vek$rowcount\"") : row_count_var(name));
        return after + 2;
      }
      // %TYPE and %ROWTYPE stay as written.
      std::string name_text;
      for (size_t pi = 0; pi < parts.size(); ++pi) {
        if (pi > 0) name_text += '.';
        name_text += t_[parts[pi]].text;
      }
      put(o, name_text + "%" + t_[after + 1].text);
      return after + 2;
    }
    if (parts.size() == 1 && first.kind == Tok::Word) {
      const std::string& w = first.upper;
      if (w == "SQLCODE") {
        put(o, u_.handlers > 0 ? "vek_plsql.sqlcode(SQLSTATE, SQLERRM)" : "0");
        return i + 1;
      }
      if (w == "SQLERRM" && !t_[i + 1].punct("(")) {
        put(o, u_.handlers > 0 ? "vek_plsql.sqlerrm(SQLSTATE, SQLERRM)"
                               : "'ORA-0000: normal, successful completion'");
        return i + 1;
      }
      if (u_.kind == UnitKind::Trigger && (w == "INSERTING" || w == "UPDATING" || w == "DELETING")) {
        put(o, std::string("(TG_OP = '") + (w == "INSERTING" ? "INSERT" : w == "UPDATING" ? "UPDATE" : "DELETE") + "')");
        return i + 1;
      }
      if (w == "SYSDATE") {
        put(o, "LOCALTIMESTAMP(0)");
        return i + 1;
      }
      if (w == "USER" && !(i > 0 && t_[i - 1].punct("."))) {
        put(o, "upper(session_user::text)");
        return i + 1;
      }
      if (w == "ROWID") {
        put(o, std::string(kRowidColumn));
        return i + 1;
      }
      if (w == "ROWNUM") compile_fail("ROWNUM is not supported here");
    }
    const bool paren = t_[after].punct("(");
    // Collection methods of a declared variable.
    if (parts.size() == 2 && first.kind == Tok::Word && u_.vars.count(first.upper) != 0) {
      const std::string& m = t_[parts[1]].upper;
      const std::string v = lower(first.upper);
      if (m == "COUNT") {
        put(o, "COALESCE(cardinality(" + v + "), 0)");
        return after;
      }
      if (m == "FIRST" || m == "LAST") {
        put(o, std::string(m == "FIRST" ? "array_lower(" : "array_upper(") + v + ", 1)");
        return after;
      }
    }
    const std::string resolved = resolve(parts, paren, sql);
    if (!resolved.empty()) {
      put(o, paren ? resolved : resolved + "()");
      return after;
    }
    // A declared collection indexed with (n).
    if (parts.size() == 1 && paren && u_.vars.count(first.upper) != 0) {
      const size_t close = matching_paren(after);
      put(o, first.text);
      o += "[" + rewrite(after + 1, close, sql) + "]";
      return close + 1;
    }
    for (size_t pi = 0; pi < parts.size(); ++pi) {
      const Token& part = t_[parts[pi]];
      std::string text = part.kind == Tok::Quoted ? "\"" + part.text + "\"" : part.text;
      if (pi > 0 && part.is("ROWID")) text = std::string(kRowidColumn);
      if (pi == 0) {
        put(o, text);
      } else {
        o += "." + text;
      }
    }
    return after;
  }

  // The Oracle text of tokens [a, b), as the SQL translator reads it.
  std::string oracle_text(size_t a, size_t b) const {
    std::string o;
    for (size_t i = a; i < b; ++i) {
      const Token& k = t_[i];
      switch (k.kind) {
        case Tok::Quoted:
          put(o, "\"" + k.text + "\"");
          break;
        case Tok::Bind:
          put(o, ":" + k.text);
          break;
        default:
          put(o, k.text);
      }
    }
    return o;
  }

  // The statement through the stand-in's SQL translator (empty quotes, outer joins, Oracle
  // functions, ...), its binds put back as this routine's variables; "" when the translator's
  // answer is not one plain statement. Forms it does not know in PL/SQL (INTO, RETURNING INTO,
  // USER, ROWNUM, cursor attributes) stay with this unit's own rewriting.
  std::string through_sql_translator(size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) {
      const Token& k = t_[i];
      if (k.is("INTO") || k.is("USER") || k.is("ROWNUM") || k.punct("%")) return {};
      if (k.kind == Tok::Bind && t_[i + 1].punct("(")) return {};  // an element of a table bind
    }
    const Translation tr = translate(oracle_text(a, b), nullptr);
    if (tr.statements.size() != 1 || !tr.returning.empty()) return {};
    if (tr.kind != StmtKind::kSelect && tr.kind != StmtKind::kInsert && tr.kind != StmtKind::kUpdate &&
        tr.kind != StmtKind::kDelete && tr.kind != StmtKind::kLock) {
      return {};
    }
    const std::string& pg = tr.statements[0];
    std::string out;
    bool in_string = false;
    for (size_t i = 0; i < pg.size(); ++i) {
      const char c = pg[i];
      if (c == '\'') in_string = !in_string;
      if (!in_string && c == '$' && i + 1 < pg.size() && pg[i + 1] >= '0' && pg[i + 1] <= '9') {
        size_t j = i + 1;
        size_t k = 0;
        while (j < pg.size() && pg[j] >= '0' && pg[j] <= '9') k = k * 10 + static_cast<size_t>(pg[j++] - '0');
        if (k == 0 || k > tr.params.size()) return {};
        const std::string& name = tr.params[k - 1];
        if (u_.kind == UnitKind::Trigger && (name == "NEW" || name == "OLD")) {
          out += name;
        } else if (u_.kind == UnitKind::Block && u_.binds.count(name) != 0) {
          out += "\"bind$" + lower(name) + "\"";
        } else if (u_.kind == UnitKind::Block) {
          fail(1008, "not all variables bound");
        } else {
          compile_fail("bind variable ':" + name + "' outside a block");
        }
        i = j - 1;
        continue;
      }
      out += c;
    }
    // Package references and the rest of this unit's rules still apply to the result.
    std::vector<Token> toks;
    std::string why;
    if (!lex(out, toks, why)) return {};
    Unit copy = u_;
    copy.kind = UnitKind::Routine;  // no binds are left in the text
    Translator inner(toks, copy);
    std::string r = inner.rewrite(0, toks.size() - 1, true);
    u_.found_flags.insert(copy.found_flags.begin(), copy.found_flags.end());
    return r;
  }

  // An embedded SQL statement in tokens [a, b).
  std::string sql_statement(size_t a, size_t b) {
    const std::string via = through_sql_translator(a, b);
    if (!via.empty()) return via;
    if (t_[a].is("UPDATE")) {
      for (size_t i = a; i < b; ++i) {
        if (t_[i].is("ROWNUM")) return update_with_rownum(a, b);
      }
    }
    if (t_[a].is("SELECT")) {
      const size_t into = find(a, [&](const Token& k, size_t i) { return i >= b || k.is("INTO"); });
      if (into < b && t_[into].is("INTO")) {
        return rewrite(a, into, true) + " INTO STRICT " + rewrite(into + 1, b, true);
      }
    }
    return rewrite(a, b, true);
  }

  // UPDATE t SET c = <expression with ROWNUM> [WHERE cond]: rows are numbered in rowid
  // order, as Oracle numbers the rows of such an update.
  std::string update_with_rownum(size_t a, size_t b) {
    size_t i = a + 1;
    const std::vector<size_t> parts = chain(i);
    std::string table = rewrite(i, parts.back() + 1, true);
    i = parts.back() + 1;
    if (!t_[i].is("SET")) compile_fail("UPDATE with ROWNUM needs SET right after the table");
    const size_t where = find(i, [&](const Token& k, size_t j) { return j >= b || k.is("WHERE"); });
    std::string set;
    for (size_t j = i + 1; j < where && j < b;) {
      if (t_[j].is("ROWNUM")) {
        put(set, "vek$n.vek$rn");
        ++j;
      } else {
        j = rewrite_one(set, j, where < b ? where : b, true);
      }
    }
    std::string cond = where < b ? rewrite(where + 1, b, true) : "TRUE";
    const std::string rid(kRowidColumn);
    return "UPDATE " + table + " AS vek$u SET " + set + " FROM (SELECT " + rid +
           " AS vek$rid, row_number() OVER (ORDER BY " + rid + ") AS vek$rn FROM " + table +
           " WHERE " + cond + ") AS vek$n WHERE vek$u." + rid + " = vek$n.vek$rid";
  }

  // ---- types ----

  std::string builtin_type(const std::string& w, const std::string& args) const {
    static const std::map<std::string, std::string> simple = {
        {"INTEGER", "integer"},        {"INT", "integer"},
        {"SMALLINT", "integer"},       {"PLS_INTEGER", "integer"},
        {"BINARY_INTEGER", "integer"}, {"NATURAL", "integer"},
        {"POSITIVE", "integer"},       {"SIGNTYPE", "integer"},
        {"FLOAT", "double precision"}, {"REAL", "double precision"},
        {"BINARY_FLOAT", "double precision"}, {"BINARY_DOUBLE", "double precision"},
        {"VARCHAR2", "text"},          {"VARCHAR", "text"},
        {"NVARCHAR2", "text"},         {"STRING", "text"},
        {"CHAR", "text"},              {"NCHAR", "text"},
        {"CHARACTER", "text"},         {"CLOB", "text"},
        {"LONG", "text"},              {"DATE", "timestamp(0)"},
        {"TIMESTAMP", "timestamp"},    {"BOOLEAN", "boolean"},
        {"ROWID", "text"},             {"UROWID", "text"},
        {"RAW", "bytea"},              {"BLOB", "bytea"},
        {"SYS_REFCURSOR", "refcursor"}};
    if (w == "NUMBER" || w == "NUMERIC" || w == "DECIMAL") return "numeric" + args;
    auto it = simple.find(w);
    return it == simple.end() ? std::string() : it->second;
  }

  // The PostgreSQL type for tokens [a, b).
  std::string map_type(size_t a, size_t b) {
    if (a >= b) compile_fail("missing type");
    if (t_[a].is("REF") && a + 1 < b && t_[a + 1].is("CURSOR")) return "refcursor";
    if (t_[a].is("LONG") && a + 1 < b && t_[a + 1].is("RAW")) return "bytea";
    if (t_[a].is("DOUBLE") && a + 1 < b && t_[a + 1].is("PRECISION")) return "double precision";
    const std::vector<size_t> parts = chain(a);
    const size_t after = parts.back() + 1;
    if (after < b && t_[after].punct("%")) {
      const std::string attr = t_[after + 1].upper;
      if (attr == "ROWTYPE" && parts.size() == 1 && u_.cursors.count(t_[a].upper) != 0) {
        return "record";
      }
      return rewrite(a, b, true);
    }
    if (parts.size() == 1) {
      const std::string& w = t_[a].upper;
      std::string args;
      if (after < b && t_[after].punct("(")) args = "(" + rewrite(after + 1, matching_paren(after), true) + ")";
      if (w == "VARCHAR2" || w == "VARCHAR" || w == "CHAR" || w == "NVARCHAR2" || w == "RAW") args.clear();
      std::string bt = builtin_type(w, args);
      if (!bt.empty()) return bt;
      auto lt = u_.local_types.find(w);
      if (lt != u_.local_types.end()) return lt->second;
      if (!u_.pkg.empty()) {
        const std::string base = subtype_base(u_.pkg, w);
        return base.empty() ? member_name(u_.owner, u_.pkg, w) : base;
      }
      return lower(t_[a].text);
    }
    if (parts.size() >= 2) {
      const std::string base = subtype_base(t_[parts[parts.size() - 2]].upper, t_[parts.back()].upper);
      if (!base.empty()) return base;
    }
    const std::string resolved = resolve(parts, false, false);
    if (!resolved.empty()) return resolved;
    return rewrite(a, b, true);
  }

  // ---- declarations ----

  // Declarations up to BEGIN (or END for a package head).
  std::string declarations() {
    std::string o;
    while (!at_end() && !cur().is("BEGIN")) {
      const size_t e = stmt_end(p_);
      if (t_[e].kind == Tok::End) compile_fail("declaration without ';'");
      declaration(o, p_, e);
      p_ = e + 1;
    }
    return o;
  }

  void declaration(std::string& o, size_t a, size_t e) {
    const Token& k = t_[a];
    if (k.is("PRAGMA")) return;
    if (k.is("CURSOR")) {
      const std::string name = t_[a + 1].upper;
      size_t i = a + 2;
      std::string params;
      if (t_[i].punct("(")) {
        const size_t close = matching_paren(i);
        params = "(" + parameters(i + 1, close, false) + ")";
        i = close + 1;
      }
      if (t_[i].is("RETURN")) {
        while (i < e && !t_[i].is("IS")) ++i;
      }
      if (!t_[i].is("IS")) compile_fail("expected IS in cursor " + name);
      u_.cursors.insert(name);
      put(o, lower(name) + " CURSOR" + params + " FOR " + sql_statement(i + 1, e) + ";");
      return;
    }
    if (k.is("TYPE") || k.is("SUBTYPE")) {
      local_type(a, e);
      return;
    }
    if (k.kind != Tok::Word) compile_fail("unexpected '" + k.text + "' in declarations");
    const std::string name = k.upper;
    size_t i = a + 1;
    if (t_[i].is("EXCEPTION")) {
      char state[16];
      std::snprintf(state, sizeof state, "VU%03d", ++*u_.exception_counter);
      u_.user_exceptions[name] = state;
      return;
    }
    std::string d = lower(name);
    if (t_[i].is("CONSTANT")) {
      d += " CONSTANT";
      ++i;
    }
    const size_t type_end = find(i, [&](const Token& t, size_t j) {
      return j >= e || t.punct(":=") || t.is("DEFAULT") || t.is("NOT");
    });
    std::string type = map_type(i, type_end < e ? type_end : e);
    if (u_.cursor_used.count(name) != 0 && u_.cursors.count(name) == 0) type = "refcursor";
    u_.vars.insert(name);
    d += " " + type;
    i = type_end;
    if (i < e && t_[i].is("NOT")) {
      d += " NOT NULL";
      i += 2;
    }
    if (i < e && (t_[i].punct(":=") || t_[i].is("DEFAULT"))) d += " := " + rewrite(i + 1, e, false);
    put(o, d + ";");
  }

  // TYPE/SUBTYPE inside a block or routine: local names for PostgreSQL types.
  void local_type(size_t a, size_t e) {
    const std::string name = t_[a + 1].upper;
    size_t i = a + 2;
    if (!t_[i].is("IS")) compile_fail("expected IS in type " + name);
    ++i;
    if (t_[a].is("SUBTYPE")) {
      u_.local_types[name] = map_type(i, e);
      return;
    }
    if (t_[i].is("RECORD")) {
      if (u_.type_prefix.empty()) compile_fail("record type " + name + " must be declared in a package");
      const size_t close = matching_paren(i + 1);
      const std::string pg = u_.type_prefix + lower(name);
      u_.pre.push_back("DROP TYPE IF EXISTS " + pg + " CASCADE");
      u_.pre.push_back("CREATE TYPE " + pg + " AS (" + fields(i + 2, close) + ")");
      u_.local_types[name] = pg;
      return;
    }
    if (t_[i].is("TABLE") && t_[i + 1].is("OF")) {
      const size_t end = find(i + 2, [&](const Token& t, size_t j) { return j >= e || t.is("INDEX") || t.is("NOT"); });
      u_.local_types[name] = map_type(i + 2, end < e ? end : e) + "[]";
      return;
    }
    if (t_[i].is("REF") && t_[i + 1].is("CURSOR")) {
      u_.local_types[name] = "refcursor";
      return;
    }
    compile_fail("type " + name + " is not supported");
  }

  // Record fields "f type, ..." in [a, b) as PostgreSQL attributes.
  std::string fields(size_t a, size_t b) {
    std::string o;
    size_t i = a;
    while (i < b) {
      const size_t e = find(i, [&](const Token& t, size_t j) { return j >= b || t.punct(","); });
      const size_t end = e < b ? e : b;
      const size_t type_end = find(i + 1, [&](const Token& t, size_t j) {
        return j >= end || t.is("NOT") || t.punct(":=") || t.is("DEFAULT");
      });
      if (!o.empty()) o += ", ";
      o += lower(t_[i].upper) + " " + map_type(i + 1, type_end < end ? type_end : end);
      i = end + 1;
    }
    return o;
  }

  // Parameters "p [IN|OUT|IN OUT] [NOCOPY] type [DEFAULT e]" in [a, b).
  std::string parameters(size_t a, size_t b, bool routine) {
    std::string o;
    size_t i = a;
    while (i < b) {
      const size_t e = find(i, [&](const Token& t, size_t j) { return j >= b || t.punct(","); });
      const size_t end = e < b ? e : b;
      const std::string name = t_[i].upper;
      size_t j = i + 1;
      std::string mode;
      if (t_[j].is("IN") && t_[j + 1].is("OUT")) {
        mode = "INOUT ";
        j += 2;
      } else if (t_[j].is("IN")) {
        ++j;
      } else if (t_[j].is("OUT")) {
        mode = "OUT ";
        ++j;
      }
      if (t_[j].is("NOCOPY")) ++j;
      const size_t type_end = find(j, [&](const Token& t, size_t k) {
        return k >= end || t.punct(":=") || t.is("DEFAULT");
      });
      std::string type = map_type(j, type_end < end ? type_end : end);
      if (u_.cursor_used.count(name) != 0) type = "refcursor";
      std::string p = (routine ? mode : std::string()) + lower(name) + " " + type;
      if (type_end < end) p += " DEFAULT " + rewrite(type_end + 1, end, false);
      if (!o.empty()) o += ", ";
      o += p;
      u_.vars.insert(name);
      i = end + 1;
    }
    return o;
  }

  // ---- blocks and statements ----

  // [DECLARE decls] BEGIN stmts [EXCEPTION handlers] END [name] [;]
  // With decls_first, declarations come before BEGIN without DECLARE (routine bodies).
  std::string block(bool decls_first) {
    std::string o;
    if (cur().is("DECLARE") || decls_first) {
      if (cur().is("DECLARE")) ++p_;
      std::string d = declarations();
      put(o, "DECLARE");
      put(o, d);
    }
    expect_word("BEGIN");
    put(o, "BEGIN");
    put(o, statements());
    if (cur().is("EXCEPTION")) {
      ++p_;
      put(o, "EXCEPTION");
      put(o, handlers());
    }
    expect_word("END");
    if (cur().kind == Tok::Word && !cur().is("IF") && !cur().is("LOOP")) ++p_;  // END name
    if (cur().punct(";")) ++p_;
    put(o, "END;");
    return o;
  }

  bool statement_stop() const {
    const Token& k = cur();
    return k.kind == Tok::End || k.is("END") || k.is("EXCEPTION") || k.is("ELSE") ||
           k.is("ELSIF") || k.is("WHEN");
  }

  std::string statements() {
    std::string o;
    while (!statement_stop()) put(o, statement());
    return o;
  }

  std::string handlers() {
    std::string o;
    ++u_.handlers;
    while (cur().is("WHEN")) {
      ++p_;
      std::string names;
      bool others = false;
      while (!cur().is("THEN") && !at_end()) {
        if (cur().is("OR")) {
          names += " OR ";
        } else if (cur().is("OTHERS")) {
          names += "OTHERS";
          others = true;
        } else {
          auto pre = predefined_exceptions().find(cur().upper);
          auto user = u_.user_exceptions.find(cur().upper);
          if (pre != predefined_exceptions().end()) {
            names += pre->second;
          } else if (user != u_.user_exceptions.end()) {
            names += "SQLSTATE '" + user->second + "'";
          } else {
            fail(6550, "line 1, column 1:\nPLS-00201: identifier '" + cur().text + "' must be declared");
          }
        }
        ++p_;
      }
      expect_word("THEN");
      put(o, "WHEN " + names + " THEN");
      if (others) {
        u_.need_ctx = true;
        put(o, "GET STACKED DIAGNOSTICS \"vek$ctx\" = PG_EXCEPTION_CONTEXT; IF vek_plsql.compile_error(SQLSTATE, \"vek$ctx\", " +
                   sql_literal(u_.routine) + ") THEN RAISE; END IF;");
      }
      put(o, statements());
    }
    --u_.handlers;
    return o;
  }

  std::string until_word(std::string_view w) {
    const size_t e = find(p_, [&](const Token& k, size_t) { return k.is(w); });
    if (t_[e].kind == Tok::End) compile_fail("expected " + std::string(w));
    std::string r = rewrite(p_, e, false);
    p_ = e + 1;
    return r;
  }

  std::string end_of(std::string_view what) {
    expect_word("END");
    expect_word(what);
    if (cur().kind == Tok::Word) ++p_;  // label
    expect_punct(";");
    return "END " + std::string(what) + ";";
  }

  std::string statement() {
    const Token& k = cur();
    std::string o;
    if (k.punct("<<")) {
      put(o, "<<" + at(p_ + 1).text + ">>");
      p_ += 3;
      return o;
    }
    if (k.is("DECLARE") || k.is("BEGIN")) return block(false);
    if (k.is("IF")) return conditional("", "IF", "ELSIF", "IF");
    if (k.is("CASE")) {
      // CASE [selector] WHEN v THEN ... [ELSE ...] END CASE: PL/pgSQL has the same form.
      ++p_;
      const size_t when = find(p_, [](const Token& t, size_t) { return t.is("WHEN"); });
      if (!t_[when].is("WHEN")) compile_fail("CASE without WHEN");
      o = "CASE " + rewrite(p_, when, false);
      p_ = when;
      return conditional(o, "WHEN", "WHEN", "CASE");
    }
    if (k.is("LOOP") || k.is("WHILE") || k.is("FOR")) {
      if (k.is("LOOP")) {
        ++p_;
        o = "LOOP";
      } else if (k.is("WHILE")) {
        ++p_;
        o = "WHILE (" + until_word("LOOP") + ") LOOP";
      } else {
        o = for_head();
      }
      put(o, statements());
      put(o, end_of("LOOP"));
      return o;
    }
    const size_t e = stmt_end(p_);
    if (t_[e].kind == Tok::End) compile_fail("statement without ';' near '" + k.text + "'");
    o = simple_statement(p_, e);
    p_ = e + 1;
    return o;
  }

  // Branches "first cond THEN stmts", then "next cond THEN stmts" ..., [ELSE stmts] and
  // END closing, after the text o. Conditions go in parentheses: PL/pgSQL ends them at the
  // first THEN, also one inside a CASE expression.
  std::string conditional(std::string o, std::string_view first, std::string_view next, std::string_view closing) {
    for (std::string_view w = first; cur().is(w); w = next) {
      ++p_;
      put(o, std::string(w) + " (" + until_word("THEN") + ") THEN");
      put(o, statements());
    }
    if (cur().is("ELSE")) {
      ++p_;
      put(o, "ELSE");
      put(o, statements());
    }
    put(o, end_of(closing));
    return o;
  }

  std::string for_head() {
    ++p_;  // FOR
    const std::string var = cur().upper;
    ++p_;
    expect_word("IN");
    std::string o = "FOR " + lower(var) + " IN ";
    const size_t loop = find(p_, [](const Token& t, size_t) { return t.is("LOOP"); });
    if (cur().punct("(") && at(p_ + 1).is("SELECT")) {
      const size_t close = matching_paren(p_);
      u_.extra_decls.push_back(lower(var) + " record;");
      o += sql_statement(p_ + 1, close);
    } else if (cur().is("SELECT")) {
      u_.extra_decls.push_back(lower(var) + " record;");
      o += sql_statement(p_, loop);
    } else {
      o += rewrite(p_, loop, false);
      const std::string c = cur().upper;
      if (cur().kind == Tok::Word && u_.cursors.count(c) != 0 && u_.row_counts.count(c) != 0) {
        u_.vars.insert(var);
        p_ = loop + 1;
        return count_reset(c) + " " + o + " LOOP" + count_step(c);
      }
    }
    u_.vars.insert(var);
    p_ = loop + 1;
    return o + " LOOP";
  }

  std::string simple_statement(size_t a, size_t e) {
    const Token& k = t_[a];
    if (k.is("NULL") || k.is("RETURN") || k.is("EXIT") || k.is("CONTINUE") || k.is("CLOSE")) {
      return rewrite(a, e, false) + ";";
    }
    if (k.is("GOTO")) compile_fail("GOTO is not supported");
    if (k.is("COMMIT") || k.is("ROLLBACK")) {
      if (t_[a + 1].is("TO") || (t_[a + 1].is("WORK") && t_[a + 2].is("TO"))) {
        compile_fail("ROLLBACK TO SAVEPOINT is not supported in blocks");
      }
      if (u_.kind != UnitKind::Block) compile_fail(k.upper + " is only supported in anonymous blocks");
      u_.commits = true;
      return k.upper + ";";
    }
    if (k.is("SAVEPOINT")) compile_fail("SAVEPOINT is not supported in blocks");
    if (k.is("OPEN")) {
      const std::string reset = count_reset(t_[a + 1].upper);
      const size_t f = find(a, [&](const Token& t, size_t j) { return j >= e || t.is("FOR"); });
      if (f < e) return rewrite(a, f, false) + " FOR " + sql_statement(f + 1, e) + ";" + reset;
      return rewrite(a, e, false) + ";" + reset;
    }
    if (k.is("FETCH")) {
      std::string o = rewrite(a, e, false) + ";";
      const std::string c = t_[a + 1].upper;
      if (u_.found_flags.count(c) != 0) {
        const std::string flag = cursor_flag(c);
        u_.extra_decls.push_back(flag + " boolean;");
        o += " " + flag + " := FOUND;";
      }
      if (u_.row_counts.count(c) != 0) o += " IF FOUND THEN" + count_step(c) + " END IF;";
      return o;
    }
    if (k.is("RAISE")) {
      if (a + 1 == e) return "RAISE;";
      const std::string name = t_[a + 1].upper;
      auto user = u_.user_exceptions.find(name);
      if (user != u_.user_exceptions.end()) {
        return "RAISE EXCEPTION USING ERRCODE = '" + user->second + "', MESSAGE = 'User-Defined Exception';";
      }
      auto pre = predefined_exceptions().find(name);
      if (pre != predefined_exceptions().end()) {
        return "RAISE " + pre->second.substr(0, pre->second.find(' ')) + ";";
      }
      fail(6550, "line 1, column 1:\nPLS-00201: identifier '" + t_[a + 1].text + "' must be declared");
    }
    if (k.is("EXECUTE") && t_[a + 1].is("IMMEDIATE")) {
      const size_t into = find(a, [&](const Token& t, size_t j) { return j >= e || t.is("INTO") || t.is("USING"); });
      std::string o = "EXECUTE " + rewrite(a + 2, into < e ? into : e, false);
      if (into < e) {
        if (t_[into].is("INTO")) {
          o += " INTO STRICT " + rewrite(into + 1, e, false);
        } else {
          o += " " + rewrite(into, e, false);
        }
      }
      return o + ";" + after_sql();
    }
    if (k.is("SELECT") || k.is("INSERT") || k.is("UPDATE") || k.is("DELETE") || k.is("LOCK") ||
        k.is("WITH")) {
      return sql_statement(a, e) + ";" + after_sql();
    }
    if (k.is("TRUNCATE") || k.is("CREATE") || k.is("DROP") || k.is("ALTER") || k.is("GRANT")) {
      compile_fail(k.upper + " is not allowed in a block; use EXECUTE IMMEDIATE");
    }
    // Assignment or call.
    const size_t assign = find(a, [&](const Token& t, size_t j) { return j >= e || t.punct(":="); });
    if (assign < e) {
      // A package variable is set through its setter.
      if (k.kind == Tok::Word && u_.vars.count(k.upper) == 0 && chain(a).back() + 1 == assign) {
        const std::string member = resolve(chain(a), false, false);
        if (!member.empty()) return "PERFORM " + member + "$set(" + rewrite(assign + 1, e, false) + ");";
      }
      return rewrite(a, assign, false) + " := " + rewrite(assign + 1, e, false) + ";";
    }
    if (k.kind != Tok::Word && k.kind != Tok::Quoted) compile_fail("unexpected '" + k.text + "'");
    const std::vector<size_t> parts = chain(a);
    const size_t after = parts.back() + 1;
    const bool paren = t_[after].punct("(");
    if (parts.size() == 1 && k.is("RAISE_APPLICATION_ERROR")) {
      if (!paren) compile_fail("raise_application_error needs arguments");
      const size_t close = matching_paren(after);
      return "RAISE EXCEPTION USING ERRCODE = 'VE000', MESSAGE = vek_plsql.app_error_text(" +
             rewrite(after + 1, close, false) + ");";
    }
    std::string name = resolve(parts, paren, false);
    if (name.empty()) name = rewrite(a, after, false);
    std::string args = "()";
    if (paren) {
      const size_t close = matching_paren(after);
      args = "(" + rewrite(after + 1, close, false) + ")";
      if (close + 1 != e) compile_fail("unexpected text after the call of " + name);
    } else if (after != e) {
      compile_fail("unexpected '" + t_[after].text + "'");
    }
    return "CALL " + name + args + ";";
  }

 private:
  const std::vector<Token>& t_;
  Unit& u_;
  size_t p_ = 0;
};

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

constexpr std::string_view kBodyTag = "$vek_body$";

// Wraps a translated block as a PL/pgSQL body: the helper declarations outside, the block
// itself (with its own declarations and handlers) nested inside.
std::string routine_body(const Unit& u, const std::string& inner, const std::string& tail) {
  std::string decls;
  std::set<std::string> done;
  for (const std::string& d : u.extra_decls) {
    if (done.insert(d).second) decls += d + " ";
  }
  if (u.need_ctx) decls += "\"vek$ctx\" text; ";
  std::string body = "#variable_conflict use_column\nDECLARE " + decls + "BEGIN " + inner + " " + tail + " END";
  if (body.find(kBodyTag) != std::string::npos) compile_fail("text holds the reserved tag " + std::string(kBodyTag));
  return std::string(kBodyTag) + "\n" + body + "\n" + std::string(kBodyTag);
}

Result<BlockTranslation> do_translate_block(std::string_view text, const std::vector<Bind>& binds) {
  Result<BlockTranslation> r;
  try {
    std::vector<Token> toks;
    std::string why;
    if (!lex(text, toks, why)) compile_fail(why);
    if (!(toks[0].is("BEGIN") || toks[0].is("DECLARE"))) compile_fail("not a PL/SQL block");
    std::string key(text);
    for (const Bind& b : binds) key += "\x01" + b.name + "\x02" + b.pg_type;
    BlockTranslation bt;
    const std::string base = "vek_blk_" + fnv_hex(key);
    bt.routine = "pg_temp." + base;
    Unit u;
    u.kind = UnitKind::Block;
    u.routine = base;
    u.type_prefix = "pg_temp." + base + "__";
    int counter = 0;
    u.exception_counter = &counter;
    for (const Bind& b : binds) u.binds[b.name] = b;
    Translator tr(toks, u);
    tr.prescan(0, toks.size());
    std::string inner = tr.block(false);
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
      call_args += "$" + std::to_string(++n) + "::" + b.pg_type;
      bt.bind_names.push_back(b.name);
    }
    // A PL/SQL-table bind may come back with at most the caller's maximum of elements: the
    // limit is a trailing parameter (NULL: none), checked when the block ends, so that a
    // table too large fails the block and its work is undone with it.
    std::string limits;
    std::string check;
    for (const Bind& b : binds) {
      if (b.pg_type.size() < 2 || b.pg_type.compare(b.pg_type.size() - 2, 2, "[]") != 0) continue;
      const std::string v = "\"bind$" + lower(b.name) + "\"";
      const std::string m = "\"vek$max$" + lower(b.name) + "\"";
      limits += ", " + m + " integer DEFAULT NULL";
      check += "IF COALESCE(cardinality(" + v + "), 0) > " + m +
               " THEN RAISE EXCEPTION USING ERRCODE = 'VE000', MESSAGE = " + sql_literal(std::string(kTableRangeText)) +
               "; END IF; ";
      bt.table_binds.push_back(b.name);
    }
    if (!params.empty() && !limits.empty()) params += limits;
    bt.create = u.pre;
    bt.create.push_back("CREATE OR REPLACE PROCEDURE " + bt.routine + "(" + params +
                        ") LANGUAGE plpgsql AS " + routine_body(u, inner, check));
    bt.call = "CALL " + bt.routine + "(" + call_args + ")";
    bt.commits = u.commits;
    r.value = std::move(bt);
  } catch (const Failure& f) {
    r.error = OracleError{f.code, f.text};
  }
  return r;
}

// ---- DDL ----

struct Name {
  std::string owner;  // as written, may be empty
  std::string name;   // upper
  size_t next = 0;    // token after the name
};

Name qualified_name(const std::vector<Token>& t, size_t i) {
  Name n;
  if (t[i].kind != Tok::Word && t[i].kind != Tok::Quoted) compile_fail("expected a name near '" + t[i].text + "'");
  if (t[i + 1].punct(".")) {
    n.owner = t[i].text;
    n.name = t[i + 2].upper;
    n.next = i + 3;
  } else {
    n.name = t[i].upper;
    n.next = i + 1;
  }
  return n;
}

std::string schema_arg(const std::string& owner) {
  return owner.empty() ? std::string("NULL") : sql_literal(lower(owner));
}

std::string qualified(const std::string& owner, const std::string& name) {
  return owner.empty() ? lower(name) : lower(owner) + "." + lower(name);
}

std::string search_path(const std::string& owner) {
  return " SECURITY DEFINER SET search_path = " + (owner.empty() ? std::string("\"$user\"") : lower(owner)) +
         ", oracle, public, pg_catalog, pg_temp";
}

// PROCEDURE/FUNCTION name [(params)] [RETURN type] IS|AS ... END [name];  starting at i.
// Returns the CREATE statement; next is set past the routine.
std::string routine_ddl(const std::vector<Token>& t, size_t i, Unit u, const std::string& pg_name,
                        size_t& next, bool* declaration_only) {
  const bool function = t[i].is("FUNCTION");
  Translator tr(t, u);
  size_t j = i + 1;
  const Name n = qualified_name(t, j);
  j = n.next;
  size_t params_a = 0, params_b = 0;
  if (t[j].punct("(")) {
    params_a = j + 1;
    params_b = tr.matching_paren(j);
    j = params_b + 1;
  }
  size_t ret_a = 0, ret_b = 0;
  if (function) {
    if (!t[j].is("RETURN")) compile_fail("FUNCTION " + n.name + " without RETURN");
    ret_a = j + 1;
    ret_b = tr.find(ret_a, [](const Token& k, size_t) { return k.is("IS") || k.is("AS") || k.punct(";"); });
    j = ret_b;
  }
  while (t[j].is("AUTHID") || t[j].is("DETERMINISTIC")) j += t[j].is("AUTHID") ? size_t{2} : size_t{1};
  if (t[j].punct(";")) {
    if (declaration_only != nullptr) *declaration_only = true;
    next = j + 1;
    return {};
  }
  if (!(t[j].is("IS") || t[j].is("AS"))) compile_fail("expected IS or AS in " + n.name);
  ++j;
  // The routine's extent: from IS to its END, for the prescan.
  tr.prescan(j, t.size());
  tr.seek(j);
  u.routine = pg_name.substr(pg_name.find('.') == std::string::npos ? 0 : pg_name.find('.') + 1);
  std::string params = params_a != 0 ? tr.parameters(params_a, params_b, true) : std::string();
  std::string ret = function ? tr.map_type(ret_a, ret_b) : std::string();
  std::string inner = tr.block(true);
  next = tr.pos();
  std::string s = std::string("CREATE OR REPLACE ") + (function ? "FUNCTION " : "PROCEDURE ") + pg_name +
                  "(" + params + ")" + (function ? " RETURNS " + ret : std::string()) +
                  " LANGUAGE plpgsql" + search_path(u.owner) + " AS " + routine_body(u, inner, "");
  return s;
}

// A package variable "name type [NOT NULL] [:= | DEFAULT value];" in tokens [i, e): its
// state lives in the session (vek_plsql.declare_variable), read through pkg__name() and set
// through pkg__name$set(v). in_body: declared in the body (or a body constant), dropped with it.
std::string package_variable(Translator& tr, const std::vector<Token>& t, size_t i, size_t e, const Name& n,
                             bool in_body) {
  const std::string name = t[i].upper;
  size_t j = i + 1;
  const bool constant = t[j].is("CONSTANT");
  if (constant) ++j;
  const size_t type_end = tr.find(j, [&](const Token& k, size_t x) {
    return x >= e || k.punct(":=") || k.is("DEFAULT") || k.is("NOT");
  });
  const std::string type = tr.map_type(j, type_end < e ? type_end : e);
  size_t v = type_end;
  if (v < e && t[v].is("NOT")) v += 2;
  const std::string init = v < e ? tr.rewrite(v + 1, e, false) : std::string("NULL");
  if (constant && v >= e) compile_fail("constant " + name + " without a value");
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    seen_constants().insert(n.name + "." + name);  // read like a constant: pkg.name
  }
  return "CALL vek_plsql.declare_variable(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) + ", " +
         sql_literal(lower(name)) + ", " + sql_literal(type) + ", " + sql_literal(init) + ", " +
         (constant ? "false" : "true") + ", " + (in_body ? "true" : "false") + ")";
}

std::vector<std::string> package_spec(const std::vector<Token>& t, size_t i, const Name& n) {
  Unit u;
  u.kind = UnitKind::Spec;
  u.owner = n.owner;
  u.pkg = n.name;
  int counter = 0;
  u.exception_counter = &counter;
  Translator tr(t, u);
  const std::string prefix = member_name(n.owner, n.name, "");
  std::vector<std::string> out;
  out.push_back("CALL vek_plsql.drop_package(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) +
                ", false, true)");
  while (!t[i].is("END") && t[i].kind != Tok::End) {
    if (t[i].is("PROCEDURE") || t[i].is("FUNCTION")) {
      const size_t e = tr.stmt_end(i);
      i = e + 1;
      continue;
    }
    const size_t e = tr.stmt_end(i);
    if (t[e].kind == Tok::End) compile_fail("declaration without ';'");
    if (t[i].is("PRAGMA")) {
      i = e + 1;
      continue;
    }
    if (t[i].is("TYPE") || t[i].is("SUBTYPE")) {
      const std::string name = t[i + 1].upper;
      const std::string pg = prefix + lower(name);
      size_t j = i + 3;
      if (t[i].is("SUBTYPE")) {
        const std::string base = tr.map_type(j, e);
        out.push_back("CREATE DOMAIN " + pg + " AS " + base);
        std::lock_guard<std::mutex> lock(g_mutex);
        seen_subtypes()[n.name + "." + name] = base;
      } else if (t[j].is("RECORD")) {
        out.push_back("CREATE TYPE " + pg + " AS (" + tr.fields(j + 2, tr.matching_paren(j + 1)) + ")");
      } else if (t[j].is("TABLE") && t[j + 1].is("OF")) {
        const size_t end = tr.find(j + 2, [&](const Token& k, size_t x) { return x >= e || k.is("INDEX") || k.is("NOT"); });
        out.push_back("CREATE DOMAIN " + pg + " AS " + tr.map_type(j + 2, end < e ? end : e) + "[]");
      } else if (t[j].is("REF") && t[j + 1].is("CURSOR")) {
        out.push_back("CREATE DOMAIN " + pg + " AS refcursor");
      } else {
        compile_fail("type " + name + " is not supported");
      }
      i = e + 1;
      continue;
    }
    const std::string name = t[i].upper;
    if (!t[i + 1].is("CONSTANT")) {
      out.push_back(package_variable(tr, t, i, e, n, false));
      i = e + 1;
      continue;
    }
    const size_t assign = tr.find(i + 2, [&](const Token& k, size_t x) { return x >= e || k.punct(":=") || k.is("DEFAULT"); });
    if (assign >= e) compile_fail("constant " + name + " without a value");
    const std::string type = tr.map_type(i + 2, assign);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      seen_constants().insert(n.name + "." + name);
    }
    out.push_back("CREATE FUNCTION " + prefix + lower(name) + "() RETURNS " + type +
                  " LANGUAGE sql IMMUTABLE AS $vek_const$ SELECT CAST(" + tr.rewrite(assign + 1, e, true) + " AS " +
                  type + ") $vek_const$");
    i = e + 1;
  }
  out.push_back("CREATE OR REPLACE FUNCTION " + prefix + "vek$spec() RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT " +
                sql_literal(lower(n.name)) + "::text $$");
  // A body loaded before stays usable when it still compiles against the new head.
  out.push_back("CALL vek_plsql.compile_package(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) +
                ", true)");
  std::lock_guard<std::mutex> lock(g_mutex);
  seen_packages()[n.name] = n.owner;
  return out;
}

std::vector<std::string> package_body(const std::vector<Token>& t, size_t i, const Name& n) {
  Unit base;
  base.kind = UnitKind::Routine;
  base.owner = n.owner;
  base.pkg = n.name;
  // The body's own routines, so that unqualified calls between them resolve.
  {
    int depth = 0;
    for (size_t j = i; t[j].kind != Tok::End; ++j) {
      if (t[j].is("BEGIN") || t[j].is("IF") || t[j].is("LOOP") || t[j].is("CASE")) {
        if (!(j > 0 && t[j - 1].is("END"))) ++depth;
      }
      if (t[j].is("END")) --depth;
      if (depth <= 0 && (t[j].is("PROCEDURE") || t[j].is("FUNCTION")) && t[j + 1].kind == Tok::Word) {
        base.own_routines.insert(t[j + 1].upper);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    seen_packages()[n.name] = n.owner;
  }
  std::vector<std::string> routines;
  int counter = 0;
  // Variables and constants of the body: session state like the head's variables, visible
  // to the body's routines only by their plain names.
  {
    Unit u = base;
    u.exception_counter = &counter;
    Translator tr(t, u);
    while (t[i].kind == Tok::Word && !t[i].is("PROCEDURE") && !t[i].is("FUNCTION") && !t[i].is("END") &&
           !t[i].is("BEGIN")) {
      if (t[i].is("TYPE") || t[i].is("SUBTYPE") || t[i].is("CURSOR") || t[i].is("PRAGMA") ||
          t[i + 1].is("EXCEPTION")) {
        compile_fail("declare " + t[i].upper + " " + t[i + 1].text + " in the package head");
      }
      const size_t e = tr.stmt_end(i);
      if (t[e].kind == Tok::End) compile_fail("declaration without ';'");
      routines.push_back(package_variable(tr, t, i, e, n, true));
      base.own_routines.insert(t[i].upper);
      i = e + 1;
    }
  }
  while (!t[i].is("END") && !t[i].is("BEGIN") && t[i].kind != Tok::End) {
    if (!(t[i].is("PROCEDURE") || t[i].is("FUNCTION"))) {
      compile_fail("only declarations, procedures and functions are supported in a package body, near '" +
                   t[i].text + "'");
    }
    Unit u = base;
    u.exception_counter = &counter;
    const std::string pg = member_name(n.owner, n.name, t[i + 1].upper);
    size_t next = 0;
    bool decl_only = false;
    std::string s = routine_ddl(t, i, u, pg, next, &decl_only);
    if (!decl_only) routines.push_back(std::move(s));
    i = next;
  }
  if (t[i].is("BEGIN")) compile_fail("package initialization sections are not supported");
  std::vector<std::string> out;
  out.push_back("CALL vek_plsql.require_package(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) + ")");
  out.push_back("CALL vek_plsql.drop_package(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) +
                ", true, false)");
  std::string source = "ARRAY[";
  for (size_t k = 0; k < routines.size(); ++k) {
    out.push_back(routines[k]);
    source += (k > 0 ? ", " : "") + sql_literal(routines[k]);
  }
  source += "]::text[]";
  out.push_back("CREATE OR REPLACE FUNCTION " + member_name(n.owner, n.name, "vek$body") +
                "() RETURNS text[] LANGUAGE sql IMMUTABLE AS $vek_src$ SELECT " + source + " $vek_src$");
  return out;
}

std::vector<std::string> trigger_ddl(const std::vector<Token>& t, size_t i, const Name& n) {
  // {BEFORE|AFTER|INSTEAD OF} event [OR event] ON table [REFERENCING ...] [FOR EACH ROW] [WHEN (c)]
  std::string timing;
  if (t[i].is("BEFORE") || t[i].is("AFTER")) {
    timing = t[i].upper;
    ++i;
  } else if (t[i].is("INSTEAD") && t[i + 1].is("OF")) {
    timing = "INSTEAD OF";
    i += 2;
  } else {
    compile_fail("expected BEFORE, AFTER or INSTEAD OF");
  }
  std::string events;
  while (!t[i].is("ON") && t[i].kind != Tok::End) {
    if (t[i].is("OR")) {
      events += " OR ";
      ++i;
    } else if (t[i].is("INSERT") || t[i].is("DELETE")) {
      events += t[i].upper;
      ++i;
    } else if (t[i].is("UPDATE")) {
      events += "UPDATE";
      ++i;
      if (t[i].is("OF")) {
        events += " OF ";
        ++i;
        bool first = true;
        while (t[i].kind == Tok::Word && !t[i].is("OR") && !t[i].is("ON")) {
          events += (first ? "" : ", ") + lower(t[i].upper);
          first = false;
          ++i;
          if (t[i].punct(",")) ++i;
        }
      }
    } else {
      compile_fail("unexpected '" + t[i].text + "' in the trigger's events");
    }
  }
  if (!t[i].is("ON")) compile_fail("expected ON");
  const Name table = qualified_name(t, i + 1);
  i = table.next;
  if (t[i].is("REFERENCING")) compile_fail("REFERENCING is not supported");
  bool row = false;
  if (t[i].is("FOR") && t[i + 1].is("EACH") && t[i + 2].is("ROW")) {
    row = true;
    i += 3;
  }
  Unit u;
  u.kind = UnitKind::Trigger;
  int counter = 0;
  u.exception_counter = &counter;
  const std::string owner = !n.owner.empty() ? n.owner : table.owner;
  u.owner = owner;
  const std::string fn_name = "vek_trg$" + lower(n.name);
  u.routine = fn_name;
  Translator tr(t, u);
  std::string when;
  if (t[i].is("WHEN")) {
    const size_t close = tr.matching_paren(i + 1);
    std::string c;
    for (size_t j = i + 2; j < close; ++j) {
      if ((t[j].is("NEW") || t[j].is("OLD")) && t[j + 1].punct(".")) {
        put(c, t[j].upper);
      } else {
        size_t k = tr.rewrite_one(c, j, close, true);
        j = k - 1;
      }
    }
    when = " WHEN (" + c + ")";
    i = close + 1;
  }
  tr.prescan(i, t.size());
  tr.seek(i);
  std::string inner = tr.block(false);
  if (!tr.at_end()) compile_fail("text after the end of the trigger");
  const std::string fn = qualified(owner, fn_name);
  std::string tail = timing == "AFTER" || !row ? "RETURN NULL;" : "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW;";
  std::vector<std::string> out;
  out.push_back("CREATE OR REPLACE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql" + search_path(owner) +
                " AS " + routine_body(u, inner, tail));
  // Trigger names are unique per schema: one of this name on another table goes.
  out.push_back("CALL vek_plsql.drop_trigger(" + schema_arg(owner) + ", " + sql_literal(lower(n.name)) + ", " +
                sql_literal(qualified(table.owner, table.name)) + ")");
  out.push_back("CREATE OR REPLACE TRIGGER " + lower(n.name) + " " + timing + " " + events + " ON " +
                qualified(table.owner, table.name) + (row ? " FOR EACH ROW" : " FOR EACH STATEMENT") + when +
                " EXECUTE FUNCTION " + fn + "()");
  return out;
}

Result<std::vector<std::string>> do_translate_ddl(std::string_view text) {
  Result<std::vector<std::string>> r;
  try {
    std::vector<Token> t;
    std::string why;
    if (!lex(text, t, why)) compile_fail(why);
    size_t i = 0;
    // The script terminator line "/" may be left at the end.
    while (t.size() > 1 && t[t.size() - 2].punct("/")) t.erase(t.end() - 2);
    if (t[i].is("CREATE")) {
      ++i;
      if (t[i].is("OR") && t[i + 1].is("REPLACE")) i += 2;
      if (t[i].is("PACKAGE")) {
        const bool body = t[i + 1].is("BODY");
        i += body ? 2 : 1;
        const Name n = qualified_name(t, i);
        i = n.next;
        while (t[i].is("AUTHID")) i += 2;
        if (!(t[i].is("IS") || t[i].is("AS"))) compile_fail("expected IS or AS after the package name");
        ++i;
        r.value = body ? package_body(t, i, n) : package_spec(t, i, n);
        return r;
      }
      if (t[i].is("TRIGGER")) {
        const Name n = qualified_name(t, i + 1);
        r.value = trigger_ddl(t, n.next, n);
        return r;
      }
      if (t[i].is("PROCEDURE") || t[i].is("FUNCTION")) {
        const Name n = qualified_name(t, i + 1);
        Unit u;
        u.kind = UnitKind::Routine;
        u.owner = n.owner;
        int counter = 0;
        u.exception_counter = &counter;
        size_t next = 0;
        std::string s = routine_ddl(t, i, u, qualified(n.owner, n.name), next, nullptr);
        if (t[next].kind != Tok::End) compile_fail("text after the end of the routine");
        r.value = std::vector<std::string>{"CALL vek_plsql.drop_routine(" + schema_arg(n.owner) + ", " +
                                               sql_literal(lower(n.name)) + ", false)",
                                           std::move(s)};
        return r;
      }
      fail(900, "invalid SQL statement");
    }
    if (t[i].is("DROP")) {
      ++i;
      if (t[i].is("PACKAGE")) {
        const bool body = t[i + 1].is("BODY");
        const Name n = qualified_name(t, i + (body ? 2 : 1));
        r.value = std::vector<std::string>{"CALL vek_plsql.drop_package(" + schema_arg(n.owner) + ", " +
                                           sql_literal(lower(n.name)) + ", " + (body ? "true" : "false") +
                                           ", false, true)"};
        return r;
      }
      if (t[i].is("TRIGGER")) {
        const Name n = qualified_name(t, i + 1);
        r.value = std::vector<std::string>{"CALL vek_plsql.drop_trigger(" + schema_arg(n.owner) + ", " +
                                           sql_literal(lower(n.name)) + ", NULL)"};
        return r;
      }
      if (t[i].is("PROCEDURE") || t[i].is("FUNCTION")) {
        const Name n = qualified_name(t, i + 1);
        r.value = std::vector<std::string>{"CALL vek_plsql.drop_routine(" + schema_arg(n.owner) + ", " +
                                           sql_literal(lower(n.name)) + ", true)"};
        return r;
      }
      fail(900, "invalid SQL statement");
    }
    if (t[i].is("ALTER")) {
      ++i;
      if (t[i].is("TRIGGER")) {
        const Name n = qualified_name(t, i + 1);
        const Token& act = t[n.next];
        if (!act.is("ENABLE") && !act.is("DISABLE")) fail(900, "invalid SQL statement");
        r.value = std::vector<std::string>{"CALL vek_plsql.alter_trigger(" + schema_arg(n.owner) + ", " +
                                           sql_literal(lower(n.name)) + ", " + (act.is("ENABLE") ? "true" : "false") +
                                           ")"};
        return r;
      }
      if (t[i].is("PACKAGE")) {
        const Name n = qualified_name(t, i + 1);
        if (!t[n.next].is("COMPILE")) fail(900, "invalid SQL statement");
        r.value = std::vector<std::string>{"CALL vek_plsql.compile_package(" + schema_arg(n.owner) + ", " +
                                           sql_literal(lower(n.name)) + ", false)"};
        return r;
      }
      fail(900, "invalid SQL statement");
    }
    if (t[i].is("GRANT") && t[i + 1].is("EXECUTE") && t[i + 2].is("ON")) {
      const Name n = qualified_name(t, i + 3);
      i = n.next;
      if (!t[i].is("TO")) fail(900, "invalid SQL statement");
      const std::string grantee = t[i + 1].upper;
      i += 2;
      bool option = false;
      if (t[i].is("WITH") && t[i + 1].is("GRANT") && t[i + 2].is("OPTION")) {
        option = true;
        i += 3;
      }
      if (t[i].kind != Tok::End) fail(900, "invalid SQL statement");
      // PUBLIC cannot hold a grant option in PostgreSQL: the option is dropped for it.
      r.value = std::vector<std::string>{"CALL vek_plsql.grant_execute(" + schema_arg(n.owner) + ", " +
                                         sql_literal(lower(n.name)) + ", " + sql_literal(lower(grantee)) + ", " +
                                         (option && grantee != "PUBLIC" ? "true" : "false") + ")"};
      return r;
    }
    fail(900, "invalid SQL statement");
  } catch (const Failure& f) {
    r.error = OracleError{f.code == 6550 ? 24344 : f.code,
                          f.code == 6550 ? "ORA-24344: success with compilation error\n" + f.text : f.text};
  }
  return r;
}

// The compiler's words for a name PostgreSQL did not find: Oracle names the identifier as
// written (VEK.NO_SUCH_UTIL.C_PACKAGE_RELEASE for vek.no_such_util__c_package_release).
std::string pls_text(std::string_view sqlstate, std::string_view message) {
  if (sqlstate == "42883" || sqlstate == "3F000" || sqlstate == "42704") {
    const size_t space = message.find(' ');
    size_t end = message.find_first_of("( ", space + 1);
    if (space != std::string_view::npos && end != std::string_view::npos) {
      std::string name(message.substr(space + 1, end - space - 1));
      if (name.size() > 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      for (size_t at = name.find("__"); at != std::string::npos; at = name.find("__")) name.replace(at, 2, ".");
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return "PLS-00201: identifier '" + name + "' must be declared";
    }
  }
  if (sqlstate == "42P01") return "PL/SQL: ORA-00942: table or view does not exist";
  if (sqlstate == "42703") return "PL/SQL: ORA-00904: invalid identifier (" + std::string(message) + ")";
  return "PLS-00103: " + std::string(message);
}

}  // namespace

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
  Result<BlockTranslation> r = do_translate_block(text, binds);
  std::lock_guard<std::mutex> lock(cache_mutex);
  if (cache.size() > 4096) cache.clear();
  cache.emplace(std::move(key), r);
  return r;
}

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
  return t[i].is("GRANT") && t[1].is("EXECUTE");
}

Result<std::vector<std::string>> translate_ddl(std::string_view text) { return do_translate_ddl(text); }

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
      for (size_t i = 4; i < 9 && message[i] >= '0' && message[i] <= '9'; ++i) code = code * 10 + (message[i] - '0');
      return OracleError{code, std::string(message)};
    }
    return ora(20000, message);
  }
  if (sqlstate.substr(0, 2) == "VU") return ora(6510, "PL/SQL: unhandled user-defined exception");
  if (sqlstate == "20000") return ora(6592, "CASE not found while executing CASE statement");
  if (routine.empty()) return std::nullopt;
  if (routine.substr(0, 5) == "CALL ") routine = routine.substr(5, routine.find('(') - 5);
  std::string name(routine.substr(routine.find('.') == std::string_view::npos ? 0 : routine.find('.') + 1));
  static const std::set<std::string_view> names = {"42601", "42P01", "42883", "3F000", "42704", "42703", "42P02", "42804"};
  if (names.count(sqlstate) == 0) return std::nullopt;
  const std::string_view first_line = context.substr(0, context.find('\n'));
  if (!context.empty() && first_line.find(name + "(") == std::string_view::npos) return std::nullopt;
  return ora(6550, "line 0, column 0:\n" + pls_text(sqlstate, message));
}

}  // namespace vek::oci8::plsql

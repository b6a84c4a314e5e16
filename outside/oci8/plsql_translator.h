// The PL/SQL translator's shared parts: failures, the registry of packages seen, the state of
// one translated unit and the Translator that walks a unit's tokens. Its members live by rule
// family: expressions, SQL and types in plsql_expr.cpp, declarations, blocks and statements in
// plsql_block.cpp; the DDL of packages, triggers and routines is in plsql_ddl.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "outside/oci8/plsql.h"
#include "outside/oci8/plsql_lexer.h"

namespace vek::oci8::plsql::detail {

std::string lower(std::string_view s);
std::string sql_literal(std::string_view s);

// A failure while translating: the Oracle number and text it becomes.
struct Failure {
  int32_t code;
  std::string text;
};

[[noreturn]] void fail(int32_t code, const std::string& why);
[[noreturn]] void compile_fail(const std::string& why);

// Guards the registries below.
extern std::mutex g_mutex;

// Packages whose heads this process translated: name -> owner ("" = the
// creating user's schema).
std::map<std::string, std::string>& seen_packages();

// Base types of the package subtypes seen: "PKG.NAME" -> PostgreSQL type. Routine
// signatures use the base type, so that a variable of it can take an OUT argument.
std::map<std::string, std::string>& seen_subtypes();

// Constants of the package heads seen: "PKG.NAME". A body names its own
// constants without the package.
std::set<std::string>& seen_constants();

bool is_spec_constant(const std::string& pkg, const std::string& name);
std::string subtype_base(const std::string& pkg, const std::string& name);
// A product package or one seen here; owner gets its schema.
bool known_package(const std::string& upper_name, std::string* owner);
std::string member_name(const std::string& owner, const std::string& pkg, const std::string& member);
const std::map<std::string, std::string>& predefined_exceptions();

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
  // a trigger's correlation names (upper) -> NEW or OLD; REFERENCING renames them
  std::map<std::string, std::string> row_names = {{"NEW", "NEW"}, {"OLD", "OLD"}};
  // NEW or OLD for a correlation name of a trigger, else empty
  std::string row_name(const std::string& upper) const {
    if (kind != UnitKind::Trigger) return {};
    auto it = row_names.find(upper);
    return it != row_names.end() ? it->second : std::string();
  }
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
  const RoutineLookup* lookup = nullptr;  // parameter types of called procedures (blocks)
  bool lookup_missed = false;             // a lookup found nothing: do not keep the result
};

// Adds a piece of output with the spacing PL/pgSQL accepts.
void put(std::string& o, std::string_view piece);

class Translator {
 public:
  Translator(const std::vector<Token>& t, Unit& u) : t_(t), u_(u) {}

  size_t pos() const { return p_; }
  void seek(size_t p) { p_ = p; }
  // A position past the end reads as the end token: a statement that runs out of text ends
  // there rather than reading beyond the tokens.
  const Token& cur() const { return at(p_); }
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
  std::string rewrite(size_t a, size_t b, bool sql);
  size_t rewrite_one(std::string& o, size_t i, size_t b, bool sql);
  size_t rewrite_bind(std::string& o, size_t i);
  // A dotted name starting at i: the indexes of its parts.
  std::vector<size_t> chain(size_t i) const;
  // The PostgreSQL name of a package member reference, or "" when the name is not one.
  std::string resolve(const std::vector<size_t>& parts, bool followed_by_paren, bool sql) const;
  std::string typed_call(const std::string& name, size_t a, size_t b);
  std::string cursor_flag(const std::string& upper) const { return "\"" + lower(upper) + "$found\""; }
  std::string row_count_var(const std::string& upper) const { return "\"" + lower(upper) + "$rowcount\""; }
  // What follows an embedded SQL statement when the unit reads SQL%ROWCOUNT.
  std::string after_sql();
  // Resets the row count of cursor c when it opens (its %ROWCOUNT is read).
  std::string count_reset(const std::string& c);
  std::string count_step(const std::string& c);
  size_t rewrite_word(std::string& o, size_t i, size_t b, bool sql);
  // The Oracle text of tokens [a, b), as the SQL translator reads it.
  std::string oracle_text(size_t a, size_t b) const;
  // The statement through the stand-in's SQL translator (empty quotes, outer joins, Oracle
  // functions, ...), its binds put back as this routine's variables; "" when the translator's
  // answer is not one plain statement. Forms it does not know in PL/SQL (INTO, RETURNING INTO,
  // USER, ROWNUM, cursor attributes) stay with this unit's own rewriting.
  std::string through_sql_translator(size_t a, size_t b);
  // An embedded SQL statement in tokens [a, b).
  std::string sql_statement(size_t a, size_t b);
  // UPDATE t SET c = <expression with ROWNUM> [WHERE cond]: rows are numbered in rowid
  // order, as Oracle numbers the rows of such an update.
  std::string update_with_rownum(size_t a, size_t b);

  // ---- types ----

  std::string builtin_type(const std::string& w, const std::string& args) const;
  // The PostgreSQL type for tokens [a, b).
  std::string map_type(size_t a, size_t b);

  // ---- declarations ----

  // Declarations up to BEGIN (or END for a package head).
  std::string declarations();
  void declaration(std::string& o, size_t a, size_t e);
  // TYPE/SUBTYPE inside a block or routine: local names for PostgreSQL types.
  void local_type(size_t a, size_t e);
  // Record fields "f type, ..." in [a, b) as PostgreSQL attributes.
  std::string fields(size_t a, size_t b);
  // Parameters "p [IN|OUT|IN OUT] [NOCOPY] type [DEFAULT e]" in [a, b).
  std::string parameters(size_t a, size_t b, bool routine);

  // ---- blocks and statements ----

  // [DECLARE decls] BEGIN stmts [EXCEPTION handlers] END [name] [;]
  // With decls_first, declarations come before BEGIN without DECLARE (routine bodies).
  std::string block(bool decls_first);
  bool statement_stop() const;
  std::string statements();
  std::string handlers();
  std::string until_word(std::string_view w);
  std::string end_of(std::string_view what);
  std::string statement();
  // Branches "first cond THEN stmts", then "next cond THEN stmts" ..., [ELSE stmts] and
  // END closing, after the text o. Conditions go in parentheses: PL/pgSQL ends them at the
  // first THEN, also one inside a CASE expression.
  std::string conditional(std::string o, std::string_view first, std::string_view next, std::string_view closing);
  std::string for_head();
  std::string simple_statement(size_t a, size_t e);

 private:
  const std::vector<Token>& t_;
  Unit& u_;
  size_t p_ = 0;
};

std::string fnv_hex(std::string_view s);

inline constexpr std::string_view kBodyTag = "$vek_body$";

// Wraps a translated block as a PL/pgSQL body: the helper declarations outside, the block
// itself (with its own declarations and handlers) nested inside.
std::string routine_body(const Unit& u, const std::string& inner, const std::string& tail);

// The statements of one PL/SQL DDL text (plsql.h's translate_ddl).
Result<std::vector<std::string>> do_translate_ddl(std::string_view text);

}  // namespace vek::oci8::plsql::detail

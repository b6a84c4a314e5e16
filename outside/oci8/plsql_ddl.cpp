// PL/SQL DDL: package heads and bodies, triggers, standalone procedures and functions, and
// their DROP, ALTER and GRANT EXECUTE, as PostgreSQL statements.
#include <cstdio>
#include <utility>

#include "outside/oci8/plsql_translator.h"

namespace vek::oci8::plsql::detail {
namespace {

// END [name] [;] closing a package at t[i], and nothing after it.
void package_end(const std::vector<Token>& t, size_t i, const std::string& name) {
  if (!t[i].is("END")) compile_fail("expected END of package " + name);
  ++i;
  // The name after END is optional, but if present it must be this package's own, or it is
  // reported as trailing text.
  if (t[i].is(name)) ++i;
  if (t[i].punct(";")) ++i;
  if (t[i].kind != Tok::End) compile_fail("text after the end of package " + name + " near '" + t[i].text + "'");
}

// An empty owner is carried through the translation: it becomes SQL NULL in the vek_plsql calls,
// no prefix in names, and "$user" in the search path.
struct Name {
  std::string owner;  // as written, may be empty
  std::string name;   // upper
  size_t next = 0;    // token after the name
};

// For a.b starting at i the owner is a, the name is B and next is i + 3; for a bare name next is i
// + 1.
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

// The NULL is left unquoted so that the called procedure receives a null and not a schema with
// that name.
std::string schema_arg(const std::string& owner) {
  return owner.empty() ? std::string("NULL") : sql_literal(lower(owner));
}

std::string qualified(const std::string& owner, const std::string& name) {
  return owner.empty() ? lower(name) : lower(owner) + "." + lower(name);
}

// PL/SQL runs with its owner's rights by default, which SECURITY DEFINER reproduces. The path is
// fixed so that names resolve in the owner's schema and not the caller's; inside such a routine
// "$user" is the routine's owner. pg_temp stands last so that temporary objects do not hide
// permanent ones.
std::string search_path(const std::string& owner) {
  return " SECURITY DEFINER SET search_path = " + (owner.empty() ? std::string("\"$user\"") : lower(owner)) +
         ", oracle, public, pg_catalog, pg_temp";
}

// PROCEDURE/FUNCTION name [(params)] [RETURN type] IS|AS ... END [name];  starting at i.
// Returns the CREATE statement; next is set past the routine.
std::string routine_ddl(const std::vector<Token>& t, size_t i, Unit u, const std::string& pg_name,
                        size_t& next, bool* declaration_only) {
  const bool function = t[i].is("FUNCTION");
  // u arrives by value, so what one routine declares does not reach the caller's Unit. The
  // exception counter is a pointer and stays shared.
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
  // A heading ending in ';' is a forward declaration. It yields no statement, and next points past
  // it so that package_body() can go on with the following routine.
  if (t[j].punct(";")) {
    if (declaration_only != nullptr) *declaration_only = true;
    next = j + 1;
    return {};
  }
  if (!(t[j].is("IS") || t[j].is("AS"))) compile_fail("expected IS or AS in " + n.name);
  ++j;
  // The routine's extent: from IS to its END, for the prescan.
  tr.prescan(j, t.size());
  // block() reads from the current position, so that must be set here. parameters() and map_type()
  // get explicit ranges.
  tr.seek(j);
  // Drops the schema: own.pkg__run becomes pkg__run. It has to be set before block() runs, because
  // handlers() writes the name into its check for OTHERS.
  u.routine = pg_name.substr(pg_name.find('.') == std::string::npos ? 0 : pg_name.find('.') + 1);
  // Comes before block(), since the parameter names must be in vars by the time the body's
  // assignments are translated.
  std::string params = params_a != 0 ? tr.parameters(params_a, params_b, true) : std::string();
  std::string ret = function ? tr.map_type(ret_a, ret_b) : std::string();
  // IS has been passed and stands in for DECLARE, hence true.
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
  // Passes NOT NULL, so v ends on the ':=' or DEFAULT, or on e when there is no value. For total
  // NUMBER := 0 the initial value is the text 0; without a value it is NULL.
  if (v < e && t[v].is("NOT")) v += 2;
  const std::string init = v < e ? tr.rewrite(v + 1, e, false) : std::string("NULL");
  if (constant && v >= e) compile_fail("constant " + name + " without a value");
  {
    // The set is shared beyond this call and guarded by g_mutex, which is held just for the
    // insertion.
    std::lock_guard<std::mutex> lock(g_mutex);
    seen_constants().insert(n.name + "." + name);  // read like a constant: pkg.name
  }
  // Type and initial value are passed as string literals, that is as SQL text. The last two flags
  // say whether the variable may be changed, false for a constant, and whether it goes away with
  // the body.
  return "CALL vek_plsql.declare_variable(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) + ", " +
         sql_literal(lower(name)) + ", " + sql_literal(type) + ", " + sql_literal(init) + ", " +
         (constant ? "false" : "true") + ", " + (in_body ? "true" : "false") + ")";
}

// Only the owner and the grantees of the package run its routines (the server's default is
// every user).
std::string seal_package(const Name& n) {
  return "CALL vek_plsql.seal_package(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) + ")";
}

// The order of the result matters: the old package is dropped, then types, variables and constants
// follow in source order because later ones may refer to earlier ones, then the describing
// functions, the recompilation of the body and the sealing.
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
  // The CREATE TYPE, DOMAIN and constant FUNCTION statements below have no OR REPLACE, so they
  // rely on the old objects being gone.
  out.push_back("CALL vek_plsql.drop_package(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) +
                ", false, true)");
  // The routines the head declares: the package's grants reach these and none of the body's own.
  std::string declared;
  while (!t[i].is("END") && t[i].kind != Tok::End) {
    if (t[i].is("PROCEDURE") || t[i].is("FUNCTION")) {
      const size_t e = tr.stmt_end(i);
      if (t[e].kind == Tok::End) compile_fail("declaration without ';'");
      // The head contributes just the routine's name; the function or procedure itself is created
      // from the package body.
      if (t[i + 1].kind == Tok::Word)
        declared += (declared.empty() ? "" : ", ") + sql_literal(lower(t[i + 1].upper));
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
      // Passes TYPE, the name and IS, leaving j on the definition.
      size_t j = i + 3;
      if (t[i].is("SUBTYPE")) {
        const std::string base = tr.map_type(j, e);
        out.push_back("CREATE DOMAIN " + pg + " AS " + base);
        std::lock_guard<std::mutex> lock(g_mutex);
        // Besides creating the domain, the base type is remembered under PKG.NAME, so that it is
        // known on this side without asking the server.
        seen_subtypes()[n.name + "." + name] = base;
      } else if (t[j].is("RECORD")) {
        out.push_back("CREATE TYPE " + pg + " AS (" + tr.fields(j + 2, tr.matching_paren(j + 1)) + ")");
      } else if (t[j].is("TABLE") && t[j + 1].is("OF")) {
        const size_t end = tr.find(j + 2, [&](const Token& k, size_t x) { return x >= e || k.is("INDEX") || k.is("NOT"); });
        // PostgreSQL has no statement that names an array type, so a domain over the array gives
        // it the package's name. The same is done for refcursor below.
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
    // Ordinary variables become session state. Constants of the head take the path below and turn
    // into functions.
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
    // The value is fixed, so an IMMUTABLE function can return it. The CAST gives the result the
    // declared type even where the expression has another one.
    out.push_back("CREATE FUNCTION " + prefix + lower(name) + "() RETURNS " + type +
                  " LANGUAGE sql IMMUTABLE AS $vek_const$ SELECT CAST(" + tr.rewrite(assign + 1, e, true) + " AS " +
                  type + ") $vek_const$");
    i = e + 1;
  }
  package_end(t, i, n.name);
  out.push_back("CREATE OR REPLACE FUNCTION " + prefix + "vek$spec() RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT " +
                sql_literal(lower(n.name)) + "::text $$");
  // The cast is needed for a head without routines: PostgreSQL cannot tell the element type of an
  // empty ARRAY[].
  out.push_back("CREATE OR REPLACE FUNCTION " + prefix +
                "vek$routines() RETURNS text[] LANGUAGE sql IMMUTABLE AS $$ SELECT ARRAY[" +
                declared + "]::text[] $$");
  // A body loaded before stays usable when it still compiles against the new head.
  out.push_back("CALL vek_plsql.compile_package(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) +
                ", true)");
  // Sealing comes last so that the functions created above exist when it runs.
  out.push_back(seal_package(n));
  std::lock_guard<std::mutex> lock(g_mutex);
  // Reached once the whole head has been translated; a failure before this point throws and leaves
  // the package unregistered here.
  seen_packages()[n.name] = n.owner;
  return out;
}

// Goes over the tokens in stages: first it collects routine names, then translates the leading
// variables, then the routines. Last it puts the statements together, so a failure anywhere
// returns none of them.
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
        // The word after END closes a construct and must not open another. BEGIN IF a THEN x; END
        // IF; END gives depths 1 and 2, then 1 at the first END, the IF after it is ignored, and
        // the last END returns to 0.
        if (!(j > 0 && t[j - 1].is("END"))) ++depth;
      }
      if (t[j].is("END")) --depth;
      // Depth 0 lies outside the executable parts, where routine headings stand. Names are
      // gathered before any translation, so a routine can call one that is defined further down.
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
  // Declared outside the loop because every routine gets a fresh copy of base: the shared counter
  // keeps exception codes distinct throughout the body.
  int counter = 0;
  // Variables and constants of the body: session state like the head's variables, visible
  // to the body's routines only by their plain names.
  {
    Unit u = base;
    u.exception_counter = &counter;
    Translator tr(t, u);
    // Variables must precede the routines. Once the first PROCEDURE or FUNCTION is reached, the
    // later loop accepts nothing else.
    while (t[i].kind == Tok::Word && !t[i].is("PROCEDURE") && !t[i].is("FUNCTION") && !t[i].is("END") &&
           !t[i].is("BEGIN")) {
      if (t[i].is("TYPE") || t[i].is("SUBTYPE") || t[i].is("CURSOR") || t[i].is("PRAGMA") ||
          t[i + 1].is("EXCEPTION")) {
        compile_fail("declare " + t[i].upper + " " + t[i + 1].text + " in the package head");
      }
      const size_t e = tr.stmt_end(i);
      if (t[e].kind == Tok::End) compile_fail("declaration without ';'");
      routines.push_back(package_variable(tr, t, i, e, n, true));
      // Added to base and not to u, since the Units of the routines are copied from base
      // afterwards. A variable is read through a function named like a routine, which is why it
      // joins own_routines.
      base.own_routines.insert(t[i].upper);
      i = e + 1;
    }
  }
  while (!t[i].is("END") && !t[i].is("BEGIN") && t[i].kind != Tok::End) {
    if (!(t[i].is("PROCEDURE") || t[i].is("FUNCTION"))) {
      compile_fail("only declarations, procedures and functions are supported in a package body, near '" +
                   t[i].text + "'");
    }
    // A fresh copy for each routine keeps variables, cursors and exceptions declared in one from
    // being seen in the next.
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
  package_end(t, i, n.name);
  std::vector<std::string> out;
  out.push_back("CALL vek_plsql.require_package(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) + ")");
  // Placed after require_package and before the new statements, so that the old body goes just
  // when the package is there and does not collide with the new one.
  out.push_back("CALL vek_plsql.drop_package(" + schema_arg(n.owner) + ", " + sql_literal(lower(n.name)) +
                ", true, false)");
  std::string source = "ARRAY[";
  for (size_t k = 0; k < routines.size(); ++k) {
    out.push_back(routines[k]);
    // The text of each statement is kept as well, in creation order with variables first, and the
    // vek$body function returns it as an array.
    source += (k > 0 ? ", " : "") + sql_literal(routines[k]);
  }
  source += "]::text[]";
  // The stored statements contain dollar quotes of their own, so this one needs its own tag; the
  // same tag inside a statement would end the function's text early.
  out.push_back("CREATE OR REPLACE FUNCTION " + member_name(n.owner, n.name, "vek$body") +
                "() RETURNS text[] LANGUAGE sql IMMUTABLE AS $vek_src$ SELECT " + source + " $vek_src$");
  out.push_back(seal_package(n));
  return out;
}

// Oracle keeps the code inside the trigger, while PostgreSQL needs a trigger function, so one
// CREATE TRIGGER becomes a function, a cleanup call and the trigger, in that order because the
// trigger refers to the function.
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
        // Reads the column list up to the next OR or ON. The commas are skipped and written anew,
        // so UPDATE OF a, b OR INSERT keeps both columns and goes on with the next event.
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
  Unit u;
  u.kind = UnitKind::Trigger;
  // REFERENCING {NEW|OLD} [AS] name ...: the body and WHEN name the rows so instead
  if (t[i].is("REFERENCING")) {
    ++i;
    u.row_names.clear();
    while (t[i].is("NEW") || t[i].is("OLD")) {
      const std::string row = t[i].upper;
      // Lands on the new name, whether or not AS is written. NEW AS n stores N with the value NEW.
      i += t[i + 1].is("AS") ? 2U : 1U;
      if (t[i].kind != Tok::Word) compile_fail("expected a correlation name after " + row);
      u.row_names[t[i].upper] = row;
      ++i;
    }
    // A row that REFERENCING does not mention keeps its usual name. After REFERENCING NEW AS n the
    // map holds N for NEW and OLD for OLD.
    for (const char* row : {"NEW", "OLD"}) {
      bool renamed = false;
      for (const auto& [name, which] : u.row_names) renamed = renamed || which == row;
      if (!renamed) u.row_names[row] = row;
    }
  }
  bool row = false;
  if (t[i].is("FOR") && t[i + 1].is("EACH") && t[i + 2].is("ROW")) {
    row = true;
    i += 3;
  }
  int counter = 0;
  u.exception_counter = &counter;
  // A trigger written without a schema takes the one given for its table.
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
      // In WHEN the rows are written without a colon. A row name followed by a dot is replaced by
      // NEW or OLD, so n.sal becomes a reference to NEW.sal; without the dot the token is treated
      // as an ordinary one.
      if (const std::string row_of = u.row_name(t[j].upper); !row_of.empty() && t[j + 1].punct(".")) {
        put(c, row_of);
      } else {
        size_t k = tr.rewrite_one(c, j, close, true);
        // rewrite_one() returns the index after what it consumed, and the loop's own increment
        // would skip one token more.
        j = k - 1;
      }
    }
    when = " WHEN (" + c + ")";
    i = close + 1;
  }
  tr.prescan(i, t.size());
  tr.seek(i);
  // A trigger body starts with its own DECLARE or BEGIN, so false is passed.
  std::string inner = tr.block(false);
  if (!tr.at_end()) compile_fail("text after the end of the trigger");
  const std::string fn = qualified(owner, fn_name);
  // The return value matters for row triggers that run BEFORE or INSTEAD OF: a NULL there would
  // cancel the operation on the row. DELETE has no NEW row, so it returns OLD. In the other cases
  // PostgreSQL ignores the value.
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

}  // namespace

// Turns one DDL statement into the list of PostgreSQL statements that have to run in that order.
// The helpers report errors by throwing Failure, which is caught here, so a caller finds either
// the list or an error in the result.
Result<std::vector<std::string>> do_translate_ddl(std::string_view text) {
  Result<std::vector<std::string>> r;
  try {
    std::vector<Token> t;
    std::string why;
    if (!lex(text, t, why)) compile_fail(why);
    // The token list ends with Tok::End, which is why the slash is looked for one place before the
    // last and erased there.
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
        // i stands behind IS or AS here, on the first declaration.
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
        // as in Oracle, only its owner runs it until GRANT EXECUTE (the server lets everyone)
        r.value = std::vector<std::string>{"CALL vek_plsql.drop_routine(" + schema_arg(n.owner) + ", " +
                                               sql_literal(lower(n.name)) + ", false)",
                                           std::move(s),
                                           "REVOKE EXECUTE ON ROUTINE " + qualified(n.owner, n.name) +
                                               " FROM PUBLIC"};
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
        // n.next is the token after the possibly qualified name. ENABLE and DISABLE are the
        // accepted actions and are passed on as true and false.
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
      // One grantee is accepted. A comma and a second name leave a token here and end in error
      // 900.
      if (t[i].kind != Tok::End) fail(900, "invalid SQL statement");
      // PUBLIC cannot hold a grant option in PostgreSQL: the option is dropped for it.
      r.value = std::vector<std::string>{"CALL vek_plsql.grant_execute(" + schema_arg(n.owner) + ", " +
                                         sql_literal(lower(n.name)) + ", " + sql_literal(lower(grantee)) + ", " +
                                         (option && grantee != "PUBLIC" ? "true" : "false") + ")"};
      return r;
    }
    fail(900, "invalid SQL statement");
  } catch (const Failure& f) {
    // Code 6550, raised for instance for an undeclared identifier, is reported for DDL as 24344
    // with its own line placed before the original text. Other codes, such as 900, pass through
    // unchanged.
    r.error = OracleError{f.code == 6550 ? 24344 : f.code,
                          f.code == 6550 ? "ORA-24344: success with compilation error\n" + f.text : f.text};
  }
  return r;
}

}  // namespace vek::oci8::plsql::detail

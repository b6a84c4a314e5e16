// The Translator's expression rules: binds, names of package members, embedded SQL through
// the stand-in's SQL translator, and PL/SQL types.
#include <cstdio>
#include <utility>

#include "outside/oci8/plsql_translator.h"
#include "outside/oci8/translate.h"

namespace vek::oci8::plsql::detail {

// Rewrites a range of PL/SQL tokens into PL/pgSQL text. rewrite walks the range with rewrite_one,
// which appends to the output and returns the index of the next unread token, so one step may
// consume several. Words go through chain, which collects a dotted name, and resolve, which
// recognises package members. Whole statements enter at sql_statement, which tries the SQL
// translator first and falls back to the token rules; map_type handles types. All share the tokens
// t_ and the unit u_, and some steps also record in u_ what the routine needs declared.
std::string Translator::rewrite(size_t a, size_t b, bool sql) {
  std::string o;
  for (size_t i = a; i < b;) i = rewrite_one(o, i, b, sql);
  return o;
}

// Each case must return an index beyond i, or the loop in rewrite would not end. Strings still
// carry their quotes from the lexer, so they are copied as they are.
size_t Translator::rewrite_one(std::string& o, size_t i, size_t b, bool sql) {
  const Token& k = t_[i];
  switch (k.kind) {
    case Tok::Bind:
      return rewrite_bind(o, i);
    // The lexer stripped the double quotes; without them PostgreSQL would fold the name to lower
    // case.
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
    // Returning b ends the caller's loop at once.
    case Tok::End:
      return b;
  }
  return i + 1;
}

size_t Translator::rewrite_bind(std::string& o, size_t i) {
  const Token& k = t_[i];
  // Row names are tried before the unit kind is checked, so they are accepted outside a block,
  // where any other bind is a compile error.
  if (const std::string row = u_.row_name(k.upper); !row.empty()) {
    put(o, row);
    return i + 1;
  }
  if (u_.kind != UnitKind::Block) compile_fail("bind variable ':" + k.text + "' outside a block");
  auto it = u_.binds.find(k.upper);
  if (it == u_.binds.end()) fail(1008, "not all variables bound");
  // The name is built from the upper-case form, so :Abc and :ABC both become "bind$abc".
  put(o, "\"bind$" + lower(k.upper) + "\"");
  // A PL/SQL-table bind: an element :x(i), or :x.COUNT / FIRST / LAST.
  const std::string& type = it->second.pg_type;
  // Only an array type, one ending in [], has elements and methods. For a scalar the tokens after
  // the bind are left to the next step.
  if (type.size() < 2 || type.compare(type.size() - 2, 2, "[]") != 0) return i + 1;
  if (t_[i + 1].punct("(")) {
    const size_t close = matching_paren(i + 1);
    // The index is an expression of its own and may hold further binds or calls: :x(i) becomes
    // "bind$x"[i].
    o += "[" + rewrite(i + 2, close, false) + "]";
    return close + 1;
  }
  // Looking two tokens ahead stays in range, because a "." is never the closing End token.
  if (t_[i + 1].punct(".") && (t_[i + 2].is("COUNT") || t_[i + 2].is("FIRST") || t_[i + 2].is("LAST"))) {
    const std::string v = "\"bind$" + lower(k.upper) + "\"";
    // The name was already written above but now has to stand inside a function call, so exactly
    // its length is cut from the end first.
    o.resize(o.size() - v.size());
    const std::string& m = t_[i + 2].upper;
    // cardinality of a null array is null, hence the COALESCE to 0 for COUNT. FIRST and LAST stay
    // null for an empty array.
    put(o, m == "COUNT" ? "COALESCE(cardinality(" + v + "), 0)"
                        : std::string(m == "FIRST" ? "array_lower(" : "array_upper(") + v + ", 1)");
    return i + 3;
  }
  return i + 1;
}

// Returns the token indexes of the name's parts without the dots: a.b.c starting at 5 gives {5, 7,
// 9}. A dot followed by anything but a word or quoted name, as in t.*, ends the chain and stays
// unread.
std::vector<size_t> Translator::chain(size_t i) const {
  std::vector<size_t> parts{i};
  while (t_[parts.back() + 1].punct(".") &&
         (t_[parts.back() + 2].kind == Tok::Word || t_[parts.back() + 2].kind == Tok::Quoted)) {
    parts.push_back(parts.back() + 2);
  }
  return parts;
}

// Returns the full name of a package member, or an empty string when the name is something else
// and the caller should try its next rule. Three parts are read as owner, package and member, two
// as package and member, and one as a member of the unit's own package.
std::string Translator::resolve(const std::vector<size_t>& parts, bool followed_by_paren, bool sql) const {
  if (parts.size() == 3) {
    std::string owner;
    const std::string& pkg = t_[parts[1]].upper;
    // Inside SQL three parts can also be schema, table and column, so a parenthesis or a
    // recognised package is required. Outside SQL they are taken as a member straight away.
    if (!sql || followed_by_paren || known_package(pkg, &owner) || pkg == u_.pkg) {
      return member_name(t_[parts[0]].text, pkg, t_[parts[2]].upper);
    }
    return {};
  }
  if (parts.size() == 2) {
    const std::string& pkg = t_[parts[0]].upper;
    // The unit's own package comes before the lookup of known packages, so its members get the
    // unit's own owner.
    if (!u_.pkg.empty() && pkg == u_.pkg) return member_name(u_.owner, pkg, t_[parts[1]].upper);
    std::string owner;
    if (known_package(pkg, &owner)) return member_name(owner, pkg, t_[parts[1]].upper);
    return {};
  }
  // A declared variable hides a package member of the same name, so vars is checked before
  // routines and constants.
  if (parts.size() == 1 && !u_.pkg.empty() && u_.vars.count(t_[parts[0]].upper) == 0 &&
      (u_.own_routines.count(t_[parts[0]].upper) != 0 || is_spec_constant(u_.pkg, t_[parts[0]].upper))) {
    return member_name(u_.owner, u_.pkg, t_[parts[0]].upper);
  }
  return {};
}

// The returned text has to follow the SQL statement directly, since ROW_COUNT describes the latest
// command. The variable it fills is what SQL%ROWCOUNT reads in rewrite_word.
std::string Translator::after_sql() {
  if (!u_.sql_row_count) return {};
  u_.extra_decls.push_back("\"vek$rowcount\" integer;");
  return " GET DIAGNOSTICS \"vek$rowcount\" = ROW_COUNT;";
}

// Gives no text unless c is in row_counts. Otherwise it also asks for the counter's declaration.
std::string Translator::count_reset(const std::string& c) {
  if (u_.row_counts.count(c) == 0) return {};
  u_.extra_decls.push_back(row_count_var(c) + " integer;");
  return " " + row_count_var(c) + " := 0;";
}

// Unlike count_reset, this neither checks row_counts nor declares the counter, so the caller has
// to know that it exists. COALESCE makes the first step from null give 1.
std::string Translator::count_step(const std::string& c) {
  return " " + row_count_var(c) + " := COALESCE(" + row_count_var(c) + ", 0) + 1;";
}

// The rules run from the most specific to the plainest: null tests, % attributes, sequences,
// special words, collection methods, package members, indexed collections, then an ordinary name.
// Moving one changes which meaning wins for a name that fits several.
size_t Translator::rewrite_word(std::string& o, size_t i, size_t b, bool sql) {
  const std::vector<size_t> parts = chain(i);
  const size_t after = parts.back() + 1;
  const Token& first = t_[i];
  // x IS [NOT] NULL: whether the value itself is null, as in SQL (translate_query.cpp).
  if (first.is("IS") && parts.size() == 1 && i + 1 < b) {
    // Only IS is replaced and NULL is left for the next step, so the sense looks reversed: x IS
    // NULL becomes x IS NOT DISTINCT FROM NULL.
    if (t_[i + 1].is("NULL")) {
      put(o, "IS NOT DISTINCT FROM");
      return i + 1;
    }
    if (i + 2 < b && t_[i + 1].is("NOT") && t_[i + 2].is("NULL")) {
      put(o, "IS DISTINCT FROM");
      // Skips IS and NOT, leaving NULL to be copied next.
      return i + 2;
    }
  }
  // Cursor and type attributes.
  if (after < b && t_[after].punct("%") && t_[after + 1].kind == Tok::Word) {
    const std::string& attr = t_[after + 1].upper;
    const std::string& name = t_[parts.back()].upper;
    if (attr == "FOUND" || attr == "NOTFOUND") {
      // PL/pgSQL's own FOUND reflects the last statement, which is what SQL%FOUND asks. A named
      // cursor has its own flag, so that other statements do not disturb it.
      const bool sql_cursor = parts.size() == 1 && name == "SQL";
      std::string v = sql_cursor ? "FOUND" : cursor_flag(name);
      put(o, attr == "FOUND" ? v : "(NOT " + v + ")");
      return after + 2;
    }
    if (attr == "ISOPEN") {
      // The implicit SQL cursor is already closed once its statement has finished, so the answer
      // is a constant.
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
  // seq.NEXTVAL and owner.seq.CURRVAL, in statements and expressions alike.
  if (parts.size() >= 2 && t_[parts.back()].kind == Tok::Word &&
      (t_[parts.back()].is("NEXTVAL") || t_[parts.back()].is("CURRVAL"))) {
    std::string sequence;
    // The sequence name travels as a string that nextval parses like an identifier. Plain parts
    // are lower-cased to match PostgreSQL's folding and quoted parts keep their quotes:
    // Hr.Seq.NEXTVAL passes hr.seq.
    for (size_t pi = 0; pi + 1 < parts.size(); ++pi) {
      if (pi > 0) sequence += '.';
      sequence += t_[parts[pi]].kind == Tok::Quoted ? "\"" + t_[parts[pi]].text + "\""
                                                    : lower(t_[parts[pi]].text);
    }
    put(o, std::string(t_[parts.back()].is("NEXTVAL") ? "nextval(" : "currval(") +
               sql_literal(sequence) + ")");
    return after;
  }
  if (parts.size() == 1 && first.kind == Tok::Word) {
    const std::string& w = first.upper;
    if (w == "SQLCODE") {
      // PL/pgSQL defines SQLSTATE and SQLERRM only inside an exception handler. Elsewhere the
      // success value 0 is written instead.
      put(o, u_.handlers > 0 ? "vek_plsql.sqlcode(SQLSTATE, SQLERRM)" : "0");
      return i + 1;
    }
    // SQLERRM with an argument is a different call and falls through to the rules below.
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
      // Whole seconds without a time zone, the same shape as the timestamp(0) that builtin_type
      // gives DATE.
      put(o, "LOCALTIMESTAMP(0)");
      return i + 1;
    }
    // After a dot, USER is a field or column name and must stay.
    if (w == "USER" && !(i > 0 && t_[i - 1].punct("."))) {
      put(o, "upper(session_user::text)");
      return i + 1;
    }
    if (w == "ROWID") {
      put(o, std::string(kRowidColumn));
      return i + 1;
    }
    // ROWNUM in the SET list of an UPDATE is replaced by update_with_rownum and does not get here;
    // one in its WHERE clause does.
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
    // PL/SQL lets a call without arguments omit its parentheses, but PostgreSQL would read the
    // bare name as a column.
    put(o, paren ? resolved : resolved + "()");
    return after;
  }
  // A declared collection indexed with (n).
  if (parts.size() == 1 && paren && u_.vars.count(first.upper) != 0) {
    const size_t close = matching_paren(after);
    const std::string index = rewrite(after + 1, close, sql);
    // x[n] (and x[n].f) where it is assigned; a read of an element that is not there is
    // NO_DATA_FOUND, and a field of a read element needs the element in parentheses
    size_t end = close + 1;
    std::string fields_text;
    // The fields are collected before choosing a form, because the := that marks a target comes
    // after them. For x(2).f, a target becomes x[2].f and a read becomes (vek_plsql.element(x,
    // 2)).f.
    while (at(end).punct(".") && at(end + 1).kind == Tok::Word) {
      fields_text += "." + at(end + 1).text;
      end += 2;
    }
    if (at(end).punct(":=")) {
      put(o, first.text + "[" + index + "]" + fields_text);
    } else {
      const std::string read = "vek_plsql.element(" + first.text + ", " + index + ")";
      put(o, fields_text.empty() ? read : "(" + read + ")" + fields_text);
    }
    return end;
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

// Rebuilds source text from tokens for the SQL translator, restoring the double quotes and colons
// that the lexer removed.
std::string Translator::oracle_text(size_t a, size_t b) const {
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

// An empty result means that this route does not apply and sql_statement should use the token
// rules. Otherwise the statement is translated, its $n parameters are turned back into variable
// names, and the text is lexed again for the unit's own rules.
std::string Translator::through_sql_translator(size_t a, size_t b) {
  for (size_t i = a; i < b; ++i) {
    const Token& k = t_[i];
    // These need the token rules of this unit, such as the STRICT form of INTO.
    if (k.is("INTO") || k.is("USER") || k.is("ROWNUM") || k.punct("%")) return {};
    if (k.kind == Tok::Bind && t_[i + 1].punct("(")) return {};  // an element of a table bind
  }
  const Translation tr = translate(oracle_text(a, b), nullptr);
  // The result is spliced in where one statement stood, so several statements or a separate
  // returning part cannot be used.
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
    // A doubled quote flips the flag twice and leaves it unchanged, so $1 inside a literal is not
    // taken for a parameter.
    if (c == '\'') in_string = !in_string;
    if (!in_string && c == '$' && i + 1 < pg.size() && pg[i + 1] >= '0' && pg[i + 1] <= '9') {
      size_t j = i + 1;
      size_t k = 0;
      while (j < pg.size() && pg[j] >= '0' && pg[j] <= '9') k = k * 10 + static_cast<size_t>(pg[j++] - '0');
      // Parameters count from 1 while the vector counts from 0: $1 is params[0], and $0 has no
      // entry.
      if (k == 0 || k > tr.params.size()) return {};
      const std::string& name = tr.params[k - 1];
      if (const std::string row = u_.row_name(name); !row.empty()) {
        out += row;
      } else if (u_.kind == UnitKind::Block && u_.binds.count(name) != 0) {
        out += "\"bind$" + lower(name) + "\"";
      } else if (u_.kind == UnitKind::Block) {
        fail(1008, "not all variables bound");
      } else {
        compile_fail("bind variable ':" + name + "' outside a block");
      }
      // The loop's own ++i then lands just after the last digit: for $12 at 5, j is 8 and i
      // becomes 7.
      i = j - 1;
      continue;
    }
    out += c;
  }
  // Package references and the rest of this unit's rules still apply to the result.
  std::vector<Token> toks;
  std::string why;
  if (!lex(out, toks, why)) return {};
  // The second pass works on a copy, because it needs another unit kind. Only found_flags is
  // merged back; anything else it records in the copy is dropped.
  Unit copy = u_;
  copy.kind = UnitKind::Routine;  // no binds are left in the text
  Translator inner(toks, copy);
  std::string r = inner.rewrite(0, toks.size() - 1, true);
  u_.found_flags.insert(copy.found_flags.begin(), copy.found_flags.end());
  return r;
}

std::string Translator::sql_statement(size_t a, size_t b) {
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
      // STRICT makes PL/pgSQL raise an error for no row or for more than one, as Oracle's SELECT
      // INTO does.
      return rewrite(a, into, true) + " INTO STRICT " + rewrite(into + 1, b, true);
    }
  }
  return rewrite(a, b, true);
}

// PostgreSQL has no ROWNUM, so a subquery numbers the matching rows in row id order and the UPDATE
// joins to it by row id. In UPDATE t SET n = ROWNUM, the value becomes vek$n.vek$rn.
std::string Translator::update_with_rownum(size_t a, size_t b) {
  size_t i = a + 1;
  const std::vector<size_t> parts = chain(i);
  std::string table = rewrite(i, parts.back() + 1, true);
  i = parts.back() + 1;
  // The target gets the alias vek$u below, so an alias in the source is refused.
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
  // Without a WHERE clause every row is numbered.
  std::string cond = where < b ? rewrite(where + 1, b, true) : "TRUE";
  const std::string rid(kRowidColumn);
  return "UPDATE " + table + " AS vek$u SET " + set + " FROM (SELECT " + rid +
         " AS vek$rid, row_number() OVER (ORDER BY " + rid + ") AS vek$rn FROM " + table +
         " WHERE " + cond + ") AS vek$n WHERE vek$u." + rid + " = vek$n.vek$rid";
}

// Expects an upper-case name and returns an empty string for one it does not know. Only the
// numeric family keeps its arguments: NUMBER(10,2) becomes numeric(10,2), while TIMESTAMP(3)
// becomes plain timestamp.
std::string Translator::builtin_type(const std::string& w, const std::string& args) const {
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

std::string Translator::map_type(size_t a, size_t b) {
  if (a >= b) compile_fail("missing type");
  // Two-word types come first, since the lookup below sees one word: LONG RAW would otherwise
  // become text through LONG.
  if (t_[a].is("REF") && a + 1 < b && t_[a + 1].is("CURSOR")) return "refcursor";
  if (t_[a].is("LONG") && a + 1 < b && t_[a + 1].is("RAW")) return "bytea";
  if (t_[a].is("DOUBLE") && a + 1 < b && t_[a + 1].is("PRECISION")) return "double precision";
  const std::vector<size_t> parts = chain(a);
  const size_t after = parts.back() + 1;
  if (after < b && t_[after].punct("%")) {
    const std::string attr = t_[after + 1].upper;
    // A cursor has no named row type in PL/pgSQL, so its rows go into a generic record. Other
    // anchors keep their % form through rewrite.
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
    // Built-in names win over the unit's local types, and those over the package's types.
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
    // Only the last two parts count, so owner.pkg.type and pkg.type find the same subtype.
    const std::string base = subtype_base(t_[parts[parts.size() - 2]].upper, t_[parts.back()].upper);
    if (!base.empty()) return base;
  }
  const std::string resolved = resolve(parts, false, false);
  if (!resolved.empty()) return resolved;
  return rewrite(a, b, true);
}

}  // namespace vek::oci8::plsql::detail

// The Translator's block rules: declarations, local types, parameters, blocks with their
// exception handlers, and the statements of PL/SQL.
#include <cstdio>
#include <utility>

#include "outside/oci8/plsql_translator.h"

namespace vek::oci8::plsql::detail {

// Works from p_ to the section's BEGIN, cutting at semicolons: declaration() gets the range from
// the first token up to but not including the ';', and p_ then moves past it. Reaching Tok::End
// instead of a ';' means the text stops in the middle of a declaration.
std::string Translator::declarations() {
  std::string o;
  while (!at_end() && !cur().is("BEGIN")) {
    const size_t e = stmt_end(p_);
    if (t_[e].kind == Tok::End) compile_fail("declaration without ';'");
    declaration(o, p_, e);
    p_ = e + 1;
  }
  return o;
}

void Translator::declaration(std::string& o, size_t a, size_t e) {
  const Token& k = t_[a];
  if (k.is("PRAGMA")) return;
  if (k.is("CURSOR")) {
    const std::string name = t_[a + 1].upper;
    size_t i = a + 2;
    std::string params;
    if (t_[i].punct("(")) {
      const size_t close = matching_paren(i);
      // PL/pgSQL cursor arguments carry no mode, hence the false: parameters() then leaves IN and
      // OUT out.
      params = "(" + parameters(i + 1, close, false) + ")";
      i = close + 1;
    }
    // A cursor's RETURN type has no counterpart in PL/pgSQL, where the query itself fixes the row
    // shape, so everything up to IS is skipped.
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
    // PostgreSQL identifies an error by an SQLSTATE of five characters, so the name is mapped to
    // one. The counter is raised before use, which makes the first exception VU001. It sits behind
    // a pointer so that several Units can share one numbering.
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
  // A name in cursor_used without a CURSOR declaration holds a cursor reference, so refcursor
  // replaces whatever type it was mapped to.
  if (u_.cursor_used.count(name) != 0 && u_.cursors.count(name) == 0) type = "refcursor";
  // simple_statement() consults vars on assignment: a name missing there may be a package
  // variable, which is set through a function call.
  u_.vars.insert(name);
  d += " " + type;
  i = type_end;
  if (i < e && t_[i].is("NOT")) {
    d += " NOT NULL";
    // Steps over NOT and NULL. For n NUMBER NOT NULL DEFAULT 5 the type range ends at NOT, this
    // lands on DEFAULT, and the output ends in NOT NULL := 5.
    i += 2;
  }
  if (i < e && (t_[i].punct(":=") || t_[i].is("DEFAULT"))) d += " := " + rewrite(i + 1, e, false);
  put(o, d + ";");
}

// PL/pgSQL cannot declare types inside a block, so no declaration text results. The name is
// entered in local_types with the PostgreSQL type that stands for it.
void Translator::local_type(size_t a, size_t e) {
  const std::string name = t_[a + 1].upper;
  size_t i = a + 2;
  if (!t_[i].is("IS")) compile_fail("expected IS in type " + name);
  ++i;
  if (t_[a].is("SUBTYPE")) {
    u_.local_types[name] = map_type(i, e);
    return;
  }
  if (t_[i].is("RECORD")) {
    // A record needs a real composite type in the schema, and type_prefix supplies its name.
    // Without a prefix there is nothing to create it under.
    if (u_.type_prefix.empty()) compile_fail("record type " + name + " must be declared in a package");
    const size_t close = matching_paren(i + 1);
    const std::string pg = u_.type_prefix + lower(name);
    // CREATE TYPE has no OR REPLACE form, so a type left from an earlier run must go first.
    // CASCADE takes the objects depending on it along.
    u_.pre.push_back("DROP TYPE IF EXISTS " + pg + " CASCADE");
    u_.pre.push_back("CREATE TYPE " + pg + " AS (" + fields(i + 2, close) + ")");
    u_.local_types[name] = pg;
    return;
  }
  if (t_[i].is("TABLE") && t_[i + 1].is("OF")) {
    // The element type stops before INDEX BY or NOT NULL. Both clauses are dropped, so associative
    // arrays and nested tables alike become plain arrays.
    const size_t end = find(i + 2, [&](const Token& t, size_t j) { return j >= e || t.is("INDEX") || t.is("NOT"); });
    std::string element = map_type(i + 2, end < e ? end : e);
    // an array of a table's row type is the table's own array type
    const std::string rowtype = "%ROWTYPE";
    // emp%ROWTYPE loses its last 8 characters and ends up as emp[]. The size test comes first
    // because the unsigned subtraction would wrap around for a shorter name.
    if (element.size() > rowtype.size() &&
        element.compare(element.size() - rowtype.size(), rowtype.size(), rowtype) == 0) {
      element.resize(element.size() - rowtype.size());
    }
    u_.local_types[name] = element + "[]";
    return;
  }
  if (t_[i].is("REF") && t_[i + 1].is("CURSOR")) {
    u_.local_types[name] = "refcursor";
    return;
  }
  compile_fail("type " + name + " is not supported");
}

// Builds the attribute list for CREATE TYPE from the tokens between a record's parentheses.
// Attributes of a composite type take neither NOT NULL nor a default, so the type range stops
// before them and the rest of the field is passed over.
std::string Translator::fields(size_t a, size_t b) {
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

// Serves both cursors and routines. With routine set, p IN OUT NOCOPY t := 1 gives INOUT, the
// name, the mapped type and DEFAULT 1; for a cursor the INOUT is left out. The names also enter
// vars, so that assignments in the body treat them as local.
std::string Translator::parameters(size_t a, size_t b, bool routine) {
  std::string o;
  size_t i = a;
  while (i < b) {
    const size_t e = find(i, [&](const Token& t, size_t j) { return j >= b || t.punct(","); });
    const size_t end = e < b ? e : b;
    const std::string name = t_[i].upper;
    size_t j = i + 1;
    std::string mode;
    // IN OUT must be tested before IN alone, or OUT would be taken for the start of the type.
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

// decls_first is for routines, whose declarations follow IS directly without the word DECLARE.
// Nested blocks reach this method again through statement(), and p_ is left behind the block's
// END.
std::string Translator::block(bool decls_first) {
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
  // The name after END is optional and not carried over. IF and LOOP are keywords rather than
  // names, so they stay unread.
  if (cur().kind == Tok::Word && !cur().is("IF") && !cur().is("LOOP")) ++p_;  // END name
  if (cur().punct(";")) ++p_;
  put(o, "END;");
  return o;
}

// These words end a statement list without being consumed, so that block(), conditional() or
// handlers() can decide what follows. The WHEN in EXIT WHEN does not interfere, since a simple
// statement is consumed through its ';'. Tok::End keeps truncated text from looping forever.
bool Translator::statement_stop() const {
  const Token& k = cur();
  return k.kind == Tok::End || k.is("END") || k.is("EXCEPTION") || k.is("ELSE") ||
         k.is("ELSIF") || k.is("WHEN");
}

std::string Translator::statements() {
  std::string o;
  while (!statement_stop()) put(o, statement());
  return o;
}

std::string Translator::handlers() {
  std::string o;
  // A depth rather than a flag, because a handler's statements may contain a block with handlers
  // of its own.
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
          // Matches the code assigned at the declaration, which RAISE also uses, so an exception
          // declared first is caught as SQLSTATE 'VU001'.
          names += "SQLSTATE '" + user->second + "'";
        } else {
          fail(6550, "line 1, column 1:\nPLS-00201: identifier '" + cur().text + "' must be declared");
        }
      }
      ++p_;
    }
    expect_word("THEN");
    put(o, "WHEN " + names + " THEN");
    // OTHERS would also catch errors in the translated code itself. The emitted check therefore
    // runs before the handler's own statements and raises the error again when
    // vek_plsql.compile_error says so.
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

// Translates the tokens before w and also consumes w, so callers write the keyword back
// themselves. If w does not occur, the search ends on Tok::End and translation fails.
std::string Translator::until_word(std::string_view w) {
  const size_t e = find(p_, [&](const Token& k, size_t) { return k.is(w); });
  if (t_[e].kind == Tok::End) compile_fail("expected " + std::string(w));
  std::string r = rewrite(p_, e, false);
  p_ = e + 1;
  return r;
}

// Consumes END, the keyword, an optional label and the ';'. The label is not repeated in the
// result.
std::string Translator::end_of(std::string_view what) {
  expect_word("END");
  expect_word(what);
  if (cur().kind == Tok::Word) ++p_;  // label
  expect_punct(";");
  return "END " + std::string(what) + ";";
}

// Compound statements recurse through statements() and move p_ as they go. The others are cut at
// their ';' and handed to simple_statement() as a range, after which p_ is moved here.
std::string Translator::statement() {
  const Token& k = cur();
  std::string o;
  if (k.punct("<<")) {
    put(o, "<<" + at(p_ + 1).text + ">>");
    // Passes the opening marks, the name and the closing marks. The labelled loop or block is
    // translated by the next call.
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
    // In a searched CASE the first WHEN follows at once, so the range is empty and just the word
    // CASE remains.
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
      // for_head() returns its text with LOOP included and p_ behind it, so the body and END LOOP
      // are handled alike for the three loop forms.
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

// w is first on the opening round and next from then on: IF a THEN, ELSIF b THEN reads IF, then
// ELSIF, and leaves the loop at ELSE or END. CASE passes WHEN for both, with its head already in
// o.
std::string Translator::conditional(std::string o, std::string_view first, std::string_view next, std::string_view closing) {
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

std::string Translator::for_head() {
  ++p_;  // FOR
  const std::string var = cur().upper;
  ++p_;
  expect_word("IN");
  std::string o = "FOR " + lower(var) + " IN ";
  const size_t loop = find(p_, [](const Token& t, size_t) { return t.is("LOOP"); });
  if (cur().punct("(") && at(p_ + 1).is("SELECT")) {
    const size_t close = matching_paren(p_);
    // PL/SQL declares the row variable of a query loop implicitly. PL/pgSQL wants it declared, so
    // a record is added; integer ranges and bound cursors need none.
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
      // For a cursor whose rows are counted, the reset goes before FOR and the step becomes the
      // first thing in the loop body.
      return count_reset(c) + " " + o + " LOOP" + count_step(c);
    }
  }
  // Entered after the source was rewritten, so the loop variable does not affect how names in its
  // own range or query are resolved.
  u_.vars.insert(var);
  p_ = loop + 1;
  return o + " LOOP";
}

// Translates the tokens from a up to the ';' at e. The result carries its own semicolon and may
// hold several PL/pgSQL statements for one PL/SQL statement.
std::string Translator::simple_statement(size_t a, size_t e) {
  const Token& k = t_[a];
  if (k.is("NULL") || k.is("RETURN") || k.is("EXIT") || k.is("CONTINUE") || k.is("CLOSE")) {
    return rewrite(a, e, false) + ";";
  }
  if (k.is("GOTO")) compile_fail("GOTO is not supported");
  if (k.is("COMMIT") || k.is("ROLLBACK")) {
    if (t_[a + 1].is("TO") || (t_[a + 1].is("WORK") && t_[a + 2].is("TO"))) {
      compile_fail("ROLLBACK TO SAVEPOINT is not supported in blocks");
    }
    // PostgreSQL refuses transaction control in a routine that is SECURITY DEFINER or has a SET
    // clause, and search_path() gives the generated routines both.
    if (u_.kind != UnitKind::Block) compile_fail(k.upper + " is only supported in anonymous blocks");
    u_.commits = true;
    return k.upper + ";";
  }
  if (k.is("SAVEPOINT")) compile_fail("SAVEPOINT is not supported in blocks");
  if (k.is("OPEN")) {
    const std::string reset = count_reset(t_[a + 1].upper);
    const size_t f = find(a, [&](const Token& t, size_t j) { return j >= e || t.is("FOR"); });
    // The query after FOR needs the SQL translation, while the part before it is an ordinary
    // expression.
    if (f < e) return rewrite(a, f, false) + " FOR " + sql_statement(f + 1, e) + ";" + reset;
    return rewrite(a, e, false) + ";" + reset;
  }
  if (k.is("FETCH")) {
    std::string o = rewrite(a, e, false) + ";";
    const std::string c = t_[a + 1].upper;
    if (u_.found_flags.count(c) != 0) {
      // Later statements overwrite FOUND, so the outcome is copied right after the FETCH. The
      // assignment leaves FOUND unchanged, and the counting test below can still read it.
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
      // The mapped text can hold several conditions joined by OR, which suits a handler, but RAISE
      // takes one. The text is cut at its first space; without a space, substr() returns it whole.
      return "RAISE " + pre->second.substr(0, pre->second.find(' ')) + ";";
    }
    fail(6550, "line 1, column 1:\nPLS-00201: identifier '" + t_[a + 1].text + "' must be declared");
  }
  if (k.is("EXECUTE") && t_[a + 1].is("IMMEDIATE")) {
    const size_t into = find(a, [&](const Token& t, size_t j) { return j >= e || t.is("INTO") || t.is("USING"); });
    std::string o = "EXECUTE " + rewrite(a + 2, into < e ? into : e, false);
    if (into < e) {
      if (t_[into].is("INTO")) {
        // STRICT makes PostgreSQL raise an error for no row or more than one, as Oracle does. The
        // range runs to e, so a USING clause after the targets is included.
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
    // All application errors share the SQLSTATE VE000. The number and text passed by the caller
    // travel in the message.
    return "RAISE EXCEPTION USING ERRCODE = 'VE000', MESSAGE = vek_plsql.app_error_text(" +
           rewrite(after + 1, close, false) + ");";
  }
  std::string name = resolve(parts, paren, false);
  if (name.empty()) name = rewrite(a, after, false);
  std::string args = "()";
  if (paren) {
    const size_t close = matching_paren(after);
    if (close + 1 != e) compile_fail("unexpected text after the call of " + name);
    return typed_call(name, after + 1, close);
  } else if (after != e) {
    compile_fail("unexpected '" + t_[after].text + "'");
  }
  // PL/SQL allows a call without parentheses, but CALL in PostgreSQL requires them.
  return "CALL " + name + args + ";";
}

// PL/pgSQL takes only a variable of the parameter's own type as an output argument; a bind of
// another type (an integer bind for a NUMBER parameter) passes through a local of that type.
std::string Translator::typed_call(const std::string& name, size_t a, size_t b) {
  std::vector<std::pair<size_t, size_t>> args;
  bool named = false;
  bool bind_arg = false;
  for (size_t i = a; i < b;) {
    const size_t e = find(i, [&](const Token& t, size_t j) { return j >= b || t.punct(","); });
    const size_t end = e < b ? e : b;
    // With named notation the position of an argument says nothing about its parameter, so a
    // single => turns the type lookup off for the whole call.
    for (size_t j = i; j < end; ++j) named = named || t_[j].punct("=>");
    if (end == i + 1 && t_[i].kind == Tok::Bind) bind_arg = true;
    args.emplace_back(i, end);
    i = end + 1;
  }
  std::optional<std::vector<RoutineParam>> params;
  // The signature matters just when a lone bind is passed by position in an anonymous block. If
  // the lookup finds nothing, the miss is recorded and the arguments are passed directly.
  if (bind_arg && !named && u_.kind == UnitKind::Block && u_.lookup != nullptr && *u_.lookup) {
    params = (*u_.lookup)(name, args.size());
    if (!params) u_.lookup_missed = true;
  }
  std::string before;
  std::string list;
  std::string back;
  for (size_t k = 0; k < args.size(); ++k) {
    const auto [i, end] = args[k];
    if (!list.empty()) list += ", ";
    auto bind = end == i + 1 && t_[i].kind == Tok::Bind ? u_.binds.find(t_[i].upper) : u_.binds.end();
    if (!params || bind == u_.binds.end() || k >= params->size() || (*params)[k].mode == 'i' ||
        (*params)[k].type == bind->second.pg_type) {
      list += rewrite(i, end, false);
      continue;
    }
    // The number comes from the size of extra_decls, and the push below raises it, so two
    // arguments of one call get different locals.
    const std::string local = "\"vek$arg" + std::to_string(u_.extra_decls.size()) + "\"";
    const std::string var = "\"bind$" + lower(bind->second.name) + "\"";
    u_.extra_decls.push_back(local + " " + (*params)[k].type + ";");
    // For an in-out parameter of another type, bind n and empty extra_decls, the output is
    // vek$arg0 := bind$n, then the CALL with vek$arg0, then bind$n := vek$arg0. Mode 'b' needs the
    // copy in; other non-input modes just copy back.
    if ((*params)[k].mode == 'b') before += local + " := " + var + "; ";
    back += " " + var + " := " + local + ";";
    list += local;
  }
  return before + "CALL " + name + "(" + list + ");" + back;
}

}  // namespace vek::oci8::plsql::detail

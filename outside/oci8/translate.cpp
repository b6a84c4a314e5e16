// The Oracle-to-PostgreSQL translation of one statement: its kind, the rule family that
// rewrites it (translate_rules.h), and its binds, numbered last.
#include "outside/oci8/translate.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "outside/oci8/lexer.h"
#include "outside/oci8/translate_rules.h"

namespace vek::oci8 {

using namespace rules;

namespace {

// Judges the text by its leading words alone. CREATE TYPE counts as PL/SQL, while DROP TYPE and
// ALTER PROCEDURE do not and take the DDL rules of translate_sql.
bool plsql_text(const Level& lv) {
  if (lv.empty()) return false;
  if (is(lv[0], "BEGIN") || is(lv[0], "DECLARE")) return true;
  // EXECUTE on packages and routines belongs with their translation
  if (is(lv[0], "GRANT") && lv.size() > 1 && is(lv[1], "EXECUTE")) return true;
  size_t i = 1;
  if (is(lv[0], "CREATE")) {
    // OR REPLACE moves i from 1 to 3, so CREATE OR REPLACE PACKAGE is judged by PACKAGE.
    if (i + 1 < lv.size() && is(lv[i], "OR") && is(lv[i + 1], "REPLACE")) i += 2;
    return i < lv.size() && (is(lv[i], "PACKAGE") || is(lv[i], "TRIGGER") ||
                             is(lv[i], "PROCEDURE") || is(lv[i], "FUNCTION") ||
                             is(lv[i], "TYPE"));
  }
  if (is(lv[0], "DROP")) {
    return i < lv.size() && (is(lv[i], "PACKAGE") || is(lv[i], "TRIGGER") ||
                             is(lv[i], "PROCEDURE") || is(lv[i], "FUNCTION"));
  }
  if (is(lv[0], "ALTER")) {
    return i < lv.size() && (is(lv[i], "TRIGGER") || is(lv[i], "PACKAGE"));
  }
  return false;
}

// Numbers the binds of the final text: one parameter per distinct name.
void number_binds(Level& lv, Translation& t, std::map<std::string, int>& index) {
  // The walk goes into parentheses in text order and shares index with them, so a name keeps one
  // number at every depth. For ":a, (:b, :a)" the binds become $1, $2 and $1, and params holds A
  // and B. params counts from 0 and the server's $k from 1.
  for (Node& n : lv) {
    if (n.group) {
      number_binds(n.kids, t, index);
      continue;
    }
    if (n.t.kind != Tok::kBind) continue;
    auto it = index.find(n.t.upper);
    int k = 0;
    if (it == index.end()) {
      k = static_cast<int>(t.params.size());
      index.emplace(n.t.upper, k);
      t.params.push_back(n.t.upper);
    } else {
      k = it->second;
    }
    n.t.text = "$" + std::to_string(k + 1);
  }
}

// ---------------------------------------------------------------------------------------
// Conditions without a relational operator.

bool clause_end(const Node& n) {
  // These words close a WHERE, HAVING or ON condition at the same depth. In "a JOIN b ON x = y
  // LEFT JOIN c ON ..." the first ON condition ends at LEFT.
  static const std::set<std::string> kEnds = {
      "GROUP", "ORDER", "HAVING", "UNION", "INTERSECT", "MINUS", "EXCEPT", "FOR", "CONNECT",
      "START", "LIMIT", "RETURNING", "WHERE", "JOIN", "LEFT", "RIGHT", "INNER", "FULL", "CROSS",
      "WINDOW", "OFFSET"};
  return !n.group && n.t.kind == Tok::kWord && kEnds.count(n.t.upper) != 0;
}

bool relational(const Node& n) {
  static const std::set<std::string> kOps = {"=", "<>", "!=", "^=", "<", ">", "<=", ">=", "~"};
  static const std::set<std::string> kWords = {"LIKE", "IN", "BETWEEN", "IS", "EXISTS",
                                               "ILIKE", "SIMILAR", "OVERLAPS"};
  if (n.group) return false;
  if (n.t.kind == Tok::kOp) return kOps.count(n.t.text) != 0;
  return n.t.kind == Tok::kWord && kWords.count(n.t.upper) != 0;
}

// One condition: its OR and AND operands, each a comparison or a parenthesised condition.
bool bare_operand(const Level& cond) {
  // Splits by OR first, then each piece by AND, as AND binds tighter. In "a = 1 AND b" the operand
  // b holds no relational word or operator, so the answer is true.
  std::vector<Level> ors(1);
  for (const Node& n : cond) {
    if (is(n, "OR")) {
      ors.emplace_back();
    } else {
      ors.back().push_back(n);
    }
  }
  for (const Level& o : ors) {
    for (Level part : conjuncts(o)) {
      while (!part.empty() && is(part.front(), "NOT")) part.erase(part.begin());
      // Ends the whole check, so operands after the gap are not looked at.
      if (part.empty()) return false;  // a missing operand is another fault
      if (part.size() == 1 && part[0].group) {  // a condition in parentheses, or a value
        const Level& k = part[0].kids;
        bool list = false;
        for (const Node& n : k) list = list || isop(n, ",");
        // Empty parentheses, a subquery or a comma list standing alone is a value and not a
        // condition. Anything else in parentheses is checked by the same rules, one level down.
        if (k.empty() || is(k[0], "SELECT") || list || bare_operand(k)) return true;
        continue;
      }
      bool any = false;
      for (const Node& n : part) any = any || relational(n);
      if (!any) return true;
    }
  }
  return false;
}

bool bare_in(const Level& lv) {
  for (size_t i = 0; i < lv.size(); ++i) {
    // Subqueries are searched through their own parentheses, because the scan below looks for
    // WHERE, HAVING and ON at one depth only.
    if (lv[i].group && bare_in(lv[i].kids)) return true;
    if (!is(lv[i], "WHERE") && !is(lv[i], "HAVING") && !is(lv[i], "ON")) continue;
    size_t end = i + 1;
    while (end < lv.size() && !clause_end(lv[end])) ++end;
    Level cond(lv.begin() + static_cast<long>(i + 1), lv.begin() + static_cast<long>(end));
    if (!cond.empty() && bare_operand(cond)) return true;
  }
  return false;
}

// The rules of a SQL statement (no PL/SQL) by its kind.
void translate_sql(Level& lv, const std::vector<Token>& toks, Catalog* catalog, Translation& t,
                   std::string_view source) {
  Ctx ctx;
  ctx.source = source;
  ctx.catalog = catalog;
  ctx.out = &t;
  const Node& first = lv[0];
  if (is(first, "SELECT") || is(first, "WITH") || (first.group && !first.kids.empty())) {
    t.kind = StmtKind::kSelect;
    t.oci_type = 1;
    t.verb = "SELECT";
    rewrite_level(lv, ctx);
  } else if (is(first, "INSERT")) {
    t.kind = StmtKind::kInsert;
    t.oci_type = 4;
    t.verb = "INSERT";
    rewrite_insert(lv, ctx);
  } else if (is(first, "UPDATE") || is(first, "DELETE")) {
    const bool update = is(first, "UPDATE");
    t.kind = update ? StmtKind::kUpdate : StmtKind::kDelete;
    t.oci_type = update ? 2 : 3;
    t.verb = first.t.upper;
    // This runs before number_binds, so the binds it takes out of the text get no parameter
    // number.
    returning_into(lv, ctx);
    rownum_dml(lv, ctx, update);
  } else if (is(first, "COMMIT")) {
    // The kind says it all here: the branch returns with no statement text, and the caller acts on
    // kind.
    t.kind = StmtKind::kCommit;
    t.verb = "COMMIT";
    return;
  } else if (is(first, "ROLLBACK")) {
    t.verb = "ROLLBACK";
    // WORK, TO and SAVEPOINT are stepped over one by one, so ROLLBACK WORK TO SAVEPOINT sp leaves
    // i on sp. An unquoted name is lower-cased here and in the SAVEPOINT branch, so that Sp and SP
    // mean the same savepoint.
    size_t i = 1;
    if (i < lv.size() && is(lv[i], "WORK")) ++i;
    if (i < lv.size() && is(lv[i], "TO")) {
      ++i;
      if (i < lv.size() && is(lv[i], "SAVEPOINT")) ++i;
      t.kind = StmtKind::kRollbackTo;
      if (i < lv.size()) t.savepoint = lv[i].t.kind == Tok::kQuoted ? lv[i].t.value : lower(lv[i].t.text);
    } else {
      t.kind = StmtKind::kRollback;
    }
    return;
  } else if (is(first, "SAVEPOINT") && lv.size() >= 2) {
    t.kind = StmtKind::kSavepoint;
    t.verb = "SAVEPOINT";
    t.savepoint = lv[1].t.kind == Tok::kQuoted ? lv[1].t.value : lower(lv[1].t.text);
    return;
  } else if (is(first, "SET") && lv.size() >= 2 && is(lv[1], "TRANSACTION")) {
    t.kind = StmtKind::kSetTransaction;
    t.verb = "SET TRANSACTION";
    for (size_t i = 2; i + 3 < lv.size() + 1; ++i) {
      if (i + 3 < lv.size() + 0 || i + 3 == lv.size()) {
        if (i + 2 < lv.size() && is(lv[i], "ROLLBACK") && is(lv[i + 1], "SEGMENT")) {
          t.use_rollback_segment = lv[i + 2].t.text;
        }
      }
      if (i + 2 < lv.size() && is(lv[i], "ROLLBACK") && is(lv[i + 1], "SEGMENT")) {
        t.use_rollback_segment = lv[i + 2].t.text;
      }
    }
    // With a rollback segment named, only that name is recorded and no statement is made. Other
    // forms, such as an isolation level, are passed on to the server.
    if (t.use_rollback_segment.empty()) {
      rewrite_level(lv, ctx);
      t.statements.push_back(text_of(lv));
    }
    return;
  } else if (is(first, "LOCK")) {
    t.kind = StmtKind::kLock;
    t.verb = "LOCK TABLE";
    // pg_identifier may meet a name it has already respelled. That does no harm, as a lower-case
    // result passes through it unchanged.
    for (Node& n : lv) {
      if (n.t.kind == Tok::kQuoted) n.t.text = pg_identifier(n.t.text);
    }
  } else if (is(first, "ALTER") && lv.size() > 1 && is(lv[1], "SESSION")) {
    t.kind = StmtKind::kOther;  // session settings of the Oracle client: nothing to do
    t.verb = "ALTER SESSION";
    return;
  } else if (is(first, "CREATE") || is(first, "ALTER") || is(first, "DROP") ||
             is(first, "RENAME") || is(first, "TRUNCATE") || is(first, "ANALYZE") ||
             is(first, "GRANT") || is(first, "REVOKE") || is(first, "COMMENT")) {
    // DDL returns before the binds are numbered, so params stays empty and occurrences keeps the
    // -1 entries set by translate.
    t.kind = StmtKind::kDdl;
    t.oci_type = is(first, "CREATE") ? 5 : is(first, "DROP") ? 6 : is(first, "ALTER") ? 7 : 0;
    translate_ddl(lv, ctx);
    return;
  } else {
    t.kind = StmtKind::kOther;
    t.verb = first.t.upper;
    rewrite_level(lv, ctx);
  }
  std::map<std::string, int> index;
  number_binds(lv, t, index);
  t.statements.push_back(text_of(lv));
  // placeholders of the original text, in order, mapped to their parameters (binds removed by
  // RETURNING INTO map to -1)
  t.occurrences.clear();
  // Walks the original tokens and not lv, since the rules may have moved or removed binds. With
  // "SET a = :x, b = :y ... RETURNING id INTO :r" the result is 0, 1, -1.
  for (const Token& tk : toks) {
    if (tk.kind != Tok::kBind) continue;
    auto it = index.find(tk.upper);
    t.occurrences.push_back(it == index.end() ? -1 : it->second);
  }
}

}  // namespace

bool bare_condition(std::string_view sql) {
  const std::vector<Token> toks = lex(sql);
  size_t pos = 0;
  return bare_in(build(toks, pos, false));
}

// The server folds an unquoted EMP to emp, so "EMP" has to become "emp" to name the same object.
// "Emp" holds a lower-case letter and stays as it is. The length test keeps size() - 2 from
// wrapping around on a lone quote.
std::string pg_identifier(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"') {
    std::string_view inner = text.substr(1, text.size() - 2);
    bool has_lower = false;
    for (char c : inner) {
      if (std::islower(static_cast<unsigned char>(c)) != 0) has_lower = true;
    }
    if (!has_lower) return "\"" + lower(std::string(inner)) + "\"";
  }
  return std::string(text);
}

// Undoes pg_identifier: emp reads back as EMP, while Emp, which had to be quoted, is returned
// unchanged.
std::string oracle_name(std::string_view pg) {
  std::string r(pg);
  bool has_upper = false;
  for (char c : r) {
    if (std::isupper(static_cast<unsigned char>(c)) != 0) has_upper = true;
  }
  if (has_upper) return r;
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

Translation translate(std::string_view sql, Catalog* catalog) {
  Translation t;
  std::vector<Token> toks = lex(sql);
  while (!toks.empty() && toks.back().op(";")) toks.pop_back();
  // Quoted names are respelled in toks before build makes the tree, so both hold the same
  // spelling. Keywords go into names as well as object names, which can only make a translation
  // count as stale more often than needed.
  for (Token& tk : toks) {
    if (tk.kind == Tok::kQuoted) tk.text = pg_identifier(tk.text);
    if (tk.kind == Tok::kWord) {
      std::string n = tk.upper;
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      t.names.insert(std::move(n));
    } else if (tk.kind == Tok::kQuoted && tk.text.size() >= 2) {
      t.names.insert(tk.text.substr(1, tk.text.size() - 2));
    }
  }
  size_t pos = 0;
  Level lv = build(toks, pos, false);
  if (lv.empty()) return t;
  // placeholders as the caller counts them (bind by position)
  {
    std::map<std::string, int> first;
    std::vector<std::string> names;
    for (const Token& tk : toks) {
      if (tk.kind != Tok::kBind) continue;
      names.push_back(tk.upper);
    }
    (void)first;
    t.params.clear();
    // filled after numbering
    t.occurrences.assign(names.size(), -1);
  }
  if (plsql_text(lv)) {
    t.kind = StmtKind::kPlsql;
    t.oci_type = is(lv[0], "BEGIN") ? 8 : is(lv[0], "DECLARE") ? 9 : is(lv[0], "DROP") ? 6
                 : is(lv[0], "ALTER") ? 7 : is(lv[0], "GRANT") ? 0 : 5;
    t.verb = lv[0].t.upper;
    // OR REPLACE is left out of the verb, so CREATE OR REPLACE PACKAGE p gives "CREATE PACKAGE".
    if (lv.size() > 1 && !is(lv[0], "BEGIN") && !is(lv[0], "DECLARE")) {
      size_t k = 1;
      if (k + 1 < lv.size() && is(lv[k], "OR") && is(lv[k + 1], "REPLACE")) k += 2;
      if (k < lv.size()) t.verb += " " + lv[k].t.upper;  // "DROP TRIGGER", "CREATE PACKAGE"
    }
    // A block's placeholders are the caller's binds. The text of a stored unit is no
    // statement of the caller's: its colon names (a trigger's :new and :old) are its own.
    if (!is(lv[0], "BEGIN") && !is(lv[0], "DECLARE")) {
      t.occurrences.clear();
      // only the units with a body hold statement separators
      if (!is(lv[0], "CREATE") && contains_op(lv, ";")) t.ora = 911;
      return t;
    }
    // A repeated name takes one parameter, in order of first appearance: "BEGIN p(:a, :b, :a);
    // END;" gives params A, B and occurrences 0, 1, 0. The search below finds each name, as this
    // loop has just added it.
    std::set<std::string> seen;
    for (const Token& tk : toks) {
      if (tk.kind == Tok::kBind && seen.insert(tk.upper).second) t.params.push_back(tk.upper);
    }
    t.occurrences.clear();
    for (const Token& tk : toks) {
      if (tk.kind == Tok::kBind) {
        t.occurrences.push_back(static_cast<int>(
            std::find(t.params.begin(), t.params.end(), tk.upper) - t.params.begin()));
      }
    }
    return t;
  }
  // One statement per call: Oracle refuses a separator outside literals and comments.
  const bool separated = contains_op(lv, ";");
  // The rules change lv in place, so the separator has to be looked for before this call.
  translate_sql(lv, toks, catalog, t, sql);
  const bool dml = t.kind == StmtKind::kSelect || t.kind == StmtKind::kInsert ||
                   t.kind == StmtKind::kUpdate || t.kind == StmtKind::kDelete;
  t.syntax = syntax_error(toks, dml);
  // An error already set by a rule wins over this one. refused_syntax decides whether to refuse,
  // and the number reported is the one in syntax. When it does not refuse, syntax stays set for
  // the case that the server rejects the text.
  if (t.ora == 0 && refused_syntax(toks, dml) != 0) {
    t.ora = t.syntax;
    t.statements.clear();
  }
  // A separator overrides whatever error was found before, and clearing the statements makes sure
  // that nothing is run.
  if (separated) {
    t.ora = 911;
    t.statements.clear();
  }
  return t;
}

}  // namespace vek::oci8

// Which syntax error Oracle's parser gives a text that the server refuses as a syntax error.
// Only the faults that the token stream shows plainly are told apart; the rest stay 900.
#include <set>
#include <string>

#include "outside/oci8/lexer.h"
#include "outside/oci8/translate.h"

namespace vek::oci8 {
namespace {

// Words Oracle's SQL reserves: none of them is a name or an alias.
bool keyword(const Token& t) {
  static const std::set<std::string, std::less<>> kWords = {
      "ALL",      "AND",       "ANY",    "AS",     "ASC",    "BETWEEN",   "BY",        "CASE",
      "CHECK",    "CONNECT",   "CREATE", "CROSS",  "DATE",   "DEFAULT",   "DELETE",    "DESC",
      "DISTINCT", "ELSE",      "END",    "ESCAPE", "EXISTS", "FOR",       "FROM",      "FULL",
      "GROUP",    "HAVING",    "IN",     "INNER",  "INSERT", "INTERSECT", "INTERVAL",  "INTO",
      "IS",       "JOIN",      "LEFT",   "LIKE",   "MINUS",  "NOT",       "NOWAIT",    "NULL",
      "OF",       "ON",        "OR",     "ORDER",  "OUTER",  "PRIOR",     "RETURNING", "RIGHT",
      "SELECT",   "SET",       "SOME",   "START",  "THEN",   "TIMESTAMP", "UNION",     "UNIQUE",
      "UPDATE",   "USING",     "VALUES", "WHEN",   "WHERE",  "WITH",      "NATURAL",   "NULLS",
      "FIRST",    "LAST",      "TO",     "WAIT",   "SKIP",   "LOCKED",    "ROWS",      "ONLY",
      "SAMPLE",   "PARTITION",
  };
  return t.kind == Tok::kWord && kWords.count(t.upper) != 0;
}

// A name that can stand as a value or an alias.
bool name(const Token& t) {
  return (t.kind == Tok::kWord && !keyword(t)) || t.kind == Tok::kQuoted;
}

bool value(const Token& t) {
  return name(t) || t.kind == Tok::kNumber || t.kind == Tok::kString || t.kind == Tok::kBind;
}

// After these an expression must follow.
bool wants_operand(const Token& t) {
  static const std::set<std::string, std::less<>> kOps = {
      "=", "<>", "!=", "^=", "<", ">", "<=", ">=", "+", "-", "/", "||", ",", "("};
  static const std::set<std::string, std::less<>> kWords = {"SELECT", "WHERE",  "AND",      "OR",
                                                            "NOT",    "HAVING", "WHEN",     "THEN",
                                                            "ELSE",   "LIKE",   "DISTINCT", "BY"};
  if (t.kind == Tok::kOp) return kOps.count(t.text) != 0;
  return t.kind == Tok::kWord && kWords.count(t.upper) != 0;
}

// Where an expression cannot begin.
bool ends_operand(const Token* t) {
  static const std::set<std::string, std::less<>> kWords = {
      "FROM",  "WHERE",     "GROUP", "ORDER", "HAVING", "AND",  "OR", "UNION",
      "MINUS", "INTERSECT", "THEN",  "ELSE",  "END",    "INTO", "BY"};
  if (t == nullptr) return true;
  if (t->kind == Tok::kOp) return t->text == ")" || t->text == ",";
  return t->kind == Tok::kWord && kWords.count(t->upper) != 0;
}

// After these a table name must follow.
bool wants_table(const std::vector<Token>& toks, size_t i) {
  const Token& t = toks[i];
  if (t.is("FROM") || t.is("JOIN")) return true;
  if (t.is("INTO")) return i > 0 && toks[i - 1].is("INSERT");
  return i == 0 && t.is("UPDATE");
}

bool not_a_table(const Token* t) {
  if (t == nullptr) return true;
  if (t->kind == Tok::kOp) return t->text == ")" || t->text == ",";
  return t->is("WHERE") || t->is("SET") || t->is("VALUES") || t->is("GROUP") || t->is("ORDER") ||
         t->is("HAVING");
}

}  // namespace

int refused_syntax(const std::vector<Token>& toks, bool dml) {
  for (const Token& t : toks) {
    const size_t n = t.text.size();
    if (t.kind == Tok::kString && (n < 2 || t.text.back() != '\'')) return 1756;
    if (t.kind == Tok::kQuoted && (n < 2 || t.text.back() != '"')) return 1740;
  }
  int depth = 0;
  for (const Token& t : toks) {
    if (t.op("(")) ++depth;
    if (t.op(")") && --depth < 0) return dml ? 933 : 922;
  }
  if (depth > 0) return 907;
  // the server takes an empty select list
  for (size_t i = 0; dml && i + 1 < toks.size(); ++i) {
    const bool head = toks[i].is("SELECT") || toks[i].is("DISTINCT") || toks[i].is("UNIQUE");
    if (head && toks[i + 1].is("FROM")) return 936;
  }
  return 0;
}

int syntax_error(const std::vector<Token>& toks, bool dml) {
  if (const int r = refused_syntax(toks, dml); r != 0) return r;
  if (!dml) return 0;
  // a clause wanting what is not there: a table, then an expression
  for (size_t i = 0; i < toks.size(); ++i) {
    const Token* next = i + 1 < toks.size() ? &toks[i + 1] : nullptr;
    if (wants_table(toks, i) && not_a_table(next)) return 903;
    if (!wants_operand(toks[i]) || !ends_operand(next)) continue;
    if (toks[i].op("(") && next != nullptr && next->op(")")) continue;  // f()
    return 936;
  }
  // a value with an alias and then more: in the select list Oracle looks for FROM, after
  // a table and its alias for the end of the statement
  bool from = false;
  int depth = 0;
  int from_depth = -1;
  for (size_t i = 0; i + 2 < toks.size(); ++i) {
    if (toks[i].op("(")) ++depth;
    if (toks[i].op(")")) --depth;
    if (toks[i].is("FROM")) {
      from = true;
      from_depth = depth;
    }
    if (value(toks[i]) && name(toks[i + 1]) && value(toks[i + 2])) {
      if (!from) return 923;
      if (depth == from_depth) return 933;
    }
  }
  return 0;
}

}  // namespace vek::oci8

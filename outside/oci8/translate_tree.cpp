// The statement tree of the SQL translator and the helpers every rule family uses: nodes,
// names, literals and the Oracle types.
#include <algorithm>
#include <cctype>

#include "outside/oci8/translate_rules.h"

namespace vek::oci8::rules {
namespace {

// A quoted name or a group never starts a type, and an index past the end is simply refused, so
// map_type can be called without a bounds check first.
bool type_start(const Level& lv, size_t i) {
  if (i >= lv.size() || lv[i].group || lv[i].t.kind != Tok::kWord) return false;
  return true;
}

}  // namespace

// The text keeps the case it was given while upper holds the folded copy that keyword tests
// compare, so generated words such as varchar are still matched as VARCHAR.
Node word(std::string text) {
  Node n;
  n.t.kind = Tok::kWord;
  n.t.text = text;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  n.t.upper = std::move(text);
  return n;
}
Node op(std::string text) {
  Node n;
  n.t.kind = Tok::kOp;
  n.t.text = std::move(text);
  return n;
}
// Number is the kind used because quote_word and type_start act on words alone: a mapped type such
// as vek_oci8.blob is neither quoted nor mapped a second time.
Node raw(std::string text) {
  Node n;
  n.t.kind = Tok::kNumber;
  n.t.text = std::move(text);
  return n;
}
Node group(Level kids) {
  Node n = op("(");
  n.group = true;
  n.kids = std::move(kids);
  return n;
}

// The index is shared with the recursive calls, so each nested call leaves it just past the
// parenthesis that closed it. For a ( b ) c the result is three nodes: a, a group holding b, and
// c. The closing parenthesis is not stored; one met at the outermost level stays as a plain
// operator node.
Level build(const std::vector<Token>& toks, size_t& i, bool nested) {
  Level out;
  while (i < toks.size()) {
    const Token& t = toks[i++];
    if (t.op("(")) {
      Node g;
      g.t = t;
      g.group = true;
      g.kids = build(toks, i, true);
      out.push_back(std::move(g));
    } else if (t.op(")") && nested) {
      return out;
    } else {
      out.push_back(Node{t, false, {}});
    }
  }
  return out;
}

void flatten(const Level& lv, std::vector<Token>& out) {
  for (const Node& n : lv) {
    if (n.group) {
      out.push_back(n.t);
      flatten(n.kids, out);
      // Groups hold no closing token, so one is made here for each of them.
      Token close;
      close.kind = Tok::kOp;
      close.text = ")";
      out.push_back(close);
    } else {
      out.push_back(n.t);
    }
  }
}

std::string text_of(const Level& lv) {
  std::vector<Token> toks;
  flatten(lv, toks);
  return join_tokens(toks);
}

// The group test matters because a group's own token is "(": without it, isop would take a whole
// group for a bare operator.
bool is(const Node& n, std::string_view w) { return !n.group && n.t.is(w); }
bool isop(const Node& n, std::string_view o) { return !n.group && n.t.op(o); }

// Searches at every depth, unlike split and conjuncts, which look at the given level only.
bool contains_word(const Level& lv, std::string_view w) {
  for (const Node& n : lv) {
    if (is(n, w)) return true;
    if (n.group && contains_word(n.kids, w)) return true;
  }
  return false;
}
bool contains_op(const Level& lv, std::string_view o) {
  for (const Node& n : lv) {
    if (isop(n, o)) return true;
    if (n.group && contains_op(n.kids, o)) return true;
  }
  return false;
}

// There is always one part more than there are separators, so an empty level gives one empty part.
// Separators inside groups don't count: a, f(b, c) split at the comma gives two parts.
std::vector<Level> split(const Level& lv, std::string_view sep_op) {
  std::vector<Level> parts(1);
  for (const Node& n : lv) {
    if (isop(n, sep_op)) {
      parts.emplace_back();
    } else {
      parts.back().push_back(n);
    }
  }
  return parts;
}

Level join(const std::vector<Level>& parts, const Level& sep) {
  Level out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.insert(out.end(), sep.begin(), sep.end());
    out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  return out;
}

std::vector<Level> conjuncts(const Level& lv) {
  std::vector<Level> parts(1);
  // Counts the BETWEENs still waiting for their AND. In x BETWEEN 1 AND 2 AND y = 3 the first AND
  // brings the count back to 0 and stays in its part; the second finds 0 and starts a new one.
  int between = 0;
  for (const Node& n : lv) {
    if (is(n, "BETWEEN")) ++between;
    if (is(n, "AND")) {
      if (between > 0) {
        --between;
      } else {
        parts.emplace_back();
        continue;
      }
    }
    parts.back().push_back(n);
  }
  return parts;
}

// The comparison is exact, so the name must come in upper case.
bool pg_reserved_name(const std::string& up) {
  static const char* const kWords[] = {
      "CONSTRAINT", "LIMIT",      "OFFSET",   "VERBOSE", "FREEZE",  "CONCURRENTLY", "TABLESAMPLE",
      "ANALYSE",    "VARIADIC",   "PLACING",  "SYMMETRIC", "ASYMMETRIC", "LATERAL", "WINDOW",
      "OUTER",      "INNER",      "LEFT",     "RIGHT",   "FULL",    "CROSS",        "NATURAL",
      "JOIN",       "ILIKE",      "SIMILAR",  "OVERLAPS", "ISNULL", "NOTNULL",      "BINARY",
      "COLLATION",  "AUTHORIZATION", "ARRAY", "BOTH",    "LEADING", "TRAILING",     "CAST",
      "COLLATE",    "DEFERRABLE", "INITIALLY", "DO",     "END",     "FALSE",        "TRUE",
      "FETCH",      "FOREIGN",    "PRIMARY",  "REFERENCES", "RETURNING", "SOME",    "USING",
      "ONLY",       "ANALYZE",    "LOCALTIME", "COLUMN", "CHECK",   "DEFAULT",      "USER"};
  for (const char* w : kWords) {
    if (up == w) return true;
  }
  return false;
}
// A subset of pg_reserved_name. Words such as LEFT, CAST and END are left out because they can be
// syntax inside an expression or query, where quoting would break it.
bool quote_in_expression(const std::string& up) {
  return up == "CONSTRAINT" || up == "LIMIT" || up == "OFFSET" || up == "VERBOSE" ||
         up == "FREEZE" || up == "CONCURRENTLY" || up == "TABLESAMPLE" || up == "ANALYSE" ||
         up == "VARIADIC" || up == "PLACING" || up == "SYMMETRIC" || up == "ASYMMETRIC" ||
         up == "WINDOW" || up == "LOCALTIME";
}

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void quote_word(Node& n) {
  if (!n.group && n.t.kind == Tok::kWord) {
    // PostgreSQL folds unquoted names to lower case, so the quoted form must be lower case to mean
    // the same name: Limit becomes "limit". A second call changes nothing, as the node is no
    // longer a word.
    n.t.text = "\"" + lower(n.t.text) + "\"";
    n.t.kind = Tok::kQuoted;
    n.t.value = n.t.upper;  // value keeps the Oracle spelling
  }
}

std::string sql_literal(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    r += c;
    // A quote inside the string is doubled, so it's becomes 'it''s'.
    if (c == '\'') r += '\'';
  }
  return r + "'";
}

std::string server_name(const Node& n) {
  if (n.t.kind != Tok::kQuoted) return lower(n.t.text);
  const std::string q = pg_identifier(n.t.text);
  std::string r;
  for (size_t k = 1; k + 1 < q.size(); ++k) {
    r += q[k];
    // A doubled quote stands for one: "a""b" gives a"b. The bound keeps the closing quote from
    // being taken as the second of a pair.
    if (q[k] == '"' && k + 2 < q.size() && q[k + 1] == '"') ++k;
  }
  return r;
}

// The level itself is not changed; the parts are copies. Past the end the result is empty, and a
// dot with a group or nothing after it is left unread.
Level name_at(const Level& lv, size_t& i) {
  Level name;
  if (i < lv.size()) name.push_back(lv[i++]);
  while (i + 1 < lv.size() && isop(lv[i], ".") && !lv[i + 1].group) {
    name.push_back(lv[i]);
    name.push_back(lv[i + 1]);
    i += 2;
  }
  for (Node& p : name) {
    if (p.t.kind == Tok::kQuoted) p.t.text = pg_identifier(p.t.text);
  }
  return name;
}

// ---------------------------------------------------------------------------------------
// Types.

size_t map_type(Level& lv, size_t i) {
  // Nothing is consumed here, so a caller that loops must advance by itself.
  if (!type_start(lv, i)) return i;
  // A copy, since replace erases the node it comes from.
  const std::string up = lv[i].t.upper;
  auto has_args = [&](size_t k) { return k < lv.size() && lv[k].group; };
  auto replace = [&](size_t from, size_t to, Level with) {
    lv.erase(lv.begin() + static_cast<long>(from), lv.begin() + static_cast<long>(to));
    lv.insert(lv.begin() + static_cast<long>(from), with.begin(), with.end());
    return from + with.size();
  };
  if (up == "VARCHAR2" || up == "NVARCHAR2" || up == "VARCHAR" || up == "NVARCHAR") {
    Level args;
    if (has_args(i + 1)) {
      for (const Node& a : lv[i + 1].kids) {
        // The length unit is dropped, so VARCHAR2(20 CHAR) becomes varchar(20).
        if (!is(a, "BYTE") && !is(a, "CHAR")) args.push_back(a);
      }
      return replace(i, i + 2, {word("varchar"), group(args)});
    }
    return replace(i, i + 1, {word("varchar"), group({raw("4000")})});
  }
  if (up == "CHAR" || up == "NCHAR" || up == "CHARACTER") {
    // CHAR without a length means one character.
    Level args{raw("1")};
    if (has_args(i + 1)) {
      args.clear();
      for (const Node& a : lv[i + 1].kids) {
        if (!is(a, "BYTE") && !is(a, "CHAR")) args.push_back(a);
      }
      return replace(i, i + 2, {word("char"), group(args)});
    }
    return replace(i, i + 1, {word("char"), group(args)});
  }
  if (up == "NUMBER" || up == "NUMERIC" || up == "DECIMAL" || up == "DEC") {
    if (has_args(i + 1)) {
      Level args = lv[i + 1].kids;
      // The star stands for the greatest precision: NUMBER(*, 2) becomes numeric(38, 2).
      if (!args.empty() && isop(args[0], "*")) args[0] = raw("38");
      return replace(i, i + 2, {word("numeric"), group(args)});
    }
    return replace(i, i + 1, {word("numeric")});
  }
  if (up == "INTEGER" || up == "INT" || up == "SMALLINT") {
    return replace(i, i + 1, {word("numeric"), group({raw("38")})});
  }
  if (up == "FLOAT") {
    // The precision becomes part of the type name: FLOAT(63) gives vek_oci8.float_63, the same
    // type as REAL, and a bare FLOAT the same as DOUBLE PRECISION.
    std::string p = "126";
    size_t end = i + 1;
    if (has_args(i + 1) && lv[i + 1].kids.size() == 1) {
      p = lv[i + 1].kids[0].t.text;
      end = i + 2;
    }
    return replace(i, end, {raw("vek_oci8.float_" + p)});
  }
  if (up == "REAL") return replace(i, i + 1, {raw("vek_oci8.float_63")});
  if (up == "DOUBLE" && i + 1 < lv.size() && is(lv[i + 1], "PRECISION")) {
    return replace(i, i + 2, {raw("vek_oci8.float_126")});
  }
  // An Oracle DATE carries a time of day to the second, which PostgreSQL's date would lose.
  if (up == "DATE") return replace(i, i + 1, {word("timestamp"), group({raw("0")})});
  if (up == "LONG") {
    // Tested before plain LONG, or the word RAW would be left behind after the replaced type.
    if (i + 1 < lv.size() && is(lv[i + 1], "RAW")) {
      return replace(i, i + 2, {raw("vek_oci8.long_raw")});
    }
    return replace(i, i + 1, {raw("vek_oci8.long")});
  }
  if (up == "RAW") {
    // A length is removed together with the word, since the replacement takes none.
    return replace(i, has_args(i + 1) ? i + 2 : i + 1, {raw("vek_oci8.raw")});
  }
  if (up == "BLOB") return replace(i, i + 1, {raw("vek_oci8.blob")});
  if (up == "CLOB" || up == "NCLOB") return replace(i, i + 1, {raw("vek_oci8.clob")});
  if (up == "ROWID" || up == "UROWID") {
    return replace(i, has_args(i + 1) ? i + 2 : i + 1, {raw("vek_oci8.ora_rowid")});
  }
  // Other words stay as they are, along with any arguments after them.
  return i + 1;
}

}  // namespace vek::oci8::rules

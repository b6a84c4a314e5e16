// The Oracle-to-PostgreSQL rewriting rules. Statements are parsed into a tree of parenthesised
// groups; query blocks, DML and DDL each get their rules, and binds are numbered last.
#include "outside/oci8/translate.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "outside/oci8/lexer.h"

namespace vek::oci8 {
namespace {

struct Node {
  Token t;
  bool group = false;  // a parenthesised group: t is "(", kids its contents
  std::vector<Node> kids;
};
using Level = std::vector<Node>;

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
Node raw(std::string text) {  // pre-built text emitted as it stands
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

bool is(const Node& n, std::string_view w) { return !n.group && n.t.is(w); }
bool isop(const Node& n, std::string_view o) { return !n.group && n.t.op(o); }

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

// Splits a condition at its top-level ANDs (the AND of BETWEEN excepted).
std::vector<Level> conjuncts(const Level& lv) {
  std::vector<Level> parts(1);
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

// Reserved in PostgreSQL, but plain names in Oracle SQL wherever a name can stand.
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

// Names that in expression position can only be names (never keywords) in Oracle DML.
bool quote_in_expression(const std::string& up) {
  return up == "CONSTRAINT" || up == "LIMIT" || up == "OFFSET" || up == "VERBOSE" ||
         up == "FREEZE" || up == "CONCURRENTLY" || up == "TABLESAMPLE" || up == "ANALYSE" ||
         up == "VARIADIC" || up == "PLACING" || up == "SYMMETRIC" || up == "ASYMMETRIC" ||
         up == "WINDOW" || up == "LOCALTIME";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void quote_word(Node& n) {
  if (!n.group && n.t.kind == Tok::kWord) {
    n.t.text = "\"" + lower(n.t.text) + "\"";
    n.t.kind = Tok::kQuoted;
    n.t.value = n.t.upper;  // value keeps the Oracle spelling
  }
}

// ---------------------------------------------------------------------------------------
// Types.

bool type_start(const Level& lv, size_t i) {
  if (i >= lv.size() || lv[i].group || lv[i].t.kind != Tok::kWord) return false;
  return true;
}

// Rewrites the Oracle type that starts at lv[i]; returns the index after it.
size_t map_type(Level& lv, size_t i) {
  if (!type_start(lv, i)) return i;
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
        if (!is(a, "BYTE") && !is(a, "CHAR")) args.push_back(a);
      }
      return replace(i, i + 2, {word("varchar"), group(args)});
    }
    return replace(i, i + 1, {word("varchar"), group({raw("4000")})});
  }
  if (up == "CHAR" || up == "NCHAR" || up == "CHARACTER") {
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
      if (!args.empty() && isop(args[0], "*")) args[0] = raw("38");
      return replace(i, i + 2, {word("numeric"), group(args)});
    }
    return replace(i, i + 1, {word("numeric")});
  }
  if (up == "INTEGER" || up == "INT" || up == "SMALLINT") {
    return replace(i, i + 1, {word("numeric"), group({raw("38")})});
  }
  if (up == "FLOAT") {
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
  if (up == "DATE") return replace(i, i + 1, {word("timestamp"), group({raw("0")})});
  if (up == "LONG") {
    if (i + 1 < lv.size() && is(lv[i + 1], "RAW")) {
      return replace(i, i + 2, {raw("vek_oci8.long_raw")});
    }
    return replace(i, i + 1, {raw("vek_oci8.long")});
  }
  if (up == "RAW") {
    return replace(i, has_args(i + 1) ? i + 2 : i + 1, {raw("vek_oci8.raw")});
  }
  if (up == "BLOB") return replace(i, i + 1, {raw("vek_oci8.blob")});
  if (up == "CLOB" || up == "NCLOB") return replace(i, i + 1, {raw("vek_oci8.clob")});
  if (up == "ROWID" || up == "UROWID") {
    return replace(i, has_args(i + 1) ? i + 2 : i + 1, {raw("vek_oci8.ora_rowid")});
  }
  return i + 1;
}

// ---------------------------------------------------------------------------------------
// Expression rules, applied everywhere in SQL statements.

struct Ctx {
  Catalog* catalog = nullptr;
  Translation* out = nullptr;
  int subquery_aliases = 0;
  bool ddl = false;
};

void rewrite_level(Level& lv, Ctx& ctx);

void expression_rules(Level& lv, Ctx& ctx) {
  for (size_t i = 0; i < lv.size(); ++i) {
    Node& n = lv[i];
    if (n.group) continue;
    const bool after_dot = i > 0 && isop(lv[i - 1], ".");
    const bool before_dot = i + 1 < lv.size() && isop(lv[i + 1], ".");
    const bool call = i + 1 < lv.size() && lv[i + 1].group;
    if (n.t.kind == Tok::kString && n.t.value.empty()) {
      n = word("NULL");
      continue;
    }
    if (n.t.kind != Tok::kWord) continue;
    const std::string& up = n.t.upper;
    // seq.NEXTVAL, owner.seq.CURRVAL
    if ((up == "NEXTVAL" || up == "CURRVAL") && after_dot && i >= 2 && !lv[i - 2].group) {
      size_t b = i - 2;
      if (b >= 2 && isop(lv[b - 1], ".") && !lv[b - 2].group) b -= 2;
      Level name(lv.begin() + static_cast<long>(b), lv.begin() + static_cast<long>(i - 1));
      for (Node& part : name) {
        if (part.t.kind == Tok::kQuoted) part.t.text = pg_identifier(part.t.text);
      }
      std::string lit = text_of(name);
      std::string esc;
      for (char c : lit) {
        esc += c;
        if (c == '\'') esc += '\'';
      }
      Node call_node = raw(std::string(up == "NEXTVAL" ? "nextval" : "currval") + "('" + esc +
                           "')");
      lv.erase(lv.begin() + static_cast<long>(b), lv.begin() + static_cast<long>(i + 1));
      lv.insert(lv.begin() + static_cast<long>(b), call_node);
      i = b;
      continue;
    }
    if (after_dot) {
      if (pg_reserved_name(up)) quote_word(n);
      continue;
    }
    if (before_dot) {
      if (pg_reserved_name(up) && !ctx.ddl) quote_word(n);  // a qualifier such as outer.x
      continue;
    }
    if (up == "SYSDATE" && !call) {
      n = raw("CAST(statement_timestamp() AS timestamp(0))");
    } else if (up == "USER" && !call && !ctx.ddl) {
      n = raw("CAST(upper(current_user) AS varchar(30))");
    } else if (up == "UNIQUE" && i > 0 && is(lv[i - 1], "SELECT")) {
      n = word("DISTINCT");
    } else if (up == "MINUS") {
      n = word("EXCEPT");
    } else if ((up == "EMPTY_BLOB" || up == "EMPTY_CLOB") && call && lv[i + 1].kids.empty()) {
      n = raw(up == "EMPTY_BLOB" ? "CAST('' AS vek_oci8.blob)" : "CAST('' AS vek_oci8.clob)");
      lv.erase(lv.begin() + static_cast<long>(i + 1));
    } else if (up == "TO_LOB" && call) {
      n = word("CAST");
      lv[i + 1].kids.push_back(word("AS"));
      lv[i + 1].kids.push_back(raw("vek_oci8.blob"));
    } else if (up == "HEXTORAW" && call) {
      n = word("pg_catalog.decode");
      lv[i + 1].kids.push_back(op(","));
      Node hex;
      hex.t.kind = Tok::kString;
      hex.t.text = "'hex'";
      hex.t.value = "hex";
      lv[i + 1].kids.push_back(hex);
    } else if (up == "RAWTOHEX" && call) {
      n = word("upper(pg_catalog.encode");
      lv[i + 1].kids.push_back(op(","));
      lv[i + 1].kids.push_back(raw("'hex')"));
    } else if (up == "CAST" && call) {
      Level& k = lv[i + 1].kids;
      for (size_t j = 0; j < k.size(); ++j) {
        if (is(k[j], "AS")) {
          map_type(k, j + 1);
          break;
        }
      }
    } else if (!ctx.ddl && quote_in_expression(up) && !call) {
      quote_word(n);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Query blocks.

struct FromItem {
  Level nodes;
  std::string alias;  // upper-case
  std::string table;  // PostgreSQL spelling of a plain table name, else empty
  bool opaque = false;  // an ANSI join or something not understood
};

FromItem parse_from_item(Level nodes, Ctx& ctx) {
  FromItem it;
  if (nodes.empty()) return it;
  for (const Node& n : nodes) {
    if (is(n, "JOIN")) {
      it.opaque = true;
      it.nodes = std::move(nodes);
      return it;
    }
  }
  // table(x) is unnest(x)
  if (is(nodes[0], "TABLE") && nodes.size() >= 2 && nodes[1].group) {
    nodes[0] = word("unnest");
  }
  size_t name_end = 0;
  if (nodes[0].group || is(nodes[0], "UNNEST") || nodes[0].t.text == "unnest") {
    name_end = nodes[0].group ? 1 : 2;
  } else {
    name_end = 1;
    while (name_end + 1 < nodes.size() && isop(nodes[name_end], ".")) name_end += 2;
    Level name(nodes.begin(), nodes.begin() + static_cast<long>(std::min(name_end, nodes.size())));
    for (Node& p : name) {
      if (p.t.kind == Tok::kQuoted) p.t.text = pg_identifier(p.t.text);
    }
    it.table = text_of(name);
    const Node& last = nodes[std::min(name_end, nodes.size()) - 1];
    it.alias = last.t.kind == Tok::kQuoted ? last.t.value : last.t.upper;
  }
  if (name_end < nodes.size()) {
    size_t a = name_end;
    if (is(nodes[a], "AS")) ++a;
    if (a < nodes.size() && !nodes[a].group) {
      Node& al = nodes[a];
      it.alias = al.t.kind == Tok::kQuoted ? al.t.value : al.t.upper;
      if (al.t.kind == Tok::kWord && pg_reserved_name(al.t.upper)) quote_word(al);
    }
  } else if (nodes[0].group || !it.table.empty() == false) {
    // a subquery or table function without alias gets one (PostgreSQL wants it)
    std::string name = "vek_sq" + std::to_string(++ctx.subquery_aliases);
    nodes.push_back(word(name));
    it.alias = lower(name);
    for (char& c : it.alias) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (nodes[0].group || nodes[0].t.text == "unnest") it.table.clear();
  it.nodes = std::move(nodes);
  return it;
}

// Qualifiers (upper-case) used in a condition as "q.column".
void qualifiers(const Level& lv, std::set<std::string>& out) {
  for (size_t i = 0; i + 1 < lv.size(); ++i) {
    if (lv[i].group) {
      qualifiers(lv[i].kids, out);
      continue;
    }
    if (isop(lv[i + 1], ".") && (lv[i].t.kind == Tok::kWord || lv[i].t.kind == Tok::kQuoted)) {
      out.insert(lv[i].t.kind == Tok::kQuoted ? lv[i].t.value : lv[i].t.upper);
    }
  }
  if (!lv.empty() && lv.back().group) qualifiers(lv.back().kids, out);
}

// The FROM items a bare column name belongs to, found through the catalog. A name no known
// table has, in a FROM list with items the catalog cannot tell (subqueries, unknown tables),
// gives nothing: it cannot be placed.
class ColumnOwners {
 public:
  ColumnOwners(const std::vector<FromItem>& items, Catalog* catalog)
      : items_(items), catalog_(catalog) {}

  // Upper-case aliases of the items known to have this column.
  std::vector<std::string> of(const Node& col) {
    load();
    std::string name = col.t.kind == Tok::kQuoted ? unquote(col.t.text) : lower(col.t.text);
    std::vector<std::string> owners;
    for (size_t k = 0; k < items_.size(); ++k) {
      if (!columns_[k]) continue;
      for (const std::string& c : columns_[k]->columns) {
        if (unquote(c) == name) {
          owners.push_back(items_[k].alias);
          break;
        }
      }
    }
    return owners;
  }

 private:
  static std::string unquote(const std::string& s) {
    if (s.size() < 2 || s.front() != '"') return s;
    std::string r;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      r += s[i];
      if (s[i] == '"' && s[i + 1] == '"') ++i;
    }
    return r;
  }
  void load() {
    if (loaded_) return;
    loaded_ = true;
    for (const FromItem& it : items_) {
      if (catalog_ == nullptr || it.table.empty() || it.opaque) {
        columns_.emplace_back();
      } else {
        columns_.push_back(catalog_->columns(it.table));
      }
    }
  }
  const std::vector<FromItem>& items_;
  Catalog* catalog_;
  bool loaded_ = false;
  std::vector<std::optional<TableColumns>> columns_;
};

// A bare column (no qualifier, not a call) at lv[i].
bool bare_column(const Level& lv, size_t i) {
  const Node& n = lv[i];
  if (n.group || (n.t.kind != Tok::kWord && n.t.kind != Tok::kQuoted)) return false;
  if (i > 0 && isop(lv[i - 1], ".")) return false;
  if (i + 1 < lv.size() && (isop(lv[i + 1], ".") || lv[i + 1].group)) return false;
  return true;
}

// Items marked with (+), by upper-case alias. A marked bare column is placed through owners;
// gives 0, or the Oracle error of a column that belongs to several items (918), or -1 when a
// mark cannot be placed.
int marked(const Level& lv, std::set<std::string>& out, ColumnOwners& owners) {
  int result = 0;
  for (size_t i = 0; i < lv.size(); ++i) {
    if (lv[i].group) {
      const int r = marked(lv[i].kids, out, owners);
      if (result == 0) result = r;
      continue;
    }
    if (!isop(lv[i], "(+)")) continue;
    if (i >= 3 && isop(lv[i - 2], ".")) {
      const Node& q = lv[i - 3];
      out.insert(q.t.kind == Tok::kQuoted ? q.t.value : q.t.upper);
      continue;
    }
    std::vector<std::string> found;
    if (i >= 1 && bare_column(lv, i - 1)) found = owners.of(lv[i - 1]);
    if (found.size() > 1) {
      result = 918;
    } else if (found.size() == 1) {
      out.insert(found[0]);
    } else if (result == 0) {
      result = -1;
    }
  }
  return result;
}

// Items of the bare columns of a condition, where the catalog names exactly one.
void bare_owners(const Level& lv, std::set<std::string>& out, ColumnOwners& owners) {
  for (size_t i = 0; i < lv.size(); ++i) {
    if (lv[i].group) {
      bare_owners(lv[i].kids, out, owners);
      continue;
    }
    if (!bare_column(lv, i)) continue;
    const std::vector<std::string> found = owners.of(lv[i]);
    if (found.size() == 1) out.insert(found[0]);
  }
}

// A (+) in an operand of OR or IN, which Oracle refuses (1719). Subqueries were rewritten
// before their enclosing block, so their own marks are gone.
bool mark_under_or_in(const Level& lv) {
  bool or_in = false;
  for (const Node& n : lv) {
    if (is(n, "OR") || is(n, "IN")) or_in = true;
  }
  for (const Node& n : lv) {
    if (isop(n, "(+)") && or_in) return true;
    if (n.group && (or_in ? contains_op(n.kids, "(+)") : mark_under_or_in(n.kids))) return true;
  }
  return false;
}

void drop_marks(Level& lv) {
  for (size_t i = 0; i < lv.size();) {
    if (lv[i].group) drop_marks(lv[i].kids);
    if (isop(lv[i], "(+)")) {
      lv.erase(lv.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

bool is_rownum_limit(const Level& c, std::string& limit) {
  if (c.size() != 3 || !is(c[0], "ROWNUM") || c[2].t.kind != Tok::kNumber) {
    if (c.size() == 3 && c[0].t.kind == Tok::kNumber && is(c[2], "ROWNUM")) {
      Level swapped{c[2], c[1], c[0]};
      std::string& o = swapped[1].t.text;
      if (o == ">=") o = "<=";
      else if (o == ">") o = "<";
      else if (o != "=") return false;
      return is_rownum_limit(swapped, limit);
    }
    return false;
  }
  const std::string& o = c[1].t.text;
  long n = std::stol(c[2].t.text);
  if (o == "<=") {
    limit = std::to_string(n);
  } else if (o == "<") {
    limit = std::to_string(n > 0 ? n - 1 : 0);
  } else if (o == "=" && n == 1) {
    limit = "1";
  } else {
    return false;
  }
  return true;
}

// One query block: SELECT ... up to a set operator or the end of the level.
struct Block {
  Level head;      // SELECT [DISTINCT]
  Level select;    // select list
  Level from;      // FROM contents
  Level where;     // WHERE contents
  Level rest;      // GROUP BY ... HAVING ...
  bool has_from = false;
  bool has_where = false;
};

Level rewrite_block(Block b, Ctx& ctx, std::string& limit) {
  // FROM items, (+) joins
  std::vector<FromItem> items;
  if (b.has_from) {
    for (Level& part : split(b.from, ",")) items.push_back(parse_from_item(std::move(part), ctx));
  }
  std::vector<Level> conds;
  if (b.has_where) conds = conjuncts(b.where);
  // ROWNUM limits
  for (size_t i = 0; i < conds.size();) {
    std::string l;
    if (is_rownum_limit(conds[i], l)) {
      limit = l;
      conds.erase(conds.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  std::map<std::string, std::vector<Level>> on;
  std::map<std::string, std::set<std::string>> deps;
  bool outer_ok = true;
  std::vector<Level> kept;
  ColumnOwners owners(items, ctx.catalog);
  for (Level& c : conds) {
    if (!contains_op(c, "(+)")) {
      kept.push_back(std::move(c));
      continue;
    }
    if (mark_under_or_in(c)) {
      if (ctx.out->ora == 0) ctx.out->ora = 1719;
      outer_ok = false;
      kept.push_back(std::move(c));
      continue;
    }
    std::set<std::string> m;
    const int placed = marked(c, m, owners);
    if (placed > 0 && ctx.out->ora == 0) ctx.out->ora = placed;
    if (placed != 0 || m.size() != 1) {
      outer_ok = false;
      kept.push_back(std::move(c));
      continue;
    }
    std::set<std::string> q;
    qualifiers(c, q);
    bare_owners(c, q, owners);
    const std::string opt = *m.begin();
    drop_marks(c);
    on[opt].push_back(std::move(c));
    for (const std::string& a : q) {
      if (a != opt) deps[opt].insert(a);
    }
  }
  Level from_out;
  if (!on.empty() && outer_ok) {
    std::vector<const FromItem*> pending;
    std::set<std::string> emitted;
    bool first = true;
    auto emit = [&](const FromItem& it, bool optional) {
      if (optional) {
        from_out.push_back(word("LEFT"));
        from_out.push_back(word("JOIN"));
      } else if (!first) {
        from_out.push_back(word("CROSS"));
        from_out.push_back(word("JOIN"));
      }
      first = false;
      from_out.insert(from_out.end(), it.nodes.begin(), it.nodes.end());
      if (optional) {
        from_out.push_back(word("ON"));
        std::vector<Level> cs = on[it.alias];
        Level joined = join(cs, {word("AND")});
        from_out.insert(from_out.end(), joined.begin(), joined.end());
      }
      emitted.insert(it.alias);
    };
    for (const FromItem& it : items) {
      if (on.count(it.alias) != 0) {
        pending.push_back(&it);
      } else {
        emit(it, false);
      }
    }
    while (!pending.empty()) {
      size_t pick = 0;
      for (size_t k = 0; k < pending.size(); ++k) {
        bool ready = true;
        for (const std::string& d : deps[pending[k]->alias]) {
          if (emitted.count(d) == 0) ready = false;
        }
        if (ready) {
          pick = k;
          break;
        }
      }
      emit(*pending[pick], true);
      pending.erase(pending.begin() + static_cast<long>(pick));
    }
  } else {
    std::vector<Level> parts;
    for (const FromItem& it : items) parts.push_back(it.nodes);
    from_out = join(parts, {op(",")});
    if (!on.empty()) {  // not understood: leave the marks for the server to refuse
      for (auto& [alias, cs] : on) {
        for (Level& c : cs) kept.push_back(c);
      }
    }
  }
  // select list: * and alias.* expansion over tables with the hidden rowid column
  Level select = b.select;
  if (ctx.catalog != nullptr && b.has_from) {
    bool star_only = select.size() == 1 && isop(select[0], "*");
    std::vector<Level> cols = split(select, ",");
    bool any_star = star_only;
    for (const Level& c : cols) {
      if (c.size() >= 3 && isop(c.back(), "*") && isop(c[c.size() - 2], ".")) any_star = true;
    }
    if (any_star) {
      std::map<std::string, std::optional<TableColumns>> known;
      bool any_hidden = false;
      for (const FromItem& it : items) {
        if (it.table.empty()) continue;
        known[it.alias] = ctx.catalog->columns(it.table);
        if (known[it.alias] && known[it.alias]->hidden_rowid) any_hidden = true;
      }
      if (any_hidden) {
        auto expand = [&](const FromItem& it, Level& out) {
          auto k = known.find(it.alias);
          Node q = word(lower(it.alias));
          for (const Node& n : it.nodes) {  // the qualifier as written in FROM
            (void)n;
          }
          if (!it.nodes.empty()) {
            const Node& last = it.nodes.back();
            if (!last.group) q = last;
          }
          if (k == known.end() || !k->second) {
            if (!out.empty()) out.push_back(op(","));
            out.push_back(q);
            out.push_back(op("."));
            out.push_back(op("*"));
            return;
          }
          ctx.out->depends.insert(k->second->key);
          for (const std::string& col : k->second->columns) {
            if (!out.empty()) out.push_back(op(","));
            out.push_back(q);
            out.push_back(op("."));
            out.push_back(raw(col));
          }
        };
        Level out;
        if (star_only) {
          for (const FromItem& it : items) {
            if (it.opaque) {
              if (!out.empty()) out.push_back(op(","));
              out.push_back(op("*"));
            } else {
              expand(it, out);
            }
          }
        } else {
          for (const Level& c : cols) {
            if (c.size() >= 3 && isop(c.back(), "*") && isop(c[c.size() - 2], ".")) {
              const Node& qn = c[c.size() - 3];
              const std::string qa = qn.t.kind == Tok::kQuoted ? qn.t.value : qn.t.upper;
              const FromItem* found = nullptr;
              for (const FromItem& it : items) {
                if (it.alias == qa) found = &it;
              }
              if (found != nullptr && c.size() == 3) {
                expand(*found, out);
                continue;
              }
            }
            if (!out.empty()) out.push_back(op(","));
            out.insert(out.end(), c.begin(), c.end());
          }
        }
        select = out;
      }
    }
  }
  // ROWNUM in the select list
  for (Node& n : select) {
    if (is(n, "ROWNUM")) n = raw("CAST(row_number() OVER () AS numeric)");
  }
  Level out = b.head;
  out.insert(out.end(), select.begin(), select.end());
  if (b.has_from) {
    out.push_back(word("FROM"));
    out.insert(out.end(), from_out.begin(), from_out.end());
  }
  if (!kept.empty()) {
    out.push_back(word("WHERE"));
    Level w = join(kept, {word("AND")});
    out.insert(out.end(), w.begin(), w.end());
  }
  out.insert(out.end(), b.rest.begin(), b.rest.end());
  return out;
}

bool set_operator(const Node& n) {
  return is(n, "UNION") || is(n, "MINUS") || is(n, "INTERSECT") || is(n, "EXCEPT");
}

// A level that holds a query: blocks joined by set operators, then ORDER BY and FOR UPDATE.
void rewrite_query(Level& lv, Ctx& ctx) {
  Level out;
  Level order_by;
  Level for_update;
  std::string limit;
  size_t i = 0;
  while (i < lv.size()) {
    if (!is(lv[i], "SELECT")) {
      out.push_back(lv[i++]);
      continue;
    }
    Block b;
    b.head.push_back(lv[i++]);
    if (i < lv.size() && (is(lv[i], "DISTINCT") || is(lv[i], "UNIQUE") || is(lv[i], "ALL"))) {
      b.head.push_back(is(lv[i], "UNIQUE") ? word("DISTINCT") : lv[i]);
      ++i;
    }
    Level* cur = &b.select;
    for (; i < lv.size() && !set_operator(lv[i]); ++i) {
      const Node& n = lv[i];
      if (is(n, "FROM") && cur == &b.select) {
        b.has_from = true;
        cur = &b.from;
        continue;
      }
      if (is(n, "WHERE") && (cur == &b.from || cur == &b.select)) {
        b.has_where = true;
        cur = &b.where;
        continue;
      }
      if (is(n, "ORDER") && i + 1 < lv.size() && is(lv[i + 1], "BY")) {
        cur = &order_by;
      } else if (is(n, "FOR") && i + 1 < lv.size() && is(lv[i + 1], "UPDATE")) {
        cur = &for_update;
      } else if ((is(n, "GROUP") || is(n, "HAVING") || is(n, "CONNECT") || is(n, "START")) &&
                 (cur == &b.from || cur == &b.where || cur == &b.select)) {
        cur = &b.rest;
      }
      cur->push_back(n);
    }
    Level blk = rewrite_block(std::move(b), ctx, limit);
    out.insert(out.end(), blk.begin(), blk.end());
    if (i < lv.size()) {
      out.push_back(is(lv[i], "MINUS") ? word("EXCEPT") : lv[i]);
      ++i;
    }
  }
  out.insert(out.end(), order_by.begin(), order_by.end());
  if (!limit.empty()) {
    out.push_back(raw("LIMIT"));
    out.push_back(raw(limit));
  }
  // FOR UPDATE OF a.col: PostgreSQL names tables, not columns.
  if (!for_update.empty()) {
    Level fu;
    std::set<std::string> seen;
    size_t k = 0;
    for (; k < for_update.size(); ++k) {
      if (is(for_update[k], "OF")) break;
      fu.push_back(for_update[k]);
    }
    if (k < for_update.size()) {
      Level tables;
      size_t j = k + 1;
      for (; j < for_update.size() && !is(for_update[j], "NOWAIT") && !is(for_update[j], "WAIT");
           ++j) {
        if (j + 1 < for_update.size() && isop(for_update[j + 1], ".") &&
            seen.insert(for_update[j].t.upper).second) {
          if (!tables.empty()) tables.push_back(op(","));
          tables.push_back(for_update[j]);
        }
      }
      if (!tables.empty()) {
        fu.push_back(word("OF"));
        fu.insert(fu.end(), tables.begin(), tables.end());
      }
      fu.insert(fu.end(), for_update.begin() + static_cast<long>(j), for_update.end());
    }
    out.insert(out.end(), fu.begin(), fu.end());
  }
  lv = std::move(out);
}

void rewrite_level(Level& lv, Ctx& ctx) {
  for (Node& n : lv) {
    if (n.group) rewrite_level(n.kids, ctx);
  }
  expression_rules(lv, ctx);
  if (!lv.empty() && is(lv[0], "SELECT")) rewrite_query(lv, ctx);
}

// ---------------------------------------------------------------------------------------
// DML.

Level name_at(const Level& lv, size_t& i) {  // [schema .] name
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

// RETURNING x INTO :a, :b -> RETURNING x; the binds become output binds.
void returning_into(Level& lv, Ctx& ctx) {
  for (size_t i = 0; i < lv.size(); ++i) {
    if (!is(lv[i], "RETURNING")) continue;
    for (size_t j = i + 1; j < lv.size(); ++j) {
      if (!is(lv[j], "INTO")) continue;
      for (size_t k = j + 1; k < lv.size(); ++k) {
        if (!lv[k].group && lv[k].t.kind == Tok::kBind) ctx.out->returning.push_back(lv[k].t.upper);
      }
      lv.erase(lv.begin() + static_cast<long>(j), lv.end());
      return;
    }
  }
}

void rewrite_insert(Level& lv, Ctx& ctx) {
  returning_into(lv, ctx);
  size_t i = 1;
  if (i < lv.size() && is(lv[i], "INTO")) ++i;
  const size_t name_b = i;
  Level name = name_at(lv, i);
  std::copy(name.begin(), name.end(), lv.begin() + static_cast<long>(name_b));
  const std::string table = text_of(name);
  if (i < lv.size() && !lv[i].group && lv[i].t.kind == Tok::kWord && !is(lv[i], "VALUES") &&
      !is(lv[i], "SELECT")) {
    ++i;  // alias
  }
  if (i < lv.size() && (is(lv[i], "VALUES") || is(lv[i], "SELECT") ||
                        (lv[i].group && !lv[i].kids.empty() && is(lv[i].kids[0], "SELECT")))) {
    if (ctx.catalog != nullptr) {
      auto cols = ctx.catalog->columns(table);
      if (cols && cols->hidden_rowid) {
        ctx.out->depends.insert(cols->key);
        Level list;
        for (const std::string& c : cols->columns) {
          if (!list.empty()) list.push_back(op(","));
          list.push_back(raw(c));
        }
        lv.insert(lv.begin() + static_cast<long>(i), group(list));
      }
    }
  } else if (i < lv.size() && lv[i].group) {
    for (Node& c : lv[i].kids) {
      if (c.t.kind == Tok::kWord && pg_reserved_name(c.t.upper)) quote_word(c);
    }
  }
  // INSERT ... SELECT: the query part gets the query rules
  for (size_t k = 1; k < lv.size(); ++k) {
    if (is(lv[k], "SELECT")) {
      Level head(lv.begin(), lv.begin() + static_cast<long>(k));
      Level q(lv.begin() + static_cast<long>(k), lv.end());
      rewrite_level(head, ctx);
      rewrite_level(q, ctx);
      lv = head;
      lv.insert(lv.end(), q.begin(), q.end());
      return;
    }
  }
  rewrite_level(lv, ctx);
}

// UPDATE/DELETE with ROWNUM: limit through the physical row address.
void rownum_dml(Level& lv, Ctx& ctx, bool update) {
  size_t i = 1;
  if (!update && i < lv.size() && is(lv[i], "FROM")) ++i;
  const size_t name_b = i;
  Level name = name_at(lv, i);
  std::copy(name.begin(), name.end(), lv.begin() + static_cast<long>(name_b));
  Level alias;
  if (i < lv.size() && !lv[i].group && lv[i].t.kind == Tok::kWord && !is(lv[i], "SET") &&
      !is(lv[i], "WHERE")) {
    if (pg_reserved_name(lv[i].t.upper)) quote_word(lv[i]);
    alias.push_back(lv[i++]);
  }
  Level set;
  Level where;
  Level tail;
  Level* cur = &tail;
  size_t k = i;
  for (; k < lv.size(); ++k) {
    if (is(lv[k], "SET")) {
      cur = &set;
      continue;
    }
    if (is(lv[k], "WHERE")) {
      cur = &where;
      continue;
    }
    if (is(lv[k], "RETURNING")) cur = &tail;
    cur->push_back(lv[k]);
  }
  const bool rownum_in_set = contains_word(set, "ROWNUM");
  const bool rownum_in_where = contains_word(where, "ROWNUM");
  if (!rownum_in_set && !rownum_in_where) {
    rewrite_level(lv, ctx);
    return;
  }
  std::vector<Level> cs = where.empty() ? std::vector<Level>{} : conjuncts(where);
  std::string limit;
  for (size_t c = 0; c < cs.size();) {
    std::string l;
    if (is_rownum_limit(cs[c], l)) {
      limit = l;
      cs.erase(cs.begin() + static_cast<long>(c));
    } else {
      ++c;
    }
  }
  for (Node& n : set) {
    if (is(n, "ROWNUM")) n = raw("vek_rn.vek_n");
  }
  Level inner{word("SELECT"), word("ctid"), word("AS"), word("vek_ctid")};
  if (rownum_in_set) {
    inner.push_back(op(","));
    inner.push_back(raw("row_number() OVER () AS vek_n"));
  }
  inner.push_back(word("FROM"));
  inner.insert(inner.end(), name.begin(), name.end());
  inner.insert(inner.end(), alias.begin(), alias.end());
  if (!cs.empty()) {
    inner.push_back(word("WHERE"));
    Level w = join(cs, {word("AND")});
    inner.insert(inner.end(), w.begin(), w.end());
  }
  if (!limit.empty()) {
    inner.push_back(raw("LIMIT"));
    inner.push_back(raw(limit));
  }
  Level out(lv.begin(), lv.begin() + static_cast<long>(name_b));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), alias.begin(), alias.end());
  Level target = alias.empty() ? name : alias;
  if (update) {
    out.push_back(word("SET"));
    out.insert(out.end(), set.begin(), set.end());
  }
  if (rownum_in_set) {
    out.push_back(word("FROM"));
    out.push_back(group(inner));
    out.push_back(word("vek_rn"));
    out.push_back(word("WHERE"));
    out.insert(out.end(), target.begin(), target.end());
    out.push_back(op("."));
    out.push_back(word("ctid"));
    out.push_back(op("="));
    out.push_back(raw("vek_rn.vek_ctid"));
  } else {
    out.push_back(word("WHERE"));
    out.insert(out.end(), target.begin(), target.end());
    out.push_back(op("."));
    out.push_back(word("ctid"));
    out.push_back(word("IN"));
    out.push_back(group(inner));
  }
  out.insert(out.end(), tail.begin(), tail.end());
  lv = std::move(out);
  rewrite_level(lv, ctx);
}

// ---------------------------------------------------------------------------------------
// DDL.

// Physical attributes Oracle accepts and PostgreSQL has no use for.
void strip_physical(Level& lv) {
  for (size_t i = 0; i < lv.size();) {
    const Node& n = lv[i];
    size_t drop = 0;
    if (is(n, "PCTFREE") || is(n, "PCTUSED") || is(n, "INITRANS") || is(n, "MAXTRANS") ||
        is(n, "TABLESPACE") || is(n, "PCTINCREASE") || is(n, "FREELISTS") ||
        is(n, "MINEXTENTS") || is(n, "MAXEXTENTS")) {
      drop = i + 1 < lv.size() ? 2 : 1;
    } else if (is(n, "STORAGE") && i + 1 < lv.size() && lv[i + 1].group) {
      drop = 2;
    } else if (is(n, "LOGGING") || is(n, "NOLOGGING") || is(n, "NOCACHE") || is(n, "CACHE") ||
               is(n, "NOPARALLEL") || is(n, "COMPUTE") || is(n, "NOSORT") ||
               is(n, "MONITORING") || is(n, "NOMONITORING") || is(n, "NOCOMPRESS")) {
      drop = 1;
      if (is(n, "COMPUTE") && i + 1 < lv.size() && is(lv[i + 1], "STATISTICS")) drop = 2;
    } else if (is(n, "ORGANIZATION") && i + 1 < lv.size()) {
      drop = 2;
    } else if (is(n, "PARALLEL")) {
      drop = i + 1 < lv.size() && (lv[i + 1].group || lv[i + 1].t.kind == Tok::kNumber) ? 2 : 1;
    } else if (is(n, "LOB") && i + 2 < lv.size() && lv[i + 1].group && is(lv[i + 2], "STORE")) {
      // LOB (col) STORE AS [name] [(...)]
      size_t j = i + 4;
      if (j < lv.size() && !lv[j].group && lv[j].t.kind == Tok::kWord) ++j;
      if (j < lv.size() && lv[j].group) ++j;
      drop = std::min(j, lv.size()) - i;
    } else if (is(n, "USING") && i + 1 < lv.size() && is(lv[i + 1], "INDEX")) {
      size_t j = i + 2;
      if (j < lv.size() && lv[j].group) ++j;  // USING INDEX (CREATE INDEX ...)
      Level rest(lv.begin() + static_cast<long>(j), lv.end());
      lv.erase(lv.begin() + static_cast<long>(i), lv.begin() + static_cast<long>(j));
      continue;
    }
    if (drop > 0) {
      lv.erase(lv.begin() + static_cast<long>(i), lv.begin() + static_cast<long>(i + drop));
    } else {
      if (lv[i].group) strip_physical(lv[i].kids);
      ++i;
    }
  }
}

// One column definition or constraint inside CREATE TABLE (...) or ALTER TABLE ADD/MODIFY.
bool table_constraint(const Level& def) {
  if (def.empty()) return false;
  if (is(def[0], "CONSTRAINT")) {
    return def.size() >= 3 && (is(def[2], "PRIMARY") || is(def[2], "UNIQUE") ||
                               is(def[2], "FOREIGN") || is(def[2], "CHECK"));
  }
  return is(def[0], "PRIMARY") || is(def[0], "UNIQUE") || is(def[0], "FOREIGN") ||
         is(def[0], "CHECK");
}

void column_def(Level& def, Ctx& ctx) {
  if (def.empty()) return;
  if (table_constraint(def)) {
    strip_physical(def);
    rewrite_level(def, ctx);
    return;
  }
  if (def[0].t.kind == Tok::kWord && pg_reserved_name(def[0].t.upper)) quote_word(def[0]);
  if (def[0].t.kind == Tok::kQuoted) def[0].t.text = pg_identifier(def[0].t.text);
  size_t after = map_type(def, 1);
  Level rest(def.begin() + static_cast<long>(after), def.end());
  strip_physical(rest);
  rewrite_level(rest, ctx);
  def.erase(def.begin() + static_cast<long>(after), def.end());
  def.insert(def.end(), rest.begin(), rest.end());
}

std::string text_of_name(const Level& name) { return text_of(name); }

void ddl_create_table(Level& lv, Ctx& ctx, size_t i) {
  Level name = name_at(lv, i);
  const std::string table = text_of_name(name);
  ctx.out->ddl_target = table;
  Level out{word("CREATE"), word("TABLE")};
  out.insert(out.end(), name.begin(), name.end());
  Level tail(lv.begin() + static_cast<long>(i), lv.end());
  if (!tail.empty() && tail[0].group) {
    std::vector<Level> defs = split(tail[0].kids, ",");
    bool has_rowid = false;
    for (Level& d : defs) {
      if (!d.empty() && is(d[0], "ROWID")) has_rowid = true;
      column_def(d, ctx);
    }
    Level cols = join(defs, {op(",")});
    if (!has_rowid) {
      cols.push_back(op(","));
      cols.push_back(raw("rowid vek_oci8.ora_rowid NOT NULL DEFAULT vek_oci8.new_rowid()"));
    }
    out.push_back(group(cols));
    tail.erase(tail.begin());
  }
  strip_physical(tail);
  // CREATE TABLE ... AS SELECT
  for (size_t k = 0; k < tail.size(); ++k) {
    if (is(tail[k], "AS")) {
      Level q(tail.begin() + static_cast<long>(k + 1), tail.end());
      rewrite_level(q, ctx);
      tail.erase(tail.begin() + static_cast<long>(k + 1), tail.end());
      tail.insert(tail.end(), q.begin(), q.end());
      break;
    }
  }
  out.insert(out.end(), tail.begin(), tail.end());
  ctx.out->statements.push_back(text_of(out));
  // the physical row address index of the hidden rowid column
  ctx.out->statements.push_back("SELECT vek_oci8.add_rowid('" + [&] {
    std::string esc;
    for (char c : table) {
      esc += c;
      if (c == '\'') esc += '\'';
    }
    return esc;
  }() + "')");
}

std::string sql_literal(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    r += c;
    if (c == '\'') r += '\'';
  }
  return r + "'";
}

void ddl_create_index(Level& lv, Ctx& ctx, size_t i, bool unique) {
  // CREATE [UNIQUE|BITMAP] INDEX name ON table (cols) physical
  Level iname = name_at(lv, i);
  if (i < lv.size() && is(lv[i], "ON")) ++i;
  Level tname = name_at(lv, i);
  ctx.out->ddl_target = text_of(tname);
  Level cols;
  std::string col_array;
  if (i < lv.size() && lv[i].group) {
    cols = lv[i].kids;
    for (Level& c : split(cols, ",")) {
      if (!col_array.empty()) col_array += ",";
      std::string one;
      for (const Node& n : c) {
        if (!is(n, "ASC") && !is(n, "DESC")) one += n.t.kind == Tok::kQuoted ? pg_identifier(n.t.text) : n.t.text;
      }
      col_array += sql_literal(one);
    }
    ++i;
  }
  Level tail(lv.begin() + static_cast<long>(i), lv.end());
  strip_physical(tail);
  Level out{word("CREATE")};
  if (unique) out.push_back(word("UNIQUE"));
  out.push_back(word("INDEX"));
  // PostgreSQL puts the index beside its table; a qualified index name is not allowed.
  out.push_back(iname.back());
  out.push_back(word("ON"));
  out.insert(out.end(), tname.begin(), tname.end());
  out.push_back(group(cols));
  out.insert(out.end(), tail.begin(), tail.end());
  ctx.out->statements.push_back("SELECT vek_oci8.check_index_columns(" +
                                sql_literal(text_of(tname)) + ", ARRAY[" + col_array +
                                "]::text[])");
  ctx.out->statements.push_back(text_of(out));
}

void ddl_create_sequence(Level& lv, Ctx& ctx) {
  Level out;
  for (size_t i = 0; i < lv.size(); ++i) {
    const Node& n = lv[i];
    if (is(n, "NOCACHE") || is(n, "ORDER") || is(n, "NOORDER")) continue;
    if (is(n, "NOMAXVALUE")) {
      out.push_back(word("NO"));
      out.push_back(word("MAXVALUE"));
    } else if (is(n, "NOMINVALUE")) {
      out.push_back(word("NO"));
      out.push_back(word("MINVALUE"));
    } else if (is(n, "NOCYCLE")) {
      out.push_back(word("NO"));
      out.push_back(word("CYCLE"));
    } else if (n.t.kind == Tok::kNumber && n.t.text.size() > 18) {
      out.push_back(raw("9223372036854775807"));
    } else {
      out.push_back(n);
    }
  }
  (void)ctx;
  ctx.out->statements.push_back(text_of(out));
}

void ddl_alter_table(Level& lv, Ctx& ctx, size_t i) {
  Level name = name_at(lv, i);
  ctx.out->ddl_target = text_of(name);
  Level head{word("ALTER"), word("TABLE")};
  head.insert(head.end(), name.begin(), name.end());
  Level rest(lv.begin() + static_cast<long>(i), lv.end());
  std::vector<Level> actions;
  auto push = [&](Level a) { actions.push_back(std::move(a)); };
  if (rest.empty()) return;
  const bool named_constraint = is(rest[0], "ADD") && rest.size() >= 4 &&
                                is(rest[1], "CONSTRAINT") &&
                                table_constraint(Level(rest.begin() + 1, rest.end()));
  if (is(rest[0], "ADD") && !named_constraint) {
    if (rest.size() >= 2 && rest[1].group) {
      for (Level& d : split(rest[1].kids, ",")) {
        const bool constraint = table_constraint(d);
        column_def(d, ctx);
        Level a{word("ADD")};
        if (!constraint) a.push_back(word("COLUMN"));
        a.insert(a.end(), d.begin(), d.end());
        push(a);
      }
    } else {
      Level d(rest.begin() + 1, rest.end());
      const bool constraint = table_constraint(d);
      column_def(d, ctx);
      Level a{word("ADD")};
      if (!constraint) a.push_back(word("COLUMN"));
      a.insert(a.end(), d.begin(), d.end());
      push(a);
    }
  } else if (is(rest[0], "MODIFY")) {
    std::vector<Level> defs;
    if (rest.size() >= 2 && rest[1].group) {
      defs = split(rest[1].kids, ",");
    } else {
      defs.emplace_back(rest.begin() + 1, rest.end());
    }
    for (Level& d : defs) {
      if (d.empty()) continue;
      Node col = d[0];
      if (col.t.kind == Tok::kWord && pg_reserved_name(col.t.upper)) quote_word(col);
      if (col.t.kind == Tok::kQuoted) col.t.text = pg_identifier(col.t.text);
      size_t k = 1;
      if (k < d.size() && !is(d[k], "NOT") && !is(d[k], "NULL") && !is(d[k], "DEFAULT")) {
        size_t after = map_type(d, k);
        Level type(d.begin() + static_cast<long>(k), d.begin() + static_cast<long>(after));
        Level a{word("ALTER"), word("COLUMN"), col, word("TYPE")};
        a.insert(a.end(), type.begin(), type.end());
        push(a);
        k = after;
      }
      while (k < d.size()) {
        if (is(d[k], "NOT") && k + 1 < d.size() && is(d[k + 1], "NULL")) {
          push({word("ALTER"), word("COLUMN"), col, word("SET"), word("NOT"), word("NULL")});
          k += 2;
        } else if (is(d[k], "NULL")) {
          push({word("ALTER"), word("COLUMN"), col, word("DROP"), word("NOT"), word("NULL")});
          k += 1;
        } else if (is(d[k], "DEFAULT")) {
          Level e;
          ++k;
          while (k < d.size() && !is(d[k], "NOT") && !is(d[k], "NULL")) e.push_back(d[k++]);
          rewrite_level(e, ctx);
          Level a{word("ALTER"), word("COLUMN"), col, word("SET"), word("DEFAULT")};
          a.insert(a.end(), e.begin(), e.end());
          push(a);
        } else {
          ++k;
        }
      }
    }
  } else if (is(rest[0], "DROP") && rest.size() >= 3 && is(rest[1], "PRIMARY") &&
             is(rest[2], "KEY")) {
    const bool cascade = rest.size() >= 4 && is(rest[3], "CASCADE");
    ctx.out->statements.push_back("SELECT vek_oci8.drop_primary_key(" +
                                  sql_literal(text_of(name)) + ", " +
                                  (cascade ? "true" : "false") + ")");
    return;
  } else if (is(rest[0], "DROP") && rest.size() >= 2 && rest[1].group) {
    for (Level& c : split(rest[1].kids, ",")) {
      Level a{word("DROP"), word("COLUMN")};
      a.insert(a.end(), c.begin(), c.end());
      push(a);
    }
  } else if ((is(rest[0], "DISABLE") || is(rest[0], "ENABLE")) && rest.size() >= 2 &&
             (is(rest[1], "CONSTRAINT") || is(rest[1], "PRIMARY"))) {
    // PostgreSQL cannot switch a constraint off: the helpers keep it aside and add it back
    std::string exceptions;
    bool cascade = false;
    for (size_t k = 2; k < rest.size(); ++k) {
      if (is(rest[k], "CASCADE")) cascade = true;
      if (is(rest[k], "INTO") && k + 1 < rest.size()) {
        size_t j = k + 1;
        exceptions = text_of(name_at(rest, j));
      }
    }
    std::string cname = "NULL";
    if (is(rest[1], "CONSTRAINT") && rest.size() >= 3) {
      const Node& cn = rest[2];
      cname = cn.t.kind == Tok::kQuoted ? cn.t.text : lower(cn.t.text);
      if (cname.size() >= 2 && cname.front() == '"') cname = cname.substr(1, cname.size() - 2);
      cname = sql_literal(cname);
    }
    if (is(rest[0], "DISABLE")) {
      ctx.out->statements.push_back("SELECT vek_oci8.disable_constraint(" +
                                    sql_literal(text_of(name)) + ", " + cname + ", " +
                                    (cascade ? "true" : "false") + ")");
    } else {
      ctx.out->statements.push_back(
          "SELECT vek_oci8.enable_constraint(" + sql_literal(text_of(name)) + ", " + cname + ", " +
          (exceptions.empty() ? std::string("NULL") : sql_literal(exceptions)) + ")");
    }
    return;
  } else if (named_constraint) {
    // a named constraint goes through the helper, which gives Oracle's validation errors and
    // fills an exceptions table
    std::string exceptions;
    Level def(rest.begin() + 3, rest.end());
    for (size_t k = 0; k + 1 < def.size(); ++k) {
      if (is(def[k], "EXCEPTIONS") && is(def[k + 1], "INTO")) {
        size_t j = k + 2;
        exceptions = text_of(name_at(def, j));
        def.erase(def.begin() + static_cast<long>(k), def.end());
        break;
      }
    }
    strip_physical(def);
    rewrite_level(def, ctx);
    const Node& cn = rest[2];
    std::string cname = cn.t.kind == Tok::kQuoted ? cn.t.text : lower(cn.t.text);
    if (cname.size() >= 2 && cname.front() == '"') cname = cname.substr(1, cname.size() - 2);
    ctx.out->statements.push_back(
        "SELECT vek_oci8.add_constraint(" + sql_literal(text_of(name)) + ", " +
        sql_literal(cname) + ", " + sql_literal(text_of(def)) + ", " +
        (exceptions.empty() ? std::string("NULL") : sql_literal(exceptions)) + ")");
    return;
  } else {
    strip_physical(rest);
    rewrite_level(rest, ctx);
    push(rest);
  }
  Level out = head;
  Level joined = join(actions, {op(",")});
  out.insert(out.end(), joined.begin(), joined.end());
  ctx.out->statements.push_back(text_of(out));
}

void ddl_grant(Level& lv, Ctx& ctx) {
  // GRANT privs [ON obj] TO grantees [WITH GRANT OPTION]; REVOKE privs [ON obj] FROM grantees
  const bool grant = is(lv[0], "GRANT");
  size_t on = lv.size();
  size_t to = lv.size();
  for (size_t k = 1; k < lv.size(); ++k) {
    if (is(lv[k], "ON") && on == lv.size()) on = k;
    if ((is(lv[k], grant ? "TO" : "FROM")) && to == lv.size()) to = k;
  }
  Level privs(lv.begin() + 1, lv.begin() + static_cast<long>(std::min(on, to)));
  Level grantees(lv.begin() + static_cast<long>(std::min(to + 1, lv.size())), lv.end());
  bool with_option = false;
  for (size_t k = 0; k < grantees.size(); ++k) {
    if (is(grantees[k], "WITH")) {
      with_option = true;
      grantees.erase(grantees.begin() + static_cast<long>(k), grantees.end());
      break;
    }
  }
  for (Node& g : grantees) {
    if (g.t.kind == Tok::kQuoted) g.t.text = pg_identifier(g.t.text);
  }
  const bool to_public = contains_word(grantees, "PUBLIC");
  auto emit = [&](Level body) {
    Level out{lv[0]};
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(word(grant ? "TO" : "FROM"));
    out.insert(out.end(), grantees.begin(), grantees.end());
    if (grant && with_option && !to_public) {
      out.push_back(word("WITH"));
      out.push_back(word("GRANT"));
      out.push_back(word("OPTION"));
    }
    ctx.out->statements.push_back(text_of(out));
  };
  if (on < lv.size()) {
    size_t k = on + 1;
    Level obj = name_at(lv, k);
    Level body = privs;
    body.push_back(word("ON"));
    body.insert(body.end(), obj.begin(), obj.end());
    // the grantee also needs to reach the object's schema
    if (grant && obj.size() == 1) {
      Level out{word("GRANT"), word("USAGE"), word("ON"), word("SCHEMA"), raw("\"$user\"")};
      (void)out;
    }
    emit(body);
    if (grant && obj.size() == 1) {
      Level g = grantees;
      ctx.out->statements.push_back("SELECT vek_oci8.grant_schema_usage(" +
                                    sql_literal(text_of(g)) + ")");
    }
    return;
  }
  // system privileges: the ANY TABLE ones map to the predefined roles, the rest are no-ops
  std::vector<Level> ps = split(privs, ",");
  for (const Level& p : ps) {
    std::string up;
    for (const Node& n : p) up += (up.empty() ? "" : " ") + n.t.upper;
    if (up == "SELECT ANY TABLE") {
      emit({word("pg_read_all_data")});
    } else if (up == "INSERT ANY TABLE" || up == "UPDATE ANY TABLE" || up == "DELETE ANY TABLE") {
      emit({word("pg_write_all_data")});
    } else if (p.size() == 1 && p[0].t.kind != Tok::kWord) {
      emit(p);
    } else if (p.size() == 1 && up != "CONNECT" && up != "RESOURCE" && up != "DBA" &&
               up.find(' ') == std::string::npos && up != "UNLIMITED") {
      emit(p);  // a role
    }
  }
}

void ddl_create_user(Level& lv, Ctx& ctx) {
  // CREATE USER u IDENTIFIED BY p [DEFAULT TABLESPACE x] [TEMPORARY TABLESPACE y] [QUOTA ...]
  if (lv.size() < 3) return;
  Node u = lv[2];
  std::string name = u.t.kind == Tok::kQuoted ? pg_identifier(u.t.text) : lower(u.t.text);
  std::string pw;
  for (size_t k = 3; k + 2 < lv.size(); ++k) {
    if (is(lv[k], "IDENTIFIED") && is(lv[k + 1], "BY")) pw = lv[k + 2].t.kind == Tok::kQuoted
                                                                 ? lv[k + 2].t.value
                                                                 : lv[k + 2].t.text;
  }
  ctx.out->statements.push_back("CREATE ROLE " + name + " LOGIN PASSWORD " + sql_literal(pw));
  ctx.out->statements.push_back("CREATE SCHEMA " + name + " AUTHORIZATION " + name);
}

void translate_ddl(Level& lv, Ctx& ctx) {
  ctx.ddl = true;
  Translation& t = *ctx.out;
  size_t i = 1;
  if (is(lv[0], "CREATE")) {
    if (i + 1 < lv.size() && is(lv[i], "OR") && is(lv[i + 1], "REPLACE")) i += 2;
    if (i < lv.size() && is(lv[i], "GLOBAL")) i += 2;  // GLOBAL TEMPORARY
    if (i < lv.size() && is(lv[i], "TABLE")) {
      t.verb = "CREATE TABLE";
      ddl_create_table(lv, ctx, i + 1);
      return;
    }
    const bool unique = i < lv.size() && is(lv[i], "UNIQUE");
    if (unique || (i < lv.size() && is(lv[i], "BITMAP"))) ++i;
    if (i < lv.size() && is(lv[i], "INDEX")) {
      t.verb = "CREATE INDEX";
      ddl_create_index(lv, ctx, i + 1, unique);
      return;
    }
    if (i < lv.size() && is(lv[i], "SEQUENCE")) {
      t.verb = "CREATE SEQUENCE";
      ddl_create_sequence(lv, ctx);
      return;
    }
    if (i < lv.size() && is(lv[i], "USER")) {
      t.verb = "CREATE USER";
      ddl_create_user(lv, ctx);
      return;
    }
    if (i < lv.size() && (is(lv[i], "VIEW") || is(lv[i], "FORCE")) && i > 1) {
      // OR REPLACE: the server-side helper keeps the grants when the columns change
      t.verb = "CREATE VIEW";
      size_t k = i;
      if (is(lv[k], "FORCE")) ++k;
      ++k;  // VIEW
      Level name = name_at(lv, k);
      Level cols;
      if (k < lv.size() && lv[k].group) cols.push_back(lv[k++]);
      if (k < lv.size() && is(lv[k], "AS")) {
        Level q(lv.begin() + static_cast<long>(k + 1), lv.end());
        ctx.ddl = false;
        rewrite_level(q, ctx);
        // WITH READ ONLY has no PostgreSQL counterpart
        if (q.size() >= 3 && is(q[q.size() - 3], "WITH") && is(q[q.size() - 2], "READ")) {
          q.resize(q.size() - 3);
        }
        Level target = name;
        target.insert(target.end(), cols.begin(), cols.end());
        t.ddl_target = text_of(name);
        t.statements.push_back("SELECT vek_oci8.replace_view(" + sql_literal(text_of(target)) +
                               ", " + sql_literal(text_of(q)) + ")");
        return;
      }
    }
    if (i < lv.size() && (is(lv[i], "VIEW") || is(lv[i], "FORCE"))) {
      t.verb = "CREATE VIEW";
      for (size_t k = i; k < lv.size(); ++k) {
        if (is(lv[k], "FORCE")) lv.erase(lv.begin() + static_cast<long>(k));
        if (k < lv.size() && is(lv[k], "AS")) {
          Level q(lv.begin() + static_cast<long>(k + 1), lv.end());
          // WITH READ ONLY / WITH CHECK OPTION at the end
          ctx.ddl = false;
          rewrite_level(q, ctx);
          if (q.size() >= 3 && is(q[q.size() - 3], "WITH") && is(q[q.size() - 2], "READ")) {
            q.resize(q.size() - 3);
          }
          lv.erase(lv.begin() + static_cast<long>(k + 1), lv.end());
          lv.insert(lv.end(), q.begin(), q.end());
          break;
        }
      }
      t.statements.push_back(text_of(lv));
      return;
    }
    t.verb = "CREATE";
    strip_physical(lv);
    rewrite_level(lv, ctx);
    t.statements.push_back(text_of(lv));
    return;
  }
  if (is(lv[0], "ALTER")) {
    if (i < lv.size() && is(lv[i], "TABLE")) {
      t.verb = "ALTER TABLE";
      ddl_alter_table(lv, ctx, i + 1);
      return;
    }
    if (i < lv.size() && (is(lv[i], "INDEX") || is(lv[i], "SEQUENCE") || is(lv[i], "USER"))) {
      t.verb = "ALTER " + lv[i].t.upper;
      // ALTER INDEX i REBUILD / storage changes: nothing to do here
      bool rename = contains_word(lv, "RENAME");
      if (is(lv[i], "USER")) {
        // ALTER USER u IDENTIFIED BY p
        for (size_t k = i + 2; k + 2 < lv.size() + 1; ++k) {
          if (k + 1 < lv.size() && is(lv[k], "IDENTIFIED") && is(lv[k + 1], "BY") &&
              k + 2 < lv.size()) {
            std::string u = lv[i + 1].t.kind == Tok::kQuoted ? pg_identifier(lv[i + 1].t.text)
                                                              : lower(lv[i + 1].t.text);
            std::string pw = lv[k + 2].t.kind == Tok::kQuoted ? lv[k + 2].t.value : lv[k + 2].t.text;
            t.statements.push_back("ALTER ROLE " + u + " PASSWORD " + sql_literal(pw));
          }
        }
        return;
      }
      if (!rename && !is(lv[i], "SEQUENCE")) return;
      strip_physical(lv);
      if (is(lv[i], "SEQUENCE")) {
        ddl_create_sequence(lv, ctx);
        return;
      }
      t.statements.push_back(text_of(lv));
      return;
    }
  }
  if (is(lv[0], "DROP") && i < lv.size()) {
    t.verb = "DROP " + lv[i].t.upper;
    Level out{lv[0], lv[i]};
    size_t k = i + 1;
    Level name = name_at(lv, k);
    if (is(lv[i], "TABLE")) t.ddl_target = text_of(name);
    if (is(lv[i], "USER")) {
      std::string u = text_of(name);
      bool cascade = k < lv.size() && is(lv[k], "CASCADE");
      if (cascade) t.statements.push_back("DROP SCHEMA IF EXISTS " + u + " CASCADE");
      t.statements.push_back("DROP ROLE " + u);
      return;
    }
    out.insert(out.end(), name.begin(), name.end());
    for (; k < lv.size(); ++k) {
      if (is(lv[k], "CASCADE")) out.push_back(word("CASCADE"));
    }
    t.statements.push_back(text_of(out));
    return;
  }
  if (is(lv[0], "RENAME") && lv.size() >= 4) {
    t.verb = "RENAME";
    size_t k = 1;
    Level from = name_at(lv, k);
    t.ddl_target = text_of(from);
    ++k;  // TO
    Level to = name_at(lv, k);
    t.statements.push_back("ALTER TABLE " + text_of(from) + " RENAME TO " + text_of(to));
    return;
  }
  if (is(lv[0], "TRUNCATE")) {
    t.verb = "TRUNCATE";
    Level out;
    for (size_t k = 0; k < lv.size(); ++k) {
      if ((is(lv[k], "DROP") || is(lv[k], "REUSE")) && k + 1 < lv.size() &&
          is(lv[k + 1], "STORAGE")) {
        ++k;
        continue;
      }
      out.push_back(lv[k]);
    }
    t.statements.push_back(text_of(out));
    return;
  }
  if (is(lv[0], "ANALYZE")) {
    t.verb = "ANALYZE";
    if (i < lv.size() && is(lv[i], "TABLE")) {
      size_t k = i + 1;
      Level name = name_at(lv, k);
      bool del = contains_word(lv, "DELETE");
      if (!del) t.statements.push_back("ANALYZE " + text_of(name));
    } else if (i < lv.size() && is(lv[i], "INDEX")) {
      size_t k = i + 1;
      Level name = name_at(lv, k);
      t.statements.push_back("SELECT vek_oci8.check_index(" + sql_literal(text_of(name)) + ")");
    }
    return;
  }
  if (is(lv[0], "GRANT") || is(lv[0], "REVOKE")) {
    t.verb = lv[0].t.upper;
    ddl_grant(lv, ctx);
    return;
  }
  t.verb = lv[0].t.upper;
  strip_physical(lv);
  rewrite_level(lv, ctx);
  t.statements.push_back(text_of(lv));
}

bool plsql_text(const Level& lv) {
  if (lv.empty()) return false;
  if (is(lv[0], "BEGIN") || is(lv[0], "DECLARE")) return true;
  // EXECUTE on packages and routines belongs with their translation
  if (is(lv[0], "GRANT") && lv.size() > 1 && is(lv[1], "EXECUTE")) return true;
  size_t i = 1;
  if (is(lv[0], "CREATE")) {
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
      if (part.empty()) return false;  // a missing operand is another fault
      if (part.size() == 1 && part[0].group) {  // a condition in parentheses, or a value
        const Level& k = part[0].kids;
        bool list = false;
        for (const Node& n : k) list = list || isop(n, ",");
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
    if (lv[i].group && bare_in(lv[i].kids)) return true;
    if (!is(lv[i], "WHERE") && !is(lv[i], "HAVING") && !is(lv[i], "ON")) continue;
    size_t end = i + 1;
    while (end < lv.size() && !clause_end(lv[end])) ++end;
    Level cond(lv.begin() + static_cast<long>(i + 1), lv.begin() + static_cast<long>(end));
    if (!cond.empty() && bare_operand(cond)) return true;
  }
  return false;
}

}  // namespace

bool bare_condition(std::string_view sql) {
  const std::vector<Token> toks = lex(sql);
  size_t pos = 0;
  return bare_in(build(toks, pos, false));
}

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
  for (Token& tk : toks) {
    if (tk.kind == Tok::kQuoted) tk.text = pg_identifier(tk.text);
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
    if (lv.size() > 1 && !is(lv[0], "BEGIN") && !is(lv[0], "DECLARE")) {
      size_t k = 1;
      if (k + 1 < lv.size() && is(lv[k], "OR") && is(lv[k + 1], "REPLACE")) k += 2;
      if (k < lv.size()) t.verb += " " + lv[k].t.upper;  // "DROP TRIGGER", "CREATE PACKAGE"
    }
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
  Ctx ctx;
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
    returning_into(lv, ctx);
    rownum_dml(lv, ctx, update);
  } else if (is(first, "COMMIT")) {
    t.kind = StmtKind::kCommit;
    t.verb = "COMMIT";
    return t;
  } else if (is(first, "ROLLBACK")) {
    t.verb = "ROLLBACK";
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
    return t;
  } else if (is(first, "SAVEPOINT") && lv.size() >= 2) {
    t.kind = StmtKind::kSavepoint;
    t.verb = "SAVEPOINT";
    t.savepoint = lv[1].t.kind == Tok::kQuoted ? lv[1].t.value : lower(lv[1].t.text);
    return t;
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
    if (t.use_rollback_segment.empty()) {
      rewrite_level(lv, ctx);
      t.statements.push_back(text_of(lv));
    }
    return t;
  } else if (is(first, "LOCK")) {
    t.kind = StmtKind::kLock;
    t.verb = "LOCK TABLE";
    for (Node& n : lv) {
      if (n.t.kind == Tok::kQuoted) n.t.text = pg_identifier(n.t.text);
    }
  } else if (is(first, "ALTER") && lv.size() > 1 && is(lv[1], "SESSION")) {
    t.kind = StmtKind::kOther;  // session settings of the Oracle client: nothing to do
    t.verb = "ALTER SESSION";
    return t;
  } else if (is(first, "CREATE") || is(first, "ALTER") || is(first, "DROP") ||
             is(first, "RENAME") || is(first, "TRUNCATE") || is(first, "ANALYZE") ||
             is(first, "GRANT") || is(first, "REVOKE") || is(first, "COMMENT")) {
    t.kind = StmtKind::kDdl;
    t.oci_type = is(first, "CREATE") ? 5 : is(first, "DROP") ? 6 : is(first, "ALTER") ? 7 : 0;
    translate_ddl(lv, ctx);
    return t;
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
  for (const Token& tk : toks) {
    if (tk.kind != Tok::kBind) continue;
    auto it = index.find(tk.upper);
    t.occurrences.push_back(it == index.end() ? -1 : it->second);
  }
  return t;
}

}  // namespace vek::oci8

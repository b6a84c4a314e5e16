// The query rules of the SQL translator: expressions everywhere, then query blocks (FROM
// items, (+) outer joins, ROWNUM limits, * expansion) and set operations with ORDER BY and
// FOR UPDATE.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

#include "outside/oci8/translate_rules.h"

namespace vek::oci8::rules {
namespace {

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
    // x IS [NOT] NULL asks whether the value itself is null, objects included; the server's
    // own test looks into a composite value's fields (an object with one null attribute is
    // neither null nor not null there), its IS [NOT] DISTINCT FROM NULL does not.
    if (up == "IS" && i + 1 < lv.size()) {
      if (is(lv[i + 1], "NULL")) {
        n = raw("IS NOT DISTINCT FROM");
        continue;
      }
      if (i + 2 < lv.size() && is(lv[i + 1], "NOT") && is(lv[i + 2], "NULL")) {
        n = raw("IS DISTINCT FROM");
        lv.erase(lv.begin() + static_cast<long>(i + 1));
        continue;
      }
    }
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
    // MDSYS.SDO_TUNE.EXTENT_OF(...) and the other Oracle Spatial package functions
    if (call && after_dot && i >= 2 && !lv[i - 2].group &&
        (is(lv[i - 2], "SDO_TUNE") || is(lv[i - 2], "SDO_ADMIN") || is(lv[i - 2], "SDO_WINDOW"))) {
      size_t b = i - 2;
      if (b >= 2 && isop(lv[b - 1], ".") && is(lv[b - 2], "MDSYS")) b -= 2;
      Node fn = raw("mdsys." + lower(lv[i - 2].t.text) + "__" + lower(n.t.text));
      lv.erase(lv.begin() + static_cast<long>(b), lv.begin() + static_cast<long>(i + 1));
      lv.insert(lv.begin() + static_cast<long>(b), fn);
      i = b;
      continue;
    }
    // owner.package.function (...): the package's routine owner.package__function, as the
    // PL/SQL translator makes it (three parts before a call are never a column).
    if (call && after_dot && i >= 4 && lv[i - 2].t.kind == Tok::kWord && !lv[i - 2].group &&
        isop(lv[i - 3], ".") && lv[i - 4].t.kind == Tok::kWord && !lv[i - 4].group &&
        (i < 5 || !isop(lv[i - 5], "."))) {
      std::string routine = lv[i - 2].t.text + "__" + n.t.text;
      for (char& c : routine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      lv[i - 2] = word(routine);
      lv.erase(lv.begin() + static_cast<long>(i - 1), lv.begin() + static_cast<long>(i + 1));
      i -= 2;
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

// A call of an aggregate function in a select list.
bool aggregates(const Level& select) {
  for (size_t i = 0; i + 1 < select.size(); ++i) {
    if (select[i + 1].group && (is(select[i], "COUNT") || is(select[i], "SUM") ||
                                is(select[i], "MIN") || is(select[i], "MAX") ||
                                is(select[i], "AVG"))) {
      return true;
    }
  }
  return false;
}

// A closed range over the integer-valued column that leads a multi-column index, beside a condition
// on the index's second column, is also given as the list of its values: the B-tree then
// descends once per value of the leading column with the second column's bounds, instead of
// reading every entry of the leading range. The range stays as it was; the list adds nothing
// but the access path.
struct RangeBound {
  std::string qualifier;  // upper-case, empty when unqualified
  std::string column;     // upper-case
  std::string op;
  Level qualified;        // the column reference as written
  Level bound;
};

bool range_bound(const Level& c, RangeBound& r) {
  size_t k = 0;
  if (c.size() == 5 && !c[0].group && c[0].t.kind == Tok::kWord && isop(c[1], ".") &&
      !c[2].group && c[2].t.kind == Tok::kWord) {
    r.qualifier = c[0].t.upper;
    r.column = c[2].t.upper;
    r.qualified = {c[0], c[1], c[2]};
    k = 3;
  } else if (c.size() == 3 && !c[0].group && c[0].t.kind == Tok::kWord) {
    r.column = c[0].t.upper;
    r.qualified = {c[0]};
    k = 1;
  } else {
    return false;
  }
  if (!isop(c[k], ">=") && !isop(c[k], "<=") && !isop(c[k], "=")) return false;
  const Node& b = c[k + 1];
  if (b.group || (b.t.kind != Tok::kBind && b.t.kind != Tok::kNumber)) return false;
  r.op = c[k].t.text;
  r.bound = {b};
  return true;
}

void realize_index_ranges(std::vector<Level>& kept, const std::vector<FromItem>& items,
                          Ctx& ctx) {
  if (ctx.catalog == nullptr) return;
  std::vector<RangeBound> bounds;
  for (const Level& c : kept) {
    RangeBound r;
    if (range_bound(c, r)) bounds.push_back(std::move(r));
  }
  if (bounds.size() < 3) return;
  size_t tables = 0;
  for (const FromItem& it : items) if (!it.table.empty()) ++tables;
  for (const FromItem& it : items) {
    if (it.table.empty()) continue;
    auto mine = [&](const RangeBound& r) {
      return r.qualifier.empty() ? tables == 1 : r.qualifier == it.alias;
    };
    for (const IndexLead& lead : ctx.catalog->leading_index_columns(it.table)) {
      std::string x = lead.leading, y = lead.second;
      for (char& ch : x) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      for (char& ch : y) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const RangeBound* low = nullptr;
      const RangeBound* high = nullptr;
      bool next = false;
      for (const RangeBound& r : bounds) {
        if (!mine(r)) continue;
        if (r.column == x && r.op == ">=") low = &r;
        if (r.column == x && r.op == "<=") high = &r;
        if (r.column == y) next = true;
      }
      if (low == nullptr || high == nullptr || !next) continue;
      Level c = low->qualified;
      c.push_back(raw("= ANY (ARRAY (SELECT CAST (generate_series (CEIL (CAST ("));
      c.insert(c.end(), low->bound.begin(), low->bound.end());
      c.push_back(raw("AS NUMERIC)), FLOOR (CAST ("));
      c.insert(c.end(), high->bound.begin(), high->bound.end());
      c.push_back(raw("AS NUMERIC))) AS " + lead.type + ")))"));
      kept.push_back(std::move(c));
      break;
    }
  }
}

// x NOT IN (SELECT c FROM t WHERE p), for a column c that t declares NOT NULL and a column x
// of the outer query, is the anti-join Oracle runs for it: a non-null x is kept when no row
// of t matches it, which the server plans as a join (or an index probe per row) instead of
// hashing the whole subquery at every execution; a null x keeps the NOT IN as written. Both
// branches together give NOT IN's own three-valued result, so the form holds wherever the
// condition stands. Row forms (x1, x2) NOT IN (SELECT c1, c2 ...) likewise.
struct NotInSubquery {
  std::vector<Level> outer;   // x1, x2 ...: qualified column references
  std::vector<Level> inner;   // c1, c2 ... as the select list writes them
  Level from;                 // the FROM item as written
  Level where;                // the subquery's condition, maybe empty
};

// alias.column at lv[b..b+2].
bool qualified_column(const Level& lv, size_t b, size_t e) {
  return e == b + 3 && lv[b].t.kind == Tok::kWord && !lv[b].group && isop(lv[b + 1], ".") &&
         lv[b + 2].t.kind == Tok::kWord && !lv[b + 2].group;
}

bool condition_boundary(const Node& n) {
  return is(n, "AND") || is(n, "OR") || is(n, "NOT") || is(n, "WHERE") || is(n, "ON") ||
         is(n, "HAVING");
}

bool clause_follows(const Level& lv, size_t i) {
  if (i >= lv.size()) return true;
  const Node& n = lv[i];
  return is(n, "AND") || is(n, "OR") || is(n, "GROUP") || is(n, "ORDER") || is(n, "UNION") ||
         is(n, "MINUS") || is(n, "INTERSECT") || is(n, "CONNECT") || is(n, "START") ||
         is(n, "FOR") || is(n, "HAVING");
}

// The subquery's parts when it is SELECT c1 [, c2 ...] FROM one table [alias] [WHERE p] whose
// selected columns are NOT NULL there and named by none of the outer references' qualifiers.
bool anti_join_subquery(const Level& q, size_t arity, Ctx& ctx, NotInSubquery& out) {
  if (q.empty() || !is(q[0], "SELECT") || ctx.catalog == nullptr) return false;
  size_t i = 1;
  size_t from = 0;
  for (size_t k = 1; k < q.size(); ++k) {
    if (is(q[k], "FROM")) {
      from = k;
      break;
    }
  }
  if (from == 0) return false;
  for (Level& c : split(Level(q.begin() + static_cast<long>(i), q.begin() + static_cast<long>(from)), ",")) {
    if (c.size() != 1 || c[0].group || c[0].t.kind != Tok::kWord) return false;
    out.inner.push_back(std::move(c));
  }
  if (out.inner.size() != arity) return false;
  size_t where = q.size();
  for (size_t k = from + 1; k < q.size(); ++k) {
    const Node& n = q[k];
    if (n.group || isop(n, ",") || is(n, "GROUP") || is(n, "ORDER") || is(n, "UNION") ||
        is(n, "MINUS") || is(n, "INTERSECT") || is(n, "CONNECT") || is(n, "START") ||
        is(n, "HAVING") || is(n, "FOR") || is(n, "JOIN")) {
      if (is(n, "WHERE")) break;
      return false;
    }
    if (is(n, "WHERE")) {
      where = k;
      break;
    }
  }
  out.from.assign(q.begin() + static_cast<long>(from + 1), q.begin() + static_cast<long>(where));
  if (where < q.size()) {
    out.where.assign(q.begin() + static_cast<long>(where + 1), q.end());
    if (out.where.empty() || contains_word(out.where, "ROWNUM") ||
        contains_word(out.where, "GROUP") || contains_word(out.where, "ORDER") ||
        contains_word(out.where, "UNION") || contains_word(out.where, "MINUS") ||
        contains_word(out.where, "INTERSECT") || contains_word(out.where, "CONNECT"))
      return false;
  }
  // The FROM item: [schema .] table [[AS] alias].
  size_t k = 0;
  if (out.from.empty() || out.from[0].t.kind != Tok::kWord) return false;
  Level name = name_at(out.from, k);
  std::string alias = name.back().t.upper;
  if (k < out.from.size() && is(out.from[k], "AS")) ++k;
  if (k < out.from.size()) {
    if (out.from[k].t.kind != Tok::kWord || out.from[k].group) return false;
    alias = out.from[k].t.upper;
    ++k;
  }
  if (k != out.from.size()) return false;
  for (const Node& p : name) {
    if (p.t.kind == Tok::kQuoted) return false;
  }
  const std::set<std::string> not_null = ctx.catalog->not_null_columns(text_of(name));
  for (const Level& c : out.inner) {
    if (not_null.count(lower(c[0].t.text)) == 0) return false;
  }
  for (const Level& x : out.outer) {
    if (x[0].t.upper == alias || x[0].t.upper == name.back().t.upper) return false;
  }
  return true;
}

void not_in_anti_joins(Level& lv, Ctx& ctx) {
  for (size_t i = 0; i + 2 < lv.size(); ++i) {
    if (!is(lv[i], "NOT") || !is(lv[i + 1], "IN") || !lv[i + 2].group) continue;
    if (!clause_follows(lv, i + 3)) continue;
    NotInSubquery nq;
    size_t b = 0;
    if (i >= 1 && lv[i - 1].group) {
      b = i - 1;
      for (Level& x : split(lv[b].kids, ",")) nq.outer.push_back(std::move(x));
    } else if (i >= 3) {
      b = i - 3;
      nq.outer.emplace_back(lv.begin() + static_cast<long>(b), lv.begin() + static_cast<long>(i));
    } else {
      continue;
    }
    if (b > 0 && !condition_boundary(lv[b - 1])) continue;
    bool columns = !nq.outer.empty();
    for (const Level& x : nq.outer) columns = columns && qualified_column(x, 0, x.size());
    if (!columns) continue;
    if (!anti_join_subquery(lv[i + 2].kids, nq.outer.size(), ctx, nq)) continue;

    auto conj = [](Level& out, const std::vector<Level>& xs, const char* test, const char* sep) {
      for (size_t k = 0; k < xs.size(); ++k) {
        if (k > 0) out.push_back(word(sep));
        out.insert(out.end(), xs[k].begin(), xs[k].end());
        out.push_back(word("IS"));
        if (std::string_view(test) == "NOT NULL") out.push_back(word("NOT"));
        out.push_back(word("NULL"));
      }
    };
    Level probe{word("SELECT"), raw("1"), word("FROM")};
    probe.insert(probe.end(), nq.from.begin(), nq.from.end());
    probe.push_back(word("WHERE"));
    if (!nq.where.empty()) {
      probe.push_back(group(nq.where));
      probe.push_back(word("AND"));
    }
    for (size_t k = 0; k < nq.inner.size(); ++k) {
      if (k > 0) probe.push_back(word("AND"));
      probe.insert(probe.end(), nq.inner[k].begin(), nq.inner[k].end());
      probe.push_back(op("="));
      probe.insert(probe.end(), nq.outer[k].begin(), nq.outer[k].end());
    }
    Level kept;
    conj(kept, nq.outer, "NOT NULL", "AND");
    kept.push_back(word("AND"));
    kept.push_back(word("NOT"));
    kept.push_back(word("EXISTS"));
    kept.push_back(group(std::move(probe)));
    Level nulls;
    nulls.push_back(group([&] {
      Level l;
      conj(l, nq.outer, "NULL", "OR");
      return l;
    }()));
    nulls.push_back(word("AND"));
    nulls.insert(nulls.end(), lv.begin() + static_cast<long>(b), lv.begin() + static_cast<long>(i));
    nulls.push_back(raw("NOT IN"));  // as written: never rewritten again
    nulls.push_back(lv[i + 2]);
    Level both{group(std::move(kept)), word("OR"), group(std::move(nulls))};
    lv.erase(lv.begin() + static_cast<long>(b), lv.begin() + static_cast<long>(i + 3));
    lv.insert(lv.begin() + static_cast<long>(b), group(std::move(both)));
    i = b;
  }
}

// ordered: the query sorts its rows (ORDER BY after its blocks).
// [MDSYS.]SDO_FILTER(col, window, 'params') = 'TRUE', the primary filter of the spatial index
// type: the overlap of the boxes that the column's index holds, with a test, run once per
// execution, that the column of that FROM item has a spatial index (ORA-13226 without).
// SDO_RELATE with mask ANYINTERACT adds the exact test of the shapes.
void spatial_filters(Level& lv, const std::vector<FromItem>& items) {
  for (size_t i = 0; i < lv.size(); ++i) {
    if (lv[i].group) {
      if (lv[i].kids.empty() || !is(lv[i].kids[0], "SELECT")) spatial_filters(lv[i].kids, items);
      continue;
    }
    size_t f = i;
    if (is(lv[i], "MDSYS") && i + 2 < lv.size() && isop(lv[i + 1], ".")) f = i + 2;
    if (!(is(lv[f], "SDO_FILTER") || is(lv[f], "SDO_RELATE"))) continue;
    if (f + 3 >= lv.size() || !lv[f + 1].group || !isop(lv[f + 2], "=") ||
        lv[f + 3].t.kind != Tok::kString || lv[f + 3].t.value != "TRUE") {
      continue;
    }
    std::vector<Level> args = split(lv[f + 1].kids, ",");
    if (args.size() != 3 || args[0].empty() || args[2].size() != 1) continue;
    std::string params = args[2][0].t.value;
    for (char& c : params) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool relate = is(lv[f], "SDO_RELATE");
    if (relate && params.find("ANYINTERACT") == std::string::npos) continue;
    // the FROM item the column belongs to
    const Level& col = args[0];
    const std::string column = server_name(col.back());
    const FromItem* owner = nullptr;
    if (col.size() == 3 && isop(col[1], ".")) {
      const std::string q = col[0].t.kind == Tok::kQuoted ? col[0].t.value : col[0].t.upper;
      for (const FromItem& it : items) {
        if (it.alias == q) owner = &it;
      }
    } else if (col.size() == 5 && isop(col[1], ".") && isop(col[3], ".")) {
      Level q(col.begin(), col.begin() + 3);
      for (Node& p : q) {
        if (p.t.kind == Tok::kQuoted) p.t.text = pg_identifier(p.t.text);
      }
      const std::string name = text_of(q);
      for (const FromItem& it : items) {
        if (it.table == name) owner = &it;
      }
    } else if (col.size() == 1 && items.size() == 1) {
      owner = &items[0];
    }
    Level out{raw("vek_oci8.sdo_box"), group(col), raw("OPERATOR(vek_gis.&&)"),
              raw("vek_oci8.sdo_box"), group(args[1])};
    if (relate) {
      out.push_back(word("AND"));
      out.push_back(raw("vek_gis.st_intersects(vek_oci8.sdo_geom"));
      out.push_back(group(col));
      out.push_back(op(","));
      out.push_back(raw("vek_oci8.sdo_geom"));
      out.push_back(group(args[1]));
      out.push_back(raw(")"));
    }
    if (owner != nullptr && !owner->table.empty() && !owner->opaque) {
      out.push_back(word("AND"));
      out.push_back(raw("(EXISTS (SELECT 1 FROM vek_oci8.sdo_indexed_columns WHERE table_oid = " +
                        sql_literal(owner->table) + "::regclass AND column_name = " +
                        sql_literal(column) + ") OR vek_oci8.sdo_no_index())"));
    }
    lv.erase(lv.begin() + static_cast<long>(i), lv.begin() + static_cast<long>(f + 4));
    lv.insert(lv.begin() + static_cast<long>(i), group(out));
  }
}

// The WHERE conditions of a block, their spatial filters rewritten and their ROWNUM limits
// taken out into limit (the smallest wins).
std::vector<Level> block_conditions(const Block& b, const std::vector<FromItem>& items,
                                    std::string& limit) {
  std::vector<Level> conds;
  if (b.has_where) conds = conjuncts(b.where);
  for (Level& c : conds) spatial_filters(c, items);
  for (size_t i = 0; i < conds.size();) {
    std::string l;
    if (is_rownum_limit(conds[i], l)) {
      if (!l.empty() && (limit.empty() || std::stoll(l) < std::stoll(limit))) limit = l;
      conds.erase(conds.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  return conds;
}

// The (+) conditions of a block by the alias of their optional FROM item, and the other
// aliases each such item's conditions name. ok is false when a mark is not understood.
struct OuterJoins {
  std::map<std::string, std::vector<Level>> on;
  std::map<std::string, std::set<std::string>> deps;
  bool ok = true;
};

// Sorts conds into the outer joins and the conditions kept in WHERE.
std::vector<Level> collect_outer_joins(std::vector<Level>& conds, ColumnOwners& owners,
                                       Ctx& ctx, OuterJoins& joins) {
  std::vector<Level> kept;
  for (Level& c : conds) {
    if (!contains_op(c, "(+)")) {
      kept.push_back(std::move(c));
      continue;
    }
    if (mark_under_or_in(c)) {
      if (ctx.out->ora == 0) ctx.out->ora = 1719;
      joins.ok = false;
      kept.push_back(std::move(c));
      continue;
    }
    std::set<std::string> m;
    const int placed = marked(c, m, owners);
    if (placed > 0 && ctx.out->ora == 0) ctx.out->ora = placed;
    if (placed != 0 || m.size() != 1) {
      joins.ok = false;
      kept.push_back(std::move(c));
      continue;
    }
    std::set<std::string> q;
    qualifiers(c, q);
    bare_owners(c, q, owners);
    const std::string opt = *m.begin();
    drop_marks(c);
    joins.on[opt].push_back(std::move(c));
    for (const std::string& a : q) {
      if (a != opt) joins.deps[opt].insert(a);
    }
  }
  return kept;
}

// The FROM items as CROSS and LEFT JOINs, each optional item after the items its conditions
// name.
Level ansi_joins(const std::vector<FromItem>& items, OuterJoins& joins) {
  Level from_out;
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
      std::vector<Level> cs = joins.on[it.alias];
      Level joined = join(cs, {word("AND")});
      from_out.insert(from_out.end(), joined.begin(), joined.end());
    }
    emitted.insert(it.alias);
  };
  for (const FromItem& it : items) {
    if (joins.on.count(it.alias) != 0) {
      pending.push_back(&it);
    } else {
      emit(it, false);
    }
  }
  auto ready = [&](const FromItem* it) {
    for (const std::string& d : joins.deps[it->alias]) {
      if (emitted.count(d) == 0) return false;
    }
    return true;
  };
  while (!pending.empty()) {
    size_t pick = 0;
    for (size_t k = 0; k < pending.size(); ++k) {
      if (ready(pending[k])) {
        pick = k;
        break;
      }
    }
    emit(*pending[pick], true);
    pending.erase(pending.begin() + static_cast<long>(pick));
  }
  return from_out;
}

// The FROM clause: ANSI joins for understood (+) marks, else the items as written with the
// marked conditions left in WHERE for the server to refuse.
Level from_clause(const std::vector<FromItem>& items, OuterJoins& joins,
                  std::vector<Level>& kept) {
  if (!joins.on.empty() && joins.ok) return ansi_joins(items, joins);
  std::vector<Level> parts;
  for (const FromItem& it : items) parts.push_back(it.nodes);
  for (auto& [alias, cs] : joins.on) {
    for (Level& c : cs) kept.push_back(c);
  }
  return join(parts, {op(",")});
}

// Oracle numbers the rows as they qualify, before grouping, DISTINCT and the sort: the
// limit goes on the qualifying rows of the one FROM item, which keeps its name.
void limit_qualifying_rows(const Block& b, const std::vector<FromItem>& items,
                           const OuterJoins& joins, bool ordered, std::string& limit,
                           std::vector<Level>& kept, Level& from_out) {
  const bool numbered_first = b.head.size() > 1 || !b.rest.empty() || ordered ||
                              aggregates(b.select);
  if (limit.empty() || !numbered_first || items.size() != 1 || !joins.on.empty() ||
      items[0].opaque || items[0].nodes.empty() || items[0].nodes.back().group)
    return;
  Level inner{word("SELECT"), op("*"), word("FROM")};
  inner.insert(inner.end(), items[0].nodes.begin(), items[0].nodes.end());
  if (!kept.empty()) {
    inner.push_back(word("WHERE"));
    Level w = join(kept, {word("AND")});
    inner.insert(inner.end(), w.begin(), w.end());
    kept.clear();
  }
  inner.push_back(raw("LIMIT"));
  inner.push_back(raw(limit));
  from_out = {group(inner), items[0].nodes.back()};
  limit.clear();
}

bool is_alias_star(const Level& c) {
  return c.size() >= 3 && isop(c.back(), "*") && isop(c[c.size() - 2], ".");
}

// * and alias.* in a select list over tables with the hidden rowid column: the named columns
// of those tables instead.
class StarExpansion {
 public:
  StarExpansion(const std::vector<FromItem>& items, Ctx& ctx) : items_(items), ctx_(ctx) {}

  // The select list expanded, or nullopt when no table of the FROM items hides a column.
  std::optional<Level> expand(const Level& select) {
    const bool star_only = select.size() == 1 && isop(select[0], "*");
    std::vector<Level> cols = split(select, ",");
    bool any_star = star_only;
    for (const Level& c : cols) {
      if (is_alias_star(c)) any_star = true;
    }
    if (!any_star || !find_hidden()) return std::nullopt;
    Level out;
    if (star_only) {
      for (const FromItem& it : items_) {
        if (it.opaque) {
          if (!out.empty()) out.push_back(op(","));
          out.push_back(op("*"));
        } else {
          columns_of(it, out);
        }
      }
      return out;
    }
    for (const Level& c : cols) {
      if (is_alias_star(c) && c.size() == 3) {
        if (const FromItem* found = item_named(c[0]); found != nullptr) {
          columns_of(*found, out);
          continue;
        }
      }
      if (!out.empty()) out.push_back(op(","));
      out.insert(out.end(), c.begin(), c.end());
    }
    return out;
  }

 private:
  // Reads the FROM items' tables: true when one of them has the hidden rowid column.
  bool find_hidden() {
    bool any_hidden = false;
    for (const FromItem& it : items_) {
      if (it.table.empty()) continue;
      known_[it.alias] = ctx_.catalog->columns(it.table);
      if (known_[it.alias] && known_[it.alias]->hidden_rowid) any_hidden = true;
    }
    return any_hidden;
  }

  const FromItem* item_named(const Node& qn) const {
    const std::string qa = qn.t.kind == Tok::kQuoted ? qn.t.value : qn.t.upper;
    const FromItem* found = nullptr;
    for (const FromItem& it : items_) {
      if (it.alias == qa) found = &it;
    }
    return found;
  }

  // The item's columns, qualified as the item is named in FROM; alias.* when they are unknown.
  void columns_of(const FromItem& it, Level& out) {
    auto k = known_.find(it.alias);
    Node q = word(lower(it.alias));
    if (!it.nodes.empty()) {
      const Node& last = it.nodes.back();
      if (!last.group) q = last;
    }
    if (k == known_.end() || !k->second) {
      if (!out.empty()) out.push_back(op(","));
      out.push_back(q);
      out.push_back(op("."));
      out.push_back(op("*"));
      return;
    }
    ctx_.out->depends.insert(k->second->key);
    for (const std::string& col : k->second->columns) {
      if (!out.empty()) out.push_back(op(","));
      out.push_back(q);
      out.push_back(op("."));
      out.push_back(raw(col));
    }
  }

  const std::vector<FromItem>& items_;
  Ctx& ctx_;
  std::map<std::string, std::optional<TableColumns>> known_;
};

Level rewrite_block(Block b, Ctx& ctx, std::string& limit, bool ordered) {
  // FROM items, (+) joins
  std::vector<FromItem> items;
  if (b.has_from) {
    for (Level& part : split(b.from, ",")) items.push_back(parse_from_item(std::move(part), ctx));
  }
  std::vector<Level> conds = block_conditions(b, items, limit);
  OuterJoins joins;
  ColumnOwners owners(items, ctx.catalog);
  std::vector<Level> kept = collect_outer_joins(conds, owners, ctx, joins);
  Level from_out = from_clause(items, joins, kept);
  limit_qualifying_rows(b, items, joins, ordered, limit, kept, from_out);
  Level select = b.select;
  if (ctx.catalog != nullptr && b.has_from) {
    if (std::optional<Level> expanded = StarExpansion(items, ctx).expand(select))
      select = std::move(*expanded);
  }
  // ROWNUM in the select list
  for (Node& n : select) {
    if (is(n, "ROWNUM")) n = raw("CAST(row_number() OVER () AS numeric)");
  }
  realize_index_ranges(kept, items, ctx);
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
  bool ordered = false;
  for (size_t k = 0; k + 1 < lv.size(); ++k) {
    if (is(lv[k], "ORDER") && is(lv[k + 1], "BY")) ordered = true;
  }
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
    Level blk = rewrite_block(std::move(b), ctx, limit, ordered);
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

}  // namespace

bool is_rownum_limit(const Level& c, std::string& limit) {
  if (c.size() != 3 || !is(c[0], "ROWNUM") || c[2].t.kind != Tok::kNumber) {
    if (c.size() == 3 && c[0].t.kind == Tok::kNumber && is(c[2], "ROWNUM")) {
      Level swapped{c[2], c[1], c[0]};
      std::string& o = swapped[1].t.text;
      if (o == ">=") o = "<=";
      else if (o == ">") o = "<";
      else if (o == "<=") o = ">=";
      else if (o == "<") o = ">";
      else if (o != "=") return false;
      return is_rownum_limit(swapped, limit);
    }
    return false;
  }
  const std::string& o = c[1].t.text;
  // The number as written (any size or a fraction): limits beyond the largest count stay
  // that count, so no text can make the translation fail.
  const long double v = std::strtold(c[2].t.text.c_str(), nullptr);
  constexpr long double kMax = 9000000000000000000.0L;
  auto count = [&](long double x) {
    if (!(x > 0)) return std::string("0");
    if (x >= kMax) return std::to_string(static_cast<long long>(kMax));
    return std::to_string(static_cast<long long>(x));
  };
  // Rows are numbered as they qualify, from 1: a condition that the first row fails is
  // never true (limit 0), one that every first row meets is always true (no limit).
  if (o == "<=") {
    limit = count(std::floor(v));
  } else if (o == "<") {
    limit = count(std::ceil(v) - 1);
  } else if (o == "=") {
    limit = v == 1 ? "1" : "0";
  } else if (o == ">") {
    limit = v < 1 ? "" : "0";
  } else if (o == ">=") {
    limit = v <= 1 ? "" : "0";
  } else {
    return false;
  }
  return true;
}

void rewrite_level(Level& lv, Ctx& ctx) {
  not_in_anti_joins(lv, ctx);
  for (Node& n : lv) {
    if (n.group) rewrite_level(n.kids, ctx);
  }
  expression_rules(lv, ctx);
  if (!lv.empty() && is(lv[0], "SELECT")) rewrite_query(lv, ctx);
}

}  // namespace vek::oci8::rules

// The DML rules of the SQL translator: INSERT column lists over the hidden rowid column,
// RETURNING ... INTO, and UPDATE/DELETE limited or numbered by ROWNUM.
#include <algorithm>
#include <optional>

#include "outside/oci8/translate_rules.h"

namespace vek::oci8::rules {

// Keeps the RETURNING expressions and cuts from INTO to the end, after copying the bind names
// found there, in order, into ctx.out->returning. INTO is looked for only after RETURNING, so the
// one in INSERT INTO is never matched. Without both words the level stays unchanged.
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
  // Writes the name back over its own tokens, so later positions in lv stay valid.
  std::copy(name.begin(), name.end(), lv.begin() + static_cast<long>(name_b));
  const std::string table = text_of(name);
  std::string alias;
  if (i < lv.size() && !lv[i].group && lv[i].t.kind == Tok::kWord && !is(lv[i], "VALUES") &&
      !is(lv[i], "SELECT")) {
    // the server wants AS before an alias of the target
    alias = lv[i].t.upper;
    // alias was copied before quoting, so the qualifier test below compares the plain upper-case
    // word.
    if (pg_reserved_name(alias)) quote_word(lv[i]);
    lv.insert(lv.begin() + static_cast<long>(i), word("AS"));
    i += 2;
  }
  if (i < lv.size() && (is(lv[i], "VALUES") || is(lv[i], "SELECT") ||
                        (lv[i].group && !lv[i].kids.empty() && is(lv[i].kids[0], "SELECT")))) {
    // With no column list, values match columns by position. For a table with a hidden rowid, the
    // catalog's columns are spelled out so that values line up with those. Without a catalog or an
    // entry for the table, the statement stays as written.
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
    // Oracle lets the listed columns carry the table's name or alias; the server takes none
    Level& cols = lv[i].kids;
    const std::string last = name.empty() ? std::string() : name.back().t.upper;
    // Only the start of an item, at index 0 or after a comma, can open a qualified name.
    for (size_t k = 0; k + 2 < cols.size(); ++k) {
      const bool first = k == 0 || isop(cols[k - 1], ",");
      if (!first || cols[k].group || !isop(cols[k + 1], ".")) continue;
      size_t e = k;
      while (e + 2 < cols.size() && isop(cols[e + 1], ".")) e += 2;
      const std::string& q = cols[e - 2].t.upper;
      // For S.EMP.ID, k is 0 and e stops at 4, so q is EMP. If that is the table or its alias, the
      // first four tokens go and ID remains.
      if (e > k && (q == alias || q == last)) {
        cols.erase(cols.begin() + static_cast<long>(k), cols.begin() + static_cast<long>(e));
      }
    }
    for (Node& c : cols) {
      if (c.t.kind == Tok::kWord && pg_reserved_name(c.t.upper)) quote_word(c);
    }
  }
  // INSERT ... SELECT: the query part gets the query rules
  for (size_t k = 1; k < lv.size(); ++k) {
    // The head and the query are rewritten as separate levels and then joined again. A SELECT
    // inside parentheses is a group, so it isn't found here and goes through the call at the end.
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

namespace {

// The server takes no qualifier on an assigned column (SET a.x = 1, SET (a.x, a.y) = ...):
// Oracle allows the table's name or alias there.
void unqualify_targets(Level& lv, size_t from, size_t to) {
  // Works on the range from..to, which shrinks with each erase. Any qualifier before a target is
  // dropped, without comparing it with the table's name.
  for (size_t k = from; k + 2 < to; ++k) {
    if (lv[k].group || lv[k].t.kind != Tok::kWord || !isop(lv[k + 1], ".")) continue;
    size_t last = k + 2;
    while (last + 2 < to && isop(lv[last + 1], ".")) last += 2;
    const bool target = last + 1 >= to || isop(lv[last + 1], "=") || isop(lv[last + 1], ",");
    if (!target || lv[last].group) continue;
    lv.erase(lv.begin() + static_cast<long>(k), lv.begin() + static_cast<long>(last));
    to -= last - k;
  }
}

void unqualify_set(Level& lv) {
  size_t k = 0;
  while (k < lv.size() && !is(lv[k], "SET")) ++k;
  // If there is no SET, this moves k past lv.size() and the loop doesn't run.
  size_t item = ++k;  // each assignment starts after SET or a comma
  // Runs one step past the last token so that the final assignment is handled too.
  for (; k <= lv.size(); ++k) {
    const bool end = k == lv.size() || is(lv[k], "WHERE") || is(lv[k], "RETURNING") ||
                     is(lv[k], "FROM");
    if (end || isop(lv[k], ",")) {
      if (item < lv.size()) {
        size_t eq = item;
        while (eq < k && !isop(lv[eq], "=")) ++eq;
        if (eq < k) {
          const size_t before = lv.size();
          if (eq == item + 1 && lv[item].group) {
            unqualify_targets(lv[item].kids, 0, lv[item].kids.size());
          } else {
            unqualify_targets(lv, item, eq);
          }
          // Steps back by the tokens removed, keeping k on the same separator. In UPDATE emp e SET
          // e.sal = 1, e.x = 2 the comma moves from 9 to 7.
          k -= before - lv.size();
        }
      }
      if (end) break;
      item = k + 1;
    }
  }
}

}  // namespace

// Moves the row choice into a subquery that selects ctid, PostgreSQL's row address, and ties the
// outer statement to it. DELETE FROM emp WHERE dept = 10 AND ROWNUM <= 5, with 5 as the limit
// text, becomes DELETE FROM emp WHERE emp.ctid IN (SELECT ctid AS vek_ctid FROM emp WHERE dept =
// 10 LIMIT 5).
void rownum_dml(Level& lv, Ctx& ctx, bool update) {
  if (update) unqualify_set(lv);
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
    // RETURNING itself is kept in tail, while SET and WHERE are dropped here and added again
    // below.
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
  // c stays put after an erase because the next condition slides into its slot.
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
    // Refers to the row_number() column of the subquery that is joined below as vek_rn.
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
  // The other conditions go inside the subquery, so LIMIT counts only rows that pass them.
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
  // PostgreSQL hides the table's name once it has an alias, so ctid must be qualified by the alias
  // if there is one.
  Level target = alias.empty() ? name : alias;
  if (update) {
    out.push_back(word("SET"));
    out.insert(out.end(), set.begin(), set.end());
  }
  // SET can read the row number only from a joined subquery, so this case uses FROM; otherwise an
  // IN test is enough.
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
  // RETURNING has to follow the new WHERE.
  out.insert(out.end(), tail.begin(), tail.end());
  lv = std::move(out);
  rewrite_level(lv, ctx);
}

}  // namespace vek::oci8::rules

// The DDL rules of the SQL translator: tables and their physical attributes, indexes,
// sequences, ALTER TABLE actions and constraints, grants, users, views, DROP, RENAME,
// TRUNCATE and ANALYZE.
#include <algorithm>

#include "outside/oci8/translate_rules.h"

namespace vek::oci8::rules {
namespace {

// Physical attributes Oracle accepts and PostgreSQL has no use for.
void strip_physical(Level& lv) {
  // The loop has no step of its own: after an erase, i already stands on the next node. Words are
  // matched wherever they occur, also inside parentheses, so callers pass only the part where such
  // a word is an attribute.
  for (size_t i = 0; i < lv.size();) {
    const Node& n = lv[i];
    size_t drop = 0;
    if (is(n, "PCTFREE") || is(n, "PCTUSED") || is(n, "INITRANS") || is(n, "MAXTRANS") ||
        is(n, "TABLESPACE") || is(n, "PCTINCREASE") || is(n, "FREELISTS") ||
        is(n, "MINEXTENTS") || is(n, "MAXEXTENTS")) {
      // The keyword goes together with its value, as in PCTFREE 10. A keyword that ends the text
      // goes alone, so that the erase stays within lv.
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
      // PARALLEL stands alone or takes a number or a parenthesised list. Any other word after it
      // belongs to the next clause and is kept.
      drop = i + 1 < lv.size() && (lv[i + 1].group || lv[i + 1].t.kind == Tok::kNumber) ? 2 : 1;
    } else if (is(n, "LOB") && i + 2 < lv.size() && lv[i + 1].group && is(lv[i + 2], "STORE")) {
      // LOB (col) STORE AS [name] [(...)]
      size_t j = i + 4;
      // j starts after LOB, the column list, STORE and AS. For LOB (c) STORE AS seg (TABLESPACE x)
      // it moves from i + 4 over seg and the list to i + 6, so six nodes go. The min below covers
      // a text that ends right after STORE.
      if (j < lv.size() && !lv[j].group && lv[j].t.kind == Tok::kWord) ++j;
      if (j < lv.size() && lv[j].group) ++j;
      drop = std::min(j, lv.size()) - i;
    } else if (is(n, "USING") && i + 1 < lv.size() && is(lv[i + 1], "INDEX")) {
      size_t j = i + 2;
      if (j < lv.size() && lv[j].group) ++j;  // USING INDEX (CREATE INDEX ...)
      Level rest(lv.begin() + static_cast<long>(j), lv.end());
      // Only USING INDEX and its parentheses go here. The loop then looks at the same i again, so
      // a TABLESPACE x that followed is dropped by the first branch.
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
  // A named constraint has its kind in the third place, after CONSTRAINT and the name. CONSTRAINT
  // c NOT NULL is not a table constraint and gives false, as does a definition that starts with a
  // column name.
  if (def.empty()) return false;
  if (is(def[0], "CONSTRAINT")) {
    return def.size() >= 3 && (is(def[2], "PRIMARY") || is(def[2], "UNIQUE") ||
                               is(def[2], "FOREIGN") || is(def[2], "CHECK"));
  }
  return is(def[0], "PRIMARY") || is(def[0], "UNIQUE") || is(def[0], "FOREIGN") ||
         is(def[0], "CHECK");
}

// Where the text of a node ends in the source (a group: after its closing parenthesis).
size_t source_end(const Node& n, std::string_view source) {
  // A group has no end position of its own for its closing parenthesis, so that is searched for
  // from the end of its last child. Starting there passes over parentheses inside the children,
  // also those within literals. Without a closing parenthesis the end of the source is taken.
  if (!n.group) return n.t.end;
  const size_t from = n.kids.empty() ? n.t.end : source_end(n.kids.back(), source);
  const size_t close = source.find(')', from);
  return close == std::string_view::npos ? source.size() : close + 1;
}

// The source text of the nodes, as written.
std::string written_text(const Level& lv, const Ctx& ctx) {
  // Cuts the text out of the source, which keeps the user's spacing and letter case. The positions
  // are valid only while ctx.source is the text the tokens were read from. Nodes made by a rule
  // have no position (end is 0), and for them, or for a range that does not fit, the text is put
  // together from the nodes.
  if (lv.empty()) return {};
  const size_t b = lv.front().t.begin, e = source_end(lv.back(), ctx.source);
  if (lv.front().t.end == 0 || e > ctx.source.size() || b >= e) return text_of(lv);
  return std::string(ctx.source.substr(b, e - b));
}

// The check conditions and the default of a column or table constraint definition, as
// written (before any rewriting).
void note_written(const Level& def, Ctx& ctx) {
  if (ctx.written == nullptr || def.empty()) return;
  // Records the condition without its outer parentheses, under kind 'c'. An unnamed check gets an
  // empty name.
  auto check_at = [&](size_t k, std::string name) {
    if (k + 1 < def.size() && is(def[k], "CHECK") && def[k + 1].group) {
      ctx.written->push_back({'c', std::move(name), written_text(def[k + 1].kids, ctx)});
    }
  };
  const bool constraint = table_constraint(def);
  // A column definition is read from its second node, so that a column's own name is not taken for
  // a keyword. "n NUMBER DEFAULT 0 CHECK (n >= 0)" records a 'd' entry with the text 0 and then a
  // 'c' entry with n >= 0.
  for (size_t k = constraint ? 0 : 1; k < def.size(); ++k) {
    if (is(def[k], "CONSTRAINT") && k + 2 < def.size()) {
      check_at(k + 2, server_name(def[k + 1]));
      // Together with the loop's own step this passes over CONSTRAINT, the name and the
      // constraint's first word, so a named check is not recorded a second time as an unnamed one.
      k += 2;
    } else if (is(def[k], "CHECK")) {
      check_at(k, "");
    } else if (!constraint && is(def[k], "DEFAULT")) {
      Level e;
      size_t j = k + 1;
      // In DEFAULT NULL the NULL is the expression itself. Further on, NULL ends the expression,
      // as in DEFAULT 0 NULL.
      if (j < def.size() && is(def[j], "NULL")) e.push_back(def[j++]);
      while (j < def.size() && !is(def[j], "NOT") && !is(def[j], "NULL") &&
             !is(def[j], "CONSTRAINT") && !is(def[j], "CHECK") && !is(def[j], "PRIMARY") &&
             !is(def[j], "UNIQUE") && !is(def[j], "REFERENCES")) {
        e.push_back(def[j++]);
      }
      if (!e.empty()) ctx.written->push_back({'d', server_name(def[0]), written_text(e, ctx)});
      // Steps back by one so that the loop's increment lands on the word that ended the
      // expression, which may be a CHECK to record.
      k = j - 1;
    }
  }
}

void column_def(Level& def, Ctx& ctx) {
  if (def.empty()) return;
  // This has to come first: map_type and rewrite_level change the nodes, and the texts are to be
  // kept as the user wrote them.
  note_written(def, ctx);
  if (table_constraint(def)) {
    strip_physical(def);
    rewrite_level(def, ctx);
    return;
  }
  // A column name that Oracle allows and PostgreSQL reserves has to be quoted before it goes to
  // the server.
  if (def[0].t.kind == Tok::kWord && pg_reserved_name(def[0].t.upper)) quote_word(def[0]);
  if (def[0].t.kind == Tok::kQuoted) def[0].t.text = pg_identifier(def[0].t.text);
  size_t after = map_type(def, 1);
  // The rest after the name and the type is handled apart, so that a column named like a physical
  // attribute, for example CACHE, is not stripped.
  Level rest(def.begin() + static_cast<long>(after), def.end());
  strip_physical(rest);
  rewrite_level(rest, ctx);
  def.erase(def.begin() + static_cast<long>(after), def.end());
  def.insert(def.end(), rest.begin(), rest.end());
}

std::string text_of_name(const Level& name) { return text_of(name); }

// After the statements of a CREATE or ALTER TABLE: the helper that keeps its written texts.
// A constraint added by add_constraint reports its validation failure as its result, so the
// texts are kept only when it gives none.
void keep_written(Ctx& ctx, const std::vector<Written>& written) {
  // written is a local variable of the caller, so the pointer is cleared before ctx can outlive
  // it.
  ctx.written = nullptr;
  if (written.empty() || ctx.out->statements.empty()) return;
  // Builds one array for each field of the entries. The three arrays run in parallel: position k
  // in kinds, names and texts describes the same entry.
  auto array = [&](auto field) {
    std::string a = "ARRAY[";
    for (size_t k = 0; k < written.size(); ++k) a += (k > 0 ? ", " : "") + sql_literal(field(written[k]));
    return a + "]::text[]";
  };
  const std::string keep =
      "vek_oci8.keep_written(to_regclass(" + sql_literal(ctx.out->ddl_target) + "), " +
      array([](const Written& w) { return std::string(1, w.kind); }) + ", " +
      array([](const Written& w) { return w.name; }) + ", " + array([](const Written& w) { return w.text; }) + ")";
  std::string& last = ctx.out->statements.back();
  const std::string add = "SELECT vek_oci8.add_constraint(";
  // Position 7 is just after "SELECT ", so the call itself is wrapped: SELECT
  // COALESCE(vek_oci8.add_constraint(...), vek_oci8.keep_written(...)). COALESCE evaluates its
  // second argument only when the first is null, so after a failure nothing is kept and the
  // failure stays the result.
  if (last.rfind(add, 0) == 0) {
    last = "SELECT COALESCE(" + last.substr(7) + ", " + keep + ")";
  } else {
    ctx.out->statements.push_back("SELECT " + keep);
  }
}

void ddl_create_table(Level& lv, Ctx& ctx, size_t i) {
  // name_at moves i past the name, so that tail begins at the column list or at whatever follows
  // the name.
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
      // A table that declares a ROWID column itself gets no second one.
      if (!d.empty() && is(d[0], "ROWID")) has_rowid = true;
      column_def(d, ctx);
    }
    Level cols = join(defs, {op(",")});
    // The hidden column goes last, after the user's own columns. Its default fills it for inserts
    // that do not mention it.
    if (!has_rowid) {
      cols.push_back(op(","));
      cols.push_back(raw("rowid vek_oci8.ora_rowid NOT NULL DEFAULT vek_oci8.new_rowid()"));
    }
    out.push_back(group(cols));
    // The column list is already in out. Taking it from tail leaves strip_physical below with only
    // what follows the list.
    tail.erase(tail.begin());
  }
  strip_physical(tail);
  // CREATE TABLE ... AS SELECT
  for (size_t k = 0; k < tail.size(); ++k) {
    if (is(tail[k], "AS")) {
      // The query is rewritten as a level of its own and put back, since the rewriting may change
      // its number of nodes. The search stops at the first AS, so column aliases in the query are
      // left alone.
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
    // The name goes into a string literal, so a single quote in it is doubled. The call comes
    // second because the table has to exist by then.
    std::string esc;
    for (char c : table) {
      esc += c;
      if (c == '\'') esc += '\'';
    }
    return esc;
  }() + "')");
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
    // Collects the column names as literals for the helper that checks them, without ASC and DESC:
    // (a DESC, b) gives 'a','b'. The index itself is built from cols, where the sort order is
    // kept.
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
  // INDEXTYPE IS MDSYS.SPATIAL_INDEX [PARAMETERS ('...')]: the spatial index type
  if (!tail.empty() && is(tail[0], "INDEXTYPE")) {
    // An unquoted NULL goes to the helper when the text has no PARAMETERS string.
    std::string params = "NULL";
    for (size_t k = 0; k + 1 < tail.size(); ++k) {
      if (is(tail[k], "PARAMETERS") && tail[k + 1].group && !tail[k + 1].kids.empty() &&
          tail[k + 1].kids[0].t.kind == Tok::kString) {
        params = sql_literal(tail[k + 1].kids[0].t.value);
      }
    }
    std::string column;
    // The helper takes one column. A list of more nodes than one leaves the name empty.
    if (cols.size() == 1) column = server_name(cols[0]);
    ctx.out->statements.push_back("SELECT vek_oci8.sdo_create_index(" + sql_literal(text_of(tname)) +
                                  ", " + sql_literal(server_name(iname.back())) + ", " +
                                  sql_literal(column) + ", " + params + ")");
    return;
  }
  Level out{word("CREATE")};
  if (unique) out.push_back(word("UNIQUE"));
  out.push_back(word("INDEX"));
  // PostgreSQL puts the index beside its table; a qualified index name is not allowed.
  out.push_back(iname.back());
  out.push_back(word("ON"));
  out.insert(out.end(), tname.begin(), tname.end());
  out.push_back(group(cols));
  out.insert(out.end(), tail.begin(), tail.end());
  // The check runs as a statement before CREATE INDEX, so that its error is the one reported when
  // both would fail.
  ctx.out->statements.push_back("SELECT vek_oci8.check_index_columns(" +
                                sql_literal(text_of(tname)) + ", " +
                                sql_literal(text_of(Level{iname.back()})) + ", ARRAY[" +
                                col_array + "]::text[])");
  ctx.out->statements.push_back(text_of(out));
}

void ddl_create_sequence(Level& lv, Ctx& ctx) {
  Level out;
  for (size_t i = 0; i < lv.size(); ++i) {
    const Node& n = lv[i];
    // These options are left out; PostgreSQL's sequences have no ordering option. The function
    // also serves ALTER SEQUENCE, so the first words are copied and not built here.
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

// ADD of columns or of an unnamed constraint, one action per definition.
void alter_add(const Level& rest, Ctx& ctx, std::vector<Level>& actions) {
  auto add = [&](Level d) {
    // Asked before column_def, which rewrites the definition. PostgreSQL takes ADD COLUMN for a
    // column but plain ADD for a constraint.
    const bool constraint = table_constraint(d);
    column_def(d, ctx);
    Level a{word("ADD")};
    if (!constraint) a.push_back(word("COLUMN"));
    a.insert(a.end(), d.begin(), d.end());
    actions.push_back(std::move(a));
  };
  // ADD (a NUMBER, b DATE) gives two actions, as PostgreSQL has no parenthesised form. Without
  // parentheses everything after ADD is one definition.
  if (rest.size() >= 2 && rest[1].group) {
    for (Level& d : split(rest[1].kids, ",")) add(std::move(d));
  } else {
    add(Level(rest.begin() + 1, rest.end()));
  }
}

// One column of MODIFY: its type, then NOT NULL, NULL and DEFAULT as ALTER COLUMN actions.
void alter_modify_column(Level& d, Ctx& ctx, std::vector<Level>& actions) {
  // Works on a copy of the name, which is repeated in every action made below. The caller makes
  // sure that d is not empty.
  Node col = d[0];
  if (col.t.kind == Tok::kWord && pg_reserved_name(col.t.upper)) quote_word(col);
  if (col.t.kind == Tok::kQuoted) col.t.text = pg_identifier(col.t.text);
  size_t k = 1;
  // The type may be missing, as in MODIFY n NOT NULL. In that case the column keeps its type and
  // no TYPE action is made.
  if (k < d.size() && !is(d[k], "NOT") && !is(d[k], "NULL") && !is(d[k], "DEFAULT")) {
    size_t after = map_type(d, k);
    Level type(d.begin() + static_cast<long>(k), d.begin() + static_cast<long>(after));
    Level a{word("ALTER"), word("COLUMN"), col, word("TYPE")};
    a.insert(a.end(), type.begin(), type.end());
    actions.push_back(std::move(a));
    k = after;
  }
  // PostgreSQL wants a separate action for each property. "n NUMBER(10) DEFAULT 0 NOT NULL"
  // becomes a TYPE, a SET DEFAULT and a SET NOT NULL action, in the order written. A lone NULL
  // means the column may be null again, hence DROP NOT NULL.
  while (k < d.size()) {
    if (is(d[k], "NOT") && k + 1 < d.size() && is(d[k + 1], "NULL")) {
      actions.push_back({word("ALTER"), word("COLUMN"), col, word("SET"), word("NOT"), word("NULL")});
      k += 2;
    } else if (is(d[k], "NULL")) {
      actions.push_back({word("ALTER"), word("COLUMN"), col, word("DROP"), word("NOT"), word("NULL")});
      k += 1;
    } else if (is(d[k], "DEFAULT")) {
      Level e;
      ++k;
      // DEFAULT NULL: the NULL is the default's expression.
      if (k < d.size() && is(d[k], "NULL")) e.push_back(d[k++]);
      while (k < d.size() && !is(d[k], "NOT") && !is(d[k], "NULL")) e.push_back(d[k++]);
      // Kept before the next line rewrites the expression. An empty type of change is not confused
      // with a default: kind 'd' carries the column's name.
      if (ctx.written != nullptr) ctx.written->push_back({'d', server_name(col), written_text(e, ctx)});
      rewrite_level(e, ctx);
      Level a{word("ALTER"), word("COLUMN"), col, word("SET"), word("DEFAULT")};
      a.insert(a.end(), e.begin(), e.end());
      actions.push_back(std::move(a));
    } else {
      ++k;
    }
  }
}

void alter_modify(const Level& rest, Ctx& ctx, std::vector<Level>& actions) {
  std::vector<Level> defs;
  // MODIFY takes one bare definition or a list in parentheses. Empty entries are skipped below,
  // because alter_modify_column reads the first node.
  if (rest.size() >= 2 && rest[1].group) {
    defs = split(rest[1].kids, ",");
  } else {
    defs.emplace_back(rest.begin() + 1, rest.end());
  }
  for (Level& d : defs) {
    if (!d.empty()) alter_modify_column(d, ctx, actions);
  }
}

// A constraint's name as the helpers take it: a literal of its name as the server keeps it.
std::string constraint_name_literal(const Node& cn) {
  // Gives the bare name without quotes, since the helpers compare it as data: Pk_Emp becomes
  // 'pk_emp'. A quoted name was already respelled by translate, so only its quotes are taken off
  // here.
  std::string cname = cn.t.kind == Tok::kQuoted ? cn.t.text : lower(cn.t.text);
  if (cname.size() >= 2 && cname.front() == '"') cname = cname.substr(1, cname.size() - 2);
  return sql_literal(cname);
}

// DISABLE or ENABLE of a constraint. PostgreSQL cannot switch a constraint off: the helpers
// keep it aside and add it back.
void alter_switch_constraint(const Level& rest, const Level& name, Ctx& ctx) {
  std::string exceptions;
  bool cascade = false;
  // The scan starts after the two words the caller has checked. CASCADE matters only to DISABLE
  // and the exceptions table only to ENABLE, and each helper is passed just the one it takes.
  for (size_t k = 2; k < rest.size(); ++k) {
    if (is(rest[k], "CASCADE")) cascade = true;
    if (is(rest[k], "INTO") && k + 1 < rest.size()) {
      size_t j = k + 1;
      exceptions = text_of(name_at(rest, j));
    }
  }
  // NULL stands for DISABLE or ENABLE PRIMARY KEY, where the statement gives no constraint name.
  std::string cname = "NULL";
  if (is(rest[1], "CONSTRAINT") && rest.size() >= 3) cname = constraint_name_literal(rest[2]);
  if (is(rest[0], "DISABLE")) {
    ctx.out->statements.push_back("SELECT vek_oci8.disable_constraint(" +
                                  sql_literal(text_of(name)) + ", " + cname + ", " +
                                  (cascade ? "true" : "false") + ")");
  } else {
    ctx.out->statements.push_back(
        "SELECT vek_oci8.enable_constraint(" + sql_literal(text_of(name)) + ", " + cname + ", " +
        (exceptions.empty() ? std::string("NULL") : sql_literal(exceptions)) + ")");
  }
}

// A named constraint, or one that fills an exceptions table, goes through the helper, which
// gives Oracle's validation errors and fills the exceptions table.
void alter_add_constraint(const Level& rest, const Level& name, bool named, Ctx& ctx) {
  std::string exceptions;
  // Recorded while the CONSTRAINT name is still in front, so that a check's text is kept under its
  // name. The definition cut out below no longer has it.
  note_written(Level(rest.begin() + 1, rest.end()), ctx);
  // Skips ADD, or ADD CONSTRAINT and the name. From "ADD CONSTRAINT ck CHECK (a > 0) EXCEPTIONS
  // INTO bad" the helper gets 'ck', the CHECK with its condition, and 'bad'.
  Level def(rest.begin() + (named ? 3 : 1), rest.end());
  for (size_t k = 0; k + 1 < def.size(); ++k) {
    if (is(def[k], "EXCEPTIONS") && is(def[k + 1], "INTO")) {
      size_t j = k + 2;
      exceptions = text_of(name_at(def, j));
      // PostgreSQL has no EXCEPTIONS clause, so it is cut off once the table's name has been read
      // from it.
      def.erase(def.begin() + static_cast<long>(k), def.end());
      break;
    }
  }
  strip_physical(def);
  rewrite_level(def, ctx);
  const std::string cname_arg = named ? constraint_name_literal(rest[2]) : std::string("NULL");
  if (!def.empty() && is(def[0], "FOREIGN")) {
    // A foreign key is checked by a statement of its own before it is added.
    ctx.out->statements.push_back("SELECT vek_oci8.check_foreign_key(" +
                                  sql_literal(text_of(name)) + ", " +
                                  sql_literal(text_of(def)) + ")");
  }
  // This has to stay the last statement and keep this beginning, because keep_written recognises
  // it by its prefix and wraps it.
  ctx.out->statements.push_back(
      "SELECT vek_oci8.add_constraint(" + sql_literal(text_of(name)) + ", " + cname_arg + ", " +
      sql_literal(text_of(def)) + ", " +
      (exceptions.empty() ? std::string("NULL") : sql_literal(exceptions)) + ")");
}

void ddl_alter_table(Level& lv, Ctx& ctx, size_t i) {
  Level name = name_at(lv, i);
  ctx.out->ddl_target = text_of(name);
  Level head{word("ALTER"), word("TABLE")};
  head.insert(head.end(), name.begin(), name.end());
  Level rest(lv.begin() + static_cast<long>(i), lv.end());
  std::vector<Level> actions;
  // Without an action there is no statement, and keep_written then adds none either.
  if (rest.empty()) return;
  // The third condition keeps out a CONSTRAINT whose kind is not one of the table constraints.
  // Such an ADD takes the ordinary road through alter_add.
  const bool named_constraint = is(rest[0], "ADD") && rest.size() >= 4 &&
                                is(rest[1], "CONSTRAINT") &&
                                table_constraint(Level(rest.begin() + 1, rest.end()));
  // a constraint without a name that fills an exceptions table goes the named road (the
  // helper names it)
  const bool unnamed_with_exceptions =
      is(rest[0], "ADD") && rest.size() >= 3 && !rest[1].group && !is(rest[1], "CONSTRAINT") &&
      table_constraint(Level(rest.begin() + 1, rest.end())) &&
      std::any_of(rest.begin(), rest.end(), [](const Node& n) { return is(n, "EXCEPTIONS"); });
  // Branches that call a helper add their own statements and return. The others collect actions,
  // which are joined into one ALTER TABLE at the end.
  if (is(rest[0], "ADD") && !named_constraint && !unnamed_with_exceptions) {
    alter_add(rest, ctx, actions);
  } else if (is(rest[0], "MODIFY")) {
    alter_modify(rest, ctx, actions);
  } else if (is(rest[0], "DROP") && rest.size() >= 3 && is(rest[1], "PRIMARY") &&
             is(rest[2], "KEY")) {
    const bool cascade = rest.size() >= 4 && is(rest[3], "CASCADE");
    // In Oracle the primary key is dropped without naming it, while PostgreSQL drops a constraint
    // by name, so a helper does it.
    ctx.out->statements.push_back("SELECT vek_oci8.drop_primary_key(" +
                                  sql_literal(text_of(name)) + ", " +
                                  (cascade ? "true" : "false") + ")");
    return;
  } else if (is(rest[0], "DROP") && rest.size() >= 2 && rest[1].group) {
    // DROP (a, b) becomes DROP COLUMN a, DROP COLUMN b.
    for (Level& c : split(rest[1].kids, ",")) {
      Level a{word("DROP"), word("COLUMN")};
      a.insert(a.end(), c.begin(), c.end());
      actions.push_back(std::move(a));
    }
  } else if ((is(rest[0], "DISABLE") || is(rest[0], "ENABLE")) && rest.size() >= 2 &&
             (is(rest[1], "CONSTRAINT") || is(rest[1], "PRIMARY"))) {
    alter_switch_constraint(rest, name, ctx);
    return;
  } else if (named_constraint || unnamed_with_exceptions) {
    alter_add_constraint(rest, name, named_constraint, ctx);
    return;
  } else {
    strip_physical(rest);
    rewrite_level(rest, ctx);
    actions.push_back(rest);
  }
  // All actions go in a single statement, so that they take effect together or not at all.
  Level out = head;
  Level joined = join(actions, {op(",")});
  out.insert(out.end(), joined.begin(), joined.end());
  ctx.out->statements.push_back(text_of(out));
}

void ddl_grant(Level& lv, Ctx& ctx) {
  // GRANT privs [ON obj] TO grantees [WITH GRANT OPTION]; REVOKE privs [ON obj] FROM grantees
  const bool grant = is(lv[0], "GRANT");
  // The size of lv means "not found". Only the first ON and the first TO or FROM count.
  size_t on = lv.size();
  size_t to = lv.size();
  for (size_t k = 1; k < lv.size(); ++k) {
    if (is(lv[k], "ON") && on == lv.size()) on = k;
    if ((is(lv[k], grant ? "TO" : "FROM")) && to == lv.size()) to = k;
  }
  // The privileges end at ON, or at TO or FROM when no object is named. For GRANT SELECT ON t TO
  // u, on is 2 and to is 4, so privs is SELECT. The min on the next line gives an empty list of
  // grantees when the text has no TO.
  Level privs(lv.begin() + 1, lv.begin() + static_cast<long>(std::min(on, to)));
  Level grantees(lv.begin() + static_cast<long>(std::min(to + 1, lv.size())), lv.end());
  bool with_option = false;
  for (size_t k = 0; k < grantees.size(); ++k) {
    if (is(grantees[k], "WITH")) {
      with_option = true;
      // The option is cut from the grantees, which are also passed to the helpers as a list of
      // names, and emit writes it back.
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
    // PostgreSQL refuses grant options for PUBLIC, so the clause is left out when PUBLIC is among
    // the grantees.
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
    // args holds the closing parenthesis too, so both helper calls below are a name, the flag and
    // args.
    const std::string args = sql_literal(text_of(obj)) + ", " + sql_literal(text_of(privs)) +
                             ", " + sql_literal(text_of(grantees)) + ")";
    const std::string flag = grant ? "true, " : "false, ";
    // The check comes before the GRANT or REVOKE, and the sequence helper after it. The flag tells
    // both helpers which of the two is meant.
    ctx.out->statements.push_back("SELECT vek_oci8.check_grant(" + flag + args);
    emit(body);
    ctx.out->statements.push_back("SELECT vek_oci8.grant_sequence_use(" + flag + args);
    // In PostgreSQL a privilege on a table is of no use without USAGE on its schema. It is given
    // for an object named without a schema, and REVOKE does not take it back.
    if (grant && obj.size() == 1) {
      Level g = grantees;
      ctx.out->statements.push_back("SELECT vek_oci8.grant_schema_usage(" +
                                    sql_literal(text_of(g)) + ")");
    }
    return;
  }
  // system privileges: the ANY TABLE ones map to the predefined roles, the rest are no-ops
  std::vector<Level> ps = split(privs, ",");
  // Each privilege is looked at alone and may give a statement of its own. GRANT CONNECT,
  // RESOURCE, app_role TO u gives just GRANT app_role TO u, and a list of no-ops gives no
  // statement at all.
  for (const Level& p : ps) {
    // The words of a privilege are joined by single blanks. A name of two words that is not listed
    // here, such as CREATE SESSION, falls through without a statement.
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

// The password of a role statement as the translation carries it (see kPasswordMarker).
std::string password_clause(Translation& t, const std::string& role, const std::string& pw) {
  // Set even for an empty password, so that the translation is kept out of the cache in both
  // cases. An empty one needs no hash and goes in as an empty literal, without the marker.
  t.holds_password = true;
  if (pw.empty()) return "''";
  t.password = pw;
  t.password_role = role;
  // The connection needs the role's name as the server stores it, so the outer quotes go and a
  // doubled quote inside becomes one: "a""b" gives a"b.
  if (role.size() >= 2 && role.front() == '"') {
    t.password_role.clear();
    for (size_t k = 1; k + 1 < role.size(); ++k) {
      t.password_role += role[k];
      if (role[k] == '"') ++k;
    }
  }
  return std::string(kPasswordMarker);
}

void ddl_create_user(Level& lv, Ctx& ctx) {
  // CREATE USER u IDENTIFIED BY p [DEFAULT TABLESPACE x] [TEMPORARY TABLESPACE y] [QUOTA ...]
  if (lv.size() < 3) return;
  // The statements are built from the name and the password alone, so tablespace and quota clauses
  // have no effect.
  Node u = lv[2];
  std::string name = u.t.kind == Tok::kQuoted ? pg_identifier(u.t.text) : lower(u.t.text);
  std::string pw;
  // The bound keeps k + 2, where the password stands, inside lv. A quoted password is taken from
  // the token's value and an unquoted one as written, without a change of case.
  for (size_t k = 3; k + 2 < lv.size(); ++k) {
    if (is(lv[k], "IDENTIFIED") && is(lv[k + 1], "BY")) pw = lv[k + 2].t.kind == Tok::kQuoted
                                                                 ? lv[k + 2].t.value
                                                                 : lv[k + 2].t.text;
  }
  ctx.out->statements.push_back("CREATE ROLE " + name + " LOGIN PASSWORD " +
                                password_clause(*ctx.out, name, pw));
  // An Oracle user is also a schema of the same name. The role comes first because AUTHORIZATION
  // refers to it.
  ctx.out->statements.push_back("CREATE SCHEMA " + name + " AUTHORIZATION " + name);
}

}  // namespace

// The query of a view after AS at as, rewritten; WITH READ ONLY at its end has no PostgreSQL
// counterpart and is dropped.
Level view_query(const Level& lv, size_t as, Ctx& ctx) {
  Level q(lv.begin() + static_cast<long>(as + 1), lv.end());
  // The text after AS is a query, so the DDL mode set by translate_ddl is switched off before it
  // is rewritten.
  ctx.ddl = false;
  rewrite_level(q, ctx);
  // WITH READ ONLY is the last three nodes, so the query is shortened by three. The size test
  // comes first to keep the indexes from wrapping around.
  if (q.size() >= 3 && is(q[q.size() - 3], "WITH") && is(q[q.size() - 2], "READ")) {
    q.resize(q.size() - 3);
  }
  return q;
}

// CREATE [OR REPLACE] [FORCE] VIEW at i. OR REPLACE: the server-side helper keeps the grants
// when the columns change.
void ddl_create_view(Level& lv, Ctx& ctx, size_t i) {
  Translation& t = *ctx.out;
  t.verb = "CREATE VIEW";
  // i is past 1 only when ddl_create has stepped over OR REPLACE.
  if (i > 1) {
    size_t k = i;
    if (is(lv[k], "FORCE")) ++k;
    ++k;  // VIEW
    Level name = name_at(lv, k);
    // A column list belongs to the target, so for VIEW v (a) AS ... the helper gets the name
    // together with its list. ddl_target holds the name alone.
    Level cols;
    if (k < lv.size() && lv[k].group) cols.push_back(lv[k++]);
    if (k < lv.size() && is(lv[k], "AS")) {
      Level q = view_query(lv, k, ctx);
      Level target = name;
      target.insert(target.end(), cols.begin(), cols.end());
      t.ddl_target = text_of(name);
      t.statements.push_back("SELECT vek_oci8.replace_view(" + sql_literal(text_of(target)) +
                             ", " + sql_literal(text_of(q)) + ")");
      return;
    }
  }
  for (size_t k = i; k < lv.size(); ++k) {
    if (is(lv[k], "FORCE")) lv.erase(lv.begin() + static_cast<long>(k));
    // The first AS starts the query. The break keeps later ones, which are column aliases, from
    // being taken for it.
    if (k < lv.size() && is(lv[k], "AS")) {
      Level q = view_query(lv, k, ctx);
      lv.erase(lv.begin() + static_cast<long>(k + 1), lv.end());
      lv.insert(lv.end(), q.begin(), q.end());
      break;
    }
  }
  t.statements.push_back(text_of(lv));
}

void ddl_create(Level& lv, Ctx& ctx) {
  Translation& t = *ctx.out;
  // i is moved over the optional words until it stands on the kind of object. The functions called
  // below get the position after that kind, except for a view, which has to see FORCE.
  size_t i = 1;
  if (i + 1 < lv.size() && is(lv[i], "OR") && is(lv[i + 1], "REPLACE")) i += 2;
  if (i < lv.size() && is(lv[i], "GLOBAL")) i += 2;  // GLOBAL TEMPORARY
  if (i < lv.size() && is(lv[i], "TABLE")) {
    t.verb = "CREATE TABLE";
    std::vector<Written> written;
    // The column and constraint rules add to this list while they work, and keep_written turns it
    // into a helper call. Other kinds of CREATE leave the pointer null, so nothing is noted for
    // them.
    ctx.written = &written;
    ddl_create_table(lv, ctx, i + 1);
    keep_written(ctx, written);
    return;
  }
  const bool unique = i < lv.size() && is(lv[i], "UNIQUE");
  // PostgreSQL has no bitmap index type that can be created, so BITMAP is stepped over and an
  // ordinary index is made.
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
  if (i < lv.size() && (is(lv[i], "VIEW") || is(lv[i], "FORCE"))) {
    ddl_create_view(lv, ctx, i);
    return;
  }
  // Other objects go to the server under the plain verb CREATE, and it reports what it does not
  // know.
  t.verb = "CREATE";
  strip_physical(lv);
  rewrite_level(lv, ctx);
  t.statements.push_back(text_of(lv));
}

// ALTER of a table, an index, a sequence or a user; false for another kind of object.
bool ddl_alter(Level& lv, Ctx& ctx) {
  Translation& t = *ctx.out;
  size_t i = 1;
  if (i < lv.size() && is(lv[i], "TABLE")) {
    t.verb = "ALTER TABLE";
    std::vector<Written> written;
    ctx.written = &written;
    ddl_alter_table(lv, ctx, i + 1);
    keep_written(ctx, written);
    return true;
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
          t.statements.push_back("ALTER ROLE " + u + " PASSWORD " + password_clause(t, u, pw));
        }
      }
      // Changes of a user other than the password give no statement and so succeed without effect.
      return true;
    }
    if (is(lv[i], "INDEX") && contains_word(lv, "REBUILD")) {
      // a spatial index keeps the PARAMETERS of its rebuild
      size_t k = i + 1;
      Level name = name_at(lv, k);
      std::string params = "NULL";
      // Starts after the index name. An ordinary index takes this road too, with NULL for the
      // parameters, and the helper gets to decide by the name.
      for (size_t m = k; m + 1 < lv.size(); ++m) {
        if (is(lv[m], "PARAMETERS") && lv[m + 1].group && !lv[m + 1].kids.empty() &&
            lv[m + 1].kids[0].t.kind == Tok::kString) {
          params = sql_literal(lv[m + 1].kids[0].t.value);
        }
      }
      t.statements.push_back("SELECT vek_oci8.sdo_rebuild_index(" + sql_literal(text_of(name)) +
                             ", " + params + ")");
      return true;
    }
    // Storage changes of an index end here without a statement; only RENAME has something for the
    // server to do.
    if (!rename && !is(lv[i], "SEQUENCE")) return true;
    strip_physical(lv);
    if (is(lv[i], "SEQUENCE")) {
      // The options of ALTER SEQUENCE are those of CREATE SEQUENCE, so the same rewriting serves
      // both.
      ddl_create_sequence(lv, ctx);
      return true;
    }
    t.statements.push_back(text_of(lv));
    return true;
  }
  return false;
}

void ddl_drop(Level& lv, Translation& t) {
  // The caller has checked that a word follows DROP, so lv[i] exists.
  const size_t i = 1;
  t.verb = "DROP " + lv[i].t.upper;
  Level out{lv[0], lv[i]};
  size_t k = i + 1;
  Level name = name_at(lv, k);
  if (is(lv[i], "TABLE")) t.ddl_target = text_of(name);
  if (is(lv[i], "USER")) {
    std::string u = text_of(name);
    bool cascade = k < lv.size() && is(lv[k], "CASCADE");
    // The schema goes first, because PostgreSQL does not drop a role that still owns objects. IF
    // EXISTS lets the role be dropped when it has no schema of its name.
    if (cascade) t.statements.push_back("DROP SCHEMA IF EXISTS " + u + " CASCADE");
    t.statements.push_back("DROP ROLE " + u);
    return;
  }
  out.insert(out.end(), name.begin(), name.end());
  // Of the words after the name only CASCADE is kept: DROP TABLE t CASCADE CONSTRAINTS PURGE
  // becomes DROP TABLE t CASCADE.
  for (; k < lv.size(); ++k) {
    if (is(lv[k], "CASCADE")) out.push_back(word("CASCADE"));
  }
  t.statements.push_back(text_of(out));
}

void ddl_rename(const Level& lv, Translation& t) {
  t.verb = "RENAME";
  // name_at moves k to TO, which is stepped over. The caller makes sure of at least four nodes.
  // PostgreSQL's ALTER TABLE ... RENAME also accepts views and sequences, which Oracle's RENAME
  // covers as well.
  size_t k = 1;
  Level from = name_at(lv, k);
  t.ddl_target = text_of(from);
  ++k;  // TO
  Level to = name_at(lv, k);
  t.statements.push_back("ALTER TABLE " + text_of(from) + " RENAME TO " + text_of(to));
}

void ddl_truncate(const Level& lv, Translation& t) {
  t.verb = "TRUNCATE";
  Level out;
  for (size_t k = 0; k < lv.size(); ++k) {
    // Both words are skipped, here and by the loop's own step. DROP or REUSE without STORAGE after
    // it is kept.
    if ((is(lv[k], "DROP") || is(lv[k], "REUSE")) && k + 1 < lv.size() &&
        is(lv[k + 1], "STORAGE")) {
      ++k;
      continue;
    }
    out.push_back(lv[k]);
  }
  t.statements.push_back(text_of(out));
}

void ddl_analyze(const Level& lv, Translation& t) {
  const size_t i = 1;
  t.verb = "ANALYZE";
  if (i < lv.size() && is(lv[i], "TABLE")) {
    size_t k = i + 1;
    Level name = name_at(lv, k);
    // every form (DELETE STATISTICS too) gathers the server's statistics and the time
    // that USER_TABLES.LAST_ANALYZED shows, which the next statement already sees
    t.statements.push_back("ANALYZE " + text_of(name));
    t.statements.push_back("SELECT pg_stat_force_next_flush()");
  } else if (i < lv.size() && is(lv[i], "INDEX")) {
    size_t k = i + 1;
    Level name = name_at(lv, k);
    // PostgreSQL's ANALYZE takes tables and not indexes, so here the index is only passed to a
    // check.
    t.statements.push_back("SELECT vek_oci8.check_index(" + sql_literal(text_of(name)) + ")");
  }
}

void translate_ddl(Level& lv, Ctx& ctx) {
  // rewrite_level reads this flag from ctx, so it is set before any of the DDL rules run.
  ctx.ddl = true;
  Translation& t = *ctx.out;
  if (is(lv[0], "CREATE")) {
    ddl_create(lv, ctx);
    return;
  }
  // ddl_alter does the work and answers in one call. When it returns false it has added no
  // statement, and the text goes on to the general rules at the end.
  if (is(lv[0], "ALTER") && ddl_alter(lv, ctx)) return;
  if (is(lv[0], "DROP") && lv.size() > 1) {
    ddl_drop(lv, t);
    return;
  }
  if (is(lv[0], "RENAME") && lv.size() >= 4) {
    ddl_rename(lv, t);
    return;
  }
  if (is(lv[0], "TRUNCATE")) {
    ddl_truncate(lv, t);
    return;
  }
  if (is(lv[0], "ANALYZE")) {
    ddl_analyze(lv, t);
    return;
  }
  if (is(lv[0], "GRANT") || is(lv[0], "REVOKE")) {
    t.verb = lv[0].t.upper;
    ddl_grant(lv, ctx);
    return;
  }
  // What no rule above has taken, such as COMMENT, is stripped and rewritten in general terms and
  // left for the server to judge.
  t.verb = lv[0].t.upper;
  strip_physical(lv);
  rewrite_level(lv, ctx);
  t.statements.push_back(text_of(lv));
}

}  // namespace vek::oci8::rules

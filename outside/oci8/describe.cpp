// Describes in Oracle terms: PostgreSQL types, domains and typmods mapped back to the Oracle
// type code, size, precision, scale and nullability they were made from.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outside/oci8/connection.h"

namespace vek::oci8 {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Fills only the type part of a descriptor; the caller sets name, pg_type and nullable. Precision
// and scale are zeroed first because describe_derived maps some columns a second time over an
// earlier result. The vek_oci8 schema is tested before anything else, so its domains keep their
// own codes and do not fall through to their base types.
void map_type(ColumnDesc& d, const std::string& typname, char typtype, const std::string& nsp,
              int typmod, const std::string& basename) {
  d.precision = 0;
  d.scale = 0;
  if (nsp == "vek_oci8") {
    // The digits after the prefix are the binary precision: float_63 gives precision 63. Scale
    // -127 sets a FLOAT apart from a NUMBER with a real scale.
    if (typname.rfind("float_", 0) == 0) {
      d.type = 2;
      d.size = 22;
      d.precision = static_cast<sb2>(std::atoi(typname.c_str() + 6));
      d.scale = -127;
    } else if (typname == "long") {
      d.type = 8;
      d.size = 0;
    } else if (typname == "long_raw") {
      d.type = 24;
      d.size = 0;
    } else if (typname == "raw") {
      d.type = 23;
      d.size = 2000;
    } else if (typname == "blob") {
      d.type = 113;
      d.size = 4000;
    } else if (typname == "clob") {
      d.type = 112;
      d.size = 4000;
    } else if (typname == "ora_rowid") {
      d.type = 11;
      d.size = 18;
    } else {
      d.type = 1;
      d.size = 4000;
    }
    return;
  }
  if (typtype == 'c') {
    d.type = 108;
    d.size = 0;
    d.type_name = upper(typname);
    d.schema_name = upper(nsp);
    return;
  }
  // A domain from another schema is described by its base type. The typmod passed in must then
  // already be the domain's own, which the queries of describe and describe_table see to.
  const std::string& t = typtype == 'd' && !basename.empty() ? basename : typname;
  if (t == "varchar") {
    d.type = 1;
    // The server stores a varchar's length plus 4: varchar(20) has typmod 24 and gives 20. A
    // typmod of -1 means no declared length and gives 4000.
    d.size = static_cast<ub2>(typmod > 4 ? typmod - 4 : 4000);
  } else if (t == "bpchar") {
    d.type = 96;
    d.size = static_cast<ub2>(typmod > 4 ? typmod - 4 : 1);
  } else if (t == "numeric") {
    d.type = 2;
    d.size = 22;
    if (typmod >= 4) {
      // The typmod, less 4, holds precision above bit 16 and an 11-bit signed scale below.
      // numeric(10,2) has typmod 655366, so m is 655362, with precision 10 and scale 2. The xor
      // and subtraction extend the sign: scale -3 is stored as 2045, 2045 ^ 1024 is 1021, and 1021
      // - 1024 is -3. Without a typmod both stay 0.
      const int m = typmod - 4;
      d.precision = static_cast<sb2>((m >> 16) & 0xffff);
      d.scale = static_cast<sb1>(((m & 0x7ff) ^ 1024) - 1024);
    }
  } else if (t == "int2" || t == "int4" || t == "int8" || t == "oid") {
    d.type = 2;
    d.size = 22;
  } else if (t == "float4" || t == "float8") {
    d.type = 2;
    d.size = 22;
    d.precision = 126;
    d.scale = -127;
  } else if (t == "timestamp" || t == "timestamptz" || t == "date") {
    d.type = 12;
    d.size = 7;
  } else if (t == "bytea") {
    d.type = 23;
    d.size = 2000;
  } else if (t == "bool") {
    d.type = 2;
    d.size = 22;
    d.precision = 1;
  } else {
    d.type = 1;
    d.size = 4000;
  }
}

// Items are joined without quoting or escaping, so they must be plain numbers, as describe's are.
// No items give {}.
std::string array_literal(const std::vector<std::string>& items) {
  std::string s = "{";
  for (size_t i = 0; i < items.size(); ++i) s += (i > 0 ? "," : "") + items[i];
  return s + "}";
}

// The PostgreSQL spelling of one part of an Oracle object name.
std::string name_part(const std::string& p) {
  // A quoted name with no lower-case letter is the name Oracle would also reach unquoted, so it
  // folds: "EMP" and Emp both give emp, while "Emp" stays Emp.
  if (p.size() >= 2 && p.front() == '"') {
    std::string inner = p.substr(1, p.size() - 2);
    bool has_lower = false;
    for (char c : inner) has_lower = has_lower || std::islower(static_cast<unsigned char>(c)) != 0;
    if (!has_lower) {
      for (char& c : inner) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return inner;
  }
  std::string r = p;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The text with each parameter $k written as a null of its type (types[k - 1], a type name the
// server reads), so that it can stand in a view; empty when the text holds a dollar-quoted
// string or a parameter without a type, which this scan does not take apart.
std::string params_as_nulls(const std::string& sql, const std::vector<std::string>& types) {
  std::string out;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A doubled quote is stepped over as a pair, so 'it''s $1' is copied as one piece and its $1
      // is left alone. With no closing quote j stops at n, append clamps the length, and the outer
      // loop ends.
      size_t j = i + 1;
      while (j < n && !(sql[j] == c && (j + 1 >= n || sql[j + 1] != c))) j += sql[j] == c ? 2u : 1u;
      out.append(sql, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t j = sql.find('\n', i);
      const size_t end = j == std::string::npos ? n : j;
      out.append(sql, i, end - i);
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t j = sql.find("*/", i + 2);
      const size_t end = j == std::string::npos ? n : j + 2;
      out.append(sql, i, end - i);
      i = end;
      continue;
    }
    if (c == '$') {
      size_t j = i + 1;
      while (j < n && std::isdigit(static_cast<unsigned char>(sql[j])) != 0) ++j;
      if (j == i + 1) return {};  // a dollar-quoted string
      const size_t k = static_cast<size_t>(std::atol(sql.c_str() + i + 1));
      if (k == 0 || k > types.size() || types[k - 1].empty()) return {};
      // The cast keeps the parameter's type, so that the view's expressions resolve as the
      // statement's do. The parentheses keep it one operand: $1::text becomes
      // (NULL::integer)::text.
      out += "(NULL::" + types[k - 1] + ")";
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

// Works once per statement: names and types from libpq come first, then the catalogue's view of
// all columns in one query, then describe_derived for those the catalogue cannot trace. described
// is set only at the end, so a failed call starts over the next time, and assign clears what it
// left behind. A statement without a result description counts as described at once.
bool Connection::describe(Prepared& p, Failure& f) {
  if (p.described) return true;
  if (p.desc == nullptr) {
    p.described = true;
    return true;
  }
  const int n = PQnfields(p.desc);
  std::vector<std::string> rels, atts, types, mods;
  for (int k = 0; k < n; ++k) {
    // A column that comes from no table column has table 0 and attribute 0 here; the query's left
    // join then finds no attribute and falls back to the type and typmod libpq reports.
    rels.push_back(std::to_string(PQftable(p.desc, k)));
    atts.push_back(std::to_string(PQftablecol(p.desc, k)));
    types.push_back(std::to_string(PQftype(p.desc, k)));
    mods.push_back(std::to_string(PQfmod(p.desc, k)));
  }
  p.columns.assign(static_cast<size_t>(n), ColumnDesc{});
  for (int k = 0; k < n; ++k) {
    p.columns[static_cast<size_t>(k)].name = oracle_name(PQfname(p.desc, k));
    p.columns[static_cast<size_t>(k)].pg_type = PQftype(p.desc, k);
  }
  if (n > 0) {
    // libpq takes no new command while an earlier query's rows are unread, so this call keeps its
    // place before PQexecParams.
    settle();
    const std::string a = array_literal(rels), b = array_literal(atts), c = array_literal(types),
                      d = array_literal(mods);
    // These point into the strings above, which must stay alive until PQexecParams returns.
    const char* values[] = {a.c_str(), b.c_str(), c.c_str(), d.c_str()};
    // The attribute's type wins over the reported one because it still names the domain. A typmod
    // of -1 falls back to the domain's: a column whose domain is over numeric(8,2) carries -1
    // itself, and the 8 and 2 come from typtypmod.
    PGresult* r = PQexecParams(
        pg_,
        "SELECT k.i, t.typname, t.typtype, n.nspname, coalesce(a.attnotnull, false), "
        "CASE WHEN coalesce(a.atttypmod, k.mod) = -1 THEN t.typtypmod "
        "ELSE coalesce(a.atttypmod, k.mod) END, coalesce(bt.typname, '') "
        "FROM unnest($1::oid[], $2::int2[], $3::oid[], $4::int4[]) WITH ORDINALITY "
        "AS k(rel, att, typ, mod, i) "
        "LEFT JOIN pg_attribute a ON a.attrelid = k.rel AND a.attnum = k.att AND k.att > 0 "
        "JOIN pg_type t ON t.oid = coalesce(a.atttypid, k.typ) "
        "JOIN pg_namespace n ON n.oid = t.typnamespace "
        "LEFT JOIN pg_type bt ON bt.oid = t.typbasetype ORDER BY k.i",
        4, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      fail_from(r, nullptr, f);
      PQclear(r);
      return false;
    }
    for (int row = 0; row < PQntuples(r); ++row) {
      // WITH ORDINALITY counts from 1 and the columns from 0.
      const long i = std::atol(PQgetvalue(r, row, 0)) - 1;
      if (i < 0 || i >= n) continue;
      ColumnDesc& col = p.columns[static_cast<size_t>(i)];
      map_type(col, PQgetvalue(r, row, 1), PQgetvalue(r, row, 2)[0], PQgetvalue(r, row, 3),
               std::atoi(PQgetvalue(r, row, 5)), PQgetvalue(r, row, 6));
      // Only a table column declared NOT NULL gives 0; an expression has no attribute row, reads
      // as false, and so counts as nullable.
      col.nullable = std::strcmp(PQgetvalue(r, row, 4), "t") == 0 ? 0 : 1;
    }
    PQclear(r);
    // Runs after the loop because it overwrites the mapping made there for the columns it can
    // resolve better.
    if (!describe_derived(p, f)) return false;
  }
  p.described = true;
  return true;
}

// The server describes a column by its base type, and a column that comes from no table
// column (a UNION, a sub-select's expression) names no table whose catalogue could give the
// domain back: LONG RAW, RAW and BLOB all read as bytea then, LONG and CLOB as text. A view
// of the same text keeps the domains its columns resolve to, so such a statement is made a
// temporary view, read and rolled back; a parameter stands in the view as a null of its type.
bool Connection::describe_derived(Prepared& p, Failure& f) {
  const int n = PQnfields(p.desc);
  std::vector<int> derived;
  for (int k = 0; k < n; ++k) {
    const Oid type = PQftype(p.desc, k);
    // Types 17 and 25 are bytea and text, the base types behind which the LONG, RAW and LOB
    // domains disappear. A column with a table of its own was already resolved through its
    // attribute.
    if (PQftable(p.desc, k) == InvalidOid && (type == 17 || type == 25)) derived.push_back(k);
  }
  if (derived.empty() || p.sql.empty()) return true;
  std::string text = p.sql;
  if (p.nparams > 0) {
    // A view takes no parameters: each one stands there as a null of its type.
    std::string oids = "{";
    for (size_t k = 0; k < p.param_types.size(); ++k)
      oids += (k > 0 ? "," : "") + std::to_string(p.param_types[k]);
    oids += "}";
    const char* values[] = {oids.c_str()};
    PGresult* r = PQexecParams(pg_,
                               "SELECT format_type(u.t, NULL) FROM unnest($1::oid[]) WITH "
                               "ORDINALITY AS u(t, i) ORDER BY u.i",
                               1, nullptr, values, nullptr, nullptr, 0);
    std::vector<std::string> types;
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      for (int row = 0; row < PQntuples(r); ++row)
        types.push_back(PQgetisnull(r, row, 0) != 0 ? "" : PQgetvalue(r, row, 0));
    }
    PQclear(r);
    // A failed lookup or a count that differs from nparams would pair parameters with the wrong
    // types, so the mapping from describe is kept and the call still succeeds.
    if (types.size() != static_cast<size_t>(p.nparams)) return true;
    text = params_as_nulls(p.sql, types);
    if (text.empty()) return true;  // the base types stand
  }
  Failure ignored;
  // A refused CREATE VIEW aborts the server's transaction. Inside the caller's transaction a
  // savepoint confines that damage; outside one, a transaction is opened just for the view.
  // Failing to open either is an error passed to the caller, whereas later failures go to ignored.
  const bool nested = in_tx_;
  if (!simple(nested ? "SAVEPOINT vek_describe" : "BEGIN", f)) return false;
  const auto undo = [&] {
    // ROLLBACK TO leaves the savepoint itself standing, hence the RELEASE. Undoing also removes
    // the view, which frees its fixed name for the next statement.
    simple(nested ? "ROLLBACK TO SAVEPOINT vek_describe; RELEASE SAVEPOINT vek_describe"
                  : "ROLLBACK",
           ignored);
  };
  if (!simple("CREATE TEMPORARY VIEW vek_oci8_described AS " + text, ignored)) {
    undo();  // not a text a view takes: the base types stand
    return true;
  }
  // A view's attributes are numbered in select-list order, so row k of this result describes
  // column k of the statement.
  PGresult* r = PQexec(
      pg_,
      "SELECT a.attnum, t.typname, t.typtype, n.nspname, a.atttypmod, coalesce(bt.typname, '') "
      "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
      "JOIN pg_namespace n ON n.oid = t.typnamespace "
      "LEFT JOIN pg_type bt ON bt.oid = t.typbasetype "
      "WHERE a.attrelid = 'pg_temp.vek_oci8_described'::regclass AND a.attnum > 0 "
      "ORDER BY a.attnum");
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (ok) {
    for (int k : derived) {
      if (k >= PQntuples(r)) break;
      ColumnDesc& col = p.columns[static_cast<size_t>(k)];
      map_type(col, PQgetvalue(r, k, 1), PQgetvalue(r, k, 2)[0], PQgetvalue(r, k, 3),
               std::atoi(PQgetvalue(r, k, 4)), PQgetvalue(r, k, 5));
    }
  }
  PQclear(r);
  // Undone whether or not the read worked; when it did not, the columns keep the mapping they had.
  undo();
  return true;
}

// Appends to cols without clearing it, and sets owner and table only on success. Unlike describe,
// it leaves each column's pg_type unset.
bool Connection::describe_table(const std::string& name, std::vector<ColumnDesc>& cols,
                                std::string& owner, std::string& table, Failure& f) {
  if (broken_ || lost(f)) return false;
  std::string schema_part, rel_part = name;
  // split at a dot outside quotes
  bool quoted = false;
  // The first dot outside quotes splits: scott."Emp" gives scott and Emp, while "a.b" is one name
  // without a schema. A doubled quote flips the flag twice and so changes nothing.
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '"') quoted = !quoted;
    if (name[i] == '.' && !quoted) {
      schema_part = name_part(name.substr(0, i));
      rel_part = name.substr(i + 1);
      break;
    }
  }
  rel_part = name_part(rel_part);
  settle();
  const char* values[] = {schema_part.c_str(), rel_part.c_str()};
  // Without a schema the search path decides through to_regclass, which would fold its argument if
  // quote_ident did not protect the case. The privilege test makes a table the user has none of
  // the listed rights on look absent.
  PGresult* r = PQexecParams(
      pg_,
      "SELECT n.nspname, c.relname, a.attname, t.typname, t.typtype, tn.nspname, a.attnotnull, "
      "CASE WHEN a.atttypmod = -1 THEN t.typtypmod ELSE a.atttypmod END, "
      "coalesce(bt.typname, '') "
      "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
      "AND a.attname <> 'rowid' "
      "JOIN pg_type t ON t.oid = a.atttypid JOIN pg_namespace tn ON tn.oid = t.typnamespace "
      "LEFT JOIN pg_type bt ON bt.oid = t.typbasetype "
      "WHERE c.relname = $2 AND c.relkind IN ('r', 'v', 'p', 'm', 'f') AND "
      "CASE WHEN $1 = '' THEN c.oid = to_regclass(quote_ident($2)) ELSE n.nspname = $1 END "
      "AND has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, REFERENCES') "
      "ORDER BY a.attnum",
      2, nullptr, values, nullptr, nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    fail_from(r, nullptr, f);
    PQclear(r);
    return false;
  }
  // An unknown table, one without privileges and one with no columns to list all end here, and the
  // error quotes the name as the caller wrote it.
  if (PQntuples(r) == 0) {
    PQclear(r);
    f = {4043, ora_text(4043, name), "42P01", "", ""};
    return false;
  }
  owner = oracle_name(PQgetvalue(r, 0, 0));
  table = oracle_name(PQgetvalue(r, 0, 1));
  for (int row = 0; row < PQntuples(r); ++row) {
    ColumnDesc c;
    c.name = oracle_name(PQgetvalue(r, row, 2));
    map_type(c, PQgetvalue(r, row, 3), PQgetvalue(r, row, 4)[0], PQgetvalue(r, row, 5),
             std::atoi(PQgetvalue(r, row, 7)), PQgetvalue(r, row, 8));
    c.nullable = std::strcmp(PQgetvalue(r, row, 6), "t") == 0 ? 0 : 1;
    cols.push_back(std::move(c));
  }
  PQclear(r);
  return true;
}

// Gives nothing when the connection is unusable, the query fails or no procedure matches; an empty
// list when several match, or when the one match takes no parameters; otherwise a mode and a type
// per parameter.
std::optional<std::vector<plsql::RoutineParam>> Connection::routine_params(const std::string& name,
                                                                         size_t args) {
  Failure f;
  if (broken_ || lost(f)) return std::nullopt;
  std::string schema_part, proc_part = name;
  bool quoted = false;
  // Walks back from the end, so the last dot outside quotes splits the name, where describe_table
  // takes the first.
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '"') quoted = !quoted;
    if (name[i] == '.' && !quoted) {
      schema_part = name_part(name.substr(0, i));
      proc_part = name.substr(i + 1);
      break;
    }
  }
  // A quoted procedure name keeps its case even when it is all upper case, unlike the schema,
  // which goes through name_part.
  if (proc_part.size() >= 2 && proc_part.front() == '"') {
    proc_part = proc_part.substr(1, proc_part.size() - 2);
  } else {
    for (char& c : proc_part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  settle();
  const std::string count = std::to_string(args);
  const char* values[] = {schema_part.c_str(), proc_part.c_str(), count.c_str()};
  // The server leaves proargmodes and proallargtypes null when all parameters are input ones; the
  // fallbacks then give one i per parameter and the types of proargtypes. The count compared with
  // args includes output parameters.
  PGresult* r = PQexecParams(
      pg_,
      "SELECT coalesce(array_to_string(p.proargmodes, ''), repeat('i', p.pronargs)), "
      "(SELECT string_agg(format_type(u.t, NULL), ',' ORDER BY u.o) "
      "FROM unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) WITH ORDINALITY u(t, o)) "
      "FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
      "WHERE p.prokind = 'p' AND p.proname = $2 AND "
      "CASE WHEN $1 = '' THEN pg_function_is_visible(p.oid) ELSE n.nspname = $1 END "
      "AND coalesce(cardinality(p.proallargtypes), p.pronargs) = $3::int",
      3, nullptr, values, nullptr, nullptr, 0);
  std::optional<std::vector<plsql::RoutineParam>> out;
  // several of that name and count: no types (the call stays as written, and may be kept)
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 1) out.emplace();
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
    // Modes are one character each and types are joined by commas: io with integer,text gives i
    // integer and o text. format_type gets a null typmod, so no numeric(10,2) brings in a comma of
    // its own.
    const std::string modes = PQgetvalue(r, 0, 0);
    const std::string types = PQgetvalue(r, 0, 1);
    std::vector<plsql::RoutineParam> params;
    size_t from = 0;
    for (char m : modes) {
      const size_t comma = types.find(',', from);
      params.push_back({m, types.substr(from, comma == std::string::npos ? std::string::npos
                                                                         : comma - from)});
      // After the last type this is types.size(), a position substr still accepts, so a surplus
      // mode gets an empty type, not an exception.
      from = comma == std::string::npos ? types.size() : comma + 1;
    }
    if (params.size() == args) out = std::move(params);
  }
  PQclear(r);
  return out;
}

}  // namespace vek::oci8

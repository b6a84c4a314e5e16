// The rewriting rules of the SQL translator, shared by its files: statements as a tree of
// parenthesised groups, the helpers that read and build it, and the rule families (query
// blocks in translate_query.cpp, DML in translate_dml.cpp, DDL in translate_ddl.cpp).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "outside/oci8/lexer.h"
#include "outside/oci8/translate.h"

namespace vek::oci8::rules {

struct Node {
  Token t;
  bool group = false;  // a parenthesised group: t is "(", kids its contents
  std::vector<Node> kids;
};
using Level = std::vector<Node>;

Node word(std::string text);
Node op(std::string text);
Node raw(std::string text);  // pre-built text emitted as it stands
Node group(Level kids);

// The tree of toks from i: a group per parenthesis (nested: up to its closing one).
Level build(const std::vector<Token>& toks, size_t& i, bool nested);
void flatten(const Level& lv, std::vector<Token>& out);
std::string text_of(const Level& lv);

bool is(const Node& n, std::string_view w);
bool isop(const Node& n, std::string_view o);
bool contains_word(const Level& lv, std::string_view w);
bool contains_op(const Level& lv, std::string_view o);
std::vector<Level> split(const Level& lv, std::string_view sep_op);
Level join(const std::vector<Level>& parts, const Level& sep);

// Splits a condition at its top-level ANDs (the AND of BETWEEN excepted).
std::vector<Level> conjuncts(const Level& lv);

// Reserved in PostgreSQL, but plain names in Oracle SQL wherever a name can stand.
bool pg_reserved_name(const std::string& up);

// Names that in expression position can only be names (never keywords) in Oracle DML.
bool quote_in_expression(const std::string& up);

std::string lower(std::string s);
void quote_word(Node& n);
std::string sql_literal(const std::string& s);

// The name the server knows a name token by: an unquoted one folded to lower case, a quoted
// one as pg_identifier spells it, without its quotes.
std::string server_name(const Node& n);

// [schema .] name at lv[i], in PostgreSQL spelling; i moves past it.
Level name_at(const Level& lv, size_t& i);

// Rewrites the Oracle type that starts at lv[i]; returns the index after it.
size_t map_type(Level& lv, size_t i);

// A check condition ('c', constraint name or "") or a column default ('d', column name) as
// written, kept for the dictionary views.
struct Written {
  char kind;
  std::string name;
  std::string text;
};

struct Ctx {
  Catalog* catalog = nullptr;
  Translation* out = nullptr;
  int subquery_aliases = 0;
  bool ddl = false;
  std::vector<Written>* written = nullptr;  // set while a CREATE or ALTER TABLE is translated
  std::string_view source;                  // the text translated
};

// The expression and query rules over a level and its groups.
void rewrite_level(Level& lv, Ctx& ctx);

// A condition "ROWNUM < n" (and its kin) as the LIMIT it stands for.
bool is_rownum_limit(const Level& c, std::string& limit);

// RETURNING x INTO :a, :b -> RETURNING x; the binds become output binds.
void returning_into(Level& lv, Ctx& ctx);
void rewrite_insert(Level& lv, Ctx& ctx);
// UPDATE/DELETE with ROWNUM: limit through the physical row address.
void rownum_dml(Level& lv, Ctx& ctx, bool update);

// CREATE, ALTER, DROP, RENAME, TRUNCATE, ANALYZE, GRANT, REVOKE and the like.
void translate_ddl(Level& lv, Ctx& ctx);

}  // namespace vek::oci8::rules

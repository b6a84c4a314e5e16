// Translation of Oracle SQL statements to PostgreSQL statements, on the token stream. Knows
// nothing of connections: the column lists it needs come from a Catalog, so the rules can be
// tested without a database. PL/SQL texts are only classified here; another unit turns them
// into PostgreSQL.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vek::oci8 {

// Columns of a table as the translator needs them to expand `*` and INSERT without a column
// list (the hidden rowid column is never among them).
struct TableColumns {
  std::string key;                   // "schema.table" (PostgreSQL spelling), for invalidation
  std::vector<std::string> columns;  // visible columns, ready to write into SQL
  bool hidden_rowid = false;         // the table carries the hidden rowid column
};

// The leading column of a multi-column index whose values are integers (an integer type, or
// a numeric of scale 0), with the index's second column, lower-case, and the leading column's
// type as SQL writes it.
struct IndexLead {
  std::string leading;
  std::string second;
  std::string type;
};

class Catalog {
 public:
  virtual ~Catalog() = default;
  // The columns of the table named by name (PostgreSQL spelling, maybe qualified), or nullopt
  // when it is not a table or view this session can see.
  virtual std::optional<TableColumns> columns(const std::string& name) = 0;
  // The integer-valued columns that lead a multi-column index of the table, each with that
  // index's second column; none by default.
  virtual std::vector<IndexLead> leading_index_columns(const std::string& /*name*/) { return {}; }
  // The columns of the table that are declared NOT NULL (lower-case); none by default.
  virtual std::set<std::string> not_null_columns(const std::string& /*name*/) { return {}; }
};

enum class StmtKind {
  kSelect,
  kInsert,
  kUpdate,
  kDelete,
  kDdl,
  kPlsql,         // anonymous block or stored-program DDL: handed to the PL/SQL translator
  kCommit,
  kRollback,
  kSavepoint,     // SAVEPOINT name
  kRollbackTo,    // ROLLBACK TO [SAVEPOINT] name
  kSetTransaction,
  kLock,          // LOCK TABLE: needs a transaction
  kOther,
};

struct Translation {
  StmtKind kind = StmtKind::kOther;
  int oci_type = 0;                       // OCI_STMT_* value
  std::string verb;                       // "DROP INDEX", "ALTER TABLE", ... for error mapping
  std::vector<std::string> statements;    // PostgreSQL texts, run in order
  std::vector<std::string> params;        // bind names (upper-case) in $k order
  std::vector<int> occurrences;           // per placeholder of the original text: its params index
  std::vector<std::string> returning;     // bind names filled from the RETURNING row
  std::set<std::string> depends;          // tables whose columns were expanded
  // every name the text holds (lower-case, as the server spells them): DDL on an object of
  // one of these names makes the translation and its prepared statements stale
  std::set<std::string> names;
  std::string ddl_target;                 // table changed by a DDL statement (for invalidation)
  std::string savepoint;                  // name of SAVEPOINT / ROLLBACK TO
  std::string use_rollback_segment;       // SET TRANSACTION USE ROLLBACK SEGMENT name
  int ora = 0;  // an Oracle error the statement is refused with before the server sees it
  // the syntax error Oracle reports for the text (907, 933, 936, ...) when the server refuses
  // it as one; 0: the plain 900
  int syntax = 0;
  // CREATE USER and ALTER USER ... IDENTIFIED BY: the statements hold kPasswordMarker where
  // the password goes, and the connection puts the server's hash of it there, so that the
  // server never sees it in the clear. Such a translation is never cached.
  bool holds_password = false;
  std::string password;       // empty: no password to hash (the marker is absent)
  std::string password_role;  // the role it is for, as the server names it
};

inline constexpr std::string_view kPasswordMarker = "$vek_password$";

// Translates one statement. catalog may be null (no expansion then). Never throws for odd SQL:
// what it cannot rewrite it passes on, and the server reports the error; what Oracle refuses
// and the server would take or misreport (a (+) under OR, an ambiguous marked column) sets ora.
Translation translate(std::string_view sql, Catalog* catalog);

// A WHERE, HAVING or ON condition of sql with an operand that is no comparison ("a = 1 AND
// b", "a b"), which Oracle reports as an invalid relational operator (920).
bool bare_condition(std::string_view sql);

// The syntax error Oracle's parser reports for toks (a missing right parenthesis 907, an
// unended command 933, a missing expression 936, ...), or 0 when the tokens show none of those
// it tells apart. dml: a query or DML statement (else only literals and parentheses count).
struct Token;
int syntax_error(const std::vector<Token>& toks, bool dml);
// The part of those that the server would take or read otherwise (unbalanced parentheses,
// an unterminated literal, an empty select list): the statement is refused before it goes.
int refused_syntax(const std::vector<Token>& toks, bool dml);

// The PostgreSQL spelling of an Oracle identifier token text: unquoted names pass (the server
// folds them), a quoted upper-case name becomes the quoted lower-case one.
std::string pg_identifier(std::string_view oracle_text);

// The Oracle spelling of a PostgreSQL name: all-lower names read back upper-case.
std::string oracle_name(std::string_view pg_name);

}  // namespace vek::oci8

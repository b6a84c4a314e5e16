// PL/SQL on PostgreSQL: turns anonymous blocks into per-session PL/pgSQL procedures and the
// DDL of packages, triggers and stored procedures into PostgreSQL statements. Text in, text
// out: this unit never talks to the database; the OCI runtime runs what it hands back and
// maps errors with oracle_error(). Translations are cached by text and are safe to request
// from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::oci8 {
struct PlsqlBind;
struct PlsqlTranslation;
}  // namespace vek::oci8

namespace vek::oci8::plsql {

// An Oracle error: its positive number (942, 6550, 20005) and its full text
// ("ORA-00942: table or view does not exist").
struct OracleError {
  int32_t code = 0;
  std::string text;
};

// One bind of a block: its name without ':' upper-cased ("SQL_CODE", "1"), and the
// PostgreSQL type the runtime passes for it ("integer", "text", "double precision",
// "integer[]", "bytea", "timestamp"), in first-occurrence order of the block text.
struct Bind {
  std::string name;
  std::string pg_type;
};

// An anonymous block as a procedure in pg_temp.
struct BlockTranslation {
  std::string routine;                  // "pg_temp.vek_blk_<hash>", the same for the same input
  std::vector<std::string> create;      // statements that (re)create it, run once per session
  std::string call;                     // "CALL pg_temp.vek_blk_<hash>($1::integer, ...)"
  std::vector<std::string> bind_names;  // parameter order of call: $k is bind_names[k-1]
  bool commits = false;                 // COMMIT/ROLLBACK at statement level inside the block
  // The binds of array type, in bind order: each has a trailing parameter after the binds'
  // (as the call gives none: no limit) holding the largest element count it may return.
  std::vector<std::string> table_binds;
};

// ORA-06513, for a PL/SQL table larger than the caller's array.
inline constexpr std::string_view kTableRangeText =
    "ORA-06513: PL/SQL: index for PL/SQL table out of range for host language array";

// The outcome of a translation: a value, or the Oracle error the statement gets.
template <typename T>
struct Result {
  std::optional<T> value;
  OracleError error;
  bool ok() const { return value.has_value(); }
};

// A stored procedure's parameters as the database holds them: for each, its mode ('i', 'o',
// 'b' for IN OUT) and its PostgreSQL type ("numeric", "integer", "text").
struct RoutineParam {
  char mode = 'i';
  std::string type;
};
// Looks up the one procedure of that PostgreSQL name ("vek.c_scale", "c_scale") with that
// many parameters; no parameters when there are several, std::nullopt when there is none or
// the lookup failed.
using RoutineLookup =
    std::function<std::optional<std::vector<RoutineParam>>(const std::string& name, size_t args)>;

// Translates "BEGIN ... END;" or "DECLARE ... BEGIN ... END;". The call statement returns
// one row with the final value of every bind (all binds are IN OUT), in bind_names order;
// with no binds it returns no row. A text that is not a block, or does not parse, gives
// 6550 at once; names that do not exist are found when the procedure first runs (see
// oracle_error). `commits` blocks must be CALLed outside a transaction block.
// A bind passed as an OUT or IN OUT argument of a procedure whose parameter has another type
// goes through a local of the parameter's type, converted both ways as Oracle converts host
// variables; `lookup` (when given) supplies the parameter types.
Result<BlockTranslation> translate_block(std::string_view text, const std::vector<Bind>& binds,
                                         const RoutineLookup& lookup = nullptr);

// True when the text is PL/SQL DDL that translate_ddl handles: CREATE [OR REPLACE]
// PACKAGE [BODY] / TRIGGER / PROCEDURE / FUNCTION, DROP PACKAGE [BODY] / TRIGGER /
// PROCEDURE / FUNCTION, ALTER TRIGGER ... ENABLE|DISABLE, ALTER PACKAGE ... COMPILE and
// GRANT EXECUTE ON <name> TO <grantee> [WITH GRANT OPTION].
bool is_plsql_ddl(std::string_view text);

// The PostgreSQL statements for one such DDL text, to be run in order in one transaction.
// Errors: 900 for text that is not such DDL, 24344 for a body that does not translate
// (with the reason in the text).
Result<std::vector<std::string>> translate_ddl(std::string_view text);

// Maps a PostgreSQL failure of a translated block's CALL (or of its create statements) or of
// a statement that fired a translated trigger: the SQLSTATE, the primary message and the
// context (PG_DIAG_CONTEXT) of the error, and the block's routine or its call text (empty for
// other statements). Returns the Oracle error for what only PL/SQL raises: 6550 when a name in
// the block's own text does not exist or the block does not parse; 20000-20999 raised by
// raise_application_error; 6510 for an unhandled user-defined exception; the number an
// Oracle-style error of the stand-in carries (4043, 4080, ...). std::nullopt: not one of
// these; map the SQLSTATE as for any statement.
std::optional<OracleError> oracle_error(std::string_view sqlstate, std::string_view message,
                                        std::string_view context, std::string_view routine);

// For the runtime's seam (plsql_seam.h): the PostgreSQL parameter type of an OCI bind type,
// and a block or DDL text translated into the seam's shape. A PL/SQL-table bind is passed
// as the array of its element type ("integer[]").
std::string pg_type_of_oci(unsigned short oci_type);
PlsqlTranslation translate_for_runtime(std::string_view text, std::string_view schema,
                                       const std::vector<PlsqlBind>& binds, bool is_block,
                                       const RoutineLookup& lookup = nullptr);

// The column every table of the stand-in carries for ROWID; block SQL refers to it.
inline constexpr std::string_view kRowidColumn = "rowid";

}  // namespace vek::oci8::plsql

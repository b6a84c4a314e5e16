// Oracle numbers and their texts; the SQLSTATE mapping, keyed by statement kind.
#include "outside/oci8/errors.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "outside/oci8/translate.h"

namespace vek::oci8 {
namespace {

// Built at the first call and shared from then on. An entry holds at most one %s, since ora_text
// replaces only the first. A number newly returned by ora_for needs an entry here unless
// ora_message builds its whole text, as it does for 600.
const std::map<int, const char*>& texts() {
  static const std::map<int, const char*> kTexts = {
      {1, "unique constraint (%s) violated"},
      {54, "resource busy and acquire with NOWAIT specified"},
      {60, "deadlock detected while waiting for resource"},
      {900, "invalid SQL statement"},
      {903, "invalid table name"},
      {904, "invalid column name"},
      {907, "missing right parenthesis"},
      {918, "column ambiguously defined"},
      {920, "invalid relational operator"},
      {922, "missing or invalid option"},
      {923, "FROM keyword not found where expected"},
      {932, "inconsistent datatypes"},
      {933, "SQL command not properly ended"},
      {936, "missing expression"},
      {942, "table or view does not exist"},
      {955, "name is already used by an existing object"},
      {957, "duplicate column name"},
      {1002, "fetch out of sequence"},
      {1005, "null password given; logon denied"},
      {1007, "variable not in select list"},
      {1008, "not all variables bound"},
      {1012, "not logged on"},
      {1013, "user requested cancel of current operation"},
      {1017, "invalid username/password; logon denied"},
      {1031, "insufficient privileges"},
      {1033, "ORACLE initialization or shutdown in progress"},
      {1034, "ORACLE not available"},
      {1036, "illegal variable name/number"},
      {1086, "savepoint '%s' never established"},
      {1400, "cannot insert NULL into (%s)"},
      {1403, "no data found"},
      {1405, "fetched column value is NULL"},
      {1406, "fetched column value was truncated"},
      {1408, "such column list already indexed"},
      {1418, "specified index does not exist"},
      {1422, "exact fetch returns more than requested number of rows"},
      {1427, "single-row subquery returns more than one row"},
      {1430, "column being added already exists in table"},
      {1438, "value larger than specified precision allows for this column"},
      {1452, "cannot CREATE UNIQUE INDEX; duplicate keys found"},
      {1453, "SET TRANSACTION must be first statement of transaction"},
      {1455, "converting column overflows integer datatype"},
      {1476, "divisor is equal to zero"},
      {1555, "snapshot too old: rollback segment number  with name \"\" too small"},
      {1650, "unable to extend rollback segment by 128 in tablespace"},
      {1659, "unable to allocate MINEXTENTS beyond 1 in tablespace"},
      {1719, "outer join operator (+) not allowed in operand of OR or IN"},
      {1722, "invalid number"},
      {1740, "missing double quote in identifier"},
      {1756, "quoted string not properly terminated"},
      {1861, "literal does not match format string"},
      {1917, "user or role '%s' does not exist"},
      {1918, "user '%s' does not exist"},
      {1920, "user name '%s' conflicts with another user or role name"},
      {2260, "table can have only one primary key"},
      {2264, "name already used by an existing constraint"},
      {2270, "no matching unique or primary key for this column-list"},
      {2275, "such a referential constraint already exists in the table"},
      {2289, "sequence does not exist"},
      {2290, "check constraint (%s) violated"},
      {2293, "cannot validate (%s) - check constraint violated"},
      {2291, "integrity constraint (%s) violated - parent key not found"},
      {2292, "integrity constraint (%s) violated - child record found"},
      {2296, "cannot enable (%s) - null values found"},
      {2441, "Cannot drop nonexistent primary key"},
      {2443, "Cannot drop constraint  - nonexistent constraint"},
      {2449, "unique/primary keys in table referenced by foreign keys"},
      {3001, "unimplemented feature"},
      {3113, "end-of-file on communication channel"},
      {3114, "not connected to ORACLE"},
      {3115, "unsupported network datatype or representation"},
      {4043, "object %s does not exist"},
      {4080, "trigger '%s' does not exist"},
      {6550, "line 1, column 1:\n%s"},
      {8002, "sequence %s.CURRVAL is not yet defined in this session"},
      {8004, "sequence %s.NEXTVAL exceeds MAXVALUE and cannot be instantiated"},
      {12154, "TNS:could not resolve the connect identifier specified"},
      {12705, "Cannot access NLS data files or invalid environment specified"},
      {12899, "value too large for column %s"},
      {24344, "success with compilation error"},
      {24345, "A Truncation or null fetch error occurred"},
      {24347, "Warning of a NULL column in an aggregate function"},
  };
  return kTexts;
}

// substr clamps the length, so a text shorter than the prefix compares unequal.
bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool has(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The name between the first pair of double quotes of a server message.
std::string quoted_name(std::string_view m) {
  const size_t a = m.find('"');
  if (a == std::string_view::npos) return {};
  const size_t b = m.find('"', a + 1);
  if (b == std::string_view::npos) return {};
  return std::string(m.substr(a + 1, b - a - 1));
}

}  // namespace

// Pads the number to five digits and puts detail in place of %s: 4043 with EMP gives "ORA-04043:
// object EMP does not exist". A number without an entry takes detail as its whole text, and an
// entry without %s ignores it.
std::string ora_text(int ora, std::string_view detail) {
  char head[16];
  std::snprintf(head, sizeof head, "ORA-%05d: ", ora);
  auto it = texts().find(ora);
  std::string body = it == texts().end() ? std::string(detail) : std::string(it->second);
  const size_t p = body.find("%s");
  if (p != std::string::npos) body.replace(p, 2, detail);
  return head + body;
}

// The first matching test wins, so the narrow cases, which look at the verb or the message, must
// stay above the general ones for the same SQLSTATE. The verb is the statement kind in upper case,
// such as ALTER TABLE.
int ora_for(const ServerError& e, std::string_view verb, std::string_view statement) {
  const std::string_view m = e.message;
  // A message that already carries an Oracle number keeps it, whatever its SQLSTATE: "ORA-01403:
  // no data found" yields the five characters 01403, which atoi reads as decimal 1403.
  if (starts(m, "ORA-") && m.size() > 9) return std::atoi(std::string(m.substr(4, 5)).c_str());
  const std::string& s = e.sqlstate;
  // Oracle's parser wants a relational operator where the server finds a value used as a
  // condition ("WHERE a", "WHERE a = 1 AND b") or a stray word after one ("WHERE a b"); it
  // says so before it looks at names.
  if (verb == "SELECT" || verb == "INSERT" || verb == "UPDATE" || verb == "DELETE") {
    if (s == "42804" && has(m, "must be type boolean")) return 920;
    // Without a bare condition in the statement these two states go on to 900 and 904 below.
    if ((s == "42601" || s == "42703") && bare_condition(statement)) return 920;
  }
  if (s == "57014") return 1013;
  // Building a unique index over duplicate rows and inserting a duplicate share one SQLSTATE; only
  // the verb tells them apart.
  if (s == "23505") return verb == "CREATE INDEX" ? 1452 : 1;
  // Under ALTER TABLE the rows already stored break the new rule, which Oracle numbers differently
  // from a bad value in an INSERT or UPDATE. The check constraint below is split the same way.
  if (s == "23502") return verb == "ALTER TABLE" ? 2296 : 1400;
  if (s == "23514") return verb == "ALTER TABLE" ? 2293 : 2290;
  // The server uses one state for both sides of a foreign key. Its message speaks of "update or
  // delete on table" when the parent row is still referenced; otherwise the parent is missing.
  if (s == "23503") return has(m, "update or delete on table") ? 2292 : 2291;
  if (s == "2200H") return 8004;
  if (s == "42P01") {
    // A qualifier naming no table of the statement ("x.col" without x) is an identifier.
    if (has(m, "missing FROM-clause entry")) return 904;
    if (has(verb, "SEQUENCE")) return 2289;
    if (verb == "RENAME") return 4043;
    // The server names the sequence folded to lower case; the statement keeps the case the
    // caller wrote.
    const std::string name = lower_text(quoted_name(m));
    const std::string text = lower_text(statement);
    // An empty name must be ruled out first, since it would match every nextval(' in the
    // statement. The third test finds a sequence written with its schema: for emp_seq,
    // nextval('Scott.Emp_Seq') is searched in lower case and contains .emp_seq').
    if (!name.empty() && (has(text, "nextval('" + name) || has(text, "currval('" + name) ||
                          has(text, "." + name + "')"))) {
      return 2289;
    }
    return 942;
  }
  if (s == "42703") return 904;
  if (s == "42702") return 918;
  // a foreign key to columns that hold no primary or unique key
  if (s == "42830" || (s == "42704" && has(m, "there is no primary key for referenced table"))) {
    // Tested before the general 42704 block, which would turn the missing key into 2443 or 4043
    // according to the verb.
    return 2270;
  }
  // A missing operator means that the operand types do not go together; a missing function is an
  // unknown identifier to Oracle.
  if (s == "42883") return has(m, "operator does not exist") ? 932 : 904;
  if (s == "42710" && verb == "ALTER TABLE") {
    // The server reports a duplicate constraint name alike for all kinds of constraint, so the
    // statement's text has to show whether a foreign key was being added.
    return has(statement, "FOREIGN KEY") ? 2275 : 2264;
  }
  if (s == "42P16" && verb == "ALTER TABLE") return 2260;
  // Reached by 42710 only for verbs other than ALTER TABLE, which returned above.
  if (s == "42P07" || s == "42710") return verb == "CREATE USER" ? 1920 : 955;
  // ALTER TABLE adds a column the table already has; elsewhere the same statement names a column
  // twice.
  if (s == "42701") return verb == "ALTER TABLE" ? 1430 : 957;
  // Oracle shows no sequence to a user without a privilege on it
  if (s == "42501") return has(m, "permission denied for sequence") ? 2289 : 1031;
  // State 55000 covers many unrelated conditions, so without currval in the message it falls
  // through to 600.
  if (s == "55000" && has(m, "currval")) return 8002;
  if (s == "55P03") return 54;
  if (s == "40P01") return 60;
  if (s == "42601") return 900;
  if (s == "22001") return 12899;
  if (s == "22003") return 1438;
  if (s == "22012") return 1476;
  if (s == "22P02") return 1722;
  if (s == "22007" || s == "22008") return 1861;
  if (s == "P0002") return 1403;
  if (s == "P0003") return 1422;
  if (s == "21000") return 1427;
  if (s == "28P01" || s == "28000") return 1017;
  if (s == "3B001") return 1086;
  if (s == "2BP01") return 2449;
  if (s == "42804" || s == "42846" || s == "42725") return 932;
  if (s == "0A000") return 3001;
  // One state stands for many kinds of missing object, and the verb picks the number. The TRIGGER
  // test accepts any verb containing that word, while the others compare the whole verb.
  if (s == "42704") {
    if (verb == "DROP INDEX" || verb == "ALTER INDEX") return 1418;
    if (has(verb, "TRIGGER")) return 4080;
    if (verb == "DROP USER" || verb == "ALTER USER") return 1918;
    if (verb == "GRANT" || verb == "REVOKE") return 1917;
    if (verb == "ALTER TABLE") return 2443;
    return 4043;
  }
  // Class 08 is connection failure, and the three 57P states are a server shutting down, crashed
  // or not yet accepting connections.
  if (starts(s, "08") || s == "57P01" || s == "57P02" || s == "57P03") return 3114;
  // No mapping: ora_message answers 600 with the SQLSTATE and the server's text, so neither is
  // lost.
  return 600;
}

// Chooses the detail that the number's text takes at its %s. A message already in Oracle form is
// returned whole, without regard to ora.
std::string ora_message(int ora, const ServerError& e) {
  if (starts(e.message, "ORA-")) return e.message;
  std::string detail;
  switch (ora) {
    case 1:
    case 2290:
    case 2293:
    case 2291:
    case 2292:
    case 2296:
      detail = oracle_name(e.schema) + "." + oracle_name(e.constraint);
      // When the server names no constraint, schema and name would leave little more than a dot,
      // so its own message fills the parentheses.
      if (e.constraint.empty()) detail = e.message;
      break;
    case 1400:
      // Builds the three-part quoted form "schema"."table"."column".
      detail.append("\"").append(oracle_name(e.schema)).append("\".\"");
      detail.append(oracle_name(e.table)).append("\".\"").append(oracle_name(e.column));
      detail.append("\"");
      break;
    case 4080:
    case 4043:
    case 1917:
    case 1918:
    case 1920:
    case 8002:
    case 8004:
      // These texts name one object, which the server gives as the first quoted word of its
      // message, as in: role "joe" does not exist.
      detail = oracle_name(quoted_name(e.message));
      break;
    case 12899:
      detail = e.message;
      break;
    case 600:
      // Returned directly because texts() has no entry for 600.
      return "ORA-00600: internal error code, arguments: [" + e.sqlstate + "], [" + e.message +
             "]";
    default:
      break;
  }
  // For the numbers without a case detail is still empty, which leaves a text without %s as it
  // stands.
  return ora_text(ora, detail);
}

}  // namespace vek::oci8

// A session for the PL/SQL tests of the stand-in: blocks, DDL and SQL go through
// OCIStmtPrepare / OCIStmtExecute as the system sends them; binds are given by type with
// their values as text, and come back as text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/outside/oci8/oci_fixture.h"

namespace vek::test {

// How a bind travels: a 32-bit integer, a double, a string, or a PL/SQL table of integers
// (its value written "{1,2,3}").
enum class BindType { kInteger, kDouble, kText, kIntegerTable };

// One bind with its type and value (nullopt is NULL).
struct BindValue {
  std::string name;
  BindType type;
  std::optional<std::string> value;
};

struct OracleFailure {
  int code = 0;      // Oracle number
  std::string text;  // "ORA-nnnnn: ..."
};

struct Outcome {
  bool ok = false;
  OracleFailure error;  // when !ok
  // The binds' final values in bind order (a block), or the first row (a query).
  std::vector<std::optional<std::string>> values;
  Rows rows;  // every row of a query
};

// The whole text of a file (a test failure when it cannot be read).
std::string read_file(const std::string& path);

// A package source as the loader sends it: a last "/" that follows white space ends the text.
std::string without_terminator(std::string text);

// Splits a script into its statements at the semicolons outside literals and comments
// (comment lines dropped); a statement of PL/SQL does not belong in such a script.
std::vector<std::string> script_statements(const std::string& script);

class PlsqlSession {
 public:
  PlsqlSession(const std::string& user, const std::string& password);
  PlsqlSession(const PlsqlSession&) = delete;
  PlsqlSession& operator=(const PlsqlSession&) = delete;

  // Runs an anonymous block with its binds (every bind IN OUT).
  Outcome block(const std::string& text, const std::vector<BindValue>& binds);
  // Runs one DDL statement (CREATE PACKAGE, TRIGGER, GRANT ...).
  Outcome ddl(const std::string& text) { return block(text, {}); }
  // Runs the statements of a script in turn, up to the first failure; the rows are the last
  // statement's.
  Outcome sql(const std::string& script);

  OciSession& oci() { return oci_; }

 private:
  OciSession oci_;
};

}  // namespace vek::test

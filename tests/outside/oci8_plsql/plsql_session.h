// A libpq session that runs translated PL/SQL the way the OCI runtime will: the block's
// procedure created once per session, called with its binds, errors mapped to Oracle numbers.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "outside/oci8/plsql.h"

namespace vek::test {

// One bind with its PostgreSQL type and value (nullopt is NULL).
struct BindValue {
  std::string name;
  std::string pg_type;
  std::optional<std::string> value;
};

struct Outcome {
  bool ok = false;
  oci8::plsql::OracleError error;  // when !ok: the Oracle error (0 when unmapped)
  std::string sqlstate;
  std::string message;
  std::vector<std::optional<std::string>> values;  // final bind values, in bind order
};

// The whole text of a file (a test failure when it cannot be read).
std::string read_file(const std::string& path);

// A package source as the loader sends it: a last "/" that follows white space ends the text.
std::string without_terminator(std::string text);

class PlsqlSession {
 public:
  PlsqlSession(const std::string& user, const std::string& password);
  ~PlsqlSession() = default;
  PlsqlSession(const PlsqlSession&) = delete;
  PlsqlSession& operator=(const PlsqlSession&) = delete;

  // Runs an anonymous block. A committing block ends the open transaction first and runs
  // outside a transaction block, as the runtime must run it.
  Outcome block(const std::string& text, const std::vector<BindValue>& binds);
  // Runs the statements translate_ddl gives, in one transaction.
  Outcome ddl(const std::string& text);
  // Runs plain SQL (several statements allowed).
  Outcome sql(const std::string& text);

  PGconn* conn() { return conn_.get(); }

 private:
  Outcome exec(const std::string& text, const std::string& routine, int n, const char* const* values);
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
  std::set<std::string> created_;
};

}  // namespace vek::test

// Test session for translated PL/SQL on the private database.
#include "tests/outside/oci8_plsql/plsql_session.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace vek::test {

namespace plsql = oci8::plsql;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string without_terminator(std::string text) {
  const size_t slash = text.rfind('/');
  if (slash != std::string::npos && slash > 0 && std::isspace(static_cast<unsigned char>(text[slash - 1])) != 0) {
    text.resize(slash);
  }
  return text;
}

PlsqlSession::PlsqlSession(const std::string& user, const std::string& password)
    : conn_(nullptr, &PQfinish) {
  Database& db = Database::get();
  const std::string socket = required_env("VEKDB_SOCKET_DIR");
  const std::string port = required_env("VEKDB_PORT");
  const char* keys[] = {"host", "port", "dbname", "user", "password", "options", nullptr};
  const char* values[] = {socket.c_str(), port.c_str(), db.name().c_str(), user.c_str(),
                          password.c_str(),
                          // orafce's Oracle functions come before the catalogue's.
                          "-c client_min_messages=warning -c search_path=\"$user\",oracle,public,pg_catalog",
                          nullptr};
  conn_.reset(PQconnectdbParams(keys, values, 0));
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("logon failed: ") + PQerrorMessage(conn_.get()));
  }
}

Outcome PlsqlSession::exec(const std::string& text, const std::string& routine, int n,
                           const char* const* values) {
  std::unique_ptr<PGresult, decltype(&PQclear)> res(
      n < 0 ? PQexec(conn_.get(), text.c_str())
            : PQexecParams(conn_.get(), text.c_str(), n, nullptr, values, nullptr, nullptr, 0),
      &PQclear);
  Outcome out;
  const ExecStatusType st = PQresultStatus(res.get());
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
    out.ok = true;
    if (PQntuples(res.get()) > 0) {
      for (int c = 0; c < PQnfields(res.get()); ++c) {
        if (PQgetisnull(res.get(), 0, c) != 0) {
          out.values.emplace_back(std::nullopt);
        } else {
          out.values.emplace_back(PQgetvalue(res.get(), 0, c));
        }
      }
    }
    return out;
  }
  auto field = [&](int code) {
    const char* v = PQresultErrorField(res.get(), code);
    return std::string(v != nullptr ? v : "");
  };
  out.sqlstate = field(PG_DIAG_SQLSTATE);
  out.message = field(PG_DIAG_MESSAGE_PRIMARY);
  if (auto e = plsql::oracle_error(out.sqlstate, out.message, field(PG_DIAG_CONTEXT), routine)) {
    out.error = *e;
  }
  return out;
}

Outcome PlsqlSession::block(const std::string& text, const std::vector<BindValue>& binds) {
  std::vector<plsql::Bind> spec;
  for (const BindValue& b : binds) spec.push_back({b.name, b.pg_type});
  auto tr = plsql::translate_block(text, spec);
  if (!tr.ok()) {
    Outcome out;
    out.error = tr.error;
    return out;
  }
  const plsql::BlockTranslation& bt = *tr.value;
  if (created_.count(bt.routine) == 0) {
    for (const std::string& s : bt.create) {
      Outcome c = exec(s, bt.routine, -1, nullptr);
      if (!c.ok) return c;
    }
    created_.insert(bt.routine);
  }
  if (bt.commits && PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) exec("COMMIT", "", -1, nullptr);
  std::vector<const char*> values;
  for (const BindValue& b : binds) values.push_back(b.value ? b.value->c_str() : nullptr);
  // Statement-level atomicity, as the runtime gives every statement in a transaction.
  const bool in_tx = PQtransactionStatus(conn_.get()) == PQTRANS_INTRANS;
  if (in_tx) exec("SAVEPOINT vek_stmt", "", -1, nullptr);
  Outcome r = exec(bt.call, bt.routine, static_cast<int>(values.size()), values.data());
  if (!r.ok && in_tx) exec("ROLLBACK TO SAVEPOINT vek_stmt", "", -1, nullptr);
  if (!r.ok && r.sqlstate == "42883" && r.message.find(bt.routine.substr(8)) != std::string::npos) {
    // Its CREATE went with a transaction that was rolled back: make it again.
    for (const std::string& s : bt.create) {
      Outcome c = exec(s, bt.routine, -1, nullptr);
      if (!c.ok) return c;
    }
    r = exec(bt.call, bt.routine, static_cast<int>(values.size()), values.data());
  }
  return r;
}

Outcome PlsqlSession::ddl(const std::string& text) {
  auto tr = plsql::translate_ddl(text);
  if (!tr.ok()) {
    Outcome out;
    out.error = tr.error;
    return out;
  }
  exec("BEGIN", "", -1, nullptr);
  for (const std::string& s : *tr.value) {
    Outcome r = exec(s, "", -1, nullptr);
    if (!r.ok) {
      exec("ROLLBACK", "", -1, nullptr);
      return r;
    }
  }
  return exec("COMMIT", "", -1, nullptr);
}

Outcome PlsqlSession::sql(const std::string& text) { return exec(text, "", -1, nullptr); }

}  // namespace vek::test

// Test fixtures: private database, roles, throwaway installation tree.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vek::test {
namespace {

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Gives each test program a database cloned from a template, roles of its own, and folders and
// environment variables that are put back at scope end. Database::get creates the clone on first
// use, and its destructor drops the clone and then the roles. Superuser statements share one
// cached connection per database, while statements of other users log on afresh each time. A
// registry of declared suites, filled before main, lets Database::get fail a suite that uses the
// database undeclared. Settings come from environment variables, and a missing one ends the
// program.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Turns the program's name into a part of a database name: "Db-Test" becomes "db_test".
std::string program_name() {
  std::string name = program_invocation_short_name;
  for (char& c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) != 0)) c = '_';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // PostgreSQL cuts identifiers at 63 bytes; the limit of 30 leaves room for the prefix, process
  // id and counter, which keep the names distinct.
  return name.substr(0, 30);
}

// Doubles embedded quotes, so a"b becomes "a""b" and stays one identifier.
std::string quote_ident(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string quote_literal(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Returns a handle even when the logon fails, so callers must check PQstatus; the error text is
// read from that same handle.
PgConn connect(const std::string& socket_dir, const std::string& port, std::string_view db,
               std::string_view user, std::string_view password) {
  // libpq wants zero-ended strings, which a string_view does not promise.
  const std::string db_s(db), user_s(user), pw_s(password);
  const char* keys[] = {"host", "port", "dbname", "user", "password", "options", nullptr};
  const char* values[] = {socket_dir.c_str(),
                          port.c_str(),
                          db_s.c_str(),
                          user_s.c_str(),
                          pw_s.c_str(),
                          "-c client_min_messages=warning",
                          nullptr};
  return PgConn(PQconnectdbParams(keys, values, 0), &PQfinish);
}

SqlResult exec_on(PGconn* conn, std::string_view sql) {
  SqlResult out;
  if (PQstatus(conn) != CONNECTION_OK) {
    out.message = PQerrorMessage(conn);
    // Set by hand, because without a connection there is no result to take a SQLSTATE from.
    out.sqlstate = "08000";
    return out;
  }
  // PQexec accepts several statements separated by semicolons but returns only the last result, or
  // the error that stopped them.
  PgResult res(PQexec(conn, std::string(sql).c_str()), &PQclear);
  const ExecStatusType status = PQresultStatus(res.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // The field is null when libpq itself raised the error, for instance on a lost connection.
    const char* state = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
    out.sqlstate = state != nullptr ? state : "";
    out.message = PQresultErrorMessage(res.get());
    return out;
  }
  out.ok = true;
  for (int r = 0; r < PQntuples(res.get()); ++r) {
    auto& row = out.rows.emplace_back();
    for (int c = 0; c < PQnfields(res.get()); ++c) {
      // PQgetvalue returns an empty string for a null, so the null must be asked for first.
      if (PQgetisnull(res.get(), r, c) != 0) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(PQgetvalue(res.get(), r, c));
      }
    }
  }
  return out;
}

SqlResult run(const std::string& socket_dir, const std::string& port, std::string_view db,
              std::string_view user, std::string_view password, std::string_view sql) {
  PgConn conn = connect(socket_dir, port, db, user, password);
  return exec_on(conn.get(), sql);
}

// The superuser's connections of this process, one per database: a logon costs a hundred
// times the statements most callers run. Every statement still starts in a fresh session
// state: after it, a connection left inside a transaction is closed and any other is reset
// (DISCARD ALL). A forked child never uses its parent's connections.
class SuperConnections {
 public:
  // The lock is held through the statement and its clean-up, since one PGconn must not be used by
  // two threads at once.
  SqlResult run(const std::string& socket_dir, const std::string& port, std::string_view db,
                std::string_view password, std::string_view sql) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != getpid()) {
      // The parent's sockets stay open for the parent; the child only sets them aside.
      for (auto& entry : conns_) parents_.push_back(entry.second.release());
      conns_.clear();
      owner_ = getpid();
    }
    const std::string key(db);
    auto it = conns_.find(key);
    // A cached connection that has broken counts as missing and is replaced.
    if (it == conns_.end() || PQstatus(it->second.get()) != CONNECTION_OK) {
      PgConn conn = connect(socket_dir, port, db, "postgres", password);
      if (PQstatus(conn.get()) != CONNECTION_OK) {
        if (it != conns_.end()) conns_.erase(it);
        // Run on the failed connection only to turn its error into a SqlResult.
        return exec_on(conn.get(), sql);
      }
      it = conns_.insert_or_assign(key, std::move(conn)).first;
    }
    SqlResult out = exec_on(it->second.get(), sql);
    // The order matters: DISCARD ALL is refused inside a transaction block, so the transaction
    // state is checked first. After a lone "BEGIN" the state is not idle, the connection is closed
    // and the server rolls back.
    if (PQstatus(it->second.get()) != CONNECTION_OK ||
        PQtransactionStatus(it->second.get()) != PQTRANS_IDLE ||
        !exec_on(it->second.get(), "DISCARD ALL").ok) {
      conns_.erase(it);
    }
    return out;
  }

  // Closes this process's connection to db (before db is dropped).
  void close(std::string_view db) {
    std::lock_guard<std::mutex> lock(mutex_);
    // In a forked child that has not yet called run, the map still holds the parent's connections,
    // and erasing one would call PQfinish on it.
    if (owner_ == getpid()) conns_.erase(std::string(db));
  }

 private:
  std::mutex mutex_;
  pid_t owner_ = getpid();
  std::map<std::string, PgConn> conns_;
  // Raw pointers on purpose: PQfinish would send a terminate message over the socket shared with
  // the parent and end the parent's session.
  std::vector<PGconn*> parents_;
};

SuperConnections& super_connections() {
  static SuperConnections* conns = new SuperConnections;  // outlives the Database object
  return *conns;
}

}  // namespace

// An empty value counts as unset. Ends the whole program with code 2 instead of failing one test.
std::string required_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    std::fprintf(stderr,
                 "%s is not set: start the private database (scripts/vekdb up) and export "
                 "what `scripts/vekdb env` prints, or run scripts/test\n",
                 name);
    std::exit(2);
  }
  return v;
}

namespace {

struct DatabaseSuites {
  std::mutex mutex;
  std::set<std::string> declared;
  std::set<std::string> told;  // undeclared suites already failed
};

DatabaseSuites& suites() {
  static DatabaseSuites* s = new DatabaseSuites;  // declarations run before main, in any order
  return *s;
}

// Fails the running suite, once, when it reaches the database without having said so: ctest
// would run it as a unit test.
void check_running_suite() {
  const ::testing::TestSuite* running = ::testing::UnitTest::GetInstance()->current_test_suite();
  // Null when no suite is running. is_database_suite takes the suites mutex itself, so it must be
  // called before the lock below.
  if (running == nullptr || is_database_suite(running->name())) return;
  {
    std::lock_guard<std::mutex> lock(suites().mutex);
    if (!suites().told.insert(running->name()).second) return;
  }
  ADD_FAILURE() << "test suite " << running->name()
                << " uses the private database without VEK_DATABASE_SUITE(" << running->name()
                << ") beside its fixture (tests/support/test_support.h)";
}

}  // namespace

// Returns a value so that a call can initialise a namespace-scope variable and so run before main.
bool declare_database_suite(const char* suite) {
  std::lock_guard<std::mutex> lock(suites().mutex);
  suites().declared.insert(suite);
  return true;
}

// Matches the full name or the bare one. "Inst/MySuite/0" first loses "Inst/", because the rest is
// not all digits, and then "/0", leaving "MySuite". For "MySuite/0" the rest is only digits, so
// the first step keeps it and the second removes the number.
bool is_database_suite(std::string_view suite) {
  // Without an instantiation's prefix ("Prefix/Suite") and a typed suite's number ("Suite/0").
  std::string_view bare = suite;
  if (const auto slash = bare.find('/'); slash != std::string_view::npos) {
    const std::string_view rest = bare.substr(slash + 1);
    if (rest.find_first_not_of("0123456789") != std::string_view::npos) bare = rest;
  }
  if (const auto slash = bare.rfind('/');
      slash != std::string_view::npos &&
      bare.find_first_not_of("0123456789", slash + 1) == std::string_view::npos) {
    bare = bare.substr(0, slash);
  }
  std::lock_guard<std::mutex> lock(suites().mutex);
  const auto& declared = suites().declared;
  return declared.count(std::string(suite)) != 0 || declared.count(std::string(bare)) != 0;
}

std::vector<std::string> database_suites() {
  std::lock_guard<std::mutex> lock(suites().mutex);
  return {suites().declared.begin(), suites().declared.end()};
}

Database& Database::get() {
  // Checked on every call, not only the first, so each undeclared suite is caught even after the
  // database exists.
  check_running_suite();
  static Database db;
  return db;
}

Database::Database()
    : socket_dir_(required_env("VEKDB_SOCKET_DIR")), port_(required_env("VEKDB_PORT")) {
  static int counter = 0;
  // The process id separates programs running at the same time, the counter separate objects in
  // one process.
  name_ = "t_" + program_name() + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  const std::string tmpl = required_env("VEKDB_TEMPLATE");
  // Runs in "postgres" because the default, this object's own database, does not exist yet.
  SqlResult r = super("CREATE DATABASE " + quote_ident(name_) + " TEMPLATE " + quote_ident(tmpl) +
                          " STRATEGY FILE_COPY",
                      "postgres");
  if (!r.ok) {
    std::fprintf(stderr, "cannot create test database %s: %s\n", name_.c_str(), r.message.c_str());
    std::exit(2);
  }
  setenv("VEKDB_DATABASE", name_.c_str(), 1);
}

Database::~Database() {
  // The order matters: the cached connection goes first, then the database, then the roles,
  // because PostgreSQL refuses to drop a role that still owns objects. FORCE ends sessions that
  // others left open.
  super_connections().close(name_);
  super("DROP DATABASE IF EXISTS " + quote_ident(name_) + " WITH (FORCE)", "postgres");
  for (const std::string& role : roles_) {
    super("DROP ROLE IF EXISTS " + quote_ident(role), "postgres");
  }
}

std::string Database::role_name(std::string_view base) const {
  return std::string(base) + "_" + std::to_string(getpid());
}

std::string Database::create_role(std::string_view base, std::string_view password) {
  const std::string role = role_name(base);
  SqlResult r =
      super("CREATE ROLE " + quote_ident(role) + " LOGIN PASSWORD " + quote_literal(password),
            "postgres");
  // 42710 means the role already exists, so a second call with the same base reuses it and its
  // first password stays in force.
  if (!r.ok && r.sqlstate != "42710") throw std::runtime_error("CREATE ROLE: " + r.message);
  // Recorded before the schema is made, so the role is dropped even if that step throws. A
  // repeated entry is harmless to DROP ROLE IF EXISTS.
  roles_.push_back(role);
  // Without a database argument this runs in the test database, where the role needs its schema.
  r = super("CREATE SCHEMA IF NOT EXISTS " + quote_ident(role) + " AUTHORIZATION " +
            quote_ident(role));
  if (!r.ok) throw std::runtime_error("CREATE SCHEMA: " + r.message);
  // The role's objects live in this database only; its cluster-wide existence ends with
  // the process, after the database is gone.
  return role;
}

// An empty db stands for the test's own database.
SqlResult Database::super(std::string_view sql, std::string_view db) const {
  const std::string pw = read_file(required_env("VEKDB_SUPERPASSFILE"));
  return super_connections().run(socket_dir_, port_, db.empty() ? std::string_view(name_) : db, pw,
                                 sql);
}

// Logs on anew for each call, so the password is really presented and no session state carries
// over.
SqlResult Database::as(std::string_view user, std::string_view password,
                       std::string_view sql) const {
  return run(socket_dir_, port_, name_, user, password, sql);
}

std::string Database::owner_password() const { return read_file(required_env("VEKDB_PASSFILE")); }

// A file that cannot be opened gives an empty list, just as an empty file does.
std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Splits only at zero bytes, so newlines stay inside values: "a", zero, "b", zero gives two values
// and no empty third.
std::vector<std::string> read_zero_ended(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> values;
  for (std::string v; std::getline(in, v, '\0');) values.push_back(v);
  return values;
}

void pause_ms(long ms) {
  // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep stores the
  // time left in ts, and the loop goes on with that.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void kill_services_under(const std::filesystem::path& registry_root) {
  std::error_code ec;
  // With the error code, a missing Services folder means no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(registry_root / "Services", ec)) {
    std::ifstream state(entry.path() / "state");
    long pid = 0;
    // Only positive ids are signalled: kill with 0 would hit this process's own group, and with -1
    // every process it may signal.
    if (state >> pid && pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

TempDir::TempDir() {
  // mkdtemp writes the final name over the X characters, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "vektest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome() {
  const std::string source = required_env("VEKHOME_TEMPLATE");
  std::string pattern = (std::filesystem::temp_directory_path() / "vekhome-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  try {
    std::filesystem::copy(source, path_, std::filesystem::copy_options::recursive);
  } catch (...) {
    // No destructor runs for an object whose constructor throws: the copy goes here.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    throw;
  }
  // The environment changes only after the copy has succeeded. old_home_ stays empty when VEKHOME
  // was unset, which the destructor tells apart from an empty value.
  if (const char* old = std::getenv("VEKHOME")) old_home_ = old;
  setenv("VEKHOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (old_home_) {
    setenv("VEKHOME", old_home_->c_str(), 1);
  } else {
    unsetenv("VEKHOME");
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// No value means the variable is unset for the scope. The old value is copied, because setenv may
// invalidate the pointer getenv returned.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Scopes on the same variable must end in reverse order, as nested locals do, or an inner value
// would be put back last.
ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace vek::test

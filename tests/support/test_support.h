// Fixtures shared by the test programs: a private database per test program, role names of
// its own, superuser and owner access through libpq, and a throwaway installation tree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::test {

// Outcome of one SQL statement run through libpq: ok, or the SQLSTATE and message.
struct SqlResult {
  bool ok = false;
  std::string sqlstate;
  std::string message;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// The test program's own database, cloned from the prepared template on first use. Creating
// it also sets VEKDB_DATABASE for this process, so the database stand-in logs on to it.
// The database and the roles made through it are dropped when the process ends.
class Database {
 public:
  static Database& get();

  const std::string& name() const { return name_; }

  // A role name that no other test program uses: base plus this process's id.
  std::string role_name(std::string_view base) const;
  // Creates that role with LOGIN and the password (and its same-named schema in this database);
  // returns its name.
  std::string create_role(std::string_view base, std::string_view password);

  // Runs sql as the bootstrap superuser in this database (or in db when given).
  SqlResult super(std::string_view sql, std::string_view db = {}) const;
  // Runs sql logged on as user with password in this database.
  SqlResult as(std::string_view user, std::string_view password, std::string_view sql) const;

  // The instance owner's password, from the cluster's 0600 secrets file.
  std::string owner_password() const;

 private:
  Database();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::string socket_dir_;
  std::string port_;
  std::string name_;
  std::vector<std::string> roles_;
};

// A copy of the built installation tree (VEKHOME_TEMPLATE) in a temporary directory, with
// VEKHOME pointing at it while the object lives. A copy that fails throws and leaves neither
// the directory nor VEKHOME changed.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_home_;
};

// A fresh temporary directory removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the object's lifetime (nullopt unsets it).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The lines of a text file (empty when it cannot be read).
std::vector<std::string> read_lines(const std::filesystem::path& path);
// The zero-ended strings of a file, as a program writes values that may hold any other byte.
std::vector<std::string> read_zero_ended(const std::filesystem::path& path);

void pause_ms(long ms);

// Waits for another process to bring about pred, bounded: up to 20 s in steps of 10 ms.
// Returns pred's last answer.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    pause_ms(10);
  }
  return pred();
}

// Ends (SIGKILL) every service process recorded under a service manager's registry root, so
// a failed test leaves no service running.
void kill_services_under(const std::filesystem::path& registry_root);

// Reads a variable the database script's "env" prints; fails the test program when unset.
std::string required_env(const char* name);

// A test suite whose cases use the private database (Database::get(), and every session,
// program or fixture built on it) says so beside its fixture or before its first case:
//
//   class LayerRows : public SessionTest {};
//   VEK_DATABASE_SUITE(LayerRows);
//
// The ctest discovery asks the program for these names (--vek_database_suites): such a suite
// carries the label db, every other suite the label unit, and `ctest -L unit` runs without a
// database. A suite that reaches Database::get() without saying so fails.
#define VEK_DATABASE_SUITE(Suite)                                 \
  [[maybe_unused]] static const bool vek_database_suite_##Suite = \
      ::vek::test::declare_database_suite(#Suite)

// Records suite as one that uses the database; always true (for VEK_DATABASE_SUITE).
bool declare_database_suite(const char* suite);
// Whether suite, as GoogleTest names it ("Prefix/Suite" and "Suite/0" stand for "Suite"), was
// declared.
bool is_database_suite(std::string_view suite);
// The declared suites, sorted.
std::vector<std::string> database_suites();

}  // namespace vek::test

// The private database the tests run on: the owner role, its rights and the isolation of
// test programs.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace vek::test {
namespace {

// Checks the fixtures that other tests rest on: logons and rights in the private database, the
// names given to databases and roles, and the set-up and removal of the installation tree.
// PrivateDatabase is declared as a database suite because its tests call Database::get, which
// fails an undeclared suite. InstallationTree needs no declaration, since it touches only folders
// and environment variables.
VEK_DATABASE_SUITE(PrivateDatabase);

TEST(PrivateDatabase, OwnerLogsOnWithItsPasswordAndIsRefusedWithAnother) {
  Database& db = Database::get();
  SqlResult ok = db.as("vek", db.owner_password(), "SELECT current_user");
  ASSERT_TRUE(ok.ok) << ok.message;
  EXPECT_EQ(ok.rows.at(0).at(0).value(), "vek");

  SqlResult refused = db.as("vek", db.owner_password() + "x", "SELECT 1");
  EXPECT_FALSE(refused.ok);
  // Any failed logon comes back with SQLSTATE 08000, so only the message tells a refused password
  // from an unreachable server.
  EXPECT_NE(refused.message.find("password authentication failed"), std::string::npos)
      << refused.message;
}

TEST(PrivateDatabase, OwnerIsAPlainRoleWithItsSchemaAndOrafce) {
  Database& db = Database::get();
  SqlResult r = db.super(
      "SELECT rolsuper, rolcreaterole, rolcreatedb FROM pg_roles WHERE rolname = 'vek'");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.rows.at(0), (std::vector<std::optional<std::string>>{"f", "f", "f"}));

  // The two tables are joined without a condition between them, so the single row appears only
  // when both the schema and the extension exist.
  r = db.super(
      "SELECT n.nspname, pg_get_userbyid(n.nspowner), e.extname FROM pg_namespace n, "
      "pg_extension e WHERE n.nspname = 'vek' AND e.extname = 'orafce'");
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][1].value(), "vek");

  // A plain role cannot read what it was not granted.
  SqlResult denied = db.as("vek", db.owner_password(), "SELECT * FROM pg_authid");
  // 42501 is PostgreSQL's insufficient_privilege.
  EXPECT_EQ(denied.sqlstate, "42501") << denied.message;
}

TEST(PrivateDatabase, EachProgramGetsItsOwnDatabaseAndRoles) {
  Database& db = Database::get();
  EXPECT_EQ(std::string(std::getenv("VEKDB_DATABASE")), db.name());
  SqlResult r = db.super("SELECT current_database()");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.rows.at(0).at(0).value(), db.name());

  const std::string role = db.create_role("gis", "secret");
  EXPECT_NE(role, "gis");
  // Both statements go in one call and the result is that of the last one, so the row read below
  // comes from the SELECT.
  SqlResult as_role = db.as(role, "secret", "CREATE TABLE t (a int); SELECT current_schema()");
  ASSERT_TRUE(as_role.ok) << as_role.message;
  EXPECT_EQ(as_role.rows.at(0).at(0).value(), role);
}

TEST(InstallationTree, ThrowawayCopyHasTheFoldersAndIsRemoved) {
  std::filesystem::path where;
  {
    TempHome home;
    where = home.path();
    EXPECT_EQ(std::string(std::getenv("VEKHOME")), where.string());
    for (const char* sub : {"bin", "etc", "lib", "locale/msg", "locale/codepage"}) {
      EXPECT_TRUE(std::filesystem::is_directory(where / sub)) << sub;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

TEST(InstallationTree, ACopyThatFailsLeavesNoFolderAndVekhomeAsItWas) {
  TempDir tmp;
  const std::filesystem::path missing = tmp.path() / "no-such-tree";
  // Sends the temporary folder of TempHome into tmp, where a leftover would show in the is_empty
  // check.
  ScopedEnv temp("TMPDIR", tmp.path().string());
  // A source that does not exist makes the copy throw after TempHome has already created its
  // folder.
  ScopedEnv tree("VEKHOME_TEMPLATE", missing.string());
  ScopedEnv home("VEKHOME", "/before");
  EXPECT_THROW(TempHome{}, std::filesystem::filesystem_error);
  EXPECT_EQ(std::string(std::getenv("VEKHOME")), "/before");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace vek::test

// vekinit prepares a fresh instance and finds nothing to do the second time.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace {

using vek::test::Database;
using vek::test::TempHome;

struct Outcome {
  int status;
  std::string output;
};

Outcome run(const std::string& command) {
  Outcome result{-1, {}};
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string one(const std::string& sql) {
  auto r = Database::get().super(sql);
  EXPECT_TRUE(r.ok) << r.message;
  return r.ok && !r.rows.empty() ? r.rows[0][0].value_or("<null>") : "<none>";
}

VEK_DATABASE_SUITE(Vekinit);

TEST(Vekinit, PreparesAFreshInstanceAndASecondRunPrintsNothing) {
  Database::get();  // the child logs on to this program's own database
  TempHome home;
  const std::string program = (home.path() / "bin" / "vekinit").string();

  const Outcome first = run(program);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("LOCATORS table created..."), std::string::npos) << first.output;
  EXPECT_EQ(first.output.find(Database::get().owner_password() + "\n"), std::string::npos);
  EXPECT_EQ(one("SELECT release FROM vek.version"), "81100");
  EXPECT_NE(one("SELECT count(*) FROM vek.dbtune WHERE keyword = 'DEFAULTS'"), "0");
  EXPECT_NE(one("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                "WHERE n.nspname = 'vek'"),
            "0");
  // The packages of the Oracle Spatial registration and of the versioned row ids, each at its
  // release.
  EXPECT_EQ(one("SELECT vek.sdo_util__c_package_release()"), "1000");
  EXPECT_EQ(one("SELECT vek.version_user_ddl__c_package_release()"), "1002");
  EXPECT_EQ(one("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                "WHERE n.nspname = 'vek' AND p.proname = 'sdo_util__register_layer'"),
            "1");

  const Outcome second = run(program);
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output, "");

  const Outcome refused = run(program + " --password=x");
  EXPECT_EQ(refused.status, 2) << refused.output;
}

// A DBTUNE table that could not be looked at is not taken for a missing one: the run fails and
// the table keeps its rows.
TEST(Vekinit, AFailedDbtuneCheckLeavesTheTableAsItIs) {
  Database::get();
  TempHome home;
  const std::string program = (home.path() / "bin" / "vekinit").string();
  const Outcome ready = run(program);
  ASSERT_EQ(ready.status, 0) << ready.output;
  // An administrator's edit of the table, which an import from the file would undo.
  ASSERT_TRUE(Database::get()
                  .super("DELETE FROM vek.dbtune WHERE ctid = (SELECT min(ctid) FROM vek.dbtune)")
                  .ok);
  const std::string rows = one("SELECT count(*) FROM vek.dbtune");
  ASSERT_NE(rows, "0");

  const Outcome failed =
      run("VEKDB_OCI8_FAULTS='1555@1-100:keyword FROM' " + program);
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_EQ(one("SELECT count(*) FROM vek.dbtune"), rows);
}

}  // namespace

// The raster command's table commands (grant, revoke, rename) against a real listener: the
// printed lines, the exit status, what the server then holds, and a failing variant of each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "tests/tools/vekraster/vekraster_run.h"

namespace {

using namespace vek::test::api;
using vek::test::raster::table_column;
using vek::test::raster::vekraster;
using RasterTableCommands = vek::test::wire::Instance;
VEK_DATABASE_SUITE(RasterTableCommands);

// The steps share one table and run in order: revoke works on the mask that grant left, and rename
// takes away the name RASGRANT, so a new grant or revoke step on that name belongs before the
// rename.
TEST_F(RasterTableCommands, GrantRevokeAndRenameThroughTheListener) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection owner;
  ASSERT_EQ(owner.open(listener.instance(), "vek", password()), 0) << owner.error.message;
  const TQ_COLUMN_DEF columns[] = {table_column("ID", TQ_INTEGER, 10),
                                   table_column("NAME", TQ_STRING, 20)};
  ASSERT_EQ(TQ_table_create(owner.c, "RASGRANT", 2, columns, nullptr), 0);
  // Static, so the role is made once in the process and a repeated test reuses its name.
  static const std::string second =
      vek::test::Database::get().create_role("rasgrantee", "grantee-pw");
  const std::string port = std::to_string(listener.port());
  // The password travels in VEKPASSWORD and not in these options; the last command below gives -p
  // itself and so does not go through with.
  const std::vector<std::string> connection = {"-s", "127.0.0.1", "-i", port, "-u", "vek"};
  const std::vector<std::string> environment = {"VEKPASSWORD=" + password()};
  const std::string connect_line =
      "\nConnecting to server 127.0.0.1, port " + port + ", as user vek\n\n";
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), connection.begin(), connection.end());
    return vekraster(args, environment);
  };
  // Opens a new connection as the second user for each reading. A failed call gives -1, which
  // matches neither expected mask. EXPECT is used because ASSERT cannot leave a lambda that
  // returns a value.
  const auto privileges_of_second = [&] {
    Connection other;
    EXPECT_EQ(other.open(listener.instance(), second, "grantee-pw"), 0) << other.error.message;
    int32_t mask = 0;
    return TQ_table_get_permissions(other.c, "VEK.RASGRANT", &mask) == 0 ? mask : -1;
  };

  auto r = with({"-o", "grant", "-t", "RASGRANT", "-U", second, "-A", "select,insert"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, connect_line + "Grant privilege...\n\nComplete...\n");
  // Select and insert together read as 10; revoking insert below leaves 2, so select counts 2 and
  // insert 8.
  EXPECT_EQ(privileges_of_second(), 10);

  r = with({"-o", "revoke", "-t", "RASGRANT", "-U", second, "-A", "insert"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, connect_line + "Revoke privilege...\n\nComplete...\n");
  EXPECT_EQ(privileges_of_second(), 2);

  r = with({"-o", "rename", "-t", "RASGRANT", "-T", "RASRENAMED"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, connect_line + "Rename DBMS table...\n\nComplete...\n");
  int16_t count = 0;
  TQ_COLUMN_DEF* described = nullptr;
  // The owner's connection, open since before the rename, must find the table under its new name
  // with both columns.
  ASSERT_EQ(TQ_table_describe(owner.c, "RASRENAMED", &count, &described), 0);
  EXPECT_EQ(count, 2);
  TQ_table_free_descriptions(described);

  // Failing variants: the call's name and code, then its text; exit status 1.
  r = with({"-o", "grant", "-t", "NOSUCHTABLE", "-U", second, "-A", "select"});
  EXPECT_EQ(r.status, 1);
  // The searched text stops at the minus sign, so the code must be negative but its number is left
  // free.
  EXPECT_NE(r.out.find("Grant privilege...\nError: TQ_table_grant_access (-"), std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\nIncomplete...\n")) << r.out;
  r = with({"-o", "rename", "-t", "NOSUCHTABLE", "-T", "OTHER"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: TQ_table_rename (-"), std::string::npos) << r.out;

  // A wrong password is the connection's failure.
  r = vekraster({"-o", "rename", "-t", "A", "-T", "B", "-s", "127.0.0.1", "-i", port, "-u", "vek",
                 "-p", "not-the-password"});
  EXPECT_EQ(r.status, 1);
  // Neither A nor B was created here, yet the error names the connection call: the command must
  // fail before it reaches the rename.
  EXPECT_NE(r.out.find("Error: TQ_connection_create (-"), std::string::npos) << r.out;
}

}  // namespace

// The raster command's raster column commands (add, describe, list, truncate, drop) against a
// real listener: their printed output (creation time and ids masked), exit status and the
// failing variants.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "tests/tools/vekraster/vekraster_run.h"
#include "tools/vekraster/raster_wrappers.h"

namespace {

using namespace vek::test::api;
using vek::test::raster::table_column;
using vek::test::raster::vekraster;
using RasterColumnCommands = vek::test::wire::Instance;
VEK_DATABASE_SUITE(RasterColumnCommands);

// Creation dates and ids vary from run to run: their values become <date> and <id>.
std::string masked(const std::string& text) {
  // Lines without one of the two labels are copied unchanged, so the result can be compared with
  // the expected text character by character.
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Each line keeps its newline; a last line without one runs to the end of the text, which also
    // ends the loop.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    for (const char* label : {"Creation Date ...............: ", "Raster Layer ID .............: "}) {
      // rfind with position 0 only matches at the start of the line, so a label further in is left
      // alone. The whole rest of the line is replaced, which is why the newline is put back with
      // the placeholder.
      if (line.rfind(label, 0) == 0)
        line = std::string(label) + (label[0] == 'C' ? "<date>\n" : "<id>\n");
    }
    out += line;
    start = end;
  }
  return out;
}

// One raster column goes through its whole life here, and each command relies on what the ones
// before it left, so the steps cannot be reordered or run alone.
TEST_F(RasterColumnCommands, AddDescribeListTruncateAndDrop) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection owner;
  ASSERT_EQ(owner.open(listener.instance(), "vek", password()), 0) << owner.error.message;
  const TQ_COLUMN_DEF columns[] = {table_column("ID", TQ_INTEGER, 10),
                                   table_column("NAME", TQ_STRING, 20)};
  // The command adds a raster column to a table that exists already, so the table is made first,
  // through the client API.
  ASSERT_EQ(TQ_table_create(owner.c, "RASCOLS", 2, columns, nullptr), 0);
  const std::string port = std::to_string(listener.port());
  // Every command that gets as far as connecting prints this first, on failure too, so the
  // expected texts below all begin with it.
  const std::string connect_line =
      "\nConnecting to server 127.0.0.1, port " + port + ", as user vek\n\n";
  // Puts the connection options behind those of the command. The vector is taken by value because
  // it is extended here, and the password travels in the environment, not among the arguments.
  const auto with = [&](std::vector<std::string> args) {
    const std::vector<std::string> connection = {"-s", "127.0.0.1", "-i", port, "-u", "vek"};
    args.insert(args.end(), connection.begin(), connection.end());
    return vekraster(args, {"VEKPASSWORD=" + password()});
  };

  // The text, the minimum id of 5 and the coordinate system given here are what describe has to
  // show further down.
  auto r = with({"-o", "add", "-l", "RASCOLS,IMAGE", "-S", "test images", "-M", "5", "-G", "4326"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, connect_line + "Creating raster layer: RASCOLS.IMAGE\n\nComplete...\n");
  r = with({"-o", "add", "-l", "RASCOLS,IMAGE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, connect_line + "Error: raster layer RASCOLS.IMAGE exists.\nIncomplete...\n");

  // Compared exactly, including the dots and the blank at the end of the configuration line; the
  // two placeholders are those that masked() puts in.
  const std::string description =
      "Raster Layer Description ....: test images\n"
      "Table Name ..................: VEK.RASCOLS\n"
      "Raster Column ...............: IMAGE\n"
      "Raster Layer ID .............: <id>\n"
      "Minimum Raster ID ...........: 5\n"
      "Creation Date ...............: <date>\n"
      "User Privileges .............: SELECT, INSERT, DELETE, UPDATE\n"
      "Raster Layer Configuration ..: \n";
  r = with({"-o", "describe", "-l", "RASCOLS,IMAGE"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The catalogue keeps the system's text without its code, so it lists as user-defined.
  EXPECT_EQ(masked(r.out), connect_line + description +
                               "Coordinate System ...........: user-defined\n\n\nComplete...\n");
  // Without -l all raster layers are described and counted, and -V prints the coordinate system as
  // its full text. Only the beginning of that text is checked, so this is a search and not a
  // comparison.
  r = with({"-o", "describe", "-V"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(masked(r.out).find(description + "Coordinate System ...........: GEOGCS["),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\n\n1 raster layer(s).\n\nComplete...\n")) << r.out;

  r = with({"-o", "list", "-l", "RASCOLS,IMAGE"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, connect_line + "0 raster(s).\n\nComplete...\n");
  // An empty list is a success with a count of 0, but asking for one raster by its id fails when
  // there is none.
  r = with({"-o", "list", "-l", "RASCOLS,IMAGE", "-v", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, connect_line + "Error: raster not found!\nIncomplete...\n");

  r = with({"-o", "analyze", "-t", "RASCOLS", "-m", "ESTIMATE"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, connect_line + "Analyze DBMS table...\n\nComplete...\n");
  // The unknown method is not caught among the options: the heading is already printed when the
  // statistics call returns its error.
  r = with({"-o", "analyze", "-t", "RASCOLS", "-m", "GUESS"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Analyze DBMS table...\nError: TQ_table_update_dbms_stats (-66)\n"),
            std::string::npos)
      << r.out;

  r = with({"-o", "truncate", "-l", "RASCOLS,IMAGE"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, connect_line + "Truncating raster layer RASCOLS.IMAGE...\n\nComplete...\n");
  // This removes the raster column alone; the table stays, as the drop with -t further down still
  // finds it.
  r = with({"-o", "drop", "-l", "RASCOLS,IMAGE"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, connect_line + "Deleting raster layer RASCOLS.IMAGE...\n\nComplete...\n");
  // Once the column is gone, each command that names it must fail with the same message.
  for (const char* command : {"drop", "describe", "list"}) {
    SCOPED_TRACE(command);
    r = with({"-o", command, "-l", "RASCOLS,IMAGE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, connect_line + "Error: raster layer RASCOLS.IMAGE not found!\nIncomplete...\n");
  }
  // With no layer named there is nothing to miss, so a count of 0 is a success.
  r = with({"-o", "describe"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, connect_line + "0 raster layer(s).\n\nComplete...\n");

  r = with({"-o", "drop", "-t", "RASCOLS"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, connect_line + "Dropping user table RASCOLS...\n\nComplete...\n");
  r = with({"-o", "drop", "-t", "RASCOLS"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, connect_line +
                       "Dropping user table RASCOLS...\nError: Table RASCOLS does not exist.\n\n"
                       "Incomplete...\n");
}

// These cases need no listener: each must end in a usage text with status 1 before any connection
// is tried.
TEST(RasterColumnOptions, RefusedBeforeConnecting) {
  struct Case {
    // The command must stand at index 1, right after -o, since the loop takes it from there for
    // the trace and the usage line.
    std::vector<std::string> args;
    const char* message;  // on standard output; null: the parser's complaint
  };
  // Most cases leave out or garble one option. The last is well formed and is refused for its
  // table name of 200 characters; truncate has no -t at all, so the option parser itself
  // complains.
  const Case cases[] = {
      {{"-o", "drop", "-l", "T,C", "-t", "T"}, "Error: cannot specify both -l and -t options.\n"},
      {{"-o", "drop"}, "Error: no table,column specified.\n"},
      {{"-o", "drop", "-l", "T,"}, "Error: invalid table,column specified.\n"},
      {{"-o", "truncate", "-t", "T"}, nullptr},
      {{"-o", "add"}, "Error: no table,column specified.\n"},
      {{"-o", "add", "-l", "TC"}, "Error: invalid table,column specified.\n"},
      {{"-o", "add", "-l", "T,C", "-M", "0"}, "Error: Invalid minimum ID value.\n"},
      {{"-o", "add", "-l", "T,C", "-G", "file="}, "Error: Invalid coordinate system specified.\n"},
      {{"-o", "describe", "-l", ",C"}, "Error: invalid table,column specified.\n"},
      {{"-o", "list"}, "Error: no table,column specified.\n"},
      {{"-o", "analyze", "-m", "COMPUTE"}, "Error: no table name specified.\n"},
      {{"-o", "analyze", "-t", "T"}, "Error: no DBMS options specified.\n"},
      {{"-o", "list", "-l", "T,C", "-v", "x"}, "Error: Invalid raster ID specified.\n"},
      {{"-o", "add", "-l", std::string(200, 'T') + ",C"}, "Error: invalid table,column specified.\n"},
  };
  for (const Case& c : cases) {
    // Cut to 20 characters so that a very long argument does not flood the trace.
    SCOPED_TRACE(c.args[1] + " " + c.args.back().substr(0, 20));
    const auto r = vekraster(c.args);
    EXPECT_EQ(r.status, 1);
    if (c.message != nullptr) {
      // The message must open the output, after one newline, with the banner and the usage
      // following it.
      EXPECT_EQ(r.out.rfind(std::string("\n") + c.message + "\n\nOrvanta", 0), 0u) << r.out;
    } else {
      // The parser's complaint goes to standard error, so it is compared there, while the usage
      // text is still expected on standard output.
      EXPECT_EQ(r.err, "vekraster: illegal option -- t\n");
    }
    EXPECT_NE(r.out.find("Usage: vekraster -o " + c.args[1] + " "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Connecting"), std::string::npos);
  }
}

TEST(RasterColumnOptions, PrivilegeTextNamesTheBitsInListingOrder) {
  // Through a column wrapper without a connection: the text alone.
  vekraster::VekConnection none;
  vekraster::VekRasterColumn column(none);
  // The words follow the order of the listing, not that of the bits: 4 is UPDATE, which comes
  // last, and 10 = 2 + 8 covers SELECT and INSERT, which leaves 16 of the 30 for DELETE.
  EXPECT_STREQ(column.privilege_text(30), "SELECT, INSERT, DELETE, UPDATE");
  EXPECT_STREQ(column.privilege_text(4), "UPDATE");
  EXPECT_STREQ(column.privilege_text(10), "SELECT, INSERT");
  // No bits give an empty text, not a null pointer.
  EXPECT_STREQ(column.privilege_text(0), "");
}

}  // namespace

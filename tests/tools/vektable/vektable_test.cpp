// The table command against a real listener: tables of command lines, each with its standard
// input, the standard output (banner, dates and ids masked) and standard error it must give,
// and its exit status. The operations' table runs in order, each line on what the lines
// before it left; every operation has a failing line beside its working one.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "tests/tools/vektable/vektable_command.h"

namespace {

using namespace vek::test::api;
namespace vt = vek::test::vektable;

// One command line and what it must give. The tables below fill it by position, so the order of
// the fields matters: a row that sets contains must first spell out env and needs, as in {},
// nullptr, true. The last three may be left out; the row then runs with the usual environment, is
// not tied to a client call, and is compared whole.
struct Line {
  const char* label;
  // The words after the program's name. No shell reads them, so quotes inside a word reach the
  // command as they stand; {second} and {password} are replaced first.
  std::vector<std::string> args;
  // The whole standard input. With an empty string the command meets the end of input as soon as
  // it asks something.
  const char* input;
  std::string out;  // the whole standard output, or (with contains) a part of it
  // With contains, an empty err is found in whatever was printed, so such a row does not check
  // standard error.
  std::string err;
  int status;
  // Laid over the defaults of run_lines; the value <unset> removes the variable from the child.
  std::map<std::string, std::string> env = {};
  // A row that relies on the effect of a row with needs must name the same call, or it would run
  // although the earlier one was skipped.
  const char* needs = nullptr;  // a client API call the line needs
  bool contains = false;
};

// Gives each test a listener of its own and the loop that runs its rows. SetUp must have filled
// listener_ and values_ before run_lines is called, since each row reads both.
class VektableCommand : public vek::test::wire::Instance {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<Listener>(home());
    ASSERT_TRUE(listener_->answers());
    // The role is made once per process, while values_ belongs to the test object and is filled
    // anew for each test.
    static const std::string second =
        vek::test::Database::get().create_role("vtsecond", "second-pw");
    values_ = {{"second", second}, {"password", password()}};
  }

  // Runs the rows in order, one process at a time. The checks are EXPECTs, so a failing row does
  // not stop those after it. When several fail, start with the first: the later ones may only lack
  // what it should have left behind.
  void run_lines(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
      // The checks of all rows sit in this one loop, so the source position of a failure does not
      // tell which row it was; the label does.
      SCOPED_TRACE(line.label);
      // A skipped row does not fail the test; the printed pending line is its one trace.
      if (line.needs != nullptr && !vt::carried(line.needs)) {
        std::printf("[ pending  ] %s: the client API lacks %s\n", line.label, line.needs);
        continue;
      }
      // The locale and time zone fix the text of dates: DATE 2024-01-02 in roads must print as Tue
      // Jan  2 00:00:00 2024 whatever the machine's own settings are. The connection variables
      // likewise replace those the test process may have inherited.
      std::map<std::string, std::string> env = {
          {"VEKSERVER", "127.0.0.1"}, {"VEKINSTANCE", listener_->instance()},
          {"VEKUSER", "vek"},         {"VEKPASSWORD", password()},
          {"LC_ALL", "C"},            {"TZ", "UTC"}};
      // Comes after the defaults so that the row wins: VEKUSER given as {second} replaces vek with
      // the role's name. The mark <unset> has no braces and passes through filled unchanged.
      for (const auto& [name, value] : line.env) env[name] = vt::filled(value, values_);
      std::vector<std::string> args;
      for (const std::string& a : line.args) args.push_back(vt::filled(a, values_));
      // home() holds the installed program and also serves as the scratch directory for the three
      // stream files, which each run overwrites; their contents must be read before the next row
      // starts.
      const vt::Result r =
          vt::run(home() / "bin" / "vektable", args, env, vt::filled(line.input, values_), home());
      // The masks <banner>, <date> and <id> use angle brackets, so filling in the {name} marks
      // leaves them alone.
      const std::string out = vt::filled(line.out, values_);
      const std::string err = vt::filled(line.err, values_);
      if (line.contains) {
        EXPECT_NE(r.out.find(out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
      } else {
        // vt::run masks standard output but not standard error, so a date or id in the latter
        // would have to be expected as printed.
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
      }
      // A child ended by a signal gives 128 plus the signal's number, and a program that cannot be
      // started gives 127, so neither passes for the command's own 1.
      EXPECT_EQ(r.status, line.status) << r.out << r.err;
    }
  }

  // Two rows of roads (made by the create line of each table of lines).
  void add_rows() {
    // The rows are chosen for the list rows of VektableTables: O''Brien Way is SQL for a name with
    // one quote in it, the first row has a value for each column named here, and the second has
    // NULL in code, w and day. pic is not named, so both rows hold no blob. The columns stand in
    // another order than in the table, which the column list allows.
    const vek::test::SqlResult rows = vek::test::Database::get().as(
        "vek", password(),
        "INSERT INTO roads (name, len, id, code, w, day) VALUES ('O''Brien Way', 1.5, 1, 3, "
        "2.25, DATE '2024-01-02'), ('Main St', 10, 2, NULL, NULL, NULL)");
    // A failed assertion here leaves add_rows but not the calling test, which goes on to its next
    // rows; their failures then follow from this one.
    ASSERT_TRUE(rows.ok) << rows.message;
  }

  std::unique_ptr<Listener> listener_;
  // Texts for the {name} marks in arguments, input, environment and expected output; a new mark
  // needs an entry in SetUp.
  std::map<std::string, std::string> values_;
};

// One suite per table of lines: each runs in a ctest process of its own.
class VektableTables : public VektableCommand {};
// This suite and VektableTables both begin by creating roads and expect that to succeed, so
// neither may find the other's table in its database.
class VektableTableChanges : public VektableCommand {};
class VektableRegistrations : public VektableCommand {};
class VektableCommandLine : public VektableCommand {};
VEK_DATABASE_SUITE(VektableTables);
VEK_DATABASE_SUITE(VektableTableChanges);
VEK_DATABASE_SUITE(VektableRegistrations);
VEK_DATABASE_SUITE(VektableCommandLine);

// What a run without -q prints first. vt::masked replaces the banner together with the newline
// just before its first word, and puts <banner> and one newline in its place. The blank and
// newline kept here are therefore the line printed ahead of that, which -q leaves in place: quiet
// rows expect it alone.
constexpr const char* kHead = " \n<banner>\n";

// Rows that pass -q must not use this, since their output has no banner.
std::string head(const std::string& rest) { return kHead + rest; }

// A describe of a table the user cannot see.
const char* const kNoSuchTable = "\tError: DBMS table not found (-37).\n\tError: Describing Table.\n";

// The rules under headings are compared exactly, so their length counts: 79 under the column
// header of describe, 64 under a registration's description.
std::string dashes(std::size_t n) { return std::string(n, '-'); }

// Tables: create with every column type, describe, list (a value holding a quote, a quoted
// value, NULLs, a blob, no rows, a value that is not a number), grant and revoke seen by a
// second user, indexes, rename, truncate, views, statistics and delete.
TEST_F(VektableTables, OperationsInOrder) {
  // Printed by describe unless -q is given; the quiet describe rows of VektableCommandLine expect
  // the column lines alone.
  const std::string header =
      "Column name             Attribute type   Null?      Length,DPs    RowID Column?\n" +
      dashes(79) + "\n";
  // Makes a row run as the second user. The role's name is known only at run time, so it stands as
  // a mark that run_lines fills in.
  const std::map<std::string, std::string> as_second = {{"VEKUSER", "{second}"},
                                                        {"VEKPASSWORD", "second-pw"}};
  // These rows build roads, which the rest of the test reads. A definition may stand in single
  // quotes as a whole, as here, but a blank between string and (20) is refused. The describe row
  // pins the length shown for a type given without one: integer 10, smallint 4, date 0 and blob
  // 2147483647, while double(12,2) shows 12,2. Names given in lower case come back in upper case.
  // A column added to -d needs its own line in the describe output, at the same place in the
  // order.
  run_lines({
      {"create",
       {"-o", "create", "-t", "roads", "-d",
        "'name string(40), len double(12,2), id integer not null, code smallint, "
        "w float(6,2), day date, pic blob'"},
       "",
       head("Successfully created table roads.\n"),
       "",
       0},
      {"create fails: the table exists",
       {"-o", "create", "-t", "roads", "-d", "a integer"},
       "",
       head(""),
       "\tError: Table already exists (-62).\n\tError: Cannot create table roads.\n",
       1},
      {"create fails: a blank before the parenthesis",
       {"-o", "create", "-t", "other", "-d", "'a integer, b string (20) not null'"},
       "",
       head(""),
       "\tError: Incorrect column definition specification.\n",
       1},
      {"describe",
       {"-o", "describe", "-t", "roads"},
       "",
       head("\nTable roads:\n" + header +
            "NAME                    TQ_STRING        NULL           40                \n"
            "LEN                     TQ_DOUBLE        NULL           12,2              \n"
            "ID                      TQ_INTEGER       NOT NULL       10                \n"
            "CODE                    TQ_SMALLINT      NULL            4                \n"
            "W                       TQ_FLOAT         NULL            6,2              \n"
            "DAY                     TQ_DATE          NULL            0                \n"
            "PIC                     TQ_BLOB          NULL        2147483647                \n"
            " \n"),
       "",
       0},
      {"describe fails: no such table",
       {"-o", "describe", "-t", "nosuch"},
       "",
       head(""),
       kNoSuchTable,
       1},
  });
  // The list rows below need data, and the table exists only once the create row above has run.
  add_rows();
  // The second row of roads as list prints it, shared by the rows that find it by name, by number
  // and as the second user. Numbers of type double show six decimals, and the blob column shows
  // its fixed text although no blob was stored.
  const std::string main_st =
      "NAME                : Main St\nLEN                 : 10.000000\nID                  : 2\n"
      "CODE                : NULL\nW                   : NULL\nDAY                 : NULL\n"
      "PIC                 : <BLOB data>\n\n";
  // The list rows check that -v is taken as a value and not as SQL: x' or 'a' = 'a is looked for
  // as one string and finds no row, with status 0, while 1 or 1 = 1 is refused with -41 because id
  // holds numbers. From there on the order is the test: the second user gets the same -37 as for a
  // missing table, reads the row after the grant, and gets -37 again after the revoke. That user
  // writes vek.roads because the table belongs to vek.
  run_lines({
      {"list: a value that holds a quote",
       {"-o", "list", "-t", "roads", "-c", "name", "-v", "O'Brien Way"},
       "",
       head(" \nNAME                : O'Brien Way\nLEN                 : 1.500000\n"
            "ID                  : 1\nCODE                : 3\nW                   : 2.250000\n"
            "DAY                 : Tue Jan  2 00:00:00 2024\nPIC                 : <BLOB data>\n\n"
            "1 rows selected. \n"),
       "",
       0},
      {"list: a quoted string is the string",
       {"-o", "list", "-t", "roads", "-c", "NAME", "-v", "'Main St'"},
       "",
       head(" \n" + main_st + "1 rows selected. \n"),
       "",
       0},
      {"list: by number",
       {"-o", "list", "-t", "roads", "-c", "id", "-v", "2"},
       "",
       head(" \n" + main_st + "1 rows selected. \n"),
       "",
       0},
      {"list: no row",
       {"-o", "list", "-t", "roads", "-c", "name", "-v", "x' or 'a' = 'a"},
       "",
       head(" \nno rows selected \n"),
       "",
       0},
      {"list fails: not a number for a number column",
       {"-o", "list", "-t", "roads", "-c", "id", "-v", "1 or 1 = 1"},
       "",
       head(" \n"),
       "\tError: Invalid column value (-41).\n\tError: list: 1 or 1 = 1 is not a value of column "
       "ID\n",
       1},
      {"list fails: no such column",
       {"-o", "list", "-t", "roads", "-c", "nope", "-v", "1"},
       "",
       head(" \n"),
       "\tError: Attribute column not found (-38).\n\tError: list: no column nope in table roads\n",
       1},
      {"the second user cannot read it yet",
       {"-o", "describe", "-t", "vek.roads"},
       "",
       head(""),
       kNoSuchTable,
       1,
       as_second},
      {"grant",
       {"-o", "grant", "-t", "roads", "-U", "{second}", "-A", "select"},
       "",
       head("Permissions successfully granted on table roads.\n"),
       "",
       0},
      {"the second user reads it",
       {"-o", "list", "-t", "vek.roads", "-c", "id", "-v", "2", "-q"},
       "",
       " \n \n" + main_st + "1 rows selected. \n",
       "",
       0,
       as_second},
      {"grant fails: no such user",
       {"-o", "grant", "-t", "roads", "-U", "nobody_here", "-A", "SELECT,UPDATE"},
       "",
       head(""),
       "Unable to grant permissions on table roads.",
       1,
       {},
       nullptr,
       true},
      {"revoke",
       {"-o", "revoke", "-t", "roads", "-U", "{second}", "-A", "SELECT"},
       "",
       head("Permissions successfully revoked on table roads.\n"),
       "",
       0},
      {"the second user cannot read it any more",
       {"-o", "describe", "-t", "vek.roads"},
       "",
       head(""),
       kNoSuchTable,
       1,
       as_second},
      {"revoke fails: no such table",
       {"-o", "revoke", "-t", "nosuch", "-U", "{second}", "-A", "SELECT"},
       "",
       head(""),
       "\tError: Insufficient permissions (-25).\n\tError: Unable to revoke permissions on table "
       "nosuch.\n\n",
       1},
  });
}

// Indexes, rename, views, statistics, truncate and delete of a table with two rows.
TEST_F(VektableTableChanges, OperationsInOrder) {
  // The same definition as in VektableTables. The table is made again because each suite runs by
  // itself and this one renames, empties and deletes it.
  run_lines({
      {"create",
       {"-o", "create", "-t", "roads", "-d",
        "'name string(40), len double(12,2), id integer not null, code smallint, "
        "w float(6,2), day date, pic blob'"},
       "",
       head("Successfully created table roads.\n"),
       "",
       0},
  });
  // The rows must be in before truncate runs, or finding none afterwards would prove nothing.
  add_rows();
  // Each step builds on the state before it. The index is created, refused a second time, kept on
  // the answer n, dropped on y, and then missing. After the rename the table is streets and roads
  // must be gone. Rows with -N get no question and so no input. The where clause id > 1 lets the
  // view hold Main St, id 2, but not id 1. The letter x of -K is refused without a client call, so
  // that row has no needs; the list after truncate has one, because a skipped truncate leaves the
  // rows in place.
  run_lines({
      {"create_index",
       {"-o", "create_index", "-t", "roads", "-n", "roads_ix", "-c", "id", "-Q", "-k",
        "DATA_DICTIONARY"},
       "",
       head("Successfully created index.\n"),
       "",
       0},
      {"create_index fails: the index exists",
       {"-o", "create_index", "-t", "roads", "-n", "roads_ix", "-c", "name"},
       "",
       head(""),
       "\tError: Column index already exists (-63).\n\tError: Cannot create index \"roads_ix\"\n",
       1},
      {"delete_index declined",
       {"-o", "delete_index", "-n", "roads_ix"},
       "n\n",
       head("Delete index roads_ix. Are you sure? (Y/N): Index roads_ix has not been deleted.\n"),
       "",
       0},
      {"delete_index confirmed",
       {"-o", "delete_index", "-n", "roads_ix", "-t", "roads"},
       "y\n",
       head("Delete index roads_ix. Are you sure? (Y/N): Successfully deleted index.\n"),
       "",
       0},
      {"delete_index fails: gone",
       {"-o", "delete_index", "-n", "roads_ix", "-N"},
       "",
       head(""),
       "\tError: Column index not found (-64).\n\tError: Cannot delete index \"roads_ix\"\n",
       1},
      {"rename",
       {"-o", "rename", "-t", "roads", "-T", "streets"},
       "Y\n",
       head("Rename table roads to streets.\nAre you sure? (Y/N): Table roads successfully "
            "renamed to streets.\n"),
       "",
       0},
      {"rename fails: no such table",
       {"-o", "rename", "-t", "roads", "-T", "streets2", "-N"},
       "",
       head(""),
       "\tError: DBMS table not found (-37).\n\tError: Unable to rename table roads to "
       "streets2.\n",
       1},
      {"create_view fails: the where clause is more than one expression",
       {"-o", "create_view", "-T", "streets_v", "-t", "streets", "-c", "name,id", "-w",
        "id > 0; drop table streets"},
       "",
       head(""),
       "\tError: Invalid SQL syntax (-42).\n\tError: create_view: the where clause \"id > 0; "
       "drop table streets\" is not one expression\n",
       1},
      {"create_view",
       {"-o", "create_view", "-T", "streets_v", "-t", "streets", "-c", "name, id", "-a",
        "n,i", "-w", "id > 1"},
       "",
       head("Successfully created view streets_v.\n"),
       "",
       0,
       {},
       "TQ_table_create_view"},
      {"the view holds the rows of its where clause",
       {"-o", "list", "-t", "streets_v", "-c", "n", "-v", "Main St", "-q"},
       "",
       " \n \nN                   : Main St\nI                   : 2\n\n1 rows selected. \n",
       "",
       0,
       {},
       "TQ_table_create_view"},
      {"create_view fails: no such column",
       {"-o", "create_view", "-T", "streets_w", "-t", "streets", "-c", "nope"},
       "",
       head(""),
       "Unable to create view streets_w",
       1,
       {},
       "TQ_table_create_view",
       true},
      {"update_dbms_stats",
       {"-o", "update_dbms_stats", "-t", "streets", "-m", "COMPUTE", "-K", "b"},
       "",
       head("DBMS statistics for table streets updated.\n"),
       "",
       0,
       {},
       "TQ_table_update_dbms_stats"},
      {"update_dbms_stats fails: a mode outside the list",
       {"-o", "update_dbms_stats", "-t", "streets", "-m", "GUESS"},
       "",
       head(""),
       "\tError: Invalid parameter value passed to function (-66).\n\tError: Unable to update "
       "DBMS statistics on table streets.\n\n\tValid modes are COMPUTE or ESTIMATE.\n",
       1,
       {},
       "TQ_table_update_dbms_stats"},
      {"update_dbms_stats fails: a letter outside adfrb, nothing called",
       {"-o", "update_dbms_stats", "-t", "streets", "-m", "COMPUTE", "-K", "x"},
       "",
       head(""),
       "\n\tError: Unable to update DBMS statistics on table streets.\n\tValid keyword options "
       "are adfrb.\n\ta = adds table.\n\td = deletes table.\n\tf = feature table.\n\tr = raster "
       "tables.\n\tb = business table.\n\n",
       1},
      {"truncate",
       {"-o", "truncate", "-t", "streets"},
       "y\n",
       head("Truncate table streets!\nAre you sure? (Y/N): Successfully truncated table "
            "streets.\n"),
       "",
       0,
       {},
       "TQ_table_truncate"},
      {"truncate left no rows",
       {"-o", "list", "-t", "streets", "-c", "id", "-v", "2", "-q"},
       "",
       " \n \nno rows selected \n",
       "",
       0,
       {},
       "TQ_table_truncate"},
      {"truncate fails: no such table",
       {"-o", "truncate", "-t", "nosuch", "-N"},
       "",
       head(""),
       "\tError: DBMS table not found (-37).\n\tError: Unable to truncate table nosuch.\n",
       1,
       {},
       "TQ_table_truncate"},
  });
  // The view goes first: the database keeps a table a view reads.
  if (vt::carried("TQ_table_create_view")) {
    // Guarded by the same call as the create_view row: where that row was skipped there is no
    // view, and the DROP would fail the test.
    ASSERT_TRUE(vek::test::Database::get().as("vek", password(), "DROP VIEW streets_v").ok);
  }
  // Declining keeps the table and counts as success, so that row comes before the confirmed
  // delete. The three rows after the delete meet -37 with the same error text and differ in their
  // status: the answer n gives 1, the answer y gives 0 although the table is missing, and -N asks
  // nothing and gives 1.
  run_lines({
      {"delete declined",
       {"-o", "delete", "-t", "streets"},
       "n\n",
       head("Delete table streets! Are you sure? (Y/N): Table streets has not been deleted.\n"),
       "",
       0},
      {"delete confirmed",
       {"-o", "delete", "-t", "streets"},
       "y\n",
       head("Delete table streets! Are you sure? (Y/N): Successfully deleted table streets.\n"),
       "",
       0},
      {"delete of a missing table: its metadata question declined",
       {"-o", "delete", "-t", "streets"},
       "n\n",
       head("Will continue trying to delete any metadata about the table.\nAre you sure? (Y/N): "),
       "\tError: DBMS table not found (-37).\n\tError: Unable to delete table streets.\n",
       1},
      {"delete of a missing table: metadata already gone",
       {"-o", "delete", "-t", "streets"},
       "y\n",
       head("Will continue trying to delete any metadata about the table.\nAre you sure? (Y/N): "),
       "\tError: DBMS table not found (-37).\n\tError: Unable to delete table streets.\n",
       0},
      {"delete fails with -N: no such table",
       {"-o", "delete", "-t", "streets", "-N"},
       "",
       head(""),
       "\tError: DBMS table not found (-37).\n\tError: Unable to delete table streets.\n",
       1},
  });
}

// Registrations: register, describe_reg with -t and by owner, alter_reg, the row-id rules of
// the parser and of alter_reg, multiversion views, unregister, and the application lock.
TEST_F(VektableRegistrations, OperationsInOrder) {
  // The text given to register with -S heads the entry. It holds only until alter_reg changes it
  // to all parcels, so a whole entry expected after that needs the new text.
  const std::string entry_head = " \nmain parcels\n" + dashes(64) + "\n";
  // Three tables serve three cases: parcels has a VEK-maintained row id, plots one its users keep,
  // and mvp is multiversioned. What register is given for parcels (100, single, hidden) must come
  // back in describe_reg. The owner sees four privileges there and the second user SELECT alone,
  // which needs the grant row in between. Later describe_reg rows use contains to look for the
  // lines that matter and do not repeat the entry. For plots the row lock and minimum id print
  // empty, and -M is refused. mvp is left registered for the edits made below.
  run_lines({
      {"a table to register",
       {"-o", "create", "-t", "parcels", "-d", "id integer not null, name string(20)", "-q"},
       "",
       " \nSuccessfully created table parcels.\n",
       "",
       0},
      {"register",
       {"-o", "register", "-t", "parcels", "-c", "id", "-C", "VEK", "-M", "100", "-S",
        "main parcels", "-R", "single", "-H", "hidden"},
       "",
       head("Table parcels successfully registered.\n"),
       "",
       0},
      {"register fails: registered already",
       {"-o", "register", "-t", "parcels"},
       "",
       head(""),
       "\tError: Table already registered (-218).\n\tError: Unable to create registration for "
       "table parcels\n",
       1},
      {"describe_reg",
       {"-o", "describe_reg", "-t", "parcels"},
       "",
       head(entry_head +
            "Table Owner            : VEK\nTable Name             : PARCELS\n"
            "Registration Id        : <id>\nRow ID Column          : ID\n"
            "Row ID Column Type     : VEK Maintained\nRow ID Allocation      : Single\n"
            "Row Lock               : Not Enable \nMinimum Row ID         : 100\n"
            "Dependent Objects      : None\nRegistration Date      : <date>\n"
            "Config. Keyword        : \nUser Privileges        : SELECT, UPDATE, INSERT, DELETE\n"
            "Visibility             : Hidden\n \n"),
       "",
       0},
      {"grant parcels to the second user",
       {"-o", "grant", "-t", "parcels", "-U", "{second}", "-A", "select", "-q"},
       "",
       " \n",
       "",
       0},
      {"describe_reg by the second user shows its privileges",
       {"-o", "describe_reg", "-t", "vek.parcels"},
       "",
       "User Privileges        : SELECT\n",
       "",
       0,
       {{"VEKUSER", "{second}"}, {"VEKPASSWORD", "second-pw"}},
       nullptr,
       true},
      {"describe_reg fails: not registered",
       {"-o", "describe_reg", "-t", "nosuch"},
       "",
       head(""),
       "\tError: Table not registered (-220).\n\tError: Unable to find registration for nosuch\n",
       1},
      {"alter_reg",
       {"-o", "alter_reg", "-t", "parcels", "-S", "all parcels", "-L", "on", "-H", "visible"},
       "y\n",
       head("Alter registration for table parcels. Are you sure? (Y/N): Table parcels's "
            "registration successfully altered.\n"),
       "\tWarning: Row Lock may only be set for VEK-maintained row ID columns.\n",
       0},
      {"describe_reg by owner shows the change",
       {"-o", "describe_reg", "-U", "vek"},
       "",
       "Row Lock               : Enable \n",
       "",
       0,
       {},
       nullptr,
       true},
      {"alter_reg fails: not registered",
       {"-o", "alter_reg", "-t", "nosuch", "-S", "x", "-N"},
       "",
       head(""),
       "\tError: Table not registered (-220).\n\tError: Unable to fetch registration for table "
       "nosuch.\n",
       1},
      {"a table whose row id its users keep",
       {"-o", "create", "-t", "plots", "-d", "pid integer not null", "-q"},
       "",
       " \nSuccessfully created table plots.\n",
       "",
       0},
      {"register with a user-kept row id",
       {"-o", "register", "-t", "plots", "-c", "pid", "-C", "user", "-q"},
       "",
       " \nTable plots successfully registered.\n",
       "",
       0},
      {"alter_reg refuses a minimum id for a user-kept row id",
       {"-o", "alter_reg", "-t", "plots", "-M", "5", "-N"},
       "",
       head(""),
       "Minimum ID can only be set for VEK-maintained row ID columns.\n",
       1},
      {"a user-kept row id in the registry",
       {"-o", "describe_reg", "-t", "plots", "-q"},
       "",
       "Row ID Column Type     : User Maintained\nRow Lock               : \nMinimum Row ID    "
       "     : \n",
       "",
       0,
       {},
       nullptr,
       true},
      {"a table to version",
       {"-o", "create", "-t", "mvp", "-d", "rid integer not null, name string(10)", "-q"},
       "",
       " \nSuccessfully created table mvp.\n",
       "",
       0},
      {"register mvp multiversioned",
       {"-o", "register", "-t", "mvp", "-q", "-c", "rid", "-C", "VEK", "-V", "multi"},
       "",
       " \nTable mvp successfully registered.\n",
       "",
       0},
      {"create_mv_view",
       {"-o", "create_mv_view", "-t", "MVP", "-T", "MVP_MV"},
       "",
       head("Successfully created MV view MVP_MV for table MVP.\n"),
       "",
       0,
       {},
       "TQ_table_create_mv_view"},
      {"the registry names the multiversion view",
       {"-o", "describe_reg", "-t", "mvp", "-q"},
       "",
       "Dependent Objects      : Multiversion Table, MultiVersion View\n",
       "",
       0,
       {},
       "TQ_table_create_mv_view",
       true},
      {"create_mv_view fails: not registered",
       {"-o", "create_mv_view", "-t", "nosuch", "-T", "nosuch_mv"},
       "",
       head(""),
       "Unable to create MV view nosuch_mv for table nosuch.",
       1,
       {},
       "TQ_table_create_mv_view",
       true},
      {"delete_mv_view",
       {"-o", "delete_mv_view", "-t", "mvp"},
       "y\n",
       head("Delete MV view for table mvp?\nAre you sure? (Y/N): Successfully deleted MV view "
            "for table mvp.\n"),
       "",
       0,
       {},
       "TQ_table_delete_mv_view"},
      {"delete_mv_view fails: none left",
       {"-o", "delete_mv_view", "-t", "mvp", "-N"},
       "",
       head(""),
       "Unable to delete MV view for table mvp.",
       1,
       {},
       "TQ_table_delete_mv_view",
       true},
  });
  // An edit of state 0 in the adds and deletes tables of mvp.
  vek::test::Database& db = vek::test::Database::get();
  // The adds and deletes tables are named after the registration id, which is assigned at run time
  // and so must be looked up. The name is compared as MVP because the registry holds it in upper
  // case, although the rows above gave mvp.
  const vek::test::SqlResult id =
      db.as("vek", password(), "SELECT registration_id FROM table_registry WHERE table_name = 'MVP'");
  // The order of the tests matters: rows[0][0] may be read only once the query is known to have
  // given exactly one row, and the value only once it is not NULL.
  ASSERT_TRUE(id.ok && id.rows.size() == 1 && id.rows[0][0].has_value()) << id.message;
  // Kept as text because it becomes part of a table name: an id of 12 would give a12 and d12.
  const std::string n = *id.rows[0][0];
  // An added row with row id 7, written by SQL straight into the adds table and not through the
  // multiversion view, which is already deleted at this point.
  ASSERT_TRUE(db.as("vek", password(),
                    "INSERT INTO a" + n + " (rid, vek_state_id) VALUES (7, 0)").ok);
  // The matching delete of the same row 7 in state 0. With both tables filled, mvp counts as
  // having edits, which the first two rows below depend on.
  ASSERT_TRUE(db.as("vek", password(),
                    "INSERT INTO d" + n +
                        " (vek_state_id, vek_deletes_row_id, deleted_at) VALUES (0, 7, 0)")
                  .ok);
  // The two refusals for mvp come first, since unregister with -F ends its registration; -N
  // answers the question but does not stand in for -F, and the refusal is printed on standard
  // output. For parcels the lock restricts DML and DDL, and unregister then fails with -289.
  // Disabling with -r DDL leaves DML restricted, yet that is enough for unregister to succeed, so
  // the disable row must stay ahead of it. Declining with no gives 0 and keeps the registration
  // for the yes row. After that parcels is no longer registered, which the last row expects.
  run_lines({
      {"unregister of a versioned table with edits needs -F",
       {"-o", "unregister", "-t", "mvp", "-N"},
       "",
       head("Multiversion table mvp has edits and -F not specified, action not done.\n"),
       "",
       1},
      {"alter_reg to a single version with edits needs -F",
       {"-o", "alter_reg", "-t", "mvp", "-V", "single", "-N"},
       "",
       head("Multiversion table mvp has edits and -F not specified, action not done.\n"),
       "",
       1},
      {"unregister with -F",
       {"-o", "unregister", "-t", "mvp", "-N", "-F"},
       "",
       head("Table mvp successfully unregistered.\n"),
       "",
       0},
      {"enable_app_lock: DDL and DML restricted under Strativa",
       {"-o", "enable_app_lock", "-t", "parcels", "-N"},
       "",
       head("Table parcels's application lock for Strativa successfully enabled.\n"),
       "",
       0,
       {},
       nullptr,
       false},
      {"the lock in the registry",
       {"-o", "describe_reg", "-t", "parcels", "-q"},
       "",
       "Locking Application: Strativa\nRestricted Actions     : DML operations, DDL operations \n",
       "",
       0,
       {},
       nullptr,
       true},
      {"unregister fails: the table's application keeps its DDL",
       {"-o", "unregister", "-t", "parcels", "-N"},
       "",
       head(""),
       "\tError: Operation must be performed by object's set application (-289).\n\tError: "
       "Unable to delete registration for table parcels\n",
       1},
      {"enable_app_lock fails: not registered",
       {"-o", "enable_app_lock", "-t", "nosuch", "-N"},
       "",
       head(""),
       "\tError: Table not registered (-220).\n\tError: Unable to fetch registration for table "
       "nosuch.\n",
       1},
      {"disable_app_lock of DDL only",
       {"-o", "disable_app_lock", "-t", "parcels", "-r", "DDL", "-N", "-q"},
       "",
       " \nTable parcels's application lock for Strativa successfully disabled.\n",
       "",
       0,
       {},
       nullptr,
       false},
      {"DML stays restricted",
       {"-o", "describe_reg", "-t", "parcels", "-q"},
       "",
       "Restricted Actions     : DML operations \n",
       "",
       0,
       {},
       nullptr,
       true},
      {"disable_app_lock fails: no lock",
       {"-o", "disable_app_lock", "-t", "plots", "-N", "-q"},
       "",
       " \n",
       "Table plots is not application locked.\n",
       1,
       {},
       nullptr,
       false},
      {"unregister declined",
       {"-o", "unregister", "-t", "parcels"},
       "no\n",
       head("Delete registration for table parcels. Are you sure? (Y/N): Table parcels has not "
            "been unregistered.\n"),
       "",
       0},
      {"unregister",
       {"-o", "unregister", "-t", "parcels"},
       "yes\n",
       head("Delete registration for table parcels. Are you sure? (Y/N): Table parcels "
            "successfully unregistered.\n"),
       "",
       0},
      {"unregister fails: not registered",
       {"-o", "unregister", "-t", "parcels", "-N"},
       "",
       head(""),
       "\tError: Table not registered (-220).\n\tError: Unable to fetch registration for table "
       "parcels.\n",
       1},
  });
}

// The command line: usage texts, refusals of the parser, the settings' defaults, the
// password's three roads, and the exit status of every failure.
TEST_F(VektableCommandLine, ParsesChecksAndConnects) {
  // The beginning of the operations list shown for an unknown operation. The row compares with
  // contains, so the rest of the list may change, but the blanks in this line must match exactly.
  const std::string short_list =
      "vektable -o { create | delete | truncate | list | describe | rename   | \n";
  // Takes away the password run_lines sets by default, so the command has to use -p or ask for one
  // on standard input.
  const std::map<std::string, std::string> no_password = {{"VEKPASSWORD", "<unset>"}};
  // Rows the parser refuses come first and name tables such as x that are not created here. Usage
  // and help end with status 1 as well, and -q drops the banner and usage but not the errors. A -c
  // before -o is refused together with its value, so the column is then reported missing. A user
  // name of 40 characters exceeds the limit of 31. From frame_t on the rows connect: the prompt
  // takes one line of input, an empty input counts as no password, and -p works but warns. An
  // owner without registrations gives empty output and status 0.
  run_lines({
      {"no words: the full usage without the lists",
       {},
       "",
       head("Usage for vektable:\n\nvektable -o create -t <table> -d <column_definition>"),
       "",
       1,
       {},
       nullptr,
       true},
      {"-h: the lists too",
       {"-h"},
       "",
       "vektable -h  \nvektable -? \n \nOperations:\n        list              List Column Data "
       "for a given field value\n",
       "",
       1,
       {},
       nullptr,
       true},
      {"a word holding ?: help",
       {"-o", "list", "-?"},
       "",
       "Options:\n        -A              Access privileges\n        -a              View column "
       "names\n        -C              Row ID column type:\n                        VEK   --  "
       "VEK-maintained row_id column\n",
       "",
       1,
       {},
       nullptr,
       true},
      {"an unknown operation",
       {"-o", "drop", "-t", "x"},
       "",
       head(short_list),
       "\tInvalid operation: -o \n",
       1,
       {},
       nullptr,
       true},
      {"an operation's option before -o is refused and its value lost",
       {"-c", "name", "-o", "list", "-t", "x", "-v", "1"},
       "",
       head("vektable -o list -t <table> -c <column> -v <column_value> [-N]\n"),
       "\tError, Invalid operation: -c\n\tError: Column must be specified\n",
       1,
       {},
       nullptr,
       true},
      {"an option the operation does not take",
       {"-o", "describe", "-t", "x", "-d", "a integer"},
       "",
       head("vektable -o describe -t <table>\n"),
       "\tError, Invalid operation: -d\n",
       1,
       {},
       nullptr,
       true},
      {"quiet: no usage, still a failure",
       {"-q", "-o", "list"},
       "",
       " \n",
       "\tError: Table name must be specified\n\tError: Column must be specified\n\tError: Column "
       "value must be specified\n",
       1},
      {"a table list outside create_view",
       {"-o", "describe", "-t", "a,b", "-q"},
       "",
       " \n\tError, Invalid table Specification: \"a,b\"\n",
       "",
       1},
      {"minimum id 0",
       {"-o", "register", "-t", "x", "-c", "id", "-C", "VEK", "-M", "0", "-q"},
       "",
       " \n",
       "\tError: Invalid minimum_id value 0.\n",
       1},
      {"minimum id not a number",
       {"-o", "register", "-t", "x", "-c", "id", "-C", "VEK", "-M", "ten", "-q"},
       "",
       " \n",
       "\tError, Invalid Minimum ID specification: \"ten\"\n",
       1},
      {"row-id rules of register",
       {"-o", "register", "-t", "x", "-C", "USER", "-L", "ON", "-V", "multi", "-q"},
       "",
       " \n",
       "\tError: Row ID columns types VEK and USER require a column name.\n\tError: Row Lock may "
       "only be set for VEK-maintained row ID columns.\n\tError: A Multiversion table must have "
       "an VEK-maintained row ID column.\n",
       1},
      {"bad values of -A, -C and -H",
       {"-o", "grant", "-t", "x", "-U", "u", "-A", "select,drop", "-q"},
       "",
       " \n",
       "\tError: drop is a bad Access Privilege value.\n\tAccess Privilege must be SELECT, "
       "UPDATE, INSERT or DELETE.\n",
       1},
      {"an unknown visibility",
       {"-o", "register", "-t", "x", "-H", "shown", "-q"},
       "",
       " \n",
       "\tError, \"shown\" is not a valid value for -H\n",
       1},
      {"a where clause with an opening quote only",
       {"-o", "create_view", "-T", "v", "-t", "a", "-c", "x", "-w", "'a = 1", "-q"},
       "",
       " \n",
       "WARNING: use double quotes for where_clause string.\nLast option parsed was \"-w 'a = "
       "1\"\n",
       1},
      {"no user name anywhere",
       {"-o", "describe", "-t", "x", "-q"},
       "",
       " \n",
       "\tError: Data base user name must be specified.\n",
       1,
       {{"VEKUSER", "<unset>"}}},
      {"a user-name longer than its field",
       {"-o", "describe", "-t", "x", "-q", "-u", std::string(40, 'u')},
       "",
       " \n",
       "\tError, the value of -u is longer than 31 characters.\n",
       1},
      {"no listener: no configuration",
       {"-o", "describe", "-t", "x", "-q", "-i", "port:1"},
       "",
       " \n",
       "\tError: VEK not running on server (-101).\n\tError: Cannot get configuration "
       "information\n",
       1},
      {"a table to describe",
       {"-o", "create", "-t", "frame_t", "-d", "id integer", "-q"},
       "",
       " \nSuccessfully created table frame_t.\n",
       "",
       0},
      {"the password from the prompt",
       {"-o", "describe", "-t", "frame_t", "-q"},
       "{password}\n",
       " \nEnter Database User password: \nID                      TQ_INTEGER       NULL           "
       "10                \n \n",
       "",
       0,
       no_password},
      {"a wrong password from the prompt",
       {"-o", "describe", "-t", "frame_t", "-q"},
       "wrong\n",
       " \nEnter Database User password: \n",
       "Could not create a connection on server 127.0.0.1, for user vek.",
       1,
       no_password,
       nullptr,
       true},
      {"no password at all",
       {"-o", "describe", "-t", "frame_t", "-q"},
       "",
       " \nEnter Database User password: \n",
       "\tError: Database user password must be specified.\n",
       1,
       no_password},
      {"the password on the command line, with a warning",
       {"-o", "describe", "-t", "frame_t", "-q", "-p", "{password}"},
       "",
       " \nID                      TQ_INTEGER       NULL           10                \n \n",
       "\tWarning: a password given with -p can be seen by other users of this machine; use "
       "VEKPASSWORD or the prompt instead.\n",
       0,
       no_password},
      {"the server from -s, the user from -u",
       {"-o", "describe", "-t", "frame_t", "-q", "-s", "127.0.0.1", "-u", "vek"},
       "",
       " \nID                      TQ_INTEGER       NULL           10                \n \n",
       "",
       0,
       {{"VEKSERVER", "<unset>"}, {"VEKUSER", "<unset>"}}},
      {"delete_index and describe_reg need no table",
       {"-o", "describe_reg", "-q", "-U", "nobody"},
       "",
       " \n",
       "",
       0},
  });
}

}  // namespace

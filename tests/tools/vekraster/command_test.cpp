// The raster command's framework: the command table, usage and banner, the option parser,
// the value parsers, the timer and the connection defaults, through the program itself where
// the output is the point and through the library where a value is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/vekraster/vekraster_run.h"
#include "tools/vekraster/command.h"
#include "tools/vekraster/getopt.h"

namespace {

using vek::test::raster::vekraster;

// Runs the vekraster program with chosen arguments and environments and compares its exit status
// and printed text, and calls the option reader and the value parsers directly where a returned
// value matters. The program tests share kBanner, which opens the general usage and stands between
// the error message and the usage of a command, so a changed tab or dash shows in several tests.
// The option reader keeps its state in globals of the library, which its test resets before each
// case and puts back at the end. The parsers print their messages instead of returning them, so
// their tests capture standard output around the call.
const char kBanner[] =
    "\n\nOrvanta \t 8.1\nRaster \t Utility\n"
    "-------------------------------------------------------------\n";
const char kGeneralUsageHead[] = "Usage: vekraster -o command <options>\n\nAvailable commands are:\n";

// Command names are matched with their case: add is a command, yet ADD ends in the general usage.
// An -o without a value and a call without -o end there too.
TEST(RasterCommand, UnknownOrMissingCommandPrintsTheGeneralUsageAndFails) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-o"}, {"-o", "ADD"}, {"-o", "nothing"}, {"-l", "t,c"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args.back());
    const auto r = vekraster(args);
    EXPECT_EQ(r.status, 1);
    // rfind with start 0 can match at position 0 alone, so this is a prefix test: nothing may be
    // printed ahead of the banner.
    EXPECT_EQ(r.out.rfind(std::string(kBanner) + kGeneralUsageHead, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\texport     Export raster data.\n\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Incomplete"), std::string::npos);
    // The list of commands leaves grant out although the command exists, as the next test shows by
    // calling it.
    EXPECT_EQ(r.out.find("grant"), std::string::npos);
  }
}

TEST(RasterCommand, CommandUsageLayout) {
  // The complaint about the option goes to standard error and the usage to standard output, so the
  // two are compared separately. Standard output is compared whole here; a new option of grant has
  // to be added to the expected text as well.
  const auto r = vekraster({"-o", "grant", "-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vekraster: illegal option -- x\n");
  const std::string pad(20, ' ');
  EXPECT_EQ(r.out, std::string("\n") + kBanner + "Usage: vekraster -o grant -t <table> -U <user>\n" +
                       pad + "-A <SELECT,UPDATE,INSERT,DELETE> [-I]\n" + pad +
                       "[-i <service> | <port#>]\n" + pad + "[-s <server_name>]\n" + pad +
                       "[-D <database>]\n" + pad + "[-u <DB_user_name>]\n" + pad +
                       "[-p <password>]\n\n-I\tInherits grant privilege.\n\nIncomplete...\n");
}

TEST(RasterCommand, RequiredOptionsAreCheckedBeforeConnecting) {
  struct Case {
    std::vector<std::string> args;
    // Null means that the option reader itself refuses the arguments; its text is then looked for
    // on standard error instead of in the usage output.
    const char* message;
  };
  const Case cases[] = {
      {{"-o", "grant"}, "Error: no table name specified.\n"},
      {{"-o", "grant", "-t", "T", "-A", "select"}, "Error: no user specified.\n"},
      {{"-o", "revoke", "-t", "T", "-U", "u", "-A", "select,all"},
       "Error: invalid access privilege.\n"},
      {{"-o", "rename"}, "Error: no source table name specified.\n"},
      {{"-o", "rename", "-t", "A"}, "Error: no target table name specified.\n"},
      {{"-o", "rename", "-t"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto r = vekraster(c.args);
    EXPECT_EQ(r.status, 1);
    if (c.message != nullptr) {
      // The line break in front and the banner behind pin the place of the message: on a line of
      // its own, directly above the banner.
      EXPECT_NE(r.out.find(std::string("\n") + c.message + kBanner), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.err, "vekraster: option requires an argument -- t\n");
    }
    // The case lists begin with -o, so args[1] is the command name, and the usage shown has to be
    // that command's and not the general one.
    EXPECT_NE(r.out.find("Usage: vekraster -o " + c.args[1]), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Connecting"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("Incomplete...\n")) << r.out;
  }
}

TEST(RasterCommand, ConnectionNeedsAUserWithAPassword) {
  struct Case {
    std::vector<std::string> args;
    // Holds NAME=value entries or bare names. The expected messages depend on a bare name leaving
    // the program without a value for that variable.
    std::vector<std::string> environment;
    const char* message;
  };
  const Case cases[] = {
      {{"-p", "pw"}, {"VEKUSER"}, "Error: no database user specified.\n"},
      {{}, {"VEKUSER=someone", "VEKPASSWORD"}, "Error: no database password specified.\n"},
      // No user at all: only an instance that logs on the current user would do, and none
      // answers on this port.
      {{"-i", "1"}, {"VEKUSER", "VEKPASSWORD"}, "Error: no database user specified.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-o", "rename", "-t", "A", "-T", "B", "-s", "127.0.0.1"};
    // The case's options follow a rename that already has both table names and the server, so the
    // missing user or password is what remains to stop it before the connect line.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = vekraster(args, c.environment);
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos);
    EXPECT_EQ(r.out.find("Connecting"), std::string::npos);
  }
}

TEST(RasterCommand, ConnectLineNamesTheInstanceKindAndAFailedConnectPrintsTheCall) {
  struct Case {
    const char* instance;
    const char* line;
  };
  // An instance given as a number is reported as a port, other text as an instance name. Nothing
  // is expected to answer at either, so both cases go on to the failed call.
  const Case cases[] = {
      {"1", "Connecting to server 127.0.0.1, port 1, as user u\n"},
      {"nosuch", "Connecting to server 127.0.0.1, instance nosuch, as user u\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    const auto r = vekraster({"-o", "rename", "-t", "A", "-T", "B", "-s", "127.0.0.1", "-i",
                              c.instance, "-u", "u", "-p", "pw"});
    EXPECT_EQ(r.status, 1);
    // The connect line and the error are searched for as one string, so other output between the
    // two would fail the test.
    EXPECT_NE(r.out.find(std::string("\n") + c.line + "Error: TQ_connection_create ("),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\nIncomplete...\n")) << r.out;
  }
}

struct GetoptCase {
  const char* name;
  std::vector<std::string> args;
  const char* options;
  std::string expected;  // letters, with =value after those that take one
};

// Collects the returned letters into one string. For -cNR -t 128,128 the calls give c, N and R
// from one word, then t with its value, which reads "c N R t=128,128". An illegal letter gives ?
// and reading goes on, so -x -c gives "? c".
TEST(RasterGetopt, ReadsGroupsValuesAndStops) {
  const GetoptCase cases[] = {
      {"grouped flags", {"-cNR", "-t", "128,128"}, "cNRt:", "c N R t=128,128"},
      {"value attached", {"-t128,128"}, "t:", "t=128,128"},
      {"stops at a word", {"-c", "word", "-N"}, "cN", "c"},
      {"double dash", {"-c", "--", "-N"}, "cN", "c"},
      {"lone dash", {"-c", "-", "-N"}, "cN", "c"},
      {"illegal", {"-x", "-c"}, "c", "? c"},
      {"colon is no option", {"-:"}, "c:", "?"},
      {"missing value", {"-t"}, "t:", "?"},
  };
  for (const GetoptCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words{"prog"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not grow or change from here on. No
    // null pointer is added at the end; the count passed along marks where the arguments stop.
    for (std::string& w : words) argv.push_back(w.data());
    // The reading position is global and would otherwise still belong to the argv of the previous
    // case.
    vekraster::reset_getopt();
    vekraster::opterr = 0;
    std::string seen;
    for (int ch; (ch = vekraster::vekraster_getopt(static_cast<int>(argv.size()), argv.data(),
                                                   c.options)) != -1;) {
      if (!seen.empty()) seen += ' ';
      seen += static_cast<char>(ch);
      // After a flag optarg has to be null, or the flag would show up with a value. After ? it is
      // ignored, since no value was accepted.
      if (ch != '?' && vekraster::optarg != nullptr) seen += std::string("=") + vekraster::optarg;
    }
    EXPECT_EQ(seen, c.expected);
  }
  // Messages are switched on again and the position reset for tests that run later in the same
  // process.
  vekraster::opterr = 1;
  vekraster::reset_getopt();
}

TEST(RasterParsers, ValuesAndTheirMessages) {
  struct Case {
    const char* name;
    // The calls capture the variables above by reference and run in the order of the table, so a
    // value written by one case is still there for the next.
    std::function<int()> call;
    int result;
    const char* said;
  };
  int32_t a = 0, b = 0;
  int32_t bits = 0;
  PE_COORDSYS coordsys = nullptr;
  const Case cases[] = {
      {"tile size", [&] { return vekraster::parse_tile_size("128,64", &a, &b); }, 1, ""},
      {"tile size one value", [&] { return vekraster::parse_tile_size("128", &a, &b); }, 0,
       "Error: Invalid tile width/height specified.\n"},
      {"raster id", [&] { return vekraster::parse_raster_id("x", &a); }, 0,
       "Error: Invalid raster ID specified.\n"},
      {"pyramid level", [&] { return vekraster::parse_pyramid_level("q", &a); }, 0,
       "Error: Invalid pyramid level specified.\n"},
      {"minimum id zero", [&] { return vekraster::parse_minimum_id("0", &a); }, 0,
       "Error: Invalid minimum ID value.\n"},
      {"minimum id text", [&] { return vekraster::parse_minimum_id("z", &a); }, 0,
       "Error: Invalid minimum ID specified.\n"},
      {"colour model rgb", [&] { return vekraster::check_color_model("rgb"); }, 1, ""},
      {"colour model RGB", [&] { return vekraster::check_color_model("RGB"); }, 0,
       "Error: Invalid Color Model.\n"},
      {"privileges", [&] { bits = 0; return vekraster::parse_privileges("select,Insert", &bits); },
       1, ""},
      {"privilege ALL", [&] { return vekraster::parse_privileges("SELECT,ALL", &bits); }, 0,
       "Error: invalid access privilege.\n"},
      {"bare file= is an id", [&] { return vekraster::parse_coordsys("file=", &coordsys); }, 0,
       "Error: Invalid coordinate system specified.\n"},
      {"id below 1", [&] { return vekraster::parse_coordsys("0", &coordsys); }, 0,
       "Error: Invalid coordinate system specified.\n"},
      {"missing file", [&] { return vekraster::parse_coordsys("file=/nonexistent.prj", &coordsys); },
       0, "Error: Unable to open projection file /nonexistent.prj\n"},
      {"unknown code", [&] { return vekraster::parse_coordsys("999999", &coordsys); }, 0,
       "Error: Unable to create coordinate system.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.said);
  }
  // 10 is two bits, 8 and 2. The refused SELECT,ALL call ran afterwards on the same variable, so
  // this also shows that it left the earlier result as it was.
  EXPECT_EQ(bits, 10) << "select and insert";
  // A successful parse hands over a coordinate system object that the caller has to free, which
  // the last line does.
  ASSERT_EQ(vekraster::parse_coordsys("4326", &coordsys), 1);
  EXPECT_EQ(pe_factory_code(coordsys), 4326);
  pe_coordsys_del(coordsys);
}

// Level and interpolation go in and come out through the same pointers. Without a name, level 3
// settles on interpolation 1 and level -255 becomes level 0 with interpolation 0. With a name,
// case is ignored: BICUBIC gives 3 and keeps level -1. The name cubic is refused.
TEST(RasterParsers, PyramidLevelAndInterpolationSettle) {
  struct Case {
    const char* text;
    int32_t level, interpolation;
    int result;
    int32_t level_after, interpolation_after;
  };
  const Case cases[] = {
      {nullptr, -255, 0, 1, 0, 0},       {"bilinear", 2, 0, 1, 2, 2},
      {"BICUBIC", -1, 0, 1, -1, 3},      {nullptr, 3, 0, 1, 3, 1},
      {"cubic", 2, 0, 0, 2, 0},          {"nearest", 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "none");
    // The cases are const and check_pyramid writes through its pointers, so it works on copies.
    int32_t level = c.level, interpolation = c.interpolation;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(vekraster::check_pyramid(c.text, &level, &interpolation), c.result);
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, c.result == 0 ? "Error: Invalid interpolation type.\n" : "");
    // After a refusal the two values are not looked at; the last columns of the cubic case are
    // fillers.
    if (c.result == 0) continue;
    EXPECT_EQ(level, c.level_after);
    EXPECT_EQ(interpolation, c.interpolation_after);
  }
}

// 3725 seconds are 1 x 3600 + 2 x 60 + 5, and each part is padded to two digits.
TEST(RasterParsers, ElapsedTimeIsHoursMinutesSeconds) {
  char text[80];
  vekraster::format_elapsed(3725, text);
  EXPECT_STREQ(text, "01:02:05");
  vekraster::format_elapsed(0, text);
  EXPECT_STREQ(text, "00:00:00");
}

}  // namespace

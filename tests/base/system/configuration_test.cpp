// The listener's configuration file: fields and warnings for a table of files, the shipped
// file, the home and temp paths, and the directory checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "vek/tq_instance_config.h"

namespace {

using vek::test::ScopedEnv;
using vek::test::TempDir;
using vek::test::TempHome;

// The record starts zeroed, so a default seen in it after a read was put there by
// read_configuration.
struct Outcome {
  int result = 0;
  TQ_INSTANCE_CONFIG config{};
  std::string err;
};

// Runs one read against a file with the given text, or against no file when the pointer is null.
// An empty string is different from null: the file then exists but holds no keys.
Outcome read_with(const std::filesystem::path& home, const std::string* file, bool quiet,
                  const char* host_logs = "") {
  const auto path = home / "etc" / "valmond.defs";
  if (file != nullptr) {
    std::ofstream(path) << *file;
  } else {
    // The home directory starts out with the shipped file in place, so the missing-file case has
    // to delete it.
    std::filesystem::remove(path);
  }
  Outcome o;
  // Set before the read, so a test can tell whether the call kept the caller's log path or
  // replaced it with "UNUSED".
  std::snprintf(o.config.logPath, sizeof o.config.logPath, "%s", host_logs);
  // Capture covers just this one call, so the text holds nothing from the setup or from gtest.
  testing::internal::CaptureStderr();
  o.result = read_configuration(&o.config, quiet ? 1 : 0);
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// The report of an empty file, with the temp directory /var/tmp/vek.
const char* const kEmptyFileReport =
    "WARNING: Parameter \"TEMP\" not found in defaults file!\n"
    "WARNING: Setting TEMP to \"/var/tmp/vek\"\n"
    "WARNING: Parameter \"LOCKS\" not found in defaults file!\n"
    "WARNING: Setting LOCKS to \"10000\"\n"
    "WARNING: Parameter \"STATELOCKS\" not found in defaults file!\n"
    "WARNING: Setting STATELOCKS to \"10000\"\n"
    "WARNING: Parameter \"MAXTABLELOCKS\" not found in defaults file!\n"
    "WARNING: Setting MAXTABLELOCKS to \"10000\"\n"
    "WARNING: Parameter \"OBJECTLOCKS\" not found in defaults file!\n"
    "WARNING: Setting OBJECTLOCKS to \"10000\"\n"
    "WARNING: Parameter \"LAYERS\" not found in defaults file!\n"
    "WARNING: Setting LAYERS to \"500\"\n"
    "WARNING: Parameter \"REGISTRATIONS\" not found in defaults file!\n"
    "WARNING: Setting REGISTRATIONS to \"1000\"\n"
    "WARNING: Parameter \"RASTERCOLUMNS\" not found in defaults file!\n"
    "WARNING: Setting RASTERCOLUMNS to \"500\"\n"
    "WARNING: Parameter \"ATTRBUFSIZE\" not found in defaults file!\n"
    "WARNING: Setting ATTRBUFSIZE to \"50000\"\n"
    "WARNING: Parameter \"RASTERBUFSIZE\" not found in defaults file!\n"
    "WARNING: Setting RASTERBUFSIZE to \"102400\"\n"
    "WARNING: Parameter \"MAXARRAYSIZE\" not found in defaults file!\n"
    "WARNING: Setting MAXARRAYSIZE to \"100\"\n"
    "WARNING: Parameter \"CONNECTIONS\" not found in defaults file!\n"
    "WARNING: Setting CONNECTIONS to \"64\"\n"
    "WARNING: Parameter \"MINBUFSIZE\" not found in defaults file!\n"
    "WARNING: Setting MINBUFSIZE to \"16384\"\n"
    "WARNING: Parameter \"MAXBUFSIZE\" not found in defaults file!\n"
    "WARNING: Setting MAXBUFSIZE to \"32768\"\n"
    "WARNING: Parameter \"MINBUFOBJECTS\" not found in defaults file!\n"
    "WARNING: Setting MINBUFOBJECTS to \"200\"\n"
    "WARNING: Parameter \"MAXBLOBSIZE\" not found in defaults file!\n"
    "WARNING: Setting MAXBLOBSIZE to \"1000000\"\n"
    "WARNING: Parameter \"BLOBMEM\" not found in defaults file!\n"
    "WARNING: Setting BLOBMEM to \"1000000\"\n"
    "WARNING: Parameter \"AUTOCOMMIT\" not found in defaults file!\n"
    "WARNING: Setting AUTOCOMMIT to \"1000\"\n"
    "WARNING: Parameter \"MAXINITIALFEATS\" not found in defaults file!\n"
    "WARNING: Setting MAXINITIALFEATS to \"10000\"\n"
    "WARNING: Parameter \"MAXDISTINCT\" not found in defaults file!\n"
    "WARNING: Setting MAXDISTINCT to \"512\"\n"
    "WARNING: Parameter \"MAXSTREAMS\" not found in defaults file!\n"
    "WARNING: Setting MAXSTREAMS to \"25\"\n"
    "WARNING: Parameter \"STREAMPOOLSIZE\" not found in defaults file!\n"
    "WARNING: Setting STREAMPOOLSIZE to \"3\"\n"
    "WARNING: Parameter \"MAXARRAYBYTES\" not found in defaults file!\n"
    "WARNING: Setting MAXARRAYBYTES to \"550000\"\n"
    "WARNING: Parameter \"STATECACHING\" not found in defaults file!\n"
    "WARNING: Setting STATECACHING to \"TRUE\"\n"
    "WARNING: Parameter \"TCPKEEPALIVE\" not found in defaults file!\n"
    "WARNING: Setting TCPKEEPALIVE to \"FALSE\"\n"
    "WARNING: Parameter \"READONLY\" not found in defaults file!\n"
    "WARNING: Setting READONLY to \"FALSE\"\n"
    "WARNING: Parameter \"MAXTIMEDIFF\" not found in defaults file!\n"
    "WARNING: Setting MAXTIMEDIFF to \"-1\"\n";

// Checks the values shared by the shipped, empty and missing files. Paths are left to the callers,
// since those differ between the three.
void expect_defaults(const TQ_INSTANCE_CONFIG& c) {
  const int32_t want[] = {64,    10000,  10000, 10000,   10000,   500,  1000,   500, 10,
                          16384, 32768,  200,   1000000, 1000000, 1000, 10000,  512, 25,
                          3,     400000, 50000, 30000,   102400,  100,  550000, -1};
  // Walks the record as a run of int32_t starting at maxConnections. The table must therefore
  // follow the declaration order of those 26 fields, with nothing of another type between them.
  // Adding or moving a field in the record means changing the table too. The message counts from
  // 1, so "field 1" is maxConnections.
  const int32_t* got = &c.maxConnections;
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << "field " << i + 1;
  EXPECT_EQ(c.stateCaching, 1);
  EXPECT_EQ(c.tcpKeepAlive, 0);
  EXPECT_EQ(c.readOnly, 0);
}

// The temp directory in the environment differs from the "/tmp" in the shipped file, which lets
// the tests tell which of the two sources supplied tmpPath.
class ReadConfiguration : public testing::Test {
 protected:
  TempHome home_;
  ScopedEnv vektmp_{"VEKTMP", "/var/tmp/vek"};
};

TEST_F(ReadConfiguration, ShippedFileGivesTheDefaultsSilently) {
  // Without the file the defaults would still be filled in, so this makes sure that the values
  // below really come with a file present.
  ASSERT_TRUE(std::filesystem::exists(home_.path() / "etc" / "valmond.defs"));
  TQ_INSTANCE_CONFIG c{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_configuration(&c, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  expect_defaults(c);
  EXPECT_STREQ(c.logPath, "UNUSED");
  // The environment says /var/tmp/vek, so this value can only have come from the file: a TEMP line
  // wins over VEKTMP.
  EXPECT_STREQ(c.tmpPath, "/tmp");
  EXPECT_STREQ(c.homePath, home_.path().c_str());
}

TEST_F(ReadConfiguration, EmptyFileReportsEveryKey) {
  const std::string empty;
  const Outcome o = read_with(home_.path(), &empty, false);
  EXPECT_EQ(o.result, 0);
  expect_defaults(o.config);
  EXPECT_STREQ(o.config.logPath, "UNUSED");
  EXPECT_STREQ(o.config.tmpPath, "/var/tmp/vek");
  // Compares the whole report, so the order of the keys and the wording of every warning are fixed
  // by this test. Changing a default means changing both this text and expect_defaults.
  EXPECT_EQ(o.err, kEmptyFileReport);
}

// One file text and what reading it must give. The report entries are matched as substrings, so
// the warnings for keys that a case doesn't mention need not be listed.
struct LineCase {
  const char* name;
  std::string file;
  std::function<void(const TQ_INSTANCE_CONFIG&)> check;
  std::vector<const char*> in_report;      // lines the report must hold
  std::vector<const char*> not_in_report;  // and must not
};

TEST_F(ReadConfiguration, LinesSetFieldsAndReports) {
  const LineCase cases[] = {
      {"prefix keys stay apart",
       "STATELOCKS 5000\n",
       [](const auto& c) {
         // LOCKS is the tail of STATELOCKS, so a loose search for the key would also set maxLocks
         // to 5000. The quote that opens "\"LOCKS\" in the report entry keeps the two apart there
         // as well.
         EXPECT_EQ(c.maxStateLocks, 5000);
         EXPECT_EQ(c.maxLocks, 10000);
       },
       {"\"LOCKS\" not found"},
       {"\"STATELOCKS\" not found"}},
      {"zero refused where nonzero is needed",
       "CONNECTIONS 0\nAUTOCOMMIT 0\n",
       [](const auto& c) {
         // A refused zero is treated like a missing key: the default 64 stays and the key is
         // reported as not found. AUTOCOMMIT accepts zero, so it is stored without a report.
         EXPECT_EQ(c.maxConnections, 64);
         EXPECT_EQ(c.autoCommitFreq, 0);
       },
       {"\"CONNECTIONS\" not found"},
       {"\"AUTOCOMMIT\" not found"}},
      {"signs",
       "MAXBLOBSIZE -1\nMAXTIMEDIFF -1\nBLOBMEM -5\nLOCKS = -5\n",
       [](const auto& c) {
         EXPECT_EQ(c.maxBlobSize, 1000000);  // a negative size keeps the default
         // The line is written "LOCKS = -5", and the warning about a negative value shows that the
         // number is found behind the equals sign.
         EXPECT_EQ(c.maxLocks, 10000);
         // -1 is also the default, so the value alone proves nothing. The missing "not found"
         // report is what shows that the line was accepted.
         EXPECT_EQ(c.maxTimeDiff, -1);
         EXPECT_EQ(c.maxMemBlob, -5);
       },
       {"read_configuration: WARNING: negative value for \"MAXBLOBSIZE\" ignored\n",
        "read_configuration: WARNING: negative value for \"LOCKS\" ignored\n",
        "\"MAXBLOBSIZE\" not found"},
       {"\"MAXTIMEDIFF\" not found", "\"BLOBMEM\" not found"}},
      {"digits in a comment do not count",
       "CONNECTIONS # 48\nLOCKS 48 # 12\n",
       [](const auto& c) {
         // The only number on the line stands after the # sign, so the key has no value and counts
         // as not found. On the LOCKS line, 48 comes before the sign and the 12 after it is
         // dropped.
         EXPECT_EQ(c.maxConnections, 64);
         EXPECT_EQ(c.maxLocks, 48);
       },
       {"\"CONNECTIONS\" not found"},
       {}},
      {"out of range",
       "LAYERS 99999999999\n",
       [](const auto& c) { EXPECT_EQ(c.maxLayers, 500); },
       {"read_configuration: WARNING: value for \"LAYERS\" out of range ignored\n"},
       {}},
      {"small network blocks",
       "MAXBUFSIZE 1000\nMINBUFSIZE 100\n",
       [](const auto& c) {
         // Sizes that are too small are raised rather than refused: 1000 becomes 12288 and 100
         // becomes 4096, with the keys still counted as found.
         EXPECT_EQ(c.maxNetBlockSize, 12288);
         EXPECT_EQ(c.minNetBlockSize, 4096);
       },
       {},
       {}},
      {"crossed network blocks",
       "MINBUFSIZE 65536\n",
       [](const auto& c) {
         // A minimum of 65536 exceeds the default maximum of 32768, and the two end up exchanged,
         // so the minimum stays at or below the maximum.
         EXPECT_EQ(c.minNetBlockSize, 32768);
         EXPECT_EQ(c.maxNetBlockSize, 65536);
       },
       {},
       {}},
      {"obsolete name after the current one",
       "MINBUFOBJECTS 300\nMAXBUFCOUNT 500\nLOCKS 7\n",
       [](const auto& c) {
         // The obsolete MAXBUFCOUNT comes later in the file, yet 300 stands and 500 is ignored
         // without a word. The LOCKS line behind it checks that reading goes on afterwards.
         EXPECT_EQ(c.minNetObjCount, 300);
         EXPECT_EQ(c.maxLocks, 7);
       },
       {},
       {"\"MINBUFOBJECTS\" not found", "obsolete"}},
      {"obsolete name alone",
       "MAXBUFCOUNT 500\n",
       [](const auto& c) { EXPECT_EQ(c.minNetObjCount, 500); },
       {"WARNING: Parameter \"MINBUFOBJECTS\" not found in defaults file!\n"
        "WARNING: taking value 500 from obsolete parameter \"MAXBUFCOUNT\"\n"},
       {}},
      {"switch words",
       "  STATECACHING Off\nTCPKEEPALIVE YES\nREADONLY 1\n",
       [](const auto& c) {
         // Caching is on by default, so 0 shows that the indented line with the word "Off" took
         // effect.
         EXPECT_EQ(c.stateCaching, 0);
         EXPECT_EQ(c.tcpKeepAlive, 1);
         // The digit 1 does not switch the setting on, but the key still counts as found, so no
         // report appears for it.
         EXPECT_EQ(c.readOnly, 0);
       },
       {},
       {"\"STATECACHING\" not found", "\"READONLY\" not found"}},
      {"switch without a word",
       "READONLY\n",
       [](const auto& c) { EXPECT_EQ(c.readOnly, 0); },
       {"\"READONLY\" not found"},
       {}},
      {"TEMP without a word",
       "TEMP   \n",
       [](const auto& c) { EXPECT_STREQ(c.tmpPath, ""); },
       {"WARNING: Parameter \"TEMP\" not found in defaults file!\n"
        "WARNING: Setting TEMP to \"\"\n"},
       {}},
      {"TEMP and LOGS",
       "TEMP\t/data/tmp trailing\nLOGS whatever\n",
       [](const auto& c) {
         // The value ends at the first blank, so "trailing" is dropped, and a tab separates key
         // and value as well as a space does. The word after LOGS has no effect on logPath.
         EXPECT_STREQ(c.tmpPath, "/data/tmp");
         EXPECT_STREQ(c.logPath, "UNUSED");
       },
       {},
       {"\"TEMP\" not found"}},
      {"a line is read up to 511 characters",
       "LOCKS" + std::string(506, ' ') + "9\nLAYERS" + std::string(500, ' ') + "77\n",
       [](const auto& c) {
         EXPECT_EQ(c.maxLocks, 10000);
         EXPECT_EQ(c.maxLayers, 77);
       },
       {"\"LOCKS\" not found"},
       {"\"LAYERS\" not found"}},
      {"last line wins",
       "LOCKS 5\nLOCKS 6\nLOCKS 0\n",
       [](const auto& c) { EXPECT_EQ(c.maxLocks, 6); },
       {},
       {}},
      {"more layers than registrations",
       "LAYERS 2000\n",
       [](const auto& c) { EXPECT_EQ(c.maxLayers, 2000); },
       {"WARNING: LAYERS (2000) is larger than REGISTRATIONS (1000)!\n"
        "WARNING: Every layer requires a registration number!\n"},
       {}},
  };
  // Each case replaces the file, so none depends on the one before. In "last line wins" the values
  // 5, 6 and 0 leave 6, because a refused zero does not undo an earlier good value.
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file;
    const Outcome o = read_with(home_.path(), &file, false);
    // Refused values and warnings don't fail the read; every case in the table must return 0.
    EXPECT_EQ(o.result, 0);
    c.check(o.config);
    for (const char* s : c.in_report) EXPECT_NE(o.err.find(s), std::string::npos) << s;
    for (const char* s : c.not_in_report) EXPECT_EQ(o.err.find(s), std::string::npos) << s;
  }
}

// The same file is read twice, and only the quiet flag and the starting log path differ.
TEST_F(ReadConfiguration, ArrayBufferCheckAndQuiet) {
  const std::string file = "SHAPEPTSBUFSIZE 600000\nMINBUFSIZE 100\n";
  const Outcome loud = read_with(home_.path(), &file, false);
  // The 600000 from the file and the default ATTRBUFSIZE of 50000 make 650000, above the
  // MAXARRAYBYTES default of 550000, so the read fails. The value that was too large is still left
  // in the record.
  EXPECT_EQ(loud.result, -1);
  EXPECT_EQ(loud.config.shapePointBufSize, 600000);
  EXPECT_NE(loud.err.find("\nERROR: Invalid array buffer sizes.\n"
                          "\t Array buffer sizes (650000) exceed MAXARRAYBYTES(550000).\n"),
            std::string::npos);

  const Outcome quiet = read_with(home_.path(), &file, true, "host-logs");
  // With quiet set, the same sizes are accepted and nothing is printed. The caller's log path is
  // also kept, where a loud read puts "UNUSED".
  EXPECT_EQ(quiet.result, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_STREQ(quiet.config.logPath, "host-logs");
  EXPECT_EQ(quiet.config.minNetBlockSize, 4096);  // adjusted whatever quiet says
}

// A missing file is not an error: the result is 0 and the defaults hold. The notice about it is
// printed even with quiet set, unlike the warnings about single keys.
TEST_F(ReadConfiguration, MissingFileKeepsDefaults) {
  const Outcome o = read_with(home_.path(), nullptr, true, "host-logs");
  EXPECT_EQ(o.result, 0);
  expect_defaults(o.config);
  EXPECT_STREQ(o.config.logPath, "host-logs");
  const std::string path = (home_.path() / "etc" / "valmond.defs").string();
  // The reason is taken from strerror, as its wording belongs to the C library and may differ
  // between systems.
  EXPECT_EQ(o.err, "OPEN: " + std::string(std::strerror(ENOENT)) + "\nWarning: Couldn't open " +
                       path + " file.\nUsing default values.\n");
}

TEST_F(ReadConfiguration, HomeComesFromTheRecordThenTheEnvironment) {
  TempDir other;
  std::filesystem::create_directories(other.path() / "etc");
  std::ofstream(other.path() / "etc" / "valmond.defs") << "LOCKS 77\n";
  TQ_INSTANCE_CONFIG c{};
  // A home path already in the record is used ahead of VEKHOME. The 77 exists only in this second
  // directory, so it proves which file was read, and the trailing slash on the path must do no
  // harm.
  std::snprintf(c.homePath, sizeof c.homePath, "%s/", other.path().c_str());
  EXPECT_EQ(read_configuration(&c, 1), 0);
  EXPECT_EQ(c.maxLocks, 77);

  // From here on neither the record nor the environment names a home. The call then fails silently
  // even without quiet, but the defaults and the temp path are filled in first.
  ScopedEnv no_home("VEKHOME", std::nullopt);
  TQ_INSTANCE_CONFIG none{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_configuration(&none, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(none.homePath, "");
  EXPECT_EQ(none.maxConnections, 64);
  EXPECT_STREQ(none.tmpPath, "/var/tmp/vek");
}

// Each row drops the variable that won in the row before, giving the order VEKTMP, TEMP, TMP and
// finally the fixed /tmp.
TEST(ConfigurationPaths, TempDirectoryChoice) {
  struct Case {
    const char* vektmp;
    const char* temp;
    const char* tmp;
    const char* want;
  } cases[] = {{"/a", "/b", "/c", "/a"},
               {nullptr, "/b", "/c", "/b"},
               {nullptr, nullptr, "/c", "/c"},
               {nullptr, nullptr, nullptr, "/tmp"}};
  TempHome home;
  // Empties the shipped file, whose TEMP line would otherwise win over all three variables.
  std::ofstream(home.path() / "etc" / "valmond.defs") << "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // A null in the table becomes nullopt, which stands for an unset variable and not for one set
    // to an empty string.
    ScopedEnv a("VEKTMP", c.vektmp ? std::optional<std::string>(c.vektmp) : std::nullopt);
    ScopedEnv b("TEMP", c.temp ? std::optional<std::string>(c.temp) : std::nullopt);
    ScopedEnv d("TMP", c.tmp ? std::optional<std::string>(c.tmp) : std::nullopt);
    TQ_INSTANCE_CONFIG config{};
    EXPECT_EQ(read_configuration(&config, 1), 0);
    EXPECT_STREQ(config.tmpPath, c.want);
  }
}

// One record passes through all the steps, so each expected path must overwrite what the step
// before left there. The inner blocks limit how long each environment setting lasts.
TEST(ConfigurationPaths, SinglePathFunctions) {
  TQ_INSTANCE_CONFIG c{};
  {
    ScopedEnv t("VEKTMP", std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_tmp_path(&c), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: VEKTMP: Setting temp directory to  /tmp\n");
    EXPECT_STREQ(c.tmpPath, "/tmp");
  }
  {
    ScopedEnv t("VEKTMP", "/scratch");
    EXPECT_EQ(get_tmp_path(&c), 0);
    EXPECT_STREQ(c.tmpPath, "/scratch");
  }
  {
    ScopedEnv h("VEKHOME", "/opt/vek");
    EXPECT_EQ(get_home_path(&c), 0);
    EXPECT_STREQ(c.homePath, "/opt/vek");
  }
  {
    ScopedEnv h("VEKHOME", std::nullopt);
    EXPECT_EQ(get_home_path(&c), -1);
    // The block before left "/opt/vek" here, so the empty string shows that a failed lookup clears
    // the old path.
    EXPECT_STREQ(c.homePath, "");
  }
  EXPECT_EQ(get_log_path(&c), 0);
  EXPECT_STREQ(c.logPath, "UNUSED");
  // A null record is refused with a code of its own, apart from the -1 for a missing home.
  EXPECT_EQ(read_configuration(nullptr, 0), -65);
}

TEST(ConfigurationPaths, ValidatePath) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  std::string with_slash = dir.path().string() + "/";
  // validate_path edits the text it is given, so it needs a writable copy, and the terminating
  // zero has to be added by hand because the string's iterators leave it out.
  std::vector<char> buf(with_slash.begin(), with_slash.end());
  buf.push_back('\0');
  EXPECT_EQ(validate_path(buf.data(), 1), 0);
  EXPECT_EQ(std::string(buf.data()), dir.path().string());  // the separator stays removed

  std::string file = (dir.path() / "file").string();
  testing::internal::CaptureStderr();
  // An entry that exists but is no directory gives -2. Passing 0 as the second argument lets the
  // message through, while the calls with 1 are the quiet form.
  EXPECT_EQ(validate_read_only_path(file.data(), 0), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), file + ", NOT A DIRECTORY!\n");

  std::string missing = (dir.path() / "missing").string();
  testing::internal::CaptureStderr();
  // When the path cannot be found the system's own error number comes back, which is positive, so
  // callers can tell it from the negative codes.
  EXPECT_EQ(validate_path(missing.data(), 0), ENOENT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), missing + ": " + std::strerror(ENOENT) + "\n");

  // In the root path the separator is the whole name. Removing it as in the first case would leave
  // an empty string, so it has to survive. The result depends on the rights of the user running
  // the test.
  char root[] = "/";
  const int r = validate_path(root, 1);
  EXPECT_TRUE(r == 0 || r == -2);  // a directory, writable or not
  EXPECT_STREQ(root, "/");
}

}  // namespace

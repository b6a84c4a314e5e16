// The environment files: dbinit.vek set and unset lines with their echo, services.vek's
// first entry, and the separator between home and "etc".
#include "vek/etc_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace {

using vek::test::ScopedEnv;
using vek::test::TempDir;

// Each test writes etc files below a throwaway home directory, passes that home to Etc_dbinit_set
// or Etc_service_get, and checks the return value with what the call left behind: process
// environment, standard error or the service buffer. The files must exist before the call, so
// write comes first except where a missing file is the subject. Environment variables are
// process-wide, so the dbinit tests pin the ones they depend on with ScopedEnv before calling.
class EtcFiles : public testing::Test {
 protected:
  // Opening the stream truncates, so a second write to the same name replaces the old text; the
  // service cases rely on that.
  void write(const char* name, const std::string& text) {
    std::filesystem::create_directories(dir_.path() / "etc");
    std::ofstream(dir_.path() / "etc" / name) << text;
  }
  std::string home() const { return dir_.path().string(); }
  TempDir dir_;
};

// Just two lines take effect: the set with an equals sign and the unset. The others are near
// misses that must change nothing.
const char* const kDbinit =
    "# environment of the instance\n"
    "\n"
    "set VEK_T_SET=one\n"
    "unset VEK_T_GONE\n"
    "export VEK_T_OTHER=x\n"
    "set VEK_T_NOEQUALS\n"
    "/* set VEK_T_COMMENTED=1\n"
    "set\n";

TEST_F(EtcFiles, DbinitSetsAndUnsets) {
  write("dbinit.vek", kDbinit);
  ScopedEnv set("VEK_T_SET", std::nullopt);
  // Given a value first, so that the null getenv afterwards proves a removal.
  ScopedEnv gone("VEK_T_GONE", "present");
  ScopedEnv echo("VEKDBECHO", std::nullopt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Etc_dbinit_set(home().c_str(), 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(std::getenv("VEK_T_SET"), nullptr);
  EXPECT_STREQ(std::getenv("VEK_T_SET"), "one");
  EXPECT_EQ(std::getenv("VEK_T_GONE"), nullptr);  // removed, not left set and empty
  EXPECT_EQ(std::getenv("VEK_T_OTHER"), nullptr);
  EXPECT_EQ(std::getenv("VEK_T_NOEQUALS"), nullptr);
  EXPECT_EQ(std::getenv("VEK_T_COMMENTED"), nullptr);
  // Unsetting what is not set is harmless and not counted.
  EXPECT_EQ(Etc_dbinit_set(home().c_str(), 0), 1);
}

TEST_F(EtcFiles, DbinitEchoesAppliedLines) {
  write("dbinit.vek", kDbinit);
  ScopedEnv set("VEK_T_SET", std::nullopt);
  // An empty value already turns the echo on: presence counts, not content.
  ScopedEnv echo("VEKDBECHO", "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Etc_dbinit_set((home() + "/").c_str(), 0), 1);
  const std::string path = home() + "/etc/dbinit.vek";  // one separator before "etc"
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nReading " + path + ":\n\nset VEK_T_SET=one\nunset VEK_T_GONE\n\n");
}

TEST_F(EtcFiles, DbinitMissingFile) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Etc_dbinit_set(home().c_str(), 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(EtcFiles, ServiceIsTheFirstEntry) {
  struct Case {
    const char* text;
    int result;
    const char* service;
  } cases[] = {
      {"# services\n/* old */\n\n  vek_inst extra words\nsecond\n", 0, "vek_inst"},
      {"# only comments\n/* none */\n", -1, ""},
      {"", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write("services.vek", c.text);
    // A fresh empty buffer per case, so a failing case must leave it empty.
    char service[ETC_SERVICE_NAME_SIZE] = "";
    EXPECT_EQ(Etc_service_get(home().c_str(), service), c.result);
    EXPECT_STREQ(service, c.service);
  }
  write("services.vek", std::string(300, 'x') + "\n");
  char service[ETC_SERVICE_NAME_SIZE] = "";
  EXPECT_EQ(Etc_service_get(home().c_str(), service), -1);  // does not fit
  // A missing file gives the same -1 as a file without an entry.
  std::filesystem::remove(dir_.path() / "etc" / "services.vek");
  EXPECT_EQ(Etc_service_get(home().c_str(), service), -1);
}

}  // namespace

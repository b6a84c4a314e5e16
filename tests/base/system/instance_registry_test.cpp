// An instance's registry values: the keys they land in, the protected administrator
// password, listing, deletion and the event-log source.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "outside/win32/win32.h"
#include "tests/support/test_support.h"
#include "vek/tqs_instance.h"

namespace {

// Each test gets a registry and machine key of its own in a temporary directory, reached through
// VEK_REGISTRY_ROOT and VEK_MACHINE_KEY. Values go in through the TQS_ calls and are checked from
// up to three sides: as handed out by get(), as stored, through raw Reg* calls on the same key,
// and as bytes on disk through all_bytes(). The split matters for the password, whose stored form
// must differ from the one handed out. The raw calls spell out the full key path, so a change of
// that path breaks these tests.
class InstanceRegistry : public ::testing::Test {
 protected:
  // Declared first because the initializers of root and key call dir.path(); members are built in
  // declaration order and destroyed in reverse.
  vek::test::TempDir dir;
  vek::test::ScopedEnv root{"VEK_REGISTRY_ROOT", (dir.path() / "reg").string()};
  // The key path lies beside reg and not below it, so all_bytes() scans stored values without the
  // key material.
  vek::test::ScopedEnv key{"VEK_MACHINE_KEY", (dir.path() / "keys" / "machine.key").string()};

  // Folds every nonzero return into "<fail>", so tests using it see that a read failed but not
  // with which code.
  static std::string get(const char* instance, const char* value) {
    char buf[TQS_KEY_VALUE_SIZE] = {};
    return TQS_GetKeyValue(instance, value, buf) == 0 ? buf : "<fail>";
  }
  // Every byte stored under the registry root, to look for clear text.
  std::string all_bytes() {
    std::string bytes;
    // The iterator throws when reg does not exist, so a value has to be stored before this is
    // called.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() / "reg")) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      // Binary mode and a std::string keep embedded zero bytes, so a later find() searches past
      // them.
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
  }
};

TEST_F(InstanceRegistry, ServiceValuesLandInTheInstanceKeyAndThePasswordIsProtected) {
  ASSERT_EQ(TQS_RegisterService("inst1", "First instance", "/opt/vek", "Sup3r-Secret", nullptr), 0);
  EXPECT_EQ(get("inst1", "DESCRIPTION"), "First instance");
  // The instance name is given in another case than at registration and the value name in lower
  // case: the lookup must ignore case in both.
  EXPECT_EQ(get("INST1", "vekhome"), "/opt/vek");
  EXPECT_EQ(get("inst1", "VEK_DBA_PASSWORD"), "Sup3r-Secret");
  EXPECT_EQ(get("inst1", "ORACLE_SID"), "<fail>");  // written only when given
  // get() has just returned this password in clear, so its absence here shows that it is opened
  // only on reading.
  EXPECT_EQ(all_bytes().find("Sup3r-Secret"), std::string::npos);

  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "Software\\KOLV\\Telmark\\Orvanta\\8.0\\Orvanta for Oracle\\inst1", 0,
                          KEY_READ, &k),
            0);
  DWORD type = 0;
  // With null data and size pointers the query reports only the value's type.
  EXPECT_EQ(RegQueryValueExA(k, "VEK_DBA_PASSWORD", nullptr, &type, nullptr, nullptr), 0);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  RegCloseKey(k);
}

TEST_F(InstanceRegistry, AClearPasswordOfAnEarlierInstallationReadsAsStored) {
  // Storing any value creates the instance key, which the raw open below needs.
  ASSERT_EQ(TQS_RegisterKey("old", "DESCRIPTION", "x"), 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "Software\\KOLV\\Telmark\\Orvanta\\8.0\\Orvanta for Oracle\\old", 0,
                          KEY_ALL_ACCESS, &k),
            0);
  // sizeof counts the terminator, so 9 bytes are stored for 8 characters. The type is REG_BINARY,
  // as for a protected password, so the type alone cannot tell the two apart.
  const char clear[] = "plain-pw";
  ASSERT_EQ(RegSetValueExA(k, "VEK_DBA_PASSWORD", 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(clear), sizeof clear),
            0);
  RegCloseKey(k);
  EXPECT_EQ(get("old", "VEK_DBA_PASSWORD"), "plain-pw");
}

TEST_F(InstanceRegistry, AProtectedPasswordThatDoesNotOpenIsRefused) {
  // The sealed value with one byte changed, and the sealed value of another machine's key:
  // neither is handed out, neither as stored nor in part.
  ASSERT_EQ(TQS_RegisterService("sealed", "Sealed", "/opt/vek", "Sup3r-Secret", nullptr), 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "Software\\KOLV\\Telmark\\Orvanta\\8.0\\Orvanta for Oracle\\sealed", 0,
                          KEY_ALL_ACCESS, &k),
            0);
  DWORD type = 0, size = 0;
  // The first query, without a buffer, gives the size; the second fills a vector of that size.
  ASSERT_EQ(RegQueryValueExA(k, "VEK_DBA_PASSWORD", nullptr, &type, nullptr, &size), 0);
  std::vector<BYTE> sealed(size);
  ASSERT_EQ(RegQueryValueExA(k, "VEK_DBA_PASSWORD", nullptr, &type, sealed.data(), &size), 0);
  std::vector<BYTE> altered = sealed;
  // Flipping one bit in the middle leaves length and type unchanged, so only the content can give
  // the change away.
  altered[altered.size() / 2] ^= 0x01;
  ASSERT_EQ(RegSetValueExA(k, "VEK_DBA_PASSWORD", 0, REG_BINARY, altered.data(),
                           static_cast<DWORD>(altered.size())),
            0);
  EXPECT_EQ(get("sealed", "VEK_DBA_PASSWORD"), "<fail>");
  // Putting the original bytes back must make the value readable again. That ties the failure to
  // the changed byte and leaves a good value for the check under another key.
  ASSERT_EQ(RegSetValueExA(k, "VEK_DBA_PASSWORD", 0, REG_BINARY, sealed.data(),
                           static_cast<DWORD>(sealed.size())),
            0);
  EXPECT_EQ(get("sealed", "VEK_DBA_PASSWORD"), "Sup3r-Secret");
  RegCloseKey(k);
  {
    vek::test::ScopedEnv other{"VEK_MACHINE_KEY", (dir.path() / "other" / "machine.key").string()};
    EXPECT_EQ(get("sealed", "VEK_DBA_PASSWORD"), "<fail>");
  }
}

TEST_F(InstanceRegistry, MissingValuesKeysAndOverlongValuesFail) {
  // A null instance addresses the level above the instances; the reads below show that an empty
  // name means the same level.
  ASSERT_EQ(TQS_RegisterKey(nullptr, "DESCRIPTION", "kind level"), 0);
  EXPECT_EQ(get(nullptr, "DESCRIPTION"), "kind level");
  EXPECT_EQ(get("", "DESCRIPTION"), "kind level");
  EXPECT_EQ(get(nullptr, "NOPE"), "<fail>");

  testing::internal::CaptureStderr();
  EXPECT_EQ(get("ghost", "DESCRIPTION"), "<fail>");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Error opening Software\\KOLV\\Telmark\\Orvanta\\8.0\\Orvanta for Oracle\\ghost key ("),
            std::string::npos);

  // The limit applies to reading, not writing: 264 characters come back whole, while 265 are
  // stored with code 0 and only get() fails.
  ASSERT_EQ(TQS_RegisterKey("long", "VEKHOME", std::string(264, 'h').c_str()), 0);
  EXPECT_EQ(get("long", "VEKHOME").size(), 264u);
  ASSERT_EQ(TQS_RegisterKey("long", "VEKHOME", std::string(265, 'h').c_str()), 0);
  EXPECT_EQ(get("long", "VEKHOME"), "<fail>");

  EXPECT_EQ(TQS_UnRegisterKey("long", "VEKHOME"), 0);
  EXPECT_EQ(get("long", "VEKHOME"), "<fail>");
}

TEST_F(InstanceRegistry, ListGivesEveryInstanceInOrderAndFailsWithoutADescription) {
  // Registered out of order, so the sorted result cannot simply be the order of creation.
  for (const char* n : {"charlie", "Alpha", "bravo"}) {
    ASSERT_EQ(TQS_RegisterService(n, n, "/h", "pw", "SID"), 0);
  }
  // Only bravo gets NLS_LANG. For charlie the missing value must come back as an empty string and
  // not fail the listing.
  ASSERT_EQ(TQS_RegisterKey("bravo", "NLS_LANG", "AMERICAN_AMERICA.WE8MSWIN1252"), 0);
  TQS_INSTANCE_INFO* recs[8] = {};
  int count = 0;
  ASSERT_EQ(TQS_ListService(nullptr, &count, recs), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(recs[0]->name, "Alpha");
  EXPECT_STREQ(recs[1]->name, "bravo");
  EXPECT_STREQ(recs[1]->nls_lang, "AMERICAN_AMERICA.WE8MSWIN1252");
  EXPECT_STREQ(recs[2]->name, "charlie");
  EXPECT_STREQ(recs[2]->home, "/h");
  EXPECT_STREQ(recs[2]->nls_lang, "");
  // Each record is a separate allocation that the caller releases with free().
  for (int i = 0; i < count; ++i) std::free(recs[i]);

  ASSERT_EQ(TQS_ListService("bravo", &count, recs), 0);
  EXPECT_EQ(count, 1);
  std::free(recs[0]);

  ASSERT_EQ(TQS_UnRegisterKey("bravo", "DESCRIPTION"), 0);
  // One instance without a description fails the whole listing, and the -7 shows that count is
  // left alone on failure.
  count = -7;
  EXPECT_EQ(TQS_ListService(nullptr, &count, recs), -1);
  EXPECT_EQ(count, -7);
}

TEST_F(InstanceRegistry, DeletingAnInstanceRemovesItsSubkeys) {
  ASSERT_EQ(TQS_RegisterService("gone", "d", "/h", "pw", nullptr), 0);
  // Backslashes nest keys, so the delete has to clear two levels below the instance.
  ASSERT_EQ(TQS_RegisterKey("gone\\sub\\deeper", "X", "y"), 0);
  EXPECT_EQ(TQS_DeleteInstanceKey("gone"), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get("gone", "DESCRIPTION"), "<fail>");
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  // An empty name means the level above all instances when reading, so deletion must refuse it.
  EXPECT_EQ(TQS_DeleteInstanceKey(""), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid Key name\n");
}

TEST_F(InstanceRegistry, EventLogSourceIsRegisteredAndRemoved) {
  EXPECT_EQ(TQS_RegisterEventLog("", "/bin/x"), -65);
  // The empty name is refused before anything is written: not even the registry root exists yet.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "reg"));
  ASSERT_EQ(TQS_RegisterEventLog("inst1", "/opt/vek/bin/valmond"), 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\inst1", 0,
                          KEY_READ, &k),
            0);
  DWORD types = 0;
  DWORD size = sizeof types;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(k, "TypesSupported", nullptr, &type,
                             reinterpret_cast<BYTE*>(&types), &size),
            0);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  // 7 is 1 + 2 + 4, the Windows event type bits for error, warning and information.
  EXPECT_EQ(types, 7u);
  RegCloseKey(k);
  EXPECT_EQ(TQS_UnRegisterEventLog("inst1"), 0);
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\inst1", 0,
                          KEY_READ, &k),
            0);
}

TEST_F(InstanceRegistry, AnotherUserCannotReadTheSecret) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  ASSERT_EQ(TQS_RegisterService("inst1", "d", "/h", "Sup3r-Secret", nullptr), 0);
  // The switch of user cannot be undone, so it happens in a child process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after setuid the process would no longer have the right to change it.
    // Exit code 10 keeps a failed switch apart from a password that was read.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    char buf[TQS_KEY_VALUE_SIZE] = {};
    std::fclose(stderr);
    // _exit skips destructors, so the child does not remove the temporary directory the parent
    // still uses.
    _exit(TQS_GetKeyValue("inst1", "VEK_DBA_PASSWORD", buf) == 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unprivileged user read the password";
}

}  // namespace

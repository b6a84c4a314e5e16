// The registry stand-in: names without regard to case, enumeration order, atomic values,
// deletion rules, and machine-scoped protection.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "outside/win32/win32.h"
#include "tests/support/test_support.h"

namespace {

// Gives each test a registry root and a machine key path of its own under a fresh temporary
// directory. The member order matters: root and key are built from dir, and members are destroyed
// in reverse, so both are gone before dir is.
class RegistryStandIn : public ::testing::Test {
 protected:
  vek::test::TempDir dir;
  vek::test::ScopedEnv root{"VEK_REGISTRY_ROOT", (dir.path() / "reg").string()};
  vek::test::ScopedEnv key{"VEK_MACHINE_KEY", (dir.path() / "keys" / "machine.key").string()};

  // Checks with EXPECT because ASSERT cannot be used in a function that returns a value. After a
  // failure the caller still gets k, which is null unless the call set it.
  HKEY create(const char* path) {
    HKEY k = nullptr;
    DWORD disp = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, &disp),
              ERROR_SUCCESS);
    return k;
  }
  // size goes in as the room in buf and comes back as the number of bytes stored, so the text
  // returned includes the terminating zero that was saved with it. Any error gives the missing
  // marker, also a value longer than the 64 bytes of buf.
  std::string text_value(HKEY k, const char* name) {
    char buf[64] = {};
    DWORD size = sizeof buf;
    DWORD type = 0;
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != 0) {
      return "<missing>";
    }
    return std::string(buf, size);
  }
};

TEST_F(RegistryStandIn, KeyAndValueNamesIgnoreCaseAndKeepTheirSpelling) {
  HKEY a = create("Software\\Acme\\Inst");
  const char text[] = "one";
  ASSERT_EQ(RegSetValueExA(a, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           sizeof text),
            ERROR_SUCCESS);
  HKEY b = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\acme\\INST", 0, KEY_READ, &b),
            ERROR_SUCCESS);
  // The value was stored with sizeof text, which is 4: three letters and the zero. The expected
  // string is given the same length, or it would be one byte short.
  EXPECT_EQ(text_value(b, "DESCRIPTION"), std::string("one", 4));

  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\ACME", 0, KEY_READ, &parent), 0);
  char name[256];
  DWORD room = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &room, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "Inst");
  for (HKEY k : {a, b, parent}) RegCloseKey(k);
}

TEST_F(RegistryStandIn, SubkeysEnumerateInCaseInsensitiveOrderThenRunOut) {
  HKEY base = create("Kinds");
  // Created as beta, Alpha, GAMMA, while plain byte order would be Alpha, GAMMA, beta. The
  // expected order differs from both, so only a comparison without case produces it.
  for (const char* n : {"beta", "Alpha", "GAMMA"}) RegCloseKey(create((std::string("Kinds\\") + n).c_str()));
  std::vector<std::string> seen;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD room = sizeof name;
    const LONG r = RegEnumKeyExA(base, i, name, &room, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) {
      EXPECT_EQ(r, ERROR_NO_MORE_ITEMS_STANDIN);
      break;
    }
    seen.emplace_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Alpha", "beta", "GAMMA"}));
  RegCloseKey(base);
}

TEST_F(RegistryStandIn, ValueRoomMissingValuesAndKeysGiveTheirErrors) {
  HKEY k = create("K");
  const BYTE data[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(RegSetValueExA(k, "Bin", 0, REG_BINARY, data, sizeof data), 0);
  BYTE small[2];
  DWORD size = sizeof small;
  DWORD type = 0;
  // Five bytes do not fit in two, so the call fails, yet size comes back as 5 and type is filled
  // in: a caller can make room and ask again.
  EXPECT_EQ(RegQueryValueExA(k, "bin", nullptr, &type, small, &size), ERROR_MORE_DATA_STANDIN);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(RegQueryValueExA(k, "absent", nullptr, &type, nullptr, &size), ENOENT);
  EXPECT_EQ(RegDeleteValueA(k, "BIN"), 0);
  EXPECT_EQ(RegDeleteValueA(k, "BIN"), ENOENT);
  HKEY none = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "No\\Such", 0, KEY_READ, &none), ENOENT);
  EXPECT_EQ(none, nullptr);
  RegCloseKey(k);
}

TEST_F(RegistryStandIn, AKeyWithSubkeysIsNotDeletedButAnEmptyOneIs) {
  // One call creates the whole path, so P and Child exist as well as Grand.
  RegCloseKey(create("P\\Child\\Grand"));
  HKEY p = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "P", 0, KEY_ALL_ACCESS, &p), 0);
  EXPECT_EQ(RegDeleteKeyA(p, "Child"), ENOTEMPTY);
  // Child can go only after its own subkey. The path is relative to p and may span more than one
  // level.
  EXPECT_EQ(RegDeleteKeyA(p, "child\\grand"), 0);
  EXPECT_EQ(RegDeleteKeyA(p, "CHILD"), 0);
  // Starts at 9 so that the 0 checked below can only have come from the call.
  DWORD subs = 9;
  ASSERT_EQ(RegQueryInfoKeyA(p, nullptr, nullptr, nullptr, &subs, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(subs, 0u);
  RegCloseKey(p);
}

TEST_F(RegistryStandIn, ProtectedDataComesBackHereAndFailsWhenChangedOrForeign) {
  const char secret[] = "dba-secret";
  DATA_BLOB in{sizeof secret, reinterpret_cast<BYTE*>(const_cast<char*>(secret))};
  DATA_BLOB sealed{};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &sealed));
  const std::string bytes(reinterpret_cast<char*>(sealed.pbData), sealed.cbData);
  EXPECT_EQ(bytes.find("dba-secret"), std::string::npos);

  DATA_BLOB out{};
  ASSERT_TRUE(CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.pbData), out.cbData),
            std::string(secret, sizeof secret));
  LocalFree(out.pbData);

  // One changed bit must be enough for a refusal. The same flip afterwards restores the data, so
  // the failure under the other key is due to the key alone.
  sealed.pbData[sealed.cbData - 1] ^= 1;
  EXPECT_FALSE(CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, 0, &out));
  sealed.pbData[sealed.cbData - 1] ^= 1;

  // Another machine has another key.
  vek::test::ScopedEnv other("VEK_MACHINE_KEY", (dir.path() / "other.key").string());
  EXPECT_FALSE(CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, 0, &out));
  LocalFree(sealed.pbData);
}

}  // namespace

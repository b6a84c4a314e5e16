// Name checks and case mapping: the name-character table, trimming, and upper-casing that
// leaves the trail bytes of multi-byte characters alone, with and without conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/system/codepage.h"
#include "vek/tqs_names.h"

namespace {

CODEPAGE_DESC page(int32_t id, int32_t kind, const char* name) {
  CODEPAGE_DESC d{};
  d.id = id;
  d.kind = kind;
  std::snprintf(d.name, sizeof d.name, "%s", name);
  return d;
}

TEST(NameCheck, AcceptsAndRefuses) {
  struct Case {
    std::string name;
    int32_t kind;
    int want;
  } cases[] = {
      {"ROADS_2", 0, 0},
      {"ROADS 2", 0, -1},
      {"roads-2", 0, 0},
      {std::string(14, 'A'), 0, 0},
      {std::string(15, 'A'), 0, -1},
      {std::string(32, 'A'), 1, 0},
      {std::string(33, 'A'), 1, -1},
      {"STRA\xC3\x9F"
       "E",
       1, 0},
      {"STRA\xC3\x9F"
       "E",
       0, -1},
      {"", 1, -1},
      {"A.B", 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " kind " + std::to_string(c.kind));
    EXPECT_EQ(TQS_name_check(c.name.c_str(), c.kind), c.want);
  }
  EXPECT_EQ(TQS_name_check(nullptr, 1), -1);
}

TEST(NameCheck, RemoveSpaces) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"\t a b \n", "a b"}, {"   ", ""}, {"x", "x"}, {"\rx\r", "\rx\r"}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string s = c.in;
    EXPECT_EQ(TQS_RemoveSpaces(s.data()), s.data());
    EXPECT_STREQ(s.c_str(), c.out);
  }
  EXPECT_EQ(TQS_RemoveSpaces(nullptr), nullptr);
}

TEST(CaseMapping, StepsOverMultiByteCharacters) {
  const CODEPAGE_DESC sjis = page(4, CODEPAGE_DOUBLE_BYTE, "sjis");
  const CODEPAGE_DESC big5 = page(1, CODEPAGE_DOUBLE_BYTE, "big5");
  const CODEPAGE_DESC euctw = page(2, CODEPAGE_EUC_TW, "tw_euc");
  const CODEPAGE_DESC latin = page(40, CODEPAGE_SINGLE_BYTE, "1252");
  struct Case {
    const CODEPAGE_DESC* cp;
    std::string in;
    std::string upper;
  } cases[] = {
      // Shift_JIS: 0x83 0x61 and 0x83 0x7A have lower-case-looking trail bytes.
      {&sjis, "user\x83\x61name\x83\x7A", "USER\x83\x61NAME\x83\x7A"},
      // Half-width katakana are single bytes: the letter after one is mapped.
      {&sjis, "\xB1x", "\xB1X"},
      {&big5, "a\xA4\x61z", "A\xA4\x61Z"},
      {&euctw, "a\x8E\xA2\xA1\x61z", "A\x8E\xA2\xA1\x61Z"},
      {&latin, "abc\xE4", "ABC\xE4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp->name);
    std::string s = c.in;
    EXPECT_EQ(std::string(TQS_ToUpper(s.data(), c.cp)), c.upper);
    // The inputs' letters are all lower case, so lower-casing restores them.
    EXPECT_EQ(std::string(TQS_ToLower(s.data(), c.cp)), c.in);
  }
}

TEST(CaseMapping, ThroughTheOwnCodePage) {
  // Own Shift_JIS, peer EUC-JP: the text arrives in EUC-JP and is upper-cased in Shift_JIS.
  CODEPAGE_INFO info{};
  info.own = page(4, CODEPAGE_DOUBLE_BYTE, "sjis");
  info.peer = page(5, CODEPAGE_DOUBLE_BYTE, "jpn_euc");
  info.convert = 1;
  info.to_peer = vek::cp::sjis_to_eucjp;
  info.to_native = vek::cp::eucjp_to_sjis;
  // EUC-JP 0xA5 0xE3 is Shift_JIS 0x83 0x83; 0xA4 0xE1 is 0x82 0xDF.
  char text[32] = "ab\xA5\xE3z\xA4\xE1";
  TQS_CpgToUpper(text, sizeof text, &info);
  EXPECT_STREQ(text, "AB\xA5\xE3Z\xA4\xE1");

  // Without conversion it is the plain code-page mapping.
  info.convert = 0;
  char plain[32] = "ab\x83\x61";
  char same[32] = "ab\x83\x61";
  TQS_CpgToUpper(plain, sizeof plain, &info);
  TQS_ToUpper(same, &info.own);
  EXPECT_STREQ(plain, same);
  EXPECT_STREQ(plain, "AB\x83\x61");
  TQS_CpgToLower(plain, sizeof plain, &info);
  EXPECT_STREQ(plain, "ab\x83\x61");
}

TEST(CaseMapping, ProcessLocaleMapping) {
  char s[] = "MiXeD_1";
  EXPECT_STREQ(TQS_UpperCase(s), "MIXED_1");
  EXPECT_STREQ(TQS_LowerCase(s), "mixed_1");
  EXPECT_EQ(TQS_UpperCase(nullptr), nullptr);
}

}  // namespace

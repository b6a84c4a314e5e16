// Code pages: the system pages, the set-up decisions, the shipped tables against glibc's
// iconv, and the Far-East converters over their whole defined ranges.
#include "base/system/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "vek/codepage.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::ScopedEnv;
using vek::test::TempHome;

// Converts bytes with glibc; nullopt when iconv refuses any of them.
std::optional<std::string> iconv_convert(const std::string& to, const std::string& from,
                                         const std::string& in) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string src = in;
  // One iconv call has to take the whole input, since nothing retries on a full buffer: four
  // output bytes for each input byte, plus eight spare that also serve the flush.
  std::string out(in.size() * 4 + 8, '\0');
  char* ip = src.data();
  size_t il = src.size();
  char* op = out.data();
  size_t ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  // Stateful pages (1255, 1258) hold a base character back until the end is flushed.
  if (r != static_cast<size_t>(-1)) r = iconv(cd, nullptr, nullptr, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || il != 0) return std::nullopt;
  out.resize(out.size() - ol);
  return out;
}

// Builds the descriptor that a test uses as its own side. The kind follows from the id alone: 2
// gives CODEPAGE_EUC_TW, 1 and 3 to 6 give CODEPAGE_DOUBLE_BYTE, any other id gives 1. So "sjis"
// with id 4 is double-byte and "1252" with id 40 is not.
CODEPAGE_DESC desc(const char* name) {
  CODEPAGE_DESC d{};
  d.id = vek::cp::id_of(name);
  d.kind = d.id == 2 ? CODEPAGE_EUC_TW : (d.id >= 1 && d.id <= 6 ? CODEPAGE_DOUBLE_BYTE : 1);
  std::snprintf(d.name, sizeof d.name, "%s", name);
  return d;
}

// One catalogue entry, addressed by position: word 0 is the page name and the stem of its table
// file, word 2 the Oracle name, word 5 the name for iconv, with "-" where there is none.
struct CatalogueRecord {
  std::array<std::string, 7> words;
};

// Groups the whitespace-separated words by seven, so line breaks carry no meaning. A last group of
// fewer words is dropped, and a file that cannot be opened gives an empty vector.
std::vector<CatalogueRecord> read_catalogue(const std::filesystem::path& home) {
  std::ifstream in(home / "locale" / "codepage" / "codepage.txt");
  std::vector<CatalogueRecord> out;
  CatalogueRecord r;
  size_t i = 0;
  std::string w;
  while (in >> w) {
    r.words[i++] = w;
    if (i == 7) {
      out.push_back(r);
      i = 0;
    }
  }
  return out;
}

// A null setting means the variable is unset, and ansi_flag chooses which of the two decides. A
// page of the wrong sort is not taken over: "437" as the ANSI setting gives 1252 and "1252" as the
// OEM setting gives 437, the same as when unset.
TEST(CodepageGet, MapsTheSystemPagesFromTheSettings) {
  struct Case {
    const char* ansi;
    const char* oem;
    int32_t ansi_flag;
    int32_t id;
    int32_t kind;
    const char* name;
  } cases[] = {
      {nullptr, nullptr, 1, 40, 1, "1252"}, {nullptr, nullptr, 0, 20, 1, "437"},
      {"950", nullptr, 1, 1, 2, "big5"},    {"932", nullptr, 1, 4, 2, "sjis"},
      {"1250", nullptr, 1, 38, 1, "1250"},  {"874", nullptr, 1, 48, 1, "th"},
      {"437", nullptr, 1, 40, 1, "1252"},   {"junk", nullptr, 1, 40, 1, "1252"},
      {nullptr, "1252", 0, 20, 1, "437"},   {nullptr, "720", 0, 35, 1, "720"},
      {nullptr, "949", 0, 6, 2, "ko"},      {nullptr, "850", 0, 21, 1, "850"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ansi ? c.ansi : "-") + "/" + (c.oem ? c.oem : "-"));
    ScopedEnv a("VEKANSICP", c.ansi ? std::optional<std::string>(c.ansi) : std::nullopt);
    ScopedEnv o("VEKOEMCP", c.oem ? std::optional<std::string>(c.oem) : std::nullopt);
    CODEPAGE_DESC d{};
    CODEPAGE_get(&d, c.ansi_flag);
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_STREQ(d.name, c.name);
  }
}

// Conversion is off when both sides are the same page, for 1252 with 88591 in either direction,
// when only one side is double-byte, when two double-byte pages have no converter between them
// (big5 and jpn_euc), and when the peer resolves to id 0. None of these is an error: the call
// still returns 0. In Oracle names the part up to the dot is ignored, and case does not matter.
TEST(CodepageSetup, DecidesWhetherToConvert) {
  TempHome home;
  struct Case {
    const char* own;
    const char* peer;
    int32_t column;
    int32_t peer_id;
    int32_t convert;
  } cases[] = {
      {"1252", "AMERICAN_AMERICA.WE8ISO8859P1", CODEPAGE_COLUMN_ORACLE, 7, 0},
      {"88591", "WE8MSWIN1252", CODEPAGE_COLUMN_ORACLE, 40, 0},
      {"437", "AMERICAN_AMERICA.WE8MSWIN1252", CODEPAGE_COLUMN_ORACLE, 40, 1},
      {"1252", "ZHT16BIG5", CODEPAGE_COLUMN_ORACLE, 1, 0},
      {"tw_euc", "big5", CODEPAGE_COLUMN_NAME, 1, 1},
      {"sjis", "x.ja16euc", CODEPAGE_COLUMN_ORACLE, 5, 1},
      {"big5", "jpn_euc", CODEPAGE_COLUMN_NAME, 5, 0},
      {"1252", "zhs16gbk", CODEPAGE_COLUMN_ORACLE, 3, 0},
      {"1252", "1252", CODEPAGE_COLUMN_NAME, 40, 0},
      {"1252", "AMERICAN_AMERICA.AL32UTF8", CODEPAGE_COLUMN_ORACLE, 0, 0},
      {"1250", "windows-1251", CODEPAGE_COLUMN_IANA, 39, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.own) + " <- " + c.peer);
    CODEPAGE_INFO info{};
    info.own = desc(c.own);
    ASSERT_EQ(CODEPAGE_valmoncpginit(c.peer, c.column, &info), 0);
    EXPECT_EQ(info.peer.id, c.peer_id);
    EXPECT_EQ(info.convert, c.convert);
    if (c.convert == 0) {
      EXPECT_EQ(info.to_peer, nullptr);
    }
  }
  // For multi-byte pairs the result is two functions, and comparing their addresses pins the
  // direction: with tw_euc as own page, to_peer has to be euctw_to_big5 and not its inverse.
  CODEPAGE_INFO tw{};
  tw.own = desc("tw_euc");
  ASSERT_EQ(CODEPAGE_valmoncpginit("big5", CODEPAGE_COLUMN_NAME, &tw), 0);
  EXPECT_EQ(tw.to_peer, &vek::cp::euctw_to_big5);
  EXPECT_EQ(tw.to_native, &vek::cp::big5_to_euctw);
  CODEPAGE_INFO sj{};
  sj.own = desc("sjis");
  ASSERT_EQ(CODEPAGE_valmoncpginit("JA16EUC", CODEPAGE_COLUMN_ORACLE, &sj), 0);
  EXPECT_EQ(sj.to_peer, &vek::cp::sjis_to_eucjp);
  EXPECT_EQ(sj.to_native, &vek::cp::eucjp_to_sjis);
}

TEST(CodepageSetup, ListenerBuildsOnlyTheOutgoingTableServerBoth) {
  TempHome home;
  CODEPAGE_INFO listener{};
  listener.own = desc("437");
  // A marker that no finished table would hold, as entries are byte values. It survives only if
  // the listener's set-up leaves the incoming table alone.
  listener.to_native_table[0] = 12345;
  ASSERT_EQ(CODEPAGE_valmoncpginit("WE8MSWIN1252", CODEPAGE_COLUMN_ORACLE, &listener), 0);
  ASSERT_EQ(listener.convert, 1);
  EXPECT_EQ(listener.to_native_table[0], 12345);
  EXPECT_EQ(listener.to_peer_table[0x80 - 0x80], 0xC7);  // C-cedilla
  EXPECT_EQ(listener.to_peer_table[0xB0 - 0x80], '?');   // light shade: not in 1252

  CODEPAGE_INFO server{};
  ASSERT_EQ(CODEPAGE_svrcpginit("WE8MSWIN1252", desc("437"), CODEPAGE_COLUMN_ORACLE, &server), 0);
  ASSERT_EQ(server.convert, 1);
  EXPECT_EQ(server.to_native_table[0xC7 - 0x80], 0x80);
  EXPECT_EQ(server.to_native_table[0x81 - 0x80], '?');  // undefined in 1252
  // In 1252 the byte 0xC7 is C-cedilla and 0x80 the euro sign. 437 has the first at 0x80 but no
  // euro, so that becomes "?". On the way back 0x80 turns into 0xC7 again, while "?" is plain
  // ASCII and stays: a lost character does not return.
  char text[] = "Gar\xC7on \x80";
  CODEPAGE_tonative(text, sizeof text, &server);
  EXPECT_STREQ(text, "Gar\x80on ?");
  CODEPAGE_tocpg(text, sizeof text, &server);
  EXPECT_STREQ(text, "Gar\xC7on ?");
}

TEST(CodepageSetup, ReportsMissingFiles) {
  {
    ScopedEnv no_home("VEKHOME", std::nullopt);
    CODEPAGE_INFO info{};
    info.own = desc("437");
    // Preset to 1 so that the check below proves that a failed set-up switches conversion off, and
    // not merely that the field began as zero.
    info.convert = 1;
    EXPECT_EQ(CODEPAGE_valmoncpginit("WE8MSWIN1252", 2, &info), TQ_CODEPAGE_CATALOGUE_ERROR);
    EXPECT_EQ(info.convert, 0);
  }
  TempHome home;
  {
    // The table goes first while the catalogue still stands, so the peer name is found and the
    // failure comes from the table. With the catalogue removed as well, the same call fails
    // earlier and with the other code.
    std::filesystem::remove(home.path() / "locale" / "codepage" / "1252.txt");
    CODEPAGE_INFO info{};
    info.own = desc("437");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CODEPAGE_valmoncpginit("WE8MSWIN1252", 2, &info), TQ_CODEPAGE_TABLE_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("OPEN: "), std::string::npos);
    EXPECT_EQ(info.convert, 0);
    EXPECT_EQ(info.to_peer, nullptr);
  }
  {
    std::filesystem::remove(home.path() / "locale" / "codepage" / "codepage.txt");
    CODEPAGE_INFO info{};
    info.own = desc("437");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CODEPAGE_valmoncpginit("WE8MSWIN1252", 2, &info), TQ_CODEPAGE_CATALOGUE_ERROR);
    testing::internal::GetCapturedStderr();
  }
}

// Building a table needs a temporary file in the directory that VEKTMP names. An empty directory
// after a successful set-up shows that the file was removed again.
TEST(CodepageSetup, JoinsThroughATemporaryFileThatGoesAway) {
  TempHome home;
  vek::test::TempDir tmp;
  {
    ScopedEnv vektmp("VEKTMP", tmp.path().string());
    CODEPAGE_INFO info{};
    ASSERT_EQ(CODEPAGE_svrcpginit("CL8MSWIN1251", desc("866"), CODEPAGE_COLUMN_ORACLE, &info), 0);
    EXPECT_EQ(info.convert, 1);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
  ScopedEnv vektmp("VEKTMP", (tmp.path() / "missing").string());
  CODEPAGE_INFO info{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(CODEPAGE_svrcpginit("CL8MSWIN1251", desc("866"), CODEPAGE_COLUMN_ORACLE, &info),
            TQ_CODEPAGE_TABLE_ERROR);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mkstemp"), std::string::npos);
  EXPECT_EQ(info.convert, 0);
}

// build_table joins two files on the Unicode value: entry i is the byte of the second page that
// holds the same character as byte 0x80 + i of the first. Here a's 0x80 is U+00C4, found in b at
// 0x82, and a's 0x81 is U+00E9, found in b at 0x80.
TEST(CodepageTables, BuildFromSmallFiles) {
  vek::test::TempDir dir;
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir.path() / (std::string(name) + ".txt")) << text;
  };
  // b: 0x80 and 0x81 both hold U+00E9; the first one counts.
  write("b", "80 00e9\n81 00E9\n82 00C4\n");
  write("a", "80 00C4\n81 00e9\n82 2022\n");  // only three entries
  std::array<int32_t, 128> table{};
  // Zero is not an expected entry, so the "?" checks on 3 and 127 show that slots past the end of
  // a's file are written and not left as they were.
  table.fill(0);
  ASSERT_TRUE(vek::cp::build_table(dir.path().string(), "a", "b", table));
  EXPECT_EQ(table[0], 0x82);
  EXPECT_EQ(table[1], 0x80);
  EXPECT_EQ(table[2], '?');    // no bullet in b
  EXPECT_EQ(table[3], '?');    // a's file ends: no counterpart
  EXPECT_EQ(table[127], '?');

  // The number in the message counts from 0, so the second line, whose value is not hexadecimal,
  // is reported as entry 1.
  write("bad", "80 00e9\n81 zz\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vek::cp::build_table(dir.path().string(), "a", "bad", table));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bad entry 1"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vek::cp::build_table(dir.path().string(), "missing", "b", table));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("OPEN: "), std::string::npos);
}

TEST(CodepageFiles, CatalogueAndTablesAreComplete) {
  TempHome home;
  const auto records = read_catalogue(home.path());
  ASSERT_EQ(records.size(), 47u);
  std::set<std::string> placeholders;
  for (const auto& r : records) {
    SCOPED_TRACE(r.words[0]);
    for (const auto& w : r.words) EXPECT_LE(w.size(), 14u);
    const int32_t id = vek::cp::id_of(r.words[0]);
    if (r.words[0] != "th") {
      EXPECT_GT(id, 0);
    }
    if (id >= 1 && id <= 6) continue;
    std::ifstream in(home.path() / "locale" / "codepage" / (r.words[0] + ".txt"));
    ASSERT_TRUE(in);
    std::string b;
    std::string u;
    int i = 0;
    while (in >> b >> u) {
      // The bytes have to run from 0x80 upwards without a gap, so a missing, doubled or swapped
      // line shows up where it stands.
      EXPECT_EQ(std::stoi(b, nullptr, 16), 0x80 + i);
      const int value = std::stoi(u, nullptr, 16);
      if (value >= 0xE000 && value <= 0xF8FF) {
        // Values in the private use area stand for bytes that a page leaves undefined. They have
        // to differ across the whole set of files, because tables are joined on this value: if two
        // pages shared one, an undefined byte would convert to another undefined byte instead of
        // "?".
        EXPECT_TRUE(placeholders.insert(u).second) << u;
      }
      ++i;
    }
    EXPECT_EQ(i, 128);
  }
}

// Every single-byte page of the catalogue converted to every other one agrees with glibc:
// the character where the target has it, else "?"; and converting back restores it.
TEST(CodepageTables, EveryPairAgreesWithIconv) {
  TempHome home;
  std::vector<CatalogueRecord> pages;
  for (const auto& r : read_catalogue(home.path())) {
    const int32_t id = vek::cp::id_of(r.words[0]);
    if (id >= 7) pages.push_back(r);
  }
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
  for (const auto& a : pages) {
    for (const auto& b : pages) {
      if (&a == &b) continue;
      CODEPAGE_INFO info{};
      ASSERT_EQ(CODEPAGE_svrcpginit(b.words[2].c_str(), desc(a.words[0].c_str()),
                                    CODEPAGE_COLUMN_ORACLE, &info),
                0);
      if (info.convert == 0) continue;  // 1252 and 88591, or a page without an Oracle name
      SCOPED_TRACE(a.words[0] + " -> " + b.words[0]);
      std::string text = all;
      CODEPAGE_tocpg(text.data(), static_cast<int32_t>(text.size() + 1), &info);
      for (int i = 0; i < 128; ++i) {
        const std::string one(1, static_cast<char>(0x80 + i));
        std::optional<std::string> want;
        if (a.words[5] != "-" && b.words[5] != "-") {
          want = iconv_convert(b.words[5], a.words[5], one);
          // A byte table holds single high bytes only (glibc may decompose, as 1258 does).
          if (want && (want->size() != 1 || static_cast<unsigned char>((*want)[0]) < 0x80)) {
            want = "?";
          }
          if (!want) want = "?";
          ASSERT_EQ(text.substr(static_cast<size_t>(i), 1), *want) << "byte " << 0x80 + i;
        }
        // A "?" has lost its character and cannot return. Any other result has to lead back to the
        // starting byte, which fails if two bytes of the first page share one target.
        if (text[static_cast<size_t>(i)] != '?') {
          std::string back = text.substr(static_cast<size_t>(i), 1);
          CODEPAGE_tonative(back.data(), 2, &info);
          EXPECT_EQ(back, one) << "byte " << 0x80 + i;
        }
      }
    }
  }
}

TEST(CodepageSjis, ConvertsTheDefinedRangeAndBack) {
  // Checks iconv itself first. 0x88 0x9F is row 16, cell 1 of JIS X 0208, and EUC-JP adds 0xA0 to
  // both numbers: 16 gives 0xB0 and 1 gives 0xA1.
  EXPECT_EQ(iconv_convert("EUC-JP", "SHIFT_JIS", "\x88\x9F"), "\xB0\xA1");
  int checked = 0;
  for (int s1 = 0x81; s1 <= 0xEA; ++s1) {
    if (s1 > 0x9F && s1 < 0xE0) continue;
    for (int s2 = 0x40; s2 <= 0xFC; ++s2) {
      if (s2 == 0x7F) continue;
      const std::string sjis{static_cast<char>(s1), static_cast<char>(s2)};
      std::array<char, 8> buf{};
      std::memcpy(buf.data(), sjis.data(), 2);
      vek::cp::sjis_to_eucjp(buf.data(), buf.size(), nullptr);
      const std::string euc(buf.data());
      ASSERT_EQ(euc.size(), 2u);
      // glibc decides only for the pairs it defines. The others must still give two bytes and
      // convert back to the starting pair.
      if (const auto want = iconv_convert("EUC-JP", "SHIFT_JIS", sjis)) {
        ASSERT_EQ(euc, *want) << std::hex << s1 << " " << s2;
        ++checked;
      }
      vek::cp::eucjp_to_sjis(buf.data(), buf.size(), nullptr);
      ASSERT_EQ(std::string(buf.data()), sjis) << std::hex << s1 << " " << s2;
    }
  }
  // The loops try 42 lead bytes with 188 trail bytes each, 7896 pairs. The floor makes sure that
  // glibc really confirmed the bulk of them and did not refuse them silently.
  EXPECT_GT(checked, 6800);
  for (int k = 0xA1; k <= 0xDF; ++k) {
    std::array<char, 4> buf = {static_cast<char>(k), 0, 0, 0};
    vek::cp::sjis_to_eucjp(buf.data(), buf.size(), nullptr);
    ASSERT_EQ(std::string(buf.data()), (std::string{'\x8E', static_cast<char>(k)}));
    vek::cp::eucjp_to_sjis(buf.data(), buf.size(), nullptr);
    ASSERT_EQ(std::string(buf.data()), std::string(1, static_cast<char>(k)));
  }
}

TEST(CodepageSjis, GrowthStopsAtTheCapacity) {
  std::array<char, 32> buf{};
  // 31 characters would need 62 bytes, and a capacity of 32 leaves 31 beside the terminator. The
  // output has to end at 30, because a cut inside a pair would leave a stray 0x8E.
  std::string text(31, '\xB1');  // half-width katakana: each becomes two bytes
  std::memcpy(buf.data(), text.data(), text.size());
  vek::cp::sjis_to_eucjp(buf.data(), buf.size(), nullptr);
  EXPECT_EQ(std::strlen(buf.data()), 30u);  // 15 whole characters; the 16th would not fit
  std::string odd = "ab\x88";               // a lead byte without its trail
  std::array<char, 8> b2{};
  std::memcpy(b2.data(), odd.data(), odd.size());
  // A trailing lead byte is dropped here, whereas the Big5 and EUC-TW converters tested below turn
  // it into "?".
  vek::cp::sjis_to_eucjp(b2.data(), b2.size(), nullptr);
  EXPECT_STREQ(b2.data(), "ab");
}

std::string glibc_euctw(const std::string& s) {
  // glibc writes plane 15 as 0x8E 0xAF; this system writes it 0x8E 0xB0.
  std::string out = s;
  if (out.size() == 4 && out[0] == '\x8E' && out[1] == '\xAF') out[1] = '\xB0';
  return out;
}

// The expected value goes through glibc in two steps, Big5 to UCS-2 to EUC-TW. It counts only if
// the character is one UCS-2 unit and its EUC-TW form has two bytes or lies in plane 1, 2, 3 or
// 15; otherwise the converter has to answer with a single "?".
TEST(CodepageBig5, ConvertsTheDefinedRangeToEucTwAndBack) {
  int mapped = 0;
  int unmapped = 0;
  for (int lead = 0x88; lead <= 0xFE; ++lead) {
    if (lead == 0x8C) continue;
    for (int t = 0x40; t <= 0xFE; ++t) {
      if (t > 0x7E && t < 0xA1) continue;
      const std::string big5{static_cast<char>(lead), static_cast<char>(t)};
      std::array<char, 16> buf{};
      std::memcpy(buf.data(), big5.data(), 2);
      vek::cp::big5_to_euctw(buf.data(), buf.size(), nullptr);
      const std::string euc(buf.data());
      const auto ucs = iconv_convert("UCS-2LE", "BIG5-HKSCS", big5);
      std::optional<std::string> want;
      if (ucs && ucs->size() == 2) want = iconv_convert("EUC-TW", "UCS-2LE", *ucs);
      if (want && (want->size() == 2 ||
                   (want->size() == 4 &&
                    std::string("\xA1\xA2\xA3\xAF").find((*want)[1]) != std::string::npos))) {
        ASSERT_EQ(euc, glibc_euctw(*want)) << std::hex << lead << " " << t;
        ++mapped;
        vek::cp::euctw_to_big5(buf.data(), buf.size(), nullptr);
        // Back to Big5: the same character, written as glibc would write it.
        std::array<char, 16> direct{};
        // The pair to expect is worked out from the character and not taken from the loop, because
        // two Big5 codes can stand for one character and only one of them comes back.
        const auto expect_back = iconv_convert("BIG5-HKSCS", "UCS-2LE", *ucs);
        ASSERT_TRUE(expect_back);
        std::memcpy(direct.data(), expect_back->data(), expect_back->size());
        ASSERT_STREQ(buf.data(), direct.data()) << std::hex << lead << " " << t;
      } else {
        ASSERT_EQ(euc, "?") << std::hex << lead << " " << t;
        ++unmapped;
      }
    }
  }
  EXPECT_GT(mapped, 13000);
  EXPECT_GT(unmapped, 0);
}

// Bytes that form no character are replaced piece by piece: the cut form 0x8E 0xA2 gives one "?"
// for each byte, and the four bytes with the 0xAF marker give three.
TEST(CodepageBig5, EucTwEdgeForms) {
  struct Case {
    std::string in;
    std::string big5;
  } cases[] = {
      {"A\xC4\xA1z", "A\xA4\x40z"},      // plane 1, two-byte form
      {"\x8E\xA1\xC4\xA1", "\xA4\x40"},  // plane 1, four-byte form
      {"\x8E\xAF\xA1\xA1", "???"},       // glibc's plane-15 marker is not ours
      {"\xA4", "?"},                     // lone lead byte
      {"\x8E\xA2", "??"},                // cut four-byte form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::array<char, 16> buf{};
    std::memcpy(buf.data(), c.in.data(), c.in.size());
    vek::cp::euctw_to_big5(buf.data(), buf.size(), nullptr);
    EXPECT_EQ(std::string(buf.data()), c.big5);
  }
}

TEST(CodepageBig5, LargeCapacityUsesTheAllocatedWorkArea) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\xA4\x40";
  std::vector<char> buf(text.size() + 1);
  std::memcpy(buf.data(), text.data(), text.size());
  vek::cp::big5_to_euctw(buf.data(), static_cast<int32_t>(buf.size()), nullptr);
  std::string want;
  for (int i = 0; i < 300; ++i) want += "\xC4\xA1";
  EXPECT_EQ(std::string(buf.data()), want);
  // A small buffer keeps only whole characters.
  std::array<char, 6> small{};
  std::memcpy(small.data(), "\xA4\x40\xA4\x40\xA4", 5);
  vek::cp::big5_to_euctw(small.data(), small.size(), nullptr);
  EXPECT_EQ(std::string(small.data()), "\xC4\xA1\xC4\xA1?");  // the lone lead byte: "?"
  std::array<char, 5> tight{};
  std::memcpy(tight.data(), "\xA4\x40\xA4\x40", 4);
  vek::cp::big5_to_euctw(tight.data(), tight.size(), nullptr);
  EXPECT_EQ(std::string(tight.data()), "\xC4\xA1\xC4\xA1");
}

// The answer is a class and not a count of trailing bytes: 0x8E followed by 0xA2 or 0xAE gives 2,
// although that form has four bytes, and followed by 0xA1 it gives 1 like an ordinary lead. The
// byte 0xB1 is a katakana of its own in sjis but a lead in big5.
TEST(CodepageLeadByte, ClassifiesByKind) {
  const CODEPAGE_DESC sjis = desc("sjis");
  const CODEPAGE_DESC big5 = desc("big5");
  const CODEPAGE_DESC euctw = desc("tw_euc");
  const CODEPAGE_DESC latin = desc("1252");
  struct Case {
    const CODEPAGE_DESC* cp;
    int byte;
    int next;
    int want;
  } cases[] = {
      {&latin, 0xE4, 0, 0},    {&sjis, 0x41, 0, 0},     {&sjis, 0xB1, 0, 0},
      {&sjis, 0x88, 0x9F, 1},  {&big5, 0xB1, 0x40, 1},  {&euctw, 0x8E, 0xA2, 2},
      {&euctw, 0x8E, 0xAE, 2}, {&euctw, 0x8E, 0xA1, 1}, {&euctw, 0xC4, 0xA1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cp->name) + " " + std::to_string(c.byte));
    EXPECT_EQ(CODEPAGE_isleadbyte(c.cp, c.byte, c.next), c.want);
  }
}

}  // namespace

// The file-backed hash table: slot counts, sizing, the operations and their chains, the page
// cache under eviction, and kept files with their header image.
#include "base/system/hash_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using namespace vek::ht;
using vek::test::TempDir;

// Restores the process-wide cache settings after a test changes them.
struct CacheSettings {
  // Zeros bring back the defaults. Being a destructor, this also runs when an ASSERT leaves the
  // test early, so later tests do not inherit a tiny cache.
  ~CacheSettings() { htsetcache(0, 0); }
};

// Builds a record of a 4-byte key and a 4-byte value without a terminator. Both texts must have at
// least 4 characters, and the tables using it need key length 4 and record length 8.
std::array<char, 8> rec(const char* key4, const char* value4) {
  std::array<char, 8> r{};
  std::memcpy(r.data(), key4, 4);
  std::memcpy(r.data() + 4, value4, 4);
  return r;
}

// The slot count is the smallest list entry not below the request: 101 stays 101, while 102 moves
// up to 1103.
TEST(HashFileSlots, NextPrimeFollowsTheList) {
  struct Case {
    int32_t n;
    int32_t slots;
  } cases[] = {{0, 101},           {101, 101},         {102, 1103},       {180, 1103},
               {1103, 1103},       {2112, 3109},       {100103, 100103},  {100104, 155119},
               {3210101, 3210101}, {3210102, 4456321}, {4456322, 9665881}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(next_prime(c.n), c.slots);
  }
}

TEST(HashFileSlots, SizesTheCodePageTable) {
  TempDir dir;
  HTABLE* t = htopen((dir.path() / "t").c_str(), 0, 4, 6, 180);
  ASSERT_NE(t, nullptr);
  const HtHeader& h = htheader(t);
  // A request for 180 gives 1103 slots. A 1024-byte page holds 1024 / 6 = 170 records, and 1103 /
  // 170 rounds up to 7 pages, few enough to be cached together.
  EXPECT_EQ(h.slots, 1103);
  EXPECT_EQ(h.records_per_page, 170);
  EXPECT_EQ(h.pages, 7);
  EXPECT_EQ(h.cache_pages, 7);
  EXPECT_EQ(htclose(t), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "t"));  // temporary: removed at close
}

TEST(HashFileSlots, SetCacheReturnsThePreviousProduct) {
  CacheSettings restore;
  EXPECT_EQ(htsetcache(2, 64), 31 * 1024);
  // The call returns the product in force before it. The next line shows that the refused -1 left
  // the defaults of 31 pages of 1024 bytes, not the earlier 2 and 64.
  EXPECT_EQ(htsetcache(-1, 0), 2 * 64);
  EXPECT_EQ(htsetcache(0, 0), 31 * 1024);
}

TEST(HashFileOps, InsertFindFetchAndRefusals) {
  TempDir dir;
  HTABLE* t = htopen((dir.path() / "t").c_str(), 0, 4, 8, 101);
  ASSERT_NE(t, nullptr);
  auto a = rec("keyA", "1111");
  // A successful search returns the slot number plus one, which leaves 0 free to mean refused or
  // not found.
  const int32_t slot = htsearch(t, a.data(), kHtInsert);
  ASSERT_GT(slot, 0);
  auto again = rec("keyA", "2222");
  EXPECT_EQ(htsearch(t, again.data(), kHtInsert), 0);  // present, no flags: refused
  auto probe = rec("keyA", "????");
  EXPECT_EQ(htsearch(t, probe.data(), kHtFetch), slot);
  EXPECT_EQ(std::string(probe.data(), 8), "keyA1111");  // the stored record stayed
  auto missing = rec("keyB", "????");
  EXPECT_EQ(htsearch(t, missing.data(), kHtFind), 0);
  EXPECT_EQ(htsearch(t, missing.data(), kHtFetch), 0);

  // Here 0 means the key was already there, and the stored record replaces the caller's bytes. A
  // positive result means the record was inserted.
  auto foi = rec("keyA", "3333");
  EXPECT_EQ(htsearch(t, foi.data(), kHtFindOrInsert), 0);
  EXPECT_EQ(std::string(foi.data(), 8), "keyA1111");
  auto fresh = rec("keyC", "4444");
  EXPECT_GT(htsearch(t, fresh.data(), kHtFindOrInsert), 0);

  // Fetching by slot takes the zero-based slot number from the first four bytes of the record,
  // hence slot - 1, and overwrites them with the stored record.
  std::array<char, 8> by_slot{};
  int32_t n = slot - 1;
  std::memcpy(by_slot.data(), &n, 4);
  EXPECT_EQ(htsearch(t, by_slot.data(), kHtFetchBySlot), slot);
  EXPECT_EQ(std::string(by_slot.data(), 8), "keyA1111");
  // The slots run from 0 to 100, so 101 is the first number outside the table and gives -1; an
  // empty slot inside it gives 0.
  n = 101;
  std::memcpy(by_slot.data(), &n, 4);
  EXPECT_EQ(htsearch(t, by_slot.data(), kHtFetchBySlot), -1);
  n = (slot % 101 + 50) % 101;  // some slot nobody used
  std::memcpy(by_slot.data(), &n, 4);
  EXPECT_EQ(htsearch(t, by_slot.data(), kHtFetchBySlot), 0);
  EXPECT_EQ(htclose(t), 0);
}

TEST(HashFileOps, OverwriteFlagReplaces) {
  TempDir dir;
  HTABLE* t = htopen((dir.path() / "t").c_str(), kHtOverwrite, 4, 8, 101);
  ASSERT_NE(t, nullptr);
  auto a = rec("keyA", "1111");
  const int32_t slot = htsearch(t, a.data(), kHtInsert);
  auto b = rec("keyA", "2222");
  // Replacing keeps the record in its slot, so the result is the same positive number as for the
  // first insert, not the 0 of a table without the flag.
  EXPECT_EQ(htsearch(t, b.data(), kHtInsert), slot);
  auto probe = rec("keyA", "????");
  htsearch(t, probe.data(), kHtFetch);
  EXPECT_EQ(std::string(probe.data(), 8), "keyA2222");
  htclose(t);
}

TEST(HashFileOps, DuplicatesAreChained) {
  TempDir dir;
  HTABLE* t = htopen((dir.path() / "t").c_str(), kHtDuplicates, 4, 8, 101);
  ASSERT_NE(t, nullptr);
  std::array<int32_t, 3> slots{};
  const char* values[] = {"0001", "0002", "0003"};
  for (size_t i = 0; i < 3; ++i) {
    auto r = rec("dupe", values[i]);
    slots[i] = htsearch(t, r.data(), kHtInsert);
    ASSERT_GT(slots[i], 0);
  }
  auto r = rec("dupe", "????");
  EXPECT_EQ(htsearch(t, r.data(), kHtFetch), slots[0]);
  EXPECT_EQ(std::string(r.data() + 4, 4), "0001");
  // Fetch positions the scan at the first duplicate, and each next copies out one more in
  // insertion order. Its result describes the record after the copied one: the third's slot with
  // "0002", 0 with "0003" because nothing follows, and -2 once the chain is used up.
  EXPECT_EQ(htsearch(t, r.data(), kHtNext), slots[2] - 1);  // the third one's slot number
  EXPECT_EQ(std::string(r.data() + 4, 4), "0002");
  EXPECT_EQ(htsearch(t, r.data(), kHtNext), 0);
  EXPECT_EQ(std::string(r.data() + 4, 4), "0003");
  EXPECT_EQ(htsearch(t, r.data(), kHtNext), -2);
  htclose(t);
}

TEST(HashFileOps, FullTableReportsMinusOne) {
  TempDir dir;
  HTABLE* t = htopen((dir.path() / "t").c_str(), 0, 4, 8, 1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(htheader(t).slots, 101);
  // The request for one record was rounded up to 101 slots, so exactly 101 distinct keys, "0000"
  // to "0100", fill the table.
  for (int i = 0; i < 101; ++i) {
    char key[12];  // room for any int, so the compiler sees no truncation
    std::snprintf(key, sizeof key, "%04d", i);
    auto r = rec(key, "xxxx");
    ASSERT_GT(htsearch(t, r.data(), kHtInsert), 0);
  }
  auto extra = rec("more", "xxxx");
  EXPECT_EQ(htsearch(t, extra.data(), kHtInsert), -1);
  EXPECT_EQ(htsearch(t, extra.data(), kHtFind), -1);  // absent from a full table
  htclose(t);
}

// A small cache over many pages: every record must survive eviction and write-back.
TEST(HashFileCache, EvictionKeepsEveryRecord) {
  CacheSettings restore;
  htsetcache(2, 64);
  TempDir dir;
  const auto path = dir.path() / "kept";
  // The 3000 requested become 3109 slots; at 64 / 8 = 8 records a page that is 389 pages sharing 2
  // cache pages, so nearly every access evicts one.
  HTABLE* t = htopen(path.c_str(), kHtKeep, 4, 8, 3000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(htheader(t).cache_pages, 2);
  EXPECT_EQ(htheader(t).records_per_page, 8);
  std::map<std::string, std::string> want;
  std::mt19937 rng(7);
  for (int i = 0; i < 2500; ++i) {
    char key[12];  // room for any int, so the compiler sees no truncation
    char val[12];
    std::snprintf(key, sizeof key, "%04u", static_cast<unsigned>(rng() % 10000));
    std::snprintf(val, sizeof val, "%04d", i % 10000);
    auto r = rec(key, val);
    // Random keys repeat, and a repeated insert is refused with 0 while the first value stays.
    // Only accepted inserts may enter the expected map.
    if (htsearch(t, r.data(), kHtInsert) > 0) want[key] = val;
  }
  // A failed ASSERT leaves only this lambda, not the test. It runs once through the live cache and
  // once after reopening, when the records must come from the file.
  auto check = [&](HTABLE* table) {
    for (const auto& [k, v] : want) {
      auto r = rec(k.c_str(), "????");
      ASSERT_GT(htsearch(table, r.data(), kHtFetch), 0) << k;
      ASSERT_EQ(std::string(r.data() + 4, 4), v) << k;
    }
  };
  check(t);
  ASSERT_EQ(htclose(t), 0);
  ASSERT_TRUE(std::filesystem::exists(path));

  // With the defaults back in force, the 2 cache pages seen after reopening can only come from the
  // stored header.
  htsetcache(0, 0);
  HTABLE* again = htopen(path.c_str(), kHtOpenExisting | kHtKeep, 4, 8, 3000);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(htheader(again).slots, 3109);
  EXPECT_EQ(htheader(again).cache_pages, 2);  // taken from the file
  check(again);
  htclose(again);
}

TEST(HashFileKept, HeaderImageAndForeignHeader) {
  TempDir dir;
  const auto path = dir.path() / "kept";
  HTABLE* t = htopen(path.c_str(), kHtKeep, 4, 6, 180);
  ASSERT_NE(t, nullptr);
  std::array<char, 6> r = {'0', '0', 'e', '9', 'e', '9'};
  const int32_t slot = htsearch(t, r.data(), kHtInsert);
  ASSERT_GT(slot, 0);
  ASSERT_EQ(htclose(t), 0);

  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  // Header, then 7 pages of 170 records of 6 bytes and 170 count bytes.
  ASSERT_EQ(bytes.size(), 184u + 7u * 170u * 7u);
  // The header begins with the path the table was opened under; the rename below makes this text
  // disagree with the file's name.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), path.string());
  auto word = [&](size_t off) {
    return static_cast<int32_t>(bytes[off] | bytes[off + 1] << 8 | bytes[off + 2] << 16 |
                                bytes[off + 3] << 24);
  };
  EXPECT_EQ(word(128), kHtKeep);
  EXPECT_EQ(word(136), 7);     // cache pages
  EXPECT_EQ(word(144), 4);     // key length
  EXPECT_EQ(word(148), 6);     // record length
  EXPECT_EQ(word(152), 170);   // records per page
  EXPECT_EQ(word(156), 7);     // pages
  EXPECT_EQ(word(160), 1103);  // slots
  // Each page takes 170 * 7 = 1190 bytes, records first, then one count byte per record. For a
  // returned slot of 345, s is 344: page 2, entry 4, so the page starts at 2564, the record at
  // 2588 and its count byte at 3588.
  const auto s = static_cast<size_t>(slot - 1);
  const size_t page = s / 170;
  const size_t at = 184 + page * 170 * 7;
  EXPECT_EQ(std::memcmp(&bytes[at + (s % 170) * 6], "00e9e9", 6), 0);
  EXPECT_EQ(bytes[at + 170 * 6 + s % 170], 1);

  // The same file under another name is not this table: a new, empty one.
  const auto moved = dir.path() / "other";
  std::filesystem::rename(path, moved);
  // Opened without the keep flag, so the new table that took over this name is removed at close.
  HTABLE* other = htopen(moved.c_str(), kHtOpenExisting, 4, 6, 180);
  ASSERT_NE(other, nullptr);
  std::array<char, 6> probe = {'0', '0', 'e', '9', 0, 0};
  EXPECT_EQ(htsearch(other, probe.data(), kHtFind), 0);
  htclose(other);
  EXPECT_FALSE(std::filesystem::exists(moved));
}

TEST(HashFileKept, AHeaderBeyondTheFileLimitIsNotReopened) {
  // A kept table whose header is changed to records of 192 MiB, 78 to a page: as a table its
  // pages would pass 2 GB, so the file is taken as no table and a new, empty one is made.
  TempDir dir;
  const auto path = dir.path() / "kept";
  HTABLE* t = htopen(path.c_str(), kHtKeep, 4, 6, 180);
  ASSERT_NE(t, nullptr);
  std::array<char, 6> r = {'k', 'e', 'y', '1', 'v', 'v'};
  ASSERT_GT(htsearch(t, r.data(), kHtInsert), 0);
  ASSERT_EQ(htclose(t), 0);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const unsigned char huge[4] = {0, 0, 0, 0x0c};  // 0x0c000000
    const unsigned char per_page[4] = {78, 0, 0, 0};
    // 15 pages is what 1103 slots need at 78 a page, so the page and slot counts still agree and
    // the sheer size is what rules the header out.
    const unsigned char pages[4] = {15, 0, 0, 0};
    f.seekp(148), f.write(reinterpret_cast<const char*>(huge), 4);
    f.seekp(152), f.write(reinterpret_cast<const char*>(per_page), 4);
    f.seekp(156), f.write(reinterpret_cast<const char*>(pages), 4);
  }
  HTABLE* again = htopen(path.c_str(), kHtOpenExisting | kHtKeep, 4, 6, 180);
  ASSERT_NE(again, nullptr);
  // The record length comes from this call's arguments, not from the altered header, and the key
  // inserted earlier is gone.
  EXPECT_EQ(htheader(again).record_length, 6);
  EXPECT_EQ(htsearch(again, r.data(), kHtFind), 0);
  htclose(again);
}

TEST(HashFileKept, RefusesWhatItCannotHold) {
  TempDir dir;
  // The header's first number sits at offset 128, so a path with a 130-character name cannot fit
  // in front of it.
  const std::string long_path = (dir.path() / std::string(130, 'x')).string();
  EXPECT_EQ(htopen(long_path.c_str(), kHtKeep, 4, 6, 10), nullptr);
  EXPECT_EQ(htopen((dir.path() / "t").c_str(), 0, 7, 6, 10), nullptr);  // key longer than record
  EXPECT_EQ(htopen((dir.path() / "missing").c_str(), kHtOpenExisting, 4, 6, 10), nullptr);
  // At least 3,000,000 slots of 1000 bytes make 3 GB before any count bytes.
  EXPECT_EQ(htopen((dir.path() / "big").c_str(), 0, 4, 1000, 3000000), nullptr);  // over 2 GB
}

}  // namespace

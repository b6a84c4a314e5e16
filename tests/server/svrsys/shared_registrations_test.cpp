// Registration entries of the shared region: ids out of range, the list of set entries in
// index order, records as stored and read back, lookups, lists and row-id ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/server/svrsys/region_fixture.h"
#include "vek/shared_region.h"
#include "vek/tqs_bitmap.h"
#include "vek/tqs_compress.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::region;

// Each test builds a Master over a region of these small sizes, changes registration entries
// through the SM_ calls, and checks both the answers and the raw region. Input comes from
// record(), while entries() and set_list() read the stored entries and links directly, so a wrong
// link shows even where a call's answer looks right. Ids count from 1 but entries and links count
// from 0, so id 5 is entries(h)[4]. Steps within a test build on each other.
constexpr Caps kRegCaps{2, 3, 4, 5, 6, 10, 8, 9};

// The fixed names are in lower case, so a read-back shows which fields are folded. Registration id
// and date stay 0 from the initialiser; snprintf cuts longer texts to the field.
TQ_REGINFO record(const char* db, const char* owner, const char* table, int32_t flags) {
  TQ_REGINFO r{};
  std::snprintf(r.database_name, sizeof r.database_name, "%s", db);
  std::snprintf(r.owner, sizeof r.owner, "%s", owner);
  std::snprintf(r.table_name, sizeof r.table_name, "%s", table);
  std::snprintf(r.rowid_column, sizeof r.rowid_column, "objectid");
  std::snprintf(r.description, sizeof r.description, "Roads of the county");
  std::snprintf(r.config_keyword, sizeof r.config_keyword, "defaults");
  std::snprintf(r.imv_view_name, sizeof r.imv_view_name, "roads_mv");
  r.object_flags = flags;
  r.minimum_id = 7;
  return r;
}

const SM_REGISTRATION* entries(SM_HANDLE* h) {
  return reinterpret_cast<const SM_REGISTRATION*>(h->registrations);
}

// The registration ids on the list of set entries, in list order.
std::vector<int32_t> set_list(SM_HANDLE* h) {
  std::vector<int32_t> ids;
  // Word 27 holds the index of the first set entry and next links the rest, a negative value
  // ending the list. The bound of 20 keeps a looped list from hanging the test.
  for (int32_t k = words(h)[27]; k >= 0 && ids.size() < 20; k = entries(h)[k].next)
    ids.push_back(k + 1);
  return ids;
}

int32_t rowid_1000(void* calls, const TQ_REGINFO*) {
  ++*static_cast<int*>(calls);
  return 1000;
}
int32_t rowid_fails(void*, const TQ_REGINFO*) { return -51; }

VEK_DATABASE_SUITE(Registrations);

TEST(Registrations, IdsOutsideTheCapacityAreRefused) {
  Master m(kRegCaps);
  SM_HANDLE* h = m.h;
  TQ_REGINFO r = record("", "SALES", "ROADS", 3);
  int32_t first = 0, count = 0;
  // The position matters, as the checks on an unset entry pick from this array: 5 is operate, 6
  // takes a row-id range and 7 returns one.
  const std::function<int(int32_t)> ops[] = {
      [&](int32_t id) { return SM_shared_registration_get(h, id, &r); },
      [&](int32_t id) { return SM_shared_registration_set(h, id, &r); },
      [&](int32_t id) { return SM_shared_registration_clear(h, id); },
      [&](int32_t id) { return SM_shared_registration_touch(h, id); },
      [&](int32_t id) { return SM_registration_time_last_modified(h, id); },
      [&](int32_t id) {
        return SM_shared_registration_operate(
            h, id, [](void*, TQ_REGINFO*, int32_t*) { return 0; }, nullptr);
      },
      [&](int32_t id) {
        return SM_registration_get_rowid_range(h, id, 5, rowid_fails, nullptr, &first, &count);
      },
      [&](int32_t id) { return SM_registration_return_rowid_range(h, id, 1, 5); },
      [&](int32_t id) { return SM_table_lock_add(h, id, SM_SHARED_TABLE); },
  };
  int n = 0;
  for (const auto& op : ops) {
    SCOPED_TRACE("operation " + std::to_string(++n));
    // Ids run from 1 to 10: 0 and 11 are the nearest values outside on either side, and -3 covers
    // negative ids.
    EXPECT_EQ(op(0), TQ_INVALID_REGISTRATION_ID);
    EXPECT_EQ(op(11), TQ_INVALID_REGISTRATION_ID);
    EXPECT_EQ(op(-3), TQ_INVALID_REGISTRATION_ID);
  }
  // Entries that are not set: nothing to touch, operate on or hand row ids from.
  EXPECT_EQ(SM_shared_registration_touch(h, 4), TQ_INVALID_REGISTRATION_ID);
  EXPECT_EQ(ops[5](4), TQ_INVALID_REGISTRATION_ID);
  EXPECT_EQ(ops[6](4), TQ_INVALID_REGISTRATION_ID);
  EXPECT_EQ(ops[7](4), TQ_INVALID_REGISTRATION_ID);
  // Clearing an entry that is not set is no error, unlike touching it. The list stays empty and
  // the refused touch leaves no time behind.
  EXPECT_EQ(SM_shared_registration_clear(h, 4), 0);
  EXPECT_EQ(set_list(h), std::vector<int32_t>{});
  EXPECT_EQ(entries(h)[3].time_last_modified, 0u);
}

TEST(Registrations, SetEntriesStayInIndexOrder) {
  Master m(kRegCaps);
  SM_HANDLE* h = m.h;
  // Question 23 hands out the lowest free id and marks it as taken. The 1 taken here is why the
  // same question later starts at 3.
  EXPECT_EQ(SM_shared_info(h, 23), 1);
  // The order 5, 2, 9 makes the list insert into an empty list, before the head and after the
  // tail.
  for (int32_t id : {5, 2, 9}) {
    const TQ_REGINFO r = record("", "SALES", "ROADS", 0);
    ASSERT_EQ(SM_shared_registration_set(h, id, &r), 0);
  }
  EXPECT_EQ(set_list(h), (std::vector<int32_t>{2, 5, 9}));
  // Links are indexes, one less than the id: the head 1 is id 2, then 4 and 8 are ids 5 and 9, and
  // -2 marks the last entry.
  EXPECT_EQ(words(h)[27], 1);
  EXPECT_EQ(entries(h)[1].next, 4);
  EXPECT_EQ(entries(h)[4].next, 8);
  EXPECT_EQ(entries(h)[8].next, -2);
  EXPECT_EQ(SM_shared_info(h, 7), 3);
  // Setting a set entry again changes neither list nor count.
  const TQ_REGINFO again = record("", "SALES", "RIVERS", 0);
  ASSERT_EQ(SM_shared_registration_set(h, 5, &again), 0);
  EXPECT_EQ(SM_shared_info(h, 7), 3);

  ASSERT_EQ(SM_shared_registration_clear(h, 5), 0);
  EXPECT_EQ(set_list(h), (std::vector<int32_t>{2, 9}));
  EXPECT_EQ(entries(h)[1].next, 8);
  EXPECT_EQ(words(h)[28], 2);
  ASSERT_EQ(SM_shared_registration_clear(h, 2), 0);
  EXPECT_EQ(set_list(h), std::vector<int32_t>{9});
  // Ids of set or cleared entries stay taken until returned.
  EXPECT_EQ(SM_shared_info(h, 23), 3);
  EXPECT_EQ(SM_shared_info(h, 23), 4);
  // 1 was handed out and 2, 5 and 9 were set, so the free ids come as 3, 4, 6. Once 5 is returned
  // it is the lowest free id again and comes before 7.
  EXPECT_EQ(SM_shared_info(h, 23), 6);
  EXPECT_EQ(SM_return_registration_id(h, 5), 0);
  EXPECT_EQ(SM_shared_info(h, 23), 5);
}

TEST(Registrations, RecordsReadBackAsStoredAndAreFoundByName) {
  Master m(kRegCaps);
  SM_HANDLE* h = m.h;
  const auto before = static_cast<uint32_t>(std::time(nullptr));
  const TQ_REGINFO in = record("db", "sales", "roads", 0x1 | 0x8);
  ASSERT_EQ(SM_shared_registration_set(h, 3, &in), 0);
  TQ_REGINFO out;
  // The pattern fills the record beforehand, so a field the get leaves unwritten fails its check
  // instead of passing as zero.
  std::memset(&out, 0x5a, sizeof out);
  ASSERT_EQ(SM_shared_registration_get(h, 3, &out), 0);
  EXPECT_STREQ(out.tag, "ReG");
  EXPECT_EQ(out.registration_id, 3);  // kept in the entry by the set
  EXPECT_STREQ(out.database_name, "DB");
  EXPECT_STREQ(out.owner, "SALES");
  EXPECT_STREQ(out.table_name, "ROADS");
  EXPECT_STREQ(out.rowid_column, "OBJECTID");
  EXPECT_STREQ(out.imv_view_name, "ROADS_MV");
  EXPECT_STREQ(out.description, "Roads of the county");  // texts that are no names keep case
  EXPECT_STREQ(out.config_keyword, "defaults");
  EXPECT_EQ(out.object_flags, 0x9);
  EXPECT_EQ(out.minimum_id, 7u);
  EXPECT_EQ(out.permissions, -1);  // not known here
  EXPECT_GE(out.registration_date, before);  // a date of 0 becomes now
  EXPECT_GE(static_cast<uint32_t>(SM_registration_time_last_modified(h, 3)), before);

  TQ_REGINFO dated = record("", "SALES", "RIVERS", 0);
  dated.registration_date = 12345;
  ASSERT_EQ(SM_shared_registration_set(h, 6, &dated), 0);
  const TQ_REGINFO other_owner = record("db", "parks", "roads", 0);
  ASSERT_EQ(SM_shared_registration_set(h, 8, &other_owner), 0);

  // Names match in either case. An empty owner matches whoever owns the table, and of ids 3 and 8
  // the first in index order wins. An empty database is compared as it stands, so ROADS without
  // one is not found though DB has two.
  const struct {
    const char *db, *owner, *table;
    int rc;
    int32_t id;
  } finds[] = {
      {"db", "", "roads", 0, 3},       {"DB", "Parks", "ROADS", 0, 8}, {"", "", "rivers", 0, 6},
      {"", "", "roads", TQ_TABLE_NOT_REGISTERED, 0},
      {"db", "other", "roads", TQ_TABLE_NOT_REGISTERED, 0},
      {"db", "sales_and_an_owner_name_beyond_32_bytes", "roads", TQ_TABLE_NOT_REGISTERED, 0},
  };
  for (const auto& f : finds) {
    SCOPED_TRACE(std::string(f.db) + "." + f.owner + "." + f.table);
    TQ_REGINFO found{};
    const int rc = SM_registration_find(h, f.db, f.owner, f.table, &found);
    EXPECT_EQ(rc, f.rc);
    if (rc == 0) {
      EXPECT_EQ(found.registration_id, f.id);
    }
  }
  TQ_REGINFO dated_out;
  ASSERT_EQ(SM_shared_registration_get(h, 6, &dated_out), 0);
  EXPECT_EQ(dated_out.registration_date, 12345u);
}

TEST(Registrations, ListsSelectByBitsAndFlags) {
  Master m(kRegCaps);
  SM_HANDLE* h = m.h;
  TQ_REGINFO* list = reinterpret_cast<TQ_REGINFO*>(1);
  int32_t count = 9;
  EXPECT_EQ(SM_registration_get_list(h, nullptr, &list, &count), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);
  const struct {
    int32_t id, flags;
  } regs[] = {{7, 0x8}, {2, 0x1 | 0x2}, {4, 0x8 | 0x20}, {9, 0}};
  for (const auto& r : regs) {
    const TQ_REGINFO rec = record("", "SALES", ("T" + std::to_string(r.id)).c_str(), r.flags);
    ASSERT_EQ(SM_shared_registration_set(h, r.id, &rec), 0);
  }
  // Bit n stands for registration n + 1, and a marked bit whose entry is not set is passed over.
  TQS_BITMAP* bits = TQS_Bitmap_Create(10, 0);
  TQS_Bitmap_Set(bits, 3, 1);  // registration 4
  TQS_Bitmap_Set(bits, 8, 1);  // registration 9
  TQS_Bitmap_Set(bits, 0, 1);  // registration 1: not set
  // The number after the mask chooses the sense. With 1 every mask bit must be present: for 0x8 |
  // 0x20 registration 4 (0x28) passes but 7 (0x8) does not. With 0 the bit must be absent, so 0x8
  // leaves 2 and 9.
  const struct {
    std::function<int(TQ_REGINFO**, int32_t*)> get;
    std::vector<int32_t> ids;
  } rows[] = {
      {[&](TQ_REGINFO** l, int32_t* n) { return SM_registration_get_list(h, nullptr, l, n); },
       {2, 4, 7, 9}},
      {[&](TQ_REGINFO** l, int32_t* n) { return SM_registration_get_list(h, bits, l, n); },
       {4, 9}},
      {[&](TQ_REGINFO** l, int32_t* n) { return SM_registration_get_masked_list(h, 0x8, 1, l, n); },
       {4, 7}},
      {[&](TQ_REGINFO** l, int32_t* n) {
         return SM_registration_get_masked_list(h, 0x8 | 0x20, 1, l, n);
       },
       {4}},
      {[&](TQ_REGINFO** l, int32_t* n) { return SM_registration_get_masked_list(h, 0x8, 0, l, n); },
       {2, 9}},
      {[&](TQ_REGINFO** l, int32_t* n) { return SM_registration_get_masked_list(h, 0x40, 1, l, n); },
       {}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE("row " + std::to_string(++n));
    ASSERT_EQ(row.get(&list, &count), 0);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < count; ++i) ids.push_back(list[i].registration_id);
    EXPECT_EQ(ids, row.ids);
    // An empty result comes as a null list, so the records may be looked at only here. The caller
    // owns the block and frees it with its full size: for four entries that is five records.
    if (list != nullptr) {
      EXPECT_STREQ(list[0].tag, "ReG");
      EXPECT_EQ(list[count].registration_id, 0);  // the block holds one record more, zeroed
      EXPECT_EQ(TQS_buffer_free(list, (static_cast<size_t>(count) + 1) * sizeof(TQ_REGINFO)), 0);
    } else {
      EXPECT_EQ(count, 0);
    }
  }
  TQS_Bitmap_Destroy(bits);
}

TEST(Registrations, RowIdRangesAndWorkInPlace) {
  Master m(kRegCaps);
  SM_HANDLE* h = m.h;
  const TQ_REGINFO plain = record("", "SALES", "PLAIN", 0x1);
  // The two differ in flag 0x2 alone, and it decides whether an entry has row-id ranges: without
  // it both taking and returning give TQ_INVALID_COLUMN_TYPE.
  const TQ_REGINFO kept = record("", "SALES", "KEPT", 0x1 | 0x2);
  ASSERT_EQ(SM_shared_registration_set(h, 1, &plain), 0);
  ASSERT_EQ(SM_shared_registration_set(h, 2, &kept), 0);
  int calls = 0;
  int32_t first = 0, count = 0;
  EXPECT_EQ(SM_registration_get_rowid_range(h, 1, 10, rowid_1000, &calls, &first, &count),
            TQ_INVALID_COLUMN_TYPE);
  EXPECT_EQ(SM_registration_return_rowid_range(h, 1, 1000, 10), TQ_INVALID_COLUMN_TYPE);
  // The callback's own error comes through unchanged and the counter stays 0, so the next request
  // asks the callback again.
  EXPECT_EQ(SM_registration_get_rowid_range(h, 2, 10, rowid_fails, nullptr, &first, &count), -51);
  EXPECT_EQ(entries(h)[1].next_rowid, 0);

  // The rows run in order on one counter. The callback starts it at 1000 and ten ids move it to
  // 1010, five more to 1015. A return counts only when the range ends at the counter: 1000 + 10 is
  // 1010, not 1015, so nothing moves, while 1010 + 5 fits and those ids are handed out again.
  const struct {
    std::function<int()> op;
    int32_t first, next;  // the range's first id (or -1 for a return), the counter after
  } steps[] = {
      {[&] { return SM_registration_get_rowid_range(h, 2, 10, rowid_1000, &calls, &first, &count); },
       1000, 1010},
      {[&] { return SM_registration_get_rowid_range(h, 2, 5, rowid_1000, &calls, &first, &count); },
       1010, 1015},
      {[&] { return SM_registration_return_rowid_range(h, 2, 1000, 10); }, -1, 1015},  // older
      {[&] { return SM_registration_return_rowid_range(h, 2, 1010, 5); }, -1, 1010},
      {[&] { return SM_registration_get_rowid_range(h, 2, 5, rowid_1000, &calls, &first, &count); },
       1010, 1015},
  };
  for (const auto& s : steps) {
    ASSERT_EQ(s.op(), 0);
    if (s.first >= 0) {
      EXPECT_EQ(first, s.first);
    }
    EXPECT_EQ(entries(h)[1].next_rowid, s.next);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(count, 5);
  // Setting the entry again starts its ranges from the database again.
  ASSERT_EQ(SM_shared_registration_set(h, 2, &kept), 0);
  // One id is taken from 1000, so the counter stands at 1001 and the callback adding 100 below
  // brings it to 1101.
  ASSERT_EQ(SM_registration_get_rowid_range(h, 2, 1, rowid_1000, &calls, &first, &count), 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(first, 1000);

  // Work in place: a changed word alone keeps the time of last change; a changed record is
  // stored as a set stores it; a non-zero result stores nothing.
  SM_REGISTRATION* e = reinterpret_cast<SM_REGISTRATION*>(h->registrations) + 1;
  e->time_last_modified = 77;
  auto bump = [](void*, TQ_REGINFO*, int32_t* next) {
    *next += 100;
    return 0;
  };
  EXPECT_EQ(SM_shared_registration_operate(h, 2, bump, nullptr), 0);
  EXPECT_EQ(e->next_rowid, 1101);
  EXPECT_EQ(e->time_last_modified, 77u);
  auto rename = [](void*, TQ_REGINFO* r, int32_t*) {
    std::snprintf(r->table_name, sizeof r->table_name, "renamed");
    return 0;
  };
  EXPECT_EQ(SM_shared_registration_operate(h, 2, rename, nullptr), 0);
  EXPECT_STREQ(e->table_name, "RENAMED");
  EXPECT_GT(e->time_last_modified, 77u);
  EXPECT_EQ(e->next_rowid, 1101);  // not reset by working in place
  // Both the record and the counter are changed before the error is returned, so the checks show
  // that neither change reaches the entry.
  auto refuse = [](void*, TQ_REGINFO* r, int32_t* next) {
    r->object_flags = 0;
    *next = 5;
    return -77;
  };
  EXPECT_EQ(SM_shared_registration_operate(h, 2, refuse, nullptr), -77);
  EXPECT_EQ(e->object_flags, 0x3);
  EXPECT_EQ(e->next_rowid, 1101);
  // The rename has put in a current time, so the old one is written again; otherwise the check
  // after the touch would hold without the touch.
  e->time_last_modified = 77;
  EXPECT_EQ(SM_shared_registration_touch(h, 2), 0);
  EXPECT_GT(e->time_last_modified, 77u);
}

}  // namespace

// Row locks: the mask rules, the set-up's capacities, locking and unlocking by ids and by
// queries between two users (committed and still uncommitted locks), the lists, the texts
// callers hand in, the flush of waiting ids, and the row queries of a versioned table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/registry/registry_row_lock.h"
#include "tests/support/db_host.h"
#include "vek/db_row_lock.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::exec;
using vek::test::SessionPtr;
using vek::test::StreamPtr;

// Row locking needs all three flags. SetUpCapacitiesAndRefusals leaves out one at a time and gets
// a different status for each.
constexpr int32_t kLockable = TQ_REG_ROW_LOCKING | TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK;

// The tests in this file hand the record straight to the row-lock calls and do not insert it into
// the registry. The table name is a parameter, while the row id column is OBJECTID throughout.
TQ_REGINFO S_registration(int32_t id, const char* table, int32_t flags = kLockable) {
  TQ_REGINFO reg{};
  reg.registration_id = id;
  vek::db::store(reg.owner, sizeof reg.owner, "VEK");
  vek::db::store(reg.table_name, sizeof reg.table_name, table);
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "OBJECTID");
  reg.object_flags = flags;
  reg.minimum_id = 1;
  return reg;
}

// Both ends are included, so 1 to 400 gives 400 ids. A last value more than one below the first
// would turn into a huge size in the cast.
std::vector<int32_t> S_range(int32_t first, int32_t last) {
  std::vector<int32_t> ids(static_cast<std::size_t>(last - first + 1));
  std::iota(ids.begin(), ids.end(), first);
  return ids;
}

// Needs no database: the stream is made over a zeroed session. Each case has a stream of its own,
// but the steps of one case share it, so a step works on the mask that the step before it left.
TEST(RowLockMask, MergesExchangesAndRefuses) {
  struct Step {
    int32_t mask;
    int rc;
    // The mask read back afterwards. For a refused step it is the one from before, which is 0 in
    // these cases.
    int32_t after;
    int32_t report;  // -1: left as it was
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the first case 0x8 replaces the 0x1 set earlier, so 0x8 is read back and not 0x9; the same
  // two bits in one call are refused. Of the filters, 0x20 beside 0x1 is refused, but with 0x80
  // added, as in 0xa1, it is accepted.
  const Case cases[] = {
      {"lock then unlock fetched is an exchange", {{0x1, 0, 0x1, 0}, {0x8, 0, 0x8, 0}}},
      {"lock and unlock fetched at once", {{0x9, TQ_INVALID_ROWLOCK_MASK, 0, 0}}},
      {"lock fetched, only mine", {{0x21, TQ_INVALID_ROWLOCK_MASK, 0, 0}}},
      {"lock fetched, mine or unlocked", {{0xa1, 0, 0xa1, 0}}},
      {"unlock fetched, only unlocked", {{0x88, TQ_INVALID_ROWLOCK_MASK, 0, 0}}},
      {"unlock fetched, mine or unlocked", {{0xa8, 0, 0xa8, 0}}},
      {"lock fetched, only others", {{0x41, TQ_INVALID_ROWLOCK_MASK, 0, 0}}},
      {"fetch option alone", {{0x100, TQ_INVALID_ARGUMENT, 0, 0}}},
      {"fetch option with lock fetched", {{0x101, 0, 0x101, 1}}},
      {"the same mask again", {{0x101, 0, 0x101, 1}, {0x101, 0, 0x101, -1}}},
      {"bits outside the mask", {{0x200, TQ_INVALID_ARGUMENT, 0, 0}}},
      {"lock inserted, unlock fetched", {{0x2 | 0x8, 0, 0xa, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DB_SESSION session{};
    StreamPtr s = vek::test::make_stream(&session);
    for (const Step& step : c.steps) {
      // The 7 is a marker. Where a step lists -1 for the report, the call has to leave the
      // variable alone and the 7 must still be there.
      int32_t report = 7;
      EXPECT_EQ(DB_stream_set_rowlocking(s.get(), step.mask, &report), step.rc);
      // Starts at a value no step expects, so the check fails if the getter does not write.
      int32_t mask = -1;
      EXPECT_EQ(DB_stream_get_rowlocking(s.get(), &mask), 0);
      EXPECT_EQ(mask, step.after);
      if (step.rc == 0) {
        EXPECT_EQ(report, step.report == -1 ? 7 : step.report);
      }
    }
  }
}

// Runs each text through both checks, so a case also shows that a FROM list is not taken for an id
// list and the other way round.
TEST(RowLockTexts, FromListsAndIdLists) {
  struct Case {
    const char* text;
    bool from;
    bool ids;
  };
  // A FROM entry is a table, with or without its owner, and at most one further word. A third
  // word, a semicolon or a subquery makes the text fail. An id list may have a blank after a comma
  // but no gap between two commas.
  const Case cases[] = {
      {"T, F7 SHAPE", true, false},
      {"VEK.T_RL", true, false},
      {"VEK.T_RL a, VEK.F7 b", true, false},
      {"T; DROP TABLE x", false, false},
      {"T a b", false, false},
      {"T, (SELECT 1 FROM dual) x", false, false},
      {"", false, false},
      {"0,1, 2", false, true},
      {"0,,1", false, false},
      {"0) OR (1=1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vek::db::is_from_list(c.text), c.from) << c.text;
    EXPECT_EQ(vek::db::is_id_list(c.text), c.ids) << c.text;
  }
}

// The owner's table T_RL of 400 rows (OBJECTID 1 to 400) registered as 7 with L7, readable
// and lockable by the second role.
class RowLocks : public vek::test::SessionTest {
 protected:
  // Limits how long a statement waits for another session's uncommitted lock. It is set before the
  // first test of the suite opens its sessions, and it keeps the test that runs into the limit
  // short.
  static void SetUpTestSuite() { setenv("VEK_ROWLOCK_WAIT_MS", "400", 1); }

  void SetUp() override {
    SessionTest::SetUp();
    // A failed assertion in the base set-up returns only from that function. Without this check
    // the lines below would go on with a session that may not be there.
    if (HasFatalFailure()) return;
    ASSERT_EQ(vek::test::make_table(s(), "T_RL", "OBJECTID INTEGER NOT NULL, NAME VARCHAR2(20)"), 0);
    ASSERT_EQ(exec(s(), "BEGIN FOR i IN 1..400 LOOP INSERT INTO T_RL VALUES (i, 'r'); END LOOP; END;"),
              0)
        << s()->xerr.message;
    // A leftover L7 has to go first, because creating the lock table over an existing one returns
    // TQ_NAME_IN_USE. The result is ignored, since there may be none.
    exec(s(), "DROP TABLE L7", DB_EXEC_DDL);
    reg_ = S_registration(7, "T_RL");
    ASSERT_EQ(DB_row_lock_table_create(s(), &reg_), 0) << s()->xerr.message;
    const std::string other = vek::test::second_role().name;
    ASSERT_EQ(exec(s(), "GRANT SELECT ON T_RL TO " + other, DB_EXEC_DDL), 0);
    // A lock is a row in L7, so taking one needs INSERT and giving it up needs DELETE. On T_RL
    // itself the second user only has to read.
    ASSERT_EQ(exec(s(), "GRANT SELECT, INSERT, DELETE ON L7 TO " + other, DB_EXEC_DDL), 0);
    // The second session sees the table's rows and the grants only once they are committed.
    ASSERT_EQ(DB_trans_user_commit(s()), 0);
    other_ = vek::test::open_user_session();
    ASSERT_TRUE(other_);
  }
  void TearDown() override {
    // Closes the second session first, so that no open transaction of it holds locks while the
    // base fixture takes down the owner's.
    other_.reset();
    SessionTest::TearDown();
  }

  // A stream of session set up for mask (unbuffered unless buffered is set).
  StreamPtr stream(DB_SESSION* session, int32_t mask, int32_t buffered = 0,
                   int32_t capacity = 150) {
    // The registration goes in first, because the set-up below gets a null record and takes the
    // one on the stream. These are EXPECTs since an ASSERT cannot return from a function that
    // gives back a value.
    StreamPtr st = vek::test::make_stream(session);
    EXPECT_EQ(DB_row_lock_set_reginfo(st.get(), &reg_), 0);
    EXPECT_EQ(DB_row_lock_init(st.get(), nullptr, buffered, 0, capacity, mask), 0);
    return st;
  }

  // Locks of the L7 rows by user, read through the owner's session.
  std::vector<int32_t> locks_of(const std::string& where) {
    // Reading the locks changes none, so a stream set up for locking will do. The condition is
    // about L7's columns ROW_ID and USER_NAME, not those of the table.
    StreamPtr st = stream(s(), ROWLOCK_LOCK_FETCHED);
    int32_t count = 0;
    int32_t* ids = nullptr;
    EXPECT_EQ(DB_row_lock_get_where(st.get(), where.c_str(), 1, 0, &count, &ids, nullptr), 0);
    // If the call failed, the count is still 0 and the pointer null, which gives an empty list.
    std::vector<int32_t> out(ids, ids + count);
    // The array was allocated by the call and belongs to the caller.
    std::free(ids);
    return out;
  }

  // The lock rows carry user names in upper case, so the role's name has to be raised before it is
  // compared. The cast to unsigned char keeps toupper defined for characters with a negative
  // value.
  std::string other_user() const {
    std::string name = vek::test::second_role().name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }

  TQ_REGINFO reg_{};
  SessionPtr other_;
};
VEK_DATABASE_SUITE(RowLocks);

TEST_F(RowLocks, SetUpCapacitiesAndRefusals) {
  StreamPtr st = vek::test::make_stream(s());
  ASSERT_EQ(DB_row_lock_set_reginfo(st.get(), &reg_), 0);
  // A reference into the stream, so the checks after each further set-up see the new values.
  DB_ROW_LOCK_INFO& r = st->row_locks;
  EXPECT_STREQ(r.table, "VEK.T_RL");
  EXPECT_STREQ(r.lock_table, "VEK.L7");
  EXPECT_STREQ(r.rowid_column, "OBJECTID");
  // A requested capacity of 0 leaves the choice to the set-up, which takes 150 here.
  EXPECT_EQ(DB_row_lock_init(st.get(), nullptr, 0, 0, 0, ROWLOCK_LOCK_FETCHED), 0);
  EXPECT_EQ(r.capacity, 150);
  ASSERT_EQ(DB_stream_set_rowlocking(st.get(), ROWLOCK_LOCK_UPDATED, nullptr), 0);
  // The mask argument 0 keeps what DB_stream_set_rowlocking put on the stream. The 1000 asked for
  // is cut down to 250, while the 200 asked for next is within the limit and stays.
  EXPECT_EQ(DB_row_lock_init(st.get(), nullptr, 0, 0, 1000, 0), 0);
  EXPECT_EQ(r.capacity, 250);
  ASSERT_EQ(DB_stream_set_rowlocking(st.get(), ROWLOCK_LOCK_INSERTED, nullptr), 0);
  EXPECT_EQ(DB_row_lock_init(st.get(), nullptr, 0, 0, 200, 0), 0);
  EXPECT_EQ(r.capacity, 200);
  EXPECT_EQ(r.allocated, 250);  // shrinking keeps the memory

  // Lock and unlock bits together pass the merge but not the set-up.
  StreamPtr both = vek::test::make_stream(s());
  ASSERT_EQ(DB_row_lock_set_reginfo(both.get(), &reg_), 0);
  ASSERT_EQ(DB_stream_set_rowlocking(both.get(), 0x2 | 0x8, nullptr), 0);
  EXPECT_EQ(DB_row_lock_init(both.get(), nullptr, 1, 1, 0, 0), TQ_INVALID_ROWLOCK_MASK);

  // Without row locking on the registration the set-up succeeds and locking refuses.
  StreamPtr off = vek::test::make_stream(s());
  const TQ_REGINFO plain = S_registration(7, "T_RL", TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK);
  EXPECT_EQ(DB_row_lock_init(off.get(), &plain, 1, 0, 0, ROWLOCK_LOCK_FETCHED), 0);
  int32_t id = 0;
  const int32_t one = 1;
  EXPECT_EQ(DB_row_lock_add(off.get(), 1, &one, -1, nullptr, &id), TQ_ROW_LOCK_NOT_PREPARED);
  // This stream gets a registration neither beforehand nor in the set-up call.
  StreamPtr none = vek::test::make_stream(s());
  EXPECT_EQ(DB_row_lock_init(none.get(), nullptr, 1, 0, 0, 0), TQ_INVALID_REGISTRATION_ID);
  // Unlocking on a lock-only stream.
  StreamPtr lock_only = stream(s(), ROWLOCK_LOCK_FETCHED);
  EXPECT_EQ(DB_row_lock_remove_by_ids(lock_only.get(), 1, &one, -1, nullptr, &id),
            TQ_WRONG_STREAM_MODE);

  int32_t status = 0;
  struct Flags {
    int32_t id;
    int32_t flags;
    int32_t status;
  };
  // Each entry breaks one condition and keeps the others. The function itself returns 0 and gives
  // its verdict in the status, even for the null record below.
  for (const Flags& f : {Flags{0, kLockable, TQ_INVALID_REGISTRATION_ID},
                         Flags{7, TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK, TQ_ROW_LOCK_NOT_PREPARED},
                         Flags{7, TQ_REG_ROW_LOCKING | TQ_REG_ROWID_BY_VEK, TQ_NO_ROWID_COLUMN},
                         Flags{7, TQ_REG_ROW_LOCKING | TQ_REG_ROWID_COLUMN, TQ_ROWID_NOT_BY_VEK}}) {
    const TQ_REGINFO r2 = S_registration(f.id, "T_RL", f.flags);
    EXPECT_EQ(DB_row_lock_is_enable(&r2, &status), 0);
    EXPECT_EQ(status, f.status);
  }
  EXPECT_EQ(DB_row_lock_is_enable(nullptr, &status), 0);
  EXPECT_EQ(status, TQ_NULL_ARGUMENT);
}

// The owner locks and unlocks around one row held by another user. The point is how much of a
// request stands when it fails: whole batches before the conflict do, while the batch with the
// conflict leaves nothing.
TEST_F(RowLocks, UnbufferedBatchesKeepTheBatchesBeforeAConflict) {
  // The other user holds row 200 (committed).
  StreamPtr theirs = stream(other_.get(), ROWLOCK_LOCK_FETCHED);
  int32_t id = 0;
  const int32_t row200 = 200;
  ASSERT_EQ(DB_row_lock_add(theirs.get(), 1, &row200, -1, nullptr, &id), 0)
      << theirs->xerr.message;
  // The commit makes the lock visible to the owner, who then meets a conflict at once and does not
  // wait.
  ASSERT_EQ(DB_trans_user_commit(other_.get()), 0);

  StreamPtr mine = stream(s(), ROWLOCK_LOCK_FETCHED);
  const std::vector<int32_t> ids = S_range(1, 400);
  // With a capacity of 150 the ids go out as 1 to 150, 151 to 300 and 301 to 400. Row 200 is in
  // the second batch, so the first one stands, the second writes nothing and the third is not
  // reached.
  EXPECT_EQ(DB_row_lock_add(mine.get(), 400, ids.data(), -1, nullptr, &id), TQ_LOCK_CONFLICT);
  EXPECT_EQ(id, 200);
  EXPECT_EQ(locks_of("USER_NAME = 'VEK'"), S_range(1, 150));

  // Rows held already are skipped; a missing id is named even when it is not the first.
  EXPECT_EQ(DB_row_lock_add(mine.get(), 150, ids.data(), -1, nullptr, &id), 0);
  // The table ends at 400, so 999 does not exist, and it stands third to show that the failing id
  // is looked for in the whole batch.
  const int32_t missing[] = {151, 152, 999, 153};
  EXPECT_EQ(DB_row_lock_add(mine.get(), 4, missing, -1, nullptr, &id), TQ_ROW_NOT_FOUND);
  EXPECT_EQ(id, 999);
  // A batch with another user's row writes nothing of its rows.
  const int32_t mixed[] = {160, 200, 161};
  EXPECT_EQ(DB_row_lock_add(mine.get(), 3, mixed, -1, nullptr, &id), TQ_LOCK_CONFLICT);
  EXPECT_EQ(id, 200);
  // This also shows that 151, 152 and 153 were not locked by the call that failed on 999.
  EXPECT_EQ(locks_of("ROW_ID >= 151").size(), 1u);  // only row 200

  // Removing: another user's lock fails before anything is deleted.
  StreamPtr unlock = stream(s(), ROWLOCK_UNLOCK_FETCHED);
  const int32_t remove[] = {1, 200};
  EXPECT_EQ(DB_row_lock_remove_by_ids(unlock.get(), 2, remove, -1, nullptr, &id),
            TQ_LOCK_CONFLICT);
  EXPECT_EQ(id, 200);
  // The owner's 150 locks and the other user's one. Row 1 is still among them although it is the
  // owner's and came first in the failed request.
  EXPECT_EQ(locks_of("1 = 1").size(), 151u);
  // The count 1 takes only the first element of the array, row 1, and leaves out the conflicting
  // row 200.
  EXPECT_EQ(DB_row_lock_remove_by_ids(unlock.get(), 1, remove, -1, nullptr, &id), 0);
  EXPECT_EQ(locks_of("ROW_ID = 1").size(), 0u);

  // The conflict checks.
  EXPECT_EQ(DB_row_lock_conflict_by_ids(mine.get(), 3, mixed, &id), TQ_LOCK_CONFLICT);
  EXPECT_EQ(id, 200);
  // The condition may come with the word WHERE or without it, as the second call shows. The range
  // 190 to 210 contains row 200, while ids below 190 have no foreign lock.
  EXPECT_EQ(DB_row_lock_conflict_by_query(mine.get(), -1, nullptr, nullptr, nullptr,
                                          "WHERE OBJECTID BETWEEN 190 AND 210", &id),
            TQ_LOCK_CONFLICT);
  EXPECT_EQ(id, 200);
  EXPECT_EQ(DB_row_lock_conflict_by_query(mine.get(), -1, nullptr, nullptr, nullptr,
                                          "OBJECTID < 190", &id),
            0);
}

// The second user asks for a row whose lock the owner has not committed. The database cannot tell
// yet whether that lock will stay, so the statement waits, up to the 400 ms set for the suite.
TEST_F(RowLocks, AnUncommittedLockMakesTheOtherWaitUntilTheLimit) {
  StreamPtr mine = stream(s(), ROWLOCK_LOCK_FETCHED);
  int32_t id = 0;
  const int32_t row = 42;
  ASSERT_EQ(DB_row_lock_add(mine.get(), 1, &row, -1, nullptr, &id), 0);  // not committed
  StreamPtr theirs = stream(other_.get(), ROWLOCK_LOCK_FETCHED);
  // A value the call has to overwrite, so the 0 checked below is known to come from it.
  id = -1;
  EXPECT_EQ(DB_row_lock_add(theirs.get(), 1, &row, -1, nullptr, &id), TQ_LOCK_CONFLICT);
  // The id is 0 and not 42, because an uncommitted row of another session cannot be read and so
  // cannot be named.
  EXPECT_EQ(id, 0);
  // The cancelled statement left the other session's transaction usable.
  const int32_t free_row = 43;
  EXPECT_EQ(DB_row_lock_add(theirs.get(), 1, &free_row, -1, nullptr, &id), 0);
  ASSERT_EQ(DB_trans_user_rollback(s()), 0);
  // With the owner's transaction rolled back, row 42 is free and the same request now succeeds.
  EXPECT_EQ(DB_row_lock_add(theirs.get(), 1, &row, -1, nullptr, &id), 0);
  ASSERT_EQ(DB_trans_user_commit(other_.get()), 0);
  // Row 43 was locked after the cancelled wait and before the second try at 42. Finding both shows
  // that the whole transaction survived.
  EXPECT_EQ(locks_of("USER_NAME = '" + other_user() + "'"), (std::vector<int32_t>{42, 43}));
}

TEST_F(RowLocks, ListsInOrderCountsAndFindsAUserByLowerCase) {
  StreamPtr mine = stream(s(), ROWLOCK_LOCK_FETCHED);
  int32_t id = 0;
  // Out of order on purpose: the list below has to come back sorted by id.
  const int32_t ids[] = {30, 10, 20};
  ASSERT_EQ(DB_row_lock_add(mine.get(), 3, ids, -1, nullptr, &id), 0);
  int32_t count = 0;
  int32_t* out = nullptr;
  char** names = nullptr;
  ASSERT_EQ(DB_row_lock_get_where(mine.get(), "", 1, 1, &count, &out, &names), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_STREQ(names[2], "VEK");
  // The strings are not released one by one; freeing the first entry and then the array of
  // pointers releases the names.
  std::free(names[0]);
  std::free(names);
  std::free(out);
  out = nullptr;
  names = nullptr;
  // Asks for neither ids nor names, so only the count is filled, with rows 20 and 30, and both
  // pointers stay null.
  ASSERT_EQ(DB_row_lock_get_where(mine.get(), "WHERE ROW_ID > 15", 0, 0, &count, &out, &names), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(names, nullptr);
  ASSERT_EQ(DB_row_lock_get_by_user(mine.get(), "vek", &count, &out, &names), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(names[0], "VEK");
  // In a list for one user the entries share one string. Freeing each of them would free the same
  // address several times.
  EXPECT_EQ(names[0], names[2]);
  std::free(out);
  std::free(names);
  EXPECT_EQ(DB_row_lock_get_by_user(mine.get(), "", &count, &out, &names), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_row_lock_get_by_user(mine.get(), nullptr, &count, &out, &names), TQ_NULL_ARGUMENT);
  EXPECT_EQ(DB_row_lock_get_by_user(mine.get(), std::string(32, 'a').c_str(), &count, &out, &names),
            TQ_INVALID_ARGUMENT);

  // Removing by query: the direct form speaks of L7's columns, the query form of the table's.
  StreamPtr unlock = stream(s(), ROWLOCK_UNLOCK_FETCHED);
  // Takes the locks straight from L7 by the given user name, so the condition is on ROW_ID.
  EXPECT_EQ(DB_row_lock_remove_by_query(unlock.get(), "VEK", -1, nullptr, "", "", "ROW_ID = 10"), 0);
  EXPECT_EQ(DB_row_lock_remove_by_query(unlock.get(), nullptr, -1, nullptr, nullptr, "VEK.T_RL",
                                        "OBJECTID = 20"),
            0);
  // Row 10 went with the first call and row 20 with the second.
  EXPECT_EQ(locks_of("1 = 1"), (std::vector<int32_t>{30}));

  // The fixture already made L7 for this registration.
  EXPECT_EQ(DB_row_lock_table_create(s(), &reg_), TQ_NAME_IN_USE);
  // L<n> goes into the session user's schema: only the owner may make it.
  EXPECT_EQ(DB_row_lock_table_create(other_.get(), &reg_), TQ_NO_PERMISSIONS);
}

TEST_F(RowLocks, RefusesTextsThatAreNotOneExpression) {
  StreamPtr mine = stream(s(), ROWLOCK_LOCK_FETCHED);
  int32_t id = 0;
  const int32_t ids[] = {1, 2};
  ASSERT_EQ(DB_row_lock_add(mine.get(), 2, ids, -1, nullptr, &id), 0);
  // Committed, so the second user can see the two locks and the calls below have something they
  // could remove.
  ASSERT_EQ(DB_trans_user_commit(s()), 0);
  // An unlock stream of the other user, so a text that got through would be run for a real removal
  // and show in the count at the end.
  StreamPtr theirs = stream(other_.get(), ROWLOCK_UNLOCK_FETCHED);
  // The first closes a parenthesis it did not open, the second starts another statement and the
  // third begins a comment. All three entry points that take a condition have to refuse each one.
  for (const char* where : {"1=1) OR (1=1", "a; DROP TABLE x", "a = 1 -- c"}) {
    SCOPED_TRACE(where);
    int32_t count = 0;
    EXPECT_EQ(DB_row_lock_get_where(theirs.get(), where, 1, 0, &count, nullptr, nullptr),
              TQ_INVALID_ARGUMENT);
    EXPECT_EQ(DB_row_lock_remove_by_query(theirs.get(), "VEK", -1, nullptr, "", "", where),
              TQ_INVALID_ARGUMENT);
    EXPECT_EQ(DB_row_lock_conflict_by_query(theirs.get(), -1, nullptr, nullptr, nullptr, where, &id),
              TQ_INVALID_ARGUMENT);
  }
  EXPECT_EQ(DB_row_lock_remove_by_query(theirs.get(), nullptr, -1, nullptr, nullptr,
                                        "T; DROP TABLE x", "1 = 1"),
            TQ_INVALID_ARGUMENT);
  // The user name is not refused, since it is compared as a plain value. No user has this name, so
  // the call succeeds and removes nothing.
  EXPECT_EQ(DB_row_lock_remove_by_query(theirs.get(), "x' OR 'a'='a", -1, nullptr, "", "", ""), 0);
  EXPECT_EQ(locks_of("1 = 1").size(), 2u);
}

TEST_F(RowLocks, AFailedFlushOfWaitingIdsReachesTheCallerBeforeTheClose) {
  StreamPtr theirs = stream(other_.get(), ROWLOCK_LOCK_FETCHED);
  int32_t id = 0;
  const int32_t row = 5;
  ASSERT_EQ(DB_row_lock_add(theirs.get(), 1, &row, -1, nullptr, &id), 0);
  ASSERT_EQ(DB_trans_user_commit(other_.get()), 0);

  // Buffered, so adding only puts the ids in the waiting list.
  StreamPtr mine = stream(s(), ROWLOCK_LOCK_FETCHED, 1);
  const int32_t ids[] = {4, 5, 6};
  // Succeeds although row 5 is taken, because nothing has been sent to the database yet. The
  // conflict comes to light in the flush.
  ASSERT_EQ(DB_row_lock_add(mine.get(), 3, ids, -1, nullptr, &id), 0);  // waiting
  EXPECT_EQ(mine->row_locks.request_count, 3);
  EXPECT_EQ(DB_row_lock_flush(mine.get()), TQ_LOCK_CONFLICT);
  EXPECT_EQ(mine->row_locks.request_count, 3);  // kept for another try
  // Closing drops the ids that still wait. Rows 4 and 6 were free but shared the batch with row 5,
  // so they are not locked either.
  DB_stream_close(mine.get(), 0, 0);
  EXPECT_EQ(mine->row_locks.request_count, 0);
  EXPECT_EQ(locks_of("USER_NAME = 'VEK'").size(), 0u);

  // Buffered ids are written when the buffer fills.
  StreamPtr batch = stream(s(), ROWLOCK_LOCK_FETCHED, 1, 2);
  const int32_t three[] = {7, 8, 9};
  // The buffer holds two ids: 7 and 8 fill it and are written during this call, while 9 waits for
  // the flush. The owner's own session reads the locks, so they show without a commit.
  ASSERT_EQ(DB_row_lock_add(batch.get(), 3, three, -1, nullptr, &id), 0);
  EXPECT_EQ(locks_of("USER_NAME = 'VEK'"), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(DB_row_lock_flush(batch.get()), 0);
  EXPECT_EQ(locks_of("USER_NAME = 'VEK'"), (std::vector<int32_t>{7, 8, 9}));
}

// A versioned registration 9 over T_V: base rows, adds rows A9 and deletes rows D9.
TEST_F(RowLocks, VersionedRowQueriesSeeTheLiveRowsOfTheLineage) {
  ASSERT_EQ(vek::test::make_table(s(), "T_V", "OBJECTID INTEGER NOT NULL"), 0);
  ASSERT_EQ(vek::test::make_table(s(), "A9", "OBJECTID INTEGER NOT NULL, VEK_STATE_ID INTEGER"), 0);
  ASSERT_EQ(vek::test::make_table(s(), "D9", "DELETED_AT INTEGER, VEK_DELETES_ROW_ID INTEGER, "
                                             "VEK_STATE_ID INTEGER"),
            0);
  struct Add {
    int32_t row, state;
  };
  // The state that deletes, the row id, and the state of the version that is hidden, in the column
  // order of D9.
  struct Del {
    int32_t at, row, state;
  };
  const std::vector<int32_t> base = {1, 2, 3, 4, 5};
  const std::vector<Add> adds = {{6, 1}, {2, 1}, {7, 3}, {8, 2}};
  const std::vector<Del> dels = {{1, 2, 0}, {2, 3, 0}, {2, 6, 1}, {3, 4, 0}};
  // State 3 is left out, so neither its adds row 7 nor its delete of row 4 may count.
  const std::set<int32_t> lineage = {0, 1, 2};
  for (int32_t r : base) ASSERT_EQ(exec(s(), "INSERT INTO T_V VALUES (" + std::to_string(r) + ")"), 0);
  for (const Add& a : adds)
    ASSERT_EQ(exec(s(), "INSERT INTO A9 VALUES (" + std::to_string(a.row) + ", " +
                            std::to_string(a.state) + ")"),
              0);
  for (const Del& d : dels)
    ASSERT_EQ(exec(s(), "INSERT INTO D9 VALUES (" + std::to_string(d.at) + ", " +
                            std::to_string(d.row) + ", " + std::to_string(d.state) + ")"),
              0);
  // The reference model: a base row lives unless the lineage deleted its id; an adds row of a
  // lineage state lives unless the lineage deleted that version.
  std::vector<int32_t> live;
  for (int32_t r : base)
    if (std::none_of(dels.begin(), dels.end(),
                     [&](const Del& d) { return d.row == r && lineage.count(d.at) != 0; }))
      live.push_back(r);
  for (const Add& a : adds)
    if (lineage.count(a.state) != 0 &&
        std::none_of(dels.begin(), dels.end(), [&](const Del& d) {
          // The state has to match as well as the row: the delete {1, 2, 0} hides the base version
          // of row 2 but not the version that state 1 added.
          return d.row == a.row && d.state == a.state && lineage.count(d.at) != 0;
        }))
      live.push_back(a.row);
  // The live rows are 1, 2, 4, 5 and 8. The binary search and the comparison with the returned
  // list both need them in order.
  std::sort(live.begin(), live.end());

  exec(s(), "DROP TABLE L9", DB_EXEC_DDL);
  // The multiversion flag makes the row queries look at A9 and D9 beside the table itself.
  TQ_REGINFO reg = S_registration(9, "T_V", kLockable | TQ_REG_MULTIVERSION);
  ASSERT_EQ(DB_row_lock_table_create(s(), &reg), 0);
  StreamPtr st = vek::test::make_stream(s());
  ASSERT_EQ(DB_row_lock_set_reginfo(st.get(), &reg), 0);
  ASSERT_EQ(DB_row_lock_init(st.get(), nullptr, 0, 0, 0, ROWLOCK_LOCK_FETCHED), 0);
  EXPECT_STREQ(st->row_locks.adds_table, "VEK.A9");
  int32_t id = 0;
  // Every id the model calls live can be locked; each other id is named as missing.
  EXPECT_EQ(DB_row_lock_add(st.get(), static_cast<int32_t>(live.size()), live.data(), 2, "0,1,2", &id),
            0)
      << st->xerr.message;
  for (int32_t dead : S_range(1, 8)) {
    if (std::binary_search(live.begin(), live.end(), dead)) continue;
    // Rows 3, 6 and 7 come here. No lineage is passed, so the one from the call above has to stay
    // in force: row 3 still stands in T_V and yet counts as missing.
    EXPECT_EQ(DB_row_lock_add(st.get(), 1, &dead, -1, nullptr, &id), TQ_ROW_NOT_FOUND) << dead;
    EXPECT_EQ(id, dead);
  }
  int32_t count = 0;
  int32_t* locked = nullptr;
  ASSERT_EQ(DB_row_lock_get_where(st.get(), nullptr, 1, 0, &count, &locked, nullptr), 0);
  // Exactly the live rows are locked, so none of the failed tries left a lock behind.
  EXPECT_EQ(std::vector<int32_t>(locked, locked + count), live);
  std::free(locked);
  EXPECT_EQ(DB_row_lock_add(st.get(), 1, live.data(), 2, "0) OR (1=1", &id), TQ_INVALID_ARGUMENT);
}

}  // namespace

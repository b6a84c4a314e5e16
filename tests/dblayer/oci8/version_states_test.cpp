// States, versions and lineage texts on the test database, and the multiversion texts run
// against a versioned fixture written from a reference model: every kind must yield exactly
// the rows the model says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dblayer/oci8/version/version_lineage.h"
#include "dblayer/oci8/version/version_query.h"
#include "tests/support/db_host.h"
#include "tests/support/version_model.h"
#include "vek/db_instance.h"
#include "vek/db_log.h"
#include "vek/db_version.h"
#include "vek/tqs_varlong.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::exec;
using vek::test::SessionPtr;

// Shared base of the database tests here. It adds helpers that write state rows directly and ones
// that go through the stored procedures, so a test can set up lineages of either origin and then
// read them back through the session.
class Versioning : public vek::test::HomeSessionTest {
 protected:
  // The instance's packages and system tables, made once per program.
  void SetUp() override {
    // The parent's SetUp has to come first, because s() is used by the next statement.
    HomeSessionTest::SetUp();
    // The static is initialised once, with the session of the first test to get here. A failed
    // setup is remembered too, so each later test then stops at the assertion instead of trying
    // again.
    static const bool ready = vek::test::make_instance(s());
    ASSERT_TRUE(ready);
  }
  // Runs the statements as the session, then commits; the first failure fails the test.
  void run(const std::vector<std::string>& sql) {
    // An ASSERT returns from run() alone, so after a failure the remaining statements and the
    // commit are skipped, while the calling test goes on.
    for (const std::string& q : sql) ASSERT_EQ(exec(s(), q, DB_EXEC_NORMAL, 1), 0) << q;
    ASSERT_EQ(exec(s(), "COMMIT"), 0);
  }
  // A state row with lineage rows for the ancestors and itself.
  void make_state(int32_t id, const std::vector<int32_t>& ancestors, bool lineage = true) {
    // Old rows of the id are removed first so that a test can be repeated. Writing the tables
    // directly lets a test choose its ids and name ancestors that have no states row of their own.
    // The last ancestor becomes the parent, or 0 when the list is empty.
    std::vector<std::string> sql = {
        "DELETE FROM vek.state_lineages WHERE state_id = " + std::to_string(id),
        "DELETE FROM vek.states WHERE state_id = " + std::to_string(id),
        "INSERT INTO vek.states (state_id, owner, creation_time, closing_time, parent_state_id) "
        "VALUES (" + std::to_string(id) + ", 'VEK', SYSDATE, NULL, " +
            std::to_string(ancestors.empty() ? 0 : ancestors.back()) + ")"};
    // Passing false leaves a states row without lineage, the damaged case that the readers must
    // report.
    if (lineage) {
      // The state's own id is stored as a lineage row too, after its ancestors. The readers leave
      // it out of the decoded lineage.
      std::vector<int32_t> rows = ancestors;
      rows.push_back(id);
      for (int32_t a : rows)
        sql.push_back("INSERT INTO vek.state_lineages (state_id, lineage_id) VALUES (" +
                      std::to_string(id) + ", " + std::to_string(a) + ")");
    }
    run(sql);
  }
  // A new child of parent through version_util.
  int32_t child(int32_t parent, bool closed = false) {
    // Only the parent is passed, as a lineage of one id. Eight bytes are enough: one for the
    // length and at most five for a 32-bit varLONG.
    std::vector<unsigned char> lineage(8);
    unsigned char* end = TQS_encode_varLONG(parent, lineage.data() + 1);
    // The first byte counts the encoded bytes after it. Parent 0 takes one byte, giving 01 00, and
    // parent 100 takes two, giving 02 A4 01.
    lineage[0] = static_cast<unsigned char>(end - lineage.data() - 1);
    TQ_STATEINFO record{};
    record.lineage_length = 1;
    record.lineage = lineage.data();
    // The procedure needs only zero or nonzero here: 1 produces a state whose closing time reads
    // back as set.
    record.closing_time = closed ? 1 : 0;
    int32_t id = 0;
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the ASSERT
    // macros. After a failure the caller still receives an id, which may be 0.
    EXPECT_EQ(DB_sp_states_def_insert(s(), &record, &id), 0) << s()->xerr.message;
    EXPECT_EQ(exec(s(), "COMMIT"), 0);
    return id;
  }
};
VEK_DATABASE_SUITE(Versioning);

// Decodes the packed lineage into plain ids, ancestors only, without the state itself. A decoding
// error is recorded as a failure, but the list is returned all the same.
std::vector<int32_t> ids_of(const TQ_STATEINFO& state) {
  std::vector<int32_t> ids;
  EXPECT_EQ(vek::db::decode_lineage(state, &ids), 0);
  return ids;
}

TEST_F(Versioning, LineagesAreEncodedInIdOrderAcrossFetches) {
  TQ_STATEINFO base{};
  ASSERT_EQ(DB_state_get_by_id(s(), 0, &base), 0) << s()->xerr.message;
  EXPECT_EQ(base.lineage_length, 0);
  ASSERT_NE(base.lineage, nullptr);
  // With no ancestors the buffer is still allocated and holds just a zero length byte, so callers
  // can decode it without a special case.
  EXPECT_EQ(base.lineage[0], 0x00);
  EXPECT_STREQ(base.tag, "StA");
  // The lineage belongs to the caller after a successful read and is released with free.
  std::free(base.lineage);

  make_state(200, {0, 100});
  TQ_STATEINFO s200{};
  ASSERT_EQ(DB_state_get_by_id(s(), 200, &s200), 0) << s()->xerr.message;
  EXPECT_EQ(s200.lineage_length, 2);
  // The length byte 03 covers 00 for id 0 and A4 01 for id 100. In A4 the high bit says that more
  // follows and the low six bits give 36; the next byte adds 1 * 64, and 36 + 64 = 100.
  EXPECT_EQ(std::vector<unsigned char>(s200.lineage, s200.lineage + 4),
            (std::vector<unsigned char>{0x03, 0x00, 0xA4, 0x01}));
  EXPECT_EQ(s200.closing_time, 0);
  std::free(s200.lineage);

  // 150 ancestors, inserted out of order: read in two fetches and sorted.
  std::vector<int32_t> many;
  // Gives 0 and then 4299 down to 4151, so apart from the leading 0 the rows go in from highest to
  // lowest. Ids that came back in insertion order would fail the comparison with the sorted list.
  for (int32_t i = 0; i < 150; ++i) many.push_back(i == 0 ? 0 : 4300 - i);
  make_state(6000, many);
  TQ_STATEINFO deep{};
  ASSERT_EQ(DB_state_get_by_id(s(), 6000, &deep), 0) << s()->xerr.message;
  std::sort(many.begin(), many.end());
  // 151 lineage rows were stored, the ancestors and state 6000 itself. The length counts 150
  // because the own id is not an ancestor.
  EXPECT_EQ(deep.lineage_length, 150);
  EXPECT_EQ(ids_of(deep), many);
  std::free(deep.lineage);

  // A state without lineage rows: -172 alone, and the scan goes on past it.
  make_state(6001, {0}, false);
  make_state(6002, {0});
  TQ_STATEINFO missing{};
  EXPECT_EQ(DB_state_get_by_id(s(), 6001, &missing), TQ_STATE_NOEXIST);
  EXPECT_EQ(DB_state_get_by_id(s(), 987654, &missing), TQ_STATE_NOEXIST);
  std::vector<int> results;
  std::vector<int32_t> seen;
  TQ_STATEINFO row{};
  // Operation 1 opens the scan and returns the first row, 2 returns the next one and 3 closes it.
  int rc = DB_state_scan(s(), 1, "state_id BETWEEN 6000 AND 6002", &row);
  // The size limit stops the loop if the scan keeps returning an error without reaching its end.
  // Three rows are expected, so five is never reached in a good run.
  while (rc != TQ_FINISHED && results.size() < 5) {
    results.push_back(rc);
    // The id is recorded even when the call reports TQ_STATE_NOEXIST, since the row must still
    // name the state whose lineage is missing.
    seen.push_back(row.state_id);
    rc = DB_state_scan(s(), 2, nullptr, &row);
  }
  // The scan promises no row order, so results and ids are sorted separately. The negative error
  // code then comes before the two zeros.
  std::sort(results.begin(), results.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(results, (std::vector<int>{TQ_STATE_NOEXIST, 0, 0}));
  EXPECT_EQ(seen, (std::vector<int32_t>{6000, 6001, 6002}));
  // Reaching the end has already closed the scan, so asking for another row is an error and not a
  // second TQ_FINISHED.
  EXPECT_EQ(DB_state_scan(s(), 2, nullptr, &row), TQ_SCAN_NOT_OPEN);
  // The condition has to stay a single expression: a parenthesis that closes too early is refused,
  // and so is a second statement after a semicolon.
  EXPECT_EQ(DB_state_scan(s(), 1, "state_id = 0) OR (1 = 1", &row), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_state_scan(s(), 1, "state_id = 0; DELETE FROM vek.states", &row),
            TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_state_scan(s(), 1, "state_id = -1", &row), TQ_FINISHED);
  // Closing when no scan is open succeeds, so a caller may close without keeping track.
  EXPECT_EQ(DB_state_scan(s(), 3, nullptr, nullptr), 0);
}

TEST_F(Versioning, StateWritersAndTheirProcedureErrors) {
  int answer = 0;
  ASSERT_EQ(DB_state_has_children(s(), 0, &answer), 0);
  EXPECT_EQ(answer, 1);
  const int32_t a = child(0);
  const int32_t b = child(a, true);
  ASSERT_GT(b, a);
  TQ_STATEINFO sb{};
  ASSERT_EQ(DB_state_get_by_id(s(), b, &sb), 0);
  // The lineage passed to child() named only a, yet the new state also has a's own ancestor 0: the
  // procedure completes the chain from the parent.
  EXPECT_EQ(ids_of(sb), (std::vector<int32_t>{0, a}));
  EXPECT_NE(sb.closing_time, 0);
  std::free(sb.lineage);
  ASSERT_EQ(DB_state_has_children(s(), a, &answer), 0);
  EXPECT_EQ(answer, 1);
  ASSERT_EQ(DB_state_has_children(s(), b, &answer), 0);
  EXPECT_EQ(answer, 0);
  ASSERT_EQ(DB_state_has_versions(s(), b, &answer), 0);
  EXPECT_EQ(answer, 0);

  // Open, close, trim.
  TQ_STATEINFO update{};
  // The zeroed record has closing_time 0, which asks for the state to be opened. The same call
  // with a nonzero value closes it, as the error case further down does.
  update.state_id = b;
  ASSERT_EQ(DB_sp_states_def_update(s(), &update), 0) << s()->xerr.message;
  ASSERT_EQ(DB_state_get_by_id(s(), b, &sb), 0);
  EXPECT_EQ(sb.closing_time, 0);
  std::free(sb.lineage);
  const int32_t c = child(b);
  EXPECT_EQ(DB_sp_states_def_trim_lineage(s(), a, 0, c), 0);  // not the high state: nothing
  ASSERT_EQ(DB_state_get_by_id(s(), c, &sb), 0);
  EXPECT_EQ(ids_of(sb), (std::vector<int32_t>{0, a, b}));
  std::free(sb.lineage);
  // Here the first argument is the high end of the range, so the lineage rows strictly between a
  // and c are removed. That takes b out and leaves 0 and a.
  ASSERT_EQ(DB_sp_states_def_trim_lineage(s(), c, a, c), 0) << s()->xerr.message;
  ASSERT_EQ(DB_state_get_by_id(s(), c, &sb), 0);
  EXPECT_EQ(ids_of(sb), (std::vector<int32_t>{0, a}));
  std::free(sb.lineage);

  // The range check: a child outside the range, then a version on it.
  EXPECT_EQ(DB_state_range_delete_ok(s(), b, b), 0) << s()->xerr.message;
  // After the trim b alone passes, although c was created under it. A range of just a is refused
  // because its child b lies outside the range.
  EXPECT_EQ(DB_state_range_delete_ok(s(), a, a), TQ_INVALID_STATEID);
  TQ_VERSIONINFO v{};
  std::strcpy(v.name, "ON_B");
  v.version_id = 91001;
  v.state_id = b;
  char stored[64] = {};
  // Clears a row left by an earlier run. The result is ignored, as there is usually nothing to
  // delete.
  exec(s(), "DELETE FROM vek.versions WHERE name = 'ON_B'");
  ASSERT_EQ(DB_sp_versions_def_insert(s(), &v, 0, stored), 0) << s()->xerr.message;
  ASSERT_EQ(DB_state_has_versions(s(), b, &answer), 0);
  EXPECT_EQ(answer, 1);
  // The range b to b passed a moment ago, so the version now pointing at b is what makes it fail.
  EXPECT_EQ(DB_state_range_delete_ok(s(), b, b), TQ_INVALID_STATEID);

  // Procedure errors: a product code from the application error, the qualified name.
  const struct {
    int rc;
    const char* message;
  } missing = {-22, "Error executing stored procedure vek.version_util.close_state"};
  // No state has this id. With closing_time set to 1 the call goes to close_state, which is the
  // procedure named in the expected message.
  update.state_id = 987654;
  update.closing_time = 1;
  EXPECT_EQ(DB_sp_states_def_update(s(), &update), missing.rc);
  // An error raised by the procedure itself is returned as a product code, so the database code
  // stays 0. The offending id is found in the second message.
  EXPECT_EQ(s()->xerr.dbms_code, 0);
  EXPECT_STREQ(s()->xerr.message, missing.message);
  EXPECT_NE(std::string(s()->xerr.message2).find("987654"), std::string::npos);

  // A parent that does not exist makes no state.
  {
    // The highest state id is compared before and after, so a state row left behind by the failed
    // insert would show.
    int32_t states_before = 0;
    ASSERT_EQ(DB_instance_get_max_state_id(s(), &states_before), 0);
    std::vector<unsigned char> lineage(8);
    unsigned char* end = TQS_encode_varLONG(987654, lineage.data() + 1);
    lineage[0] = static_cast<unsigned char>(end - lineage.data() - 1);
    TQ_STATEINFO orphan{};
    orphan.lineage_length = 1;
    orphan.lineage = lineage.data();
    int32_t id = -1;
    EXPECT_EQ(DB_sp_states_def_insert(s(), &orphan, &id), TQ_STATE_NOEXIST);
    // The output id starts at -1, so the 0 proves that the routine resets it on failure.
    EXPECT_EQ(id, 0);
    EXPECT_EQ(s()->xerr.dbms_code, 0);
    EXPECT_STREQ(s()->xerr.message,
                 "Error executing stored procedure vek.version_util.insert_state");
    EXPECT_NE(std::string(s()->xerr.message2).find("987654"), std::string::npos);
    EXPECT_EQ(exec(s(), "ROLLBACK"), 0);
    int32_t states_after = 0;
    ASSERT_EQ(DB_instance_get_max_state_id(s(), &states_after), 0);
    EXPECT_EQ(states_after, states_before);
  }

  const int32_t gone[] = {c};
  ASSERT_EQ(DB_sp_states_def_delete(s(), gone, 1), 0) << s()->xerr.message;
  EXPECT_EQ(DB_state_get_by_id(s(), c, &sb), TQ_STATE_NOEXIST);

  // Tables a list of states modified.
  run({"INSERT INTO vek.mvtables_modified (state_id, registration_id) VALUES (" +
           std::to_string(a) + ", 3)",
       "INSERT INTO vek.mvtables_modified (state_id, registration_id) VALUES (" +
           std::to_string(b) + ", 5)",
       "INSERT INTO vek.mvtables_modified (state_id, registration_id) VALUES (" +
           std::to_string(b) + ", 0)"});
  TQS_BITMAP* bits = TQS_Bitmap_Create(16, 0);
  ASSERT_NE(bits, nullptr);
  const std::string list = std::to_string(a) + "," + std::to_string(b);
  ASSERT_EQ(DB_state_list_get_modified_mvtables(s(), nullptr, list.c_str(), bits), 0);
  std::vector<int> set;
  for (int i = 0; i < 16; ++i)
    if (TQS_Bitmap_Test(bits, i) != 0) set.push_back(i);
  // Bit n stands for registration n + 1: registrations 3 and 5 set bits 2 and 4. Registration 0
  // would fall on bit -1 and is left out.
  EXPECT_EQ(set, (std::vector<int>{2, 4}));
  EXPECT_EQ(DB_state_list_get_modified_mvtables(s(), nullptr, nullptr, bits), -1);
  TQS_Bitmap_Destroy(bits);
  run({"DELETE FROM vek.versions WHERE name = 'ON_B'"});
}

// ---- Versions ------------------------------------------------------------------------------

TEST_F(Versioning, TakenNamesGetTheNextSuffix) {
  run({"DELETE FROM vek.versions WHERE name LIKE 'V1%'"});
  TQ_VERSIONINFO v{};
  std::strcpy(v.owner, "VEK");
  std::strcpy(v.name, "V1");
  v.status = 1;
  int32_t id = 50000;
  char stored[67] = {};
  // The id goes up on every attempt, also on one that fails, so the name is the only thing that
  // can collide.
  const auto insert = [&](int unique) {
    v.version_id = ++id;
    return DB_versions_def_insert(s(), &v, unique, stored);
  };
  ASSERT_EQ(insert(0), 0) << s()->xerr.message;
  // Without the unique flag a taken name is passed on as the database's own error, and 1 is
  // Oracle's code for a violated unique constraint. With the flag a suffix is tried instead.
  EXPECT_EQ(insert(0), TQ_DBMS_ERROR);
  EXPECT_EQ(s()->xerr.dbms_code, 1);
  ASSERT_EQ(insert(1), 0) << s()->xerr.message;
  EXPECT_STREQ(stored, "V101");
  std::vector<std::string> taken;
  // Fills V102 to V199. V101 was stored just above, so all decimal suffixes from 01 to 99 are then
  // in use and the next name has to come from the hexadecimal ones.
  for (int k = 2; k < 100; ++k) {
    const std::string name = "V1" + std::string(k < 10 ? "0" : "") + std::to_string(k);
    taken.push_back("INSERT INTO vek.versions (name, owner, version_id, status, state_id, "
                    "creation_time) VALUES ('" + name + "', 'VEK', " +
                    std::to_string(60000 + k) + ", 0, 0, SYSDATE)");
  }
  run(taken);
  ASSERT_EQ(insert(1), 0);
  EXPECT_STREQ(stored, "V10a");
  taken.clear();
  const char hex[] = "0123456789abcdef";
  for (int hi = 0; hi < 16; ++hi)
    for (int lo = 0; lo < 16; ++lo) {
      // Of the 256 two-digit suffixes, 100 are decimal and 0a is stored already, which leaves 155
      // to insert. Suffix 00 counts as decimal and was not in the first batch, so V100 is now the
      // one free name.
      if ((hi < 10 && lo < 10) || (hi == 0 && lo == 10)) continue;  // decimal ones, and V10a
      const std::string name = std::string("V1") + hex[hi] + hex[lo];
      taken.push_back("INSERT INTO vek.versions (name, owner, version_id, status, state_id, "
                      "creation_time) VALUES ('" + name + "', 'VEK', " +
                      std::to_string(61000 + hi * 16 + lo) + ", 0, 0, SYSDATE)");
    }
  run(taken);
  ASSERT_EQ(insert(1), 0) << s()->xerr.message;
  EXPECT_STREQ(stored, "V100");
  EXPECT_EQ(insert(1), TQ_NO_UNIQUE_VERSION_NAME);
  TQ_VERSIONINFO found{};
  ASSERT_EQ(DB_version_get_by_name(s(), "vek", "V100", &found), 0);
  // The failed last attempt raised the counter once more, so V100 has the id before it: the six
  // attempts used 50001 to 50006, and V100 was the fifth.
  EXPECT_EQ(found.version_id, id - 1);
  EXPECT_STREQ(found.description, "");
  EXPECT_EQ(found.parent_version_id, 0);
  // The owner was accepted in lower case above, but the version name is compared exactly, so v100
  // is not V100.
  EXPECT_EQ(DB_version_get_by_name(s(), "VEK", "v100", &found), TQ_VERSION_NOEXIST);
  run({"DELETE FROM vek.versions WHERE name LIKE 'V1%'"});
}

TEST_F(Versioning, VersionsByOwnerAndNameAndWhoMayMoveThem) {
  run({"DELETE FROM vek.versions WHERE name IN ('MINE', 'A.B', 'PUB', 'PRIV', 'RENAMED')"});
  TQ_VERSIONINFO v{};
  char stored[64] = {};
  // Each version is committed on its own, so the second session opened later can see it. The
  // record is reset first to keep values from the previous call out.
  const auto add = [&](const char* name, int32_t id, uint32_t status) {
    v = TQ_VERSIONINFO{};
    std::strcpy(v.name, name);
    v.version_id = id;
    v.status = status;
    ASSERT_EQ(DB_sp_versions_def_insert(s(), &v, 0, stored), 0) << s()->xerr.message;
    ASSERT_EQ(exec(s(), "COMMIT"), 0);
  };
  add("MINE", 92001, 0);
  add("A.B", 92002, 0);
  add("PUB", 92003, 1);
  add("PRIV", 92004, 0);

  TQ_VERSIONINFO found{};
  ASSERT_EQ(DB_version_get_by_name(s(), "vek", "A.B", &found), 0);
  EXPECT_STREQ(found.owner, "VEK");
  ASSERT_EQ(DB_sp_versions_def_change_state(s(), &found, 0), 0) << s()->xerr.message;
  // The record's state is what the caller believes the version points at. If it no longer matches
  // the stored row, the move is refused, which protects against overwriting another session's
  // move.
  found.state_id = 5;  // not where it points
  EXPECT_EQ(DB_sp_versions_def_change_state(s(), &found, 0), -22);
  ASSERT_EQ(DB_sp_versions_def_rename(s(), "vek", "MINE", "PUB"), TQ_NAME_IN_USE);
  ASSERT_EQ(DB_sp_versions_def_rename(s(), "vek", "NONE", "X"), -22);
  ASSERT_EQ(DB_sp_versions_def_rename(s(), "vek", "MINE", "RENAMED"), 0) << s()->xerr.message;
  EXPECT_EQ(DB_version_get_by_name(s(), "VEK", "RENAMED", &found), 0);
  found.status = 3;
  std::strcpy(found.description, "changed");
  ASSERT_EQ(DB_sp_versions_def_update(s(), &found), 0) << s()->xerr.message;
  // Looking up the id first given to MINE shows that the rename kept the same version, and that
  // the update reached that row.
  ASSERT_EQ(DB_version_get_by_id(s(), 92001, &found), 0);
  EXPECT_EQ(found.status, 3u);
  EXPECT_STREQ(found.description, "changed");

  // Another user moves the public version, not the private one.
  ASSERT_EQ(exec(s(), "COMMIT"), 0);
  // The commit above must come first: a separate session does not see uncommitted rows.
  SessionPtr other = vek::test::open_user_session();
  ASSERT_TRUE(other);
  TQ_VERSIONINFO pub{};
  ASSERT_EQ(DB_version_get_by_name(other.get(), "VEK", "PUB", &pub), 0)
      << other->xerr.message;
  EXPECT_EQ(DB_sp_versions_def_change_state(other.get(), &pub, 0), 0) << other->xerr.message;
  TQ_VERSIONINFO priv{};
  ASSERT_EQ(DB_version_get_by_name(other.get(), "VEK", "PRIV", &priv), 0);
  // Status 0 made this version private, so another user can read it but not move it. A public
  // version can be moved by others, but the next call shows that they still cannot delete it.
  EXPECT_EQ(DB_sp_versions_def_change_state(other.get(), &priv, 0), -25);
  EXPECT_EQ(DB_sp_versions_def_delete(other.get(), "VEK", "PUB"), -25);
  // Undoes the move of PUB and releases its row lock before the first session goes on working with
  // the table.
  exec(other.get(), "ROLLBACK");
  other.reset();

  // Deletes by "owner.name": a dotted name, then a missing one.
  EXPECT_EQ(DB_sp_versions_def_delete(s(), "VEK", "A.B"), 0) << s()->xerr.message;
  EXPECT_EQ(DB_version_get_by_name(s(), "VEK", "A.B", &found), TQ_VERSION_NOEXIST);
  EXPECT_EQ(DB_sp_versions_def_delete(s(), "VEK", "A.B"), -22);

  // The scan: a condition, the end, refusals.
  std::vector<std::string> names;
  int rc = DB_version_scan(s(), 1, "version_id BETWEEN 92001 AND 92004", &found);
  while (rc == 0) {
    names.push_back(found.name);
    rc = DB_version_scan(s(), 2, nullptr, &found);
  }
  EXPECT_EQ(rc, TQ_FINISHED);
  std::sort(names.begin(), names.end());
  // A.B was deleted and MINE is now RENAMED, so three of the four ids remain. They are sorted
  // because the scan gives no order.
  EXPECT_EQ(names, (std::vector<std::string>{"PRIV", "PUB", "RENAMED"}));
  EXPECT_EQ(DB_version_scan(s(), 2, nullptr, &found), TQ_SCAN_NOT_OPEN);
  EXPECT_EQ(DB_version_scan(s(), 1, "name = 'x' OR 1=1 --", &found), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(DB_version_scan(s(), 1, "version_id = -1", &found), TQ_FINISHED);
  run({"DELETE FROM vek.versions WHERE name IN ('MINE', 'A.B', 'PUB', 'PRIV', 'RENAMED')"});
}

// ---- Lineage texts -------------------------------------------------------------------------

TQ_STATEINFO state_of(int32_t id, const std::vector<int32_t>& ancestors,
                      std::vector<unsigned char>* buffer) {
  // Packs a lineage by hand, so the text routines can be tested without a database. Ancestors {0,
  // 2, 5} take one byte each, giving 03 00 02 05. The ids must be given in ascending order and
  // without the state itself.
  const int32_t bytes = TQS_size_varLONG_array(ancestors.data(), static_cast<int>(ancestors.size()));
  // The five extra bytes leave room for the longest possible length prefix.
  buffer->assign(static_cast<std::size_t>(bytes) + 5, 0);
  unsigned char* pos = TQS_encode_varLONG(bytes, buffer->data());
  for (int32_t a : ancestors) pos = TQS_encode_varLONG(a, pos);
  TQ_STATEINFO s{};
  s.state_id = id;
  s.lineage_length = static_cast<int32_t>(ancestors.size());
  // The record only points into the caller's buffer, so the buffer must outlive it and the lineage
  // must not be freed.
  s.lineage = buffer->data();
  return s;
}

int literal(const TQ_STATEINFO*, int32_t, int32_t, char** text) {
  *text = strdup("literal");
  return 7;
}
int literal_pair(const TQ_STATEINFO*, const TQ_STATEINFO*, char** text) {
  *text = strdup("pair");
  return 8;
}
int literal_list(const int32_t*, int32_t count, char** text) {
  *text = strdup(std::to_string(count).c_str());
  return 9;
}

TEST(LineageText, ThresholdValues) {
  const struct {
    const char* value;
    // The leading number is used and the rest ignored, so 10x20 gives 10. Negative, empty, unset
    // and non-numeric values give 0, and anything above 999 is cut to 999.
    int32_t threshold;
  } cases[] = {{nullptr, 0}, {"abc", 0}, {"-5", 0}, {"10x20", 10}, {"  7", 7},
               {"5000", 999}, {"999", 999}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    EXPECT_EQ(vek::db::parse_threshold(c.value), c.threshold);
  }
}

TEST(LineageText, SubSelectsAndSubLineagesUnderTheDefaultThreshold) {
  unsetenv("VEKTHRESHOLD");
  unsetenv("VEKPRETTYSQL");
  DB_SESSION* session = reinterpret_cast<DB_SESSION*>(8);  // read by none of these routines
  std::vector<unsigned char> b0, b1, b2, b3;
  const TQ_STATEINFO base = state_of(0, {}, &b0);
  const TQ_STATEINFO s5 = state_of(5, {0, 2}, &b1);
  const TQ_STATEINFO s7 = state_of(7, {0, 2, 5}, &b2);
  const TQ_STATEINFO s9 = state_of(9, {0, 2, 3}, &b3);
  char* text = nullptr;
  // With the threshold at 0, only a lineage of no ancestors is short enough for the callback.
  // State 5 below has two, so it gets the sub-select.
  EXPECT_EQ(DB_state_lineage_string(session, &base, literal, nullptr, &text, 1, nullptr), 7);
  EXPECT_STREQ(text, "literal");
  std::free(text);
  ASSERT_EQ(DB_state_lineage_string(session, &s5, literal, nullptr, &text, 1, nullptr), 0);
  EXPECT_STREQ(text,
               "SELECT  /*+ USE_HASH (l) */ l.lineage_id FROM VEK.state_lineages l WHERE "
               "l.state_id = :state_id1");
  std::free(text);
  // A parameter number of 0 puts the id itself in the text, while 1 above produced the bind name
  // :state_id1.
  ASSERT_EQ(DB_state_lineage_string(session, &s5, nullptr, nullptr, &text, 0, nullptr), 0);
  EXPECT_STREQ(text,
               "SELECT  /*+ USE_HASH (l) */ l.lineage_id FROM VEK.state_lineages l WHERE "
               "l.state_id = 5");
  std::free(text);

  // One line of descent: no text either way round the first is an ancestor.
  for (const auto& [first, second] : {std::pair{&s5, &s7}, std::pair{&s5, &s5},
                                      std::pair{&base, &s9}}) {
    text = strdup("x");
    std::free(text);
    ASSERT_EQ(DB_state_sublineage_string(session, first, second, literal_pair, nullptr, nullptr,
                                         &text),
              0);
    // The pointer held an old address before the call, so the null must have been set by the
    // routine.
    EXPECT_EQ(text, nullptr);
  }
  // State 5 is itself an ancestor of 7, so the branch starts after 5. In the next call 7 and 9
  // share 0 and 2, and the higher of these, 2, becomes the lower bound.
  ASSERT_EQ(DB_state_sublineage_string(session, &s7, &s5, literal_pair, nullptr, nullptr, &text),
            0);
  EXPECT_STREQ(text,
               "SELECT  /*+ USE_HASH (l) */ l.lineage_id FROM VEK.state_lineages l WHERE "
               "l.state_id = 7 AND l.lineage_id > 5");
  std::free(text);
  ASSERT_EQ(DB_state_sublineage_string(session, &s7, &s9, nullptr, nullptr, nullptr, &text), 0);
  EXPECT_STREQ(text,
               "SELECT  /*+ USE_HASH (l) */ l.lineage_id FROM VEK.state_lineages l WHERE "
               "l.state_id = 7 AND l.lineage_id > 2");
  std::free(text);

  ASSERT_EQ(DB_state_partial_lineage_string(session, &s7, 2, literal, &text), 0);
  EXPECT_STREQ(text,
               "SELECT /*+ USE_HASH (l) */ l.lineage_id FROM VEK.state_lineages l WHERE "
               "l.state_id = 7 AND l.lineage_id >= 2");
  std::free(text);
  text = nullptr;
  // The starting point must be a proper ancestor: the state itself is refused just like 3, which
  // is not on its line at all. The text is left null.
  EXPECT_EQ(DB_state_partial_lineage_string(session, &s7, 7, literal, &text),
            TQ_STATE_NOT_IN_LINEAGE);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(DB_state_partial_lineage_string(session, &s7, 3, literal, &text),
            TQ_STATE_NOT_IN_LINEAGE);

  // 149 ids is the longest list that still goes to the callback. One more needs a log file, and
  // with it a real session.
  std::vector<int32_t> ids(149, 4);
  EXPECT_EQ(DB_state_list_string(session, ids.data(), 149, literal_list, &text), 9);
  EXPECT_STREQ(text, "149");
  std::free(text);
}

TEST(LineageText, ThresholdsAreReadOncePerRoutine) {
  // Each routine keeps the value it finds at its first call, so the order matters: the lineage and
  // partial lineage routines must first run while this is 2, the sub-lineage routine only after
  // the change to 0.
  setenv("VEKTHRESHOLD", "2", 1);
  DB_SESSION* session = reinterpret_cast<DB_SESSION*>(8);
  std::vector<unsigned char> b1, b2;
  const TQ_STATEINFO s5 = state_of(5, {0, 2}, &b1);
  const TQ_STATEINFO s7 = state_of(7, {0, 2, 5}, &b2);
  char* text = nullptr;
  EXPECT_EQ(DB_state_lineage_string(session, &s5, literal, nullptr, &text, 1, nullptr), 7);
  std::free(text);
  EXPECT_EQ(DB_state_partial_lineage_string(session, &s7, 0, literal, &text), 0);  // 3 > 2
  std::free(text);
  setenv("VEKTHRESHOLD", "0", 1);
  // State 5 has two ancestors. Under a freshly read 0 this would be a sub-select, so the
  // callback's 7 shows that the earlier value 2 is still in force.
  EXPECT_EQ(DB_state_lineage_string(session, &s5, literal, nullptr, &text, 1, nullptr), 7);
  std::free(text);
  EXPECT_EQ(DB_state_partial_lineage_string(session, &s7, 5, literal, &text), 7);  // 2 <= 2
  std::free(text);
  EXPECT_EQ(DB_state_sublineage_string(session, &s7, &s5, literal_pair, nullptr, nullptr, &text),
            0);  // its own first read: 0, so the sub-select
  std::free(text);
  unsetenv("VEKTHRESHOLD");
}

TEST_F(Versioning, LongStateListsGoThroughALogFile) {
  unsetenv("VEKTHRESHOLD");
  // The log-file tables take their storage from the instance's keyword table.
  vek::test::Database& db = vek::test::Database::get();
  const auto made = db.as("vek", db.owner_password(),
                          "CREATE TABLE IF NOT EXISTS vek.dbtune (keyword varchar(32) NOT NULL, "
                          "parameter_name varchar(32) NOT NULL, config_string varchar(2048), "
                          "UNIQUE (keyword, parameter_name))");
  ASSERT_TRUE(made.ok) << made.message;
  ASSERT_TRUE(db.super("GRANT SELECT ON vek.dbtune TO PUBLIC").ok);
  // The system tables are shared by the instance and may be there already, so they are created
  // only when the check does not report them.
  if (DB_log_system_tables_exist(s()) != 0) {
    ASSERT_EQ(DB_log_system_tables_create(s()), 0);
  }
  ASSERT_EQ(DB_log_init(s()), 0);
  // A count of the rows of a query over the list's text.
  const auto count_of = [&](const std::string& sql) {
    // Starts at -1, so a query that fails cannot be taken for a count of zero.
    int32_t count = -1;
    vek::test::SdaGuard g(s());
    g.sda.define_slots = 1;
    EXPECT_EQ(db_sda_prepare_stmt(&g.sda, sql.c_str()), 0) << sql << " / " << s()->xerr.message;
    EXPECT_EQ(db_sda_alloc(&g.sda), 0);
    EXPECT_EQ(db_sda_define_by_pos(&g.sda, 1, &count, 4, SQLT_INT, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(db_sda_execute(&g.sda, 1), 0) << sql << " / " << s()->xerr.message;
    return count;
  };
  // The base state 0 is kept although a log file holds only ids above 0.
  struct Case {
    int32_t first;
    bool has_base;
  };
  for (const Case c : {Case{1, false}, Case{0, true}}) {
    SCOPED_TRACE(c.first);
    std::vector<int32_t> ids;
    // Gives 1 to 150 in the first case and 0 to 149 in the second. Id 149 is in both, which is why
    // its check below does not depend on the case.
    for (int32_t i = c.first; i < c.first + 150; ++i) ids.push_back(i);
    char* text = nullptr;
    ASSERT_EQ(DB_state_list_string(s(), ids.data(), 150, literal_list, &text), 0)
        << s()->xerr.message;
    const std::string head = "SELECT /*+ USE_HASH (VEK_LOGFILE_DATA) */ DISTINCT vek_row_id FROM " +
                             std::string(s()->user_name) + ".VEK_LOGFILE_DATA WHERE " +
                             s()->user_name + ".VEK_LOGFILE_DATA.logfile_data_id = ";
    ASSERT_EQ(std::string(text).rfind(head, 0), 0u) << text;
    EXPECT_EQ(s()->state_list_log_exists, 1);
    // The text selects the 150 ids, state 0 among them when the list holds it.
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM (" + std::string(text) + ") q"), 150) << text;
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM DUAL WHERE 0 IN (" + std::string(text) + ")"),
              c.has_base ? 1 : 0)
        << text;
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM DUAL WHERE 149 IN (" + std::string(text) + ")"), 1);
    // The name is copied before the free call, which drops the log file and clears the session's
    // flag. The lookup afterwards must then report that the log is gone.
    const std::string name = s()->state_list_log.name;
    EXPECT_EQ(DB_state_list_string_free(s(), text), 0);
    EXPECT_EQ(s()->state_list_log_exists, 0);
    TQ_LOGINFO gone{};
    EXPECT_EQ(DB_log_get_by_name(s(), name.c_str(), &gone), -43);
  }
  EXPECT_EQ(DB_state_list_string_free(s(), nullptr), 0);
  DB_log_end(s());
}

// ---- The multiversion texts against the model --------------------------------------------

class VersionedFixture : public Versioning {
 protected:
  // The number also appears in the table names: A901 holds the added rows and D901 the deletes for
  // this registration.
  static constexpr int32_t kRegistration = 901;

  void SetUp() override {
    Versioning::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be checked
    // here before the tables are touched.
    if (HasFatalFailure()) return;
    // The results are ignored because the tables do not exist on a first run.
    for (const char* t : {"VT", "A901", "D901"}) exec(s(), std::string("DROP TABLE ") + t, DB_EXEC_DDL);
    ASSERT_EQ(exec(s(), "CREATE TABLE VT (R INTEGER, V INTEGER)", DB_EXEC_DDL, 1), 0);
    ASSERT_EQ(exec(s(), "CREATE TABLE A901 (R INTEGER, V INTEGER, VEK_STATE_ID INTEGER)",
                   DB_EXEC_DDL, 1),
              0);
    ASSERT_EQ(exec(s(), "CREATE TABLE D901 (VEK_STATE_ID INTEGER, VEK_DELETES_ROW_ID INTEGER, "
                        "DELETED_AT INTEGER)",
                   DB_EXEC_DDL, 1),
              0);
  }

  // The (R, V) rows of the generated text of the kind for the pair, sorted.
  int rows(int kind, int32_t x, int32_t y, vek::test::VersionModel::Result* out) {
    // Runs the whole path for one pair: reads both states, builds the two lineage and two
    // sub-lineage texts, has the query generated from them, and fetches its rows. The return code
    // is the generator's, or that of the fetch if generation succeeded.
    TQ_STATEINFO sx{}, sy{};
    EXPECT_EQ(DB_state_get_by_id(s(), x, &sx), 0);
    EXPECT_EQ(DB_state_get_by_id(s(), y, &sy), 0);
    char *l1 = nullptr, *l2 = nullptr, *s1 = nullptr, *s2 = nullptr;
    EXPECT_EQ(DB_state_lineage_string(s(), &sx, nullptr, nullptr, &l1, 0, nullptr), 0);
    EXPECT_EQ(DB_state_lineage_string(s(), &sy, nullptr, nullptr, &l2, 0, nullptr), 0);
    // A sub-lineage text is null when its first state equals the second or is an ancestor of it,
    // so for x = y both are null. These nulls are passed on to the generator unchanged.
    EXPECT_EQ(DB_state_sublineage_string(s(), &sx, &sy, nullptr, nullptr, nullptr, &s1), 0);
    EXPECT_EQ(DB_state_sublineage_string(s(), &sy, &sx, nullptr, nullptr, nullptr, &s2), 0);
    std::free(sx.lineage);
    std::free(sy.lineage);
    // The entry takes non-const char pointers, so the names are writable arrays and not string
    // literals.
    char r[] = "R", v[] = "V";
    char* columns[] = {r, v};
    DB_MV_TABLE_ENTRY entry{};
    std::strcpy(entry.table_name, "VT");
    entry.registration_id = kRegistration;
    std::strcpy(entry.rowid_column, "R");
    entry.columns = columns;
    entry.column_count = 2;
    std::strcpy(entry.alias, "MV");
    DB_MV_QUERY_SPEC spec{};
    spec.kind = kind;
    spec.source_state_id = x;
    spec.difference_state_id = y;
    spec.source_lineage = l1;
    spec.difference_lineage = l2;
    spec.source_sub_lineage = s1;
    spec.difference_sub_lineage = s2;
    spec.entries = &entry;
    spec.entry_count = 1;
    char* text = nullptr;
    const std::string table = std::string(s()->user_name) + ".VT";
    int rc = db_sql_gen_mv_query(s(), &spec, nullptr, table.c_str(), s()->user_name, 0, 0, &text);
    // The finished text does not refer to the inputs, so they can go before it is run. Freeing a
    // null sub-lineage has no effect.
    for (char* t : {l1, l2, s1, s2}) std::free(t);
    if (rc == 0) rc = fetch("SELECT MV.R, MV.V FROM " + std::string(text), out);
    std::free(text);
    return rc;
  }

  // Reads two integer columns into sorted pairs, to match the order of the model's result. An
  // empty result is a success with an empty list.
  int fetch(const std::string& sql, vek::test::VersionModel::Result* out) {
    out->clear();
    vek::test::SdaGuard g(s());
    g.sda.define_slots = 2;
    if (int rc = db_sda_prepare_stmt(&g.sda, sql.c_str()); rc != 0) return rc;
    int32_t row = 0, value = 0;
    db_sda_define_by_pos(&g.sda, 1, &row, 4, SQLT_INT, nullptr, nullptr, nullptr);
    db_sda_define_by_pos(&g.sda, 2, &value, 4, SQLT_INT, nullptr, nullptr, nullptr);
    // The execute call already fetches the first row, so each pass stores the current values
    // before the next fetch overwrites them.
    int status = db_sda_execute(&g.sda, 1);
    while (status == 0) {
      out->emplace_back(row, value);
      status = db_sda_fetch_stmt(&g.sda, 1);
    }
    std::sort(out->begin(), out->end());
    // Running out of rows is the normal end. For any other status the comma expression records a
    // test failure and then yields -1.
    return status == DB_ORA_NO_DATA ? 0 : (ADD_FAILURE() << sql << ": " << s()->xerr.message, -1);
  }
};
VEK_DATABASE_SUITE(VersionedFixture);

// Applies the same random edits to the model and to the database, then compares every query kind
// for a number of state pairs. The model is the reference, so a difference means that the
// generated text selects the wrong rows.
TEST_F(VersionedFixture, EveryKindYieldsExactlyTheModelsRows) {
  unsetenv("VEKTHRESHOLD");
  unsetenv("VEKEQUIVS");
  for (const unsigned seed : {11u, 23u}) {
    SCOPED_TRACE(seed);
    run({"DELETE FROM VT", "DELETE FROM A901", "DELETE FROM D901"});
    std::mt19937 random(seed);
    // Returns an index from 0 to n - 1. It must not be called with 0, because n - 1 would wrap
    // round to the largest value; the callers rule out empty containers first.
    const auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    vek::test::VersionModel model("VT", "A901", "D901");
    std::vector<std::string> sql;
    for (int32_t r = 1; r <= 20; ++r) model.add_base(r, r * 10, &sql);
    run(sql);
    // Inserted rows start at 100, clear of the base rows 1 to 20.
    int32_t next_row = 100;
    for (int edit = 0; edit < 200; ++edit) {
      const std::vector<int32_t> states = model.states();
      std::vector<int32_t> leaves;
      for (int32_t st : states)
        if (model.editable(st)) leaves.push_back(st);
      // A new state is forced when nothing can be edited. Otherwise it has an 8 in 100 chance
      // while there are fewer than 13 states. The order of the conditions matters: the random
      // number is drawn only below that limit, so changing it alters every later edit of the seed.
      if (leaves.empty() || (states.size() < 13 && pick(100) < 8)) {
        const int32_t parent = states[pick(states.size())];
        // The procedure chooses the id, and the model takes it over so that both sides name the
        // state alike.
        model.add_state(parent, child(parent));
        continue;
      }
      const int32_t at = leaves[pick(leaves.size())];
      const auto& view = model.view(at);
      sql.clear();
      // A state with no visible rows has nothing to update or erase, so only an insert is
      // possible.
      const std::size_t op = view.empty() ? 0 : pick(3);
      if (op == 0) {
        model.insert(at, next_row++, static_cast<int32_t>(pick(1000)), &sql);
      } else {
        auto it = view.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(view.size())));
        // The row id is copied because the view and its iterator belong to the model, which the
        // next call changes.
        const int32_t row = it->first;
        if (op == 1) {
          model.update(at, row, static_cast<int32_t>(pick(1000)), &sql);
        } else {
          model.erase(at, row, &sql);
        }
      }
      run(sql);
    }
    const std::vector<int32_t> states = model.states();
    for (int pair = 0; pair < 12; ++pair) {
      const int32_t x = states[pick(states.size())];
      // The first pair of each seed always compares against the base state. Later picks may give x
      // = y or an ancestor, which covers the pairs with null sub-lineages.
      const int32_t y = pair == 0 ? 0 : states[pick(states.size())];
      for (int kind = 2; kind <= 11; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind) + " source " + std::to_string(x) +
                     " difference " + std::to_string(y));
        const auto expected = model.expected(kind, x, y);
        vek::test::VersionModel::Result got;
        const int rc = rows(kind, x, y, &got);
        // No expected result means that the kind cannot be answered for this pair. The generator
        // must then refuse with TQ_NULL_ARGUMENT and not return an empty or partial set.
        if (!expected) {
          EXPECT_EQ(rc, TQ_NULL_ARGUMENT);
          continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(got, *expected);
      }
    }
  }
}

}  // namespace

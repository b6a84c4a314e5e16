// Database session, error records, statement layer and transaction control, run on the
// test program's own database.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/db_host.h"
#include "vek/db_session.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::count_rows;
using vek::test::Database;
using vek::test::host_config;
using vek::test::HostCalls;
using vek::test::open_owner_session;
using vek::test::ScopedEnv;
using vek::test::SdaGuard;
using Session = vek::test::SessionPtr;
// Session here names the test suite of the TEST(Session, ...) cases, not the pointer alias
// declared just above.
VEK_DATABASE_SUITE(Session);

// The wait lengths asked for, in milliseconds. They are global because the hook is a plain
// function that receives nothing but the length.
std::vector<int> g_waits;
// Notes the wait and returns at once, so a logon that asks for 25 waits of 3000 ms does not hold
// up the test.
void record_wait(int ms) { g_waits.push_back(ms); }

// Swaps in record_wait for one scope and puts the earlier hook back on every way out. The
// constructor empties g_waits, so two recorders must not overlap, and the list has to be read
// before the next one is created.
struct WaitRecorder {
  WaitRecorder() {
    g_waits.clear();
    previous = vek::db::set_connect_wait(record_wait);
  }
  ~WaitRecorder() { vek::db::set_connect_wait(previous); }
  vek::db::ConnectWait previous;
};

// ---------------------------------------------------------------------------------------
// Error records

VEK_DATABASE_SUITE(ErrorRecord);

TEST(ErrorRecord, StoringADbmsErrorSetsTheRecordAndEchoesIt) {
  Session s = open_owner_session();
  ASSERT_TRUE(s);
  // Old text is planted in message2 so that the later check for an empty string proves that
  // storing an error clears it.
  std::memset(s->xerr.message2, 'x', sizeof s->xerr.message2 - 1);
  DB_OCI_ERROR e{};
  e.ora_code = 942;
  vek::db::store(e.text, sizeof e.text, "ORA-00942: table or view does not exist");
  // The echo to stderr is tested with this variable set, so it must be in place before the error
  // is stored.
  ScopedEnv verbose("VEKVERBOSE", "1");
  testing::internal::CaptureStderr();
  db_set_dbms_error(s.get(), e);
  const std::string echoed = testing::internal::GetCapturedStderr();
  EXPECT_NE(echoed.find("VEK_Oracle Error: 942\nORA-00942: table or view does not exist\n"),
            std::string::npos);
  // The record is copied into x. Its error_code is the general -51, while dbms_code keeps the
  // Oracle number as a positive value.
  const TQ_ERROR x = DB_instance_get_xerr(s.get());
  EXPECT_EQ(x.error_code, -51);
  EXPECT_EQ(x.dbms_code, 942);
  EXPECT_STREQ(x.message, e.text);
  EXPECT_STREQ(x.message2, "");

  DB_instance_clear_xerr(s.get());
  const TQ_ERROR cleared = DB_instance_get_xerr(s.get());
  EXPECT_EQ(cleared.error_code, 0);
  EXPECT_EQ(cleared.dbms_code, 0);
  EXPECT_STREQ(cleared.message, "");
  EXPECT_STREQ(cleared.message2, "");
}

TEST(ErrorRecord, AppendedTextIsParenthesizedAndCutToTheField) {
  Session s = open_owner_session();
  ASSERT_TRUE(s);
  db_clear_xerr(s.get());
  ASSERT_EQ(db_append_xerr_text(s.get(), "abc"), 0);
  EXPECT_STREQ(s->xerr.message, "(abc)");

  // The field holds 511 characters and a terminator. After 509 characters only two of the five in
  // "(abc)" fit, so the text ends in "(a" and the closing parenthesis is lost.
  const std::string long_message(509, 'm');
  vek::db::store(s->xerr.message, sizeof s->xerr.message, long_message.c_str());
  ASSERT_EQ(db_append_xerr_text(s.get(), "abc"), 0);
  EXPECT_EQ(std::strlen(s->xerr.message), 511u);
  EXPECT_EQ(std::string(s->xerr.message + 509), "(a");
}

// ---------------------------------------------------------------------------------------
// Session

TEST(Session, MissingRequiredCallbackIsRefusedBeforeAnythingIsAllocated) {
  using Field = DB_ROLLBACK_CALLBACK;
  (void)sizeof(Field);
  // Each pass starts from a complete configuration and removes one callback, so the refusal can
  // come only from that one.
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE(missing);
    DB_HOST_CONFIG config = host_config();
    switch (missing) {
      case 0: config.process_info_callback = nullptr; break;
      case 1: config.process_lookup_callback = nullptr; break;
      case 2: config.registration_callback = nullptr; break;
      case 3: config.registration_by_id_callback = nullptr; break;
      case 4: config.rollback_callback = nullptr; break;
    }
    // The pointer starts out non-null so that the null afterwards proves the call wrote to it. It
    // is only a marker and is never followed as a session.
    DB_SESSION* s = reinterpret_cast<DB_SESSION*>(&config);
    EXPECT_EQ(DB_instance_open("", "vek", "x", &config, &s), -65);
    EXPECT_EQ(s, nullptr);
  }
  DB_SESSION* s = nullptr;
  EXPECT_EQ(DB_instance_open("", "vek", "x", nullptr, &s), -65);
  EXPECT_EQ(s, nullptr);
}

TEST(Session, OpensWithUpperCasedUserAndReleaseIndex) {
  const DB_HOST_CONFIG config = host_config();
  DB_SESSION* raw = nullptr;
  ASSERT_EQ(DB_instance_open("", "vek", Database::get().owner_password().c_str(), &config, &raw),
            0)
      << DB_instance_get_xerr(raw).message;
  // From here the guard owns the record and closes it at the end of the test.
  Session s(raw);
  char user[32];
  DB_instance_get_current_user(s.get(), user);
  EXPECT_STREQ(user, "VEK");
  EXPECT_GE(s->release_index, 1);
  EXPECT_LE(s->release_index, 10);
  // The answer is -1 on this session, opened with DB_instance_open. That differs from -93, which
  // PasswordChecks gets for a password that does not match.
  EXPECT_EQ(DB_instance_check_dba_password(s.get(), "anything"), -1);
}

TEST(Session, WrongPasswordIsRefused) {
  const DB_HOST_CONFIG config = host_config();
  DB_SESSION* raw = nullptr;
  EXPECT_EQ(DB_instance_open("", "vek", "wrong-password", &config, &raw), -9);
  // A refused logon still hands back a record, because the error has to be read from it. It must
  // be closed like any other.
  Session s(raw);
  ASSERT_TRUE(s);
  EXPECT_EQ(DB_instance_get_xerr(s.get()).dbms_code, 1017);
  EXPECT_EQ(DB_instance_get_xerr(s.get()).error_code, -51);

  DB_SESSION* dba = nullptr;
  // The same Oracle error 1017 gives -93 when opening as administrator, where the ordinary open
  // gives -9.
  EXPECT_EQ(DB_instance_open_as_dba("wrong-password", &config, &dba), -93);
  Session closer(dba);
  EXPECT_EQ(DB_instance_get_xerr(dba).dbms_code, 1017);
}

TEST(Session, RetriesWhileTheDatabaseStartsOrStops) {
  const DB_HOST_CONFIG config = host_config();
  {
    WaitRecorder waits;
    // The setting reads as error number, range of matching calls, and text to match. Here the
    // first two logons fail with 1034 and the third succeeds, which makes exactly two waits.
    ScopedEnv faults("VEKDB_OCI8_FAULTS", "1034@1-2:LOGON");
    DB_SESSION* raw = nullptr;
    const int rc =
        DB_instance_open("", "vek", Database::get().owner_password().c_str(), &config, &raw);
    Session s(raw);
    EXPECT_EQ(rc, 0) << DB_instance_get_xerr(raw).message;
    EXPECT_EQ(g_waits, (std::vector<int>{3000, 3000}));
  }
  {
    WaitRecorder waits;
    // The range of 100 is wider than the number of attempts, so the fault outlasts the retries and
    // the open gives up with -51.
    ScopedEnv faults("VEKDB_OCI8_FAULTS", "1033@1-100:LOGON");
    DB_SESSION* raw = nullptr;
    const int rc =
        DB_instance_open("", "vek", Database::get().owner_password().c_str(), &config, &raw);
    Session s(raw);
    EXPECT_EQ(rc, -51);
    // 25 attempts, each failed one followed by its wait: 75 s in all.
    EXPECT_EQ(g_waits, std::vector<int>(25, 3000));
    EXPECT_EQ(DB_instance_get_xerr(raw).dbms_code, 1033);
  }
}

TEST(Session, InstanceTextAfterSemicolonBecomesNlsLang) {
  // DB_instance_open changes NLS_LANG for the whole process. This guard restores the earlier value
  // so that later tests are not affected.
  ScopedEnv keep("NLS_LANG", "AMERICAN_AMERICA.AL32UTF8");
  const DB_HOST_CONFIG config = host_config();
  DB_SESSION* raw = nullptr;
  const int rc = DB_instance_open("inst;AMERICAN_AMERICA.WE8MSWIN1252", "vek",
                                  Database::get().owner_password().c_str(), &config, &raw);
  Session s(raw);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(std::getenv("NLS_LANG"), "AMERICAN_AMERICA.WE8MSWIN1252");

  // Without a semicolon the variable is left alone, so the value set by the first open is still
  // there after the second.
  raw = nullptr;
  ASSERT_EQ(DB_instance_open("inst", "vek", Database::get().owner_password().c_str(), &config,
                             &raw),
            0);
  Session t(raw);
  EXPECT_STREQ(std::getenv("NLS_LANG"), "AMERICAN_AMERICA.WE8MSWIN1252");
}

TEST(Session, PasswordChecks) {
  // An @ is refused with -9 wherever it stands: first, last or in the middle. An empty password
  // passes this check.
  const struct {
    const char* password;
    int expected;
  } cases[] = {{"secret", 0}, {"a@b", -9}, {"@abc", -9}, {"abc@", -9}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(DB_instance_check_password(c.password), c.expected);
  }

  Session s = open_owner_session();
  ASSERT_TRUE(s);
  std::string password = Database::get().owner_password();
  EXPECT_EQ(DB_instance_check_dba_password(s.get(), password.c_str()), 0);
  // An upper-cased copy must match too, since the password check ignores letter case, while one
  // extra character at the end gives -93.
  std::string other_case = password;
  for (char& ch : other_case) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(DB_instance_check_dba_password(s.get(), other_case.c_str()), 0);
  EXPECT_EQ(DB_instance_check_dba_password(s.get(), (password + "x").c_str()), -93);
  // Only a digest is kept: the password is nowhere in the record past the user name.
  const auto* bytes = reinterpret_cast<const char*>(s.get()) + sizeof s->user_name;
  // Built with an explicit length, so zero bytes inside the record do not end the search early.
  // The range is right only while user_name is the first member of DB_SESSION.
  const std::string rest(bytes, sizeof(DB_SESSION) - sizeof s->user_name);
  EXPECT_EQ(rest.find(other_case), std::string::npos);
  EXPECT_EQ(rest.find(password), std::string::npos);
}

TEST(Session, AdministratorNameAndFixedAnswers) {
  // The comparison ignores case but covers the whole name, so "VEKX" does not pass. Neither the
  // null session nor a null name is an error.
  const struct {
    const char* user;
    int expected;
  } cases[] = {{"VEK", 1}, {"vek", 1}, {"Vek", 1}, {"", 0}, {nullptr, 0}, {"VEKX", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user ? c.user : "(null)");
    EXPECT_EQ(DB_instance_user_is_vek_admin(nullptr, c.user), c.expected);
  }
  // The buffer starts with other text so that a call which wrote nothing would be noticed.
  char buffer[32] = "zzz";
  DB_instance_get_admin_user(nullptr, buffer);
  EXPECT_STREQ(buffer, "VEK");
  EXPECT_EQ(DB_instance_get_admin_database(nullptr, buffer), 0);
  EXPECT_EQ(DB_instance_get_real_user(), 0);
}

// Uses the raw pointer without a guard, so that the explicit close is the only one and its result
// can be checked.
TEST(Session, CloseOfAFailedOpenFreesTheRecord) {
  const DB_HOST_CONFIG config = host_config();
  DB_SESSION* raw = nullptr;
  ASSERT_EQ(DB_instance_open("", "vek", "wrong", &config, &raw), -9);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(DB_instance_close(raw), 0);
}

// ---------------------------------------------------------------------------------------
// Instance lock

class InstanceLock : public testing::Test {
 protected:
  // Runs before each test and creates the table only if needed, because SkippedLockAndMissingTable
  // drops it. The superuser makes the table, so vek needs the grant to use it.
  void SetUp() override {
    auto r = Database::get().super("CREATE TABLE IF NOT EXISTS vek.version (major integer)");
    ASSERT_TRUE(r.ok) << r.message;
    Database::get().super("GRANT ALL ON vek.version TO vek");
  }
};
VEK_DATABASE_SUITE(InstanceLock);

TEST_F(InstanceLock, SecondAdministratorSessionConflicts) {
  Session first = open_owner_session();
  Session second = open_owner_session();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(DB_instance_lock(first.get()), 0) << first->xerr.message;
  // The second session gets -49 at once instead of waiting for the first, with Oracle's 54 in its
  // record.
  EXPECT_EQ(DB_instance_lock(second.get()), -49);
  EXPECT_EQ(second->xerr.dbms_code, 54);
  // The lock ends with the holder's transaction.
  ASSERT_EQ(db_commit(first.get()), 0);
  EXPECT_EQ(DB_instance_lock(second.get()), 0);
  db_commit(second.get());
}

TEST_F(InstanceLock, AnotherProcessIsRefusedWhileTheLockIsHeld) {
  Session holder = open_owner_session();
  ASSERT_TRUE(holder);
  // The lock must be held before the fork, otherwise the child could take it first and the outcome
  // would depend on timing.
  ASSERT_EQ(DB_instance_lock(holder.get()), 0);
  const std::string password = Database::get().owner_password();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's own logon; _exit keeps the parent's database and sessions alone.
    const DB_HOST_CONFIG config = host_config();
    DB_SESSION* other = nullptr;
    int rc = DB_instance_open_as_dba(password.c_str(), &config, &other);
    // A failed open keeps its own code and skips the lock. The child reports through its exit
    // status, which is 0 only when the lock was refused with -49.
    if (rc == 0) rc = DB_instance_lock(other);
    DB_instance_close(other);
    _exit(rc == -49 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFEXITED is tested first, so a child ended by a signal counts as a failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  db_commit(holder.get());
}

TEST_F(InstanceLock, SkippedLockAndMissingTable) {
  DB_HOST_CONFIG config = host_config();
  config.skip_instance_lock = 1;
  Session skipping = open_owner_session(config);
  ASSERT_TRUE(skipping);
  // With the table gone, a result of 0 shows that skip_instance_lock leaves the table untouched. A
  // session that does try to lock gets -1, not the -49 of a conflict.
  auto r = Database::get().super("DROP TABLE vek.version");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(DB_instance_lock(skipping.get()), 0);
  Session locking = open_owner_session();
  ASSERT_TRUE(locking);
  EXPECT_EQ(DB_instance_lock(locking.get()), -1);
}

// ---------------------------------------------------------------------------------------
// Statement layer

class Statements : public vek::test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before s() is used.
    if (HasFatalFailure()) return;
    // The result is ignored because the table does not exist on the first run.
    db_sda_execute_immediate(s(), "DROP TABLE sda_t", 0, DB_EXEC_DDL);
    ASSERT_EQ(db_sda_execute_immediate(
                  s(), "CREATE TABLE sda_t (a INTEGER, b INTEGER, c INTEGER, d VARCHAR2(20))", 1,
                  DB_EXEC_DDL),
              0);
    // Every test starts with two committed rows, and the row counts expected later build on that.
    // The 18 characters of this text are more than the small buffer in FetchToTheEndAndTruncation
    // can hold.
    ASSERT_EQ(db_sda_execute_immediate(
                  s(), "INSERT INTO sda_t VALUES (1, 2, 3, 'a long enough text')", 1,
                  DB_EXEC_COMMIT),
              0);
    ASSERT_EQ(db_sda_execute_immediate(s(), "INSERT INTO sda_t VALUES (4, 5, 6, 'x')", 1,
                                       DB_EXEC_COMMIT),
              0);
  }
};
VEK_DATABASE_SUITE(Statements);

TEST_F(Statements, BindSlotsAreReusedByName) {
  SdaGuard g(s());
  // The number of slots is set before the prepare and has to cover the distinct bind names, four
  // here.
  g.sda.bind_slots = 4;
  ASSERT_EQ(db_sda_prepare_stmt(&g.sda, "INSERT INTO sda_t (a, b, c, d) VALUES (:a, :b, :c, :d)"),
            0);
  int32_t a = 7, b = 8, c = 9;
  char d[8] = "seven";
  // One bind step with the slot its name should occupy. In the first list, count_after is the
  // bind_count expected after the step.
  struct Bind {
    const char* name;
    void* value;
    int32_t size;
    uint16_t type;
    int slot;
    int count_after;
  };
  // The third step binds :a again: it goes back to slot 0 and the count stays at 2 instead of
  // rising to 3.
  const Bind before[] = {{":a", &a, 4, SQLT_INT, 0, 1}, {":b", &b, 4, SQLT_INT, 1, 2},
                         {":a", &a, 4, SQLT_INT, 0, 2}, {":c", &c, 4, SQLT_INT, 2, 3},
                         {":d", d, 8, SQLT_STR, 3, 4}};
  for (const auto& x : before) {
    SCOPED_TRACE(x.name);
    ASSERT_EQ(db_sda_bind_by_name(&g.sda, x.name, x.value, x.size, x.type, nullptr, nullptr), 0);
    EXPECT_EQ(g.sda.bind_count, x.count_after);
    EXPECT_EQ(db_sda_bind_slot(&g.sda, x.name), x.slot);
  }
  ASSERT_EQ(db_sda_execute(&g.sda, 1), 0) << s()->xerr.message;
  EXPECT_EQ(g.sda.row_count, 1);
  // Executing resets the count but keeps the names in their slots, which lets the next round find
  // them.
  EXPECT_EQ(g.sda.bind_count, 0);
  // After the execute the names find their old slots in any order and letter case.
  const Bind after[] = {{":D", d, 8, SQLT_STR, 3, 0}, {":c", &c, 4, SQLT_INT, 2, 0},
                        {":A", &a, 4, SQLT_INT, 0, 0}, {":b", &b, 4, SQLT_INT, 1, 0}};
  for (const auto& x : after) {
    SCOPED_TRACE(x.name);
    // Looked up before the new bind, so the slot found is the one left from the previous execute.
    EXPECT_EQ(db_sda_bind_slot(&g.sda, x.name), x.slot);
    ASSERT_EQ(db_sda_bind_by_name(&g.sda, x.name, x.value, x.size, x.type, nullptr, nullptr), 0);
  }
  // Binds hold addresses, so the changed value is read when the statement runs, with no further
  // bind.
  a = 10;
  // This commit also covers the first insert, which was only executed. The count therefore goes
  // from 2 to 4.
  ASSERT_EQ(db_sda_execute_stmt(&g.sda, 1, DB_EXEC_COMMIT), 0);
  EXPECT_EQ(count_rows("sda_t"), "4");
}

TEST_F(Statements, BindsBeyondTheSlotsAreRefused) {
  SdaGuard g(s());
  g.sda.bind_slots = 1;
  ASSERT_EQ(db_sda_prepare_stmt(&g.sda, "SELECT a FROM sda_t WHERE a = :a AND b = :b"), 0);
  int32_t v = 1;
  ASSERT_EQ(db_sda_bind_by_name(&g.sda, ":a", &v, 4, SQLT_INT, nullptr, nullptr), 0);
  // With the single slot taken by :a, a second name is refused with -66, and so is binding by
  // position 2.
  EXPECT_EQ(db_sda_bind_by_name(&g.sda, ":b", &v, 4, SQLT_INT, nullptr, nullptr), -66);
  EXPECT_EQ(db_sda_bind_by_pos(&g.sda, 2, &v, 4, SQLT_INT, nullptr, nullptr), -66);
}

TEST_F(Statements, ExecuteMapsOracleErrors) {
  // The return value singles out some Oracle errors, such as -37 for a missing table and -62 for
  // an existing one. The error record holds -51 in every case, with the Oracle number beside it.
  const struct {
    const char* sql;
    int expected;
    int ora;
  } cases[] = {
      {"DROP TABLE no_such_table", -37, 942},
      {"CREATE TABLE sda_t (x INTEGER)", -62, 955},
      {"INSERT INTO sda_t (a) VALUES (77)", -51, 1555},
  };
  ScopedEnv faults("VEKDB_OCI8_FAULTS", "1555@1-100:VALUES (77)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    SdaGuard g(s());
    // The prepare succeeds even for the missing table, so these errors appear only on execute.
    ASSERT_EQ(db_sda_prepare_stmt(&g.sda, c.sql), 0);
    db_clear_xerr(s());
    EXPECT_EQ(db_sda_execute_stmt(&g.sda, 1, DB_EXEC_DDL), c.expected);
    EXPECT_EQ(s()->xerr.error_code, -51);
    EXPECT_EQ(s()->xerr.dbms_code, c.ora);
  }
}

TEST_F(Statements, NullInAnAggregateIsAnOutcomeNotAFailure) {
  ScopedEnv faults("VEKDB_OCI8_FAULTS", "24347@1:VALUES (88)");
  SdaGuard g(s());
  ASSERT_EQ(db_sda_prepare_stmt(&g.sda, "INSERT INTO sda_t (a) VALUES (88)"), 0);
  db_clear_xerr(s());
  // The number comes back unchanged, yet the statement counts as executed and the error record
  // stays clear. The commit still takes place, so the table grows from 2 rows to 3.
  EXPECT_EQ(db_sda_execute_stmt(&g.sda, 1, DB_EXEC_COMMIT), 24347);
  EXPECT_EQ(g.sda.executed, 1);
  EXPECT_EQ(s()->xerr.error_code, 0);
  EXPECT_EQ(count_rows("sda_t"), "3");
}

TEST_F(Statements, ExecuteImmediateGivesTheOracleNumberUnlessPrinting) {
  for (int print : {0, 1}) {
    SCOPED_TRACE(print);
    // Each pass has its own marker text, which also appears in its statement, so the fault hits
    // only the update meant for it.
    ScopedEnv faults("VEKDB_OCI8_FAULTS", print ? "1031@1:sda_t_priv1" : "1031@1:sda_t_priv0");
    db_clear_xerr(s());
    ScopedEnv verbose("VEKVERBOSE", "1");
    testing::internal::CaptureStderr();
    const std::string sql = std::string("UPDATE sda_t SET a = 1 WHERE d = 'sda_t_priv") +
                            (print ? "1'" : "0'");
    const int rc = db_sda_execute_immediate(s(), sql.c_str(), print, DB_EXEC_NORMAL);
    const std::string echoed = testing::internal::GetCapturedStderr();
    // The print flag decides the return value: 0 gives the Oracle number 1031, 1 gives -51 and
    // echoes the statement. The record is the same in both passes.
    EXPECT_EQ(rc, print ? -51 : 1031);
    EXPECT_EQ(echoed.find("SQL Stmt: <") != std::string::npos, print == 1);
    EXPECT_EQ(s()->xerr.error_code, -51);
    EXPECT_EQ(s()->xerr.dbms_code, 1031);
  }
  // A failed prepare gives the Oracle number whatever the flag.
  EXPECT_EQ(db_sda_execute_immediate(s(), "SELECT nothing FROM no_such_table", 1, DB_EXEC_NORMAL),
            942);
}

TEST_F(Statements, FetchToTheEndAndTruncation) {
  SdaGuard g(s());
  g.sda.define_slots = 2;
  ASSERT_EQ(db_sda_prepare_stmt(&g.sda, "SELECT a, d FROM sda_t WHERE a > :lo ORDER BY a"), 0);
  int32_t lo = 100;
  g.sda.bind_slots = 1;
  // bind_slots was raised after the prepare, so the slots have to be allocated here before :lo can
  // be bound.
  ASSERT_EQ(db_sda_alloc(&g.sda), 0);
  ASSERT_EQ(db_sda_bind_by_name(&g.sda, ":lo", &lo, 4, SQLT_INT, nullptr, nullptr), 0);
  int32_t a = 0;
  char d[5] = {};
  int16_t ind = 0;
  uint16_t len = 0, rc = 0;
  ASSERT_EQ(db_sda_define_by_pos(&g.sda, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(db_sda_define_by_pos(&g.sda, 2, d, sizeof d, SQLT_STR, &ind, &len, &rc), 0);
  // Executing with a count of 1 also fetches the first row. No row has a above 100, so the end of
  // data, 1403, is reported straight away.
  EXPECT_EQ(db_sda_execute(&g.sda, 1), 1403);
  EXPECT_EQ(g.sda.row_count, 0);

  lo = 0;
  ASSERT_EQ(db_sda_bind_by_name(&g.sda, ":lo", &lo, 4, SQLT_INT, nullptr, nullptr), 0);
  // A count of 0 runs the query without fetching, so the first row is still there for
  // db_sda_fetch_stmt.
  ASSERT_EQ(db_sda_execute(&g.sda, 0), 0);
  EXPECT_EQ(db_sda_fetch_stmt(&g.sda, 1), 0);  // the long text is cut to the buffer
  EXPECT_EQ(a, 1);
  // Truncation shows up only in the column's own return code. The fetch itself gives 0, so a
  // caller who needs whole values must check rc.
  EXPECT_EQ(rc, 1406);
  EXPECT_EQ(db_sda_fetch_stmt(&g.sda, 1), 0);
  EXPECT_EQ(a, 4);
  EXPECT_STREQ(d, "x");
  // The end of data leaves row_count at the 2 rows fetched so far.
  EXPECT_EQ(db_sda_fetch_stmt(&g.sda, 1), 1403);
  EXPECT_EQ(g.sda.row_count, 2);
}

TEST_F(Statements, DescribeColumns) {
  SdaGuard g(s());
  ASSERT_EQ(db_sda_prepare_stmt(&g.sda, "SELECT a, b, d FROM sda_t"), 0);
  DB_COLUMN_DESC desc;
  // Column positions start at 1. The first describe also sets define_slots to the width of the
  // select list, 3 here.
  ASSERT_EQ(db_sda_describe_column(&g.sda, &desc, 1), 0);
  EXPECT_EQ(g.sda.define_slots, 3);
  EXPECT_STREQ(desc.name, "A");
  EXPECT_EQ(desc.data_type, 2);
  ASSERT_EQ(db_sda_describe_column(&g.sda, &desc, 3), 0);
  EXPECT_STREQ(desc.name, "D");
  EXPECT_EQ(desc.data_type, 1);
  EXPECT_EQ(desc.data_size, 20);

  SdaGuard insert(s());
  ASSERT_EQ(db_sda_prepare_stmt(&insert.sda, "INSERT INTO sda_t (a) VALUES (1)"), 0);
  // An insert has no select list, so there is nothing to describe and 1007 comes back.
  EXPECT_EQ(db_sda_describe_column(&insert.sda, &desc, 1), 1007);

  DB_COLUMN_DESC* columns = nullptr;
  int32_t count = 0;
  ASSERT_EQ(db_describe_table(s(), "VEK", "SDA_T", &columns, &count), 0);
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(columns[3].name, "D");
  // The caller owns the array and releases it with delete[]. The failing call below must set the
  // pointer to null, or it would still hold the released address.
  delete[] columns;
  EXPECT_NE(db_describe_table(s(), "VEK", "NO_SUCH_TABLE", &columns, &count), 0);
  EXPECT_EQ(columns, nullptr);
}

TEST_F(Statements, FreedContextsArePreparedAgain) {
  DB_SDA sda;
  db_sda_init(s(), &sda);
  // Freeing a context that was never prepared is allowed. It keeps its session, so it can be
  // prepared later without another init.
  db_sda_free(&sda);
  EXPECT_EQ(sda.session, s());
  sda.bind_slots = 2;
  ASSERT_EQ(db_sda_prepare_stmt(&sda, "SELECT a FROM sda_t"), 0);
  db_sda_free(&sda);
  EXPECT_EQ(sda.stmt, nullptr);
  EXPECT_EQ(sda.bind_slots_allocated, 0);
  ASSERT_EQ(db_sda_prepare_stmt(&sda, "SELECT a FROM sda_t"), 0);
  // Growing keeps the earlier slots.
  int32_t v = 0;
  sda.bind_slots = 1;
  ASSERT_EQ(db_sda_prepare_stmt(&sda, "SELECT a FROM sda_t WHERE a = :x OR b = :y"), 0);
  ASSERT_EQ(db_sda_bind_by_name(&sda, ":x", &v, 4, SQLT_INT, nullptr, nullptr), 0);
  // Raising the number takes effect at the next prepare, which extends the slots from 1 to 2.
  sda.bind_slots = 2;
  ASSERT_EQ(db_sda_prepare_stmt(&sda, "SELECT a FROM sda_t WHERE a = :x OR b = :y"), 0);
  EXPECT_EQ(sda.bind_slots_allocated, 2);
  db_sda_free(&sda);
}

TEST_F(Statements, PrepareFailureIsRecorded) {
  SdaGuard g(s());
  db_clear_xerr(s());
  // A missing table gives -51 when the prepare fails, not the -37 that db_sda_execute_stmt returns
  // for the same Oracle error 942.
  EXPECT_EQ(db_sda_prepare_stmt(&g.sda, "SELECT a FROM no_such_table"), -51);
  EXPECT_EQ(s()->xerr.dbms_code, 942);
}

// ---------------------------------------------------------------------------------------
// Transactions

class Transactions : public Statements {};

VEK_DATABASE_SUITE(Transactions);

TEST_F(Transactions, AutocommitIntervalInsideAUserTransaction) {
  DB_trans_set_autocommit(s(), 3);
  ASSERT_EQ(DB_trans_user_start(s()), 0);
  std::vector<int> committed_after;
  for (int call = 1; call <= 9; ++call) {
    const std::string sql = "INSERT INTO sda_t (a) VALUES (" + std::to_string(100 + call) + ")";
    ASSERT_EQ(db_sda_execute_immediate(s(), sql.c_str(), 1, DB_EXEC_NORMAL), 0);
    // count_rows sees only committed rows, so a changed count after the control call means that
    // this call committed.
    const std::string before = count_rows("sda_t");
    ASSERT_EQ(DB_trans_auto_commit_control(s()), 0);
    if (count_rows("sda_t") != before) committed_after.push_back(call);
  }
  EXPECT_EQ(committed_after, (std::vector<int>{3, 6, 9}));
  // Inside the user transaction the implicit ends do nothing.
  ASSERT_EQ(db_sda_execute_immediate(s(), "INSERT INTO sda_t (a) VALUES (200)", 1,
                                     DB_EXEC_NORMAL),
            0);
  // The counter is static and shared by all tests, so it is reset just before the calls being
  // checked.
  HostCalls::rollbacks = 0;
  EXPECT_EQ(DB_trans_updt_commit(s()), 0);
  EXPECT_EQ(DB_trans_updt_rollback(s()), 0);
  EXPECT_EQ(HostCalls::rollbacks, 0);
  // The 2 starting rows and 9 committed inserts make 11. The row with 200 is still pending, and it
  // survives the implicit rollback, since the user commit raises the count to 12.
  EXPECT_EQ(count_rows("sda_t"), "11");
  ASSERT_EQ(DB_trans_user_commit(s()), 0);
  EXPECT_EQ(count_rows("sda_t"), "12");
}

TEST_F(Transactions, OutsideAUserTransactionEveryCallCommits) {
  // The interval has no effect outside a user transaction: with 3 as well as 0, a single call
  // already commits.
  for (int interval : {0, 3}) {
    SCOPED_TRACE(interval);
    DB_trans_set_autocommit(s(), interval);
    const std::string before = count_rows("sda_t");
    ASSERT_EQ(db_sda_execute_immediate(s(), "INSERT INTO sda_t (a) VALUES (1)", 1,
                                       DB_EXEC_NORMAL),
              0);
    ASSERT_EQ(DB_trans_auto_commit_control(s()), 0);
    EXPECT_NE(count_rows("sda_t"), before);
  }
  // Inside a user transaction an interval of 0 means no automatic commit. The five inserts stay
  // pending and the count remains at 4, the 2 starting rows plus one from each pass above.
  DB_trans_set_autocommit(s(), 0);
  ASSERT_EQ(DB_trans_user_start(s()), 0);
  for (int call = 0; call < 5; ++call) {
    ASSERT_EQ(db_sda_execute_immediate(s(), "INSERT INTO sda_t (a) VALUES (1)", 1,
                                       DB_EXEC_NORMAL),
              0);
    ASSERT_EQ(DB_trans_auto_commit_control(s()), 0);
  }
  EXPECT_EQ(count_rows("sda_t"), "4");
  ASSERT_EQ(DB_trans_user_rollback(s()), 0);
}

TEST_F(Transactions, UserRollbackUndoesAndNotifiesTheHostOnce) {
  ASSERT_EQ(DB_trans_user_start(s()), 0);
  ASSERT_EQ(db_sda_execute_immediate(s(), "INSERT INTO sda_t (a) VALUES (300)", 1,
                                     DB_EXEC_NORMAL),
            0);
  HostCalls::rollbacks = 0;
  ASSERT_EQ(DB_trans_user_rollback(s()), 0);
  // The host callback runs once for the explicit rollback, in contrast to the implicit one inside
  // a user transaction, which does not call it.
  EXPECT_EQ(HostCalls::rollbacks, 1);
  EXPECT_EQ(count_rows("sda_t"), "2");
  EXPECT_EQ(db_trans_user_active(s()), 0);
}

TEST(TransactionCount, AutocommitDueRestartsAtTheInterval) {
  DB_SESSION session{};
  session.autocommit_interval = 1000;
  std::vector<int> due;
  // The count restarts when the interval is reached, so only calls 1000 and 2000 are due, not
  // every call from 1000 on.
  for (int call = 1; call <= 2000; ++call)
    if (db_trans_autocommit_due(&session) != 0) due.push_back(call);
  EXPECT_EQ(due, (std::vector<int>{1000, 2000}));
  // With an interval of 0 nothing is ever due, and the call does not advance the count, which call
  // 2000 had set back to 0.
  session.autocommit_interval = 0;
  EXPECT_EQ(db_trans_autocommit_due(&session), 0);
  EXPECT_EQ(session.autocommit_count, 0);
}

}  // namespace

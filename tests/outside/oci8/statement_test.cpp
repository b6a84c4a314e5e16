// Statements through the stand-in: binds, defines, array fetches, describes, transactions and
// the behaviours in which Oracle and PostgreSQL differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <thread>
#include <vector>

#include "tests/outside/oci8/oci_fixture.h"
#include "tests/support/test_support.h"

namespace vek::test {
namespace {

// A statement handle on a session, freed with the object.
struct Stmt {
  // The session is kept by reference and its env and err handles are used by the methods below, so
  // a Stmt must be declared after its session and go out of scope before it. Errors land in the
  // session's shared err handle, which a later call on another statement of the same session can
  // overwrite, so tests read s.ora() right after the failing call.
  explicit Stmt(OciSession& s) : ses(s) {
    OCIHandleAlloc(s.env, reinterpret_cast<dvoid**>(&h), OCI_HTYPE_STMT, 0, nullptr);
  }
  ~Stmt() { OCIHandleFree(h, OCI_HTYPE_STMT); }
  // The text is passed with its byte length, so the terminator is not counted as part of the
  // statement. The status is returned unasserted because several tests expect prepare itself to
  // fail.
  sword prepare(const std::string& sql) {
    return OCIStmtPrepare(h, ses.err, reinterpret_cast<const text*>(sql.c_str()),
                          static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
  }
  // For a query, iters is the number of rows to fetch into the defines straight away: execute(0)
  // only opens the cursor, execute(1) also delivers the first row. For a change or a block it is
  // the number of times to run over the bound arrays, starting from element 0.
  sword execute(ub4 iters, ub4 mode = OCI_DEFAULT) {
    return OCIStmtExecute(ses.svc, h, ses.err, iters, 0, nullptr, nullptr, mode);
  }
  sword fetch(ub4 rows) { return OCIStmtFetch(h, ses.err, rows, OCI_FETCH_NEXT, OCI_DEFAULT); }
  // For a query this is the running total of rows fetched since the execute, not the size of the
  // last batch; for a change it is the number of rows affected by the iterations that succeeded.
  // It starts from 0, so an attribute that cannot be read yields 0.
  ub4 row_count() {
    ub4 n = 0;
    OCIAttrGet(h, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, ses.err);
    return n;
  }
  // The size is that of one element. In an array execute the next value is read size bytes further
  // on and the next indicator one sb2 further on. The buffers are read when the statement
  // executes, so they must stay alive until then, and a test can change their contents between
  // executes without binding again.
  sword bind(const char* name, void* v, sb4 size, ub2 type, sb2* ind = nullptr) {
    OCIBind* b = nullptr;
    return OCIBindByName(h, &b, ses.err, reinterpret_cast<const text*>(name),
                         static_cast<sb4>(std::strlen(name)), v, size, type, ind, nullptr,
                         nullptr, 0, nullptr, OCI_DEFAULT);
  }
  // Defines position pos as an array of values of size bytes each.
  sword define(ub4 pos, void* v, sb4 size, ub2 type) {
    // The define handle belongs to the statement and goes away with it, so the local pointer can
    // be dropped. Tests that need the handle afterwards, for struct strides or piecewise fetches,
    // call OCIDefineByPos themselves.
    OCIDefine* d = nullptr;
    return OCIDefineByPos(h, &d, ses.err, pos, v, size, type, nullptr, nullptr, nullptr,
                          OCI_DEFAULT);
  }
  OciSession& ses;
  OCIStmt* h = nullptr;
};

// Each test runs in a fresh fixture object and so with its own owner session. The fatal assertion
// in SetUp keeps the test body from running on a session that failed to log on.
class Statements : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(s.status(), OCI_SUCCESS) << s.message();
  }
  OciSession s = OciSession::owner();
};
VEK_DATABASE_SUITE(Statements);

// Bind names match without regard to case: the text has :a and :B, the binds say :A and :b. The
// single bind of :A supplies both places where :a stands, so the sum is 2 + 10 + 2 = 14.
TEST_F(Statements, BindByNameAndPositionOneNameServesEveryOccurrence) {
  Stmt st(s);
  ASSERT_EQ(st.prepare("SELECT :a + :B + :a FROM DUAL"), OCI_SUCCESS);
  int a = 2, b = 10, out = 0;
  ASSERT_EQ(st.bind(":A", &a, sizeof a, SQLT_INT), OCI_SUCCESS);
  ASSERT_EQ(st.bind(":b", &b, sizeof b, SQLT_INT), OCI_SUCCESS);
  OCIDefine* d = nullptr;
  OCIDefineByPos(st.h, &d, s.err, 1, &out, sizeof out, SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  // Executing a query with one iteration also fetches its first row, which is why out is filled
  // without a fetch call.
  ASSERT_EQ(st.execute(1), OCI_SUCCESS) << s.message();
  EXPECT_EQ(out, 14);
  // an unknown name is refused
  EXPECT_EQ(st.bind(":nope", &a, sizeof a, SQLT_INT), OCI_ERROR);
  // ORA-01036 is the error for a bind name that does not occur in the statement.
  EXPECT_EQ(s.ora(), 1036);

  // Binding by position counts placeholders from 1. The sizes include the terminating zero, and
  // SQLT_STR ends each value at that zero, so no stray byte gets between the parts of
  // "left-right".
  Stmt pos(s);
  ASSERT_EQ(pos.prepare("SELECT :x || '-' || :y FROM DUAL"), OCI_SUCCESS);
  char x[] = "left", y[] = "right", res[32];
  OCIBind* bp = nullptr;
  OCIBindByPos(pos.h, &bp, s.err, 1, x, sizeof x, SQLT_STR, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIBindByPos(pos.h, &bp, s.err, 2, y, sizeof y, SQLT_STR, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIDefineByPos(pos.h, &d, s.err, 1, res, sizeof res, SQLT_STR, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  ASSERT_EQ(pos.execute(1), OCI_SUCCESS) << s.message();
  EXPECT_STREQ(res, "left-right");
  // a missing bind
  Stmt missing(s);
  ASSERT_EQ(missing.prepare("SELECT :x FROM DUAL"), OCI_SUCCESS);
  // A placeholder without a bind does not disturb the prepare; it is reported when the statement
  // runs, as ORA-01008.
  EXPECT_EQ(missing.execute(1), OCI_ERROR);
  EXPECT_EQ(s.ora(), 1008);
}

// Reads 250 rows in batches of 100. The totals go 100, 200, 250, and the third batch returns
// OCI_NO_DATA together with its 50 rows, so a caller has to use the row count to find the rows of
// the last batch instead of discarding it on that status.
TEST_F(Statements, FetchesInBatchesUntilNoData) {
  ASSERT_EQ(s.exec("CREATE TABLE fetch250 (n NUMBER(10))"), 0);
  ASSERT_EQ(s.exec("INSERT INTO fetch250 SELECT g FROM generate_series(1, 250) g"), 0);
  Stmt st(s);
  ASSERT_EQ(st.prepare("SELECT n FROM fetch250 ORDER BY n"), OCI_SUCCESS);
  int values[100];
  OCIDefine* d = nullptr;
  OCIDefineByPos(st.h, &d, s.err, 1, values, sizeof(int), SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  ASSERT_EQ(st.execute(0), OCI_SUCCESS);
  EXPECT_EQ(st.row_count(), 0u);
  EXPECT_EQ(st.fetch(100), OCI_SUCCESS);
  EXPECT_EQ(st.row_count(), 100u);
  EXPECT_EQ(values[99], 100);
  EXPECT_EQ(st.fetch(100), OCI_SUCCESS);
  EXPECT_EQ(st.row_count(), 200u);
  // After the second batch element 49 holds 150 and element 50 holds 151. Both are overwritten so
  // that the checks below can tell a fresh write from a leftover: 250 must arrive in element 49,
  // and the -1 must survive in element 50.
  values[49] = 0;
  values[50] = -1;
  EXPECT_EQ(st.fetch(100), OCI_NO_DATA);
  EXPECT_EQ(st.row_count(), 250u);
  EXPECT_EQ(values[49], 250);
  EXPECT_EQ(values[50], -1);  // rows beyond the delivered ones are untouched
  // Fetching past the end repeats OCI_NO_DATA and leaves the total at 250.
  EXPECT_EQ(st.fetch(100), OCI_NO_DATA);
  EXPECT_EQ(st.row_count(), 250u);

  // SELECT executed with n iterations fetches n rows
  Stmt two(s);
  ASSERT_EQ(two.prepare("SELECT n FROM fetch250 WHERE n <= 3 ORDER BY n"), OCI_SUCCESS);
  OCIDefineByPos(two.h, &d, s.err, 1, values, sizeof(int), SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  // Three rows match. Asking for two is met in full and gives OCI_SUCCESS although a row remains;
  // asking for five delivers three and gives OCI_NO_DATA. The status tells whether the request was
  // filled, not whether the result is exhausted.
  EXPECT_EQ(two.execute(2), OCI_SUCCESS);
  EXPECT_EQ(two.row_count(), 2u);
  EXPECT_EQ(two.execute(5), OCI_NO_DATA);
  EXPECT_EQ(two.row_count(), 3u);
  // In exact-fetch mode the query may not have more rows than were asked for. Three rows against
  // two requested is ORA-01422.
  EXPECT_EQ(two.execute(2, OCI_EXACT_FETCH), OCI_ERROR);
  EXPECT_EQ(s.ora(), 1422);
  Stmt none(s);
  ASSERT_EQ(none.prepare("SELECT n FROM fetch250 WHERE n < 0"), OCI_SUCCESS);
  OCIDefineByPos(none.h, &d, s.err, 1, values, sizeof(int), SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  // An empty result is OCI_NO_DATA at the execute itself, with a row count of 0, and not an error.
  EXPECT_EQ(none.execute(1), OCI_NO_DATA);
  EXPECT_EQ(none.row_count(), 0u);
}

// Values, indicators, lengths and return codes live inside an array of structs in both directions.
// Bind and define are given the addresses in element 0, and the stride calls tell how far away the
// same member of the next element is.
TEST_F(Statements, ArraysOfStructsInAndOut) {
  ASSERT_EQ(s.exec("CREATE TABLE arr (id NUMBER(10), name VARCHAR2(10))"), 0);
  struct Row {
    int id;
    char name[12];
    sb2 ind;
  };
  // Two ways to a NULL: row 2 binds an empty string with indicator 0, which Oracle semantics store
  // as NULL, and row 3 binds "three" with indicator -1, where the indicator wins over the text in
  // the buffer.
  Row rows[3] = {{1, "one", 0}, {2, "", 0}, {3, "three", -1}};
  Stmt ins(s);
  ASSERT_EQ(ins.prepare("INSERT INTO arr (id, name) VALUES (:id, :name)"), OCI_SUCCESS);
  OCIBind* b1 = nullptr;
  OCIBind* b2 = nullptr;
  OCIBindByName(ins.h, &b1, s.err, reinterpret_cast<const text*>(":id"), 3, &rows[0].id,
                sizeof(int), SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  OCIBindByName(ins.h, &b2, s.err, reinterpret_cast<const text*>(":name"), 5, rows[0].name,
                sizeof rows[0].name, SQLT_STR, &rows[0].ind, nullptr, nullptr, 0, nullptr,
                OCI_DEFAULT);
  // The strides are given in the order value, indicator, length, return code; 0 stands for the
  // parts that were not bound. Without the stride of sizeof(Row) the second id would be read
  // sizeof(int) bytes after the first, which is inside rows[0].name.
  OCIBindArrayOfStruct(b1, s.err, sizeof(Row), 0, 0, 0);
  OCIBindArrayOfStruct(b2, s.err, sizeof(Row), sizeof(Row), 0, 0);
  ASSERT_EQ(ins.execute(3), OCI_SUCCESS) << s.message();
  EXPECT_EQ(ins.row_count(), 3u);

  // The name buffer has four bytes, just enough for "one" and its terminator. The other two names
  // come back NULL, so nothing in this result is truncated and the fetch can be expected to give
  // plain OCI_SUCCESS.
  struct Out {
    int id;
    char name[4];
    sb2 ind;
    ub2 len;
    ub2 rc;
  };
  Out out[3] = {};
  Stmt sel(s);
  ASSERT_EQ(sel.prepare("SELECT id, name FROM arr ORDER BY id"), OCI_SUCCESS);
  OCIDefine* d1 = nullptr;
  OCIDefine* d2 = nullptr;
  OCIDefineByPos(sel.h, &d1, s.err, 1, &out[0].id, sizeof(int), SQLT_INT, nullptr, nullptr,
                 nullptr, OCI_DEFAULT);
  OCIDefineByPos(sel.h, &d2, s.err, 2, out[0].name, sizeof out[0].name, SQLT_STR, &out[0].ind,
                 &out[0].len, &out[0].rc, OCI_DEFAULT);
  OCIDefineArrayOfStruct(d1, s.err, sizeof(Out), 0, 0, 0);
  // The second define has an indicator, a length and a return code, so each of them needs its own
  // stride of the whole struct.
  OCIDefineArrayOfStruct(d2, s.err, sizeof(Out), sizeof(Out), sizeof(Out), sizeof(Out));
  ASSERT_EQ(sel.execute(0), OCI_SUCCESS);
  // "one" fits; '' was stored as NULL; the NULL bind stayed NULL
  EXPECT_EQ(sel.fetch(3), OCI_SUCCESS);
  EXPECT_EQ(out[0].id, 1);
  EXPECT_STREQ(out[0].name, "one");
  EXPECT_EQ(out[0].ind, 0);
  EXPECT_EQ(out[1].ind, -1);
  EXPECT_EQ(out[2].id, 3);
  EXPECT_EQ(out[2].ind, -1);
}

// One row with three outcomes side by side: a value too long for its buffer, a NULL with no
// indicator to report it, and a value that fits. The row is still delivered, and the per-column
// return codes say which column had which problem.
TEST_F(Statements, TruncationAndNullWithoutIndicatorAreReportedPerColumn) {
  Stmt st(s);
  ASSERT_EQ(st.prepare("SELECT 'abcdef', CAST(NULL AS varchar), 'ok' FROM DUAL"), OCI_SUCCESS);
  char small[4], nul[8], ok[8];
  // The codes start at 9 so that the 0 expected for the third column proves that it was written.
  ub2 rc[3] = {9, 9, 9};
  sb2 ind0 = 0;
  ub2 len0 = 0;
  OCIDefine* d = nullptr;
  OCIDefineByPos(st.h, &d, s.err, 1, small, sizeof small, SQLT_STR, &ind0, &len0, &rc[0],
                 OCI_DEFAULT);
  OCIDefineByPos(st.h, &d, s.err, 2, nul, sizeof nul, SQLT_STR, nullptr, nullptr, &rc[1],
                 OCI_DEFAULT);
  OCIDefineByPos(st.h, &d, s.err, 3, ok, sizeof ok, SQLT_STR, nullptr, nullptr, &rc[2],
                 OCI_DEFAULT);
  ASSERT_EQ(st.execute(0), OCI_SUCCESS);
  // The fetch as a whole gives OCI_SUCCESS_WITH_INFO and ORA-24345, while the details sit in the
  // return codes: 1406 for the truncated column and 1405 for the NULL fetched without an
  // indicator.
  EXPECT_EQ(st.fetch(1), OCI_SUCCESS_WITH_INFO);
  EXPECT_EQ(s.ora(), 24345);
  EXPECT_EQ(rc[0], 1406);
  EXPECT_EQ(rc[1], 1405);
  EXPECT_EQ(rc[2], 0);
  // Of the four bytes one is kept for the terminator, so three characters of "abcdef" remain.
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(ind0, 6);  // the length before truncation
  EXPECT_STREQ(ok, "ok");
}

// A define of size 0 has no room even for the terminator. The value then counts as truncated with
// length 0, the indicator still gives the full length of 6, and not a single byte may be written
// to the buffer.
TEST_F(Statements, TerminatedDefineOfNoBytesTakesNothing) {
  Stmt st(s);
  ASSERT_EQ(st.prepare("SELECT 'abcdef' FROM DUAL"), OCI_SUCCESS);
  char buf[8];
  // Filling the buffer with x makes a stray write visible, also that of a lone terminating zero at
  // buf[0].
  std::memset(buf, 'x', sizeof buf);
  ub2 rc = 9;
  sb2 ind = 0;
  ub2 len = 7;
  OCIDefine* d = nullptr;
  OCIDefineByPos(st.h, &d, s.err, 1, buf, 0, SQLT_STR, &ind, &len, &rc, OCI_DEFAULT);
  ASSERT_EQ(st.execute(0), OCI_SUCCESS);
  EXPECT_EQ(st.fetch(1), OCI_SUCCESS_WITH_INFO);
  EXPECT_EQ(rc, 1406);
  EXPECT_EQ(ind, 6);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
}

TEST_F(Statements, NumbersFetchedIntoSixtyFourBitIntegersOverflowWith1455) {
  struct Case {
    const char* value;
    ub2 type;
    bool fits;
    uint64_t bits;  // the fetched integer's bytes when it fits
  };
  // The cases sit on both sides of each limit: 2^63 - 1 and -2^63 fit a signed integer and the
  // next value out does not; 2^64 - 1 fits an unsigned one, 2^64 and -1 do not. A fraction is
  // rounded half away from zero, so -2.5 gives -3. The last value has a fraction and arrives as
  // the nearest double, 12345678901234567168, which is 722 below its integer part.
  const Case cases[] = {
      {"9223372036854775807", SQLT_INT, true, 9223372036854775807ull},
      {"-9223372036854775808", SQLT_INT, true, 9223372036854775808ull},
      {"9223372036854775808", SQLT_INT, false, 0},
      {"-9223372036854775809", SQLT_INT, false, 0},
      {"100000000000000000000.5", SQLT_INT, false, 0},
      {"-2.5", SQLT_INT, true, static_cast<uint64_t>(-3ll)},
      {"18446744073709551615", SQLT_UIN, true, 18446744073709551615ull},
      {"18446744073709551616", SQLT_UIN, false, 0},
      {"-1", SQLT_UIN, false, 0},
      {"12345678901234567890.4", SQLT_UIN, true, 12345678901234567168ull},
  };
  for (const Case& c : cases) {
    Stmt st(s);
    ASSERT_EQ(st.prepare(std::string("SELECT ") + c.value + " FROM DUAL"), OCI_SUCCESS);
    uint64_t out = 0;
    ASSERT_EQ(st.define(1, &out, sizeof out, c.type), OCI_SUCCESS);
    // The execute succeeds for the values out of range too, since no row is converted until the
    // fetch.
    ASSERT_EQ(st.execute(0), OCI_SUCCESS) << c.value;
    if (c.fits) {
      EXPECT_EQ(st.fetch(1), OCI_SUCCESS) << c.value << ": " << s.message();
      EXPECT_EQ(out, c.bits) << c.value;
    } else {
      // ORA-01455 is the overflow error for conversion to an integer; it makes the whole fetch
      // fail, unlike the truncated string above, which is a warning.
      EXPECT_EQ(st.fetch(1), OCI_ERROR) << c.value;
      EXPECT_EQ(s.ora(), 1455) << c.value;
    }
  }
}

// In Oracle a failing statement undoes only its own work, whereas PostgreSQL by itself refuses
// further statements in a transaction after an error. The exec helper returns the ORA number, 0
// for success, so the sequence can mix the two outcomes: 1 is a duplicate key and 904 an unknown
// column.
TEST_F(Statements, FailedStatementLeavesTheTransactionUsable) {
  ASSERT_EQ(s.exec("CREATE TABLE atom (id NUMBER(10) PRIMARY KEY)"), 0);
  EXPECT_EQ(s.exec("INSERT INTO atom VALUES (1)"), 0);
  EXPECT_EQ(s.exec("INSERT INTO atom VALUES (1)"), 1);
  EXPECT_EQ(s.exec("SELECT nosuchcolumn FROM atom"), 904);
  EXPECT_EQ(s.exec("INSERT INTO atom VALUES (2)"), 0);
  // The rollback shows that rows 1 and 2 were still pending: had the errors in between ended or
  // committed the transaction, the count would not be 0.
  ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(s.query("SELECT count(*) FROM atom"), (Rows{{"0"}}));
  EXPECT_EQ(s.exec("INSERT INTO atom VALUES (1)"), 0);
  EXPECT_EQ(s.exec("INSERT INTO atom VALUES (1)"), 1);
  EXPECT_EQ(s.exec("INSERT INTO atom VALUES (3)"), 0);
  ASSERT_EQ(OCITransCommit(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(s.query("SELECT id FROM atom ORDER BY id"), (Rows{{"1"}, {"3"}}));
  // an array insert that fails keeps the rows before the failing one
  struct {
    // The table holds 1 and 3 by now, so elements 4 and 5 go in and the third element collides
    // with the existing 3.
    int v[3] = {4, 5, 3};
  } ids;
  Stmt ins(s);
  ASSERT_EQ(ins.prepare("INSERT INTO atom VALUES (:v)"), OCI_SUCCESS);
  ins.bind(":v", ids.v, sizeof(int), SQLT_INT);
  EXPECT_EQ(ins.execute(3), OCI_ERROR);
  EXPECT_EQ(s.ora(), 1);
  // The row count after the failure is 2, the number of iterations done, which tells the caller
  // that the element at index 2 is the one that failed.
  EXPECT_EQ(ins.row_count(), 2u);
  EXPECT_EQ(s.query("SELECT id FROM atom ORDER BY id"), (Rows{{"1"}, {"3"}, {"4"}, {"5"}}));
}

// Oracle commits the open transaction before a DDL statement, while PostgreSQL would run the DDL
// inside it. The rollback after each step therefore finds nothing to undo, and the count in ddlc
// grows 1, 2, 3.
TEST_F(Statements, DdlCommitsPendingWork) {
  ASSERT_EQ(s.exec("CREATE TABLE ddlc (a NUMBER)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO ddlc VALUES (1)"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE ddlc2 (a NUMBER)"), 0);
  ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(s.query("SELECT count(*) FROM ddlc"), (Rows{{"1"}}));
  // a failing DDL statement commits the work before it too
  ASSERT_EQ(s.exec("INSERT INTO ddlc VALUES (2)"), 0);
  // ORA-00955 says that the name is already in use. The row inserted just before is committed all
  // the same, because the commit comes before the attempt.
  EXPECT_EQ(s.exec("CREATE TABLE ddlc2 (a NUMBER)"), 955);
  ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(s.query("SELECT count(*) FROM ddlc"), (Rows{{"2"}}));
  // commit-on-success mode
  ASSERT_EQ(s.exec("INSERT INTO ddlc VALUES (3)", OCI_COMMIT_ON_SUCCESS), 0);
  // OCI_COMMIT_ON_SUCCESS has already committed the third row as part of its execute, so this
  // rollback must not remove it.
  ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(s.query("SELECT count(*) FROM ddlc"), (Rows{{"3"}}));
}

// Savepoints set by the caller must work as written even though failing statements in between are
// undone one by one. Row 2 goes with the rollback to before_two, row 1 lies before the savepoint
// and row 3 after the rollback, so 1 and 3 remain.
TEST_F(Statements, CallersSavepointsPassThrough) {
  ASSERT_EQ(s.exec("CREATE TABLE svp (a NUMBER)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO svp VALUES (1)"), 0);
  ASSERT_EQ(s.exec("SAVEPOINT before_two"), 0);
  ASSERT_EQ(s.exec("INSERT INTO svp VALUES (2)"), 0);
  // The failure comes after the savepoint was set: undoing it must leave before_two in place,
  // since the next step rolls back to it.
  EXPECT_EQ(s.exec("INSERT INTO nosuchtable VALUES (9)"), 942);
  ASSERT_EQ(s.exec("ROLLBACK TO SAVEPOINT before_two"), 0);
  // A savepoint that was not set gives ORA-01086, and this error too leaves the transaction open
  // for the insert of row 3.
  EXPECT_EQ(s.exec("ROLLBACK TO SAVEPOINT never_made"), 1086);
  ASSERT_EQ(s.exec("INSERT INTO svp VALUES (3)"), 0);
  ASSERT_EQ(s.exec("COMMIT"), 0);
  EXPECT_EQ(s.query("SELECT a FROM svp ORDER BY a"), (Rows{{"1"}, {"3"}}));
}

// Queries and changes interleaved in one transaction, with the caller's savepoints among
// them: every failure undoes its own statement only.
TEST_F(Statements, FailuresAmongQueriesAndChangesUndoOnlyThemselves) {
  ASSERT_EQ(s.exec("CREATE TABLE mix (a NUMBER PRIMARY KEY)"), 0);
  struct Step {
    const char* sql;
    int ora;
  };
  // Rows 1, 2 and 3 are in before s1. The first rollback to s1 removes 4; the second removes 5 and
  // 6 and with them s2, which was set after s1, so rolling back to s2 afterwards gives 1086. That
  // leaves 1, 2, 3 and 7. The divisions by zero (1476) fall both before and after the savepoints,
  // to show that an error neither drops a savepoint nor moves it.
  static const Step kSteps[] = {
      {"INSERT INTO mix VALUES (1)", 0},
      {"SELECT a FROM mix", 0},
      {"SELECT 1 / (a - 1) FROM mix", 1476},
      {"SELECT a FROM mix", 0},
      {"INSERT INTO mix VALUES (2)", 0},
      {"INSERT INTO mix VALUES (2)", 1},
      {"SELECT 1 / (a - 2) FROM mix WHERE a = 2", 1476},
      {"INSERT INTO mix VALUES (3)", 0},
      {"SAVEPOINT s1", 0},
      {"SELECT nosuch FROM mix", 904},
      {"INSERT INTO mix VALUES (4)", 0},
      {"SELECT a FROM mix", 0},
      {"ROLLBACK TO SAVEPOINT s1", 0},
      {"SELECT 1 / 0 FROM mix", 1476},
      {"INSERT INTO mix VALUES (5)", 0},
      {"SAVEPOINT s2", 0},
      {"INSERT INTO mix VALUES (6)", 0},
      {"ROLLBACK TO SAVEPOINT s1", 0},
      {"INSERT INTO mix VALUES (7)", 0},
      {"ROLLBACK TO SAVEPOINT s2", 1086},
      {"SELECT 1 / 0 FROM mix", 1476},
  };
  for (const Step& st : kSteps) {
    SCOPED_TRACE(st.sql);
    EXPECT_EQ(s.exec(st.sql), st.ora) << s.message();
  }
  // a query that fails after some of its rows were fetched
  Stmt q(s);
  // With rows 1, 2, 3 and 7 the divisor 3 - a is 2, then 1, then 0. The execute delivers the first
  // row, the next fetch the second, and the third row fails.
  ASSERT_EQ(q.prepare("SELECT 1 / (3 - a) FROM mix ORDER BY a"), OCI_SUCCESS);
  double v = 0;
  q.define(1, &v, sizeof v, SQLT_FLT);
  ASSERT_EQ(q.execute(1), OCI_SUCCESS) << s.message();
  EXPECT_EQ(q.fetch(1), OCI_SUCCESS);
  ASSERT_EQ(s.exec("INSERT INTO mix VALUES (4)"), 0);
  // Row 4 was inserted while this cursor was open. The cursor's failure must not take that row
  // along, and row 8 must go in afterwards; the final list contains both.
  EXPECT_EQ(q.fetch(1), OCI_ERROR);
  EXPECT_EQ(s.exec("INSERT INTO mix VALUES (8)"), 0);
  ASSERT_EQ(s.exec("COMMIT"), 0);
  EXPECT_EQ(s.query("SELECT a FROM mix ORDER BY a"),
            (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"7"}, {"8"}}));
}

// SET TRANSACTION is accepted only as the first statement of a transaction. CREATE TABLE has
// committed, so the first call starts a new transaction; after the insert the same text gives
// ORA-01453; the commit makes it acceptable again.
TEST_F(Statements, RollbackSegmentOnlyFirstInTransaction) {
  ASSERT_EQ(s.exec("CREATE TABLE rbs (a NUMBER)"), 0);
  EXPECT_EQ(s.exec("SET TRANSACTION USE ROLLBACK SEGMENT rbs1"), 0);
  EXPECT_EQ(s.exec("INSERT INTO rbs VALUES (1)"), 0);
  EXPECT_EQ(s.exec("SET TRANSACTION USE ROLLBACK SEGMENT rbs1"), 1453);
  ASSERT_EQ(OCITransCommit(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(s.exec("SET TRANSACTION USE ROLLBACK SEGMENT rbs1"), 0);
}

// A row keeps its ROWID through updates. PostgreSQL writes a new version of a row on update, so
// its physical position would not do as the identifier; the value returned at the insert must
// still find the row after two updates.
TEST_F(Statements, RowidSurvivesUpdateAndComesBackFromReturning) {
  ASSERT_EQ(s.exec("CREATE TABLE rid (a NUMBER, b VARCHAR2(100))"), 0);
  Stmt ins(s);
  ASSERT_EQ(ins.prepare("INSERT INTO rid (a, b) VALUES (1, 'x') RETURNING ROWID INTO :r"),
            OCI_SUCCESS);
  // A ROWID is 18 characters, and the nineteenth byte holds the terminator that SQLT_STR adds.
  char rowid[19] = {0};
  ASSERT_EQ(ins.bind(":r", rowid, sizeof rowid, SQLT_STR), OCI_SUCCESS);
  ASSERT_EQ(ins.execute(1), OCI_SUCCESS) << s.message();
  EXPECT_EQ(std::strlen(rowid), 18u);
  // The first update makes the row much longer and the second changes the column it was inserted
  // with, so the row is found again neither by its size nor by its old value.
  ASSERT_EQ(s.exec("UPDATE rid SET b = repeat('y', 100) WHERE a = 1"), 0);
  ASSERT_EQ(s.exec("UPDATE rid SET a = 2"), 0);
  Stmt sel(s);
  ASSERT_EQ(sel.prepare("SELECT a FROM rid WHERE ROWID = :r"), OCI_SUCCESS);
  ASSERT_EQ(sel.bind(":r", rowid, sizeof rowid, SQLT_STR), OCI_SUCCESS);
  int a = 0;
  OCIDefine* d = nullptr;
  OCIDefineByPos(sel.h, &d, s.err, 1, &a, sizeof a, SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  EXPECT_EQ(sel.execute(1), OCI_SUCCESS);
  EXPECT_EQ(a, 2);
  // the hidden column is not part of SELECT *
  EXPECT_EQ(s.query("SELECT * FROM rid"), (Rows{{"2", std::string(100, 'y')}}));
  // later rows get greater row ids
  ASSERT_EQ(s.exec("INSERT INTO rid VALUES (3, 'z')"), 0);
  // Ordering by ROWID gives insertion order here, although the older row was updated after it was
  // inserted.
  Rows order = s.query("SELECT a FROM rid ORDER BY ROWID");
  EXPECT_EQ(order, (Rows{{"2"}, {"3"}}));
}

TEST_F(Statements, EmptyStringReadsBackAsNull) {
  ASSERT_EQ(s.exec("CREATE TABLE empt (a NUMBER, s VARCHAR2(10))"), 0);
  ASSERT_EQ(s.exec("INSERT INTO empt VALUES (1, '')"), 0);
  // Oracle treats NULL as an empty string when concatenating, so s || 'x' is 'x' where
  // PostgreSQL's own operator would give NULL. The first column checks that the stored '' itself
  // reads back as NULL.
  EXPECT_EQ(s.query("SELECT s, s || 'x', NVL(s, 'null') FROM empt"),
            (Rows{{std::nullopt, "x", "null"}}));
  EXPECT_EQ(s.query("SELECT count(*) FROM empt WHERE s IS NULL"), (Rows{{"1"}}));
}

TEST_F(Statements, LockTableNowaitFromASecondSessionGives54) {
  ASSERT_EQ(s.exec("CREATE TABLE lockme (a NUMBER)"), 0);
  // The lock lasts until the transaction of s ends. The table itself is already committed by its
  // DDL, which is why the second session can see it.
  ASSERT_EQ(s.exec("LOCK TABLE lockme IN EXCLUSIVE MODE NOWAIT"), 0);
  OciSession other = OciSession::owner();
  EXPECT_EQ(other.exec("LOCK TABLE lockme IN EXCLUSIVE MODE NOWAIT"), 54);
  // the failed lock left the other session's transaction usable
  EXPECT_EQ(other.query("SELECT count(*) FROM lockme"), (Rows{{"0"}}));
  // Ending the first transaction releases the lock, and the same statement then succeeds in the
  // other session.
  ASSERT_EQ(OCITransCommit(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(other.exec("LOCK TABLE lockme IN EXCLUSIVE MODE NOWAIT"), 0);
}

TEST_F(Statements, TwoSessionsInsertConcurrently) {
  ASSERT_EQ(s.exec("CREATE TABLE conc (who NUMBER, n NUMBER)"), 0);
  // Each thread logs on with a session of its own and counts into its own integer, so the threads
  // share no handle and need no lock; the counters are read after both joins. The result is
  // counted instead of asserted inside the thread.
  auto work = [](int who, int* failures) {
    OciSession me = OciSession::owner();
    for (int i = 0; i < 50; ++i) {
      if (me.exec("INSERT INTO conc VALUES (" + std::to_string(who) + ", " + std::to_string(i) +
                  ")") != 0) {
        ++*failures;
      }
      // Commits after i = 9, 19, 29, 39 and 49. The last one falls on the final insert, so nothing
      // is pending when the session object goes away.
      if (i % 10 == 9 && OCITransCommit(me.svc, me.err, OCI_DEFAULT) != OCI_SUCCESS) ++*failures;
    }
  };
  int f1 = 0, f2 = 0;
  std::thread t1(work, 1, &f1);
  std::thread t2(work, 2, &f2);
  t1.join();
  t2.join();
  EXPECT_EQ(f1 + f2, 0);
  // Each thread's 50 rows must be there and have 50 different ROWIDs, which shows that two
  // sessions inserting at the same time do not spoil the numbering.
  EXPECT_EQ(s.query("SELECT who, count(*), count(DISTINCT ROWID) FROM conc GROUP BY who ORDER BY who"),
            (Rows{{"1", "50", "50"}, {"2", "50", "50"}}));
}

// Errors in names and conditions are expected at prepare, before anything runs. For texts that
// prepare, the statement type attribute must match the leading keyword; BEGIN and DECLARE count as
// different types.
TEST_F(Statements, PrepareReportsMissingObjectsAndStatementTypes) {
  struct Case {
    const char* sql;
    // A value other than 0 means that the prepare has to fail with this number; the type is then
    // not looked at and stands as 0.
    int ora;  // at prepare
    ub2 type;
  };
  ASSERT_EQ(s.exec("CREATE TABLE prep_cols (a NUMBER, b VARCHAR2(10))"), 0);
  // The errors differ by cause: 942 is a missing table, 904 an unknown column or qualifier, 920 an
  // expression without a comparison. Next to these, 1719 is an outer-join mark (+) under OR, and
  // 918 is a column that two tables have: both x and y are prep_cols, so a bare a or b could mean
  // either.
  static const Case kCases[] = {
      {"SELECT a FROM nosuchtable", 942, 0},
      {"SELECT nosuchcolumn FROM DUAL", 904, 0},
      {"UPDATE nosuchtable SET a = 1", 942, 0},
      // a qualifier that names no table of the statement is an invalid identifier
      {"UPDATE prep_cols SET a = 1 WHERE (nosuch.area > 10)", 904, 0},
      // a value where a condition belongs, and a stray word after one
      {"SELECT a FROM prep_cols WHERE a", 920, 0},
      {"SELECT a FROM prep_cols WHERE a b", 920, 0},
      {"DELETE FROM prep_cols WHERE a = 1 AND b", 920, 0},
      {"UPDATE prep_cols SET a = 1 WHERE nosuch", 920, 0},
      {"SELECT a FROM prep_cols WHERE a = 1 b = 2", 900, 0},
      {"SELECT x.a FROM prep_cols x, prep_cols y WHERE x.a = y.a(+) OR x.b = 'k'", 1719, 0},
      {"SELECT x.a FROM prep_cols x, prep_cols y WHERE x.a = y.a(+) AND b(+) = 'k'", 918, 0},
      {"SELECT a FROM prep_cols x, prep_cols y", 918, 0},
      {"SELECT 1 FROM DUAL", 0, OCI_STMT_SELECT},
      {"BEGIN NULL; END;", 0, OCI_STMT_BEGIN},
      {"DECLARE x NUMBER; BEGIN NULL; END;", 0, OCI_STMT_DECLARE},
      {"CREATE TABLE ddl_later (a NUMBER)", 0, OCI_STMT_CREATE},
      {"DROP TABLE ddl_later", 0, OCI_STMT_DROP},
  };
  // The two DDL texts are prepared and not executed. The table ddl_later is thus never made, and
  // its DROP still prepares, since the missing table would matter only when the statement runs.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sql);
    Stmt st(s);
    const sword status = st.prepare(c.sql);
    if (c.ora != 0) {
      EXPECT_EQ(status, OCI_ERROR);
      EXPECT_EQ(s.ora(), c.ora);
      continue;
    }
    ASSERT_EQ(status, OCI_SUCCESS);
    ub2 type = 0;
    OCIAttrGet(st.h, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, s.err);
    EXPECT_EQ(type, c.type);
  }
  // a failed prepare inside a transaction does not spoil it
  ASSERT_EQ(s.exec("CREATE TABLE prep_tx (a NUMBER)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO prep_tx VALUES (1)"), 0);
  // The pending row 1 must survive this error. Together with the row inserted after it, the count
  // is 2 once the transaction is committed.
  EXPECT_EQ(s.exec("SELECT a FROM nosuchtable"), 942);
  EXPECT_EQ(s.exec("INSERT INTO prep_tx VALUES (2)"), 0);
  ASSERT_EQ(OCITransCommit(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(s.query("SELECT count(*) FROM prep_tx"), (Rows{{"2"}}));
  // a block is checked when it runs: a name it does not find is a compile error
  EXPECT_EQ(s.exec("BEGIN nosuchprocedure(1); END;"), 6550);
}

// A call carries one statement. A semicolon between two statements is ORA-00911, and the refusal
// must come before the first half has run, because a caller that sees an error assumes that
// nothing was done.
TEST_F(Statements, OneStatementPerCallAndAFailedPrepareFailsAgainAtExecute) {
  // a separator outside literals refuses the whole text: nothing of it runs
  EXPECT_EQ(s.exec("CREATE TABLE sep_a (x NUMBER); CREATE TABLE sep_b (y NUMBER)"), 911);
  EXPECT_EQ(s.exec("DROP TABLE sep_none; DROP TABLE sep_none2"), 911);
  // Names written without quotes are stored in upper case in the dictionary, so the lookup uses
  // SEP_A and SEP_B. A count of 0 shows that the first of the two CREATE statements did not run
  // either.
  EXPECT_EQ(s.query("SELECT count(*) FROM user_tables WHERE table_name IN ('SEP_A', 'SEP_B')"),
            (Rows{{"0"}}));
  {
    Stmt st(s);
    EXPECT_EQ(st.prepare("SELECT 1 FROM DUAL; DELETE FROM sep_a"), OCI_ERROR);
    EXPECT_EQ(s.ora(), 911);
  }
  ASSERT_EQ(s.exec("CREATE TABLE sep_c (x VARCHAR2(10));"), 0);  // a trailing one is no separator
  // The semicolon inside the literal is data. The row also serves as a witness: after the refused
  // UPDATE, DELETE and DROP it must still read a;b.
  ASSERT_EQ(s.exec("INSERT INTO sep_c VALUES ('a;b')"), 0);
  EXPECT_EQ(s.exec("UPDATE sep_c SET x = 'c'; DELETE FROM sep_c"), 911);
  EXPECT_EQ(s.exec("COMMIT; DROP TABLE sep_c"), 911);
  EXPECT_EQ(s.query("SELECT x FROM sep_c"), (Rows{{"a;b"}}));
  // executing a statement whose prepare failed gives the prepare's error again
  Stmt st(s);
  EXPECT_EQ(st.prepare("SELECT a FROM nosuchtable"), OCI_ERROR);
  // The handle remembers that its prepare failed. Without this, executing it would have to report
  // some other error, and a caller that checks only the execute would lose the real cause,
  // ORA-00942.
  EXPECT_EQ(st.execute(0), OCI_ERROR);
  EXPECT_EQ(s.ora(), 942);
  ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
}

// The binds of a block are both input and output. The block doubles 21 to 42 and then builds the
// text from the new value of :n, not from the one passed in, so :t becomes v42.
TEST_F(Statements, BlocksWriteTheirBindsBack) {
  Stmt st(s);
  ASSERT_EQ(st.prepare("BEGIN :n := :n * 2; :t := 'v' || :n; END;"), OCI_SUCCESS);
  int n = 21;
  char t[16] = "";
  ASSERT_EQ(st.bind(":n", &n, sizeof n, SQLT_INT), OCI_SUCCESS);
  ASSERT_EQ(st.bind(":t", t, sizeof t, SQLT_STR), OCI_SUCCESS);
  ASSERT_EQ(st.execute(1), OCI_SUCCESS) << s.message();
  EXPECT_EQ(n, 42);
  EXPECT_STREQ(t, "v42");
  // A block that ran counts as one row, whatever it did.
  EXPECT_EQ(st.row_count(), 1u);
  // again, with the routine already made
  n = 1;
  // No new prepare or bind is needed: the execute reads n again from the bound variable, finds 1
  // and writes 2 back.
  ASSERT_EQ(st.execute(1), OCI_SUCCESS) << s.message();
  EXPECT_EQ(n, 2);
}

// One column's description. The widths of the members have to suit the attributes they receive,
// because OCIAttrGet writes through an untyped pointer and the compiler cannot catch a mismatch.
struct Described {
  ub2 type, size;
  sb2 precision;
  sb1 scale;
  ub1 nullable;
  std::string name;
};

// Reads the same six attributes from a parameter, whether it comes from a statement's select list
// or from a table's column list, so that both sources can be held against one expectation.
Described read_param(OCIParam* p, OCIError* err) {
  Described d{};
  text* name = nullptr;
  ub4 len = 0;
  OCIAttrGet(p, OCI_DTYPE_PARAM, &d.size, nullptr, OCI_ATTR_DATA_SIZE, err);
  OCIAttrGet(p, OCI_DTYPE_PARAM, &d.type, nullptr, OCI_ATTR_DATA_TYPE, err);
  // The name comes as a pointer into memory the library owns, with its length beside it. It is
  // copied by that length into the string, so the result does not depend on the handle staying
  // alive.
  OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, err);
  OCIAttrGet(p, OCI_DTYPE_PARAM, &d.nullable, nullptr, OCI_ATTR_IS_NULL, err);
  OCIAttrGet(p, OCI_DTYPE_PARAM, &d.precision, nullptr, OCI_ATTR_PRECISION, err);
  OCIAttrGet(p, OCI_DTYPE_PARAM, &d.scale, nullptr, OCI_ATTR_SCALE, err);
  d.name.assign(reinterpret_cast<char*>(name), len);
  return d;
}

// Describes one table in two ways, as the select list of a query and through OCIDescribeAny, and
// expects the same answer from both. After that come columns with no table column behind them, a
// missing table and a statement without a select list.
TEST_F(Statements, DescribeGivesTheOracleTypes) {
  ASSERT_EQ(s.exec("CREATE TABLE desc_all (v VARCHAR2(80) NOT NULL, c CHAR(3), n NUMBER(6,2), "
                   "i INTEGER, si SMALLINT, n4 NUMBER(4), nn NUMBER, f FLOAT(22), fd FLOAT, "
                   "d DATE, lr LONG RAW, b BLOB, k CLOB, r ROWID, l LONG, w RAW(16))"),
            0);
  struct Want {
    const char* name;
    ub2 type, size;
    sb2 precision;
    sb1 scale;
    ub1 nullable;
  };
  // Read each entry against the column list of desc_all. NUMBER(6,2) gives 6 and 2, plain NUMBER
  // gives 0 and 0, and INTEGER and SMALLINT give precision 38. FLOAT is marked by scale -127, with
  // precision 22 as declared or 126 by default. RAW(16) is expected with size 2000, so the
  // declared length is not reported, and only V, declared NOT NULL, has nullable 0.
  static const Want kWant[] = {
      {"V", 1, 80, 0, 0, 0},       {"C", 96, 3, 0, 0, 1},     {"N", 2, 22, 6, 2, 1},
      {"I", 2, 22, 38, 0, 1},      {"SI", 2, 22, 38, 0, 1},   {"N4", 2, 22, 4, 0, 1},
      {"NN", 2, 22, 0, 0, 1},      {"F", 2, 22, 22, -127, 1}, {"FD", 2, 22, 126, -127, 1},
      {"D", 12, 7, 0, 0, 1},       {"LR", 24, 0, 0, 0, 1},    {"B", 113, 4000, 0, 0, 1},
      {"K", 112, 4000, 0, 0, 1},   {"R", 11, 18, 0, 0, 1},    {"L", 8, 0, 0, 0, 1},
      {"W", 23, 2000, 0, 0, 1},
  };
  // the select list, after a describe-only execute
  Stmt st(s);
  ASSERT_EQ(st.prepare("SELECT * FROM desc_all"), OCI_SUCCESS);
  // Describe-only mode makes the select list available without running the query, so neither
  // defines nor rows are needed.
  ASSERT_EQ(st.execute(0, OCI_DESCRIBE_ONLY), OCI_SUCCESS);
  ub4 count = 0;
  OCIAttrGet(st.h, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, s.err);
  ASSERT_EQ(count, std::size(kWant));
  // and the table, through OCIDescribeAny
  OCIDescribe* dsc = nullptr;
  OCIHandleAlloc(s.env, reinterpret_cast<dvoid**>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr);
  const std::string name = "VEK.DESC_ALL";
  ASSERT_EQ(OCIDescribeAny(s.svc, s.err, const_cast<char*>(name.c_str()),
                           static_cast<ub4>(name.size()), OCI_OTYPE_NAME, 0, OCI_PTYPE_TABLE, dsc),
            OCI_SUCCESS)
      << s.message();
  OCIParam* table = nullptr;
  // The column list is reached in steps: from the describe handle to the table's parameter, from
  // there to the number of columns and the list, and from the list to each column.
  OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &table, nullptr, OCI_ATTR_PARAM, s.err);
  ub2 ncols = 0;
  OCIAttrGet(table, OCI_DTYPE_PARAM, &ncols, nullptr, OCI_ATTR_NUM_COLS, s.err);
  EXPECT_EQ(ncols, std::size(kWant));
  OCIParam* list = nullptr;
  OCIAttrGet(table, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, s.err);
  for (ub4 i = 0; i < std::size(kWant); ++i) {
    const Want& w = kWant[i];
    SCOPED_TRACE(w.name);
    OCIParam* p = nullptr;
    // Parameter positions start at 1 in both lists, hence i + 1 for entry i.
    ASSERT_EQ(OCIParamGet(st.h, OCI_HTYPE_STMT, s.err, reinterpret_cast<dvoid**>(&p), i + 1),
              OCI_SUCCESS);
    OCIParam* c = nullptr;
    ASSERT_EQ(OCIParamGet(list, OCI_DTYPE_PARAM, s.err, reinterpret_cast<dvoid**>(&c), i + 1),
              OCI_SUCCESS);
    for (const Described& d : {read_param(p, s.err), read_param(c, s.err)}) {
      EXPECT_EQ(d.name, w.name);
      EXPECT_EQ(d.type, w.type);
      EXPECT_EQ(d.size, w.size);
      EXPECT_EQ(d.precision, w.precision);
      EXPECT_EQ(d.scale, w.scale);
      EXPECT_EQ(d.nullable, w.nullable);
    }
  }
  // Freed only after the loop, since the table, list and column parameters were obtained through
  // this handle.
  OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
  // columns that come from no table column (a UNION under a sub-select) keep their types,
  // inside a transaction too, whose work stays, and in a text with binds (a literal that
  // looks like a parameter left as it is)
  static const char* kUnions[] = {
      "SELECT u.lr, u.b, u.k, u.l, u.w, u.v FROM (SELECT lr, b, k, l, w, v FROM desc_all "
      "UNION ALL SELECT lr, b, k, l, w, v FROM desc_all) u",
      "SELECT u.lr, u.b, u.k, u.l, u.w, u.v FROM (SELECT lr, b, k, l, w, v FROM desc_all WHERE "
      "n = :n1 UNION ALL SELECT lr, b, k, l, w, v FROM desc_all WHERE v <> '$1' AND i = :n2) u",
  };
  // In the order of the select list: lr, b, k, l, w, v. LONG RAW, BLOB and RAW hold bytes and
  // LONG, CLOB and VARCHAR2 hold text, so the test makes sure that the types within each group are
  // still told apart after the UNION.
  static const ub2 kUnionTypes[] = {24, 113, 112, 8, 23, 1};
  for (bool in_transaction : {false, true}) {
    for (const char* union_text : kUnions) {
      SCOPED_TRACE(in_transaction ? "in a transaction" : "outside");
      SCOPED_TRACE(union_text);
      // The insert runs once, before the first text of the second round, and opens the transaction
      // that both texts of that round are then described in. The row is looked up afterwards to
      // show that describing did not undo it.
      if (in_transaction && union_text == kUnions[0]) {
        ASSERT_EQ(s.exec("INSERT INTO desc_all (v) VALUES ('kept')"), 0);
      }
      Stmt u(s);
      ASSERT_EQ(u.prepare(union_text), OCI_SUCCESS) << s.message();
      // The second text has binds :n1 and :n2 that are given no value; a describe has to work
      // without them.
      ASSERT_EQ(u.execute(0, OCI_DESCRIBE_ONLY), OCI_SUCCESS) << s.message();
      for (ub4 i = 0; i < std::size(kUnionTypes); ++i) {
        OCIParam* p = nullptr;
        ASSERT_EQ(OCIParamGet(u.h, OCI_HTYPE_STMT, s.err, reinterpret_cast<dvoid**>(&p), i + 1),
                  OCI_SUCCESS);
        EXPECT_EQ(read_param(p, s.err).type, kUnionTypes[i]) << i;
      }
    }
  }
  {
    Stmt kept(s);
    int n = 0;
    ASSERT_EQ(kept.prepare("SELECT COUNT(*) FROM desc_all WHERE v = 'kept'"), OCI_SUCCESS);
    kept.define(1, &n, sizeof n, SQLT_INT);
    ASSERT_EQ(kept.execute(1), OCI_SUCCESS) << s.message();
    EXPECT_EQ(n, 1);
  }
  // a missing table
  OCIHandleAlloc(s.env, reinterpret_cast<dvoid**>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr);
  const std::string missing = "VEK.NO_SUCH_TABLE";
  EXPECT_EQ(OCIDescribeAny(s.svc, s.err, const_cast<char*>(missing.c_str()),
                           static_cast<ub4>(missing.size()), OCI_OTYPE_NAME, 0, OCI_PTYPE_TABLE,
                           dsc),
            OCI_ERROR);
  // ORA-04043 is the error of the describe call for an object that does not exist, where a query
  // on a missing table gives 942.
  EXPECT_EQ(s.ora(), 4043);
  OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
  // not a select list
  Stmt ins(s);
  ASSERT_EQ(ins.prepare("INSERT INTO desc_all (v) VALUES ('x')"), OCI_SUCCESS);
  OCIParam* p = nullptr;
  // An INSERT has no select list, so asking for its first column is ORA-01007. The statement is
  // prepared but not executed, so no row is added.
  EXPECT_EQ(OCIParamGet(ins.h, OCI_HTYPE_STMT, s.err, reinterpret_cast<dvoid**>(&p), 1),
            OCI_ERROR);
  EXPECT_EQ(s.ora(), 1007);
}

TEST_F(Statements, DatesNumbersAndBinaryRoundTrip) {
  ASSERT_EQ(s.exec("CREATE TABLE vals (d DATE, n NUMBER(8,3), r LONG RAW)"), 0);
  // Oracle's seven-byte date: century and year are stored plus 100, hour, minute and second plus
  // 1. So 120 and 124 give 2024, and 24, 60, 60 give 23:59:59; month and day stand as they are.
  ub1 date[7] = {120, 124, 2, 29, 24, 60, 60};  // 2024-02-29 23:59:59
  double n = 1234.5;
  // The zero byte comes first, so a path that handled the value as a C string would lose all four
  // bytes.
  unsigned char raw[4] = {0, 0xff, 0x10, 0x7f};
  Stmt ins(s);
  ASSERT_EQ(ins.prepare("INSERT INTO vals VALUES (:d, :n, :r)"), OCI_SUCCESS);
  ins.bind(":d", date, 7, SQLT_DAT);
  ins.bind(":n", &n, sizeof n, SQLT_FLT);
  ins.bind(":r", raw, sizeof raw, SQLT_LBI);
  ASSERT_EQ(ins.execute(1), OCI_SUCCESS) << s.message();
  EXPECT_EQ(s.query("SELECT to_char(d, 'YYYY-MM-DD HH24:MI:SS'), n FROM vals"),
            (Rows{{"2024-02-29 23:59:59", "1234.5"}}));
  Stmt sel(s);
  ASSERT_EQ(sel.prepare("SELECT d, r FROM vals"), OCI_SUCCESS);
  ub1 back[7] = {0};
  unsigned char rb[8] = {0};
  ub2 rlen = 0;
  OCIDefine* d = nullptr;
  OCIDefineByPos(sel.h, &d, s.err, 1, back, 7, SQLT_DAT, nullptr, nullptr, nullptr, OCI_DEFAULT);
  OCIDefineByPos(sel.h, &d, s.err, 2, rb, sizeof rb, SQLT_LBI, nullptr, &rlen, nullptr,
                 OCI_DEFAULT);
  ASSERT_EQ(sel.execute(1), OCI_SUCCESS);
  EXPECT_EQ(std::memcmp(back, date, 7), 0);
  // The buffer is larger than the value, so the length must report the 4 bytes stored and not the
  // 8 available.
  EXPECT_EQ(rlen, 4);
  EXPECT_EQ(std::memcmp(rb, raw, 4), 0);
}

// Each pair of hex digits makes one byte, so the value is 250 bytes long. Reading it through a
// 100-byte buffer takes three calls, of 100, 100 and 50 bytes.
TEST_F(Statements, BlobLocatorsReadInPieces) {
  ASSERT_EQ(s.exec("CREATE TABLE lobs (b BLOB)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO lobs VALUES (HEXTORAW(repeat('ab', 250)))"), 0);
  Stmt sel(s);
  ASSERT_EQ(sel.prepare("SELECT b FROM lobs"), OCI_SUCCESS);
  OCILobLocator* loc = nullptr;
  OCIDescriptorAlloc(s.env, reinterpret_cast<dvoid**>(&loc), OCI_DTYPE_LOB, 0, nullptr);
  OCIDefine* d = nullptr;
  // A LOB define receives the address of the locator pointer. The descriptor must be allocated
  // before the fetch, because the fetch fills the locator and not the bytes; those are read
  // afterwards with OCILobRead.
  OCIDefineByPos(sel.h, &d, s.err, 1, &loc, 0, SQLT_BLOB, nullptr, nullptr, nullptr, OCI_DEFAULT);
  ASSERT_EQ(sel.execute(1), OCI_SUCCESS) << s.message();
  ub4 len = 0;
  ASSERT_EQ(OCILobGetLength(s.svc, s.err, loc, &len), OCI_SUCCESS);
  EXPECT_EQ(len, 250u);
  unsigned char buf[100];
  std::vector<sword> statuses;
  std::vector<ub4> amounts;
  for (int i = 0; i < 5; ++i) {
    // An amount of 0 asks for everything up to the end in pieces. Each call sets amt to the bytes
    // it delivered and returns OCI_NEED_DATA while more remain; OCI_SUCCESS marks the last piece.
    // The loop stops at five so that a wrong status cannot keep it running.
    ub4 amt = 0;
    const sword st = OCILobRead(s.svc, s.err, loc, &amt, 1, buf, sizeof buf, nullptr, nullptr, 0, 0);
    statuses.push_back(st);
    amounts.push_back(amt);
    if (st != OCI_NEED_DATA) break;
  }
  EXPECT_EQ(statuses, (std::vector<sword>{OCI_NEED_DATA, OCI_NEED_DATA, OCI_SUCCESS}));
  EXPECT_EQ(amounts, (std::vector<ub4>{100, 100, 50}));
  EXPECT_EQ(buf[49], 0xab);
  OCIDescriptorFree(loc, OCI_DTYPE_LOB);
}

TEST_F(Statements, LongRawFetchedInPieces) {
  ASSERT_EQ(s.exec("CREATE TABLE pieces (id NUMBER(5), data LONG RAW)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO pieces VALUES (7, HEXTORAW(repeat('cd', 250)))"), 0);
  Stmt sel(s);
  ASSERT_EQ(sel.prepare("SELECT id, data FROM pieces"), OCI_SUCCESS);
  int id = 0;
  OCIDefine* d = nullptr;
  OCIDefine* dyn = nullptr;
  OCIDefineByPos(sel.h, &d, s.err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  // A dynamic define has no buffer, only an upper limit for the size. The fetch then stops with
  // OCI_NEED_DATA each time it needs somewhere to put the next piece.
  OCIDefineByPos(sel.h, &dyn, s.err, 2, nullptr, 2147483647, SQLT_LBI, nullptr, nullptr, nullptr,
                 OCI_DYNAMIC_FETCH);
  ASSERT_EQ(sel.execute(0), OCI_SUCCESS);
  unsigned char buf[100];
  std::vector<ub1> kinds;
  std::vector<ub4> lengths;
  sword st = sel.fetch(1);
  // One round per piece: ask which define is waiting, hand it a buffer, and fetch again to have
  // the buffer filled. The limit of ten pieces ends the loop if the library keeps asking for more.
  while (st == OCI_NEED_DATA && kinds.size() < 10) {
    dvoid* h = nullptr;
    ub4 type = 0, iter = 0, idx = 0;
    ub1 inout = 0, piece = 0;
    ASSERT_EQ(OCIStmtGetPieceInfo(sel.h, s.err, &h, &type, &inout, &iter, &idx, &piece),
              OCI_SUCCESS);
    EXPECT_EQ(h, dyn);
    EXPECT_EQ(type, static_cast<ub4>(OCI_HTYPE_DEFINE));
    kinds.push_back(piece);
    ub4 alen = sizeof buf;
    // The address of alen is handed over, not its value. It goes in as the room available and
    // comes back from the next fetch as the bytes delivered, so both alen and buf must still exist
    // during that fetch.
    ASSERT_EQ(OCIStmtSetPieceInfo(h, type, s.err, buf, &alen, piece, nullptr, nullptr),
              OCI_SUCCESS);
    st = sel.fetch(1);
    lengths.push_back(alen);
  }
  EXPECT_EQ(st, OCI_SUCCESS);
  EXPECT_EQ(id, 7);
  // The last piece is announced as OCI_NEXT_PIECE like the one before it. The caller learns that
  // the value is complete from the OCI_SUCCESS of the fetch that fills it.
  EXPECT_EQ(kinds, (std::vector<ub1>{OCI_FIRST_PIECE, OCI_NEXT_PIECE, OCI_NEXT_PIECE}));
  EXPECT_EQ(lengths, (std::vector<ub4>{100, 100, 50}));
  EXPECT_EQ(buf[49], 0xcd);
  EXPECT_EQ(sel.row_count(), 1u);
  EXPECT_EQ(sel.fetch(1), OCI_NO_DATA);
}

TEST_F(Statements, EachRowsLongRawComesInItsOwnPieces) {
  // The pieces of a value come from that row's value, not from the one before it.
  ASSERT_EQ(s.exec("CREATE TABLE pieces2 (id NUMBER(5), data LONG RAW)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO pieces2 VALUES (1, HEXTORAW(repeat('a1', 130)))"), 0);
  ASSERT_EQ(s.exec("INSERT INTO pieces2 VALUES (2, HEXTORAW(repeat('b2', 70)))"), 0);
  Stmt sel(s);
  ASSERT_EQ(sel.prepare("SELECT data FROM pieces2 ORDER BY id"), OCI_SUCCESS);
  OCIDefine* dyn = nullptr;
  OCIDefineByPos(sel.h, &dyn, s.err, 1, nullptr, 2147483647, SQLT_LBI, nullptr, nullptr, nullptr,
                 OCI_DYNAMIC_FETCH);
  ASSERT_EQ(sel.execute(0), OCI_SUCCESS);
  // With 60-byte buffers the first value takes pieces of 60, 60 and 10 bytes and the second 60 and
  // 10. The different fill bytes and lengths would show leftovers of row 1 in row 2.
  for (const std::string& expected : {std::string(130, '\xa1'), std::string(70, '\xb2')}) {
    std::string value;
    sword st = sel.fetch(1);
    for (int pieces = 0; st == OCI_NEED_DATA && pieces < 10; ++pieces) {
      dvoid* h = nullptr;
      ub4 type = 0, iter = 0, idx = 0;
      ub1 inout = 0, piece = 0;
      ASSERT_EQ(OCIStmtGetPieceInfo(sel.h, s.err, &h, &type, &inout, &iter, &idx, &piece),
                OCI_SUCCESS);
      char buf[60];
      ub4 alen = sizeof buf;
      ASSERT_EQ(OCIStmtSetPieceInfo(h, type, s.err, buf, &alen, piece, nullptr, nullptr),
                OCI_SUCCESS);
      st = sel.fetch(1);
      value.append(buf, alen);
    }
    EXPECT_EQ(st, OCI_SUCCESS);
    EXPECT_EQ(value, expected);
  }
  EXPECT_EQ(sel.fetch(1), OCI_NO_DATA);
}

TEST_F(Statements, SeveralLongRawColumnsComeOneAfterTheOtherInTheirPieces) {
  // Every dynamic define of a row takes its pieces, in select-list order; a NULL one gives its
  // indicator in one piece.
  ASSERT_EQ(s.exec("CREATE TABLE lr_left (id NUMBER(5), data LONG RAW)"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE lr_right (id NUMBER(5), data LONG RAW)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO lr_left VALUES (1, HEXTORAW(repeat('a1', 130)))"), 0);
  ASSERT_EQ(s.exec("INSERT INTO lr_right VALUES (1, HEXTORAW(repeat('b2', 70)))"), 0);
  ASSERT_EQ(s.exec("INSERT INTO lr_left VALUES (2, HEXTORAW('0c'))"), 0);
  ASSERT_EQ(s.exec("INSERT INTO lr_right VALUES (2, NULL)"), 0);
  Stmt sel(s);
  ASSERT_EQ(sel.prepare("SELECT l.data, l.id, r.data FROM lr_left l, lr_right r WHERE l.id = "
                        "r.id ORDER BY l.id"),
            OCI_SUCCESS);
  int id = 0;
  OCIDefine* first = nullptr;
  OCIDefine* second = nullptr;
  OCIDefine* d = nullptr;
  OCIDefineByPos(sel.h, &first, s.err, 1, nullptr, 2147483647, SQLT_LBI, nullptr, nullptr, nullptr,
                 OCI_DYNAMIC_FETCH);
  OCIDefineByPos(sel.h, &d, s.err, 2, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  OCIDefineByPos(sel.h, &second, s.err, 3, nullptr, 2147483647, SQLT_LBI, nullptr, nullptr, nullptr,
                 OCI_DYNAMIC_FETCH);
  ASSERT_EQ(sel.execute(0), OCI_SUCCESS) << s.message();
  struct Row {
    int id;
    std::string left, right;
    bool right_null;
    std::vector<ub1> kinds;
  };
  // Row 1 has 130 bytes on the left, pieces of 60, 60 and 10, and 70 on the right, pieces of 60
  // and 10: the kinds are first, next, next, then first, next. Row 2 has a single byte on the left
  // and NULL on the right, and each takes one first piece.
  const std::vector<Row> expected = {
      {1,
       std::string(130, '\xa1'),
       std::string(70, '\xb2'),
       false,
       {OCI_FIRST_PIECE, OCI_NEXT_PIECE, OCI_NEXT_PIECE, OCI_FIRST_PIECE, OCI_NEXT_PIECE}},
      {2, std::string(1, '\x0c'), "", true, {OCI_FIRST_PIECE, OCI_FIRST_PIECE}},
  };
  for (const Row& want : expected) {
    SCOPED_TRACE(want.id);
    std::string left, right;
    bool right_null = false;
    std::vector<ub1> kinds;
    sword st = sel.fetch(1);
    for (int pieces = 0; st == OCI_NEED_DATA && pieces < 20; ++pieces) {
      dvoid* h = nullptr;
      ub4 type = 0, iter = 0, idx = 0;
      ub1 inout = 0, piece = 0;
      ASSERT_EQ(OCIStmtGetPieceInfo(sel.h, s.err, &h, &type, &inout, &iter, &idx, &piece),
                OCI_SUCCESS);
      ASSERT_TRUE(h == first || h == second);
      kinds.push_back(piece);
      char buf[60];
      ub4 alen = sizeof buf;
      // The address of the indicator goes along with the buffer, and the following fetch sets it
      // to -1 for a NULL, with a length of 0. It is therefore looked at after that fetch and not
      // after OCIStmtSetPieceInfo.
      sb2 ind = 0;
      ASSERT_EQ(OCIStmtSetPieceInfo(h, type, s.err, buf, &alen, piece, &ind, nullptr), OCI_SUCCESS);
      st = sel.fetch(1);
      (h == first ? left : right).append(buf, alen);
      if (h == second) right_null = ind == -1;
    }
    EXPECT_EQ(st, OCI_SUCCESS);
    EXPECT_EQ(id, want.id);
    EXPECT_EQ(left, want.left);
    EXPECT_EQ(right, want.right);
    EXPECT_EQ(right_null, want.right_null);
    EXPECT_EQ(kinds, want.kinds);
  }
  EXPECT_EQ(sel.fetch(1), OCI_NO_DATA);
}

TEST_F(Statements, ValuesBesideRawBytesReadAsTheyDoWithout) {
  // A query with a RAW column reads its rows in binary form: the columns beside it give the
  // text they give in a query without one, and the bytes are the bytes, also one that looks
  // like the hex form.
  ASSERT_EQ(s.exec("CREATE TABLE beside_raw (k NUMBER(3), n NUMBER, i INTEGER, v VARCHAR2(20), "
                   "r RAW(20))"),
            0);
  // The numbers are chosen for the ways their text could differ between the two forms: many digits
  // on both sides of the point, a very small fraction, powers of ten with trailing zeros, and the
  // limits of a 32-bit integer. The bytes 5c 78 in row 1 are the characters \x, with which
  // PostgreSQL's hex text for bytes begins.
  const char* const rows[] = {
      "1, 0, 0, 'zero', HEXTORAW('5c78')",
      "2, -12.5, -7, 'neg', HEXTORAW('00')",
      "3, 0.0001, 2147483647, 'small', NULL",
      "4, 123456789012345678901234567890.123456789, -2147483648, 'big', HEXTORAW('ff')",
      "5, 10000, 10000, 'word', HEXTORAW('0a0b')",
      "6, 1E-30, 1, 'tiny', HEXTORAW('01')",
      "7, NULL, NULL, NULL, HEXTORAW('02')",
      "8, 100000000, 42, 'x', HEXTORAW('03')",
  };
  for (const char* row : rows) {
    ASSERT_EQ(s.exec(std::string("INSERT INTO beside_raw VALUES (") + row + ")"), 0) << row;
  }
  // Runs the query with the given select list and returns one line per row, its values joined by
  // bars. The first three columns must be n, i and v in that order; the raw column is fetched only
  // if ", r" occurs in the list.
  auto read = [&](const std::string& list) {
    Stmt sel(s);
    EXPECT_EQ(sel.prepare("SELECT " + list + " FROM beside_raw ORDER BY k"), OCI_SUCCESS);
    char n[64] = {}, i[64] = {}, v[32] = {};
    unsigned char r[32] = {};
    ub2 rlen = 0;
    sb2 inds[4] = {};
    OCIDefine* d = nullptr;
    OCIDefineByPos(sel.h, &d, s.err, 1, n, sizeof n, SQLT_STR, &inds[0], nullptr, nullptr,
                   OCI_DEFAULT);
    OCIDefineByPos(sel.h, &d, s.err, 2, i, sizeof i, SQLT_STR, &inds[1], nullptr, nullptr,
                   OCI_DEFAULT);
    OCIDefineByPos(sel.h, &d, s.err, 3, v, sizeof v, SQLT_STR, &inds[2], nullptr, nullptr,
                   OCI_DEFAULT);
    const bool raw = list.find(", r") != std::string::npos;
    if (raw) {
      OCIDefineByPos(sel.h, &d, s.err, 4, r, sizeof r, SQLT_BIN, &inds[3], &rlen, nullptr,
                     OCI_DEFAULT);
    }
    EXPECT_EQ(sel.execute(0), OCI_SUCCESS) << s.message();
    std::vector<std::string> out;
    // The loop ends at the first status other than OCI_SUCCESS, an error included. The two checks
    // for eight lines below make sure that it ended because the rows ran out.
    while (sel.fetch(1) == OCI_SUCCESS) {
      std::string line = std::string(inds[0] == -1 ? "null" : n) + "|" +
                         (inds[1] == -1 ? "null" : i) + "|" + (inds[2] == -1 ? "null" : v);
      if (raw) {
        // The length is needed because the bytes may contain a zero: row 2 holds exactly one such
        // byte, which would otherwise read as an empty string.
        line += "|" + (inds[3] == -1 ? std::string("null")
                                     : std::string(reinterpret_cast<char*>(r), rlen));
      }
      out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> text = read("n, i, v");
  const std::vector<std::string> binary = read("n, i, v, r");
  ASSERT_EQ(text.size(), 8u);
  ASSERT_EQ(binary.size(), 8u);
  // The zero byte of row 2 is built with a length and not written as a literal, since a string
  // made from "\0" would be empty.
  const std::vector<std::string> bytes = {
      "\\x", std::string(1, '\0'), "null", "\xff", "\x0a\x0b", "\x01", "\x02", "\x03"};
  for (size_t k = 0; k < text.size(); ++k) EXPECT_EQ(binary[k], text[k] + "|" + bytes[k]) << k;
  EXPECT_EQ(text[3], "123456789012345678901234567890.123456789|-2147483648|big");
  EXPECT_EQ(text[1], "-12.5|-7|neg");
}

// The bind is made without a buffer, and the library asks for the value through a callback while
// the statement executes. One iteration with its value in one piece means one call.
TEST_F(Statements, DynamicBindsTakeTheirValueFromTheCallback) {
  ASSERT_EQ(s.exec("CREATE TABLE dyn (v VARCHAR2(20))"), 0);
  struct Ctx {
    char text[8] = "dynamic";
    int calls = 0;
  } ctx;
  // The lambda captures nothing, so it can be passed as a C function pointer; its state comes in
  // through the context argument instead. The length of 7 leaves out the terminator, since
  // SQLT_CHR data is not zero-terminated.
  auto in = [](dvoid* c, OCIBind*, ub4, ub4, dvoid** buf, ub4* alen, ub1* piece,
               dvoid** ind) -> sb4 {
    auto* me = static_cast<Ctx*>(c);
    ++me->calls;
    *buf = me->text;
    *alen = 7;
    *piece = OCI_ONE_PIECE;
    *ind = nullptr;
    return OCI_CONTINUE;
  };
  Stmt ins(s);
  ASSERT_EQ(ins.prepare("INSERT INTO dyn VALUES (:v)"), OCI_SUCCESS);
  OCIBind* b = nullptr;
  // OCI_DATA_AT_EXEC takes a null buffer and 20 as the maximum size. The callback is attached to
  // the bind handle, so OCIBindDynamic has to come after this call and before the execute.
  OCIBindByName(ins.h, &b, s.err, reinterpret_cast<const text*>(":v"), 2, nullptr, 20, SQLT_CHR,
                nullptr, nullptr, nullptr, 0, nullptr, OCI_DATA_AT_EXEC);
  ASSERT_EQ(OCIBindDynamic(b, s.err, &ctx, in, nullptr, nullptr), OCI_SUCCESS);
  ASSERT_EQ(ins.execute(1), OCI_SUCCESS) << s.message();
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(s.query("SELECT v FROM dyn"), (Rows{{"dynamic"}}));
}

TEST_F(Statements, DdlElsewhereRefreshesCachedTranslations) {
  ASSERT_EQ(s.exec("CREATE TABLE xproc (a NUMBER)"), 0);
  // Committed at once, because a pending insert would keep a lock on the table that the ALTER
  // TABLE of the other connection has to wait for.
  ASSERT_EQ(s.exec("INSERT INTO xproc VALUES (1)", OCI_COMMIT_ON_SUCCESS), 0);
  // This first query matters: it leaves a translation in which * stands for one column, which the
  // change made elsewhere has to make stale.
  EXPECT_EQ(s.query("SELECT * FROM xproc"), (Rows{{"1"}}));
  // a column added by another process, not through the stand-in
  ASSERT_TRUE(Database::get().super("ALTER TABLE vek.xproc ADD COLUMN b numeric DEFAULT 2").ok);
  // the change is announced asynchronously; it arrives within a few round trips
  Rows rows;
  // Repeats the query until a second column shows up, at most 2000 times, so a change that is not
  // noticed ends in a failed comparison below and not in an endless loop.
  for (int i = 0; i < 2000 && (rows.empty() || rows[0].size() != 2); ++i) {
    rows = s.query("SELECT * FROM xproc");
  }
  EXPECT_EQ(rows, (Rows{{"1", "2"}}));
}

TEST_F(Statements, ArrayInsertKeepsOracleRowCountsAndTheRowsBeforeAFailure) {
  ASSERT_EQ(s.exec("CREATE TABLE arr_ins (id NUMBER(10) PRIMARY KEY, v VARCHAR2(8) NOT NULL)"), 0);
  // more rows than one multi-row statement takes, a NULL in the second chunk
  constexpr int kRows = 700;
  std::vector<int> ids(kRows);
  // One flat buffer with eight bytes per row. The longest value is v699, five bytes with its
  // terminator, so each one stays within its own slot.
  std::vector<char> vs(static_cast<size_t>(kRows) * 8, '\0');
  std::vector<sb2> ind(kRows, 0);
  for (int r = 0; r < kRows; ++r) {
    ids[static_cast<size_t>(r)] = r + 1;
    const std::string v = "v" + std::to_string(r);
    std::memcpy(&vs[static_cast<size_t>(r) * 8], v.c_str(), v.size() + 1);
  }
  // Index 650 belongs to id 651. The 650 rows before it must stay, the NULL gives ORA-01400, and
  // the 49 rows after it must not be inserted.
  ind[650] = -1;
  Stmt ins(s);
  ASSERT_EQ(ins.prepare("INSERT INTO arr_ins (id, v) VALUES (:id, :v)"), OCI_SUCCESS);
  ins.bind(":id", ids.data(), sizeof(int), SQLT_INT);
  ins.bind(":v", vs.data(), 8, SQLT_STR, ind.data());
  EXPECT_EQ(ins.execute(kRows), OCI_ERROR);
  EXPECT_EQ(s.ora(), 1400);
  EXPECT_EQ(ins.row_count(), 650u);
  EXPECT_EQ(s.query("SELECT count(*), max(id) FROM arr_ins"), (Rows{{"650", "650"}}));
  // the transaction goes on; a duplicate key in the first row keeps none
  EXPECT_EQ(ins.execute(2), OCI_ERROR);
  // The ids start again at 1, which is in the table from the failed run, so the first iteration
  // already breaks the key and the row count is 0, not the 650 of the run before.
  EXPECT_EQ(s.ora(), 1);
  EXPECT_EQ(ins.row_count(), 0u);
  ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  // The arrays are read at execute time, so clearing the indicator is enough to repeat the whole
  // insert on the same handle.
  ind[650] = 0;
  EXPECT_EQ(ins.execute(kRows, OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS) << s.message();
  EXPECT_EQ(ins.row_count(), static_cast<ub4>(kRows));
  // Each value was built as v followed by id - 1, so the condition holds only for rows in which id
  // and text come from the same array element.
  EXPECT_EQ(s.query("SELECT count(*) FROM arr_ins WHERE v = 'v' || (id - 1)"), (Rows{{"700"}}));
  // RETURNING ... INTO: each iteration's value in its own element, whole or up to a failure
  ASSERT_EQ(s.exec("DELETE FROM arr_ins", OCI_COMMIT_ON_SUCCESS), 0);
  std::vector<int> twice(kRows, 0);
  Stmt ret(s);
  ASSERT_EQ(ret.prepare("INSERT INTO arr_ins (id, v) VALUES (:id, :v) RETURNING id * 2 INTO :t"),
            OCI_SUCCESS);
  ret.bind(":id", ids.data(), sizeof(int), SQLT_INT);
  ret.bind(":v", vs.data(), 8, SQLT_STR, ind.data());
  ret.bind(":t", twice.data(), sizeof(int), SQLT_INT);
  ind[650] = -1;
  EXPECT_EQ(ret.execute(kRows), OCI_ERROR);
  EXPECT_EQ(s.ora(), 1400);
  EXPECT_EQ(ret.row_count(), 650u);
  // Element 649 belongs to id 650, twice which is 1300. Element 650 failed and has to keep the 0
  // it started with.
  EXPECT_EQ(twice[649], 1300);
  EXPECT_EQ(twice[650], 0);
  ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  ind[650] = 0;
  // Clears the results of the failed run, which would otherwise make the first 650 elements look
  // right without being written again.
  std::fill(twice.begin(), twice.end(), 0);
  EXPECT_EQ(ret.execute(kRows), OCI_SUCCESS) << s.message();
  EXPECT_EQ(ret.row_count(), static_cast<ub4>(kRows));
  int wrong = 0;
  for (int r = 0; r < kRows; ++r) wrong += twice[static_cast<size_t>(r)] != 2 * (r + 1) ? 1 : 0;
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
}

// Array DELETE: the rows and the row count of the iterations run in turn, also when several
// iterations reach one row, forms whose iterations see each other's work, and a failing
// iteration (the rows of the iterations before it stay deleted).
TEST_F(Statements, ArrayDeleteKeepsOracleRowCountsAndMeaning) {
  ASSERT_EQ(s.exec("CREATE TABLE arr_par (id NUMBER(10) PRIMARY KEY, g NUMBER(10), n NUMBER(10))"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE arr_kid (pid NUMBER(10) REFERENCES arr_par (id))"), 0);
  // Puts the tables back before each case and commits, child rows first because arr_kid refers to
  // arr_par. Ids 1 to 9 fall into groups by id % 3: 1, 4, 7 in group 1, 2, 5, 8 in group 2 and 3,
  // 6, 9 in group 0; n equals the id. Id 8 has a child row and cannot be deleted.
  auto fill = [&] {
    ASSERT_EQ(s.exec("DELETE FROM arr_kid"), 0);
    ASSERT_EQ(s.exec("DELETE FROM arr_par"), 0);
    for (int id = 1; id <= 9; ++id) {
      ASSERT_EQ(s.exec("INSERT INTO arr_par VALUES (" + std::to_string(id) + ", " + std::to_string(id % 3) +
                       ", " + std::to_string(id) + ")"),
                0);
    }
    ASSERT_EQ(s.exec("INSERT INTO arr_kid VALUES (8)"), 0);
    ASSERT_EQ(s.exec("COMMIT"), 0);
  };
  struct Case {
    const char* sql;
    std::vector<int> a, b;  // the binds :a and :b of each iteration (b unused when empty)
    int ora;
    ub4 rows;
    const char* left;  // ids left, in order
  };
  // In the overlap case (1,4) takes ids 1 and 4, (1,7) finds only 7 left, and (2,5) takes 2 and 5:
  // five rows. In the last case group 0 gives up 3 and then 6, and group 1 gives up 1. Run as one
  // combined DELETE, both iterations for group 0 would see 3 as the smallest id, and 6 would stay.
  const Case cases[] = {
      // one row reached twice, a key that matches nothing
      {"DELETE FROM arr_par WHERE id = :a", {1, 3, 3, 99}, {}, 0, 2, "2,4,5,6,7,8,9"},
      // ranges that overlap
      {"DELETE FROM arr_par p WHERE p.g = :a AND p.n <= :b", {1, 1, 2}, {4, 7, 5}, 0, 5, "3,6,8,9"},
      // a child row refuses the third iteration: the first two stay done
      {"DELETE FROM vek.arr_par WHERE id = :a", {2, 4, 8, 6}, {}, 2292, 2, "1,3,5,6,7,8,9"},
      // each iteration sees what the ones before it deleted: the smallest id of a group, then
      // the next
      {"DELETE FROM arr_par WHERE id = (SELECT MIN(id) FROM arr_par WHERE g = :a)", {0, 0, 1}, {}, 0, 3,
       "2,4,5,7,8,9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    fill();
    Stmt del(s);
    ASSERT_EQ(del.prepare(c.sql), OCI_SUCCESS) << s.message();
    // Copied because the case table is const, while a bind takes a pointer to writable memory.
    std::vector<int> a = c.a, b = c.b;
    del.bind(":a", a.data(), sizeof(int), SQLT_INT);
    if (!b.empty()) del.bind(":b", b.data(), sizeof(int), SQLT_INT);
    const sword st = del.execute(static_cast<ub4>(a.size()));
    EXPECT_EQ(st, c.ora == 0 ? OCI_SUCCESS : OCI_ERROR) << s.message();
    if (c.ora != 0) {
      EXPECT_EQ(s.ora(), c.ora);
    }
    EXPECT_EQ(del.row_count(), c.rows);
    Rows left = s.query("SELECT id FROM arr_par ORDER BY id");
    std::string ids;
    for (const auto& r : left) ids += (ids.empty() ? "" : ",") + r[0].value_or("NULL");
    EXPECT_EQ(ids, c.left);
    ASSERT_EQ(OCITransRollback(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  }
}

TEST_F(Statements, DdlMakesStaleOnlyTheStatementsNamingItsObject) {
  ASSERT_EQ(s.exec("CREATE TABLE cache_a (a NUMBER)"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE cache_b (b NUMBER)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO cache_a VALUES (1)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO cache_b VALUES (2)", OCI_COMMIT_ON_SUCCESS), 0);
  // PostgreSQL lists the prepared statements of the current session in this view. The pattern
  // matches the translated text, in which * has become the column cache_a.a.
  const std::string named_a =
      "SELECT name FROM pg_prepared_statements WHERE statement LIKE 'SELECT cache_a.a FROM%'";
  EXPECT_EQ(s.query("SELECT * FROM cache_a"), (Rows{{"1"}}));
  EXPECT_EQ(s.query("SELECT * FROM cache_b"), (Rows{{"2"}}));
  // The name serves as the identity of the prepared statement. Finding the same name after cache_b
  // was altered shows that the statement on cache_a was kept and not prepared anew.
  const Rows before = s.query(named_a);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(s.exec("ALTER TABLE cache_b ADD (c NUMBER DEFAULT 3)"), 0);
  EXPECT_EQ(s.query("SELECT * FROM cache_b"), (Rows{{"2", "3"}}));
  EXPECT_EQ(s.query("SELECT * FROM cache_a"), (Rows{{"1"}}));
  EXPECT_EQ(s.query(named_a), before);  // the statement on the other table stayed
  // a table dropped and made again under the same name
  ASSERT_EQ(s.exec("DROP TABLE cache_a"), 0);
  ASSERT_EQ(s.exec("CREATE TABLE cache_a (x VARCHAR2(4), y VARCHAR2(4))"), 0);
  ASSERT_EQ(s.exec("INSERT INTO cache_a VALUES ('p', 'q')", OCI_COMMIT_ON_SUCCESS), 0);
  // The new table has the old name but other columns and types, so neither the old column list nor
  // the old result types may be used again.
  EXPECT_EQ(s.query("SELECT * FROM cache_a"), (Rows{{"p", "q"}}));
  // a session keeps a bounded number of prepared statements; a handle outlives its eviction
  Stmt first(s);
  ASSERT_EQ(first.prepare("SELECT b FROM cache_b"), OCI_SUCCESS);
  // Each text differs in its number, so 300 separate statements are prepared on the session,
  // enough to push out the one that the handle first still refers to. Executing first afterwards
  // must work all the same.
  for (int k = 0; k < 300; ++k) {
    Stmt other(s);
    ASSERT_EQ(other.prepare("SELECT b FROM cache_b WHERE b <> " + std::to_string(k)), OCI_SUCCESS);
  }
  int b = 0;
  first.define(1, &b, sizeof b, SQLT_INT);
  EXPECT_EQ(first.execute(1), OCI_SUCCESS) << s.message();
  EXPECT_EQ(b, 2);
  // If the limit is exceeded, the query returns the count itself in place of the word, so the
  // failure message shows how many statements were kept.
  const Rows kept = s.query("SELECT CASE WHEN count(*) <= 270 THEN 'bounded' ELSE to_char(count(*)) END FROM pg_prepared_statements");
  EXPECT_EQ(kept, (Rows{{"bounded"}}));
}

// Each session holds one row and asks for the other's, so neither can go on. The server breaks the
// circle by failing one of them with ORA-00060; which one is not fixed, so the checks accept
// either.
TEST_F(Statements, DeadlockBetweenTwoSessionsGives60) {
  ASSERT_EQ(s.exec("CREATE TABLE dl (id NUMBER, v NUMBER)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO dl VALUES (1, 0)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO dl VALUES (2, 0)", OCI_COMMIT_ON_SUCCESS), 0);
  OciSession other = OciSession::owner();
  // step 1: this session holds row 1, the other row 2
  ASSERT_EQ(s.exec("UPDATE dl SET v = 1 WHERE id = 1"), 0);
  ASSERT_EQ(other.exec("UPDATE dl SET v = 2 WHERE id = 2"), 0);
  // step 2: the other session waits for row 1; step 3: this one asks for row 2
  int other_ora = -1;
  // whichever session is the victim ends its transaction, so that the other one goes on
  std::thread waiter([&] {
    // While the thread runs, it alone uses the session other and the main thread uses s. The
    // result is read after the join.
    other_ora = other.exec("UPDATE dl SET v = 2 WHERE id = 1");
    if (other_ora == 60) OCITransRollback(other.svc, other.err, OCI_DEFAULT);
  });
  const int mine = s.exec("UPDATE dl SET v = 1 WHERE id = 2");
  // The error undoes only the victim's second UPDATE. Its first one still locks a row the other
  // session is waiting for, so without this rollback the join below would not return.
  if (mine == 60) OCITransRollback(s.svc, s.err, OCI_DEFAULT);  // lets the waiter go on
  waiter.join();
  // exactly one of them is chosen as the victim; its transaction stays usable
  EXPECT_TRUE((mine == 60) != (other_ora == 60)) << mine << " " << other_ora;
  // The session that was not chosen must have finished its update without an error.
  EXPECT_TRUE(mine == 0 || other_ora == 0);
  OCITransRollback(s.svc, s.err, OCI_DEFAULT);
  OCITransRollback(other.svc, other.err, OCI_DEFAULT);
}

TEST_F(Statements, CallsOutOfOrderOrNotCarried) {
  Stmt st(s);
  int v = 0;
  ASSERT_EQ(st.prepare("SELECT 1 FROM DUAL"), OCI_SUCCESS);
  OCIDefine* d = nullptr;
  OCIDefineByPos(st.h, &d, s.err, 1, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  // ORA-01002 is a fetch out of sequence: defines are in place, but no cursor has been opened by
  // an execute.
  EXPECT_EQ(st.fetch(1), OCI_ERROR);  // before the execute
  EXPECT_EQ(s.ora(), 1002);
  dvoid* obj = nullptr;  // an object of no type
  EXPECT_EQ(OCIObjectNew(s.env, s.err, s.svc, OCI_TYPECODE_OBJECT, nullptr, nullptr,
                         OCI_DURATION_SESSION, 0, &obj),
            OCI_ERROR);
  EXPECT_EQ(s.ora(), 21560);
  // a define of a type the stand-in does not convert
  ASSERT_EQ(st.prepare("SELECT 1 FROM DUAL"), OCI_SUCCESS);
  char num[22];
  OCIDefineByPos(st.h, &d, s.err, 1, num, sizeof num, SQLT_NUM, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  // The unsupported type is expected to surface here, as ORA-03115, because executing with one
  // iteration has to convert a row into the define.
  EXPECT_EQ(st.execute(1), OCI_ERROR);
  EXPECT_EQ(s.ora(), 3115);
}

TEST_F(Statements, InvalidHandlesAreRefused) {
  EXPECT_EQ(OCIStmtPrepare(nullptr, s.err, reinterpret_cast<const text*>("x"), 1, 1, 0),
            OCI_INVALID_HANDLE);
  // Passes a real handle of the wrong kind, the error handle in place of a statement. A check for
  // null alone would let it through, so the kind of each handle has to be verified.
  EXPECT_EQ(OCIStmtExecute(s.svc, reinterpret_cast<OCIStmt*>(s.err), s.err, 1, 0, nullptr,
                           nullptr, OCI_DEFAULT),
            OCI_INVALID_HANDLE);
  EXPECT_EQ(OCITransCommit(nullptr, s.err, 0), OCI_INVALID_HANDLE);
}

// Resident memory of this process, in bytes.
size_t resident_bytes() {
  // The second number in statm is the resident size in pages, which the page size turns into
  // bytes. The result is 0 if the file cannot be opened or parsed.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Opens a query of three million rows of about 100 bytes, fetches 500 of them and checks that
// memory hardly grew. It does so inside an open transaction, whose pending row must survive the
// query being dropped halfway.
TEST_F(Statements, LargeResultIsReadAsItIsFetched) {
  // 300 MB of rows if they were read whole at execute
  const std::string big =
      "SELECT generate_series(1, 3000000), rpad('x', 100, 'x') FROM DUAL";
  ASSERT_EQ(s.exec("CREATE TABLE big_pending (a NUMBER)"), 0);
  ASSERT_EQ(s.exec("INSERT INTO big_pending VALUES (1)"), 0);  // a transaction is open
  const size_t before = resident_bytes();
  {
    Stmt st(s);
    ASSERT_EQ(st.prepare(big), OCI_SUCCESS);
    int n[100];
    // 100 characters and the terminator. The row length of the array is also the define's element
    // size, so row k lands in pads[k].
    char pads[100][101];
    st.define(1, n, sizeof(int), SQLT_INT);
    st.define(2, pads, sizeof pads[0], SQLT_STR);
    ASSERT_EQ(st.execute(0), OCI_SUCCESS) << s.message();
    for (int batch = 0; batch < 5; ++batch) {
      ASSERT_EQ(st.fetch(100), OCI_SUCCESS) << s.message();
      // Batch 0 holds 1 to 100, batch 1 holds 101 to 200, and so on: no row is lost or repeated
      // where one batch ends and the next begins.
      EXPECT_EQ(n[0], batch * 100 + 1);
      EXPECT_EQ(n[99], batch * 100 + 100);
    }
    EXPECT_EQ(st.row_count(), 500u);
    EXPECT_EQ(std::strlen(pads[99]), 100u);
    // Allows 64 MiB of growth, far more than 500 rows need and far less than the whole result
    // would take.
    EXPECT_LT(resident_bytes(), before + (64u << 20));
  }  // freeing the handle stops the query
  // the session goes on, and the pending work is still there
  EXPECT_EQ(s.query("SELECT 'still here' FROM DUAL"), (Rows{{"still here"}}));
  ASSERT_EQ(OCITransCommit(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS) << s.message();
  EXPECT_EQ(s.query("SELECT count(*) FROM big_pending"), (Rows{{"1"}}));
}

// A committed table `name` (n NUMBER(10)) holding 1 to 250 in insertion order.
::testing::AssertionResult numbers_table(OciSession& s, const std::string& name) {
  // The steps run in order and stop at the first that fails, whose text and message go into the
  // result for ASSERT_TRUE to print. COMMIT is wrapped in std::string because the braced list
  // needs elements of one type.
  for (const std::string& sql :
       {"CREATE TABLE " + name + " (n NUMBER(10))",
        "INSERT INTO " + name + " SELECT g FROM generate_series(1, 250) g", std::string("COMMIT")}) {
    if (s.exec(sql) != 0) return ::testing::AssertionFailure() << sql << ": " << s.message();
  }
  return ::testing::AssertionSuccess();
}

// Cursor a is read in three batches while another query, an insert and a commit on the same
// session come between them. PostgreSQL closes an ordinary cursor when its transaction ends, so
// the rows after the commit must be kept available in some other way.
TEST_F(Statements, OpenCursorsInterleaveWithOtherStatements) {
  ASSERT_TRUE(numbers_table(s, "inter250"));
  ASSERT_EQ(s.exec("CREATE TABLE inter_log (n NUMBER(10))"), 0);
  // outside and inside a transaction, with commits, DML and other queries between fetches
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "outside transactions");
    if (in_transaction) {
      // Opens the transaction before the cursor, so that in the second round the later commit ends
      // a transaction the cursor was opened in.
      ASSERT_EQ(s.exec("INSERT INTO inter_log VALUES (0)"), 0);
    }
    Stmt a(s);
    ASSERT_EQ(a.prepare("SELECT n FROM inter250 ORDER BY n"), OCI_SUCCESS);
    int values[100];
    a.define(1, values, sizeof(int), SQLT_INT);
    ASSERT_EQ(a.execute(0), OCI_SUCCESS) << s.message();
    ASSERT_EQ(a.fetch(100), OCI_SUCCESS);
    EXPECT_EQ(values[99], 100);
    Stmt b(s);
    ASSERT_EQ(b.prepare("SELECT n FROM inter250 WHERE n > 240 ORDER BY n"), OCI_SUCCESS);
    int other[20];
    b.define(1, other, sizeof(int), SQLT_INT);
    // Twenty rows are asked for and ten exist, 241 to 250, so b runs to its end while a is still
    // open at row 100.
    EXPECT_EQ(b.execute(20), OCI_NO_DATA);
    EXPECT_EQ(b.row_count(), 10u);
    EXPECT_EQ(other[9], 250);
    ASSERT_EQ(s.exec("INSERT INTO inter_log VALUES (1)"), 0);
    ASSERT_EQ(a.fetch(100), OCI_SUCCESS);
    EXPECT_EQ(values[0], 101);
    ASSERT_EQ(OCITransCommit(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_EQ(a.fetch(100), OCI_NO_DATA);  // fetches go on across the commit
    EXPECT_EQ(a.row_count(), 250u);
    EXPECT_EQ(values[49], 250);
    // executing again starts from the first row
    ASSERT_EQ(a.execute(1), OCI_SUCCESS);
    EXPECT_EQ(values[0], 1);
  }
  // The first round logs one row; the second logs the opening row and then another, which makes
  // three.
  EXPECT_EQ(s.query("SELECT count(*) FROM inter_log"), (Rows{{"3"}}));
}

TEST_F(Statements, FailureWhileFetchingLeavesTheTransactionUsable) {
  ASSERT_TRUE(numbers_table(s, "fail250"));
  // This row stays pending during the failing query. It must be there at the end together with
  // 1001, which is inserted after the failure.
  ASSERT_EQ(s.exec("INSERT INTO fail250 VALUES (1000)"), 0);
  Stmt st(s);
  // in the table's order: row 150 fails, in the second batch
  ASSERT_EQ(st.prepare("SELECT 1 / (n - 150) FROM fail250"), OCI_SUCCESS);
  double values[100];
  st.define(1, values, sizeof(double), SQLT_FLT);
  ASSERT_EQ(st.execute(0), OCI_SUCCESS) << s.message();
  ASSERT_EQ(st.fetch(100), OCI_SUCCESS) << s.message();
  // The second batch covers 101 to 200 and meets the division by zero at n = 150. The first batch
  // has already been delivered and is not affected.
  EXPECT_EQ(st.fetch(100), OCI_ERROR);
  EXPECT_EQ(s.ora(), 1476);
  EXPECT_EQ(st.fetch(100), OCI_ERROR);  // the cursor stays failed
  ASSERT_EQ(s.exec("INSERT INTO fail250 VALUES (1001)"), 0);
  ASSERT_EQ(OCITransCommit(s.svc, s.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(s.query("SELECT count(*) FROM fail250 WHERE n > 250"), (Rows{{"2"}}));
}

// The statement handle stays valid after its session has ended, but its cursor is gone: the fetch
// must return ORA-03114, not connected, and not rows left over from before. The statement is
// declared after the session and so is freed first.
TEST_F(Statements, CursorOutlivingItsSession) {
  OciSession other = OciSession::owner();
  ASSERT_EQ(other.status(), OCI_SUCCESS);
  Stmt st(other);
  ASSERT_EQ(st.prepare("SELECT generate_series(1, 100000) FROM DUAL"), OCI_SUCCESS);
  int n = 0;
  st.define(1, &n, sizeof n, SQLT_INT);
  ASSERT_EQ(st.execute(1), OCI_SUCCESS);
  ASSERT_EQ(OCISessionEnd(other.svc, other.err, other.ses, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(st.fetch(1), OCI_ERROR);
  EXPECT_EQ(other.ora(), 3114);
  // The same service, error and session handles can log on again after the end of the session,
  // even with the old statement handle still allocated.
  ASSERT_EQ(OCISessionBegin(other.svc, other.err, other.ses, OCI_CRED_RDBMS, OCI_DEFAULT),
            OCI_SUCCESS);
}

}  // namespace
}  // namespace vek::test

// The statement forms the system's subsystems send, run through the call interface as they
// send them, each with the rows or the Oracle error Oracle gives. Two sessions where a grant,
// a sequence or a trigger is used by another user.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "tests/outside/oci8/oci_fixture.h"
#include "tests/outside/oci8/oci_statement.h"
#include "tests/support/test_support.h"

namespace vek::test {
namespace {

// One statement of a script: who runs it, the text, the Oracle error it gets (0: none), for a
// query the rows it gives, and its binds.
struct Step {
  // Picks the session the step runs in. run() compares it with 0, so any other value means the
  // other user, whose rights at that point are those the earlier steps granted or revoked.
  int who;  // 0: the owner, 1: the other user
  // Sent to the server as it stands, with its odd spacing and letter case, and used as the step's
  // label in a failure report. Literals split over several source lines are joined without a
  // blank, so a piece must carry the blank it needs at its end or start.
  std::string sql;
  // Compared with what the session's call returns, so 942 asks for exactly that error and not just
  // for some failure. When it is not 0, run() leaves the rows alone.
  int ora = 0;
  // std::nullopt and an empty list differ: std::nullopt leaves the result unchecked, while Rows{}
  // demands a query that gives no row. A single cell of std::nullopt stands for SQL null, as in
  // Rows{{std::nullopt}} for max() over an empty table.
  std::optional<Rows> rows = std::nullopt;
  // Entries of a placeholder name, a kind letter and the value as text, such as {":srid", 'i',
  // "1"}. The scripts use 'i' for whole numbers, 'f' for floating ones and 's' for texts. A list
  // that is not empty sends the step down its own path in run().
  Binds binds = {};
};

// gtest builds a new Corpus for each test, so a test starts with two new sessions, while the role
// behind the second is made once for the suite. What a script creates lives in the database and
// not in its sessions. Several scripts leave their tables behind, so a new test should use object
// names that no other script uses.
class Corpus : public ::testing::Test {
 protected:
  // Has to run before the first fixture object exists, because the initializer of the user member
  // dereferences other_. gtest keeps that order: the suite's set-up first, then constructor,
  // SetUp, body and destructor for each test.
  static void SetUpTestSuite() {
    // The returned name is what the tests log in with and put into their GRANT texts. The password
    // has to equal the one the user member passes; change one alone and the second check in SetUp
    // fails for the whole suite.
    other_ = new std::string(Database::get().create_role("corpus", "pw3"));
  }
  static void TearDownTestSuite() {
    // Frees the string that holds the name; the role itself is not dropped here. The last fixture
    // is already destroyed at this point, so no test can still call other().
    delete other_;
    other_ = nullptr;
  }
  // A constructor cannot return a failed login, so the outcome is read back here. A fatal
  // assertion in SetUp makes gtest skip the test body, which keeps a script from running on a
  // session that is not connected.
  void SetUp() override {
    ASSERT_EQ(owner.status(), OCI_SUCCESS) << owner.message();
    ASSERT_EQ(user.status(), OCI_SUCCESS) << user.message();
  }
  // Runs the steps in order; a step that differs fails the test with its text.
  void run(const std::vector<Step>& steps) {
    // The checks in this loop are EXPECT and not ASSERT, so a failed step does not end the script.
    // Steps build on earlier ones: a CREATE TABLE that is refused can bring a chain of 942
    // failures after it, and the first failure reported is the one to read.
    for (const Step& st : steps) {
      // Adds the statement's text to failures reported during this pass of the loop. The label
      // goes out of scope with the loop body, so it does not stick to the next step.
      SCOPED_TRACE(st.sql);
      OciSession& s = st.who == 0 ? owner : user;
      // The order of the three paths matters. Binds are tested first, since query() and exec() are
      // called without any; a step with rows is then fetched; the rest is executed. A query that
      // should fail carries no rows and so takes the last path: the step that expects 8004 from
      // c_seq.NEXTVAL goes through exec().
      if (!st.binds.empty()) {
        // The steps are const, so the session gets a list of its own to work on and the script
        // stays as written. The same Binds object can therefore serve several steps, as with_srid
        // does for two inserts.
        Binds binds = st.binds;
        Rows got;
        EXPECT_EQ(s.run(st.sql, binds, got), st.ora) << s.message();
        // Rows are compared on success and only when the step states them. A bound INSERT states
        // none and is judged by its error number alone.
        if (st.ora == 0 && st.rows) {
          EXPECT_EQ(got, *st.rows);
        }
      } else if (st.rows) {
        Rows got;
        EXPECT_EQ(s.query(st.sql, got), st.ora) << s.message();
        if (st.ora == 0) {
          EXPECT_EQ(got, *st.rows);
        }
      } else {
        // DDL, COMMIT, PL/SQL blocks and DML without binds end up here. The number of rows touched
        // is not checked, so an UPDATE that finds nothing passes; where the effect matters, a
        // script has to follow with a query.
        EXPECT_EQ(s.exec(st.sql), st.ora) << s.message();
      }
    }
  }
  // Valid while the suite runs, when other_ is set. The scripts put the name unquoted into GRANT
  // and REVOKE, where Oracle folds it to upper case, so a test that compares it with a dictionary
  // column has to convert it to upper case first.
  static const std::string& other() { return *other_; }

  // The two sessions have separate transactions: what one changes shows in the other after a
  // COMMIT, or after DDL, which commits in Oracle. Uncommitted changes also hold row locks, so a
  // script that switches sessions on the same rows must commit before the switch, or the second
  // session may wait for the first without end.
  OciSession owner = OciSession::owner();
  // Built after owner, by declaration order, and logged in during construction. A failed login
  // shows in status(), which SetUp tests before the script starts.
  OciSession user{*other_, "pw3"};

 private:
  // Owned by the suite's hooks and null before and after them, so neither other() nor a Corpus
  // object may be used outside that span.
  static std::string* other_;
};
VEK_DATABASE_SUITE(Corpus);
std::string* Corpus::other_ = nullptr;

// A sequence the user may not use and one that does not exist give the same 2289, so the answer
// does not reveal that the owner has it. The name is tried plain, qualified and in both letter
// cases, because the number must not depend on how it is written.
TEST_F(Corpus, Sequences) {
  const std::string u = other();
  // The values show that a refused call uses none up. NEXTVAL gives 1, 2 and 3, with the plain and
  // the qualified name drawing on one counter, and the next call passes MAXVALUE 3 and gets 8004.
  // After the limit is raised to 10 the next value is 4. The user's call without a grant gets
  // 2289, and its first call after the grant gives 5, directly after 4. CURRVAL repeats the 1 that
  // this session drew just before; a session has no CURRVAL until it has drawn a value.
  run({
      {0, "CREATE SEQUENCE c_seq START WITH 1 INCREMENT BY 1 MAXVALUE 3 NOCYCLE NOCACHE"},
      {0, "SELECT c_seq.NEXTVAL FROM DUAL", 0, Rows{{"1"}}},
      {0, "SELECT c_seq.CURRVAL FROM DUAL", 0, Rows{{"1"}}},
      {0, "SELECT vek.c_seq.NEXTVAL FROM DUAL", 0, Rows{{"2"}}},
      {0, "SELECT c_seq.NEXTVAL FROM DUAL", 0, Rows{{"3"}}},
      {0, "SELECT c_seq.NEXTVAL FROM DUAL", 8004},
      {0, "ALTER SEQUENCE c_seq MAXVALUE 10"},
      {0, "SELECT c_seq.NEXTVAL FROM DUAL", 0, Rows{{"4"}}},
      {0, "SELECT no_such_seq.NEXTVAL FROM DUAL", 2289},
      {0, "SELECT NO_SUCH_SEQ.NEXTVAL FROM DUAL", 2289},
      {0, "SELECT VEK.NO_SUCH_SEQ.CURRVAL FROM DUAL", 2289},
      {0, "DROP SEQUENCE no_such_seq", 2289},
      // another user: without the grant the sequence is not there for it
      {1, "SELECT vek.c_seq.NEXTVAL FROM DUAL", 2289},
      {0, "GRANT SELECT ON c_seq TO " + u},
      {1, "SELECT vek.c_seq.NEXTVAL FROM DUAL", 0, Rows{{"5"}}},
      {0, "CREATE SEQUENCE c_seq_pub"},
      {0, "GRANT SELECT ON c_seq_pub TO PUBLIC"},
      {1, "SELECT vek.c_seq_pub.NEXTVAL FROM DUAL", 0, Rows{{"1"}}},
      {0, "DROP SEQUENCE c_seq"},
      {0, "SELECT c_seq.NEXTVAL FROM DUAL", 2289},
  });
}

// ROWNUM is given to a row as it passes the WHERE clause, before any sorting at the same level.
// The expected counts follow from that rule and not from positions in the table.
TEST_F(Corpus, Rownum) {
  // The table holds 3, 1, 2 in that order of insertion. For ROWNUM = 2 the first candidate would
  // be number 1 and is rejected, so the next candidate is number 1 again, and the count stays 0;
  // ROWNUM > 1 fails in the same way. A sort in a subquery comes first, so the outer ROWNUM = 1
  // picks 3 from the descending list. In the last query 3 is read before 2, they get 1 and 2, and
  // the descending sort leaves them so; stored the other way round, the numbers would come out as
  // 2, 1.
  run({
      {0, "CREATE TABLE c_rn (a NUMBER)"},
      {0, "INSERT INTO c_rn SELECT 3 FROM DUAL UNION ALL SELECT 1 FROM DUAL UNION ALL "
          "SELECT 2 FROM DUAL"},
      {0, "COMMIT"},
      {0, "SELECT count(*) FROM c_rn WHERE ROWNUM = 1", 0, Rows{{"1"}}},
      {0, "SELECT count(*) FROM c_rn WHERE ROWNUM < 3", 0, Rows{{"2"}}},
      {0, "SELECT count(*) FROM c_rn WHERE ROWNUM <= 2", 0, Rows{{"2"}}},
      // rows are numbered as they qualify: a first row is never the second
      {0, "SELECT count(*) FROM c_rn WHERE ROWNUM = 2", 0, Rows{{"0"}}},
      {0, "SELECT count(*) FROM c_rn WHERE ROWNUM > 1", 0, Rows{{"0"}}},
      {0, "SELECT count(*) FROM c_rn WHERE ROWNUM >= 1", 0, Rows{{"3"}}},
      {0, "SELECT ROWNUM, a FROM (SELECT a FROM c_rn ORDER BY a)", 0,
       Rows{{"1", "1"}, {"2", "2"}, {"3", "3"}}},
      // the first rows of a sort come from a subquery; ROWNUM with ORDER BY numbers first
      {0, "SELECT a FROM (SELECT a FROM c_rn ORDER BY a DESC) WHERE ROWNUM = 1", 0,
       Rows{{"3"}}},
      {0, "SELECT count(*) FROM (SELECT a FROM c_rn WHERE ROWNUM < 3 ORDER BY a)", 0,
       Rows{{"2"}}},
      {0, "SELECT ROWNUM FROM c_rn WHERE a > 1 ORDER BY a DESC", 0, Rows{{"1"}, {"2"}}},
  });
}

// Rowids must compare in the order of insertion here, and stay with their row through an update.
// The delete of duplicates and the log-file sort both depend on it, since they keep the row with
// the smallest rowid.
TEST_F(Corpus, RowidComparisons) {
  // Rows are (1, a), (1, b), (2, c), (1, d), and a becomes a2. The delete drops rows above the
  // smallest rowid of their k, so b and d go; had the update moved a2 to a new rowid, b would have
  // survived instead. That leaves a2 as MIN and c as MAX. After (2, e) is added, the correlated
  // update compares both rows of k = 2: e lies above c and gets -1, while c is compared with e,
  // lies below it and stays.
  run({
      {0, "CREATE TABLE c_log (k NUMBER, v VARCHAR2(10))"},
      {0, "INSERT INTO c_log VALUES (1, 'a')"},
      {0, "INSERT INTO c_log VALUES (1, 'b')"},
      {0, "INSERT INTO c_log VALUES (2, 'c')"},
      {0, "INSERT INTO c_log VALUES (1, 'd')"},
      // an update keeps the row's rowid
      {0, "UPDATE c_log SET v = 'a2' WHERE v = 'a'"},
      {0, "DELETE FROM c_log a WHERE a.rowid > (SELECT MIN(b.rowid) FROM c_log b "
          "WHERE a.k = b.k)"},
      {0, "SELECT k, v FROM c_log ORDER BY k", 0, Rows{{"1", "a2"}, {"2", "c"}}},
      {0, "SELECT v FROM c_log WHERE rowid = (SELECT MAX(rowid) FROM c_log)", 0,
       Rows{{"c"}}},
      {0, "SELECT v FROM c_log WHERE rowid < (SELECT MAX(rowid) FROM c_log)", 0,
       Rows{{"a2"}}},
      {0, "SELECT v FROM c_log WHERE rowid IN (SELECT MIN(rowid) FROM c_log)", 0,
       Rows{{"a2"}}},
      {0, "UPDATE c_log SET v = 'z' WHERE rowid IN (SELECT MIN(rowid) FROM c_log)"},
      {0, "SELECT v FROM c_log ORDER BY rowid", 0, Rows{{"z"}, {"c"}}},
      // the log-file sort: an aliased, qualified SET beside a correlated MIN(rowid)
      {0, "INSERT INTO c_log VALUES (2, 'e')"},
      {0, "UPDATE vek.c_log L1_ SET L1_.k = -1 WHERE L1_.k = 2 AND L1_.rowid > (SELECT "
          "MIN(L2_.rowid) FROM vek.c_log L2_ WHERE L2_.k = 2 AND L2_.v <> L1_.v)"},
      {0, "SELECT k, v FROM c_log ORDER BY rowid", 0,
       Rows{{"1", "z"}, {"2", "c"}, {"-1", "e"}}},
      {0, "COMMIT"},
  });
}

// Versioned inserts name their target with an alias; edits update through a row-id list
// joined to the feature table.
TEST_F(Corpus, AliasedInsertsAndJoinedRowidUpdates) {
  // The insert that reads its own target sees the table as it was before the statement, so one row
  // gives one new row, (2, ab), and not an endless supply. With (3, c) the ids are 1, 2, 3.
  // Feature 3 has n = 30, the one above 25, so id 3 becomes j; feature 2 has n = 20, so id 2
  // becomes k. Row 1 has no feature and keeps a, which shows that the joined rowid list limits the
  // update to matching rows.
  run({
      {0, "CREATE TABLE c_atab (id NUMBER, v VARCHAR2(10))"},
      {0, "CREATE TABLE c_afeat (fid NUMBER, n NUMBER)"},
      {0, "INSERT INTO vek.c_atab a (a.id, a.v) VALUES (1, 'a')"},
      {0, "INSERT INTO c_atab a (id, v) SELECT b.id + 1, b.v || 'b' FROM c_atab b"},
      {0, "INSERT INTO c_atab x SELECT 3, 'c' FROM DUAL"},
      {0, "INSERT INTO c_afeat f VALUES (2, 20)"},
      {0, "INSERT INTO c_afeat VALUES (3, 30)"},
      // the where text names a feature-table column: the plain form fails, the joined one runs
      {0, "UPDATE vek.c_atab SET v = 'j' WHERE (n > 25)", 904},
      {0, "UPDATE vek.c_atab SET v = 'j' WHERE ROWID IN (SELECT vek.c_atab.ROWID FROM vek.c_atab, "
          "vek.c_afeat shape WHERE vek.c_atab.id = shape.FID AND (n > 25))"},
      {0, "UPDATE c_atab t SET t.v = 'k' WHERE t.ROWID IN (SELECT c.rowid FROM c_atab c, c_afeat "
          "f WHERE c.id = f.fid AND f.n = 20)"},
      {0, "SELECT id, v FROM c_atab ORDER BY id", 0,
       Rows{{"1", "a"}, {"2", "k"}, {"3", "j"}}},
      {0, "INSERT INTO c_atab a (a.nope) VALUES (1)", 904},
      {0, "COMMIT"},
  });
}

// The steps form a sequence of grant states for one table: none, SELECT, none again, SELECT with
// the right to pass it on. Moving a step changes which error the next one has to give.
TEST_F(Corpus, GrantErrors) {
  const std::string u = other();
  // The owner's name is vek, so a grant to vek is one to itself and gets 1749. The REVOKE gets
  // 1927 because nothing was granted yet; the same text succeeds later, after the grant. With
  // plain SELECT the user sees the table but may not pass the right on, so it gets 1031 and not
  // 942. The old grant is revoked before the one WITH GRANT OPTION, and then the same GRANT ... TO
  // PUBLIC runs for the user. The final count of 0 only proves access, as no row was inserted.
  run({
      {0, "CREATE TABLE c_gr (a NUMBER)"},
      {0, "GRANT SELECT ON c_gr TO vek", 1749},
      {0, "GRANT SELECT ON c_gr TO no_such_user_x", 1917},
      {0, "REVOKE SELECT ON c_gr FROM " + u, 1927},
      {0, "GRANT SELECT ON no_such_table_x TO " + u, 942},
      {0, "GRANT SELECT ON c_gr TO " + u},
      {1, "GRANT SELECT ON vek.c_gr TO PUBLIC", 1031},
      {0, "REVOKE SELECT ON c_gr FROM " + u},
      {0, "GRANT SELECT ON c_gr TO " + u + " WITH GRANT OPTION"},
      {1, "GRANT SELECT ON vek.c_gr TO PUBLIC"},
      {1, "SELECT count(*) FROM vek.c_gr", 0, Rows{{"0"}}},
  });
}

// Dictionary names are compared in upper case, since unquoted names are folded, while
// search_condition has to come back in the letters it was written in: b >= 1.
TEST_F(Corpus, ConstraintsAndIndexes) {
  // Both child rows have a null pid, so they pass the foreign key although c_par is empty. They
  // share id 1, which is what makes the unique index fail with 1452. Their b values 1 and 2
  // satisfy the check, so enabling it again succeeds. Disabling changes the status and keeps the
  // text. The key of c_par is referenced by c_chi_fk, hence CASCADE when it is disabled; its index
  // then counts 0, and ENABLE PRIMARY KEY has to find the key's definition still there.
  run({
      {0, "CREATE TABLE c_par (id NUMBER CONSTRAINT c_par_pk PRIMARY KEY)"},
      {0, "CREATE TABLE c_chi (id NUMBER, pid NUMBER, b NUMBER CONSTRAINT c_chi_ck CHECK (b >= 1))"},
      {0, "ALTER TABLE c_chi ADD CONSTRAINT c_chi_fk FOREIGN KEY (pid) REFERENCES c_par (id)"},
      {0, "ALTER TABLE c_chi ADD CONSTRAINT c_chi_fk2 FOREIGN KEY (pid) REFERENCES c_par (id)",
       2275},
      {0, "INSERT INTO c_chi (id, pid, b) VALUES (1, NULL, 1)"},
      {0, "INSERT INTO c_chi (id, pid, b) VALUES (1, NULL, 2)"},
      {0, "COMMIT"},
      {0, "CREATE UNIQUE INDEX c_chi_ux ON c_chi (id)", 1452},
      {0, "SELECT search_condition, status FROM user_constraints WHERE constraint_name = "
          "'C_CHI_CK'",
       0, Rows{{"b >= 1", "ENABLED"}}},
      {0, "ALTER TABLE c_chi DISABLE CONSTRAINT c_chi_ck"},
      {0, "SELECT search_condition, status FROM user_constraints WHERE constraint_name = "
          "'C_CHI_CK'",
       0, Rows{{"b >= 1", "DISABLED"}}},
      {0, "ALTER TABLE c_chi ENABLE CONSTRAINT c_chi_ck"},
      // a disabled key stays listed, and its index goes with it
      {0, "ALTER TABLE c_par DISABLE PRIMARY KEY CASCADE"},
      {0, "SELECT constraint_type, status FROM user_constraints WHERE constraint_name = "
          "'C_PAR_PK'",
       0, Rows{{"P", "DISABLED"}}},
      {0, "SELECT count(*) FROM user_indexes WHERE table_name = 'C_PAR'", 0, Rows{{"0"}}},
      {0, "ALTER TABLE c_par ENABLE PRIMARY KEY"},
      {0, "SELECT status FROM user_constraints WHERE constraint_name = 'C_PAR_PK'", 0,
       Rows{{"ENABLED"}}},
  });
}

// Replacing a view has to keep its grants, and dropping it has to take its triggers along. Both
// are read from the outside, by the other user's query and by user_triggers.
TEST_F(Corpus, RenameAndViews) {
  // The grant is given on the view with one column, and the view is then replaced by one with b
  // and a in the other order; the user's count still runs. The insert names (b, a) with (2, 1),
  // and the trigger multiplies b by 10, so the base row is (1, 20). A plain insert through the
  // view would have left (1, 2), so the 20 proves that the trigger did the work. The trigger's
  // count is 0 after DROP VIEW, with no DROP TRIGGER in the script.
  run({
      {0, "RENAME c_no_such TO c_other", 4043},
      {0, "CREATE TABLE c_base (a NUMBER, b NUMBER)"},
      {0, "CREATE OR REPLACE VIEW c_v AS SELECT a FROM c_base"},
      {0, "GRANT SELECT ON c_v TO " + other()},
      {0, "CREATE OR REPLACE VIEW c_v AS SELECT b, a FROM c_base"},
      {1, "SELECT count(*) FROM vek.c_v", 0, Rows{{"0"}}},
      {0, "CREATE OR REPLACE TRIGGER c_v_ins INSTEAD OF INSERT ON c_v FOR EACH ROW BEGIN "
          "INSERT INTO c_base (a, b) VALUES (:new.a, :new.b * 10); END;"},
      {0, "INSERT INTO c_v (b, a) VALUES (2, 1)"},
      {0, "SELECT a, b FROM c_base", 0, Rows{{"1", "20"}}},
      {0, "DROP VIEW c_v"},
      {0, "SELECT count(*) FROM user_triggers WHERE trigger_name = 'C_V_INS'", 0,
       Rows{{"0"}}},
      {0, "COMMIT"},
  });
}

// A view with a column list replaced over itself and its INSTEAD OF triggers, also with other
// columns: the triggers go, the grants stay.
TEST_F(Corpus, ViewsWithAColumnListReplaced) {
  // Kept in a variable because the script creates the trigger twice: the first replacement of the
  // view removes it, and the insert needs it again. It maps the view's names x and y to a and b of
  // the table.
  const std::string trigger =
      "CREATE OR REPLACE TRIGGER c_lv_ins INSTEAD OF INSERT ON c_lv FOR EACH ROW BEGIN "
      "INSERT INTO c_lb (a, b) VALUES (:new.x, :new.y); END;";
  // Filters on table_name, which for an INSTEAD OF trigger holds the view's name. The count is
  // therefore of triggers left on the view, whatever they are called.
  const std::string triggers = "SELECT count(*) FROM user_triggers WHERE table_name = 'C_LV'";
  // The first replacement repeats the same text, the second adds a column and writes its names
  // qualified and in upper case; after both the trigger count must be 0. The insert in between
  // runs through the trigger made anew and stores (1, 2). The user's query names z, so it reaches
  // the new form of the view through the old grant, and gives null for it because c was not
  // filled.
  run({
      {0, "CREATE TABLE c_lb (a NUMBER, b NUMBER, c VARCHAR2(10))"},
      {0, "CREATE OR REPLACE VIEW c_lv (x, y) AS SELECT a, b FROM c_lb"},
      {0, "GRANT SELECT ON c_lv TO " + other()},
      {0, trigger},
      {0, "CREATE OR REPLACE VIEW c_lv (x, y) AS SELECT a, b FROM c_lb"},
      {0, triggers, 0, Rows{{"0"}}},
      {0, trigger},
      {0, "INSERT INTO c_lv (x, y) VALUES (1, 2)"},
      {0, "CREATE OR REPLACE VIEW VEK.C_LV (X, Y, Z) AS SELECT A, B, C FROM VEK.C_LB"},
      {0, triggers, 0, Rows{{"0"}}},
      {0, "COMMIT"},
      {1, "SELECT x, y, z FROM vek.c_lv", 0, Rows{{"1", "2", std::nullopt}}},
      {0, "DROP VIEW c_lv"},
      {0, "DROP TABLE c_lb"},
  });
}

// The owner's table is not there for a user without a grant on it, whether or not that user
// has a table of the same name; with a grant on another privilege it is refused.
TEST_F(Corpus, ATableOfTheSameNameDoesNotRevealTheOwners) {
  // The qualified name must be resolved to the owner's table, so the user's own c_same, created in
  // the third step, may not change the answer from 942 or be read in its place. After the grant of
  // SELECT the user knows the table exists, and an INSERT is then a matter of rights: 1031 and no
  // longer 942. The plain name still means the user's own empty table. Both tables are dropped by
  // their own sessions.
  run({
      {0, "CREATE TABLE c_same (k VARCHAR2(32))"},
      {1, "SELECT k FROM VEK.C_SAME", 942},
      {1, "CREATE TABLE c_same (k VARCHAR2(32))"},
      {1, "SELECT k FROM VEK.C_SAME", 942},
      {1, "INSERT INTO vek.c_same (k) VALUES ('x')", 942},
      {1, "SELECT k FROM c_same", 0, Rows{}},
      {0, "GRANT SELECT ON c_same TO " + other()},
      {1, "INSERT INTO vek.c_same (k) VALUES ('x')", 1031},
      {1, "DROP TABLE c_same"},
      {0, "DROP TABLE c_same"},
  });
}

// A trigger body runs with the rights of its owner. The user is given rights on c_bus and later
// UPDATE on c_feat, but none to delete from c_feat, which the cascade does on its behalf.
TEST_F(Corpus, TriggersFiredByAnotherUser) {
  const std::string u = other();
  // The user's delete removes feature 7 through the cascade. With the trigger disabled, (8, 1)
  // survives the delete of its business row. c_ref then adds the old shape to the new one when the
  // new one is above 0: 1 becomes 1 + 5 = 6, -5 fails the WHEN and is stored as it is, and the
  // owner's 2 gives -5 + 2 = -3. The user's COMMIT is needed before the owner updates the same
  // row, which would otherwise be locked. c_ref2 uses :new after renaming it to n and gets 24344.
  run({
      {0, "CREATE TABLE c_feat (fid NUMBER, shape NUMBER)"},
      {0, "CREATE TABLE c_bus (id NUMBER, fid NUMBER)"},
      // the delete-cascade form: the body's :old is the trigger's own
      {0, "CREATE OR REPLACE TRIGGER c_cascade AFTER DELETE ON c_bus FOR EACH ROW BEGIN "
          "DELETE FROM vek.c_feat WHERE fid = :old.fid; END;"},
      {0, "INSERT INTO c_feat VALUES (7, 1)"},
      {0, "INSERT INTO c_bus VALUES (1, 7)"},
      {0, "GRANT SELECT, DELETE ON c_bus TO " + u},
      {0, "COMMIT"},
      {1, "DELETE FROM vek.c_bus WHERE id = 1"},
      {1, "COMMIT"},
      {0, "SELECT count(*) FROM c_feat", 0, Rows{{"0"}}},
      {0, "ALTER TRIGGER c_cascade DISABLE"},
      {0, "INSERT INTO c_feat VALUES (8, 1)"},
      {0, "INSERT INTO c_bus VALUES (2, 8)"},
      {0, "DELETE FROM c_bus"},
      {0, "SELECT count(*) FROM c_feat", 0, Rows{{"1"}}},
      {0, "DROP TRIGGER c_cascade"},
      {0, "DROP TRIGGER c_cascade", 4080},
      // REFERENCING renames the rows, in the body and in WHEN; the old names are gone
      {0, "CREATE OR REPLACE TRIGGER c_ref BEFORE UPDATE ON c_feat REFERENCING NEW AS n OLD AS o "
          "FOR EACH ROW WHEN (n.shape > 0) BEGIN :n.shape := :o.shape + :n.shape; END;"},
      {0, "GRANT UPDATE ON c_feat TO " + u},
      {1, "UPDATE vek.c_feat SET shape = 5"},
      {1, "UPDATE vek.c_feat SET shape = -5"},
      {1, "COMMIT"},
      {0, "SELECT fid, shape FROM c_feat", 0, Rows{{"8", "-5"}}},
      {0, "UPDATE c_feat SET shape = 2"},
      {0, "SELECT shape FROM c_feat", 0, Rows{{"-3"}}},
      {0, "CREATE OR REPLACE TRIGGER c_ref2 BEFORE UPDATE ON c_feat REFERENCING NEW AS n "
          "FOR EACH ROW BEGIN :new.shape := 0; END;", 24344},
      {0, "DROP TRIGGER c_ref"},
  });
}

// The parameters are INTEGER to match the SQLT_INT binds, so no conversion is involved here; the
// test after this one covers that. Calls are made as the owner, as a user without the right, as a
// user with it, and once more after the drop.
TEST_F(Corpus, StandaloneProceduresInAndOutCalledByAnotherUser) {
  // OUT and IN OUT parameters of the binds' own type (a bind is written back in place)
  ASSERT_EQ(owner.exec("CREATE OR REPLACE PROCEDURE c_scale (a IN NUMBER, b OUT INTEGER, "
                       "c IN OUT INTEGER) IS BEGIN b := a * 2; c := c + a; END;"),
            0)
      << owner.message();
  // the caller's binds: by name, written back after the call
  auto call = [](OciSession& s, const std::string& block, int& b, int& c) {
    // The statement lives as long as this call. The return expression reads the session's error
    // number before the statement is destroyed at the end of the lambda.
    Prepared st(s, block);
    // Preparing has to succeed even for blocks that are refused: a missing procedure or right
    // shows when the block is run, and the 6550 cases below come from st.run().
    EXPECT_EQ(st.status, OCI_SUCCESS) << s.message();
    int a = 5;
    st.bind(":a", &a, sizeof a, SQLT_INT);
    // b and c are references, so these are the addresses of the caller's variables and the results
    // land there directly. The variables must outlive the run, which they do as locals of the
    // test.
    st.bind(":b", &b, sizeof b, SQLT_INT);
    st.bind(":c", &c, sizeof c, SQLT_INT);
    return st.run(1) == OCI_SUCCESS ? 0 : s.ora();
  };
  // c starts at 1 since it is read and written: 1 + 5 = 6. b is written only, and its 10 is 5 * 2.
  int b = 0, c = 1;
  EXPECT_EQ(call(owner, "BEGIN c_scale(:a, :b, :c); END;", b, c), 0) << owner.message();
  EXPECT_EQ(b, 10);
  EXPECT_EQ(c, 6);
  // Without EXECUTE the procedure is unknown to the user, so the block fails to compile with 6550,
  // the same number as after the drop at the end.
  EXPECT_EQ(call(user, "BEGIN vek.c_scale(:a, :b, :c); END;", b, c), 6550);
  ASSERT_EQ(owner.exec("GRANT EXECUTE ON c_scale TO " + other()), 0) << owner.message();
  // b still holds 10 from the owner's call, which is also the value expected next. Setting it to 0
  // makes the check prove that the user's call wrote it; c starts at 2 this time, so 7 cannot be
  // the old 6.
  b = 0;
  c = 2;
  EXPECT_EQ(call(user, "BEGIN vek.c_scale(:a, :b, :c); END;", b, c), 0) << user.message();
  EXPECT_EQ(b, 10);
  EXPECT_EQ(c, 7);
  ASSERT_EQ(owner.exec("DROP PROCEDURE c_scale"), 0) << owner.message();
  // The block that ran at the start fails once the procedure is gone, so a call has to resolve the
  // name anew and may not go on using what an earlier one found.
  EXPECT_EQ(call(owner, "BEGIN c_scale(:a, :b, :c); END;", b, c), 6550);
}

// Output arguments bound with another type than the parameter's convert both ways, as host
// variables do; a literal where an output argument goes is a compile error.
TEST_F(Corpus, OutArgumentsOfAnotherTypeConvert) {
  // The declared types differ from the binds on purpose: NUMBER against int, and a VARCHAR2 result
  // that an int bind receives as a number. Input has to be converted on the way in and results on
  // the way out.
  ASSERT_EQ(owner.exec("CREATE OR REPLACE PROCEDURE c_conv (a IN NUMBER, b OUT NUMBER, c IN OUT "
                       "NUMBER, d OUT VARCHAR2) IS BEGIN b := a * 2; c := c + a; d := TO_CHAR(a "
                       "+ 1); END;"),
            0)
      << owner.message();
  // a stays 5 in the three blocks below, as it is bound to an IN parameter. c goes in as 1 and
  // comes back as 6, and that 6 is what the later blocks start from.
  int a = 5, b = 0, c = 1, d = 0;
  // Holds the input text and receives the result, so it needs room for both; the statement is told
  // the full 16 bytes and not the length of "40".
  char ctext[16] = "40";
  {
    // The values to come: b = 5 * 2 = 10, c = 1 + 5 = 6, and d = TO_CHAR(5 + 1), the text 6, which
    // the int bind receives as the number 6.
    Prepared st(owner, "BEGIN vek.c_conv(:a, :b, :c, :d); END;");
    st.bind(":a", &a, sizeof a, SQLT_INT);
    st.bind(":b", &b, sizeof b, SQLT_INT);
    st.bind(":c", &c, sizeof c, SQLT_INT);
    st.bind(":d", &d, sizeof d, SQLT_INT);
    ASSERT_EQ(st.run(1), OCI_SUCCESS) << owner.message();
    EXPECT_EQ(b, 10);
    EXPECT_EQ(c, 6);
    EXPECT_EQ(d, 6);
  }
  {
    // an IN OUT number through a character bind, in another user's call
    ASSERT_EQ(owner.exec("GRANT EXECUTE ON c_conv TO " + other()), 0) << owner.message();
    // The grant in the line above has to come first, as in the test before: without it the block
    // would fail with 6550 and say nothing about conversion.
    Prepared st(user, "BEGIN vek.c_conv(:a, :b, :c, :d); END;");
    st.bind(":a", &a, sizeof a, SQLT_INT);
    st.bind(":b", &b, sizeof b, SQLT_INT);
    // SQLT_STR is a null-terminated text. For the IN OUT parameter 40 is read as a number, 5 is
    // added, and the result is written back into the same buffer as the text 45 with its
    // terminator, which EXPECT_STREQ relies on.
    st.bind(":c", ctext, sizeof ctext, SQLT_STR);
    st.bind(":d", &d, sizeof d, SQLT_INT);
    ASSERT_EQ(st.run(1), OCI_SUCCESS) << user.message();
    EXPECT_STREQ(ctext, "45");
  }
  {
    // The literal 3 stands where b would be written back, and a literal cannot receive a value.
    // The block has no :b, so none is bound; binding a name that is not in the text would be an
    // error of its own.
    Prepared st(owner, "BEGIN vek.c_conv(:a, 3, :c, :d); END;");
    st.bind(":a", &a, sizeof a, SQLT_INT);
    st.bind(":c", &c, sizeof c, SQLT_INT);
    st.bind(":d", &d, sizeof d, SQLT_INT);
    // The refusal comes when the block is run, like the other PL/SQL compile errors in these
    // tests. The number is read while the statement still exists.
    EXPECT_EQ(st.run(1) == OCI_SUCCESS ? 0 : owner.ora(), 6550);
  }
  ASSERT_EQ(owner.exec("DROP PROCEDURE c_conv"), 0) << owner.message();
}

// The values passed to note() number the calls, so the rows left in c_notes tell which calls got
// through. A refused call must leave no row.
TEST_F(Corpus, PackageRoutinesRunForTheOwnerAndTheGranteesOnly) {
  const std::string u = other();
  // Replayed later in the script to replace the package's head while grants exist, and again after
  // the drop. The body is run after it each time, since a body needs its head.
  const std::string spec =
      "CREATE OR REPLACE PACKAGE c_pkg AS PROCEDURE note (v IN NUMBER); END c_pkg;";
  // Writes to vek.c_notes, on which the user has no grant. That the user's calls succeed shows
  // that the routine runs with its owner's rights.
  const std::string body =
      "CREATE OR REPLACE PACKAGE BODY c_pkg AS PROCEDURE note (v IN NUMBER) IS BEGIN INSERT "
      "INTO vek.c_notes VALUES (v); END note; END c_pkg;";
  // Call 2 comes before the grant and call 6 after the package was dropped and made again, and
  // both get 6550. Calls 3, 4 and 5 run after the grant, after a new body, and after a new head
  // with its body. Together with the owner's call 1 the table holds 1, 3, 4, 5. The user's rows
  // are in its own transaction, so its COMMIT has to stand before the owner's SELECT. Replacing
  // keeps grants, while dropping and creating loses them.
  run({
      {0, "CREATE TABLE c_notes (v NUMBER)"},
      {0, spec},
      {0, body},
      {0, "BEGIN c_pkg.note(1); END;"},
      // another user sees no routine until the grant (the server's default would let it run)
      {1, "BEGIN vek.c_pkg.note(2); END;", 6550},
      {0, "GRANT EXECUTE ON c_pkg TO " + u},
      {1, "BEGIN vek.c_pkg.note(3); END;"},
      // a new body and a new head keep the package's grants
      {0, body},
      {1, "BEGIN vek.c_pkg.note(4); END;"},
      {0, spec},
      {0, body},
      {1, "BEGIN vek.c_pkg.note(5); END;"},
      {1, "COMMIT"},
      {0, "SELECT v FROM c_notes ORDER BY v", 0, Rows{{"1"}, {"3"}, {"4"}, {"5"}}},
      // a package made afresh is its owner's alone again
      {0, "DROP PACKAGE c_pkg"},
      {0, spec},
      {0, body},
      {1, "BEGIN vek.c_pkg.note(6); END;", 6550},
      {0, "DROP PACKAGE c_pkg"},
  });
}

// The dictionary has to give null where Oracle does and not an empty text or a zero: statistics
// not yet gathered, columns without a default, and index type columns of an ordinary index.
TEST_F(Corpus, DictionaryColumns) {
  // last_analyzed is null at first and set after COMPUTE; its value is a time, so it is tested
  // with IS NOT NULL and not compared. The ESTIMATE and DELETE forms are only required to run.
  // data_default is the text of the default, and default_length counts its characters: 5 has
  // length 1, and 'x' has length 3 with its quotes. Column c has no default, so both are null.
  run({
      {0, "CREATE TABLE c_dict (a NUMBER DEFAULT 5, b VARCHAR2(10) DEFAULT 'x', c DATE)"},
      {0, "CREATE INDEX c_dict_ix ON c_dict (a)"},
      {0, "SELECT last_analyzed FROM user_tables WHERE table_name = 'C_DICT'", 0,
       Rows{{std::nullopt}}},
      {0, "ANALYZE TABLE c_dict COMPUTE STATISTICS"},
      {0, "SELECT count(*) FROM user_tables WHERE table_name = 'C_DICT' AND last_analyzed IS "
          "NOT NULL",
       0, Rows{{"1"}}},
      {0, "ANALYZE TABLE c_dict ESTIMATE STATISTICS SAMPLE 10 PERCENT"},
      {0, "ANALYZE TABLE c_dict DELETE STATISTICS"},
      {0, "SELECT column_name, data_default, default_length FROM user_tab_columns WHERE "
          "table_name = 'C_DICT' ORDER BY column_id",
       0, Rows{{"A", "5", "1"}, {"B", "'x'", "3"}, {"C", std::nullopt, std::nullopt}}},
      {0, "SELECT ityp_owner, ityp_name, parameters FROM user_indexes WHERE index_name = "
          "'C_DICT_IX'",
       0, Rows{{std::nullopt, std::nullopt, std::nullopt}}},
  });
}

// The log files' set algebra as the log-file code sends it (intersection, union, difference,
// symmetric difference, duplicate removal through ROWID), and a table copied through its
// dictionary rows: defaults and checks read back and replayed on the copy, grants and indexes
// listed.
TEST_F(Corpus, LogFileAlgebraAndTableCopy) {
  // The second half of the script replays a table's definition. cp_src has defaults on id and kind
  // but none on n, so the filter default_length > 0 leaves n out, its length being null. The texts
  // read back, 0, 'A' and kind IN ('A', 'B'), are the very ones put into the ALTER statements for
  // cp_dst. A row given only n then gets (0, A), and kind C breaks the copied check with 2290.
  const std::string u = other();
  // Ends at the equals sign, so a step completes it with a list number and, where several ids come
  // back, an ORDER BY: ids + "4 ORDER BY 1".
  const std::string ids = "SELECT vek_row_id FROM vek.lf_data WHERE logfile_data_id = ";
  // user_tab_privs_made lists the grantee in upper case, while the GRANT text takes the name as
  // the role was created. Both forms are needed.
  std::string upper_u = u;
  // The cast to unsigned char is required: std::toupper has undefined behaviour for negative
  // values, which a plain char may hold.
  for (char& c : upper_u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // List 1 is {10, 11, 12} and list 2 is {11, 13}. List 3 is what they share, {11}; list 4 their
  // union, {10, 11, 12, 13}; list 5 what is in one but not in both, {10, 12, 13}. List 6 copies
  // list 4 and gets 11 twice more. The rowid update keeps the first row of an id and moves the
  // others to list 7, so list 6 ends with 4 rows of 4 distinct ids and list 7 with 11 twice. The
  // lists build on each other, so the order of the inserts matters.
  run({
      {0, "CREATE TABLE lf_files (  logfile_name    VARCHAR2(256) NOT NULL,  logfile_id      "
          "INTEGER NOT NULL,  logfile_data_id INTEGER NOT NULL,  registration_id INTEGER NOT NULL,  "
          "flags           INTEGER NOT NULL,  session_tag     INTEGER NOT NULL,  CONSTRAINT lf_files_pk "
          " PRIMARY KEY (logfile_id)  USING INDEX PCTFREE 0 INITRANS 4,  CONSTRAINT lf_files_uk  "
          "UNIQUE (logfile_name)  USING INDEX PCTFREE 0,  CONSTRAINT lf_files_uk2 UNIQUE "
          "(logfile_data_id)  USING INDEX PCTFREE 0) "},
      {0, "CREATE TABLE lf_data (  logfile_data_id INTEGER NOT NULL,  vek_row_id      INTEGER NOT "
          "NULL) "},
      {0, "CREATE SEQUENCE lf_lid_gen"},
      {0, "GRANT SELECT ON lf_files TO PUBLIC"},
      {0, "GRANT SELECT ON lf_lid_gen TO PUBLIC"},
      {0, "SELECT vek.lf_lid_gen.NEXTVAL FROM DUAL", 0, Rows{{"1"}}},
      {0, "SELECT lf_lid_gen.currval FROM DUAL", 0, Rows{{"1"}}},
      {0, "INSERT INTO vek.lf_files (  logfile_name,  logfile_id,  logfile_data_id,  "
          "registration_id,  flags,  session_tag) VALUES ('L1',1,1,5,0,7)"},
      {0, "INSERT INTO lf_data VALUES (1, 10)"},
      {0, "INSERT INTO lf_data VALUES (1, 11)"},
      {0, "INSERT INTO lf_data VALUES (1, 12)"},
      {0, "INSERT INTO lf_data VALUES (2, 11)"},
      {0, "INSERT INTO lf_data VALUES (2, 13)"},
      {0, "INSERT INTO vek.lf_data (logfile_data_id,vek_row_id)   SELECT UNIQUE 3, a.vek_row_id     "
          "FROM vek.lf_data a,          vek.lf_data b     WHERE a.logfile_data_id = 1 AND           "
          "b.logfile_data_id = 2 AND          a.vek_row_id = b.vek_row_id"},
      {0, ids + "3", 0, Rows{{"11"}}},
      {0, "INSERT INTO vek.lf_data (logfile_data_id,vek_row_id)   SELECT 4, vek_row_id     FROM "
          "vek.lf_data    WHERE logfile_data_id = 1  UNION   SELECT 4, vek_row_id    FROM "
          "vek.lf_data    WHERE logfile_data_id = 2"},
      {0, ids + "4 ORDER BY 1", 0, Rows{{"10"}, {"11"}, {"12"}, {"13"}}},
      {0, "INSERT INTO vek.lf_data (logfile_data_id,vek_row_id) ( SELECT 5, vek_row_id     FROM "
          "vek.lf_data    WHERE logfile_data_id = 1  MINUS   SELECT 5, vek_row_id    FROM "
          "vek.lf_data    WHERE logfile_data_id = 2) UNION (  SELECT 5, vek_row_id     FROM "
          "vek.lf_data    WHERE logfile_data_id = 2  MINUS   SELECT 5, vek_row_id    FROM "
          "vek.lf_data    WHERE logfile_data_id = 1)"},
      {0, ids + "5 ORDER BY 1", 0, Rows{{"10"}, {"12"}, {"13"}}},
      // duplicates of one list: all but the first row of each id move to another list
      {0, "INSERT INTO vek.lf_data (logfile_data_id, vek_row_id) SELECT DISTINCT 6, vek_row_id  "
          "FROM vek.lf_data  WHERE logfile_data_id = 4 "},
      {0, "INSERT INTO lf_data VALUES (6, 11)"},
      {0, "INSERT INTO lf_data VALUES (6, 11)"},
      {0, "UPDATE vek.lf_data LF1_ SET LF1_.logfile_data_id = 7 WHERE LF1_.logfile_data_id = 6 AND "
          "LF1_.rowid > ( SELECT MIN(LF2_.rowid) FROM vek.lf_data LF2_ WHERE LF2_.logfile_data_id = 6 "
          "AND LF2_.vek_row_id = LF1_.vek_row_id )"},
      {0, "SELECT count(DISTINCT vek_row_id), count(*) FROM  vek.lf_data WHERE logfile_data_id = 6",
       0, Rows{{"4", "4"}}},
      {0, ids + "7", 0, Rows{{"11"}, {"11"}}},
      {0, "COMMIT"},
      // the copy of a table: its defaults and checks as the dictionary gives them
      {0, "CREATE TABLE cp_src (id INTEGER DEFAULT 0, kind VARCHAR2(1) DEFAULT 'A', CHECK (kind IN "
          "('A', 'B')), n NUMBER(5))"},
      {0, "CREATE INDEX cp_src_ix ON cp_src (kind, id)"},
      {0, "GRANT SELECT ON cp_src TO " + u + " WITH GRANT OPTION"},
      {0, "SELECT column_name,data_default,default_length FROM user_tab_columns WHERE table_name = "
          "'CP_SRC' AND default_length > 0",
       0, Rows{{"ID", "0", "1"}, {"KIND", "'A'", "3"}}},
      {0, "SELECT search_condition FROM user_constraints WHERE table_name = 'CP_SRC' AND owner = "
          "USER AND constraint_type = 'C' AND status = 'ENABLED'",
       0, Rows{{"kind IN ('A', 'B')"}}},
      {0, "SELECT DISTINCT grantee,privilege,grantable FROM user_tab_privs_made WHERE table_name = "
          "'CP_SRC' ORDER BY grantee",
       0, Rows{{upper_u, "SELECT", "YES"}}},
      {0, "SELECT uic.index_name,uic.column_name,ui.uniqueness,ui.ityp_owner,ui.ityp_name, "
          "ui.parameters FROM user_ind_columns uic, user_indexes ui WHERE uic.index_name = "
          "ui.index_name AND uic.table_name = ui.table_name AND uic.table_name = 'CP_SRC' ORDER by "
          "uic.index_name,uic.column_position",
       0,
       Rows{{"CP_SRC_IX", "KIND", "NONUNIQUE", std::nullopt, std::nullopt, std::nullopt},
            {"CP_SRC_IX", "ID", "NONUNIQUE", std::nullopt, std::nullopt, std::nullopt}}},
      {0, "CREATE TABLE cp_dst (id INTEGER, kind VARCHAR2(1), n NUMBER(5))"},
      {0, "ALTER TABLE cp_dst MODIFY id DEFAULT 0"},
      {0, "ALTER TABLE cp_dst MODIFY kind DEFAULT 'A'"},
      {0, "ALTER TABLE cp_dst ADD CHECK (kind IN ('A', 'B'))"},
      {0, "INSERT INTO cp_dst (n) VALUES (1)"},
      {0, "INSERT INTO cp_dst (kind) VALUES ('C')", 2290},
      {0, "SELECT id, kind FROM cp_dst", 0, Rows{{"0", "A"}}},
      {0, "SELECT search_condition FROM user_constraints WHERE table_name = 'CP_DST' AND "
          "constraint_type = 'C'",
       0, Rows{{"kind IN ('A', 'B')"}}},
      {0, "SELECT data_default FROM user_tab_columns WHERE table_name = 'CP_DST' AND column_name = "
          "'KIND'",
       0, Rows{{"'A'"}}},
      {0, "ANALYZE TABLE vek.cp_dst COMPUTE STATISTICS"},
      {0, "ANALYZE INDEX vek.cp_src_ix ESTIMATE STATISTICS"},
      {0, "SELECT COUNT(*) FROM all_indexes WHERE index_name = 'CP_SRC_IX' AND table_name = "
          "'CP_SRC' AND table_owner = 'VEK'",
       0, Rows{{"1"}}},
  });
}

// Check conditions and defaults read back as they were written, not as the server keeps them;
// once the server's text changes (a column they name renamed) they read as the server has it.
TEST_F(Corpus, WrittenConditionsAndDefaults) {
  // NOT NULL columns are kept as type C constraints too, and the pattern leaves them out by the
  // end of their text. The check n <> 5 OR a IS NULL stays in the result, as it does not end in IS
  // NOT NULL. The result is ordered by the text itself, since unnamed checks have generated names.
  const char* checks =
      "SELECT search_condition FROM user_constraints WHERE table_name = 'C_WR' AND "
      "constraint_type = 'C' AND search_condition NOT LIKE '%IS NOT NULL' ORDER BY 1";
  // The lengths count characters as written: 5 * 2 has 5, SYSDATE has 7, -1 has 2. The row (B, 3)
  // gets a = 10 from its default, so adding the check a > 100 fails with 2293 and must leave no
  // entry behind. Renaming s to t makes the written text s IN ('A', 'B') out of date, so it may no
  // longer be shown. c_wr_ck2 names n and a only, and keeps its text through the rename.
  run({
      {0, "CREATE TABLE c_wr (a NUMBER DEFAULT 5 * 2, s VARCHAR2(1) DEFAULT 'A' CHECK (s IN ('A', "
          "'B')), d DATE DEFAULT SYSDATE NOT NULL, n NUMBER, CHECK (n BETWEEN 1 AND 9), "
          "CONSTRAINT c_wr_ck CHECK (upper(s) <> 'Z'))"},
      {0, "ALTER TABLE c_wr ADD CONSTRAINT c_wr_ck2 CHECK (n <> 5 OR a IS NULL)"},
      {0, "ALTER TABLE c_wr MODIFY (n DEFAULT 1 + 2)"},
      {0, "ALTER TABLE c_wr ADD (m NUMBER DEFAULT -1 CONSTRAINT c_wr_ck3 CHECK (m < 0))"},
      {0, checks, 0,
       Rows{{"m < 0"}, {"n <> 5 OR a IS NULL"}, {"n BETWEEN 1 AND 9"}, {"s IN ('A', 'B')"},
            {"upper(s) <> 'Z'"}}},
      {0, "SELECT column_name, data_default, default_length FROM user_tab_columns WHERE "
          "table_name = 'C_WR' ORDER BY column_id",
       0,
       Rows{{"A", "5 * 2", "5"},
            {"S", "'A'", "3"},
            {"D", "SYSDATE", "7"},
            {"N", "1 + 2", "5"},
            {"M", "-1", "2"}}},
      // a check the rows break is not added, and keeps nothing
      {0, "INSERT INTO c_wr (s, n) VALUES ('C', 3)", 2290},
      {0, "INSERT INTO c_wr (s, n) VALUES ('B', 3)"},
      {0, "ALTER TABLE c_wr ADD CONSTRAINT c_wr_ck4 CHECK (a > 100)", 2293},
      {0, "SELECT count(*) FROM user_constraints WHERE constraint_name = 'C_WR_CK4'", 0,
       Rows{{"0"}}},
      {0, "ALTER TABLE c_wr RENAME COLUMN s TO t"},
      {0, "SELECT count(*) FROM user_constraints WHERE table_name = 'C_WR' AND search_condition "
          "LIKE '%s IN%'",
       0, Rows{{"0"}}},
      {0, "SELECT search_condition FROM user_constraints WHERE constraint_name = 'C_WR_CK2'", 0,
       Rows{{"n <> 5 OR a IS NULL"}}},
  });
}

// Texts the server refuses as syntax errors carry the number Oracle's parser gives them; what
// cannot be told apart stays 900.
TEST_F(Corpus, SyntaxErrors) {
  // The number depends on where the text stops making sense. In FROM c_syn x y the x is an alias
  // and y is left over, which gives 933; in SELECT a b c the b is an alias and c stands where FROM
  // was due, which gives 923. A missing value or column gives 936, a missing table name 903, an
  // open parenthesis 907, and unclosed quotes 1756 or 1740. The failing inserts, deletes and
  // updates change nothing, so the two well-formed queries at the end still find the table empty.
  run({
      {0, "CREATE TABLE c_syn (a NUMBER, b VARCHAR2(10))"},
      {0, "SELECT count(*) FROM c_syn WHERE (a = 1", 907},
      {0, "INSERT INTO c_syn (a, b) VALUES (1, 'x'", 907},
      {0, "CREATE TABLE c_syn2 (a NUMBER", 907},
      {0, "SELECT a FROM c_syn)", 933},
      {0, "SELECT a FROM c_syn x y", 933},
      {0, "DELETE FROM c_syn x y", 933},
      {0, "SELECT a b c FROM c_syn", 923},
      {0, "SELECT FROM c_syn", 936},
      {0, "SELECT a, FROM c_syn", 936},
      {0, "SELECT a FROM c_syn WHERE a =", 936},
      {0, "SELECT a FROM c_syn WHERE a = AND b = 'x'", 936},
      {0, "SELECT a FROM c_syn WHERE", 936},
      {0, "INSERT INTO c_syn (a, b) VALUES (1, )", 936},
      {0, "UPDATE c_syn SET a = WHERE b = 'x'", 936},
      {0, "SELECT a FROM c_syn ORDER BY", 936},
      {0, "SELECT a FROM", 903},
      {0, "DELETE FROM WHERE a = 1", 903},
      {0, "SELECT a FROM c_syn WHERE b = 'x", 1756},
      {0, "SELECT \"A FROM c_syn", 1740},
      // the conditions Oracle reads as a missing relational operator keep 920
      {0, "SELECT a FROM c_syn WHERE a", 920},
      {0, "SELECT a FROM c_syn WHERE a = 1 AND b", 920},
      // what the tokens do not tell apart
      {0, "SELECT a FROM c_syn GROUP a", 900},
      {0, "SELEC a FROM c_syn", 900},
      // well-formed texts of the same shapes run
      {0, "SELECT a, f.b FROM c_syn f WHERE (a = 1) ORDER BY a", 0, Rows{}},
      {0, "SELECT count(*) n FROM c_syn x WHERE x.a IS NULL", 0, Rows{{"0"}}},
  });
}

// A unit's own variable or parameter named FOUND is the unit's: SQL%FOUND and the cursor
// flags still answer for the statements.
TEST_F(Corpus, VariableNamedFoundKeepsCursorAttributes) {
  // In the block the update for 99 finds no row, so found becomes 20, not 10; the loop adds the
  // table's single value 1, and 21 is inserted. c_fp(21) then finds that row and inserts nothing,
  // while c_fp(7) finds none and inserts -7. The rows -7, 1, 21 thus depend on two meanings kept
  // apart: found as a variable or parameter that holds a number, and SQL%FOUND, SQL%NOTFOUND and
  // c%NOTFOUND as the state of a statement or cursor.
  run({
      {0, "CREATE TABLE c_fd (a NUMBER)"},
      {0, "INSERT INTO c_fd VALUES (1)"},
      {0, "DECLARE found NUMBER := 0; CURSOR c IS SELECT a FROM c_fd; v NUMBER; BEGIN "
          "UPDATE c_fd SET a = a WHERE a = 99; IF SQL%FOUND THEN found := 10; ELSE found := 20; "
          "END IF; OPEN c; LOOP FETCH c INTO v; EXIT WHEN c%NOTFOUND; found := found + v; END "
          "LOOP; CLOSE c; INSERT INTO c_fd VALUES (found); END;"},
      {0, "CREATE OR REPLACE PROCEDURE c_fp (found IN NUMBER) IS BEGIN UPDATE c_fd SET a = a "
          "WHERE a = found; IF SQL%NOTFOUND THEN INSERT INTO c_fd VALUES (-found); END IF; END;"},
      {0, "BEGIN c_fp(21); c_fp(7); END;"},
      {0, "SELECT a FROM c_fd ORDER BY a", 0, Rows{{"-7"}, {"1"}, {"21"}}},
      {0, "DROP PROCEDURE c_fp"},
      {0, "COMMIT"},
  });
}

// IS [NOT] NULL of an object asks whether the object itself is null, whatever its attributes
// hold: a polygon has no point attribute and a point no element list, and both are not null;
// in SQL, in PL/SQL conditions and in a row trigger.
TEST_F(Corpus, ObjectsWithNullAttributesAreNotNull) {
  // A rectangle given by two corners. The second and third attributes, the reference system and
  // the point, are null, so a test that looked for a null among the attributes would wrongly call
  // this object null.
  const std::string polygon =
      "MDSYS.SDO_GEOMETRY(2003, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 1003, 3), "
      "MDSYS.SDO_ORDINATE_ARRAY(0, 0, 1, 1))";
  // The reverse case: the point attribute is set, though with a null third coordinate, while the
  // element list and the ordinates are null.
  const std::string point = "MDSYS.SDO_GEOMETRY(2001, NULL, MDSYS.SDO_POINT_TYPE(1, 2, NULL), NULL, NULL)";
  // Row 1 is the polygon with n null, row 2 the point with n = 5, row 3 a null object. The trigger
  // asks both questions in separate IFs and not with ELSE, so an object that answered yes to both,
  // or to neither, would show in c_onlog as a row too many or too few. In the last block v is null
  // when declared and k becomes 1; after the assignment it is not null and k becomes 11, which is
  // stored as the id.
  run({
      {0, "CREATE TABLE c_on (id NUMBER, g MDSYS.SDO_GEOMETRY, n NUMBER)"},
      {0, "CREATE TABLE c_onlog (id NUMBER, what VARCHAR2(20))"},
      {0, "CREATE OR REPLACE TRIGGER c_on_t BEFORE INSERT ON c_on FOR EACH ROW BEGIN IF :new.g "
          "IS NOT NULL THEN INSERT INTO c_onlog VALUES (:new.id, 'object'); END IF; IF :new.g IS "
          "NULL THEN INSERT INTO c_onlog VALUES (:new.id, 'null'); END IF; END;"},
      {0, "INSERT INTO c_on VALUES (1, " + polygon + ", NULL)"},
      {0, "INSERT INTO c_on VALUES (2, " + point + ", 5)"},
      {0, "INSERT INTO c_on VALUES (3, NULL, NULL)"},
      {0, "SELECT id FROM c_on WHERE g IS NOT NULL ORDER BY id", 0, Rows{{"1"}, {"2"}}},
      {0, "SELECT id FROM c_on WHERE g IS NULL", 0, Rows{{"3"}}},
      {0, "SELECT id FROM c_on WHERE n IS NULL AND g IS NOT NULL", 0, Rows{{"1"}}},
      {0, "SELECT id FROM c_on WHERE NOT (g IS NULL) AND n IS NOT NULL", 0, Rows{{"2"}}},
      {0, "SELECT id, what FROM c_onlog ORDER BY id", 0,
       Rows{{"1", "object"}, {"2", "object"}, {"3", "null"}}},
      {0, "DECLARE v MDSYS.SDO_GEOMETRY; k NUMBER := 0; BEGIN IF v IS NULL THEN k := 1; END IF; "
          "v := " + polygon + "; IF v IS NOT NULL THEN k := k + 10; END IF; "
          "INSERT INTO c_onlog VALUES (k, 'block'); END;"},
      {0, "SELECT id FROM c_onlog WHERE what = 'block'", 0, Rows{{"11"}}},
      {0, "DROP TABLE c_on"},
      {0, "DROP TABLE c_onlog"},
  });
}

// NOT IN over NOT NULL columns answers as NOT IN does, nulls included: a null outer value is
// kept only while the list is empty, under NOT it still counts as unknown, and a row form with
// one null part is kept when another part already differs from every row of the list.
TEST_F(Corpus, NotInOverNotNullColumnsKeepsItsNullRules) {
  // Outer rows by tag: 1 is (1, 0), 2 is (2, 0), 3 is (null, 5), 4 is (null, 0). With an empty
  // list the four are kept. After (2, 0) is inserted, tag 1 alone remains: 2 is in the list, and
  // null compared with 2 is unknown. NOT around it turns tag 2 true but leaves unknown as unknown.
  // In the row form tag 3 is kept because 5 differs from 0 whatever its id is, while tag 4 matches
  // on 0 and stays unknown. The filter s = 9 makes the list empty again.
  run({
      {0, "CREATE TABLE c_ni_d (k NUMBER NOT NULL, s NUMBER NOT NULL, PRIMARY KEY (s, k))"},
      {0, "CREATE TABLE c_ni_x (id NUMBER, st NUMBER, tag NUMBER)"},
      {0, "INSERT INTO c_ni_x VALUES (1, 0, 1)"},
      {0, "INSERT INTO c_ni_x VALUES (2, 0, 2)"},
      {0, "INSERT INTO c_ni_x VALUES (NULL, 5, 3)"},
      {0, "INSERT INTO c_ni_x VALUES (NULL, 0, 4)"},
      {0, "SELECT x.tag FROM c_ni_x x WHERE x.id NOT IN (SELECT k FROM c_ni_d WHERE s = 0) "
          "ORDER BY x.tag", 0, Rows{{"1"}, {"2"}, {"3"}, {"4"}}},
      {0, "INSERT INTO c_ni_d VALUES (2, 0)"},
      {0, "SELECT x.tag FROM c_ni_x x WHERE x.id NOT IN (SELECT k FROM c_ni_d WHERE s = 0) "
          "ORDER BY x.tag", 0, Rows{{"1"}}},
      {0, "SELECT x.tag FROM c_ni_x x WHERE NOT (x.id NOT IN (SELECT k FROM c_ni_d)) "
          "ORDER BY x.tag", 0, Rows{{"2"}}},
      {0, "SELECT x.tag FROM c_ni_x x WHERE (x.id, x.st) NOT IN (SELECT k, s FROM c_ni_d) "
          "ORDER BY x.tag", 0, Rows{{"1"}, {"3"}}},
      {0, "SELECT x.tag FROM c_ni_x x WHERE x.id NOT IN (SELECT k FROM c_ni_d WHERE s = 9) "
          "ORDER BY x.tag", 0, Rows{{"1"}, {"2"}, {"3"}, {"4"}}},
      {0, "DROP TABLE c_ni_d"},
      {0, "DROP TABLE c_ni_x"},
  });
}

// The owner holds no right to make users: Oracle's answer to one without CREATE USER.
TEST_F(Corpus, CreateUserByTheOwnerIsRefused) {
  // 1031 means that the right is missing. The statement itself is well formed, so a syntax number
  // here would point to another cause.
  run({
      {0, "CREATE USER c_new_user IDENTIFIED BY pw1", 1031},
  });
  // Confirms the refusal from the other side: a login under that name gets 1017, so no such user
  // was left behind. The session is a temporary whose failed login is read through ora().
  EXPECT_EQ(OciSession("C_NEW_USER", "pw1").ora(), 1017);
}

// The layer catalogue's statements: srid allocation under a lock and its lookup by value, the
// layers that use a srid through an outer join, the privilege query of another user, the
// registration scan's anti-join over a tuple NOT IN, layer and index tables made, locked,
// emptied and dropped, columns added and dropped for spatial enabling, views over the tables.
TEST_F(Corpus, LayerCatalogueStatements) {
  // The other user appears in the privilege steps. It gets SELECT on c_layers alone, so the same
  // bound query gives one row for C_LAYERS and none for C_SREFS. The table names are bound in
  // upper case, because a bind is compared as a value and is not folded like a name in the text.
  // The same grant is too little for LOCK TABLE ... IN EXCLUSIVE MODE, which gets 1031.
  const std::string u = other();
  // The values that describe one reference, without its number. The lookup uses this list as it
  // is, since its text has no :srid.
  const Binds sref = {{":falsex", 'f', "-400"}, {":falsey", 'f', "-400"},
                      {":xyunits", 'f', "1000"}, {":falsez", 'f', "0"},
                      {":zunits", 'f', "1"},      {":falsem", 'f', "0"},
                      {":munits", 'f', "1"},      {":srtext", 's', "UNKNOWN"}};
  Binds with_srid = sref;
  // Appended at the end although :srid comes first in the INSERT. The names decide which
  // placeholder a value goes to, and the lookup that gives srid 1 for the value -400 depends on
  // that.
  with_srid.push_back({":srid", 'i', "1"});
  // max() over the empty table is null, so the first srid is 1, and inserting it again gets 1 from
  // the primary key. The outer join counts 2 layers and 1 raster column, 3 together. C_ROADS is in
  // c_layers, so C_LAKES is the one unregistered table. Disabling the key of c_f1 with CASCADE
  // disables c_biz_fk1; a plain DROP PRIMARY KEY gets 2273 while that key names it, and CASCADE
  // removes both. After that, enabling the foreign key gets 2430 and a second drop 2441.
  run({
      {0, "CREATE TABLE c_srefs (srid INTEGER NOT NULL, falsex FLOAT(64), falsey FLOAT(64), "
          "xyunits FLOAT(64), falsez FLOAT(64), zunits FLOAT(64), falsem FLOAT(64), munits "
          "FLOAT(64), srtext VARCHAR2(1024), CONSTRAINT c_srefs_pk PRIMARY KEY (srid))"},
      {0, "CREATE TABLE c_layers (layer_id INTEGER NOT NULL, table_name VARCHAR2(32), owner "
          "VARCHAR2(32), spatial_column VARCHAR2(32), srid INTEGER, base_layer_id INTEGER)"},
      {0, "CREATE TABLE c_rcols (rastercolumn_id INTEGER, srid INTEGER)"},
      {0, "LOCK TABLE c_srefs IN EXCLUSIVE MODE"},
      {0, "select max(srid) from c_srefs", 0, Rows{{std::nullopt}}},
      {0,
       "INSERT INTO c_srefs (srid,falsex,falsey,xyunits,falsez,zunits,falsem,munits,srtext) "
       "VALUES (:srid,:falsex,:falsey,:xyunits,:falsez,:zunits,:falsem,:munits,:srtext)",
       0, std::nullopt, with_srid},
      {0, "COMMIT"},
      {0,
       "select srid from c_srefs where falsex = :falsex and falsey = :falsey and xyunits = "
       ":xyunits and falsez = :falsez and zunits = :zunits and falsem = :falsem and munits = "
       ":munits and srtext = :srtext",
       0, Rows{{"1"}}, sref},
      {0,
       "INSERT INTO c_srefs (srid,falsex,falsey,xyunits,falsez,zunits,falsem,munits,srtext) "
       "VALUES (:srid,:falsex,:falsey,:xyunits,:falsez,:zunits,:falsem,:munits,:srtext)",
       1, std::nullopt, with_srid},
      {0, "INSERT INTO c_layers VALUES (1, 'C_ROADS', 'VEK', 'SHAPE', 1, 0)"},
      {0, "INSERT INTO c_layers VALUES (2, 'C_RIVERS', 'VEK', 'SHAPE', 1, 1)"},
      {0, "INSERT INTO c_rcols VALUES (7, 1)"},
      {0,
       "SELECT COUNT(DISTINCT a.layer_id) + COUNT(DISTINCT b.rastercolumn_id) FROM c_layers a, "
       "c_rcols b WHERE a.srid = b.srid (+) AND a.srid = (SELECT srid FROM c_layers WHERE "
       "layer_id = 1)",
       0, Rows{{"3"}}},
      {0, "SELECT layer_id from c_layers WHERE base_layer_id = 1", 0, Rows{{"2"}}},
      {0, "SELECT count(*) from c_srefs WHERE srid = 1", 0, Rows{{"1"}}},
      {0, "COMMIT"},
      // what another user may do with a table, read from the dictionary with its binds
      {0, "GRANT SELECT ON c_layers TO " + u},
      {1,
       "SELECT DISTINCT PRIVILEGE FROM ALL_TAB_PRIVS_RECD WHERE OWNER = :owner AND TABLE_NAME = "
       ":table_name AND PRIVILEGE IN ('SELECT','UPDATE','INSERT','DELETE')",
       0, Rows{{"SELECT"}}, Binds{{":owner", 's', "VEK"}, {":table_name", 's', "C_LAYERS"}}},
      {1,
       "SELECT DISTINCT PRIVILEGE FROM ALL_TAB_PRIVS_RECD WHERE OWNER = :owner AND TABLE_NAME = "
       ":table_name AND PRIVILEGE IN ('SELECT','UPDATE','INSERT','DELETE')",
       0, Rows{}, Binds{{":owner", 's', "VEK"}, {":table_name", 's', "C_SREFS"}}},
      // the columns not yet registered: a tuple NOT IN over a UNION ALL of subqueries
      {0, "CREATE TABLE c_cols (owner VARCHAR2(32), table_name VARCHAR2(32), column_name "
          "VARCHAR2(32))"},
      {0, "INSERT INTO c_cols VALUES ('VEK', 'C_ROADS', 'SHAPE')"},
      {0, "INSERT INTO c_cols VALUES ('VEK', 'C_LAKES', 'SHAPE')"},
      {0,
       "SELECT m.owner,m.table_name,m.column_name FROM c_cols m           WHERE "
       "(m.owner,m.table_name,m.column_name) NOT IN           ((SELECT "
       "l.owner,l.table_name,l.spatial_column FROM vek.c_layers l)            UNION ALL (SELECT "
       "md.owner,md.table_name,md.column_name            FROM c_cols md WHERE md.table_name LIKE "
       "'A%'))",
       0, Rows{{"VEK", "C_LAKES", "SHAPE"}}},
      {0, "SELECT table_name FROM c_cols WHERE ROWNUM = 1", 0, Rows{{"C_ROADS"}}},
      // a feature table and its grid index table, with the indexes the layer code names
      {0, "CREATE TABLE c_f1 (fid INTEGER NOT NULL, numofpts INTEGER NOT NULL, entity INTEGER NOT "
          "NULL, eminx FLOAT(64), eminy FLOAT(64), emaxx FLOAT(64), emaxy FLOAT(64), area "
          "FLOAT(64), len FLOAT(64), points LONG RAW) PCTFREE 0 INITRANS 4 STORAGE (INITIAL 64K)"},
      {0, "CREATE UNIQUE INDEX c_f1_uk1 ON c_f1 (FID) "},
      {0, "CREATE INDEX c_f1_area_ix2 ON c_f1 (AREA) "},
      {0, "CREATE TABLE c_s1 (sp_fid INTEGER NOT NULL, gx INTEGER NOT NULL, gy INTEGER NOT NULL, "
          "eminx INTEGER NOT NULL, eminy INTEGER NOT NULL, emaxx INTEGER NOT NULL, emaxy INTEGER NOT "
          "NULL)"},
      {0, "CREATE UNIQUE INDEX c_s1_ix1 on c_s1 (gx,gy,emaxx,emaxy,eminx,eminy,sp_fid) "},
      {0, "CREATE INDEX c_s1_ix2 on c_s1 (sp_fid) "},
      {0, "CREATE INDEX c_s1_ix2 on c_s1 (sp_fid) ", 955},
      {0, "LOCK TABLE c_f1,c_s1 IN EXCLUSIVE MODE NOWAIT"},
      {1, "LOCK TABLE vek.c_layers IN EXCLUSIVE MODE NOWAIT", 1031},
      {0, "truncate table c_s1 drop storage\n"},
      {0, "DROP INDEX c_f1_area_ix2"},
      {0, "DROP INDEX c_f1_area_ix2", 1418},
      // spatial enabling: a column added, emptied through a subquery, dropped
      {0, "CREATE TABLE c_biz (id INTEGER, name VARCHAR2(20))"},
      {0, "INSERT INTO c_biz VALUES (1, 'a')"},
      {0, "INSERT INTO c_f1 (fid, numofpts, entity, area) VALUES (1, 1, 1, 5)"},
      {0, "ALTER TABLE c_biz ADD (shape INTEGER NULL)"},
      {0, "ALTER TABLE c_biz ADD shape INTEGER", 1430},
      {0, "UPDATE c_biz SET shape = 1"},
      {0, "UPDATE c_biz SET shape = NULL   WHERE shape IN (select fid from c_f1 WHERE area > 1)"},
      {0, "SELECT COUNT(*) FROM c_biz WHERE shape IS NOT NULL", 0, Rows{{"0"}}},
      {0, "SELECT COUNT(*) FROM (SELECT shape FROM c_biz WHERE shape IS NOT NULL UNION SELECT fid "
          "FROM c_f1 WHERE fid IS NOT NULL)",
       0, Rows{{"1"}}},
      {0, "SELECT MAX(fid) FROM c_f1", 0, Rows{{"1"}}},
      {0, "SELECT * FROM c_biz", 0, Rows{{"1", "a", std::nullopt}}},
      {0, "ALTER TABLE c_biz DROP COLUMN shape"},
      {0, "ALTER TABLE c_biz ADD shape_g VARCHAR2(256)"},
      {0, "create view c_biz_v as select * from c_biz"},
      {0, "SELECT * FROM c_biz_v", 0, Rows{{"1", "a", std::nullopt}}},
      {0, "create view c_f1_v as select * from vek.c_f1"},
      {0, "SELECT fid, area FROM c_f1_v", 0, Rows{{"1", "5"}}},
      // the exceptions table and a primary key added, enabled and dropped with its dependants
      {0, "CREATE TABLE vek.C_EXCEPTIONS (row_id rowid, owner varchar2(30), table_name "
          "varchar2(30), constraint varchar2(30)) STORAGE (initial 10K next 10K minextents 2 "
          "maxextents 249)"},
      {0, "ALTER TABLE c_f1 ADD CONSTRAINT c_f1_pk PRIMARY KEY (FID) "},
      {0, "ALTER TABLE c_f1 ENABLE CONSTRAINT c_f1_pk "},
      {0, "ALTER TABLE c_biz ADD CONSTRAINT c_biz_fk1 FOREIGN KEY (id) REFERENCES c_f1 "
          "EXCEPTIONS INTO vek.C_EXCEPTIONS"},
      {0, "ALTER TABLE c_f1 DISABLE PRIMARY KEY CASCADE"},
      {0, "SELECT status FROM user_constraints WHERE constraint_name = 'C_BIZ_FK1'", 0,
       Rows{{"DISABLED"}}},
      // a disabled key is still there to drop, with the disabled keys that name it
      {0, "ALTER TABLE c_f1 DROP PRIMARY KEY", 2273},
      {0, "ALTER TABLE c_f1 DROP PRIMARY KEY CASCADE"},
      {0, "SELECT count(*) FROM user_constraints WHERE table_name IN ('C_F1', 'C_BIZ') AND "
          "constraint_type IN ('P', 'R')",
       0, Rows{{"0"}}},
      {0, "ALTER TABLE c_biz ENABLE CONSTRAINT c_biz_fk1", 2430},
      {0, "ALTER TABLE c_f1 DROP PRIMARY KEY CASCADE", 2441},
      {0, "DROP VIEW c_f1_v"},
      {0, "drop table c_s1"},
      {0, "SELECT count(*) FROM c_s1", 942},
  });
}

// The feature statements: envelopes over a grid range, rows fetched by rowid (also a rowid
// list), updates through joined rowid queries, the versioned feature counts and deletes by
// bound ids, deletes of tuples through IN, raster tile blocks written, flipped and read back.
TEST_F(Corpus, FeatureStatements) {
  // Aggregates over no rows still give one row, here four nulls for gx < 0. Business row 10 points
  // to feature 1, so the joined update changes that annotation to moved; feature 2 keeps two,
  // which the later delete of the pair (2, 'two') needs. Feature 2 counts 1 row in c_ff and 2 in
  // c_fs, 3 together. The raster block is written under band 3, turned to -3 and back to 3 by a
  // range over rows and columns; reading CAFE under band 3 shows that the data came through both
  // updates.
  run({
      {0, "CREATE TABLE c_ff (fid INTEGER NOT NULL, eminx FLOAT(64), eminy FLOAT(64), emaxx "
          "FLOAT(64), emaxy FLOAT(64), anno VARCHAR2(20))"},
      {0, "CREATE TABLE c_fs (sp_fid INTEGER, gx INTEGER, gy INTEGER)"},
      {0, "CREATE TABLE c_fb (id INTEGER, shape INTEGER)"},
      {0, "INSERT INTO c_ff VALUES (1, 0, 0, 2, 2, 'one')"},
      {0, "INSERT INTO c_ff VALUES (2, 5, 5, 9, 9, 'two')"},
      {0, "INSERT INTO c_fs VALUES (1, 0, 0)"},
      {0, "INSERT INTO c_fs VALUES (2, 3, 4)"},
      {0, "INSERT INTO c_fs VALUES (2, 4, 4)"},
      {0, "INSERT INTO c_fb VALUES (10, 1)"},
      {0, "INSERT INTO c_fb VALUES (20, NULL)"},
      {0, "SELECT MIN(c_ff.eminx), MIN(c_ff.eminy), MAX(c_ff.emaxx), MAX(c_ff.emaxy) FROM c_ff", 0,
       Rows{{"0", "0", "9", "9"}}},
      {0, "SELECT  MIN(GX),MIN(GY),MAX(GX),MAX(GY) FROM c_fs WHERE gx >= 1 and gx < 4", 0,
       Rows{{"3", "4", "3", "4"}}},
      {0, "SELECT  MIN(GX),MIN(GY),MAX(GX),MAX(GY) FROM c_fs WHERE gx < 0", 0,
       Rows{{std::nullopt, std::nullopt, std::nullopt, std::nullopt}}},
      // a row's rowid read, then its columns through the rowid bind
      {0, "SELECT anno FROM c_ff WHERE ROWID = (SELECT ROWID FROM c_ff WHERE fid = 2)", 0,
       Rows{{"two"}}},
      {0, "SELECT fid,anno FROM c_ff WHERE ROWID IN (SELECT ROWID FROM c_ff WHERE fid >= 1) "
          "ORDER BY fid",
       0, Rows{{"1", "one"}, {"2", "two"}}},
      {0, "SELECT c_fb.ROWID FROM c_fb, c_ff F_ WHERE c_fb.shape = F_.FID AND c_fb.id IS NULL", 0,
       Rows{}},
      {0, "SELECT DISTINCT c_fb.id, F_.anno FROM c_fb, c_ff F_ WHERE c_fb.shape = F_.fid", 0,
       Rows{{"10", "one"}}},
      {0, "UPDATE c_ff SET anno = 'moved' WHERE ROWID IN (SELECT F_.ROWID FROM c_ff F_, c_fb B_ "
          "WHERE F_.fid = B_.shape)"},
      {0, "SELECT anno from c_ff WHERE fid = :a1", 0, Rows{{"moved"}}, Binds{{":a1", 'i', "1"}}},
      {0, "SELECT COUNT(*) FROM (SELECT fid,0 FROM c_ff WHERE fid = :feature_id UNION ALL SELECT "
          "sp_fid,gx FROM c_fs WHERE sp_fid = :feature_id2)",
       0, Rows{{"3"}}, Binds{{":feature_id", 'i', "2"}, {":feature_id2", 'i', "2"}}},
      {0, "DELETE FROM c_fs WHERE sp_fid = :fid", 0, std::nullopt, Binds{{":fid", 'i', "2"}}},
      {0, "DELETE FROM c_ff WHERE (fid,anno) IN (SELECT 2, 'two' FROM DUAL)"},
      {0, "SELECT fid FROM c_ff", 0, Rows{{"1"}}},
      {0, "COMMIT"},
      // raster tiles: a block written by binds, flipped negative and back, read by its key
      {0, "CREATE TABLE c_blk (rasterband_id INTEGER NOT NULL, rrd_factor INTEGER NOT NULL, "
          "row_nbr INTEGER NOT NULL, col_nbr INTEGER NOT NULL, block_data LONG RAW NOT NULL)"},
      {0, "CREATE UNIQUE INDEX c_blk_uk ON c_blk (rasterband_id, rrd_factor, row_nbr, col_nbr) "},
      {0, "INSERT INTO c_blk (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) VALUES "
          "(:rasterband_id, :rrd_factor, :row_nbr, :col_nbr, HEXTORAW(:block_data))",
       0, std::nullopt,
       Binds{{":rasterband_id", 'i', "3"},
             {":rrd_factor", 'i', "0"},
             {":row_nbr", 'i', "1"},
             {":col_nbr", 'i', "2"},
             {":block_data", 's', "CAFE"}}},
      {0, "UPDATE c_blk SET    rasterband_id = -rasterband_id WHERE  rasterband_id = "
          ":rasterband_id        AND rrd_factor = :rrd_factor        AND row_nbr = :row_nbr     "
          "   AND col_nbr = :col_nbr",
       0, std::nullopt,
       Binds{{":rasterband_id", 'i', "3"},
             {":rrd_factor", 'i', "0"},
             {":row_nbr", 'i', "1"},
             {":col_nbr", 'i', "2"}}},
      {0, "UPDATE c_blk SET    rasterband_id = 3 WHERE  rasterband_id = -3        AND rrd_factor = "
          "0        AND row_nbr >= 0 AND row_nbr <= 1        AND col_nbr >= 0 AND col_nbr <= 2"},
      {0, "SELECT RAWTOHEX(block_data) FROM   c_blk WHERE  rasterband_id = :rasterband_id        "
          "AND rrd_factor = :rrd_factor        AND row_nbr = :row_nbr        AND col_nbr = "
          ":col_nbr",
       0, Rows{{"CAFE"}},
       Binds{{":rasterband_id", 'i', "3"},
             {":rrd_factor", 'i', "0"},
             {":row_nbr", 'i', "1"},
             {":col_nbr", 'i', "2"}}},
      {0, "DELETE /*+ INDEX (c_blk c_blk_uk) */ FROM c_blk WHERE  rasterband_id = 3        AND "
          "rrd_factor = :rrd_factor        AND row_nbr = :row_nbr AND col_nbr <= :col_nbr",
       0, std::nullopt,
       Binds{{":rrd_factor", 'i', "0"}, {":row_nbr", 'i', "1"}, {":col_nbr", 'i', "2"}}},
      {0, "SELECT count(*) FROM c_blk", 0, Rows{{"0"}}},
      {0, "SELECT table_name FROM USER_TABLES WHERE table_name LIKE 'C_BL%'", 0,
       Rows{{"C_BLK"}}},
      {0, "COMMIT"},
  });
}

// The search statements: a grid window with positional binds, a feature join through a
// subquery of index rows with a hint, DISTINCT after a hint, and the grid index rebuilt.
TEST_F(Corpus, SearchStatements) {
  // Eight values in the order of the placeholders: gx from 0 to 10, gy from 0 to 10, then eminx
  // and eminy at most 5, emaxx and emaxy at least 1. The last four are an overlap test, so a
  // feature's envelope is compared with the window's opposite edges.
  Binds window;
  for (const char* v : {"0", "10", "0", "10", "5", "5", "1", "1"}) {
    // The name is built before the entry is added, so size() is still the number of earlier
    // entries and the first one becomes :1. Changing the order of the values changes which
    // condition they go to.
    window.push_back({":" + std::to_string(window.size() + 1), 'i', v});
  }
  // Feature 1 has two grid cells inside the window and comes back once because of DISTINCT;
  // feature 2 sits at cell 20 and is left out. The hint names an index that this script does not
  // create, and Oracle takes a hint it cannot follow as no error, so the result must be the same.
  // After the index row of feature 2 is deleted, it is built again from c_sf with constants, which
  // gives 5, 5, 1, 1, 2, 2.
  run({
      {0, "CREATE TABLE c_sf (fid INTEGER, name VARCHAR2(10))"},
      {0, "CREATE TABLE c_ss (sp_fid INTEGER, gx INTEGER, gy INTEGER, eminx INTEGER, eminy "
          "INTEGER, emaxx INTEGER, emaxy INTEGER)"},
      {0, "INSERT INTO c_sf VALUES (1, 'near')"},
      {0, "INSERT INTO c_sf VALUES (2, 'far')"},
      {0, "INSERT INTO c_ss VALUES (1, 1, 1, 0, 0, 4, 4)"},
      {0, "INSERT INTO c_ss VALUES (1, 2, 1, 0, 0, 4, 4)"},
      {0, "INSERT INTO c_ss VALUES (2, 20, 20, 50, 50, 60, 60)"},
      {0, "SELECT /*+ INDEX(SP_ c_ss_ix1) */ DISTINCT SP_.sp_fid FROM c_ss SP_ WHERE SP_.gx >= :1 "
          "AND SP_.gx <= :2 AND SP_.gy >= :3 AND SP_.gy <= :4 AND SP_.eminx <= :5 AND SP_.eminy <= "
          ":6 AND SP_.emaxx >= :7 AND SP_.emaxy >= :8",
       0, Rows{{"1"}}, window},
      {0, "SELECT /*+ ORDERED */ c_sf.fid,c_sf.name FROM (SELECT DISTINCT SP_.sp_fid FROM c_ss SP_ "
          "WHERE SP_.gx >= 0 AND SP_.gx <= 10) S_, c_sf WHERE S_.sp_fid = c_sf.fid",
       0, Rows{{"1", "near"}}},
      {0, "SELECT /*+ USE_NL(c_sf) */ name FROM c_sf WHERE fid = 2", 0, Rows{{"far"}}},
      {0, "SELECT fid, name from c_sf WHERE fid IN (SELECT sp_fid FROM c_ss WHERE gx > 10)", 0,
       Rows{{"2", "far"}}},
      {0, "DELETE FROM c_ss WHERE sp_fid = 2"},
      {0, "INSERT INTO c_ss (sp_fid, gx, gy, eminx, eminy, emaxx, emaxy) SELECT fid, 5, 5, 1, 1, "
          "2, 2 FROM c_sf WHERE fid = 2"},
      {0, "SELECT gx,gy,eminx,eminy,emaxx,emaxy FROM c_ss WHERE sp_fid = 2", 0,
       Rows{{"5", "5", "1", "1", "2", "2"}}},
      {0, "TRUNCATE TABLE c_ss DROP STORAGE"},
      {0, "SELECT count(*) FROM c_ss", 0, Rows{{"0"}}},
  });
}

// The registry's and versioning's statements: registrations numbered by ROWNUM, key
// constraints with USING INDEX, rows locked per user, anti-joins through (+) over a derived
// table, tuple IN lists, states with a rowid column read back, a multiversion view with its
// INSTEAD OF triggers fired by another user, locators joined to metadata by outer joins.
TEST_F(Corpus, RegistryAndVersionStatements) {
  // Later parts of the script: c_l9 takes ids 1 and 2 from the rows of state 5. Its unique key on
  // ROW_ID means one holder for a row, so a second entry for id 1 gets error 1 whatever the user
  // name; once OTHER's entry for 1 is deleted, 2 is left. For the locators, the (+) on object_type
  // = 3 matters: L2 has metadata of type 4 only, and is kept with nulls where a plain condition
  // would have dropped it.
  const std::string u = other();
  // ROWNUM numbers the two registrations 1 and 2. In c_a9 the key is (id, vek_state_id), so (1, 0)
  // and (1, 5) live side by side and a second (1, 5) gets error 1. The row (1, 0) has the delete
  // entry (0, 1, 5), so the anti-join gives nothing. Id 1 counts 2 rows plus 1 delete entry, 3
  // together. The pair list sets v to 0 for (1, 5) and (2, 5); id 3 has no delete entry, so it
  // moves from state 6 to 7, where the user's delete finds it and leaves 3 rows.
  run({
      {0, "CREATE TABLE c_treg (registration_id INTEGER NOT NULL, owner VARCHAR2(32), table_name "
          "VARCHAR2(32), registration_date INTEGER, object_flags INTEGER, description "
          "VARCHAR2(65), config_keyword VARCHAR2(32))"},
      {0, "CREATE TABLE c_lay (owner VARCHAR2(32), table_name VARCHAR2(32), cdate INTEGER, "
          "description VARCHAR2(65))"},
      {0, "INSERT INTO c_lay VALUES ('VEK', 'T1', 100, 'a')"},
      {0, "INSERT INTO c_lay VALUES ('VEK', 'T2', 200, 'b')"},
      {0, "INSERT INTO c_treg (registration_id,owner,table_name,                            "
          "registration_date,object_flags,                              "
          "description,config_keyword)   SELECT ROWNUM,owner,table_name,cdate,4,description,"
          "'DEFAULTS' FROM c_lay"},
      {0, "SELECT MAX(registration_id) FROM   c_treg WHERE  registration_id < 100", 0,
       Rows{{"2"}}},
      {0, "SELECT registration_id,table_name FROM   vek.c_treg ORDER BY registration_id", 0,
       Rows{{"1", "T1"}, {"2", "T2"}}},
      // the adds and deletes tables' keys
      {0, "CREATE TABLE c_a9 (id INTEGER NOT NULL, vek_state_id INTEGER NOT NULL, v INTEGER)"},
      {0, "CREATE INDEX c_a9_ix1 on c_a9 (vek_state_id) "},
      {0, "ALTER TABLE c_a9 ADD CONSTRAINT c_a9_pk PRIMARY KEY (id,vek_state_id) USING INDEX "
          "PCTFREE 0 INITRANS 4"},
      {0, "CREATE TABLE c_d9 (sde_states_id INTEGER NOT NULL, sde_deletes_row_id INTEGER NOT "
          "NULL, deleted_at INTEGER NOT NULL)"},
      {0, "ALTER TABLE c_d9 ADD CONSTRAINT c_d9_pk PRIMARY KEY (sde_states_id,sde_deletes_row_id,"
          "deleted_at)"},
      {0, "GRANT SELECT,DELETE,UPDATE,INSERT ON c_a9 TO " + u},
      {0, "INSERT INTO c_a9 VALUES (1, 0, 10)"},
      {0, "INSERT INTO c_a9 VALUES (1, 5, 11)"},
      {0, "INSERT INTO c_a9 VALUES (2, 5, 20)"},
      {0, "INSERT INTO c_a9 VALUES (3, 6, 30)"},
      {0, "INSERT INTO c_d9 VALUES (0, 1, 5)"},
      {0, "INSERT INTO c_a9 VALUES (1, 5, 12)", 1},
      // rows of state 5 that no later state deleted: an anti-join through (+)
      {0, "SELECT b.id,b.vek_state_id FROM c_a9 b,(SELECT sde_deletes_row_id,sde_states_id FROM "
          "c_d9 WHERE deleted_at IN (5,6)) d WHERE b.vek_state_id = 0 AND b.id = "
          "d.sde_deletes_row_id(+) AND b.vek_state_id = d.sde_states_id(+) AND d.sde_states_id IS "
          "NULL",
       0, Rows{}},
      {0, "SELECT COUNT(*) FROM (SELECT id,0 FROM c_a9 WHERE id = 1 UNION ALL SELECT "
          "sde_deletes_row_id,sde_states_id FROM c_d9 WHERE sde_deletes_row_id = 1)",
       0, Rows{{"3"}}},
      {0, "UPDATE c_a9 SET    v = 0 WHERE  (id,vek_state_id) IN ((1,5),(2,5))"},
      {0, "UPDATE c_a9 e SET    e.vek_state_id = 7 WHERE  e.vek_state_id IN (6) AND e.id <> 0 AND "
          "NOT EXISTS (SELECT d.sde_deletes_row_id FROM   c_d9 d WHERE  d.sde_deletes_row_id = "
          "e.id AND d.deleted_at IN (6) AND e.vek_state_id < d.deleted_at)"},
      {0, "SELECT id, vek_state_id, v FROM c_a9 ORDER BY id, vek_state_id", 0,
       Rows{{"1", "0", "10"}, {"1", "5", "0"}, {"2", "5", "0"}, {"3", "7", "30"}}},
      {0, "COMMIT"},
      {1, "DELETE FROM vek.c_a9 WHERE vek_state_id IN (7) OR vek_state_id = 99"},
      {1, "COMMIT"},
      {0, "SELECT count(*) FROM c_a9", 0, Rows{{"3"}}},
      // rows locked by user: the lock table and its statements
      {0, "CREATE TABLE c_l9 ( ROW_ID     INTEGER NOT NULL, USER_NAME  VARCHAR2(32) NOT NULL, "
          "CONSTRAINT c_l9_uk1 UNIQUE (ROW_ID))"},
      {0, "INSERT INTO c_l9 (ROW_ID, USER_NAME) (SELECT id, 'OTHER' FROM c_a9 WHERE vek_state_id "
          "= 5) "},
      {0, "SELECT   ROW_ID FROM     c_l9 WHERE    USER_NAME != 'VEK' AND (ROW_ID IN (1,2)) ", 0,
       Rows{{"1"}, {"2"}}},
      {0, "INSERT INTO c_l9 (ROW_ID, USER_NAME) (SELECT 1, 'VEK' FROM DUAL) ", 1},
      {0, "DELETE FROM c_l9 WHERE USER_NAME = 'OTHER' AND ROW_ID IN (1)"},
      {0, "SELECT   ROW_ID FROM     c_l9 WHERE   (ROW_ID > 0) ORDER BY ROW_ID ASC", 0,
       Rows{{"2"}}},
      // states with their rowid, and a lineage lookup by bind
      {0, "CREATE TABLE c_states (state_id INTEGER, owner VARCHAR2(32), creation_time DATE, "
          "closing_time DATE, parent_state_id INTEGER)"},
      {0, "INSERT INTO c_states (state_id,                       owner,                       "
          "creation_time,                       closing_time,                       "
          "parent_state_id)               VALUES (:state_id,                       :owner, "
          "SYSDATE, NULL, :parent_state_id)",
       0, std::nullopt,
       Binds{{":state_id", 'i', "1"}, {":owner", 's', "VEK"}, {":parent_state_id", 'i', "0"}}},
      {0, "SELECT state_id,owner,closing_time FROM vek.c_states WHERE state_id = 1 AND "
          "parent_state_id = 0",
       0, Rows{{"1", "VEK", std::nullopt}}},
      {0, "SELECT count(*) FROM c_states WHERE ROWID = (SELECT MAX(ROWID) FROM c_states)", 0,
       Rows{{"1"}}},
      {0, "COMMIT"},
      // locators beside their metadata: outer joins with a constant on the marked side
      {0, "CREATE TABLE c_loc (locator_id INTEGER, name VARCHAR2(32), owner VARCHAR2(32), "
          "description VARCHAR2(65))"},
      {0, "CREATE TABLE c_meta (record_id INTEGER, object_name VARCHAR2(32), object_owner "
          "VARCHAR2(32), object_type INTEGER, property VARCHAR2(32), prop_value VARCHAR2(64))"},
      {0, "INSERT INTO c_loc VALUES (1, 'L1', 'VEK', 'first')"},
      {0, "INSERT INTO c_loc VALUES (2, 'L2', 'VEK', 'second')"},
      {0, "INSERT INTO c_meta VALUES (1, 'L1', 'VEK', 3, 'P', 'x')"},
      {0, "INSERT INTO c_meta VALUES (2, 'L2', 'VEK', 4, 'Q', 'y')"},
      {0, "SELECT locator_id, name,l.description, property,prop_value FROM c_loc l, c_meta m WHERE "
          "l.name = m.object_name(+) AND l.owner = m.object_owner(+) AND m.object_type(+) = 3 "
          "ORDER BY locator_id",
       0, Rows{{"1", "L1", "first", "P", "x"}, {"2", "L2", "second", std::nullopt, std::nullopt}}},
      {0, "SELECT record_id from c_meta WHERE object_name = 'L2' AND object_owner = 'VEK' AND "
          "object_type = 4 AND property = 'Q' AND prop_value != '3'",
       0, Rows{{"2"}}},
      {0, "SELECT registration_id,table_name, owner  FROM vek.c_treg  WHERE (table_name,owner) = "
          "(SELECT  object_name, object_owner from c_meta  WHERE object_type = 3) ",
       0, Rows{}},
      {0, "COMMIT"},
  });
}

// A multiversion view over a business table and its adds table, written through INSTEAD OF
// triggers by another user; the view's text replaced with other columns keeps its grants.
TEST_F(Corpus, MultiversionViewTriggers) {
  // The user is granted rights on the view alone and none on c_mvb or c_mva. Its writes reach
  // c_mva through the triggers, which run with the owner's rights, while SELECT USER inside them
  // still gives the name of the session that fired them.
  const std::string u = other();
  // The triggers write to c_mva and leave c_mvb as it is, so the view keeps showing the base row
  // (1, base). The insert stores id 2 in state 1. The update takes its id from :old and adds (1,
  // y) in state 2, and does not change a row. The delete of id 1 finds the base row in the view,
  // and its trigger removes the id 1 row of c_mva, which leaves 1. After the replacement the user
  // reads (1, 0), the base row with the new constant column.
  run({
      {0, "CREATE TABLE c_mvb (id INTEGER, v VARCHAR2(40))"},
      {0, "CREATE TABLE c_mva (id INTEGER, v VARCHAR2(40), vek_state_id INTEGER)"},
      {0, "CREATE OR REPLACE VIEW c_mvv AS SELECT b.id, b.v FROM c_mvb b"},
      {0, "CREATE OR REPLACE TRIGGER c_mvv_ins INSTEAD OF INSERT ON c_mvv FOR EACH ROW DECLARE "
          "user_name VARCHAR2(32); BEGIN SELECT USER INTO user_name FROM DUAL; INSERT INTO "
          "vek.c_mva (id, v, vek_state_id) VALUES (:new.id, :new.v || user_name, 1); END;"},
      {0, "CREATE OR REPLACE TRIGGER c_mvv_upd INSTEAD OF UPDATE ON c_mvv FOR EACH ROW BEGIN "
          "INSERT INTO vek.c_mva (id, v, vek_state_id) VALUES (:old.id, :new.v, 2); END;"},
      {0, "CREATE OR REPLACE TRIGGER c_mvv_del INSTEAD OF DELETE ON c_mvv FOR EACH ROW BEGIN "
          "DELETE FROM vek.c_mva WHERE id = :old.id; END;"},
      {0, "INSERT INTO c_mvb VALUES (1, 'base')"},
      {0, "GRANT SELECT, INSERT, UPDATE, DELETE ON c_mvv TO " + u},
      {0, "COMMIT"},
      {1, "INSERT INTO vek.c_mvv (id, v) VALUES (2, 'x')"},
      {1, "UPDATE vek.c_mvv SET v = 'y' WHERE id = 1"},
      {1, "COMMIT"},
      {0, "SELECT id, v, vek_state_id FROM c_mva ORDER BY vek_state_id", 0,
       Rows{{"2", "x" + [&] {
               // The insert trigger appends USER to the value, and Oracle gives that name in upper
               // case, so the expected cell is x followed by the role's name converted the same
               // way. The lambda is called on the spot to give the text.
               std::string up = u;
               for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
               return up;
             }(), "1"},
            {"1", "y", "2"}}},
      {1, "DELETE FROM vek.c_mvv WHERE id = 1"},
      {1, "COMMIT"},
      {0, "SELECT count(*) FROM c_mva", 0, Rows{{"1"}}},
      {0, "SELECT trigger_name, status FROM user_triggers WHERE table_name = 'C_MVV' ORDER BY 1",
       0, Rows{{"C_MVV_DEL", "ENABLED"}, {"C_MVV_INS", "ENABLED"}, {"C_MVV_UPD", "ENABLED"}}},
      // replaced with another column list: the grant stays, the triggers go as in Oracle
      {0, "CREATE OR REPLACE VIEW c_mvv AS SELECT b.id, b.v, 0 vek_state_id FROM c_mvb b"},
      {1, "SELECT id, vek_state_id FROM vek.c_mvv", 0, Rows{{"1", "0"}}},
      {0, "DROP VIEW c_mvv"},
      {0, "SELECT count(*) FROM user_triggers WHERE table_name = 'C_MVV'", 0, Rows{{"0"}}},
  });
}

// The Oracle Spatial and raster statements: the spatial layer's side tables made and filled
// with literal values, the unique-key columns of a table read from three dictionary views,
// the raster tables made with LONG RAW columns, the band rows written by binds, the column's
// trigger and view, its tables locked together.
TEST_F(Corpus, SpatialAndRasterStatements) {
  // Oracle writes a number below 1 without a leading zero, hence .00005, and drops trailing zeros,
  // hence -90. The key's index bears the constraint's name, which the second K1 query depends on.
  // The raster trigger sets raster_flags for the row that image names. Inserting image 9 gets
  // 1403, as its SELECT INTO finds no such raster. Deleting business row 1 removes raster 1
  // through :old.image, and c_ras is then empty. The LOCK names four tables and is issued by the
  // session that changed them, so NOWAIT does not meet a lock of its own.
  run({
      {0, "CREATE TABLE c_sdolayer (SDO_ORDCNT number, SDO_LEVEL number, VERIFY_GEOMETRY "
          "varchar2(20))"},
      {0, "INSERT INTO c_sdolayer VALUES( 4, 8, 'FALSE' )"},
      {0, "UPDATE c_sdolayer SET sdo_ordcnt = 6, sdo_level = 9"},
      {0, "SELECT SDO_ORDCNT, SDO_LEVEL, VERIFY_GEOMETRY FROM c_sdolayer", 0,
       Rows{{"6", "9", "FALSE"}}},
      {0, "CREATE TABLE c_sdodim (SDO_DIMNUM number, SDO_LB number, SDO_UB number, "
          "SDO_TOLERANCE number, SDO_DIMNAME varchar2(255))"},
      {0, "INSERT INTO c_sdodim VALUES( 1, -180.000000, 180.000000, 0.00005, 'X')"},
      {0, "UPDATE c_sdodim set sdo_lb = -90.000000, sdo_ub = 90.000000 WHERE sdo_dimnum = 1"},
      {0, "SELECT sdo_dimnum, sdo_lb, sdo_ub, sdo_tolerance, sdo_dimname FROM c_sdodim ", 0,
       Rows{{"1", "-90", "90", ".00005", "X"}}},
      {0, "CREATE TABLE c_sdogeom (sdo_gid number, sdo_eseq number, sdo_etype number, sdo_seq "
          "number, sdo_x1 number, sdo_y1 number)"},
      {0, "CREATE INDEX c_sdogeom_GEOM_ ON c_sdogeom (sdo_gid,sdo_eseq,sdo_seq,sdo_etype)"},
      {0, "INSERT INTO c_sdogeom VALUES (:sdo_gid, :sdo_eseq, :sdo_etype, :sdo_seq, :x, :y)", 0,
       std::nullopt,
       Binds{{":sdo_gid", 'i', "1"},
             {":sdo_eseq", 'i', "0"},
             {":sdo_etype", 'i', "1"},
             {":sdo_seq", 'i', "0"},
             {":x", 'f', "1.5"},
             {":y", 'f', "2.5"}}},
      {0, "DELETE FROM c_sdogeom WHERE sdo_gid in (2, 3)"},
      {0, "SELECT DISTINCT A.SDO_GID FROM c_sdogeom A, c_sdodim B WHERE A.sdo_x1 > B.sdo_lb", 0,
       Rows{{"1"}}},
      {0, "DROP INDEX c_sdogeom_GEOM_"},
      {0, "TRUNCATE TABLE c_sdogeom"},
      // a table's unique-key columns, from the index and constraint views
      {0, "CREATE TABLE c_keyed (k1 INTEGER NOT NULL, k2 INTEGER, CONSTRAINT c_keyed_pk PRIMARY "
          "KEY (k1))"},
      {0, "SELECT aic.column_name FROM all_indexes ai,all_ind_columns aic                    WHERE "
          "(ai.owner = 'VEK' and ai.table_name = 'C_KEYED' and ai.uniqueness = 'UNIQUE') and      "
          "              aic.index_name = ai.index_name",
       0, Rows{{"K1"}}},
      {0, "SELECT aic.column_name FROM all_indexes ai,                    all_constraints ac, "
          "all_ind_columns aic                    WHERE (ai.owner = 'VEK' and ai.table_name = "
          "'C_KEYED' and                    ai.uniqueness = 'UNIQUE' and ac.constraint_type = 'P' "
          "and ac.constraint_name = ai.index_name) and aic.index_name = ai.index_name",
       0, Rows{{"K1"}}},
      // the raster column's tables
      {0, "CREATE TABLE c_ras  (raster_id     INTEGER      NOT NULL,   raster_flags  INTEGER      "
          "    NULL,   description   VARCHAR2(65)     NULL,   CONSTRAINT c_ras_uk UNIQUE "
          "(raster_id)) "},
      {0, "CREATE TABLE c_aux  (rasterband_id   INTEGER   NOT NULL,   type            INTEGER   "
          "NOT NULL,   object          LONG RAW  NOT NULL,   CONSTRAINT c_aux_uk UNIQUE "
          "(rasterband_id, type)) "},
      {0, "INSERT INTO c_ras (raster_id, description) VALUES (:raster_id,:description)", 0,
       std::nullopt, Binds{{":raster_id", 'i', "1"}, {":description", 's', "r1"}}},
      {0, "INSERT INTO c_ras (raster_id, description) VALUES (:raster_id,:description)", 1,
       std::nullopt, Binds{{":raster_id", 'i', "1"}, {":description", 's', "r2"}}},
      {0, "SELECT MAX(raster_id) FROM c_ras", 0, Rows{{"1"}}},
      {0, "INSERT INTO c_aux (rasterband_id, type, object) VALUES (:rasterband_id, 2, "
          "HEXTORAW(:object))",
       0, std::nullopt, Binds{{":rasterband_id", 'i', "5"}, {":object", 's', "0102"}}},
      {0, "UPDATE c_aux SET object = HEXTORAW(:object) WHERE rasterband_id = 5 AND type = 2", 0,
       std::nullopt, Binds{{":object", 's', "0304"}}},
      {0, "SELECT RAWTOHEX(object) FROM c_aux WHERE rasterband_id = 5 AND type = 2", 0,
       Rows{{"0304"}}},
      {0, "INSERT INTO c_aux (rasterband_id, type, object) VALUES (6, 2, NULL)", 1400},
      // the raster column's trigger on its business table, and the view
      {0, "CREATE TABLE c_rbiz (id INTEGER, image INTEGER)"},
      {0, "CREATE OR REPLACE TRIGGER c_raster_1 AFTER INSERT OR DELETE OR UPDATE OF image ON "
          "c_rbiz FOR EACH ROW\nDECLARE\n  rid INTEGER;\nBEGIN\n  IF DELETING THEN\n    "
          "DELETE FROM vek.c_ras WHERE raster_id = :old.image;\n  END IF;\n  IF INSERTING AND "
          ":new.image IS NOT NULL THEN\n    SELECT RASTER_ID INTO rid FROM vek.c_ras WHERE "
          "raster_id = :new.image;\n    UPDATE vek.c_ras SET raster_flags = 1 WHERE raster_id = "
          "rid;\n  END IF;\nEND;"},
      {0, "INSERT INTO c_rbiz VALUES (1, 1)"},
      {0, "SELECT raster_flags FROM c_ras", 0, Rows{{"1"}}},
      {0, "INSERT INTO c_rbiz VALUES (2, 9)", 1403},
      {0, "DELETE FROM c_rbiz WHERE id = 1"},
      {0, "SELECT count(*) FROM c_ras", 0, Rows{{"0"}}},
      {0, "CREATE VIEW c_rbiz_v as select * from c_rbiz"},
      {0, "LOCK TABLE c_rbiz, c_ras, c_aux, c_sdodim IN EXCLUSIVE MODE NOWAIT"},
      {0, "UPDATE c_rbiz SET image = NULL"},
      {0, "DROP TRIGGER c_raster_1"},
      {0, "COMMIT"},
  });
}

// The table registration's dictionary reads: the global privileges through the user's and the
// roles' grants, the tables another user can reach through ALL_CATALOG and its grants (an
// outer join on the dictionary), one table's indexes with their columns, and a column made
// NOT NULL once it was filled.
TEST_F(Corpus, RegistrationDictionaryReads) {
  // The user's steps look at the catalogue from outside: C_REG1 has to be listed for it through
  // the grant of SELECT, with VEK as its owner, just as it is for the owner.
  const std::string u = other();
  // Needed for a comparison inside a text literal, AC.owner != '...', where Oracle does not fold
  // the case. In lower case the condition would hold for the user's own tables as well and shut
  // out nothing.
  std::string upper_u = u;
  for (char& c : upper_u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first query gives no row, so the owner holds none of the four ANY TABLE rights. An index
  // over two columns gives two rows, ordered by position and not by name: NAME, then ID. The new
  // objectid is null in the existing row, so NOT NULL gets 2296 until the update has set it to (1
  // - 1) + 1 = 1. The condition then reads "OBJECTID" IS NOT NULL, with the name quoted, as the
  // server forms it. After RENAME the index is listed under C_REG2, so it follows its table.
  run({
      {0, "select privilege from user_sys_privs where privilege in ('SELECT ANY TABLE','DELETE "
          "ANY TABLE','INSERT ANY TABLE','UPDATE ANY TABLE') UNION select privilege from "
          "role_sys_privs where privilege in ('SELECT ANY TABLE','DELETE ANY TABLE','INSERT ANY "
          "TABLE','UPDATE ANY TABLE')",
       0, Rows{}},
      {0, "CREATE TABLE c_reg1 (id INTEGER, name VARCHAR2(10))"},
      {0, "CREATE UNIQUE INDEX c_reg1_ix on c_reg1 (id) "},
      {0, "CREATE INDEX c_reg1_ix2 on c_reg1 (name, id) "},
      {0, "GRANT SELECT ON c_reg1 TO " + u},
      {0, "SELECT COUNT(*) FROM ALL_CATALOG WHERE OWNER = 'VEK' AND TABLE_NAME = 'C_REG1'", 0,
       Rows{{"1"}}},
      {1, "SELECT COUNT(*) FROM ALL_CATALOG WHERE OWNER = 'VEK' AND TABLE_NAME = 'C_REG1'", 0,
       Rows{{"1"}}},
      {1, "SELECT DISTINCT AC.owner, AC.table_name     FROM ALL_CATALOG AC, ALL_TAB_PRIVS_RECD AT "
          "    WHERE AC.owner (+) = AT.owner     AND AC.table_name != 'LAYERS' AND AC.table_name "
          "!= 'C_NONE' AND AC.table_name = 'C_REG1'",
       0, Rows{{"VEK", "C_REG1"}}},
      {1, "SELECT AC.owner, AC.table_name     FROM ALL_CATALOG AC     WHERE AC.owner != 'MTSSYS' "
          "AND AC.owner != 'SYS'     AND AC.owner != 'SYSTEM'     AND AC.OWNER != 'PERFSTAT'     "
          "AND AC.owner != '" + upper_u + "' AND AC.owner != 'ORDSYS' AND     AC.table_type != "
          "'SEQUENCE' AND AC.owner != 'PUBLIC'     AND AC.table_name != 'LAYERS' AND "
          "AC.table_name != 'C_NONE' AND AC.table_name LIKE 'C_REG%'",
       0, Rows{{"VEK", "C_REG1"}}},
      {0, "SELECT table_name FROM user_indexes WHERE index_name = 'C_REG1_IX'", 0,
       Rows{{"C_REG1"}}},
      {0, "SELECT ind.index_name, ind.uniqueness,ind_col.column_name     FROM all_indexes ind "
          ",all_ind_columns ind_col where     ind.table_owner = 'VEK' and ind.table_name = "
          "'C_REG1' and     ind.index_name = ind_col.index_name and     ind.table_owner = "
          "ind_col.table_owner and     ind.table_name = ind_col.table_name order by "
          "ind.index_name, ind_col.column_position",
       0,
       Rows{{"C_REG1_IX", "UNIQUE", "ID"},
            {"C_REG1_IX2", "NONUNIQUE", "NAME"},
            {"C_REG1_IX2", "NONUNIQUE", "ID"}}},
      {0, "SELECT last_analyzed FROM ALL_TABLES WHERE owner = 'VEK' AND table_name = 'C_REG1'", 0,
       Rows{{std::nullopt}}},
      // a row-id column added, filled and then made NOT NULL
      {0, "INSERT INTO c_reg1 VALUES (1, 'a')"},
      {0, "ALTER TABLE c_reg1 ADD objectid INTEGER NULL"},
      {0, "ALTER TABLE c_reg1 MODIFY (objectid NOT NULL)", 2296},
      {0, "UPDATE /*+ FIRST_ROWS */ c_reg1 SET    objectid = (1 - 1) + ROWNUM WHERE  ROWID >= "
          "(SELECT MIN(ROWID) FROM c_reg1)"},
      {0, "ALTER TABLE c_reg1 MODIFY (objectid NOT NULL)"},
      {0, "SELECT objectid FROM c_reg1", 0, Rows{{"1"}}},
      {0, "SELECT search_condition FROM user_constraints WHERE table_name = 'C_REG1' AND "
          "constraint_type = 'C'",
       0, Rows{{"\"OBJECTID\" IS NOT NULL"}}},
      {0, "RENAME c_reg1 TO c_reg2"},
      {0, "SELECT table_name FROM user_indexes WHERE index_name = 'C_REG1_IX'", 0,
       Rows{{"C_REG2"}}},
      {0, "drop table c_reg2"},
  });
}

}  // namespace
}  // namespace vek::test

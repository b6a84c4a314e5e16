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

// One statement of a script: who runs it, the text, the Oracle error it gets (0: none) and,
// for a query, the rows it gives.
struct Step {
  int who;  // 0: the owner, 1: the other user
  std::string sql;
  int ora = 0;
  std::optional<Rows> rows = std::nullopt;
};

class Corpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    other_ = new std::string(Database::get().create_role("corpus", "pw3"));
  }
  static void TearDownTestSuite() {
    delete other_;
    other_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(owner.status(), OCI_SUCCESS) << owner.message();
    ASSERT_EQ(user.status(), OCI_SUCCESS) << user.message();
  }
  // Runs the steps in order; a step that differs fails the test with its text.
  void run(const std::vector<Step>& steps) {
    for (const Step& st : steps) {
      SCOPED_TRACE(st.sql);
      OciSession& s = st.who == 0 ? owner : user;
      if (st.rows) {
        Rows got;
        EXPECT_EQ(s.query(st.sql, got), st.ora) << s.message();
        if (st.ora == 0) {
          EXPECT_EQ(got, *st.rows);
        }
      } else {
        EXPECT_EQ(s.exec(st.sql), st.ora) << s.message();
      }
    }
  }
  static const std::string& other() { return *other_; }

  OciSession owner = OciSession::owner();
  OciSession user{*other_, "pw3"};

 private:
  static std::string* other_;
};
std::string* Corpus::other_ = nullptr;

TEST_F(Corpus, Sequences) {
  const std::string u = other();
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

TEST_F(Corpus, Rownum) {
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

TEST_F(Corpus, RowidComparisons) {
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

TEST_F(Corpus, GrantErrors) {
  const std::string u = other();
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

TEST_F(Corpus, ConstraintsAndIndexes) {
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

TEST_F(Corpus, RenameAndViews) {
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

TEST_F(Corpus, TriggersFiredByAnotherUser) {
  const std::string u = other();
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

TEST_F(Corpus, StandaloneProceduresInAndOutCalledByAnotherUser) {
  // OUT and IN OUT parameters of the binds' own type (a bind is written back in place)
  ASSERT_EQ(owner.exec("CREATE OR REPLACE PROCEDURE c_scale (a IN NUMBER, b OUT INTEGER, "
                       "c IN OUT INTEGER) IS BEGIN b := a * 2; c := c + a; END;"),
            0)
      << owner.message();
  // the caller's binds: by name, written back after the call
  auto call = [](OciSession& s, const std::string& block, int& b, int& c) {
    Prepared st(s, block);
    EXPECT_EQ(st.status, OCI_SUCCESS) << s.message();
    int a = 5;
    st.bind(":a", &a, sizeof a, SQLT_INT);
    st.bind(":b", &b, sizeof b, SQLT_INT);
    st.bind(":c", &c, sizeof c, SQLT_INT);
    return st.run(1) == OCI_SUCCESS ? 0 : s.ora();
  };
  int b = 0, c = 1;
  EXPECT_EQ(call(owner, "BEGIN c_scale(:a, :b, :c); END;", b, c), 0) << owner.message();
  EXPECT_EQ(b, 10);
  EXPECT_EQ(c, 6);
  EXPECT_EQ(call(user, "BEGIN vek.c_scale(:a, :b, :c); END;", b, c), 6550);
  ASSERT_EQ(owner.exec("GRANT EXECUTE ON c_scale TO " + other()), 0) << owner.message();
  b = 0;
  c = 2;
  EXPECT_EQ(call(user, "BEGIN vek.c_scale(:a, :b, :c); END;", b, c), 0) << user.message();
  EXPECT_EQ(b, 10);
  EXPECT_EQ(c, 7);
  ASSERT_EQ(owner.exec("DROP PROCEDURE c_scale"), 0) << owner.message();
  EXPECT_EQ(call(owner, "BEGIN c_scale(:a, :b, :c); END;", b, c), 6550);
}

// Output arguments bound with another type than the parameter's convert both ways, as host
// variables do; a literal where an output argument goes is a compile error.
TEST_F(Corpus, OutArgumentsOfAnotherTypeConvert) {
  ASSERT_EQ(owner.exec("CREATE OR REPLACE PROCEDURE c_conv (a IN NUMBER, b OUT NUMBER, c IN OUT "
                       "NUMBER, d OUT VARCHAR2) IS BEGIN b := a * 2; c := c + a; d := TO_CHAR(a "
                       "+ 1); END;"),
            0)
      << owner.message();
  int a = 5, b = 0, c = 1, d = 0;
  char ctext[16] = "40";
  {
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
    Prepared st(user, "BEGIN vek.c_conv(:a, :b, :c, :d); END;");
    st.bind(":a", &a, sizeof a, SQLT_INT);
    st.bind(":b", &b, sizeof b, SQLT_INT);
    st.bind(":c", ctext, sizeof ctext, SQLT_STR);
    st.bind(":d", &d, sizeof d, SQLT_INT);
    ASSERT_EQ(st.run(1), OCI_SUCCESS) << user.message();
    EXPECT_STREQ(ctext, "45");
  }
  {
    Prepared st(owner, "BEGIN vek.c_conv(:a, 3, :c, :d); END;");
    st.bind(":a", &a, sizeof a, SQLT_INT);
    st.bind(":c", &c, sizeof c, SQLT_INT);
    st.bind(":d", &d, sizeof d, SQLT_INT);
    EXPECT_EQ(st.run(1) == OCI_SUCCESS ? 0 : owner.ora(), 6550);
  }
  ASSERT_EQ(owner.exec("DROP PROCEDURE c_conv"), 0) << owner.message();
}

TEST_F(Corpus, PackageRoutinesRunForTheOwnerAndTheGranteesOnly) {
  const std::string u = other();
  const std::string spec =
      "CREATE OR REPLACE PACKAGE c_pkg AS PROCEDURE note (v IN NUMBER); END c_pkg;";
  const std::string body =
      "CREATE OR REPLACE PACKAGE BODY c_pkg AS PROCEDURE note (v IN NUMBER) IS BEGIN INSERT "
      "INTO vek.c_notes VALUES (v); END note; END c_pkg;";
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

TEST_F(Corpus, DictionaryColumns) {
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
  const std::string u = other();
  const std::string ids = "SELECT vek_row_id FROM vek.lf_data WHERE logfile_data_id = ";
  std::string upper_u = u;
  for (char& c : upper_u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
  const char* checks =
      "SELECT search_condition FROM user_constraints WHERE table_name = 'C_WR' AND "
      "constraint_type = 'C' AND search_condition NOT LIKE '%IS NOT NULL' ORDER BY 1";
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

}  // namespace
}  // namespace vek::test

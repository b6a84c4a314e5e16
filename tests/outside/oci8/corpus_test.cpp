// The statement forms the system's subsystems send, run through the call interface as they
// send them, each with the rows or the Oracle error Oracle gives. Two sessions where a grant,
// a sequence or a trigger is used by another user.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/outside/oci8/oci_fixture.h"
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
      {0, "SELECT status FROM user_constraints WHERE constraint_name = 'C_CHI_CK'", 0,
       Rows{{"ENABLED"}}},
      {0, "ALTER TABLE c_par DISABLE PRIMARY KEY CASCADE"},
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

}  // namespace
}  // namespace vek::test

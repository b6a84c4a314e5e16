// The row column of a registration and the system-maintained row-id column: added and
// numbered, renumbered over duplicates, adopted when already unique, refused for other types;
// the numbering block's commit interval.
#include <gtest/gtest.h>

#include <string>

#include "dblayer/oci8/registry/registry.h"
#include "dblayer/oci8/core/sql_string.h"
#include "tests/support/db_host.h"
#include "vek/db_registry.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::exec;
using vek::test::one;

// Leaves the other fields zero. minimum_id is 1, so numbering starts at 1 unless a test overwrites
// it. Flags 3 mark a row id kept by the system and flags 1 a column kept by the user.
TQ_REGINFO S_registration(int32_t id, const char* table, const char* column, int32_t flags) {
  TQ_REGINFO reg{};
  reg.registration_id = id;
  vek::db::store(reg.owner, sizeof reg.owner, "VEK");
  vek::db::store(reg.table_name, sizeof reg.table_name, table);
  vek::db::store(reg.rowid_column, sizeof reg.rowid_column, column);
  reg.object_flags = flags;
  reg.minimum_id = 1;
  return reg;
}

TEST(RowidFill, CommitIntervalFollowsTheAutocommitInterval) {
  const TQ_REGINFO reg = S_registration(3, "T", "OBJECTID", 3);
  struct Case {
    int32_t autocommit;
    const char* interval;
  };
  // The expected intervals fit ten times the autocommit count with a floor of 2500: 300 gives 3000
  // and 1000 gives 10000, but 100 gives 2500 and not 1000. Zero and a negative count both get
  // 100000.
  for (const Case& c : {Case{100, "2500"}, Case{0, "100000"}, Case{-1, "100000"},
                        Case{300, "3000"}, Case{1000, "10000"}}) {
    SQL_STRING sql;
    sql_string_init(&sql);
    vek::db::SqlStringGuard guard(sql);
    ASSERT_EQ(db_sql_gen_rowid_fill(&reg, c.autocommit, "VEK.T", &sql), 0);
    const std::string text = sql.text;
    // The closing "; " is part of the search, so an interval of 25000 would not pass for 2500.
    EXPECT_NE(text.find(std::string("commit_interval PLS_INTEGER := ") + c.interval + "; "),
              std::string::npos)
        << c.autocommit;
    EXPECT_NE(text.find("new_row_id VEK.T.OBJECTID%TYPE := 1; BEGIN "), std::string::npos);
    // The counter moves on only after the batch is committed, and by the rows that batch updated,
    // so the next batch continues without a gap.
    EXPECT_TRUE(text.ends_with("COMMIT; new_row_id := new_row_id + update_count; END IF; END LOOP; END; "));
  }
}

class RowidColumn : public vek::test::SessionTest {
 protected:
  // "SELECT column FROM T_ID ORDER BY NAME" as a comma list.
  static std::string values(const char* column) {
    // string_agg leaves out nulls, so a row without an id shortens the list, "10,11" instead of
    // "10,11,12", and the comparison fails.
    auto r = vek::test::Database::get().super(std::string("SELECT string_agg(") + column +
                                              "::text, ',' ORDER BY name) FROM vek.t_id");
    // An empty table gives "<null>" and a failed query "<failed>"; neither can equal a list of
    // numbers.
    return r.ok && !r.rows.empty() ? r.rows[0][0].value_or("<null>") : "<failed>";
  }
  // A failed ASSERT here returns from this helper only, not from the test that called it. One test
  // fills T_ID three times, so make_table has to cope with a table that exists.
  void fill(const std::string& columns, const std::vector<std::string>& rows) {
    ASSERT_EQ(vek::test::make_table(s(), "T_ID", columns), 0);
    for (const std::string& row : rows)
      ASSERT_EQ(exec(s(), "INSERT INTO T_ID VALUES (" + row + ")"), 0) << s()->xerr.message;
    ASSERT_EQ(DB_trans_user_commit(s()), 0);
  }
};
VEK_DATABASE_SUITE(RowidColumn);

TEST_F(RowidColumn, NewColumnIsNumberedInRowOrderAndIndexed) {
  fill("NAME VARCHAR2(8)", {"'a'", "'b'", "'c'", "'d'", "'e'"});
  ASSERT_EQ(DB_trans_set_autocommit(s(), 1000), 0);
  const TQ_REGINFO reg = S_registration(31, "T_ID", "OBJECTID", 3);
  ASSERT_EQ(DB_registered_table_add_rowid_column(s(), &reg), 0) << s()->xerr.message;
  EXPECT_EQ(values("objectid"), "1,2,3,4,5");
  // The column arrives on a table that has rows already, so NOT NULL can hold only once the five
  // rows are numbered.
  EXPECT_EQ(one("SELECT is_nullable FROM information_schema.columns WHERE table_schema = 'vek' "
                "AND table_name = 't_id' AND column_name = 'objectid'"),
            "NO");
  // The index name carries the registration id, 31 here and 32 in the next test.
  EXPECT_EQ(one("SELECT count(*) FROM pg_indexes WHERE schemaname = 'vek' AND indexname = "
                "'r31_vek_rowid_uk' AND indexdef LIKE 'CREATE UNIQUE%'"),
            "1");
}

TEST_F(RowidColumn, DuplicatesAreRenumberedAndAUniqueColumnIsLeftAlone) {
  fill("NAME VARCHAR2(8), OBJECTID INTEGER", {"'a', 7", "'b', 7", "'c', NULL"});
  TQ_REGINFO reg = S_registration(32, "T_ID", "OBJECTID", 3);
  // A start of 10 tells new numbers from old ones: 7, 7 and NULL become 10, 11 and 12, so neither
  // 7 is kept.
  reg.minimum_id = 10;
  ASSERT_EQ(DB_registered_table_add_rowid_column(s(), &reg), 0) << s()->xerr.message;
  EXPECT_EQ(values("objectid"), "10,11,12");
  EXPECT_EQ(one("SELECT count(*) FROM pg_indexes WHERE schemaname = 'vek' AND indexname = "
                "'r32_vek_rowid_uk'"),
            "1");

  // Values out of order and above minimum_id: an unwanted renumbering would give 10,11,12 instead
  // of 30,20,40.
  fill("NAME VARCHAR2(8), OBJECTID INTEGER NOT NULL", {"'a', 30", "'b', 20", "'c', 40"});
  ASSERT_EQ(exec(s(), "CREATE UNIQUE INDEX T_ID_UK ON T_ID (OBJECTID)", DB_EXEC_DDL), 0);
  ASSERT_EQ(DB_registered_table_add_rowid_column(s(), &reg), 0) << s()->xerr.message;
  EXPECT_EQ(values("objectid"), "30,20,40");

  fill("NAME VARCHAR2(8), OBJECTID VARCHAR2(8)", {"'a', 'x'"});
  EXPECT_EQ(DB_registered_table_add_rowid_column(s(), &reg), TQ_INVALID_TYPE);
}

TEST_F(RowidColumn, RowQueryColumnByPreference) {
  // NUMBER(38) has no decimals and serves as a row column like INTEGER; NUMBER(10,2) has two and
  // is refused.
  ASSERT_EQ(vek::test::make_table(s(), "T_RQ", "ID_I INTEGER, ID_N NUMBER(38), ID_F NUMBER(10,2)"), 0);
  struct Case {
    const char* table;
    const char* column;
    int32_t flags;
    int rc;
    const char* named;
  };
  const Case cases[] = {
      // The system's row id is named without a describe: the table need not exist.
      {"NO_SUCH_TABLE", "OBJECTID", 3, 0, "OBJECTID"},
      {"T_RQ", "ID_I", 1, 0, "ID_I"},
      {"T_RQ", "ID_N", 1, 0, "ID_N"},
      {"T_RQ", "ID_F", 1, TQ_NO_ROWID_COLUMN, ""},
      {"T_RQ", "", 0, TQ_NO_ROWID_COLUMN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const TQ_REGINFO reg = S_registration(33, c.table, c.column, c.flags);
    // Zeroed first, so a refused case that leaves the buffer untouched still compares equal to "".
    char column[32] = {};
    EXPECT_EQ(DB_registered_table_get_row_query_column(s(), &reg, column), c.rc);
    EXPECT_STREQ(column, c.named);
  }
}

}  // namespace

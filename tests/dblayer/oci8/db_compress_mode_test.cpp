// Compress mode of a session: the lineage index with its storage, the rollback segment that
// DEFAULTS names, and the failures of the index statement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/dblayer/oci8/dbtune_fixture.h"
#include "vek/db_session.h"
#include "vek/vek_codes.h"

namespace vek::test::dbtune {
namespace {

// Adds an empty state_lineages table to the DBTUNE fixture, since that is the table on which
// switching the compress mode on builds its index.
class CompressMode : public DbtuneTest {
 protected:
  void SetUp() override {
    DbtuneTest::SetUp();
    // The table may be left from an earlier run. A failing drop is expected when it is not, so the
    // result is ignored.
    exec(s(), "DROP TABLE state_lineages", DB_EXEC_DDL);
    ASSERT_EQ(exec(s(),
                   "CREATE TABLE state_lineages (lineage_id NUMBER(38) NOT NULL, state_id "
                   "NUMBER(38) NOT NULL)",
                   DB_EXEC_DDL),
              0)
        << s()->xerr.message;
  }

  // Asks the PostgreSQL catalogue through the administrator's connection, so the answer does not
  // come from the session under test. A failed query is recorded as a test failure and read as no
  // index.
  bool index_exists() {
    auto r = Database::get().super(
        "SELECT count(*) FROM pg_indexes WHERE schemaname = 'vek' AND indexname = "
        "'lineage_id_idx'");
    EXPECT_TRUE(r.ok) << r.message;
    return r.ok && r.rows.at(0).at(0).value_or("") == "1";
  }
};
VEK_DATABASE_SUITE(CompressMode);

TEST_F(CompressMode, AddsTheIndexOnceAndTakesTheSegmentOfDefaults) {
  ASSERT_EQ(DB_trans_set_compress_mode(s(), 1), 0) << s()->xerr.message;
  EXPECT_TRUE(index_exists());
  // Nothing in DBTUNE names a segment yet, so the switch succeeds and leaves the session without
  // one.
  EXPECT_EQ(s()->rollback_segment_set, 0);

  insert_all({{"DEFAULTS", "COMPRESS_ROLLBACK_SEGMENT", "RBS_BIG"}});
  // The index is there already.
  ASSERT_EQ(DB_trans_set_compress_mode(s(), 1), 0) << s()->xerr.message;
  EXPECT_EQ(s()->rollback_segment_set, 1);
  EXPECT_STREQ(s()->rollback_segment, "RBS_BIG");

  // Switching the mode off clears the segment flag again.
  ASSERT_EQ(DB_trans_set_compress_mode(s(), 0), 0);
  EXPECT_EQ(s()->rollback_segment_set, 0);
  EXPECT_EQ(DB_trans_set_compress_mode(nullptr, 1), TQ_NULL_ARGUMENT);
}

TEST_F(CompressMode, TheIndexStorageComesFromDataDictionaryWhenItConfiguresLineages) {
  // A failure on the built-in storage text shows which statement ran.
  ScopedEnv fault("VEKDB_OCI8_FAULTS", "1659@1-100:INITIAL 10M");
  // The fault hits statements containing INITIAL 10M, which is part of the built-in storage text.
  // An error therefore proves that the built-in text was used.
  EXPECT_EQ(DB_trans_set_compress_mode(s(), 1), TQ_DBMS_ERROR);
  EXPECT_NE(std::strstr(s()->xerr.message,
                        "(Compress is attempting to add an index to the STATES_LINEAGES table"),
            nullptr)
      << s()->xerr.message;
  EXPECT_FALSE(index_exists());

  // These DATA_DICTIONARY rows do not name the lineage table, so the built-in storage still
  // applies and the fault strikes again.
  insert_all({{"DATA_DICTIONARY", "STATES_TABLE", ""}, {"DATA_DICTIONARY", "B_STORAGE", "X"}});
  EXPECT_EQ(DB_trans_set_compress_mode(s(), 1), TQ_DBMS_ERROR);
  clear_table();
  insert_all({{"DATA_DICTIONARY", "STATE_LINEAGES_TABLE", "PCTFREE 5"}});
  // With STATE_LINEAGES_TABLE configured, the statement no longer holds the built-in text. The
  // fault is still set but finds nothing to hit.
  ASSERT_EQ(DB_trans_set_compress_mode(s(), 1), 0) << s()->xerr.message;
  EXPECT_TRUE(index_exists());
}

TEST_F(CompressMode, FailuresEndTheSwitchAndKeepTheSegment) {
  insert_all({{"DEFAULTS", "COMPRESS_ROLLBACK_SEGMENT", "RBS_BIG"}});
  {
    ScopedEnv fault("VEKDB_OCI8_FAULTS", "1031@1:lineage_id_idx");
    // Error 1031 comes back as its own number, unlike 1659 above, which is reported as
    // TQ_DBMS_ERROR.
    EXPECT_EQ(DB_trans_set_compress_mode(s(), 1), 1031);
  }
  // DEFAULTS names a segment, but the failed index ends the call before it is taken over.
  EXPECT_EQ(s()->rollback_segment_set, 0);
  ASSERT_EQ(exec(s(), "DROP TABLE vek.dbtune", DB_EXEC_DDL), 0);
  EXPECT_EQ(DB_trans_set_compress_mode(s(), 1), TQ_TABLE_NOEXIST);
}

}  // namespace
}  // namespace vek::test::dbtune

// Storage-keyword readers on the private database: a keyword merged over DEFAULTS (or
// LOGFILE_DEFAULTS), the value forms the readers accept, the raster and compress readers and
// the hit count.
#include <gtest/gtest.h>

#include <string>

#include "tests/dblayer/oci8/dbtune_fixture.h"
#include "vek/vek_codes.h"

namespace vek::test::dbtune {
namespace {

// Every test starts from the committed rows below. The expected hit counts depend on how many rows
// each keyword has, so adding or removing one here changes them: KW1 has nine, KW2 three,
// LOGFILE_DEFAULTS two and LOGFILE_USER2 one.
class DbtuneRead : public DbtuneTest {
 protected:
  void SetUp() override {
    DbtuneTest::SetUp();
    // Several values are odd on purpose, such as the leading blank in " -180.5", the newline in
    // "\n-3" and the mixed case of "  True": they test which forms the readers accept.
    insert_all({
        {"DEFAULTS", "F_STORAGE", "DEF_F"},
        {"DEFAULTS", "B_STORAGE", "DEF_B"},
        {"DEFAULTS", "GEOMETRY_STORAGE", "VEKBINARY"},
        {"DEFAULTS", "ATTRIBUTE_BINARY", "CLOB"},
        {"DEFAULTS", "SDO_INDEX", "HYBRID"},
        {"DEFAULTS", "SDO_COMMIT_INTERVAL", "2000"},
        {"DEFAULTS", "SDO_LB_1", " -180.5"},
        {"DEFAULTS", "SDO_UB_1", "180"},
        {"DEFAULTS", "SDO_LB_2", "-90"},
        {"DEFAULTS", "SDO_UB_2", "90"},
        {"DEFAULTS", "SDO_TOLERANCE_1", "0.005"},
        {"DEFAULTS", "COMPRESS_ROLLBACK_SEGMENT", "RBS_COMPRESS"},
        {"KW1", "F_STORAGE", "KW1_F"},
        {"KW1", "SDO_INDEX", "rtree"},
        {"KW1", "SDO_COMMIT_INTERVAL", "500"},
        {"KW1", "ATTRIBUTE_BINARY", "blob"},
        {"KW1", "SDO_ORDCNT", "0"},
        {"KW1", "SDO_LEVEL", "0"},
        {"KW1", "SDO_SRID", "-5"},
        {"KW1", "SDO_VERIFY", "  True"},
        {"KW1", "DIM_TOLERANCE", "-0.5"},
        {"KW2", "SDO_INDEX", "quadtree"},
        {"KW2", "SDO_VERIFY", "yes"},
        {"KW2", "SDO_LB_1", "\n-3"},
        {"DATA_DICTIONARY", "STATES_TABLE", "DD_STATES"},
        {"DATA_DICTIONARY_X", "VERSIONS_TABLE", "DDX_VERSIONS"},
        {"O'NEIL", "F_STORAGE", "QUOTED_F"},
        {"LOGFILE_DEFAULTS", "LF_STORAGE", "LFD_LF"},
        {"LOGFILE_DEFAULTS", "LD_STORAGE", "LFD_LD"},
        {"LOGFILE_USER2", "LF_STORAGE", "U2_LF"},
        {"RASTER1", "RAS_STORAGE", "R1_RAS"},
        {"DEFAULTS", "BLK_STORAGE", "DEF_BLK"},
    });
  }
};
VEK_DATABASE_SUITE(DbtuneRead);

// DEFAULTS holds 13 rows.
constexpr int kDefaultsRows = 13;

TEST_F(DbtuneRead, KeywordsMergeOverDefaults) {
  struct Case {
    const char* keyword;
    int hit_count;
    const char* f_storage;
    const char* b_storage;
    const char* sdo_index;
    int commit_interval;
    const char* attribute_binary;
    int sdo_level;
  };
  // hit_count is the keyword's own rows times 100 plus the rows of DEFAULTS: KW1 gives 9 * 100 +
  // 13 = 913, while NOSUCH gives 13. An empty keyword reads DEFAULTS as the keyword itself, giving
  // 1300. The CLOB in DEFAULTS is not taken over as ATTRIBUTE_BINARY; the result is LONG RAW.
  // SDO_LEVEL is 6 where no row sets it, but KW1's explicit 0 is kept.
  const Case cases[] = {
      {"KW1", 9 * 100 + kDefaultsRows, "KW1_F", "DEF_B", "RTREE", 500, "blob", 0},
      {"kw1", 9 * 100 + kDefaultsRows, "KW1_F", "DEF_B", "RTREE", 500, "blob", 0},
      {"KW2", 3 * 100 + kDefaultsRows, "DEF_F", "DEF_B", "HYBRID", 2000, "LONG RAW", 6},
      {"", kDefaultsRows * 100, "DEF_F", "DEF_B", "HYBRID", 2000, "LONG RAW", 6},
      {"NOSUCH", kDefaultsRows, "DEF_F", "DEF_B", "HYBRID", 2000, "LONG RAW", 6},
      // A leading part of DEFAULTS is a keyword of its own, without rows.
      {"DEF", kDefaultsRows, "DEF_F", "DEF_B", "HYBRID", 2000, "LONG RAW", 6},
      {"O'NEIL", 100 + kDefaultsRows, "QUOTED_F", "DEF_B", "HYBRID", 2000, "LONG RAW", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    DBTUNE_LAYER_CONFIG config;
    ASSERT_EQ(db_dbtune_get_layer_config(s(), &config, c.keyword), 0) << s()->xerr.message;
    EXPECT_EQ(config.hit_count, c.hit_count);
    EXPECT_STREQ(config.F_STORAGE, c.f_storage);
    EXPECT_STREQ(config.B_STORAGE, c.b_storage);
    EXPECT_STREQ(config.SDO_INDEX, c.sdo_index);
    EXPECT_EQ(config.SDO_COMMIT_INTERVAL, c.commit_interval);
    EXPECT_STREQ(config.ATTRIBUTE_BINARY, c.attribute_binary);
    EXPECT_EQ(config.SDO_LEVEL, c.sdo_level);
    EXPECT_STREQ(config.GEOMETRY_STORAGE, "VEKBINARY");
    // No row supplies this value or the three after it; they are what the reader fills in when the
    // table has rows but not these parameters.
    EXPECT_STREQ(config.SDO_LAYER_GTYPE, "POINT");
    EXPECT_EQ(config.SDO_MAXLEVEL, -1);
    EXPECT_EQ(config.SDO_NUMTILES, -1);
    EXPECT_EQ(config.SDO_VEKGRID_LEVEL1, 0);
    // The DIM_ field follows SDO_LB_1, and the leading blank in the stored text does not matter.
    EXPECT_DOUBLE_EQ(config.DIM_X_LOWER, -180.5);
    EXPECT_DOUBLE_EQ(config.SDO_LB_1, -180.5);
    EXPECT_EQ(config.dim_status, 0);
    // The table does hold a STATES_TABLE row, but under DATA_DICTIONARY, and none of these
    // keywords may pick it up.
    EXPECT_STREQ(config.STATES_TABLE, "");
  }
}

TEST_F(DbtuneRead, ValueFormsOfTheKeywordsOwnRows) {
  DBTUNE_LAYER_CONFIG kw1;
  ASSERT_EQ(db_dbtune_get_layer_config(s(), &kw1, "KW1"), 0);
  EXPECT_EQ(kw1.SDO_ORDCNT, -1);  // 0 is no ordinate count
  EXPECT_EQ(kw1.ORDCNT, -1);
  // The stored value is "-5": the sign is dropped here, whereas the bound SDO_LB_1 keeps its
  // minus.
  EXPECT_EQ(kw1.SDO_SRID, 5);
  // Leading blanks and letter case are ignored, so "  True" counts as true.
  EXPECT_EQ(kw1.SDO_VERIFY, 1);
  EXPECT_EQ(kw1.VERIFY_GEOMETRY, 1);
  EXPECT_DOUBLE_EQ(kw1.DIM_TOLERANCE, 0.5);  // the minus sign is skipped
  EXPECT_DOUBLE_EQ(kw1.SDO_TOLERANCE_1, 0.005);

  DBTUNE_LAYER_CONFIG kw2;
  ASSERT_EQ(db_dbtune_get_layer_config(s(), &kw2, "KW2"), 0);
  // "yes" is not an accepted form and leaves the field at -1, which is neither true nor false.
  EXPECT_EQ(kw2.SDO_VERIFY, -1);
  EXPECT_EQ(kw2.VERIFY_GEOMETRY, -1);
  // A newline before the number leaves the row unused; DEFAULTS' value is taken.
  EXPECT_DOUBLE_EQ(kw2.SDO_LB_1, -180.5);
}

TEST_F(DbtuneRead, DimensionStatusNeedsAllFiveSingleDimensionValues) {
  clear_table();
  // KW3 has three of the five values; DEFAULTS supplies the upper Y bound and the tolerance. The
  // status is judged after the merge, so the set is complete.
  insert_all({{"KW3", "SDO_LB_1", "1"}, {"KW3", "SDO_UB_1", "2"}, {"KW3", "SDO_LB_2", "3"},
              {"KW4", "SDO_LB_1", "1"}, {"KW4", "SDO_UB_1", "2"}, {"KW4", "SDO_LB_2", "3"},
              {"DEFAULTS", "SDO_UB_2", "4"}, {"DEFAULTS", "SDO_TOLERANCE_2", "0.1"}});
  DBTUNE_LAYER_CONFIG config;
  ASSERT_EQ(db_dbtune_get_layer_config(s(), &config, "KW3"), 0);
  EXPECT_EQ(config.dim_status, 0);
  EXPECT_DOUBLE_EQ(config.DIM_Y_UPPER, 4.0);
  EXPECT_DOUBLE_EQ(config.DIM_TOLERANCE, 0.1);
  clear_table();
  insert_all({{"KW3", "SDO_LB_1", "1"}, {"KW3", "SDO_UB_1", "2"}, {"KW3", "SDO_LB_2", "3"}});
  ASSERT_EQ(db_dbtune_get_layer_config(s(), &config, "KW3"), 0);
  // The call itself still returns 0. Missing dimensions are reported only in dim_status, which a
  // caller has to check separately.
  EXPECT_EQ(config.dim_status, TQ_SDO_DIMENSIONS_MISSING);
}

TEST_F(DbtuneRead, SystemTableClausesComeOnlyFromDataDictionaryRows) {
  DBTUNE_LAYER_CONFIG config;
  ASSERT_EQ(db_dbtune_get_layer_config(s(), &config, "DATA_DICTIONARY"), 0);
  // A count of 100 or more means that the keyword has rows of its own.
  EXPECT_GE(config.hit_count, 100);
  EXPECT_STREQ(config.STATES_TABLE, "DD_STATES");
  EXPECT_STREQ(config.B_STORAGE, "DEF_B");
  // The match is on the whole keyword: the VERSIONS_TABLE row of DATA_DICTIONARY_X must not leak
  // in through the shared beginning of the name.
  EXPECT_STREQ(config.VERSIONS_TABLE, "");

  // Other keywords that begin with DATA_DICTIONARY may carry system table clauses too.
  ASSERT_EQ(db_dbtune_get_layer_config(s(), &config, "DATA_DICTIONARY_X"), 0);
  EXPECT_STREQ(config.VERSIONS_TABLE, "DDX_VERSIONS");
}

TEST_F(DbtuneRead, EmptyOrMissingTable) {
  clear_table();
  DBTUNE_LAYER_CONFIG config;
  // An empty table is no error. With no rows at all the fallback values are not filled in either:
  // SDO_LEVEL is -1 and not 6, and SDO_LAYER_GTYPE is empty and not POINT.
  ASSERT_EQ(db_dbtune_get_layer_config(s(), &config, "KW1"), 0);
  EXPECT_EQ(config.hit_count, 0);
  EXPECT_STREQ(config.SDO_INDEX, "");
  EXPECT_STREQ(config.SDO_LAYER_GTYPE, "");
  EXPECT_EQ(config.SDO_LEVEL, -1);
  EXPECT_EQ(config.SDO_COMMIT_INTERVAL, -1);
  EXPECT_EQ(config.SDO_VEKGRID_LEVEL1, -1);

  ASSERT_EQ(exec(s(), "DROP TABLE vek.dbtune", DB_EXEC_DDL), 0);
  EXPECT_EQ(db_dbtune_get_layer_config(s(), &config, "KW1"), TQ_TABLE_NOEXIST);
  EXPECT_EQ(s()->xerr.dbms_code, 942);
  DBTUNE_COMPRESS_CONFIG compress;
  EXPECT_EQ(db_dbtune_get_compress_config(s(), &compress), TQ_TABLE_NOEXIST);
}

TEST_F(DbtuneRead, LogfileKeywordsMergeOverLogfileDefaults) {
  DBTUNE_LOGFILE_CONFIG config;
  ASSERT_EQ(db_dbtune_get_logfile_config(s(), &config, "LOGFILE_USER1"), 0);
  // LOGFILE_USER1 has no rows, so only the LOGFILE_DEFAULTS rows count and the result stays below
  // 100.
  EXPECT_GT(config.hit_count, 0);
  EXPECT_LT(config.hit_count, 100);
  EXPECT_STREQ(config.LF_STORAGE, "LFD_LF");
  EXPECT_STREQ(config.LD_STORAGE, "LFD_LD");

  ASSERT_EQ(db_dbtune_get_logfile_config(s(), &config, "LOGFILE_USER2"), 0);
  // One row of its own times 100 plus the two of LOGFILE_DEFAULTS.
  EXPECT_EQ(config.hit_count, 102);
  EXPECT_STREQ(config.LF_STORAGE, "U2_LF");
  EXPECT_STREQ(config.LD_STORAGE, "LFD_LD");
}

TEST_F(DbtuneRead, RasterKeywordsNeedRowsOfTheirOwn) {
  DBTUNE_RASTER_CONFIG config;
  ASSERT_EQ(db_dbtune_get_raster_config(s(), &config, "RASTER1"), 0);
  EXPECT_STREQ(config.RAS_STORAGE, "R1_RAS");
  EXPECT_STREQ(config.BLK_STORAGE, "DEF_BLK");
  // Unlike the layer reader, this one does not settle for DEFAULTS when the named keyword has no
  // rows.
  EXPECT_EQ(db_dbtune_get_raster_config(s(), &config, "RASTER2"), TQ_DBTUNE_KEYWORD_NOT_FOUND);
  EXPECT_EQ(db_dbtune_get_raster_config(s(), nullptr, "RASTER1"), TQ_NULL_ARGUMENT);
  EXPECT_EQ(db_dbtune_get_raster_config(s(), &config, nullptr), TQ_NULL_ARGUMENT);

  clear_table();
  insert_all({{"RASTER2", "RAS_STORAGE", "R2"}});
  // An empty keyword is not reported as missing even when DEFAULTS has no rows, and RASTER2's
  // clause must not appear in the result.
  ASSERT_EQ(db_dbtune_get_raster_config(s(), &config, ""), 0);
  EXPECT_STREQ(config.RAS_STORAGE, "");
}

TEST_F(DbtuneRead, CompressReadsTheRollbackSegmentOfDefaults) {
  DBTUNE_COMPRESS_CONFIG config;
  ASSERT_EQ(db_dbtune_get_compress_config(s(), &config), 0);
  EXPECT_EQ(config.found, 1);
  EXPECT_STREQ(config.rollback_segment, "RBS_COMPRESS");
  clear_table();
  ASSERT_EQ(db_dbtune_get_compress_config(s(), &config), 0);
  // A missing row is not an error, so found is what tells the caller whether rollback_segment can
  // be used.
  EXPECT_EQ(config.found, 0);
}

// A keyword with hundreds of parameters would carry a 16-bit count past its limit, and a
// DEFAULTS with a hundred rows would pass for rows of the keyword itself.
TEST_F(DbtuneRead, HitCountStaysTrueForManyRows) {
  clear_table();
  std::vector<Row> many;
  for (int i = 0; i < 400; ++i) many.emplace_back("MANY", "P" + std::to_string(i), "x");
  for (int i = 0; i < 150; ++i) many.emplace_back("DEFAULTS", "P" + std::to_string(i), "x");
  insert_all(many);
  DBTUNE_LAYER_CONFIG config;
  ASSERT_EQ(db_dbtune_get_layer_config(s(), &config, "MANY"), 0);
  // 400 rows times 100 is 40000, more than a signed 16-bit value can hold, so the count stops at
  // 32767.
  EXPECT_EQ(config.hit_count, 32767);
  ASSERT_EQ(db_dbtune_get_layer_config(s(), &config, "NONE"), 0);
  EXPECT_GT(config.hit_count, 0);
  // DEFAULTS has 150 rows, but its share is held below 100, so NONE does not look like a keyword
  // with rows.
  EXPECT_LT(config.hit_count, 100);
  DBTUNE_LOGFILE_CONFIG logfile;
  ASSERT_EQ(db_dbtune_get_logfile_config(s(), &logfile, "MANY"), 0);
  EXPECT_EQ(logfile.hit_count, 32767);
}

TEST_F(DbtuneRead, FetchReadsInBatchesAndOrdersEveryRowByKeyword) {
  clear_table();
  std::vector<Row> all;
  // Even numbers go to B_KW and odd ones to A_KW, 125 each. The first row inserted belongs to
  // B_KW, so a result in insertion order would fail the check below at its first row.
  for (int i = 0; i < 250; ++i)
    all.emplace_back(i % 2 == 0 ? "B_KW" : "A_KW", "P" + std::to_string(i), std::to_string(i));
  insert_all(all);
  DBTUNE_PARAM_LIST list{};
  ASSERT_EQ(db_dbtune_fetch_rows(s(), nullptr, nullptr, &list, DBTUNE_FETCH_ALL), 0);
  ASSERT_EQ(list.count, 250);
  for (int32_t i = 0; i < 125; ++i) EXPECT_STREQ(list.keyword[i], "A_KW");
  db_dbtune_param_list_free(&list);
  // The lower-case name must find the rows stored as B_KW. The list is freed before it is filled
  // again, and freeing sets its count back to 0.
  ASSERT_EQ(db_dbtune_fetch_rows(s(), "b_kw", nullptr, &list, DBTUNE_FETCH_KEYWORD), 0);
  EXPECT_EQ(list.count, 125);
  db_dbtune_param_list_free(&list);
  EXPECT_EQ(list.count, 0);
}

}  // namespace
}  // namespace vek::test::dbtune

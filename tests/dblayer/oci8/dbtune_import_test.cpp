// Import of dbtune files, export of the DBTUNE table, the built-in rows and the migration of
// old parameter names, on the private database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/dblayer/oci8/dbtune_fixture.h"
#include "vek/db_instance.h"
#include "vek/vek_codes.h"

namespace vek::test::dbtune {
namespace {

// Blocks of a dbtune file: keyword -> its parameter lines, sorted (the database decides the
// order of the rows within a keyword).
std::map<std::string, std::vector<std::string>> blocks(const std::string& text) {
  // Keywords and parameter lines are kept as spelled, so two exports compare equal only when case,
  // tabs and quotes match too. A keyword that appears twice ends up as one entry holding the lines
  // of both blocks.
  std::map<std::string, std::vector<std::string>> out;
  std::string keyword;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts: end becomes text.size(), and start then moves
    // one past it, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // rfind with position 0 matches only at the start of the line, so "# ##DEFAULTS" opens no
    // block. A bare "##" sets an empty keyword, and the lines after it are dropped until the next
    // header.
    if (line.rfind("##", 0) == 0) {
      keyword = line.substr(2);
      // Indexing alone creates the entry, so a keyword without parameter lines still shows up as a
      // block and counts in size().
      out[keyword];
    } else if (!keyword.empty() && !line.empty() && line != "END") {
      out[keyword].push_back(line);
    }
  }
  for (auto& [k, lines] : out) std::sort(lines.begin(), lines.end());
  return out;
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Compares both names with exact case. Use this rather than value_of when the question is whether
// a row exists at all.
bool has_row(const std::vector<Row>& all, const std::string& keyword,
             const std::string& parameter) {
  return std::any_of(all.begin(), all.end(), [&](const Row& r) {
    return std::get<0>(r) == keyword && std::get<1>(r) == parameter;
  });
}

std::string value_of(const std::vector<Row>& all, const std::string& keyword,
                     const std::string& parameter) {
  for (const Row& r : all) {
    if (std::get<0>(r) == keyword && std::get<1>(r) == parameter) return std::get<2>(r);
  }
  return "<none>";
}

class DbtuneImport : public DbtuneTest {
 protected:
  // Reads the file again at each call. After an export to dbtune.vek it would return the exported
  // text, so take the installed text before such an export.
  std::string installed() { return read_text(etc() / "dbtune.vek"); }

  // What the instance's import entry point does around the load: empties the table in the
  // caller's transaction and undoes that when the load fails.
  // The instance's import: truncate, then the file's rows, under one savepoint.
  int import_as_instance(const char* file, DBTUNE_FAILED_ROW* failed) {
    return DB_instance_import_dbtune(s(), file, failed);
  }
};
VEK_DATABASE_SUITE(DbtuneImport);

TEST_F(DbtuneImport, ImportExportImportKeepsEveryBlock) {
  // The two blocks are appended to the installed text and use the old one-attribute names. The
  // import folds those into clauses: F_TBLSP USERS and F_PCTFRE 10 become the single F_STORAGE row
  // checked below.
  write_text(etc() / "in.vek", installed() +
                                   "\n##LAYER_KW\nF_TBLSP USERS\nF_PCTFRE 10\nSDO_INDEX rtree\n"
                                   "SDO_LEVEL 4\nCOMMENT \"a layer keyword\"\nEND\n"
                                   "##LOGFILE_USER1\nLF_INIT 64K\nEND\n");
  DBTUNE_FAILED_ROW failed{};
  ASSERT_EQ(db_copy_dbtune_FileToTable(s(), "in.vek", &failed, 1), 0) << s()->xerr.message;
  const std::vector<Row> first = rows(s());
  EXPECT_EQ(value_of(first, "LAYER_KW", "F_STORAGE"), " TABLESPACE USERS   PCTFREE 10 ");
  EXPECT_EQ(value_of(first, "LAYER_KW", "SDO_INDEX"), "rtree");
  EXPECT_EQ(value_of(first, "LAYER_KW", "UI_TEXT"), "");
  // The block gives only LF_INIT 64K, yet the clause also carries FREELISTS 4. The blanks inside
  // the composed clauses are part of the expected text.
  EXPECT_EQ(value_of(first, "LOGFILE_USER1", "LF_STORAGE"),
            "  STORAGE (FREELISTS 4  INITIAL 64K )");
  // LAYER_KW receives an empty UI_TEXT row that its block does not have; NETWORK_DEFAULTS must not
  // receive one.
  EXPECT_FALSE(has_row(first, "NETWORK_DEFAULTS", "UI_TEXT"));
  // The installed file yields 89 rows. LAYER_KW has five lines: two merge into F_STORAGE, which
  // leaves four rows, and the added UI_TEXT makes five. LOGFILE_USER1 has one line but yields two
  // rows.
  EXPECT_EQ(first.size(), 89u + 5u + 2u);

  ASSERT_EQ(db_copy_dbtune_TableToFile(s(), "out.vek"), 0);
  const std::string exported = read_text(etc() / "out.vek");
  // The export has to be read back into an empty table, because rows left in place would collide
  // with the unique key on keyword and parameter_name.
  ASSERT_EQ(exec(s(), "DELETE FROM vek.dbtune"), 0);
  ASSERT_EQ(db_copy_dbtune_FileToTable(s(), "out.vek", &failed, 1), 0) << s()->xerr.message;
  EXPECT_EQ(rows(s()), first);
  ASSERT_EQ(db_copy_dbtune_TableToFile(s(), "again.vek"), 0);
  const auto again = blocks(read_text(etc() / "again.vek"));
  EXPECT_EQ(blocks(exported), again);
  // The six built-in keyword groups plus LAYER_KW and LOGFILE_USER1.
  EXPECT_EQ(again.size(), 8u);
  // The installed file's blocks come back as they were written.
  const auto shipped = blocks(installed());
  for (const auto& [keyword, lines] : shipped) {
    SCOPED_TRACE(keyword);
    std::vector<std::string> expected = lines;
    // The installed block has no UI_TEXT, and the import adds an empty one, which the export
    // writes as a tab and a pair of quotes. The list is sorted again because blocks() returns
    // sorted lines.
    if (keyword == "DATA_DICTIONARY") {
      expected.push_back("UI_TEXT\t\"\"");
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(again.at(keyword), expected);
  }
}

TEST_F(DbtuneImport, BlocksTakeOldAttributesFromTheirBaseWhereverItStands) {
  // The order is the point: LAYER_A stands before the defaults block and LOGFILE_USER1 before
  // LOGFILE_DEFAULTS, so resolving each block as it is read would find no base yet. The lower-case
  // "defaults" must be stored as DEFAULTS.
  write_text(etc() / "old.vek",
             "##LAYER_A\nF_TBLSP A_TS\nEND\n"
             "##defaults\nF_PCTFRE 5\nF_MINX 1\nGEOMETRY_STORAGE \"veklob\"\nEND\n"
             "##NETWORK_DEFAULTS::DESC\nF_STORAGE \"DESC_F\"\nEND\n"
             "##LOGFILE_USER1\nLF_INIT 64K\nEND\n"
             "##LOGFILE_DEFAULTS\nLF_PCTFRE 7\nEND\n"
             "##LOGFILE_USER2\nLF_NEXT 8K\nEND\n");
  DBTUNE_FAILED_ROW failed{};
  ScopedEnv verbose("VEKVERBOSE", "1");
  testing::internal::CaptureStderr();
  // The result is kept and asserted only after the capture has ended. A failing ASSERT returns at
  // once and would leave stderr captured for the next test.
  const int rc = db_copy_dbtune_FileToTable(s(), "old.vek", &failed, 1);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, 0) << s()->xerr.message;
  const std::vector<Row> all = rows(s());
  // The tablespace is LAYER_A's own; PCTFREE 5 and MINEXTENTS 1 come from the F_PCTFRE and F_MINX
  // lines of the defaults block. DEFAULTS itself gets the same clause without a tablespace.
  EXPECT_EQ(value_of(all, "LAYER_A", "F_STORAGE"),
            " TABLESPACE A_TS   PCTFREE 5   STORAGE (FREELISTS 4  MINEXTENTS 1)");
  EXPECT_EQ(value_of(all, "DEFAULTS", "F_STORAGE"),
            "  PCTFREE 5   STORAGE (FREELISTS 4  MINEXTENTS 1)");
  EXPECT_EQ(value_of(all, "DEFAULTS", "GEOMETRY_STORAGE"), "VEKLOB");
  // The index clause carries MINEXTENTS 1 like the table clause, but not PCTFREE 5.
  EXPECT_EQ(value_of(all, "DEFAULTS", "F_INDEX_FID"), "  STORAGE (FREELISTS 4  MINEXTENTS 1)");
  // Logfile keywords take their base from LOGFILE_DEFAULTS, hence PCTFREE 7 and not the 5 of
  // DEFAULTS. Each user keyword then adds only its own attribute: INITIAL 64K here, NEXT 8K for
  // LOGFILE_USER2.
  EXPECT_EQ(value_of(all, "LOGFILE_USER1", "LF_STORAGE"),
            "  PCTFREE 7   STORAGE (FREELISTS 4  INITIAL 64K )");
  EXPECT_EQ(value_of(all, "LOGFILE_USER2", "LF_STORAGE"),
            "  PCTFREE 7   STORAGE (FREELISTS 4  NEXT 8K )");
  EXPECT_EQ(value_of(all, "NETWORK_DEFAULTS::DESC", "F_STORAGE"), "DESC_F");
  EXPECT_TRUE(has_row(all, "LAYER_A", "UI_TEXT"));
  EXPECT_FALSE(has_row(all, "NETWORK_DEFAULTS::DESC", "UI_TEXT"));
  // The DESC block's F_STORAGE counts for NETWORK_DEFAULTS; the rest of it is built in.
  EXPECT_FALSE(has_row(all, "NETWORK_DEFAULTS", "F_STORAGE"));
  EXPECT_TRUE(has_row(all, "NETWORK_DEFAULTS", "B_STORAGE"));
  EXPECT_EQ(value_of(all, "DEFAULTS", "ATTRIBUTE_BINARY"), "LONGRAW");
  EXPECT_NE(printed.find("WARNING: old.vek does not contain DEFAULTS config parameter "
                         "'ATTRIBUTE_BINARY'. \n\t Inserting the default values.\n"),
            std::string::npos);
  EXPECT_NE(printed.find("WARNING: File old.vek does not contain DEFAULTS config parameter "
                         "'RAS_STORAGE'. \n"),
            std::string::npos);
  // The file never names F_STORAGE, but F_PCTFRE and F_MINX supply it, so it must not be reported
  // as missing.
  EXPECT_EQ(count(printed, "does not contain DEFAULTS config parameter 'F_STORAGE'"), 0);
}

TEST_F(DbtuneImport, AFailedRowLeavesTheTableAsItWasAndNamesTheRow) {
  DBTUNE_FAILED_ROW failed{};
  ASSERT_EQ(db_copy_dbtune_FileToTable(s(), "dbtune.vek", &failed, 1), 0);
  // KEEP does not come from the file, so a table merely refilled from dbtune.vek would differ from
  // before. insert_all also commits, which makes the imported rows part of the committed starting
  // state.
  insert_all({{"KEEP", "F_STORAGE", "kept"}});
  const std::vector<Row> before = rows(s());
  // Work the caller did earlier in the same transaction stays pending.
  ASSERT_EQ(exec(s(), "CREATE TABLE vek.caller_work (n NUMBER(5))", DB_EXEC_DDL), 0);
  // Has to follow the CREATE TABLE: Oracle commits with DDL, and this row must still be pending
  // when the import fails.
  ASSERT_EQ(exec(s(), "INSERT INTO vek.caller_work VALUES (1)"), 0);
  {
    // Raises error 1400 at the 40th call of insert_dbtune: 31 + 6 + 2 rows go through and the next
    // one fails. The scope ends the fault before the table is read again.
    ScopedEnv fault("VEKDB_OCI8_FAULTS", "1400@40:insert_dbtune");
    EXPECT_EQ(import_as_instance("dbtune.vek", &failed), TQ_DBMS_ERROR);
  }
  EXPECT_EQ(s()->xerr.dbms_code, 1400);
  // Writing order: DEFAULTS 31 rows, LOGFILE_DEFAULTS 6, then NETWORK_DEFAULTS' two texts and
  // its first clause.
  EXPECT_STREQ(failed.keyword, "NETWORK_DEFAULTS");
  EXPECT_STREQ(failed.parameter_name, "F_STORAGE");
  EXPECT_STREQ(failed.config_string,
               "PCTFREE 10 PCTUSED 90 INITRANS 4 STORAGE (FREELISTS 4 MINEXTENTS 1 PCTINCREASE 0)");
  EXPECT_EQ(rows(s()), before);
  ASSERT_EQ(db_oci_commit(s()), 0);
  // Asked through Database and not through s(), after the commit. A count of 1 shows that the
  // failed import undid its own changes and not the caller's pending insert.
  auto r = Database::get().super("SELECT count(*) FROM vek.caller_work");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.rows.at(0).at(0).value_or(""), "1");
  EXPECT_EQ(rows(s()), before);
}

TEST_F(DbtuneImport, MissingFileOrHome) {
  DBTUNE_FAILED_ROW failed{};
  ASSERT_EQ(exec(s(), "INSERT INTO vek.dbtune VALUES ('PENDING', 'F_STORAGE', 'x')"), 0);
  // The table existed: nothing is written and the caller's work stays.
  EXPECT_EQ(db_copy_dbtune_FileToTable(s(), "missing.vek", &failed, 1),
            TQ_DBTUNE_FILE_NOT_READABLE);
  EXPECT_EQ(rows(s()).size(), 1u);
  // The path leads to an existing file, but a name that steps out of the directory is refused as
  // an argument error, not as an unreadable file.
  EXPECT_EQ(db_copy_dbtune_FileToTable(s(), "../etc/dbtune.vek", &failed, 1),
            TQ_INVALID_ARGUMENT);
  {
    ScopedEnv no_home("VEKHOME", std::nullopt);
    EXPECT_EQ(db_copy_dbtune_FileToTable(s(), "dbtune.vek", &failed, 1),
              TQ_DBTUNE_FILE_NOT_READABLE);
    EXPECT_EQ(db_copy_dbtune_TableToFile(s(), "dbtune.vek"), TQ_DBTUNE_FILE_NOT_READABLE);
  }
  EXPECT_EQ(rows(s()).size(), 1u);
  // Removes the pending row so that the next case starts from an empty table.
  ASSERT_EQ(exec(s(), "DELETE FROM vek.dbtune"), 0);

  // A new table and no file: the built-in rows are written and kept.
  ScopedEnv verbose("VEKVERBOSE", "1");
  testing::internal::CaptureStderr();
  const int rc = db_copy_dbtune_FileToTable(s(), "missing.vek", &failed, 0);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The error is returned although the rows were written, so a caller passing 0 must not take a
  // failure here to mean an unchanged table.
  EXPECT_EQ(rc, TQ_DBTUNE_FILE_NOT_READABLE);
  // One warning for each built-in row, matching the 88 rows counted below.
  EXPECT_EQ(count(printed, " does not contain "), 88);
  EXPECT_NE(printed.find("WARNING: File missing.vek is not found in "), std::string::npos);
  auto r = Database::get().super("SELECT count(*) FROM vek.dbtune");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.rows.at(0).at(0).value_or(""), "88");
}

TEST_F(DbtuneImport, FileWithoutKeywordsGetsTheBuiltInRows) {
  // None of the four lines yields a row: "###" is a comment although it starts with "##", a bare
  // "##" names nothing, the third line does not start with "##", and LAST has no parameters, no
  // END and no closing newline.
  write_text(etc() / "none.vek", "### only comments\n##\n# ##DEFAULTS\n##LAST");
  DBTUNE_FAILED_ROW failed{};
  ASSERT_EQ(db_copy_dbtune_FileToTable(s(), "none.vek", &failed, 1), 0) << s()->xerr.message;
  const std::vector<Row> all = rows(s());
  EXPECT_EQ(all.size(), 88u);
  EXPECT_FALSE(has_row(all, "LAST", "UI_TEXT"));
  EXPECT_EQ(value_of(all, "DATA_DICTIONARY", "MVTABLES_MODIFIED_INDEX"),
            "INITRANS 4 STORAGE (FREELISTS 4 INITIAL  2M NEXT 1M MINEXTENTS 1 MAXEXTENTS 200) "
            "NOLOGGING");
}

TEST_F(DbtuneImport, BuiltInRowsAreWrittenOnlyWhereMarkedMissing) {
  DBTUNE_DEFAULTS_PRESENT present{};
  for (int32_t& f : present.flag) f = 1;
  present.flag[20] = 0;  // DEFAULTS GEOMETRY_STORAGE
  present.flag[19] = 0;  // DEFAULTS D_INDEX_DELETED_AT
  present.flag[60] = 0;  // NETWORK_DEFAULTS::NETWORK B_INDEX_USER, in a complete group
  // A 0 marks a group as incomplete, and only then do its flags count. Group 0 writes its two
  // missing rows; flag[60] is also 0 but lies in a group marked 1, so two rows result and not
  // three.
  int32_t groups[DBTUNE_DEFAULT_GROUPS] = {0, 1, 1, 1, 1, 1};
  DBTUNE_FAILED_ROW failed{};
  ScopedEnv verbose("VEKVERBOSE", "1");
  testing::internal::CaptureStderr();
  ASSERT_EQ(S_insert_dbtuneTab_defaults_data(s(), "SRC", groups, &failed, &present), 0);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The whole output is compared, so an extra warning fails the test. GEOMETRY_STORAGE comes first
  // although its flag index 20 is the higher one: the writing order is not the index order.
  EXPECT_EQ(printed,
            "WARNING: SRC does not contain DEFAULTS config parameter 'GEOMETRY_STORAGE'. \n\t "
            "Inserting the default values.\n"
            "WARNING: SRC does not contain DEFAULTS config parameter 'D_INDEX_DELETED_AT'. \n\t "
            "Inserting the default values.\n");
  const std::vector<Row> all = rows(s());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(value_of(all, "DEFAULTS", "GEOMETRY_STORAGE"), "VEKBINARY");

  // With each group marked complete, the flags that are still 0 have no effect and the row count
  // stays at two.
  for (int32_t& g : groups) g = 1;
  ASSERT_EQ(S_insert_dbtuneTab_defaults_data(s(), "SRC", groups, &failed, &present), 0);
  EXPECT_EQ(rows(s()).size(), 2u);

  // A row the table already holds is refused by the package and named.
  groups[0] = 0;
  // The flags for the two rows are still 0, so the call tries to insert them again. It stops at
  // GEOMETRY_STORAGE, the first in writing order.
  EXPECT_EQ(S_insert_dbtuneTab_defaults_data(s(), "SRC", groups, &failed, &present),
            TQ_NAME_IN_USE);
  EXPECT_STREQ(failed.parameter_name, "GEOMETRY_STORAGE");
  EXPECT_STREQ(s()->xerr.message, "Error executing stored procedure vek.dbtune_util.insert_dbtune");
}

TEST_F(DbtuneImport, ExportWritesBlocksAndKeepsTheOldFileWhenItFails) {
  ASSERT_EQ(db_copy_dbtune_TableToFile(s(), "empty.vek"), 0);
  EXPECT_EQ(read_text(etc() / "empty.vek"), "");

  insert_all({{"KWX", "SDO_LEVEL", "6"},
              {"kwx", "GEOMETRY_STORAGE", "VEKBINARY"},
              {"zlast", "LF_STORAGE", "PCTFREE 5"}});
  // Left uncommitted: the export runs in the same session and must include this row, writing its
  // NULL as an empty pair of quotes.
  ASSERT_EQ(exec(s(), "INSERT INTO vek.dbtune VALUES ('zlast', 'COMMENT', NULL)"), 0);
  ASSERT_EQ(db_copy_dbtune_TableToFile(s(), "dbtune.vek"), 0);
  const std::string text = read_text(etc() / "dbtune.vek");
  // Keywords that differ only in case and stand together share a block.
  EXPECT_EQ(text.substr(0, text.find("##zlast")),
            "##KWX\nSDO_LEVEL\t6\nGEOMETRY_STORAGE\t\"VEKBINARY\"\nEND\n\n");
  EXPECT_EQ(blocks(text).at("zlast"),
            (std::vector<std::string>{"COMMENT\t\"\"", "LF_STORAGE\t\"PCTFREE 5\""}));
  // The last five characters show that no blank line follows the last block.
  EXPECT_EQ(text.substr(text.size() - 5), "\nEND\n");

  ASSERT_EQ(exec(s(), "DROP TABLE vek.dbtune", DB_EXEC_DDL), 0);
  EXPECT_EQ(db_copy_dbtune_TableToFile(s(), "dbtune.vek"), TQ_TABLE_NOEXIST);
  EXPECT_EQ(read_text(etc() / "dbtune.vek"), text);
  for (const auto& entry : std::filesystem::directory_iterator(etc()))
    EXPECT_EQ(entry.path().filename().string().find(".new."), std::string::npos) << entry.path();
  // The table is gone by now, yet the result is the argument error, so the file name is checked
  // before the table is read.
  EXPECT_EQ(db_copy_dbtune_TableToFile(s(), "sub/dbtune.vek"), TQ_INVALID_ARGUMENT);
}

TEST_F(DbtuneImport, MigrationReplacesOldIndexNames) {
  struct Case {
    const char* name;
    std::vector<Row> before;
    std::vector<Row> after;  // the rows of the keywords of before, sorted
  };
  // An old clause is copied to each of its successors: F_INDEX_1 becomes three rows. D_INDEX_1
  // fills both new names unless D_INDEX_2 is there to supply D_INDEX_DELETED_AT. A_INDEX_2 has no
  // successor and disappears, rows under a lower-case keyword move to the upper-case one, and an
  // old row with an empty clause stays as it is.
  const std::vector<Case> cases = {
      {"F_INDEX_1",
       {{"LAYER1", "F_INDEX_1", "I1"}},
       {{"LAYER1", "F_INDEX_AREA", "I1"}, {"LAYER1", "F_INDEX_FID", "I1"},
        {"LAYER1", "F_INDEX_LEN", "I1"}}},
      {"B_INDEX_1 beside B_INDEX_USER",
       {{"LAYER1", "B_INDEX_1", "B1"}, {"LAYER1", "B_INDEX_USER", "U"}},
       {{"LAYER1", "B_INDEX_ROWID", "B1"}, {"LAYER1", "B_INDEX_SHAPE", "B1"},
        {"LAYER1", "B_INDEX_USER", "U"}}},
      {"A_INDEX_2", {{"LAYER1", "A_INDEX_2", "A2"}}, {}},
      {"D_INDEX_1 alone",
       {{"LAYER1", "D_INDEX_1", "D1"}},
       {{"LAYER1", "D_INDEX_DELETED_AT", "D1"}, {"LAYER1", "D_INDEX_STATE_ROWID", "D1"}}},
      {"D_INDEX_1 and D_INDEX_2",
       {{"LAYER1", "D_INDEX_1", "D1"}, {"LAYER1", "D_INDEX_2", "D2"}},
       {{"LAYER1", "D_INDEX_DELETED_AT", "D2"}, {"LAYER1", "D_INDEX_STATE_ROWID", "D1"}}},
      {"LD_INDEX_1",
       {{"LOGFILE_USER1", "LD_INDEX_1", "L1"}},
       {{"LOGFILE_USER1", "LD_INDEX_DATA_ID", "L1"}, {"LOGFILE_USER1", "LF_INDEXES", "L1"}}},
      {"lower-case keyword",
       {{"layer1", "f_index_1", "I1"}},
       {{"LAYER1", "F_INDEX_AREA", "I1"}, {"LAYER1", "F_INDEX_FID", "I1"},
        {"LAYER1", "F_INDEX_LEN", "I1"}}},
      {"empty old clause", {{"LAYER1", "F_INDEX_1", ""}}, {{"LAYER1", "F_INDEX_1", ""}}},
      {"raster names",
       {{"RASTER1", "BND_INDEX_1", "X"}, {"RASTER1", "BND_INDEX_2", "Y"}},
       {{"RASTER1", "BND_INDEX_COMPOSITE", "Y"}, {"RASTER1", "BND_INDEX_ID", "X"}}},
  };
  DBTUNE_FAILED_ROW failed{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each migration also fills in the built-in rows, so the table has to be emptied before the
    // next case.
    clear_table();
    insert_all(c.before);
    ASSERT_EQ(DB_dbtune_table_migrate(s(), &failed), 0) << s()->xerr.message;
    std::vector<Row> own;
    for (const Row& r : rows(s())) {
      // The lower-case "layer1" is included so that an old row left behind under that spelling
      // shows up as a difference.
      if (std::get<0>(r) == "LAYER1" || std::get<0>(r) == "layer1" ||
          std::get<0>(r) == "LOGFILE_USER1" || std::get<0>(r) == "RASTER1")
        own.push_back(r);
    }
    EXPECT_EQ(own, c.after);
    // The built-in keywords are complete afterwards.
    EXPECT_EQ(rows(s()).size(), 88u + c.after.size());
  }
}

TEST_F(DbtuneImport, MigrationKeepsCurrentRowsAndNamesItsSource) {
  insert_all({{"DEFAULTS", "F_INDEX_1", "OLD_F"}, {"DEFAULTS", "UI_TEXT", ""}});
  DBTUNE_FAILED_ROW failed{};
  ScopedEnv verbose("VEKVERBOSE", "1");
  testing::internal::CaptureStderr();
  ASSERT_EQ(DB_dbtune_table_migrate(s(), &failed), 0) << s()->xerr.message;
  const std::string printed = testing::internal::GetCapturedStderr();
  const std::vector<Row> all = rows(s());
  EXPECT_EQ(value_of(all, "DEFAULTS", "F_INDEX_FID"), "OLD_F");
  EXPECT_FALSE(has_row(all, "DEFAULTS", "F_INDEX_1"));
  EXPECT_EQ(all.size(), 88u);
  // DEFAULTS has 31 built-in rows, of which UI_TEXT is present, leaving 30. The three F_INDEX rows
  // made from F_INDEX_1 need no warning either, so 87 - 3 = 84 rows are reported, and with the
  // four existing ones the table holds 88.
  EXPECT_EQ(count(printed, "DBTUNE does not contain "), 30 + 6 + 21 + 10 + 10 + 10 - 3);

  // A second run changes nothing.
  ASSERT_EQ(DB_dbtune_table_migrate(s(), &failed), 0);
  EXPECT_EQ(rows(s()), all);

  // Without the table the first phase ends quietly and the second cannot read.
  ASSERT_EQ(exec(s(), "DROP TABLE vek.dbtune", DB_EXEC_DDL), 0);
  EXPECT_EQ(DB_dbtune_table_migrate(s(), &failed), TQ_TABLE_NOEXIST);
  EXPECT_EQ(DB_dbtune_table_migrate(nullptr, &failed), TQ_NULL_ARGUMENT);
}

}  // namespace
}  // namespace vek::test::dbtune

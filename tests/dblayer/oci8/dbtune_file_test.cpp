// The dbtune file parser: one keyword block read into the keyword records and the parameter
// list, the value forms and their checks, quoted continuations and block ends; and the clause
// texts that the old per-attribute values give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/vek_codes.h"

namespace {

// Holds what one parse leaves behind. The list keeps the parameters in file order with repeats,
// whereas the three records hold one value for each field. An rc of 0 also covers a header with
// nothing after it, and next_line stays empty at the end of the file.
struct Parsed {
  DBTUNE_LAYER_CONFIG layer;
  DBTUNE_LOGFILE_CONFIG logfile;
  DBTUNE_RASTER_CONFIG raster;
  std::vector<std::pair<std::string, std::string>> list;
  int rc = 0;
  std::string next_line;  // what the file holds right after the block
};

// Parses the first block of text (its first line is the header) as the import does.
std::unique_ptr<Parsed> parse(std::string text) {
  auto p = std::make_unique<Parsed>();
  // The records must be reset before the block is read, because parameters that are absent or
  // refused leave their fields untouched. The checks for -1 and for empty strings depend on this.
  S_init_layer_config(&p->layer);
  S_init_logfile_config(&p->logfile);
  S_init_raster_config(&p->raster);
  // The stream reads straight from the string's own buffer, so text is taken by value and must not
  // change or go away before fclose.
  FILE* f = fmemopen(text.data(), text.size(), "r");
  char line[DBTUNE_LINE_SIZE];
  // One byte more than the size passed to the header function, which leaves room for the
  // terminator after a keyword of full length.
  char keyword[DBTUNE_KEYWORD_SIZE + 1];
  EXPECT_TRUE(db_dbtune_read_line(f, line));
  EXPECT_TRUE(db_dbtune_header_keyword(line, keyword, DBTUNE_KEYWORD_SIZE)) << line;
  DBTUNE_PARAM_LIST list{};
  // The parser expects the first line after the header to be in line already and reads the
  // following ones from the file itself. If there is no such line, it is not called at all.
  if (db_dbtune_read_line(f, line))
    p->rc = db_read_dbtuneFile_paramsForAKeyword(nullptr, f, &p->layer, &p->logfile, &p->raster,
                                                 0, keyword, &list, line);
  for (int32_t i = 0; i < list.count; ++i) {
    EXPECT_STREQ(list.keyword[i], keyword);
    // The entries are copied into strings here because the list's own memory is released right
    // after the loop.
    p->list.emplace_back(list.parameter_name[i], list.config_string[i]);
  }
  db_dbtune_param_list_free(&list);
  // One more read shows where the parser stopped. For a block ended by END this is the line after
  // it, so a parser that read too far or too little is noticed.
  if (db_dbtune_read_line(f, line)) p->next_line = line;
  std::fclose(f);
  return p;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// One table row: the block's text, the parameter list it must give in exact order, and an optional
// check of the records. A null check means that the list says enough.
struct Case {
  const char* name;
  std::string text;
  Entries listed;
  std::function<void(const Parsed&)> check;
};

TEST(DbtuneFile, BlocksAndValueForms) {
  const Case cases[] = {
      {"empty block", "##DEFAULTS\nEND\n", {}, [](const Parsed& p) {
         EXPECT_EQ(p.layer.hit_count, 0);
       }},
      {"unquoted clause keeps its blanks", "##K\nF_STORAGE\tPCTFREE 10  INITRANS 4 \nEND\n",
       {{"F_STORAGE", "PCTFREE 10  INITRANS 4 "}},
       [](const Parsed& p) {
         // Blanks inside and at the end of an unquoted value belong to it. Only the separator
         // after the name and the line end are removed.
         EXPECT_STREQ(p.layer.F_STORAGE, "PCTFREE 10  INITRANS 4 ");
         // In these cases hit_count grows by 100 for each accepted parameter, so one gives 100
         // here and two give 200 further down.
         EXPECT_EQ(p.layer.hit_count, 100);
       }},
      {"empty quotes", "##K\nF_STORAGE\t\"\"\nEND\n", {}, [](const Parsed& p) {
         // Empty quotes count as no value: nothing is listed, the field stays empty and hit_count
         // does not move.
         EXPECT_STREQ(p.layer.F_STORAGE, "");
         EXPECT_EQ(p.layer.hit_count, 0);
       }},
      {"quoted continuation", "##K\nF_STORAGE\t\"PCTFREE 10\n  INITRANS 4\n\tSTORAGE (X)\"\nEND\n",
       {{"F_STORAGE", "PCTFREE 10 INITRANS 4  STORAGE (X) "}},
       [](const Parsed& p) {
         // Each continuation line loses its leading whitespace, gets one blank in front, and has
         // its line end or closing quote replaced by another blank. So "INITRANS 4" is followed by
         // two blanks, and the text ends with one.
         EXPECT_STREQ(p.layer.F_STORAGE, "PCTFREE 10 INITRANS 4  STORAGE (X) ");
       }},
      {"unclosed quote ends at a parameter name",
       "##K\nF_STORAGE\t\"PCTFREE 10\nF_INDEX_FID\tINITRANS 2\nEND\n",
       {{"F_STORAGE", "PCTFREE 10"}, {"F_INDEX_FID", "INITRANS 2"}},
       [](const Parsed& p) {
         // The quote is never closed, but the next line begins with a known parameter name, which
         // ends the value. That line is then read as a parameter of its own instead of being
         // swallowed by the clause.
         EXPECT_STREQ(p.layer.F_STORAGE, "PCTFREE 10");
         EXPECT_STREQ(p.layer.F_INDEX_FID, "INITRANS 2");
         EXPECT_EQ(p.layer.hit_count, 200);
       }},
      {"a comment cuts a quoted value, which continues",
       "##K\nF_STORAGE\t\"PCTFREE 10 # why\n INITRANS 4\"\nEND\n",
       {{"F_STORAGE", "PCTFREE 10  INITRANS 4 "}}, nullptr},
      {"an opening quote at the line end", "##K\nB_STORAGE\t\"\nPCTFREE 5\"\nEND\n",
       {{"B_STORAGE", "\n PCTFREE 5 "}}, nullptr},
      {"integer checks",
       "##K\nF_PCTFRE\t100\nF_ITRANS 0\nF_ITRANS 256\nF_MAXTRS 255\nF_PCTI\t-5\nF_PCTFREE 10\nEND\n",
       {{"F_MAXTRS", "255"}, {"F_PCTI", "5"}, {"F_PCTFREE", "10"}},
       [](const Parsed& p) {
         // Both 0 and 256 are refused for F_ITRANS, so the field keeps its reset value of -1. A
         // refused value is skipped and does not make the parse fail.
         EXPECT_EQ(p.layer.F_ITRANS, -1);
         EXPECT_EQ(p.layer.F_MAXTRS, 255);
         // The sign is dropped: -5 is stored and listed as 5.
         EXPECT_EQ(p.layer.F_PCTI, 5);
         // F_PCTFREE is a second name for the F_PCTFRE field. The earlier F_PCTFRE line with 100
         // was refused, so the 10 comes from the second name, and the list shows the name as it
         // was written.
         EXPECT_EQ(p.layer.F_PCTFRE, 10);
         // Three of the six lines were accepted, which gives 3 × 100.
         EXPECT_EQ(p.layer.hit_count, 300);
       }},
      {"extent words", "##K\nF_MAXX unlimited\nA_MAXX 0\nS_MAXX 10M\nN_MAXX UNLIMITED\nEND\n",
       {{"F_MAXX", "unlimited"}, {"S_MAXX", "10M"}},
       [](const Parsed& p) {
         EXPECT_STREQ(p.layer.F_MAXX, "unlimited");
         // A maximum of 0 extents is refused, so the field stays empty and the list has no entry
         // for it.
         EXPECT_STREQ(p.layer.A_MAXX, "");
         // N_MAXX is a number field, unlike F_MAXX, so the word UNLIMITED is refused here and the
         // reset value of -1 remains.
         EXPECT_EQ(p.layer.N_MAXX, -1);
       }},
      {"enumerated words",
       "##K\nSDO_INDEX rtree\nSDO_LAYER_GTYPE LINE\nGEOMETRY_STORAGE \"veklob\"\nEND\n",
       {{"SDO_INDEX", "rtree"}, {"GEOMETRY_STORAGE", "VEKLOB"}},
       [](const Parsed& p) {
         // The record holds the word in upper case while the list keeps "rtree" as written.
         // GEOMETRY_STORAGE differs: its list entry is in upper case too, and without the quotes.
         EXPECT_STREQ(p.layer.SDO_INDEX, "RTREE");
         // LINE is not an accepted word for this parameter, so the field stays empty and nothing
         // is listed.
         EXPECT_STREQ(p.layer.SDO_LAYER_GTYPE, "");
         EXPECT_STREQ(p.layer.GEOMETRY_STORAGE, "VEKLOB");
       }},
      {"unknown index kind", "##K\nSDO_INDEX quadtree\nEND\n", {}, [](const Parsed& p) {
         EXPECT_STREQ(p.layer.SDO_INDEX, "");
       }},
      {"flag words", "##K\nSDO_VERIFY \"true\"\nEND\n", {{"SDO_VERIFY", "TRUE"}},
       [](const Parsed& p) {
         EXPECT_EQ(p.layer.SDO_VERIFY, 1);
         // One parameter sets two fields, so code that reads either name sees the same flag.
         EXPECT_EQ(p.layer.VERIFY_GEOMETRY, 1);
       }},
      {"reals", "##K\nSDO_LB_1 -180\nDIM_TOLERANCE -0.5\nDIM_X_UPPER -0.5\nEND\n",
       {{"SDO_LB_1", "-180.000000"}, {"DIM_TOLERANCE", "0.500000"}, {"DIM_X_UPPER", "-0.500000"}},
       [](const Parsed& p) {
         EXPECT_DOUBLE_EQ(p.layer.SDO_LB_1, -180.0);
         // SDO_LB_1 and DIM_X_LOWER are two names for the same bound, and giving the first fills
         // both fields.
         EXPECT_DOUBLE_EQ(p.layer.DIM_X_LOWER, -180.0);
         // A tolerance loses its sign, so -0.5 becomes 0.5, but a bound keeps it, as DIM_X_UPPER
         // does on the next line. The list shows reals with six decimals.
         EXPECT_DOUBLE_EQ(p.layer.DIM_TOLERANCE, 0.5);
         EXPECT_DOUBLE_EQ(p.layer.DIM_X_UPPER, -0.5);
         // An entry of dim_given is 0 once its value was given and -1 before. The three parameters
         // of this block mark entries 0, 1 and 4, and entry 2 stays unset.
         EXPECT_EQ(p.layer.dim_given[0], 0);
         EXPECT_EQ(p.layer.dim_given[1], 0);
         EXPECT_EQ(p.layer.dim_given[2], -1);
         EXPECT_EQ(p.layer.dim_given[4], 0);
       }},
      {"index tablespace of a log-file keyword", "##LOGFILE_USER1\nINDEX_TABLESPACE IDX\nEND\n",
       {{"INDEX_TABLESPACE", "IDX"}},
       [](const Parsed& p) {
         // A keyword that begins with LOGFILE_ sends the value to the log-file record and leaves
         // the layer record empty.
         EXPECT_STREQ(p.logfile.INDEX_TABLESPACE, "IDX");
         EXPECT_STREQ(p.layer.INDEX_TABLESPACE, "");
       }},
      {"index tablespace of a mixed-case keyword", "##Logfile_user1\nINDEX_TABLESPACE IDX\nEND\n",
       {{"INDEX_TABLESPACE", "IDX"}},
       [](const Parsed& p) {
         // The prefix is compared with case, so "Logfile_user1" is treated as an ordinary keyword
         // and its value goes to the layer record.
         EXPECT_STREQ(p.logfile.INDEX_TABLESPACE, "");
         EXPECT_STREQ(p.layer.INDEX_TABLESPACE, "IDX");
       }},
      {"system clauses outside DATA_DICTIONARY", "##DEFAULTS\nSTATES_TABLE\tX\nEND\n",
       {{"STATES_TABLE", "X"}},
       [](const Parsed& p) {
         // Outside DATA_DICTIONARY the clause is listed and counted, but it is not stored in the
         // layer record. The next case shows it stored, even with the parameter name in lower
         // case.
         EXPECT_STREQ(p.layer.STATES_TABLE, "");
         EXPECT_EQ(p.layer.hit_count, 100);
       }},
      {"system clauses in DATA_DICTIONARY", "##DATA_DICTIONARY\nstates_table\tX\nEND\n",
       {{"states_table", "X"}},
       [](const Parsed& p) { EXPECT_STREQ(p.layer.STATES_TABLE, "X"); }},
      {"a parameter given twice", "##K\nF_STORAGE\tA\nF_STORAGE\tB\nEND\n",
       {{"F_STORAGE", "A"}, {"F_STORAGE", "B"}},
       [](const Parsed& p) { EXPECT_STREQ(p.layer.F_STORAGE, "B"); }},
      {"a block without END runs through the next header",
       "##K\nF_STORAGE\tA\n##L\nS_STORAGE\tB\nEND\nAFTER\n",
       {{"F_STORAGE", "A"}, {"S_STORAGE", "B"}},
       [](const Parsed& p) { EXPECT_EQ(p.next_line, "AFTER\n"); }},
      {"end of file inside a quoted clause", "##K\nF_STORAGE\t\"PCTFREE 10\n INITRANS 4",
       {{"F_STORAGE", "PCTFREE 10 INITRANS 4 "}},
       [](const Parsed& p) { EXPECT_EQ(p.rc, 0); }},
      {"a word beginning with END ends the block", "##K\nENDING\nF_STORAGE\tA\n", {},
       [](const Parsed& p) { EXPECT_EQ(p.next_line, "F_STORAGE\tA\n"); }},
      {"a continuation stops only at END itself",
       "##K\nF_STORAGE\t\"A\nENDING\n\"\nend\nAFTER\n", {{"F_STORAGE", "A ENDING   "}},
       [](const Parsed& p) { EXPECT_EQ(p.next_line, "AFTER\n"); }},
      {"carriage returns belong to the line end", "##K\r\nF_STORAGE\tA B\r\nF_INIT 1M\r\nEND\r\n",
       {{"F_STORAGE", "A B"}, {"F_INIT", "1M"}}, nullptr},
      {"unknown names and names without a value",
       "##K\nNO_SUCH_NAME 1\nF_STORAGE\nF_INIT\n\n# note\n  ##X\nF_NEXT 2M\nEND\n",
       {{"F_NEXT", "2M"}}, nullptr},
      {"the last line needs no line end", "##K\nSDO_LEVEL 7", {{"SDO_LEVEL", "7"}},
       [](const Parsed& p) { EXPECT_EQ(p.layer.SDO_LEVEL, 7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = parse(c.text);
    // Every case expects 0, including those with refused values, unknown names or a missing END.
    EXPECT_EQ(p->rc, 0);
    EXPECT_EQ(p->list, c.listed);
    // A std::function made from nullptr is empty, and calling it would throw, so it is tested
    // first.
    if (c.check) c.check(*p);
  }
}

TEST(DbtuneFile, LongLinesAreReadInPiecesAndValuesCutToTheirFields) {
  const std::string long_clause(3000, 'x');
  const auto p = parse("##K\nF_STORAGE\t" + long_clause + "\nF_TBLSP " + std::string(40, 't') +
                       "\nEND\n");
  // The first 2111 characters make one line, its clause cut to the field; the rest is a line
  // without a parameter name.
  EXPECT_EQ(std::string(p->layer.F_STORAGE), std::string(DBTUNE_CLAUSE_SIZE - 1, 'x'));
  // By the same rule 40 characters are cut to 31.
  EXPECT_EQ(std::string(p->layer.F_TBLSP), std::string(31, 't'));
  // Exactly two entries show that the overflow of the long line was not taken for a parameter, and
  // that reading went on correctly with F_TBLSP after it.
  ASSERT_EQ(p->list.size(), 2u);
}

TEST(DbtuneFile, HeadersNameTheirKeyword) {
  struct HeaderCase {
    const char* line;
    const char* keyword;  // null: no header
  };
  // Whitespace before the ## is allowed, and the keyword ends at the first blank after it. A blank
  // directly after ## is kept as part of the keyword, while a third # or an empty name means that
  // the line is no header.
  const HeaderCase cases[] = {{"##DEFAULTS\n", "DEFAULTS"},
                              {"  \t##K1 trailing text\n", "K1"},
                              {"### comment\n", nullptr},
                              {"##\n", nullptr},
                              {"## K\n", " K"},
                              {"# ##K\n", nullptr},
                              {"##AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDD\n",
                               "AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDD"}};
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.line);
    char keyword[DBTUNE_KEYWORD_SIZE + 1] = {};
    // The length passed is the number of characters kept, not the buffer size. The last row has a
    // longer name to show the cut.
    const bool header = db_dbtune_header_keyword(c.line, keyword, DBTUNE_KEYWORD_SIZE);
    EXPECT_EQ(header, c.keyword != nullptr);
    if (c.keyword != nullptr) {
      EXPECT_STREQ(keyword, c.keyword);
    }
  }
}

TEST(DbtuneFile, ResetRecordsHoldTheirUnsetValues) {
  auto layer = std::make_unique<DBTUNE_LAYER_CONFIG>();
  // Fills the record with a byte pattern that is neither 0 nor -1, so a field that the reset
  // forgets shows up as a wrong value.
  std::memset(layer.get(), 0x5a, sizeof *layer);
  S_init_layer_config(layer.get());
  EXPECT_EQ(layer->hit_count, 0);
  EXPECT_STREQ(layer->F_STORAGE, "");
  EXPECT_EQ(layer->F_MINX, -1);
  EXPECT_EQ(layer->SDO_VEKGRID_LEVEL2, -1);
  // Not every number uses -1 for unset: SDO_SRID is 0 after the reset.
  EXPECT_EQ(layer->SDO_SRID, 0);
  EXPECT_DOUBLE_EQ(layer->SDO_TOLERANCE_4, -1.0);
  EXPECT_EQ(layer->dim_given[3], -1);
  EXPECT_EQ(layer->dim_status, TQ_SDO_DIMENSIONS_MISSING);
}

// Clause rows of one parsed block, as the import writes them.
std::map<std::string, std::string> clause_rows(const std::string& text) {
  // The parse result does not keep the keyword, so it is read from the header again below. Passing
  // the whole text works because the keyword ends at the line end.
  const auto p = parse(text);
  char keyword[DBTUNE_KEYWORD_SIZE + 1];
  db_dbtune_header_keyword(text.c_str(), keyword, DBTUNE_KEYWORD_SIZE);
  // A map makes the comparison independent of the order in which the rows are produced.
  std::map<std::string, std::string> out;
  for (const DBTUNE_CLAUSE_ROW& r :
       db_dbtune_clause_rows(keyword, &p->layer, &p->logfile, &p->raster))
    out[r.parameter] = r.text;
  return out;
}

// Whole maps are compared, so a row that should not exist fails a case just as a missing one does,
// and blanks inside the texts count as well.
TEST(DbtuneClauses, OldAttributesGiveTheseClauseTexts) {
  using Rows = std::map<std::string, std::string>;
  // The clause begins and ends with a blank, and INDEX_TABLESPACE alone gives this same text to
  // all eight index parameters.
  const std::string tbs = " TABLESPACE IDX ";
  // A clause given directly wins over the old attributes: with F_STORAGE present, F_TBLSP and
  // F_INIT appear nowhere. Otherwise the text is built from the values that are set, and any
  // STORAGE part starts with FREELISTS 4. Indexes take their own sizes but share other table
  // values: in the full case F_INIT 1M and F_IX1_INIT 64K give INITIAL 1M for the table and
  // INITIAL 64K for its indexes, while INITRANS 4 appears in both.
  const struct {
    const char* name;
    std::string block;
    Rows rows;
  } cases[] = {
      {"own clause wins", "##K\nF_STORAGE\tOWN\nF_TBLSP T\nF_INIT 1M\nEND\n",
       {{"F_STORAGE", "OWN"}}},
      {"older index name", "##K\nF_INDEX_1\tOLD\nEND\n",
       {{"F_INDEX_FID", "OLD"}, {"F_INDEX_AREA", "OLD"}, {"F_INDEX_LEN", "OLD"}}},
      {"A_INDEX_2 is used for nothing", "##K\nA_INDEX_2\tOLD\nEND\n", {}},
      {"the old A family is the business table", "##K\nA_TBLSP USERS\nEND\n",
       {{"B_STORAGE", " TABLESPACE USERS "}}},
      {"index tablespace", "##K\nINDEX_TABLESPACE IDX\nEND\n",
       {{"F_INDEX_FID", tbs}, {"F_INDEX_AREA", tbs}, {"F_INDEX_LEN", tbs},
        {"B_INDEX_ROWID", tbs}, {"B_INDEX_SHAPE", tbs}, {"B_INDEX_USER", tbs},
        {"S_INDEX_ALL", tbs}, {"S_INDEX_SP_FID", tbs}}},
      {"minimum extents only", "##K\nF_MINX 2\nEND\n",
       {{"F_STORAGE", "  STORAGE (FREELISTS 4  MINEXTENTS 2)"},
        {"F_INDEX_FID", "  STORAGE (FREELISTS 4  MINEXTENTS 2)"},
        {"F_INDEX_AREA", "  STORAGE (FREELISTS 4  MINEXTENTS 2)"},
        {"F_INDEX_LEN", "  STORAGE (FREELISTS 4  MINEXTENTS 2)"}}},
      {"index PCTFREE only", "##K\nF_IX1_PCTFRE 20\nEND\n",
       {{"F_INDEX_FID", "  PCTFREE 20   STORAGE (FREELISTS 4 )"},
        {"F_INDEX_AREA", "  PCTFREE 20   STORAGE (FREELISTS 4 )"},
        {"F_INDEX_LEN", "  PCTFREE 20   STORAGE (FREELISTS 4 )"}}},
      {"the two grid-index indexes", "##K\nS_MINX 1\nEND\n",
       {{"S_STORAGE", "  STORAGE (FREELISTS 4  MINEXTENTS 1)"},
        {"S_INDEX_ALL", "  STORAGE (FREELISTS 4 MINEXTENTS 1)"},
        {"S_INDEX_SP_FID", "  STORAGE (FREELISTS 4  MINEXTENTS 1)"}}},
      {"tablespace and PCTFREE", "##K\nF_TBLSP USERS\nF_PCTFRE 10\nEND\n",
       {{"F_STORAGE", " TABLESPACE USERS   PCTFREE 10 "}}},
      {"every table attribute",
       "##K\nF_TBLSP T\nF_INIT 1M\nF_NEXT 2M\nF_MINX 1\nF_MAXX UNLIMITED\nF_PCTI 0\n"
       "F_ITRANS 4\nF_MAXTRS 8\nF_PCTUSD 80\nF_IX1_INIT 64K\nEND\n",
       {{"F_STORAGE",
         " TABLESPACE T   PCTUSED 80 INITRANS 4 MAXTRANS 8   STORAGE (FREELISTS 4  INITIAL 1M  "
         "NEXT 2M  MINEXTENTS 1 MAXEXTENTS UNLIMITED PCTINCREASE 0)"},
        {"F_INDEX_FID",
         "  INITRANS 4 MAXTRANS 8   STORAGE (FREELISTS 4  INITIAL 64K  MINEXTENTS 1 MAXEXTENTS "
         "UNLIMITED PCTINCREASE 0)"},
        {"F_INDEX_AREA",
         "  INITRANS 4 MAXTRANS 8   STORAGE (FREELISTS 4  INITIAL 64K  MINEXTENTS 1 MAXEXTENTS "
         "UNLIMITED PCTINCREASE 0)"},
        {"F_INDEX_LEN",
         "  INITRANS 4 MAXTRANS 8   STORAGE (FREELISTS 4  INITIAL 64K  MINEXTENTS 1 MAXEXTENTS "
         "UNLIMITED PCTINCREASE 0)"}}},
      {"spatial index tablespace", "##K\nSDO_TABLESPACE SPX\nEND\n",
       {{"SDO_INDEX_SHAPE", "  TABLESPACE = SPX "}}},
      {"spatial index storage", "##K\nSDO_TABLESPACE SPX\nSDO_INITIAL 10\nSDO_BTREE_NEXT 5\nEND\n",
       {{"SDO_INDEX_SHAPE", "  TABLESPACE = SPX,INITIAL = 10,BTREE_NEXT = 5 "}}},
      {"values that give no clause",
       "##K\nN_TBLSP T\nN_MINX 1\nDSET_TABLESPACE D\nTEMP_TABLESPACE X\nF_CLSTR C\nEND\n", {}},
      {"log-file tables", "##LOGFILE_U\nLF_INIT 64K\nLD_PCTFRE 5\nLD_IX2_NEXT 8K\nEND\n",
       {{"LF_STORAGE", "  STORAGE (FREELISTS 4  INITIAL 64K )"},
        {"LD_STORAGE", "  PCTFREE 5 "},
        {"LF_INDEXES", "  PCTFREE 5 "},
        {"LD_INDEX_DATA_ID", "  PCTFREE 5 "},
        {"LD_INDEX_ROWID", "  PCTFREE 5   STORAGE (FREELISTS 4  NEXT 8K )"}}},
      {"system tables only for DATA_DICTIONARY",
       "##DATA_DICTIONARY\nSTATES_TABLE\tST\nB_STORAGE\tB\nEND\n",
       {{"STATES_TABLE", "ST"}, {"B_STORAGE", "B"}}},
      {"raster clauses and their older names", "##K\nRAS_INDEX_1\tR1\nBND_INDEX_2\tB2\nEND\n",
       {{"RAS_INDEX_ID", "R1"}, {"BND_INDEX_COMPOSITE", "B2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clause_rows(c.block), c.rows);
  }
}

}  // namespace

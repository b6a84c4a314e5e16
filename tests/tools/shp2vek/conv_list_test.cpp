// Column definitions parsed in their type domains, column-definition files, and the mapping of
// shapefile fields onto column definitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outside/vekbase/vekbase.h"
#include "tools/shp2vek/column_map.h"
#include "tools/shp2vek/conv_list.h"
#include "vek/vek_types.h"

namespace {

// Collects what the list module and the base library's messages write.
struct Output {
  // The hooks below are lambdas that capture nothing, so what they collect has to sit in static
  // members. They outlive each Output object, which is why the constructor clears them before
  // installing the hooks.
  static std::string printed;
  static std::string errors;
  static std::vector<std::string> messages;
  Output() {
    printed.clear();
    errors.clear();
    messages.clear();
    set_print_hook([](FILE*, const char* text) {
      printed += text;
      return 0;
    });
    // Each report is kept as code, colon, text and a closing bar, so one string comparison checks
    // the code, the wording and the number of reports.
    set_error_hook([](FILE*, int code, const char* text) {
      errors += std::to_string(code) + ":" + text + "|";
      return 0;
    });
    vekbase_set_message_hook([](int, const char* text, void*) { messages.emplace_back(text); }, nullptr);
  }
  // The hooks are global to the modules. Without this reset they would keep collecting output from
  // tests that declare no Output.
  ~Output() {
    set_print_hook(nullptr);
    set_error_hook(nullptr);
    vekbase_set_message_hook(nullptr, nullptr);
  }
};
std::string Output::printed;
std::string Output::errors;
std::vector<std::string> Output::messages;

struct ParseCase {
  int domain;
  const char* text;
  int result;
  const char* name;
  // In the expected values, width 0 and decimals -1 stand for "not given", and nulls is 1 unless
  // the text says NOT_NULL.
  int type, width, decimals, nulls, index, given;
};

TEST(ColumnDefinitions, ParseInTheirDomains) {
  const ParseCase cases[] = {
      {3, "AREA_M double 12 3 NOT_NULL", 0, "AREA_M", 4, 12, 3, 0, 0, 54},
      {3, "AREA_M DOUBLE", 0, "AREA_M", 4, 0, -1, 1, 0, 22},
      {3, "N d", 0, "N", 4, 0, -1, 1, 0, 22},  // "d" is first a prefix of DBL
      {3, "N s", 0, "N", 1, 0, -1, 1, 0, 22},  // and "s" of SMALLINT
      {3, "N TQ_STRING(40) INDEX NULL", 0, "N", 5, 40, -1, 1, 1, 53},
      {3, "N string 40 idx trailing words", 0, "N", 5, 40, -1, 1, 1, 53},
      {3, "N NOT_NULL", 0, "N", 0, 0, -1, 0, 0, 21},
      {3, "\"my name\" long", 0, "my name", 2, 0, -1, 1, 0, 22},
      {3, "NEWNAME", 0, "NEWNAME", 0, 0, -1, 1, 0, 11},
      {3, "", 0, "", 0, 0, -1, 1, 0, 0},
      {3, "# only a comment", 0, "", 0, 0, -1, 1, 0, 10},
      {3, "N varchar", -53, "N", 0, 0, -1, 1, 0, 0},
      {3, "N integer 99999999999", -56, "N", 2, 0, -1, 1, 0, 0},
      {3, "\"unclosed name", -1, "", 0, 0, -1, 1, 0, 0},
      {1, "N numeric 10 2", 0, "N", 78, 10, 2, 1, 0, 44},
      {1, "N DB_CHR 8", 0, "N", 67, 8, -1, 1, 0, 33},
      {2, "N binary 6", -56, "N", 5, 4, -1, 1, 0, 33},  // parsed, then refused to the loader
      {5, "N long", -66, "", 0, 0, -1, 1, 0, 0},
  };
  for (const ParseCase& c : cases) {
    COL_CONV_ENTRY e;
    SCOPED_TRACE(c.text);
    ASSERT_EQ(col_def_parse(c.domain, 1, c.text, &e, 0), c.result);
    // For definitions that fail to parse only the result code is compared; the other values in
    // their rows are not checked. The domain 2 row is the exception: it returns -56 with the entry
    // filled in, so its type 5 and width 4 are checked too.
    if (c.result == -53 || c.result == -1 || c.result == -66 || (c.result == -56 && c.domain != 2)) continue;
    EXPECT_STREQ(e.new_name, c.name);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.width, c.width);
    EXPECT_EQ(e.decimals, c.decimals);
    EXPECT_EQ(e.nulls_allowed, c.nulls);
    EXPECT_EQ(e.index, c.index);
    EXPECT_EQ(e.given_parts, c.given);
  }
  COL_CONV_ENTRY generic;
  // The call passes domain 3, yet the entry comes back with domain 4. A type number such as 10
  // therefore has to be read together with the entry's own domain, not the one passed in.
  ASSERT_EQ(col_def_parse(3, 0, "X TBL_LOGI", &generic, 0), 0);  // without the loader flag
  EXPECT_EQ(generic.domain, 4);
  EXPECT_EQ(generic.type, 10);
}

TEST(ColumnDefinitions, WriteTheirTextsInBothForms) {
  COL_CONV_ENTRY e;
  ASSERT_EQ(col_def_parse(3, 1, "AREA_M double 12 3 NOT_NULL INDEX", &e, 0), 0);
  // Form 1 joins the parts with commas, form 4 uses blanks and puts width and decimals in
  // parentheses. The first argument of col_def_text decides whether the column name leads the
  // text: 1 here, 0 for the bare text further down.
  const std::pair<int, const char*> cases[] = {{1, "AREA_M,TQ_DOUBLE,12,3,NotNull,Index"},
                                               {4, "AREA_M TQ_DOUBLE(12,3) NotNull Index"}};
  for (auto [form, expected] : cases) {
    char* text = col_def_text(1, &e, form);
    EXPECT_STREQ(text, expected);
    // The text is allocated for the caller, who releases it with free.
    std::free(text);
  }
  // These switches are module-wide state, not part of the entry. Turned off, they drop NotNull and
  // Index from the text although e still has both set; they are turned on again below so that
  // later tests get the full text.
  set_index_suffix(0);
  set_notnull_suffix(0);
  char* bare = col_def_text(0, &e, 1);
  EXPECT_STREQ(bare, "TQ_DOUBLE,12,3");
  std::free(bare);
  set_index_suffix(1);
  set_notnull_suffix(1);
  int status = 0;
  COL_CONV_ENTRY unset{};
  unset.domain = 3;
  // A printable name comes back even when the type is unknown, so only the status tells the cases
  // apart: types 0 and 99 give -53, type 30 gives 0.
  EXPECT_STREQ(col_type_name(&unset, &status), "ColType_NotSet");
  EXPECT_EQ(status, -53);
  unset.type = 99;
  EXPECT_STREQ(col_type_name(&unset, &status), "TQ_ColType_Unknown");
  EXPECT_EQ(status, -53);
  unset.type = 30;
  EXPECT_STREQ(col_type_name(&unset, &status), "TQ_MULTIPOLYGON");
  EXPECT_EQ(status, 0);
}

class DefinitionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/conv-list-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& text) {
    const std::string name = dir_ + "/cols.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the name is returned. The name is fixed: a second call in the same test replaces the first
    // file.
    std::ofstream(name) << text;
    return name;
  }
  std::string dir_;
};

TEST_F(DefinitionFile, ReadsEntriesUpToItsEndLine) {
  Output out;
  COL_CONV_LIST list;
  // Three lines here define columns, but only two entries result. Comment lines and the blank line
  // are skipped, "area" matches the earlier AREA without regard to case, and the EXIT comment ends
  // the reading before AFTER.
  const std::string file = write(
      "# the columns to load\n"
      "NAME\n"
      "AREA AREA_M double 12 3 NOT_NULL\n"
      "   /* a comment line */\n"
      "\n"
      "area AREA_2 integer\n"
      "#  EXIT\n"
      "AFTER  after the end line\n");
  ASSERT_EQ(conv_list_read_file(3, 1, file.c_str(), &list, 1), 0) << Output::errors;
  ASSERT_EQ(list.count, 2);
  EXPECT_STREQ(list.source_names[0], "NAME");
  EXPECT_STREQ(list.names[0], "NAME");  // a field name alone keeps its name and type
  EXPECT_EQ(list.entries[0].given_parts, 0);
  // The replaced entry keeps its position and the first spelling of the field name, while the
  // message below quotes the spelling of the later line, 'area'.
  EXPECT_STREQ(list.source_names[1], "AREA");
  EXPECT_STREQ(list.names[1], "AREA_2");  // the second line for AREA replaced the first
  EXPECT_EQ(list.entries[1].type, 2);
  EXPECT_NE(Output::printed.find("Duplicate selection column 'area', overwrite earlier column definition. \n"),
            std::string::npos);
  EXPECT_NE(Output::printed.find("\tFrom AREA_M,TQ_DOUBLE,12,3,NotNull to AREA_2,TQ_INTEGER \n\n"),
            std::string::npos)
      << Output::printed;
  int32_t longest = 0;
  // The length is that of AREA_2, a new column name; the field names NAME and AREA have only 4
  // characters.
  ASSERT_EQ(conv_list_longest_name(&list, &longest), 0);
  EXPECT_EQ(longest, 6);
  // Drops the duplicate report, so the next search looks at the printed list alone.
  Output::printed.clear();
  conv_list_print(&list, 3);
  EXPECT_NE(Output::printed.find("AREA                --> AREA_2           TQ_INTEGER      0   0 -1  \n"),
            std::string::npos)
      << Output::printed;
  conv_list_free(&list);
  EXPECT_EQ(list.count, 0);
}

TEST_F(DefinitionFile, ReportsTheFailingLineAndGivesUpOnAnEmptyFile) {
  Output out;
  COL_CONV_LIST list;
  const std::string bad = write("NAME\nWIDTH W varchar 10\n");
  // The reader itself returns a plain -1. The cause, -53 for the unknown type varchar, reaches the
  // error hook together with the line number, counted from 1, and the definition without its field
  // name.
  EXPECT_EQ(conv_list_read_file(3, 1, bad.c_str(), &list, 0), -1);
  EXPECT_EQ(Output::errors, "-53:\nLine  2: Error in parsing ColDef string.\n  \"W varchar 10\" |");
  // A STOP comment ends the file just as EXIT does. As it stands before NAME, no entry is read,
  // and that counts as a failure with entries left null.
  const std::string empty = write("/* STOP */\nNAME\n");
  EXPECT_EQ(conv_list_read_file(3, 1, empty.c_str(), &list, 0), -1);
  EXPECT_EQ(list.entries, nullptr);
  EXPECT_EQ(conv_list_read_file(3, 1, (dir_ + "/none.txt").c_str(), &list, 0), -79);
}

TEST(ConvList, GrowsBeyondItsFirstCapacity) {
  COL_CONV_LIST list;
  ASSERT_EQ(conv_list_init(&list, 1), 0);
  COL_CONV_ENTRY e;
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(col_def_parse(3, 1, ("C" + std::to_string(i) + " long").c_str(), &e, 0), 0);
    ASSERT_EQ(conv_list_add(&list, ("F" + std::to_string(i)).c_str(), &e, 0), 0);
  }
  EXPECT_EQ(list.count, 25);
  EXPECT_GE(list.capacity, 25);
  // EXPECT_EQ on character pointers compares addresses: names[i] must point at the new_name of
  // entry i itself, not at an equal copy. If growing moves the entries, all these pointers have to
  // be set again, hence the check of every index.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(list.names[i], list.entries[i].new_name);
  EXPECT_STREQ(list.names[24], "C24");
  // With 25 entries the last valid index is 24, so 25 is just past the end and is refused.
  EXPECT_EQ(conv_list_print_entry(&list, 25, 1), -66);
  conv_list_free(&list);
}

// Builds a field from zeroed memory. A name too long for the array is cut, and width and decimals
// must lie within 0 to 255 to survive the casts.
SHAPE_ATTR_FIELD field(const char* name, char type, int width, int decimals) {
  SHAPE_ATTR_FIELD f{};
  std::snprintf(f.name, sizeof f.name, "%s", name);
  f.type = type;
  f.width = static_cast<unsigned char>(width);
  f.decimals = static_cast<unsigned char>(decimals);
  return f;
}

TEST(FieldColumns, TakeTheColumnTypeOfTheirFieldType) {
  // An N field without decimals becomes a smallint at width 4, an integer at 5 and a double at 10.
  // With decimals the size is the width plus 2: 8,2 gives 10,2. The spec text can differ from the
  // definition: BIG has size 10 and no decimals but reads double(11,1), and WIDE has size 38 but
  // reads double(40,4).
  struct Case {
    SHAPE_ATTR_FIELD f;
    int type, size, decimals;
    const char* spec;
  } cases[] = {
      {field("NAME", 'C', 40, 0), TQ_STRING, 40, 0, "NAME string(40)"},
      {field("DAY", 'D', 8, 0), TQ_DATE, 0, 0, "DAY date"},
      {field("SMALL", 'N', 4, 0), TQ_SMALLINT, 4, 0, "SMALL smallint(4)"},
      {field("MID", 'N', 5, 0), TQ_INTEGER, 5, 0, "MID integer(5)"},
      {field("BIG", 'N', 10, 0), TQ_DOUBLE, 10, 0, "BIG double(11,1)"},
      {field("RATE", 'N', 8, 2), TQ_DOUBLE, 10, 2, "RATE double(10,2)"},
      {field("TINY", 'F', 4, 2), TQ_FLOAT, 6, 2, "TINY float(6,2)"},
      {field("WIDE", 'N', 36, 4), TQ_DOUBLE, 38, 4, "WIDE double(40,4)"},
      {field("FLAG", 'L', 1, 0), TQ_STRING, 1, 0, "FLAG string(1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f.name);
    TQ_COLUMN_DEF d;
    ASSERT_EQ(field_to_column_def(nullptr, &c.f, &d), 0);
    EXPECT_STREQ(d.column_name, c.f.name);
    EXPECT_EQ(d.column_type, c.type);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.decimal_digits, c.decimals);
    EXPECT_EQ(d.nulls_allowed, 1);
    char* spec = column_spec_text(1, &c.f, nullptr);
    EXPECT_STREQ(spec, c.spec);
    std::free(spec);
  }
  Output out;
  TQ_COLUMN_DEF d;
  const SHAPE_ATTR_FIELD memo = field("NOTES", 'M', 10, 0);
  EXPECT_EQ(field_to_column_def(nullptr, &memo, &d), -1);
  EXPECT_EQ(Output::messages.back(), "M is an illegal column type for conversion.");
  const SHAPE_ATTR_FIELD select = field("SELECT", 'C', 4, 0);
  EXPECT_EQ(field_to_column_def(nullptr, &select, &d), -292);
  EXPECT_EQ(d.column_type, TQ_STRING);  // filled all the same
  EXPECT_EQ(Output::messages.back(), "'SELECT' is an SQL keyword, and hence not a legal column name.");
  // For a keyword the text form yields null instead of a string, whereas the definition above is
  // filled despite its error code.
  EXPECT_EQ(column_spec_text(1, &select, nullptr), nullptr);
}

TEST(FieldColumns, ConversionEntriesChangeWhatTheyMay) {
  Output out;
  // A name alone leaves type and size as they were. Once the entry names a type, its size replaces
  // the old one even when none is given: AREA goes from 10,2 to 0,0. A refused change, string to
  // integer, leaves the definition untouched.
  struct Case {
    SHAPE_ATTR_FIELD f;
    const char* entry;
    int result, type, size, decimals, nulls;
  } cases[] = {
      {field("NAME", 'C', 20, 0), "NEW_NAME", 0, TQ_STRING, 20, 0, 1},         // only the name
      {field("NAME", 'C', 20, 0), "NAME integer", -1, TQ_STRING, 20, 0, 1},    // refused
      {field("AREA", 'N', 8, 2), "AREA double", 0, TQ_DOUBLE, 0, 0, 1},        // size and decimals 0
      {field("AREA", 'N', 8, 2), "AREA float 7 3 NOT_NULL", 0, TQ_FLOAT, 7, 3, 0},
      {field("CNT", 'N', 5, 0), "CNT smallint 3", 0, TQ_SMALLINT, 3, 0, 1},
      {field("NAME", 'C', 20, 0), "NAME string 30", 0, TQ_STRING, 30, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    TQ_COLUMN_DEF d;
    ASSERT_EQ(field_to_column_def(nullptr, &c.f, &d), 0);
    COL_CONV_ENTRY e;
    ASSERT_EQ(col_def_parse(3, 1, c.entry, &e, 0), 0);
    EXPECT_EQ(apply_conv_entry(&e, &d, 8, 1), c.result);
    EXPECT_EQ(d.column_type, c.type);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.decimal_digits, c.decimals);
    EXPECT_EQ(d.nulls_allowed, c.nulls);
  }
  // The messages of all cases pile up in one vector, so the test searches it instead of looking at
  // the last one.
  EXPECT_NE(std::find(Output::messages.begin(), Output::messages.end(),
                      "Cannot change NAME     col_def from TQ_STRING,20,0 to TQ_INTEGER "),
            Output::messages.end());
  EXPECT_NE(std::find(Output::messages.begin(), Output::messages.end(),
                      "Change AREA     col_def from TQ_DOUBLE,10,2 to TQ_DOUBLE,0,0 "),
            Output::messages.end());
}

TEST(FieldColumns, FitAnExistingTableOrNameTheFieldThatDoesNot) {
  const SHAPE_ATTR_FIELD fields[] = {field("NAME", 'C', 20, 0), field("CNT", 'N', 5, 0), field("DAY", 'D', 8, 0)};
  TQ_COLUMN_DEF columns[4];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(field_to_column_def(nullptr, &fields[i], &columns[i]), 0);
  std::snprintf(columns[3].column_name, sizeof columns[3].column_name, "SHAPE");
  columns[3].column_type = TQ_INTEGER;
  // The columns are now DAY, CNT, NAME, SHAPE, which is why field 0 (NAME) maps to column 2 and
  // field 2 (DAY) to column 0 below.
  std::swap(columns[0], columns[2]);  // order does not matter; names do
  unsigned char* bound = nullptr;
  int32_t* index = nullptr;
  int32_t failing = 0;
  // Returns 1 with failing at -1 when every field fits, otherwise 0 with the index of the field
  // that does not. The index array runs by field, bound by column, so SHAPE, which no field fills,
  // stays 0.
  EXPECT_EQ(map_fields_to_columns(3, fields, nullptr, 4, columns, &bound, &index, &failing), 1);
  EXPECT_EQ(failing, -1);
  EXPECT_EQ(index[0], 2);
  EXPECT_EQ(index[2], 0);
  EXPECT_EQ(bound[3], 0);
  std::free(bound);
  std::free(index);
  columns[2].size = 10;  // NAME now narrower than the field
  EXPECT_EQ(map_fields_to_columns(3, fields, nullptr, 4, columns, &bound, &index, &failing), 0);
  // Field 0 fails because its width of 20 exceeds the column's 10. Both arrays are freed after a
  // failed call as well.
  EXPECT_EQ(failing, 0);
  std::free(bound);
  std::free(index);
  char names[3][32] = {"NAME", "NUMBER_OF", "DAY"};
  char* renamed[3] = {names[0], names[1], names[2]};
  // Restores the width of NAME; otherwise field 0 would fail first and the missing NUMBER_OF would
  // not be reached.
  columns[2].size = 20;
  EXPECT_EQ(map_fields_to_columns(3, fields, renamed, 4, columns, &bound, &index, &failing), 0);
  EXPECT_EQ(failing, 1);  // no column NUMBER_OF
  std::free(bound);
  std::free(index);

  SHAPE_ATTR_FIELD back;
  TQ_COLUMN_DEF wide{};
  std::snprintf(wide.column_name, sizeof wide.column_name, "A_VERY_LONG_NAME");
  wide.column_type = TQ_STRING;
  wide.size = 300;
  Output out;
  ASSERT_EQ(column_def_to_field(nullptr, &wide, &back), 0);
  // The field name is cut to its first 10 characters without failing the call; only the width is
  // mentioned in the last message.
  EXPECT_STREQ(back.name, "A_VERY_LON");
  EXPECT_EQ(back.width, 254);
  EXPECT_EQ(Output::messages.back(), "Truncating column A_VERY_LONG_NAME to a width of 254 from 300.");
  wide.column_type = TQ_DOUBLE;
  ASSERT_EQ(column_def_to_field("D", &wide, &back), 0);
  EXPECT_EQ(back.type, 'N');
  EXPECT_EQ(back.width, 19);
  EXPECT_EQ(back.decimals, 9);
  wide.column_type = TQ_BLOB;
  EXPECT_EQ(column_def_to_field("B", &wide, &back), -53);
}

}  // namespace

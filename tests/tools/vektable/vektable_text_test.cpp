// The table command's texts that need no server: the column-definition grammar of create,
// the error-text table's lookup by code, and the name and where-clause checks that stand
// before any SQL is built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vektable/vektable.h"

namespace {

using vek::vektable::error_text;
using vek::vektable::is_one_expression;
using vek::vektable::is_table_name;
using vek::vektable::parse_column_definitions;

// One expected column. nulls is 1 where nulls are allowed, which is also the result when the text
// says nothing about them, and 0 after NOT NULL or a bare NOT. A size or digits value the text
// leaves out is expected as 0.
struct Column {
  std::string name;
  int32_t type, size, digits, nulls;
};

// columns is compared only when parses is true, so refused texts leave it empty. st_types is
// passed to the parser and decides whether a spatial type name is accepted.
struct DefinitionCase {
  const char* label;
  const char* text;
  bool st_types;
  bool parses;
  std::vector<Column> columns;
};

class VektableColumnDefinitions : public ::testing::TestWithParam<DefinitionCase> {};

TEST_P(VektableColumnDefinitions, ParseAsTheGrammarSays) {
  const DefinitionCase& c = GetParam();
  std::vector<TQ_COLUMN_DEF> out;
  // ASSERT rather than EXPECT: after a wrong verdict the columns in out would mean nothing.
  ASSERT_EQ(parse_column_definitions(c.text, c.st_types, out), c.parses) << c.text;
  // What a refused text leaves in out is not checked.
  if (!c.parses) return;
  // Must stop the test on a mismatch, because the loop indexes c.columns by positions of out.
  ASSERT_EQ(out.size(), c.columns.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(out[k].column_name, c.columns[k].name);
    EXPECT_EQ(out[k].column_type, c.columns[k].type);
    EXPECT_EQ(out[k].size, c.columns[k].size);
    EXPECT_EQ(out[k].decimal_digits, c.columns[k].digits);
    EXPECT_EQ(out[k].nulls_allowed, c.columns[k].nulls);
    // Has no field in Column because the same 0 is expected for every parsed column.
    EXPECT_EQ(out[k].row_id_type, 0);
  }
}

// Column values run name, type, size, digits, nulls: b string(20) not null gives {"b", 5, 20, 0,
// 0}. Type words match in any letter case, and a comma separates definitions only outside
// parentheses, so double(12, 2) stays whole with size 12 and digits 2.
const DefinitionCase kDefinitions[] = {
    {"QuotedPairWithNotNull", "'a integer, b string(20) not null'", false, true,
     {{"a", 2, 0, 0, 1}, {"b", 5, 20, 0, 0}}},
    {"DoubleQuotes", "\"a integer\"", false, true, {{"a", 2, 0, 0, 1}}},
    {"BlankBeforeParenthesis", "'a integer, b string (20) not null'", false, false, {}},
    {"EveryType",
     "s smallint(4), i INTEGER(10), f float(7,2), d Double(15,3) NULL, t string(8) NOT, "
     "b blob, dt date",
     false, true,
     {{"s", 1, 4, 0, 1},
      {"i", 2, 10, 0, 1},
      {"f", 3, 7, 2, 1},
      {"d", 4, 15, 3, 1},
      {"t", 5, 8, 0, 0},
      {"b", 6, 0, 0, 1},
      {"dt", 7, 0, 0, 1}}},
    {"CommaInsideParenthesesIsPartOfTheDefinition", "len double(12, 2), name string(40)", false,
     true, {{"len", 4, 12, 2, 1}, {"name", 5, 40, 0, 1}}},
    {"ThreeNumbers", "f float(7,2,1)", false, false, {}},
    {"NullTwice", "i integer NULL NULL", false, false, {}},
    {"OtherWord", "i integer UNIQUE", false, false, {}},
    {"NoTypeAtAll", "justaname", false, false, {}},
    {"UnknownType", "x varchar2(10)", false, false, {}},
    {"CloseBeforeOpen", "x string)20(", false, false, {}},
    {"UnclosedParenthesis", "x string(20", false, false, {}},
    {"SizeNotANumber", "x string(2x)", false, false, {}},
    {"NameTooLong", "abcdefghijklmnopqrstuvwxyz0123456 integer", false, false, {}},
    {"SpatialTypeRefusedOnOracle", "p ST_Point", false, false, {}},
    {"SpatialTypeWhereTheDbmsHasIt", "p st_point", true, true, {{"p", 20, 0, 0, 1}}},
    {"EmptyText", "", false, false, {}},
};

// The label becomes part of the test name, so it must be unique in the table and hold only
// characters googletest accepts there, without blanks or hyphens.
INSTANTIATE_TEST_SUITE_P(Grammar, VektableColumnDefinitions, ::testing::ValuesIn(kDefinitions),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(VektableErrorTexts, CodesFindTheirEntries) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "Success"},
      {-37, "DBMS table not found"},
      {-51, "Underlying DBMS error"},
      {-326, "A requested operation is unsupported on a multiversion table"},
      {-1001, "Entity type of shape changed by function"},
      {-1004, "Column value is NULL"},
      {-1012, "Spatial index not created"},
      {-1013, "Invalid Warning Code"},
      {-39, "Unknown error code"},  // a gap of the table
      {-327, "Unknown error code"},
      {5, "Unknown error code"},
  };
  // Codes between or beyond the entries, and positive ones, must yield the fallback text rather
  // than a neighbour's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(error_text(c.code), c.text);
  }
}

TEST(VektableNameChecks, OnlyIdentifiersAndSingleExpressionsPass) {
  EXPECT_TRUE(is_table_name("ROADS"));
  EXPECT_TRUE(is_table_name("vek.roads_1"));
  // A single dot may join two identifiers, but neither part may be empty and a second dot is
  // refused.
  for (const char* bad : {"", "1roads", "roads;drop", "a.b.c", "ro ads", "r'x", ".roads"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_table_name(bad));
  }
  // Semicolons and dashes inside a quoted literal are plain data, and a doubled quote does not end
  // the literal.
  for (const char* good : {"a = 1", "name = 'it''s' and (len > 2)", "x in ('a;b', '--')"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(is_one_expression(good));
  }
  // Outside literals a semicolon or comment opener is refused, as are parentheses that do not
  // balance and a literal left open.
  for (const char* bad : {"a = 1; drop table t", "a = 1 -- rest", "a = 1 /* c */", "(a = 1",
                          "a = 1)", "a = 'open"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_one_expression(bad));
  }
}

}  // namespace

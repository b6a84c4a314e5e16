// The loader's error reports and description printers, as the base library's messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "outside/vekbase/vekbase.h"
#include "tools/shp2vek/loader_messages.h"
#include "vek/vek_types.h"

namespace {

class LoaderMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    seen().clear();
    vekbase_set_message_hook([](int severity, const char* text, void*) { seen().emplace_back(severity, text); },
                             nullptr);
  }
  void TearDown() override { vekbase_set_message_hook(nullptr, nullptr); }
  // The hook captures nothing, so it reaches the messages through this function's static vector.
  // The vector lives as long as the program, hence the clear in SetUp.
  static std::vector<std::pair<int, std::string>>& seen() {
    static std::vector<std::pair<int, std::string>> messages;
    return messages;
  }
  static std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto& [severity, text] : seen()) out.push_back(text);
    return out;
  }
};

TEST_F(LoaderMessages, ReportCodesWithTheirTextsAndContext) {
  EXPECT_EQ(report_connection_error(nullptr, -37, "while loading"), 0);
  EXPECT_EQ(report_stream_error(nullptr, -37, ""), 0);
  EXPECT_EQ(report_connection_error(nullptr, -37, "\nUnable to create stream."), 0);
  EXPECT_EQ(report_connection_error(nullptr, -9999, nullptr), 0);
  EXPECT_EQ(report_connection_error(nullptr, -51, "100% sure"), 0);  // no connection: no DBMS part
  const std::vector<std::string> t = texts();
  // Five reports make six messages, because the context that begins with a line break is sent as a
  // message of its own.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].rfind("VEK Code (-37): ", 0), 0u);
  // The last 18 characters are the context in parentheses with two blanks before and one after. An
  // empty or null context adds no parentheses.
  EXPECT_EQ(t[0].substr(t[0].size() - 18), "  (while loading) ");
  EXPECT_EQ(t[1].rfind("VEK Code (-37)= ", 0), 0u);
  EXPECT_EQ(t[2].find("("), t[2].rfind("(-37)"));  // the context goes on a line of its own
  EXPECT_EQ(t[3], "Unable to create stream.");
  EXPECT_EQ(t[4], "VEK Code (-9999): ***INVALID_ERROR_CODE*** ");
  // The percent sign must come through unchanged, so the context may not be used as a format
  // string.
  EXPECT_NE(t[5].find("  (100% sure) "), std::string::npos);
  for (auto& [severity, text] : seen()) EXPECT_EQ(severity, 2) << text;
  // The part before the dot has ten characters, two more than 8.3 allows.
  EXPECT_EQ(not_83_name("roads_2024.shp"), 1);
  EXPECT_EQ(seen().back().second, "roads_2024.shp is not a legal shapefile name (not 8.3)");
}

TEST_F(LoaderMessages, DescribeAShapefileAndItsFields) {
  SHAPE_FILE_DESC d{};
  d.version = 1000;
  d.shape_type = 15;  // PolygonZ
  d.shape_count = 3;
  d.min_x = 1.5;
  d.max_x = 10;
  d.min_y = -2;
  d.max_y = 4.25;
  d.min_z = 0;
  d.max_z = 7;
  d.min_m = 1;
  // A minimum above its maximum marks a range as unset. For measures this drops the line
  // altogether; for x, further down, the line stays with blanks in place of the numbers.
  d.max_m = 0;  // no measures
  d.code_page = 65001;
  std::strcpy(d.coordsys, "PROJCS[\"x\"]");
  ASSERT_EQ(print_shapefile_description("/data/a.shp", &d), 0);
  const std::vector<std::string> expected = {
      "Shape File:            /data/a.shp",
      "Version:               1000",
      "Codepage:              UTF-8",
      "Type:                  PolygonZ",
      "Number of Shapes:      3",
      "Extent:          minX:                  1.5  minY:                   -2",
      "                 maxX:                   10  maxY:                 4.25",
      "                 minZ:                    0  maxZ:                    7",
      "Coordinate System: PROJCS[\"x\"]"};
  EXPECT_EQ(texts(), expected);
  seen().clear();
  d.min_x = 5;
  d.max_x = 0;  // unset extent
  d.shape_type = 1;
  d.coordsys[0] = '\0';
  print_shapefile_description("b.shp", &d);
  EXPECT_EQ(texts()[5], "Extent:          minX:                       minY:                     ");
  // Two of the nine lines are gone: the coordinate system, now empty, and the Z range, although
  // min_z and max_z still hold 0 and 7.
  EXPECT_EQ(texts().size(), 7u);

  seen().clear();
  const SHAPE_ATTR_FIELD fields[] = {{"NAME", 'C', 20, 0}, {"AREA", 'N', 12, 3}};
  ASSERT_EQ(print_attribute_fields(2, fields), 0);
  // One count line and two more lines come before the rows, so the fields start at index 3. Zero
  // decimals print as a dash.
  ASSERT_EQ(texts().size(), 5u);
  EXPECT_EQ(texts()[0], "Shape Attribute Columns: 2");
  EXPECT_EQ(texts()[3], "NAME           C          20            -  ");
  EXPECT_EQ(texts()[4], "AREA           N          12            3  ");
  seen().clear();
  ASSERT_EQ(print_fields_as_columns(2, fields, nullptr), 0);
  EXPECT_EQ(texts()[0], "VEK Attribute Columns: 2 ");
  EXPECT_EQ(texts()[3], "NAME                             TQ_STRING       20        -       " + std::string(" ") + "       ");
  seen().clear();
  ASSERT_EQ(print_shape_stats(&d, 1, 0, 4, 9, 14), 0);
  // The 14 points are divided by the description's shape_count of 3, and 4.666... is rounded to
  // two places.
  EXPECT_EQ(texts()[5], "Average Points/Shape:          4.67");
}

TEST(WrapText, CutsPiecesAtBreakCharacters) {
  const char* text = "Layer spatial index type and parameters";
  const char* cursor = text;
  char piece[64];
  size_t length = 0;
  std::vector<std::string> pieces;
  // Each call moves cursor past the piece it copied. The first 14 characters are "Layer spatial "
  // and fit exactly; the next 14, "index type and", are cut back to the last blank among them; the
  // rest is 14 characters long and is taken whole.
  while (wrap_text_piece(&cursor, " ", 14, piece, &length) == 1) {
    EXPECT_EQ(std::strlen(piece), length);
    pieces.emplace_back(piece);
  }
  const std::vector<std::string> expected = {"Layer spatial ", "index type ", "and parameters"};
  EXPECT_EQ(pieces, expected);
  cursor = "abcdefghij";
  ASSERT_EQ(wrap_text_piece(&cursor, " ", 4, piece, &length), 1);  // no break: the full width
  EXPECT_STREQ(piece, "abcd");
  cursor = "";
  // At the end of the text the result is 0, which is what ends the loop above.
  EXPECT_EQ(wrap_text_piece(&cursor, " ", 4, piece, &length), 0);
}

}  // namespace

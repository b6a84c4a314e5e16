// Error map, spatial-index codec, record checks, dates, cell sizes, string arrays, banner and
// assertion report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

TEST(ErrorMap, MapsGeometryCodes) {
  const struct {
    int shape_error, expect;
  } cases[] = {{0, 0},        {-2001, -134}, {-2004, -27}, {-2018, -999}, {-2020, -138},
               {-2023, -141}, {-2036, -157}, {-2037, -200}, {-2049, -217}, {-2999, -83},
               {-2050, -1},   {-2000, -1},   {5, -1},       {-1, -1},      {-3000, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape_error);
    EXPECT_EQ(TQS_map_shape_error_to_vek(c.shape_error), c.expect);
  }
}

TEST(SpatialIndex, DecodesGridSizeValues) {
  const struct {
    double g1, g2, g3;
    int rc, kind;
    double p1, p2, p3;
  } cases[] = {
      {1000, 3000, 0, 0, SPIDX_GRID, 1000, 3000, 0},
      {-4, 8, 4, 0, SPIDX_HYBRID, 8, 4, 0},
      {-3, 6, 9, 0, SPIDX_FIXED, 6, 0, 0},
      {-2, 5, 5, 0, SPIDX_RTREE, 0, 0, 0},
      {-1, 0, 0, 0, SPIDX_NONE, 0, 0, 0},
      {0, 0, 0, 0, SPIDX_DBTUNE, 0, 0, 0},
      {-0.5, 0, 0, 0, SPIDX_DBTUNE, 0, 0, 0},  // truncated to 0
      {-5, 0, 0, TQ_INVALID_INDEX_TYPE, -5, 0, 0, 0},
      {-1e300, 0, 0, TQ_INVALID_INDEX_TYPE, -5, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.g1 << "," << c.g2 << "," << c.g3);
    int kind = 99;
    double p[3] = {7, 7, 7};
    EXPECT_EQ(TQS_spatial_index_array_to_params(c.g1, c.g2, c.g3, &kind, &p[0], &p[1], &p[2]),
              c.rc);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(p[0], c.p1);
    EXPECT_EQ(p[1], c.p2);
    EXPECT_EQ(p[2], c.p3);
    int only = 99;
    EXPECT_EQ(TQS_spatial_index_array_to_kind(&only, c.g1, c.g2, c.g3), c.rc);
    EXPECT_EQ(only, c.kind);
  }
  double p = 0;
  EXPECT_EQ(TQS_spatial_index_array_to_params(1, 0, 0, nullptr, &p, &p, &p), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_spatial_index_array_to_kind(nullptr, 1, 0, 0), TQ_NULL_ARGUMENT);
}

TEST(SpatialIndex, EncodesKindAndParameters) {
  const struct {
    int kind;
    double p1, p2, p3;
    int rc;
    double g1, g2, g3;
  } cases[] = {
      {SPIDX_GRID, 100, 300, 900, 0, 100, 300, 900},
      {SPIDX_HYBRID, 8, 4, 9, 0, -4, 8, 4},
      {SPIDX_FIXED, 6, 9, 9, 0, -3, 6, 0},
      {SPIDX_RTREE, 1, 1, 1, 0, -2, 0, 0},
      {SPIDX_NONE, 1, 1, 1, 0, -1, 0, 0},
      {SPIDX_DBTUNE, 1, 1, 1, 0, 0, 0, 0},
      {-5, 1, 1, 1, TQ_INVALID_INDEX_TYPE, 0, 0, 0},
      {2, 1, 1, 1, TQ_INVALID_INDEX_TYPE, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    double g[3] = {7, 7, 7};
    EXPECT_EQ(TQS_spatial_index_params_to_array(c.kind, c.p1, c.p2, c.p3, &g[0], &g[1], &g[2]),
              c.rc);
    EXPECT_EQ(g[0], c.g1);
    EXPECT_EQ(g[1], c.g2);
    EXPECT_EQ(g[2], c.g3);
  }
  double g = 0;
  EXPECT_EQ(TQS_spatial_index_params_to_array(SPIDX_GRID, 1, 0, 0, &g, nullptr, &g),
            TQ_NULL_ARGUMENT);
}

TEST(Validators, VerifiesRegistrations) {
  EXPECT_EQ(TQS_verify_registration(nullptr), TQ_NULL_ARGUMENT);
  TQ_REGINFO reg{};
  EXPECT_EQ(TQS_verify_registration(&reg), TQ_TABLE_NOEXIST);
  std::strcpy(reg.table_name, "PARCELS");
  EXPECT_EQ(TQS_verify_registration(&reg), TQ_SUCCESS);
  reg.object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK;
  EXPECT_EQ(TQS_verify_registration(&reg), TQ_COLUMN_NOEXIST);
  std::strcpy(reg.rowid_column, "OBJECTID");
  EXPECT_EQ(TQS_verify_registration(&reg), TQ_SUCCESS);
}

TEST(Dates, WeekdaysAndDaysOfTheYear) {
  const struct {
    int month, day, year, weekday, yearday;
  } cases[] = {
      {1, 1, 2000, 6, 1},     {2, 29, 2000, 2, 60},  {3, 1, 2000, 3, 61},
      {3, 1, 2001, 4, 60},    {12, 31, 2000, 0, 366}, {12, 31, 1999, 5, 365},
      {1, 1, 1900, 1, 1},     {3, 1, 1900, 4, 60},   {7, 4, 1776, 4, 186},
      {12, 16, 2026, 3, 350},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(TQS_get_day_of_week(c.month, c.day, c.year), c.weekday);
    EXPECT_EQ(TQS_get_day_of_year(c.month, c.day, c.year), c.yearday);
  }
  EXPECT_EQ(TQS_is_leap_year(2000), 1);
  EXPECT_EQ(TQS_is_leap_year(1900), 0);
  EXPECT_EQ(TQS_is_leap_year(2024), 1);
  EXPECT_EQ(TQS_is_leap_year(2023), 0);
}

TEST(Validators, CellSizesCompareToFourteenDigits) {
  const struct {
    double a, b, ref;
    int expect;
  } cases[] = {
      {1000, 1000.00000000001, 0, 1}, {1000, 1000.000001, 0, 0}, {0, 0, 0, 0},
      {-1, -1, 0, 0},                 {5, 5, 0, 1},              {0.5, 0.5 + 1e-15, 0, 1},
      {0.5, 0.5 + 1e-13, 0, 0},       {0.5, 0.5 + 1e-11, 1e4, 1}, {2, 2 + 1e-10, 1e6, 1},
      {2, 2 + 1e-10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.ref);
    EXPECT_EQ(TQS_cell_size_equal(c.a, c.b, c.ref), c.expect);
  }
}

// With 8-byte pointers, 3 strings of width 10 take 3 x (10 + 8) = 54 bytes: the pointers fill
// the first 24, and the strings lie 24, 34 and 44 bytes into the block.
TEST(Validators, StringArrayIsOneBlockOfPointersThenStrings) {
  char** array = nullptr;
  ASSERT_EQ(TQS_allocate_string_array(&array, 3, 10), TQ_SUCCESS);
  const char* base = reinterpret_cast<const char*>(array);
  const long first = static_cast<long>(3 * sizeof(char*));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(array[i] - base, first + 10 * i);
    std::memset(array[i], 'x', 10);  // every string is writable (ASan checks the block end)
  }
  std::free(array);
  EXPECT_EQ(TQS_allocate_string_array(nullptr, 3, 10), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_allocate_string_array(&array, 0, 10), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQS_allocate_string_array(&array, 3, 0), TQ_INVALID_ARGUMENT);
}

std::string Banner(const char* description, const char* tool) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  TQS_print_banner(stream, description, tool);
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return out;
}

TEST(Banner, ShowsTheBuildTextWhenThereIsOne) {
  const std::string rule(53, '-');
  EXPECT_EQ(Banner("Release 8.1.1 Build 412 Mon Jan 1", "vektable"),
            "\nOrvanta \t 8.1.1 \t  Build 412 Mon Jan 1\nvektable \t Administration Utility\n" +
                rule + "\n");
  EXPECT_EQ(Banner("Release 8.1.1", "vekraster"),
            "\nOrvanta \t 8.1.1 \nvekraster \t Administration Utility\n" + rule + "\n");
}

TEST(AssertDeathTest, ReportsTheExpressionAndAborts) {
  EXPECT_DEATH(_TQ_Assert("count > 0", 42), "\n\nAssertion failed: count > 0 line: 42\n\n");
}

}  // namespace

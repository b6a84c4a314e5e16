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

// Calls the validation and conversion helpers directly and compares their return codes and outputs
// with tables of expected values. The record tests usually start from a zero-filled record and
// correct one field at a time, so the sequence of codes also fixes the order in which the checks
// run. Tests of helpers that allocate or release memory rely on a leak checker for the release,
// and output variables are often filled with odd values first so that an untouched one shows up.
TEST(ErrorMap, MapsGeometryCodes) {
  const struct {
    int shape_error, expect;
  } cases[] = {{0, 0},        {-2001, -134}, {-2004, -27}, {-2018, -999}, {-2020, -138},
               {-2023, -141}, {-2036, -157}, {-2037, -200}, {-2049, -217}, {-2999, -83},
               {-2050, -1},   {-2000, -1},   {5, -1},       {-1, -1},      {-3000, -1}};
  // Codes without an entry of their own come out as -1, on both sides of the mapped ones: -2000
  // and -2050 do, and so does the positive 5. -2999 maps to -83 while its neighbour -3000 falls
  // back to -1. Zero stays zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape_error);
    EXPECT_EQ(TQS_map_shape_error_to_vek(c.shape_error), c.expect);
  }
}

// A positive first value is itself a grid size, so 1000, 3000, 0 comes back unchanged as three
// parameters. A negative one is a kind marker and the parameters move down a place: -4, 8, 4 gives
// the hybrid kind with 8 and 4. Values a kind has no use for are returned as 0, as with the 9 in
// the fixed row.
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
    // The 99 and the 7s match no expected result, so an output left unwritten fails the row. That
    // matters for the rejected rows too: they still expect kind -5 and three zero parameters along
    // with the error code. -1e300 lies far outside the range of int and must end up as the same
    // -5.
    int kind = 99;
    double p[3] = {7, 7, 7};
    EXPECT_EQ(TQS_spatial_index_array_to_params(c.g1, c.g2, c.g3, &kind, &p[0], &p[1], &p[2]),
              c.rc);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(p[0], c.p1);
    EXPECT_EQ(p[1], c.p2);
    EXPECT_EQ(p[2], c.p3);
    // The shorter call has to agree with the full one in both return code and kind.
    int only = 99;
    EXPECT_EQ(TQS_spatial_index_array_to_kind(&only, c.g1, c.g2, c.g3), c.rc);
    EXPECT_EQ(only, c.kind);
  }
  double p = 0;
  EXPECT_EQ(TQS_spatial_index_array_to_params(1, 0, 0, nullptr, &p, &p, &p), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_spatial_index_array_to_kind(nullptr, 1, 0, 0), TQ_NULL_ARGUMENT);
}

// The reverse of the decoding above: a marker takes the first place and the parameters move up by
// one. Hybrid 8, 4, 9 becomes -4, 8, 4, so the third parameter has no place left and is dropped,
// and fixed 6, 9, 9 becomes -3, 6, 0. An unknown kind, negative or positive, leaves three zeros
// instead of the 7s set beforehand.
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
  // The null sits in the middle output, with valid pointers on either side, so checking just the
  // first one would not be enough.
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
  // With these two flags set the row id column must have a name. Without them the empty
  // rowid_column was accepted a line earlier.
  reg.object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK;
  EXPECT_EQ(TQS_verify_registration(&reg), TQ_COLUMN_NOEXIST);
  std::strcpy(reg.rowid_column, "OBJECTID");
  EXPECT_EQ(TQS_verify_registration(&reg), TQ_SUCCESS);
}

// Weekdays count from 0 for Sunday, so Saturday 1 January 2000 gives 6, and days of the year count
// from 1. 1 March is day 31 + 29 + 1 = 61 in 2000 but 31 + 28 + 1 = 60 in 1900. The arguments go
// in the order month, day, year.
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
  // The century years separate the full Gregorian rule from a plain division by 4: 2000 is
  // divisible by 400 and is a leap year, 1900 is not.
  EXPECT_EQ(TQS_is_leap_year(2000), 1);
  EXPECT_EQ(TQS_is_leap_year(1900), 0);
  EXPECT_EQ(TQS_is_leap_year(2024), 1);
  EXPECT_EQ(TQS_is_leap_year(2023), 0);
}

// The tolerance is relative: 1000 and 1000.00000000001 differ by about 1e-14 of their size and
// match, while 0.5 and 0.5 + 1e-13 do not. A large reference value loosens it: 2 and 2 + 1e-10
// differ with reference 0 but match with 1e6, where the gap is 1e-16 of the reference. Zero and
// negative sizes do not match even themselves.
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
  // Taken from sizeof so that the expected offsets also hold where pointers are not 8 bytes wide.
  const long first = static_cast<long>(3 * sizeof(char*));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(array[i] - base, first + 10 * i);
    std::memset(array[i], 'x', 10);  // every string is writable (ASan checks the block end)
  }
  // One free releases the pointers and the strings together, because array is the start of the
  // single block.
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
  // The stream has to be closed before text and size are read, since open_memstream brings them up
  // to date on a flush or close. The buffer then belongs to the caller, so it is copied and freed.
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return out;
}

TEST(Banner, ShowsTheBuildTextWhenThereIsOne) {
  const std::string rule(53, '-');
  // The word Release is dropped, the version gets its own column and whatever follows it becomes
  // the build text. With no build text, as in the second call, the line ends after the version and
  // its space, without the second tab.
  EXPECT_EQ(Banner("Release 8.1.1 Build 412 Mon Jan 1", "vektable"),
            "\nOrvanta \t 8.1.1 \t  Build 412 Mon Jan 1\nvektable \t Administration Utility\n" +
                rule + "\n");
  EXPECT_EQ(Banner("Release 8.1.1", "vekraster"),
            "\nOrvanta \t 8.1.1 \nvekraster \t Administration Utility\n" + rule + "\n");
}

// EXPECT_DEATH runs the call in a child process, so the abort does not end the test run, and looks
// for the pattern in what the child wrote to standard error.
TEST(AssertDeathTest, ReportsTheExpressionAndAborts) {
  EXPECT_DEATH(_TQ_Assert("count > 0", 42), "\n\nAssertion failed: count > 0 line: 42\n\n");
}

}  // namespace

namespace {

TEST(Validators, VerifiesVersions) {
  EXPECT_EQ(TQS_verify_version(nullptr), TQ_NULL_ARGUMENT);
  TQ_VERSIONINFO version{};
  EXPECT_EQ(TQS_verify_version(&version), TQ_INVALID_VERSION_NAME);
  std::strcpy(version.name, "DEFAULT");
  // State 0 is valid, so the zero-filled record needs an explicit -1 to reach this error. The name
  // is checked first, as the empty one above shows.
  version.state_id = -1;
  EXPECT_EQ(TQS_verify_version(&version), TQ_INVALID_STATEID);
  version.state_id = 0;
  EXPECT_EQ(TQS_verify_version(&version), TQ_SUCCESS);
}

TEST(Validators, VerifiesLocators) {
  char name0[] = "ADDRESS", value0[] = "Main St", empty[] = "";
  // The second property has an empty name. A property count of 1 stops before it and passes, while
  // a count of 2 reaches it and fails.
  char* names[] = {name0, empty};
  char* values[] = {value0, nullptr};
  // Records made here point to the two arrays above instead of holding their own, so the arrays
  // must stay in scope as long as the records are used.
  const auto make = [&](const char* name, const char* category, int32_t type, int32_t count) {
    TQ_LOCATORINFO locator{};
    std::strcpy(locator.name, name);
    std::strcpy(locator.category, category);
    locator.type = type;
    locator.property_count = count;
    locator.property_names = names;
    locator.property_values = values;
    return locator;
  };
  const struct {
    const char* what;
    TQ_LOCATORINFO locator;
    int expect;
  } cases[] = {
      {"valid", make("STREETS", "ADDRESS", 2, 1), TQ_SUCCESS},
      {"no properties", make("STREETS", "ADDRESS", 0, 0), TQ_SUCCESS},
      {"empty name", make("", "ADDRESS", 0, 0), TQ_INVALID_LOCATOR_NAME},
      {"empty category", make("STREETS", "", 0, 0), TQ_INVALID_LOCATOR_CATEGORY},
      {"type 3", make("STREETS", "ADDRESS", 3, 0), TQ_INVALID_LOCATOR_TYPE},
      {"type -1", make("STREETS", "ADDRESS", -1, 0), TQ_INVALID_LOCATOR_TYPE},
      {"empty property name", make("STREETS", "ADDRESS", 1, 2), TQ_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TQS_verify_locator(&c.locator), c.expect);
  }
  // One property is announced but there is no array of values. With a count of 0 the arrays would
  // have nothing to supply.
  TQ_LOCATORINFO no_arrays = make("STREETS", "ADDRESS", 1, 1);
  no_arrays.property_values = nullptr;
  EXPECT_EQ(TQS_verify_locator(&no_arrays), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQS_verify_locator(nullptr), TQ_NULL_ARGUMENT);
}

TEST(Validators, VerifiesAndCopiesColumnDefinitions) {
  TQ_COLUMN_DEF defs[2] = {};
  std::strcpy(defs[0].column_name, "OBJECTID");
  defs[0].column_type = TQ_INTEGER;
  defs[0].size = 10;
  // The name fills its field and leaves no room for a terminating zero. Such a name is valid, so
  // code reading it has to stop at the field's size.
  std::memset(defs[1].column_name, 'N', sizeof defs[1].column_name);  // 32 characters
  defs[1].column_type = TQ_SHAPE;
  EXPECT_EQ(TQS_verify_column_defs(2, defs), TQ_SUCCESS);
  EXPECT_EQ(TQS_verify_column_defs(0, defs), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQS_verify_column_defs(1, nullptr), TQ_NULL_ARGUMENT);
  const struct {
    const char* what;
    char first_char;
    int32_t type, size;
    int expect;
  } cases[] = {
      {"empty name", '\0', TQ_INTEGER, 4, TQ_INVALID_COLUMN_DEF},
      {"negative size", 'A', TQ_INTEGER, -1, TQ_INVALID_COLUMN_DEF},
      {"raster", 'A', TQ_RASTER, 0, TQ_INVALID_TYPE},
      {"type 0", 'A', 0, 0, TQ_INVALID_TYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from the valid first definition keeps the name's other characters in place: a first
    // character of 'A' gives ABJECTID, and '\0' makes the name empty although BJECTID still
    // follows it.
    TQ_COLUMN_DEF bad = defs[0];
    bad.column_name[0] = c.first_char;
    bad.column_type = c.type;
    bad.size = c.size;
    EXPECT_EQ(TQS_verify_column_defs(1, &bad), c.expect);
  }

  int32_t count = 0;
  TQ_COLUMN_DEF* copy = nullptr;
  ASSERT_EQ(TQS_copy_column_defs(2, defs, &count, &copy), TQ_SUCCESS);
  EXPECT_EQ(count, 2);
  // A byte comparison is enough here, as the definitions hold no separately allocated parts in
  // this test. The caller owns the copy and releases it with one free.
  EXPECT_EQ(std::memcmp(copy, defs, sizeof defs), 0);
  std::free(copy);
  EXPECT_EQ(TQS_copy_column_defs(0, defs, &count, &copy), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQS_copy_column_defs(2, defs, nullptr, &copy), TQ_NULL_ARGUMENT);
}

TEST(Validators, FindsARasterValueInARow) {
  TQ_COLUMN_DEF columns[2] = {};
  columns[0].column_type = TQ_INTEGER;
  columns[1].column_type = TQ_RASTER;
  // Indicators are matched to columns by position, so the second one decides whether the raster
  // column holds a value.
  int16_t indicators[2] = {TQS_INDICATOR_VALUE, TQS_INDICATOR_NULL};
  TQS_ROW_POINTERS row{};
  row.column_count = 2;
  row.columns = columns;
  row.indicators = indicators;
  EXPECT_EQ(TQS_raster_present(&row), 0);  // the raster column is NULL
  indicators[1] = TQS_INDICATOR_VALUE;
  EXPECT_EQ(TQS_raster_present(&row), 1);
  // The raster column and its indicator are still in the arrays, but a count of 1 puts them out of
  // reach, so the answer goes back to 0.
  row.column_count = 1;
  EXPECT_EQ(TQS_raster_present(&row), 0);
  // The result is a yes or no and not an error code, so a null row simply counts as having no
  // raster.
  EXPECT_EQ(TQS_raster_present(nullptr), 0);
}

}  // namespace

namespace {

TEST(Validators, VerifiesRasterRecords) {
  // The zero-filled record fails on raster_id before raster_column_id is looked at. An id of 0
  // therefore means not set in both fields.
  EXPECT_EQ(TQS_verify_rasterinfo(nullptr), TQ_NULL_ARGUMENT);
  TQ_RASTERINFO raster{};
  EXPECT_EQ(TQS_verify_rasterinfo(&raster), TQ_INVALID_RASTER_NUMBER);
  raster.raster_id = 4;
  EXPECT_EQ(TQS_verify_rasterinfo(&raster), TQ_INVALID_RASTER_COLUMN_NUMBER);
  raster.raster_column_id = 2;
  EXPECT_EQ(TQS_verify_rasterinfo(&raster), TQ_SUCCESS);

  // The record and its band numbers come from separate heap allocations because the free call
  // releases both. A record on the stack could not be passed to it.
  auto* constraint = static_cast<TQ_RASCONSTRAINT*>(std::calloc(1, sizeof(TQ_RASCONSTRAINT)));
  constraint->band_count = 3;
  constraint->band_numbers = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
  TQS_rasconstraint_free(constraint);  // LSan checks that both blocks go
  TQS_rasconstraint_free(nullptr);
}

TEST(Validators, VerifiesRasterColumns) {
  COORDREF* live = nullptr;
  ASSERT_EQ(SgCoordRefCreate(&live), SG_SUCCESS);
  // Zero-filled memory stands for a reference that is not active. It differs from a null pointer,
  // which is accepted because the reference is optional.
  COORDREF dead{};  // never made by the geometry library
  const struct {
    const char* name;
    const char* table;
    const char* column;
    COORDREF* coordref;
    int expect;
  } cases[] = {
      {"complete", "PARCELS", "IMAGE", live, TQ_SUCCESS},
      {"without a coordinate reference", "PARCELS", "IMAGE", nullptr, TQ_SUCCESS},
      {"empty table", "", "IMAGE", live, TQ_TABLE_NOEXIST},
      {"empty column", "PARCELS", "", live, TQ_COLUMN_NOEXIST},
      {"inactive coordinate reference", "PARCELS", "IMAGE", &dead, TQ_INVALID_COORDREF_OBJECT},
      {"names before the reference", "", "", &dead, TQ_TABLE_NOEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQ_RASCOLINFO column{};
    std::snprintf(column.table_name, sizeof column.table_name, "%s", c.table);
    std::snprintf(column.raster_column, sizeof column.raster_column, "%s", c.column);
    column.coordref = c.coordref;
    EXPECT_EQ(TQS_verify_rascolinfo(&column), c.expect);
  }
  EXPECT_EQ(TQS_verify_rascolinfo(nullptr), TQ_NULL_ARGUMENT);
  // Verifying a column does not take over its reference, so the test frees it, and does so after
  // the loop because several rows point to it.
  SgCoordRefFree(live);
}

// Bit 1 of dirty marks the statistics as changed and bit 2 the colour map. For a marked part, the
// flag and the record must both be present or both be absent, so neither one is a valid removal.
// With dirty 3, no flags and just a colour map, the statistics agree but the colour map does not,
// and the band is rejected. A bad column id is reported before the parts are compared.
TEST(Validators, VerifiesRasterBandsChangedPartsAgainstTheirFlags) {
  TQS_RASBAND_STATS stats{};
  TQS_RASBAND_COLORMAP colormap{};
  const struct {
    const char* name;
    int32_t raster_column_id, flags, dirty;
    bool has_stats, has_colormap;
    int expect;
  } cases[] = {
      {"nothing changed", 1, 0, 0, false, false, TQ_SUCCESS},
      {"no raster column", 0, 0, 0, false, false, TQ_INVALID_RASTER_COLUMN_NUMBER},
      {"column before the parts", -1, TQ_BAND_HAS_STATS, 1, false, false,
       TQ_INVALID_RASTER_COLUMN_NUMBER},
      {"statistics changed and present", 1, TQ_BAND_HAS_STATS, 1, true, false, TQ_SUCCESS},
      {"statistics changed, flag without record", 1, TQ_BAND_HAS_STATS, 1, false, false,
       TQ_RASBANDINFO_NOT_INITIALIZED},
      {"statistics changed, record without flag", 1, 0, 1, true, false,
       TQ_RASBANDINFO_NOT_INITIALIZED},
      {"statistics removed", 1, 0, 1, false, false, TQ_SUCCESS},
      {"unchanged statistics are not compared", 1, TQ_BAND_HAS_STATS, 2, false, false,
       TQ_SUCCESS},
      {"colour map changed and present", 1, TQ_BAND_HAS_COLORMAP, 2, false, true, TQ_SUCCESS},
      {"colour map changed, flag without record", 1, TQ_BAND_HAS_COLORMAP, 2, false, false,
       TQ_RASBANDINFO_NOT_INITIALIZED},
      {"colour map changed, record without flag", 1, 0, 3, false, true,
       TQ_RASBANDINFO_NOT_INITIALIZED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQ_RASBANDINFO band{};
    band.raster_column_id = c.raster_column_id;
    band.band_flags = c.flags;
    band.dirty = c.dirty;
    // Just the presence of a record matters in this test, so the rows can share one empty record
    // of each type.
    band.stats = c.has_stats ? &stats : nullptr;
    band.colormap = c.has_colormap ? &colormap : nullptr;
    EXPECT_EQ(TQS_verify_rasbandinfo(&band), c.expect);
  }
  EXPECT_EQ(TQS_verify_rasbandinfo(nullptr), TQ_NULL_ARGUMENT);
}

// A band list block as the catalogue readers hand it out: the pointers, then the records.
TQ_RASBANDINFO** band_list_with_parts(int count) {
  const auto n = static_cast<size_t>(count);
  auto** block = static_cast<TQ_RASBANDINFO**>(
      std::calloc(1, n * (sizeof(TQ_RASBANDINFO*) + sizeof(TQ_RASBANDINFO))));
  // The records begin right after the last pointer. With 3 bands and 8-byte pointers that is 24
  // bytes into the block.
  auto* records = reinterpret_cast<TQ_RASBANDINFO*>(block + n);
  for (size_t i = 0; i < n; ++i) {
    block[i] = &records[i];
    // The parts are allocated apart from the list: statistics, histogram, colour map and entries.
    // Three bands therefore make 3 x 4 + 1 = 13 blocks, and freeing the list alone would leak 12
    // of them.
    auto* stats = static_cast<TQS_RASBAND_STATS*>(std::calloc(1, sizeof(TQS_RASBAND_STATS)));
    stats->bin_count = 2;
    stats->histogram = static_cast<double*>(std::calloc(2, sizeof(double)));
    auto* map = static_cast<TQS_RASBAND_COLORMAP*>(std::calloc(1, sizeof(TQS_RASBAND_COLORMAP)));
    map->entry_count = 1;
    map->entries = std::calloc(1, 3);
    records[i].stats = stats;
    records[i].colormap = map;
  }
  return block;
}

TEST(Validators, ResetsARasterAttributeForReading) {
  int user = 0;
  TQ_RASTERATTR attr;
  // The fill pattern makes a field that the reset misses show up as nonzero. It also leaves
  // garbage in the pointers, so the band count and list need real values before the reset follows
  // them.
  std::memset(&attr, 0x5A, sizeof attr);
  // Four bytes are copied so that the terminating zero replaces the pattern too. The tag has to
  // come through the reset unchanged, as do for_loading and mosaic_mode.
  std::memcpy(attr.tag, "AtR", 4);
  attr.for_loading = 0, attr.mosaic_mode = 1, attr.colormap_length = 0;
  attr.callback = [](void*, void**, int*, void**, int*) { return 0; };
  attr.user_data = &user;
  // This is the address of an int and not a real connection. The reset may clear the pointer but
  // must not use what it points to.
  attr.connection = reinterpret_cast<TQ_CONNECTION*>(&user);
  attr.band_count = 3;
  attr.bands = band_list_with_parts(3);
  TQS_rasterattr_reset(&attr);  // LSan checks that the list and every band's parts go
  EXPECT_STREQ(attr.tag, "AtR");
  EXPECT_EQ(attr.for_loading, 0);
  EXPECT_EQ(attr.mosaic_mode, 1);
  EXPECT_EQ(attr.raster_id, 0);
  EXPECT_EQ(attr.raster_column_id, 0);
  EXPECT_EQ(attr.callback, nullptr);
  EXPECT_EQ(attr.user_data, nullptr);
  EXPECT_EQ(attr.tile_width, 0);
  EXPECT_EQ(attr.tile_height, 0);
  EXPECT_EQ(attr.image_width, 0);
  EXPECT_EQ(attr.image_height, 0);
  EXPECT_EQ(attr.pixel_type, 0);
  EXPECT_EQ(attr.compression_type, -1);
  EXPECT_EQ(attr.max_level, -1);
  EXPECT_EQ(attr.connection, nullptr);
  EXPECT_EQ(attr.raster_info_fetched, 0);
  EXPECT_EQ(attr.band_count, 0);
  EXPECT_EQ(attr.bands, nullptr);
  // The cleared extent is inverted, with its minimum at 2^31 - 1 = 2147483647 and its maximum at
  // 0, so a zero-filled extent is not the same as a reset one.
  EXPECT_EQ(attr.extent.minx, 2147483647.0);
  EXPECT_EQ(attr.extent.miny, 2147483647.0);
  EXPECT_EQ(attr.extent.maxx, 0.0);
  EXPECT_EQ(attr.extent.maxy, 0.0);
  EXPECT_EQ(attr.tile_origin_x, 0.0);
  EXPECT_EQ(attr.tile_origin_y, 0.0);

  // A load attribute keeps its flag; one without bands has no list to release.
  TQ_RASTERATTR load{};
  load.for_loading = 1;
  TQS_rasterattr_reset(&load);
  EXPECT_EQ(load.for_loading, 1);
  // The field was 0 before the call, so -1 shows that the reset still does its work when there are
  // no bands.
  EXPECT_EQ(load.compression_type, -1);
  TQS_rasterattr_reset(nullptr);
}

TEST(Validators, InitialisesAQueryDescription) {
  TQ_QUERYINFO info;
  // As with the raster attribute, the pattern exposes a field that is not set. Here the pointers
  // hold garbage when the call is made, so initialising must overwrite them without following or
  // freeing them.
  std::memset(&info, 0x5A, sizeof info);
  std::memcpy(info.tag, "QiN", 4);
  TQS_initialize_queryinfo(&info);
  EXPECT_STREQ(info.tag, "QiN");
  EXPECT_EQ(info.num_columns, 0);
  EXPECT_EQ(info.columns, nullptr);
  EXPECT_EQ(info.construct, nullptr);
  // Apart from the tag, this is the one field checked here that does not end up as zero or null,
  // so clearing the record with memset would not be enough.
  EXPECT_EQ(info.query_type, 4);
  EXPECT_EQ(info.by_clause, nullptr);
  EXPECT_EQ(info.num_hints, 0);
  EXPECT_EQ(info.hints, nullptr);
  EXPECT_EQ(info.logfile_name, nullptr);
  EXPECT_EQ(info.final_word, 0);
  TQS_initialize_queryinfo(nullptr);
}

}  // namespace

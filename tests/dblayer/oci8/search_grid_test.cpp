// Cell arithmetic of the grid index: fixed cases as one table (envelope and grid sizes to the
// rows a feature gets), seeded envelopes against a brute-force cell set computed from what a
// cell covers, window ranges per level, and the rebuild's conversion to system units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dblayer/oci8/search/search_grid.h"
#include "vek/vek_codes.h"

namespace {

using Cell = std::pair<int32_t, int32_t>;

// The rows of a feature as (gx, gy) pairs, column then row; empty with the code on failure.
std::vector<Cell> rows_of(const int32_t grid[3], const ENVELOPE& e, int* rc) {
  // The ranges are inclusive at both ends and already carry the offset of their level, so the
  // loops emit them unchanged. On failure they are not looked at.
  DB_SPIX_CELLS cells{};
  *rc = db_spix_feature_cells(grid, e, &cells);
  std::vector<Cell> out;
  if (*rc != 0) return out;
  for (int32_t x = cells.min_x; x <= cells.max_x; ++x)
    for (int32_t y = cells.min_y; y <= cells.max_y; ++y) out.emplace_back(x, y);
  return out;
}

TEST(GridCells, FeaturesGetTheRowsOfTheirLevel) {
  // A level above the first is marked by an offset added to both the column and the row. Cell (1,
  // 0) of level 2 is therefore written as (0x1000001, 0x1000000).
  constexpr int32_t L2 = 0x1000000;
  constexpr int32_t L3 = 0x2000000;
  struct Case {
    const char* name;
    int32_t grid[3];
    ENVELOPE envelope;
    int rc;
    std::vector<Cell> cells;
  };
  // In the first case size 1000 gives columns 2 to 4 and rows 2 to 3, six cells and more than 4,
  // while size 4000 gives columns 0 to 1 and row 0. In the level 3 case the counts are 256, then
  // 16, then 1.
  const Case cases[] = {
      {"worked example: 6 cells on level 1 move to 2 cells of level 2",
       {1000, 4000, 0},
       {2500, 2500, 4500, 3200},
       0,
       {{L2 + 0, L2 + 0}, {L2 + 1, L2 + 0}}},
      {"a point gets one row on level 1", {1000, 4000, 16000}, {1500, 2500, 1500, 2500}, 0,
       {{1, 2}}},
      {"exactly 4 cells stay on level 1", {1000, 4000, 0}, {999, 999, 1000, 1000}, 0,
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"5 cells without a second level stay on level 1 with 5 rows", {1000, 0, 0},
       {0, 0, 4999, 999}, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
      {"g2 = 0 ends the levels even when g3 is set", {1000, 0, 9000}, {0, 0, 2999, 1999}, 0,
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
      {"level 2 over 4 cells moves on to level 3", {100, 400, 1600}, {0, 0, 1500, 1500}, 0,
       {{L3, L3}}},
      {"level 2 over 4 cells stays there without a third level", {100, 400, 0},
       {0, 0, 800, 400}, 0,
       {{L2 + 0, L2 + 0}, {L2 + 0, L2 + 1}, {L2 + 1, L2 + 0}, {L2 + 1, L2 + 1},
        {L2 + 2, L2 + 0}, {L2 + 2, L2 + 1}}},
      {"1000 cells on the highest level are written", {10, 20, 40}, {0, 0, 39999, 39}, 1000 * 0,
       {}},
      {"1001 cells on the highest level give -60", {10, 20, 40}, {0, 0, 40039, 39},
       TQ_GRID_SIZE_TOO_SMALL, {}},
      {"a first grid size of 0 is refused", {0, 0, 0}, {0, 0, 1, 1}, TQ_INVALID_GRID_SIZE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = 0;
    const std::vector<Cell> got = rows_of(c.grid, c.envelope, &rc);
    EXPECT_EQ(rc, c.rc);
    // The thousand cells are not listed in the table but checked by count and by both ends. The
    // case is found by the start of its name, so renaming it would compare the result with an
    // empty list.
    if (std::string(c.name).rfind("1000 cells", 0) == 0) {
      ASSERT_EQ(got.size(), 1000u);
      EXPECT_EQ(got.front(), Cell(L3 + 0, L3 + 0));
      EXPECT_EQ(got.back(), Cell(L3 + 999, L3 + 0));
      continue;
    }
    EXPECT_EQ(got, c.cells);
  }
}

// The columns whose cell [c x g, c x g + g - 1] meets [low, high], found by looking at what
// the cells cover rather than by dividing the ends; nullopt-like -1 count when there are more
// than limit of them.
std::vector<int32_t> covering(int32_t low, int32_t high, int32_t g, std::size_t limit) {
  std::vector<int32_t> out;
  // The candidates reach one column past each end, and the overlap test in the loop decides which
  // of them count. An error of one in the division can't change the result.
  const int64_t start = static_cast<int64_t>(std::floor(static_cast<double>(low) / g)) - 1;
  const int64_t stop = static_cast<int64_t>(std::floor(static_cast<double>(high) / g)) + 1;
  // For n covered columns, stop - start is n + 1. With a limit of 1000 the shortcut is taken from
  // n = 1002 on, while n = 1001 is still counted in the loop; both return 1001 entries. Those of
  // the shortcut are zeros and must not be used as cells.
  if (stop - start > static_cast<int64_t>(limit) + 2) {
    out.resize(limit + 1);  // only the count matters
    return out;
  }
  for (int64_t c = std::max<int64_t>(start, 0); c <= stop; ++c) {
    // The product is formed in 64 bits because the far edge of the last candidate can lie beyond
    // the int32_t range.
    if (c * g <= high && c * g + g - 1 >= low) out.push_back(static_cast<int32_t>(c));
  }
  return out;
}

TEST(GridCells, SeededEnvelopesMatchTheBruteForceCellSet) {
  // The generator's sequence is fixed by the standard, but the distribution's mapping is left to
  // the library, so the envelopes repeat only with the same standard library.
  std::mt19937 random(20261217);
  auto pick = [&](int64_t low, int64_t high) {
    return static_cast<int32_t>(std::uniform_int_distribution<int64_t>(low, high)(random));
  };
  int refused = 0;
  int by_level[3] = {0, 0, 0};
  for (int i = 0; i < 10000; ++i) {
    int32_t grid[3];
    // With sizes from 256 up, the largest column on level 1 is 2147483647 / 256 = 8,388,607, below
    // the level 2 offset of 16,777,216, so cells of different levels can't coincide.
    grid[0] = pick(256, 1000000);
    grid[1] = pick(0, 3) == 0 ? 0 : grid[0] * pick(3, 10);
    // The third size is 0 whenever the second is. The largest possible value is 1,000,000 x 10 x
    // 10, which fits in int32_t.
    grid[2] = grid[1] == 0 || pick(0, 2) == 0 ? 0 : grid[1] * pick(3, 10);
    const int kind = i % 4;  // point, small, long, huge
    const int64_t span = kind == 0 ? 0 : kind == 1 ? 3LL * grid[0] : kind == 2 ? 40LL * grid[0]
                                                                             : 2000000000LL;
    // The start leaves room for the whole span, so adding a length of at most span below can't
    // overflow.
    const int32_t x1 = pick(0, 2147483647 - span);
    const int32_t y1 = pick(0, 2147483647 - span);
    // Long envelopes are strips: i % 8 == 2 makes them at most 3 units wide in x, i % 8 == 6 at
    // most 3 high in y.
    const int32_t x2 = x1 + (kind == 2 && i % 8 == 2 ? pick(0, 3) : pick(0, span));
    const int32_t y2 = y1 + (kind == 2 && i % 8 == 6 ? pick(0, 3) : pick(0, span));
    const ENVELOPE e{x1, y1, x2, y2};
    SCOPED_TRACE(testing::Message() << "case " << i << " grid " << grid[0] << "," << grid[1]
                                    << "," << grid[2] << " envelope " << x1 << "," << y1 << ","
                                    << x2 << "," << y2);
    // The level: the lowest whose cells number at most 4, or the highest that exists.
    int level = 0;
    std::vector<int32_t> cols, rows;
    // The loop leaves before a missing level can overwrite cols and rows, so they still belong to
    // the last existing level when none has 4 cells or fewer.
    for (int k = 0; k < 3; ++k) {
      if (k > 0 && grid[k] == 0) break;
      cols = covering(x1, x2, grid[k], 1000);
      rows = covering(y1, y2, grid[k], 1000);
      level = k;
      if (static_cast<int64_t>(cols.size()) * static_cast<int64_t>(rows.size()) <= 4) break;
    }
    const int64_t count = static_cast<int64_t>(cols.size()) * static_cast<int64_t>(rows.size());
    int rc = 0;
    const std::vector<Cell> got = rows_of(grid, e, &rc);
    if (count > 1000) {
      EXPECT_EQ(rc, TQ_GRID_SIZE_TOO_SMALL);
      ++refused;
      continue;
    }
    ASSERT_EQ(rc, 0);
    ++by_level[level];
    const int32_t offset = DB_SPIX_LEVEL_OFFSETS[level];
    std::set<Cell> expected;
    for (int32_t c : cols)
      for (int32_t r : rows) expected.insert({c + offset, r + offset});
    // Comparing sets ignores order but would also hide duplicates, so the plain count is compared
    // as well.
    EXPECT_EQ(std::set<Cell>(got.begin(), got.end()), expected);
    EXPECT_EQ(got.size(), expected.size()) << "a cell written twice";
  }
  // The seed reaches every outcome.
  EXPECT_GT(refused, 0);
  EXPECT_GT(by_level[0], 0);
  EXPECT_GT(by_level[1], 0);
  EXPECT_GT(by_level[2], 0);
}

TEST(GridCells, WindowRangesPerLevelUpToTheFirstZeroSize) {
  struct Case {
    const char* name;
    int32_t grid[3];
    ENVELOPE window;
    // The order is lowest column, lowest row, highest column, highest row. An empty list stands
    // for four zeros, the expected result for levels from the first zero size on.
    int32_t cells[3][4];
  };
  const Case cases[] = {
      {"three levels",
       {1000, 4000, 16000},
       {2500, 2500, 4500, 3200},
       {{2, 2, 4, 3},
        {0x1000000, 0x1000000, 0x1000001, 0x1000000},
        {0x2000000, 0x2000000, 0x2000000, 0x2000000}}},
      {"g2 = 0: one level", {1000, 0, 16000}, {0, 999, 1000, 1000}, {{0, 0, 1, 1}, {}, {}}},
      {"a window on a cell edge", {1000, 4000, 0}, {1000, 1000, 1000, 1000},
       {{1, 1, 1, 1}, {0x1000000, 0x1000000, 0x1000000, 0x1000000}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t offsets[3] = {-1, -1, -1};
    int32_t cells[3][4];
    // Filled with a value that no case expects, so the zeros of an unused level count only if the
    // function wrote them.
    for (auto& level : cells)
      for (int32_t& v : level) v = -7;
    db_spix_window_cells(c.grid, c.window, offsets, cells);
    EXPECT_EQ(offsets[0], 0);
    // All three offsets are set, even in the case whose second size is 0.
    EXPECT_EQ(offsets[1], 0x1000000);
    EXPECT_EQ(offsets[2], 0x2000000);
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 4; ++i) EXPECT_EQ(cells[k][i], c.cells[k][i]) << k << "," << i;
  }
}

TEST(GridCells, RebuildConversionTruncatesTowardZeroAndClamps) {
  struct Case {
    double value, origin, units;
    int32_t expected;
  };
  // The value becomes (value - origin) x units + 0.5 and is then cut toward zero. Above the origin
  // that rounds to the nearest unit; below it a whole -1000 turns into -999. Results outside
  // int32_t stop at its ends, and NaN gives 0.
  const Case cases[] = {
      {10.0, 0.0, 1000.0, 10000},
      {10.0004, 0.0, 1000.0, 10000},     // + 0.5 then truncated
      {10.0005, 0.0, 1000.0, 10001},
      {-1.0, 0.0, 1000.0, -999},         // -999.5 truncates toward zero
      {0.0, 5.0, 1.0, -4},               // below the origin: -4.5 -> -4
      {3e9, 0.0, 1.0, std::numeric_limits<int32_t>::max()},
      {-3e9, 0.0, 1.0, std::numeric_limits<int32_t>::min()},
      {std::nan(""), 0.0, 1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(db_spix_value_to_system(c.value, c.origin, c.units), c.expected);
  }
}

}  // namespace

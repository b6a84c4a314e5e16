// Cell arithmetic of the grid index: the level and cells of one feature, the cell ranges of a
// search window, and the conversions to system units that the rebuild and the streams share.
// Pure functions; nothing here touches the database.
#include <cmath>
#include <limits>

#include "dblayer/oci8/search/search_grid.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

// Cells covered on one level; 64 bits, as a wide envelope over a small grid leaves 32 bits.
int64_t S_cell_count(const DB_SPIX_CELLS& c) {
  return (static_cast<int64_t>(c.max_x) - c.min_x + 1) *
         (static_cast<int64_t>(c.max_y) - c.min_y + 1);
}

DB_SPIX_CELLS S_level_cells(int32_t level, int32_t g, const ENVELOPE& e) {
  // C++ integer division truncates toward zero, the rule the stored cells were made with.
  return DB_SPIX_CELLS{level, e.minx / g, e.miny / g, e.maxx / g, e.maxy / g};
}

}  // namespace

int db_spix_feature_cells(const int32_t grid[3], const ENVELOPE& envelope, DB_SPIX_CELLS* cells) {
  if (grid[0] <= 0) return TQ_INVALID_GRID_SIZE;
  DB_SPIX_CELLS chosen = S_level_cells(1, grid[0], envelope);
  if (S_cell_count(chosen) > 4 && grid[1] > 0) {
    chosen = S_level_cells(2, grid[1], envelope);
    if (S_cell_count(chosen) > 4 && grid[2] > 0) chosen = S_level_cells(3, grid[2], envelope);
  }
  if (S_cell_count(chosen) > DB_SPIX_MAX_CELLS) return TQ_GRID_SIZE_TOO_SMALL;
  const int32_t offset = DB_SPIX_LEVEL_OFFSETS[chosen.level - 1];
  chosen.min_x += offset;
  chosen.min_y += offset;
  chosen.max_x += offset;
  chosen.max_y += offset;
  *cells = chosen;
  return TQ_SUCCESS;
}

void db_spix_window_cells(const int32_t grid[3], const ENVELOPE& envelope, int32_t offsets[3],
                          int32_t cells[3][4]) {
  bool exists = true;
  for (int k = 0; k < 3; ++k) {
    offsets[k] = DB_SPIX_LEVEL_OFFSETS[k];
    exists = exists && grid[k] > 0;
    if (!exists) {
      for (int i = 0; i < 4; ++i) cells[k][i] = 0;
      continue;
    }
    const DB_SPIX_CELLS c = S_level_cells(k + 1, grid[k], envelope);
    cells[k][0] = c.min_x + offsets[k];
    cells[k][1] = c.min_y + offsets[k];
    cells[k][2] = c.max_x + offsets[k];
    cells[k][3] = c.max_y + offsets[k];
  }
}

int db_spix_grid_to_system(const TQ_LAYERINFO* layer, int32_t grid[3]) {
  int32_t converted[3] = {0, 0, 0};
  const double units = layer->coordref != nullptr ? layer->coordref->xyunits : 1.0;
  for (int k = 0; k < 3; ++k) {
    if (layer->grid_sizes[k] == 0.0) continue;
    if (int rc = ZirValueToSystem(0.0, units, layer->grid_sizes[k], &converted[k]); rc != 0)
      return TQS_map_shape_error_to_vek(rc);
  }
  for (int k = 0; k < 3; ++k) grid[k] = converted[k];
  return TQ_SUCCESS;
}

int32_t db_spix_value_to_system(double value, double origin, double units) {
  const double v = std::trunc((value - origin) * units + 0.5);
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  if (std::isnan(v)) return 0;
  if (v <= kLow) return std::numeric_limits<int32_t>::min();
  if (v >= kHigh) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int db_spix_bind_rows(DB_SDA* sda, DB_SPIX_ROWS* rows) {
  struct Bind {
    const char* name;
    int32_t* values;
  };
  const Bind binds[] = {{":fid", rows->fid},     {":gx", rows->gx},       {":gy", rows->gy},
                        {":eminx", rows->eminx}, {":eminy", rows->eminy}, {":emaxx", rows->emaxx},
                        {":emaxy", rows->emaxy}};
  for (const Bind& b : binds) {
    if (int rc = db_sda_bind_by_name(sda, b.name, b.values, 4, SQLT_INT, nullptr, nullptr); rc != 0)
      return rc;
  }
  return 0;
}

// One row of the layer SELECT as its 30 columns are defined, and the batch area that holds 8
// such rows column by column: the defines, the NULL rules and the copy into a layer record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vek/tq_layerinfo.h"

struct DB_SDA;
struct DB_SESSION;

// The select list of every layer SELECT, in define order.
inline constexpr const char* DB_LAYER_COLUMN_LIST =
    "SELECT layer_id, ly.description, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, eflags, "
    "layer_mask, database_name, table_name, owner, spatial_column, cdate, layer_config, "
    "optimal_array_size, stats_date, minimum_id, base_layer_id, falsex, falsey, xyunits, "
    "falsez,zunits, falsem, munits, srtext, ly.srid";
enum { DB_LAYER_COLUMN_COUNT = 30, DB_LAYER_BATCH_ROWS = 8, DB_LAYER_INDICATORS = 6 };

struct DB_LAYER_ROW {
  int32_t layer_id;
  char description[64];
  double gsize1, gsize2, gsize3;
  double minx, miny, maxx, maxy;
  int32_t eflags;
  int32_t layer_mask;
  char database_name[32];
  char table_name[160];
  char owner[32];
  char spatial_column[32];
  int32_t cdate;
  char layer_config[32];
  int32_t optimal_array_size;
  int32_t stats_date;
  int32_t minimum_id;
  int32_t base_layer_id;
  double falsex, falsey, xyunits, falsez, zunits, falsem, munits;
  char srtext[1024];
  int32_t srid;
  // Null indicators of description, layer_config, optimal_array_size, stats_date,
  // minimum_id and database_name.
  int16_t indicators[DB_LAYER_INDICATORS];
};

// Defines the 30 columns into one row. 0 or the define's code.
int db_layer_row_define(DB_SDA* sda, DB_LAYER_ROW* row);
// NULL description, database and keyword become empty, NULL array size and statistics date
// 0, a NULL or 0 minimum id 1; every text is terminated.
void db_layer_row_null_rules(DB_LAYER_ROW* row);
// Copies the row into the record; with a COORDREF also its values, srtext (into the
// COORDREF's own 1024-byte text) and the derived rounding values. Privileges untouched.
void db_layer_row_store(const DB_LAYER_ROW& row, TQ_LAYERINFO* record);

// The batch area: 8 values of each column one after the other, with the session's six
// indicator arrays of 8. Allocated on first use and kept by the session; 0 or -12.
int db_layer_batch_area_alloc(DB_SESSION* session);
// Defines the 30 columns into the session's batch area. 0 or the define's code.
int db_layer_batch_define(DB_SESSION* session, DB_SDA* sda);
// Row r (0 to 7) of the batch area.
void db_layer_batch_row(const DB_SESSION* session, int32_t r, DB_LAYER_ROW* row);

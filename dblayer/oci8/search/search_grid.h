// The grid spatial index of VEKBINARY and VEKLOB layers: how envelopes in system units become
// cells of the three grid levels, the index rows of a feature, the cell ranges a search window
// covers, and the upkeep of S<n> by the edit streams. The S<n> table itself is made and
// re-indexed by the layer tables; the search over it belongs to the spatial search.
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tqs_shape.h"
#include "vek/vek_types.h"

struct DB_STREAM;

// Offsets added to the cell numbers of levels 1, 2 and 3, so that their cells never collide.
inline constexpr int32_t DB_SPIX_LEVEL_OFFSETS[3] = {0, 0x1000000, 0x2000000};
// More cells than this for one feature are refused with -60.
inline constexpr int64_t DB_SPIX_MAX_CELLS = 1000;

// The cells one feature is indexed in: its level (1 to 3) and the inclusive cell range, level
// offset included.
struct DB_SPIX_CELLS {
  int32_t level;
  int32_t min_x;
  int32_t min_y;
  int32_t max_x;
  int32_t max_y;
};

// The level for an envelope: level 1, then level 2 while the level covers more than 4 cells
// and its grid size is not 0, then level 3 likewise. grid holds g1, g2, g3 in system units;
// g1 must be above 0 (-33 otherwise). 0, or -60 (cells untouched) when the chosen range has
// more than 1000 cells.
int db_spix_feature_cells(const int32_t grid[3], const ENVELOPE& envelope, DB_SPIX_CELLS* cells);

// The cell ranges a window covers on every level up to the first grid size of 0: offsets get
// 0, 0x1000000, 0x2000000; cells[k] = {min column, min row, max column, max row}, offset
// included. Levels that do not exist are zeroed.
void db_spix_window_cells(const int32_t grid[3], const ENVELOPE& envelope, int32_t offsets[3],
                          int32_t cells[3][4]);

// The layer's three grid sizes in system units (origin 0, its XY units). 0 or the mapped
// geometry-library failure (grid untouched). A size of 0.0 stays 0.
int db_spix_grid_to_system(const TQ_LAYERINFO* layer, int32_t grid[3]);

// A coordinate in system units as the rebuild computes it: trunc((value - origin) x units +
// 0.5), truncating toward zero; values beyond the 32-bit range are clamped to it, NaN gives 0.
int32_t db_spix_value_to_system(double value, double origin, double units);

// Seven parallel arrays of index rows with their fill count and capacity.
struct DB_SPIX_ROWS {
  int32_t* fid;
  int32_t* gx;
  int32_t* gy;
  int32_t* eminx;
  int32_t* eminy;
  int32_t* emaxx;
  int32_t* emaxy;
  int32_t count;
  int32_t capacity;
};

// Binds the seven placeholders ":fid", ":gx", ":gy", ":eminx", ":eminy", ":emaxx", ":emaxy"
// to the arrays as 4-byte integers. 0 or the Oracle number of the failing bind.
int db_spix_bind_rows(DB_SDA* sda, DB_SPIX_ROWS* rows);

// ---- Edit streams ------------------------------------------------------------------------
// The stream's grid-index block: the S<n> insert and delete statements and the row arrays.
// Released by db_spix_free_stream (stream close).
struct DB_SPIX_STREAM {
  DB_SDA insert_sda;
  DB_SDA delete_sda;
  int32_t delete_rows;        // the prepared delete: its layer, its ids and where they are read
  int32_t delete_layer;
  const int32_t* delete_fids;
  DB_SPIX_ROWS rows;
  void* block;            // one allocation behind the arrays
  double* double_rows;    // SDO_GEOMETRY feature-table layers: eminx, eminy, emaxx, emaxy
  int32_t bound;          // the insert's placeholders are bound to the arrays
  int32_t fetch_count;
  int32_t fetched;
  int32_t status;
  ENVELOPE search_envelope;
  void* feature_buffer;
};

// Allocates the row arrays: the stream's rows per batch for attribute queries of method 4 or
// 7, its array size for method 3, else 250 rows; four double arrays for layers with the
// SDO_GEOMETRY feature-table bit. An earlier block is freed first. 0 or -12.
int db_spix_alloc_arrays(DB_STREAM* stream);
// The stream insert text into owner.S<n> of the stream's layer (capacity bytes): 0 or -250.
int db_spix_insert_text(DB_STREAM* stream, char* buffer, std::size_t capacity);
int db_init_insert_spix(DB_STREAM* stream);
int S_bind_spix_record(DB_STREAM* stream);
int db_add_feature_spix_records(DB_STREAM* stream, const TQS_COMP_FEATURE* shape);
int db_execute_insert_spix(DB_STREAM* stream);
int db_init_delete_spix_array(DB_STREAM* stream, int first, int n, const int32_t* fids);
int db_execute_delete_spix_array(DB_STREAM* stream);
void db_spix_free_stream(DB_STREAM* stream);

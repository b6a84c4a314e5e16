// The NORMALIZED block of a stream: the layer's parameters and dimension rows, the column
// arrays of <t>_SDOGEOM rows (array inserts and array fetches), the working part a shape is
// split into or rebuilt from, and the statements of the writes. Made on first use and freed
// with the stream's buffers (db_sdo_stream_free).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_layerinfo.h"
#include "vek/tqs_shape.h"

struct DB_STREAM;

struct DB_SDO_PART {
  int32_t position = 0;              // next point of the source shape (writes)
  int32_t count = 0;                 // points in the current part
  std::vector<SG_POINT> points;
  std::vector<double> z, m;
  std::vector<int32_t> part_offsets;  // reads
  std::vector<int32_t> ring_offsets;  // writes: each ring's start, 0 after the last
  FEATURE_STRUCT* shape = nullptr;   // the working shape (layer's coordinate reference)
  int32_t has_z = 0, has_m = 0;
  int32_t rows = 0;                  // rows of the feature being rebuilt
};

struct DB_SDO_INFO {
  int32_t search_prepared = 0;
  int32_t ordinates_per_row = 0;     // 2 x (SDO_ORDCNT / 2)
  DB_SDO_PART part;
  int32_t dim_number[2] = {};
  double dim_lower[2] = {}, dim_upper[2] = {}, dim_tolerance[2] = {};
  char dim_name[2][31] = {};
  int32_t ordcnt = 0, level = 0, verify = 0, loaded = 0;
  // Row arrays: rows_per_array rows each.
  int32_t rows_per_array = 0;
  int32_t allocated_pairs = 0;
  std::vector<int32_t> gid, eseq, seq, etype;
  std::vector<std::vector<double>> x, y, zv, mv;
  std::vector<std::vector<int16_t>> xy_ind, z_ind, m_ind;
  int32_t pending_rows = 0;
  // Statements: the <t>_SDOGEOM insert, the tile-index call, the two deletes by id.
  DB_SDA insert_sda{};
  int32_t insert_prepared = 0;
  DB_SDA index_sda{};
  int32_t index_prepared = 0;
  char index_layer[194] = {};        // owner.table, bound to :layer
  int32_t index_gid = 0;
  int32_t index_tile_size = 0;
  std::vector<int32_t> id_list;      // ids of the current feature for the tile-index call
  DB_SDA delete_sdas[2] = {};
  int32_t prepared_id_count = 0;
  std::vector<int32_t> delete_ids;
  int32_t update_mode = 0;
  int32_t given_ids = 0;
  const TQS_COMP_FEATURE* current = nullptr;  // the shape being written
  int32_t shape_column = -1;
  // Fetch side: the search or geometry-row statement and its counters.
  DB_SDA fetch_sda{};
  int32_t fetch_executed = 0;
  int32_t batch_fetched = 0;
  std::vector<int32_t> fetch_ids;    // bound to :fid<n> of a fetch by ids
  std::vector<FEATURE_STRUCT*> fetch_shapes;
  std::vector<int32_t> slot_map;
  std::vector<int32_t> marks;        // per fetch slot, one decision mark per filter
  int32_t windows_emptied = 0;       // the windows' rows went with the last close
  std::vector<int32_t> accepted;
  int32_t tested = 0, current_slot = 0, next_slot = 0;
  int32_t fetch_allocated = 0;
  int32_t rows_fetched = 0, rows_left = 0, at_end = 0;
  std::vector<int32_t> window_ids;
  // Attribute rows joined to a search: the batch's accepted ids bound to the id-list query
  // (sized once, as the query keeps their addresses), whether that query was prepared in this
  // search, whether its rows of the current batch are being read, and the feature handed out
  // last.
  std::vector<int32_t> attr_ids;
  int32_t fidlist_ready = 0, attr_rows = 0, delivered = 0;
  int32_t windows_exist = 0, windows_created = 0;
  // Per window: 1 while its four tables exist (made by this stream and not dropped since, by
  // a failed fill's CLEAN_WINDOW or by the stream's release).
  std::vector<uint8_t> window_made;
  // The _SDOLAYER and _SDODIM rows the last refill wrote, and the windows holding them still:
  // a refill with the same values leaves them in place.
  struct WindowRows {
    int32_t level = 0, verify = 0, number[2] = {};
    double lower[2] = {}, upper[2] = {}, tolerance[2] = {};
    bool operator==(const WindowRows&) const = default;
  } window_rows;
  std::vector<uint8_t> window_rows_kept;
  // The geometry-row insert of each query window, prepared by its first fill and kept while
  // the window's tables live, with the cells its binds read; and the deletes that empty the
  // window's four tables (_SDOLAYER, _SDODIM, _SDOGEOM, _SDOINDEX) with the rows each deleted
  // since the table was last truncated.
  struct WindowInsert {
    DB_SDA sda{};
    int32_t prepared = 0;
    int32_t gid = 1, eseq = 0, etype = 0, seq = 0;
    double x[125] = {}, y[125] = {};
    int16_t ind[125] = {};
    DB_SDA empty_sda[4] = {};
    int32_t empty_prepared[4] = {};
    int64_t deleted_rows[4] = {};
    // The refill in one call (emptying, geometry row and tiling) for refill_pairs pairs, with
    // the cells of its other binds: the rows its deletes took, the window name and the level.
    DB_SDA refill_sda{};
    int32_t refill_prepared = 0, refill_pairs = 0;
    int32_t refill_rows[2] = {};
    char refill_layer[64] = {};
    int32_t refill_level = 0;
    WindowInsert() = default;
    WindowInsert(const WindowInsert&) = delete;
    WindowInsert& operator=(const WindowInsert&) = delete;
    ~WindowInsert() {
      db_sda_free(&sda);
      db_sda_free(&refill_sda);
      for (DB_SDA& e : empty_sda) db_sda_free(&e);
    }
  };
  std::vector<std::unique_ptr<WindowInsert>> window_inserts;
};

inline bool db_sdo_has_z(const TQ_LAYERINFO* layer) { return (layer->layer_flags & 0x10000) != 0; }
inline bool db_sdo_has_m(const TQ_LAYERINFO* layer) { return (layer->layer_flags & 0x80000) != 0; }

// Prints "<caller> <what> Error (<ora>)" and records the statement's error in the stream;
// with free_statement the statement goes too. -51.
int db_sdo_statement_failed(DB_STREAM* stream, DB_SDA* sda, const char* caller, const char* what,
                            bool free_statement);
// The geometry row's select list: "SDO_GID, SDO_ESEQ, SDO_SEQ, SDO_ETYPE," then per pair
// "SDO_X<i>, SDO_Y<i>," and "Z_<i>," / "M_<i>," as the layer has them, the last comma cut.
std::string db_sdo_geometry_select_list(const TQ_LAYERINFO* layer, int32_t pairs);

// The stream's block, made on first use (null when out of memory).
DB_SDO_INFO* db_sdo_info(DB_STREAM* stream);
// Frees the block with its statements, arrays and shapes.
void db_sdo_stream_free(DB_STREAM* stream);
// Row arrays sized for the layer (-57 when the buffer holds less than one array row).
int db_sdo_init_insert_buffers(DB_STREAM* stream);
// The geometry-row insert of one stream feature (set-up on the first call): the new id in
// *fid.
int db_sdo_insert_stream_feature(DB_STREAM* stream, int32_t shape_column,
                                 const TQS_COMP_FEATURE* feature, int32_t* fid);
// SDO_ETYPE of an entity type (0 for one that has none).
int32_t db_sdo_etype_of_entity(int32_t entity);

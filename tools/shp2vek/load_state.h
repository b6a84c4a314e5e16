// What one load of the shapefile loader keeps between its steps: the load context, the target
// layer and table, the stream with its bound values, the shapes and the reject file. One load
// runs per process; the state is process-wide and reset at the start of each load.
#ifndef TOOLS_SHP2VEK_LOAD_STATE_H
#define TOOLS_SHP2VEK_LOAD_STATE_H

#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/vekshape/vekshape.h"
#include "tools/shp2vek/load_options.h"
#include "vekapi/tq_api.h"

namespace shp2vek {

struct LoadContext {
  SHP_LOAD_OPTIONS* options = nullptr;
  TQ_CONNECTION* connection = nullptr;
  int32_t dbms_id = 1;
  char message[256] = "";
  int32_t operation = 0;
  int32_t verbose = 0;
  char table[160] = "";
  char column[32] = "";
  char table_column[200] = "";
  TQ_REGINFO* reginfo = nullptr;
  char rowid_column[32] = "";
  char version_name[64] = "";  // as the server names it
  char typed_version[64] = "";
  TQ_VERSIONINFO* version = nullptr;
  TQ_STATEINFO* state = nullptr;
  TQ_STATEINFO* current_state = nullptr;
  int32_t state_id = -1;
  int32_t child_state = 0;
  char replacement_name[64] = "";
  TQ_VERSIONINFO* replacement = nullptr;
  TQ_STATEINFO* child = nullptr;
  int32_t child_state_id = -1;
};

// The shape generation buffer: the points, Z and M values and part offsets of the records added
// since the last reset, from which a client API shape is generated.
struct ShapeGenBuffer {
  char tag[4] = {'S', 'G', 'B', '\0'};
  int32_t shapes = 0;
  int32_t capacity = 0;
  int32_t used = 0;
  std::vector<SG_POINT> xy;
  int32_t z_wanted = 0, z_present = 0;
  std::vector<double> z;
  int32_t m_wanted = 0, m_present = 0;
  std::vector<double> m;
  int32_t parts = 0;
  std::vector<int32_t> offsets;
  const double* z_in_use() const { return z_present != 0 ? z.data() : nullptr; }
  const double* m_in_use() const { return m_present != 0 ? m.data() : nullptr; }
};

// A layer description the loader holds itself: tagged as the client library's own objects
// are, then cleared for a new layer by the library, which gives it a coordinate reference of
// its own (released with TQ_coordref_free).
inline int init_layerinfo(TQ_LAYERINFO& layer) {
  if (std::memcmp(layer.tag, "LaY", 4) != 0) {
    layer = TQ_LAYERINFO{};
    std::memcpy(layer.tag, "LaY", 4);
  }
  return TQS_initialize_layerinfo(&layer);
}

struct LoadState {
  LoadContext context;
  TQ_LAYERINFO layer{};
  bool layer_exists = false;
  int32_t layer_id = 0;
  int32_t layer_flags = 0;
  COORDREF* coordref = nullptr;  // the layer's
  char qualified_table[260] = "";
  TQ_STREAM* stream = nullptr;
  int32_t column_count = 0;
  std::vector<TQ_COLUMN_DEF> columns;  // the business table's columns of the insert
  char** column_names = nullptr;
  int32_t spatial_index = -1;
  int32_t rowid_index = -1;
  std::vector<std::vector<char>> values;  // one bind slot per column
  std::vector<int16_t> indicators;
  TQS_COMP_FEATURE* bound = nullptr;  // the spatial column's value
  TQS_COMP_FEATURE* accumulator = nullptr;
  TQS_COMP_FEATURE* rebuilt = nullptr;
  TQS_COMP_FEATURE* spare = nullptr;
  TQS_COMP_FEATURE* holding = nullptr;
  std::vector<TQS_COMP_FEATURE*> pending;
  int32_t pending_count = 0;
  ShapeGenBuffer generation;
  SHAPE_FILE* reject = nullptr;
  bool reject_open = false;
  long rejected = 0;
  long record = 0;
  int32_t part = 0;
  int32_t part_count = 0;
  int32_t parts_rejected = 0;
  int32_t uncommitted = 0;
  int32_t* stored = nullptr;
  bool split = false;
  int32_t commit_interval = 0;
  // The conversion's own state.
  int32_t last_error = 0;
  int32_t saved_validation = 0;
  bool first_call = false;
  int32_t breakup_depth = 0;
  int32_t collect_depth = 0;
};

LoadState& state();

// 14.121's insert of the bound row and the reject handling.
int insert_feature();
int flush_pending_shapes(int32_t* processed, int32_t* pending);
int reject_shape(const SHAPE_RECORD* shape, int32_t code);
void report_shape_problem(const char* text, long record, int32_t part, int32_t part_count, const char* detail);
bool is_validation_error(int32_t code);

// The shape conversion (shape_convert.cpp).
int shape_gen_create(ShapeGenBuffer* buffer);
int shape_gen_setup(ShapeGenBuffer* buffer, int32_t capacity, int32_t z_wanted, int32_t m_wanted);
int shape_gen_reset(ShapeGenBuffer* buffer);
int shape_gen_grow(ShapeGenBuffer* buffer, int32_t capacity);
int shape_gen_add(ShapeGenBuffer* buffer, const SHAPE_RECORD* record);
int shape_gen_point_count(const ShapeGenBuffer* buffer, int32_t* count);
int shape_gen_has_backtrack(const ShapeGenBuffer* buffer);
int shape_gen_point(const ShapeGenBuffer* buffer, TQS_COMP_FEATURE* shape);
int shape_gen_line(const ShapeGenBuffer* buffer, TQS_COMP_FEATURE* shape);
int shape_gen_simple_line(const ShapeGenBuffer* buffer, TQS_COMP_FEATURE* shape);
int shape_gen_polygon(const ShapeGenBuffer* buffer, TQS_COMP_FEATURE* shape);
int convert_shape(SHAPE_RECORD* record);
int alloc_pending_shapes();
void free_pending_shapes();

// Versioned loading (versioned_load.cpp).
int resolve_load_version(LoadContext& context, const char* version_name, int32_t* state_id);
int update_load_version(LoadContext& context);

// Layer creation (layer_setup.cpp).
int32_t shape_type_entity_mask(int32_t shape_type, int with_measures);
int setup_layer_info(TQ_CONNECTION* connection, SHP_LOAD_OPTIONS* options, const SHAPE_FILE_DESC* description,
                     TQ_LAYERINFO* layer);
int create_load_layer(LoadContext& context, TQ_LAYERINFO* layer, const SHAPE_FILE_DESC* description,
                      int32_t column_count, TQ_COLUMN_DEF* columns, int32_t* stage);
int build_column_defs(LoadContext& context, SHP_LOAD_OPTIONS* options, int32_t field_count,
                      const SHAPE_ATTR_FIELD* fields, int32_t* count, TQ_COLUMN_DEF** definitions,
                      int32_t shapefile_mask);
int describe_business_table(TQ_CONNECTION* connection, const char* table, int32_t* count,
                            TQ_COLUMN_DEF** definitions);

// The loader's entry: 0 after a load; a code after a failure (its message written).
int load_shapefile(TQ_CONNECTION* connection, SHP_LOAD_OPTIONS* options, int32_t* converted, int32_t* stored);

// The whole command: the exit status.
int shp2vek_main(int argc, char** argv);

}  // namespace shp2vek

#endif

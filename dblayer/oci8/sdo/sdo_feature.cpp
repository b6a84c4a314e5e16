// SDO_GEOMETRY layers with their objects in F<n>.POINTS: metadata row, Oracle Spatial index,
// anno value and window condition; see sdo_feature.h.
#include "dblayer/oci8/sdo/sdo_feature.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_session.h"
#include "dblayer/oci8/sdo/sdo_extent.h"
#include "dblayer/oci8/sdo/sdo_index.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "dblayer/oci8/sdo/sdo_sqltype_stream.h"
#include "vek/tqs_debug.h"
#include "vek/vek_codes.h"

using vek::db::format;

namespace {

// Prepares the server side of a layer stored as SDO_GEOMETRY and builds two pieces its rows and
// searches need. The metadata step and the index share S_config, which falls back to the DEFAULTS
// keyword, and both must mean the same table and column. The metadata step looks for an existing
// row first and builds and inserts one when none is found. The anno value and the window condition
// stand alone and need no session.
constexpr int32_t kSdoObject = 0x4000000;
// Takes precedence over kSdoObject: with both bits set the objects are in the business table.
constexpr int32_t kSdoColumn = 0x8000000;
// Oracle's error for a second domain index of the same indextype on a column, whatever the name of
// the first.
constexpr int32_t kOraIndexExists = 29879;

// Cuts a text that is too long and still ends it with a zero.
void S_copy(char* to, std::size_t capacity, const std::string& from) {
  std::snprintf(to, capacity, "%s", from.c_str());
}

// The caller's keyword record, or the DEFAULTS keyword's when the layer was made without one
// (an empty record would give zero bounds and tolerances).
int S_config(DB_SESSION* session, const DBTUNE_LAYER_CONFIG& given, DBTUNE_LAYER_CONFIG* out) {
  // A hit count of 0 marks a record for which no keyword entry was read.
  if (given.hit_count > 0) {
    *out = given;
    return TQ_SUCCESS;
  }
  return db_dbtune_get_layer_config(session, out, "DEFAULTS");
}

}  // namespace

// Layer 12 with kSdoObject alone gives F12 and POINTS.
void db_sqltype_layer_geometry_column(const TQ_LAYERINFO& layer, std::string* table,
                                      std::string* column) {
  if ((layer.layer_flags & kSdoObject) != 0 && (layer.layer_flags & kSdoColumn) == 0) {
    *table = format("F%d", layer.layer_id);
    *column = "POINTS";
    return;
  }
  *table = layer.table_name;
  *column = layer.spatial_column;
}

int db_sqltype_layer_metadata_step(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                   const DBTUNE_LAYER_CONFIG& config, bool* inserted) {
  // Set first, so a return before the insert reports false.
  if (inserted != nullptr) *inserted = false;
  // Index 0 means the release has not been asked for yet.
  if (session->release_index == 0) {
    if (int rc = db_get_dbms_release(session); rc != 0) return rc;
  }
  const int32_t release = session->release_index;
  if (release <= 6) {
    // A positive status is an Oracle error number and becomes TQ_DBMS_ERROR; a negative one is
    // already a code of this library.
    if (int ora = db_sdo_geom_metadata_table_create(session); ora != 0)
      return ora > 0 ? TQ_DBMS_ERROR : ora;
  }
  std::string table, column;
  db_sqltype_layer_geometry_column(layer, &table, &column);
  DB_SDO_GEOM_METADATA metadata{};
  const int rc = db_sqltype_select_sdo_geom_metadata(session, layer.owner, table.c_str(),
                                                     column.c_str(), release, &metadata);
  if (rc != TQ_SDO_METADATA_NOT_FOUND) {
    // A row that is there already is kept; an Oracle srid in it must agree with the layer's
    // spatial reference (an srid Oracle does not know leaves the layer's as it is).
    if (rc != 0 || metadata.srid <= 0) return rc;
    // The srid that comes back is not used; the call is made for its check and its update of the
    // spatial reference.
    int32_t srid = 0;
    const int checked =
        db_sqltype_validate_spatial_ref_text(session, &layer, metadata.srid, &srid);
    return checked == TQ_SPATIALREF_NOEXIST ? TQ_SUCCESS : checked;
  }
  DBTUNE_LAYER_CONFIG keyword{};
  if (int read = S_config(session, config, &keyword); read != 0) return read;
  if (int built = db_sqltype_build_sdo_geom_metadata(session, &layer, &keyword, 1, &metadata);
      built != 0)
    return built;
  // The row must name the table and column that were looked up above, so these replace the names
  // the build put in.
  S_copy(metadata.table_name, sizeof metadata.table_name, table);
  S_copy(metadata.column_name, sizeof metadata.column_name, column);
  const int added = db_sqltype_insert_sdo_geom_metadata(session, &metadata, release);
  if (added == 0 && inserted != nullptr) *inserted = true;
  return added;
}

// The grid size is truncated before the test, so -1.5 also means no index, while -2 does not.
int db_sqltype_create_feature_index(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                    const DBTUNE_LAYER_CONFIG& config) {
  // Grid-size value -1: the layer has no spatial index.
  if (layer.grid_sizes[0] <= 0 && std::trunc(layer.grid_sizes[0]) == -1.0) return TQ_SUCCESS;
  DBTUNE_LAYER_CONFIG tuned{};
  if (int read = S_config(session, config, &tuned); read != 0) return read;
  // Works on the local copy; the caller's record stays as it is.
  db_sdo_index_defaults(&tuned);
  // The text stops inside the PARAMETERS literal, and db_sqltype_index_params completes it.
  std::string sql = format(
      "CREATE INDEX %s.F%d_SQL_IX1 ON %s.F%d(POINTS) INDEXTYPE IS "
      "MDSYS.SPATIAL_INDEX PARAMETERS('",
      layer.owner, layer.layer_id, layer.owner, layer.layer_id);
  if (int rc = db_sqltype_index_params(sql, &layer, &tuned); rc != 0) return rc;
  const int ora = db_sda_execute_immediate(session, sql.c_str(), 0, DB_EXEC_DDL);
  if (ora == 0 || ora == kOraIndexExists) return TQ_SUCCESS;
  TQS_print_debug(stderr, "db_sqltype_create_feature_index() ExImmed Error (%d)\n", ora);
  TQS_print_debug(stderr, "SQL:\n%s\n\n", sql.c_str());
  db_append_xerr_text(session, "(MDSYS.SPATIAL_INDEX)");
  return TQ_DBMS_ERROR;
}

// The buffer must hold at least the 8 header bytes when it has a tail. A tail of 40 bytes gives a
// value of 48.
int db_sqltype_anno_value(const TQS_COMP_FEATURE& feature, std::string* value) {
  value->clear();
  const unsigned char* tail = nullptr;
  int32_t length = 0;
  if (feature.buffer == nullptr) return TQ_SUCCESS;
  if (TQS_get_compressed_anno_cad(&feature, &tail, &length) != 0 || tail == nullptr || length <= 0)
    return TQ_SUCCESS;
  try {
    // The length is given, so zero bytes in the header do not end the copy.
    value->assign(reinterpret_cast<const char*>(feature.buffer), 8);
    value->append(reinterpret_cast<const char*>(tail), static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return TQ_SERVER_OUT_OF_MEMORY;
  }
  return TQ_SUCCESS;
}

// The column text goes in unchanged. sdo_filter compares index approximations, so rows it lets
// through are candidates and may still lie outside the window.
std::string db_sqltype_window_condition(const std::string& column) {
  return "mdsys.sdo_filter(" + column + ", " + db_sqltype_constructor(false) +
         ",'querytype=window') = 'TRUE'";
}

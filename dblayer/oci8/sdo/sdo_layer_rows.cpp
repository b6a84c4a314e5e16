// Geometry metadata rows kept in step with the LAYERS rows of SDO_GEOMETRY column layers.
#include "dblayer/oci8/sdo/sdo_layer_rows.h"

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "vek/vek_codes.h"

namespace {

// Tested against layer_flags before anything is read, so a layer without this bit never causes a
// keyword lookup and cannot fail on one.
constexpr int32_t kKeywordBounds = 0x40;

// An empty config_keyword is recognised by its first character alone. Both callers pass a zeroed
// record and stop on a nonzero code.
int S_config(DB_SESSION* session, const TQ_LAYERINFO& layer, DBTUNE_LAYER_CONFIG* config) {
  return db_dbtune_get_layer_config(
      session, config, layer.config_keyword[0] != '\0' ? layer.config_keyword : "DEFAULTS");
}

}  // namespace

int db_sdo_layer_keyword_extent(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                TQ_ENVELOPE* extent) {
  if ((layer.layer_flags & kKeywordBounds) == 0) return TQ_SUCCESS;
  DBTUNE_LAYER_CONFIG config{};
  if (int rc = S_config(session, layer, &config); rc != 0) return rc;
  // -1.0 stands for "not set". The bounds are taken all or none: with 0, 1000 and 0 given but
  // SDO_UB_2 at -1, *extent stays untouched rather than mixing two sources.
  if (config.SDO_LB_1 == -1.0 || config.SDO_UB_1 == -1.0 || config.SDO_LB_2 == -1.0 ||
      config.SDO_UB_2 == -1.0)
    return TQ_SUCCESS;
  extent->minx = config.SDO_LB_1;
  extent->miny = config.SDO_LB_2;
  extent->maxx = config.SDO_UB_1;
  extent->maxy = config.SDO_UB_2;
  return TQ_SUCCESS;
}

int db_sdo_layer_extent_metadata(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                 const TQ_ENVELOPE& extent) {
  DBTUNE_LAYER_CONFIG config{};
  if (int rc = S_config(session, layer, &config); rc != 0) return rc;
  DB_SDO_GEOM_METADATA md{};
  int rc = db_sqltype_select_sdo_geom_metadata(session, layer.owner, layer.table_name,
                                               layer.spatial_column, 0, &md);
  if (rc == TQ_SDO_METADATA_NOT_FOUND) {
    // A missing row is handled here, so the error record is cleared before the build and insert
    // can report their own.
    db_clear_xerr(session);
    // The layer is const and the build reads its bounds from the envelope, hence a copy carrying
    // the new extent. Bounds set in the keyword still win over it.
    TQ_LAYERINFO copy = layer;
    copy.envelope = extent;
    if (rc = db_sqltype_build_sdo_geom_metadata(session, &copy, &config, 0, &md); rc != 0)
      return rc;
    return db_sqltype_insert_sdo_geom_metadata(session, &md, 0);
  }
  if (rc != 0) return rc;
  // Just X and Y change; names, tolerances, srid and any Z or M dimension are written back as they
  // were read.
  md.dims[0].lower = extent.minx;
  md.dims[0].upper = extent.maxx;
  md.dims[1].lower = extent.miny;
  md.dims[1].upper = extent.maxy;
  return db_sdo_geom_metadata_replace(session, &md, 0);
}

// The layer must still carry the old table name, because both the read and the final delete use it
// as the key.
int db_sdo_layer_rename_metadata(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                 const char* new_table) {
  DB_SDO_GEOM_METADATA md{};
  if (int rc = db_sqltype_select_sdo_geom_metadata(session, layer.owner, layer.table_name,
                                                   layer.spatial_column, 0, &md);
      rc != 0)
    return rc;
  vek::db::store(md.table_name, sizeof md.table_name, new_table);
  // The new row is written before the old one is deleted, so a failure here returns with the old
  // row's delete not yet attempted.
  if (int rc = db_sdo_geom_metadata_replace(session, &md, 0); rc != 0) return rc;
  return db_sqltype_delete_sdo_geom_metadata(session, layer.owner, layer.table_name,
                                             layer.spatial_column, 0);
}

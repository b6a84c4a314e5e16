// Oracle Spatial geometry metadata of SDO_GEOMETRY and normalized layers: the record, its
// build from a layer and its storage keyword, reads, inserts, deletes and replacement in the
// place the server release keeps them (the product's own SDO_GEOM_METADATA table up to
// release index 6, USER_/ALL_SDO_GEOM_METADATA from 7, with srid from 8), the copy for a
// versioning delta table, and the feature table's Oracle Spatial index drop of the I/O modes.
#pragma once

#include <cstdint>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"

struct DB_SDO_DIM_ELEMENT {
  char name[64];
  double lower;
  double upper;
  double tolerance;
};

struct DB_SDO_GEOM_METADATA {
  char owner[32];
  char table_name[160];
  char column_name[32];
  OCIColl* dim_array;  // the fetched MDSYS.SDO_DIM_ARRAY, only while reading
  void* dim_array_ind;
  DB_SDO_DIM_ELEMENT dims[4];  // X, Y, then Z, then M
  int32_t dim_count;
  int32_t srid;            // 0 or less: none (written as NULL)
  int32_t keyword_bounds;  // 1 when the keyword gives SDO_LB_1, SDO_UB_1, SDO_LB_2, SDO_UB_2
};

// The dimension name that marks the metadata row of a versioning delta table.
inline constexpr const char kSdoDeltaTableMarker[] = "_Orvanta Delta Table_";

// The row of owner.table.column: 0 and the record; -300 when there is none; -51 with the
// session's error record for any other failure. Release index 0 reads the session's.
int db_sqltype_select_sdo_geom_metadata(DB_SESSION* session, const char* owner,
                                        const char* table, const char* column,
                                        int32_t release_index, DB_SDO_GEOM_METADATA* metadata);
// Inserts the record as one row (no commit): 0, or the execution's product code.
int db_sqltype_insert_sdo_geom_metadata(DB_SESSION* session, const DB_SDO_GEOM_METADATA* metadata,
                                        int32_t release_index);
// Deletes the caller's row of table and column (owner plays no part): 0, also when the table
// or view is missing (942); else the Oracle number.
int db_sqltype_delete_sdo_geom_metadata(DB_SESSION* session, const char* owner,
                                        const char* table, const char* column,
                                        int32_t release_index);
// Delete, then insert; the first error.
int db_sdo_geom_metadata_replace(DB_SESSION* session, const DB_SDO_GEOM_METADATA* metadata,
                                 int32_t release_index);
// Fills the record for the layer's business table and spatial column from the layer's
// coordinate reference (use_coordref set) or envelope and the keyword's SDO_ parameters; a
// keyword's SDO_SRID is first checked against the layer's spatial reference, which it may
// change (db_sqltype_validate_spatial_ref_text).
int db_sqltype_build_sdo_geom_metadata(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                       const DBTUNE_LAYER_CONFIG* config, int use_coordref,
                                       DB_SDO_GEOM_METADATA* metadata);
// The metadata row of the layer's business table and spatial column: read, or, when there is
// none, built (bounds from the envelope once the layer has one, else from its reference) and
// inserted (*inserted then true). 0, or the first failure.
int db_sqltype_ensure_layer_sdo_geom_metadata(DB_SESSION* session, const TQ_LAYERINFO& layer,
                                              const DBTUNE_LAYER_CONFIG& config,
                                              bool* inserted = nullptr);
// Takes back a metadata row the caller inserted for a layer whose next step failed: deleted
// and committed (the DDL of that step has committed the row already), the session's error
// record of the failure kept as it was.
void db_sqltype_undo_inserted_metadata(DB_SESSION* session, const char* owner, const char* table,
                                       const char* column, int32_t release_index);
// Copies the metadata row of the registered table's layer for its delta table, marked.
int db_sqltype_insert_delta_sdo_geom_metadata(DB_SESSION* session, const TQ_REGINFO* registration,
                                              const char* delta_table, int32_t unused,
                                              int32_t release_index);
// Creates the product's own SDO_GEOM_METADATA table: 0 (also when it exists), or the Oracle
// number.
int db_sdo_geom_metadata_table_create(DB_SESSION* session);
// Deletes the metadata row of the layer's feature table and its POINTS column; 0.
int db_layer_delete_feature_sdo_geom_metadata(DB_SESSION* session, int32_t layer_id,
                                              int32_t release_index);
// Drops the Oracle Spatial index of the layer's feature table: 0, or -1 (transaction rolled
// back, the Oracle number as the session's product error code).
int db_layer_drop_feature_sdo_index(DB_SESSION* session, int32_t layer_id);
// SDO_LEVEL 6, SDO_COMMIT_INTERVAL 100 and SDO_MAXLEVEL 30 where the keyword leaves them at 0
// or below.
void db_sdo_index_defaults(DBTUNE_LAYER_CONFIG* config);

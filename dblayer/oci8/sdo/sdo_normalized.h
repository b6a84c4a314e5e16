// Layers kept in the relational model of the spatial server: a business table <t> whose
// spatial column holds a geometry id, and four tables beside it in the owner's schema:
//   <t>_SDOLAYER  one row: ordinates per geometry row, tiling level, verify flag
//   <t>_SDODIM    two rows: the X and Y bounds and tolerance
//   <t>_SDOGEOM   the shapes, one or more rows of coordinate pairs per element
//   <t>_SDOINDEX  the tile index (geometry id, tile code), written by the server's tiler
// sdo_norm_tables.cpp makes, checks, indexes and tiles them; sdo_norm_extent.cpp computes
// extents over <t>_SDOGEOM; sdo_norm_write.cpp writes shapes into it; sdo_norm_search.cpp
// searches through query windows and rebuilds shapes from the rows.
//
// Results are 0 or a product code; a failed statement gives -51 with the Oracle number and
// text in the session's (or stream's) error record.
#pragma once

#include <cstdint>
#include <string>

#include "dblayer/oci8/dbtune/dbtune.h"
#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/tqs_shape.h"
#include "vek/vek_export.h"

struct DB_STREAM;

// Flag word bits of a layer that this storage reads.
inline constexpr int32_t DB_SDO_EXTERNAL = 0x8000000;  // with 0x800000: tables made elsewhere
inline constexpr int32_t DB_SDO_HAS_Z = 0x10000;
inline constexpr int32_t DB_SDO_HAS_M = 0x80000;
inline constexpr int32_t DB_SDO_LOAD_ONLY = 0x100000;

// ---- Tables -----------------------------------------------------------------------------

// The four tables of a new layer (with their rows, and their indexes unless load_only).
// -164 (dimension bounds missing from the keyword) before anything is made; -12; -51.
int db_sdo_CreateLayerTables(DB_SESSION* session, const TQ_LAYERINFO* layer, const char* table,
                             int32_t feature_count, int32_t average_points,
                             const DBTUNE_LAYER_CONFIG* config, int32_t load_only);
// <t>_SDOGEOM (and <t>_GEOM_ unless load_only); *size_class gets 1 to 4 when the feature
// count sized the storage, else stays unset.
int S_create_sdogeom_table(DB_SESSION* session, const char* table, int32_t layer_flags,
                           int32_t feature_count, int32_t average_points,
                           const DBTUNE_LAYER_CONFIG* config, int32_t* size_class,
                           int32_t load_only, int32_t ordcnt);
int S_create_sdolayer_table(DB_SESSION* session, const char* table, int32_t ordcnt,
                            const DBTUNE_LAYER_CONFIG* config);
int S_create_sdodim_table(DB_SESSION* session, const char* table,
                          const DBTUNE_LAYER_CONFIG* config);
int S_create_sdoindex_table(DB_SESSION* session, const char* table, int32_t feature_count,
                            int32_t load_only, const DBTUNE_LAYER_CONFIG* config,
                            int32_t size_class);
// The storage clauses a feature count sizes: <t>_SDOGEOM and <t>_GEOM_ (the size class, 1 to
// 4, is returned), and <t>_SDOINDEX, <t>_GIDX_, <t>_CODEX_ for a size class.
int32_t db_sdo_geom_storage(int32_t feature_count, int32_t average_points, std::string* table_clause,
                            std::string* index_clause);
void db_sdo_index_storage(int32_t feature_count, int32_t size_class, std::string clauses[3]);
// Ordinates per geometry row and tiling level a keyword gives (16 and 2 without).
int32_t db_sdo_config_ordcnt(const DBTUNE_LAYER_CONFIG* config);
int32_t db_sdo_config_level(const DBTUNE_LAYER_CONFIG* config);

// The load-only switch: missing indexes count as dropped. -1 with the Oracle number in the
// session's record as its code for another failure.
extern "C" int DB_SDO_disable_geom_index(DB_SESSION* session, const char* table);
extern "C" int DB_SDO_disable_index_indices(DB_SESSION* session, const char* table);
extern "C" int DB_SDO_enable_geom_index(DB_SESSION* session, int32_t layer_id, const char* table,
                                        const DBTUNE_LAYER_CONFIG* config);
extern "C" int DB_SDO_enable_index_indices(DB_SESSION* session, int32_t layer_id,
                                           const char* table, const DBTUNE_LAYER_CONFIG* config);
// mode 1: <t>_GEOM_; mode 0: <t>_GIDX_ and <t>_CODEX_.
int S_CreateSDO_geomIndex_OR_splIndex(DB_SESSION* session, int32_t layer_id, const char* table,
                                      int32_t feature_count, int32_t average_points,
                                      int32_t mode, const DBTUNE_LAYER_CONFIG* config);
// Rebuilds the tile index of the whole layer. -212 when <t>_SDODIM does not hold two rows
// (checked before the index is emptied).
extern "C" int DB_SDO_PopulateIndex(DB_SESSION* session, int32_t layer_id, const char* table);
// The server's bulk tiling of one layer (flag: its first boolean). 0 (also when it found no
// rows), or -1 with the Oracle number in the session's record as its code.
int db_sdo_PopulateIndexFixed(DB_SESSION* session, const char* layer_name, int32_t level,
                              int32_t flag);
// 0 when the layer's <t>_SDODIM holds two rows, else -212.
int S_sdo_CheckDimTabInfo(DB_SESSION* session, int32_t layer_id, const char* table);
// -19 (and the external bit set in the layer's flags) when all four tables answer, else 0.
int db_verify_normalized_layers(DB_SESSION* session, TQ_LAYERINFO* layer);
// The layer's coordinate reference and envelope from the extent of its geometry rows.
int db_sdo_SetCoordRefFromExtent(DB_SESSION* session, TQ_LAYERINFO* layer);
// The <t>_SDOLAYER row; table is the qualified <owner>.<t>_SDOLAYER.
int db_sdo_GetSDOLAYERInfo(DB_SESSION* session, const TQ_LAYERINFO* layer, const char* table,
                           int32_t* ordcnt, int32_t* level, int32_t* verify);
// "<owner>.<t><suffix>" of a layer, e.g. suffix "_SDOGEOM".
std::string db_sdo_table_name(const TQ_LAYERINFO& layer, const char* suffix);
// True when text may name a table in generated DDL (optionally owner-qualified).
bool db_sdo_name_ok(const char* name);

// ---- Extents ----------------------------------------------------------------------------

// Extent of the geometry rows a query (tables and where text) selects; all rows for a
// construct without either. Z and M ranges come back as (0, 0).
int db_sdo_CalcLayerEnvelope(DB_SESSION* session, const TQ_LAYERINFO* layer,
                             const TQ_SQL_CONSTRUCT* construct, TQ_ENVELOPE* envelope,
                             double* z_range, double* m_range);
int db_sdo_GetEnvelopeByFids(DB_SESSION* session, const TQ_LAYERINFO* layer, int32_t count,
                             const int32_t* ids, const TQ_SQL_CONSTRUCT* construct,
                             TQ_ENVELOPE* envelope, double* z_range, double* m_range);
int db_sdo_GetEnvelopeByLogfile(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                const TQ_SQL_CONSTRUCT* construct, const TQ_LOGINFO* logfile,
                                TQ_ENVELOPE* envelope, double* z_range, double* m_range);
// The FROM and where texts of an extent query (where empty when none is needed).
int S_sdo_extent_sql(DB_SESSION* session, const TQ_LAYERINFO* layer,
                     const TQ_SQL_CONSTRUCT* construct, const TQ_LOGINFO* logfile,
                     std::string* from, std::string* where);
int S_CalcMinMaxExtent(DB_SESSION* session, const std::string& from, const std::string& where,
                       int32_t ordcnt, const char* prefix, double* minimum, double* maximum);

// ---- Writes (sdo_norm_write.cpp) ----------------------------------------------------------

int db_sdo_LoadLayerInfo(DB_STREAM* stream);
int db_sdo_GetDimensionInfo(DB_STREAM* stream, const char* dimension_table);
int db_init_insert_sdo_feature(DB_STREAM* stream);
int db_init_insert_sdoindex(DB_STREAM* stream, int32_t reserved);
int db_bind_insert_sdo_feature(DB_STREAM* stream, int32_t shape_column);
int db_sdo_execute_insert_feature(DB_STREAM* stream, int32_t* fid);
int db_sdo_init_update_features(DB_STREAM* stream, int32_t first_batch, void* shape_value,
                                int32_t count, const int32_t* ids);
int db_sdo_init_insert_for_update(DB_STREAM* stream, void* shape_value, int32_t first_batch);
int db_sdo_execute_update_features(DB_STREAM* stream, int32_t count, const int32_t* ids);
// After an update's rewrites: the layer tiled again (outside load-only mode).
int db_sdo_update_retile(DB_STREAM* stream);
// Leaves update mode: the statements of the rewrite go, so a later insert prepares its own.
void db_sdo_end_update(DB_STREAM* stream);
// Deletes feature gid's geometry rows and tiles: 0, or -51 with the error in the stream.
int db_sdo_delete_feature_rows(DB_STREAM* stream, int32_t gid);
// A row edit's shape: feature *fid (above 0) gets its geometry rows and tiles again from
// feature; with *fid 0 a new feature is written under the host's next id, given back in *fid.
int db_sdo_write_row_feature(DB_STREAM* stream, int32_t shape_column,
                             const TQS_COMP_FEATURE* feature, int32_t* fid);
int db_sdo_DeleteFeatByEntity(DB_SESSION* session, const TQ_LAYERINFO* layer, int32_t mask);
// Exported for the host programs.
extern "C" VEK_EXPORT int DB_update_sdodim_table(DB_STREAM* stream, const char* table);
void db_sdo_free_insert_buffers(DB_STREAM* stream);

// ---- Search and fetch (sdo_norm_search.cpp) ---------------------------------------------------

// Query windows for the stream's filters, then the search statement over them.
int db_sdo_InitSpatialSearch(DB_STREAM* stream);
// The search of a stream query: windows, statement and fetch buffers.
int db_sdo_start_search(DB_STREAM* stream);
int db_sdo_CreateUserQueryWindow(DB_STREAM* stream, int32_t count);
int db_sdo_PrepareSpatialQuery(DB_STREAM* stream, int32_t count);
int db_sdo_CleanWindow(DB_STREAM* stream, const char* window, int32_t report);
// Row arrays and one shape per array row; the search statement's defines when one is prepared.
int db_sdo_InitGeometryFetch(DB_STREAM* stream);
// The geometry rows of the first count accepted ids (count -1: every row).
int db_sdo_PrepareGeometryFetch(DB_STREAM* stream, int32_t count);
int db_sdo_BindGeometryColumns(DB_STREAM* stream, int32_t pairs);
// The next shape that passes the filters, as the stream's current feature (compressed); -4 at
// the end.
int db_sdo_FetchRow(DB_STREAM* stream, void** values, int16_t* indicators, int32_t* filter_results);
// The shape of the next id of a geometry fetch, as the stream's current feature.
int db_sdo_GetCompressedFeature(DB_STREAM* stream, int16_t* indicator);
int db_sdo_ConvertGeometrytoShape(DB_STREAM* stream, int32_t first_row);
// The geometry fetch of an attribute batch: the rows of count ids (ascending), the fetch
// buffers made first when the stream has none.
int db_sdo_prepare_id_fetch(DB_STREAM* stream, const int32_t* ids, int32_t count);
// The shape of feature want from a geometry fetch in ascending id order (with want below 0,
// of the next id): rows of lower ids are passed over; an id without rows gives the NULL
// indicator and leaves the rows of higher ids for later calls. -4 at the end of the rows.
int db_sdo_fetch_feature(DB_STREAM* stream, int32_t want, int16_t* indicator);
void db_sdo_free_fetch_buffers(DB_STREAM* stream);

/* A layer's own tables and indexes (the feature table F<n>, the grid index table S<n> and its
 * indexes, the business table's spatial-column index), the grid index rebuild and report,
 * and the LAYERS and GEOMETRY_COLUMNS rows with the layer statistics. Every call takes the
 * host's session first, returns 0 or a negative product code and leaves the details of a
 * DBMS failure in the session's error record. */
#ifndef VEK_DB_LAYER_TABLES_H
#define VEK_DB_LAYER_TABLES_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_loginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* ---- Tables and indexes -------------------------------------------------------------------
 * Creates F<n> and S<n> (VEKBINARY, VEKLOB), the normalized tables, or the geometry metadata
 * row of SDO_GEOMETRY layers. table is the business table as LAYERS holds it; with a feature
 * count above 0 the storage clauses come from the size estimate, else from keyword (may be
 * empty). Option bit 0x20: nothing is done. -87 for a keyword without rows of its own, -196
 * for a storage kind without tables of its own (WKB included), -51 for a failed statement. */
VEK_EXPORT int DB_layer_create_tables(DB_SESSION* session, int32_t layer_id, const char* table,
                                      int32_t options, int32_t feature_count,
                                      int32_t average_points, const char* keyword);
/* Drops them under exclusive locks: -21 while another session holds one of the tables. A
 * table or key already gone is no failure; any other failed drop is returned after every drop
 * was tried. */
VEK_EXPORT int DB_layer_drop_tables(DB_SESSION* session, int32_t layer_id);
/* Deletes the Oracle Spatial geometry metadata row of the layer's owner, business table and
 * spatial column (the session user's row) where the session's server release keeps them; no
 * commit. 0, also when there is no such row; -51 with the Oracle error in the session's
 * record. */
VEK_EXPORT int DB_layer_delete_sqltype_metadata(DB_SESSION* session, const TQ_LAYERINFO* layer);
/* The Oracle Spatial index of an SDO_GEOMETRY column layer with the parameters of its grid
 * sizes and storage keyword (SDO_LEVEL, SDO_COMMIT_INTERVAL and SDO_MAXLEVEL defaulting to 6,
 * 100 and 30): 0, the keyword's or the parameters' code, or the positive Oracle number of a
 * failed statement. */
VEK_EXPORT int DB_sqltype_create_index(DB_SESSION* session, const TQ_LAYERINFO* layer);
/* Empties F<n> and S<n> and sets the business table's spatial column to NULL. */
VEK_EXPORT int DB_layer_truncate(DB_SESSION* session, int32_t layer_id,
                                 const TQ_REGINFO* registration);
/* Nulls the spatial column of the business rows whose shapes are of the entity types of mask
 * (1 nil, 2 point, 4 line, 8 simple line, 0x10 area, 0x40000 any multipart), and commits. */
VEK_EXPORT int DB_layer_delete_feat_by_entity(DB_SESSION* session, int32_t layer_id,
                                              int32_t entity_mask);
/* Drops the views of a view layer; -239 (a view already gone) is no failure. */
VEK_EXPORT int DB_layer_drop_views(DB_SESSION* session, int32_t layer_id, const char* table,
                                   int32_t layer_flags);
/* Index switches of the load-only mode: missing indexes are no failure on drop. */
VEK_EXPORT int DB_layer_disable_feat_indices(DB_SESSION* session, int32_t layer_id);
VEK_EXPORT int DB_layer_disable_spix_indices(DB_SESSION* session, int32_t layer_id);
VEK_EXPORT int DB_layer_enable_spix_indices(DB_SESSION* session, int32_t layer_id);
VEK_EXPORT int DB_layer_disable_attr_indices(DB_SESSION* session, int32_t layer_id);
VEK_EXPORT int DB_layer_enable_attr_indices(DB_SESSION* session, const TQ_LAYERINFO* layer);
VEK_EXPORT int DB_layer_disable_adds_indices(DB_SESSION* session, int32_t layer_id,
                                             int32_t registration_id);
VEK_EXPORT int DB_layer_enable_adds_indices(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                            int32_t registration_id);
/* DB_layer_enable_feat_indices is declared with the binary conversion (vek/db_instance.h). */

/* ---- Grid index ---------------------------------------------------------------------------
 * Rebuilds S<n> from F<n>: empties it and drops its indexes, then writes the rows of every
 * feature (quiet 0 prints progress on standard output). A failure leaves S<n> empty and
 * without indexes; -60 when a feature needs more than 1000 cells. A layer without a spatial
 * index (kind -1) gives 0 with S<n> left empty. */
VEK_EXPORT int DB_layer_generate_spix(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                      int quiet);
/* The report of S<n>: per level the counts of features, rows and cells. */
VEK_EXPORT int DB_layer_sp_stats(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                 S_INDEX_STATS* stats);

/* ---- LAYERS rows --------------------------------------------------------------------------
 * Writes go through the stored package vek.layers_util and never commit. A package error
 * from -20998 to -20001 comes back as that code + 20000 (DBMS code 0); any other gives -51
 * with the package's SQLCODE as DBMS code. */
VEK_EXPORT int DB_sp_layers_def_insert(DB_SESSION* session, const TQ_LAYERINFO* layer);
VEK_EXPORT int DB_sp_layers_def_delete(DB_SESSION* session, int32_t layer_id);
VEK_EXPORT int DB_sp_layers_def_update(DB_SESSION* session, const TQ_LAYERINFO* layer);
VEK_EXPORT int DB_sp_layers_def_update_extent(DB_SESSION* session, int32_t layer_id,
                                              TQ_ENVELOPE extent);
VEK_EXPORT int DB_sp_layers_def_change_table_name(DB_SESSION* session, int32_t layer_id,
                                                  const char* table);
/* Statistics of all features of the layer; -210 for a NORMALIZED layer. */
VEK_EXPORT int DB_layer_get_stats(DB_SESSION* session, int32_t layer_id, LAYER_STATS* stats);
/* Statistics of the features a query (tables and where clause; may be null), a state query
 * (may be null) and a log file (may be null) select. -66 for a where clause that is not one
 * balanced expression or a table name that is not an identifier. */
typedef struct DB_MV_QUERY_SPEC DB_MV_QUERY_SPEC;
VEK_EXPORT int DB_layer_get_stats_by_logfile(DB_SESSION* session, int32_t layer_id,
                                             const TQ_SQL_CONSTRUCT* query,
                                             const DB_MV_QUERY_SPEC* mv, const TQ_LOGINFO* log,
                                             LAYER_STATS* stats);

VEK_END_C

#endif

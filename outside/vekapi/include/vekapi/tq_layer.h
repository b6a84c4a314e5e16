/* Layers over the connection: create, alter, describe, list, grant and revoke, lock, measure,
 * truncate and delete. A layer is named by its business table ("owner.table" or "table") and
 * spatial column, both checked as identifiers before anything is sent (-322 otherwise); the
 * server checks them again. Envelopes are in the layer's coordinates. */
#ifndef VEKAPI_TQ_LAYER_H
#define VEKAPI_TQ_LAYER_H

#include <stdint.h>

#include "vek/tq_layerinfo.h"
#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"
#include "vekapi/tq_handles.h"

VEK_BEGIN_C

/* Lock modes: shared, or exclusive (update). */
#define TQ_LAYER_LOCK_SHARED 1
#define TQ_LAYER_LOCK_EXCLUSIVE 2

/* Creates the layer the description names (its table, spatial column, shape types, grid
 * sizes, keyword, envelope, coordinate reference); the description takes the new layer id.
 * expected_features and average_points are storage estimates the request does not carry;
 * they are not read. */
VEK_EXPORT int TQ_layer_create(TQ_CONNECTION* connection, TQ_LAYERINFO* layerinfo,
                               int32_t expected_features, int32_t average_points);
/* Rewrites the layer's description, grid sizes and flags; a change of the load-only flag
 * switches the layer's I/O mode. */
VEK_EXPORT int TQ_layer_alter(TQ_CONNECTION* connection, const TQ_LAYERINFO* layerinfo);
VEK_EXPORT int TQ_layer_delete(TQ_CONNECTION* connection, const char* table, const char* column);
/* Empties the layer: its features go, and the spatial column is NULL in every row. */
VEK_EXPORT int TQ_layer_truncate(TQ_CONNECTION* connection, const char* table,
                                 const char* column);
/* The layer's description into a description object (-2 for one that is not). */
VEK_EXPORT int TQ_layer_get_info(TQ_CONNECTION* connection, const char* table, const char* column,
                                 TQ_LAYERINFO* layerinfo);
VEK_EXPORT int TQ_layer_get_info_by_id(TQ_CONNECTION* connection, int32_t layer_id,
                                       TQ_LAYERINFO* layerinfo);
/* Every layer the user can see, in a new list of *count description objects; free it with
 * TQ_layer_free_info_list. */
VEK_EXPORT int TQ_layer_get_info_list(TQ_CONNECTION* connection, TQ_LAYERINFO*** layers,
                                      int32_t* count);
VEK_EXPORT void TQ_layer_free_info_list(int32_t count, TQ_LAYERINFO** layers);
/* Privileges (2 SELECT, 4 UPDATE, 8 INSERT, 16 DELETE) on the layer's table and tables. */
VEK_EXPORT int TQ_layer_grant_access(TQ_CONNECTION* connection, const char* table,
                                     const char* column, int32_t privileges, int32_t inherit,
                                     const char* user);
VEK_EXPORT int TQ_layer_revoke_access(TQ_CONNECTION* connection, const char* table,
                                      const char* column, int32_t privileges, const char* user);
/* A lock of the whole layer or of an area of it, held by this connection until freed; a lock
 * another connection holds against it is refused. mode TQ_LAYER_LOCK_SHARED or _EXCLUSIVE
 * (-66 otherwise). */
VEK_EXPORT int TQ_layer_lock(TQ_CONNECTION* connection, const char* table, const char* column,
                             int32_t mode);
VEK_EXPORT int TQ_layer_lock_area(TQ_CONNECTION* connection, const char* table,
                                  const char* column, int32_t mode, const TQ_ENVELOPE* area);
VEK_EXPORT int TQ_layer_modify_lock(TQ_CONNECTION* connection, const char* table,
                                    const char* column, int32_t mode, const TQ_ENVELOPE* area);
VEK_EXPORT int TQ_layer_free_lock(TQ_CONNECTION* connection, const char* table,
                                  const char* column);
/* The layer's statistics (feature counts by type, extent, id, point, area and length ranges). */
VEK_EXPORT int TQ_layer_get_statistics(TQ_CONNECTION* connection, const char* table,
                                       const char* column, LAYER_STATS* stats);
/* The statistics of the layer's grid index, level by level. */
VEK_EXPORT int TQ_layer_get_si_statistics(TQ_CONNECTION* connection, const char* table,
                                          const char* column, S_INDEX_STATS* stats);
/* The extent of the layer's features that the construct's where clause selects (null or no
 * clause: every feature). reserved is not read. The extent carries no Z or measure range:
 * *first and *second are 0. An empty selection gives an envelope with its minimum above its
 * maximum. */
VEK_EXPORT int TQ_layer_calculate_extent(TQ_CONNECTION* connection, const char* table,
                                         const char* column, int32_t reserved,
                                         TQ_ENVELOPE* extent, double* first, double* second,
                                         const TQ_SQL_CONSTRUCT* construct);

VEK_END_C

#endif

/* Before a layer is made: the checks and completion of its record (owner, storage kind,
 * spatial column, spatial-index parameters), the views of a view layer, and the switches of
 * a layer between load-only and normal I/O mode. Every call returns 0 or a negative product
 * code and leaves the details of a DBMS failure in the session's error record; -1012 is a
 * warning: the work is done but no spatial index is (or will be) built. */
#ifndef VEK_DB_LAYER_VERIFY_H
#define VEK_DB_LAYER_VERIFY_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Checks that the session user owns the business table (-96), reads the storage keyword (-87
 * without rows of its own) and takes the storage kind from it when the flag word names none,
 * checks the spatial column's name (-161) and, when the column exists, its type (-114) and
 * that it allows NULL (-26); -38 for a missing column only with flag 0x20000000. The record's
 * table name becomes the bare upper-cased name. */
VEK_EXPORT int DB_layer_verify_table(DB_SESSION* session, TQ_LAYERINFO* layer);
/* Defaults the storage kind to VEKBINARY, checks the spatial-index parameters (-1012: the
 * first grid size becomes -1.0 and flag 0x40000000 is set), and takes the coordinate
 * reference of an SDO_GEOMETRY column layer from its geometry metadata. */
VEK_EXPORT int DB_layer_verify(DB_SESSION* session, TQ_LAYERINFO* layer);
/* -318 for an unknown index kind, -33 for bad grid sizes, -1012 for a kind the storage kind
 * does not build; an SDO_GEOMETRY column layer's grid request becomes an R-tree request. */
VEK_EXPORT int DB_layer_verify_spatial_index_parameters(TQ_LAYERINFO* layer);
/* Makes owner.F<layer_id> and owner.S<layer_id> views over the base layer's tables, with the
 * business table's grants (INSERT and DELETE added for UPDATE holders); a failure drops the
 * views made before it. Nothing for an SDO_GEOMETRY column layer. */
VEK_EXPORT int DB_layer_create_views(DB_SESSION* session, int32_t layer_id, const char* table,
                                     int32_t layer_flags, int32_t base_layer_id,
                                     int32_t unused, const char* owner, const char* base_table);

/* Load-only mode: disables the cascade trigger (not on a multiversioned table) and drops the
 * layer's indexes; repeating it is harmless. -211 for a layer both NORMALIZED and SDO column. */
VEK_EXPORT int DB_layer_set_load_only_mode(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                           const TQ_REGINFO* registration);
/* Normal mode: enables the trigger, checks the loaded data with F<n>_PK and A<n>_FK1 (the
 * offending rows listed in owner.VEK_EXCEPTIONS; -51 with the constraint's name in the error
 * text), rebuilds the spatial index and re-creates the indexes. 0, -1012, or a failure. */
VEK_EXPORT int DB_layer_set_normal_io_mode(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                           const TQ_REGINFO* registration);

VEK_END_C

#endif

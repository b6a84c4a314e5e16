/* Spatially enabling a business table: its spatial column, the cascade trigger that ties its
 * rows to the layer's feature and grid index rows, the spatial-column index, the annotation
 * column of the feature table, the grants that give other users matching rights on the
 * business table and the layer's own tables, and the largest feature id of a layer. Every call
 * takes the host's session first, returns 0 or a negative product code and leaves the details
 * of a DBMS failure in the session's error record. */
#ifndef VEK_DB_LAYER_ENABLE_H
#define VEK_DB_LAYER_ENABLE_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Adds the spatial column (INTEGER DEFAULT NULL) to owner.table, and, unless the table is
 * multiversioned (registration object flag 8), the cascade trigger (disabled for a load-only
 * layer); normal-mode layers also get the unique index A<n>_IX1. registration may be null.
 * An SDO_GEOMETRY column layer (0x8000000) gets an MDSYS.SDO_GEOMETRY column with a row-id
 * column (a single-column key of the table, else OBJECTID), the annotation columns its flags
 * ask for, its geometry metadata row and, unless load-only, its Oracle Spatial index; a
 * one-column table of integers is made again as that column only while it is empty.
 * -129 when the column already holds values; -25 no right to alter the table; -51. */
VEK_EXPORT int DB_layer_alter_user_table(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                         const TQ_REGINFO* registration);
/* The trigger SPCOL_DEL_CASCADE_<id> in the layer owner's schema on owner.table: a deleted
 * business row takes its feature; a value set to NULL deletes its feature; a value changed
 * to another non-NULL value raises -20013; a value without a feature raises -20014. */
VEK_EXPORT int DB_layer_create_user_trigger(DB_SESSION* session, const TQ_LAYERINFO* layer);
/* A missing trigger is no failure. */
VEK_EXPORT int DB_layer_drop_user_trigger(DB_SESSION* session, int32_t layer_id);
/* GRANT (grant 1) or REVOKE SELECT on the business table to or from VEK. -37 missing table. */
VEK_EXPORT int DB_layer_grant_vek_privileges(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                             int32_t grant);
/* Privilege bits 2 SELECT, 4 UPDATE, 8 INSERT, 16 DELETE on the business table; UPDATE and
 * INSERT bring SELECT; UPDATE also brings INSERT and DELETE on the layer's own tables. */
VEK_EXPORT int DB_layer_grant_access(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                     int32_t privileges, int32_t grant_option,
                                     const char* grantee);
VEK_EXPORT int DB_layer_revoke_access(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                      int32_t privileges, const char* grantee);
/* anno_text VARCHAR2(256) on F<n>; an existing column is no failure; -37 missing table. */
VEK_EXPORT int DB_layer_add_anno_column(DB_SESSION* session, int32_t layer_id);
/* Always -160: annotation is never removed from a layer. */
VEK_EXPORT int DB_layer_delete_anno_column(void);
/* The largest feature id (0 for an empty feature table). -196 for a layer without a feature
 * table of its own. */
VEK_EXPORT int DB_layer_get_max_fid(DB_SESSION* session, int32_t layer_id, int32_t* max_fid);

VEK_END_C

#endif

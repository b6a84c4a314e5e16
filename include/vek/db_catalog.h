/* The catalogue rows beside the layers: SPATIAL_REFERENCES (written through the stored package
 * vek.sref_util), METADATA (written through vek.metadata_util), the carrying over of a LAYERS
 * table of the previous layout and the ids of the layers built on a layer. Every call takes
 * the host's session first, returns 0 or a negative product code and leaves the details of a
 * DBMS failure in the session's error record. One thread at a time per session. */
#ifndef VEK_DB_CATALOG_H
#define VEK_DB_CATALOG_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* ---- Spatial references -------------------------------------------------------------------
 * A record read here owns its COORDREF (SgCoordRefFree) and that COORDREF's text buffer
 * (1024 bytes from malloc, free) when the row has a text other than "UNKNOWN"; without one
 * the text pointer is null. A package error from -20998 to -20001 comes back as that code
 * + 20000 (DBMS code 0), any other as -51 with the package's SQLCODE as DBMS code; -49 while
 * another session holds the table's lock.
 *
 * Create: -254 with the srid of an equal row (seven numbers and the text) in the record;
 * else a new row under the largest srid + 1, written into the record; a failure leaves srid
 * 0. Create, alter and delete commit whatever the outcome (that ends the table lock). */
VEK_EXPORT int DB_spatial_ref_create(DB_SESSION* session, TQ_SPATIALREFINFO* info);
/* -255 when the record's srid has no row. */
VEK_EXPORT int DB_spatial_ref_alter(DB_SESSION* session, const TQ_SPATIALREFINFO* info);
/* -255 when the srid has no row, -256 while a LAYERS row uses it. */
VEK_EXPORT int DB_spatial_ref_delete(DB_SESSION* session, int32_t srid);
/* Overwrites the caller's record with the row; the COORDREF (and text buffer) it held before
 * is freed. -255 when the srid has no row (record untouched). */
VEK_EXPORT int DB_spatial_ref_get_info(DB_SESSION* session, int32_t srid,
                                       TQ_SPATIALREFINFO* info);
/* Every row in one malloc'ed array (free each record's text and COORDREF, then the array);
 * no rows: *count 0 and a null array. */
VEK_EXPORT int DB_spatial_ref_get_info_list(DB_SESSION* session, TQ_SPATIALREFINFO** list,
                                            int32_t* count);

/* ---- Metadata -----------------------------------------------------------------------------
 * Record ids, owners, names and types come from the caller; creation dates are the
 * database's (SYSDATE). Where texts must be one balanced expression (-42 otherwise).
 *
 * The record with that id into the caller's record; -22 when there is none (record
 * untouched). */
VEK_EXPORT int DB_metadata_get_info_by_id(DB_SESSION* session, int32_t record_id,
                                          TQ_METADATAINFO* info);
/* A scan in record id order: by where text (wins), by object name (upper-cased), or of all
 * rows; -4 when there are no (more) rows. One scan per session; a new first abandons the
 * running one. next ignores its two text arguments. */
VEK_EXPORT int DB_metadata_first(DB_SESSION* session, TQ_METADATAINFO* info, const char* where,
                                 const char* object_name);
VEK_EXPORT int DB_metadata_next(DB_SESSION* session, TQ_METADATAINFO* info, const char* where,
                                const char* object_name);
/* Inserts records[0..count-1] in order; stops at the first failure (earlier ones stay). */
VEK_EXPORT int DB_sp_metadata_def_insert(DB_SESSION* session, const TQ_METADATAINFO* records,
                                         int32_t count);
VEK_EXPORT int DB_sp_metadata_def_delete(DB_SESSION* session, int32_t count,
                                         const int32_t* record_ids);
/* Deletes the table-type records of the registration's owner and table, narrowed by where
 * (may be null; a leading "where" is skipped). */
VEK_EXPORT int DB_sp_metadata_def_delete_by_where(DB_SESSION* session,
                                                  const TQ_REGINFO* registration,
                                                  const char* where);
/* Rewrites class, property, value and description of the record with info's id. */
VEK_EXPORT int DB_sp_metadata_def_update(DB_SESSION* session, const TQ_METADATAINFO* info);

/* ---- LAYERS -------------------------------------------------------------------------------
 * Carries every row of old_table (the previous layout) into LAYERS: flags converted, minimum
 * id 1, envelope widened to the stored features. Commits each row as it is written. 0; -51
 * reading the old table; the insert's own code when a row cannot be written (the migration
 * stops there). */
VEK_EXPORT int DB_layers_table_migrate(DB_SESSION* session, const char* old_table);
/* Appends to *ids (malloc'ed here, from index *count on) the ids of the layers whose
 * base_layer_id is layer_id; none: 0 with *count and *ids unchanged. */
VEK_EXPORT int DB_view_layer_get_ids(DB_SESSION* session, int32_t layer_id, int32_t* count,
                                     int32_t** ids);

VEK_END_C

#endif

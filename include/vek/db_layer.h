/* Layer records for the host: lookups by layer id and by table through the session's layer
 * cache, copies into the caller's record, the scan of all layers and the envelope a stream's
 * edits add to its layer.
 *
 * Records handed out by pointer belong to the session's cache: never freed by the caller,
 * valid until the layer leaves the cache or the session closes. One thread at a time. */
#ifndef VEK_DB_LAYER_H
#define VEK_DB_LAYER_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/db_stream.h"
#include "vek/tq_layerinfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* 1: the identifier of the DBMS kind this library serves. */
VEK_EXPORT int DB_dbms_get_id(void);

/* The layer with that id, from the cache (re-read when the host's change stamp moved).
 * stream may be null; a DBMS error then goes to its record as well. 0 and *layer; -1 the
 * session has no layer cache; -20 no such layer; -25 no SELECT on the business table
 * (nothing cached); -51; -12; -65 for a null argument. */
VEK_EXPORT int DB_layer_get_info(DB_SESSION* session, DB_STREAM* stream, int32_t layer_id,
                                 TQ_LAYERINFO** layer);
/* The layer of "[owner.]table" (owner defaults to default_owner) and, when spatial_column is
 * given, that column. *layer is null unless 0 is returned. Codes as DB_layer_get_info. */
VEK_EXPORT int DB_layer_get_info_by_table_name(DB_SESSION* session, DB_STREAM* stream,
                                               const char* table, const char* spatial_column,
                                               const char* default_owner,
                                               TQ_LAYERINFO** layer);
/* Copies the layer into the caller's record field by field, keeping (or, when it has none,
 * making) its COORDREF and 1024-byte text. Read straight from LAYERS when the layer is not
 * cached; that copy's privileges field is 0 (not computed). 0, -20, -51, -12, -65. */
VEK_EXPORT int DB_layer_view_get_info(DB_SESSION* session, DB_STREAM* stream, int32_t layer_id,
                                      TQ_LAYERINFO* layer);
/* A scan of all layers in layer id order into the caller's record, which must carry its
 * COORDREF with a 1024-byte text. Each call computes the privileges: a layer the user may not
 * select gives -25 for that call and the scan goes on. -4 after the last layer (a later
 * first starts over); -51; -65. One scan at a time per session. */
VEK_EXPORT int DB_layer_first(DB_SESSION* session, TQ_LAYERINFO* layer);
VEK_EXPORT int DB_layer_next(DB_SESSION* session, TQ_LAYERINFO* layer);
/* A copy of the stream's layer record whose envelope also covers the stream's edit envelope
 * (the copy shares the cache's COORDREF). 0 when the copy carries a changed envelope, -1
 * when there is nothing to write (no layer, the edits inside the layer envelope, no edits). */
VEK_EXPORT int DB_layer_update_extent(DB_STREAM* stream, TQ_LAYERINFO* layer);

VEK_END_C

#endif

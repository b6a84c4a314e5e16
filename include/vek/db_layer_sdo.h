/* Tables that already hold Oracle Spatial geometry, taken over as layers without copying
 * their data: the geometry columns not yet layers, each described as a ready layer record,
 * and the registration of one such record. Every call takes the host's session first, returns
 * 0 or a negative product code and leaves the details of a DBMS failure in the session's error
 * record. */
#ifndef VEK_DB_LAYER_SDO_H
#define VEK_DB_LAYER_SDO_H

#include <stdint.h>

#include "vek/db_session.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

struct COORDREF;

/* Describes the geometry columns of ALL_SDO_GEOM_METADATA that are no layer yet (delta tables
 * of versioned tables and the system's own feature tables passed over; missing, empty or
 * invisible tables too) as layer records of SDO_GEOMETRY column storage. *count: in, the room
 * of the three arrays (layers[0].coordref and its srtext already set to coordrefs[0] and
 * texts[0]); out, the records filled. Each filled record's successor gets the next COORDREF
 * and that one the next 1024-byte text. -12, -51, or a step's error. */
VEK_EXPORT int DB_layer_discover_spatial_tables(DB_SESSION* session, TQ_LAYERINFO* layers,
                                                struct COORDREF* coordrefs, char (*texts)[1024],
                                                int32_t* count);
/* Writes the layer's LAYERS and GEOMETRY_COLUMNS rows and its table's TABLE_REGISTRY row
 * (object flag 4 added; the rest of the registration as given) in one stored-procedure call,
 * after finding or making the srid of its coordinate reference. Nothing is committed. -86 for
 * an empty table name, the srid lookup's error, the procedure's mapped code, or -51. */
VEK_EXPORT int DB_layer_register_spatial_table(DB_SESSION* session, const TQ_LAYERINFO* layer,
                                               TQ_REGINFO registration);

VEK_END_C

#endif

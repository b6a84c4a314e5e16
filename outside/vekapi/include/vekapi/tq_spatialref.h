/* Spatial references over the connection: the instance's catalogue of coordinate
 * references, each under its srid. */
#ifndef VEKAPI_TQ_SPATIALREF_H
#define VEKAPI_TQ_SPATIALREF_H

#include <stdint.h>

#include "vek/tq_layerinfo.h"
#include "vek/vek_export.h"
#include "vekapi/tq_handles.h"

VEK_BEGIN_C

/* Adds the description's reference; the description takes the new srid (-254 when an equal
 * reference is there already). */
VEK_EXPORT int TQ_spatialref_create(TQ_CONNECTION* connection, TQ_SPATIALREFINFO* info);
/* Rewrites the reference of the description's srid. */
VEK_EXPORT int TQ_spatialref_alter(TQ_CONNECTION* connection, const TQ_SPATIALREFINFO* info);
VEK_EXPORT int TQ_spatialref_delete(TQ_CONNECTION* connection, int32_t srid);
/* The reference of srid into a description object (-257 for one that is not). */
VEK_EXPORT int TQ_spatialref_get_info(TQ_CONNECTION* connection, int32_t srid,
                                      TQ_SPATIALREFINFO* info);
/* Every reference, in a new list of *count description objects; free it with
 * TQ_spatialref_free_info_list. */
VEK_EXPORT int TQ_spatialref_get_info_list(TQ_CONNECTION* connection, TQ_SPATIALREFINFO*** list,
                                           int32_t* count);
VEK_EXPORT void TQ_spatialref_free_info_list(int32_t count, TQ_SPATIALREFINFO** list);

VEK_END_C

#endif

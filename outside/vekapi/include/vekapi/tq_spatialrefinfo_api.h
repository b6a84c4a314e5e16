/* The spatial reference description object: a TQ_SPATIALREFINFO with a coordinate reference
 * of its own, filled by the spatial reference calls or by its setters. It lives in the client
 * only. Every call but create and free answers -257 for a null object or one whose tag is
 * not "SrF", -65 for a null pointer argument and -66 for a text longer than its field. */
#ifndef VEKAPI_TQ_SPATIALREFINFO_API_H
#define VEKAPI_TQ_SPATIALREFINFO_API_H

#include <stdint.h>

#include "outside/vekgeom/vekgeom.h"
#include "vek/tq_layerinfo.h"
#include "vek/vek_export.h"

VEK_BEGIN_C

/* Rooms, terminator included. */
#define TQ_SPATIALREF_DESCRIPTION_ROOM 64
#define TQ_SPATIALREF_AUTH_NAME_ROOM 256

/* A new object: srid 0, empty texts, auth srid 0 and a new coordinate reference. */
VEK_EXPORT int TQ_spatialrefinfo_create(TQ_SPATIALREFINFO** info);
/* Releases the object and its coordinate reference; null does nothing. */
VEK_EXPORT void TQ_spatialrefinfo_free(TQ_SPATIALREFINFO* info);
/* The server's id of the reference (0 until it has one). */
VEK_EXPORT int TQ_spatialrefinfo_get_srid(const TQ_SPATIALREFINFO* info, int32_t* srid);
VEK_EXPORT int TQ_spatialrefinfo_get_description(const TQ_SPATIALREFINFO* info, char* description);
VEK_EXPORT int TQ_spatialrefinfo_set_description(TQ_SPATIALREFINFO* info, const char* description);
/* The authority's name and its id of the reference; the id is 0 or above. */
VEK_EXPORT int TQ_spatialrefinfo_get_auth_name(const TQ_SPATIALREFINFO* info, char* name);
VEK_EXPORT int TQ_spatialrefinfo_set_auth_name(TQ_SPATIALREFINFO* info, const char* name);
VEK_EXPORT int TQ_spatialrefinfo_get_auth_srid(const TQ_SPATIALREFINFO* info, int32_t* srid);
VEK_EXPORT int TQ_spatialrefinfo_set_auth_srid(TQ_SPATIALREFINFO* info, int32_t srid);
/* Copies between the object's coordinate reference and the caller's (an active one: else
 * -141). */
VEK_EXPORT int TQ_spatialrefinfo_get_coordref(const TQ_SPATIALREFINFO* info, COORDREF* coordref);
VEK_EXPORT int TQ_spatialrefinfo_set_coordref(TQ_SPATIALREFINFO* info, const COORDREF* coordref);

VEK_END_C

#endif

/* Coordinate references of a client program: a coordinate system (by its code or its text)
 * and the false origins and units that map coordinates onto the integer plane of system
 * units (0 to 2147483647 on every axis). A handle is the geometry library's COORDREF made by
 * TQ_coordref_create, which also owns its text buffer and its projection object. Every call
 * returns 0 or a negative code; out-values are written only on 0. -141 for a reference that
 * is not live, -65 a null argument, -123 bad units (not above 0), -13 out of memory. */
#ifndef VEKAPI_TQ_COORDREF_H
#define VEKAPI_TQ_COORDREF_H

#include <stdint.h>

#include "outside/vekgeom/vekgeom.h"
#include "outside/vekproj/vekproj.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

/* Size of a coordinate-system description with its terminator. */
enum { TQ_COORDREF_DESCRIPTION_SIZE = 1024 };

/* A new reference: origins 0, units 1, no coordinate system. */
VEK_EXPORT int TQ_coordref_create(COORDREF** coordref);
/* Releases the reference with its text and projection object; null is ignored. */
VEK_EXPORT void TQ_coordref_free(COORDREF* coordref);
/* Back to the values of a new reference. */
VEK_EXPORT int TQ_coordref_reset(COORDREF* coordref);
/* The coordinate system of an EPSG code; its description becomes the system's text in its
 * WKT form. -142 for a code that names no coordinate system. */
VEK_EXPORT int TQ_coordref_set_by_id(COORDREF* coordref, int32_t id);
/* The coordinate system of a description (WKT or "EPSG:n"), kept as given. -143 for a text
 * that names no coordinate system or does not fit TQ_COORDREF_DESCRIPTION_SIZE. */
VEK_EXPORT int TQ_coordref_set_by_description(COORDREF* coordref, const char* description);
/* The EPSG code of the coordinate system (0 when it has none). */
VEK_EXPORT int TQ_coordref_get_id(const COORDREF* coordref, int32_t* id);
/* The description ("" without a coordinate system) into buffer of
 * TQ_COORDREF_DESCRIPTION_SIZE bytes. */
VEK_EXPORT int TQ_coordref_get_description(const COORDREF* coordref, char* buffer);
VEK_EXPORT int TQ_coordref_set_xy(COORDREF* coordref, double falsex, double falsey, double xyunits);
VEK_EXPORT int TQ_coordref_get_xy(const COORDREF* coordref, double* falsex, double* falsey,
                                  double* xyunits);
VEK_EXPORT int TQ_coordref_set_z(COORDREF* coordref, double falsez, double zunits);
VEK_EXPORT int TQ_coordref_get_z(const COORDREF* coordref, double* falsez, double* zunits);
VEK_EXPORT int TQ_coordref_set_m(COORDREF* coordref, double falsem, double munits);
VEK_EXPORT int TQ_coordref_get_m(const COORDREF* coordref, double* falsem, double* munits);
/* XY origin and units chosen so that the envelope (with a quarter of its extent as room on
 * every side) fits the plane in the finest power-of-ten units. -58 for a bad envelope. */
VEK_EXPORT int TQ_coordref_set_xy_by_envelope(COORDREF* coordref, const TQ_ENVELOPE* envelope);
/* The coordinates the XY plane covers. */
VEK_EXPORT int TQ_coordref_get_xy_envelope(const COORDREF* coordref, TQ_ENVELOPE* envelope);
/* Origin min and the finest units with which max still fits (-66 unless min < max). */
VEK_EXPORT int TQ_coordref_set_z_by_range(COORDREF* coordref, double min, double max);
VEK_EXPORT int TQ_coordref_get_z_range(const COORDREF* coordref, double* min, double* max);
VEK_EXPORT int TQ_coordref_set_m_by_range(COORDREF* coordref, double min, double max);
VEK_EXPORT int TQ_coordref_get_m_range(const COORDREF* coordref, double* min, double* max);
/* Non-zero when both describe the same plane and coordinate system text. */
VEK_EXPORT int TQ_coordref_is_equal(const COORDREF* a, const COORDREF* b);

/* target becomes an independent copy of source (units, origins, coordinate system). */
VEK_EXPORT int TQ_coordref_duplicate(const COORDREF* source, COORDREF* target);
/* The reference's coordinate system as a new projection-engine object in *coordsys (the
 * caller releases it with pe_coordsys_del); -143 when the reference has none. */
VEK_EXPORT int TQ_coordref_get_coordsys(const COORDREF* coordref, PE_COORDSYS* coordsys);
/* The reference takes the coordinate system of the object (which stays the caller's); -143
 * for an object that is no coordinate system. */
VEK_EXPORT int TQ_coordref_set_coordsys(COORDREF* coordref, PE_COORDSYS coordsys);

VEK_END_C

#endif

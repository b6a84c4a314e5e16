/* The projection engine: coordinate-system objects made from a factory code or from their
 * text, their text form, equality and validity, and geographic transformations. Objects are
 * opaque handles; each one made here is released with its own delete function. All calls
 * may be made from any thread. */
#ifndef VEK_OUTSIDE_VEKPROJ_VEKPROJ_H
#define VEK_OUTSIDE_VEKPROJ_VEKPROJ_H

#define VEKPROJ_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One object of the engine: a coordinate system or a geographic transformation. */
typedef struct pe_object_t* PE_OBJECT;
typedef PE_OBJECT PE_COORDSYS;
typedef PE_OBJECT PE_GEOGTRAN;

/* Size of the text buffers the engine writes into (terminator included). */
#define PE_BUFFER_SIZE 1024

/* Object for a factory code (an EPSG code): a coordinate system for a coordinate-reference
 * code, a geographic transformation for a transformation code; null for an unknown code. */
VEKPROJ_EXPORT PE_OBJECT pe_factory(int code);
/* Factory code of the object (0 when it has none: made from a text without authority). */
VEKPROJ_EXPORT int pe_factory_code(PE_OBJECT object);
/* Coordinate system from its text (WKT in any dialect the engine reads, or "EPSG:n");
 * null when the text names no coordinate system. */
VEKPROJ_EXPORT PE_COORDSYS pe_coordsys_from_string(const char* text);
/* The coordinate system's text (WKT1 in its widespread ESRI form) into buffer, which has
 * room for PE_BUFFER_SIZE bytes. Returns the length, or -1 when the object is no coordinate
 * system or its text does not fit (buffer then ""). */
VEKPROJ_EXPORT int pe_coordsys_to_string(PE_COORDSYS coordsys, char* buffer);
/* Non-zero when both are coordinate systems describing the same system (axis order of
 * geographic systems and names aside). */
VEKPROJ_EXPORT int pe_coordsys_eq(PE_COORDSYS a, PE_COORDSYS b);
/* Non-zero for a valid coordinate-system object. */
VEKPROJ_EXPORT int pe_coordsys_p(PE_OBJECT object);
/* Releases a coordinate system (null allowed). */
VEKPROJ_EXPORT void pe_coordsys_del(PE_COORDSYS coordsys);
/* Non-zero for a valid geographic-transformation object. */
VEKPROJ_EXPORT int pe_geogtran_p(PE_OBJECT object);
/* An independent copy of a geographic transformation; null when out of memory or when the
 * argument is none. */
VEKPROJ_EXPORT PE_GEOGTRAN pe_geogtran_clone(PE_GEOGTRAN geogtran);
/* Releases a geographic transformation (null allowed). */
VEKPROJ_EXPORT void pe_geogtran_del(PE_GEOGTRAN geogtran);

/* Transforms count points in place from one coordinate system into another; xy holds them
 * interleaved (x0, y0, x1, y1, ...), longitude first in geographic systems; PROJ picks the
 * datum step. 0; -1 for objects that are no coordinate systems or an operation PROJ cannot
 * set up, -2 when a point cannot be transformed (xy then holds what was done so far). */
VEKPROJ_EXPORT int pe_transform_points(PE_COORDSYS from, PE_COORDSYS to, int count, double* xy);
/* The same through the geographic transformation via (null: PROJ's choice): points go into
 * its source system, through it, and from its target system into to. -1 also for a via
 * that is no transformation or whose steps PROJ cannot join. The operation made is kept
 * with from for the next call to the same system. */
VEKPROJ_EXPORT int pe_transform_points_by(PE_COORDSYS from, PE_COORDSYS to, PE_GEOGTRAN via,
                                          int count, double* xy);

#ifdef __cplusplus
}
#endif

#endif

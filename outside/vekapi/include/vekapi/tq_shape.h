/* Shapes of a client program: made, edited, measured and related here, in the client, over
 * the system's own shape code (the geometry library and the shape value of vek/tqs_shape.h).
 * A shape handle is a TQS_COMP_FEATURE, the value a shape column binds, made with
 * TQ_shape_create; it owns its arrays, its coordinate reference and its annotation.
 * Coordinates are those of the shape's coordinate reference; values are kept in its system
 * units. Every call returns 0 or a negative code (texts: TQ_error_get_string); out-values are
 * written only on 0. Common codes: -65 a null argument, -66 a bad argument, -134 a shape that
 * is not live, -135 a part that does not exist, -136 shapes of kinds that cannot be combined,
 * -138 two shapes of different coordinate references related or combined, -13 out of
 * memory; other geometry-library failures come mapped by TQS_map_shape_error_to_client. Predicates
 * (is_, has_, the relations) give non-zero for yes and 0 for no or for a failure. Parts and
 * subparts count from 1; part 0 is the whole shape. */
#ifndef VEKAPI_TQ_SHAPE_H
#define VEKAPI_TQ_SHAPE_H

#include <stdint.h>

#include "outside/vekgeom/vekgeom.h"
#include "outside/vekproj/vekproj.h"
#include "vek/tqs_shape.h"
#include "vek/vek_export.h"
#include "vek/vek_types.h"

VEK_BEGIN_C

/* A point of the editing calls: coordinates, then its Z and measure (used where the shape
 * keeps them). */
typedef struct {
  double x, y, z, m;
} TQ_SHAPE_POINT;

/* Shape types of TQ_shape_get_type: the geometry library's entity types (SG_*_SHAPE). */

/* The client's code for a geometry-library result: as the server maps it, but running out
 * of memory is -13 here. */
VEK_EXPORT int TQS_map_shape_error_to_client(int shape_error);

/* ---- Life cycle and what rides with a shape ------------------------------------------ */

/* A new nil shape with a copy of coordref (null: origins 0, units 1, no coordinate system). */
VEK_EXPORT int TQ_shape_create(const COORDREF* coordref, TQS_COMP_FEATURE** shape);
/* Releases the shape with everything it owns; null is ignored. */
VEK_EXPORT void TQ_shape_free(TQS_COMP_FEATURE* shape);
/* target becomes an independent copy of source (points, reference, annotation). */
VEK_EXPORT int TQ_shape_duplicate(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target);
VEK_EXPORT int TQ_shape_make_nil(TQS_COMP_FEATURE* shape);
/* The shape's reference copied into coordref (a live reference of TQ_coordref_create). */
VEK_EXPORT int TQ_shape_get_coordref(const TQS_COMP_FEATURE* shape, COORDREF* coordref);
/* The shape takes coordref's values; its system-unit values stay as they are. */
VEK_EXPORT int TQ_shape_set_coordref(TQS_COMP_FEATURE* shape, const COORDREF* coordref);
/* target becomes source projected into coordref: both references need a coordinate system
 * (-143 without one), whose transformation PROJ picks (geogtran must be null: -66 else);
 * Z and M values are kept. -145 when a point cannot be projected, -139 when a projected
 * point lies outside coordref's plane. */
VEK_EXPORT int TQ_shape_change_coordref(const TQS_COMP_FEATURE* source, const COORDREF* coordref,
                                        PE_GEOGTRAN geogtran, TQS_COMP_FEATURE* target);
/* The shape's annotation copied into anno; -71 when the shape has none. */
VEK_EXPORT int TQ_shape_get_anno(const TQS_COMP_FEATURE* shape, TQ_ANNO* anno);
/* The shape carries a copy of anno; -71 for an annotation that is not live. */
VEK_EXPORT int TQ_shape_set_anno(TQS_COMP_FEATURE* shape, const TQ_ANNO* anno);
VEK_EXPORT int TQ_shape_has_anno(const TQS_COMP_FEATURE* shape);

/* ---- Properties and measures ------------------------------------------------------- */

VEK_EXPORT int TQ_shape_get_type(const TQS_COMP_FEATURE* shape, int32_t* type);
/* Parts, and subparts (rings of areas, one per part otherwise; subparts may be null). */
VEK_EXPORT int TQ_shape_get_num_parts(const TQS_COMP_FEATURE* shape, int32_t* parts,
                                      int32_t* subparts);
VEK_EXPORT int TQ_shape_get_num_subparts(const TQS_COMP_FEATURE* shape, int32_t part,
                                         int32_t* subparts);
/* Points of the shape (part 0), of a part, or of one of its subparts (subpart from 1). */
VEK_EXPORT int TQ_shape_get_num_points(const TQS_COMP_FEATURE* shape, int32_t part, int32_t subpart,
                                       int32_t* points);
VEK_EXPORT int TQ_shape_is_3D(const TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_shape_is_measured(const TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_shape_is_nil(const TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_shape_is_point(const TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_shape_is_line(const TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_shape_is_simple_line(const TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_shape_is_polygon(const TQS_COMP_FEATURE* shape);
/* Area, length (perimeter of areas) and 3-D length (Z values as a third axis; a shape
 * without Z: its length) of the shape or a part, in coordinate units. */
VEK_EXPORT int TQ_shape_get_area(const TQS_COMP_FEATURE* shape, int32_t part, double* area);
VEK_EXPORT int TQ_shape_get_length(const TQS_COMP_FEATURE* shape, int32_t part, double* length);
VEK_EXPORT int TQ_shape_get_3D_length(const TQS_COMP_FEATURE* shape, int32_t part, double* length);
/* Envelope of the shape or a part; -58 for a nil shape. */
VEK_EXPORT int TQ_shape_get_extent(const TQS_COMP_FEATURE* shape, int32_t part,
                                   TQ_ENVELOPE* envelope);
/* Z and measure ranges of the shape or a part; -66 when it has no such values. */
VEK_EXPORT int TQ_shape_get_Zrange(const TQS_COMP_FEATURE* shape, int32_t part, double* low,
                                   double* high);
VEK_EXPORT int TQ_shape_get_Mrange(const TQS_COMP_FEATURE* shape, int32_t part, double* low,
                                   double* high);

/* ---- Coordinates out ---------------------------------------------------------------- */

/* Every point in coordinates, separators left out; part_offsets (one per part) and, with a
 * non-zero mode, subpart_offsets (one per subpart) the index of each one's first point;
 * either may be null, as may z and m. */
VEK_EXPORT int TQ_shape_get_all_points(const TQS_COMP_FEATURE* shape, int32_t mode,
                                       int32_t* part_offsets, int32_t* subpart_offsets,
                                       SG_POINT* points, double* z, double* m);
/* The points of one part (0: all), or of one of its subparts (subpart from 1; 0 all). */
VEK_EXPORT int TQ_shape_get_points(const TQS_COMP_FEATURE* shape, int32_t part, int32_t mode,
                                   int32_t subpart, SG_POINT* points, double* z, double* m);

/* ---- Generating shapes (the last shape is the one filled) --------------------------- */

VEK_EXPORT int TQ_shape_generate_point(int32_t count, const SG_POINT* points, const double* z,
                                       const double* m, TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_shape_generate_line(int32_t count, int32_t parts, const int32_t* part_offsets,
                                      const SG_POINT* points, const double* z, const double* m,
                                      TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_shape_generate_simple_line(int32_t count, int32_t parts,
                                             const int32_t* part_offsets, const SG_POINT* points,
                                             const double* z, const double* m,
                                             TQS_COMP_FEATURE* shape);
/* Each part holds its rings one after another, each closed, the outer ring first. */
VEK_EXPORT int TQ_shape_generate_polygon(int32_t count, int32_t parts, const int32_t* part_offsets,
                                         const SG_POINT* points, const double* z, const double* m,
                                         TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_shape_generate_rectangle(const TQ_ENVELOPE* envelope, TQS_COMP_FEATURE* shape);
/* A circle of radius (above 0) about centre as an area of 4 x segments points (segments per
 * quarter, at least 1), as GEOS buffers a point. */
VEK_EXPORT int TQ_shape_generate_circle(SG_POINT centre, double radius, int32_t segments,
                                        TQS_COMP_FEATURE* shape);
/* An ellipse with semi-axes major and minor (above 0), the major axis turned by angle
 * (radians, counterclockwise from x), as an area of points (at least 4) points. */
VEK_EXPORT int TQ_shape_generate_ellipse(SG_POINT centre, double major, double minor, double angle,
                                         int32_t points, TQS_COMP_FEATURE* shape);
/* The area within distance (coordinate units, above 0) of source, segments per quarter
 * circle; as GEOS's buffer. */
VEK_EXPORT int TQ_shape_generate_buffer(const TQS_COMP_FEATURE* source, double distance,
                                        int32_t segments, TQS_COMP_FEATURE* target);
VEK_EXPORT int TQ_shape_generate_convex_hull(const TQS_COMP_FEATURE* source,
                                             TQS_COMP_FEATURE* target);
/* Part number part (from 1) of source as a shape of its own. */
VEK_EXPORT int TQ_shape_generate_from_part(const TQS_COMP_FEATURE* source, int32_t part,
                                           TQS_COMP_FEATURE* target);
/* A point inside an area (on a line, at a point) of the shape, as GEOS's point on surface. */
VEK_EXPORT int TQ_shape_generate_label_point(const TQS_COMP_FEATURE* shape, SG_POINT* point);
/* source cut to the envelope. */
VEK_EXPORT int TQ_shape_clip(const TQS_COMP_FEATURE* source, const TQ_ENVELOPE* envelope,
                             TQS_COMP_FEATURE* target);
/* Appends part's parts to shape (same kind and reference). */
VEK_EXPORT int TQ_shape_add_part(const TQS_COMP_FEATURE* part, TQS_COMP_FEATURE* shape);

/* ---- Relations, distance and set operations ----------------------------------------- */

/* Each relates a to b as GEOS does: touches, a within b, overlaps, equals, disjoint,
 * crosses, a contains b. Non-zero when it holds; 0 when not or on failure. */
VEK_EXPORT int TQ_shape_is_touching(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b);
VEK_EXPORT int TQ_shape_is_within(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b);
VEK_EXPORT int TQ_shape_is_overlapping(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b);
VEK_EXPORT int TQ_shape_is_equal(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b);
VEK_EXPORT int TQ_shape_is_disjoint(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b);
VEK_EXPORT int TQ_shape_is_crossing(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b);
VEK_EXPORT int TQ_shape_is_containing(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b);
/* The relation as a status: 1 holds, 0 does not, or the failure's code (-134, -138, ...);
 * relation one of SG_RELATE_*. */
VEK_EXPORT int TQ_shape_relate(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                               int32_t relation);
/* Shortest distance between the shapes in coordinate units (flag must be 0: -66 else). */
VEK_EXPORT int TQ_shape_calculate_distance(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                                           double* distance, int32_t flag);
/* a union b, a minus b, their symmetric difference into target (a shape of the same
 * reference, or one that takes a's). */
VEK_EXPORT int TQ_shape_union(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                              TQS_COMP_FEATURE* target);
VEK_EXPORT int TQ_shape_difference(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                                   TQS_COMP_FEATURE* target);
VEK_EXPORT int TQ_shape_symmetrical_difference(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                                               TQS_COMP_FEATURE* target);
/* The intersection of a and b as new shapes, one per dimension present (areas, then lines,
 * then points), in *list (malloc'd, the caller frees it with free and each shape with
 * TQ_shape_free); *count 0 and *list null when they do not meet. */
VEK_EXPORT int TQ_shape_intersect(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                                  int32_t* count, TQS_COMP_FEATURE*** list);

/* Frees each of count shapes (null entries skipped) and then the array with free. */
VEK_EXPORT void TQ_shape_free_array(TQS_COMP_FEATURE** shapes, int32_t count);

/* ---- Kinds, parts, islands, points and paths ------------------------------------------
 * Edits work in coordinates and generate the shape again through the checked generators;
 * when the edited form fails them the shape stays as it was and the check's code is the
 * result. Points are found by their coordinates within half a system unit. */

/* target becomes source as points (every vertex), a line, a simple line or an area (each
 * line part a ring, closed when it is not; the points of a point shape one run), checked
 * as the generator of that kind checks it; a shape of the kind itself is checked again. */
VEK_EXPORT int TQ_shape_as_point(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target);
VEK_EXPORT int TQ_shape_as_line(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target);
VEK_EXPORT int TQ_shape_as_simple_line(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target);
VEK_EXPORT int TQ_shape_as_polygon(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target);
/* part's parts go in before part number before (1 to parts + 1), or in place of part number
 * number; same reference (-138) and kind (-136) unless shape is nil. */
VEK_EXPORT int TQ_shape_insert_part(const TQS_COMP_FEATURE* part, int32_t before,
                                    TQS_COMP_FEATURE* shape);
VEK_EXPORT int TQ_shape_replace_part(const TQS_COMP_FEATURE* part, int32_t number,
                                     TQS_COMP_FEATURE* shape);
/* Removes part number number; the last part gone leaves the shape nil. */
VEK_EXPORT int TQ_shape_delete_part(TQS_COMP_FEATURE* shape, int32_t number);
/* A ring of count points (closed when it is not) added to an area: a hole of the part whose
 * outer ring holds it, else a part of its own. */
VEK_EXPORT int TQ_shape_add_island(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* points,
                                   int32_t count);
/* The innermost ring about point removed: a hole alone, an outer ring with its holes; -72
 * when no ring holds the point. */
VEK_EXPORT int TQ_shape_delete_island(TQS_COMP_FEATURE* shape, const SG_POINT* point);
/* count points added beyond end, an end point of a line's part (after the last point, or
 * before the first, the first given next to it); -75 when end is no end point. */
VEK_EXPORT int TQ_shape_extend_line(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* end,
                                    const TQ_SHAPE_POINT* points, int32_t count);
/* Every vertex at point removed, or moved to to (with to's Z and measure); -72 for none. */
VEK_EXPORT int TQ_shape_delete_point(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* point);
VEK_EXPORT int TQ_shape_move_point(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* from,
                                   const TQ_SHAPE_POINT* to);
/* The path of a line's part or a ring from vertex start through vertex through to vertex end
 * (a ring is walked the way that passes through): its inner vertices removed, replaced by
 * count points (from start towards end), or by an arc of segments segments on the circle
 * through the three points (the two reserved values 0); -94 when there is no such path,
 * -76 when the three points lie on one line. */
VEK_EXPORT int TQ_shape_delete_path(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* start,
                                    const TQ_SHAPE_POINT* through, const TQ_SHAPE_POINT* end);
VEK_EXPORT int TQ_shape_change_path(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* start,
                                    const TQ_SHAPE_POINT* through, const TQ_SHAPE_POINT* end,
                                    const TQ_SHAPE_POINT* points, int32_t count);
VEK_EXPORT int TQ_shape_replace_path_with_arc(TQS_COMP_FEATURE* shape, const TQ_SHAPE_POINT* start,
                                              const TQ_SHAPE_POINT* through,
                                              const TQ_SHAPE_POINT* end, int32_t segments,
                                              int32_t reserved1, int32_t reserved2);

/* ---- Measures, thinning and building --------------------------------------------------
 * Shape lists are handed out as by TQ_shape_intersect. The measure calls need a measured
 * shape (-200 otherwise); measures match within half a measure unit. */

/* The places of measure: per part that has one, a point shape of its points (a vertex of
 * that measure, or a point between two vertices, Z and M interpolated). */
VEK_EXPORT int TQ_shape_find_along(const TQS_COMP_FEATURE* shape, double measure, int32_t* count,
                                   TQS_COMP_FEATURE*** list);
/* The stretches whose measures lie from from to to (either order): per part, the points in
 * range of a point shape, or the line stretches (cut where the range begins and ends; an
 * area's rings as lines) as a shape of its own; stretches of one point are left out. */
VEK_EXPORT int TQ_shape_find_between(const TQS_COMP_FEATURE* shape, double from, double to,
                                     int32_t* count, TQS_COMP_FEATURE*** list);
/* target becomes source with every measure equal to unknown that lies between two known
 * measures of its run given its share by distance along the run. */
VEK_EXPORT int TQ_shape_interpolate_by_measures(const TQS_COMP_FEATURE* source, double unknown,
                                                TQS_COMP_FEATURE* target);
/* source's lines and rings thinned to within tolerance (coordinate units) as GEOS's
 * topology-preserving simplification does. */
VEK_EXPORT int TQ_shape_filter_coordinates(const TQS_COMP_FEATURE* source, double tolerance,
                                           TQS_COMP_FEATURE* target);
/* Shapes built from source's lines: kind 2 the areas they enclose, 1 the lines merged where
 * they meet end to end; node non-zero splits them where they cross first; flags 1 dissolves
 * the result, 2 refuses (-27) lines that bound no area. Nothing built: -67. */
VEK_EXPORT int TQ_shape_build(const TQS_COMP_FEATURE* source, int32_t kind, int32_t node,
                              int32_t flags, TQS_COMP_FEATURE* target);
/* Which of the seven relations hold between a and b: bit 1 << (SG_RELATE_x - 1) each. */
VEK_EXPORT int TQ_shape_find_relation(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                                      int32_t* relations);
/* a minus b into a_only, b minus a into b_only, and their intersection as a list as
 * TQ_shape_intersect gives it (a_only and b_only two other shapes). */
VEK_EXPORT int TQ_shape_overlay(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                                int32_t* count, TQS_COMP_FEATURE* a_only,
                                TQS_COMP_FEATURE*** common, TQS_COMP_FEATURE* b_only);

VEK_END_C

#endif

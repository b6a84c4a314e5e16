// Shape operations through GEOS: relations between two shapes, set operations, buffers,
// convex hulls, clipping, distance, label points and parts taken out as shapes. GEOS works on
// the shapes' system units; results come back through the generators, so they are rounded
// to system units and oriented as every generated shape is. Results are two-dimensional.
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "outside/vekgeom/geom_geos.h"
#include "outside/vekgeom/geom_internal.h"

namespace vek::geom {
namespace {

// The checks every two-shape operation makes: live shapes of one coordinate reference.
int check_pair(const FEATURE_STRUCT* a, const FEATURE_STRUCT* b) {
  if (a == nullptr || b == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (!ZirShapeIsActive(a) || !ZirShapeIsActive(b)) return SG_INVALID_SHAPE_HANDLE;
  // Relations and set operations compare raw system units, which mean the same place only under
  // equal references. With xyunits 1000, the value 2500 is 2.5 from a falsex of 0 but 102.5 from a
  // falsex of 100.
  if (!SgCoordRefIsEqual(&shape_coordref(*a), &shape_coordref(*b))) {
    return SG_INCOMPATIBLE_COORDREFS;
  }
  return SG_SUCCESS;
}

int check_one(const FEATURE_STRUCT* a) {
  if (a == nullptr || !ZirShapeIsActive(a)) return SG_INVALID_SHAPE_HANDLE;
  return SG_SUCCESS;
}

// Targets are written to, so besides being live they must have state 0; inputs are not held to
// that.
int check_target(const FEATURE_STRUCT* t) {
  if (t == nullptr || !ZirShapeIsActive(t)) return SG_INVALID_SHAPE_HANDLE;
  if (t->state != 0) return SG_READ_ONLY_SHAPE;
  return SG_SUCCESS;
}

// Works on the kind without the multi-part flag, so a line and a multi-part line agree, and so do
// a line and a simple line. A kind outside the list gives -1.
int dimension_of(const FEATURE_STRUCT& s) {
  switch (kind_of(s.entity)) {
    case SG_POINT_SHAPE:
      return 0;
    case SG_LINE_SHAPE:
    case SG_SIMPLE_LINE_SHAPE:
      return 1;
    case SG_AREA_SHAPE:
      return 2;
    default:
      return -1;
  }
}

// Coordinates of GEOS system-unit values in the target's reference.
struct Collector {
  // Refers to the target's own reference and does not copy it, so the reference has to hold its
  // final values before anything is collected.
  const COORDREF& ref;
  std::vector<SG_POINT> points;
  // Index in points where each part starts; no separator points are stored. Lines of 3 and 2
  // points give offsets 0 and 3 and five points.
  std::vector<int32_t> offsets;

  void add_sequence(const GEOSCoordSequence* seq) {
    GEOSContextHandle_t h = geos();
    unsigned int n = 0;
    GEOSCoordSeq_getSize_r(h, seq, &n);
    for (unsigned int i = 0; i < n; ++i) {
      double x = 0, y = 0;
      GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
      // Undoes the shift and scale of system units: with falsex 100 and xyunits 1000, x = 2500
      // becomes 102.5.
      points.push_back({ref.falsex + x / ref.xyunits, ref.falsey + y / ref.xyunits});
    }
  }
  void add_line(const GEOSGeometry* g) {
    offsets.push_back(static_cast<int32_t>(points.size()));
    add_sequence(GEOSGeom_getCoordSeq_r(geos(), g));
  }
  // Shell and holes go into one part under a single offset, shell first. A shell of 5 points and a
  // hole of 4 add one offset and 9 points; the ring limits stay recognisable because GEOS rings
  // repeat their first point at the end.
  void add_polygon(const GEOSGeometry* g) {
    GEOSContextHandle_t h = geos();
    offsets.push_back(static_cast<int32_t>(points.size()));
    add_sequence(GEOSGeom_getCoordSeq_r(h, GEOSGetExteriorRing_r(h, g)));
    const int holes = GEOSGetNumInteriorRings_r(h, g);
    for (int i = 0; i < holes; ++i) {
      add_sequence(GEOSGeom_getCoordSeq_r(h, GEOSGetInteriorRingN_r(h, g, i)));
    }
  }
  void add_point(const GEOSGeometry* g) {
    offsets.push_back(static_cast<int32_t>(points.size()));
    add_sequence(GEOSGeom_getCoordSeq_r(geos(), g));
  }
};

// Walks g's atoms of the given dimension into the collector.
void gather(const GEOSGeometry* g, int dimension, Collector& c) {
  GEOSContextHandle_t h = geos();
  // An empty atom would otherwise add an offset with no points behind it.
  if (GEOSisEmpty_r(h, g) == 1) return;
  const int type = GEOSGeomTypeId_r(h, g);
  switch (type) {
    case GEOS_POINT:
      if (dimension == 0) c.add_point(g);
      return;
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      if (dimension == 1) c.add_line(g);
      return;
    case GEOS_POLYGON:
      if (dimension == 2) c.add_polygon(g);
      return;
    default: {
      // Multi geometries and collections are opened recursively, so nesting does not matter. Atoms
      // of another dimension are dropped silently.
      const int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i) gather(GEOSGetGeometryN_r(h, g, i), dimension, c);
    }
  }
}

// The highest dimension among g's non-empty atoms, -1 when it has none.
int top_dimension(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geos();
  if (GEOSisEmpty_r(h, g) == 1) return -1;
  switch (GEOSGeomTypeId_r(h, g)) {
    case GEOS_POINT:
      return 0;
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      return 1;
    case GEOS_POLYGON:
      return 2;
    default: {
      // Empty members answer -1 and so never win: a collection of a point, an empty polygon and a
      // line gives 1.
      int best = -1;
      const int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i) best = std::max(best, top_dimension(GEOSGetGeometryN_r(h, g, i)));
      return best;
    }
  }
}

// A nil shape is made by generating a point shape from zero points.
int make_nil(FEATURE_STRUCT& target) {
  return SgSubShapeGeneratePoint(0, nullptr, nullptr, nullptr, &target);
}

// The atoms of g of one dimension as the target shape (nil when there are none).
int store_dimension(const GEOSGeometry* g, int dimension, FEATURE_STRUCT& target) {
  // Everything is collected into vectors of its own before a generator rewrites the target.
  // Callers run adopt_coordref first, because the conversion to coordinates reads the target's
  // reference.
  Collector c{shape_coordref(target), {}, {}};
  gather(g, dimension, c);
  if (c.points.empty()) return make_nil(target);
  const auto count = static_cast<int32_t>(c.points.size());
  const auto parts = static_cast<int32_t>(c.offsets.size());
  switch (dimension) {
    case 0:
      return SgShapeGeneratePoint(count, c.points.data(), nullptr, nullptr, &target);
    case 1:
      return SgShapeGenerateLine(count, parts, c.offsets.data(), c.points.data(), nullptr, nullptr,
                                 &target);
    default: {
      // GEOS's valid output may touch itself once rounded to system units; it is kept then.
      int rc = SgShapeGeneratePolygon(count, parts, c.offsets.data(), c.points.data(), nullptr,
                                      nullptr, &target);
      // The second generator is tried only for failures that the shape itself may cause. Lack of
      // memory and coordinates out of bounds are reported as they are.
      if (rc != SG_SUCCESS && rc != SG_OUT_OF_MEMORY && rc != SG_COORD_OUT_OF_BOUNDS) {
        rc = SgSubShapeGeneratePolygon(count, parts, c.offsets.data(), c.points.data(), nullptr,
                                       nullptr, &target);
      }
      return rc;
    }
  }
}

// The result of one operation as the target: its highest dimension's atoms.
int store(const GEOSGeometry* g, FEATURE_STRUCT& target) {
  if (g == nullptr) return SG_INTEGRITY_ERROR;
  // Lower dimensions are lost here: if two areas overlap in one place and share an edge in
  // another, only the overlap is stored. SgShapeIntersectParts keeps both.
  const int d = top_dimension(g);
  if (d < 0) return make_nil(target);
  return store_dimension(g, d, target);
}

// The target takes the source's reference values (results are in the inputs' reference).
int adopt_coordref(const FEATURE_STRUCT& source, FEATURE_STRUCT& target) {
  // Shapes may share one reference object, and the target may be the source itself; then there is
  // nothing to copy.
  if (source.coordref == target.coordref || source.coordref == nullptr) return SG_SUCCESS;
  // The values are copied into the target's existing reference, so it must have one.
  if (target.coordref == nullptr) return SG_INVALID_COORDREF;
  return SgCoordRefDuplicate(source.coordref, target.coordref);
}

// Call this only inside run: guarded alone would report the thrown code as SG_INTEGRITY_ERROR.
GeosPtr geos_of(const FEATURE_STRUCT& s) {
  GeosPtr g = to_geos(s);
  if (g == nullptr) throw SG_INVALID_SHAPE;
  return g;
}

// geos_of refuses a shape GEOS cannot take by throwing its code.
template <class F>
int run(F&& body) noexcept {
  // The inner catch sees a thrown code before guarded does, while other exceptions pass on to it.
  // Unwinding destroys the GeosPtr locals, so an early exit frees their geometries.
  return guarded([&]() -> int {
    try {
      return body();
    } catch (int rc) {
      return rc;
    }
  });
}

}  // namespace
}  // namespace vek::geom

using namespace vek::geom;

extern "C" {

// Answers 1 or 0 for the relation, or an error code, so a caller must tell three outcomes apart.
int SgShapeRelate(const FEATURE_STRUCT* a, const FEATURE_STRUCT* b, int32_t relation) {
  return run([&]() -> int {
    if (int rc = check_pair(a, b); rc != SG_SUCCESS) return rc;
    // The range test relies on touches being the lowest code and contains the highest; the default
    // branch below then stands for contains alone. A new relation needs both the range and the
    // switch extended.
    if (relation < SG_RELATE_TOUCHES || relation > SG_RELATE_CONTAINS) {
      return SG_INVALID_PARAM_VALUE;
    }
    GeosPtr ga = geos_of(*a), gb = geos_of(*b);
    GEOSContextHandle_t h = geos();
    char r = 2;
    switch (relation) {
      case SG_RELATE_TOUCHES:
        r = GEOSTouches_r(h, ga.get(), gb.get());
        break;
      case SG_RELATE_WITHIN:
        r = GEOSWithin_r(h, ga.get(), gb.get());
        break;
      case SG_RELATE_OVERLAPS:
        r = GEOSOverlaps_r(h, ga.get(), gb.get());
        break;
      case SG_RELATE_EQUALS:
        r = GEOSEquals_r(h, ga.get(), gb.get());
        break;
      case SG_RELATE_DISJOINT:
        r = GEOSDisjoint_r(h, ga.get(), gb.get());
        break;
      case SG_RELATE_CROSSES:
        r = GEOSCrosses_r(h, ga.get(), gb.get());
        break;
      default:
        r = GEOSContains_r(h, ga.get(), gb.get());
        break;
    }
    // GEOS predicates return 2 when they fail, which must not be taken for true.
    return r == 2 ? SG_INTEGRITY_ERROR : (r != 0 ? 1 : 0);
  });
}

int SgShapeOverlayOp(const FEATURE_STRUCT* a, const FEATURE_STRUCT* b, int32_t op,
                     FEATURE_STRUCT* target) {
  return run([&]() -> int {
    if (int rc = check_pair(a, b); rc != SG_SUCCESS) return rc;
    if (int rc = check_target(target); rc != SG_SUCCESS) return rc;
    if (op < SG_OVERLAY_UNION || op > SG_OVERLAY_INTERSECTION) return SG_INVALID_PARAM_VALUE;
    const bool nil_a = SgShapeIsNil(a) != 0, nil_b = SgShapeIsNil(b) != 0;
    // Union and the differences need operands of one dimension, since a single shape stores the
    // result. Intersection is exempt, so a line can be cut by an area, and a nil operand fits with
    // anything.
    if (op != SG_OVERLAY_INTERSECTION && !nil_a && !nil_b && dimension_of(*a) != dimension_of(*b)) {
      return SG_INCOMPATIBLE_SHAPES;
    }
    GeosPtr ga = geos_of(*a), gb = geos_of(*b);
    GEOSContextHandle_t h = geos();
    GeosPtr out;
    switch (op) {
      case SG_OVERLAY_UNION:
        out.reset(GEOSUnion_r(h, ga.get(), gb.get()));
        break;
      case SG_OVERLAY_DIFFERENCE:
        out.reset(GEOSDifference_r(h, ga.get(), gb.get()));
        break;
      case SG_OVERLAY_SYMMETRIC_DIFFERENCE:
        out.reset(GEOSSymDifference_r(h, ga.get(), gb.get()));
        break;
      default:
        out.reset(GEOSIntersection_r(h, ga.get(), gb.get()));
        break;
    }
    if (out == nullptr) return SG_INTEGRITY_ERROR;
    // The reference is adopted only after GEOS has succeeded, so a failed operation leaves the
    // target untouched, and before store, which converts through it.
    if (int rc = adopt_coordref(*a, *target); rc != SG_SUCCESS) return rc;
    return store(out.get(), *target);
  });
}

// Stores one intersection by dimension: targets[0] gets the areas, targets[1] the lines and
// targets[2] the points. Areas that overlap in one place and share an edge in another fill the
// first two and leave the third nil.
int SgShapeIntersectParts(const FEATURE_STRUCT* a, const FEATURE_STRUCT* b,
                          FEATURE_STRUCT* const targets[3]) {
  return run([&]() -> int {
    if (int rc = check_pair(a, b); rc != SG_SUCCESS) return rc;
    if (targets == nullptr) return SG_INVALID_POINTER;
    // All three targets are checked before the first is written, so a bad one cannot leave a
    // partial result.
    for (int i = 0; i < 3; ++i) {
      if (int rc = check_target(targets[i]); rc != SG_SUCCESS) return rc;
    }
    GeosPtr ga = geos_of(*a), gb = geos_of(*b);
    GeosPtr out(GEOSIntersection_r(geos(), ga.get(), gb.get()));
    if (out == nullptr) return SG_INTEGRITY_ERROR;
    for (int i = 0; i < 3; ++i) {
      // A failure from here on returns at once, and targets already stored keep their new
      // contents.
      if (int rc = adopt_coordref(*a, *targets[i]); rc != SG_SUCCESS) return rc;
      if (int rc = store_dimension(out.get(), 2 - i, *targets[i]); rc != SG_SUCCESS) return rc;
    }
    return SG_SUCCESS;
  });
}

int SgShapeBuffer(const FEATURE_STRUCT* a, double distance, int32_t segments,
                  FEATURE_STRUCT* target) {
  return run([&]() -> int {
    if (int rc = check_one(a); rc != SG_SUCCESS) return rc;
    if (int rc = check_target(target); rc != SG_SUCCESS) return rc;
    // The finiteness test is needed for NaN, which would pass the comparison with zero.
    if (!std::isfinite(distance) || distance <= 0.0) return SG_INVALID_RADIUS;
    if (segments < 1) return SG_INVALID_PARAM_VALUE;
    if (SgShapeIsNil(a)) return SG_INVALID_SHAPE;
    const COORDREF& ref = shape_coordref(*a);
    GeosPtr ga = geos_of(*a);
    // The distance comes in the reference's units and GEOS works in system units: 2.5 with xyunits
    // 1000 becomes 2500. The segments count per quarter circle, so 8 gives 32 around a point.
    GeosPtr out(GEOSBuffer_r(geos(), ga.get(), distance * ref.xyunits, segments));
    if (out == nullptr) return SG_INTEGRITY_ERROR;
    if (int rc = adopt_coordref(*a, *target); rc != SG_SUCCESS) return rc;
    return store(out.get(), *target);
  });
}

// The hull can have a lower dimension than an area: a single point gives a point and collinear
// points give a line, and store picks the kind accordingly. A nil shape passes through as an empty
// collection and ends as a nil target.
int SgShapeConvexHull(const FEATURE_STRUCT* a, FEATURE_STRUCT* target) {
  return run([&]() -> int {
    if (int rc = check_one(a); rc != SG_SUCCESS) return rc;
    if (int rc = check_target(target); rc != SG_SUCCESS) return rc;
    GeosPtr ga = geos_of(*a);
    GeosPtr out(GEOSConvexHull_r(geos(), ga.get()));
    if (out == nullptr) return SG_INTEGRITY_ERROR;
    if (int rc = adopt_coordref(*a, *target); rc != SG_SUCCESS) return rc;
    return store(out.get(), *target);
  });
}

int SgShapeClip(const FEATURE_STRUCT* a, const TQ_ENVELOPE* envelope, FEATURE_STRUCT* target) {
  return run([&]() -> int {
    if (int rc = check_one(a); rc != SG_SUCCESS) return rc;
    if (int rc = check_target(target); rc != SG_SUCCESS) return rc;
    if (envelope == nullptr) return SG_INVALID_POINTER;
    // The negated comparisons also reject NaN bounds, and an envelope without width or height is
    // refused.
    if (!(envelope->minx < envelope->maxx) || !(envelope->miny < envelope->maxy)) {
      return SG_INVALID_ENVELOPE;
    }
    const COORDREF& ref = shape_coordref(*a);
    // The envelope is given in the shape's coordinates and is turned into system units: 102.5 with
    // falsex 100 and xyunits 1000 becomes 2500. The bounds are not rounded to whole units. If
    // nothing lies inside, store makes the target nil.
    auto sx = [&](double v) { return (v - ref.falsex) * ref.xyunits; };
    auto sy = [&](double v) { return (v - ref.falsey) * ref.xyunits; };
    GeosPtr ga = geos_of(*a);
    GeosPtr out(GEOSClipByRect_r(geos(), ga.get(), sx(envelope->minx), sy(envelope->miny),
                                 sx(envelope->maxx), sy(envelope->maxy)));
    if (out == nullptr) return SG_INTEGRITY_ERROR;
    if (int rc = adopt_coordref(*a, *target); rc != SG_SUCCESS) return rc;
    return store(out.get(), *target);
  });
}

int SgShapeDistance(const FEATURE_STRUCT* a, const FEATURE_STRUCT* b, double* distance) {
  return run([&]() -> int {
    if (int rc = check_pair(a, b); rc != SG_SUCCESS) return rc;
    if (distance == nullptr) return SG_INVALID_POINTER;
    // A nil shape has no place to measure from, so it is an error and not a distance of zero.
    if (SgShapeIsNil(a) || SgShapeIsNil(b)) return SG_INVALID_SHAPE;
    GeosPtr ga = geos_of(*a), gb = geos_of(*b);
    double d = 0;
    // GEOS returns 1 on success, and the caller's value is written only then. Since check_pair has
    // matched the references, the units of either shape can scale the result back: 2500 with
    // xyunits 1000 is 2.5.
    if (GEOSDistance_r(geos(), ga.get(), gb.get(), &d) != 1) return SG_INTEGRITY_ERROR;
    *distance = d / shape_coordref(*a).xyunits;
    return SG_SUCCESS;
  });
}

int SgShapeLabelPoint(const FEATURE_STRUCT* a, SG_POINT* point) {
  return run([&]() -> int {
    if (int rc = check_one(a); rc != SG_SUCCESS) return rc;
    if (point == nullptr) return SG_INVALID_POINTER;
    if (SgShapeIsNil(a)) return SG_INVALID_SHAPE;
    GeosPtr ga = geos_of(*a);
    // A point on the surface lies within an area even where the centroid would not, as in a
    // U-shaped one.
    GeosPtr p(GEOSPointOnSurface_r(geos(), ga.get()));
    // An empty point has no X or Y to read.
    if (p == nullptr || GEOSisEmpty_r(geos(), p.get()) == 1) return SG_INTEGRITY_ERROR;
    double x = 0, y = 0;
    GEOSGeomGetX_r(geos(), p.get(), &x);
    GEOSGeomGetY_r(geos(), p.get(), &y);
    const COORDREF& ref = shape_coordref(*a);
    *point = {ref.falsex + x / ref.xyunits, ref.falsey + y / ref.xyunits};
    return SG_SUCCESS;
  });
}

int SgShapeSimplify(const FEATURE_STRUCT* a, double tolerance, FEATURE_STRUCT* target) {
  return run([&]() -> int {
    if (int rc = check_one(a); rc != SG_SUCCESS) return rc;
    if (int rc = check_target(target); rc != SG_SUCCESS) return rc;
    // Zero is a valid tolerance here, unlike the distance of a buffer.
    if (!std::isfinite(tolerance) || tolerance < 0.0) return SG_INVALID_PARAM_VALUE;
    // Points and nil shapes have nothing to simplify and are copied without going through GEOS;
    // when the target is the shape itself, it already holds the answer.
    if (SgShapeIsNil(a) || kind_of(a->entity) == SG_POINT_SHAPE) {
      return a == target ? SG_SUCCESS : SgShapeDuplicate(a, target);
    }
    const COORDREF& ref = shape_coordref(*a);
    GeosPtr ga = geos_of(*a);
    // Like a distance, the tolerance is scaled to system units: 0.5 with xyunits 1000 becomes 500.
    GeosPtr out(GEOSTopologyPreserveSimplify_r(geos(), ga.get(), tolerance * ref.xyunits));
    if (out == nullptr) return SG_INTEGRITY_ERROR;
    // Read before store, because the target may be the shape itself and its entity is then
    // overwritten.
    const int kind = kind_of(a->entity);
    if (int rc = adopt_coordref(*a, *target); rc != SG_SUCCESS) return rc;
    if (int rc = store(out.get(), *target); rc != SG_SUCCESS) return rc;
    // The simplification keeps a simple line simple: it stays of its kind.
    if (kind == SG_SIMPLE_LINE_SHAPE && kind_of(target->entity) == SG_LINE_SHAPE) {
      // Replaces the kind by adding the difference between the two codes, so the multi-part flag
      // in the higher bits stays as store set it.
      target->entity = static_cast<int16_t>(target->entity - SG_LINE_SHAPE + SG_SIMPLE_LINE_SHAPE);
    }
    return SG_SUCCESS;
  });
}

// Rebuilds linework into areas or merged lines: the shape is reduced to lines, optionally noded,
// then polygonized or merged, and optionally dissolved. The target is not written before the
// result has the requested dimension.
int SgShapeBuild(const FEATURE_STRUCT* a, int32_t kind, int32_t node, int32_t flags,
                 FEATURE_STRUCT* target) {
  return run([&]() -> int {
    if (int rc = check_one(a); rc != SG_SUCCESS) return rc;
    if (int rc = check_target(target); rc != SG_SUCCESS) return rc;
    if (kind != SG_AREA_SHAPE && kind != SG_LINE_SHAPE) return SG_INVALID_ENTITY_TYPE;
    // Unknown flag bits are refused, not ignored.
    if ((flags & ~(SG_BUILD_DISSOLVE | SG_BUILD_STRICT)) != 0) return SG_INVALID_PARAM_VALUE;
    if (SgShapeIsNil(a) || kind_of(a->entity) == SG_POINT_SHAPE) return SG_INVALID_ENTITY_TYPE;
    GEOSContextHandle_t h = geos();
    GeosPtr ga = geos_of(*a);
    GeosPtr lines = linear_form(ga.get());
    if (lines == nullptr) return SG_INVALID_ENTITY_TYPE;
    // The polygonizer joins lines only at their end points. The union splits them where they cross
    // and drops duplicates: two lines crossing in their middles become four that meet there.
    if (node != 0) {
      lines.reset(GEOSUnaryUnion_r(h, lines.get()));
      if (lines == nullptr) return SG_INTEGRITY_ERROR;
    }
    GeosPtr out;
    if (kind == SG_LINE_SHAPE) {
      // Joins lines end to end where exactly two meet: A-B and B-C become A-C, but where three
      // meet they stay apart.
      out.reset(GEOSLineMerge_r(h, lines.get()));
    } else {
      GEOSGeometry *cuts = nullptr, *dangles = nullptr, *invalid = nullptr;
      out.reset(GEOSPolygonize_full_r(h, lines.get(), &cuts, &dangles, &invalid));
      // Owned at once, so the three leftovers are freed on every way out, the strict refusal
      // included.
      GeosPtr c(cuts), d(dangles), i(invalid);
      const auto none = [&](const GeosPtr& g) { return g == nullptr || GEOSisEmpty_r(h, g.get()); };
      // Strict means that each line has to end up in a polygon's boundary: a cut edge, a dangling
      // end or an invalid ring refuses the whole build.
      if ((flags & SG_BUILD_STRICT) != 0 && (!none(c) || !none(d) || !none(i))) {
        return SG_INVALID_SHAPE;
      }
    }
    if (out == nullptr) return SG_INTEGRITY_ERROR;
    // For areas the union removes shared edges, so two squares side by side become one rectangle.
    if ((flags & SG_BUILD_DISSOLVE) != 0) {
      out.reset(kind == SG_LINE_SHAPE ? GEOSLineMerge_r(h, out.get()) : GEOSUnaryUnion_r(h, out.get()));
      if (out == nullptr) return SG_INTEGRITY_ERROR;
    }
    // Lines that enclose nothing leave an empty collection, whose dimension of -1 is caught here.
    if (top_dimension(out.get()) != (kind == SG_AREA_SHAPE ? 2 : 1)) return SG_ALL_SLIVERS;
    if (int rc = adopt_coordref(*a, *target); rc != SG_SUCCESS) return rc;
    return store(out.get(), *target);
  });
}

// Copies the arrays directly and does not go through GEOS, so Z and M survive and the points keep
// their exact system units.
int SgShapeGetPart(const FEATURE_STRUCT* a, int32_t part, FEATURE_STRUCT* target) {
  return run([&]() -> int {
    if (int rc = check_one(a); rc != SG_SUCCESS) return rc;
    if (int rc = check_target(target); rc != SG_SUCCESS) return rc;
    std::vector<Run> parts;
    // A nil shape leaves the list empty, so any part number is then not found.
    if (!SgShapeIsNil(a)) split_parts(*a, parts);
    // Part numbers start at 1 and count non-empty parts only. The test for values below 1 comes
    // first, because a negative number cast to size_t would be huge.
    if (part < 1 || static_cast<size_t>(part) > parts.size()) return SG_PART_NOT_FOUND;
    const Run r = parts[static_cast<size_t>(part) - 1];
    const int kind = kind_of(a->entity);
    if (int rc = adopt_coordref(*a, *target); rc != SG_SUCCESS) return rc;
    if (int rc = ZirShapeAllocate(target, r.count, a->z != nullptr, a->m != nullptr); rc) return rc;
    // Points, Z and M share one indexing, separators included, so the same run serves all three:
    // begin 6 and count 4 copy the elements 6 to 9.
    std::copy(a->points + r.begin, a->points + r.begin + r.count, target->points);
    if (a->z != nullptr) std::copy(a->z + r.begin, a->z + r.begin + r.count, target->z);
    if (a->m != nullptr) std::copy(a->m + r.begin, a->m + r.begin + r.count, target->m);
    target->numofpts = r.count;
    // One part alone loses the multi-part flag, except that a point part with several points is
    // still a multipoint.
    target->entity =
        static_cast<int16_t>(kind == SG_POINT_SHAPE && r.count > 1 ? SG_MULTI_POINT_SHAPE : kind);
    target->fid = a->fid;
    // Comes last, when the points, their number and the entity are in place.
    return ZirShapeSetCalcFlags(target);
  });
}

}  // extern "C"

// Shape generators (with and without the library's checks), the checks themselves
// (ZirShapeVerify) and the joining of parts.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outside/vekgeom/geom_geos.h"

namespace vek::geom {

namespace {

// Builds shapes in system units from arrays of plane coordinates, checks them, and appends one
// shape to another. The public generators differ in entity kind and in whether they ask generate
// for full checks. generate vets the arguments and has build_from_coordinates convert into the
// buffers held here and copy them to the shape; checked calls then run verify and, for areas,
// orient_area. Parts lie in one point array with a separator point between them, and z and m
// follow that array index for index. A shape that fails a check after it was built is emptied to
// nil.
struct Scratch {
  std::vector<POINT> points;
  std::vector<int32_t> z;
  std::vector<int32_t> m;
  std::vector<Run> parts;
  std::vector<Run> rings;
};

// One set of buffers per thread, kept between calls so that their capacity is reused. Contents
// last only until the next user: build_from_coordinates and orient_area both overwrite points, z
// and m, so the first must have copied its result to the shape before the second starts.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Offsets must start at 0, rise strictly and stay below count, so that each part has at least one
// point: {0, 4, 4} fails, as does {0, 5} with 5 points. A single part needs no offsets.
int check_offsets(int32_t count, int32_t parts, const int32_t* offsets) {
  if (parts < 1) return SG_BAD_PART_COUNT;
  if (parts == 1 && offsets == nullptr) return SG_SUCCESS;
  if (offsets == nullptr) return SG_INVALID_POINTER;
  if (offsets[0] != 0) return SG_INVALID_PART_OFFSET;
  for (int32_t i = 1; i < parts; ++i) {
    if (offsets[i] <= offsets[i - 1] || offsets[i] >= count) return SG_INVALID_PART_OFFSET;
  }
  return SG_SUCCESS;
}

// Also true for a single point, which has nothing to differ from.
bool all_same(const POINT* p, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    if (p[i].x != p[0].x || p[i].y != p[0].y) return false;
  }
  return true;
}

// Tests the cross product of each later point with the direction from p[0] to p[1]; for (0,0),
// (2,0), (1,1) it is 2, so they are not on one line. The subtraction is done in double because
// int32 differences and products could overflow.
bool collinear(const POINT* p, int32_t count) {
  for (int32_t i = 2; i < count; ++i) {
    const double ax = static_cast<double>(p[1].x) - p[0].x;
    const double ay = static_cast<double>(p[1].y) - p[0].y;
    const double bx = static_cast<double>(p[i].x) - p[0].x;
    const double by = static_cast<double>(p[i].y) - p[0].y;
    if (ax * by - ay * bx != 0.0) return false;
  }
  return true;
}

// The leading T of the pattern asks for a shared interior point and the stars ignore the rest, so
// shapes that only touch along a border do not count as meeting.
bool interiors_meet(const GEOSGeometry* a, const GEOSGeometry* b) {
  return GEOSRelatePattern_r(geos(), a, b, "T********") == 1;
}

// Ring rules of one area part: closed rings of at least 4 points, with area, not crossing
// themselves; the rings after the first lie inside it and do not overlap one another.
int check_area_part(const FEATURE_STRUCT& shape, Run part, std::vector<Run>& rings) {
  // Replaces the contents of rings, which the caller passes in so that one vector serves all
  // parts.
  split_rings(shape, part, rings);
  for (const Run& r : rings) {
    // A closed ring repeats its first point, so even a triangle has 4.
    if (r.count < 4) return SG_TOO_FEW_POINTS;
    if (!ring_closed(shape, r)) return SG_POLYGON_DOES_NOT_CLOSE;
    // A ring folded onto one line has no area; one that crosses itself (a bow tie may
    // also sum to no area) is reported as crossing.
    const bool flat = ring_signed_area2(shape.points + r.begin, r.count) == 0.0;
    // The order of these three tests decides the error code. A folded ring is caught before
    // run_is_simple could call it crossing, and a bow tie with zero area is caught by
    // run_is_simple before the last test.
    if (flat && collinear(shape.points + r.begin, r.count)) return SG_SHELL_HAS_NO_AREA;
    if (!run_is_simple(shape.points + r.begin, r.count)) return SG_SELF_INTERSECTING;
    if (flat) return SG_SHELL_HAS_NO_AREA;
  }
  if (rings.size() < 2) return SG_SUCCESS;
  // The first ring is taken as the shell; a part that lists a hole first fails the covering test
  // below.
  GeosPtr shell = run_to_ring_polygon(shape.points + rings[0].begin, rings[0].count);
  if (shell == nullptr) return SG_INVALID_SHAPE;
  std::vector<GeosPtr> holes;
  for (size_t i = 1; i < rings.size(); ++i) {
    GeosPtr hole = run_to_ring_polygon(shape.points + rings[i].begin, rings[i].count);
    if (hole == nullptr) return SG_INVALID_SHAPE;
    // Covered-by lets a hole touch the shell's border, which a strict containment test would not.
    if (GEOSCoveredBy_r(geos(), hole.get(), shell.get()) != 1) return SG_BAD_OUTER_RING;
    for (const GeosPtr& other : holes) {
      // Each hole is compared with those accepted before it, so every pair is tested once.
      if (interiors_meet(hole.get(), other.get())) return SG_POLYGONS_OVERLAP;
    }
    holes.push_back(std::move(hole));
  }
  return SG_SUCCESS;
}

// A separator at either end, or two in a row, would enclose an empty part. Running this first lets
// the later steps rely on parts that hold points.
int check_separators(const FEATURE_STRUCT& shape) {
  const int32_t n = shape.numofpts;
  if (n == 0) return SG_SUCCESS;
  if (is_separator(shape.points[0]) || is_separator(shape.points[n - 1])) {
    return SG_BAD_PART_SEPARATOR;
  }
  for (int32_t i = 1; i < n; ++i) {
    if (is_separator(shape.points[i]) && is_separator(shape.points[i - 1])) {
      return SG_BAD_PART_SEPARATOR;
    }
  }
  return SG_SUCCESS;
}

// Compares the first ring of each part with those of the earlier parts; common borders are
// allowed. It expects check_area_part to have passed for every part, so that rings[0] is a closed
// ring with area.
int check_parts_apart(const FEATURE_STRUCT& shape, const std::vector<Run>& parts) {
  if (parts.size() < 2) return SG_SUCCESS;
  std::vector<GeosPtr> polys;
  std::vector<Run> rings;
  for (const Run& part : parts) {
    split_rings(shape, part, rings);
    GeosPtr poly = run_to_ring_polygon(shape.points + rings[0].begin, rings[0].count);
    if (poly == nullptr) return SG_INVALID_SHAPE;
    for (const GeosPtr& other : polys) {
      if (interiors_meet(poly.get(), other.get())) return SG_PARTS_OVERLAP;
    }
    polys.push_back(std::move(poly));
  }
  return SG_SUCCESS;
}

// Goes from cheap structural tests to the geometric ones, each relying on those before it. The
// points are already in system units, so faults caused by rounding are found too: with units of 1,
// a line from 0.1 to 0.4 has both ends at 0.
int verify(const FEATURE_STRUCT& shape) {
  if (shape.numofpts < 0) return SG_INVALID_SHAPE;
  if (shape.numofpts > 0 && shape.points == nullptr) return SG_INVALID_SHAPE;
  if (!is_known_entity(shape.entity)) return SG_INVALID_ENTITY_TYPE;
  // A nil shape is valid only when it has no points, while every other kind needs some.
  if (shape.entity == SG_NIL_SHAPE) return shape.numofpts == 0 ? SG_SUCCESS : SG_INVALID_SHAPE;
  if (shape.numofpts == 0) return SG_TOO_FEW_POINTS;
  if (int rc = check_separators(shape); rc != SG_SUCCESS) return rc;
  std::vector<Run> parts, rings;
  split_parts(shape, parts);
  if (!is_multi(shape.entity) && parts.size() != 1) return SG_BAD_PART_COUNT;
  const int k = kind_of(shape.entity);
  if (k == SG_POINT_SHAPE) {
    return SG_SUCCESS;
  }
  if (is_linear_kind(k)) {
    for (const Run& part : parts) {
      // Repeated points do not make a line; at least two must differ.
      if (part.count < 2 || all_same(shape.points + part.begin, part.count)) {
        return SG_TOO_FEW_POINTS;
      }
    }
    // A second loop, so that every part has passed the length test before any crossing is
    // reported. SgShapeGenerateLine relies on this: SG_SELF_INTERSECTING tells it that nothing
    // else was wrong with the parts.
    for (const Run& part : parts) {
      if (!run_is_simple(shape.points + part.begin, part.count)) return SG_SELF_INTERSECTING;
    }
    return SG_SUCCESS;
  }
  for (const Run& part : parts) {
    if (int rc = check_area_part(shape, part, rings); rc != SG_SUCCESS) return rc;
  }
  return check_parts_apart(shape, parts);
}

// Reverses z and m over the same range so that each stays with its point. A closed ring remains
// closed.
void reverse_run(FEATURE_STRUCT& shape, Run r) {
  std::reverse(shape.points + r.begin, shape.points + r.begin + r.count);
  if (shape.z != nullptr) std::reverse(shape.z + r.begin, shape.z + r.begin + r.count);
  if (shape.m != nullptr) std::reverse(shape.m + r.begin, shape.m + r.begin + r.count);
}

// Puts the largest ring of every part first, outer rings clockwise, holes counterclockwise.
void orient_area(FEATURE_STRUCT& shape) {
  Scratch& s = scratch();
  std::vector<Run> parts, rings;
  split_parts(shape, parts);
  const size_t n = static_cast<size_t>(shape.numofpts);
  // The rings are moved within the shape itself, so the copy serves as source; without it an early
  // ring could overwrite one not yet placed.
  s.points.assign(shape.points, shape.points + n);
  if (shape.z != nullptr) s.z.assign(shape.z, shape.z + n);
  if (shape.m != nullptr) s.m.assign(shape.m, shape.m + n);
  for (const Run& part : parts) {
    split_rings(shape, part, rings);
    size_t outer = 0;
    double best = -1.0;
    for (size_t i = 0; i < rings.size(); ++i) {
      const double a = std::abs(ring_signed_area2(shape.points + rings[i].begin, rings[i].count));
      // Strictly greater, so that of two equal rings the earlier one stays first.
      if (a > best) {
        best = a;
        outer = i;
      }
    }
    // Moves the largest ring to the front and keeps the order of the others: A, B, C with C
    // largest becomes C, A, B.
    std::rotate(rings.begin(), rings.begin() + static_cast<std::ptrdiff_t>(outer),
                rings.begin() + static_cast<std::ptrdiff_t>(outer) + 1);
    // The rings are laid out again from the start of the part. Their total length is unchanged, so
    // the separators and the other parts stay where they are.
    int32_t at = part.begin;
    for (size_t i = 0; i < rings.size(); ++i) {
      const Run r = rings[i];
      const auto from = static_cast<size_t>(r.begin);
      const auto cnt = static_cast<size_t>(r.count);
      std::memcpy(shape.points + at, s.points.data() + from, cnt * sizeof(POINT));
      if (shape.z != nullptr) std::memcpy(shape.z + at, s.z.data() + from, cnt * sizeof(int32_t));
      if (shape.m != nullptr) std::memcpy(shape.m + at, s.m.data() + from, cnt * sizeof(int32_t));
      const Run placed{at, r.count};
      const bool clockwise = ring_signed_area2(shape.points + at, r.count) > 0.0;
      // The first ring must be clockwise and the rest must not be; a positive signed area means
      // clockwise here. A ring is reversed only when it runs the wrong way.
      if ((i == 0) != clockwise) reverse_run(shape, placed);
      at += r.count;
    }
  }
}

// Empties the shape and hands rc back, so that a caller can clear and return in one statement.
int clear_to_nil(FEATURE_STRUCT& shape, int rc) {
  shape.numofpts = 0;
  shape.entity = SG_NIL_SHAPE;
  ZirShapeSetCalcFlags(&shape);
  return rc;
}

// The common path of all generators. Argument errors and coordinates that do not fit return before
// the shape's contents change; a failed check after building leaves it nil, not with its former
// content.
int generate(int32_t count, int32_t parts, const int32_t* offsets, const SG_POINT* points,
             const double* z, const double* m, int32_t entity, bool checked,
             FEATURE_STRUCT* shape) {
  if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (shape->state != 0) return SG_READ_ONLY_SHAPE;
  if (count < 0) return SG_INVALID_PARAM_VALUE;
  // Tested before the part offsets, so an unchecked call with no points makes a nil shape whatever
  // parts holds.
  if (count == 0) {
    if (checked) return SG_TOO_FEW_POINTS;
    return clear_to_nil(*shape, SG_SUCCESS);
  }
  if (points == nullptr) return SG_INVALID_POINTER;
  if (int rc = check_offsets(count, parts, offsets); rc != SG_SUCCESS) return rc;
  // The low byte is the basic kind; the multi-part flag is added only for more than one part.
  const int32_t base = entity & 0xff;
  if (parts > 1) entity = base | SG_MULTI_PART_SHAPE;
  if (checked && base == SG_POINT_SHAPE && parts == 1 && count > 1) return SG_BAD_PART_COUNT;
  if (int rc = build_from_coordinates(*shape, entity, count, parts, offsets, points, z, m); rc) {
    return rc;
  }
  if (checked) {
    if (int rc = verify(*shape); rc != SG_SUCCESS) return clear_to_nil(*shape, rc);
  } else {
    // Structure only: enough points for the kind.
    std::vector<Run>& runs = scratch().parts;
    split_parts(*shape, runs);
    // The least number of points per part: 1 for points, 4 for areas, 2 for lines. Without checks
    // this is the only test, so closure and crossings go untested.
    const int32_t need = base == SG_POINT_SHAPE ? 1 : (base == SG_AREA_SHAPE ? 4 : 2);
    for (const Run& r : runs) {
      if (r.count < need) return clear_to_nil(*shape, SG_TOO_FEW_POINTS);
    }
  }
  // Runs after verify, which has made sure that the rings are closed and have area. Unchecked
  // areas keep their rings in the order and direction given.
  if (checked && base == SG_AREA_SHAPE) orient_area(*shape);
  return ZirShapeSetCalcFlags(shape);
}

}  // namespace

bool run_is_simple(const POINT* p, int32_t count) {
  // Fewer than three points make at most one segment, which cannot cross itself.
  if (count < 3) return true;
  GeosPtr line = run_to_line(p, count);
  if (line == nullptr) return false;
  // GEOS returns 1 for simple; its error value counts as not simple, as does a line that could not
  // be built.
  return GEOSisSimple_r(geos(), line.get()) == 1;
}

// Expects offsets that check_offsets has accepted; total counts on every one of them being
// reached. Conversion goes to the scratch buffers first, so a coordinate that does not fit leaves
// the shape as it was.
int build_from_coordinates(FEATURE_STRUCT& shape, int32_t entity, int32_t count, int32_t parts,
                           const int32_t* part_offsets, const SG_POINT* points, const double* z,
                           const double* m) {
  Scratch& s = scratch();
  const COORDREF& c = shape_coordref(shape);
  // One separator between neighbouring parts: 7 points in 2 parts take 8 places.
  const int32_t total = count + parts - 1;
  s.points.resize(static_cast<size_t>(total));
  s.z.resize(z != nullptr ? static_cast<size_t>(total) : 0);
  s.m.resize(m != nullptr ? static_cast<size_t>(total) : 0);
  int32_t out = 0;
  int32_t next_part = 1;
  for (int32_t i = 0; i < count; ++i) {
    // With offsets {0, 4}, the separator goes to index 4 just before input point 4 is stored at
    // index 5. From there on, out runs ahead of i by the number of separators written.
    if (next_part < parts && part_offsets != nullptr && i == part_offsets[next_part]) {
      s.points[static_cast<size_t>(out)] = {SG_SEPARATOR_X, SG_SEPARATOR_Y};
      if (z != nullptr) s.z[static_cast<size_t>(out)] = 0;
      if (m != nullptr) s.m[static_cast<size_t>(out)] = 0;
      ++out;
      ++next_part;
    }
    const auto o = static_cast<size_t>(out);
    const int rc = ZirSimplePointsToSystem(
        &c, 1, 0, points + i, z != nullptr ? z + i : nullptr, m != nullptr ? m + i : nullptr,
        &s.points[o], z != nullptr ? &s.z[o] : nullptr, m != nullptr ? &s.m[o] : nullptr);
    if (rc != SG_SUCCESS) return rc;
    ++out;
  }
  // Nothing in the shape has been assigned before this point; the copies below need the room it
  // provides.
  if (int rc = ZirShapeAllocate(&shape, total, z != nullptr, m != nullptr); rc) return rc;
  const auto n = static_cast<size_t>(total);
  std::memcpy(shape.points, s.points.data(), n * sizeof(POINT));
  if (z != nullptr) std::memcpy(shape.z, s.z.data(), n * sizeof(int32_t));
  if (m != nullptr) std::memcpy(shape.m, s.m.data(), n * sizeof(int32_t));
  shape.numofpts = total;
  shape.entity = static_cast<int16_t>(entity);
  shape.calc_flags = 0;
  return SG_SUCCESS;
}

}  // namespace vek::geom

using namespace vek::geom;

extern "C" {

int SgShapeGeneratePoint(int32_t count, const SG_POINT* points, const double* z, const double* m,
                         FEATURE_STRUCT* shape) {
  return guarded([&]() -> int {
    // Must come before the vector is made, since a negative count cast to size_t would ask for an
    // enormous size.
    if (count <= 0) return shape == nullptr ? SG_INVALID_SHAPE_HANDLE : SG_TOO_FEW_POINTS;
    std::vector<int32_t> offsets(static_cast<size_t>(count));
    // Each point becomes a part of its own: 3 points give offsets {0, 1, 2} and, with 2
    // separators, 5 stored entries.
    for (int32_t i = 0; i < count; ++i) offsets[static_cast<size_t>(i)] = i;
    return generate(count, count, offsets.data(), points, z, m, SG_POINT_SHAPE, true, shape);
  });
}

int SgSubShapeGeneratePoint(int32_t count, const SG_POINT* points, const double* z, const double* m,
                            FEATURE_STRUCT* shape) {
  return guarded([&]() -> int {
    // Keeps one offset even for a count of 0 or less and leaves the decision to generate, which
    // makes a nil shape for 0 and refuses a negative count.
    std::vector<int32_t> offsets(static_cast<size_t>(count > 0 ? count : 1));
    for (int32_t i = 0; i < count; ++i) offsets[static_cast<size_t>(i)] = i;
    return generate(count, count > 0 ? count : 1, offsets.data(), points, z, m, SG_POINT_SHAPE,
                    false, shape);
  });
}

int SgShapeGenerateSimpleLine(int32_t count, int32_t parts, const int32_t* part_offsets,
                              const SG_POINT* points, const double* z, const double* m,
                              FEATURE_STRUCT* shape) {
  return guarded([&]() -> int {
    return generate(count, parts, part_offsets, points, z, m, SG_SIMPLE_LINE_SHAPE, true, shape);
  });
}

int SgShapeGenerateLine(int32_t count, int32_t parts, const int32_t* part_offsets,
                        const SG_POINT* points, const double* z, const double* m,
                        FEATURE_STRUCT* shape) {
  return guarded([&]() -> int {
    // A line may cross itself: check it as a simple line and accept only that refusal.
    int rc = generate(count, parts, part_offsets, points, z, m, SG_SIMPLE_LINE_SHAPE, true, shape);
    // The failed first pass has left the shape nil, so it is built again from the coordinates,
    // this time without the crossing test. Any other error goes back to the caller.
    if (rc == SG_SELF_INTERSECTING) {
      rc = generate(count, parts, part_offsets, points, z, m, SG_LINE_SHAPE, false, shape);
    }
    if (rc == SG_SUCCESS) {
      // A line that passed the first time was stored as a simple line and gets its proper kind
      // here.
      shape->entity = static_cast<int16_t>(parts > 1 ? SG_MULTI_LINE_SHAPE : SG_LINE_SHAPE);
    }
    return rc;
  });
}

// The mode becomes the entity as given. Each part needs two points, but a simple line is not
// tested for crossings.
int SgSubGenerateLinearShape(int32_t count, int32_t parts, const int32_t* part_offsets,
                             const SG_POINT* points, const double* z, const double* m, int32_t mode,
                             FEATURE_STRUCT* shape) {
  return guarded([&]() -> int {
    if (mode != SG_LINE_SHAPE && mode != SG_SIMPLE_LINE_SHAPE) return SG_INVALID_ENTITY_TYPE;
    return generate(count, parts, part_offsets, points, z, m, mode, false, shape);
  });
}

// The offsets mark parts, not holes. The rings of one part follow each other directly in points,
// shell first.
int SgShapeGeneratePolygon(int32_t count, int32_t parts, const int32_t* part_offsets,
                           const SG_POINT* points, const double* z, const double* m,
                           FEATURE_STRUCT* shape) {
  return guarded([&]() -> int {
    return generate(count, parts, part_offsets, points, z, m, SG_AREA_SHAPE, true, shape);
  });
}

int SgSubShapeGeneratePolygon(int32_t count, int32_t parts, const int32_t* part_offsets,
                              const SG_POINT* points, const double* z, const double* m,
                              FEATURE_STRUCT* shape) {
  return guarded([&]() -> int {
    return generate(count, parts, part_offsets, points, z, m, SG_AREA_SHAPE, false, shape);
  });
}

int SgShapeGenerateRectangle(const TQ_ENVELOPE* envelope, FEATURE_STRUCT* shape) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (envelope == nullptr) return SG_INVALID_POINTER;
    const TQ_ENVELOPE& e = *envelope;
    // NaN bounds fail here too.
    if (!(e.minx <= e.maxx) || !(e.miny <= e.maxy)) return SG_INVALID_ENVELOPE;
    if (e.minx == e.maxx || e.miny == e.maxy) return SG_SHELL_HAS_NO_AREA;
    // Runs clockwise from the lower left corner and repeats it at the end to close the ring.
    const SG_POINT ring[5] = {
        {e.minx, e.miny}, {e.minx, e.maxy}, {e.maxx, e.maxy}, {e.maxx, e.miny}, {e.minx, e.miny}};
    // Still goes through the full checks, which catch a rectangle so narrow that rounding to
    // system units leaves it no area.
    return SgShapeGeneratePolygon(5, 1, nullptr, ring, nullptr, nullptr, shape);
  });
}

int ZirShapeVerify(const FEATURE_STRUCT* shape) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    return verify(*shape);
  });
}

// Appends the points of part behind a separator. The checks come before the allocation, so an
// unsuitable part leaves the shape unchanged; a nil part is accepted and adds nothing.
int SgShapeAddPart(const FEATURE_STRUCT* part, FEATURE_STRUCT* shape, int32_t flags) {
  return guarded([&]() -> int {
    if (part == nullptr || shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (flags != 0) return SG_INVALID_PARAM_VALUE;
    if (shape->state != 0) return SG_READ_ONLY_SHAPE;
    if (part == shape) return SG_INVALID_PARAM_VALUE;
    if (SgShapeIsNil(part)) return SG_SUCCESS;
    // Compared only when both shapes have a reference. The points are copied as system units
    // without conversion, so different origins or units would shift them.
    if (shape->coordref != nullptr && part->coordref != nullptr &&
        !SgCoordRefIsEqual(shape->coordref, part->coordref)) {
      return SG_INCOMPATIBLE_COORDREFS;
    }
    if (SgShapeIsNil(shape)) {
      // The copy takes over the part's fid, so the shape's own is saved and put back.
      const int32_t fid = shape->fid;
      if (int rc = ZirShapeMemcpy(shape, part); rc != SG_SUCCESS) return rc;
      shape->fid = fid;
      return SG_SUCCESS;
    }
    const int ks = kind_of(shape->entity);
    const int kp = kind_of(part->entity);
    // Simple and ordinary lines may be joined; otherwise the kinds must be equal.
    const bool same = ks == kp || (is_linear_kind(ks) && is_linear_kind(kp));
    if (!same) return SG_INCOMPATIBLE_SHAPES;
    if (ks == SG_AREA_SHAPE) {
      GeosPtr a = to_geos(*shape);
      GeosPtr b = to_geos(*part);
      if (a == nullptr || b == nullptr) return SG_INVALID_SHAPE;
      // Areas may share a border but no interior. Lines and points are joined without such a test.
      if (interiors_meet(a.get(), b.get())) return SG_PARTS_OVERLAP;
    }
    const int32_t ns = shape->numofpts;
    const int32_t np = part->numofpts;
    // The extra place is for the separator: 5 points joined to 5 take 11.
    const int32_t total = ns + 1 + np;
    // Noted before the allocation, after which the pointers no longer tell what the shape had.
    const bool had_z = shape->z != nullptr, had_m = shape->m != nullptr;
    const bool want_z = had_z || part->z != nullptr;
    const bool want_m = had_m || part->m != nullptr;
    // The existing points must survive this call, as only the places from ns on are written
    // afterwards.
    if (int rc = ZirShapeAllocate(shape, total, want_z, want_m); rc != SG_SUCCESS) return rc;
    // Points that had no measures get -1 once the other shape brings some, the same filler used
    // below for a part without measures.
    if (want_m && !had_m) std::fill(shape->m, shape->m + ns, -1);
    shape->points[ns] = {SG_SEPARATOR_X, SG_SEPARATOR_Y};
    std::memcpy(shape->points + ns + 1, part->points, static_cast<size_t>(np) * sizeof(POINT));
    if (want_z) {
      shape->z[ns] = 0;
      if (part->z != nullptr) {
        std::memcpy(shape->z + ns + 1, part->z, static_cast<size_t>(np) * sizeof(int32_t));
      } else {
        std::fill(shape->z + ns + 1, shape->z + total, 0);
      }
    }
    if (want_m) {
      shape->m[ns] = -1;
      if (part->m != nullptr) {
        std::memcpy(shape->m + ns + 1, part->m, static_cast<size_t>(np) * sizeof(int32_t));
      } else {
        std::fill(shape->m + ns + 1, shape->m + total, -1);
      }
    }
    shape->numofpts = total;
    int32_t entity = ks | SG_MULTI_PART_SHAPE;
    if (is_linear_kind(ks)) {
      // The result stays simple only if both inputs were; one ordinary line makes the whole an
      // ordinary multi-line.
      entity = ks == SG_SIMPLE_LINE_SHAPE && kp == SG_SIMPLE_LINE_SHAPE ? SG_MULTI_SIMPLE_LINE_SHAPE
                                                                        : SG_MULTI_LINE_SHAPE;
    }
    shape->entity = static_cast<int16_t>(entity);
    return ZirShapeSetCalcFlags(shape);
  });
}

}  // extern "C"

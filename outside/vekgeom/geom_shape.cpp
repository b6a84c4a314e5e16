// Shape records: creation, arrays, copies, parts and rings, measures and the point getters.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "outside/vekgeom/geom_internal.h"

namespace vek::geom {

// Manages shape records and answers questions about their parts, rings, extent, length and area. A
// shape keeps its points in one array with separator points between parts, and optional z and m
// arrays run parallel to it. split_parts and split_rings cut that array into runs, on which the
// measures, counts and point getters are built. The Zir calculation calls store results in the
// integer system units of the points and flag them in calc_flags, while the SgShapeGet calls
// convert through the shape's coordinate reference. Code that changes points has to renew or
// unflag stored values.
bool is_known_entity(int32_t entity) {
  if (entity == SG_NIL_SHAPE) return true;
  if ((entity & ~(SG_MULTI_PART_SHAPE | 0xff)) != 0) return false;
  const int k = kind_of(entity);
  return k == SG_POINT_SHAPE || k == SG_LINE_SHAPE || k == SG_SIMPLE_LINE_SHAPE ||
         k == SG_AREA_SHAPE;
}

// The loop goes one step past the last point so that the final part is closed without a trailing
// separator; the index test comes first and keeps that step from reading the array. For A, B,
// separator, C it yields {0,2} and {3,1}. Parts without points, as between two adjacent
// separators, are dropped.
void split_parts(const FEATURE_STRUCT& shape, std::vector<Run>& parts) {
  parts.clear();
  if (shape.points == nullptr) return;
  int32_t begin = 0;
  for (int32_t i = 0; i <= shape.numofpts; ++i) {
    if (i == shape.numofpts || is_separator(shape.points[i])) {
      if (i > begin) parts.push_back({begin, i - begin});
      begin = i + 1;
    }
  }
}

// A ring ends at the first later point that equals its starting point, and the next ring begins
// right after it; there is no separator between rings. For A B C A D E F D the runs are {0,4} and
// {4,4}. The distance of at least three makes four points the shortest closed ring. Points left
// without a closing one become a last, open run.
void split_rings(const FEATURE_STRUCT& shape, Run part, std::vector<Run>& rings) {
  rings.clear();
  const POINT* p = shape.points;
  int32_t start = part.begin;
  const int32_t end = part.begin + part.count;
  int32_t i = start + 1;
  while (start < end) {
    while (i < end && !(i - start >= 3 && p[i].x == p[start].x && p[i].y == p[start].y)) ++i;
    if (i >= end) {
      rings.push_back({start, end - start});  // an open tail
      return;
    }
    rings.push_back({start, i - start + 1});
    start = i + 1;
    i = start + 1;
  }
}

// Needs four points because a triangle with its closing point is the smallest ring.
bool ring_closed(const FEATURE_STRUCT& shape, Run ring) {
  if (ring.count < 4) return false;
  const POINT& a = shape.points[ring.begin];
  const POINT& b = shape.points[ring.begin + ring.count - 1];
  return a.x == b.x && a.y == b.y;
}

// Returns twice the area, positive for clockwise rings and negative for counterclockwise ones. The
// square (0,0), (2,0), (2,2), (0,2), (0,0) sums 4 + 4 + 0 and returns -8, so its area is 4. The
// closing point adds nothing, so an open run is measured as if it were closed.
double ring_signed_area2(const POINT* p, int32_t count) {
  // Shoelace with the x axis moved to the first point, so the products stay small.
  if (count < 3) return 0.0;
  // Held as double so that the differences below are formed in floating point and cannot overflow
  // the integer coordinates.
  const double x0 = p[0].x;
  const double y0 = p[0].y;
  double sum = 0.0;
  for (int32_t i = 1; i + 1 < count; ++i) {
    const double ax = p[i].x - x0, ay = p[i].y - y0;
    const double bx = p[i + 1].x - x0, by = p[i + 1].y - y0;
    sum += ax * by - bx * ay;
  }
  return -sum;  // counterclockwise rings give a positive shoelace sum
}

double run_length(const POINT* p, int32_t count) {
  double total = 0.0;
  for (int32_t i = 1; i < count; ++i) {
    // Converting the first operand makes the subtraction a double one; two far-apart integer
    // coordinates could overflow otherwise.
    const double dx = static_cast<double>(p[i].x) - p[i - 1].x;
    const double dy = static_cast<double>(p[i].y) - p[i - 1].y;
    total += std::sqrt(dx * dx + dy * dy);
  }
  return total;
}

// The first real point sets all four limits and later ones widen them. When there is no real point
// it returns false and leaves env as it was, so a caller must initialize env or check the result.
bool compute_envelope(const FEATURE_STRUCT& shape, ENVELOPE& env) {
  bool any = false;
  if (shape.points == nullptr) return false;
  for (int32_t i = 0; i < shape.numofpts; ++i) {
    const POINT& p = shape.points[i];
    if (is_separator(p)) continue;
    if (!any) {
      env = {p.x, p.y, p.x, p.y};
      any = true;
      continue;
    }
    if (p.x < env.minx) env.minx = p.x;
    if (p.x > env.maxx) env.maxx = p.x;
    if (p.y < env.miny) env.miny = p.y;
    if (p.y > env.maxy) env.maxy = p.y;
  }
  return any;
}

// Prefers the stored envelope when its flag is set, without comparing it to the points. Whoever
// changes points of a flagged shape must call ZirNvelop again, or this returns the former limits.
bool shape_envelope(const FEATURE_STRUCT& shape, ENVELOPE& env) {
  if ((shape.calc_flags & SG_CALC_ENVELOPE) != 0) {
    env = shape.envelope;
    return shape.numofpts > 0;
  }
  return compute_envelope(shape, env);
}

// Never yields null: a shape without its own reference gets one shared set of defaults, built at
// first use. Otherwise the result refers into the shape and must not outlive it.
const COORDREF& shape_coordref(const FEATURE_STRUCT& shape) {
  static const COORDREF defaults = [] {
    COORDREF c{};
    init_coordref(c);
    return c;
  }();
  return shape.coordref != nullptr ? *shape.coordref : defaults;
}

namespace {

// Skips separator positions, whose z or m entries are no measurements, and returns 0 when no real
// point exists. The values array must be as long as numofpts.
int32_t range_of(const int32_t* values, const FEATURE_STRUCT& shape, bool want_max) {
  bool any = false;
  int32_t best = 0;
  for (int32_t i = 0; i < shape.numofpts; ++i) {
    if (is_separator(shape.points[i])) continue;
    const int32_t v = values[i];
    if (!any || (want_max ? v > best : v < best)) best = v;
    any = true;
  }
  return best;
}

// Measures in squared system units. Absolute ring areas make the direction of the rings
// irrelevant; only their order counts. A part with a 10 by 10 outer ring followed by a 2 by 2 ring
// gives 100 - 4 = 96.
double area_of(const FEATURE_STRUCT& shape) {
  if (kind_of(shape.entity) != SG_AREA_SHAPE) return 0.0;
  std::vector<Run> parts, rings;
  split_parts(shape, parts);
  double total = 0.0;
  for (const Run& part : parts) {
    split_rings(shape, part, rings);
    for (size_t r = 0; r < rings.size(); ++r) {
      const double a =
          std::fabs(ring_signed_area2(shape.points + rings[r].begin, rings[r].count)) / 2.0;
      total += r == 0 ? a : -a;  // the first ring is the outer one
    }
  }
  return total;
}

// Lines are measured part by part, so the gap between two parts adds nothing; kinds that are
// neither line nor area give 0.
double length_of(const FEATURE_STRUCT& shape) {
  const int k = kind_of(shape.entity);
  if (k != SG_LINE_SHAPE && k != SG_SIMPLE_LINE_SHAPE && k != SG_AREA_SHAPE) return 0.0;
  std::vector<Run> parts, rings;
  split_parts(shape, parts);
  double total = 0.0;
  for (const Run& part : parts) {
    if (k != SG_AREA_SHAPE) {
      total += run_length(shape.points + part.begin, part.count);
      continue;
    }
    // The perimeter: each ring on its own, not the step from one ring to the next.
    split_rings(shape, part, rings);
    for (const Run& r : rings) total += run_length(shape.points + r.begin, r.count);
  }
  return total;
}

// For shapes that are not areas each part counts as one ring, so both numbers are equal.
void count_rings(const FEATURE_STRUCT& shape, int32_t& parts_out, int32_t& rings_out) {
  std::vector<Run> parts, rings;
  split_parts(shape, parts);
  parts_out = static_cast<int32_t>(parts.size());
  rings_out = parts_out;
  if (kind_of(shape.entity) == SG_AREA_SHAPE) {
    rings_out = 0;
    for (const Run& part : parts) {
      split_rings(shape, part, rings);
      rings_out += static_cast<int32_t>(rings.size());
    }
  }
}

// The caller's pointer changes only on success; after a failed realloc the former block is still
// valid and still owned by the shape. The count must be positive, because realloc with size zero
// need not return a usable block.
int grow(void** array, size_t element, int32_t count) {
  void* p = std::realloc(*array, element * static_cast<size_t>(count));
  if (p == nullptr) return SG_OUT_OF_MEMORY;
  *array = p;
  return SG_SUCCESS;
}

}  // namespace
}  // namespace vek::geom

using namespace vek::geom;

extern "C" {

// The new shape owns a private copy of the coordinate reference, or a newly created one when none
// is given, so the caller keeps ownership of its argument. The output pointer is written only on
// success.
int SgShapeCreate(const COORDREF* coordref, FEATURE_STRUCT** shape) {
  if (shape == nullptr) return SG_INVALID_POINTER;
  if (coordref != nullptr && !ZirCoordRefIsActive(coordref)) return SG_INVALID_COORDREF;
  auto* s = static_cast<FEATURE_STRUCT*>(std::calloc(1, sizeof(FEATURE_STRUCT)));
  if (s == nullptr) return SG_OUT_OF_MEMORY;
  int rc = SgCoordRefCreate(&s->coordref);
  if (rc == SG_SUCCESS && coordref != nullptr) rc = SgCoordRefDuplicate(coordref, s->coordref);
  // Both earlier calls end up here, so the half-built record is released in one place.
  if (rc != SG_SUCCESS) {
    free_owned_coordref(s->coordref);
    std::free(s);
    return rc;
  }
  s->tag = kShapeTag;
  *shape = s;
  return SG_SUCCESS;
}

// Ends ownership of the three arrays and the coordinate reference together; null is accepted and
// does nothing.
void SgShapeFree(FEATURE_STRUCT* shape) {
  if (shape == nullptr) return;
  std::free(shape->points);
  std::free(shape->z);
  std::free(shape->m);
  free_owned_coordref(shape->coordref);
  shape->tag = kDeadTag;
  std::free(shape);
}

// Makes room for count points and settles whether z and m exist, keeping the present contents. It
// neither sets numofpts nor fills new point entries; that is left to the caller. Capacity is not
// reduced when fewer points are asked for.
int ZirShapeAllocate(FEATURE_STRUCT* shape, int32_t count, int32_t with_z, int32_t with_m) {
  if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (count < 0) return SG_INVALID_PARAM_VALUE;
  // A shape with a nonzero state must not have its arrays replaced, so this stands before the
  // first free.
  if (shape->state != 0) return SG_READ_ONLY_SHAPE;
  // The pointer itself tells whether a shape has z, as SgShapeIs3D shows, so an unwanted array has
  // to go rather than stay unused.
  if (with_z == 0 && shape->z != nullptr) {
    std::free(shape->z);
    shape->z = nullptr;
  }
  if (with_m == 0 && shape->m != nullptr) {
    std::free(shape->m);
    shape->m = nullptr;
  }
  const bool fits = shape->points != nullptr && count <= shape->alloc_pts;
  // A count of 0 still reserves one point, so the allocation size is never zero.
  const int32_t room = fits ? shape->alloc_pts : (count > 0 ? count : 1);
  // Every present array has room for alloc_pts points; grow all of them together.
  if (!fits) {
    if (int rc = grow(reinterpret_cast<void**>(&shape->points), sizeof(POINT), room); rc) {
      return rc;
    }
    if (shape->z != nullptr) {
      if (int rc = grow(reinterpret_cast<void**>(&shape->z), sizeof(int32_t), room); rc) {
        return rc;
      }
    }
    if (shape->m != nullptr) {
      if (int rc = grow(reinterpret_cast<void**>(&shape->m), sizeof(int32_t), room); rc) {
        return rc;
      }
    }
    // Raised only after all arrays have grown. If one of them fails, the former, smaller capacity
    // still holds for each array.
    shape->alloc_pts = room;
  }
  // A new array gets room entries, not count: with capacity 10 and a request for 4 it is made for
  // 10, or a later request for 8 would count as fitting and overrun it. Existing points start with
  // value 0.
  if (with_z != 0 && shape->z == nullptr) {
    shape->z = static_cast<int32_t*>(std::calloc(static_cast<size_t>(room), sizeof(int32_t)));
    if (shape->z == nullptr) return SG_OUT_OF_MEMORY;
  }
  if (with_m != 0 && shape->m == nullptr) {
    shape->m = static_cast<int32_t*>(std::calloc(static_cast<size_t>(room), sizeof(int32_t)));
    if (shape->m == nullptr) return SG_OUT_OF_MEMORY;
  }
  return SG_SUCCESS;
}

// Copies points, measures, identifiers and the calculated values with their flags, but not the
// coordinate reference. The integers mean the same in the target only if both references agree;
// SgShapeDuplicate copies the reference as well.
int ZirShapeMemcpy(FEATURE_STRUCT* target, const FEATURE_STRUCT* source) {
  if (target == nullptr || source == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (source->numofpts < 0) return SG_INVALID_SHAPE;
  if (source->numofpts > 0 && source->points == nullptr) return SG_INVALID_SHAPE;
  // Copying a shape onto itself would hand memcpy overlapping blocks, which is undefined.
  if (target == source) return SG_SUCCESS;
  const int32_t n = source->numofpts;
  // Passing the presence of the source's arrays gives the target the same dimensions and drops z
  // or m that the source lacks.
  int rc = ZirShapeAllocate(target, n, source->z != nullptr, source->m != nullptr);
  if (rc != SG_SUCCESS) return rc;
  const size_t un = static_cast<size_t>(n);
  if (n > 0) {
    std::memcpy(target->points, source->points, un * sizeof(POINT));
    if (source->z != nullptr) std::memcpy(target->z, source->z, un * sizeof(int32_t));
    if (source->m != nullptr) std::memcpy(target->m, source->m, un * sizeof(int32_t));
  }
  target->srid = source->srid;
  target->fid = source->fid;
  target->numofpts = n;
  target->entity = source->entity;
  target->envelope = source->envelope;
  target->minz = source->minz;
  target->maxz = source->maxz;
  target->minm = source->minm;
  target->maxm = source->maxm;
  target->area = source->area;
  target->length = source->length;
  // The flags travel together with the envelope, length and area they vouch for; copying one
  // without the other would mislabel them.
  target->calc_flags = source->calc_flags;
  return SG_SUCCESS;
}

// Adds the coordinate reference to what ZirShapeMemcpy copies. If the source has none, the target
// keeps its own.
int SgShapeDuplicate(const FEATURE_STRUCT* source, FEATURE_STRUCT* target) {
  if (source == nullptr || target == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (int rc = ZirShapeMemcpy(target, source); rc != SG_SUCCESS) return rc;
  if (source->coordref == nullptr || source == target) return SG_SUCCESS;
  if (target->coordref == nullptr) {
    if (int rc = SgCoordRefCreate(&target->coordref); rc != SG_SUCCESS) return rc;
  }
  return SgCoordRefDuplicate(source->coordref, target->coordref);
}

// A null pointer, the nil entity and a shape without points all count as nil, so callers need no
// null test of their own before using it.
int SgShapeIsNil(const FEATURE_STRUCT* shape) {
  return shape == nullptr || shape->entity == SG_NIL_SHAPE || shape->numofpts <= 0;
}

// Recognizes a record by the tag that SgShapeCreate or ZirShapeSetActive stamped into it.
int ZirShapeIsActive(const FEATURE_STRUCT* shape) {
  return shape != nullptr && shape->tag == kShapeTag;
}

int ZirShapeSetActive(FEATURE_STRUCT* shape) {
  if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
  shape->tag = kShapeTag;
  return SG_SUCCESS;
}

int SgShapeIs3D(const FEATURE_STRUCT* shape) { return shape != nullptr && shape->z != nullptr; }

int SgShapeIsMeasured(const FEATURE_STRUCT* shape) {
  return shape != nullptr && shape->m != nullptr;
}

// Stores the envelope and the z and m ranges, all in system units. A shape without points gets
// zeros and is flagged as well; shape_envelope still reports it as having no envelope because
// numofpts is 0.
int ZirNvelop(FEATURE_STRUCT* shape) {
  if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (shape->numofpts < 0 || (shape->numofpts > 0 && shape->points == nullptr)) {
    return SG_INVALID_SHAPE;
  }
  ENVELOPE env{0, 0, 0, 0};
  const bool any = compute_envelope(*shape, env);
  shape->envelope = env;
  shape->minz = any && shape->z != nullptr ? range_of(shape->z, *shape, false) : 0;
  shape->maxz = any && shape->z != nullptr ? range_of(shape->z, *shape, true) : 0;
  shape->minm = any && shape->m != nullptr ? range_of(shape->m, *shape, false) : 0;
  shape->maxm = any && shape->m != nullptr ? range_of(shape->m, *shape, true) : 0;
  shape->calc_flags |= SG_CALC_ENVELOPE;
  return SG_SUCCESS;
}

// Stores the length in system units, so it differs from the SgShapeGetLength result by the factor
// xyunits. The length argument is optional.
int ZirShapeCalcLength(FEATURE_STRUCT* shape, double* length) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (shape->numofpts > 0 && shape->points == nullptr) return SG_INVALID_SHAPE;
    shape->length = length_of(*shape);
    shape->calc_flags |= SG_CALC_LENGTH;
    if (length != nullptr) *length = shape->length;
    return SG_SUCCESS;
  });
}

// Stores the area in squared system units; the area argument may be null when only the stored
// value is wanted.
int ZirShapeCalcArea(FEATURE_STRUCT* shape, double* area) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (shape->numofpts > 0 && shape->points == nullptr) return SG_INVALID_SHAPE;
    shape->area = area_of(*shape);
    shape->calc_flags |= SG_CALC_AREA;
    if (area != nullptr) *area = shape->area;
    return SG_SUCCESS;
  });
}

// Renews all stored values and stops at the first error. ZirNvelop goes first and rejects a null
// shape or missing points, so the later steps start from a usable record.
int ZirShapeSetCalcFlags(FEATURE_STRUCT* shape) {
  return guarded([&]() -> int {
    int rc = ZirNvelop(shape);
    if (rc == SG_SUCCESS) rc = ZirShapeCalcLength(shape, nullptr);
    if (rc == SG_SUCCESS) rc = ZirShapeCalcArea(shape, nullptr);
    return rc;
  });
}

// Changes only the flag, not shape->length. Setting it vouches for the value already stored there.
int ZirShapeSetLengthFlag(FEATURE_STRUCT* shape, int32_t computed) {
  if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (computed != 0) {
    shape->calc_flags |= SG_CALC_LENGTH;
  } else {
    shape->calc_flags &= ~SG_CALC_LENGTH;
  }
  return SG_SUCCESS;
}

// Copies into the caller's reference. A shape without one is an error here, whereas the measuring
// getters fall back on the defaults of shape_coordref.
int SgShapeGetCoordRef(const FEATURE_STRUCT* shape, COORDREF* coordref) {
  if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (shape->coordref == nullptr) return SG_INVALID_COORDREF;
  return SgCoordRefDuplicate(shape->coordref, coordref);
}

// A nil shape succeeds with zero counts. An area made of one part with an outer ring and one hole
// reports 1 part and 2 subparts; the subparts argument is optional.
int SgShapeGetNumParts(const FEATURE_STRUCT* shape, int32_t* parts, int32_t* subparts) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (parts == nullptr) return SG_INVALID_POINTER;
    int32_t p = 0, r = 0;
    if (!SgShapeIsNil(shape)) count_rings(*shape, p, r);
    *parts = p;
    if (subparts != nullptr) *subparts = r;
    return SG_SUCCESS;
  });
}

// Parts and subparts are numbered from 1, and 0 stands for the whole. With part 0 the subpart is
// ignored and separators are left out of the total, which makes that total the room
// SgShapeGetAllPoints needs for its points.
int SgShapeGetNumPoints(const FEATURE_STRUCT* shape, int32_t part, int32_t subpart,
                        int32_t* count) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (count == nullptr) return SG_INVALID_POINTER;
    std::vector<Run> parts, rings;
    if (!SgShapeIsNil(shape)) split_parts(*shape, parts);
    if (part == 0) {
      int32_t n = 0;
      for (const Run& r : parts) n += r.count;
      *count = n;
      return SG_SUCCESS;
    }
    // The sign is tested before the cast, since a negative number would turn into a huge unsigned
    // one.
    if (part < 0 || static_cast<size_t>(part) > parts.size()) return SG_PART_NOT_FOUND;
    const Run run = parts[static_cast<size_t>(part) - 1];
    if (subpart == 0) {
      *count = run.count;
      return SG_SUCCESS;
    }
    if (kind_of(shape->entity) == SG_AREA_SHAPE) {
      split_rings(*shape, run, rings);
    } else {
      // Outside areas a part is its own single subpart, so subpart 1 gives the whole part and 2 is
      // not found.
      rings.assign(1, run);
    }
    if (subpart < 0 || static_cast<size_t>(subpart) > rings.size()) return SG_PART_NOT_FOUND;
    *count = rings[static_cast<size_t>(subpart) - 1].count;
    return SG_SUCCESS;
  });
}

// Writes the points of all parts one after another without separators, converted to plane
// coordinates. Offsets count output points: parts of 4 and 3 points give part offsets 0 and 4,
// although the second begins at index 5 in the shape. A nil shape succeeds and writes nothing.
// After a conversion error, earlier parts have already been written.
int SgShapeGetAllPoints(const FEATURE_STRUCT* shape, int32_t rings_wanted, int32_t* part_offsets,
                        int32_t* ring_offsets, SG_POINT* points, double* z, double* m) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (points == nullptr) return SG_INVALID_POINTER;
    if (SgShapeIsNil(shape)) return SG_SUCCESS;
    const COORDREF& c = shape_coordref(*shape);
    std::vector<Run> parts, rings;
    split_parts(*shape, parts);
    int32_t out = 0;
    int32_t ring_slot = 0;
    const bool area = kind_of(shape->entity) == SG_AREA_SHAPE;
    for (size_t p = 0; p < parts.size(); ++p) {
      const Run part = parts[p];
      if (part_offsets != nullptr) part_offsets[p] = out;
      if (rings_wanted != 0 && ring_offsets != nullptr) {
        if (area) {
          split_rings(*shape, part, rings);
        } else {
          rings.assign(1, part);
        }
        // Ring offsets advance on their own counter because out must still name the start of this
        // part for the conversion below.
        int32_t at = out;
        for (const Run& r : rings) {
          ring_offsets[ring_slot++] = at;
          at += r.count;
        }
      }
      const int rc = ZirSimplePointsToPlane(
          &c, part.count, 0, shape->points + part.begin,
          z != nullptr && shape->z != nullptr ? shape->z + part.begin : nullptr,
          m != nullptr && shape->m != nullptr ? shape->m + part.begin : nullptr, points + out,
          z != nullptr ? z + out : nullptr, m != nullptr ? m + out : nullptr);
      if (rc != SG_SUCCESS) return rc;
      out += part.count;
    }
    return SG_SUCCESS;
  });
}

// Converts the envelope corner by corner, x values with falsex and y values with falsey. The
// result is gathered in a local and handed over only when all four conversions succeed, so an
// error leaves the caller's extent untouched.
int SgShapeGetExtent(const FEATURE_STRUCT* shape, TQ_ENVELOPE* extent) {
  if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (extent == nullptr) return SG_INVALID_POINTER;
  ENVELOPE e;
  if (SgShapeIsNil(shape) || !shape_envelope(*shape, e)) return SG_INVALID_ENVELOPE;
  const COORDREF& c = shape_coordref(*shape);
  TQ_ENVELOPE out;
  int rc = ZirValueToPlane(c.falsex, c.xyunits, c.xycround, c.xyhalfsu, e.minx, &out.minx);
  if (rc == SG_SUCCESS) {
    rc = ZirValueToPlane(c.falsey, c.xyunits, c.xycround, c.xyhalfsu, e.miny, &out.miny);
  }
  if (rc == SG_SUCCESS) {
    rc = ZirValueToPlane(c.falsex, c.xyunits, c.xycround, c.xyhalfsu, e.maxx, &out.maxx);
  }
  if (rc == SG_SUCCESS) {
    rc = ZirValueToPlane(c.falsey, c.xyunits, c.xycround, c.xyhalfsu, e.maxy, &out.maxy);
  }
  if (rc == SG_SUCCESS) *extent = out;
  return rc;
}

// The range is scanned from the points, so the stored minz and maxz need not be current. A shape
// without z values is refused rather than reported as zero.
int SgShapeGetZRange(const FEATURE_STRUCT* shape, double* minz, double* maxz) {
  if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (minz == nullptr || maxz == nullptr) return SG_INVALID_POINTER;
  if (shape->z == nullptr || SgShapeIsNil(shape)) return SG_INVALID_PARAM_VALUE;
  const COORDREF& c = shape_coordref(*shape);
  int rc = ZirValueToPlane(c.falsez, c.zunits, c.zcround, c.zhalfsu,
                           range_of(shape->z, *shape, false), minz);
  if (rc == SG_SUCCESS) {
    rc = ZirValueToPlane(c.falsez, c.zunits, c.zcround, c.zhalfsu, range_of(shape->z, *shape, true),
                         maxz);
  }
  return rc;
}

// Works like SgShapeGetZRange, but on the m array and with the m offset and scale of the
// reference.
int SgShapeGetMRange(const FEATURE_STRUCT* shape, double* minm, double* maxm) {
  if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
  if (minm == nullptr || maxm == nullptr) return SG_INVALID_POINTER;
  if (shape->m == nullptr || SgShapeIsNil(shape)) return SG_INVALID_PARAM_VALUE;
  const COORDREF& c = shape_coordref(*shape);
  int rc = ZirValueToPlane(c.falsem, c.munits, c.mcround, c.mhalfsu,
                           range_of(shape->m, *shape, false), minm);
  if (rc == SG_SUCCESS) {
    rc = ZirValueToPlane(c.falsem, c.munits, c.mcround, c.mhalfsu, range_of(shape->m, *shape, true),
                         maxm);
  }
  return rc;
}

// Measures afresh instead of reading shape->length, then converts: 500 system units at 100 units
// per plane unit give 5.0. The false origin plays no part, since a length does not depend on
// position.
int SgShapeGetLength(const FEATURE_STRUCT* shape, double* length) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (length == nullptr) return SG_INVALID_POINTER;
    const COORDREF& c = shape_coordref(*shape);
    // Written as a negated comparison so that NaN is refused along with zero and negative units
    // before the division.
    if (!(c.xyunits > 0.0)) return SG_INVALID_SYSTEM_UNITS;
    *length = SgShapeIsNil(shape) ? 0.0 : length_of(*shape) / c.xyunits;
    return SG_SUCCESS;
  });
}

// Divides by the unit scale twice because an area has two dimensions: 40000 square system units at
// 100 units per plane unit give 4.0.
int SgShapeGetArea(const FEATURE_STRUCT* shape, double* area) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (area == nullptr) return SG_INVALID_POINTER;
    const COORDREF& c = shape_coordref(*shape);
    if (!(c.xyunits > 0.0)) return SG_INVALID_SYSTEM_UNITS;
    *area = SgShapeIsNil(shape) ? 0.0 : area_of(*shape) / (c.xyunits * c.xyunits);
    return SG_SUCCESS;
  });
}

}  // extern "C"

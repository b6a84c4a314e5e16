// The client's shapes: life cycle, coordinate reference and annotation, properties,
// measures, coordinates out and generators, over the geometry library and the system's
// shape value. Operations through GEOS are shape_ops.cpp's.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "shape_internal.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace vekapi::shape {

// The coordinate reference is part of the test because the functions below use it without checking
// it again.
bool live(const TQS_COMP_FEATURE* shape) {
  return shape != nullptr && ZirShapeIsActive(&shape->shape) && shape->shape.coordref != nullptr;
}

int check(const TQS_COMP_FEATURE* shape) {
  return live(shape) ? TQ_SUCCESS : TQ_INVALID_SHAPE_OBJECT;
}

int map(int geometry_result) { return TQS_map_shape_error_to_client(geometry_result); }

// The text buffer is allocated here, apart from the reference itself, so a reference made by this
// function must go back through free_coordref and not straight to SgCoordRefFree.
COORDREF* new_coordref() {
  COORDREF* c = nullptr;
  if (SgCoordRefCreate(&c) != SG_SUCCESS) return nullptr;
  c->srtext = static_cast<char*>(std::calloc(SG_COORDREF_TEXT_SIZE, 1));
  if (c->srtext == nullptr) {
    SgCoordRefFree(c);
    return nullptr;
  }
  return c;
}

// Releases the text and the coordinate system before the reference that points to them, and clears
// both pointers so that SgCoordRefFree does not meet freed memory.
void free_coordref(COORDREF* coordref) {
  if (coordref == nullptr) return;
  std::free(coordref->srtext);
  coordref->srtext = nullptr;
  pe_coordsys_del(static_cast<PE_COORDSYS>(coordref->coordsys));
  coordref->coordsys = nullptr;
  SgCoordRefFree(coordref);
}

// Sizes the vectors from the shape's own counts and fills them in one call. Empty z or m
// afterwards means that the values are absent or were not asked for, and callers test for just
// that.
int read_coordinates(const FEATURE_STRUCT& shape, bool with_zm, Coordinates& c) {
  int32_t n = 0, parts = 0, rings = 0;
  if (int rc = map(SgShapeGetNumPoints(&shape, 0, 0, &n)); rc != TQ_SUCCESS) return rc;
  if (int rc = map(SgShapeGetNumParts(&shape, &parts, &rings)); rc != TQ_SUCCESS) return rc;
  c.points.resize(static_cast<size_t>(n));
  c.parts.resize(static_cast<size_t>(parts));
  c.rings.resize(static_cast<size_t>(rings));
  const bool z = with_zm && shape.z != nullptr, m = with_zm && shape.m != nullptr;
  c.z.assign(z ? static_cast<size_t>(n) : 0, 0.0);
  c.m.assign(m ? static_cast<size_t>(n) : 0, 0.0);
  // A nil shape ends here with success and no points, before the library is given the data
  // pointers of empty vectors.
  if (n == 0) return TQ_SUCCESS;
  return map(SgShapeGetAllPoints(&shape, 1, c.parts.data(), c.rings.data(), c.points.data(),
                                 z ? c.z.data() : nullptr, m ? c.m.data() : nullptr));
}

// Regenerates target from projected coordinates as a shape of entity's kind: points and
// lines through their generators; simple lines and areas, whose projection may only touch
// itself where rounding brings points together, built without the topology checks (areas
// keep the rings' turn the caller gave them).
int generate_kind(int32_t entity, const Coordinates& c, FEATURE_STRUCT* target) {
  const auto n = static_cast<int32_t>(c.points.size());
  const auto parts = static_cast<int32_t>(c.parts.size());
  const double* z = c.z.empty() ? nullptr : c.z.data();
  const double* m = c.m.empty() ? nullptr : c.m.data();
  // No points gives a nil shape whatever the kind, so the generators below see at least one point.
  if (n == 0) return SgSubShapeGeneratePoint(0, nullptr, nullptr, nullptr, target);
  // Only the low byte of the entity names the kind; the higher bits are masked off so that they
  // cannot spoil the match.
  switch (entity & 0xff) {
    case SG_POINT_SHAPE:
      return SgShapeGeneratePoint(n, c.points.data(), z, m, target);
    case SG_LINE_SHAPE:
      return SgShapeGenerateLine(n, parts, c.parts.data(), c.points.data(), z, m, target);
    case SG_SIMPLE_LINE_SHAPE:
      return SgSubGenerateLinearShape(n, parts, c.parts.data(), c.points.data(), z, m,
                                      SG_SIMPLE_LINE_SHAPE, target);
    case SG_AREA_SHAPE:
      return SgSubShapeGeneratePolygon(n, parts, c.parts.data(), c.points.data(), z, m, target);
    default:
      return SG_INVALID_ENTITY_TYPE;
  }
}

namespace {

// Twice the signed area of a ring's run of points.
double turn(const std::vector<SG_POINT>& p, size_t from, size_t to) {
  // The shoelace sum, positive for a counter-clockwise ring. The unit square (0,0) (1,0) (1,1)
  // (0,1) (0,0) adds 0, 1, 1 and 0, which is 2, twice its area. The ring must repeat its first
  // point at the end, since no closing segment is added.
  double a = 0.0;
  for (size_t i = from; i + 1 < to; ++i) a += p[i].x * p[i + 1].y - p[i + 1].x * p[i].y;
  return a;
}

}  // namespace

// Turns back each ring whose direction was changed by the projection. Both point lists must have
// the same length and order, as the ring starts of after are used to index before as well.
void keep_orientation(const std::vector<SG_POINT>& before, Coordinates& after) {
  std::vector<int32_t> starts = after.rings;
  // The total is added as an end mark, so that each ring runs from its start to the next one:
  // starts 0 and 5 with 9 points give 0 to 5 and 5 to 9.
  starts.push_back(static_cast<int32_t>(after.points.size()));
  for (size_t r = 0; r + 1 < starts.size(); ++r) {
    const auto from = static_cast<size_t>(starts[r]), to = static_cast<size_t>(starts[r + 1]);
    // Only the sign is compared, as the size of the area changes with the projection. A zero area
    // counts as not positive.
    if ((turn(before, from, to) > 0) == (turn(after.points, from, to) > 0)) continue;
    // Points, z and m are reversed over the same range, or the heights and measures would end up
    // on other vertices; absent ones are empty and skipped.
    const auto reverse = [&](auto& v) {
      if (!v.empty()) std::reverse(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
    };
    reverse(after.points);
    reverse(after.z);
    reverse(after.m);
  }
}

}  // namespace vekapi::shape

namespace {

using namespace vekapi::shape;

// A geometry-library shape in the reference of another, for one part or a scratch result.
struct GeomDeleter {
  void operator()(FEATURE_STRUCT* s) const { SgShapeFree(s); }
};
using GeomPtr = std::unique_ptr<FEATURE_STRUCT, GeomDeleter>;

// The scratch shape is made with the same coordinate reference as its model, so that a part can be
// copied into it without conversion. It belongs to out once created.
int scratch_like(const FEATURE_STRUCT& shape, GeomPtr& out) {
  FEATURE_STRUCT* s = nullptr;
  const int rc = SgShapeCreate(shape.coordref, &s);
  if (rc != SG_SUCCESS) return map(rc);
  out.reset(s);
  return TQ_SUCCESS;
}

// The shape itself for part 0, else the part as a scratch shape held by holder.
int part_of(const TQS_COMP_FEATURE* shape, int32_t part, GeomPtr& holder,
            const FEATURE_STRUCT*& out) {
  // Part 0 stands for the whole shape and costs no copy: out then points into the caller's shape.
  // For other parts it points into holder, so holder must live as long as out is used.
  if (part == 0) {
    out = &shape->shape;
    return TQ_SUCCESS;
  }
  if (part < 0) return TQ_INVALID_PART_NUMBER;
  if (int rc = scratch_like(shape->shape, holder); rc != TQ_SUCCESS) return rc;
  // Part numbers start at 1; a number beyond the last part is left for the library to report.
  if (int rc = map(SgShapeGetPart(&shape->shape, part, holder.get())); rc != TQ_SUCCESS) {
    return rc;
  }
  out = holder.get();
  return TQ_SUCCESS;
}

// Call it only after live or check has passed, because it reads the shape without a test of its
// own.
int kind(const TQS_COMP_FEATURE* shape) { return shape->shape.entity & 0xff; }

}  // namespace

extern "C" {

// Memory failures in this library happen on the client, so they get the client's code; other
// results go through the system's common mapping.
int TQS_map_shape_error_to_client(int shape_error) {
  if (shape_error == SG_OUT_OF_MEMORY) return TQ_CLIENT_OUT_OF_MEMORY;
  return TQS_map_shape_error_to_vek(shape_error);
}

int TQ_shape_create(const COORDREF* coordref, TQS_COMP_FEATURE** shape) {
  if (shape == nullptr) return TQ_NULL_ARGUMENT;
  // A null reference is accepted and gives the shape a fresh one, while a non-null one must be
  // active.
  if (coordref != nullptr && !ZirCoordRefIsActive(coordref)) return TQ_INVALID_COORDREF_OBJECT;
  auto* f = static_cast<TQS_COMP_FEATURE*>(std::calloc(1, sizeof(TQS_COMP_FEATURE)));
  if (f == nullptr) return TQ_CLIENT_OUT_OF_MEMORY;
  // The shape owns its reference: the caller's is duplicated into this one and can be changed or
  // freed afterwards.
  COORDREF* c = new_coordref();
  if (c == nullptr) {
    std::free(f);
    return TQ_CLIENT_OUT_OF_MEMORY;
  }
  if (coordref != nullptr) {
    const int rc = SgCoordRefDuplicate(coordref, c);
    if (rc != SG_SUCCESS) {
      // The shape is not yet active and does not hold the reference, so the two are released
      // separately and not through TQ_shape_free.
      free_coordref(c);
      std::free(f);
      return map(rc);
    }
  }
  f->shape.coordref = c;
  // From here on live() accepts the shape, so this comes after the reference has been put in
  // place.
  ZirShapeSetActive(&f->shape);
  ZirShapeSetCalcFlags(&f->shape);
  *shape = f;
  return TQ_SUCCESS;
}

void TQ_shape_free(TQS_COMP_FEATURE* shape) {
  if (shape == nullptr) return;
  // The reference is remembered before the feature's content is released, because it was made by
  // new_coordref and needs free_coordref for its text and coordinate system.
  COORDREF* c = shape->shape.coordref;
  TQS_comp_feature_free(shape);
  free_coordref(c);
  std::memset(shape, 0, sizeof *shape);
  std::free(shape);
}

int TQ_shape_duplicate(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target) {
  if (int rc = check(source); rc != TQ_SUCCESS) return rc;
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  if (source == target) return TQ_SUCCESS;
  if (int rc = map(SgShapeDuplicate(&source->shape, &target->shape)); rc != TQ_SUCCESS) return rc;
  // The target must mirror the source, so a missing annotation removes the one the target had.
  if (source->anno == nullptr) {
    TQS_anno_free(target->anno);
    target->anno = nullptr;
    return TQ_SUCCESS;
  }
  // The geometry is already copied at this point, so an error from here means a target with the
  // new geometry but without the full annotation.
  return TQ_shape_set_anno(target, source->anno);
}

int TQ_shape_make_nil(TQS_COMP_FEATURE* shape) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  // Generating zero points is the way to a nil shape here; the shape object itself stays usable
  // and can be filled again.
  return map(SgSubShapeGeneratePoint(0, nullptr, nullptr, nullptr, &shape->shape));
}

int TQ_shape_get_coordref(const TQS_COMP_FEATURE* shape, COORDREF* coordref) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (coordref == nullptr) return TQ_NULL_ARGUMENT;
  // The caller's reference is filled, not created, so it must already be active.
  if (!ZirCoordRefIsActive(coordref)) return TQ_INVALID_COORDREF_OBJECT;
  return copy_coordref(shape->shape.coordref, coordref);
}

int TQ_shape_set_coordref(TQS_COMP_FEATURE* shape, const COORDREF* coordref) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (coordref == nullptr) return TQ_NULL_ARGUMENT;
  if (!ZirCoordRefIsActive(coordref)) return TQ_INVALID_COORDREF_OBJECT;
  // Handing the shape its own reference back is a no-op and avoids copying an object onto itself.
  if (coordref == shape->shape.coordref) return TQ_SUCCESS;
  if (int rc = copy_coordref(coordref, shape->shape.coordref); rc != TQ_SUCCESS) return rc;
  // The calculation flags are set from the reference at creation, so they are renewed after it
  // changes. No coordinate is transformed here; that is what TQ_shape_change_coordref does.
  return map(ZirShapeSetCalcFlags(&shape->shape));
}

// Reads the source's points, projects them, restores the ring directions and rebuilds the shape in
// the target. Errors up to the projection leave the target as it was; later ones make it nil.
int TQ_shape_change_coordref(const TQS_COMP_FEATURE* source, const COORDREF* coordref,
                             PE_GEOGTRAN geogtran, TQS_COMP_FEATURE* target) {
  if (int rc = check(source); rc != TQ_SUCCESS) return rc;
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  if (coordref == nullptr) return TQ_NULL_ARGUMENT;
  if (!ZirCoordRefIsActive(coordref)) return TQ_INVALID_COORDREF_OBJECT;
  // A null transformation is allowed and handed on as null; anything else must be a real
  // geographic transformation.
  if (geogtran != nullptr && !pe_geogtran_p(geogtran)) return TQ_INVALID_GEOGTRAN_OBJECT;
  // Both systems are built from the references' texts, so a reference whose text cannot be read
  // fails here even if it is active.
  const std::shared_ptr<pe_object_t> from = coordsys_of_text(source->shape.coordref->srtext);
  const std::shared_ptr<pe_object_t> to = coordsys_of_text(coordref->srtext);
  if (from == nullptr || to == nullptr) return TQ_INVALID_COORDSYS_DESC;
  Coordinates c;
  int rc = read_coordinates(source->shape, true, c);
  // The unprojected points are kept for areas only, since ring direction has no meaning for points
  // and lines.
  const std::vector<SG_POINT> before =
      (source->shape.entity & 0xff) == SG_AREA_SHAPE ? c.points : std::vector<SG_POINT>{};
  if (rc == TQ_SUCCESS && !c.points.empty()) {
    // The address of the first x is passed as a flat run of x and y values, which relies on
    // SG_POINT being just those two doubles. The points are overwritten in place; z and m are not
    // part of the call.
    const int prc = pe_transform_points_by(from.get(), to.get(), geogtran,
                                           static_cast<int>(c.points.size()), &c.points.data()->x);
    if (prc == -1) rc = TQ_INVALID_COORDSYS_DESC;
    if (prc == -2) rc = TQ_PROJECTION_ERROR;
  }
  if (rc != TQ_SUCCESS) return rc;
  // Must come before the shape is generated: generate_kind builds areas without topology checks
  // and takes the rings in the direction they have.
  if (!before.empty()) keep_orientation(before, c);
  // Saved before the target is touched, because source and target may be the same shape and
  // generating would overwrite them.
  const int32_t entity = source->shape.entity, fid = source->shape.fid;
  // The generators take no reference of their own, so the target's must be in place before the
  // points are.
  rc = copy_coordref(coordref, target->shape.coordref);
  if (rc == TQ_SUCCESS) rc = map(generate_kind(entity, c, &target->shape));
  // By now the target may have the new reference, so old points in it would be read in the wrong
  // system; it is made nil instead. Its former geometry is lost.
  if (rc != TQ_SUCCESS) {
    SgSubShapeGeneratePoint(0, nullptr, nullptr, nullptr, &target->shape);
    return rc;
  }
  target->shape.fid = fid;
  return TQ_SUCCESS;
}

int TQ_shape_get_anno(const TQS_COMP_FEATURE* shape, TQ_ANNO* anno) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (anno == nullptr) return TQ_NULL_ARGUMENT;
  // A shape without an annotation and a destination that was never initialised give the same code.
  if (shape->anno == nullptr || TQS_anno_info_ok(shape->anno) != 0) {
    return TQ_ANNO_NOT_INITIALIZED;
  }
  if (TQS_anno_info_ok(anno) != 0) return TQ_ANNO_NOT_INITIALIZED;
  return TQS_anno_copy(shape->anno, anno);
}

int TQ_shape_set_anno(TQS_COMP_FEATURE* shape, const TQ_ANNO* anno) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (anno == nullptr) return TQ_NULL_ARGUMENT;
  if (TQS_anno_info_ok(anno) != 0) return TQ_ANNO_NOT_INITIALIZED;
  // Setting the shape's own annotation is accepted and changes nothing.
  if (anno == shape->anno) return TQ_SUCCESS;
  // The annotation is created on first use and reused afterwards. It belongs to the shape, and the
  // caller's is only copied from.
  if (shape->anno == nullptr) {
    if (int rc = TQS_anno_create(&shape->anno); rc != TQ_SUCCESS) {
      shape->anno = nullptr;
      return rc == TQ_SHARED_REGION_EXISTS ? TQ_CLIENT_OUT_OF_MEMORY : rc;
    }
  }
  const int rc = TQS_anno_copy(anno, shape->anno);
  return rc == TQ_SHARED_REGION_EXISTS ? TQ_CLIENT_OUT_OF_MEMORY : rc;
}

// Gives 0 for an invalid shape too, so it can be called without a prior check.
int TQ_shape_has_anno(const TQS_COMP_FEATURE* shape) {
  return live(shape) && shape->anno != nullptr && TQS_anno_info_ok(shape->anno) == 0 ? 1 : 0;
}

// A nil shape is reported as SG_NIL_SHAPE whatever its entity holds. Otherwise the full entity is
// given, not just the low byte that kind() compares.
int TQ_shape_get_type(const TQS_COMP_FEATURE* shape, int32_t* type) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (type == nullptr) return TQ_NULL_ARGUMENT;
  *type = SgShapeIsNil(&shape->shape) ? int32_t{SG_NIL_SHAPE} : int32_t{shape->shape.entity};
  return TQ_SUCCESS;
}

int TQ_shape_get_num_parts(const TQS_COMP_FEATURE* shape, int32_t* parts, int32_t* subparts) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (parts == nullptr) return TQ_NULL_ARGUMENT;
  return map(SgShapeGetNumParts(&shape->shape, parts, subparts));
}

int TQ_shape_get_num_subparts(const TQS_COMP_FEATURE* shape, int32_t part, int32_t* subparts) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (subparts == nullptr) return TQ_NULL_ARGUMENT;
  GeomPtr holder;
  const FEATURE_STRUCT* p = nullptr;
  if (int rc = part_of(shape, part, holder, p); rc != TQ_SUCCESS) return rc;
  // The library reports both counts together; the number of parts is dropped, and the caller's
  // value is written only on success. For part 0 the subparts of the whole shape are counted.
  int32_t n = 0, s = 0;
  if (int rc = map(SgShapeGetNumParts(p, &n, &s)); rc != TQ_SUCCESS) return rc;
  *subparts = s;
  return TQ_SUCCESS;
}

int TQ_shape_get_num_points(const TQS_COMP_FEATURE* shape, int32_t part, int32_t subpart,
                            int32_t* points) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (points == nullptr) return TQ_NULL_ARGUMENT;
  // Part and subpart go straight to the library, so no scratch copy is made and their ranges are
  // checked there.
  return map(SgShapeGetNumPoints(&shape->shape, part, subpart, points));
}

// The tests from here to TQ_shape_is_polygon answer 0 for an invalid shape as well, so a 0 here
// does not prove a flat shape.
int TQ_shape_is_3D(const TQS_COMP_FEATURE* shape) {
  return live(shape) && SgShapeIs3D(&shape->shape) ? 1 : 0;
}
int TQ_shape_is_measured(const TQS_COMP_FEATURE* shape) {
  return live(shape) && SgShapeIsMeasured(&shape->shape) ? 1 : 0;
}
int TQ_shape_is_nil(const TQS_COMP_FEATURE* shape) {
  return live(shape) && SgShapeIsNil(&shape->shape) ? 1 : 0;
}
// Nil is ruled out first, so a nil shape is of none of the four kinds.
int TQ_shape_is_point(const TQS_COMP_FEATURE* shape) {
  return live(shape) && !SgShapeIsNil(&shape->shape) && kind(shape) == SG_POINT_SHAPE ? 1 : 0;
}
int TQ_shape_is_line(const TQS_COMP_FEATURE* shape) {
  return live(shape) && !SgShapeIsNil(&shape->shape) && kind(shape) == SG_LINE_SHAPE ? 1 : 0;
}
int TQ_shape_is_simple_line(const TQS_COMP_FEATURE* shape) {
  return live(shape) && !SgShapeIsNil(&shape->shape) && kind(shape) == SG_SIMPLE_LINE_SHAPE ? 1 : 0;
}
int TQ_shape_is_polygon(const TQS_COMP_FEATURE* shape) {
  return live(shape) && !SgShapeIsNil(&shape->shape) && kind(shape) == SG_AREA_SHAPE ? 1 : 0;
}

// Part 0 measures the whole shape; for a single part the scratch copy lives in holder until the
// call returns. The length, extent and range functions work the same way.
int TQ_shape_get_area(const TQS_COMP_FEATURE* shape, int32_t part, double* area) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (area == nullptr) return TQ_NULL_ARGUMENT;
  GeomPtr holder;
  const FEATURE_STRUCT* p = nullptr;
  if (int rc = part_of(shape, part, holder, p); rc != TQ_SUCCESS) return rc;
  return map(SgShapeGetArea(p, area));
}

int TQ_shape_get_length(const TQS_COMP_FEATURE* shape, int32_t part, double* length) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (length == nullptr) return TQ_NULL_ARGUMENT;
  GeomPtr holder;
  const FEATURE_STRUCT* p = nullptr;
  if (int rc = part_of(shape, part, holder, p); rc != TQ_SUCCESS) return rc;
  return map(SgShapeGetLength(p, length));
}

int TQ_shape_get_3D_length(const TQS_COMP_FEATURE* shape, int32_t part, double* length) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (length == nullptr) return TQ_NULL_ARGUMENT;
  GeomPtr holder;
  const FEATURE_STRUCT* p = nullptr;
  if (int rc = part_of(shape, part, holder, p); rc != TQ_SUCCESS) return rc;
  // Points have no segments, so a point or nil shape answers 0 without reading coordinates.
  if ((p->entity & 0xff) == SG_POINT_SHAPE || SgShapeIsNil(p)) {
    *length = 0.0;
    return TQ_SUCCESS;
  }
  Coordinates c;
  if (int rc = read_coordinates(*p, true, c); rc != TQ_SUCCESS) return rc;
  // Segments run inside each subpart (a line's part, an area's ring).
  std::vector<int32_t> starts = c.rings;
  // The end mark closes the last subpart, as in keep_orientation.
  starts.push_back(static_cast<int32_t>(c.points.size()));
  double total = 0.0;
  for (size_t r = 0; r + 1 < starts.size(); ++r) {
    // Starting at the second point of each subpart avoids a segment from the end of one to the
    // start of the next.
    for (int32_t i = starts[r] + 1; i < starts[r + 1]; ++i) {
      const auto a = static_cast<size_t>(i - 1), b = static_cast<size_t>(i);
      const double dx = c.points[b].x - c.points[a].x, dy = c.points[b].y - c.points[a].y;
      // Without z values the height difference is 0 and the result is the planar length of the
      // coordinates.
      const double dz = c.z.empty() ? 0.0 : c.z[b] - c.z[a];
      // Differences of 3, 4 and 12 add 13, where the flat length would be 5. Measures play no
      // part.
      total += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  *length = total;
  return TQ_SUCCESS;
}

int TQ_shape_get_extent(const TQS_COMP_FEATURE* shape, int32_t part, TQ_ENVELOPE* envelope) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (envelope == nullptr) return TQ_NULL_ARGUMENT;
  GeomPtr holder;
  const FEATURE_STRUCT* p = nullptr;
  if (int rc = part_of(shape, part, holder, p); rc != TQ_SUCCESS) return rc;
  return map(SgShapeGetExtent(p, envelope));
}

int TQ_shape_get_Zrange(const TQS_COMP_FEATURE* shape, int32_t part, double* low, double* high) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (low == nullptr || high == nullptr) return TQ_NULL_ARGUMENT;
  GeomPtr holder;
  const FEATURE_STRUCT* p = nullptr;
  if (int rc = part_of(shape, part, holder, p); rc != TQ_SUCCESS) return rc;
  return map(SgShapeGetZRange(p, low, high));
}

int TQ_shape_get_Mrange(const TQS_COMP_FEATURE* shape, int32_t part, double* low, double* high) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (low == nullptr || high == nullptr) return TQ_NULL_ARGUMENT;
  GeomPtr holder;
  const FEATURE_STRUCT* p = nullptr;
  if (int rc = part_of(shape, part, holder, p); rc != TQ_SUCCESS) return rc;
  return map(SgShapeGetMRange(p, low, high));
}

int TQ_shape_get_all_points(const TQS_COMP_FEATURE* shape, int32_t mode, int32_t* part_offsets,
                            int32_t* subpart_offsets, SG_POINT* points, double* z, double* m) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (points == nullptr) return TQ_NULL_ARGUMENT;
  // Any non-zero mode is turned into 1 before the library sees it. The arrays carry no sizes, so
  // the caller must size them from the count functions beforehand.
  return map(SgShapeGetAllPoints(&shape->shape, mode != 0 ? 1 : 0, part_offsets, subpart_offsets,
                                 points, z, m));
}

int TQ_shape_get_points(const TQS_COMP_FEATURE* shape, int32_t part, int32_t mode, int32_t subpart,
                        SG_POINT* points, double* z, double* m) {
  (void)mode;
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (points == nullptr) return TQ_NULL_ARGUMENT;
  if (subpart < 0) return TQ_INVALID_ARGUMENT;
  GeomPtr holder;
  const FEATURE_STRUCT* p = nullptr;
  if (int rc = part_of(shape, part, holder, p); rc != TQ_SUCCESS) return rc;
  Coordinates c;
  // Heights and measures are read only if the caller wants one of them.
  if (int rc = read_coordinates(*p, z != nullptr || m != nullptr, c); rc != TQ_SUCCESS) return rc;
  // Subpart 0 keeps this full range, that is, all points of the chosen part.
  size_t from = 0, to = c.points.size();
  if (subpart > 0) {
    // A subpart number counts within one part, so it makes no sense for the whole shape.
    if (part == 0) return TQ_INVALID_ARGUMENT;
    if (static_cast<size_t>(subpart) > c.rings.size()) return TQ_INVALID_PART_NUMBER;
    from = static_cast<size_t>(c.rings[static_cast<size_t>(subpart) - 1]);
    // The last subpart has no following start and keeps the point total as its end. With ring
    // starts 0, 5 and 9 and 12 points, subpart 2 runs from 5 to 9 and subpart 3 from 9 to 12.
    if (static_cast<size_t>(subpart) < c.rings.size()) {
      to = static_cast<size_t>(c.rings[static_cast<size_t>(subpart)]);
    }
  }
  for (size_t i = from; i < to; ++i) {
    // The output is counted from 0 whatever the subpart's place in the shape.
    points[i - from] = c.points[i];
    // When the shape has no heights the caller's array is left untouched, not zeroed; measures are
    // treated alike.
    if (z != nullptr && !c.z.empty()) z[i - from] = c.z[i];
    if (m != nullptr && !c.m.empty()) m[i - from] = c.m[i];
  }
  return TQ_SUCCESS;
}

int TQ_shape_generate_point(int32_t count, const SG_POINT* points, const double* z, const double* m,
                            TQS_COMP_FEATURE* shape) {
  // The generators need a shape that already exists and replace its geometry. Its reference is the
  // one the coordinates are taken in; counts, offsets and points are judged by the library.
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  return map(SgShapeGeneratePoint(count, points, z, m, &shape->shape));
}

int TQ_shape_generate_line(int32_t count, int32_t parts, const int32_t* part_offsets,
                           const SG_POINT* points, const double* z, const double* m,
                           TQS_COMP_FEATURE* shape) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  return map(SgShapeGenerateLine(count, parts, part_offsets, points, z, m, &shape->shape));
}

int TQ_shape_generate_simple_line(int32_t count, int32_t parts, const int32_t* part_offsets,
                                  const SG_POINT* points, const double* z, const double* m,
                                  TQS_COMP_FEATURE* shape) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  return map(SgShapeGenerateSimpleLine(count, parts, part_offsets, points, z, m, &shape->shape));
}

int TQ_shape_generate_polygon(int32_t count, int32_t parts, const int32_t* part_offsets,
                              const SG_POINT* points, const double* z, const double* m,
                              TQS_COMP_FEATURE* shape) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  return map(SgShapeGeneratePolygon(count, parts, part_offsets, points, z, m, &shape->shape));
}

int TQ_shape_generate_rectangle(const TQ_ENVELOPE* envelope, TQS_COMP_FEATURE* shape) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (envelope == nullptr) return TQ_NULL_ARGUMENT;
  return map(SgShapeGenerateRectangle(envelope, &shape->shape));
}

// Computes the vertices on the outline and hands them over as a one-part polygon. The two axes are
// measured from the centre, so a major of 10 spans 20, and the angle is in radians.
int TQ_shape_generate_ellipse(SG_POINT centre, double major, double minor, double angle,
                              int32_t points, TQS_COMP_FEATURE* shape) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  // Written as a negated comparison so that NaN is refused along with zero and negative values;
  // infinity needs the separate test.
  if (!(major > 0.0) || !(minor > 0.0) || !std::isfinite(major) || !std::isfinite(minor)) {
    return TQ_INVALID_RADIUS;
  }
  if (points < 4 || !std::isfinite(angle)) return TQ_INVALID_ARGUMENT;
  // One entry more than asked for, as a ring has to end on its first point.
  std::vector<SG_POINT> ring(static_cast<size_t>(points) + 1);
  const double c = std::cos(angle), s = std::sin(angle);
  for (int32_t i = 0; i < points; ++i) {
    // The steps divide the full turn evenly: 4 points give 0, a quarter, a half and three
    // quarters, which runs counter-clockwise.
    const double t = 2.0 * M_PI * i / points;
    const double x = major * std::cos(t), y = minor * std::sin(t);
    // Turns the point about the origin and then moves it to the centre. With an angle of a quarter
    // turn, the end of the major axis at (major, 0) goes to (0, major).
    ring[static_cast<size_t>(i)] = {centre.x + x * c - y * s, centre.y + x * s + y * c};
  }
  // Copying the first point closes the ring exactly; computing it again at a full turn could miss
  // by a rounding error.
  ring.back() = ring.front();
  const int32_t offset = 0;
  return map(
      SgShapeGeneratePolygon(points + 1, 1, &offset, ring.data(), nullptr, nullptr, &shape->shape));
}

int TQ_shape_generate_from_part(const TQS_COMP_FEATURE* source, int32_t part,
                                TQS_COMP_FEATURE* target) {
  if (int rc = check(source); rc != TQ_SUCCESS) return rc;
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  // Within one shape the part is first taken out into a scratch shape, because writing the result
  // directly would overwrite the geometry being read.
  if (source == target) {
    GeomPtr holder;
    const FEATURE_STRUCT* p = nullptr;
    if (int rc = part_of(source, part, holder, p); rc != TQ_SUCCESS) return rc;
    return map(SgShapeDuplicate(p, &target->shape));
  }
  return map(SgShapeGetPart(&source->shape, part, &target->shape));
}

int TQ_shape_add_part(const TQS_COMP_FEATURE* part, TQS_COMP_FEATURE* shape) {
  if (int rc = check(part); rc != TQ_SUCCESS) return rc;
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  // Parts are joined without conversion, so both references must be equal; otherwise
  // TQ_shape_change_coordref has to bring the part over first.
  if (!SgCoordRefIsEqual(part->shape.coordref, shape->shape.coordref)) {
    return TQ_INCOMPATIBLE_COORDREFS;
  }
  return map(SgShapeAddPart(&part->shape, &shape->shape, 0));
}

}  // extern "C"

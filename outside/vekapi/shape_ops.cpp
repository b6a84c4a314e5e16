// The client's shape operations through GEOS: relations, distance, set operations, buffers,
// circles, convex hulls, clipping and label points (the geometry library's GEOS calls).
#include <cstdlib>

#include "shape_internal.h"
#include "vek/vek_codes.h"

namespace {

using namespace vekapi::shape;

// Both live and of one coordinate reference: 0, -134 or -138.
int check_pair(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b) {
  // Shape a is checked before b, so when neither is live the code returned is the one for a. Both
  // checks must come before the comparison below, which reads the two coordref fields.
  if (int rc = check(a); rc != TQ_SUCCESS) return rc;
  if (int rc = check(b); rc != TQ_SUCCESS) return rc;
  if (!SgCoordRefIsEqual(a->shape.coordref, b->shape.coordref)) return TQ_INCOMPATIBLE_COORDREFS;
  return TQ_SUCCESS;
}

// The answer and the error share one return value: zero or more comes straight from the geometry
// library, while a negative result goes through map. A 0 therefore means that the relation does
// not hold, not just that the call worked.
int relation(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b, int32_t which) {
  if (int rc = check_pair(a, b); rc != TQ_SUCCESS) return rc;
  const int r = SgShapeRelate(&a->shape, &b->shape, which);
  return r < 0 ? map(r) : r;
}

// Only an exact 1 counts as yes. An error such as -134 for a shape that is not live also becomes
// 0, so a 0 from a predicate does not prove the opposite relation. A caller who has to tell the
// two apart uses TQ_shape_relate, which returns the code itself.
int predicate(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b, int32_t which) {
  return relation(a, b, which) == 1 ? 1 : 0;
}

int overlay(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b, int32_t op,
            TQS_COMP_FEATURE* target) {
  if (int rc = check_pair(a, b); rc != TQ_SUCCESS) return rc;
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  // The result goes straight into the target's own shape record, which is why the target has to be
  // live beforehand. No new handle is made here, unlike in TQ_shape_intersect.
  return map(SgShapeOverlayOp(&a->shape, &b->shape, op, &target->shape));
}

}  // namespace

extern "C" {

int TQ_shape_relate(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b, int32_t which) {
  return relation(a, b, which);
}

int TQ_shape_is_touching(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b) {
  return predicate(a, b, SG_RELATE_TOUCHES);
}
int TQ_shape_is_within(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b) {
  return predicate(a, b, SG_RELATE_WITHIN);
}
int TQ_shape_is_overlapping(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b) {
  return predicate(a, b, SG_RELATE_OVERLAPS);
}
int TQ_shape_is_equal(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b) {
  return predicate(a, b, SG_RELATE_EQUALS);
}
int TQ_shape_is_disjoint(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b) {
  return predicate(a, b, SG_RELATE_DISJOINT);
}
int TQ_shape_is_crossing(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b) {
  return predicate(a, b, SG_RELATE_CROSSES);
}
int TQ_shape_is_containing(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b) {
  return predicate(a, b, SG_RELATE_CONTAINS);
}

int TQ_shape_calculate_distance(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                                double* distance, int32_t flag) {
  if (int rc = check_pair(a, b); rc != TQ_SUCCESS) return rc;
  if (distance == nullptr) return TQ_NULL_ARGUMENT;
  // Zero is the only flag accepted; any other value is turned down before the geometry library is
  // called, so distance keeps its old value.
  if (flag != 0) return TQ_INVALID_ARGUMENT;
  return map(SgShapeDistance(&a->shape, &b->shape, distance));
}

int TQ_shape_union(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b, TQS_COMP_FEATURE* target) {
  return overlay(a, b, SG_OVERLAY_UNION, target);
}
int TQ_shape_difference(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                        TQS_COMP_FEATURE* target) {
  return overlay(a, b, SG_OVERLAY_DIFFERENCE, target);
}
int TQ_shape_symmetrical_difference(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b,
                                    TQS_COMP_FEATURE* target) {
  return overlay(a, b, SG_OVERLAY_SYMMETRIC_DIFFERENCE, target);
}

int TQ_shape_intersect(const TQS_COMP_FEATURE* a, const TQS_COMP_FEATURE* b, int32_t* count,
                       TQS_COMP_FEATURE*** list) {
  if (int rc = check_pair(a, b); rc != TQ_SUCCESS) return rc;
  if (count == nullptr || list == nullptr) return TQ_NULL_ARGUMENT;
  // The null start values matter: creation stops at the first failure, and the clean-up below must
  // be able to tell the unused slots from real shapes.
  TQS_COMP_FEATURE* made[3] = {nullptr, nullptr, nullptr};
  int rc = TQ_SUCCESS;
  // The result shapes take a's reference, which check_pair has already found equal to b's.
  for (int i = 0; i < 3 && rc == TQ_SUCCESS; ++i) rc = TQ_shape_create(a->shape.coordref, &made[i]);
  if (rc == TQ_SUCCESS) {
    FEATURE_STRUCT* const targets[3] = {&made[0]->shape, &made[1]->shape, &made[2]->shape};
    rc = map(SgShapeIntersectParts(&a->shape, &b->shape, targets));
  }
  TQS_COMP_FEATURE* found[3] = {nullptr, nullptr, nullptr};
  int32_t n = 0;
  // Sorts the three results and packs the filled ones to the front in their order. If only the
  // first and third hold something, found becomes {made[0], made[2]} and n is 2. After an earlier
  // failure the first test sends all three to TQ_shape_free, so n stays 0.
  for (TQS_COMP_FEATURE* s : made) {
    if (rc == TQ_SUCCESS && s != nullptr && !SgShapeIsNil(&s->shape)) {
      found[n++] = s;
    } else {
      TQ_shape_free(s);
    }
  }
  TQS_COMP_FEATURE** out = nullptr;
  // With no filled part nothing is allocated, and the call succeeds with a count of 0 and a null
  // list.
  if (rc == TQ_SUCCESS && n > 0) {
    out = static_cast<TQS_COMP_FEATURE**>(
        std::malloc(sizeof(TQS_COMP_FEATURE*) * static_cast<size_t>(n)));
    if (out == nullptr) rc = TQ_CLIENT_OUT_OF_MEMORY;
  }
  if (rc != TQ_SUCCESS) {
    // Shapes are left in found only when the allocation of the list failed, as earlier failures
    // have released them already. The caller's count and list are not written on this path.
    for (int32_t i = 0; i < n; ++i) TQ_shape_free(found[i]);
    return rc;
  }
  // From here the caller owns both the allocated array and the shapes it points to.
  for (int32_t i = 0; i < n; ++i) out[i] = found[i];
  *count = n;
  *list = out;
  return TQ_SUCCESS;
}

int TQ_shape_generate_buffer(const TQS_COMP_FEATURE* source, double distance, int32_t segments,
                             TQS_COMP_FEATURE* target) {
  if (int rc = check(source); rc != TQ_SUCCESS) return rc;
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  return map(SgShapeBuffer(&source->shape, distance, segments, &target->shape));
}

int TQ_shape_generate_circle(SG_POINT centre, double radius, int32_t segments,
                             TQS_COMP_FEATURE* shape) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  // The circle is built in the caller's shape in two steps: first the centre as a single point,
  // then a buffer around it with the radius as distance.
  if (int rc = map(SgShapeGeneratePoint(1, &centre, nullptr, nullptr, &shape->shape));
      rc != TQ_SUCCESS) {
    return rc;
  }
  // Source and target are the same shape here, so the buffer call has to support working in place.
  const int rc = map(SgShapeBuffer(&shape->shape, radius, segments, &shape->shape));
  // The centre point was only a step on the way, so a failed buffer is followed by generating zero
  // points into the shape. The result of that call is ignored, which leaves rc holding the reason
  // the buffer failed.
  if (rc != TQ_SUCCESS) SgSubShapeGeneratePoint(0, nullptr, nullptr, nullptr, &shape->shape);
  return rc;
}

int TQ_shape_generate_convex_hull(const TQS_COMP_FEATURE* source, TQS_COMP_FEATURE* target) {
  if (int rc = check(source); rc != TQ_SUCCESS) return rc;
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  return map(SgShapeConvexHull(&source->shape, &target->shape));
}

int TQ_shape_clip(const TQS_COMP_FEATURE* source, const TQ_ENVELOPE* envelope,
                  TQS_COMP_FEATURE* target) {
  if (int rc = check(source); rc != TQ_SUCCESS) return rc;
  if (int rc = check(target); rc != TQ_SUCCESS) return rc;
  // The shapes are checked first, so a dead handle is reported ahead of a missing envelope.
  if (envelope == nullptr) return TQ_NULL_ARGUMENT;
  return map(SgShapeClip(&source->shape, envelope, &target->shape));
}

int TQ_shape_generate_label_point(const TQS_COMP_FEATURE* shape, SG_POINT* point) {
  if (int rc = check(shape); rc != TQ_SUCCESS) return rc;
  if (point == nullptr) return TQ_NULL_ARGUMENT;
  return map(SgShapeLabelPoint(&shape->shape, point));
}

}  // extern "C"

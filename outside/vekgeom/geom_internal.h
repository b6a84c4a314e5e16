// Shared steps of the geometry library: live marks, the walk over parts and rings of a
// shape's XY array, and the conversions every file uses. Not part of the public header.
#ifndef VEK_OUTSIDE_VEKGEOM_GEOM_INTERNAL_H
#define VEK_OUTSIDE_VEKGEOM_GEOM_INTERNAL_H

#include <cstdint>
#include <new>
#include <vector>

#include "outside/vekgeom/vekgeom.h"

namespace vek::geom {

inline constexpr int32_t kCoordRefTag = 0x00526f43;  // "CoR"
inline constexpr int32_t kShapeTag = 0x00685353;     // "SSh"
inline constexpr int32_t kDeadTag = 0x00646544;      // "Ded"

// A run of points [begin, begin + count) of the XY array.
struct Run {
  int32_t begin;
  int32_t count;
};

inline bool is_separator(const POINT& p) { return p.x == SG_SEPARATOR_X && p.y == SG_SEPARATOR_Y; }

inline int kind_of(int32_t entity) { return entity & 0xff; }
inline bool is_multi(int32_t entity) { return (entity & SG_MULTI_PART_SHAPE) != 0; }
inline bool is_linear_kind(int kind) {
  return kind == SG_LINE_SHAPE || kind == SG_SIMPLE_LINE_SHAPE;
}
bool is_known_entity(int32_t entity);

// Parts of the shape, split at separator points (empty runs left out).
void split_parts(const FEATURE_STRUCT& shape, std::vector<Run>& parts);
// Rings of one area part: each ends where its first point comes back (at least 4 points
// later); a tail that never closes is one last, open ring.
void split_rings(const FEATURE_STRUCT& shape, Run part, std::vector<Run>& rings);
bool ring_closed(const FEATURE_STRUCT& shape, Run ring);

// Twice the signed area of a ring, positive for a clockwise ring (y upwards).
double ring_signed_area2(const POINT* p, int32_t count);
double run_length(const POINT* p, int32_t count);

// Envelope over the non-separator points; false when there are none.
bool compute_envelope(const FEATURE_STRUCT& shape, ENVELOPE& env);
// The header envelope when flagged, else computed.
bool shape_envelope(const FEATURE_STRUCT& shape, ENVELOPE& env);

// The shape's reference, or the defaults of a new one when it has none.
const COORDREF& shape_coordref(const FEATURE_STRUCT& shape);
void init_coordref(COORDREF& c);

// Copies text into the reference's text buffer (grown with realloc, at least 1024 bytes).
int store_text(COORDREF& c, const char* text);
// Frees a reference that a shape owns, with its text.
void free_owned_coordref(COORDREF* c);

// Builds the shape from coordinates: runs of input points become parts separated by the
// separator point. Converts through the shape's reference.
int build_from_coordinates(FEATURE_STRUCT& shape, int32_t entity, int32_t count, int32_t parts,
                           const int32_t* part_offsets, const SG_POINT* points, const double* z,
                           const double* m);

// Line simplicity of one run (no self-intersection except a closed ring's end).
bool run_is_simple(const POINT* p, int32_t count);

// Runs the body of an exported call: no exception leaves the library; running out of
// memory is SG_OUT_OF_MEMORY, anything else GEOS or the library throws SG_INTEGRITY_ERROR.
template <class F>
int guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return SG_OUT_OF_MEMORY;
  } catch (...) {
    return SG_INTEGRITY_ERROR;
  }
}

}  // namespace vek::geom

#endif

// Shared steps of the client's shape, coordinate-reference and annotation calls.
#ifndef VEK_OUTSIDE_VEKAPI_SHAPE_INTERNAL_H
#define VEK_OUTSIDE_VEKAPI_SHAPE_INTERNAL_H

#include <memory>
#include <vector>

#include "vekapi/tq_shape.h"

namespace vekapi::shape {

// A live shape handle of TQ_shape_create.
bool live(const TQS_COMP_FEATURE* shape);
// The check every call makes first: -134 unless the shape is live.
int check(const TQS_COMP_FEATURE* shape);
// The geometry library's result as the client's code.
int map(int geometry_result);

// A reference of this library with the text buffer its holder provides; null when out of
// memory. Released with free_coordref (text, projection object and record).
COORDREF* new_coordref();
void free_coordref(COORDREF* coordref);

// The coordinate system a reference's text describes, read once per text and kept for the
// process (null when the text is empty or names none). References hold copies of texts in
// many places (shapes, layers, streams), so the text, not the reference's projection
// object, is what tells which system a reference has.
std::shared_ptr<pe_object_t> coordsys_of_text(const char* text);
// The system to stand for text from now on (the holder takes coordsys).
void remember_coordsys(const char* text, PE_COORDSYS coordsys);
// source's values into target; target's projection object goes when the text changes.
int copy_coordref(const COORDREF* source, COORDREF* target);

// Points and offsets of a shape in coordinates: parts and rings the index of each one's
// first point; z and m empty when the shape has none (or they were not asked for).
struct Coordinates {
  std::vector<SG_POINT> points;
  std::vector<double> z, m;
  std::vector<int32_t> parts, rings;
};
int read_coordinates(const FEATURE_STRUCT& shape, bool with_zm, Coordinates& c);
// Regenerates target from projected coordinates as a shape of entity's kind (simple lines
// and areas without the topology checks, which rounding alone could fail).
int generate_kind(int32_t entity, const Coordinates& c, FEATURE_STRUCT* target);
// Each ring of after turned back to the way it turned in before (the same points unprojected).
void keep_orientation(const std::vector<SG_POINT>& before, Coordinates& after);

}  // namespace vekapi::shape

#endif

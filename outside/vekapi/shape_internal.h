// Shared steps of the client's shape, coordinate-reference and annotation calls.
#ifndef VEK_OUTSIDE_VEKAPI_SHAPE_INTERNAL_H
#define VEK_OUTSIDE_VEKAPI_SHAPE_INTERNAL_H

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

// One such reference for a scope (a record a reader fills); p is null when out of memory.
struct OwnedCoordref {
  COORDREF* p = new_coordref();
  OwnedCoordref() = default;
  ~OwnedCoordref() { free_coordref(p); }
  OwnedCoordref(const OwnedCoordref&) = delete;
  OwnedCoordref& operator=(const OwnedCoordref&) = delete;
};

}  // namespace vekapi::shape

#endif

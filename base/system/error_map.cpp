// Geometry-library results to product codes. Every caller of the geometry library passes its
// result through here; anything the table does not list is a general failure.
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

// Indexed by -(code + 2001) for the codes -2001 to -2049.
constexpr int kShapeErrorMap[] = {
    TQ_INVALID_SHAPE_OBJECT,       // -2001
    TQ_NULL_ARGUMENT,              // -2002
    TQ_INVALID_ARGUMENT,           // -2003
    TQ_INVALID_SHAPE,              // -2004
    TQ_INVALID_PART_NUMBER,        // -2005
    TQ_INVALID_ENTITY_TYPE,        // -2006
    TQ_INCOMPATIBLE_SHAPES,        // -2007
    TQ_SHAPE_INTEGRITY_ERROR,      // -2008
    TQ_INVALID_SEARCH_METHOD,      // -2009
    TQ_INVALID_END_POINT,          // -2010
    TQ_INVALID_RADIUS,             // -2011
    TQ_TOO_MANY_POINTS,            // -2012
    TQ_ALL_SLIVERS,                // -2013
    TQ_POINT_NOEXIST,              // -2014
    TQ_CORRIDOR_OUT_OF_BOUNDS,     // -2015
    TQ_INVALID_SYSTEM_UNITS,       // -2016
    TQ_PATH_NOT_FOUND,             // -2017
    TQ_SHARED_REGION_EXISTS,       // -2018: -999, out of memory
    TQ_INVALID_PART_OFFSET,        // -2019
    TQ_INCOMPATIBLE_COORDREFS,     // -2020
    TQ_COORD_OUT_OF_BOUNDS,        // -2021
    TQ_INVALID_ENVELOPE,           // -2022
    TQ_INVALID_COORDREF_OBJECT,    // -2023
    TQ_INVALID_COORDSYS_ID,        // -2024
    TQ_INVALID_COORDSYS_DESC,      // -2025
    TQ_PROJECTION_ERROR,           // -2026
    TQ_RINGS_OVERLAP,              // -2027
    TQ_TOO_FEW_POINTS,             // -2028
    TQ_PART_SEPARATOR_MISPLACED,   // -2029
    TQ_POLYGON_NOT_CLOSED,         // -2030
    TQ_OUTER_SHELL_NOT_ENCLOSING,  // -2031
    TQ_SHELL_HAS_NO_AREA,          // -2032
    TQ_VERTICAL_LINE_IN_SHELL,     // -2033
    TQ_OVERLAPPING_PARTS,          // -2034
    TQ_SELF_INTERSECTING,          // -2035
    TQ_SHAPE_READ_ONLY,            // -2036
    TQ_INVALID_MEASURE_COUNT,      // -2037
    TQ_INVALID_PART_COUNT,         // -2038
    TQ_BINARY_BUFFER_TOO_SMALL,    // -2039
    TQ_INVALID_BYTE_ORDER,         // -2040
    TQ_INVALID_GEOMETRY_TYPE,      // -2041
    TQ_SHAPE_TEXT_TOO_LONG,        // -2042
    TQ_NO_SQL_TYPE_FOR_NIL,        // -2043
    TQ_UNEXPECTED_SQL_TYPE,        // -2044
    TQ_PARENTHESES_MISMATCH,       // -2045
    TQ_SHAPE_TEXT_SYNTAX,          // -2046
    TQ_SHAPE_TEXT_TOO_MANY_PARTS,  // -2047
    TQ_NIL_SHAPE_NOT_ALLOWED,      // -2048
    TQ_RELATION_TEXT_SYNTAX,       // -2049
};
// One entry per code from -2001 to -2049 makes 49. The count is checked because a missing or extra
// line would shift the codes after it; entries swapped with each other still compile, so new ones
// must go in code order.
static_assert(sizeof(kShapeErrorMap) / sizeof(kShapeErrorMap[0]) == 49);

// The codes run downwards, so the first one is the largest number and the last one the smallest.
constexpr int kFirstShapeError = -2001;
constexpr int kLastShapeError = -2049;
constexpr int kShapeNotImplemented = -2999;

}  // namespace

// The tests go from the exact values to the range, and what is left falls through to the general
// failure.
extern "C" int TQS_map_shape_error_to_vek(int shape_error) {
  if (shape_error == 0) return TQ_SUCCESS;
  // -2999 lies outside the table's range, so without its own test it would end as a general
  // failure.
  if (shape_error == kShapeNotImplemented) return TQ_NOT_IMPLEMENTED;
  // Both ends are included, and only a code inside them may index the array.
  if (shape_error <= kFirstShapeError && shape_error >= kLastShapeError) {
    // -2001 gives index 0, -2018 gives 17 and -2049 gives 48, the last entry.
    return kShapeErrorMap[kFirstShapeError - shape_error];
  }
  // Positive results end here too, as does a code just past the table such as -2050.
  return TQ_FAILURE;
}

// Conversion between the geometry library's flat shape buffer and sdoGEOMETRY, the in-memory
// form of one MDSYS.SDO_GEOMETRY value; circular arcs, ring areas, densifying and orientation
// reversal. Pure conversion: no database access. One thread at a time per record.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One SDO_GEOMETRY value. elements holds element_count triples (offset, element type,
// interpretation) with 1-based ordinate offsets; ordinates holds dimension values per vertex;
// measures and ids, when present, one value per vertex. Arrays are malloc'ed and owned by the
// record (sdoGEOMETRY_Free releases them).
typedef struct {
  int32_t type;
  int32_t srid;
  int32_t has_measures;
  int32_t has_z;
  int32_t has_ids;
  double point_x;
  double point_y;
  double point_z;
  double point_m;
  int32_t point_id;
  int32_t element_count;
  int32_t element_capacity;
  int32_t ordinate_count;
  int32_t ordinate_capacity;
  int32_t* elements;
  double* ordinates;
  double* measures;
  int32_t* ids;
} sdoGEOMETRY;

// One circular arc in working form.
typedef struct {
  int32_t start_index;
  double sx, sy, sz, sm;
  double mx, my, mz, mm;
  double ex, ey, ez, em;
  double cx, cy;
  double start_angle;
  double end_angle;
  double radius;
  int32_t flags;
} sdoARC;

// A new record with every field zero, or null.
sdoGEOMETRY* sdoGEOMETRY_Create(void);
// Releases the record and its four arrays (null allowed).
void sdoGEOMETRY_Free(sdoGEOMETRY* geometry);

// The SDO_GEOMETRY form of the shape buffer of size bytes; layer_z and layer_m are the
// layer's z and measure flags. Null for a type no conversion handles and for a buffer whose
// counts pass its size or whose part starts do not rise within its points.
sdoGEOMETRY* sdoGEOMETRY_FromShapeBuffer(const void* buffer, int32_t size, int32_t layer_z,
                                         int32_t layer_m);

// Writes the shape buffer of geometry into *buffer (malloc'ed, grown with its *capacity when
// too small), *size its length and *type_word its first integer; *orientation 1 when a
// polygon uses element types 3 or 5. 0, or -199 for an element that cannot be converted or
// elements that do not fit the ordinates (then nothing was written). Types the conversion
// does not handle leave buffer, size and type word as they were and give 0.
int sdoGEOMETRY_ToShapeBuffer(const sdoGEOMETRY* geometry, int32_t* capacity, void** buffer,
                              int32_t* size, int32_t* type_word, int32_t* orientation);

// Reverses the rings of geometry in place; -199 for an element type other than 1003, 2003,
// 1005 and 2005.
int sdoGEOMETRY_ReverseOrientation(sdoGEOMETRY* geometry);

// The densified copy of a line or polygon buffer with circular arcs (x and y only, the source's
// type word unchanged), malloc'ed with its *copy_size; null for any other buffer.
void* db_sqltype_densify_curves(const void* buffer, int32_t size, int32_t* copy_size);

// Converts a shape buffer in place between host order and the opposite order; direction 1
// when it is in the opposite order now. 0, or -199 when the counts pass size.
int db_sqltype_swap_shape_buffer(void* buffer, int32_t size, int32_t direction);

}  // extern "C"

namespace vek::sdo {

// Arc geometry shared by the conversions and their tests.
void arc_angles(sdoARC& arc, bool counterclockwise);
sdoARC arc_from_curve(double sx, double sy, double ex, double ey, double cx, double cy,
                      int32_t flags);
sdoARC arc_from_points(double sx, double sy, double mx, double my, double ex, double ey);
// Signed area of a closed ring of n points (x, y pairs): positive when clockwise.
double ring_area(const double* xy, int32_t n);
// Signed area between an arc and its chord.
double arc_segment_area(const sdoARC& arc);
// Grows box (minx, miny, maxx, maxy) by the circle's extreme points the arc passes.
void arc_extent(const sdoARC& arc, double box[4]);

}  // namespace vek::sdo

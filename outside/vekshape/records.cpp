// Shape records: allocation, tests, verification, parts, type names and result texts.
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "outside/vekshape/shape_internal.h"

namespace vekshape {

namespace {
// Each thread sees only its own last result, so a failure in one thread cannot change what
// ShapeFile_ErrorCode reports in another.
thread_local int t_last = SHAPE_OK;
}

SAHooks* quiet_hooks() {
  static SAHooks hooks = [] {
    SAHooks h;
    SASetupDefaultHooks(&h);
    h.Error = [](const char*) {};
    return h;
  }();
  return &hooks;
}

int fail(int code) { return t_last = code; }
int succeed() { return t_last = SHAPE_OK; }

RecordData& data(const SHAPE_RECORD& record) { return *static_cast<RecordData*>(record.internal); }

// Must run after every change to the vectors: resizing or assigning them can move their storage,
// which would leave the public pointers dangling. z and m are set only when the flag is on and
// values exist, so readers need to test only the pointer.
void publish(SHAPE_RECORD& record) {
  RecordData& d = data(record);
  record.point_count = static_cast<long>(d.xy.size() / 2);
  record.part_count = static_cast<long>(d.parts.size());
  record.xy = d.xy.empty() ? nullptr : d.xy.data();
  record.z = d.has_z && !d.z.empty() ? d.z.data() : nullptr;
  record.m = d.has_m && !d.m.empty() ? d.m.data() : nullptr;
  record.parts = d.parts.empty() ? nullptr : d.parts.data();
}

}  // namespace vekshape

using vekshape::data;

extern "C" {

// The arguments are ignored, since the vectors grow when points are stored. If the second
// allocation fails, the first is given back.
SHAPE_RECORD* Shape_AllocateEx(SHAPE_FILE*, int, int, int) {
  auto* record = new (std::nothrow) SHAPE_RECORD{};
  if (record == nullptr) return vekshape::fail(SHAPE_E_MEMORY), nullptr;
  record->internal = new (std::nothrow) vekshape::RecordData;
  if (record->internal == nullptr) {
    delete record;
    return vekshape::fail(SHAPE_E_MEMORY), nullptr;
  }
  vekshape::succeed();
  return record;
}

// The public arrays lie inside the hidden data's vectors, so they go with it and must not be
// released separately.
void Shape_Free(SHAPE_RECORD* shape) {
  if (shape == nullptr) return;
  delete static_cast<vekshape::RecordData*>(shape->internal);
  delete shape;
}

int Shape_IsNil(const SHAPE_RECORD* shape) {
  return shape == nullptr || shape->shape_type == SHAPE_NIL || shape->point_count == 0;
}

// A value counts as a measure only above -1e38, and one such value is enough: {-1e39, 5.0} gives
// 0, {-1e39, -1e39} gives 1. A record without points also gives 1.
int Shape_IsNilMeasure(const SHAPE_RECORD* shape) {
  if (shape == nullptr || shape->m == nullptr) return 1;
  for (long i = 0; i < shape->point_count; ++i)
    if (shape->m[i] > -1e38) return 0;
  return 1;
}

int Shape_Verify(SHAPE_FILE*, const SHAPE_RECORD* shape, int, int) {
  if (shape == nullptr || shape->internal == nullptr) return vekshape::fail(SHAPE_E_ARGUMENT);
  if (Shape_IsNil(shape)) return vekshape::succeed();
  const long n = shape->point_count;
  for (long i = 0; i < 2 * n; ++i)
    if (!std::isfinite(shape->xy[i])) return vekshape::fail(SHAPE_E_COORDINATE);
  if (shape->z != nullptr)
    for (long i = 0; i < n; ++i)
      if (!std::isfinite(shape->z[i])) return vekshape::fail(SHAPE_E_COORDINATE);
  // The last digit is the same for the plain, Z and M variants: 3, 13 and 23 are lines, 5, 15 and
  // 25 polygons. Other types skip the part checks.
  const long type = shape->shape_type % 10;
  const bool lines = type == 3;
  const bool rings = type == 5;
  if (!lines && !rings) return vekshape::succeed();
  if (shape->part_count < 1 || shape->parts[0] != 0) return vekshape::fail(SHAPE_E_PARTS);
  for (long p = 0; p < shape->part_count; ++p) {
    const long first = shape->parts[p];
    // A part ends where the next one starts, the last one at the point count: 10 points with parts
    // {0, 4} give [0, 4) and [4, 10). Refusing end <= first therefore also forces the offsets to
    // rise.
    const long end = p + 1 < shape->part_count ? shape->parts[p + 1] : n;
    if (first < 0 || end > n || end <= first) return vekshape::fail(SHAPE_E_PARTS);
    // A ring needs three corners plus its repeated first point, hence 4.
    if (end - first < (rings ? 4 : 2)) return vekshape::fail(SHAPE_E_POINTS);
    if (rings && (shape->xy[2 * first] != shape->xy[2 * (end - 1)] ||
                  shape->xy[2 * first + 1] != shape->xy[2 * (end - 1) + 1]))
      return vekshape::fail(SHAPE_E_RING);
  }
  return vekshape::succeed();
}

namespace {

bool is_polygon(long type) {
  return type == SHAPE_POLYGON || type == SHAPE_POLYGONZ || type == SHAPE_POLYGONM;
}

// Twice the signed area of the ring of points [first, end): negative when it turns clockwise,
// as the outer rings of the format do.
double ring_area(const double* xy, long first, long end) {
  double sum = 0;
  // Sums the cross product of each edge: the clockwise unit square (0,0) (0,1) (1,1) (1,0) (0,0)
  // gives 0 - 1 - 1 + 0 = -2. No closing edge is added, so the ring must repeat its first point.
  for (long k = first; k + 1 < end; ++k)
    sum += xy[2 * k] * xy[2 * (k + 1) + 1] - xy[2 * (k + 1)] * xy[2 * k + 1];
  return sum;
}

}  // namespace

// The action gets one record that is refilled for each piece and freed at the end, so it must copy
// what it wants to keep and must not free the record. A non-zero result stops the loop and is
// returned.
int Shape_BreakUp(const SHAPE_RECORD* shape, int (*action)(SHAPE_RECORD* part)) {
  if (shape == nullptr || shape->internal == nullptr || action == nullptr)
    return vekshape::fail(SHAPE_E_ARGUMENT);
  const vekshape::RecordData& whole = data(*shape);
  const long n = shape->point_count;
  const long parts = shape->part_count > 0 ? shape->part_count : n;  // multipoints: each point
  // All offsets are checked before any of them is used to index points. Empty parts pass here,
  // although Shape_Verify refuses them.
  for (long p = 0; p < parts && shape->part_count > 0; ++p) {
    const long first = shape->parts[p];
    const long end = p + 1 < parts ? shape->parts[p + 1] : n;
    if (first < 0 || end > n || end < first) return vekshape::fail(SHAPE_E_PARTS);
  }
  // The pieces: each part of a line or each point of a multipoint on its own; a polygon's
  // outer ring together with the holes that follow it.
  std::vector<std::pair<long, long>> pieces;  // first and last part (inclusive)
  for (long p = 0; p < parts; ++p) {
    // A positive area marks a hole, which joins the piece before it: areas of sign -, +, +, - give
    // the pieces (0, 2) and (3, 3). The first ring starts a piece whatever its direction.
    const bool hole = shape->part_count > 0 && is_polygon(shape->shape_type) && !pieces.empty() &&
                      ring_area(shape->xy, shape->parts[p], p + 1 < parts ? shape->parts[p + 1] : n) > 0;
    if (hole) pieces.back().second = p;
    else pieces.emplace_back(p, p);
  }
  SHAPE_RECORD* part = Shape_AllocateEx(nullptr, 0, 1, 1);
  if (part == nullptr) return SHAPE_E_MEMORY;
  vekshape::RecordData& d = data(*part);
  d.layout = whole.layout;
  d.row = whole.row;
  d.has_z = whole.has_z;
  d.has_m = whole.has_m;
  int result = 0;
  for (const auto& [from, to] : pieces) {
    if (result != 0) break;
    const long first = shape->part_count > 0 ? shape->parts[from] : from;
    // A piece runs up to the start of the part after its last one: with parts {0, 5, 10} and 15
    // points, piece (0, 1) covers points 0 to 9.
    const long end = shape->part_count > 0 ? (to + 1 < parts ? shape->parts[to + 1] : n) : to + 1;
    d.xy.assign(shape->xy + 2 * first, shape->xy + 2 * end);
    d.z.clear();
    d.m.clear();
    if (shape->z != nullptr) d.z.assign(shape->z + first, shape->z + end);
    if (shape->m != nullptr) d.m.assign(shape->m + first, shape->m + end);
    d.parts.clear();
    // Offsets become relative to the piece, so parts starting at 10 and 15 turn into 0 and 5.
    if (shape->part_count > 0)
      for (long p = from; p <= to; ++p) d.parts.push_back(shape->parts[p] - first);
    part->shape_type = shape->shape_type;
    vekshape::publish(*part);
    result = action(part);
  }
  Shape_Free(part);
  return result;
}

const char* Shape_TypeName(long shape_type) {
  switch (shape_type) {
    case SHAPE_NIL: return "Nil";
    case SHAPE_POINT: return "Point";
    case SHAPE_ARC: return "PolyLine";
    case SHAPE_POLYGON: return "Polygon";
    case SHAPE_MULTIPOINT: return "MultiPoint";
    case SHAPE_POINTZ: return "PointZ";
    case SHAPE_ARCZ: return "PolyLineZ";
    case SHAPE_POLYGONZ: return "PolygonZ";
    case SHAPE_MULTIPOINTZ: return "MultiPointZ";
    case SHAPE_POINTM: return "PointM";
    case SHAPE_ARCM: return "PolyLineM";
    case SHAPE_POLYGONM: return "PolygonM";
    case SHAPE_MULTIPOINTM: return "MultiPointM";
    case 31: return "MultiPatch";
    default: return "Unknown";
  }
}

// Reading does not clear the value, but a later successful call can reset it, so ask right after
// the failure.
int ShapeFile_ErrorCode(void) { return vekshape::t_last; }

const char* ShapeIO_Message(int code) {
  switch (code) {
    case SHAPE_OK: return "no error";
    case SHAPE_E_OPEN: return "the file cannot be opened";
    case SHAPE_E_FORMAT: return "not a shapefile, or a damaged one";
    case SHAPE_E_MEMORY: return "out of memory";
    case SHAPE_E_EOF: return "end of file";
    case SHAPE_E_WRITE: return "the file cannot be written";
    case SHAPE_E_ARGUMENT: return "invalid argument";
    case SHAPE_E_NO_ATTRIBUTES: return "no attribute table is open";
    case SHAPE_E_TYPE: return "the shape type does not fit the shapefile";
    case SHAPE_E_RECORD: return "the shape record cannot be read";
    case SHAPE_E_FIELD: return "no such attribute field";
    case SHAPE_E_FIELD_WRITE: return "some attribute field cannot be written";
    case SHAPE_E_NULL_VALUE: return "the attribute value is NULL or cannot be read";
    case SHAPE_E_PARTS: return "part offsets out of order or outside the points";
    case SHAPE_E_POINTS: return "too few points in a part";
    case SHAPE_E_RING: return "a polygon ring is not closed";
    case SHAPE_E_COORDINATE: return "a coordinate is not a finite number";
    case SHAPE_E_NO_PROJECTION: return "the shapefile has no projection file";
    default: return "unknown error";
  }
}

}  // extern "C"

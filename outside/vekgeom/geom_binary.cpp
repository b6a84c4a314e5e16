// The flat shape buffer (docs/formats/flat_shape_buffer.md): writing a shape in coordinates
// and reading one back into system units. Reads are bounded by the given size.
#include <bit>
#include <cstring>
#include <vector>

#include "outside/vekgeom/geom_internal.h"

namespace vek::geom {

namespace {

// Turns a shape into bytes and back. Writing flattens parts and rings into runs of points, then
// sends them with type, box and counts through a Writer; the same code without a buffer measures
// the size. Reading asks Reader::has before taking bytes, collects the points and a list of point
// indexes for each part, and leaves it to store to build the shape. Areas are the uneven case: the
// buffer holds a flat list of rings, so read_shape works out from their turn which ones open a
// part.
constexpr uint32_t kZFlag = 0x80000000u;
constexpr uint32_t kMFlag = 0x40000000u;
constexpr uint32_t kCurveFlag = 0x20000000u;
constexpr uint32_t kIdFlag = 0x10000000u;

enum class Family { kNil, kPoint, kMultipoint, kLine, kPolygon, kUnknown };

struct TypeInfo {
  Family family = Family::kUnknown;
  bool z = false;
  bool m = false;
  bool ids = false;
  bool curves = false;
};

// The low byte picks the family and, for codes such as 9, 11 or 15, also settles Z and M. The high
// flags can add them to a code that lacks them, so 0x80000003 is a line with Z just like 10. A
// code not listed stays kUnknown, which read_shape refuses.
TypeInfo describe(uint32_t word) {
  TypeInfo t;
  const uint32_t low = word & 0xff;
  const bool general = low >= 50 && low <= 53;
  switch (low) {
    case 0:
      t.family = Family::kNil;
      return t;
    case 1:
    case 9:
    case 11:
    case 21:
    case 52:
      t.family = Family::kPoint;
      break;
    case 8:
    case 18:
    case 20:
    case 28:
    case 53:
      t.family = Family::kMultipoint;
      break;
    case 3:
    case 10:
    case 13:
    case 23:
    case 50:
      t.family = Family::kLine;
      break;
    case 5:
    case 15:
    case 19:
    case 25:
    case 51:
      t.family = Family::kPolygon;
      break;
    default:
      return t;
  }
  t.z = low == 9 || low == 11 || low == 18 || low == 20 || low == 10 || low == 13 || low == 19 ||
        low == 15 || (general && (word & kZFlag) != 0) || (word & kZFlag) != 0;
  t.m = low == 21 || low == 11 || low == 28 || low == 18 || low == 23 || low == 13 || low == 25 ||
        low == 15 || (word & kMFlag) != 0;
  t.ids = (word & kIdFlag) != 0;
  t.curves = (word & kCurveFlag) != 0;
  return t;
}

// Tells whether the bytes of each number must be reversed. On a little-endian host only
// SG_BIG_ENDIAN needs it; host order does not swap anywhere.
bool swap_for(int32_t order) {
  const bool little_host = std::endian::native == std::endian::little;
  if (order == SG_LITTLE_ENDIAN) return !little_host;
  if (order == SG_BIG_ENDIAN) return little_host;
  return false;
}

// Appends numbers and counts their bytes. With a null buffer it only counts, so a measured size
// cannot drift from what is written. It knows no limit itself: the caller must compare the size
// with the capacity first.
class Writer {
 public:
  Writer(uint8_t* out, bool swap) : out_(out), swap_(swap) {}
  void u32(uint32_t v) {
    if (swap_) v = __builtin_bswap32(v);
    if (out_ != nullptr) std::memcpy(out_ + size_, &v, 4);
    size_ += 4;
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void f64(double d) {
    uint64_t v;
    // The bits travel as an integer, since reversed bytes are no meaningful double, and through
    // memcpy, since the position in the buffer need not be aligned.
    std::memcpy(&v, &d, 8);
    if (swap_) v = __builtin_bswap64(v);
    if (out_ != nullptr) std::memcpy(out_ + size_, &v, 8);
    size_ += 8;
  }
  size_t size() const { return size_; }

 private:
  uint8_t* out_;
  bool swap_;
  size_t size_ = 0;
};

// Takes numbers from the buffer without testing for its end, so each read must follow a has call
// that covers it. This keeps at_ from passing size_, on which the unsigned subtraction in has
// depends: beyond the end it would wrap to a huge value and accept any request.
class Reader {
 public:
  Reader(const uint8_t* in, size_t size, bool swap) : in_(in), size_(size), swap_(swap) {}
  bool has(size_t bytes) const { return bytes <= size_ - at_; }
  uint32_t u32() {
    uint32_t v;
    std::memcpy(&v, in_ + at_, 4);
    at_ += 4;
    return swap_ ? __builtin_bswap32(v) : v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  double f64() {
    uint64_t v;
    std::memcpy(&v, in_ + at_, 8);
    at_ += 8;
    if (swap_) v = __builtin_bswap64(v);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  void skip(size_t bytes) { at_ += bytes; }

 private:
  const uint8_t* in_;
  size_t size_;
  bool swap_;
  size_t at_ = 0;
};

// The shape's points (separators left out) in coordinates, and the runs written as parts.
struct Flat {
  std::vector<SG_POINT> xy;
  std::vector<double> z;
  std::vector<double> m;
  std::vector<int32_t> starts;
};

// Lines and points give one run for each part, areas one for each ring, so the buffer does not
// show which ring belongs to which part. A start is the number of points before the run: rings of
// 5 and 4 points give 0 and 5.
int flatten(const FEATURE_STRUCT& shape, Flat& f) {
  const COORDREF& c = shape_coordref(shape);
  std::vector<Run> parts, rings;
  split_parts(shape, parts);
  const bool area = kind_of(shape.entity) == SG_AREA_SHAPE;
  for (const Run& part : parts) {
    if (area) {
      split_rings(shape, part, rings);
    } else {
      rings.assign(1, part);
    }
    for (const Run& r : rings) {
      f.starts.push_back(static_cast<int32_t>(f.xy.size()));
      for (int32_t i = r.begin; i < r.begin + r.count; ++i) {
        SG_POINT p;
        double zv = 0.0, mv = 0.0;
        const int rc = ZirSimplePointsToPlane(
            &c, 1, 0, shape.points + i, shape.z != nullptr ? shape.z + i : nullptr,
            shape.m != nullptr ? shape.m + i : nullptr, &p, &zv, &mv);
        if (rc != SG_SUCCESS) return rc;
        f.xy.push_back(p);
        // z and m grow only when the shape has them, so after success each is either empty or as
        // long as xy.
        if (shape.z != nullptr) f.z.push_back(zv);
        if (shape.m != nullptr) f.m.push_back(mv);
      }
    }
  }
  return SG_SUCCESS;
}

// Writes the least and the greatest value ahead of the values themselves. The first value seeds
// both limits, and an empty list gives 0 and 0.
void range_block(Writer& w, const std::vector<double>& v) {
  double lo = 0.0, hi = 0.0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i == 0 || v[i] < lo) lo = v[i];
    if (i == 0 || v[i] > hi) hi = v[i];
  }
  w.f64(lo);
  w.f64(hi);
  for (double d : v) w.f64(d);
}

// The first point seeds all four sides; starting from 0 would give a wrong maximum when all
// coordinates are negative.
void box(Writer& w, const std::vector<SG_POINT>& xy) {
  double minx = 0, miny = 0, maxx = 0, maxy = 0;
  for (size_t i = 0; i < xy.size(); ++i) {
    const SG_POINT& p = xy[i];
    if (i == 0 || p.x < minx) minx = p.x;
    if (i == 0 || p.y < miny) miny = p.y;
    if (i == 0 || p.x > maxx) maxx = p.x;
    if (i == 0 || p.y > maxy) maxy = p.y;
  }
  w.f64(minx);
  w.f64(miny);
  w.f64(maxx);
  w.f64(maxy);
}

// A nil shape takes 4 bytes and a plain point 20. A one-part line of 3 points without Z and M
// takes 4 for the type, 32 for the box, 8 for the counts, 4 for the start and 48 for the points,
// 96 in all.
int write_shape(const FEATURE_STRUCT& shape, Writer& w) {
  if (SgShapeIsNil(&shape)) {
    w.u32(0);
    return SG_SUCCESS;
  }
  if (!is_known_entity(shape.entity)) return SG_INVALID_ENTITY_TYPE;
  if (shape.points == nullptr) return SG_INVALID_SHAPE;
  Flat f;
  if (int rc = flatten(shape, f); rc != SG_SUCCESS) return rc;
  const bool z = shape.z != nullptr, m = shape.m != nullptr;
  const int k = kind_of(shape.entity);
  // The short form has no count, so it fits only a single-part shape with exactly one point. Other
  // point shapes go on to the multipoint form.
  if (k == SG_POINT_SHAPE && !is_multi(shape.entity) && f.xy.size() == 1) {
    w.u32(z && m ? 11 : (m ? 21 : (z ? 9 : 1)));
    w.f64(f.xy[0].x);
    w.f64(f.xy[0].y);
    if (z) w.f64(f.z[0]);
    if (m) w.f64(f.m[0]);
    return SG_SUCCESS;
  }
  const auto n = static_cast<int32_t>(f.xy.size());
  if (k == SG_POINT_SHAPE) {
    w.u32(z && m ? 18 : (z ? 20 : (m ? 28 : 8)));
    box(w, f.xy);
    w.i32(n);
  } else {
    const bool poly = k == SG_AREA_SHAPE;
    // These codes carry Z and M in the low byte, as describe reads them, so the high flags are not
    // needed in what is written.
    w.u32(poly ? (z && m ? 15 : (z ? 19 : (m ? 25 : 5))) : (z && m ? 13 : (z ? 10 : (m ? 23 : 3))));
    box(w, f.xy);
    w.i32(static_cast<int32_t>(f.starts.size()));
    w.i32(n);
    for (int32_t s : f.starts) w.i32(s);
  }
  for (const SG_POINT& p : f.xy) {
    w.f64(p.x);
    w.f64(p.y);
  }
  // Z goes before M, the order in which read_shape takes them.
  if (z) range_block(w, f.z);
  if (m) range_block(w, f.m);
  return SG_SUCCESS;
}

// Reads n doubles when the buffer holds them; false (nothing read) otherwise.
bool read_block(Reader& r, size_t n, bool with_range, std::vector<double>& out) {
  // With the range, 3 values need (3 + 2) * 8 = 40 bytes.
  const size_t bytes = (n + (with_range ? 2 : 0)) * 8;
  if (!r.has(bytes)) return false;
  if (with_range) r.skip(16);
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = r.f64();
  return true;
}

int store(FEATURE_STRUCT& shape, int32_t entity, const std::vector<SG_POINT>& xy,
          const std::vector<double>& z, const std::vector<double>& m,
          const std::vector<std::vector<int32_t>>& parts) {
  // parts: for each shape part, the indexes of its points in xy, in order.
  const COORDREF& c = shape_coordref(shape);
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  // One separator stands between neighbouring parts: parts of 4 and 3 points need 8 slots, with
  // the separator at index 4. The test for no parts matters because size() - 1 would wrap.
  total += parts.empty() ? 0 : parts.size() - 1;
  // All points are converted into local arrays first, so one that cannot be converted ends the
  // call before the shape is changed.
  std::vector<POINT> pts(total);
  std::vector<int32_t> zs(z.empty() ? 0 : total), ms(m.empty() ? 0 : total);
  size_t at = 0;
  for (size_t p = 0; p < parts.size(); ++p) {
    if (p > 0) {
      // Z and M run parallel to the points, so a separator takes a slot in them as well.
      pts[at] = {SG_SEPARATOR_X, SG_SEPARATOR_Y};
      if (!zs.empty()) zs[at] = 0;
      if (!ms.empty()) ms[at] = -1;
      ++at;
    }
    for (int32_t i : parts[p]) {
      const auto u = static_cast<size_t>(i);
      const int rc = ZirSimplePointsToSystem(
          &c, 1, 0, &xy[u], z.empty() ? nullptr : &z[u], m.empty() ? nullptr : &m[u], &pts[at],
          zs.empty() ? nullptr : &zs[at], ms.empty() ? nullptr : &ms[at]);
      if (rc != SG_SUCCESS) return rc;
      ++at;
    }
  }
  const auto n = static_cast<int32_t>(total);
  if (int rc = ZirShapeAllocate(&shape, n, !z.empty(), !m.empty()); rc != SG_SUCCESS) return rc;
  if (n > 0) {
    std::memcpy(shape.points, pts.data(), total * sizeof(POINT));
    if (!zs.empty()) std::memcpy(shape.z, zs.data(), total * sizeof(int32_t));
    if (!ms.empty()) std::memcpy(shape.m, ms.data(), total * sizeof(int32_t));
  }
  shape.numofpts = n;
  shape.entity = static_cast<int16_t>(n == 0 ? SG_NIL_SHAPE : entity);
  shape.calc_flags = 0;
  // For linear shapes the entity passed in gives only the kind, and the final one follows from the
  // stored points. A single run that is not simple makes the whole shape SG_LINE_SHAPE, and more
  // than one run adds the multi-part flag. split_parts works on the shape itself, so the points
  // and their number must be in place by now.
  if (is_linear_kind(kind_of(entity)) && n > 0) {
    bool simple = true;
    std::vector<Run> runs;
    split_parts(shape, runs);
    for (const Run& r : runs) simple = simple && run_is_simple(shape.points + r.begin, r.count);
    shape.entity = static_cast<int16_t>((simple ? SG_SIMPLE_LINE_SHAPE : SG_LINE_SHAPE) |
                                        (runs.size() > 1 ? SG_MULTI_PART_SHAPE : 0));
  }
  return ZirShapeSetCalcFlags(&shape);
}

// Reads the type word and then what its family calls for. Bytes left over after the last block are
// not looked at.
int read_shape(FEATURE_STRUCT& shape, Reader& r) {
  if (!r.has(4)) return SG_BINARY_TOO_SMALL;
  const TypeInfo t = describe(r.u32());
  std::vector<SG_POINT> xy;
  std::vector<double> z, m;
  std::vector<std::vector<int32_t>> parts;
  switch (t.family) {
    case Family::kUnknown:
      return SG_BAD_GEOMETRY_TYPE;
    case Family::kNil:
      return store(shape, SG_NIL_SHAPE, xy, z, m, parts);
    case Family::kPoint: {
      if (!r.has(16)) return SG_BINARY_TOO_SMALL;
      const double x = r.f64();
      const double y = r.f64();
      xy.push_back({x, y});
      // A missing Z or M is dropped and is no error. Both blocks have the same size, so when Z
      // does not fit M does not either, and the M read cannot pick up bytes meant for Z.
      if (t.z && !read_block(r, 1, false, z)) z.clear();
      if (t.m && !read_block(r, 1, false, m)) m.clear();
      parts.push_back({0});
      return store(shape, SG_POINT_SHAPE, xy, z, m, parts);
    }
    default:
      break;
  }
  if (!r.has(32)) return SG_BINARY_TOO_SMALL;
  r.skip(32);  // the box is recomputed from the points
  // A multipoint has no part count in the buffer and keeps this value.
  int32_t p = 1;
  if (t.family != Family::kMultipoint) {
    if (!r.has(4)) return SG_BINARY_TOO_SMALL;
    p = r.i32();
  }
  if (!r.has(4)) return SG_BINARY_TOO_SMALL;
  const int32_t n = r.i32();
  // The signs are tested before the counts are cast to size_t, where a negative one would become
  // huge. Points without a part are refused because no run would hold them.
  if (n < 0 || p < 0 || (n > 0 && p == 0 && t.family != Family::kMultipoint)) {
    return SG_INVALID_SHAPE;
  }
  std::vector<int32_t> starts;
  if (t.family != Family::kMultipoint) {
    // Tested before the loop, so a part count larger than the buffer can hold does not grow the
    // list.
    if (!r.has(static_cast<size_t>(p) * 4)) return SG_BINARY_TOO_SMALL;
    for (int32_t i = 0; i < p; ++i) starts.push_back(r.i32());
    for (int32_t i = 0; i < p; ++i) {
      const int32_t s = starts[static_cast<size_t>(i)];
      // Starts within 0 to n that do not decrease keep the runs inside xy and free of overlap.
      // Equal starts are allowed and give an empty run, which is left out later.
      if (s < 0 || s > n || (i > 0 && s < starts[static_cast<size_t>(i) - 1])) {
        return SG_INVALID_PART_OFFSET;
      }
    }
  }
  // Comes before the resize, so memory for n points is taken only when the buffer really holds 16
  // bytes for each.
  if (!r.has(static_cast<size_t>(n) * 16)) return SG_BINARY_TOO_SMALL;
  xy.resize(static_cast<size_t>(n));
  for (SG_POINT& q : xy) {
    q.x = r.f64();
    q.y = r.f64();
  }
  // A densified copy carries the type word of its source but only the points: blocks the
  // bytes do not hold are absent.
  if (t.z && !read_block(r, static_cast<size_t>(n), true, z)) z.clear();
  if (t.m && !read_block(r, static_cast<size_t>(n), true, m)) m.clear();
  if (t.family == Family::kMultipoint) {
    // Each point is a part of its own, so store puts separators between them and n points fill 2n
    // - 1 slots.
    for (int32_t i = 0; i < n; ++i) parts.push_back({i});
    return store(shape, SG_MULTI_POINT_SHAPE, xy, z, m, parts);
  }
  std::vector<std::vector<int32_t>> runs;
  for (int32_t i = 0; i < p; ++i) {
    const int32_t from = starts[static_cast<size_t>(i)];
    // The last run ends at n: starts 0 and 5 with n = 9 give the points 0 to 4 and 5 to 8.
    const int32_t to = i + 1 < p ? starts[static_cast<size_t>(i) + 1] : n;
    if (to <= from) continue;
    std::vector<int32_t> run;
    for (int32_t k = from; k < to; ++k) run.push_back(k);
    runs.push_back(std::move(run));
  }
  if (t.family == Family::kLine) {
    return store(shape, runs.size() > 1 ? SG_MULTI_LINE_SHAPE : SG_LINE_SHAPE, xy, z, m, runs);
  }
  // Rings: a clockwise ring begins a new part, the others are holes of the part before.
  // The turn is taken in system units, as the shape will hold the ring.
  const COORDREF& c = shape_coordref(shape);
  std::vector<POINT> ring;
  for (auto& run : runs) {
    ring.resize(run.size());
    bool converted = true;
    for (size_t k = 0; k < run.size() && converted; ++k) {
      // A failed conversion only makes the ring count as not clockwise here. store converts the
      // same points again and returns the error.
      converted = ZirSimplePointsToSystem(&c, 1, 0, &xy[static_cast<size_t>(run[k])], nullptr,
                                          nullptr, &ring[k], nullptr, nullptr) == SG_SUCCESS;
    }
    const bool clockwise =
        converted && ring_signed_area2(ring.data(), static_cast<int32_t>(ring.size())) > 0.0;
    // The first ring opens a part whatever its turn, as there is none before it. Three rings
    // turning clockwise, counter-clockwise and clockwise give two parts, the first with two rings.
    // The points of a hole follow directly, since store sets separators only between parts.
    if (clockwise || parts.empty()) {
      parts.push_back(std::move(run));
    } else {
      parts.back().insert(parts.back().end(), run.begin(), run.end());
    }
  }
  return store(shape, parts.size() > 1 ? SG_MULTI_AREA_SHAPE : SG_AREA_SHAPE, xy, z, m, parts);
}

}  // namespace
}  // namespace vek::geom

using namespace vek::geom;

extern "C" {

int SgShapeGetBinarySize(const FEATURE_STRUCT* shape, int32_t* size) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (size == nullptr) return SG_INVALID_POINTER;
    // The byte order does not change the size, so no swap is asked for.
    Writer w(nullptr, false);
    if (int rc = write_shape(*shape, w); rc != SG_SUCCESS) return rc;
    // The size is handed out as int32_t, so a larger one is refused and not cut.
    if (w.size() > 2147483647u) return SG_TOO_MANY_POINTS;
    *size = static_cast<int32_t>(w.size());
    return SG_SUCCESS;
  });
}

int SgShapeToBinaryByteOrder(const FEATURE_STRUCT* shape, int32_t byte_order, int32_t capacity,
                             void* buffer, int32_t* size) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (buffer == nullptr || size == nullptr) return SG_INVALID_POINTER;
    if (byte_order < SG_HOST_ORDER || byte_order > SG_BIG_ENDIAN) return SG_BAD_BYTE_ORDER;
    int32_t need = 0;
    // Measuring first refuses a short buffer before a byte is written. The shape is then walked a
    // second time, so it must not change in between. size is set only on success.
    if (int rc = SgShapeGetBinarySize(shape, &need); rc != SG_SUCCESS) return rc;
    if (capacity < need) return SG_BINARY_TOO_SMALL;
    Writer w(static_cast<uint8_t*>(buffer), swap_for(byte_order));
    if (int rc = write_shape(*shape, w); rc != SG_SUCCESS) return rc;
    *size = need;
    return SG_SUCCESS;
  });
}

int SgShapeFromBinaryByteOrder(FEATURE_STRUCT* shape, int32_t byte_order, int32_t size,
                               const void* buffer) {
  return guarded([&]() -> int {
    if (shape == nullptr) return SG_INVALID_SHAPE_HANDLE;
    if (buffer == nullptr) return SG_INVALID_POINTER;
    if (byte_order < SG_HOST_ORDER || byte_order > SG_BIG_ENDIAN) return SG_BAD_BYTE_ORDER;
    if (size < 0) return SG_INVALID_PARAM_VALUE;
    // Any state other than 0 makes the shape read-only, and it is refused before the buffer is
    // read.
    if (shape->state != 0) return SG_READ_ONLY_SHAPE;
    Reader r(static_cast<const uint8_t*>(buffer), static_cast<size_t>(size), swap_for(byte_order));
    return read_shape(*shape, r);
  });
}

}  // extern "C"

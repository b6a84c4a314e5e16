// Shape buffer <-> sdoGEOMETRY. The shape buffer's layout is the geometry library's
// (docs/formats/flat_shape_buffer.md): host byte order, packed 4-byte integers and doubles.
#include "dblayer/oci8/sdo/sdo_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "vek/vek_codes.h"

namespace vek::sdo {
namespace {

// Converts shape records between the packed shape buffer and the element and ordinate arrays of
// sdoGEOMETRY, in both directions. Towards sdoGEOMETRY a Reader checks the bytes, a LinearShape
// holds a whole line or polygon, and LinearElements writes it out. Back again, elements_fit checks
// the triples before LinearBuffer gathers the points and a Writer packs them. Tables choose the
// converter by kind. Three further functions work in one format: they reverse rings, replace arcs
// by points, and swap byte order.
constexpr uint32_t kZ = 0x80000000u;
constexpr uint32_t kM = 0x40000000u;
constexpr uint32_t kCurves = 0x20000000u;
constexpr uint32_t kIds = 0x10000000u;
// Two integers, two doubles and one integer, packed: 4 + 4 + 8 + 8 + 4.
constexpr int32_t kCurveRecordSize = 28;
constexpr int kBadElement = TQ_INVALID_GEOMETRY_TYPE;  // -199

enum class Kind { kNil, kPoint, kMultipoint, kLine, kPolygon, kMultipatch, kOther };

// The low byte alone decides; the flag bits above it are ignored here.
Kind kind_of(uint32_t type_word) {
  switch (type_word & 0xFF) {
    case 0: return Kind::kNil;
    case 1: case 9: case 11: case 21: case 52: return Kind::kPoint;
    case 8: case 18: case 20: case 28: case 53: return Kind::kMultipoint;
    case 3: case 10: case 13: case 23: case 50: return Kind::kLine;
    case 5: case 15: case 19: case 25: case 51: return Kind::kPolygon;
    case 31: case 32: case 54: return Kind::kMultipatch;
    default: return Kind::kOther;
  }
}

// Types 50 to 54 say by flag bit whether they have Z; older types say it by their number, so both
// are tested.
bool has_z(uint32_t t) {
  const uint32_t low = t & 0xFF;
  return (t & kZ) != 0 || low == 9 || low == 11 || low == 20 || low == 18 || low == 10 ||
         low == 13 || low == 15 || low == 19;
}

bool has_m(uint32_t t) {
  const uint32_t low = t & 0xFF;
  return (t & kM) != 0 || low == 21 || low == 11 || low == 28 || low == 18 || low == 13 ||
         low == 15 || low == 23 || low == 25;
}

// Reads packed values, never past the end; a read past it clears ok.
class Reader {
 public:
  // A negative size counts as an empty buffer, so the first read fails instead of running on.
  Reader(const void* data, int32_t size)
      : p_(static_cast<const unsigned char*>(data)), size_(size > 0 ? static_cast<size_t>(size) : 0) {}
  bool ok() const { return ok_; }
  size_t left() const { return size_ - pos_; }
  bool has(size_t bytes) const { return ok_ && bytes <= left(); }
  int32_t i32() { return get<int32_t>(); }
  uint32_t u32() { return get<uint32_t>(); }
  double f64() { return get<double>(); }
  // A count of items of item_size bytes that the rest of the buffer can hold.
  int32_t count(size_t item_size) {
    // The count is compared by division, so a huge count cannot overflow a product. With 40 bytes
    // left and items of 16, a count of 2 passes and 3 fails. A failed count is returned as 0, so
    // loops over it do nothing.
    const int32_t n = i32();
    if (n < 0 || (item_size != 0 && static_cast<size_t>(n) > left() / item_size)) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  template <typename T>
  T get() {
    T v{};
    // A failed read gives 0 and clears ok for good, so a caller may read several values and test
    // ok once afterwards.
    if (!has(sizeof v)) {
      ok_ = false;
      return v;
    }
    // The values are packed and may lie at odd addresses, so they are copied, not read through a
    // cast pointer.
    std::memcpy(&v, p_ + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }
  const unsigned char* p_;
  size_t size_;
  size_t pos_ = 0;
  // Depends on p_ being declared earlier: members are initialised in declaration order. A null
  // buffer starts as failed.
  bool ok_ = p_ != nullptr;
};

// Appends values without padding in host byte order, the layout Reader takes apart.
class Writer {
 public:
  void i32(int32_t v) { put(v); }
  void u32(uint32_t v) { put(v); }
  void f64(double v) { put(v); }
  size_t size() const { return bytes_.size(); }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  template <typename T>
  void put(T v) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    bytes_.insert(bytes_.end(), b, b + sizeof v);
  }
  std::vector<unsigned char> bytes_;
};

// An arc between two neighbouring points of the shape, from point start to point start + 1, given
// by its centre and direction flags.
struct Curve {
  int32_t start = 0;
  int32_t segment = 1;
  double cx = 0, cy = 0;
  int32_t flags = 0;
};

// A line or polygon buffer read whole.
struct LinearShape {
  uint32_t type_word = 0;
  bool polygon = false, z = false, m = false, ids = false, curves = false;
  double box[4] = {};
  // Index of each part's first point; a part ends where the next one starts, and the last at the
  // point count.
  std::vector<int32_t> starts;
  // Point i has its x at 2i and its y at 2i + 1.
  std::vector<double> xy;
  std::vector<double> zs, ms;
  std::vector<int32_t> idv;
  std::vector<Curve> arcs;
  int32_t points() const { return static_cast<int32_t>(xy.size() / 2); }
};

// Reads the sections in their fixed order: box, counts, part starts, points, then Z, M, ids and
// curves as the type word says. What it accepts is what later code indexes without checks: starts
// begin at 0, rise and lie inside the points, and arcs are sorted with at most one per point.
bool read_linear(Reader& r, uint32_t t, LinearShape& s) {
  s.type_word = t;
  s.polygon = kind_of(t) == Kind::kPolygon;
  s.z = has_z(t);
  s.m = has_m(t);
  s.ids = (t & kIds) != 0;
  s.curves = (t & kCurves) != 0;
  for (double& v : s.box) v = r.f64();
  const int32_t parts = r.count(4);
  const int32_t n = r.count(16);
  // The part count was checked before the point count took 4 more bytes, so it is tested again
  // against what is left now.
  if (!r.ok() || static_cast<size_t>(parts) * 4 > r.left()) return false;
  s.starts.resize(static_cast<size_t>(parts));
  for (auto& v : s.starts) v = r.i32();
  if (!r.has(static_cast<size_t>(n) * 16)) return false;
  s.xy.resize(static_cast<size_t>(n) * 2);
  for (auto& v : s.xy) v = r.f64();
  auto block = [&](std::vector<double>& values) {
    // The two doubles before the values are their range. They are skipped, since no conversion
    // takes them from here.
    r.f64();
    r.f64();
    if (!r.has(static_cast<size_t>(n) * 8)) return false;
    values.resize(static_cast<size_t>(n));
    for (auto& v : values) v = r.f64();
    return r.ok();
  };
  if (s.z && !block(s.zs)) return false;
  if (s.m && !block(s.ms)) return false;
  if (s.ids) {
    if (!r.has(static_cast<size_t>(n) * 4)) return false;
    s.idv.resize(static_cast<size_t>(n));
    for (auto& v : s.idv) v = r.i32();
  }
  if (s.curves) {
    const int32_t c = r.count(kCurveRecordSize);
    s.arcs.resize(static_cast<size_t>(c));
    for (Curve& a : s.arcs) {
      a.start = r.i32();
      a.segment = r.i32();
      a.cx = r.f64();
      a.cy = r.f64();
      a.flags = r.i32();
      if (a.start < 0 || a.start + 1 >= n) return false;
    }
  }
  if (!r.ok()) return false;
  // Starting from -1 and demanding a rise at each step rules out repeated starts, so a part has at
  // least one point.
  int32_t prev = -1;
  for (int32_t st : s.starts) {
    if (st < 0 || st >= n || st <= prev) return false;
    prev = st;
  }
  if (!s.starts.empty() && s.starts.front() != 0) return false;
  // parts() and the densifying loop walk the arcs with one index that moves forward, which needs
  // them in order of their start.
  std::sort(s.arcs.begin(), s.arcs.end(),
            [](const Curve& a, const Curve& b) { return a.start < b.start; });
  // One arc per segment: two arcs from the same point make no shape.
  const auto same_start = [](const Curve& a, const Curve& b) { return a.start == b.start; };
  return std::adjacent_find(s.arcs.begin(), s.arcs.end(), same_start) == s.arcs.end();
}

// True when every point and arc centre of the shape lies in the plane (no NaN or infinity).
bool finite_plane(const LinearShape& s) {
  const auto finite = [](double v) { return std::isfinite(v); };
  return std::all_of(s.xy.begin(), s.xy.end(), finite) &&
         std::all_of(s.arcs.begin(), s.arcs.end(),
                     [](const Curve& c) { return std::isfinite(c.cx) && std::isfinite(c.cy); });
}

// Reads the point after the arc's start as its end, which read_linear has checked to exist.
sdoARC arc_of(const LinearShape& s, const Curve& c) {
  const size_t i = static_cast<size_t>(c.start);
  return arc_from_curve(s.xy[2 * i], s.xy[2 * i + 1], s.xy[2 * i + 2], s.xy[2 * i + 3], c.cx,
                        c.cy, c.flags);
}

// The area inside the chords, plus the piece between chord and arc for each arc in the part. For a
// circle made of two half arcs the chords enclose nothing, so its sign comes from the arcs alone.
double ring_area_with_arcs(const LinearShape& s, int32_t from, int32_t to, bool with_arcs) {
  double area = ring_area(s.xy.data() + 2 * from, to - from);
  if (!with_arcs) return area;
  for (const Curve& c : s.arcs) {
    if (c.start >= from && c.start < to) area += arc_segment_area(arc_of(s, c));
  }
  return area;
}

// Gives a record its arrays. On failure the record keeps what it already has, and the caller frees
// it whole. At least one item is requested, so a null pointer means no memory even for a count of
// 0.
struct Allocation {
  sdoGEOMETRY* g;
  bool elements(int32_t n) {
    g->elements = static_cast<int32_t*>(std::calloc(static_cast<size_t>(std::max(n, 1)) * 3, sizeof(int32_t)));
    g->element_capacity = n;
    return g->elements != nullptr;
  }
  bool ordinates(int32_t n) {
    g->ordinates = static_cast<double*>(std::calloc(static_cast<size_t>(std::max(n, 1)), sizeof(double)));
    g->ordinate_capacity = n;
    return g->ordinates != nullptr;
  }
  bool measures(int32_t n) {
    g->measures = static_cast<double*>(std::calloc(static_cast<size_t>(std::max(n, 1)), sizeof(double)));
    return g->measures != nullptr;
  }
  bool ids(int32_t n) {
    g->ids = static_cast<int32_t*>(std::calloc(static_cast<size_t>(std::max(n, 1)), sizeof(int32_t)));
    return g->ids != nullptr;
  }
};

// Appends one triple; false when the array has no room left for it.
bool add_element(sdoGEOMETRY* g, int32_t offset, int32_t etype, int32_t interp) {
  if (g->element_count >= g->element_capacity) return false;
  // An element is three integers: the 1-based place of its first ordinate, its type and its
  // interpretation.
  int32_t* e = g->elements + 3 * g->element_count;
  e[0] = offset;
  e[1] = etype;
  e[2] = interp;
  ++g->element_count;
  return true;
}

// The coordinates go into the point fields and into the ordinate array alike. The result belongs
// to the caller.
sdoGEOMETRY* from_point(Reader& r, uint32_t t, bool layer_z, bool layer_m) {
  const bool z = has_z(t), m = has_m(t), ids = (t & kIds) != 0;
  sdoGEOMETRY* g = sdoGEOMETRY_Create();
  if (g == nullptr) return nullptr;
  g->point_x = r.f64();
  g->point_y = r.f64();
  if (z) g->point_z = r.f64();
  if (m) g->point_m = r.f64();
  if (ids) g->point_id = r.i32();
  // One test covers the reads above, since the reader stays failed after the first read past the
  // end.
  if (!r.ok()) {
    sdoGEOMETRY_Free(g);
    return nullptr;
  }
  g->has_z = z;
  g->has_measures = m;
  g->has_ids = ids;
  // The layer can raise the dimension: a plain point in a layer with Z gets 3001, and one in a
  // layer with Z and M gets 4001.
  g->type = ((z && m) || (layer_z && layer_m)) ? 4001 : (z || m || layer_z || layer_m) ? 3001 : 2001;
  Allocation a{g};
  if (!a.elements(1) || !a.ordinates(4)) {
    sdoGEOMETRY_Free(g);
    return nullptr;
  }
  g->ordinates[g->ordinate_count++] = g->point_x;
  g->ordinates[g->ordinate_count++] = g->point_y;
  if (z) g->ordinates[g->ordinate_count++] = g->point_z;
  if (m) g->ordinates[g->ordinate_count++] = g->point_m;
  add_element(g, 1, 1, 1);  // the one triple the array was made for
  return g;
}

// Measures go into an array beside the ordinates, so they do not raise the dimension: points with
// Z and M give type 3005. The layer's own Z and M are not taken into account.
sdoGEOMETRY* from_multipoint(Reader& r, uint32_t t, bool, bool) {
  const bool z = has_z(t), m = has_m(t), ids = (t & kIds) != 0;
  for (int i = 0; i < 4; ++i) r.f64();
  // The count is tested against 16 bytes a point, so the vector for x and y cannot be sized beyond
  // what the buffer holds.
  const int32_t n = r.count(16);
  if (!r.ok()) return nullptr;
  std::vector<double> xy(static_cast<size_t>(n) * 2), zs, ms;
  std::vector<int32_t> idv;
  for (auto& v : xy) v = r.f64();
  auto block = [&](std::vector<double>& values) {
    r.f64();
    r.f64();
    if (!r.has(static_cast<size_t>(n) * 8)) return false;
    values.resize(static_cast<size_t>(n));
    for (auto& v : values) v = r.f64();
    return true;
  };
  if ((z && !block(zs)) || (m && !block(ms))) return nullptr;
  if (ids) {
    if (!r.has(static_cast<size_t>(n) * 4)) return nullptr;
    idv.resize(static_cast<size_t>(n));
    for (auto& v : idv) v = r.i32();
  }
  if (!r.ok()) return nullptr;
  sdoGEOMETRY* g = sdoGEOMETRY_Create();
  if (g == nullptr) return nullptr;
  g->type = z ? 3005 : 2005;
  g->has_z = z;
  g->has_measures = m;
  g->has_ids = ids;
  const int32_t dim = z ? 3 : 2;
  Allocation a{g};
  bool ok = a.elements(1) && a.ordinates(dim * n);
  if (ok && m) ok = a.measures(n);
  if (ok && ids) ok = a.ids(n);
  if (!ok) {
    sdoGEOMETRY_Free(g);
    return nullptr;
  }
  // The buffer keeps x and y, Z and M in separate blocks; the record wants them vertex by vertex,
  // as x, y, z, x, y, z.
  for (int32_t i = 0; i < n; ++i) {
    const auto u = static_cast<size_t>(i);
    g->ordinates[g->ordinate_count++] = xy[2 * u];
    g->ordinates[g->ordinate_count++] = xy[2 * u + 1];
    if (z) g->ordinates[g->ordinate_count++] = zs[u];
    if (m) g->measures[u] = ms[u];
    if (ids) g->ids[u] = idv[u];
  }
  // The interpretation of a point cluster is its number of points.
  add_element(g, 1, 1, n);  // the one triple the array was made for
  return g;
}

// The ordinate dimension of a line or polygon: its own Z and M and the layer's decide.
// A measured polygon keeps its measures beside the ordinates.
int32_t linear_dimension(const LinearShape& s, bool layer_z, bool layer_m) {
  // The order of the tests matters. A line with M gets 3 and carries M as its third ordinate; a
  // polygon with M gets 2, and its measures go into their own array.
  if ((s.z && s.m) || (layer_z && layer_m)) return 4;
  if (s.m || layer_m) return s.polygon ? 2 : 3;
  if (s.z || layer_z) return 3;
  return 2;
}

// The elements and ordinates of a line or polygon, part by part, into a record whose arrays
// were sized for the shape: a part without arcs is one element, a part with arcs a compound
// element of straight runs and arc chains.
class LinearElements {
 public:
  // measure_third says what the third ordinate of a three-dimensional record is: M when true, Z
  // when false.
  LinearElements(const LinearShape& s, sdoGEOMETRY* g, int32_t dim, bool measure_third)
      : s_(s), g_(g), dim_(dim), measure_third_(measure_third), per_vertex_measures_(s.m && s.polygon) {}

  // Every part in turn; false when the elements would not fit their array.
  bool parts() {
    // The arcs of a part are those from first_arc up to end_arc. Because they are sorted, the end
    // of one part's range is the beginning of the next one's search.
    const size_t parts = s_.starts.size();
    size_t first_arc = 0;
    for (size_t p = 0; p < parts; ++p) {
      const int32_t from = s_.starts[p];
      const int32_t to = p + 1 < parts ? s_.starts[p + 1] : s_.points();
      while (first_arc < s_.arcs.size() && s_.arcs[first_arc].start < from) ++first_arc;
      size_t end_arc = first_arc;
      while (end_arc < s_.arcs.size() && s_.arcs[end_arc].start < to) ++end_arc;
      const bool ok = end_arc == first_arc ? simple_part(from, to)
                                           : compound_part(from, to, first_arc, end_arc);
      if (!ok) return false;
      first_arc = end_arc;
    }
    // The count is set once, after the last part. Until then written_ is what offsets and
    // positions are computed from.
    g_->ordinate_count = dim_ * written_;
    return true;
  }

 private:
  bool simple_part(int32_t from, int32_t to) {
    int32_t etype = 2;
    // A positive area makes an exterior ring (1003), zero or a negative one an interior ring
    // (2003).
    if (s_.polygon) etype = ring_area_with_arcs(s_, from, to, false) > 0 ? 1003 : 2003;
    // The element goes in before its points, so that offset() gives the place of its first vertex.
    if (!add_element(g_, offset(), etype, 1)) return false;
    for (int32_t i = from; i < to; ++i) point(i);
    return true;
  }

  // Arcs [k, end_arc) start inside [from, to), each at its own point.
  bool compound_part(int32_t from, int32_t to, size_t k, size_t end_arc) {
    // Take a line of points 0 to 4 with arcs at 1 and 2, in two dimensions. A run writes point 0,
    // a chain writes 1, a middle, 2 and a middle, and a run writes 3 and 4. The sub-elements start
    // at ordinates 1, 3 and 11, and the header ends up with the count 3.
    int32_t etype = 4;
    if (s_.polygon) etype = ring_area_with_arcs(s_, from, to, true) > 0 ? 1005 : 2005;
    // Remembered because the number of sub-elements is known only after the loop and is filled in
    // then.
    const int32_t header = g_->element_count;
    if (!add_element(g_, offset(), etype, 0)) return false;
    int32_t subs = 0;
    // j and k are passed by reference, and the two helpers move them on.
    for (int32_t j = from; j < to; ++subs) {
      const bool ok = k < end_arc && s_.arcs[k].start == j
                          ? arc_chain(j, k, end_arc, to)
                          : straight_run(j, k < end_arc ? s_.arcs[k].start : to);
      if (!ok) return false;
    }
    g_->elements[3 * header + 2] = subs;
    return true;
  }

  // Arcs that follow one another from point j: each one's start and middle; the part's last
  // point closes a chain that reaches it.
  bool arc_chain(int32_t& j, size_t& k, size_t end_arc, int32_t to) {
    // Type 2 with interpretation 2 is a string of arcs, three vertices to an arc with shared ends.
    if (!add_element(g_, offset(), 2, 2)) return false;
    for (; k < end_arc && s_.arcs[k].start == j; ++j, ++k) arc_start_and_middle(j, s_.arcs[k]);
    // A chain that stops earlier leaves its end point to the next sub-element, whose first vertex
    // it is; writing it here too would double it.
    if (j == to - 1) point(j++);
    return true;
  }

  // Points [j, stop) as one straight run.
  bool straight_run(int32_t& j, int32_t stop) {
    // A run without points would leave j where it is, and the loop in compound_part would not end.
    if (stop <= j || !add_element(g_, offset(), 2, 1)) return false;
    for (; j < stop; ++j) point(j);
    return true;
  }

  // Writes two vertices, the arc's start and the middle computed from its centre. The middle is
  // not a point of the shape, so its Z and M are taken halfway between the arc's ends, 10 and 20
  // giving 15, and its id is that of the start.
  void arc_start_and_middle(int32_t j, const Curve& c) {
    const sdoARC arc = arc_of(s_, c);
    const auto u = static_cast<size_t>(j);
    point(j);
    const double mz = s_.z ? s_.zs[u] + (s_.zs[u + 1] - s_.zs[u]) / 2 : 0;
    const double mm = s_.m ? s_.ms[u] + (s_.ms[u + 1] - s_.ms[u]) / 2 : 0;
    vertex(arc.mx, arc.my, mz, mm, s_.ids ? s_.idv[u] : 0);
  }

  void point(int32_t i) {
    const auto u = static_cast<size_t>(i);
    vertex(s_.xy[2 * u], s_.xy[2 * u + 1], s_.z ? s_.zs[u] : 0, s_.m ? s_.ms[u] : 0,
           s_.ids ? s_.idv[u] : 0);
  }

  // Writes one vertex at the next free place. The arrays must have been sized by alloc_linear,
  // because nothing is checked here.
  void vertex(double x, double y, double z, double m, int32_t id) {
    double* o = g_->ordinates + dim_ * written_;
    o[0] = x;
    o[1] = y;
    if (dim_ == 3) o[2] = measure_third_ ? m : z;
    if (dim_ == 4) {
      o[2] = z;
      o[3] = m;
    }
    if (per_vertex_measures_) g_->measures[written_] = m;
    if (s_.ids) g_->ids[written_] = id;
    ++written_;
  }

  // Oracle counts ordinates from 1: with dimension 3 and four vertices written, the next one
  // starts at 13.
  int32_t offset() const { return dim_ * written_ + 1; }

  const LinearShape& s_;
  sdoGEOMETRY* g_;
  const int32_t dim_;
  const bool measure_third_;
  const bool per_vertex_measures_;
  int32_t written_ = 0;  // vertices in the ordinate array
};

// A record with room for the shape's vertices (its points and one middle per arc) and its
// elements: a header per part, and within a part at most one straight run more than its arcs
// beside one chain per arc.
sdoGEOMETRY* alloc_linear(const LinearShape& s, int32_t dim) {
  sdoGEOMETRY* g = sdoGEOMETRY_Create();
  if (g == nullptr) return nullptr;
  const auto parts = static_cast<int32_t>(s.starts.size());
  const auto arcs = static_cast<int32_t>(s.arcs.size());
  // An arc adds its middle vertex to the points of the shape.
  const int32_t vertices = s.points() + arcs;
  Allocation a{g};
  // One part with two separate arcs needs a header, three runs and two chains, 6 elements, and
  // gets room for 2 + 4 + 1 = 7.
  bool ok = a.elements(2 * parts + 2 * arcs + 1) && a.ordinates(dim * vertices);
  if (ok && s.m && s.polygon) ok = a.measures(vertices);
  if (ok && s.ids) ok = a.ids(vertices);
  if (!ok) {
    sdoGEOMETRY_Free(g);
    return nullptr;
  }
  return g;
}

// Reads the shape whole before allocating, so a damaged buffer costs no record. The Z, M and id
// flags of the record are the shape's own, even where the layer raises the dimension.
sdoGEOMETRY* from_linear(Reader& r, uint32_t t, bool layer_z, bool layer_m) {
  LinearShape s;
  if (!read_linear(r, t, s)) return nullptr;
  const int32_t dim = linear_dimension(s, layer_z, layer_m);
  sdoGEOMETRY* g = alloc_linear(s, dim);
  if (g == nullptr) return nullptr;
  const bool several = s.starts.size() > 1;
  // For a polygon this is provisional: the number of parts does not tell exterior rings from
  // holes, so the type is set again below.
  g->type = dim * 1000 + (s.polygon ? (several ? 7 : 3) : (several ? 6 : 2));
  g->has_z = s.z;
  g->has_measures = s.m;
  g->has_ids = s.ids;
  LinearElements out(s, g, dim, dim == 3 && (s.m || layer_m));
  if (!out.parts()) {
    sdoGEOMETRY_Free(g);
    return nullptr;
  }
  if (s.polygon) {
    // One exterior ring with its holes is a polygon, more exterior rings a multipolygon.
    int32_t exteriors = 0;
    // Sub-elements of compound rings have type 2 and are not counted. In two dimensions a ring
    // with a hole stays 2003, and two exterior rings give 2007.
    for (int32_t e = 0; e < g->element_count; ++e) {
      const int32_t etype = g->elements[3 * e + 1];
      if (etype == 1003 || etype == 1005) ++exteriors;
    }
    g->type = dim * 1000 + (exteriors > 1 ? 7 : 3);
  }
  return g;
}

// ---- sdoGEOMETRY to shape buffer ----

struct Box {
  // Starts inside out, so the first point sets all four sides. fmin and fmax pass over a NaN when
  // the other value is a number.
  double v[4] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                 -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  void add(double x, double y) {
    v[0] = std::fmin(v[0], x);
    v[1] = std::fmin(v[1], y);
    v[2] = std::fmax(v[2], x);
    v[3] = std::fmax(v[3], y);
  }
  void finish() {
    // Nothing was added: zeros are written rather than infinities.
    if (v[0] > v[2]) std::fill(std::begin(v), std::end(v), 0.0);
  }
};

// The same for a single value; it serves the Z and M ranges.
struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double x) {
    lo = std::fmin(lo, x);
    hi = std::fmax(hi, x);
  }
  void finish() {
    if (lo > hi) lo = hi = 0;
  }
};

// Where a conversion hands its record: the caller's reusable buffer and its words.
struct Output {
  int32_t* capacity;
  void** buffer;
  int32_t* size;
  int32_t* type_word;
  int32_t* orientation;

  // Copies a finished record into the caller's buffer, which must be null or come from malloc, as
  // realloc may move it. A buffer that is large enough is used again. When memory runs out, the
  // old buffer and its capacity remain valid.
  int deliver(const Writer& w, uint32_t type) const {
    const auto n = static_cast<int32_t>(w.size());
    if (*buffer == nullptr || *capacity < n) {
      void* grown = std::realloc(*buffer, static_cast<size_t>(std::max(n, 4)));
      if (grown == nullptr) return TQ_SERVER_OUT_OF_MEMORY;
      *buffer = grown;
      *capacity = std::max(n, 4);
    }
    std::memcpy(*buffer, w.bytes().data(), static_cast<size_t>(n));
    *size = n;
    *type_word = static_cast<int32_t>(type);
    return 0;
  }
};

// An empty shape is a record of 4 bytes, a type word of 0.
int to_nil(const sdoGEOMETRY*, Output& out) {
  Writer w;
  w.u32(0);
  return out.deliver(w, 0);
}

// A collection has no shape buffer: an empty one.
int to_collection(const sdoGEOMETRY*, Output& out) {
  *out.size = 0;
  // The buffer and the type word keep what they held before, so a caller has to go by the size.
  return 0;
}

int to_point(const sdoGEOMETRY* g, Output& out) {
  const bool m = g->has_measures != 0;
  // In a 3001 point without measures the third ordinate is taken as Z, even when the flag is not
  // set.
  const bool z = g->has_z != 0 || (g->type == 3001 && !m);
  const bool ids = g->has_ids != 0;
  double x = g->point_x, y = g->point_y, zv = g->point_z, mv = g->point_m;
  // Ordinates take precedence over the point fields; these count when the array is empty. The
  // array must then hold a value for each dimension the point has.
  if (g->ordinate_count != 0) {
    const int32_t need = 2 + (z ? 1 : 0) + (m ? 1 : 0);
    if (g->ordinates == nullptr || g->ordinate_count < need) return kBadElement;
    int32_t i = 0;
    x = g->ordinates[i++];
    y = g->ordinates[i++];
    if (z) zv = g->ordinates[i++];
    if (m) mv = g->ordinates[i++];
  }
  uint32_t t = 0;
  if (ids) {
    // A point with an id needs the general type 52 with flag bits, as the older numbers have no
    // form with ids.
    t = 52u | kIds | (z ? kZ : 0u) | (m ? kM : 0u);
  } else {
    t = z && m ? 11u : m ? 21u : z ? 9u : 1u;
  }
  Writer w;
  w.u32(t);
  w.f64(x);
  w.f64(y);
  if (z) w.f64(zv);
  if (m) w.f64(mv);
  if (ids) w.i32(g->point_id);
  return out.deliver(w, t);
}

// Z comes from the type and M from the separate array, the mirror of from_multipoint.
int to_multipoint(const sdoGEOMETRY* g, Output& out) {
  const bool z = g->type == 3005;
  const bool m = g->has_measures != 0 && g->measures != nullptr;
  const bool ids = g->has_ids != 0 && g->ids != nullptr;
  const int32_t dim = z ? 3 : 2;
  if (g->ordinate_count < 0 || (g->ordinate_count > 0 && g->ordinates == nullptr)) return kBadElement;
  // Ordinates beyond the last whole vertex are left out.
  const int32_t n = g->ordinate_count / dim;
  uint32_t t = 0;
  if (ids) {
    t = 53u | kIds | (z ? kZ : 0u) | (m ? kM : 0u);
  } else {
    t = z && m ? 18u : z ? 20u : m ? 28u : 8u;
  }
  // The box and the ranges stand before the values in the buffer, so they are worked out in a pass
  // of their own.
  Box box;
  Range zr, mr;
  for (int32_t i = 0; i < n; ++i) {
    box.add(g->ordinates[dim * i], g->ordinates[dim * i + 1]);
    if (z) zr.add(g->ordinates[dim * i + 2]);
    if (m) mr.add(g->measures[i]);
  }
  box.finish();
  zr.finish();
  mr.finish();
  Writer w;
  w.u32(t);
  for (double v : box.v) w.f64(v);
  w.i32(n);
  for (int32_t i = 0; i < n; ++i) {
    w.f64(g->ordinates[dim * i]);
    w.f64(g->ordinates[dim * i + 1]);
  }
  if (z) {
    w.f64(zr.lo);
    w.f64(zr.hi);
    for (int32_t i = 0; i < n; ++i) w.f64(g->ordinates[dim * i + 2]);
  }
  if (m) {
    w.f64(mr.lo);
    w.f64(mr.hi);
    for (int32_t i = 0; i < n; ++i) w.f64(g->measures[i]);
  }
  if (ids) {
    for (int32_t i = 0; i < n; ++i) w.i32(g->ids[i]);
  }
  return out.deliver(w, t);
}

bool is_compound(int32_t etype) { return etype == 4 || etype == 5 || etype == 1005 || etype == 2005; }
bool is_simple_linear(int32_t etype) {
  return etype == 2 || etype == 3 || etype == 1003 || etype == 2003;
}

// Checks every triple before anything is read: offsets rise, start on a vertex and lie in the
// ordinates; a compound header's count stays within the array and its sub-elements are
// straight runs or arcs.
bool elements_fit(const sdoGEOMETRY* g, int32_t dim) {
  // The counts and pointers are tested first, since the loop below relies on them.
  if (g->element_count < 0 || g->ordinate_count < 0) return false;
  if (g->element_count > 0 && g->elements == nullptr) return false;
  if (g->ordinate_count > 0 && g->ordinates == nullptr) return false;
  if (g->ordinate_count % dim != 0) return false;
  int32_t prev = 0;
  for (int32_t i = 0; i < g->element_count; ++i) {
    const int32_t* e = g->elements + 3 * i;
    // Equal offsets are allowed, because a compound header shares its offset with its first
    // sub-element. With dimension 3 the offsets 1, 4 and 7 begin a vertex; 5 does not.
    if (e[0] < 1 || e[0] < prev || e[0] > g->ordinate_count || (e[0] - 1) % dim != 0) return false;
    prev = e[0];
    if (is_compound(e[1])) {
      // Compared with the elements that follow: with four elements, a header at index 1 may
      // announce at most two.
      if (e[2] < 0 || e[2] > g->element_count - 1 - i) return false;
      for (int32_t k = 1; k <= e[2]; ++k) {
        const int32_t interp = g->elements[3 * (i + k) + 2];
        if (interp != 1 && interp != 2) return false;
      }
    }
  }
  return true;
}

// The shape buffer of a line or polygon record, gathered element by element: straight runs,
// rectangles (two corners become a closed ring of five points), arc strings (three vertices
// per arc, shared ends, each arc a curve record at its start) and compound elements of runs
// and arc strings. Other element types give an empty part.
class LinearBuffer {
 public:
  // A third ordinate is Z in a polygon, whose measures are kept in their own array, and in a line
  // without measures. In a line with measures it is M. The record must have passed elements_fit
  // and must outlive this object.
  LinearBuffer(const sdoGEOMETRY* g, int32_t dim, bool polygon)
      : g_(g),
        dim_(dim),
        polygon_(polygon),
        m_(g->has_measures != 0),
        z_(dim == 4 || (dim == 3 && (polygon || !m_))),
        ids_(g->has_ids != 0 && g->ids != nullptr),
        m_from_array_(m_ && g->measures != nullptr),
        vertex_count_(g->ordinate_count / dim) {}

  // Every element in turn; *orientation 1 when a polygon uses element type 3 or 5. False for
  // an element that cannot be converted.
  bool elements(int32_t* orientation) {
    for (int32_t i = 0; i < g_->element_count;) {
      const int32_t etype = g_->elements[3 * i + 1];
      // The part's start is noted before its points are added, so it is the index of its first
      // point.
      starts_.push_back(written());
      if (polygon_ && (etype == 3 || etype == 5)) *orientation = 1;
      int32_t next = i + 1;
      if (is_simple_linear(etype)) {
        if (!simple_element(i)) return false;
      } else if (is_compound(etype)) {
        if (!compound_element(i)) return false;
        // The sub-elements were converted together with their header; without this step they would
        // become parts of their own.
        next = i + g_->elements[3 * i + 2] + 1;
      }
      i = next;
    }
    return true;
  }

  // Writes the record and gives its type word.
  uint32_t write(Writer& w) {
    // Is called after elements(), when the box and ranges are complete. The sections follow in the
    // order in which read_linear reads them.
    box_.finish();
    zr_.finish();
    mr_.finish();
    const uint32_t t = type_word();
    w.u32(t);
    for (double v : box_.v) w.f64(v);
    w.i32(static_cast<int32_t>(starts_.size()));
    w.i32(written());
    for (int32_t s : starts_) w.i32(s);
    for (double v : xy_) w.f64(v);
    const auto values = [&w](const Range& r, const std::vector<double>& vs) {
      w.f64(r.lo);
      w.f64(r.hi);
      for (double v : vs) w.f64(v);
    };
    if (z_) values(zr_, zs_);
    if (m_) values(mr_, ms_);
    if (ids_) {
      for (int32_t v : idv_) w.i32(v);
    }
    // The section, with its count, is left out when there are no arcs; type_word sets kCurves by
    // the same test, so a reader knows whether to expect it.
    if (!curves_.empty()) {
      w.i32(static_cast<int32_t>(curves_.size()));
      for (const Curve& c : curves_) {
        w.i32(c.start);
        w.i32(c.segment);
        w.f64(c.cx);
        w.f64(c.cy);
        w.i32(c.flags);
      }
    }
    return t;
  }

 private:
  // Shapes without arcs or ids get the older numbers, the others a general type with flags. A line
  // with M and an arc gives 0x32 with kM and kCurves, 0x60000032.
  uint32_t type_word() const {
    if (curves_.empty() && !ids_) {
      if (polygon_) return z_ && m_ ? 15u : z_ ? 19u : m_ ? 25u : 5u;
      return z_ && m_ ? 13u : z_ ? 10u : m_ ? 23u : 3u;
    }
    uint32_t t = polygon_ ? 0x33u : 0x32u;
    if (z_) t |= kZ;
    if (m_) t |= kM;
    if (ids_) t |= kIds;
    if (!curves_.empty()) t |= kCurves;
    return t;
  }

  bool simple_element(int32_t i) {
    // An element ends where the next one starts, so to is one past its last vertex.
    const int32_t from = first_vertex(i), to = first_vertex(i + 1);
    switch (g_->elements[3 * i + 2]) {
      case 1: run(from, to); return true;
      case 3: return rectangle(from, to);
      case 2: case 4: return arc_string(from, to - 1, true);
      default: return true;
    }
  }

  // Sub-elements i+1 .. i+count: straight runs, and arc strings that end at the next
  // sub-element's first vertex, which that one writes (the last one writes its own end).
  bool compound_element(int32_t i) {
    const int32_t subs = g_->elements[3 * i + 2];
    for (int32_t k = 1; k <= subs; ++k) {
      const int32_t e = i + k;
      const int32_t from = first_vertex(e), to = first_vertex(e + 1);
      if (g_->elements[3 * e + 2] == 1) {
        run(from, to);
        continue;
      }
      const bool last = k == subs;
      // An arc string needs its end point to compute the last arc. With its first vertex at 1 and
      // the next sub-element at 5 it covers 1 to 5, two arcs, and leaves vertex 5 to be written by
      // that sub-element.
      const int32_t end = last ? to - 1 : to;
      if (end >= vertex_count_ || !arc_string(from, end, last)) return false;
    }
    return true;
  }

  void run(int32_t from, int32_t to) {
    for (int32_t v = from; v < to; ++v) vertex(v);
  }

  bool rectangle(int32_t from, int32_t to) {
    // Corners (0,0) and (4,3) become (0,0), (0,3), (4,3), (4,0), (0,0), a closed clockwise ring.
    // The added points take Z, M and id from one of the two corners.
    if (to - from < 2) return false;
    const int32_t a = from, b = from + 1;
    const double x1 = x(a), y1 = y(a), x2 = x(b), y2 = y(b);
    put(x1, y1, a);
    put(x1, y2, a);
    put(x2, y2, b);
    put(x2, y1, b);
    put(x1, y1, a);
    return true;
  }

  // Vertices [v0, v_end], three per arc with shared ends; the final end only when write_end.
  bool arc_string(int32_t v0, int32_t v_end, bool write_end) {
    // n arcs with shared ends have 2n + 1 vertices, so an even number or fewer than three is
    // refused.
    const int32_t len = v_end - v0 + 1;
    if (len < 3 || len % 2 == 0) return false;
    for (int32_t v = v0; v + 2 <= v_end; v += 2) {
      const sdoARC arc = arc_from_points(x(v), y(v), x(v + 1), y(v + 1), x(v + 2), y(v + 2));
      // Must come before vertex(v): written() is then the index the arc's start point is about to
      // get.
      curves_.push_back({written(), 1, arc.cx, arc.cy, arc.flags});
      vertex(v);
      // An arc can bulge beyond its end points, and the box has to cover that too. The middle
      // vertex itself is not written; the curve record stands for it.
      arc_extent(arc, box_.v);
    }
    if (write_end) vertex(v_end);
    return true;
  }

  void vertex(int32_t v) { put(x(v), y(v), v); }

  // One point of the buffer; its Z, M and id come from vertex owner.
  void put(double px, double py, int32_t owner) {
    // The Z, M and id lists grow together with the points and keep the same length, which the
    // record needs, as it holds a single point count.
    xy_.push_back(px);
    xy_.push_back(py);
    box_.add(px, py);
    if (z_) {
      zs_.push_back(g_->ordinates[dim_ * owner + 2]);
      zr_.add(zs_.back());
    }
    if (m_) {
      ms_.push_back(measure(owner));
      mr_.add(ms_.back());
    }
    if (ids_) idv_.push_back(g_->ids[owner]);
  }

  double measure(int32_t v) const {
    // Without an array the measure is the last ordinate of the vertex, the third of three or the
    // fourth of four. A two-dimensional record without an array gives 0.
    if (m_from_array_) return g_->measures[v];
    return dim_ >= 3 ? g_->ordinates[dim_ * v + dim_ - 1] : 0.0;
  }
  double x(int32_t v) const { return g_->ordinates[dim_ * v]; }
  double y(int32_t v) const { return g_->ordinates[dim_ * v + 1]; }
  int32_t written() const { return static_cast<int32_t>(xy_.size() / 2); }
  // First vertex of element i, or the end of the ordinates.
  int32_t first_vertex(int32_t i) const {
    // Turns a 1-based ordinate offset into a vertex index: 13 with dimension 3 is vertex 4.
    return i < g_->element_count ? (g_->elements[3 * i] - 1) / dim_ : vertex_count_;
  }

  const sdoGEOMETRY* g_;
  const int32_t dim_;
  const bool polygon_, m_, z_, ids_, m_from_array_;
  const int32_t vertex_count_;
  std::vector<int32_t> starts_;
  std::vector<double> xy_, zs_, ms_;
  std::vector<int32_t> idv_;
  std::vector<Curve> curves_;
  Box box_;
  Range zr_, mr_;
};

// The record is checked, then gathered, and delivered last, so a refused element leaves the
// caller's buffer alone.
int to_linear(const sdoGEOMETRY* g, Output& out) {
  const int32_t dim = g->type / 1000;
  const int32_t kind = g->type % 1000;
  if (dim < 2 || dim > 4 || !elements_fit(g, dim)) return kBadElement;
  LinearBuffer shape(g, dim, kind == 3 || kind == 7);
  if (!shape.elements(out.orientation)) return kBadElement;
  Writer w;
  const uint32_t t = shape.write(w);
  return out.deliver(w, t);
}

// A shape without points still takes its dimension from the layer.
sdoGEOMETRY* from_nil(Reader&, uint32_t, bool layer_z, bool layer_m) {
  sdoGEOMETRY* g = sdoGEOMETRY_Create();
  if (g != nullptr) g->type = layer_z && layer_m ? 4000 : (layer_z || layer_m) ? 3000 : 2000;
  return g;
}

// The shape kinds a shape buffer converts from, each with its reader.
struct ShapeKind {
  // A kind without a row, such as a multipatch, has no converter, and the caller gets null.
  Kind kind;
  sdoGEOMETRY* (*convert)(Reader& r, uint32_t type_word, bool layer_z, bool layer_m);
};
constexpr ShapeKind kShapeKinds[] = {
    {Kind::kNil, from_nil},       {Kind::kPoint, from_point}, {Kind::kMultipoint, from_multipoint},
    {Kind::kLine, from_linear},   {Kind::kPolygon, from_linear},
};

// The SDO_GTYPE kinds (the type's last digit) a record converts from, with the ordinate
// dimensions (the type's first digit, 2 to 4) each takes.
struct SdoKind {
  int32_t kind;
  // Indexed by dimension minus 2.
  bool dims[3];
  int (*convert)(const sdoGEOMETRY* g, Output& out);
};
constexpr SdoKind kSdoKinds[] = {
    {0, {true, true, true}, to_nil},        {1, {true, true, true}, to_point},
    {2, {true, true, true}, to_linear},     {3, {true, true, true}, to_linear},
    {4, {true, true, true}, to_collection}, {5, {true, true, false}, to_multipoint},
    {6, {true, true, true}, to_linear},     {7, {true, true, true}, to_linear},
};

// Reverses vertices [from, to) in place, dim values moved as one.
void reverse_vertices(double* ordinates, int32_t dim, int32_t from, int32_t to) {
  // Whole vertices change places, so the order of x, y, Z and M inside a vertex stays as it was.
  for (int32_t a = from, b = to - 1; a < b; ++a, --b) {
    for (int32_t d = 0; d < dim; ++d) std::swap(ordinates[dim * a + d], ordinates[dim * b + d]);
  }
}

}  // namespace
}  // namespace vek::sdo

using namespace vek::sdo;

// The zeroed record has null arrays and counts of 0, which lets sdoGEOMETRY_Free take a record at
// whatever stage its construction stopped.
extern "C" sdoGEOMETRY* sdoGEOMETRY_Create(void) {
  return static_cast<sdoGEOMETRY*>(std::calloc(1, sizeof(sdoGEOMETRY)));
}

extern "C" void sdoGEOMETRY_Free(sdoGEOMETRY* g) {
  if (g == nullptr) return;
  std::free(g->elements);
  std::free(g->ordinates);
  std::free(g->measures);
  std::free(g->ids);
  std::free(g);
}

// Returns a record the caller releases with sdoGEOMETRY_Free. Null stands alike for a short or
// damaged buffer, a kind without a converter, and no memory.
extern "C" sdoGEOMETRY* sdoGEOMETRY_FromShapeBuffer(const void* buffer, int32_t size,
                                                    int32_t layer_z, int32_t layer_m) {
  Reader r(buffer, size);
  const uint32_t t = r.u32();
  if (!r.ok()) return nullptr;
  const Kind kind = kind_of(t);
  for (const ShapeKind& k : kShapeKinds) {
    if (k.kind == kind) return k.convert(r, t, layer_z != 0, layer_m != 0);
  }
  return nullptr;
}

// Returning 0 does not prove that a record was written: a type outside the table, or a dimension
// its row does not take, leaves buffer, size and type word as they were.
extern "C" int sdoGEOMETRY_ToShapeBuffer(const sdoGEOMETRY* g, int32_t* capacity, void** buffer,
                                         int32_t* size, int32_t* type_word, int32_t* orientation) {
  if (g == nullptr || capacity == nullptr || buffer == nullptr || size == nullptr ||
      type_word == nullptr || orientation == nullptr) {
    return TQ_NULL_ARGUMENT;
  }
  *orientation = 0;
  // 3007 splits into dimension 3 and kind 7.
  const int32_t dim = g->type / 1000, kind = g->type % 1000;
  if (dim < 2 || dim > 4) return 0;  // not converted: the caller's buffer stays as it was
  Output out{capacity, buffer, size, type_word, orientation};
  for (const SdoKind& k : kSdoKinds) {
    if (k.kind == kind) return k.dims[dim - 2] ? k.convert(g, out) : 0;
  }
  return 0;
}

// Turns each ring round in place. A simple ring needs its vertices reversed and keeps its triple.
// In a compound ring the sub-elements change order as well, so their offsets and interpretations
// are worked out again. Elements that are not rings are refused.
extern "C" int sdoGEOMETRY_ReverseOrientation(sdoGEOMETRY* g) {
  if (g == nullptr) return TQ_NULL_ARGUMENT;
  const int32_t dim = g->type / 1000;
  if (dim < 2 || dim > 4 || !elements_fit(g, dim)) return kBadElement;
  const int32_t vertex_count = g->ordinate_count / dim;
  auto first_vertex = [&](int32_t i) {
    return i < g->element_count ? (g->elements[3 * i] - 1) / dim : vertex_count;
  };
  for (int32_t i = 0; i < g->element_count;) {
    int32_t* e = g->elements + 3 * i;
    if (e[1] == 1003 || e[1] == 2003) {
      reverse_vertices(g->ordinates, dim, first_vertex(i), first_vertex(i + 1));
      ++i;
    } else if (e[1] == 1005 || e[1] == 2005) {
      const int32_t subs = e[2];
      const int32_t from = first_vertex(i);
      const int32_t to = first_vertex(i + subs + 1);
      // Each sub-element's run counts its vertices up to and including the shared end point
      // (the compound's last one reaches its end).
      std::vector<int32_t> runs, interps;
      // Lengths and interpretations are saved before the loop below overwrites the triples they
      // come from.
      for (int32_t k = 1; k <= subs; ++k) {
        const int32_t a = first_vertex(i + k);
        const int32_t b = k < subs ? first_vertex(i + k + 1) + 1 : to;
        runs.push_back(b - a);
        interps.push_back(g->elements[3 * (i + k) + 2]);
      }
      reverse_vertices(g->ordinates, dim, from, to);
      // Take six vertices in two dimensions, a straight run from 0 and an arc from 3. The run
      // lengths are 4 and 3. Reversed, the arc comes first at vertex 0 and the straight run starts
      // at 0 + 3 - 1 = 2, so the offsets are 1 and 5. One is subtracted because neighbours share a
      // vertex.
      int32_t at = from;
      for (int32_t k = 0; k < subs; ++k) {
        const auto src = static_cast<size_t>(subs - 1 - k);
        int32_t* sub = g->elements + 3 * (i + 1 + k);
        sub[0] = dim * at + 1;
        sub[2] = interps[src];
        at += runs[src] - 1;
      }
      i += subs + 1;
    } else {
      return kBadElement;
    }
  }
  return 0;
}

// Replaces the arcs of a line or polygon by points along them. Returns a block from malloc that
// the caller frees, or null with a copy size of 0 when there is no curve section or the shape
// cannot be read.
extern "C" void* db_sqltype_densify_curves(const void* buffer, int32_t size, int32_t* copy_size) {
  if (copy_size != nullptr) *copy_size = 0;
  Reader r(buffer, size);
  const uint32_t t = r.u32();
  const Kind kind = kind_of(t);
  if (!r.ok() || (kind != Kind::kLine && kind != Kind::kPolygon) || (t & kCurves) == 0) {
    return nullptr;
  }
  LinearShape s;
  if (!read_linear(r, t, s) || !finite_plane(s)) return nullptr;
  // Two degrees in radians, the spacing aimed at.
  constexpr double kStep = 2 * std::numbers::pi / 180;
  const int32_t n = s.points();
  std::vector<int32_t> starts;
  std::vector<double> xy;
  size_t k = 0;
  const auto parts = static_cast<int32_t>(s.starts.size());
  for (int32_t p = 0; p < parts; ++p) {
    const int32_t from = s.starts[static_cast<size_t>(p)];
    const int32_t to = p + 1 < parts ? s.starts[static_cast<size_t>(p) + 1] : n;
    // Parts grow by the added points, so the starts are counted anew from what has been written.
    starts.push_back(static_cast<int32_t>(xy.size() / 2));
    for (int32_t i = from; i < to; ++i) {
      while (k < s.arcs.size() && s.arcs[k].start < i) ++k;
      const auto u = static_cast<size_t>(i);
      // The arc must end inside its own part; at the part's last point the next point belongs to
      // another one.
      if (k < s.arcs.size() && s.arcs[k].start == i && i + 1 < to) {
        const sdoARC arc = arc_of(s, s.arcs[k]);
        const double span = std::fabs(arc.end_angle - arc.start_angle);
        // Checked before the cast below, since converting a NaN or a huge value to an integer is
        // undefined.
        if (!std::isfinite(span) || span > 4 * std::numbers::pi) return nullptr;
        // The number of whole steps is rounded down and the step widened to match: 91 degrees give
        // 45 steps of about 2.02 degrees.
        int32_t w = static_cast<int32_t>(span / kStep);
        const double step = w > 0 ? span / w : 0;
        // With fewer than two steps the loop below adds nothing, and a very short arc becomes its
        // chord.
        w = std::max(w, 2);
        // Flag 8 makes the angle grow from the start, which is anticlockwise; without it the angle
        // shrinks.
        const double d = (arc.flags & 8) != 0 ? 1 : -1;
        // The start is copied from the shape and not computed, so it stays exact. The end is
        // written when the loop reaches the next point.
        xy.push_back(s.xy[2 * u]);
        xy.push_back(s.xy[2 * u + 1]);
        for (int32_t j = 1; j <= w - 2; ++j) {
          const double angle = arc.start_angle + j * step * d;
          xy.push_back(arc.cx + arc.radius * std::cos(angle));
          xy.push_back(arc.cy + arc.radius * std::sin(angle));
        }
      } else {
        xy.push_back(s.xy[2 * u]);
        xy.push_back(s.xy[2 * u + 1]);
      }
    }
  }
  Writer w;
  w.u32(t);
  for (double v : s.box) w.f64(v);
  w.i32(parts);
  w.i32(static_cast<int32_t>(xy.size() / 2));
  for (int32_t st : starts) w.i32(st);
  for (double v : xy) w.f64(v);
  void* copy = std::malloc(w.size());
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, w.bytes().data(), w.size());
  if (copy_size != nullptr) *copy_size = static_cast<int32_t>(w.size());
  return copy;
}

// Reverses the bytes of each value in place, walking the record by its own counts. Direction 0
// means the buffer is in host order now, another value that it will be afterwards. On failure the
// values before the bad place have already been swapped, so the buffer is in mixed order.
extern "C" int db_sqltype_swap_shape_buffer(void* buffer, int32_t size, int32_t direction) {
  if (buffer == nullptr || size < 4) return kBadElement;
  auto* p = static_cast<unsigned char*>(buffer);
  const auto limit = static_cast<size_t>(size);
  size_t pos = 0;
  bool ok = true;
  // Swaps one unit of n bytes; read_before: the value is read in host order before the swap.
  auto swap = [&](size_t n, int64_t* value) {
    if (!ok || limit - pos < n) {
      ok = false;
      return;
    }
    // The type word and the counts steer the walk and have to be read in host order, which means
    // before the swap in this direction and after it in the other.
    if (value != nullptr && direction == 0) {
      int32_t v;
      std::memcpy(&v, p + pos, 4);
      *value = v;
    }
    std::reverse(p + pos, p + pos + n);
    if (value != nullptr && direction != 0) {
      int32_t v;
      std::memcpy(&v, p + pos, 4);
      *value = v;
    }
    pos += n;
  };
  int64_t tv = 0;
  swap(4, &tv);
  // With the Z flag the word is a negative integer; the cast brings back its 32 bits, flags
  // included.
  const auto t = static_cast<uint32_t>(tv);
  const Kind kind = kind_of(t);
  const bool z = has_z(t), m = has_m(t), ids = (t & kIds) != 0;
  auto doubles = [&](int64_t n) {
    for (int64_t i = 0; ok && i < n; ++i) swap(8, nullptr);
  };
  auto ints = [&](int64_t n) {
    for (int64_t i = 0; ok && i < n; ++i) swap(4, nullptr);
  };
  auto counted = [&](int64_t& n, size_t item) {
    swap(4, &n);
    // Keeps a false count from driving the loops, and makes sure that item bytes for each entry
    // are still there.
    if (n < 0 || static_cast<uint64_t>(n) > (limit - pos) / item) ok = false;
  };
  if (kind == Kind::kPoint) {
    doubles(2 + (z ? 1 : 0) + (m ? 1 : 0));
    if (ids) ints(1);
  } else if (kind == Kind::kMultipoint) {
    doubles(4);
    int64_t n = 0;
    counted(n, 16);
    doubles(2 * n);
    // The two extra doubles are the range that stands before the values.
    if (z) doubles(2 + n);
    if (m) doubles(2 + n);
    if (ids) ints(n);
  } else if (kind == Kind::kLine || kind == Kind::kPolygon || kind == Kind::kMultipatch) {
    doubles(4);
    int64_t parts = 0, n = 0;
    counted(parts, 4);
    counted(n, 16);
    ints(parts);
    doubles(2 * n);
    if (z) doubles(2 + n);
    if (m) doubles(2 + n);
    if (ids) ints(n);
    if ((t & kCurves) != 0) {
      int64_t c = 0;
      counted(c, kCurveRecordSize);
      // The fields of a curve record differ in width, so a record is swapped field by field and
      // not as one block.
      for (int64_t i = 0; ok && i < c; ++i) {
        ints(2);
        doubles(2);
        ints(1);
      }
    }
  }
  return ok ? 0 : kBadElement;
}

// The client's shapes, coordinate references and annotation, each result compared with GEOS
// or PROJ called directly on the same coordinates.
#include <geos_c.h>
#include <proj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vek/vek_codes.h"
#include "vekapi/tq_api.h"

namespace {

using Ring = std::vector<SG_POINT>;
using Part = std::vector<Ring>;  // lines and points: one ring per part

// The kind picks the client's generate call and the text wkt writes. Both line kinds become a
// MULTILINESTRING there, and read_back gives kLine for either, so a simple line can be told apart
// only by its type code.
enum class Kind { kPoint, kLine, kSimpleLine, kPolygon };

// GEOS of the test itself, reading the well-known text of the coordinates.
struct Geos {
  // One GEOS context serves every geometry of the tests. A geometry has to be destroyed with the
  // handle it was made with, which is why GeomDel goes back to geos() for it.
  GEOSContextHandle_t h = GEOS_init_r();
  ~Geos() { GEOS_finish_r(h); }
  // The geometry returned belongs to the caller, who wraps it in Geom. It is null when GEOS cannot
  // parse the text, so a test on generated text checks for null before using it.
  GEOSGeometry* read(const std::string& wkt) const {
    GEOSWKTReader* r = GEOSWKTReader_create_r(h);
    GEOSGeometry* g = GEOSWKTReader_read_r(h, r, wkt.c_str());
    GEOSWKTReader_destroy_r(h, r);
    return g;
  }
};
// The static is built at the first call and closed at program exit, so each Geom has to be gone by
// then. None is held in a global.
Geos& geos() {
  static Geos g;
  return g;
}
struct GeomDel {
  void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(geos().h, g); }
};
using Geom = std::unique_ptr<GEOSGeometry, GeomDel>;

// Writes one ring as WKT coordinates in parentheses: {0,0},{0,10} gives "(0 0, 0 10)". It does not
// close the ring, so a polygon's rings must arrive with their first point repeated at the end.
std::string ring_text(const Ring& r) {
  std::ostringstream o;
  // Seventeen significant digits bring any double back unchanged from text. With the default of
  // six, 2146483.647 would reach GEOS rounded, and the comparison would measure the text instead
  // of the client.
  o.precision(17);
  o << "(";
  for (size_t i = 0; i < r.size(); ++i) o << (i ? ", " : "") << r[i].x << " " << r[i].y;
  o << ")";
  return o.str();
}

// Writes the multi-part form even for a single part, so that member p - 1 of the GEOS geometry is
// part p of the client's shape. The per-part comparison in the first test depends on this.
std::string wkt(Kind kind, const std::vector<Part>& parts) {
  if (parts.empty()) return "GEOMETRYCOLLECTION EMPTY";
  std::string s;
  if (kind == Kind::kPoint) {
    s = "MULTIPOINT (";
    bool first = true;
    for (const Part& p : parts) {
      // Only the first ring of a point part is read, so each part must have one. Every point in it
      // becomes a member of its own, and the parts' boundaries vanish from the text.
      for (const SG_POINT& pt : p[0]) {
        s += (first ? "" : ", ") + ring_text({pt});
        first = false;
      }
    }
    return s + ")";
  }
  s = kind == Kind::kPolygon ? "MULTIPOLYGON (" : "MULTILINESTRING (";
  for (size_t i = 0; i < parts.size(); ++i) {
    s += i ? ", " : "";
    // A polygon needs one more level of parentheses around its rings. Without it, as for lines,
    // each ring of a part is a line of its own, so a line part of two rings would count as two
    // members.
    if (kind == Kind::kPolygon) s += "(";
    for (size_t r = 0; r < parts[i].size(); ++r) s += (r ? ", " : "") + ring_text(parts[i][r]);
    if (kind == Kind::kPolygon) s += ")";
  }
  return s + ")";
}

struct ShapeDel {
  void operator()(TQS_COMP_FEATURE* s) const { TQ_shape_free(s); }
};
using Shape = std::unique_ptr<TQS_COMP_FEATURE, ShapeDel>;
struct RefDel {
  void operator()(COORDREF* c) const { TQ_coordref_free(c); }
};
using Ref = std::unique_ptr<COORDREF, RefDel>;

// Thousandths on a plane from -1000: every coordinate below is exact in system units.
Ref plane_ref(double origin = -1000.0, double units = 1000.0) {
  // c stays null if the create call fails, and Ref then frees nothing.
  COORDREF* c = nullptr;
  // These helpers return a value, and gtest's ASSERT macros work only in functions returning void.
  // EXPECT records the failure and the helper carries on.
  EXPECT_EQ(TQ_coordref_create(&c), 0);
  // The same origin serves x and y. Z and M keep their own fixed grid below, whatever the
  // arguments, so two plane_refs with different arguments differ in their x and y grid alone.
  EXPECT_EQ(TQ_coordref_set_xy(c, origin, origin, units), 0);
  EXPECT_EQ(TQ_coordref_set_z(c, -1000.0, 1000.0), 0);
  EXPECT_EQ(TQ_coordref_set_m(c, -1000.0, 1000.0), 0);
  return Ref(c);
}

// ref may be null. The tests do that for shapes that take their content, reference included, from
// a later call such as TQ_shape_duplicate or TQ_shape_change_coordref.
Shape new_shape(const COORDREF* ref) {
  TQS_COMP_FEATURE* s = nullptr;
  EXPECT_EQ(TQ_shape_create(ref, &s), 0);
  return Shape(s);
}

// Flattens the parts into the one point array the client takes. z and m, when given, must hold one
// value per point in the same order, and null means the shape has no such values. Returns the
// client's code, so refusals can be tested too.
int generate(Kind kind, const std::vector<Part>& parts, const std::vector<double>* z,
             const std::vector<double>* m, TQS_COMP_FEATURE* shape) {
  std::vector<SG_POINT> pts;
  std::vector<int32_t> offsets;
  for (const Part& p : parts) {
    // The offset is noted before the part's points go in, so it is the index of its first point.
    // Only parts get offsets: {kSquare, kHole}, {kFar} gives 0 and 10 for 15 points, and the
    // hole's start at 5 is not passed, only implied by the closed ring before it.
    offsets.push_back(static_cast<int32_t>(pts.size()));
    for (const Ring& r : p) pts.insert(pts.end(), r.begin(), r.end());
  }
  const auto n = static_cast<int32_t>(pts.size());
  const auto np = static_cast<int32_t>(offsets.size());
  const double* zp = z ? z->data() : nullptr;
  const double* mp = m ? m->data() : nullptr;
  switch (kind) {
    case Kind::kPoint:
      return TQ_shape_generate_point(n, pts.data(), zp, mp, shape);
    case Kind::kLine:
      return TQ_shape_generate_line(n, np, offsets.data(), pts.data(), zp, mp, shape);
    case Kind::kSimpleLine:
      return TQ_shape_generate_simple_line(n, np, offsets.data(), pts.data(), zp, mp, shape);
    default:
      return TQ_shape_generate_polygon(n, np, offsets.data(), pts.data(), zp, mp, shape);
  }
}

// The shape's own coordinates as GEOS reads them back.
Geom read_back(const TQS_COMP_FEATURE* shape) {
  int32_t type = 0, parts = 0, rings = 0, n = 0;
  EXPECT_EQ(TQ_shape_get_type(shape, &type), 0);
  EXPECT_EQ(TQ_shape_get_num_parts(shape, &parts, &rings), 0);
  // Part 0 and subpart 0 ask for the count over the whole shape.
  EXPECT_EQ(TQ_shape_get_num_points(shape, 0, 0, &n), 0);
  // A nil shape reads back as an empty collection, the same text wkt gives for no parts, so it can
  // be compared with an empty GEOS result.
  if (n == 0) return Geom(geos().read("GEOMETRYCOLLECTION EMPTY"));
  std::vector<SG_POINT> pts(static_cast<size_t>(n));
  std::vector<int32_t> po(static_cast<size_t>(parts)), ro(static_cast<size_t>(rings));
  EXPECT_EQ(TQ_shape_get_all_points(shape, 1, po.data(), ro.data(), pts.data(), nullptr, nullptr),
            0);
  // The point count is added as an end mark to both offset lists, so the last ring and the last
  // part end like any other. For 15 points, rings 0, 5, 10 become 0, 5, 10, 15 and parts 0, 10
  // become 0, 10, 15.
  ro.push_back(n);
  po.push_back(n);
  std::vector<Part> out;
  size_t r = 0;
  for (size_t p = 0; p + 1 < po.size(); ++p) {
    Part part;
    // r runs on across the parts and is never reset: each part takes the rings that start before
    // the next part does. With the offsets above, part one takes the rings at 0 and 5 and part two
    // the ring at 10.
    while (r + 1 < ro.size() && ro[r] < po[p + 1]) {
      part.emplace_back(pts.begin() + ro[r], pts.begin() + ro[r + 1]);
      ++r;
    }
    out.push_back(part);
  }
  // Only the low byte is compared, with the single-part codes, so a multi-part type must share
  // that byte with its single form to be read back as the right kind. What is neither point nor
  // area is read as lines.
  const int k = type & 0xff;
  const Kind kind = k == SG_POINT_SHAPE  ? Kind::kPoint
                    : k == SG_AREA_SHAPE ? Kind::kPolygon
                                         : Kind::kLine;
  return Geom(geos().read(wkt(kind, out)));
}

// Area of the symmetric difference (areas) or its length (lines), or the distance apart of
// point sets: 0 for the same point set.
double mismatch(const GEOSGeometry* a, const GEOSGeometry* b) {
  GEOSContextHandle_t h = geos().h;
  // The symmetric difference holds what lies in just one of the two, so direction, starting point
  // and extra vertices on a straight edge do not count. Tests that care about vertices or parts
  // compare those counts separately.
  Geom d(GEOSSymDifference_r(h, a, b));
  double v = 0;
  // The measure follows the higher dimension of the two inputs, not that of their difference. For
  // areas, a stray line or point left over adds nothing. If one side is empty, the whole area or
  // length of the other is returned.
  switch (std::max(GEOSGeom_getDimensions_r(h, a), GEOSGeom_getDimensions_r(h, b))) {
    case 2:
      GEOSArea_r(h, d.get(), &v);
      return v;
    case 1:
      GEOSLength_r(h, d.get(), &v);
      return v;
    default:
      // Point sets, and two empty geometries, get a flag instead of a measure: 0 when nothing
      // differs, otherwise 1. Any tolerance below 1 therefore demands exactly the same points.
      return GEOSisEmpty_r(h, d.get()) ? 0.0 : 1.0;
  }
}

// One input for generate with what the client must report about the shape made from it.
struct GenCase {
  const char* name;
  Kind kind;
  std::vector<Part> parts;
  // Whether Z and measures are passed, and so whether the shape must say it has them.
  bool z, m;
  // The expected type code, number of parts and number of rings over all parts. A line or point
  // part counts as one ring.
  int32_t type, parts_count, subparts;
};

// The outer rings run clockwise and the hole counterclockwise, each closed by its first point. The
// areas are 100, 4 and 25, so square, hole and far part together measure 121. kFar starts at x =
// 20, clear of the square.
const Ring kSquare{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
const Ring kHole{{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}};
const Ring kFar{{20, 0}, {20, 5}, {25, 5}, {25, 0}, {20, 0}};

// The "line_z" path passes (3, 4) twice, so it goes in as kLine, not kSimpleLine; its length is 5
// + 4 + 3 + 5 = 17. "multipolygon_zm" has two parts but three rings, which keeps the two counts
// from being confused.
std::vector<GenCase> gen_cases() {
  return {
      {"point", Kind::kPoint, {{{{1.5, 2.25}}}}, false, false, SG_POINT_SHAPE, 1, 1},
      {"multipoint_zm",
       Kind::kPoint,
       {{{{1, 2}}}, {{{3, 4}}}, {{{5.125, 6}}}},
       true,
       true,
       SG_MULTI_POINT_SHAPE,
       3,
       3},
      {"line_z",
       Kind::kLine,
       {{{{0, 0}, {3, 4}, {3, 8}, {0, 8}, {3, 4}}}},
       true,
       false,
       SG_LINE_SHAPE,
       1,
       1},
      {"multi_simple_line_m",
       Kind::kSimpleLine,
       {{{{0, 0}, {3, 4}}}, {{{10, 10}, {10, 20}, {12, 25}}}},
       false,
       true,
       SG_MULTI_SIMPLE_LINE_SHAPE,
       2,
       2},
      {"polygon_with_hole", Kind::kPolygon, {{kSquare, kHole}}, false, false, SG_AREA_SHAPE, 1, 2},
      {"multipolygon_zm",
       Kind::kPolygon,
       {{kSquare, kHole}, {kFar}},
       true,
       true,
       SG_MULTI_AREA_SHAPE,
       2,
       3},
  };
}

// One value per point in the flat order of generate, rising by 1.5 from base: 15 points from 10
// run from 10 to 31. As they only rise, the first is the minimum and the last the maximum, and
// they are exact in thousandths.
std::vector<double> values(const std::vector<Part>& parts, double base) {
  std::vector<double> v;
  for (const Part& p : parts)
    for (const Ring& r : p)
      for (size_t i = 0; i < r.size(); ++i) v.push_back(base + static_cast<double>(v.size()) * 1.5);
  return v;
}

TEST(VekapiShape, GeneratedShapesMeasureAsGeosDoes) {
  Ref ref = plane_ref();
  for (const GenCase& c : gen_cases()) {
    SCOPED_TRACE(c.name);
    Shape s = new_shape(ref.get());
    // Both lists are made for each case, used or not, since z.size() also serves below as the
    // expected number of points.
    const std::vector<double> z = values(c.parts, 10.0), m = values(c.parts, -5.0);
    ASSERT_EQ(generate(c.kind, c.parts, c.z ? &z : nullptr, c.m ? &m : nullptr, s.get()), 0);
    int32_t type = 0, parts = 0, subparts = 0, n = 0;
    ASSERT_EQ(TQ_shape_get_type(s.get(), &type), 0);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(TQ_shape_get_num_parts(s.get(), &parts, &subparts), 0);
    EXPECT_EQ(parts, c.parts_count);
    EXPECT_EQ(subparts, c.subparts);
    ASSERT_EQ(TQ_shape_get_num_points(s.get(), 0, 0, &n), 0);
    EXPECT_EQ(static_cast<size_t>(n), z.size());
    EXPECT_EQ(TQ_shape_is_3D(s.get()) != 0, c.z);
    EXPECT_EQ(TQ_shape_is_measured(s.get()) != 0, c.m);

    Geom g(geos().read(wkt(c.kind, c.parts)));
    ASSERT_NE(g, nullptr);
    // The client's outputs start at -1, so a call that reports success without writing its result
    // cannot pass for the zero area of a line or the zero length of a point.
    double garea = 0, glength = 0, area = -1, length = -1;
    GEOSArea_r(geos().h, g.get(), &garea);
    GEOSLength_r(geos().h, g.get(), &glength);
    ASSERT_EQ(TQ_shape_get_area(s.get(), 0, &area), 0);
    ASSERT_EQ(TQ_shape_get_length(s.get(), 0, &length), 0);
    EXPECT_NEAR(area, garea, 1e-9);
    EXPECT_NEAR(length, glength, 1e-9);
    // Each part on its own measures as GEOS's part of the same number.
    double sum = 0;
    // The client numbers parts from 1 and keeps 0 for the whole shape, while GEOS counts from 0,
    // hence p - 1 below.
    for (int32_t p = 1; p <= parts; ++p) {
      double part_area = 0, part_length = 0;
      ASSERT_EQ(TQ_shape_get_area(s.get(), p, &part_area), 0);
      ASSERT_EQ(TQ_shape_get_length(s.get(), p, &part_length), 0);
      // This member still belongs to g, so it must not be wrapped in Geom or destroyed.
      const GEOSGeometry* gp = GEOSGetGeometryN_r(geos().h, g.get(), p - 1);
      double ga = 0, gl = 0;
      GEOSArea_r(geos().h, gp, &ga);
      GEOSLength_r(geos().h, gp, &gl);
      EXPECT_NEAR(part_area, ga, 1e-9) << "part " << p;
      EXPECT_NEAR(part_length, gl, 1e-9) << "part " << p;
      sum += part_length;
    }
    EXPECT_NEAR(sum, length, 1e-9);
    TQ_ENVELOPE env{}, genv{};
    ASSERT_EQ(TQ_shape_get_extent(s.get(), 0, &env), 0);
    GEOSGeom_getXMin_r(geos().h, g.get(), &genv.minx);
    GEOSGeom_getYMin_r(geos().h, g.get(), &genv.miny);
    GEOSGeom_getXMax_r(geos().h, g.get(), &genv.maxx);
    GEOSGeom_getYMax_r(geos().h, g.get(), &genv.maxy);
    EXPECT_DOUBLE_EQ(env.minx, genv.minx);
    EXPECT_DOUBLE_EQ(env.miny, genv.miny);
    EXPECT_DOUBLE_EQ(env.maxx, genv.maxx);
    EXPECT_DOUBLE_EQ(env.maxy, genv.maxy);
    // The points come back as the same point set (areas may be reoriented).
    Geom back = read_back(s.get());
    ASSERT_NE(back, nullptr);
    // GEOS compares the point sets, ignoring ring direction and starting point. The result is
    // compared with 1 because GEOS returns 2, not 0, on an error, which would count as true.
    EXPECT_EQ(GEOSEquals_r(geos().h, back.get(), g.get()), 1);
    double low = 0, high = 0;
    if (c.z) {
      ASSERT_EQ(TQ_shape_get_Zrange(s.get(), 0, &low, &high), 0);
      EXPECT_DOUBLE_EQ(low, z.front());
      EXPECT_DOUBLE_EQ(high, z.back());
    } else {
      // A shape without Z has to refuse the question, not answer with a range of zeros.
      EXPECT_NE(TQ_shape_get_Zrange(s.get(), 0, &low, &high), 0);
    }
    if (c.m) {
      ASSERT_EQ(TQ_shape_get_Mrange(s.get(), 0, &low, &high), 0);
      EXPECT_DOUBLE_EQ(low, m.front());
      EXPECT_DOUBLE_EQ(high, m.back());
    }
    // A copy is independent and equal.
    Shape copy = new_shape(nullptr);
    // The original is emptied before the copy is read, so a copy that shared its points would show
    // up here. The copy is created without a reference and gets one from the original.
    ASSERT_EQ(TQ_shape_duplicate(s.get(), copy.get()), 0);
    ASSERT_EQ(TQ_shape_make_nil(s.get()), 0);
    EXPECT_TRUE(TQ_shape_is_nil(s.get()));
    Geom copied = read_back(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(GEOSEquals_r(geos().h, copied.get(), g.get()), 1);
    EXPECT_EQ(TQ_shape_is_3D(copy.get()) != 0, c.z);
  }
}

TEST(VekapiShape, PointsOfAPartAndItsRingsComeBackInOrder) {
  Ref ref = plane_ref();
  Shape s = new_shape(ref.get());
  const std::vector<Part> parts{{kSquare, kHole}, {kFar}};
  const std::vector<double> z = values(parts, 1.0);
  ASSERT_EQ(generate(Kind::kPolygon, parts, &z, nullptr, s.get()), 0);
  int32_t n = 0;
  // Subparts are numbered from 1 as well: subpart 2 of part 1 is the hole, with its five points
  // including the closing one.
  ASSERT_EQ(TQ_shape_get_num_points(s.get(), 1, 2, &n), 0);
  ASSERT_EQ(n, 5);
  std::vector<SG_POINT> hole(5);
  // Here the subpart is the fourth argument, where TQ_shape_get_num_points takes it third. The
  // buffer must hold the count that call gave, as no size is passed.
  ASSERT_EQ(TQ_shape_get_points(s.get(), 1, 0, 2, hole.data(), nullptr, nullptr), 0);
  // The hole is made the outer ring of a polygon of its own, so the comparison does not depend on
  // the direction in which the client keeps holes.
  Geom ring(geos().read("POLYGON (" + ring_text(hole) + ")"));
  Geom want(geos().read("POLYGON (" + ring_text(kHole) + ")"));
  EXPECT_EQ(GEOSEquals_r(geos().h, ring.get(), want.get()), 1);
  // The 3-D length walks every ring with its Z values.
  double length3d = 0, expected = 0;
  // The far part holds points 10 to 14, so its Z values are 16, 17.5, 19, 20.5 and 22. Each side
  // is 5 long and rises 1.5, about 5.22 in space, which makes about 20.88 for the ring.
  ASSERT_EQ(TQ_shape_get_3D_length(s.get(), 2, &length3d), 0);
  std::vector<SG_POINT> far(5);
  std::vector<double> farz(5);
  ASSERT_EQ(TQ_shape_get_points(s.get(), 2, 0, 0, far.data(), farz.data(), nullptr), 0);
  for (size_t i = 1; i < 5; ++i) {
    expected +=
        std::sqrt(std::pow(far[i].x - far[i - 1].x, 2) + std::pow(far[i].y - far[i - 1].y, 2) +
                  std::pow(farz[i] - farz[i - 1], 2));
  }
  EXPECT_NEAR(length3d, expected, 1e-9);
  EXPECT_GT(length3d, 20.0) << "Z adds to the plane length of 20";
  Shape part = new_shape(nullptr);
  // The part is taken out by its number into a shape created without a reference. Its area is 5
  // times 5, and it must still have its Z values.
  ASSERT_EQ(TQ_shape_generate_from_part(s.get(), 2, part.get()), 0);
  double area = 0;
  ASSERT_EQ(TQ_shape_get_area(part.get(), 0, &area), 0);
  EXPECT_DOUBLE_EQ(area, 25.0);
  EXPECT_TRUE(TQ_shape_is_3D(part.get()));
}

// Two WKT geometries to be related or combined. Each must be a single point, line or polygon,
// because atoms wraps it as one member.
struct RelCase {
  const char* name;
  const char* a;
  const char* b;
};

// Builds a shape of the test's coordinates from a GEOS geometry (one atom per part).
Shape from_geos(const GEOSGeometry* g, const COORDREF* ref) {
  // The shape is filled only at the end, by one generate call, so all members of g must be of one
  // type: kind is set anew by each member, and the last one decides.
  Shape s = new_shape(ref);
  GEOSContextHandle_t h = geos().h;
  std::vector<Part> parts;
  Kind kind = Kind::kPoint;
  // Copies a coordinate sequence, which stays the property of its geometry. It serves points,
  // lines and polygon rings alike, a point giving a ring of one.
  auto seq_ring = [&](const GEOSGeometry* line) {
    Ring r;
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, line);
    unsigned int n = 0;
    GEOSCoordSeq_getSize_r(h, seq, &n);
    for (unsigned int i = 0; i < n; ++i) {
      SG_POINT p{};
      GEOSCoordSeq_getXY_r(h, seq, i, &p.x, &p.y);
      r.push_back(p);
    }
    return r;
  };
  for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i) {
    const GEOSGeometry* atom = GEOSGetGeometryN_r(h, g, i);
    switch (GEOSGeomTypeId_r(h, atom)) {
      case GEOS_POINT:
        kind = Kind::kPoint;
        parts.push_back({seq_ring(atom)});
        break;
      case GEOS_LINESTRING:
        kind = Kind::kLine;
        parts.push_back({seq_ring(atom)});
        break;
      // Anything that is not a point or a line is taken for a polygon. The outer ring goes in
      // first and the holes after it, in the order in which wkt writes them back.
      default: {
        kind = Kind::kPolygon;
        Part p{seq_ring(GEOSGetExteriorRing_r(h, atom))};
        for (int k = 0; k < GEOSGetNumInteriorRings_r(h, atom); ++k) {
          p.push_back(seq_ring(GEOSGetInteriorRingN_r(h, atom, k)));
        }
        parts.push_back(p);
      }
    }
  }
  EXPECT_EQ(generate(kind, parts, nullptr, nullptr, s.get()), 0);
  return s;
}

// Six pairs share a dimension; the line with an area and the two points with areas do not, and
// union refuses those. The equal squares are wound in opposite directions, and the point in the
// hole is disjoint although the outer ring surrounds it.
std::vector<RelCase> rel_cases() {
  return {
      {"overlapping_squares", "POLYGON((0 0,0 10,10 10,10 0,0 0))",
       "POLYGON((5 5,5 15,15 15,15 5,5 5))"},
      {"touching_squares", "POLYGON((0 0,0 10,10 10,10 0,0 0))",
       "POLYGON((10 0,10 10,20 10,20 0,10 0))"},
      {"square_in_square", "POLYGON((2 2,2 4,4 4,4 2,2 2))", "POLYGON((0 0,0 10,10 10,10 0,0 0))"},
      {"disjoint", "POLYGON((0 0,0 1,1 1,1 0,0 0))", "POLYGON((5 5,5 6,6 6,6 5,5 5))"},
      {"line_crossing_area", "LINESTRING(-5 5,15 5)", "POLYGON((0 0,0 10,10 10,10 0,0 0))"},
      {"crossing_lines", "LINESTRING(0 0,10 10)", "LINESTRING(0 10,10 0)"},
      {"point_in_hole", "POINT(3 3)", "POLYGON((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))"},
      {"point_on_edge", "POINT(0 5)", "POLYGON((0 0,0 10,10 10,10 0,0 0))"},
      {"equal_squares", "POLYGON((0 0,0 10,10 10,10 0,0 0))", "POLYGON((0 0,10 0,10 10,0 10,0 0))"},
  };
}

Geom atoms(const char* text) {
  Geom g(geos().read(text));
  // Always a collection, so from_geos walks it the same way.
  GEOSGeometry* list[] = {GEOSGeom_clone_r(geos().h, g.get())};
  const int t = GEOSGeomTypeId_r(geos().h, g.get());
  const int multi = t == GEOS_POINT        ? GEOS_MULTIPOINT
                    : t == GEOS_LINESTRING ? GEOS_MULTILINESTRING
                                           : GEOS_MULTIPOLYGON;
  // The collection takes over the clone in list, while g still destroys the geometry that was
  // read. Passing g's own pointer here would destroy it twice.
  return Geom(GEOSGeom_createCollection_r(geos().h, multi, list, 1));
}

TEST(VekapiShape, RelationsAnswerAsGeos) {
  Ref ref = plane_ref();
  GEOSContextHandle_t h = geos().h;
  for (const RelCase& c : rel_cases()) {
    SCOPED_TRACE(c.name);
    Geom ga = atoms(c.a), gb = atoms(c.b);
    Shape a = from_geos(ga.get(), ref.get()), b = from_geos(gb.get(), ref.get());
    // The client's answer is compared with the GEOS value itself, not with its truth, so the
    // predicates must return exactly 0 or 1.
    EXPECT_EQ(TQ_shape_is_touching(a.get(), b.get()), GEOSTouches_r(h, ga.get(), gb.get()));
    EXPECT_EQ(TQ_shape_is_within(a.get(), b.get()), GEOSWithin_r(h, ga.get(), gb.get()));
    EXPECT_EQ(TQ_shape_is_overlapping(a.get(), b.get()), GEOSOverlaps_r(h, ga.get(), gb.get()));
    EXPECT_EQ(TQ_shape_is_equal(a.get(), b.get()), GEOSEquals_r(h, ga.get(), gb.get()));
    EXPECT_EQ(TQ_shape_is_disjoint(a.get(), b.get()), GEOSDisjoint_r(h, ga.get(), gb.get()));
    EXPECT_EQ(TQ_shape_is_crossing(a.get(), b.get()), GEOSCrosses_r(h, ga.get(), gb.get()));
    // Asked the other way round, whether b contains a, which mirrors the question of a within b
    // above.
    EXPECT_EQ(TQ_shape_is_containing(b.get(), a.get()), GEOSContains_r(h, gb.get(), ga.get()));
    // The two start at different values, so two calls that wrote nothing could not agree.
    double d = -1, gd = -2;
    ASSERT_EQ(TQ_shape_calculate_distance(a.get(), b.get(), &d, 0), 0);
    GEOSDistance_r(h, ga.get(), gb.get(), &gd);
    EXPECT_NEAR(d, gd, 1e-9);
  }
}

TEST(VekapiShape, SetOperationsAndBuffersGiveGeosResults) {
  Ref ref = plane_ref();
  GEOSContextHandle_t h = geos().h;
  const double tolerance = 0.01;  // rounding to thousandths along the results' edges
  for (const RelCase& c : rel_cases()) {
    SCOPED_TRACE(c.name);
    Geom ga = atoms(c.a), gb = atoms(c.b);
    Shape a = from_geos(ga.get(), ref.get()), b = from_geos(gb.get(), ref.get());
    Shape out = new_shape(ref.get());
    // Union, difference and symmetric difference are compared only for shapes of one dimension.
    // The intersection, buffer and hull below are taken for all pairs.
    const bool same_kind =
        GEOSGeom_getDimensions_r(h, ga.get()) == GEOSGeom_getDimensions_r(h, gb.get());
    if (same_kind) {
      // out is reused for each operation, so every call must replace what the last one left there.
      ASSERT_EQ(TQ_shape_union(a.get(), b.get(), out.get()), 0);
      Geom gu(GEOSUnion_r(h, ga.get(), gb.get()));
      // The temporary from read_back lives to the end of the full statement, long enough for
      // mismatch. Keeping its raw pointer in a variable would leave it dangling on the next line.
      EXPECT_LT(mismatch(read_back(out.get()).get(), gu.get()), tolerance) << "union";
      ASSERT_EQ(TQ_shape_difference(a.get(), b.get(), out.get()), 0);
      Geom gd(GEOSDifference_r(h, ga.get(), gb.get()));
      EXPECT_LT(mismatch(read_back(out.get()).get(), gd.get()), tolerance) << "difference";
      ASSERT_EQ(TQ_shape_symmetrical_difference(a.get(), b.get(), out.get()), 0);
      Geom gs(GEOSSymDifference_r(h, ga.get(), gb.get()));
      EXPECT_LT(mismatch(read_back(out.get()).get(), gs.get()), tolerance) << "symmetric";
    } else {
      // A union of mixed dimensions has to be refused. A line crossing a square, for example,
      // gives TQ_INCOMPATIBLE_SHAPES.
      EXPECT_EQ(TQ_shape_union(a.get(), b.get(), out.get()), TQ_INCOMPATIBLE_SHAPES);
    }
    int32_t count = -1;
    TQS_COMP_FEATURE** list = nullptr;
    ASSERT_EQ(TQ_shape_intersect(a.get(), b.get(), &count, &list), 0);
    Geom gi(GEOSIntersection_r(h, ga.get(), gb.get()));
    if (GEOSisEmpty_r(h, gi.get())) {
      EXPECT_EQ(count, 0);
    } else {
      ASSERT_GE(count, 1);
      // The highest dimension comes first.
      Geom first = read_back(list[0]);
      // Touching squares share only the edge from (10, 0) to (10, 10), so there the first shape
      // must be a line, of dimension 1, with no area.
      EXPECT_EQ(GEOSGeom_getDimensions_r(h, first.get()), GEOSGeom_getDimensions_r(h, gi.get()));
      double gl = 0, ga2 = 0;
      GEOSArea_r(h, gi.get(), &ga2);
      GEOSLength_r(h, gi.get(), &gl);
      double area = 0, length = 0;
      ASSERT_EQ(TQ_shape_get_area(list[0], 0, &area), 0);
      ASSERT_EQ(TQ_shape_get_length(list[0], 0, &length), 0);
      EXPECT_NEAR(area, ga2, tolerance);
    }
    // The caller owns both the shapes and the array, and frees the shapes first. With a count of 0
    // and the list still null, both steps do nothing.
    for (int32_t i = 0; i < count; ++i) TQ_shape_free(list[i]);
    std::free(list);

    ASSERT_EQ(TQ_shape_generate_buffer(a.get(), 1.5, 8, out.get()), 0);
    Geom gbuf(GEOSBuffer_r(h, ga.get(), 1.5, 8));
    // The rounded corners add many vertices, each rounded to thousandths, so the area may be
    // further off than the other results.
    EXPECT_LT(mismatch(read_back(out.get()).get(), gbuf.get()), 0.05) << "buffer";
    EXPECT_TRUE(TQ_shape_is_polygon(out.get()));
    ASSERT_EQ(TQ_shape_generate_convex_hull(b.get(), out.get()), 0);
    Geom ghull(GEOSConvexHull_r(h, gb.get()));
    EXPECT_LT(mismatch(read_back(out.get()).get(), ghull.get()), tolerance) << "hull";
  }
}

TEST(VekapiShape, CirclesClipsAndLabelPoints) {
  Ref ref = plane_ref();
  GEOSContextHandle_t h = geos().h;
  Shape circle = new_shape(ref.get());
  // The 16 counts the steps of a quarter turn, as in the GEOS call, which makes 64 sides and an
  // area of about 12.55. Sixteen sides in all would give about 12.25 and miss the tolerance.
  ASSERT_EQ(TQ_shape_generate_circle(SG_POINT{5, 5}, 2.0, 16, circle.get()), 0);
  // The inner Geom may end with this statement, because GEOSBuffer_r returns a new geometry that
  // does not refer to it.
  Geom gc(GEOSBuffer_r(h, Geom(geos().read("POINT(5 5)")).get(), 2.0, 16));
  EXPECT_LT(mismatch(read_back(circle.get()).get(), gc.get()), 0.01);
  Shape ellipse = new_shape(ref.get());
  ASSERT_EQ(TQ_shape_generate_ellipse(SG_POINT{0, 0}, 4.0, 2.0, 0.5, 720, ellipse.get()), 0);
  double area = 0;
  ASSERT_EQ(TQ_shape_get_area(ellipse.get(), 0, &area), 0);
  // With half axes 4 and 2 the area is 8 times pi, about 25.13. The 0.5 does not enter into it,
  // and the 720 steps lose less than a thousandth.
  EXPECT_NEAR(area, M_PI * 8.0, 0.01);

  Geom square = atoms("POLYGON((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))");
  Shape s = from_geos(square.get(), ref.get());
  // The window runs from x 1 to 3 and y 1 to 20, past the top of the square. It keeps 2 times 9 =
  // 18, less the 1 by 2 of the hole it covers: 16.
  const TQ_ENVELOPE window{1, 1, 3, 20};
  Shape clipped = new_shape(ref.get());
  ASSERT_EQ(TQ_shape_clip(s.get(), &window, clipped.get()), 0);
  Geom gclip(GEOSClipByRect_r(h, square.get(), 1, 1, 3, 20));
  EXPECT_LT(mismatch(read_back(clipped.get()).get(), gclip.get()), 1e-9);
  SG_POINT label{};
  // A label point must lie in the interior: within is false on an edge and inside the hole, so a
  // plain centre of the envelope would not do in general.
  ASSERT_EQ(TQ_shape_generate_label_point(s.get(), &label), 0);
  Shape p = new_shape(ref.get());
  ASSERT_EQ(TQ_shape_generate_point(1, &label, nullptr, nullptr, p.get()), 0);
  EXPECT_TRUE(TQ_shape_is_within(p.get(), s.get())) << label.x << " " << label.y;
}

TEST(VekapiShape, RefusalsCarryTheirCodes) {
  Ref ref = plane_ref();
  // The coordinates of the two squares are the same, and exact on both grids. Only the origin and
  // units differ, so any refusal below comes from the references.
  Ref other = plane_ref(-2000.0, 100.0);
  Geom sq = atoms("POLYGON((0 0,0 10,10 10,10 0,0 0))");
  Geom line = atoms("LINESTRING(0 0,5 5)");
  Shape a = from_geos(sq.get(), ref.get());
  Shape b = from_geos(sq.get(), other.get());
  Shape l = from_geos(line.get(), ref.get());
  Shape out = new_shape(ref.get());
  // Shapes of two references: refused, never a quiet answer.
  EXPECT_EQ(TQ_shape_relate(a.get(), b.get(), SG_RELATE_EQUALS), TQ_INCOMPATIBLE_COORDREFS);
  // The predicates have no room for an error code. Both equal and disjoint answer 0 here, so a 0
  // from one of them does not prove the opposite; TQ_shape_relate above tells the reason.
  EXPECT_EQ(TQ_shape_is_equal(a.get(), b.get()), 0);
  EXPECT_EQ(TQ_shape_is_disjoint(a.get(), b.get()), 0);
  EXPECT_EQ(TQ_shape_union(a.get(), b.get(), out.get()), TQ_INCOMPATIBLE_COORDREFS);
  int32_t count = 0;
  TQS_COMP_FEATURE** list = nullptr;
  EXPECT_EQ(TQ_shape_intersect(a.get(), b.get(), &count, &list), TQ_INCOMPATIBLE_COORDREFS);
  double d = 0;
  EXPECT_EQ(TQ_shape_calculate_distance(a.get(), b.get(), &d, 0), TQ_INCOMPATIBLE_COORDREFS);
  EXPECT_EQ(TQ_shape_add_part(b.get(), a.get()), TQ_INCOMPATIBLE_COORDREFS);
  // A record that is no live shape.
  TQS_COMP_FEATURE dead{};
  int32_t type = 0;
  EXPECT_EQ(TQ_shape_get_type(&dead, &type), TQ_INVALID_SHAPE_OBJECT);
  EXPECT_EQ(TQ_shape_relate(&dead, a.get(), SG_RELATE_EQUALS), TQ_INVALID_SHAPE_OBJECT);
  EXPECT_EQ(TQ_shape_union(a.get(), a.get(), &dead), TQ_INVALID_SHAPE_OBJECT);
  EXPECT_EQ(TQ_shape_is_nil(&dead), 0);
  // Parts that do not exist, kinds that do not combine, bad radii.
  double v = 0;
  // The square has one part, so 2 is out of range. Part 0 means the whole shape for an area, but
  // TQ_shape_generate_from_part has no such meaning for it and refuses it.
  EXPECT_EQ(TQ_shape_get_area(a.get(), 2, &v), TQ_INVALID_PART_NUMBER);
  EXPECT_EQ(TQ_shape_generate_from_part(a.get(), 0, out.get()), TQ_INVALID_PART_NUMBER);
  EXPECT_EQ(TQ_shape_union(a.get(), l.get(), out.get()), TQ_INCOMPATIBLE_SHAPES);
  EXPECT_EQ(TQ_shape_generate_buffer(a.get(), 0.0, 8, out.get()), TQ_INVALID_RADIUS);
  EXPECT_EQ(TQ_shape_generate_circle(SG_POINT{1, 1}, -1.0, 8, out.get()), TQ_INVALID_RADIUS);
  // out has by now been the target of several refused calls, so being nil shows that none of them
  // left anything in it.
  EXPECT_TRUE(TQ_shape_is_nil(out.get())) << "a refused circle leaves no point behind";
  // A point outside the plane.
  const SG_POINT outside{-5000, 0};
  EXPECT_EQ(TQ_shape_generate_point(1, &outside, nullptr, nullptr, out.get()),
            TQ_COORD_OUT_OF_BOUNDS);
  EXPECT_EQ(TQ_shape_create(ref.get(), nullptr), TQ_NULL_ARGUMENT);
}

TEST(VekapiCoordref, SystemsUnitsAndRanges) {
  Ref c = plane_ref(0.0, 1.0);
  EXPECT_EQ(TQ_coordref_set_by_id(c.get(), 4326), 0);
  int32_t id = 0;
  ASSERT_EQ(TQ_coordref_get_id(c.get(), &id), 0);
  EXPECT_EQ(id, 4326);
  char text[TQ_COORDREF_DESCRIPTION_SIZE];
  ASSERT_EQ(TQ_coordref_get_description(c.get(), text), 0);
  EXPECT_NE(std::strstr(text, "WGS"), nullptr) << text;
  ASSERT_EQ(TQ_coordref_set_by_description(c.get(), "EPSG:3857"), 0);
  ASSERT_EQ(TQ_coordref_get_description(c.get(), text), 0);
  // The text comes back as it was given, not spelled out as a definition, and the id follows from
  // it.
  EXPECT_STREQ(text, "EPSG:3857");
  ASSERT_EQ(TQ_coordref_get_id(c.get(), &id), 0);
  EXPECT_EQ(id, 3857);
  // The id and the text are both refused without touching the system set before, which is still
  // EPSG:3857 afterwards.
  EXPECT_EQ(TQ_coordref_set_by_id(c.get(), 999999), TQ_INVALID_COORDSYS_ID);
  EXPECT_EQ(TQ_coordref_set_by_description(c.get(), "no such system"), TQ_INVALID_COORDSYS_DESC);
  ASSERT_EQ(TQ_coordref_get_description(c.get(), text), 0);
  EXPECT_STREQ(text, "EPSG:3857") << "a refused description changes nothing";

  ASSERT_EQ(TQ_coordref_set_xy(c.get(), -180, -90, 1e6), 0);
  double fx = 0, fy = 0, u = 0;
  ASSERT_EQ(TQ_coordref_get_xy(c.get(), &fx, &fy, &u), 0);
  EXPECT_EQ(fx, -180);
  EXPECT_EQ(fy, -90);
  EXPECT_EQ(u, 1e6);
  TQ_ENVELOPE plane{};
  ASSERT_EQ(TQ_coordref_get_xy_envelope(c.get(), &plane), 0);
  // The plane holds 2147483647 steps, the largest signed 32-bit number. At a million units to one
  // that is 2147.483647 above the origin.
  EXPECT_DOUBLE_EQ(plane.maxx, -180 + 2147.483647);
  EXPECT_EQ(TQ_coordref_set_xy(c.get(), 0, 0, 0), TQ_INVALID_SYSTEM_UNITS);
  ASSERT_EQ(TQ_coordref_set_z_by_range(c.get(), -100, 900), 0);
  double lo = 0, hi = 0;
  ASSERT_EQ(TQ_coordref_get_z_range(c.get(), &lo, &hi), 0);
  EXPECT_DOUBLE_EQ(lo, -100);
  // Here the units are worked out from the range, so the upper end may be off by rounding and is
  // not compared exactly.
  EXPECT_NEAR(hi, 900, 1e-6);
  // A range without width gives no units to divide it by, so it is refused.
  EXPECT_EQ(TQ_coordref_set_m_by_range(c.get(), 5, 5), TQ_INVALID_ARGUMENT);
  COORDREF dead{};
  EXPECT_EQ(TQ_coordref_get_xy(&dead, &fx, &fy, &u), TQ_INVALID_COORDREF_OBJECT);
}

TEST(VekapiCoordref, ChangeCoordrefProjectsAsProjDoes) {
  COORDREF* raw = nullptr;
  ASSERT_EQ(TQ_coordref_create(&raw), 0);
  Ref geo(raw);
  ASSERT_EQ(TQ_coordref_set_by_id(geo.get(), 4326), 0);
  // From -400 at a millionth of a degree, the plane reaches beyond 1700, so longitudes and
  // latitudes fit whatever their sign.
  ASSERT_EQ(TQ_coordref_set_xy(geo.get(), -400, -400, 1e6), 0);
  ASSERT_EQ(TQ_coordref_set_z(geo.get(), -1000, 1000), 0);
  ASSERT_EQ(TQ_coordref_create(&raw), 0);
  Ref merc(raw);
  ASSERT_EQ(TQ_coordref_set_by_id(merc.get(), 3857), 0);
  // Web Mercator runs to about 20 million metres on either side of zero, so the origin lies just
  // beyond that. Steps of 0.1 m are what set the tolerance below.
  ASSERT_EQ(TQ_coordref_set_xy(merc.get(), -2.1e7, -2.1e7, 10), 0);
  // Both references have the same Z grid, and the Z values must come through the projection
  // unchanged, so they are compared exactly.
  ASSERT_EQ(TQ_coordref_set_z(merc.get(), -1000, 1000), 0);

  const std::vector<Part> parts{{{{-3.7, 40.4}, {2.35, 48.86}, {13.4, 52.5}}},
                                {{{-74.0, 40.7}, {-0.1, 51.5}}}};
  const std::vector<double> z = {1, 2, 3, 4, 5};
  Shape line = new_shape(geo.get());
  ASSERT_EQ(generate(Kind::kLine, parts, &z, nullptr, line.get()), 0);
  Shape out = new_shape(nullptr);
  ASSERT_EQ(TQ_shape_change_coordref(line.get(), merc.get(), nullptr, out.get()), 0);

  PJ_CONTEXT* ctx = proj_context_create();
  PJ* raw_op = proj_create_crs_to_crs(ctx, "EPSG:4326", "EPSG:3857", nullptr);
  ASSERT_NE(raw_op, nullptr);
  // EPSG:4326 is defined with latitude first. Normalizing makes the operation take longitude as x,
  // as the shape has it; without it each point would go in with its axes swapped.
  PJ* op = proj_normalize_for_visualization(ctx, raw_op);
  // The normalized operation is an object of its own, so the first one can go at once.
  proj_destroy(raw_op);
  std::vector<SG_POINT> got(5);
  std::vector<double> gotz(5);
  ASSERT_EQ(
      TQ_shape_get_all_points(out.get(), 0, nullptr, nullptr, got.data(), gotz.data(), nullptr), 0);
  size_t i = 0;
  for (const Part& p : parts) {
    for (const SG_POINT& pt : p[0]) {
      PJ_COORD c = proj_trans(op, PJ_FWD, proj_coord(pt.x, pt.y, 0, 0));
      EXPECT_NEAR(got[i].x, c.xy.x, 0.1) << "point " << i;  // a system unit of 0.1 m
      EXPECT_NEAR(got[i].y, c.xy.y, 0.1) << "point " << i;
      EXPECT_EQ(gotz[i], z[i]);
      ++i;
    }
  }
  proj_destroy(op);
  proj_context_destroy(ctx);
  COORDREF* check = nullptr;
  ASSERT_EQ(TQ_coordref_create(&check), 0);
  Ref have(check);
  ASSERT_EQ(TQ_shape_get_coordref(out.get(), have.get()), 0);
  // out was created without a reference and must have taken the target's.
  EXPECT_TRUE(TQ_coordref_is_equal(have.get(), merc.get()));
  int32_t parts_out = 0;
  ASSERT_EQ(TQ_shape_get_num_parts(out.get(), &parts_out, nullptr), 0);
  EXPECT_EQ(parts_out, 2);

  // Without a coordinate system there is nothing to project from.
  Ref bare = plane_ref();
  // The empty shape is enough here, as the refusal is about the reference's missing system and not
  // about the points.
  Shape plain = new_shape(bare.get());
  EXPECT_EQ(TQ_shape_change_coordref(plain.get(), merc.get(), nullptr, out.get()),
            TQ_INVALID_COORDSYS_DESC);
  // A plane too small for the projected points.
  ASSERT_EQ(TQ_coordref_set_xy(merc.get(), 0, 0, 10), 0);
  EXPECT_EQ(TQ_shape_change_coordref(line.get(), merc.get(), nullptr, out.get()),
            TQ_COORD_OUT_OF_BOUNDS);
}

TEST(VekapiCoordref, TheSystemFollowsTheTextWhereverItIsCopied) {
  Ref a = plane_ref(), b = plane_ref(), c = plane_ref();
  ASSERT_EQ(TQ_coordref_set_by_id(a.get(), 4326), 0);
  ASSERT_EQ(TQ_coordref_set_by_id(b.get(), 3857), 0);
  int32_t id = 0;
  // A copy takes the other's system, not only its text.
  ASSERT_EQ(TQ_coordref_duplicate(b.get(), a.get()), 0);
  ASSERT_EQ(TQ_coordref_get_id(a.get(), &id), 0);
  EXPECT_EQ(id, 3857);
  EXPECT_TRUE(TQ_coordref_is_equal(a.get(), b.get()));
  PE_COORDSYS cs = nullptr;
  ASSERT_EQ(TQ_coordref_get_coordsys(a.get(), &cs), 0);
  EXPECT_EQ(pe_factory_code(cs), 3857);
  ASSERT_EQ(TQ_coordref_set_coordsys(c.get(), cs), 0);
  pe_coordsys_del(cs);  // the caller's; the reference keeps its own
  ASSERT_EQ(TQ_coordref_get_id(c.get(), &id), 0);
  EXPECT_EQ(id, 3857);
  Ref bare = plane_ref();
  // A reference without a system has none to hand out and refuses, and setting a null system is
  // refused with the same code.
  EXPECT_EQ(TQ_coordref_get_coordsys(bare.get(), &cs), TQ_INVALID_COORDSYS_DESC);
  EXPECT_EQ(TQ_coordref_set_coordsys(bare.get(), nullptr), TQ_INVALID_COORDSYS_DESC);
  EXPECT_EQ(TQ_coordref_duplicate(nullptr, bare.get()), TQ_INVALID_COORDREF_OBJECT);
}

TEST(VekapiCoordref, AGeographicTransformationIsAppliedOnTheWay) {
  Ref nad = plane_ref(-400.0, 1e6), merc = plane_ref(-2.1e7, 10.0);
  ASSERT_EQ(TQ_coordref_set_by_id(nad.get(), 4269), 0);
  ASSERT_EQ(TQ_coordref_set_by_id(merc.get(), 3857), 0);
  const std::vector<Part> parts{{{{-77.0, 38.9}}}, {{{-122.4, 37.8}}}};
  Shape pts = new_shape(nad.get());
  ASSERT_EQ(generate(Kind::kPoint, parts, nullptr, nullptr, pts.get()), 0);
  Shape out = new_shape(merc.get());
  PE_OBJECT via = pe_factory(1188);  // NAD83 to WGS 84 (1)
  ASSERT_TRUE(pe_geogtran_p(via));
  ASSERT_EQ(TQ_shape_change_coordref(pts.get(), merc.get(), via, out.get()), 0);
  PJ_CONTEXT* ctx = proj_context_create();
  // The pipeline only turns degrees into radians and applies the Mercator formula, with no datum
  // step. It can stand for the expected result only because the chosen transformation moves
  // nothing.
  PJ* raw = proj_create(ctx,
                        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                        "+step +proj=webmerc +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84");
  ASSERT_NE(raw, nullptr);
  std::vector<SG_POINT> got(2);
  ASSERT_EQ(TQ_shape_get_all_points(out.get(), 0, nullptr, nullptr, got.data(), nullptr, nullptr),
            0);
  for (size_t i = 0; i < 2; ++i) {
    // Part i, its only ring, that ring's only point. The client returns the points in the same
    // order.
    const SG_POINT in = parts[i][0][0];
    const PJ_COORD p = proj_trans(raw, PJ_FWD, proj_coord(in.x, in.y, 0, 0));
    EXPECT_NEAR(got[i].x, p.xy.x, 0.1);  // the transformation is a null shift
    EXPECT_NEAR(got[i].y, p.xy.y, 0.1);
  }
  proj_destroy(raw);
  proj_context_destroy(ctx);
  // A coordinate system is a valid object but no transformation, so it must be refused in that
  // place. Each object is then deleted by the call for its own kind.
  PE_OBJECT system = pe_factory(4326);
  EXPECT_EQ(TQ_shape_change_coordref(pts.get(), merc.get(), system, out.get()),
            TQ_INVALID_GEOGTRAN_OBJECT);
  pe_coordsys_del(system);
  pe_geogtran_del(via);
}

struct AnnoDel {
  void operator()(TQ_ANNO* a) const { TQ_anno_free(a); }
};
using Anno = std::unique_ptr<TQ_ANNO, AnnoDel>;

TEST(VekapiAnno, PropertiesTextAndShapesRideWithAShape) {
  TQ_ANNO* raw = nullptr;
  ASSERT_EQ(TQ_anno_create(&raw), 0);
  Anno a(raw);
  int32_t v = 0;
  // A new annotation already has symbol 7, before anything is set.
  ASSERT_EQ(TQ_anno_get_symbol(a.get(), &v), 0);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(TQ_anno_set_justification(a.get(), 3), 0);
  ASSERT_EQ(TQ_anno_set_level(a.get(), 4), 0);
  ASSERT_EQ(TQ_anno_set_symbol(a.get(), 5), 0);
  ASSERT_EQ(TQ_anno_set_offset(a.get(), 1.5, -2.5), 0);
  ASSERT_EQ(TQ_anno_set_text_size(a.get(), 10.0, 12.0), 0);
  const std::string longest(255, 'x');
  // 255 characters are the most a text may have. The longer one is refused below and must leave
  // this one in place, which is checked when the text is read back at the end.
  ASSERT_EQ(TQ_anno_set_text(a.get(), longest.c_str()), 0);
  EXPECT_EQ(TQ_anno_set_text(a.get(), std::string(256, 'y').c_str()), TQ_INVALID_ARGUMENT);
  Ref ref = plane_ref();
  Shape leader = new_shape(ref.get());
  Geom line = atoms("LINESTRING(0 0,5 5)");
  leader = from_geos(line.get(), ref.get());
  ASSERT_EQ(TQ_anno_set_leader(a.get(), leader.get()), 0);
  Ref other = plane_ref(-2000.0, 100.0);
  Shape placement = from_geos(line.get(), other.get());
  // The leader has already bound the annotation to ref, so a placement on another grid is refused.
  // The placement stays unset and reads back as nil further down.
  EXPECT_EQ(TQ_anno_set_placement(a.get(), placement.get()), TQ_INCOMPATIBLE_COORDREFS);

  Shape s = new_shape(ref.get());
  EXPECT_FALSE(TQ_shape_has_anno(s.get()));
  ASSERT_EQ(TQ_shape_set_anno(s.get(), a.get()), 0);
  ASSERT_EQ(TQ_anno_set_level(a.get(), 99), 0);  // the shape holds its own copy
  Shape copy = new_shape(nullptr);
  // The annotation goes from a to s, to copy, to back, so each value read below has passed through
  // three copies.
  ASSERT_EQ(TQ_shape_duplicate(s.get(), copy.get()), 0);
  ASSERT_TRUE(TQ_shape_has_anno(copy.get()));
  // raw can be used again, since a already owns the first annotation.
  ASSERT_EQ(TQ_anno_create(&raw), 0);
  Anno back(raw);
  ASSERT_EQ(TQ_shape_get_anno(copy.get(), back.get()), 0);
  double f = 0, g = 0;
  ASSERT_EQ(TQ_anno_get_justification(back.get(), &v), 0);
  EXPECT_EQ(v, 3);
  ASSERT_EQ(TQ_anno_get_level(back.get(), &v), 0);
  EXPECT_EQ(v, 4);
  ASSERT_EQ(TQ_anno_get_symbol(back.get(), &v), 0);
  EXPECT_EQ(v, 5);
  ASSERT_EQ(TQ_anno_get_offset(back.get(), &f, &g), 0);
  EXPECT_EQ(f, 1.5);
  EXPECT_EQ(g, -2.5);
  ASSERT_EQ(TQ_anno_get_text_size(back.get(), &f, &g), 0);
  EXPECT_EQ(f, 10.0);
  EXPECT_EQ(g, 12.0);
  char text[TQ_ANNO_TEXT_SIZE];
  ASSERT_EQ(TQ_anno_get_text(back.get(), text), 0);
  EXPECT_EQ(std::string(text), longest);
  Shape got = new_shape(nullptr);
  ASSERT_EQ(TQ_anno_get_leader(back.get(), got.get()), 0);
  EXPECT_EQ(GEOSEquals_r(geos().h, read_back(got.get()).get(), line.get()), 1);
  ASSERT_EQ(TQ_anno_get_placement(back.get(), got.get()), 0);
  EXPECT_TRUE(TQ_shape_is_nil(got.get()));

  TQ_ANNO dead{};
  EXPECT_EQ(TQ_anno_get_level(&dead, &v), TQ_ANNO_NOT_INITIALIZED);
  EXPECT_EQ(TQ_shape_set_anno(s.get(), &dead), TQ_ANNO_NOT_INITIALIZED);
  Shape bare = new_shape(nullptr);
  // A shape without annotation answers with the same code as an annotation that was never created.
  EXPECT_EQ(TQ_shape_get_anno(bare.get(), back.get()), TQ_ANNO_NOT_INITIALIZED);
}

}  // namespace

// ---- Edits, kinds, measures and building -------------------------------------------------

TQ_SHAPE_POINT pt(double x, double y, double z = 0, double m = 0) { return {x, y, z, m}; }

// The atoms of a text that may already name a multi-part geometry.
Geom parts_of(const char* wkt) {
  // Text that is already multi-part is passed on as it is, because atoms would wrap it in a second
  // collection. Single geometries are wrapped there.
  Geom g(geos().read(wkt));
  const int t = GEOSGeomTypeId_r(geos().h, g.get());
  if (t == GEOS_MULTIPOINT || t == GEOS_MULTILINESTRING || t == GEOS_MULTIPOLYGON) return g;
  return atoms(wkt);
}

// One edit of one shape: either it succeeds and gives after, or it is refused with a code and the
// shape is compared with before.
struct EditCase {
  const char* name;
  const char* before;  // WKT of the shape edited
  // Makes the edit in place and returns the client's code. The reference passed is the edited
  // shape's own, for cases that need a second shape beside it.
  std::function<int(TQS_COMP_FEATURE* shape, const COORDREF* ref)> edit;
  const char* after;  // WKT GEOS reads for the expected shape; null: refused, shape unchanged
  // Looked at only when after is null; successful cases put 0 here.
  int refusal;
};

// Each entry brings one rule, with a refusal beside the success where there is one. The
// conversions at the end pass the same shape as source and target, so they must also work in
// place.
std::vector<EditCase> edit_cases() {
  // part's parts put in at a part number.
  const auto insert = [](const char* part, int32_t at) {
    // The captures are by value because the lambda outlives the call to insert. part points to a
    // string literal, which lasts for the whole program.
    return [part, at](TQS_COMP_FEATURE* s, const COORDREF* r) {
      Shape p = from_geos(parts_of(part).get(), r);
      return TQ_shape_insert_part(p.get(), at, s);
    };
  };
  const auto replace = [](const char* part, int32_t at) {
    return [part, at](TQS_COMP_FEATURE* s, const COORDREF* r) {
      Shape p = from_geos(parts_of(part).get(), r);
      return TQ_shape_replace_part(p.get(), at, s);
    };
  };
  return {
      {"insert a part first", "MULTIPOLYGON(((0 0,0 1,1 1,1 0,0 0)))",
       insert("POLYGON((5 5,5 6,6 6,6 5,5 5))", 1),
       "MULTIPOLYGON(((5 5,5 6,6 6,6 5,5 5)),((0 0,0 1,1 1,1 0,0 0)))", 0},
      {"insert past the end", "POLYGON((0 0,0 1,1 1,1 0,0 0))",
       insert("POLYGON((5 5,5 6,6 6,6 5,5 5))", 3),
       nullptr, TQ_INVALID_PART_NUMBER},
      {"insert an overlapping part", "POLYGON((0 0,0 4,4 4,4 0,0 0))",
       insert("POLYGON((1 1,1 6,6 6,6 1,1 1))", 2),
       nullptr, TQ_OVERLAPPING_PARTS},
      {"insert a line into an area", "POLYGON((0 0,0 1,1 1,1 0,0 0))",
       insert("LINESTRING(5 5,6 6)", 1),
       nullptr, TQ_INCOMPATIBLE_SHAPES},
      {"replace the second part", "MULTILINESTRING((0 0,1 1),(2 2,3 3),(4 4,5 5))",
       replace("LINESTRING(7 7,8 9)", 2),
       "MULTILINESTRING((0 0,1 1),(7 7,8 9),(4 4,5 5))", 0},
      {"delete a part", "MULTIPOINT(1 1,2 2,3 3)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) { return TQ_shape_delete_part(s, 3); },
       "MULTIPOINT(1 1,2 2)", 0},
      {"delete the only part", "LINESTRING(0 0,1 1)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) { return TQ_shape_delete_part(s, 1); },
       "GEOMETRYCOLLECTION EMPTY", 0},
      {"delete part 0", "LINESTRING(0 0,1 1)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) { return TQ_shape_delete_part(s, 0); }, nullptr,
       TQ_INVALID_PART_NUMBER},
      {"an island inside becomes a hole", "POLYGON((0 0,0 10,10 10,10 0,0 0))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // The ring is given with four points and no closing one; the expected hole is closed, so
         // the client has to do it.
         const TQ_SHAPE_POINT ring[] = {pt(2, 2), pt(4, 2), pt(4, 4), pt(2, 4)};
         return TQ_shape_add_island(s, ring, 4);
       },
       "POLYGON((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))", 0},
      {"an island outside becomes a part", "POLYGON((0 0,0 10,10 10,10 0,0 0))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // Here the ring is already closed, and the repeated point must not be doubled. It lies
         // from x = 20 on, outside the square, so it becomes a second part.
         const TQ_SHAPE_POINT ring[] = {pt(20, 0), pt(25, 0), pt(25, 5), pt(20, 5), pt(20, 0)};
         return TQ_shape_add_island(s, ring, 5);
       },
       "MULTIPOLYGON(((0 0,0 10,10 10,10 0,0 0)),((20 0,25 0,25 5,20 5,20 0)))", 0},
      {"an island in a hole would be a part inside another's envelope", "POLYGON((0 0,0 10,10 10,10 0,0 0),(2 2,8 2,8 8,2 8,2 2))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // The ring from 4 to 6 lies in the hole from 2 to 8 and touches no area at all, yet it is
         // refused as overlapping.
         const TQ_SHAPE_POINT ring[] = {pt(4, 4), pt(6, 4), pt(6, 6), pt(4, 6)};
         return TQ_shape_add_island(s, ring, 4);
       },
       nullptr, TQ_OVERLAPPING_PARTS},
      {"delete the hole about a point", "POLYGON((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // The point lies in the hole, so the hole is what goes, and the square is whole again.
         const SG_POINT p{3, 3};
         return TQ_shape_delete_island(s, &p);
       },
       "POLYGON((0 0,0 10,10 10,10 0,0 0))", 0},
      {"delete the part about a point",
       "MULTIPOLYGON(((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2)),((20 0,25 0,25 5,20 5,20 0)))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // The point lies in the area itself, outside the hole, so the whole part goes and takes
         // its hole with it.
         const SG_POINT p{6, 6};
         return TQ_shape_delete_island(s, &p);
       },
       "POLYGON((20 0,25 0,25 5,20 5,20 0))", 0},
      {"delete an island nowhere", "POLYGON((0 0,0 10,10 10,10 0,0 0))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         const SG_POINT p{30, 30};
         return TQ_shape_delete_island(s, &p);
       },
       nullptr, TQ_POINT_NOEXIST},
      {"extend a line at its end", "MULTILINESTRING((0 0,1 0),(5 5,6 5))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // (6, 5) ends the second part, so that part is extended and the first is left alone. The
         // new points follow in the order given.
         const TQ_SHAPE_POINT end = pt(6, 5), more[] = {pt(7, 6), pt(8, 8)};
         return TQ_shape_extend_line(s, &end, more, 2);
       },
       "MULTILINESTRING((0 0,1 0),(5 5,6 5,7 6,8 8))", 0},
      {"extend a line at its start", "LINESTRING(0 0,1 0)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // At the start of a line the new points go outward from the old end: (0, 1) comes next to
         // it and (0, 2) becomes the new first point.
         const TQ_SHAPE_POINT end = pt(0, 0), more[] = {pt(0, 1), pt(0, 2)};
         return TQ_shape_extend_line(s, &end, more, 2);
       },
       "LINESTRING(0 2,0 1,0 0,1 0)", 0},
      {"extend from a point that is no end", "LINESTRING(0 0,1 0,2 0)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // (1, 0) is a vertex of the line but lies between two others, so nothing can be attached
         // there.
         const TQ_SHAPE_POINT end = pt(1, 0), more[] = {pt(1, 1)};
         return TQ_shape_extend_line(s, &end, more, 1);
       },
       nullptr, TQ_INVALID_END_POINT},
      {"delete a vertex of a line", "LINESTRING(0 0,1 1,2 0)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         const TQ_SHAPE_POINT p = pt(1, 1);
         return TQ_shape_delete_point(s, &p);
       },
       "LINESTRING(0 0,2 0)", 0},
      {"delete the first point of a ring", "POLYGON((0 0,0 10,10 10,10 0,5 -2,0 0))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // The first point of a ring is also its last. Both go, and the ring closes on the next
         // point, (0, 10).
         const TQ_SHAPE_POINT p = pt(0, 0);
         return TQ_shape_delete_point(s, &p);
       },
       "POLYGON((0 10,10 10,10 0,5 -2,0 10))", 0},
      {"delete a triangle's corner", "POLYGON((0 0,0 10,10 0,0 0))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // Without this corner two different points would remain, too few for an area, so the
         // triangle is left as it is.
         const TQ_SHAPE_POINT p = pt(10, 0);
         return TQ_shape_delete_point(s, &p);
       },
       nullptr, TQ_TOO_FEW_POINTS},
      {"delete a point that is not there", "LINESTRING(0 0,1 1)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // The point lies on the segment but is not one of its vertices, and only a vertex can be
         // deleted.
         const TQ_SHAPE_POINT p = pt(0.5, 0.5);
         return TQ_shape_delete_point(s, &p);
       },
       nullptr, TQ_POINT_NOEXIST},
      {"move a ring's first point", "POLYGON((0 0,0 10,10 10,10 0,0 0))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // Both copies of the point have to move, the first and the closing one, or the ring would
         // be left open.
         const TQ_SHAPE_POINT from = pt(0, 0), to = pt(-2, -2);
         return TQ_shape_move_point(s, &from, &to);
       },
       "POLYGON((-2 -2,0 10,10 10,10 0,-2 -2))", 0},
      {"delete a path of a line", "LINESTRING(0 0,1 1,2 2,3 1,4 0)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // The path runs against the line's direction, from (4, 0) through (2, 2) to (1, 1). Its
         // two ends stay, and the vertices between them, (3, 1) and (2, 2), go.
         const TQ_SHAPE_POINT a = pt(4, 0), b = pt(2, 2), c = pt(1, 1);
         return TQ_shape_delete_path(s, &a, &b, &c);
       },
       "LINESTRING(0 0,1 1,4 0)", 0},
      {"change a ring's path the way through the given point",
       "POLYGON((0 0,0 10,5 12,10 10,10 0,5 -2,0 0))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // On a ring two ways lead from a to c, and b picks one. Through (5, -2) the path runs by
         // (10, 0), so those two vertices are replaced, and the other side with (5, 12) stays.
         const TQ_SHAPE_POINT a = pt(0, 0), b = pt(5, -2), c = pt(10, 10);
         const TQ_SHAPE_POINT path[] = {pt(5, -5), pt(15, 0)};
         return TQ_shape_change_path(s, &a, &b, &c, path, 2);
       },
       "POLYGON((0 0,0 10,5 12,10 10,15 0,5 -5,0 0))", 0},
      {"a path through a point off it", "LINESTRING(0 0,1 1,2 2,3 1,4 0)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) {
         // From (0, 0) the line reaches (2, 2) before (3, 1), so no path between the two ends
         // passes through the middle point.
         const TQ_SHAPE_POINT a = pt(0, 0), b = pt(3, 1), c = pt(2, 2);
         return TQ_shape_delete_path(s, &a, &b, &c);
       },
       nullptr, TQ_PATH_NOT_FOUND},
      {"a line as an area", "LINESTRING(0 0,0 4,4 4,4 0,0 0)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) { return TQ_shape_as_polygon(s, s); },
       "POLYGON((0 0,0 4,4 4,4 0,0 0))", 0},
      {"an area as lines", "POLYGON((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))",
       [](TQS_COMP_FEATURE* s, const COORDREF*) { return TQ_shape_as_line(s, s); },
       "MULTILINESTRING((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))", 0},
      {"a line as points", "LINESTRING(0 0,1 1,2 0)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) { return TQ_shape_as_point(s, s); },
       "MULTIPOINT(0 0,1 1,2 0)", 0},
      {"a crossing line as a simple line", "LINESTRING(0 0,4 4,4 0,0 4)",
       [](TQS_COMP_FEATURE* s, const COORDREF*) { return TQ_shape_as_simple_line(s, s); },
       nullptr, TQ_SELF_INTERSECTING},
  };
}

TEST(VekapiShape, EditsGiveTheShapeGeosReadsOrLeaveItAsItWas) {
  Ref ref = plane_ref();
  for (const EditCase& c : edit_cases()) {
    SCOPED_TRACE(c.name);
    Geom before = parts_of(c.before);
    Shape s = from_geos(before.get(), ref.get());
    const int rc = c.edit(s.get(), ref.get());
    if (c.after == nullptr) {
      EXPECT_EQ(rc, c.refusal);
      // The coordinates are whole thousandths, so a shape that was left alone differs by exactly
      // 0, with no tolerance needed.
      EXPECT_EQ(mismatch(read_back(s.get()).get(), before.get()), 0.0) << "the shape as it was";
      continue;
    }
    ASSERT_EQ(rc, 0);
    Geom want(geos().read(c.after));
    Geom got = read_back(s.get());
    EXPECT_EQ(mismatch(got.get(), want.get()), 0.0);
    // mismatch sees only the point set, so a wrong split into parts could pass it. The number of
    // parts is therefore compared as well.
    EXPECT_EQ(GEOSGetNumGeometries_r(geos().h, got.get()), GEOSGetNumGeometries_r(geos().h, want.get()));
  }
}

TEST(VekapiShape, ArcsLieOnTheCircleThroughTheirThreePoints) {
  Ref ref = plane_ref();
  Geom line = atoms("LINESTRING(-5 0,-3 3,0 5,3 3,5 0)");
  Shape s = from_geos(line.get(), ref.get());
  // The three points lie on the circle of radius 5 about the origin, and the path between a and c
  // is the whole line. Sixteen steps replace it, which makes 17 points.
  const TQ_SHAPE_POINT a = pt(-5, 0), b = pt(0, 5), c = pt(5, 0);
  ASSERT_EQ(TQ_shape_replace_path_with_arc(s.get(), &a, &b, &c, 16, 0, 0), 0);
  int32_t n = 0;
  ASSERT_EQ(TQ_shape_get_num_points(s.get(), 0, 0, &n), 0);
  ASSERT_EQ(n, 17);
  std::vector<SG_POINT> p(17);
  ASSERT_EQ(TQ_shape_get_all_points(s.get(), 0, nullptr, nullptr, p.data(), nullptr, nullptr), 0);
  for (const SG_POINT& q : p) {
    // Each point is rounded to thousandths on both axes, so it may lie a little off the circle,
    // but by less than 0.001.
    EXPECT_NEAR(std::hypot(q.x, q.y), 5.0, 1e-3);
    EXPECT_GE(q.y, -1e-3) << "the half through (0, 5)";
  }
  const TQ_SHAPE_POINT d = pt(5, 0), e = pt(0, 0.00001), f = pt(-5, 0);
  EXPECT_EQ(TQ_shape_replace_path_with_arc(s.get(), &a, &b, &c, 1, 0, 0), TQ_INVALID_ARGUMENT);
  // The line is now the arc, whose ends are d and f but which has no vertex near (0, 0). The path
  // is looked for first, so the answer is about the path and not about three points in a line.
  EXPECT_EQ(TQ_shape_replace_path_with_arc(s.get(), &d, &e, &f, 8, 0, 0), TQ_PATH_NOT_FOUND);
}

// A measured line whose measures are the distance along each part: the places of a measure
// are where GEOS's interpolation along the part's length puts them.
TEST(VekapiShape, MeasuresAreFoundWhereGeosInterpolatesTheLength) {
  Ref ref = plane_ref();
  GEOSContextHandle_t h = geos().h;
  const std::vector<Part> parts{{{{0, 0}, {3, 4}, {3, 10}, {9, 10}}}, {{{20, 0}, {20, 7}}}};
  std::vector<double> m;
  for (const Part& p : parts) {
    // The measure starts again at 0 in each part: the first gets 0, 5, 11, 17 and the second 0, 7.
    // Measures up to 7 therefore occur in both parts.
    double along = 0;
    for (size_t i = 0; i < p[0].size(); ++i) {
      if (i > 0) along += std::hypot(p[0][i].x - p[0][i - 1].x, p[0][i].y - p[0][i - 1].y);
      m.push_back(along);
    }
  }
  Shape line = new_shape(ref.get());
  ASSERT_EQ(generate(Kind::kLine, parts, nullptr, &m, line.get()), 0);
  Geom first = atoms("LINESTRING(0 0,3 4,3 10,9 10)"), second = atoms("LINESTRING(20 0,20 7)");

  for (const double v : {0.0, 2.5, 5.0, 6.5, 14.0, 17.0}) {
    SCOPED_TRACE(v);
    int32_t count = -1;
    TQS_COMP_FEATURE** list = nullptr;
    ASSERT_EQ(TQ_shape_find_along(line.get(), v, &count, &list), 0);
    std::vector<const GEOSGeometry*> parts_at;
    // One place is expected for each part whose measures reach v: two for 0, 2.5, 5 and 6.5, and
    // only the first part's for 14 and 17. The values 0, 5 and 17 fall on vertices, where a place
    // must not be reported twice.
    if (v <= 17.0) parts_at.push_back(first.get());
    if (v <= 7.0) parts_at.push_back(second.get());
    ASSERT_EQ(count, static_cast<int32_t>(parts_at.size()));
    for (int32_t i = 0; i < count; ++i) {
      // Measures equal distances here, so the place of measure v is the point at length v along
      // the part. For 2.5 that is (1.5, 2).
      Geom want(GEOSInterpolate_r(h, parts_at[static_cast<size_t>(i)], v));
      EXPECT_LT(mismatch(read_back(list[i]).get(), want.get()), 1e-9) << "part " << i;
      double lo = 0, hi = 0;
      ASSERT_EQ(TQ_shape_get_Mrange(list[i], 0, &lo, &hi), 0);
      EXPECT_NEAR(lo, v, 1e-3);
    }
    // Takes the shapes and the array in one call, instead of freeing each shape and then the list.
    TQ_shape_free_array(list, count);
  }

  int32_t count = -1;
  TQS_COMP_FEATURE** list = nullptr;
  // The range is given with its larger end first and must work all the same. The first part gives
  // measures 2 to 12, which is 10 long, and the second, ending at 7, gives 5.
  ASSERT_EQ(TQ_shape_find_between(line.get(), 12.0, 2.0, &count, &list), 0);
  ASSERT_EQ(count, 2);
  const double lengths[] = {10.0, 5.0};
  const GEOSGeometry* whole[] = {first.get(), second.get()};
  for (int32_t i = 0; i < 2; ++i) {
    double length = 0;
    ASSERT_EQ(TQ_shape_get_length(list[i], 0, &length), 0);
    EXPECT_NEAR(length, lengths[i], 1e-3);
    // Its ends are GEOS's points at the range's ends, and it lies on the part.
    Geom got = read_back(list[i]);
    Geom start(GEOSInterpolate_r(h, whole[i], 2.0));
    // Cut points are rounded to thousandths and may lie just beside the part, so the piece is
    // tested against a thin band around it.
    Geom covered(GEOSBuffer_r(h, whole[i], 1e-3, 4));
    EXPECT_TRUE(GEOSWithin_r(h, got.get(), covered.get()));
    double d = 1;
    GEOSDistance_r(h, got.get(), start.get(), &d);
    EXPECT_LT(d, 1e-3);
  }
  TQ_shape_free_array(list, count);
  // A measure that occurs nowhere is no error: the call succeeds with a count of 0 and a null
  // list.
  ASSERT_EQ(TQ_shape_find_along(line.get(), 40.0, &count, &list), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);

  // Unknown measures take their share of the distance between two known ones.
  const std::vector<Part> one{{{{0, 0}, {10, 0}, {10, 10}, {20, 10}}}};
  // -1 marks an unknown measure, as told to the call below. The line has three stretches of 10 and
  // rises from 0 to 60, so the unknown ones become 20 and 40.
  const std::vector<double> partial{0, -1, -1, 60};
  Shape gaps = new_shape(ref.get());
  ASSERT_EQ(generate(Kind::kLine, one, nullptr, &partial, gaps.get()), 0);
  Shape filled = new_shape(ref.get());
  ASSERT_EQ(TQ_shape_interpolate_by_measures(gaps.get(), -1.0, filled.get()), 0);
  std::vector<SG_POINT> p(4);
  std::vector<double> got(4);
  ASSERT_EQ(TQ_shape_get_all_points(filled.get(), 0, nullptr, nullptr, p.data(), nullptr, got.data()),
            0);
  EXPECT_EQ(got, (std::vector<double>{0, 20, 40, 60}));

  Shape flat = new_shape(ref.get());
  ASSERT_EQ(generate(Kind::kLine, one, nullptr, nullptr, flat.get()), 0);
  // A line without any measures is refused, unlike one that has measures but not the one asked
  // for.
  EXPECT_EQ(TQ_shape_find_along(flat.get(), 1.0, &count, &list), TQ_INVALID_MEASURE_COUNT);
}

TEST(VekapiShape, ThinningBuildingOverlayAndRelationsAsGeos) {
  Ref ref = plane_ref();
  GEOSContextHandle_t h = geos().h;
  // Thinning.
  for (const char* wkt : {"LINESTRING(0 0,1 0.05,2 -0.05,3 0,4 2,5 0)",
                          "POLYGON((0 0,0 10,0.1 10.05,10 10,10 0,5 0.02,0 0))"}) {
    SCOPED_TRACE(wkt);
    Geom g = atoms(wkt);
    Shape s = from_geos(g.get(), ref.get());
    Shape out = new_shape(ref.get());
    ASSERT_EQ(TQ_shape_filter_coordinates(s.get(), 0.2, out.get()), 0);
    Geom want(GEOSTopologyPreserveSimplify_r(h, g.get(), 0.2));
    EXPECT_LT(mismatch(read_back(out.get()).get(), want.get()), 1e-9);
    // A vertex left on a straight stretch would not show in mismatch, so the counts are compared
    // too. The line keeps four points: (0, 0), (3, 0), (4, 2) and (5, 0).
    int32_t n = 0, wn = GEOSGetNumCoordinates_r(h, want.get());
    ASSERT_EQ(TQ_shape_get_num_points(out.get(), 0, 0, &n), 0);
    EXPECT_EQ(n, wn);
  }
  // Areas built from lines that cross: a noughts-and-crosses board and its frame.
  Geom lines = parts_of(
      "MULTILINESTRING((0 0,0 9,9 9,9 0,0 0),(3 -1,3 10),(6 -1,6 10),(-1 3,10 3),(-1 6,10 6))");
  Shape net = from_geos(lines.get(), ref.get());
  Shape areas = new_shape(ref.get());
  // The lines stick out of the frame by 1. With a last option of 0 these ends are dropped and nine
  // cells of 3 by 3 remain; with 2 they cause a refusal, and with 1 the cells merge into one area.
  ASSERT_EQ(TQ_shape_build(net.get(), 2, 1, 0, areas.get()), 0);
  // Its cells share their edges, so they are compared cell by cell, not as one set.
  Geom noded(GEOSUnaryUnion_r(h, lines.get()));
  const GEOSGeometry* in[] = {noded.get()};
  Geom want(GEOSPolygonize_r(h, in, 1));
  int32_t parts = 0;
  ASSERT_EQ(TQ_shape_get_num_parts(areas.get(), &parts, nullptr), 0);
  ASSERT_EQ(parts, GEOSGetNumGeometries_r(h, want.get()));
  // Nothing fixes the order of the cells on either side, so each of the client's is looked for
  // among all of GEOS's.
  for (int32_t k = 1; k <= parts; ++k) {
    Shape cell = new_shape(ref.get());
    ASSERT_EQ(TQ_shape_generate_from_part(areas.get(), k, cell.get()), 0);
    Geom got = read_back(cell.get());
    bool matched = false;
    for (int i = 0; i < GEOSGetNumGeometries_r(h, want.get()); ++i) {
      matched = matched || mismatch(got.get(), GEOSGetGeometryN_r(h, want.get(), i)) < 1e-9;
    }
    EXPECT_TRUE(matched) << "cell " << k;
  }
  EXPECT_EQ(parts, 9);
  EXPECT_EQ(TQ_shape_build(net.get(), 2, 1, 2, areas.get()), TQ_INVALID_SHAPE) << "dangling ends";
  ASSERT_EQ(TQ_shape_build(net.get(), 2, 1, 1, areas.get()), 0);
  ASSERT_EQ(TQ_shape_get_num_parts(areas.get(), &parts, nullptr), 0);
  EXPECT_EQ(parts, 1) << "dissolved";
  Geom open = atoms("LINESTRING(0 0,5 5)");
  Shape stroke = from_geos(open.get(), ref.get());
  // A single open stroke encloses nothing, so no area is left to return.
  EXPECT_EQ(TQ_shape_build(stroke.get(), 2, 0, 0, areas.get()), TQ_ALL_SLIVERS);

  // Overlay and the relation bits, over the relation table's pairs of one dimension.
  for (const RelCase& c : rel_cases()) {
    SCOPED_TRACE(c.name);
    Geom ga = atoms(c.a), gb = atoms(c.b);
    Shape a = from_geos(ga.get(), ref.get()), b = from_geos(gb.get(), ref.get());
    int32_t bits = -1;
    ASSERT_EQ(TQ_shape_find_relation(a.get(), b.get(), &bits), 0);
    // The order has to follow the bits: touching is bit 0, then within, overlapping, equal,
    // disjoint, crossing, and containing as bit 6. Equal squares set within, equal and containing:
    // 2 + 8 + 64 = 74.
    const char holds[] = {GEOSTouches_r(h, ga.get(), gb.get()), GEOSWithin_r(h, ga.get(), gb.get()),
                          GEOSOverlaps_r(h, ga.get(), gb.get()), GEOSEquals_r(h, ga.get(), gb.get()),
                          GEOSDisjoint_r(h, ga.get(), gb.get()), GEOSCrosses_r(h, ga.get(), gb.get()),
                          GEOSContains_r(h, ga.get(), gb.get())};
    for (int i = 0; i < 7; ++i) EXPECT_EQ((bits >> i) & 1, holds[i]) << "relation " << i + 1;
    // The overlay is compared only for pairs of one dimension; for the others the bits are all
    // that is checked.
    if (GEOSGeom_getDimensions_r(h, ga.get()) != GEOSGeom_getDimensions_r(h, gb.get())) continue;
    Shape a_only = new_shape(ref.get()), b_only = new_shape(ref.get());
    int32_t count = -1;
    TQS_COMP_FEATURE** common = nullptr;
    // The two remainders go into shapes the caller made, while the common pieces come as a new
    // list that the caller must free.
    ASSERT_EQ(TQ_shape_overlay(a.get(), b.get(), &count, a_only.get(), &common, b_only.get()), 0);
    Geom ad(GEOSDifference_r(h, ga.get(), gb.get())), bd(GEOSDifference_r(h, gb.get(), ga.get()));
    EXPECT_LT(mismatch(read_back(a_only.get()).get(), ad.get()), 0.01);
    EXPECT_LT(mismatch(read_back(b_only.get()).get(), bd.get()), 0.01);
    Geom gi(GEOSIntersection_r(h, ga.get(), gb.get()));
    // Touching squares have a common edge, so their list must not be empty although they share no
    // area. Only a truly empty intersection may give 0.
    EXPECT_EQ(count == 0, GEOSisEmpty_r(h, gi.get()) == 1);
    TQ_shape_free_array(common, count);
  }
}

TEST(VekapiShape, TwoReferencesAreRefusedByEveryCallThatCombinesShapes) {
  Ref ref = plane_ref();
  Ref other = plane_ref(-2000.0, 100.0);
  Geom sq = atoms("POLYGON((0 0,0 10,10 10,10 0,0 0))");
  Shape a = from_geos(sq.get(), ref.get());
  Shape b = from_geos(sq.get(), other.get());
  Shape x = new_shape(ref.get()), y = new_shape(ref.get());
  int32_t count = 0, bits = 0;
  TQS_COMP_FEATURE** list = nullptr;
  // The part is the same square as the target, so it would overlap as well. The code expected here
  // shows that the references are compared before that.
  EXPECT_EQ(TQ_shape_insert_part(b.get(), 1, a.get()), TQ_INCOMPATIBLE_COORDREFS);
  EXPECT_EQ(TQ_shape_replace_part(b.get(), 1, a.get()), TQ_INCOMPATIBLE_COORDREFS);
  EXPECT_EQ(TQ_shape_find_relation(a.get(), b.get(), &bits), TQ_INCOMPATIBLE_COORDREFS);
  EXPECT_EQ(TQ_shape_overlay(a.get(), b.get(), &count, x.get(), &list, y.get()),
            TQ_INCOMPATIBLE_COORDREFS);
  TQS_COMP_FEATURE dead{};
  EXPECT_EQ(TQ_shape_delete_part(&dead, 1), TQ_INVALID_SHAPE_OBJECT);
  EXPECT_EQ(TQ_shape_as_line(&dead, x.get()), TQ_INVALID_SHAPE_OBJECT);
  EXPECT_EQ(TQ_shape_find_along(&dead, 1.0, &count, &list), TQ_INVALID_SHAPE_OBJECT);
}

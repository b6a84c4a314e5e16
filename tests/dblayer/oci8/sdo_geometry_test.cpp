// Shape buffer <-> SDO_GEOMETRY conversion: the element walk, the gtype, point forms,
// rectangles, compound elements with arcs, validation of what arrives, and byte images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "dblayer/oci8/sdo/sdo_geometry.h"

namespace {

// Builds a shape buffer in host order.
class Buf {
 public:
  // The letter picks the width on the wire: i and u append 4 bytes, d appends 8. Nothing is padded
  // or aligned, so a chain of calls spells out a record exactly as it is laid out.
  Buf& i(int32_t v) { return put(v); }
  Buf& u(uint32_t v) { return put(v); }
  Buf& d(double v) { return put(v); }
  Buf& ds(std::initializer_list<double> vs) {
    for (double v : vs) d(v);
    return *this;
  }
  const std::vector<unsigned char>& bytes() const { return b_; }
  int32_t size() const { return static_cast<int32_t>(b_.size()); }
  const void* data() const { return b_.data(); }

 private:
  // Appends the value's object representation, so T alone decides how many bytes go in. Callers go
  // through i, u and d because a bare literal would let its own type choose the width.
  template <typename T>
  Buf& put(T v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    b_.insert(b_.end(), p, p + sizeof v);
    return *this;
  }
  std::vector<unsigned char> b_;
};

// Owns one geometry and frees it at the end of the scope, also when an ASSERT leaves the test
// early. Copying is deleted because two owners would free the same pointer twice; geometry() can
// still return one by value since the returned temporary is built in place.
struct GeomPtr {
  sdoGEOMETRY* g;
  explicit GeomPtr(sdoGEOMETRY* x) : g(x) {}
  ~GeomPtr() { sdoGEOMETRY_Free(g); }
  GeomPtr(const GeomPtr&) = delete;
  GeomPtr& operator=(const GeomPtr&) = delete;
  sdoGEOMETRY* operator->() const { return g; }
  explicit operator bool() const { return g != nullptr; }
};

// Each element is a triple of offset, element type and interpretation, hence the factor 3. The
// offset counts ordinates from 1, not vertices.
std::vector<int32_t> elements(const sdoGEOMETRY* g) {
  return {g->elements, g->elements + 3 * g->element_count};
}
std::vector<double> ordinates(const sdoGEOMETRY* g) {
  return {g->ordinates, g->ordinates + g->ordinate_count};
}

// The result of converting back: the record's bytes and type word.
struct Back {
  int rc = 0;
  std::vector<unsigned char> bytes;
  int32_t type = -1;
  int32_t orientation = -1;
};

// Starts with a null buffer of capacity 0, so the converter has to allocate one. The bytes are
// copied out before the free. The -1 in size and in the Back fields marks what the converter left
// unwritten; bytes stays empty on an error or when size is not positive.
Back to_buffer(const sdoGEOMETRY* g) {
  Back out;
  void* buf = nullptr;
  int32_t cap = 0, size = -1;
  out.rc = sdoGEOMETRY_ToShapeBuffer(g, &cap, &buf, &size, &out.type, &out.orientation);
  if (out.rc == 0 && size > 0) out.bytes.assign(static_cast<unsigned char*>(buf), static_cast<unsigned char*>(buf) + size);
  std::free(buf);
  return out;
}

// A geometry made from literal arrays.
GeomPtr geometry(int32_t type, std::vector<int32_t> elems, std::vector<double> ords) {
  // Only the gtype and the two arrays are filled in. The z and measure fields stay as
  // sdoGEOMETRY_Create left them, so the number of ordinates per point has to follow from the
  // gtype, as with 3005 and three per point.
  sdoGEOMETRY* g = sdoGEOMETRY_Create();
  g->type = type;
  g->element_count = static_cast<int32_t>(elems.size() / 3);
  g->element_capacity = g->element_count;
  // At least one item is requested, because malloc(0) may return null and an empty geometry would
  // then look like a failed allocation.
  g->elements = static_cast<int32_t*>(std::malloc(std::max<size_t>(1, elems.size()) * sizeof(int32_t)));
  std::copy(elems.begin(), elems.end(), g->elements);
  g->ordinate_count = static_cast<int32_t>(ords.size());
  g->ordinate_capacity = g->ordinate_count;
  g->ordinates = static_cast<double*>(std::malloc(std::max<size_t>(1, ords.size()) * sizeof(double)));
  std::copy(ords.begin(), ords.end(), g->ordinates);
  return GeomPtr(g);
}

// The same closed unit square in either direction: type word, box, part count, point count, part
// start, then five points with the first repeated. The two versions differ only in the order of
// the points.
Buf square_polygon(bool clockwise) {
  Buf b;
  b.u(5).ds({0, 0, 1, 1}).i(1).i(5).i(0);
  if (clockwise) {
    // Up the left edge first, then right and down, which is clockwise with y pointing up.
    b.ds({0, 0, 0, 1, 1, 1, 1, 0, 0, 0});
  } else {
    b.ds({0, 0, 1, 0, 1, 1, 0, 1, 0, 0});
  }
  return b;
}

TEST(SdoFromShapeBuffer, PointWithMeasureInAMeasuredLayerAndBack) {
  Buf b;
  b.u(21).ds({3, 4, 7.5});
  // The last two arguments say whether the layer has z and whether it has measures; here only
  // measures.
  GeomPtr g(sdoGEOMETRY_FromShapeBuffer(b.data(), b.size(), 0, 1));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type, 3001);
  EXPECT_EQ(ordinates(g.g), (std::vector<double>{3, 4, 7.5}));
  EXPECT_EQ(elements(g.g), (std::vector<int32_t>{1, 1, 1}));
  // The gtype 3001 only says that there are three ordinates. These flags tell whether the third
  // one is a measure or a z, and the way back to type 21 depends on that difference.
  ASSERT_TRUE(g->has_measures);
  ASSERT_FALSE(g->has_z);
  const Back back = to_buffer(g.g);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.type, 21);
  EXPECT_EQ(back.bytes, b.bytes());  // 28 bytes, byte for byte
}

TEST(SdoFromShapeBuffer, RingOrientationDecidesTheElementType) {
  for (bool clockwise : {true, false}) {
    SCOPED_TRACE(clockwise ? "clockwise" : "counterclockwise");
    const Buf b = square_polygon(clockwise);
    GeomPtr g(sdoGEOMETRY_FromShapeBuffer(b.data(), b.size(), 0, 0));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->type, 2003);
    EXPECT_EQ(g->ordinate_count, 10);
    // A clockwise ring becomes an exterior ring, 1003, and a counterclockwise one an interior
    // ring, 2003, even when it is the only ring in the shape.
    EXPECT_EQ(elements(g.g), (std::vector<int32_t>{1, clockwise ? 1003 : 2003, 1}));
  }
}

TEST(SdoFromShapeBuffer, TypesByPartsAndDimensions) {
  struct Case {
    const char* name;
    Buf buffer;
    int32_t layer_z, layer_m;
    int32_t type;
    std::vector<int32_t> elements;
    std::vector<double> ordinates;
  };
  // Part starts count points from 0 and element offsets count ordinates from 1: the second part
  // starts at point 2, so with two ordinates per point its offset is 2 * 2 + 1 = 5. Blocks of z or
  // measures open with their minimum and maximum, so in {5, 6, 5, 6} only the last two are values
  // of points.
  std::vector<Case> cases;
  // Two-part line: k = 2 points in the first part.
  cases.push_back({"two-part line", Buf().u(3).ds({0, 0, 5, 5}).i(2).i(5).i(0).i(2).ds({0, 0, 1, 1, 2, 2, 3, 3, 5, 5}),
                   0, 0, 2006, {1, 2, 1, 5, 2, 1}, {0, 0, 1, 1, 2, 2, 3, 3, 5, 5}});
  // A line with measures in a plain layer gets the measure as third ordinate.
  cases.push_back({"measured line", Buf().u(23).ds({0, 0, 1, 0}).i(1).i(2).i(0).ds({0, 0, 1, 0}).ds({5, 6, 5, 6}),
                   0, 0, 3002, {1, 2, 1}, {0, 0, 5, 1, 0, 6}});
  // A plain line in a layer with z and measures: zeros fill both.
  cases.push_back({"line in a zm layer", Buf().u(3).ds({0, 0, 1, 0}).i(1).i(2).i(0).ds({0, 0, 1, 0}),
                   1, 1, 4002, {1, 2, 1}, {0, 0, 0, 0, 1, 0, 0, 0}});
  // A measured polygon stays two-dimensional; its measures go to the measures array.
  cases.push_back({"measured polygon", Buf().u(25).ds({0, 0, 1, 1}).i(1).i(4).i(0).ds({0, 0, 0, 1, 1, 0, 0, 0}).ds({1, 4, 1, 2, 3, 4}),
                   0, 0, 2003, {1, 1003, 1}, {0, 0, 0, 1, 1, 0, 0, 0}});
  // Multipoint of three z points.
  cases.push_back({"z multipoint", Buf().u(20).ds({0, 0, 2, 2}).i(3).ds({0, 0, 1, 1, 2, 2}).ds({7, 9, 7, 8, 9}),
                   0, 0, 3005, {1, 1, 3}, {0, 0, 7, 1, 1, 8, 2, 2, 9}});
  // An empty shape still takes its dimension from the layer: 2000 in a plain one, 4000 with both z
  // and measures, and no elements or ordinates.
  cases.push_back({"nil in a plain layer", Buf().u(0), 0, 0, 2000, {}, {}});
  cases.push_back({"nil in a zm layer", Buf().u(0), 1, 1, 4000, {}, {}});
  cases.push_back({"point in a z layer", Buf().u(1).ds({1, 2}), 1, 0, 3001, {1, 1, 1}, {1, 2}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeomPtr g(sdoGEOMETRY_FromShapeBuffer(c.buffer.data(), c.buffer.size(), c.layer_z, c.layer_m));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->type, c.type);
    EXPECT_EQ(elements(g.g), c.elements);
    EXPECT_EQ(ordinates(g.g), c.ordinates);
  }
  // Index 3 is the measured polygon, so a new case must go after it or this index must change too.
  Buf measured_polygon = cases[3].buffer;
  GeomPtr g(sdoGEOMETRY_FromShapeBuffer(measured_polygon.data(), measured_polygon.size(), 0, 0));
  ASSERT_NE(g->measures, nullptr);
  // The block in the buffer is {1, 4, 1, 2, 3, 4}. The leading 1 and 4 are the range and are
  // dropped; the array holds one measure per point.
  EXPECT_EQ(std::vector<double>(g->measures, g->measures + 4), (std::vector<double>{1, 2, 3, 4}));
}

TEST(SdoFromShapeBuffer, RefusesWhatTheBytesDoNotHold) {
  // 80 bytes: 4 for the type, 32 for the box, 12 for the two counts and the part start, 32 for two
  // points. The loop tries the lengths 0 to 79.
  const Buf good = Buf().u(3).ds({0, 0, 1, 1}).i(1).i(2).i(0).ds({0, 0, 1, 1});
  // Every cut of a valid buffer is refused, never read past.
  for (int32_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    // A separate vector ends where the cut ends, so a read past it leaves the allocation and a
    // memory checker can see it.
    std::vector<unsigned char> bytes(good.bytes().begin(), good.bytes().begin() + cut);
    EXPECT_EQ(sdoGEOMETRY_FromShapeBuffer(bytes.data(), cut, 0, 0), nullptr);
  }
  struct Bad {
    const char* name;
    Buf buffer;
  };
  // The curve cases set 0x20000000, after which a curve count and the curve records follow the
  // points. A curve bends the segment from its start point to the next one, so with two points a
  // start of 1 has no segment left, and two curves cannot both claim the segment from point 0.
  const Bad bad[] = {
      {"point count past the end", Buf().u(3).ds({0, 0, 1, 1}).i(1).i(1000000).i(0).ds({0, 0, 1, 1})},
      {"negative part count", Buf().u(3).ds({0, 0, 1, 1}).i(-1).i(2).ds({0, 0, 1, 1})},
      {"part starts past the points", Buf().u(3).ds({0, 0, 1, 1}).i(2).i(2).i(0).i(5).ds({0, 0, 1, 1})},
      {"first part not at 0", Buf().u(3).ds({0, 0, 1, 1}).i(1).i(2).i(1).ds({0, 0, 1, 1})},
      {"curve count past the end", Buf().u(0x32u | 0x20000000u).ds({0, 0, 1, 1}).i(1).i(2).i(0).ds({0, 0, 1, 1}).i(99)},
      {"curve starting at the last point", Buf().u(0x32u | 0x20000000u).ds({0, 0, 1, 1}).i(1).i(2).i(0).ds({0, 0, 1, 1}).i(1).i(1).i(1).ds({0, 0}).i(8)},
      {"two arcs from the same point",
       Buf().u(0x32u | 0x20000000u).ds({0, 0, 2, 5}).i(1).i(3).i(0).ds({2, 0, 0, 2, 0, 5}).i(2)
           .i(0).i(1).ds({0, 0}).i(8).i(0).i(1).ds({0, 0}).i(8)},
      {"multipatch", Buf().u(31).ds({0, 0, 1, 1}).i(0).i(0)},
      {"unknown type", Buf().u(77)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(sdoGEOMETRY_FromShapeBuffer(b.buffer.data(), b.buffer.size(), 0, 0), nullptr);
  }
}

TEST(SdoToShapeBuffer, RectangleBecomesFivePointsByteForByte) {
  // Interpretation 3 stores a rectangle as two opposite corners. The record has no such form, so
  // the ring is written out in full, clockwise and closed, as an exterior ring is in the other
  // direction.
  GeomPtr g = geometry(2003, {1, 1003, 3}, {0, 0, 4, 3});
  const Back back = to_buffer(g.g);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.type, 5);
  EXPECT_EQ(back.orientation, 0);
  const Buf expected = Buf().u(5).ds({0, 0, 4, 3}).i(1).i(5).i(0).ds({0, 0, 0, 3, 4, 3, 4, 0, 0, 0});
  EXPECT_EQ(back.bytes, expected.bytes());
}

TEST(SdoToShapeBuffer, MultipointAndItsSize) {
  GeomPtr g = geometry(3005, {1, 1, 3}, {0, 0, 7, 1, 1, 8, 2, 2, 9});
  const Back back = to_buffer(g.g);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back.type, 20);
  // 4 type + 32 box + 4 count + 48 for three points + 16 z range + 24 z values = 128.
  EXPECT_EQ(back.bytes.size(), 128u);
  const Buf expected = Buf().u(20).ds({0, 0, 2, 2}).i(3).ds({0, 0, 1, 1, 2, 2}).ds({7, 9, 7, 8, 9});
  EXPECT_EQ(back.bytes, expected.bytes());
}

TEST(SdoToShapeBuffer, TypesWithoutARecord) {
  {
    GeomPtr g = geometry(2000, {}, {});
    const Back back = to_buffer(g.g);
    // An empty geometry is still a record: four bytes holding type 0, not a buffer of size 0.
    EXPECT_EQ(back.bytes, Buf().u(0).bytes());
    EXPECT_EQ(back.type, 0);
  }
  {
    GeomPtr g = geometry(2004, {1, 1, 1}, {1, 2});
    void* buf = nullptr;
    int32_t cap = 0, size = 99, type = 7, orient = 0;
    EXPECT_EQ(sdoGEOMETRY_ToShapeBuffer(g.g, &cap, &buf, &size, &type, &orient), 0);
    // The call succeeds and overwrites the 99 with 0, which sets this gtype apart from the next
    // one, where size is left alone.
    EXPECT_EQ(size, 0);
    std::free(buf);
  }
  {
    // Not converted: the caller's buffer, size and type word stay.
    GeomPtr g = geometry(4005, {1, 1, 1}, {1, 2, 3, 4});
    void* buf = nullptr;
    int32_t cap = 0, size = 99, type = 7, orient = 0;
    // The return code is 0 here as well, so a caller cannot tell from it that nothing was
    // converted; the unchanged size and type show it.
    EXPECT_EQ(sdoGEOMETRY_ToShapeBuffer(g.g, &cap, &buf, &size, &type, &orient), 0);
    EXPECT_EQ(size, 99);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(buf, nullptr);
  }
}

TEST(SdoToShapeBuffer, ElementsThatDoNotFitAreRefusedBeforeAnythingIsRead) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<int32_t> elements;
    std::vector<double> ordinates;
  };
  // With two ordinates per vertex the valid offsets are 1, 3, 5 and so on, so 2 falls between an x
  // and its y, and 9 lies beyond four ordinates. The header {1, 4, 3} promises three sub-elements
  // but one triple follows. An arc string needs an odd number of vertices, since each arc adds a
  // middle and an end to the shared start.
  const Case cases[] = {
      {"offsets out of order", 2006, {5, 2, 1, 1, 2, 1}, {0, 0, 1, 1, 2, 2, 3, 3}},
      {"offset past the ordinates", 2002, {9, 2, 1}, {0, 0, 1, 1}},
      {"offset not on a vertex", 2002, {2, 2, 1}, {0, 0, 1, 1}},
      {"offset zero", 2002, {0, 2, 1}, {0, 0, 1, 1}},
      {"compound count past the array", 2002, {1, 4, 3, 1, 2, 1}, {0, 0, 1, 1}},
      {"compound sub-element of interpretation 3", 2003, {1, 1005, 2, 1, 2, 1, 3, 2, 3}, {0, 0, 0, 1, 1, 1, 0, 0}},
      {"half a vertex", 2002, {1, 2, 1}, {0, 0, 1}},
      {"arc string of an even vertex count", 2002, {1, 2, 2}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeomPtr g = geometry(c.type, c.elements, c.ordinates);
    void* buf = nullptr;
    int32_t cap = 0, size = 99, type = 7, orient = 0;
    EXPECT_EQ(sdoGEOMETRY_ToShapeBuffer(g.g, &cap, &buf, &size, &type, &orient), -199);
    // A refused geometry leaves the caller's size as it was, so the return code has to be checked
    // before size is used.
    EXPECT_EQ(size, 99);
    std::free(buf);
  }
}

TEST(SdoArcs, AnArcTravelsAsThreePointsAndComesBackAsItsCurveRecord) {
  // A line (2,0) -> (0,2) as a counterclockwise quarter arc about the origin, then to (0,5).
  const uint32_t t = 0x32u | 0x20000000u;
  const Buf b = Buf().u(t).ds({0, 0, 2, 5}).i(1).i(3).i(0).ds({2, 0, 0, 2, 0, 5}).i(1).i(0).i(1).ds({0, 0}).i(8 | 0x10);
  GeomPtr g(sdoGEOMETRY_FromShapeBuffer(b.data(), b.size(), 0, 0));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type, 2002);
  // A compound of an arc sub-element and a straight run starting at the arc's end.
  EXPECT_EQ(elements(g.g), (std::vector<int32_t>{1, 4, 2, 1, 2, 2, 5, 2, 1}));
  // Four vertices: start (2,0), a computed middle, arc end (0,2) and (0,5). The straight run
  // starts at offset 5, the third vertex, so the arc's end is stored once and used by both.
  const auto o = ordinates(g.g);
  ASSERT_EQ(o.size(), 8u);
  // The middle lies at 45 degrees on the circle of radius 2, about (1.414, 1.414). It comes from
  // trigonometry and is compared with a tolerance, while the other points are copied and must
  // match exactly.
  EXPECT_DOUBLE_EQ(o[2], 2 * std::cos(std::numbers::pi / 4));
  EXPECT_DOUBLE_EQ(o[3], 2 * std::sin(std::numbers::pi / 4));
  EXPECT_EQ(std::vector<double>(o.begin() + 4, o.end()), (std::vector<double>{0, 2, 0, 5}));

  const Back back = to_buffer(g.g);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(static_cast<uint32_t>(back.type), t);
  // Equal size means the middle vertex was dropped again and the arc went back into one curve
  // record. It also has to hold before the fixed offsets below are read.
  ASSERT_EQ(back.bytes.size(), b.bytes().size());
  // Everything but the recomputed centre matches; the centre is the circle's, to rounding.
  Buf head = Buf().u(t).ds({0, 0, 2, 5}).i(1).i(3).i(0).ds({2, 0, 0, 2, 0, 5}).i(1).i(0).i(1);
  EXPECT_TRUE(std::equal(head.bytes().begin(), head.bytes().end(), back.bytes.begin()));
  double cx, cy;
  int32_t flags;
  // The head is 108 bytes, so the centre's x starts at 108, its y at 116 and the flags at 124.
  // Since 108 is not a multiple of 8, memcpy is used and not a cast to double.
  std::memcpy(&cx, back.bytes.data() + head.size(), 8);
  std::memcpy(&cy, back.bytes.data() + head.size() + 8, 8);
  std::memcpy(&flags, back.bytes.data() + head.size() + 16, 4);
  EXPECT_NEAR(cx, 0, 1e-12);
  EXPECT_NEAR(cy, 0, 1e-12);
  EXPECT_EQ(flags, 8 | 0x10);
}

TEST(SdoArcs, ArcStringInsideACompoundSharesItsEndWithTheNextRun) {
  // Straight (0,0)-(1,0), arc (1,0)-(2,1)-(3,0) through a middle point, straight to (4,0).
  GeomPtr g = geometry(2002, {1, 4, 3, 1, 2, 1, 3, 2, 2, 7, 2, 1},
                       {0, 0, 1, 0, 2, 1, 3, 0, 4, 0});
  // The sub-elements start at ordinates 1, 3 and 7, which are vertices 1, 2 and 4. The arc covers
  // vertices 2 to 4, so (1,0) and (3,0) each belong to two neighbouring runs but must be written
  // once.
  const Back back = to_buffer(g.g);
  ASSERT_EQ(back.rc, 0);
  // Points written: (0,0), (1,0), (3,0), (4,0) with one curve record starting at index 1.
  Buf expected_head = Buf().u(0x32u | 0x20000000u);
  ASSERT_GE(back.bytes.size(), 4u + 32 + 8 + 4 + 64);
  int32_t n;
  // The point count follows the type (4 bytes), the box (32) and the part count (4).
  std::memcpy(&n, back.bytes.data() + 4 + 32 + 4, 4);
  EXPECT_EQ(n, 4);
  double ymax;
  std::memcpy(&ymax, back.bytes.data() + 4 + 24, 8);
  // The points written all have y = 0. The arc lies on the circle about (2,0) with radius 1, so
  // its top at (2,1) must be worked out from the curve for the box to cover it.
  EXPECT_DOUBLE_EQ(ymax, 1);  // the arc's top grows the box
  int32_t curve_count, start;
  // Type 4, box 32, two counts 8, one part start 4 and four points 64 put the curve count at byte
  // 112, with the first curve's start index right after it.
  const size_t curves_at = 4 + 32 + 8 + 4 + 64;
  std::memcpy(&curve_count, back.bytes.data() + curves_at, 4);
  std::memcpy(&start, back.bytes.data() + curves_at + 4, 4);
  EXPECT_EQ(curve_count, 1);
  EXPECT_EQ(start, 1);
}

TEST(SdoArcs, DensifyingRefusesCoordinatesOffThePlane) {
  // The quarter arc of the tests above, densified; then with a NaN or an infinity in a point
  // or in the arc's centre, which has no angle to step through.
  const auto arc = [](double x0, double cx) {
    return Buf().u(0x32u | 0x20000000u).ds({0, 0, 2, 5}).i(1).i(3).i(0).ds({x0, 0, 0, 2, 0, 5})
        .i(1).i(0).i(1).ds({cx, 0}).i(8 | 0x10);
  };
  int32_t size = 0;
  const Buf good = arc(2, 0);
  void* copy = db_sqltype_densify_curves(good.data(), good.size(), &size);
  ASSERT_NE(copy, nullptr);
  // The good buffer has 128 bytes, of which the curve count and its one record take 32. The
  // remaining 96 are the same line with three points, so anything larger holds added points.
  EXPECT_GT(size, good.size() - 32);  // more points than the three, and no curve records
  std::free(copy);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The box stays finite in each case, so a check of the box alone would not catch these; the
  // points and the arc's centre have to be tested themselves.
  for (const Buf& bad : {arc(nan, 0), arc(inf, 0), arc(2, nan), arc(2, -inf)}) {
    // Set to -1 to show that a refusal writes 0 here, unlike sdoGEOMETRY_ToShapeBuffer, which
    // leaves size untouched when it returns -199.
    size = -1;
    EXPECT_EQ(db_sqltype_densify_curves(bad.data(), bad.size(), &size), nullptr);
    EXPECT_EQ(size, 0);
  }
}

}  // namespace

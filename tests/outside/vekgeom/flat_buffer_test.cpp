// The flat shape buffer: a byte-for-byte image, round trips, and bounded reading.
#include <bit>
#include <cstring>
#include <vector>

#include "tests/outside/vekgeom/shape_fixture.h"

namespace vek::test {
namespace {

// Checks the binary form of shapes against a hand-written image, by reading back what was written,
// and by giving the reader lengths and type words it must cope with or refuse. This helper writes
// for the tests: it asks for the size, allocates exactly that much and expects the writer to fill
// it. The reader tests start from such a buffer and may then change its type word or announce
// fewer bytes. The byte order is an argument of each call, so reading must use the order of
// writing.
std::vector<uint8_t> to_buffer(const FEATURE_STRUCT* s, int32_t order) {
  int32_t size = 0;
  EXPECT_EQ(SgShapeGetBinarySize(s, &size), SG_SUCCESS);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  // No real size is -1, so a writer that leaves the count unset is noticed.
  int32_t written = -1;
  EXPECT_EQ(SgShapeToBinaryByteOrder(s, order, size, out.data(), &written), SG_SUCCESS);
  EXPECT_EQ(written, size);
  return out;
}

TEST(FlatShapeBuffer, TwoPointLineImageLittleEndian) {
  Shape s = line({{1, 2}, {3, 2}});
  // The image has 80 bytes: 4 for the type, 32 for the box, 12 for the two counts and the part
  // start, and 32 for two points.
  const std::vector<uint8_t> image = {
      0x03, 0x00, 0x00, 0x00,                    // type 3: line
      0,    0,    0,    0,    0, 0, 0xf0, 0x3f,  // xmin 1.0
      0,    0,    0,    0,    0, 0, 0x00, 0x40,  // ymin 2.0
      0,    0,    0,    0,    0, 0, 0x08, 0x40,  // xmax 3.0
      0,    0,    0,    0,    0, 0, 0x00, 0x40,  // ymax 2.0
      0x01, 0x00, 0x00, 0x00,                    // one part
      0x02, 0x00, 0x00, 0x00,                    // two points
      0x00, 0x00, 0x00, 0x00,                    // the part starts at point 0
      0,    0,    0,    0,    0, 0, 0xf0, 0x3f, 0, 0, 0, 0, 0, 0, 0x00, 0x40,  // (1, 2)
      0,    0,    0,    0,    0, 0, 0x08, 0x40, 0, 0, 0, 0, 0, 0, 0x00, 0x40,  // (3, 2)
  };
  EXPECT_EQ(to_buffer(s.get(), SG_LITTLE_ENDIAN), image);
  std::vector<uint8_t> big = to_buffer(s.get(), SG_BIG_ENDIAN);
  ASSERT_EQ(big.size(), image.size());
  // The low byte of the type moves from offset 0 to 3, and the top byte of xmin from offset 11 to
  // 4.
  EXPECT_EQ(big[3], 0x03);
  EXPECT_EQ(big[4], 0x3f);  // doubles reversed as 8-byte units
  std::vector<uint8_t> host = to_buffer(s.get(), SG_HOST_ORDER);
  EXPECT_EQ(host, std::endian::native == std::endian::little ? image : big);
}

TEST(FlatShapeBuffer, RoundTripKeepsPartsRingsZAndM) {
  COORDREF* ref = nullptr;
  ASSERT_EQ(SgCoordRefCreate(&ref), SG_SUCCESS);
  ASSERT_EQ(SgCoordRefSetXY(ref, -100.0, -100.0, 1000.0), SG_SUCCESS);
  ASSERT_EQ(SgCoordRefSetZ(ref, 0.0, 100.0), SG_SUCCESS);
  Shape a = new_shape(ref);
  Shape b = new_shape(ref);
  // Both shapes are used after this, so they must not depend on the caller's handle staying alive.
  SgCoordRefFree(ref);
  // Points 0 to 4 are an outer ring and 5 to 9 a hole in the same part; points 10 to 13 are a
  // second part. Offsets name parts only, so the hole has to be found from the closing of the
  // first ring.
  const SG_POINT p[14] = {{0, 0}, {0, 10}, {10, 10}, {10, 0},  {0, 0},   {2, 2},   {4, 2},
                          {4, 4}, {2, 4},  {2, 2},   {20, 20}, {20, 21}, {21, 20}, {20, 20}};
  double z[14], m[14];
  for (int i = 0; i < 14; ++i) {
    z[i] = i * 0.5;
    m[i] = 100 + i;
  }
  const int32_t offsets[2] = {0, 10};
  ASSERT_EQ(SgShapeGeneratePolygon(14, 2, offsets, p, z, m, a.get()), SG_SUCCESS);
  for (int32_t order : {SG_HOST_ORDER, SG_LITTLE_ENDIAN, SG_BIG_ENDIAN}) {
    SCOPED_TRACE(order);
    const std::vector<uint8_t> buf = to_buffer(a.get(), order);
    // The type fits in one byte, at offset 0 in little-endian and 3 in big-endian, with zero at
    // the other end; the OR reads it in either order.
    EXPECT_EQ(buf[0] | buf[3], 15);  // polygon with Z and measures
    ASSERT_EQ(
        SgShapeFromBinaryByteOrder(b.get(), order, static_cast<int32_t>(buf.size()), buf.data()),
        SG_SUCCESS);
    EXPECT_EQ(b->entity, SG_MULTI_AREA_SHAPE);
    ASSERT_EQ(b->numofpts, a->numofpts);
    // Both shapes were made with the same coordinate reference, so stored values can be compared
    // without a tolerance. The 15 entries are one more than the 14 points passed in.
    EXPECT_EQ(std::memcmp(b->points, a->points, sizeof(POINT) * 15), 0);
    EXPECT_EQ(std::memcmp(b->z, a->z, sizeof(int32_t) * 15), 0);
    EXPECT_EQ(b->m[14], a->m[14]);
    EXPECT_EQ(b->area, a->area);
  }
}

TEST(FlatShapeBuffer, PointsAndNil) {
  Shape p = point(7, 8);
  std::vector<uint8_t> buf = to_buffer(p.get(), SG_HOST_ORDER);
  // Four bytes of type and two 8-byte coordinates; a point has no box or counts.
  EXPECT_EQ(buf.size(), 20u);
  Shape back = new_shape();
  ASSERT_EQ(SgShapeFromBinaryByteOrder(back.get(), SG_HOST_ORDER, 20, buf.data()), SG_SUCCESS);
  EXPECT_EQ(back->entity, SG_POINT_SHAPE);
  EXPECT_EQ(back->points[0].x, 7);
  Shape nil = new_shape();
  buf = to_buffer(nil.get(), SG_HOST_ORDER);
  EXPECT_EQ(buf.size(), 4u);
  // The target still holds the point read above, so this also shows that reading replaces earlier
  // content.
  ASSERT_EQ(SgShapeFromBinaryByteOrder(back.get(), SG_HOST_ORDER, 4, buf.data()), SG_SUCCESS);
  EXPECT_TRUE(SgShapeIsNil(back.get()));
}

TEST(FlatShapeBuffer, BlocksTheBytesDoNotHoldAreAbsent) {
  // A densified copy keeps its source's type word (Z, curves) but holds only the points.
  Shape s = line({{1, 1}, {5, 1}, {5, 5}});
  std::vector<uint8_t> buf = to_buffer(s.get(), SG_HOST_ORDER);
  // Only the type word changes. The buffer keeps the 96 bytes of a plain three-point line (4 + 32
  // + 12 + 48), so its length shows that the announced blocks are not there.
  const uint32_t word = 0x32u | 0x80000000u | 0x20000000u;
  std::memcpy(buf.data(), &word, 4);
  Shape back = new_shape();
  ASSERT_EQ(SgShapeFromBinaryByteOrder(back.get(), SG_HOST_ORDER, static_cast<int32_t>(buf.size()),
                                       buf.data()),
            SG_SUCCESS);
  EXPECT_EQ(back->numofpts, 3);
  // The flag alone does not make the shape 3D when no Z values follow the points.
  EXPECT_FALSE(SgShapeIs3D(back.get()));
  EXPECT_EQ(back->entity, SG_SIMPLE_LINE_SHAPE);
}

TEST(FlatShapeBuffer, RefusesShortBuffersAndUnknownTypes) {
  Shape s = square(0, 0, 4, 4);
  std::vector<uint8_t> buf = to_buffer(s.get(), SG_HOST_ORDER);
  int32_t written = 0;
  EXPECT_EQ(SgShapeToBinaryByteOrder(s.get(), SG_HOST_ORDER, static_cast<int32_t>(buf.size()) - 1,
                                     buf.data(), &written),
            SG_BINARY_TOO_SMALL);
  EXPECT_EQ(SgShapeToBinaryByteOrder(s.get(), 7, 1000, buf.data(), &written), SG_BAD_BYTE_ORDER);
  Shape back = new_shape();
  // The cuts fall inside the type word, inside the box (bytes 4 to 35), just into the points,
  // which start at byte 48, and one byte before the end.
  for (size_t cut : {size_t{2}, size_t{30}, size_t{50}, buf.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(SgShapeFromBinaryByteOrder(back.get(), SG_HOST_ORDER, static_cast<int32_t>(cut),
                                         buf.data()),
              SG_BINARY_TOO_SMALL);
  }
  // The full length is announced again, so the type word is the only reason left to refuse.
  const uint32_t multipatch = 31;
  std::memcpy(buf.data(), &multipatch, 4);
  EXPECT_EQ(SgShapeFromBinaryByteOrder(back.get(), SG_HOST_ORDER, static_cast<int32_t>(buf.size()),
                                       buf.data()),
            SG_BAD_GEOMETRY_TYPE);
}

}  // namespace
}  // namespace vek::test

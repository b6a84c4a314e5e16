// Compressed shape buffer: the stored byte images, round trips with Z, M, annotation and CAD,
// the decoder's bounds, sizing, and the tail locators.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "base/system/comp_feature_internal.h"
#include "vek/tqs_anno.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"

// Points compare by value (gtest and std::vector look this up in the global namespace).
static bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kZ = TQS_SHAPE_HAS_Z, kM = TQS_SHAPE_HAS_M, kAnno = TQS_SHAPE_HAS_ANNO,
                  kCad = TQS_SHAPE_HAS_CAD;

// A shape value that is freed at the end of the test.
struct Record {
  TQS_COMP_FEATURE f{};
  Record() = default;
  // Two copies would hold the same pointers, and the destructors would free them twice.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { TQS_comp_feature_free(&f); }

  // Sizes the record for points and fills the shape (Z and M when given).
  void set(const std::vector<POINT>& points, int32_t bits, const std::vector<int32_t>& z = {},
           const std::vector<int32_t>& m = {}, int16_t entity = SG_LINE_SHAPE) {
    const auto n = static_cast<int32_t>(points.size());
    // An array that is given is allocated even if bits lacks its flag, which lets a test hold Z or
    // M values without asking for the section.
    const int32_t arrays = (z.empty() ? 0 : kZ) | (m.empty() ? 0 : kM);
    ASSERT_EQ(TQS_comp_feature_alloc(&f, n, bits | arrays, 1), TQ_SUCCESS);
    f.shape.numofpts = n;
    f.shape.entity = entity;
    if (n > 0) std::memcpy(f.shape.points, points.data(), points.size() * sizeof(POINT));
    if (!z.empty()) std::memcpy(f.shape.z, z.data(), z.size() * sizeof(int32_t));
    if (!m.empty()) std::memcpy(f.shape.m, m.data(), m.size() * sizeof(int32_t));
  }

  Bytes image() const {
    const int32_t size = TQS_get_compressed_buffer_size(&f);
    return size > 0 ? Bytes(f.buffer, f.buffer + size) : Bytes{};
  }

  // Puts image into the buffer as a reader does, for point count n.
  void load(const Bytes& bytes, int32_t n, int32_t bits = 0) {
    ASSERT_EQ(TQS_comp_feature_alloc_by_size(&f, bits, static_cast<int32_t>(bytes.size())),
              TQ_SUCCESS);
    std::memcpy(f.buffer, bytes.data(), bytes.size());
    // The image holds no point count, so the decoder depends on numofpts being set beforehand.
    f.shape.numofpts = n;
  }

  std::vector<POINT> points() const {
    return {f.shape.points, f.shape.points + f.shape.numofpts};
  }
};

// Builds a shape for an annotation to hold. Z runs -7, 93, 193 and M runs 3, -997, so that the
// round trip can check fixed values. EXPECT stands here instead of ASSERT because ASSERT needs a
// function that returns void.
FEATURE_STRUCT* NewShape(const std::vector<POINT>& points, bool with_z, bool with_m,
                         int16_t entity = SG_LINE_SHAPE) {
  FEATURE_STRUCT* shape = nullptr;
  EXPECT_EQ(SgShapeCreate(nullptr, &shape), SG_SUCCESS);
  const auto n = static_cast<int32_t>(points.size());
  EXPECT_EQ(ZirShapeAllocate(shape, n, with_z ? 1 : 0, with_m ? 1 : 0), SG_SUCCESS);
  shape->numofpts = n;
  shape->entity = entity;
  for (int32_t i = 0; i < n; ++i) {
    shape->points[i] = points[static_cast<size_t>(i)];
    if (with_z) shape->z[i] = 100 * i - 7;
    if (with_m) shape->m[i] = 3 - 1000 * i;
  }
  return shape;
}

// Empty bytes give a null data pointer with size and capacity 0: an object that is present but has
// no room, which the decoder must then enlarge.
TQ_CAD* NewCad(const Bytes& bytes) {
  auto* cad = static_cast<TQ_CAD*>(std::calloc(1, sizeof(TQ_CAD)));
  std::memcpy(cad->tag, TQ_CAD_TAG, 4);
  cad->size = cad->capacity = static_cast<int32_t>(bytes.size());
  if (!bytes.empty()) {
    cad->data = static_cast<unsigned char*>(std::malloc(bytes.size()));
    std::memcpy(cad->data, bytes.data(), bytes.size());
  }
  return cad;
}

// A varLONG keeps six low bits and the sign, 0x40, in its first byte, and 0x80 says that more
// follows. 1000 is 15 * 64 + 40, so 0x28 with 0x80 gives 0xA8, then 0x0F; 2000 is 31 * 64 + 16,
// giving 0x90 0x1F. The second point is stored as a difference: 10 is 0x0A and -10 is 0x4A. That
// makes six body bytes, the number in the first header byte.
TEST(CompFeature, WorkedExampleIsTheStoredImage) {
  Record line;
  line.set({{1000, 2000}, {1010, 1990}}, 0);
  ASSERT_EQ(TQS_feature_compress(&line.f, 0), TQ_SUCCESS);
  EXPECT_EQ(line.image(), (Bytes{0x06, 0, 0, 0, 0, 0, 0, 0, 0xA8, 0x0F, 0x90, 0x1F, 0x0A, 0x4A}));
  EXPECT_EQ(line.points(), (std::vector<POINT>{{1000, 2000}, {10, -10}}));  // differences

  Record with_z;
  // The Z values follow the points as a section of their own: 5, then 3 - 5 = -2 as 0x42. The body
  // grows to 8 bytes and header byte 5 gets the Z flag 0x01.
  with_z.set({{1000, 2000}, {1010, 1990}}, kZ, {5, 3});
  ASSERT_EQ(TQS_feature_compress(&with_z.f, kZ), TQ_SUCCESS);
  EXPECT_EQ(with_z.image(), (Bytes{0x08, 0, 0, 0, 0, 0x01, 0, 0, 0xA8, 0x0F, 0x90, 0x1F, 0x0A,
                                   0x4A, 0x05, 0x42}));
}

// The body holds the point (2 bytes), three integers (3), the alignment flag (1), four doubles
// (32), the leader (6) and the CAD block (4), together 48 or 0x30, which still fits one varLONG
// byte. Header byte 5 is 0x04 for the annotation plus 0x08 for CAD; byte 6 says which shapes the
// annotation has.
TEST(CompFeature, AnnotationAndCadBlocksAreTheStoredImage) {
  Record r;
  r.set({{5, 6}}, kAnno | kCad, {}, {}, SG_POINT_SHAPE);
  ASSERT_EQ(TQS_anno_create(&r.f.anno), TQ_SUCCESS);
  r.f.anno->doubles[0] = 1.0;
  r.f.anno->leader = NewShape({{10, 20}, {11, 18}}, false, false);
  r.f.cad = NewCad({0xDE, 0xAD, 0xBE});
  ASSERT_EQ(TQS_feature_compress(&r.f, kAnno | kCad), TQ_SUCCESS);
  Bytes expect = {0x30, 0, 0, 0, 0, 0x0C, 0x01, 0,  // header: 48-byte body, anno + CAD, leader
                  0x05, 0x06,                        // the point
                  0x00, 0x00, 0x07, 0x00,            // three integers, no alignment block
                  0, 0, 0, 0, 0, 0, 0xF0, 0x3F};     // 1.0
  expect.insert(expect.end(), 24, 0x00);             // three doubles 0
  // A nested shape starts with its type and point count and then has its own differences: 18 - 20
  // = -2 is 0x42. The CAD block is a byte count followed by the bytes.
  const Bytes tail = {0x02, 0x02, 0x0A, 0x14, 0x01, 0x42,  // leader: line of 2 points
                      0x03, 0xDE, 0xAD, 0xBE};            // CAD block
  expect.insert(expect.end(), tail.begin(), tail.end());
  EXPECT_EQ(r.image(), expect);
}

// With no points the block begins at offset 12, after 8 header bytes, three integers and the flag.
// Inside it value1 and value2 take bytes 0 to 7, table1 starts at 8 and table2 at 48 with two
// bytes an entry, so table2[19] lies at 48 + 38 = 86. The two doubles fill 88 to 103.
TEST(CompFeature, AlignmentBlockIsLittleEndianInFieldOrder) {
  Record r;
  r.set({}, kAnno, {}, {}, SG_NIL_SHAPE);
  ASSERT_EQ(TQS_anno_create(&r.f.anno), TQ_SUCCESS);
  ASSERT_EQ(TQS_anno_alignment_alloc(&r.f.anno->alignment), TQ_SUCCESS);
  TQ_ANNO_ALIGNMENT& a = *r.f.anno->alignment;
  a.value1 = 0x01020304;
  a.value2 = -2;
  a.table1[0] = 0x0506;
  a.table2[19] = -1;
  a.double2 = -0.5;
  ASSERT_EQ(TQS_feature_compress(&r.f, kAnno), TQ_SUCCESS);
  const Bytes image = r.image();
  ASSERT_EQ(image.size(), 8u + 3 + 1 + 104 + 32);
  const uint8_t* block = image.data() + 12;
  EXPECT_EQ(image[11], 0x01);  // alignment flag
  EXPECT_EQ(Bytes(block, block + 10), (Bytes{0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF,
                                             0x06, 0x05}));
  EXPECT_EQ(Bytes(block + 86, block + 88), (Bytes{0xFF, 0xFF}));  // table2[19]
  EXPECT_EQ(Bytes(block + 96, block + 104), (Bytes{0, 0, 0, 0, 0, 0, 0xE0, 0xBF}));
}

// Z and M are asked for but there is nothing to store, so neither flag is set and the image is the
// bare header with body length 0.
TEST(CompFeature, ZeroPointsGiveAnEightByteBuffer) {
  Record r;
  r.set({}, 0, {}, {}, SG_NIL_SHAPE);
  ASSERT_EQ(TQS_feature_compress(&r.f, kZ | kM), TQ_SUCCESS);
  EXPECT_EQ(r.image(), Bytes(8, 0x00));
  EXPECT_EQ(TQS_feature_uncompress(0, &r.f), TQ_SUCCESS);
}

TEST(CompFeature, BufferSizeIsBodyLengthPlusEight) {
  Record r;
  r.load({0x06, 0, 0, 0, 0, 0, 0, 0, 0xA8, 0x0F, 0x90, 0x1F, 0x0A, 0x4A}, 2);
  EXPECT_EQ(TQS_get_compressed_buffer_size(&r.f), 14);
  Record none;
  EXPECT_EQ(TQS_get_compressed_buffer_size(&none.f), 0);
}

struct RoundTrip {
  const char* name;
  std::vector<POINT> points;
  std::vector<int32_t> z, m;
  int32_t bits;
};

class CompFeatureRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Decodes the image twice: in a fresh record, which shows that the bytes and the point count are
// enough, and in r itself, whose points hold differences since compress and have to become
// coordinates again.
TEST_P(CompFeatureRoundTrip, RestoresTheShape) {
  const RoundTrip& c = GetParam();
  Record r;
  r.set(c.points, c.bits, c.z, c.m);
  ASSERT_EQ(TQS_feature_compress(&r.f, c.bits), TQ_SUCCESS);
  const Bytes image = r.image();
  Record back;
  back.load(image, static_cast<int32_t>(c.points.size()), c.bits);
  ASSERT_EQ(TQS_feature_uncompress(0, &back.f), TQ_SUCCESS);
  EXPECT_EQ(back.points(), c.points);
  const auto n = c.points.size();
  if (!c.z.empty()) {
    ASSERT_NE(back.f.shape.z, nullptr);
    EXPECT_EQ(std::vector<int32_t>(back.f.shape.z, back.f.shape.z + n), c.z);
  }
  if (!c.m.empty()) {
    ASSERT_NE(back.f.shape.m, nullptr);
    EXPECT_EQ(std::vector<int32_t>(back.f.shape.m, back.f.shape.m + n), c.m);
  }
  // The record itself decodes its own buffer back to coordinates too.
  ASSERT_EQ(TQS_feature_uncompress(0, &r.f), TQ_SUCCESS);
  EXPECT_EQ(r.points(), c.points);
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Line crosses the step from one varLONG byte to two: 63 fits in six bits, -64 does not. In
// WrappingDifferences the x values kMax and -kMax + 1 differ by -2^32 + 3, which wraps to 3 and
// adds up to the right value again in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CompFeatureRoundTrip,
    testing::Values(
        RoundTrip{"Point", {{7, 9}}, {}, {}, 0},
        RoundTrip{"Line", {{0, 0}, {63, -64}, {8191, 8192}, {kMax, 1}}, {}, {}, 0},
        RoundTrip{"LineZ", {{1, 2}, {3, 4}, {5, 6}}, {10, -20, 30}, {}, kZ},
        RoundTrip{"LineM", {{1, 2}, {3, 4}}, {}, {-1, 1000000}, kM},
        RoundTrip{"LineZM", {{1, 2}, {3, 4}}, {0, kMax}, {kMax, -kMax}, kZ | kM},
        // Differences beyond 32 bits wrap and come back.
        RoundTrip{"WrappingDifferences", {{kMax, -kMax + 1}, {-kMax + 1, kMax}, {0, 0}}, {}, {},
                  0},
        RoundTrip{"SeparatorPoint", {{10, 10}, {-1, 0}, {20, 20}}, {}, {}, 0}),
    [](const testing::TestParamInfo<RoundTrip>& p) { return std::string(p.param.name); });

TEST(CompFeature, AnnotationAndCadRoundTrip) {
  Record r;
  r.set({{100, 200}, {150, 260}}, kAnno | kCad | kZ, {1, 2});
  ASSERT_EQ(TQS_anno_create(&r.f.anno), TQ_SUCCESS);
  TQ_ANNO& anno = *r.f.anno;
  anno.ints[0] = -5;
  anno.ints[1] = 70000;
  anno.doubles[1] = 12.5;
  anno.doubles[3] = -1e300;
  ASSERT_EQ(TQS_anno_alignment_alloc(&anno.alignment), TQ_SUCCESS);
  anno.alignment->table2[3] = 77;
  anno.alignment->double1 = 3.25;
  anno.leader = NewShape({{1, 1}, {5, 9}, {2, 2}}, true, false);
  anno.placement = NewShape({{30, 40}, {31, 41}}, false, true);
  const Bytes cad_bytes(300, 0x5A);
  r.f.cad = NewCad(cad_bytes);
  const int32_t bits = kAnno | kCad | kZ;
  ASSERT_EQ(TQS_feature_compress(&r.f, bits), TQ_SUCCESS);
  const Bytes image = r.image();
  EXPECT_EQ(image[6], TQS_ANNO_LEADER | TQS_ANNO_LEADER_Z | TQS_ANNO_PLACEMENT |
                          TQS_ANNO_PLACEMENT_M);

  Record back;
  back.load(image, 2, bits);
  // The decoder fills objects that are there and does not create them, so the annotation and the
  // CAD object have to exist before the call.
  ASSERT_EQ(TQS_anno_create(&back.f.anno), TQ_SUCCESS);
  back.f.cad = NewCad({});
  ASSERT_EQ(TQS_feature_uncompress(0, &back.f), TQ_SUCCESS);
  EXPECT_EQ(back.points(), (std::vector<POINT>{{100, 200}, {150, 260}}));
  const TQ_ANNO& got = *back.f.anno;
  EXPECT_EQ(got.ints[0], -5);
  EXPECT_EQ(got.ints[1], 70000);
  EXPECT_EQ(got.ints[2], 7);
  EXPECT_EQ(got.doubles[1], 12.5);
  EXPECT_EQ(got.doubles[3], -1e300);
  ASSERT_NE(got.alignment, nullptr);
  EXPECT_EQ(got.alignment->table2[3], 77);
  EXPECT_EQ(got.alignment->double1, 3.25);
  ASSERT_NE(got.leader, nullptr);
  ASSERT_EQ(got.leader->numofpts, 3);
  EXPECT_EQ(got.leader->points[1], (POINT{5, 9}));
  ASSERT_NE(got.leader->z, nullptr);
  EXPECT_EQ(got.leader->z[2], 193);
  EXPECT_EQ(got.leader->m, nullptr);
  ASSERT_NE(got.placement, nullptr);
  EXPECT_EQ(got.placement->points[1], (POINT{31, 41}));
  ASSERT_NE(got.placement->m, nullptr);
  EXPECT_EQ(got.placement->m[1], -997);
  ASSERT_EQ(back.f.cad->size, 300);
  EXPECT_EQ(Bytes(back.f.cad->data, back.f.cad->data + 300), cad_bytes);
  EXPECT_EQ(TQS_comp_feature_has_anno(&back.f), 1);
  EXPECT_EQ(TQS_comp_feature_has_cad(&back.f), 1);
  EXPECT_EQ(TQS_comp_feature_has_3D(&back.f), 1);
  EXPECT_EQ(TQS_comp_feature_has_measure(&back.f), 0);
}

// With 1 as the first argument the decoder restores the points but leaves the tail, so the leader
// keeps the differences from compress: 104 - 100 = 4 and 97 - 100 = -3. The second call can start
// over on the same record because coordinates are rebuilt from the buffer and not from the points
// in memory.
TEST(CompFeature, SkipRestoresPointsAndLeavesAnnotationAndCadAlone) {
  Record r;
  r.set({{10, 10}, {20, 30}}, kAnno | kCad);
  ASSERT_EQ(TQS_anno_create(&r.f.anno), TQ_SUCCESS);
  r.f.anno->leader = NewShape({{100, 100}, {104, 97}}, false, false);
  r.f.cad = NewCad({1, 2, 3});
  ASSERT_EQ(TQS_feature_compress(&r.f, kAnno | kCad), TQ_SUCCESS);
  r.f.cad->size = 0;  // would be refilled by a full decode

  ASSERT_EQ(TQS_feature_uncompress(1, &r.f), TQ_SUCCESS);
  EXPECT_EQ(r.points(), (std::vector<POINT>{{10, 10}, {20, 30}}));
  EXPECT_EQ(r.f.anno->leader->points[1], (POINT{4, -3}));  // still differences
  EXPECT_EQ(r.f.cad->size, 0);

  ASSERT_EQ(TQS_feature_uncompress(0, &r.f), TQ_SUCCESS);
  EXPECT_EQ(r.f.anno->leader->points[1], (POINT{104, 97}));
  EXPECT_EQ(r.f.cad->size, 3);
}

// Without the bits the body is just four point bytes. Any array that remains must not show its old
// 9 or 8 after decoding, so Z is reset to 0 and M to -1.
TEST(CompFeature, ArraysWithoutTheirBitGetNoSectionAndComeBackFilled) {
  Record r;
  r.set({{1, 1}, {2, 2}}, 0, {9, 9}, {8, 8});  // Z and M arrays, bits lack both
  ASSERT_EQ(TQS_feature_compress(&r.f, 0), TQ_SUCCESS);
  const Bytes image = r.image();
  EXPECT_EQ(image.size(), 8u + 4);
  EXPECT_EQ(image[5], 0);
  ASSERT_EQ(TQS_feature_uncompress(0, &r.f), TQ_SUCCESS);
  for (int i = 0; i < 2; ++i) {
    if (r.f.shape.z != nullptr) {
      EXPECT_EQ(r.f.shape.z[i], 0);
    }
    if (r.f.shape.m != nullptr) {
      EXPECT_EQ(r.f.shape.m[i], -1);
    }
  }
}

// The CAD block comes last, so the decoder has to read through the annotation, placement with Z
// and M included, even without an object to fill. The has_anno test asks for the object and gives
// 0, while buffer_has_cad looks at the image alone.
TEST(CompFeature, CadIsFilledWhenTheRecordHasNoAnnotation) {
  Record r;
  r.set({{1, 2}}, kAnno | kCad, {}, {}, SG_POINT_SHAPE);
  ASSERT_EQ(TQS_anno_create(&r.f.anno), TQ_SUCCESS);
  r.f.anno->placement = NewShape({{3, 3}, {4, 4}}, true, true);
  r.f.cad = NewCad({9, 8, 7, 6});
  ASSERT_EQ(TQS_feature_compress(&r.f, kAnno | kCad), TQ_SUCCESS);

  Record back;
  back.load(r.image(), 1);
  back.f.cad = NewCad({});
  ASSERT_EQ(TQS_feature_uncompress(0, &back.f), TQ_SUCCESS);
  ASSERT_EQ(back.f.cad->size, 4);
  EXPECT_EQ(Bytes(back.f.cad->data, back.f.cad->data + 4), (Bytes{9, 8, 7, 6}));
  EXPECT_EQ(TQS_comp_feature_has_anno(&back.f), 0);
  EXPECT_EQ(TQS_comp_feature_buffer_has_cad(&back.f), 1);

  Record no_cad;  // the CAD block is read over when there is nowhere to put it
  no_cad.load(r.image(), 1);
  EXPECT_EQ(TQS_feature_uncompress(0, &no_cad.f), TQ_SUCCESS);
  EXPECT_EQ(TQS_comp_feature_has_cad(&no_cad.f), 0);
  EXPECT_EQ(TQS_comp_feature_buffer_has_cad(&no_cad.f), 1);
}

// A record reused for several rows may still hold an alignment and a leader from an earlier one.
// They have to go when the new image has none, or old values would pass as part of the new row.
TEST(CompFeature, DecodingFreesWhatTheBufferDoesNotHold) {
  Record r;
  r.set({{1, 2}}, kAnno, {}, {}, SG_POINT_SHAPE);
  ASSERT_EQ(TQS_anno_create(&r.f.anno), TQ_SUCCESS);  // no alignment, no shapes
  ASSERT_EQ(TQS_feature_compress(&r.f, kAnno), TQ_SUCCESS);

  Record back;
  back.load(r.image(), 1);
  ASSERT_EQ(TQS_anno_create(&back.f.anno), TQ_SUCCESS);
  ASSERT_EQ(TQS_anno_alignment_alloc(&back.f.anno->alignment), TQ_SUCCESS);
  back.f.anno->leader = NewShape({{1, 1}}, false, false);
  ASSERT_EQ(TQS_feature_uncompress(0, &back.f), TQ_SUCCESS);
  EXPECT_EQ(back.f.anno->alignment, nullptr);
  EXPECT_EQ(back.f.anno->leader, nullptr);
}

// The coding keeps sign and magnitude apart, and -2^31 has no positive counterpart in 32 bits. It
// can also arise as a difference: -1 - kMax is exactly -2^31. A refused record has to keep its
// coordinates, although a successful compress replaces them with differences.
TEST(CompFeature, CompressRefusesValuesWithoutACodingAndChangesNothing) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const struct {
    const char* what;
    std::vector<POINT> points;
    std::vector<int32_t> z;
  } cases[] = {
      {"absolute x", {{kMin, 0}}, {}},
      {"difference of x", {{0, 0}, {kMin, 5}}, {}},  // 0 - (-2^31) has no coding either
      {"difference of y", {{0, kMax}, {0, -1}}, {}},
      {"z value", {{0, 0}}, {kMin}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record r;
    r.set(c.points, kZ, c.z);
    ASSERT_EQ(TQS_feature_compress(&r.f, kZ), TQ_INVALID_SHAPE);
    EXPECT_EQ(r.points(), c.points);
  }
  Record count;
  count.set({{1, 1}}, 0);
  count.f.shape.numofpts = count.f.shape.alloc_pts + 1;  // more points than the arrays hold
  EXPECT_EQ(TQS_feature_compress(&count.f, 0), TQ_INVALID_SHAPE);
}

TEST(CompFeature, CompressGrowsABufferThatIsTooSmall) {
  Record r;
  r.set({{0, 0}, {1, 1}}, 0);
  ASSERT_EQ(TQS_comp_feature_alloc(&r.f, 2, 0, 0), TQ_SUCCESS);
  std::free(r.f.buffer);  // a record sized for fewer points than it now holds
  // Four one-byte values and the 8-byte header need 12 bytes, three more than this buffer has. The
  // capacity field is changed along with it, so that the record states its true size.
  r.f.buffer = static_cast<unsigned char*>(std::calloc(9, 1));
  r.f.capacity = 9;
  ASSERT_EQ(TQS_feature_compress(&r.f, 0), TQ_SUCCESS);
  EXPECT_EQ(r.f.capacity, 12);
  EXPECT_EQ(r.image(), (Bytes{0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
}

// A point with Z and M needs up to 20 bytes, and 50 points of headroom are added: 20 * 60, plus 72
// for the annotation, makes 1272. The headroom does not count in the test for enough room, so 60
// points at 1200 bytes keep the buffer, while 64 points at 1280 get one for 114.
TEST(CompFeature, SizingFollowsThePointCountAndBits) {
  Record r;
  ASSERT_EQ(TQS_comp_feature_alloc(&r.f, 10, kZ | kM | kAnno | kCad, 1), TQ_SUCCESS);
  EXPECT_EQ(r.f.capacity, 20 * 60 + 72);  // for n + 50 points; no CAD term
  EXPECT_EQ(r.f.buffer[0], 0);            // zero-filled
  ASSERT_NE(r.f.shape.z, nullptr);
  ASSERT_NE(r.f.shape.m, nullptr);
  unsigned char* buffer = r.f.buffer;
  ASSERT_EQ(TQS_comp_feature_alloc(&r.f, 60, kZ | kM, 0), TQ_SUCCESS);  // need 1200: enough
  EXPECT_EQ(r.f.buffer, buffer);
  EXPECT_EQ(r.f.capacity, 1272);
  ASSERT_EQ(TQS_comp_feature_alloc(&r.f, 64, kZ | kM, 0), TQ_SUCCESS);  // need 1280
  EXPECT_EQ(r.f.capacity, 20 * 114);

  ASSERT_EQ(TQS_comp_feature_alloc_by_size(&r.f, kZ, 100), TQ_SUCCESS);  // enough already
  EXPECT_EQ(r.f.capacity, 20 * 114);
  ASSERT_EQ(TQS_comp_feature_alloc_by_size(&r.f, kZ | kM, 5000), TQ_SUCCESS);
  EXPECT_EQ(r.f.capacity, 5000 + 500 + 250 + 250);

  EXPECT_EQ(TQS_comp_feature_alloc(&r.f, -1, 0, 1), TQ_INVALID_ARGUMENT);
  // Adding the headroom to kMax would overflow, so such a count is refused as an argument.
  EXPECT_EQ(TQS_comp_feature_alloc(&r.f, kMax, 0, 0), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQS_comp_feature_alloc_by_size(&r.f, 0, -1), TQ_INVALID_ARGUMENT);

  // The destructor frees r a second time, so the call must leave null pointers and zero sizes
  // behind.
  TQS_comp_feature_free(&r.f);
  EXPECT_EQ(r.f.buffer, nullptr);
  EXPECT_EQ(r.f.capacity, 0);
  EXPECT_EQ(r.f.shape.points, nullptr);
  EXPECT_EQ(r.f.shape.numofpts, 0);
}

// Rows reuse one record: once it is sized, coding and decoding allocate nothing.
TEST(CompFeature, SizedRecordIsReusedWithoutReallocation) {
  Record r;
  r.set({{1, 1}, {5, 5}, {9, 2}}, kZ | kM, {1, 2, 3}, {4, 5, 6});
  const unsigned char* buffer = r.f.buffer;
  const POINT* points = r.f.shape.points;
  const int32_t* z = r.f.shape.z;
  // Each row starts from coordinates again because uncompress undoes the differences that compress
  // leaves; without it the next compress would take differences of differences.
  for (int row = 0; row < 3; ++row) {
    r.f.shape.numofpts = 3 - row;
    ASSERT_EQ(TQS_feature_compress(&r.f, kZ | kM), TQ_SUCCESS);
    ASSERT_EQ(TQS_feature_uncompress(0, &r.f), TQ_SUCCESS);
    EXPECT_EQ(r.f.buffer, buffer);
    EXPECT_EQ(r.f.shape.points, points);
    EXPECT_EQ(r.f.shape.z, z);
  }
}

TEST(CompFeature, LocatesTheAnnotationAndCadTails) {
  Record r;
  r.set({{1, 2}, {3, 4}}, kAnno | kCad | kM, {}, {5, 6});
  ASSERT_EQ(TQS_anno_create(&r.f.anno), TQ_SUCCESS);
  r.f.cad = NewCad({0xAA, 0xBB});
  ASSERT_EQ(TQS_feature_compress(&r.f, kAnno | kCad | kM), TQ_SUCCESS);
  // Body: 4 XY bytes, 2 M bytes, annotation 3 + 1 + 32, CAD 1 + 2.
  const unsigned char* at = nullptr;
  int32_t length = 0;
  // The tail runs from the end of the M values to the end of the body, so its length covers
  // annotation and CAD together. The CAD locator has to step over the 36 annotation bytes; at[0]
  // is then the count 2 and at[1] the first data byte.
  ASSERT_EQ(TQS_get_compressed_anno_cad(&r.f, &at, &length), TQ_SUCCESS);
  EXPECT_EQ(at - r.f.buffer, 8 + 6);
  EXPECT_EQ(length, 36 + 3);
  ASSERT_EQ(TQS_get_compressed_cad(&r.f, &at, &length), TQ_SUCCESS);
  EXPECT_EQ(at - r.f.buffer, 8 + 6 + 36);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(at[1], 0xAA);

  Record plain;
  plain.set({{1, 2}}, 0);
  ASSERT_EQ(TQS_feature_compress(&plain.f, 0), TQ_SUCCESS);
  // Set to something other than null, so that the null answer must have been written by the call.
  at = plain.f.buffer;
  ASSERT_EQ(TQS_get_compressed_anno_cad(&plain.f, &at, &length), TQ_SUCCESS);
  EXPECT_EQ(at, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(TQS_get_compressed_cad(nullptr, &at, &length), TQ_NULL_ARGUMENT);
}

TEST(CompFeature, FlagTestsNeedTheObjectAndTheBuffer) {
  Record r;
  EXPECT_EQ(TQS_comp_feature_has_anno(nullptr), 0);
  EXPECT_EQ(TQS_comp_feature_has_3D(&r.f), 0);
  // The flags byte 0x0F claims Z, M, annotation and CAD at once, over an empty body and a record
  // with none of the objects. The has_ tests want both flag and object, buffer_has_cad only the
  // flag.
  r.load({0x00, 0, 0, 0, 0, 0x0F, 0, 0}, 0);
  EXPECT_EQ(TQS_comp_feature_buffer_has_cad(&r.f), 1);
  EXPECT_EQ(TQS_comp_feature_has_cad(&r.f), 0);  // no CAD object
  r.f.cad = NewCad({});
  EXPECT_EQ(TQS_comp_feature_has_cad(&r.f), 0);  // CAD object of size 0
  EXPECT_EQ(TQS_comp_feature_has_anno(&r.f), 0);
  EXPECT_EQ(TQS_comp_feature_has_3D(&r.f), 0);   // no Z array
}

// Each image is refused with the one code for a bad shape, and nothing is read outside it.
TEST(CompFeature, DecoderRefusesMalformedBuffers) {
  // Here 0x41 reads as -1, as a length or a count. A point takes at least two bytes, so a body of
  // 2 holds one point at most, whatever numofpts says. In the varLONG case the last 0x01 lies
  // beyond the body of 2, and the decoder must not use it to complete 0x81.
  const struct {
    const char* what;
    Bytes image;
    int32_t points;
  } cases[] = {
      {"shorter than the header", {0x00, 0, 0, 0, 0, 0}, 0},
      {"body length beyond the bytes", {0x09, 0, 0, 0, 0, 0, 0, 0, 0x01}, 0},
      {"negative body length", {0x41, 0, 0, 0, 0, 0, 0, 0, 0x01}, 0},
      {"body length varLONG too long", {0x80, 0x80, 0x80, 0x80, 0x80, 0, 0, 0}, 0},
      {"content flags above 15", {0x00, 0, 0, 0, 0, 0x10, 0, 0}, 0},
      {"annotation flags above 63", {0x00, 0, 0, 0, 0, 0x04, 0x40, 0}, 0},
      {"point count beyond the body", {0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01}, 2},
      {"huge point count", {0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01}, kMax},
      {"negative point count", {0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01}, -1},
      {"varLONG running off the body", {0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x81, 0x01}, 1},
      {"Z section missing", {0x02, 0, 0, 0, 0, 0x01, 0, 0, 0x01, 0x01}, 1},
      {"truncated annotation", {0x05, 0, 0, 0, 0, 0x04, 0, 0, 0x01, 0x01, 0, 0, 7}, 1},
      {"bad alignment flag", {0x06, 0, 0, 0, 0, 0x04, 0, 0, 0x01, 0x01, 0, 0, 7, 2}, 1},
      {"truncated CAD bytes", {0x05, 0, 0, 0, 0, 0x08, 0, 0, 0x01, 0x01, 0x05, 1, 2}, 1},
      {"negative CAD count", {0x03, 0, 0, 0, 0, 0x08, 0, 0, 0x01, 0x01, 0x41}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record r;
    // Both objects are present so that the decoder goes into their sections. The image is passed
    // below with its own length, which allows one shorter than the header.
    ASSERT_EQ(TQS_anno_create(&r.f.anno), TQ_SUCCESS);
    r.f.cad = NewCad({});
    r.f.shape.numofpts = c.points;
    EXPECT_EQ(vek::tqs::uncompress(r.f, c.image, false), TQ_INVALID_SHAPE);
  }
}

TEST(CompFeature, DecoderRefusesAnAnnotationThatIsNotLive) {
  Record r;
  r.set({{1, 2}}, kAnno, {}, {}, SG_POINT_SHAPE);
  ASSERT_EQ(TQS_anno_create(&r.f.anno), TQ_SUCCESS);
  ASSERT_EQ(TQS_feature_compress(&r.f, kAnno), TQ_SUCCESS);
  // A wiped tag marks the annotation as no longer live. Both directions check it before they use
  // the object.
  std::memset(r.f.anno->tag, 0, 4);
  EXPECT_EQ(TQS_feature_uncompress(0, &r.f), TQ_ANNO_NOT_INITIALIZED);
  EXPECT_EQ(TQS_feature_compress(&r.f, kAnno), TQ_ANNO_NOT_INITIALIZED);
}

TEST(CompFeature, CalculatesWhatTheWireDoesNotCarry) {
  Record line;
  // The first side is the long side of a 3-4-5 triangle, so the length is 5 + 6 = 11.
  line.set({{0, 0}, {3, 4}, {3, 10}}, 0);
  ASSERT_EQ(TQS_calc_notransmit_fields(&line.f), TQ_SUCCESS);
  EXPECT_DOUBLE_EQ(line.f.shape.length, 11.0);
  EXPECT_EQ(line.f.shape.area, 0.0);
  EXPECT_EQ(line.f.shape.envelope.maxx, 3);
  EXPECT_EQ(line.f.shape.envelope.maxy, 10);
  EXPECT_NE(line.f.shape.calc_flags & SG_CALC_ENVELOPE, 0);
  EXPECT_NE(line.f.shape.calc_flags & SG_CALC_LENGTH, 0);

  Record square;
  // The ring runs clockwise, which makes the shoelace sum negative, yet the area has to be
  // positive. The last point repeats the first, so four sides of 10 give 40.
  square.set({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, 0, {}, {}, SG_AREA_SHAPE);
  ASSERT_EQ(TQS_calc_notransmit_fields(&square.f), TQ_SUCCESS);
  EXPECT_DOUBLE_EQ(square.f.shape.area, 100.0);
  EXPECT_DOUBLE_EQ(square.f.shape.length, 40.0);

  Record point;
  point.set({{5, 5}}, 0, {}, {}, SG_POINT_SHAPE);
  // Left-over values that must be overwritten, as a point has neither length nor area.
  point.f.shape.length = point.f.shape.area = 9;
  ASSERT_EQ(TQS_calc_notransmit_fields(&point.f), TQ_SUCCESS);
  EXPECT_EQ(point.f.shape.length, 0.0);
  EXPECT_EQ(point.f.shape.area, 0.0);
}

}  // namespace

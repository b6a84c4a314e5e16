// Band mask bitmaps: bit numbering, the byte-wise area and copy walks, and the serialized form
// against its known image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "vek/tqs_raster.h"

namespace {

// The second argument is 1 for bitmaps whose bits the library allocated. Tests that pass their own
// array call the free function themselves with 0.
struct BitmapFree {
  void operator()(TQS_RASTER_BITMAP* b) const { TQS_raster_bitmap_free(b, 1); }
};
using Bitmap = std::unique_ptr<TQS_RASTER_BITMAP, BitmapFree>;

// Passing no bits makes the library allocate them, filled with value. A refused size gives an
// empty pointer, which callers can test.
Bitmap make(int w, int h, int value = 0) {
  return Bitmap(TQS_raster_bitmap_create(w, h, nullptr, 0, value));
}

// The bitmap's bits as rows of '0' and '1', one string per row.
std::vector<std::string> rows(const TQS_RASTER_BITMAP& b) {
  std::vector<std::string> out;
  for (int y = 0; y < b.height; ++y) {
    std::string row;
    // Reading through the getter rather than the bytes leaves out the unused bits behind the last
    // pixel, so two bitmaps can be compared by their pixels alone.
    for (int x = 0; x < b.width; ++x) row += TQS_raster_bitmap_get(&b, x, y) ? '1' : '0';
    out.push_back(row);
  }
  return out;
}

TEST(RasterBitmap, BitsAreNumberedRowAfterRowMostSignificantFirst) {
  Bitmap b = make(3, 3);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->bit_count, 9);
  EXPECT_EQ(b->byte_count, 2);
  // 20 header bytes and the 2 bytes that 9 bits need.
  EXPECT_EQ(TQS_raster_bitmap_get_serialized_length(3, 3), 22);
  // Column 0 of row 1 is bit 1 * 3 + 0 = 3, and 0x80 >> 3 is 0x10.
  EXPECT_EQ(TQS_raster_bitmap_set(b.get(), 0, 1, 1), 0);
  EXPECT_EQ(b->bits[0], 0x10);
  EXPECT_EQ(TQS_raster_bitmap_set(b.get(), 2, 2, 1), 0);  // bit 8: first of byte 1
  EXPECT_EQ(b->bits[1], 0x80);
  EXPECT_EQ(TQS_raster_bitmap_get(b.get(), 0, 1), 1);
  // Bit 9 equals the bit count, so it is the first number refused, although byte 1 still has room
  // for it.
  EXPECT_EQ(TQS_raster_bitmap_set(b.get(), 0, 3, 1), -1);  // bit 9
  EXPECT_EQ(TQS_raster_bitmap_set(b.get(), -4, 0, 1), -1);
  // Outside the width or height reads as clear, even where the bit number exists.
  EXPECT_EQ(TQS_raster_bitmap_get(b.get(), 3, 0), 0);
  EXPECT_EQ(TQS_raster_bitmap_get(b.get(), 0, -1), 0);
  EXPECT_EQ(TQS_raster_bitmap_get(nullptr, 0, 0), 0);

  EXPECT_EQ(TQS_raster_bitmap_create(-1, 3, nullptr, 0, 0), nullptr);
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, so the size has to be checked before such
  // a product is used.
  EXPECT_EQ(TQS_raster_bitmap_create(65536, 65536, nullptr, 0, 0), nullptr);
  EXPECT_EQ(TQS_raster_bitmap_get_serialized_length(0, 5), 0);
  EXPECT_EQ(TQS_raster_bitmap_get_serialized_length(65536, 65536), 0);
}

TEST(RasterBitmap, CallerBitsAreFilledOnlyWhenAsked) {
  // A 4 x 4 bitmap takes 16 bits, that is 2 bytes; the third byte is there to show a write past
  // the end.
  unsigned char bits[3] = {0x12, 0x34, 0x56};
  // The fourth argument 0 leaves the caller's bytes alone, even though a fill value of 1 is given.
  TQS_RASTER_BITMAP* kept = TQS_raster_bitmap_create(4, 4, bits, 0, 1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(bits[0], 0x12);
  // The array is a local one and is used again below, so the bitmap is freed with 0 and its bits
  // are left to the caller.
  TQS_raster_bitmap_free(kept, 0);
  TQS_RASTER_BITMAP* filled = TQS_raster_bitmap_create(4, 4, bits, 1, 1);
  ASSERT_NE(filled, nullptr);
  EXPECT_EQ(bits[0], 0xFF);
  EXPECT_EQ(bits[1], 0xFF);
  EXPECT_EQ(bits[2], 0x56);  // beyond the byte count
  EXPECT_EQ(TQS_raster_bitmap_is_full(filled), 1);
  unsigned char small[1];
  // The bitmap needs 2 bytes, so a stated size of 1 is refused.
  EXPECT_EQ(TQS_raster_bitmap_set_buffer(filled, small, 1), -1);
  EXPECT_EQ(TQS_raster_bitmap_set_buffer(filled, nullptr, 2), -1);
  // The call can check the stated size but not the real one. The array has a single byte, so no
  // pixel may be read or set from here on.
  EXPECT_EQ(TQS_raster_bitmap_set_buffer(filled, small, 2), 0);  // the caller vouches for 2
  TQS_raster_bitmap_free(filled, 0);
}

TEST(RasterBitmap, AreaFillsWholeBytesWhereARowSpanAllows) {
  Bitmap wide = make(16, 2);
  // The area is given as left, top, right, bottom, with the last column and row included. Here it
  // covers bits 16 to 31, exactly bytes 2 and 3.
  const int whole_row[4] = {0, 1, 15, 1};
  TQS_raster_bitmap_set_area(wide.get(), whole_row, 1);
  EXPECT_EQ(wide->bits[0], 0x00);
  EXPECT_EQ(wide->bits[1], 0x00);
  EXPECT_EQ(wide->bits[2], 0xFF);
  EXPECT_EQ(wide->bits[3], 0xFF);

  // 17 columns: row 1 starts at bit 17, so column 7 (bit 24) begins a byte.
  Bitmap odd = make(17, 3);
  // Columns 1 to 16 of row 1 are bits 18 to 33: six bits up to the byte boundary, the whole byte
  // of columns 7 to 14, then two bits in the next byte. An error at either join would show in the
  // row.
  const int span[4] = {1, 1, 16, 1};
  TQS_raster_bitmap_set_area(odd.get(), span, 1);
  EXPECT_EQ(rows(*odd), (std::vector<std::string>{"00000000000000000", "01111111111111111",
                                                  "00000000000000000"}));
  const int hole[4] = {3, 0, 9, 2};
  TQS_raster_bitmap_set_area(odd.get(), hole, 1);
  // Columns 4 to 8 of row 1 are bits 21 to 25. They cross a byte boundary without covering a whole
  // byte, so the neighbours in both bytes must survive.
  const int clear[4] = {4, 1, 8, 1};
  TQS_raster_bitmap_set_area(odd.get(), clear, 0);
  EXPECT_EQ(rows(*odd), (std::vector<std::string>{"00011111110000000", "01110000011111111",
                                                  "00011111110000000"}));
}

TEST(RasterBitmap, CopyClipsAtTheTargetEdges) {
  // All pixels are set except two opposite corners, which show where the source landed and which
  // part was cut off.
  Bitmap source = make(10, 3, 1);
  TQS_raster_bitmap_set(source.get(), 0, 0, 0);
  TQS_raster_bitmap_set(source.get(), 9, 2, 0);
  struct Case {
    int x, y;
    std::vector<std::string> expected;
  };
  // At 8,0 just source columns 0 to 3 fit into the 12 target columns. At 3,2 source rows 0 and 1
  // land on rows 2 and 3, and source column 9 and row 2 fall outside.
  const Case cases[] = {
      {0, 0, {"011111111100", "111111111100", "111111111000", "000000000000"}},
      {8, 0, {"000000000111", "000000001111", "000000001111", "000000000000"}},
      {3, 2, {"000000000000", "000000000000", "000011111111", "000111111111"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.x << "," << c.y);
    Bitmap target = make(12, 4);
    EXPECT_EQ(TQS_raster_bitmap_copy(target.get(), source.get(), c.x, c.y), 0);
    EXPECT_EQ(rows(*target), c.expected);
  }
  // Byte-aligned rows on both sides go byte by byte, the tail bit by bit.
  Bitmap aligned_src = make(16, 2);
  aligned_src->bits[0] = 0xA5;
  aligned_src->bits[1] = 0x3C;
  aligned_src->bits[2] = 0x81;
  // The target starts full, so the zeros in the result prove that clear source bits are copied too
  // and not merged with what was there. The first 8 columns lie left of the copy and stay set.
  Bitmap aligned_dst = make(24, 2, 1);
  TQS_raster_bitmap_copy(aligned_dst.get(), aligned_src.get(), 8, 0);
  EXPECT_EQ(rows(*aligned_dst),
            (std::vector<std::string>{"111111111010010100111100", "111111111000000100000000"}));
}

TEST(RasterBitmap, EmptyAndFullLookOnlyAtTheBitCount) {
  Bitmap b = make(3, 3);
  EXPECT_EQ(TQS_raster_bitmap_is_empty(b.get()), 1);
  // 0x7F sets the seven bits behind bit 8 and leaves bit 8 itself clear.
  b->bits[1] = 0x7F;  // bits past the bit count carry no meaning
  EXPECT_EQ(TQS_raster_bitmap_is_empty(b.get()), 1);
  TQS_raster_bitmap_reset(b.get(), 1);
  // The reverse case: bit 8 is set and the seven unused bits are clear, which must still count as
  // full.
  b->bits[1] = 0x80;
  EXPECT_EQ(TQS_raster_bitmap_is_full(b.get()), 1);
  // Eight of the nine pixels are left, so the bitmap is neither full nor empty.
  TQS_raster_bitmap_set(b.get(), 2, 2, 0);
  EXPECT_EQ(TQS_raster_bitmap_is_full(b.get()), 0);
  EXPECT_EQ(TQS_raster_bitmap_is_empty(b.get()), 0);
}

TEST(RasterBitmap, SerializesToTheLittleEndianImage) {
  Bitmap b = make(3, 3);
  TQS_raster_bitmap_set(b.get(), 0, 0, 1);
  TQS_raster_bitmap_set(b.get(), 2, 2, 1);
  void* blob = nullptr;
  int length = -1;
  ASSERT_EQ(TQS_raster_bitmap_serialize(b.get(), &blob, &length), 0);
  const std::vector<unsigned char> image(static_cast<unsigned char*>(blob),
                                         static_cast<unsigned char*>(blob) + length);
  // Little-endian longs: 9 bits, 2 bytes, width 3, height 3, and a fifth that is zero; then the
  // bits. Pixel 0,0 is the top bit of the first byte and pixel 2,2 the top bit of the second.
  EXPECT_EQ(image, (std::vector<unsigned char>{9, 0, 0, 0, 2, 0, 0, 0, 3, 0,    0,
                                               0, 3, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80}));
  Bitmap back(TQS_raster_bitmap_deserialize(blob, length, 3, 3));
  ASSERT_TRUE(back);
  EXPECT_EQ(rows(*back), rows(*b));
  std::free(blob);
  EXPECT_EQ(TQS_raster_bitmap_serialize(b.get(), nullptr, &length), -65);
}

TEST(RasterBitmap, DeserializeRefusesBlobsThatDoNotDescribeTheBitmap) {
  // 300 x 2: 600 bits, 75 bytes; the header little-endian.
  std::vector<unsigned char> good = {0x58, 0x02, 0, 0, 75, 0, 0,    0,    0x2C, 0x01,
                                     0,    0,    2, 0, 0,  0, 0xDE, 0xAD, 0xBE, 0xEF};
  // The first 20 bytes stay and 75 bytes of 0xF0 follow, so pixel 3 is set and pixel 4 clear. The
  // fifth header long is not zero here, and the blob is accepted all the same.
  good.resize(20 + 75, 0xF0);
  Bitmap ok(TQS_raster_bitmap_deserialize(good.data(), static_cast<int>(good.size()), 300, 2));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->bit_count, 600);
  EXPECT_EQ(TQS_raster_bitmap_get(ok.get(), 3, 0), 1);
  EXPECT_EQ(TQS_raster_bitmap_get(ok.get(), 4, 0), 0);

  struct Case {
    const char* what;
    int offset;  // byte to change, or -1
    unsigned char value;
    int length_delta;
    int width, height;
  };
  // Changing byte 1 makes the bit count 0x358 = 856, which needs 107 bytes. In the last case the
  // length is shortened along with the byte count, 20 + 74 = 94, so the mismatch with 600 bits is
  // what remains to be caught.
  const Case cases[] = {
      {"other width asked", -1, 0, 0, 301, 2},
      {"other height asked", -1, 0, 0, 300, 1},
      {"one byte short", -1, 0, -1, 300, 2},
      {"one byte spare", -1, 0, +1, 300, 2},
      {"header cut", -1, 0, -80, 300, 2},
      {"bit count beyond the bits", 1, 0x03, 0, 300, 2},
      {"byte count not the bits'", 4, 74, -1, 300, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> blob = good;
    // One extra byte keeps the "one byte spare" length of 96 inside the vector.
    blob.resize(good.size() + 1, 0);
    if (c.offset >= 0) blob[static_cast<std::size_t>(c.offset)] = c.value;
    EXPECT_EQ(TQS_raster_bitmap_deserialize(
                  blob.data(), static_cast<int>(good.size()) + c.length_delta, c.width, c.height),
              nullptr);
  }
  EXPECT_EQ(TQS_raster_bitmap_deserialize(nullptr, 95, 300, 2), nullptr);
}

}  // namespace

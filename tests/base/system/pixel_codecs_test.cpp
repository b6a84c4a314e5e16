// The block codec of tile pixels: the encoded image of every pixel type at the edges of its
// range, byte for byte, compressed and not, and the codec's refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/system/pixel_type.h"
#include "vek/tqs_compress.h"
#include "vek/tqs_pixel_elements.h"
#include "vek/tqs_raster.h"

namespace {

using vek::raster::make_word;
using Bytes = std::vector<unsigned char>;

// Owns one deflate and one inflate stream for the length of a test. The checks are EXPECT because
// gtest's ASSERT macros return from the function and cannot be used in a constructor. The
// destructor ends both streams, so keep it as a single local: a copy would end the same pointers
// twice.
struct Streams {
  Streams() {
    EXPECT_EQ(TQS_deflate_init(&deflate), 0);
    EXPECT_EQ(TQS_inflate_init(&inflate), 0);
  }
  ~Streams() {
    TQS_deflate_end(deflate);
    TQS_inflate_end(inflate);
  }
  TQS_ZSTREAM* deflate = nullptr;
  TQS_ZSTREAM* inflate = nullptr;
};

// Unpacks with zlib's own uncompress, so the encoder's output is judged without help from the
// decoder under test. The 16 spare bytes let a slightly too long result come back with its real
// size and fail the comparison, instead of ending in a buffer error.
Bytes inflate_all(const Bytes& packed, std::size_t expected) {
  Bytes out(expected + 16);
  uLongf size = out.size();
  EXPECT_EQ(uncompress(out.data(), &size, packed.data(), packed.size()), Z_OK);
  out.resize(size);
  return out;
}

using Writer = void (*)(void*, int, double);
using Reader = void (*)(const void*, int, double*);

// One row of the type table. The values are doubles because a double holds each integer of up to
// 32 bits and each float exactly, so reading back can be compared for equality.
struct TypeEdges {
  const char* name;
  int type;
  Writer write;
  Reader read;
  std::vector<double> values;  // the edges of the range, written pixel after pixel
  Bytes encoded;               // their image in the encoded form
};

// gtest finds this by argument-dependent lookup and prints the name for a failing parameter
// instead of a dump of its bytes.
void PrintTo(const TypeEdges& c, std::ostream* os) { *os << c.name; }

class PixelEdges : public testing::TestWithParam<TypeEdges> {};

// Pixels written at the edges of each type's range by its element writer, read back by its
// reader, encoded (code 0 and 1) and decoded.
TEST_P(PixelEdges, EncodeToTheBigEndianImageAndBack) {
  const TypeEdges& c = GetParam();
  // An unlisted type gives depth 0, hence 7 / 8 = 0 pixel bytes, and the size assertion below
  // stops the test.
  const int depth = [&] {
    for (const auto& info : vek::raster::kPixelTypes) {
      if (info.type == c.type) return info.depth;
    }
    return 0;
  }();
  const int count = static_cast<int>(c.values.size());
  // Rounded up to whole bytes: ten 1-bit pixels take (10 + 7) / 8 = 2 bytes, five 4-bit pixels (20
  // + 7) / 8 = 3.
  const int pixel_bytes = (count * depth + 7) / 8;
  ASSERT_EQ(static_cast<std::size_t>(pixel_bytes), c.encoded.size());

  // Zero filled, since pixels narrower than a byte may leave the end of the last byte unwritten:
  // the 1-bit image ends in 0xC0 with six unused bits, the 4-bit one in 0x70 with four.
  Bytes memory(static_cast<std::size_t>(pixel_bytes), 0);
  for (int i = 0; i < count; ++i) c.write(memory.data(), i, c.values[static_cast<std::size_t>(i)]);
  for (int i = 0; i < count; ++i) {
    // A value found in no row, so a reader that stores nothing fails the comparison.
    double back = -12345;
    c.read(memory.data(), i, &back);
    // -0.0 equals 0.0 here, so the sign of zero is checked only by the 0x80 byte in the encoded
    // image.
    EXPECT_EQ(back, c.values[static_cast<std::size_t>(i)]) << "pixel " << i;
  }

  Streams z;
  Bytes scratch(4096);
  for (const int code : {0, 1}) {
    SCOPED_TRACE(code == 0 ? "uncompressed" : "zlib");
    const int word = make_word(c.type, code) | 0x2A5;  // bits 0-9 play no part
    Bytes block = memory;
    // Room beyond the pixels is needed because zlib's header and checksum can make so short an
    // input longer than it was.
    block.resize(4096);
    // Goes in as the number of bytes to encode and comes back as the encoded length, which the
    // block is then cut to.
    int length = pixel_bytes;
    ASSERT_EQ(TQS_pixel_data_encode(block.data(), &length, pixel_bytes, word, scratch.data(),
                                    static_cast<int>(scratch.size()), z.deflate),
              0);
    block.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(code == 0 ? block : inflate_all(block, c.encoded.size()), c.encoded);

    Bytes decoded(static_cast<std::size_t>(pixel_bytes));
    // In: the encoded bytes available. Out: the count after unpacking, so unchanged for code 0 and
    // equal to the pixel bytes for code 1.
    int source_count = length;
    ASSERT_EQ(TQS_pixel_data_decode(block.data(), &source_count, decoded.data(),
                                    static_cast<int>(decoded.size()), pixel_bytes, word,
                                    scratch.data(), static_cast<int>(scratch.size()), z.inflate),
              0);
    // Compared with the memory image, not the encoded one: decoding has to restore the byte order
    // of the machine.
    EXPECT_EQ(decoded, memory);
    EXPECT_EQ(source_count, code == 0 ? length : pixel_bytes);
  }
}

constexpr double kFloatMax = std::numeric_limits<float>::max();
// The smallest denormal has only its lowest bit set, which puts the single 0x01 in the last byte
// of its image.
constexpr double kFloatMin = std::numeric_limits<float>::denorm_min();
constexpr double kDoubleMax = std::numeric_limits<double>::max();

// Sub-byte pixels fill each byte from the high end: the first eight 1-bit values, 1 0 0 0 0 0 0 1,
// give 0x81 and the remaining 1 1 give 0xC0; the 4-bit values 15, 0 give 0xF0. The lambda at the
// end names each test instance after its type.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, PixelEdges,
    testing::Values(TypeEdges{"1bit",
                              8,
                              TQS_pixel_write_1bit,
                              TQS_pixel_read_1bit,
                              {1, 0, 0, 0, 0, 0, 0, 1, 1, 1},
                              {0x81, 0xC0}},
                    TypeEdges{"4bit",
                              32,
                              TQS_pixel_write_4bit,
                              TQS_pixel_read_4bit,
                              {15, 0, 1, 14, 7},
                              {0xF0, 0x1E, 0x70}},
                    TypeEdges{"uchar",
                              64,
                              TQS_pixel_write_uchar,
                              TQS_pixel_read_uchar,
                              {0, 255, 1, 128},
                              {0x00, 0xFF, 0x01, 0x80}},
                    TypeEdges{"char",
                              65,
                              TQS_pixel_write_char,
                              TQS_pixel_read_char,
                              {-128, 127, -1, 0},
                              {0x80, 0x7F, 0xFF, 0x00}},
                    TypeEdges{"ushort",
                              128,
                              TQS_pixel_write_ushort,
                              TQS_pixel_read_ushort,
                              {0, 65535, 0x1234, 1},
                              {0x00, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x00, 0x01}},
                    TypeEdges{"short",
                              129,
                              TQS_pixel_write_short,
                              TQS_pixel_read_short,
                              {-32768, 32767, -1, 1},
                              {0x80, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x01}},
                    TypeEdges{"ulong",
                              256,
                              TQS_pixel_write_ulong,
                              TQS_pixel_read_ulong,
                              {0, 4294967295.0, 0x01020304},
                              {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}},
                    TypeEdges{"long",
                              257,
                              TQS_pixel_write_long,
                              TQS_pixel_read_long,
                              {-2147483648.0, 2147483647.0, -2},
                              {0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
                    TypeEdges{"float",
                              258,
                              TQS_pixel_write_float,
                              TQS_pixel_read_float,
                              {-kFloatMax, kFloatMax, kFloatMin, 1.0},
                              {0xFF, 0x7F, 0xFF, 0xFF, 0x7F, 0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x00,
                               0x01, 0x3F, 0x80, 0x00, 0x00}},
                    TypeEdges{"double",
                              512,
                              TQS_pixel_write_double,
                              TQS_pixel_read_double,
                              {-kDoubleMax, 1.0, -0.0},
                              {0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xF0, 0, 0,
                               0,    0,    0,    0,    0x80, 0,    0,    0,    0,    0,    0, 0}}),
    [](const testing::TestParamInfo<TypeEdges>& p) { return std::string(p.param.name); });

// Mask bytes behind the pixels keep their order through encode and decode.
TEST(PixelDataCodec, BytesBehindThePixelsAreNotReordered) {
  Streams z;
  Bytes scratch(256);
  const std::uint16_t pixels[2] = {0x1234, 0xABCD};
  Bytes memory(7);
  // Copied in the machine's own order, as the codec expects pixels in memory; only the encoded
  // image has a fixed order.
  std::memcpy(memory.data(), pixels, 4);
  // Three different values, an odd number of bytes: swapping them as 16-bit pixels would show in
  // the image.
  memory[4] = 0x01;
  memory[5] = 0x02;
  memory[6] = 0x03;
  for (const int code : {0, 1}) {
    SCOPED_TRACE(code);
    Bytes block = memory;
    block.resize(64);
    // The length covers all 7 bytes while the pixel byte count passed below is 4, and that is
    // where reordering has to stop.
    int length = 7;
    ASSERT_EQ(TQS_pixel_data_encode(block.data(), &length, 4, make_word(128, code), scratch.data(),
                                    256, z.deflate),
              0);
    block.resize(static_cast<std::size_t>(length));
    const Bytes image = code == 0 ? block : inflate_all(block, 7);
    EXPECT_EQ(image, (Bytes{0x12, 0x34, 0xAB, 0xCD, 0x01, 0x02, 0x03}));
    Bytes back(7);
    ASSERT_EQ(TQS_pixel_data_decode(block.data(), &length, back.data(), 7, 4, make_word(128, code),
                                    scratch.data(), 256, z.inflate),
              0);
    EXPECT_EQ(back, memory);
  }
}

// What the codec refuses, and that a refusal never writes past the destination.
TEST(PixelDataCodec, RefusesLengthsThatDoNotFit) {
  Streams z;
  Bytes scratch(256);
  Bytes block(64, 0x55);
  struct Case {
    const char* what;
    int type;
    int code;
    int length;
    int pixel_bytes;
    int expected;
  };
  // 10 bytes are not a multiple of 4, so 32-bit pixels are refused, while 8-bit and 4-bit pixels
  // have no byte order to fix and pass with the same kind of mismatch. Pixel bytes may not exceed
  // the block either: 6 against 4 fails.
  const Case encodes[] = {
      {"32-bit pixels in 10 bytes", 256, 0, 12, 10, -1},
      {"no length check for 8-bit pixels", 64, 0, 12, 10, 0},
      {"no length check for 4-bit pixels", 32, 0, 12, 11, 0},
      {"pixel bytes beyond the block", 128, 0, 4, 6, -1},
      {"negative block length", 64, 0, -1, 0, -1},
      {"compression code 2", 64, 2, 12, 12, -1},
  };
  for (const Case& c : encodes) {
    SCOPED_TRACE(c.what);
    int length = c.length;
    EXPECT_EQ(TQS_pixel_data_encode(block.data(), &length, c.pixel_bytes, make_word(c.type, c.code),
                                    scratch.data(), 256, z.deflate),
              c.expected);
  }

  // A block larger than the destination, raw or inflated, is refused and the guard byte
  // behind the destination stays as it was.
  Bytes source(32, 0x11);
  // Packed by zlib directly, so the refusals below do not depend on the encoder. The vector keeps
  // its 64 bytes; packed_size alone tells how many are valid.
  Bytes packed(64);
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(packed.data(), &packed_size, source.data(), source.size()), Z_OK);
  const struct {
    const char* what;
    // A reference, so the rows share the two buffers above, which must outlive the table.
    const Bytes& from;
    int count;
    int type;
    int code;
  } decodes[] = {
      {"raw 8-bit", source, 32, 64, 0},
      {"raw 16-bit", source, 32, 128, 0},
      {"inflated 8-bit", packed, static_cast<int>(packed_size), 64, 1},
      {"inflated 16-bit", packed, static_cast<int>(packed_size), 128, 1},
  };
  for (const auto& c : decodes) {
    SCOPED_TRACE(c.what);
    // The decoder is told 16 bytes, and the 17th is the guard. Each source holds or unpacks to 32,
    // twice what fits.
    Bytes out(17, 0xEE);
    int count = c.count;
    EXPECT_EQ(TQS_pixel_data_decode(c.from.data(), &count, out.data(), 16, 16,
                                    make_word(c.type, c.code), scratch.data(), 256, z.inflate),
              -1);
    EXPECT_EQ(out[16], 0xEE);
  }

  // 16-bit pixel bytes beyond what the block holds.
  Bytes out(64);
  // 6 is a whole number of 16-bit pixels and the destination has 64 bytes, so the only ground for
  // refusal is that the block holds just 4.
  int count = 4;
  EXPECT_EQ(TQS_pixel_data_decode(source.data(), &count, out.data(), 64, 6, make_word(128, 0),
                                  scratch.data(), 256, z.inflate),
            -1);
  // A corrupt zlib stream.
  Bytes junk(16, 0x42);
  // Sixteen bytes of 0x42 cannot begin a zlib stream: the low four bits of the first byte must be
  // 8 for deflate, and here they are 2. The count is set again because the call before received
  // its address.
  count = 16;
  EXPECT_EQ(TQS_pixel_data_decode(junk.data(), &count, out.data(), 64, 0, make_word(64, 1),
                                  scratch.data(), 256, z.inflate),
            -1);
}

}  // namespace

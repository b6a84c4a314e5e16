// The per-type pixel element functions: rounding and saturation of the writers, and that a
// writer touches its own pixel only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "vek/tqs_pixel_elements.h"

namespace {

using Writer = void (*)(void*, int, double);
using Reader = void (*)(const void*, int, double*);

// One row of the table: value goes through write, and read must then give back exactly stored. The
// comparison is exact, so stored has to be the double that the narrowed pixel widens to, as in the
// float row, where 0.1 alone would not match.
struct Conversion {
  const char* type;
  Writer write;
  Reader read;
  double value;
  double stored;
};

// Each value goes into pixel 1 of a zeroed buffer and is read back by the type's reader.
TEST(PixelElements, WritersRoundHalvesAwayFromZeroAndSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The halves are picked to tell rounding rules apart: -2.5 must give -3, where half-up or
  // half-to-even would give -2. Likewise 256 into one bit must give 1, while keeping only the low
  // bit would give 0. NaN becomes 0 in the integer types tried, and float overflows to infinity
  // instead of stopping at its largest finite value.
  const Conversion cases[] = {
      {"1bit", TQS_pixel_write_1bit, TQS_pixel_read_1bit, 0.4, 0},
      {"1bit", TQS_pixel_write_1bit, TQS_pixel_read_1bit, 0.5, 1},
      {"1bit", TQS_pixel_write_1bit, TQS_pixel_read_1bit, 256, 1},
      {"1bit", TQS_pixel_write_1bit, TQS_pixel_read_1bit, -3, 0},
      {"4bit", TQS_pixel_write_4bit, TQS_pixel_read_4bit, 15.49, 15},
      {"4bit", TQS_pixel_write_4bit, TQS_pixel_read_4bit, 20, 15},
      {"4bit", TQS_pixel_write_4bit, TQS_pixel_read_4bit, 14.49, 14},
      {"4bit", TQS_pixel_write_4bit, TQS_pixel_read_4bit, 14.5, 15},
      {"4bit", TQS_pixel_write_4bit, TQS_pixel_read_4bit, -0.2, 0},
      {"char", TQS_pixel_write_char, TQS_pixel_read_char, -3.7, -4},
      {"char", TQS_pixel_write_char, TQS_pixel_read_char, -2.5, -3},
      {"char", TQS_pixel_write_char, TQS_pixel_read_char, -0.4, 0},
      {"char", TQS_pixel_write_char, TQS_pixel_read_char, 127.2, 127},
      {"char", TQS_pixel_write_char, TQS_pixel_read_char, 200, 127},
      {"char", TQS_pixel_write_char, TQS_pixel_read_char, -200, -128},
      {"char", TQS_pixel_write_char, TQS_pixel_read_char, nan, 0},
      {"uchar", TQS_pixel_write_uchar, TQS_pixel_read_uchar, -1, 0},
      {"uchar", TQS_pixel_write_uchar, TQS_pixel_read_uchar, 254.5, 255},
      {"uchar", TQS_pixel_write_uchar, TQS_pixel_read_uchar, 1e9, 255},
      {"short", TQS_pixel_write_short, TQS_pixel_read_short, 32767.4, 32767},
      {"short", TQS_pixel_write_short, TQS_pixel_read_short, -32768.6, -32768},
      {"short", TQS_pixel_write_short, TQS_pixel_read_short, -1.5, -2},
      {"ushort", TQS_pixel_write_ushort, TQS_pixel_read_ushort, -1, 0},
      {"ushort", TQS_pixel_write_ushort, TQS_pixel_read_ushort, 65535.2, 65535},
      {"ushort", TQS_pixel_write_ushort, TQS_pixel_read_ushort, 1.5, 2},
      {"long", TQS_pixel_write_long, TQS_pixel_read_long, 3e9, 2147483647},
      {"long", TQS_pixel_write_long, TQS_pixel_read_long, -3e9, -2147483648.0},
      {"long", TQS_pixel_write_long, TQS_pixel_read_long, -7.5, -8},
      {"long", TQS_pixel_write_long, TQS_pixel_read_long, nan, 0},
      {"ulong", TQS_pixel_write_ulong, TQS_pixel_read_ulong, -1, 0},
      {"ulong", TQS_pixel_write_ulong, TQS_pixel_read_ulong, 1e12, 4294967295.0},
      {"ulong", TQS_pixel_write_ulong, TQS_pixel_read_ulong, 4294967294.5, 4294967295.0},
      {"ulong", TQS_pixel_write_ulong, TQS_pixel_read_ulong, 4294967293.4, 4294967293.0},
      {"float", TQS_pixel_write_float, TQS_pixel_read_float, 0.1, static_cast<float>(0.1)},
      {"float", TQS_pixel_write_float, TQS_pixel_read_float, 1e300,
       std::numeric_limits<double>::infinity()},
      {"double", TQS_pixel_write_double, TQS_pixel_read_double, 0.1, 0.1},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " <- " << c.value);
    // Pixel 1 of the widest type, double, takes bytes 8 to 15, so 16 bytes are needed and one is
    // spare.
    std::vector<unsigned char> buffer(17, 0);
    c.write(buffer.data(), 1, c.value);
    // No row expects -99, so a reader that stores nothing fails the comparison.
    double back = -99;
    c.read(buffer.data(), 1, &back);
    EXPECT_EQ(back, c.stored);
  }
}

// Pixels are packed from the high end of each byte: pixel 0 is the upper nibble or the top bit.
// The steps build on each other, each write starting from the byte the previous one left.
TEST(PixelElements, SubByteWritersKeepTheOtherBitsOfTheByte) {
  unsigned char nibbles[2] = {0xA5, 0x00};
  double v = -1;
  TQS_pixel_read_4bit(nibbles, 1, &v);
  EXPECT_EQ(v, 5.0);
  TQS_pixel_read_4bit(nibbles, 0, &v);
  EXPECT_EQ(v, 10.0);
  // 20 saturates to 15, so 0xA5 becomes 0xF5; merely masking 20 to four bits would store 4.
  TQS_pixel_write_4bit(nibbles, 0, 20);
  EXPECT_EQ(nibbles[0], 0xF5);
  // The old nibble has to be cleared first: or-ing 3 into 5 would leave 7.
  TQS_pixel_write_4bit(nibbles, 1, 3);
  EXPECT_EQ(nibbles[0], 0xF3);
  TQS_pixel_write_4bit(nibbles, 3, 9);
  EXPECT_EQ(nibbles[1], 0x09);

  unsigned char bits[2] = {0x80, 0xFF};
  TQS_pixel_read_1bit(bits, 0, &v);
  EXPECT_EQ(v, 1.0);
  TQS_pixel_read_1bit(bits, 1, &v);
  EXPECT_EQ(v, 0.0);
  TQS_pixel_write_1bit(bits, 7, 1);
  EXPECT_EQ(bits[0], 0x81);
  // Pixel 12 is byte 1, fourth bit below the top, mask 0x08, so 0xFF becomes 0xF7.
  TQS_pixel_write_1bit(bits, 12, 0);
  EXPECT_EQ(bits[1], 0xF7);
}

// Multi-byte writers store in host order at byte index * width of an unaligned buffer and
// leave the neighbours alone.
TEST(PixelElements, WideElementsNeedNoAlignment) {
  std::vector<unsigned char> buffer(1 + 3 * 8, 0xCC);
  // One byte past the vector's aligned start, so no multi-byte element below sits on its natural
  // boundary.
  unsigned char* odd = buffer.data() + 1;
  TQS_pixel_write_double(odd, 1, -2.25);
  double d;
  // Copied out by memcpy, since dereferencing a misaligned double pointer is undefined, and
  // without the reader, so the stored bytes are checked on their own.
  std::memcpy(&d, odd + 8, 8);
  EXPECT_EQ(d, -2.25);
  // Pixel 1 covers bytes 8 to 15; these two are the fill bytes directly before and after it.
  EXPECT_EQ(odd[7], 0xCC);
  EXPECT_EQ(odd[16], 0xCC);
  // Short pixel 5 starts at byte 10, inside the double just written, so the checks on the double
  // must come first.
  TQS_pixel_write_short(odd, 5, -2);
  std::int16_t s;
  std::memcpy(&s, odd + 10, 2);
  EXPECT_EQ(s, -2);
  double back = 0;
  TQS_pixel_read_short(odd, 5, &back);
  EXPECT_EQ(back, -2.0);
}

}  // namespace

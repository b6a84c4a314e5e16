// varLONG: the stored byte images, decoding bounds and sizing.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/system/varlong.h"
#include "vek/tqs_varlong.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first byte of a coding holds the six low magnitude bits, 0x40 for a negative sign and 0x80
// when more bytes follow. Each later byte adds seven higher bits, again with 0x80 for more. 1000
// is 15 * 64 + 40, so it becomes 0x80 | 40 = 0xA8 and then 0x0F.
struct Golden {
  int32_t value;
  Bytes image;
};

// The neighbours 63 and 64, 8191 and 8192 and so on sit on either side of a length change: codings
// of one to four bytes hold 6, 13, 20 and 27 magnitude bits.
const Golden kGolden[] = {
    {0, {0x00}},
    {63, {0x3F}},
    {64, {0x80, 0x01}},
    {-64, {0xC0, 0x01}},
    {8191, {0xBF, 0x7F}},
    {8192, {0x80, 0x80, 0x01}},
    {1048575, {0xBF, 0xFF, 0x7F}},
    {1048576, {0x80, 0x80, 0x80, 0x01}},
    {134217727, {0xBF, 0xFF, 0xFF, 0x7F}},
    {134217728, {0x80, 0x80, 0x80, 0x80, 0x01}},
    {2147483647, {0xBF, 0xFF, 0xFF, 0xFF, 0x0F}},
    {-2147483647, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    {1000, {0xA8, 0x0F}},
    {-10, {0x4A}},
    {100, {0xA4, 0x01}},
};

TEST(Varlong, EncodesTheStoredByteImage) {
  for (const auto& g : kGolden) {
    SCOPED_TRACE(g.value);
    uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    unsigned char* end = TQS_encode_varLONG(g.value, out);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(Bytes(out, end), g.image);
    EXPECT_EQ(out[g.image.size()], 0xEE);  // nothing written past the coding
    EXPECT_EQ(vek::tqs::varlong_size(g.value), static_cast<int>(g.image.size()));
  }
}

TEST(Varlong, DecodesTheStoredByteImage) {
  for (const auto& g : kGolden) {
    SCOPED_TRACE(g.value);
    Bytes padded = g.image;
    // The pointer decoder takes no length, so short images are padded to the five-byte maximum.
    // The returned end must still stop at the coding's own length.
    padded.resize(5, 0x00);
    int32_t value = 12345;
    const unsigned char* end = TQS_decode_varLONG(padded.data(), &value);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(value, g.value);
    EXPECT_EQ(end - padded.data(), static_cast<long>(g.image.size()));

    vek::tqs::VarlongReader exact(g.image);  // bounded to the coding itself
    int32_t bounded = 0;
    ASSERT_TRUE(exact.read(bounded));
    EXPECT_EQ(bounded, g.value);
    EXPECT_EQ(exact.remaining(), 0u);
  }
}

TEST(Varlong, NegativeZeroReadsAsZero) {
  const uint8_t image[] = {0x40};
  vek::tqs::VarlongReader reader(image);
  int32_t value = 7;
  ASSERT_TRUE(reader.read(value));
  EXPECT_EQ(value, 0);
}

TEST(Varlong, RefusesMalformedCodings) {
  const struct {
    const char* what;
    Bytes image;
  } cases[] = {
      {"empty", {}},
      {"truncated after first byte", {0x80}},
      {"truncated in the middle", {0xBF, 0xFF, 0xFF}},
      {"longer than 5 bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"magnitude 2^31", {0x80, 0x80, 0x80, 0x80, 0x10}},
      {"magnitude far beyond", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vek::tqs::VarlongReader reader(c.image);
    int32_t value = 99;
    EXPECT_FALSE(reader.read(value));
    EXPECT_EQ(value, 99);
    EXPECT_EQ(reader.pos(), 0u);
    // Shorter images are left out here because the zero padding would supply their missing bytes.
    // On failure this decoder sets the value to 0, whereas the reader leaves both value and
    // position alone.
    if (c.image.size() >= 5) {
      Bytes padded = c.image;
      padded.resize(8, 0);
      EXPECT_EQ(TQS_decode_varLONG(padded.data(), &value), nullptr);
      EXPECT_EQ(value, 0);
    }
  }
}

TEST(Varlong, MinimumIntegerHasNoCoding) {
  // The magnitude would be 2^31, one more than the largest coded value, so the encoder returns
  // null and leaves the buffer untouched.
  uint8_t out[6] = {};
  EXPECT_EQ(TQS_encode_varLONG(std::numeric_limits<int32_t>::min(), out), nullptr);
  EXPECT_EQ(out[0], 0);
}

TEST(Varlong, SizesAnArray) {
  const int32_t values[] = {0, -64, 70000, 2147483647};
  // The codings take 1, 2, 3 and 5 bytes, which makes 11.
  EXPECT_EQ(TQS_size_varLONG_array(values, 4), 11);
  EXPECT_EQ(TQS_size_varLONG_array(values, 0), 0);
  EXPECT_EQ(TQS_size_varLONG_array(nullptr, 4), 0);
}

}  // namespace

// Serialized band statistics and colour maps: the big-endian images, and blobs whose lengths
// do not add up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vek/tqs_raster.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the serializer's block into a vector and hands the block back to std::free, so the
// caller's pointer is dead afterwards and must not be passed in twice.
Bytes take(void* blob, int length) {
  Bytes out(static_cast<unsigned char*>(blob), static_cast<unsigned char*>(blob) + length);
  std::free(blob);
  return out;
}

// Writes the low n bytes of v, highest first, by shifting rather than copying memory, so the
// host's byte order does not matter. With v = 272 and n = 4 the bytes are 00 00 01 10.
void append_be(Bytes& out, std::uint64_t v, int n) {
  for (int k = n - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
// The bit pattern is copied into an integer first, because the shifts in append_be need an integer
// and a plain cast would convert the value instead.
void append_double(Bytes& out, double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  append_be(out, u, 8);
}

// Lets unique_ptr release a deserialized struct through the library's own free function, also when
// an ASSERT leaves the test early.
struct StatsFree {
  void operator()(TQS_RASBAND_STATS* s) const { TQS_rasterband_stats_free(s); }
};
struct ColormapFree {
  void operator()(TQS_RASBAND_COLORMAP* c) const { TQS_rasterband_colormap_free(c); }
};

// The image of statistics written by hand, field by field.
Bytes stats_image(int function, const std::vector<double>& bounds,
                  const std::vector<double>& hist) {
  Bytes out;
  // The 44 fixed bytes are the length field (4), four doubles (32), the bin function (4) and the
  // bin count (4). Three boundaries and four bins add 24 + 32, giving 100; without boundaries the
  // total is 76.
  const std::size_t total = 44 + 8 * bounds.size() + 8 * hist.size();
  append_be(out, total, 4);
  // These four values must stay the same as the ones in the stats struct of the serialize test,
  // which is compared with this image byte for byte.
  for (const double d : {-1.5, 250.0, 100.25, 3.0}) append_double(out, d);
  append_be(out, static_cast<std::uint32_t>(function), 4);
  append_be(out, hist.size(), 4);
  for (const double d : bounds) append_double(out, d);
  for (const double d : hist) append_double(out, d);
  return out;
}

TEST(RasbandStats, SerializesToTheBigEndianImage) {
  std::vector<double> hist = {1, 2, 3, 40000};
  std::vector<double> bounds = {10, 20.5, 30};
  struct Case {
    int function;
    double* bounds;
    std::size_t expected_length;
  };
  // Function 5 carries boundaries, one fewer than the bins: 3 for 4 bins. Function 1 is given
  // none, which makes its image 24 bytes shorter.
  for (const Case& c : {Case{1, nullptr, 76}, Case{5, bounds.data(), 100}}) {
    SCOPED_TRACE(c.function);
    TQS_RASBAND_STATS stats{-1.5, 250.0, 100.25, 3.0, c.function, 4, c.bounds, hist.data()};
    void* blob = nullptr;
    int length = 0;
    ASSERT_EQ(TQS_rasterband_stats_serialize(&stats, &blob, &length), 0);
    // The blob is freed here, but length keeps its value and is used again for the deserialize
    // call below.
    const Bytes image = take(blob, length);
    ASSERT_EQ(image.size(), c.expected_length);
    EXPECT_EQ(image, stats_image(c.function, c.bounds ? bounds : std::vector<double>{}, hist));
    EXPECT_EQ(TQS_rasterband_get_serialized_length(image.data()),
              static_cast<int>(c.expected_length));

    std::unique_ptr<TQS_RASBAND_STATS, StatsFree> back(
        TQS_rasterband_stats_deserialize(image.data(), length));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mean, 100.25);
    EXPECT_EQ(back->bin_function, c.function);
    // The count is asserted, not just expected, because the next line builds a vector from four
    // histogram values behind the pointer.
    ASSERT_EQ(back->bin_count, 4);
    EXPECT_EQ(std::vector<double>(back->histogram, back->histogram + 4), hist);
    if (c.bounds != nullptr) {
      EXPECT_EQ(std::vector<double>(back->bin_boundaries, back->bin_boundaries + 3), bounds);
    } else {
      EXPECT_EQ(back->bin_boundaries, nullptr);
    }
  }
  // The array holds nothing but the length field, so the function may read no more than four
  // bytes. 0x0110 is 272.
  const Bytes lead = {0x00, 0x00, 0x01, 0x10};
  EXPECT_EQ(TQS_rasterband_get_serialized_length(lead.data()), 272);
  EXPECT_EQ(TQS_rasterband_get_serialized_length(nullptr), 0);
}

TEST(RasbandStats, SerializeRefusesWhatItCannotWrite) {
  double hist[2] = {1, 2};
  // The outputs start with values no failing call should leave behind, so the checks below show
  // that the refusal itself clears them to null and 0.
  void* blob = reinterpret_cast<void*>(1);
  int length = 7;
  TQS_RASBAND_STATS no_hist{0, 0, 0, 0, 1, 2, nullptr, nullptr};
  EXPECT_EQ(TQS_rasterband_stats_serialize(&no_hist, &blob, &length), -65);
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(length, 0);
  // Function 5 needs its boundaries: a null pointer there is refused just as a null histogram is,
  // with -65.
  TQS_RASBAND_STATS no_bounds{0, 0, 0, 0, 5, 2, nullptr, hist};
  EXPECT_EQ(TQS_rasterband_stats_serialize(&no_bounds, &blob, &length), -65);
  TQS_RASBAND_STATS negative{0, 0, 0, 0, 1, -3, nullptr, hist};
  EXPECT_EQ(TQS_rasterband_stats_serialize(&negative, &blob, &length), -66);
  // Both pointers are set, so the bin count of 0 is what is refused. A function 5 histogram has
  // one boundary fewer than bins, which for no bins would be -1.
  TQS_RASBAND_STATS no_bins{0, 0, 0, 0, 5, 0, hist, hist};
  EXPECT_EQ(TQS_rasterband_stats_serialize(&no_bins, &blob, &length), -66);
  EXPECT_EQ(TQS_rasterband_stats_serialize(nullptr, &blob, &length), -65);
}

TEST(RasbandStats, DeserializeRefusesLengthsThatDoNotAddUp) {
  // A valid 100-byte blob; the broken blobs below, except the one without bins, are copies with
  // one thing changed, so that each fails for one reason.
  const Bytes good = stats_image(5, {10, 20, 30}, {1, 2, 3, 4});
  struct Case {
    const char* what;
    Bytes blob;
    int length;  // given length; -1: the blob's size
  };
  Bytes spare = good;
  spare.push_back(0);
  // Byte 3 is the lowest byte of the stored length, so it now says 101 while 100 bytes are given.
  Bytes stored_long = good;
  stored_long[3] = static_cast<unsigned char>(stored_long[3] + 1);
  // Offset 40 is the top byte of the bin count, behind the length field (4), the doubles (32) and
  // the function (4).
  Bytes huge_count = good;
  huge_count[40] = 0x7F;  // bin count 0x7F000004
  // The count becomes 0xFF000004, which is -16777212 as a signed 32-bit value.
  Bytes negative_count = good;
  negative_count[40] = 0xFF;
  Bytes five_no_bins = stats_image(5, {}, {});
  // With no bins the length formula gives 44 + 8 * (0 - 1) + 0 = 36, so the stored length is set
  // to that result.
  five_no_bins[3] = 36;
  five_no_bins.resize(36);
  const Case cases[] = {
      {"spare byte inside the given length", spare, -1},
      {"stored length beyond the given length", stored_long, -1},
      {"given length one short", good, static_cast<int>(good.size()) - 1},
      {"cut inside the fixed fields", good, 30},
      {"shorter than the length field", good, 3},
      {"bin count far beyond the bytes", huge_count, -1},
      {"negative bin count", negative_count, -1},
      {"explicit bins with no bin", five_no_bins, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int length = c.length < 0 ? static_cast<int>(c.blob.size()) : c.length;
    EXPECT_EQ(TQS_rasterband_stats_deserialize(c.blob.data(), length), nullptr);
  }
  EXPECT_EQ(TQS_rasterband_stats_deserialize(nullptr, 76), nullptr);
}

TEST(RasbandColormap, SerializesToTheBigEndianImage) {
  // 256 RGB entries of 8-bit values.
  std::vector<unsigned char> rgb(768);
  // The product wraps at 256, so neighbouring bytes differ and a shifted or reordered copy would
  // show; index 37, for example, gives 259, stored as 3.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7);
  TQS_RASBAND_COLORMAP small{1, 0, 256, rgb.data()};
  void* blob = nullptr;
  int length = 0;
  ASSERT_EQ(TQS_rasterband_colormap_serialize(&small, &blob, &length), 0);
  Bytes image = take(blob, length);
  ASSERT_EQ(image.size(), 784u);
  // The header is four big-endian longs: total length, colour model, entry size and entry count.
  // 16 + 256 * 3 = 784 = 0x0310.
  Bytes expected = {0, 0, 0x03, 0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x01, 0x00};
  expected.insert(expected.end(), rgb.begin(), rgb.end());
  EXPECT_EQ(image, expected);

  // 16 RGBA entries of 16-bit values: each value high byte first.
  std::vector<std::uint16_t> rgba(64);
  // The high byte is 0xA0 + i and the low byte 2 * i. For i up to 63 these are never equal, so a
  // value written in the wrong byte order cannot pass.
  for (std::size_t i = 0; i < rgba.size(); ++i)
    rgba[i] = static_cast<std::uint16_t>(0x0102 * i + 0xA000);
  TQS_RASBAND_COLORMAP wide{2, 1, 16, rgba.data()};
  ASSERT_EQ(TQS_rasterband_colormap_serialize(&wide, &blob, &length), 0);
  image = take(blob, length);
  ASSERT_EQ(image.size(), 144u);
  // 16 entries of 4 channels at 2 bytes are 128 bytes, and the 16-byte header makes 144.
  expected = {0, 0, 0, 144, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 16};
  for (const std::uint16_t v : rgba) append_be(expected, v, 2);
  EXPECT_EQ(image, expected);
  EXPECT_EQ(TQS_rasterband_get_serialized_length(image.data()), 144);

  std::unique_ptr<TQS_RASBAND_COLORMAP, ColormapFree> back(
      TQS_rasterband_colormap_deserialize(image.data(), length));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->color_model, 2);
  EXPECT_EQ(back->entry_size, 1);
  ASSERT_EQ(back->entry_count, 16);
  // The entries come back in host order, so they equal the original array and not the big-endian
  // bytes of the image.
  EXPECT_EQ(std::memcmp(back->entries, rgba.data(), 128), 0);

  TQS_RASBAND_COLORMAP no_entries{1, 0, 4, nullptr};
  EXPECT_EQ(TQS_rasterband_colormap_serialize(&no_entries, &blob, &length), -65);
  TQS_RASBAND_COLORMAP negative{1, 0, -1, rgb.data()};
  EXPECT_EQ(TQS_rasterband_colormap_serialize(&negative, &blob, &length), -66);
}

TEST(RasbandColormap, DeserializeRefusesLengthsThatDoNotAddUp) {
  // Two RGB entries of 8-bit values: 16 + 2 * 3 = 22 bytes, the last one being the 6 checked
  // below.
  Bytes good = {0, 0, 0, 22, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 3, 4, 5, 6};
  std::unique_ptr<TQS_RASBAND_COLORMAP, ColormapFree> ok(
      TQS_rasterband_colormap_deserialize(good.data(), 22));
  ASSERT_TRUE(ok);
  EXPECT_EQ(static_cast<unsigned char*>(ok->entries)[5], 6);

  Bytes wider = good;
  wider[11] = 1;  // 16-bit values: 12 bytes of entries needed
  Bytes rgba = good;
  rgba[7] = 2;  // four channels: 8 bytes needed
  Bytes huge = good;
  // The count becomes 0x40000002. Times three channels that is 0xC0000006, more than a signed
  // 32-bit int holds, so the size check must not depend on such a product.
  huge[12] = 0x40;
  Bytes negative = good;
  // The top bit of the count is set, which makes it negative as a signed value.
  negative[12] = 0x80;
  const struct {
    const char* what;
    // The cases refer to the blobs instead of copying them, so the vectors above must not change
    // or go away before the loop ends.
    const Bytes& blob;
    int length;
  } cases[] = {
      {"given length one short", good, 21},   {"16-bit values in 6 bytes", wider, 22},
      {"four channels in 6 bytes", rgba, 22}, {"entry count far beyond the bytes", huge, 22},
      {"negative entry count", negative, 22}, {"cut inside the header", good, 10},
  };
  Bytes spare = good;
  // The stored length stays 22 while 23 bytes are given: surplus bytes are refused as well as
  // missing ones.
  spare.push_back(9);
  EXPECT_EQ(TQS_rasterband_colormap_deserialize(spare.data(), 23), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TQS_rasterband_colormap_deserialize(c.blob.data(), c.length), nullptr);
  }
}

}  // namespace

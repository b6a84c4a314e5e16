// Image sources: generated images written and read back byte for byte through both file
// kinds, the files read by libtiff's and GDAL's programs with the same size, bands, type,
// georeferencing and pixels, and the readers' edge cases on hand-made files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/vekraster/vekraster_run.h"
#include "tools/vekraster/bsq_source.h"
#include "tools/vekraster/image_source.h"
#include "tools/vekraster/tiff_source.h"
#include "vek/tq_rasinfo.h"

namespace {

namespace fs = std::filesystem;
using vekraster::ImageSource;

// pixel_type carries the depth in its quotient by 8 and a sample kind in the remainder, so 128 and
// 129 are both 16 bits wide. Whoever replaces pixels by hand must keep its size at row_bytes() *
// rows * bands, because write_image walks it by that arithmetic without checking.
struct Image {
  int32_t pixel_type = 64;
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t bands = 1;
  int32_t color_model = 0;
  std::vector<uint8_t> pixels;    // band after band, rows of (columns * bits + 7) / 8 bytes
  std::vector<uint8_t> colormap;  // one byte a component
  // Lowest x, lowest y, highest x, highest y, measured at the centres of the corner pixels and not
  // at the outer edges. Four zeros stand for no extent.
  double extent[4] = {0, 0, 0, 0};

  // Integer division drops the sample kind: 65 / 8 is 8, 129 / 8 is 16, 258 / 8 is 32.
  int32_t bits() const { return pixel_type / 8; }
  std::size_t row_bytes() const {
    // Rounded up so that each row starts on a byte: 13 one-bit pixels take 2 bytes, 5 four-bit
    // pixels take 20 bits and so 3 bytes.
    return (static_cast<std::size_t>(columns) * static_cast<std::size_t>(bits()) + 7) / 8;
  }
};

// Fills an image from a seeded generator, so a failing case fails the same way on the next run. A
// positive colors makes it a palette image whatever the band count; without one, three bands make
// it RGB, and other counts keep color model 0.
Image generate(int32_t pixel_type, int32_t columns, int32_t rows, int32_t bands,
               int32_t colors, unsigned seed) {
  Image image;
  image.pixel_type = pixel_type;
  image.columns = columns;
  image.rows = rows;
  image.bands = bands;
  std::mt19937 random(seed);
  const std::size_t row_bytes = image.row_bytes();
  image.pixels.resize(row_bytes * static_cast<std::size_t>(rows * bands));
  // Floats are drawn as numbers within a million of zero. Random bytes would also form NaNs and
  // infinities.
  if (pixel_type == 258) {
    std::uniform_real_distribution<float> value(-1e6f, 1e6f);
    for (std::size_t k = 0; k + 4 <= image.pixels.size(); k += 4) {
      const float f = value(random);
      std::memcpy(&image.pixels[k], &f, 4);
    }
  } else {
    for (uint8_t& b : image.pixels) b = static_cast<uint8_t>(random());
  }
  // Bits behind the last pixel of a row are no pixel's: zero.
  const std::size_t used_bits = static_cast<std::size_t>(columns * image.bits());
  if (used_bits % 8 != 0) {
    // The used bits of a byte are its high ones. With 13 one-bit columns, 13 % 8 is 5 and 0xff00
    // >> 5 cut to a byte is 0xf8, which keeps the top five bits. Without this the padding would be
    // random and the byte-for-byte comparisons would depend on it.
    const auto keep = static_cast<uint8_t>(0xff00u >> (used_bits % 8));
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows * bands); ++r)
      image.pixels[r * row_bytes + row_bytes - 1] &= keep;
  }
  if (colors > 0) {
    image.color_model = 1;
    image.colormap.resize(static_cast<std::size_t>(colors) * 3);
    for (uint8_t& b : image.colormap) b = static_cast<uint8_t>(random());
  } else if (bands == 3) {
    image.color_model = 3;
  }
  // Pixels are 2 wide and 3 high, so swapped axes would show. The far corner is columns - 1 steps
  // away because the extent joins pixel centres. The fractions .5 and .25 are exact in binary.
  image.extent[0] = 500000.5;
  image.extent[1] = 4100000.25;
  image.extent[2] = image.extent[0] + 2.0 * (columns - 1);
  image.extent[3] = image.extent[1] + 3.0 * (rows - 1);
  return image;
}

// Follows the order a source is filled in: size, pixel type, color model, extent, then the
// colormap, then the blocks. The first refusal stops the rest and gives false.
bool write_image(const std::string& path, const Image& image) {
  std::unique_ptr<ImageSource> out = vekraster::create_image_source(path.c_str());
  if (out == nullptr) return false;
  bool ok = out->set_image_size(image.columns, image.rows, image.bands) != 0 &&
            out->set_pixel_type(image.pixel_type) != 0 &&
            out->set_color_model(image.color_model) != 0 && out->set_extent(image.extent) != 0;
  if (ok && !image.colormap.empty())
    ok = out->set_colormap(0, static_cast<int32_t>(image.colormap.size() / 3),
                           image.colormap.data()) != 0;
  // Five rows a block, as an export writes strips.
  const std::size_t row_bytes = image.row_bytes();
  for (int32_t band = 0; ok && band < image.bands; ++band) {
    for (int32_t row = 0; ok && row < image.rows; row += 5) {
      // The last block of a band may be shorter: 7 rows go out as 5 and 2. Blocks never run from
      // one band into the next.
      const int32_t rows = std::min(5, image.rows - row);
      // Bands lie one after the other, so row 5 of band 1 in a 14-row image is row 19 of the
      // buffer.
      const uint8_t* data =
          image.pixels.data() + (static_cast<std::size_t>(band * image.rows + row)) * row_bytes;
      ok = out->write_block(0, row, band, image.columns, rows, 1, data, nullptr) != 0;
    }
  }
  // close() stands before the && so that it runs after a failed step too; with the operands
  // swapped, a failure would skip it.
  ok = out->close() != 0 && ok;
  return ok;
}

// What read_image collected. ok turns true only once the blocks ended without an error, so the
// tests check it before they rely on the other fields.
struct ReadBack {
  bool ok = false;
  int32_t columns = 0, rows = 0, bands = 0, pixel_type = 0, color_model = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> mask_bits;
  std::vector<uint8_t> colormap;  // one byte a component
  double extent[4] = {0, 0, 0, 0};
  bool has_extent = false;
};

ReadBack read_image(const std::string& path, bool rgb_mode = false, bool mask_mode = false) {
  ReadBack r;
  std::unique_ptr<ImageSource> in = vekraster::open_image_source(path.c_str());
  if (in == nullptr) return r;
  // The modes are set before the size and type are asked for, because they change the answers: a
  // 4-bit palette image in RGB mode reports three bands of type 64.
  if (rgb_mode && in->set_rgb_mode(1) == 0) return r;
  if (mask_mode && in->set_mask_mode(1) == 0) return r;
  if (in->get_image_size(&r.columns, &r.rows, &r.bands) == 0 ||
      in->get_pixel_type(&r.pixel_type) == 0 || in->get_color_model(&r.color_model) == 0)
    return r;
  if (in->has_colormap() != 0) {
    int32_t entry_size = -1, count = 0;
    const void* data = nullptr;
    if (in->get_colormap(&entry_size, &count, &data) == 0) return r;
    // An entry size of 0 means byte components, another one 16-bit components. Dividing by 257
    // brings 65535 to 255, and undoes exactly the widening of a byte b to b * 257: 0xabab becomes
    // 0xab.
    for (int32_t k = 0; k < count * 3; ++k)
      r.colormap.push_back(entry_size == 0
                               ? static_cast<const uint8_t*>(data)[k]
                               : static_cast<uint8_t>(static_cast<const uint16_t*>(data)[k] / 257));
  }
  // A missing extent is only noted and does not make the read fail.
  r.has_extent = in->get_extent(r.extent) != 0;
  for (;;) {
    uint8_t* data = nullptr;
    uint8_t* mask = nullptr;
    int32_t length = 0, mask_length = 0;
    // read_block reports success as 0, the reverse of the getters above, where 0 is failure. The
    // end of the image is a success with length 0.
    if (in->read_block(&data, &length, &mask, &mask_length) != 0) return r;
    if (length == 0) break;
    // The block is copied at once, so nothing here depends on the source keeping its buffer past
    // the next read.
    r.pixels.insert(r.pixels.end(), data, data + length);
    if (mask != nullptr) r.mask_bits.insert(r.mask_bits.end(), mask, mask + mask_length);
  }
  r.ok = true;
  return r;
}

using vek::test::raster::Ran;
using vek::test::raster::run;

// A file that cannot be opened gives an empty vector, which then fails the comparison with the
// expected pixels.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::string& path, const std::string& text) {
  // Binary mode keeps newlines and zero bytes as they are. The stream is a temporary, so the file
  // is flushed and closed by the end of the statement, before a reader opens it.
  std::ofstream(path, std::ios::binary) << text;
}

// One byte a pixel, as GDAL hands out 1- and 4-bit pixels.
std::vector<uint8_t> unpacked(const Image& image) {
  if (image.bits() >= 8) return image.pixels;
  std::vector<uint8_t> out;
  const std::size_t row_bytes = image.row_bytes();
  // Padding bits never reach the output, because the inner loop stops at the column count and each
  // row starts again at its own first byte.
  for (int32_t r = 0; r < image.rows * image.bands; ++r) {
    const uint8_t* row = image.pixels.data() + static_cast<std::size_t>(r) * row_bytes;
    for (int32_t c = 0; c < image.columns; ++c) {
      const int bit = c * image.bits();
      // The leftmost pixel sits in the highest bits. For 4 bits and c = 1, bit is 4, the shift is
      // 0 and the low nibble comes out; for 1 bit and c = 10, it is byte 1 shifted by 5. Depths of
      // 1 and 4 divide 8, so no pixel straddles two bytes.
      const int value = (row[bit / 8] >> (8 - image.bits() - bit % 8)) & ((1 << image.bits()) - 1);
      out.push_back(static_cast<uint8_t>(value));
    }
  }
  return out;
}

// The type name to look for in gdalinfo's output. The 1-, 4- and 8-bit types, signed bytes
// included, fall to the default.
const char* gdal_type(int32_t pixel_type, bool bsq) {
  switch (pixel_type) {
    case 128: return "UInt16";
    case 129: return bsq ? "UInt16" : "Int16";  // GDAL's header reader knows no "int16"
    case 256: return "UInt32";
    case 257: return bsq ? "UInt32" : "Int32";
    case 258: return "Float32";
    case 512: return "Float64";
    default: return "Byte";
  }
}

// Standard output of a scope, released even when an assertion leaves the scope early.
class Captured {
 public:
  // googletest allows one stdout capture at a time and aborts on a second, so two of these must
  // not be alive together. Loops that need one for each case declare it inside the body.
  Captured() { ::testing::internal::CaptureStdout(); }
  ~Captured() {
    if (!taken_) ::testing::internal::GetCapturedStdout();
  }
  // A copy would end the same capture a second time.
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  // Ends the capture as well as returning its text, so it can be called only once; what is printed
  // afterwards goes to the real stdout.
  std::string text() {
    taken_ = true;
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run side by side out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("vekraster-images-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left; a directory that isn't there
    // is no error.
    fs::remove_all(dir_);
    // A parameterized test's name contains a slash, so the path can be more than one level deep
    // and a plain create_directory would not do.
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// One image shape to generate; colors is the number of palette entries, 0 for none.
struct RoundTrip {
  const char* name;
  int32_t pixel_type, columns, rows, bands, colors;
};

class ImageRoundTrip : public ImageFiles,
                       public ::testing::WithParamInterface<std::tuple<RoundTrip, const char*>> {};

TEST_P(ImageRoundTrip, WritesAndReadsBackByteForByteAndOutsideReadersAgree) {
  const auto& [c, extension] = GetParam();
  const bool bsq = std::strcmp(extension, ".bsq") == 0;
  const Image image = generate(c.pixel_type, c.columns, c.rows, c.bands, c.colors, 7);
  const std::string file = path(std::string("image") + extension);
  // One capture spans the writing and the reading, and its text is taken before the assertions so
  // that each failure can show what the sources printed.
  Captured captured;
  const bool written = write_image(file, image);
  const ReadBack back = read_image(file);
  const std::string said = captured.text();
  ASSERT_TRUE(written) << said;
  ASSERT_TRUE(back.ok) << said;
  EXPECT_EQ(back.columns, image.columns);
  EXPECT_EQ(back.rows, image.rows);
  EXPECT_EQ(back.bands, image.bands);
  EXPECT_EQ(back.pixel_type, image.pixel_type);
  EXPECT_EQ(back.color_model, image.color_model);
  // Compared inside EXPECT_TRUE so that a failure prints one line and not two whole pixel buffers.
  EXPECT_TRUE(back.pixels == image.pixels) << "pixels differ";
  EXPECT_EQ(back.colormap, image.colormap);
  ASSERT_TRUE(back.has_extent) << said;
  // The far corner is worked out again from a step and a corner, so it is compared with a
  // tolerance.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(back.extent[k], image.extent[k], 1e-6) << k;

  // GDAL reads the same size, bands, type, origin and pixels.
  const Ran gdal = run("gdalinfo '" + file + "'");
  ASSERT_EQ(gdal.status, 0) << gdal.out;
  EXPECT_NE(gdal.out.find("Size is " + std::to_string(image.columns) + ", " +
                          std::to_string(image.rows)),
            std::string::npos)
      << gdal.out;
  // Finding band N but no band N + 1 pins the count exactly.
  EXPECT_NE(gdal.out.find("Band " + std::to_string(image.bands) + " "), std::string::npos);
  EXPECT_EQ(gdal.out.find("Band " + std::to_string(image.bands + 1) + " "), std::string::npos);
  EXPECT_NE(gdal.out.find(std::string("Type=") + gdal_type(image.pixel_type, bsq)),
            std::string::npos)
      << gdal.out;
  char origin[128];
  // GDAL's origin is the outer corner of the top left pixel, half a pixel from its centre: 1.0 to
  // the left and 1.5 up. With 7 rows the top centre is 4100018.25, so the origin's y is
  // 4100019.75.
  std::snprintf(origin, sizeof origin, "Origin = (%.15f,%.15f)", image.extent[0] - 1.0,
                image.extent[3] + 1.5);
  EXPECT_NE(gdal.out.find(origin), std::string::npos) << origin << "\n" << gdal.out;
  EXPECT_EQ(gdal.out.find("ERROR"), std::string::npos) << gdal.out;
  // GDAL takes the row bytes of a sub-byte band-sequential file for a line of all bands.
  if (bsq && image.bits() < 8) return;
  const std::string raw = path("gdal.raw");
  // ENVI output is bare pixels, band after band by default, with the header in a file of its own.
  // The raw file can therefore be compared directly with the generated bytes.
  const Ran translate = run("gdal_translate -q -of ENVI '" + file + "' '" + raw + "'");
  ASSERT_EQ(translate.status, 0) << translate.out;
  EXPECT_TRUE(file_bytes(raw) == unpacked(image)) << "GDAL's pixels differ";

  if (!bsq) {
    const Ran tiff = run("tiffinfo '" + file + "'");
    EXPECT_EQ(tiff.status, 0) << tiff.out;
    EXPECT_NE(tiff.out.find("Image Width: " + std::to_string(image.columns) +
                            " Image Length: " + std::to_string(image.rows)),
              std::string::npos)
        << tiff.out;
    EXPECT_NE(tiff.out.find("Bits/Sample: " + std::to_string(image.bits())), std::string::npos)
        << tiff.out;
    // The text is searched as well as the exit status, since a tool can complain about a file and
    // still exit with 0.
    EXPECT_EQ(tiff.out.find("Warning"), std::string::npos) << tiff.out;
    EXPECT_EQ(tiff.out.find("Error"), std::string::npos) << tiff.out;
  }
}

// Fields are name, pixel type, columns, rows, bands and colors. No row count is a multiple of
// five, so each image ends its bands with a short block; the widths 13 and 5 at 1 and 4 bits leave
// padding in each row.
const RoundTrip kRoundTrips[] = {
    {"OneBitOddWidth", 8, 13, 7, 1, 0},
    {"FourBitPalette", 32, 5, 9, 1, 16},
    {"UnsignedByte", 64, 37, 12, 1, 0},
    {"BytePalette", 64, 20, 11, 1, 256},
    {"SignedByte", 65, 17, 6, 1, 0},
    {"UnsignedShort", 128, 31, 8, 1, 0},
    {"SignedShort", 129, 31, 8, 1, 0},
    {"UnsignedLong", 256, 9, 4, 1, 0},
    {"SignedLong", 257, 9, 4, 1, 0},
    {"Float", 258, 19, 13, 1, 0},
    {"ThreeBandBytes", 64, 23, 14, 3, 0},
    {"ThreeBandShorts", 128, 10, 6, 3, 0},
};

// Each shape runs with both extensions. Test names may not contain a dot, so the extension is
// spelled as Bsq or Tiff.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ImageRoundTrip,
    ::testing::Combine(::testing::ValuesIn(kRoundTrips), ::testing::Values(".bsq", ".tif")),
    [](const auto& p) {
      return std::string(std::get<0>(p.param).name) +
             (std::strcmp(std::get<1>(p.param), ".bsq") == 0 ? "Bsq" : "Tiff");
    });

using ImageSources = ImageFiles;

// GDAL rewrites the planar file with the samples of a pixel side by side. The reader has to
// separate them again, because the result is compared with the original band-after-band buffer.
// Types 64 and 128 cover samples of one and two bytes.
TEST_F(ImageSources, ThreeBandTiffWithContiguousSamplesReadsBandAfterBand) {
  for (const int32_t pixel_type : {64, 128}) {
    SCOPED_TRACE(pixel_type);
    const Image image = generate(pixel_type, 21, 9, 3, 0, 11);
    Captured captured;
    const bool written = write_image(path("planes.tif"), image);
    const Ran copy =
        run("gdal_translate -q -co INTERLEAVE=PIXEL '" + path("planes.tif") + "' '" +
            path("contig.tif") + "'");
    const ReadBack back = read_image(path("contig.tif"));
    const std::string said = captured.text();
    ASSERT_TRUE(written) << said;
    ASSERT_EQ(copy.status, 0) << copy.out;
    ASSERT_TRUE(back.ok) << said;
    EXPECT_EQ(back.bands, 3);
    EXPECT_TRUE(back.pixels == image.pixels);
  }
}

TEST_F(ImageSources, SignedAndFloatTiffOfAnotherWriterKeepTheirSampleType) {
  // Byte values from 0 to 255 fit each of the target types, so the conversions lose nothing and
  // only the reported type is in question.
  const Image image = generate(64, 8, 4, 1, 0, 3);
  Captured captured;
  ASSERT_TRUE(write_image(path("base.tif"), image));
  struct Case {
    const char* gdal_type;
    int32_t pixel_type;
  };
  for (const Case& c : {Case{"Int16", 129}, Case{"Int32", 257}, Case{"Float32", 258},
                        Case{"Float64", 512}, Case{"UInt16", 128}}) {
    SCOPED_TRACE(c.gdal_type);
    const std::string out = path(std::string(c.gdal_type) + ".tif");
    ASSERT_EQ(run(std::string("gdal_translate -q -ot ") + c.gdal_type + " '" + path("base.tif") +
                  "' '" + out + "'")
                  .status,
              0);
    const ReadBack back = read_image(out);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.pixel_type, c.pixel_type);
  }
  captured.text();
}

TEST_F(ImageSources, FactoryPicksTheClassByName) {
  struct Case {
    const char* name;
    bool made;
    const char* said;
  };
  // No file of these names is created: picking the class depends on the name alone, and upper and
  // lower case count the same.
  const Case cases[] = {
      {"x.bsq", true, ""},
      {"X.BSQ", true, ""},
      {"x.tif", true, ""},
      {"x.TIFF", true, ""},
      {"x.png", false, "Error: Un-supported raster format.\n"},
      {"image", false, "Error: Unknown raster format.\n"},
      {"-l owner.table,raster -v 1 -s a.b.c", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured captured;
    const bool made = vekraster::make_image_source(c.name) != nullptr;
    const std::string said = captured.text();
    EXPECT_EQ(made, c.made);
    // An empty expected text is found in anything, so those cases do not check that nothing was
    // printed.
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // A stored raster's dotted text is never taken for a file name.
    EXPECT_EQ(said.find("Un-supported") != std::string::npos && c.name[0] == '-', false);
  }
}

TEST(CopyPixels, MovesBitRunsAndWholeBytes) {
  struct Case {
    const char* name;
    // Destination offset, source offset and count are in pixels, not bytes. "odd nibbles" copies
    // source bits 4 to 31 onto destination bits 12 to 39.
    int64_t d, s, count;
    int32_t bits;
  };
  const Case cases[] = {
      {"bits from offset 3 to 0", 0, 3, 13, 1}, {"bytes then bits", 16, 8, 13, 1},
      {"odd nibbles", 3, 1, 7, 4},              {"nibble bytes", 2, 4, 6, 4},
      {"shorts", 1, 2, 3, 16},                  {"unaligned tail", 5, 0, 11, 1},
  };
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> source(16), destination(16), expected(16);
    for (uint8_t& b : source) b = static_cast<uint8_t>(random());
    // The destination starts out random too, so a copy that touches bits outside its range is
    // caught.
    for (uint8_t& b : destination) b = static_cast<uint8_t>(random());
    expected = destination;
    const auto bit = [](const std::vector<uint8_t>& v, int64_t i) {
      return (v[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1;
    };
    // The expected result is built one bit at a time, the highest bit of a byte first, on top of
    // the destination's old content. It is slow but has no special cases for aligned runs.
    for (int64_t i = 0; i < c.count * c.bits; ++i) {
      const int64_t to = c.d * c.bits + i;
      auto& byte = expected[static_cast<std::size_t>(to / 8)];
      const auto m = static_cast<uint8_t>(0x80u >> (to % 8));
      byte = static_cast<uint8_t>(bit(source, c.s * c.bits + i) != 0 ? byte | m : byte & ~m);
    }
    ASSERT_EQ(vekraster::copy_pixels(destination.data(), c.d, source.data(), c.s, c.count, c.bits),
              1);
    EXPECT_EQ(destination, expected);
  }
  Captured captured;
  uint8_t a[4] = {}, b[4] = {};
  // A depth of 12 is refused with 0 and a message.
  EXPECT_EQ(vekraster::copy_pixels(a, 0, b, 0, 1, 12), 0);
  EXPECT_EQ(captured.text(), "Error: Un-supported pixel depth: 12.\n");
}

TEST(PixelTypes, DepthsMapToPixelTypes) {
  const std::pair<int32_t, int32_t> cases[] = {{1, 8},   {4, 32},   {8, 64}, {16, 128},
                                               {32, 256}, {64, 512}, {2, -1}, {12, -1}};
  // Accepted depths give depth * 8 and print nothing; refused ones give -1 and must print
  // something.
  for (const auto& [bits, type] : cases) {
    Captured captured;
    EXPECT_EQ(vekraster::pixel_type_of_depth(bits), type) << bits;
    const std::string said = captured.text();
    EXPECT_EQ(said.empty(), type > 0) << said;
  }
}

TEST_F(ImageSources, WorldFilesNeedAllSixNumbers) {
  const Image image = generate(64, 4, 3, 1, 0, 1);
  Captured captured;
  ASSERT_TRUE(write_image(path("w.bsq"), image));
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"all six", "2\n0\n0\n-3\n10\n20\n", true},
      {"sixth missing", "2\n0\n0\n-3\n10\n", false},
      {"first no number", "x\n0\n0\n-3\n10\n20\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the world file that write_image made. The source is opened anew for each case, and
    // opening succeeds even with a bad world file: only get_extent fails.
    write_text(path("w.bqw"), c.text);
    std::unique_ptr<ImageSource> in = vekraster::open_image_source(path("w.bsq").c_str());
    ASSERT_NE(in, nullptr);
    double extent[4] = {};
    EXPECT_EQ(in->get_extent(extent) != 0, c.ok);
    if (c.ok) {
      EXPECT_EQ(extent[0], 10);
      EXPECT_EQ(extent[3], 20);
      // The lines are x step, two rotation terms, y step, then the centre of the top left pixel.
      // Four columns give 10 + 2 * 3 = 16, and three rows give 20 - 3 * 2 = 14.
      EXPECT_EQ(extent[2], 16);
      EXPECT_EQ(extent[1], 14);
    }
  }
  captured.text();
}

TEST_F(ImageSources, ImagesWithoutSpreadWriteSquarePixelsOrNoWorldFile) {
  struct Case {
    const char* name;
    int32_t columns, rows;
    double extent[4];
    const char* expected;  // the world file, or none
  };
  // With one column the x step cannot be derived, so the y step (20 - 14) / 2 = 3 serves both
  // ways; with one row it is (16 - 10) / 3 = 2. A single pixel gets 1.
  const Case cases[] = {
      {"one column", 1, 3, {10, 14, 10, 20}, "3 0 0 -3 10 20"},
      {"one row", 4, 1, {10, 20, 16, 20}, "2 0 0 -2 10 20"},
      {"one pixel", 1, 1, {10, 20, 10, 20}, "1 0 0 -1 10 20"},
      {"no extent", 4, 3, {0, 0, 0, 0}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = generate(64, c.columns, c.rows, 1, 0, 2);
    std::memcpy(image.extent, c.extent, sizeof image.extent);
    // A world file from the case before would make the check for none fail.
    fs::remove(path("s.tfw"));
    Captured captured;
    ASSERT_TRUE(write_image(path("s.tif"), image));
    captured.text();
    if (c.expected == nullptr) {
      EXPECT_FALSE(fs::exists(path("s.tfw")));
      continue;
    }
    std::ifstream in(path("s.tfw"));
    std::string joined;
    // Numbers are read and printed again as integers, so the comparison does not depend on how the
    // file formats them.
    for (double v; in >> v;) joined += (joined.empty() ? "" : " ") + std::to_string(static_cast<int>(v));
    EXPECT_EQ(joined, c.expected);
  }
}

// A hand-made header with its data. A non-zero pixel_type with empty blocks describes a header
// that is accepted and a read that then fails.
struct HeaderCase {
  const char* name;
  const char* header;
  std::vector<uint8_t> data;
  int32_t pixel_type;           // 0: the header is refused
  std::vector<uint8_t> blocks;  // what the reader delivers, all blocks together
  const char* said;             // part of what it prints
};

class BsqHeaders : public ImageFiles, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(BsqHeaders, ReadAsTheHeaderSays) {
  const HeaderCase& c = GetParam();
  write_text(path("h.hdr"), c.header);
  write_text(path("h.bsq"), std::string(c.data.begin(), c.data.end()));
  Captured captured;
  std::unique_ptr<ImageSource> in = vekraster::open_image_source(path("h.bsq").c_str());
  // Opening succeeds even for headers that are refused; the refusal shows in get_pixel_type.
  ASSERT_NE(in, nullptr);
  int32_t pixel_type = 0;
  const bool header = in->get_pixel_type(&pixel_type) != 0;
  std::vector<uint8_t> got;
  int rc = 0;
  if (header) {
    for (;;) {
      uint8_t *data = nullptr, *mask = nullptr;
      int32_t length = 0, mask_length = 0;
      rc = in->read_block(&data, &length, &mask, &mask_length);
      if (rc != 0 || length == 0) break;
      got.insert(got.end(), data, data + length);
    }
  }
  const std::string said = captured.text();
  EXPECT_EQ(header, c.pixel_type != 0) << said;
  if (header) {
    EXPECT_EQ(pixel_type, c.pixel_type);
  }
  if (c.blocks.empty()) {
    // Either the header was refused and no block was read, or read_block gave a negative result.
    EXPECT_TRUE(!header || rc < 0) << said;
  } else {
    EXPECT_EQ(rc, 0) << said;
    EXPECT_EQ(got, c.blocks);
  }
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
}

// With BYTEORDER M the bytes 1 2 3 4 arrive swapped in pairs as 2 1 4 3. In the 4-bit case
// BANDROWBYTES equals the 5 columns, so each byte holds one pixel, and the reader packs 1 2 3 4 5
// into 0x12 0x34 0x50 with a zero nibble behind the last.
INSTANTIATE_TEST_SUITE_P(
    Cases, BsqHeaders,
    ::testing::Values(
        HeaderCase{"Int16",
                   "NROWS 1\nNCOLS 2\nNBANDS 1\nNBITS 16\nPIXELTYPE int16\nBYTEORDER I\n",
                   {1, 2, 3, 4}, 129, {1, 2, 3, 4}, ""},
        HeaderCase{"UnknownPixelTypeFallsBackToDepth",
                   "NROWS 1\nNCOLS 2\nNBANDS 1\nNBITS 16\nPIXELTYPE short\n", {1, 2, 3, 4}, 128,
                   {1, 2, 3, 4}, "Error: Invalid pixel type short.\n"},
        HeaderCase{"BigEndianSwapped",
                   "BYTEORDER M\nNROWS 1\nNCOLS 2\nNBANDS 1\nNBITS 16\n", {1, 2, 3, 4}, 128,
                   {2, 1, 4, 3}, ""},
        HeaderCase{"OddByteCountRefused",
                   "BYTEORDER M\nNROWS 2\nNCOLS 2\nNBANDS 1\nNBITS 16\n", {1, 2, 3, 4, 5}, 128,
                   {}, "Error: Invalid BSQ file size.\n"},
        HeaderCase{"FourBitOnePixelAByte",
                   "NROWS 1\nNCOLS 5\nNBANDS 1\nNBITS 4\nBANDROWBYTES 5\n", {1, 2, 3, 4, 5}, 32,
                   {0x12, 0x34, 0x50}, ""},
        HeaderCase{"BlocksStopAtTheBandEnd",
                   "NROWS 7\nNCOLS 1\nNBANDS 2\nNBITS 8\n",
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 64,
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, ""},
        HeaderCase{"RowBytesTooFewRefused",
                   "NROWS 1\nNCOLS 4\nNBANDS 1\nNBITS 8\nBANDROWBYTES 3\n", {1, 2, 3, 4}, 0, {},
                   "Error: Invalid BSQ header"},
        HeaderCase{"NoSizeRefused", "NBITS 8\n", {1}, 0, {}, "Error: Invalid BSQ header"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ImageSources, PixelCallbackDeliversTheSourcesBlocks) {
  const Image image = generate(64, 6, 7, 1, 0, 9);
  Captured captured;
  ASSERT_TRUE(write_image(path("cb.bsq"), image));
  std::unique_ptr<ImageSource> in = vekraster::open_image_source(path("cb.bsq").c_str());
  ASSERT_NE(in, nullptr);
  // The assignment makes the compiler check the function against the library's callback type. The
  // source itself travels as the first argument, so it must outlive the calls.
  const TQ_RASTER_CALLBACK callback = vekraster::pixel_callback;
  std::vector<uint8_t> got;
  for (;;) {
    void* data = nullptr;
    void* mask = nullptr;
    int length = 0, mask_length = 0;
    ASSERT_EQ(callback(in.get(), &data, &length, &mask, &mask_length), 0);
    // Seven rows of 6 bytes come as blocks of 30 and 12, then a length of 0 ends the delivery.
    if (length == 0) break;
    const auto* bytes = static_cast<const uint8_t*>(data);
    got.insert(got.end(), bytes, bytes + length);
  }
  EXPECT_EQ(got, image.pixels);
}

TEST_F(ImageSources, BsqBlocksAreFiveRowsOfOneBand) {
  write_text(path("b.hdr"), "NROWS 12\nNCOLS 3\nNBANDS 2\nNBITS 8\n");
  write_text(path("b.bsq"), std::string(72, 'x'));
  Captured captured;
  std::unique_ptr<ImageSource> in = vekraster::open_image_source(path("b.bsq").c_str());
  ASSERT_NE(in, nullptr);
  std::vector<int32_t> lengths;
  for (;;) {
    uint8_t *data = nullptr, *mask = nullptr;
    int32_t length = 0, mask_length = 0;
    ASSERT_EQ(in->read_block(&data, &length, &mask, &mask_length), 0);
    if (length == 0) break;
    lengths.push_back(length);
  }
  captured.text();
  // Twelve rows of 3 bytes split into 5, 5 and 2 rows, and the next band starts a new block
  // instead of filling up the 6-byte one.
  EXPECT_EQ(lengths, (std::vector<int32_t>{15, 15, 6, 15, 15, 6}));
}

TEST_F(ImageSources, BsqTextColourMapSkipsCommentsAndIndexesOutsideTheTable) {
  write_text(path("c.hdr"), "NROWS 1\nNCOLS 1\nNBANDS 1\nNBITS 8\n");
  write_text(path("c.bsq"), "A");
  write_text(path("c.clr"), "# index red green blue\n\n0 1 2 3\n2 7 8 9\n-1 5 5 5\n300 6 6 6\n");
  Captured captured;
  const ReadBack back = read_image(path("c.bsq"));
  captured.text();
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.color_model, 1);
  // The table ends at the highest accepted index, 2; index 1 was never given and stays black.
  // Indexes -1 and 300 leave no trace.
  EXPECT_EQ(back.colormap, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 7, 8, 9}));
}

TEST_F(ImageSources, BsqMaskFileGivesMaskBits) {
  write_text(path("m.hdr"), "NROWS 2\nNCOLS 5\nNBANDS 1\nNBITS 8\nMASK 1\n");
  write_text(path("m.bsq"), "abcdefghij");
  // The length is passed because the text contains zero bytes, at which a plain C string would
  // end.
  write_text(path("m.mask"), std::string("\1\0\1\1\0\0\0\0\0\1", 10));
  Captured captured;
  const ReadBack back = read_image(path("m.bsq"));
  captured.text();
  ASSERT_TRUE(back.ok);
  // One mask byte a pixel becomes one bit, and the bits run on across the row end without padding:
  // 10110 and 00001 join to 10110000 01, which is 0xb0 0x40.
  EXPECT_EQ(back.mask_bits, (std::vector<uint8_t>{0xb0, 0x40}));
}

TEST_F(ImageSources, TiffMaskModeMasksTheDarkBorder) {
  Image image = generate(64, 5, 2, 1, 0, 1);
  image.pixels = {3, 5, 200, 7, 9, 1, 2, 3, 4, 5};
  Captured captured;
  ASSERT_TRUE(write_image(path("r.tif"), image));
  const ReadBack back = read_image(path("r.tif"), false, true);
  captured.text();
  ASSERT_TRUE(back.ok);
  // Only the third pixel, 200, gets its bit: 00100000 is 0x20. The remaining values, 1 to 9, are
  // masked out.
  EXPECT_EQ(back.mask_bits, (std::vector<uint8_t>{0x20, 0x00}));
}

TEST_F(ImageSources, TiffPaletteInRgbModeGivesThreeBands) {
  Image image = generate(32, 2, 1, 1, 16, 4);
  // Two 4-bit pixels in one byte, palette indexes 1 and 15.
  image.pixels = {0x1f};
  Captured captured;
  ASSERT_TRUE(write_image(path("p.tif"), image));
  const ReadBack back = read_image(path("p.tif"), true);
  captured.text();
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.bands, 3);
  EXPECT_EQ(back.pixel_type, 64);
  const auto& m = image.colormap;
  // Index 1 starts at component 3 and index 15 at 45. Bands come one after the other: both reds,
  // both greens, both blues.
  EXPECT_EQ(back.pixels, (std::vector<uint8_t>{m[3], m[45], m[4], m[46], m[5], m[47]}));
}

TEST_F(ImageSources, FailedTiffWriteLeavesNoFiles) {
  Image image = generate(64, 4, 3, 2, 0, 1);  // two bands: no TIFF layout for them
  Captured captured;
  EXPECT_FALSE(write_image(path("two.tif"), image));
  const std::string said = captured.text();
  EXPECT_NE(said.find("Error: Unsupported samples per pixel: 2\n"), std::string::npos) << said;
  // write_image has closed and destroyed the source by now, so this is the final state on disk.
  EXPECT_FALSE(fs::exists(path("two.tif")));
  EXPECT_FALSE(fs::exists(path("two.tfw")));
}

TEST_F(ImageSources, TiffPhotometricMaskIsRefused) {
  const Image image = generate(64, 4, 3, 1, 0, 1);
  Captured captured;
  ASSERT_TRUE(write_image(path("g.tif"), image));
  // Tag 262 is the photometric interpretation, and 4 marks a transparency mask. Only the tag
  // changes and the pixels stay readable, so the refusal comes from this value.
  ASSERT_EQ(run("tiffset -s 262 4 '" + path("g.tif") + "'").status, 0);
  const ReadBack back = read_image(path("g.tif"));
  const std::string said = captured.text();
  EXPECT_FALSE(back.ok);
  EXPECT_NE(said.find("Error: unknown photometric value: 4\n"), std::string::npos) << said;
}

}  // namespace

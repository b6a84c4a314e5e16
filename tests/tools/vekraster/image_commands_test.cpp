// The raster command's image commands against a real listener: stored rasters (bands made
// through the catalogue calls, tiles in the column's block table) exported to band-sequential
// and TIFF files and read back by GDAL's and libtiff's programs, read as an image source strip
// by strip, their statistics and colour maps changed, and deleted; and the load commands'
// refusals before they connect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "tests/tools/vekraster/vekraster_run.h"
#include "tools/vekraster/image_source.h"
#include "vekapi/tq_registration.h"
#include "vekapi/tq_reginfo_api.h"
#include "vekras/tq_raster.h"

namespace {

namespace fs = std::filesystem;
using namespace vek::test::api;
using vek::test::raster::Ran;
using vek::test::raster::Result;
using vek::test::raster::run;
using vek::test::raster::slurp;
using vek::test::raster::table_column;
using vek::test::raster::vekraster;
using RasterImageCommands = vek::test::wire::Instance;
// Puts generated images into a test database, takes them out again through the vekraster program
// or its image source, and compares the pixels with what was generated. A Truth gets there in two
// ways: store_raster writes bands and tiles itself, so that exports are tested without the load
// commands, while write_truth makes an image file for import, insert, update and mosaic. GDAL's
// and libtiff's programs give a second reading of the files. Tests that talk to a listener first
// wait for it to answer, then build the closure that adds the connection options. Image files and
// their companions share one scratch folder per process, so file names must not clash between
// tests.
VEK_DATABASE_SUITE(RasterImageCommands);


// Gives back success alone; the error text of a failed statement is dropped, so callers wrap the
// call in ASSERT_TRUE.
bool sql(const std::string& text) { return vek::test::Database::get().super(text).ok; }

// Returns the first column of the first row. A failed query or an empty result gives "?" and a
// null value gives "null", so a comparison with the expected text fails instead of the test
// crashing.
[[maybe_unused]] std::string scalar(const std::string& text) {
  const auto r = vek::test::Database::get().super(text);
  return r.ok && !r.rows.empty() ? r.rows[0][0].value_or("null") : std::string("?");
}

// Widens before multiplying, so that offsets are computed in size_t and not in int. The argument
// must not be negative, as it would turn into a huge offset.
std::size_t z(int v) { return static_cast<std::size_t>(v); }

// A generated image: band after band, rows of (width * bits + 7) / 8 bytes in memory order.
struct Truth {
  int width = 0, height = 0, bands = 1, pixel_type = 64, tile_width = 0, tile_height = 0;
  std::vector<uint8_t> pixels;
  // The integer division gives the pixel width for the types used here: 8 gives 1 bit, 64 gives 8
  // bits and 129 gives 16 bits, its remainder being dropped.
  int bits() const { return pixel_type / 8; }
  // Rows start on a byte boundary. 100 pixels of 1 bit take 13 bytes with 4 unused bits at the
  // end; 150 pixels of 16 bits take 300.
  std::size_t row_bytes() const { return (z(width) * z(bits()) + 7) / 8; }
  std::size_t band_bytes() const { return row_bytes() * z(height); }
  // The pixel's value (sub-byte pixels unpacked, 16 bits as their two bytes).
  uint32_t value(int b, int x, int y) const {
    const uint8_t* row = pixels.data() + z(b) * band_bytes() + z(y) * row_bytes();
    const std::size_t at = z(x);
    // Leftmost pixel in the highest bit: x = 10 lies in byte 1 and is shifted down by 7 - 2 = 5.
    if (bits() == 1) return (row[at >> 3] >> (7 - (at & 7))) & 1u;
    if (bits() == 8) return row[at];
    // Low byte first, matching generate. The result is the raw 16 bits without sign extension,
    // which suffices because it is only taken apart into bytes again.
    return static_cast<uint32_t>(row[2 * at] | (row[2 * at + 1] << 8));
  }
};

// Fills the image from a formula, so the same arguments give the same pixels again. A tile size of
// 0 is fine here as long as the image does not go to store_raster.
Truth generate(int pixel_type, int width, int height, int bands, int tile_width,
               int tile_height) {
  Truth t;
  t.pixel_type = pixel_type;
  t.width = width;
  t.height = height;
  t.bands = bands;
  t.tile_width = tile_width;
  t.tile_height = tile_height;
  // The 1-bit branch below only sets bits, so it needs zeros to start from. The unused bits at the
  // end of a row stay 0 too, which comparisons of whole files rely on.
  t.pixels.assign(t.band_bytes() * static_cast<std::size_t>(bands), 0);
  for (int b = 0; b < bands; ++b)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t* row = t.pixels.data() + z(b) * t.band_bytes() + z(y) * t.row_bytes();
        const std::size_t at = z(x);
        // Column, row and band each weigh differently, so exchanged bands or shifted rows show up
        // in the comparison. At x = 1, y = 1, band 0 the value is 7 + 13 + 1 = 21; 8-bit pixels
        // keep the value modulo 256.
        const int v = x * 7 + y * 13 + b * 50 + (x * y) % 11;
        if (t.bits() == 1) {
          if (((x + y) % 3) == 0)
            row[at >> 3] = static_cast<uint8_t>(row[at >> 3] | (0x80u >> (at & 7)));
        } else if (t.bits() == 8) {
          row[at] = static_cast<uint8_t>(v);
        } else {
          // The first pixels come out negative, so the sign is exercised as well: v = 0 gives
          // -2000, which is 0xF830 and is stored as the bytes 30 F8.
          const auto s = static_cast<uint16_t>(static_cast<int16_t>(v * 3 - 2000));
          row[2 * at] = static_cast<uint8_t>(s & 0xFF);
          row[2 * at + 1] = static_cast<uint8_t>(s >> 8);
        }
      }
  return t;
}

// The stored form of tile (row, col) of band b: the pixels encoded (16 bits most significant
// byte first), bits outside the image 0, and for a partial tile with masked the mask bits of
// its pixels inside the image; prefixed by its length as the block table keeps it.
std::string stored_tile(const Truth& t, int b, int row, int col, bool masked) {
  // Finds the pixels of one tile by their place in the image. Tile column 2 of a 300 pixel wide
  // image in tiles of 128 starts at pixel 256, so its columns 0 to 43 hold pixels and the rest lie
  // outside.
  const int tw = t.tile_width, th = t.tile_height, bits = t.bits();
  // A tile is packed as one run of bits without padding at the end of its rows, unlike a Truth. A
  // 32 x 32 tile of 1-bit pixels takes 128 bytes.
  const std::size_t data_bytes = (z(tw) * z(th) * z(bits) + 7) / 8;
  std::vector<uint8_t> bytes(data_bytes, 0);
  std::vector<uint8_t> mask((z(tw) * z(th) + 7) / 8, 0);
  bool partial = false;
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      const int ix = col * tw + x, iy = row * th + y;
      // The pixel's running number in the tile; it serves as the index into the data and into the
      // mask, which has one bit a pixel whatever the pixel type.
      const std::size_t p = z(y) * z(tw) + z(x);
      // Pixels outside the image are skipped with data and mask bits left at 0, and one such pixel
      // is enough to make the tile a partial one.
      if (ix >= t.width || iy >= t.height) {
        partial = true;
        continue;
      }
      mask[p >> 3] = static_cast<uint8_t>(mask[p >> 3] | (0x80 >> (p & 7)));
      const uint32_t v = t.value(b, ix, iy);
      if (bits == 1) {
        if (v != 0) bytes[p >> 3] = static_cast<uint8_t>(bytes[p >> 3] | (0x80 >> (p & 7)));
      } else if (bits == 8) {
        bytes[p] = static_cast<uint8_t>(v);
      } else {
        // The order turns round here: a Truth holds the low byte first, the stored tile the high
        // byte first.
        bytes[2 * p] = static_cast<uint8_t>(v >> 8);
        bytes[2 * p + 1] = static_cast<uint8_t>(v & 0xFF);
      }
    }
  // A full tile gets no mask. A partial 128 x 128 tile of 8-bit pixels has 16384 data bytes
  // followed by 2048 mask bytes, together 18432.
  if (partial && masked) bytes.insert(bytes.end(), mask.begin(), mask.end());
  const auto n = static_cast<uint32_t>(bytes.size());
  std::string hex = "\\x";
  char two[3];
  // The length goes in front as four bytes, lowest first, and counts data and mask but not itself:
  // 18432 is 0x4800 and becomes 00 48 00 00.
  for (int k = 0; k < 4; ++k) {
    std::snprintf(two, sizeof two, "%02x", (n >> (8 * k)) & 0xFFu);
    hex += two;
  }
  for (uint8_t v : bytes) {
    std::snprintf(two, sizeof two, "%02x", v);
    hex += two;
  }
  // PostgreSQL's hex form of a bytea literal, ready to be pasted into the INSERT. It consists of
  // hex digits, so nothing in it needs escaping.
  return "'" + hex + "'::bytea";
}

// Position of the upper left pixel and the step between pixels. Extents built from these run from
// the first pixel's position to the last one's, hence width - 1 steps: 300 columns reach from 10
// to 10.299.
constexpr double kMinX = 10.0, kMaxY = 45.0, kCell = 0.001;

// A stored raster of the truth in column RAS of table: its raster and bands made through the
// catalogue calls, its tiles put into the column's block table, the table's row pointing at
// it. Tiles in missing (band 0's row and column) are not stored.
struct Stored {
  int32_t column = 0, raster_id = 0;
};

// Works from the outside in, because each step needs an id from the one before: the column's id,
// then the raster, then its bands, then their tiles, and last the table row that points at the
// raster. row_values is an unfinished INSERT tail such as "(id, ras) VALUES (1, "; the raster id
// and the closing bracket are added here. It returns void because the ASSERT macros need that, so
// the ids come back through out.
void store_raster(TQ_CONNECTION* c, const std::string& table, const Truth& t,
                  const std::vector<uint8_t>& colormap, bool masked,
                  const std::set<std::pair<int, int>>& missing, const std::string& row_values,
                  Stored* out) {
  TQ_RASCOLINFO* info = nullptr;
  ASSERT_EQ(TQ_rascolinfo_create(&info), 0);
  ASSERT_EQ(TQ_rastercolumn_get_info_by_name(c, table.c_str(), "RAS", info), 0);
  out->column = info->raster_column_id;
  TQ_rascolinfo_free(info);
  TQ_RASTERINFO* raster = nullptr;
  ASSERT_EQ(TQ_rasterinfo_create(&raster), 0);
  raster->raster_column_id = out->column;
  ASSERT_EQ(TQ_raster_create(c, raster, &out->raster_id), 0);
  TQ_rasterinfo_free(raster);
  // Rounds up, so a partial tile at the edge counts: (300 + 127) / 128 = 3 across and (200 + 127)
  // / 128 = 2 down. The tile size must not be 0 here.
  const int across = (t.width + t.tile_width - 1) / t.tile_width;
  const int down = (t.height + t.tile_height - 1) / t.tile_height;
  for (int b = 0; b < t.bands; ++b) {
    TQ_RASBANDINFO* band = nullptr;
    ASSERT_EQ(TQ_rasbandinfo_create(&band), 0);
    band->raster_id = out->raster_id;
    ASSERT_EQ(TQ_rasbandinfo_set_rascol_id(band, out->column), 0);
    // Stored band numbers start at 1, while b and the bands of a Truth start at 0.
    ASSERT_EQ(TQ_rasbandinfo_set_band_number(band, b + 1), 0);
    ASSERT_EQ(TQ_rasbandinfo_set_pixel_type(band, t.pixel_type), 0);
    ASSERT_EQ(TQ_rasbandinfo_set_compression_type(band, 0), 0);
    ASSERT_EQ(TQ_rasbandinfo_set_band_size(band, t.width, t.height), 0);
    ASSERT_EQ(TQ_rasbandinfo_set_tile_size(band, t.tile_width, t.tile_height), 0);
    const TQ_ENVELOPE extent{kMinX, kMaxY - (t.height - 1) * kCell, kMinX + (t.width - 1) * kCell,
                             kMaxY};
    ASSERT_EQ(TQ_rasbandinfo_set_extent(band, &extent), 0);
    band->tile_origin_x = kMinX;
    band->tile_origin_y = kMaxY;
    // An empty colour map means none is set. Otherwise it has three bytes an entry, so 768 bytes
    // give 256 entries, and the bands of the raster receive the same one.
    if (!colormap.empty()) {
      ASSERT_EQ(TQ_rasbandinfo_set_colormap(band, 1, 0, static_cast<int>(colormap.size() / 3),
                                            colormap.data()),
                0);
    }
    int band_id = 0;
    ASSERT_EQ(TQ_rasterband_create(c, band, &band_id), 0);
    TQ_rasbandinfo_free(band);
    for (int row = 0; row < down; ++row)
      for (int col = 0; col < across; ++col) {
        // A left-out tile has no row in the block table at all, which is different from a stored
        // tile whose mask is 0.
        if (b == 0 && missing.count({row, col}) != 0) continue;
        ASSERT_TRUE(sql("INSERT INTO VEK.VEK_BLK_" + std::to_string(out->column) +
                        " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) VALUES (" +
                        std::to_string(band_id) + ", 0, " + std::to_string(row) + ", " +
                        std::to_string(col) + ", " + stored_tile(t, b, row, col, masked) + ")"));
      }
  }
  ASSERT_TRUE(sql("INSERT INTO vek." + table + " " + row_values + std::to_string(out->raster_id) +
                  ")"));
}

std::vector<uint8_t> bytes_of(const std::string& path) {
  const std::string text = slurp(path);
  return {text.begin(), text.end()};
}

// The per-band checksums gdalinfo prints.
std::vector<std::string> checksums(const std::string& path) {
  // An output without checksums gives an empty list, so two unreadable files would compare equal;
  // a caller that depends on the count has to check it.
  const Ran r = run("gdalinfo -checksum '" + path + "'");
  std::vector<std::string> out;
  for (std::size_t at = 0; (at = r.out.find("Checksum=", at)) != std::string::npos; ++at)
    out.push_back(r.out.substr(at, r.out.find('\n', at) - at));
  return out;
}

// Reads numbers until the text ends or something else comes. A file without numbers gives an empty
// list, which is why callers check for six values before indexing.
std::vector<double> world_file(const std::string& path) {
  std::istringstream in(slurp(path));
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

}  // namespace

namespace {

// The command with the listener's connection options appended.
#define VEKRASTER_WITH(listener)                                                           \
  [&](std::vector<std::string> args) {                                                     \
    const std::vector<std::string> connection = {"-s", "127.0.0.1", "-i",                 \
                                                 std::to_string((listener).port()), "-u",  \
                                                 "vek"};                                   \
    args.insert(args.end(), connection.begin(), connection.end());                         \
    return vekraster(args, {"VEKPASSWORD=" + password()});                                 \
  }

std::string scratch(const std::string& name) {
  // The process id keeps test programs that run at the same time apart. Within one process the
  // same name gives the same path, which is how the tests find the .tfw, .clr or .mask file that
  // was written next to an image.
  const fs::path dir = fs::temp_directory_path() / ("vekraster-images-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

// A table ID, NAME with the raster column RAS (in WGS 84) made by the command itself.
template <typename With>
void make_table(TQ_CONNECTION* c, With& with, const std::string& table) {
  // The plain columns are created over the test's own connection and RAS by the add command over a
  // connection of its own. A failing ASSERT ends this helper, not the calling test.
  const TQ_COLUMN_DEF columns[] = {table_column("ID", TQ_INTEGER, 10),
                                   table_column("NAME", TQ_STRING, 65)};
  ASSERT_EQ(TQ_table_create(c, table.c_str(), 2, columns, nullptr), 0);
  const Result r = with({"-o", "add", "-l", table + ",RAS", "-G", "4326"});
  ASSERT_EQ(r.status, 0) << r.out;
}

// One byte a pixel of every band, as GDAL hands out sub-byte pixels.
std::vector<uint8_t> unpacked(const Truth& t) {
  // Changes the size as well as the form: 100 x 70 pixels of 1 bit are 910 bytes in a Truth and
  // 7000 here.
  std::vector<uint8_t> out;
  for (int b = 0; b < t.bands; ++b)
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) out.push_back(static_cast<uint8_t>(t.value(b, x, y)));
  return out;
}

// The rasters are stored without the import command, so a mistake in how it cuts tiles cannot
// cancel out one in the export.
TEST_F(RasterImageCommands, ExportsEqualTheStoredPixelsWorldFileAndColourMap) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection owner;
  ASSERT_EQ(owner.open(listener.instance(), "vek", password()), 0) << owner.error.message;
  // The closure holds the listener by reference and must not outlive it. It takes the arguments by
  // value, so the connection options go onto a copy, and hands the password over in the
  // environment instead of on the command line.
  auto with = VEKRASTER_WITH(listener);
  struct Case {
    const char* table;
    int pixel_type, width, height, bands, tile_width, tile_height;
    bool palette;
  };
  // 300 pixels in tiles of 128 come from tiles of 128, 128 and 44 columns.
  const Case cases[] = {{"EXPPAL", 64, 300, 200, 1, 128, 128, true},
                        {"EXPELEV", 129, 150, 100, 3, 64, 64, false},
                        {"EXPBIT", 8, 100, 70, 1, 32, 32, false}};
  std::vector<uint8_t> palette;
  // Entry k is k, 255 - k and k x 3 modulo 256. Entry 1 is therefore 1, 254, 3, the line looked
  // for in gdalinfo's output below.
  for (int k = 0; k < 256; ++k) {
    palette.push_back(static_cast<uint8_t>(k));
    palette.push_back(static_cast<uint8_t>(255 - k));
    palette.push_back(static_cast<uint8_t>(k * 3));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    make_table(owner.c, with, c.table);
    const Truth truth =
        generate(c.pixel_type, c.width, c.height, c.bands, c.tile_width, c.tile_height);
    Stored stored;
    // Tiles at the right and lower edge are partial and carry their masks here, so the export has
    // to tell mask bytes from pixel bytes.
    store_raster(owner.c, c.table, truth, c.palette ? palette : std::vector<uint8_t>{}, true, {},
                 "(id, name, ras) VALUES (1, 'one', ", &stored);
    const std::string id = std::to_string(stored.raster_id);
    const std::string bsq = scratch(std::string(c.table) + ".bsq");
    const std::string tif = scratch(std::string(c.table) + ".tif");
    // The two calls differ in the file name alone; its extension decides which format is written.
    for (const std::string& file : {bsq, tif}) {
      const Result r = with({"-o", "export", "-l", std::string(c.table) + ",RAS", "-v", id, "-f", file});
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("Exporting...\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Raster ID : " + id + "\n\nTotal Time: "), std::string::npos) << r.out;
    }
    // This works as a plain comparison because the file holds nothing but pixels, in the layout of
    // a Truth: band after band, rows padded to bytes, low byte first. The description of the image
    // lies in companion files.
    EXPECT_TRUE(bytes_of(bsq) == truth.pixels) << "the band-sequential file holds the pixels";
    // The six lines of a world file: step in x, two rotation terms, step in y, then x and y of the
    // upper left pixel. The step in y is negative because rows run downwards from kMaxY.
    const double expected[6] = {kCell, 0, 0, -kCell, kMinX, kMaxY};
    for (const std::string& world : {scratch(std::string(c.table) + ".bqw"),
                                     scratch(std::string(c.table) + ".tfw")}) {
      const std::vector<double> read = world_file(world);
      ASSERT_EQ(read.size(), 6u) << world;
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(read[static_cast<std::size_t>(k)], expected[k], 1e-9) << world << " " << k;
    }
    // GDAL's own reading of the TIFF gives the pixels; of the band-sequential file (whose
    // header GDAL reads as unsigned) the same checksums where the pixels are unsigned.
    const std::string raw = scratch(std::string(c.table) + ".raw");
    // GDAL's ENVI output is a bare file of pixels, band after band, so it can be compared with the
    // truth directly. Pixels below 8 bits come out as one byte each and need the unpacked truth.
    const Ran translate = run("gdal_translate -q -of ENVI '" + tif + "' '" + raw + "'");
    ASSERT_EQ(translate.status, 0) << translate.out;
    EXPECT_TRUE(bytes_of(raw) == (truth.bits() < 8 ? unpacked(truth) : truth.pixels))
        << "GDAL's pixels of the TIFF differ";
    if (c.pixel_type == 64) {
      EXPECT_EQ(checksums(tif), checksums(bsq));
    }
    // The count also shows that the comparison above was not one of two empty lists.
    EXPECT_EQ(checksums(tif).size(), static_cast<std::size_t>(c.bands));
    const Ran info = run("tiffinfo '" + tif + "'");
    EXPECT_EQ(info.status, 0) << info.out;
    if (c.bands == 3) {
      EXPECT_NE(info.out.find("Planar Configuration: separate image planes"), std::string::npos)
          << info.out;
    }
    if (c.palette) {
      EXPECT_NE(info.out.find("palette color"), std::string::npos) << info.out;
      const Ran gdal = run("gdalinfo '" + tif + "'");
      EXPECT_NE(gdal.out.find("Color Table (RGB with 256 entries)"), std::string::npos) << gdal.out;
      // The fourth number is the opacity GDAL adds to the three stored values.
      EXPECT_NE(gdal.out.find("  1: 1,254,3,255"), std::string::npos) << gdal.out;
      EXPECT_TRUE(fs::exists(scratch(std::string(c.table) + ".clr")));
    }
  }
  // A target the command cannot create, and a raster the column does not hold.
  Result r = with({"-o", "export", "-l", "EXPPAL,RAS", "-v", "1", "-f", "-l EXPPAL,RAS -v 1"});
  // The target has the form of the text that names a stored raster as a source to read; as a
  // target it is refused.
  EXPECT_EQ(r.status, 1) << r.out;
  r = with({"-o", "export", "-l", "EXPPAL,RAS", "-v", "999", "-f", scratch("none.bsq")});
  EXPECT_EQ(r.status, 1) << r.out;
  // The failed export must not leave an empty file behind, so the raster has to be found before
  // the file stays on disk.
  EXPECT_FALSE(fs::exists(scratch("none.bsq")));
}

// Reads the whole source: every band's rows and their mask bits, one byte a pixel each.
struct Read {
  // The status of the last read: 0 once the source has reported its end, and otherwise the error
  // that stopped the loop.
  int status = 0;
  std::vector<uint8_t> pixels;  // band after band, rows of row bytes
  std::vector<uint8_t> valid;   // one byte a pixel
};

// A block of length 0 with status 0 marks the end. The limit on the calls turns a source that does
// not end into a failed comparison instead of a hanging test. The source has to deliver a mask
// with its blocks, since the mask is read without a check.
Read read_all(vekraster::ImageSource& source, const Truth& t) {
  Read r;
  for (int calls = 0; calls < 100000; ++calls) {
    uint8_t* data = nullptr;
    uint8_t* mask = nullptr;
    int32_t length = 0, mask_length = 0;
    r.status = source.read_block(&data, &length, &mask, &mask_length);
    if (r.status != 0 || length == 0) break;
    // A block consists of whole rows of one band, so its length gives their number: 38400 bytes of
    // 300 byte rows are 128 rows.
    const std::size_t rows = static_cast<std::size_t>(length) / t.row_bytes();
    r.pixels.insert(r.pixels.end(), data, data + length);
    const std::size_t bits = rows * static_cast<std::size_t>(t.width);
    // The mask runs through the strip without padding between rows. 128 rows of 300 pixels need
    // 4800 bytes, and a single row of 45 pixels needs 6.
    EXPECT_EQ(static_cast<std::size_t>(mask_length), (bits + 7) / 8);
    for (std::size_t k = 0; k < bits; ++k) r.valid.push_back((mask[k >> 3] >> (7 - (k & 7))) & 1);
  }
  return r;
}

// Opens the source inside the test's own process, so the password has to be put into this
// process's environment; the source text carries the other connection options.
TEST_F(RasterImageCommands, AStoredRasterReadsAsAnImageSourceStripByStrip) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection owner;
  ASSERT_EQ(owner.open(listener.instance(), "vek", password()), 0) << owner.error.message;
  auto with = VEKRASTER_WITH(listener);
  make_table(owner.c, with, "SRCRAS");
  // 300 x 200 in tiles of 128: strips of 128 and 72 rows, tile columns of 128, 128, 44; band
  // 1's tile (0, 1) is missing; the edge tiles carry their masks.
  const Truth wide = generate(64, 300, 200, 2, 128, 128);
  Stored a;
  store_raster(owner.c, "SRCRAS", wide, {}, true, {{0, 1}}, "(id, ras) VALUES (1, ", &a);
  // 1-bit pixels come one row a call.
  const Truth bits = generate(8, 45, 20, 1, 16, 16);
  Stored b;
  // The edge tiles are stored without masks this time: 45 columns in tiles of 16 leave 13 in the
  // last one, and 20 rows leave 4.
  store_raster(owner.c, "SRCRAS", bits, {}, false, {}, "(id, ras) VALUES (2, ", &b);

  ::setenv("VEKPASSWORD", password().c_str(), 1);
  const std::string connection = " -s 127.0.0.1 -i " + std::to_string(listener.port()) + " -u vek";
  {
    auto source = vekraster::open_image_source(
        ("-l SRCRAS,RAS -v " + std::to_string(a.raster_id) + connection).c_str());
    ASSERT_NE(source, nullptr);
    EXPECT_NE(source->has_mask(), 0);
    double extent[4] = {};
    ASSERT_NE(source->get_extent(extent), 0);
    // The four values are the smallest x, smallest y, largest x and largest y. The largest x is
    // 299 steps from the first pixel, not 300.
    EXPECT_NEAR(extent[0], kMinX, 1e-9);
    EXPECT_NEAR(extent[3], kMaxY, 1e-9);
    EXPECT_NEAR(extent[2], kMinX + 299 * kCell, 1e-9);
    const Read r = read_all(*source, wide);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.pixels.size(), wide.pixels.size());
    ASSERT_EQ(r.valid.size(), static_cast<std::size_t>(300 * 200 * 2));
    // Three counters instead of an assertion per pixel, so that a wrong tile gives one message and
    // not thousands.
    int wrong = 0, invalid_inside = 0, valid_missing = 0;
    for (int band = 0; band < 2; ++band)
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
          // One band has 300 x 200 = 60000 pixels, and with 8-bit pixels the same index fits the
          // pixels and the mask values.
          const std::size_t p = static_cast<std::size_t>(band * 60000 + y * 300 + x);
          // Tile (0, 1) covers rows 0 to 127 and columns 128 to 255, and it is missing in band 0
          // alone. What the source delivers as pixel values there is not compared, just that they
          // are marked invalid.
          const bool missing = band == 0 && y < 128 && x >= 128 && x < 256;
          if (missing) {
            valid_missing += r.valid[p];
          } else {
            invalid_inside += r.valid[p] == 0;
            wrong += r.pixels[p] != wide.pixels[p];
          }
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(invalid_inside, 0);
    EXPECT_EQ(valid_missing, 0) << "a missing tile's pixels are invalid";
  }
  {
    auto source = vekraster::open_image_source(
        ("-l SRCRAS,RAS -v " + std::to_string(b.raster_id) + connection).c_str());
    ASSERT_NE(source, nullptr);
    const Read r = read_all(*source, bits);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.pixels == bits.pixels);
    // Without stored masks, the pixels inside the image still count as valid in the partial tiles
    // at the edge.
    EXPECT_EQ(r.valid, std::vector<uint8_t>(45 * 20, 1));
  }
  // Source texts that are refused.
  struct Refused {
    std::string text;
    const char* said;
  };
  // The text without a column name has no connection options either: its form is refused before a
  // connection is needed. The others carry them.
  const Refused refused[] = {
      {"-l SRCRAS,RAS" + connection, "Error: No raster ID specified.\n"},
      {"-l SRCRAS,RAS -v 1 -x y" + connection, "illegal option -- x\n\n"},
      {"-l SRCRAS -v 1", "Error: invalid table,column specified.\n"},
      {"-l NOSUCH,RAS -v 1" + connection, "Error: raster layer NOSUCH.RAS not found.\n"},
      {"-l SRCRAS,RAS -v 999" + connection, ""},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStdout();
    // The source, if one were opened, is destroyed at the end of this statement, so its closing
    // still falls inside the capture.
    const bool opened = vekraster::open_image_source(c.text.c_str()) != nullptr;
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(opened);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  ::unsetenv("VEKPASSWORD");
}

}  // namespace

namespace {

// Writes the truth as an image file through the command's own writers (its world file from
// the extent of kMinX, kMaxY and kCell; a palette image with the colour map).
bool write_truth(const std::string& path, const Truth& t, const std::vector<uint8_t>& colormap,
                 const std::vector<uint8_t>& mask = {}) {
  auto out = vekraster::create_image_source(path.c_str());
  if (out == nullptr) return false;
  const double extent[4] = {kMinX, kMaxY - (t.height - 1) * kCell, kMinX + (t.width - 1) * kCell,
                            kMaxY};
  // Size, pixel type, extent and colour model are set before the colour map and the pixels. The
  // chain stops at the first call that returns 0. The colour model is 1 with a colour map, 3 for
  // three bands and 0 for the rest.
  bool ok = out->set_image_size(t.width, t.height, t.bands) != 0 &&
            out->set_pixel_type(t.pixel_type) != 0 && out->set_extent(extent) != 0 &&
            out->set_color_model(!colormap.empty() ? 1 : t.bands == 3 ? 3 : 0) != 0;
  if (ok && !colormap.empty())
    ok = out->set_colormap(0, static_cast<int32_t>(colormap.size() / 3), colormap.data()) != 0;
  // Each band goes out as a single block covering the whole image, with bands counted from 0. The
  // same mask serves for the bands, and without one a null pointer is passed.
  for (int b = 0; ok && b < t.bands; ++b)
    ok = out->write_block(0, 0, b, t.width, t.height, 1,
                          t.pixels.data() + z(b) * t.band_bytes(),
                          mask.empty() ? nullptr : mask.data()) != 0;
  // close() stands first so that it is called even after an earlier failure; its own result counts
  // too, as writing may fail at the end.
  return out->close() != 0 && ok;
}

// Entry 1 is 1, 254, 3, which the tests look for in gdalinfo's output. The third value wraps:
// entry 100 gives 300 - 256 = 44.
std::vector<uint8_t> a_palette() {
  std::vector<uint8_t> palette;
  for (int k = 0; k < 256; ++k) {
    palette.push_back(static_cast<uint8_t>(k));
    palette.push_back(static_cast<uint8_t>(255 - k));
    palette.push_back(static_cast<uint8_t>(k * 3));
  }
  return palette;
}

// Sends files through import and export and compares them with the generated pixels. The tables
// are created by the import itself, so no other connection is opened.
TEST_F(RasterImageCommands, ImportedImagesExportBackEqual) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  auto with = VEKRASTER_WITH(listener);
  struct Case {
    const char* table;
    const char* source;  // file name in the scratch folder
    int pixel_type, width, height, bands;
    bool palette;
    bool contiguous;  // GDAL rewrites the written image with its pixels interleaved
  };
  const Case cases[] = {
      {"IMPPAL", "pal.tif", 64, 300, 200, 1, true, false},
      {"IMPRGBC", "rgbc.tif", 64, 200, 150, 3, false, true},
      {"IMPRGBS", "rgbs.tif", 64, 200, 150, 3, false, false},
      {"IMPELEV", "elev.tif", 129, 150, 120, 1, false, false},
      {"IMPBIT", "bit.tif", 8, 100, 70, 1, false, false},
      {"IMPBSQ", "img.bsq", 64, 130, 90, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // The tile size stays 0, because the import cuts the tiles, as its -t option says.
    Truth truth = generate(c.pixel_type, c.width, c.height, c.bands, 0, 0);
    std::string source = scratch(c.source);
    // The band-sequential image's mask leaves out a corner larger than one 64 x 64 tile; the
    // pixels there are 0.
    std::vector<uint8_t> mask;
    if (std::string(c.source).ends_with(".bsq")) {
      // One bit a pixel in a single run over the image, highest bit first: 130 x 90 = 11700 pixels
      // take 1463 bytes.
      mask.assign((z(c.width) * z(c.height) + 7) / 8, 0);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          const std::size_t p = z(y) * z(c.width) + z(x);
          // The 70 x 70 corner covers tile (0, 0) of 64 x 64 completely and reaches into its
          // neighbours, so one tile has no valid pixel and others have some. The left-out pixels
          // must be 0 in the truth, since the exported file is compared with it byte for byte.
          if (x < 70 && y < 70)
            truth.pixels[p] = 0;
          else
            mask[p >> 3] = static_cast<uint8_t>(mask[p >> 3] | (0x80u >> (p & 7)));
        }
    }
    if (c.contiguous) {
      // Written under another name first, because GDAL then makes the real source from it, with
      // interleaved pixels and a world file of its own.
      const std::string written = scratch(std::string("w-") + c.source);
      ASSERT_TRUE(write_truth(written, truth, {}));
      const Ran made = run("gdal_translate -q -co INTERLEAVE=PIXEL -co TFW=YES '" + written +
                           "' '" + source + "'");
      ASSERT_EQ(made.status, 0) << made.out;
    } else {
      ASSERT_TRUE(
          write_truth(source, truth, c.palette ? a_palette() : std::vector<uint8_t>{}, mask));
    }
    Result r = with({"-o", "import", "-l", std::string(c.table) + ",RAS", "-f", source, "-L", "3",
                     "-G", "4326", "-t", "64,64"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Creating user table: " + std::string(c.table) + "\n"), std::string::npos)
        << r.out;
    const std::size_t at = r.out.find("Raster ID : ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The label is 12 characters long, and the id runs from there to the end of the line. The id
    // is assigned by the import, so the export below has to take it from the output.
    const std::string id = r.out.substr(at + 12, r.out.find('\n', at) - at - 12);
    r = with({"-o", "list", "-l", std::string(c.table) + ",RAS"});
    // These two lines show that -L and -t reached the stored column; the interpolation was not
    // given and settled on nearest.
    EXPECT_NE(r.out.find("Image Pyramid ...............: 3, false, nearest\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Raster Tile Dimension .......: 64, 64\n"), std::string::npos) << r.out;

    const bool bsq_source = std::string(c.source).ends_with(".bsq");
    const std::string tif = scratch(std::string(c.table) + "-out.tif");
    const std::string bsq = scratch(std::string(c.table) + "-out.bsq");
    for (const std::string& file : {tif, bsq}) {
      r = with({"-o", "export", "-l", std::string(c.table) + ",RAS", "-v", id, "-f", file});
      ASSERT_EQ(r.status, 0) << r.out;
    }
    EXPECT_TRUE(bytes_of(bsq) == truth.pixels) << "the exported band-sequential pixels";
    // The -out.mask file has to be absent for the sources without a mask, so this checks both
    // directions.
    EXPECT_EQ(fs::exists(scratch(std::string(c.table) + "-out.mask")), bsq_source)
        << "a mask only where pixels are left out";
    if (bsq_source) {
      // The exported file is compared with the source file itself as well, not just with the
      // generated pixels.
      EXPECT_TRUE(bytes_of(bsq) == bytes_of(source)) << "byte for byte";
      EXPECT_EQ(slurp(scratch(std::string(c.table) + "-out.clr")), slurp(scratch("img.clr")));
      ASSERT_TRUE(fs::exists(scratch("img.mask")));
      EXPECT_EQ(slurp(scratch(std::string(c.table) + "-out.mask")), slurp(scratch("img.mask")))
          << "the mask as the source's";
      EXPECT_NE(slurp(scratch(std::string(c.table) + "-out.hdr")).find("MASK"), std::string::npos);
    }
    if (truth.bits() >= 8 && !bsq_source) {
      EXPECT_EQ(checksums(tif), checksums(source)) << "GDAL's checksums of every band";
    }
    const std::string raw = scratch(std::string(c.table) + "-out.raw");
    const Ran translate = run("gdal_translate -q -of ENVI '" + tif + "' '" + raw + "'");
    ASSERT_EQ(translate.status, 0) << translate.out;
    EXPECT_TRUE(bytes_of(raw) == (truth.bits() < 8 ? unpacked(truth) : truth.pixels));
    // The expected placement is read from the source's own world file, since for the interleaved
    // image GDAL wrote that file. The last four characters cut off are ".tif".
    const std::string in_world =
        bsq_source ? scratch("img.bqw") : source.substr(0, source.size() - 4) + ".tfw";
    const std::vector<double> expected = world_file(in_world);
    ASSERT_EQ(expected.size(), 6u) << in_world;
    for (const std::string& world : {scratch(std::string(c.table) + "-out.tfw"),
                                     scratch(std::string(c.table) + "-out.bqw")}) {
      const std::vector<double> read = world_file(world);
      ASSERT_EQ(read.size(), 6u) << world;
      for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(read[k], expected[k], 1e-9) << world << k;
    }
    if (c.bands == 3) {
      const Ran info = run("tiffinfo '" + tif + "'");
      EXPECT_NE(info.out.find("Planar Configuration: separate image planes"), std::string::npos)
          << info.out;
    }
    if (c.palette && !bsq_source) {
      const Ran gdal = run("gdalinfo '" + tif + "'");
      EXPECT_NE(gdal.out.find("  1: 1,254,3,255"), std::string::npos) << gdal.out;
    }
  }
}

}  // namespace

namespace {

// The four statistics gdalinfo -stats computes of band (from 1) of a copy of the file.
std::vector<double> gdal_stats(const std::string& file, int band) {
  // Works on a copy because gdalinfo -stats saves its figures beside the image it reads, and the
  // source should stay as it was.
  const std::string copy = file + ".stats.tif";
  run("gdal_translate -q '" + file + "' '" + copy + "'");
  const Ran r = run("gdalinfo -stats '" + copy + "'");
  // The blank after the number keeps band 1 from matching band 10. If the band is not found, the
  // next search starts at the end and finds nothing either, and the empty result fails the
  // caller's size check.
  std::size_t at = r.out.find("Band " + std::to_string(band) + " ");
  at = r.out.find("Minimum=", at);
  double v[4] = {};
  if (at == std::string::npos ||
      std::sscanf(r.out.c_str() + at, "Minimum=%lf, Maximum=%lf, Mean=%lf, StdDev=%lf", &v[0],
                  &v[1], &v[2], &v[3]) != 4)
    return {};
  return {v[0], v[1], v[2], v[3]};
}

// The four values of each band's block the stats command printed.
std::vector<std::vector<double>> printed_stats(const std::string& out) {
  std::vector<std::vector<double>> blocks;
  // Moves from block to block by the label of the first value. A block that cannot be read in full
  // ends the loop, so the number of blocks comes out too small and the caller's count check fails.
  for (std::size_t at = 0; (at = out.find("  min     : ", at)) != std::string::npos;) {
    double v[4] = {};
    if (std::sscanf(out.c_str() + at,
                    "  min     : %lf\n  max     : %lf\n  mean    : %lf\n  std dev : %lf", &v[0],
                    &v[1], &v[2], &v[3]) != 4)
      break;
    blocks.push_back({v[0], v[1], v[2], v[3]});
    // Steps past the start of the label just read; without it the search would find the same block
    // for ever.
    at += 10;
  }
  return blocks;
}

// Gives "?" when no id was printed, so a command that is then called with it is refused instead of
// touching another raster.
std::string raster_id_of(const std::string& out) {
  const std::size_t at = out.find("Raster ID : ");
  if (at == std::string::npos) return "?";
  return out.substr(at + 12, out.find('\n', at) - at - 12);
}

// The steps build on each other: CHGRAY is imported once and then given colour maps, a pyramid and
// a mosaic before it is deleted, so moving a step changes what the later ones find.
TEST_F(RasterImageCommands, StatisticsColourMapsPyramidsUpdatesMosaicsAndDeletes) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection owner;
  ASSERT_EQ(owner.open(listener.instance(), "vek", password()), 0) << owner.error.message;
  auto with = VEKRASTER_WITH(listener);
  const Truth gray = generate(64, 300, 200, 1, 0, 0);
  const Truth rgb = generate(64, 120, 80, 3, 0, 0);
  const Truth elev = generate(129, 90, 60, 1, 0, 0);
  const std::string gray_tif = scratch("gray.tif"), rgb_tif = scratch("rgb.tif"),
                    elev_tif = scratch("elev.tif"), pal_tif = scratch("pal.tif"),
                    pal_bsq = scratch("pal.bsq");
  ASSERT_TRUE(write_truth(gray_tif, gray, {}));
  ASSERT_TRUE(write_truth(rgb_tif, rgb, {}));
  ASSERT_TRUE(write_truth(elev_tif, elev, {}));
  ASSERT_TRUE(write_truth(pal_tif, gray, a_palette()));
  ASSERT_TRUE(write_truth(pal_bsq, gray, a_palette()));
  std::map<std::string, std::string> ids;
  for (const auto& [table, file] : std::vector<std::pair<std::string, std::string>>{
           {"CHGRAY", gray_tif}, {"CHRGB", rgb_tif}, {"CHELEV", elev_tif}}) {
    const Result r = with({"-o", "import", "-l", table + ",RAS", "-f", file, "-G", "4326"});
    ASSERT_EQ(r.status, 0) << r.out;
    ids[table] = raster_id_of(r.out);
  }

  // Statistics: one block a band, equal to GDAL's of the source.
  for (const auto& [table, file, bands] : std::vector<std::tuple<std::string, std::string, int>>{
           {"CHGRAY", gray_tif, 1}, {"CHRGB", rgb_tif, 3}}) {
    SCOPED_TRACE(table);
    const Result r = with({"-o", "stats", "-l", table + ",RAS", "-v", ids[table]});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Calculating statistics...\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n\n\nRaster ID : " + ids[table] + "\n\nTotal Time: "),
              std::string::npos)
        << r.out;
    const auto blocks = printed_stats(r.out);
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(bands)) << r.out;
    for (int b = 0; b < bands; ++b) {
      const std::vector<double> gdal = gdal_stats(file, b + 1);
      ASSERT_EQ(gdal.size(), 4u);
      // Both sides are read back from printed text and therefore rounded, which the tolerance
      // allows for.
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(blocks[z(b)][k], gdal[k], 1e-3) << "band " << b + 1 << " value " << k;
    }
  }

  // Colour maps: from a palette TIFF (16-bit entries) and a band-sequential .clr (8-bit),
  // deleted; refused on a 16-bit raster and from an image without one.
  const auto listed_colormap = [&]() {
    const Result r = with({"-o", "list", "-l", "CHGRAY,RAS", "-V"});
    const std::size_t at = r.out.find("Colormap ....................: ");
    return at == std::string::npos ? std::string("none")
                                   : r.out.substr(at + 31, r.out.find('\n', at) - at - 31);
  };
  EXPECT_EQ(listed_colormap(), "none");
  Result r = with({"-o", "colormap", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"], "-f", pal_tif});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Colormap updated.\n\n"), std::string::npos) << r.out;
  EXPECT_EQ(listed_colormap(), "rgb, ushort, 256");
  // Replaces the map set before: the type changes from ushort to uchar, which shows which of the
  // two files was read. -t is given a meaningless value and must not disturb the command.
  r = with({"-o", "colormap", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"], "-f", pal_bsq, "-t", "x"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(listed_colormap(), "rgb, uchar, 256");
  r = with({"-o", "export", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"], "-f", scratch("chpal.tif")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(run("gdalinfo '" + scratch("chpal.tif") + "'").out.find("  1: 1,254,3,255"),
            std::string::npos);
  r = with({"-o", "colormap", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"], "-d", "-f", pal_tif});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(listed_colormap(), "none") << "-d wins over -f";
  // The pixel type is checked for a deletion too, so -d on a 16-bit raster is refused and not
  // treated as nothing to do.
  r = with({"-o", "colormap", "-l", "CHELEV,RAS", "-v", ids["CHELEV"], "-d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: colormap not allowed with current pixel type.\n"), std::string::npos)
      << r.out;
  r = with({"-o", "colormap", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"], "-f", rgb_tif});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: No colormap found.\n"), std::string::npos) << r.out;

  // A pyramid rebuilt with another level and interpolation.
  r = with({"-o", "pyramid", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"], "-L", "2", "-I", "bilinear"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Updating pyramid...\nRaster ID : " + ids["CHGRAY"]), std::string::npos)
      << r.out;
  r = with({"-o", "list", "-l", "CHGRAY,RAS"});
  EXPECT_NE(r.out.find("Image Pyramid ...............: 2, false, bilinear\n"), std::string::npos)
      << r.out;

  // A mosaic of a 40 x 30 patch at column 10, row 20 equals the patched truth.
  Truth patch = generate(64, 40, 30, 1, 0, 0);
  for (auto& v : patch.pixels) v = static_cast<uint8_t>(255 - v);
  {
    auto out = vekraster::create_image_source(scratch("patch.tif").c_str());
    ASSERT_NE(out, nullptr);
    // Places the patch by its extent alone. 40 columns from column 10 end at column 49, and 30
    // rows from row 20 end at row 49.
    const double extent[4] = {kMinX + 10 * kCell, kMaxY - 49 * kCell, kMinX + 49 * kCell,
                              kMaxY - 20 * kCell};
    ASSERT_TRUE(out->set_image_size(40, 30, 1) != 0 && out->set_pixel_type(64) != 0 &&
                out->set_extent(extent) != 0 &&
                out->write_block(0, 0, 0, 40, 30, 1, patch.pixels.data(), nullptr) != 0 &&
                out->close() != 0);
  }
  r = with({"-o", "mosaic", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"], "-f", scratch("patch.tif")});
  ASSERT_EQ(r.status, 0) << r.out;
  Truth patched = gray;
  // Builds the expected image by hand: the patch's first pixel lands at 20 x 300 + 10 = 6010, and
  // pixels outside the patch keep their old values.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      patched.pixels[z(y + 20) * 300 + z(x + 10)] = patch.pixels[z(y) * 40 + z(x)];
  r = with({"-o", "export", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"], "-f", scratch("mosaic.bsq")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(bytes_of(scratch("mosaic.bsq")) == patched.pixels) << "the patched truth";

  // Insert a second raster with its name, update it with another image.
  r = with({"-o", "insert", "-l", "CHGRAY,RAS", "-f", rgb_tif, "-G", "4326", "-n", "second"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string second = raster_id_of(r.out);
  EXPECT_EQ(scalar("SELECT name FROM vek.chgray WHERE ras = " + second), "second");
  // An update keeps the raster's bands and pixel type: the same kind of image, other pixels.
  Truth rgb2 = rgb;
  // XOR with a value other than 0 changes every pixel, so a tile left over from before the update
  // cannot pass as a new one.
  for (auto& v : rgb2.pixels) v = static_cast<uint8_t>(v ^ 0x5A);
  ASSERT_TRUE(write_truth(scratch("rgb2.tif"), rgb2, {}));
  r = with({"-o", "update", "-l", "CHGRAY,RAS", "-v", second, "-f", scratch("rgb2.tif"), "-G",
            "4326"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(scalar("SELECT name FROM vek.chgray WHERE ras = " + second), "second")
      << "update without -n keeps the name";
  r = with({"-o", "export", "-l", "CHGRAY,RAS", "-v", second, "-f", scratch("updated.bsq")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(bytes_of(scratch("updated.bsq")) == rgb2.pixels);
  // The same insert as above but without -G: the image then has no coordinate system to match that
  // of the column, and it is refused.
  r = with({"-o", "insert", "-l", "CHGRAY,RAS", "-f", rgb_tif});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: Different coordinate systems!\n"), std::string::npos) << r.out;

  // Delete: exactly the named raster's row goes; a row without a raster stays.
  ASSERT_TRUE(sql("INSERT INTO vek.chgray (name) VALUES ('no raster')"));
  r = with({"-o", "delete", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"]});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Raster ID : " + ids["CHGRAY"] + "\nDeleted.\n\n"), std::string::npos);
  // Three rows were there: the first raster, the second one and the one without a raster. Two must
  // remain, and the next line shows that the row without a raster is among them.
  EXPECT_EQ(scalar("SELECT count(*) FROM vek.chgray"), "2");
  EXPECT_EQ(scalar("SELECT count(*) FROM vek.chgray WHERE ras IS NULL"), "1");
  r = with({"-o", "list", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"]});
  EXPECT_EQ(r.status, 1) << r.out;
  // Deleting the same id again is an error and not a silent success.
  r = with({"-o", "delete", "-l", "CHGRAY,RAS", "-v", ids["CHGRAY"]});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: raster not found!\n"), std::string::npos) << r.out;
  r = with({"-o", "export", "-l", "CHGRAY,RAS", "-v", second, "-f", scratch("kept.bsq")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(bytes_of(scratch("kept.bsq")) == rgb2.pixels) << "the other raster is untouched";
}

}  // namespace

namespace {

TEST(RasterImageOptions, RefusedBeforeConnecting) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-o", "insert", "-f", "x.tif"}, "Error: no table,column specified.\n"},
      {{"-o", "insert", "-l", "T,C"}, "Error: no input file specified.\n"},
      {{"-o", "insert", "-l", "T,C", "-f", "x.tif", "-C", "RGB"}, "Error: Invalid Color Model.\n"},
      {{"-o", "insert", "-l", "T,C", "-f", "x.tif", "-L", "2", "-I", "cubic"},
       "Error: Invalid interpolation type.\n"},
      {{"-o", "insert", "-l", "T,C", "-f", "x.tif", "-t", "64"},
       "Error: Invalid tile width/height specified.\n"},
      {{"-o", "update", "-l", "T,C", "-f", "x.tif"}, "Error: No raster ID specified.\n"},
      {{"-o", "mosaic", "-l", "T,", "-v", "1"}, "Error: invalid table,column specified.\n"},
      {{"-o", "delete", "-l", "T,C"}, "Error: No raster ID specified.\n"},
      {{"-o", "pyramid", "-l", "T,C", "-v", "1", "-L", "2", "-I", "x"},
       "Error: Invalid interpolation type.\n"},
      {{"-o", "stats", "-v", "1"}, "Error: no table,column specified.\n"},
      {{"-o", "colormap", "-l", "T,C", "-v", "1"}, "Error: no input file specified.\n"},
      {{"-o", "export", "-l", "T,C", "-v", "1"}, "Error: no image file specified.\n"},
      {{"-o", "export", "-l", "T,C", "-v", "one"}, "Error: Invalid raster ID specified.\n"},
      {{"-o", "import", "-l", "T,C"}, "Error: no input file specified.\n"},
      {{"-o", "import", "-l", "T,C", "-f", "x.tif", "-M", "0"}, "Error: Invalid minimum ID value.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    // A user and a password are supplied so that their absence cannot be what stops the command;
    // just the options can.
    const auto r = vekraster(c.args, {"VEKUSER=vek", "VEKPASSWORD=x"});
    EXPECT_EQ(r.status, 1);
    // The output has to begin with the message, followed directly by the start of the banner, so
    // there is no earlier output and no second message.
    EXPECT_EQ(r.out.rfind(std::string("\n") + c.message + "\n\nOrvanta", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Usage: vekraster -o " + c.args[1] + " "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Connecting"), std::string::npos);
  }
  // colormap's -t takes a value and says so in the usage.
  const auto r = vekraster({"-o", "colormap"});
  EXPECT_NE(r.out.find("-t\tTakes a value and changes nothing."), std::string::npos) << r.out;
}

// Goes through imports that fail at successive points: before connecting, at a table that exists,
// at the raster column, and after the column is made. What the import created has to be gone
// afterwards, and what was there before has to stay.
TEST_F(RasterImageCommands, FailedImportsDropOnlyTheTableTheyMade) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection owner;
  ASSERT_EQ(owner.open(listener.instance(), "vek", password()), 0) << owner.error.message;
  auto with = VEKRASTER_WITH(listener);
  const Truth gray = generate(64, 50, 40, 1, 0, 0);
  const std::string tif = scratch("small.tif");
  ASSERT_TRUE(write_truth(tif, gray, {}));
  // The database's own catalogue keeps these names in lower case, so callers pass them that way
  // although the command is given upper case. The raster_columns view queried further down holds
  // the upper case form.
  const auto exists = [&](const char* table) {
    return scalar(std::string("SELECT count(*) FROM information_schema.tables WHERE "
                              "table_schema = 'vek' AND table_name = '") + table + "'") == "1";
  };
  // An image that cannot be read fails before connecting.
  Result r = with({"-o", "import", "-l", "IMPNONE,RAS", "-f", scratch("nothing.tif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Connecting"), std::string::npos) << r.out;
  EXPECT_FALSE(exists("impnone"));
  // A table that is there already stays.
  const TQ_COLUMN_DEF id = table_column("ID", TQ_INTEGER, 10);
  ASSERT_EQ(TQ_table_create(owner.c, "IMPTHERE", 1, &id, nullptr), 0);
  r = with({"-o", "import", "-l", "IMPTHERE,RAS", "-f", tif});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: Table IMPTHERE already exists.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(exists("impthere"));
  // A raster column that cannot be made takes the new table with it.
  r = with({"-o", "import", "-l", "IMPKEY,RAS", "-f", tif, "-k", "NO_SUCH_KEYWORD"});
  // The output shows that the table had already been created when the unknown keyword stopped the
  // import, so its absence below is the result of a cleanup.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Creating user table: IMPKEY\n"), std::string::npos) << r.out;
  EXPECT_FALSE(exists("impkey"));
  // An image placed by a coordinate system but without its world file fails once its raster
  // column is made; it takes the column and the table with it, so that the same import works once the world file is there.
  const std::string unplaced = scratch("unplaced.tif");
  ASSERT_TRUE(write_truth(unplaced, gray, {}));
  // write_truth makes the world file along with the image. Removing it leaves an image that can be
  // read but not placed.
  ASSERT_TRUE(std::filesystem::remove(scratch("unplaced.tfw")));
  r = with({"-o", "import", "-l", "IMPAGAIN,RAS", "-f", unplaced, "-G", "4326"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Creating raster layer: IMPAGAIN.RAS\n"), std::string::npos) << r.out;
  EXPECT_FALSE(exists("impagain"));
  // The column's catalogue entry has to go along with the table; a leftover entry could stand in
  // the way of the repeated import.
  EXPECT_EQ(scalar("SELECT count(*) FROM vek.raster_columns WHERE table_name = 'IMPAGAIN'"), "0");
  // Writing the image again brings its world file back, and the import is then repeated with the
  // same arguments.
  ASSERT_TRUE(write_truth(unplaced, gray, {}));
  r = with({"-o", "import", "-l", "IMPAGAIN,RAS", "-f", unplaced, "-G", "4326"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(exists("impagain"));
  // A data-model import stores its fixed image name in a NOT NULL column.
  r = with({"-o", "import", "-l", "IMPDS,RAS", "-f", tif, "-g"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(scalar("SELECT name FROM vek.impds"), "KOLV_VEKRASTERDATASET");
  EXPECT_EQ(scalar("SELECT is_nullable FROM information_schema.columns WHERE table_schema = "
                   "'vek' AND table_name = 'impds' AND column_name = 'name'"),
            "NO");

  // Deleting from a table whose rows carry their own ids.
  const TQ_COLUMN_DEF columns[] = {table_column("OBJECTID", TQ_INTEGER, 10),
                                   table_column("NAME", TQ_STRING, 65)};
  ASSERT_EQ(TQ_table_create(owner.c, "DELKEYED", 2, columns, nullptr), 0);
  TQ_REGINFO* reg = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&reg), 0);
  ASSERT_EQ(TQ_reginfo_set_table_name(reg, "VEK.DELKEYED"), 0);
  // Registers OBJECTID as the column that identifies the rows, so the delete command meets a table
  // whose row ids are separate from its raster ids.
  ASSERT_EQ(TQ_reginfo_set_rowid_column(reg, "OBJECTID", TQ_REGINFO_ROWID_VEK), 0);
  ASSERT_EQ(TQ_registration_create(owner.c, reg), 0);
  TQ_reginfo_free(reg);
  r = with({"-o", "add", "-l", "DELKEYED,RAS"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> rasters;
  for (int k = 0; k < 2; ++k) {
    r = with({"-o", "insert", "-l", "DELKEYED,RAS", "-f", tif});
    ASSERT_EQ(r.status, 0) << r.out;
    rasters.push_back(raster_id_of(r.out));
    // Row ids far from the raster ids, so that a row found by the raster id is a wrong one.
    ASSERT_TRUE(sql("UPDATE vek.delkeyed SET objectid = " + std::to_string(500 + k) +
                    " WHERE ras = " + rasters.back()));
  }
  // This row has no raster and must survive the deletion. It is written past the command, so it
  // needs an explicit row id.
  ASSERT_TRUE(sql("INSERT INTO vek.delkeyed (objectid, name) VALUES (1000, 'no raster')"));
  r = with({"-o", "delete", "-l", "DELKEYED,RAS", "-v", rasters[1]});
  ASSERT_EQ(r.status, 0) << r.out;
  // Of the rows 500, 501 and 1000 the middle one is deleted. The next two lines check that the
  // first raster's row and the row without a raster are the two left.
  EXPECT_EQ(scalar("SELECT count(*) FROM vek.delkeyed"), "2");
  EXPECT_EQ(scalar("SELECT count(*) FROM vek.delkeyed WHERE ras = " + rasters[0]), "1");
  EXPECT_EQ(scalar("SELECT count(*) FROM vek.delkeyed WHERE ras IS NULL"), "1");
  // The remaining raster is used once more, which needs its pixels and not merely its table row to
  // have outlived the deletion.
  r = with({"-o", "pyramid", "-l", "DELKEYED,RAS", "-v", rasters[0], "-L", "1"});
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace

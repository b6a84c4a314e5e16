// Raster loads through insert and update streams against a real listener: images cut into
// tiles with their masks, several bands, compressed tiles, pyramids built by the server,
// a mosaic into an existing raster and a pyramid-only update, each read back through the
// tile walk and compared with what the test computes itself; and the failures (the bind
// checks, a callback that fails or ends early, a server that dies mid-load) that leave
// nothing of the load behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "outside/vekapi/api_internal.h"
#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "vek/vek_codes.h"
#include "vekapi/tq_reginfo_api.h"
#include "vekapi/tq_registration.h"
#include "vekapi/tq_stream.h"
#include "vekras/tq_raster.h"

namespace {

using namespace vek::test::api;
using RasterLoad = vek::test::wire::Instance;
VEK_DATABASE_SUITE(RasterLoad);

std::string scalar(const std::string& sql) {
  const auto r = vek::test::Database::get().super(sql);
  return r.ok && !r.rows.empty() ? r.rows[0][0].value_or("null") : std::string("?");
}

// An image of 8-bit bands, each band's rows one after the other; pixel (x, y) of band b is a
// value no neighbour shares often.
struct Image {
  int width = 0, height = 0, bands = 1;
  std::vector<uint8_t> pixels;
  Image(int w, int h, int n, int seed = 0) : width(w), height(h), bands(n) {
    pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                  static_cast<std::size_t>(n));
    for (int b = 0; b < n; ++b)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          at(b, x, y) = static_cast<uint8_t>((x * 7 + y * 13 + b * 61 + seed) & 0xFF);
  }
  uint8_t& at(int b, int x, int y) {
    return pixels[(static_cast<std::size_t>(b) * static_cast<std::size_t>(height) +
                   static_cast<std::size_t>(y)) *
                      static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  uint8_t get(int b, int x, int y) const { return const_cast<Image*>(this)->at(b, x, y); }
};

// The pixel source: one scanline per call, band after band; it may fail, end early or kill
// the server at a given scanline.
struct Source {
  explicit Source(const Image* i) : image(i) {}
  const Image* image = nullptr;
  int next = 0;      // scanlines delivered so far
  int fail_at = -1;  // the callback answers 7 at this scanline
  int end_at = -1;   // ... or ends the image there
  int kill_at = -1;  // ... or kills the connection's server there
  int cut_at = -1;   // ... or delivers that scanline one byte short
  pid_t server = 0;
  bool (*inside)(int x, int y) = nullptr;  // a mask with each scanline: the image's pixels
  std::vector<uint8_t> mask_line;
  static int deliver(void* user, void** data, int* length, void** mask, int* mask_length) {
    auto* s = static_cast<Source*>(user);
    *mask = nullptr;
    *mask_length = 0;
    if (s->inside != nullptr && s->next < s->image->height * s->image->bands) {
      const int w = s->image->width, y = s->next % s->image->height;
      s->mask_line.assign(static_cast<std::size_t>((w + 7) / 8), 0);
      for (int x = 0; x < w; ++x)
        if (s->inside(x, y))
          s->mask_line[static_cast<std::size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
      *mask = s->mask_line.data();
      *mask_length = (w + 7) / 8;
    }
    const int total = s->image->height * s->image->bands;
    if (s->next == s->fail_at) return 7;
    if (s->next == s->kill_at) kill(s->server, SIGKILL);
    if (s->next >= total || s->next == s->end_at) {
      *length = 0;
      return 0;
    }
    *data = const_cast<uint8_t*>(s->image->pixels.data()) +
            static_cast<std::size_t>(s->next) * static_cast<std::size_t>(s->image->width);
    *length = s->image->width - (s->next == s->cut_at ? 1 : 0);
    ++s->next;
    return 0;
  }
};

struct Attr {
  TQ_RASTERATTR* a = nullptr;
  explicit Attr(int loading = 1) { EXPECT_EQ(TQ_rasterattr_create(&a, loading), 0); }
  ~Attr() { TQ_rasterattr_free(a); }
  Attr(const Attr&) = delete;
  Attr& operator=(const Attr&) = delete;
};

// A load attribute for image in tiles of tw x th, with its extent one unit per pixel from
// (x0, y0) as the upper-left pixel centre.
void describe(TQ_RASTERATTR* a, const Image& image, Source* source, int tw, int th,
              int compression = 0, double x0 = 0, double y0 = 1000) {
  ASSERT_EQ(TQ_rasterattr_set_image_size(a, image.width, image.height, image.bands), 0);
  ASSERT_EQ(TQ_rasterattr_set_tile_size(a, tw, th), 0);
  ASSERT_EQ(TQ_rasterattr_set_pixel_type(a, 64), 0);
  ASSERT_EQ(TQ_rasterattr_set_compression_type(a, compression), 0);
  ASSERT_EQ(TQ_rasterattr_set_callback(a, &Source::deliver, source), 0);
  const TQ_ENVELOPE e{x0, y0 - (image.height - 1), x0 + (image.width - 1), y0};
  ASSERT_EQ(TQ_rasterattr_set_extent(a, &e), 0);
}

// Tiles by (band number, row, column).
using Tiles = std::map<std::tuple<int, int, int>, std::vector<uint8_t>>;

class RasterLoads : public RasterLoad {
 protected:
  void SetUp() override {
    RasterLoad::SetUp();
    listener_ = std::make_unique<Listener>(home());
    ASSERT_TRUE(listener_->answers());
    ASSERT_EQ(c_.open(listener_->instance(), "vek", password()), 0) << c_.error.message;
    conn_ = c_.c;
  }
  void TearDown() override {
    for (const std::string& t : tables_) TQ_table_delete(c_.c, t.c_str());
    RasterLoad::TearDown();
  }
  // A table with an id and a raster column; its raster column id.
  int32_t make_table(const std::string& table) {
    TQ_COLUMN_DEF id{};
    std::strcpy(id.column_name, "ID");
    id.column_type = TQ_INTEGER;
    id.size = 10;
    EXPECT_EQ(TQ_table_create(c_.c, table.c_str(), 1, &id, nullptr), 0);
    tables_.push_back(table);
    TQ_REGINFO* reg = nullptr;
    EXPECT_EQ(TQ_reginfo_create(&reg), 0);
    EXPECT_EQ(TQ_reginfo_set_table_name(reg, ("VEK." + table).c_str()), 0);
    EXPECT_EQ(TQ_reginfo_set_rowid_column(reg, "ID", TQ_REGINFO_ROWID_USER), 0);
    EXPECT_EQ(TQ_registration_create(c_.c, reg), 0);
    TQ_reginfo_free(reg);
    TQ_RASCOLINFO* info = nullptr;
    EXPECT_EQ(TQ_rascolinfo_create(&info), 0);
    EXPECT_EQ(TQ_rascolinfo_set_raster_column(info, table.c_str(), "RAS"), 0);
    EXPECT_EQ(TQ_rastercolumn_create(c_.c, info), 0);
    EXPECT_EQ(TQ_rastercolumn_get_info_by_name(c_.c, table.c_str(), "RAS", info), 0);
    const int32_t column = info->raster_column_id;
    TQ_rascolinfo_free(info);
    return column;
  }
  // Inserts row id with the attribute as its raster; the execute's result and the raster id.
  int insert(const std::string& table, int32_t id, TQ_RASTERATTR* attr, int* raster_id = nullptr) {
    TQ_STREAM* s = nullptr;
    EXPECT_EQ(TQ_stream_create(conn_, &s), 0);
    char id_name[] = "ID", ras_name[] = "RAS";
    char* names[2] = {id_name, ras_name};
    int rc = TQ_stream_insert_table(s, table.c_str(), 2, names);
    int16_t id_ind = 2, ras_ind = 2;
    if (rc == 0) rc = TQ_stream_bind_input_column(s, 1, &id, &id_ind);
    if (rc == 0) rc = TQ_stream_bind_input_column(s, 2, attr, &ras_ind);
    if (rc == 0) rc = TQ_stream_execute(s);
    if (rc == 0 && raster_id != nullptr) {
      EXPECT_EQ(TQ_stream_last_inserted_raster_id(s, raster_id), 0);
    }
    TQ_stream_free(s);
    return rc;
  }
  // Updates the raster of row id (the table's row id column is ID).
  int update(const std::string& table, int32_t id, TQ_RASTERATTR* attr) {
    TQ_STREAM* s = nullptr;
    EXPECT_EQ(TQ_stream_create(conn_, &s), 0);
    char ras_name[] = "RAS";
    char* names[1] = {ras_name};
    int rc = TQ_stream_update_by_id(s, table.c_str(), id, 1, names);
    int16_t ind = 2;
    if (rc == 0) rc = TQ_stream_bind_input_column(s, 1, attr, &ind);
    if (rc == 0) rc = TQ_stream_execute(s);
    TQ_stream_free(s);
    return rc;
  }
  // Every tile of the row's raster at a level, by (band number, row, column): its bytes as
  // the walk hands them out (empty where the server holds none).
  Tiles read_tiles(const std::string& table, int32_t id, int level) {
    Tiles out;
    TQ_STREAM* s = nullptr;
    EXPECT_EQ(TQ_stream_create(conn_, &s), 0);
    std::string qualified = "VEK." + table;
    char* tables[1] = {qualified.data()};
    std::string where = "ID = " + std::to_string(id);
    TQ_SQL_CONSTRUCT construct{1, tables, where.data()};
    char id_name[] = "ID", ras_name[] = "RAS";
    char* names[2] = {id_name, ras_name};
    EXPECT_EQ(TQ_stream_query(s, 2, names, &construct), 0);
    EXPECT_EQ(TQ_stream_execute(s), 0);
    EXPECT_EQ(TQ_stream_fetch(s), 0);
    TQ_RASCONSTRAINT* q = nullptr;
    EXPECT_EQ(TQ_rasconstraint_create(&q), 0);
    EXPECT_EQ(TQ_rasconstraint_set_level(q, level), 0);
    EXPECT_EQ(TQ_rasconstraint_set_interleave(q, 2), 0);
    EXPECT_EQ(TQ_stream_query_raster_tile(s, q), 0);
    TQ_RASTILEINFO* tile = nullptr;
    EXPECT_EQ(TQ_rastileinfo_create(&tile), 0);
    std::map<int, int> numbers;
    int rc = 0;
    for (int k = 0; k < 100000 && (rc = TQ_stream_get_raster_tile(s, tile)) == 0; ++k) {
      if (numbers.count(tile->band_id) == 0) {
        const int n = static_cast<int>(numbers.size()) + 1;
        numbers[tile->band_id] = n;
      }
      const auto* d = static_cast<const uint8_t*>(tile->pixel_data);
      out[{numbers[tile->band_id], tile->row, tile->column}] =
          std::vector<uint8_t>(d, d + tile->data_length);
    }
    EXPECT_EQ(rc, TQ_FINISHED);
    TQ_rastileinfo_free(tile);
    TQ_rasconstraint_free(q);
    TQ_stream_free(s);
    return out;
  }
  std::string count_of(const char* kind, int32_t column) {
    return scalar(std::string("SELECT count(*) FROM VEK.VEK_") + kind + "_" +
                  std::to_string(column));
  }

  std::unique_ptr<Listener> listener_;
  Connection c_;
  TQ_CONNECTION* conn_ = nullptr;  // where the streams of insert, update and read_tiles go
  std::vector<std::string> tables_;
};
VEK_DATABASE_SUITE(RasterLoads);

// The tile (row, col) of band b of image in tw x th tiles: its pixels, zero outside the image.
std::vector<uint8_t> expected_tile(const Image& image, int b, int row, int col, int tw, int th) {
  std::vector<uint8_t> t(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th), 0);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      const int gx = col * tw + x, gy = row * th + y;
      if (gx < image.width && gy < image.height)
        t[static_cast<std::size_t>(y * tw + x)] = image.get(b, gx, gy);
    }
  return t;
}

// The pixels of each tile equal the image's; partial tiles carry their mask behind them.
void expect_tiles(const Tiles& tiles, const Image& image, int tw, int th) {
  const int across = (image.width + tw - 1) / tw, down = (image.height + th - 1) / th;
  ASSERT_EQ(tiles.size(), static_cast<std::size_t>(across * down * image.bands));
  const std::size_t pixels = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th);
  for (int b = 0; b < image.bands; ++b)
    for (int r = 0; r < down; ++r)
      for (int c = 0; c < across; ++c) {
        SCOPED_TRACE(testing::Message() << "band " << b + 1 << " tile " << r << "," << c);
        const auto it = tiles.find({b + 1, r, c});
        ASSERT_NE(it, tiles.end());
        const bool partial = (c + 1) * tw > image.width || (r + 1) * th > image.height;
        ASSERT_EQ(it->second.size(), pixels + (partial ? (pixels + 7) / 8 : 0));
        const std::vector<uint8_t> want = expected_tile(image, b, r, c, tw, th);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), it->second.begin()));
        if (partial) {
          // one bit per pixel that belongs to the image, most significant first
          for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
              const std::size_t i = static_cast<std::size_t>(y * tw + x);
              const bool set = ((it->second[pixels + i / 8] >> (7 - i % 8)) & 1) != 0;
              ASSERT_EQ(set, c * tw + x < image.width && r * th + y < image.height)
                  << x << "," << y;
            }
        }
      }
}

TEST_F(RasterLoads, ImagesReadBackAsTheyWereLoaded) {
  struct Case {
    const char* what;
    int width, height, bands, tw, th, compression;
  };
  // 300 x 200 in 128 x 128 tiles: 3 x 2 tiles, remainders 44 and 72.
  const Case cases[] = {{"one 8-bit band", 300, 200, 1, 128, 128, 0},
                        {"three bands, zlib tiles", 300, 200, 3, 128, 128, 1},
                        {"tiles that fit the image exactly", 256, 128, 2, 64, 64, 0}};
  int row = 0;
  const int32_t column = make_table("RASLOAD_PLAIN");
  for (const char* transport : {"native", "XDR"}) {
    Setting setting("VEKTRANSPORT", transport[0] == 'X' ? transport : nullptr);
    Connection connection;
    ASSERT_EQ(connection.open(listener_->instance(), "vek", password()), 0)
        << connection.error.message;
    conn_ = connection.c;
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << k.what << " over " << transport);
      ++row;
      const Image image(k.width, k.height, k.bands, row);
      Source source{&image};
      Attr attr;
      describe(attr.a, image, &source, k.tw, k.th, k.compression);
      int raster_id = 0;
      ASSERT_EQ(insert("RASLOAD_PLAIN", row, attr.a, &raster_id), 0);
      EXPECT_GT(raster_id, 0);
      EXPECT_EQ(source.next, k.height * k.bands) << "every scanline taken";
      EXPECT_EQ(scalar("SELECT ras FROM VEK.RASLOAD_PLAIN WHERE id = " + std::to_string(row)),
                std::to_string(raster_id));
      expect_tiles(read_tiles("RASLOAD_PLAIN", row, 0), image, k.tw, k.th);
      if (k.compression == 1) {
        // stored deflated: far below the raw bytes of the tiles
        const std::string stored =
            scalar("SELECT sum(length(block_data)) FROM VEK.VEK_BLK_" + std::to_string(column) +
                   " b JOIN VEK.VEK_BND_" + std::to_string(column) +
                   " d ON d.rasterband_id = b.rasterband_id WHERE d.raster_id = " +
                   std::to_string(raster_id));
        EXPECT_LT(std::stoll(stored), int64_t{k.width} * k.height * k.bands / 2);
      }
    }
  }
  conn_ = c_.c;
}

// Level `level` of a pyramid over image's band b as the server builds it: each level halves
// the one below (sizes rounded up); bilinear takes the mean of the valid pixels of each 2 x 2
// block, nearest the first valid one (row by row), rounded to the nearest integer.
struct Level {
  int width = 0, height = 0;
  std::vector<double> v;
  std::vector<uint8_t> valid;
};
Level pyramid_level(const Image& image, int b, int level, bool bilinear) {
  Level l{image.width, image.height, {}, {}};
  for (int y = 0; y < l.height; ++y)
    for (int x = 0; x < l.width; ++x) {
      l.v.push_back(image.get(b, x, y));
      l.valid.push_back(1);
    }
  for (int k = 0; k < level; ++k) {
    Level n{(l.width + 1) / 2, (l.height + 1) / 2, {}, {}};
    for (int y = 0; y < n.height; ++y)
      for (int x = 0; x < n.width; ++x) {
        double sum = 0, first = 0;
        int count = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const int sx = 2 * x + dx, sy = 2 * y + dy;
            if (sx >= l.width || sy >= l.height) continue;
            const std::size_t i = static_cast<std::size_t>(sy * l.width + sx);
            if (l.valid[i] == 0) continue;
            if (count == 0) first = l.v[i];
            sum += l.v[i];
            ++count;
          }
        const double value = count == 0 ? 0 : bilinear ? std::floor(sum / count + 0.5) : first;
        n.v.push_back(value);
        n.valid.push_back(count > 0 ? 1 : 0);
      }
    l = n;
  }
  return l;
}

// The level's tiles hold the pyramid's pixels where they are valid.
void expect_level(const Tiles& tiles, const Image& image, int level, int tw, int th,
                  bool bilinear) {
  for (int b = 0; b < image.bands; ++b) {
    const Level l = pyramid_level(image, b, level, bilinear);
    const int across = (l.width + tw - 1) / tw, down = (l.height + th - 1) / th;
    int wrong = 0;
    for (int r = 0; r < down; ++r)
      for (int c = 0; c < across; ++c) {
        const auto it = tiles.find({b + 1, r, c});
        ASSERT_NE(it, tiles.end())
            << "level " << level << " band " << b + 1 << " tile " << r << "," << c;
        ASSERT_GE(it->second.size(), static_cast<std::size_t>(tw * th));
        for (int y = 0; y < th; ++y)
          for (int x = 0; x < tw; ++x) {
            const int gx = c * tw + x, gy = r * th + y;
            if (gx >= l.width || gy >= l.height) continue;
            const double want = l.v[static_cast<std::size_t>(gy * l.width + gx)];
            if (it->second[static_cast<std::size_t>(y * tw + x)] != want) ++wrong;
          }
      }
    EXPECT_EQ(wrong, 0) << "level " << level << " band " << b + 1;
    EXPECT_EQ(tiles.count({b + 1, down, 0}) + tiles.count({b + 1, 0, across}), 0u)
        << "no more tiles";
  }
}

bool all_empty(const Tiles& tiles) {
  for (const auto& [at, bytes] : tiles)
    if (!bytes.empty()) return false;
  return true;
}

TEST_F(RasterLoads, PyramidLevelsAreTheImageHalvedByTheServer) {
  make_table("RASLOAD_PYRAMID");
  const Image image(1000, 600, 3, 5);
  Source source{&image};
  Attr attr;
  describe(attr.a, image, &source, 128, 128);
  ASSERT_EQ(TQ_rasterattr_set_pyramid_info(attr.a, 3, 0, 2), 0);  // bilinear
  ASSERT_EQ(insert("RASLOAD_PYRAMID", 1, attr.a), 0);
  expect_tiles(read_tiles("RASLOAD_PYRAMID", 1, 0), image, 128, 128);
  for (int level = 1; level <= 3; ++level) {
    SCOPED_TRACE(level);
    expect_level(read_tiles("RASLOAD_PYRAMID", 1, level), image, level, 128, 128, true);
  }
  EXPECT_TRUE(all_empty(read_tiles("RASLOAD_PYRAMID", 1, 4))) << "three levels only";

  // A pyramid-only update: the attribute names the pyramid alone and no callback; the
  // levels are deleted and built again, here with nearest and two levels.
  Attr pyramid;
  ASSERT_EQ(TQ_rasterattr_set_pyramid_info(pyramid.a, 2, 0, 1), 0);
  ASSERT_EQ(update("RASLOAD_PYRAMID", 1, pyramid.a), 0);
  expect_tiles(read_tiles("RASLOAD_PYRAMID", 1, 0), image, 128, 128);
  for (int level = 1; level <= 2; ++level) {
    SCOPED_TRACE(level);
    expect_level(read_tiles("RASLOAD_PYRAMID", 1, level), image, level, 128, 128, false);
  }
  EXPECT_TRUE(all_empty(read_tiles("RASLOAD_PYRAMID", 1, 3))) << "the third level went";
}

TEST_F(RasterLoads, AMosaicPatchesTheRasterAtItsOffset) {
  make_table("RASLOAD_MOSAIC");
  struct Case {
    const char* what;
    int compression;
  };
  for (const Case& k : {Case{"plain tiles", 0}, Case{"zlib tiles", 1}}) {
    SCOPED_TRACE(k.what);
    const int id = k.compression + 1;
    Image truth(300, 200, 2, 3);
    Source base_source{&truth};
    Attr base;
    describe(base.a, truth, &base_source, 128, 128, k.compression);
    ASSERT_EQ(insert("RASLOAD_MOSAIC", id, base.a), 0);
    // 100 x 50 pixels whose first lies 100 right of and 100 below the raster's first:
    // tile column 0 at offset 100, tile row 0 at offset 100; four tiles touched.
    const Image patch(100, 50, 2, 77);
    Source patch_source{&patch};
    Attr mosaic;
    describe(mosaic.a, patch, &patch_source, 128, 128, k.compression, 100, 900);
    ASSERT_EQ(TQ_rasterattr_set_mosaic_mode(mosaic.a, 1), 0);
    ASSERT_EQ(update("RASLOAD_MOSAIC", id, mosaic.a), 0);
    for (int b = 0; b < 2; ++b)
      for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) truth.at(b, 100 + x, 100 + y) = patch.get(b, x, y);
    expect_tiles(read_tiles("RASLOAD_MOSAIC", id, 0), truth, 128, 128);
  }
  // Without mosaic an update replaces the whole image of the raster.
  const Image other(300, 200, 2, 41);
  Source source{&other};
  Attr replace;
  describe(replace.a, other, &source, 128, 128);
  ASSERT_EQ(update("RASLOAD_MOSAIC", 1, replace.a), 0);
  expect_tiles(read_tiles("RASLOAD_MOSAIC", 1, 0), other, 128, 128);
}

// What a load leaves in the column's tables and the business table.
std::string left(const std::string& table, int32_t column) {
  const std::string n = std::to_string(column);
  return scalar("SELECT (SELECT count(*) FROM VEK." + table +
                ") || '/' || (SELECT count(*) FROM VEK.VEK_RAS_" + n +
                ") || '/' || (SELECT count(*) FROM VEK.VEK_BND_" + n +
                ") || '/' || (SELECT count(*) FROM VEK.VEK_BLK_" + n + ")");
}

TEST_F(RasterLoads, AFailedLoadLeavesNothingBehind) {
  const int32_t column = make_table("RASLOAD_FAILS");
  // 1200 x 1200 in 128 x 128 tiles: 100 tiles of 16 KiB, more than one raster buffer.
  const Image image(1200, 1200, 1, 9);
  struct Case {
    const char* what;
    int fail_at, end_at, cut_at, expected;
  };
  const Case cases[] = {{"the callback fails after the first buffer went", 1000, -1, -1, -1},
                        {"the callback fails at once", 0, -1, -1, -1},
                        {"a scanline one byte short", -1, -1, 700, -1},
                        {"the image ends one scanline early", -1, 1199, -1, -295}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Source source{&image};
    source.fail_at = k.fail_at;
    source.end_at = k.end_at;
    source.cut_at = k.cut_at;
    Attr attr;
    describe(attr.a, image, &source, 128, 128);
    ASSERT_EQ(TQ_rasterattr_set_pyramid_info(attr.a, 2, 0, 2), 0);
    EXPECT_EQ(insert("RASLOAD_FAILS", 1, attr.a), k.expected);
    EXPECT_EQ(left("RASLOAD_FAILS", column), "0/0/0/0");
  }
  // the connection goes on: the same row loads now
  Source source{&image};
  Attr attr;
  describe(attr.a, image, &source, 128, 128);
  ASSERT_EQ(insert("RASLOAD_FAILS", 1, attr.a), 0);
  EXPECT_EQ(left("RASLOAD_FAILS", column), "1/1/1/100");
}

TEST_F(RasterLoads, AServerThatDiesMidLoadCommitsNothing) {
  const int32_t column = make_table("RASLOAD_KILLED");
  const Image image(1200, 1200, 1, 4);
  Source source{&image};
  source.kill_at = 1000;
  source.server = c_.c->own->server_pid;
  ASSERT_GT(source.server, 0);
  Attr attr;
  describe(attr.a, image, &source, 128, 128);
  EXPECT_EQ(insert("RASLOAD_KILLED", 1, attr.a), TQ_NET_FAILURE);
  EXPECT_TRUE(vek::test::eventually([&] { return kill(source.server, 0) != 0; }));
  EXPECT_EQ(left("RASLOAD_KILLED", column), "0/0/0/0");
  Connection again;
  ASSERT_EQ(again.open(listener_->instance(), "vek", password()), 0) << again.error.message;
  TQ_table_delete(again.c, "RASLOAD_KILLED");
  tables_.clear();
}

TEST_F(RasterLoads, RasterValuesThatCannotLoadAreRefusedBeforeTheRow) {
  const int32_t column = make_table("RASLOAD_CHECKS");
  const Image image(64, 32, 1);
  Source source{&image};
  static const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    void (*change)(TQ_RASTERATTR*);
    int expected;
  };
  const Case cases[] = {
      {"a read attribute", [](TQ_RASTERATTR* a) { a->for_loading = 0; }, -41},
      {"no callback", [](TQ_RASTERATTR* a) { a->callback = nullptr; }, -41},
      {"no image size", [](TQ_RASTERATTR* a) { a->image_width = 0; }, -41},
      {"no pixel type", [](TQ_RASTERATTR* a) { a->pixel_type = 0; }, -41},
      {"a pyramid alone in an insert",
       [](TQ_RASTERATTR* a) {
         a->callback = nullptr;
         a->image_width = a->image_height = a->tile_width = a->tile_height = 0;
         a->pixel_type = a->band_count = 0;
         ASSERT_EQ(TQ_rasterattr_set_pyramid_info(a, 1, 0, 1), 0);
       },
       -41},
      {"a colour map over two bands",
       [](TQ_RASTERATTR* a) {
         ASSERT_EQ(TQ_rasterattr_set_colormap(a, 1, 0, 2, rgb), 0);
         a->band_count = 2;
       },
       -41},
      {"a colour map with a bilinear pyramid",
       [](TQ_RASTERATTR* a) {
         ASSERT_EQ(TQ_rasterattr_set_colormap(a, 1, 0, 2, rgb), 0);
         ASSERT_EQ(TQ_rasterattr_set_pyramid_info(a, 2, 0, 2), 0);
       },
       -41},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Attr attr;
    describe(attr.a, image, &source, 64, 32);
    k.change(attr.a);
    source.next = 0;
    EXPECT_EQ(insert("RASLOAD_CHECKS", 1, attr.a), k.expected);
    EXPECT_EQ(source.next, 0) << "no pixel asked for";
    EXPECT_EQ(left("RASLOAD_CHECKS", column), "0/0/0/0");
    attr.a->for_loading = 1;
  }
  // the same in buffered write mode: the row goes nowhere
  Attr attr;
  describe(attr.a, image, &source, 64, 32);
  TQ_STREAM* s = nullptr;
  ASSERT_EQ(TQ_stream_create(c_.c, &s), 0);
  char id_name[] = "ID", ras_name[] = "RAS";
  char* names[2] = {id_name, ras_name};
  ASSERT_EQ(TQ_stream_insert_table(s, "RASLOAD_CHECKS", 2, names), 0);
  ASSERT_EQ(TQ_stream_set_write_mode(s, 1), 0);
  int32_t id = 1;
  int16_t ind = 2, ras_ind = 2;
  ASSERT_EQ(TQ_stream_bind_input_column(s, 1, &id, &ind), 0);
  ASSERT_EQ(TQ_stream_bind_input_column(s, 2, attr.a, &ras_ind), 0);
  EXPECT_EQ(TQ_stream_execute(s), TQ_INVALID_STREAM_OPERATION);
  EXPECT_EQ(TQ_stream_flush_buffered_writes(s), 0);
  TQ_stream_free(s);
  EXPECT_EQ(left("RASLOAD_CHECKS", column), "0/0/0/0");
}

TEST_F(RasterLoads, AMaskedImageSendsOnlyTheTilesItCovers) {
  const int32_t column = make_table("RASLOAD_MASKED");
  // 256 x 256 in 128 x 128 tiles: tile (0, 0) holds no pixel of the image, tile (1, 1) has a
  // hole of ten columns, the other two are whole.
  const Image image(256, 256, 1, 2);
  Source source{&image};
  source.inside = [](int x, int y) {
    return !(x < 128 && y < 128) && !(x >= 200 && x < 210 && y >= 128);
  };
  Attr attr;
  describe(attr.a, image, &source, 128, 128);
  ASSERT_EQ(TQ_rasterattr_set_mask_mode(attr.a, 1), 0);
  ASSERT_EQ(insert("RASLOAD_MASKED", 1, attr.a), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM VEK.VEK_BLK_" + std::to_string(column)), "3");
  const Tiles tiles = read_tiles("RASLOAD_MASKED", 1, 0);
  ASSERT_EQ(tiles.size(), 4u);
  EXPECT_TRUE(tiles.at({1, 0, 0}).empty()) << "nothing of the image: not sent";
  constexpr std::size_t kPixels = 128 * 128;
  for (const auto& [r, c] : {std::pair{0, 1}, std::pair{1, 0}}) {
    const std::vector<uint8_t>& t = tiles.at({1, r, c});
    ASSERT_EQ(t.size(), kPixels) << "whole: no mask";
    EXPECT_TRUE(t == expected_tile(image, 0, r, c, 128, 128));
  }
  const std::vector<uint8_t>& holed = tiles.at({1, 1, 1});
  ASSERT_EQ(holed.size(), kPixels + kPixels / 8);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * 128 + x);
      const bool in = source.inside(128 + x, 128 + y);
      ASSERT_EQ(((holed[kPixels + i / 8] >> (7 - i % 8)) & 1) != 0, in) << x << "," << y;
      if (in) {
        ASSERT_EQ(holed[i], image.get(0, 128 + x, 128 + y));
      }
    }
}

TEST_F(RasterLoads, APyramidOfEveryLevelEndsAtOneTile) {
  make_table("RASLOAD_LEVELS");
  // 300 x 200 in 128 x 128 tiles: level 1 is 150 x 100 (two tiles), level 2 75 x 50 (one).
  const Image image(300, 200, 1, 8);
  Source source{&image};
  Attr attr;
  describe(attr.a, image, &source, 128, 128);
  ASSERT_EQ(TQ_rasterattr_set_pyramid_info(attr.a, -1, 0, 1), 0);
  ASSERT_EQ(insert("RASLOAD_LEVELS", 1, attr.a), 0);
  // and again through a pyramid-only update, which has no tile size of its own
  Attr again;
  ASSERT_EQ(TQ_rasterattr_set_pyramid_info(again.a, -1, 0, 1), 0);
  ASSERT_EQ(update("RASLOAD_LEVELS", 1, again.a), 0);
  for (int level = 1; level <= 2; ++level) {
    SCOPED_TRACE(level);
    expect_level(read_tiles("RASLOAD_LEVELS", 1, level), image, level, 128, 128, false);
  }
  EXPECT_TRUE(all_empty(read_tiles("RASLOAD_LEVELS", 1, 3)));
}

}  // namespace

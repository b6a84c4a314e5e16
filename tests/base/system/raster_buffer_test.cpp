// The raster tile buffer: packing and taking out tiles with and without the encoded form, the
// space rule, and the buffer message's bounds, on an in-memory link.
#include "base/system/raster_buffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/system/pixel_type.h"
#include "vek/rb_buffer.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vek::raster::make_word;

// The unique_ptr hands over its pointer by value, and RB_free gets the address of that copy, so
// the owner's own pointer is never changed.
struct BufferFree {
  void operator()(RB_BUFFER* b) const { RB_free(&b); }
};
using Buffer = std::unique_ptr<RB_BUFFER, BufferFree>;

Buffer make_buffer(int size) {
  RB_BUFFER* b = nullptr;
  EXPECT_EQ(RB_init(&b, size), 0);
  return Buffer(b);
}

// The result points into data, which therefore has to live and keep its size until the tile is
// packed. The fixed row, column and level are compared again in the header checks below.
TQ_RASTILEINFO tile_of(Bytes& data, int word, int pixel_count, int band = 7) {
  TQ_RASTILEINFO t{};
  std::memcpy(t.tag, "TiE", 4);
  t.band_id = band;
  t.pixel_type = word;
  t.row = 3;
  t.column = 4;
  t.level = 1;
  t.pixel_data = data.data();
  t.data_length = static_cast<std::int32_t>(data.size());
  t.pixel_count = pixel_count;
  return t;
}

// A message link over one byte string: longs as 4 host-order bytes, blocks raw, and a log of
// the operations.
class MemoryLink : public vek::raster::TileLink {
 public:
  // The log gets one letter for a long, B with the length for a block and F for a flush, so a test
  // can compare the whole order of operations with one string.
  int write_long(std::int32_t v) override {
    log += "L";
    append(&v, 4);
    return 0;
  }
  int write_block(const void* data, int length) override {
    log += "B" + std::to_string(length);
    append(data, static_cast<std::size_t>(length));
    return 0;
  }
  int flush() override {
    log += "F";
    return 0;
  }
  int read_long(std::int32_t& v) override { return take(&v, 4); }
  int read_block(void* data, int length) override {
    return take(data, static_cast<std::size_t>(length));
  }
  void put_long(std::int32_t v) { append(&v, 4); }
  void put_bytes(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }

  Bytes bytes;
  std::size_t read_at = 0;
  std::string log;

 private:
  void append(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    bytes.insert(bytes.end(), c, c + n);
  }
  int take(void* p, std::size_t n) {
    // read_at never passes the size, so the subtraction cannot wrap. A read that asks for too much
    // fails without moving the position or touching the target, which is how a cut message shows.
    if (bytes.size() - read_at < n) return -1;
    std::memcpy(p, bytes.data() + read_at, n);
    read_at += n;
    return 0;
  }
};

Bytes zlib(const Bytes& in) {
  // compressBound gives the most that compress can need for this input; the vector is then cut to
  // the size actually written.
  Bytes out(compressBound(in.size()));
  uLongf size = out.size();
  EXPECT_EQ(compress(out.data(), &size, in.data(), in.size()), Z_OK);
  out.resize(size);
  return out;
}

TEST(RasterBuffer, SpaceRuleCountsHeaderAndDeflateReserve) {
  Buffer b = make_buffer(128);
  // 28 header bytes and 100 data bytes fill the 128 exactly. After that even one byte, needing 29,
  // gets -3001 and leaves the tile count alone.
  Bytes hundred(100, 1), one(1, 2);
  TQ_RASTILEINFO t = tile_of(hundred, make_word(64, 0), 100);
  EXPECT_EQ(RB_put_tile(b.get(), &t, 0), 0);
  TQ_RASTILEINFO u = tile_of(one, make_word(64, 0), 1);
  EXPECT_EQ(RB_put_tile(b.get(), &u, 0), -3001);
  EXPECT_EQ(RB_get_num_tiles(b.get()), 1);

  // 1000 bytes to compress reserve 1022 + 28 bytes, however well they compress.
  Bytes thousand(1000, 0);
  for (const int size : {1049, 1050}) {
    SCOPED_TRACE(size);
    Buffer c = make_buffer(size);
    TQ_RASTILEINFO z = tile_of(thousand, make_word(64, 1), 1000);
    EXPECT_EQ(RB_put_tile(c.get(), &z, 1), size == 1049 ? -3001 : 0);
    // Not encoding, the reserve is not taken.
    EXPECT_EQ(RB_put_tile(c.get(), &z, 0), size == 1049 ? 0 : -3001);
  }

  Buffer none = make_buffer(0);
  EXPECT_EQ(RB_put_tile(none.get(), &u, 0), -3001);
}

TEST(RasterBuffer, PutRefusesBadTilesAndEmptyTilesPackNothing) {
  Buffer b = make_buffer(256);
  Bytes data(8, 0);
  struct Case {
    const char* what;
    int band;
    int word;
    int length;
    int pixels;
    bool null_data;
    int encode;
    int expected;
  };
  // With length 0 the put succeeds without looking at the null pointer. The compression code is
  // checked even when not encoding. Five 16-bit pixels would need 10 bytes where 8 are given.
  const Case cases[] = {
      {"band id 0", 0, make_word(64, 0), 8, 8, false, 0, -246},
      {"negative length", 7, make_word(64, 0), -1, 8, false, 0, -66},
      {"zero length packs nothing", 7, make_word(64, 0), 0, 0, false, 0, 0},
      {"zero length, no data", 7, make_word(64, 0), 0, 0, true, 0, 0},
      {"null data", 7, make_word(64, 0), 8, 8, true, 0, -65},
      {"compression code 2", 7, make_word(64, 2), 8, 8, false, 0, -316},
      {"compression code 63, encoding", 7, make_word(128, 63), 8, 4, false, 1, -316},
      {"more 16-bit pixels than data", 7, make_word(128, 0), 8, 5, false, 1, -66},
      {"negative pixel count", 7, make_word(256, 1), 8, -1, false, 1, -66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQ_RASTILEINFO t = tile_of(data, c.word, c.pixels, c.band);
    // Replaces the length taken from the vector, so a case can state one that is zero or negative
    // while the vector keeps its 8 bytes.
    t.data_length = c.length;
    if (c.null_data) t.pixel_data = nullptr;
    EXPECT_EQ(RB_put_tile(b.get(), &t, c.encode), c.expected);
  }
  // The buffer is shared by the cases, so a tile left behind by one of them would show here.
  EXPECT_EQ(RB_get_num_tiles(b.get()), 0);
  EXPECT_EQ(RB_is_empty(b.get()), 1);
  TQ_RASTILEINFO t = tile_of(data, make_word(64, 0), 8);
  EXPECT_EQ(RB_put_tile(nullptr, &t, 0), -65);
  EXPECT_EQ(RB_put_tile(b.get(), nullptr, 0), -65);
}

TEST(RasterBuffer, EncodedTilesTravelBigEndianAndDecodeToWhatWasPacked) {
  Buffer b = make_buffer(512);
  const std::uint16_t pixels[3] = {0x1234, 0xABCD, 0x00FF};
  // Three 16-bit pixels take 6 bytes and two mask bytes follow. Encoding must swap the pixels and
  // leave the mask bytes as they are.
  Bytes data(8);
  std::memcpy(data.data(), pixels, 6);
  data[6] = 0xA1;  // mask bytes behind the pixels
  data[7] = 0xB2;
  TQ_RASTILEINFO t = tile_of(data, make_word(129, 0), 3);
  ASSERT_EQ(RB_put_tile(b.get(), &t, 1), 0);
  // Packed twice so that one copy can be taken out decoded and the other as stored.
  ASSERT_EQ(RB_put_tile(b.get(), &t, 1), 0);

  // Header: length, band, word, pixel count, row, column, level; then the encoded data.
  std::int32_t header[7];
  // The header longs are in host order, unlike the pixel data behind them, so they can be copied
  // straight into an array.
  std::memcpy(header, b->tiles, 28);
  EXPECT_EQ(header[0], 8);
  EXPECT_EQ(header[1], 7);
  EXPECT_EQ(header[2], make_word(129, 0));
  EXPECT_EQ(header[3], 3);
  EXPECT_EQ(header[4], 3);
  EXPECT_EQ(header[5], 4);
  EXPECT_EQ(header[6], 1);
  EXPECT_EQ(Bytes(b->tiles + 28, b->tiles + 36),
            (Bytes{0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0xA1, 0xB2}));

  // Packing leaves the cursor behind the last tile. Setting it back to the start lets the same
  // buffer be read, with its tile count of 2 still in place.
  b->cursor = b->tiles;
  Bytes out(512, 0xEE);
  TQ_RASTILEINFO got{};
  got.pixel_data = out.data();
  ASSERT_EQ(RB_get_tile(b.get(), &got, 1), 0);
  EXPECT_EQ(got.data_length, 8);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), data);
  EXPECT_EQ(got.band_id, 7);
  EXPECT_EQ(got.pixel_count, 3);
  EXPECT_EQ(got.level, 1);
  // Without decoding, the bytes come out in their stored big-endian form.
  ASSERT_EQ(RB_get_tile(b.get(), &got, 0), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8),
            (Bytes{0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0xA1, 0xB2}));
  // Both tiles are taken, so a third call gives -3002 and resets the length left from the call
  // before.
  EXPECT_EQ(RB_get_tile(b.get(), &got, 1), -3002);
  EXPECT_EQ(got.data_length, 0);
}

TEST(RasterBuffer, CompressedTileCarriesItsCompressedLength) {
  Buffer b = make_buffer(4096);
  Bytes data(1000);
  // Twenty runs of 50 equal bytes, which deflate packs into far less than the 100 bytes allowed
  // below.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i / 50);
  for (const int type : {64, 258}) {
    SCOPED_TRACE(type);
    RB_reset(b.get());
    // Both types describe the same 1000 bytes: 1000 pixels of one byte or 250 of four.
    TQ_RASTILEINFO t = tile_of(data, make_word(type, 1), type == 64 ? 1000 : 250);
    ASSERT_EQ(RB_put_tile(b.get(), &t, 1), 0);
    std::int32_t stored = 0;
    std::memcpy(&stored, b->tiles, 4);
    EXPECT_LT(stored, 100);
    // The cursor moves by the compressed size; the larger space demanded before compressing is not
    // used up.
    EXPECT_EQ(b->cursor - b->tiles, 28 + stored);

    // The stored bytes are one zlib stream of the encoded tile.
    Bytes image = data;
    if (type == 258) {
      // Each 4-byte pixel is reversed to get its big-endian form. As 50 is not a multiple of 4,
      // some pixels span two runs, such as 0, 0, 1, 1 at byte 48, and there the order matters.
      for (std::size_t i = 0; i < image.size(); i += 4) std::reverse(&image[i], &image[i + 4]);
    }
    Bytes inflated(2000);
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, b->tiles + 28, static_cast<uLong>(stored)), Z_OK);
    inflated.resize(size);
    EXPECT_EQ(inflated, image);

    b->cursor = b->tiles;
    Bytes out(4096);
    TQ_RASTILEINFO got{};
    got.pixel_data = out.data();
    ASSERT_EQ(RB_get_tile(b.get(), &got, 1), 0);
    // The length comes back as that of the inflated data, not the stored one.
    EXPECT_EQ(got.data_length, 1000);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 1000), data);
  }
}

TEST(RasterBuffer, SendWritesHeaderLongsAndDataBlocks) {
  Buffer b = make_buffer(256);
  RB_set_last(b.get());
  MemoryLink empty;
  ASSERT_EQ(vek::raster::send_buffer(*b, empty), 0);
  // Error, last flag and tile count are sent even without a tile, and then the link is flushed.
  EXPECT_EQ(empty.log, "LLLF");
  const std::int32_t three[3] = {0, 1, 0};
  EXPECT_EQ(empty.bytes, Bytes(reinterpret_cast<const unsigned char*>(three),
                               reinterpret_cast<const unsigned char*>(three) + 12));

  // Also clears the last flag set above, as the receiving side confirms with 0 below.
  RB_reset(b.get());
  Bytes a(10, 1), c(3, 2);
  TQ_RASTILEINFO ta = tile_of(a, make_word(64, 0), 10);
  TQ_RASTILEINFO tc = tile_of(c, make_word(64, 0), 3);
  ASSERT_EQ(RB_put_tile(b.get(), &ta, 0), 0);
  ASSERT_EQ(RB_put_tile(b.get(), &tc, 0), 0);
  RB_set_error(b.get(), -294);
  MemoryLink two;
  ASSERT_EQ(vek::raster::send_buffer(*b, two), 0);
  // Three longs for the buffer, then for each tile seven header longs and one data block, with a
  // single flush at the very end.
  EXPECT_EQ(two.log, "LLLLLLLLLLB10LLLLLLLB3F");

  Buffer r = make_buffer(256);
  // The link still holds what was just written and its read position is 0, so the same object
  // serves as the incoming side.
  ASSERT_EQ(vek::raster::receive_buffer(*r, two), 0);
  EXPECT_EQ(RB_get_error(r.get()), -294);
  EXPECT_EQ(RB_is_last(r.get()), 0);
  ASSERT_EQ(RB_get_num_tiles(r.get()), 2);
  // The received tiles are laid out as the packed ones were: two headers of 28 bytes and 10 + 3
  // data bytes, 69 in all.
  EXPECT_EQ(std::memcmp(r->tiles, b->tiles, 28 * 2 + 13), 0);
}

// A message that would pass the receiver's tile area is refused with -10 and leaves no tile
// to take out.
TEST(RasterBuffer, ReceiveRefusesMessagesThatPassTheTileArea) {
  struct Case {
    const char* what;
    std::int32_t count;
    std::vector<std::int32_t> lengths;
  };
  // The area is 100 bytes. Four headers alone take 112. One tile with 73 data bytes makes 101, and
  // so do two tiles with 10 and 35. The huge count times 28 does not fit 32 bits, so it must be
  // refused without relying on that product.
  const Case cases[] = {
      {"negative tile count", -1, {}},
      {"more tile headers than the area holds", 4, {0, 0, 0, 0}},
      {"huge tile count", 0x7FFFFFFF, {}},
      {"negative data length", 1, {-5}},
      {"data past the end", 1, {100 - 28 + 1}},
      {"second tile past the end", 2, {10, 100 - 56 - 10 + 1}},
      {"message ends early", 2, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryLink link;
    link.put_long(0);
    link.put_long(0);
    link.put_long(c.count);
    for (const std::int32_t length : c.lengths) {
      link.put_long(length);
      for (int i = 0; i < 6; ++i) link.put_long(1);
      // The promised data is really there, so the cases that pass the end fail on the bound and
      // not because the message ran out.
      if (length > 0) link.put_bytes(Bytes(static_cast<std::size_t>(length), 0x33));
    }
    Buffer r = make_buffer(100);
    EXPECT_EQ(vek::raster::receive_buffer(*r, link), -10);
    EXPECT_EQ(RB_get_num_tiles(r.get()), 0);
  }
  MemoryLink exact;
  exact.put_long(0);
  exact.put_long(1);
  exact.put_long(1);
  // 28 + 72 is exactly 100: the largest single tile the area holds must still be accepted.
  exact.put_long(72);
  for (int i = 0; i < 6; ++i) exact.put_long(1);
  exact.put_bytes(Bytes(72, 0x33));
  Buffer r = make_buffer(100);
  EXPECT_EQ(vek::raster::receive_buffer(*r, exact), 0);
  EXPECT_EQ(RB_get_num_tiles(r.get()), 1);
}

// Received tiles whose contents do not fit: nothing is written past the buffer size into the
// caller's data area.
TEST(RasterBuffer, GetTileNeverWritesPastTheBufferSize) {
  constexpr int kSize = 256;
  const Bytes big(3 * kSize, 0x5A);
  // 768 equal bytes compress to far less than 256, so the message fits the receiving buffer and
  // the trouble starts when the tile is inflated.
  const Bytes packed = zlib(big);
  struct Case {
    const char* what;
    int word;
    int pixel_count;
    Bytes data;
    int expected;
  };
  // Three 4-byte pixels need 12 bytes where 8 are given. 0x42 cannot begin a zlib stream, since
  // the low four bits of the first byte must be 8 for deflate. An unknown compression code has its
  // own result, -316.
  const Case cases[] = {
      {"inflates past the buffer size, bytes", make_word(64, 1), 0, packed, -1},
      {"inflates past the buffer size, shorts", make_word(128, 1), 2, packed, -1},
      {"pixel count beyond the data", make_word(256, 0), 3, Bytes(8, 1), -1},
      {"negative pixel count", make_word(256, 0), -3, Bytes(8, 1), -1},
      {"not a zlib stream", make_word(64, 1), 0, Bytes(16, 0x42), -1},
      {"compression code 5", make_word(64, 5), 0, Bytes(8, 1), -316},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryLink link;
    link.put_long(0);
    link.put_long(0);
    link.put_long(1);
    link.put_long(static_cast<std::int32_t>(c.data.size()));
    link.put_long(7);
    link.put_long(c.word);
    link.put_long(c.pixel_count);
    for (int i = 0; i < 3; ++i) link.put_long(0);
    link.put_bytes(c.data);
    Buffer r = make_buffer(kSize);
    // Receiving looks at counts and lengths, not at contents, so these messages are accepted and
    // the refusal comes when the tile is taken out.
    ASSERT_EQ(vek::raster::receive_buffer(*r, link), 0);
    // One byte more than the buffer size, filled with a known value: if it changes, the call wrote
    // past the size the caller has to provide.
    Bytes out(kSize + 1, 0xEE);
    TQ_RASTILEINFO got{};
    got.pixel_data = out.data();
    EXPECT_EQ(RB_get_tile(r.get(), &got, 1), c.expected);
    EXPECT_EQ(out[kSize], 0xEE);
    EXPECT_EQ(got.data_length, 0);
  }
}

}  // namespace

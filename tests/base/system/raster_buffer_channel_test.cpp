// Raster buffers over a real channel on a socket pair: mixed compressed and uncompressed
// tiles of several pixel types, buffer after buffer, and forged messages the receiver refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/system/pixel_type.h"
#include "channel_pair.h"
#include "vek/rb_buffer.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vek::raster::make_word;

// RB_free takes the address of a pointer. It gets that of the local parameter, so whatever it
// stores there does not reach the unique_ptr.
struct BufferFree {
  void operator()(RB_BUFFER* b) const { RB_free(&b); }
};
using Buffer = std::unique_ptr<RB_BUFFER, BufferFree>;

Buffer make_buffer(int size) {
  RB_BUFFER* b = nullptr;
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_EQ(RB_init(&b, size), 0);
  return Buffer(b);
}

struct SentTile {
  int word;
  int pixel_count;
  Bytes data;  // memory form, mask bytes behind the pixels
  int row, column;
};

// Tiles of every width, compressed and not, some with mask bytes, one too random to shrink.
std::vector<SentTile> make_tiles() {
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<SentTile> tiles;
  const struct {
    int type, code, pixels, mask;
  } kinds[] = {{64, 0, 4096, 0},  {128, 1, 2048, 512}, {129, 0, 1000, 125}, {256, 1, 1024, 0},
               {258, 0, 512, 64}, {512, 1, 700, 88},   {8, 1, 8192, 0},     {32, 0, 999, 0},
               {128, 1, 3000, 0}, {65, 1, 5000, 0}};
  int position = 0;
  for (int round = 0; round < 3; ++round) {
    for (const auto& k : kinds) {
      int depth = 0;
      // The depth is in bits per pixel and is looked up in the library's own table, so the test
      // keeps no second list of pixel sizes.
      for (const auto& info : vek::raster::kPixelTypes) {
        if (info.type == k.type) depth = info.depth;
      }
      // Thirty tiles get positions in rows of five, so no two share the same row and column and a
      // swapped pair would be noticed.
      SentTile t{make_word(k.type, k.code), k.pixels, {}, position / 5, position % 5};
      ++position;
      // Pixel bits are rounded up to whole bytes before the mask bytes are added: 1000 pixels of
      // 16 bits and 125 mask bytes make 2125.
      t.data.resize(static_cast<std::size_t>((k.pixels * depth + 7) / 8 + k.mask));
      for (std::size_t i = 0; i < t.data.size(); ++i) {
        // Smooth for most, noise for the last kind so that deflate cannot shrink it.
        t.data[i] =
            k.type == 65
                ? static_cast<unsigned char>(rng())
                : static_cast<unsigned char>(
                      std::lround(100 + 50 * std::sin(static_cast<double>(i) / 300)) + round);
      }
      tiles.push_back(std::move(t));
    }
  }
  return tiles;
}

// The result points into the tile's data instead of copying it, so the tile must outlive it and
// must not be resized meanwhile.
TQ_RASTILEINFO info_of(SentTile& t) {
  TQ_RASTILEINFO info{};
  // Four bytes are copied, so the terminating zero of the string goes along.
  std::memcpy(info.tag, "TiE", 4);
  info.band_id = 11;
  info.pixel_type = t.word;
  info.row = t.row;
  info.column = t.column;
  info.level = 2;
  info.pixel_data = t.data.data();
  info.data_length = static_cast<std::int32_t>(t.data.size());
  info.pixel_count = t.pixel_count;
  return info;
}

TEST(RasterBufferChannel, MixedTilesArriveAsTheyWereSentBufferAfterBuffer) {
  std::vector<SentTile> tiles = make_tiles();
  vek::test::ChannelPair pair;
  ASSERT_NE(pair.writer, nullptr);
  ASSERT_NE(pair.reader, nullptr);
  constexpr int kSize = 24 * 1024;

  int sent_buffers = 0;
  // The sender needs its own thread: a socket holds a limited amount of data, so a send can block
  // until the other side reads.
  std::thread sender([&] {
    Buffer out = make_buffer(kSize);
    RB_reset(out.get());
    for (SentTile& t : tiles) {
      TQ_RASTILEINFO info = info_of(t);
      int rc = RB_put_tile(out.get(), &info, 1);
      // -3001 means the tile does not fit in the space left. The buffer is sent and emptied, then
      // the same tile is packed again, which keeps the order. If the buffer had held no tile, a
      // second try could not succeed either, hence the check.
      if (rc == -3001) {
        ASSERT_GT(RB_get_num_tiles(out.get()), 0) << "a tile larger than an empty buffer";
        ASSERT_EQ(RB_send_buffer(out.get(), pair.writer), 0);
        ++sent_buffers;
        RB_reset(out.get());
        rc = RB_put_tile(out.get(), &info, 1);
      }
      ASSERT_EQ(rc, 0);
    }
    // The flag goes on the buffer that still holds the final tiles, and the receiving loop ends on
    // it, so it must be set before this last send.
    RB_set_last(out.get());
    ASSERT_EQ(RB_send_buffer(out.get(), pair.writer), 0);
    ++sent_buffers;
  });

  // The same size as the sender's buffer, so whatever the sender could pack fits the tile area
  // here.
  Buffer in = make_buffer(kSize);
  Bytes area(kSize);
  std::size_t next = 0;
  int received_buffers = 0;
  for (;;) {
    RB_reset(in.get());
    ASSERT_EQ(RB_receive_buffer(in.get(), pair.reader), 0);
    ++received_buffers;
    ASSERT_EQ(RB_get_error(in.get()), 0);
    while (!RB_is_empty(in.get())) {
      // Checked before tiles[next] is read, in case more tiles arrive than were sent.
      ASSERT_LT(next, tiles.size());
      SCOPED_TRACE(testing::Message() << "tile " << next);
      TQ_RASTILEINFO got{};
      got.pixel_data = area.data();
      ASSERT_EQ(RB_get_tile(in.get(), &got, 1), 0);
      const SentTile& want = tiles[next++];
      EXPECT_EQ(got.pixel_type, want.word);
      EXPECT_EQ(got.band_id, 11);
      EXPECT_EQ(got.row, want.row);
      EXPECT_EQ(got.column, want.column);
      EXPECT_EQ(got.level, 2);
      EXPECT_EQ(got.pixel_count, want.pixel_count);
      // The length reported is that of the decoded data, also for a tile that travelled
      // compressed. It is asserted because the next line uses it as a range.
      ASSERT_EQ(got.data_length, static_cast<std::int32_t>(want.data.size()));
      EXPECT_EQ(Bytes(area.begin(), area.begin() + got.data_length), want.data);
    }
    // Tested after the tiles are taken out, since the last buffer can carry tiles too.
    if (RB_is_last(in.get())) break;
  }
  // The join must come before sent_buffers is read below: the other thread writes it without a
  // lock.
  sender.join();
  EXPECT_EQ(next, tiles.size());
  EXPECT_EQ(received_buffers, sent_buffers);
  EXPECT_GT(sent_buffers, 2);
}

// Forged messages on the raw end of the pair: what would pass the tile area gives -10.
TEST(RasterBufferChannel, ReceiveRefusesForgedCountsAndLengths) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> longs;
    int expected;
  };
  // A message starts with error, last flag and tile count; a tile header has seven longs. The
  // buffer holds 96 bytes, so ten headers (280 bytes) or one header with 100 data bytes pass it.
  // In the fourth case the first header promises 4 bytes that never come.
  const Case cases[] = {
      {"tile count past the area", {0, 1, 10}, -10},
      {"negative tile count", {0, 1, -2}, -10},
      {"data length past the area", {0, 0, 1, 100, 1, 0, 0, 0, 0, 0}, -10},
      {"peer closes in the middle", {0, 0, 2, 4, 1, 0, 0, 0, 0, 0}, -10},
      {"empty last buffer", {-294, 1, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vek::test::SocketPair sockets;
    CHANNEL* reader = CH_create(0, 0, &sockets.a);
    ASSERT_NE(reader, nullptr);
    std::vector<std::uint8_t> bytes;
    for (const std::int32_t v : c.longs) vek::test::put32(bytes, v);
    sockets.send_b(bytes);
    // The messages are at most 40 bytes, so they can be sent before anyone reads. Closing this end
    // makes a cut message end instead of leaving the receiver waiting.
    sockets.close_b();
    Buffer in = make_buffer(96);
    EXPECT_EQ(RB_receive_buffer(in.get(), reader), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(RB_get_num_tiles(in.get()), 0);
    } else {
      // The error in the message is data for the caller to ask for; the receive call itself
      // returns 0.
      EXPECT_EQ(RB_get_error(in.get()), -294);
      EXPECT_EQ(RB_is_last(in.get()), 1);
      EXPECT_EQ(RB_is_empty(in.get()), 1);
    }
    CH_destroy(reader);
  }
}

TEST(RasterBufferChannel, EmptyLastBufferSendsThreeLongs) {
  vek::test::SocketPair sockets;
  CHANNEL* writer = CH_create(0, 0, &sockets.a);
  ASSERT_NE(writer, nullptr);
  Buffer out = make_buffer(64);
  RB_set_last(out.get());
  ASSERT_EQ(RB_send_buffer(out.get(), writer), 0);
  std::vector<std::uint8_t> expected;
  // Error 0, last flag 1, tile count 0, and nothing after them: the comparison covers everything
  // that was sent.
  for (const std::int32_t v : {0, 1, 0}) vek::test::put32(expected, v);
  EXPECT_EQ(sockets.drain_b(), expected);
  sockets.close_b();
  EXPECT_EQ(RB_send_buffer(nullptr, writer), -65);
  CH_destroy(writer);
}

}  // namespace

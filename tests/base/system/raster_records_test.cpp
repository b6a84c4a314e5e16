// Raster columns, bands, attributes and constraints across a channel, on the socket and the
// XDR transport alike: what the receiver keeps of its own record, how a column's coordinate
// reference is made or released as the sender says, and lists that exceed the reader's room.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/system/channel.h"
#include "base/system/xdr_raster.h"
#include "channel_pair.h"
#include "vek/channel_raster.h"
#include "vek/tqs_validate.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::SocketPair;

// N is deduced from the array, so a bare pointer does not compile and the bound is the field's
// real size. Text that is too long is cut to N - 1 characters and stays terminated.
template <std::size_t N>
void put(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

// A writer and a reader channel of one communication type on a socket pair.
class RasterChannel : public testing::TestWithParam<int> {
 protected:
  // Writer and reader sit on opposite ends of the pair and share the communication type under
  // test. A fatal failure here keeps the test body from running with a null channel.
  void SetUp() override {
    writer_ = CH_create(GetParam(), 0, &sockets_.a);
    reader_ = CH_create(GetParam(), 0, &sockets_.b);
    ASSERT_NE(writer_, nullptr);
    ASSERT_NE(reader_, nullptr);
  }
  void TearDown() override {
    CH_destroy(writer_);
    CH_destroy(reader_);
  }
  // The pair is a member, so it outlives TearDown: both channels are destroyed while the sockets
  // they were created on still exist.
  SocketPair sockets_;
  CHANNEL* writer_ = nullptr;
  CHANNEL* reader_ = nullptr;
};

// The caller owns the result and releases it with free_coordref. The text gets its own calloc
// block because free_coordref hands srtext to std::free; with a null text the field stays as
// SgCoordRefCreate left it. Returns null when the create fails.
COORDREF* new_coordref(double units, const char* text) {
  COORDREF* c = nullptr;
  if (SgCoordRefCreate(&c) != SG_SUCCESS) return nullptr;
  SgCoordRefSetXY(c, -100, -200, units);
  if (text != nullptr) {
    c->srtext = static_cast<char*>(std::calloc(SG_COORDREF_TEXT_SIZE, 1));
    std::snprintf(c->srtext, SG_COORDREF_TEXT_SIZE, "%s", text);
  }
  return c;
}

// Also used on a reference that the reader made, so that one's text must come from the malloc
// family too. The text goes first, since c cannot be read once SgCoordRefFree has run.
void free_coordref(COORDREF* c) {
  if (c == nullptr) return;
  std::free(c->srtext);
  SgCoordRefFree(c);
}

// The record starts zeroed, which leaves coordref null: a test that wants a reference sets it
// afterwards and keeps ownership of it.
TQ_RASCOLINFO column(int id, const char* table) {
  TQ_RASCOLINFO c{};
  std::memcpy(c.tag, "sAr", 4);  // the sender's tag never replaces the receiver's
  c.raster_column_id = id, c.minimum_id = 1, c.privileges = 30, c.raster_column_mask = 0x100000;
  put(c.table_name, table);
  put(c.raster_column, "IMAGE");
  put(c.owner, "GIS");
  return c;
}

// The receiver starts as the mirror image of the sender: the column sent with a reference lands
// where none exists, and the one sent without lands where one does. One list read thus covers
// making and releasing, and the single read afterwards covers a reference on both sides.
TEST_P(RasterChannel, ColumnCoordinateReferencesAreMadeOrReleasedAsTheSenderSays) {
  COORDREF* sent_ref = new_coordref(1000, "PROJCS[\"x\"]");
  TQ_RASCOLINFO sent[2] = {column(4, "PARCELS"), column(5, "ROADS")};
  sent[0].coordref = sent_ref;  // only the first column has one
  ASSERT_EQ(CH_write_rastercolumn_list(writer_, sent, 2), 0);
  ASSERT_EQ(CH_flush(writer_), 0);

  // The receiver's first record has no reference, its second one has.
  TQ_RASCOLINFO got[2]{};
  // Four bytes are the three letters and the terminator that EXPECT_STREQ relies on.
  std::memcpy(got[0].tag, "RaS", 4), std::memcpy(got[1].tag, "RaS", 4);
  // The test keeps no other pointer to this reference and does not free it itself: the read has to
  // release it and leave null in its place.
  got[1].coordref = new_coordref(1, "GEOGCS");
  std::int32_t count = 0;
  ASSERT_EQ(CH_read_rastercolumn_list(reader_, got, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(got[0].tag, "RaS");
  EXPECT_STREQ(got[1].tag, "RaS");
  EXPECT_EQ(got[0].raster_column_id, 4);
  EXPECT_STREQ(got[0].table_name, "PARCELS");
  EXPECT_EQ(got[1].raster_column_mask, 0x100000);
  ASSERT_NE(got[0].coordref, nullptr);
  EXPECT_EQ(got[0].coordref->xyunits, 1000);
  EXPECT_STREQ(got[0].coordref->srtext, "PROJCS[\"x\"]");
  EXPECT_NE(ZirCoordRefIsActive(got[0].coordref), 0);
  EXPECT_EQ(got[1].coordref, nullptr);  // released, not the first one's

  // A single column: the receiver keeps its own reference and fills it.
  COORDREF* own = got[0].coordref;
  // sent[0].coordref is sent_ref, so this changes what goes out next. The receiver still holds
  // 1000, so finding 50 at the same address proves that the second read filled the old object.
  sent[0].coordref->xyunits = 50;
  ASSERT_EQ(CH_write_rastercolumn(writer_, &sent[0]), 0);
  ASSERT_EQ(CH_flush(writer_), 0);
  ASSERT_EQ(CH_read_rastercolumn(reader_, &got[0]), 0);
  EXPECT_EQ(got[0].coordref, own);
  EXPECT_EQ(own->xyunits, 50);
  // own and got[0].coordref are the same object, so it is freed once.
  free_coordref(own);
  free_coordref(sent_ref);
}

// Both sides start with stats and dirty set. A null stats and a dirty of 0 afterwards can
// therefore come neither from copying the sender's record nor from leaving the receiver's alone.
TEST_P(RasterChannel, BandsArriveWithoutOwnedPartsAndKeepTheReceiversTagAndConnection) {
  TQS_RASBAND_STATS stats{};
  TQS_RASBAND_COLORMAP colormap{};
  TQ_RASBANDINFO sent[2]{};
  for (int i = 0; i < 2; ++i) {
    std::memcpy(sent[i].tag, "dNb", 4);
    sent[i].band_id = 20 + i, sent[i].band_number = i + 1, sent[i].raster_column_id = 7;
    sent[i].band_flags = 0x8000 | 0x2000, sent[i].pixel_type = 64 << 16;
    sent[i].extent = TQ_ENVELOPE{1, 2, 3, 4};
    sent[i].stats = &stats, sent[i].colormap = &colormap, sent[i].dirty = 3;
    put(sent[i].band_name, i == 0 ? "red" : "green");
  }
  ASSERT_EQ(CH_write_rasterband_list(writer_, sent, 2), 0);
  // The single band follows the list in the same flush, so the reader must stop exactly at the
  // list's end to find it.
  ASSERT_EQ(CH_write_rasterband(writer_, &sent[1]), 0);
  ASSERT_EQ(CH_flush(writer_), 0);

  // The address of this int serves as a mark to compare; the test does not read a connection
  // through it.
  int connection = 0;
  TQS_RASBAND_STATS own_stats{};
  TQ_RASBANDINFO got[3]{};
  for (auto& g : got) {
    std::memcpy(g.tag, "BnD", 4);
    g.connection = reinterpret_cast<TQ_CONNECTION*>(&connection);
    // own_stats lives on the stack, so the read may drop this pointer but must not free it.
    g.stats = &own_stats, g.dirty = 1;
  }
  std::int32_t count = 0;
  ASSERT_EQ(CH_read_rasterband_list(reader_, got, &count), 0);
  ASSERT_EQ(CH_read_rasterband(reader_, &got[2]), 0);
  EXPECT_EQ(count, 2);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(got[i].tag, "BnD");
    // The ids come out as 20, 21, 21: the third slot holds the single band, which repeats sent[1].
    EXPECT_EQ(got[i].band_id, 20 + (i == 0 ? 0 : 1));
    EXPECT_EQ(got[i].band_flags, 0x8000 | 0x2000);
    EXPECT_EQ(got[i].extent.maxy, 4);
    EXPECT_EQ(got[i].stats, nullptr);
    EXPECT_EQ(got[i].colormap, nullptr);
    EXPECT_EQ(got[i].dirty, 0);
    EXPECT_EQ(got[i].connection, reinterpret_cast<TQ_CONNECTION*>(&connection));
  }
  EXPECT_STREQ(got[1].band_name, "green");
}

TEST_P(RasterChannel, LoadAttributeCarriesWhatTheServerNeedsAndNoPointers) {
  char colormap[10] = {};
  TQ_RASTERATTR sent{};
  sent.for_loading = 1, sent.raster_id = 9, sent.tile_width = 128, sent.tile_height = 64;
  sent.image_width = 1000, sent.image_height = 600, sent.band_count = 3, sent.pixel_type = 64;
  sent.compression_type = 1, sent.max_level = 4, sent.colormap_length = 10;
  // Both pointers hold a real address at the sender while got starts zeroed, so the nulls expected
  // below show that no address crosses the channel. The length of 10 still arrives.
  sent.colormap = colormap, sent.user_data = colormap;
  // Halves have an exact binary form, so maxx can be compared with EXPECT_EQ and needs no
  // tolerance.
  sent.extent = TQ_ENVELOPE{0.5, 1.5, 999.5, 600.5};
  sent.skip_level_1 = 1, sent.pyramid_set = 1, sent.delete_area = 1, sent.interpolation = 2;
  ASSERT_EQ(CH_write_rasterattr(writer_, &sent), 0);
  ASSERT_EQ(CH_flush(writer_), 0);
  TQ_RASTERATTR got{};
  ASSERT_EQ(CH_read_rasterattr(reader_, &got), 0);
  EXPECT_EQ(got.for_loading, 1);
  EXPECT_EQ(got.raster_id, 9);
  EXPECT_EQ(got.tile_height, 64);
  EXPECT_EQ(got.image_width, 1000);
  EXPECT_EQ(got.band_count, 3);
  EXPECT_EQ(got.compression_type, 1);
  EXPECT_EQ(got.max_level, 4);
  EXPECT_EQ(got.colormap_length, 10);
  EXPECT_EQ(got.extent.maxx, 999.5);
  EXPECT_EQ(got.skip_level_1, 1);
  EXPECT_EQ(got.delete_area, 1);
  EXPECT_EQ(got.interpolation, 2);
  EXPECT_EQ(got.colormap, nullptr);
  EXPECT_EQ(got.user_data, nullptr);
  EXPECT_EQ(got.bands, nullptr);
}

TEST_P(RasterChannel, ConstraintComesBackInANewRecordWithItsBandNumbers) {
  std::int32_t bands[3] = {3, 1, 2};
  TQ_RASCONSTRAINT sent{};
  sent.pyramid_level = 2, sent.band_count = 3, sent.band_numbers = bands, sent.envelope_set = 1;
  sent.min_tile_column = 1, sent.min_tile_row = 2, sent.max_tile_column = 3;
  sent.max_tile_row = 4, sent.interleave = 0;
  // A shallow copy: both constraints point at the same bands array, which must live until both are
  // written.
  TQ_RASCONSTRAINT whole = sent;
  whole.envelope_set = 0;  // without the flag the window does not travel
  ASSERT_EQ(CH_write_rasconstraint(writer_, &sent), 0);
  ASSERT_EQ(CH_write_rasconstraint(writer_, &whole), 0);
  ASSERT_EQ(CH_flush(writer_), 0);
  for (const TQ_RASCONSTRAINT* want : {&sent, &whole}) {
    // got starts null in each pass because the reader makes the record; the free at the end of the
    // pass gives it back.
    TQ_RASCONSTRAINT* got = nullptr;
    ASSERT_EQ(CH_read_rasconstraint(reader_, &got), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->pyramid_level, 2);
    ASSERT_EQ(got->band_count, 3);
    EXPECT_EQ(got->band_numbers[0], 3);
    EXPECT_EQ(got->band_numbers[2], 2);
    EXPECT_EQ(got->envelope_set, want->envelope_set);
    // The conditional binds last: (flag set or socket) ? 4 : 0. With the flag clear the socket
    // still delivers 4, while the XDR form leaves the window out and the new record reads 0.
    EXPECT_EQ(got->max_tile_row, want->envelope_set != 0 || GetParam() == CH_SOCKET ? 4 : 0);
    EXPECT_EQ(got->interleave, 0);
    TQS_rasconstraint_free(got);
  }
}

TEST_P(RasterChannel, ListLongerThanTheReadersRoomIsRefusedWithoutWritingPastIt) {
  TQ_RASBANDINFO sent[3]{};
  for (auto& b : sent) b.band_id = 5, b.raster_column_id = 1;
  ASSERT_EQ(CH_write_rasterband_list(writer_, sent, 3), 0);
  ASSERT_EQ(CH_flush(writer_), 0);
  // guard follows room without a gap, as both have the same element type. A third record written
  // past the two would turn its band_id from 77 into 5.
  struct {
    TQ_RASBANDINFO room[2];
    TQ_RASBANDINFO guard;
  } box{};
  box.guard.band_id = 77;
  // Starting at -1 tells a count that was left alone from one set to 0, 2 or 3 before the refusal.
  std::int32_t count = -1;
  EXPECT_EQ(vek::ch::read_rasterband_list(reader_, std::span(box.room), &count), -1);
  EXPECT_EQ(box.guard.band_id, 77);
  EXPECT_EQ(count, -1);
  if (GetParam() == CH_SOCKET) {
    // The rest of the list must never pass for the next value.
    std::int32_t next = 0;
    EXPECT_EQ(CH_read_long(reader_, &next), -1);
  }
}

// Each TEST_P above runs once per transport. The lambda's text becomes part of the test name, so
// gtest needs it to be unique and free of characters such as spaces.
INSTANTIATE_TEST_SUITE_P(Transports, RasterChannel, testing::Values(CH_SOCKET, CH_XDR),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(p.param == CH_SOCKET ? "Socket" : "Xdr");
                         });

// The XDR forms that a peer can get wrong.
bool decode_column(const std::vector<std::uint8_t>& wire, TQ_RASCOLINFO& column) {
  XDR x;
  // xdrmem_create takes a plain char* for both directions. With XDR_DECODE the buffer is only
  // read, which is why const can be cast away; the size makes a wire that is too short fail.
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<std::uint8_t*>(wire.data())),
                static_cast<u_int>(wire.size()), XDR_DECODE);
  const bool ok = xdr_TQ_RASCOLINFO(&x, &column) != 0;
  xdr_destroy(&x);
  return ok;
}

std::vector<std::uint8_t> be(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words) {
    // Most significant byte first, as XDR wants. The cast keeps the low eight bits of each shift,
    // so 33 becomes 00 00 00 21.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(w >> s));
  }
  return out;
}

TEST(XdrRaster, DatabaseNameIsWhatPrecedesItsFirstTerminatorAtMost31Characters) {
  // The explicit length of 7 keeps the terminator inside "DB\0junk", and 7 + 25 bytes fill the
  // field's 32.
  struct Case {
    const char* name;
    std::string field;  // the 32 bytes on the wire
    const char* expect;
  } cases[] = {
      {"terminated, bytes after it ignored", std::string("DB\0junk", 7) + std::string(25, 'z'),
       "DB"},
      {"no terminator", std::string(32, 'd'), "ddddddddddddddddddddddddddddddd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 32 is the length word of the name field, whose bytes follow at once. It is a multiple of
    // four already, so XDR adds no padding.
    auto wire = be({7, 0, 32});
    wire.insert(wire.end(), c.field.begin(), c.field.end());
    const auto rest = be({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // empty texts and the longs
    wire.insert(wire.end(), rest.begin(), rest.end());
    struct {
      TQ_RASCOLINFO column;
      char guard[8];
    } box{};
    std::memset(box.guard, 'g', sizeof box.guard);
    ASSERT_TRUE(decode_column(wire, box.column));
    EXPECT_STREQ(box.column.database_name, c.expect);
    // With 32 letters on the wire the last one gives way to the terminator, which leaves 31.
    EXPECT_EQ(box.column.database_name[31], '\0');
    EXPECT_EQ(std::string(box.guard, 8), "gggggggg");
  }
  auto longer = be({7, 0, 33});  // a name of 33 bytes cannot fit
  // XDR pads to a multiple of four, so a name of 33 bytes occupies 36.
  longer.resize(longer.size() + 36, 'x');
  TQ_RASCOLINFO column{};
  EXPECT_FALSE(decode_column(longer, column));
}

// The composite XDR forms as the peer sees them: one record mark, then the words.
TEST(XdrRaster, ColumnsAndConstraintsTravelInTheirRecordsWordForWord) {
  const auto column_words = [](std::uint32_t id) {
    auto w = be({id, 0, 32});
    w.resize(w.size() + 32, 0);  // the whole database-name field
    // A text is a length word and its letters padded to four bytes: 1, then 'T' followed by three
    // zero bytes. The last 1 is minimum_id.
    const auto rest = be({0, 1, 'T' << 24, 1, 'C' << 24, 0, 0, 0, 1, 0, 0});
    w.insert(w.end(), rest.begin(), rest.end());
    return w;
  };
  const auto record = [](std::vector<std::uint8_t> body) {
    // The top bit marks the last fragment and the other 31 bits give the body's length. The
    // constraint without a window has 7 words, so its mark is 0x8000001C.
    auto out = be({0x80000000u | static_cast<std::uint32_t>(body.size())});
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  const auto join = [](std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  TQ_RASCOLINFO columns[2]{};
  for (int i = 0; i < 2; ++i) {
    columns[i].raster_column_id = 4 + i, columns[i].minimum_id = 1;
    put(columns[i].table_name, "T");
    put(columns[i].raster_column, "C");
  }
  std::int32_t bands[3] = {3, 1, 2};
  TQ_RASCONSTRAINT window{};
  window.pyramid_level = 2, window.band_count = 3, window.band_numbers = bands;
  window.envelope_set = 1, window.min_tile_column = 1, window.min_tile_row = 2;
  window.max_tile_column = 3, window.max_tile_row = 4, window.interleave = 0;
  TQ_RASCONSTRAINT whole = window;
  whole.envelope_set = 0;
  // The constraint words read: level 2, band count 3, bands 3, 1, 2, the flag, then the window as
  // min column, min row, max column, max row, and the interleave. With the flag 0 the interleave
  // follows it directly. The presence longs are 0 because neither column has a reference; in a
  // list they come after all the records.
  const struct Case {
    const char* name;
    std::function<int(CHANNEL*)> write;
    std::vector<std::uint8_t> expect;
  } cases[] = {
      {"column: the record, then its presence long",
       [&](CHANNEL* c) { return CH_write_rastercolumn(c, &columns[0]); },
       record(join({column_words(4), be({0})}))},
      {"column list: the count, the records, then each presence long",
       [&](CHANNEL* c) { return CH_write_rastercolumn_list(c, columns, 2); },
       record(join({be({2}), column_words(4), column_words(5), be({0, 0})}))},
      {"constraint with its tile window",
       [&](CHANNEL* c) { return CH_write_rasconstraint(c, &window); },
       record(be({2, 3, 3, 1, 2, 1, 1, 2, 3, 4, 0}))},
      {"constraint without a window",
       [&](CHANNEL* c) { return CH_write_rasconstraint(c, &whole); },
       record(be({2, 3, 3, 1, 2, 0, 0}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each case, so that the drained bytes belong to this case alone.
    SocketPair sockets;
    CHANNEL* writer = CH_create(CH_XDR, 0, &sockets.a);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(c.write(writer), 0);
    ASSERT_EQ(CH_flush(writer), 0);
    EXPECT_EQ(sockets.drain_b(), c.expect);
    CH_destroy(writer);
  }
}

TEST(XdrRaster, ConstraintWithTooManyBandsFailsBeforeAllocating) {
  SocketPair sockets;
  CHANNEL* reader = CH_create(CH_XDR, 0, &sockets.a);
  ASSERT_NE(reader, nullptr);
  // One record: level 0, band count 32001, nothing more.
  auto record = be({0, 32001});
  // The mark is 0x80000008, yet the count promises 128004 bytes of band numbers.
  auto mark = be({0x80000000u | static_cast<std::uint32_t>(record.size())});
  mark.insert(mark.end(), record.begin(), record.end());
  sockets.send_b(mark);
  TQ_RASCONSTRAINT* got = nullptr;
  EXPECT_EQ(CH_read_rasconstraint(reader, &got), -1);
  // The record is handed back although the read failed, so the caller still has to free it. Its
  // null band_numbers shows that no array was kept for the refused count.
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->band_numbers, nullptr);
  TQS_rasconstraint_free(got);
  CH_destroy(reader);
}

}  // namespace

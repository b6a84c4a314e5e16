// The records that carry more than one image or value (filters with their shapes, states,
// locators, constructs, descriptions, query information, shapes and compressed features)
// over channels of both socket kinds, current and old protocol: what one end writes, the
// other reads back, and the value after them still arrives where it belongs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/system/transport.h"
#include "base/system/wire_shared.h"
#include "channel_pair.h"
#include "vek/channel.h"
#include "vek/channel_shape.h"
#include "vek/tqs_anno.h"

namespace vek::test {
namespace {

// One combination of transport and protocol age; each test below runs once for every combination
// in the list at the end.
struct Kind {
  int type;
  int old_protocol;
};

// Builds the last part of the test name, such as XdrOld or SocketCurrent. The framework wants
// these names unique and made of letters, digits and underscores.
std::string kind_name(const testing::TestParamInfo<Kind>& info) {
  return std::string(info.param.type == CH_XDR ? "Xdr" : "Socket") +
         (info.param.old_protocol != 0 ? "Old" : "Current");
}

// Holds a connected writer and reader of the kind under test. Most tests write all their records,
// call end_message(), read the records back in the same order and close with expect_end(). A
// reader that takes too few or too many bytes of a record then fails at the latest on the closing
// number.
class ChannelTransports : public testing::TestWithParam<Kind> {
 protected:
  ChannelTransports() : pair(GetParam().old_protocol, GetParam().type) {}
  bool old() const { return GetParam().old_protocol != 0; }
  bool xdr() const { return GetParam().type == CH_XDR; }
  // The value after the records, read after them: the records were read exactly.
  void end_message() {
    ASSERT_EQ(CH_write_long(pair.writer, 4711), 0);
    // Pushes out all that was written so far. Without it a read in the same thread could wait for
    // bytes that are still in the writer's buffer.
    ASSERT_EQ(CH_flush(pair.writer), 0);
  }
  void expect_end() {
    std::int32_t next = 0;
    ASSERT_EQ(CH_read_long(pair.reader, &next), 0);
    EXPECT_EQ(next, 4711);
  }
  ChannelPair pair;
};

TEST_P(ChannelTransports, FilterArraysWithShapesAndRelations) {
  ASSERT_NE(pair.writer, nullptr);
  POINT pts[2] = {{10, 20}, {30, 40}};
  std::int32_t zs[2] = {1, 2};
  COORDREF ref{};
  ref.falsex = -100, ref.xyunits = 1000, ref.srid = 4326;
  char text[] = "GEOGCS";
  ref.srtext = text;
  TQS_COMP_FEATURE shape{};
  shape.shape.fid = 9, shape.shape.numofpts = 2, shape.shape.entity = SG_SIMPLE_LINE_SHAPE;
  shape.shape.points = pts, shape.shape.z = zs, shape.shape.coordref = &ref;
  char relation[] = "T*F**F***";
  TQ_FILTER sent[3] = {};
  std::strcpy(sent[0].table, "OWN.ROADS");
  // A negative number beyond 16 bits, which would come back changed if it were cut short or lost
  // its sign.
  sent[0].filter_type = TQ_FILTER_FEATURE_ID, sent[0].fid = -70000, sent[0].search_method = 1;
  std::strcpy(sent[0].id_table, "F12");
  // The filter of variable size stands between two simple ones, so the third filter arrives intact
  // only if the shape before it was read to its exact end.
  sent[1].filter_type = TQ_FILTER_SHAPE, sent[1].shape = &shape, sent[1].search_method = 16;
  sent[1].truth = 1, sent[1].compiled_relation = relation;
  std::strcpy(sent[1].spatial_column, "SHAPE");
  sent[2].filter_type = TQ_FILTER_FEATURE_ID, sent[2].fid = 3, sent[2].search_method = 7;
  ASSERT_EQ(CH_write_filter_array(pair.writer, 3, sent), 0);
  end_message();

  std::int16_t n = 0;
  // The reader allocates the array and hands it over; it goes back through free_filter_block with
  // the same count.
  TQ_FILTER* got = nullptr;
  ASSERT_EQ(CH_read_filter_array(pair.reader, &n, &got), 0);
  ASSERT_EQ(n, 3);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got[0].table, "OWN.ROADS");
  EXPECT_EQ(got[0].fid, -70000);
  EXPECT_STREQ(got[0].id_table, "F12");
  // A filter by feature number has no shape, even though its neighbour in the same array has one.
  EXPECT_EQ(got[0].shape, nullptr);
  EXPECT_EQ(got[2].fid, 3);
  EXPECT_EQ(got[2].search_method, 7);
  const TQ_FILTER& f = got[1];
  EXPECT_STREQ(f.spatial_column, "SHAPE");
  EXPECT_EQ(f.truth, 1);
  EXPECT_EQ(f.relation_text, nullptr);
  // The older native record has no room for the relation; the XDR forms always carry it.
  if (old() && !xdr()) {
    EXPECT_EQ(f.compiled_relation, nullptr);
  } else {
    ASSERT_NE(f.compiled_relation, nullptr);
    EXPECT_STREQ(f.compiled_relation, relation);
  }
  ASSERT_NE(f.shape, nullptr);
  const FEATURE_STRUCT& s = f.shape->shape;
  EXPECT_EQ(s.fid, 9);
  ASSERT_EQ(s.numofpts, 2);
  ASSERT_NE(s.points, nullptr);
  EXPECT_EQ(s.points[1].y, 40);
  ASSERT_NE(s.z, nullptr);
  EXPECT_EQ(s.z[1], 2);
  // No M values were sent, so their array must stay null and not merely be filled with zeros.
  EXPECT_EQ(s.m, nullptr);
  ASSERT_NE(s.coordref, nullptr);
  EXPECT_EQ(s.coordref->falsex, -100);
  ASSERT_NE(s.coordref->srtext, nullptr);
  EXPECT_STREQ(s.coordref->srtext, "GEOGCS");
  // The old protocol does not carry this number, so the reader reports 0.
  EXPECT_EQ(s.coordref->srid, old() ? 0 : 4326);
  // Both f and s refer into this block, so all checks on them come before it is released.
  vek::ch::free_filter_block(n, got);
  expect_end();

  // No filters: a null array.
  ASSERT_EQ(CH_write_filter_array(pair.writer, 0, nullptr), 0);
  end_message();
  // Any address other than null serves here: the null expected below must then come from the
  // reader and can't be left over from before.
  got = reinterpret_cast<TQ_FILTER*>(&n);
  ASSERT_EQ(CH_read_filter_array(pair.reader, &n, &got), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, nullptr);
  expect_end();
}

TEST_P(ChannelTransports, StatesLocatorsAndSpatialReferences) {
  std::uint8_t lineage[4] = {0x03, 0x00, 0xA4, 0x01};
  TQ_STATEINFO states[2] = {};
  // A lineage of length 2 goes with four bytes of data, and the comparison after reading covers
  // all four.
  states[0].state_id = 200, states[0].lineage_length = 2, states[0].lineage = lineage;
  std::strcpy(states[1].owner, "OWN");
  ASSERT_EQ(CH_write_state_list(pair.writer, states, 2), 0);
  // The same state once more as a single record, directly behind the list, so that both forms are
  // read from one stream.
  ASSERT_EQ(CH_write_state(pair.writer, &states[0]), 0);
  char name[] = "color", value[] = "red";
  char* names[] = {name};
  char* values[] = {value};
  TQ_LOCATORINFO locator{};
  locator.locator_id = 5, locator.property_count = 1;
  locator.property_names = names, locator.property_values = values;
  std::strcpy(locator.category, "CAT");
  ASSERT_EQ(CH_write_locator(pair.writer, &locator), 0);
  COORDREF ref{};
  ref.xyunits = 10, ref.srid = 2;
  TQ_SPATIALREFINFO sr{};
  sr.srid = 2, sr.coordref = &ref;
  std::strcpy(sr.auth_name, "EPSG");
  ASSERT_EQ(CH_write_spatialref_list(pair.writer, &sr, 1), 0);
  end_message();

  // The caller provides the room for the list, here one entry more than is sent. It starts zeroed,
  // so the unused entry has a null lineage that can be freed like the others.
  TQ_STATEINFO got[3] = {};
  std::int32_t n = 0;
  ASSERT_EQ(CH_read_state_list(pair.reader, got, &n), 0);
  ASSERT_EQ(n, 2);
  ASSERT_NE(got[0].lineage, nullptr);
  EXPECT_EQ(std::memcmp(got[0].lineage, lineage, 4), 0);
  EXPECT_STREQ(got[1].owner, "OWN");
  // This state was sent without a lineage, and the reader leaves it null.
  EXPECT_EQ(got[1].lineage, nullptr);
  TQ_STATEINFO one{};
  ASSERT_EQ(CH_read_state(pair.reader, &one), 0);
  EXPECT_EQ(one.state_id, 200);
  TQ_LOCATORINFO lgot{};
  ASSERT_EQ(CH_read_locator(pair.reader, &lgot), 0);
  EXPECT_STREQ(lgot.category, "CAT");
  ASSERT_EQ(lgot.property_count, 1);
  EXPECT_STREQ(lgot.property_names[0], "color");
  EXPECT_STREQ(lgot.property_values[0], "red");
  COORDREF rref{};
  TQ_SPATIALREFINFO rsr{};
  // The caller supplies the structure for the coordinate reference before the read; the values are
  // expected in rref itself.
  rsr.coordref = &rref;
  ASSERT_EQ(CH_read_spatialref_list(pair.reader, &rsr, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_STREQ(rsr.auth_name, "EPSG");
  EXPECT_EQ(rref.xyunits, 10);
  EXPECT_EQ(rref.srid, 2);
  expect_end();
  for (auto& s : got) std::free(s.lineage);
  std::free(one.lineage);
  // One free for each array; the strings in them are not freed singly.
  std::free(lgot.property_names), std::free(lgot.property_values);
  std::free(rref.srtext);
}

TEST_P(ChannelTransports, ConstructsDescriptionsAndQueryInformation) {
  char t1[] = "OWN.ROADS", clause[] = "F1 > 0";
  char* tables[] = {t1};
  TQ_SQL_CONSTRUCT construct{1, tables, clause};
  ASSERT_EQ(CH_write_construct(pair.writer, &construct), 0);
  TQ_COLUMN_DEF defs[1] = {};
  std::strcpy(defs[0].column_name, "OBJECTID");
  defs[0].column_type = 2, defs[0].size = 10, defs[0].row_id_type = TQ_ROWID_VEK;
  ASSERT_EQ(CH_write_column_def(pair.writer, 1, defs), 0);
  TQ_INPUT_DESC descs[2] = {{1, 4}, {5, 40}};
  ASSERT_EQ(CH_write_input_desc(pair.writer, 2, descs), 0);
  char col[] = "NAME";
  char* cols[] = {col};
  std::int32_t asc[] = {1};
  TQ_INDEX_DEF index{};
  index.column_count = 1, index.column_names = cols, index.ascending = asc, index.unique = 1;
  std::strcpy(index.index_name, "IX1");
  ASSERT_EQ(CH_write_index_def(pair.writer, 1, &index), 0);
  char by[] = "ORDER BY NAME";
  TQ_QUERYINFO query{};
  // The query takes the column list and the construct already used above, so both travel a second
  // time, now nested in a larger record.
  query.num_columns = 1, query.columns = cols, query.construct = &construct;
  query.by_clause = by, query.query_type = 2, query.final_word = 6;
  ASSERT_EQ(CH_write_query_info(pair.writer, &query), 0);
  end_message();

  TQ_SQL_CONSTRUCT c{};
  ASSERT_EQ(CH_read_construct(pair.reader, &c), 0);
  ASSERT_EQ(c.num_tables, 1);
  EXPECT_STREQ(c.tables[0], "OWN.ROADS");
  EXPECT_STREQ(c.where_clause, "F1 > 0");
  std::int16_t n = 0;
  TQ_COLUMN_DEF* d = nullptr;
  ASSERT_EQ(CH_read_column_def(pair.reader, &n, &d), 0);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(d[0].column_name, "OBJECTID");
  // The old protocol has no place for the kind of row id, which therefore arrives as none.
  EXPECT_EQ(d[0].row_id_type, old() ? TQ_ROWID_NONE : TQ_ROWID_VEK);
  TQ_INPUT_DESC* in = nullptr;
  ASSERT_EQ(CH_read_input_desc(pair.reader, &n, &in), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(in[1].width, 40);
  TQ_INDEX_DEF* ix = nullptr;
  ASSERT_EQ(CH_read_index_def(pair.reader, &n, &ix), 0);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(ix[0].column_names[0], "NAME");
  EXPECT_EQ(ix[0].ascending[0], 1);
  EXPECT_STREQ(ix[0].index_name, "IX1");
  TQ_QUERYINFO q{};
  ASSERT_EQ(CH_read_query_info(pair.reader, &q), 0);
  ASSERT_EQ(q.num_columns, 1);
  EXPECT_STREQ(q.columns[0], "NAME");
  ASSERT_NE(q.construct, nullptr);
  EXPECT_STREQ(q.construct->tables[0], "OWN.ROADS");
  EXPECT_STREQ(q.construct->where_clause, "F1 > 0");
  EXPECT_STREQ(q.by_clause, "ORDER BY NAME");
  // No log file name was set, and it must come back as null, not as an empty string.
  EXPECT_EQ(q.logfile_name, nullptr);
  EXPECT_EQ(q.final_word, 6);
  // A missing target is refused before anything is taken from the channel: the closing number is
  // still read correctly afterwards.
  EXPECT_EQ(CH_read_query_info(pair.reader, nullptr), TQ_MISSING_QUERY_DESCRIPTION);
  expect_end();
  std::free(c.tables), std::free(c.where_clause), std::free(d), std::free(in);
  // Members go before the structures that hold them, here and for the construct of the query, as
  // the pointers to them are lost with the structure.
  std::free(ix[0].column_names), std::free(ix[0].ascending), std::free(ix);
  std::free(q.columns), std::free(q.by_clause);
  std::free(q.construct->tables), std::free(q.construct->where_clause), std::free(q.construct);
}

TEST_P(ChannelTransports, ShapesAndCompressedFeatures) {
  POINT pts[2] = {{1, 2}, {3, 4}};
  std::int32_t zs[2] = {5, 6}, ms[2] = {7, 8};
  FEATURE_STRUCT shape{};
  shape.fid = 3, shape.numofpts = 2, shape.points = pts, shape.z = zs, shape.m = ms;
  ASSERT_EQ(CH_writef(pair.writer, &shape), 0);
  TQS_COMP_FEATURE line{};
  ASSERT_EQ(TQS_comp_feature_alloc(&line, 2, TQS_SHAPE_HAS_ANNO, 1), 0);
  line.shape.fid = 77, line.shape.numofpts = 2, line.shape.entity = SG_SIMPLE_LINE_SHAPE;
  line.shape.points[0] = POINT{10, 20}, line.shape.points[1] = POINT{30, 40};
  // The annotation must exist before its text can be filled in, and both must be there before the
  // feature is compressed.
  ASSERT_EQ(TQS_anno_create(&line.anno), 0);
  std::strcpy(line.anno->text, "Main Street");
  // Packs points and annotation into the form that the next call sends. The receiving side has to
  // unpack it before it looks at the points.
  ASSERT_EQ(TQS_feature_compress(&line, TQS_SHAPE_HAS_ANNO), 0);
  ASSERT_EQ(CH_write_compressed_feature(pair.writer, &line), 0);
  end_message();

  // Without allocation into a receiver without a Z array: Z is dropped, M still lands.
  POINT room[2] = {};
  std::int32_t mroom[2] = {};
  FEATURE_STRUCT got{};
  // The last argument of the read is 0, so the reader must use these arrays. alloc_pts tells it
  // that they have room for two points.
  got.points = room, got.m = mroom, got.alloc_pts = 2;
  ASSERT_EQ(CH_readf(pair.reader, &got, 0), 0);
  EXPECT_EQ(got.fid, 3);
  // The same address as before: the points were put into the caller's array, not into a new one.
  EXPECT_EQ(got.points, room);
  EXPECT_EQ(got.z, nullptr);
  EXPECT_EQ(room[1].x, 3);
  EXPECT_EQ(mroom[1], 8);
  TQS_COMP_FEATURE back{};
  // The receiver gets its own annotation first, for the text to be stored in.
  ASSERT_EQ(TQS_anno_create(&back.anno), 0);
  ASSERT_EQ(CH_read_compressed_feature(pair.reader, &back), 0);
  EXPECT_EQ(back.shape.fid, 77);
  EXPECT_STREQ(back.anno->text, "Main Street");
  ASSERT_EQ(TQS_feature_uncompress(0, &back), 0);
  EXPECT_EQ(back.shape.points[1].y, 40);
  expect_end();
  TQS_comp_feature_free(&line);
  TQS_comp_feature_free(&back);
}

// The largest single block asked of the allocator while watching is set, in every build: the
// sanitizer's allocator takes hooks; without a sanitizer this program puts its own malloc,
// calloc and realloc in front of the C library's.
std::atomic<std::size_t> largest_block{0};
// Switched on just around the read under test, so that allocations made elsewhere don't count.
std::atomic<bool> watching{false};
// Runs inside malloc itself and must not allocate, or it would call itself without end. Both
// variables are constant-initialized, so calls made before main find them ready.
void note_block(std::size_t size) {
  if (!watching) return;
  std::size_t was = largest_block;
  // Another thread may record a size in between. The exchange then fails and loads that value into
  // was, and the loop goes on only while the new size is still larger.
  while (size > was && !largest_block.compare_exchange_weak(was, size)) {
  }
}

}  // namespace
}  // namespace vek::test

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. That test is
// nested because a preprocessor without __has_feature could not parse the call in the same
// condition.
#define VEK_TEST_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_TEST_SANITIZED_ALLOCATOR 1
#endif
#endif

#ifdef VEK_TEST_SANITIZED_ALLOCATOR
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
void sanitizer_noted(const volatile void*, size_t size) { vek::test::note_block(size); }
// Does nothing, but the installing function takes a hook for each direction.
void sanitizer_freed(const volatile void*) {}
}  // namespace
// Installed once: the allocator takes a few hooks only.
bool watch_allocations() {
  // A static local, so repeated calls return the first result. The installer reports failure with
  // 0.
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(sanitizer_noted, sanitizer_freed) != 0;
  return installed;
}
#else
// The allocator of the GNU C library under its internal names. The replacements below must call
// these, since a call of malloc from malloc would return to itself. Blocks still come from the
// library, so its own free can release them.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void* malloc(size_t size) noexcept {
  vek::test::note_block(size);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) noexcept {
  // Noted as the one block it becomes, while the library receives both factors unchanged.
  vek::test::note_block(count * size);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) noexcept {
  vek::test::note_block(size);
  return __libc_realloc(block, size);
}
// Nothing to install in this build, as the replacements take effect at link time; tests can ask in
// the same way in either build.
bool watch_allocations() { return true; }
#endif

namespace vek::test {
namespace {

TEST_P(ChannelTransports, AllocatedShapesGrowAsTheirPointsArrive) {
  // More points than one growth step, with Z and M: every value lands where it belongs.
  constexpr std::int32_t kCount = 150001;
  constexpr auto kSize = static_cast<std::size_t>(kCount);
  std::vector<POINT> pts(kSize);
  std::vector<std::int32_t> zs(kSize), ms(kSize);
  for (std::int32_t i = 0; i < kCount; ++i) {
    const auto u = static_cast<std::size_t>(i);
    // Each array gets values of its own, so points, Z and M can't be mixed up or shifted
    // unnoticed.
    pts[u] = POINT{i, -i}, zs[u] = 2 * i, ms[u] = 3 * i;
  }
  FEATURE_STRUCT big{};
  big.fid = 5, big.numofpts = kCount, big.points = pts.data(), big.z = zs.data(), big.m = ms.data();
  // A second thread has to write, because a message of this size can fill the socket and wait for
  // a reader. The Z and M values alone take 150001 * 8 = 1200008 bytes in memory.
  std::thread sender([&] {
    EXPECT_EQ(CH_writef(pair.writer, &big), 0);
    end_message();
  });
  FEATURE_STRUCT got{};
  ASSERT_EQ(CH_readf(pair.reader, &got, 1), 0);
  sender.join();
  ASSERT_EQ(got.numofpts, kCount);
  ASSERT_NE(got.z, nullptr);
  ASSERT_NE(got.m, nullptr);
  // However the arrays grew on the way, the capacity reported at the end is exactly the number of
  // points.
  EXPECT_EQ(got.alloc_pts, kCount);
  // The first and last points and those around multiples of 65536: 65535 and 65536 on either side
  // of the first, and 131072 at the second.
  for (std::int32_t i : {0, 65535, 65536, 131072, kCount - 1}) {
    EXPECT_EQ(got.points[i].x, i);
    EXPECT_EQ(got.points[i].y, -i);
    EXPECT_EQ(got.z[i], 2 * i);
    EXPECT_EQ(got.m[i], 3 * i);
  }
  std::free(got.points), std::free(got.z), std::free(got.m);
  expect_end();
}

TEST_P(ChannelTransports, APointCountWithoutItsPointsReservesNoRoomForThem) {
  // A shape of three points whose count is made the largest a reader takes; the peer then
  // hangs up. The reader fails without having asked for the room of the announced points.
  POINT pts[3] = {{1, 2}, {3, 4}, {5, 6}};
  FEATURE_STRUCT shape{};
  shape.fid = 8, shape.numofpts = 3, shape.points = pts;
  // A second pair of the same kind serves to obtain the real bytes of a shape, which are changed
  // and then sent to the pair of the fixture.
  ChannelPair capture(GetParam().old_protocol, GetParam().type);
  ASSERT_EQ(CH_writef(capture.writer, &shape), 0);
  ASSERT_EQ(CH_flush(capture.writer), 0);
  std::vector<std::uint8_t> bytes = capture.sockets.drain_b();
  // The count: the fourth long of the native header; the third long of the XDR record, after
  // its 4-byte mark, in network order. The XDR record mark still names the bytes written.
  const std::size_t at = 12;
  ASSERT_GT(bytes.size(), at + 4);
  const auto count = static_cast<std::uint32_t>(vek::ch::kShapePointRoom);
  for (int k = 0; k < 4; ++k) {
    // The first byte takes the highest bits in XDR, a shift of 24 for k = 0, and the lowest bits
    // in the native form, a shift of 0.
    const int shift = xdr() ? 8 * (3 - k) : 8 * k;
    bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(count >> shift);
  }
  // Sent from the b side, so the bytes arrive at the other end, and it is pair.writer that reads
  // here.
  pair.sockets.send_b(bytes);
  // With the peer gone, the reader runs into the end of the stream instead of waiting for the
  // announced points.
  pair.sockets.close_b();
  // The hooks must be in place before the measurement, or the largest block would stay 0 and the
  // limit below would prove nothing.
  ASSERT_TRUE(watch_allocations());
  largest_block = 0;
  watching = true;
  FEATURE_STRUCT got{};
  const int rc = CH_readf(pair.writer, &got, 1);
  watching = false;
  EXPECT_NE(rc, 0);
  EXPECT_EQ(got.points, nullptr);
  // The limit is 4 * 1048576 = 4194304 bytes for any single block requested during the read.
  EXPECT_LT(largest_block.load(), std::size_t{4} << 20);
}

TEST_P(ChannelTransports, LayersFromAnOlderPeerHaveNoMaskAndNoBaseLayer) {
  COORDREF ref{};
  ref.xyunits = 1000, ref.srid = 4326;
  TQ_LAYERINFO layer{};
  layer.layer_id = 3, layer.layer_mask = 4, layer.base_layer_id = 9, layer.coordref = &ref;
  ASSERT_EQ(CH_write_layer(pair.writer, &layer), 0);
  end_message();
  COORDREF rref{};
  TQ_LAYERINFO got{};
  // Values that were not sent, so that the zeros expected from an old peer must have been stored
  // by the reader.
  got.layer_mask = 77, got.base_layer_id = 78, got.coordref = &rref;
  ASSERT_EQ(CH_read_layer(pair.reader, &got), 0);
  EXPECT_EQ(got.layer_id, 3);
  // The reader fills the caller's structure and leaves the pointer to it alone.
  EXPECT_EQ(got.coordref, &rref);
  EXPECT_EQ(rref.xyunits, 1000);
  EXPECT_EQ(got.layer_mask, old() ? 0 : 4);
  EXPECT_EQ(got.base_layer_id, old() ? 0 : 9);
  expect_end();
  std::free(rref.srtext);
}

// Both transports with the current and the old protocol, so each test above runs four times.
INSTANTIATE_TEST_SUITE_P(BothKinds, ChannelTransports,
                         testing::Values(Kind{CH_SOCKET, 0}, Kind{CH_SOCKET, 1}, Kind{CH_XDR, 0},
                                         Kind{CH_XDR, 1}),
                         kind_name);

}  // namespace
}  // namespace vek::test

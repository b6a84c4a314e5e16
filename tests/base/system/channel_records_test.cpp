// Records end to end over a channel pair: what travels after the images (lineages,
// locator properties, band numbers, names and clauses), the older forms an old-protocol
// channel picks, and the readers' allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "channel_pair.h"
#include "vek/channel.h"
#include "vek/channel_shape.h"

namespace vek::test {
namespace {

// Writes records into one end of a channel pair, flushes them and reads them back at the other
// end, comparing fields and, where the layout matters, the bytes. Raw bytes are either peeked,
// which leaves them for the reading channel, or drained when no channel is to read them. Reads
// follow the order of the writes, so a reader that takes too many or too few bytes upsets the ones
// after it. Some tests run with both protocol flags, since the old one changes record sizes and
// drops fields. Memory that a reader allocates is the test's to release.
TEST(ChannelRecords, StatesTravelWithTheirLineagesAfterAllRecords) {
  ChannelPair pair;
  std::uint8_t lineage200[4] = {0x03, 0x00, 0xA4, 0x01};  // ancestors 0 and 100
  std::uint8_t base_lineage[1] = {0x00};
  TQ_STATEINFO states[3]{};
  states[0].state_id = 0, states[0].lineage = base_lineage;
  // lineage_length is 2 here, yet the wire length checked below is 4: what travels is the number
  // of encoded bytes. State 0 leaves lineage_length at 0 and still sends its one byte.
  states[1].state_id = 200, states[1].lineage_length = 2, states[1].lineage = lineage200;
  states[2].state_id = 300;  // no lineage at all
  ASSERT_EQ(CH_write_state_list(pair.writer, states, 3), 0);
  ASSERT_EQ(CH_flush(pair.writer), 0);

  // Wire: count, three 56-byte images, then per state its length and bytes.
  std::vector<std::uint8_t> wire(4 + 3 * 56 + 4 + 1 + 4 + 4 + 4);
  // MSG_PEEK leaves the bytes for CH_read_state_list, and MSG_WAITALL waits for all 4 + 168 + 17 =
  // 189 of them.
  ASSERT_EQ(recv(pair.sockets.b, wire.data(), wire.size(), MSG_PEEK | MSG_WAITALL),
            static_cast<ssize_t>(wire.size()));
  const std::vector<std::uint8_t> tail(wire.begin() + 4 + 3 * 56, wire.end());
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{1, 0, 0, 0, 0x00, 4, 0, 0, 0, 0x03, 0x00, 0xA4, 0x01,
                                             0, 0, 0, 0}));

  // The reader fills an array that the caller provides and reports the count through n, so the
  // room must be there beforehand.
  TQ_STATEINFO got[4]{};
  std::int32_t n = 0;
  ASSERT_EQ(CH_read_state_list(pair.reader, got, &n), 0);
  ASSERT_EQ(n, 3);
  ASSERT_NE(got[0].lineage, nullptr);
  EXPECT_EQ(got[0].lineage[0], 0x00);
  EXPECT_EQ(got[1].lineage_length, 2);
  ASSERT_NE(got[1].lineage, nullptr);
  EXPECT_EQ(std::memcmp(got[1].lineage, lineage200, 4), 0);
  // A wire length of 0 gives a null pointer, not an empty block.
  EXPECT_EQ(got[2].lineage, nullptr);
  // Each lineage that arrived is its own allocation; free accepts the null of the third state.
  for (auto& s : got) std::free(s.lineage);
}

TEST(ChannelRecords, LocatorPropertiesFollowTheImages) {
  ChannelPair pair;
  char n1[] = "color", v1[] = "red", n2[] = "size", v2[] = "";
  char* names[] = {n1, n2};
  char* values[] = {v1, v2};
  TQ_LOCATORINFO locators[2]{};
  std::memcpy(locators[0].tag, "abc", 4);
  locators[0].locator_id = 1, locators[0].property_count = 2;
  locators[0].property_names = names, locators[0].property_values = values;
  locators[1].locator_id = 2;
  ASSERT_EQ(CH_write_locator_list(pair.writer, locators, 2), 0);
  ASSERT_EQ(CH_flush(pair.writer), 0);

  TQ_LOCATORINFO got[2]{};
  // The sent record has the tag "abc", so a reader that copied the whole image over the receiver
  // would be caught below.
  std::memcpy(got[0].tag, "KEE", 4);
  std::int32_t n = 0;
  ASSERT_EQ(CH_read_locator_list(pair.reader, got, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(got[0].tag, "KEE") << "the receiver keeps its tag";
  ASSERT_EQ(got[0].property_count, 2);
  EXPECT_STREQ(got[0].property_names[0], "color");
  EXPECT_STREQ(got[0].property_values[0], "red");
  EXPECT_STREQ(got[0].property_names[1], "size");
  EXPECT_STREQ(got[0].property_values[1], "");
  EXPECT_EQ(got[1].locator_id, 2);
  EXPECT_EQ(got[1].property_names, nullptr);
  EXPECT_EQ(got[1].property_values, nullptr);
  // One free for each array and none for the strings, so a reader that allocated the strings
  // separately would leak here.
  std::free(got[0].property_names);
  std::free(got[0].property_values);
}

TEST(ChannelRecords, ColumnDefinitionsInCurrentAndOlderForm) {
  TQ_COLUMN_DEF defs[2]{};
  std::strcpy(defs[0].column_name, "ID");
  defs[0].column_type = TQ_INTEGER, defs[0].size = 4, defs[0].row_id_type = TQ_ROWID_VEK;
  std::strcpy(defs[1].column_name, "NAME");
  defs[1].column_type = TQ_STRING, defs[1].size = 40, defs[1].row_id_type = TQ_ROWID_USER;
  for (int old : {0, 1}) {
    SCOPED_TRACE(old);
    ChannelPair pair(old);
    ASSERT_EQ(CH_write_column_def(pair.writer, 2, defs), 0);
    ASSERT_EQ(CH_flush(pair.writer), 0);
    std::vector<std::uint8_t> all(2 + 2 * 52);
    // No MSG_WAITALL here: the buffer fits the current form of 106 bytes, and waiting for that
    // many would block on the old form, which has 98.
    const ssize_t got_bytes = recv(pair.sockets.b, all.data(), all.size(), MSG_PEEK);
    EXPECT_EQ(got_bytes, old ? 2 + 2 * 48 : 2 + 2 * 52);
    std::int16_t n = 0;
    TQ_COLUMN_DEF* got = nullptr;
    ASSERT_EQ(CH_read_column_def(pair.reader, &n, &got), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(got[1].column_name, "NAME");
    EXPECT_EQ(got[1].size, 40);
    // The old record is 4 bytes shorter and carries no row id type, so the reader has to supply
    // TQ_ROWID_NONE.
    EXPECT_EQ(got[0].row_id_type, old ? TQ_ROWID_NONE : TQ_ROWID_VEK);
    EXPECT_EQ(got[1].row_id_type, old ? TQ_ROWID_NONE : TQ_ROWID_USER);
    std::free(got);
  }
}

TEST(ChannelRecords, ReleaseReadsTheOlderImageFromAnOldPeer) {
  ChannelPair pair(1);
  std::vector<std::uint8_t> old(80, 0);
  old[0] = 3, old[4] = 2, old[8] = 1;
  // Copies five letters without a terminator; the zeros already in the vector end the string.
  std::memcpy(old.data() + 12, "three", 5);
  // Low byte first, so 0x39, 0x30 reads as 0x3039.
  old[76] = 0x39, old[77] = 0x30;
  pair.sockets.send_b(old);
  // send_b put the bytes in at end b, so they come out at end a, and this reader needs a channel
  // there.
  CHANNEL* reader = CH_create(0, 1, &pair.sockets.a);
  RELEASE r{};
  ASSERT_EQ(CH_read_release(reader, &r), 0);
  EXPECT_EQ(r.major, 3);
  EXPECT_STREQ(r.description, "three");
  EXPECT_EQ(r.release_number, 0x3039);
  EXPECT_EQ(CH_data_waiting(reader), 0) << "exactly 80 bytes were read";
  CH_destroy(reader);
}

TEST(ChannelRecords, ConstructAndQueryInformationAllocateWhatTheyRead) {
  ChannelPair pair;
  char t1[] = "GIS.ROADS", t2[] = "GIS.RIVERS", clause[] = "a = 1";
  char* tables[] = {t1, t2};
  TQ_SQL_CONSTRUCT construct{2, tables, clause};
  char c1[] = "NAME", h1[] = "FIRST_ROWS", by[] = "ORDER BY NAME";
  char* columns[] = {c1};
  char* hints[] = {h1};
  TQ_QUERYINFO info{};
  info.num_columns = 1, info.columns = columns, info.construct = &construct;
  info.query_type = 4, info.by_clause = by, info.num_hints = 1, info.hints = hints;
  info.final_word = 99;
  ASSERT_EQ(CH_write_construct(pair.writer, &construct), 0);
  // A null construct still puts a record on the wire, which the second read below turns into zero
  // tables and null pointers. The query information behind it stays in step.
  ASSERT_EQ(CH_write_construct(pair.writer, nullptr), 0);
  ASSERT_EQ(CH_write_query_info(pair.writer, &info), 0);
  ASSERT_EQ(CH_flush(pair.writer), 0);

  TQ_SQL_CONSTRUCT got{};
  ASSERT_EQ(CH_read_construct(pair.reader, &got), 0);
  ASSERT_EQ(got.num_tables, 2);
  EXPECT_STREQ(got.tables[1], "GIS.RIVERS");
  EXPECT_STREQ(got.where_clause, "a = 1");
  std::free(got.tables);
  std::free(got.where_clause);
  TQ_SQL_CONSTRUCT empty{};
  ASSERT_EQ(CH_read_construct(pair.reader, &empty), 0);
  EXPECT_EQ(empty.num_tables, 0);
  EXPECT_EQ(empty.tables, nullptr);
  EXPECT_EQ(empty.where_clause, nullptr);

  TQ_QUERYINFO q{};
  ASSERT_EQ(CH_read_query_info(pair.reader, &q), 0);
  EXPECT_STREQ(q.columns[0], "NAME");
  EXPECT_STREQ(q.construct->tables[0], "GIS.ROADS");
  EXPECT_EQ(q.query_type, 4);
  EXPECT_STREQ(q.by_clause, "ORDER BY NAME");
  EXPECT_STREQ(q.hints[0], "FIRST_ROWS");
  // The zeroed info left this null, and the absence has to travel: it must not come back as an
  // empty string.
  EXPECT_EQ(q.logfile_name, nullptr);
  EXPECT_EQ(q.final_word, 99);
  // Freed from the inside out, because the tables and the clause can be reached only through
  // q.construct.
  std::free(q.columns), std::free(q.construct->tables), std::free(q.construct->where_clause);
  std::free(q.construct), std::free(q.by_clause), std::free(q.hints);
  // Nothing more was written, so a read ahead of this argument check would wait for bytes that
  // never come.
  EXPECT_EQ(CH_read_query_info(pair.reader, nullptr), TQ_MISSING_QUERY_DESCRIPTION);
}

TEST(ChannelRecords, IndexDefinitionsInputDescriptionsAndRasterConstraints) {
  ChannelPair pair;
  char a[] = "A", b[] = "B";
  char* names[] = {a, b};
  std::int32_t ascending[] = {1, 0};
  TQ_INDEX_DEF def{};
  // ascending runs parallel to column_names: entry 0 belongs to "A" and entry 1 to "B".
  def.column_count = 2, def.column_names = names, def.ascending = ascending, def.unique = 1;
  std::strcpy(def.index_name, "IX_AB");
  const TQ_INPUT_DESC descs[2] = {{TQ_INTEGER, 4}, {TQ_STRING, 20}};
  std::int32_t bands[3] = {1, 2, 4};
  TQ_RASCONSTRAINT rc{};
  rc.pyramid_level = 1, rc.band_count = 3, rc.band_numbers = bands, rc.interleave = 2;
  // Three kinds of record share one stream, so the reads below must come in this same order.
  ASSERT_EQ(CH_write_index_def(pair.writer, 1, &def), 0);
  ASSERT_EQ(CH_write_input_desc(pair.writer, 2, descs), 0);
  ASSERT_EQ(CH_write_rasconstraint(pair.writer, &rc), 0);
  ASSERT_EQ(CH_flush(pair.writer), 0);

  std::int16_t n = 0;
  TQ_INDEX_DEF* defs = nullptr;
  ASSERT_EQ(CH_read_index_def(pair.reader, &n, &defs), 0);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(defs[0].column_count, 2);
  EXPECT_STREQ(defs[0].column_names[1], "B");
  EXPECT_EQ(defs[0].ascending[0], 1);
  EXPECT_STREQ(defs[0].index_name, "IX_AB");
  EXPECT_EQ(defs[0].unique, 1);
  // The inner arrays go first, as defs holds the pointers to them.
  std::free(defs[0].column_names), std::free(defs[0].ascending), std::free(defs);
  TQ_INPUT_DESC* got_descs = nullptr;
  ASSERT_EQ(CH_read_input_desc(pair.reader, &n, &got_descs), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(got_descs[1].width, 20);
  std::free(got_descs);
  TQ_RASCONSTRAINT* got_rc = nullptr;
  ASSERT_EQ(CH_read_rasconstraint(pair.reader, &got_rc), 0);
  ASSERT_NE(got_rc, nullptr);
  // Both ends run in one process, so a pointer copied along with the image would still lead to the
  // right numbers. Comparing the addresses shows that the reader made its own array.
  ASSERT_NE(got_rc->band_numbers, bands);
  EXPECT_EQ(got_rc->band_numbers[2], 4);
  EXPECT_EQ(got_rc->interleave, 2);
  std::free(got_rc->band_numbers), std::free(got_rc);
}

TEST(ChannelRecords, PlainRecordListsIntoTheCallersArray) {
  ChannelPair pair;
  TQ_REGINFO regs[2]{};
  regs[0].registration_id = 1, regs[1].registration_id = 2;
  std::strcpy(regs[1].table_name, "PARCELS");
  TQ_OBJECTLOCKINFO lock{};
  lock.server_pid = 4242, lock.lock_type = 3;
  ASSERT_EQ(CH_write_registration_list(pair.writer, regs, 2), 0);
  ASSERT_EQ(CH_write_object_lock(pair.writer, &lock), 0);
  // The same lock goes out alone and as a list of one, and each form has its own read call.
  ASSERT_EQ(CH_write_object_lock_list(pair.writer, &lock, 1), 0);
  ASSERT_EQ(CH_flush(pair.writer), 0);
  TQ_REGINFO got[2]{};
  std::int32_t n = 0;
  ASSERT_EQ(CH_read_registration_list(pair.reader, got, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(got[1].table_name, "PARCELS");
  TQ_OBJECTLOCKINFO one{}, list[1]{};
  ASSERT_EQ(CH_read_object_lock(pair.reader, &one), 0);
  // n still holds 2 from the registrations, so the 1 expected below shows that this call set it.
  ASSERT_EQ(CH_read_object_lock_list(pair.reader, list, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(one.server_pid, 4242);
  EXPECT_EQ(list[0].lock_type, 3);
}

TEST(ChannelRecords, LayerListFromAnOlderPeerHasNoMaskNoBaseLayerAndNoSrid) {
  for (int old : {0, 1}) {
    SCOPED_TRACE(old);
    ChannelPair pair(old);
    char text[] = "PROJCS";
    COORDREF sent_ref{};
    sent_ref.xyunits = 1000, sent_ref.srid = 2056, sent_ref.srtext = text;
    TQ_LAYERINFO layers[2]{};
    for (int k = 0; k < 2; ++k) {
      // Both layers point to one reference, yet its contents travel with each layer and arrive in
      // two separate ones.
      layers[k].layer_id = k + 1, layers[k].coordref = &sent_ref;
      layers[k].layer_mask = 0x40, layers[k].base_layer_id = 3;
    }
    ASSERT_EQ(CH_write_layer_list(pair.writer, layers, 2), 0);
    ASSERT_EQ(CH_flush(pair.writer), 0);

    COORDREF refs[2]{};
    // The sent reference has tag 0, so the marker would be lost if the reader overwrote the whole
    // struct.
    refs[0].tag = refs[1].tag = 0x5A;
    TQ_LAYERINFO got[2]{};
    std::memcpy(got[0].tag, "own", 4);
    // The references must be attached before the read, because the reader writes through these
    // pointers.
    got[0].coordref = &refs[0], got[1].coordref = &refs[1];
    std::int32_t n = 0;
    ASSERT_EQ(CH_read_layer_list(pair.reader, got, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(got[0].tag, "own");
    EXPECT_EQ(got[1].layer_id, 2);
    EXPECT_EQ(got[1].coordref, &refs[1]) << "the receiver keeps its own reference";
    EXPECT_EQ(refs[1].tag, 0x5A);
    EXPECT_EQ(refs[1].xyunits, 1000);
    EXPECT_STREQ(refs[1].srtext, "PROJCS");
    EXPECT_EQ(got[1].layer_mask, old ? 0 : 0x40);
    EXPECT_EQ(got[1].base_layer_id, old ? 0 : 3);
    EXPECT_EQ(refs[1].srid, old ? 0 : 2056);
    // Nothing may be left over: the reader must have taken exactly the form that the writer chose
    // for this protocol.
    EXPECT_EQ(CH_data_waiting(pair.reader), 0);
    // The reader allocated a text for each reference; the sent text is a local array and isn't
    // freed.
    std::free(refs[0].srtext), std::free(refs[1].srtext);
  }
}

TEST(ChannelRecords, ShapeReadsKeepTheReceiversArraysAndRoom) {
  POINT pts[3] = {{1, 1}, {2, 2}, {3, 3}};
  std::int32_t zs[3] = {7, 8, 9}, ms[3] = {4, 5, 6};
  FEATURE_STRUCT sent{};
  sent.fid = 5, sent.numofpts = 3, sent.points = pts, sent.z = zs, sent.m = ms;

  // Without allocation into a receiver without a Z array: Z is dropped, M still lands.
  {
    ChannelPair pair;
    ASSERT_EQ(CH_writef(pair.writer, &sent), 0);
    ASSERT_EQ(CH_flush(pair.writer), 0);
    POINT room[4] = {};
    std::int32_t mroom[4] = {};
    FEATURE_STRUCT got{};
    // Room for four points while three arrive. alloc_pts must stay 4 afterwards, since it tells
    // the room and not the number of points in use.
    got.points = room, got.m = mroom, got.alloc_pts = 4;
    ASSERT_EQ(CH_readf(pair.reader, &got, 0), 0);
    EXPECT_EQ(got.fid, 5);
    EXPECT_EQ(got.points, room);
    EXPECT_EQ(got.z, nullptr);
    EXPECT_EQ(got.alloc_pts, 4);
    EXPECT_EQ(room[2].y, 3);
    // M can land correctly only if the Z values were taken off the wire first, even though there
    // was nowhere to store them.
    EXPECT_EQ(mroom[2], 6);
    EXPECT_EQ(CH_data_waiting(pair.reader), 0);
  }
  // With allocation: new arrays for what follows.
  {
    ChannelPair pair;
    ASSERT_EQ(CH_writef(pair.writer, &sent), 0);
    ASSERT_EQ(CH_flush(pair.writer), 0);
    FEATURE_STRUCT got{};
    ASSERT_EQ(CH_readf(pair.reader, &got, 1), 0);
    ASSERT_NE(got.points, nullptr);
    ASSERT_NE(got.z, nullptr);
    EXPECT_EQ(got.z[1], 8);
    EXPECT_EQ(got.m[0], 4);
    // With allocation the room equals the three points sent, unlike the 4 kept above.
    EXPECT_EQ(got.alloc_pts, 3);
    std::free(got.points), std::free(got.z), std::free(got.m);
  }
  // A receiver whose arrays are too small refuses the points and fails the channel.
  {
    ChannelPair pair;
    ASSERT_EQ(CH_writef(pair.writer, &sent), 0);
    ASSERT_EQ(CH_flush(pair.writer), 0);
    POINT room[2] = {};
    FEATURE_STRUCT got{};
    got.points = room, got.alloc_pts = 2;
    // Three points don't fit into room for two. The call must fail before it stores the first one,
    // so room[0].x stays 0.
    EXPECT_EQ(CH_readf(pair.reader, &got, 0), -1);
    EXPECT_EQ(room[0].x, 0);
    std::int32_t v = 0;
    // Later reads fail as well, so leftover coordinate bytes can't be taken for the next value.
    EXPECT_EQ(CH_read_long(pair.reader, &v), -1);
  }
}

// A two-point line, compressed, with an annotation label when one is given.
void make_line(TQS_COMP_FEATURE& f, std::int32_t fid, const char* label) {
  const std::int32_t bits = label != nullptr ? TQS_SHAPE_HAS_ANNO : 0;
  ASSERT_EQ(TQS_comp_feature_alloc(&f, 2, bits, 1), 0);
  f.shape.fid = fid, f.shape.numofpts = 2, f.shape.entity = SG_SIMPLE_LINE_SHAPE;
  f.shape.points[0] = POINT{10, 20}, f.shape.points[1] = POINT{30, 40};
  if (label != nullptr) {
    ASSERT_EQ(TQS_anno_create(&f.anno), 0);
    std::strcpy(f.anno->text, label);
  }
  ASSERT_EQ(TQS_feature_compress(&f, bits), 0);
}

TEST(ChannelRecords, CompressedFeaturesCarryTheirAnnotationText) {
  ChannelPair pair;
  TQS_COMP_FEATURE labelled{}, plain{};
  make_line(labelled, 77, "Main Street");
  make_line(plain, 78, nullptr);
  const std::int32_t size = TQS_get_compressed_buffer_size(&labelled);
  ASSERT_GT(size, 8);
  ASSERT_EQ(CH_write_compressed_feature(pair.writer, &labelled), 0);
  // The labelled feature is sent twice, to be read once with and once without an annotation object
  // at the receiver.
  ASSERT_EQ(CH_write_compressed_feature(pair.writer, &labelled), 0);
  ASSERT_EQ(CH_write_compressed_feature(pair.writer, &plain), 0);
  // A marker behind the three features: if one of their reads takes a byte too many or too few,
  // 4711 won't arrive.
  ASSERT_EQ(CH_write_long(pair.writer, 4711), 0);
  ASSERT_EQ(CH_flush(pair.writer), 0);

  std::vector<std::uint8_t> head(16);
  // Peeks at the first 16 bytes: feature id, point count, entity and buffer size, 4 bytes each.
  ASSERT_EQ(recv(pair.sockets.b, head.data(), head.size(), MSG_PEEK | MSG_WAITALL), 16);
  std::vector<std::uint8_t> expected;
  put32(expected, 77), put32(expected, 2), put32(expected, SG_SIMPLE_LINE_SHAPE);
  put32(expected, size);
  EXPECT_EQ(head, expected);

  TQS_COMP_FEATURE got{};
  // The reader is given an annotation object to put the text in; it doesn't hand one back by
  // itself in this test.
  ASSERT_EQ(TQS_anno_create(&got.anno), 0);
  ASSERT_EQ(CH_read_compressed_feature(pair.reader, &got), 0);
  EXPECT_EQ(got.shape.fid, 77);
  EXPECT_EQ(got.shape.numofpts, 2);
  ASSERT_GE(got.capacity, size);
  // Compares just the bytes in use, as the receiver's capacity may be larger than size.
  EXPECT_EQ(std::memcmp(got.buffer, labelled.buffer, static_cast<std::size_t>(size)), 0);
  EXPECT_STREQ(got.anno->text, "Main Street");
  // A receiver without an annotation object still takes the text off the wire.
  TQS_COMP_FEATURE bare{};
  ASSERT_EQ(CH_read_compressed_feature(pair.reader, &bare), 0);
  EXPECT_EQ(bare.shape.fid, 77);
  // No annotation in the buffer: the receiver's text is emptied.
  ASSERT_EQ(CH_read_compressed_feature(pair.reader, &got), 0);
  EXPECT_EQ(got.shape.fid, 78);
  EXPECT_STREQ(got.anno->text, "");
  std::int32_t next = 0;
  ASSERT_EQ(CH_read_long(pair.reader, &next), 0);
  EXPECT_EQ(next, 4711);
  // The coordinates are checked after this call, which unpacks them from the buffer. By now that
  // buffer holds the plain line, whose second point is (30, 40).
  ASSERT_EQ(TQS_feature_uncompress(0, &got), 0);
  EXPECT_EQ(got.shape.points[1].y, 40);
  for (TQS_COMP_FEATURE* f : {&labelled, &plain, &got, &bare}) TQS_comp_feature_free(f);
}

}  // namespace
}  // namespace vek::test

namespace vek::test {
namespace {

// Puts the value together from the lowest byte up, so the host's byte order doesn't matter: 0D 0C
// 0B 0A gives 0x0A0B0C0D. at() throws beyond the end, so a short wire fails the test instead of
// reading outside the vector.
std::int32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(b.at(at + k)) << (8 * k);
  return static_cast<std::int32_t>(v);
}

// Three filters, the second of method 16: the count, record 1, record 2 and its compiled
// relation, record 3, then the shapes of the shape filters in order; an old-protocol peer
// gets 504-byte records and no relation.
TEST(ChannelRecords, FilterArraysTravelRecordsThenRelationsThenShapes) {
  POINT p2[1] = {{2, 2}}, p3[1] = {{3, 3}};
  COORDREF ref{};
  ref.srid = 7;
  TQS_COMP_FEATURE s2{}, s3{};
  s2.shape.fid = 22, s2.shape.numofpts = 1, s2.shape.points = p2, s2.shape.coordref = &ref;
  s3.shape.fid = 33, s3.shape.numofpts = 1, s3.shape.points = p3, s3.shape.coordref = &ref;
  char relation[] = "rel";
  TQ_FILTER f[3] = {};
  // Four different bytes, so a wrong byte order or offset would show.
  f[0].filter_type = TQ_FILTER_FEATURE_ID, f[0].fid = 0x0A0B0C0D;
  f[1].filter_type = TQ_FILTER_SHAPE, f[1].shape = &s2, f[1].search_method = 16;
  // Four bytes with the terminator, hence the 4 + 4 in relation_bytes: a length and then the text.
  f[1].compiled_relation = relation;
  f[2].filter_type = TQ_FILTER_SHAPE, f[2].shape = &s3, f[2].search_method = 1;
  for (int old : {0, 1}) {
    SCOPED_TRACE(old);
    ChannelPair pair(old);
    ASSERT_EQ(CH_write_filter_array(pair.writer, 3, f), 0);
    ASSERT_EQ(CH_flush(pair.writer), 0);
    // The raw bytes are what is tested, so they are drained here and pair.reader isn't used.
    const std::vector<std::uint8_t> wire = pair.sockets.drain_b();
    const std::size_t record = old != 0 ? 504 : 512;
    const std::size_t relation_bytes = old != 0 ? 0 : 4 + 4;
    // 2 + 3 * 512 + 8 = 1546 in the current form, 2 + 3 * 504 = 1514 in the old one.
    const std::size_t shapes = 2 + 3 * record + relation_bytes;
    const std::size_t shape_bytes = 96 + 8 + (old != 0 ? 120 : 128) + 4;  // header, XY, ref
    // A shape takes 236 bytes, or 228 in the old form, so the whole wire is 1546 + 472 = 2018 or
    // 1514 + 456 = 1970 bytes. The first filter has no shape and adds nothing.
    ASSERT_EQ(wire.size(), shapes + 2 * shape_bytes);
    EXPECT_EQ(wire[0] | wire[1] << 8, 3);
    EXPECT_EQ(le32(wire, 2 + 264), 0x0A0B0C0D) << "the feature id, unchanged";
    // Offset 264 holds the id in a feature id filter and this flag in a shape filter, so its
    // meaning depends on filter_type.
    EXPECT_EQ(le32(wire, 2 + record + 264), 1) << "a shape's presence, not its address";
    if (old == 0) {
      // The relation starts at 2 + 2 * 512 = 1026, right behind its own record and ahead of record
      // 3.
      EXPECT_EQ(le32(wire, 2 + 2 * record), 4);
      const char* text = reinterpret_cast<const char*>(wire.data() + 2 + 2 * record + 4);
      EXPECT_EQ(std::string(text, 4), std::string("rel", 4));
    }
    // Record 3 starts at 1026 + 8 = 1034, or at 1010 in the old form, where no relation comes
    // before it.
    EXPECT_EQ(le32(wire, 2 + 2 * record + relation_bytes + 496), 1) << "record 3's method";
    EXPECT_EQ(le32(wire, shapes + 8), 22);
    // The second shape begins one shape_bytes further on. Finding 33 here confirms both the order
    // and the size of the first shape.
    EXPECT_EQ(le32(wire, shapes + shape_bytes + 8), 33);
  }
}

}  // namespace
}  // namespace vek::test

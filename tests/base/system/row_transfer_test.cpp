// Row transfer: value buffers by column type, out-of-band rows and direct blobs over a
// channel pair, with the segment sizes and the bounds a receiving row sets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "channel_pair.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_shape.h"

namespace vek::test {
namespace {

// Moves rows and blobs from one end of a channel pair to the other and checks the values, the
// return codes and what the channel still holds afterwards. A test builds column definitions, lets
// a row record allocate its buffers, sets indicators (2 for a present value, 1 for NULL) and
// values, writes the row and reads it into a second record. Blobs travel separately, as segments
// or into memory, a file or nowhere. The large ones are written from a second thread while the
// test thread reads, because one thread doing both could block on a full socket.
TQ_COLUMN_DEF column(const char* name, std::int32_t type, std::int32_t size) {
  TQ_COLUMN_DEF c{};
  // Copies at most all but the last byte of the name; the record starts zeroed, so that last byte
  // stays the terminator even for a name that is too long.
  std::strncpy(c.column_name, name, sizeof c.column_name - 1);
  c.column_type = type, c.size = size;
  return c;
}

// A row record over the given columns, freed with the fixture.
struct Row {
  // Keeps the allocation's return code instead of asserting it, so that a test can build a row
  // with a bad column type and look at the error.
  explicit Row(std::vector<TQ_COLUMN_DEF> cols, std::int32_t blob_size = 0)
      : columns(std::move(cols)) {
    row.column_count = static_cast<std::int16_t>(columns.size());
    // The record points into the vector's own storage. Changing an element of columns therefore
    // changes what the transfer calls see, and growing the vector would leave this pointer
    // dangling.
    row.columns = columns.data();
    result = TQS_allocate_row_pointers(&row, blob_size);
  }
  // Also runs after a test has freed the record itself, which works because a repeated free does
  // nothing.
  ~Row() { TQS_free_row_pointers(&row); }
  // A copy would share the buffer pointers, and both destructors would then free them.
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  std::vector<TQ_COLUMN_DEF> columns;
  TQS_ROW_POINTERS row{};
  int result = 0;
};

TEST(RowTransfer, AllocatesOneZeroedBufferPerColumnByType) {
  // The second argument is the room for each blob value; the blob record below must report it as
  // its length.
  Row r({column("S", TQ_SMALLINT, 2), column("T", TQ_STRING, 10), column("B", TQ_BLOB, 0),
         column("D", TQ_DATE, 0)},
        60000);
  ASSERT_EQ(r.result, 0);
  // After allocation the value pointers start out equal to the buffers, so writing through values
  // fills the row's own memory.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r.row.values[k], r.row.buffers[k]);
  // A string column of size 10 gets 11 bytes: the 11th is the terminator's room.
  const char* text = static_cast<const char*>(r.row.buffers[1]);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(text[k], '\0');
  const auto* blob = static_cast<const TQ_BLOB_INFO*>(r.row.buffers[2]);
  EXPECT_EQ(blob->length, 60000);
  ASSERT_NE(blob->data, nullptr);
  TQS_free_row_pointers(&r.row);
  TQS_free_row_pointers(&r.row);  // a second free does nothing
  EXPECT_EQ(r.row.buffers, nullptr);

  // Type 10 is refused. The destructor still passes this record to the free call, so a failed
  // allocation must leave it in a state that can be freed.
  Row bad({column("X", 10, 4)});
  EXPECT_EQ(bad.result, TQ_INVALID_DATA_TYPE);
  EXPECT_EQ(TQS_allocate_row_pointers(nullptr, 0), TQ_NULL_ARGUMENT);
}

TEST(RowTransfer, OutOfBandRowRoundTripsPresentValuesOnly) {
  ChannelPair pair;
  std::vector<TQ_COLUMN_DEF> cols = {column("I", TQ_INTEGER, 4), column("F", TQ_DOUBLE, 8),
                                     column("S", TQ_STRING, 40), column("N", TQ_SMALLINT, 2),
                                     column("R", TQ_FLOAT, 4),   column("D", TQ_DATE, 0)};
  Row out(cols), in(cols);
  ASSERT_EQ(out.result, 0);
  ASSERT_EQ(in.result, 0);
  // The receiving extras start as zeros, so finding 77 and -1 there proves that they came over the
  // channel.
  std::int32_t extras_out[2] = {77, -1}, extras_in[2] = {};
  out.row.extra_count = in.row.extra_count = 2;
  out.row.extras = extras_out, in.row.extras = extras_in;
  // Column 3 alone is NULL. Its value must stay off the channel, while its indicator still travels
  // with the others.
  const std::int16_t indicators[6] = {2, 2, 2, 1, 2, 2};
  std::memcpy(out.row.indicators, indicators, sizeof indicators);
  *static_cast<std::int32_t*>(out.row.values[0]) = -12345;
  *static_cast<double*>(out.row.values[1]) = 2.5;
  // The text has 24 characters and the column has room for 40 plus the terminator.
  std::strcpy(static_cast<char*>(out.row.values[2]), "forty characters at most");
  *static_cast<float*>(out.row.values[4]) = 1.25f;
  *static_cast<TQ_DATETIME*>(out.row.values[5]) = TQ_DATETIME{0, 30, 12, 1, 0, 126, 4, 0, 0};

  ASSERT_EQ(TQS_write_out_of_band_row(pair.writer, &out.row), 0);
  ASSERT_EQ(TQS_read_out_of_band_row(pair.reader, &in.row, 1), 0);
  EXPECT_EQ(in.row.column_count, 6);
  EXPECT_EQ(std::memcmp(in.row.indicators, indicators, sizeof indicators), 0);
  EXPECT_EQ(extras_in[0], 77);
  EXPECT_EQ(extras_in[1], -1);
  EXPECT_EQ(*static_cast<std::int32_t*>(in.row.values[0]), -12345);
  EXPECT_EQ(*static_cast<double*>(in.row.values[1]), 2.5);
  EXPECT_STREQ(static_cast<char*>(in.row.values[2]), "forty characters at most");
  // The receiver's buffer was zeroed at allocation and nothing has been stored in it since.
  EXPECT_EQ(*static_cast<std::int16_t*>(in.row.values[3]), 0) << "NULL columns do not travel";
  EXPECT_EQ(*static_cast<float*>(in.row.values[4]), 1.25f);
  // The date was built as {0, 30, 12, ...}, so its second member, the minutes, must be 30.
  EXPECT_EQ(static_cast<TQ_DATETIME*>(in.row.values[5])->tm_min, 30);
  // A leftover byte here would mean that writer and reader disagree about the length of a row.
  EXPECT_EQ(CH_data_waiting(pair.reader), 0);
}

TEST(RowTransfer, ShapeColumnsTravelAsCompressedFeatures) {
  ChannelPair pair;
  std::vector<TQ_COLUMN_DEF> cols = {column("ID", TQ_INTEGER, 4), column("G", TQ_SHAPE, 0)};
  Row out(cols), in(cols);
  ASSERT_EQ(out.result, 0);
  ASSERT_EQ(in.result, 0);
  out.row.indicators[0] = out.row.indicators[1] = 2;
  *static_cast<std::int32_t*>(out.row.values[0]) = 1;
  // The buffer of a shape column is itself a feature record, which the test fills in place.
  auto* shape = static_cast<TQS_COMP_FEATURE*>(out.row.values[1]);
  ASSERT_EQ(TQS_comp_feature_alloc(shape, 1, 0, 1), 0);
  shape->shape.fid = 99, shape->shape.numofpts = 1, shape->shape.entity = SG_POINT_SHAPE;
  shape->shape.points[0] = POINT{5, 6};
  // The feature has to be compressed before the write, since the compressed form is what travels.
  // The receiver can read the fid at once but uncompresses before it looks at the points.
  ASSERT_EQ(TQS_feature_compress(shape, 0), 0);
  ASSERT_EQ(TQS_write_out_of_band_row(pair.writer, &out.row), 0);
  ASSERT_EQ(TQS_read_out_of_band_row(pair.reader, &in.row, 1), 0);
  auto* got = static_cast<TQS_COMP_FEATURE*>(in.row.values[1]);
  EXPECT_EQ(got->shape.fid, 99);
  ASSERT_EQ(TQS_feature_uncompress(0, got), 0);
  EXPECT_EQ(got->shape.points[0].y, 6);
}

TEST(RowTransfer, AllNullRowSendsOnlyIndicatorsAndExtras) {
  ChannelPair pair;
  Row r({column("I", TQ_INTEGER, 4), column("S", TQ_STRING, 10)});
  r.row.indicators[0] = r.row.indicators[1] = 1;
  std::int32_t extra = 5;
  r.row.extra_count = 1, r.row.extras = &extra;
  ASSERT_EQ(TQS_write_out_of_band_row(pair.writer, &r.row), 0);
  // Ten bytes, low byte first: the column count 2, two indicators of 1 and the extra value 5. No
  // flush is called here, so the row write itself must have pushed them out.
  EXPECT_EQ(pair.sockets.drain_b(), (std::vector<std::uint8_t>{2, 0, 1, 0, 1, 0, 5, 0, 0, 0}));
}

TEST(RowTransfer, BlobValueIsLeftForTheCallerAfterTheFlush) {
  ChannelPair pair;
  Row r({column("I", TQ_INTEGER, 4), column("B", TQ_BLOB, 0)}, 10);
  r.row.indicators[0] = r.row.indicators[1] = 2;
  *static_cast<std::int32_t*>(r.row.values[0]) = 9;
  // This code is not a failure: it tells the caller that the row has gone out and that the blob
  // must now be sent separately.
  EXPECT_EQ(TQS_write_out_of_band_row(pair.writer, &r.row), TQ_BLOB_VALUES_FOLLOW);
  // The count 2, two indicators of 2 and the integer 9. There are no extras, and nothing of the
  // blob is among the bytes.
  EXPECT_EQ(pair.sockets.drain_b(), (std::vector<std::uint8_t>{2, 0, 2, 0, 2, 0, 9, 0, 0, 0}));
}

TEST(RowTransfer, BadRowsAreRefusedBeforeAnythingIsSent) {
  ChannelPair pair;
  Row r({column("I", TQ_INTEGER, 4)});
  r.row.indicators[0] = 2;
  // Changed after allocation, and seen by the write because the record points at this same
  // element.
  r.columns[0].column_type = 12;
  EXPECT_EQ(TQS_write_out_of_band_row(pair.writer, &r.row), TQ_INVALID_DATA_TYPE);
  // Restored so that the null channel is the only thing wrong in the last call.
  r.columns[0].column_type = TQ_INTEGER;
  EXPECT_TRUE(pair.sockets.drain_b().empty());
  EXPECT_EQ(TQS_write_out_of_band_row(nullptr, &r.row), TQ_NULL_ARGUMENT);
}

TEST(RowTransfer, ReceivingRowRefusesAnotherWidthOrLongerStrings) {
  {
    ChannelPair pair;
    Row one({column("A", TQ_SMALLINT, 2)});
    Row two({column("A", TQ_SMALLINT, 2), column("B", TQ_STRING, 8)});
    // A NULL value keeps the sent row down to its count and indicator, so the width is the only
    // thing the receiver can object to.
    one.row.indicators[0] = 1;
    ASSERT_EQ(TQS_write_out_of_band_row(pair.writer, &one.row), 0);
    EXPECT_EQ(TQS_read_out_of_band_row(pair.reader, &two.row, 1), TQ_NET_FAILURE);
    EXPECT_EQ(two.row.column_count, 2) << "the buffers are freed by this count";
    std::int32_t v = 0;
    // The refusal also fails the channel: later reads return -1 instead of taking the rest of the
    // row for something else.
    EXPECT_EQ(CH_read_long(pair.reader, &v), -1);
  }
  {
    // The opposite case, a row wider than the record. Three indicators would not fit in a record
    // allocated for two columns.
    ChannelPair pair;
    Row wide(
        {column("A", TQ_SMALLINT, 2), column("B", TQ_SMALLINT, 2), column("C", TQ_SMALLINT, 2)});
    Row narrow({column("A", TQ_SMALLINT, 2), column("B", TQ_SMALLINT, 2)});
    for (int k = 0; k < 3; ++k) wide.row.indicators[k] = 1;
    ASSERT_EQ(TQS_write_out_of_band_row(pair.writer, &wide.row), 0);
    EXPECT_EQ(TQS_read_out_of_band_row(pair.reader, &narrow.row, 1), TQ_NET_FAILURE);
    EXPECT_EQ(narrow.row.column_count, 2);
  }
  {
    ChannelPair pair;
    Row sender({column("S", TQ_STRING, 20)});
    Row receiver({column("S", TQ_STRING, 5)});
    sender.row.indicators[0] = 2;
    // Sixteen characters, where the receiving column has room for five and a terminator.
    std::strcpy(static_cast<char*>(sender.row.values[0]), "longer than five");
    ASSERT_EQ(TQS_write_out_of_band_row(pair.writer, &sender.row), 0);
    EXPECT_EQ(TQS_read_out_of_band_row(pair.reader, &receiver.row, 1), TQ_NET_FAILURE);
    // Still empty, so the length was checked before any text was stored.
    EXPECT_STREQ(static_cast<char*>(receiver.row.values[0]), "");
  }
}

// What one segment read must report: its byte count, and 1 in last when it closes the blob.
struct Segment {
  std::int32_t length;
  std::int32_t last;
};

TEST(RowTransfer, DirectBlobsTravelInSegmentsOfAtMost60000Bytes) {
  // An empty blob still sends one segment, since the reader needs a last flag. At exactly 60000
  // bytes the full segment carries the flag itself, with no empty one after it; 130000 splits into
  // 60000, 60000 and 10000.
  const struct {
    std::int32_t size;
    std::vector<Segment> segments;
  } cases[] = {
      {0, {{0, 1}}},
      {1, {{1, 1}}},
      {60000, {{60000, 1}}},
      {60001, {{60000, 0}, {1, 1}}},
      {130000, {{60000, 0}, {60000, 0}, {10000, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ChannelPair pair;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(c.size));
    // The pattern repeats every 251 bytes, which does not divide 60000: the second segment starts
    // with 11 and the first with 0, so swapped or repeated segments would show.
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k % 251);
    TQ_BLOB_INFO blob{c.size, data.empty() ? nullptr : data.data()};
    std::thread writer([&] {
      EXPECT_EQ(TQS_write_direct_blob(pair.writer, &blob), 0);
      EXPECT_EQ(CH_flush(pair.writer), 0);
    });
    std::vector<std::uint8_t> got;
    // Sized for the largest segment, because the read call is given no room to check against.
    std::vector<std::uint8_t> room(60000);
    for (const Segment& expected : c.segments) {
      std::int32_t length = -1, last = -1;
      ASSERT_EQ(CH_read_blob_seg(pair.reader, room.data(), &length, &last), 0);
      EXPECT_EQ(length, expected.length);
      EXPECT_EQ(last, expected.last);
      got.insert(got.end(), room.begin(), room.begin() + length);
    }
    writer.join();
    EXPECT_EQ(got, data);
    EXPECT_EQ(CH_data_waiting(pair.reader), 0);
  }
}

TEST(RowTransfer, DirectBlobReadsIntoMemoryAFileOrNowhere) {
  // Three segments, 60000, 60000 and 5000, so each mode has to continue past a segment boundary.
  std::vector<std::uint8_t> data(125000);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 13);
  TQ_BLOB_INFO source{static_cast<std::int32_t>(data.size()), data.data()};
  for (const char* mode : {"memory", "file", "discard"}) {
    SCOPED_TRACE(mode);
    ChannelPair pair;
    std::thread writer([&] {
      EXPECT_EQ(TQS_write_direct_blob(pair.writer, &source), 0);
      EXPECT_EQ(CH_flush(pair.writer), 0);
    });
    FILE* file = std::tmpfile();
    const int fd = std::strcmp(mode, "file") == 0 ? fileno(file) : -1;
    const int discard = std::strcmp(mode, "discard") == 0;
    // An empty record with no memory: in memory mode the reader allocates the data, and the test
    // releases it with std::free.
    TQ_BLOB_INFO blob{0, nullptr};
    EXPECT_EQ(TQS_read_direct_blob(pair.reader, 0, discard, fd, &blob), 0);
    writer.join();
    // The full length is reported in all three modes, even when the bytes were discarded.
    EXPECT_EQ(blob.length, 125000);
    if (std::strcmp(mode, "memory") == 0) {
      EXPECT_EQ(std::memcmp(blob.data, data.data(), data.size()), 0);
    } else if (fd >= 0) {
      std::vector<std::uint8_t> back(data.size());
      // pread brings its own offset, so the position that the writes left in the descriptor does
      // not matter.
      ASSERT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
      EXPECT_EQ(back, data);
    }
    std::free(blob.data);
    std::fclose(file);
  }
}

TEST(RowTransfer, FileWriteFailureDrainsTheBlobAndKeepsTheChannelUsable) {
  for (const char* target : {"full device", "pipe without reader"}) {
    SCOPED_TRACE(target);
    ChannelPair pair;
    // More than one segment, so after a failed write there is still blob data on the channel that
    // has to be consumed.
    std::vector<std::uint8_t> data(70000, 7);
    TQ_BLOB_INFO source{70000, data.data()};
    std::thread writer([&] {
      EXPECT_EQ(TQS_write_direct_blob(pair.writer, &source), 0);
      // A marker right behind the blob. Reading 1234 later proves that the blob was drained to its
      // exact end.
      EXPECT_EQ(CH_write_long(pair.writer, 1234), 0);
      EXPECT_EQ(CH_flush(pair.writer), 0);
    });
    int fd = -1;
    if (std::strcmp(target, "full device") == 0) {
      // Opening this Linux device succeeds and each write to it fails for lack of space, which
      // gives a file error without filling a disk.
      fd = open("/dev/full", O_WRONLY);
    } else {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      ::close(fds[0]);  // writes now fail with EPIPE, and must not raise SIGPIPE
      fd = fds[1];
    }
    ASSERT_GE(fd, 0);
    TQ_BLOB_INFO blob{0, nullptr};
    EXPECT_EQ(TQS_read_direct_blob(pair.reader, 0, 0, fd, &blob), TQ_FILE_WRITE_FAILED);
    std::int32_t next = 0;
    EXPECT_EQ(CH_read_long(pair.reader, &next), 0);
    EXPECT_EQ(next, 1234);
    writer.join();
    ::close(fd);
    std::free(blob.data);
  }
}

// The record's length on entry is its room; a blob beyond it is refused without a byte
// written past the room, and drained so that the next value on the channel reads intact.
TEST(RowTransfer, PreallocatedBlobBeyondItsRoomIsRefusedAndDrained) {
  // The last three cases fit exactly, including an empty blob into no room, and must succeed.
  const struct {
    std::int32_t room;
    std::int32_t size;
    int expected;
  } cases[] = {
      {4000, 5000, TQ_INVALID_ARGUMENT},     // one short segment
      {0, 1, TQ_INVALID_ARGUMENT},           // no room at all
      {70000, 125000, TQ_INVALID_ARGUMENT},  // the first segment fits, the second does not
      {5000, 5000, 0},
      {125000, 125000, 0},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.room << " " << c.size);
    ChannelPair pair;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(c.size));
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k % 253);
    TQ_BLOB_INFO source{c.size, data.data()};
    std::thread writer([&] {
      EXPECT_EQ(TQS_write_direct_blob(pair.writer, &source), 0);
      EXPECT_EQ(CH_write_long(pair.writer, 1234), 0);
      EXPECT_EQ(CH_flush(pair.writer), 0);
    });
    // Sixteen guard bytes of 0xEE follow the room. With a room of 4000, positions 4000 to 4015
    // must still hold 0xEE after the read.
    std::vector<std::uint8_t> room(static_cast<std::size_t>(c.room) + 16, 0xEE);
    TQ_BLOB_INFO blob{c.room, room.data()};
    EXPECT_EQ(TQS_read_direct_blob(pair.reader, 1, 0, -1, &blob), c.expected);
    for (std::size_t k = static_cast<std::size_t>(c.room); k < room.size(); ++k) {
      ASSERT_EQ(room[k], 0xEE) << k;
    }
    if (c.expected == 0) {
      EXPECT_EQ(blob.length, c.size);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), room.begin()));
    } else {
      // A refused read leaves the room in the record's length, so the caller can't mistake it for
      // a received size.
      EXPECT_EQ(blob.length, c.room);
    }
    std::int32_t next = 0;
    EXPECT_EQ(CH_read_long(pair.reader, &next), 0);
    EXPECT_EQ(next, 1234);
    writer.join();
  }
}

}  // namespace
}  // namespace vek::test

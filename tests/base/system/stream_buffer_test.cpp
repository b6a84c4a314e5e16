// Stream buffers: the room rules of puts, the frame on the channel, rows and blobs across
// buffers in both encodings, and received frames that must not be trusted.
#include "base/system/stream_buffer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channel_pair.h"
#include "vek/sb_buffer.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace vek::test {
namespace {

// Packs rows and blobs into stream buffers, sends them as frames over a channel pair and checks
// what a receiving buffer gives back, in raw and XDR encoding. On the sending side a row goes in
// first and its blobs after it; when a put finds the buffer full, the buffer is sent and reset
// before more is put. The receiving side takes rows and blobs until it is told to receive another
// buffer or that the data is finished. The random test uses one seed on both sides, so the reader
// can rebuild what was sent without sharing it. The last part writes frames byte by byte with
// false lengths and expects them to be refused.
struct BufferDeleter {
  void operator()(SB_BUFFER* b) const { SB_free(b); }
};
using Buffer = std::unique_ptr<SB_BUFFER, BufferDeleter>;

// Takes its arguments in another order than SB_init, which wants the threshold before the
// capacity. It uses EXPECT because a fatal assertion can't be used in a function that returns a
// value.
Buffer make_buffer(int direction, int capacity, int encoding, int threshold = 0, int limit = 0) {
  SB_BUFFER* b = nullptr;
  EXPECT_EQ(SB_init(direction, threshold, capacity, limit, encoding, &b), 0);
  return Buffer(b);
}

// Size matters for strings here; the other types are created with 0.
TQ_COLUMN_DEF column(std::int32_t type, std::int32_t size = 0) {
  TQ_COLUMN_DEF c{};
  std::snprintf(c.column_name, sizeof c.column_name, "C%d", static_cast<int>(type));
  c.column_type = type;
  c.size = size;
  return c;
}

// A row record with its value buffers; every indicator starts as 2 (value present).
struct Row {
  // The flags are sized from the member columns, not from the moved-out argument. That works
  // because columns is declared first and members are initialised in declaration order.
  explicit Row(std::vector<TQ_COLUMN_DEF> c, int extras = 0)
      : columns(std::move(c)), extra_values(static_cast<std::size_t>(extras)),
        flags(columns.size()) {
    row.column_count = static_cast<std::int16_t>(columns.size());
    // These pointers refer to the vectors of this object, so none of them may be resized while the
    // record is in use.
    row.columns = columns.data();
    row.extra_count = static_cast<std::int16_t>(extras);
    row.extras = extra_values.data();
    row.shape_flags = flags.data();
    EXPECT_EQ(TQS_allocate_row_pointers(&row, 0), 0);
    for (std::size_t k = 0; k < columns.size(); ++k) row.indicators[k] = TQS_INDICATOR_VALUE;
  }
  ~Row() { TQS_free_row_pointers(&row); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  // Reaches the row's own buffer, used to fill a row for sending or to read one that arrived out
  // of band. After a get from a stream buffer, use value instead, which follows the values
  // pointers.
  template <typename T>
  T& at(std::size_t k) {
    return *static_cast<T*>(row.buffers[k]);
  }
  char* text(std::size_t k) { return static_cast<char*>(row.buffers[k]); }
  // A received value, which raw buffers hand out unaligned.
  template <typename T>
  T value(std::size_t k) const {
    // Copied byte by byte because reading a T through an unaligned pointer is undefined behaviour.
    T v;
    std::memcpy(&v, row.values[k], sizeof v);
    return v;
  }
  std::vector<TQ_COLUMN_DEF> columns;
  std::vector<std::int32_t> extra_values;
  std::vector<std::int32_t> flags;
  TQS_ROW_POINTERS row{};
};

// A raw channel pair for raw buffers and an XDR one for XDR buffers.
struct Link {
  // Channel and buffer must agree on the encoding, so one argument sets both.
  explicit Link(int encoding) : pair(0, encoding == SB_XDR ? CH_XDR : CH_SOCKET) {}
  ChannelPair pair;
};

// Test bytes that differ by seed: seed 1 gives 1, 32, 63 and so on. The period is 251 bytes, so
// data shifted by 4000 does not match itself.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = static_cast<std::uint8_t>((k * 31 + seed) % 251);
  return v;
}

// Takes a whole blob that may continue over following buffers.
std::vector<std::uint8_t> take_blob(CHANNEL* channel, SB_BUFFER* b, Row& row, std::int16_t col) {
  std::vector<std::uint8_t> got;
  for (;;) {
    // A fresh record with no memory for each part, which makes SB_get_blob allocate it; the loop
    // frees it once the bytes are appended.
    TQ_BLOB_INFO blob{0, nullptr};
    const int rc = SB_get_blob(b, &row.row, col, &blob);
    // Appended before the code is looked at, because a part that continues in the next buffer
    // arrives together with a nonzero code.
    if (blob.data != nullptr) got.insert(got.end(), blob.data, blob.data + blob.length);
    std::free(blob.data);
    if (rc == 0) return got;
    EXPECT_EQ(rc, TQ_BLOB_NOT_IN_BUFFER);
    // Leaves on an unexpected code; EXPECT alone would let the loop go on receiving.
    if (rc != TQ_BLOB_NOT_IN_BUFFER) return got;
    EXPECT_EQ(SB_receive_buffer(channel, b), 0);
  }
}

TEST(StreamBuffer, InitAndDirectionChecks) {
  SB_BUFFER* b = nullptr;
  // One fault per entry: directions 0 and 3, a negative threshold, a negative capacity, a
  // threshold of 20 above a capacity of 10, a negative limit, and encoding 2.
  const struct {
    int direction, threshold, capacity, limit, encoding;
  } bad[] = {{0, 0, 10, 0, 0}, {3, 0, 10, 0, 0}, {1, -1, 10, 0, 0}, {1, 0, -1, 0, 0},
             {1, 20, 10, 0, 0}, {1, 0, 10, -1, 0}, {1, 0, 10, 0, 2}};
  for (const auto& c : bad) {
    EXPECT_EQ(SB_init(c.direction, c.threshold, c.capacity, c.limit, c.encoding, &b),
              TQ_INVALID_ARGUMENT);
  }
  EXPECT_EQ(SB_init(1, 0, 10, 0, 0, nullptr), TQ_INVALID_ARGUMENT);

  Buffer fetch = make_buffer(SB_FETCH, 100, SB_RAW);
  Buffer insert = make_buffer(SB_INSERT, 100, SB_RAW);
  Row row({column(TQ_INTEGER)});
  TQ_BLOB_INFO blob{0, nullptr};
  EXPECT_EQ(SB_put_row(&row.row, 0, fetch.get()), TQ_WRONG_BUFFER_DIRECTION);
  EXPECT_EQ(SB_put_blob(1, "x", 0, 3, fetch.get()), TQ_WRONG_BUFFER_DIRECTION);
  EXPECT_EQ(SB_get_row(insert.get(), &row.row), TQ_WRONG_BUFFER_DIRECTION);
  EXPECT_EQ(SB_get_blob(insert.get(), &row.row, 0, &blob), TQ_WRONG_BUFFER_DIRECTION);
  EXPECT_EQ(SB_set_last_buffer(fetch.get()), TQ_WRONG_BUFFER_DIRECTION);
  EXPECT_EQ(SB_set_error(fetch.get(), -51), TQ_WRONG_BUFFER_DIRECTION);
  EXPECT_EQ(SB_put_blob(-1, "x", 0, 3, insert.get()), TQ_INVALID_ARGUMENT);
  // Null data is refused when the length is 4; further down, an empty blob is put with a null
  // pointer and accepted.
  EXPECT_EQ(SB_put_blob(4, nullptr, 0, 1, insert.get()), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(SB_set_type(insert.get(), 5), TQ_INVALID_ARGUMENT);
  // The row has a single column, so index 1 is just past its end.
  EXPECT_EQ(SB_get_blob(fetch.get(), &row.row, 1, &blob), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(SB_get_blob(fetch.get(), &row.row, 0, &blob), TQ_INVALID_COLUMN_TYPE);
  // The same integer column now reports a NULL value instead of a wrong type, so the indicator is
  // looked at before the column type.
  row.row.indicators[0] = TQS_INDICATOR_NULL;
  EXPECT_EQ(SB_get_blob(fetch.get(), &row.row, 0, &blob), TQ_NULL_VALUE);
}

// GoogleTest appends this to the test name and accepts only letters, digits and underscores there.
std::string encoding_name(const testing::TestParamInfo<int>& param) {
  return param.param == SB_XDR ? "Xdr" : "Raw";
}

// The room and flag rules, each case run in both encodings.
class StreamBufferCases : public testing::TestWithParam<int> {};

// A row too large for the empty buffer: -3003, and a frame of the header alone that goes
// out with the row sent after it.
void out_of_band_row(int encoding) {
  Link link(encoding);
  Buffer out = make_buffer(SB_INSERT, 64, encoding);
  Row row({column(TQ_STRING, 200), column(TQ_INTEGER)});
  // Fills 100 of the 200 characters. The buffer was zeroed when allocated, so the text is already
  // terminated.
  std::memset(row.text(0), 'a', 100);
  row.at<std::int32_t>(1) = 42;
  // The 100 characters alone exceed the capacity of 64, so sending the buffer and trying again
  // could not help. Nothing is stored, and the buffer only remembers that a row follows outside
  // it.
  EXPECT_EQ(SB_put_row(&row.row, 0, out.get()), TQ_OUT_OF_BAND);
  EXPECT_EQ(SB_is_out_of_band(out.get()), 1);
  EXPECT_EQ(SB_get_bytes_used(out.get()), 0);
  ASSERT_EQ(SB_send_buffer(link.pair.writer, out.get()), 0);
  // The header waits in the channel until the row write flushes, so both go out together.
  EXPECT_TRUE(link.pair.sockets.drain_b().empty()) << "the header frame was flushed on its own";
  ASSERT_EQ(TQS_write_out_of_band_row(link.pair.writer, &row.row), 0);

  Buffer in = make_buffer(SB_FETCH, 64, encoding);
  Row got({column(TQ_STRING, 200), column(TQ_INTEGER)});
  ASSERT_EQ(SB_receive_buffer(link.pair.reader, in.get()), 0);
  EXPECT_EQ(SB_is_out_of_band(in.get()), 1);
  // The receiver learns from this code that it has to read the row straight from the channel.
  EXPECT_EQ(SB_get_row(in.get(), &got.row), TQ_OUT_OF_BAND);
  ASSERT_EQ(TQS_read_out_of_band_row(link.pair.reader, &got.row, 1), 0);
  EXPECT_EQ(std::string(got.text(0)), std::string(100, 'a'));
  EXPECT_EQ(got.at<std::int32_t>(1), 42);
  EXPECT_EQ(CH_data_waiting(link.pair.reader), 0);
}

// Bytes a row of one integer and one blob takes.
int int_blob_row_size(int encoding) { return encoding == SB_XDR ? 12 : 8; }

void blob_into_too_little_room(int encoding) {
  // The row takes two indicators and an integer: 2 + 2 + 4 = 8 bytes raw, or 4 + 4 + 4 = 12 in
  // XDR. That leaves 6000 bytes for a blob of 10000.
  Buffer out = make_buffer(SB_INSERT, 6000 + int_blob_row_size(encoding), encoding);
  Row row({column(TQ_INTEGER), column(TQ_BLOB)});
  row.at<std::int32_t>(0) = 7;
  ASSERT_EQ(SB_put_row(&row.row, 0, out.get()), TQ_BLOB_VALUES_FOLLOW);
  // A copy of the whole capacity, not just the used part, so that blob bytes written before the
  // refusal would be found too.
  const std::vector<std::uint8_t> before(out->data, out->data + out->capacity);
  const auto blob = pattern(10000, 1);
  EXPECT_EQ(SB_put_blob(10000, blob.data(), 1, SB_LAST_PIECE, out.get()), TQ_BUFFER_FULL);
  // The row stays in the buffer and is still counted; only the blob was turned away.
  EXPECT_EQ(SB_get_bytes_used(out.get()), int_blob_row_size(encoding));
  EXPECT_EQ(SB_get_object_count(out.get()), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(out->data, out->data + out->capacity), before);
  // The receiver learns that the row's blob opens the next buffer.
  EXPECT_EQ(SB_get_partial_blob_column_id(out.get()), 1);
}

void blob_in_pieces_across_buffers(int encoding) {
  Link link(encoding);
  Buffer out = make_buffer(SB_INSERT, 6000 + int_blob_row_size(encoding), encoding);
  Row row({column(TQ_INTEGER), column(TQ_BLOB)});
  row.at<std::int32_t>(0) = 7;
  const auto blob = pattern(10000, 2);
  ASSERT_EQ(SB_put_row(&row.row, 0, out.get()), TQ_BLOB_VALUES_FOLLOW);
  // Part 1 means that more pieces follow, so the column stays marked as partial.
  ASSERT_EQ(SB_put_blob(4000, blob.data(), 1, 1, out.get()), 0);
  EXPECT_EQ(SB_get_partial_blob_column_id(out.get()), 1);
  // In raw encoding 8 + 4 + 4000 = 4012 bytes are used, and another 4000 would need 8012 of 6008.
  // The piece is refused whole and has to be put again after the buffer is sent and reset.
  ASSERT_EQ(SB_put_blob(4000, blob.data() + 4000, 1, 1, out.get()), TQ_BUFFER_FULL);
  // Closed with the length of the part it holds; the blob stays marked as continuing.
  const std::int32_t slot = int_blob_row_size(encoding);
  std::int32_t length;
  std::memcpy(&length, out->data + slot, 4);
  // XDR stores the length with its high byte first, so it is turned into the host's order before
  // comparing.
  if (encoding == SB_XDR) length = static_cast<std::int32_t>(ntohl(static_cast<std::uint32_t>(length)));
  EXPECT_EQ(length, 4000);
  EXPECT_EQ(SB_get_partial_blob_column_id(out.get()), 1);
  EXPECT_EQ(SB_get_bytes_used(out.get()), slot + 4 + 4000);
  ASSERT_EQ(SB_send_buffer(link.pair.writer, out.get()), 0);
  ASSERT_EQ(SB_reset(out.get()), 0);
  // The reset buffer opens with the rest of the blob and no row before it. The two pieces take 4 +
  // 4000 + 2000 = 6004 bytes, which fits.
  ASSERT_EQ(SB_put_blob(4000, blob.data() + 4000, 1, 1, out.get()), 0);
  ASSERT_EQ(SB_put_blob(2000, blob.data() + 8000, 1, SB_LAST_PIECE, out.get()), 0);
  EXPECT_EQ(SB_get_partial_blob_column_id(out.get()), -1);
  ASSERT_EQ(SB_set_last_buffer(out.get()), 0);
  // Sent from its own thread so that the test thread is free to read both frames while this one is
  // being written.
  std::thread writer([&] { EXPECT_EQ(SB_send_buffer(link.pair.writer, out.get()), 0); });

  Buffer in = make_buffer(SB_FETCH, 6000 + int_blob_row_size(encoding), encoding);
  Row got({column(TQ_INTEGER), column(TQ_BLOB)});
  ASSERT_EQ(SB_receive_buffer(link.pair.reader, in.get()), 0);
  ASSERT_EQ(SB_get_row(in.get(), &got.row), 0);
  EXPECT_EQ(got.value<std::int32_t>(0), 7);
  TQ_BLOB_INFO first{0, nullptr};
  // Delivers the 4000 bytes this buffer holds and says with its code that the blob goes on in the
  // next one.
  EXPECT_EQ(SB_get_blob(in.get(), &got.row, 1, &first), TQ_BLOB_NOT_IN_BUFFER);
  ASSERT_EQ(first.length, 4000);
  EXPECT_TRUE(std::equal(first.data, first.data + 4000, blob.begin()));
  std::free(first.data);
  ASSERT_EQ(SB_receive_buffer(link.pair.reader, in.get()), 0);
  TQ_BLOB_INFO rest{0, nullptr};
  // The pieces of 4000 and 2000 arrive as one part of 6000, because they share a single length in
  // the buffer.
  EXPECT_EQ(SB_get_blob(in.get(), &got.row, 1, &rest), 0);
  ASSERT_EQ(rest.length, 6000);
  EXPECT_TRUE(std::equal(rest.data, rest.data + 6000, blob.begin() + 4000));
  std::free(rest.data);
  // Finished, and not merely empty, because the sender marked this buffer as the last.
  EXPECT_EQ(SB_get_row(in.get(), &got.row), TQ_FINISHED);
  writer.join();
}

void limited_put_above_threshold(int encoding) {
  Buffer out = make_buffer(SB_INSERT, 1000, encoding, 20, 0);
  Row row({column(TQ_INTEGER)});
  int rows = 0;
  // A row takes 6 bytes raw and 8 in XDR, so the loop stops at 24 bytes after four rows or three.
  // The threshold is passed by the row that crosses it and applies from the next put on.
  while (SB_get_bytes_used(out.get()) <= 20) {
    ASSERT_EQ(SB_put_row(&row.row, 1, out.get()), 0);
    ++rows;
  }
  // The second argument 1 asks for a limited put. It is refused above the threshold of 20 although
  // the capacity is 1000, while the same put with 0 below still succeeds.
  EXPECT_EQ(SB_put_row(&row.row, 1, out.get()), TQ_BUFFER_FULL);
  EXPECT_EQ(SB_get_object_count(out.get()), rows);
  EXPECT_EQ(SB_put_row(&row.row, 0, out.get()), 0);
  // Here the threshold equals the capacity and can't be what stops the puts, so the limit of two
  // objects is.
  Buffer counted = make_buffer(SB_INSERT, 1000, encoding, 1000, 2);
  EXPECT_EQ(SB_put_row(&row.row, 1, counted.get()), 0);
  EXPECT_EQ(SB_put_row(&row.row, 1, counted.get()), 0);
  EXPECT_EQ(SB_put_row(&row.row, 1, counted.get()), TQ_BUFFER_FULL);
}

void empty_and_last(int encoding) {
  Link link(encoding);
  Buffer out = make_buffer(SB_INSERT, 100, encoding);
  Buffer in = make_buffer(SB_FETCH, 100, encoding);
  Row row({column(TQ_INTEGER)});
  ASSERT_EQ(SB_send_buffer(link.pair.writer, out.get()), 0);
  ASSERT_EQ(SB_set_last_buffer(out.get()), 0);
  ASSERT_EQ(SB_send_buffer(link.pair.writer, out.get()), 0);
  // One thread writes and then reads, so both frames have to be on the socket before the first
  // receive waits for them.
  ASSERT_EQ(CH_flush(link.pair.writer), 0);
  ASSERT_EQ(SB_receive_buffer(link.pair.reader, in.get()), 0);
  EXPECT_EQ(SB_is_empty(in.get()), 1);
  // An empty buffer that isn't the last asks the caller to receive another; after the second frame
  // the same call reports the end.
  EXPECT_EQ(SB_get_row(in.get(), &row.row), TQ_BUFFER_EMPTY);
  ASSERT_EQ(SB_receive_buffer(link.pair.reader, in.get()), 0);
  EXPECT_EQ(SB_is_last(in.get()), 1);
  EXPECT_EQ(SB_get_row(in.get(), &row.row), TQ_FINISHED);
}

void status_travels_alone(int encoding) {
  Link link(encoding);
  Buffer out = make_buffer(SB_INSERT, 100, encoding);
  Row row({column(TQ_INTEGER)});
  // A row is already in the buffer when the error is set, so the test shows that a status replaces
  // the data in the frame.
  ASSERT_EQ(SB_put_row(&row.row, 0, out.get()), 0);
  ASSERT_EQ(SB_set_error(out.get(), -51), 0);
  ASSERT_EQ(SB_send_buffer(link.pair.writer, out.get()), 0);
  ASSERT_EQ(CH_write_long(link.pair.writer, 99), 0);
  ASSERT_EQ(CH_flush(link.pair.writer), 0);
  Buffer in = make_buffer(SB_FETCH, 100, encoding);
  EXPECT_EQ(SB_receive_buffer(link.pair.reader, in.get()), -51);
  std::int32_t next = 0;
  // The long sent behind the frame reads as 99, so no bytes of the row were left on the channel.
  ASSERT_EQ(CH_read_long(link.pair.reader, &next), 0);
  EXPECT_EQ(next, 99);
}

void set_type_with_data(int encoding) {
  Buffer b = make_buffer(SB_INSERT, 100, encoding);
  Row row({column(TQ_INTEGER)});
  // Setting the direction is allowed while the buffer is empty.
  EXPECT_EQ(SB_set_type(b.get(), SB_INSERT), 0);
  ASSERT_EQ(SB_put_row(&row.row, 0, b.get()), 0);
  const int used = SB_get_bytes_used(b.get());
  // Refused while a row is inside. The next lines check that direction and contents are unchanged
  // and that the buffer still accepts rows; only after a reset does the switch go through.
  EXPECT_EQ(SB_set_type(b.get(), SB_FETCH), TQ_FAILURE);
  EXPECT_EQ(b->direction, SB_INSERT);
  EXPECT_EQ(SB_get_bytes_used(b.get()), used);
  EXPECT_EQ(SB_put_row(&row.row, 0, b.get()), 0);
  ASSERT_EQ(SB_reset(b.get()), 0);
  EXPECT_EQ(SB_set_type(b.get(), SB_FETCH), 0);
  EXPECT_EQ(b->direction, SB_FETCH);
  // A fetch buffer starts with 256 blob positions, which is why the wide-row case puts its blob in
  // column 299.
  EXPECT_EQ(b->blob_positions.size(), 256U);
  EXPECT_EQ(SB_put_row(&row.row, 0, b.get()), TQ_WRONG_BUFFER_DIRECTION);
}

// A row of 300 columns, its blob in the last one: the blob table grows with the row.
void wide_row(int encoding) {
  Link link(encoding);
  std::vector<TQ_COLUMN_DEF> columns(299, column(TQ_INTEGER));
  columns.push_back(column(TQ_BLOB));
  Row row(columns);
  for (std::size_t k = 0; k < 299; ++k) row.at<std::int32_t>(k) = static_cast<std::int32_t>(k * 3);
  // 300 indicators and 299 integers take 600 + 1196 = 1796 bytes raw, or 1200 + 1196 = 2396 in
  // XDR, so the row and its 77-byte blob fit in one buffer.
  Buffer out = make_buffer(SB_INSERT, 8000, encoding);
  const auto blob = pattern(77, 3);
  ASSERT_EQ(SB_put_row(&row.row, 0, out.get()), TQ_BLOB_VALUES_FOLLOW);
  ASSERT_EQ(SB_put_blob(77, blob.data(), 299, SB_LAST_PIECE, out.get()), 0);
  ASSERT_EQ(SB_set_last_buffer(out.get()), 0);
  ASSERT_EQ(SB_send_buffer(link.pair.writer, out.get()), 0);
  Buffer in = make_buffer(SB_FETCH, 8000, encoding);
  Row got(columns);
  ASSERT_EQ(SB_receive_buffer(link.pair.reader, in.get()), 0);
  ASSERT_EQ(SB_get_row(in.get(), &got.row), 0);
  EXPECT_EQ(got.value<std::int32_t>(298), 298 * 3);
  // Column 299 lies past the 256 positions the table starts with, so finding the blob proves that
  // the table has grown.
  EXPECT_EQ(take_blob(link.pair.reader, in.get(), got, 299), blob);
  EXPECT_EQ(SB_get_row(in.get(), &got.row), TQ_FINISHED);
}

TEST_P(StreamBufferCases, EdgeCases) {
  const struct {
    const char* name;
    std::function<void(int)> run;
  } cases[] = {
      {"row out of band", out_of_band_row},
      {"blob into too little room", blob_into_too_little_room},
      {"blob in pieces across buffers", blob_in_pieces_across_buffers},
      {"limited put above the threshold", limited_put_above_threshold},
      {"empty and last buffers", empty_and_last},
      {"status travels alone", status_travels_alone},
      {"set type with data", set_type_with_data},
      {"300-column row", wide_row},
  };
  // A fatal assertion returns only from its own case function, so the later cases still run; the
  // trace names the one that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(GetParam());
  }
}

// The blob record brings its room in its length; a blob beyond it is refused whole.
TEST_P(StreamBufferCases, BlobIntoCallerRoom) {
  const int encoding = GetParam();
  Link link(encoding);
  Row row({column(TQ_BLOB), column(TQ_BLOB)});
  Buffer out = make_buffer(SB_INSERT, 1000, encoding);
  const auto a = pattern(100, 4), second = pattern(50, 5);
  // Two rows go into one buffer: the first with blobs of 100 and 50 bytes, the second with blobs
  // of 0 and 3.
  ASSERT_EQ(SB_put_row(&row.row, 0, out.get()), TQ_BLOB_VALUES_FOLLOW);
  ASSERT_EQ(SB_put_blob(100, a.data(), 0, SB_LAST_PIECE, out.get()), 0);
  ASSERT_EQ(SB_put_blob(50, second.data(), 1, SB_LAST_PIECE, out.get()), 0);
  ASSERT_EQ(SB_put_row(&row.row, 0, out.get()), TQ_BLOB_VALUES_FOLLOW);
  ASSERT_EQ(SB_put_blob(0, nullptr, 0, SB_LAST_PIECE, out.get()), 0);
  ASSERT_EQ(SB_put_blob(3, a.data(), 1, SB_LAST_PIECE, out.get()), 0);
  ASSERT_EQ(SB_send_buffer(link.pair.writer, out.get()), 0);
  Buffer in = make_buffer(SB_FETCH, 1000, encoding);
  Row got({column(TQ_BLOB), column(TQ_BLOB)});
  ASSERT_EQ(SB_receive_buffer(link.pair.reader, in.get()), 0);
  ASSERT_EQ(SB_get_row(in.get(), &got.row), 0);
  std::vector<std::uint8_t> room(100 + 8, 0xEE);
  // A length of 0 with a memory pointer means no room, not a request to allocate, which takes a
  // null pointer as well. Each refusal leaves the blob in place, so the exact read below still
  // gets all 100 bytes.
  for (const std::int32_t short_room : {0, 1, 99}) {
    SCOPED_TRACE(short_room);
    TQ_BLOB_INFO blob{short_room, room.data()};
    EXPECT_EQ(SB_get_blob(in.get(), &got.row, 0, &blob), TQ_INVALID_ARGUMENT);
    EXPECT_EQ(blob.length, short_room);
    EXPECT_TRUE(std::all_of(room.begin(), room.end(), [](std::uint8_t c) { return c == 0xEE; }));
  }
  TQ_BLOB_INFO exact{100, room.data()};
  EXPECT_EQ(SB_get_blob(in.get(), &got.row, 0, &exact), 0);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), room.begin()));
  // The byte right behind the room must still be 0xEE.
  EXPECT_EQ(room[100], 0xEE);
  TQ_BLOB_INFO allocated{0, nullptr};
  EXPECT_EQ(SB_get_blob(in.get(), &got.row, 1, &allocated), 0);
  ASSERT_EQ(allocated.length, 50);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), allocated.data));
  // The record reused: its length is now the room it has.
  ASSERT_EQ(SB_get_row(in.get(), &got.row), 0);
  // The empty blob sets the length to 0, although the memory still holds 50 bytes.
  EXPECT_EQ(SB_get_blob(in.get(), &got.row, 0, &allocated), 0);
  EXPECT_EQ(allocated.length, 0);
  // Without this the record would claim no room, and the 3-byte blob would be refused.
  allocated.length = 50;
  EXPECT_EQ(SB_get_blob(in.get(), &got.row, 1, &allocated), 0);
  EXPECT_EQ(allocated.length, 3);
  std::free(allocated.data);
}

INSTANTIATE_TEST_SUITE_P(Encodings, StreamBufferCases, testing::Values(SB_RAW, SB_XDR),
                         encoding_name);

// ---- Random rows through send and receive -----------------------------------------------

enum : std::size_t {
  // The indexes into a random row. Their order must match the list in every_type, and kColumns,
  // being last, is the number of columns.
  kSmall, kInt, kFloat, kDouble, kString, kDate, kLabelled, kShape, kRaster, kBlobA, kBlobB,
  kColumns
};

// Two shape columns, because one carries features with an annotation and the other without, and
// two blob columns, so that one blob can follow another within a row.
std::vector<TQ_COLUMN_DEF> every_type() {
  return {column(TQ_SMALLINT), column(TQ_INTEGER), column(TQ_FLOAT),  column(TQ_DOUBLE),
          column(TQ_STRING, 60), column(TQ_DATE), column(TQ_SHAPE), column(TQ_SHAPE),
          column(TQ_RASTER),  column(TQ_BLOB),   column(TQ_BLOB)};
}

// Frees the feature's memory when a test or the sender leaves early through a fatal assertion.
struct Shape {
  TQS_COMP_FEATURE f{};
  ~Shape() { TQS_comp_feature_free(&f); }
};

// A null label means no annotation at all, while an empty one still creates an annotation with
// empty text. The fid moves the points, so fid 1 gives (11, 20) and (30, 41), and each line
// compresses to content of its own.
void make_line(TQS_COMP_FEATURE& f, std::int32_t fid, const char* label) {
  const std::int32_t bits = label != nullptr ? TQS_SHAPE_HAS_ANNO : 0;
  ASSERT_EQ(TQS_comp_feature_alloc(&f, 2, bits, 1), 0);
  f.shape.fid = fid, f.shape.numofpts = 2, f.shape.entity = SG_SIMPLE_LINE_SHAPE;
  f.shape.points[0] = POINT{10 + fid, 20}, f.shape.points[1] = POINT{30, 40 + fid};
  if (label != nullptr) {
    ASSERT_EQ(TQS_anno_create(&f.anno), 0);
    std::snprintf(f.anno->text, TQ_ANNO_TEXT_SIZE, "%s", label);
  }
  ASSERT_EQ(TQS_feature_compress(&f, bits), 0);
}

// What one random row holds.
struct Expected {
  // Values are drawn for the columns that are NULL as well; the indicators decide what is sent and
  // compared. The members labelled and shape are indexes, 0 or 1, into the prepared features.
  std::int16_t indicators[kColumns];
  std::int32_t extras[2];
  std::int16_t small;
  std::int32_t integer;
  float real;
  double dbl;
  std::string text;
  TQ_DATETIME date;
  int labelled, shape;
  std::int32_t raster;
  std::vector<std::uint8_t> blobs[2];
};

// Two generators with the same seed give the same rows in the same order. Sender and receiver each
// own one and must call next exactly once per row, or all later comparisons are off by a row.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}
  Expected next() {
    Expected e{};
    for (std::size_t k = 0; k < kColumns; ++k) {
      e.indicators[k] = pick(6) == 0 ? TQS_INDICATOR_NULL : TQS_INDICATOR_VALUE;
    }
    // Drawn after the general indicators and overrides the one for the plain shape column, so that
    // column can also be marked as a shape that was not sent.
    if (pick(8) == 0) e.indicators[kShape] = TQS_INDICATOR_SHAPE_NOT_SENT;
    e.extras[0] = static_cast<std::int32_t>(rng_());
    e.extras[1] = -static_cast<std::int32_t>(pick(1000));
    e.small = static_cast<std::int16_t>(rng_());
    e.integer = static_cast<std::int32_t>(rng_());
    e.real = static_cast<float>(pick(100000)) / 7.0F;
    e.dbl = static_cast<double>(rng_()) / 3.0;
    // A length from 0 to 60, so both the empty string and the full column width occur.
    e.text.assign(pick(61), 'a');
    for (char& ch : e.text) ch = static_cast<char>('a' + pick(26));
    e.date = TQ_DATETIME{static_cast<std::int32_t>(pick(60)), 1, 2, 3, 4, 120, 5, 6, 0};
    e.labelled = static_cast<int>(pick(2));
    e.shape = static_cast<int>(pick(2));
    e.raster = static_cast<std::int32_t>(pick(5000));
    for (auto& blob : e.blobs) {
      // About one blob in 500 may reach 39999 bytes, more than twice the 16384 of a buffer, so it
      // has to span several. The others stay below 300 bytes.
      const std::size_t size = pick(500) == 0 ? pick(40000) : pick(300);
      blob.resize(size);
      for (auto& byte : blob) byte = static_cast<std::uint8_t>(rng_());
    }
    return e;
  }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }
  std::mt19937 rng_;
};

void fill(Row& row, const Expected& e, TQS_COMP_FEATURE* const* labelled,
          TQS_COMP_FEATURE* const* shapes) {
  std::copy(std::begin(e.indicators), std::end(e.indicators), row.row.indicators);
  std::copy(std::begin(e.extras), std::end(e.extras), row.row.extras);
  row.at<std::int16_t>(kSmall) = e.small;
  row.at<std::int32_t>(kInt) = e.integer;
  row.at<float>(kFloat) = e.real;
  row.at<double>(kDouble) = e.dbl;
  // Room for 60 characters and the terminator.
  std::snprintf(row.text(kString), 61, "%s", e.text.c_str());
  row.at<TQ_DATETIME>(kDate) = e.date;
  // Only the value pointer is changed, to a feature that all rows share; the buffer that belongs
  // to the row stays where it is. Blobs aren't set here, since they are put after the row.
  row.row.values[kLabelled] = labelled[e.labelled];
  row.row.values[kShape] = shapes[e.shape];
  row.at<std::int32_t>(kRaster) = e.raster;
}

int put_blob(CHANNEL* channel, SB_BUFFER* out, const std::vector<std::uint8_t>& blob,
             std::int16_t column) {
  std::size_t offset = 0;
  do {
    // Pieces of at most 4096 bytes: a blob of 10000 goes as 4096, 4096 and 1808, and only the
    // final one is marked as the last piece.
    const std::size_t n = std::min<std::size_t>(4096, blob.size() - offset);
    const auto part = static_cast<std::int16_t>(offset + n == blob.size() ? SB_LAST_PIECE : 1);
    const int rc = SB_put_blob(static_cast<std::int32_t>(n), blob.data() + offset, column, part,
                               out);
    if (rc == TQ_BUFFER_FULL) {
      if (SB_send_buffer(channel, out) != 0 || SB_reset(out) != 0) return -1;
      continue;
    }
    if (rc != 0) return rc;
    offset += n;
  } while (offset < blob.size());
  return 0;
}

void send_rows(CHANNEL* channel, int encoding, unsigned seed, int count) {
  Shape labelled[2], shapes[2];
  make_line(labelled[0].f, 1, "First Avenue");
  make_line(labelled[1].f, 2, "");
  make_line(shapes[0].f, 3, nullptr);
  make_line(shapes[1].f, 4, nullptr);
  TQS_COMP_FEATURE* label_values[2] = {&labelled[0].f, &labelled[1].f};
  TQS_COMP_FEATURE* shape_values[2] = {&shapes[0].f, &shapes[1].f};
  Buffer out = make_buffer(SB_INSERT, 16384, encoding);
  Row row(every_type(), 2);
  Generator gen(seed);
  for (int i = 0; i < count; ++i) {
    const Expected e = gen.next();
    fill(row, e, label_values, shape_values);
    int rc = SB_put_row(&row.row, 0, out.get());
    // A full buffer has taken nothing of the row, so the same row is put again once the buffer is
    // sent and reset. Without its blobs a row is far smaller than 16384 bytes, so the second put
    // must succeed.
    if (rc == TQ_BUFFER_FULL) {
      ASSERT_EQ(SB_send_buffer(channel, out.get()), 0);
      ASSERT_EQ(SB_reset(out.get()), 0);
      rc = SB_put_row(&row.row, 0, out.get());
    }
    // The put announces following blobs only when at least one blob column has a value, so the
    // expected code depends on the drawn indicators.
    const bool blobs = e.indicators[kBlobA] == TQS_INDICATOR_VALUE ||
                       e.indicators[kBlobB] == TQS_INDICATOR_VALUE;
    ASSERT_EQ(rc, blobs ? TQ_BLOB_VALUES_FOLLOW : 0) << i;
    // The blobs follow their row in column order and before the next row, which is the order in
    // which the reader takes them.
    for (std::size_t b = 0; b < 2; ++b) {
      if (e.indicators[kBlobA + b] != TQS_INDICATOR_VALUE) continue;
      ASSERT_EQ(put_blob(channel, out.get(), e.blobs[b], static_cast<std::int16_t>(kBlobA + b)),
                0);
    }
  }
  // Marks the buffer still being filled, so the final rows and the end of the data travel in one
  // frame.
  ASSERT_EQ(SB_set_last_buffer(out.get()), 0);
  ASSERT_EQ(SB_send_buffer(channel, out.get()), 0);
}

class StreamBufferRoundTrip : public testing::TestWithParam<int> {};

TEST_P(StreamBufferRoundTrip, RandomRowsOfEveryTypeArriveAsSent) {
  const int encoding = GetParam();
  constexpr int kRows = 100000;
  constexpr unsigned kSeed = 20261217;
  Link link(encoding);
  // The rows add up to far more than a socket holds, so writing and reading must go on at the same
  // time.
  std::thread writer([&] { send_rows(link.pair.writer, encoding, kSeed, kRows); });
  // The same four lines the sender builds. Their fids, labels and order have to stay equal to
  // those in send_rows, because they are what the received shapes are compared with.
  Shape labelled_sent, plain_sent[2], labelled_other;
  make_line(labelled_sent.f, 1, "First Avenue");
  make_line(labelled_other.f, 2, "");
  make_line(plain_sent[0].f, 3, nullptr);
  make_line(plain_sent[1].f, 4, nullptr);
  const TQS_COMP_FEATURE* labelled[2] = {&labelled_sent.f, &labelled_other.f};

  Buffer in = make_buffer(SB_FETCH, 16384, encoding);
  Row got(every_type(), 2);
  // Gives the receiving feature an annotation, where the label text of each labelled shape is
  // expected.
  ASSERT_EQ(TQS_anno_create(&got.at<TQS_COMP_FEATURE>(kLabelled).anno), 0);
  Generator gen(kSeed);
  int rows = 0;
  for (;;) {
    int rc = SB_get_row(in.get(), &got.row);
    // Also the way in: the new buffer holds nothing, so the first pass receives a frame and asks
    // again.
    if (rc == TQ_BUFFER_EMPTY) {
      ASSERT_EQ(SB_receive_buffer(link.pair.reader, in.get()), 0);
      continue;
    }
    if (rc == TQ_FINISHED) break;
    ASSERT_EQ(rc, 0) << rows;
    // Drawn only once a row has really arrived; drawing on the empty passes would put this
    // generator ahead of the sender's.
    const Expected e = gen.next();
    SCOPED_TRACE(rows);
    ASSERT_TRUE(std::equal(std::begin(e.indicators), std::end(e.indicators), got.row.indicators));
    ASSERT_EQ(got.row.extras[0], e.extras[0]);
    ASSERT_EQ(got.row.extras[1], e.extras[1]);
    auto present = [&](std::size_t k) { return e.indicators[k] == TQS_INDICATOR_VALUE; };
    for (std::size_t k = 0; k < kColumns; ++k) {
      if (e.indicators[k] == TQS_INDICATOR_NULL) {
        // A NULL column gives a null pointer and not a zeroed value, so nothing below may look at
        // a value before its indicator.
        ASSERT_EQ(got.row.values[k], nullptr) << k;
      }
    }
    if (present(kSmall)) {
      ASSERT_EQ(got.value<std::int16_t>(kSmall), e.small);
    }
    if (present(kInt)) {
      ASSERT_EQ(got.value<std::int32_t>(kInt), e.integer);
    }
    if (present(kFloat)) {
      // Exact equality is right for a float here, because the same bits are expected back and
      // nothing is calculated.
      ASSERT_EQ(got.value<float>(kFloat), e.real);
    }
    if (present(kDouble)) {
      ASSERT_EQ(got.value<double>(kDouble), e.dbl);
    }
    if (present(kString)) {
      ASSERT_STREQ(static_cast<const char*>(got.row.values[kString]), e.text.c_str());
    }
    if (present(kDate)) {
      const TQ_DATETIME d = got.value<TQ_DATETIME>(kDate);
      ASSERT_EQ(std::memcmp(&d, &e.date, sizeof d), 0);
    }
    if (present(kRaster)) {
      ASSERT_EQ(got.value<std::int32_t>(kRaster), e.raster);
    }
    // The sizes are compared before the bytes, and the && stops at the first difference, so memcmp
    // doesn't read past a shorter buffer.
    auto same_shape = [](const TQS_COMP_FEATURE& a, const TQS_COMP_FEATURE& b) {
      const std::int32_t size = TQS_get_compressed_buffer_size(&b);
      return a.shape.fid == b.shape.fid && a.shape.numofpts == b.shape.numofpts &&
             a.shape.entity == b.shape.entity && TQS_get_compressed_buffer_size(&a) == size &&
             std::memcmp(a.buffer, b.buffer, static_cast<std::size_t>(size)) == 0;
    };
    if (present(kLabelled)) {
      const auto& s = *static_cast<const TQS_COMP_FEATURE*>(got.row.values[kLabelled]);
      ASSERT_TRUE(same_shape(s, *labelled[e.labelled]));
      ASSERT_STREQ(s.anno->text, labelled[e.labelled]->anno->text);
    }
    if (present(kShape)) {
      ASSERT_TRUE(same_shape(*static_cast<const TQS_COMP_FEATURE*>(got.row.values[kShape]),
                             plain_sent[e.shape].f));
    }
    // Blobs are taken after all other columns have been checked. Taking one may receive a further
    // buffer into the same memory, which raw values can still point into.
    for (std::size_t b = 0; b < 2; ++b) {
      if (!present(kBlobA + b)) continue;
      ASSERT_EQ(take_blob(link.pair.reader, in.get(), got, static_cast<std::int16_t>(kBlobA + b)),
                e.blobs[b])
          << b;
    }
    ++rows;
  }
  writer.join();
  // Without this count a stream that ended too early would pass, since the loop simply stops at
  // the finish code.
  EXPECT_EQ(rows, kRows);
  EXPECT_EQ(CH_data_waiting(link.pair.reader), 0);
}

INSTANTIATE_TEST_SUITE_P(Encodings, StreamBufferRoundTrip, testing::Values(SB_RAW, SB_XDR),
                         encoding_name);

// ---- Forged frames --------------------------------------------------------------------

// The bytes of a frame's data block in one encoding.
struct Block {
  explicit Block(int encoding) : xdr(encoding == SB_XDR) {}
  // Writes 1000 as 00 00 03 E8 in XDR and as E8 03 00 00 raw.
  Block& i32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) {
      bytes.push_back(static_cast<std::uint8_t>(xdr ? u >> (24 - 8 * k) : u >> (8 * k)));
    }
    return *this;
  }
  Block& i16(std::int16_t v) {
    // XDR has no 16-bit form on the wire, so a short takes four bytes there and two in raw
    // encoding.
    if (xdr) return i32(v);
    const auto u = static_cast<std::uint16_t>(v);
    bytes.push_back(static_cast<std::uint8_t>(u));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    return *this;
  }
  // Adds the characters alone, without length, terminator or padding, so a case can claim any
  // length in front of them.
  Block& raw(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  bool xdr;
  std::vector<std::uint8_t> bytes;
};

// A frame header over the socket channel (native longs) and its block.
std::vector<std::uint8_t> frame(std::int32_t used, std::int32_t count, std::int16_t partial,
                                const std::vector<std::uint8_t>& block) {
  std::vector<std::uint8_t> f;
  // The byte and row counts are written as given and not taken from the block, so a frame can
  // promise more than it holds.
  put32(f, 0), put32(f, used), put32(f, count);
  f.push_back(static_cast<std::uint8_t>(partial)), f.push_back(static_cast<std::uint8_t>(partial >> 8));
  put32(f, 1), put32(f, 0);
  f.insert(f.end(), block.begin(), block.end());
  return f;
}

// Forged bytes from the writer's end, for the reader's channel.
void send_a(const ChannelPair& pair, const std::vector<std::uint8_t>& bytes) {
  // Goes straight to the socket, past the sending channel and its buffers, which would not produce
  // such frames.
  ASSERT_EQ(CH_writen(pair.sockets.a, bytes.data(), static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()));
}

TEST(StreamBuffer, FramesBeyondTheBufferFailTheChannel) {
  // The buffer below holds 64 bytes, so 65 is the smallest size that can't fit. The last case has
  // a valid size and fails on its row count alone.
  const struct {
    const char* name;
    std::int32_t used, count;
  } cases[] = {{"bytes above capacity", 65, 1}, {"negative bytes", -4, 1}, {"negative count", 8, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelPair pair;
    send_a(pair, frame(c.used, c.count, -1, std::vector<std::uint8_t>(8, 0)));
    Buffer in = make_buffer(SB_FETCH, 64, SB_RAW);
    EXPECT_EQ(SB_receive_buffer(pair.reader, in.get()), TQ_NET_FAILURE);
    std::int32_t v = 0;
    // A header that can't be believed also leaves the position in the stream unknown, so later
    // reads on this channel must fail as well.
    EXPECT_EQ(CH_read_long(pair.reader, &v), -1) << "the channel must be failed";
  }
}

// Lengths inside the rows that run past the received bytes: -10, nothing read past them,
// and the rest of the buffer refused too.
class ForgedRows : public testing::TestWithParam<int> {};

TEST_P(ForgedRows, LengthsPastTheReceivedBytesAreRefused) {
  const int encoding = GetParam();
  // A string carries two lengths, the first one higher than the second: abcdefgh is 9 and then 8.
  // That case is complete on the wire and fails only because its column holds 4 characters. Most
  // others claim more than they bring, such as a blob of 400 bytes followed by 4, and two use a
  // negative length. In the case with a count of 2, the first row is good and the second has no
  // bytes at all.
  const struct {
    const char* name;
    std::vector<TQ_COLUMN_DEF> columns;
    std::function<void(Block&)> body;
    std::int32_t count;
  } cases[] = {
      {"string past the end", {column(TQ_STRING, 2000)},
       [](Block& b) { b.i16(2).i32(1000).i32(999).raw("abc"); }, 1},
      {"negative string length", {column(TQ_STRING, 20)},
       [](Block& b) { b.i16(2).i32(-5).i32(3).raw("abc"); }, 1},
      {"string beyond its column", {column(TQ_STRING, 4)},
       [](Block& b) { b.i16(2).i32(9).i32(8).raw("abcdefgh"); }, 1},
      {"shape buffer past the end", {column(TQ_SHAPE)},
       [](Block& b) { b.i16(2).i32(1).i32(2).i16(4).i32(5000).raw("12345678"); }, 1},
      {"annotation past the end", {column(TQ_SHAPE)},
       [](Block& b) { b.i16(2).i32(1).i32(2).i16(4).i32(300).i32(299).raw("ab"); }, 1},
      {"blob past the end", {column(TQ_INTEGER), column(TQ_BLOB)},
       [](Block& b) { b.i16(2).i16(2).i32(5).i32(400).raw("abcd"); }, 1},
      {"negative blob length", {column(TQ_BLOB)}, [](Block& b) { b.i16(2).i32(-2); }, 1},
      {"more rows than bytes", {column(TQ_INTEGER)}, [](Block& b) { b.i16(2).i32(5); }, 2},
      {"indicators past the end", {column(TQ_INTEGER), column(TQ_INTEGER)},
       [](Block& b) { b.i16(2); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block block(encoding);
    c.body(block);
    // The data block sits at the end of a buffer of exactly its size, so that ASan sees any
    // read past it.
    const auto used = static_cast<std::int32_t>(block.bytes.size());
    // The same plain channel serves both encodings, because only the data block follows the
    // encoding and the header is written as native longs.
    ChannelPair pair;
    send_a(pair, frame(used, c.count, -1, block.bytes));
    Buffer in = make_buffer(SB_FETCH, used, encoding);
    // The receive must succeed: size and count in the header are acceptable, and the false lengths
    // are met only when a row is taken out.
    ASSERT_EQ(SB_receive_buffer(pair.reader, in.get()), 0);
    Row got(c.columns);
    if (c.columns[0].column_type == TQ_SHAPE) {
      // With an annotation in place, a shape can be refused only for its lengths and not for lack
      // of somewhere to put the label.
      ASSERT_EQ(TQS_anno_create(&got.at<TQS_COMP_FEATURE>(0).anno), 0);
    }
    int rc = 0;
    // Stops at the first error, which is the second row in the case with a count of 2 and the
    // first row in the others.
    for (std::int32_t k = 0; k < c.count && rc == 0; ++k) rc = SB_get_row(in.get(), &got.row);
    EXPECT_EQ(rc, TQ_NET_FAILURE);
    // Asking again must fail too. After a bad length the start of the next row is unknown, so
    // reading on would take arbitrary bytes for a row.
    EXPECT_EQ(SB_get_row(in.get(), &got.row), TQ_NET_FAILURE);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ForgedRows, testing::Values(SB_RAW, SB_XDR),
                         encoding_name);

}  // namespace
}  // namespace vek::test

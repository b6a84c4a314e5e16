// Segment reads of fetched long values on small tables of a role of their own: a LONG RAW
// longer than its row slot read by row id in pieces of several sizes (a piece that fills the
// buffer exactly included), the same value read from the slot of a stream given its text, and
// a BLOB read through its locator in segments; two LONG RAW columns of one row read each in
// turn, by row id and from their slots.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "tests/dblayer/oci8/query_fixture.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_stream_query.h"
#include "vek/db_stream_segments.h"
#include "vek/dbtune.h"
#include "vek/tqs_row_transfer.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::query::Query;
using vek::test::query::hex;
using vek::test::query::upper;
using vek::test::query::Bytes;

// Caller values of two columns: an integer and a long value.
struct Row {
  int32_t id = 0;
  // A slot of 60,000 bytes: half of the 120,000-byte test value, so that value can't be delivered
  // whole in a fetched row and its length comes back as -1.
  Bytes data = Bytes(60000);
  TQ_BLOB_INFO blob{};
  // These pointers lead into this same object, and blob.data into its own vector. A copied Row
  // would still point at the members of its source, so the fixture keeps one Row and passes it by
  // address.
  void* values[2] = {&id, &blob};
  int16_t indicators[2] = {};
  int32_t row_id = 0;
  Row() { blob.data = data.data(); }
};

// The suite creates the role, its tables and the expected bytes once; each test then opens its own
// session and stream on them and only reads the tables. The stream is declared after the session,
// so it is destroyed first, while its session still exists.
class BlobSegments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Database& db = Database::get();
    owner_ = db.create_role("qbown", "pw");
    {
      auto admin = vek::test::open_owner_session();
      const DBTUNE_SYSTAB_CONFIG storage{};
      // A result of 0 means the table is already there; with another result the test creates it.
      // Another suite may have made these system tables earlier, so neither case is an error here.
      if (DB_instance_spatial_ref_table_exists(admin.get()) != 0) {
        ASSERT_EQ(DB_instance_spatial_ref_table_create(admin.get(), &storage), 0);
      }
      if (DB_instance_layers_table_exists(admin.get()) != 0) {
        ASSERT_EQ(DB_instance_layers_table_create(admin.get(), &storage), 0);
      }
    }
    // The second session logs in as the new role, so the unqualified table names below land in
    // that role's own schema, where the inserts address them through owner_.
    DB_HOST_CONFIG c = vek::test::host_config();
    DB_SESSION* raw = nullptr;
    ASSERT_EQ(DB_instance_open("", owner_.c_str(), "pw", &c, &raw), 0);
    vek::test::SessionPtr owner(raw);
    for (const char* sql :
         {"CREATE TABLE lr (id INTEGER, v LONG RAW)", "CREATE TABLE lb (id INTEGER, b BLOB)",
          "CREATE TABLE lr2 (id INTEGER, a LONG RAW, b LONG RAW)"})
      ASSERT_EQ(db_sda_execute_immediate(owner.get(), sql, 1, DB_EXEC_DDL), 0) << sql;
    value_.resize(120000);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is
    // (1792 + 1) & 0xff = 1. A piece handed out twice or from a wrong offset therefore differs
    // from the expected bytes.
    for (std::size_t i = 0; i < value_.size(); ++i)
      value_[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xff);
    // The ASSERT inside returns from the lambda only. A failed insert marks the suite as failed,
    // but the statements after it still run.
    auto run = [](const std::string& sql) {
      auto r = Database::get().super(sql);
      ASSERT_TRUE(r.ok) << r.message;
    };
    // The ids fix the order in which the tests meet the values: first one longer than the slot,
    // then one that fits, then a NULL.
    run("INSERT INTO " + owner_ + ".lr (id, v) VALUES (1, " + hex(value_) + "), (2, " +
        hex(Bytes{1, 2, 3, 4, 5, 6, 7}) + "), (3, NULL)");
    // One slot of 60,000 bytes and 10,001 more, so it is too long for its slot as well. Its length
    // and pattern differ from those of value_, which shows up a read that takes the wrong column.
    second_.resize(70001);
    for (std::size_t i = 0; i < second_.size(); ++i)
      second_[i] = static_cast<unsigned char>((i * 13 + 5) & 0xff);
    run("INSERT INTO " + owner_ + ".lr2 (id, a, b) VALUES (1, " + hex(value_) + ", " +
        hex(second_) + "), (2, NULL, " + hex(Bytes{9, 8, 7}) + ")");
    run("INSERT INTO " + owner_ + ".lb (id, b) VALUES (1, " +
        hex(Bytes{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}) + ")");
  }

  void SetUp() override {
    // The registration is static and shared between tests, so it is set back before the session
    // opens; otherwise a value left by an earlier test would carry over.
    vek::test::HostCalls::registration = TQ_REGINFO{};
    DB_HOST_CONFIG c = vek::test::host_config();
    c.layer_cache_slots = 10;
    DB_SESSION* s = nullptr;
    ASSERT_EQ(DB_instance_open("", owner_.c_str(), "pw", &c, &s), 0);
    session_.reset(s);
    DB_STREAM* raw = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = 100;
    const std::string o = upper(owner_);
    ASSERT_EQ(DB_stream_init(&raw, session_.get(), o.c_str(), "T", options), 0);
    stream_.reset(raw);
  }

  // A layer query of columns on table (no layer), executed.
  void open_query(const char* column, const char* table) {
    // The query object is a member because the stream is given the address of its info; it stays
    // alive through the fetches and segment reads that follow this helper.
    query_ = std::make_unique<Query>(std::vector<std::string>{"id", column},
                                     std::vector<std::string>{table}, "", 0, "ORDER BY id");
    ASSERT_EQ(DB_stream_init_query_layer(s(), &query_->info, nullptr, nullptr, nullptr), 0)
        << DB_stream_get_xerr(s()).message;
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(DB_stream_describe_sql(s(), nullptr, &count, &defs, nullptr), 0);
    ASSERT_EQ(count, 2);
    // Execute receives the same value pointers that fetch() passes later, so row_ has to stay in
    // place between the two.
    ASSERT_EQ(DB_stream_execute_query(s(), 0, 0, row_.values), 0)
        << DB_stream_get_xerr(s()).message;
  }
  int fetch() {
    return DB_stream_fetch_row(s(), 0, row_.values, row_.indicators, nullptr, &row_.row_id);
  }
  // The value read anew in segments of wanted bytes until a call gives 0 (or one shorter
  // than wanted when stop_short), each segment's length in *lengths.
  Bytes read(int32_t wanted, std::vector<int32_t>* lengths, bool stop_short = false,
             int16_t column = 1) {
    Bytes out;
    Bytes buffer(static_cast<std::size_t>(wanted));
    // A length of -1 on entry starts the value from its beginning. Later calls pass in the length
    // the previous call returned, which makes them continue where it stopped.
    int32_t length = -1;
    // The bound ends a reader that never reports 0. It has to stay above 120,001, the number of
    // calls that reading value_ one byte at a time takes.
    for (int calls = 0; calls < 200000; ++calls) {
      const int rc = DB_stream_get_blob_segment(s(), column, wanted, &length, buffer.data());
      EXPECT_EQ(rc, 0) << DB_stream_get_xerr(s()).message;
      if (rc != 0) break;
      // The closing 0 is recorded too, so the list is one longer than the number of pieces unless
      // the read stopped at a short one.
      lengths->push_back(length);
      out.insert(out.end(), buffer.begin(), buffer.begin() + length);
      if (length == 0 || (stop_short && length < wanted)) break;
    }
    return out;
  }
  DB_STREAM* s() const { return stream_.get(); }

  static inline std::string owner_;
  static inline Bytes value_;
  static inline Bytes second_;
  vek::test::SessionPtr session_;
  vek::test::StreamPtr stream_;
  std::unique_ptr<Query> query_;
  Row row_;
};
VEK_DATABASE_SUITE(BlobSegments);

TEST_F(BlobSegments, LongRawOfALayerQueryComesInPiecesOfTheWantedLength) {
  open_query("v", "lr");
  Bytes buffer(8);
  int32_t length = -1;
  // Before the first fetch there is no current row, so the segment read is refused with a code of
  // its own.
  EXPECT_EQ(DB_stream_get_blob_segment(s(), 1, 8, &length, buffer.data()), TQ_SCAN_NOT_OPEN);
  ASSERT_EQ(fetch(), 0) << DB_stream_get_xerr(s()).message;
  ASSERT_EQ(row_.blob.length, -1);  // longer than its slot
  // For 120,000 bytes: pieces of 60,000 give 60000, 60000, 0; pieces of 60,001 give 60001, 59999,
  // 0; single bytes give 120,000 ones and then 0. A LONG RAW read ends with the 0, even after a
  // short piece.
  const struct {
    int32_t wanted;
    std::size_t calls;   // the last one gives 0
    int32_t last_piece;  // the length of the call before it
  } cases[] = {{60000, 3, 60000}, {60001, 3, 59999}, {1, 120001, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    std::vector<int32_t> lengths;
    EXPECT_EQ(read(c.wanted, &lengths), value_);
    ASSERT_EQ(lengths.size(), c.calls);
    // The last entry is the 0, so the one before it is the final piece. The size check above must
    // stop the test first, or this index could lie outside the list.
    EXPECT_EQ(lengths[c.calls - 2], c.last_piece);
    for (int32_t n : lengths) EXPECT_LE(n, c.wanted);
  }
  // A reader that stops at the short last piece: the next row's value still comes whole.
  std::vector<int32_t> lengths;
  read(60001, &lengths, true);
  ASSERT_EQ(lengths.size(), 2u);
  ASSERT_EQ(fetch(), 0);
  ASSERT_EQ(row_.blob.length, 7);
  lengths.clear();
  EXPECT_EQ(read(100, &lengths), (Bytes{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(lengths, (std::vector<int32_t>{7, 0}));
  // A NULL value gives nothing.
  ASSERT_EQ(fetch(), 0);
  EXPECT_EQ(row_.indicators[1], 1);
  lengths.clear();
  EXPECT_TRUE(read(100, &lengths).empty());
  EXPECT_EQ(fetch(), TQ_FINISHED);
}

TEST_F(BlobSegments, LongRawOfAStreamGivenItsTextIsReadFromItsSlot) {
  ASSERT_EQ(DB_stream_prepare_sql(s(), "SELECT id, v FROM lr ORDER BY id", 1), 0);
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(DB_stream_describe_sql(s(), nullptr, &count, &defs, nullptr), 0);
  ASSERT_EQ(DB_stream_execute_query(s(), 0, 0, row_.values), 0);
  ASSERT_EQ(fetch(), 0) << DB_stream_get_xerr(s()).message;
  ASSERT_EQ(row_.blob.length, -1);
  std::vector<int32_t> lengths;
  EXPECT_EQ(read(50000, &lengths), value_);
  EXPECT_EQ(lengths, (std::vector<int32_t>{50000, 50000, 20000, 0}));
  lengths.clear();
  EXPECT_EQ(read(60000, &lengths), value_);
  EXPECT_EQ(lengths, (std::vector<int32_t>{60000, 60000, 0}));
  // A value the row delivered whole counts as read; a new read hands it out again.
  ASSERT_EQ(fetch(), 0);
  ASSERT_EQ(row_.blob.length, 7);
  Bytes buffer(4);
  int32_t length = 0;
  // Passing 0 instead of -1 asks to continue, and the fetch already handed over all seven bytes,
  // so nothing is left.
  ASSERT_EQ(DB_stream_get_blob_segment(s(), 1, 4, &length, buffer.data()), 0);
  EXPECT_EQ(length, 0);
  lengths.clear();
  EXPECT_EQ(read(4, &lengths), (Bytes{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(lengths, (std::vector<int32_t>{4, 3, 0}));
}

TEST_F(BlobSegments, BlobSegmentsEndAtTheFirstShorterOneAndTheNextReadStartsOver) {
  open_query("b", "lb");
  ASSERT_EQ(fetch(), 0) << DB_stream_get_xerr(s()).message;
  ASSERT_EQ(row_.blob.length, -1);
  const Bytes value{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  // Ten bytes in fours end at the short 2 without a further call. Where the size divides ten
  // evenly, as with 5 and 10, the last piece is full and only a call giving 0 shows the end.
  const struct {
    int32_t wanted;
    std::vector<int32_t> lengths;
  } cases[] = {{4, {4, 4, 2}}, {5, {5, 5, 0}}, {10, {10, 0}}, {64, {10}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    for (int pass = 0; pass < 2; ++pass) {
      Bytes out;
      std::vector<int32_t> lengths;
      Bytes buffer(static_cast<std::size_t>(c.wanted));
      for (std::size_t i = 0; i < c.lengths.size(); ++i) {
        // Only the very first call of a case passes -1. The second pass starts with 0 and still
        // gets the value from its first byte, because the last call of the first pass ended that
        // read.
        int32_t length = pass == 0 && i == 0 ? -1 : 0;
        ASSERT_EQ(DB_stream_get_blob_segment(s(), 1, c.wanted, &length, buffer.data()), 0)
            << DB_stream_get_xerr(s()).message;
        lengths.push_back(length);
        out.insert(out.end(), buffer.begin(), buffer.begin() + length);
      }
      EXPECT_EQ(lengths, c.lengths) << pass;
      EXPECT_EQ(out, value) << pass;
    }
  }
}

TEST_F(BlobSegments, TwoLongRawColumnsOfARowAreReadEachInTurn) {
  // Caller values of three columns: the id and two long values.
  int32_t id = 0;
  Bytes slots[2] = {Bytes(60000), Bytes(60000)};
  // Each blob points into its own vector, so the vectors must keep their size while the stream may
  // write through these pointers.
  TQ_BLOB_INFO blobs[2] = {{0, slots[0].data()}, {0, slots[1].data()}};
  void* values[3] = {&id, &blobs[0], &blobs[1]};
  int16_t indicators[3] = {};
  int32_t row_id = 0;
  const auto fetch3 = [&] {
    return DB_stream_fetch_row(s(), 0, values, indicators, nullptr, &row_id);
  };
  for (const bool layer_query : {true, false}) {
    SCOPED_TRACE(layer_query ? "by row id" : "from the slots");
    if (layer_query) {
      query_ = std::make_unique<Query>(std::vector<std::string>{"id", "a", "b"},
                                       std::vector<std::string>{"lr2"}, "", 0, "ORDER BY id");
      ASSERT_EQ(DB_stream_init_query_layer(s(), &query_->info, nullptr, nullptr, nullptr), 0)
          << DB_stream_get_xerr(s()).message;
    } else {
      DB_STREAM* raw = nullptr;
      DB_STREAM_OPTIONS options{};
      options.array_size = 100;
      ASSERT_EQ(DB_stream_init(&raw, session_.get(), upper(owner_).c_str(), "T", options), 0);
      // Replacing the pointer frees the stream of the first round, whose rows were read to the
      // end. The new stream uses the same session.
      stream_.reset(raw);
      ASSERT_EQ(DB_stream_prepare_sql(s(), "SELECT id, a, b FROM lr2 ORDER BY id", 1), 0)
          << DB_stream_get_xerr(s()).message;
    }
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(DB_stream_describe_sql(s(), nullptr, &count, &defs, nullptr), 0);
    ASSERT_EQ(count, 3);
    ASSERT_EQ(DB_stream_execute_query(s(), 0, 0, values), 0) << DB_stream_get_xerr(s()).message;
    ASSERT_EQ(fetch3(), 0) << DB_stream_get_xerr(s()).message;
    EXPECT_EQ(id, 1);
    EXPECT_EQ(blobs[0].length, -1);
    EXPECT_EQ(blobs[1].length, -1);
    std::vector<int32_t> lengths;
    // Column 2 is read first, then column 1, then column 2 again from its start, so a position
    // kept from one column must not leak into the read of the other.
    EXPECT_EQ(read(60000, &lengths, false, 2), second_);
    EXPECT_EQ(lengths, (std::vector<int32_t>{60000, 10001, 0}));
    lengths.clear();
    EXPECT_EQ(read(50000, &lengths, false, 1), value_);
    EXPECT_EQ(lengths, (std::vector<int32_t>{50000, 50000, 20000, 0}));
    lengths.clear();
    EXPECT_EQ(read(70001, &lengths, false, 2), second_);
    // The buffer holds exactly the whole value, and the end is still told by a separate call that
    // gives 0.
    EXPECT_EQ(lengths, (std::vector<int32_t>{70001, 0}));
    // The next row: a NULL first value, a short second one.
    ASSERT_EQ(fetch3(), 0) << DB_stream_get_xerr(s()).message;
    EXPECT_EQ(id, 2);
    lengths.clear();
    // Reading the NULL column yields no bytes and no error, and it must not disturb the read of
    // the short column after it.
    EXPECT_TRUE(read(100, &lengths, false, 1).empty());
    lengths.clear();
    EXPECT_EQ(read(100, &lengths, false, 2), (Bytes{9, 8, 7}));
    EXPECT_EQ(lengths, (std::vector<int32_t>{3, 0}));
    EXPECT_EQ(fetch3(), TQ_FINISHED);
  }
}

}  // namespace

// Query execution and row fetch on small tables of a role of their own: the sizing of the
// attribute arrays, the conversion of each Oracle type into the caller's form, LONG RAW values
// in pieces and in arrays, the feature query of an attribute batch, shapes longer than their
// slot, shapes in BLOBs, the exact filter test and its errors, and a layer read whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/feature/feature_arrays.h"
#include "dblayer/oci8/search/search_query.h"
#include "tests/dblayer/oci8/query_fixture.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/db_instance.h"
#include "vek/db_stream_query.h"
#include "vek/dbtune.h"
#include "vek/tqs_filter.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_shape.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::query::Query;
using vek::test::query::hex;
using vek::test::query::upper;
using vek::test::query::Bytes;

TEST(AttributeSizing, RowsPerFetchFollowTheBufferAndThePaddedRow) {
  // Each size is rounded up to a multiple of 8 before summing. 4800 / 48 gives 100 rows; 47 / 48
  // gives 0, which is raised to 1. Without sized columns there is nothing to divide by, and the
  // array size stands. A LOB or piecewise column overrides the buffer and gives one row.
  const struct {
    const char* name;
    int32_t buffer;
    std::vector<int32_t> sizes;
    int32_t array_size;
    bool lob;
    bool pieces;
    int32_t rows;
  } cases[] = {
      // 8 + 32 + 8 bytes a row: 1,000,000 / 48 = 20,833 rows, capped at the array size.
      {"worked example", 1000000, {4, 30, 7}, 250, false, false, 250},
      {"buffer decides", 4800, {4, 30, 7}, 250, false, false, 100},
      {"padding counts", 47, {4, 30, 7}, 250, false, false, 1},
      {"array size decides", 1000000, {4}, 20, false, false, 20},
      {"row wider than the buffer keeps one row", 16, {30}, 250, false, false, 1},
      {"a LOB column", 1000000, {4}, 250, true, false, 1},
      {"LONG RAW in pieces", 1000000, {4}, 250, false, true, 1},
      {"only LONG RAW positions", 1000000, {}, 50, false, false, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_attr_rows_per_fetch(c.buffer, c.sizes, c.array_size, c.lob, c.pieces), c.rows);
  }
  // The comparison takes pointers to the integers and returns the sign of the order, the form a
  // qsort callback has.
  const int32_t three = 3, five = 5;
  EXPECT_EQ(Comp(&three, &five), -1);
  EXPECT_EQ(Comp(&five, &three), 1);
  EXPECT_EQ(Comp(&five, &five), 0);
}

// The compressed buffer of a ring of n vertices around (x, y).
Bytes compressed_ring(int32_t fid, int32_t x, int32_t y, int32_t n) {
  TQS_COMP_FEATURE f{};
  // EXPECT is used because ASSERT needs a function returning void. The extra point is for closing
  // the ring: n vertices are stored as n + 1 points.
  EXPECT_EQ(TQS_comp_feature_alloc(&f, n + 1, 0, 1), 0);
  for (int32_t i = 0; i < n; ++i) {
    // A star of alternating radii so that consecutive differences vary.
    const int32_t r = (i % 2 == 0 ? 40 : 17) + i;
    // For n = 4 the offsets are (40, 0), (0, 18), (-42, 2) and (0, -20). The radius grows with i,
    // so larger rings don't repeat their points.
    const int32_t dx = (i % 4 == 0) ? r : (i % 4 == 1 ? 0 : (i % 4 == 2 ? -r : 0));
    const int32_t dy = (i % 4 == 1) ? r : (i % 4 == 3 ? -r : i);
    f.shape.points[i] = POINT{x + dx, y + dy};
  }
  f.shape.points[n] = f.shape.points[0];
  f.shape.numofpts = n + 1;
  f.shape.entity = SG_AREA_SHAPE;
  f.shape.fid = fid;
  EXPECT_EQ(TQS_feature_compress(&f, 0), 0);
  // The size is known only after compression, and the bytes are copied out before the feature,
  // which owns the buffer, is freed.
  const int32_t size = TQS_get_compressed_buffer_size(&f);
  Bytes out(f.buffer, f.buffer + size);
  TQS_comp_feature_free(&f);
  return out;
}

// A row of the caller's values for the described columns.
struct Row {
  std::vector<std::vector<unsigned char>> cells;
  std::vector<void*> values;
  std::vector<int16_t> indicators;
  std::vector<TQ_BLOB_INFO> blobs;
  std::vector<Bytes> blob_data;
  TQS_COMP_FEATURE shape{};
  int32_t row_id = 0;

  Row(const TQ_COLUMN_DEF* defs, int16_t count) {
    // The vectors get their final size before pointers into them are stored in values; resizing
    // one later would leave those pointers dangling.
    cells.resize(static_cast<std::size_t>(count));
    values.resize(static_cast<std::size_t>(count));
    indicators.resize(static_cast<std::size_t>(count));
    blobs.resize(static_cast<std::size_t>(count));
    blob_data.resize(static_cast<std::size_t>(count));
    for (int16_t i = 0; i < count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (defs[i].column_type == TQ_SHAPE) {
        // Shape columns point at the one shape member, so the row holds a single shape, and each
        // fetch that delivers one replaces it.
        values[k] = &shape;
      } else if (defs[i].column_type == TQ_BLOB) {
        blob_data[k].resize(60000);
        blobs[k].data = blob_data[k].data();
        values[k] = &blobs[k];
      } else {
        // The room covers a struct tm or the declared text size with 64 bytes to spare. The zero
        // fill gives text() a terminator before anything is fetched.
        cells[k].resize(sizeof(struct tm) + 64 + static_cast<std::size_t>(defs[i].size), 0);
        values[k] = cells[k].data();
      }
    }
  }
  ~Row() { TQS_comp_feature_free(&shape); }
  // A copy would share the feature buffer, which both destructors would free, and its values would
  // point into the other object.
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  template <typename T>
  T as(std::size_t k) const {
    // The cell is a plain byte array, so the value is copied out instead of being read through a
    // cast pointer, which could be misaligned.
    T v{};
    std::memcpy(&v, cells[k].data(), sizeof v);
    return v;
  }
  std::string text(std::size_t k) const { return reinterpret_cast<const char*>(cells[k].data()); }
  Bytes shape_bytes() const {
    const int32_t size = TQS_get_compressed_buffer_size(&shape);
    // Without a compressed buffer the size isn't positive, and the result is empty instead of an
    // invalid range.
    return size > 0 ? Bytes(shape.buffer, shape.buffer + size) : Bytes{};
  }
};

// A filter rectangle in system units; must-hold envelope overlap.
struct Rectangle {
  TQS_COMP_FEATURE f{};
  TQ_FILTER filter{};
  Rectangle(int32_t minx, int32_t miny, int32_t maxx, int32_t maxy, int32_t method = SM_ENVP) {
    EXPECT_EQ(TQS_comp_feature_alloc(&f, 5, 0, 1), 0);
    // The fifth point repeats the first, which closes the ring.
    const POINT ring[5] = {{minx, miny}, {maxx, miny}, {maxx, maxy}, {minx, maxy}, {minx, miny}};
    std::memcpy(f.shape.points, ring, sizeof ring);
    f.shape.numofpts = 5;
    f.shape.entity = SG_AREA_SHAPE;
    f.shape.envelope = ENVELOPE{minx, miny, maxx, maxy};
    std::snprintf(filter.table, sizeof filter.table, "roads");
    std::snprintf(filter.spatial_column, sizeof filter.spatial_column, "SHAPE");
    filter.filter_type = TQ_FILTER_SHAPE;
    // The filter refers to the feature of this same object, so a Rectangle has to outlive the
    // fetches of the query that uses it.
    filter.shape = &f;
    filter.search_method = method;
    filter.truth = 1;
  }
  ~Rectangle() { TQS_comp_feature_free(&f); }
  Rectangle(const Rectangle&) = delete;
  Rectangle& operator=(const Rectangle&) = delete;
};

constexpr int kBigCount = 10000;

// The tables are filled once for the suite, and shapes_ and big_ keep the compressed bytes of each
// feature by its fid. Tests compare what a fetch delivers with these maps, so a change to the
// inserted rows has to be made in both places.
class QueryFetch : public ::testing::Test {
 protected:
  static void run(const std::string& sql) {
    auto r = Database::get().super(sql);
    // The statement is cut to 300 characters because some of them carry whole shapes in
    // hexadecimal. The ASSERT ends only this helper, not its caller.
    ASSERT_TRUE(r.ok) << sql.substr(0, 300) << ": " << r.message;
  }

  static void SetUpTestSuite() {
    Database& db = Database::get();
    owner_ = db.create_role("qxown", "pw");
    // The layer rows and the stream name the owner in upper case, as Oracle stores unquoted names;
    // the direct SQL uses owner_ as it is.
    O_ = upper(owner_);
    {
      auto admin = vek::test::open_owner_session();
      const DBTUNE_SYSTAB_CONFIG storage{};
      if (DB_instance_spatial_ref_table_exists(admin.get()) != 0) {
        ASSERT_EQ(DB_instance_spatial_ref_table_create(admin.get(), &storage), 0);
      }
      if (DB_instance_layers_table_exists(admin.get()) != 0) {
        ASSERT_EQ(DB_instance_layers_table_create(admin.get(), &storage), 0);
      }
    }
    {
      DB_HOST_CONFIG c = vek::test::host_config();
      DB_SESSION* raw = nullptr;
      ASSERT_EQ(DB_instance_open("", owner_.c_str(), "pw", &c, &raw), 0);
      vek::test::SessionPtr owner(raw);
      const std::string f = " (fid INTEGER, numofpts INTEGER, entity INTEGER, points LONG RAW)";
      const char* ddl[] = {
          "CREATE TABLE conv (i INTEGER, sm NUMBER(4), f NUMBER(6,2), d NUMBER, s VARCHAR2(12),"
          " dt DATE, b BLOB)",
          "CREATE TABLE lr (id INTEGER, v LONG RAW)",
          "CREATE TABLE roads (name VARCHAR2(20), shape INTEGER, objectid INTEGER)",
          "CREATE TABLE tiny (name VARCHAR2(20), shape INTEGER)",
          "CREATE TABLE parcels (name VARCHAR2(20), shape INTEGER)",
          "CREATE TABLE big (objectid INTEGER, shape INTEGER)",
          "CREATE TABLE F9303 (fid INTEGER, numofpts INTEGER, entity INTEGER, points BLOB)"};
      for (const char* sql : ddl)
        ASSERT_EQ(db_sda_execute_immediate(owner.get(), sql, 1, DB_EXEC_DDL), 0) << sql;
      for (int id : {9301, 9302, 9304}) {
        const std::string sql = "CREATE TABLE F" + std::to_string(id) + f;
        ASSERT_EQ(db_sda_execute_immediate(owner.get(), sql.c_str(), 1, DB_EXEC_DDL), 0) << sql;
      }
    }
    const std::string o = owner_;
    // These two tables belong to the whole database, not to the role, so rows with the same ids
    // from an earlier run would get in the way. The layers go first, as they name srid 9300.
    run("DELETE FROM vek.layers WHERE layer_id BETWEEN 9301 AND 9399");
    run("DELETE FROM vek.spatial_references WHERE srid = 9300");
    run("INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits,"
        " falsem, munits, srtext) VALUES (9300, 0, 0, 1000, 0, 1, 0, 1, 'UNKNOWN')");
    const struct {
      int id;
      const char* table;
      int flags;
      // The size in bytes of the points buffer, shared out over the rows of a batch: 6400 over 100
      // rows gives slots of 64 bytes, 250 * 512 over 250 rows gives 512, and 1000 over 250 rows
      // leaves only 4.
      int optimal;
    } layers[] = {{9301, "ROADS", DB_STORAGE_LONG_RAW, 6400},
                  {9302, "TINY", DB_STORAGE_LONG_RAW, 1000},
                  {9303, "PARCELS", DB_STORAGE_BLOB, 6400},
                  {9304, "BIG", DB_STORAGE_LONG_RAW, 250 * 512}};
    for (const auto& l : layers)
      run("INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags,"
          " layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid,"
          " base_layer_id, optimal_array_size) VALUES (" + std::to_string(l.id) + ", '" + O_ +
          "', '" + l.table + "', 'SHAPE', " + std::to_string(l.flags) +
          ", 0, 100, 0, 0, 0, 0, 10, 10, 1, 9300, 0, " + std::to_string(l.optimal) + ")");
    // Conversion rows: every type set, then every value NULL.
    run("INSERT INTO " + o + ".conv (i, sm, f, d, s, dt, b) VALUES (7, -3, 12.5, 2.25, 'abc',"
        " '2020-01-02 03:04:05', '\\x78797a'::bytea), (NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    // A LONG RAW of 150,000 bytes and a short one.
    long_value_.resize(150000);
    // The length is two and a half pieces of 60,000 bytes, so the last piece is a partial one, and
    // the i / 251 term makes pieces put together in the wrong order visible.
    for (std::size_t i = 0; i < long_value_.size(); ++i)
      long_value_[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xff);
    run("INSERT INTO " + o + ".lr (id, v) VALUES (1, " + hex(long_value_) + "), (2, " +
        hex(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) + ")");
    // Layer 9301: rows of features 5, 5, 7, a NULL shape, a long shape 8 (1406), NULL points 9,
    // far feature 11 twice, and a damaged feature 12 read only by its own query.
    shapes_[5] = compressed_ring(5, 100, 100, 4);
    shapes_[7] = compressed_ring(7, 200, 200, 4);
    shapes_[8] = compressed_ring(8, 300, 300, 40);
    // Its centre at 90,000 puts it far outside the rectangle of 0 to 1000 used by the rejection
    // test.
    shapes_[11] = compressed_ring(11, 90000, 90000, 4);
    // The tests rely on feature 5 fitting its 64-byte slot and feature 8 not fitting. If the
    // compression changes, the suite stops here instead of testing the wrong path.
    ASSERT_LE(shapes_[5].size(), 64u);
    ASSERT_GT(shapes_[8].size(), 64u);
    run("INSERT INTO " + o + ".roads (name, shape, objectid) VALUES ('a', 5, 1), ('b', 5, 2),"
        " ('c', 7, 3), ('d', NULL, 4), ('e', 8, 5), ('f', 9, 6), ('g', 11, 7), ('h', 11, 8)");
    std::string rows;
    // Each turn ends with a comma, which the two special rows appended below complete.
    for (int id : {5, 7, 8, 11})
      rows += "(" + std::to_string(id) + ", 5, 8, " + hex(shapes_[id]) + "), ";
    rows += "(9, 4, 8, NULL), (12, 5, 8, " + hex(Bytes{0x02, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}) +
            ")";
    run("INSERT INTO " + o + ".f9301 (fid, numofpts, entity, points) VALUES " + rows);
    run("INSERT INTO " + o + ".tiny (name, shape) VALUES ('x', 1)");
    // Layer 9303 (BLOB): a shape longer than the whole points buffer.
    shapes_[21] = compressed_ring(21, 500, 500, 3000);
    // Longer than the whole 6400-byte buffer, not just its slot, so borrowing the space of other
    // rows would not be enough.
    ASSERT_GT(shapes_[21].size(), 6400u);
    shapes_[22] = compressed_ring(22, 600, 600, 4);
    run("INSERT INTO " + o + ".parcels (name, shape) VALUES ('p', 21), ('q', 22)");
    run("INSERT INTO " + o + ".f9303 (fid, numofpts, entity, points) VALUES (21, 3001, 8, " +
        hex(shapes_[21]) + "), (22, 5, 8, " + hex(shapes_[22]) + ")");
    // Layer 9304: 10,000 features, some longer than their 512-byte slot.
    std::string business;
    std::string features;
    for (int id = 1; id <= kBigCount; ++id) {
      // Each multiple of 97 gets 200 vertices, which makes 103 long shapes up to id 9991; the rest
      // have 4 to 12. Long and short ones are thus mixed within the batches.
      const Bytes b = compressed_ring(id, id * 10, id * 3, id % 97 == 0 ? 200 : 4 + id % 9);
      big_[id] = b;
      // The objectid equals the feature id, which lets the test find the expected shape from the
      // attribute alone.
      business += (business.empty() ? "(" : ", (") + std::to_string(id) + ", " +
                  std::to_string(id) + ")";
      features += (features.empty() ? "(" : ", (") + std::to_string(id) + ", 1, 8, " + hex(b) + ")";
    }
    run("INSERT INTO " + o + ".big (objectid, shape) VALUES " + business);
    run("INSERT INTO " + o + ".f9304 (fid, numofpts, entity, points) VALUES " + features);
  }

  void SetUp() override {
    // The registration is static, so it is set anew before every test and before the session
    // opens; here it also marks the objects as layer tables.
    vek::test::HostCalls::registration = TQ_REGINFO{};
    vek::test::HostCalls::registration.object_flags = TQ_REG_LAYER_TABLE;
    DB_HOST_CONFIG c = vek::test::host_config();
    c.layer_cache_slots = 10;
    DB_SESSION* s = nullptr;
    ASSERT_EQ(DB_instance_open("", owner_.c_str(), "pw", &c, &s), 0)
        << DB_instance_get_xerr(s).message;
    session_.reset(s);
  }

  vek::test::StreamPtr stream(int32_t array_size = 100) {
    DB_STREAM* s = nullptr;
    DB_STREAM_OPTIONS options{};
    // The array size fixes the number of rows in a batch and, through the layer's buffer size, the
    // bytes each shape slot gets.
    options.array_size = array_size;
    EXPECT_EQ(DB_stream_init(&s, session_.get(), O_.c_str(), "T", options), 0);
    return vek::test::StreamPtr(s);
  }

  // Set-up, describe and execute of a query; the row buffers in *row.
  int open(DB_STREAM* s, Query& q, std::unique_ptr<Row>* row, TQ_FILTER* filters = nullptr,
           int16_t filter_count = 0) {
    // The first code other than 0 is handed back unchanged, so a test can check for a particular
    // refusal. If that happens before the describe, *row stays empty and must not be used.
    if (int rc = DB_stream_init_query_layer(s, &q.info, nullptr, nullptr, nullptr); rc != 0)
      return rc;
    if (filter_count > 0) {
      // The envelope has its minimums above its maximums and so encloses nothing; the search area
      // comes from the filters.
      if (int rc = DB_stream_set_spatial_constraints(s, filter_count, filters,
                                                     ENVELOPE{1, 1, 0, 0}, 0);
          rc != 0)
        return rc;
    }
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    // The describe has to come after the filters and before the execute: the row buffers are laid
    // out from the described columns, and the execute is given their addresses.
    if (int rc = DB_stream_describe_sql(s, nullptr, &count, &defs, nullptr); rc != 0) return rc;
    *row = std::make_unique<Row>(defs, count);
    return DB_stream_execute_query(s, 0, 0, (*row)->values.data());
  }

  static int fetch(DB_STREAM* s, Row& row, int32_t* results = nullptr) {
    return DB_stream_fetch_row(s, 0, row.values.data(), row.indicators.data(), results,
                               &row.row_id);
  }

  static inline std::string owner_;
  static inline std::string O_;
  static inline Bytes long_value_;
  static inline std::map<int, Bytes> shapes_;
  static inline std::map<int, Bytes> big_;
  vek::test::SessionPtr session_;
};
VEK_DATABASE_SUITE(QueryFetch);

TEST_F(QueryFetch, ConvertsEachOracleTypeIntoTheCallersForm) {
  auto s = stream();
  // Ascending order puts NULL last, so the row with values comes first and the row of NULLs
  // second.
  ASSERT_EQ(DB_stream_prepare_sql(s.get(), "SELECT i, sm, f, d, s, dt, b FROM conv ORDER BY i", 1),
            0);
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(DB_stream_describe_sql(s.get(), nullptr, &count, &defs, nullptr), 0);
  ASSERT_EQ(count, 7);
  // The type follows from precision and scale: INTEGER, NUMBER(4), NUMBER(6,2) and plain NUMBER
  // become four different numeric types.
  const int32_t types[] = {TQ_INTEGER, TQ_SMALLINT, TQ_FLOAT, TQ_DOUBLE, TQ_STRING, TQ_DATE, TQ_BLOB};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(defs[i].column_type, types[i]) << defs[i].column_name;
  Row row(defs, count);
  ASSERT_EQ(DB_stream_execute_query(s.get(), 0, 0, row.values.data()), 0);
  // A LOB column makes one row a fetch.
  EXPECT_EQ(s->fetch->rows_per_fetch, 1);
  ASSERT_EQ(fetch(s.get(), row), 0) << DB_stream_get_xerr(s.get()).message;
  EXPECT_EQ(row.as<int32_t>(0), 7);
  EXPECT_EQ(row.as<int16_t>(1), -3);
  EXPECT_FLOAT_EQ(row.as<float>(2), 12.5f);
  EXPECT_DOUBLE_EQ(row.as<double>(3), 2.25);
  EXPECT_EQ(row.text(4), "abc");
  const auto date = row.as<struct tm>(5);
  // struct tm counts years from 1900 and months from 0, so January 2020 is 120 and 0.
  EXPECT_EQ(date.tm_year, 120);
  EXPECT_EQ(date.tm_mon, 0);
  EXPECT_EQ(date.tm_mday, 2);
  EXPECT_EQ(date.tm_hour, 3);
  EXPECT_EQ(row.blobs[6].length, -1);  // read with the blob-segment reader
  // An indicator of 2 marks a value and 1 a NULL. The BLOB has 2 as well, although its length of
  // -1 says the bytes are still to be read.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(row.indicators[static_cast<std::size_t>(i)], 2) << i;
  ASSERT_EQ(fetch(s.get(), row), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(row.indicators[static_cast<std::size_t>(i)], 1) << i;
  EXPECT_EQ(fetch(s.get(), row), TQ_FINISHED);
}

TEST_F(QueryFetch, LongRawInPiecesIsNeverCutAndInArraysKeepsItsRow) {
  {
    // A stream given the text: one row a fetch, the value assembled from 60,000-byte pieces.
    auto s = stream();
    ASSERT_EQ(DB_stream_prepare_sql(s.get(), "SELECT id, v FROM lr ORDER BY id", 1), 0);
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(DB_stream_describe_sql(s.get(), nullptr, &count, &defs, nullptr), 0);
    Row row(defs, count);
    ASSERT_EQ(DB_stream_execute_query(s.get(), 0, 0, row.values.data()), 0);
    EXPECT_EQ(s->fetch->piecewise, 1);
    ASSERT_EQ(fetch(s.get(), row), 0) << DB_stream_get_xerr(s.get()).message;
    EXPECT_EQ(row.as<int32_t>(0), 1);
    EXPECT_EQ(row.blobs[1].length, -1);  // longer than one piece: not cut at 60,000
    EXPECT_EQ(s->fetch->long_lengths[1], 150000u);
    // The slot holds three whole pieces, 3 x 60,000, though the third is only half filled by the
    // 150,000 bytes. This check must come before the comparison, which reads that many bytes from
    // it.
    ASSERT_EQ(s->fetch->long_slots[0].size(), 180000u);
    EXPECT_TRUE(std::equal(long_value_.begin(), long_value_.end(), s->fetch->long_slots[0].begin()));
    ASSERT_EQ(fetch(s.get(), row), 0);
    EXPECT_EQ(row.blobs[1].length, 10);
    // Only the first ten bytes belong to the value; the rest of the 60,000-byte buffer is left out
    // of the comparison.
    EXPECT_EQ(Bytes(row.blob_data[1].begin(), row.blob_data[1].begin() + 10),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(fetch(s.get(), row), TQ_FINISHED);
  }
  {
    // A query stream: the value in its 60,000-byte slot, the long one truncated (1406).
    auto s = stream();
    Query q({"id", "v"}, {"lr"}, "", 0, "ORDER BY id");
    std::unique_ptr<Row> row;
    ASSERT_EQ(open(s.get(), q, &row), 0) << DB_stream_get_xerr(s.get()).message;
    EXPECT_EQ(s->fetch->piecewise, 0);
    EXPECT_GT(s->fetch->rows_per_fetch, 1);
    ASSERT_EQ(fetch(s.get(), *row), 0) << DB_stream_get_xerr(s.get()).message;
    EXPECT_EQ(row->as<int32_t>(0), 1);
    // A value cut at its slot still counts as present. The length of -1, not the indicator, tells
    // the caller that it is incomplete.
    EXPECT_EQ(row->indicators[1], 2);
    EXPECT_EQ(row->blobs[1].length, -1);
    ASSERT_EQ(fetch(s.get(), *row), 0);
    EXPECT_EQ(row->blobs[1].length, 10);
    EXPECT_EQ(fetch(s.get(), *row), TQ_FINISHED);
  }
}

TEST_F(QueryFetch, FeatureQueryOfABatchBindsItsDistinctIdsInOrder) {
  // Batches of three rows: a, b and c fill the first one, and d falls into the second.
  auto s = stream(3);
  // Wide enough to hold all the rings, so no row is lost for its position and only the row without
  // a shape can drop out.
  Rectangle all(-1000000, -1000000, 1000000, 1000000);
  Query q({"name"}, {"roads"}, "name IN ('a', 'b', 'c', 'd')", 0, "ORDER BY name");
  std::unique_ptr<Row> row;
  ASSERT_EQ(open(s.get(), q, &row, &all.filter, 1), 0) << DB_stream_get_xerr(s.get()).message;
  // Filters without a shape column add it: the shapes come by id list.
  EXPECT_EQ(s->query.id_column_appended, 1);
  EXPECT_EQ(s->query_method, DB_QUERY_PLAIN);
  ASSERT_EQ(fetch(s.get(), *row), 0) << DB_stream_get_xerr(s.get()).message;
  DB_FEATURE_ARRAYS* f = db_feature_arrays(s.get());
  // The batch a, b, c (ids 5, 5, 7) binds 5, 7 and a zero.
  EXPECT_EQ(f->fid_list, (std::vector<int32_t>{5, 7, 0}));
  // Rows a and b share feature 5, so three attribute rows need only two feature rows, which arrive
  // in fid order.
  EXPECT_EQ(f->feat_rows_in_batch, 2);
  EXPECT_EQ(f->fids[0], 5);
  EXPECT_EQ(f->fids[1], 7);
  // The fetch above already delivered the first row, so the list starts with it and the loop adds
  // the rest.
  std::vector<std::string> names{row->text(0)};
  while (fetch(s.get(), *row) == 0) names.push_back(row->text(0));
  // d has no shape: with filters it is skipped.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

  // The text of the feature query, prepared again by itself.
  ASSERT_EQ(db_prepare_feature_query(s.get(), 2), 0);
  // There are as many placeholders as rows in a batch, so one statement serves every batch. An
  // unused one is bound to 0, an id that no row of this table has.
  EXPECT_EQ(f->feature_sql,
            "SELECT /*+ INDEX(F_ F9301_UK1) */ F_.fid,F_.numofpts,F_.entity,F_.points,F_.rowid "
            "FROM " + O_ + ".F9301 F_ WHERE F_.FID IN (:fid1,:fid2,:fid3) ORDER BY F_.FID");
}

TEST_F(QueryFetch, JoinedShapesComeWithTheirRowsAndRepeatNoFetch) {
  auto s = stream();
  Query q({"name", "shape"}, {"roads"}, "", 0, "ORDER BY name");
  std::unique_ptr<Row> row;
  ASSERT_EQ(open(s.get(), q, &row), 0) << DB_stream_get_xerr(s.get()).message;
  // Without filters the shape is joined to its attribute row, in contrast to the separate feature
  // query that a filter on plain columns leads to.
  EXPECT_EQ(s->query_method, DB_QUERY_ATTRIBUTES_WITH_SHAPES);
  std::map<std::string, std::pair<int16_t, Bytes>> got;
  std::map<std::string, std::pair<int32_t, int32_t>> headers;
  for (int rc = fetch(s.get(), *row); rc != TQ_FINISHED; rc = fetch(s.get(), *row)) {
    ASSERT_EQ(rc, 0) << DB_stream_get_xerr(s.get()).message;
    const std::string name = row->text(0);
    // The loop leaves at the last name, before a fetch can report the end, because the checks
    // below go on working with the batch that is still loaded.
    if (name == "h") break;
    // The shape bytes are taken only when the indicator is 2, since for a NULL shape the buffer
    // says nothing about this row.
    got[name] = {row->indicators[1], row->indicators[1] == 2 ? row->shape_bytes() : Bytes{}};
    headers[name] = {row->shape.shape.fid, row->shape.shape.numofpts};
  }
  EXPECT_EQ(got["a"], std::make_pair(int16_t{2}, shapes_[5]));
  EXPECT_EQ(got["c"], std::make_pair(int16_t{2}, shapes_[7]));
  // Without filters a NULL shape is delivered as NULL.
  EXPECT_EQ(got["d"].first, 1);
  // A shape longer than its 64-byte slot is read again by ROWID at its full length.
  EXPECT_EQ(got["e"], std::make_pair(int16_t{2}, shapes_[8]));
  // Of the rows read so far only e exceeds its slot, so exactly one further read was needed.
  EXPECT_EQ(db_feature_arrays(s.get())->refetches, 1);
  // NULL points: id, count and entity only.
  EXPECT_EQ(headers["f"], std::make_pair(9, 4));

  // Under a search a re-read buffer stays for the batch: a revisited row is not read again.
  DB_FEATURE_ARRAYS* f = db_feature_arrays(s.get());
  // The feature's position in the batch is looked up instead of assumed; -1 remains if it isn't
  // there, and the ASSERT below keeps that from being used as an index.
  int32_t row8 = -1;
  for (int32_t r = 0; r < f->feat_rows_in_batch; ++r)
    if (f->fids[r] == 8) row8 = r;
  ASSERT_GE(row8, 0);
  // The flag is set by hand to get the behaviour of a search on a stream opened without filters,
  // and cleared again at the end of the test.
  s->search.spatial_constraint = 1;
  ASSERT_EQ(db_fetch_points_only(s.get(), row8), 0);
  // The counter of re-reads goes from 1 to 2 and one buffer is now cached. The copy below has to
  // find that buffer, so the counter stays at 2.
  EXPECT_EQ(f->cache_count, 1);
  EXPECT_EQ(f->refetches, 2);
  // The shape left by the earlier fetch is freed first, so the bytes compared below can only come
  // from the copy.
  TQS_comp_feature_free(&row->shape);
  ASSERT_EQ(db_array_copy_feature(s.get(), row8), 0);
  EXPECT_EQ(f->refetches, 2);
  EXPECT_EQ(row->shape_bytes(), shapes_[8]);
  // A re-read that finds no row leaves the cache as it was and prepares anew next time.
  std::memcpy(f->rowids + static_cast<std::size_t>(row8) * DB_FEATURE_ROWID_SIZE,
              "000000000000000000", DB_FEATURE_ROWID_SIZE);
  EXPECT_EQ(db_fetch_points_only(s.get(), row8), TQ_DBMS_ERROR);
  EXPECT_EQ(f->cache_count, 1);
  EXPECT_EQ(f->refetch_size, -1);
  s->search.spatial_constraint = 0;
}

TEST_F(QueryFetch, RowsWhoseShapesFailTheFiltersAreSkippedAndErrorsReachTheCaller) {
  {
    // Method 2: feature 11 lies outside the filter; its two rows go after one test.
    auto s = stream();
    // The rings of features 5 and 7, around (100, 100) and (200, 200), lie inside; that of feature
    // 11 lies outside.
    Rectangle near(0, 0, 1000, 1000);
    Query q({"name", "shape"}, {"roads"}, "name IN ('a', 'c', 'd', 'g', 'h')", 0, "ORDER BY name");
    std::unique_ptr<Row> row;
    ASSERT_EQ(open(s.get(), q, &row, &near.filter, 1), 0) << DB_stream_get_xerr(s.get()).message;
    std::vector<std::string> names;
    int rc = 0;
    while ((rc = fetch(s.get(), *row)) == 0) names.push_back(row->text(0));
    // The loop stops at any code other than 0, so this tells a normal end from an error.
    EXPECT_EQ(rc, TQ_FINISHED);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
    // The id of the last rejected feature is kept, which lets row h, with the same shape as g, be
    // skipped without another test.
    EXPECT_EQ(s->fetch->rejected_fid, 11);
  }
  {
    // A damaged shape makes the exact test fail: the fetch ends with that failure.
    auto s = stream();
    Rectangle near(0, 0, 1000, 1000);
    // The row exists only for this block. Tests that read roads without a condition would
    // otherwise meet the damaged feature.
    run("INSERT INTO " + owner_ + ".roads (name, shape, objectid) VALUES ('z', 12, 9)");
    Query q({"name", "shape"}, {"roads"}, "name = 'z'");
    std::unique_ptr<Row> row;
    ASSERT_EQ(open(s.get(), q, &row, &near.filter, 1), 0);
    const int rc = fetch(s.get(), *row);
    run("DELETE FROM " + owner_ + ".roads WHERE name = 'z'");
    // The code has to be the specific one from the failed test: neither the normal end of the rows
    // nor the general failure.
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, TQ_FINISHED);
    EXPECT_NE(rc, TQ_FAILURE);
  }
}

TEST_F(QueryFetch, PointsBufferAndBlobShapes) {
  {
    // 1000 bytes for 250 rows is less than 8 bytes a row.
    auto s = stream(250);
    Query q({"name", "shape"}, {"tiny"});
    std::unique_ptr<Row> row;
    // 1000 / 250 leaves 4 bytes a row, and the query is refused while it is being opened, before
    // any row is fetched.
    EXPECT_EQ(open(s.get(), q, &row), TQ_SHAPE_BUFFER_TOO_SMALL);
  }
  {
    // A BLOB shape longer than the whole points buffer comes in two reads.
    auto s = stream();
    Query q({"name", "shape"}, {"parcels"}, "", 0, "ORDER BY name");
    std::unique_ptr<Row> row;
    ASSERT_EQ(open(s.get(), q, &row), 0) << DB_stream_get_xerr(s.get()).message;
    ASSERT_EQ(fetch(s.get(), *row), 0) << DB_stream_get_xerr(s.get()).message;
    EXPECT_EQ(row->text(0), "p");
    EXPECT_EQ(row->shape_bytes(), shapes_[21]);
    ASSERT_EQ(fetch(s.get(), *row), 0);
    // The short shape follows the long one in the same caller buffer, so its size has to be set
    // anew, with no bytes left over from the first.
    EXPECT_EQ(row->shape_bytes(), shapes_[22]);
    EXPECT_EQ(fetch(s.get(), *row), TQ_FINISHED);
  }
}

TEST_F(QueryFetch, ALayerReadWholeMatchesItsSourceByteForByte) {
  // With 250 rows a batch the 10,000 features fill 40 batches exactly, so the end of the rows
  // falls on a batch boundary.
  auto s = stream(250);
  Query q({"objectid", "shape"}, {"big"});
  std::unique_ptr<Row> row;
  ASSERT_EQ(open(s.get(), q, &row), 0) << DB_stream_get_xerr(s.get()).message;
  int rows = 0;
  int mismatches = 0;
  int rc = 0;
  while ((rc = fetch(s.get(), *row)) == 0) {
    ++rows;
    const int32_t id = row->as<int32_t>(0);
    // The query has no ORDER BY, so the expected shape is looked up by the fetched objectid, and
    // the order of the rows doesn't matter. Differences are counted, so a failure gives one number
    // instead of thousands of messages.
    if (row->shape.shape.fid != id || row->shape_bytes() != big_[id]) ++mismatches;
  }
  EXPECT_EQ(rc, TQ_FINISHED) << DB_stream_get_xerr(s.get()).message;
  EXPECT_EQ(rows, kBigCount);
  EXPECT_EQ(mismatches, 0);
  // Closing twice and freeing after the close leave nothing behind.
  DB_stream_close(s.get(), 1, 0);
  DB_stream_close(s.get(), 1, 1);
}

}  // namespace

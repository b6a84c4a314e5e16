// Requests of the later subsystems through a real listener and its servers: a layer made and
// loaded through the insert stream, row by row and in buffers, then queried back; states and
// versions; and the locks of a server killed while holding them, which another connection
// then gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "outside/vekgeom/vekgeom.h"
#include "tests/outside/hosts/instance_fixture.h"
#include "tests/outside/hosts/wire_client.h"
#include "vek/channel_shape.h"
#include "vek/sb_buffer.h"
#include "vek/shared_region.h"
#include "vek/tq_filter.h"
#include "vek/tq_layerinfo.h"
#include "vek/tq_reginfo.h"
#include "vek/tq_wire_records.h"
#include "vek/tqs_row_transfer.h"
#include "vek/tqs_shape.h"

namespace {

using namespace vek::test::wire;
using Requests = Instance;
VEK_DATABASE_SUITE(Requests);

// The numbers are passed to Client::call to name the request the server is to run. They stand in
// no numeric order, so search the whole list before adding one. The fixed int32_t base lets
// helpers such as send_row and the by_id lambdas take a code as a plain integer.
enum : int32_t {
  kLayerCreate = 3,
  kLayerAlter = 5,
  kGetFeatureType = 6,
  kTableDescribe = 26,
  kDatabaseList = 28,
  kDatabaseUse = 29,
  kLayerGrantAccess = 69,
  kLayerRevokeAccess = 70,
  kTableCreateIndexes = 90,
  kTableDescribeIndexes = 91,
  kTableCreateView = 92,
  kGetDbmsFunction = 167,
  kDbmsQualifyRules = 180,
  kTableCreateIMVView = 181,
  kTableUpdateDbmsStats = 195,
  kGetDbmsResKeyword = 203,
  kAttributeStats = 14,
  kLayerGetEnvelope = 35,
  kFetchRow = 57,
  kUpdateTable = 61,
  kExecuteUpdateTable = 62,
  kExecuteUpdateRow = 63,
  kSetRow = 64,
  kUpdateRow = 65,
  kDeleteRow = 66,
  kLayerStatistics = 71,
  kStreamDeleteByIds = 121,
  kStreamDeleteWhere = 122,
  kSpatialRefAlter = 168,
  kSpatialRefCreate = 169,
  kSpatialRefDelete = 170,
  kSpatialRefGetInfo = 171,
  kSpatialRefGetInfoList = 172,
  kTableMetadataAlter = 173,
  kTableMetadataAdd = 174,
  kTableMetadataDelete = 175,
  kTableMetadataGetList = 177,
  kMetadataGetById = 178,
  kStreamCalcLayerEnvelope = 190,
  kLockFeatureType = 9,
  kBeginTransaction = 20,
  kCommitTransaction = 21,
  kTableCreate = 24,
  kCreateStream = 44,
  kCloseStream = 46,
  kNextBuffer = 52,
  kQueryLayer = 53,
  kExecuteSpatialQuery = 54,
  kSetSpatialConstraints = 55,
  kInsertTable = 59,
  kExecuteInsertTable = 60,
  kSetWriteMode = 67,
  kFlushBufferedWrites = 68,
  kRegistrationCreate = 77,
  kRowIdsGetRange = 83,
  kTableLock = 93,
  kVersionCreate = 101,
  kVersionDelete = 102,
  kVersionGet = 104,
  kVersionGetList = 105,
  kStateClose = 106,
  kStateCreate = 108,
  kStateDelete = 109,
  kStateLock = 111,
  kStateOpen = 113,
  kStateGet = 116,
  kRowLockAdd = 160,
  kRowLockSetStream = 164,
  kObjectLockLock = 196,
  kGetConnectionErrorString = 1,
  kGetstreamError = 2,
  kLockFeatureTypeArea = 10,
  kModifyAreaLock = 11,
  kPrepareSql = 49,
  kExecuteSql = 50,
  kSendBlob = 51,
  kGetLayerLocks = 73,
  kLayerShapeAttributeName = 74,
  kRegistrationAlter = 76,
  kRegistrationGetById = 79,
  kTableGetLocks = 95,
  kGetDbmsInfo = 125,
  kLayerShapeAttrNameResolve = 165,
  kTableMetadataDeleteWhere = 176,
  kObjectLockGetList = 198,
  kRowIdsGetRangeByName = 205,
  kRowIdsReturnRangeByName = 206,
  kConvertBinaryTable = 208,
  kDBTuneImport = 215,
  kDBTuneExport = 216,
  kTableCreateLongIndex = 217,
};

// The list goes out as a 16-bit count followed by that many strings, so {"ID", "NAME", "SHAPE"} is
// a 3 and three strings. The first write that fails ends the list and gives false, which the
// request lambdas pass on as a failed send.
bool write_names(CHANNEL* ch, const std::vector<std::string>& names) {
  if (CH_write_short(ch, static_cast<int16_t>(names.size())) != 0) return false;
  for (const std::string& n : names)
    if (CH_write_dynamic_string(ch, n.c_str()) != 0) return false;
  return true;
}

// The column definitions of a stream set-up and what follows them: for writing, the raster
// column id, then per shape column its flags and coordinate reference; for reading, per
// column, a shape column's flags and coordinate reference and a raster column's id.
bool read_columns(CHANNEL* ch, bool writing, std::vector<TQ_COLUMN_DEF>* out) {
  int16_t n = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  // The channel reader allocates the definitions itself. They are copied into the caller's vector
  // at once so that the array can be freed here and no caller has to think about it.
  if (CH_read_column_def(ch, &n, &defs) != 0) return false;
  out->assign(defs, defs + n);
  std::free(defs);
  int32_t word = 0;
  // The value is thrown away, but the word has to be taken off the channel: it comes once in a
  // set-up for writing, even when no column is a raster, and leaving it there would put each later
  // read out of step.
  if (writing && CH_read_long(ch, &word) != 0) return false;
  for (const TQ_COLUMN_DEF& c : *out) {
    if (c.column_type == TQ_SHAPE) {
      // The reference is filled only to move past its bytes. The result of both reads is kept in
      // ok so that the text and the reference are released on failure too, before the function
      // returns.
      COORDREF* ref = nullptr;
      SgCoordRefCreate(&ref);
      const bool ok = CH_read_long(ch, &word) == 0 && CH_read_coordref(ch, ref) == 0;
      std::free(ref->srtext);
      SgCoordRefFree(ref);
      if (!ok) return false;
    } else if (!writing && c.column_type == TQ_RASTER && CH_read_long(ch, &word) != 0) {
      // Only a set-up for reading has an id per raster column; in a set-up for writing the single
      // word read before the loop has already covered it.
      return false;
    }
  }
  return true;
}

// A row of the row transfer over column definitions.
struct Row {
  // The row descriptor below points into this vector, so the vector must keep its size and place
  // for as long as the row lives. That is why the definitions are moved in and why copying a Row
  // is deleted.
  std::vector<TQ_COLUMN_DEF> defs;
  TQS_ROW_POINTERS p{};
  explicit Row(std::vector<TQ_COLUMN_DEF> d) : defs(std::move(d)) {
    p.column_count = static_cast<int16_t>(defs.size());
    p.columns = defs.data();
    // The count and the column definitions are set before this call, as the buffers are laid out
    // from them.
    EXPECT_EQ(TQS_allocate_row_pointers(&p, 0), 0);
    // Each value starts out at the row's own buffer, so a caller that fills buffers[k] need not
    // touch values[k]. A shape to be sent is the exception: there the sender points values[k] at a
    // compressed shape of its own.
    for (int16_t k = 0; k < p.column_count; ++k) p.values[k] = p.buffers[k];
  }
  ~Row() { TQS_free_row_pointers(&p); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
};

// A point in system units as a compressed shape.
struct Point {
  TQS_COMP_FEATURE f{};
  // A point's envelope has no width or height: Point(5, 5) gets {5, 5, 5, 5}. Points, entity and
  // envelope are filled in before the compress call, since that call is given nothing but the
  // feature and works from what it holds.
  Point(int32_t x, int32_t y) {
    EXPECT_EQ(TQS_comp_feature_alloc(&f, 1, 0, 1), 0);
    f.shape.numofpts = 1;
    f.shape.entity = SG_POINT_SHAPE;
    f.shape.points[0] = POINT{x, y};
    f.shape.envelope = ENVELOPE{x, y, x, y};
    EXPECT_EQ(TQS_feature_compress(&f, 0), 0);
  }
  // The feature belongs to this object while a row holds just a pointer to it, so a Point must
  // outlive the request that sends the row.
  ~Point() { TQS_comp_feature_free(&f); }
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
};

// A business table made and registered with a row-id column the system numbers and a
// row-lock table; its registration id.
int32_t make_table(Client& c, const std::string& table) {
  // The array starts zeroed, so ID keeps nulls_allowed at 0 and must have a value, while NAME may
  // be null. NAME's size of 16 is also the limit on the names the tests can write into a row
  // buffer.
  TQ_COLUMN_DEF columns[2]{};
  std::strcpy(columns[0].column_name, "ID");
  columns[0].column_type = TQ_INTEGER;
  columns[0].size = 10;
  std::strcpy(columns[1].column_name, "NAME");
  columns[1].column_type = TQ_STRING;
  columns[1].size = 16;
  columns[1].nulls_allowed = 1;
  EXPECT_EQ(c.call(kTableCreate, [&](CHANNEL* ch) {
              return CH_write_string(ch, table.c_str()) == 0 &&
                     CH_write_column_def(ch, 2, columns) == 0 && CH_write_string(ch, "") == 0 &&
                     CH_write_long(ch, 0) == 0;
            }),
            0);
  // The registration is a second request, made once the table exists. The zeroed record leaves the
  // registration id at 0; the server picks the id and sends it back as the reply's word.
  TQ_REGINFO reg{};
  // Four bytes are copied for a tag of three letters, so the closing zero goes along with it.
  std::memcpy(reg.tag, "ReG", 4);
  std::strcpy(reg.owner, "VEK");
  std::strcpy(reg.table_name, table.c_str());
  std::strcpy(reg.rowid_column, "ID");
  // The flags go together with the fields around them: the row-id column is the one named in
  // rowid_column, and its numbers start at minimum_id. The load test relies on this when it
  // expects the first column to come back as TQ_ROWID_VEK.
  reg.object_flags = TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK | TQ_REG_ROW_LOCKING;
  reg.minimum_id = 1;
  EXPECT_EQ(c.call(kRegistrationCreate,
                   [&](CHANNEL* ch) { return CH_write_registration(ch, &reg) == 0; }),
            0);
  return c.read_long();
}

// The layer of the table's SHAPE column; its id.
int32_t make_layer(Client& c, const std::string& table) {
  TQ_LAYERINFO layer{};
  std::memcpy(layer.tag, "LaY", 4);
  std::strcpy(layer.owner, "VEK");
  std::strcpy(layer.table_name, table.c_str());
  std::strcpy(layer.spatial_column, "SHAPE");
  layer.layer_flags = 0x1000000;
  // The size is in coordinates, not system units. With the scale of 1000 set below, 100.0 gives
  // cells of 100000 system units, the figure the window test builds its lattice around.
  layer.grid_sizes[0] = 100.0;
  layer.minimum_id = 1;
  SgCoordRefCreate(&layer.coordref);
  // The vector lends the reference a text area of full size for the length of the request, so no
  // allocation of the reference's own is involved.
  std::vector<char> text(SG_COORDREF_TEXT_SIZE, '\0');
  layer.coordref->srtext = text.data();
  // Both origins are -1000 and the scale is 1000, so a coordinate c becomes (c + 1000) * 1000
  // system units: coordinate 0 is 1000000, and -1000 is 0.
  SgCoordRefSetXY(layer.coordref, -1000.0, -1000.0, 1000.0);
  const int status =
      c.call(kLayerCreate, [&](CHANNEL* ch) { return CH_write_layer(ch, &layer) == 0; });
  // The text is the vector's memory, so the reference lets go of it before it is released.
  layer.coordref->srtext = nullptr;
  SgCoordRefFree(layer.coordref);
  EXPECT_EQ(status, 0);
  // The layer id is read only after an accepted request. A refused one gives 0 here, which the
  // callers' check for an id above 0 turns into a stop.
  return status == 0 ? c.read_long() : 0;
}

// The request has no arguments, and the one word of its reply is the stream id. Later requests on
// the stream send that id first, and closing it with kCloseStream leaves the id usable for a new
// set-up.
int32_t create_stream(Client& c) {
  EXPECT_EQ(c.call(kCreateStream), 0);
  return c.read_long();
}

// One row of the table: id, name, a point.
struct Feature {
  int32_t id;
  std::string name;
  // Both are system units, as Point takes them. When a row is read back they are the first point
  // of its shape, which for a square made by Rect is the lower left corner.
  int32_t x, y;
};

void put_values(Row& row, const Feature& f, Point& point) {
  // Only the shape needs its value pointer set. The first two values already point at the row's
  // buffers from the Row constructor, so filling the buffers is enough for ID and NAME.
  std::memcpy(row.p.buffers[0], &f.id, 4);
  std::strcpy(static_cast<char*>(row.p.buffers[1]), f.name.c_str());
  // The row keeps a pointer and copies nothing, so the point has to stay alive until the row has
  // been sent or put into a buffer.
  row.p.values[2] = &point.f;
  for (int16_t k = 0; k < 3; ++k) row.p.indicators[k] = TQS_INDICATOR_VALUE;
}

// An insert set-up of the table's ID, NAME and SHAPE on the stream: the columns.
std::vector<TQ_COLUMN_DEF> insert_into(Client& c, int32_t stream, const std::string& table,
                                       int32_t registration) {
  // The set-up fixes the column order for the rows that follow: 0 is ID, 1 is NAME, 2 is SHAPE.
  // put_values depends on that order.
  std::vector<TQ_COLUMN_DEF> defs;
  EXPECT_EQ(c.call(kInsertTable, [&](CHANNEL* ch) {
              return CH_write_long(ch, stream) == 0 &&
                     CH_write_dynamic_string(ch, table.c_str()) == 0 &&
                     write_names(ch, {"ID", "NAME", "SHAPE"});
            }),
            0);
  // The reply starts with the table's registration id, and the definitions come after it. The id
  // has to be read first for read_columns to start at the right place.
  EXPECT_EQ(c.read_long(), registration);
  EXPECT_TRUE(read_columns(c.channel(), true, &defs));
  // This check does not stop the test, so callers that go on to use the third column check the
  // size again themselves.
  EXPECT_EQ(defs.size(), 3u);
  return defs;
}

// The first of count row ids the server reserves for the table.
int32_t reserve_ids(Client& c, int32_t registration, int32_t count) {
  EXPECT_EQ(c.call(kRowIdsGetRange, [&](CHANNEL* ch) {
              return CH_write_long(ch, registration) == 0 && CH_write_long(ch, count) == 0;
            }),
            0);
  // The reply is the first id, unsigned, and then the number of ids reserved. That number may be
  // above what was asked for, so it is checked as a lower bound; a caller may use first up to
  // first + count - 1.
  uint32_t first = 0;
  EXPECT_EQ(CH_read_ulong(c.channel(), &first), 0);
  EXPECT_GE(c.read_long(), count);
  return static_cast<int32_t>(first);
}

// One row through the row mode of an insert set-up: its status.
int insert_row(Client& c, int32_t stream, Row& row, const Feature& f) {
  // The point lives until the call has returned, which covers the sending of the row. After that
  // the row's shape value must be set anew, so a row used again goes through put_values each time.
  Point point(f.x, f.y);
  put_values(row, f, point);
  return c.call(kExecuteInsertTable, [&](CHANNEL* ch) {
    return CH_write_long(ch, stream) == 0 && TQS_write_out_of_band_row(ch, &row.p) == 0;
  });
}

// A window in system units as a must-hold filter that passes the shapes meeting it.
struct Window {
  // The members refer to one another: the filter points at value, and the shape in value points at
  // ref, which uses srtext. This is why a Window cannot be copied and why the destructor frees the
  // shape before the reference.
  TQS_COMP_FEATURE value{};
  TQ_FILTER filter{};
  ENVELOPE box;
  COORDREF* ref = nullptr;
  std::vector<char> srtext = std::vector<char>(SG_COORDREF_TEXT_SIZE, '\0');
  explicit Window(const ENVELOPE& e) : box(e) {
    EXPECT_EQ(SgCoordRefCreate(&ref), 0);
    ref->srtext = srtext.data();
    SgCoordRefSetXY(ref, -1000.0, -1000.0, 1000.0);
    FEATURE_STRUCT* shape = nullptr;
    EXPECT_EQ(SgShapeCreate(nullptr, &shape), 0);
    // The box is already in system units and is only widened to double. The rectangle is generated
    // on a shape without a reference, so no origin or scale is applied to the numbers on the way.
    const TQ_ENVELOPE c{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)};
    EXPECT_EQ(SgShapeGenerateRectangle(&c, shape), 0);
    // The generated shape is a temporary. Its content is copied into the window's own feature, and
    // only then is it freed; the reference is attached to the copy.
    ZirShapeMemcpy(&value.shape, shape);
    SgShapeFree(shape);
    value.shape.coordref = ref;
    filter.filter_type = TQ_FILTER_SHAPE;
    filter.shape = &value;
    filter.search_method = SM_ET_OR_AI;
    // A truth of 1 asks for the shapes that pass the test against the window, and meets below is
    // the client's own version of that test.
    filter.truth = 1;
  }
  ~Window() {
    TQS_comp_feature_free(&value);
    SgCoordRefFree(ref);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Whether a closed box meets the window's.
  bool meets(const ENVELOPE& e) const {
    // Both boxes include their edges, so touching counts as meeting. The window {354000, 354000,
    // 356000, 356000} meets the point box {355000, 355000, 355000, 355000}; a point at x 356000
    // would still count, one at 356001 would not.
    return e.minx <= box.maxx && e.maxx >= box.minx && e.miny <= box.maxy && e.maxy >= box.miny;
  }
};

// The rows a query of the stream brings back, by id; with a window, the rows of the shapes
// that meet it.
std::map<int32_t, Feature> query_back(Client& c, int32_t stream, const std::string& table,
                                      int encoding, const Window* window = nullptr) {
  // A query takes a fixed run of requests: the set-up with its columns, then the window if there
  // is one, then the execute, then buffers until one is marked as the last. The stream must be
  // idle at the start.
  std::map<int32_t, Feature> got;
  // The construct takes pointers to writable characters, so the qualified name and the where text
  // are held in locals that last until the request has been written.
  std::string table_text = "VEK." + table;
  char* tables[1] = {table_text.data()};
  char where[] = "ID > 0";
  TQ_SQL_CONSTRUCT construct{1, tables, where};
  EXPECT_EQ(c.call(kQueryLayer, [&](CHANNEL* ch) {
              return CH_write_long(ch, stream) == 0 && write_names(ch, {"ID", "NAME", "SHAPE"}) &&
                     CH_write_construct(ch, &construct) == 0;
            }),
            0);
  std::vector<TQ_COLUMN_DEF> defs;
  EXPECT_TRUE(read_columns(c.channel(), false, &defs));
  EXPECT_EQ(defs.size(), 3u);
  // The code below reads defs[2] and values[2], so a set-up that did not bring three columns ends
  // here with an empty result. The expectation above has already recorded the failure.
  if (defs.size() != 3) return got;
  EXPECT_EQ(defs[2].column_type, TQ_SHAPE);
  // The window is set between the query set-up and the execute, because a new set-up switches an
  // earlier window off. Without a window this request is left out altogether.
  if (window != nullptr) {
    EXPECT_EQ(c.call(kSetSpatialConstraints,
                     [&](CHANNEL* ch) {
                       return CH_write_long(ch, stream) == 0 && CH_write_short(ch, 1) == 0 &&
                              CH_write_long(ch, 0) == 0 &&
                              CH_write_filter_array(ch, 1, &window->filter) == 0;
                     }),
              0)
        << c.reply().message;
  }
  EXPECT_EQ(c.call(kExecuteSpatialQuery,
                   [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }),
            0);
  Row row(defs);
  SB_BUFFER* buffer = nullptr;
  EXPECT_EQ(SB_init(SB_FETCH, 1 << 19, 1 << 20, 0, encoding, &buffer), 0);
  // The bound keeps a test from running forever should no buffer be marked as the last. The
  // queries here need far fewer than 50 rounds.
  for (int round = 0; round < 50; ++round) {
    EXPECT_EQ(c.call(kNextBuffer, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }), 0);
    // The buffer object is used for every round, so what is left of the previous one is cleared
    // before the next is received.
    SB_reset(buffer);
    EXPECT_EQ(SB_receive_buffer(c.channel(), buffer), 0);
    for (;;) {
      // Rows are taken until the status is not 0. Two statuses are accepted as the end of a
      // buffer; another one fails the test with its number, and the loop ends in each case.
      const int rc = SB_get_row(buffer, &row.p);
      if (rc != 0) {
        EXPECT_TRUE(rc == -3002 || rc == TQ_FINISHED) << rc;
        break;
      }
      Feature f{};
      std::memcpy(&f.id, row.p.values[0], 4);
      f.name = static_cast<const char*>(row.p.values[1]);
      auto* shape = static_cast<TQS_COMP_FEATURE*>(row.p.values[2]);
      // The shape arrives compressed in the row's own buffer and is expanded in place. The points
      // may be read only after this, and have to be copied out before the next row overwrites
      // them.
      EXPECT_EQ(TQS_feature_uncompress(0, shape), 0);
      f.x = shape->shape.points[0].x;
      f.y = shape->shape.points[0].y;
      // With the id as the key the caller gets the rows in id order, whatever order the server
      // sent them in, and the size is the number of distinct ids.
      got[f.id] = f;
    }
    // The mark is looked at after the buffer's rows have been taken, as the last buffer can hold
    // rows too.
    if (SB_is_last(buffer)) break;
  }
  SB_free(buffer);
  // The stream is still set up for the query at this point. A caller that wants to use it for
  // something else, or to query again, closes it first.
  return got;
}

TEST_F(Requests, ALayerLoadedRowByRowAndInBuffersIsQueriedBack) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  // The whole load runs once per dialect. The dialect's name is part of the table name, so the
  // second run does not meet the table of the first.
  for (const Dialect& d : {kNative, kXdr}) {
    SCOPED_TRACE(d.name);
    Client c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password(), d), 0) << c.reply().message;
    const std::string table = std::string("HOSTS_LOAD_") + d.name;
    const int32_t registration = make_table(c, table);
    ASSERT_GT(registration, 0);
    ASSERT_GT(make_layer(c, table), 0);

    const int32_t stream = create_stream(c);
    std::vector<TQ_COLUMN_DEF> defs = insert_into(c, stream, table, registration);
    ASSERT_EQ(defs.size(), 3u);
    EXPECT_EQ(defs[0].row_id_type, TQ_ROWID_VEK) << "the system numbers the rows";
    EXPECT_EQ(defs[2].column_type, TQ_SHAPE);

    // The row ids come from the server's reserve.
    const int32_t first = reserve_ids(c, registration, 300);
    std::map<int32_t, Feature> sent;
    // 205 of the 300 reserved ids are used. x grows by 10 and y by 1 per row, so the last row, k =
    // 204, lies at (3040, 2204), and a row that came back with another row's shape would show.
    for (int32_t k = 0; k < 205; ++k) {
      const int32_t id = first + k;
      sent[id] = Feature{id, "f" + std::to_string(k), 1000 + 10 * k, 2000 + k};
    }

    // Five rows one at a time, then the rest in small buffers and the flush.
    Row row(defs);
    // The iterator is declared outside both loops on purpose: the row mode takes the first 5 rows,
    // and the buffer loop goes on from the sixth, so no row is sent twice.
    auto it = sent.begin();
    for (int k = 0; k < 5; ++k, ++it) ASSERT_EQ(insert_row(c, stream, row, it->second), 0) << k;
    // The write mode is chosen before a set-up's first row.
    ASSERT_EQ(c.call(kCloseStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }), 0);
    // Closing ended the first set-up, so the table is set up again on the same stream. The columns
    // are the same, which lets the row built from the earlier definitions be used further.
    defs = insert_into(c, stream, table, registration);
    ASSERT_EQ(c.call(kSetWriteMode, [&](CHANNEL* ch) {
                return CH_write_long(ch, stream) == 0 && CH_write_long(ch, 1) == 0;
              }),
              0);
    SB_BUFFER* buffer = nullptr;
    // The encoding inside the buffer has to agree with the dialect the connection was opened in:
    // bit 0 of the dialect's flags picks XDR, otherwise the raw form is used. The query at the end
    // uses the same choice.
    const int encoding = (d.flags & 1) != 0 ? SB_XDR : SB_RAW;
    // The sizes are far below what 200 rows need, so the loop is forced through the path of a full
    // buffer several times. The count of sends checks this afterwards.
    ASSERT_EQ(SB_init(SB_INSERT, 1024, 4096, 0, encoding, &buffer), 0);
    int sends = 0;
    for (; it != sent.end(); ++it) {
      Point point(it->second.x, it->second.y);
      put_values(row, it->second, point);
      int rc = SB_put_row(&row.p, 1, buffer);
      // This status means the row did not go in. The full buffer is sent and cleared, and the same
      // row is put again; without the second put one row would be lost at each send.
      if (rc == -3001) {
        // The request goes first with the stream id alone, and its status is read back before the
        // buffer follows. No reply is read after the buffer, unlike after the flush below.
        ASSERT_EQ(c.call(kExecuteInsertTable,
                         [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }),
                  0);
        ASSERT_EQ(SB_send_buffer(c.channel(), buffer), 0);
        ++sends;
        SB_reset(buffer);
        rc = SB_put_row(&row.p, 1, buffer);
      }
      ASSERT_EQ(rc, 0);
    }
    EXPECT_GT(sends, 2) << "rows filled several buffers";
    // The rows put since the last send are still in the client's buffer when the loop ends. They
    // travel with the flush, which has the same order of request, status and buffer, and then one
    // more word with the result.
    ASSERT_EQ(c.call(kFlushBufferedWrites,
                     [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }),
              0);
    ASSERT_EQ(SB_send_buffer(c.channel(), buffer), 0);
    EXPECT_EQ(c.read_long(), 0) << "the flush's result";
    SB_free(buffer);
    ASSERT_EQ(c.call(kCloseStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }), 0);

    const std::map<int32_t, Feature> got = query_back(c, stream, table, encoding);
    ASSERT_EQ(got.size(), sent.size());
    // Both sides are compared by id. As the sizes are equal and each id sent is found, there can
    // be no extra rows either.
    for (const auto& [id, f] : sent) {
      const auto found = got.find(id);
      ASSERT_NE(found, got.end()) << id;
      EXPECT_EQ(found->second.name, f.name) << id;
      EXPECT_EQ(found->second.x, f.x) << id;
      EXPECT_EQ(found->second.y, f.y) << id;
    }
  }
}

// Points on a lattice over several grid cells (the layer's cells are 100000 system units
// wide), searched through windows: every window brings back exactly the points inside it.
TEST_F(Requests, WindowsOnAGridLayerFindThePointsInside) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  const std::string table = "HOSTS_GRIDWIN";
  const int32_t registration = make_table(c, table);
  ASSERT_GT(registration, 0);
  ASSERT_GT(make_layer(c, table), 0);
  const int32_t stream = create_stream(c);
  std::vector<TQ_COLUMN_DEF> defs = insert_into(c, stream, table, registration);
  ASSERT_EQ(defs.size(), 3u);
  const int32_t first = reserve_ids(c, registration, 60);
  std::map<int32_t, Feature> sent;
  // The 48 points form 8 columns and 6 rows, 61000 units apart: x runs from 50000 to 477000 and y
  // from 50000 to 355000. With cells of 100000 units the points fall into several cells each way.
  for (int32_t k = 0; k < 48; ++k) {
    const int32_t id = first + k;
    sent[id] =
        Feature{id, "w" + std::to_string(k), 50000 + 61000 * (k % 8), 50000 + 61000 * (k / 8)};
  }
  Row row(defs);
  for (const auto& [id, f] : sent) ASSERT_EQ(insert_row(c, stream, row, f), 0) << id;
  ASSERT_EQ(c.call(kCloseStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }), 0);

  // A relation filter's compiled form travels inside the server's filter block; the server
  // frees it with the block when the next window replaces it (or at once when it is refused)
  // and goes on serving.
  {
    Window relation(ENVELOPE{0, 0, 600000, 400000});
    // The record takes a pointer to writable characters, so the text is an array of its own in
    // this block and outlives the request.
    char compiled[] = "T********";
    relation.filter.search_method = 16;
    relation.filter.compiled_relation = compiled;
    const int status = c.call(kSetSpatialConstraints, [&](CHANNEL* ch) {
      return CH_write_long(ch, stream) == 0 && CH_write_short(ch, 1) == 0 &&
             CH_write_long(ch, 0) == 0 && CH_write_filter_array(ch, 1, &relation.filter) == 0;
    });
    // Either acceptance or refusal is good enough here. What matters is that the server is still
    // there to give an answer, which the queries after this block also need.
    EXPECT_NE(status, TQ_NET_FAILURE) << "an answer, not a lost line";
  }
  // The expected ids are worked out for each window below; on this lattice the windows hold 48, 4,
  // 12, 0, 1 and 8 points. The empty strip from 240000 to 250000 falls between the columns at
  // 233000 and 294000, and the single point is k = 45 at (355000, 355000).
  const ENVELOPE windows[] = {
      {0, 0, 600000, 400000},              // every point
      {100000, 100000, 200000, 180000},    // inside one cell
      {60000, 40000, 300000, 230000},      // across cells
      {240000, 0, 250000, 500000},         // a strip between two columns: nothing
      {354000, 354000, 356000, 356000},    // around one point
      {400000, 150000, 2000000, 2000000},  // out over the edge of the points
  };
  for (const ENVELOPE& e : windows) {
    SCOPED_TRACE(std::to_string(e.minx) + " " + std::to_string(e.miny) + " " +
                 std::to_string(e.maxx) + " " + std::to_string(e.maxy));
    Window window(e);
    // The ids are collected by walking a map sorted by id, and so are the ids of the answer, which
    // lets the two vectors be compared without sorting.
    std::vector<int32_t> expected;
    for (const auto& [id, f] : sent)
      if (window.meets(ENVELOPE{f.x, f.y, f.x, f.y})) expected.push_back(id);
    const std::map<int32_t, Feature> got = query_back(c, stream, table, SB_RAW, &window);
    std::vector<int32_t> ids;
    for (const auto& [id, f] : got) {
      ids.push_back(id);
      EXPECT_EQ(f.name, sent[id].name) << id;
    }
    EXPECT_EQ(ids, expected);
    // The query leaves the stream in use, so it is closed before the next window's set-up, and
    // after the last one for the query without a window.
    ASSERT_EQ(c.call(kCloseStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }), 0);
  }
  // A window set and then a query without one: the query set-up switches it off.
  EXPECT_EQ(query_back(c, stream, table, SB_RAW).size(), sent.size());
}

struct StateRecord {
  TQ_STATEINFO s{};
  // Reading a state allocates its lineage. The destructor frees it on every way out, including the
  // early return of a failed ASSERT.
  ~StateRecord() { std::free(s.lineage); }
};

TEST_F(Requests, StatesAndVersionsAreMadeMovedAndDropped) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  // Apart from its tag the request is all zeros. The server fills in the id and the lineage, and
  // the record in its reply is what the test goes by.
  TQ_STATEINFO request{};
  std::memcpy(request.tag, "StA", 4);
  ASSERT_EQ(c.call(kStateCreate, [&](CHANNEL* ch) {
              return CH_write_state(ch, &request) == 0 && CH_write_long(ch, 0) == 0;
            }),
            0);
  StateRecord made;
  ASSERT_EQ(CH_read_state(c.channel(), &made.s), 0);
  const int32_t state = made.s.state_id;
  ASSERT_GT(state, 0);
  EXPECT_EQ(made.s.lineage_length, 1) << "a child of the base state";
  EXPECT_EQ(made.s.closing_time, 0);

  // The state is read afresh from the server on each call, so the checks see what the server holds
  // and not a record the client kept.
  auto closing_time = [&] {
    EXPECT_EQ(c.call(kStateGet, [&](CHANNEL* ch) { return CH_write_long(ch, state) == 0; }), 0);
    StateRecord got;
    EXPECT_EQ(CH_read_state(c.channel(), &got.s), 0);
    EXPECT_EQ(got.s.state_id, state);
    return got.s.closing_time;
  };
  auto by_id = [&](int32_t code) {
    return c.call(code, [&](CHANNEL* ch) { return CH_write_long(ch, state) == 0; });
  };
  // An open state has a closing time of 0 and a closed one has another value. The pair of requests
  // takes the state there and back, and it is left open for the version made next.
  ASSERT_EQ(by_id(kStateClose), 0);
  EXPECT_NE(closing_time(), 0);
  ASSERT_EQ(by_id(kStateOpen), 0);
  EXPECT_EQ(closing_time(), 0);

  TQ_VERSIONINFO version{};
  std::memcpy(version.tag, "VeR", 4);
  // The version is created under its bare name, and the server adds the owner. The name holds a
  // dot on purpose, so that the lookup of VEK.hosts.edit must split into VEK and hosts.edit.
  std::strcpy(version.name, "hosts.edit");
  version.state_id = state;
  std::strcpy(version.description, "through the wire");
  ASSERT_EQ(c.call(kVersionCreate, [&](CHANNEL* ch) {
              return CH_write_version(ch, &version) == 0 && CH_write_long(ch, 0) == 0;
            }),
            0);
  TQ_VERSIONINFO got{};
  ASSERT_EQ(CH_read_version(c.channel(), &got), 0);
  EXPECT_STREQ(got.name, "hosts.edit");
  EXPECT_STREQ(got.owner, "VEK");
  EXPECT_EQ(got.state_id, state);
  // A version name may hold a dot: the owner ends at the first one.
  auto get = [&](const char* name) {
    return c.call(kVersionGet, [&](CHANNEL* ch) { return CH_write_string(ch, name) == 0; });
  };
  ASSERT_EQ(get("VEK.hosts.edit"), 0);
  TQ_VERSIONINFO again{};
  ASSERT_EQ(CH_read_version(c.channel(), &again), 0);
  // Comparing the ids shows that the qualified name leads to the version just made and not to
  // another one with a similar name.
  EXPECT_EQ(again.version_id, got.version_id);
  ASSERT_EQ(c.call(kVersionGetList,
                   [&](CHANNEL* ch) { return CH_write_dynamic_string(ch, "") == 0; }),
            0);
  // The list reader is given no capacity, so the array has to be larger than the number of
  // versions the test database can hold. The version is then looked for by id, as others may be
  // listed too.
  std::vector<TQ_VERSIONINFO> list(64);
  int32_t n = 0;
  ASSERT_EQ(CH_read_version_list(c.channel(), list.data(), &n), 0);
  bool listed = false;
  for (int32_t k = 0; k < n; ++k) listed = listed || list[static_cast<std::size_t>(k)].version_id == got.version_id;
  EXPECT_TRUE(listed);

  // The version refers to the state, so it is dropped first and the state after it. Each drop is
  // followed by a lookup that must fail with its own not-there status.
  ASSERT_EQ(c.call(kVersionDelete,
                   [&](CHANNEL* ch) { return CH_write_string(ch, "VEK.hosts.edit") == 0; }),
            0);
  EXPECT_EQ(get("VEK.hosts.edit"), TQ_VERSION_NOEXIST);
  ASSERT_EQ(by_id(kStateDelete), 0);
  EXPECT_EQ(by_id(kStateGet), TQ_STATE_NOEXIST);
}

TEST_F(Requests, LocksOfAKilledServerGoToAnotherConnection) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  // Two connections are needed because a lock conflicts only between different holders. Each has a
  // server process of its own, so killing the holder's leaves the other connection working.
  Client holder;
  Client other;
  ASSERT_EQ(holder.open(listener.instance(), "vek", password()), 0) << holder.reply().message;
  ASSERT_EQ(other.open(listener.instance(), "vek", password()), 0) << other.reply().message;
  const std::string table = "HOSTS_LOCKS";
  const int32_t registration = make_table(holder, table);
  ASSERT_GT(registration, 0);
  const int32_t layer = make_layer(holder, table);
  ASSERT_GT(layer, 0);

  // The lambda for the object lock takes this record by reference, so both connections ask for
  // exactly the same object, and an exclusive lock can go to only one of them.
  TQ_OBJECTLOCKINFO object{};
  object.object_id = 77;
  object.object_type = 1;
  object.application_id = 1;
  object.lock_type = SM_EXCLUSIVE_OBJECT;
  // A row to lock.
  const int32_t loader = create_stream(holder);
  // The row is inserted before the holder's transaction begins, so it is not part of what the kill
  // interrupts.
  Row row(insert_into(holder, loader, table, registration));
  const int32_t row_id = reserve_ids(holder, registration, 1);
  ASSERT_EQ(insert_row(holder, loader, row, Feature{row_id, "locked", 5, 5}), 0);
  // Each lock as one request of a connection: its status.
  const std::vector<std::pair<const char*, std::function<int(Client&, int32_t)>>> locks = {
      {"layer", [&](Client& c, int32_t) {
         // The lambdas share one signature so that a single loop can run them. The stream argument
         // is used by the row lock alone; the other four name what they lock by its id.
         return c.call(kLockFeatureType, [&](CHANNEL* ch) {
           return CH_write_long(ch, layer) == 0 && CH_write_long(ch, SM_UPDATE_LAYER) == 0;
         });
       }},
      {"state", [&](Client& c, int32_t) {
         return c.call(kStateLock, [&](CHANNEL* ch) {
           // No state 4242 is made in this test; the lock is asked for by number. Both connections
           // send the same number, and that is what makes them collide.
           return CH_write_long(ch, 4242) == 0 && CH_write_long(ch, SM_EXCLUSIVE_STATE) == 0 &&
                  CH_write_long(ch, 0) == 0;
         });
       }},
      {"table", [&](Client& c, int32_t) {
         return c.call(kTableLock, [&](CHANNEL* ch) {
           return CH_write_long(ch, registration) == 0 &&
                  CH_write_long(ch, SM_EXCLUSIVE_TABLE) == 0;
         });
       }},
      {"object", [&](Client& c, int32_t) {
         return c.call(kObjectLockLock,
                       [&](CHANNEL* ch) { return CH_write_object_lock(ch, &object) == 0; });
       }},
      {"row", [&](Client& c, int32_t stream) {
         return c.call(kRowLockAdd, [&](CHANNEL* ch) {
           return CH_write_long(ch, stream) == 0 && CH_write_long(ch, 1) == 0 &&
                  CH_write_fid_array(ch, &row_id, 1) == 0;
         });
       }},
  };
  // The row's lock stays in the holder's transaction.
  auto row_stream = [&](Client& c) {
    // A row lock is asked for through a stream, and this request ties the stream to the table's
    // registration first. Each connection needs a stream of its own for it.
    const int32_t stream = create_stream(c);
    EXPECT_EQ(c.call(kRowLockSetStream, [&](CHANNEL* ch) {
                return CH_write_long(ch, stream) == 0 && CH_write_long(ch, registration) == 0;
              }),
              0);
    return stream;
  };
  ASSERT_EQ(holder.call(kBeginTransaction), 0);
  const int32_t held = row_stream(holder);
  const int32_t wanting = row_stream(other);
  for (const auto& [name, lock] : locks) {
    SCOPED_TRACE(name);
    // The holder must get the lock before the other connection asks. The conflict then proves that
    // the lock was really held at the time of the kill, without which the second loop would show
    // nothing.
    ASSERT_EQ(lock(holder, held), 0);
    EXPECT_EQ(lock(other, wanting), TQ_LOCK_CONFLICT);
  }

  // SIGKILL cannot be caught, so the server has no chance to give its locks back on the way out.
  ASSERT_EQ(kill(holder.server_pid(), SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  for (const auto& [name, lock] : locks) {
    SCOPED_TRACE(name);
    int status = -1;
    // The lock is asked for again every 20 ms as long as the answer is a conflict. Any other
    // status ends the loop at once and is judged below. The 10 s run from the kill and are shared
    // by all the locks, so a lock that never comes free cannot hang the test.
    while ((status = lock(other, wanting)) == TQ_LOCK_CONFLICT &&
           std::chrono::steady_clock::now() - killed < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 0);
  }
  // The time covers the whole loop, five locks taken one after the other, so the limit of 2000 ms
  // holds for the last of them as well.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - killed);
  // The listener frees them once it has seen the server end.
  EXPECT_LT(waited.count(), 2000) << "every lock within 2 s";
  EXPECT_TRUE(listener.reported(1));
}

// Sends a row of the row transfer out of band after the request and stream id: the status.
int send_row(Client& c, int32_t code, int32_t stream, Row& row) {
  // insert_row builds its own point and always inserts. This helper takes any row that is already
  // filled and the code to send it with, so the updates by where text, by id and by last value can
  // share it.
  return c.call(code, [&](CHANNEL* ch) {
    return CH_write_long(ch, stream) == 0 && TQS_write_out_of_band_row(ch, &row.p) == 0;
  });
}

int close_stream(Client& c, int32_t stream) {
  return c.call(kCloseStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; });
}

// The table's rows are changed by where text, by row id and by the row's last value, then
// deleted each way; one row is fetched by its id; the layer's extent and statistics follow
// the rows.
TEST_F(Requests, RowsAreUpdatedFetchedAndDeletedThroughStreams) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password(), kXdr), 0) << c.reply().message;
  const std::string table = "HOSTS_EDITS";
  const int32_t registration = make_table(c, table);
  ASSERT_GT(registration, 0);
  const int32_t layer = make_layer(c, table);
  ASSERT_GT(layer, 0);
  const int32_t stream = create_stream(c);
  const int32_t first = reserve_ids(c, registration, 8);
  {
    // The row lives in a block of its own and is gone before the stream is closed and set up for
    // something else. The edits below do the same, as each set-up brings other columns.
    Row row(insert_into(c, stream, table, registration));
    for (int32_t k = 0; k < 8; ++k) {
      ASSERT_EQ(insert_row(c, stream, row, Feature{first + k, "r" + std::to_string(k),
                                                   100000 + 10000 * k, 200000 + 10000 * k}),
                0);
    }
  }
  ASSERT_EQ(close_stream(c, stream), 0);
  // The tests below speak of rows 0 to 7, and this turns such a number into the id the server
  // reserved for it.
  auto id = [&](int32_t k) { return first + k; };

  // The layer's extent and statistics, and the statistics of a column, over the 8 rows.
  ASSERT_EQ(c.call(kLayerGetEnvelope, [&](CHANNEL* ch) { return CH_write_long(ch, layer) == 0; }),
            0);
  ENVELOPE extent{};
  // The points run from (100000, 200000) to (170000, 270000) in steps of 10000, so the corners of
  // the extent are the points of rows 0 and 7.
  ASSERT_EQ(CH_read_envp(c.channel(), &extent), 0);
  EXPECT_EQ(extent.minx, 100000);
  EXPECT_EQ(extent.maxx, 170000);
  EXPECT_EQ(extent.maxy, 270000);
  // The text selects rows 6 and 7 only. The smaller x of the two is 100000 + 6 * 10000 = 160000,
  // the value expected for the narrowed extent.
  const std::string narrow = "ID >= " + std::to_string(id(6));
  ASSERT_EQ(c.call(kStreamCalcLayerEnvelope, [&](CHANNEL* ch) {
              return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table.c_str()) == 0 &&
                     CH_write_string(ch, "SHAPE") == 0 &&
                     CH_write_dynamic_string(ch, narrow.c_str()) == 0;
            }),
            0);
  ASSERT_EQ(CH_read_envp(c.channel(), &extent), 0);
  EXPECT_EQ(extent.minx, 160000) << "only the rows the where text selects";
  ASSERT_EQ(c.call(kLayerStatistics, [&](CHANNEL* ch) {
              return CH_write_long(ch, layer) == 0 && CH_write_dynamic_string(ch, "") == 0;
            }),
            0);
  LAYER_STATS stats{};
  ASSERT_EQ(CH_read_tq_layer_stats(c.channel(), &stats), 0);
  EXPECT_EQ(stats.total_count, 8);
  EXPECT_EQ(stats.point_count, 8);
  std::string stats_table = table;
  std::string stats_where = narrow;
  char* stats_tables[1] = {stats_table.data()};
  const TQ_SQL_CONSTRUCT stats_query{1, stats_tables, stats_where.data()};
  ASSERT_EQ(c.call(kAttributeStats, [&](CHANNEL* ch) {
              return CH_write_string(ch, "ID") == 0 && CH_write_long(ch, 31) == 0 &&
                     CH_write_construct(ch, &stats_query) == 0;
            }),
            0);
  // The reply is the number of rows and then the lowest value, the mean, the highest and the
  // deviation, in that order. For ids first + 6 and first + 7 the count is 2 and the mean is first
  // + 6.5.
  EXPECT_EQ(c.read_long(), 2);
  // The deviation starts below 0, so the check for a value above 0 can pass only if the server
  // sent one; two different ids always have some deviation.
  double low = 0, mean = 0, high = 0, deviation = -1;
  ASSERT_EQ(CH_read_lfloat(c.channel(), &low), 0);
  ASSERT_EQ(CH_read_lfloat(c.channel(), &mean), 0);
  ASSERT_EQ(CH_read_lfloat(c.channel(), &high), 0);
  ASSERT_EQ(CH_read_lfloat(c.channel(), &deviation), 0);
  EXPECT_EQ(low, id(6));
  EXPECT_EQ(mean, (id(6) + id(7)) / 2.0);
  EXPECT_EQ(high, id(7));
  EXPECT_GT(deviation, 0);

  // An update by where text: its where text holds at every execute, a new shape included.
  const std::string two = "ID <= " + std::to_string(id(1));
  ASSERT_EQ(c.call(kUpdateTable, [&](CHANNEL* ch) {
              return CH_write_long(ch, stream) == 0 &&
                     CH_write_dynamic_string(ch, table.c_str()) == 0 &&
                     write_names(ch, {"NAME", "SHAPE"}) &&
                     CH_write_dynamic_string(ch, two.c_str()) == 0;
            }),
            0);
  std::vector<TQ_COLUMN_DEF> defs;
  ASSERT_TRUE(read_columns(c.channel(), true, &defs));
  ASSERT_EQ(defs.size(), 2u);
  {
    Row row(defs);
    for (const char* name : {"once", "twice"}) {
      Point moved(900000, 900000);
      // The columns come back in the order they were named, so buffer 0 is NAME and value 1 is the
      // shape. The point is made inside the loop and lives until its row has been sent.
      std::strcpy(static_cast<char*>(row.p.buffers[0]), name);
      row.p.values[1] = &moved.f;
      row.p.indicators[0] = row.p.indicators[1] = TQS_INDICATOR_VALUE;
      ASSERT_EQ(send_row(c, kExecuteUpdateTable, stream, row), 0) << name;
    }
  }
  ASSERT_EQ(close_stream(c, stream), 0);

  // One row by the id the request names; one by the row's last value.
  ASSERT_EQ(c.call(kSetRow, [&](CHANNEL* ch) {
              return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table.c_str()) == 0 &&
                     CH_write_long(ch, id(2)) == 0 && write_names(ch, {"NAME"});
            }),
            0);
  ASSERT_TRUE(read_columns(c.channel(), true, &defs));
  ASSERT_EQ(defs.size(), 1u) << "the row id column is the server's";
  {
    Row row(defs);
    std::strcpy(static_cast<char*>(row.p.buffers[0]), "by id");
    row.p.indicators[0] = TQS_INDICATOR_VALUE;
    ASSERT_EQ(send_row(c, kExecuteUpdateTable, stream, row), 0);
  }
  ASSERT_EQ(close_stream(c, stream), 0);
  // This set-up names no row. The server adds the row-id column behind the named ones, and each
  // row sent picks its own target through that last value, so one set-up serves rows 3 and 4.
  ASSERT_EQ(c.call(kUpdateRow, [&](CHANNEL* ch) {
              return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table.c_str()) == 0 &&
                     write_names(ch, {"NAME"});
            }),
            0);
  ASSERT_TRUE(read_columns(c.channel(), true, &defs));
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_STREQ(defs[1].column_name, "ID") << "the row's id comes last";
  {
    Row row(defs);
    for (int32_t k : {3, 4}) {
      const std::string name = "row " + std::to_string(k);
      std::strcpy(static_cast<char*>(row.p.buffers[0]), name.c_str());
      const int32_t row_id = id(k);
      // The id goes into the last buffer. It is the key of the update and not a new value for the
      // column.
      std::memcpy(row.p.buffers[1], &row_id, 4);
      row.p.indicators[0] = row.p.indicators[1] = TQS_INDICATOR_VALUE;
      ASSERT_EQ(send_row(c, kExecuteUpdateRow, stream, row), 0) << k;
    }
  }
  ASSERT_EQ(close_stream(c, stream), 0);

  std::map<int32_t, Feature> got = query_back(c, stream, table, SB_XDR);
  ASSERT_EQ(close_stream(c, stream), 0);
  ASSERT_EQ(got.size(), 8u);
  // Each way of updating has left its mark on its own rows, and row 5 is there to show that none
  // of them touched a row it was not aimed at.
  const std::vector<std::pair<int32_t, std::string>> names = {
      {0, "twice"}, {1, "twice"}, {2, "by id"}, {3, "row 3"}, {4, "row 4"}, {5, "r5"}};
  for (const auto& [k, name] : names) EXPECT_EQ(got[id(k)].name, name) << k;
  EXPECT_EQ(got[id(0)].x, 900000) << "the new shape";
  EXPECT_EQ(got[id(2)].x, 120000) << "a row outside the where text keeps its shape";

  // One row by its id: definitions, then the row itself.
  ASSERT_EQ(c.call(kFetchRow, [&](CHANNEL* ch) {
              return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table.c_str()) == 0 &&
                     CH_write_long(ch, id(5)) == 0 && write_names(ch, {"NAME", "SHAPE"});
            }),
            0);
  ASSERT_TRUE(read_columns(c.channel(), false, &defs));
  ASSERT_EQ(defs.size(), 2u);
  {
    Row row(defs);
    // The fetch request's reply holds the definitions and then the row. The row has to be read
    // before anything else is asked, or its bytes would be taken for the next reply.
    ASSERT_EQ(TQS_read_out_of_band_row(c.channel(), &row.p, 1), 0);
    EXPECT_STREQ(static_cast<const char*>(row.p.values[0]), "r5");
    auto* shape = static_cast<TQS_COMP_FEATURE*>(row.p.values[1]);
    ASSERT_EQ(TQS_feature_uncompress(0, shape), 0);
    // Row 5 was loaded at 100000 + 5 * 10000 = 150000 and has not been moved since.
    EXPECT_EQ(shape->shape.points[0].x, 150000);
  }
  ASSERT_EQ(close_stream(c, stream), 0);

  // Deletes: by id, by ids, by where text; a row that is not there.
  const int32_t both[2] = {id(0), id(1)};
  const std::string by_name = "NAME = 'by id'";
  const std::vector<std::pair<const char*, std::function<int()>>> deletes = {
      {"row", [&] {
         return c.call(kDeleteRow, [&](CHANNEL* ch) {
           return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table.c_str()) == 0 &&
                  CH_write_long(ch, id(7)) == 0;
         });
       }},
      {"ids", [&] {
         return c.call(kStreamDeleteByIds, [&](CHANNEL* ch) {
           return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table.c_str()) == 0 &&
                  CH_write_long(ch, 2) == 0 && CH_write_fid_array(ch, both, 2) == 0;
         });
       }},
      {"where", [&] {
         return c.call(kStreamDeleteWhere, [&](CHANNEL* ch) {
           return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table.c_str()) == 0 &&
                  CH_write_dynamic_string(ch, by_name.c_str()) == 0;
         });
       }},
  };
  for (const auto& [name, run] : deletes) EXPECT_EQ(run(), 0) << name;
  // The first delete is run a second time. A row that is no longer there gives an error of its
  // own, not a quiet success.
  EXPECT_EQ(deletes[0].second(), TQ_ROW_NOT_FOUND) << "the row is gone";
  ASSERT_EQ(c.call(kFetchRow, [&](CHANNEL* ch) {
              return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table.c_str()) == 0 &&
                     CH_write_long(ch, id(7)) == 0 && write_names(ch, {"NAME"});
            }),
            TQ_ROW_NOT_FOUND);
  got = query_back(c, stream, table, SB_XDR);
  std::vector<int32_t> left;
  // Subtracting the first id turns the ids back into row numbers, so the expected list does not
  // depend on what the server reserved.
  for (const auto& [row_id, f] : got) left.push_back(row_id - first);
  EXPECT_EQ(left, (std::vector<int32_t>{3, 4, 5, 6}));
}

// Spatial references and metadata records made, read, changed and dropped.
TEST_F(Requests, SpatialReferencesAndMetadataRoundTrip) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;

  TQ_SPATIALREFINFO info{};
  std::memcpy(info.tag, "SrF", 4);
  std::strcpy(info.description, "hosts test");
  std::strcpy(info.auth_name, "HOSTS");
  info.auth_srid = 4711;
  std::vector<char> text(SG_COORDREF_TEXT_SIZE, '\0');
  SgCoordRefCreate(&info.coordref);
  info.coordref->srtext = text.data();
  SgCoordRefSetXY(info.coordref, -500.0, -500.0, 250.0);
  // The lambda refers to info, so each request sends the record as it stands at that moment. The
  // same lambda serves both creates and, once the id and the description are set, the alter.
  auto write_info = [&](CHANNEL* ch) { return CH_write_spatialref(ch, &info) == 0; };
  ASSERT_EQ(c.call(kSpatialRefCreate, write_info), 0);
  const int32_t srid = c.read_long();
  ASSERT_GT(srid, 0);
  // The second create sends an unchanged record, and the server answers with -254 instead of
  // making a second reference.
  EXPECT_EQ(c.call(kSpatialRefCreate, write_info), -254) << "an equal reference exists";
  // The create sent 0 here. The alter needs the real id, as it is what tells the server which
  // record to change.
  info.srid = srid;
  std::strcpy(info.description, "hosts test, altered");
  ASSERT_EQ(c.call(kSpatialRefAlter, write_info), 0);
  info.coordref->srtext = nullptr;
  SgCoordRefFree(info.coordref);

  auto by_srid = [&](int32_t code) {
    return c.call(code, [&](CHANNEL* ch) { return CH_write_long(ch, srid) == 0; });
  };
  ASSERT_EQ(by_srid(kSpatialRefGetInfo), 0);
  TQ_SPATIALREFINFO got{};
  // The reader fills a reference that must already be there. The text it puts into it is allocated
  // on the way, so it is freed here before the reference, unlike the borrowed text of the record
  // that was sent.
  SgCoordRefCreate(&got.coordref);
  ASSERT_EQ(CH_read_spatialref(c.channel(), &got), 0);
  EXPECT_EQ(got.srid, srid);
  EXPECT_STREQ(got.description, "hosts test, altered");
  EXPECT_EQ(got.auth_srid, 4711);
  double x = 0, y = 0, units = 0;
  SgCoordRefGetXY(got.coordref, &x, &y, &units);
  // The reference was made with a scale of 250, unlike the 1000 of the layers in these tests, so a
  // default could not pass for it.
  EXPECT_EQ(units, 250.0);
  std::free(got.coordref->srtext);
  SgCoordRefFree(got.coordref);
  ASSERT_EQ(c.call(kSpatialRefGetInfoList,
                   [&](CHANNEL* ch) { return CH_write_dynamic_string(ch, "") == 0; }),
            0);
  // Each entry needs a reference before the list is read, and the reader is told no capacity, so
  // the array is made much larger than the list is expected to be.
  std::vector<TQ_SPATIALREFINFO> list(5000);
  for (TQ_SPATIALREFINFO& r : list) SgCoordRefCreate(&r.coordref);
  int32_t n = 0;
  ASSERT_EQ(CH_read_spatialref_list(c.channel(), list.data(), &n), 0);
  bool listed = false;
  for (int32_t k = 0; k < n; ++k) listed = listed || list[static_cast<std::size_t>(k)].srid == srid;
  EXPECT_TRUE(listed);
  // All 5000 references were created, so all are released, not just the n entries that were
  // filled.
  for (TQ_SPATIALREFINFO& r : list) {
    std::free(r.coordref->srtext);
    SgCoordRefFree(r.coordref);
  }
  ASSERT_EQ(by_srid(kSpatialRefDelete), 0);
  EXPECT_EQ(by_srid(kSpatialRefGetInfo), -255);

  // Two records of a table: ids from the server, read by table and by id, one changed, one
  // dropped.
  TQ_METADATAINFO records[2]{};
  for (int k = 0; k < 2; ++k) {
    std::memcpy(records[k].tag, "MeT", 4);
    std::strcpy(records[k].object_name, "HOSTS_META");
    std::strcpy(records[k].object_owner, "VEK");
    records[k].object_type = 1;
    std::strcpy(records[k].class_name, "hosts");
    // The two records differ only in property and value: p0 with v0 and p1 with v1. Their record
    // ids stay 0, and the server gives each one its own.
    std::snprintf(records[k].property, sizeof records[k].property, "p%d", k);
    std::snprintf(records[k].value, sizeof records[k].value, "v%d", k);
  }
  ASSERT_EQ(c.call(kTableMetadataAdd,
                   [&](CHANNEL* ch) { return CH_write_metadata_list(ch, records, 2) == 0; }),
            0);
  auto table_records = [&] {
    // The array is made large for the reader and then cut down to the count it reported, so
    // callers can go by size().
    std::vector<TQ_METADATAINFO> out(5000);
    int32_t count = 0;
    EXPECT_EQ(c.call(kTableMetadataGetList,
                     [&](CHANNEL* ch) { return CH_write_dynamic_string(ch, "HOSTS_META") == 0; }),
              0);
    EXPECT_EQ(CH_read_metadata_list(c.channel(), out.data(), &count), 0);
    out.resize(static_cast<std::size_t>(count));
    return out;
  };
  std::vector<TQ_METADATAINFO> made = table_records();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0].record_id, made[1].record_id);
  EXPECT_GT(made[0].record_id, 0);
  // The record is changed as it was read back, so it carries its record id, and that is what the
  // alter request finds it by.
  std::strcpy(made[1].value, "changed");
  ASSERT_EQ(c.call(kTableMetadataAlter,
                   [&](CHANNEL* ch) { return CH_write_metadata(ch, &made[1]) == 0; }),
            0);
  ASSERT_EQ(c.call(kMetadataGetById,
                   [&](CHANNEL* ch) { return CH_write_long(ch, made[1].record_id) == 0; }),
            0);
  TQ_METADATAINFO one{};
  ASSERT_EQ(CH_read_metadata(c.channel(), &one), 0);
  EXPECT_STREQ(one.value, "changed");
  // The list may come in either order, so the property is compared with the one in made[1] and not
  // with a fixed "p1".
  EXPECT_STREQ(one.property, made[1].property);
  ASSERT_EQ(c.call(kTableMetadataDelete,
                   [&](CHANNEL* ch) { return CH_write_long(ch, made[0].record_id) == 0; }),
            0);
  const std::vector<TQ_METADATAINFO> left = table_records();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].record_id, made[1].record_id);
}

// A table's indexes, a view over it, its statistics; its layer's grants and I/O mode; what
// the server says of its DBMS.
TEST_F(Requests, TablesLayersAndTheDbmsThroughRequests) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  const std::string table = "HOSTS_TABLES";
  ASSERT_GT(make_table(c, table), 0);
  const int32_t layer = make_layer(c, table);
  ASSERT_GT(layer, 0);

  // The index definition takes pointers to writable characters, which is why the column name is an
  // array and not a literal.
  char name_column[] = "NAME";
  char* columns[1] = {name_column};
  int32_t ascending[1] = {1};
  TQ_INDEX_DEF index{1, columns, "HOSTS_TABLES_NAME", 0, ascending};
  ASSERT_EQ(c.call(kTableCreateIndexes, [&](CHANNEL* ch) {
              return CH_write_string(ch, table.c_str()) == 0 && CH_write_index_def(ch, 1, &index) == 0 &&
                     CH_write_string(ch, "") == 0;
            }),
            0);
  ASSERT_EQ(c.call(kTableDescribeIndexes,
                   [&](CHANNEL* ch) { return CH_write_string(ch, table.c_str()) == 0; }),
            0);
  int16_t n = 0;
  TQ_INDEX_DEF* got = nullptr;
  ASSERT_EQ(CH_read_index_def(c.channel(), &n, &got), 0);
  bool found = false;
  // The table may have other indexes as well, so the new one is looked for by name. Each entry
  // brings two arrays of its own, which are freed for every entry, and the list itself goes last.
  for (int16_t k = 0; k < n; ++k) {
    if (std::string(got[k].index_name) == "HOSTS_TABLES_NAME") {
      found = true;
      ASSERT_EQ(got[k].column_count, 1);
      EXPECT_STREQ(got[k].column_names[0], "NAME");
    }
    std::free(got[k].column_names);
    std::free(got[k].ascending);
  }
  std::free(got);
  EXPECT_TRUE(found);

  // A view of two columns under names of its own.
  std::string qualified = "VEK." + table;
  char* tables[1] = {qualified.data()};
  char where[] = "ID > 0";
  TQ_SQL_CONSTRUCT construct{1, tables, where};
  // The view's column names and the select list are sent apart and matched by place: ID becomes
  // V_ID and NAME becomes V_NAME. The construct then supplies the table and the where text.
  ASSERT_EQ(c.call(kTableCreateView, [&](CHANNEL* ch) {
              return CH_write_string(ch, "HOSTS_TABLES_V") == 0 &&
                     write_names(ch, {"V_ID", "V_NAME"}) &&
                     CH_write_dynamic_string(ch, "ID, NAME") == 0 &&
                     CH_write_construct(ch, &construct) == 0;
            }),
            0);
  ASSERT_EQ(c.call(kTableDescribe,
                   [&](CHANNEL* ch) { return CH_write_string(ch, "HOSTS_TABLES_V") == 0; }),
            0);
  TQ_COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(CH_read_column_def(c.channel(), &n, &defs), 0);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(defs[0].column_name, "V_ID");
  EXPECT_STREQ(defs[1].column_name, "V_NAME");
  std::free(defs);

  auto dbms_stats = [&](const char* on_index, int32_t mode, int32_t kinds) {
    return c.call(kTableUpdateDbmsStats, [&](CHANNEL* ch) {
      return CH_write_string(ch, table.c_str()) == 0 && CH_write_string(ch, on_index) == 0 &&
             CH_write_long(ch, mode) == 0 && CH_write_long(ch, kinds) == 0;
    });
  };
  EXPECT_EQ(dbms_stats("", 1, 0), 0);
  EXPECT_EQ(dbms_stats("ALL", 2, 32), 0);
  EXPECT_EQ(dbms_stats("", 3, 0), TQ_INVALID_ARGUMENT) << "a mode outside the list";
  // The table was registered with a row-id column and row locking but not as multiversioned, so
  // the server refuses this kind of view with a status that says so.
  EXPECT_EQ(c.call(kTableCreateIMVView, [&](CHANNEL* ch) {
              return CH_write_string(ch, table.c_str()) == 0 &&
                     CH_write_string(ch, "HOSTS_TABLES_MV") == 0;
            }),
            TQ_TABLE_NOT_MULTIVERSION);

  // The layer: a grant and its revoke, then load-only mode and back, with a new description.
  EXPECT_EQ(c.call(kLayerGrantAccess, [&](CHANNEL* ch) {
              // A grant carries one word more than a revoke: after the 2, which both send, it has
              // a further 0 before the user's name.
              return CH_write_string(ch, table.c_str()) == 0 && CH_write_string(ch, "SHAPE") == 0 &&
                     CH_write_long(ch, 2) == 0 && CH_write_long(ch, 0) == 0 &&
                     CH_write_string(ch, "PUBLIC") == 0;
            }),
            0);
  EXPECT_EQ(c.call(kLayerRevokeAccess, [&](CHANNEL* ch) {
              return CH_write_string(ch, table.c_str()) == 0 && CH_write_string(ch, "SHAPE") == 0 &&
                     CH_write_long(ch, 2) == 0 && CH_write_string(ch, "PUBLIC") == 0;
            }),
            0);
  // Every record read this way owns a reference and the text inside it, so each call has to be
  // paired with release.
  auto read_layer = [&](TQ_LAYERINFO* out) {
    EXPECT_EQ(c.call(kGetFeatureType, [&](CHANNEL* ch) { return CH_write_long(ch, layer) == 0; }),
              0);
    SgCoordRefCreate(&out->coordref);
    EXPECT_EQ(CH_read_layer(c.channel(), out), 0);
  };
  auto release = [](TQ_LAYERINFO* l) {
    std::free(l->coordref->srtext);
    SgCoordRefFree(l->coordref);
    l->coordref = nullptr;
  };
  for (const bool loading : {true, false}) {
    SCOPED_TRACE(loading ? "load-only" : "normal");
    TQ_LAYERINFO record{};
    read_layer(&record);
    // The record is read first and only this one bit is changed in its flags, so the alter sends
    // all the other settings back as they were. The first round sets the bit and the second clears
    // it, which leaves the layer in normal mode.
    record.layer_flags = loading ? record.layer_flags | 0x100000 : record.layer_flags & ~0x100000;
    std::snprintf(record.description, sizeof record.description, "%s", loading ? "loading" : "in use");
    ASSERT_EQ(c.call(kLayerAlter, [&](CHANNEL* ch) { return CH_write_layer(ch, &record) == 0; }), 0);
    release(&record);
    TQ_LAYERINFO after{};
    read_layer(&after);
    EXPECT_EQ((after.layer_flags & 0x100000) != 0, loading);
    EXPECT_STREQ(after.description, loading ? "loading" : "in use");
    release(&after);
  }

  // The DBMS: no database list, no choice of database, its function names, qualification
  // rules and reserved words.
  ASSERT_EQ(c.call(kDatabaseList), 0);
  EXPECT_EQ(c.read_long(), 0);
  EXPECT_EQ(c.call(kDatabaseUse, [](CHANNEL* ch) { return CH_write_string(ch, "other") == 0; }),
            TQ_DBMS_NOT_SUPPORTED);
  ASSERT_EQ(c.call(kGetDbmsFunction, [](CHANNEL* ch) { return CH_write_long(ch, 0) == 0; }), 0);
  EXPECT_NE(c.read_string(), "");
  EXPECT_EQ(c.call(kGetDbmsFunction, [](CHANNEL* ch) { return CH_write_long(ch, 57) == 0; }),
            TQ_INVALID_ARGUMENT);
  ASSERT_EQ(c.call(kDbmsQualifyRules), 0);
  EXPECT_EQ(c.read_long(), 53);
  // One word that SQL reserves and one that it does not, so a server giving the same answer to
  // everything would fail one of the two.
  for (const auto& [word, reserved] : {std::pair{"select", 1}, std::pair{"HOSTS", 0}}) {
    ASSERT_EQ(c.call(kGetDbmsResKeyword, [&](CHANNEL* ch) { return CH_write_string(ch, word) == 0; }),
              0);
    EXPECT_EQ(c.read_long(), reserved) << word;
  }
}

// A statement of the client's own on a stream, its rows in stream buffers; its failures and
// the stream's error record; a single row's blob request; row-id ranges by table name.
TEST_F(Requests, SqlStatementsRowIdsByNameAndBlobsThroughRequests) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password(), kXdr), 0) << c.reply().message;
  const std::string table = "HOSTS_SQL";
  const int32_t registration = make_table(c, table);
  ASSERT_GT(registration, 0);
  ASSERT_GT(make_layer(c, table), 0);
  int32_t stream = create_stream(c);

  // Row ids by the table's name, given back by name.
  ASSERT_EQ(c.call(kRowIdsGetRangeByName,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, table.c_str()) == 0 && CH_write_long(ch, 3) == 0;
                   }),
            0);
  uint32_t first = 0;
  ASSERT_EQ(CH_read_ulong(c.channel(), &first), 0);
  // The count comes after the first id, as in reserve_ids, but here the reserve is exactly the 3
  // that were asked for.
  ASSERT_EQ(c.read_long(), 3);
  {
    Row row(insert_into(c, stream, table, registration));
    for (int32_t k = 0; k < 3; ++k) {
      const auto id = static_cast<int32_t>(first) + k;
      ASSERT_EQ(insert_row(c, stream, row, Feature{id, "s" + std::to_string(k), 10 * k, 10}), 0);
    }
  }
  ASSERT_EQ(close_stream(c, stream), 0);
  // This reserve goes by registration id, the one before by table name. The new range must start
  // past the three ids already taken, which shows that both requests draw on the same numbers.
  const int32_t next = reserve_ids(c, registration, 2);
  EXPECT_GE(next, static_cast<int32_t>(first) + 3);
  EXPECT_EQ(c.call(kRowIdsReturnRangeByName,
                   [&](CHANNEL* ch) {
                     // The first id is written unsigned, in the form it was handed out in, and is
                     // followed by the number of ids given back.
                     return CH_write_string(ch, table.c_str()) == 0 &&
                            CH_write_ulong(ch, static_cast<uint32_t>(next)) == 0 &&
                            CH_write_long(ch, 2) == 0;
                   }),
            0);
  EXPECT_EQ(c.call(kRowIdsGetRangeByName,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, "HOSTS_NO_SUCH") == 0 && CH_write_long(ch, 3) == 0;
                   }),
            TQ_TABLE_NOT_REGISTERED);

  auto prepare = [&](int32_t on, const std::string& sql) {
    return c.call(kPrepareSql, [&](CHANNEL* ch) {
      return CH_write_long(ch, on) == 0 && CH_write_dynamic_string(ch, sql.c_str()) == 0;
    });
  };
  // The condition leaves out the first row, s0, so the statement has to bring back s1 and s2, in
  // that order because of the ORDER BY.
  const std::string sql =
      "SELECT ID, NAME FROM VEK." + table + " WHERE ID > " + std::to_string(first) + " ORDER BY ID";
  ASSERT_EQ(prepare(stream, sql), 0);
  int16_t n = 0;
  TQ_COLUMN_DEF* described = nullptr;
  ASSERT_EQ(CH_read_column_def(c.channel(), &n, &described), 0);
  std::vector<TQ_COLUMN_DEF> defs(described, described + n);
  std::free(described);
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_STREQ(defs[1].column_name, "NAME");
  // A prepared stream takes no second statement.
  EXPECT_EQ(prepare(stream, sql), TQ_STREAM_IN_PROGRESS);
  ASSERT_EQ(c.call(kExecuteSql, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }), 0);
  Row row(defs);
  SB_BUFFER* buffer = nullptr;
  // The connection was opened in the XDR dialect, so the buffer has to decode XDR as well.
  ASSERT_EQ(SB_init(SB_FETCH, 1 << 19, 1 << 20, 0, SB_XDR, &buffer), 0);
  std::vector<std::string> names;
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(c.call(kNextBuffer, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }), 0);
    SB_reset(buffer);
    ASSERT_EQ(SB_receive_buffer(c.channel(), buffer), 0);
    while (SB_get_row(buffer, &row.p) == 0)
      names.emplace_back(static_cast<const char*>(row.p.values[1]));
    if (SB_is_last(buffer)) break;
  }
  SB_free(buffer);
  EXPECT_EQ(names, (std::vector<std::string>{"s1", "s2"}));
  ASSERT_EQ(close_stream(c, stream), 0);

  // Statements the database refuses, each on an idle stream; the record of the last.
  const std::vector<std::pair<std::string, int>> refused = {
      {"", TQ_INVALID_ARGUMENT},
      {"SELECT ID FROM VEK.HOSTS_SQL_NONE", TQ_TABLE_NOEXIST},
      {"SELECT NOPE FROM VEK." + table, TQ_COLUMN_NOEXIST},
  };
  for (const auto& [text, code] : refused) {
    EXPECT_EQ(prepare(stream, text), code) << text;
  }
  ASSERT_EQ(c.call(kGetstreamError, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }),
            0);
  // The stream keeps the database's refusal: a code and the database's number.
  EXPECT_NE(c.read_long(), 0);
  EXPECT_NE(c.read_long(), 0);
  // The two strings close the error record. Their content is not checked, but they must be read
  // for the next request's reply to start in the right place.
  c.read_string();
  c.read_string();
  // No stream 999 was created on this connection, so there is no error record to give.
  EXPECT_EQ(c.call(kGetstreamError, [](CHANNEL* ch) { return CH_write_long(ch, 999) == 0; }),
            TQ_INVALID_ARGUMENT);

  // A blob is asked for only of a fetched single row, and only of a blob column.
  auto send_blob = [&](int16_t column) {
    return c.call(kSendBlob, [&](CHANNEL* ch) {
      return CH_write_long(ch, stream) == 0 && CH_write_short(ch, column) == 0;
    });
  };
  // The stream is idle after the refused statements, with no fetched row, so the request is turned
  // down for the stream's mode before the column matters.
  EXPECT_EQ(send_blob(0), TQ_WRONG_STREAM_MODE);
  ASSERT_EQ(c.call(kFetchRow,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 &&
                            CH_write_string(ch, table.c_str()) == 0 &&
                            CH_write_long(ch, static_cast<int32_t>(first)) == 0 &&
                            write_names(ch, {"ID", "NAME"});
                   }),
            0);
  std::vector<TQ_COLUMN_DEF> fetched;
  ASSERT_TRUE(read_columns(c.channel(), false, &fetched));
  {
    Row one(fetched);
    // The row's values are not looked at, but the row is part of the fetch reply and has to be
    // taken off the channel before the blob requests.
    ASSERT_EQ(TQS_read_out_of_band_row(c.channel(), &one.p, 1), 0);
  }
  // The row has two columns, an integer and a string, and neither is a blob. An index of 9 lies
  // past both, and so is refused as an argument and not for its type.
  EXPECT_EQ(send_blob(1), TQ_INVALID_COLUMN_TYPE);
  EXPECT_EQ(send_blob(9), TQ_INVALID_ARGUMENT);
  // The connection goes on.
  EXPECT_EQ(close_stream(c, stream), 0);
}

// Area locks and the lists of layer, table and object locks, seen from another connection.
TEST_F(Requests, AreaLocksAndLockListsThroughRequests) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client holder;
  Client other;
  ASSERT_EQ(holder.open(listener.instance(), "vek", password()), 0) << holder.reply().message;
  ASSERT_EQ(other.open(listener.instance(), "vek", password(), kXdr), 0);
  const std::string table = "HOSTS_LISTS";
  const int32_t registration = make_table(holder, table);
  ASSERT_GT(registration, 0);
  const int32_t layer = make_layer(holder, table);
  ASSERT_GT(layer, 0);

  // Taking an area lock and changing one send the same arguments, so only the code differs. The
  // envelope is passed by value, which gives the channel a record of its own to write from.
  auto area_lock = [&](Client& c, int32_t code, int32_t kind, ENVELOPE e) {
    return c.call(code, [&](CHANNEL* ch) {
      return CH_write_long(ch, layer) == 0 && CH_write_long(ch, kind) == 0 &&
             CH_write_envp(ch, &e) == 0;
    });
  };
  auto layer_locks = [&](Client& c) {
    std::vector<TQ_LAYER_LOCKS> out;
    EXPECT_EQ(c.call(kGetLayerLocks, [&](CHANNEL* ch) { return CH_write_long(ch, layer) == 0; }),
              0);
    TQ_LAYER_LOCKS locks[16]{};
    int32_t count = 0;
    EXPECT_EQ(CH_read_tq_layer_locks_list(c.channel(), locks, &count), 0);
    // The reader fills a fixed array of 16 entries. The count is held to that size before the
    // copy, so the copy stays inside the array.
    out.assign(locks, locks + std::min(count, 16));
    return out;
  };
  ASSERT_EQ(area_lock(holder, kLockFeatureTypeArea, SM_UPDATE_AREA, ENVELOPE{0, 0, 100, 100}), 0);
  std::vector<TQ_LAYER_LOCKS> seen = layer_locks(other);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_STREQ(seen[0].user_name, "VEK");
  EXPECT_EQ(seen[0].lock_type, SM_UPDATE_AREA);
  EXPECT_EQ(seen[0].area.maxx, 100.0);
  // An overlapping update area conflicts; one beside it does not.
  EXPECT_EQ(area_lock(other, kLockFeatureTypeArea, SM_UPDATE_AREA, ENVELOPE{50, 50, 150, 150}),
            TQ_LOCK_CONFLICT);
  // The holder's area shrinks to 40 on each side, so the other connection's square, which starts
  // at 50, no longer overlaps it. The very request that conflicted before is granted below.
  ASSERT_EQ(area_lock(holder, kModifyAreaLock, SM_UPDATE_AREA, ENVELOPE{0, 0, 40, 40}), 0);
  seen = layer_locks(other);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].area.maxx, 40.0);
  EXPECT_EQ(area_lock(other, kLockFeatureTypeArea, SM_UPDATE_AREA, ENVELOPE{50, 50, 150, 150}), 0);
  // The list shows the locks of all connections on the layer: the holder's smaller area and the
  // other's new one.
  EXPECT_EQ(layer_locks(holder).size(), 2u);
  // Only the area kinds.
  for (const int32_t kind : {SM_SHARED_LAYER, SM_AUTO_AREA, 7}) {
    // The holder already has an area lock on this layer, and the kinds are still refused as bad
    // arguments, not as conflicts.
    EXPECT_EQ(area_lock(holder, kLockFeatureTypeArea, kind, ENVELOPE{0, 0, 1, 1}),
              TQ_INVALID_ARGUMENT)
        << kind;
  }

  ASSERT_EQ(holder.call(kTableLock,
                        [&](CHANNEL* ch) {
                          return CH_write_long(ch, registration) == 0 &&
                                 CH_write_long(ch, SM_SHARED_TABLE) == 0;
                        }),
            0);
  ASSERT_EQ(
      other.call(kTableGetLocks, [&](CHANNEL* ch) { return CH_write_long(ch, registration) == 0; }),
      0);
  TQ_TABLE_LOCK tables[4]{};
  int32_t count = 0;
  ASSERT_EQ(CH_read_tq_table_lock_list(other.channel(), tables, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(tables[0].user_name, "VEK");
  EXPECT_EQ(tables[0].lock_type, SM_SHARED_TABLE);

  TQ_OBJECTLOCKINFO object{};
  object.object_id = 4711;
  object.object_type = 3;
  object.application_id = 1;
  object.lock_type = SM_EXCLUSIVE_OBJECT;
  ASSERT_EQ(holder.call(kObjectLockLock,
                        [&](CHANNEL* ch) { return CH_write_object_lock(ch, &object) == 0; }),
            0);
  // By example: the object id alone, then an object nobody holds.
  for (const auto& [id, expected] : {std::pair{4711, 1}, std::pair{4712, 0}}) {
    // Everything but the object id is left at 0, and the fields left at 0 do not narrow the
    // search: the lock found has another type, application and owner.
    TQ_OBJECTLOCKINFO example{};
    example.object_id = id;
    ASSERT_EQ(other.call(kObjectLockGetList,
                         [&](CHANNEL* ch) { return CH_write_object_lock(ch, &example) == 0; }),
              0);
    TQ_OBJECTLOCKINFO objects[4]{};
    ASSERT_EQ(CH_read_object_lock_list(other.channel(), objects, &count), 0);
    ASSERT_EQ(count, expected) << id;
    if (expected == 1) {
      // The entry names the server process that holds the lock, which is how it can be told that
      // it is the holder's and not one of the asking connection.
      EXPECT_EQ(objects[0].server_pid, holder.server_pid());
      EXPECT_STREQ(objects[0].owner, "VEK");
      EXPECT_EQ(objects[0].lock_type, SM_EXCLUSIVE_OBJECT);
    }
  }
}

// The catalogue's remaining requests: result texts, the DBMS, shape attribute names, the
// metadata of a table by where text, a registration's change, the DBTUNE file, binary
// conversion and an index with a long column list.
TEST_F(Requests, CatalogueAndAdministrationRequests) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  const std::string table = "HOSTS_ADMIN";
  const int32_t registration = make_table(c, table);
  ASSERT_GT(registration, 0);
  ASSERT_GT(make_layer(c, table), 0);

  ASSERT_EQ(c.call(kGetConnectionErrorString,
                   [](CHANNEL* ch) { return CH_write_long(ch, TQ_TABLE_NOEXIST) == 0; }),
            0);
  EXPECT_EQ(c.read_string(), "Table does not exist");

  ASSERT_EQ(c.call(kGetDbmsInfo), 0);
  c.read_long();
  // The first word of the reply is passed over. The second is 5, and five strings are read after
  // it: one that must not be empty and four that are read to keep the channel in step.
  ASSERT_EQ(c.read_long(), 5);
  EXPECT_NE(c.read_string(), "");
  for (int k = 0; k < 4; ++k) c.read_string();

  ASSERT_EQ(c.call(kLayerShapeAttributeName), 0);
  EXPECT_EQ(c.read_long(), 0);
  const int32_t attributes = c.read_long();
  // The 14 names have the indexes 0 to 13, so 14 is the first index that resolve must see refused.
  EXPECT_EQ(attributes, 14);
  for (int32_t k = 0; k < attributes; ++k) c.read_string();
  auto resolve = [&](int32_t index) {
    return c.call(kLayerShapeAttrNameResolve, [&](CHANNEL* ch) {
      return CH_write_string(ch, table.c_str()) == 0 && CH_write_string(ch, "SHAPE") == 0 &&
             CH_write_long(ch, index) == 0;
    });
  };
  ASSERT_EQ(resolve(0), 0);
  EXPECT_NE(c.read_string(), "");
  EXPECT_EQ(resolve(14), TQ_INVALID_ARGUMENT);

  // Two records of the table; a where text deletes one of them; an unbalanced one nothing.
  std::vector<TQ_METADATAINFO> records(2);
  for (std::size_t k = 0; k < records.size(); ++k) {
    TQ_METADATAINFO& m = records[k];
    std::memcpy(m.tag, "MeT", 4);
    std::strcpy(m.object_name, table.c_str());
    std::strcpy(m.object_owner, "VEK");
    m.object_type = 1;
    std::strcpy(m.class_name, "hosts");
    std::snprintf(m.property, sizeof m.property, "p%zu", k);
    std::strcpy(m.value, "v");
  }
  ASSERT_EQ(c.call(kTableMetadataAdd,
                   [&](CHANNEL* ch) { return CH_write_metadata_list(ch, records.data(), 2) == 0; }),
            0);
  auto delete_where = [&](const char* where) {
    return c.call(kTableMetadataDeleteWhere, [&](CHANNEL* ch) {
      return CH_write_string(ch, table.c_str()) == 0 && CH_write_dynamic_string(ch, where) == 0;
    });
  };
  // The text closes a bracket it never opened and leaves another open. Placed between brackets it
  // would read (property = 'p0') OR (1 = 1) and match every record, so it has to be refused as it
  // stands.
  EXPECT_EQ(delete_where("property = 'p0') OR (1 = 1"), TQ_INVALID_SQL);
  EXPECT_EQ(delete_where("property = 'p0'"), 0);
  ASSERT_EQ(c.call(kTableMetadataGetList,
                   [&](CHANNEL* ch) { return CH_write_string(ch, table.c_str()) == 0; }),
            0);
  TQ_METADATAINFO left[4]{};
  int32_t count = 0;
  ASSERT_EQ(CH_read_metadata_list(c.channel(), left, &count), 0);
  // One record left shows both things at once: the refused text deleted nothing, and the good one
  // deleted p0 only.
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(left[0].property, "p1");

  // A registration's description changes; another connection reads the change.
  ASSERT_EQ(c.call(kRegistrationGetById,
                   [&](CHANNEL* ch) { return CH_write_long(ch, registration) == 0; }),
            0);
  TQ_REGINFO reg{};
  ASSERT_EQ(CH_read_registration(c.channel(), &reg), 0);
  // The record is read whole and only the description is changed, so the alter does not reset the
  // registration's other fields.
  std::strcpy(reg.description, "altered");
  ASSERT_EQ(
      c.call(kRegistrationAlter, [&](CHANNEL* ch) { return CH_write_registration(ch, &reg) == 0; }),
      0);
  ASSERT_EQ(c.call(kRegistrationGetById,
                   [&](CHANNEL* ch) { return CH_write_long(ch, registration) == 0; }),
            0);
  TQ_REGINFO same{};
  ASSERT_EQ(CH_read_registration(c.channel(), &same), 0);
  EXPECT_STREQ(same.description, "altered");
  {
    // The second connection has its own server process, so it can see the change only if it went
    // beyond the server that made it.
    Client reader;
    ASSERT_EQ(reader.open(listener.instance(), "vek", password(), kXdr), 0);
    ASSERT_EQ(reader.call(kRegistrationGetById,
                          [&](CHANNEL* ch) { return CH_write_long(ch, registration) == 0; }),
              0);
    TQ_REGINFO back{};
    ASSERT_EQ(CH_read_registration(reader.channel(), &back), 0);
    EXPECT_STREQ(back.description, "altered");
  }
  // The rest of the record is valid; only the id belongs to no registration, so the status must be
  // about the id.
  reg.registration_id = 999999;
  EXPECT_EQ(
      c.call(kRegistrationAlter, [&](CHANNEL* ch) { return CH_write_registration(ch, &reg) == 0; }),
      TQ_INVALID_REGISTRATION_ID);

  // The DBTUNE table out to a file of the home's etc and in again; no other path.
  auto dbtune = [&](int32_t code, const char* name) {
    return c.call(code, [&](CHANNEL* ch) { return CH_write_string(ch, name) == 0; });
  };
  ASSERT_EQ(dbtune(kDBTuneExport, "hosts_dbtune.vek"), 0);
  EXPECT_TRUE(std::filesystem::exists(home() / "etc" / "hosts_dbtune.vek"));
  EXPECT_EQ(dbtune(kDBTuneImport, "hosts_dbtune.vek"), 0);
  // The file name has to be a plain one. A way up, an absolute path, an empty name and ".." alone
  // are each refused, for writing as well as for reading.
  for (const char* name : {"../hosts_dbtune.vek", "/tmp/hosts_dbtune.vek", "", ".."}) {
    EXPECT_EQ(dbtune(kDBTuneExport, name), TQ_INVALID_ARGUMENT) << name;
    EXPECT_EQ(dbtune(kDBTuneImport, name), TQ_INVALID_ARGUMENT) << name;
  }
  // This is where "../hosts_dbtune.vek" would have ended up, counted from the etc directory, so
  // its absence shows that the refused export wrote nothing there.
  EXPECT_FALSE(std::filesystem::exists(home() / "hosts_dbtune.vek"));

  // BLOB to LONG RAW is refused before any statement.
  EXPECT_EQ(c.call(kConvertBinaryTable,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, table.c_str()) == 0 && CH_write_long(ch, 2) == 0;
                   }),
            TQ_DBMS_NOT_SUPPORTED);

  // The columns travel as one text, "ID,NAME", and not as an index definition. The second run
  // sends the same index name again and must be told that it exists.
  auto long_index = [&]() {
    return c.call(kTableCreateLongIndex, [&](CHANNEL* ch) {
      return CH_write_string(ch, table.c_str()) == 0 &&
             CH_write_string(ch, "HOSTS_ADMIN_LONG") == 0 &&
             CH_write_dynamic_string(ch, "ID,NAME") == 0 && CH_write_string(ch, "") == 0 &&
             CH_write_long(ch, 0) == 0;
    });
  };
  EXPECT_EQ(long_index(), 0);
  EXPECT_EQ(long_index(), TQ_INDEX_EXISTS);
}

}  // namespace

namespace {

// A rectangle (corners in coordinates of the layers' reference: origin -1000, 1000 system
// units per coordinate) as a compressed area.
int32_t su(double c) { return static_cast<int32_t>((c + 1000.0) * 1000.0); }

struct Rect {
  TQS_COMP_FEATURE f{};
  Rect(double x0, double y0, double x1, double y1) {
    // Five points are needed for four corners, as the ring repeats its first point to close.
    EXPECT_EQ(TQS_comp_feature_alloc(&f, 5, 0, 1), 0);
    f.shape.numofpts = 5;
    f.shape.entity = SG_AREA_SHAPE;
    // The ring starts at the lower left corner and goes up first, so it runs clockwise.
    // expect_read_back relies on that start when it compares the first point with the square's
    // corner.
    const POINT p[5] = {
        {su(x0), su(y0)}, {su(x0), su(y1)}, {su(x1), su(y1)}, {su(x1), su(y0)}, {su(x0), su(y0)}};
    std::copy(p, p + 5, f.shape.points);
    f.shape.envelope = ENVELOPE{su(x0), su(y0), su(x1), su(y1)};
    EXPECT_EQ(TQS_feature_compress(&f, 0), 0);
  }
  ~Rect() { TQS_comp_feature_free(&f); }
  Rect(const Rect&) = delete;
  Rect& operator=(const Rect&) = delete;
};

}  // namespace

namespace {

// A square of the lattice the layer tests load: its lower left corner and its side.
struct Placed {
  double x, y, side;
};

// The layer of the table's SHAPE column with the storage of flags (shape types added) and the
// keyword, in the reference of -1000 / 1000 system units per coordinate; its status.
int create_layer(Client& c, const std::string& table, const char* keyword, int32_t flags,
                 const TQ_ENVELOPE& envelope = {}) {
  // Only the status is returned. After a success the layer id is still waiting in the reply, and
  // the caller must read it before its next request.
  TQ_LAYERINFO layer{};
  std::memcpy(layer.tag, "LaY", 4);
  std::strcpy(layer.owner, "VEK");
  std::strcpy(layer.table_name, table.c_str());
  std::strcpy(layer.spatial_column, "SHAPE");
  std::strcpy(layer.config_keyword, keyword);
  // The caller's flags choose where the shapes are stored. The four bits added here allow the
  // shape types and are the same for each kind of layer.
  layer.layer_flags = flags | 0x2 | 0x4 | 0x8 | 0x10;
  layer.minimum_id = 1;
  layer.envelope = envelope;
  SgCoordRefCreate(&layer.coordref);
  std::vector<char> srtext(SG_COORDREF_TEXT_SIZE, '\0');
  layer.coordref->srtext = srtext.data();
  SgCoordRefSetXY(layer.coordref, -1000.0, -1000.0, 1000.0);
  const int status =
      c.call(kLayerCreate, [&](CHANNEL* ch) { return CH_write_layer(ch, &layer) == 0; });
  // The text belongs to the local vector, so it is taken out of the reference before the reference
  // is released.
  layer.coordref->srtext = nullptr;
  SgCoordRefFree(layer.coordref);
  return status;
}

// The squares written row by row through the stream's insert set-up, each named prefix + id.
void insert_squares(Client& c, int32_t stream, Row& row, const std::map<int32_t, Placed>& placed,
                    const std::string& prefix) {
  // ASSERT can be used here because the function returns nothing. A failure ends this function
  // only; the test that called it goes on and fails at its next check.
  for (const auto& [id, p] : placed) {
    // The square is made anew for each row and lives to the end of the round, so the row's pointer
    // to it is good for the whole request.
    Rect square(p.x, p.y, p.x + p.side, p.y + p.side);
    const std::string name = prefix + std::to_string(id);
    std::memcpy(row.p.buffers[0], &id, 4);
    std::strcpy(static_cast<char*>(row.p.buffers[1]), name.c_str());
    row.p.values[2] = &square.f;
    for (int16_t k = 0; k < 3; ++k) row.p.indicators[k] = TQS_INDICATOR_VALUE;
    ASSERT_EQ(c.call(kExecuteInsertTable,
                     [&](CHANNEL* ch) {
                       return CH_write_long(ch, stream) == 0 &&
                              TQS_write_out_of_band_row(ch, &row.p) == 0;
                     }),
              0)
        << id << " " << c.reply().message;
  }
}

// Read back through the query requests: every square once, with its name and its corner.
void expect_read_back(Client& c, int32_t stream, const std::string& table,
                      const std::map<int32_t, Placed>& placed, const std::string& prefix) {
  const std::map<int32_t, Feature> got = query_back(c, stream, table, SB_RAW);
  ASSERT_EQ(got.size(), placed.size());
  for (const auto& [id, p] : placed) {
    const auto found = got.find(id);
    ASSERT_NE(found, got.end()) << id;
    EXPECT_EQ(found->second.name, prefix + std::to_string(id));
    // The squares are placed in coordinates and the rows hold system units, so the corner is
    // converted first: 20 becomes (20 + 1000) * 1000 = 1020000.
    EXPECT_EQ(found->second.x, su(p.x)) << id;
    EXPECT_EQ(found->second.y, su(p.y)) << id;
  }
}

// Windows over the lattice: the rows of the squares each one meets, the square unchecked
// left out of both sides.
void expect_windows(Client& c, int32_t stream, const std::string& table,
                    const std::map<int32_t, Placed>& placed, int32_t unchecked = 0) {
  // On the lattice of 24 squares the first window meets k = 0, 1, 2, 8, 9 and 10, the second k =
  // 1, 9 and 17, whose left edges are at 120. The third meets none until a square is moved to
  // (520, 130).
  const ENVELOPE windows[] = {
      {su(0), su(0), su(250), su(400)},      // the first corner of the lattice
      {su(115), su(25), su(128), su(700)},   // a column of squares, partly covered
      {su(500), su(100), su(600), su(200)},  // between the rows: nothing
      {su(0), su(0), su(1000), su(1000)},    // all of them
  };
  for (const ENVELOPE& e : windows) {
    SCOPED_TRACE(std::to_string(e.minx) + " " + std::to_string(e.miny));
    // The stream is closed at the start of a round, not at the end, because the caller's last
    // query has left it open. After the last window it stays open, and the caller closes it.
    ASSERT_EQ(c.call(kCloseStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }), 0);
    Window window(e);
    std::vector<int32_t> expected;
    for (const auto& [id, p] : placed)
      if (id != unchecked &&
          window.meets(ENVELOPE{su(p.x), su(p.y), su(p.x + p.side), su(p.y + p.side)}))
        expected.push_back(id);
    std::vector<int32_t> ids;
    for (const auto& [id, f] : query_back(c, stream, table, SB_RAW, &window))
      if (id != unchecked) ids.push_back(id);
    EXPECT_EQ(ids, expected);
  }
}

}  // namespace

// A layer kept in the relational model (its shapes as rows of coordinate pairs and a tile
// index beside the business table) made, loaded, widened and read back through a listener's
// server as a client does it.
TEST_F(Requests, ANormalizedLayerIsLoadedAndSearchedThroughRequests) {
  constexpr int32_t kUpdateSdoDimTable = 166;
  const Database& db = Database::get();
  // Two pairs per geometry row (a square takes three rows), tiles of level 4, X bounds that
  // the last square lies beyond.
  ASSERT_TRUE(db.super("DELETE FROM vek.dbtune WHERE keyword = 'HOSTNORM'").ok);
  const char* keyword[][2] = {
      {"SDO_LB_1", "0"},    {"SDO_UB_1", "850"},           {"SDO_LB_2", "0"},
      {"SDO_UB_2", "1000"}, {"SDO_TOLERANCE_1", "0.0005"}, {"SDO_ORDCNT", "4"},
      {"SDO_NUMTILES", "4"}};
  for (const auto& k : keyword)
    ASSERT_TRUE(db.super(std::string("INSERT INTO vek.dbtune VALUES ('HOSTNORM', '") + k[0] +
                         "', '" + k[1] + "')")
                    .ok);
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  const std::string table = "HOSTS_NORM";
  const int32_t registration = make_table(c, table);
  ASSERT_GT(registration, 0);
  ASSERT_EQ(create_layer(c, table, "HOSTNORM", 0x800000), 0) << c.reply().message;
  // create_layer leaves the id in the reply, so it is read here even though this test has no
  // further use for it.
  EXPECT_GT(c.read_long(), 0);
  for (const char* suffix : {"_sdolayer", "_sdodim", "_sdogeom", "_sdoindex"})
    EXPECT_TRUE(db.super(std::string("SELECT 1 FROM vek.hosts_norm") + suffix).ok) << suffix;

  // Squares on a lattice, each row by itself; the last lies beyond the X bounds.
  const int32_t stream = create_stream(c);
  std::vector<TQ_COLUMN_DEF> defs = insert_into(c, stream, table, registration);
  ASSERT_EQ(defs.size(), 3u);
  const int32_t first = reserve_ids(c, registration, 40);
  std::map<int32_t, Placed> placed;
  for (int32_t k = 0; k < 24; ++k)
    placed[first + k] = Placed{20.0 + 100 * (k % 8), 30.0 + 300 * (k / 8), 10.0 + 5 * (k % 3)};
  // The square covers x from 860 to 870, past the upper bound of 850 that the keyword gives. It
  // tests the widening of the bounds and is the one shape left without tiles.
  placed[first + 24] = Placed{860, 500, 10};
  Row row(defs);
  insert_squares(c, stream, row, placed, "n");
  // The stream's extent widens the X bounds to the last square.
  ASSERT_EQ(c.call(kUpdateSdoDimTable,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 &&
                            CH_write_dynamic_string(ch, "VEK.HOSTS_NORM") == 0;
                   }),
            0);
  ASSERT_EQ(c.call(kCloseStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }), 0);
  const auto dims =
      db.super("SELECT sdo_lb, sdo_ub FROM vek.hosts_norm_sdodim ORDER BY sdo_dimnum");
  ASSERT_TRUE(dims.ok) << dims.message;
  ASSERT_EQ(dims.rows.size(), 2u);
  // The new upper bound is the far edge of the last square, 860 + 10 = 870. The Y bound stays at
  // 1000, as no square reaches beyond it.
  EXPECT_EQ(std::stod(*dims.rows[0][1]), 870.0);
  EXPECT_EQ(std::stod(*dims.rows[1][1]), 1000.0);
  const auto rows =
      db.super("SELECT count(DISTINCT sdo_gid), count(*) FROM vek.hosts_norm_sdogeom");
  ASSERT_TRUE(rows.ok);
  EXPECT_EQ(*rows.rows[0][0], "25");
  // A square has five points and a row holds two, so the rows cover points 1-2, 2-3, 3-4 and 4-5.
  // That makes four rows per square and 25 * 4 = 100 in all.
  EXPECT_EQ(*rows.rows[0][1], "100") << "four rows of two pairs per square, each after the first "
                                        "starting again at the last point of the one before";
  const auto tiles = db.super(
      "SELECT count(*) FROM vek.hosts_norm_sdoindex i WHERE NOT EXISTS (SELECT 1 FROM "
      "vek.hosts_norm_sdogeom g WHERE g.sdo_gid = i.sdo_gid)");
  ASSERT_TRUE(tiles.ok);
  EXPECT_EQ(*tiles.rows[0][0], "0") << "tiles of shapes that are not there";
  const auto tiled = db.super("SELECT count(DISTINCT sdo_gid) FROM vek.hosts_norm_sdoindex");
  ASSERT_TRUE(tiled.ok);
  // 25 squares were loaded, but the tiles were cut with the X bound still at 850, so the one at
  // 860 is missing from the count.
  EXPECT_EQ(*tiled.rows[0][0], "24") << "every shape within the bounds is tiled";
  // An empty table name is refused.
  EXPECT_EQ(c.call(kUpdateSdoDimTable,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 && CH_write_dynamic_string(ch, "") == 0;
                   }),
            TQ_INVALID_ARGUMENT);

  expect_read_back(c, stream, table, placed, "n");
  // The square beyond the bounds the tiles were cut in has no tiles; whether a search finds
  // it is not checked here.
  expect_windows(c, stream, table, placed, first + 24);

  // A square moved between the rows by a row edit keyed by its row id: read back and found
  // at its new place only.
  ASSERT_EQ(close_stream(c, stream), 0);
  // SHAPE is the only column named, and the server adds the row id behind it. The definitions are
  // therefore two, with the shape at 0 and the id at 1.
  ASSERT_EQ(c.call(kUpdateRow, [&](CHANNEL* ch) {
              return CH_write_long(ch, stream) == 0 && CH_write_string(ch, table.c_str()) == 0 &&
                     write_names(ch, {"SHAPE"});
            }),
            0);
  ASSERT_TRUE(read_columns(c.channel(), true, &defs));
  ASSERT_EQ(defs.size(), 2u);
  {
    Row edit(defs);
    // This square stood at (320, 30). Its entry in placed is changed along with the row, so the
    // helpers below expect it at the new place and would report it as an extra row at the old one.
    const int32_t moved = first + 3;
    placed[moved] = Placed{520, 130, 20};
    Rect square(520, 130, 540, 150);
    edit.p.values[0] = &square.f;
    std::memcpy(edit.p.buffers[1], &moved, 4);
    edit.p.indicators[0] = edit.p.indicators[1] = TQS_INDICATOR_VALUE;
    ASSERT_EQ(send_row(c, kExecuteUpdateRow, stream, edit), 0) << c.reply().message;
  }
  ASSERT_EQ(close_stream(c, stream), 0);
  expect_read_back(c, stream, table, placed, "n");
  // The third window, empty the first time, now has to bring back exactly the moved square, which
  // covers 520 to 540 by 130 to 150. That needs the tiles to have followed the edit.
  expect_windows(c, stream, table, placed, first + 24);
}

// Layers whose shapes are Oracle Spatial objects, in the business table's own column or in a
// feature table, made, loaded and searched through a listener's server as a client does it.
TEST_F(Requests, SdoGeometryLayersAreLoadedAndSearchedThroughRequests) {
  const Database& db = Database::get();
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  struct Kind {
    const char* table;
    int32_t flag;
  };
  for (const Kind& kind : {Kind{"HOSTS_SDOCOL", 0x8000000}, Kind{"HOSTS_SDOFT", 0x4000000}}) {
    SCOPED_TRACE(kind.table);
    Client c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
    const std::string table = kind.table;
    const int32_t registration = make_table(c, table);
    ASSERT_GT(registration, 0);
    // The layer gets an envelope from 0 to 1000 both ways, which holds the whole lattice, so no
    // square has to be left out of the window checks.
    ASSERT_EQ(create_layer(c, table, "DEFAULTS", kind.flag, TQ_ENVELOPE{0.0, 0.0, 1000.0, 1000.0}),
              0)
        << c.reply().message;
    const int32_t layer_id = c.read_long();
    ASSERT_GT(layer_id, 0);

    // Squares on a lattice, each row by itself, in one transaction.
    const int32_t stream = create_stream(c);
    std::vector<TQ_COLUMN_DEF> defs = insert_into(c, stream, table, registration);
    ASSERT_EQ(defs.size(), 3u);
    const int32_t first = reserve_ids(c, registration, 40);
    std::map<int32_t, Placed> placed;
    for (int32_t k = 0; k < 24; ++k)
      placed[first + k] = Placed{20.0 + 100 * (k % 8), 30.0 + 300 * (k / 8), 10.0 + 5 * (k % 3)};
    Row row(defs);
    ASSERT_EQ(c.call(kBeginTransaction), 0);
    insert_squares(c, stream, row, placed, "s");
    ASSERT_EQ(c.call(kCloseStream, [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }),
              0);
    // The rows are counted below outside the client's connection, which sees them only once they
    // are committed.
    ASSERT_EQ(c.call(kCommitTransaction), 0);
    // The objects are where the kind keeps them.
    const std::string stored =
        kind.flag == 0x8000000 ? "SELECT count(shape) FROM vek." + table
                               : "SELECT count(points) FROM vek.f" + std::to_string(layer_id);
    const auto count = db.super(stored);
    ASSERT_TRUE(count.ok) << count.message;
    EXPECT_EQ(*count.rows[0][0], "24");

    expect_read_back(c, stream, table, placed, "s");
    // Windows through the Oracle Spatial index.
    expect_windows(c, stream, table, placed);
  }
}

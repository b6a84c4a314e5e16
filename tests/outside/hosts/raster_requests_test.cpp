// The raster catalogue requests through a real listener and its server, one step per request
// in the order a client uses them: a raster and its bands made, read, listed and altered (a
// colour map sent with a band, statistics computed by the server from the band's tiles), the
// column read, listed, altered and granted, then the band and the raster deleted; over the
// native and the XDR transport.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "outside/vekgeom/vekgeom.h"
#include "tests/outside/hosts/instance_fixture.h"
#include "tests/outside/hosts/wire_client.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/channel_raster.h"
#include "vek/db_raster.h"
#include "vek/rb_buffer.h"
#include "vek/tqs_raster.h"

namespace {

using namespace vek::test::wire;

// Sends raster requests by numeric code through a Client, checks the status of each, then reads
// the reply from the client's channel. RasterRequests keeps a direct database session of the owner
// beside that connection; the suite uses it to make the fixed column kColumn, and the tests use it
// to insert rows that no request here sends, such as tiles. The first test runs a table of Steps
// in order, once per dialect, with ids from early replies feeding later requests. The other two
// make their own table and column with make_table_with_column, fill them from the database side,
// and look into the tables after the column is emptied or the table truncated.
enum : int32_t {
  kTableCreate = 24,
  kTableDelete = 25,
  kCreateStream = 44,
  kCloseStream = 46,
  kInsertTable = 59,
  kQueryLayer = 53,
  kRasterColumnCreate = 130,
  kRasterColumnDelete = 131,
  kStreamNextRasterBuffer = 147,
  kStreamSetRasterConstraints = 148,
  kStreamQueryRasterTile = 149,
  kRasterColumnAlter = 129,
  kRasterColumnGetById = 132,
  kRasterColumnGetByName = 133,
  kRasterColumnGetList = 134,
  kRasterColumnGrantAccess = 135,
  kRasterColumnRevokeAccess = 136,
  kRasterBandAlter = 137,
  kRasterBandCreate = 138,
  kRasterBandDelete = 139,
  kRasterBandGetById = 140,
  kRasterBandGetList = 141,
  kRasterCreate = 142,
  kRasterDelete = 143,
  kRasterGetById = 144,
  kRasterBandGetStats = 209,
  kRasterBandGetColorMap = 210,
  kTableTruncate = 218,
};

// The suite picks this id itself because it inserts the column's definition directly. It also ends
// the names of the column's own tables, so the blocks are in VEK_BLK_3. Columns made through the
// listener get their id from the server and have to look it up.
constexpr int32_t kColumn = 3;
constexpr const char* kTable = "HOSTS_RASTER";

// A raster column record of the owner with a coordinate reference, released at the end.
struct ColumnRecord {
  TQ_RASCOLINFO info{};
  // Backing store for info.coordref->srtext. The record points into this string, so the string has
  // to live as long as the record, and a text put there has to fit in 1024 bytes with its
  // terminator.
  std::string text = std::string(1024, '\0');
  ColumnRecord() {
    SgCoordRefCreate(&info.coordref);
    // The text pointer is set before anything is copied through it; the strcpy below writes into
    // the string's memory.
    info.coordref->srtext = text.data();
    SgCoordRefSetXY(info.coordref, -5000.0, -5000.0, 1000.0);
    std::strcpy(info.coordref->srtext, "UNKNOWN");
    info.raster_column_id = kColumn;
    std::strcpy(info.owner, "VEK");
    std::strcpy(info.table_name, kTable);
    std::strcpy(info.raster_column, "RAS");
    std::strcpy(info.description, "hosts");
    info.minimum_id = 1;
    info.base_raster_column_id = kColumn;
  }
  ~ColumnRecord() {
    // The text belongs to the string member, so it is detached before the reference is freed and
    // the string alone releases it. Records are passed by reference for a like reason: a copy
    // would hold the same coordref and free it a second time.
    info.coordref->srtext = nullptr;
    SgCoordRefFree(info.coordref);
  }
};

// A table of an ID column with the raster column RAS of record on it, both made through the
// listener; record names the table afterwards.
void make_table_with_column(Client& c, const std::string& table, ColumnRecord& record) {
  // The assertions in this helper return from the helper only, not from the test that calls it.
  // Callers therefore check HasFatalFailure() right after the call and stop there.
  TQ_COLUMN_DEF id{};
  std::strcpy(id.column_name, "ID");
  id.column_type = TQ_INTEGER;
  id.size = 10;
  ASSERT_EQ(c.call(kTableCreate,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, table.c_str()) == 0 &&
                            CH_write_column_def(ch, 1, &id) == 0 && CH_write_string(ch, "") == 0 &&
                            CH_write_long(ch, 0) == 0;
                   }),
            0);
  std::strcpy(record.info.table_name, table.c_str());
  // The owner and the id are left blank for the server to fill in. A test that needs the id reads
  // the column back afterwards, as record itself still holds 0; the owner read back that way is
  // VEK.
  record.info.owner[0] = '\0';
  record.info.raster_column_id = 0;
  ASSERT_EQ(c.call(kRasterColumnCreate,
                   [&](CHANNEL* ch) { return CH_write_rastercolumn(ch, &record.info) == 0; }),
            0);
}

// One owner session and one column serve all the tests of the suite. The static set-up and
// tear-down hide those of Instance, so each has to call the base version itself: first when
// setting up, last when tearing down.
class RasterRequests : public Instance {
 protected:
  static void SetUpTestSuite() {
    Instance::SetUpTestSuite();
    // The column, its tables and the column on its user table, made by the owner.
    owner_ = vek::test::open_owner_session().release();
    ASSERT_NE(owner_, nullptr);
    ASSERT_EQ(vek::test::make_table(owner_, kTable, "id integer"), 0);
    ColumnRecord c;
    // The definition goes in and is committed first, then the column's own tables are made, and
    // the user table is altered last. TearDownTestSuite undoes this from the other end: trigger,
    // tables, definition.
    ASSERT_EQ(DB_sp_rastercolumn_def_insert(owner_, &c.info), 0) << error();
    db_commit(owner_);
    ASSERT_EQ(DB_rastercolumn_create_tables(owner_, kColumn, kTable), 0) << error();
    ASSERT_EQ(DB_rastercolumn_alter_user_table(owner_, &c.info, nullptr), 0) << error();
    db_commit(owner_);
  }
  static void TearDownTestSuite() {
    // Set-up can stop before the session is open, and then there is nothing to drop or close.
    if (owner_ != nullptr) {
      DB_rastercolumn_drop_user_trigger(owner_, kColumn);
      DB_rastercolumn_drop_tables(owner_, kColumn);
      DB_sp_rastercolumn_def_delete(owner_, kColumn);
      db_commit(owner_);
      DB_instance_close(owner_);
      owner_ = nullptr;
    }
    Instance::TearDownTestSuite();
  }
  static std::string error() {
    const TQ_ERROR e = DB_instance_get_xerr(owner_);
    return std::string(e.message) + " / " + e.message2;
  }
  // A level-0 tile of the band in the block table: its length first, then the bytes.
  static void put_tile(int32_t band, const std::vector<unsigned char>& pixels) {
    // Writes the tile straight into the block table, in row 0 and column 0 of the full-size level.
    // The execute commits, because the server works in a session of its own and would not see an
    // uncommitted row.
    vek::test::SdaGuard g(owner_);
    // One slot for each placeholder of the statement, :b and :d.
    g.sda.bind_slots = 2;
    const std::string sql = "INSERT INTO VEK.VEK_BLK_" + std::to_string(kColumn) +
                            " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) VALUES "
                            "(:b, 0, 0, 0, :d)";
    ASSERT_EQ(db_sda_prepare_stmt(&g.sda, sql.c_str()), 0) << error();
    std::vector<unsigned char> data(4 + pixels.size());
    // The length takes four bytes, lowest first, and only the lowest is filled in here, so a tile
    // may have at most 255 bytes. Eight pixels give 08 00 00 00 and then the eight pixel bytes, 12
    // bytes in all.
    data[0] = static_cast<unsigned char>(pixels.size());
    std::copy(pixels.begin(), pixels.end(), data.begin() + 4);
    ASSERT_EQ(db_sda_bind_by_name(&g.sda, ":b", &band, 4, SQLT_INT, nullptr, nullptr), 0);
    ASSERT_EQ(db_sda_bind_by_name(&g.sda, ":d", data.data(), static_cast<int32_t>(data.size()),
                                  SQLT_LBI, nullptr, nullptr),
              0);
    ASSERT_EQ(db_sda_execute_stmt(&g.sda, 1, DB_EXEC_COMMIT), 0) << error();
  }
  // Hides the shell helper of the same name from the shared fixture: inside this suite an
  // unqualified run(...) executes SQL as the owner and commits it.
  static void run(const std::string& sql) {
    ASSERT_EQ(db_sda_execute_immediate(owner_, sql.c_str(), 0, DB_EXEC_COMMIT), 0)
        << sql << ": " << error();
  }
  static inline DB_SESSION* owner_ = nullptr;
};
VEK_DATABASE_SUITE(RasterRequests);

// A band of the raster: 4 x 2 unsigned 8-bit pixels in one tile, its grid at its first pixel.
TQ_RASBANDINFO band_record(int32_t raster, int32_t number, int32_t flags) {
  // Fields not set here stay zero, band_id among them. Creating a band through the listener
  // returns the new id; a band that is altered or inserted directly needs band_id set by the
  // caller.
  TQ_RASBANDINFO b{};
  std::memcpy(b.tag, "BnD", 4);
  b.band_number = number;
  b.raster_id = raster;
  b.raster_column_id = kColumn;
  b.band_flags = flags;
  b.pixel_type = 64 << 16;
  b.band_width = 4;
  b.band_height = 2;
  b.tile_width = 4;
  b.tile_height = 2;
  // The bounds are those of the first and last pixel, both included, so they end at width - 1 and
  // height - 1: 3 and 1 for 4 x 2 pixels. The tile origin's y is the upper bound, 1; whoever
  // changes the band's size has to change both along with it.
  b.extent = {0, 0, 3, 1};
  b.tile_origin_x = 0;
  b.tile_origin_y = 1;
  std::snprintf(b.band_name, sizeof b.band_name, "band %d", number);
  return b;
}

// One request: what it sends after its code, the status it gets, and the check of the reply.
struct Step {
  const char* what;
  int32_t code;
  // Null when the request has nothing after its code, as with the column list.
  std::function<bool(CHANNEL*)> send;
  int32_t status;
  // Runs only once the status has matched, and may be null when there is nothing to check in the
  // reply.
  std::function<void(CHANNEL*)> reply;
};

TEST_F(RasterRequests, EveryRequestRoundTripsThroughTheListener) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const std::string grantee = vek::test::second_role().name;
  // Both passes work on the same column. Each one deletes the raster and bands it made and revokes
  // its grant, so the next pass can count exactly two bands again; only the altered description is
  // carried over.
  for (const Dialect& d : {kNative, kXdr}) {
    SCOPED_TRACE(d.name);
    Client c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password(), d), 0) << c.reply().message;
    // Filled in by the replies of the create steps. The lambdas capture them by reference, so a
    // later step sees the id the server gave in this pass.
    int32_t raster = 0, plain = 0, mapped = 0;
    // A serialized colour map of two RGB entries of 8-bit values.
    unsigned char entries[6] = {1, 2, 3, 4, 5, 6};
    TQS_RASBAND_COLORMAP map{1, 0, 2, entries};
    void* map_blob = nullptr;
    int map_length = 0;
    ASSERT_EQ(TQS_rasterband_colormap_serialize(&map, &map_blob, &map_length), 0);
    // The serialized form is copied so that the allocated blob can be freed at once. The same
    // bytes are sent with the band and later compared with what the server returns.
    const std::vector<unsigned char> map_bytes(static_cast<unsigned char*>(map_blob),
                                               static_cast<unsigned char*>(map_blob) + map_length);
    std::free(map_blob);
    // Makes a sender for a row of numbers, copying their values when it is called. The steps are
    // all built before the first request runs, so longs({kColumn, raster}) placed directly in the
    // table would send raster as 0. Steps that use an id therefore wrap the call in a lambda,
    // which builds the row at the moment of sending; only the constant kColumn can go in directly.
    const auto longs = [](std::vector<int32_t> v) {
      return [v](CHANNEL* ch) {
        for (int32_t x : v)
          if (CH_write_long(ch, x) != 0) return false;
        return true;
      };
    };
    const auto read_long = [](CHANNEL* ch) {
      // A start value that no reply is expected to hold, so a failed read also fails the checks on
      // the id. EXPECT is used because an ASSERT cannot return from a lambda that yields a value.
      int32_t v = -12345;
      EXPECT_EQ(CH_read_long(ch, &v), 0);
      return v;
    };
    const auto read_column = [](CHANNEL* ch, const char* description) {
      TQ_RASCOLINFO info{};
      ASSERT_EQ(CH_read_rastercolumn(ch, &info), 0);
      EXPECT_EQ(info.raster_column_id, kColumn);
      EXPECT_STREQ(info.table_name, kTable);
      EXPECT_STREQ(info.raster_column, "RAS");
      EXPECT_STREQ(info.description, description);
      // The read leaves the reference and its text with the caller, and they are released
      // separately, text first. This differs from ColumnRecord, where the text is memory of a
      // string.
      if (info.coordref != nullptr) {
        std::free(info.coordref->srtext);
        SgCoordRefFree(info.coordref);
      }
    };
    const auto read_block = [](CHANNEL* ch) {
      int32_t n = 0;
      EXPECT_EQ(CH_read_long(ch, &n), 0);
      // A length that is not positive, or is 100000 or more, gives an empty vector and no block is
      // read, so a garbled length shows up as a failed comparison instead of a huge allocation.
      std::vector<unsigned char> bytes(static_cast<std::size_t>(n > 0 && n < 100000 ? n : 0));
      if (!bytes.empty()) {
        EXPECT_EQ(CH_read_block(ch, bytes.data(), n), 0);
      }
      return bytes;
    };
    ColumnRecord altered;
    // The description becomes the name of the dialect, which shows whose change is stored. In the
    // native pass the column still says "hosts" from the suite's set-up when it is read by id; in
    // the XDR pass it says "native", left by the first pass. The order of the dialects in the loop
    // therefore matters.
    std::strcpy(altered.info.description, d.name);

    const std::vector<Step> steps = {
        {"raster made with a new id", kRasterCreate,
         [&](CHANNEL* ch) {
           TQ_RASTERINFO r{};
           std::memcpy(r.tag, "RaT", 4);
           r.raster_column_id = kColumn;
           std::strcpy(r.description, "made through the listener");
           return CH_write_raster(ch, &r) == 0;
         },
         0, [&](CHANNEL* ch) { raster = read_long(ch); EXPECT_GT(raster, 0); }},
        {"raster read back", kRasterGetById, [&](CHANNEL* ch) { return longs({kColumn, raster})(ch); }, 0,
         [&](CHANNEL* ch) {
           TQ_RASTERINFO r{};
           ASSERT_EQ(CH_read_raster(ch, &r), 0);
           EXPECT_EQ(r.raster_id, raster);
           EXPECT_STREQ(r.description, "made through the listener");
         }},
        {"band without colour map", kRasterBandCreate,
         [&](CHANNEL* ch) {
           const TQ_RASBANDINFO b = band_record(raster, 1, 0);
           return CH_write_rasterband(ch, &b) == 0;
         },
         0, [&](CHANNEL* ch) { plain = read_long(ch); EXPECT_GT(plain, 0); }},
        {"band with its colour map behind it", kRasterBandCreate,
         [&](CHANNEL* ch) {
           // The flag in the record announces that a colour map follows: its length, then its
           // bytes. The first band has flags 0 and sends the record alone.
           const TQ_RASBANDINFO b = band_record(raster, 2, TQ_BAND_HAS_COLORMAP);
           return CH_write_rasterband(ch, &b) == 0 &&
                  CH_write_long(ch, static_cast<int32_t>(map_bytes.size())) == 0 &&
                  CH_write_block(ch, map_bytes.data(), static_cast<int32_t>(map_bytes.size())) == 0;
         },
         0, [&](CHANNEL* ch) { mapped = read_long(ch); EXPECT_EQ(mapped, plain + 1); }},
        {"the colour map comes back", kRasterBandGetColorMap,
         [&](CHANNEL* ch) { return longs({kColumn, mapped})(ch); }, 0,
         [&](CHANNEL* ch) { EXPECT_EQ(read_block(ch), map_bytes); }},
        {"band read back", kRasterBandGetById, [&](CHANNEL* ch) { return longs({kColumn, plain})(ch); }, 0,
         [&](CHANNEL* ch) {
           TQ_RASBANDINFO b{};
           ASSERT_EQ(CH_read_rasterband(ch, &b), 0);
           EXPECT_EQ(b.band_id, plain);
           EXPECT_EQ(b.raster_id, raster);
           EXPECT_STREQ(b.band_name, "band 1");
         }},
        {"the raster's bands: a count, then the list", kRasterBandGetList,
         [&](CHANNEL* ch) { return longs({kColumn, raster})(ch); }, 0,
         [&](CHANNEL* ch) {
           EXPECT_EQ(read_long(ch), 2);
           // Room for exactly the two bands made above; the count read just before guards against
           // a different number, and the list repeats it in n.
           TQ_RASBANDINFO bands[2] = {};
           int32_t n = 0;
           ASSERT_EQ(CH_read_rasterband_list(ch, bands, &n), 0);
           ASSERT_EQ(n, 2);
           EXPECT_EQ(bands[0].band_id, plain);
           EXPECT_EQ(bands[1].band_id, mapped);
         }},
        {"statistics computed with the client's bins", kRasterBandAlter,
         [&](CHANNEL* ch) {
           // The tile is stored here, and not before the steps, because the band's id is known
           // only once the create step has run. It has to be committed before the server receives
           // the whole request and reads the tile.
           put_tile(plain, {0, 1, 2, 3, 4, 5, 6, 7});
           TQ_RASBANDINFO b = band_record(raster, 1, TQ_BAND_HAS_STATS);
           b.band_id = plain;
           // Two bounds separate three bins, hence the 3 sent ahead of them. A pixel equal to a
           // bound counts in the bin above it: 0 and 1 fall in the first, 2 to 4 in the second, 5
           // to 7 in the third, which gives the histogram 2, 3, 3 checked in the next step.
           const double bounds[2] = {2, 5};
           return CH_write_rasterband(ch, &b) == 0 && CH_write_long(ch, 1) == 0 &&
                  CH_write_long(ch, 5) == 0 && CH_write_long(ch, 3) == 0 &&
                  CH_write_lfloat_array(ch, bounds, 2) == 0;
         },
         0, nullptr},
        {"the statistics come back", kRasterBandGetStats,
         [&](CHANNEL* ch) { return longs({kColumn, plain})(ch); }, 0,
         [&](CHANNEL* ch) {
           const std::vector<unsigned char> blob = read_block(ch);
           TQS_RASBAND_STATS* s =
               TQS_rasterband_stats_deserialize(blob.data(), static_cast<int>(blob.size()));
           ASSERT_NE(s, nullptr);
           EXPECT_EQ(s->bin_count, 3);
           EXPECT_EQ(std::vector<double>(s->histogram, s->histogram + 3),
                     (std::vector<double>{2, 3, 3}));
           // The pixels 0 to 7 add up to 28, and 28 / 8 is 3.5, a value a double holds exactly, so
           // plain equality is enough.
           EXPECT_EQ(s->mean, 3.5);
           TQS_rasterband_stats_free(s);
         }},
        {"no statistics for a band without them", kRasterBandGetStats,
         [&](CHANNEL* ch) { return longs({kColumn, mapped})(ch); }, TQ_DBMS_ERROR, nullptr},
        {"column by id", kRasterColumnGetById, longs({kColumn}), 0,
         [&](CHANNEL* ch) { read_column(ch, std::string(d.name) == "native" ? "hosts" : "native"); }},
        {"column altered", kRasterColumnAlter,
         [&](CHANNEL* ch) { return CH_write_rastercolumn(ch, &altered.info) == 0; }, 0, nullptr},
        {"column by name", kRasterColumnGetByName,
         [&](CHANNEL* ch) {
           return CH_write_string(ch, kTable) == 0 && CH_write_string(ch, "RAS") == 0;
         },
         0, [&](CHANNEL* ch) { read_column(ch, d.name); }},
        {"columns: a count, then the list", kRasterColumnGetList, nullptr, 0,
         [&](CHANNEL* ch) {
           const int32_t n = read_long(ch);
           ASSERT_GE(n, 1);
           // The count sent ahead of the list sizes the array that the list is then read into. The
           // list carries its own count as well, and the two have to agree.
           std::vector<TQ_RASCOLINFO> list(static_cast<std::size_t>(n));
           int32_t m = 0;
           ASSERT_EQ(CH_read_rastercolumn_list(ch, list.data(), &m), 0);
           EXPECT_EQ(m, n);
           bool found = false;
           for (TQ_RASCOLINFO& info : list) {
             // The loop goes on after the column is found, because every entry may hold a
             // reference that has to be released.
             found = found || info.raster_column_id == kColumn;
             if (info.coordref != nullptr) {
               std::free(info.coordref->srtext);
               SgCoordRefFree(info.coordref);
             }
           }
           EXPECT_TRUE(found);
         }},
        {"select granted", kRasterColumnGrantAccess,
         [&](CHANNEL* ch) {
           // The grant sends one more number ahead of the grantee than the revoke in the next step
           // does; otherwise both requests have the same layout.
           return CH_write_string(ch, kTable) == 0 && CH_write_string(ch, "RAS") == 0 &&
                  CH_write_long(ch, 2) == 0 && CH_write_long(ch, 0) == 0 &&
                  CH_write_string(ch, grantee.c_str()) == 0;
         },
         0, nullptr},
        {"and revoked", kRasterColumnRevokeAccess,
         [&](CHANNEL* ch) {
           return CH_write_string(ch, kTable) == 0 && CH_write_string(ch, "RAS") == 0 &&
                  CH_write_long(ch, 2) == 0 && CH_write_string(ch, grantee.c_str()) == 0;
         },
         0, nullptr},
        {"a column that is not there", kRasterColumnGetByName,
         [&](CHANNEL* ch) {
           // The table exists and only the column name is unknown, so the status is about the
           // raster column and not about the table.
           return CH_write_string(ch, kTable) == 0 && CH_write_string(ch, "NONE") == 0;
         },
         TQ_RASTER_COLUMN_NOEXIST, nullptr},
        {"band deleted", kRasterBandDelete, [&](CHANNEL* ch) { return longs({kColumn, plain})(ch); }, 0,
         nullptr},
        {"and gone", kRasterBandGetById, [&](CHANNEL* ch) { return longs({kColumn, plain})(ch); },
         TQ_RASTERBAND_NOEXIST, nullptr},
        {"raster deleted with its other band", kRasterDelete,
         [&](CHANNEL* ch) { return longs({kColumn, raster})(ch); }, 0, nullptr},
        {"and gone", kRasterGetById, [&](CHANNEL* ch) { return longs({kColumn, raster})(ch); },
         TQ_RASTER_NOEXIST, nullptr},
        {"no band left", kRasterBandGetById, [&](CHANNEL* ch) { return longs({kColumn, mapped})(ch); },
         TQ_RASTERBAND_NOEXIST, nullptr},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      ASSERT_EQ(c.call(step.code, step.send), step.status);
      if (step.reply) step.reply(c.channel());
      // An assertion that fails inside a reply lambda leaves only that lambda. Without this check
      // the loop would go on with ids that were never read and with a reply perhaps half taken
      // from the channel.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// A raster column made on a table through the listener, a tile query of a raster of its rows
// read in raster buffers, the column emptied and deleted again.
TEST_F(RasterRequests, ColumnMadeTilesQueriedColumnDeleted) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password(), kNative), 0) << c.reply().message;
  const std::string table = "HOSTS_TILES";
  ColumnRecord record;
  make_table_with_column(c, table, record);
  if (HasFatalFailure()) return;
  // made once: the same column again is refused
  EXPECT_NE(c.call(kRasterColumnCreate,
                   [&](CHANNEL* ch) { return CH_write_rastercolumn(ch, &record.info) == 0; }),
            0);
  ASSERT_EQ(c.call(kRasterColumnGetByName,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, table.c_str()) == 0 &&
                            CH_write_string(ch, "RAS") == 0;
                   }),
            0);
  TQ_RASCOLINFO made{};
  ASSERT_EQ(CH_read_rastercolumn(c.channel(), &made), 0);
  // Released before the assertions below, so that a failing one does not leave the reference
  // behind.
  if (made.coordref != nullptr) {
    std::free(made.coordref->srtext);
    SgCoordRefFree(made.coordref);
  }
  const int32_t column = made.raster_column_id;
  ASSERT_GT(column, 0);
  EXPECT_STREQ(made.owner, "VEK");

  // A raster of one band: 8 x 4 pixels in 4 x 2 tiles, a grid of 2 x 2 of which (0, 0) and
  // (1, 1) are stored; the row of the table refers to it.
  TQ_RASTERINFO raster{};
  std::memcpy(raster.tag, "RaT", 4);
  raster.raster_column_id = column;
  // The definitions are inserted by the owner's session and not requested, so the test chooses the
  // ids itself: raster 1 with band 1.
  raster.raster_id = 1;
  ASSERT_EQ(DB_raster_def_insert(owner_, &raster), 0) << error();
  TQ_RASBANDINFO band = band_record(1, 1, 0);
  band.raster_column_id = column;
  band.band_id = 1;
  // The tile size of 4 x 2 stays as band_record set it, so 8 / 4 gives two tile columns and 4 / 2
  // two tile rows, the numbers the tile query reports further down. The extent and the tile origin
  // grow with the band.
  band.band_width = 8;
  band.band_height = 4;
  band.extent = {0, 0, 7, 3};
  band.tile_origin_y = 3;
  ASSERT_EQ(DB_rasterband_def_insert(owner_, &band), 0) << error();
  const std::string blk = "VEK.VEK_BLK_" + std::to_string(column);
  // Each text holds the row, the column and the data in the layout put_tile writes: a four-byte
  // length of 8, lowest byte first, then eight equal pixel bytes. A different pixel value in each
  // tile shows which one came back.
  for (const char* tile : {"0, 0, '\\x08000000' || '\\x0101010101010101'::bytea",
                           "1, 1, '\\x08000000' || '\\x0202020202020202'::bytea"}) {
    ASSERT_EQ(vek::test::Database::get()
                  .super("INSERT INTO " + blk +
                         " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) "
                         "VALUES (1, 0, " +
                         tile + ")")
                  .ok,
              true);
  }
  // Comes after the raster, since the trigger on the table refuses a row whose raster does not
  // exist. The commit is made on the session that inserted the definitions, so it covers them too
  // if they are still pending, and the server can see everything.
  run("INSERT INTO VEK." + table + " (id, ras) VALUES (1, 1)");

  ASSERT_EQ(c.call(kCreateStream), 0);
  const int32_t stream = c.read_long();
  // The construct takes a modifiable char pointer, so the name is kept in a string of its own,
  // which has to outlive the request.
  std::string table_text = "VEK." + table;
  char* tables[1] = {table_text.data()};
  TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
  ASSERT_EQ(c.call(kQueryLayer,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 && CH_write_short(ch, 2) == 0 &&
                            CH_write_dynamic_string(ch, "ID") == 0 &&
                            CH_write_dynamic_string(ch, "RAS") == 0 &&
                            CH_write_construct(ch, &construct) == 0;
                   }),
            0);
  int16_t n = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(CH_read_column_def(c.channel(), &n, &defs), 0);
  ASSERT_EQ(n, 2);
  // The type is copied out first because the array is the caller's to free. The check waits until
  // after the free, so a failure does not leak the array.
  const int32_t ras_type = defs[1].column_type;
  std::free(defs);
  ASSERT_EQ(ras_type, TQ_RASTER);
  int32_t word = 0;
  ASSERT_EQ(CH_read_long(c.channel(), &word), 0);
  EXPECT_EQ(word, column);  // the raster column's id, for the client's read attribute

  // an insert's set-up names the column's id too, ahead of the shape columns' extras
  ASSERT_EQ(c.call(kCreateStream), 0);
  // A second stream, so that the query prepared on the first one is left alone. No row is written
  // through it; only the reply to the set-up is of interest.
  const int32_t writer = c.read_long();
  ASSERT_EQ(c.call(kInsertTable,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, writer) == 0 &&
                            CH_write_dynamic_string(ch, table_text.c_str()) == 0 &&
                            CH_write_short(ch, 2) == 0 && CH_write_dynamic_string(ch, "ID") == 0 &&
                            CH_write_dynamic_string(ch, "RAS") == 0;
                   }),
            0);
  // Read and dropped, as the column definitions come behind it on the channel.
  c.read_long();  // the registration id
  ASSERT_EQ(CH_read_column_def(c.channel(), &n, &defs), 0);
  std::free(defs);
  ASSERT_EQ(CH_read_long(c.channel(), &word), 0);
  EXPECT_EQ(word, column);
  ASSERT_EQ(c.call(kCloseStream, [&](CHANNEL* ch) { return CH_write_long(ch, writer) == 0; }), 0);

  // the constraint alone is kept for the stream's next tile query
  TQ_RASCONSTRAINT all{};
  std::memcpy(all.tag, "FtR", 4);
  // No particular bands are named, and the tile query below answers with the raster's only band.
  all.band_count = -1;
  all.interleave = 2;
  EXPECT_EQ(c.call(kStreamSetRasterConstraints,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 && CH_write_rasconstraint(ch, &all) == 0;
                   }),
            0);
  EXPECT_EQ(c.call(kStreamQueryRasterTile,
                   [&](CHANNEL* ch) {
                     // The column has no raster 7. The request is refused with a status about the
                     // band, and the stream can still be queried: the same request for raster 1
                     // succeeds next.
                     return CH_write_long(ch, stream) == 0 && CH_write_long(ch, 7) == 0 &&
                            CH_write_rasconstraint(ch, &all) == 0;
                   }),
            TQ_RASTERBAND_NOEXIST);
  ASSERT_EQ(c.call(kStreamQueryRasterTile,
                   [&](CHANNEL* ch) {
                     return CH_write_long(ch, stream) == 0 && CH_write_long(ch, 1) == 0 &&
                            CH_write_rasconstraint(ch, &all) == 0;
                   }),
            0);
  EXPECT_EQ(c.read_long(), 1);  // bands
  EXPECT_EQ(c.read_long(), 2);  // tile columns
  EXPECT_EQ(c.read_long(), 2);  // tile rows
  EXPECT_EQ(c.read_long(), 1);  // band id
  EXPECT_EQ(c.read_long(), 1);  // band number
  RB_BUFFER* buffer = nullptr;
  ASSERT_EQ(RB_init(&buffer, 1 << 20), 0);
  // As large as the raster buffer itself, so that a tile taken out of it finds room here.
  std::vector<unsigned char> data(1 << 20);
  std::vector<std::string> got;
  // Two small tiles need few rounds. The limit ends the loop even if no buffer is ever marked as
  // the last.
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(c.call(kStreamNextRasterBuffer,
                     [&](CHANNEL* ch) { return CH_write_long(ch, stream) == 0; }),
              0);
    RB_reset(buffer);
    ASSERT_EQ(RB_receive_buffer(buffer, c.channel()), 0);
    EXPECT_EQ(RB_get_error(buffer), 0);
    // Each buffer is emptied before the last mark is looked at, because the last buffer can hold
    // tiles too.
    while (!RB_is_empty(buffer)) {
      TQ_RASTILEINFO tile{};
      tile.pixel_data = data.data();
      ASSERT_EQ(RB_get_tile(buffer, &tile, 1), 0);
      // Kept as text in the form band:row,column:pixels, so the tile at row 1 and column 1 becomes
      // "1:1,1:" and eight bytes of value 2. The pixels have to be copied here, since the next
      // tile is read into the same memory.
      got.push_back(std::to_string(tile.band_id) + ":" + std::to_string(tile.row) + "," +
                    std::to_string(tile.column) + ":" +
                    std::string(static_cast<char*>(tile.pixel_data),
                                static_cast<std::size_t>(tile.data_length)));
    }
    if (RB_is_last(buffer) != 0) break;
  }
  RB_free(&buffer);
  // The whole list is compared, so the order counts, and the places (0, 1) and (1, 0), which have
  // no stored tile, must not turn up at all.
  EXPECT_EQ(got, (std::vector<std::string>{"1:0,0:" + std::string(8, '\x01'),
                                           "1:1,1:" + std::string(8, '\x02')}));

  // emptied: the tables and the table's column; then deleted with its tables
  ASSERT_EQ(c.call(kRasterColumnDelete,
                   [&](CHANNEL* ch) {
                     // The last number decides how far the delete goes: 0 empties the column and
                     // keeps it, while 1 in the second request below removes it together with its
                     // tables.
                     return CH_write_string(ch, table.c_str()) == 0 &&
                            CH_write_string(ch, "RAS") == 0 && CH_write_long(ch, 0) == 0;
                   }),
            0);
  auto count = [&](const std::string& sql) {
    const auto r = vek::test::Database::get().super(sql);
    // A failed query or one without rows gives "?", so an error cannot pass for a count of "0".
    return r.ok && !r.rows.empty() ? r.rows[0][0].value_or("null") : std::string("?");
  };
  EXPECT_EQ(count("SELECT count(*) FROM " + blk), "0");
  // count(ras) leaves out nulls, so this checks the values of the column and not the number of
  // rows.
  EXPECT_EQ(count("SELECT count(ras) FROM vek." + table), "0");
  ASSERT_EQ(c.call(kRasterColumnDelete,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, table.c_str()) == 0 &&
                            CH_write_string(ch, "RAS") == 0 && CH_write_long(ch, 1) == 0;
                   }),
            0);
  EXPECT_EQ(c.call(kRasterColumnGetByName,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, table.c_str()) == 0 &&
                            CH_write_string(ch, "RAS") == 0;
                   }),
            TQ_RASTER_COLUMN_NOEXIST);
  // Asks the catalogue, because a count on a dropped table would fail and give "?". The name is in
  // lower case, as PostgreSQL folds names written without quotes.
  EXPECT_EQ(count("SELECT count(*) FROM pg_tables WHERE tablename = 'vek_blk_" +
                  std::to_string(column) + "'"),
            "0");
  EXPECT_EQ(
      c.call(kTableDelete, [&](CHANNEL* ch) { return CH_write_string(ch, table.c_str()) == 0; }),
      0);
}

// A truncated table takes its rasters with it: no raster, band or tile of its column is left,
// and the column stays usable.
TEST_F(RasterRequests, TruncateEmptiesTheRasterColumnTables) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password(), kNative), 0) << c.reply().message;
  const std::string table = "HOSTS_TRUNC";
  ColumnRecord record;
  make_table_with_column(c, table, record);
  if (HasFatalFailure()) return;
  auto scalar = [&](const std::string& sql) {
    const auto r = vek::test::Database::get().super(sql);
    return r.ok && !r.rows.empty() ? r.rows[0][0].value_or("null") : std::string("?");
  };
  const std::string column =
      scalar("SELECT rastercolumn_id FROM vek.raster_columns WHERE table_name = '" + table + "'");
  // Checked before the conversion, since std::stoi throws on a text that does not start with a
  // number. The id is kept in both forms: as text for the table names and as a number for the
  // records.
  ASSERT_NE(column, "?");
  const int32_t n = std::stoi(column);

  TQ_RASTERINFO raster{};
  std::memcpy(raster.tag, "RaT", 4);
  raster.raster_column_id = n;
  raster.raster_id = 1;
  ASSERT_EQ(DB_raster_def_insert(owner_, &raster), 0) << error();
  TQ_RASBANDINFO band = band_record(1, 1, 0);
  band.raster_column_id = n;
  band.band_id = 1;
  ASSERT_EQ(DB_rasterband_def_insert(owner_, &band), 0) << error();
  // A tile of a single byte behind its length of 1 is enough, although the band has eight pixels,
  // because only the rows are counted here.
  ASSERT_TRUE(vek::test::Database::get()
                  .super("INSERT INTO vek.vek_blk_" + column +
                         " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) VALUES "
                         "(1, 0, 0, 0, '\\x0100000001'::bytea)")
                  .ok);
  // The commit also matters for the counts that follow, which are made through another connection.
  run("INSERT INTO VEK." + table + " (id, ras) VALUES (1, 1)");
  const std::vector<std::string> tables = {"vek.vek_ras_" + column, "vek.vek_bnd_" + column,
                                           "vek.vek_blk_" + column, "vek." + table};
  // Each of the four tables holds exactly one row before the request, so the zeros afterwards are
  // the work of the truncate and not of tables that were empty all along.
  for (const std::string& t : tables) EXPECT_EQ(scalar("SELECT count(*) FROM " + t), "1") << t;

  ASSERT_EQ(c.call(kTableTruncate,
                   [&](CHANNEL* ch) { return CH_write_string(ch, table.c_str()) == 0; }),
            0)
      << c.reply().message;
  for (const std::string& t : tables) EXPECT_EQ(scalar("SELECT count(*) FROM " + t), "0") << t;
  // The trigger is back: a row naming a raster that does not exist is refused.
  EXPECT_FALSE(vek::test::Database::get()
                   .super("INSERT INTO vek." + table + " (id, ras) VALUES (2, 5)")
                   .ok);

  // Deleting the column the ordinary way also shows that its definition and its tables outlived
  // the truncate. The table goes last, once the column is off it.
  ASSERT_EQ(c.call(kRasterColumnDelete,
                   [&](CHANNEL* ch) {
                     return CH_write_string(ch, table.c_str()) == 0 &&
                            CH_write_string(ch, "RAS") == 0 && CH_write_long(ch, 1) == 0;
                   }),
            0);
  EXPECT_EQ(
      c.call(kTableDelete, [&](CHANNEL* ch) { return CH_write_string(ch, table.c_str()) == 0; }),
      0);
}

}  // namespace

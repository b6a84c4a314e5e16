// The raster client calls against a real listener and its servers: a raster column made,
// read by id and by name, listed, granted to a second user, emptied and deleted; a raster
// whose bands carry a colour map and statistics that are fetched when first asked for; and
// the tiles the server stored read back byte for byte through the tile walk, in both
// interleaves, with the missing tiles empty; over the native and the XDR transport.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/test_support.h"
#include "vek/vek_codes.h"
#include "vekras/tq_raster.h"

namespace {

using namespace vek::test::api;
using RasterClient = vek::test::wire::Instance;
VEK_DATABASE_SUITE(RasterClient);

struct Transport {
  const char* name;
  const char* setting;  // VEKTRANSPORT
};
// A null setting stands for the native transport. The tests build their table names from the first
// letter of the name, so a new row needs a look at those places too.
constexpr Transport kTransports[] = {{"native", nullptr}, {"xdr", "XDR"}};

TQ_COLUMN_DEF id_column() {
  TQ_COLUMN_DEF c{};
  std::strcpy(c.column_name, "ID");
  c.column_type = TQ_INTEGER;
  c.size = 10;
  return c;
}

// A failed or empty query gives "?" and an SQL null gives "null", so neither can be mistaken for
// an expected count such as "0".
std::string scalar(const std::string& sql) {
  const auto r = vek::test::Database::get().super(sql);
  return r.ok && !r.rows.empty() ? r.rows[0][0].value_or("null") : std::string("?");
}

// Asks the server anew at each call, so the answer follows the rights that the connection's user
// holds at that moment. If the call fails, the count of -1 keeps the loop from touching the list.
bool listed(TQ_CONNECTION* c, int32_t column) {
  TQ_RASCOLINFO** list = nullptr;
  int count = -1;
  EXPECT_EQ(TQ_rastercolumn_get_info_list(c, &list, &count), 0);
  bool found = false;
  for (int k = 0; k < count; ++k) found = found || list[k]->raster_column_id == column;
  TQ_rastercolumn_free_info_list(count, list);
  return found;
}

// Ties the record to a scope, so it is released even when a failed ASSERT leaves the test early.
struct ColumnInfo {
  TQ_RASCOLINFO* c = nullptr;
  ColumnInfo() { EXPECT_EQ(TQ_rascolinfo_create(&c), 0); }
  ~ColumnInfo() { TQ_rascolinfo_free(c); }
};

TEST_F(RasterClient, ColumnMadeReadListedGrantedEmptiedAndDeleted) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  struct Role {
    std::string name, password;
  };
  static const Role second{
      vek::test::Database::get().create_role("rassecond", "second-pw"), "second-pw"};
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    // Declared ahead of the connection, so that the transport is chosen by the time it opens.
    Setting transport("VEKTRANSPORT", t.setting);
    Connection c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
    // Each transport has a table of its own, so what a failed pass leaves behind does not make the
    // next one fail.
    const std::string table = std::string(t.name[0] == 'n' ? "RASCAT_NATIVE" : "RASCAT_XDR");
    const TQ_COLUMN_DEF id = id_column();
    ASSERT_EQ(TQ_table_create(c.c, table.c_str(), 1, &id, nullptr), 0);

    ColumnInfo made;
    ASSERT_EQ(TQ_rascolinfo_set_raster_column(made.c, table.c_str(), "RAS"), 0);
    ASSERT_EQ(TQ_rascolinfo_set_description(made.c, "catalogue"), 0);
    COORDREF* ref = nullptr;
    ASSERT_EQ(SgCoordRefCreate(&ref), 0);
    SgCoordRefSetXY(ref, -5000.0, -5000.0, 1000.0);
    ASSERT_EQ(TQ_rascolinfo_set_coordref(made.c, ref), 0);
    // Freed before the column is created, so the column record must hold a copy of its own. The
    // xyunits of 1000 read back from the server below confirm it.
    SgCoordRefFree(ref);
    // A plain byte copy, pointers included. The comparison after the call shows that creation
    // writes nothing back, not even the new column's id, which is why the id is fetched by name
    // below.
    const TQ_RASCOLINFO before = *made.c;
    ASSERT_EQ(TQ_rastercolumn_create(c.c, made.c), 0);
    EXPECT_EQ(std::memcmp(&before, made.c, sizeof before), 0) << "the caller's record is kept";
    EXPECT_NE(TQ_rastercolumn_create(c.c, made.c), 0) << "made once";

    ColumnInfo by_name, by_id;
    ASSERT_EQ(TQ_rastercolumn_get_info_by_name(c.c, table.c_str(), "RAS", by_name.c), 0);
    const int32_t column = by_name.c->raster_column_id;
    ASSERT_GT(column, 0);
    EXPECT_STREQ(by_name.c->tag, "RaS");
    EXPECT_STREQ(by_name.c->description, "catalogue");
    ASSERT_NE(by_name.c->coordref, nullptr);
    EXPECT_EQ(by_name.c->coordref->xyunits, 1000.0);
    ASSERT_EQ(TQ_rastercolumn_get_info_by_id(c.c, column, by_id.c), 0);
    char qualified[300], name[40];
    ASSERT_EQ(TQ_rascolinfo_get_raster_column(by_id.c, qualified, name), 0);
    // The name comes back qualified with its owner, although it was set without one.
    EXPECT_EQ(std::string(qualified), "VEK." + table);
    EXPECT_STREQ(name, "RAS");
    EXPECT_TRUE(listed(c.c, column));
    // the description, changed and read back
    ASSERT_EQ(TQ_rascolinfo_set_description(by_id.c, "altered"), 0);
    ASSERT_EQ(TQ_rastercolumn_alter(c.c, by_id.c), 0);
    // Reads into a record that already holds the column's earlier state, so the old description
    // has to be replaced and not kept.
    ASSERT_EQ(TQ_rastercolumn_get_info_by_id(c.c, column, by_name.c), 0);
    EXPECT_STREQ(by_name.c->description, "altered");

    // a second user reads the column and its table only while it holds the grant
    Connection other;
    ASSERT_EQ(other.open(listener.instance(), second.name, second.password), 0)
        << other.error.message;
    // The second user stays connected through the grant and the revoke, so both have to take
    // effect without a new login.
    EXPECT_FALSE(listed(other.c, column));
    ASSERT_EQ(TQ_rastercolumn_grant_access(c.c, table.c_str(), "RAS", TQ_SELECT_PRIVILEGE, 0,
                                           second.name.c_str()),
              0);
    EXPECT_TRUE(listed(other.c, column));
    // Queries the table with plain SQL, outside the raster calls, to show that the grant on the
    // raster column opens the business table as well.
    EXPECT_TRUE(vek::test::Database::get()
                    .as(second.name, second.password, "SELECT count(*) FROM vek." + table)
                    .ok);
    ASSERT_EQ(TQ_rastercolumn_revoke_access(c.c, table.c_str(), "RAS", TQ_SELECT_PRIVILEGE,
                                            second.name.c_str()),
              0);
    EXPECT_FALSE(listed(other.c, column));

    // emptied: the block table and the table's column; then deleted
    TQ_RASTERINFO* raster = nullptr;
    ASSERT_EQ(TQ_rasterinfo_create(&raster), 0);
    // The column id is what places the raster. The other fields stay as the create call left them,
    // since no bands are needed here.
    raster->raster_column_id = column;
    int raster_id = 0;
    ASSERT_EQ(TQ_raster_create(c.c, raster, &raster_id), 0);
    EXPECT_GT(raster_id, 0);
    // The server keeps a column's rasters in a table named after the column id, for id 7
    // VEK.VEK_RAS_7, so the row count can be checked directly.
    const std::string rasters = "VEK.VEK_RAS_" + std::to_string(column);
    EXPECT_EQ(scalar("SELECT count(*) FROM " + rasters), "1");
    ASSERT_EQ(TQ_rastercolumn_truncate(c.c, table.c_str(), "RAS"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM " + rasters), "0");
    // Emptying removes the rasters but leaves the column itself registered; only the delete below
    // takes it off the list.
    EXPECT_TRUE(listed(c.c, column));
    ASSERT_EQ(TQ_rastercolumn_delete(c.c, table.c_str(), "RAS"), 0);
    EXPECT_FALSE(listed(c.c, column));
    EXPECT_EQ(TQ_rastercolumn_get_info_by_name(c.c, table.c_str(), "RAS", by_name.c),
              TQ_RASTER_COLUMN_NOEXIST);
    TQ_rasterinfo_free(raster);
    EXPECT_EQ(TQ_table_delete(c.c, table.c_str()), 0);
  }
}

TEST_F(RasterClient, RefusalsBeforeAnythingIsSent) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  // The two lengths sit on either side of the limit: 226 characters are refused with -66 before
  // sending, while 225 pass that check and get the server's own answer.
  const std::string t225(225, 'T'), t226(226, 'T');
  ColumnInfo info;
  TQ_RASBANDINFO* band = nullptr;
  ASSERT_EQ(TQ_rasbandinfo_create(&band), 0);
  TQ_RASTERINFO* raster = nullptr;
  ASSERT_EQ(TQ_rasterinfo_create(&raster), 0);
  TQ_RASCOLINFO** columns = nullptr;
  int n = 0, id = 0;
  struct Row {
    const char* what;
    int got, expected;
  };
  // The calls run in order while the vector is built, before the first comparison. Null arguments
  // give -65, empty or overlong names -66, and ids of 0 a code that depends on the kind of id:
  // -227 column, -229 raster, -246 band. The last row hands over a record of the wrong kind, which
  // must be recognised before it is used as a raster.
  for (const Row& r : std::vector<Row>{
           {"delete, 226-character table", TQ_rastercolumn_delete(c.c, t226.c_str(), "RAS"), -66},
           {"truncate, empty column", TQ_rastercolumn_truncate(c.c, "T", ""), -66},
           {"delete, null table", TQ_rastercolumn_delete(c.c, nullptr, "RAS"), -65},
           {"grant, 226-character table",
            TQ_rastercolumn_grant_access(c.c, t226.c_str(), "RAS", 2, 0, "U"), -66},
           {"grant, 32-character user",
            TQ_rastercolumn_grant_access(c.c, "T", "RAS", 2, 0, std::string(32, 'u').c_str()), -66},
           {"revoke, null user", TQ_rastercolumn_revoke_access(c.c, "T", "RAS", 2, nullptr), -65},
           {"by name, 225-character table reaches the server",
            TQ_rastercolumn_get_info_by_name(c.c, t225.c_str(), "RAS", info.c), -226},
           {"by id 0", TQ_rastercolumn_get_info_by_id(c.c, 0, info.c), -227},
           {"create, no table", TQ_rastercolumn_create(c.c, info.c), -37},
           {"list, null count", TQ_rastercolumn_get_info_list(c.c, &columns, nullptr), -65},
           {"band by id, column 0", TQ_rasterband_get_info_by_id(c.c, 0, 1, band), -227},
           {"band by id, band 0", TQ_rasterband_get_info_by_id(c.c, 1, 0, band), -246},
           {"band create, null id", TQ_rasterband_create(c.c, band, nullptr), -65},
           {"band create, column 0", TQ_rasterband_create(c.c, band, &id), -227},
           {"raster by id, raster 0", TQ_raster_get_info_by_id(c.c, 1, 0, raster), -229},
           {"raster create, column 0", TQ_raster_create(c.c, raster, &id), -227},
           {"column object as a raster",
            TQ_raster_delete(c.c, reinterpret_cast<TQ_RASTERINFO*>(info.c)), -245},
       }) {
    EXPECT_EQ(r.got, r.expected) << r.what;
  }
  // the connection still serves after every refusal
  EXPECT_EQ(TQ_rastercolumn_get_info_list(c.c, &columns, &n), 0);
  // The number of columns is not fixed, so the check ties the two results together: the list
  // pointer is null exactly when the count is 0.
  EXPECT_EQ(n == 0, columns == nullptr) << "no columns: no list";
  TQ_rastercolumn_free_info_list(n, columns);
  TQ_rasterinfo_free(raster);
  TQ_rasbandinfo_free(band);
}

// A raster of two bands of 8 x 4 unsigned 16-bit pixels in tiles of 4 x 2: a grid of 2 x 2
// tiles per band, of which the server holds band 1's (0, 0) and (1, 1) and band 2's (0, 1).
class RasterTiles : public RasterClient {
 protected:
  // One tile of 4 x 2 pixels, 16 bytes, low byte first. The step of 257 changes both bytes of each
  // pixel, so a swapped or shifted byte shows. Seed 3 runs from 3000 to 4799, well within 16 bits.
  static std::vector<unsigned char> pixels(int seed) {
    std::vector<unsigned char> out;
    for (int k = 0; k < 8; ++k) {
      const uint16_t v = static_cast<uint16_t>(seed * 1000 + k * 257);
      out.push_back(static_cast<unsigned char>(v & 0xFF));  // memory order of this machine
      out.push_back(static_cast<unsigned char>(v >> 8));
    }
    return out;
  }
  // The pixels in the form the tile buffer encodes them in: most significant byte first.
  static std::vector<unsigned char> encoded(const std::vector<unsigned char>& memory) {
    // Swaps the two bytes of each pixel. The value 1000 is 0x03E8: E8 03 in memory becomes 03 E8.
    std::vector<unsigned char> out(memory.size());
    for (std::size_t k = 0; k + 1 < memory.size(); k += 2) {
      out[k] = memory[k + 1];
      out[k + 1] = memory[k];
    }
    return out;
  }
  // A stored tile: its length (4 bytes, least significant first), then its bytes.
  static std::string stored(const std::vector<unsigned char>& bytes) {
    // Builds an SQL literal ready to be placed in an INSERT. A 16-byte tile starts with 10000000
    // in hex, followed by 32 digits of data. For a deflated tile the length is that of the
    // deflated bytes.
    const auto n = static_cast<uint32_t>(bytes.size());
    std::string hex = "\\x";
    char two[3];
    for (int k = 0; k < 4; ++k) {
      std::snprintf(two, sizeof two, "%02x", (n >> (8 * k)) & 0xFFu);
      hex += two;
    }
    for (unsigned char b : bytes) {
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    return "'" + hex + "'::bytea";
  }
  // A table with a raster column and one raster of 8 x 4 unsigned 16-bit pixels in tiles of
  // 4 x 2 per named band (a colour map where given), compressed with the given code; the
  // table's row 1 refers to it.
  struct Made {
    int32_t column = 0, raster_id = 0;
    // Room for four band ids; make_raster fills one for each band it is given and does not check
    // the number.
    int bands[4] = {};
  };
  struct BandSpec {
    const char* name;
    // Two colours of three bytes each, or null for a band without a colour map.
    const unsigned char* rgb;
  };
  // Results go out through a pointer because ASSERT needs a function returning void. A failed
  // ASSERT leaves only this function, so the caller has to check HasFatalFailure before it uses
  // the ids.
  static void make_raster(TQ_CONNECTION* c, const std::string& table,
                          const std::vector<BandSpec>& bands, int compression, Made* out) {
    const TQ_COLUMN_DEF id = id_column();
    ASSERT_EQ(TQ_table_create(c, table.c_str(), 1, &id, nullptr), 0);
    ColumnInfo info;
    ASSERT_EQ(TQ_rascolinfo_set_raster_column(info.c, table.c_str(), "RAS"), 0);
    ASSERT_EQ(TQ_rastercolumn_create(c, info.c), 0);
    // Creating the column does not hand back its id, so the record is read again by name to get
    // it.
    ASSERT_EQ(TQ_rastercolumn_get_info_by_name(c, table.c_str(), "RAS", info.c), 0);
    out->column = info.c->raster_column_id;
    TQ_RASTERINFO* raster = nullptr;
    ASSERT_EQ(TQ_rasterinfo_create(&raster), 0);
    raster->raster_column_id = out->column;
    ASSERT_EQ(TQ_raster_create(c, raster, &out->raster_id), 0);
    TQ_rasterinfo_free(raster);
    for (std::size_t k = 0; k < bands.size(); ++k) {
      TQ_RASBANDINFO* band = nullptr;
      ASSERT_EQ(TQ_rasbandinfo_create(&band), 0);
      band->raster_id = out->raster_id;
      ASSERT_EQ(TQ_rasbandinfo_set_rascol_id(band, out->column), 0);
      // Band numbers start at 1 and are local to the raster. They are not the band ids, which the
      // server assigns and returns below.
      ASSERT_EQ(TQ_rasbandinfo_set_band_number(band, static_cast<int>(k) + 1), 0);
      ASSERT_EQ(TQ_rasbandinfo_set_pixel_type(band, 128), 0);
      ASSERT_EQ(TQ_rasbandinfo_set_compression_type(band, compression), 0);
      ASSERT_EQ(TQ_rasbandinfo_set_band_size(band, 8, 4), 0);
      ASSERT_EQ(TQ_rasbandinfo_set_tile_size(band, 4, 2), 0);
      // The extent follows the pixel indexes: 8 columns are 0 to 7 and 4 rows 0 to 3. The tile
      // origin takes the upper y, 3.
      const TQ_ENVELOPE extent{0, 0, 7, 3};
      ASSERT_EQ(TQ_rasbandinfo_set_extent(band, &extent), 0);
      band->tile_origin_y = 3;
      ASSERT_EQ(TQ_rasbandinfo_set_band_name(band, bands[k].name), 0);
      if (bands[k].rgb != nullptr) {
        ASSERT_EQ(TQ_rasbandinfo_set_colormap(band, 1, 0, 2, bands[k].rgb), 0);
      }
      ASSERT_EQ(TQ_rasterband_create(c, band, &out->bands[k]), 0);
      TQ_rasbandinfo_free(band);
    }
    // The business row is inserted with SQL. Its raster column holds just the raster id, and that
    // is how the stream finds the raster later.
    ASSERT_TRUE(vek::test::Database::get()
                    .super("INSERT INTO vek." + table + " (id, ras) VALUES (1, " +
                           std::to_string(out->raster_id) + ")")
                    .ok);
  }
  // Puts a tile straight into the column's block table, so the walk is tested against known bytes
  // and not against the client's own writing. The band argument is the server's band id, and the
  // data is a finished SQL literal that must not be quoted again.
  static void store(int32_t column, int band, int row, int col, const std::string& data) {
    ASSERT_TRUE(vek::test::Database::get()
                    .super("INSERT INTO VEK.VEK_BLK_" + std::to_string(column) +
                           " (rasterband_id, rrd_factor, row_nbr, col_nbr, block_data) VALUES (" +
                           std::to_string(band) + ", 0, " + std::to_string(row) + ", " +
                           std::to_string(col) + ", " + data + ")")
                    .ok);
  }

};
VEK_DATABASE_SUITE(RasterTiles);

// Holds a copy of one tile, since the walk reuses a single tile object for all its reads.
struct Seen {
  int band, row, column, length;
  std::vector<unsigned char> data;
};

// Starts a tile query and gathers tiles until a call returns something other than 0, which goes
// out through end. The cap of 100 stops a walk that never finishes; end is then 0 and the caller's
// check for TQ_FINISHED fails. The longest walk expected here has 8 tiles.
std::vector<Seen> walk(TQ_STREAM* s, const TQ_RASCONSTRAINT* constraint, int* end) {
  std::vector<Seen> out;
  EXPECT_EQ(TQ_stream_query_raster_tile(s, constraint), 0);
  TQ_RASTILEINFO* tile = nullptr;
  EXPECT_EQ(TQ_rastileinfo_create(&tile), 0);
  int rc = 0;
  for (int k = 0; k < 100 && (rc = TQ_stream_get_raster_tile(s, tile)) == 0; ++k) {
    // An empty tile has length 0, so the range built from this pointer is empty and nothing is
    // read through it.
    const auto* d = static_cast<const unsigned char*>(tile->pixel_data);
    out.push_back({tile->band_id, tile->row, tile->column, tile->data_length,
                   std::vector<unsigned char>(d, d + tile->data_length)});
  }
  *end = rc;
  // The end of the walk is a lasting state: asking once more must give the same code, not an error
  // or a new round.
  if (rc == TQ_FINISHED) {
    EXPECT_EQ(TQ_stream_get_raster_tile(s, tile), TQ_FINISHED) << "and again";
  }
  TQ_rastileinfo_free(tile);
  return out;
}

TEST_F(RasterTiles, BandsAndTilesOfAStoredRasterThroughTheWalk) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    Setting transport("VEKTRANSPORT", t.setting);
    Connection c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
    const std::string table = std::string(t.name[0] == 'n' ? "RASTILES_NATIVE" : "RASTILES_XDR");
    const unsigned char rgb[6] = {10, 20, 30, 40, 50, 60};
    Made m;
    make_raster(c.c, table, {{"red", rgb}, {"green", nullptr}}, 0, &m);
    ASSERT_FALSE(HasFatalFailure());
    const int32_t column = m.column, raster_id = m.raster_id;
    const int* band_ids = m.bands;
    TQ_RASTERINFO* raster = nullptr;
    ASSERT_EQ(TQ_rasterinfo_create(&raster), 0);
    raster->raster_column_id = column;
    struct Stored {
      int band, row, column, seed;
    };
    const Stored held[] = {{band_ids[0], 0, 0, 1}, {band_ids[0], 1, 1, 2}, {band_ids[1], 0, 1, 3}};
    // Only three of the eight positions get a row in the block table. The other five must still
    // turn up in the walk, as empty tiles.
    for (const Stored& s : held) store(column, s.band, s.row, s.column, stored(encoded(pixels(s.seed))));
    // the column's bands: one block of record pointers, then the records
    {
      TQ_RASBANDINFO** list = nullptr;
      int count = 0;
      ASSERT_EQ(TQ_rasterband_get_info_list(c.c, column, &list, &count), 0);
      ASSERT_EQ(count, 2);
      // The pointers and the records share one allocation: with two bands the first record begins
      // right behind the second pointer. A single free call can therefore release everything.
      EXPECT_EQ(list[0], reinterpret_cast<TQ_RASBANDINFO*>(list + 2));
      EXPECT_EQ(list[1], list[0] + 1);
      // Compares the sum of the ids, because the order in which the server lists the bands is left
      // open.
      EXPECT_EQ(list[0]->band_id + list[1]->band_id, band_ids[0] + band_ids[1]);
      EXPECT_STREQ(list[1]->tag, "BnD");
      EXPECT_EQ(list[1]->connection, c.c);
      TQ_rasterband_free_info_list(count, list);
    }
    // the server counts band 2's statistics from its tiles when asked to
    {
      TQ_RASBANDINFO* band = nullptr;
      ASSERT_EQ(TQ_rasbandinfo_create(&band), 0);
      ASSERT_EQ(TQ_rasterband_get_info_by_id(c.c, column, band_ids[1], band), 0);
      // Only band 2 gets a bin function, and the alter that follows makes the server compute its
      // statistics. It has to happen before the stream reads the band. Band 1 stays without, for
      // the opposite check below.
      ASSERT_EQ(TQ_rasbandinfo_set_bin_function(band, 3, 4, nullptr), 0);
      ASSERT_EQ(TQ_rasterband_alter(c.c, band), 0);
      TQ_rasbandinfo_free(band);
    }

    TQ_STREAM* s = nullptr;
    ASSERT_EQ(TQ_stream_create(c.c, &s), 0);
    // The query takes writable char pointers, so the names are kept in local strings and arrays
    // that outlive the stream's use of them.
    std::string qualified = "VEK." + table;
    char* tables[1] = {qualified.data()};
    TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
    char id_name[] = "ID", ras_name[] = "RAS";
    char* names[2] = {id_name, ras_name};
    ASSERT_EQ(TQ_stream_query(s, 2, names, &construct), 0);
    ASSERT_EQ(TQ_stream_execute(s), 0);
    TQ_RASTILEINFO* early = nullptr;
    ASSERT_EQ(TQ_rastileinfo_create(&early), 0);
    // The query has been executed, but no row has been fetched and no tile query made.
    EXPECT_EQ(TQ_stream_get_raster_tile(s, early), TQ_WRONG_STREAM_MODE) << "no tile query yet";
    TQ_rastileinfo_free(early);
    ASSERT_EQ(TQ_stream_fetch(s), 0);

    // the row's raster: its bands, colour map and statistics come from the server on demand
    TQ_RASTERATTR* attr = nullptr;
    ASSERT_EQ(TQ_rasterattr_create(&attr, 0), 0);
    // Positions count from 1 in the order of the names above: 1 is the integer ID and 2 the
    // raster. The refusal must leave attr usable for the next call.
    EXPECT_EQ(TQ_stream_get_raster(s, 1, attr), TQ_INVALID_COLUMN_TYPE);
    ASSERT_EQ(TQ_stream_get_raster(s, 2, attr), 0);
    int got = 0, w = 0, h = 0, n = 0;
    ASSERT_EQ(TQ_rasterattr_get_raster_id(attr, &got), 0);
    EXPECT_EQ(got, raster_id);
    ASSERT_EQ(TQ_rasterattr_get_rascol_id(attr, &got), 0);
    EXPECT_EQ(got, column) << "the query's raster column id";
    ASSERT_EQ(TQ_rasterattr_get_image_size(attr, &w, &h, &n), 0);
    // Checks three numbers at once: 8 * 100 + 4 * 10 + 2 bands = 842.
    EXPECT_EQ(w * 100 + h * 10 + n, 842);
    ASSERT_EQ(TQ_rasterattr_get_pixel_type(attr, &got), 0);
    EXPECT_EQ(got, 128);
    TQ_RASTERINFO* fetched = nullptr;
    ASSERT_EQ(TQ_rasterattr_get_raster_info(attr, &fetched), 0);
    EXPECT_EQ(fetched->raster_id, raster_id);
    TQ_RASBANDINFO* red = nullptr;
    TQ_RASBANDINFO* green = nullptr;
    ASSERT_EQ(TQ_rasterattr_get_rasterband_info(attr, &red, 1), 0);
    ASSERT_EQ(TQ_rasterattr_get_rasterband_info(attr, &green, 2), 0);
    EXPECT_STREQ(red->band_name, "red");
    EXPECT_EQ(red->connection, c.c);
    // The record knows that a colour map exists without holding it. The pointer stays null until
    // the getter below goes to the server, which it does through the connection kept in the
    // record.
    EXPECT_EQ(TQ_rasbandinfo_has_colormap(red), 1);
    EXPECT_EQ(red->colormap, nullptr) << "not fetched before it is asked for";
    int model = 0, size = 0, count = 0;
    void* entries = nullptr;
    ASSERT_EQ(TQ_rasbandinfo_get_colormap(red, &model, &size, &count, &entries), 0);
    EXPECT_EQ(model, 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::memcmp(entries, rgb, 6), 0);
    // The entries are handed to the caller, who gives them back with the matching free call.
    TQ_rasbandinfo_free_colormap(entries);
    double v = 0;
    EXPECT_EQ(TQ_rasbandinfo_get_stats_min(red, &v), -284) << "band 1 has no statistics";
    ASSERT_EQ(TQ_rasbandinfo_has_stats(green), 1);
    // As with the colour map, has_stats answers from a flag while the statistics are still absent;
    // the next call fetches them.
    EXPECT_EQ(green->stats, nullptr);
    ASSERT_EQ(TQ_rasbandinfo_get_stats_max(green, &v), 0);
    // Band 2 has one stored tile, made with seed 3, so its largest pixel is 3000 + 1799 = 4799.
    // The missing tiles must not count as zeros, or the minimum would not be 3000.
    EXPECT_EQ(v, 3000.0 + 7 * 257) << "the largest pixel of band 2's one tile";
    ASSERT_EQ(TQ_rasbandinfo_get_stats_min(green, &v), 0);
    EXPECT_EQ(v, 3000.0);

    // the walk: every position once, the stored tiles byte for byte, the others empty
    const int b1 = band_ids[0], b2 = band_ids[1];
    // Each expected entry is band id, row, column and seed, with seed 0 for a tile that must be
    // empty. The sizes are compared first because the loop indexes both lists; that ASSERT leaves
    // only the lambda.
    auto expect_walk = [&](const std::vector<Seen>& seen,
                           const std::vector<std::array<int, 4>>& order) {
      ASSERT_EQ(seen.size(), order.size());
      for (std::size_t k = 0; k < order.size(); ++k) {
        const auto& o = order[k];
        EXPECT_EQ(seen[k].band, o[0]) << k;
        EXPECT_EQ(seen[k].row, o[1]) << k;
        EXPECT_EQ(seen[k].column, o[2]) << k;
        if (o[3] == 0) {
          EXPECT_EQ(seen[k].length, 0) << k;
        } else {
          EXPECT_EQ(seen[k].data, pixels(o[3])) << k;
        }
      }
    };
    int end = 0;
    // Without a constraint the walk takes one band after the other and, within a band, row by row:
    // 2 bands of 2 x 2 tiles make 8 positions.
    expect_walk(walk(s, nullptr, &end), {{b1, 0, 0, 1}, {b1, 0, 1, 0}, {b1, 1, 0, 0}, {b1, 1, 1, 2},
                                         {b2, 0, 0, 0}, {b2, 0, 1, 3}, {b2, 1, 0, 0}, {b2, 1, 1, 0}});
    EXPECT_EQ(end, TQ_FINISHED);
    TQ_RASCONSTRAINT* together = nullptr;
    ASSERT_EQ(TQ_rasconstraint_create(&together), 0);
    // Interleave 0 changes the order, not the set: both bands of a position come before the next
    // position.
    ASSERT_EQ(TQ_rasconstraint_set_interleave(together, 0), 0);
    expect_walk(walk(s, together, &end), {{b1, 0, 0, 1}, {b2, 0, 0, 0}, {b1, 0, 1, 0}, {b2, 0, 1, 3},
                                          {b1, 1, 0, 0}, {b2, 1, 0, 0}, {b1, 1, 1, 2}, {b2, 1, 1, 0}});
    EXPECT_EQ(end, TQ_FINISHED);
    // one band and a window; then kept by the stream for a query without a constraint
    const int second_band[1] = {2};
    ASSERT_EQ(TQ_rasconstraint_set_bands(together, 1, second_band), 0);
    // The window is in tiles, given as first column, first row, last column, last row, both ends
    // included. 1, 0, 1, 1 is column 1 in rows 0 and 1, so two tiles of the one chosen band
    // remain.
    ASSERT_EQ(TQ_rasconstraint_set_envelope(together, 1, 0, 1, 1), 0);
    ASSERT_EQ(TQ_stream_set_raster_constraint(s, together), 0);
    // The null constraint now means the one set on the stream, where the first walk with null had
    // no limits at all.
    expect_walk(walk(s, nullptr, &end), {{b2, 0, 1, 3}, {b2, 1, 1, 0}});
    EXPECT_EQ(end, TQ_FINISHED);
    // a window past the grid
    ASSERT_EQ(TQ_rasconstraint_set_envelope(together, 0, 0, 2, 1), 0);
    // The grid has columns 0 and 1, so a last column of 2 lies outside. Setting the window
    // succeeds, since the constraint does not know the grid; the query, which has the raster at
    // hand, refuses it.
    EXPECT_EQ(TQ_stream_query_raster_tile(s, together), TQ_INVALID_ENVELOPE);
    TQ_RASTILEINFO* after = nullptr;
    ASSERT_EQ(TQ_rastileinfo_create(&after), 0);
    EXPECT_EQ(TQ_stream_get_raster_tile(s, after), TQ_WRONG_STREAM_MODE)
        << "a refused query leaves no walk";
    TQ_rastileinfo_free(after);
    TQ_rasconstraint_free(together);

    // past the last row: no row, no tiles
    EXPECT_EQ(TQ_stream_fetch(s), TQ_FINISHED);
    EXPECT_EQ(TQ_stream_query_raster_tile(s, nullptr), TQ_WRONG_STREAM_MODE);
    TQ_rasterattr_free(attr);
    TQ_stream_free(s);

    // adding and dropping a band have no server side
    TQ_RASBANDINFO* band = nullptr;
    ASSERT_EQ(TQ_rasbandinfo_create(&band), 0);
    ASSERT_EQ(TQ_rasterband_get_info_by_id(c.c, column, b1, band), 0);
    raster->raster_id = raster_id;
    // Band and raster belong together here, so TQ_REFUSED is the answer to the operation itself.
    // With a different raster id in the band, the next call fails earlier, on the mismatch.
    EXPECT_EQ(TQ_raster_add_band(c.c, raster, band), TQ_REFUSED);
    band->raster_id = raster_id + 1;
    EXPECT_EQ(TQ_raster_drop_band(c.c, raster, band), TQ_INVALID_RASTER_NUMBER);
    TQ_rasbandinfo_free(band);
    TQ_rasterinfo_free(raster);
    // Deleted before its table, so that the column's own tables and its registration go as well
    // and the next pass starts afresh.
    ASSERT_EQ(TQ_rastercolumn_delete(c.c, table.c_str(), "RAS"), 0);
    EXPECT_EQ(TQ_table_delete(c.c, table.c_str()), 0);
  }
}

// Tiles stored deflated come back inflated and in memory order.
TEST_F(RasterTiles, CompressedTilesAreInflated) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  Made m;
  make_raster(c.c, "RASZIP", {{"zipped", nullptr}}, 1, &m);
  // Without this check a failed setup would go on to store a tile with ids still at 0.
  ASSERT_FALSE(HasFatalFailure());
  // One value throughout, so that the deflated tile is smaller than the tile itself.
  std::vector<unsigned char> memory;
  // Eight pixels of 0x1234, low byte first: 16 bytes, the size of one tile.
  for (int k = 0; k < 8; ++k) memory.insert(memory.end(), {0x34, 0x12});
  const std::vector<unsigned char> plain = encoded(memory);
  // compressBound gives the largest size the result can take. n goes in as that capacity and comes
  // out as the real length, to which the buffer is then cut.
  std::vector<unsigned char> zipped(compressBound(static_cast<uLong>(plain.size())));
  uLongf n = static_cast<uLongf>(zipped.size());
  ASSERT_EQ(compress(zipped.data(), &n, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
  zipped.resize(n);
  // Stored at row 1, column 0, so that the tile does not come first and its position is tested
  // too.
  store(m.column, m.bands[0], 1, 0, stored(zipped));

  TQ_STREAM* s = nullptr;
  ASSERT_EQ(TQ_stream_create(c.c, &s), 0);
  std::string qualified = "VEK.RASZIP";
  char* tables[1] = {qualified.data()};
  TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
  char ras_name[] = "RAS";
  char* names[1] = {ras_name};
  ASSERT_EQ(TQ_stream_query(s, 1, names, &construct), 0);
  ASSERT_EQ(TQ_stream_execute(s), 0);
  ASSERT_EQ(TQ_stream_fetch(s), 0);
  int end = 0;
  const std::vector<Seen> seen = walk(s, nullptr, &end);
  EXPECT_EQ(end, TQ_FINISHED);
  TQ_stream_free(s);
  // One band gives four positions. The third, index 2, is row 1, column 0, hence 1 * 10 + 0 = 10.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].length, 0);
  EXPECT_EQ(seen[2].row * 10 + seen[2].column, 10);
  // Compares with the pixels as they were before encoding, so both steps are covered: inflating to
  // the full 16 bytes and swapping each pair back.
  EXPECT_EQ(seen[2].data, memory);
  ASSERT_EQ(TQ_rastercolumn_delete(c.c, "RASZIP", "RAS"), 0);
  EXPECT_EQ(TQ_table_delete(c.c, "RASZIP"), 0);
}

}  // namespace

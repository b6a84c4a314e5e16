// LAYERS and GEOMETRY_COLUMNS rows through the stored package, the mapping of the package's
// errors, spatial references kept in step with a layer's coordinate reference, the srid
// finders (two sessions at once among them), and layer statistics counted by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/layer/layer_rows.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_layer_tables.h"
#include "vek/db_log.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::SessionPtr;
using vek::test::open_owner_session;
using namespace vek::test::layers;

// A flag word is a sum of shape bits, so the table mixes single bits, pairs and bits that must not
// count. The multipart bit 0x40000 adds 6 to the code of a single shape: 2 gives 1 and 2 | 0x40000
// gives 7, 0x10 gives 5 and 0x10 | 0x40000 gives 11. Two different shapes, as in 2 | 4, fall back
// to 6, the collection. Bit 1 beside a real shape changes nothing, and a storage bit alone gives
// 0.
TEST(GeometryType, ShapeBitsToOpenGisCodes) {
  const struct {
    int32_t flags;
    int32_t type;
  } cases[] = {{0, 0},           {1, 0},           {2, 1},    {2 | 0x40000, 7}, {4, 3},
               {8 | 0x40000, 9}, {0x10, 5},        {0x10 | 0x40000, 11},      {2 | 4, 6},
               {1 | 0x10, 5},    {2 | 8 | 0x10, 6}, {0x1000000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(db_layer_geometry_type(c.flags), c.type);
  }
}

// Each test opens its own session, so an open transaction or a stored error never passes from one
// test to the next. Committed rows do stay behind, which is why the tests use layer ids of their
// own.
class LayerRows : public ::testing::Test {
 protected:
  void SetUp() override {
    gis_ = Instance::get().gis();
    session_ = open_owner_session(vek::test::host_config(0, 5));
    ASSERT_TRUE(session_);
  }
  // Reads the error last stored in the session, so it has to be evaluated before another call on
  // session_ replaces it. Streamed into an assertion, it runs only when that assertion fails.
  std::string err() const {
    const TQ_ERROR e = DB_instance_get_xerr(session_.get());
    return std::string(e.message) + " / " + e.message2;
  }
  std::string gis_;
  SessionPtr session_;
};
VEK_DATABASE_SUITE(LayerRows);

TEST_F(LayerRows, InsertUpdateRenameDeleteThroughThePackage) {
  Layer layer(41, 0x1000000 | 0x10, gis_, "  ROADS \t");
  // The text has to be in the coordinate reference before the insert, because the insert finds or
  // numbers the srid from it.
  std::strcpy(layer.info.coordref->srtext, "PROJCS[\"rows\"]");
  layer.info.envelope = TQ_ENVELOPE{1, 2, 3, 4};
  ASSERT_EQ(DB_sp_layers_def_insert(session_.get(), &layer.info), 0) << err();
  // one() is not given session_, so the new rows are committed before they are read back.
  db_commit(session_.get());
  // The blanks and the tab around ROADS are trimmed away, and eflags is 0x1000000 | 0x10, that is
  // 16777216 + 16 = 16777232. The coalesce calls are needed because a null in a concatenation
  // would turn the whole text into null.
  EXPECT_EQ(one("SELECT table_name || '|' || owner || '|' || eflags || '|' || "
                "coalesce(description, 'null') || '|' || coalesce(layer_config, 'null') FROM "
                "vek.layers WHERE layer_id = 41"),
            "ROADS|" + gis_ + "|16777232|null|null");
  // The same insert also writes the GEOMETRY_COLUMNS row. It is reached through the srid and the
  // owner, and its geometry type 5 is what the shape bit 0x10 maps to.
  EXPECT_EQ(one("SELECT g_table_name || '|' || storage_type || '|' || geometry_type || '|' || "
                "coalesce(coord_dimension::text, 'null') FROM vek.geometry_columns g JOIN "
                "vek.layers l ON l.srid = g.srid AND g.f_table_schema = l.owner WHERE "
                "l.layer_id = 41"),
            "F41|1|5|null");
  const std::string srid = one("SELECT srid FROM vek.layers WHERE layer_id = 41");
  EXPECT_EQ(one("SELECT srtext FROM vek.spatial_references WHERE srid = " + srid),
            "PROJCS[\"rows\"]");

  // The only user of its srid: the text is rewritten in place.
  std::strcpy(layer.info.coordref->srtext, "PROJCS[\"rows 2\"]");
  std::strcpy(layer.info.description, "roads of the county");
  ASSERT_EQ(DB_sp_layers_def_update(session_.get(), &layer.info), 0) << err();
  db_commit(session_.get());
  // The unchanged srid shows that the reference kept its row. The next query then shows that this
  // very row carries the new text.
  EXPECT_EQ(one("SELECT srid || '|' || description FROM vek.layers WHERE layer_id = 41"),
            srid + "|roads of the county");
  EXPECT_EQ(one("SELECT srtext FROM vek.spatial_references WHERE srid = " + srid),
            "PROJCS[\"rows 2\"]");

  // Only the id and the envelope are passed, so layer.info still holds the old extent 1, 2, 3, 4.
  // Reading back minx 5 and maxy 8 checks the first and the last of the four values.
  ASSERT_EQ(DB_sp_layers_def_update_extent(session_.get(), 41, TQ_ENVELOPE{5, 6, 7, 8}), 0)
      << err();
  // The new name is given in lower case and stored as STREETS. This call and the one before it
  // share the commit that follows.
  ASSERT_EQ(DB_sp_layers_def_change_table_name(session_.get(), 41, "streets"), 0) << err();
  db_commit(session_.get());
  EXPECT_EQ(one("SELECT minx || ',' || maxy || '|' || table_name FROM vek.layers WHERE "
                "layer_id = 41"),
            "5,8|STREETS");
  ASSERT_EQ(DB_sp_layers_def_delete(session_.get(), 41), 0) << err();
  db_commit(session_.get());
  EXPECT_EQ(one("SELECT count(*) FROM vek.layers WHERE layer_id = 41"), "0");
}

// Three kinds of failure are told apart: the package's own errors and application errors become
// product codes with dbms_code 0, while a plain database error stays TQ_DBMS_ERROR and keeps its
// SQLCODE. The message names the procedure that was called.
TEST_F(LayerRows, PackageErrorsComeBackMapped) {
  // A layer id that does not exist: the package raises its row-not-found error.
  Layer missing(4242, 0x1000000, gis_);
  EXPECT_EQ(DB_sp_layers_def_update(session_.get(), &missing.info), TQ_ROW_NOT_FOUND);
  TQ_ERROR e = DB_instance_get_xerr(session_.get());
  EXPECT_EQ(e.dbms_code, 0);
  EXPECT_STREQ(e.message, "Error executing stored procedure vek.layers_util.update_layer");
  // The second message carries the package's own text, which has to name the layer id that was
  // looked for.
  EXPECT_NE(std::string(e.message2).find("4242"), std::string::npos) << e.message2;

  // An application error from a trigger on LAYERS: -20021 is the product code -21.
  ASSERT_EQ(db_sda_execute_immediate(
                session_.get(),
                "CREATE OR REPLACE TRIGGER layers_busy BEFORE UPDATE ON layers FOR EACH ROW "
                "BEGIN raise_application_error (-20021, 'layer busy'); END;",
                0, DB_EXEC_DDL),
            0);
  Layer busy(43, 0x1000000, gis_, "BUSY");
  // A row trigger fires only for rows the update touches. Without this row the update would end in
  // the row-not-found error and never reach the trigger.
  busy.register_row();
  EXPECT_EQ(DB_sp_layers_def_update(session_.get(), &busy.info), TQ_LAYER_INUSE);
  e = DB_instance_get_xerr(session_.get());
  EXPECT_EQ(e.dbms_code, 0);
  // While it exists the trigger refuses every update of LAYERS, also those of other tests, so it
  // is dropped as soon as its error has been checked.
  ASSERT_EQ(db_sda_execute_immediate(session_.get(), "DROP TRIGGER layers_busy", 0, DB_EXEC_DDL),
            0);

  // A duplicate layer id: SQLCODE -1 stays a DBMS error with its code.
  EXPECT_EQ(DB_sp_layers_def_insert(session_.get(), &busy.info), TQ_DBMS_ERROR);
  e = DB_instance_get_xerr(session_.get());
  EXPECT_EQ(e.dbms_code, -1);
  EXPECT_STREQ(e.message, "Error executing stored procedure vek.layers_util.insert_layer");
  db_rollback(session_.get());

  // A blank table name is refused before anything is written.
  Layer blank(44, 0x1000000, gis_, " \t ");
  // The name holds only blanks and a tab, the characters trimmed from ROADS in the insert test, so
  // nothing is left of it.
  EXPECT_EQ(DB_sp_layers_def_insert(session_.get(), &blank.info), TQ_INVALID_LAYER_NAME);
}

TEST_F(LayerRows, ASridSharedWithARasterColumnMovesInsteadOfBeingRewritten) {
  Layer layer(45, 0x1000000, gis_, "SHARED");
  std::strcpy(layer.info.coordref->srtext, "GEOGCS[\"shared\"]");
  ASSERT_EQ(DB_sp_layers_def_insert(session_.get(), &layer.info), 0) << err();
  db_commit(session_.get());
  const std::string srid = one("SELECT srid FROM vek.layers WHERE layer_id = 45");
  // The raster column becomes a second user of the layer's srid. With the layer as the only user,
  // the update below would rewrite the text in place.
  super("INSERT INTO vek.raster_columns (rastercolumn_id, owner, table_name, raster_column, "
        "cdate, minimum_id, base_rastercolumn_id, rastercolumn_mask, srid) VALUES (45, '" + gis_ +
        "', 'IMAGES', 'RASTER', 0, 1, 0, 0, " + srid + ")");
  std::strcpy(layer.info.coordref->srtext, "GEOGCS[\"moved\"]");
  ASSERT_EQ(DB_sp_layers_def_update(session_.get(), &layer.info), 0) << err();
  db_commit(session_.get());
  const std::string moved = one("SELECT srid FROM vek.layers WHERE layer_id = 45");
  EXPECT_NE(moved, srid);
  // The old row has to keep its text, since the raster column still refers to it. Only the layer
  // moves to the new srid.
  EXPECT_EQ(one("SELECT srtext FROM vek.spatial_references WHERE srid = " + srid),
            "GEOGCS[\"shared\"]");
  EXPECT_EQ(one("SELECT srtext FROM vek.spatial_references WHERE srid = " + moved),
            "GEOGCS[\"moved\"]");
  super("DELETE FROM vek.raster_columns WHERE rastercolumn_id = 45");
}

// db_select_srid only looks, while db_sp_find_srid and db_find_srid also number a new row when
// nothing matches. The layers are never inserted; they serve only to hold a coordinate reference.
TEST_F(LayerRows, SridFindersMatchExactlyAndNumberFromTheLargest) {
  Layer a(0, 0, gis_);
  Layer b(0, 0, gis_);
  a.info.coordref->srtext[0] = '\0';  // stored and matched as UNKNOWN
  SgCoordRefSetXY(a.info.coordref, 1.0, 2.0, 1000.0);
  // The next double above 1000 is larger by about 1.1e-13. It takes 17 significant digits to tell
  // the two apart, so units passed or stored with fewer would match the wrong row.
  SgCoordRefSetXY(b.info.coordref, 1.0, 2.0, std::nextafter(1000.0, 2000.0));
  // Taken before anything is added, since the new srid is expected to be this value plus one.
  // std::stoi needs a number here, so the table must already hold a row.
  const std::string before = one("SELECT max(srid) FROM vek.spatial_references");
  int32_t first = 0, again = 0, other = 0, plain = 0;
  // The lookup alone fails on an unknown reference and leaves the table as it was, so the finder
  // in the next step still numbers from the old maximum.
  ASSERT_EQ(db_select_srid(session_.get(), a.info.coordref, &first), TQ_FAILURE);
  ASSERT_EQ(db_sp_find_srid(session_.get(), a.info.coordref, &first), 0) << err();
  db_commit(session_.get());
  EXPECT_EQ(std::to_string(first), std::to_string(std::stoi(before) + 1));
  EXPECT_EQ(one("SELECT srtext FROM vek.spatial_references WHERE srid = " +
                std::to_string(first)),
            "UNKNOWN");
  ASSERT_EQ(db_sp_find_srid(session_.get(), a.info.coordref, &again), 0);
  EXPECT_EQ(again, first);
  // The last bit of the units makes another reference.
  ASSERT_EQ(db_find_srid(session_.get(), b.info.coordref, &other), 0) << err();
  EXPECT_EQ(other, first + 1);
  // The other finder must arrive at the same row, although a row with a larger srid has been added
  // since.
  ASSERT_EQ(db_find_srid(session_.get(), a.info.coordref, &plain), 0);
  EXPECT_EQ(plain, first);
}

TEST_F(LayerRows, TwoSessionsFindingTheSameNewSridGetOneRow) {
  Layer layer(0, 0, gis_);
  std::strcpy(layer.info.coordref->srtext, "PROJCS[\"race\"]");
  SgCoordRefSetXY(layer.info.coordref, 3.0, 4.0, 500.0);
  int32_t first = 0;
  // The first session finds nothing, numbers a row and holds the table locked.
  ASSERT_EQ(db_sp_find_srid(session_.get(), layer.info.coordref, &first), 0) << err();
  SessionPtr second = open_owner_session(vek::test::host_config(0, 5));
  int32_t found = 0;
  // Starts at -1 so that a call that never ran cannot be taken for a success.
  int second_rc = -1;
  // The call blocks, so it needs a thread of its own. The lambda captures by reference, hence
  // found and second_rc may be read only after the join, and the session and the layer must
  // outlive the thread.
  std::thread t([&] { second_rc = db_sp_find_srid(second.get(), layer.info.coordref, &found); });
  // The second session waits for the lock; once the first commits it finds that row.
  vek::test::eventually([] {
    // A lock request not yet granted on this table proves that the second session is really
    // queued. Committing earlier could let it start after the row was visible, and the race would
    // not be tested.
    return one("SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = "
               "'vek.spatial_references'::regclass") != "0";
  });
  db_commit(session_.get());
  t.join();
  db_commit(second.get());
  EXPECT_EQ(second_rc, 0);
  EXPECT_EQ(found, first);
  EXPECT_EQ(one("SELECT count(*) FROM vek.spatial_references WHERE srtext = 'PROJCS[\"race\"]'"),
            "1");
}

// The feature table is filled by hand with one row for each of the nine known entity codes and one
// with code 77. A multipart code is the single code plus 256, as in 1 and 257 or 8 and 264.
TEST_F(LayerRows, StatisticsCountTheNineEntityCodesAndTotalAnUnknownOne) {
  Layer layer(46, 0x1000000, gis_, "COUNTED");
  layer.register_row();
  Layer empty(47, 0x1000000, gis_, "EMPTY");
  empty.register_row();
  const std::string schema = Instance::get().gis_lower();
  for (const char* t : {"f46", "f47"})
    super("CREATE TABLE " + schema + "." + t + " (fid integer, numofpts integer, entity "
          "smallint, eminx float8, eminy float8, emaxx float8, emaxy float8, area float8, len "
          "float8)");
  super("GRANT SELECT ON " + schema + ".f46, " + schema + ".f47 TO vek");
  // The layer is read through the layer cache, which wants SELECT on its business table.
  for (const char* t : {"counted", "empty"}) {
    super("CREATE TABLE " + schema + "." + t + " (objectid integer)");
    super("GRANT SELECT ON " + schema + "." + t + " TO vek");
  }
  // fid, entity, points, envelope, area, length.
  const char* rows[] = {"1, 0, 0, 5, 5, 5, 5, 0, 0",       "2, 1, 1, 1, 1, 1, 1, 0, 0",
                        "3, 257, 3, 0, 2, 3, 4, 0, 0",     "4, 2, 2, 0, 0, 9, 9, 0, 12",
                        "5, 258, 4, 1, 1, 2, 2, 0, 2",     "6, 4, 2, 2, 2, 3, 3, 0, 1",
                        "7, 260, 5, 3, 3, 4, 4, 0, 3",     "8, 8, 5, -1, 0, 1, 1, 10, 4",
                        "9, 264, 9, 0, -2, 1, 1, 30, 8",   "10, 77, 1000, -99, -99, 99, 99, 99, 99"};
  // The row texts give the entity before the point count, the reverse of the table's column order,
  // so the insert has to name its columns.
  for (const char* r : rows)
    super("INSERT INTO " + schema + ".f46 (fid, entity, numofpts, eminx, eminy, emaxx, emaxy, "
          "area, len) VALUES (" + std::string(r) + ")");
  LAYER_STATS s{};
  ASSERT_EQ(DB_layer_get_stats(session_.get(), 46, &s), 0) << err();
  EXPECT_EQ(s.layer_id, 46);
  const int32_t counts[] = {s.nil_count,  s.point_count,      s.multipoint_count,
                            s.line_count, s.multiline_count,  s.simple_line_count,
                            s.multi_simple_line_count, s.area_count, s.multi_area_count};
  for (int32_t c : counts) EXPECT_EQ(c, 1);
  // Nine known rows and the one with code 77. That row's 1000 points, its envelope of 99 and its
  // area and length must not show in the figures below.
  EXPECT_EQ(s.total_count, 10);
  EXPECT_EQ(s.min_fid, 1);
  EXPECT_EQ(s.max_fid, 10);  // the unknown row counts in the ids and the total only
  EXPECT_EQ(s.min_points, 0);
  EXPECT_EQ(s.max_points, 9);
  // Each bound comes from a known row: -1 from fid 8, -2 from fid 9, and both 9s from fid 4.
  EXPECT_DOUBLE_EQ(s.envelope.minx, -1);
  EXPECT_DOUBLE_EQ(s.envelope.miny, -2);
  EXPECT_DOUBLE_EQ(s.envelope.maxx, 9);
  EXPECT_DOUBLE_EQ(s.envelope.maxy, 9);
  // The smallest area is 10, not 0, because points and lines with area 0 are left out. In the same
  // way the smallest length is the 1 of fid 6 and not the 0 of the points.
  EXPECT_DOUBLE_EQ(s.min_area, 10);
  EXPECT_DOUBLE_EQ(s.max_area, 30);
  EXPECT_DOUBLE_EQ(s.min_length, 1);
  EXPECT_DOUBLE_EQ(s.max_length, 12);
  // The sums run over the known rows only but are divided by the full total of 10. The points are
  // 0+1+3+2+4+2+5+5+9 = 31, the areas 10+30 = 40 and the lengths 12+2+1+3+4+8 = 30.
  EXPECT_DOUBLE_EQ(s.average_points, 31.0 / 10);
  EXPECT_DOUBLE_EQ(s.average_area, 40.0 / 10);
  EXPECT_DOUBLE_EQ(s.average_length, 30.0 / 10);

  LAYER_STATS none{};
  // A value set beforehand shows that the call really writes 0 for a layer without features and
  // does not just leave the field alone.
  none.min_area = 5;
  ASSERT_EQ(DB_layer_get_stats(session_.get(), 47, &none), 0) << err();
  EXPECT_EQ(none.layer_id, 47);
  // Minimum and maximum over no rows are null in SQL, and they have to arrive as 0 here.
  EXPECT_EQ(none.total_count + none.min_fid + none.max_fid + none.min_points, 0);
  EXPECT_EQ(none.min_area, 0.0);
  EXPECT_EQ(none.min_length, 0.0);
  EXPECT_EQ(none.envelope.minx, 0.0);
  EXPECT_EQ(none.envelope.maxx, 0.0);
}

TEST_F(LayerRows, StatisticsOfTheFeaturesAQueryAndALogFileSelect) {
  Layer layer(48, 0x1000000, gis_, "PICKED");
  layer.register_row();
  const std::string schema = Instance::get().gis_lower();
  super("CREATE TABLE " + schema + ".f48 (fid integer, numofpts integer, entity smallint, eminx "
        "float8, eminy float8, emaxx float8, emaxy float8, area float8, len float8)");
  super("CREATE TABLE " + schema + ".picked (objectid integer, shape integer, kind integer)");
  super("GRANT SELECT ON " + schema + ".f48, " + schema + ".picked TO vek");
  for (int fid = 1; fid <= 6; ++fid) {
    const std::string f = std::to_string(fid);
    // Every feature is a point (entity 1) from 0,0 to fid,fid, so the point count must equal the
    // total in each case.
    super("INSERT INTO " + schema + ".f48 VALUES (" + f + ", " + f + ", 1, 0, 0, " + f + ", " + f +
          ", 0, 0)");
    // Row ids are 100 above the fids, so fid 5 is row 105 with kind 1. If a log of row ids were
    // read as fids, it would match nothing.
    super("INSERT INTO " + schema + ".picked VALUES (" + std::to_string(100 + fid) + ", " + f +
          ", " + std::to_string(fid % 2) + ")");
  }
  // Creates the log tables that the next insert fills, so it has to come first.
  DB_log_system_tables_create(session_.get());
  super("INSERT INTO vek.vek_logfile_data (logfile_data_id, vek_row_id) VALUES (77, 2), (77, 3), "
        "(77, 3), (78, 105), (78, 106)");
  std::string qualified = gis_ + ".PICKED";
  // The construct takes plain char pointers, so the name and the where clause live in writable
  // buffers that must outlast every call using them.
  char* tables[1] = {qualified.data()};
  char where[] = "where kind = 1";
  TQ_SQL_CONSTRUCT query{1, tables, where};
  TQ_LOGINFO fids{};
  std::snprintf(fids.name, sizeof fids.name, "VEK.PICKS");
  fids.logfile_data_id = 77;
  // The flag tells how the logged ids are to be read: as fids here, as row ids of the business
  // table in the copy below.
  fids.flags = TQ_LOG_LAYER_FIDS;
  TQ_LOGINFO rows = fids;
  rows.logfile_data_id = 78;
  rows.flags = TQ_LOG_TABLE_ROWIDS;
  // Row ids lead to features only through the business table, so the registration has to name its
  // owner, table and row id column. A log of fids does without it.
  std::snprintf(rows.registration.owner, sizeof rows.registration.owner, "%s", gis_.c_str());
  std::snprintf(rows.registration.table_name, sizeof rows.registration.table_name, "PICKED");
  std::snprintf(rows.registration.rowid_column, sizeof rows.registration.rowid_column,
                "OBJECTID");
  struct Case {
    const TQ_SQL_CONSTRUCT* query;
    const TQ_LOGINFO* log;
    int32_t total, min_fid, max_fid;
  } cases[] = {
      {nullptr, nullptr, 6, 1, 6},  // every feature
      {&query, nullptr, 3, 1, 5},   // kind 1: the odd fids
      {nullptr, &fids, 2, 2, 3},    // the log's fids, each once
      {&query, &fids, 1, 3, 3},     // both
      {nullptr, &rows, 2, 5, 6},    // the log's row ids of the business table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.min_fid));
    LAYER_STATS s{};
    ASSERT_EQ(DB_layer_get_stats_by_logfile(session_.get(), 48, c.query, nullptr, c.log, &s), 0)
        << err();
    EXPECT_EQ(s.total_count, c.total);
    EXPECT_EQ(s.min_fid, c.min_fid);
    EXPECT_EQ(s.max_fid, c.max_fid);
    EXPECT_EQ(s.point_count, c.total);
  }
  // A where clause that is not one balanced expression never reaches the statement.
  char unbalanced[] = "kind = 1) OR (1 = 1";
  // The clause has one closing and one opening parenthesis, so counting them finds nothing wrong;
  // it is the order that gives it away. Put inside parentheses it would read (kind = 1) OR (1 = 1)
  // and select every feature.
  TQ_SQL_CONSTRUCT bad{1, tables, unbalanced};
  LAYER_STATS s{};
  EXPECT_EQ(DB_layer_get_stats_by_logfile(session_.get(), 48, &bad, nullptr, nullptr, &s),
            TQ_INVALID_ARGUMENT);
}

}  // namespace

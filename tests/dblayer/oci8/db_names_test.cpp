// Derived object names: every builder as one table, the parsers and comparisons, quoting,
// the refusal of buffers that are too small, and the layer-based names read from LAYERS.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "tests/support/db_host.h"
#include "vek/db_dbms.h"
#include "vek/db_instance.h"
#include "vek/db_names.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;

// Checks how names of database objects are built, parsed, compared and quoted. Most of the plain
// functions run without a session, and the builders go through one table in which each is reduced
// to a call with a buffer and its size. SessionNames opens a session, whose user becomes the owner
// when a name gives none. LayerNames adds rows to LAYERS, because there the name depends on the
// layer's storage kind, and covers what comes back when the row is missing.
struct BuilderCase {
  const char* label;
  std::function<int(char*, std::size_t)> build;
  const char* expected;
};

// Fills a record in memory, so the builders that take one need no LAYERS row. Fields not set here
// stay zero, and the column is SHAPE for all.
TQ_LAYERINFO layer_record(int32_t id, int32_t flags, const char* owner, const char* table) {
  TQ_LAYERINFO layer{};
  layer.layer_id = id;
  layer.layer_flags = flags;
  vek::db::store(layer.owner, sizeof layer.owner, owner);
  vek::db::store(layer.table_name, sizeof layer.table_name, table);
  vek::db::store(layer.spatial_column, sizeof layer.spatial_column, "SHAPE");
  return layer;
}

TEST(DerivedNames, EveryBuilderMakesItsPattern) {
  // The two records differ in their flags alone. The extra bit 0x2 beside the storage bit must not
  // disturb the choice of the F12 pattern, while the normalized record takes its name from the
  // table: ROADS_SDOGEOM.
  const TQ_LAYERINFO blob = layer_record(12, DB_STORAGE_BLOB | 0x2, "GIS", "ROADS");
  const TQ_LAYERINFO normalized = layer_record(12, DB_STORAGE_NORMALIZED, "GIS", "ROADS");
  // Functions that already take just a buffer and a size go in directly; the lambdas fix the other
  // arguments. For the feature table the last argument 1 asks for the owner in front. Cases that
  // expect an empty text still return 0, so a caller has to look at the buffer and not at the
  // code.
  const BuilderCase cases[] = {
      {"layers", [](char* b, std::size_t n) { return db_layers_table_name(nullptr, b, n); },
       "VEK.LAYERS"},
      {"geometry columns", db_geometry_columns_table_name, "VEK.GEOMETRY_COLUMNS"},
      {"metadata", db_metadata_table_name, "VEK.METADATA"},
      {"locators", db_locators_table_name, "VEK.LOCATORS"},
      {"raster columns", db_raster_columns_table_name, "VEK.RASTER_COLUMNS"},
      {"spatial references",
       [](char* b, std::size_t n) { return db_spatial_references_table_name(nullptr, b, n); },
       "VEK.spatial_references"},
      {"feature table qualified",
       [&](char* b, std::size_t n) { return db_layer_feature_table_name(&blob, b, n, 1); },
       "GIS.F12"},
      {"feature table bare",
       [&](char* b, std::size_t n) { return db_layer_feature_table_name(&blob, b, n, 0); },
       "F12"},
      {"normalized feature table",
       [&](char* b, std::size_t n) { return db_layer_feature_table_name(&normalized, b, n, 1); },
       "GIS.ROADS_SDOGEOM"},
      {"normalized has no bare feature table",
       [&](char* b, std::size_t n) { return db_layer_feature_table_name(&normalized, b, n, 0); },
       ""},
      {"no layer record",
       [](char* b, std::size_t n) { return db_layer_feature_table_name(nullptr, b, n, 1); }, ""},
      {"shape index", [](char* b, std::size_t n) { return db_shape_index_name(12, "GIS", b, n); },
       "GIS.A12_IX1"},
      {"shape index bare",
       [](char* b, std::size_t n) { return db_shape_index_name(12, nullptr, b, n); }, "A12_IX1"},
      {"layer qualified",
       [&](char* b, std::size_t n) { return db_layer_qualified_name(&blob, b, n); }, "GIS.ROADS"},
      {"adds", [](char* b, std::size_t n) { return db_adds_table_name(7, "GIS", b, n); },
       "GIS.A7"},
      {"deletes", [](char* b, std::size_t n) { return db_deletes_table_name(7, nullptr, b, n); },
       "D7"},
      {"equivalence",
       [](char* b, std::size_t n) { return db_equivalence_table_name(7, "GIS", b, n); },
       "GIS.E7"},
      {"row locks", [](char* b, std::size_t n) { return db_row_lock_table_name(7, nullptr, b, n); },
       "L7"},
      {"adds row-id index",
       [](char* b, std::size_t n) { return db_adds_rowid_index_name(7, nullptr, b, n); },
       "A7_ROWID_IX1"},
      {"adds state index",
       [](char* b, std::size_t n) { return db_adds_state_index_name(7, nullptr, b, n); },
       "A7_VEK_STATE_ID"},
      {"row-id index",
       [](char* b, std::size_t n) { return db_rowid_index_name(7, "GIS", b, n); },
       "GIS.R7_VEK_ROWID_UK"},
      {"insert trigger", [](char* b, std::size_t n) { return db_imv_trigger_name(7, 0, b, n); },
       "V7_INSERT"},
      {"delete trigger", [](char* b, std::size_t n) { return db_imv_trigger_name(7, 1, b, n); },
       "V7_DELETE"},
      {"update trigger", [](char* b, std::size_t n) { return db_imv_trigger_name(7, 2, b, n); },
       "V7_UPDATE"},
      {"tile table of a record",
       [](char* b, std::size_t n) { return db_rascol_blk_table_name("GIS", 3, b, n); },
       "GIS.VEK_BLK_3"},
      {"tile index", [](char* b, std::size_t n) { return db_blk_index_name(3, b, n); },
       "VEK_BLK_3_UK"},
      {"qualify", [](char* b, std::size_t n) { return db_qualify_name("GIS", "ROADS", b, n); },
       "GIS.ROADS"},
      {"twin of a long index name",
       [](char* b, std::size_t n) {
         // The 36 characters are cut to 28 before "_a" is added, which gives 30, the classic
         // length limit of an Oracle identifier.
         return db_adds_index_name("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", b, n);
       },
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ01_a"},
      {"twin of an empty name",
       [](char* b, std::size_t n) { return db_adds_index_name("", b, n); }, ""},
  };
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Filled beforehand, so the cases that expect an empty text prove that the builder cleared the
    // buffer.
    char buffer[DB_NAME_SIZE] = "unchanged";
    EXPECT_EQ(c.build(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST(DerivedNames, DeletesIndexesComeInPairsAndOtherTriggerKindsLeaveTheBuffer) {
  char first[32];
  char second[32];
  // One size serves both buffers, so they must be equally large.
  ASSERT_EQ(db_deletes_index_names(7, nullptr, first, second, sizeof first), 0);
  EXPECT_STREQ(first, "D7_IDX1");
  EXPECT_STREQ(second, "D7_IDX2");
  char buffer[32] = "kept";
  // Kinds 0, 1 and 2 are insert, delete and update. Any other kind tried here, 3, returns 0 and
  // writes nothing, so the caller keeps what was in the buffer.
  EXPECT_EQ(db_imv_trigger_name(7, 3, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "kept");
}

TEST(DerivedNames, BuffersTooSmallAreRefusedNotOverrun) {
  char buffer[12];
  // Filled without a terminator, so that any byte written past the offered size can be seen.
  std::memset(buffer, 'x', sizeof buffer);
  // "GIS.R7_VEK_ROWID_UK" needs 20 bytes; only 8 are offered, the rest must stay untouched.
  EXPECT_EQ(db_rowid_index_name(7, "GIS", buffer, 8), TQ_TEXT_BUFFER_TOO_SMALL);
  // A refused name leaves an empty string, not the part that would have fitted. Index 8 is the
  // first byte beyond the 8 offered.
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[8], 'x');
  // "VEK.LAYERS" has 10 characters and needs 11 bytes with its terminator: 10 is refused and 11 is
  // just enough.
  EXPECT_EQ(db_layers_table_name(nullptr, buffer, 10), TQ_TEXT_BUFFER_TOO_SMALL);
  EXPECT_EQ(db_layers_table_name(nullptr, buffer, 11), 0);

  char quoted[8] = "O'Bri";
  // Doubling the quote makes 6 characters, 7 bytes with the terminator, so 6 are too few. Unlike
  // the name builders, this function works in place and leaves the text as it was when it refuses.
  EXPECT_EQ(db_quote_string(quoted, 6), TQ_TEXT_BUFFER_TOO_SMALL);
  EXPECT_STREQ(quoted, "O'Bri");
}

TEST(DerivedNames, QuotesAreDoubledForLiterals) {
  char text[32] = "O'Brien's";
  // The text grows inside its own buffer, here from 9 to 11 characters, so the size passed is that
  // of the whole buffer and not of the text.
  ASSERT_EQ(db_quote_string(text, sizeof text), 0);
  EXPECT_STREQ(text, "O''Brien''s");
}

struct ParseCase {
  const char* name;
  const char* owner;
  const char* table;
  const char* column;
};

TEST(NameParsers, ColumnNamesSplitFromTheRight) {
  // The last part is the column, the one before it the table, and all that is left is the owner:
  // "w.x.y.z" gives W.X, Y and Z. A table without an owner takes the default "gis" in upper case,
  // but a bare column leaves owner and table empty. Double quotes have no effect, so the dot
  // inside "a.b" splits as well.
  const ParseCase cases[] = {
      {"owner.table.col", "OWNER", "TABLE", "COL"},
      {"col", "", "", "COL"},
      {"roads.shape", "GIS", "ROADS", "SHAPE"},
      {"w.x.y.z", "W.X", "Y", "Z"},
      {"\"a.b\".c", "\"A", "B\"", "C"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand to show that the parser clears it; none of these names yields a database
    // part.
    char database[32] = "filled";
    char owner[32];
    char table[160];
    char column[32];
    EXPECT_EQ(db_parse_column_name(nullptr, c.name, "gis", database, owner, table, column), 0);
    EXPECT_STREQ(database, "");
    EXPECT_STREQ(owner, c.owner);
    EXPECT_STREQ(table, c.table);
    EXPECT_STREQ(column, c.column);
  }
}

TEST(NameParsers, LongPartsAreCutToTheirBuffers) {
  // 40 + 1 + 170 + 1 + 40 makes 252 characters, still under the limit of 259, so here only the
  // buffers cut the parts.
  const std::string name = std::string(40, 'o') + "." + std::string(170, 't') + "." +
                           std::string(40, 'c');
  char owner[32];
  char table[160];
  char column[32];
  // The parser is given no sizes, so callers must supply 32, 160 and 32 bytes; each part is cut to
  // one less for the terminator. The database buffer may be null.
  db_parse_column_name(nullptr, name.c_str(), "gis", nullptr, owner, table, column);
  EXPECT_EQ(std::string(owner), std::string(31, 'O'));
  EXPECT_EQ(std::string(table), std::string(159, 'T'));
  EXPECT_EQ(std::string(column), std::string(31, 'C'));
  // Read as a table name, the 40 c's become the table and fit whole, while everything before the
  // last dot is the owner and is cut to 31.
  db_parse_table_name(nullptr, name.c_str(), "gis", nullptr, owner, table);
  EXPECT_EQ(std::strlen(owner), 31u);
  EXPECT_EQ(std::strlen(table), 40u);
  // A name beyond 259 characters is read as its first 259.
  const std::string longer = name + "." + std::string(30, 'x');
  // The name now has 283 characters. The first 259 are the 252 from before, a dot and 6 of the
  // x's, so the column is those 6 and the c's move up to be the table.
  db_parse_column_name(nullptr, longer.c_str(), "gis", nullptr, owner, table, column);
  EXPECT_EQ(std::string(column), std::string(6, 'X'));
  EXPECT_EQ(std::string(table), std::string(40, 'C'));
}

TEST(NameParsers, ColumnMatchesAgainstAKnownColumn) {
  // A bare column name says nothing about its table, so it matches in any table of any owner.
  EXPECT_EQ(db_column_name_matches(nullptr, "shape", "GIS", "", "ANY", "THING", "SHAPE"), 1);
  EXPECT_EQ(db_column_name_matches(nullptr, "roads.shape", "GIS", "", "GIS", "ROADS", "SHAPE"),
            1);
  EXPECT_EQ(db_column_name_matches(nullptr, "roads.shape", "GIS", "", "GIS", "RIVERS", "SHAPE"),
            0);
  // Column and table agree here; the comparison fails on the owner alone, because "roads.shape" is
  // taken as belonging to the default GIS.
  EXPECT_EQ(db_column_name_matches(nullptr, "roads.shape", "GIS", "", "OTHER", "ROADS", "SHAPE"),
            0);
  EXPECT_EQ(db_column_name_matches(nullptr, "roads.geom", "GIS", "", "GIS", "ROADS", "SHAPE"), 0);
}

TEST(Identifiers, UpperCasedInTheSessionsCodePage) {
  // A zeroed session is enough, since the function needs only the code page, and without one it
  // upper-cases plain letters.
  DB_SESSION session{};
  char plain[32] = "roads_2";
  db_upper_identifier(&session, plain, sizeof plain);
  EXPECT_STREQ(plain, "ROADS_2");

  CODEPAGE_INFO info{};
  // In Shift_JIS the bytes 0x83 0x61 form one character whose second byte equals the letter a.
  // Upper-casing byte by byte would make it 0x41 and so a different character.
  info.own = CODEPAGE_DESC{4, CODEPAGE_DOUBLE_BYTE, "sjis"};
  info.peer = CODEPAGE_DESC{5, CODEPAGE_DOUBLE_BYTE, "jpn_euc"};
  // The session holds a pointer, so the change of info.convert further down takes effect without
  // setting it again.
  session.host_config.code_page = &info;
  // Without conversion the own page's lead bytes rule: trail bytes stay as they are.
  char sjis[32] = "user\x83\x61name";
  db_upper_identifier(&session, sjis, sizeof sjis);
  EXPECT_STREQ(sjis, "USER\x83\x61NAME");
  // A multi-byte own page with conversion walks the peer's text under the peer's rules:
  // 0xA4 0xE1 is one EUC-JP character, so the y after it is a letter of its own (under
  // Shift_JIS 0xE1 would lead a character ending in y).
  info.convert = 1;
  char euc[32] = "x\xA4\xE1y";
  db_upper_identifier(&session, euc, sizeof euc);
  EXPECT_STREQ(euc, "X\xA4\xE1Y");
}

class SessionNames : public vek::test::SessionTest {};

VEK_DATABASE_SUITE(SessionNames);

TEST_F(SessionNames, TableAndVersionNamesTakeTheCurrentUser) {
  char database[32] = "x";
  char owner[32];
  char table[160];
  // The parser gets no default owner: it takes the user of the session, VEK.
  ASSERT_EQ(DB_table_parse_name(session_.get(), "parcels", database, owner, table), 0);
  EXPECT_STREQ(database, "");
  EXPECT_STREQ(owner, "VEK");
  EXPECT_STREQ(table, "PARCELS");
  ASSERT_EQ(DB_table_parse_name(session_.get(), "a.b.parcels", database, owner, table), 0);
  EXPECT_STREQ(owner, "A.B");
  EXPECT_STREQ(table, "PARCELS");

  char version[64];
  // The owner is upper-cased, but the version name keeps its case.
  ASSERT_EQ(DB_version_parse_name(session_.get(), "gis.Working", owner, version), 0);
  EXPECT_STREQ(owner, "GIS");
  EXPECT_STREQ(version, "Working");
  ASSERT_EQ(DB_version_parse_name(session_.get(), "Working", owner, version), 0);
  EXPECT_STREQ(owner, "VEK");

  EXPECT_EQ(db_table_name_matches(session_.get(), "parcels", "VEK", "PARCELS"), 1);
  EXPECT_EQ(db_table_name_matches(session_.get(), "gis.parcels", "VEK", "PARCELS"), 0);

  // Room for the longest pair the parsers deliver: 31 characters of owner, a dot, 159 of table and
  // the terminator make 192.
  char joined[192];
  DB_table_make_name(session_.get(), "GIS", "ROADS", joined);
  EXPECT_STREQ(joined, "GIS.ROADS");
  TQ_LAYERINFO layer = layer_record(1, 0, "GIS", "ROADS");
  DB_get_qualify_table_name(&layer, joined);
  EXPECT_STREQ(joined, "GIS.ROADS");
  // A table name that already contains a dot is taken as qualified, so the owner GIS is not put in
  // front.
  vek::db::store(layer.table_name, sizeof layer.table_name, "OTHER.ROADS");
  DB_get_qualify_table_name(&layer, joined);
  EXPECT_STREQ(joined, "OTHER.ROADS");
}

// Layers of owner GIS in LAYERS (and their spatial reference), one per storage kind, in the
// system tables the instance creates.
class LayerNames : public SessionNames {
 protected:
  // Replaces the base set-up, since the cache size has to be in the configuration before the
  // session is opened. It runs before each test, so every step must stand being repeated: tables
  // are created only when missing, and the rows are deleted and inserted afresh.
  void SetUp() override {
    // Layer lookups go through the session's layer cache.
    DB_HOST_CONFIG config = vek::test::host_config();
    config.layer_cache_slots = 5;
    session_ = vek::test::open_owner_session(config);
    ASSERT_NE(session_, nullptr);
    const DBTUNE_SYSTAB_CONFIG storage{};
    // The check returns 0 when the table exists, so a nonzero result leads to its creation.
    if (DB_instance_spatial_ref_table_exists(session_.get()) != 0) {
      ASSERT_EQ(DB_instance_spatial_ref_table_create(session_.get(), &storage), 0);
    }
    if (DB_instance_layers_table_exists(session_.get()) != 0) {
      ASSERT_EQ(DB_instance_layers_table_create(session_.get(), &storage), 0);
    }
    Database& db = Database::get();
    // Runs as the owner vek on its own system tables; the helper below runs with higher rights,
    // because the schema gis and its grants are outside vek's reach.
    auto run = [&](const std::string& sql) {
      auto r = db.as("vek", db.owner_password(), sql);
      ASSERT_TRUE(r.ok) << sql << ": " << r.message;
    };
    // The business tables the administrator may select, as a layer lookup requires.
    auto super = [&](const std::string& sql) {
      auto r = db.super(sql);
      ASSERT_TRUE(r.ok) << sql << ": " << r.message;
    };
    super("CREATE SCHEMA IF NOT EXISTS gis");
    super("GRANT USAGE ON SCHEMA gis TO vek");
    for (const char* t : {"roads1", "roads2", "roads3", "roads4", "roads", "roads6"}) {
      super(std::string("CREATE TABLE IF NOT EXISTS gis.") + t + " (shape integer)");
      super(std::string("GRANT SELECT ON gis.") + t + " TO vek");
    }
    // Layers go before the spatial reference they name and come back after it.
    run("DELETE FROM vek.layers WHERE layer_id BETWEEN 9001 AND 9006");
    run("DELETE FROM vek.spatial_references WHERE srid = 9000");
    run("INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, zunits,"
        " falsem, munits, srtext) VALUES (9000, 0, 0, 1000, 0, 1, 0, 1, 'UNKNOWN')");
    const struct {
      int id;
      int flags;
      const char* table;
    } layers[] = {{9001, DB_STORAGE_LONG_RAW, "ROADS1"},   {9002, DB_STORAGE_BLOB, "ROADS2"},
                  {9003, DB_STORAGE_WKB, "ROADS3"},        {9004, DB_STORAGE_SDO_OBJECT, "ROADS4"},
                  {9005, DB_STORAGE_NORMALIZED, "ROADS"},  {9006, DB_STORAGE_SDO_COLUMN, "ROADS6"}};
    for (const auto& l : layers)
      run("INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, eflags,"
          " layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, srid,"
          " base_layer_id) VALUES (" + std::to_string(l.id) + ", 'GIS', '" + l.table +
          "', 'SHAPE', " + std::to_string(l.flags) + ", 0, 1, 0, 0, 0, 0, 1, 1, 0, 9000, 0)");
  }
};
VEK_DATABASE_SUITE(LayerNames);

TEST_F(LayerNames, FeatureAndIndexTablesFollowTheStorageKind) {
  // Layers stored in feature tables get F and S with their id, the normalized one names derived
  // from its business table, and 9006 has no index table, so that name is empty. For 9999, which
  // has no row, the calls still return 0 but deliver a bare F9999, as the owner is unknown.
  const struct {
    int32_t id;
    const char* feature;
    const char* index;
  } cases[] = {{9001, "GIS.F9001", "GIS.S9001"},     {9002, "GIS.F9002", "GIS.S9002"},
               {9003, "GIS.F9003", "GIS.S9003"},     {9004, "GIS.F9004", "GIS.S9004"},
               {9005, "GIS.ROADS_SDOGEOM", "GIS.ROADS_SDOINDEX"},
               {9006, "GIS.F9006", ""},              {9999, "F9999", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    char feature[DB_NAME_SIZE];
    char index[DB_NAME_SIZE] = "unchanged";
    EXPECT_EQ(db_feature_table_name(session_.get(), nullptr, c.id, feature, sizeof feature), 0);
    EXPECT_STREQ(feature, c.feature);
    EXPECT_EQ(db_spatial_index_table_name(session_.get(), nullptr, c.id, index, sizeof index), 0);
    EXPECT_STREQ(index, c.index);
  }
  char name[DB_NAME_SIZE];
  // The name "GIVEN" is a fallback. Layer 9005 is found, so its own owner and table are used; 9999
  // below is not, so GIVEN_SDODIM comes back without an owner.
  db_sdolayer_table_name(session_.get(), nullptr, 9005, "GIVEN", name, sizeof name);
  EXPECT_STREQ(name, "GIS.ROADS_SDOLAYER");
  db_sdodim_table_name(session_.get(), nullptr, 9999, "GIVEN", name, sizeof name);
  EXPECT_STREQ(name, "GIVEN_SDODIM");

  int32_t kind = 0;
  EXPECT_EQ(db_layer_get_storage_type(session_.get(), nullptr, 9006, &kind), 0);
  EXPECT_EQ(kind, DB_STORAGE_SDO_COLUMN);
  // The storage type has no fallback: here a missing layer is reported as an error, while the name
  // functions above return 0.
  EXPECT_EQ(db_layer_get_storage_type(session_.get(), nullptr, 9999, &kind), TQ_LAYER_NOEXIST);
}

TEST_F(LayerNames, RasterTablesAreUnqualifiedWithoutTheirRow) {
  char name[DB_NAME_SIZE];
  // No raster row 77 was set up, so the owner cannot be looked up and the name comes back without
  // one, still with the code 0.
  EXPECT_EQ(db_ras_table_name(session_.get(), nullptr, 77, name, sizeof name), 0);
  EXPECT_STREQ(name, "VEK_RAS_77");
  EXPECT_EQ(db_blk_table_name(session_.get(), nullptr, 77, name, sizeof name), 0);
  EXPECT_STREQ(name, "VEK_BLK_77");
}

TEST_F(LayerNames, StreamLayerAndShapeAttributesComeFromTheLayer) {
  vek::test::StreamPtr stream = vek::test::make_stream(session_.get(), "GIS");
  // A name without an owner is looked up under the GIS passed in. When nothing is found, the
  // stream is left without a layer.
  EXPECT_EQ(DB_stream_set_layer(stream.get(), "nowhere", "GIS"), TQ_LAYER_NOEXIST);
  EXPECT_EQ(stream->layer, nullptr);
  ASSERT_EQ(DB_stream_set_layer(stream.get(), "roads2", "GIS"), 0);
  ASSERT_NE(stream->layer, nullptr);
  EXPECT_EQ(stream->layer->layer_id, 9002);
  EXPECT_STREQ(stream->attributes.column, "SHAPE");
  // The owner inside the name wins over the one passed in, so this does not find the ROADS2 of
  // GIS.
  EXPECT_EQ(DB_stream_set_layer(stream.get(), "other.roads2", "GIS"), TQ_LAYER_NOEXIST);
  EXPECT_EQ(stream->layer->layer_id, 9002);  // left as it was

  // The registration record is static and shared between tests, so it is cleared before the row id
  // column is set.
  vek::test::HostCalls::registration = TQ_REGINFO{};
  vek::db::store(vek::test::HostCalls::registration.rowid_column, 32, "OBJECTID");
  // The same index can give a different name for each storage kind: 13 is FID for ROADS2 and
  // SDO_GID for ROADS, while for ROADS6 it is the registered row id column, without the prefix of
  // the shape column. Index 2 is refused for the normalized layer, and 14 is out of range for
  // ROADS2.
  const struct {
    const char* table;
    int32_t index;
    int rc;
    const char* name;
  } cases[] = {{"gis.roads2", 10, 0, "SHAPE.AREA"},   {"gis.roads2", 13, 0, "SHAPE.FID"},
               {"gis.roads", 1, 0, "SHAPE.SDO_ETYPE"}, {"gis.roads", 13, 0, "SHAPE.SDO_GID"},
               {"gis.roads", 11, 0, "SHAPE.LEN"},      {"gis.roads", 2, TQ_INVALID_ARGUMENT, ""},
               {"gis.roads6", 13, 0, "OBJECTID"},      {"gis.roads6", 0, 0, "SHAPE.NUMOFPTS"},
               {"gis.roads2", 14, TQ_INVALID_ARGUMENT, ""},
               {"gis.nowhere", 1, TQ_LAYER_NOEXIST, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.index));
    char name[64] = "";
    EXPECT_EQ(DB_dbms_shape_attr_name_resolve(session_.get(), c.table, "shape", c.index, name),
              c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(name, c.name);
    }
  }
  // With this flag set, index 13 of the same layer no longer gives the registered OBJECTID but a
  // fixed name. The shape column may be null here, as the answer does not contain it.
  vek::test::HostCalls::registration.object_flags = 0x80;
  char name[64];
  ASSERT_EQ(DB_dbms_shape_attr_name_resolve(session_.get(), "gis.roads6", nullptr, 13, name), 0);
  EXPECT_STREQ(name, "TQ_SDO_ROWID");
}

}  // namespace

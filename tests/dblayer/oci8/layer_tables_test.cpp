// A layer's F<n> and S<n>: the statements and their storage clauses as golden texts, then on
// the test program's database the objects made for another user, load-only creation, failed
// steps that undo what they made, the index switches, locks held by another session, drops
// that are refused, and the removal of shapes by entity type.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "dblayer/oci8/core/db_instance.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/layer/layer_tables.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_layer_tables.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::ScopedEnv;
using vek::test::SessionPtr;
using vek::test::open_owner_session;
using namespace vek::test::layers;

// Every clause starts out as an empty string, so only what a test copies in can appear in a
// statement. The struct is returned by owning pointer; a temporary such as *config(0) lives until
// the call it is passed to has returned.
std::unique_ptr<DBTUNE_LAYER_CONFIG> config(int16_t hits) {
  auto c = std::make_unique<DBTUNE_LAYER_CONFIG>();
  std::memset(c.get(), 0, sizeof *c);
  c->hit_count = hits;
  return c;
}

TEST(LayerSizeEstimate, ClauseTextsByBand) {
  // One row gives the input, the expected size band and the five clauses: feature table, its
  // indexes, grid table, and the grid table's first and second index.
  struct Case {
    int32_t features, points, band;
    const char *table, *index, *spix, *ix1, *ix2;
  };
  // Sizes grow with the feature count at a rate set by the band. In bands 1 and 2 a feature index
  // takes 18 per feature, so 1000 give 18000 and 30000 give 540000; in band 3 it takes 14.4, so
  // 60000 give 864000. In band 4 the feature table has the same INITIAL and NEXT for one million
  // features as for a hundred million.
  const Case cases[] = {
      {1000, 10, 1, " STORAGE (INITIAL 352500 NEXT 88125)", " STORAGE (INITIAL 18000 NEXT 4500)",
       " STORAGE (INITIAL 240000 NEXT 60000)", " STORAGE (INITIAL 33600 NEXT 8400)",
       " STORAGE (INITIAL 28800 NEXT 7200)"},
      {1000000, 20, 4, " STORAGE (INITIAL 104857600 NEXT 15728640)",
       " STORAGE (INITIAL 13799999 NEXT 3449999)", " STORAGE (INITIAL 184000000 NEXT 46000000)",
       " STORAGE (INITIAL 25759999 NEXT 6439999)", " STORAGE (INITIAL 22080000 NEXT 5520000)"},
      // Beyond 32 bits: each size stops at 2147483647, NEXT is a quarter of that.
      {100000000, 100, 4, " STORAGE (INITIAL 104857600 NEXT 15728640)",
       " STORAGE (INITIAL 1380000000 NEXT 345000000)",
       " STORAGE (INITIAL 2147483647 NEXT 536870911)",
       " STORAGE (INITIAL 2147483647 NEXT 536870911)",
       " STORAGE (INITIAL 2147483647 NEXT 536870911)"},
      {30000, 10, 2, " STORAGE (INITIAL 10575000 NEXT 2643750)",
       " STORAGE (INITIAL 540000 NEXT 135000)", " STORAGE (INITIAL 7200000 NEXT 1800000)",
       " STORAGE (INITIAL 1008000 NEXT 252000)", " STORAGE (INITIAL 864000 NEXT 216000)"},
      {60000, 10, 3, " STORAGE (INITIAL 16920000 NEXT 4230000)",
       " STORAGE (INITIAL 864000 NEXT 216000)", " STORAGE (INITIAL 11520000 NEXT 2880000)",
       " STORAGE (INITIAL 1612800 NEXT 403200)", " STORAGE (INITIAL 1728000 NEXT 432000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.features);
    // Results are cut, not rounded: a quarter of 13799999 is 3449999.75 and becomes 3449999. Each
    // clause is limited by itself, so in the largest case the feature index still gets its full
    // 1380000000 while the grid table and its indexes stop at the limit.
    const DB_LAYER_SIZE_CLAUSES s = db_layer_size_clauses(c.features, c.points);
    EXPECT_EQ(s.band, c.band);
    EXPECT_EQ(s.feature_table, c.table);
    EXPECT_EQ(s.feature_index, c.index);
    EXPECT_EQ(s.index_table, c.spix);
    EXPECT_EQ(s.index_ix1, c.ix1);
    EXPECT_EQ(s.index_ix2, c.ix2);
  }
}

// A feature count of 0 selects the clauses of the keyword, any count above it in this test the
// size estimate. The texts are compared blank by blank, since the clause is simply appended to the
// statement.
TEST(LayerTableStatements, EstimateOrKeywordNeverBoth) {
  Layer layer(7, 0x1000000, "GIS");
  auto keyword = config(101);
  // The table clauses start with a blank because the CREATE TABLE text ends right after its
  // parenthesis. The index statements end in a blank of their own, so their clauses need none.
  // Each clause has a different number, which would show up if two were swapped.
  std::strcpy(keyword->F_STORAGE, " PCTFREE 11");
  std::strcpy(keyword->F_INDEX_FID, "PCTFREE 12");
  std::strcpy(keyword->F_INDEX_LEN, "PCTFREE 14");
  std::strcpy(keyword->S_STORAGE, " PCTFREE 15");
  std::strcpy(keyword->S_INDEX_SP_FID, "PCTFREE 17");

  DB_LAYER_TABLE_DDL ddl;
  ASSERT_EQ(db_layer_table_ddl(layer.info, 0, 0, *keyword, &ddl), 0);
  EXPECT_EQ(ddl.feature_table,
            "CREATE TABLE GIS.F7 (fid INTEGER NOT NULL, numofpts INTEGER NOT NULL, entity "
            "SMALLINT NOT NULL, eminx FLOAT(64) NOT NULL, eminy FLOAT(64) NOT NULL, emaxx "
            "FLOAT(64) NOT NULL, emaxy FLOAT(64) NOT NULL, eminz FLOAT(64) NULL, emaxz FLOAT(64) "
            "NULL, min_measure FLOAT(64) NULL, max_measure FLOAT(64) NULL, area FLOAT(64) NOT "
            "NULL, len FLOAT(64) NOT NULL, points LONG RAW) PCTFREE 11");
  EXPECT_EQ(ddl.feature_indexes[0], "CREATE UNIQUE INDEX GIS.F7_UK1 ON GIS.F7 (FID) PCTFREE 12");
  // No clause was set for the area index, so its statement ends with the bare blank.
  EXPECT_EQ(ddl.feature_indexes[1], "CREATE INDEX GIS.F7_AREA_IX2 ON GIS.F7 (AREA) ");
  EXPECT_EQ(ddl.feature_indexes[2], "CREATE INDEX GIS.F7_LEN_IX3 ON GIS.F7 (LEN) PCTFREE 14");
  EXPECT_EQ(ddl.index_table,
            "CREATE TABLE GIS.S7 (sp_fid INTEGER NOT NULL,gx INTEGER NOT NULL, gy INTEGER NOT "
            "NULL,eminx INTEGER NOT NULL, eminy INTEGER NOT NULL,emaxx INTEGER NOT NULL, emaxy "
            "INTEGER NOT NULL) PCTFREE 15");
  // The key covers all seven columns of the grid table. The second index, on sp_fid alone, is not
  // unique, so one feature can have several grid rows.
  EXPECT_EQ(ddl.index_indexes[0],
            "CREATE UNIQUE INDEX GIS.S7_ix1 on GIS.S7 (gx,gy,emaxx,emaxy,eminx,eminy,sp_fid) ");
  EXPECT_EQ(ddl.index_indexes[1], "CREATE INDEX GIS.S7_ix2 on GIS.S7 (sp_fid) PCTFREE 17");

  // A feature count takes the estimate and nothing of the keyword.
  ASSERT_EQ(db_layer_table_ddl(layer.info, 1000, 10, *keyword, &ddl), 0);
  // Two blanks stand before STORAGE: one ends the index statement and one begins the estimate's
  // clause.
  EXPECT_EQ(ddl.feature_indexes[0],
            "CREATE UNIQUE INDEX GIS.F7_UK1 ON GIS.F7 (FID)  STORAGE (INITIAL 18000 NEXT 4500)");
  EXPECT_EQ(ddl.index_indexes[1],
            "CREATE INDEX GIS.S7_ix2 on GIS.S7 (sp_fid)  STORAGE (INITIAL 28800 NEXT 7200)");
  EXPECT_EQ(ddl.feature_table.find("PCTFREE"), std::string::npos);

  // No keyword rows read: no clause at all.
  ASSERT_EQ(db_layer_table_ddl(layer.info, 0, 0, *config(0), &ddl), 0);
  EXPECT_EQ(ddl.index_indexes[1], "CREATE INDEX GIS.S7_ix2 on GIS.S7 (sp_fid) ");
}

// The storage bits choose the type of the points column. LONG RAW wins when both 0x1000000 and
// 0x10000000 are set, and 0x200000 adds the annotation columns, with a separate anno column only
// beside SDO_GEOMETRY.
TEST(LayerTableStatements, PointsColumnByStorageKind) {
  struct Case {
    int32_t flags;
    const char* ending;
  };
  const Case cases[] = {
      {0x1000000, "points LONG RAW)"},
      {0x10000000, "points BLOB)"},
      {0x4000000, "points MDSYS.SDO_GEOMETRY)"},
      {0x1000000 | 0x10000000, "points LONG RAW)"},
      {0x10000000 | 0x200000, "points BLOB, anno_text VARCHAR(256) NULL)"},
      {0x4000000 | 0x200000, "points MDSYS.SDO_GEOMETRY, anno LONG RAW NULL, anno_text "
                             "VARCHAR(256) NULL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Layer layer(3, c.flags, "GIS");
    DB_LAYER_TABLE_DDL ddl;
    ASSERT_EQ(db_layer_table_ddl(layer.info, 0, 0, *config(0), &ddl), 0);
    const std::string& t = ddl.feature_table;
    // Must hold before the next line, where a text shorter than the ending would make the unsigned
    // subtraction wrap around and substr throw.
    ASSERT_GE(t.size(), std::strlen(c.ending));
    EXPECT_EQ(t.substr(t.size() - std::strlen(c.ending)), c.ending);
  }
  Layer wkb(3, 0x2000000, "GIS");
  DB_LAYER_TABLE_DDL ddl;
  // Storage 0x2000000 has no column type, so the statement builder itself reports an error.
  EXPECT_EQ(db_layer_table_ddl(wkb.info, 0, 0, *config(0), &ddl), TQ_INVALID_LAYER_STORAGE);
}

// A shape bit gives two codes, the single one and the same plus 256: bit 2 gives 1 and 257, bit
// 0x10 gives 8 and 264. The terms run from the highest bit to the lowest, with the multipart range
// first. A mask with no known bit, such as 0x20, gives an empty text.
TEST(LayerEntityCondition, MaskBitsToEntityCodes) {
  const struct {
    int32_t mask;
    const char* condition;
  } cases[] = {
      {0x40000, "entity > 256"},
      {3, "entity = 1 OR entity = 257 OR entity = 0 OR entity = 256"},
      {0x40000 | 0x10, "entity > 256 OR entity = 8 OR entity = 264"},
      {0x1c, "entity = 8 OR entity = 264 OR entity = 4 OR entity = 260 OR entity = 2 OR "
             "entity = 258"},
      {0x20, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(db_layer_entity_condition(c.mask), c.condition);
  }
}

// ---- On the database ---------------------------------------------------------------------

class LayerTables : public ::testing::Test {
 protected:
  // Two spellings of the schema are kept: the upper-case name for the layer rows and the
  // lower-case one for lookups in the PostgreSQL catalog, which stores unquoted names in lower
  // case.
  void SetUp() override {
    gis_ = Instance::get().gis();
    schema_ = Instance::get().gis_lower();
    session_ = open_owner_session(vek::test::host_config(0, 5));
    ASSERT_TRUE(session_);
  }
  std::string err() const { return DB_instance_get_xerr(session_.get()).message; }

  std::string gis_;
  std::string schema_;
  SessionPtr session_;
};
VEK_DATABASE_SUITE(LayerTables);

TEST_F(LayerTables, AdministratorCreatesEveryObjectInTheOwnersSchemaAndDropsThem) {
  Layer layer(21, 0x1000000, gis_);
  // The calls below receive only the layer id, so the layer has to have its row in LAYERS before
  // the tables are created.
  layer.register_row();
  ASSERT_EQ(DB_layer_create_tables(session_.get(), 21, "ROADS", 0, 1000, 10, ""), 0) << err();
  EXPECT_EQ(relations(schema_, "f21"), "f21,f21_area_ix2,f21_len_ix3,f21_uk1");
  EXPECT_EQ(relations(schema_, "s21"), "s21,s21_ix1,s21_ix2");
  // The session belongs to the administrator, so an unqualified name in any statement would have
  // put the object into the vek schema instead of the owner's.
  EXPECT_EQ(relations("vek", "f21") + relations("vek", "s21"), "");

  ASSERT_EQ(DB_layer_drop_tables(session_.get(), 21), 0) << err();
  EXPECT_EQ(relations(schema_, "f21") + relations(schema_, "s21"), "");
  // Dropping again finds nothing and is no failure.
  EXPECT_EQ(DB_layer_drop_tables(session_.get(), 21), 0) << err();
}

// Two cases fail and the third succeeds, yet none may leave a relation behind. Checking the
// catalog as well as the return code catches a table that was made before the refusal.
TEST_F(LayerTables, RefusedCreationsMakeNothing) {
  struct Case {
    const char* name;
    int32_t id, flags;
    const char* keyword;
    int options, rc;
  };
  const Case cases[] = {
      {"WKB has no points type", 22, 0x2000000, "", 0, TQ_INVALID_LAYER_STORAGE},
      {"a keyword without rows of its own", 23, 0x1000000, "NO_SUCH_KEYWORD", 0,
       TQ_DBTUNE_KEYWORD_EMPTY},
      {"option 0x20 does nothing", 24, 0x1000000, "", 0x20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer(c.id, c.flags, gis_);
    layer.register_row();
    EXPECT_EQ(DB_layer_create_tables(session_.get(), c.id, "ROADS", c.options, 0, 0, c.keyword),
              c.rc);
    const std::string n = std::to_string(c.id);
    EXPECT_EQ(relations(schema_, "f" + n) + relations(schema_, "s" + n), "");
  }
}

TEST_F(LayerTables, AKeywordWithRowsOfItsOwnGivesItsClauses) {
  Layer layer(31, 0x1000000, gis_);
  layer.register_row();
  // With feature and point counts of 0 the clauses have to come from the keyword. Its rows must
  // already be in the tuning table, or the call would fail like NO_SUCH_KEYWORD in the test above.
  ASSERT_EQ(DB_layer_create_tables(session_.get(), 31, "ROADS", 0, 0, 0, "ROADSKW"), 0) << err();
  EXPECT_EQ(relations(schema_, "s31"), "s31,s31_ix1,s31_ix2");
  ASSERT_EQ(DB_layer_drop_tables(session_.get(), 31), 0) << err();
}

TEST_F(LayerTables, LoadOnlyCreatesNoIndexUntilTheyAreEnabled) {
  // Bit 0x100000 marks the layer as load-only and 0x10000000 selects BLOB points. Without the
  // load-only bit the same call would create all five indexes together with the tables.
  Layer layer(25, 0x10000000 | 0x100000, gis_);
  layer.register_row();
  ASSERT_EQ(DB_layer_create_tables(session_.get(), 25, "ROADS", 0, 0, 0, ""), 0) << err();
  EXPECT_EQ(relations(schema_, "f25") + "|" + relations(schema_, "s25"), "f25|s25");
  ASSERT_EQ(DB_layer_enable_feat_indices(session_.get(), 25), 0) << err();
  ASSERT_EQ(DB_layer_enable_spix_indices(session_.get(), 25), 0) << err();
  EXPECT_EQ(relations(schema_, "f25"), "f25,f25_area_ix2,f25_len_ix3,f25_uk1");
  EXPECT_EQ(relations(schema_, "s25"), "s25,s25_ix1,s25_ix2");
  // Index names alone would not show it, but the index on fid must still be unique when it is made
  // after the table.
  EXPECT_EQ(one("SELECT indexdef LIKE '%UNIQUE%' FROM pg_indexes WHERE schemaname = '" +
                schema_ + "' AND indexname = 'f25_uk1'"),
            "t");
  // Switched off and on again; a second switch-off finds nothing and succeeds.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(DB_layer_disable_feat_indices(session_.get(), 25), 0) << err();
    EXPECT_EQ(DB_layer_disable_spix_indices(session_.get(), 25), 0) << err();
  }
  EXPECT_EQ(relations(schema_, "f25") + "|" + relations(schema_, "s25"), "f25|s25");
  ASSERT_EQ(DB_layer_drop_tables(session_.get(), 25), 0) << err();
}

// Each case breaks another step of the creation, so the undo has to cope with one object made or
// with nearly all of them. The text after the colon occurs in just one of the create statements;
// the lower-case _ix2 on tells the grid index from the upper-case area index of the feature table.
TEST_F(LayerTables, AFailedStepUndoesWhatItMadeAndKeepsTheFirstError) {
  struct Case {
    const char* name;
    const char* fault;
  };
  const Case cases[] = {
      {"the unique feature index", "1652@1:_UK1 ON"},
      {"the grid table", "1652@1:(sp_fid INTEGER"},
      {"the second grid index", "1652@1:_ix2 on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer layer(26, 0x1000000, gis_);
    // All rounds use layer 26, so the row of the round before has to go, or registering it again
    // would be a duplicate.
    super("DELETE FROM vek.layers WHERE layer_id = 26");
    layer.register_row();
    {
      // The inner block limits the fault to this one call; the variable is restored before the
      // next round begins.
      ScopedEnv fault("VEKDB_OCI8_FAULTS", c.fault);
      EXPECT_EQ(DB_layer_create_tables(session_.get(), 26, "ROADS", 0, 0, 0, ""),
                TQ_DBMS_ERROR);
    }
    // The undo runs further statements after the failure, and the stored error must still be that
    // of the failed step.
    const TQ_ERROR e = DB_instance_get_xerr(session_.get());
    EXPECT_EQ(e.error_code, TQ_DBMS_ERROR);
    // Only the number matters here, so either sign of the database code is accepted.
    EXPECT_EQ(std::abs(e.dbms_code), 1652) << e.message;
    EXPECT_EQ(relations(schema_, "f26") + relations(schema_, "s26"), "");
  }
}

TEST_F(LayerTables, MissingIndexesAndKeysAreNoFailure) {
  Layer layer(27, 0x1000000, gis_);
  layer.register_row();
  ASSERT_EQ(DB_layer_create_tables(session_.get(), 27, "ROADS", 0, 0, 0, ""), 0) << err();
  // Here Oracle's own number comes back, ORA-02441 for a primary key that does not exist, and not
  // one of the product codes. A caller has to treat it as nothing to do.
  EXPECT_EQ(db_drop_primary_constraint(session_.get(), 27), 2441);
  // The business table's index is made by its owner.
  const DB_HOST_CONFIG config = vek::test::host_config(0, 5);
  DB_SESSION* raw = nullptr;
  ASSERT_EQ(DB_instance_open("", schema_.c_str(), kPassword, &config, &raw), 0);
  // SessionPtr takes over the raw pointer at once, so the session is closed also when a later
  // assertion ends the test.
  SessionPtr owner(raw);
  EXPECT_EQ(DB_layer_disable_attr_indices(owner.get(), 27), 0) << err();
  EXPECT_EQ(DB_layer_disable_adds_indices(owner.get(), 27, 5), 0) << err();
  // Unlike the calls that switch indexes off, this one takes the layer description and not the id.
  // Its error is stored in the owner's session, so the message is read from there.
  ASSERT_EQ(DB_layer_enable_attr_indices(owner.get(), &layer.info), 0)
      << DB_instance_get_xerr(owner.get()).message;
  EXPECT_EQ(relations(schema_, "a27_ix1"), "a27_ix1");
  EXPECT_EQ(DB_layer_disable_attr_indices(owner.get(), 27), 0) << err();
  EXPECT_EQ(relations(schema_, "a27_ix1"), "");
  ASSERT_EQ(DB_layer_drop_tables(session_.get(), 27), 0) << err();
}

TEST_F(LayerTables, ABusyTableGivesLayerInUseWithoutWaiting) {
  Layer layer(28, 0x1000000, gis_);
  layer.register_row();
  ASSERT_EQ(DB_layer_create_tables(session_.get(), 28, "ROADS", 0, 0, 0, ""), 0) << err();
  // A lock on either table must stop the drop, the feature table as well as the business table, so
  // both are tried in turn.
  const std::string tables[] = {gis_ + ".F28", gis_ + ".ROADS"};
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    SessionPtr other = open_owner_session(vek::test::host_config(0, 5));
    ASSERT_EQ(db_sda_execute_immediate(other.get(),
                                       ("LOCK TABLE " + table + " IN EXCLUSIVE MODE").c_str(), 0,
                                       DB_EXEC_NORMAL),
              0);
    // The lock holder is a session of this same thread, so a drop that waited for the lock would
    // never return.
    EXPECT_EQ(DB_layer_drop_tables(session_.get(), 28), TQ_LAYER_INUSE);
    // The table still has all its indexes, which shows that the lock is tested before the first
    // object is dropped.
    EXPECT_EQ(relations(schema_, "f28"), "f28,f28_area_ix2,f28_len_ix3,f28_uk1");
    // Ends the transaction that holds the lock. The next round and the final drop need the table
    // free again.
    db_rollback(other.get());
  }
  ASSERT_EQ(DB_layer_drop_tables(session_.get(), 28), 0) << err();
}

TEST_F(LayerTables, ADropRefusedForLackOfRightsIsReported) {
  Layer layer(29, 0x1000000, gis_);
  layer.register_row();
  ASSERT_EQ(DB_layer_create_tables(session_.get(), 29, "ROADS", 0, 0, 0, ""), 0) << err();
  // Another user who may read and change the tables but not drop them.
  Database& db = Database::get();
  const std::string other = db.create_role("other", kPassword);
  // These rights are enough to read, change and lock the tables, so what remains to be refused is
  // the drop itself.
  for (const char* t : {"f29", "s29", "roads"})
    super("GRANT SELECT, UPDATE, DELETE, INSERT ON " + schema_ + "." + t + " TO " + other);
  super("GRANT USAGE ON SCHEMA " + schema_ + " TO " + other);
  // The new user also has to read the vek tables, otherwise the call would already fail on looking
  // up the layer.
  super("GRANT SELECT ON ALL TABLES IN SCHEMA vek TO " + other);
  const DB_HOST_CONFIG config = vek::test::host_config(0, 5);
  DB_SESSION* raw = nullptr;
  ASSERT_EQ(DB_instance_open("", other.c_str(), kPassword, &config, &raw), 0);
  SessionPtr s(raw);
  const int rc = DB_layer_drop_tables(s.get(), 29);
  EXPECT_NE(rc, 0);
  EXPECT_NE(DB_instance_get_xerr(s.get()).error_code, 0);
  EXPECT_EQ(relations(schema_, "f29") + "|" + relations(schema_, "s29"),
            "f29,f29_area_ix2,f29_len_ix3,f29_uk1|s29,s29_ix1,s29_ix2");
  // The refused attempt must leave the layer whole enough for the administrator to drop it in the
  // usual way.
  ASSERT_EQ(DB_layer_drop_tables(session_.get(), 29), 0) << err();
}

// The business rows themselves stay; what is removed is the shape id in them, which becomes null.
// The mask is turned into entity codes as in the condition test above.
TEST_F(LayerTables, ShapesOfTheMaskedEntityTypesLoseTheirBusinessRow) {
  Layer layer(30, 0x1000000, gis_);
  layer.register_row();
  ASSERT_EQ(DB_layer_create_tables(session_.get(), 30, "ROADS", 0, 0, 0, ""), 0) << err();
  // ROADS is shared by the tests of this suite, so it is emptied first; the final comparison
  // covers all its rows.
  super("DELETE FROM " + schema_ + ".roads");
  // Position decides the fid: 1 is a point, 2 a multipart point, 3 a line, 4 an area and 5 a
  // multipart area.
  const int entities[] = {1, 257, 2, 8, 264};
  for (int fid = 1; fid <= 5; ++fid) {
    const std::string f = std::to_string(fid);
    super("INSERT INTO " + schema_ + ".f30 (fid, numofpts, entity, eminx, eminy, emaxx, emaxy, "
          "area, len) VALUES (" + f + ", 1, " + std::to_string(entities[fid - 1]) +
          ", 0, 0, 1, 1, 0, 0)");
    super("INSERT INTO " + schema_ + ".roads (id, shape) VALUES (" + f + ", " + f + ")");
  }
  // Points (2) and every multipart shape (0x40000).
  ASSERT_EQ(DB_layer_delete_feat_by_entity(session_.get(), 30, 2 | 0x40000), 0) << err();
  // Bit 2 takes entities 1 and 257, fids 1 and 2. Bit 0x40000 takes everything above 256, fids 2
  // and 5. The line and the single area keep their shapes. Without coalesce a null shape would
  // make the whole text null, and string_agg would skip that row.
  EXPECT_EQ(one("SELECT string_agg(id || '=' || coalesce(shape::text, 'null'), ' ' ORDER BY id) "
                "FROM " + schema_ + ".roads"),
            "1=null 2=null 3=3 4=4 5=null");
  // An empty mask selects no entity type and counts as success.
  EXPECT_EQ(DB_layer_delete_feat_by_entity(session_.get(), 30, 0), 0);
  ASSERT_EQ(DB_layer_drop_tables(session_.get(), 30), 0) << err();
  super("DELETE FROM " + schema_ + ".roads");
}

}  // namespace

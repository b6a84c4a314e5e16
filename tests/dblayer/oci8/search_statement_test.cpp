// The search statement texts of layer 12 (GIS.ROADS, spatial column SHAPE), per method and
// case, the by-clause rewrite of method 3 and the versioned FROM item.
#include <gtest/gtest.h>

#include <string>

#include "dblayer/oci8/search/search_statement.h"
#include "vek/vek_codes.h"

namespace {

// Pins generated search SQL character by character, so a changed blank or hint order fails just as
// a changed join does. A plain set of parts for one method is the starting point; a case alters
// its own copy and hands it to db_search_statement_text. Expected texts are put together from a
// shared window condition and index query, so an edit to either shifts many expectations at once.
// The later tests call the by-clause rewrite and the versioned FROM item directly. The texts are
// compared, not run.
DB_SEARCH_SQL_PARTS roads(int32_t method) {
  DB_SEARCH_SQL_PARTS p;
  p.method = method;
  p.layer_id = 12;
  p.owner = "GIS";
  p.table = "ROADS";
  p.spatial_column = "SHAPE";
  p.feature_table = "GIS.F12";
  p.index_table = "GIS.S12";
  p.bare_table = "GIS.ROADS";
  // The closing blank matters: the builder adds its comma after it, giving "GIS.ROADS.LANES
  // ,S_.sp_fid" in method 7.
  p.attributes = "GIS.ROADS.NAME,GIS.ROADS.LANES ";
  p.from = " GIS.ROADS ";
  return p;
}

// Binds 1 to 4 bound the grid cell, 5 and 6 take the window's upper edges, 7 and 8 its lower ones.
// An envelope overlaps when it starts no later than the window ends and ends no earlier than the
// window starts; equality passes, so with :5 = 1020000 a row whose eminx is 1020000 is kept.
constexpr const char* kWindow =
    "WHERE SP_.gx >= :1 AND SP_.gx <= :2 AND SP_.gy >= :3 AND SP_.gy <= :4 AND SP_.eminx <= :5 "
    "AND SP_.eminy <= :6 AND SP_.emaxx >= :7 AND SP_.emaxy >= :8";

// Without gx and gy in the list, DISTINCT folds index rows that differ only in their cell into
// one. Method 5 selects the cell, so it goes without DISTINCT and its text ends in a blank. The
// argument fourth fills the place after SP_, where spec kind 1 joins the business table.
std::string iq(const char* columns, bool distinct = true, const char* fourth = " ") {
  return std::string("SELECT /*+ INDEX(SP_ S12_IX1) */ ") + (distinct ? "DISTINCT " : "") +
         columns + " FROM GIS.S12 SP_ " + fourth + " " + kWindow + (distinct ? "" : " ");
}

TEST(SearchStatement, TextsPerMethodAndCase) {
  const std::string iq3 = iq("sp_fid,eminx,eminy,emaxx,emaxy");
  const std::string iq5 = iq("sp_fid,gx,gy,eminx,eminy,emaxx,emaxy", false);
  const std::string iq6 = iq("sp_fid, emaxx, emaxy");
  // The blanks at both ends show in the results: method 3 adds " FROM" and so has two blanks
  // there, method 4 adds "FROM" and has one.
  const std::string fc = " SHAPE.fid,SHAPE.numofpts,SHAPE.entity,SHAPE.points,SHAPE.rowid ";
  const std::string es = "S_.eminx,S_.eminy,S_.emaxx,S_.emaxy";
  struct Case {
    const char* name;
    DB_SEARCH_SQL_PARTS parts;
    std::string expected;
  };
  // Takes the parts by value, so a change made for one case cannot reach another.
  auto with = [](DB_SEARCH_SQL_PARTS p, auto change) {
    change(p);
    return p;
  };
  const Case cases[] = {
      {"method 3", roads(3),
       "SELECT /*+ INDEX(SHAPE F12_UK1) */ " + es + "," + fc + " FROM (" + iq3 +
           ") S_, GIS.F12 SHAPE WHERE S_.sp_fid = SHAPE.fid"},
      {"method 3, spec kind 1", with(roads(3), [](auto& p) { p.spec_kind = 1; }),
       "SELECT /*+ INDEX(SHAPE F12_UK1) */ " + es + "," + fc + " FROM (" + iq3 +
           ") S_, GIS.F12 SHAPE, GIS.ROADS B_ WHERE S_.sp_fid = SHAPE.fid AND SHAPE.fid = "
           "B_.SHAPE"},
      {"method 3 with a by-clause", with(roads(3), [](auto& p) { p.by_clause = "order by shape"; }),
       "SELECT /*+ INDEX(SHAPE F12_UK1) */ " + es + "," + fc + " FROM (" + iq3 +
           ") S_, GIS.F12 SHAPE WHERE S_.sp_fid = SHAPE.fid ORDER BY SHAPE.fid"},
      {"method 4 with a where text and by-clause", with(roads(4), [](auto& p) {
         // Here the by-clause is passed through as written, unlike method 3, where a bare SHAPE
         // becomes SHAPE.fid.
         p.where = "GIS.ROADS.LANES > 2";
         p.by_clause = "ORDER BY GIS.ROADS.NAME";
       }),
       "SELECT /*+ ORDERED INDEX(S_ S12_IX1) INDEX(SHAPE F12_UK1) INDEX(ROADS A12_IX1) */ "
       "GIS.ROADS.NAME,GIS.ROADS.LANES ," + es + "," + fc + "FROM (" + iq3 +
           ") S_,  GIS.ROADS , GIS.F12 SHAPE WHERE S_.sp_fid = SHAPE.fid and GIS.ROADS.SHAPE = "
           "S_.sp_fid AND GIS.ROADS.LANES > 2 ORDER BY GIS.ROADS.NAME"},
      {"method 4 upgraded (view layer)", with(roads(4), [](auto& p) {
         p.upgraded = true;
         p.attributes = " ";
       }),
       "SELECT /*+ ORDERED INDEX(S_ S12_IX1) INDEX(SHAPE F12_UK1) INDEX(ROADS A12_IX1) */ " + es +
           "," + fc + "FROM (" + iq3 +
           ") S_,  GIS.ROADS , GIS.F12 SHAPE WHERE S_.sp_fid = SHAPE.fid and GIS.ROADS.SHAPE = "
           "S_.sp_fid"},
      {"method 4, feature table in FROM", with(roads(4), [](auto& p) {
         // The FROM text already lists GIS.F12 SHAPE, so the builder must not append it again; a
         // second SHAPE alias would make the column references ambiguous. The join condition also
         // changes form and ends in a blank.
         p.feature_table_in_from = true;
         p.from = "GIS.ROADS, GIS.F12 SHAPE";
       }),
       "SELECT /*+ ORDERED INDEX(S_ S12_IX1) INDEX(SHAPE F12_UK1) INDEX(ROADS A12_IX1) */ "
       "GIS.ROADS.NAME,GIS.ROADS.LANES ," + es + "," + fc + "FROM (" + iq3 +
           ") S_, GIS.ROADS, GIS.F12 SHAPE WHERE S_.sp_fid = SHAPE.fid AND S_.sp_fid = "
           "GIS.ROADS.SHAPE "},
      {"method 5 takes no where text and no by-clause", with(roads(5), [](auto& p) {
         p.where = "LANES > 2";
         p.by_clause = "ORDER BY NAME";
       }),
       iq5},
      {"method 5, spec kind 1", with(roads(5), [](auto& p) { p.spec_kind = 1; }),
       iq("sp_fid,gx,gy,eminx,eminy,emaxx,emaxy", false, ", GIS.ROADS B_ ") +
           " AND SP_.sp_fid = B_.SHAPE"},
      {"method 6", roads(6), iq6},
      {"method 6 with a where text", with(roads(6), [](auto& p) { p.where = "LANES > 2"; }),
       iq6 + " AND LANES > 2"},
      {"method 7", roads(7),
       "SELECT /*+ INDEX(SP_ S12_IX1) */ GIS.ROADS.NAME,GIS.ROADS.LANES ,S_.sp_fid,S_.emaxx,"
       "S_.emaxy  FROM (" + iq6 + ") S_,  GIS.ROADS  WHERE S_.sp_fid = GIS.ROADS.SHAPE"},
      {"method 7 upgraded", with(roads(7), [](auto& p) { p.upgraded = true; }),
       "SELECT /*+ INDEX(SP_ S12_IX1) */ S_.sp_fid,S_.emaxx,S_.emaxy  FROM (" + iq6 +
           ") S_,  GIS.ROADS  WHERE S_.sp_fid = GIS.ROADS.SHAPE"},
      {"method 3, layer table versioned", with(roads(3), [](auto& p) {
         // The FROM item supplies the index columns itself, so no index query is added and V1
         // replaces S_ as their qualifier. The names in versioned_aliases feed the USE_NL hint.
         p.versioned_tables = true;
         p.versioned_aliases = {"V1"};
         p.layer_alias = "V1";
         p.from = "(...) V1";
       }),
       "SELECT /*+  USE_NL(V1)  INDEX(SHAPE F12_UK1) */ V1.eminx,V1.eminy,V1.emaxx,V1.emaxy," + fc +
           " FROM (...) V1, GIS.F12 SHAPE WHERE V1.sp_fid = SHAPE.fid AND SHAPE.fid = V1.sp_fid"},
      {"method 7, layer table versioned", with(roads(7), [](auto& p) {
         // The one blank before WHERE is the blank that ends this FROM text. Both sides of the
         // join condition come from V1.
         p.versioned_tables = true;
         p.versioned_aliases = {"V1"};
         p.layer_alias = "V1";
         p.from = "(...) V1 ";
       }),
       "SELECT /*+ INDEX(SP_ S12_IX1) */ GIS.ROADS.NAME,GIS.ROADS.LANES ,V1.sp_fid, V1.emaxx, "
       "V1.emaxy  FROM (...) V1 WHERE V1.sp_fid = V1.SHAPE"},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_EQ(db_search_statement_text(c.parts, &text), 0) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }
  // Methods 3 to 7 have texts; the neighbours on either side, 2 and 8, are refused with a code.
  std::string text;
  EXPECT_EQ(db_search_statement_text(roads(8), &text), TQ_INVALID_QUERY_METHOD);
  EXPECT_EQ(db_search_statement_text(roads(2), &text), TQ_INVALID_QUERY_METHOD);
}

TEST(SearchStatement, MethodThreeByClauseNamesTheFeatureId) {
  const struct {
    const char* by;
    const char* expected;
  } cases[] = {
      {"order by shape desc", "ORDER BY SHAPE.fid DESC"},
      {"ORDER BY SHAPE.fid", "ORDER BY SHAPE.FID"},
      {"order by shapes, name", "ORDER BY SHAPES, NAME"},
      {"order by roads.shape", "ORDER BY ROADS.SHAPE"},
      {"order by decode(name, 'shape', shape)", "ORDER BY DECODE(NAME, 'shape', SHAPE.fid)"},
  };
  for (const auto& c : cases) EXPECT_EQ(db_search_fid_by_clause(c.by, "SHAPE"), c.expected) << c.by;
}

TEST(SearchStatement, VersionedFromItemOfTheLayerTable) {
  DB_SEARCH_SQL_PARTS p = roads(3);
  p.versioned_tables = true;
  p.layer_alias = "V1";
  DB_SEARCH_VERSIONED_NAMES names{"A12_IX1", "R7_VEK_ROWID_UK", "A12_IX1_a", "A7_ROWID_IX1",
                                  "A7_VEK_STATE_ID", "GIS.D7", "D7_IDX1", "D7_IDX2"};
  DB_SEARCH_VERSIONED_TABLE v;
  // The second argument selects the hint style: 9 gives LEADING(S_) and a bare HASH_AJ, 6 gives
  // ORDERED and names the indexes of the deletes table.
  db_search_versioned_hints(names, 9, &v);
  // The column lists must carry the aliases b and a, which the generated branches give to the
  // business and adds tables.
  v.base_columns = "b.NAME,b.SHAPE";
  v.adds_columns = "a.NAME,a.SHAPE";
  v.business_table = "GIS.ROADS";
  v.adds_table = "GIS.A7";
  v.deletes_table = "GIS.D7";
  v.rowid_column = "OBJECTID";
  // This text is copied into the item three times, so its bind name appears three times as well.
  v.lineage = "SELECT lineage_id FROM lineages WHERE state = :state_id1";
  v.alias = "V1";
  const std::string iq3 = iq("sp_fid,eminx,eminy,emaxx,emaxy");
  const std::string lineage = v.lineage;
  // Two branches share the index query. A deletes row with state 0 hides a business row, while an
  // adds row is hidden only by a match on both row id and state. With DELETED_AT in the lineage,
  // (42, 0) removes business row 42 and (42, 5) removes only the row 42 added in state 5.
  EXPECT_EQ(db_search_versioned_from_item(p, v),
            "(SELECT /*+ LEADING(S_) INDEX(b A12_IX1) INDEX(b R7_VEK_ROWID_UK) */ b.NAME,b.SHAPE,"
            "S_.sp_fid,S_.eminx,S_.eminy,S_.emaxx,S_.emaxy FROM (" + iq3 +
                ") S_,GIS.ROADS b WHERE S_.SP_FID = b.SHAPE AND b.OBJECTID NOT IN (SELECT /*+ "
                "HASH_AJ */ VEK_DELETES_ROW_ID FROM GIS.D7 WHERE VEK_STATE_ID = 0 AND DELETED_AT "
                "IN (" + lineage + "))   UNION ALL   SELECT /*+ LEADING(S_) INDEX(a A12_IX1_a) "
                "INDEX(a A7_ROWID_IX1) INDEX(a A7_VEK_STATE_ID) */ a.NAME,a.SHAPE,S_.sp_fid,"
                "S_.eminx,S_.eminy,S_.emaxx,S_.emaxy FROM (" + iq3 +
                ") S_,GIS.A7 a WHERE S_.SP_FID = a.SHAPE AND (a.OBJECTID, a.VEK_STATE_ID) NOT IN "
                "(SELECT /*+ HASH_AJ */ VEK_DELETES_ROW_ID, VEK_STATE_ID FROM GIS.D7 WHERE "
                "DELETED_AT IN (" + lineage + ")) AND a.VEK_STATE_ID IN (" + lineage + ")) V1");
  // Refills the hints of the same struct, so both checks below read values from this second call.
  db_search_versioned_hints(names, 6, &v);
  EXPECT_EQ(v.base_hint, "/*+ ORDERED INDEX(b A12_IX1) INDEX(b R7_VEK_ROWID_UK) */");
  EXPECT_EQ(v.deletes_hint, "/*+ HASH_AJ INDEX(GIS.D7 D7_IDX1) INDEX(GIS.D7 D7_IDX2) */");
}

}  // namespace

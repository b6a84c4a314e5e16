// Query and bind helpers: the query-method choice, id lists and the IN-list rewrite, the
// stream's copy of a query description, and the LOB bind and column-type records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_query.h"
#include "dblayer/oci8/core/db_stream.h"
#include "tests/support/db_host.h"
#include "vek/vek_codes.h"

namespace {

// One table row: the values put into the stream and its layer before db_stream_choose_query_method
// runs, then the method number it must give. The label goes into the trace, so a failure names its
// row.
struct MethodCase {
  const char* label;
  int32_t spatial_constraint;
  int32_t layer_flags;
  int32_t spatial_column_selected;
  int32_t shape_only;
  int32_t attribute_query;
  int32_t expected;
};

TEST(QueryMethod, ChoiceFollowsConstraintLayerAndSelectList) {
  // Both masks carry the blob storage bit, so "search without attributes" (3) and "point search"
  // (6) differ only in 0x8 against 0x2.
  constexpr int32_t kPolygons = 0x8 | DB_STORAGE_BLOB;
  constexpr int32_t kPoints = 0x2 | DB_STORAGE_BLOB;
  // Values follow the field order of MethodCase. Adding 0x10000 to the flags of "point search with
  // attributes" turns its 7 into 4, with every other input the same.
  const MethodCase cases[] = {
      {"plain query selecting the shape", 0, kPolygons, 1, 0, 1, 2},
      {"plain query without the shape", 0, kPolygons, 0, 0, 1, 5},
      {"plain shape-only query", 0, kPolygons, 1, 1, 0, 5},
      {"plain query on an SDO column layer", 0, 0x8 | DB_STORAGE_SDO_COLUMN, 1, 0, 1, 5},
      {"search without attributes", 1, kPolygons, 1, 0, 0, 3},
      {"shape-only search", 1, kPolygons, 1, 1, 1, 3},
      {"search with attributes", 1, kPolygons, 0, 0, 1, 4},
      {"search on a normalized layer", 1, 0x2 | DB_STORAGE_NORMALIZED, 0, 0, 1, 5},
      {"point search", 1, kPoints, 1, 0, 0, 6},
      {"point search with attributes", 1, kPoints, 0, 0, 1, 7},
      {"point search on 3D points is a plain search", 1, kPoints | 0x10000, 0, 0, 1, 4},
      {"SDO object point search", 1, 0x2 | DB_STORAGE_SDO_OBJECT, 1, 0, 0, 3},
      {"SDO object point search with attributes", 1, 0x2 | DB_STORAGE_SDO_OBJECT, 0, 0, 1, 4},
  };
  // One stream serves all rows. It holds the layer by pointer, so setting layer.layer_flags in the
  // loop is enough. Each pass overwrites all five inputs, so no row depends on the one before.
  DB_STREAM stream{};
  TQ_LAYERINFO layer{};
  stream.layer = &layer;
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.label);
    layer.layer_flags = c.layer_flags;
    stream.search.spatial_constraint = c.spatial_constraint;
    stream.attributes.spatial_column_selected = c.spatial_column_selected;
    stream.attributes.shape_only = c.shape_only;
    stream.attributes.attribute_query = c.attribute_query;
    // A nonzero start makes the reset visible: choosing method 6 or 7 must bring rows_held back to
    // 0. For the other methods the value is not checked.
    stream.feature.rows_held = 9;
    EXPECT_EQ(db_stream_choose_query_method(&stream), c.expected);
    EXPECT_EQ(stream.query_method, c.expected);
    if (c.expected == 6 || c.expected == 7) {
      EXPECT_EQ(stream.feature.rows_held, 0);
    }
  }
}

// Receives the results of db_parse_id_list and db_bind_in_list and releases them at scope end.
// count must stay the length of ids and names, because the release and id_vector() both rely on
// it.
struct BindList {
  int32_t count = 0;
  int32_t* ids = nullptr;
  char** names = nullptr;
  char* sql = nullptr;
  ~BindList() {
    db_free_bind_list(&ids, names, count);
    std::free(sql);
  }
  // With count 0 and null ids the range is empty, so an unused list gives an empty vector.
  std::vector<int32_t> id_vector() const { return std::vector<int32_t>(ids, ids + count); }
};

// A piece is never dropped: the empty one in "1,,2" becomes 0, and so does the non-numeric "x9".
// Blanks around a number are ignored, and both ends of the 32-bit range are accepted.
TEST(IdList, PiecesBetweenCommasBecomeIdsAndNames) {
  const struct {
    const char* text;
    std::vector<int32_t> ids;
  } cases[] = {{"5", {5}},
               {"3, 7,12", {3, 7, 12}},
               {"1,,2", {1, 0, 2}},
               {" -4 ,x9", {-4, 0}},
               {"2147483647,-2147483648", {2147483647, -2147483648}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BindList list;
    ASSERT_EQ(db_parse_id_list(c.text, &list.count, &list.ids, &list.names), 0);
    EXPECT_EQ(list.id_vector(), c.ids);
    // Bind names count from 1 while the arrays count from 0, so in "3, 7,12" the id 12 at index 2
    // belongs to ":s3".
    for (int32_t i = 0; i < list.count; ++i)
      EXPECT_EQ(std::string(list.names[i]), ":s" + std::to_string(i + 1));
  }
  BindList none;
  EXPECT_EQ(db_parse_id_list(nullptr, &none.count, &none.ids, &none.names), -1);
  // An id beyond 32 bits is refused rather than wrapped into another, valid id.
  for (const char* text : {"1,4294967298", "-2147483649", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    BindList huge;
    EXPECT_EQ(db_parse_id_list(text, &huge.count, &huge.ids, &huge.names), -1);
    // A refusal hands back nothing, even when earlier pieces were good: the 1 in "1,4294967298" is
    // not returned either.
    EXPECT_EQ(huge.count, 0);
    EXPECT_EQ(huge.ids, nullptr);
    EXPECT_EQ(huge.names, nullptr);
  }
}

// The match needs the column name, one blank and an upper-case IN. Quoted text and subqueries are
// passed over until a list of literals is found. The rewrite puts a blank after the closing
// parenthesis, which is why two blanks stand before ORDER in the first case.
TEST(InList, TheFirstLiteralListIsRewrittenIntoBinds) {
  const struct {
    const char* sql;
    const char* rewritten;  // null: left unchanged
    std::vector<int32_t> ids;
  } cases[] = {
      {"fid IN (3, 7,12) ORDER BY a, b", "fid IN (:s1,:s2,:s3)  ORDER BY a, b", {3, 7, 12}},
      {"fid IN (SELECT x FROM t) OR fid IN (1)", "fid IN (SELECT x FROM t) OR fid IN (:s1) ",
       {1}},
      {"fid IN (SELECT x FROM t)", nullptr, {}},
      {"name = 'fid IN (5)' AND fid IN (6)", "name = 'fid IN (5)' AND fid IN (:s1) ", {6}},
      {"fid in (4)", nullptr, {}},
      {"fid  IN (4)", nullptr, {}},
      {"fid IN (4", nullptr, {}},
      {"fid IN (1, 4294967298)", nullptr, {}},  // runs as written, not as fid 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    BindList list;
    // The return value is 0 whether or not anything was rewritten. Only a null sql tells the
    // caller to run the original text.
    ASSERT_EQ(db_bind_in_list(c.sql, "fid", &list.count, &list.ids, &list.names, &list.sql), 0);
    if (c.rewritten == nullptr) {
      EXPECT_EQ(list.sql, nullptr);
      EXPECT_EQ(list.count, 0);
      continue;
    }
    ASSERT_NE(list.sql, nullptr);
    EXPECT_STREQ(list.sql, c.rewritten);
    EXPECT_EQ(list.id_vector(), c.ids);
  }
}

// The description is built from local arrays, so the stream may not hold on to their addresses. No
// database is needed, as a zeroed DB_SESSION is enough here.
TEST(QueryInfoCopy, TheStreamKeepsItsOwnCopy) {
  DB_SESSION session{};
  vek::test::StreamPtr stream = vek::test::make_stream(&session);
  EXPECT_EQ(db_stream_set_queryinfo(stream.get(), nullptr), TQ_MISSING_QUERY_DESCRIPTION);

  char table[] = "gis.roads";
  char* tables[] = {table};
  char where[] = "name = 'main st'";
  TQ_SQL_CONSTRUCT construct{1, tables, where};
  char column1[] = "name";
  char column2[] = "shape";
  char* columns[] = {column1, column2};
  char by[] = "order by name, 'a b'";
  char hint[] = "first";
  char* hints[] = {hint};
  TQ_QUERYINFO info{};
  info.num_columns = 2;
  info.columns = columns;
  info.construct = &construct;
  info.query_type = 3;
  info.by_clause = by;
  info.num_hints = 1;
  info.hints = hints;
  info.final_word = 0x8;
  ASSERT_EQ(db_stream_set_queryinfo(stream.get(), &info), 0);
  const TQ_QUERYINFO* copy = stream->queryinfo;
  ASSERT_NE(copy, nullptr);
  // Different addresses with equal contents show that the column array was duplicated and not
  // shared.
  EXPECT_NE(copy->columns, info.columns);
  EXPECT_STREQ(copy->columns[1], "shape");
  EXPECT_STREQ(copy->construct->tables[0], "gis.roads");
  EXPECT_STREQ(copy->by_clause, "ORDER BY NAME, 'a b'");  // literals keep their case
  EXPECT_STREQ(copy->hints[0], "first");
  EXPECT_EQ(copy->logfile_name, nullptr);
  EXPECT_EQ(copy->final_word, 0x8);
  // Setting the description also fills the stream's attributes from the construct: its table count
  // of 1 and its where text.
  EXPECT_EQ(stream->attributes.table_count, 1);
  EXPECT_STREQ(stream->attributes.where_clause, "name = 'main st'");

  info.num_columns = 0;  // a description without columns fails, the stream keeps the rest
  EXPECT_EQ(db_stream_set_queryinfo(stream.get(), &info), TQ_INVALID_ARGUMENT);
  // Closing clears the copy and the where clause, but the DB_STREAM record still belongs to the
  // StreamPtr, so its fields can be read afterwards.
  DB_stream_close(stream.get(), 0, 0);
  EXPECT_EQ(stream->queryinfo, nullptr);
  EXPECT_EQ(stream->attributes.where_clause, nullptr);
}

TEST(ColumnTypes, FreeingReleasesLobBindsAndClears) {
  DB_SESSION session{};
  DB_COLUMN_DBMS_TYPES types{};
  types.column_count = 3;
  // The arrays come from calloc because db_column_dbms_types_free takes them over and releases
  // them. column_count must match their length.
  types.dbms_types = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
  types.dbms_types[0] = 2;
  types.dbms_types[1] = 113;
  types.dbms_types[2] = 24;
  types.lob_binds = static_cast<DB_LOB_BIND*>(std::calloc(3, sizeof(DB_LOB_BIND)));
  // All three binds are initialized but only index 1 gets row arrays, so the release has to cope
  // with filled and empty binds side by side.
  for (int i = 0; i < 3; ++i) db_lob_bind_init(&session, &types.lob_binds[i]);
  // This reference points into lob_binds and must not be used once the types are freed.
  DB_LOB_BIND& blob = types.lob_binds[1];
  blob.row_count = 2;
  blob.rowid_texts = static_cast<char**>(std::calloc(2, sizeof(char*)));
  for (int i = 0; i < 2; ++i) blob.rowid_texts[i] = static_cast<char*>(std::calloc(19, 1));
  blob.fids = static_cast<int32_t*>(std::calloc(2, sizeof(int32_t)));
  blob.locator_indicators = static_cast<int16_t*>(std::calloc(2, sizeof(int16_t)));
  db_column_dbms_types_free(&types);
  EXPECT_EQ(types.lob_binds, nullptr);
  EXPECT_EQ(types.dbms_types, nullptr);
  EXPECT_EQ(types.column_count, 0);
  db_column_dbms_types_free(&types);  // repeatable; leaks show under LeakSanitizer
}

VEK_DATABASE_SUITE(LobBind);

TEST(LobBind, ResizingForANewRowCountGivesTheOldRowsBack) {
  vek::test::SessionPtr session = vek::test::open_owner_session();
  ASSERT_NE(session, nullptr);
  // The record starts with indeterminate contents, so db_lob_bind_init has to run before the first
  // db_lob_bind_alloc.
  DB_LOB_BIND bind;
  db_lob_bind_init(session.get(), &bind);
  EXPECT_EQ(bind.locator_sda.session, session.get());
  ASSERT_EQ(db_lob_bind_alloc(session.get(), &bind, 3), 0);
  EXPECT_EQ(bind.row_count, 3);
  ASSERT_NE(bind.locators, nullptr);
  EXPECT_STREQ(bind.rowid_texts[2], "");
  // Set by hand so that the second allocation can be seen to reset it: new row arrays need the
  // statement prepared again.
  bind.prepared = 1;
  ASSERT_EQ(db_lob_bind_alloc(session.get(), &bind, 2), 0);  // LSan: the 3 rows are freed
  EXPECT_EQ(bind.row_count, 2);
  EXPECT_EQ(bind.prepared, 0);
  EXPECT_EQ(db_lob_bind_free(&bind, bind.row_count), 0);
  EXPECT_EQ(bind.locators, nullptr);
  EXPECT_EQ(bind.rowid_texts, nullptr);
  // A second release with no rows left succeeds as well. The statement context inside the bind has
  // its own release, which follows.
  EXPECT_EQ(db_lob_bind_free(&bind, 0), 0);
  db_sda_free(&bind.locator_sda);
}

}  // namespace

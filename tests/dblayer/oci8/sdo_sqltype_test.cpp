// SDO_GEOMETRY column layers through the streams: shapes written by an insert stream into a
// real MDSYS.SDO_GEOMETRY column and read back by a query stream, byte for byte; the point
// form of point-only layers; nil shapes and NULL values; curves kept from a fetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/registry/registry_table_copy.h"
#include "tests/dblayer/oci8/sdo_fixture.h"
#include "vek/db_envelope.h"
#include "vek/db_log.h"

namespace {

using namespace vek::test::sdo;

VEK_DATABASE_SUITE(SdoColumn);

TEST_F(SdoColumn, EveryShapeKindReadsBackAsItWasWritten) {
  Layer layer(9401, kSdoColumn | kAllShapes, TableOwner::get().upper, "SDOXY");
  const std::vector<Case> cases = {
      {"point", [](FEATURE_STRUCT* s) { return point(s, 3.5, -2.25); }},
      {"multipoint",
       [](FEATURE_STRUCT* s) {
         const SG_POINT p[3] = {{1, 1}, {2, 5}, {-3, 4}};
         return SgShapeGeneratePoint(3, p, nullptr, nullptr, s);
       }},
      {"line",
       [](FEATURE_STRUCT* s) {
         const int32_t parts[1] = {0};
         return SgShapeGenerateSimpleLine(4, 1, parts, kLine.data(), nullptr, nullptr, s);
       }},
      {"two lines",
       [](FEATURE_STRUCT* s) {
         const SG_POINT p[5] = {{0, 0}, {1, 0}, {1, 1}, {7, 7}, {8, 9}};
         const int32_t parts[2] = {0, 3};
         return SgShapeGenerateSimpleLine(5, 2, parts, p, nullptr, nullptr, s);
       }},
      {"polygon with a hole", [](FEATURE_STRUCT* s) { return holed_polygon(s); }},
      {"two polygons",
       [](FEATURE_STRUCT* s) {
         const SG_POINT p[10] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0},
                                 {5, 5}, {5, 7}, {7, 7}, {7, 5}, {5, 5}};
         const int32_t parts[2] = {0, 5};
         return SgShapeGeneratePolygon(10, 2, parts, p, nullptr, nullptr, s);
       }},
      {"nil", [](FEATURE_STRUCT*) { return 0; }},
      {"NULL", {}},
  };
  // Three rows a batch: the array execute carries rows of different kinds.
  round_trip(layer, cases, 3, 1);
  // Stored as Oracle Spatial stores them: element info and ordinates, no point.
  EXPECT_EQ(rows("SELECT id, (shape).sdo_gtype, (shape).sdo_point IS NULL, (shape).sdo_elem_info::text "
                 "FROM " + schema_ + ".sdoxy WHERE id IN (1, 2, 5, 7) ORDER BY id"),
            "1|2001|t|{1,1,1};2|2005|t|{1,1,3};5|2003|t|{1,1003,1,11,2003,1};7|2000|t|-;");
  EXPECT_EQ(rows("SELECT (shape).sdo_ordinates::text FROM " + schema_ + ".sdoxy WHERE id = 1"),
            "{3.5,-2.25};");
}

TEST_F(SdoColumn, MeasuresAndHeightsTravelPerVertex) {
  const double z[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const double m[10] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  struct LayerCase {
    int32_t id;
    const char* table;
    int32_t bits;
    const double* z;
    const double* m;
  } layers[] = {{9402, "SDOZ", kZ, z, nullptr},
                {9403, "SDOM", kM, nullptr, m},
                {9404, "SDOZM", kZ | kM, z, m}};
  for (const LayerCase& l : layers) {
    SCOPED_TRACE(l.table);
    Layer layer(l.id, kSdoColumn | kAllShapes | l.bits, TableOwner::get().upper, l.table);
    const double* zs = l.z;
    const double* ms = l.m;
    const std::vector<Case> cases = {
        {"point", [zs, ms](FEATURE_STRUCT* s) { return point(s, 1, 2, zs, ms); }},
        {"line",
         [zs, ms](FEATURE_STRUCT* s) {
           const int32_t parts[1] = {0};
           return SgShapeGenerateSimpleLine(4, 1, parts, kLine.data(), zs, ms, s);
         }},
        {"polygon with a hole", [zs, ms](FEATURE_STRUCT* s) { return holed_polygon(s, zs, ms); }},
    };
    // Row mode: one execute per row.
    round_trip(layer, cases, 1, 0);
  }
  const std::string dims = "(shape).sdo_gtype, cardinality((shape).sdo_ordinates)";
  EXPECT_EQ(rows("SELECT " + dims + " FROM " + schema_ + ".sdoz WHERE id = 2"), "3002|12;");
  EXPECT_EQ(rows("SELECT " + dims + " FROM " + schema_ + ".sdom WHERE id = 3"), "3003|30;");
  EXPECT_EQ(rows("SELECT " + dims + " FROM " + schema_ + ".sdozm WHERE id = 2"), "4002|16;");
}

TEST_F(SdoColumn, PointOnlyLayersWriteThePointForm) {
  Layer layer(9405, kSdoColumn | 0x2, TableOwner::get().upper, "SDOPT");
  const std::vector<Case> cases = {
      {"point", [](FEATURE_STRUCT* s) { return point(s, 12.5, 7); }},
      {"second point", [](FEATURE_STRUCT* s) { return point(s, -4, 0.125); }},
  };
  round_trip(layer, cases, 10, 1);
  EXPECT_EQ(rows("SELECT id, (shape).sdo_gtype, (shape).sdo_point::text, (shape).sdo_elem_info IS NULL "
                 "FROM " + schema_ + ".sdopt ORDER BY id"),
            "1|2001|(12.5,7,)|t;2|2001|(-4,0.125,)|t;");
}

TEST_F(SdoColumn, StoredValuesReadAsShapes) {
  Layer layer(9406, kSdoColumn | kAllShapes, TableOwner::get().upper, "SDORAW");
  make(layer);
  // Values written elsewhere: an SDO_POINT, a NULL object, an empty one, a line whose first
  // element is of type 0, and an arc.
  const std::string t = owner_ + ".SDORAW";
  const char* values[] = {
      "1, MDSYS.SDO_GEOMETRY(2001, NULL, MDSYS.SDO_POINT_TYPE(3, 4, NULL), NULL, NULL)",
      "2, NULL",
      "3, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, NULL, NULL)",
      "4, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 0, 57, 3, 2, 1), "
      "MDSYS.SDO_ORDINATE_ARRAY(9, 9, 1, 1, 2, 2))",
      "5, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, MDSYS.SDO_ELEM_INFO_ARRAY(1, 2, 2), "
      "MDSYS.SDO_ORDINATE_ARRAY(0, 0, 1, 1, 2, 0))",
  };
  for (const char* v : values) {
    const std::string sql = "INSERT INTO " + t + " (id, shape) VALUES (" + v + ")";
    ASSERT_EQ(db_sda_execute_immediate(s(), sql.c_str(), 1, DB_EXEC_NORMAL), 0) << sql << err();
  }
  const std::vector<Fetched> back = fetch_all("SDORAW");
  ASSERT_EQ(back.size(), 5u);
  auto expect = [&](std::size_t i, const Build& build) {
    FEATURE_STRUCT* shape = nullptr;
    ASSERT_EQ(SgShapeCreate(layer.info.coordref, &shape), 0);
    ASSERT_EQ(build(shape), 0);
    Feature f;
    EXPECT_EQ(back[i].bytes, compress(shape, layer.info.layer_flags & ~0x600000, f.f)) << i;
    SgShapeFree(shape);
  };
  expect(0, [](FEATURE_STRUCT* s) { return point(s, 3, 4); });
  // NULL and empty: nil shapes, the NULL one with its indicator.
  EXPECT_EQ(back[1].indicator, TQS_INDICATOR_NULL);
  EXPECT_EQ(back[1].entity, 0);
  EXPECT_EQ(back[2].indicator, TQS_INDICATOR_VALUE);
  EXPECT_EQ(back[2].entity, 0);
  expect(3, [](FEATURE_STRUCT* s) {
    const SG_POINT p[2] = {{1, 1}, {2, 2}};
    const int32_t parts[1] = {0};
    return SgShapeGenerateSimpleLine(2, 1, parts, p, nullptr, nullptr, s);
  });
  // The arc: densified, with its curve kept as CAD bytes.
  EXPECT_GT(back[4].entity, 0);
  EXPECT_EQ(back[4].has_cad, 1);
}

TEST_F(SdoColumn, ACurveFetchedAndWrittenBackKeepsItsArc) {
  Layer layer(9407, kSdoColumn | kAllShapes, TableOwner::get().upper, "SDOARC");
  make(layer);
  const std::string t = owner_ + ".SDOARC";
  const std::string sql = "INSERT INTO " + t +
                          " (id, shape) VALUES (1, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, "
                          "MDSYS.SDO_ELEM_INFO_ARRAY(1, 2, 2), MDSYS.SDO_ORDINATE_ARRAY(0, 0, 1, 1, 2, 0)))";
  ASSERT_EQ(db_sda_execute_immediate(s(), sql.c_str(), 1, DB_EXEC_NORMAL), 0) << err();
  // Fetch it into a feature, then write that feature as row 2: the arc goes back as an arc
  // (one compound element of one arc, the three arc points), not as its densified line.
  StreamPtr st = vek::test::make_stream(s(), owner_.c_str());
  Query q({"ID", "SHAPE"}, {t});
  ASSERT_EQ(DB_stream_init_query_layer(st.get(), &q.info, nullptr, nullptr, nullptr), 0);
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(DB_stream_describe_sql(st.get(), nullptr, &count, &defs, nullptr), 0);
  unsigned char id_cell[64] = {};
  Feature fetched;
  void* values[2] = {id_cell, &fetched.f};
  int16_t indicators[2] = {};
  int32_t row_id = 0;
  ASSERT_EQ(DB_stream_execute_query(st.get(), 0, 0, values), 0);
  ASSERT_EQ(DB_stream_fetch_row(st.get(), 0, values, indicators, nullptr, &row_id), 0)
      << DB_stream_get_xerr(st.get()).message;
  st.reset();
  ASSERT_EQ(start_insert("SDOARC", 1, 0), 0) << err();
  ASSERT_EQ(insert(2, &fetched.f, 0), 0) << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(rows("SELECT (shape).sdo_elem_info::text, (shape).sdo_ordinates::text FROM " + schema_ +
                 ".sdoarc WHERE id = 2"),
            "{1,4,1,1,2,2}|{0,0,1,1,2,0};");
}

VEK_DATABASE_SUITE(SdoColumnSearch);

TEST_F(SdoColumnSearch, WindowSearchFindsWhatTestingEveryRowFinds) {
  Layer layer(9410, kSdoColumn | kAllShapes, TableOwner::get().upper, "SDOWIN", -2.0);
  make(layer);
  ASSERT_EQ(start_insert("SDOWIN", 16, 1), 0) << err();
  int32_t next = 1;
  ASSERT_NO_FATAL_FAILURE(insert_cell_grid(layer, next));
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  {
    // Without a spatial index the Oracle Spatial filter fails.
    Window w(layer.info, TQ_ENVELOPE{0, 0, 20, 20}, SM_ENVP);
    std::set<int32_t> ids;
    EXPECT_EQ(search("SDOWIN", w, true, ids), TQ_SPATIAL_OPERATOR_ERROR);
  }
  DB_SDO_GEOM_METADATA metadata =
      shape_metadata(owner_, "SDOWIN", {"X", -1000, 3000, 0.0005}, {"Y", -1000, 3000, 0.0005});
  {
    // The table owner's metadata row, which the index needs.
    SessionPtr owner = vek::test::open_user_session(vek::test::Role{schema_, kPassword}, host_);
    ASSERT_TRUE(owner);
    ASSERT_EQ(db_get_dbms_release(owner.get()), 0);
    ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(owner.get(), &metadata, owner->release_index), 0);
    ASSERT_EQ(db_commit(owner.get()), 0);
  }
  ASSERT_EQ(DB_sqltype_create_index(s(), &layer.info), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  const struct {
    TQ_ENVELOPE box;
    int32_t method;
    std::size_t at_least;
  } windows[] = {{{0, 0, 20, 20}, SM_ENVP, 9},
                 {{1, 1, 2, 2}, SM_AI, 1},
                 {{4.5, 4.5, 15.5, 5.5}, SM_AI, 2},  // two points
                 {{7, 7, 8, 8}, SM_AI, 1},       // on the line's envelope and the line
                 {{6.5, 6.5, 7.2, 7.2}, SM_AI, 0},  // in the line's envelope beside the line
                 {{200, 200, 300, 300}, SM_ENVP, 0}};
  for (const auto& c : windows) {
    SCOPED_TRACE(c.box.minx);
    Window w(layer.info, c.box, c.method);
    std::set<int32_t> searched, tested;
    ASSERT_EQ(search("SDOWIN", w, true, searched), 0) << err();
    ASSERT_EQ(search("SDOWIN", w, false, tested), 0) << err();
    EXPECT_EQ(searched, tested);
    EXPECT_GE(searched.size(), c.at_least);
    if (c.at_least == 0) {
      EXPECT_TRUE(searched.empty());
    }
  }
  // Every shape of the cells (0,0), (1,0), (0,1) and (1,1) and nothing else.
  Window w(layer.info, TQ_ENVELOPE{0, 0, 19, 19}, SM_ENVP);
  std::set<int32_t> ids;
  ASSERT_EQ(search("SDOWIN", w, true, ids), 0);
  const std::set<int32_t> expected = {1, 2, 3, 4, 5, 6, 25, 26, 27, 28, 29, 30};
  EXPECT_EQ(ids, expected);
}

TEST(SdoGtype, KindFollowsTheRelease) {
  const struct {
    int32_t gtype, release, kind;
  } cases[] = {{2001, 8, 1}, {3003, 7, 3}, {4007, 10, 7}, {2001, 6, 2001}, {5, 8, 5}, {1999, 8, 1999}};
  for (const auto& c : cases)
    EXPECT_EQ(db_sqltype_gtype_kind(c.gtype, c.release), c.kind) << c.gtype << " " << c.release;
}

}  // namespace

VEK_DATABASE_SUITE(SdoColumnAnno);

TEST_F(SdoColumnAnno, AnnotationAndCadReadBackBesideTheObject) {
  Layer layer(9411, kSdoColumn | kAllShapes | 0x200000 | 0x400000, TableOwner::get().upper,
              "SDOANNO", -2.0);
  make(layer);
  const std::vector<AnnoCase> cases = anno_cases();
  const std::vector<Bytes> written = write_annotated(layer, cases);
  // What the business table holds beside the objects.
  EXPECT_EQ(rows("SELECT id, tq_anno_text, length(tq_anno_cad_data) > 8 FROM " + schema_ +
                 ".sdoanno ORDER BY id"),
            "1|Main Street|t;2|-|t;3|P|t;4|-|-;5|-|-;");
  auto check = [&](const std::vector<AnnoFetched>& back, const std::vector<int32_t>& ids) {
    ASSERT_EQ(back.size(), ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const auto i = static_cast<std::size_t>(ids[k] - 1);
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(back[k].id, ids[k]);
      EXPECT_EQ(back[k].bytes, written[i]);
      EXPECT_EQ(back[k].text, cases[i].text != nullptr ? cases[i].text : "");
      EXPECT_EQ(back[k].indicator, cases[i].build ? TQS_INDICATOR_VALUE : TQS_INDICATOR_NULL);
    }
  };
  check(fetch_annotated("SDOANNO"), {1, 2, 3, 4, 5});
  ASSERT_NO_FATAL_FAILURE(index(layer));
  Window w(layer.info, TQ_ENVELOPE{-1, -1, 22, 22}, SM_ENVP);
  check(fetch_annotated("SDOANNO", &w), {1, 2, 3});
}

// A view over the layer's column brings the row-id and annotation columns of the business table
// under names of their own (those the select list names stay as they are) and gets a
// geometry metadata row for its name of the spatial column.
TEST_F(SdoColumnAnno, AViewOverTheColumnCarriesItsRowIdAnnotationAndMetadata) {
  Layer layer(9412, kSdoColumn | kAllShapes | 0x200000, TableOwner::get().upper, "SDOVIEWT");
  make(layer);
  ASSERT_TRUE(
      Database::get()
          .super("INSERT INTO " + schema_ + ".sdoviewt (id, tq_anno_text) VALUES (7, 'label')")
          .ok);
  std::string table = owner_ + ".SDOVIEWT";
  struct ViewCase {
    std::vector<std::string> names;  // none: the select columns' own
    std::vector<std::string> select;
    const char* columns;
    const char* spatial;
  } cases[] = {
      {{"VID", "VSHAPE"},
       {"ID", "SHAPE"},
       "vid,vshape,tq_sdo_rowid,tq_anno_cad_data,tq_anno_text",
       "VSHAPE"},
      {{},
       {"ID", "SHAPE", "TQ_ANNO_TEXT"},
       "id,shape,tq_anno_text,tq_sdo_rowid,tq_anno_cad_data",
       "SHAPE"},
  };
  for (ViewCase& c : cases) {
    SCOPED_TRACE(c.columns);
    db_sqltype_delete_sdo_geom_metadata(s(), "VEK", "SDOV_VIEW", c.spatial, 0);
    ASSERT_EQ(db_commit(s()), 0);
    db_sda_execute_immediate(s(), "DROP VIEW SDOV_VIEW", 0, DB_EXEC_DDL);
    std::vector<char*> names, select;
    for (std::string& n : c.names) names.push_back(n.data());
    for (std::string& n : c.select) select.push_back(n.data());
    char* tables[] = {table.data()};
    TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
    int32_t layer_id = 0, raster_id = -1;
    char spatial[32] = {}, raster[32] = {};
    ASSERT_EQ(DB_table_create_view(s(), "SDOV_VIEW", static_cast<int32_t>(names.size()),
                                   static_cast<int32_t>(select.size()),
                                   names.empty() ? nullptr : names.data(), select.data(),
                                   &construct, &layer_id, spatial, &raster_id, raster),
              0)
        << err();
    ASSERT_EQ(db_commit(s()), 0);
    EXPECT_EQ(layer_id, 9412);
    EXPECT_STREQ(spatial, c.spatial);
    EXPECT_EQ(vek::test::one("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                             "information_schema.columns WHERE table_schema = 'vek' AND "
                             "table_name = 'sdov_view'"),
              c.columns);
    EXPECT_EQ(vek::test::one("SELECT tq_sdo_rowid || ':' || tq_anno_text FROM vek.sdov_view"),
              "7:label");
    DB_SDO_GEOM_METADATA metadata{};
    ASSERT_EQ(db_sqltype_select_sdo_geom_metadata(s(), "VEK", "SDOV_VIEW", c.spatial, 0, &metadata),
              0)
        << err();
    EXPECT_EQ(metadata.dim_count, 2);
    db_sqltype_delete_sdo_geom_metadata(s(), "VEK", "SDOV_VIEW", c.spatial, 0);
    ASSERT_EQ(db_commit(s()), 0);
  }
  db_sda_execute_immediate(s(), "DROP VIEW SDOV_VIEW", 0, DB_EXEC_DDL);
}

// A curve kept from a fetch is written back as the arc it was, never as CAD bytes; genuine CAD
// bytes beside a curve-free shape stay CAD bytes.
TEST_F(SdoColumnAnno, ACurveWrittenBackBesideGenuineCadStaysAnArc) {
  Layer layer(9412, kSdoColumn | kAllShapes | 0x400000, TableOwner::get().upper, "SDOANARC");
  make(layer);
  const std::string t = owner_ + ".SDOANARC";
  const std::string sql =
      "INSERT INTO " + t +
      " (id, shape) VALUES (1, MDSYS.SDO_GEOMETRY(2002, NULL, NULL, "
      "MDSYS.SDO_ELEM_INFO_ARRAY(1, 2, 2), MDSYS.SDO_ORDINATE_ARRAY(0, 0, 1, 1, 2, 0)))";
  ASSERT_EQ(db_sda_execute_immediate(s(), sql.c_str(), 1, DB_EXEC_NORMAL), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  // Row 2: the arc fetched into a feature and written back; row 3: a line with genuine CAD.
  Feature back;
  ASSERT_EQ(start_insert("SDOANARC", 1, 0), 0) << err();
  ASSERT_EQ(fetch_annotated("SDOANARC", nullptr, &back.f).size(), 1u);
  ASSERT_EQ(insert(2, &back.f, 0), 0) << err();
  Feature line;
  const AnnoCase cad{"line with CAD", {}, nullptr, cad_bytes(12)};
  {
    FEATURE_STRUCT* shape = nullptr;
    ASSERT_EQ(SgShapeCreate(layer.info.coordref, &shape), 0);
    const int32_t parts[1] = {0};
    ASSERT_EQ(SgShapeGenerateSimpleLine(4, 1, parts, kLineAt.data(), nullptr, nullptr, shape), 0);
    annotated(shape, layer.info.layer_flags, cad, line.f);
    SgShapeFree(shape);
  }
  const Bytes line_bytes = line.bytes();
  ASSERT_EQ(insert(3, &line.f, 0), 0) << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(rows("SELECT id, (shape).sdo_elem_info::text, tq_anno_cad_data IS NULL FROM " +
                 schema_ + ".sdoanarc ORDER BY id"),
            "1|{1,2,2}|t;2|{1,4,1,1,2,2}|t;3|{1,2,1}|f;");
  const std::vector<AnnoFetched> all = fetch_annotated("SDOANARC");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].bytes, line_bytes);
}

// The extent of the rows a log file holds, their SDO_GEOMETRY values read one by one, equals
// the extent of those rows' shapes worked out from the grid they were made on; for a log of
// row ids and one of feature ids alike (both are the row-id column's values), with and
// without a where text.
TEST_F(SdoColumn, ExtentOverALogFileIsThatOfTheLoggedRows) {
  Layer layer(9414, kSdoColumn | kAllShapes, TableOwner::get().upper, "SDOLOGX");
  make(layer);
  ASSERT_EQ(start_insert("SDOLOGX", 16, 1), 0) << err();
  int32_t next = 1;
  ASSERT_NO_FATAL_FAILURE(insert_cell_grid(layer, next));
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  // Row id r is shape r % 3 (square, point, line) of cell r / 3.
  auto extent_of = [](const std::vector<int32_t>& ids) {
    TQ_ENVELOPE e{1e300, 1e300, -1e300, -1e300};
    for (int32_t id : ids) {
      const int32_t cell = (id - 1) / 3, kind = (id - 1) % 3;
      const double x = (cell % 8) * 10.0, y = (cell / 8) * 10.0;
      const double box[3][4] = {
          {x, y, x + 3, y + 3}, {x + 5, y + 5, x + 5, y + 5}, {x + 6, y + 6, x + 9, y + 9}};
      e.minx = std::min(e.minx, box[kind][0]);
      e.miny = std::min(e.miny, box[kind][1]);
      e.maxx = std::max(e.maxx, box[kind][2]);
      e.maxy = std::max(e.maxy, box[kind][3]);
    }
    return e;
  };
  std::vector<int32_t> logged;
  for (int32_t id = 4; id <= 120; id += 11) logged.push_back(id);
  ASSERT_NO_FATAL_FAILURE(start_logs());
  const struct {
    const char* name;
    uint32_t flags;
  } logs[] = {{"SDOLOGX_ROWS", TQ_LOG_TABLE_ROWIDS}, {"SDOLOGX_FIDS", TQ_LOG_LAYER_FIDS}};
  for (const auto& l : logs) {
    SCOPED_TRACE(l.name);
    TQ_LOGINFO log{}, stored{};
    ASSERT_NO_FATAL_FAILURE(write_log_file(l.name, l.flags, layer,
                                           vek::test::HostCalls::registration, logged, log,
                                           stored));
    TQ_SQL_CONSTRUCT all{};
    TQ_ENVELOPE e{};
    double z[2] = {-1, -1};
    ASSERT_EQ(
        DB_envelope_get_by_logfile(s(), &layer.info, &stored, &all, nullptr, &e, &z[0], &z[1]), 0)
        << err();
    const TQ_ENVELOPE want = extent_of(logged);
    EXPECT_DOUBLE_EQ(e.minx, want.minx);
    EXPECT_DOUBLE_EQ(e.miny, want.miny);
    EXPECT_DOUBLE_EQ(e.maxx, want.maxx);
    EXPECT_DOUBLE_EQ(e.maxy, want.maxy);
    char below[] = "ID < 40";
    TQ_SQL_CONSTRUCT some{0, nullptr, below};
    ASSERT_EQ(
        DB_envelope_get_by_logfile(s(), &layer.info, &stored, &some, nullptr, &e, &z[0], &z[1]), 0)
        << err();
    std::vector<int32_t> first;
    for (int32_t id : logged)
      if (id < 40) first.push_back(id);
    const TQ_ENVELOPE part = extent_of(first);
    EXPECT_DOUBLE_EQ(e.minx, part.minx);
    EXPECT_DOUBLE_EQ(e.maxx, part.maxx);
    EXPECT_DOUBLE_EQ(e.maxy, part.maxy);
  }
  DB_log_end(s());
}

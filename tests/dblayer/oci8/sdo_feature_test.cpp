// SDO_GEOMETRY feature-table layers: F<n> made with its geometry metadata row and Oracle
// Spatial index, shapes written by an insert stream as F<n> objects and read back byte for
// byte, and window searches; then one data set in a grid layer, an SDO_GEOMETRY column layer
// and a feature-table layer, searched with the same seeded windows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/dblayer/oci8/sdo_fixture.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_layer_verify.h"
#include "vek/db_stream_edit.h"

namespace {

using namespace vek::test::sdo;

constexpr int32_t kSdoObject = 0x4000000;

// An edit stream of the fixture's session: the update by where text of the shape column, or
// the row edit of the shape named by ID.
class SdoEdits {
 public:
  explicit SdoEdits(DB_SESSION* session) : stream_(vek::test::make_stream(session, "VEK")) {}
  int update_shape(const std::string& table, TQS_COMP_FEATURE* shape, const char* where) {
    char name[] = "SHAPE";
    char* names[1] = {name};
    char* text = strdup(where);
    if (int rc = DB_stream_init_update_table(stream_.get(), table.c_str(), 1, names, text); rc != 0)
      return rc;
    TQ_COLUMN_DEF defs[1] = {};
    defs[0].column_type = TQ_SHAPE;
    if (int rc = DB_stream_init_update_buffer(stream_.get(), 1, defs); rc != 0) return rc;
    int16_t ind[1] = {static_cast<int16_t>(shape == nullptr ? 1 : 2)};
    void* values[1] = {shape};
    return DB_stream_execute_update_table(stream_.get(), ind, values, 0);
  }
  int update_row(TQS_COMP_FEATURE* shape, int32_t id) {
    if (!rows_ready_) {
      char shape_name[] = "SHAPE";
      char id_name[] = "ID";
      char* names[2] = {shape_name, id_name};
      TQ_REGINFO reg = vek::test::HostCalls::registration;
      if (int rc = DB_stream_init_set_row(stream_.get(), &reg, -1, 2, names); rc != 0) return rc;
      TQ_COLUMN_DEF defs[2] = {};
      defs[0].column_type = TQ_SHAPE;
      defs[1].column_type = TQ_INTEGER;
      if (int rc = DB_stream_init_update_buffer(stream_.get(), 2, defs); rc != 0) return rc;
      rows_ready_ = true;
    }
    int16_t ind[2] = {static_cast<int16_t>(shape == nullptr ? 1 : 2), 2};
    void* values[2] = {shape, &id};
    return DB_stream_execute_update_row(stream_.get(), ind, values, 1, "ID", 0);
  }
  std::string error() const { return DB_stream_get_xerr(stream_.get()).message; }

 private:
  StreamPtr stream_;
  bool rows_ready_ = false;
};

// A shape of the layer built by build, compressed with the layer's flags.
struct Made {
  Feature f;
  Bytes bytes;
  Made(const Layer& layer, const Build& build) {
    FEATURE_STRUCT* shape = nullptr;
    EXPECT_EQ(SgShapeCreate(layer.info.coordref, &shape), 0);
    EXPECT_EQ(build(shape), 0);
    bytes = compress(shape, layer.info.layer_flags, f.f);
    SgShapeFree(shape);
  }
};

int square(FEATURE_STRUCT* s, double x, double y) {
  const SG_POINT p[5] = {{x, y}, {x, y + 2}, {x + 2, y + 2}, {x + 2, y}, {x, y}};
  const int32_t parts[1] = {0};
  return SgShapeGeneratePolygon(5, 1, parts, p, nullptr, nullptr, s);
}

// Layers owned by the session's user: its geometry metadata rows are the ones Oracle Spatial
// reads for the tables of its own schema.
class SdoFeatureTable : public SdoColumn {
 protected:
  void SetUp() override {
    SdoColumn::SetUp();
    owner_ = "VEK";
    schema_ = "vek";
  }
  // The layer catalogue drops what it made: F<n> and its geometry metadata row.
  void TearDown() override {
    stream_.reset();
    for (int32_t id : made_) {
      EXPECT_EQ(DB_layer_drop_tables(s(), id), 0) << err();
    }
    db_commit(s());
    SdoColumn::TearDown();
  }
  std::vector<int32_t> made_;
  // The host's registration of the table, with ID as its row-id column.
  void registration(const char* table) {
    TQ_REGINFO reg{};
    reg.registration_id = 7000;
    reg.object_flags = TQ_REG_LAYER_TABLE;
    vek::db::store(reg.owner, sizeof reg.owner, owner_.c_str());
    vek::db::store(reg.table_name, sizeof reg.table_name, table);
    vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "ID");
    vek::test::HostCalls::registration = reg;
  }
  void exec_ignored(const std::string& sql) {
    db_sda_execute_immediate(s(), sql.c_str(), 0, DB_EXEC_DDL);
    db_clear_xerr(s());
  }
  // The business table (SHAPE holds the feature id), its LAYERS row, and F<n> with its
  // metadata row and index made by the layer catalogue.
  // make() up to the table creation, which the test expects to fail with -51.
  void make_failing(Layer& layer) {
    expect_create_ = TQ_DBMS_ERROR;
    make(layer);
    expect_create_ = 0;
  }
  int expect_create_ = 0;
  void make(Layer& layer) override {
    const std::string t = layer.info.table_name;
    const std::string f = "F" + std::to_string(layer.info.layer_id);
    exec_ignored("DROP TABLE VEK." + t);
    exec_ignored("DROP TABLE VEK." + f);
    ASSERT_EQ(db_get_dbms_release(s()), 0);
    const std::string create = "CREATE TABLE VEK." + t + " (id NUMBER(9), shape INTEGER)";
    ASSERT_EQ(db_sda_execute_immediate(s(), create.c_str(), 0, DB_EXEC_DDL), 0) << err();
    layer.register_row();
    registration(t.c_str());
    if (layer.info.layer_flags & kZ) SgCoordRefSetZ(layer.info.coordref, 0, 1);
    if (layer.info.layer_flags & kM) SgCoordRefSetM(layer.info.coordref, 0, 1);
    ASSERT_EQ(DB_layer_create_tables(s(), layer.info.layer_id, t.c_str(), 0, 0, 0, ""),
              expect_create_)
        << err();
    if (expect_create_ == 0) made_.push_back(layer.info.layer_id);
    ASSERT_EQ(db_commit(s()), 0);
  }
  std::string metadata_rows(const std::string& table) {
    return rows("SELECT count(*) FROM mdsys.sdo_geom_metadata_table WHERE sdo_owner = 'VEK' AND "
                "sdo_table_name = '" + table + "'");
  }
};
VEK_DATABASE_SUITE(SdoFeatureTable);

TEST_F(SdoFeatureTable, CreationMakesTheTableItsMetadataRowAndIndex) {
  Layer layer(9420, kSdoObject | kAllShapes, "VEK", "SDOFMAKE", -2.0);
  make(layer);
  EXPECT_EQ(relations("vek", "f9420"),
            "f9420,f9420_area_ix2,f9420_len_ix3,f9420_sql_ix1,f9420_uk1");
  EXPECT_EQ(rows("SELECT sdo_table_name, sdo_column_name, cardinality(sdo_diminfo) FROM "
                 "mdsys.sdo_geom_metadata_table WHERE sdo_owner = 'VEK' AND sdo_table_name = "
                 "'F9420'"),
            "F9420|POINTS|2;");
  // No grid index table: Oracle Spatial indexes the objects.
  EXPECT_EQ(relations("vek", "s9420"), "");
}

// Dropping a feature-table layer's tables takes F<n>'s metadata row with them; a column
// layer's row goes with DB_layer_delete_sqltype_metadata, which finds nothing the second time.
TEST_F(SdoFeatureTable, DroppedTablesLeaveNoGeometryMetadataRow) {
  Layer layer(9429, kSdoObject | kAllShapes, "VEK", "SDOFDROP", -2.0);
  make(layer);
  ASSERT_EQ(metadata_rows("F9429"), "1;");
  made_.clear();
  ASSERT_EQ(DB_layer_drop_tables(s(), 9429), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(relations("vek", "f9429"), "");
  EXPECT_EQ(metadata_rows("F9429"), "0;");

  Layer column(9433, kSdoColumn | kAllShapes, "VEK", "SDOCDROP", -2.0);
  exec_ignored("DROP TABLE VEK.SDOCDROP");
  ASSERT_EQ(db_sda_execute_immediate(
                s(), "CREATE TABLE VEK.SDOCDROP (id NUMBER(9), shape MDSYS.SDO_GEOMETRY)", 0,
                DB_EXEC_DDL),
            0);
  column.register_row();
  ASSERT_EQ(DB_layer_create_tables(s(), 9433, "SDOCDROP", 0, 0, 0, ""), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  ASSERT_EQ(metadata_rows("SDOCDROP"), "1;");
  EXPECT_EQ(DB_layer_drop_tables(s(), 9433), 0) << err();
  EXPECT_EQ(DB_layer_delete_sqltype_metadata(s(), &column.info), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(metadata_rows("SDOCDROP"), "0;");
  EXPECT_EQ(DB_layer_delete_sqltype_metadata(s(), &column.info), 0) << err();
}

// Load-only mode drops F<n>'s four indexes; normal mode checks the keys and makes all four
// again, the Oracle Spatial one included, and a window search finds the rows through it. A
// switch that fails half way makes again what it dropped.
TEST_F(SdoFeatureTable, LoadOnlyAndBackKeepsTheFourIndexes) {
  Layer layer(9434, kSdoObject | kAllShapes, "VEK", "SDOFIO", -2.0);
  make(layer);
  // The cascade trigger and A<n>_IX1 of the enabled business table.
  ASSERT_EQ(DB_layer_alter_user_table(s(), &layer.info, nullptr), 0) << err();
  ASSERT_EQ(start_insert("SDOFIO", 4, 1), 0) << err();
  for (int32_t i = 0; i < 6; ++i) {
    Made m(layer, [i](FEATURE_STRUCT* shape) { return square(shape, i * 10.0, 0); });
    ASSERT_EQ(insert(i + 1, &m.f.f, 1), 0) << err();
  }
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  const std::string all = relations("vek", "f9434");
  ASSERT_EQ(all, "f9434,f9434_area_ix2,f9434_len_ix3,f9434_sql_ix1,f9434_uk1");
  TQ_REGINFO reg = vek::test::HostCalls::registration;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg), 0) << err();
    EXPECT_EQ(relations("vek", "f9434"), "f9434");
  }
  ASSERT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg), 0) << err();
  EXPECT_EQ(relations("vek", "f9434"), all);
  EXPECT_EQ(relations("vek", "a9434_ix1"), "a9434_ix1");
  Window w(layer.info, TQ_ENVELOPE{-1, -1, 15, 5}, SM_ENVP);
  std::set<int32_t> ids;
  ASSERT_EQ(search("SDOFIO", w, true, ids), 0) << search_error_;
  EXPECT_EQ(ids, (std::set<int32_t>{1, 2}));

  for (const char* fault : {"1652@1:F9434_SQL_IX1 ON", "1652@1:F9434_LEN_IX3 ON", "1652@1:A9434_IX1 ON"}) {
    SCOPED_TRACE(fault);
    ASSERT_EQ(DB_layer_set_load_only_mode(s(), &layer.info, &reg), 0) << err();
    {
      vek::test::ScopedEnv inject("VEKDB_OCI8_FAULTS", fault);
      testing::internal::CaptureStderr();
      EXPECT_EQ(DB_layer_set_normal_io_mode(s(), &layer.info, &reg), TQ_DBMS_ERROR);
      testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(relations("vek", "f9434"), all);
    EXPECT_EQ(relations("vek", "a9434_ix1"), "a9434_ix1");
  }
}

// F<n>.anno keeps the header and annotation-and-CAD tail beside the object, anno_text the
// label: every case reads back byte for byte with its label, by fetch and by window; a value
// longer than the fetch slot is read again by its row.
// A failed F<n>_SQL_IX1 leaves neither F<n> nor the metadata row made for it.
TEST_F(SdoFeatureTable, AFailedIndexLeavesNoTableAndNoMetadataRow) {
  Layer layer(9428, kSdoObject | kAllShapes, "VEK", "SDOFIXF", -2.0);
  {
    vek::test::ScopedEnv inject("VEKDB_OCI8_FAULTS", std::string("13203@1:F9428_SQL_IX1"));
    testing::internal::CaptureStderr();
    make_failing(layer);
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(relations("vek", "f9428"), "");
  EXPECT_EQ(rows("SELECT count(*) FROM mdsys.sdo_geom_metadata_table WHERE sdo_owner = 'VEK' AND "
                 "sdo_table_name = 'F9428'"),
            "0;");
}

TEST_F(SdoFeatureTable, AnnotationAndCadReadBackBesideTheObject) {
  Layer layer(9426, kSdoObject | kAllShapes | 0x200000 | 0x400000, "VEK", "SDOFANNO", -2.0);
  make(layer);
  const std::vector<AnnoCase> cases = anno_cases();
  const std::vector<Bytes> written = write_annotated(layer, cases);
  EXPECT_EQ(rows("SELECT b.id, f.anno_text, coalesce(length(f.anno), 0) > 8 FROM vek.sdofanno b "
                 "JOIN vek.f9426 f ON f.fid = b.shape ORDER BY b.id"),
            "1|Main Street|t;2|-|t;3|P|t;4|-|f;");
  auto check = [&](const std::vector<AnnoFetched>& back, const std::vector<int32_t>& ids) {
    ASSERT_EQ(back.size(), ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const auto i = static_cast<std::size_t>(ids[k] - 1);
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(back[k].id, ids[k]);
      EXPECT_EQ(back[k].bytes, written[i]);
      EXPECT_EQ(back[k].text, cases[i].text != nullptr ? cases[i].text : "");
    }
  };
  check(fetch_annotated("SDOFANNO"), {1, 2, 3, 4, 5});
  Window w(layer.info, TQ_ENVELOPE{-1, -1, 22, 22}, SM_ENVP);
  check(fetch_annotated("SDOFANNO", &w), {1, 2, 3});
  // A layer with CAD but no annotation has no anno column to keep CAD bytes in.
  Layer cad_only(9427, kSdoObject | kAllShapes | 0x400000, "VEK", "SDOFCAD", -2.0);
  make(cad_only);
  EXPECT_EQ(start_insert("SDOFCAD", 4, 1), TQ_REFUSED);
}

TEST_F(SdoFeatureTable, EveryShapeKindReadsBackAsItWasWritten) {
  Layer layer(9421, kSdoObject | kAllShapes, "VEK", "SDOFXY", -2.0);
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
      {"polygon with a hole", [](FEATURE_STRUCT* s) { return holed_polygon(s); }},
      {"two polygons",
       [](FEATURE_STRUCT* s) {
         const SG_POINT p[10] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0},
                                 {5, 5}, {5, 7}, {7, 7}, {7, 5}, {5, 5}};
         const int32_t parts[2] = {0, 5};
         return SgShapeGeneratePolygon(10, 2, parts, p, nullptr, nullptr, s);
       }},
      {"NULL", {}},
  };
  g_next_id = 1;
  // Two rows a batch: the array execute carries rows of different kinds.
  round_trip(layer, cases, 2, 1);
  // One F<n> row per shape, keyed by the business row's feature id, envelope in coordinates.
  EXPECT_EQ(rows("SELECT b.id, f.entity, f.numofpts, (f.points).sdo_gtype, f.eminx, f.emaxy FROM "
                 "vek.sdofxy b JOIN vek.f9421 f ON f.fid = b.shape ORDER BY b.id"),
            "1|1|1|2001|3.5|-2.25;2|257|5|2005|-3|5;3|4|4|2002|1|5;4|8|10|2003|0|10;"
            "5|264|11|2007|0|7;");
  EXPECT_EQ(rows("SELECT count(*) FROM vek.sdofxy WHERE id = 6 AND shape IS NULL"), "1;");
}

TEST_F(SdoFeatureTable, RowModeCarriesHeightsAndMeasures) {
  const double z[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const double m[10] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  Layer layer(9422, kSdoObject | kAllShapes | kZ | kM, "VEK", "SDOFZM", -2.0);
  const std::vector<Case> cases = {
      {"point", [&](FEATURE_STRUCT* s) { return point(s, 1, 2, z, m); }},
      {"line",
       [&](FEATURE_STRUCT* s) {
         const int32_t parts[1] = {0};
         return SgShapeGenerateSimpleLine(4, 1, parts, kLine.data(), z, m, s);
       }},
      {"polygon with a hole", [&](FEATURE_STRUCT* s) { return holed_polygon(s, z, m); }},
  };
  round_trip(layer, cases, 1, 0);
  EXPECT_EQ(rows("SELECT b.id, (f.points).sdo_gtype, cardinality((f.points).sdo_ordinates), "
                 "f.eminz, f.emaxz, f.min_measure, f.max_measure FROM vek.sdofzm b JOIN "
                 "vek.f9422 f ON f.fid = b.shape ORDER BY b.id"),
            "1|4001|4|1|1|10|10;2|4002|16|1|4|10|40;3|4003|40|1|10|10|100;");
}

TEST_F(SdoFeatureTable, PointOnlyLayersWriteThePointForm) {
  Layer layer(9423, kSdoObject | 0x2, "VEK", "SDOFPT", -2.0);
  const std::vector<Case> cases = {
      {"point", [](FEATURE_STRUCT* s) { return point(s, 12.5, 7); }},
      {"second point", [](FEATURE_STRUCT* s) { return point(s, -4, 0.125); }},
  };
  round_trip(layer, cases, 10, 1);
  EXPECT_EQ(rows("SELECT b.id, (f.points).sdo_point::text, (f.points).sdo_elem_info IS NULL FROM "
                 "vek.sdofpt b JOIN vek.f9423 f ON f.fid = b.shape ORDER BY b.id"),
            "1|(12.5,7,)|t;2|(-4,0.125,)|t;");
}

TEST_F(SdoFeatureTable, WindowSearchFindsWhatTestingEveryRowFinds) {
  Layer layer(9424, kSdoObject | kAllShapes, "VEK", "SDOFWIN", -2.0);
  make(layer);
  g_next_id = 1;  // feature ids equal the rows' ids
  // The cell grid, and a row without a shape.
  ASSERT_EQ(start_insert("SDOFWIN", 16, 1), 0) << err();
  int32_t next = 1;
  ASSERT_NO_FATAL_FAILURE(insert_cell_grid(layer, next));
  ASSERT_EQ(insert(next++, nullptr, 1), 0) << err();
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  const struct {
    TQ_ENVELOPE box;
    int32_t method;
    std::size_t at_least;
  } windows[] = {{{0, 0, 20, 20}, SM_ENVP, 9},      {{1, 1, 2, 2}, SM_AI, 1},
                 {{4.5, 4.5, 15.5, 5.5}, SM_AI, 2}, {{7, 7, 8, 8}, SM_AI, 1},
                 {{6.5, 6.5, 7.2, 7.2}, SM_AI, 0},  // in the line's envelope beside the line
                 {{200, 200, 300, 300}, SM_ENVP, 0}};
  for (const auto& c : windows) {
    SCOPED_TRACE(c.box.minx);
    Window w(layer.info, c.box, c.method);
    std::set<int32_t> searched, tested;
    ASSERT_EQ(search("SDOFWIN", w, true, searched), 0) << err();
    ASSERT_EQ(search("SDOFWIN", w, false, tested), 0) << err();
    EXPECT_EQ(searched, tested);
    EXPECT_GE(searched.size(), c.at_least);
    if (c.at_least == 0) {
      EXPECT_TRUE(searched.empty());
    }
  }
  Window w(layer.info, TQ_ENVELOPE{0, 0, 19, 19}, SM_ENVP);
  std::set<int32_t> ids;
  ASSERT_EQ(search("SDOFWIN", w, true, ids), 0);
  const std::set<int32_t> expected = {1, 2, 3, 4, 5, 6, 25, 26, 27, 28, 29, 30};
  EXPECT_EQ(ids, expected);
  // A query of the shapes alone reads F<n> through the same filter.
  EXPECT_EQ(shapes("SDOFWIN", w), expected);
  // Without its Oracle Spatial index the layer's search fails as Oracle Spatial does.
  ASSERT_EQ(db_sda_execute_immediate(s(), "DROP INDEX VEK.F9424_SQL_IX1", 0, DB_EXEC_DDL), 0)
      << err();
  std::set<int32_t> none;
  EXPECT_EQ(search("SDOFWIN", w, true, none), TQ_SPATIAL_OPERATOR_ERROR);
}

TEST_F(SdoFeatureTable, UpdatesAndRowEditsRewriteTheObjects) {
  Layer layer(9425, kSdoObject | kAllShapes, "VEK", "SDOFUPD", -2.0);
  make(layer);
  g_next_id = 1;
  Made first(layer, [](FEATURE_STRUCT* s) { return point(s, 1, 1); });
  Made second(layer, [](FEATURE_STRUCT* s) {
    const int32_t parts[1] = {0};
    return SgShapeGenerateSimpleLine(4, 1, parts, kLine.data(), nullptr, nullptr, s);
  });
  ASSERT_EQ(start_insert("SDOFUPD", 1, 0), 0) << err();
  ASSERT_EQ(insert(1, &first.f.f, 0), 0) << err();
  ASSERT_EQ(insert(2, &second.f.f, 0), 0) << err();
  ASSERT_EQ(insert(3, nullptr, 0), 0) << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  // Rows 1 and 3 take a square: row 1 under its own feature id, row 3 a new feature.
  {
    Made moved(layer, [](FEATURE_STRUCT* s) { return square(s, 20, 20); });
    SdoEdits edits(s());
    ASSERT_EQ(edits.update_shape("VEK.SDOFUPD", &moved.f.f, "ID IN (1, 3)"), 0) << edits.error();
    ASSERT_EQ(db_commit(s()), 0);
  }
  // Row 2 takes a point through a row edit.
  Made edited(layer, [](FEATURE_STRUCT* s) { return point(s, -5, 7.5); });
  {
    SdoEdits edits(s());
    ASSERT_EQ(edits.update_row(&edited.f.f, 2), 0) << edits.error();
    ASSERT_EQ(db_commit(s()), 0);
  }
  Made square_shape(layer, [](FEATURE_STRUCT* s) { return square(s, 20, 20); });
  const std::vector<Fetched> back = fetch_all("SDOFUPD");
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].bytes, square_shape.bytes);
  EXPECT_EQ(back[1].bytes, edited.bytes);
  EXPECT_EQ(back[2].bytes, square_shape.bytes);
  // One F<n> row per business row: the rewritten ones kept their ids, row 3 got the host's.
  EXPECT_EQ(rows("SELECT b.id, b.shape, (f.points).sdo_gtype, f.eminx, f.emaxx FROM vek.sdofupd b "
                 "JOIN vek.f9425 f ON f.fid = b.shape ORDER BY b.id"),
            "1|1|2003|20|22;2|2|2001|-5|-5;3|3|2003|20|22;");
  EXPECT_EQ(rows("SELECT count(*) FROM vek.f9425"), "3;");
}

VEK_DATABASE_SUITE(SdoColumn);

// A point-only column layer inserts the :point form and row updates write the element-info
// form; either reads back as the same shape.
TEST_F(SdoColumn, RowUpdatesOfAColumnLayerReadBackAsInserted) {
  Layer layer(9408, kSdoColumn | 0x2, TableOwner::get().upper, "SDOUPD");
  make(layer);
  Made p(layer, [](FEATURE_STRUCT* s) { return point(s, 12.5, 7); });
  Made other(layer, [](FEATURE_STRUCT* s) { return point(s, -4, 0.125); });
  ASSERT_EQ(start_insert("SDOUPD", 4, 1), 0) << err();
  ASSERT_EQ(insert(1, &p.f.f, 1), 0) << err();
  ASSERT_EQ(insert(2, &other.f.f, 1), 0) << err();
  ASSERT_EQ(insert(3, &other.f.f, 1), 0) << err();
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  {
    SdoEdits edits(s());
    ASSERT_EQ(edits.update_row(&p.f.f, 2), 0) << edits.error();
    EXPECT_EQ(edits.update_row(&p.f.f, 9), TQ_NO_ROWS_UPDATED);
  }
  {
    // The update by where text: a NULL shape for row 3.
    SdoEdits edits(s());
    ASSERT_EQ(edits.update_shape(owner_ + ".SDOUPD", nullptr, "ID = 3"), 0) << edits.error();
  }
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(rows("SELECT id, (shape).sdo_point IS NULL, (shape).sdo_elem_info::text FROM " +
                 schema_ + ".sdoupd ORDER BY id"),
            "1|f|-;2|t|{1,1,1};3|t|-;");
  const std::vector<Fetched> back = fetch_all("SDOUPD");
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].bytes, p.bytes);
  EXPECT_EQ(back[1].bytes, p.bytes);
  EXPECT_EQ(back[2].indicator, TQS_INDICATOR_NULL);
}

// One seeded data set of points, lines and polygons in three layers: a grid layer, an
// SDO_GEOMETRY column layer and an SDO_GEOMETRY feature-table layer, every one loaded through
// an insert stream; seeded windows find the same rows in all three.
TEST_F(SdoFeatureTable, GridAndBothSdoStoragesFindTheSameRows) {
  constexpr int32_t kFeatures = 10000;
  constexpr int32_t kWindows = 100;
  Layer grid(9430, 0x1000000 | kAllShapes, "VEK", "E2EGRID", 40.0);
  Layer column(9431, kSdoColumn | kAllShapes, "VEK", "E2ECOL", -2.0);
  Layer feature(9432, kSdoObject | kAllShapes, "VEK", "E2EFEAT", -2.0);
  // The grid layer and its tables.
  exec_ignored("DROP TABLE VEK.E2EGRID");
  exec_ignored("DROP TABLE VEK.F9430");
  exec_ignored("DROP TABLE VEK.S9430");
  ASSERT_EQ(db_sda_execute_immediate(s(), "CREATE TABLE VEK.E2EGRID (id NUMBER(9), shape INTEGER)",
                                     0, DB_EXEC_DDL),
            0);
  std::vector<int32_t> made;
  enable_layer(s(), grid, made);
  // The column layer: its metadata row from the layer catalogue, then its index.
  exec_ignored("DROP TABLE VEK.E2ECOL");
  ASSERT_EQ(
      db_sda_execute_immediate(
          s(), "CREATE TABLE VEK.E2ECOL (id NUMBER(9), shape MDSYS.SDO_GEOMETRY)", 0, DB_EXEC_DDL),
      0);
  column.register_row();
  ASSERT_EQ(DB_layer_create_tables(s(), 9431, "E2ECOL", 0, 0, 0, ""), 0) << err();
  ASSERT_EQ(DB_sqltype_create_index(s(), &column.info), 0) << err();
  make(feature);
  ASSERT_EQ(db_commit(s()), 0);

  std::mt19937 random(20261217);
  std::uniform_real_distribution<double> at(0, 1000);
  std::uniform_real_distribution<double> size(0.5, 12);
  std::uniform_int_distribution<int> kind(0, 2);
  struct Source {
    int kind;
    std::vector<SG_POINT> points;
  };
  std::vector<Source> sources(kFeatures);
  for (Source& src : sources) {
    src.kind = kind(random);
    const double x = at(random), y = at(random), w = size(random), h = size(random);
    if (src.kind == 0) src.points = {{x, y}};
    if (src.kind == 1) src.points = {{x, y}, {x + w, y + h / 2}, {x + w / 2, y + h}};
    if (src.kind == 2) src.points = {{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}, {x, y}};
  }
  auto build = [&](const Source& src, FEATURE_STRUCT* shape) {
    const int32_t n = static_cast<int32_t>(src.points.size());
    const int32_t parts[1] = {0};
    if (src.kind == 0) return SgShapeGeneratePoint(1, src.points.data(), nullptr, nullptr, shape);
    if (src.kind == 1)
      return SgShapeGenerateSimpleLine(n, 1, parts, src.points.data(), nullptr, nullptr, shape);
    return SgShapeGeneratePolygon(n, 1, parts, src.points.data(), nullptr, nullptr, shape);
  };
  for (Layer* layer : {&grid, &column, &feature}) {
    SCOPED_TRACE(layer->info.table_name);
    registration(layer->info.table_name);
    ASSERT_EQ(start_insert(layer->info.table_name, 100, 1), 0) << err();
    for (int32_t i = 0; i < kFeatures; ++i) {
      FEATURE_STRUCT* shape = nullptr;
      ASSERT_EQ(SgShapeCreate(layer->info.coordref, &shape), 0);
      ASSERT_EQ(build(sources[static_cast<std::size_t>(i)], shape), 0);
      Feature f;
      compress(shape, layer->info.layer_flags, f.f);
      SgShapeFree(shape);
      ASSERT_EQ(insert(i + 1, &f.f, 1), 0) << err();
    }
    ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
    stream_.reset();
    ASSERT_EQ(db_commit(s()), 0);
  }
  std::size_t found = 0;
  for (int32_t k = 0; k < kWindows; ++k) {
    const double x = at(random), y = at(random);
    const double side = 5 + 60 * std::uniform_real_distribution<double>(0, 1)(random);
    const TQ_ENVELOPE box{x, y, x + side, y + side * 0.7};
    const int32_t method = k % 2 == 0 ? SM_ENVP : SM_AI;
    SCOPED_TRACE(k);
    std::set<int32_t> ids[3];
    int i = 0;
    for (Layer* layer : {&grid, &column, &feature}) {
      registration(layer->info.table_name);
      Window w(layer->info, box, method);
      ASSERT_EQ(search(layer->info.table_name, w, true, ids[i]), 0) << err();
      ++i;
    }
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
    found += ids[0].size();
  }
  // The windows reach well into the data.
  EXPECT_GT(found, static_cast<std::size_t>(kWindows));
  for (int32_t id : made) DB_layer_drop_tables(s(), id);
  EXPECT_EQ(DB_layer_delete_sqltype_metadata(s(), &column.info), 0) << err();
  db_commit(s());
}

}  // namespace

VEK_DATABASE_SUITE(SdoColumnAnno);

// Updates of a column layer's shapes write the annotation columns with the object: by row
// edit and by where text, a shape with annotation and CAD replacing one without and back.
TEST_F(SdoColumnAnno, UpdatesWriteTheAnnotationColumnsWithTheObject) {
  Layer layer(9413, kSdoColumn | kAllShapes | 0x200000 | 0x400000, TableOwner::get().upper,
              "SDOANUPD");
  make(layer);
  const std::vector<AnnoCase> cases = anno_cases();
  const std::vector<Bytes> written = write_annotated(layer, cases);
  auto shape_of = [&](std::size_t i, Feature& f) {
    FEATURE_STRUCT* shape = nullptr;
    ASSERT_EQ(SgShapeCreate(layer.info.coordref, &shape), 0);
    ASSERT_EQ(cases[i].build(shape), 0);
    annotated(shape, layer.info.layer_flags, cases[i], f.f);
    SgShapeFree(shape);
  };
  Feature plain, both;
  ASSERT_NO_FATAL_FAILURE(shape_of(3, plain));
  ASSERT_NO_FATAL_FAILURE(shape_of(2, both));
  {
    SdoEdits edits(s());
    ASSERT_EQ(edits.update_row(&plain.f, 1), 0) << edits.error();
  }
  {
    SdoEdits edits(s());
    ASSERT_EQ(edits.update_shape(owner_ + ".SDOANUPD", &both.f, "ID = 4"), 0) << edits.error();
  }
  ASSERT_EQ(db_commit(s()), 0);
  EXPECT_EQ(rows("SELECT id, tq_anno_text, tq_anno_cad_data IS NULL FROM " + schema_ +
                 ".sdoanupd ORDER BY id"),
            "1|-|t;2|-|f;3|P|f;4|P|f;5|-|t;");
  const std::vector<AnnoFetched> back = fetch_annotated("SDOANUPD");
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(back[0].bytes, written[3]);
  EXPECT_EQ(back[0].text, "");
  EXPECT_EQ(back[3].bytes, written[2]);
  EXPECT_EQ(back[3].text, "P");
}

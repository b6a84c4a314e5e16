// NORMALIZED layers on the database: the four tables for keyword configurations, the
// storage clauses of the size classes, the dimension check of the tile-index rebuild,
// discovery of tables made elsewhere, extents over the geometry rows, and shapes written by an
// insert stream read back row by row.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_stream.h"
#include "dblayer/oci8/layer/layer_tables.h"
#include "dblayer/oci8/sdo/sdo_norm_stream.h"
#include "dblayer/oci8/sdo/sdo_normalized.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "tests/dblayer/oci8/query_fixture.h"
#include "vek/db_layer.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/db_log.h"
#include "vek/db_session.h"
#include "vek/db_stream_edit.h"
#include "vek/db_stream_insert.h"
#include "vek/db_stream_query.h"
#include "vek/tqs_filter.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::Database;
using vek::test::SessionPtr;
using vek::test::StreamPtr;
using namespace vek::test::layers;

constexpr int32_t kNormalized = 0x800000;
constexpr int32_t kLoadOnly = 0x100000;
constexpr int32_t kZ = 0x10000;
constexpr int32_t kShapeKinds2 = 0x2 | 0x4 | 0x8 | 0x10;

int32_t g_next_id = 1;
bool g_no_ids = false;  // the host gives no feature ids

DB_HOST_CONFIG config() {
  DB_HOST_CONFIG c = vek::test::host_config(0, 5);
  c.next_fid_callback = [](void*, int32_t, int32_t) {
    return g_no_ids ? static_cast<int32_t>(TQ_FAILURE) : g_next_id++;
  };
  return c;
}

// Keywords for the tables: every dimension value, one without the Y upper bound, one with
// five ordinates per row, the tiling level, and verification.
void keywords() {
  static const bool made = [] {
    Instance::get();
    super("DELETE FROM vek.dbtune WHERE keyword LIKE 'NORM%'");
    const char* rows[][3] = {{"NORMKW", "SDO_LB_1", "0"},
                             {"NORMKW", "SDO_UB_1", "1000"},
                             {"NORMKW", "SDO_LB_2", "-50"},
                             {"NORMKW", "SDO_UB_2", "500"},
                             {"NORMKW", "SDO_TOLERANCE_1", "0.0005"},
                             {"NORMKW", "SDO_ORDCNT", "4"},
                             {"NORMKW", "SDO_NUMTILES", "3"},
                             {"NORMNOUB", "SDO_LB_1", "0"},
                             {"NORMNOUB", "SDO_UB_1", "1000"},
                             {"NORMNOUB", "SDO_LB_2", "0"},
                             {"NORMNOUB", "SDO_TOLERANCE_2", "0.5"},
                             {"NORMFIVE", "SDO_LB_1", "0"},
                             {"NORMFIVE", "SDO_UB_1", "1000"},
                             {"NORMFIVE", "SDO_LB_2", "0"},
                             {"NORMFIVE", "SDO_UB_2", "1000"},
                             {"NORMFIVE", "SDO_TOLERANCE_2", "0.001"},
                             {"NORMFIVE", "SDO_ORDCNT", "5"},
                             {"NORMFIVE", "SDO_VERIFY", "TRUE"},
                             {"NORMWIDE", "SDO_LB_1", "0"},
                             {"NORMWIDE", "SDO_UB_1", "1000"},
                             {"NORMWIDE", "SDO_LB_2", "0"},
                             {"NORMWIDE", "SDO_UB_2", "1000"},
                             {"NORMWIDE", "SDO_TOLERANCE_1", "0.001"},
                             {"NORMRAND", "SDO_LB_1", "0"},
                             {"NORMRAND", "SDO_UB_1", "1000"},
                             {"NORMRAND", "SDO_LB_2", "0"},
                             {"NORMRAND", "SDO_UB_2", "1000"},
                             {"NORMRAND", "SDO_TOLERANCE_1", "0.001"},
                             {"NORMRAND", "SDO_ORDCNT", "8"},
                             {"NORMRAND", "SDO_NUMTILES", "6"}};
    for (const auto& r : rows)
      super(std::string("INSERT INTO vek.dbtune VALUES ('") + r[0] + "', '" + r[1] + "', '" + r[2] + "')");
    return true;
  }();
  (void)made;
}

class Normalized : public ::testing::Test {
 protected:
  void SetUp() override {
    keywords();
    owner_ = TableOwner::get().upper;
    schema_ = TableOwner::get().lower;
    host_ = config();
    session_ = vek::test::open_owner_session(host_);
    ASSERT_TRUE(session_);
    session_->global_privileges = 2 | 4 | 8 | 16;
    session_->global_privileges_read = 1;
    g_next_id = 1;
    g_no_ids = false;
  }
  void TearDown() override {
    stream_.reset();
    session_.reset();  // its transaction's locks would hold the drops
    for (const std::string& t : tables_) drop_all(t);
  }
  DB_SESSION* s() const { return session_.get(); }
  std::string err() const {
    return std::string(DB_instance_get_xerr(s()).message) + " / " +
           (stream_ ? DB_stream_get_xerr(stream_.get()).message : "");
  }
  void drop_all(const std::string& t) {
    if (session_) db_commit(s());
    for (const char* suffix : {"_SDOLAYER", "_SDODIM", "_SDOGEOM", "_SDOINDEX"})
      super("DROP TABLE IF EXISTS " + schema_ + "." + t + suffix);
  }
  // A business table with a NORMALIZED layer row and (unless no_tables) its four tables.
  // Columns of NUMBER(38), as Oracle's INTEGER, describe as integers. with_rowids makes the
  // table through the call interface, so that its rows have ROWIDs (update streams need them).
  int make(Layer& layer, const char* keyword, bool no_tables = false,
           const char* columns = "id integer, shape integer", bool with_rowids = false) {
    const std::string t = layer.info.table_name;
    if (with_rowids) {
      const std::string name = owner_ + "." + t;
      vek::test::exec(s(), "DROP TABLE " + name, DB_EXEC_DDL);
      if (int rc =
              vek::test::exec(s(), "CREATE TABLE " + name + " (" + columns + ")", DB_EXEC_DDL, 1);
          rc != 0)
        return rc;
    } else {
      TableOwner::get().table(t, columns);
    }
    drop_all(t);
    tables_.push_back(t);
    layer.register_row();
    if (no_tables) return 0;
    return DB_layer_create_tables(s(), layer.info.layer_id, t.c_str(), 0, 0, 0, keyword);
  }
  // stream_ as an insert stream of ID and SHAPE on the owner's table, registered as the
  // layer's table (rows written one at a time).
  int start_insert(int32_t layer_id, const char* table, int32_t array_size) {
    DB_STREAM* st = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = array_size;
    options.attribute_buffer_size = 1 << 16;
    options.shape_buffer_size = 1 << 16;
    if (int rc = DB_stream_init(&st, s(), "VEK", "T", options); rc != 0) return rc;
    stream_.reset(st);
    TQ_REGINFO reg{};
    reg.registration_id = layer_id + 1000;
    reg.object_flags = TQ_REG_LAYER_TABLE;
    vek::db::store(reg.owner, sizeof reg.owner, owner_.c_str());
    vek::db::store(reg.table_name, sizeof reg.table_name, table);
    vek::test::HostCalls::registration = reg;
    char id[] = "ID";
    char shape[] = "SHAPE";
    char* names[2] = {id, shape};
    const std::string qualified = owner_ + "." + table;
    if (int rc = DB_stream_init_insert_table(st, qualified.c_str(), &reg, 0, 2, names, nullptr); rc != 0)
      return rc;
    TQ_COLUMN_DEF defs[2] = {};
    defs[0].column_type = TQ_INTEGER;
    defs[0].size = 4;
    defs[1].column_type = TQ_SHAPE;
    return DB_stream_init_array_insert(st, 2, defs, 0);
  }
  std::string rows(const std::string& sql) {
    auto r = Database::get().super(sql);
    EXPECT_TRUE(r.ok) << sql << ": " << r.message;
    std::string out;
    for (const auto& row : r.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + row[c].value_or("-");
      out += ";";
    }
    return out;
  }
  std::string table(const std::string& t, const char* suffix) {
    std::string lower = t;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return schema_ + "." + lower + suffix;
  }

  std::string owner_, schema_;
  DB_HOST_CONFIG host_{};
  SessionPtr session_;
  StreamPtr stream_;
  std::vector<std::string> tables_;
};
VEK_DATABASE_SUITE(Normalized);

TEST_F(Normalized, TablesFollowTheKeyword) {
  struct Case {
    const char* keyword;
    int32_t flags;
    int expected;
    const char* layer_row;   // SDO_ORDCNT, SDO_LEVEL, VERIFY_GEOMETRY
    const char* dim_rows;
    const char* geom_columns;
    const char* indexes;
  } cases[] = {
      // Without a keyword there are no bounds: nothing is made.
      {"", 0, TQ_SDO_DIMENSIONS_MISSING, "", "", "", ""},
      {"NORMNOUB", 0, TQ_SDO_DIMENSIONS_MISSING, "", "", "", ""},
      {"NORMKW", 0, 0, "4,3,FALSE;", "1,0,1000,0.0005,X;2,-50,500,0.0005,Y;",
       "sdo_gid,sdo_eseq,sdo_etype,sdo_seq,sdo_x1,sdo_y1,sdo_x2,sdo_y2",
       "nt_codex_,nt_geom_,nt_gidx_"},
      {"NORMFIVE", kZ, 0, "5,2,TRUE;", "1,0,1000,0.001,X;2,0,1000,0.001,Y;",
       "sdo_gid,sdo_eseq,sdo_etype,sdo_seq,sdo_x1,sdo_y1,z_1,sdo_x2,sdo_y2,z_2",
       "nt_codex_,nt_geom_,nt_gidx_"},
      // Load-only: the four tables and no index.
      {"NORMWIDE", kLoadOnly, 0, "16,2,FALSE;", "1,0,1000,0.001,X;2,0,1000,0.001,Y;", nullptr, ""},
  };
  int32_t layer_id = 9140;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    // A layer id of its own per case: the session keeps layer records by id until their
    // stamp changes, which without a host stamp is the second they were read in.
    Layer layer(layer_id++, kNormalized | c.flags, owner_, "NT");
    ASSERT_EQ(make(layer, c.keyword), c.expected) << err();
    const std::string base = schema_ + ".nt";
    if (c.expected != 0) {
      EXPECT_EQ(relations(schema_, "nt_"), "");
      EXPECT_EQ(DB_instance_get_xerr(s()).dbms_code, c.expected);
      continue;
    }
    EXPECT_EQ(rows("SELECT sdo_ordcnt, sdo_level, verify_geometry FROM " + base + "_sdolayer"),
              c.layer_row);
    EXPECT_EQ(rows("SELECT sdo_dimnum, sdo_lb, sdo_ub, sdo_tolerance::float8, sdo_dimname FROM " + base +
                   "_sdodim ORDER BY 1"),
              c.dim_rows);
    if (c.geom_columns != nullptr) {
      EXPECT_EQ(one("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                    "information_schema.columns WHERE table_schema = '" + schema_ +
                    "' AND table_name = 'nt_sdogeom' AND column_name <> 'rowid'"),
                c.geom_columns);
    }
    EXPECT_EQ(one("SELECT coalesce(string_agg(indexname, ',' ORDER BY indexname), '') FROM "
                  "pg_indexes WHERE schemaname = '" + schema_ + "' AND indexname LIKE 'nt\\_%'"),
              c.indexes);
    drop_all("NT");
  }
}

TEST_F(Normalized, StorageClausesFollowTheSizeClasses) {
  struct Case {
    int32_t features, points, size_class;
    const char *table, *index;
  } cases[] = {
      {100, 10, 1, " STORAGE (INITIAL 35250 NEXT 8812)", " STORAGE (INITIAL 1800 NEXT 450)"},
      {10000, 50, 2, " STORAGE (INITIAL 8325000 NEXT 2081250)", " STORAGE (INITIAL 180000 NEXT 45000)"},
      {100000, 100, 3, " STORAGE (INITIAL 114600000 NEXT 28650000)",
       " STORAGE (INITIAL 1440000 NEXT 360000)"},
      // 1e6 x 12 x 1.15 is a hair below 13.8e6 in doubles.
      {1000000, 100, 4, " STORAGE (INITIAL 104857600 NEXT 15728640)",
       " STORAGE (INITIAL 13799999 NEXT 3449999)"},
  };
  for (const Case& c : cases) {
    std::string table, index;
    EXPECT_EQ(db_sdo_geom_storage(c.features, c.points, &table, &index), c.size_class);
    EXPECT_EQ(table, c.table) << c.features;
    EXPECT_EQ(index, c.index) << c.features;
  }
  std::string clauses[3];
  db_sdo_index_storage(10000, 2, clauses);
  EXPECT_EQ(clauses[0], " STORAGE (INITIAL 2400000 NEXT 600000)");
  EXPECT_EQ(clauses[1], " STORAGE (INITIAL 336000 NEXT 84000)");
  EXPECT_EQ(clauses[2], " STORAGE (INITIAL 288000 NEXT 72000)");
}

TEST_F(Normalized, IndexSwitchesAndTheDimensionCheck) {
  Layer layer(9102, kNormalized, owner_, "NX");
  ASSERT_EQ(make(layer, "NORMKW"), 0) << err();
  const std::string t = owner_ + ".NX";
  ASSERT_EQ(DB_SDO_disable_geom_index(s(), t.c_str()), 0) << err();
  ASSERT_EQ(DB_SDO_disable_index_indices(s(), t.c_str()), 0) << err();
  EXPECT_EQ(relations(schema_, "nx_"), "nx_sdodim,nx_sdogeom,nx_sdoindex,nx_sdolayer");
  // Indexes that are gone already count as dropped.
  EXPECT_EQ(DB_SDO_disable_geom_index(s(), t.c_str()), 0) << err();
  EXPECT_EQ(DB_SDO_disable_index_indices(s(), t.c_str()), 0) << err();
  DBTUNE_LAYER_CONFIG none{};
  ASSERT_EQ(DB_SDO_enable_geom_index(s(), 9102, "NX", &none), 0) << err();
  ASSERT_EQ(DB_SDO_enable_index_indices(s(), 9102, "NX", &none), 0) << err();
  EXPECT_EQ(relations(schema_, "nx_"),
            "nx_codex_,nx_geom_,nx_gidx_,nx_sdodim,nx_sdogeom,nx_sdoindex,nx_sdolayer");
  // A third dimension row stops the rebuild before the tiles it has are emptied.
  super("INSERT INTO " + schema_ + ".nx_sdoindex VALUES (1, '\\x01')");
  super("INSERT INTO " + schema_ + ".nx_sdodim VALUES (3, 0, 1, 0.5, 'Z')");
  EXPECT_EQ(DB_SDO_PopulateIndex(s(), 9102, "NX"), TQ_SDO_DIMENSION_ROWS);
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".nx_sdoindex"), "1");
  super("DELETE FROM " + schema_ + ".nx_sdodim");
  EXPECT_EQ(DB_SDO_PopulateIndex(s(), 9102, "NX"), TQ_SDO_DIMENSION_ROWS);
}

TEST_F(Normalized, DiscoveryNeedsAllFourTables) {
  Layer layer(9103, kNormalized, owner_, "ND");
  ASSERT_EQ(make(layer, "", true), 0);
  const TableOwner& o = TableOwner::get();
  o.table("nd_sdolayer", "sdo_ordcnt numeric, sdo_level numeric");
  EXPECT_EQ(db_verify_normalized_layers(s(), &layer.info), 0) << err();
  EXPECT_EQ(layer.info.layer_flags, kNormalized);
  db_commit(s());
  o.table("nd_sdodim", "sdo_dimnum numeric, sdo_lb numeric, sdo_ub numeric, sdo_tolerance numeric");
  o.table("nd_sdogeom", "sdo_gid numeric, sdo_eseq numeric, sdo_etype numeric, sdo_seq numeric, "
          "sdo_x1 numeric, sdo_y1 numeric");
  o.table("nd_sdoindex", "sdo_gid numeric, sdo_code bytea");
  EXPECT_EQ(db_verify_normalized_layers(s(), &layer.info), TQ_LAYER_EXISTS) << err();
  EXPECT_EQ(layer.info.layer_flags, kNormalized | DB_SDO_EXTERNAL);
  // An external layer's parameters come without the verify column; its coordinate reference
  // from the extent of its rows.
  super("INSERT INTO " + schema_ + ".nd_sdolayer VALUES (2, 4)");
  super("INSERT INTO " + schema_ + ".nd_sdogeom VALUES (1, 0, 1, 0, 10, 20), (2, 0, 1, 0, 110, 220)");
  int32_t ordcnt = 0, level = 0, verify = 1;
  ASSERT_EQ(db_sdo_GetSDOLAYERInfo(s(), &layer.info, (owner_ + ".ND_SDOLAYER").c_str(), &ordcnt,
                                   &level, &verify),
            0)
      << err();
  EXPECT_EQ(ordcnt, 2);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(verify, 0);
  ASSERT_EQ(db_sdo_SetCoordRefFromExtent(s(), &layer.info), 0) << err();
  EXPECT_EQ(layer.info.envelope.minx, 10.0);
  EXPECT_EQ(layer.info.envelope.maxy, 220.0);
  EXPECT_TRUE(ZirCoordRefIsActive(layer.info.coordref));
}

TEST_F(Normalized, ExtentsOverTheGeometryRows) {
  Layer layer(9104, kNormalized, owner_, "NE");
  ASSERT_EQ(make(layer, "NORMKW"), 0) << err();
  const std::string geom = schema_ + ".ne_sdogeom";
  TQ_SQL_CONSTRUCT all{};
  TQ_ENVELOPE e{};
  double z[2] = {9, 9}, m[2] = {9, 9};
  // Nothing stored: the start values.
  ASSERT_EQ(db_sdo_CalcLayerEnvelope(s(), &layer.info, &all, &e, z, m), 0) << err();
  EXPECT_EQ(e.minx, 2147483647.0);
  EXPECT_EQ(e.maxy, -2147483647.0);
  EXPECT_EQ(z[0], 0.0);
  EXPECT_EQ(m[1], 0.0);
  // Feature 7 uses both pairs of its row, 8 only the first (the NULL MIN of pair 2 over
  // feature 8's rows ends the scan there), 9 lies far out.
  super("INSERT INTO " + geom + " VALUES (7, 0, 2, 0, 1, 2, 30, 40), (8, 0, 1, 0, 5, -6, NULL, NULL),"
        " (9, 0, 1, 0, 900, 900, NULL, NULL)");
  super("INSERT INTO " + schema_ + ".ne (id, shape) VALUES (1, 7), (2, 8), (3, 9)");
  ASSERT_EQ(db_sdo_CalcLayerEnvelope(s(), &layer.info, &all, &e, z, m), 0) << err();
  EXPECT_EQ(e.minx, 1.0);
  EXPECT_EQ(e.miny, -6.0);
  EXPECT_EQ(e.maxx, 900.0);
  EXPECT_EQ(e.maxy, 900.0);
  const int32_t ids[] = {7, 9};
  ASSERT_EQ(db_sdo_GetEnvelopeByFids(s(), &layer.info, 2, ids, &all, &e, z, m), 0) << err();
  EXPECT_EQ(e.miny, 2.0);
  EXPECT_EQ(e.maxx, 900.0);
  const int32_t eight[] = {8};
  ASSERT_EQ(db_sdo_GetEnvelopeByFids(s(), &layer.info, 1, eight, &all, &e, z, m), 0) << err();
  EXPECT_EQ(e.minx, 5.0);
  EXPECT_EQ(e.maxx, 5.0);
  // A where text on the business table, with and without its keyword.
  for (const char* where : {"where id < 3", "id < 3"}) {
    char text[32];
    std::snprintf(text, sizeof text, "%s", where);
    TQ_SQL_CONSTRUCT q{0, nullptr, text};
    ASSERT_EQ(db_sdo_CalcLayerEnvelope(s(), &layer.info, &q, &e, z, m), 0) << err();
    EXPECT_EQ(e.maxx, 30.0) << where;
    std::string from, w;
    ASSERT_EQ(S_sdo_extent_sql(s(), &layer.info, &q, nullptr, &from, &w), 0);
    EXPECT_EQ(w, " where  (id < 3) and  (SHAPE.SDO_GID = " + owner_ + ".NE.SHAPE)");
  }
  // Client text that is not one expression never reaches the statement.
  char bad[] = "1=1) UNION SELECT 1,2,3,4 FROM dual --";
  TQ_SQL_CONSTRUCT q{0, nullptr, bad};
  EXPECT_EQ(db_sdo_CalcLayerEnvelope(s(), &layer.info, &q, &e, z, m), TQ_INVALID_ARGUMENT);

  // A log file of the layer's feature ids: the extent of the features it holds, also with a
  // where text on the business table.
  if (DB_log_system_tables_exist(s()) != 0) {
    ASSERT_EQ(DB_log_system_tables_create(s()), 0) << err();
  }
  ASSERT_EQ(DB_log_init(s()), 0);
  TQ_LOGINFO log{};
  std::memcpy(log.tag, TQ_LOGINFO_TAG, sizeof log.tag);
  vek::db::store(log.name, sizeof log.name, "NE_EXTENT");
  vek::db::store(log.target_table, sizeof log.target_table, (owner_ + ".NE").c_str());
  log.flags = TQ_LOG_LAYER_FIDS;
  log.layer_id = layer.info.layer_id;
  vek::db::store(log.target_column, sizeof log.target_column, "SHAPE");
  TQ_REGINFO reg{};
  reg.registration_id = 9104 + 1000;
  reg.object_flags = TQ_REG_LAYER_TABLE;
  vek::db::store(reg.owner, sizeof reg.owner, owner_.c_str());
  vek::db::store(reg.table_name, sizeof reg.table_name, "NE");
  vek::test::HostCalls::registration = reg;
  int32_t fd = 0;
  ASSERT_EQ(DB_log_open(s(), &log, 3, &fd), 0) << err();
  const int32_t logged[] = {7, 9};
  ASSERT_EQ(DB_log_add_id_list(s(), fd, logged, 2), 0) << err();
  ASSERT_EQ(DB_log_close(s(), fd), 0) << err();
  TQ_LOGINFO stored{};
  ASSERT_EQ(DB_log_get_by_name(s(), "NE_EXTENT", &stored), 0) << err();
  ASSERT_EQ(db_sdo_GetEnvelopeByLogfile(s(), &layer.info, &all, &stored, &e, z, m), 0) << err();
  EXPECT_EQ(e.minx, 1.0);
  EXPECT_EQ(e.miny, 2.0);
  EXPECT_EQ(e.maxx, 900.0);
  EXPECT_EQ(e.maxy, 900.0);
  char first_two[] = "id < 3";
  TQ_SQL_CONSTRUCT some{0, nullptr, first_two};
  ASSERT_EQ(db_sdo_GetEnvelopeByLogfile(s(), &layer.info, &some, &stored, &e, z, m), 0) << err();
  EXPECT_EQ(e.minx, 1.0);
  EXPECT_EQ(e.maxx, 30.0) << "feature 9 has business id 3";
  EXPECT_EQ(e.maxy, 40.0);
  DB_log_end(s());
}

// A shape in system units of the layer's reference (origin -1000, 1000 units per coordinate).
struct Shape {
  TQS_COMP_FEATURE f{};
  Shape(int16_t entity, const std::vector<POINT>& points, bool with_z = false) {
    const auto n = static_cast<int32_t>(points.size());
    EXPECT_EQ(TQS_comp_feature_alloc(&f, n, with_z ? 2 : 0, 1), 0);
    FEATURE_STRUCT& s = f.shape;
    s.numofpts = n;
    s.entity = entity;
    ENVELOPE e{2147483647, 2147483647, -2147483647, -2147483647};
    for (int32_t i = 0; i < n; ++i) {
      s.points[i] = points[static_cast<std::size_t>(i)];
      if (s.points[i].x == -1) continue;
      e.minx = std::min(e.minx, s.points[i].x);
      e.miny = std::min(e.miny, s.points[i].y);
      e.maxx = std::max(e.maxx, s.points[i].x);
      e.maxy = std::max(e.maxy, s.points[i].y);
      if (with_z && s.z != nullptr) s.z[i] = 100 + i;
    }
    if (!with_z && s.z != nullptr) {
      std::free(s.z);
      s.z = nullptr;
    }
    s.envelope = e;
  }
  ~Shape() { TQS_comp_feature_free(&f); }
};

// System units of coordinate c.
int32_t su(double c) { return static_cast<int32_t>((c + 1000.0) * 1000.0); }

TEST_F(Normalized, InsertStreamWritesElementsAsRows) {
  Layer layer(9105, kNormalized | kLoadOnly | 0x2 | 0x4 | 0x8 | 0x10, owner_, "NW");
  ASSERT_EQ(make(layer, "NORMKW"), 0) << err();  // two pairs per row
  // Three rows per array insert: a line of 5 points needs two.
  ASSERT_EQ(start_insert(9105, "NW", 3), 0) << err();
  DB_STREAM* st = stream_.get();
  const std::string qualified = owner_ + ".NW";
  auto insert = [&](int32_t row_id, Shape& value) {
    int16_t indicators[2] = {2, 2};
    void* values[2] = {&row_id, &value.f};
    return DB_stream_execute_insert_table(st, indicators, values, 0, 0);
  };
  std::vector<POINT> line;
  for (int i = 0; i < 5; ++i) line.push_back({su(i), su(i * 2)});
  Shape l(SG_SIMPLE_LINE_SHAPE, line);
  Shape mp(SG_MULTI_POINT_SHAPE, {{su(1), su(1)}, {su(2), su(2)}, {su(3), su(3)}});
  // An outer ring with one hole.
  Shape holed(SG_AREA_SHAPE, {{su(0), su(0)}, {su(0), su(10)}, {su(10), su(10)}, {su(10), su(0)},
                              {su(0), su(0)}, {su(2), su(2)}, {su(4), su(2)}, {su(4), su(4)},
                              {su(2), su(4)}, {su(2), su(2)}});
  Shape two_lines(SG_MULTI_SIMPLE_LINE_SHAPE,
                  {{su(0), su(0)}, {su(1), su(0)}, {-1, 0}, {su(5), su(5)}, {su(6), su(6)}});
  ASSERT_EQ(insert(1, l), 0) << err();
  ASSERT_EQ(insert(2, mp), 0) << err();
  ASSERT_EQ(insert(3, holed), 0) << err();
  ASSERT_EQ(insert(4, two_lines), 0) << err();
  ASSERT_EQ(DB_stream_flush_buffered_inserts(st), 0) << err();
  EXPECT_EQ(rows("SELECT id, shape FROM " + schema_ + ".nw ORDER BY id"), "1,1;2,2;3,3;4,4;");
  const std::string geom = schema_ + ".nw_sdogeom";
  // The line: each full row is followed by one that starts again at its last point.
  EXPECT_EQ(rows("SELECT sdo_eseq, sdo_etype, sdo_seq, sdo_x1, sdo_y1, sdo_x2, sdo_y2 FROM " + geom +
                 " WHERE sdo_gid = 1 ORDER BY sdo_seq"),
            "0,2,0,0,0,1,2;0,2,1,1,2,2,4;0,2,2,2,4,3,6;0,2,3,3,6,4,8;");
  // The multipoint: one element per point, the second pair NULL.
  EXPECT_EQ(rows("SELECT sdo_eseq, sdo_etype, sdo_seq, sdo_x1, sdo_y1, sdo_x2 FROM " + geom +
                 " WHERE sdo_gid = 2 ORDER BY sdo_eseq"),
            "0,1,0,1,1,-;1,1,0,2,2,-;2,1,0,3,3,-;");
  // The polygon: outer ring and hole are elements 0 and 1.
  EXPECT_EQ(rows("SELECT sdo_eseq, count(*) FROM " + geom +
                 " WHERE sdo_gid = 3 AND sdo_etype = 3 GROUP BY sdo_eseq ORDER BY 1"),
            "0,4;1,4;");
  // Two parts: the second part's element number follows the first's.
  EXPECT_EQ(rows("SELECT sdo_eseq, sdo_x1, sdo_x2 FROM " + geom + " WHERE sdo_gid = 4 ORDER BY 1"),
            "0,0,1;1,5,6;");
  // What the stream wrote widens the dimension bounds (Y from -50 to 500 already holds it).
  ASSERT_EQ(DB_update_sdodim_table(st, qualified.c_str()), 0) << err();
  EXPECT_EQ(rows("SELECT sdo_lb, sdo_ub FROM " + schema_ + ".nw_sdodim ORDER BY sdo_dimnum"),
            "0,1000;-50,500;");
  EXPECT_EQ(st->sdo.extent_max_y, 10.0);
  // Shapes of lines and points nulled by entity type leave the rows.
  ASSERT_EQ(db_sdo_DeleteFeatByEntity(s(), st->layer, 0x2 | 0x8), 0) << err();
  EXPECT_EQ(rows("SELECT id, shape FROM " + schema_ + ".nw ORDER BY id"), "1,-;2,-;3,3;4,-;");
  EXPECT_EQ(one("SELECT count(DISTINCT sdo_gid) FROM " + geom), "4");
}

}  // namespace

namespace {

// A rectangle filter (coordinates) of the layer's reference.
struct Window {
  TQS_COMP_FEATURE value{};
  TQ_FILTER filter{};
  Window(const COORDREF* coordref, const TQ_ENVELOPE& e, int32_t method, int32_t truth) {
    FEATURE_STRUCT* shape = nullptr;
    SgShapeCreate(coordref, &shape);
    SgShapeGenerateRectangle(&e, shape);
    ZirShapeMemcpy(&value.shape, shape);
    SgShapeFree(shape);
    filter.filter_type = TQ_FILTER_SHAPE;
    filter.shape = &value;
    filter.search_method = method;
    filter.truth = truth;
  }
  ~Window() { TQS_comp_feature_free(&value); }
};

}  // namespace

class NormalizedSearch : public Normalized {
 protected:
  // The stream's filters as the query set-up leaves them: specs and one mark row per slot.
  static void set_filters(DB_STREAM* st, std::vector<TQ_FILTER>& filters) {
    TQS_FILTER_BLOCK& b = st->filters.block;
    TQS_free_feature_specs(b.count, b.filters, b.specs);
    if (b.marks != nullptr) {
      for (int32_t i = 0; i < b.count; ++i) std::free(b.marks[i]);
      std::free(b.marks);
    }
    b = TQS_FILTER_BLOCK{};
    b.count = static_cast<int16_t>(filters.size());
    b.filters = filters.data();
    ASSERT_EQ(TQS_generate_feature_specs(b.count, b.filters, &b.specs), 0);
    // One mark row per filter, as the query set-up makes them.
    b.marks = static_cast<int32_t**>(std::calloc(filters.size(), sizeof(int32_t*)));
    for (std::size_t i = 0; i < filters.size(); ++i)
      b.marks[i] = static_cast<int32_t*>(std::calloc(filters.size(), sizeof(int32_t)));
  }
  // Writes the shapes through a new insert stream (business ids first_row, first_row + 1, ...)
  // and commits.
  void load(int32_t layer_id, const char* table, const std::vector<std::unique_ptr<Shape>>& shapes,
            int32_t first_row = 1, int32_t array_size = 10) {
    ASSERT_EQ(start_insert(layer_id, table, array_size), 0) << err();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      int16_t indicators[2] = {2, 2};
      int32_t row_id = first_row + static_cast<int32_t>(i);
      void* values[2] = {&row_id, &shapes[i]->f};
      ASSERT_EQ(DB_stream_execute_insert_table(stream_.get(), indicators, values, 0, 0), 0) << err();
    }
    ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
    ASSERT_EQ(db_commit(s()), 0);
    stream_.reset();
  }
  // The ids a search of one rectangle finds on a new stream.
  std::set<int32_t> found(int32_t layer_id, const TQ_ENVELOPE& e) {
    StreamPtr st = search_stream(layer_id);
    return found_on(st.get(), e);
  }
  // The ids a search of one rectangle finds on the stream.
  std::set<int32_t> found_on(DB_STREAM* st, const TQ_ENVELOPE& e) {
    Window win(st->layer->coordref, e, SM_ET_OR_AI, 1);
    std::vector<TQ_FILTER> filters{win.filter};
    set_filters(st, filters);
    Reading r(st);
    while (r.next()) {
    }
    return r.got;
  }
  StreamPtr search_stream(int32_t layer_id) {
    DB_STREAM* st = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = 7;  // small batches: features cross array and batch ends
    options.attribute_buffer_size = 1 << 16;
    options.shape_buffer_size = 1 << 16;
    EXPECT_EQ(DB_stream_init(&st, s(), "VEK", "T", options), 0);
    TQ_LAYERINFO* layer = nullptr;
    EXPECT_EQ(DB_layer_get_info(s(), st, layer_id, &layer), 0) << err();
    st->layer = layer;
    return StreamPtr(st);
  }
  // A search of the stream's filters, read a row at a time: the ids it delivered, each checked
  // to come once.
  struct Reading {
    DB_STREAM* st;
    TQS_COMP_FEATURE shape{};
    std::set<int32_t> got;
    bool done = false;
    explicit Reading(DB_STREAM* s) : st(s) {
      EXPECT_EQ(db_sdo_InitSpatialSearch(st), 0) << DB_stream_get_xerr(st).message;
      EXPECT_EQ(db_sdo_InitGeometryFetch(st), 0) << DB_stream_get_xerr(st).message;
    }
    // The next row; false at the end.
    bool next() {
      if (done) return false;
      st->feature.shape = &shape;
      const int rc = db_sdo_FetchRow(st, nullptr, nullptr, nullptr);
      st->feature.shape = nullptr;
      if (rc == 0) {
        EXPECT_TRUE(got.insert(shape.shape.fid).second) << shape.shape.fid;
        return true;
      }
      EXPECT_EQ(rc, TQ_FINISHED) << DB_stream_get_xerr(st).message;
      done = true;
      return false;
    }
    ~Reading() { TQS_comp_feature_free(&shape); }
  };
};
VEK_DATABASE_SUITE(NormalizedSearch);

TEST_F(NormalizedSearch, WindowsFindWhatTheFiltersPass) {
  Layer layer(9106, kNormalized | 0x2 | 0x4 | 0x8 | 0x10, owner_, "NS");
  SgCoordRefSetXY(layer.info.coordref, -1000.0, -1000.0, 1000.0);
  ASSERT_EQ(make(layer, "NORMWIDE"), 0) << err();
  ASSERT_EQ(start_insert(9106, "NS", 50), 0) << err();
  DB_STREAM* st = stream_.get();
  // Squares, some with a hole, lines of several rows, and points, spread over the layer.
  std::vector<std::unique_ptr<Shape>> sources;
  uint32_t seed = 7;
  auto next = [&]() { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int32_t i = 0; i < 120; ++i) {
    const double x = next() % 900, y = next() % 900, r = 5 + next() % 60;
    if (i % 3 == 0) {
      std::vector<POINT> ring{{su(x), su(y)}, {su(x), su(y + r)}, {su(x + r), su(y + r)},
                              {su(x + r), su(y)}, {su(x), su(y)}};
      if (i % 2 == 0)
        for (POINT p : std::vector<POINT>{{su(x + 1), su(y + 1)}, {su(x + 2), su(y + 1)},
                                          {su(x + 2), su(y + 2)}, {su(x + 1), su(y + 2)},
                                          {su(x + 1), su(y + 1)}})
          ring.push_back(p);
      sources.push_back(std::make_unique<Shape>(SG_AREA_SHAPE, ring));
    } else if (i % 3 == 1) {
      std::vector<POINT> line;
      for (int k = 0; k < 20; ++k) line.push_back({su(x + k * r / 20), su(y + ((k % 2) ? r / 4 : 0))});
      sources.push_back(std::make_unique<Shape>(SG_SIMPLE_LINE_SHAPE, line));
    } else {
      sources.push_back(std::make_unique<Shape>(SG_POINT_SHAPE, std::vector<POINT>{{su(x), su(y)}}));
    }
    int16_t indicators[2] = {2, 2};
    int32_t row_id = i + 1;
    void* values[2] = {&row_id, &sources.back()->f};
    ASSERT_EQ(DB_stream_execute_insert_table(st, indicators, values, 0, 0), 0) << err();
  }
  ASSERT_EQ(DB_stream_flush_buffered_inserts(st), 0) << err();
  EXPECT_NE(one("SELECT count(*) FROM " + schema_ + ".ns_sdoindex"), "0");
  stream_.reset();
  // Each shape as the layer's reference sees it, for the brute-force test.
  for (auto& src : sources) {
    src->f.shape.coordref = layer.info.coordref;
    ZirShapeSetCalcFlags(&src->f.shape);
    src->f.shape.coordref = nullptr;
  }
  StreamPtr one_stream = search_stream(9106);
  StreamPtr other = search_stream(9106);
  for (int round = 0; round < 12; ++round) {
    const double x = next() % 800, y = next() % 800, w = 20 + next() % 300, h = 20 + next() % 200;
    Window win(layer.info.coordref, TQ_ENVELOPE{x, y, x + w, y + h}, SM_ET_OR_AI, 1);
    std::vector<TQ_FILTER> filters{win.filter};
    set_filters(one_stream.get(), filters);
    // A second stream of the same user searches elsewhere at the same time, its rows read
    // between this one's: each keeps its own windows.
    Window far(layer.info.coordref, TQ_ENVELOPE{0, 0, 1000, 1000}, SM_ET_OR_AI, 1);
    std::vector<TQ_FILTER> all{far.filter};
    set_filters(other.get(), all);
    std::set<int32_t> got, everything;
    {
      Reading mine(one_stream.get());
      mine.next();
      Reading theirs(other.get());
      for (bool more = true; more;) more = theirs.next() | mine.next();
      got = mine.got;
      everything = theirs.got;
    }
    // The filter over every source shape.
    std::set<int32_t> expected;
    SG_FEATURE_SPEC* specs = nullptr;
    ASSERT_EQ(TQS_generate_feature_specs(1, filters.data(), &specs), 0);
    TQS_FILTER_BLOCK block{1, filters.data(), 0, specs, nullptr};
    for (std::size_t k = 0; k < sources.size(); ++k) {
      int32_t mark = 0, passed = 0, out = 0;
      int32_t* m = &mark;
      TQS_COMP_FEATURE f{};
      f.shape = sources[k]->f.shape;
      f.shape.fid = static_cast<int32_t>(k + 1);
      const TQS_INDEX_ROW row{f.shape.fid, 0, 0, f.shape.envelope};
      ASSERT_EQ(TQS_test_envelopes(1, &row, &block, &m, &passed, &out), 0);
      if (passed == 0) continue;
      ASSERT_EQ(TQS_test_features(1, &f, nullptr, 0, &block, &m, &passed, &out), 0);
      if (passed == 1) expected.insert(f.shape.fid);
    }
    TQS_free_feature_specs(1, filters.data(), specs);
    EXPECT_EQ(got, expected) << "round " << round;
    EXPECT_EQ(everything.size(), sources.size()) << "round " << round;
    // A query close empties the windows, a close of edits only leaves their rows; either way
    // the next search fills them again.
    DB_stream_close(one_stream.get(), 1, 0);
    DB_stream_close(other.get(), 0, 0);
    TQ_LAYERINFO* again = nullptr;
    ASSERT_EQ(DB_layer_get_info(s(), one_stream.get(), 9106, &again), 0);
    one_stream->layer = again;
    other->layer = again;
  }
  // Points nulled by entity type: the business table's cascade trigger takes their rows and
  // tiles, and a search over the whole layer finds the other features only.
  ASSERT_EQ(DB_layer_create_user_trigger(s(), &layer.info), 0) << err();
  ASSERT_EQ(db_sdo_DeleteFeatByEntity(s(), &layer.info, 0x2), 0) << err();
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".ns_sdogeom WHERE sdo_etype = 1"), "0");
  EXPECT_EQ(
      one("SELECT count(*) FROM " + schema_ +
          ".ns_sdoindex WHERE sdo_gid NOT IN (SELECT sdo_gid FROM " + schema_ + ".ns_sdogeom)"),
      "0");
  {
    Window whole(layer.info.coordref, TQ_ENVELOPE{0, 0, 1000, 1000}, SM_ET_OR_AI, 1);
    std::vector<TQ_FILTER> all{whole.filter};
    set_filters(one_stream.get(), all);
    Reading left(one_stream.get());
    while (left.next()) {
    }
    EXPECT_EQ(left.got.size(), sources.size() - sources.size() / 3);
    for (int32_t id : left.got) EXPECT_NE((id - 1) % 3, 2) << "point " << id << " was found";
  }
  // Windows go with their streams.
  one_stream.reset();
  other.reset();
  EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'vekqw\\_%'"), "0");
}

// Squares of side 20 at (50 + 90 i, 50 + 90 i).
std::vector<std::unique_ptr<Shape>> diagonal_squares(int32_t count) {
  std::vector<std::unique_ptr<Shape>> squares;
  for (int32_t i = 0; i < count; ++i) {
    const double x = 50.0 + 90.0 * i;
    squares.push_back(std::make_unique<Shape>(
        SG_AREA_SHAPE, std::vector<POINT>{{su(x), su(x)}, {su(x), su(x + 20)}, {su(x + 20), su(x + 20)},
                                          {su(x + 20), su(x)}, {su(x), su(x)}}));
  }
  return squares;
}

// A window whose fill fails (the tiler refuses the level) is cleaned away with its tables;
// the stream's next search makes it again instead of writing into the dropped tables. Both a
// first window and one reused after a close.
TEST_F(NormalizedSearch, AFailedWindowFillLeavesTheNextSearchWorking) {
  Layer layer(9108, kNormalized | 0x2 | 0x4 | 0x8 | 0x10, owner_, "NF");
  SgCoordRefSetXY(layer.info.coordref, -1000.0, -1000.0, 1000.0);
  ASSERT_EQ(make(layer, "NORMWIDE"), 0) << err();
  load(9108, "NF", diagonal_squares(10));
  const std::string level = "UPDATE " + schema_ + ".nf_sdolayer SET sdo_level = ";
  const std::string windows = "SELECT count(*) FROM pg_tables WHERE tablename LIKE 'vekqw\\_%'";
  // The squares of rows 4 (320 .. 340) and 5 (410 .. 430).
  Window win(layer.info.coordref, TQ_ENVELOPE{300, 300, 420, 420}, SM_ET_OR_AI, 1);
  std::vector<TQ_FILTER> filters{win.filter};
  // A close takes the stream's layer and filters: each search sets them again.
  auto prepare = [&](DB_STREAM* st) {
    TQ_LAYERINFO* again = nullptr;
    ASSERT_EQ(DB_layer_get_info(s(), st, 9108, &again), 0) << err();
    st->layer = again;
    set_filters(st, filters);
  };
  auto search = [&](DB_STREAM* st) {
    prepare(st);
    std::set<int32_t> got;
    {
      Reading r(st);
      while (r.next()) {
      }
      got = r.got;
    }
    DB_stream_close(st, 1, 0);
    return got;
  };
  auto failing = [&](DB_STREAM* st) {
    super(level + "40");
    prepare(st);
    const int rc = db_sdo_InitSpatialSearch(st);
    EXPECT_LT(rc, 0) << "the fill's failure";
    db_commit(s());
    EXPECT_EQ(one(windows), "0") << "CLEAN_WINDOW dropped the window's tables";
    DB_stream_close(st, 1, 0);
    super(level + "2");
  };
  {
    // The first window of a stream fails.
    StreamPtr st = search_stream(9108);
    failing(st.get());
    EXPECT_EQ(search(st.get()), (std::set<int32_t>{4, 5}));
  }
  {
    // A window that a close emptied fails when it is filled again.
    StreamPtr st = search_stream(9108);
    EXPECT_EQ(search(st.get()), (std::set<int32_t>{4, 5}));
    EXPECT_EQ(one(windows), "4");
    failing(st.get());
    EXPECT_EQ(search(st.get()), (std::set<int32_t>{4, 5}));
    EXPECT_EQ(search(st.get()), (std::set<int32_t>{4, 5}));
    EXPECT_EQ(one(windows), "4");
  }
  EXPECT_EQ(one(windows), "0");
}

// The layer operations on the four tables: a truncation waits for no lock another session
// holds on the geometry and tile tables (-21 at once), empties both and nulls the business
// column, after which a search finds nothing and a new load is found; shapes removed by entity
// type take their rows and tiles with them (the trigger that the truncation put back); the
// drop takes all four tables.
TEST_F(NormalizedSearch, TruncateDeleteByEntityAndDropTakeTheFourTables) {
  Layer layer(9109, kNormalized | 0x2 | 0x4 | 0x8 | 0x10, owner_, "NO");
  SgCoordRefSetXY(layer.info.coordref, -1000.0, -1000.0, 1000.0);
  ASSERT_EQ(make(layer, "NORMWIDE"), 0) << err();
  load(9109, "NO", diagonal_squares(10));
  ASSERT_EQ(DB_layer_create_user_trigger(s(), &layer.info), 0) << err();
  const TQ_ENVELOPE everything{0, 0, 1000, 1000};
  ASSERT_EQ(found(9109, everything).size(), 10u);
  const std::string geom = schema_ + ".no_sdogeom", tiles = schema_ + ".no_sdoindex";
  const TQ_REGINFO reg = vek::test::HostCalls::registration;

  SessionPtr other = vek::test::open_owner_session(host_);
  ASSERT_TRUE(other);
  ASSERT_EQ(db_lock_layer_tables(other.get(), 9109), 0) << DB_instance_get_xerr(other.get()).message;
  EXPECT_EQ(DB_layer_truncate(s(), 9109, &reg), TQ_LAYER_INUSE);
  EXPECT_EQ(DB_layer_drop_tables(s(), 9109), TQ_LAYER_INUSE);
  db_commit(other.get());
  EXPECT_EQ(one("SELECT count(*) FROM " + geom), "10");

  ASSERT_EQ(DB_layer_truncate(s(), 9109, &reg), 0) << err();
  EXPECT_EQ(one("SELECT count(*) FROM " + geom), "0");
  EXPECT_EQ(one("SELECT count(*) FROM " + tiles), "0");
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".no WHERE shape IS NOT NULL"), "0");
  EXPECT_EQ(found(9109, everything), std::set<int32_t>{});

  // A new load: squares (ids 11 to 13) and two points (14, 15).
  std::vector<std::unique_ptr<Shape>> again = diagonal_squares(3);
  again.push_back(std::make_unique<Shape>(SG_POINT_SHAPE, std::vector<POINT>{{su(700), su(100)}}));
  again.push_back(std::make_unique<Shape>(SG_POINT_SHAPE, std::vector<POINT>{{su(800), su(100)}}));
  load(9109, "NO", again, 101);
  EXPECT_EQ(found(9109, everything), (std::set<int32_t>{11, 12, 13, 14, 15}));

  // Points removed by entity type: their business values, rows and tiles go.
  ASSERT_EQ(DB_layer_delete_feat_by_entity(s(), 9109, 0x2), 0) << err();
  EXPECT_EQ(one("SELECT count(*) FROM " + geom + " WHERE sdo_etype = 1"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM " + tiles + " WHERE sdo_gid NOT IN (SELECT sdo_gid FROM " +
                geom + ")"),
            "0");
  EXPECT_EQ(found(9109, everything), (std::set<int32_t>{11, 12, 13}));
  EXPECT_EQ(DB_layer_delete_feat_by_entity(s(), 9109, 0), 0);

  ASSERT_EQ(DB_layer_drop_tables(s(), 9109), 0) << err();
  EXPECT_EQ(relations(schema_, "no_"), "");
}

// Row arrays that a stream's buffer cannot hold give -57: a buffer below 8 bytes per array row,
// and a geometry row larger than the whole buffer (no row per array).
TEST_F(NormalizedSearch, BuffersTooSmallForTheRowArraysGiveMinus57) {
  Layer layer(9111, kNormalized | kShapeKinds2, owner_, "NB");
  ASSERT_EQ(make(layer, "NORMWIDE"), 0) << err();
  struct Case {
    int32_t array_size, buffer;
  } cases[] = {{7, 55}, {1, 100}};  // 16 pairs per row take 256 bytes
  for (const Case& c : cases) {
    DB_STREAM* st = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = c.array_size;
    options.attribute_buffer_size = 1 << 16;
    options.shape_buffer_size = c.buffer;
    ASSERT_EQ(DB_stream_init(&st, s(), "VEK", "T", options), 0);
    StreamPtr stream(st);
    TQ_LAYERINFO* info = nullptr;
    ASSERT_EQ(DB_layer_get_info(s(), st, 9111, &info), 0) << err();
    st->layer = info;
    EXPECT_EQ(db_sdo_InitGeometryFetch(st), TQ_SHAPE_BUFFER_TOO_SMALL) << c.buffer;
  }
}

namespace {

// Features delivered by a stream query: the ID column's value and the shape's envelope per
// feature id, each id counted.
struct Delivered {
  std::map<int32_t, int32_t> id_value;
  std::map<int32_t, ENVELOPE> envelope;
  std::multiset<int32_t> fids;
};

}  // namespace

// A NORMALIZED layer read through the stream's query calls, as a client reads it: with and
// without a window, the shape alone, the shape with an attribute in either order, with a where
// text that drops a quarter of the rows, and attributes alone. Every form delivers each
// feature once, with its own attribute value and shape, equal to the filter over the sources.
TEST_F(NormalizedSearch, StreamQueriesJoinAttributeRowsToTheirShapes) {
  Layer layer(9107, kNormalized | 0x2 | 0x4 | 0x8 | 0x10, owner_, "NQ");
  SgCoordRefSetXY(layer.info.coordref, -1000.0, -1000.0, 1000.0);
  // Two pairs per row: lines take several.
  ASSERT_EQ(make(layer, "NORMFIVE", false, "id numeric(38), shape numeric(38)"), 0) << err();
  ASSERT_EQ(start_insert(9107, "NQ", 20), 0) << err();
  DB_STREAM* st = stream_.get();
  std::vector<std::unique_ptr<Shape>> sources;
  uint32_t seed = 11;
  auto next = [&]() { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int32_t i = 0; i < 60; ++i) {
    const double x = next() % 900, y = next() % 900, r = 5 + next() % 80;
    if (i % 2 == 0) {
      sources.push_back(std::make_unique<Shape>(
          SG_AREA_SHAPE, std::vector<POINT>{{su(x), su(y)}, {su(x), su(y + r)}, {su(x + r), su(y + r)},
                                            {su(x + r), su(y)}, {su(x), su(y)}}));
    } else {
      std::vector<POINT> line;
      for (int k = 0; k < 7; ++k) line.push_back({su(x + k * r / 7), su(y + ((k % 2) ? r / 3 : 0))});
      sources.push_back(std::make_unique<Shape>(SG_SIMPLE_LINE_SHAPE, line));
    }
    int16_t indicators[2] = {2, 2};
    int32_t row_id = i + 1;
    void* values[2] = {&row_id, &sources.back()->f};
    ASSERT_EQ(DB_stream_execute_insert_table(st, indicators, values, 0, 0), 0) << err();
  }
  ASSERT_EQ(DB_stream_flush_buffered_inserts(st), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  stream_.reset();
  for (auto& src : sources) {
    src->f.shape.coordref = layer.info.coordref;
    ZirShapeSetCalcFlags(&src->f.shape);
    src->f.shape.coordref = nullptr;
  }
  const std::string table = owner_ + ".NQ";
  DB_STREAM* raw = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 7;  // batches end inside the result, features cross fetched arrays
  options.attribute_buffer_size = 1 << 16;
  options.shape_buffer_size = 1 << 16;
  ASSERT_EQ(DB_stream_init(&raw, s(), owner_.c_str(), "T", options), 0);
  StreamPtr q(raw);

  auto run = [&](const std::vector<std::string>& columns, const std::string& where,
                 const ENVELOPE* window, Delivered& out) {
    vek::test::query::Query query(columns, {table}, where);
    ASSERT_EQ(DB_stream_init_query_layer(q.get(), &query.info, nullptr, nullptr, nullptr), 0)
        << DB_stream_get_xerr(q.get()).message;
    std::unique_ptr<Window> holder;
    if (window != nullptr) {
      holder = std::make_unique<Window>(nullptr, TQ_ENVELOPE{double(window->minx), double(window->miny),
                                                             double(window->maxx), double(window->maxy)},
                                        SM_ET_OR_AI, 1);
      vek::db::store(holder->filter.table, sizeof holder->filter.table, table.c_str());
      vek::db::store(holder->filter.spatial_column, sizeof holder->filter.spatial_column, "SHAPE");
      ASSERT_EQ(DB_stream_set_spatial_constraints(q.get(), 1, &holder->filter, *window, 0), 0)
          << DB_stream_get_xerr(q.get()).message;
    }
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(DB_stream_describe_sql(q.get(), nullptr, &count, &defs, nullptr), 0)
        << DB_stream_get_xerr(q.get()).message;
    ASSERT_EQ(count, static_cast<int16_t>(columns.size()));
    TQS_COMP_FEATURE shape{};
    std::vector<std::vector<char>> cells(columns.size(), std::vector<char>(64, 0));
    std::vector<void*> values;
    int shape_at = -1, id_at = -1;
    for (int16_t k = 0; k < count; ++k) {
      const bool is_shape = defs[k].column_type == TQ_SHAPE;
      EXPECT_EQ(is_shape, columns[static_cast<std::size_t>(k)] == "SHAPE");
      if (is_shape) shape_at = k;
      if (columns[static_cast<std::size_t>(k)] == "ID") id_at = k;
      values.push_back(is_shape ? static_cast<void*>(&shape) : cells[static_cast<std::size_t>(k)].data());
    }
    std::vector<int16_t> indicators(values.size(), 0);
    ASSERT_EQ(DB_stream_execute_query(q.get(), 0, 0, values.data()), 0)
        << DB_stream_get_xerr(q.get()).message;
    int32_t row_id = 0;
    int rc = 0;
    while ((rc = DB_stream_fetch_row(q.get(), 0, values.data(), indicators.data(), nullptr,
                                     &row_id)) == 0) {
      const int32_t fid = shape_at >= 0 ? shape.shape.fid : row_id;
      out.fids.insert(fid);
      if (id_at >= 0) {
        // An integer column comes as a 4-byte integer or, wider, as a double.
        const std::vector<char>& cell = cells[static_cast<std::size_t>(id_at)];
        if (defs[id_at].column_type == TQ_INTEGER) {
          int32_t v = 0;
          std::memcpy(&v, cell.data(), sizeof v);
          out.id_value[fid] = v;
        } else {
          double v = 0;
          std::memcpy(&v, cell.data(), sizeof v);
          out.id_value[fid] = static_cast<int32_t>(v);
        }
      }
      if (shape_at >= 0) {
        EXPECT_EQ(indicators[static_cast<std::size_t>(shape_at)], TQS_INDICATOR_VALUE) << fid;
        ASSERT_EQ(TQS_feature_uncompress(1, &shape), 0);
        ASSERT_EQ(TQS_calc_notransmit_fields(&shape), 0);
        out.envelope[fid] = shape.shape.envelope;
      }
    }
    EXPECT_EQ(rc, TQ_FINISHED) << DB_stream_get_xerr(q.get()).message;
    if (window != nullptr) DB_stream_set_spatial_constraints(q.get(), 0, nullptr, ENVELOPE{1, 1, 0, 0}, 0);
    TQS_comp_feature_free(&shape);
    DB_stream_close(q.get(), 1, 0);
  };

  struct Form {
    std::vector<std::string> columns;
    std::string where;
    int32_t skipped;  // the where text drops ids with id % 4 == skipped, or -1
  };
  const Form forms[] = {{{"SHAPE"}, "", -1},
                        {{"SHAPE", "ID"}, "", -1},
                        {{"ID", "SHAPE"}, "MOD(ID, 4) <> 1", 1},
                        {{"ID"}, "", -1}};
  const ENVELOPE windows[] = {{su(100), su(100), su(400), su(350)}, {su(0), su(0), su(1000), su(1000)}};
  for (const Form& form : forms) {
    for (int w = -1; w < 2; ++w) {
      const ENVELOPE* window = w < 0 ? nullptr : &windows[w];
      SCOPED_TRACE(form.columns[0] + (form.columns.size() > 1 ? "," + form.columns[1] : "") +
                   " where '" + form.where + "' window " + std::to_string(w));
      if (window == nullptr && form.columns.size() == 1 && form.columns[0] == "ID") continue;
      Delivered got;
      run(form.columns, form.where, window, got);
      std::set<int32_t> expected;
      for (std::size_t k = 0; k < sources.size(); ++k) {
        const int32_t fid = static_cast<int32_t>(k + 1);
        if (fid % 4 == form.skipped) continue;
        const ENVELOPE& e = sources[k]->f.shape.envelope;
        if (window != nullptr) {
          Window win(nullptr, TQ_ENVELOPE{double(window->minx), double(window->miny),
                                          double(window->maxx), double(window->maxy)},
                     SM_ET_OR_AI, 1);
          SG_FEATURE_SPEC* specs = nullptr;
          ASSERT_EQ(TQS_generate_feature_specs(1, &win.filter, &specs), 0);
          TQS_FILTER_BLOCK block{1, &win.filter, 0, specs, nullptr};
          int32_t mark = 0, passed = 0, id = 0;
          int32_t* m = &mark;
          TQS_COMP_FEATURE f{};
          f.shape = sources[k]->f.shape;
          f.shape.fid = fid;
          const TQS_INDEX_ROW row{fid, 0, 0, e};
          ASSERT_EQ(TQS_test_envelopes(1, &row, &block, &m, &passed, &id), 0);
          if (passed == 1) {
            ASSERT_EQ(TQS_test_features(1, &f, nullptr, 0, &block, &m, &passed, &id), 0);
          }
          TQS_free_feature_specs(1, &win.filter, specs);
          if (passed != 1) continue;
        }
        expected.insert(fid);
      }
      EXPECT_EQ(std::set<int32_t>(got.fids.begin(), got.fids.end()), expected);
      EXPECT_EQ(got.fids.size(), expected.size()) << "a feature came twice";
      for (const auto& [fid, value] : got.id_value) EXPECT_EQ(value, fid) << "the row of another feature";
      for (const auto& [fid, e] : got.envelope) {
        const ENVELOPE& want = sources[static_cast<std::size_t>(fid - 1)]->f.shape.envelope;
        EXPECT_TRUE(e.minx == want.minx && e.miny == want.miny && e.maxx == want.maxx &&
                    e.maxy == want.maxy)
            << "the shape of another feature, fid " << fid;
      }
    }
  }
}

// ---- Random data: a NORMALIZED layer against its sources and the tiler ------------------------

namespace {

constexpr int32_t kM = 0x80000;
constexpr int32_t kShapeKinds = 0x2 | 0x4 | 0x8 | 0x10;
constexpr int32_t kRandomShapes = 2000;

// A shape of random kind: a point (a quarter of them three points), a line (a fifth of them
// in two parts) or a convex ring (half of them with a hole), integer coordinates in 10 .. 990;
// with_zm gives every point a Z and an M value.
struct RandomShapes {
  uint32_t seed;
  COORDREF* coordref_ = nullptr;  // the layers' reference
  explicit RandomShapes(uint32_t s) : seed(s) {
    SgCoordRefCreate(&coordref_);
    SgCoordRefSetXY(coordref_, -1000.0, -1000.0, 1000.0);
  }
  ~RandomShapes() { SgCoordRefFree(coordref_); }
  RandomShapes(const RandomShapes&) = delete;
  RandomShapes& operator=(const RandomShapes&) = delete;
  uint32_t next() { return (seed = seed * 1103515245u + 12345u) >> 8; }
  int32_t coord(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(next() % static_cast<uint32_t>(high - low + 1));
  }
  std::vector<POINT> ring(int32_t cx, int32_t cy, int32_t r, int32_t k) {
    std::vector<POINT> out;
    for (int32_t i = 0; i < k; ++i) {
      const double a = 6.283185307179586 * i / k;
      out.push_back({su(static_cast<double>(cx + std::lround(r * std::cos(a)))),
                     su(static_cast<double>(cy + std::lround(r * std::sin(a))))});
    }
    out.push_back(out.front());
    return out;
  }
  std::unique_ptr<Shape> make(int32_t i, bool with_zm) {
    std::vector<POINT> points;
    int16_t entity = SG_POINT_SHAPE;
    const int32_t cx = coord(50, 950), cy = coord(50, 950);
    switch (i % 3) {
      case 0:
        points.push_back({su(cx), su(cy)});
        if (i % 4 == 0) {
          entity = SG_MULTI_POINT_SHAPE;
          points.push_back({su(cx + coord(1, 40)), su(cy - coord(1, 40))});
          points.push_back({su(cx - coord(1, 40)), su(cy + coord(1, 40))});
        }
        break;
      case 1: {
        entity = SG_SIMPLE_LINE_SHAPE;
        const int32_t n = coord(2, 15);
        for (int32_t k = 0; k < n; ++k)
          points.push_back({su(cx - 40 + k * 5), su(cy + coord(-30, 30))});
        if (i % 5 == 1) {
          entity = SG_MULTI_SIMPLE_LINE_SHAPE;
          points.push_back({-1, 0});
          for (int32_t k = 0; k < 3; ++k) points.push_back({su(cx + k * 7), su(cy + 35 + k)});
        }
        break;
      }
      default: {
        entity = SG_AREA_SHAPE;
        const int32_t r = coord(9, 45);
        points = ring(cx, cy, r, coord(4, 9));
        if (i % 2 == 0) {
          const std::vector<POINT> hole = ring(cx, cy, r / 3, 4);
          points.insert(points.end(), hole.begin(), hole.end());
        }
      }
    }
    // The shape as the geometry library builds it from coordinates (a client's shapes come
    // so): multipoints and lines with a part per element, outer rings clockwise.
    std::vector<SG_POINT> xy;
    std::vector<double> z, m;
    std::vector<int32_t> offsets{0};
    for (POINT p : points) {
      if (p.x == -1) {
        offsets.push_back(static_cast<int32_t>(xy.size()));
        continue;
      }
      xy.push_back({p.x / 1000.0 - 1000.0, p.y / 1000.0 - 1000.0});
      z.push_back(coord(0, 5000));
      m.push_back(coord(0, 900));
    }
    const auto n = static_cast<int32_t>(xy.size());
    const auto parts = static_cast<int32_t>(offsets.size());
    const double* zs = with_zm ? z.data() : nullptr;
    const double* ms = with_zm ? m.data() : nullptr;
    FEATURE_STRUCT* built = nullptr;
    EXPECT_EQ(SgShapeCreate(coordref_, &built), 0);
    int rc = 0;
    if (entity == SG_POINT_SHAPE || entity == SG_MULTI_POINT_SHAPE)
      rc = SgShapeGeneratePoint(n, xy.data(), zs, ms, built);
    else if (entity == SG_AREA_SHAPE)
      rc = SgShapeGeneratePolygon(n, parts, offsets.data(), xy.data(), zs, ms, built);
    else
      rc = SgShapeGenerateSimpleLine(n, parts, offsets.data(), xy.data(), zs, ms, built);
    EXPECT_EQ(rc, 0) << "shape " << i;
    auto shape = std::make_unique<Shape>(SG_POINT_SHAPE, std::vector<POINT>{{0, 0}});
    EXPECT_EQ(ZirShapeMemcpy(&shape->f.shape, built), 0);
    SgShapeFree(built);
    return shape;
  }
};

// The element form in which the tiler reads a shape's rows (each ring a polygon, each part
// a line, points as points), as text, built from the source shape.
std::string S_element_text(const FEATURE_STRUCT& f) {
  std::vector<std::vector<POINT>> parts(1);
  for (int32_t i = 0; i < f.numofpts; ++i) {
    if (f.points[i].x == -1 && f.points[i].y == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back().push_back(f.points[i]);
  }
  auto xy = [](POINT p) {
    return std::to_string(p.x / 1000 - 1000) + " " + std::to_string(p.y / 1000 - 1000);
  };
  std::string out = "GEOMETRYCOLLECTION(";
  bool first = true;
  auto add = [&](const std::string& g) {
    out += (first ? "" : ",") + g;
    first = false;
  };
  for (const std::vector<POINT>& part : parts) {
    if ((f.entity & 0xFF) == SG_POINT_SHAPE) {
      for (POINT p : part) add("POINT(" + xy(p) + ")");
    } else if ((f.entity & 0xFF) == SG_AREA_SHAPE) {
      // Rings end where their first point comes back.
      std::size_t start = 0;
      for (std::size_t k = 1; k < part.size(); ++k) {
        if (part[k].x != part[start].x || part[k].y != part[start].y) continue;
        std::string ring;
        for (std::size_t q = start; q <= k; ++q) ring += (q == start ? "" : ",") + xy(part[q]);
        add("POLYGON((" + ring + "))");
        start = k + 1;
        ++k;
      }
    } else {
      std::string line;
      for (std::size_t q = 0; q < part.size(); ++q) line += (q == 0 ? "" : ",") + xy(part[q]);
      add("LINESTRING(" + line + ")");
    }
  }
  return out + ")";
}

// Whether the filter passes the source shape (brute force).
bool S_passes(const TQ_FILTER& filter, const FEATURE_STRUCT& source, int32_t fid) {
  TQ_FILTER f = filter;
  SG_FEATURE_SPEC* specs = nullptr;
  EXPECT_EQ(TQS_generate_feature_specs(1, &f, &specs), 0);
  TQS_FILTER_BLOCK block{1, &f, 0, specs, nullptr};
  int32_t mark = 0, passed = 0, id = 0;
  int32_t* m = &mark;
  TQS_COMP_FEATURE c{};
  c.shape = source;
  c.shape.fid = fid;
  const TQS_INDEX_ROW row{fid, 0, 0, source.envelope};
  EXPECT_EQ(TQS_test_envelopes(1, &row, &block, &m, &passed, &id), 0);
  if (passed == 1) {
    EXPECT_EQ(TQS_test_features(1, &c, nullptr, 0, &block, &m, &passed, &id), 0);
  }
  TQS_free_feature_specs(1, &f, specs);
  return passed == 1;
}

// A shape as delivered: its entity, points, Z and M values.
struct Delivered1 {
  int16_t entity = 0;
  std::vector<POINT> points;
  std::vector<int32_t> z, m;
};

// Whether a delivered shape is the source: entity type, points in their order (separators
// included), and Z and M exactly where the source has them.
bool S_same_shape(const Delivered1& d, const FEATURE_STRUCT& src) {
  const std::vector<POINT> want(src.points, src.points + src.numofpts);
  bool same = d.entity == src.entity && d.points.size() == want.size();
  for (std::size_t q = 0; same && q < want.size(); ++q)
    same = d.points[q].x == want[q].x && d.points[q].y == want[q].y;
  if (src.z != nullptr)
    return same && d.z == std::vector<int32_t>(src.z, src.z + src.numofpts) &&
           d.m == std::vector<int32_t>(src.m, src.m + src.numofpts);
  return same && d.z.empty() && d.m.empty();
}

// The 2000 shapes in a NORMALIZED layer with Z and M (four pairs per geometry row, tiles at
// level 6), loaded once for the cases that only read them.
struct RandomLayers {
  static constexpr int32_t kNormalizedId = 9120;
  std::unique_ptr<Layer> normalized;
  std::vector<std::unique_ptr<Shape>> sources;
  bool loaded = false;
  static RandomLayers& get() {
    static RandomLayers r;
    return r;
  }
};

}  // namespace

class NormalizedRandom : public NormalizedSearch {
 protected:
  StreamPtr query_stream() {
    DB_STREAM* raw = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = 7;  // features cross fetched arrays
    options.attribute_buffer_size = 1 << 16;
    options.shape_buffer_size = 1 << 16;
    EXPECT_EQ(DB_stream_init(&raw, s(), owner_.c_str(), "T", options), 0);
    return StreamPtr(raw);
  }
  // The shared layer, loaded by the first case of the program that asks for it.
  RandomLayers& shared() {
    RandomLayers& r = RandomLayers::get();
    if (r.loaded) return r;
    r.loaded = true;
    load_shared(r);
    return r;
  }
  void load_shared(RandomLayers& r) {
    RandomShapes gen(20261217);
    for (int32_t i = 0; i < kRandomShapes; ++i) r.sources.push_back(gen.make(i, i % 2 == 0));
    r.normalized = std::make_unique<Layer>(RandomLayers::kNormalizedId,
                                           kNormalized | kZ | kM | kShapeKinds, owner_, "NR");
    for (Layer* l : {r.normalized.get()}) {
      const std::string t = l->info.table_name;
      TableOwner::get().table(t, "id numeric(38), shape numeric(38)");
      drop_all(t);
      DB_layer_drop_tables(s(), l->info.layer_id);
      l->register_row();
      ASSERT_EQ(DB_layer_create_tables(s(), l->info.layer_id, t.c_str(), 0, 0, 0, "NORMRAND"), 0)
          << err();
      g_next_id = 1;
      load(l->info.layer_id, t.c_str(), r.sources, 1, 50);
    }
    for (auto& src : r.sources) {
      src->f.shape.coordref = r.normalized->info.coordref;
      ZirShapeSetCalcFlags(&src->f.shape);
      src->f.shape.coordref = nullptr;
    }
  }
  static void TearDownTestSuite() {
    RandomLayers& r = RandomLayers::get();
    if (!r.loaded) return;
    const std::string schema = TableOwner::get().lower;
    for (const char* t : {"nr_sdolayer", "nr_sdodim", "nr_sdogeom", "nr_sdoindex", "nr"})
      super("DROP TABLE IF EXISTS " + schema + "." + t);
  }
  // A stream query of SHAPE on the layer's table, with a rectangle filter (system units) when
  // one is given: every delivered feature by id, each id counted.
  // Tiles of the layer's index missing from the tiler's tiling of the shapes (by feature id)
  // at the level, and tiles the index has beyond it: "missing,extra".
  std::string tile_differences(const std::string& table, int32_t level,
                               const std::map<int32_t, const FEATURE_STRUCT*>& shapes) {
    std::string values;
    for (const auto& [fid, shape] : shapes)
      values += (values.empty() ? "(" : ",(") + std::to_string(fid) + ", '" +
                S_element_text(*shape) + "')";
    const std::string l = std::to_string(level);
    const std::string index = schema_ + "." + table + "_sdoindex";
    const std::string want =
        "WITH src(gid, g) AS (VALUES " + values +
        "), want AS (SELECT gid::numeric AS gid, c AS code FROM src, "
        "mdsys.tile_codes(vek_gis.st_geomfromtext(src.g), " +
        l + ", 0, 0, 1000, 1000) c) ";
    EXPECT_NE(one(want + "SELECT count(*) FROM want"), "0");
    return one(want +
               "SELECT count(*) FROM (SELECT gid, code FROM want EXCEPT ALL SELECT sdo_gid, "
               "sdo_code FROM " +
               index + ") d") +
           "," +
           one(want + "SELECT count(*) FROM (SELECT sdo_gid, sdo_code FROM " + index +
               " EXCEPT ALL SELECT gid, code FROM want) d");
  }
  // The stream is closed afterwards (its query windows stay for the next query).
  void query(DB_STREAM* stream, const Layer& layer, const ENVELOPE* window,
             std::multiset<int32_t>* fids, std::map<int32_t, Delivered1>* shapes) {
    const std::string table = owner_ + "." + layer.info.table_name;
    struct Borrowed {
      DB_STREAM* st;
      DB_STREAM* get() const { return st; }
    } q{stream};
    vek::test::query::Query spec({"SHAPE"}, {table});
    ASSERT_EQ(DB_stream_init_query_layer(q.get(), &spec.info, nullptr, nullptr, nullptr), 0)
        << DB_stream_get_xerr(q.get()).message;
    std::unique_ptr<Window> holder;
    if (window != nullptr) {
      auto c = [](int32_t v) { return v / 1000.0 - 1000.0; };
      holder = std::make_unique<Window>(
          layer.info.coordref,
          TQ_ENVELOPE{c(window->minx), c(window->miny), c(window->maxx), c(window->maxy)},
          SM_ET_OR_AI, 1);
      vek::db::store(holder->filter.table, sizeof holder->filter.table, table.c_str());
      vek::db::store(holder->filter.spatial_column, sizeof holder->filter.spatial_column, "SHAPE");
      ASSERT_EQ(DB_stream_set_spatial_constraints(q.get(), 1, &holder->filter, *window, 0), 0)
          << DB_stream_get_xerr(q.get()).message;
    }
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(DB_stream_describe_sql(q.get(), nullptr, &count, &defs, nullptr), 0)
        << DB_stream_get_xerr(q.get()).message;
    TQS_COMP_FEATURE shape{};
    void* values[1] = {&shape};
    int16_t indicators[1] = {0};
    ASSERT_EQ(DB_stream_execute_query(q.get(), 0, 0, values), 0)
        << DB_stream_get_xerr(q.get()).message;
    int32_t row_id = 0;
    int rc = 0;
    while ((rc = DB_stream_fetch_row(q.get(), 0, values, indicators, nullptr, &row_id)) == 0) {
      fids->insert(shape.shape.fid);
      if (shapes == nullptr) continue;
      ASSERT_EQ(TQS_feature_uncompress(1, &shape), 0);
      Delivered1& d = (*shapes)[shape.shape.fid];
      const FEATURE_STRUCT& f = shape.shape;
      d.entity = f.entity;
      d.points.assign(f.points, f.points + f.numofpts);
      if (f.z != nullptr) d.z.assign(f.z, f.z + f.numofpts);
      if (f.m != nullptr) d.m.assign(f.m, f.m + f.numofpts);
    }
    EXPECT_EQ(rc, TQ_FINISHED) << DB_stream_get_xerr(q.get()).message;
    TQS_comp_feature_free(&shape);
    if (window != nullptr)
      DB_stream_set_spatial_constraints(q.get(), 0, nullptr, ENVELOPE{1, 1, 0, 0}, 0);
    DB_stream_close(q.get(), 1, 0);
  }
  // stream_ as an update stream of SHAPE (after KIND when kind is given) on the owner's table
  // under where, executed once with the shape (NULL without one).
  int update(const char* table, const char* where, Shape* shape, const int32_t* kind = nullptr) {
    DB_STREAM* raw = nullptr;
    DB_STREAM_OPTIONS options{};
    options.array_size = 10;
    options.attribute_buffer_size = 1 << 16;
    options.shape_buffer_size = 1 << 16;
    if (int rc = DB_stream_init(&raw, s(), owner_.c_str(), "T", options); rc != 0) return rc;
    stream_.reset(raw);
    char kind_name[] = "KIND";
    char shape_name[] = "SHAPE";
    std::vector<char*> names;
    std::vector<TQ_COLUMN_DEF> defs;
    std::vector<int16_t> indicators;
    std::vector<void*> values;
    int32_t kind_value = kind != nullptr ? *kind : 0;
    if (kind != nullptr) {
      names.push_back(kind_name);
      defs.push_back(TQ_COLUMN_DEF{});
      defs.back().column_type = TQ_INTEGER;
      defs.back().size = 4;
      indicators.push_back(2);
      values.push_back(&kind_value);
    }
    names.push_back(shape_name);
    defs.push_back(TQ_COLUMN_DEF{});
    defs.back().column_type = TQ_SHAPE;
    indicators.push_back(shape != nullptr ? 2 : 1);
    values.push_back(shape != nullptr ? &shape->f : nullptr);
    const auto n = static_cast<int16_t>(names.size());
    const std::string qualified = owner_ + "." + table;
    if (int rc = DB_stream_init_update_table(raw, qualified.c_str(), n, names.data(),
                                             where != nullptr ? strdup(where) : nullptr);
        rc != 0)
      return rc;
    if (int rc = DB_stream_init_update_buffer(raw, n, defs.data()); rc != 0) return rc;
    return DB_stream_execute_update_table(raw, indicators.data(), values.data(), 0);
  }
  // A digest of the business rows, the geometry rows and the tiles of a layer's table.
  std::string contents(const std::string& t) {
    std::string out;
    for (const char* suffix : {"", "_sdogeom", "_sdoindex"})
      out += one("SELECT md5(coalesce(string_agg(r::text, ';' ORDER BY r::text), '')) FROM " +
                 table(t, suffix) + " r") +
             ";";
    return out;
  }
  // Shapes ready for the brute-force filter test (their derived values computed in the layer's
  // reference).
  static void prepare_for_filters(const Layer& layer,
                                  const std::vector<std::unique_ptr<Shape>>& shapes) {
    for (const auto& src : shapes) {
      src->f.shape.coordref = layer.info.coordref;
      ZirShapeSetCalcFlags(&src->f.shape);
      src->f.shape.coordref = nullptr;
    }
  }
  // Each feature read back through a stream query is its shape in want, and no other is read.
  void expect_read_back(const Layer& layer, const std::map<int32_t, const FEATURE_STRUCT*>& want) {
    std::multiset<int32_t> fids;
    std::map<int32_t, Delivered1> read;
    StreamPtr reader = query_stream();
    query(reader.get(), layer, nullptr, &fids, &read);
    EXPECT_EQ(fids.size(), want.size());
    for (const auto& [fid, shape] : want) {
      const auto it = read.find(fid);
      if (it == read.end()) {
        ADD_FAILURE() << "fid " << fid << " not read back";
        continue;
      }
      EXPECT_TRUE(S_same_shape(it->second, *shape))
          << "fid " << fid << " entity " << shape->entity << " read back as entity "
          << it->second.entity << " with " << it->second.points.size() << " of " << shape->numofpts
          << " points";
    }
  }
};
VEK_DATABASE_SUITE(NormalizedRandom);

// The 2000 shapes, loaded once, checked three ways.
TEST_F(NormalizedRandom, SharedLoadReadsBackTilesAndSearchesAsItsSources) {
  {
    // Every shape read back through a stream query as it was written: entity type, points in their
    // order (separators included), and Z and M exactly where the source had them.
    SCOPED_TRACE("read back");
    RandomLayers& r = shared();
    ASSERT_EQ(one("SELECT count(DISTINCT sdo_gid) FROM " + schema_ + ".nr_sdogeom"),
              std::to_string(kRandomShapes));
    EXPECT_NE(one("SELECT max(sdo_seq) FROM " + schema_ + ".nr_sdogeom"), "0")
        << "no feature spans rows";
    std::multiset<int32_t> fids;
    std::map<int32_t, Delivered1> shapes;
    StreamPtr reader = query_stream();
    query(reader.get(), *r.normalized, nullptr, &fids, &shapes);
    ASSERT_EQ(fids.size(), static_cast<std::size_t>(kRandomShapes));
    int32_t mismatches = 0;
    for (int32_t k = 0; k < kRandomShapes && mismatches < 10; ++k) {
      const FEATURE_STRUCT& src = r.sources[static_cast<std::size_t>(k)]->f.shape;
      const auto it = shapes.find(k + 1);
      ASSERT_NE(it, shapes.end()) << "fid " << k + 1;
      const Delivered1& d = it->second;
      if (!S_same_shape(d, src)) {
        ++mismatches;
        ADD_FAILURE() << "fid " << k + 1 << " entity " << src.entity << " read back as entity "
                      << d.entity << " with " << d.points.size() << " of " << src.numofpts
                      << " points, Z " << d.z.size() << ", M " << d.m.size();
      }
    }
  }
  {
    // The tile index holds for each feature exactly the tiles the stand-in's tiler gives its
    // source shape (read in the element form of the rows), no more and no fewer.
    SCOPED_TRACE("tile index");
    RandomLayers& r = shared();
    std::map<int32_t, const FEATURE_STRUCT*> shapes;
    for (int32_t k = 0; k < kRandomShapes; ++k)
      shapes[k + 1] = &r.sources[static_cast<std::size_t>(k)]->f.shape;
    EXPECT_EQ(tile_differences("nr", 6, shapes), "0,0") << "tiles missing, tiles too many";
  }
  {
    // 200 random windows, each searched through a stream query on the NORMALIZED layer (one
    // stream, its window refilled each time), find exactly the features that the filter passes
    // among the sources.
    SCOPED_TRACE("windows");
    RandomLayers& r = shared();
    RandomShapes gen(77);
    int32_t nonempty = 0;
    StreamPtr on_normalized = query_stream();
    for (int32_t w = 0; w < 200; ++w) {
      const int32_t x = gen.coord(0, 900), y = gen.coord(0, 900);
      const ENVELOPE e{su(x), su(y), su(x + gen.coord(1, 250)), su(y + gen.coord(1, 250))};
      std::multiset<int32_t> normalized;
      query(on_normalized.get(), *r.normalized, &e, &normalized, nullptr);
      Window filter(nullptr,
                    TQ_ENVELOPE{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)},
                    SM_ET_OR_AI, 1);
      std::multiset<int32_t> expected;
      for (int32_t k = 0; k < kRandomShapes; ++k)
        if (S_passes(filter.filter, r.sources[static_cast<std::size_t>(k)]->f.shape, k + 1))
          expected.insert(k + 1);
      EXPECT_EQ(normalized, expected) << "window " << w;
      if (!expected.empty()) ++nonempty;
      if (HasFailure()) break;
    }
    EXPECT_GT(nonempty, 150);
  }
}

// Features given new shapes by the update calls (two batches, the second smaller than the
// first, then the tiling the caller runs) come back with those shapes and only their tiles;
// rows deleted through a stream take their geometry rows and tiles (the business table's
// trigger): no orphan rows or tiles, and a search no longer finds them.
TEST_F(NormalizedRandom, UpdatesAndDeletesKeepBothTablesConsistent) {
  Layer layer(9122, kNormalized | kZ | kM | kShapeKinds, owner_, "NU");
  ASSERT_EQ(make(layer, "NORMRAND", false, "id numeric(38), shape numeric(38)"), 0) << err();
  RandomShapes gen(4242);
  std::vector<std::unique_ptr<Shape>> shapes;
  for (int32_t i = 0; i < 60; ++i) shapes.push_back(gen.make(i, i % 2 == 1));
  g_next_id = 1;
  load(9122, "NU", shapes);
  ASSERT_EQ(DB_layer_create_user_trigger(s(), &layer.info), 0) << err();
  std::map<int32_t, const FEATURE_STRUCT*> current;
  for (int32_t k = 0; k < 60; ++k) current[k + 1] = &shapes[static_cast<std::size_t>(k)]->f.shape;

  // A polygon with a hole and Z and M for the first batch, a line without for the second.
  std::unique_ptr<Shape> area = gen.make(2, true), line = gen.make(1, false);
  const int32_t first[] = {3, 7, 11, 15, 19}, second[] = {22, 40};
  StreamPtr st = search_stream(9122);
  ASSERT_EQ(db_sdo_init_update_features(st.get(), 1, &area->f, 5, first), 0) << err();
  ASSERT_EQ(db_sdo_execute_update_features(st.get(), 5, first), 0) << err();
  ASSERT_EQ(db_sdo_init_update_features(st.get(), 0, &line->f, 2, second), 0) << err();
  ASSERT_EQ(db_sdo_execute_update_features(st.get(), 2, second), 0) << err();
  ASSERT_EQ(db_sdo_PopulateIndexFixed(s(), (owner_ + ".NU").c_str(), 6, 1), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  st.reset();
  for (int32_t id : first) current[id] = &area->f.shape;
  for (int32_t id : second) current[id] = &line->f.shape;
  EXPECT_EQ(tile_differences("nu", 6, current), "0,0") << "tiles missing, tiles too many";
  std::multiset<int32_t> fids;
  std::map<int32_t, Delivered1> read;
  {
    StreamPtr reader = query_stream();
    query(reader.get(), layer, nullptr, &fids, &read);
  }
  ASSERT_EQ(fids.size(), 60u);
  for (const auto& [fid, want] : current) {
    const Delivered1& d = read[fid];
    EXPECT_EQ(d.points.size(), static_cast<std::size_t>(want->numofpts)) << fid;
    EXPECT_EQ(d.entity, want->entity) << fid;
    EXPECT_EQ(d.z.empty(), want->z == nullptr) << fid;
  }

  // Deletes through a stream.
  DB_STREAM* raw = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 10;
  ASSERT_EQ(DB_stream_init(&raw, s(), owner_.c_str(), "T", options), 0);
  StreamPtr deleting(raw);
  ASSERT_EQ(
      DB_stream_delete_where(deleting.get(), (owner_ + ".NU").c_str(), "ID IN (3, 4, 22, 50)"), 0)
      << DB_stream_get_xerr(deleting.get()).message;
  ASSERT_EQ(db_commit(s()), 0);
  deleting.reset();
  for (int32_t id : {3, 4, 22, 50}) current.erase(id);
  const std::string geom = schema_ + ".nu_sdogeom", tiles = schema_ + ".nu_sdoindex";
  EXPECT_EQ(one("SELECT count(DISTINCT sdo_gid) FROM " + geom), "56");
  EXPECT_EQ(one("SELECT count(*) FROM " + geom + " WHERE sdo_gid NOT IN (SELECT shape FROM " +
                schema_ + ".nu WHERE shape IS NOT NULL)"),
            "0");
  EXPECT_EQ(one("SELECT count(*) FROM " + tiles + " WHERE sdo_gid NOT IN (SELECT sdo_gid FROM " +
                geom + ")"),
            "0");
  EXPECT_EQ(tile_differences("nu", 6, current), "0,0");
  fids.clear();
  {
    StreamPtr reader = query_stream();
    const ENVELOPE all{su(0), su(0), su(1000), su(1000)};
    query(reader.get(), layer, &all, &fids, nullptr);
  }
  std::multiset<int32_t> left;
  for (const auto& [fid, shape] : current) left.insert(fid);
  EXPECT_EQ(fids, left);
}

// The rows of a window are the stream's own: outside a user transaction each fill is
// committed (another session sees the window's tiles), so a session that only searches holds
// no transaction open; inside one, searching again on the same stream commits none of the
// caller's work, which its rollback still takes back.
TEST_F(NormalizedSearch, WindowFillsCommitOnlyOutsideAUserTransaction) {
  Layer layer(9108, kNormalized | 0x2 | 0x4 | 0x8 | 0x10, owner_, "NT");
  SgCoordRefSetXY(layer.info.coordref, -1000.0, -1000.0, 1000.0);
  ASSERT_EQ(make(layer, "NORMWIDE"), 0) << err();
  ASSERT_EQ(start_insert(9108, "NT", 10), 0) << err();
  // Squares of side 10 on a grid of 50: square k has its corner at (50 (k % 6), 50 (k / 6)).
  std::vector<std::unique_ptr<Shape>> squares;
  for (int32_t k = 0; k < 36; ++k) {
    const double x = 50.0 * (k % 6), y = 50.0 * (k / 6);
    squares.push_back(
        std::make_unique<Shape>(SG_AREA_SHAPE, std::vector<POINT>{{su(x), su(y)},
                                                                  {su(x), su(y + 10)},
                                                                  {su(x + 10), su(y + 10)},
                                                                  {su(x + 10), su(y)},
                                                                  {su(x), su(y)}}));
    int16_t indicators[2] = {2, 2};
    int32_t row_id = k + 1;
    void* values[2] = {&row_id, &squares.back()->f};
    ASSERT_EQ(DB_stream_execute_insert_table(stream_.get(), indicators, values, 0, 0), 0) << err();
  }
  ASSERT_EQ(DB_stream_flush_buffered_inserts(stream_.get()), 0) << err();
  ASSERT_EQ(db_commit(s()), 0);
  stream_.reset();
  StreamPtr st = search_stream(9108);
  // The squares whose corner lies in columns c0..c1 and rows r0..r1 of the grid: a window
  // from 5 before the first corner to 5 after the last square's far side.
  auto search = [&](int32_t c0, int32_t c1, int32_t r0, int32_t r1) {
    Window win(layer.info.coordref,
               TQ_ENVELOPE{50.0 * c0 - 5, 50.0 * r0 - 5, 50.0 * c1 + 15, 50.0 * r1 + 15},
               SM_ET_OR_AI, 1);
    std::vector<TQ_FILTER> filters{win.filter};
    set_filters(st.get(), filters);
    Reading r(st.get());
    while (r.next()) {
    }
    std::set<int32_t> expected;
    for (int32_t c = c0; c <= c1; ++c)
      for (int32_t w = r0; w <= r1; ++w) expected.insert(6 * w + c + 1);
    EXPECT_EQ(r.got, expected) << c0 << "-" << c1 << " x " << r0 << "-" << r1;
  };
  auto window_tiles = [&]() {
    std::string name = st->sdo.window_names[0];
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // in the schema of the session's user
    const std::string schema =
        one("SELECT schemaname FROM pg_tables WHERE tablename = '" + name + "_sdoindex'");
    return std::stoi(one("SELECT count(*) FROM " + schema + "." + name + "_sdoindex"));
  };
  // Outside a user transaction: made, then filled again without a close.
  search(0, 1, 0, 0);
  const int32_t first = window_tiles();
  EXPECT_GT(first, 0) << "the window's rows are not committed";
  search(2, 5, 1, 4);
  EXPECT_GT(window_tiles(), first)
      << "the window holds the second fill's tiles only when committed";
  // Inside a user transaction the caller's row stays uncommitted through two searches.
  ASSERT_EQ(DB_trans_user_start(s()), 0) << err();
  ASSERT_EQ(
      db_sda_execute_immediate(s(), ("INSERT INTO " + owner_ + ".NT VALUES (999, 999)").c_str(), 0,
                               DB_EXEC_NORMAL),
      0)
      << err();
  search(3, 3, 3, 3);
  search(0, 5, 5, 5);
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".nt WHERE id = 999"), "0");
  ASSERT_EQ(DB_trans_user_rollback(s()), 0) << err();
  EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".nt WHERE id = 999"), "0");
  // After the rollback the window is filled again from what the last commit left.
  search(1, 2, 2, 3);
  st.reset();
}

// The same 2000 shapes in a grid layer (one level of 100) answer the same 200 windows as the
// filter over the sources. A grid layer stores a shape's coded buffer as it comes, so each is
// coded first, as a client sends it; the NORMALIZED load reads the shape's points instead.
TEST_F(NormalizedRandom, AGridLayerOfTheSameShapesSearchesAsItsSources) {
  RandomLayers& r = shared();
  constexpr int32_t kGrid = 0x1000000;
  Layer grid(9124, kGrid | kZ | kM | kShapeKinds, owner_, "NG", 100.0);
  const std::string t = grid.info.table_name;
  TableOwner::get().table(t, "id numeric(38), shape numeric(38)");
  DB_layer_drop_tables(s(), grid.info.layer_id);
  grid.register_row();
  ASSERT_EQ(DB_layer_create_tables(s(), grid.info.layer_id, t.c_str(), 0, 0, 0, ""), 0) << err();
  std::vector<std::unique_ptr<Shape>> coded;
  for (const auto& src : r.sources) {
    auto c = std::make_unique<Shape>(SG_POINT_SHAPE, std::vector<POINT>{{0, 0}});
    ASSERT_EQ(ZirShapeMemcpy(&c->f.shape, &src->f.shape), 0);
    const ENVELOPE e = c->f.shape.envelope;
    ASSERT_EQ(TQS_feature_compress(&c->f, grid.info.layer_flags), 0);
    c->f.shape.envelope = e;
    coded.push_back(std::move(c));
  }
  g_next_id = 1;
  load(grid.info.layer_id, t.c_str(), coded, 1, 50);
  RandomShapes gen(77);
  StreamPtr on_grid = query_stream();
  for (int32_t w = 0; w < 200; ++w) {
    const int32_t x = gen.coord(0, 900), y = gen.coord(0, 900);
    const ENVELOPE e{su(x), su(y), su(x + gen.coord(1, 250)), su(y + gen.coord(1, 250))};
    std::multiset<int32_t> found;
    query(on_grid.get(), grid, &e, &found, nullptr);
    Window filter(nullptr,
                  TQ_ENVELOPE{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)},
                  SM_ET_OR_AI, 1);
    std::multiset<int32_t> expected;
    for (int32_t k = 0; k < kRandomShapes; ++k)
      if (S_passes(filter.filter, r.sources[static_cast<std::size_t>(k)]->f.shape, k + 1))
        expected.insert(k + 1);
    EXPECT_EQ(found, expected) << "window " << w;
    if (HasFailure()) break;
  }
  on_grid.reset();
  db_commit(s());
  DB_layer_drop_tables(s(), grid.info.layer_id);
  super("DROP TABLE IF EXISTS " + schema_ + ".ng");
}

// Update streams give the features of the rows a where text selects a new shape under their own
// ids (130 rows in batches of 100 and 30) and rows without a shape a new feature from the host:
// the geometry rows read back as the new shapes, the tiles are the tiler's of the current shapes
// only, and windows around the old and the new shapes find the new ones and not the old.
TEST_F(NormalizedRandom, UpdateStreamsReplaceShapesAndTheirTiles) {
  constexpr int32_t kRows = 230;
  Layer layer(9125, kNormalized | kZ | kM | kShapeKinds, owner_, "NV");
  ASSERT_EQ(
      make(layer, "NORMRAND", false, "ID NUMBER(38), SHAPE NUMBER(38), KIND NUMBER(38)", true), 0)
      << err();
  RandomShapes gen(9125);
  std::vector<std::unique_ptr<Shape>> shapes;
  for (int32_t i = 0; i < kRows; ++i) shapes.push_back(gen.make(i, i % 2 == 0));
  g_next_id = 1;
  load(9125, "NV", shapes);
  super("INSERT INTO " + table("NV", "") + " (id) VALUES (301), (302)");
  // The new shapes: a polygon with a hole and a multipoint with Z and M, a two-part line and a
  // point without.
  std::vector<std::unique_ptr<Shape>> fresh;
  for (int32_t i : {2, 1, 0, 3}) fresh.push_back(gen.make(i, i % 2 == 0));
  ASSERT_EQ(fresh[0]->f.shape.entity, SG_AREA_SHAPE);
  ASSERT_EQ(fresh[1]->f.shape.entity, SG_MULTI_SIMPLE_LINE_SHAPE);
  ASSERT_EQ(fresh[2]->f.shape.entity, SG_MULTI_POINT_SHAPE);
  ASSERT_EQ(fresh[3]->f.shape.entity, SG_POINT_SHAPE);
  prepare_for_filters(layer, shapes);
  prepare_for_filters(layer, fresh);
  std::map<int32_t, const FEATURE_STRUCT*> current;
  for (int32_t k = 0; k < kRows; ++k)
    current[k + 1] = &shapes[static_cast<std::size_t>(k)]->f.shape;
  const std::map<int32_t, const FEATURE_STRUCT*> old = current;

  struct Case {
    const char* where;
    std::size_t shape;
    bool with_kind;  // KIND is set too (the rows are updated by ROWID beside their features)
    std::vector<int32_t> fids;
  };
  std::vector<int32_t> long_run;
  for (int32_t id = 101; id <= kRows; ++id) long_run.push_back(id);
  // A where text naming a geometry-row column selects through the geometry rows (and finds no
  // row without a shape): the points among features 10 .. 20.
  std::vector<int32_t> points;
  for (int32_t id = 10; id <= 20; ++id) {
    const int16_t entity = old.at(id)->entity;
    if (entity == SG_POINT_SHAPE || entity == SG_MULTI_POINT_SHAPE) points.push_back(id);
  }
  ASSERT_FALSE(points.empty());
  const std::vector<Case> cases = {
      // Row 301 has no shape: it gets the host's next id; 302 is not selected.
      {"ID IN (9, 301)", 2, true, {9, kRows + 1}},
      {"ID <= 5", 0, true, {1, 2, 3, 4, 5}},
      {"ID BETWEEN 6 AND 8", 1, false, {6, 7, 8}},
      {"ID > 100 AND ID <= 230", 3, false, long_run},
      {"SHAPE.SDO_ETYPE = 1 AND ID BETWEEN 10 AND 20", 1, false, points},
  };
  const int32_t kind = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ASSERT_EQ(update("NV", c.where, fresh[c.shape].get(), c.with_kind ? &kind : nullptr), 0)
        << err();
    stream_.reset();
    ASSERT_EQ(db_commit(s()), 0);
    for (int32_t fid : c.fids) current[fid] = &fresh[c.shape]->f.shape;
    // Each call leaves the tiles of the shapes as they are now.
    EXPECT_EQ(tile_differences("nv", 6, current), "0,0") << "tiles missing, tiles too many";
  }
  EXPECT_EQ(update("NV", "ID = 999", fresh[0].get()), TQ_NO_ROWS_UPDATED);
  stream_.reset();

  EXPECT_EQ(rows("SELECT id, shape FROM " + table("NV", "") +
                 " WHERE id IN (1, 9, 230, 301, 302) "
                 "OR kind IS NOT NULL ORDER BY id"),
            "1,1;2,2;3,3;4,4;5,5;9,9;230,230;301,231;302,-;");
  EXPECT_EQ(one("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table("NV", "") +
                " WHERE kind = 7"),
            "1,2,3,4,5,9,301");
  expect_read_back(layer, current);
  EXPECT_EQ(one("SELECT count(*) FROM " + table("NV", "_sdoindex") +
                " WHERE sdo_gid NOT IN (SELECT sdo_gid FROM " + table("NV", "_sdogeom") + ")"),
            "0");

  // Windows on the old places of rewritten features, on the new shapes, and at random: each finds
  // exactly what the filter passes among the current shapes.
  std::vector<ENVELOPE> windows;
  for (int32_t fid : {1, 3, 6, 9, 101, 150, 230}) windows.push_back(old.at(fid)->envelope);
  for (const auto& f : fresh) windows.push_back(f->f.shape.envelope);
  for (int32_t w = 0; w < 30; ++w) {
    const int32_t x = gen.coord(0, 900), y = gen.coord(0, 900);
    windows.push_back({su(x), su(y), su(x + gen.coord(1, 250)), su(y + gen.coord(1, 250))});
  }
  int32_t changed = 0;
  StreamPtr searching = query_stream();
  for (const ENVELOPE& e : windows) {
    std::multiset<int32_t> found;
    query(searching.get(), layer, &e, &found, nullptr);
    Window filter(nullptr,
                  TQ_ENVELOPE{double(e.minx), double(e.miny), double(e.maxx), double(e.maxy)},
                  SM_ET_OR_AI, 1);
    std::multiset<int32_t> expected, before;
    for (const auto& [fid, shape] : current)
      if (S_passes(filter.filter, *shape, fid)) expected.insert(fid);
    for (const auto& [fid, shape] : old)
      if (S_passes(filter.filter, *shape, fid)) before.insert(fid);
    EXPECT_EQ(found, expected) << e.minx << "," << e.miny << "," << e.maxx << "," << e.maxy;
    if (before != expected) ++changed;
  }
  EXPECT_GE(changed, 8) << "windows where the old shapes answer otherwise";
}

// An update that fails on the way (a geometry row refused in the middle of a batch, the tiling
// failing at the end, the host giving no id for a row without a shape) is reported and takes
// back the whole call: every feature keeps its old rows and tiles. Work done earlier in the
// same transaction stays.
TEST_F(NormalizedRandom, AFailedUpdateStreamLeavesEveryShapeAsItWas) {
  Layer layer(9126, kNormalized | kZ | kM | kShapeKinds, owner_, "NF");
  ASSERT_EQ(
      make(layer, "NORMRAND", false, "ID NUMBER(38), SHAPE NUMBER(38), KIND NUMBER(38)", true), 0)
      << err();
  RandomShapes gen(9126);
  std::vector<std::unique_ptr<Shape>> shapes;
  for (int32_t i = 0; i < 30; ++i) shapes.push_back(gen.make(i, i % 2 == 1));
  g_next_id = 1;
  load(9126, "NF", shapes);
  super("INSERT INTO " + table("NF", "") + " (id) VALUES (301)");
  const std::string refusing = table("NF", "_refusing");
  const std::string saved_dims = table("NF", "_saved_dims");
  // While refusing holds a row, the geometry rows of feature 3 are refused.
  super("DROP TABLE IF EXISTS " + refusing);
  super("CREATE TABLE " + refusing + " (x int)");
  super("CREATE OR REPLACE FUNCTION " + schema_ +
        ".nf_refuse() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN IF "
        "NEW.sdo_gid = 3 AND EXISTS (SELECT 1 FROM " +
        refusing + ") THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
  super("CREATE TRIGGER nf_refuse BEFORE INSERT ON " + table("NF", "_sdogeom") +
        " FOR EACH ROW EXECUTE FUNCTION " + schema_ + ".nf_refuse()");
  const std::string before = contents("NF");
  std::unique_ptr<Shape> fresh = gen.make(2, true);

  struct Case {
    const char* name;
    std::vector<std::string> fault, mend;
    const char* where;
    int expected;
  };
  const std::vector<Case> cases = {
      {"a geometry row refused",
       {"INSERT INTO " + refusing + " VALUES (1)"},
       {"DELETE FROM " + refusing},
       "ID <= 5",
       TQ_DBMS_ERROR},
      {"the tiling failing",
       {"CREATE TABLE " + saved_dims + " AS SELECT * FROM " + table("NF", "_sdodim"),
        "DELETE FROM " + table("NF", "_sdodim")},
       {"INSERT INTO " + table("NF", "_sdodim") + " SELECT * FROM " + saved_dims,
        "DROP TABLE " + saved_dims},
       "ID <= 5",
       TQ_DBMS_ERROR},
      {"no id from the host", {}, {}, "ID IN (1, 301)", TQ_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& sql : c.fault) super(sql);
    g_no_ids = c.expected == TQ_FAILURE;
    EXPECT_EQ(update("NF", c.where, fresh.get()), c.expected);
    if (c.expected == TQ_DBMS_ERROR) {
      EXPECT_NE(DB_stream_get_xerr(stream_.get()).dbms_code, 0);
    }
    g_no_ids = false;
    stream_.reset();
    ASSERT_EQ(db_commit(s()), 0);
    for (const std::string& sql : c.mend) super(sql);
    EXPECT_EQ(contents("NF"), before);
  }

  // A rewrite earlier in the transaction survives the failure of a later one.
  std::map<int32_t, const FEATURE_STRUCT*> current;
  for (int32_t k = 0; k < 30; ++k) current[k + 1] = &shapes[static_cast<std::size_t>(k)]->f.shape;
  ASSERT_EQ(update("NF", "ID = 20", fresh.get()), 0) << err();
  current[20] = &fresh->f.shape;
  super("INSERT INTO " + refusing + " VALUES (1)");
  EXPECT_EQ(update("NF", "ID <= 5", fresh.get()), TQ_DBMS_ERROR);
  stream_.reset();
  ASSERT_EQ(db_commit(s()), 0);
  expect_read_back(layer, current);
  EXPECT_EQ(tile_differences("nf", 6, current), "0,0") << "tiles missing, tiles too many";
  super("DROP TABLE " + refusing);
  super("DROP FUNCTION " + schema_ + ".nf_refuse() CASCADE");
}

// Row edits on a NORMALIZED layer: a row's feature takes a new shape under its id, a row without
// one gets a new feature; an edit that fails on the way (a geometry row refused) is reported and
// leaves the row, its feature's rows and its tiles as they were, and makes no feature.
TEST_F(NormalizedRandom, RowEditsRewriteAFeatureOrAddOne) {
  Layer layer(9127, kNormalized | kZ | kM | kShapeKinds, owner_, "NR");
  ASSERT_EQ(
      make(layer, "NORMRAND", false, "ID NUMBER(38), SHAPE NUMBER(38), KIND NUMBER(38)", true), 0)
      << err();
  RandomShapes gen(9127);
  std::vector<std::unique_ptr<Shape>> shapes;
  for (int32_t i = 0; i < 20; ++i) shapes.push_back(gen.make(i, i % 2 == 1));
  g_next_id = 1;
  load(9127, "NR", shapes);
  super("INSERT INTO " + table("NR", "") + " (id) VALUES (301), (302)");
  std::vector<std::unique_ptr<Shape>> fresh;
  for (int32_t i : {2, 0}) fresh.push_back(gen.make(i, true));
  ASSERT_EQ(fresh[0]->f.shape.entity, SG_AREA_SHAPE);
  ASSERT_EQ(fresh[1]->f.shape.entity, SG_MULTI_POINT_SHAPE);
  std::map<int32_t, const FEATURE_STRUCT*> current;
  for (int32_t k = 0; k < 20; ++k) current[k + 1] = &shapes[static_cast<std::size_t>(k)]->f.shape;

  // SHAPE and the key ID of one row, edited by its row id.
  DB_STREAM* raw = nullptr;
  DB_STREAM_OPTIONS options{};
  options.array_size = 10;
  options.attribute_buffer_size = 1 << 16;
  options.shape_buffer_size = 1 << 16;
  ASSERT_EQ(DB_stream_init(&raw, s(), owner_.c_str(), "T", options), 0);
  stream_.reset(raw);
  char shape_name[] = "SHAPE";
  char id_name[] = "ID";
  char* names[2] = {shape_name, id_name};
  TQ_REGINFO reg = vek::test::HostCalls::registration;
  ASSERT_EQ(DB_stream_init_set_row(raw, &reg, -1, 2, names), 0) << err();
  TQ_COLUMN_DEF defs[2] = {};
  defs[0].column_type = TQ_SHAPE;
  defs[1].column_type = TQ_INTEGER;
  defs[1].size = 4;
  ASSERT_EQ(DB_stream_init_update_buffer(raw, 2, defs), 0) << err();
  const auto edit = [&](int32_t id, Shape& shape) {
    int16_t ind[2] = {2, 2};
    void* values[2] = {&shape.f, &id};
    const int rc = DB_stream_execute_update_row(raw, ind, values, 1, "ID", 0);
    EXPECT_EQ(db_commit(s()), 0);
    return rc;
  };

  ASSERT_EQ(edit(5, *fresh[0]), 0) << DB_stream_get_xerr(raw).message;
  current[5] = &fresh[0]->f.shape;
  ASSERT_EQ(edit(301, *fresh[1]), 0) << DB_stream_get_xerr(raw).message;
  current[21] = &fresh[1]->f.shape;
  EXPECT_EQ(one("SELECT shape FROM " + table("NR", "") + " WHERE id = 301"), "21");

  // Geometry rows of feature 7 and of any new feature refused from here on.
  super("CREATE OR REPLACE FUNCTION " + schema_ +
        ".nr_refuse() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN IF "
        "NEW.sdo_gid = 7 OR NEW.sdo_gid > 21 THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; "
        "END $$");
  super("CREATE TRIGGER nr_refuse BEFORE INSERT ON " + table("NR", "_sdogeom") +
        " FOR EACH ROW EXECUTE FUNCTION " + schema_ + ".nr_refuse()");
  const std::string before = contents("NR");
  for (int32_t id : {7, 302}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(edit(id, *fresh[0]), TQ_DBMS_ERROR);
    EXPECT_NE(DB_stream_get_xerr(raw).dbms_code, 0);
    EXPECT_EQ(contents("NR"), before);
  }
  super("DROP FUNCTION " + schema_ + ".nr_refuse() CASCADE");
  stream_.reset();

  prepare_for_filters(layer, shapes);
  prepare_for_filters(layer, fresh);
  expect_read_back(layer, current);
  EXPECT_EQ(tile_differences("nr", 6, current), "0,0") << "tiles missing, tiles too many";
}

// ---- Query windows of ended processes ---------------------------------------------------------

namespace {

// The window tables of process pid (its names carry the pid in hex after the prefix).
std::string window_tables_of(pid_t pid) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "vekqw\\_%x\\_%%", static_cast<unsigned>(pid));
  return one(std::string("SELECT count(*) FROM pg_tables WHERE tablename LIKE '") + prefix + "'");
}

}  // namespace

// A server that ends without closing its streams leaves its windows behind; the first search
// set-up of a stream in another process drops them, whether the ended process was reaped yet or
// not, and leaves the windows of a process still running.
TEST_F(NormalizedSearch, WindowsOfAnEndedProcessGoAtTheNextSetUp) {
  Layer layer(9130, kNormalized | kShapeKinds2, owner_, "NW");
  SgCoordRefSetXY(layer.info.coordref, -1000.0, -1000.0, 1000.0);
  ASSERT_EQ(make(layer, "NORMWIDE"), 0) << err();
  load(9130, "NW", diagonal_squares(5));
  const TQ_ENVELOPE e{0, 0, 500, 500};
  // A child with a session of its own searches with two windows, then ends at once (ended) or
  // when its pipe closes (running), leaving its windows. Its exit status is 0 when the search
  // found the five squares.
  struct Child {
    pid_t pid = -1;
    int hold = -1;  // the write end of the running child's pipe
  };
  auto spawn = [&](bool keep_running) {
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
      close(fds[1]);
      // The parent's session belongs to the parent: it is left alone.
      (void)session_.release();
      session_ = vek::test::open_owner_session(host_);
      int status = 1;
      if (session_) {
        session_->global_privileges = 2 | 4 | 8 | 16;
        session_->global_privileges_read = 1;
        StreamPtr st = search_stream(9130);
        Window a(st->layer->coordref, e, SM_ET_OR_AI, 1);
        Window b(st->layer->coordref, TQ_ENVELOPE{0, 0, 1000, 1000}, SM_ET_OR_AI, 1);
        std::vector<TQ_FILTER> filters{a.filter, b.filter};
        set_filters(st.get(), filters);
        std::set<int32_t> got;
        {
          Reading r(st.get());
          while (r.next()) {
          }
          got = r.got;
        }
        if (got == std::set<int32_t>{1, 2, 3, 4, 5}) status = 0;
        (void)st.release();
        (void)session_.release();
      }
      if (keep_running) {
        char byte = 0;
        (void)!read(fds[0], &byte, 1);
      }
      _exit(status);
    }
    close(fds[0]);
    c.hold = fds[1];
    if (!keep_running) {
      close(c.hold);
      c.hold = -1;
    }
    return c;
  };
  auto reap = [](Child& c) {
    if (c.hold >= 0) close(c.hold);
    int status = -1;
    EXPECT_EQ(waitpid(c.pid, &status, 0), c.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's search";
  };
  // Waits until the child's windows are there (the running child's search is done).
  auto windows_made = [&](const Child& c) {
    for (int i = 0; i < 600 && window_tables_of(c.pid) != "8"; ++i) usleep(50000);
    return window_tables_of(c.pid);
  };

  Child running = spawn(true);
  Child reaped = spawn(false);
  Child zombie = spawn(false);
  ASSERT_EQ(windows_made(running), "8") << "two windows of four tables";
  ASSERT_EQ(windows_made(reaped), "8");
  ASSERT_EQ(windows_made(zombie), "8");
  reap(reaped);
  // The zombie has ended: its status waits for the parent.
  for (int i = 0; i < 600; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(zombie.pid), &info, WEXITED | WNOWAIT) == 0) break;
    usleep(50000);
  }
  // A stream that only reads does not look for windows; the next search set-up does, once.
  EXPECT_EQ(found(9130, e), (std::set<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(window_tables_of(reaped.pid), "0") << "the windows of a reaped process";
  EXPECT_EQ(window_tables_of(zombie.pid), "0") << "the windows of an ended, unreaped process";
  EXPECT_EQ(window_tables_of(running.pid), "8") << "a running process keeps its windows";
  reap(zombie);
  reap(running);
  // The running process has ended now: the next stream's set-up takes its windows too.
  EXPECT_EQ(found(9130, e), (std::set<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(window_tables_of(running.pid), "0");
  EXPECT_EQ(window_tables_of(getpid()), "0") << "this process's windows went with its streams";
}

// A refill of a stream's window deletes the old rows and keeps the table (no DDL, which would
// make the search plan again), until the table has deleted 4096 rows since it was made or last
// truncated: the next refill truncates it, so that rows a long transaction elsewhere keeps
// from being pruned cannot pile up. Every search finds what it should throughout.
TEST_F(NormalizedSearch, WindowRefillsDeleteTheOldRowsAndTruncateAfterABound) {
  Layer layer(9131, kNormalized | kShapeKinds2, owner_, "NK");
  ASSERT_EQ(make(layer, "NORMRAND"), 0) << err();  // tiles at level 6
  load(9131, "NK", diagonal_squares(10));
  StreamPtr st = search_stream(9131);
  auto search = [&](const TQ_ENVELOPE& e) { return found_on(st.get(), e); };
  std::string tiles;  // the window's tile table
  auto filenode = [&]() {
    return one("SELECT relfilenode FROM pg_class WHERE relname = '" + tiles + "'");
  };
  auto count = [&]() {
    const std::string schema =
        one("SELECT schemaname FROM pg_tables WHERE tablename = '" + tiles + "'");
    return std::stoi(one("SELECT count(*) FROM " + schema + "." + tiles));
  };
  const TQ_ENVELOPE small{300, 300, 420, 420}, whole{0, 0, 1000, 1000};
  const std::set<int32_t> squares_4_5{4, 5}, all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(search(small), squares_4_5);
  tiles = st->sdo.window_names[0];
  for (char& ch : tiles) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  tiles += "_sdoindex";
  const std::string made = filenode();
  int64_t deleted = 0, last = count();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(search(small), squares_4_5);
    EXPECT_EQ(filenode(), made) << "a refill with few rows deleted keeps the table";
    deleted += last;
    last = count();
  }
  std::string node = made;
  bool truncated = false;
  for (int i = 0; i < 12 && !truncated; ++i) {
    EXPECT_EQ(search(whole), all);
    truncated = filenode() != node;
    if (truncated) {
      EXPECT_GE(deleted, 4096) << "truncated before the bound";
    } else {
      deleted += last;
      EXPECT_LT(deleted - last, 4096) << "the bound was passed without a truncation";
    }
    last = count();
  }
  EXPECT_TRUE(truncated);
  EXPECT_EQ(search(small), squares_4_5);
  EXPECT_EQ(search(whole), all);
}

// One stream's window refilled without a close by filter shapes of many point counts in turn:
// up to 32 points in one server call (its form changing with the count), more in separate
// statements, above 125 points in two rows. Each search finds what the filter passes over the
// sources. A refill that the tiler refuses (the window's dimension rows are gone) fails, drops
// the window, and the next search makes it again.
TEST_F(NormalizedSearch, RefillsOfEveryPointCountFindWhatTheFilterPasses) {
  Layer layer(9132, kNormalized | kShapeKinds2, owner_, "NP");
  SgCoordRefSetXY(layer.info.coordref, -1000.0, -1000.0, 1000.0);
  ASSERT_EQ(make(layer, "NORMWIDE"), 0) << err();
  std::vector<std::unique_ptr<Shape>> squares = diagonal_squares(10);
  load(9132, "NP", squares);
  auto calc = [&](Shape& s) {
    s.f.shape.coordref = layer.info.coordref;
    ZirShapeSetCalcFlags(&s.f.shape);
    s.f.shape.coordref = nullptr;
  };
  for (auto& sq : squares) calc(*sq);
  // A closed ring of n points (n - 1 corners on a circle, then the first again).
  auto polygon = [&](double cx, double cy, double r, int n) {
    std::vector<POINT> pts;
    for (int k = 0; k < n - 1; ++k) {
      const double a = 6.283185307179586 * k / (n - 1);
      pts.push_back({su(cx + r * std::cos(a)), su(cy + r * std::sin(a))});
    }
    pts.push_back(pts.front());
    auto s = std::make_unique<Shape>(SG_AREA_SHAPE, pts);
    calc(*s);
    return s;
  };
  StreamPtr st = search_stream(9132);
  auto filter_of = [](Shape& s) {
    TQ_FILTER f{};
    f.filter_type = TQ_FILTER_SHAPE;
    f.shape = &s.f;
    f.search_method = SM_ET_OR_AI;
    f.truth = 1;
    return f;
  };
  auto expected = [&](const TQ_FILTER& f) {
    std::set<int32_t> out;
    for (std::size_t k = 0; k < squares.size(); ++k)
      if (S_passes(f, squares[k]->f.shape, static_cast<int32_t>(k + 1)))
        out.insert(static_cast<int32_t>(k + 1));
    return out;
  };
  struct Case {
    double x, y, r;
    int points;
  } cases[] = {{330, 330, 30, 5},    {420, 420, 120, 12}, {150, 150, 40, 17},  {600, 600, 200, 33},
               {500, 500, 300, 200}, {240, 240, 15, 9},   {330, 330, 100, 32}, {870, 870, 50, 5}};
  for (const Case& c : cases) {
    auto shape = polygon(c.x, c.y, c.r, c.points);
    std::vector<TQ_FILTER> filters{filter_of(*shape)};
    set_filters(st.get(), filters);
    std::set<int32_t> got;
    {
      Reading r(st.get());
      while (r.next()) {
      }
      got = r.got;
    }
    const std::set<int32_t> want = expected(filters[0]);
    EXPECT_FALSE(want.empty()) << c.points;
    EXPECT_EQ(got, want) << c.points << " points";
  }
  // The window's dimension rows taken away: the tiler refuses the next refill.
  std::string w = st->sdo.window_names[0];
  for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::string schema =
      one("SELECT schemaname FROM pg_tables WHERE tablename = '" + w + "_sdodim'");
  super("DELETE FROM " + schema + "." + w + "_sdodim");
  auto shape = polygon(330, 330, 30, 5);
  std::vector<TQ_FILTER> filters{filter_of(*shape)};
  set_filters(st.get(), filters);
  EXPECT_EQ(db_sdo_InitSpatialSearch(st.get()), TQ_DBMS_ERROR);
  db_commit(s());
  EXPECT_EQ(one("SELECT count(*) FROM pg_tables WHERE tablename LIKE '" + w + "\\_%'"), "0")
      << "CLEAN_WINDOW dropped the window's tables";
  set_filters(st.get(), filters);
  {
    Reading r(st.get());
    while (r.next()) {
    }
    EXPECT_EQ(r.got, expected(filters[0]));
  }
}

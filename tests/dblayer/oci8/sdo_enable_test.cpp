// Spatially enabling a business table as an SDO_GEOMETRY column layer: the geometry column,
// the row-id column (a single-column key taken over, or OBJECTID added), the annotation
// columns, the metadata row and the index; and what a table keeps when a step cannot be
// taken: its rows, its LONG RAW bytes, its columns.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dblayer/oci8/sdo/sdo_metadata.h"
#include "dblayer/oci8/sdo/sdo_rowid.h"
#include "tests/dblayer/oci8/layer_fixture.h"
#include "vek/db_layer_enable.h"
#include "vek/db_layer_tables.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::HostCalls;
using vek::test::ScopedEnv;
using vek::test::SessionPtr;
using namespace vek::test::layers;

constexpr int32_t kSdoColumn = 0x8000000;
constexpr int32_t kCad = 0x400000;

class SdoEnable : public ::testing::Test {
 protected:
  void SetUp() override {
    Instance::get();
    owner_ = TableOwner::get().upper;
    schema_ = TableOwner::get().lower;
    HostCalls::registration = TQ_REGINFO{};
    super("GRANT SELECT ON vek.dbtune TO PUBLIC");
    // The table's owner enables it: the metadata row the index reads is the owner's.
    session_ = vek::test::open_user_session(vek::test::Role{schema_, kPassword},
                                            vek::test::host_config(0, 5));
    ASSERT_TRUE(session_);
  }
  DB_SESSION* s() const { return session_.get(); }
  std::string err() const { return DB_instance_get_xerr(s()).message; }
  // Columns of the owner's table as "name:type,..." in order.
  std::string columns(const std::string& table) const {
    return one(
        "SELECT string_agg(a.attname || ':' || format_type(a.atttypid, a.atttypmod), ',' "
        "ORDER BY a.attnum) FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = '" +
        schema_ + "' AND c.relname = '" + table +
        "' AND a.attnum > 0 AND NOT a.attisdropped AND "
        "a.attname NOT LIKE 'vek%' AND a.atttypid <> 'vek_oci8.ora_rowid'::regtype");
  }
  void as_owner(const std::string& sql) const {
    auto r = vek::test::Database::get().as(schema_, kPassword, sql);
    ASSERT_TRUE(r.ok) << sql << ": " << r.message;
  }
  TQ_REGINFO registered(const char* table, int32_t id) const {
    TQ_REGINFO reg{};
    reg.registration_id = id;
    vek::db::store(reg.owner, sizeof reg.owner, owner_.c_str());
    vek::db::store(reg.table_name, sizeof reg.table_name, table);
    return reg;
  }

  std::string owner_;
  std::string schema_;
  SessionPtr session_;
};
VEK_DATABASE_SUITE(SdoEnable);

// An empty table without the column gets it with OBJECTID beside it, its metadata row and its
// Oracle Spatial index; a second enabling finds everything in place.
TEST_F(SdoEnable, AMissingColumnComesWithObjectIdMetadataAndIndex) {
  TableOwner::get().table("sdoen_a", "name varchar(20)");
  Layer layer(641, kSdoColumn | 0x10, owner_, "SDOEN_A", -2.0);
  const TQ_REGINFO reg = registered("SDOEN_A", 642);
  ASSERT_EQ(DB_layer_alter_user_table(s(), &layer.info, &reg), 0) << err();
  EXPECT_EQ(columns("sdoen_a"),
            "name:character varying(20),shape:mdsys.sdo_geometry,"
            "objectid:numeric(38,0)");
  EXPECT_EQ(one("SELECT count(*) FROM mdsys.sdo_geom_metadata_table WHERE sdo_owner = '" + owner_ +
                "' AND sdo_table_name = 'SDOEN_A' AND sdo_column_name = 'SHAPE'"),
            "1");
  EXPECT_NE(relations(schema_, "a641_ix1"), "");
  ASSERT_EQ(DB_layer_alter_user_table(s(), &layer.info, &reg), 0) << err();

  // The metadata row follows the layer's new extent and its table's new name.
  layer.register_row();
  ASSERT_EQ(DB_sp_layers_def_update_extent(s(), 641, TQ_ENVELOPE{1, 2, 30, 40}), 0) << err();
  DB_SDO_GEOM_METADATA md{};
  ASSERT_EQ(db_sqltype_select_sdo_geom_metadata(s(), owner_.c_str(), "SDOEN_A", "SHAPE", 0, &md), 0)
      << err();
  EXPECT_EQ(md.dims[0].lower, 1.0);
  EXPECT_EQ(md.dims[0].upper, 30.0);
  EXPECT_EQ(md.dims[1].lower, 2.0);
  EXPECT_EQ(md.dims[1].upper, 40.0);
  ASSERT_EQ(DB_sp_layers_def_change_table_name(s(), 641, "SDOEN_A2"), 0) << err();
  EXPECT_EQ(db_sqltype_select_sdo_geom_metadata(s(), owner_.c_str(), "SDOEN_A", "SHAPE", 0, &md),
            TQ_SDO_METADATA_NOT_FOUND);
  ASSERT_EQ(db_sqltype_select_sdo_geom_metadata(s(), owner_.c_str(), "SDOEN_A2", "SHAPE", 0, &md),
            0);
  EXPECT_EQ(md.dims[0].upper, 30.0);
  ASSERT_EQ(vek::test::exec(s(), "ROLLBACK"), 0);
  super("DELETE FROM vek.layers WHERE layer_id = 641");
}

// The row-id column a business table already has: the primary key's one integer column, else
// the column of the table's only unique index, never a nullable or non-integer one, never an
// index of another schema's same-named table.
TEST_F(SdoEnable, RowIdColumnIsTheTablesOwnSingleColumnKey) {
  struct Case {
    const char* table;
    const char* columns;
    const char* expect;  // "" none
  };
  const Case cases[] = {
      {"sdoen_pk", "id integer primary key, code integer not null unique, shape integer", "ID"},
      {"sdoen_pk2", "id integer, k integer, shape integer, primary key (id, k)", ""},
      {"sdoen_uq", "code integer not null unique, shape integer", "CODE"},
      {"sdoen_uqnull", "code integer unique, shape integer", ""},
      {"sdoen_uqtext", "code varchar(9) not null unique, shape integer", ""},
      {"sdoen_two", "a integer not null unique, b integer not null unique, shape integer", ""},
  };
  // The same table name under another owner, with a key of its own.
  auto r = vek::test::Database::get().super(
      "CREATE TABLE IF NOT EXISTS vek.sdoen_pk (other integer not null unique, shape integer)");
  ASSERT_TRUE(r.ok) << r.message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TableOwner::get().table(c.table, c.columns);
    std::string upper = c.table;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Layer layer(643, kSdoColumn, owner_, upper.c_str());
    TQ_REGINFO reg{};
    ASSERT_EQ(db_sqltype_find_rowid_column(s(), &layer.info, "", &reg), 0) << err();
    EXPECT_STREQ(reg.rowid_column, c.expect);
    EXPECT_EQ(reg.object_flags, c.expect[0] != '\0' ? TQ_REG_ROWID_COLUMN : 0);
  }
  // A registration that has its row-id column already is left as it is.
  HostCalls::registration.object_flags = TQ_REG_ROWID_COLUMN;
  Layer layer(643, kSdoColumn, owner_, "SDOEN_UQ");
  TQ_REGINFO reg{};
  ASSERT_EQ(db_sqltype_find_rowid_column(s(), &layer.info, "", &reg), 0);
  EXPECT_STREQ(reg.rowid_column, "");
}

// A one-column table of integers becomes the geometry column only while it is empty: with
// rows it is refused (-129) and stays as it was; an unregistered one is refused (-220).
TEST_F(SdoEnable, AOneColumnTableIsMadeAgainOnlyWhenEmpty) {
  TableOwner::get().table("sdoen_one", "shape integer");
  as_owner("INSERT INTO " + schema_ + ".sdoen_one VALUES (17), (18)");
  Layer layer(645, kSdoColumn, owner_, "SDOEN_ONE", -2.0);
  TQ_REGINFO reg = registered("SDOEN_ONE", 646);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_layer_alter_user_table(s(), &layer.info, &reg), TQ_SPATIAL_COLUMN_NOT_EMPTY);
  const TQ_REGINFO none{};
  EXPECT_EQ(DB_layer_alter_user_table(s(), &layer.info, &none), TQ_TABLE_NOT_REGISTERED);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(columns("sdoen_one"), "shape:integer");
  EXPECT_EQ(
      one("SELECT string_agg(shape::text, ',' ORDER BY shape) FROM " + schema_ + ".sdoen_one"),
      "17,18");

  as_owner("DELETE FROM " + schema_ + ".sdoen_one");
  ASSERT_EQ(DB_layer_alter_user_table(s(), &layer.info, &reg), 0) << err();
  EXPECT_EQ(columns("sdoen_one"), "shape:mdsys.sdo_geometry,objectid:numeric(38,0)");
}

// An existing LONG RAW TQ_ANNO_CAD_DATA of a CAD layer becomes BLOB with every byte kept.
TEST_F(SdoEnable, ALongRawCadColumnKeepsItsBytesAsBlob) {
  // Made through the statement layer, as the tables whose rows have row ids are.
  vek::test::exec(s(), "DROP TABLE sdoen_cad", DB_EXEC_DDL);
  ASSERT_EQ(vek::test::exec(s(),
                            "CREATE TABLE sdoen_cad (id INTEGER PRIMARY KEY, shape "
                            "MDSYS.SDO_GEOMETRY, tq_anno_cad_data LONG RAW)",
                            DB_EXEC_DDL),
            0)
      << err();
  for (const char* values :
       {"1, NULL, HEXTORAW('00FF3A91DBAC01')", "2, NULL, NULL", "3, NULL, HEXTORAW('7F')"}) {
    ASSERT_EQ(vek::test::exec(s(), std::string("INSERT INTO sdoen_cad VALUES (") + values + ")",
                              DB_EXEC_COMMIT),
              0)
        << err();
  }
  Layer layer(647, kSdoColumn | kCad, owner_, "SDOEN_CAD", -2.0);
  const TQ_REGINFO reg = registered("SDOEN_CAD", 648);
  ASSERT_EQ(DB_layer_alter_user_table(s(), &layer.info, &reg), 0) << err();
  const std::string after = columns("sdoen_cad");
  EXPECT_NE(after.find("tq_anno_cad_data:vek_oci8.blob"), std::string::npos) << after;
  EXPECT_EQ(one("SELECT string_agg(id || '=' || coalesce(encode(tq_anno_cad_data::bytea, 'hex'), "
                "'null'), ',' ORDER BY id) FROM " +
                schema_ + ".sdoen_cad"),
            "1=00ff3a91dbac01,2=null,3=7f");
}

// A failed OBJECTID step takes back the geometry column this call added and nothing else:
// the table, its rows and its own columns stay. A NOT NULL column cannot join a table that
// holds rows; an empty table's add fails when the statement does.
TEST_F(SdoEnable, AFailedObjectIdStepUndoesOnlyWhatItAdded) {
  struct Case {
    const char* fault;  // null: none
    bool rows;
  };
  const Case cases[] = {{nullptr, true}, {"54@1:ADD (OBJECTID", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows ? "rows" : "injected");
    TableOwner::get().table("sdoen_fail", "name varchar(20)");
    if (c.rows) as_owner("INSERT INTO " + schema_ + ".sdoen_fail VALUES ('kept')");
    Layer layer(649, kSdoColumn, owner_, "SDOEN_FAIL", -2.0);
    const TQ_REGINFO reg = registered("SDOEN_FAIL", 650);
    {
      ScopedEnv inject("VEKDB_OCI8_FAULTS",
                       c.fault != nullptr ? std::optional<std::string>(c.fault) : std::nullopt);
      testing::internal::CaptureStderr();
      EXPECT_NE(DB_layer_alter_user_table(s(), &layer.info, &reg), 0);
      testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(columns("sdoen_fail"), "name:character varying(20)");
    EXPECT_EQ(one("SELECT count(*) FROM " + schema_ + ".sdoen_fail"), c.rows ? "1" : "0");
  }
}

// An index that fails takes the metadata row this call made with it; a row that was there
// before stays. The failure is the index's, with its Oracle number.
TEST_F(SdoEnable, AFailedIndexTakesBackTheMetadataRowItsCallMade) {
  const std::string count_rows =
      "SELECT count(*) FROM mdsys.sdo_geom_metadata_table WHERE sdo_owner = '" + owner_ +
      "' AND sdo_table_name = 'SDOEN_IX'";
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "row there before" : "row made here");
    TableOwner::get().table("sdoen_ix", "name varchar(20)");
    ASSERT_EQ(db_sqltype_delete_sdo_geom_metadata(s(), owner_.c_str(), "SDOEN_IX", "SHAPE", 0), 0);
    if (before) {
      DB_SDO_GEOM_METADATA metadata =
          shape_metadata(owner_, "SDOEN_IX", {"X", 0, 100, 0.0005}, {"Y", 0, 100, 0.0005});
      ASSERT_EQ(db_sqltype_insert_sdo_geom_metadata(s(), &metadata, 0), 0);
    }
    ASSERT_EQ(db_commit(s()), 0);
    Layer layer(651, kSdoColumn | 0x10, owner_, "SDOEN_IX", -2.0);
    const TQ_REGINFO reg = registered("SDOEN_IX", 652);
    {
      ScopedEnv inject("VEKDB_OCI8_FAULTS", std::string("13203@1:INDEXTYPE IS"));
      EXPECT_EQ(DB_layer_alter_user_table(s(), &layer.info, &reg), TQ_DBMS_ERROR);
    }
    EXPECT_EQ(DB_instance_get_xerr(s()).dbms_code, 13203) << err();
    EXPECT_EQ(one(count_rows), before ? "1" : "0");
  }
}

}  // namespace

// Column definitions: the Oracle type map as a table, real tables described on the private
// database, the marks of row-id, shape and raster columns, and the refusal of names that
// are not identifiers before any statement runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dblayer/oci8/core/db_coldefs.h"
#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/core/db_stream.h"
#include "tests/support/db_host.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

using vek::test::Database;

// One case of the type map. The four numbers after the label are what a describe call reports for
// a column, rc is the expected result, and the rest are the expected outputs. When rc is not 0 the
// outputs are zeros that the loop does not compare.
struct MapCase {
  const char* label;
  int32_t type;
  int32_t size;
  int32_t precision;
  int32_t scale;
  int rc;
  int32_t column_type;
  int32_t column_size;
  int16_t digits;
  // Bytes needed to hold one fetched value. Text fetched as type 5 is null-terminated, so
  // VARCHAR2(80) needs 81 and CHAR(3) needs 4.
  int32_t buffer;
  // The Oracle type code under which the value is fetched, which may differ from the column's own
  // type: a NUMBER, type 2, is fetched as 3 (integer) or 4 (floating point).
  int32_t fetch;
};

// Feeds each row straight into db_map_dbms_to_vek_type, so no database is needed. The rows sit on
// both sides of the limits where the result changes: NUMBER(4) is a 2-byte SMALLINT and NUMBER(5)
// a 4-byte INTEGER, while NUMBER(6,2) is a FLOAT and NUMBER(7,2) a DOUBLE.
TEST(TypeMap, EveryRowOfTheMap) {
  // Oracle reports a FLOAT column as NUMBER with scale -127 and its precision in binary digits.
  // The expected size is in decimal digits: 22 * 0.30103 is about 6.6, giving 7, and 126 * 0.30103
  // is about 37.9, giving 38. A ROWID has 18 characters, and its size of 19 already includes the
  // terminator.
  const MapCase cases[] = {
      {"VARCHAR2(80)", 1, 80, 0, 0, 0, TQ_STRING, 80, 0, 81, 5},
      {"CHAR(3)", 96, 3, 0, 0, 0, TQ_STRING, 3, 0, 4, 5},
      {"ROWID", 11, 18, 0, 0, 0, TQ_STRING, 19, 0, 19, 5},
      {"ROWID descriptor", 104, 16, 0, 0, 0, TQ_STRING, 19, 0, 19, 5},
      {"DATE", 12, 7, 0, 0, 0, TQ_DATE, 0, 0, 7, 12},
      {"LONG RAW", 24, 0, 0, 0, 0, TQ_BLOB, 2147483647, 0, 60000, 24},
      {"named type", 108, 40, 0, 0, 0, TQ_SHAPE, 40, 0, 40, 108},
      {"CLOB", 112, 4000, 0, 0, 0, TQ_BLOB, 2147483647, 0, 60000, 112},
      {"BLOB", 113, 4000, 0, 0, 0, TQ_BLOB, 2147483647, 0, 60000, 113},
      {"NUMBER", 2, 22, 0, 0, 0, TQ_DOUBLE, 38, 10, 8, 4},
      {"NUMBER(4)", 2, 22, 4, 0, 0, TQ_SMALLINT, 4, 0, 2, 3},
      {"NUMBER(5)", 2, 22, 5, 0, 0, TQ_INTEGER, 5, 0, 4, 3},
      {"NUMBER(10)", 2, 22, 10, 0, 0, TQ_INTEGER, 10, 0, 4, 3},
      {"NUMBER(12)", 2, 22, 12, 0, 0, TQ_DOUBLE, 12, 0, 8, 4},
      {"NUMBER(38)", 2, 22, 38, 0, 0, TQ_INTEGER, 10, 0, 4, 3},
      {"NUMBER(6,2)", 2, 22, 6, 2, 0, TQ_FLOAT, 6, 2, 4, 4},
      {"NUMBER(7,2)", 2, 22, 7, 2, 0, TQ_DOUBLE, 7, 2, 8, 4},
      {"FLOAT(22)", 2, 22, 22, -127, 0, TQ_FLOAT, 7, 0, 4, 4},
      {"FLOAT(126)", 2, 22, 126, -127, 0, TQ_DOUBLE, 38, 0, 8, 4},
      {"LONG", 8, 0, 0, 0, TQ_INVALID_DBMS_TYPE, 0, 0, 0, 0, 0},
      {"RAW", 23, 2000, 0, 0, TQ_INVALID_DBMS_TYPE, 0, 0, 0, 0, 0},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.label);
    TQ_COLUMN_DEF def{};
    // An arbitrary mark. The mapping must leave row_id_type alone, because row-id columns are
    // recognised from the table's registration and not from their type.
    def.row_id_type = 9;
    int32_t buffer = 0;
    int32_t fetch = 0;
    ASSERT_EQ(db_map_dbms_to_vek_type("COL", c.type, c.size, c.precision, c.scale, 1, &def,
                                      &buffer, &fetch),
              c.rc);
    EXPECT_STREQ(def.column_name, "COL");
    EXPECT_EQ(def.nulls_allowed, 1);
    EXPECT_EQ(def.row_id_type, 9);
    // The name, the nulls flag and the untouched row-id mark are checked for the refused types
    // LONG and RAW as well. Type, size and buffer have no meaning there, so those rows stop here.
    if (c.rc != 0) continue;
    EXPECT_EQ(def.column_type, c.column_type);
    EXPECT_EQ(def.size, c.column_size);
    EXPECT_EQ(def.decimal_digits, c.digits);
    EXPECT_EQ(buffer, c.buffer);
    EXPECT_EQ(fetch, c.fetch);
  }
}

// Both checks run on plain text without a session. A column name must be a single identifier,
// while a table name may have up to three parts joined by dots, as a.b.c does.
TEST(Identifiers, OnlyPlainIdentifiersGoIntoTheStatement) {
  // Empty parts fail, so both gis..roads and gis. are refused, and so is a part that starts with a
  // digit. The last row holds a byte above 127, which counts as a letter, so names in national
  // character sets pass.
  const struct {
    const char* name;
    int column;
    int table;
  } cases[] = {{"ROADS_2", 1, 1},        {"gis.roads", 0, 1},    {"a.b.c", 0, 1},
               {"1abc", 0, 0},           {"a-b", 0, 0},          {"a--", 0, 0},
               {"x; DROP TABLE t", 0, 0}, {"a b", 0, 0},         {"gis..roads", 0, 0},
               {"gis.", 0, 0},           {"'x'", 0, 0},          {"", 0, 0},
               {"\xc4ndern", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_is_sql_identifier(c.name), c.column);
    EXPECT_EQ(db_is_sql_table_name(c.name), c.table);
  }
}

// Gives each test a fresh coldefs_t with one column for each kind of type under test. The table
// stays empty because only its description matters.
class ColumnDefs : public vek::test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // statements below would run without a usable session.
    if (HasFatalFailure()) return;
    // Clears a table left behind by an interrupted run. The result is ignored because the table is
    // normally absent and the drop then fails.
    run("DROP TABLE coldefs_t");
    ASSERT_EQ(run("CREATE TABLE coldefs_t (id NUMBER(10) NOT NULL, small NUMBER(4), "
                  "amount NUMBER(7,2), ratio FLOAT(22), name VARCHAR2(80), code CHAR(3), "
                  "born DATE, shape NUMBER(38), picture BLOB, notes CLOB, raw_data LONG RAW, "
                  "objectid NUMBER(38) NOT NULL, image NUMBER(38))"),
              0)
        << DB_instance_get_xerr(session_.get()).message;
  }
  // TearDown also runs after a failed SetUp, when session_ may still be null. The drop comes
  // before the base class's TearDown because run needs the session.
  void TearDown() override {
    if (session_ != nullptr) run("DROP TABLE coldefs_t");
    SessionTest::TearDown();
  }
  int run(const char* sql) { return vek::test::exec(s(), sql, DB_EXEC_DDL); }
};
VEK_DATABASE_SUITE(ColumnDefs);

// Describes the columns with neither a stream nor a registration. Only the database types count
// then, so shape, a NUMBER(38), comes back as a plain INTEGER and no column carries a row-id mark.
TEST_F(ColumnDefs, RealTablesDescribeAsTheMapSays) {
  // The last name is not in the CREATE TABLE statement: rowid is Oracle's pseudo-column, and it
  // must be describable like a real one. The names are given in lower case and come back in upper
  // case.
  const char* names[] = {"id",    "small", "amount",  "ratio", "name",     "code", "born",
                         "shape", "picture", "notes", "raw_data", "rowid"};
  const struct {
    const char* name;
    int32_t type;
    int32_t size;
    int16_t digits;
    int32_t nulls;
  } expected[] = {{"ID", TQ_INTEGER, 10, 0, 0},        {"SMALL", TQ_SMALLINT, 4, 0, 1},
                  {"AMOUNT", TQ_DOUBLE, 7, 2, 1},      {"RATIO", TQ_FLOAT, 7, 0, 1},
                  {"NAME", TQ_STRING, 80, 0, 1},       {"CODE", TQ_STRING, 3, 0, 1},
                  {"BORN", TQ_DATE, 0, 0, 1},          {"SHAPE", TQ_INTEGER, 10, 0, 1},
                  {"PICTURE", TQ_BLOB, 2147483647, 0, 1}, {"NOTES", TQ_BLOB, 2147483647, 0, 1},
                  {"RAW_DATA", TQ_BLOB, 2147483647, 0, 1}, {"ROWID", TQ_STRING, 19, 0, 1}};
  TQ_COLUMN_DEF* defs = nullptr;
  ASSERT_EQ(DB_table_get_column_defs(session_.get(), nullptr, "vek.coldefs_t", nullptr, 12,
                                     const_cast<char**>(names), &defs, nullptr),
            0)
      << DB_instance_get_xerr(session_.get()).message;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(defs[i].column_name, expected[i].name);
    EXPECT_EQ(defs[i].column_type, expected[i].type);
    EXPECT_EQ(defs[i].size, expected[i].size);
    EXPECT_EQ(defs[i].decimal_digits, expected[i].digits);
    EXPECT_EQ(defs[i].row_id_type, TQ_ROWID_NONE);
  }
  // id is declared NOT NULL and small is not, so this pair shows both values of the flag.
  EXPECT_EQ(defs[0].nulls_allowed, 0);
  EXPECT_EQ(defs[1].nulls_allowed, 1);
  // The definitions come as one malloc block that the caller owns, so a single free releases all
  // twelve.
  std::free(defs);
}

// Describes the same table through a stream that knows its spatial and raster columns, together
// with a registration that names the row-id column. The types now follow those records and not
// just the database.
TEST_F(ColumnDefs, RowIdShapeAndRasterColumnsAreMarked) {
  vek::test::StreamPtr stream = vek::test::make_stream(session_.get());
  TQ_LAYERINFO layer{};
  layer.layer_id = 3;
  layer.layer_flags = DB_STORAGE_BLOB;
  // The stream only borrows this local record, and it must be detached again before the function
  // ends.
  stream->layer = &layer;
  vek::db::store(stream->attributes.owner, 32, "VEK");
  vek::db::store(stream->attributes.table, 160, "COLDEFS_T");
  vek::db::store(stream->attributes.column, 32, "SHAPE");
  vek::db::store(stream->raster.owner, 32, "VEK");
  vek::db::store(stream->raster.table, 160, "COLDEFS_T");
  vek::db::store(stream->raster.column, 32, "IMAGE");

  const char* names[] = {"objectid", "shape", "name", "image"};
  // The mark needs TQ_REG_ROWID_COLUMN and an exact match with the described name. With the BY_VEK
  // flag added it becomes TQ_ROWID_VEK, without it TQ_ROWID_USER. The lower-case objectid does not
  // match OBJECTID, and BY_VEK alone marks nothing.
  const struct {
    int32_t flags;
    const char* rowid_column;
    int16_t objectid_type;
  } registrations[] = {{TQ_REG_ROWID_COLUMN | TQ_REG_ROWID_BY_VEK, "OBJECTID", TQ_ROWID_VEK},
                       {TQ_REG_ROWID_COLUMN, "OBJECTID", TQ_ROWID_USER},
                       {TQ_REG_ROWID_COLUMN, "objectid", TQ_ROWID_NONE},
                       {TQ_REG_ROWID_BY_VEK, "OBJECTID", TQ_ROWID_NONE}};
  for (const auto& r : registrations) {
    SCOPED_TRACE(r.flags);
    TQ_REGINFO registration{};
    // The table is always registered as having a layer and a raster column, so the four rounds
    // differ only in their row-id settings.
    registration.object_flags = r.flags | TQ_REG_LAYER_TABLE | TQ_REG_RASTER_COLUMN;
    vek::db::store(registration.rowid_column, sizeof registration.rowid_column, r.rowid_column);
    TQ_COLUMN_DEF* defs = nullptr;
    TQ_LAYERINFO** layers = nullptr;
    ASSERT_EQ(DB_table_get_column_defs(session_.get(), stream.get(), "coldefs_t", &registration,
                                       4, const_cast<char**>(names), &defs, &layers),
              0);
    EXPECT_EQ(defs[0].row_id_type, r.objectid_type);
    EXPECT_EQ(defs[1].row_id_type, TQ_ROWID_NONE);
    // In the table this column is a NUMBER(38), which would map to INTEGER. The match with the
    // stream's spatial column turns it into TQ_SHAPE with size 0.
    EXPECT_EQ(defs[1].column_type, TQ_SHAPE);
    EXPECT_EQ(defs[1].size, 0);
    // layers runs parallel to defs: the entry of the shape column points at the stream's own layer
    // record, and the entry of objectid is null.
    EXPECT_EQ(layers[1], &layer);
    EXPECT_EQ(layers[0], nullptr);
    EXPECT_EQ(defs[2].column_type, TQ_STRING);
    EXPECT_EQ(defs[3].column_type, TQ_RASTER);
    std::free(defs);
    // Only the array of pointers is freed. Its entry for the shape column is the local layer
    // above, which was never allocated.
    std::free(layers);
  }
  // layer is declared after stream and so is destroyed first. Without this line the stream would
  // be torn down holding a pointer to a dead object.
  stream->layer = nullptr;
}

TEST_F(ColumnDefs, FailuresAreReportedAndNamesThatAreNoIdentifiersRefused) {
  vek::test::StreamPtr stream = vek::test::make_stream(session_.get());
  const char* missing[] = {"id"};
  TQ_COLUMN_DEF* defs = nullptr;
  const int rc = DB_table_get_column_defs(session_.get(), stream.get(), "no_such_table", nullptr,
                                          1, const_cast<char**>(missing), &defs, nullptr);
  // Both codes are accepted, since the statement's failure may be reported as a missing table or
  // as a general database error. The Oracle number on the stream, 942 for a missing table or view,
  // is the exact check.
  EXPECT_TRUE(rc == TQ_TABLE_NOEXIST || rc == TQ_DBMS_ERROR) << rc;
  EXPECT_EQ(DB_stream_get_xerr(stream.get()).dbms_code, 942);
  EXPECT_EQ(defs, nullptr);

  // This text would end the SELECT and start a second statement if it were pasted in unchecked.
  // The successful describe further down shows that the table survived.
  const char* bad_column[] = {"id FROM coldefs_t; DROP TABLE coldefs_t --"};
  EXPECT_EQ(DB_table_get_column_defs(session_.get(), nullptr, "coldefs_t", nullptr, 1,
                                     const_cast<char**>(bad_column), &defs, nullptr),
            TQ_INVALID_ARGUMENT);
  const char* good[] = {"id"};
  EXPECT_EQ(DB_table_get_column_defs(session_.get(), nullptr, "coldefs_t WHERE 1=1", nullptr, 1,
                                     const_cast<char**>(good), &defs, nullptr),
            TQ_INVALID_ARGUMENT);
  ASSERT_EQ(DB_table_get_column_defs(session_.get(), nullptr, "coldefs_t", nullptr, 1,
                                     const_cast<char**>(good), &defs, nullptr),
            0);  // the table is still there
  std::free(defs);

  DB_SDA sda;
  db_sda_init(session_.get(), &sda);
  ASSERT_EQ(db_sda_prepare_stmt(&sda, "INSERT INTO coldefs_t (id, objectid) VALUES (1, 1)"), 0);
  // Starts at a wrong value so that the 0 expected below can only have been written by the call.
  int16_t count = 7;
  int32_t* sizes = nullptr;
  int32_t* types = nullptr;
  // The prepared statement is an INSERT, which has no select list to describe. The call must say
  // so and hand out no definitions, and the caller still has to free the SDA.
  EXPECT_EQ(db_describe_select(session_.get(), nullptr, &sda, &count, &defs, &sizes, &types),
            TQ_NOT_A_SELECT);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(defs, nullptr);
  db_sda_free(&sda);
}

TEST_F(ColumnDefs, LongNamesAreCutAndLobColumnsRecorded) {
  run("DROP TABLE coldefs_long");
  // Forty characters do not fit the 32-byte column_name of a definition. 31 are kept and one byte
  // goes to the terminator, and Oracle's folding turns the c into C.
  const std::string long_name(40, 'c');
  ASSERT_EQ(run(("CREATE TABLE coldefs_long (" + long_name + " NUMBER(4))").c_str()), 0);
  DB_SDA sda;
  db_sda_init(session_.get(), &sda);
  ASSERT_EQ(db_sda_prepare_stmt(&sda, ("SELECT " + long_name + " FROM coldefs_long").c_str()), 0);
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  int32_t* sizes = nullptr;
  int32_t* types = nullptr;
  ASSERT_EQ(db_describe_select(session_.get(), nullptr, &sda, &count, &defs, &sizes, &types), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::string(defs[0].column_name), std::string(31, 'C'));
  // NUMBER(4) is fetched as a 2-byte integer, type 3, the same pair as in the type map above.
  EXPECT_EQ(sizes[0], 2);
  EXPECT_EQ(types[0], 3);
  // Definitions, sizes and types are three separate allocations, and all of them belong to the
  // caller.
  std::free(defs);
  std::free(sizes);
  std::free(types);
  db_sda_free(&sda);
  run("DROP TABLE coldefs_long");

  // The definitions are filled in by hand, with picture in lower case, to show that the lookup of
  // the table's LOB columns does not depend on case.
  TQ_COLUMN_DEF given[3]{};
  vek::db::store(given[0].column_name, 32, "picture");
  given[0].column_type = TQ_BLOB;
  vek::db::store(given[1].column_name, 32, "RAW_DATA");
  given[1].column_type = TQ_BLOB;
  vek::db::store(given[2].column_name, 32, "NAME");
  given[2].column_type = TQ_STRING;
  DB_COLUMN_DBMS_TYPES record{};
  ASSERT_EQ(db_describe_lob_columns(session_.get(), &record, "VEK", "COLDEFS_T", given, 3), 0);
  EXPECT_EQ(record.described, 1);
  EXPECT_EQ(record.lob_column_count, 2);  // PICTURE and NOTES
  // dbms_types runs parallel to the given definitions: 113 for the BLOB, 24 for the LONG RAW, and
  // 0 for the text column, which has no LOB type to record.
  EXPECT_EQ(record.dbms_types[0], 113);
  EXPECT_EQ(record.dbms_types[1], 24);
  EXPECT_EQ(record.dbms_types[2], 0);
  ASSERT_NE(record.lob_binds, nullptr);
  EXPECT_EQ(record.lob_binds[2].locator_sda.session, session_.get());
  db_column_dbms_types_free(&record);
}

}  // namespace

// User tables: the type texts of column definitions as tables of cases, the geometry-type
// check, grant and revoke texts, and real tables on the private database: keywords and their
// storage, the failure codes of each DDL call, an index set that fails part way, index and
// column describes with their marks, grants seen by the grantee, and table listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_names.h"
#include "dblayer/oci8/registry/registry_table.h"
#include "dblayer/oci8/sdo/sdo_sqltype.h"
#include "tests/support/db_host.h"
#include "tests/dblayer/oci8/dbtune_fixture.h"
#include "vek/db_instance.h"
#include "vek/db_registry.h"
#include "vek/db_table.h"
#include "vek/vek_codes.h"
#include "vek/vek_types.h"

namespace {

using vek::test::Database;

// The defaults describe a nullable column with neither size nor digits, the form for which the
// type text falls back to a standard precision, such as NUMBER(4,0) for a smallint.
TQ_COLUMN_DEF column(const char* name, int32_t type, int32_t size = 0, int16_t digits = 0,
                     int32_t nulls = 1) {
  TQ_COLUMN_DEF def{};
  vek::db::store(def.column_name, sizeof def.column_name, name);
  def.column_type = type;
  def.size = size;
  def.decimal_digits = digits;
  def.nulls_allowed = nulls;
  return def;
}

// Runs both forms of the type text over the same definitions, because they differ in places. A
// plain integer is INTEGER in a create but NUMBER(9,0) when added, and ten digits are accepted
// only in a create. -56 refuses the size or digits of a known type, -53 refuses the type itself.
TEST(ColumnTypes, EveryRowOfCreateAndAddColumn) {
  const struct {
    const char* label;
    int32_t type;
    int32_t size;
    int16_t digits;
    // The storage keyword's text for binary columns. Only the create form uses it, and an empty
    // value counts as none, so LONG RAW remains. The value is put behind a space of its own, hence
    // the two blanks in "  BLOB".
    const char* binary;
    const char* create;  // text, or null when refused with create_rc
    int create_rc;
    const char* add;
    int add_rc;
  } cases[] = {
      {"smallint plain", TQ_SMALLINT, 0, 0, nullptr, " NUMBER(4,0)", 0, " NUMBER(4,0)", 0},
      {"smallint 3", TQ_SMALLINT, 3, 0, nullptr, " NUMBER(3,0)", 0, " NUMBER(3,0)", 0},
      {"smallint 5", TQ_SMALLINT, 5, 0, nullptr, nullptr, -56, nullptr, -56},
      {"smallint 3,1", TQ_SMALLINT, 3, 1, nullptr, nullptr, -56, nullptr, -56},
      {"integer plain", TQ_INTEGER, 0, 0, nullptr, " INTEGER", 0, " NUMBER(9,0)", 0},
      {"integer 5", TQ_INTEGER, 5, 0, nullptr, " NUMBER(5,0)", 0, " NUMBER(5,0)", 0},
      {"integer 9", TQ_INTEGER, 9, 0, nullptr, " NUMBER(9,0)", 0, " NUMBER(9,0)", 0},
      {"integer 10", TQ_INTEGER, 10, 0, nullptr, " NUMBER(10,0)", 0, nullptr, -56},
      {"integer 11", TQ_INTEGER, 11, 0, nullptr, nullptr, -56, nullptr, -56},
      {"integer 4", TQ_INTEGER, 4, 0, nullptr, nullptr, -56, nullptr, -56},
      {"integer 38,2", TQ_INTEGER, 38, 2, nullptr, " NUMBER(38,2)", 0, " NUMBER(38,2)", 0},
      {"float plain", TQ_FLOAT, 0, 0, nullptr, " NUMBER(6,2)", 0, " NUMBER(6,2)", 0},
      {"float 5,2", TQ_FLOAT, 5, 2, nullptr, " NUMBER(5,2)", 0, " NUMBER(5,2)", 0},
      {"float 7,2", TQ_FLOAT, 7, 2, nullptr, nullptr, -56, nullptr, -56},
      {"float 5,0", TQ_FLOAT, 5, 0, nullptr, nullptr, -56, nullptr, -56},
      {"double plain", TQ_DOUBLE, 0, 0, nullptr, " NUMBER(15,4)", 0, " NUMBER(15,4)", 0},
      {"double 8,3", TQ_DOUBLE, 8, 3, nullptr, " NUMBER(8,3)", 0, " NUMBER(8,3)", 0},
      {"double 12", TQ_DOUBLE, 12, 0, nullptr, " NUMBER(12)", 0, " NUMBER(12)", 0},
      {"double 8", TQ_DOUBLE, 8, 0, nullptr, nullptr, -56, nullptr, -56},
      {"string plain", TQ_STRING, 0, 0, nullptr, " VARCHAR2(255)", 0, " VARCHAR2(255)", 0},
      {"string 40", TQ_STRING, 40, 0, nullptr, " VARCHAR2(40)", 0, " VARCHAR2(40)", 0},
      {"string 0,2", TQ_STRING, 0, 2, nullptr, nullptr, -56, nullptr, -56},
      {"blob", TQ_BLOB, 0, 0, nullptr, " LONG RAW", 0, " LONG RAW", 0},
      {"blob keyword", TQ_BLOB, 0, 0, "BLOB", "  BLOB", 0, " LONG RAW", 0},
      {"blob empty value", TQ_BLOB, 0, 0, "", " LONG RAW", 0, " LONG RAW", 0},
      {"date", TQ_DATE, 0, 0, nullptr, " DATE", 0, " DATE", 0},
      {"shape", TQ_SHAPE, 0, 0, nullptr, nullptr, -53, nullptr, -53},
      {"raster", TQ_RASTER, 0, 0, nullptr, nullptr, -53, nullptr, -53},
      {"unknown", 42, 0, 0, nullptr, nullptr, -53, nullptr, -53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TQ_COLUMN_DEF def = column("C", c.type, c.size, c.digits);
    // A starting value that matches no expected text, so a call that returns 0 without writing is
    // caught.
    std::string text = "unset";
    EXPECT_EQ(vek::db::column_type_text(def, vek::db::ColumnTypeForm::kCreate, c.binary, text),
              c.create_rc);
    // After a refusal only the code is compared; what the text then holds is left open.
    if (c.create != nullptr) {
      EXPECT_EQ(text, c.create);
    }
    // Set again, because for many rows both forms expect the same text and the result of the first
    // call would hide a second one that wrote nothing.
    text = "unset";
    EXPECT_EQ(vek::db::column_type_text(def, vek::db::ColumnTypeForm::kAddColumn, c.binary,
                                        text),
              c.add_rc);
    if (c.add != nullptr) {
      EXPECT_EQ(text, c.add);
    }
  }
}

// Schema and type name matter only for object columns, type 108; the plain Oracle types are told
// apart by number alone.
DB_COLUMN_DESC description(uint16_t type, const char* schema = "", const char* name = "") {
  DB_COLUMN_DESC desc{};
  desc.data_type = type;
  vek::db::store(desc.schema_name, sizeof desc.schema_name, schema);
  vek::db::store(desc.type_name, sizeof desc.type_name, name);
  return desc;
}

// Here the session's description decides between types that share one column type: TQ_BLOB becomes
// LONG RAW for 24, BLOB for 113 and CLOB for 112, while RAW, 23, is refused. Likewise TQ_STRING
// becomes CHAR for 96 and VARCHAR2 for 1. A shape is accepted only as the geometry object type.
TEST(ColumnTypes, TheDescriptionVariantFollowsTheOracleType) {
  const struct {
    const char* label;
    TQ_COLUMN_DEF def;
    DB_COLUMN_DESC desc;
    const char* text;
    int rc;
  } cases[] = {
      {"char", column("C", TQ_STRING, 3), description(96), " CHAR(3)", 0},
      {"char 0", column("C", TQ_STRING, 0), description(96), " CHAR(255)", 0},
      {"varchar2", column("C", TQ_STRING, 3), description(1), " VARCHAR2(3)", 0},
      {"long raw", column("C", TQ_BLOB), description(24), " LONG RAW", 0},
      {"blob", column("C", TQ_BLOB), description(113), " BLOB", 0},
      {"clob", column("C", TQ_BLOB), description(112), " CLOB", 0},
      {"raw", column("C", TQ_BLOB), description(23), nullptr, -53},
      {"integer", column("C", TQ_INTEGER), description(2), " INTEGER", 0},
      {"geometry", column("C", TQ_SHAPE), description(108, "MDSYS", "SDO_GEOMETRY"),
       " MDSYS.SDO_GEOMETRY", 0},
      {"other object", column("C", TQ_SHAPE), description(108, "MDSYS", "SDO_POINT_TYPE"),
       nullptr, -53},
      {"shape number", column("C", TQ_SHAPE), description(2), nullptr, -53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    EXPECT_EQ(vek::db::dbms_column_type_text(c.def, c.desc, text), c.rc);
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
  }
}

// Case does not matter, but the schema does. It may stand in its own field or in front of the type
// name; a bare SDO_GEOMETRY, or one from another schema, is not the geometry type.
TEST(SdoGeometry, OnlyTheSchemaQualifiedTypeName) {
  EXPECT_EQ(db_sqltype_is_sdo_geometry(description(108, "MDSYS", "SDO_GEOMETRY")), 1);
  EXPECT_EQ(db_sqltype_is_sdo_geometry(description(108, "mdsys", "sdo_Geometry")), 1);
  EXPECT_EQ(db_sqltype_is_sdo_geometry(description(108, "", "SDO_GEOMETRY")), 0);
  EXPECT_EQ(db_sqltype_is_sdo_geometry(description(108, "", "MDSYS.SDO_GEOMETRY")), 1);
  EXPECT_EQ(db_sqltype_is_sdo_geometry(description(108, "GIS", "SDO_GEOMETRY")), 0);
}

// Grant and revoke list the privileges in different orders: SELECT comes last in a grant and first
// in a revoke. The three blanks before ON are fixed text plus the blanked comma, so they belong to
// the comparison. The mask 30 is the four privilege bits together.
TEST(GrantTexts, PrivilegesInTheirOrderWithTheLastCommaBlanked) {
  EXPECT_EQ(vek::db::grant_text("GIS.ROADS", TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE, 0, "BOB"),
            "GRANT UPDATE, SELECT   ON GIS.ROADS to BOB");
  EXPECT_EQ(vek::db::grant_text("T", 30, 1, "BOB"),
            "GRANT UPDATE, INSERT, DELETE, SELECT   ON T to BOB WITH GRANT OPTION");
  EXPECT_EQ(vek::db::revoke_text("T", 30, "BOB"),
            "REVOKE SELECT, UPDATE, INSERT, DELETE   ON T from BOB");
  EXPECT_EQ(vek::db::revoke_text("T", TQ_REG_PRIV_DELETE, "BOB"), "REVOKE DELETE   ON T from BOB");
}

TEST(TableListText, ThreeFormsByPrivilegeCount) {
  // SELECT alone is answered without looking at received privileges; the text only keeps out the
  // tables of MDSYS.
  const std::string select_only = vek::db::table_list_sql("'SELECT'", 1, "BOB");
  EXPECT_EQ(select_only.find("ALL_TAB_PRIVS_RECD"), std::string::npos);
  EXPECT_NE(select_only.find("AC.owner != 'MDSYS'"), std::string::npos);
  // For one other privilege a table counts when the user owns it or has been granted exactly that
  // privilege.
  const std::string one = vek::db::table_list_sql("'UPDATE'", 1, "BOB");
  EXPECT_NE(one.find("AC.owner = 'BOB'"), std::string::npos);
  EXPECT_NE(one.find("AND (AT.PRIVILEGE = ('UPDATE'))))     ORDER BY"), std::string::npos);
  // With two privileges one matching grant is not enough. The subquery counts the grants found and
  // requires at least 2, so a table with UPDATE but no DELETE is left out.
  const std::string two = vek::db::table_list_sql("'UPDATE','DELETE'", 2, "BOB");
  EXPECT_NE(two.find("AND (2 <= (SELECT count(*) FROM ALL_TAB_PRIVS_RECD"), std::string::npos);
  EXPECT_NE(two.find("AND (PRIVILEGE IN ('UPDATE','DELETE'))))))"), std::string::npos);
  // These filters must be in the text whichever form is chosen: the system's lock table and index
  // names of the F%_SQL_IX1_% kind never belong in a user's list.
  for (const std::string& sql : {select_only, one, two}) {
    EXPECT_NE(sql.find("AND NOT (AC.owner='VEK' AND AC.table_name = 'STATE_LOCKS')"),
              std::string::npos);
    EXPECT_NE(sql.find("NOT LIKE 'F%_SQL_IX1_%'"), std::string::npos);
  }
  // A user name with a quote stays inside its literal.
  EXPECT_NE(vek::db::table_list_sql("'UPDATE'", 1, "O'BRIEN").find("AC.owner = 'O''BRIEN'"),
            std::string::npos);
}

// An owner session with a DBTUNE table holding the keywords the tests use.
class UserTables : public vek::test::dbtune::DbtuneTest {
 protected:
  void SetUp() override {
    DbtuneTest::SetUp();
    // A failed ASSERT in the base set-up returns only from that function, so without this test the
    // lines below would run without a usable session.
    if (HasFatalFailure()) return;
    // DEFAULTS and BLOBKW disagree about binary storage, so the type of a created column tells
    // which of the two was read.
    insert_all({{"DEFAULTS", "ATTRIBUTE_BINARY", "LONG RAW"},
                {"BLOBKW", "ATTRIBUTE_BINARY", "BLOB"},
                {"BLOBKW", "B_STORAGE", "PCTFREE 10"},
                {"BLOBKW", "B_INDEX_USER", "PCTFREE 5"}});
    // Removes what an aborted run may have left; the results are ignored because the tables are
    // normally absent. UT_NONE is not in the list: tests rely on it never existing.
    for (const char* t : {"UT_A", "UT_B", "UT_C", "UT_RENAMED"}) DB_table_drop(s(), t);
  }
  void TearDown() override {
    // Without this the fixed table names would still be taken when the next test creates them. The
    // null check covers a set-up that stopped before it had a session.
    if (s() != nullptr)
      for (const char* t : {"UT_A", "UT_B", "UT_C", "UT_RENAMED"}) DB_table_drop(s(), t);
  }

  // The Oracle type numbers of a table's columns as the session describes them.
  std::vector<int> dbms_types(const char* table) {
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    DB_COLUMN_DESC* descs = nullptr;
    // Passes no registration, so no column is marked as row id or shape. Failure is reported with
    // EXPECT, which lets this helper go on and return its vector.
    EXPECT_EQ(db_table_describe_with_reginfo(s(), table, nullptr, &count, &defs, &descs), 0)
        << s()->xerr.message;
    std::vector<int> out;
    for (int16_t i = 0; i < count; ++i) out.push_back(descs[i].data_type);
    // The two arrays are released differently: the definitions with free, the descriptions with
    // delete[]. Swapping the two is undefined behaviour.
    std::free(defs);
    delete[] descs;
    return out;
  }

  // Makes three columns, of which only ID refuses nulls. Later checks count on that number, such
  // as 4 columns after one has been added.
  void create_plain(const char* table) {
    const TQ_COLUMN_DEF cols[] = {column("ID", TQ_INTEGER, 0, 0, 0), column("NAME", TQ_STRING, 20),
                                  column("CODE", TQ_INTEGER)};
    ASSERT_EQ(DB_table_create(s(), table, 3, cols, "", DB_TABLE_KIND_BUSINESS), 0)
        << s()->xerr.message;
  }
};
VEK_DATABASE_SUITE(UserTables);

TEST_F(UserTables, KeywordsChooseBinaryStorage) {
  const TQ_COLUMN_DEF cols[] = {column("ID", TQ_INTEGER, 0, 0, 0), column("PIC", TQ_BLOB)};
  ASSERT_EQ(DB_table_create(s(), "UT_A", 2, cols, "BLOBKW", DB_TABLE_KIND_BUSINESS), 0)
      << s()->xerr.message;
  // 2 is Oracle's NUMBER, which INTEGER becomes, and 113 is BLOB, taken from the BLOBKW row.
  EXPECT_EQ(dbms_types("UT_A"), (std::vector<int>{2, 113}));
  ASSERT_EQ(DB_table_create(s(), "UT_B", 2, cols, "", DB_TABLE_KIND_BUSINESS), 0);
  // The same columns without a keyword give 24, LONG RAW, which is what DEFAULTS holds.
  EXPECT_EQ(dbms_types("UT_B"), (std::vector<int>{2, 24}));
  // Nothing but the name has to clash: the columns are the same and the keyword differs, and the
  // call still reports the name as taken.
  EXPECT_EQ(DB_table_create(s(), "UT_A", 2, cols, "", DB_TABLE_KIND_BUSINESS), TQ_NAME_IN_USE);
  EXPECT_EQ(DB_table_create_index(s(), "UT_A", "ID", 1, 0, "UT_A_IX", "BLOBKW", 0), 0)
      << s()->xerr.message;
}

TEST_F(UserTables, AKeywordWithoutRowsOfItsOwnIsRefusedByEveryCreate) {
  const TQ_COLUMN_DEF cols[] = {column("ID", TQ_INTEGER)};
  EXPECT_EQ(DB_table_create(s(), "UT_A", 1, cols, "NOSUCHKW", 0), -87);
  std::vector<DB_COLUMN_DESC> descs{description(2)};
  EXPECT_EQ(DB_table_create_using_dbmstypes(s(), "UT_A", 1, cols, "NOSUCHKW", 0, descs.data()),
            -87);
  // This succeeds only if the two refused creates above left no UT_A behind, so it also checks
  // that the keyword is read before the table is made.
  create_plain("UT_A");
  EXPECT_EQ(DB_table_create_index(s(), "UT_A", "ID", 0, 0, "UT_A_IX", "NOSUCHKW", 0), -87);
  // A modifiable array, because the index definition holds its column names as plain char
  // pointers, which a string literal does not convert to in C++.
  char name0[] = "ID";
  char* names[] = {name0};
  int32_t asc[] = {1};
  TQ_INDEX_DEF index{1, names, "UT_A_IX", 0, asc};
  EXPECT_EQ(DB_table_create_indexes(s(), "UT_A", 1, &index, "NOSUCHKW", 0), -87);
  // The description variant reports a refused column before it reads the keyword.
  const TQ_COLUMN_DEF blob[] = {column("B", TQ_BLOB)};
  // RAW is refused for a binary column. The keyword is bad as well, so the code that comes back
  // shows which check runs first.
  std::vector<DB_COLUMN_DESC> raw{description(23)};
  EXPECT_EQ(DB_table_create_using_dbmstypes(s(), "UT_B", 1, blob, "NOSUCHKW", 0, raw.data()),
            TQ_INVALID_TYPE);
}

TEST_F(UserTables, DdlFailuresGiveTheirCodes) {
  create_plain("UT_A");
  EXPECT_EQ(DB_table_create_index(s(), "UT_NONE", "ID", 0, 0, "UT_N_IX", "", 0),
            TQ_TABLE_NOEXIST);
  EXPECT_EQ(DB_table_create_index(s(), "UT_A", "NOPE", 0, 0, "UT_A_IX", "", 0),
            TQ_COLUMN_NOEXIST);
  // The blank after the comma is accepted. The next call gives the same columns without it and
  // must be seen as the same list.
  EXPECT_EQ(DB_table_create_index(s(), "UT_A", "ID, NAME", 1, 0, "UT_A_IX", "", 0), 0);
  // The name is new, but an index on the same columns in the same order exists, and it does not
  // help that this one is not unique. The call after it is the reverse: other columns under a used
  // name. Both give TQ_INDEX_EXISTS.
  EXPECT_EQ(DB_table_create_index(s(), "UT_A", "ID,NAME", 0, 0, "UT_A_IX2", "", 0),
            TQ_INDEX_EXISTS);
  EXPECT_EQ(DB_table_create_index(s(), "UT_A", "CODE", 0, 0, "UT_A_IX", "", 0),
            TQ_INDEX_EXISTS);
  char table[DB_TABLE_SIZE] = "x";
  // The name is looked up whatever its case, and the table comes back in upper case.
  EXPECT_EQ(DB_table_get_name_from_index_name(s(), "ut_a_ix", table), 0);
  EXPECT_STREQ(table, "UT_A");
  // The quote must be treated as part of the name, giving an index that does not exist rather than
  // a broken statement.
  EXPECT_EQ(DB_table_get_name_from_index_name(s(), "it's", table), TQ_INDEX_NOEXIST);
  // No table is given, so the index has to be found by its name alone.
  EXPECT_EQ(DB_table_drop_index(s(), nullptr, "ut_a_ix"), 0);
  EXPECT_EQ(DB_table_drop_index(s(), nullptr, "ut_a_ix"), TQ_INDEX_NOEXIST);

  EXPECT_EQ(DB_table_truncate(s(), "UT_A"), 0);
  EXPECT_EQ(DB_table_truncate(s(), "UT_NONE"), TQ_TABLE_NOEXIST);
  EXPECT_EQ(DB_table_drop(s(), "UT_NONE"), TQ_TABLE_NOEXIST);

  const TQ_COLUMN_DEF added = column("EXTRA", TQ_INTEGER);
  EXPECT_EQ(DB_table_add_column(s(), "UT_A", &added), 0) << s()->xerr.message;
  EXPECT_EQ(DB_table_add_column(s(), "UT_A", &added), TQ_COLUMN_EXISTS);
  EXPECT_EQ(DB_table_add_column(s(), "UT_NONE", &added), TQ_TABLE_NOEXIST);
  // Ten digits are accepted when a table is created but not when a column is added, as in the
  // cases of the type texts.
  const TQ_COLUMN_DEF wide = column("WIDE", TQ_INTEGER, 10);
  EXPECT_EQ(DB_table_add_column(s(), "UT_A", &wide), TQ_INVALID_COLUMN_DEF);
  // Dropping a column is refused outright, so EXTRA stays and the renamed table below has 4
  // columns, not 3.
  EXPECT_EQ(DB_table_drop_column(s(), "UT_A", "EXTRA"), TQ_DBMS_NOT_SUPPORTED);

  create_plain("UT_B");
  // The target exists, so the rename must fail and leave UT_A under its old name; the following
  // rename depends on that.
  EXPECT_EQ(DB_table_rename(s(), "UT_A", "UT_B"), TQ_NAME_IN_USE);
  EXPECT_EQ(DB_table_rename(s(), "UT_A", "UT_RENAMED"), 0) << s()->xerr.message;
  EXPECT_EQ(dbms_types("UT_RENAMED").size(), 4u);
}

TEST_F(UserTables, RenamingAMissingTable) {
  EXPECT_EQ(DB_table_rename(s(), "UT_NONE", "UT_C"), TQ_TABLE_NOEXIST);
  // Oracle's own error number for an object that does not exist is kept in the session beside the
  // translated code, so a caller can read both.
  EXPECT_EQ(s()->xerr.dbms_code, 4043);
}

TEST_F(UserTables, NamesThatAreNotIdentifiersNeverReachAStatement) {
  create_plain("UT_A");
  const TQ_COLUMN_DEF cols[] = {column("ID", TQ_INTEGER)};
  // Pasted unchecked into a create statement, this name would be valid SQL and make two columns
  // instead of one.
  const TQ_COLUMN_DEF bad[] = {column("ID INTEGER, X", TQ_INTEGER)};
  const TQ_COLUMN_DEF good = column("OK", TQ_INTEGER);
  // The bracket would close the column list early and the dashes would turn the rest of the
  // statement into a comment.
  const TQ_COLUMN_DEF bad_added = column("A)--", TQ_INTEGER);
  EXPECT_EQ(DB_table_create(s(), "UT_B; DROP TABLE UT_A", 1, cols, "", 0), -66);
  EXPECT_EQ(DB_table_create(s(), "UT_B", 1, bad, "", 0), -66);
  EXPECT_EQ(DB_table_create_index(s(), "UT_A", "ID) TABLESPACE x --", 0, 0, "I1", "", 0), -66);
  EXPECT_EQ(DB_table_create_index(s(), "UT_A", "ID", 0, 0, "I 1", "", 0), -66);
  EXPECT_EQ(DB_table_truncate(s(), "UT_A x"), -66);
  EXPECT_EQ(DB_table_drop_index(s(), nullptr, "I1;"), -66);
  EXPECT_EQ(DB_table_rename(s(), "UT_A", "UT_B, UT_C"), -66);
  EXPECT_EQ(DB_table_add_column(s(), "UT_A", &bad_added), -66);
  EXPECT_EQ(DB_table_add_column(s(), "UT_A x", &good), -66);
  // The grantee is checked like a table or column name, although it stands at the end of the
  // statement.
  EXPECT_EQ(DB_table_grant_access(s(), "UT_A", 2, 0, "PUBLIC; x"), -66);
  EXPECT_EQ(DB_table_revoke_access(s(), "UT_A", 2, "a b"), -66);
  // A mask without any of the four privilege bits.
  EXPECT_EQ(DB_table_grant_access(s(), "UT_A", 1, 0, "PUBLIC"), -66);
  // 32 lies just outside the mask 30 that covers the four privileges, so no privilege would be
  // left to name in the statement.
  EXPECT_EQ(DB_table_revoke_access(s(), "UT_A", 32, "PUBLIC"), -66);
  int32_t count = -1;
  char** tables = nullptr;
  // An empty privilege mask is refused for a listing too, rather than taken to mean no
  // restriction.
  EXPECT_EQ(DB_table_list(s(), 0, "VEK", &count, &tables), -66);
  // Still the three columns of create_plain: neither the embedded DROP TABLE nor the refused
  // columns had an effect. The query below also shows that no UT_B came into being.
  EXPECT_EQ(dbms_types("UT_A").size(), 3u);
  EXPECT_EQ(Database::get().super("SELECT 1 FROM vek.ut_b").ok, false);
}

TEST_F(UserTables, AnIndexSetThatFailsPartWayLeavesNone) {
  create_plain("UT_A");
  char id[] = "ID";
  char name[] = "NAME";
  char missing[] = "NOPE";
  char* first_cols[] = {id, name};
  char* second_cols[] = {name};
  char* third_cols[] = {missing};
  int32_t asc_desc[] = {1, 0};
  int32_t asc[] = {1};
  // The third definition is the only bad one and comes last, so two indexes are valid by the time
  // the set fails. The same array is used again below with a count of 2.
  const TQ_INDEX_DEF indexes[] = {{2, first_cols, "UT_A_I1", 1, asc_desc},
                                  {1, second_cols, "UT_A_I2", 0, asc},
                                  {1, third_cols, "UT_A_I3", 0, asc}};
  EXPECT_EQ(DB_table_create_indexes(s(), "UT_A", 3, indexes, "", 0), TQ_COLUMN_NOEXIST);
  // The message has to name the table in brackets, since the code alone says only that some column
  // is missing.
  EXPECT_NE(std::string(s()->xerr.message).find("(UT_A)"), std::string::npos)
      << s()->xerr.message;
  int16_t count = -1;
  TQ_INDEX_DEF* found = nullptr;
  ASSERT_EQ(DB_table_describe_indexes(s(), "UT_A", &count, &found), 0) << s()->xerr.message;
  // An empty result is count 0 with a null array, so there is nothing to free here. Both variables
  // start with other values or are set by the call: count begins at -1.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(found, nullptr);

  // Reuses the names UT_A_I1 and UT_A_I2, which works only if the failed set really removed them.
  ASSERT_EQ(DB_table_create_indexes(s(), "UT_A", 2, indexes, "BLOBKW", 0), 0)
      << s()->xerr.message;
  ASSERT_EQ(DB_table_describe_indexes(s(), "ut_a", &count, &found), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(found[0].index_name, "UT_A_I1");
  EXPECT_EQ(found[0].unique, 1);
  ASSERT_EQ(found[0].column_count, 2);
  EXPECT_STREQ(found[0].column_names[0], "ID");
  EXPECT_STREQ(found[0].column_names[1], "NAME");
  // The definition passed 0 for NAME, yet the describe is expected to report 1, so this field does
  // not repeat the order asked for.
  EXPECT_EQ(found[0].ascending[1], 1);
  EXPECT_STREQ(found[1].index_name, "UT_A_I2");
  EXPECT_EQ(found[1].unique, 0);
  // Releases the array together with the names inside it, so the count must be the one the
  // describe returned.
  db_index_defs_free(found, count);
}

TEST_F(UserTables, AnIndexOfMoreThanSixteenColumnsIsDescribedWhole) {
  std::vector<TQ_COLUMN_DEF> cols;
  std::string list;
  // Builds the column definitions and the comma list side by side, C1 to C20, so the index covers
  // the whole table.
  for (int i = 1; i <= 20; ++i) {
    const std::string name = "C" + std::to_string(i);
    cols.push_back(column(name.c_str(), TQ_INTEGER));
    list += (i > 1 ? "," : "") + name;
  }
  ASSERT_EQ(DB_table_create(s(), "UT_A", 20, cols.data(), "", 0), 0) << s()->xerr.message;
  ASSERT_EQ(DB_table_create_index(s(), "UT_A", list.c_str(), 0, 0, "UT_A_WIDE", "", 0), 0)
      << s()->xerr.message;
  int16_t count = 0;
  TQ_INDEX_DEF* found = nullptr;
  ASSERT_EQ(DB_table_describe_indexes(s(), "UT_A", &count, &found), 0) << s()->xerr.message;
  ASSERT_EQ(count, 1);
  ASSERT_EQ(found[0].column_count, 20);
  std::vector<std::string> names(found[0].column_names, found[0].column_names + 20);
  // Sorted as text, C10 to C19 come right after C1 and C20 after C2, which puts C9 last. Comparing
  // the two ends this way does not depend on the order in which the columns are described.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.front(), "C1");
  EXPECT_EQ(names.back(), "C9");
  db_index_defs_free(found, count);
}

TEST_F(UserTables, DescribeMarksRowIdAndShapeColumns) {
  const TQ_COLUMN_DEF cols[] = {column("OBJECTID", TQ_INTEGER, 0, 0, 0),
                                column("SHAPE", TQ_INTEGER), column("NAME", TQ_STRING, 20),
                                column("COUNT_OF", TQ_INTEGER)};
  ASSERT_EQ(DB_table_create(s(), "UT_A", 4, cols, "", 0), 0) << s()->xerr.message;
  const DBTUNE_SYSTAB_CONFIG storage{};
  // These calls return 0 when the table exists, so anything else leads to creating it. The spatial
  // references come first, because the layer row below refers to srid 9100.
  if (DB_instance_spatial_ref_table_exists(s()) != 0) {
    ASSERT_EQ(DB_instance_spatial_ref_table_create(s(), &storage), 0);
  }
  if (DB_instance_layers_table_exists(s()) != 0) {
    ASSERT_EQ(DB_instance_layers_table_create(s(), &storage), 0);
  }
  ASSERT_EQ(vek::test::exec(
                s(), "INSERT INTO vek.spatial_references (srid, falsex, falsey, xyunits, falsez, "
                     "zunits, falsem, munits, srtext) VALUES (9100, 0, 0, 1000, 0, 1, 0, 1, "
                     "'UNKNOWN')"),
            0)
      << s()->xerr.message;
  // Registers SHAPE as a layer although the database holds it as a plain integer. The row is there
  // for all five cases, so only the registration's flags can change how the column is described.
  ASSERT_EQ(vek::test::exec(
                s(), "INSERT INTO vek.layers (layer_id, owner, table_name, spatial_column, "
                     "eflags, layer_mask, gsize1, gsize2, gsize3, minx, miny, maxx, maxy, cdate, "
                     "srid, base_layer_id) VALUES (9101, 'VEK', 'UT_A', 'SHAPE', 16777216, 0, "
                     "1, 0, 0, 0, 0, 1, 1, 0, 9100, 0)"),
            0)
      << s()->xerr.message;

  // Bit 1 says there is a row id and bit 2 that the system keeps it, so 2 without 1 marks nothing.
  // Bit 4 says the table has a layer and turns SHAPE from integer into shape. A negative value
  // means that no registration is passed.
  const struct {
    const char* label;
    int32_t flags;
    int16_t rowid_type;  // of OBJECTID
    int32_t shape_type;  // of SHAPE
  } cases[] = {{"no registration", -1, TQ_ROWID_NONE, TQ_INTEGER},
               {"row id by the system", 0x3, TQ_ROWID_VEK, TQ_INTEGER},
               {"row id by the user", 0x1, TQ_ROWID_USER, TQ_INTEGER},
               {"flag 2 alone", 0x2, TQ_ROWID_NONE, TQ_INTEGER},
               {"layer", 0x4 | 0x3, TQ_ROWID_VEK, TQ_SHAPE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TQ_REGINFO reg{};
    reg.object_flags = c.flags;
    // Filled in for the cases without a row id as well: a column name alone must not mark OBJECTID
    // when the flags do not say so.
    vek::db::store(reg.rowid_column, sizeof reg.rowid_column, "OBJECTID");
    int16_t count = 0;
    TQ_COLUMN_DEF* defs = nullptr;
    ASSERT_EQ(DB_table_describe(s(), "VEK.UT_A", c.flags < 0 ? nullptr : &reg, &count, &defs), 0)
        << s()->xerr.message;
    ASSERT_EQ(count, 4);
    EXPECT_EQ(defs[0].row_id_type, c.rowid_type);
    EXPECT_EQ(defs[1].column_type, c.shape_type);
    EXPECT_EQ(defs[1].row_id_type, TQ_ROWID_NONE);
    EXPECT_EQ(defs[3].column_type, TQ_INTEGER);  // another integer column stays
    std::free(defs);
  }
  // A registration that says it has a raster column, whose table has none in the raster
  // catalogue.
  {
    DBTUNE_SYSTAB_CONFIG tables{};
    // Holds back what the table creation prints, and shows it only if that creation fails.
    testing::internal::CaptureStderr();
    const int made = DB_instance_system_tables_create(s(), &tables);
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_EQ(made, 0) << printed;
  }
  TQ_REGINFO raster{};
  // Only the raster flag is set, with no row id or layer, so the failure can come from the raster
  // lookup alone.
  raster.object_flags = 0x40;
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  EXPECT_EQ(DB_table_describe(s(), "UT_A", &raster, &count, &defs), TQ_RASTER_COLUMN_NOEXIST);
  // A failed describe hands out no array, so the caller has nothing to free.
  EXPECT_EQ(defs, nullptr);
  EXPECT_EQ(DB_table_describe(s(), "UT_NONE", nullptr, &count, &defs), TQ_TABLE_NOEXIST);
  // Takes the layer row away again, because it names UT_A, a table that other tests create anew.
  vek::test::exec(s(), "DELETE FROM vek.layers WHERE layer_id = 9101");
}

TEST_F(UserTables, OracleTypesOfAStreamsColumns) {
  const TQ_COLUMN_DEF cols[] = {column("ID", TQ_INTEGER), column("PIC", TQ_BLOB),
                                column("NAME", TQ_STRING, 10)};
  ASSERT_EQ(DB_table_create(s(), "UT_A", 3, cols, "BLOBKW", 0), 0) << s()->xerr.message;
  DB_COLUMN_DBMS_TYPES types{};
  ASSERT_EQ(db_table_get_column_dbms_types(s(), &types, "VEK", "UT_A", 3, cols), 0)
      << s()->xerr.message;
  EXPECT_EQ(types.described, 1);
  EXPECT_EQ(types.column_count, 3);
  // Only PIC is a large object under BLOBKW. The bind array exists because this count is above
  // zero; the second half of the test, without PIC, expects it to be null.
  EXPECT_EQ(types.lob_column_count, 1);
  EXPECT_NE(types.lob_binds, nullptr);
  EXPECT_EQ(types.dbms_types[1], 113);
  // The structure owns arrays and is used again by the next call, so they are released first.
  db_column_dbms_types_free(&types);

  // A column may carry its owner and table in front; the result keeps the order of the names
  // given, so NAME is entry 1.
  char id[] = "VEK.UT_A.ID";
  char name[] = "NAME";
  char* names[] = {id, name};
  ASSERT_EQ(db_table_get_column_dbms_types_by_name(s(), &types, "VEK", "UT_A", 2, names), 0);
  EXPECT_EQ(types.lob_column_count, 0);
  EXPECT_EQ(types.lob_binds, nullptr);
  EXPECT_EQ(types.dbms_types[1], 1);
  db_column_dbms_types_free(&types);
  EXPECT_EQ(db_table_get_column_dbms_types_by_name(s(), &types, "VEK", "UT_NONE", 2, names),
            TQ_TABLE_NOEXIST);
  // The dashes would cut off the rest of the query if the name were pasted in unchecked.
  char bad[] = "ID FROM x --";
  char* bad_names[] = {bad};
  EXPECT_EQ(db_table_get_column_dbms_types_by_name(s(), &types, "VEK", "UT_A", 1, bad_names),
            TQ_INVALID_ARGUMENT);
}

// A second user: grants it receives and the tables it may list.
class UserTableGrants : public UserTables {
 protected:
  void SetUp() override {
    UserTables::SetUp();
    if (HasFatalFailure()) return;
    // The returned name is used from here on, not the one passed in. It serves to log in, while
    // the upper-case copy made below matches the way owners appear in listings.
    user_ = Database::get().create_role("ut_user", "pw");
    char upper[64];
    vek::db::store(upper, sizeof upper, user_.c_str());
    for (char* p = upper; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(*p));
    upper_ = upper;
  }
  // Opens a second session as the new role, separate from the owner's. A failed open is only noted
  // here, so the callers check for null before they use it.
  vek::test::SessionPtr open_user() {
    const DB_HOST_CONFIG config = vek::test::host_config();
    DB_SESSION* raw = nullptr;
    EXPECT_EQ(DB_instance_open("", user_.c_str(), "pw", &config, &raw), 0);
    return vek::test::SessionPtr(raw);
  }
  static std::vector<std::string> listed(DB_SESSION* session, int32_t privileges,
                                         const std::string& user, int* rc) {
    int32_t count = 0;
    char** tables = nullptr;
    *rc = DB_table_list(session, privileges, user.c_str(), &count, &tables);
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) {
      out.emplace_back(tables[i]);
      // The strings are allocated one by one and the array separately, so the entries must be
      // freed before the array that holds them.
      std::free(tables[i]);
    }
    std::free(tables);
    return out;
  }
  static bool has(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
  }
  std::string user_;
  std::string upper_;
};
VEK_DATABASE_SUITE(UserTableGrants);

TEST_F(UserTableGrants, TheGranteeSeesWhatWasGrantedAndRevoked) {
  create_plain("UT_A");
  EXPECT_EQ(DB_table_grant_access(s(), "VEK.UT_A", TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE, 0,
                                  user_.c_str()),
            0)
      << s()->xerr.message;
  // A user who does not exist and a table that does not exist are told apart. The missing table in
  // the next call is reported as a lack of permission, not as a missing table.
  EXPECT_EQ(DB_table_grant_access(s(), "VEK.UT_A", 2, 0, "NO_SUCH_USER_X"), TQ_LOGIN_NOT_ALLOWED);
  EXPECT_EQ(DB_table_grant_access(s(), "VEK.UT_NONE", 2, 0, user_.c_str()), TQ_NO_PERMISSIONS);
  // The grant becomes visible to other sessions only with the commit, and the checks below connect
  // as the other user.
  ASSERT_EQ(db_oci_commit(s()), 0);
  Database& db = Database::get();
  EXPECT_TRUE(db.as(user_, "pw", "SELECT count(*) FROM vek.ut_a").ok);
  EXPECT_TRUE(db.as(user_, "pw", "UPDATE vek.ut_a SET code = 1").ok);
  EXPECT_FALSE(db.as(user_, "pw", "DELETE FROM vek.ut_a").ok);

  vek::test::SessionPtr user = open_user();
  ASSERT_NE(user, nullptr);
  int rc = 0;
  EXPECT_TRUE(has(listed(user.get(), TQ_REG_PRIV_UPDATE, upper_, &rc), "VEK.UT_A"));
  EXPECT_EQ(rc, 0) << user->xerr.message;
  // The user has UPDATE but not DELETE. A table is listed only if it carries both, so UT_A must
  // vanish without an error.
  EXPECT_FALSE(has(listed(user.get(), TQ_REG_PRIV_UPDATE | TQ_REG_PRIV_DELETE, upper_, &rc),
                   "VEK.UT_A"));
  EXPECT_EQ(rc, 0) << user->xerr.message;

  // Privileges: the session user's on another owner's table, all four on an own table.
  int32_t bits = 0;
  EXPECT_EQ(DB_table_get_permissions(user.get(), upper_.c_str(), "VEK.UT_A", &bits), 0)
      << user->xerr.message;
  EXPECT_EQ(bits, TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE);
  // This test never creates UT_B, and for another owner's table that is reported as no permission.
  EXPECT_EQ(DB_table_get_grantee_permissions(user.get(), upper_.c_str(), "VEK.UT_B", &bits),
            TQ_NO_PERMISSIONS);
  const TQ_COLUMN_DEF cols[] = {column("ID", TQ_INTEGER)};
  ASSERT_EQ(DB_table_create(user.get(), "OWN_T", 1, cols, "", 0), 0) << user->xerr.message;
  EXPECT_EQ(DB_table_get_permissions(user.get(), user_.c_str(), "own_t", &bits), 0);
  // The owner holds the four privileges without a grant. User and table are given in lower case
  // here and still have to be recognised as an own table.
  EXPECT_EQ(bits, 30);
  EXPECT_EQ(DB_table_get_permissions(user.get(), user_.c_str(), "NO_SUCH_T", &bits),
            TQ_TABLE_NOEXIST);
  TQ_REGINFO regs[2] = {};
  vek::db::store(regs[0].owner, sizeof regs[0].owner, "VEK");
  vek::db::store(regs[0].table_name, sizeof regs[0].table_name, "UT_A");
  // -1 marks permissions not yet read, and only such entries are looked up. The second entry names
  // the same table, so its 16 would change to the value of the first if it were read again.
  regs[0].permissions = -1;
  regs[1] = regs[0];
  regs[1].permissions = 16;  // known: left alone
  EXPECT_EQ(DB_registration_list_get_permissions(user.get(), regs, 2), 0) << user->xerr.message;
  EXPECT_EQ(regs[0].permissions, TQ_REG_PRIV_SELECT | TQ_REG_PRIV_UPDATE);
  EXPECT_EQ(regs[1].permissions, 16);

  // Takes back only UPDATE. The two queries after the commit show that SELECT, granted in the same
  // call, is still in force.
  EXPECT_EQ(DB_table_revoke_access(s(), "VEK.UT_A", TQ_REG_PRIV_UPDATE, user_.c_str()), 0)
      << s()->xerr.message;
  ASSERT_EQ(db_oci_commit(s()), 0);
  EXPECT_TRUE(db.as(user_, "pw", "SELECT count(*) FROM vek.ut_a").ok);
  EXPECT_FALSE(db.as(user_, "pw", "UPDATE vek.ut_a SET code = 1").ok);
}

TEST_F(UserTableGrants, ListingsSkipTheSystemsNumberedTables) {
  vek::test::SessionPtr user = open_user();
  ASSERT_NE(user, nullptr);
  // Pairs of similar names: F12 and L7 are one letter and a number, F12X and A1B have a letter
  // after the digits, and S is a letter without any number.
  for (const char* t : {"F12", "L7", "F12X", "PLAIN", "S", "A1B"}) {
    const TQ_COLUMN_DEF cols[] = {column("ID", TQ_INTEGER)};
    ASSERT_EQ(DB_table_create(user.get(), t, 1, cols, "", 0), 0) << user->xerr.message;
  }
  int rc = 0;
  const std::vector<std::string> all = listed(user.get(), TQ_REG_PRIV_SELECT, upper_, &rc);
  ASSERT_EQ(rc, 0) << user->xerr.message;
  for (const char* kept : {"F12X", "PLAIN", "A1B"}) {
    EXPECT_TRUE(has(all, upper_ + "." + kept)) << kept;
  }
  // S is skipped as well, so the number after the letter may be empty. These tables exist and
  // belong to the user, so only the name rule can keep them out.
  for (const char* skipped : {"F12", "L7", "S"}) {
    EXPECT_FALSE(has(all, upper_ + "." + skipped)) << skipped;
  }
  EXPECT_FALSE(has(all, "VEK.DBTUNE"));
}

TEST_F(UserTableGrants, AnyTablePrivilegesAreReadOnceAndTurnTheListIntoSelect) {
  create_plain("UT_A");
  // This PostgreSQL role may insert, update and delete in all tables but not read them, which is
  // why the SELECT bit is missing from the mask expected below.
  ASSERT_TRUE(Database::get().super("GRANT pg_write_all_data TO " + user_).ok);
  // Opened after the grant, so the new role membership is in place before the session reads its
  // privileges.
  vek::test::SessionPtr user = open_user();
  ASSERT_NE(user, nullptr);
  int32_t bits = -1;
  ASSERT_EQ(S_get_global_privileges(user.get(), &bits), 0) << user->xerr.message;
  EXPECT_EQ(bits, TQ_REG_PRIV_UPDATE | TQ_REG_PRIV_INSERT | TQ_REG_PRIV_DELETE);
  int rc = 0;
  // UPDATE ANY TABLE: every table counts, through the SELECT form, without a grant.
  EXPECT_TRUE(has(listed(user.get(), TQ_REG_PRIV_UPDATE, upper_, &rc), "VEK.UT_A"));
  EXPECT_EQ(rc, 0) << user->xerr.message;
  // The session remembers that the privileges were read and what they were, so later calls can use
  // the stored mask. A privilege granted while the session is open would not show up there.
  EXPECT_EQ(user->global_privileges_read, 1);
  EXPECT_EQ(user->global_privileges, bits);
}

}  // namespace

// Business tables through the client API against a real listener: create, describe, list,
// grant to a second user and revoke, rename, indexes, delete, and every refusal of a name or
// value before it reaches the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/outside/vekapi/vekapi_fixture.h"
#include "vekapi/tq_construct.h"
#include "vekapi/tq_stream.h"
#include "tests/support/test_support.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::api;
using VekapiTables = vek::test::wire::Instance;

// Starts from a zeroed record, so a field not set here stays zero. The name is copied with no
// length check, so it must fit column_name together with its terminator.
TQ_COLUMN_DEF column(const char* name, int32_t type, int32_t size, int32_t nulls) {
  TQ_COLUMN_DEF c{};
  std::strcpy(c.column_name, name);
  c.column_type = type;
  c.size = size;
  c.nulls_allowed = nulls;
  return c;
}

// Copies each name into a std::string before the API's array is freed, so the result outlives it.
// The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value;
// if a failed call writes nothing, count stays 0 and the loop does not run.
std::vector<std::string> listed(TQ_CONNECTION* c, int32_t privileges) {
  int32_t count = 0;
  char** names = nullptr;
  std::vector<std::string> out;
  EXPECT_EQ(TQ_table_list(c, privileges, &count, &names), 0);
  for (int32_t k = 0; k < count; ++k) out.emplace_back(names[k]);
  TQ_table_free_list(count, names);
  return out;
}

// Compares whole strings, case included, so callers pass the owner-qualified form such as
// "VEK.APITAB".
bool has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

VEK_DATABASE_SUITE(VekapiTables);

TEST_F(VekapiTables, CreateDescribeListGrantRenameIndexAndDelete) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  // The last two arguments are the size and whether nulls are allowed: ID refuses them with 0,
  // NAME takes them with 1. The describe further down reads these values back.
  const TQ_COLUMN_DEF columns[] = {column("ID", TQ_INTEGER, 10, 0),
                                   column("NAME", TQ_STRING, 20, 1)};
  ASSERT_EQ(TQ_table_create(c.c, "APITAB", 2, columns, nullptr), 0);
  // The second create differs only in its keyword, "" instead of null. It gets as far as the name
  // clash, so an empty keyword is not itself refused.
  EXPECT_EQ(TQ_table_create(c.c, "APITAB", 2, columns, ""), TQ_NAME_IN_USE);

  int16_t count = 0;
  TQ_COLUMN_DEF* described = nullptr;
  // The call sets described to an array that the test must hand back to
  // TQ_table_free_descriptions, once for each successful describe.
  ASSERT_EQ(TQ_table_describe(c.c, "APITAB", &count, &described), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(described[0].column_name, "ID");
  EXPECT_EQ(described[0].column_type, TQ_INTEGER);
  EXPECT_EQ(described[0].nulls_allowed, 0);
  EXPECT_STREQ(described[1].column_name, "NAME");
  EXPECT_EQ(described[1].column_type, TQ_STRING);
  EXPECT_EQ(described[1].size, 20);
  TQ_table_free_descriptions(described);

  // 30 is 2 + 4 + 8 + 16, four privilege bits, and the list holds tables on which the user has
  // them all.
  EXPECT_TRUE(has(listed(c.c, 30), "VEK.APITAB"));
  int32_t mask = 0;
  ASSERT_EQ(TQ_table_get_permissions(c.c, "APITAB", &mask), 0);
  EXPECT_EQ(mask, 30) << "the owner holds all four";

  // A second user sees the table only while it holds the grant.
  struct Role {
    std::string name, password;
  };
  // A function-local static, so the role is created once per process even if the test body runs
  // again. Logins and grants use the name create_role returned, not the literal passed to it.
  static const Role second{vek::test::Database::get().create_role("second", "second-pw"),
                           "second-pw"};
  Connection other;
  ASSERT_EQ(other.open(listener.instance(), second.name, second.password), 0)
      << other.error.message;
  // The list is checked before the grant as well, so the same query turning true afterwards can
  // only come from the grant.
  EXPECT_FALSE(has(listed(other.c, TQ_SELECT_PRIVILEGE), "VEK.APITAB"));
  ASSERT_EQ(TQ_table_grant_access(c.c, "APITAB", TQ_SELECT_PRIVILEGE, 0, second.name.c_str()), 0);
  EXPECT_TRUE(has(listed(other.c, TQ_SELECT_PRIVILEGE), "VEK.APITAB"));
  // Asking for two privileges while only one is granted leaves the table out: the bits are
  // combined as "all of these", not "any of these".
  EXPECT_FALSE(has(listed(other.c, TQ_SELECT_PRIVILEGE | TQ_UPDATE_PRIVILEGE), "VEK.APITAB"));
  // Cleared because it still holds the owner's 30, so the value checked next has to come from this
  // call.
  mask = 0;
  ASSERT_EQ(TQ_table_get_permissions(other.c, "VEK.APITAB", &mask), 0);
  EXPECT_EQ(mask, TQ_SELECT_PRIVILEGE);
  // This connection belongs to another user, so the table is named with its owner.
  ASSERT_EQ(TQ_table_describe(other.c, "VEK.APITAB", &count, &described), 0);
  EXPECT_EQ(count, 2) << "the grantee can read the table";
  TQ_table_free_descriptions(described);
  ASSERT_EQ(TQ_table_revoke_access(c.c, "APITAB", TQ_SELECT_PRIVILEGE, second.name.c_str()), 0);
  // The same query as before the grant must be false again, which closes the round of grant, use
  // and revoke.
  EXPECT_FALSE(has(listed(other.c, TQ_SELECT_PRIVILEGE), "VEK.APITAB"));

  ASSERT_EQ(TQ_table_rename(c.c, "APITAB", "APITAB2"), 0);
  // Any failure code is accepted here. Nothing is freed after this call, as described was already
  // released by the free above.
  EXPECT_NE(TQ_table_describe(c.c, "APITAB", &count, &described), 0) << "the old name is gone";
  ASSERT_EQ(TQ_table_create_index(c.c, "APITAB2", "ID", 1, 1, "APITAB2_IX", nullptr), 0);
  // Several columns go in one comma-separated string. The columns differ from those of the first
  // index, so the clash is on the index name alone.
  EXPECT_EQ(TQ_table_create_index(c.c, "APITAB2", "ID,NAME", 0, 1, "APITAB2_IX", ""),
            TQ_INDEX_EXISTS);
  // A new index name is used, so the name clash cannot hide the error about the missing column.
  EXPECT_EQ(TQ_table_create_index(c.c, "APITAB2", "NONE", 0, 1, "APITAB2_IY", ""),
            TQ_COLUMN_NOEXIST);
  ASSERT_EQ(TQ_table_delete_index(c.c, "APITAB2", "APITAB2_IX"), 0);
  // The table may be null, in which case the index is looked for by its name. It was dropped just
  // above, so the answer is that it does not exist.
  EXPECT_EQ(TQ_table_delete_index(c.c, nullptr, "APITAB2_IX"), TQ_INDEX_NOEXIST);
  // With a storage keyword: its index text goes with the CREATE INDEX.
  ASSERT_EQ(TQ_table_create_index(c.c, "APITAB2", "NAME", 0, 1, "APITAB2_KX", "DATA_DICTIONARY"),
            0);
  // The keyword is well formed but unknown, which has its own code. A malformed one such as "A B"
  // gets -322 in the next test.
  EXPECT_EQ(TQ_table_create_index(c.c, "APITAB2", "ID", 0, 1, "APITAB2_KY", "NOSUCHKEYWORD"),
            TQ_DBTUNE_KEYWORD_EMPTY);
  // Only APITAB2_KX is dropped, because the create of APITAB2_KY was refused.
  ASSERT_EQ(TQ_table_delete_index(c.c, "APITAB2", "APITAB2_KX"), 0);

  ASSERT_EQ(TQ_table_delete(c.c, "APITAB2"), 0);
  EXPECT_NE(TQ_table_describe(c.c, "APITAB2", &count, &described), 0);
  EXPECT_FALSE(has(listed(c.c, 30), "VEK.APITAB2"));
}

// The calls run while the cases array is being initialized, in the order written, and the loop
// afterwards only compares results. Every create of T1 is refused, so the table does not exist;
// getting -322, -65 or -66 for it instead of -37 shows that arguments are judged before the table
// is looked up.
TEST_F(VekapiTables, NamesAndValuesAreRefusedBeforeTheWire) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const TQ_COLUMN_DEF good[] = {column("ID", TQ_INTEGER, 10, 0)};
  // The name is the text ID" INTEGER, X. Pasted between double quotes in a CREATE TABLE, its quote
  // would end the identifier early and the rest would be read as a further column.
  const TQ_COLUMN_DEF bad[] = {column("ID\" INTEGER, X", TQ_INTEGER, 10, 0)};
  int16_t count = 0;
  TQ_COLUMN_DEF* defs = nullptr;
  // mask goes to the permissions call on the missing table, and its starting 0 is compared after
  // the loop.
  int32_t n = 0, mask = 0;
  char** names = nullptr;
  struct Case {
    const char* what;
    int rc;
    int got;
  } cases[] = {
      {"table with SQL", -322, TQ_table_create(c.c, "T; DROP TABLE X", 1, good, nullptr)},
      {"column with SQL", -322, TQ_table_create(c.c, "T1", 1, bad, nullptr)},
      {"keyword with a quote", -322, TQ_table_create(c.c, "T1", 1, good, "K'")},
      {"no columns", -66, TQ_table_create(c.c, "T1", 0, good, nullptr)},
      {"null columns", -65, TQ_table_create(c.c, "T1", 1, nullptr, nullptr)},
      {"describe a quoted name", -322, TQ_table_describe(c.c, "\"T\"", &count, &defs)},
      {"describe null", -65, TQ_table_describe(c.c, nullptr, &count, &defs)},
      {"list without privileges", -66, TQ_table_list(c.c, 0, &n, &names)},
      {"list with an unknown bit", -66, TQ_table_list(c.c, 32, &n, &names)},
      {"permissions of a missing table", -37, TQ_table_get_permissions(c.c, "NOSUCH", &mask)},
      {"grant to a list of users", -322, TQ_table_grant_access(c.c, "T1", 2, 0, "A,B")},
      {"grant nothing", -66, TQ_table_grant_access(c.c, "T1", 0, 0, "A")},
      {"revoke from null", -65, TQ_table_revoke_access(c.c, "T1", 2, nullptr)},
      {"rename to an owner's name", -322, TQ_table_rename(c.c, "T1", "X.Y")},
      {"index on an expression", -322,
       TQ_table_create_index(c.c, "T1", "ID)||(1", 0, 1, "IX", nullptr)},
      {"index keyword with a blank", -322,
       TQ_table_create_index(c.c, "T1", "ID", 0, 1, "IX", "A B")},
      {"drop a quoted index", -322, TQ_table_delete_index(c.c, nullptr, "IX'")},
      {"delete a missing table", -37, TQ_table_delete(c.c, "NOSUCH")},
      {"null connection", -92, TQ_table_delete(nullptr, "T1")},
  };
  // A non-fatal check, so one wrong code does not hide the others; the case's text says which call
  // it was.
  for (const auto& k : cases) EXPECT_EQ(k.got, k.rc) << k.what;
  EXPECT_EQ(mask, 0) << "a failure writes no out-value";
  // The connection still serves after every refusal.
  ASSERT_EQ(TQ_table_create(c.c, "APITAB3", 1, good, nullptr), 0);
  ASSERT_EQ(TQ_table_delete(c.c, "APITAB3"), 0);
}

// Fills a fixture's rows as the instance owner, beside the listener.
bool run_sql(const std::string& sql) {
  auto& db = vek::test::Database::get();
  const auto result = db.as("vek", db.owner_password(), sql);
  // Reports the database's message without stopping the test, because the function returns a
  // value. Callers wrap it in ASSERT_TRUE where they cannot go on without the rows.
  EXPECT_TRUE(result.ok) << result.message;
  return result.ok;
}

// A construct over one table, with a where clause or none.
struct OneTable {
  // These strings own the text that the construct only points to, so the object must outlive every
  // call that is given its construct.
  std::string table, where;
  // The construct points at this array and the array at table's buffer, both inside the same
  // object. A copy would keep pointers into the object it was copied from, so instances are used
  // in place.
  char* tables[1];
  TQ_SQL_CONSTRUCT construct;
  OneTable(std::string t, std::string w) : table(std::move(t)), where(std::move(w)) {
    tables[0] = table.data();
    // An empty where clause is passed as null, so "" in the constructor means all rows. The
    // leading 1 is the number of tables.
    construct = {1, tables, where.empty() ? nullptr : where.data()};
  }
};

TEST_F(VekapiTables, StatisticsViewsOptimizerStatisticsAndTruncate) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const TQ_COLUMN_DEF columns[] = {column("ID", TQ_INTEGER, 10, 0),
                                   column("V", TQ_DOUBLE, 0, 1)};
  ASSERT_EQ(TQ_table_create(c.c, "APISTAT", 2, columns, nullptr), 0);
  // V is ten times ID, giving 10, 20, 30 and 40. The average is 100 / 4 = 25, and with ID > 2 only
  // 30 and 40 remain, averaging 35.
  for (int k = 1; k <= 4; ++k) {
    ASSERT_TRUE(run_sql("INSERT INTO vek.apistat (id, v) VALUES (" + std::to_string(k) + ", " +
                        std::to_string(k * 10) + ")"));
  }

  // Every value of the record, each from its own aggregate.
  OneTable all("APISTAT", "");
  TQ_TABLE_STATS* stats = nullptr;
  // 31 sets the five low bits, and five values are read back from the record. The record belongs
  // to the test until TQ_table_free_stats.
  ASSERT_EQ(TQ_table_calculate_stats(c.c, "V", 31, &all.construct, 0, &stats), 0);
  EXPECT_EQ(stats->row_count, 4);
  EXPECT_EQ(stats->minimum, 10);
  EXPECT_EQ(stats->average, 25);
  EXPECT_EQ(stats->maximum, 40);
  // The squared distances from 25 add up to 225 + 25 + 25 + 225 = 500. Dividing by 4 gives a
  // deviation of about 11.18 and dividing by 3 about 12.91, so the bounds accept both the
  // population and the sample formula.
  EXPECT_GT(stats->std_deviation, 11) << "deviation of 10, 20, 30, 40";
  EXPECT_LT(stats->std_deviation, 13);
  TQ_table_free_stats(stats);
  // The table is named with its owner this time, so both spellings are exercised. The same
  // construct later defines the view.
  OneTable upper("VEK.APISTAT", "ID > 2");
  stats = nullptr;
  ASSERT_EQ(TQ_table_calculate_stats(c.c, "V", 31, &upper.construct, 0, &stats), 0);
  EXPECT_EQ(stats->row_count, 2) << "only the rows the where clause selects";
  EXPECT_EQ(stats->minimum, 30);
  EXPECT_EQ(stats->average, 35);
  TQ_table_free_stats(stats);

  // A view with columns of its own names.
  char view_id[] = "VID", view_v[] = "VV", table_id[] = "ID", table_v[] = "APISTAT.V";
  char* view_columns[] = {view_id, view_v};
  char* table_columns[] = {table_id, table_v};
  // The first 2 counts the view's own column names and the second the table columns behind them,
  // paired by position: ID becomes VID and APISTAT.V becomes VV. The refusals below show that 1
  // against 2 fails with -66.
  ASSERT_EQ(TQ_table_create_view(c.c, "APISTAT_V", 2, 2, view_columns, table_columns,
                                 &upper.construct),
            0);
  int16_t count = 0;
  TQ_COLUMN_DEF* described = nullptr;
  ASSERT_EQ(TQ_table_describe(c.c, "APISTAT_V", &count, &described), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(described[0].column_name, "VID");
  EXPECT_STREQ(described[1].column_name, "VV");
  TQ_table_free_descriptions(described);
  OneTable view("APISTAT_V", "");
  stats = nullptr;
  // Counts through the view with no where clause of its own. The table has four rows, so 2 can
  // only come from the ID > 2 stored in the view.
  ASSERT_EQ(TQ_table_calculate_stats(c.c, "VV", TQ_STATS_COUNT, &view.construct, 0, &stats), 0);
  EXPECT_EQ(stats->row_count, 2) << "the view keeps the where clause";
  TQ_table_free_stats(stats);

  // Optimizer statistics: modes from the list in any case, of the table or its indexes.
  EXPECT_EQ(TQ_table_update_dbms_stats(c.c, "APISTAT", nullptr, nullptr, 32), 0);
  // The index has to exist before the next calls, which ask for the statistics of all indexes and
  // then of this one by name.
  ASSERT_EQ(TQ_table_create_index(c.c, "APISTAT", "ID", 1, 1, "APISTAT_IX", nullptr), 0);
  EXPECT_EQ(TQ_table_update_dbms_stats(c.c, "APISTAT", "all", "estimate", 0), 0);
  EXPECT_EQ(TQ_table_update_dbms_stats(c.c, "APISTAT", "APISTAT_IX", "COMPUTE", 0), 0);
  EXPECT_EQ(TQ_table_update_dbms_stats(c.c, "APISTAT", nullptr, "Compute", 0), 0);

  char qualified[TQ_QUALIFIED_NAME_ROOM];
  // Both "" and null are accepted as the database. With no owner given, the connected user's name
  // is put in front.
  ASSERT_EQ(TQ_table_make_qualified_name(c.c, "", nullptr, "APISTAT", nullptr, qualified), 0);
  EXPECT_STREQ(qualified, "VEK.APISTAT");
  ASSERT_EQ(TQ_table_make_qualified_name(c.c, nullptr, "OTHER", "APISTAT", nullptr, qualified),
            0);
  EXPECT_STREQ(qualified, "OTHER.APISTAT");
  // The owner argument OTHER is ignored here, because the name already carries ME.
  ASSERT_EQ(TQ_table_make_qualified_name(c.c, nullptr, "OTHER", "ME.T", nullptr, qualified), 0);
  EXPECT_STREQ(qualified, "ME.T") << "a name with its owner stays as it is";

  ASSERT_EQ(TQ_table_truncate(c.c, "APISTAT"), 0);
  stats = nullptr;
  // Reuses the first construct over the whole table. Only the count is asked, as it is the one
  // that still has a value, 0, over no rows.
  ASSERT_EQ(TQ_table_calculate_stats(c.c, "V", TQ_STATS_COUNT, &all.construct, 0, &stats), 0);
  EXPECT_EQ(stats->row_count, 0);
  TQ_table_free_stats(stats);

  // Shared by all the refused statistics calls below, so a write by any one of them would show in
  // the check after the loop.
  TQ_TABLE_STATS* untouched = nullptr;
  // Inside a call such as MIN(...), this text would close the parenthesis early and turn the rest
  // into an expression of its own.
  char bad_column[] = "V)||(1";
  char* bad_columns[] = {table_id, bad_column};
  OneTable quoted("APISTAT\"", "");
  TQ_STATEINFO** states = nullptr;
  // Starts at -1 because 0 is a valid count, so a failing call that wrote 0 would be noticed.
  int32_t state_count = -1;
  // APISTAT still exists at this point, truncated but not deleted, so the refusals on it come from
  // the arguments. It was never registered, which is why the multiversion calls answer -220.
  struct Case {
    const char* what;
    int rc;
    int got;
  } cases[] = {
      {"describe a missing table", -37, TQ_table_describe(c.c, "NOSUCH", &count, &described)},
      {"truncate a missing table", -37, TQ_table_truncate(c.c, "NOSUCH")},
      {"truncate a name with a blank", -322, TQ_table_truncate(c.c, "A B")},
      {"a mode outside the list", -66,
       TQ_table_update_dbms_stats(c.c, "APISTAT", nullptr, "COMPUTE; DROP", 32)},
      {"an unknown table kind", -66, TQ_table_update_dbms_stats(c.c, "APISTAT", nullptr, "", 128)},
      {"an index with SQL", -322, TQ_table_update_dbms_stats(c.c, "APISTAT", "I'X", "", 0)},
      {"a histogram", -210,
       TQ_table_calculate_stats(c.c, "V", 31 | TQ_STATS_DISTINCT, &all.construct, 0, &untouched)},
      {"no statistics asked", -66, TQ_table_calculate_stats(c.c, "V", 0, &all.construct, 0,
                                                            &untouched)},
      {"a column with SQL", -322,
       TQ_table_calculate_stats(c.c, "V)||(1", 31, &all.construct, 0, &untouched)},
      {"a construct's quoted table", -322,
       TQ_table_calculate_stats(c.c, "V", 31, &quoted.construct, 0, &untouched)},
      {"no construct", -65, TQ_table_calculate_stats(c.c, "V", 31, nullptr, 0, &untouched)},
      {"a select column with SQL", -322,
       TQ_table_create_view(c.c, "APISTAT_W", 0, 2, nullptr, bad_columns, &all.construct)},
      {"fewer view names than columns", -66,
       TQ_table_create_view(c.c, "APISTAT_W", 1, 2, view_columns, table_columns,
                            &all.construct)},
      {"a view name with SQL", -322,
       TQ_table_create_view(c.c, "W;X", 0, 2, nullptr, table_columns, &all.construct)},
      {"a multiversion view with a quote", -322, TQ_table_create_mv_view(c.c, "APISTAT", "V'")},
      {"the multiversion view of an unregistered table", -220,
       TQ_table_create_mv_view(c.c, "APISTAT", "APISTAT_MV")},
      {"edit states of a plain table", -220,
       TQ_table_get_mvedit_states(c.c, "APISTAT", &states, &state_count)},
      {"qualified in another database", -66,
       TQ_table_make_qualified_name(c.c, "OTHERDB", nullptr, "APISTAT", nullptr, qualified)},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.rc) << k.what;
  EXPECT_EQ(untouched, nullptr) << "a failure writes no out-value";
  EXPECT_EQ(state_count, -1);
  // The view reads from the table, so it is dropped first.
  ASSERT_TRUE(run_sql("DROP VIEW vek.apistat_v"));
  ASSERT_EQ(TQ_table_delete(c.c, "APISTAT"), 0);
}

}  // namespace

namespace {

using VekapiRegistrations = vek::test::wire::Instance;

VEK_DATABASE_SUITE(VekapiRegistrations);

TEST_F(VekapiRegistrations, RegisterAlterDescribeListAndUnregister) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const TQ_COLUMN_DEF columns[] = {column("OBJECTID", TQ_INTEGER, 10, 0),
                                   column("NAME", TQ_STRING, 20, 1)};
  ASSERT_EQ(TQ_table_create(c.c, "APIREG", 2, columns, nullptr), 0);

  TQ_REGINFO* reg = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&reg), 0);
  ASSERT_EQ(TQ_reginfo_set_table_name(reg, "VEK.APIREG"), 0);
  ASSERT_EQ(TQ_reginfo_set_rowid_column(reg, "OBJECTID", TQ_REGINFO_ROWID_VEK), 0);
  ASSERT_EQ(TQ_reginfo_set_minimum_id(reg, 100), 0);
  ASSERT_EQ(TQ_reginfo_set_description(reg, "registered through the API"), 0);
  ASSERT_EQ(TQ_registration_create(c.c, reg), 0);
  int32_t id = 0;
  ASSERT_EQ(TQ_reginfo_get_id(reg, &id), 0);
  EXPECT_GT(id, 0) << "the object takes the new id";
  // The same object is sent again, now carrying an id, and the table still counts as registered
  // already.
  EXPECT_EQ(TQ_registration_create(c.c, reg), TQ_TABLE_ALREADY_REGISTERED);

  TQ_REGINFO* read = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&read), 0);
  // Fills an object the test has already created, so create comes before every lookup. The name
  // has no owner here although it was registered as VEK.APIREG.
  ASSERT_EQ(TQ_registration_get_info(c.c, "APIREG", read), 0);
  int32_t got = 0, type = 0;
  // One buffer takes the column name, the descriptions and the table names in turn, so each value
  // is checked before the next getter overwrites it.
  char text[226];
  ASSERT_EQ(TQ_reginfo_get_id(read, &got), 0);
  EXPECT_EQ(got, id);
  ASSERT_EQ(TQ_reginfo_get_rowid_column(read, text, &type), 0);
  EXPECT_STREQ(text, "OBJECTID");
  EXPECT_EQ(type, TQ_REGINFO_ROWID_VEK);
  ASSERT_EQ(TQ_reginfo_get_minimum_id(read, &got), 0);
  EXPECT_EQ(got, 100);
  EXPECT_EQ(TQ_reginfo_is_multiversion(read), 0);
  EXPECT_EQ(TQ_reginfo_has_layer(read), 0);
  ASSERT_EQ(TQ_reginfo_get_description(read, text), 0);
  EXPECT_STREQ(text, "registered through the API");

  // Altered: a new description; the flags stay.
  ASSERT_EQ(TQ_reginfo_set_description(read, "altered"), 0);
  ASSERT_EQ(TQ_registration_alter(c.c, read), 0);
  TQ_REGINFO* again = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&again), 0);
  // Read by id into a separate object, so the new description must come from the server and not
  // from the object that was altered.
  ASSERT_EQ(TQ_registration_get_info_by_id(c.c, id, again), 0);
  ASSERT_EQ(TQ_reginfo_get_description(again, text), 0);
  EXPECT_STREQ(text, "altered");
  // Masking with 3 requires both low bits to be set, whatever the other flags are.
  EXPECT_EQ(again->object_flags & 3, 3) << "row-id column kept by the system";

  TQ_REGINFO** list = nullptr;
  int32_t count = 0;
  ASSERT_EQ(TQ_registration_get_info_list(c.c, &list, &count), 0);
  bool listed = false;
  for (int32_t k = 0; k < count; ++k) {
    ASSERT_EQ(TQ_reginfo_get_table_name(list[k], text), 0);
    // Searches for the name as a substring because the text may carry the owner. Once found, the
    // flag stays true for the rest of the loop.
    listed = listed || std::string(text).find("APIREG") != std::string::npos;
  }
  TQ_registration_free_info_list(count, list);
  EXPECT_TRUE(listed);

  ASSERT_EQ(TQ_registration_delete(c.c, "APIREG"), 0);
  // Unregistering leaves the table itself in place; it is deleted separately at the end.
  EXPECT_EQ(TQ_registration_get_info(c.c, "APIREG", again), TQ_TABLE_NOT_REGISTERED);
  EXPECT_EQ(TQ_registration_delete(c.c, "APIREG"), TQ_TABLE_NOT_REGISTERED);

  TQ_REGINFO* fresh = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&fresh), 0);
  // APIREG is no longer registered by now, yet the lookup into no object answers -189 and not "not
  // registered", so the missing object is noticed first.
  struct Case {
    const char* what;
    int rc;
    int got;
  } cases[] = {
      {"alter without an id", -219, TQ_registration_alter(c.c, fresh)},
      {"lookup of a quoted name", -322, TQ_registration_get_info(c.c, "A'B", again)},
      {"lookup into no object", -189, TQ_registration_get_info(c.c, "APIREG", nullptr)},
      {"id 0", -219, TQ_registration_get_info_by_id(c.c, 0, again)},
      {"unregister null", -65, TQ_registration_delete(c.c, nullptr)},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.rc) << k.what;
  // Each of the four objects made by TQ_reginfo_create is freed once, after its last use.
  TQ_reginfo_free(fresh);
  TQ_reginfo_free(again);
  TQ_reginfo_free(read);
  TQ_reginfo_free(reg);
  ASSERT_EQ(TQ_table_delete(c.c, "APIREG"), 0);
}

// A table whose application keeps its DDL: the lock is set only by a connection working as
// that application, and a connection that does not is refused every change of the table and
// its registration until the restriction goes.
TEST_F(VekapiRegistrations, AnApplicationLockKeepsTheTablesDdlToItsApplication) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  // Both connections log in as the same user, the table's owner, so the refusals below come from
  // the application ids and not from missing privileges.
  Connection c, other;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  ASSERT_EQ(other.open(listener.instance(), "vek", password()), 0) << other.error.message;
  const TQ_COLUMN_DEF columns[] = {column("OBJECTID", TQ_INTEGER, 10, 0)};
  ASSERT_EQ(TQ_table_create(c.c, "APIAPP", 1, columns, nullptr), 0);
  TQ_REGINFO* reg = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&reg), 0);
  ASSERT_EQ(TQ_reginfo_set_table_name(reg, "VEK.APIAPP"), 0);
  ASSERT_EQ(TQ_registration_create(c.c, reg), 0);
  // Reads the stored registration back into reg, so the alters that follow send it complete with
  // only the application part changed.
  ASSERT_EQ(TQ_registration_get_info(c.c, "APIAPP", reg), 0);
  // The arguments after the object are the application id, the DDL restriction and the DML
  // restriction, in the order the getter returns them below.
  ASSERT_EQ(TQ_reginfo_set_application_id(reg, 1001, 1, 0), 0);
  EXPECT_EQ(TQ_registration_alter(c.c, reg), TQ_NOT_OBJECT_APPLICATION)
      << "the connection does not work as the application";
  const int32_t strativa = 1001, internal = 999;
  ASSERT_EQ(TQ_connection_set_application_ids(c.c, &strativa, 1), 0);
  // The same object that was just refused now goes through; only the connection's application ids
  // have changed.
  ASSERT_EQ(TQ_registration_alter(c.c, reg), 0);

  TQ_REGINFO* seen = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&seen), 0);
  // The lock does not stop reading: the other connection may still look the registration up.
  ASSERT_EQ(TQ_registration_get_info(other.c, "APIAPP", seen), 0);
  int32_t id = 0, ddl = 0, dml = 0;
  ASSERT_EQ(TQ_reginfo_get_application_id(seen, &id, &ddl, &dml), 0);
  EXPECT_EQ(id, 1001);
  EXPECT_EQ(ddl, 1);
  EXPECT_EQ(dml, 0);

  // Returns nothing, so ASSERT can be used inside, though it leaves only the lambda and not the
  // test. It runs twice, and the trace text tells the two runs apart in a failure.
  const auto refusals = [&](const char* when) {
    SCOPED_TRACE(when);
    // Gives the alter below a real change to make, so its refusal is not that of an unchanged
    // registration.
    ASSERT_EQ(TQ_reginfo_set_description(seen, "changed"), 0);
    struct Case {
      const char* what;
      int got;
    } cases[] = {
        {"truncate", TQ_table_truncate(other.c, "APIAPP")},
        {"rename", TQ_table_rename(other.c, "APIAPP", "APIAPP2")},
        {"delete", TQ_table_delete(other.c, "APIAPP")},
        {"alter the registration", TQ_registration_alter(other.c, seen)},
        {"unregister", TQ_registration_delete(other.c, "APIAPP")},
    };
    for (const auto& k : cases) EXPECT_EQ(k.got, TQ_NOT_OBJECT_APPLICATION) << k.what;
  };
  refusals("a connection without application ids");
  // Having some application id is not enough: 999 is set, and everything must still be refused
  // because the table belongs to 1001.
  ASSERT_EQ(TQ_connection_set_application_ids(other.c, &internal, 1), 0);
  refusals("a connection of another application");
  // Also shows that the refused renames and deletes had no effect, as the table is still there
  // under its old name.
  ASSERT_EQ(TQ_table_truncate(c.c, "APIAPP"), 0) << "the application's own connection";

  // The restriction lifted by the application; the id stays and others may change the table.
  ASSERT_EQ(TQ_reginfo_set_application_id(reg, 1001, 0, 0), 0);
  ASSERT_EQ(TQ_registration_alter(c.c, reg), 0);
  // other still works as 999, so this success comes from the lifted restriction and not from a
  // change of ids.
  ASSERT_EQ(TQ_table_truncate(other.c, "APIAPP"), 0);
  // Reads the registration again so that seen matches what is stored, dropping the description set
  // during the refusals. The alter that follows therefore leaves the application part as it is.
  ASSERT_EQ(TQ_registration_get_info(other.c, "APIAPP", seen), 0);
  ASSERT_EQ(TQ_reginfo_get_application_id(seen, &id, &ddl, &dml), 0);
  EXPECT_EQ(id, 1001);
  EXPECT_EQ(ddl + dml, 0);
  EXPECT_EQ(TQ_registration_alter(other.c, seen), 0) << "the application part unchanged";
  // Only the id changes, from 1001 to 1. The restriction is already off, yet the change is refused
  // to a connection that does not work as 1001.
  ASSERT_EQ(TQ_reginfo_set_application_id(seen, 1, 0, 0), 0);
  EXPECT_EQ(TQ_registration_alter(other.c, seen), TQ_NOT_OBJECT_APPLICATION)
      << "only the application gives its table up";

  TQ_reginfo_free(seen);
  TQ_reginfo_free(reg);
  // Run by the other connection, which can do this only because the restriction has been lifted.
  ASSERT_EQ(TQ_registration_delete(other.c, "APIAPP"), 0);
  ASSERT_EQ(TQ_table_delete(other.c, "APIAPP"), 0);
}

// A versioned table: its edit states, its multiversion view, and a truncate that empties
// the adds and deletes tables too.
TEST_F(VekapiRegistrations, VersionedTablesEditStatesViewsAndTruncate) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  const TQ_COLUMN_DEF columns[] = {column("OBJECTID", TQ_INTEGER, 10, 0),
                                   column("NAME", TQ_STRING, 20, 1)};
  ASSERT_EQ(TQ_table_create(c.c, "APIMV", 2, columns, nullptr), 0);
  TQ_REGINFO* reg = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&reg), 0);
  ASSERT_EQ(TQ_reginfo_set_table_name(reg, "VEK.APIMV"), 0);
  ASSERT_EQ(TQ_reginfo_set_rowid_column(reg, "OBJECTID", TQ_REGINFO_ROWID_VEK), 0);
  ASSERT_EQ(TQ_reginfo_set_multiversion(reg, 1), 0);
  ASSERT_EQ(TQ_registration_create(c.c, reg), 0);
  int32_t id = 0;
  // The id is needed to name the side tables: for an id of 12, the adds table is VEK.A12 and the
  // deletes table VEK.D12.
  ASSERT_EQ(TQ_reginfo_get_id(reg, &id), 0);

  TQ_STATEINFO** states = nullptr;
  int32_t count = -1;
  {
    // The result is kept so that the extended error can be fetched from the same connection before
    // the assertion prints it.
    int rc = TQ_table_get_mvedit_states(c.c, "APIMV", &states, &count);
    TQ_ERROR e{};
    TQ_connection_get_ext_error(c.c, &e);
    ASSERT_EQ(rc, 0) << e.message << " | " << e.message2;
  }
  EXPECT_EQ(count, 0) << "no state has edits yet";
  // With no states there are no elements to release, only the array, and free accepts null as
  // well.
  std::free(states);
  // Rows in the adds and deletes tables of a state: the table has edits there.
  const std::string adds = "VEK.A" + std::to_string(id), deletes = "VEK.D" + std::to_string(id);
  // Row 7 is added in state 0, and the next insert marks the same row as deleted in the same
  // state. Two edit rows in two tables must therefore give a single state.
  ASSERT_TRUE(run_sql("INSERT INTO " + adds + " (objectid, name, vek_state_id) VALUES (7, 'a', 0)"));
  ASSERT_TRUE(run_sql("INSERT INTO " + deletes +
                      " (vek_state_id, vek_deletes_row_id, deleted_at) VALUES (0, 7, 0)"));
  ASSERT_EQ(TQ_table_get_mvedit_states(c.c, "APIMV", &states, &count), 0);
  ASSERT_EQ(count, 1) << "one state, named once for its add and its delete";
  EXPECT_EQ(states[0]->state_id, 0);
  // The caller owns three levels. Each lineage is freed before the state that points to it, and
  // the array goes last.
  for (int32_t k = 0; k < count; ++k) {
    std::free(states[k]->lineage);
    std::free(states[k]);
  }
  std::free(states);

  ASSERT_EQ(TQ_table_create_mv_view(c.c, "APIMV", "APIMV_MV"), 0);
  TQ_REGINFO* read = nullptr;
  ASSERT_EQ(TQ_reginfo_create(&read), 0);
  ASSERT_EQ(TQ_registration_get_info(c.c, "APIMV", read), 0);
  EXPECT_STREQ(read->imv_view_name, "APIMV_MV");
  // The view is removed by the name of its table, and the next lookup must find the view name in
  // the registration empty again.
  ASSERT_EQ(TQ_table_delete_mv_view(c.c, "APIMV"), 0);
  ASSERT_EQ(TQ_registration_get_info(c.c, "APIMV", read), 0);
  EXPECT_STREQ(read->imv_view_name, "");

  ASSERT_EQ(TQ_table_truncate(c.c, "APIMV"), 0);
  ASSERT_EQ(TQ_table_get_mvedit_states(c.c, "APIMV", &states, &count), 0);
  EXPECT_EQ(count, 0) << "the adds and deletes went with the table's rows";
  std::free(states);

  // Versioning switched off and on again through alter: the tables go and come back.
  ASSERT_EQ(TQ_registration_get_info(c.c, "APIMV", read), 0);
  ASSERT_EQ(TQ_reginfo_set_multiversion(read, 0), 0);
  ASSERT_EQ(TQ_registration_alter(c.c, read), 0);
  // The table is still registered but no longer versioned, and the code is -178, not the -220 a
  // table that was never registered gets.
  EXPECT_EQ(TQ_table_get_mvedit_states(c.c, "APIMV", &states, &count), -178);
  // substr(4) cuts off the four characters of "VEK.", so "VEK.A12" becomes "A12" and is qualified
  // again in lower case. The query must fail because the table is gone.
  EXPECT_FALSE(vek::test::Database::get().super("SELECT 1 FROM vek." + adds.substr(4)).ok);
  ASSERT_EQ(TQ_reginfo_set_multiversion(read, 1), 0);
  ASSERT_EQ(TQ_registration_alter(c.c, read), 0);
  // The query works again and finds nothing: the side tables come back empty.
  ASSERT_EQ(TQ_table_get_mvedit_states(c.c, "APIMV", &states, &count), 0);
  EXPECT_EQ(count, 0);
  std::free(states);

  TQ_reginfo_free(read);
  TQ_reginfo_free(reg);
  // Unregistered while versioning is on, so the adds table is there until this call and the check
  // below shows that it goes with it.
  ASSERT_EQ(TQ_registration_delete(c.c, "APIMV"), 0);
  EXPECT_FALSE(vek::test::Database::get().super("SELECT 1 FROM " + adds).ok)
      << "the adds table goes with the registration";
  ASSERT_EQ(TQ_table_delete(c.c, "APIMV"), 0);
}

}  // namespace

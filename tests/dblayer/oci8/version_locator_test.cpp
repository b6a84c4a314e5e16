// Locators: written through the stored package, read by plain and owner-qualified name, by
// id and by condition, package errors mapped, and deleted with the tables that lose their
// last locator reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "tests/support/db_host.h"
#include "vek/db_instance.h"
#include "vek/db_locator.h"
#include "vek/db_registry.h"
#include "vek/vek_codes.h"

namespace {

using vek::test::exec;

// Runs the locator calls against a real database session: insert, the three ways of reading,
// update of an absent row, delete, and the removal of a table's tie to a locator. SetUp prepares
// the instance and clears the id ranges this suite owns, 901 to 909 for locators and 9100 to 9199
// for metadata records. The single test is one long sequence in which later steps use the rows of
// earlier ones, so its blocks cannot be reordered. Ties between tables and locators are plain
// metadata rows, written directly by tie().
class Locators : public vek::test::HomeSessionTest {
 protected:
  void SetUp() override {
    HomeSessionTest::SetUp();
    // A function-local static makes the instance once per process, with the session of the first
    // test; a failure is remembered too and stops later tests in the same way.
    static const bool ready = vek::test::make_instance(s());
    ASSERT_TRUE(ready);
    // A run that stopped at a failed ASSERT never reached its own cleanup, so leftovers go first.
    // The second statement carries the commit for both.
    exec(s(), "DELETE FROM vek.metadata WHERE record_id BETWEEN 9100 AND 9199");
    exec(s(), "DELETE FROM vek.locators WHERE locator_id BETWEEN 901 AND 909", DB_EXEC_COMMIT);
  }
  static TQ_LOCATORINFO locator(int32_t id, const char* name) {
    TQ_LOCATORINFO l{};
    l.locator_id = id;
    vek::db::store(l.name, sizeof l.name, name);
    // Stored in lower case on purpose: the test expects the owner back as "VEK".
    vek::db::store(l.owner, sizeof l.owner, "vek");
    vek::db::store(l.category, sizeof l.category, "file");
    l.type = 1;
    return l;
  }
  // A table's tie to a locator, as the registry keeps it.
  void tie(int32_t record, const char* table, int32_t locator_id) {
    // The locator id goes in as text, since prop_value holds any property's value; the property
    // name 'Locator ID' is what marks the row as a tie.
    ASSERT_EQ(exec(s(), "INSERT INTO vek.metadata (record_id, object_name, object_owner, "
                        "object_type, class_name, property, prop_value, creation_date) VALUES (" +
                            std::to_string(record) + ", '" + table +
                            "', 'VEK', 1, 'VEK internal', 'Locator ID', '" +
                            std::to_string(locator_id) + "', SYSDATE)"),
              0);
  }
};
VEK_DATABASE_SUITE(Locators);

TEST_F(Locators, WrittenReadListedAndDeleted) {
  // One with two properties (the second value empty, kept as NULL), one with none.
  TQ_LOCATORINFO roads = locator(901, "roads");
  vek::db::store(roads.description, sizeof roads.description, "the roads");
  roads.property_count = 2;
  // The record ids lie inside 9100 to 9199, so the cleanup by range finds them.
  int32_t ids[] = {9101, 9102};
  char p1[] = "path", p2[] = "mode", v1[] = "/data/roads", v2[] = "";
  char* names[] = {p1, p2};
  char* values[] = {v1, v2};
  ASSERT_EQ(DB_sp_veklocators_def_insert(s(), &roads, ids, names, values), 0)
      << s()->xerr.message << " " << s()->xerr.message2;
  TQ_LOCATORINFO bare = locator(902, "it's bare");
  ASSERT_EQ(DB_sp_veklocators_def_insert(s(), &bare, nullptr, nullptr, nullptr), 0)
      << s()->xerr.message2;
  // Committed here, so the ROLLBACK near the end leaves these locators alone and the closing
  // DELETE has to remove them.
  ASSERT_EQ(exec(s(), "COMMIT"), 0);

  struct Case {
    const char* name;
    int rc;
    int32_t id;
    int32_t properties;
  };
  const Case cases[] = {
      {"roads", 0, 901, 2},          // the session user's
      {"vek.roads", 0, 901, 2},      // owner upper-cased
      {"VEK.it's bare", 0, 902, 0},  // a quote in the name
      {"ROADS", TQ_LOCATOR_NOEXIST, 0, 0},
      {"other.roads", TQ_LOCATOR_NOEXIST, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQ_LOCATORINFO got{};
    EXPECT_EQ(DB_locator_get_info(s(), c.name, &got), c.rc) << s()->xerr.message;
    EXPECT_EQ(got.locator_id, c.id);
    EXPECT_EQ(got.property_count, c.properties);
    if (c.properties == 0) {
      EXPECT_EQ(got.property_names, nullptr);
    }
    // Two frees release everything the lookup handed out: the names and the values each come as
    // one block, with no free per string. With no properties the pointers are null, which free
    // accepts.
    std::free(got.property_names);
    std::free(got.property_values);
  }
  TQ_LOCATORINFO got{};
  ASSERT_EQ(DB_locator_get_info_by_id(s(), 901, &got), 0);
  EXPECT_STREQ(got.owner, "VEK");
  EXPECT_STREQ(got.description, "the roads");
  ASSERT_EQ(got.property_count, 2);
  EXPECT_STREQ(got.property_names[0], "path");
  EXPECT_STREQ(got.property_values[0], "/data/roads");
  EXPECT_STREQ(got.property_values[1], "");
  std::free(got.property_names);
  std::free(got.property_values);
  // The arrays are already freed, and from here on got is passed only to lookups expected to find
  // nothing, so it is not freed again.
  EXPECT_EQ(DB_locator_get_info_by_id(s(), 909, &got), TQ_LOCATOR_NOEXIST);

  // Lists: with and without the word where alike; a condition must be one expression.
  for (const char* where : {"where l.locator_id IN (901, 902)", "l.locator_id IN (901, 902)"}) {
    SCOPED_TRACE(where);
    TQ_LOCATORINFO* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(DB_locator_get_info_list(s(), where, &list, &count), 0) << s()->xerr.message;
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].locator_id, 901);
    EXPECT_EQ(list[0].property_count, 2);
    EXPECT_EQ(list[1].locator_id, 902);
    EXPECT_EQ(list[1].property_count, 0);
    for (int i = 0; i < count; ++i) {
      std::free(list[i].property_names);
      std::free(list[i].property_values);
    }
    std::free(list);
  }
  TQ_LOCATORINFO* list = nullptr;
  int32_t count = 0;
  // Put between parentheses this text would read (1 = 1) OR (1 = 1), which balances but is two
  // expressions.
  EXPECT_EQ(DB_locator_get_info_list(s(), "1 = 1) OR (1 = 1", &list, &count), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(list, nullptr);

  // A package error keeps its own code: updating a locator that does not exist.
  TQ_LOCATORINFO missing = locator(903, "missing");
  EXPECT_EQ(DB_sp_veklocators_def_update(s(), &missing, nullptr, nullptr, nullptr),
            TQ_ROW_NOT_FOUND);
  // Zero, because the failure is the package's own and not an Oracle error number.
  EXPECT_EQ(s()->xerr.dbms_code, 0);
  EXPECT_STREQ(s()->xerr.message, "Error executing stored procedure vek.locator_util");

  // T1 is served by 901 and 902, T2 by 901 only: deleting 901 names T2's registration.
  for (const auto& [id, table] : {std::pair{9191, "LOC_T1"}, std::pair{9192, "LOC_T2"}}) {
    // Clears a registration left by an earlier run; the status is ignored because usually there is
    // none.
    DB_sp_registry_def_delete(s(), id);
    TQ_REGINFO reg{};
    reg.registration_id = id;
    vek::db::store(reg.owner, sizeof reg.owner, "VEK");
    vek::db::store(reg.table_name, sizeof reg.table_name, table);
    ASSERT_EQ(vek::test::make_table(s(), table, "a INTEGER"), 0);
    ASSERT_EQ(DB_sp_registry_def_insert(s(), &reg), 0) << s()->xerr.message;
  }
  tie(9111, "LOC_T1", 901);
  tie(9112, "LOC_T1", 902);
  tie(9113, "LOC_T2", 901);
  int32_t* lost = nullptr;
  int32_t lost_count = 0;
  ASSERT_EQ(DB_sp_veklocators_def_delete(s(), 901, &lost, &lost_count), 0) << s()->xerr.message;
  // LOC_T1 still has its tie to 902, so only LOC_T2 counts as left without a locator.
  ASSERT_EQ(lost_count, 1);
  EXPECT_EQ(lost[0], 9192);
  std::free(lost);
  EXPECT_EQ(DB_locator_get_info_by_id(s(), 901, &got), TQ_LOCATOR_NOEXIST);
  // T1's tie to 902 removed: it still has its tie to 901, then none.
  TQ_REGINFO t1{};
  t1.registration_id = 9191;
  vek::db::store(t1.owner, sizeof t1.owner, "VEK");
  vek::db::store(t1.table_name, sizeof t1.table_name, "LOC_T1");
  // Starts at -1 so that both the 0 and the 1 expected below must have been written by the call.
  int32_t none = -1;
  ASSERT_EQ(DB_registered_table_delete_locator(s(), &t1, 902, &none), 0) << s()->xerr.message;
  EXPECT_EQ(none, 0);
  ASSERT_EQ(DB_registered_table_delete_locator(s(), &t1, 901, &none), 0) << s()->xerr.message;
  EXPECT_EQ(none, 1);
  exec(s(), "ROLLBACK");
  // These deletes come after the ROLLBACK, which would otherwise undo them, and before the last
  // statement, whose commit makes them last.
  for (int32_t id : {9191, 9192}) DB_sp_registry_def_delete(s(), id);
  exec(s(), "DELETE FROM vek.metadata WHERE record_id BETWEEN 9100 AND 9199");
  exec(s(), "DELETE FROM vek.locators WHERE locator_id BETWEEN 901 AND 909", DB_EXEC_COMMIT);
}

}  // namespace

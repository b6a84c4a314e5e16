// Streams of a versioned table through the client API against a real listener: the table
// is made and versioned beforehand through the library, its rows written and read through
// the stream's states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "tests/dblayer/oci8/mvtable_fixture.h"
#include "tests/outside/vekapi/vekapi_fixture.h"
#include "tests/support/db_host.h"
#include "tests/support/test_support.h"
#include "vek/db_mvtable.h"
#include "vek/db_registry.h"
#include "vek/vek_codes.h"

namespace {

using namespace vek::test::api;
using VekapiVersionedStreams = vek::test::wire::Instance;
VEK_DATABASE_SUITE(VekapiVersionedStreams);

struct Stream {
  TQ_STREAM* s = nullptr;
  explicit Stream(TQ_CONNECTION* c) { EXPECT_EQ(TQ_stream_create(c, &s), 0); }
  ~Stream() { TQ_stream_free(s); }
};

// Rows of a versioned table through a stream's states: an insert in a child state, updates
// of rows named at each execute (any order, and ascending), and the state's own changes
// given up or made equivalent, each read back in the states.
TEST_F(VekapiVersionedStreams, VersionedRowsAreWrittenAndReadInTheStreamsState) {
  setenv("VEKEQUIVS", "1", 1);
  vek::test::SessionPtr lib = vek::test::open_owner_session();
  ASSERT_TRUE(lib);
  DB_SESSION* s = lib.get();
  const char* table = "API_MV";
  for (const char* t : {"A9481", "D9481", "E9481"})
    vek::test::exec(s, std::string("DROP TABLE ") + t, DB_EXEC_DDL);
  ASSERT_EQ(vek::test::make_table(s, table, "r INTEGER NOT NULL, v INTEGER"), 0);
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(vek::test::exec(s, "INSERT INTO API_MV VALUES (" + std::to_string(i) + ", " +
                                     std::to_string(10 * i) + ")"),
              0);
  TQ_REGINFO reg{};
  std::memcpy(reg.tag, "ReG", 4);
  reg.registration_id = 9481;
  std::strcpy(reg.owner, "VEK");
  std::strcpy(reg.table_name, table);
  std::strcpy(reg.rowid_column, "R");
  reg.object_flags = TQ_REG_ROWID_COLUMN;
  reg.minimum_id = 1;
  DB_sp_registry_def_delete(s, reg.registration_id);
  ASSERT_EQ(DB_sp_registry_def_insert(s, &reg), 0) << s->xerr.message;
  ASSERT_EQ(DB_registered_table_multiversion(s, &reg, 1), 0) << s->xerr.message;
  reg.object_flags |= TQ_REG_MULTIVERSION;
  ASSERT_EQ(DB_sp_registry_def_update(s, &reg), 0) << s->xerr.message;
  const int32_t base = vek::test::mvtable::child(s, 0);
  const int32_t state = vek::test::mvtable::child(s, 0);
  ASSERT_EQ(vek::test::exec(s, "COMMIT"), 0);

  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Connection c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.error.message;
  char kR[] = "R", kV[] = "V";
  char* both[2] = {kR, kV};
  char* value_only[1] = {kV};
  // r -> v as a state sees the table.
  auto rows_in = [&](int32_t id) {
    std::map<int32_t, int32_t> got;
    Stream st(c.c);
    EXPECT_EQ(TQ_stream_set_state(st.s, id, -1, 0), 0);
    std::string name = table;
    char* tables[1] = {name.data()};
    TQ_SQL_CONSTRUCT construct{1, tables, nullptr};
    EXPECT_EQ(TQ_stream_query(st.s, 2, both, &construct), 0);
    EXPECT_EQ(TQ_stream_execute(st.s), 0);
    while (TQ_stream_fetch(st.s) == 0) {
      int32_t r = 0, v = 0;
      EXPECT_EQ(TQ_stream_get_integer(st.s, 1, &r), 0);
      EXPECT_EQ(TQ_stream_get_integer(st.s, 2, &v), 0);
      got[r] = v;
    }
    return got;
  };
  const std::map<int32_t, int32_t> original{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}};

  Stream st(c.c);
  ASSERT_EQ(TQ_stream_set_state(st.s, state, -1, 0), 0);
  ASSERT_EQ(TQ_stream_insert_table(st.s, table, 2, both), 0);
  const int32_t six = 6, sixty = 60;
  ASSERT_EQ(TQ_stream_set_integer(st.s, 1, &six), 0);
  ASSERT_EQ(TQ_stream_set_integer(st.s, 2, &sixty), 0);
  ASSERT_EQ(TQ_stream_execute(st.s), 0);
  ASSERT_EQ(TQ_stream_close(st.s, 1), 0);

  // Rows named by the caller's row id at each execute.
  int32_t row = 0, value = 0;
  int16_t indicator = TQS_INDICATOR_VALUE;
  ASSERT_EQ(TQ_stream_update_row(st.s, table, &row, 1, value_only), 0);
  EXPECT_EQ(TQ_stream_bind_input_column(st.s, 2, &row, &indicator), TQ_INVALID_ARGUMENT)
      << "the row id is not bindable";
  ASSERT_EQ(TQ_stream_bind_input_column(st.s, 1, &value, &indicator), 0);
  for (const auto& [r, v] : {std::pair{3, 333}, std::pair{1, 111}}) {
    row = r;
    value = v;
    ASSERT_EQ(TQ_stream_execute(st.s), 0) << r;
  }
  row = 0;
  EXPECT_EQ(TQ_stream_execute(st.s), TQ_INVALID_ARGUMENT) << "a row id of 0";
  ASSERT_EQ(TQ_stream_close(st.s, 1), 0);

  // The ids' rows in ascending order, whatever order they are given in.
  const int32_t ids[2] = {5, 4};
  ASSERT_EQ(TQ_stream_update_ordered(st.s, table, &row, ids, 2, 1, value_only), 0);
  ASSERT_EQ(TQ_stream_bind_input_column(st.s, 1, &value, &indicator), 0);
  for (const auto& [r, v] : {std::pair{4, 444}, std::pair{5, 555}}) {
    row = r;
    value = v;
    ASSERT_EQ(TQ_stream_execute(st.s), 0) << r;
  }
  ASSERT_EQ(TQ_stream_close(st.s, 1), 0);

  EXPECT_EQ(rows_in(0), original) << "the base state keeps its rows";
  const std::map<int32_t, int32_t> changed{{1, 111}, {2, 20}, {3, 333}, {4, 444}, {5, 555},
                                           {6, 60}};
  EXPECT_EQ(rows_in(state), changed);

  // Against a second state: rows 1 and 6 given up, row 2 made equivalent and back.
  ASSERT_EQ(TQ_stream_set_state(st.s, state, base, 1), 0);
  const int32_t given_up[2] = {1, 6}, two[1] = {2};
  ASSERT_EQ(TQ_stream_restore_rows(st.s, table, given_up, 2), 0);
  const std::string equivalences = "SELECT COUNT(*) FROM E9481 WHERE vek_row_id = 2";
  ASSERT_EQ(TQ_stream_equivalence_rows(st.s, table, two, 1, 1), 0);
  EXPECT_EQ(vek::test::mvtable::number(s, equivalences), 2);
  ASSERT_EQ(TQ_stream_unequivalence_rows(st.s, table, two, 1, 1), 0);
  EXPECT_EQ(vek::test::mvtable::number(s, equivalences), 0);
  ASSERT_EQ(TQ_stream_copy_state_rows(st.s, table, two, 1), 0);
  auto expected = changed;
  expected[1] = 10;
  expected.erase(6);
  EXPECT_EQ(rows_in(state), expected);
  const int32_t zero[1] = {0};
  EXPECT_EQ(TQ_stream_copy_state_rows(st.s, table, zero, 1), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQ_stream_restore_rows(st.s, nullptr, two, 1), TQ_NULL_ARGUMENT);
  ASSERT_EQ(DB_registered_table_multiversion(s, &reg, 0), 0) << s->xerr.message;
  unsetenv("VEKEQUIVS");
}

}  // namespace

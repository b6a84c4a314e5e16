// LOB locators and reads through a statement context, the rollback segment in force and
// object indicators.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dblayer/oci8/db_sda.h"
#include "dblayer/oci8/db_session.h"
#include "tests/support/test_support.h"
#include "vek/db_session.h"

namespace {

using vek::test::Database;

int ok_process_info(void*, void*) { return 0; }
int ok_process_lookup(void*, int32_t, void*) { return 0; }
int ok_registration(void*, const char*, void*) { return 0; }
int ok_registration_by_id(void*, int32_t, void*) { return 0; }
void ok_rollback(void*) {}

struct Closer {
  void operator()(DB_SESSION* s) const { DB_instance_close(s); }
};

std::unique_ptr<DB_SESSION, Closer> open_owner() {
  DB_HOST_CONFIG config{};
  config.process_info_callback = ok_process_info;
  config.process_lookup_callback = ok_process_lookup;
  config.registration_callback = ok_registration;
  config.registration_by_id_callback = ok_registration_by_id;
  config.rollback_callback = ok_rollback;
  DB_SESSION* s = nullptr;
  EXPECT_EQ(DB_instance_open_as_dba(Database::get().owner_password().c_str(), &config, &s), 0);
  return std::unique_ptr<DB_SESSION, Closer>(s);
}

TEST(Lob, StreamingReadDeliversBufferSizedPieces) {
  auto s = open_owner();
  ASSERT_TRUE(s);
  db_sda_execute_immediate(s.get(), "DROP TABLE lob_t", 0, DB_EXEC_DDL);
  ASSERT_EQ(db_sda_execute_immediate(s.get(), "CREATE TABLE lob_t (id INTEGER, b BLOB)", 1,
                                     DB_EXEC_DDL),
            0);
  ASSERT_EQ(db_sda_execute_immediate(
                s.get(), "INSERT INTO lob_t VALUES (1, HEXTORAW('00010203040506070809'))", 1,
                DB_EXEC_COMMIT),
            0);

  OCILobLocator** locators = nullptr;
  ASSERT_EQ(db_lob_locators_alloc(s.get(), &locators, 1), 0);
  DB_SDA sda;
  db_sda_init(s.get(), &sda);
  sda.define_slots = 1;
  ASSERT_EQ(db_sda_prepare_stmt(&sda, "SELECT b FROM lob_t WHERE id = 1"), 0);
  ASSERT_EQ(db_sda_define_by_pos(&sda, 1, &locators[0], 0, SQLT_BLOB, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(db_sda_execute(&sda, 1), 0);
  uint32_t length = 0;
  ASSERT_EQ(db_lob_get_length(s.get(), locators[0], &length), 0);
  EXPECT_EQ(length, 10u);

  // Ten bytes through a buffer of four: two full pieces, then a half one.
  std::vector<unsigned char> data;
  unsigned char buffer[4];
  uint32_t amount = 0;
  std::vector<std::pair<int, uint32_t>> pieces;
  for (int call = 0; call < 5; ++call) {
    const int rc = db_sda_lob_read(&sda, locators[0], buffer, sizeof buffer, 1, &amount);
    pieces.emplace_back(rc, amount);
    data.insert(data.end(), buffer, buffer + amount);
    if (rc != 99) break;
  }
  EXPECT_EQ(pieces, (std::vector<std::pair<int, uint32_t>>{{99, 4}, {99, 4}, {0, 2}}));
  EXPECT_EQ(data, (std::vector<unsigned char>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // A read with an amount reads up to the buffer from the offset.
  amount = 1;
  ASSERT_EQ(db_sda_lob_read(&sda, locators[0], buffer, sizeof buffer, 5, &amount), 0);
  EXPECT_EQ(amount, 4u);
  EXPECT_EQ(buffer[0], 4);

  db_sda_free(&sda);
  EXPECT_EQ(db_lob_locators_free(locators, 1), 0);
  EXPECT_EQ(db_lob_locators_free(nullptr, 3), 0);
}

TEST(RollbackSegment, InForceAfterEveryEndOfTransaction) {
  auto s = open_owner();
  ASSERT_TRUE(s);
  db_sda_execute_immediate(s.get(), "DROP TABLE rbs_t", 0, DB_EXEC_DDL);
  ASSERT_EQ(db_sda_execute_immediate(s.get(), "CREATE TABLE rbs_t (a INTEGER)", 1, DB_EXEC_DDL),
            0);
  // No segment in force: nothing is issued and nothing can fail.
  EXPECT_EQ(db_use_rollback_segment(s.get()), 0);
  EXPECT_EQ(db_set_rollback_segment(s.get(), "rbs_big", 1), 0);
  EXPECT_EQ(s->rollback_segment_set, 1);
  EXPECT_STREQ(s->rollback_segment, "rbs_big");
  // The end of a transaction issues it again, so a later issue finds it begun already.
  ASSERT_EQ(db_sda_execute_immediate(s.get(), "INSERT INTO rbs_t VALUES (1)", 1,
                                     DB_EXEC_NORMAL),
            0);
  EXPECT_EQ(db_use_rollback_segment(s.get()), -68);
  ASSERT_EQ(db_commit(s.get()), 0);
  EXPECT_EQ(db_set_rollback_segment(s.get(), "", 0), 0);
  EXPECT_EQ(s->rollback_segment_set, 0);
  // A name that is not a plain identifier never reaches the statement.
  EXPECT_EQ(db_set_rollback_segment(s.get(), "x; DROP TABLE y", 1), -66);
  EXPECT_EQ(s->rollback_segment_set, 0);
}

TEST(ObjectValues, OnlyMinusOneIsANullIndicator) {
  const struct {
    int16_t value;
    int expected;
  } cases[] = {{-1, 1}, {0, 0}, {-2, 0}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(db_is_null_indicator(&c.value), c.expected);
  }
  EXPECT_EQ(db_is_null_indicator(nullptr), 0);
}

}  // namespace

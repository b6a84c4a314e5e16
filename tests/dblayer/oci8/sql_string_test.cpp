// SQL text buffer: growth in 2048-byte steps, the fixed buffer's -250, line breaks.
#include "dblayer/oci8/core/sql_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_support.h"
#include "vek/vek_codes.h"

namespace {

// Checks the append, list, line-break and free routines of the SQL text buffer on both kinds of
// storage: a block the buffer grows itself and an array the caller lends it. Growable buffers
// start from sql_string_init, which also takes the pretty flag from the environment; the fixed
// ones are filled in field by field, so their tests do not depend on it. Length leaves out the
// terminating zero but capacity has to cover it, and most of the expected numbers turn on that one
// byte.
SQL_STRING growable() {
  SQL_STRING s;
  sql_string_init(&s);
  return s;
}

TEST(SqlString, GrowsInStepsOf2048WithRoomForTheTerminator) {
  SQL_STRING s = growable();
  vek::db::SqlStringGuard guard(s);
  EXPECT_EQ(s.text, nullptr);
  EXPECT_EQ(s.capacity, 0u);
  ASSERT_EQ(sql_string_append(&s, "abc"), 0);
  EXPECT_EQ(s.capacity, 2048u);
  EXPECT_EQ(s.length, 3u);
  EXPECT_STREQ(s.text, "abc");

  struct Step {
    size_t add;
    uint32_t length;
    uint32_t capacity;
  };
  // From length 3: to 2047 in all the capacity holds; one more grows it.
  const Step steps[] = {{2044, 2047, 2048},
                        {1, 2048, 4096},
                        {2047, 4095, 4096},
                        {1, 4096, 6144},
                        {10000, 14096, 14336}};
  std::string expected = "abc";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.length);
    const std::string text(step.add, 'x');
    const char* before = s.text;
    const uint32_t old_capacity = s.capacity;
    ASSERT_EQ(sql_string_append(&s, text.c_str()), 0);
    expected += text;
    EXPECT_EQ(s.length, step.length);
    EXPECT_EQ(s.capacity, step.capacity);
    if (old_capacity == step.capacity) {
      EXPECT_EQ(s.text, before);  // no move while it fits
    }
    EXPECT_EQ(std::string(s.text), expected);
  }
}

TEST(SqlString, FixedBufferRefusesWhatDoesNotFitAndKeepsItsText) {
  struct Case {
    const char* held;
    const char* text;
    int expected;
  };
  // Capacity 10 holds nine characters and the zero: 5 + 4 fits exactly, while 5 + 5 and 9 + 1 each
  // need 11 bytes.
  const Case cases[] = {
      {"123456789", "a", TQ_TEXT_BUFFER_TOO_SMALL},
      {"12345", "abcd", 0},
      {"12345", "abcde", TQ_TEXT_BUFFER_TOO_SMALL},
      {"123456789", "", 0},  // empty text: accepted, nothing changes
      {"123456789", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " + " + (c.text ? c.text : "(null)"));
    char storage[10] = {};
    std::string(c.held).copy(storage, sizeof storage - 1);
    SQL_STRING s{storage, static_cast<uint32_t>(std::strlen(c.held)), 10, 0, 0, 0};
    EXPECT_EQ(sql_string_append(&s, c.text), c.expected);
    const std::string after = c.expected == 0 && c.text ? std::string(c.held) + c.text : c.held;
    EXPECT_EQ(std::string(storage), after);
    EXPECT_EQ(s.length, after.size());
    EXPECT_EQ(s.capacity, 10u);
  }
}

TEST(SqlString, UncheckedBufferStillNeverWritesPastItsCapacity) {
  char storage[8] = "1234";
  SQL_STRING s{storage, 4, 8, 0, 0, 1};
  // 4 + 4 characters and the zero make 9 bytes for a capacity of 8; with three characters the sum
  // is exactly 8.
  EXPECT_EQ(sql_string_append(&s, "5678"), TQ_TEXT_BUFFER_TOO_SMALL);
  EXPECT_STREQ(storage, "1234");
  EXPECT_EQ(sql_string_append(&s, "567"), 0);
  EXPECT_STREQ(storage, "1234567");
}

TEST(SqlString, ListEndsWithALineBreakOnlyWhenPrettyAndAllWentIn) {
  for (int pretty : {0, 1}) {
    SCOPED_TRACE(pretty);
    SQL_STRING s = growable();
    vek::db::SqlStringGuard guard(s);
    s.pretty = pretty;
    EXPECT_EQ(sql_string_append_list(&s, "SELECT ", "a", " FROM t", nullptr), 0);
    EXPECT_EQ(std::string(s.text), pretty ? "SELECT a FROM t\n" : "SELECT a FROM t");
  }
  char storage[10] = {};
  SQL_STRING fixed{storage, 0, 10, 0, 1, 0};
  // The second text would need 3 + 8 + 1 = 12 bytes. "l" alone would still have fitted, so its
  // absence shows that the list stops at the first failure.
  EXPECT_EQ(sql_string_append_list(&fixed, "abc", "defghijk", "l", nullptr),
            TQ_TEXT_BUFFER_TOO_SMALL);
  EXPECT_STREQ(storage, "abc");  // the third text and the line break never came
}

TEST(SqlString, PrettyFlagFollowsTheEnvironment) {
  {
    // An empty value still turns the flag on: being set is what counts.
    vek::test::ScopedEnv env("VEKPRETTYSQL", "");
    SQL_STRING s = growable();
    EXPECT_EQ(s.pretty, 1);
    EXPECT_EQ(s.growable, 1);
    EXPECT_EQ(sql_string_newline(&s), 0);
    EXPECT_STREQ(s.text, "\n");
    sql_string_free(&s);
    EXPECT_EQ(s.text, nullptr);
  }
  vek::test::ScopedEnv env("VEKPRETTYSQL", std::nullopt);
  SQL_STRING s = growable();
  EXPECT_EQ(s.pretty, 0);
  EXPECT_EQ(sql_string_newline(&s), 0);
  // Without the flag a line break adds nothing, not even a first block.
  EXPECT_EQ(s.text, nullptr);
}

}  // namespace

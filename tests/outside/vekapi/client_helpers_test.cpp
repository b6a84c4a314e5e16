// The client programs' helpers: settings from the environment and from an instance text's
// list, instance texts, and the password read without echo.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/outside/vekapi/vekapi_fixture.h"

namespace {

using vek::test::api::Setting;

// Room and failure rules for reading one setting into a fixed buffer: a found value returns 0,
// while a missing variable, a missing list entry or a value too long for the buffer returns
// non-zero.
TEST(VekapiHelpers, SettingsComeFromTheEnvironmentOrTheList) {
  char value[TQS_SETTING_ROOM];
  {
    Setting user("VEKAPI_TEST_USER", "scott");
    ASSERT_EQ(TQS_copy_env_var(value, "VEKAPI_TEST_USER"), 0);
    EXPECT_STREQ(value, "scott");
  }
  // The block above has ended, so its variable must be gone again. The buffer still held scott
  // from that read, so the empty text expected next shows that a failed read clears it.
  EXPECT_NE(TQS_copy_env_var(value, "VEKAPI_TEST_USER"), 0);
  EXPECT_STREQ(value, "");
  {
    // TQS_SETTING_ROOM characters plus the terminating zero need one byte more than value has, so
    // this is the shortest text that must be refused instead of cut.
    const std::string too_long(TQS_SETTING_ROOM, 'x');
    Setting user("VEKAPI_TEST_USER", too_long.c_str());
    EXPECT_NE(TQS_copy_env_var(value, "VEKAPI_TEST_USER"), 0) << "never past the room";
  }
  char a[] = "VEKUSER=alice", b[] = "VEKDATABASE=db1";
  char* list[] = {a, b};
  ASSERT_EQ(TQS_copy_env_var_from_list(value, "VEKDATABASE", 2, list), 0);
  EXPECT_STREQ(value, "db1");
  EXPECT_NE(TQS_copy_env_var_from_list(value, "VEKSERVER", 2, list), 0);
  // With a count of 0 the null list must not be read; the name is simply not found.
  EXPECT_NE(TQS_copy_env_var_from_list(value, "VEKUSER", 0, nullptr), 0);
}

TEST(VekapiHelpers, InstanceTextsSplitIntoKindInstanceAndSettings) {
  struct Case {
    const char* text;
    int rc;  // 0 or non-zero
    const char* kind;
    const char* instance;
    int count;
    int instance_kind;
  } cases[] = {
      {"kolv_vek", 0, "", "kolv_vek", 0, 0},
      {"port:5151", 0, "", "port:5151", 0, 0},
      {"oracle:kolv_vek", 0, "oracle", "kolv_vek", 0, 1},
      {"oracle:kolv_vek;VEKUSER=bob;VEKDATABASE=d", 0, "oracle", "kolv_vek", 2, 1},
      {"", 1, "", "", 0, 0},
      {"oracle:", 1, "", "", 0, 0},
      {"kolv_vek;NOEQUALS", 1, "", "", 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    char kind[TQS_SETTING_ROOM], server[TQS_SETTING_ROOM], instance[TQS_SETTING_ROOM],
        database[TQS_SETTING_ROOM];
    // Both start at -1, so an expected 0 proves that the parse wrote them.
    int32_t count = -1, instance_kind = -1;
    char** settings = nullptr;
    const int rc = TQS_parse_url_string(k.text, kind, server, instance, database, &count, &settings,
                                        &instance_kind, 0);
    // A refused text is judged by its return code alone; its outputs are neither read nor freed.
    if (k.rc != 0) {
      EXPECT_NE(rc, 0);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(kind, k.kind);
    EXPECT_STREQ(instance, k.instance);
    EXPECT_STREQ(server, "");
    EXPECT_EQ(count, k.count);
    EXPECT_EQ(instance_kind, k.instance_kind);
    if (count == 2) {
      char user[TQS_SETTING_ROOM];
      EXPECT_EQ(TQS_copy_env_var_from_list(user, "VEKUSER", count, settings), 0);
      EXPECT_STREQ(user, "bob");
    }
    // The caller owns the settings: each text is freed first, then the array that holds them.
    for (int32_t i = 0; i < count; ++i) std::free(settings[i]);
    std::free(settings);
  }
}

// The password from standard input when it is no terminal: one line, cut to the room.
TEST(VekapiHelpers, ThePasswordIsOneLineOfStandardInputCutToItsRoom) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // Standard input is swapped for the pipe, so the old descriptor is kept and put back before the
  // results are compared.
  const int saved = ::dup(0);
  // The two lines are 12 and 5 bytes, 17 with their newlines. Closing the write end afterwards
  // lets the third read meet the end of input instead of waiting.
  ASSERT_EQ(::write(pipe_ends[1], "s3cret-word\nnext\n", 17), 17);
  ::close(pipe_ends[1]);
  ::dup2(pipe_ends[0], 0);
  ::close(pipe_ends[0]);
  std::clearerr(stdin);
  // Eight bytes hold seven characters and the terminating zero, so s3cret-word is cut to s3cret-.
  // The remaining word must be thrown away with its newline, or the second call would return it
  // instead of next.
  char password[8];
  const int first = TQS_get_password(password, sizeof password);
  const std::string got = password;
  char next[32];
  const int second = TQS_get_password(next, sizeof next);
  const std::string then = next;
  const int third = TQS_get_password(next, sizeof next);
  ::dup2(saved, 0);
  ::close(saved);
  std::clearerr(stdin);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(got, "s3cret-");
  EXPECT_EQ(second, 0);
  EXPECT_EQ(then, "next");
  EXPECT_NE(third, 0) << "nothing left to read";
  EXPECT_NE(TQS_get_password(nullptr, 8), 0);
}

}  // namespace

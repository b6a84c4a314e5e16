// Debug echo: silent without VEKVERBOSE, written and flushed with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"
#include "vek/tqs_debug.h"

namespace {

std::string echo_with(const char* verbose) {
  vek::test::ScopedEnv env("VEKVERBOSE",
                           verbose == nullptr ? std::nullopt : std::optional<std::string>(verbose));
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  EXPECT_EQ(TQS_print_debug(stream, "VEK_Oracle Error: %d\n%s\n", 942, "ORA-00942"), 0);
  // Flushed by the call itself: the text is visible before the stream is closed.
  std::string seen(text == nullptr ? "" : text, size);
  std::fclose(stream);
  std::free(text);
  return seen;
}

TEST(DebugEcho, WritesOnlyWhileVerboseIsSetEvenEmpty) {
  EXPECT_EQ(echo_with(nullptr), "");
  EXPECT_EQ(echo_with(""), "VEK_Oracle Error: 942\nORA-00942\n");
  EXPECT_EQ(echo_with("1"), "VEK_Oracle Error: 942\nORA-00942\n");
}

}  // namespace

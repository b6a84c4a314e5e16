// The path rule: '/' written, '/' and '\\' recognised.
#include "base/system/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "vek/tqs_path.h"

namespace {

TEST(Paths, PathcatAddsOneSeparatorOnlyWhenNeeded) {
  struct Case {
    const char* directory;
    const char* component;
    const char* expected;
  };
  // Either separator at the end of the directory counts, so "c:\\dir\\" gains nothing, while
  // "c:\\dir" gets a '/'. An empty component still adds the separator: "/opt" becomes "/opt/".
  const Case cases[] = {
      {"c:\\dir", "etc", "c:\\dir/etc"},
      {"c:\\dir\\", "etc", "c:\\dir\\etc"},
      {"/opt/vek", "etc", "/opt/vek/etc"},
      {"/opt/vek/", "etc", "/opt/vek/etc"},
      {"/", "etc", "/etc"},
      {"", "etc", "etc"},  // empty: relative, not the root
      {"/opt", "", "/opt/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " + " + c.component);
    char buffer[64] = {};
    // std::string::copy writes no terminator; the zeroed buffer and the byte held back supply it.
    std::string(c.directory).copy(buffer, sizeof buffer - 1);
    EXPECT_EQ(TQS_pathcat(buffer, c.component), buffer);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(vek::tqs::path_join(c.directory, c.component), c.expected);
  }
}

TEST(Paths, DirnameCutsAtTheLastSeparatorOfEitherKind) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Without a separator the path comes back whole, not as "."; with the only one in front, as in
  // "/file", the result is empty.
  const Case cases[] = {
      {"c:\\dir\\file", "c:\\dir"},
      {"file", "file"},
      {"c:\\", "c:"},
      {"a\\b\\c", "a\\b"},
      {"/opt/vek/file", "/opt/vek"},
      {"/file", ""},
      {"/opt/vek/", "/opt/vek"},
      {"c:\\dir/sub\\file", "c:\\dir/sub"},
      {"a/b\\c", "a/b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The old text must be overwritten even when the result is empty, so a missing terminator
    // would show.
    char out[64] = "garbage";
    EXPECT_EQ(TQS_path_dirname(c.path, out), out);
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(vek::tqs::path_dirname(c.path), c.expected);
  }
  char out[8] = "garbage";
  EXPECT_STREQ(TQS_path_dirname(nullptr, out), "");
  // Source and destination are the same array here, so the cut must not depend on a separate
  // output.
  char same[] = "/opt/vek/file";
  EXPECT_STREQ(TQS_path_dirname(same, same), "/opt/vek");  // in place
}

}  // namespace

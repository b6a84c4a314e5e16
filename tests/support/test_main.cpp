// The main of the test programs: GoogleTest's, and --vek_database_suites, which prints the
// test suites that said they use the private database (VEK_DATABASE_SUITE), one a line, for
// the ctest discovery.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "tests/support/test_support.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--vek_database_suites") {
      for (const std::string& suite : vek::test::database_suites()) {
        std::printf("%s\n", suite.c_str());
      }
      return 0;
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Message catalogues: entries and their continuation lines, the warnings section, growth past
// the first list size, and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/test_support.h"
#include "vek/tqs_messages.h"

namespace {

using vek::test::ScopedEnv;
using vek::test::TempHome;

// Runs read_message on catalogue files written below a temporary home and checks how it splits the
// text into error and warning entries. Both lists point into one text block, and entry k is the
// bytes from pointer k up to pointer k + 1, so a list holds one pointer more than its count. A
// Catalogue starts zeroed and frees the text and both lists at the end of its scope, so each read
// gets a new one. The home has to exist before the read, because the file is looked up below it.
struct Catalogue : MESSAGE_CATALOGUE {
  Catalogue() : MESSAGE_CATALOGUE{} {}
  ~Catalogue() {
    std::free(text);
    std::free(errors);
    std::free(warnings);
  }
  std::string entry(char** list, int k) const { return std::string(list[k], list[k + 1]); }
};

void write_catalogue(const TempHome& home, const std::string& text) {
  // The directory is the language and the file is the name with _error.msg added, so
  // read_message("test", "xx", ...) finds this file. A second call truncates the file and replaces
  // its text.
  const auto dir = home.path() / "locale" / "msg" / "xx";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "test_error.msg") << text;
}

TEST(ReadMessage, IndexesErrorsAndWarnings) {
  TempHome home;
  write_catalogue(home,
                  "# errors\n"
                  "E1 first\n"
                  "E2 second\n"
                  "+ continued\n"
                  "\n"
                  "E3 third\n"
                  "# ---- WARNING MESSAGES ----\n"
                  "W1 one\n"
                  " indented continuation\n"
                  "W2 two\n");
  Catalogue c;
  ASSERT_EQ(read_message("test", "xx", &c), 0);
  ASSERT_EQ(c.error_count, 3);
  ASSERT_EQ(c.warning_count, 2);
  EXPECT_EQ(c.entry(c.errors, 0), "E1 first\n");
  // The line starting with + and the blank line after it both stay in entry E2; only E3 starts a
  // new one.
  EXPECT_EQ(c.entry(c.errors, 1), "E2 second\n+ continued\n\n");
  EXPECT_EQ(c.entry(c.errors, 2), "E3 third\n");  // ends where the comment begins
  EXPECT_EQ(c.entry(c.warnings, 0), "W1 one\n indented continuation\n");
  EXPECT_EQ(c.entry(c.warnings, 1), "W2 two\n");
  // The pointer after the last warning stands on the terminating zero, which is what gives "W2
  // two" its end.
  EXPECT_EQ(*c.warnings[2], '\0');
}

TEST(ReadMessage, GrowsTheErrorList) {
  TempHome home;
  std::string text;
  // Entries 0, 299 and 649 are checked below, so pointers stored before the list grew must still
  // be right afterwards.
  for (int i = 0; i < 650; ++i) text += "E" + std::to_string(i) + "\n";
  // The singular heading without dashes opens the warnings section too.
  text += "# WARNING MESSAGE\nW\n";
  write_catalogue(home, text);
  Catalogue c;
  ASSERT_EQ(read_message("test", "xx", &c), 0);
  ASSERT_EQ(c.error_count, 650);
  EXPECT_EQ(c.entry(c.errors, 0), "E0\n");
  EXPECT_EQ(c.entry(c.errors, 299), "E299\n");
  EXPECT_EQ(c.entry(c.errors, 649), "E649\n");
  EXPECT_EQ(c.warning_count, 1);
  EXPECT_EQ(c.entry(c.warnings, 0), "W\n");
}

TEST(ReadMessage, EmptyFileAndNoWarningsSection) {
  TempHome home;
  write_catalogue(home, "");
  {
    // The inner scope frees this catalogue before the file is rewritten and read into another one.
    Catalogue c;
    ASSERT_EQ(read_message("test", "xx", &c), 0);
    // An empty file is a success: the text is an allocated empty string, while the lists stay
    // null.
    ASSERT_NE(c.text, nullptr);
    EXPECT_STREQ(c.text, "");
    EXPECT_EQ(c.errors, nullptr);
    EXPECT_EQ(c.warnings, nullptr);
  }
  write_catalogue(home, "E1\nE2");
  Catalogue c;
  ASSERT_EQ(read_message("test", "xx", &c), 0);
  EXPECT_EQ(c.error_count, 2);
  EXPECT_EQ(c.warning_count, 0);
  // Without a final newline the last entry runs to the end of the text.
  EXPECT_EQ(c.entry(c.errors, 1), "E2");
}

TEST(ReadMessage, Failures) {
  {
    // VEKHOME is unset only inside this block; the TempHome created after it provides a home for
    // the second failure.
    ScopedEnv no_home("VEKHOME", std::nullopt);
    Catalogue c;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_message("vek", "en", &c), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot locate VEKHOME\n");
  }
  TempHome home;
  Catalogue c;
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_message("nothing", "en", &c), -1011);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error getting file information " +
                     (home.path() / "locale" / "msg" / "en" / "nothing_error.msg").string());
  // The destructor frees these pointers after the failure as well, which works because free
  // accepts null.
  EXPECT_EQ(c.text, nullptr);
  EXPECT_EQ(c.errors, nullptr);
}

TEST(ReadMessage, ShippedCatalogue) {
  TempHome home;
  Catalogue c;
  ASSERT_EQ(read_message("vek", "en", &c), 0);
  EXPECT_GT(c.error_count, 20);
  EXPECT_EQ(c.entry(c.errors, 0), "-1 General failure\n");
  EXPECT_EQ(c.warning_count, 4);
}

// Every failure code of the code table has its entry in the shipped catalogue, with the
// table's text, and the catalogue names no code the table lacks: a user never sees a bare
// number.
TEST(ReadMessage, ShippedCatalogueHoldsEveryFailureCode) {
  TempHome home;
  Catalogue c;
  ASSERT_EQ(read_message("vek", "en", &c), 0);
  std::map<int, std::string> shipped;
  for (int k = 0; k < c.error_count; ++k) {
    const std::string entry = c.entry(c.errors, k);
    const std::size_t space = entry.find(' ');
    // For "-1 General failure\n" the space is at 2 and the newline at 18, so 18 - 2 - 1 = 15
    // characters are taken: "General failure".
    ASSERT_NE(space, std::string::npos) << entry;
    // The entry's own line; what follows the last entry (the section's comment) is not text.
    const std::string text = entry.substr(space + 1, entry.find('\n') - space - 1);
    // emplace reports false for a key already present, so a code listed twice in the catalogue
    // fails here.
    EXPECT_TRUE(shipped.emplace(std::stoi(entry.substr(0, space)), text).second) << entry;
  }
  std::map<int, std::string> table;
// The .def file expands X once per code; the value 0 is left out because it is not a failure.
#define X(name, value, text) \
  if ((value) != 0) table.emplace((value), (text));
#include "vek/vek_codes.def"
#undef X
  EXPECT_EQ(shipped, table);
}

}  // namespace

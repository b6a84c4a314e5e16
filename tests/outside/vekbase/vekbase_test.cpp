// Messages with numbered parameters and the file-name calls of the loader's base library.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "outside/vekbase/vekbase.h"

namespace {

// Compares the exact text that the message, file-name, code page and allocation calls produce. The
// fixture routes messages through a hook into a list of severity and text pairs, so a test sets
// parameters, sends a message and looks at the newest entry. Another test removes the hook and
// captures the output streams instead. Parameters and hook live in the library between calls, so
// parameters go directly before their message and the fixture unhooks itself after each test.
struct Captured {
  std::vector<std::pair<int, std::string>> messages;
};

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures nothing and finds the list through its user pointer, which must stay
    // valid until TearDown removes the hook.
    vekbase_set_message_hook(
        [](int severity, const char* text, void* user) {
          static_cast<Captured*>(user)->messages.emplace_back(severity, text);
        },
        &captured_);
  }
  void TearDown() override { vekbase_set_message_hook(nullptr, nullptr); }
  // An empty list gives "", because back() on an empty vector is undefined.
  std::string last() const { return captured_.messages.empty() ? "" : captured_.messages.back().second; }
  Captured captured_;
};

TEST_F(Messages, FillNumberedParametersInTheOrderTheyWereSet) {
  meschrC("roads,shape", 0);
  mesintC(-42);
  // Length -1 takes the whole text. Using %1% twice shows that a parameter is not used up by its
  // first marker.
  ASSERT_EQ(informC("Layer %1% holds %2% rows; %1% again", -1), 0);
  EXPECT_EQ(last(), "Layer roads,shape holds -42 rows; roads,shape again");
  EXPECT_EQ(captured_.messages.back().first, 0);

  ASSERT_EQ(warnC("no parameters left: [%1%] 100% sure", -1), 0);  // each message clears them
  EXPECT_EQ(last(), "no parameters left: [] 100% sure");
  EXPECT_EQ(captured_.messages.back().first, 1);

  meschrC("ab", 0);
  meschrC("cd", 0);
  // A positive width aligns right, so "ab" in 5 becomes "   ab"; a negative one aligns left, so
  // "cd" in -4 becomes "cd  ".
  nonftlC("%1%%2%|%1,5%|%2,-4%|", -1);
  EXPECT_EQ(last(), "abcd|   ab|cd  |");
  EXPECT_EQ(captured_.messages.back().first, 2);

  meschrC("abcdef", 3);
  // The 9 ends the message at "%1% and a", which is nine characters both before and after "abc"
  // replaces the marker.
  informC("%1% and a text of a given length", 9);
  EXPECT_EQ(last(), "abc and a");
  EXPECT_EQ(informC(nullptr, -1), -1);
}

TEST_F(Messages, WriteDoublesWithTheDecimalsAsked) {
  mesndcC(2);
  mesdblC(12.0 / 7.0, 2);
  // 12/7 is written as 1.71, and width 12 puts eight spaces before it, after the two in the text.
  informC("Average Points/Shape:  %1,12%", -1);
  EXPECT_EQ(last(), "Average Points/Shape:          1.71");
  mesndcC(99);
  mesdblC(-123.456789, 10);
  mesdblC(0.1, 10);
  // Trailing zeros are not written: 0.1 stays "0.1" although 10 was asked for.
  informC("minX: %1,20%  minY: %2,20%", -1);
  EXPECT_EQ(last(), "minX:          -123.456789  minY:                  0.1");
}

// Without a hook: information on standard output, warnings labelled on standard error, and
// non-fatal messages, which carry the loader's notices as well as its error reports, as they
// stand there.
TEST(MessageOutput, EachKindGoesToItsStreamWithItsLabel) {
  vekbase_set_message_hook(nullptr, nullptr);
  // The last row's text already begins with the label, which must then appear once, not twice.
  struct Case {
    int (*call)(const char*, int);
    const char* text;
    const char* out;
    const char* err;
  } cases[] = {
      {informC, "Shape File:            roads", "Shape File:            roads\n", ""},
      {nonftlC, "Set X_offset   =         100 ", "", "Set X_offset   =         100 \n"},
      {nonftlC, "VEK Code (-51)= Underlying DBMS error ", "", "VEK Code (-51)= Underlying DBMS error \n"},
      {warnC, "Skipping shape 3 because it is a Nil shape.", "",
       "WARNING: Skipping shape 3 because it is a Nil shape.\n"},
      {warnC, "WARNING: Set to NULL or preset default value.", "",
       "WARNING: Set to NULL or preset default value.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Googletest allows one capture per stream at a time, so each row ends both before the next
    // begins.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(c.call(c.text, -1), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
}

TEST(FileNames, SplitAndJoinNames) {
  char out[64];
  // Only the last dot after the last slash starts an extension: "roads.v2.shp" keeps ".v2", the
  // dot in "/da.ta" is ignored, and a leading dot belongs to the name.
  struct Case {
    int (*call)(const char*, char*, size_t);
    const char* in;
    const char* expected;
  } cases[] = {
      {edirC, "/data/roads.shp", "/data/"}, {edirC, "roads.shp", ""},
      {enameC, "/data/roads.v2.shp", "roads.v2"}, {enameC, "/da.ta/roads", "roads"},
      {enameC, "/data/.hidden", ".hidden"}, {anameC, "/abs/x.shp", "/abs/x.shp"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.call(c.in, out, sizeof out), 0) << c.in;
    EXPECT_STREQ(out, c.expected) << c.in;
  }
  ASSERT_EQ(eextndC("/data/ROADS.SHP", ".dbf", out, sizeof out), 0);
  EXPECT_STREQ(out, "/data/ROADS.dbf");
  ASSERT_EQ(eextndC("/da.ta/roads", "dbf", out, sizeof out), 0);
  EXPECT_STREQ(out, "/da.ta/roads.dbf");
  // A slash is added only where one is missing, and none after an empty directory, which would
  // otherwise turn the name into a path at the root.
  ASSERT_EQ(ejoinC("/data/", "roads.dbf", out, sizeof out), 0);
  EXPECT_STREQ(out, "/data/roads.dbf");
  ASSERT_EQ(ejoinC("/data", "roads.dbf", out, sizeof out), 0);
  EXPECT_STREQ(out, "/data/roads.dbf");
  ASSERT_EQ(ejoinC("", "roads.dbf", out, sizeof out), 0);
  EXPECT_STREQ(out, "roads.dbf");
  // The rest of the absolute path depends on the working directory, so only its first character is
  // checked.
  ASSERT_EQ(anameC("x.shp", out, sizeof out), 0);
  EXPECT_EQ(out[0], '/');
  char small[4];
  EXPECT_EQ(enameC("/data/roads.shp", small, sizeof small), -1);  // does not fit: nothing cut
  EXPECT_EQ(edirC(nullptr, out, sizeof out), -1);
  // An array, not a pointer to a literal, because the text is changed in place.
  char text[] = "ROADS.DBF Ä";
  chrlowC(text);
  EXPECT_STREQ(text, "roads.dbf Ä");
}

TEST(CodePages, NameTheCodePagesOfAttributeTables) {
  char text[32];
  const std::pair<long, const char*> cases[] = {
      {0, "none"}, {65001, "UTF-8"}, {437, "OEM 437"}, {1252, "ANSI 1252"}, {28605, "ISO-8859-15"}};
  for (auto [page, name] : cases) {
    ASSERT_EQ(GetCodePageC(text, page), 0);
    EXPECT_STREQ(text, name);
  }
  void* p = AI_Alloc(16);
  ASSERT_NE(p, nullptr);
  // The last of the 16 bytes is read to show that the block is zeroed to its end.
  EXPECT_EQ(static_cast<char*>(p)[15], 0);
  AI_Free(p);
  char* copy = AI_StrDup("roads");
  EXPECT_STREQ(copy, "roads");
  AI_Free(copy);
  AI_Free(nullptr);
}

}  // namespace

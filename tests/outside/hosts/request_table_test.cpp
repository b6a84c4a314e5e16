// The request table: one row per request code in the channel's order of names, and the
// protocol document saying the same, letter for letter.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>
#include <set>
#include <string>

#include "base/system/command_names.h"
#include "outside/hosts/request_args.h"

namespace {

TEST(RequestTable, MatchesTheRequestNamesAndTheProtocolDocument) {
  ASSERT_EQ(vek::hosts::request_count(), VEK_COMMAND_COUNT);
  std::ifstream doc(VEK_SOURCE_DIR "/docs/protocol/requests.md");
  ASSERT_TRUE(doc) << "docs/protocol/requests.md";
  // Rows "| code | name | `arguments` | `reply` |" and legend lines "| `x` | ...".
  std::map<int, std::vector<std::string>> rows;
  std::set<char> letters;
  for (std::string line; std::getline(doc, line);) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, '|');) {
      const auto first = cell.find_first_not_of(' ');
      const auto last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    if (cells.size() == 6 && !cells[1].empty() &&
        cells[1].find_first_not_of("0123456789") == std::string::npos) {
      auto unquote = [](const std::string& c) {
        return c.size() >= 2 && c.front() == '`' && c.back() == '`' ? c.substr(1, c.size() - 2)
                                                                    : "<not quoted>";
      };
      rows[std::stoi(cells[1])] = {cells[2], unquote(cells[3]), unquote(cells[4]), cells[5]};
    } else if (cells.size() >= 3 && cells[1].size() == 3 && cells[1][0] == '`') {
      letters.insert(cells[1][1]);
    }
  }
  letters.insert({'k', 'm', 'v', '*'});
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(VEK_COMMAND_COUNT));
  for (int code = 0; code < VEK_COMMAND_COUNT; ++code) {
    const vek::hosts::RequestRow* r = vek::hosts::request_row(code);
    ASSERT_NE(r, nullptr);
    SCOPED_TRACE(r->name);
    EXPECT_EQ(r->code, code);
    EXPECT_STREQ(r->name, COMMAND_NAMES[code]);
    ASSERT_EQ(rows.count(code), 1u);
    EXPECT_EQ(rows[code][0], r->name);
    EXPECT_EQ(rows[code][1], r->arguments);
    EXPECT_EQ(rows[code][2], r->reply);
    EXPECT_EQ(rows[code][3], r->served != 0 ? "yes" : "-");
    for (const char* p : {r->arguments, r->reply}) {
      for (; *p != '\0'; ++p) EXPECT_TRUE(letters.count(*p) == 1) << "letter " << *p;
    }
  }
  EXPECT_EQ(vek::hosts::request_row(-1), nullptr);
  EXPECT_EQ(vek::hosts::request_row(VEK_COMMAND_COUNT), nullptr);
}

// The requests the server refuses are those no client needs; the version locks' list, the
// ordered update and the connection's application ids are served.
TEST(RequestTable, RefusesOnlyTheRequestsNoClientNeeds) {
  const std::set<std::string> refused = {"SetLogType",
                                         "SetStreamSpec",
                                         "GetStreamSpec",
                                         "LayersTableLastModified",
                                         "RegistrationGetDiffList",
                                         "StateCompressTree",
                                         "StateDeleteLayer",
                                         "StateMerge",
                                         "StreamInvokeSsa",
                                         "StreamSetSsaFilter",
                                         "SsaExecute",
                                         "RasterAddBand",
                                         "RasterDropBand",
                                         "VersionLock",
                                         "VersionUnlock"};
  std::set<std::string> unserved;
  for (int code = 0; code < VEK_COMMAND_COUNT; ++code) {
    const vek::hosts::RequestRow* r = vek::hosts::request_row(code);
    ASSERT_NE(r, nullptr);
    if (r->served == 0) unserved.insert(r->name);
  }
  EXPECT_EQ(unserved, refused);
  struct Row {
    int code;
    const char* arguments;
    const char* reply;
  };
  // VersionGetLocks names its version; ApplicationIdsSet sends a list of ids.
  for (const Row& want : {Row{194, "i", ""}, Row{201, "s", "*v"}, Row{204, "lsin", "c"}}) {
    const vek::hosts::RequestRow* r = vek::hosts::request_row(want.code);
    ASSERT_NE(r, nullptr);
    SCOPED_TRACE(r->name);
    EXPECT_STREQ(r->arguments, want.arguments);
    EXPECT_STREQ(r->reply, want.reply);
    EXPECT_EQ(r->served, 1);
  }
}

}  // namespace

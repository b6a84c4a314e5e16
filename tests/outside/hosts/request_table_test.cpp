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
#include "outside/hosts/admin_commands.h"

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

// The administrative commands the listener serves, and the document's table of them (rows
// "| code | command | sends | answers |" under "## Administrative commands").
TEST(RequestTable, TheDocumentListsEveryAdministrativeCommand) {
  std::ifstream doc(VEK_SOURCE_DIR "/docs/protocol/requests.md");
  ASSERT_TRUE(doc) << "docs/protocol/requests.md";
  std::map<int, std::string> commands;
  bool inside = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("## ", 0) == 0) inside = line == "## Administrative commands";
    if (!inside) continue;
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, '|');) {
      const auto first = cell.find_first_not_of(' ');
      const auto last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    if (cells.size() == 5 && !cells[1].empty() &&
        cells[1].find_first_not_of("0123456789") == std::string::npos)
      commands[std::stoi(cells[1])] = cells[2];
  }
  const std::map<int, std::string> served{
      {vek::hosts::kAdminPing, "ping"},
      {vek::hosts::kAdminConfiguration, "configuration"},
      {vek::hosts::kAdminStatus, "status"},
      {vek::hosts::kAdminUsers, "users"},
      {vek::hosts::kAdminStatistics, "statistics"},
      {vek::hosts::kAdminLocks, "locks"},
      {vek::hosts::kAdminStart, "start"},
      {vek::hosts::kAdminControl, "control"}};
  EXPECT_EQ(commands, served);
}

}  // namespace

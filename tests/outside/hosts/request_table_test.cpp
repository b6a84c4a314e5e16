// The request table: one row per request code in the channel's order of names, and the
// protocol document saying the same, letter for letter.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/system/command_names.h"
#include "outside/hosts/request_args.h"
#include "outside/hosts/admin_commands.h"
#include "vek/vek_codes.h"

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

// The two ends of a channel of one transport over a socket pair.
struct Pair {
  explicit Pair(int type) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    reader = CH_create(type, 0, &fds[0]);
    writer = CH_create(type, 0, &fds[1]);
  }
  ~Pair() {
    CH_destroy(reader);
    if (writer != nullptr) CH_destroy(writer);
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void close_writer() {
    CH_destroy(writer);
    writer = nullptr;
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
  CHANNEL* reader = nullptr;
  CHANNEL* writer = nullptr;
};

// A list of ids above what one array carries is read over, the request is refused with -66,
// and what follows it is read in step; one within the bound is read as it came.
TEST(RequestArgs, AListAboveTheBoundIsReadOverAndRefused) {
  struct Case {
    const char* name;
    int type;
    int32_t count;
    bool refused;
  };
  for (const Case& c : {Case{"native, above", CH_SOCKET, vek::hosts::kIdsAtOnce + 1, true},
                        Case{"native, at the bound", CH_SOCKET, vek::hosts::kIdsAtOnce, false},
                        Case{"xdr, above", CH_XDR, vek::hosts::kXdrIdsAtOnce + 1, true},
                        Case{"xdr, at the bound", CH_XDR, vek::hosts::kXdrIdsAtOnce, false}}) {
    SCOPED_TRACE(c.name);
    Pair pair(c.type);
    ASSERT_NE(pair.reader, nullptr);
    std::vector<int32_t> ids(static_cast<std::size_t>(c.count));
    for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = static_cast<int32_t>(k);
    std::thread writer([&] {
      CHANNEL* w = pair.writer;
      bool ok = CH_write_long(w, 7) == 0 && CH_write_long(w, c.count) == 0;
      if (c.type == CH_XDR && c.refused) {
        // No XDR array of that many ids can be written: one record of an array stands in.
        ok = ok && CH_write_fid_array(w, ids.data(), vek::hosts::kXdrIdsAtOnce) == 0;
      } else if (c.type == CH_SOCKET && c.refused) {
        ok = ok && CH_write_block(w, ids.data(), c.count * 4) == 0;
      } else {
        ok = ok && CH_write_fid_array(w, ids.data(), c.count) == 0;
      }
      ok = ok && CH_write_long(w, 77) == 0 && CH_flush(w) == 0;
      EXPECT_TRUE(ok);
    });
    vek::hosts::Args args;
    EXPECT_EQ(vek::hosts::read_args(pair.reader, "li", &args), 0);
    int32_t next = 0;
    EXPECT_EQ(CH_read_long(pair.reader, &next), 0);
    writer.join();
    EXPECT_EQ(next, 77);
    EXPECT_EQ(args[0].l, 7);
    if (c.refused) {
      EXPECT_EQ(args.refused, TQ_INVALID_ARGUMENT);
      EXPECT_TRUE(args[1].ids.empty());
    } else {
      EXPECT_EQ(args.refused, 0);
      EXPECT_EQ(args[1].ids, ids);
    }
    // The next request starts without the refusal.
    std::thread again([&] {
      EXPECT_TRUE(CH_write_long(pair.writer, 1) == 0 && CH_write_long(pair.writer, 0) == 0 &&
                  CH_flush(pair.writer) == 0);
    });
    EXPECT_EQ(vek::hosts::read_args(pair.reader, "li", &args), 0);
    again.join();
    EXPECT_EQ(args.refused, 0);
  }
}

// A block's length alone takes no room on a native channel: the bytes take it as they arrive.
TEST(RequestArgs, ABlockTakesRoomAsItsBytesArrive) {
  {
    Pair pair(CH_SOCKET);
    const char some[8] = "abcdefg";
    ASSERT_EQ(CH_write_long(pair.writer, vek::hosts::kLargestBlock) == 0 &&
                  CH_write_block(pair.writer, some, 8) == 0 && CH_flush(pair.writer) == 0,
              true);
    pair.close_writer();
    int32_t n = 0;
    ASSERT_EQ(CH_read_long(pair.reader, &n), 0);
    std::vector<uint8_t> bytes;
    EXPECT_NE(vek::hosts::read_block_growing(pair.reader, n, &bytes), 0);
    EXPECT_LT(bytes.capacity(), std::size_t{1} << 20);
  }
  // A whole block of a size that is no multiple of the pieces comes in order.
  Pair pair(CH_SOCKET);
  std::vector<uint8_t> sent(200003);
  for (std::size_t k = 0; k < sent.size(); ++k) sent[k] = static_cast<uint8_t>(k * 7);
  std::thread writer([&] {
    EXPECT_TRUE(CH_write_block(pair.writer, sent.data(), static_cast<int32_t>(sent.size())) == 0 &&
                CH_write_long(pair.writer, 5) == 0 && CH_flush(pair.writer) == 0);
  });
  std::vector<uint8_t> got;
  EXPECT_EQ(vek::hosts::read_block_growing(pair.reader, static_cast<int32_t>(sent.size()), &got),
            0);
  int32_t after = 0;
  EXPECT_EQ(CH_read_long(pair.reader, &after), 0);
  writer.join();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(after, 5);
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

// The protocol trace of a channel: whether a file is made and where, its number, its header
// and the entries that the channel's writes and reads leave in it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/system/command_names.h"
#include "base/system/record_dumps.h"
#include "channel_pair.h"
#include "vek/channel.h"
#include "vek/channel_raster.h"

namespace vek::test {
namespace {

// The rule line of 74 dashes that stands twice in a trace header; entries() compares it character
// for character.
const std::string kDashes(74, '-');

// Sets an environment variable (null: unsets it) for one scope.
class ScopedEnv {
 public:
  // Saves the old value before setting the new one. The name is kept as a pointer, so it must
  // outlive the object; the callers pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* was = std::getenv(name);
    had_ = was != nullptr;
    // Copied into a string because the pointer from getenv may no longer hold the old value once
    // the variable is set. had_ keeps an unset variable apart from an empty one, which the trace
    // code treats differently.
    if (had_) was_ = was;
    set(value);
  }
  ~ScopedEnv() { set(had_ ? was_.c_str() : nullptr); }
  // Not copyable, since a second destructor would restore the variable once more, at the wrong
  // time.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
    if (value == nullptr) {
      unsetenv(name_);
    } else {
      setenv(name_, value, 1);
    }
  }
  const char* name_;
  bool had_ = false;
  std::string was_;
};

// A file that can't be opened gives an empty string, which entries() then reports as a bad header.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a printer against a stream in memory and returns what it printed. This lets a test build an
// expected entry body with the record printers instead of spelling out their layout.
std::string capture(const std::function<void(FILE*)>& dump) {
  char* data = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  dump(out);
  // Closing comes before the use of data and size: the stream brings both up to date on a flush or
  // close. The buffer then belongs to the caller, hence the free below.
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

// Whether text has the given shape: '9' stands for a digit, '?' for a digit or a blank, 'A'
// for a letter; every other character for itself.
bool shaped(std::string_view text, std::string_view shape) {
  // With equal lengths the loop can index shape by the positions of text.
  if (text.size() != shape.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    // The character class functions take values of unsigned char; a plain char above 127 could be
    // negative and outside their range.
    const auto c = static_cast<unsigned char>(text[k]);
    const bool ok = shape[k] == '9'   ? std::isdigit(c) != 0
                    : shape[k] == '?' ? std::isdigit(c) != 0 || c == ' '
                    : shape[k] == 'A' ? std::isalpha(c) != 0
                                      : text[k] == shape[k];
    if (!ok) return false;
  }
  return true;
}

// Replaces every occurrence of from, which must not be empty. The search goes on behind the
// inserted text, so a replacement that contains from is not replaced again.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Gives each test a new, empty directory, so that file numbers start at 001 and files() shows
// exactly what the test and its channels have made. Tests point VEKINTERCEPTLOC into it, create
// channels, destroy them and then read the files with entries().
class ChannelTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char pattern[] = "/tmp/vek_trace_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The files go first, as rmdir removes an empty directory only.
    for (const std::string& name : files()) std::remove((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  // The directory's files, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // A directory that can't be opened gives an empty list. readdir promises no order, so the
    // names are sorted before tests compare them.
    if (DIR* d = opendir(dir_.c_str())) {
      while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          names.emplace_back(e->d_name);
        }
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void touch(const std::string& name) const { std::ofstream(dir_ + "/" + name) << "x"; }
  // A trace file's entries: what follows its header and channel lines, which must be the
  // ones of this path, mode line and transport.
  std::string entries(const std::string& name, const std::string& mode,
                      const std::string& transport = "SOCKET") const {
    // Checks the header in three parts: fixed text up to the time, the time by its shape, and
    // fixed text after it. The time itself differs from run to run and can't be compared.
    const std::string path = dir_ + "/" + name;
    const std::string text = slurp(path);
    const std::string first = "File:  " + path + "\nMode:  " + mode + "\nTime:  ";
    const std::string last = "\n" + kDashes + "\n\nAdditional Information:\n\tCommunication type " +
                             transport + "\n" + kDashes + "\n \n";
    // The length of the shape below: 3 + 1 + 3 + 1 + 2 + 1 + 8 + 1 + 4 characters for weekday,
    // month, day, clock time and year, with the blanks between them.
    const std::size_t time_size = 24;
    // The length test must come first, because substr and compare throw when their start lies
    // beyond the end of the text. The rfind from position 0 asks whether the text starts with the
    // first part.
    if (text.size() < first.size() + time_size + last.size() || text.rfind(first, 0) != 0 ||
        !shaped(std::string_view(text).substr(first.size(), time_size),
                "AAA AAA ?9 99:99:99 9999") ||
        text.compare(first.size() + time_size, last.size(), last) != 0) {
      // A non-fatal failure, since the fatal assertions can't be used in a function that returns a
      // value. The empty result lets the test go on.
      ADD_FAILURE() << "header of " << name << " is not as expected:\n" << text;
      return {};
    }
    return text.substr(first.size() + time_size + last.size());
  }
  std::string dir_;
};

TEST_F(ChannelTrace, AnExchangeIsTracedOnBothEnds) {
  ScopedEnv location("VEKINTERCEPTLOC", (dir_ + "/trace").c_str());
  ScopedEnv modes("VEKINTERCEPT", nullptr);
  SocketPair sockets;
  // The order of creation decides the file numbers: the writer gets trace.001 and the reader
  // trace.002. With VEKINTERCEPT unset, both trace commands, reads and writes.
  CHANNEL* writer = CH_create(CH_SOCKET, 0, &sockets.a);
  CHANNEL* reader = CH_create(CH_SOCKET, 0, &sockets.b);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(writer->trace_flags, CH_TRACE_COMMANDS | CH_TRACE_READS | CH_TRACE_WRITES);

  // Five bytes more than a trace entry shows: the dump stops after 25 of the 30, at hexadecimal
  // 18, and ends in dots.
  std::uint8_t block[30];
  for (int k = 0; k < 30; ++k) block[k] = static_cast<std::uint8_t>(k);
  const std::int16_t shorts[3] = {1, -2, 3};
  ASSERT_EQ(CH_write_command(writer, 44), 0);
  ASSERT_EQ(CH_write_long(writer, -7), 0);
  ASSERT_EQ(CH_write_string(writer, "abc"), 0);
  ASSERT_EQ(CH_write_block(writer, block, 30), 0);
  ASSERT_EQ(CH_write_short_array(writer, 3, shorts), 0);
  ASSERT_EQ(CH_write_blob_end(writer, 120, 1), 0);
  // The codes next to the valid range on either side, one past the last and one before the first.
  // Both are sent as they are and traced as invalid with their number.
  ASSERT_EQ(CH_write_command(writer, VEK_COMMAND_COUNT), 0);
  ASSERT_EQ(CH_write_command(writer, -1), 0);
  // One thread plays both ends, so all that was written must be on its way before the first read
  // waits for it.
  ASSERT_EQ(CH_flush(writer), 0);

  std::int32_t code = 0, value = 0;
  char text[64];
  std::uint8_t got[30];
  std::int16_t n = 0, got_shorts[8];
  ASSERT_EQ(CH_read_command(reader, &code), 0);
  ASSERT_EQ(CH_read_long(reader, &value), 0);
  ASSERT_EQ(CH_read_string(reader, text), 0);
  ASSERT_EQ(CH_read_block(reader, got, 30), 0);
  ASSERT_EQ(CH_read_short_array(reader, &n, got_shorts), 0);
  ASSERT_EQ(CH_read_blob_end(reader, 120, 1), 0);
  ASSERT_EQ(CH_read_command(reader, &code), 0);
  EXPECT_EQ(code, VEK_COMMAND_COUNT);
  ASSERT_EQ(CH_read_command(reader, &code), 0);
  EXPECT_EQ(code, -1);
  // All messages have been read, so once the writer is gone and its socket closed, the next read
  // meets the end of the stream and has to fail.
  CH_destroy(writer);
  sockets.close_a();
  // A read that fails writes nothing.
  EXPECT_NE(CH_read_long(reader, &value), 0);
  CH_destroy(reader);

  ASSERT_EQ(files(), (std::vector<std::string>{"trace.001", "trace.002"}));
  // Both ends must leave the same entries apart from the letter of the direction. The text is
  // therefore written once with [T], which becomes [W] for the writer's file and [R] for the
  // reader's. The line of equal signs precedes commands only.
  const std::string expected =
      "========================================\n"
      "[T] Command:      CreateStream\n"
      "[T] Long:         -7\n"
      "[T] String:       \"abc\"\n"
      "[T] Block:\n"
      "\tBufferInfo:\t[25/30]\n"
      "\tBufferInHex:\t\"000102030405060708090A0B0C0D0E0F101112131415161718...\"\n"
      "[T] ShortArray:   [3] 1, -2, 3\n"
      "[T] Blob End:     [120]\n"
      "\tFlush:\tYes\n"
      "========================================\n"
      "[T] Command:      Invalid_Command_Code " + std::to_string(VEK_COMMAND_COUNT) + "\n"
      "========================================\n"
      "[T] Command:      Invalid_Command_Code -1\n";
  const std::string mode = "Command Name, Read, Write";
  EXPECT_EQ(entries("trace.001", mode), replaced(expected, "[T]", "[W]"));
  EXPECT_EQ(entries("trace.002", mode), replaced(expected, "[T]", "[R]"));
  for (const std::string& name : files()) {
    struct stat info {};
    ASSERT_EQ(stat((dir_ + "/" + name).c_str(), &info), 0);
    // The mask leaves the permission bits without the file type: the owner may read and write,
    // others may do nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(ChannelTrace, OffWithoutALocation) {
  struct Case {
    const char* location;
    const char* stderr_text;
  };
  // An unset location is silent, while an empty one is reported on the error stream. All mode
  // letters are set in both cases, so the location alone keeps the trace off.
  for (const Case& c : {Case{nullptr, ""}, Case{"", "VEKINTERCEPTLOC not set.\n"}}) {
    SCOPED_TRACE(c.location == nullptr ? "unset" : "empty");
    ScopedEnv location("VEKINTERCEPTLOC", c.location);
    ScopedEnv modes("VEKINTERCEPT", "RWCTF");
    // Built before the output is captured, so that what its own channels may print stays out. The
    // channel under test shares the writer's socket, and pair.reader receives what it sends.
    ChannelPair pair;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CHANNEL* channel = CH_create(CH_SOCKET, 0, &pair.sockets.a);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->trace_file, nullptr);
    EXPECT_EQ(channel->trace_flags, 0);
    EXPECT_EQ(err, c.stderr_text);
    EXPECT_EQ(out, "");
    EXPECT_EQ(CH_write_command(channel, 3), 0);
    EXPECT_EQ(CH_write_long(channel, 1), 0);
    CH_destroy(channel);
    // There was no CH_flush: the command has to be out by the time CH_destroy has returned,
    // tracing or not.
    std::int32_t code = 0;
    EXPECT_EQ(CH_read_command(pair.reader, &code), 0);
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(files().empty());
  }
}

TEST_F(ChannelTrace, LettersChooseFlagsModeLineAndTimeStamps) {
  struct Case {
    const char* letters;
    std::uint16_t flags;
    const char* mode;
    const char* command_prefix;  // of the traced command entry, its shape; null: none
  };
  // The flags add up from 1 for read, 2 for write, 4 for command names, 8 for time and 16 for
  // flush, so "wWf" gives 2 + 16 = 18. With "t" and "xyz?", which name none of the first three,
  // command names are still traced: 8 + 4 = 12 and 4. A command entry appears under the command or
  // the write flag, but not under "r" alone. Without command names the mode line starts with a
  // blank.
  const Case cases[] = {
      {"", 7, "Command Name, Read, Write", "[W]"},
      {"t", 12, "Command Name, Time", "[W 99:99]"},
      {"T", 12, "Command Name, Time", "[W 99:99:99]"},
      {"xyz?", 4, "Command Name", "[W]"},
      {"r", 1, " Read", nullptr},
      {"wWf", 18, " Write, Flush", "[W]"},
      {"cRwTf", 31, "Command Name, Read, Write, Time, Flush", "[W 99:99:99]"},
  };
  ScopedEnv location("VEKINTERCEPTLOC", (dir_ + "/trace").c_str());
  // All cases share one directory, so the first case finds its entries in trace.001, the second in
  // trace.002 and so on.
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    ScopedEnv modes("VEKINTERCEPT", c.letters);
    SocketPair sockets;
    CHANNEL* channel = CH_create(CH_SOCKET, 0, &sockets.a);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->trace_flags, c.flags);
    ASSERT_EQ(CH_write_command(channel, 0), 0);
    CH_destroy(channel);
    char name[16];
    std::snprintf(name, sizeof name, "trace.%.3d", ++number);
    const std::string body = entries(name, c.mode);
    if (c.command_prefix == nullptr) {
      EXPECT_EQ(body, "");
    } else {
      // The fixed words contain none of the characters '9', '?' and 'A', which shaped() would take
      // as classes; the digits of the prefix are meant as such.
      const std::string shape = std::string(40, '=') + "\n" + c.command_prefix +
                                " Command:      GetConnectionError\n";
      EXPECT_TRUE(shaped(body, shape)) << body;
    }
  }
}

TEST_F(ChannelTrace, FlushAfterEveryEntryWhenAsked) {
  ScopedEnv location("VEKINTERCEPTLOC", (dir_ + "/trace").c_str());
  ScopedEnv modes("VEKINTERCEPT", "WF");
  SocketPair sockets;
  CHANNEL* channel = CH_create(CH_SOCKET, 0, &sockets.a);
  // Neither CH_flush nor CH_destroy has run when the file is read below. Without the letter F the
  // entry might still be waiting in a buffer.
  ASSERT_EQ(CH_write_long(channel, 12), 0);
  // Visible before the channel closes its file.
  EXPECT_EQ(entries("trace.001", " Write, Flush"), "[W] Long:         12\n");
  CH_destroy(channel);
}

TEST_F(ChannelTrace, FileNumbersFollowTheHighestInTheDirectory) {
  ScopedEnv modes("VEKINTERCEPT", nullptr);
  struct Case {
    std::vector<std::string> present;
    const char* base;
    const char* expected;
  };
  // The new number is the highest one found plus one, padded to at least three digits. "trace.12x"
  // counts as 12 and leads to 013, while a suffix without leading digits, the 14-digit number and
  // files of another base name have no influence. After 999 the name simply grows to 1000.
  const Case cases[] = {
      {{}, "trace", "trace.001"},
      {{"trace.009", "trace.old"}, "trace", "trace.010"},
      {{"trace.12x", "trace.", "trace.99999999999999", "tracex.500", "other.700"}, "trace",
       "trace.013"},
      {{"trace.999"}, "trace", "trace.1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    for (const std::string& name : c.present) touch(name);
    ScopedEnv location("VEKINTERCEPTLOC", (dir_ + "/" + c.base).c_str());
    SocketPair sockets;
    CHANNEL* channel = CH_create(CH_SOCKET, 0, &sockets.a);
    ASSERT_NE(channel, nullptr);
    EXPECT_NE(channel->trace_file, nullptr);
    CH_destroy(channel);
    // The files that were there must remain, with exactly one new file beside them; sorted, as
    // files() returns them.
    std::vector<std::string> expected = c.present;
    expected.emplace_back(c.expected);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
    // Emptied for the next case, whose number would otherwise follow on from these files.
    for (const std::string& name : files()) std::remove((dir_ + "/" + name).c_str());
  }
}

TEST_F(ChannelTrace, ALocationWithoutSeparatorWritesIntoTheCurrentDirectory) {
  ScopedEnv location("VEKINTERCEPTLOC", "here");
  ScopedEnv modes("VEKINTERCEPT", nullptr);
  char was[4096];
  // Remembered so that later tests don't run in a directory that TearDown removes.
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // Shows that the current directory is also the one searched for numbers: 4 is present, so the
  // trace becomes here.005. Its header names it with a leading "./".
  touch("here.004");
  SocketPair sockets;
  CHANNEL* channel = CH_create(CH_SOCKET, 0, &sockets.a);
  ASSERT_NE(channel, nullptr);
  CH_destroy(channel);
  EXPECT_EQ(files(), (std::vector<std::string>{"here.004", "here.005"}));
  EXPECT_EQ(slurp(dir_ + "/here.005").rfind("File:  ./here.005\n", 0), 0u);
  ASSERT_EQ(chdir(was), 0);
}

TEST_F(ChannelTrace, AnUnusableLocationLeavesTheChannelUntraced) {
  touch("plain");
  // Longer than the 255 bytes that Linux file systems commonly allow for one name. The directory
  // is fine, so the failure comes only from opening the file, with errno 36, the Linux code for a
  // name that is too long.
  const std::string long_base(300, 'b');
  struct Case {
    std::string location;
    std::string stderr_text;
    // The file name in the message on standard output; empty when the directory was refused before
    // a file name was tried.
    std::string tried;
  };
  // The last location separates directory and base with a backslash, and the expected messages
  // show it as a slash.
  const Case cases[] = {
      {dir_ + "/missing/trace", dir_ + "/missing not found.\n", ""},
      {dir_ + "/plain/trace", dir_ + "/plain is not a directory.\n", ""},
      {dir_ + "\\" + long_base,
       "FOPEN INTERCEPT: errno = 36\nINTERCEPT FILE: " + dir_ + "/" + long_base + ".001\n",
       dir_ + "/" + long_base + ".001"},
  };
  ScopedEnv modes("VEKINTERCEPT", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ScopedEnv location("VEKINTERCEPTLOC", c.location.c_str());
    SocketPair sockets;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CHANNEL* channel = CH_create(CH_SOCKET, 0, &sockets.a);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->trace_file, nullptr);
    EXPECT_EQ(err, c.stderr_text);
    EXPECT_EQ(out, "ERROR OPENING INTERCEPT FILE " + c.tried + ". ABORT INTERCEPTION !\n");
    // A trace that can't be opened must not harm the channel: writing still succeeds, and no file
    // is left behind.
    EXPECT_EQ(CH_write_long(channel, 5), 0);
    CH_destroy(channel);
    EXPECT_EQ(files(), std::vector<std::string>{"plain"});
  }
}

TEST_F(ChannelTrace, AWrittenCommandIsTracedBeforeItsTranslation) {
  // Looks for the first command whose old code exists and differs from its current one. With equal
  // codes the test could not tell whether the trace came before or after the translation.
  std::int32_t code = -1;
  for (std::int32_t k = 0; k < VEK_COMMAND_COUNT && code < 0; ++k) {
    if (OLD_COMMAND_CODES[k] >= 0 && OLD_COMMAND_CODES[k] != k) code = k;
  }
  ASSERT_GE(code, 0);
  ScopedEnv location("VEKINTERCEPTLOC", (dir_ + "/trace").c_str());
  ScopedEnv modes("VEKINTERCEPT", "C");
  // A pair that speaks the old protocol, so the writer translates the code on its way out. The
  // reader delivers the old code as it came.
  ChannelPair pair(1);
  ASSERT_EQ(CH_write_command(pair.writer, code), 0);
  ASSERT_EQ(CH_flush(pair.writer), 0);
  std::int32_t sent = 0;
  ASSERT_EQ(CH_read_command(pair.reader, &sent), 0);
  EXPECT_EQ(sent, OLD_COMMAND_CODES[code]);
  CH_destroy(pair.writer);
  // Cleared so that the pair does not keep a pointer to a destroyed channel.
  pair.writer = nullptr;
  EXPECT_EQ(entries("trace.001", "Command Name"),
            "========================================\n[W] Command:      " +
                std::string(COMMAND_NAMES[code]) + "\n");
}

TEST_F(ChannelTrace, EveryTransportNamesItselfInTheHeader) {
  ScopedEnv location("VEKINTERCEPTLOC", (dir_ + "/trace").c_str());
  ScopedEnv modes("VEKINTERCEPT", nullptr);
  // In the order of the transport numbers 0 to 3, which index this array. Nothing is sent, so an
  // ordinary socket pair will do for all four and the files hold just their headers.
  const char* names[] = {"SOCKET", "XDR", "COORDINATED MEMORY", "SHARED MEMORY"};
  for (int type = 0; type < 4; ++type) {
    SocketPair sockets;
    CHANNEL* channel = CH_create(type, 0, &sockets.a);
    ASSERT_NE(channel, nullptr) << type;
    CH_destroy(channel);
    char name[16];
    std::snprintf(name, sizeof name, "trace.%.3d", type + 1);
    EXPECT_EQ(entries(name, "Command Name, Read, Write", names[type]), "") << type;
  }
}

// One written value each: the entry's header line and body.
TEST_F(ChannelTrace, EntriesOfWrittenValues) {
  std::uint8_t ten[10];
  for (int k = 0; k < 10; ++k) ten[k] = static_cast<std::uint8_t>(k);
  const double doubles[2] = {1.5, -2};
  const std::int32_t fids[3] = {3, 4, 5};
  TQ_DATETIME when{};
  // Months count from 0 and years from 1900, so 0 and 126 mean January 2026; weekday 5 is Friday.
  when.tm_sec = 5, when.tm_min = 4, when.tm_hour = 3, when.tm_mday = 2, when.tm_mon = 0;
  when.tm_year = 126, when.tm_wday = 5;
  const ENVELOPE envelope{1, 2, 3, 4};
  const POINT3D point{1, -2, 3};
  RELEASE release{9, 1, 2, "rel", 77};
  TQ_OBJECTLOCKINFO lock{};
  lock.server_pid = 42, lock.object_id = 7, lock.application_id = 1;
  std::snprintf(lock.owner, sizeof lock.owner, "%s", "SCOTT");
  TQ_LOCATORINFO locator{};
  locator.locator_id = 3;
  TQ_STATEINFO states[2] = {};
  states[0].state_id = 1, states[1].state_id = 2, states[1].closing_time = 100;
  // Its case expects an empty body: the write succeeds but leaves no entry.
  TQ_RASTERATTR attr{};
  // The dumps below show dates in local time.
  ScopedEnv zone("TZ", "UTC");
  // Makes the C library take over the new zone. This must precede the table of cases, because its
  // capture() calls print their records while the table is being built.
  tzset();

  struct Case {
    const char* label;
    std::function<int(CHANNEL*)> write;
    std::string expected;
  };
  const Case cases[] = {
      {"ulong", [](CHANNEL* c) { return CH_write_ulong(c, 4000000000u); },
       "[W] ULong:        4000000000\n"},
      {"short", [](CHANNEL* c) { return CH_write_short(c, -3); }, "[W] Short:        -3\n"},
      {"float", [](CHANNEL* c) { return CH_write_float(c, 1.5f); },
       "[W] Float:        1.500000\n"},
      {"lfloat", [](CHANNEL* c) { return CH_write_lfloat(c, 0.25); },
       "[W] LFloat:       0.250000000000\n"},
      {"doubles", [&](CHANNEL* c) { return CH_write_lfloat_array(c, doubles, 2); },
       "[W] LFLOAT array:    [2]\n1.500000000000, -2.000000000000\n"},
      {"fids", [&](CHANNEL* c) { return CH_write_fid_array(c, fids, 3); },
       "[W] FID array:    [3]\n3, 4, 5\n"},
      {"dynamic string", [](CHANNEL* c) { return CH_write_dynamic_string(c, "x y"); },
       "[W] Dynamic_Str:  \"x y\"\n"},
      {"date", [&](CHANNEL* c) { return CH_write_date(c, &when); },
       "[W] Date:         Fri Jan  2 03:04:05 2026\n"},
      {"blob segment", [&](CHANNEL* c) { return CH_write_blob_seg(c, ten, 10, 1); },
       "[W] Blob_Segment:\n\tBufferInfo:\t[10/10]\n\tBufferInHex:\t\"00010203040506070809\"\n"
       "\tLast Seg.:\tYes\n"},
      {"blob end", [](CHANNEL* c) { return CH_write_blob_end(c, 120, 0); },
       "[W] Blob End:     [120]\n\tFlush:\tNo\n"},
      {"envelope", [&](CHANNEL* c) { return CH_write_envp(c, &envelope); },
       "[W] Envelope:\n\tMinX:         1.00000, MaxX:         3.00000\n"
       "\tMinY:         2.00000, MaxY:         4.00000\n"},
      {"point", [&](CHANNEL* c) { return CH_write_pt3d(c, &point); },
       "[W] Point3D:\n\tX:\t1\n\tY:\t-2\n\tZ:\t3\n"},
      {"release", [&](CHANNEL* c) { return CH_write_release(c, &release); },
       "[W] Release:\n\tRelease_Ver:  9.1.2\t77\n\tDescription:  \"rel\"\n"},
      {"no columns", [](CHANNEL* c) { return CH_write_column_def(c, 0, nullptr); },
       "[W] Col_Defines:  [0]\n"},
      {"one object lock", [&](CHANNEL* c) { return CH_write_object_lock(c, &lock); },
       "[W] Object Locks:  [1]\n" +
           capture([&](FILE* f) { TQS_print_object_locks(f, &lock, 1, "\t"); })},
      {"locator", [&](CHANNEL* c) { return CH_write_locator(c, &locator); },
       "[W] Metadata Record:\n" +
           capture([&](FILE* f) { TQS_print_locator(f, &locator, 1, "\t"); })},
      {"states", [&](CHANNEL* c) { return CH_write_state_list(c, states, 2); },
       "[W] StateList:  [2]\n" +
           capture([&](FILE* f) { TQS_print_state(f, states, 2, "\t"); })},
      {"raster attribute", [&](CHANNEL* c) { return CH_write_rasterattr(c, &attr); }, ""},
  };
  ScopedEnv location("VEKINTERCEPTLOC", (dir_ + "/trace").c_str());
  ScopedEnv modes("VEKINTERCEPT", "W");
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SocketPair sockets;
    CHANNEL* channel = CH_create(CH_SOCKET, 0, &sockets.a);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(c.write(channel), 0);
    // Destroying the channel closes its trace file, so the complete entry can be read.
    CH_destroy(channel);
    char name[16];
    std::snprintf(name, sizeof name, "trace.%.3d", ++number);
    EXPECT_EQ(entries(name, " Write"), c.expected);
  }
}

}  // namespace
}  // namespace vek::test

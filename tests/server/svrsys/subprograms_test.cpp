// Child processes: starts, stops, ends and their reports, the stop-critical section, what a
// started server inherits, and the listener's pipes.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <pwd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/win32/win32.h"
#include "vek/lo_pipes.h"
#include "vek/subprograms.h"

namespace {

// The tests start real child processes through the SubPrograms calls, end them in different ways
// and compare the ends reported. Reports arrive through on_death, which stores them here under the
// mutex and wakes the waiting test. A start in mode 1 leaves the monitor paused, so
// SubPrograms_DeathHandling(1) has to follow before a test waits for a report. Tests that talk to
// a child open its two pipes with LO_open_server first. The fixture empties the records and
// initialises before each of its tests and ends the handling afterwards.
struct Deaths {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int, std::uint32_t>> reported;
  // Waits until n reports in all have come (false after 60 s).
  bool wait_for(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    // The condition looks at the total since the last clear, so a report that came before the wait
    // counts, and callers with several rounds pass a running total.
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return reported.size() >= n; });
  }
  // Codes are grouped instead of overwritten, so a process reported twice shows two codes. The
  // copy lets a test look at them without holding the lock.
  std::map<int, std::vector<std::uint32_t>> by_pid() {
    std::lock_guard<std::mutex> lock(m);
    std::map<int, std::vector<std::uint32_t>> out;
    for (auto& [pid, code] : reported) out[pid].push_back(code);
    return out;
  }
};
Deaths deaths;
// What the callback does besides recording.
void (*in_callback)(int pid) = nullptr;

void on_death(int pid, std::uint32_t code) {
  {
    std::lock_guard<std::mutex> lock(deaths.m);
    deaths.reported.emplace_back(pid, code);
  }
  deaths.cv.notify_all();
  // Runs after the lock is released: the hook may call SubPrograms_End, whose further reports come
  // back through this function and need the same mutex.
  if (in_callback != nullptr) in_callback(pid);
}

std::string service() { return "test:" + std::to_string(::getpid()); }

class SubProgramsTest : public testing::Test {
 protected:
  void SetUp() override {
    deaths.reported.clear();
    in_callback = nullptr;
    ASSERT_EQ(SubPrograms_Initialize(nullptr, service().c_str(), on_death), 0);
  }
  void TearDown() override { SubPrograms_End(); }

  // Starts the test server doing what, with the monitor paused for the start and resumed.
  int start(const char* what, const char* extra = nullptr) {
    const int pid = SubPrograms_StartProgram(1, 0, VEK_TEST_SERVER, &in_, &out_, nullptr, what,
                                             extra, nullptr);
    SubPrograms_DeathHandling(1);
    return pid;
  }
  void* in_ = nullptr;
  void* out_ = nullptr;
};

bool is_zombie_or_gone(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(in, all)) return true;
  // The name in parentheses may itself hold blanks or a parenthesis, so the state is looked for
  // after the last one: in 42 (a b) Z the closing parenthesis is at 7 and the Z at 9.
  const auto close = all.rfind(')');
  return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

TEST_F(SubProgramsTest, TwoHundredServersAreEachReportedOnceWithTheirExitCode) {
  enum End { stopped, terminated, killed, exited };
  // Indexed by End: an orderly stop gives 0, a terminate 99, SIGKILL 128 + 9 = 137, and the last
  // is the server's own exit code.
  const std::uint32_t expected_code[] = {0, 99, 137, 3};
  std::map<int, End> how;
  size_t total = 0;
  for (int batch = 0; batch < 4; ++batch) {
    std::vector<std::pair<int, End>> started;
    for (int i = 0; i < 50; ++i) {
      const End e = static_cast<End>(i % 4);
      int pid = 0;
      if (e == exited) {
        // One that exits at once is held in the list by the monitor, which stays paused after
        // the start until it is resumed: ended and unwatched, it is still listed.
        pid =
            SubPrograms_StartProgram(1, 0, VEK_TEST_SERVER, &in_, &out_, nullptr, "exit3", nullptr);
        ASSERT_GT(pid, 0);
        while (!is_zombie_or_gone(pid)) std::this_thread::yield();
        EXPECT_EQ(SubPrograms_ProgramAlive(pid), 1);
        // Resumed only after the check above; once the monitor watches, it may report the end and
        // drop the entry.
        SubPrograms_DeathHandling(1);
      } else {
        pid = start("idle");
        ASSERT_GT(pid, 0);
        EXPECT_EQ(SubPrograms_ProgramAlive(pid), 1);
      }
      started.emplace_back(pid, e);
      how[pid] = e;
    }
    for (auto [pid, e] : started) {
      if (e == stopped) {
        EXPECT_EQ(SubPrograms_StopProgram(pid), 0);
      } else if (e == terminated) {
        EXPECT_EQ(SubPrograms_TerminateProgram(pid), 0);
      } else if (e == killed) {
        ::kill(pid, SIGKILL);
      }
    }
    total += started.size();
    ASSERT_TRUE(deaths.wait_for(total));
  }
  const auto reports = deaths.by_pid();
  EXPECT_EQ(reports.size(), 200u);
  for (const auto& [pid, codes] : reports) {
    SCOPED_TRACE(pid);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], expected_code[how.at(pid)]);
    EXPECT_EQ(SubPrograms_ProgramAlive(pid), 0);
  }
  // Pid 1 exists but was not started here, so it is refused with -3 instead of being stopped.
  EXPECT_EQ(SubPrograms_StopProgram(1), -3);
  EXPECT_EQ(SubPrograms_TerminateProgram(1), -3);
}

TEST_F(SubProgramsTest, TheMonitorStaysPausedAfterAStartUntilResumed) {
  // Started directly, because start() would resume the monitor.
  const int pid =
      SubPrograms_StartProgram(1, 0, VEK_TEST_SERVER, &in_, &out_, nullptr, "exit3", nullptr);
  ASSERT_GT(pid, 0);
  while (!is_zombie_or_gone(pid)) std::this_thread::yield();
  // Ended, but nobody watches: no report, still listed.
  EXPECT_EQ(SubPrograms_ProgramAlive(pid), 1);
  EXPECT_TRUE(deaths.by_pid().empty());
  SubPrograms_DeathHandling(1);
  ASSERT_TRUE(deaths.wait_for(1));
  EXPECT_EQ(deaths.by_pid()[pid], std::vector<std::uint32_t>{3});
  // Paused by the caller, a start of another mode adds without pausing.
  SubPrograms_DeathHandling(0);
  const int second =
      SubPrograms_StartProgram(2, 0, VEK_TEST_SERVER, &in_, &out_, nullptr, "exit3", nullptr);
  ASSERT_GT(second, 0);
  SubPrograms_DeathHandling(1);
  ASSERT_TRUE(deaths.wait_for(2));
}

TEST_F(SubProgramsTest, AStopWaitsForTheStopCriticalSection) {
  const int pid = start("crit");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(LO_open_server(out_, in_), 0);
  char text[LO_STRING_ROOM];
  // This message shows that the child is inside the section before the stop is sent; without it
  // the stop could come first and test nothing.
  ASSERT_EQ(LO_read_string(in_, text), 0);
  EXPECT_STREQ(text, "entered");
  ASSERT_EQ(SubPrograms_StopProgram(pid), 0);
  // The stop has already returned, yet the child still waits for this number inside the section.
  // Had it been ended there, "leaving" would never arrive; "callback" after it shows that the stop
  // took effect only once the section was left.
  ASSERT_EQ(LO_write_long(out_, 1), 0);
  ASSERT_EQ(LO_read_string(in_, text), 0);
  EXPECT_STREQ(text, "leaving");
  ASSERT_EQ(LO_read_string(in_, text), 0);
  EXPECT_STREQ(text, "callback");
  ASSERT_TRUE(deaths.wait_for(1));
  EXPECT_EQ(deaths.by_pid()[pid], std::vector<std::uint32_t>{0});
  DisconnectNamedPipe(out_);
  DisconnectNamedPipe(in_);
}

// The descriptors this process was given without close-on-exec by whoever started it,
// beyond the standard streams: they reach every child, whatever the system does.
std::string inherited_from_outside() {
  std::string out;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    // Leaves out the dot entries, which atoi would read as 0, and the descriptor opendir itself
    // holds while the loop runs.
    if (e->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(d)) continue;
    if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) out += " " + std::string(e->d_name);
  }
  ::closedir(d);
  return out;
}

TEST_F(SubProgramsTest, AServerInheritsOnlyItsStandardStreamsAndTheSocket) {
  int sv[2];
  // Both ends start as close-on-exec, so the child can have sv[0] only through the inherit flag
  // set next.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  HANDLE socket = win32_handle_from_fd(sv[0]);
  ASSERT_TRUE(SetHandleInformation(socket, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  // Noise the listener holds that must not reach the child.
  HANDLE other = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const int pid = start("fds");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(LO_open_server(out_, in_), 0);
  char text[LO_STRING_ROOM];
  ASSERT_EQ(LO_read_string(in_, text), 0);
  std::vector<int> expected = {0, 1, 2, sv[0]};
  for (const std::string& fd : {inherited_from_outside()}) {
    size_t at = 0;
    while (at < fd.size()) {
      // Each number follows a blank, as in " 7 12": from 0 the next blank is at 2 and gives 7;
      // then find returns npos, substr stops at the end of the text and gives 12.
      const size_t next = fd.find(' ', at + 1);
      const int n = std::atoi(fd.substr(at + 1, next - at - 1).c_str());
      if (n != sv[0]) expected.push_back(n);
      at = next == std::string::npos ? fd.size() : next;
    }
  }
  std::sort(expected.begin(), expected.end());
  std::vector<int> seen;
  for (size_t at = 0; at < std::strlen(text);) {
    seen.push_back(std::atoi(text + at));
    const char* blank = std::strchr(text + at, ' ');
    at = blank == nullptr ? std::strlen(text) : static_cast<size_t>(blank - text) + 1;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected) << text;
  EXPECT_EQ(SubPrograms_TerminateProgram(pid), 0);
  ASSERT_TRUE(deaths.wait_for(1));
  DisconnectNamedPipe(out_);
  DisconnectNamedPipe(in_);
  CloseHandle(other);
  CloseHandle(socket);
  ::close(sv[1]);
}

std::vector<int> end_pids;
TEST_F(SubProgramsTest, EndInsideTheCallbackReportsTheRestOnce) {
  end_pids.clear();
  for (int i = 0; i < 3; ++i) {
    const int pid = start("idle");
    ASSERT_GT(pid, 0);
    end_pids.push_back(pid);
  }
  // The hook removes itself first, because SubPrograms_End reports the other servers through the
  // same callback and would otherwise be called again from there.
  in_callback = [](int) {
    in_callback = nullptr;
    SubPrograms_End();
  };
  ASSERT_EQ(SubPrograms_TerminateProgram(end_pids[0]), 0);
  ASSERT_TRUE(deaths.wait_for(3));
  auto reports = deaths.by_pid();
  EXPECT_EQ(reports[end_pids[0]], std::vector<std::uint32_t>{99});
  EXPECT_EQ(reports[end_pids[1]], std::vector<std::uint32_t>{SUBPROGRAMS_STILL_ACTIVE});
  EXPECT_EQ(reports[end_pids[2]], std::vector<std::uint32_t>{SUBPROGRAMS_STILL_ACTIVE});
  // Ended: nothing more to stop or start, and the servers themselves still run.
  EXPECT_EQ(SubPrograms_StopProgram(end_pids[1]), -1);
  EXPECT_EQ(SubPrograms_StartProgram(1, 0, VEK_TEST_SERVER, &in_, &out_, nullptr, "idle",
                                     nullptr),
            -4);
  for (size_t i = 1; i < end_pids.size(); ++i) {
    // End stops only the watching, so the test has to kill the two servers itself.
    EXPECT_FALSE(is_zombie_or_gone(end_pids[i]));
    ::kill(end_pids[i], SIGKILL);
  }
  EXPECT_EQ(deaths.by_pid().size(), 3u);
}

TEST_F(SubProgramsTest, ArgumentsAndLimits) {
  // A command line beyond 1023 characters is refused before anything starts.
  const std::string long_arg(1000, 'x');
  EXPECT_EQ(SubPrograms_StartProgram(1, 0, VEK_TEST_SERVER, &in_, &out_, nullptr, "idle",
                                     long_arg.c_str(), nullptr),
            -66);
  EXPECT_NE(in_, nullptr);  // the pipes were handed out first
  EXPECT_EQ(SubPrograms_StartProgram(1, 0, "/no/such/program", &in_, &out_, nullptr, "idle",
                                     nullptr),
            -2);
  SubPrograms_DeathHandling(1);
  // Which error comes depends on VEK_INSTANCE_GROUP: missing gives -15, and with it set the login
  // fails with -9, as for the wrong password in the next test.
  EXPECT_EQ(SubPrograms_StartProgramAsUser(1, 0, "/tmp", &in_, &out_, "nobody", "x", nullptr,
                                           "idle", nullptr),
            ::getenv("VEK_INSTANCE_GROUP") == nullptr ? -15 : -9);
  SubPrograms_End();
  EXPECT_EQ(SubPrograms_StopProgram(1), -1);
  EXPECT_EQ(SubPrograms_TerminateProgram(1), -1);
  // After an end no pid is listed, so the answer is 0, unlike in a process that never initialised,
  // where pid 1 counts as alive.
  EXPECT_EQ(SubPrograms_ProgramAlive(1), 0);
}

// Runs a command line through the shell; true on exit status 0.
bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST(SubProgramsAsUser, StartsValworkUnderAThrowawayAccount) {
  if (::geteuid() != 0 || !sh("command -v useradd >/dev/null")) GTEST_SKIP() << "needs root";
  const std::string suffix = std::to_string(::getpid());
  const std::string group = "vektg" + suffix, user = "vektu" + suffix;
  char home[] = "/tmp/vekasuserXXXXXX";
  // mkdtemp gives a directory only its owner may enter, so it is opened to 0755; otherwise the new
  // account could not reach the program in it.
  ASSERT_NE(::mkdtemp(home), nullptr);
  ::chmod(home, 0755);
  const std::string bin = std::string(home) + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  // The start as user takes a home directory and runs bin/valwork below it, so the link puts the
  // test server there.
  ASSERT_EQ(::symlink(VEK_TEST_SERVER, (bin + "/valwork").c_str()), 0);
  ASSERT_TRUE(sh("groupadd " + group) && sh("useradd -M -N -g " + group + " " + user) &&
              sh("echo '" + user + ":Secret.42' | chpasswd"));
  ::setenv("VEK_INSTANCE_GROUP", group.c_str(), 1);
  deaths.reported.clear();
  ASSERT_EQ(SubPrograms_Initialize(nullptr, ("asuser" + suffix).c_str(), on_death), 0);
  void* in = nullptr;
  void* out = nullptr;
  EXPECT_EQ(SubPrograms_StartProgramAsUser(1, 0, home, &in, &out, user.c_str(), "wrong", nullptr,
                                           "whoami", nullptr),
            -9);
  const int pid = SubPrograms_StartProgramAsUser(1, 0, home, &in, &out, (".\\" + user).c_str(),
                                                 "Secret.42", nullptr, "whoami", nullptr);
  SubPrograms_DeathHandling(1);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(LO_open_server(out, in), 0);
  char text[LO_STRING_ROOM];
  ASSERT_EQ(LO_read_string(in, text), 0);
  passwd* pw = ::getpwnam(user.c_str());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(std::string(text), std::to_string(pw->pw_uid) + " " + std::to_string(pw->pw_gid));
  // The stop semaphore reached the account: an orderly stop ends it with 0.
  EXPECT_EQ(SubPrograms_StopProgram(pid), 0);
  ASSERT_TRUE(deaths.wait_for(1));
  EXPECT_EQ(deaths.by_pid()[pid], std::vector<std::uint32_t>{0});
  SubPrograms_End();
  ::unsetenv("VEK_INSTANCE_GROUP");
  // The account goes first, since a group cannot be removed while it is a user's primary group.
  sh("userdel " + user + " 2>/dev/null; groupdel " + group + " 2>/dev/null; rm -rf " + home);
}

TEST(SubProgramsServerSide, EveryPidIsAliveWhereNothingWasInitialised) {
  // In a fresh process: this one may have initialised the listener side in another test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs this test alone in a new process, so the answers have to come back
  // as its exit status: 0 if both pids, 1 and its own, count as alive.
  EXPECT_EXIT(
      {
        const bool alive = SubPrograms_ProgramAlive(1) == 1 &&
                           SubPrograms_ProgramAlive(static_cast<int>(::getpid())) == 1;
        // Leaving more often than entering does no harm.
        SubPrograms_StopHandling(1);
        SubPrograms_StopHandling(0);
        SubPrograms_StopHandling(1);
        std::exit(alive ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

// The service control manager stand-in with a real service program: start arguments over a
// private channel, state seen from this process, stop, a killed service, event log.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outside/win32/win32.h"
#include "tests/support/test_support.h"

namespace {

using vek::test::eventually;
using vek::test::read_lines;
using vek::test::read_zero_ended;

// Each test works on its own registry root, and the service program's output goes to a file named
// through the environment. dir comes first because the other members are built from its path.
class ServiceManager : public ::testing::Test {
 protected:
  vek::test::TempDir dir;
  vek::test::ScopedEnv root{"VEK_REGISTRY_ROOT", (dir.path() / "reg").string()};
  std::filesystem::path out = dir.path() / "service.out";
  vek::test::ScopedEnv out_env{"FAKE_SERVICE_OUT", out.string()};
  SC_HANDLE manager = nullptr;

  void SetUp() override {
    manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
  }
  // Runs also when an ASSERT has ended the test early, so a service still running at that point
  // does not outlive it. The members are still alive here, so the registry directory can be
  // searched for services.
  void TearDown() override {
    CloseServiceHandle(manager);
    vek::test::kill_services_under(dir.path() / "reg");
  }

  // The command line is the program's path in quotes, then the mode; the quotes keep a path with
  // spaces in one piece. A refused create returns null and leaves the reason in GetLastError for
  // the test to read.
  SC_HANDLE create(const char* name, const char* mode) {
    const std::string binary = std::string("\"") + VEK_FAKE_SERVICE + "\" " + mode;
    return CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binary.c_str(), nullptr,
                          nullptr, nullptr, nullptr, nullptr);
  }
  // st is zeroed first, so a failed query records a test failure and returns 0 instead of an
  // undefined value.
  DWORD state(SC_HANDLE s) {
    SERVICE_STATUS st{};
    EXPECT_TRUE(QueryServiceStatus(s, &st));
    return st.dwCurrentState;
  }
};

TEST_F(ServiceManager, RunsWithArgumentsThatNoArgvShowsAndStops) {
  SC_HANDLE s = create("Inst1", "run");
  ASSERT_NE(s, nullptr);
  // An automatic start type does not start the service when it is created.
  EXPECT_EQ(state(s), static_cast<DWORD>(SERVICE_STOPPED));
  const char* args[] = {"/opt/home", "secret-form"};
  ASSERT_TRUE(StartServiceA(s, 2, args));
  // Polled, because StartServiceA may return before the program has reported that it is running.
  ASSERT_TRUE(eventually([&] { return state(s) == SERVICE_RUNNING; }));

  // Another handle, as another process would open it, sees the same state.
  SC_HANDLE again = OpenServiceA(manager, "INST1", SERVICE_QUERY_STATUS);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(state(again), static_cast<DWORD>(SERVICE_RUNNING));

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));
  const auto lines = read_zero_ended(out);
  // The process id, the service name and the two start arguments make four entries.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Inst1");
  EXPECT_EQ(lines[2], "/opt/home");
  EXPECT_EQ(lines[3], "secret-form");
  std::ifstream cmdline("/proc/" + lines[0] + "/cmdline");
  std::string argv((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_EQ(argv.find("secret-form"), std::string::npos);
  // Shows that the command line really was read: an empty string would also have passed the check
  // that the argument is absent.
  EXPECT_NE(argv.find("run"), std::string::npos);

  // A running service can be neither started again nor deleted; both become possible only after
  // the stop below.
  EXPECT_FALSE(StartServiceA(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EALREADY));
  EXPECT_FALSE(DeleteService(s));

  SERVICE_STATUS st{};
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
  ASSERT_TRUE(eventually([&] { return state(s) == SERVICE_STOPPED; }));
  EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
  EXPECT_TRUE(DeleteService(s));
  CloseServiceHandle(again);
  CloseServiceHandle(s);
  EXPECT_EQ(OpenServiceA(manager, "Inst1", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

TEST_F(ServiceManager, AProgramThatEndsBeforeRunningOrIsKilledIsStopped) {
  SC_HANDLE dies = create("Dies", "die");
  ASSERT_NE(dies, nullptr);
  ASSERT_TRUE(StartServiceA(dies, 0, nullptr));
  EXPECT_TRUE(eventually([&] { return state(dies) == SERVICE_STOPPED; }));

  // Removes any output of the first service, so that the wait for the file below ends with the one
  // written by Killed and the process id read from it is the right one.
  std::filesystem::remove(out);
  SC_HANDLE killed = create("Killed", "run");
  ASSERT_TRUE(StartServiceA(killed, 0, nullptr));
  ASSERT_TRUE(eventually([&] { return state(killed) == SERVICE_RUNNING; }));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));
  const pid_t pid = std::stoi(read_zero_ended(out).at(0));
  // SIGKILL leaves the program no chance to report its own stop, so the stopped state has to be
  // found without its help.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return state(killed) == SERVICE_STOPPED; }));
  EXPECT_TRUE(DeleteService(killed));
  EXPECT_TRUE(DeleteService(dies));
  CloseServiceHandle(killed);
  CloseServiceHandle(dies);
}

TEST_F(ServiceManager, RefusesOtherMachinesDuplicatesAndUncheckedAccounts) {
  EXPECT_EQ(OpenSCManagerA("far-away-host", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EHOSTUNREACH));

  SC_HANDLE s = create("Twice", "run");
  ASSERT_NE(s, nullptr);
  // Differs from the first name only in case, which is enough to count as a duplicate.
  EXPECT_EQ(create("TWICE", "run"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EEXIST));

  // An account whose password cannot be checked is refused; nothing is created.
  const std::string binary = std::string(VEK_FAKE_SERVICE) + " run";
  EXPECT_EQ(CreateServiceA(manager, "AsNobody", nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                           binary.c_str(), nullptr, nullptr, nullptr, "nobody", "guess"),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EACCES));
  // Confirms that the refused create left no entry behind.
  EXPECT_EQ(OpenServiceA(manager, "AsNobody", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_TRUE(DeleteService(s));
  CloseServiceHandle(s);
}

TEST_F(ServiceManager, EventsAppendOneLineEach) {
  HANDLE src = RegisterEventSourceA(nullptr, "Inst1");
  ASSERT_NE(src, nullptr);
  const char* strings[] = {"Inst1", "second\nline"};
  // Passes both strings; the next call passes the same array with a count of 1, so only the first
  // is used there.
  ASSERT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 105, nullptr, 2, 0, strings, nullptr));
  ASSERT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 108, nullptr, 1, 0, strings, nullptr));
  DeregisterEventSource(src);
  const auto lines = read_lines(dir.path() / "reg" / "EventLog" / "Application.log");
  ASSERT_EQ(lines.size(), 2u);
  // The line break inside the second string becomes a space, which keeps one event on one line.
  // Only a part of the line is matched, so text before type= does not matter.
  EXPECT_NE(lines[0].find("type=4 category=0 id=105 source=Inst1 strings=Inst1 | second line"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("id=108"), std::string::npos);
  EXPECT_EQ(RegisterEventSourceA("far-away-host", "x"), nullptr);
}

}  // namespace

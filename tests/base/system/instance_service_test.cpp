// An instance's service: created with its event-log source, started with its home and the
// password's transport form (never in the program's argv), queried, stopped, deleted, and the
// information events written along the way.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "vek/tqs_instance.h"
#include "vek/tqs_password.h"


namespace {

using vek::test::eventually;
using vek::test::read_lines;
using vek::test::read_zero_ended;

// Runs real service processes against a registry in a temporary directory. A test creates a
// service whose command line comes from binary(), starts it, and learns what the process received
// from the zero-ended entries in the file named by FAKE_SERVICE_OUT. State changes and that file
// come from another process, so tests wait for them with eventually() rather than checking once.
// The member order matters, since the later initializers use dir and out.
class InstanceService : public ::testing::Test {
 protected:
  vek::test::TempDir dir;
  vek::test::ScopedEnv root{"VEK_REGISTRY_ROOT", (dir.path() / "reg").string()};
  vek::test::ScopedEnv key{"VEK_MACHINE_KEY", (dir.path() / "machine.key").string()};
  std::filesystem::path out = dir.path() / "service.out";
  vek::test::ScopedEnv out_env{"FAKE_SERVICE_OUT", out.string()};

  // Runs before the members are destroyed, so the registry directory still exists when services
  // left over from a failed test are looked up and killed.
  void TearDown() override { vek::test::kill_services_under(dir.path() / "reg"); }

  static std::string state(const char* name) {
    char text[32] = {};
    return TQS_QueryServiceStatus(name, text) == 0 ? text : "<fail>";
  }
  std::vector<std::string> events() {
    return read_lines(dir.path() / "reg" / "EventLog" / "Application.log");
  }
  // The quotes keep a program path with spaces in one piece; the mode follows as the program's
  // argument.
  static std::string binary(const char* mode) {
    return std::string("\"") + VEK_FAKE_SERVICE + "\" " + mode;
  }
};

TEST_F(InstanceService, LifeCycleWithArgumentsStatesAndEvents) {
  ASSERT_EQ(TQS_CreateService("inst1", "Instance 1", binary("run").c_str(), nullptr, nullptr,
                              nullptr),
            0);
  EXPECT_EQ(state("inst1"), "SERVICE_STOPPED");
  ASSERT_EQ(TQS_start_service(nullptr, "inst1", "/opt/vek", "Sup3r-Secret"), 0);
  EXPECT_EQ(state("inst1"), "SERVICE_RUNNING");

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));
  const auto lines = read_zero_ended(out);
  // Entry 0 is the process id, used here for /proc and in a later test for kill; entry 2 is the
  // home and entry 3 the password in transport form.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "/opt/vek");
  char password[136] = {};
  time_t made = 0;
  ASSERT_GE(TQS_string_net2mem(lines[3].c_str(), password, &made), 0);
  EXPECT_STREQ(password, "Sup3r-Secret");
  std::ifstream cmdline("/proc/" + lines[0] + "/cmdline");
  // Arguments in cmdline are separated by zero bytes; the std::string keeps them, so the search
  // covers every argument.
  const std::string argv((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(argv.find(lines[3]), std::string::npos);

  EXPECT_EQ(TQS_start_service(nullptr, "inst1", nullptr, nullptr), -209);
  EXPECT_EQ(TQS_stop_service("inst1"), 0);
  // A return of 0 from the stop does not yet promise the stopped state, so it is polled.
  ASSERT_TRUE(eventually([] { return state("inst1") == "SERVICE_STOPPED"; }));
  testing::internal::CaptureStderr();
  EXPECT_EQ(TQS_stop_service("inst1"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "VEK service inst1 is already stopped\n");
  EXPECT_EQ(TQS_DeleteService("inst1"), 0);
  EXPECT_EQ(state("inst1"), "<fail>");

  std::vector<std::string> ids;
  // Cuts off whatever precedes "id=" so that only the comparable part is left.
  for (const auto& e : events()) ids.push_back(e.substr(e.find("id=")));
  // Four entries match the four calls that succeeded: create, start, stop and delete. The refused
  // second start and second stop leave none.
  EXPECT_EQ(ids, (std::vector<std::string>{"id=100 source=inst1 strings=inst1",
                                           "id=105 source=inst1 strings=inst1",
                                           "id=108 source=inst1 strings=inst1",
                                           "id=101 source=inst1 strings=inst1"}));
}

TEST_F(InstanceService, AServiceThatStopsDuringItsStartFails) {
  ASSERT_EQ(TQS_CreateService("dies", "d", binary("die").c_str(), nullptr, nullptr, nullptr), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TQS_start_service(nullptr, "dies", nullptr, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dies service failed during initialization.\n"
            "Please check event log or error log files.\n");
  // The failed start leaves the service registered, so it can still be deleted.
  EXPECT_EQ(TQS_DeleteService("dies"), 0);
}

TEST_F(InstanceService, KilledServiceReadsStoppedAndCanStartAgain) {
  ASSERT_EQ(TQS_CreateService("k", "k", binary("run").c_str(), nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(TQS_start_service(nullptr, "k", nullptr, nullptr), 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));
  // SIGKILL cannot be caught, so the service gets no chance to report its end; the stopped state
  // must be found without its help.
  ASSERT_EQ(kill(std::stoi(read_zero_ended(out).at(0)), SIGKILL), 0);
  ASSERT_TRUE(eventually([] { return state("k") == "SERVICE_STOPPED"; }));
  ASSERT_EQ(TQS_start_service(nullptr, "k", nullptr, nullptr), 0);
  EXPECT_EQ(TQS_stop_service("k"), 0);
  ASSERT_TRUE(eventually([] { return state("k") == "SERVICE_STOPPED"; }));
  EXPECT_EQ(TQS_DeleteService("k"), 0);
}

TEST_F(InstanceService, RefusalsGiveTheirCodes) {
  EXPECT_EQ(TQS_stop_service(nullptr), -65);
  EXPECT_EQ(TQS_start_service("far-away-host", "x", nullptr, nullptr), EHOSTUNREACH);
  // The same missing name gives ENOENT here but -66 with a 126-character password below, so the
  // length is checked before the service is looked up.
  EXPECT_EQ(TQS_start_service(nullptr, "missing", nullptr, nullptr), ENOENT);
  // The transport area holds 125 characters.
  EXPECT_EQ(TQS_start_service(nullptr, "missing", nullptr, std::string(126, 'p').c_str()), -66);
  // An account without a backslash is a local one; its password cannot be checked here.
  EXPECT_EQ(TQS_CreateService("acct", "a", binary("run").c_str(), nullptr, "nobody", "pw"),
            EACCES);
  // The refused creation must not leave a service behind.
  EXPECT_EQ(state("acct"), "<fail>");
}

}  // namespace

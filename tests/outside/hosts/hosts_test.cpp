// The listener and its servers as programs, through the wire: clients of every transport
// through their own server, requests the servers do not carry, process numbers, servers and
// listeners that die, the password's road and the orderly stop.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "outside/hosts/request_args.h"
#include "tests/outside/hosts/instance_fixture.h"
#include "tests/outside/hosts/wire_client.h"
#include "tests/support/db_host.h"
#include "vek/shared_region.h"

namespace {

using vek::test::Database;
using vek::test::TempHome;
using namespace vek::test::wire;

// Request codes the tests send.
enum : int32_t {
  kGetConnectionError = 0,
  kOpenLog = 15,
  kCloseLog = 16,
  kDeleteLog = 17,
  kLogIdList = 19,
  kTableCreate = 24,
  kLogCount = 34,
  kMakeLogName = 41,
  kRegistrationCreate = 77,
  kRegistrationGetByName = 80,
  kLogGetIdList = 158,
  kGetDbUserName = 212,
  kShutdown = 23,
};

using Hosts = vek::test::wire::Instance;
VEK_DATABASE_SUITE(Hosts);

// A log file filled with ids and read back through its own connection: the ids come back,
// counted once each, and the log file goes away.
void fill_and_read_log(Client& c, const std::string& table, const std::string& tag) {
  ASSERT_EQ(c.call(kMakeLogName), 0);
  const std::string name = c.read_string();
  ASSERT_NE(name.find(".XX"), std::string::npos) << name;
  ASSERT_EQ(c.call(kOpenLog, [&](CHANNEL* ch) {
              return CH_write_string(ch, name.c_str()) == 0 &&
                     CH_write_string(ch, table.c_str()) == 0 && CH_write_long(ch, 3) == 0;
            }),
            0)
      << tag;
  const int32_t descriptor = c.read_long();
  const std::vector<int32_t> ids{5, 7, 7, 11, 13};
  ASSERT_EQ(c.call(kLogIdList, [&](CHANNEL* ch) {
              return CH_write_long(ch, descriptor) == 0 && CH_write_long(ch, 5) == 0 &&
                     CH_write_fid_array(ch, ids.data(), 5) == 0;
            }),
            0);
  ASSERT_EQ(c.call(kCloseLog, [&](CHANNEL* ch) { return CH_write_long(ch, descriptor) == 0; }), 0);
  ASSERT_EQ(c.call(kLogCount, [&](CHANNEL* ch) { return CH_write_string(ch, name.c_str()) == 0; }), 0);
  EXPECT_EQ(c.read_long(), 4) << tag;
  // An old-protocol client reads the ids through a stream, which this server does not carry.
  if (c.old()) {
    EXPECT_EQ(c.call(kDeleteLog, [&](CHANNEL* ch) { return CH_write_string(ch, name.c_str()) == 0; }),
              0);
    return;
  }
  ASSERT_EQ(c.call(kOpenLog, [&](CHANNEL* ch) {
              return CH_write_string(ch, name.c_str()) == 0 &&
                     CH_write_string(ch, table.c_str()) == 0 && CH_write_long(ch, 0) == 0;
            }),
            0);
  const int32_t reader = c.read_long();
  std::multiset<int32_t> read;
  for (int round = 0; round < 5; ++round) {
    const int status = c.call(kLogGetIdList, [&](CHANNEL* ch) {
      return CH_write_long(ch, reader) == 0 && CH_write_long(ch, 3) == 0;
    });
    if (status == TQ_FINISHED) break;
    ASSERT_EQ(status, 0);
    const int32_t n = c.read_long();
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 3);
    std::vector<int32_t> got(static_cast<std::size_t>(n));
    if (n > 0) {
      ASSERT_EQ(CH_read_fid_array(c.channel(), got.data(), n), 0);
    }
    read.insert(got.begin(), got.end());
  }
  EXPECT_EQ(read, (std::multiset<int32_t>{5, 7, 11, 13})) << tag;
  ASSERT_EQ(c.call(kCloseLog, [&](CHANNEL* ch) { return CH_write_long(ch, reader) == 0; }), 0);
  EXPECT_EQ(c.call(kDeleteLog, [&](CHANNEL* ch) { return CH_write_string(ch, name.c_str()) == 0; }),
            0);
}

// A business table made and registered through the connection, then found by name.
void register_table(Client& c, const std::string& table) {
  TQ_COLUMN_DEF columns[2]{};
  std::strcpy(columns[0].column_name, "ID");
  columns[0].column_type = TQ_INTEGER;
  columns[0].size = 10;
  columns[0].nulls_allowed = 0;
  std::strcpy(columns[1].column_name, "NAME");
  columns[1].column_type = TQ_STRING;
  columns[1].size = 32;
  columns[1].nulls_allowed = 1;
  ASSERT_EQ(c.call(kTableCreate, [&](CHANNEL* ch) {
              return CH_write_string(ch, table.c_str()) == 0 &&
                     CH_write_column_def(ch, 2, columns) == 0 && CH_write_string(ch, "") == 0 &&
                     CH_write_long(ch, 0) == 0;
            }),
            0)
      << table;
  TQ_REGINFO reg{};
  std::memcpy(reg.tag, "ReG", 4);
  std::strcpy(reg.owner, "VEK");
  std::strcpy(reg.table_name, table.c_str());
  std::strcpy(reg.rowid_column, "ID");
  reg.object_flags = TQ_REG_ROWID_COLUMN;
  reg.minimum_id = 1;
  ASSERT_EQ(c.call(kRegistrationCreate, [&](CHANNEL* ch) {
              return CH_write_registration(ch, &reg) == 0;
            }),
            0)
      << table;
  const int32_t id = c.read_long();
  EXPECT_GT(id, 0);
  ASSERT_EQ(c.call(kRegistrationGetByName, [&](CHANNEL* ch) {
              return CH_write_string(ch, ("VEK." + table).c_str()) == 0;
            }),
            0);
  TQ_REGINFO found{};
  ASSERT_EQ(CH_read_registration(c.channel(), &found), 0);
  EXPECT_EQ(found.registration_id, id);
}

// The region of a running instance, opened as a server would.
struct Region {
  explicit Region(const std::string& instance) {
    session = vek::test::open_owner_session();
    rc = SM_server_open(session.get(), instance.c_str(), nullptr, 0, nullptr, &h);
  }
  ~Region() {
    if (h != nullptr) SM_server_close(h);
  }
  vek::test::SessionPtr session;
  SM_HANDLE* h = nullptr;
  int rc = -1;
};

bool eventually(const std::function<bool()>& pred, int ms = 10000) {
  for (int k = 0; k < ms / 20; ++k) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

TEST_F(Hosts, ClientsOfEveryTransportWorkThroughTheirOwnServers) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  int n = 0;
  for (const Dialect& d : {kNative, kXdr, kOld}) {
    SCOPED_TRACE(d.name);
    Client c;
    ASSERT_EQ(c.open(listener.instance(), "vek", password(), d), 0) << c.reply().message;
    EXPECT_GT(c.server_pid(), 0);
    EXPECT_EQ(c.number() % 10000, c.server_pid() % 10000);
    // The old protocol has neither these nor the registration requests: its client refuses
    // to send them, and it fills a log file over a table another client registered.
    std::string table = "VEK.HOSTS_T_native";
    if (d.release >= 81100) {
      ASSERT_EQ(c.call(kGetDbUserName), 0);
      EXPECT_EQ(c.read_string(), "VEK");
      register_table(c, std::string("HOSTS_T_") + d.name);
      table = std::string("VEK.HOSTS_T_") + d.name;
    } else {
      EXPECT_EQ(c.call(kGetDbUserName), TQ_REFUSED);
      EXPECT_EQ(c.call(kRegistrationCreate), TQ_REFUSED);
    }
    fill_and_read_log(c, table, d.name);
    c.close();
    ++n;
  }
  ASSERT_TRUE(listener.reported(static_cast<std::size_t>(n)));
  for (const auto& [pid, code] : listener.reports()) EXPECT_EQ(code, 0) << pid;

  // A wrong password: the listener answers the logon's failure; no server stays.
  Client refused;
  EXPECT_EQ(refused.open(listener.instance(), "vek", "not-the-password"), TQ_LOGIN_NOT_ALLOWED);
  EXPECT_NE(std::string(refused.reply().message), "");
  EXPECT_EQ(listener.stop(), 0);
}

TEST_F(Hosts, UnservedRequestsAnswerRefusedAndTheConnectionGoesOn) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
  int refused = 0, unserved = 0;
  for (int32_t code = 1; code < vek::hosts::request_count(); ++code) {
    const vek::hosts::RequestRow* row = vek::hosts::request_row(code);
    unserved += row->served == 0;
    if (row->served != 0 || !writable(row->arguments)) continue;
    const int status = c.call(code, [&](CHANNEL* ch) { return write_defaults(ch, row->arguments); });
    ASSERT_EQ(status, TQ_REFUSED) << row->name;
    ++refused;
    ASSERT_EQ(c.call(kGetConnectionError), 0);
    EXPECT_EQ(c.read_long(), TQ_REFUSED) << row->name;
    c.read_long();
    EXPECT_NE(c.read_string().find(row->name), std::string::npos);
    c.read_string();
  }
  // Most unserved requests take arguments the test writes.
  EXPECT_GT(refused, unserved * 2 / 3);
  ASSERT_EQ(c.call(kGetDbUserName), 0);
  EXPECT_EQ(c.read_string(), "VEK");

  // Garbage from one peer ends its own server only.
  Client garbage;
  ASSERT_EQ(garbage.open(listener.instance(), "vek", password()), 0);
  EXPECT_EQ(garbage.call(5000), TQ_NET_FAILURE);
  ASSERT_TRUE(listener.reported(1));
  EXPECT_EQ(listener.reports()[0].first, garbage.server_pid());
  EXPECT_EQ(listener.reports()[0].second, 1);
  ASSERT_EQ(c.call(kGetDbUserName), 0);
  EXPECT_EQ(c.read_string(), "VEK");
  c.close();
  EXPECT_EQ(listener.stop(), 0);
}

TEST_F(Hosts, ConcurrentClientsGetDistinctNumbersAndLeaveNothingBehind) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  std::set<int> pids;
  {
    Client setup;
    ASSERT_EQ(setup.open(listener.instance(), "vek", password()), 0);
    register_table(setup, "HOSTS_C");
    pids.insert(setup.server_pid());
  }
  ASSERT_TRUE(listener.reported(1));
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kClients = 16;
#else
  constexpr int kClients = 64;
#endif
  const Dialect dialects[] = {kNative, kXdr, kOld};
  std::mutex mutex;
  std::set<int> numbers;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kClients; ++k) {
    threads.emplace_back([&, k] {
      Client c;
      if (c.open(listener.instance(), "vek", password(), dialects[k % 3]) != 0) {
        ++failures;
        return;
      }
      {
        std::lock_guard<std::mutex> guard(mutex);
        numbers.insert(c.number() % 10000);
        pids.insert(c.server_pid());
      }
      fill_and_read_log(c, "VEK.HOSTS_C", "client " + std::to_string(k));
      if (::testing::Test::HasFailure()) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(pids.size(), static_cast<std::size_t>(kClients + 1));
  ASSERT_TRUE(listener.reported(kClients + 1));
  std::map<int, int> seen;
  for (const auto& [pid, code] : listener.reports()) {
    EXPECT_EQ(code, 0);
    ++seen[pid];
  }
  EXPECT_EQ(seen.size(), pids.size());
  for (const auto& [pid, times] : seen) {
    EXPECT_EQ(times, 1) << pid;
    EXPECT_TRUE(pids.count(pid) == 1) << pid;
    EXPECT_NE(kill(pid, 0), 0) << "server " << pid << " still runs";
  }
  {
    Region region(listener.instance());
    ASSERT_EQ(region.rc, 0);
    EXPECT_TRUE(eventually([&] { return SM_shared_info(region.h, 1) == 0; }));
  }
  EXPECT_EQ(listener.stop(), 0);
  Region gone(listener.instance());
  EXPECT_NE(gone.rc, 0);
}

TEST_F(Hosts, ServersWhosePidsEndAlikeGetNumbersOfTheirOwnAndKeepTheirLogFiles) {
  Listener listener(home(), {"VEK_TEST_SAME_PID_DIGITS=4242"});
  ASSERT_TRUE(listener.answers());
  {
    Client setup;
    ASSERT_EQ(setup.open(listener.instance(), "vek", password()), 0);
    register_table(setup, "HOSTS_D");
  }
  std::vector<std::unique_ptr<Client>> clients;
  std::set<int> digits;
  std::vector<std::string> names;
  for (int k = 0; k < 8; ++k) {
    clients.push_back(std::make_unique<Client>());
    Client& c = *clients.back();
    ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0) << c.reply().message;
    digits.insert(c.number() % 10000);
    ASSERT_EQ(c.call(kMakeLogName), 0);
    names.push_back(c.read_string());
    ASSERT_EQ(c.call(kOpenLog, [&](CHANNEL* ch) {
                return CH_write_string(ch, names.back().c_str()) == 0 &&
                       CH_write_string(ch, "VEK.HOSTS_D") == 0 && CH_write_long(ch, 3) == 0;
              }),
              0);
    const int32_t descriptor = c.read_long();
    const int32_t id = 100 + k;
    ASSERT_EQ(c.call(kLogIdList, [&](CHANNEL* ch) {
                return CH_write_long(ch, descriptor) == 0 && CH_write_long(ch, 1) == 0 &&
                       CH_write_fid_array(ch, &id, 1) == 0;
              }),
              0);
    ASSERT_EQ(c.call(kCloseLog, [&](CHANNEL* ch) { return CH_write_long(ch, descriptor) == 0; }), 0);
  }
  EXPECT_EQ(digits.size(), 8u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 8u);
  // Each server still finds its own log file after the others started.
  for (std::size_t k = 0; k < clients.size(); ++k) {
    ASSERT_EQ(clients[k]->call(kLogCount, [&](CHANNEL* ch) {
                return CH_write_string(ch, names[k].c_str()) == 0;
              }),
              0)
        << names[k];
    EXPECT_EQ(clients[k]->read_long(), 1);
  }
  clients.clear();
  EXPECT_EQ(listener.stop(), 0);
}

TEST_F(Hosts, AKilledServerIsReportedAndItsSlotFreed) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client victim, other;
  ASSERT_EQ(victim.open(listener.instance(), "vek", password()), 0);
  ASSERT_EQ(other.open(listener.instance(), "vek", password()), 0);
  Region region(listener.instance());
  ASSERT_EQ(region.rc, 0);
  EXPECT_EQ(SM_shared_info(region.h, 1), 2);
  ASSERT_EQ(kill(victim.server_pid(), SIGKILL), 0);
  ASSERT_TRUE(listener.reported(1));
  EXPECT_EQ(listener.reports()[0].first, victim.server_pid());
  EXPECT_TRUE(eventually([&] { return SM_shared_info(region.h, 1) == 1; }));
  ASSERT_EQ(other.call(kGetDbUserName), 0);
  EXPECT_EQ(other.read_string(), "VEK");
  other.close();
  EXPECT_EQ(listener.stop(), 0);
}

// A server that ends before it opens the pipes fails its client's start-up, and the next
// client's start-up finds the pipes as they should be.
TEST_F(Hosts, AServerEndingBeforeItsPipesFailsOnlyItsOwnStart) {
  const std::filesystem::path once = home() / "end-before-pipes";
  std::ofstream(once) << "1";
  Listener listener(home(), {"VEK_TEST_END_BEFORE_PIPES=" + once.string()});
  ASSERT_TRUE(listener.answers());
  const auto started = std::chrono::steady_clock::now();
  {
    Client first;
    EXPECT_EQ(first.open(listener.instance(), "vek", password()), TQ_NET_FAILURE);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(std::filesystem::exists(once));
  for (int k = 0; k < 2; ++k) {
    Client next;
    ASSERT_EQ(next.open(listener.instance(), "vek", password()), 0) << k << next.reply().message;
    EXPECT_EQ(next.call(kGetDbUserName), 0);
    EXPECT_EQ(next.read_string(), "VEK");
  }
  EXPECT_EQ(listener.stop(), 0);
}

TEST_F(Hosts, ServersOfAKilledListenerEndAndANewListenerTakesTheInstance) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client idle, busy;
  ASSERT_EQ(idle.open(listener.instance(), "vek", password()), 0);
  ASSERT_EQ(busy.open(listener.instance(), "vek", password()), 0);
  listener.kill9();
  // Each server notices within its wait for the next request (or after the current one).
  EXPECT_TRUE(eventually([&] { return kill(idle.server_pid(), 0) != 0 && kill(busy.server_pid(), 0) != 0; }));
  EXPECT_EQ(busy.call(kGetDbUserName), TQ_NET_FAILURE);
  listener.start();
  ASSERT_TRUE(listener.answers());
  Client again;
  ASSERT_EQ(again.open(listener.instance(), "vek", password()), 0) << again.reply().message;
  again.close();
  EXPECT_EQ(listener.stop(), 0);
}

TEST_F(Hosts, TheServersCommandLineAndEnvironmentHoldNoPassword) {
  Listener listener(home(), {"VEKDB_PASSWORD=" + password()});
  ASSERT_TRUE(listener.answers());
  Client c;
  ASSERT_EQ(c.open(listener.instance(), "vek", password()), 0);
  const std::string proc = "/proc/" + std::to_string(c.server_pid());
  for (const char* part : {"/cmdline", "/environ"}) {
    std::ifstream in(proc + part, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << part;
    EXPECT_EQ(text.find(password()), std::string::npos) << part;
  }
  c.close();
  EXPECT_EQ(listener.stop(), 0);
}

TEST_F(Hosts, SigtermStopsEveryServerInOrder) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client a, b;
  ASSERT_EQ(a.open(listener.instance(), "vek", password(), kNative), 0);
  ASSERT_EQ(b.open(listener.instance(), "vek", password(), kXdr), 0);
  EXPECT_EQ(listener.stop(), 0);
  const auto reports = listener.reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& [pid, code] : reports) {
    EXPECT_EQ(code, 0) << pid;
    EXPECT_NE(kill(pid, 0), 0) << pid;
  }
  Region gone(listener.instance());
  EXPECT_NE(gone.rc, 0);
}

// The administrator's Shutdown request: answered, then the same orderly stop as SIGTERM.
TEST_F(Hosts, TheAdministratorsShutdownStopsTheInstanceInOrder) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  Client a, b;
  ASSERT_EQ(a.open(listener.instance(), "vek", password(), kNative), 0);
  ASSERT_EQ(b.open(listener.instance(), "vek", password(), kXdr), 0);
  EXPECT_EQ(b.call(kShutdown), 0);
  EXPECT_EQ(listener.wait_exit(), 0);
  const auto reports = listener.reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& [pid, code] : reports) EXPECT_EQ(code, 0) << pid;
  Region gone(listener.instance());
  EXPECT_NE(gone.rc, 0);
}

// valmond as a service of the service manager: registered and started by one command, it
// answers clients, records its pid and reports beside it, and stops in order through the
// manager; a second start leaves it running; after its removal there is nothing to stop.
TEST_F(Hosts, TheListenerRunsAsAServiceAndStopsThroughTheManager) {
  vek::test::TempDir registry;
  vek::test::ScopedEnv root("VEK_REGISTRY_ROOT", registry.path().string());
  const std::string instance = "port:" + std::to_string(free_port());
  const std::string valmond = (home() / "bin" / "valmond").string();
  auto command = [&](const std::string& option) {
    return run(valmond + " " + option + " " + instance + "; echo \"exit $?\"");
  };
  // The set-up makes the run folder with its own umask; the service keeps it to its owner.
  const std::filesystem::path run_dir = home() / "run";
  std::filesystem::create_directories(run_dir);
  std::filesystem::permissions(run_dir, std::filesystem::perms(0755));
  std::string out = command("--service-start");
  ASSERT_NE(out.find("exit 0"), std::string::npos) << out;
  EXPECT_EQ(TQS_ping_valmon("127.0.0.1", instance.c_str()), 0);
  auto mode = [](const std::filesystem::path& p) {
    return static_cast<int>(std::filesystem::status(p).permissions() & std::filesystem::perms::all);
  };
  EXPECT_EQ(mode(run_dir), 0700);
  EXPECT_EQ(mode(run_dir / ("valmond_" + instance + ".log")), 0600);
  out = command("--service-start");
  EXPECT_NE(out.find("runs already"), std::string::npos) << out;
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;

  std::ifstream pid_file(run_dir / ("valmond_" + instance + ".pid"));
  int pid = 0;
  pid_file >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), 0);
  Client c;
  ASSERT_EQ(c.open(instance, "vek", password(), kXdr), 0) << c.reply().message;
  const int server = c.server_pid();
  ASSERT_EQ(c.call(kGetDbUserName), 0);
  EXPECT_EQ(c.read_string(), "VEK");

  out = command("--service-stop");
  ASSERT_NE(out.find("exit 0"), std::string::npos) << out;
  EXPECT_NE(TQS_ping_valmon("127.0.0.1", instance.c_str()), 0);
  // The service's process ends just after it reported stopped; nobody may reap it here.
  auto ended = [](int p) {
    for (int k = 0; k < 250; ++k) {
      std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      const std::size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  EXPECT_TRUE(ended(pid));
  EXPECT_TRUE(ended(server));
  std::ifstream log(run_dir / ("valmond_" + instance + ".log"));
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("valmond: server " + std::to_string(server) + " ended, exit 0"),
            std::string::npos)
      << text;
  Region gone(instance);
  EXPECT_NE(gone.rc, 0);

  // Started again, then removed; then there is no service to stop.
  out = command("--service-start");
  ASSERT_NE(out.find("exit 0"), std::string::npos) << out;
  out = command("--service-delete");
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
  EXPECT_NE(TQS_ping_valmon("127.0.0.1", instance.c_str()), 0);
  out = command("--service-stop");
  EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
  // Outside the manager the service mode refuses to run.
  out = run(valmond + " --service; echo \"exit $?\"");
  EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
}

// A second listener of an instance that runs already says so, and ends with 1; the first
// goes on answering.
TEST_F(Hosts, ASecondListenerOfARunningInstanceSaysItRunsAlready) {
  Listener listener(home());
  ASSERT_TRUE(listener.answers());
  const std::string out = run("(" + (home() / "bin" / "valmond").string() + " " +
                              listener.instance() + " 2>&1; echo \"exit $?\")");
  EXPECT_NE(out.find("runs already"), std::string::npos) << out;
  EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
  EXPECT_EQ(TQS_ping_valmon("127.0.0.1", listener.instance().c_str()), 0);
  EXPECT_EQ(listener.stop(), 0);
}

}  // namespace
